#pragma once
// The frame shared by the exported functions of a model handle: the work runs inside the
// standard frame (the error out-parameter written once, at the end), and texts leave by
// the two copy-out protocols: into the caller's buffer with a size in and out, or into a
// block from the caller's allocator.

#include "anvil/qx/CBoundary.h"

#include <cstddef>
#include <string>

namespace qv {
namespace k4core {
namespace qxapprox {

// Raised where the model functions report "Internal error." with code 5.
struct InternalFailure {};

// Runs the work in the standard frame: 1 and a null description on success.
template <class F>
short modelCall(QXErrorDescriptionImpl** error, F&& work) noexcept {
  return qx::standardFrame<short>(error, 0, [&]() -> short {
    work();
    return 1;
  });
}

// The buffer protocol: *size receives length + 1; a capacity below that copies nothing;
// a null buffer with enough capacity raises InternalFailure.
void copyTextToBuffer(const std::string& text, char* buffer, std::size_t* size);

// The allocator protocol: one block of length + 1 bytes from allocate; a null block raises
// OutOfMemoryException ("Failed to allocate <n> bytes").
void copyTextByAllocator(const std::string& text, qx::QXAllocator allocate);

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
