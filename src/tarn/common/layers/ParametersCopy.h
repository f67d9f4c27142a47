#pragma once
// A copy of the named parameters that any model publishes, for wrapping models that
// publish the parameters of the model inside with additions of their own.

#include "tarn/model/ModelParameters.h"

#include <memory>

namespace qv {
namespace k4core {
namespace model {

class SomeFunction;

// A new record filled from model's published parameters, owned by the caller; null when
// model publishes none or they cannot be read.
std::unique_ptr<GeneralModelParameters> copyParametersCollection(const SomeFunction* model);

}  // namespace model
}  // namespace k4core
}  // namespace qv
