#pragma once
// The wrapper stacks over the punctured-balls function, in the four parts of
// FunctionWrappers.h: part p is compiled in PuncturedBallsStacks<p>.cpp, and the factory in
// PuncturedBallsFunction.cpp chooses among them. Only those files include this header.

#include "tarn/common/layers/FunctionWrappers.h"
#include "tarn/common/input/PuncturedBallsFunction.h"

namespace qv {
namespace k4core {
namespace model {
namespace details {

template <unsigned Part>
using PuncturedBallsStackPart =
    WrapperStackPart<PuncturedBallsFunction, Part, PuncturedBallsFunction::ModeOfOperation,
                     std::shared_ptr<const PuncturedBallsFunction::Tree>, linalg::Matrix, linalg::IndexVector>;

extern template struct WrapperStackPart<PuncturedBallsFunction, 0, PuncturedBallsFunction::ModeOfOperation,
                                        std::shared_ptr<const PuncturedBallsFunction::Tree>, linalg::Matrix,
                                        linalg::IndexVector>;
extern template struct WrapperStackPart<PuncturedBallsFunction, 1, PuncturedBallsFunction::ModeOfOperation,
                                        std::shared_ptr<const PuncturedBallsFunction::Tree>, linalg::Matrix,
                                        linalg::IndexVector>;
extern template struct WrapperStackPart<PuncturedBallsFunction, 2, PuncturedBallsFunction::ModeOfOperation,
                                        std::shared_ptr<const PuncturedBallsFunction::Tree>, linalg::Matrix,
                                        linalg::IndexVector>;
extern template struct WrapperStackPart<PuncturedBallsFunction, 3, PuncturedBallsFunction::ModeOfOperation,
                                        std::shared_ptr<const PuncturedBallsFunction::Tree>, linalg::Matrix,
                                        linalg::IndexVector>;

}  // namespace details
}  // namespace model
}  // namespace k4core
}  // namespace qv
