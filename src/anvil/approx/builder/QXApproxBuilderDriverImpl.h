#pragma once
// The one path from a training request to a trained approximation model: the options
// given are logged and checked with the sample, the technique selector chooses a
// technique and creates its train driver (with a concrete seed), internal validation runs
// when asked, the final model is trained and assembled with its information, its
// validation results, its options and, on request, its training sample.

#include "anvil/approx/builder/ModelInfo.h"
#include "anvil/approx/options/Options.h"
#include "anvil/approx/model/SampleData.h"
#include "anvil/approx/model/TrainingAccuracy.h"
#include "anvil/qx/callback/WatcherInterface.h"
#include "anvil/qx/storage/LoggerInterface.h"
#include "tarn/model/OutputTransformationKind.h"
#include "tarn/model/Sample.h"
#include "toolbox/options/OptionValue.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct QXApproxModelImpl;

namespace qv {
namespace k4core {
namespace model {
class BasicTrainDriver;
class SomeFunction;
}  // namespace model
namespace qxapprox {

struct QXApproxTechniqueSelectorImpl;

class QXApproxBuilderDriverImpl {
 public:
  void setLogger(qx::LoggerInterface* logger, int level) {
    logger_ = logger;
    logLevel_ = level;
  }
  void setWatcher(qx::WatcherInterface* watcher) { watcher_ = watcher; }
  void setComment(const std::string& comment) { comment_ = comment; }
  // Never throw: a failure is kept as the last error and logged.
  void setOption(const std::string& name, const toolbox::options::OptionValue& value);
  void setOptionFromText(const std::string& name, const std::string& text);
  // The last error text, or null when there is none.
  const char* lastErrorText() const { return lastError_.empty() ? nullptr : lastError_.c_str(); }
  const toolbox::options::OptionsMap& options() const { return options_; }

  // Messages below the level are dropped; a throwing logger is ignored.
  void log(int level, const std::string& message) const;
  // A one-character line "\n" and the header, both at Info.
  void logSection(const std::string& message) const;

  // The whole pipeline; the info is filled when given (a local record otherwise).
  QXApproxModelImpl* build(const SampleData& sample, const model::SomeFunction* initialModel, ModelInfo* info);
  // Logs the options given, validates options and sample, logs the sample summary.
  void checkInput(const SampleData& sample) const;
  // The selected technique's train driver, configured with the selector's options, the
  // technique and a concrete seed.
  std::shared_ptr<model::BasicTrainDriver> selectTrainDriver(const QXApproxTechniqueSelectorImpl& selector) const;
  QXApproxModelImpl* buildModel(const std::shared_ptr<model::BasicTrainDriver>& driver, const SampleData& sample,
                                const model::SomeFunction* initialModel, ModelInfo& info) const;
  void performInternalValidation(const std::shared_ptr<model::BasicTrainDriver>& driver, const SampleData& sample,
                                 const model::SomeFunction* initialModel, ModelInfo& info) const;
  // Completes the info and makes the model around the function (owned by the model).
  QXApproxModelImpl* fillModelInfo(model::SomeFunction* function, const toolbox::options::OptionsMap& driverOptions,
                                   const SampleData& sample, ModelInfo& info) const;

  // A bare model (function only) trained on a subsample of the full sample with the
  // technique chosen for the full sample, as one validation session of a caller's own.
  QXApproxModelImpl* buildSubsample(const SampleData& fullSample, const SampleData& subsample,
                                    const model::SomeFunction* initialModel) const;

  // The checks before any training: unknown option names, the dimension of
  // "QXApprox/GPMeanValue", option values, the internal-validation settings, and values of
  // the sample that are infinite, NaN or subnormal.
  static void validateOptions(const toolbox::options::OptionsMap& options, const SampleData& sample);

  // The settings of the training accuracy that the options ask for (missing-value modes,
  // "QXApprox/TrainingAccuracySubsetSize", "QXApprox/Seed").
  static TrainingAccuracySettings trainingAccuracySettings(const toolbox::options::OptionsMap& options);

  // The accuracy of the model on its training samples (thinned to
  // "QXApprox/TrainingAccuracySubsetSize" points) into the info.
  static void calculateApproximationErrors(const model::SomeFunction* model, const std::vector<SampleData>& samples,
                                           const toolbox::options::OptionsMap& options, ModelInfo& info,
                                           const std::function<void(const std::string&)>& logger);

  // True for "TA" and "TGP", false for any other technique name; an unknown name raises.
  static bool tensoredTechnique(const std::string& name);

 private:
  std::string lastError_;
  qx::LoggerInterface* logger_ = nullptr;
  int logLevel_ = 0;
  qx::WatcherInterface* watcher_ = nullptr;
  toolbox::options::OptionsMap options_;
  std::string comment_;
};

// Trains the driver as its kind allows: from the initial model (incremental), with the
// supplementary data (extended), or on inputs and outputs alone.
model::SomeFunction* trainWithDriver(model::BasicTrainDriver& driver, const model::SomeFunction* initialModel,
                                     const model::Sample& sample, toolbox::options::OptionsMap& used);

// The per-output "QXApprox/OutputTransformation" for n outputs: a list of n kinds, or one
// kind for every output (an empty list reads as the default).
std::vector<model::OutputTransformation> readOutputTransformations(const toolbox::options::OptionsMap& map, uint64_t n);
// The same of another option of that kind.
std::vector<model::OutputTransformation> readOutputTransformations(const OutputTransformationOption& option,
                                                                   const toolbox::options::OptionsMap& map, uint64_t n);

// The low 32 bits of the local time of day in microseconds, mapped into [1, 2147483646].
uint32_t clockSeed();
// The local time as "YYYY-Mon-DD hh:mm:ss", the timestamp of a model's information.
std::string localTimestamp();
// "  name: value" with the value as a default-formatted stream writes it: one line of the
// list of options a training really used.
std::string formatOptionEntry(const std::pair<const std::string, toolbox::options::OptionValue>& entry);

// Replaces members that view caller memory by owning copies.
model::Sample detachSample(const model::Sample& sample);

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
