// Boosting of basic approximators over shifted targets.

#include "tarn/hda/training/BoostingTrainDriver.h"

#include "linalg/ParallelLoop.h"
#include "tarn/common/input/EncodingOptions.h"
#include "tarn/common/training/DatasetSplitter.h"
#include "tarn/hda/WeightedAccumulator.h"
#include "tarn/hda/training/BasicApproximatorFactory.h"
#include "tarn/hda/training/MultistartBagging.h"
#include "tarn/hda/training/ResponseSurfaceTrainer.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/Random.h"
#include "tarn/model/ModelError.h"
#include "tarn/train/framework/HDAOptions.h"
#include "tarn/train/framework/TrainingOptions.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>
#include <boost/random/uniform_int_distribution.hpp>

#include <limits>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {

namespace ex = ::qv::toolbox::exception;
namespace opt = ::qv::toolbox::options;
namespace to = training_options;
using linalg::Matrix;
using linalg::Vector;

namespace {

bool boostingApplies(const opt::OptionsMap& options) {
  return static_cast<int64_t>(hda_options::NumberOfSimpleSigmoids.readAndValidate(options)) +
                 static_cast<int64_t>(hda_options::NumberOfRBF.readAndValidate(options)) !=
             0 &&
         hda_options::MaxPhaseCount.readAndValidate(options) > 1;
}

void requireConformed(const ApproximationProblemDefinition& problem) {
  if (!isConformed(problem, true))
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Unconformed train dataset"));
}

// Puts the training rows first and the validation rows after them. The bounds of slice are
// inclusive, so 120 and 60 rows become 0..119 and 120..179. The clone matters because update()
// rewrites the outputs in place, while the driver goes on measuring errors against the problem's
// own sample. Throws when the problem is not conformed.
SplittedDataset originalDatasetCopy(const ApproximationProblemDefinition& problem) {
  requireConformed(problem);
  const Sample& train = problem.samples.trainSample;
  const Sample& test = problem.samples.testSample;
  SplittedDataset merged = mergeDatasets({train, test});
  SplittedDataset s;
  s.wholeSample = merged.wholeSample.clone();
  // Both parts have rows: the problem is conformed.
  s.trainSample = s.wholeSample.slice(0, train.inputs.rows - 1);
  s.testSample = s.wholeSample.slice(train.inputs.rows, train.inputs.rows + test.inputs.rows - 1);
  return s;
}

}  // namespace

// The outputs of data_ get shifted later, so the base outputs are a separate clone that keeps the
// original values. The row map starts as the identity.
BoostingTargets::BoostingTargets(const ApproximationProblemDefinition& problem)
    : data_(originalDatasetCopy(problem)), baseOutputs_(data_.wholeSample.outputs.clone()) {
  rowMap_.resize(static_cast<std::size_t>(baseOutputs_.rows));
  for (std::size_t i = 0; i < rowMap_.size(); ++i) rowMap_[i] = static_cast<int64_t>(i);
}

// Adds y - f(x) to the current targets, then splits the shifted sample anew. Starting from y,
// after k models the target is (k + 1) y minus the sum of their predictions, so a model that fits
// it exactly makes the average of all k + 1 equal to y. For y = 5 and a first prediction of 4 the
// next target is 5 + 5 - 4 = 6, and (4 + 6) / 2 = 5. It must run once per averaged model, or
// targets and average no longer match.
void BoostingTargets::update(const SomeFunction& f, const opt::OptionsMap& options,
                             const std::shared_ptr<random_generator>& generator,
                             const std::shared_ptr<ProgressCallback>& progress) {
  Sample& whole = data_.wholeSample;
  const int64_t n = whole.inputs.rows, m = whole.outputs.cols;
  linalg::details::parallelFor(
      n,
      [&](int64_t b, int64_t e) {
        // The prediction buffer belongs to one block of rows, and blocks write disjoint rows, so
        // the loop needs no locking.
        std::vector<double> v(static_cast<std::size_t>(m));
        for (int64_t i = b; i < e; ++i) {
          f.calc(whole.inputs.rowPtr(i), 1, v.data(), 1, nullptr, 0, GradientFMajor);
          // Earlier splits may have reordered the rows, whereas the base outputs stay in their
          // first order.
          const int64_t source = rowMap_[static_cast<std::size_t>(i)];
          for (int64_t j = 0; j < m; ++j)
            whole.outputs(i, j) += baseOutputs_(source, j) - v[static_cast<std::size_t>(j)];
        }
      },
      linalg::details::planStatic(n, m * std::max<int64_t>(1, whole.inputs.cols)));
  linalg::IndexVector trainRows, testRows;
  data_ = splitDataset(whole.inputs, whole.outputs, whole.supplementary, options, generator, progress, &trainRows,
                       &testRows);
  // The split's indices refer to the row order before it, so they are looked up through the old
  // map. With an old map {2, 0, 1}, training rows {1, 2} and validation row {0}, the new map is
  // {0, 1, 2}. Storing the bare indices would pair inputs with the y of other rows once a second
  // split has been made.
  std::vector<int64_t> map;
  map.reserve(rowMap_.size());
  for (int64_t k = 0; k < trainRows.size; ++k) map.push_back(rowMap_[static_cast<std::size_t>(trainRows[k])]);
  for (int64_t k = 0; k < testRows.size; ++k) map.push_back(rowMap_[static_cast<std::size_t>(testRows[k])]);
  rowMap_ = map;
}

namespace {

// Starts from a first model, then repeatedly fits another one to the shifted targets and averages
// all models so far, keeping the average with the lowest error. Running train() draws from the
// problem's generator, shifts the targets and changes the problem's options and results, so a
// second call would not start from the same state.
class BoostingTrainDriver {
 public:
  BoostingTrainDriver(ApproximationProblemDefinition& problem, const std::shared_ptr<SomeFunction>& initial,
                      bool keepInitialModel)
      : problem_(problem),
        targets_(problem),
        useBagging_(baggingApplies(problem.options)),
        keepInitialModel_(keepInitialModel),
        maxPhaseCount_(hda_options::MaxPhaseCount.readAndValidate(problem.options)),
        level_(encoding_options::trainingLogLevel().readAndValidate(problem.options)),
        bestModel_(initial),
        log_(problem.progress ? problem.progress->rootLog() : nullptr),
        sink_(problem.progress ? problem.progress->rootProgress() : nullptr) {
    // An initial model sets the error to beat; without one the error stays infinite until
    // trainFirstPhase() has measured its model.
    if (bestModel_) bestError_ = error(*bestModel_);
  }

  // createBasicApproximatorWithBoosting passes the problem's own results here, so writes through
  // problem_.results and through results reach the same map. The phase count looked up near the
  // end relies on this.
  SomeFunction* train(opt::OptionsMap& results) {
    boost::random::uniform_int_distribution<int> draw(5489, 2147483647);
    std::vector<int> seeds(static_cast<std::size_t>(maxPhaseCount_));
    // Drawn before any training, so the seed of a later phase does not depend on how many random
    // numbers the earlier ones consume.
    for (int& s : seeds) s = draw(*problem_.generator);
    if (!bestModel_ || useBagging_) trainFirstPhase(results);
    const int failureLimit =
        useBagging_ ? 1 : hda_options::MaxBoostConsequentFailures.readAndValidate(problem_.options);
    const double goal = hda_options::GoalError.readAndValidate(problem_.options);
    // Read after the first phase, which raises the index in the problem's options; read earlier,
    // the boosting phases would get the old stage.
    const int stage = hda_options::CurrentBoostingStageIndex.readAndValidate(problem_.options);
    const double minImprove = hda_options::MinBoostImprove.readAndValidate(problem_.options);
    approximators_.assign(1, bestModel_);
    problem_.results[to::PhaseCount.name()] = opt::OptionValue(1);

    std::string reason;
    bool goOn = false;
    if (goal >= bestError_) {
      reason = goalReason(goal);
    } else if (interrupted()) {
      reason = "Training is aborted";
    } else {
      reason =
          (qv::toolbox::text::classicFormat("Iterating aborted because maximal number of iterations (%d) achieved") %
           maxPhaseCount_)
              .str();
      goOn = true;
    }
    const opt::OptionsMap splitOptions = problem_.options;
    if (goOn) targets_.update(*bestModel_, splitOptions, problem_.generator, problem_.progress);
    double previous = bestError_;
    int failures = 0;
    // The first model counts as a phase, so a maximum of 3 allows two rounds here.
    for (int p = 1; p < maxPhaseCount_ && goOn; ++p) {
      line((qv::toolbox::text::classicFormat("Boosting phase #%1% (max %2%)") % p % (maxPhaseCount_ - 1)).str());
      ApproximationProblemDefinition phase(targets_.data(), problem_.options, problem_.generator, problem_.progress,
                                           problem_.matrixCache);
      const int seed = seeds[static_cast<std::size_t>(p)];
      phase.generator = std::make_shared<random_generator>(seed != 0 ? static_cast<uint32_t>(seed) : randomSeed());
      const double n = static_cast<double>(approximators_.size());
      // The residual on the shifted targets is n + 1 times that of the average over n + 1 models,
      // so the reported error is scaled back. With one model so far the factor is 1/2.
      phase.options[hda_options::ReportErrorScale.name()] = opt::OptionValue(1.0 / (n + 1));
      phase.options[hda_options::CurrentBoostingStageIndex.name()] = opt::OptionValue(stage);
      // The opposite conversion: the best error of the average, expressed on the scale of the
      // shifted targets.
      phase.options[hda_options::MaxMultiStartError.name()] = opt::OptionValue((n + 1) * bestError_);
      std::shared_ptr<SomeFunction> f;
      if (useBagging_) {
        f.reset(createBaggedApproximator(phase, nullptr, false));
      } else {
        line("Training approximator...");
        f.reset(trainBasicApproximator(phase));
      }
      if (!f) break;
      approximators_.push_back(f);
      copyResults(phase.results, results);
      const std::shared_ptr<SomeFunction> average(WeightedAccumulator::createAverage(approximators_));
      const double e = error(*average);
      line((qv::toolbox::text::classicFormat("RMSE/Std of current approximator for the whole training dataset is %g") %
            e)
               .str());
      // A phase that does not improve still stays in approximators_ and in later averages, because
      // the targets account for it as well. With errors 0.5, 0.6, 0.4 and a failure limit of 2,
      // the phase count goes from 1 straight to 3. A NaN error counts as a failure.
      if (e < bestError_) {
        bestError_ = e;
        bestModel_ = average;
        problem_.results[to::PhaseCount.name()] = opt::OptionValue(static_cast<int>(approximators_.size()));
        if (goal >= bestError_) {
          reason = goalReason(goal);
          break;
        }
        failures = 0;
      } else if (++failures >= failureLimit) {
        reason = (qv::toolbox::text::classicFormat(
                      "Iterating aborted because maximal number of failures (%d) achieved | optimal "
                      "RMSE/Std for the test dataset is %-15g") %
                  failureLimit % bestError_)
                     .str();
        break;
      }
      // Compares with the preceding phase, not with the best one. For a threshold of 1.05, going
      // from 0.50 to 0.49 stops (0.49 * 1.05 = 0.5145), while 0.40 goes on (0.42). An improvement
      // made by this phase has already been kept.
      if (previous <= e * minImprove) {
        reason = (qv::toolbox::text::classicFormat(
                      "Iterating aborted because the average decrease of approximation error during the "
                      "iterations is below the specified threshold (%g < %g)") %
                  (previous / e) % minImprove)
                     .str();
        break;
      }
      if (interrupted()) {
        reason = "Training is aborted";
        break;
      }
      targets_.update(*f, splitOptions, problem_.generator, problem_.progress);
      previous = e;
    }
    // Written after the loop so that the error of the returned model replaces any value copied
    // from a single phase.
    results[to::OptimalError.name()] = opt::OptionValue(bestError_);
    if (log_) log_->log(vex::qx::ILog::Debug, reason.c_str());
    const int phases = opt::valueAs<int>(problem_.results.at(to::PhaseCount.name()));
    line((qv::toolbox::text::classicFormat(
              "RMSE/Std of tuple of %d boosted approximators for the whole training dataset: %g") %
          phases % error(*bestModel_))
             .str());
    const auto tuple = results.find(to::MultistartTupleSize.name());
    const auto count = results.find(to::PhaseCount.name());
    if (tuple != results.end() && count != results.end() && opt::valueAs<int>(count->second) > 1) results.erase(tuple);
    // The caller owns the result. Outside the accumulator case a clone is needed, since bestModel_
    // is held by shared pointers, possibly the caller's own initial model.
    if (const auto* w = dynamic_cast<const WeightedAccumulator*>(bestModel_.get())) return w->flatten();
    return bestModel_->clone();
  }

 private:
  // Without bagging a basic approximator is trained; with it, a bagged one that receives the
  // initial model, if any. When bagging is to keep an initial model, nothing is trained, yet the
  // error is measured and the stage index raised all the same.
  void trainFirstPhase(opt::OptionsMap& results) {
    const int stage = hda_options::CurrentBoostingStageIndex.readAndValidate(problem_.options);
    ApproximationProblemDefinition first(targets_.data(), problem_.options, problem_.generator, problem_.progress,
                                         problem_.matrixCache);
    if (!useBagging_)
      bestModel_.reset(trainBasicApproximator(first));
    else if (!bestModel_ || !keepInitialModel_)
      bestModel_.reset(createBaggedApproximator(first, bestModel_, false));
    if (!bestModel_)
      QV_THROW(ex::WrongDataException() << ex::ErrMessage(
                   "The HDA technique cannot build approximation based on the data given."));
    bestError_ = error(*bestModel_);
    // This changes the caller's problem, and the new index remains there after training.
    problem_.options[hda_options::CurrentBoostingStageIndex.name()] = opt::OptionValue(stage + 1);
    copyResults(first.results, results);
    line((qv::toolbox::text::classicFormat("RMSE/Std of current approximator for the whole training dataset is %g") %
          bestError_)
             .str());
  }

  // Uses the original outputs rather than the shifted targets, which keeps the errors of
  // successive averages comparable.
  double error(const SomeFunction& f) const { return calculateModelError(f, problem_.samples.wholeSample); }
  bool interrupted() const { return sink_ && sink_->isInterrupted(); }
  std::string goalReason(double goal) const {
    return (qv::toolbox::text::classicFormat(
                "Iterating aborted because RMSE/Std for the test dataset %g isn't greater than goal error %g") %
            bestError_ % goal)
        .str();
  }
  void line(const std::string& text) const {
    if (log_) log_->log(level_, text.c_str());
  }

  ApproximationProblemDefinition& problem_;
  BoostingTargets targets_;
  const bool useBagging_;
  const bool keepInitialModel_;
  const int maxPhaseCount_;
  const vex::qx::ILog::ELogLevel level_;
  double bestError_ = std::numeric_limits<double>::infinity();
  std::shared_ptr<SomeFunction> bestModel_;
  // Holds the models behind the current targets, including those of phases that brought no
  // improvement; bestModel_ may therefore average fewer of them.
  std::vector<std::shared_ptr<SomeFunction>> approximators_;
  // Both pointers come from the problem's progress object and are null without one, in which case
  // nothing is logged and no interruption is seen.
  vex::qx::ILog* log_;
  vex::qx::IProgress* sink_;
};

}  // namespace

// Boosting takes precedence, then bagging, then a copy of the initial model, then plain training.
// Asking to keep the initial model rules out bagging on its own even when initial is null, and a
// basic approximator is trained in that case.
SomeFunction* createBasicApproximatorWithBoosting(ApproximationProblemDefinition& problem,
                                                  const std::shared_ptr<SomeFunction>& initial, bool keepInitialModel) {
  if (boostingApplies(problem.options)) {
    BoostingTrainDriver driver(problem, initial, keepInitialModel);
    return driver.train(problem.results);
  }
  if (baggingApplies(problem.options) && !keepInitialModel) return createBaggedApproximator(problem, initial, false);
  if (initial) return initial->clone();
  vex::qx::ILog* log = problem.progress ? problem.progress->rootLog() : nullptr;
  if (log)
    log->log(encoding_options::trainingLogLevel().readAndValidate(problem.options), "Training Basic Approximator");
  return trainBasicApproximator(problem);
}

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
