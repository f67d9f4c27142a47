/*
 * Provides file-like streams over a caller's byte vector: a reader that refuses writes and a
 * writer that grows the vector as needed. Both share the base's position, reading and seeking, and
 * the writer's additions are visible to its own reads. Positions past the end are allowed; a read
 * then returns to the end, while a write extends the vector up to there.
 */
#include "core/ByteVectorFile.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>

namespace qv {
namespace toolbox {

using vex::qx::IFile;

int32_t ByteVectorFileBase::nonDelegatingQueryInterface(const vex::qx::PortableGuid& iid, void** out) {
  if (iid == vex::qx::IID_IFile) return answer(static_cast<IFile*>(this), out);
  return CUnknown::nonDelegatingQueryInterface(iid, out);
}

void ByteVectorFileBase::clearError() { error_ = 0; }
int32_t ByteVectorFileBase::isEof() { return position_ >= bytes_.size() ? 1 : 0; }
int32_t ByteVectorFileBase::error() { return error_; }
int32_t ByteVectorFileBase::flush() { return 0; }
int32_t ByteVectorFileBase::isBinary() { return 1; }

int32_t ByteVectorFileBase::getPosition(uint64_t* position) {
  if (!position) return kInvalidArgument;
  *position = position_;
  return 0;
}

int32_t ByteVectorFileBase::setPosition(const uint64_t* position) {
  if (!position) return kInvalidArgument;
  position_ = *position;
  return 0;
}

int32_t ByteVectorFileBase::read(void* destination, int32_t size, int32_t count) {
  if (!destination || size <= 0 || count <= 0) return 0;
  // Clamped first so that the subtraction below cannot wrap when the position lies past the end.
  const uint64_t start = std::min<uint64_t>(position_, bytes_.size());
  const uint64_t request = static_cast<uint64_t>(size) * static_cast<uint64_t>(count);
  const uint64_t available = std::min<uint64_t>(bytes_.size() - start, request);
  const uint64_t items = available / static_cast<uint64_t>(size);
  if (items) std::memcpy(destination, bytes_.data() + start, items * static_cast<uint64_t>(size));
  // As with a file, a short read consumes the bytes up to the end.
  position_ = start + available;
  return static_cast<int32_t>(items);
}

int32_t ByteVectorFileBase::seek(int32_t offset, int32_t origin) {
  const int64_t off = offset;
  const uint64_t size = bytes_.size();
  switch (origin) {
    case 0:
      if (off < 0) return kInvalidArgument;
      position_ = static_cast<uint64_t>(off);
      return 0;
    case 1:
      // The offset is held in 64 bits, so negating even INT32_MIN does not overflow. Once this
      // check has passed, adding the converted negative offset wraps to a plain subtraction.
      if (off < 0 && static_cast<uint64_t>(-off) > position_) return kInvalidArgument;
      position_ += static_cast<uint64_t>(off);
      return 0;
    case 2: {
      // Counts back from the end: with 4 bytes, 1 gives 3 and 9 gives 0. Zero or negative offsets
      // give the end itself.
      const uint64_t back = off > 0 ? static_cast<uint64_t>(off) : 0;
      position_ = size - std::min(back, size);
      return 0;
    }
    default:
      return kInvalidArgument;
  }
}

int32_t ByteVectorFileBase::tell() {
  return position_ > static_cast<uint64_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(position_);
}

IFile* ByteVectorReader::create(const std::vector<uint8_t>& bytes) {
  return vex::qx::com_impl::CUnknownCreator<ByteVectorReader>::make(bytes);
}

int32_t ByteVectorReader::write(const void*, int32_t, int32_t) {
  error_ = kBadStream;
  return 0;
}

ByteVectorWriter::ByteVectorWriter(std::vector<uint8_t>& bytes) : ByteVectorFileBase(bytes), target_(bytes) {
  // Starting at the end makes the first write append to existing content.
  position_ = bytes.size();
}

IFile* ByteVectorWriter::create(std::vector<uint8_t>& bytes) {
  return vex::qx::com_impl::CUnknownCreator<ByteVectorWriter>::make(bytes);
}

// Stores the whole request or nothing, unlike the block stream with its partial writes; on failure
// the vector and the position stay as they were.
int32_t ByteVectorWriter::write(const void* source, int32_t size, int32_t count) {
  if (!source || size <= 0 || count <= 0) return 0;
  const uint64_t request = static_cast<uint64_t>(size) * static_cast<uint64_t>(count);
  // The position is tested first so that the difference cannot wrap. Together the two tests also
  // ensure that the sum below does not overflow.
  if (position_ > target_.max_size() || request > target_.max_size() - position_) {
    error_ = kBadStream;
    return 0;
  }
  try {
    // Grows only when the write passes the end, so earlier bytes are overwritten in place. A gap
    // is filled with zeros: 4 bytes, position 6 and 2 new bytes give a size of 8, with bytes 4 and
    // 5 zero.
    if (position_ + request > target_.size()) target_.resize(static_cast<std::size_t>(position_ + request));
  } catch (const std::exception&) {
    // A failed allocation becomes an error code, so callers of the interface see no exception.
    error_ = kBadStream;
    return 0;
  }
  // The data pointer is fetched after resizing, which may have moved the storage.
  std::memcpy(target_.data() + position_, source, request);
  position_ += request;
  return count;
}

}  // namespace toolbox
}  // namespace qv
