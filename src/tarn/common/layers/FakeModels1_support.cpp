// The fake test models of the 32 capability sets with kSmooth and without kHessian.

#include "tarn/common/layers/FakeModelsImpl.h"

namespace qv {
namespace k4core {
namespace model {
namespace testing {

QV_FAKE_MODELS_32(template, 1)

}  // namespace testing
}  // namespace model
}  // namespace k4core
}  // namespace qv
