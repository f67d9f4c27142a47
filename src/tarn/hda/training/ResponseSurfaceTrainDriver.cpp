/*
 * Trains a response surface on a sample and returns it as a model over the original inputs. train
 * validates the options and either hands several outputs to the componentwise driver or calls
 * trainSurface. trainSurface normalizes the sample, renumbers the categorical inputs to match,
 * trains and wraps the result; if normalization leaves no input or no output, it builds a constant
 * model instead. validateOptionsCompatibility uses the same normalization factory, so its check
 * sees the sizes that training will see. Both training paths report through the shared results
 * map.
 */
#include "tarn/hda/training/ResponseSurfaceTrainDriver.h"

#include "linalg/Exceptions.h"
#include "tarn/common/input/EncodingOptions.h"
#include "tarn/common/training/NormalizationPolicies.h"
#include "tarn/hda/ConstantFunction.h"
#include "tarn/hda/training/ComponentwiseTrainDriver.h"
#include "tarn/hda/training/ResponseSurfaceTrainer.h"
#include "tarn/model/WeightedStatistics.h"
#include "tarn/model/ModelError.h"
#include "tarn/train/framework/ApproximationProblemDefinition.h"
#include "tarn/train/framework/RSMOptions.h"
#include "tarn/train/framework/TrainingOptions.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/options/Registry.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <map>
#include <new>
#include <random>

namespace qv {
namespace k4core {
namespace model {

namespace ex = qv::toolbox::exception;
namespace opt = qv::toolbox::options;
namespace la = linalg;
namespace ro = rsm_options;
namespace to = training_options;
using la::Matrix;
using la::Vector;

namespace {

using RealDetails = TrainDriverRealDetails<ResponseSurfaceTrainDriver, ResponseSurfaceTrainDriver::Details>;

// The cast relies on the constructor having stored a RealDetails in details.
RealDetails& realDetails(const ResponseSurfaceTrainDriver& driver) {
  return static_cast<RealDetails&>(*driver.details);
}

void logLine(vex::qx::ILog* log, vex::qx::ILog::ELogLevel level, const std::string& text) {
  if (log) log->log(level, text.c_str());
}

[[noreturn]] void outOfMemory() {
  QV_THROW(ex::OutOfMemoryException() << ex::ErrMessage(
               "Out of memory error: please consider reducing training dataset size."));
}

std::vector<unsigned int> categoricalInputs(const opt::OptionsMap& settings) {
  return ro::CategoricalVariables.parse(opt::valueToString(ro::CategoricalVariables.readValue(settings)));
}

// The categorical inputs and their declared levels renumbered to the inputs the
// normalization keeps.
void remapCategoricalVariables(const NormalizationWrapper& normalization, int64_t inputs,
                               const opt::OptionsMap& settings, opt::OptionsMap& out) {
  const std::vector<unsigned int> categorical = categoricalInputs(settings);
  // Without categorical inputs nothing is written, so out keeps the settings it came with,
  // declared levels included.
  if (categorical.empty()) return;
  const auto& enumeratorsOption = encoding_options::inputsEnumerators();
  const std::vector<std::vector<double>> enumerators =
      enumeratorsOption.parse(opt::valueToString(enumeratorsOption.readValue(settings)));
  const la::IndexVector kept = normalization.retainedColumns().first;
  std::map<int64_t, int64_t> renumbered;
  // Maps an original column to its position among the kept ones. If columns 0, 2 and 3 are kept,
  // categorical input 2 becomes 1 and the list reads [1].
  for (int64_t i = 0; i < kept.size; ++i) renumbered[kept[i]] = i;
  std::vector<std::vector<double>> levels(static_cast<std::size_t>(kept.size));
  std::string list = "[";
  for (const unsigned int o : categorical) {
    // The range check comes before the lookup, so a wrong index raises an error and is not
    // mistaken for a dropped column.
    if (static_cast<int64_t>(o) >= inputs)
      QV_THROW(la::IndexOutOfBounds() << ex::ErrMessage(
                   (qv::toolbox::text::classicFormat(
                        "Invalid index %1% of categorical variables list. Valid range is [0, %2%)") %
                    o % inputs)
                       .str()));
    const auto it = renumbered.find(o);
    // A categorical input that normalization dropped leaves the list, and its levels go with it.
    if (it == renumbered.end()) continue;
    if (list.size() > 1) list += ",";
    list += std::to_string(it->second);
    // The declared levels may cover fewer inputs than there are; an input beyond their end gets an
    // empty list.
    if (o < enumerators.size()) levels[static_cast<std::size_t>(it->second)] = enumerators[o];
  }
  out[ro::CategoricalVariables.name()] = opt::OptionValue(list + "]");
  if (!enumerators.empty()) {
    std::string text = "[";
    // Writes one bracketed list per kept input, so positions match the new numbering. With [5,7]
    // declared for old input 2 in the example above, the text is [[],[5,7],[]].
    for (std::size_t i = 0; i < levels.size(); ++i) {
      if (i) text += ",";
      text += "[";
      for (std::size_t j = 0; j < levels[i].size(); ++j)
        text += (j ? "," : "") + opt::valueToString(opt::OptionValue(levels[i][j]));
      text += "]";
    }
    out[enumeratorsOption.name()] = opt::OptionValue(text + "]");
  }
}

}  // namespace

// Builds the normalization that the options ask for and passes the categorical columns on as
// columns to keep. The caller owns the returned object.
NormalizationWrapper* createResponseSurfaceNormalization(const Matrix& X, const Matrix& Y, const Vector& weights,
                                                         const opt::OptionsMap& settings) {
  NormalizationWrapper::NormalizationType kind = NormalizationWrapper::NoNormalization;
  switch (ro::Normalization.readAndValidate(settings)) {
    case ro::NormalizationType::None:
      break;
    case ro::NormalizationType::MapStd:
      kind = NormalizationWrapper::MapStd;
      break;
    case ro::NormalizationType::MapMinMax:
      kind = NormalizationWrapper::MapMinmax;
      break;
  }
  // A single point has no spread to scale by, so the requested kind is overridden.
  if (X.rows == 1) kind = NormalizationWrapper::NoNormalization;
  const std::vector<unsigned int> categorical = categoricalInputs(settings);
  if (categorical.empty()) return NormalizationWrapper::create(kind, X, Y, weights, settings);
  // The extra option goes into a copy, so the caller's settings stay as they were.
  opt::OptionsMap copy = settings;
  copy[normalization_options::XColumnsToKeep.name()] =
      opt::OptionValue(opt::valueToString(ro::CategoricalVariables.readValue(settings)));
  return NormalizationWrapper::create(kind, X, Y, weights, copy);
}

ResponseSurfaceTrainDriver::ResponseSurfaceTrainDriver(vex::qx::ILog* log, vex::qx::IProgress* progress)
    : LoggedTraining(log, progress), details(new RealDetails()) {}

ResponseSurfaceTrainDriver::~ResponseSurfaceTrainDriver() = default;

// Runs the training, records the flags of the run and hands ownership of the model to the caller.
// Running out of memory while training surfaces as OutOfMemoryException with advice on the dataset
// size.
SomeFunction* ResponseSurfaceTrainDriver::train(const Matrix& X, const Matrix& Y,
                                                const SupplementaryData& supplementary, opt::OptionsMap& results) {
  beforeTrain(X, Y, results);
  opt::Registry::instance()->validate(options);
  // A single output goes straight to trainSurface, whatever the option says, and the value
  // recorded in results is this effective one.
  const bool componentwise = Y.cols > 1 && to::Componentwise.readAndValidate(options);
  std::unique_ptr<SomeFunction> model;
  RealDetails& own = realDetails(*this);
  // Stays null on the trainSurface path, which checks its own callback for interruption; the check
  // after training therefore covers just the componentwise path.
  std::shared_ptr<ProgressCallback> callback;
  try {
    if (componentwise) {
      callback = trainingCallback(own.progress, *this, options);
      HDA2::ComponentwiseTrainDriver driver(callback, own.generator, &own);
      driver.setOptions(options);
      model.reset(driver.train(X, Y, supplementary, results));
    } else {
      model.reset(trainSurface(X, Y, supplementary, results));
    }
  } catch (const std::bad_alloc&) {
    outOfMemory();
  }
  results[to::Componentwise.name()] = opt::OptionValue(componentwise);
  results[to::ErrorPredictors.name()] = opt::OptionValue(false);
  if (callback && progress && !callback->watch(true))
    results[to::TrainExplicitlyAbortedByUser.name()] = opt::OptionValue(callback->interrupted());
  return model.release();
}

SomeFunction* ResponseSurfaceTrainDriver::trainSurface(const Matrix& X, const Matrix& Y,
                                                       const SupplementaryData& supplementary,
                                                       opt::OptionsMap& results) {
  RealDetails& own = realDetails(*this);
  const std::shared_ptr<ProgressCallback> callback = trainingCallback(own.progress, *this, options);
  callback->readOptions(options);
  vex::qx::ILog* log = callback->rootLog();
  const vex::qx::ILog::ELogLevel level = encoding_options::trainingLogLevel().readAndValidate(options);
  logLine(log, level, "Preprocessing train dataset...");

  std::unique_ptr<NormalizationWrapper> normalization(
      createResponseSurfaceNormalization(X, Y, supplementary.weights, options));
  const std::pair<int64_t, int64_t> sizes = normalization->normalizedSizes();
  std::unique_ptr<SomeFunction> model;
  // Both sizes must be positive, since a surface needs at least one input and one output left
  // after normalization.
  if (sizes.first > 0 && sizes.second > 0) {
    logLine(log, level, "Creating response surface...");
    Sample normalized;
    normalization->normalizeSample(Sample{X, Y, supplementary}, normalized);
    opt::OptionsMap settings = options;
    // Reads the original indices from options and writes the renumbered ones to the copy. The
    // trainer sees normalized columns, so the old numbers could point at the wrong input.
    remapCategoricalVariables(*normalization, X.cols, options, settings);
    std::shared_ptr<random_generator> generator = own.generator;
    // A generator that is already set takes precedence over the seed option. Otherwise seed 0
    // draws a fresh seed from the random device, so such runs differ, while another seed makes the
    // sequence repeatable.
    if (!generator) {
      const int seed = to::SeedValue.readAndValidate(options);
      generator = std::make_shared<random_generator>(
          static_cast<uint32_t>(seed == 0 ? std::random_device()() : static_cast<unsigned>(seed)));
    }
    ApproximationProblemDefinition problem(unsplitDataset(normalized), settings, generator, callback,
                                           makeMatrixCache());
    std::unique_ptr<SomeFunction> trained(HDA2::trainResponseSurfaceModel(problem));
    // The surface works in normalized coordinates, and the wrapper makes it usable with the
    // original ones. release gives up the pointer, so ownership passes to the wrapping call.
    model.reset(normalization->wrapModel(trained.release()));
    if (log) {
      // A missing surface type means that no polynomial surface was reported. The message then
      // depends on the categorical list: with three kept inputs and one listed the model is called
      // constant, with all three listed categorical.
      const auto it = problem.results.find(ro::SurfaceType.name());
      if (it != problem.results.end()) {
        const std::string name = ro::SurfaceType.getEnumeratorName(ro::SurfaceType.readAndValidate(problem.results));
        logLine(log, level,
                (qv::toolbox::text::classicFormat("Done. Real type of the surface created is '%1%'.") % name).str());
      } else {
        const std::vector<unsigned int> listed = categoricalInputs(problem.results);
        logLine(log, level,
                static_cast<int64_t>(listed.size()) < sizes.first ? "Constant model created."
                                                                  : "Categorical model created.");
      }
    }
    // Entries from the trainer replace those of the same name already in results.
    for (const auto& entry : problem.results) results[entry.first] = entry.second;
    // An interrupted training still returns its model; the flag and the warning tell the caller
    // about the stop.
    if (!callback->watch(true)) {
      results[to::TrainExplicitlyAbortedByUser.name()] = opt::OptionValue(callback->interrupted());
      logLine(log, vex::qx::ILog::Warn, callback->stopMessage());
    }
  } else {
    logLine(log, level,
            (qv::toolbox::text::classicFormat("Effective dimensionality of train dataset is %1% (input) %2% (output)") %
             sizes.first % sizes.second)
                .str());
    Vector means(Y.cols);
    calculateWeightedMean(supplementary.weights, Y, means, std::numeric_limits<double>::quiet_NaN());
    const Vector deviations = constantModelDeviations(supplementary.weights, Y);
    const bool smoothable = ro::SmoothingRequired.readAndValidate(options);
    Sample kept{X, Y, supplementary};
    // This model is built from the original sample and input count, so it needs no normalization
    // wrapper. It receives a clone of the sample rather than the local one.
    model.reset(HDA2::ConstantFunction::create(
        X.cols, means, smoothable ? HDA2::ConstantFunction::Smoothable : HDA2::ConstantFunction::NotSmoothable,
        deviations, kept.clone()));
    logLine(log, level, "Constant model created.");
  }
  // Computed on the original sample for both branches, so the error is in the units of the
  // original outputs.
  results[to::OptimalError.name()] = opt::OptionValue(calculateModelError(*model, Sample{X, Y, supplementary}));
  return model.release();
}

// Returns true when message stays empty. Stepwise selection handles one output at a time, so the
// check matters for several outputs trained jointly.
bool ResponseSurfaceTrainDriver::validateOptionsCompatibility(const Matrix& X, const Matrix& Y,
                                                              const SupplementaryData& supplementary,
                                                              const opt::OptionsMap& settings, std::string& message) {
  message.clear();
  if (ro::FeatureSelection.readAndValidate(settings) == ro::FeatureSelectionAlgorithm::StepwiseFit && Y.cols > 1 &&
      !to::Componentwise.readAndValidate(settings)) {
    std::unique_ptr<NormalizationWrapper> normalization(
        createResponseSurfaceNormalization(X, Y, supplementary.weights, settings));
    // Counts outputs after normalization: two columns in Y of which one remains pass the check.
    // With no inputs left a constant model is built and the selection never runs, so that case
    // passes too.
    const std::pair<int64_t, int64_t> sizes = normalization->normalizedSizes();
    if (sizes.first != 0 && sizes.second > 1)
      message +=
          "'StepwiseFit' feature selection algorithm can be used with 1-D response data only.You should turn "
          "componentwise mode on or use another feature selection algorithm.";
  }
  return message.empty();
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
