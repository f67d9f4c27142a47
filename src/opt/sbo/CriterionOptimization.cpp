// Optimization of the acquisition criterion: passes of local refinements by worker threads.

#include "opt/common/Clustering.h"
#include "opt/common/LightDesignArchive.h"
#include "opt/common/LoggerManager.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/common/WorkerThreads.h"
#include "opt/manager/OptimizationManager.h"
#include "opt/sbo/ProbabilityImprovement.h"
#include "opt/sbo/ProbabilityImprovementProblem.h"
#include "opt/sbo/SBOVisitors.h"
#include "opt/solverapi/Convergence.h"
#include "opt/solverapi/OptimizationProblemDetails.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <sstream>
#include <thread>

namespace qx::opt {

namespace {

constexpr double kEps = 2.220446049250313e-12;

// Statuses that end the whole optimization, not just one guess: workers stop taking guesses once
// the shared status is one of them. INFEASIBLE_PROBLEM is left out because another guess may still
// succeed.
bool isTerminal(OptimizerStatusEnum s) {
  return s == OptimizerStatusEnum::INVALID_PROBLEM || s == OptimizerStatusEnum::INTERNAL_ERROR ||
         s == OptimizerStatusEnum::INVALID_OPTION || s == OptimizerStatusEnum::USER_TERMINATED ||
         s == OptimizerStatusEnum::UNSUPPORTED_PROBLEM;
}
bool isFailure(OptimizerStatusEnum s) { return s == OptimizerStatusEnum::INFEASIBLE_PROBLEM || isTerminal(s); }

std::string entryText(const DesignArchiveEntry& e) {
  qv::toolbox::text::ClassicStringStream out;
  out << e;
  return out.str();
}

std::shared_ptr<OptimizationProblemDetails> auxiliaryDetails(const std::shared_ptr<OptionsList>& options,
                                                             const std::shared_ptr<const Convergence>& convergence,
                                                             const LoggerDataPtr& loggerData) {
  auto details = std::make_shared<OptimizationProblemDetails>(options, convergence, loggerData);
  details->setGlobalPhaseIntensity(0.0);
  details->setLocalSearchRequired(true);
  details->setBudgetMode(false);
  details->setProblemFlavor(OptimizationProblemFlavorEnum::PI_INTERNAL_AUXILIARY_PROBLEM);
  return details;
}

}  // namespace

// State of one pass, built anew by optimizeCriterion() and shared by its workers. The mutex guards
// pool, jobCounter, stopJob, the contents of the slots and the targets of workerCount and status;
// the other members are set before the workers start and not reassigned by them.
struct ProbabilityImprovement::ThreadedData {
  // Result of one guess, stored under its job number, so that the merge after the pass follows the
  // order of the pool and not the order in which threads finish.
  struct Slot {
    EnumWrapper<OptimizerStatusEnum> status{OptimizerStatusEnum::SUCCESS};
    DesignArchiveEntry entry;
  };
  std::shared_ptr<OptionsList> options;
  LoggerPtr logger;
  LoggerDataPtr loggerData;
  bool fullDebug = false;
  std::shared_ptr<LightDesignArchive> pool;
  std::shared_ptr<LightDesignArchive> refined;
  std::shared_ptr<ProbabilityImprovementProblem> problem;
  std::shared_ptr<const Convergence> convergence;
  bool csmOnly = false;
  // Points to the pass loop's own count; early termination sets it to −1, which makes every worker
  // index too large to go on.
  int* workerCount = nullptr;
  EnumWrapper<OptimizerStatusEnum>* status = nullptr;
  int pass = 1;
  std::vector<Slot> slots;
  int jobCounter = 0;
  // Under early termination: the lowest job that found a solution. Jobs above it are dropped,
  // those below it run to their end, so the pass keeps what a single worker would have.
  int stopJob = std::numeric_limits<int>::max();
  std::mutex mutex;
};

// Takes guesses from the pool until it is empty, refines each outside the lock and stores the
// result in the slot of its job number. A worker also ends on a terminal status, on early
// termination or when the problem's watcher asks to stop.
void ProbabilityImprovement::criterionWorker(ThreadedData& data, int index, bool earlyTermination) {
  for (;;) {
    DesignArchiveEntry entry;
    int job = 0;
    int32_t remaining = 0;
    {
      std::lock_guard<std::mutex> lock(data.mutex);
      if (isTerminal(data.status->value()) || index >= *data.workerCount) return;
      if (!data.pool->getEntry(0, entry)) return;
      // Removal and numbering share one lock, so job numbers follow the pool order whichever
      // thread takes the guess.
      data.pool->remove(entry);
      remaining = data.pool->size();
      job = data.jobCounter++;
    }
    if (job < 0 || size_t(job) >= data.slots.size()) return;  // more guesses than slots: never the case
    EnumWrapper<OptimizerStatusEnum> status(OptimizerStatusEnum::SUCCESS);
    DesignArchiveEntry before;
    if (data.fullDebug) {
      before = entry;
      logTrace(data.logger, data.loggerData,
               qv::toolbox::text::classicFormat("FULL_DEBUG: thread %1%, remaining pool archive volume %2%") % index %
                   remaining);
    }
    refineGuess(data.problem, data.options, data.convergence, data.csmOnly, data.logger, data.loggerData, status, entry,
                data.pass);
    if (data.fullDebug)
      logTrace(data.logger, data.loggerData,
               qv::toolbox::text::classicFormat("FULL_DEBUG: thread %1% [%2%]  %3%  ->  %4%") % index %
                   status.toString() % entryText(before) % entryText(entry));
    {
      std::lock_guard<std::mutex> lock(data.mutex);
      if (isTerminal(status.value())) {
        // A terminal status replaces a non-terminal one; between two terminal ones the smaller
        // enum value stays, whichever worker reports first.
        if (!isTerminal(data.status->value()) || int(status.value()) < int(data.status->value())) *data.status = status;
        return;
      }
      // Example with four jobs: job 2 succeeds first and sets stopJob to 2. Job 3 is then dropped
      // here, while job 1 still stores its result and, if it has a solution, lowers stopJob to 1.
      if (job > data.stopJob) return;
      data.slots[size_t(job)].status = status;
      data.slots[size_t(job)].entry = entry;
      if (earlyTermination && entry.x.size() > 0) {
        logDebug(data.logger, data.loggerData, "Regular solution found, enforce early termination");
        data.stopJob = job;
        *data.workerCount = -1;
        return;
      }
      if (!isTerminal(data.status->value()) && int(status.value()) < int(data.status->value())) *data.status = status;
    }
    // Asked outside the mutex: a watcher that re-enters the library must not block the others.
    if (!data.problem->watch(false, false)) return;
  }
}

// Moves a point slightly and repeatably: the displacement comes from sines of the seed, the
// coordinate index and the point itself, not from a random generator, so a retry can be reproduced
// on any thread. Coordinates of type 1 are just rounded, those of type 2 snap to the nearest
// level, and fixed ones stay as they are.
Eigen::VectorXd ProbabilityImprovement::perturbGuess(const std::shared_ptr<UserProblemInterface>& problem,
                                                     const Eigen::VectorXd& point, int seed) {
  if (!problem || point.size() == 0) return point;
  const int32_t n = int32_t(point.size());
  Eigen::VectorXd l = Eigen::VectorXd::Constant(n, -kOptimizerInfinity);
  Eigen::VectorXd u = Eigen::VectorXd::Constant(n, kOptimizerInfinity);
  std::vector<int32_t> types(size_t(n), 0);
  problem->defineBounds(l.data(), u.data());
  problem->defineVariablesTypes(types.data());
  double h = 0.0;
  for (int32_t i = 0; i < n; ++i) h += (point[i] - l[i]) * (1.0 + i) / std::max(1.0, u[i] - l[i]);
  Eigen::VectorXd x = point;
  const double J = 1.0 + seed;
  for (int32_t i = 0; i < n; ++i) {
    if (!(u[i] - l[i] > 0)) continue;
    const double K = 1.0 + i;
    if (types[size_t(i)] == 1) {
      x[i] = std::min(u[i], std::max(l[i], std::rint(x[i])));
      continue;
    }
    double lambda = std::sin(12.9898 * J + 78.233 * K + 37.719 * h);
    // A factor this close to 0 would leave the coordinate in place, so a second formula supplies
    // one.
    if (std::fabs(lambda) < kEps) lambda = std::cos(3.117 * K + 19.171 * J + 11.731 * h);
    // Normally 0.1 % of the range: x = 5 in [0, 10] moves by no more than 0.01. The second term
    // keeps the step noticeable next to the size of x when the range is tiny.
    const double step = std::max(0.001 * (u[i] - l[i]), std::max(1.0, std::fabs(x[i])) * 2.220446049250313e-10);
    const double v = std::min(u[i], std::max(l[i], x[i] + lambda * step));
    if (types[size_t(i)] == 2) {
      const int32_t count = problem->steppedLevelsCount(i);
      if (count > 0) {
        std::vector<double> levels(static_cast<size_t>(count));
        problem->defineSteppedLevels(i, levels.data());
        double nearest = levels[0];
        for (const double level : levels)
          if (std::fabs(level - v) < std::fabs(nearest - v)) nearest = level;
        x[i] = std::min(u[i], std::max(l[i], nearest));
      }
    } else {
      x[i] = v;
    }
  }
  return x;
}

// Refines one guess by nested solves and returns the outcome in `status` and `entry`; without an
// exception, an empty entry.x means no usable design. With expensive constraints the first solve
// runs in constraints mode and the next one, from the point found, with that mode off. Exceptions
// from the solves are turned into a status, with the start point put back in `entry`, so they do
// not reach the worker.
void ProbabilityImprovement::refineGuess(std::shared_ptr<ProbabilityImprovementProblem> problem,
                                         std::shared_ptr<OptionsList> options,
                                         std::shared_ptr<const Convergence> convergence, bool csmOnly, LoggerPtr logger,
                                         LoggerDataPtr loggerData, EnumWrapper<OptimizerStatusEnum>& status,
                                         DesignArchiveEntry& entry, int seed) {
  // Kept because `entry` is cleared before the first solve, while retries and the exception
  // handlers still need the start.
  const Eigen::VectorXd s = entry.x;
  // The thread's constraints mode as it came, restored on every exit (also after an exception).
  const bool m0 = problem->threadState().smConstraintsMode;
  struct ModeGuard {
    ProbabilityImprovementProblem& problem;
    bool mode;
    // Runs after the handlers below too, as the guard stands outside the try block. A destructor
    // that lets an exception out ends the program, hence the catch.
    ~ModeGuard() {
      try {
        problem.setConstraintsMode(mode);
      } catch (...) {  // the mode it had was allowed
      }
    }
  } guard{*problem, m0};
  try {
    // The logger manager is the run's (workers are bound to their creator's), configured once
    // by the run: configuring it here would race between workers and undo the caller's set-up.
    const LoggerDataPtr data = loggerData ? LoggerData::create(loggerData) : LoggerDataPtr();
    OptimizationManager manager(options, data, false, false);
    auto details = auxiliaryDetails(options, convergence, data);
    details->setOptimalSelection(OPTIMAL_SELECTION_REDUCED);
    const int n = problem->variablesCount();
    // Ten iterations per variable, capped at 1000 and at the inherited limit: if that limit
    // allows, 6 variables get 60 and 200 get 1000.
    details->setMaximalIterations(std::min({details->maximalIterations(), 10 * n, 1000}));
    entry = DesignArchiveEntry();
    const std::shared_ptr<UserProgressInterface> watcher(problem, problem.get());

    auto best = [&] {
      const auto& ws = problem->threadState();
      DesignArchiveEntry b;
      if (ws.bestPoint.empty()) return b;
      b.x = Eigen::Map<const Eigen::VectorXd>(ws.bestPoint.data(), Eigen::Index(ws.bestPoint.size()));
      if (!ws.bestValue.empty()) b.f = Eigen::VectorXd::Constant(1, ws.bestValue[0]);
      return b;
    };
    auto usable = [](const DesignArchiveEntry& b) { return b.x.size() > 0 && b.isDefined(); };
    auto solve = [&](const Eigen::VectorXd& start) {
      problem->setStartPoint(start);
      OptimizationManager::ConvergenceStatus c = ConvergenceStatusEnum::NEED_TO_CONTINUE;
      // As a top-level solve: the nested run delivers its final designs to the problem.
      status = manager.solveProblem(problem, watcher, details, &c, true, nullptr);
    };
    // Start for a second attempt: the problem's reference point if its dimension fits, else the
    // given point, slightly displaced. The calls pass 2·seed and 2·seed + 1, so passes and stages
    // do not share a seed: pass 1 uses 2 and 3, pass 2 uses 4 and 5.
    auto retryStart = [&](const Eigen::VectorXd& from, int retrySeed) {
      const DesignArchiveEntry r = problem->referencePoint();
      const Eigen::VectorXd start = r.x.size() == from.size() ? r.x : from;
      return perturbGuess(problem, start, retrySeed);
    };

    if (problem->expensiveConstraints().empty()) {
      solve(s);
      // A retry is for a solve that ended without failure yet left no usable design; an infeasible
      // one is not repeated.
      if (!isFailure(status.value()) && !usable(best())) solve(retryStart(s, 2 * seed));
      if (isTerminal(status.value())) return;
      entry = best();
      if (!entry.isDefined() || entry.x.size() == 0) entry = DesignArchiveEntry();
      return;
    }

    problem->setConstraintsMode(true);
    solve(s);
    if (isFailure(status.value())) return;
    entry = best();
    if (!usable(entry)) {
      solve(retryStart(s, 2 * seed));
      if (isFailure(status.value())) {
        if (!entry.isDefined()) entry = DesignArchiveEntry();
        return;
      }
      entry = best();
    }
    if (!usable(entry)) {
      entry = DesignArchiveEntry();
      return;
    }
    if (!csmOnly && problem->errorsAvailable()) {
      const Eigen::VectorXd e = entry.x;
      const DesignArchiveEntry smResult = entry;
      problem->setConstraintsMode(false);
      solve(e);
      if (!isFailure(status.value()) && !usable(best())) solve(retryStart(e, 2 * seed + 1));
      // A terminal status brings back the first stage's point; otherwise the second stage decides,
      // and an unusable design there empties `entry`.
      if (isTerminal(status.value())) {
        entry = smResult;
        return;
      }
      entry = best();
      if (!usable(entry)) entry = DesignArchiveEntry();
    }
  } catch (const ExternalInterruptionException& e) {
    status = OptimizerStatusEnum::USER_TERMINATED;
    entry.x = s;
    logError(
        logger, loggerData,
        std::string("Got `") + e.what() + "` exception in one of threads in multithreading processing. Terminating.");
  } catch (const std::exception& e) {
    status = OptimizerStatusEnum::INTERNAL_ERROR;
    entry.x = s;
    logError(
        logger, loggerData,
        std::string("Got `") + e.what() + "` exception in one of threads in multithreading processing. Terminating.");
  } catch (...) {
    status = OptimizerStatusEnum::INTERNAL_ERROR;
    entry.x = s;
    logError(logger, loggerData,
             "Got `Unknown error` exception in one of threads in multithreading processing. Terminating.");
  }
}

// Refines the guesses pass by pass with tighter and tighter tolerances. Between passes the
// solutions are clustered, those with a poor objective are dropped and the rest become the next
// guesses. `best` gathers the lowest objective over the passes and `tolerances` is advanced in
// place. The loop ends at the final tolerances, after L passes, on a terminal status, early
// termination or the watcher's request, or when a pass leaves no solution.
EnumWrapper<OptimizerStatusEnum>& ProbabilityImprovement::optimizeCriterion(
    EnumWrapper<OptimizerStatusEnum>& status, std::shared_ptr<ProbabilityImprovementProblem> problem,
    std::shared_ptr<const Convergence> convergence, bool csmOnly, std::shared_ptr<LightDesignArchive> guesses,
    std::shared_ptr<LightDesignArchive>& refined, DesignArchiveEntry& best, Eigen::Vector3d& tolerances,
    double reductionFactor, double lengthFactor, double window, bool earlyTermination) const {
  if (!problem || !convergence || !guesses) throw Exception("optimizeCriterion: no problem, convergence or guesses");
  status = OptimizerStatusEnum::SUCCESS;
  best = DesignArchiveEntry();
  best.f = Eigen::VectorXd::Constant(1, kOptimizerInfinity);
  const Eigen::Vector3d final(convergence->gradientTolerance(), convergence->coordinateTolerance(),
                              convergence->objectiveTolerance());
  double r = 0.0;
  // The largest ratio of start to final tolerance sets the pass limit: from 1e-2 to 1e-6 with
  // factor 10 the ratio is 1e4, giving 1 + 4 = 5, raised to the minimum of 10. A factor of 1 has
  // logarithm 0; the floor on the divisor and the cap of 100 keep the count finite.
  for (int i = 0; i < 3; ++i) r = std::max(r, tolerances[i] / std::max(final[i], kEps));
  double passes = 1.0 + std::log(std::max(r, 1.0)) / std::max(std::log(std::max(reductionFactor, 1.0)), kEps);
  passes = std::isnan(passes) ? 10.0 : std::rint(std::min(std::max(passes, 10.0), 100.0));
  const int L = int(passes);
  const int hardware = std::max(1, int(std::thread::hardware_concurrency()));
  const int T = std::max(1, std::min(options_->getInt("/OptimizationManager/allow_multithreading"), hardware));
  logDebug(logger_, loggerData_, qv::toolbox::text::classicFormat("Number of input guesses %1%") % guesses->size());

  const int32_t n = guesses->dimension();
  // The workers empty the pool, so it is filled with a copy and the caller's guesses stay
  // available.
  auto pool = std::make_shared<LightDesignArchive>(n, 100000, 1000);
  {
    CopyVisitor copy(pool, nullptr, nullptr, false);
    guesses->accept(&copy);
  }
  if (!refined || refined->size() == 0) refined = std::make_shared<LightDesignArchive>(n, 100000, 1000);
  auto details = auxiliaryDetails(options_, convergence, loggerData_);
  logDebug(logger_, loggerData_,
           qv::toolbox::text::classicFormat("START SBO criterium optimization, number of guesses %1%") % pool->size());

  int k = 1;
  for (;;) {
    const int32_t size = pool->size();
    // One guess leaves nothing to compare or filter, so the coarse passes are skipped and this
    // pass is the last.
    if (size == 1) {
      logDebug(logger_, loggerData_, "Single candidate solution, switching to minimal tolerances");
      tolerances = final;
    }
    logDebug(logger_, loggerData_,
             qv::toolbox::text::classicFormat("Iteration %1%,  guesses %2%,  g/x/f tolerances %3%/%4%/%5%") % k % size %
                 tolerances[0] % tolerances[1] % tolerances[2]);
    int workers = std::max(1, std::min(int(size), T));
    logDebug(logger_, loggerData_, qv::toolbox::text::classicFormat("Selected number of threads: %1%") % workers);
    details->setGradientTolerance(std::fabs(tolerances[0]));
    details->setCoordinateTolerance(std::fabs(tolerances[1]));
    details->setObjectiveTolerance(std::fabs(tolerances[2]));
    if (settings_.fullDebug)
      logTrace(logger_, loggerData_,
               qv::toolbox::text::classicFormat("FULL_DEBUG: pool archive volume %1%") % pool->size());

    ThreadedData data;
    data.options = options_;
    data.logger = logger_;
    data.loggerData = loggerData_;
    data.fullDebug = settings_.fullDebug;
    data.pool = pool;
    data.refined = refined;
    data.problem = problem;
    // Made after the setters above, so that it carries this pass's tolerances.
    data.convergence = details->createConvergence();
    data.csmOnly = csmOnly;
    data.workerCount = &workers;
    data.status = &status;
    data.pass = k;
    data.slots.resize(size_t(std::max(0, size)));
    // The slots are read below without the mutex, which relies on run() returning after the last
    // worker has ended.
    WorkerThreads(workers).limitOpenMPToOneThread().run(
        [&](int index) { criterionWorker(data, index, earlyTermination); });
    // Drops results that later jobs stored before the stop was set: with stopJob 1 out of four
    // jobs, slots 0 and 1 remain.
    if (size_t(data.stopJob) < data.slots.size()) data.slots.resize(size_t(data.stopJob) + 1);

    for (auto& slot : data.slots) {
      if (slot.entry.x.size() == 0) continue;
      // A vector of length one marks a guess whose solve reported NO_CHANGE; the filter below
      // keeps marked candidates whatever their objective.
      slot.entry.c = slot.status == OptimizerStatusEnum::NO_CHANGE ? Eigen::VectorXd::Zero(1) : Eigen::VectorXd();
      if (slot.entry.f.size() > 0 && best.f[0] > slot.entry.f[0]) {
        best.x = slot.entry.x;
        best.f = slot.entry.f;
      }
      refined->insertIfNotFull(slot.entry);
    }
    if (isTerminal(status.value())) break;
    if (!problem->watch(false, false)) {
      logTrace(logger_, loggerData_, "External termination request received");
      break;
    }
    if (workers < 0) break;
    if (settings_.fullDebug)
      logTrace(logger_, loggerData_,
               qv::toolbox::text::classicFormat("FULL_DEBUG: tuned archive volume %1%") % refined->size());
    bool atFinal = true;
    for (int i = 0; i < 3; ++i)
      if (!(std::fabs(tolerances[i] - final[i]) <=
            (std::min(std::fabs(final[i]), std::fabs(tolerances[i])) + 1) * kEps))
        atFinal = false;
    if (atFinal) break;
    if (refined->size() == 0) {
      refined->clear();
      break;
    }
    // The floor makes each tolerance land exactly on its final value, which the test above
    // detects: 4e-6 with factor 10 and final value 1e-6 goes to 1e-6, not 4e-7.
    for (int i = 0; i < 3; ++i) tolerances[i] = std::max(tolerances[i] / reductionFactor, final[i]);
    logDebug(logger_, loggerData_,
             qv::toolbox::text::classicFormat("Initial   number of refined solutions:  %1%") % refined->size());

    // At least twice the smallest distance, so the closest pair lies within the length: a mean of
    // 0.5 with factor 0.1 gives 0.05, a minimum of 0.04 gives 0.08, and 0.08 is used.
    const double length = std::max(refined->meanDistance() * lengthFactor, 2.0 * refined->minimalDistance());
    const auto info = Clustering::cluster(refined, 1, length);
    if (!info || info->count <= 0) {
      logWarning(logger_, loggerData_, "Cannot cluster tuned solutions set!");
    } else {
      if (settings_.fullDebug) {
        qv::toolbox::text::ClassicStringStream text;
        text << *info;
        logTrace(logger_, loggerData_,
                 qv::toolbox::text::classicFormat("FULL_DEBUG: Tuned clusters:\n%1%") % text.str());
      }
      const int m = info->count;
      // The first m places hold the best candidate of each cluster; marked candidates are appended
      // behind them.
      std::vector<DesignArchiveEntry> list(static_cast<size_t>(m));
      double fmin = kOptimizerInfinity, fmax = -kOptimizerInfinity;
      DesignArchiveEntry e;
      while (refined->getEntry(0, e)) {
        refined->remove(e);
        // The cluster number is read from f[1], behind the objective; an entry without it is
        // passed over.
        if (e.f.size() < 2) continue;
        const double jd = std::rint(e.f[1]);
        const double v = e.f[0];
        fmin = std::min(fmin, v);
        fmax = std::max(fmax, v);
        e.f = Eigen::VectorXd::Constant(1, v);
        // Negated so that a NaN number is rejected too. The objective has already entered fmin and
        // fmax.
        if (!(jd >= 0 && jd < m)) {
          logWarning(logger_, loggerData_,
                     qv::toolbox::text::classicFormat("Candidate of unknown cluster %1% skipped") % jd);
          continue;
        }
        auto& representative = list[size_t(jd)];
        if (representative.x.size() == 0 || representative.f[0] > v) representative = e;
        // push_back may reallocate the list, so `representative` must not be used after this.
        if (e.c.size() > 0) list.push_back(e);
      }
      refined->clear();
      logDebug(logger_, loggerData_,
               qv::toolbox::text::classicFormat("Clustered number of refined solutions:  %1%") % m);
      // `window` is the share of the objective range to keep: from 2 to 10 with window 0.25 the
      // cut lies at 4.
      const double cut = fmin + std::max(0.0, fmax - fmin) * window;
      logTrace(logger_, loggerData_,
               qv::toolbox::text::classicFormat("Objective range  %1%  %2%, upper cut %3%") % fmin % fmax % cut);
      for (auto& entry : list) {
        if (entry.x.size() == 0) continue;
        const double v = entry.f[0];
        if (entry.c.size() > 0 || v <= cut ||
            std::fabs(v - cut) <= (std::min(std::fabs(cut), std::fabs(v)) + 1) * 1.1920928955078125e-7) {
          DesignArchiveEntry x(entry.x);
          refined->insertIfNotFull(x);
        }
      }
      logDebug(logger_, loggerData_,
               qv::toolbox::text::classicFormat("Filtered  number of refined solutions:  %1%") % refined->size());
    }
    pool->clear();
    DesignArchiveEntry e;
    // Passes on the bare points, also when clustering failed, and empties `refined` so that it
    // gathers the next pass's solutions alone.
    while (refined->getEntry(0, e)) {
      refined->remove(e);
      DesignArchiveEntry x(e.x);
      pool->insertIfNotFull(x);
    }
    refined->clear();
    if (++k > L) break;
  }
  // Other statuses are kept; SUCCESS without a point of full dimension means that no guess led to
  // a solution.
  if (status == OptimizerStatusEnum::SUCCESS && best.x.size() != n) status = OptimizerStatusEnum::INFEASIBLE_PROBLEM;
  logDebug(logger_, loggerData_,
           qv::toolbox::text::classicFormat(
               "DONE  SBO criterium optimization, number of guesses %1%, status %2%, total iterations %3%") %
               guesses->size() % status.toString() % k);
  return status;
}

}  // namespace qx::opt
