// Direction-wise products and flat views of N-dimensional arrays.

#include "tarn/bspline/NDArray.h"

#include "linalg/Exceptions.h"
#include "linalg/Kernels.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>

namespace qv {
namespace k4core {
namespace model {
namespace ndarray {

namespace {

using linalg::FNDArray;
using linalg::IndexVector;
using linalg::Matrix;
using linalg::Vector;

bool sameShape(const FNDArray& a, const FNDArray& b) {
  if (a.shape.size != b.shape.size) return false;
  for (int64_t i = 0; i < a.shape.size; ++i)
    if (a.shape[i] != b.shape[i]) return false;
  return true;
}

}  // namespace

// Axis i is rotated to the front, the array is unfolded to an m x h matrix in the first half of
// work, and its product with matrix i goes to the second half. The next round unfolds from the
// second half into the first, so the source and target of that copy don't overlap.
void directionwiseProduct(FNDArray tensor, bool transpose, const std::vector<Matrix>& matrices, FNDArray& result,
                          Vector& work) {
  const int64_t d = tensor.dimensions();
  if (static_cast<int64_t>(matrices.size()) != d)
    linalg::throwWrongArgument(
        (qv::toolbox::text::classicFormat("Tensor and matrices vector have different arity: %1% != %2%") % d %
         matrices.size())
            .str());
  // c bounds the size of each intermediate array, because an axis has either its old or its new
  // length. Lengths {2, 3} going to {4, 1} give c = 4 * 3 = 12, while the sizes passed through are
  // 6, 12 and 4.
  int64_t c = 1;
  for (int64_t i = 0; i < d; ++i) {
    const int64_t t = transpose ? matrices[i].rows : matrices[i].cols;
    c *= std::max(tensor.shape[i], t);
  }
  if (work.size < 2 * c)
    linalg::throwWrongArgument(
        (qv::toolbox::text::classicFormat("Insufficient work buffer size: %1% < %2%") % work.size % (2 * c)).str());
  if (work.stride != 1) linalg::throwWrongArgument("Work buffer should be seamless");

  FNDArray x = tensor;
  for (int64_t i = 0; i < d; ++i) {
    const Matrix& M = matrices[i];
    const int64_t t = transpose ? M.rows : M.cols;
    const FNDArray p = x.shiftDimensions(i);
    const int64_t h = p.shape[0];
    // An axis of length 0 makes the total 0 as well, so the divisor 1 gives m = 0 instead of a
    // division by zero.
    const int64_t m = p.totalElements() / std::max<int64_t>(h, 1);
    Matrix a(m, h, work.data, h);
    p.unfold(true, a);
    Matrix y(m, t, work.data + c, t);
    linalg::cblas_dgemm(false, transpose, 1.0, a, M, 0.0, y);
    IndexVector shape = p.shape.clone();
    shape[0] = t;
    x = FNDArray(shape, true, y).shiftDimensions((d - i) % d);
  }
  if (sameShape(result, x)) {
    result.inject(x);
  } else {
    // x may still refer to work, so its values are copied into a new array before result takes
    // that over.
    FNDArray fresh;
    fresh.setShape(x.shape);
    fresh.inject(x);
    result = fresh;
  }
}

// Lengths {3, 4} with strides {1, 3} pass; lengths {2, 4} with the same strides fail, since axis 1
// would need stride 2.
bool canReferenceAsVector(const FNDArray& array) {
  const int64_t d = array.dimensions();
  if (d == 0) return true;
  int64_t expected = array.strides[0];
  for (int64_t i = 0; i < d; ++i) {
    if (array.strides[i] != expected) return false;
    expected *= array.shape[i];
  }
  return true;
}

Vector referenceAsVector(const FNDArray& array) {
  if (!canReferenceAsVector(array))
    linalg::throwWrongArgument("Data of the N-D array given can't be refrenced as a vector");
  if (array.dimensions() == 0) return Vector();
  return Vector(array.totalElements(), array.data, array.strides[0]);
}

Vector toVector(const FNDArray& array) {
  if (canReferenceAsVector(array)) return referenceAsVector(array);
  Vector out(array.totalElements());
  array.unfold(out);
  return out;
}

}  // namespace ndarray
}  // namespace model
}  // namespace k4core
}  // namespace qv
