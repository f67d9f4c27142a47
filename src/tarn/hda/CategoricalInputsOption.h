#pragma once
// The option naming the categorical inputs of a response surface ("/RSM/CategoricalVariables",
// input indices, default "[]"). It belongs to the response-surface options; the design-matrix
// factory reads it, so it is defined with the factory.

#include "toolbox/options/OptionSparseVector.h"
#include "toolbox/options/OptionVector.h"

namespace qv {
namespace k4core {
namespace model {
namespace rsm_options {

extern const toolbox::options::DiscreteTrainingAffectedVector<toolbox::options::OptionVector<unsigned int>, 0>
    CategoricalVariables;  // "[]"

}  // namespace rsm_options
}  // namespace model
}  // namespace k4core
}  // namespace qv
