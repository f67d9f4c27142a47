#pragma once
// The internal options of tensor-factor training.

#include "toolbox/options/OptionBase.h"
#include "toolbox/options/OptionRanged.h"

namespace qv {
namespace k4core {
namespace model {
namespace ta_options {

// "/TA/DontNormalizeOutput": the factors fit the values as given; false.
extern const toolbox::options::Option<bool> DontNormalizeOutput;
// "/TA/ReductionRatio": model reduction ratio, [1, inf); 1.
extern const toolbox::options::HalfOpenRangeOption<double> ReductionRatio;

}  // namespace ta_options
}  // namespace model
}  // namespace k4core
}  // namespace qv
