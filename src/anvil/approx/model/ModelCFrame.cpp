/*
 * Adds one check to the copy-out helpers of qx and otherwise forwards to them.
 */
#include "anvil/approx/model/ModelCFrame.h"

namespace qv {
namespace k4core {
namespace qxapprox {

void copyTextToBuffer(const std::string& text, char* buffer, std::size_t* size) {
  const std::size_t capacity = *size;
  // The needed size is stored before the throw, so it reaches the caller.
  if (capacity >= text.size() + 1 && !buffer) {
    *size = text.size() + 1;
    throw InternalFailure();
  }
  qx::copyOutText(text, buffer, size);
}

void copyTextByAllocator(const std::string& text, qx::QXAllocator allocate) { qx::copyOutByAllocator(text, allocate); }

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
