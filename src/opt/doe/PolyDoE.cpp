// The driver of the optimizer's own design of experiments: the common set-up, the
// exhaustive enumeration of a finite design space and the sampling mode.

#include "opt/doe/PolyDoE.h"

#include "opt/adapter/DifferentiationOptions.h"
#include "opt/common/LoggerManager.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/common/RandomGenerator.h"
#include "opt/common/Registry.h"
#include "opt/common/UserProblemInterface.h"
#include "opt/doe/CheapUserProblem.h"
#include "opt/doe/DoECriteria.h"
#include "opt/manager/OptimizationManager.h"
#include "opt/problem/MOPAdapter.h"
#include "opt/problem/SteppedSupport.h"
#include "opt/problem/UserInterface.h"
#include "opt/sampling/RandomPolytope.h"
#include "opt/sbo/ProbabilityImprovement.h"
#include "opt/sbo/SBOVisitors.h"
#include "opt/solverapi/Convergence.h"
#include "opt/solverapi/OptimizationManagerInterface.h"
#include "opt/solverapi/OptimizationProblemDetails.h"
#include "opt/solverapi/SBOBudgetModel.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <string>

namespace qx::opt {

namespace {

using Status = PolyDoESettings::Status;
// Bounds are prefilled with plus or minus this value before the problem writes its own, so an
// entry the problem leaves alone reads as unbounded. It is also the starting violation of a
// constrained candidate, which makes one that was not yet measured count as infeasible.
constexpr double kFltMax = 3.4028234663852886e38;
constexpr int kBudgetCap = 4000;
const std::string kPrefix = "/DoE/LightDoE/";

// A count held in a double, rounded and saturated to [0, INT64_MAX / 2].
int64_t countOf(double value) {
  // The negated comparison sends NaN to 0 together with zero and negative values.
  if (!(value > 0)) return 0;
  // Casting a double outside the int64_t range is undefined, so large values stop here. An
  // infinite result of std::exp ends up here too.
  if (value >= 4.6e18) return int64_t(4.6e18);
  // Rounding instead of truncating absorbs the error of std::exp(std::log(x)): a grid of 27
  // designs that comes back as 26.999999999999996 still counts as 27, not 26.
  return int64_t(std::nearbyint(value));
}

// The lower limit is INT_MIN + 1, so the result can be negated without overflow.
int saturatedInt(int64_t value) { return int(std::min<int64_t>(std::max<int64_t>(value, INT_MIN + 1), INT_MAX)); }

// The upper bound is applied last, so it wins wherever the two bounds cross.
void clampInto(Eigen::VectorXd& x, const Eigen::VectorXd& lower, const Eigen::VectorXd& upper) {
  x = x.cwiseMax(lower).cwiseMin(upper);
}

// The batches of one evaluation call: columns of designs and their responses.
struct Batches {
  // Eigen stores matrices by column, so design j starts at element j * n: with n = 3 the offsets
  // are 0, 3, 6. Without objectives or constraints the matching matrix has no columns, while its
  // offset list still has p entries, all 0.
  Batches(int n, int m, int k, int p) : designs(n, p), objectives(m, m > 0 ? p : 0), constraints(k, k > 0 ? p : 0) {
    for (int j = 0; j < p; ++j) {
      designOffsets.push_back(j * n);
      objectiveOffsets.push_back(j * m);
      constraintOffsets.push_back(j * k);
    }
  }
  Eigen::MatrixXd designs, objectives, constraints;
  std::vector<int32_t> designOffsets, objectiveOffsets, constraintOffsets;
  // Number of leading columns waiting for evaluation. It stays below p between calls of append,
  // which evaluates and resets it as soon as the last column is taken.
  int fill = 0;
};

}  // namespace

void registerPolyDoEOptions(Registry& registry) {
  registry.registerOption<double>(kPrefix + "uniformity_scale", 10.0, nullptr)
      ->setDescription("Safety factor to ensure uniformity");
  registry.registerOption<double>(kPrefix + "minimal_scale_cutoff", 0.3333333333333333, nullptr)
      ->setDescription("Minimal allowed scale reduction factor");
}

PolyDoESettings::PolyDoESettings(std::shared_ptr<OptionsList> options_)
    : options(std::move(options_)), logger(LoggerManager::getLogger(LoggingFacilityEnum::DoE)) {
  if (!options) throw Exception("PolyDoE without options");
  const double u = options->getValue<double>(kPrefix + "uniformity_scale");
  const double c = options->getValue<double>(kPrefix + "minimal_scale_cutoff");
  // Written as a comparison because NaN fails it and falls back to 1, which a plain clamp would
  // not guarantee. A value of 0.2 gives 1 and 5000 gives 1000.
  uniformityScale = std::min(1000.0, u > 1 ? u : 1.0);
  // The lower limit keeps the cutoff positive, so the spacing test in polyDoE is never switched
  // off: 0 becomes 1e-4, and 3 becomes 1.
  minimalScaleCutoff = std::max(1e-4, c < 1 ? c : 1.0);
}

// Evaluates the batch in one call for the objectives and one for the constraints, then files the
// designs one by one in column order. The entry is scratch storage of the caller: after a
// non-empty batch it holds the last design, so nothing kept in it survives the call.
int evaluateAndArchiveBatch(UserProblemInterface& problem, int count, int m, int k, const Eigen::MatrixXd& designs,
                            const std::vector<int32_t>& designOffsets, Eigen::MatrixXd& objectives,
                            const std::vector<int32_t>& objectiveOffsets, Eigen::MatrixXd& constraints,
                            const std::vector<int32_t>& constraintOffsets, DesignArchiveEntry& entry,
                            LightDesignArchive& working, LightDesignArchive& archive,
                            LightDesignArchive* undefinedArchive, bool cumulative, const LoggerPtr& logger,
                            const LoggerDataPtr& loggerData) {
  // An empty batch returns before the problem is called, which lets callers flush without pending
  // designs.
  if (count < 1) return 0;
  // The problem receives raw pointers and cannot check their extent, so the buffers are checked
  // beforehand. Objective and constraint buffers matter only when m or k is positive, as they have
  // no columns otherwise.
  if (count > designs.cols() || size_t(count) > designOffsets.size() ||
      (m > 0 && (count > objectives.cols() || size_t(count) > objectiveOffsets.size())) ||
      (k > 0 && (count > constraints.cols() || size_t(count) > constraintOffsets.size())))
    throw Exception("PolyDoE: batch larger than its buffers");
  if (m > 0)
    problem.evaluateObjectivesBatch(designs.data(), designOffsets.data(), objectives.data(), objectiveOffsets.data(),
                                    count, nullptr, nullptr);
  if (k >= 1)
    problem.evaluateConstraintsBatch(designs.data(), designOffsets.data(), constraints.data(),
                                     constraintOffsets.data(), count, nullptr, nullptr);
  int result = 0;
  for (int i = 0; i < count; ++i) {
    entry.x = designs.col(i);
    entry.f = m > 0 ? Eigen::VectorXd(objectives.col(i)) : Eigen::VectorXd();
    entry.c = k > 0 ? Eigen::VectorXd(constraints.col(i)) : Eigen::VectorXd();
    bool stored = false;
    // A full working archive takes nothing more, and stored then stays false, so an undefined
    // design is not counted below even under a cumulative budget.
    if (working.size() < working.capacity()) {
      // Each archive gets its own copy because insert takes a modifiable entry, and the same
      // values are still needed for the tests and inserts that follow.
      DesignArchiveEntry copy = entry;
      stored = working.insert(copy);
    }
    const bool defined = entry.isDefined();
    if (defined) {
      if (archive.size() < archive.capacity()) {
        // A design counts when the archive gained it: insert also answers true for an equal
        // design it already held.
        const int32_t before = archive.size();
        DesignArchiveEntry copy = entry;
        if (archive.insert(copy) && archive.size() > before) ++result;
      }
      // Defined designs end here, so the undefined archive and the cumulative count below concern
      // undefined ones alone.
      continue;
    }
    if (undefinedArchive && undefinedArchive->size() < undefinedArchive->capacity()) {
      DesignArchiveEntry copy = entry;
      undefinedArchive->insert(copy);
    }
    // Without a cumulative budget an undefined design costs nothing, and the sampling loop goes on
    // drawing replacements until its iteration limit. With one, it uses up budget like a defined
    // design.
    if (cumulative && stored) ++result;
    // The constraint values are wrapped in an entry of their own so that undefined objectives
    // alone do not raise the warning.
    if (k >= 1 && !DesignArchiveEntry(entry.c).isDefined())
      logWarning(logger, loggerData, "Got unexpected UNDEFINED constraints values!");
  }
  return result;
}

// Goes through the variables once, multiplying the list lengths into the grid size, and stops at
// the first variable that cannot be enumerated. After a false result the lists may be partly
// filled and volume is untouched, so the caller must reset what it passed in. polyDoE calls it
// first for the volume and again for the lists once exhaustive mode is chosen.
bool collectDiscreteLevels(const std::vector<int32_t>& types, const Eigen::VectorXd& lower,
                           const Eigen::VectorXd& upper, const std::shared_ptr<SteppedSupport>& stepped,
                           std::vector<std::vector<double>>& lists, int64_t* volume) {
  const size_t n = types.size();
  lists.assign(n, {});
  if (size_t(lower.size()) != n || size_t(upper.size()) != n) return false;
  // Up to this magnitude a double holds every integer exactly, so neighbouring values lo + j stay
  // distinct.
  constexpr double kExact = 9007199254740992.0;  // 2^53
  constexpr uint64_t kVolumeLimit = 2147483647;
  uint64_t product = 1;
  for (size_t i = 0; i < n; ++i) {
    uint64_t length = 0;
    double lo = 0;
    if (types[i] == 2) {
      if (!stepped) return false;
      length = stepped->levels(int32_t(i)).size();
    } else if (types[i] == 1) {
      // Rounding inwards keeps only integers inside the bounds: [-1.5, 2.2] gives lo = -1 and hi =
      // 2, four values in all.
      lo = std::ceil(lower[Eigen::Index(i)]);
      const double hi = std::floor(upper[Eigen::Index(i)]);
      // The negated comparisons also refuse NaN and infinite bounds. A range without an integer,
      // such as [0.2, 0.8], gives lo = 1 and hi = 0 and is refused by the last test.
      if (!(std::fabs(lo) <= kExact) || !(std::fabs(hi) <= kExact) || lo > hi) return false;
      length = uint64_t(hi - lo) + 1;
    } else {
      return false;
    }
    // The zero test must come first because it guards the division, and the division detects an
    // overflow before the multiplication could wrap around.
    if (length == 0 || product > UINT64_MAX / length) return false;
    product *= length;
    // Three variables of 2000 values each make 8e9 designs: refused when the volume is asked for,
    // accepted when only the lists are.
    if (volume && product > kVolumeLimit) return false;
    // One variable's values are held in memory: a list that long is refused.
    if (length > kVolumeLimit) return false;
    auto& list = lists[i];
    if (types[i] == 2) {
      const auto& levels = stepped->levels(int32_t(i));
      list.assign(levels.begin(), levels.end());
    } else {
      list.reserve(size_t(length));
      for (uint64_t j = 0; j < length; ++j) list.push_back(lo + double(j));
    }
  }
  if (volume) *volume = int64_t(product);
  return true;
}

// Counts through the grid like an odometer, with one index per variable, and looks up each design
// in the archive. The archive is only read, so the designs already written to the plan do not
// affect later lookups.
int enumerateNewDesigns(const std::vector<std::vector<double>>& lists, const LightDesignArchive& archive,
                        Eigen::MatrixXd& plan) {
  const size_t n = lists.size();
  if (n == 0) return 0;
  // The first design reads element 0 of every list, so an empty list has to be caught here; the
  // grid is then empty as well.
  for (const auto& list : lists)
    if (list.empty()) return 0;
  if (plan.rows() != Eigen::Index(n)) throw Exception("PolyDoE: plan of a wrong height");
  std::vector<size_t> index(n, 0);
  int count = 0;
  DesignArchiveEntry query, held;
  query.x.resize(Eigen::Index(n));
  for (;;) {
    // Tested before the column is written, so a plan without columns returns 0 at once.
    if (count >= plan.cols()) return count;
    for (size_t i = 0; i < n; ++i) query.x[Eigen::Index(i)] = lists[i][index[i]];
    if (!archive.findPoint(held, query)) plan.col(count++) = query.x;
    // The last variable advances first and carries to the left when its list is used up. Lists {0,
    // 1} and {5, 6} give (0,5), (0,6), (1,5), (1,6); the carry out of variable 0 then ends the
    // enumeration.
    size_t i = n;
    for (;;) {
      if (i == 0) return count;
      --i;
      if (++index[i] < lists[i].size()) break;
      index[i] = 0;
    }
  }
}

bool restoreFeasibility(std::shared_ptr<UserProblemInterface> problem, std::shared_ptr<RegularDoECriterion> criterion,
                        Eigen::VectorXd& point, std::shared_ptr<SteppedSupport> stepped,
                        const std::vector<int>& integerIndices, std::shared_ptr<OptionsList> options,
                        std::shared_ptr<const Convergence> convergence, const LoggerPtr& logger,
                        const LoggerDataPtr& loggerData) {
  // The nested problem gets the address of this copy, not of point, which is replaced at the end.
  // It is declared first so that it outlives the objects that are given its address.
  const Eigen::VectorXd fixed = point;
  auto cheap = std::make_shared<CheapUserProblemInterface>(problem, criterion, &fixed, stepped, &integerIndices);
  std::shared_ptr<MOPAdapter> adapter;
  try {
    auto view = std::make_shared<UserInterface>(cheap, 1.1920928955078125e-7, nullptr, nullptr, 1,
                                                EnumWrapper<OptimalSelectionEnum>(OPTIMAL_SELECTION_AUTO), -1.0);
    adapter = std::make_shared<MOPAdapter>(options, view);
    auto details = feasibilityRestorationDetails(options, convergence, loggerData, 1.0);
    auto manager = std::make_shared<OptimizationManager>(options, loggerData ? LoggerData::create(loggerData) : nullptr,
                                                         false, false);
    manager->solveCSPDefault(adapter, details, nullptr, false);
  } catch (const Exception& e) {
    // Only the optimizer's own exception type is turned into a false result, with point unchanged;
    // an exception of an unrelated type goes on to the caller.
    logWarning(logger, loggerData,
               qv::toolbox::text::classicFormat("Exception '%1%' caught in FRP routine!") % e.what());
    return false;
  }
  // The solver's return does not decide the outcome. The point is replaced only when the adapter
  // reports its current point as feasible and that point has the expected size.
  if (adapter->isCurrentFeasible(1.0)) {
    const auto current = adapter->currentPoint();
    if (current && current->size() == point.size()) {
      point = *current;
      return true;
    }
  }
  return false;
}

// The working archive holds the guesses, the placeholders of planned points and the evaluated
// designs, and it serves the duplicate, ranking and spacing steps as well as the final report. The
// caller's two archives receive evaluated designs only. The budget must be final before the mode
// is chosen, since the mode depends on it.
Status PolyDoESettings::polyDoE(std::shared_ptr<UserProblemInterface> problem,
                                std::shared_ptr<UserProgressInterface> progress,
                                std::shared_ptr<const Convergence> convergence, int budget, double squeezeForce,
                                std::shared_ptr<LightDesignArchive> archive,
                                std::shared_ptr<LightDesignArchive> undefinedArchive, ReportContext reportContext,
                                LoggerDataPtr loggerData, OptimizationManagerInterface* manager) const {
  if (!problem || !convergence || !archive) throw Exception("PolyDoE: no problem, convergence or archive");
  // 1. Budget cap.
  if (budget > kBudgetCap) {
    logWarning(logger, loggerData,
               qv::toolbox::text::classicFormat("Too large DoE sample %1%, reduced to maximal allowed %2%") % budget %
                   kBudgetCap,
               manager);
    budget = kBudgetCap;
  }
  // 2. Sizes.
  const int n = problem->variablesCount(), m = problem->objectivesCount(), k = problem->constraintsCount();
  if (n < 1 || m < 0 || k < 0) throw InvalidProblem("PolyDoE: invalid problem dimensions");
  if (archive->dimension() != n || (undefinedArchive && undefinedArchive->dimension() != n))
    throw Exception("PolyDoE: archive of a wrong dimension");
  // At least one column is needed, because append stores a design before it tests whether the
  // batch is full.
  const int p = std::max(1, options->getInt("/Adapters/maximal_concurrency"));
  // Ten times the convergence tolerance, kept within [1e-5, 0.01]: 1e-4 gives 1e-3, and 0.1 gives
  // 0.01.
  const double tol = std::max(1e-5, std::min(10 * convergence->constraintsTolerance(), 0.01));
  // 3.–5. Types, stepped support and box.
  std::vector<int32_t> types(size_t(n), 0);
  problem->defineVariablesTypes(types.data());
  std::vector<int> integers;
  int s = 0;
  for (int i = 0; i < n; ++i) {
    if (types[size_t(i)] == 1) integers.push_back(i);
    if (types[size_t(i)] == 2) ++s;
  }
  std::shared_ptr<SteppedSupport> stepped;
  if (s > 0) stepped = std::make_shared<SteppedSupport>(*problem, false);
  Eigen::VectorXd lb = Eigen::VectorXd::Constant(n, -kFltMax), ub = Eigen::VectorXd::Constant(n, kFltMax);
  problem->defineBounds(lb.data(), ub.data());
  // The stepped bounds are clamped before the box test below, which therefore judges the clamped
  // values.
  if (stepped) stepped->clampBounds(lb.data(), ub.data());
  for (int i = 0; i < n; ++i)
    if (!(lb[i] > -kFltMax) || !(ub[i] < kFltMax)) throw InvalidProblem("Unbounded design space is NOT supported");
  const int u = s + int(integers.size());
  // One variant for each up or down choice of the discrete variables: three of them give 8. From
  // ten on the number stays at 1024.
  const int variants = u == 0 ? 0 : 1 << std::min(u, 10);
  // 6. Constraints.
  Eigen::VectorXd clb = Eigen::VectorXd::Constant(k, -kFltMax), cub = Eigen::VectorXd::Constant(k, kFltMax);
  if (k >= 1) {
    // Prefilled with a nonzero value, so a constraint the problem does not explicitly declare as 0
    // is refused as nonlinear.
    std::vector<int32_t> linearity(size_t(k), 2);
    problem->defineConstraintsLinearity(linearity.data());
    for (int32_t l : linearity)
      if (l != 0) throw InvalidProblem("Non-linear constraints are NOT supported");
    problem->defineConstraintsBounds(clb.data(), cub.data());
  }
  // 7.–10. Budget and intensity.
  const bool imposed = budget > 0;
  const double gpi = convergence->intensityIsAuto() ? 0.0 : convergence->globalPhaseIntensity();
  logInfo(logger, loggerData,
          qv::toolbox::text::classicFormat("PolyDoE: using%1% GPI value %2%") %
              (convergence->intensityIsAuto() ? " default" : "") % gpi);
  if (imposed) {
    logInfo(logger, loggerData, "PolyDoE: imposed DoE budget " + std::to_string(budget));
  } else {
    budget = saturatedInt(int64_t(std::min<size_t>(defaultTrainVolume(options, n, gpi), size_t(INT_MAX))));
    logInfo(logger, loggerData,
            "PolyDoE: explicit DoE budget is not imposed, using default value " + std::to_string(budget));
  }
  if (manager && manager->miscellany()) manager->miscellany()->setAssortedSettings(gpi);
  // 11. Working archive with the guesses.
  auto working = std::make_shared<LightDesignArchive>(n, true, 100000, 1000);
  {
    // Defined and undefined guesses both go in, so exhaustive mode does not evaluate either kind
    // again.
    ProbabilityImprovement::CopyVisitor copy(working, nullptr, nullptr, false);
    archive->accept(&copy);
    if (undefinedArchive) undefinedArchive->accept(&copy);
  }
  // 12. Grid volume.
  int64_t volume = -1;
  std::vector<std::vector<double>> lists;
  // A volume of -1 stands for a grid that is not finite or too large to enumerate, and it rules
  // out exhaustive mode below.
  if (u == n && !collectDiscreteLevels(types, lb, ub, stepped, lists, &volume)) volume = -1;
  lists.clear();
  // 13. Guesses against the grid, in integer counts.
  const double logGrid = convergence->designSpaceLogVolume();
  if (logGrid >= 0) {
    ProbabilityImprovement::BoxCountVisitor inBox(lb, ub, nullptr, nullptr);
    working->accept(&inBox);
    const int64_t guesses = inBox.count();
    const int64_t grid = countOf(std::exp(logGrid));
    if (guesses >= 1 && guesses >= grid) {
      logInfo(logger, loggerData,
              qv::toolbox::text::classicFormat(
                  "PolyDoE: number of provided guesses %1% exceeds total design space volume %2%") %
                  guesses % saturatedInt(grid));
      int st = OptimizerStatusEnum::NO_CHANGE, nn = n, mm = m, kk = k;
      double t = tol;
      return OptimizerStatusEnum(reportFinalResults(progress, st, nullptr, nn, mm, kk, lb, ub, integers, clb, cub, t,
                                                    working, reportContext));
    }
    const int64_t left = grid - guesses;
    // With a grid of 27 designs and 5 guesses inside the box, a budget of 50 is cut to 22. An
    // imposed budget is cut with a warning, a default one with an information message.
    if (int64_t(budget) > left) {
      const int reduced = saturatedInt(left);
      if (imposed)
        logWarning(logger, loggerData,
                   "PolyDoE: imposed DoE budget " + std::to_string(budget) +
                       " exceeds finite discrete design space volume, reduced to " + std::to_string(reduced));
      else
        logInfo(logger, loggerData,
                "PolyDoE: DoE budget " + std::to_string(budget) +
                    " reduced to maximal available design space volume " + std::to_string(reduced));
      budget = reduced;
    }
  }
  // Recorded after every reduction, so the manager sees the budget that is really used.
  if (manager && manager->miscellany()) manager->miscellany()->setDoEbudgetSchedule(budget, imposed);
  // 15. Stop check.
  if (progress && !progress->watch(false, false)) return OptimizerStatusEnum::USER_TERMINATED;
  // 16.–17. Mode, cumulative budget and batches.
  const int64_t S = working->size();
  const int64_t missing = std::max<int64_t>(volume - S, 0);
  // The volume test is essential: for a volume of -1 missing is 0, and any budget would cover it.
  // With 22 designs missing, a budget of 22 selects exhaustive mode and 10 selects sampling.
  const bool exhaustive = volume >= 0 && u == n && int64_t(budget) >= missing;
  const bool cumulative = options->getBool("/OptimizationManager/cumulative_DoE_budget");
  Batches batch(n, m, k, p);
  DesignArchiveEntry entry;
  int archived = 0;
  const auto append = [&](const Eigen::VectorXd& x) {
    // The design is copied into the batch before anything is evaluated, so the caller may pass
    // entry.x although the evaluation overwrites entry.
    batch.designs.col(batch.fill++) = x;
    if (batch.fill < p) return;
    archived += evaluateAndArchiveBatch(*problem, batch.fill, m, k, batch.designs, batch.designOffsets,
                                        batch.objectives, batch.objectiveOffsets, batch.constraints,
                                        batch.constraintOffsets, entry, *working, *archive, undefinedArchive.get(),
                                        cumulative, logger, loggerData);
    batch.fill = 0;
  };
  const auto flush = [&] {
    archived += evaluateAndArchiveBatch(*problem, batch.fill, m, k, batch.designs, batch.designOffsets,
                                        batch.objectives, batch.objectiveOffsets, batch.constraints,
                                        batch.constraintOffsets, entry, *working, *archive, undefinedArchive.get(),
                                        cumulative, logger, loggerData);
    batch.fill = 0;
  };
  const auto finalReport = [&](int status) {
    int st = status, nn = n, mm = m, kk = k;
    double t = tol;
    return Status(OptimizerStatusEnum(
        reportFinalResults(progress, st, nullptr, nn, mm, kk, lb, ub, integers, clb, cub, t, working, reportContext)));
  };

  if (exhaustive) {
    if (!collectDiscreteLevels(types, lb, ub, stepped, lists, nullptr)) return OptimizerStatusEnum::INTERNAL_ERROR;
    // The plan holds the designs the budget covers: enumeration stops when it is full.
    Eigen::MatrixXd plan = Eigen::MatrixXd::Zero(n, Eigen::Index(missing));
    const int count = enumerateNewDesigns(lists, *working, plan);
    for (int j = 0; j < count; ++j) append(plan.col(j));
    // Evaluates the remainder: 22 designs with p = 8 make two full batches and a last one of 6.
    if (batch.fill >= 1) flush();
    logInfo(
        logger, loggerData,
        qv::toolbox::text::classicFormat("PolyDoE: exhausted finite discrete design space, archived %1% new points") %
            archived);
    logInfo(logger, loggerData,
            qv::toolbox::text::classicFormat("PolyDoE: finished, archived DoE plan %1% points") % working->size());
    return finalReport(OptimizerStatusEnum::SUCCESS);
  }

  // Sampling mode, set-up.
  auto rng = std::make_shared<MyRandomGenerator>();
  const int seed = options->getInt("/Algorithms/SBO/ProbabilityImprovement/initial_seed");
  // A seed below 1 is not passed on, and the generator keeps the state it was constructed with.
  if (seed >= 1) rng->setSeed(seed);
  std::shared_ptr<RandomPolytope> sampler;
  {
    DifferentiationOptions diff(options);
    diff.disableInitialRescaling = true;
    diff.skipInitialPointSearch = true;
    diff.tolerateInfeasibility = true;
    diff.disableArchive = true;
    diff.loggerData = loggerData ? LoggerData::create(loggerData) : nullptr;
    // Unlike in restoreFeasibility, no criterion and no pinned variables are handed over here.
    auto cheap = std::make_shared<CheapUserProblemInterface>(problem, nullptr, nullptr, nullptr, nullptr);
    auto view = std::make_shared<UserInterface>(cheap, 1.1920928955078125e-7, nullptr, nullptr, 1,
                                                EnumWrapper<OptimalSelectionEnum>(OPTIMAL_SELECTION_AUTO), -1.0);
    auto adapter = std::make_shared<MOPAdapter>(options, view, &diff);
    sampler = std::make_shared<RandomPolytope>(options, adapter, rng, false, squeezeForce, std::max(1, budget), working,
                                               logger, loggerData);
  }
  if (progress && !progress->watch(false, false)) return OptimizerStatusEnum::USER_TERMINATED;
  if (sampler->status != OptimizerStatusEnum::SUCCESS) {
    logError(logger, loggerData, "PolyDoE: the design space cannot be sampled: " + sampler->failure, manager);
    return sampler->status;
  }
  Eigen::MatrixXd plan(n, std::max(budget, 0));
  entry = DesignArchiveEntry();
  // All plan points are drawn before any evaluation and enter the working archive as placeholders
  // without values. The criterion, which reads that archive, thus ranks a candidate with the
  // planned points still to come in view.
  for (int j = 0; j < budget; ++j) {
    if (sampler->generateScaled(entry.x, rng, 1.0) < 1) return OptimizerStatusEnum::INTERNAL_ERROR;
    if (working->size() < working->capacity()) {
      DesignArchiveEntry placeholder(entry.x);
      working->insert(placeholder);
    }
    plan.col(j) = entry.x;
  }
  std::shared_ptr<RegularDoECriterion> criterion;
  if (u > 0)
    criterion = std::make_shared<RegularDoECriterion>(options, working, squeezeForce, lb, ub, integers, clb, cub, tol,
                                                      nullptr);
  // Bounds the work when many candidates are skipped or undefined: a budget of 20 with p = 8 and
  // scale 10 allows 200 iterations, and a budget of 3 allows 80, because p is then the larger
  // number.
  const int64_t limit = countOf(double(std::max(budget, p)) * uniformityScale);
  // The conditional yields a temporary vector, whose life is extended to that of the reference.
  const std::vector<int32_t>& steppedIndices = stepped ? stepped->steppedIndices() : std::vector<int32_t>();
  std::multimap<double, Eigen::VectorXd> candidates;
  for (int64_t it = 0; it < limit; ++it) {
    // 1. Source: the next plan point, or a fresh draw.
    bool fromPlan = false;
    if (it < budget) {
      DesignArchiveEntry query(plan.col(Eigen::Index(it))), held;
      if (working->findPoint(held, query)) {
        // The placeholder must leave the archive before its point is processed; otherwise the
        // spacing test would find the candidate at distance zero from itself and skip it.
        working->remove(held);
        entry.x = held.x;
        fromPlan = true;
      }
    }
    if (!fromPlan && sampler->generateScaled(entry.x, rng, 1.0) < 1) return OptimizerStatusEnum::INTERNAL_ERROR;
    // The entry may still carry the responses of the last evaluated batch.
    entry.f.resize(0);
    entry.c.resize(0);
    double violation = k >= 1 ? kFltMax : 0.0;
    // 3. Rounding variants ranked by the criterion.
    candidates.clear();
    if (u > 0) {
      Eigen::VectorXd base = entry.x;
      std::vector<double> gaps;
      if (s > 0) {
        // Stepped variables start at the level below, and the gap leads to the next one: with
        // levels 1, 2, 4 the value 2.7 gives base 2 and gap 2, so the variants are 2 and 4.
        auto lowered = stepped->lowerLevelsAndSpacings(entry.x.data());
        base = Eigen::Map<const Eigen::VectorXd>(lowered.first.data(), n);
        gaps = std::move(lowered.second);
      }
      for (int v = 0; v < variants; ++v) {
        Eigen::VectorXd y = base;
        for (int j = 0; j < u; ++j) {
          int idx;
          double step;
          if (j < s) {
            idx = steppedIndices[size_t(j)];
            step = size_t(j) < gaps.size() ? gaps[size_t(j)] : 0.0;
          } else {
            idx = integers[size_t(j - s)];
            y[idx] = std::floor(y[idx]);
            step = 1.0;
          }
          // Up to ten discrete variables, bit j of v decides variable j, which covers every
          // combination: v = 2 with u = 2 keeps the first down and moves the second up. Beyond
          // ten, each direction is drawn at random and variants may repeat.
          const bool up = u <= 10 ? ((v >> j) & 1) != 0 : rng->uniform() >= 0.5;
          if (up) y[idx] += step;
        }
        clampInto(y, lb, ub);
        // The map sorts in ascending order, so the negated score puts the best variant first:
        // scores 0.9 and 0.4 become the keys -0.9 and -0.4.
        candidates.emplace(-criterion->evaluate(y, 0.0, 0.0, 0), y);
      }
    } else {
      Eigen::VectorXd y = entry.x;
      clampInto(y, lb, ub);
      candidates.emplace(0.0, y);
    }
    // 4. Selection: the best-ranked feasible variant, repaired when it can be.
    while (!candidates.empty()) {
      entry.x = candidates.begin()->second;
      if (k >= 1) {
        entry.c = Eigen::VectorXd::Zero(k);
        problem->evaluateConstraints(entry.x.data(), entry.c.data(), nullptr, nullptr);
        violation = Numerics::relativeBoundsViolation(entry.c, clb, cub);
        // A repair keeps the discrete variables pinned, so it needs at least one continuous
        // variable to move. The test order starts the nested solve only for a violated candidate.
        if (violation > tol && u < n &&
            restoreFeasibility(problem, criterion, entry.x, stepped, integers, options, convergence, logger,
                               loggerData)) {
          clampInto(entry.x, lb, ub);
          // The repaired and clamped point is a different one, so its constraints are measured
          // again before it can be accepted.
          problem->evaluateConstraints(entry.x.data(), entry.c.data(), nullptr, nullptr);
          violation = Numerics::relativeBoundsViolation(entry.c, clb, cub);
        }
      }
      if (!(violation > tol)) break;
      // The next best variant gets its turn. When none is left, violation keeps the value of the
      // last one refused, which the test after the loop relies on.
      candidates.erase(candidates.begin());
    }
    // 5. Nothing feasible.
    if (violation > tol) {
      logWarning(logger, loggerData, "Cannot restore feasibility! Generated design SKIPPED!");
      continue;
    }
    // 6. Spacing.
    if (working->size() >= 2) {
      const double dmin = working->minimalDistance();
      DesignArchiveEntry query(entry.x), nearest;
      if (working->nearestPoint(nearest, &query, false) &&
          (nearest.x - entry.x).norm() < dmin * minimalScaleCutoff)
        continue;
    }
    // 7. Into the batch.
    const int before = batch.fill;
    append(entry.x);
    if (before + 1 == p && archived >= budget) break;
  }
  // A partial batch is evaluated only while the budget is not yet met; otherwise its designs are
  // dropped.
  if (batch.fill >= 1 && archived < budget) flush();
  logInfo(logger, loggerData,
          qv::toolbox::text::classicFormat("PolyDoE: finished, archived DoE plan %1% points") % working->size());
  return finalReport(OptimizerStatusEnum::SUCCESS);
}

}  // namespace qx::opt
