/*
 * Chooses the hyper-parameters of a Gaussian process by searching from several initial points and
 * keeping the one with the lowest objective. The options are first turned into a plan of starts,
 * and the memory for those that run at once is checked before any begins. Each start then builds,
 * optimizes and scores its own parameters and offers them to one mutex-guarded record of the best,
 * which is the main state the starts share. Once all have returned, the winner is optionally tuned
 * and tested by leave-one-out error. A stop request shortens the search but keeps the best point
 * found so far.
 */
#include "tarn/gp/training/MultiStart.h"

#include "tarn/gp/training/HyperparameterSearch.h"
#include "tarn/gp/training/LikelihoodEvaluator.h"
#include "tarn/gp/training/PosteriorParameters.h"
#include "tarn/gp/training/TrainingMemory.h"
#include "tarn/train/framework/GPOptions.h"
#include "core/ILog.h"
#include "tarn/train/framework/ProgressCallback.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"
#include "toolbox/text/ClassicStream.h"

#include <atomic>
#include <sstream>

#include <algorithm>
#include <cmath>
#include <exception>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

// An exact fit returns early, so only the number of pairs is set here and the other fields keep
// their defaults. Otherwise L, the base-10 logarithm of the largest condition number, bounds both
// the modifier range and its step.
MultiStartPlan planMultiStart(const toolbox::options::OptionsMap& options, bool exactFit, bool hasTrend) {
  MultiStartPlan plan;
  plan.pairs = hasTrend ? 3 : 1;
  if (exactFit) return plan;
  const double L = std::log(readMaxConditionNumber(options)) / 2.302585092994046;
  const double largest = gp_options::MaxCovarianceConditionalityModifier.readAndValidate(options);
  const double step = gp_options::CovarianceConditionalityModifierStep.readAndValidate(options);
  const int acceleration = gp_options::Acceleration.readAndValidate(options);
  // NaN means the option was not given. A given value is capped at L; the derived ones are kept at
  // 1 or more.
  if (!std::isnan(largest)) {
    plan.largestModifier = std::min(L, largest);
  } else if (acceleration >= 3) {
    plan.largestModifier = std::max(std::nearbyint(L / 2), 1.0);
  } else {
    plan.largestModifier = std::max(L - 1, 1.0);
  }
  plan.modifierStep = !std::isnan(step) ? std::min(L, step) : std::max(std::nearbyint(L / 2), 1.0);
  // With L = 14, neither option given and acceleration below 3, the largest modifier is 13 and the
  // step 7, so ceil(13 / 7) + 1 = 3 starts per pair. Acceleration 3 lowers the largest modifier to
  // 7 and the count to 2.
  plan.perPair = static_cast<uint64_t>(std::ceil(plan.largestModifier / plan.modifierStep) + 1);
  return plan;
}

// The two values go to createInitialPoint as its second and third arguments. Pairs 1 and 2 lower
// one side by 3 and matter only with a trend, since the plan otherwise has a single pair.
std::pair<double, double> magnitudePair(int64_t k) {
  switch (k) {
    case 1:
      return {0.0, -3.0};
    case 2:
      return {-3.0, 0.0};
    default:
      return {0.0, 0.0};
  }
}

// accelerationBudgets fills both counts through references; this function keeps the first and
// optimizationRunIterations the second.
int32_t optimizationIterationBudget(const toolbox::options::OptionsMap& options) {
  int64_t evaluations = 0, lineSearch = 0;
  accelerationBudgets(gp_options::Acceleration.readAndValidate(options), evaluations, lineSearch);
  return static_cast<int32_t>(evaluations);
}

int32_t optimizationRunIterations(const toolbox::options::OptionsMap& options) {
  int64_t evaluations = 0, lineSearch = 0;
  accelerationBudgets(gp_options::Acceleration.readAndValidate(options), evaluations, lineSearch);
  return static_cast<int32_t>(lineSearch);
}

// Keeps the lowest finite value. Equal values go to the lower index, so the winner does not depend
// on thread timing: if starts 2 and 5 both reach 3.7, start 2 is kept whichever arrives first.
bool BestStart::offer(double value, int64_t index, const TrainCovarianceFunctionParameters& parameters,
                      const linalg::Vector& perOutput) {
  // Infinite and NaN values are refused before the lock, so a failed evaluation cannot displace a
  // usable point.
  if (!std::isfinite(value)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!(value_ > value || (value_ == value && index < index_))) return false;
  value_ = value;
  index_ = index;
  parameters_ = parameters;
  perOutput_ = perOutput.clone();
  return true;
}

// Takes the lock because starts read the best value for their log lines while others may be
// offering.
double BestStart::value() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return value_;
}

int64_t BestStart::index() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return index_;
}

namespace {

std::string text(double v) {
  qv::toolbox::text::ClassicStringStream os;
  os << v;
  return os.str();
}

}  // namespace

// Returns the best parameters found, or a result flagged as constantModel when every output fails
// the leave-one-out test. Without a usable point it throws InvalidProblem, or InterruptedException
// if the callback no longer lets training go on.
MultiStartResult trainMultiStart(const LikelihoodEvaluator& e, const GPCalculator::CovarianceFunctionParameters& own,
                                 const std::string& name, const linalg::IndexVector* inputLevels) {
  namespace ex = ::qv::toolbox::exception;
  const auto& o = e.options();
  const auto& callback = e.callback();
  vex::qx::ILog* log = callback ? callback->rootLog() : nullptr;
  const auto level = gp_options::DefaultLoggingLevel.readAndValidate(o);
  auto say = [&](vex::qx::ILog::ELogLevel at, const std::string& line) {
    if (log) log->log(at, line.c_str());
  };
  const MultiStartPlan plan = planMultiStart(o, e.exactFit(), e.trendCovariance.rows > 0);
  const int64_t starts = plan.starts();
  const bool approximate = e.useApproximateInversion();
  // From acceleration 5 on, the initial points are only scored, not searched.
  const bool optimize = gp_options::Acceleration.readAndValidate(o) < 5;
  const bool constrain = gp_options::ApplyConstraint.readAndValidate(o);
  std::string label;
  const OptimizationCriterion criterion = readOptimizationTarget(o, label);
  // Seeds are drawn before the parallel part, one per start, so each start's seed is tied to its
  // index and not to the order of execution.
  const std::vector<int32_t> seeds = generateSeeds(starts, o);
  TrainCovarianceFunctionParameters initial(own);
  initial.auxiliaryParameters.clear();
  BestStart best(initial);
  // Raised by a start that ends after the callback has refused to go on. Starts that begin later
  // return at once, while those already running are not cut off by this flag.
  std::atomic<bool> stop{false};
  const int32_t budget = optimizationIterationBudget(o);
  // A single run may not ask for more iterations than the whole evaluation budget.
  const int32_t run = std::min(optimizationRunIterations(o), budget);
  const std::string of = " of " + std::to_string(starts);
  // The starts that run at once each hold dense matrices of every point: refused before
  // the first is allocated when the machine cannot hold them.
  const int64_t concurrent = std::min<int64_t>(starts, std::max<int32_t>(1, toolbox::parallel::maxThreads()));
  const int64_t n = e.pointCount(), m = e.outputCount();
  const bool perOutput = e.inversesPerOutput();
  // Room for cached posteriors is counted under the same condition that makes a start create its
  // posterior below.
  const int64_t cached = approximate && optimize ? posteriorCacheCapacity(n, m, perOutput) : 0;
  requireMemory(denseTrainingBytes(n, m, perOutput, cached, concurrent), availableMemoryBytes());

  // What a stop left undone, for the log: starts never begun and searches cut short.
  std::atomic<int64_t> notStarted{0}, cutShort{0};
  auto stoppedNow = [&] { return callback && callback->stopped(); };

  runStarts(starts, [&](int64_t s) {
    if (stop.load()) {
      notStarted.fetch_add(1);
      return;
    }
    const auto pair = magnitudePair(plan.pairOf(s));
    const std::string number = "#" + std::to_string(s + 1) + of;
    say(level, "Creating " + name + " model initial point " + number);
    TrainCovarianceFunctionParameters P = startParameters(own);
    std::unique_ptr<TrainPosteriorParameters> posterior(approximate && optimize ? new TrainPosteriorParameters
                                                                                : nullptr);
    // Stays NaN when createInitialPoint fails. Nothing is offered then, though the log line below
    // can still show the best value of another start.
    double value = std::numeric_limits<double>::quiet_NaN();
    // Hides the bool of the same name outside the lambda. Only the cross-validation branch passes
    // it on to be filled; with the likelihood criterion it is offered empty.
    linalg::Vector perOutput;
    if (e.createInitialPoint(plan.modifierOf(s), pair.first, pair.second, P, posterior.get(),
                             seeds[static_cast<std::size_t>(s)], inputLevels)) {
      // When the callback refuses here the search is skipped, but the initial point is still
      // scored and offered, so an early stop can still yield a model.
      if (!callback || callback->watch(false)) {
        say(level, "Optimizing " + name + " model initial point " + number);
        if (optimize) {
          const int64_t left = e.optimizeHyperparameters(P, budget, run, posterior.get(), -1);
          // Evaluations left over show that the stop, not the budget, ended the search: with a
          // budget of 500 and 120 left, the log reports 380. With none left the search counts as
          // finished.
          if (stoppedNow() && left > 0) {
            cutShort.fetch_add(1);
            say(vex::qx::ILog::Warn, "The search from " + name + " model initial point " + number +
                                         " ended with the stop, after " + std::to_string(budget - left) +
                                         " of at most " + std::to_string(budget) + " likelihood evaluations");
          }
        }
        // Runs before the scoring, so the offered value belongs to the parameters as they stand
        // after the constraint.
        if (constrain && (!callback || callback->watch(false))) e.applyConstraint(P);
      } else {
        cutShort.fetch_add(1);
        say(vex::qx::ILog::Warn,
            "Training stopped before the search from " + name + " model initial point " + number + " began");
      }
      value = criterion.crossValidation
                  ? e.computeCrossValidationError(P, nullptr, criterion.errorKind, criterion.errorKind, &perOutput)
                  : e.computeModelLikelihood(P, nullptr, nullptr, nullptr);
      best.offer(value, s, P, perOutput);
    }
    const double bestValue = best.value();
    if (!std::isfinite(bestValue)) {
      say(level, name + " model cannot use initial point " + number);
    } else {
      say(level, name + " model initial point " + number + ": " + label + " is " + text(value) + " (optimal " +
                     text(bestValue) + ")");
    }
    if (callback && !callback->watch(true)) stop.store(true);
  });

  MultiStartResult result;
  result.parameters = best.parameters();
  if (notStarted.load() > 0 || cutShort.load() > 0) {
    // A start is counted at most once, as not begun or as cut short, so the subtraction holds: 9
    // starts with 2 not begun and 1 cut short leave 6.
    const int64_t finished = starts - notStarted.load() - cutShort.load();
    say(vex::qx::ILog::Warn,
        "Training of the " + name + " model was stopped during the search of its hyper-parameters: " +
            std::to_string(finished) + " of " + std::to_string(starts) + " initial points searched to the end, " +
            std::to_string(cutShort.load()) + " ended with the stop, " + std::to_string(notStarted.load()) +
            " not begun; the model takes the best hyper-parameters found so far");
  } else if (stoppedNow()) {
    say(vex::qx::ILog::Warn,
        "Training of the " + name + " model was stopped after the search of its hyper-parameters had ended");
  }
  say(level, "Finalizing " + name + " approximator creation...");
  // Tuning is skipped only if the callback both refuses to go on and reports an interruption; a
  // plain stop still lets it run.
  if (gp_options::TuneRegularization.readAndValidate(o) &&
      (!callback || callback->watch(true) || !callback->interrupted()))
    e.tuneRegularization(result.parameters);
  if (result.parameters.inputwiseParameters.size == 0 || !std::isfinite(best.value())) {
    if (!callback || callback->watch(true))
      QV_THROW(ex::InvalidProblem() << ex::ErrMessage(
                   "Cannot build model: probably the training data was not sampled from a Gaussian process."));
    QV_THROW(ex::InterruptedException());
  }
  if (gp_options::InduceFinalLOOCVTest.readAndValidate(o)) {
    linalg::Vector perOutput = best.perOutput();
    // The winning start already holds these errors when the search itself minimized
    // cross-validation error of kind 3; otherwise they are computed now.
    if (!(criterion.crossValidation && criterion.errorKind == 3))
      e.computeCrossValidationError(result.parameters, nullptr, 3, 3, &perOutput);
    int64_t failing = 0;
    for (int64_t k = 0; k < perOutput.size; ++k)
      if (perOutput[k] > 1.0) ++failing;
    // Serves only as a carrier, so that formatCovarianceVariance can format the per-output errors
    // as a list.
    TrainCovarianceFunctionParameters values;
    values.inputwiseParameters = perOutput;
    const std::string list = formatCovarianceVariance(values, "");
    if (failing == perOutput.size) {
      say(vex::qx::ILog::Warn, name + " model failure: the relative RMS error of leave-one-out cross validation " +
                                   list + " is greater than 1. Switching to constant model.");
      // This path returns before the likelihood is assigned, so callers should look at
      // constantModel first.
      result.constantModel = true;
      return result;
    }
    if (failing > 0)
      say(vex::qx::ILog::Warn, name + " model failure: the relative RMS error of leave-one-out cross validation " +
                                   list +
                                   " for at least one output is greater than 1. Please consider switching to the "
                                   "componentwise training mode.");
  }
  // Under cross-validation the best value is an error, not a likelihood, so the likelihood is
  // evaluated separately.
  result.likelihood =
      criterion.crossValidation ? e.computeModelLikelihood(result.parameters, nullptr, nullptr, nullptr) : best.value();
  qv::toolbox::text::ClassicStringStream report;
  report << name << " optimal hyperparameters found:\n";
  result.parameters.print(report, "  ");
  say(vex::qx::ILog::Debug, report.str());
  return result;
}

void runStarts(int64_t starts, const std::function<void(int64_t)>& task) {
  // Every start runs; the exception of the lowest start that failed is rethrown as it
  // was, whatever the order in which the starts ran.
  std::vector<std::exception_ptr> failures(static_cast<std::size_t>(std::max<int64_t>(0, starts)));
  // Exceptions are caught inside the task, so one failing start does not keep the others from
  // running. Each start writes only the slot of its own index, which needs no lock.
  toolbox::parallel::iterateOver(starts, [&](int64_t s) {
    try {
      task(s);
    } catch (...) {
      failures[static_cast<std::size_t>(s)] = std::current_exception();
    }
  });
  for (const auto& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
