/*
 * Runs robust optimization under a fixed budget of noisy evaluations. The solver first turns
 * options and budget into a plan of design counts and a sample factor per design. It then
 * alternates a surrogate search, which costs a minimal sample per design, with OCBA passes that
 * give further replications to selected designs. Both stages spend from the one evaluation count
 * kept by ProblemRDO, and its archive carries the designs from stage to stage. With one objective,
 * a share of the budget is held back to re-sample the chosen design at the end. The resulting set
 * is reported whatever the final status.
 */
#include "opt/rdo/SolverRDO.h"

#include "opt/common/LoggerManager.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/common/UserProblemInterface.h"
#include "opt/global/ProbabilityImprovementMO.h"
#include "opt/rdo/FrontierDoE.h"
#include "opt/rdo/ProblemRDO.h"
#include "opt/rdo/RDOConfig.h"
#include "opt/rdo/SurrogateReducedRateFunction.h"
#include "opt/sbo/ProbabilityImprovement.h"
#include "opt/sbo/SurrogateModelBuilder.h"
#include "opt/solverapi/Convergence.h"
#include "opt/solverapi/OptimizationManagerInterface.h"
#include "opt/solverapi/OptimizationProblemDetails.h"
#include "opt/solverapi/SBOBudgetModel.h"
#include "opt/solverapi/SBOParameters.h"
#include "opt/surrogate/SurrogateModelFactory.h"
#include "opt/surrogate/SurrogateModelInterface.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>

namespace qx {
namespace opt {
namespace {

const char* const kRDO = "/Algorithms/SolverRDO/";
const double kInfinity = 3.4028234663852886e38;
const double kRegulatorMaximal = 0.35355339059327373;
const double kTiny = 2.220446049250313e-12;

using Status = EnumWrapper<OptimizerStatusEnum>;

// Adds what is missing to the next multiple of c: a = 10, c = 4 gives 10 + 2 = 12, while a = 12
// stays, because the outer modulo turns a missing 4 into 0. A step of 1 or less leaves a
// unchanged.
int roundUpToMultiple(int a, int c) { return c > 1 ? a + ((c - a % c) % c) : a; }

// Evaluations needed by N designs when each gets the minimal sample times the factor T: 10
// designs, sample 8 and T = 1.5 give 120.
int64_t planTotal(int64_t N, int sampleMinimal, double T) {
  return static_cast<int64_t>(std::rint(double(N) * (double(sampleMinimal) * T)));
}

// Statuses that end the iterations in solve and also skip the closing re-sampling and the choice
// of an answer.
bool isFatal(OptimizerStatusEnum s) {
  return s == INVALID_PROBLEM || s == INTERNAL_ERROR || s == INVALID_OPTION || s == USER_TERMINATED ||
         s == NAN_INF_PROBLEM || s == UNSUPPORTED_PROBLEM;
}

}  // namespace

// Counts by using the type value as an index, so the range check has to come before the increment;
// a type outside the range throws. n = 0 gives three zeros.
std::vector<int32_t> countVariablesByType(const int32_t* types, int n) {
  std::vector<int32_t> counts(3, 0);
  for (int i = 0; i < n; ++i) {
    if (types[i] < CONTINUOUS || types[i] > MIXED) throw InvalidProblem("Illegal variable type");
    ++counts[size_t(types[i])];
  }
  return counts;
}

// Reads the options and forces them into a consistent range, so that the planning code can rely on
// a factor of at least 1.5, a target factor of at most 1 and a positive constraints tolerance.
RDOSolverSettings readRDOSolverSettings(const OptionsList& o) {
  RDOSolverSettings s;
  const std::string p = kRDO;
  s.sampleMinimal = o.getInt(p + "sample_size_minimal");
  // The factor of two is applied before the rounding below. Minimal 10, maximal 15 and concurrency
  // 8 give 20 here and end as 16 and 24, so afterwards the maximal size may be less than twice the
  // minimal one.
  s.sampleMaximal = std::max(2 * s.sampleMinimal, o.getInt(p + "sample_size_maximal"));
  s.regulatorMinimal = o.getDouble(p + "regulator_minimal");
  s.targetFactor = std::min(1.0, o.getDouble(p + "regulator_target_factor"));
  s.cheapPrecision = o.getDouble(p + "cheap_precision");
  s.totalBudgetFactor = std::max(1.5, o.getDouble(p + "total_budget_factor"));
  s.bestPointBudgetFactor = o.getDouble(p + "best_point_budget_factor");
  s.searchPointsPerIteration = o.getInt(p + "search_points_per_iteration");
  s.frontDensity = o.getInt("/Algorithms/MOPOptimizer/front_density");
  s.problemType = EnumWrapper<StochasticProblemTypeEnum>(o.getString("/OptimizationManager/stochastic_problem_type"));
  s.constraintsTolerance = std::max(kTiny, o.getDouble("/Convergence/constraints_tolerance"));
  s.maximalConcurrency = o.getInt("/Adapters/maximal_concurrency");
  s.querySize = o.getInt("/Adapters/query_size");
  // Both sizes are rounded with the same step, which keeps their order. This has to follow the
  // reading of maximal_concurrency.
  s.sampleMinimal = roundUpToMultiple(s.sampleMinimal, s.maximalConcurrency);
  s.sampleMaximal = roundUpToMultiple(s.sampleMaximal, s.maximalConcurrency);
  return s;
}

// Scales the search volume with the number of objectives. Two objectives with density 10 give
// max(4, 10) = 10; three with density 2 give max(6, 4) = 6. Fewer than two objectives need no
// scaling.
int64_t rdoSearchMultiplier(int m, int frontDensity) {
  return m < 2 ? 1 : std::max<int64_t>(2 * int64_t(m), int64_t(frontDensity) * (m - 1));
}

// Fits design counts to a budget in two stages: first the global intensity is moved in small
// steps, which changes the training and search volumes, then the total budget factor takes up what
// is left. A budget that stays too small after both stages is logged and thrown as InvalidProblem.
// On return, budget holds the evaluations that may be spent, and total the last planned figure.
RDOBudgetPlan planRDOBudget(const std::shared_ptr<OptionsList>& options, int n, int m,
                            const RDOSolverSettings& settings, double intensity, bool intensityIsDefault, int budget,
                            bool localized, const LoggerPtr& logger, const LoggerDataPtr& loggerData) {
  RDOBudgetPlan plan;
  const int S = settings.searchPointsPerIteration, smin = settings.sampleMinimal;
  double T = settings.totalBudgetFactor;
  plan.multiplier = rdoSearchMultiplier(m, settings.frontDensity);
  plan.explicitBudget = budget > 0;
  const int64_t K = plan.multiplier;
  int64_t Ntrain = int64_t(defaultTrainVolume(options, n, intensity));
  // The search volume is derived from half the intensity and is kept at or above S here and in
  // recompute; solve relies on this when it later shrinks the volume towards S.
  int64_t Nsearch = std::max<int64_t>(S, int64_t(defaultSearchVolume(options, n, 0.5 * intensity)));
  int64_t None = localized ? std::max<int64_t>(1, int64_t(defaultChunkVolume(options, n, 0.5 * intensity))) : 1;
  // Captures by reference, so each call counts designs from the current volumes, including those
  // changed by recompute.
  const auto N = [&] { return None * Nsearch * K + Ntrain; };
  int64_t total = planTotal(N(), smin, T);
  int64_t B = budget;
  // With B set to total, neither tuning branch below runs, and the intensity and the factor stay
  // as they came in.
  if (budget <= 0) {
    B = total;
    logWarning(logger, loggerData,
               qv::toolbox::text::classicFormat("No explicit budget is given for RDO solver - guessed value %1%") % B);
  }
  logInfo(logger, loggerData,
          qv::toolbox::text::classicFormat(
              "Initial budgeting: Ntrain %1%,  Nsearch %2%,  None_search %3% => total %4% versus maximal "
              "allowed %5%") %
              Ntrain % Nsearch % None % total % B);
  const auto recompute = [&](double J) {
    Ntrain = int64_t(defaultTrainVolume(options, n, J));
    Nsearch = std::max<int64_t>(S, int64_t(defaultSearchVolume(options, n, 0.5 * J)));
    // A chunk volume of 1 is left alone, so a model that is not localized keeps 1 at any
    // intensity.
    if (None > 1) None = std::max<int64_t>(1, int64_t(defaultChunkVolume(options, n, J)));
    total = planTotal(N(), smin, T);
  };
  const auto budgetingLine = [&] {
    logInfo(logger, loggerData,
            qv::toolbox::text::classicFormat(
                "Budgeting: Ntrain %1%,  Nsearch %2%,  None_search %3% => total %4% versus maximal "
                "allowed %5%") %
                Ntrain % Nsearch % None % total % B);
  };
  double I = intensity;
  if (B < total) {
    logInfo(logger, loggerData,
            qv::toolbox::text::classicFormat(
                "Imposed budget is too restrictive - try to tune via global phase intensity [current value "
                "%1%]") %
                I);
    double J = I;
    // The step is 0.01 but never more than half of J, so J stays positive: 0.015 goes to 0.0075
    // and the loop stops. A J that starts at 0.01 or below is not tuned.
    while (total > B && J > 0.01) {
      J -= std::min(0.5 * J, 0.01);
      recompute(J);
    }
    logInfo(
        logger, loggerData,
        qv::toolbox::text::classicFormat("Finished tuning via global phase intensity, proposed intensity value %1%") %
            J);
    budgetingLine();
    if (B < total) {
      logInfo(logger, loggerData,
              qv::toolbox::text::classicFormat(
                  "Imposed budget is too restrictive - try to diminish total budget factor [current value "
                  "%1%]") %
                  T);
      // The factor that fits the budget, not below 1.5.
      const double fit = double(B) / (double(smin) * double(N()));
      // B = 1300 with sample 10 and 80 designs gives fit = 1.625, and the total then meets the
      // budget. A fit below 1.5 leaves the total at the factor 1.5, and the check that follows
      // decides whether the budget is refused.
      if (std::isfinite(fit) && fit >= 1.5) {
        T = std::min(T, fit);
        total = planTotal(N(), smin, T);
      } else {
        T = std::min(T, 1.5);
        total = planTotal(N(), smin, T);
      }
      logInfo(logger, loggerData,
              qv::toolbox::text::classicFormat("Finished total budget factor tuning, current value %1%") % T);
      budgetingLine();
    }
    // Reached with the lowest intensity and the lowest factor tried, so the total quoted in the
    // message is the smallest one this tuning found.
    if (B < total) {
      qv::toolbox::text::ClassicStringStream text;
      text << "Budget " << B << " is too small, minimal required is " << total;
      logError(logger, loggerData, text.str());
      throw InvalidProblem(text.str());
    }
    // An intensity set by the caller is kept as the reported value, but the volumes computed from
    // J stay in force either way.
    if (intensityIsDefault) I = J;
  } else if (B > total) {
    logInfo(logger, loggerData,
            qv::toolbox::text::classicFormat(
                "Imposed budget is too large - try to tune via global phase intensity [current value %1%]") %
                I);
    // The floor of 0.01 is needed for the loop to end: from J = 0 the step 0.5 · J would be 0 and
    // J would not move.
    double J = std::max(0.01, I);
    while (total < B && J < 1) {
      // Grows by half of J until the step reaches 0.01: 0.01, 0.015, 0.0225, 0.0325 and so on,
      // capped at 1.
      J = std::min(1.0, J + std::min(0.5 * J, 0.01));
      recompute(J);
    }
    logInfo(
        logger, loggerData,
        qv::toolbox::text::classicFormat("Finished tuning via global phase intensity, proposed intensity value %1%") %
            J);
    budgetingLine();
    if (total < B) {
      logInfo(logger, loggerData,
              qv::toolbox::text::classicFormat(
                  "Imposed budget is too large - try to rise total budget factor [current value %1%]") %
                  T);
      const double fit = double(B) / (double(smin) * double(N()));
      // Catches a division by a zero design count or sample size, which would otherwise put an
      // infinite factor into the plan.
      if (!std::isfinite(fit) || fit <= 0) {
        qv::toolbox::text::ClassicStringStream text;
        text << "Budget " << B << " is too large, no plan reaches it";
        logError(logger, loggerData, text.str());
        throw InvalidProblem(text.str());
      }
      T = std::max(T, fit);
      total = planTotal(N(), smin, T);
      logInfo(logger, loggerData,
              qv::toolbox::text::classicFormat("Finished total budget factor tuning, current value %1%") % T);
      budgetingLine();
    }
    if (intensityIsDefault) I = J;
  }
  // The intensity moves in steps and rarely lands on the budget, so the factor absorbs the rest.
  // With 52 designs, sample 10 and T = 2 the total is 1040; for B = 1000 the factor becomes 1000 /
  // 520, about 1.923. This last correction is not held at 1.5, and total itself is not recomputed.
  if (total != B) T = double(B) / (double(smin) * double(N()));
  logInfo(logger, loggerData, qv::toolbox::text::classicFormat("Final global phase intensity value %1%") % I);
  logInfo(logger, loggerData, qv::toolbox::text::classicFormat("Final total budget factor value %1%") % T);
  logInfo(logger, loggerData,
          qv::toolbox::text::classicFormat(
              "Final budgeting: Ntrain %1%,  Nsearch %2%,  None_search %3% => total %4% versus maximal "
              "allowed %5%") %
              Ntrain % Nsearch % None % total % B);
  plan.trainVolume = Ntrain;
  plan.searchVolume = Nsearch;
  plan.chunkVolume = None;
  plan.total = total;
  plan.budget = B;
  plan.intensity = I;
  plan.totalBudgetFactor = T;
  return plan;
}

// Smallest relative spread among the chance constraints of one entry: the standard deviation of
// the sampled values divided by the distance from their mean to the nearer bound. Values 1 and 3
// with a nearest bound at 6 have mean 2, deviation 1 and distance 4, so the width is 0.25. The
// result is -1 when there are no chance constraints or no sampled values, and callers have to test
// for that.
double minimalChanceWidth(const RDOArchiveEntry& entry) {
  const RDOSampleEntry& sample = *entry.sample();
  const RDOConstraintsData& data = *sample.constraints();
  const auto& chances = data.chance();
  if (chances.empty()) return -1.0;
  double width = -1.0;
  sample.readChanceValues([&](const Eigen::Ref<const Eigen::MatrixXd>& values, int r) {
    // Leaves width at -1, which also avoids dividing by r = 0 below.
    if (r == 0 || values.rows() < static_cast<Eigen::Index>(chances.size())) return;
    width = kInfinity;
    for (size_t k = 0; k < chances.size(); ++k) {
      // Rows of values follow the order of the chance list, while the bounds are indexed by
      // constraint number, so k and c must not be exchanged.
      const size_t c = static_cast<size_t>(chances[k].first);
      const Eigen::Index row = static_cast<Eigen::Index>(k);
      const double mean = values.row(row).sum() / double(r);
      const double q = values.row(row).squaredNorm() / double(r);
      // Rounding can make q - mean² slightly negative when the values hardly differ; the clamp
      // keeps the square root defined.
      const double sigma = std::sqrt(std::max(0.0, q - mean * mean));
      const double d = std::min(std::fabs(data.lower()[c] - mean), std::fabs(data.upper()[c] - mean));
      // Distances under 1 count as 1, so a mean lying on its bound does not blow the width up.
      width = std::min(width, sigma / std::max(1.0, d));
    }
  });
  return width;
}

// Extra replications that raise a sample of n to n · factor: n = 20 with factor 2.5 gives 30. At
// least 1 is granted, even for a factor of 1.
int32_t initialReplicationAllowance(int n, double factor) {
  return std::max<int32_t>(1, int32_t(std::nearbyint(n * (factor - 1))));
}

// Scales the best design's replications r by the ratio of the two fractions: 0.1 against 0.4 with
// r = 40 gives 10. When the best fraction is not positive or the ratio is not finite, r itself is
// used, because converting such a ratio to an integer would be undefined.
int64_t competitorReplications(double fraction, double bestFraction, int64_t r) {
  const double ratio = fraction / bestFraction;
  return bestFraction > 0 && std::isfinite(ratio) ? std::max<int64_t>(1, int64_t(std::nearbyint(ratio * double(r))))
                                                  : r;
}

// One OCBA pass for one objective reduction: the archive ranks candidates with their fractions,
// and the replications are then handed out to the best one first. The result is the first
// candidate, set even if it received no replications. It stays null when there are no candidates
// or the mode is INFEASIBILITY. The allowance is owned by the caller and carries over between
// passes, which limits what a single design gets from several of them.
void runRDOOCBA(const LoggerPtr& logger, const LoggerDataPtr& loggerData, std::shared_ptr<RDOArchiveEntry>& result,
                RateFunctionReductionPtr objectiveReduction, ProblemRDO& problem, EnumWrapper<RDOModeOCBAEnum>& mode,
                RDOReplicationAllowance& allowance, int sampleMinimal, int sampleMaximal, int budget,
                double bestPointBudgetFactor) {
  result.reset();
  const std::shared_ptr<RDOArchive>& archive = problem.archive();
  logInfo(logger, loggerData,
          qv::toolbox::text::classicFormat("Start RDO OCBA [archive volume %1%, evaluations %2%]") % archive->size() %
              problem.evaluationsCount());
  RDOSelectionSet selection(RDOArchiveEntryCustomComparator(objectiveReduction, nullptr));
  RDOArchive::CandidateList candidates;
  std::shared_ptr<RDOArchive::Config> archiveConfig = problem.archiveConfig();
  archive->runOCBA(mode, objectiveReduction, candidates, selection, archiveConfig, problem.ocbaConfig());
  logInfo(logger, loggerData,
          qv::toolbox::text::classicFormat("Done RDO OCBA [archive volume %1%, evaluations %2%]") % archive->size() %
              problem.evaluationsCount());
  logInfo(logger, loggerData,
          qv::toolbox::text::classicFormat("OCBA mode %1%, number of candidates %2%") % mode.toString() %
              candidates.size());
  // A lambda rather than a stored number, because the count has to be read again after each
  // sampling step.
  const auto remaining = [&] { return int64_t(budget) - problem.evaluationsCount(); };
  if (mode.value() == RDOModeOCBAEnum::INFEASIBILITY) {
    logInfo(logger, loggerData,
            qv::toolbox::text::classicFormat("Still certainly have no feasible designs, enlarge ALL samples by %1%") %
                sampleMinimal);
    for (const auto& entry : archive->snapshot()) {
      const int n = entry->sampleSize();
      // The sample grows by sampleMinimal but not beyond sampleMaximal or the budget: n = 90, step
      // 20 and maximum 100 give 10. A full sample or a spent budget gives less than 1 and is
      // skipped.
      const int64_t k = std::min<int64_t>(remaining(), std::min(sampleMaximal, n + sampleMinimal) - n);
      if (k >= 1) problem.sampleEntry(entry, static_cast<int>(k));
    }
    return;
  }
  if (candidates.empty()) return;
  // The allowance is set from the sample size at the first request and afterwards only found
  // again, so replications granted in between do not enlarge it. The returned reference lets grant
  // reduce the stored number directly.
  const auto allowanceOf = [&](const std::shared_ptr<RDOArchiveEntry>& entry) -> int32_t& {
    auto found = allowance.find(entry);
    if (found == allowance.end()) {
      found = allowance.emplace(entry, initialReplicationAllowance(entry->sampleSize(), bestPointBudgetFactor)).first;
    }
    return found->second;
  };
  const auto grant = [&](const std::shared_ptr<RDOArchiveEntry>& entry, int32_t& left, int64_t k) {
    problem.sampleEntry(entry, static_cast<int>(k));
    left = static_cast<int32_t>(std::max<int64_t>(0, left - k));
  };
  const std::shared_ptr<RDOArchiveEntry> best = candidates[0].first->entry();
  const int n0 = best->sampleSize();
  // r is the step intended for the best design before the limits apply, and the competitors below
  // are scaled from it, not from the possibly smaller k0.
  const int64_t r = std::max<int64_t>(sampleMinimal, initialReplicationAllowance(n0, bestPointBudgetFactor));
  int32_t& bestLeft = allowanceOf(best);
  // The tightest of three limits wins. With n0 = 40, factor 1.5, minimal sample 10 and a fresh
  // allowance, r and the allowance are 20; a maximal sample of 50 leaves room for 10, so at most
  // 10 are run.
  const int64_t k0 = std::min<int64_t>({bestLeft, remaining(), std::min<int64_t>(sampleMaximal, n0 + r) - n0});
  if (k0 < 1) {
    logDebug(logger, loggerData, "Best selected OCBA design already reached maximal allowed number of replications");
  } else {
    logDebug(logger, loggerData,
             qv::toolbox::text::classicFormat("Performing %1% additional evaluations for OCBA best design") % k0);
    grant(best, bestLeft, k0);
  }
  const double a0 = candidates[0].second;
  for (size_t i = 1; i < candidates.size(); ++i) {
    const std::shared_ptr<RDOArchiveEntry> entry = candidates[i].first->entry();
    int32_t& left = allowanceOf(entry);
    // Proportional to the candidate's fraction, so the best design's own fraction a0 is the unit
    // of the scale.
    const int64_t base = competitorReplications(candidates[i].second, a0, r);
    const int ni = entry->sampleSize();
    // remaining() already reflects the grants made before, so earlier candidates are served first
    // when the budget runs out.
    const int64_t k = std::min<int64_t>({left, remaining(), std::min<int64_t>(sampleMaximal, ni + base) - ni});
    if (k < 1) {
      logDebug(logger, loggerData,
               qv::toolbox::text::classicFormat(
                   "%1%-th OCBA design already reached maximal allowed number of replications") %
                   i);
    } else {
      logDebug(
          logger, loggerData,
          qv::toolbox::text::classicFormat("Performing %1% additional evaluations for %2%-th OCBA design") % k % i);
      grant(entry, left, k);
    }
  }
  result = best;
}

// Prefers the lowest first objective among designs with no positive violation, and falls back to
// the smallest violation if there is none. Ties keep the earlier design because the comparisons
// are strict. An empty list gives null, and a design without objectives is not taken as feasible.
std::shared_ptr<RDOArchiveEntry> chosenDesign(const std::vector<std::shared_ptr<RDOArchiveEntry>>& designs) {
  std::shared_ptr<RDOArchiveEntry> feasible, least;
  double f = kInfinity, v = kInfinity;
  for (const auto& entry : designs) {
    const double violation = entry->totalPsi(true);
    if (violation <= 0) {
      const Eigen::VectorXd objectives = entry->objectiveValues();
      // An undefined estimate is worse than any number: it is taken only where no other is.
      if (objectives.size() > 0 && (!feasible || objectives[0] < f || (std::isnan(f) && !std::isnan(objectives[0]))))
        feasible = entry, f = objectives[0];
    } else if (!least || violation < v) {
      least = entry, v = violation;
    }
  }
  return feasible ? feasible : least;
}

// With one objective a third of the budget is held back, in whole evaluations: 1000 gives 333. For
// other counts the reserve is 0, which makes solve skip its closing stage.
int64_t closingReserve(int64_t budget, int objectives) { return objectives == 1 ? budget / 3 : 0; }

// Looks for the model type the search would end up with by trying the configured type and the next
// two, wrapping around at the end of the list: with five types and configured value 4 the order is
// 4, 0, 1. The loop returns at the third try at the latest, and a null model there counts as not
// localized.
bool firstSuitableModelIsLocalized(
    const SurrogateModelFactory::Type& configured,
    const std::function<std::shared_ptr<SurrogateModelInterface>(const SurrogateModelFactory::Type&)>& make) {
  const int types = static_cast<int>(SurrogateModelFactory::Type::size());
  for (int k = 0; k <= 2; ++k) {
    const SurrogateModelFactory::Type type(
        static_cast<SurrogateModelFactory::SurrogateModelTypeEnum>((configured.value() + k) % types));
    const auto model = make(type);
    // A model class without an implementation is not asked; the last one is taken as it is.
    if (k >= 2 || (model && model->isImplemented())) return model && model->isLocalized();
  }
  return false;
}

SolverRDO::SolverRDO(std::shared_ptr<OptionsList> options)
    : options_(std::move(options)),
      logger_(LoggerManager::getLogger(LoggerManager::Facility(LoggingFacilityEnum::RDO))) {}

// Plans the budget, sets up a single-objective or multi-objective search, and then iterates
// search, OCBA passes and regulator update. The outcome is written to the status argument and also
// returned. A null backend, convergence, traits or manager is accepted, while problem is used
// without a test.
EnumWrapper<OptimizerStatusEnum> SolverRDO::solve(EnumWrapper<OptimizerStatusEnum>& status,
                                                  std::shared_ptr<UserProblemInterface> problem,
                                                  std::shared_ptr<UserProgressInterface> backend,
                                                  std::shared_ptr<const Convergence> convergence,
                                                  LoggerDataPtr loggerData, int budget,
                                                  std::shared_ptr<SurrogateTraits> traits,
                                                  OptimizationManagerInterface* manager) {
  if (!backend) {
    logWarning(logger_, loggerData, "--- NO FINALIZATION BACKEND IS PROVIDED FOR INPUT RDO PROBLEM --");
    logWarning(logger_, loggerData, "--- Hope, you know what are you doing...                      --");
  }
  loggerData_ = loggerData;
  const RDOSolverSettings settings = readRDOSolverSettings(*options_);
  // Nested log data exist only below data that were passed in; a null stays null through deeper as
  // well.
  const LoggerDataPtr SL = loggerData_ ? LoggerData::create(loggerData_) : loggerData_;
  const auto deeper = [&] { return SL ? LoggerData::create(SL) : SL; };
  auto archiveConfig = makeRDOArchiveConfig(options_, logger_, SL);
  auto entryConfig = makeRDOArchiveEntryConfig(options_, logger_, deeper());
  auto ocbaConfig = makeOCBAConfig(options_, logger_, deeper());

  const int n = problem->variablesCount();
  const int m = problem->objectivesCount();
  if (logger_->isEnabled(LoggingLevelEnum::Info, loggerData_)) {
    qv::toolbox::text::ClassicStringStream text;
    text << "RDO parameters:\n"
         << "  Problem type " << settings.problemType.toString() << ",  maximal concurrency "
         << settings.maximalConcurrency << "\n"
         << "  Sample minimal " << settings.sampleMinimal << ",  maximal " << settings.sampleMaximal << "\n"
         << "  Minimal chance regulator " << settings.regulatorMinimal << ",  target factor " << settings.targetFactor
         << "\n"
         << "  Cheap precision " << settings.cheapPrecision << ",  front density " << settings.frontDensity << "\n"
         << "  Total budget factor " << settings.totalBudgetFactor << ",  budget factor for best point "
         << settings.bestPointBudgetFactor << "\n"
         << "  Number of search attempts at final stages " << settings.searchPointsPerIteration << "\n";
    logInfo(logger_, loggerData_, text.str());
  }

  // R is the chance regulator and F the factor applied to the measured width when R is updated.
  // Both start at their loosest and are tightened between iterations.
  double R = kRegulatorMaximal, F = 1.0;
  double I = convergence ? convergence->globalPhaseIntensity() : 0.5;
  const bool intensityIsDefault = !convergence || convergence->intensityIsAuto();
  if (intensityIsDefault) {
    I = 0.5;
    if (budget <= 0)
      logInfo(logger_, loggerData_,
              qv::toolbox::text::classicFormat("Default global search intensity value is used: %1%") % 0.5);
  }

  const SurrogateModelFactory::Type configured(
      options_->getString("/Algorithms/SBO/ProbabilityImprovement/surrogate_model_type"));
  // Models are created here just to ask whether they are localized, which decides if the plan uses
  // a chunk volume above 1.
  const bool localized = firstSuitableModelIsLocalized(configured, [&](const SurrogateModelFactory::Type& type) {
    return SurrogateModelFactory::create(type, options_, n, 1, nullptr, SL);
  });
  const RDOBudgetPlan plan =
      planRDOBudget(options_, n, m, settings, I, intensityIsDefault, budget, localized, logger_, loggerData_);
  // From here on the planned intensity counts, which may differ from the default that was put in.
  I = plan.intensity;
  const int B = static_cast<int>(plan.budget);
  int64_t Nsearch = plan.searchVolume;
  const int64_t Nsearch0 = Nsearch;
  const int64_t None = plan.chunkVolume, K = plan.multiplier;
  int S = settings.searchPointsPerIteration;
  if (manager && manager->miscellany()) {
    manager->miscellany()->setExpensiveSchedule(plan.totalBudgetFactor, settings.sampleMinimal,
                                                static_cast<int>(plan.trainVolume), 0, static_cast<int>(K),
                                                static_cast<int>(Nsearch), static_cast<int>(None), plan.explicitBudget);
    manager->miscellany()->setAssortedSettings(I);
  }

  status = SUCCESS;
  // The slot is shared with ProblemRDO, and it is the caller's own object when traits are given.
  auto slot = traits ? traits : std::make_shared<SurrogateTraits>();
  auto rdo = std::make_shared<ProblemRDO>(
      options_, logger_, loggerData_, problem, backend, slot, settings.problemType, settings.maximalConcurrency,
      settings.querySize, settings.sampleMinimal, settings.sampleMaximal, B, R, settings.regulatorMinimal,
      settings.constraintsTolerance, settings.cheapPrecision, archiveConfig, entryConfig, ocbaConfig);
  // Copies into the shared object instead of replacing the pointer; a new pointer would leave
  // ProblemRDO with the old traits. A null value leaves the slot as it is.
  const auto setSlot = [&](const std::shared_ptr<SurrogateTraits>& value) {
    if (value) *slot = *value;
  };
  setSlot(SurrogateModelBuilder::makeTraits(rdo->traits(), I));
  const bool hasChances = rdo->constraintsData() && !rdo->constraintsData()->chance().empty();
  // Without chance constraints there is nothing to tighten, so both values go to their end points
  // at once. The feasibility stop for m = 0 then has no regulator to wait for.
  if (!hasChances) {
    R = settings.regulatorMinimal;
    F = settings.targetFactor;
  }

  SBOParameters P(options_);
  ProbabilityImprovementMO::ExternalSettings mo;
  std::unique_ptr<ProbabilityImprovement> single;
  std::unique_ptr<ProbabilityImprovementMO> multi;
  if (m < 2) {
    single = std::make_unique<ProbabilityImprovement>(options_);
    P.initialTrainVolume = static_cast<int>(plan.trainVolume);
    P.searchVolume = static_cast<int>(Nsearch);
    P.pointsPerOneSearchVolume = static_cast<int>(None);
    P.coordinateTolerance = P.objectiveTolerance = kTiny;
    // A copy, because the slot is overwritten below with traits for another intensity; the first
    // search must keep the ones made for I.
    P.traits = std::make_shared<SurrogateTraits>(*slot);
  } else {
    multi = std::make_unique<ProbabilityImprovementMO>(options_);
    mo.trainVolume = static_cast<int>(plan.trainVolume);
    mo.searchVolume = static_cast<int>(Nsearch);
    mo.chunkVolume = static_cast<int>(None);
    mo.traits = std::make_shared<SurrogateTraits>(*slot);
  }
  setSlot(SurrogateModelBuilder::makeTraits(rdo->traits(), 2.0));

  auto details = std::make_shared<OptimizationProblemDetails>(options_, convergence, loggerData_);
  details->setGlobalPhaseIntensity(std::min(1.0, std::max(0.0, I)));
  details->setMaximalConcurrency(1);
  const std::shared_ptr<const Convergence> Cv = details->createConvergence();

  const auto evaluations = [&] { return rdo->evaluationsCount(); };
  // The searches and their replications end where the closing reserve begins.
  const int Bsearch = static_cast<int>(B - closingReserve(B, m));
  for (int t = 0; evaluations() < Bsearch; ++t) {
    logInfo(logger_, loggerData_,
            qv::toolbox::text::classicFormat(
                "RDO iteration %1%, problem signature %2% %3%/%4% %5%/%6%, evaluations %7% out of %8%") %
                t % n % rdo->expensiveObjectivesCount() % rdo->cheapObjectivesCount() %
                rdo->expensiveConstraintsCount() % rdo->cheapConstraintsCount() % evaluations() % B);
    if (hasChances) {
      logInfo(
          logger_, loggerData_,
          qv::toolbox::text::classicFormat("Chance regulator %1% (minimal %2%), regulator factor %3% (minimal %4%)") %
              R % settings.regulatorMinimal % F % settings.targetFactor);
    }
    // The user can stop between iterations. USER_TERMINATED counts as fatal, so no closing samples
    // are spent, but the report at the end still runs.
    if (backend && !backend->watch(true, false)) {
      status = USER_TERMINATED;
      break;
    }
    // After the first iteration the archive takes the place of the initial training set. Its
    // designs are already paid for, which is why train0 is 0 from then on.
    if (t >= 1) {
      P.initialTrainVolume = mo.trainVolume = static_cast<int>(rdo->archive()->size());
    }
    const int64_t remaining = int64_t(Bsearch) - evaluations();
    const int64_t train0 = t == 0 ? (m < 2 ? P.initialTrainVolume : mo.trainVolume) : 0;
    // Evaluations for a full search at the minimal sample: with sample 8, 20 training designs,
    // None = 1, Nsearch = 10 and K = 1 this is 8 · 30 = 240.
    const auto wantOf = [&] { return int64_t(settings.sampleMinimal) * (train0 + None * Nsearch * K); };
    int64_t want = wantOf();
    logInfo(logger_, loggerData_,
            qv::toolbox::text::classicFormat(
                "Want %1% evaluations for iteration %2% with Nsearch %3% [remaining budget %4%]") %
                want % t % Nsearch % remaining);
    bool search = true;
    // Gives up one search point at a time until the iteration fits. If even one point costs too
    // much, only the search is skipped, and the OCBA passes below may still use the remaining
    // evaluations.
    while (want > remaining) {
      if (Nsearch > 1) {
        logInfo(
            logger_, loggerData_,
            qv::toolbox::text::classicFormat("Wanted budget %1% goes beyond maximal allowed %2% - attempting to fit") %
                want % remaining);
        --Nsearch;
        // S is the volume towards which later iterations shrink. Raising it to the fitted volume
        // keeps it from falling further than the budget required, and S stays at or below
        // Nsearch0.
        S = std::max<int>(S, static_cast<int>(Nsearch));
        want = wantOf();
      } else {
        logInfo(logger_, loggerData_,
                qv::toolbox::text::classicFormat(
                    "Unable to fit remaining budget %1% [minimal required is %2%] - skip search stage at "
                    "%3%-th iteration") %
                    remaining % want % t);
        status = SUCCESS;
        search = false;
        break;
      }
    }
    if (search) {
      logInfo(logger_, loggerData_,
              qv::toolbox::text::classicFormat(
                  "Using %1% evaluations for iteration %2% with Nsearch %3% [remaining budget %4%]") %
                  want % t % Nsearch % remaining);
      // The inner solver counts designs, not realizations. want is a multiple of sampleMinimal, so
      // nothing is lost in the division.
      const int searchBudget = static_cast<int>(want / settings.sampleMinimal);
      P.searchVolume = mo.searchVolume = static_cast<int>(Nsearch);
      if (m < 2) {
        // rdo is passed twice, as the problem to solve and as the receiver of the progress.
        status = single->solve(rdo, rdo, Cv, SL, searchBudget, &P, manager);
      } else {
        status = multi->solve(rdo, rdo, Cv, SL, searchBudget, &mo, manager);
      }
    }
    // The next search starts from whatever the slot holds now, again as a copy of its own.
    P.traits = std::make_shared<SurrogateTraits>(*slot);
    mo.traits = P.traits;
    logInfo(logger_, loggerData_,
            qv::toolbox::text::classicFormat("RDO iteration %1% finished with status %2%, evaluations %3% out of %4%") %
                t % status.toString() % evaluations() % B);
    if (isFatal(status.value())) break;
    // Reference point for the check further down that the OCBA passes sampled anything at all.
    const int64_t e0 = evaluations();
    if (e0 >= Bsearch) break;

    // Anchors: one OCBA pass per objective.
    RDOReplicationAllowance allowance;
    std::vector<std::shared_ptr<RDOArchiveEntry>> anchors;
    EnumWrapper<RDOModeOCBAEnum> mode = RDOModeOCBAEnum::NORMAL;
    bool exhausted = false;
    // A problem without objectives still gets one pass, with the empty reduction. The loop ends as
    // soon as the search budget is used up.
    for (int i = 0; i < std::max(1, m) && !exhausted; ++i) {
      logInfo(logger_, loggerData_, qv::toolbox::text::classicFormat("=== Running OCBA for %1%-th anchor") % i);
      std::shared_ptr<RDOArchiveEntry> entry;
      runRDOOCBA(logger_, loggerData_, entry, makeAnchorReduction(i, m), *rdo, mode, allowance, settings.sampleMinimal,
                 settings.sampleMaximal, Bsearch, settings.bestPointBudgetFactor);
      logInfo(logger_, loggerData_,
              qv::toolbox::text::classicFormat("=== Done OCBA for %1%-th anchor, determined mode %2%") % i %
                  mode.toString());
      exhausted = evaluations() >= Bsearch;
      if (entry) anchors.push_back(entry);
      // Stopping before the last objective leaves fewer than m anchors, so the frontier stage
      // below is skipped as well. In INFEASIBILITY mode the pass has already gone through the
      // whole archive.
      if (m == 0 || mode.value() == RDOModeOCBAEnum::FRP || mode.value() == RDOModeOCBAEnum::INFEASIBILITY) break;
    }
    logInfo(logger_, loggerData_,
            qv::toolbox::text::classicFormat(
                "Anchor OCBA finished, overall mode %1%, anchors %2%, evaluations %3% out of %4%") %
                mode.toString() % anchors.size() % evaluations() % B);
    if (exhausted) break;

    // The frontier between the anchors.
    if (m >= 2 && anchors.size() == size_t(m)) {
      // A mode of its own keeps the one found for the anchors intact. The stage needs one anchor
      // per objective, since the reductions are built from them.
      EnumWrapper<RDOModeOCBAEnum> frontMode = RDOModeOCBAEnum::NORMAL;
      const auto reductions = frontierReductions(options_, anchors, settings.frontDensity, t);
      logInfo(logger_, loggerData_,
              qv::toolbox::text::classicFormat("Multi-objective case: number of additional reductors to consider %1%") %
                  reductions.size());
      for (size_t j = 0; j < reductions.size() && !exhausted; ++j) {
        logInfo(logger_, loggerData_,
                qv::toolbox::text::classicFormat("=== Running OCBA for %1%-th multi-objective reductor") % j);
        std::shared_ptr<RDOArchiveEntry> dropped;
        // The returned design is not needed here; the pass is run for the replications it adds. It
        // draws on the same allowance as the anchor passes of this iteration.
        runRDOOCBA(logger_, loggerData_, dropped, reductions[j], *rdo, frontMode, allowance, settings.sampleMinimal,
                   settings.sampleMaximal, Bsearch, settings.bestPointBudgetFactor);
        logInfo(logger_, loggerData_,
                qv::toolbox::text::classicFormat(
                    "=== Done OCBA for %1%-th multi-objective reductor, mode %2%, evaluations %3% out of "
                    "%4%") %
                    j % frontMode.toString() % evaluations() % B);
        exhausted = evaluations() >= Bsearch;
      }
      if (exhausted) break;
    }

    // If no pass could add a replication, the iteration ends the run with the budget partly
    // unspent, and a SUCCESS is lowered to IMPROVED.
    if (evaluations() == e0) {
      logWarning(
          logger_, loggerData_,
          qv::toolbox::text::classicFormat("Unable to sample additional replications, finished at %1% evaluations") %
              e0);
      if (status.value() == SUCCESS) status = IMPROVED;
      break;
    }

    if (m == 0 && !anchors.empty()) {
      const double psi = anchors[0]->totalPsi(false), dpsi = anchors[0]->totalPsiUncertainty(false);
      // The uncertainty is added to the violation, so an estimate of -0.02 with uncertainty 0.05
      // does not yet count as feasible.
      if (psi + dpsi <= 0) {
        logInfo(logger_, loggerData_,
                qv::toolbox::text::classicFormat("CSP problem: feasible design determined, psi %1%, dpsi %2%") % psi %
                    dpsi);
        // A feasible design ends the run only once the regulator factor has come down to its
        // target; before that, feasibility was judged under a looser regulator.
        if (Numerics::isClose(F, settings.targetFactor, kTiny)) {
          status = SUCCESS;
          break;
        }
        logInfo(logger_, loggerData_, "CSP problem: waiting for chances regulator to become small");
        // Halves F down to the target: with target 0.1 it goes 1, 0.5, 0.25, 0.125, 0.1, unless
        // the schedule below lowers it sooner.
        F = std::max(settings.targetFactor, 0.5 * F);
      }
    }

    RDOArchive::EntryList optimal;
    rdo->archive()->collectNonDominated(optimal);
    if (logger_->isEnabled(LoggingLevelEnum::Debug, loggerData_)) {
      logDebug(logger_, loggerData_,
               qv::toolbox::text::classicFormat("Iteration %1%: optimal set (volume %2%)") % t % optimal.size());
      for (const auto& entry : optimal) {
        qv::toolbox::text::ClassicStringStream text;
        text << *entry;
        logDebug(logger_, loggerData_, qv::toolbox::text::classicFormat("%1%") % text.str());
      }
    }
    // Unspent share of the search budget, 1 at the start and 0 at the end; the clamp covers a
    // count that has passed Bsearch.
    const double u = std::min(1.0, std::max(0.0, 1.0 - double(evaluations()) / double(Bsearch)));
    // Moves linearly from Nsearch0 to S as the budget is spent: 50 and 10 with u = 0.5 give 30. It
    // starts again from the planned volume, not from the one fitted above.
    Nsearch = static_cast<int64_t>(std::rint(u * double(Nsearch0 - S) + S));

    if (hasChances) {
      // Entries without replications have no width.
      double w = kInfinity;
      bool found = false;
      for (const auto& entry : optimal) {
        const double width = minimalChanceWidth(*entry);
        // A width of -1 means there was nothing to measure; taking it into the minimum would drive
        // the regulator to its lower limit.
        if (width < 0) continue;
        w = std::min(w, width);
        found = true;
      }
      logInfo(
          logger_, loggerData_,
          qv::toolbox::text::classicFormat("Minimal distribution width of chance constraints in optimal set:  %1%") %
              w);
      // The inner minimum keeps F from rising again, and the outer maximum stops it at the target.
      // With target 0.2 and half the budget left the schedule gives 0.6.
      F = std::max(settings.targetFactor, std::min(F, settings.targetFactor + u * (1 - settings.targetFactor)));
      if (found) {
        // The regulator follows the narrowest distribution in the optimal set: F = 0.6 and w = 0.5
        // give 0.3, while w = 1 would give 0.6 and is capped at kRegulatorMaximal. Without a
        // measured width, R and the archive's regulator stay as they are.
        R = std::max(settings.regulatorMinimal, std::min(kRegulatorMaximal, F * w));
        rdo->archive()->setRegulator(R);
      }
    }
  }

  // Closing: among the designs the searches left, many on their first minimal samples, the one
  // whose sample happened to fall best stands out (in its objective and in its violation
  // frequency alike). So the reserve re-samples the design the answer would be,
  // sample_size_minimal realizations at a time, choosing again after each step: a design whose
  // estimates held by chance loses its place as its sample grows.
  if (!isFatal(status.value()) && Bsearch < B) {
    logInfo(logger_, loggerData_,
            qv::toolbox::text::classicFormat("Closing re-sampling of the chosen design, evaluations %1% out of %2%") %
                evaluations() % B);
    while (evaluations() < B) {
      const std::shared_ptr<RDOArchiveEntry> choice = chosenDesign(rdo->archive()->snapshot());
      if (!choice) break;
      const int64_t before = evaluations();
      // A step is limited by the minimal sample, the room left up to sampleMaximal and the budget:
      // a design at 95 of 100 gets at most 5.
      const int64_t k = std::min<int64_t>(
          {settings.sampleMinimal, settings.sampleMaximal - choice->sampleSize(), int64_t(B) - before});
      // A choice whose sample is already full ends the closing, even with evaluations left over.
      if (k < 1) break;
      rdo->sampleEntry(choice, static_cast<int>(k));
      // Without this stop a step that added no evaluations would repeat forever, since the loop
      // ends on the count alone.
      if (evaluations() == before) break;
    }
  }

  // Realizations that answered undefined values are in no design's sample: the estimates hold
  // what the designs answered, and the run does not claim convergence on them.
  const int64_t undefined = rdo->undefinedRealizationsCount();
  if (undefined > 0) {
    logWarning(logger_, loggerData_,
               qv::toolbox::text::classicFormat("%1% of %2% realizations gave undefined expensive observables") %
                   undefined % evaluations());
    if (status.value() == SUCCESS) status = IMPROVED;
  }
  // The report works on the plain integer, and status is set from it again afterwards.
  int code = status.value();
  // A run of one objective names its answer, when a design's estimates hold its constraints.
  std::shared_ptr<RDOArchiveEntry> answer;
  if (m == 1 && !isFatal(status.value())) {
    // Chosen afresh, because the closing samples may have changed the estimates and with them the
    // order of the designs.
    answer = chosenDesign(rdo->archive()->snapshot());
    // Neither a design whose estimates violate a constraint nor one without a finite
    // objective estimate is the run's answer.
    if (answer && (answer->totalPsi(true) > 0 || !(answer->objectiveValues().array().abs() <= kInfinity).all()))
      answer.reset();
  }
  // Runs after a fatal status too, then with a null answer; the last argument tells whether all
  // realizations were defined.
  rdo->reportOptimalSet(code, answer, undefined == 0);
  status = static_cast<OptimizerStatusEnum>(code);
  logInfo(logger_, loggerData_,
          qv::toolbox::text::classicFormat("Finished RDO, status %1%, evaluations %2% out of %3%") % status.toString() %
              evaluations() % B);
  if (traits) *traits = *slot;
  return status;
}

}  // namespace opt
}  // namespace qx
