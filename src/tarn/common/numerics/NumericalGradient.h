#pragma once
// Gradients of any model by smooth noise-robust central differences on up to three steps
// each side of the point, falling back around non-finite values to the nearest finite
// neighbours and then to one-sided differences against the value at the point.

#include "tarn/model/SomeFunction.h"

#include <cstdint>

namespace qv {
namespace k4core {
namespace model {

// Writes d output k / d input j of model at x (input j at x[j * incx]) to
// dfdx[k * lddf + j] (GradientFMajor) or dfdx[j * lddf + k] (GradientXMajor), using 6n
// value evaluations (n inputs) and at most one more at x. False when an entry could not be
// formed: that entry, the later inputs of its output and all later outputs are NaN. Null
// pointers, a step that is not finite or not above the smallest normal double in magnitude,
// and an unknown layout are refused before any evaluation.
bool numericalGradient(const SomeFunction* model, const double* x, int64_t incx, double* dfdx, int64_t lddf,
                       GradientOutputOrder order, double h);

}  // namespace model
}  // namespace k4core
}  // namespace qv
