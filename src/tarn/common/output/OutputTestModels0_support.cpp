// Half 0 of the test parts of the output-side layers (OutputTestModels.h).

#include "tarn/common/output/OutputTestModels.h"

namespace qv {
namespace k4core {
namespace model {
namespace testing {

QV_PART_MODELS_0(template)

}  // namespace testing
}  // namespace model
}  // namespace k4core
}  // namespace qv
