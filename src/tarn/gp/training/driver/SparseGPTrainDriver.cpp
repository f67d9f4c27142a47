/*
 * Trains a model for a sample by choosing one of four routes in order: the plain GP for small
 * samples, the class-by-class driver for categorical inputs, the componentwise driver for several
 * outputs, or a single sparse model. Small samples leave before preprocessing and option
 * adjustment, so the plain driver sees the options as they were set. The other routes share one
 * callback, which carries logging and the check for a stop, and write what they report into the
 * caller's results map. The model is held in a unique_ptr until the end, so an exception on the
 * way frees it.
 */
#include "tarn/gp/training/driver/SparseGPTrainDriver.h"

#include "tarn/common/input/EncodingOptions.h"
#include "tarn/gp/training/GPUtilities.h"
#include "tarn/gp/training/SparseGPFactory.h"
#include "tarn/gp/training/driver/GPDriverSupport.h"
#include "tarn/gp/training/driver/GPTrainDriver.h"
#include "tarn/hda/training/ComponentwiseTrainDriver.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/ModelError.h"
#include "tarn/train/classes/DiscreteClassesTrainDriver.h"
#include "tarn/train/framework/GPOptions.h"
#include "tarn/train/framework/TrainingOptions.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/options/Registry.h"

#include <new>

namespace qv {
namespace k4core {
namespace model {

namespace ex = qv::toolbox::exception;
namespace opt = qv::toolbox::options;
namespace to = training_options;
namespace go = gp_options;
using linalg::Matrix;

namespace {

using RealDetails = TrainDriverRealDetails<SparseGPTrainDriver, SparseGPTrainDriver::SparseGPTrainDriverDetails>;
using GPDetails = TrainDriverRealDetails<GPTrainDriver, GPTrainDriver::GPTrainDriverDetails>;

// The cast is unchecked and relies on the constructor having installed a RealDetails. The details
// pointer is public, so code that replaces it must put in the same type.
RealDetails& realDetails(const SparseGPTrainDriver& driver) { return static_cast<RealDetails&>(*driver.details); }

// Without a log the message is dropped, so callers need no null check of their own.
void logLine(vex::qx::ILog* log, vex::qx::ILog::ELogLevel level, const char* text) {
  if (log) log->log(level, text);
}

// Implementing the interface is not enough: a model with an empty list of predictors counts as
// having no error prediction.
bool hasErrorPrediction(const SomeFunction* model) {
  const auto* predicting = dynamic_cast<const SomeFunctionWithErrorPrediction*>(model);
  return predicting && predicting->size() > 0;
}

void reportSupplementaryData(opt::OptionsMap& results, const char* kind) {
  results[to::SupplementaryDataUsed.name()] = opt::OptionValue(std::string(kind));
}

// Replaces the memory failures of the single-model route by one message that tells the user what
// to change.
[[noreturn]] void outOfMemory() {
  QV_THROW(ex::OutOfMemoryException() << ex::ErrMessage(
               "Out of memory error: please consider reducing training dataset size."));
}

}  // namespace

SparseGPTrainDriver::SparseGPTrainDriver(vex::qx::ILog* log, vex::qx::IProgress* progress)
    : LoggedTraining(log, progress), details(new RealDetails()) {}

SparseGPTrainDriver::~SparseGPTrainDriver() = default;

SomeFunction* SparseGPTrainDriver::train(const Matrix& inputs, const Matrix& outputs, const SupplementaryData& given,
                                         opt::OptionsMap& results) {
  beforeTrain(inputs, outputs, results);
  opt::Registry::instance()->validate(options);
  RealDetails& own = realDetails(*this);

  // No more points than base points: the plain GP over the whole sample.
  if (go::NumberOfBasePoints.readAndValidate(options) >= inputs.rows) {
    // The limit itself belongs to this route: with 30 base points, 30 rows are trained here and 31
    // rows go on to the sparse routes.
    GPTrainDriver plain(log.get(), progress.get());
    auto& shared = static_cast<GPDetails&>(*plain.details);
    // The plain driver works under the callback and generator held here, so progress and child
    // creation stay with whoever set them on this driver.
    shared.progress = own.progress;
    shared.generator = own.generator;
    opt::Registry::instance()->validate(options);
    plain.setOptions(options);
    return plain.train(inputs, outputs, given, results);
  }

  Matrix X = inputs, Y = outputs;
  SupplementaryData supplementary = given;
  // Noted before preprocessing, which can empty the weights. Weights that were given and are gone
  // afterwards would otherwise go unreported, because the later branches look at what is left.
  const bool hadWeights = supplementary.weights.size > 0;
  if (GP::preprocessTrainingSupplementaryData(X, Y, supplementary, options) && hadWeights &&
      supplementary.weights.size == 0)
    reportSupplementaryData(results, "PointsWeight");
  GP::checkDataset(X, Y, options);

  const std::shared_ptr<ProgressCallback> callback = trainingCallback(own.progress, *this, options);
  vex::qx::ILog* sink = callback->rootLog();
  // Changes this driver's own options, so it has to run before they are read below or handed to a
  // child driver.
  GP::SparseGPFactory::adjustOptions(options, callback);

  // Categorical inputs are tested first, so with them the componentwise option is not consulted
  // here, even for several outputs.
  const bool categorical = DiscreteClassesTrainDriver::readDiscreteVariables(options).size > 0;
  std::unique_ptr<SomeFunction> result;
  if (categorical) {
    logLine(sink, vex::qx::ILog::Info, "Creating sparse GP approximation with respect to categorical input variables.");
    logLine(sink, vex::qx::ILog::Info, "Creating GP approximator in componentwise mode");
    DiscreteClassesTrainDriver driver(callback, own.generator, &own);
    driver.setOptions(options);
    result.reset(driver.train(X, Y, supplementary, results));
    // The child works on its own options; its seed is copied to the results if it is present
    // there.
    if (to::SeedValue.findValue(driver.options) != driver.options.end())
      results[to::SeedValue.name()] = opt::OptionValue(to::SeedValue.readAndValidate(driver.options));
  } else if (Y.cols >= 2 && to::Componentwise.readAndValidate(options)) {
    logLine(sink, vex::qx::ILog::Info, "Creating sparse GP approximator in componentwise mode");
    HDA2::ComponentwiseTrainDriver driver(callback, own.generator, &own);
    driver.setOptions(options);
    result.reset(driver.train(X, Y, supplementary, results));
    if (to::SeedValue.findValue(driver.options) != driver.options.end())
      results[to::SeedValue.name()] = opt::OptionValue(to::SeedValue.readAndValidate(driver.options));
  } else {
    try {
      bool estimated = false;
      if (supplementary.weights.size > 0) {
        logLine(sink, vex::qx::ILog::Info,
                "Estimating basic parameters of Sparse GP required for proper use of points weights");
        // The estimate reports into a scratch map, so that its entries reach the caller just when
        // the estimate itself becomes the result.
        opt::OptionsMap estimationOptions, scratch;
        const bool differs = GP::prepareWeightsEstimation(options, estimationOptions);
        SupplementaryData weightsOnly;
        weightsOnly.weights = supplementary.weights;
        std::unique_ptr<SomeFunction> estimate(
            GP::SparseGPFactory::create(Sample{X, Y, weightsOnly}, estimationOptions, callback, scratch));
        if (estimate) {
          // The estimate is thrown away and training repeated when the weights make a difference
          // or the estimation used other options. If they do not, or if the user has stopped the
          // training, the estimate is kept as the model.
          if (callback->watch(true) && (GP::weightsMatter(*estimate, supplementary) || differs)) {
            reportSupplementaryData(results, "PointsWeight");
          } else {
            for (const auto& entry : scratch) results.insert(entry);
            result = std::move(estimate);
            estimated = true;
          }
        }
      } else if (supplementary.outputNoiseVariance.rows > 0 && supplementary.outputNoiseVariance.cols > 0) {
        // Reached when there are no weights; if both kinds are present, the weights branch decides
        // what is reported.
        reportSupplementaryData(results, "OutputNoiseVariance");
      }
      if (!estimated) {
        logLine(sink, vex::qx::ILog::Info, "Creating Sparse GP");
        result.reset(GP::SparseGPFactory::create(Sample{X, Y, supplementary}, options, callback, results));
      }
      // A stop is not an error: it is recorded and logged, and a model that exists by then is
      // still returned.
      if (!callback->watch(true)) {
        results[to::TrainExplicitlyAbortedByUser.name()] = opt::OptionValue(callback->interrupted());
        logLine(sink, vex::qx::ILog::Warn, callback->stopMessage().c_str());
      }
      if (result)
        results[to::OptimalError.name()] =
            opt::OptionValue(calculateModelError(*result, Sample{X, Y, SupplementaryData()}));
    } catch (const std::bad_alloc&) {
      // The standard exception and the toolbox's own are caught separately and end in the same
      // message.
      outOfMemory();
    } catch (const ex::OutOfMemoryException&) {
      outOfMemory();
    }
  }
  if (result && to::ErrorPredictors.readAndValidate(options))
    results[to::ErrorPredictors.name()] = opt::OptionValue(hasErrorPrediction(result.get()));
  // Ownership passes to the caller; the pointer is null if the chosen route produced no model.
  return result.release();
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
