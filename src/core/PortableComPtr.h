#pragma once
// Holder of one interface pointer and one reference through it.

#include <stdexcept>

namespace vex {
namespace qx {

template <class I>
class PortableComPtr {
 public:
  PortableComPtr() = default;
  // Holds p and adds a reference.
  explicit PortableComPtr(I* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  PortableComPtr(const PortableComPtr& o) : PortableComPtr(o.p_) {}
  PortableComPtr(PortableComPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  virtual ~PortableComPtr() {
    if (p_) p_->Release();
  }

  // Adds a reference to p, then releases the pointer held before.
  PortableComPtr& operator=(I* p) {
    if (p) p->AddRef();
    I* old = p_;
    p_ = p;
    if (old) old->Release();
    return *this;
  }
  PortableComPtr& operator=(const PortableComPtr& o) { return *this = o.p_; }
  PortableComPtr& operator=(PortableComPtr&& o) noexcept {
    if (this != &o) {
      I* old = p_;
      p_ = o.p_;
      o.p_ = nullptr;
      if (old) old->Release();
    }
    return *this;
  }

  // Takes over the reference that p carries (as returned by a creation function).
  void attach(I* p) {
    I* old = p_;
    p_ = p;
    if (old) old->Release();
  }
  void reset() { attach(nullptr); }

  I* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  I* operator->() const {
    if (!p_) throw std::runtime_error("Invalid pointer");
    return p_;
  }
  I& operator*() const { return *operator->(); }

 private:
  I* p_ = nullptr;
};

}  // namespace qx
}  // namespace vex
