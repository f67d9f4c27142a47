// Part 3 of the wrapper stacks over the punctured-balls function: the 32 stacks with
// both the smoothing and the Hessian layer.

#include "tarn/common/input/PuncturedBallsStacks.h"

namespace qv {
namespace k4core {
namespace model {
namespace details {

template struct WrapperStackPart<PuncturedBallsFunction, 3, PuncturedBallsFunction::ModeOfOperation,
                                 std::shared_ptr<const PuncturedBallsFunction::Tree>, linalg::Matrix,
                                 linalg::IndexVector>;

}  // namespace details
}  // namespace model
}  // namespace k4core
}  // namespace qv
