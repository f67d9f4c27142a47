/*
 * Trains one co-Kriging model from samples of different fidelity, the last being the high-fidelity
 * one. The sample-vector entry checks widths, stacks the lower samples into one matrix pair and
 * hands over to a pair overload, which ends in trainPair. There the details object builds either
 * one model for the outputs together or one per output, joined afterwards. The two drivers differ
 * in that details object, a name prefix and a flag. Settings are read from this->options, while
 * the options parameter carries results back to the caller.
 */
#include "tarn/gp/multifidelity/training/CoKrigingTrainDriver.h"

#include "linalg/Exceptions.h"
#include "tarn/common/blackbox/BlackboxBasedFunction.h"
#include "tarn/common/blackbox/ComponentwiseBlackboxBasedErrorPredictor.h"
#include "tarn/common/blackbox/ComponentwiseBlackboxBasedFunction.h"
#include "tarn/common/output/ConcatenatedErrorPredictor.h"
#include "tarn/gp/multifidelity/BlackboxBasedCoGPCalculator.h"
#include "tarn/gp/multifidelity/BlackboxBasedCoGPFunction.h"
#include "tarn/gp/multifidelity/CoGPFunction.h"
#include "tarn/gp/multifidelity/training/CoGPFactory.h"
#include "tarn/gp/training/GPUtilities.h"
#include "tarn/model/SomeFunction.h"
#include "tarn/train/framework/TrainingOptions.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/options/Registry.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <exception>
#include <new>

namespace qv {
namespace k4core {
namespace model {

namespace ex = qv::toolbox::exception;
namespace opt = qv::toolbox::options;
namespace to = training_options;
using linalg::Matrix;

namespace {

// Picks the model class from the calculator's runtime type, and steps down to a model without
// error prediction when the richer one is not wanted, cannot estimate some output or fails to
// build for a reason other than memory.
class CoKrigingTrainDriverRealDetails : public CoKrigingTrainDriver::CoKrigingTrainDriverDetails {
 public:
  SomeFunction* createSingleFunction(const Matrix& lowInputs, const Matrix& lowOutputs, const Matrix& highInputs,
                                     const Matrix& highOutputs, const opt::OptionsMap& settings,
                                     const std::shared_ptr<ProgressCallback>& callback,
                                     opt::OptionsMap& results) override {
    const opt::OptionsMap copy = MultiFidelityTrainDriver::trainerOptions(settings);
    // Shared ownership matters here: the cast below adds a second owner, so the calculator is
    // still usable for the later fallbacks if building the blackbox-based function throws.
    std::shared_ptr<GP::CoGPCalculator> calculator(
        GP::CoGPFactory::create(lowInputs, lowOutputs, highInputs, highOutputs, copy, callback, results));
    if (!calculator) return nullptr;
    if (auto blackboxBased = std::dynamic_pointer_cast<GP::BlackboxBasedCoGPCalculator>(calculator)) {
      if (!GP::coKrigingEstimatesEveryOutput(*calculator))
        return GP::BlackboxBasedCoGPFunctionNoAE::create(blackboxBased);
      try {
        return GP::BlackboxBasedCoGPFunction::create(blackboxBased);
      } catch (const std::bad_alloc&) {
        // The memory handlers must stay ahead of the std::exception one. bad_alloc derives from
        // std::exception, so otherwise running out of memory would be swallowed and answered with
        // yet another allocation in the fallback.
        throw;
      } catch (const ex::OutOfMemoryException&) {
        throw;
      } catch (const std::exception&) {
      }
    }
    // Also reached when the blackbox-based function could not be built. The callback is asked
    // last, and just when error prediction is both requested and possible; if watch returns false,
    // the plain function below is still returned, so the trained calculator is not lost.
    if (to::ErrorPredictors.readAndValidate(settings) && GP::coKrigingEstimatesEveryOutput(*calculator) &&
        (!callback || callback->watch(true))) {
      try {
        return GP::CoGPFunctionWithErrorPrediction::create(calculator);
      } catch (const std::bad_alloc&) {
        throw;
      } catch (const ex::OutOfMemoryException&) {
        throw;
      } catch (const std::exception&) {
      }
    }
    return GP::CoGPFunction::create(calculator);
  }
};

// Works with a blackbox-based calculator from the start, so there is no cast and no fallback: an
// exception from building the function reaches the caller.
class TrainDriverImplementationDetails : public CoKrigingTrainDriver::CoKrigingTrainDriverDetails {
 public:
  SomeFunction* createSingleFunction(const Matrix& lowInputs, const Matrix& lowOutputs, const Matrix& highInputs,
                                     const Matrix& highOutputs, const opt::OptionsMap& settings,
                                     const std::shared_ptr<ProgressCallback>& callback,
                                     opt::OptionsMap& results) override {
    const opt::OptionsMap copy = MultiFidelityTrainDriver::trainerOptions(settings);
    std::shared_ptr<GP::BlackboxBasedCoGPCalculator> calculator(
        GP::BlackboxBasedCoGPFactory::create(lowInputs, lowOutputs, highInputs, highOutputs, copy, callback, results));
    if (!calculator) return nullptr;
    // An output without an estimate (one constant in the high-fidelity sample): no
    // estimates at all rather than a NaN one.
    if (!GP::coKrigingEstimatesEveryOutput(*calculator)) return GP::BlackboxBasedCoGPFunctionNoAE::create(calculator);
    return GP::BlackboxBasedCoGPFunction::create(calculator);
  }
};

// The per-output models joined output by output, with their error predictors.
SomeFunction* joinOutputs(const std::vector<std::shared_ptr<SomeFunction>>& models, bool blackboxBased) {
  bool anyBlackbox = blackboxBased;
  // One blackbox-based component is enough to choose the blackbox-based join. A null entry counts
  // as not blackbox-based, because dynamic_cast of a null pointer gives null.
  for (const auto& m : models) anyBlackbox = anyBlackbox || dynamic_cast<const BlackboxBasedFunction*>(m.get());
  if (anyBlackbox) {
    // With the flag set, a failed join is an error for the caller. Without it, the same call is
    // tried below, and failures other than memory ones end in the plain concatenation.
    if (blackboxBased) return details::ComponentwiseBlackboxBasedErrorPredictor::createFromComponents(models, false);
    try {
      return details::ComponentwiseBlackboxBasedErrorPredictor::createFromComponents(models, false);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const ex::OutOfMemoryException&) {
      throw;
    } catch (const std::exception&) {
    }
  }
  return HDA2::ConcatenatedErrorPredictor::createWrapped(models, false);
}

}  // namespace

// Installs the default details object; a derived constructor runs afterwards and may replace it.
CoKrigingTrainDriver::CoKrigingTrainDriver(vex::qx::ILog* log, vex::qx::IProgress* progress)
    : MultiFidelityTrainDriver(log, progress), details(new CoKrigingTrainDriverRealDetails()) {}

CoKrigingTrainDriver::~CoKrigingTrainDriver() = default;

void CoKrigingTrainDriver::splitOptions(const opt::OptionsMap& options, opt::OptionsMap& coarse,
                                        opt::OptionsMap& difference, opt::OptionsMap& fineOnly) {
  GP::CoGPFactory::splitOptions(options, coarse, difference, fineOnly);
}

SomeFunction* CoKrigingTrainDriver::train(const std::vector<Sample>& samples, opt::OptionsMap& options) {
  onTrainStart();
  opt::Registry::instance()->validate(this->options);
  // Has to come before samples.back(), which is undefined on an empty vector.
  requireSeveralSamples(samples.size());
  opt::OptionsMap coarse, difference, fineOnly;
  splitOptions(this->options, coarse, difference, fineOnly);
  const Sample& high = samples.back();
  GP::checkDataset(high.inputs, high.outputs, difference);
  int64_t rows = 0;
  for (std::size_t i = 0; i + 1 < samples.size(); ++i) {
    const Sample& low = samples[i];
    // First pass compares input widths, second pass output widths. If sample 0 has 3 input columns
    // and the high one has 2, the message names dataset #0, 3-dimensional input and 2 dimensional
    // input; the index counts from zero.
    for (const bool inputs : {true, false}) {
      const int64_t own = inputs ? low.inputs.cols : low.outputs.cols;
      const int64_t expected = inputs ? high.inputs.cols : high.outputs.cols;
      if (own != expected)
        QV_THROW(ex::WrongArgumentException()
                 << ex::ErrMessage((qv::toolbox::text::classicFormat(
                                        "The low fidelity dataset #%1% has %2%-dimensional %4% while high fidelity "
                                        "dataset has %3% dimensional %4%") %
                                    i % own % expected % (inputs ? "input" : "output"))
                                       .str()));
    }
    GP::checkDataset(low.inputs, low.outputs, coarse);
    rows += low.inputs.rows;
  }
  // With a single low-fidelity sample there is nothing to stack, so its matrices are passed on
  // without a copy.
  if (samples.size() == 2) return train(samples[0].inputs, samples[0].outputs, high.inputs, high.outputs, options);
  Matrix lowInputs(rows, high.inputs.cols), lowOutputs(rows, high.outputs.cols);
  // Runs on across samples and is not reset: with low samples of 4 and 6 rows, the second one
  // fills rows 4 to 9 of the 10-row matrices.
  int64_t row = 0;
  for (std::size_t i = 0; i + 1 < samples.size(); ++i) {
    const Sample& low = samples[i];
    for (int64_t r = 0; r < low.inputs.rows; ++r, ++row) {
      for (int64_t c = 0; c < lowInputs.cols; ++c) lowInputs(row, c) = low.inputs(r, c);
      for (int64_t c = 0; c < lowOutputs.cols; ++c) lowOutputs(row, c) = low.outputs(r, c);
    }
  }
  return train(lowInputs, lowOutputs, high.inputs, high.outputs, options);
}

SomeFunction* CoKrigingTrainDriver::train(const Matrix& lowInputs, const Matrix& lowOutputs, const Matrix& highInputs,
                                          const Matrix& highOutputs, opt::OptionsMap& options) {
  return trainPair(lowInputs, lowOutputs, highInputs, highOutputs, options, "", false);
}

SomeFunction* CoKrigingTrainDriver::trainPair(const Matrix& lowInputs, const Matrix& lowOutputs,
                                              const Matrix& highInputs, const Matrix& highOutputs,
                                              opt::OptionsMap& options, const std::string& namePrefix,
                                              bool blackboxBased) {
  onTrainStart();
  opt::Registry::instance()->validate(this->options);
  {
    // These split maps serve the dataset checks alone; the trainer gets the unsplit this->options.
    // The checks are made here too because the pair overloads can be entered without the
    // sample-vector one.
    opt::OptionsMap coarse, difference, fineOnly;
    splitOptions(this->options, coarse, difference, fineOnly);
    GP::checkDataset(lowInputs, lowOutputs, coarse);
    GP::checkDataset(highInputs, highOutputs, difference);
  }
  // Widths must agree, but row counts are free to differ between the fidelities.
  if (lowInputs.cols != highInputs.cols || lowOutputs.cols != highOutputs.cols)
    QV_THROW(linalg::UnconformedDimensions()
             << ex::ErrMessage("High and low fidelity samples have different vector sizes"));

  const std::shared_ptr<ProgressCallback> callback = createTrainingCallback();
  vex::qx::ILog* log = callback->rootLog();
  const int64_t outputs = highOutputs.cols;
  const bool componentwise = componentwiseMode(outputs);
  const vex::qx::ILog::ELogLevel level = trainingLogLevel();
  // For example, the blackbox-based driver in componentwise mode yields "componentwise
  // blackbox-based VFGP approximator".
  const std::string name = (componentwise ? "componentwise " : "") + namePrefix + "VFGP approximator";
  logLine(log, level, (qv::toolbox::text::classicFormat("Creating %1%...") % name).str());

  CoKrigingTrainDriverDetails& trainer = *details;
  std::unique_ptr<SomeFunction> model;
  if (!componentwise) {
    model.reset(guardMemory([&] {
      return trainer.createSingleFunction(lowInputs, lowOutputs, highInputs, highOutputs, this->options, callback,
                                          options);
    }));
  } else {
    logLine(log, vex::qx::ILog::Info, "Creating GP approximator in componentwise mode");
    // Results gather here first, so the caller's map gets none of them if some output ends up
    // without a model.
    opt::OptionsMap merged;
    const auto models = trainOutputs(
        *callback, level, outputs, "Training approximator for the output #%d...",
        [&](int64_t k, opt::OptionsMap& results) {
          // The bounds are inclusive: k, k keeps column k as a one-column matrix with its rows
          // intact. The inputs are shared by the outputs and passed whole.
          const Matrix low = lowOutputs.subarray(0, lowOutputs.rows - 1, k, k);
          const Matrix high = highOutputs.subarray(0, highOutputs.rows - 1, k, k);
          return guardMemory([&] {
            return trainer.createSingleFunction(lowInputs, low, highInputs, high, this->options, callback, results);
          });
        },
        merged);
    // A partial set is dropped, not joined: 2 models for 3 outputs give null.
    if (static_cast<int64_t>(models.size()) < outputs) return nullptr;
    model.reset(joinOutputs(models, blackboxBased));
    // Overwrites entries of the same name already in the caller's map.
    for (const auto& entry : merged) options[entry.first] = entry.second;
  }
  // The unique_ptr still owns the model here, so it is freed if reporting throws; release then
  // passes ownership to the caller.
  reportModel(model.get(), to::ErrorPredictors.readAndValidate(this->options), highInputs, highOutputs, log, level,
              name, options);
  return model.release();
}

BlackboxBasedCoKrigingTrainDriver::BlackboxBasedCoKrigingTrainDriver(vex::qx::ILog* log, vex::qx::IProgress* progress)
    : CoKrigingTrainDriver(log, progress) {
  // The base constructor has already installed its own details object; reset destroys that one and
  // puts the blackbox-based builder in its place.
  details.reset(new TrainDriverImplementationDetails());
}

BlackboxBasedCoKrigingTrainDriver::~BlackboxBasedCoKrigingTrainDriver() = default;

SomeFunction* BlackboxBasedCoKrigingTrainDriver::train(const Matrix& lowInputs, const Matrix& lowOutputs,
                                                       const Matrix& highInputs, const Matrix& highOutputs,
                                                       opt::OptionsMap& options) {
  // The true flag goes with the details object set in the constructor: it makes joinOutputs insist
  // on a blackbox-based join in componentwise mode.
  return trainPair(lowInputs, lowOutputs, highInputs, highOutputs, options, "blackbox-based ", true);
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
