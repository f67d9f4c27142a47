#pragma once
// The wrapper stacks over the limited-input function, in the four parts of
// FunctionWrappers.h: part p is compiled in LimitedInputStacks<p>.cpp, and the factory in
// LimitedInputFunction.cpp chooses among them. Only those files include this header.

#include "tarn/common/layers/FunctionWrappers.h"
#include "tarn/common/limits/LimitedInputFunction.h"

namespace qv {
namespace k4core {
namespace model {
namespace details {

template <unsigned Part>
using LimitedInputStackPart = WrapperStackPart<LimitedInputFunction, Part, LimitedInputFunction::Limits,
                                               linalg::IndexVector, linalg::IndexVector, linalg::IndexVector>;

extern template struct WrapperStackPart<LimitedInputFunction, 0, LimitedInputFunction::Limits, linalg::IndexVector,
                                        linalg::IndexVector, linalg::IndexVector>;
extern template struct WrapperStackPart<LimitedInputFunction, 1, LimitedInputFunction::Limits, linalg::IndexVector,
                                        linalg::IndexVector, linalg::IndexVector>;
extern template struct WrapperStackPart<LimitedInputFunction, 2, LimitedInputFunction::Limits, linalg::IndexVector,
                                        linalg::IndexVector, linalg::IndexVector>;
extern template struct WrapperStackPart<LimitedInputFunction, 3, LimitedInputFunction::Limits, linalg::IndexVector,
                                        linalg::IndexVector, linalg::IndexVector>;

}  // namespace details
}  // namespace model
}  // namespace k4core
}  // namespace qv
