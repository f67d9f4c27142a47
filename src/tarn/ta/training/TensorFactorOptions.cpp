#include "tarn/ta/training/TensorFactorOptions.h"

#include <limits>

namespace qv {
namespace k4core {
namespace model {
namespace ta_options {

const toolbox::options::Option<bool> DontNormalizeOutput("/TA/DontNormalizeOutput", false);
const toolbox::options::HalfOpenRangeOption<double> ReductionRatio({"/TA/ReductionRatio"}, 1.0, 1.0,
                                                                   std::numeric_limits<double>::infinity());

}  // namespace ta_options
}  // namespace model
}  // namespace k4core
}  // namespace qv
