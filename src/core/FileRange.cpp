/*
 * Limits reading and seeking to the stretch from begin_ to end_ of a parent stream. Positions are
 * translated to the parent's offsets, clamped to the window and passed on, so the parent's own
 * position is the shared state: reading through either moves both. The methods ask the parent
 * where it stands rather than remembering it, and so tolerate a parent that was moved outside the
 * window.
 */
#include "core/FileRange.h"

#include <algorithm>
#include <climits>
#include <limits>

namespace qv {
namespace toolbox {

using vex::qx::IFile;

FileRange::FileRange(IFile* parent, uint64_t begin, uint64_t end) : parent_(parent), begin_(begin), end_(end) {}

IFile* FileRange::create(IFile* parent, uint64_t length) {
  if (!parent) return nullptr;
  // A parent that cannot tell its position puts the window at 0.
  uint64_t begin = 0;
  if (parent->getPosition(&begin) != 0) begin = 0;
  // Caps the length so that end cannot wrap: begin 100 with the largest length would otherwise
  // give 99.
  const uint64_t room = std::numeric_limits<uint64_t>::max() - begin;
  const uint64_t end = begin + std::min(length, room);
  return vex::qx::com_impl::CUnknownCreator<FileRange>::make(parent, begin, end);
}

int32_t FileRange::nonDelegatingQueryInterface(const vex::qx::PortableGuid& iid, void** out) {
  if (iid == vex::qx::IID_IFile) return answer(static_cast<IFile*>(this), out);
  return CUnknown::nonDelegatingQueryInterface(iid, out);
}

void FileRange::clearError() { parent_->clearError(); }
int32_t FileRange::error() { return parent_->error(); }
int32_t FileRange::flush() { return parent_->flush(); }
int32_t FileRange::isBinary() { return parent_->isBinary(); }

int32_t FileRange::isEof() {
  if (parent_->isEof()) return 1;
  uint64_t p = 0;
  if (parent_->getPosition(&p) != 0) return 0;
  return p >= end_ ? 1 : 0;
}

int32_t FileRange::getPosition(uint64_t* position) {
  if (!position) return kInvalidArgument;
  uint64_t p = 0;
  const int32_t rc = parent_->getPosition(&p);
  if (rc != 0) return rc;
  *position = p > begin_ ? p - begin_ : 0;
  return 0;
}

int32_t FileRange::moveParent(uint64_t target) { return parent_->setPosition(&target); }

int32_t FileRange::setPosition(const uint64_t* position) {
  if (!position) return kInvalidArgument;
  // Compares with the window's length before adding, so a huge position lands on end_ instead of
  // wrapping.
  return moveParent(*position <= end_ - begin_ ? begin_ + *position : end_);
}

int32_t FileRange::read(void* destination, int32_t size, int32_t count) {
  if (!destination || size <= 0 || count <= 0) return 0;
  uint64_t p = 0;
  if (parent_->getPosition(&p) != 0) return 0;
  // Whole items only: with 10 bytes left and a size of 4, at most two items are requested and 2
  // bytes stay.
  const uint64_t items = p >= end_ ? 0 : (end_ - p) / static_cast<uint64_t>(size);
  const int32_t limited = static_cast<int32_t>(std::min<uint64_t>(items, static_cast<uint64_t>(count)));
  if (limited == 0) return 0;
  return parent_->read(destination, size, limited);
}

int32_t FileRange::write(const void*, int32_t, int32_t) { return 0; }

int32_t FileRange::seek(int32_t offset, int32_t origin) {
  // Widened first, because the lowest int32_t has no positive counterpart for the negation below.
  const int64_t off = offset;
  uint64_t target = 0;
  switch (origin) {
    case 0:
      target = off > 0 ? std::min(begin_ + static_cast<uint64_t>(off), end_) : begin_;
      break;
    case 1: {
      uint64_t p = 0;
      const int32_t rc = parent_->getPosition(&p);
      if (rc != 0) return rc;
      if (off >= 0) {
        const uint64_t step = static_cast<uint64_t>(off);
        // Comparing distances avoids overflow: in a window from 100 to 150 with the parent at 140,
        // a step of 20 stops at 150.
        target = p >= end_ || end_ - p < step ? end_ : p + step;
      } else {
        const uint64_t back = static_cast<uint64_t>(-off);
        target = p < begin_ || p - begin_ < back ? begin_ : p - back;
      }
      break;
    }
    case 2: {
      // The end is the parent's end when that comes first, so that a reader measuring
      // what remains is never promised bytes the parent does not hold; a parent that
      // cannot seek to its end gives a window that cannot either.
      const int32_t rc = parent_->seek(0, 2);
      if (rc != 0) return rc;
      uint64_t parentEnd = end_;
      if (parent_->getPosition(&parentEnd) != 0) parentEnd = end_;
      // For a window from 100 to 150 and a parent ending at 120, the end is 120 and an offset of 5
      // leads to 115. The lower bound begin_ keeps the subtraction below from wrapping when the
      // parent ends before the window.
      const uint64_t end = std::min(end_, std::max(parentEnd, begin_));
      const uint64_t back = off > 0 ? static_cast<uint64_t>(off) : 0;
      target = end - begin_ < back ? begin_ : end - back;
      break;
    }
    default:
      return kInvalidArgument;
  }
  return moveParent(target);
}

int32_t FileRange::tell() {
  uint64_t p = 0;
  if (parent_->getPosition(&p) != 0) return -1;
  const uint64_t rel = p > begin_ ? p - begin_ : 0;
  return rel > static_cast<uint64_t>(INT32_MAX) ? -1 : static_cast<int32_t>(rel);
}

}  // namespace toolbox
}  // namespace qv
