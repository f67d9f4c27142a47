#include "tarn/train/framework/TrainDriver.h"

#include "toolbox/exception/Exception.h"
#include "toolbox/options/Registry.h"

namespace qv {
namespace k4core {
namespace model {

namespace ex = ::qv::toolbox::exception;

TunableObject::~TunableObject() = default;

void TunableObject::setOptions(const toolbox::options::OptionsMap& settings) {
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
  return train(X, Y, SupplementaryData(), results);
}

LoggedTraining::~LoggedTraining() = default;

}  // namespace model
}  // namespace k4core
}  // namespace qv
