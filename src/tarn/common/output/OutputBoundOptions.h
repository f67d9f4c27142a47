#pragma once
// The per-output limits of the outputs, read by the output transformer: one number for
// every output or a bracketed list with one number per output; they follow the outputs
// when a model's outputs are split or reordered.

#include "toolbox/options/OptionSparseVector.h"

namespace qv {
namespace k4core {
namespace model {

using PerOutputBoundOption =
    toolbox::options::ComponentwiseAffectedVector<toolbox::options::OptionSparseVector<double>>;

// "//Service/OutputLowerBound", default "-inf".
const PerOutputBoundOption& outputLowerBoundOption();
// "//Service/OutputUpperBound", default "inf".
const PerOutputBoundOption& outputUpperBoundOption();

}  // namespace model
}  // namespace k4core
}  // namespace qv
