// The generation loop of the adaptive design: the problem and the initial design, then
// iterations of training the internal model, judging it by leave-one-out, placing the
// next points by the criterion and evaluating them, until the budget, the target
// quality, the design space or a stop request ends the run.

#include <algorithm>
#include <array>
#include <boost/format.hpp>
#include <cmath>
#include <limits>

#include "anvil/doe/options/Options.h"
#include "anvil/doe/techniques/adaptive/AdaptiveDoe.h"
#include "anvil/qx/callback/Blackbox.h"
#include "anvil/qx/callback/LoggerWatcherAdapter.h"
#include "core/PortableComPtr.h"
#include "tarn/common/gpcomponents/GPComponents.h"
#include "tarn/gp/training/driver/GPTrainDriver.h"
#include "tarn/model/Sample.h"
#include "tarn/model/SomeFunction.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/options/OptionBase.h"
#include "toolbox/text/ClassicFormat.h"

namespace qv {
namespace k4core {
namespace qxdoe {

namespace ex = qv::toolbox::exception;
namespace opt = qv::toolbox::options;
using adaptive::nearlyEqual;

namespace {

// Smallest multiple of step that is not below value: roundUp(7, 3) = (7 + 2) / 3 * 3 = 9, and a
// value that is already a multiple stays as it is. A step of 0 returns the value and avoids a
// division by zero. The sum value + step - 1 must fit in 64 bits.
uint64_t roundUp(uint64_t value, uint64_t step) { return step == 0 ? value : (value + step - 1) / step * step; }

// A trained model with its leave-one-out error, lower being better. An empty slot starts at
// infinity, so a finite score beats it.
struct ModelSlot {
  double score = std::numeric_limits<double>::infinity();
  std::shared_ptr<model::SomeFunction> model;
};

// The library's logger and watcher as the model library's log and progress sinks.
struct TrainingSinks {
  vex::qx::PortableComPtr<vex::qx::ILog> log;
  vex::qx::PortableComPtr<vex::qx::IProgress> progress;

  TrainingSinks(qx::LoggerInterface* logger, qx::WatcherInterface* watcher) {
    vex::qx::ILog* raw = nullptr;
    if (!qxapprox::LoggerWatcherAdapter::create(logger, 1, watcher, &raw) || !raw)
      QV_THROW(ex::OutOfMemoryException() << ex::ErrMessage("Out of memory."));
    log.attach(raw);
    void* p = nullptr;
    // QueryInterface hands out a reference of its own, which attach takes over. If the adapter
    // does not offer IProgress, progress stays empty and the driver is given a null pointer for
    // it.
    if (raw->QueryInterface(vex::qx::IID_IProgress, &p) == 0) progress.attach(static_cast<vex::qx::IProgress*>(p));
  }
};

}  // namespace

// Counts the free inputs that can be enumerated and those that cannot. The grid problem is chosen
// only if there is at least one of the first sort and none of the second.
std::unique_ptr<adaptive::AdaptiveProblem> AdaptiveDoe::initializeProblem() {
  const LevelsMap categorical = readCategoricalLevels();
  const std::vector<VariableType> types = readVariablesTypes(categorical);
  const BoxDefinition setUp = initializeContinuousBounds(categorical, types);
  const int64_t r = static_cast<int64_t>(option::InternalAdaptive_MaximalDiscreteRange.readAndValidate(options()));
  int64_t continuous = 0, discrete = 0;
  for (std::size_t i = 0; i < types.size() && i < setUp.size(); ++i) {
    const double l = setUp[i].first, u = setUp[i].second;
    // A fixed input has one value in either problem and must not influence the choice.
    if (nearlyEqual(l, u)) continue;
    switch (types[i]) {
      case VariableType::Continuous:
        ++continuous;
        break;
      case VariableType::Integer:
        // An integer input has u - l + 1 values. With a range of 20, [0, 19] counts as discrete,
        // while [0, 30] has 31 values and counts as continuous.
        ++(u - l + 1 <= static_cast<double>(r) ? discrete : continuous);
        break;
      case VariableType::Stepped: {
        const auto levels = categorical.find(static_cast<int64_t>(i));
        // Without a list of levels, or with a list longer than the range, a stepped input is
        // treated as continuous.
        const bool few = levels != categorical.end() && levels->second.size <= r;
        ++(few ? discrete : continuous);
        break;
      }
      // The remaining types count as discrete whatever the number of their levels.
      default:
        ++discrete;
        break;
    }
  }
  // A mixture goes to the continuous problem, and so does a design with every input fixed, where
  // both counters are 0.
  if (discrete > 0 && continuous == 0) return initializeDiscreteProblem(setUp, categorical, types);
  return initializeContinuousProblem(setUp, categorical, types, r);
}

// Evaluates the last count rows of points_ and copies the outcome into the last count points of
// the problem. The matching rows of responses_ must exist already, so callers append filled rows
// first. The two containers must end with the same points in the same order.
void AdaptiveDoe::evaluateResponses(int64_t count, adaptive::AdaptiveProblem& problem) {
  // Limits the batch to the budget. With 5 new points and 3 evaluations left, the first 3 are
  // evaluated and the other 2 keep what the caller filled in.
  const int64_t n = static_cast<int64_t>(std::min<uint64_t>(static_cast<uint64_t>(count), problem.evaluationsLeft()));
  if (n == 0) return;
  const int64_t first = points_.size() - count, q = responses_.width();
  // Marks the rows before the call, so that rows the blackbox did not reach, because of a stop or
  // an exception, can be told from real responses.
  for (int64_t j = 0; j < n; ++j)
    std::fill(responses_.row(first + j), responses_.row(first + j) + q, adaptive::notEvaluatedMarker());
  if (continueGeneration()) {
    try {
      // The whole batch goes out in one call. Points and responses are passed with their strides,
      // so the blackbox reads and writes the buffers in place.
      blackbox_->defineFunctions(static_cast<uint64_t>(n), points_.row(first), static_cast<uint64_t>(points_.stride()),
                                 responses_.row(first), static_cast<uint64_t>(responses_.stride()));
    } catch (...) {
      // The exception ends here: it is logged and stops the run, and the points gathered so far
      // can still be returned.
      proceedResponseException(std::current_exception());
    }
  }
  // The budget is charged even if the call was skipped or failed, so the count left never stays
  // above what was planned for these points.
  problem.spendEvaluations(static_cast<uint64_t>(n));
  const int64_t stored = problem.pointsCount();
  if (stored < count || problem.responsesCount() != q)
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Unconformed operands' dimensions"));
  // Copies count rows and not n, so the points beyond the budget reach the problem with their
  // marker as well.
  for (int64_t j = 0; j < count; ++j)
    std::copy(responses_.row(first + j), responses_.row(first + j) + q, problem.responseRow(stored - count + j));
}

// Tells whether the blackbox gave the same value for every output, in which case getPoints skips
// its adaptive loop. One varying output is enough for false. The verdict needs at least 2 * (free
// + outputs) + 1 rows, that is 5 for one input and one output.
bool AdaptiveDoe::responsesAreConstant(const adaptive::AdaptiveProblem& problem) const {
  const int64_t w = responses_.width(), rows = responses_.size();
  if (rows < 2 * (problem.freeVariablesCount() + w) + 1) return false;
  for (int64_t j = 0; j < w; ++j) {
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    // Starts after the responses given by the user, so only rows added during this run are judged.
    for (int64_t r = initialY_.rows; r < rows; ++r) {
      const double v = responses_.row(r)[j];
      if (adaptive::isInvalid(v)) continue;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    // If no valid value was found, lo is still infinite and the output does not count as constant.
    if (!std::isfinite(lo) || !nearlyEqual(lo, hi)) return false;
  }
  return true;
}

// Places points by space filling, without a model. For the Uniform criterion this covers the
// requested sample; for the others it is the initial design that the first model is trained on.
// New points are evaluated together at the end if there is a blackbox.
void AdaptiveDoe::generateUniformDesign(AdaptiveCriterion criterion, adaptive::AdaptiveProblem& problem,
                                        int64_t stepCount) {
  const bool withResponses = problem.responsesCount() > 0;
  uint64_t count = 0;
  if (criterion == AdaptiveCriterion::Uniform) {
    count = sampleSize();
    // Only evaluations cut the count: a run without a blackbox evaluates nothing.
    if (withResponses && blackbox_ && problem.evaluationsLeft() < count) {
      log(2, (qv::toolbox::text::classicFormat(
                  "Despite the %1% optimization criterion, only %2% of new points will be generated (%3% "
                  "points requested) due to the limit on the number of response evaluations.") %
              "Uniform" % problem.evaluationsLeft() % sampleSize())
                 .str());
      count = problem.evaluationsLeft();
    }
  } else {
    // Points uploaded from the user already serve as the initial design.
    if (problem.pointsCount() > 0) return;
    const uint64_t free = static_cast<uint64_t>(problem.freeVariablesCount());
    const uint64_t width = static_cast<uint64_t>(responses_.width());
    // The smallest sample a model is trained on: two free inputs and one output need 2 * (2 + 1) +
    // 1 = 7 points.
    const uint64_t required = 2 * (free + width) + 1;
    const uint64_t ic = option::InternalAdaptive_InitialCount.readAndValidate(options());
    // Zero means that the size is chosen here; a size set by the user is refused if it is too
    // small, not raised.
    if (ic > 0 && ic < required)
      QV_THROW(
          opt::optionFailure(option::Adaptive_InitialCount.name()) << ex::ErrMessage(
              (qv::toolbox::text::classicFormat("Size of the initial design must be greater than or equal to "
                                                "2*({number of free variables (%3%)}+{objectives number (%4%)})+1: "
                                                "%5% = %1% < %2%.") %
               ic % required % free % width % option::Adaptive_InitialCount.name())
                  .str()));
    // A size set by the user is rounded to the evaluation batch, 10 with a scalability of 4
    // becoming 12. The automatic size is rounded to the step, 7 with a step of 3 becoming 9.
    if (ic > 0)
      count =
          roundUp(ic, std::max<uint64_t>(option::InternalAdaptive_ResponsesScalability.readAndValidate(options()), 1));
    else
      count = roundUp(required, static_cast<uint64_t>(stepCount));
    // The rounded count is what is compared: a need of 7 rounded to 9 is refused with 8
    // evaluations left.
    if (withResponses && problem.evaluationsLeft() < count)
      QV_THROW(opt::optionFailure(option::Adaptive_InitialCount.name())
               << ex::ErrMessage((qv::toolbox::text::classicFormat(
                                      "The number of requested initial points exceeds budget of function evaluations: "
                                      "%1% > %2%.") %
                                  count % problem.evaluationsLeft())
                                     .str()));
  }
  // Rows from here on have no responses yet; taken before the new points are placed.
  const int64_t r = std::min(responses_.size(), points_.size());
  // The cast selects the search. A problem that is not discrete is taken to be continuous, which
  // the static_cast below relies on.
  auto* discrete = dynamic_cast<adaptive::DiscreteProblem*>(&problem);
  // A design of the Uniform criterion (of any size) takes a stop request between points and
  // ends with those placed; an initial design is placed whole.
  const bool stoppable = criterion == AdaptiveCriterion::Uniform;
  for (uint64_t i = 0; i < count && (!stoppable || continueGeneration()); ++i) {
    if (discrete)
      annealDiscreteCandidates(*discrete, nullptr, AdaptiveCriterion::Uniform);
    else
      annealContinuousCandidates(static_cast<adaptive::ContinuousProblem&>(problem), nullptr,
                                 AdaptiveCriterion::Uniform);
  }
  if (withResponses && blackbox_ && points_.size() > r) {
    const int64_t added = points_.size() - r;
    // evaluateResponses writes into existing rows, so these must be appended first.
    responses_.appendFilled(added, adaptive::notEvaluatedMarker());
    evaluateResponses(added, problem);
  }
}

// Resets the state of the previous run, so the object can be used again. With a non-null idle it
// is a dry run: the sample is uploaded without evaluations, idle receives the expected counts and
// the result is null.
PointTablePtr AdaptiveDoe::getPoints(IdleLoop* idle) {
  progress_ = 0.0;
  interrupted_ = false;
  initializeRandomGenerator();
  responses_ = adaptive::SampleBuffer();
  points_ = adaptive::SampleBuffer();
  status_ = 9;
  try {
    const AdaptiveCriterion criterion = selectOptimizationCriterion();
    const bool inputOnly = detectInputOnlyMode(criterion);
    const uint64_t rs = std::max<uint64_t>(option::InternalAdaptive_ResponsesScalability.readAndValidate(options()), 1);
    uint64_t stepCount = option::InternalAdaptive_OneStepCount.readAndValidate(options());
    // Zero asks for as many points per step as there are inputs that are not fixed: three inputs,
    // one of them fixed, give 2. The maximum below covers the case where all are fixed.
    if (stepCount == 0)
      for (const auto& b : bounds()) stepCount += isFrozen(b.first, b.second) ? 0 : 1;
    stepCount = std::max<uint64_t>(stepCount, 1);

    const uint64_t d = blackbox_ ? blackbox_->defineNumberOfVariables()
                                 : (initialX_.cols > 0 ? static_cast<uint64_t>(initialX_.cols) : dimension());
    const int64_t m = blackbox_ ? static_cast<int64_t>(blackbox_->defineNumberOfFunctions()) : initialY_.cols;
    if (d == 0)
      QV_THROW(ex::InapplicableTechniqueException() << ex::ErrMessage("User must define at least one variable!"));

    std::unique_ptr<adaptive::AdaptiveProblem> problem = initializeProblem();
    const bool blackboxMode = blackbox_ && !inputOnly;
    const uint64_t q = static_cast<uint64_t>(initialX_.rows);
    // A grid may hold fewer nodes than the points requested: 20 requested on 18 free nodes leaves
    // 18.
    const uint64_t reachable = std::min<uint64_t>(sampleSize(), problem->freePointsCount());
    // Without a blackbox, or when only inputs matter, the budget is 0. Later checks rely on this
    // to recognize a run that evaluates nothing.
    const uint64_t budget = blackboxMode ? reachable : 0;
    uint64_t totalCount = reachable + q;
    problem->allocate(inputOnly ? 0 : m, static_cast<int64_t>(totalCount), budget);
    allocateResult(static_cast<int64_t>(totalCount), inputOnly ? 0 : m);

    uploadInitialSample(*problem, idle != nullptr);
    // False means that no adaptive points are to follow, so the result is collected at once. In a
    // dry run without an initial sample one point is still announced, for the base point of a
    // fully fixed design.
    if (!validateInitialSample(*problem)) {
      if (idle) {
        idle->nTrain = problem->evaluationsUsed();
        idle->nDoe = q == 0 ? 1 : 0;
        return nullptr;
      }
      return collectFinalResult(inputOnly, problem->evaluationsLeft());
    }
    // The upload has spent evaluations and may have taken free points, so the target is worked out
    // again. With 20 requested and 4 initial points evaluated, 16 are left and the total is 16 + 4
    // = 20.
    if (blackboxMode) totalCount = std::min(problem->evaluationsLeft(), problem->freePointsCount()) + q;
    if (idle) {
      idle->nTrain = q == 0 ? static_cast<uint64_t>(2 * (problem->freeVariablesCount() + problem->responsesCount()) + 1)
                            : problem->evaluationsUsed();
      // The maximum keeps the unsigned subtraction from wrapping if the total is below q.
      idle->nDoe = std::max(totalCount, q) - q;
      return nullptr;
    }

    // Makes each step fill whole evaluation batches: a step of 3 with a scalability of 2 becomes
    // 4. It must come before the initial design, which rounds its size to this step.
    stepCount = roundUp(stepCount, rs);
    generateUniformDesign(criterion, *problem, static_cast<int64_t>(stepCount));

    // The sinks keep using these two objects and the driver uses the sinks, so they are declared
    // in this order and destroyed in the reverse one.
    AdaptiveDoeLogger trainingLogger(*this);
    AdaptiveDoeWatcher trainingWatcher(*this);
    TrainingSinks sinks(&trainingLogger, &trainingWatcher);
    model::GPTrainDriver driver(sinks.log.get(), sinks.progress.get());
    toolbox::options::OptionsMap modelOptions;
    configureInternalModel(modelOptions, criterion, driver);

    const double acceptable = option::InternalAdaptive_AcceptableQualityLevel.readAndValidate(options());
    // The entry threshold is never stricter than the target quality; otherwise a first model good
    // enough to end the run could be thrown away as too poor.
    const double threshold =
        std::max(acceptable, option::InternalAdaptive_InitialModelQualityLevel.readAndValidate(options()));
    if (!blackbox_ && acceptable > 0)
      log(2, (qv::toolbox::text::classicFormat("Option %1%=%2% ignored in sample-based mode.") %
              option::Adaptive_AcceptableQualityLevel.name() % acceptable)
                 .str());

    // Slot 0 holds the model that guides the search and slot 3 the one to be replaced next. Both
    // roles depend on the sort in each modelling iteration.
    std::array<ModelSlot, 4> slots;
    const uint64_t trainingPeriod =
        std::max<uint64_t>(option::InternalAdaptive_TrainIterations.readAndValidate(options()), 1);
    // True while training is still of use: there are given responses or evaluations left.
    bool modelling = !inputOnly && (initialY_.rows > 0 || problem->evaluationsLeft() > 0);
    // Counts iterations that had enough valid points. It drives the training period, so iterations
    // that only make up for invalid responses do not shift it.
    uint64_t committed = 0;
    bool retrainFromScratch = false;
    const bool constant = responsesAreConstant(*problem);
    // After a stop request the trainer returns null instead of starting another training.
    const adaptive::ModelTrainer trainer = [&](const linalg::Matrix& x, const linalg::Matrix& y) {
      return continueGeneration() ? trainInternalModel(driver, x, y, nullptr) : nullptr;
    };
    auto* discrete = dynamic_cast<adaptive::DiscreteProblem*>(problem.get());

    while (static_cast<uint64_t>(points_.size()) < totalCount && !constant && continueGeneration()) {
      const double placed = static_cast<double>(points_.size()) - static_cast<double>(q);
      // Initial points are left out of the progress: with 4 points placed and 12 evaluations left
      // it is 4 / 16 = 0.25.
      const double planned = static_cast<double>(problem->evaluationsLeft()) + placed;
      progress_ = planned > 0 ? placed / planned : 0.0;
      const uint64_t n = committed + 1;
      log(0, "Iteration " + std::to_string(n));
      uint64_t missing = problem->requiredValidPoints(trainer);
      // Points are missing and none can be bought, so no iteration could repair the sample. A run
      // without a blackbox has a budget of 0 and fails here at once.
      if (missing > 0 && problem->evaluationsLeft() == 0)
        QV_THROW(
            ex::NanInfDataException() << ex::ErrMessage(
                (qv::toolbox::text::classicFormat(blackbox_ ? "Response function returns invalid values and "
                                                              "evaluations limit is reached. Adaptive design requires "
                                                              "at least %1% more valid vectors."
                                                            : "Initial sample contains invalid values and no response "
                                                              "function is given. Initial sample must contain at least "
                                                              "%1% additional valid vectors.") %
                 missing)
                    .str()));
      if (!inputOnly && missing == 0 && modelling) {
        const linalg::Matrix X = problem->pointsView(0), Y = problem->responsesView(0);
        model::Sample sample;
        sample.inputs = X;
        sample.outputs = Y;
        // Points were added since the last iteration, so the stored scores are out of date. The
        // models are judged again on the current sample before they are ranked; equal scores keep
        // their order.
        for (ModelSlot& slot : slots) slot.score = modelScore(slot.model.get(), &sample);
        std::stable_sort(slots.begin(), slots.end(),
                         [](const ModelSlot& a, const ModelSlot& b) { return a.score < b.score; });
        std::shared_ptr<model::SomeFunction> newModel;
        // With a period of 3, training takes place when committed is 0, 3, 6 and so on, and also
        // whenever no usable model exists yet.
        if (!slots[0].model || committed % trainingPeriod == 0) {
          log(0, "Approximation training...");
          // Training starts from the best model, unless the last newcomer did not beat the worst
          // slot; then it starts afresh.
          newModel = trainInternalModel(driver, X, Y, retrainFromScratch ? nullptr : slots[0].model.get());
        }
        const double newScore = modelScore(newModel.get(), nullptr);
        retrainFromScratch = slots[3].score <= newScore;
        if (newScore < slots[3].score) {
          if (slots[0].model) {
            // The newcomer replaces the worst model and moves to the front if it beats the best.
            // Scores 0.2, 0.3, 0.5, 0.9 and a new 0.1 become 0.1, 0.3, 0.5, 0.2; the next sort
            // restores the order.
            slots[3] = {newScore, newModel};
            if (slots[0].score > slots[3].score) std::swap(slots[0], slots[3]);
          } else if (threshold > newScore) {
            // The first model has to pass the threshold. Until one does, slot 0 stays empty and
            // the search below runs without a model.
            slots[0] = {newScore, newModel};
          }
        } else if (slots[0].model) {
          // No newcomer was accepted, so the best model is refitted to the current points with its
          // parameters kept. This lets the criterion take the newest points into account without a
          // full training.
          slots[0].model.reset(model::details::gpTrainFixedParameters(
              slots[0].model.get(), criterion == AdaptiveCriterion::MaximumVariance, X, Y, {}, false));
        }
        if (slots[0].model) {
          log(1, (qv::toolbox::text::classicFormat(
                      "RRMS error of approximation evaluated by leave-one-out internal validation procedure "
                      "is %1% (%2% points)") %
                  slots[0].score % problem->pointsCount())
                     .str());
        } else {
          log(1, (qv::toolbox::text::classicFormat(
                      criterion == AdaptiveCriterion::Uniform
                          ? "Approximation quality is poor (%3% points, RRMS %1% >= %2%), model is ignored."
                          : "Approximation quality is poor (%3% points, RRMS %1% >= %2%), keep running in "
                            "the space filling mode (%3% points)") %
                  newScore % threshold % problem->pointsCount())
                     .str());
        }
        // The comparison is strict, so an acceptable level of 0 switches this stop off, an error
        // never being negative.
        if (blackboxMode && acceptable > slots[0].score) {
          log(1, (qv::toolbox::text::classicFormat(
                      "DoE generation stopped because target approximation RRMS error estimated by "
                      "leave-one-out internal validation procedure achieved: %1% < %2%") %
                  slots[0].score % acceptable)
                     .str());
          // Gives up the rest of the budget, so that the final result is collected with no
          // evaluations left over.
          problem->spendEvaluations(problem->evaluationsLeft());
          break;
        }
        // Without a blackbox the budget is 0, so the model is built in one iteration and the flag
        // then turns false. The batch size below is then no longer cut, and the remaining points
        // are placed in one go.
        modelling = modelling && problem->evaluationsLeft() > 0;
      }
      if (missing > 0)
        missing = roundUp(missing, stepCount);
      else
        committed = n;

      // With a blackbox the count starts from the rows that have responses, so points placed but
      // not yet evaluated belong to this batch.
      const uint64_t base = static_cast<uint64_t>(blackboxMode ? responses_.size() : points_.size());
      uint64_t count = totalCount - base;
      // Normally one step, or what the budget allows: a step of 4 with 3 evaluations left gives 3.
      // If valid points are missing, their rounded number is used instead.
      if (modelling) count = std::min(count, missing > 0 ? missing : std::min(stepCount, problem->evaluationsLeft()));
      while (static_cast<uint64_t>(points_.size()) - base < count && continueGeneration()) {
        const int64_t before = problem->pointsCount();
        if (discrete)
          annealDiscreteCandidates(*discrete, slots[0].model.get(), criterion);
        else
          annealContinuousCandidates(static_cast<adaptive::ContinuousProblem&>(*problem), slots[0].model.get(),
                                     criterion);
        // The search found no place for a point; without this exit the inner loop could repeat the
        // same attempt endlessly.
        if (problem->pointsCount() == before) break;
      }
      const uint64_t generated = static_cast<uint64_t>(points_.size()) - base;
      if (generated > 0) {
        if (blackboxMode) {
          responses_.appendFilled(static_cast<int64_t>(generated), adaptive::notEvaluatedMarker());
          evaluateResponses(static_cast<int64_t>(generated), *problem);
        }
        if (generated < count)
          log(2, (qv::toolbox::text::classicFormat(
                      "Cannot generate the requested number of points per iteration. Only %1% of %2% "
                      "points were generated on current iteration.") %
                  generated % count)
                     .str());
      } else if (continueGeneration()) {
        if (discrete && discrete->freePointsCount() == 0) {
          log(2, "Cannot generate new candidate points: the design is full factorial.");
          break;
        }
        log(2, "Cannot generate new candidate points.");
      }
      // Ends the run once a budget that was really there is used up. A run with a limit of 0 has
      // limit and remainder equal, so it goes on until the requested points are placed.
      if (problem->evaluationsLimit() != problem->evaluationsLeft() && problem->evaluationsLeft() == 0) break;
    }

    if (problem->pointsCount() > 0 && problem->responsesCount() > 0) {
      if (slots[0].model) {
        // The loop may have ended right after a new batch, before an iteration looked at its
        // validity, so the check is repeated before the final model is handled.
        problem->requiredValidPoints(trainer);
        postprocessFinalModel(modelOptions, *problem, slots[0].model.get());
      } else {
        log(2,
            "Since the error of approximation, estimated by leave-one-out internal validation procedure, is bigger "
            "compared to the variance of the output data, then the approximation, obtained for the current data "
            "sample, is possibly of low accuracy. Therefore, adaptivity of the DoE will not give any advantage over "
            "usual space-filling sampling.");
      }
    }
    return collectFinalResult(inputOnly, problem->evaluationsLeft());
  } catch (...) {
    // The status was set to 9 at the start of the run; it changes to 3 only if nothing more
    // specific was stored before the exception. The exception itself still reaches the caller.
    if (status_ == 9) status_ = 3;
    throw;
  }
}

namespace {

// The initializer registers the technique as a side effect when the program or library is loaded,
// and nothing reads the variable afterwards. If a linker drops this object file from a static
// library, the factory will not know the technique.
[[maybe_unused]] const bool kRegistered =
    TechniqueFactory::add(TechniqueType::Adaptive, [](const TechniqueArguments& arguments) {
      return std::unique_ptr<Technique>(new AdaptiveDoe(arguments.blackbox));
    });

}  // namespace

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
