/*
 * Supplies the steps shared by multi-fidelity drivers around their own trainers. A driver checks
 * the sample count, creates a callback from the stored settings, trains either once or through the
 * per-output loop, and reports the model. The loop lends each model's training a fresh time limit
 * and keeps only entries common to the outputs. The static helpers take their log as an argument
 * and accept null for it.
 */
#include "tarn/gp/multifidelity/training/MultiFidelityTrainDriver.h"

#include "core/PortableComPtr.h"
#include "tarn/common/input/EncodingOptions.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/SomeFunction.h"
#include "tarn/model/ModelError.h"
#include "tarn/train/framework/GPOptions.h"
#include "tarn/train/framework/TrainDriverDetails.h"
#include "tarn/train/framework/TrainingOptions.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <cctype>
#include <new>

namespace qv {
namespace k4core {
namespace model {

namespace ex = qv::toolbox::exception;
namespace opt = qv::toolbox::options;
namespace to = training_options;

MultiFidelityTrainDriver::MultiFidelityTrainDriver(vex::qx::ILog* log, vex::qx::IProgress* progress)
    : LoggedTraining(log, progress) {}

MultiFidelityTrainDriver::~MultiFidelityTrainDriver() = default;

std::string MultiFidelityTrainDriver::check(uint64_t coarseSize, uint64_t accurateSize, uint64_t, uint64_t) const {
  // The coarse size is tested first, so two empty samples are reported as an empty coarse one.
  if (coarseSize == 0) QV_THROW(ex::WrongDataException() << ex::ErrMessage("Coarse sample is empty"));
  if (accurateSize == 0) QV_THROW(ex::WrongDataException() << ex::ErrMessage("Accurate sample is empty"));
  return std::string();
}

void MultiFidelityTrainDriver::requireSeveralSamples(std::size_t count) {
  if (count >= 2) return;
  QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(
               (qv::toolbox::text::classicFormat(
                    "The data fusion technique expects at least two datasets with different fidelity. %1% "
                    "datasets given") %
                count)
                   .str()));
}

std::shared_ptr<ProgressCallback> MultiFidelityTrainDriver::createTrainingCallback() const {
  auto callback = std::make_shared<ProgressCallback>(log.get(), progress.get());
  callback->readOptions(options);
  return callback;
}

vex::qx::ILog::ELogLevel MultiFidelityTrainDriver::trainingLogLevel() const {
  return encoding_options::trainingLogLevel().readAndValidate(options);
}

bool MultiFidelityTrainDriver::componentwiseMode(int64_t outputs) const {
  // With a single output the setting is not even read, as there is nothing to split.
  return outputs >= 2 && to::Componentwise.readAndValidate(options);
}

void MultiFidelityTrainDriver::logLine(vex::qx::ILog* log, vex::qx::ILog::ELogLevel level, const std::string& text) {
  if (log) log->log(level, text.c_str());
}

std::vector<std::shared_ptr<SomeFunction>> MultiFidelityTrainDriver::trainOutputs(
    ProgressCallback& callback, vex::qx::ILog::ELogLevel level, int64_t outputs, const char* stageFormat,
    const OutputTraining& train, opt::OptionsMap& merged) {
  vex::qx::ILog* log = callback.rootLog();
  vex::qx::IProgress* sink = callback.rootProgress();
  std::vector<std::shared_ptr<SomeFunction>> models;
  merged.clear();
  for (int64_t k = 0; k < outputs; ++k) {
    const std::string text = (qv::toolbox::text::classicFormat(stageFormat) % (k + 1)).str();
    if (sink) {
      // Progress counts finished outputs: when the second of two starts, it stands at 1 of 2.
      sink->setTotal(static_cast<double>(outputs));
      sink->setDone(static_cast<double>(k));
      sink->setStatus(text.c_str());
    }
    logLine(log, level, text);
    // Each output gets the full time limit; time spent on earlier outputs does not count against
    // it.
    callback.restartTimer();
    opt::OptionsMap results;
    std::unique_ptr<SomeFunction> model(train(k, results));
    // Restarted again so that the forced question below is not answered by the time this output
    // has just used.
    callback.restartTimer();
    // The first output seeds the map. Intersecting with the initially empty map would leave no
    // common entries at all.
    if (k == 0) {
      merged = results;
    } else {
      keepCommonResults(merged, results);
    }
    // Tested after the merge, so the entries of an output without a model also take part in it.
    if (!model) {
      logLine(log, vex::qx::ILog::Warn, "Training is aborted");
      break;
    }
    models.emplace_back(model.release());
    // The count already includes this model. With two outputs, a stop after the first gives 1 < 2
    // and ends the loop, while a stop after the second discards nothing.
    if (!callback.watch(true) && static_cast<int64_t>(models.size()) < outputs) {
      logLine(log, vex::qx::ILog::Warn, callback.stopMessage());
      break;
    }
  }
  return models;
}

void MultiFidelityTrainDriver::reportModel(const SomeFunction* model, bool writeErrorPredictors,
                                           const linalg::Matrix& highInputs, const linalg::Matrix& highOutputs,
                                           vex::qx::ILog* log, vex::qx::ILog::ELogLevel level, const std::string& name,
                                           opt::OptionsMap& options) {
  if (model) {
    if (writeErrorPredictors) {
      const auto* predicting = dynamic_cast<const SomeFunctionWithErrorPrediction*>(model);
      // Both conditions matter: a model may have the error prediction interface and still report a
      // size of 0, which counts as no prediction.
      options[to::ErrorPredictors.name()] = opt::OptionValue(predicting != nullptr && predicting->size() > 0);
    }
    // The error is measured on the high-fidelity points alone, without their weights or noise
    // variances.
    options[to::OptimalError.name()] =
        opt::OptionValue(calculateModelError(*model, Sample{highInputs, highOutputs, SupplementaryData()}));
    std::string title = name;
    // The cast to unsigned char is needed because toupper is undefined for negative character
    // values.
    if (!title.empty()) title[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(title[0])));
    logLine(log, level, title + " successfully created");
  } else {
    logLine(log, level, "Failed to create " + name);
  }
}

opt::OptionsMap MultiFidelityTrainDriver::trainerOptions(const opt::OptionsMap& settings) {
  opt::OptionsMap copy = settings;
  // Overrides any value the user stored, but only in the copy; the driver's own settings stay as
  // they were.
  copy[gp_options::InduceFinalLOOCVTest.name()] = opt::OptionValue(false);
  return copy;
}

SomeFunction* MultiFidelityTrainDriver::guardMemory(const std::function<SomeFunction*()>& training) {
  try {
    return training();
  } catch (const std::bad_alloc&) {
    QV_THROW(ex::OutOfMemoryException() << ex::ErrMessage(
                 "Out of memory error: please consider reducing training dataset size."));
  }
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
