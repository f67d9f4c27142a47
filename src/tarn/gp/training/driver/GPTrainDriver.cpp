/*
 * Trains a Gaussian process on a sample, optionally continuing from an initial model, and decides
 * whether such a model can be continued. Training first cleans up the supplementary data and
 * checks the dataset, then hands over to a sub-driver for categorical inputs or for componentwise
 * outputs, or else builds the GP here. The direct route checks the initial model, stacks its kept
 * samples with the new ones, settles the trend, makes a preliminary estimate if there are weights,
 * trains the final GP and replaces it if it is degenerate. The sub-drivers share the random
 * generator and progress callback of this driver, and their findings go into the same results map.
 * The returned model belongs to the caller and may be null.
 */
#include "tarn/gp/training/driver/GPTrainDriver.h"

#include "tarn/common/gpcomponents/GPComponents.h"
#include "tarn/common/input/EncodingOptions.h"
#include "tarn/gp/training/driver/GPDriverSupport.h"
#include "tarn/gp/training/GPFactory.h"
#include "tarn/gp/training/GPUtilities.h"
#include "tarn/hda/training/ApproximationTrainDriver.h"
#include "tarn/hda/training/ComponentwiseTrainDriver.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/ModelError.h"
#include "tarn/train/framework/GPOptions.h"
#include "tarn/train/classes/DiscreteClassesTrainDriver.h"
#include "tarn/train/framework/TrainingOptions.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/options/Registry.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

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

using RealDetails = TrainDriverRealDetails<GPTrainDriver, GPTrainDriver::GPTrainDriverDetails>;

// The cast is valid because the constructor puts a RealDetails into details. The reference is
// mutable even for a const driver, as constness does not extend to the object pointed to.
RealDetails& realDetails(const GPTrainDriver& driver) { return static_cast<RealDetails&>(*driver.details); }

bool hasNoise(const SupplementaryData& data) {
  return data.outputNoiseVariance.rows > 0 && data.outputNoiseVariance.cols > 0;
}

void logLine(vex::qx::ILog* log, vex::qx::ILog::ELogLevel level, const std::string& text) {
  if (log) log->log(level, text.c_str());
}

// The type alone is not enough: a model can implement the interface and still hold no predictors,
// which counts as no error prediction.
bool hasErrorPrediction(const SomeFunction* model) {
  const auto* predicting = dynamic_cast<const SomeFunctionWithErrorPrediction*>(model);
  return predicting && predicting->size() > 0;
}

// The seed a sub-driver settled, copied into the caller's results.
void copySeed(const TunableObject& subDriver, opt::OptionsMap& results) {
  // Without a seed in the sub-driver's options, the results are left as they are.
  if (to::SeedValue.findValue(subDriver.options) == subDriver.options.end()) return;
  results[to::SeedValue.name()] = opt::OptionValue(to::SeedValue.readAndValidate(subDriver.options));
}

void reportSupplementaryData(opt::OptionsMap& results, const char* kind) {
  results[to::SupplementaryDataUsed.name()] = opt::OptionValue(std::string(kind));
}

// The regressors of the model as a trend, into trend; false (trend null) when the model is
// not made of regressor functions or holds none (a constant model).
bool pretrainedTrend(const SomeFunction& model, std::shared_ptr<SomeFunction>& trend) {
  // Running out of memory says nothing about the model, so those errors pass through; other
  // library exceptions are read as "no usable regressors".
  try {
    trend.reset(extractLinearFunctionsCollection(model));
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const ex::OutOfMemoryException&) {
    throw;
  } catch (const ex::Exception&) {
    trend.reset();
  }
  return trend != nullptr;
}

[[noreturn]] void outOfMemory() {
  QV_THROW(ex::OutOfMemoryException() << ex::ErrMessage(
               "Out of memory error: please consider reducing training dataset size."));
}

}  // namespace

GPTrainDriver::GPTrainDriver(vex::qx::ILog* log, vex::qx::IProgress* progress)
    : LoggedTraining(log, progress), details(new RealDetails()) {}

GPTrainDriver::~GPTrainDriver() = default;

SomeFunction* GPTrainDriver::train(const Matrix& X, const Matrix& Y, const SupplementaryData& supplementary,
                                   opt::OptionsMap& results) {
  return train(nullptr, Sample{X, Y, supplementary}, results);
}

// The order matters: options are validated before they are read, and the routes below work on
// preprocessed copies, since the caller's sample is const and merging may change its rows.
SomeFunction* GPTrainDriver::train(const SomeFunction* initialModel, const Sample& sample, opt::OptionsMap& results) {
  beforeTrain(sample.inputs, sample.outputs, results);
  opt::Registry::instance()->validate(options);

  Matrix X = sample.inputs, Y = sample.outputs;
  SupplementaryData supplementary = sample.supplementary;
  // Remembered because an empty weight vector after preprocessing does not tell whether weights
  // were dropped or never given.
  const bool hadWeights = supplementary.weights.size > 0;
  // Weights dropped for being equal are still reported as used, which has to happen here because
  // the weighted branch below no longer sees them. The preprocessing stands first in the condition
  // so that it runs whether or not there were weights.
  if (GP::preprocessTrainingSupplementaryData(X, Y, supplementary, options) && hadWeights &&
      supplementary.weights.size == 0)
    reportSupplementaryData(results, "PointsWeight");

  GP::checkDataset(X, Y, options);

  RealDetails& own = realDetails(*this);
  const std::shared_ptr<ProgressCallback> callback = trainingCallback(own.progress, *this, options);
  vex::qx::ILog* log = callback->rootLog();

  const vex::qx::ILog::ELogLevel level = encoding_options::trainingLogLevel().readAndValidate(options);
  // Categorical inputs take precedence: a sample with both categorical inputs and several outputs
  // goes to the driver for discrete variables, even if the componentwise option is on.
  const bool categorical = DiscreteClassesTrainDriver::readDiscreteVariables(options).size > 0;
  // With a single output there is nothing to split, so the option is not even read.
  const bool componentwise = Y.cols >= 2 && to::Componentwise.readAndValidate(options);

  const std::string name = categorical     ? "GP approximator with categorical inputs"
                           : componentwise ? "componentwise GP approximator"
                                           : "GP approximator";
  logLine(log, level, (qv::toolbox::text::classicFormat("Creating %1%...") % name).str());

  std::unique_ptr<SomeFunction> result;
  if (categorical) {
    // The sub-driver receives the preprocessed data but the unmodified initial model; neither the
    // compatibility check nor the stacking below is done for it here.
    DiscreteClassesTrainDriver driver(callback, own.generator, &own);
    driver.setOptions(options);
    result.reset(driver.train(initialModel, Sample{X, Y, supplementary}, results));
    copySeed(driver, results);
  } else if (componentwise) {
    HDA2::ComponentwiseTrainDriver driver(callback, own.generator, &own);
    driver.setOptions(options);
    result.reset(driver.train(initialModel, Sample{X, Y, supplementary}, results));
    copySeed(driver, results);
  } else {
    std::string reason;
    // Done before stacking, so that the model is compared with the new sample alone.
    if (!GPTrainDriver::checkInitialModel(initialModel, Sample{X, Y, supplementary}, reason))
      QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(reason));

    std::shared_ptr<GP::GPCalculator> initialCalculator;
    if (initialModel) {
      const auto calculators = extractGPCalculators(initialModel);
      // A model with no GP part or several leaves the calculator null. Such a model can still pass
      // the check as a source of regressors for an HDA trend.
      if (calculators.size() == 1) initialCalculator = calculators.front().first;
      // The stacked sample replaces inputs, outputs and supplementary data together, before the
      // trend is chosen, so that the trend, the GP and the final error all use the old and new
      // points.
      if (const auto* keeper = dynamic_cast<const TrainingSampleExtractor*>(initialModel)) {
        Sample combined = GP::stackKeptSamples(*keeper, initialCalculator.get(), Sample{X, Y, supplementary});
        X = combined.inputs;
        Y = combined.outputs;
        supplementary = combined.supplementary;
      }
    }

    const go::GPTrendType trend = GP::resolveDriverTrendType(options, initialCalculator.get());
    // Accepts the known trend kinds and throws on a value outside them, before any costly training
    // starts.
    switch (trend) {
      case go::GPTrendType::None:
      case go::GPTrendType::Linear:
      case go::GPTrendType::PureQuadratic:
      case go::GPTrendType::Auto:
        break;
      case go::GPTrendType::HDA:
        break;
      default: {
        ex::UnknownEnumerator e;
        QV_THROW(e << ex::ErrName(go::Trend.name()) << ex::ErrValue(std::to_string(static_cast<int>(trend))));
      }
    }
    std::shared_ptr<SomeFunction> trendModel;
    if (trend == go::GPTrendType::HDA && initialModel) {
      // The regressors of an HDA initial model serve as the trend; a model that holds none
      // has its trend trained below.
      if (pretrainedTrend(*initialModel, trendModel)) logLine(log, level, "Using pre-trained HDA trend approximator.");
    }
    if (trend == go::GPTrendType::HDA && !trendModel) {
      const std::string trendName = "HDA trend approximator";
      logLine(log, level, (qv::toolbox::text::classicFormat("Creating %1%...") % trendName).str());
      HDA2::ApproximationTrainDriver hda(callback, own.generator);
      try {
        hda.setOptions(options);
        // A trend trained here sees the same stacked and preprocessed sample as the GP and writes
        // into the same results.
        trendModel.reset(hda.train(X, Y, supplementary, results));
      } catch (const std::bad_alloc&) {
        QV_THROW(ex::OutOfMemoryException() << ex::ErrMessage(
                     "Out of memory error: please consider reducing training dataset size or avoid using HDA trend "
                     "function."));
      }
      const auto aborted = results.find(to::TrainExplicitlyAbortedByUser.name());
      bool stopped = aborted != results.end() && opt::valueAs<bool>(aborted->second);
      // The callback is asked only if the trend training did not report an abort itself. A refusal
      // to continue counts as an abort by the user only when the callback says it was interrupted.
      if (!stopped && !callback->watch(true)) {
        stopped = callback->interrupted();
        results[to::TrainExplicitlyAbortedByUser.name()] = opt::OptionValue(stopped);
      }
      logLine(log, level, trendModel ? trendName + " successfully created" : "Failed to create " + trendName);
      // After an interruption the trend alone is the result. It is cloned because a shared_ptr
      // cannot give up its object, while the caller expects to own what it gets.
      if (stopped || callback->interrupted()) return trendModel ? trendModel->clone() : nullptr;
      copySeed(hda, results);
    }

    try {
      bool estimated = false;
      // What the weights mean for a GP is judged against an estimate, so one is trained first on
      // the same points with empty supplementary data.
      if (supplementary.weights.size > 0) {
        logLine(log, vex::qx::ILog::Info,
                "Estimating basic parameters of GP required for proper use of points weights");
        opt::OptionsMap estimationOptions;
        const bool differs = GP::prepareWeightsEstimation(options, estimationOptions);
        std::unique_ptr<SomeFunction> estimate(
            GP::GPFactoryBase::create(Sample{X, Y, SupplementaryData()}, trendModel, estimationOptions, callback));
        if (estimate) {
          // The estimate is discarded if the weights change the model or if its options differ
          // from those of a final model. Otherwise it already is the final model and a second
          // training is saved. If the callback asks to stop, the estimate is kept as the best
          // available result.
          if (callback->watch(true) && (GP::weightsMatter(*estimate, supplementary) || differs)) {
            // Frees the estimate before the weighted GP is built, so that the two are not held in
            // memory at once.
            estimate.reset();
            reportSupplementaryData(results, "PointsWeight");
          } else {
            result = std::move(estimate);
            estimated = true;
          }
        }
      } else if (hasNoise(supplementary)) {
        reportSupplementaryData(results, "OutputNoiseVariance");
      }

      // Also reached when the estimation yields no model, in which case the weighted training goes
      // ahead directly.
      if (!estimated) {
        opt::OptionsMap trainingOptions = options;
        if (initialCalculator) {
          // The initial model has passed this check before; the call is needed again because it
          // also writes the settings fixed by the calculator into trainingOptions. The two
          // assignments below then make the training start from its hyper-parameters.
          const std::string reasons =
              formatInitialModelReasons(GP::initialCalculatorReasons(options, *initialCalculator, trainingOptions));
          if (!reasons.empty()) QV_THROW(ex::InvalidProblem() << ex::ErrMessage(reasons));
          trainingOptions[go::InitialTheta.name()] = opt::OptionValue(GP::hyperParametersText(*initialCalculator));
          trainingOptions[go::IncrementalModelTraining.name()] = opt::OptionValue(true);
        }
        result.reset(GP::GPFactoryBase::create(Sample{X, Y, supplementary}, trendModel, trainingOptions, callback));
      }

      // A stop does not discard a GP that was obtained; only if there is none does a copy of the
      // trend take its place. The results record whether the stop was an interruption.
      if (!callback->watch(true)) {
        if (!result && trendModel) result.reset(trendModel->clone());
        results[to::TrainExplicitlyAbortedByUser.name()] = opt::OptionValue(callback->interrupted());
        logLine(log, vex::qx::ILog::Warn, callback->stopMessage());
      }
      // A degenerate GP gives way to a response surface of its trend kind.
      if (result && GP::isDegenerateModel(result.get())) {
        std::unique_ptr<SomeFunction> surface(
            GP::degenerateModelFallback(trend, Sample{X, Y, supplementary}, options, callback, own.generator));
        // A null surface leaves the degenerate GP as the result, so the fallback cannot lose a
        // model.
        if (surface) result = std::move(surface);
      }
      // Computed after the possible replacement, so that it describes the model actually returned.
      // The empty supplementary data keeps weights and noise variances out of the error.
      if (result)
        results[to::OptimalError.name()] =
            opt::OptionValue(calculateModelError(*result, Sample{X, Y, SupplementaryData()}));
    } catch (const std::bad_alloc&) {
      outOfMemory();
    } catch (const ex::OutOfMemoryException&) {
      outOfMemory();
    }
  }

  // Replaces the requested setting with what the model really offers; this applies to all three
  // routes.
  if (result && to::ErrorPredictors.readAndValidate(options))
    results[to::ErrorPredictors.name()] = opt::OptionValue(hasErrorPrediction(result.get()));
  logLine(log, level, result ? name + " successfully created" : "Failed to create " + name);
  return result.release();
}

// Having no initial model is acceptable. Otherwise the reasons are collected and reported
// together, so that a user sees several problems in one go; reason is empty whenever the answer is
// true.
bool GPTrainDriver::checkInitialModel(const SomeFunction* initialModel, const Sample& sample, std::string& reason) {
  reason.clear();
  if (!initialModel) return true;
  RealDetails& own = realDetails(*this);
  const std::shared_ptr<ProgressCallback> callback = trainingCallback(own.progress, *this, options);
  // The decision is left to the driver that would do the training, because each output has its own
  // model there.
  if (sample.outputs.cols > 1 && to::Componentwise.readAndValidate(options)) {
    HDA2::ComponentwiseTrainDriver driver(callback, own.generator, &own);
    driver.setOptions(options);
    return driver.checkInitialModel(initialModel, sample, reason);
  }

  std::vector<std::string> reasons;
  appendInitialModelSizeReasons(*initialModel, sample, reasons);
  bool weightsRule = false;
  const auto calculators = extractGPCalculators(initialModel);
  // Without exactly one GP part, the model can only serve as a trend, which requires the HDA trend
  // kind and usable regressors. The trend is resolved without a calculator, as there is none to
  // consult.
  if (calculators.size() != 1) {
    std::shared_ptr<SomeFunction> trend;
    if (GP::resolveDriverTrendType(options, nullptr) == go::GPTrendType::HDA) {
      if (!pretrainedTrend(*initialModel, trend))
        reasons.push_back("the initial model given is not acceptable trend model");
    } else
      reasons.push_back("the initial model given is not GP model nor acceptable trend model");
  } else if (calculators.front().first) {
    // The check writes fixed settings into its last argument; a scratch copy takes them, since
    // only the reasons matter here and the driver's options must not change.
    opt::OptionsMap scratch = options;
    for (std::string& r : GP::initialCalculatorReasons(options, *calculators.front().first, scratch))
      reasons.push_back(std::move(r));
    weightsRule = true;
  } else if (calculators.front().second.size == 0) {
    reasons.push_back("the initial GP model is invalid");
    weightsRule = true;
  } else {
    return true;
  }

  // Weights rule out continuing a GP wherever they occur, so the samples kept by the model are
  // searched as well as the new one, until the first weighted sample is found. A model used only
  // as a trend is exempt.
  if (weightsRule) {
    bool weighted = sample.supplementary.weights.size > 0;
    if (const auto* keeper = dynamic_cast<const TrainingSampleExtractor*>(initialModel))
      for (uint64_t j = 0; j < keeper->trainingSamplesCount() && !weighted; ++j)
        weighted = keeper->trainingSampleData(j).supplementary.weights.size > 0;
    // The final '.' comes from the formatting.
    if (weighted) reasons.push_back("The incremental training of Gaussian models does not yet support points weight");
  }
  if (reasons.empty()) return true;
  reason = formatInitialModelReasons(reasons);
  return false;
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
