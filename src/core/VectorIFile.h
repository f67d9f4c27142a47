#pragma once
// Streams over an in-memory byte vector that one stream may share between threads:
// CVectorIFileRead reads (and seeks in) a vector it copied, took over or borrowed;
// CVectorIFileAppend appends whatever is written to a vector of its own and hands the
// collected bytes over. Every operation runs under the stream's recursive lock.
//
// The eof indicator is sticky: a read cut short by the end of the data sets it, and every
// later read returns 0 until seek or clearError clears it (setPosition does not). One read
// or write moves at most 2^31 - 1 bytes; a larger request moves nothing and sets the error
// 22. tell clamps positions beyond 2^31 - 1 to that value.

#include "core/CUnknown.h"
#include "core/IFile.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace qv {
namespace toolbox {

class CVectorIFileRead : public vex::qx::com_impl::CUnknown, public vex::qx::IFile {
 public:
  // How a read stream holds the caller's vector.
  enum Mode : int {
    CopyData = 0,    // reads a copy of its own
    TakeData = 1,    // takes the vector over and deletes it
    BorrowData = 2,  // reads it in place; the caller keeps it alive and unchanged
  };

  // The IFile interface of a new stream with one reference, or null when out of memory
  // (with TakeData the vector then stays the caller's). Any other mode, or a null vector,
  // gives a stream with no data attached: its operations answer 9 (isEof, error,
  // getPosition, setPosition, seek), -1 (flush, tell) or 0 (read, write).
  static vex::qx::IFile* create(std::vector<uint8_t>* data, int mode);

  int32_t nonDelegatingQueryInterface(const vex::qx::PortableGuid& iid, void** out) override;

  void clearError() override;
  int32_t isEof() override;
  int32_t error() override;
  // 0 when no error is set, else -1; moves no data.
  int32_t flush() override;
  int32_t getPosition(uint64_t* position) override;
  // Any position, past the end included; eof stays as it is.
  int32_t setPosition(const uint64_t* position) override;
  // Whole items only: a read cut short by the end moves the items that fit and sets eof.
  int32_t read(void* destination, int32_t size, int32_t count) override;
  // Read-only: sets the error 9 and stores nothing.
  int32_t write(const void* source, int32_t size, int32_t count) override;
  // Origin 2 counts a non-negative offset back from the end; a position past the end is
  // allowed from origins 0 and 1. Success clears eof.
  int32_t seek(int32_t offset, int32_t origin) override;
  int32_t tell() override;
  int32_t isBinary() override;

 protected:
  CVectorIFileRead(std::vector<uint8_t>* data, bool owns);
  ~CVectorIFileRead() override;

  // Runs body under the lock when data is attached; noData without data, notLocked when
  // the lock cannot be taken (its recursion count would overflow).
  template <class R, class Body>
  R guarded(R noData, R notLocked, const Body& body);

  // Sets the error 22 for a transfer of more than 2^31 - 1 bytes; true when it is one.
  bool oversized(int32_t size, int32_t count);

  std::recursive_mutex lock_;
  const bool attached_;
  std::vector<uint8_t>* data_;
  bool owns_;
  uint64_t position_ = 0;
  int32_t eof_ = 0;
  int32_t error_ = 0;
};

class CVectorIFileAppend : public CVectorIFileRead {
 public:
  // A new stream with one reference over a new empty vector of its own, or null when out
  // of memory; callers work through its IFile facet.
  static CVectorIFileAppend* create();

  // The collected bytes, now the caller's (to delete); the stream goes on with a new empty
  // vector at position 0, eof and error cleared. Null when the lock cannot be taken, or,
  // with the error 9, when the new vector cannot be made.
  std::vector<uint8_t>* releaseData();

  // Appends at the end of the data whatever the position, then moves the position to the
  // new end and clears eof. When the vector cannot grow by the whole request the error
  // becomes 28 and the items are appended in pieces of about 4096 bytes as far as memory
  // allows; the result counts the items stored.
  int32_t write(const void* source, int32_t size, int32_t count) override;

 protected:
  CVectorIFileAppend();
};

}  // namespace toolbox
}  // namespace qv
