#pragma once
// The maps that the data normalizers (mean and deviation, min-max) share: a normalizer
// keeps a list of used components of its n-dimensional unscaled space and a factor per
// component by which a derivative with respect to the normalized component becomes one
// with respect to the unscaled component; the conversions below take the two normalizers
// of a model's inputs and outputs in that form.

#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/model/DenseHelpers.h"
#include "tarn/model/SomeFunction.h"

#include <cstdint>
#include <functional>

namespace qv {
namespace k4core {
namespace model {
namespace details {

// One side of a normalized model: the unscaled dimension, the used components
// (ascending) and one factor per unscaled component.
struct NormalizedSide {
  int64_t size;
  const linalg::IndexVector& used;
  const linalg::Vector& factor;
};

// Raises UnknownEnumerator named `name` for an order other than F-major and X-major.
void checkGradientOrder(GradientOutputOrder order, const char* name);
// Checks the order (UnknownEnumerator named `name`), then the shape of an outputs x
// inputs gradient matrix in that order (UnconformedDimensions).
void checkGradientMatrix(const linalg::Matrix& m, GradientOutputOrder order, const char* name, int64_t outputs,
                         int64_t inputs);

// result(f, x) = input.factor[x] * gradient(i, j) * outputFactor(output.factor[f]) for the
// used output f = output.used[i] and input x = input.used[j], after the whole result was
// filled with `fill` when a component is not used. The gradient is output.used.size x
// input.used.size, the result output.size x input.size, each in its order; the names
// label wrong orders of the gradient and of the result.
void reverseJacobian(const NormalizedSide& input, const NormalizedSide& output, const linalg::Matrix& gradient,
                     GradientOutputOrder gradientOrder, linalg::Matrix& result, GradientOutputOrder resultOrder,
                     const char* gradientName, const char* resultName, double fill,
                     double (*outputFactor)(double) = nullptr);

// result_g(l, o) = output.factor[g] * input.factor[l] * input.factor[o] * hessian_f(i, j)
// over the part of each block that the mode names, after zeroing that part of every
// result block when a component is not used (HessianCalculationMode layout; a mode
// outside 0..4 raises NotImplementedException "Unknown Hessian calculation mode").
void reverseHessianBlocks(HessianCalculationMode mode, const NormalizedSide& input, const NormalizedSide& output,
                          const double* hessian, int64_t hessianOutputStride, int64_t hessianRowStride, double* result,
                          int64_t resultOutputStride, int64_t resultRowStride);

// The description of one variable of a normalized model seen from the unscaled side (the
// normalizers' variableInfo): `used` tells whether an unscaled component reaches the
// model, `constant` gives the value of one that does not, `unscale` maps a value of the
// normalized component back.
SomeFunction::VariableInfo normalizedVariableInfo(SomeFunction::VariableCausality causality, int64_t index,
                                                  bool outputSide, const SomeFunction* model, int64_t size,
                                                  const linalg::IndexVector& usedComponents,
                                                  const std::function<bool(int64_t)>& used,
                                                  const std::function<double(int64_t)>& constant,
                                                  const std::function<double(int64_t, double)>& unscale);

// Raises IndexOutOfBounds with the message of an invalid pass-through column.
[[noreturn]] void invalidKeptColumn(int64_t index, int64_t columns);

}  // namespace details
}  // namespace model
}  // namespace k4core
}  // namespace qv
