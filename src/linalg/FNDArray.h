#pragma once
// N-dimensional strided array of doubles over a shared buffer, first index fastest:
// a dense array of shape (n0, n1, ...) holds element (i0, i1, ...) at offset
// i0 + n0 * (i1 + n1 * (i2 + ...)). Views, rotations and sub-arrays share the buffer.

#include "linalg/Matrix.h"

#include <cstdint>

namespace qv {
namespace k4core {
namespace linalg {

class FNDArray {
 public:
  IndexVector shape;
  IndexVector strides;
  SharedStorage<double> storage;
  double* data = nullptr;
  int64_t denseDimensions = 0;

  FNDArray() = default;
  FNDArray(const IndexVector& shape, Vector data);
  FNDArray(const IndexVector& shape, bool transposed, Matrix m);

  int64_t dimensions() const { return shape.size; }
  int64_t totalElements() const;
  bool empty() const { return shape.size == 0 || strides[shape.size - 1] == 0; }

  void setShape(const IndexVector& shape);
  FNDArray& inject(const FNDArray& src);
  FNDArray shiftDimensions(int64_t k) const;
  FNDArray subarray(const int64_t* first, const int64_t firstInc, const int64_t* last, const int64_t lastInc) const;
  void unfold(Vector& out) const;
  void unfold(bool transposed, Matrix& out) const;

  void updateDenseDimensions();

  // Walks element offsets over dimensions f..N-1 of an array.
  class OffsetIterator {
   public:
    OffsetIterator(const FNDArray& a, int64_t first);
    int64_t offset() const { return offset_; }
    bool done() const { return offset_ < 0; }
    void advance();

   private:
    const int64_t* shape_;
    const int64_t* strides_;
    int64_t count_;
    IndexVector counters_;
    int64_t offset_;
  };
};

}  // namespace linalg
}  // namespace k4core
}  // namespace qv
