/*
 * Implements a file-like stream on a fixed block, where reads and writes share one position. Each
 * transfer first claims its bytes by advancing the atomic position by the full request, then
 * clamps to the capacity and copies whole items only. The position can therefore run past the end
 * of the block, and every use of it as an index is clamped first. The error code stays set until
 * clearError.
 */
#include "core/BufferBasedFile.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace qv {
namespace toolbox {

using vex::qx::IFile;

// Without memory the given size is ignored, so a capacity of 0 protects every later copy from the
// null pointer.
BufferBasedFile::BufferBasedFile(void* memory, uint64_t size, bool readOnly)
    : memory_(static_cast<uint8_t*>(memory)), capacity_(memory ? size : 0), readOnly_(readOnly), position_(0) {}

IFile* BufferBasedFile::create(void* memory, uint64_t size, bool readOnly) {
  return vex::qx::com_impl::CUnknownCreator<BufferBasedFile>::make(memory, size, readOnly);
}

int32_t BufferBasedFile::nonDelegatingQueryInterface(const vex::qx::PortableGuid& iid, void** out) {
  // The cast matters because the class has two bases: the caller must receive the address of the
  // IFile part.
  if (iid == vex::qx::IID_IFile) return answer(static_cast<IFile*>(this), out);
  return CUnknown::nonDelegatingQueryInterface(iid, out);
}

void BufferBasedFile::clearError() { error_ = 0; }

int32_t BufferBasedFile::isEof() {
  // A writable stream of capacity 0 has no end to reach while it measures.
  if (!readOnly_ && capacity_ == 0) return 0;
  return position_.load() >= capacity_ ? 1 : 0;
}

int32_t BufferBasedFile::error() { return error_; }

int32_t BufferBasedFile::flush() { return 0; }

int32_t BufferBasedFile::getPosition(uint64_t* position) {
  if (!position) return kInvalidArgument;
  *position = position_.load();
  return 0;
}

int32_t BufferBasedFile::setPosition(const uint64_t* position) {
  if (!position) return kInvalidArgument;
  position_.store(*position);
  return 0;
}

int32_t BufferBasedFile::read(void* destination, int32_t size, int32_t count) {
  if (!memory_) {
    error_ = kBadStream;
    return 0;
  }
  if (!destination || size <= 0 || count <= 0) return 0;
  // Widened before multiplying: two positive 32-bit values give less than 2^62, which fits.
  const uint64_t request = static_cast<uint64_t>(size) * static_cast<uint64_t>(count);
  const uint64_t start = std::min(position_.fetch_add(request), capacity_);
  // With 10 bytes and 3 items of 4, this gives 10 / 4 = 2 items; the position still moves by 12.
  const uint64_t items = std::min(capacity_ - start, request) / static_cast<uint64_t>(size);
  if (items) std::memcpy(destination, memory_ + start, items * static_cast<uint64_t>(size));
  return static_cast<int32_t>(items);
}

int32_t BufferBasedFile::write(const void* source, int32_t size, int32_t count) {
  if (readOnly_) {
    error_ = kBadStream;
    return 0;
  }
  if (!source || size <= 0 || count <= 0) return 0;
  const uint64_t request = static_cast<uint64_t>(size) * static_cast<uint64_t>(count);
  const uint64_t before = position_.fetch_add(request);
  // Must follow the advance, since the moved position is the measurement.
  if (!memory_) return count;
  const uint64_t start = std::min(before, capacity_);
  const uint64_t items = std::min(capacity_ - start, request) / static_cast<uint64_t>(size);
  if (items) std::memcpy(memory_ + start, source, items * static_cast<uint64_t>(size));
  return static_cast<int32_t>(items);
}

int32_t BufferBasedFile::seek(int32_t offset, int32_t origin) {
  // Sign extension makes -6 the value 2^64 - 6, and adding that to 6 wraps to 0, so origin 1 can
  // move backwards.
  const uint64_t off = static_cast<uint64_t>(static_cast<int64_t>(offset));
  switch (origin) {
    case 0:
      position_.store(off);
      return 0;
    case 1:
      position_.fetch_add(off);
      return 0;
    case 2:
      if (!readOnly_ && capacity_ == 0) return kBadStream;
      // Offsets count back from the end: 3 in a block of 10 gives 7, and 20 is clamped to 0.
      position_.store(capacity_ - std::min(off, capacity_));
      return 0;
    default:
      return kInvalidArgument;
  }
}

int32_t BufferBasedFile::tell() {
  const uint64_t p = position_.load();
  // Positions beyond 32 bits are reported as INT32_MAX; getPosition returns the full value.
  return p > static_cast<uint64_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(p);
}

int32_t BufferBasedFile::isBinary() { return 1; }

bool isMeasuringStream(IFile* file) {
  // The cast yields null for a null pointer or another kind of stream, and the answer is then
  // false.
  auto* buffer = dynamic_cast<BufferBasedFile*>(file);
  return buffer && buffer->isMeasuring();
}

}  // namespace toolbox
}  // namespace qv
