#pragma once
// Dense row-major matrices of doubles (Matrix) and of signed 64-bit integers
// (IndexMatrix). Element (i, j) lives at data[i * ld + j]. Allocated rows are padded:
// a Matrix row to an even length, an IndexMatrix row to a multiple of four (when there
// are at least two columns). Copies and sub-views share the elements; clone is the
// only deep copy.

#include "linalg/Vector.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

namespace qv {
namespace k4core {
namespace linalg {

template <class T, int64_t Pad>
class DenseMatrix;
using Matrix = DenseMatrix<double, 2>;
using IndexMatrix = DenseMatrix<int64_t, 4>;

namespace details {
// Copies a rows x cols block between two row-strided buffers.
inline void copyMatrixData(int64_t rows, int64_t cols, const double* src, int64_t srcLd, double* dst, int64_t dstLd) {
  if (rows == 0 || cols == 0) return;
  if (cols == srcLd && srcLd == dstLd) {
    std::memmove(dst, src, static_cast<std::size_t>(rows * cols) * sizeof(double));
    return;
  }
  for (int64_t i = 0; i < rows; ++i)
    std::memmove(dst + i * dstLd, src + i * srcLd, static_cast<std::size_t>(cols) * sizeof(double));
}

// Element-wise operations of Matrix (defined with the kernels).
void matrixBroadcast(int op, Matrix& a, const Matrix& b);
void matrixAddScalar(Matrix& a, double value);
void matrixScale(Matrix& a, double value);
}  // namespace details

template <class T, int64_t Pad>
class DenseMatrix {
 public:
  int64_t ld = 0;
  SharedStorage<T> storage;
  int64_t rows = 0;
  int64_t cols = 0;
  T* data = nullptr;

  static int64_t paddedLd(int64_t c) { return c < 2 ? c : (c + Pad - 1) / Pad * Pad; }

  DenseMatrix() = default;
  DenseMatrix(int64_t r, int64_t c) : ld(paddedLd(c)), rows(r), cols(c) {
    if (r < 0 || c < 0) throw std::bad_alloc();
    if (ld > 0 && r > std::numeric_limits<int64_t>::max() / ld / static_cast<int64_t>(Pad == 4 ? sizeof(T) : 1))
      throw std::bad_alloc();
    storage = SharedStorage<T>(r * ld);
    data = storage.buffer;
  }
  DenseMatrix(int64_t r, int64_t c, T value) : DenseMatrix(r, c) {
    const int64_t n = rows * ld;
    for (int64_t i = 0; i < n; ++i) data[i] = value;
  }
  // Borrowed view over caller memory with row stride ldp.
  DenseMatrix(int64_t r, int64_t c, T* p, int64_t ldp)
      : ld(ldp), storage(SharedStorage<T>::borrowed(p)), rows(r), cols(c), data(p) {
    if (!p && r > 0 && c > 0)
      QV_THROW(::qv::toolbox::exception::NullPointerException()
               << ::qv::toolbox::exception::ErrMessage("NULL pointer to the matrix data is given."));
  }

  T& operator()(int64_t i, int64_t j) const { return data[i * ld + j]; }
  T* rowPtr(int64_t i) const { return data + i * ld; }

  // Row i as a unit-stride vector and column j as a vector of stride ld, sharing the buffer.
  DenseVector<T> row(int64_t i) const { return viewVector(data + i * ld, cols, 1); }
  DenseVector<T> col(int64_t j) const { return viewVector(data + j, rows, ld); }

  DenseMatrix clone() const {
    DenseMatrix r(rows, cols);
    copyBlock(rows, cols, data, ld, r.data, r.ld);
    return r;
  }

  DenseMatrix& inject(const DenseMatrix& src) {
    if (src.rows != rows || src.cols != cols) QV_THROW(UnconformedDimensions());
    copyBlock(rows, cols, src.data, src.ld, data, ld);
    return *this;
  }

  DenseMatrix& fill(T value) {
    if (ld == cols) {
      const int64_t n = rows * cols;
      for (int64_t i = 0; i < n; ++i) data[i] = value;
    } else {
      for (int64_t i = 0; i < rows; ++i)
        for (int64_t j = 0; j < cols; ++j) data[i * ld + j] = value;
    }
    return *this;
  }

  // Rows r0..r1 and columns c0..c1 (inclusive), sharing the buffer.
  DenseMatrix subarray(int64_t r0, int64_t r1, int64_t c0, int64_t c1) const {
    DenseMatrix m;
    if (r1 - r0 + 1 <= 0 || c1 - c0 + 1 <= 0) return m;
    m.storage = storage;
    m.ld = ld;
    m.rows = r1 - r0 + 1;
    m.cols = c1 - c0 + 1;
    m.data = data + r0 * ld + c0;
    return m;
  }

  void resize(int64_t r, int64_t c) {
    if (r == rows && c == cols) return;
    *this = DenseMatrix(r, c);
  }

  // Conservative test whether the two matrices may share elements.
  bool overlaps(const DenseMatrix& o) const {
    if (this == &o) return true;
    if (data == o.data) return data != nullptr;
    if ((rows == 0 && cols == 0) || (o.rows == 0 && o.cols == 0)) return false;
    if (!storage.sameBuffer(o.storage)) return false;
    const DenseMatrix& p = data < o.data ? *this : o;
    const DenseMatrix& q = data < o.data ? o : *this;
    if (q.data >= p.data + p.ld * p.rows) return false;
    if (q.data < p.data + p.cols || q.data + q.cols > p.data + p.ld) return true;
    const int64_t pl = p.ld > 1 ? p.ld : 1;
    return q.ld % pl != 0;
  }

  // Element-wise arithmetic with broadcasting (Matrix only).
  DenseMatrix& operator+=(const DenseMatrix& b) {
    details::matrixBroadcast(0, *this, b);
    return *this;
  }
  DenseMatrix& operator-=(const DenseMatrix& b) {
    details::matrixBroadcast(1, *this, b);
    return *this;
  }
  DenseMatrix& multiplyElementwise(const DenseMatrix& b) {
    details::matrixBroadcast(2, *this, b);
    return *this;
  }
  DenseMatrix& operator+=(double value) {
    details::matrixAddScalar(*this, value);
    return *this;
  }
  DenseMatrix& operator*=(double value) {
    details::matrixScale(*this, value);
    return *this;
  }

 private:
  DenseVector<T> viewVector(T* p, int64_t n, int64_t inc) const {
    DenseVector<T> v;
    if (n <= 0) return v;
    v.storage = storage;
    v.stride = inc;
    v.size = n;
    v.data = p;
    return v;
  }
  static void copyBlock(int64_t r, int64_t c, const T* src, int64_t sld, T* dst, int64_t dld) {
    if (r == 0 || c == 0 || src == dst) return;
    if (c == sld && sld == dld) {
      std::memmove(dst, src, static_cast<std::size_t>(r * c) * sizeof(T));
      return;
    }
    for (int64_t i = 0; i < r; ++i) std::memmove(dst + i * dld, src + i * sld, static_cast<std::size_t>(c) * sizeof(T));
  }
};

}  // namespace linalg
}  // namespace k4core
}  // namespace qv
