#include "tarn/common/output/OutputBoundOptions.h"

namespace qv {
namespace k4core {
namespace model {

namespace opt = toolbox::options;

namespace {
// Registered while the library loads.
const PerOutputBoundOption lowerBound(opt::OptionSparseVector<double>("//Service/OutputLowerBound", "-inf"));
const PerOutputBoundOption upperBound(opt::OptionSparseVector<double>("//Service/OutputUpperBound", "inf"));
}  // namespace

const PerOutputBoundOption& outputLowerBoundOption() { return lowerBound; }

const PerOutputBoundOption& outputUpperBoundOption() { return upperBound; }

}  // namespace model
}  // namespace k4core
}  // namespace qv
