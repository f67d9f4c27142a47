#pragma once
// Strided vectors of doubles (Vector) and of signed 64-bit integers (IndexVector).
// Copies share the elements; clone is the only deep copy.

#include "linalg/Exceptions.h"
#include "linalg/SharedStorage.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace qv {
namespace k4core {
namespace linalg {

template <class T>
class DenseVector {
 public:
  int64_t stride = 0;
  SharedStorage<T> storage;
  int64_t size = 0;
  T* data = nullptr;

  DenseVector() = default;
  explicit DenseVector(int64_t n) : stride(1), storage(n), size(n), data(storage.buffer) {}
  DenseVector(int64_t n, T value) : DenseVector(n) {
    for (int64_t i = 0; i < n; ++i) data[i] = value;
  }
  // Borrowed view over caller memory (not counted, never freed).
  DenseVector(int64_t n, T* p, int64_t inc) : stride(inc), storage(SharedStorage<T>::borrowed(p)), size(n), data(p) {
    if (!p && n > 0)
      QV_THROW(::qv::toolbox::exception::NullPointerException()
               << ::qv::toolbox::exception::ErrMessage("NULL pointer to the vector data is given."));
  }

  T& operator[](int64_t i) const { return data[i * stride]; }
  T& operator()(int64_t i) const { return data[i * stride]; }

  DenseVector clone() const {
    DenseVector r(size);
    copyTo(r.data, 1);
    return r;
  }

  DenseVector& inject(const DenseVector& src) {
    if (src.size != size) QV_THROW(UnconformedDimensions());
    if (stride == 1 && src.stride == 1) {
      if (size > 0 && data != src.data) std::memmove(data, src.data, static_cast<std::size_t>(size) * sizeof(T));
    } else {
      for (int64_t i = 0; i < size; ++i) data[i * stride] = src.data[i * src.stride];
    }
    return *this;
  }

  DenseVector& fill(T value) {
    for (int64_t i = 0; i < size; ++i) data[i * stride] = value;
    return *this;
  }

  // Elements a..b inclusive, sharing the buffer; empty when b - a + 1 <= 0.
  DenseVector subarray(int64_t a, int64_t b) const {
    DenseVector r;
    if (b - a + 1 <= 0) return r;
    r.storage = storage;
    r.stride = stride;
    r.size = b - a + 1;
    r.data = data + a * stride;
    return r;
  }

  void resize(int64_t n) {
    if (n == size) return;
    *this = DenseVector(n);
  }

  // Conservative test whether the two vectors may share elements.
  bool overlaps(const DenseVector& o) const {
    if (this == &o) return true;
    if (data == o.data) return data != nullptr;
    if (size == 0 || o.size == 0) return false;
    if (!storage.sameBuffer(o.storage)) return false;
    const DenseVector& p = data < o.data ? *this : o;
    const DenseVector& q = data < o.data ? o : *this;
    if (q.data >= p.data + p.size * p.stride) return false;
    const int64_t dist = q.data - p.data;
    const int64_t e = p.stride != 0 ? dist % p.stride : dist;
    if (e == 0) return true;
    return q.stride != 0 && e % q.stride == 0;
  }

  // Copies the elements to dst with the given stride.
  void copyTo(T* dst, int64_t inc) const {
    if (stride == 1 && inc == 1) {
      if (size > 0) std::memcpy(dst, data, static_cast<std::size_t>(size) * sizeof(T));
      return;
    }
    for (int64_t i = 0; i < size; ++i) dst[i * inc] = data[i * stride];
  }
};

using Vector = DenseVector<double>;
using IndexVector = DenseVector<int64_t>;

}  // namespace linalg
}  // namespace k4core
}  // namespace qv
