#pragma once
// Reference counting for COM-like objects. An implementation class derives from CUnknown
// and then from its interfaces; objects are created only as CUnknownCreator<T>, which
// routes the root operations of every interface sub-object to one count.

#include "core/IPortableUnknown.h"

#include <atomic>
#include <new>
#include <utility>

namespace vex {
namespace qx {
namespace com_impl {

class CUnknown : public IPortableUnknown {
 public:
  CUnknown() : refCount_(1) {}
  CUnknown(const CUnknown&) = delete;
  CUnknown& operator=(const CUnknown&) = delete;
  virtual ~CUnknown() = default;

  // Answers the root identifier only.
  virtual int32_t nonDelegatingQueryInterface(const PortableGuid& iid, void** out);
  virtual uint32_t nonDelegatingAddRef();
  // Destroys the object when the last reference goes.
  virtual uint32_t nonDelegatingRelease();
  // Runs after the count reached zero, before the destructor.
  virtual void finalRelease();

 protected:
  // Stores iface in *out with one more reference; the common tail of interface answers.
  template <class I>
  static int32_t answer(I* iface, void** out) {
    *out = iface;
    if (iface) iface->AddRef();
    return 0;
  }

 private:
  std::atomic<int32_t> refCount_;
};

template <class T>
class CUnknownCreator final : public T {
 public:
  template <class... Args>
  explicit CUnknownCreator(Args&&... args) : T(std::forward<Args>(args)...) {}

  int32_t QueryInterface(const PortableGuid& iid, void** out) override {
    return this->nonDelegatingQueryInterface(iid, out);
  }
  uint32_t AddRef() override { return this->nonDelegatingAddRef(); }
  uint32_t Release() override { return this->nonDelegatingRelease(); }

  // A new object with the count 1, or null when it cannot be made; never throws.
  template <class... Args>
  static CUnknownCreator* make(Args&&... args) noexcept {
    try {
      return new (std::nothrow) CUnknownCreator(std::forward<Args>(args)...);
    } catch (...) {
      return nullptr;
    }
  }
};

}  // namespace com_impl
}  // namespace qx
}  // namespace vex
