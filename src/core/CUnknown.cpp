/*
 * Counts references atomically and destroys the object on the release that takes the count from 1
 * to 0.
 */
#include "core/CUnknown.h"

namespace vex {
namespace qx {
namespace com_impl {

int32_t CUnknown::nonDelegatingQueryInterface(const PortableGuid& iid, void** out) {
  if (iid == IID_IPortableUnknown) return answer(static_cast<IPortableUnknown*>(this), out);
  *out = nullptr;
  return -1;
}

uint32_t CUnknown::nonDelegatingAddRef() { return static_cast<uint32_t>(refCount_.fetch_add(1) + 1); }

uint32_t CUnknown::nonDelegatingRelease() {
  const int32_t before = refCount_.fetch_sub(1);
  if (before != 1) return static_cast<uint32_t>(before - 1);
  finalRelease();
  delete this;
  return 0;
}

// Back to 1, so that a reference taken and dropped while the destructor runs cannot reach zero and
// delete the object twice.
void CUnknown::finalRelease() { refCount_.store(1); }

}  // namespace com_impl
}  // namespace qx
}  // namespace vex
