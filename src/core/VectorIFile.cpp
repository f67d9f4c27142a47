/*
 * Implements a stream with stdio-like calls over a byte vector. A stream keeps one position, one
 * eof flag and one error number, and the operations on them are lambdas passed to guarded, which
 * checks for attached data and takes the lock. Reading copies from data_ at position_ and advances
 * it; writing to an append stream grows data_ and moves position_ to the new end. Since
 * releaseData swaps data_ for an empty vector, a shared stream may touch data_ only under the
 * lock.
 */
#include "core/VectorIFile.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <system_error>

namespace qv {
namespace toolbox {

using vex::qx::IFile;

namespace {

// Set when growing the vector fails with something other than bad_alloc, such as length_error.
constexpr int32_t kIoError = 5;
constexpr int32_t kNoSpace = 28;
// The piece size of an append that memory allows only in parts.
constexpr uint64_t kPieceBytes = 4096;

}  // namespace

CVectorIFileRead::CVectorIFileRead(std::vector<uint8_t>* data, bool owns)
    : attached_(data != nullptr), data_(data), owns_(owns) {}

CVectorIFileRead::~CVectorIFileRead() {
  if (owns_) delete data_;
}

IFile* CVectorIFileRead::create(std::vector<uint8_t>* data, int mode) {
  using Creator = vex::qx::com_impl::CUnknownCreator<CVectorIFileRead>;
  if (!data || (mode != CopyData && mode != TakeData && mode != BorrowData))
    return Creator::make(static_cast<std::vector<uint8_t>*>(nullptr), false);
  if (mode != CopyData) return Creator::make(data, mode == TakeData);
  std::unique_ptr<std::vector<uint8_t>> copy;
  try {
    copy.reset(new std::vector<uint8_t>(*data));
  } catch (const std::exception&) {
    return nullptr;
  }
  // The unique_ptr keeps the copy until the stream exists: if make returns null, the copy is
  // deleted on return; otherwise release leaves its deletion to the stream's destructor.
  IFile* stream = Creator::make(copy.get(), true);
  if (stream) copy.release();
  return stream;
}

template <class R, class Body>
R CVectorIFileRead::guarded(R noData, R notLocked, const Body& body) {
  // attached_ is const, so it can be read before the lock is held.
  if (!attached_) return noData;
  // Locking is deferred so that only lock() sits inside the try; an exception from body is not
  // mistaken for a failed lock.
  std::unique_lock<std::recursive_mutex> hold(lock_, std::defer_lock);
  try {
    hold.lock();
  } catch (const std::system_error&) {
    return notLocked;
  }
  return body();
}

// Compares the 64-bit product, since 65536 * 32768 = 2^31 would already overflow int32_t. Call it
// with the lock held, because it writes error_, and after refusing sizes and counts below 1.
bool CVectorIFileRead::oversized(int32_t size, int32_t count) {
  if (static_cast<int64_t>(size) * static_cast<int64_t>(count) <= static_cast<int64_t>(INT32_MAX)) return false;
  error_ = IFile::kInvalidArgument;
  return true;
}

int32_t CVectorIFileRead::nonDelegatingQueryInterface(const vex::qx::PortableGuid& iid, void** out) {
  if (iid == vex::qx::IID_IFile) return answer(static_cast<IFile*>(this), out);
  return CUnknown::nonDelegatingQueryInterface(iid, out);
}

void CVectorIFileRead::clearError() {
  guarded(0, 0, [this] {
    eof_ = 0;
    error_ = 0;
    return 0;
  });
}

int32_t CVectorIFileRead::isEof() {
  return guarded(kBadStream, 1, [this] { return eof_; });
}

int32_t CVectorIFileRead::error() {
  return guarded(kBadStream, 11, [this] { return error_; });
}

int32_t CVectorIFileRead::flush() {
  return guarded(-1, -1, [this] { return error_ == 0 ? 0 : -1; });
}

int32_t CVectorIFileRead::getPosition(uint64_t* position) {
  return guarded(kBadStream, 11, [&] {
    if (!position) return kInvalidArgument;
    *position = position_;
    return 0;
  });
}

int32_t CVectorIFileRead::setPosition(const uint64_t* position) {
  return guarded(kBadStream, 11, [&] {
    if (!position) return kInvalidArgument;
    position_ = *position;
    return 0;
  });
}

int32_t CVectorIFileRead::read(void* destination, int32_t size, int32_t count) {
  return guarded(0, 0, [&]() -> int32_t {
    if (!destination || size <= 0 || count <= 0 || oversized(size, count)) return 0;
    if (error_ != 0 || eof_ != 0) return 0;
    // Assumes the end is reached and takes that back only when the whole request fits, so the
    // early return and a short read both leave eof set.
    eof_ = 1;
    const uint64_t end = data_->size();
    // Positions past the end are legal, and for them the unsigned subtraction below would wrap to
    // a huge count.
    if (position_ >= end) return 0;
    const uint64_t left = end - position_;
    uint64_t items = static_cast<uint64_t>(count);
    // With 9 bytes left and 10 items of 4 wanted, items becomes 2 and 8 bytes move; with 3 left it
    // becomes 0 and the position stays.
    if (left < static_cast<uint64_t>(size) * items)
      items = left / static_cast<uint64_t>(size);
    else
      eof_ = 0;
    const uint64_t bytes = items * static_cast<uint64_t>(size);
    if (bytes) std::memcpy(destination, data_->data() + position_, bytes);
    position_ += bytes;
    return static_cast<int32_t>(items);
  });
}

int32_t CVectorIFileRead::write(const void*, int32_t, int32_t) {
  return guarded(0, 0, [this] {
    error_ = kBadStream;
    return 0;
  });
}

int32_t CVectorIFileRead::seek(int32_t offset, int32_t origin) {
  // Tested before the origin, so a stream without data answers 9 even for a bad origin.
  if (!attached_) return kBadStream;
  if (origin < 0 || origin > 2) return kInvalidArgument;
  return guarded(kBadStream, 11, [&] {
    const int64_t off = offset;
    const uint64_t size = data_->size();
    switch (origin) {
      case 0:
        if (off < 0) return kInvalidArgument;
        position_ = static_cast<uint64_t>(off);
        break;
      case 1:
        // off has 64 bits, so -off is exact even for INT32_MIN. Adding a negative offset relies on
        // unsigned wrap-around: position 10 and offset -3 give 7.
        if (off < 0 && static_cast<uint64_t>(-off) > position_) return kInvalidArgument;
        position_ += static_cast<uint64_t>(off);
        break;
      default:
        if (off < 0 || static_cast<uint64_t>(off) > size) return kInvalidArgument;
        position_ = size - static_cast<uint64_t>(off);
        break;
    }
    eof_ = 0;
    return 0;
  });
}

int32_t CVectorIFileRead::tell() {
  return guarded(-1, -1, [this] {
    return position_ > static_cast<uint64_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(position_);
  });
}

int32_t CVectorIFileRead::isBinary() { return 1; }

CVectorIFileAppend::CVectorIFileAppend() : CVectorIFileRead(new std::vector<uint8_t>(), true) {}

CVectorIFileAppend* CVectorIFileAppend::create() {
  return vex::qx::com_impl::CUnknownCreator<CVectorIFileAppend>::make();
}

std::vector<uint8_t>* CVectorIFileAppend::releaseData() {
  return guarded<std::vector<uint8_t>*>(nullptr, nullptr, [this]() -> std::vector<uint8_t>* {
    // Made before anything is changed, so on failure the collected bytes stay in the stream.
    std::vector<uint8_t>* fresh = new (std::nothrow) std::vector<uint8_t>();
    if (!fresh) {
      error_ = kBadStream;
      return nullptr;
    }
    std::vector<uint8_t>* collected = data_;
    data_ = fresh;
    position_ = 0;
    eof_ = 0;
    error_ = 0;
    return collected;
  });
}

int32_t CVectorIFileAppend::write(const void* source, int32_t size, int32_t count) {
  return guarded(0, 0, [&]() -> int32_t {
    if (!source || size <= 0 || count <= 0 || oversized(size, count)) return 0;
    if (error_ != 0) return 0;
    const uint64_t itemBytes = static_cast<uint64_t>(size);
    const auto* bytes = static_cast<const uint8_t*>(source);
    int32_t stored = 0;
    try {
      // A resize that throws leaves a byte vector unchanged, so the bad_alloc handler starts from
      // the old end with stored still 0.
      const std::size_t end = data_->size();
      data_->resize(end + itemBytes * static_cast<uint64_t>(count));
      std::memcpy(data_->data() + end, bytes, itemBytes * static_cast<uint64_t>(count));
      stored = count;
    } catch (const std::bad_alloc&) {
      // As much as memory allows, in pieces of whole items.
      error_ = kNoSpace;
      // Items of 16 bytes go 256 to a piece; for items above 4096 bytes the quotient is 0 and is
      // raised to 1, or the loop would not advance.
      const int32_t perPiece = static_cast<int32_t>(std::max<uint64_t>(1, kPieceBytes / itemBytes));
      try {
        while (stored < count) {
          const int32_t items = std::min(perPiece, count - stored);
          const std::size_t end = data_->size();
          data_->resize(end + itemBytes * static_cast<uint64_t>(items));
          std::memcpy(data_->data() + end, bytes + itemBytes * static_cast<uint64_t>(stored),
                      itemBytes * static_cast<uint64_t>(items));
          stored += items;
        }
      } catch (const std::exception&) {
        // Stops at the first piece that does not fit.
      }
    } catch (const std::exception&) {
      error_ = kIoError;
      return 0;
    }
    // Also reached after a partial append, where error_ stays 28 and blocks further writes until
    // it is cleared.
    position_ = data_->size();
    eof_ = 0;
    return stored;
  });
}

}  // namespace toolbox
}  // namespace qv
