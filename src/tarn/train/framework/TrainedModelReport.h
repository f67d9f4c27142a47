#pragma once
// The steps drivers run around a model built by a sub-driver or a factory: training by a
// sub-driver, and the report of a trained model into the caller's result map.

#include "core/ILog.h"
#include "linalg/Matrix.h"
#include "tarn/train/framework/ProgressCallback.h"
#include "tarn/train/framework/TrainDriver.h"
#include "toolbox/options/OptionValue.h"

#include <memory>
#include <string>

namespace qv {
namespace k4core {
namespace model {

class SomeFunction;

// Configures the sub-driver with the settings and trains it on X and Y: as an
// incremental driver without an initial model when it is one, else by its train; the
// driver is deleted afterwards, also when training raised.
SomeFunction* trainWithSubDriver(std::unique_ptr<BasicTrainDriver> driver, const toolbox::options::OptionsMap& settings,
                                 const linalg::Matrix& X, const linalg::Matrix& Y,
                                 toolbox::options::OptionsMap& results);

// The error of the model on the training data as drivers report it: on all of it for at
// most 1000 points, else on 1000 points held out at random (a random split with the train
// ratio 1 - 1000 / N).
double trainedModelError(const SomeFunction& model, const linalg::Matrix& X, const linalg::Matrix& Y);

// The log lines of a driver around its report, written at the training log level.
struct TrainedModelLines {
  std::string finishing;
  std::string success;
  std::string failure;
};

// Reports a model a factory built (null when it built none):
// - the factory's results go into results where results has no such key;
// - when the root progress sink reports a stop, "/HDA/OUT/TrainExplicitlyAbortedByUser"
//   becomes the callback's interruption flag;
// - for a model: the finishing line, "/HDA/OUT/OptimalError" (trainedModelError) and,
//   when the settings ask for error predictors, "/HDA/ErrorPredictors" telling whether
//   the model has one;
// - the success or the failure line.
// Lines go to log (when not null) at the level "/HDA/HDA/~DefaultLoggingLevel" of the
// settings.
void reportTrainedModel(const SomeFunction* model, const linalg::Matrix& X, const linalg::Matrix& Y,
                        const toolbox::options::OptionsMap& factoryResults, const ProgressCallback& callback,
                        const toolbox::options::OptionsMap& settings, vex::qx::ILog* log,
                        const TrainedModelLines& lines, toolbox::options::OptionsMap& results);

}  // namespace model
}  // namespace k4core
}  // namespace qv
