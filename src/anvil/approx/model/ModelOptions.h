#pragma once
// Internal options defined beside the model object: they travel in training options and
// are never shown to users.

#include "toolbox/options/OptionBase.h"

#include <string>

namespace qv {
namespace k4core {
namespace qxapprox {

// "//QX/ExternalTrainDriverIsWorking", default false: read by the builder from the
// training options.
extern const qv::toolbox::options::Option<bool> ExternalTrainDriverIsWorking;
// "/QX/ExternalTrainDriverModelDetails", default empty: JSON details of a model that an
// outside train driver built.
extern const qv::toolbox::options::Option<std::string> ExternalTrainDriverModelDetails;

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
