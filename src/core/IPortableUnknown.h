#pragma once
// The root interface of every reference-counted object that crosses component boundaries.

#include "core/Guid.h"

#include <cstdint>

namespace vex {
namespace qx {

struct IPortableUnknown {
  // 0 and a referenced pointer in *out when the object has the interface, else -1 and null.
  virtual int32_t QueryInterface(const PortableGuid& iid, void** out) = 0;
  // The count after the increment.
  virtual uint32_t AddRef() = 0;
  // The count after the decrement; 0 means the object is gone.
  virtual uint32_t Release() = 0;

 protected:
  // Objects are destroyed only through Release.
  ~IPortableUnknown() = default;
};

}  // namespace qx
}  // namespace vex
