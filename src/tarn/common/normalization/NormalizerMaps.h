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

// The forward map of a normalizer at count points, point p read from x + p * ldX (its
// components incX apart) and written to y + p * ldY (incY apart): y_i = map(u)(x_u) for
// the i-th used component u, where map(u) is the map of component u with its constants
// taken out of the loop over the points. Every element gets the operation of the
// one-point map; the points that share a component run in one loop. When the used
// components are all size components in order and a point's components are adjacent on
// both sides, each point goes through densePoint(from, to) instead, which maps the size
// adjacent components of one point (the caller passes a null one when its constants are
// not adjacent). y must not overlap x.
template <class Map, class DensePoint>
void mapPoints(int64_t count, int64_t size, const linalg::IndexVector& used, const double* x, int64_t ldX, int64_t incX,
               double* y, int64_t ldY, int64_t incY, const Map& map, const DensePoint* densePoint) {
  bool dense = densePoint && used.size == size && incX == 1 && incY == 1;
  for (int64_t i = 0; dense && i < used.size; ++i) dense = used[i] == i;
  if (dense) {
    for (int64_t p = 0; p < count; ++p) (*densePoint)(x + p * ldX, y + p * ldY);
    return;
  }
  for (int64_t i = 0; i < used.size; ++i) {
    const int64_t u = used[i];
    const auto component = map(u);
    const double* from = x + u * incX;
    double* to = y + i * incY;
    for (int64_t p = 0; p < count; ++p) to[p * ldY] = component(from[p * ldX]);
  }
}

// The reverse map at count points, laid out as in mapPoints with the roles of x and y
// swapped: x_u = unmap(u)(y_i) for the i-th used component u and x_k = fill(k) for every
// unused component k of the size unscaled ones.
template <class Fill, class Unmap>
void unmapPoints(int64_t count, int64_t size, const linalg::IndexVector& used, const double* y, int64_t ldY,
                 int64_t incY, double* x, int64_t ldX, int64_t incX, const Fill& fill, const Unmap& unmap) {
  int64_t i = 0;
  for (int64_t k = 0; k < size; ++k) {
    double* to = x + k * incX;
    if (i < used.size && used[i] == k) {
      const auto component = unmap(k);
      const double* from = y + i * incY;
      for (int64_t p = 0; p < count; ++p) to[p * ldX] = component(from[p * ldY]);
      ++i;
    } else {
      const double constant = fill(k);
      for (int64_t p = 0; p < count; ++p) to[p * ldX] = constant;
    }
  }
}

// Raises IndexOutOfBounds with the message of an invalid pass-through column.
[[noreturn]] void invalidKeptColumn(int64_t index, int64_t columns);

}  // namespace details
}  // namespace model
}  // namespace k4core
}  // namespace qv
