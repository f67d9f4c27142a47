// Part 3 of the wrapper stacks over the limited-input function: the 32 stacks with
// both the smoothing and the Hessian layer.

#include "tarn/common/limits/LimitedInputStacks.h"

namespace qv {
namespace k4core {
namespace model {
namespace details {

template struct WrapperStackPart<LimitedInputFunction, 3, LimitedInputFunction::Limits, linalg::IndexVector,
                                 linalg::IndexVector, linalg::IndexVector>;

}  // namespace details
}  // namespace model
}  // namespace k4core
}  // namespace qv
