/*
 * Turns caller arrays described by byte strides into the library's matrices and vectors, whose
 * steps count doubles. Without a copy the result can refer to the caller's memory, which must then
 * outlive it and not be written through, as const is cast away.
 */
#include "anvil/approx/modelapi/StridedArrays.h"

#include "toolbox/exception/Exception.h"

namespace qv {
namespace k4core {
namespace qxapprox {

namespace ex = toolbox::exception;

int64_t elementStride(uint64_t bytes) {
  if (bytes % sizeof(double) != 0)
    QV_THROW(ex::WrongArgumentException()
             << ex::ErrMessage("The byte strides of an array of doubles must be multiples of 8."));
  return static_cast<int64_t>(bytes / sizeof(double));
}

linalg::Matrix stridedMatrix(uint64_t rows, uint64_t cols, const double* data, const uint64_t* strides, bool copy) {
  const int64_t n = static_cast<int64_t>(rows), c = static_cast<int64_t>(cols);
  if (n == 0 || c == 0) return linalg::Matrix(n, c);
  // A stride is read only when its dimension exceeds one.
  const int64_t rowStep = n > 1 ? elementStride(strides[0]) : 0;
  const int64_t colStep = c > 1 ? elementStride(strides[1]) : 1;
  // Only adjacent columns can be viewed: strides 24 and 8 give steps 3 and 1, while 8 and 24 force
  // a copy.
  if (!copy && colStep == 1) return linalg::Matrix(n, c, const_cast<double*>(data), rowStep);
  linalg::Matrix m(n, c);
  for (int64_t i = 0; i < n; ++i)
    for (int64_t k = 0; k < c; ++k) m(i, k) = data[i * rowStep + k * colStep];
  return m;
}

linalg::Vector stridedVector(uint64_t count, const double* data, const uint64_t* stride, bool copy) {
  const int64_t n = static_cast<int64_t>(count);
  if (n == 0) return linalg::Vector();
  const int64_t step = n > 1 ? elementStride(*stride) : 1;
  const linalg::Vector view(n, const_cast<double*>(data), step);
  return copy ? view.clone() : view;
}

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
