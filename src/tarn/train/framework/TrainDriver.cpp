/*
 * Holds the default behaviour that train drivers inherit: settings are validated and stored, an
 * empty sample is refused, and a training without weights or noise variances is routed to the
 * overload that takes them. It also turns a list of reasons for refusing an initial model into one
 * message.
 */
#include "tarn/train/framework/TrainDriver.h"

#include "toolbox/exception/Exception.h"
#include "toolbox/options/Registry.h"

namespace qv {
namespace k4core {
namespace model {

namespace ex = ::qv::toolbox::exception;

TunableObject::~TunableObject() = default;

void TunableObject::setOptions(const toolbox::options::OptionsMap& settings) {
  // Has to come before the assignment, so that a failure leaves the earlier map untouched. The
  // assignment then replaces that map whole; nothing is merged.
  toolbox::options::Registry::instance()->validate(settings);
  options = settings;
}

std::string BasicTrainDriver::check(int64_t sampleSize, int64_t, int64_t) const {
  if (sampleSize == 0) QV_THROW(ex::WrongDataException() << ex::ErrMessage("Sample size is 0!"));
  return std::string();
}

void BasicTrainDriver::beforeTrain(const linalg::Matrix&, const linalg::Matrix&, toolbox::options::OptionsMap&) {}

SomeFunction* ExtendedSampleTrainDriver::train(const linalg::Matrix& X, const linalg::Matrix& Y,
                                               toolbox::options::OptionsMap& results) {
  // The fourth argument selects the pure virtual overload, so a derived driver implements its
  // training once.
  return train(X, Y, SupplementaryData(), results);
}

LoggedTraining::~LoggedTraining() = default;

std::string formatInitialModelReasons(const std::vector<std::string>& reasons) {
  if (reasons.empty()) return std::string();
  std::string text = "The model given cannot be used as initial point due the following reason(s):";
  for (const std::string& reason : reasons)
    text += "\n- " + reason + (!reason.empty() && reason.back() == ';' ? "" : ";");
  if (text.back() == ';') text.back() = '.';
  return text;
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
