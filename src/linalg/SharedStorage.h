#pragma once
// Reference-counted, 32-byte-aligned element buffer shared by matrices and vectors.
// A null counter marks borrowed memory, which is never counted and never freed.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace qv {
namespace k4core {
namespace linalg {

namespace details {
// 32-byte-aligned allocation of `bytes` bytes; throws std::bad_alloc on failure.
inline void* alignedAlloc(std::size_t bytes) {
  void* p = nullptr;
  if (posix_memalign(&p, 32, bytes ? bytes : 32) != 0 || !p) throw std::bad_alloc();
  return p;
}
inline void alignedFree(void* p) noexcept { std::free(p); }
}  // namespace details

template <class T>
struct SharedStorage {
  T* buffer = nullptr;
  std::atomic<int32_t>* refCount = nullptr;

  SharedStorage() = default;

  // Owns a new buffer of n elements (contents undefined).
  explicit SharedStorage(int64_t n) {
    if (n < 0 || static_cast<uint64_t>(n) > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    refCount = new std::atomic<int32_t>(1);
    try {
      buffer = static_cast<T*>(details::alignedAlloc(static_cast<std::size_t>(n) * sizeof(T)));
    } catch (...) {
      delete refCount;
      refCount = nullptr;
      throw;
    }
  }

  // Borrows caller memory.
  static SharedStorage borrowed(T* p) {
    SharedStorage s;
    s.buffer = p;
    return s;
  }

  SharedStorage(const SharedStorage& o) noexcept : buffer(o.buffer), refCount(o.refCount) {
    if (refCount) refCount->fetch_add(1, std::memory_order_relaxed);
  }
  SharedStorage& operator=(const SharedStorage& o) noexcept {
    if (this != &o) {
      if (o.refCount) o.refCount->fetch_add(1, std::memory_order_relaxed);
      release();
      buffer = o.buffer;
      refCount = o.refCount;
    }
    return *this;
  }
  ~SharedStorage() { release(); }

  void release() noexcept {
    if (refCount && refCount->fetch_sub(1, std::memory_order_acq_rel) == 1) {
      delete refCount;
      details::alignedFree(buffer);
    }
    refCount = nullptr;
    buffer = nullptr;
  }

  bool sameBuffer(const SharedStorage& o) const noexcept { return buffer == o.buffer; }
};

}  // namespace linalg
}  // namespace k4core
}  // namespace qv
