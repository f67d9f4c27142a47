#pragma once
// The base of the multi-fidelity train drivers. A driver turns samples of one dependency
// computed with rising accuracy (the last sample the most accurate) into one model
// function. Like every train driver it reads its settings from the map given to
// setOptions; the map handed to train receives what the training decided (the trainer's
// own output entries, "/HDA/ErrorPredictors" and "/HDA/OUT/OptimalError").
//
// The base also holds the steps every multi-fidelity driver runs around its trainer: the
// progress callback of a training over the driver's sinks and settings, the training log
// level, the componentwise loop (one model per output, stopped by the watcher or the time
// limit of one approximator, with the output entries that all outputs report alike) and the
// report of the trained model.

#include "core/ILog.h"
#include "core/IProgress.h"
#include "linalg/Matrix.h"
#include "tarn/model/Sample.h"
#include "tarn/train/framework/ProgressCallback.h"
#include "tarn/train/framework/TrainDriver.h"
#include "toolbox/options/OptionValue.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

class SomeFunction;

class MultiFidelityTrainDriver : public TunableObject, public LoggedTraining {
 public:
  // Takes one reference on each sink given; either may be null.
  MultiFidelityTrainDriver(vex::qx::ILog* log, vex::qx::IProgress* progress);
  ~MultiFidelityTrainDriver() override;

  // A new model of the samples (by increasing fidelity), owned by the caller, or null when
  // the training was stopped or the trainer delivered nothing.
  virtual SomeFunction* train(const std::vector<Sample>& samples, toolbox::options::OptionsMap& options) = 0;
  // The same over one low-fidelity and one high-fidelity sample.
  virtual SomeFunction* train(const linalg::Matrix& lowInputs, const linalg::Matrix& lowOutputs,
                              const linalg::Matrix& highInputs, const linalg::Matrix& highOutputs,
                              toolbox::options::OptionsMap& options) = 0;
  // The empty text when both sizes are not 0; WrongDataException "Coarse sample is empty"
  // or "Accurate sample is empty" otherwise. The last two sizes are not used.
  virtual std::string check(uint64_t coarseSize, uint64_t accurateSize, uint64_t, uint64_t) const;
  // Called first by every train; does nothing.
  virtual void onTrainStart() {}

  // WrongArgumentException "The data fusion technique expects at least two datasets with
  // different fidelity. <count> datasets given" for fewer than two samples.
  static void requireSeveralSamples(std::size_t count);

 protected:
  // One output's training in the componentwise loop: the model of output k (null when
  // none was trained), its output entries into results.
  using OutputTraining = std::function<SomeFunction*(int64_t k, toolbox::options::OptionsMap& results)>;

  // A new callback over the driver's sinks with the query interval and the time limit of
  // the stored settings, its timer started.
  std::shared_ptr<ProgressCallback> createTrainingCallback() const;
  // "/HDA/HDA/~DefaultLoggingLevel" of the stored settings.
  vex::qx::ILog::ELogLevel trainingLogLevel() const;
  // Whether outputs are trained one by one: two or more of them and "/HDA/Componentwise".
  bool componentwiseMode(int64_t outputs) const;

  // The models of outputs 0 ... outputs - 1 in order, each trained by train between two
  // restarts of the callback's timer, with the stage text (format with the output number
  // from 1) sent to the root progress sink and logged at level. A null model ("Training is
  // aborted") and a stop seen by a forced question before the last output (the callback's
  // stop text) end the loop early, both logged as warnings, so fewer models come back.
  // merged receives the output entries that every trained output reported with equal
  // values.
  static std::vector<std::shared_ptr<SomeFunction>> trainOutputs(ProgressCallback& callback,
                                                                 vex::qx::ILog::ELogLevel level, int64_t outputs,
                                                                 const char* stageFormat, const OutputTraining& train,
                                                                 toolbox::options::OptionsMap& merged);

  // The report of the trained model (null when none): "/HDA/ErrorPredictors" whether it
  // has error prediction, when writeErrorPredictors; "/HDA/OUT/OptimalError" its error on
  // the high-fidelity sample; then "<Name> successfully created" or "Failed to create
  // <name>" at level.
  static void reportModel(const SomeFunction* model, bool writeErrorPredictors, const linalg::Matrix& highInputs,
                          const linalg::Matrix& highOutputs, vex::qx::ILog* log, vex::qx::ILog::ELogLevel level,
                          const std::string& name, toolbox::options::OptionsMap& options);

  // The settings for one trainer call: a copy of the settings with
  // "/GP/InduceFinalLOOCVTest" false.
  static toolbox::options::OptionsMap trainerOptions(const toolbox::options::OptionsMap& settings);

  // Runs the training of one model; running out of memory becomes OutOfMemoryException
  // "Out of memory error: please consider reducing training dataset size.".
  static SomeFunction* guardMemory(const std::function<SomeFunction*()>& training);

  static void logLine(vex::qx::ILog* log, vex::qx::ILog::ELogLevel level, const std::string& text);
};

}  // namespace model
}  // namespace k4core
}  // namespace qv
