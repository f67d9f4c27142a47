/*
 * Trains a model through a driver it takes over, measures the error of a finished model and writes
 * both outcome and log lines for the caller. The report calls the error function for a model that
 * exists, and that function evaluates at most about 1000 points, so its cost stays bounded on
 * large samples. Results go into a map owned by the caller, where merged factory values come first
 * and measured values are then written over them.
 */
#include "tarn/train/framework/TrainedModelReport.h"

#include "tarn/common/input/EncodingOptions.h"
#include "tarn/common/training/DatasetSplitter.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/SomeFunction.h"
#include "tarn/model/ModelError.h"
#include "tarn/train/framework/ApproximationProblemDefinition.h"
#include "tarn/train/framework/TrainingOptions.h"
#include "toolbox/options/OptionEnum.h"

#include <algorithm>

namespace qv {
namespace k4core {
namespace model {

namespace opt = ::qv::toolbox::options;
namespace to = training_options;
namespace so = dataset_splitter_options;

SomeFunction* trainWithSubDriver(std::unique_ptr<BasicTrainDriver> driver, const opt::OptionsMap& settings,
                                 const linalg::Matrix& X, const linalg::Matrix& Y, opt::OptionsMap& results) {
  // Comes first, so that refused settings raise before any training. The unique_ptr parameter
  // deletes the driver on each way out.
  driver->setOptions(settings);
  // Incremental training is a separate interface, not part of BasicTrainDriver, so only a
  // dynamic_cast can find it.
  if (auto* incremental = dynamic_cast<IncrementalTrainingDriver*>(driver.get())) {
    Sample sample;
    sample.inputs = X;
    sample.outputs = Y;
    return incremental->train(nullptr, sample, results);
  }
  return driver->train(X, Y, results);
}

double trainedModelError(const SomeFunction& model, const linalg::Matrix& X, const linalg::Matrix& Y) {
  // The share of points to evaluate: 1 for 500 rows, 0.25 for 4000. With no rows the division
  // gives infinity and min brings it back to 1.
  const double held = std::min(1000.0 / static_cast<double>(X.rows), 1.0);
  // The exact comparison works because min returns the literal 1.0 itself when it caps the share.
  if (held == 1.0) {
    Sample whole;
    whole.inputs = X;
    whole.outputs = Y;
    return calculateModelError(model, whole);
  }
  opt::OptionsMap split;
  split[so::DatasetPartitioningType.name()] = opt::OptionValue(static_cast<int>(DatasetSplitterOptions::Random));
  // For 4000 rows the ratio is 0.75, which leaves 1000 rows in the test part.
  split[so::TrainRatio.name()] = opt::OptionValue(1.0 - held);
  const SplittedDataset parts =
      splitDataset(X, Y, SupplementaryData(), split, emptyRandomGenerator(), nullptr, nullptr, nullptr);
  return calculateModelError(model, parts.testSample);
}

void reportTrainedModel(const SomeFunction* model, const linalg::Matrix& X, const linalg::Matrix& Y,
                        const opt::OptionsMap& factoryResults, const ProgressCallback& callback,
                        const opt::OptionsMap& settings, vex::qx::ILog* log, const TrainedModelLines& lines,
                        opt::OptionsMap& results) {
  const vex::qx::ILog::ELogLevel level = encoding_options::trainingLogLevel().readAndValidate(settings);
  const auto write = [&](const std::string& line) {
    if (log && !line.empty()) log->log(level, line.c_str());
  };
  // insert skips keys that results already has. The assignments below use operator[] and do
  // overwrite, so a measured error replaces one from the factory.
  results.insert(factoryResults.begin(), factoryResults.end());
  vex::qx::IProgress* sink = callback.rootProgress();
  // Without a root sink nobody could have asked for a stop, and the key is not written.
  if (sink && sink->isInterrupted())
    results[to::TrainExplicitlyAbortedByUser.name()] = opt::OptionValue(callback.interrupted());
  if (model) {
    write(lines.finishing);
    results[to::OptimalError.name()] = opt::OptionValue(trainedModelError(*model, X, Y));
    if (to::ErrorPredictors.readAndValidate(settings))
      results[to::ErrorPredictors.name()] =
          opt::OptionValue(dynamic_cast<const SomeFunctionWithErrorPrediction*>(model) != nullptr);
  }
  write(model ? lines.success : lines.failure);
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
