// The OCBA pass of the robust design archive: screening, selection of the best design and
// its competitors, the pass's mode, and the budget fractions of the decision set.

#include "opt/rdo/RDOArchive.h"

#include "opt/common/Logger.h"
#include "opt/common/OptException.h"
#include "opt/common/WorkerThreads.h"
#include "opt/rdo/NestedSolve.h"
#include "opt/rdo/OCBAScenario.h"
#include "opt/rdo/OCBASubproblems.h"
#include "opt/rdo/SurrogateReducedRateFunction.h"
#include "opt/solverapi/SBOBudgetModel.h"
#include "toolbox/parallel/Topology.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>
#include <boost/thread/locks.hpp>

#include <algorithm>
#include <cmath>

namespace qx {
namespace opt {
namespace {

// A finite value used as infinity: lambda keeps it when no constraint rate is computed for the
// best design.
const double kInfinity = 3.4028234663852886e38;

using Mode = RDOModeOCBAEnum;
using Function = std::shared_ptr<SurrogateReducedRateFunction>;

// The budget sub-problems' view of a reduced rate function.
class RateView : public OCBARateFunction {
 public:
  // The view shares the function and copies none of its levels, so a surrogate built later is also
  // used through existing views.
  explicit RateView(Function function) : function_(std::move(function)) {}
  int dimension() const override { return function_->dimension(); }
  double lower(int k) const override { return function_->lowerLevels()[k]; }
  double upper(int k) const override { return function_->upperLevels()[k]; }
  double nominal(int k) const override { return function_->centerLevels()[k]; }
  double value(const double* point) const override { return function_->value(point); }

 private:
  Function function_;
};

// Builds the function's surrogate; a failed build leaves it answering exactly.
bool construct(const Function& f, int volume, const RDOArchive::Config& config) {
  // The build also runs inside worker threads, so exceptions end here as false; the pass goes on
  // with the function as it is.
  try {
    return f->construct(volume, config.options, config.logger, config.loggerData);
  } catch (const std::exception&) {
    return false;
  }
}

// The largest relative violation of the entry's cheap constraints beyond their tolerance.
bool failsCheapScreening(const RDOArchiveEntry& entry, const CheapConstraintsData* data) {
  const Eigen::VectorXd& c = entry.cheapConstraints();
  // An entry without cheap constraints, or an archive without their bounds, passes the screening.
  if (c.size() == 0 || !data) return false;
  const double v = relativeViolation(c.data(), static_cast<int>(c.size()), data->lower.data(), data->upper.data());
  // The comparison is strict, so a violation exactly equal to the tolerance still passes.
  return v - data->tolerance > 0;
}

// Builds the surrogates of the functions, at most threads at a time.
void buildSurrogates(const std::vector<Function>& functions, int volume1, int volume2, int threads,
                     const RDOArchive::Config& config) {
  // Ten functions with four threads run in batches of 4, 4 and 2. The step is the thread count, so
  // it must be at least 1 or the loop would not advance; computeOCBA clamps it.
  for (size_t start = 0; start < functions.size(); start += size_t(threads)) {
    const int count = static_cast<int>(std::min(functions.size() - start, size_t(threads)));
    // The lambda refers to the loop variable start, so a batch has to finish before the next one
    // begins. Each worker takes a different function.
    WorkerThreads(count).run([&](int k) {
      const Function& f = functions[start + size_t(k)];
      // The training volume follows the number of reduced levels: functions of one level get the
      // first volume, functions of two levels the second.
      construct(f, f->dimension() == 1 ? volume1 : volume2, config);
    });
  }
}

const char* statusName(EnumWrapper<OptimizerStatusEnum> status) { return status.toString(); }

}  // namespace

// Copies the entry pointers under the shared lock, so the caller can walk the list without holding
// it. The entries themselves are shared, and later insertions into the archive do not show up in
// the list.
RDOArchive::EntryList RDOArchive::snapshot() const {
  boost::shared_lock<qx::opt::SharedMutex> lock(mutex_);
  EntryList result;
  result.reserve(entries_.size());
  for (const Node& node : entries_) result.push_back(node.entry);
  return result;
}

// Splits the screened entries into candidates, with the best design at index 0 and its possible
// rivals after it, and the rest, which stays in selection. It then gives each candidate a share of
// the budget. The shares start equal and are refined by a nested solve or by scores; mode is both
// an output argument and the return value.
EnumWrapper<RDOArchive::ModeOCBAEnum> RDOArchive::computeOCBA(EnumWrapper<ModeOCBAEnum>& mode,
                                                              const RateFunctionReductionPtr& objectiveReduction,
                                                              CandidateList& candidates, RDOSelectionSet& selection,
                                                              const Config& config,
                                                              const std::shared_ptr<OCBA::Config>& ocbaConfig) const {
  // The shared lock is held for the whole pass, nested solves included, so the archive cannot
  // change under it, while writers have to wait until it ends.
  boost::shared_lock<qx::opt::SharedMutex> lock(mutex_);
  const LoggerPtr& logger = config.logger;
  const LoggerDataPtr& loggerData = config.loggerData;
  candidates.clear();
  selection.clear();
  for (const Node& node : entries_) {
    if (!failsCheapScreening(*node.entry, cheapConstraintsData_.get())) selection.insert(node.entry);
  }
  // When no entry survives the screening, or the archive is empty, both output containers stay
  // empty.
  if (selection.empty()) return mode = Mode::INFEASIBILITY;

  // The order of the selection puts the best design first. It is copied out before the erase,
  // which keeps it alive and stops the loop below from matching it against itself.
  const EntryPtr best = selection.at(0);
  selection.erase(0);
  const int m = constraintsData_->size();
  const RateFunctionReductionPtr constraintReduction = constraintReduction_;
  const double fBest = best->nominalObjectiveReduction(objectiveReduction);
  // A constraint reduction of at most 0 counts as feasible, so -1 makes an unconstrained design
  // look satisfied.
  const double cBest = m == 0 ? -1.0 : best->nominalConstraintReduction(constraintReduction);
  double cBestUpper = m == 0 ? -1.0 : best->upperConstraintReduction(constraintReduction);
  double lambda = kInfinity;
  // The rate at which the best design's constraint reduction reaches 0 matters only when the means
  // are feasible but the box still contains infeasible points, for example cBest = -0.3 and
  // cBestUpper = 0.1.
  if (m > 0 && cBest <= 0 && cBestUpper > 0) lambda = best->reductionRate(0.0, nullptr, 0.0, constraintReduction);

  // The order of the tests matters. A best design infeasible at its means gives FRP, and so does a
  // problem without objectives even when feasible. With objectives, cBest = -0.3 gives NORMAL for
  // an upper value of 0.1 and BEST_SURELY_FEASIBLE for -0.05 or exactly 0.
  mode = m == 0 ? Mode::UNCONSTRAINED
                : cBest > 0          ? Mode::FRP
                : !hasObjectives()   ? Mode::FRP
                : cBestUpper > 0     ? Mode::NORMAL
                                     : Mode::BEST_SURELY_FEASIBLE;
  const Mode pass = mode.value();
  const bool frp = pass == Mode::FRP;
  // Makes a fresh function of one level: the constraint reduction in FRP, the objective reduction
  // otherwise. It is called again at the end when the first one has to be replaced.
  const auto bestFunction = [&]() -> Function {
    if (frp) return std::make_shared<SurrogateReducedRateFunction>(best, nullptr, constraintReduction, nullptr, nullptr, nullptr,
                                                          &cBestUpper);
    return std::make_shared<SurrogateReducedRateFunction>(best, objectiveReduction, nullptr);
  };
  // Index 0 belongs to the best design from here on; the loops over competitors start at 1.
  candidates.emplace_back(bestFunction(), 0.0);
  logInfo(logger, loggerData,
          qv::toolbox::text::classicFormat(
              "OCBA best: F-reductor %1%,  C-reductor %2%, proposed mode %3%, OCBA scenario %4%") %
              fBest % cBest % mode.toString() % config.scenario.toString());

  const size_t limit = static_cast<size_t>(ocbaCompetitorsLimit(config));
  // The index moves only when a design is kept in the selection, because erasing position k brings
  // the next design there.
  for (size_t k = 0; k < selection.size();) {
    const EntryPtr e = selection.at(k);
    Function function;
    if (pass == Mode::UNCONSTRAINED) {
      // z is the lowest objective reduction in the design's box. With fBest = 2, a design with z =
      // 1.5 may still turn out better and becomes a candidate, while one with z = 2.5 cannot
      // within its box and is left out.
      double z = e->lowerObjectiveReduction(objectiveReduction);
      if (z <= fBest) function = std::make_shared<SurrogateReducedRateFunction>(e, objectiveReduction, nullptr, &z);
    } else if (frp) {
      // In FRP the same test runs on the constraint reduction, against the best design's value at
      // its means.
      double w = e->lowerConstraintReduction(constraintReduction);
      if (w <= cBest) {
        function = std::make_shared<SurrogateReducedRateFunction>(e, nullptr, constraintReduction, nullptr, nullptr, &w);
      }
    } else {
      // A rival must be able to be feasible and to reach the best objective somewhere in its box.
      // The constraint is tested first, which saves the objective's reduction for designs that
      // fail it.
      double w = e->lowerConstraintReduction(constraintReduction);
      if (w <= 0) {
        double y = e->lowerObjectiveReduction(objectiveReduction);
        if (y <= fBest) {
          function = std::make_shared<SurrogateReducedRateFunction>(e, objectiveReduction, constraintReduction, &y, nullptr,
                                                            &w);
        }
      }
    }
    if (function) {
      candidates.emplace_back(function, 0.0);
      selection.erase(k);
    } else {
      ++k;
    }
    // The best design is counted in candidates, so a limit of 3 stops the search at three
    // competitors. Designs not yet examined then remain in the selection with the rejected ones.
    if (candidates.size() > limit) break;
  }
  logInfo(logger, loggerData,
          qv::toolbox::text::classicFormat("OCBA selection: mode %1%, decision volume %2%, left out volume %3%") %
              mode.toString() % candidates.size() % selection.size());

  // Without a rival the best design takes the whole budget and no surrogate is built. In the
  // constrained modes its function is replaced by one with both levels, so that the caller can
  // read the constraint as well.
  if (candidates.size() == 1) {
    candidates[0].second = 1.0;
    if (pass == Mode::BEST_SURELY_FEASIBLE || pass == Mode::NORMAL) {
      candidates[0].first = std::make_shared<SurrogateReducedRateFunction>(best, objectiveReduction, constraintReduction,
                                                                  nullptr, nullptr, nullptr, &cBestUpper);
    }
    return mode;
  }

  const size_t count = candidates.size();
  // Equal shares, such as 0.25 for four candidates, are the starting point of the solve and also
  // the answer if it fails before recording anything.
  for (auto& candidate : candidates) candidate.second = 1.0 / double(count);
  const OCBAScenarioSettings settings = ocbaScenarioSettings(config);
  const int tv1 = static_cast<int>(defaultTrainVolume(config.options, 1, 1.0));
  const int tv2 = static_cast<int>(defaultTrainVolume(config.options, 2, 1.0));
  const int processors = std::max(1, static_cast<int>(qv::toolbox::parallel::processorCount()));
  // There are never more threads than candidates, processors or 32, and at least one: five
  // candidates on 64 processors use five threads.
  const int threads = std::max(1, std::min({static_cast<int>(count), processors, 32}));

  logDebug(logger, loggerData, "Construct surrogate for best design reduced rate function");
  // The best design's surrogate is built whatever the settings say. Its function has a single
  // level in every mode at this point, hence the volume for one dimension.
  const bool built = construct(candidates[0].first, 2 * tv1, config);
  logDebug(logger, loggerData,
           qv::toolbox::text::classicFormat("Surrogate model for best design constructed, status %1%") %
               (built ? "OK" : "FAILED"));
  if (settings.makeSurrogates) {
    logDebug(logger, loggerData, "Start constructing surrogates for reduced rate function of all designs");
    std::vector<Function> others;
    // The list shares the function objects with candidates, so building them here is seen there
    // too.
    for (size_t i = 1; i < count; ++i) others.push_back(candidates[i].first);
    buildSurrogates(others, 2 * tv1, 2 * tv2, threads, config);
    logDebug(logger, loggerData, "Done  constructing surrogates for reduced rate function of all designs");
  }

  std::vector<OCBARateFunctionPtr> rates;
  std::vector<double> fractions;
  for (const auto& candidate : candidates) {
    // Rates, fractions, scores and candidates share one index, so their order must not change
    // until the fractions are copied back.
    rates.push_back(std::make_shared<RateView>(candidate.first));
    fractions.push_back(candidate.second);
  }
  if (!settings.scores) {
    logInfo(logger, loggerData, "Start determination of budget fractions");
    try {
      // The problem receives a pointer to fractions and writes its shares there, so the solver's
      // return value is used only for logging.
      auto problem = std::make_shared<ocba::ProblemOCBA>(rates, &fractions, config.alpha_best_minimal, lambda,
                                                         ocbaConfig, settings.subproblemIsCheap, threads, nullptr);
      NestedSolveSettings nested;
      nested.gradientTolerance = config.absolute_gradient_tolerance;
      nested.objectiveTolerance = config.objective_tolerance;
      nested.coordinateTolerance = config.coordinate_tolerance;
      nested.maximalIterations = settings.iterationLimit;
      // A cheap sub-problem goes without the global phase; the other kind spends some effort on
      // it.
      nested.globalPhaseIntensity = settings.subproblemIsCheap ? 0.0 : 0.25;
      nested.flavor = config.flavor;
      const EnumWrapper<OptimizerStatusEnum> status =
          solveNested(problem, problem, config.options, loggerData, nested, true);
      const OptimizerStatusEnum s = status.value();
      // Reaching the iteration limit counts as a normal end here. Other statuses only cause a
      // warning, and the recorded fractions are still used.
      if (s == SUCCESS || s == IMPROVED || s == NO_CHANGE || s == MAXIMAL_ITERATIONS_REACHED) {
        logDebug(logger, loggerData,
                 qv::toolbox::text::classicFormat("OCBA optimization status %1%") % statusName(status));
      } else {
        logWarning(logger, loggerData,
                   qv::toolbox::text::classicFormat("BAD OCBA optimization status %1%") % statusName(status));
      }
    } catch (const std::exception&) {
      // The fractions keep their last recorded values.
    }
    logInfo(logger, loggerData, "Done  determination of budget fractions");
  } else {
    logInfo(logger, loggerData, "Start estimating OCBA scores");
    std::vector<double> scores(count, 0.0);
    // Competitors are scored against the best design's value at its means: the constraint
    // reduction in FRP, the objective reduction otherwise.
    const double level = frp ? cBest : fBest;
    // Scoring starts at 1, so the best design keeps the score 0. Each worker writes its own
    // element of a vector sized beforehand, which needs no lock.
    for (size_t start = 1; start < count; start += size_t(threads)) {
      const int batch = static_cast<int>(std::min(count - start, size_t(threads)));
      WorkerThreads(batch).run([&](int k) {
        const size_t i = start + size_t(k);
        ocba::scoreTask(rates[i], level, &scores[i], ocbaConfig);
      });
    }
    // The level is checked first so that the views and texts are not built when they would be
    // dropped.
    if (logger && logger->isEnabled(LoggingLevelEnum::Debug, loggerData)) {
      for (size_t i = 1; i < count; ++i) {
        const RateView f(candidates[i].first);
        if (frp) {
          logDebug(logger, loggerData,
                   qv::toolbox::text::classicFormat("Mode %1%, design %2%: C-reductor %3%, score %4%") %
                       mode.toString() % i % f.nominal(0) % scores[i]);
        } else if (pass == Mode::UNCONSTRAINED) {
          logDebug(logger, loggerData,
                   qv::toolbox::text::classicFormat("Mode %1%, design %2%: F-reductor %3%, score %4%") %
                       mode.toString() % i % f.nominal(0) % scores[i]);
        } else {
          logDebug(
              logger, loggerData,
              qv::toolbox::text::classicFormat("Mode %1%, design %2%: F-reductor %3%,  C-reductor %4%, score %5%") %
                  mode.toString() % i % f.nominal(0) % (f.dimension() > 1 ? f.nominal(1) : f.nominal(0)) % scores[i]);
        }
      }
    }
    logInfo(logger, loggerData, "Done  estimating OCBA scores");
    logInfo(logger, loggerData, "Start determination of budget fractions");
    // Once the scores are given, a search over one variable replaces the full solve over the
    // fractions.
    auto problem = std::make_shared<ocba::ProblemOCBA>(rates, &fractions, config.alpha_best_minimal, lambda,
                                                       ocbaConfig, true, threads, &scores);
    ocba::minimizeOneVariable(problem, config.OCBA_score_coordinate_tolerance, settings.iterationLimit);
    logInfo(logger, loggerData, "Done  determination of budget fractions");
  }
  for (size_t i = 0; i < count; ++i) candidates[i].second = fractions[i];

  // The best design's current function is kept only if surrogates are wanted and the mode works on
  // one level. Otherwise it is replaced: by a fresh one without the surrogate built above, or in
  // the constrained modes by one with both levels.
  if (!(settings.makeSurrogates && (pass == Mode::UNCONSTRAINED || frp))) {
    if (pass == Mode::UNCONSTRAINED || frp) {
      candidates[0].first = bestFunction();
    } else {
      candidates[0].first = std::make_shared<SurrogateReducedRateFunction>(best, objectiveReduction, constraintReduction,
                                                                  nullptr, nullptr, nullptr, &cBestUpper);
    }
    // With surrogates wanted, this point is reached only in the constrained modes, where the new
    // function of two levels has none yet.
    if (settings.makeSurrogates) {
      const Function& f = candidates[0].first;
      construct(f, f->dimension() == 1 ? 2 * tv1 : 2 * tv2, config);
    }
  }
  return mode;
}

// Wraps computeOCBA with default settings and a report of its outcome. The decision set is passed
// on unchanged.
EnumWrapper<RDOArchive::ModeOCBAEnum> RDOArchive::runOCBA(EnumWrapper<ModeOCBAEnum>& mode,
                                                          RateFunctionReductionPtr objectiveReduction,
                                                          CandidateList& candidates, RDOSelectionSet& selection,
                                                          std::shared_ptr<Config>& archiveConfig,
                                                          std::shared_ptr<OCBA::Config> ocbaConfig) const {
  // The pointer is a reference to the caller's, so a default configuration made here is visible to
  // the caller afterwards.
  if (!archiveConfig) archiveConfig = std::make_shared<Config>();
  const Config& config = *archiveConfig;
  computeOCBA(mode, objectiveReduction, candidates, selection, config, ocbaConfig);
  logInfo(config.logger, config.loggerData,
          qv::toolbox::text::classicFormat("Did OCBA, mode %1%, number of candidates %2%") % mode.toString() %
              candidates.size());
  if (config.logger && config.logger->isEnabled(LoggingLevelEnum::Debug, config.loggerData)) {
    const Mode pass = mode.value();
    for (const auto& candidate : candidates) {
      const RateView f(candidate.first);
      const std::shared_ptr<RDOArchiveEntry>& entry = candidate.first->entry();
      const int n = entry->sampleSize();
      // Functions of one level have no index 1, so they take the short form, where level 0 is the
      // constraint in FRP and the objective otherwise. The numbers are the nominal, lower and
      // upper level, then the budget share.
      if (pass == Mode::UNCONSTRAINED || pass == Mode::FRP || f.dimension() < 2) {
        logDebug(config.logger, config.loggerData,
                 qv::toolbox::text::classicFormat("OCBA:   %1%   %2%   %3%  %4%      %5%   [sample %6%]") %
                     (pass == Mode::FRP ? "C" : "F") % f.nominal(0) % f.lower(0) % f.upper(0) % candidate.second % n);
      } else {
        logDebug(config.logger, config.loggerData,
                 qv::toolbox::text::classicFormat(
                     "OCBA:   F   %1%   %2%  %3%      C   %4%   %5%  %6%      %7%   [sample %8%]") %
                     f.nominal(0) % f.lower(0) % f.upper(0) % f.nominal(1) % f.lower(1) % f.upper(1) %
                     candidate.second % n);
      }
    }
  }
  return mode;
}

}  // namespace opt
}  // namespace qx
