#pragma once
// A stream over a caller's memory block of fixed capacity. Without memory, a writable
// stream measures: writes store nothing but advance the position, so a complete save
// leaves the position at the number of bytes the data needs.

#include "core/CUnknown.h"
#include "core/IFile.h"

#include <atomic>
#include <cstdint>

namespace qv {
namespace toolbox {

class BufferBasedFile : public vex::qx::com_impl::CUnknown, public vex::qx::IFile {
 public:
  // The IFile interface of a new stream with one reference, or null when out of memory.
  // The block is never owned or freed by the stream.
  static vex::qx::IFile* create(void* memory, uint64_t size, bool readOnly);

  // True for a writable stream without memory.
  bool isMeasuring() const { return memory_ == nullptr && !readOnly_; }

  int32_t nonDelegatingQueryInterface(const vex::qx::PortableGuid& iid, void** out) override;

  void clearError() override;
  int32_t isEof() override;
  int32_t error() override;
  int32_t flush() override;
  int32_t getPosition(uint64_t* position) override;
  int32_t setPosition(const uint64_t* position) override;
  int32_t read(void* destination, int32_t size, int32_t count) override;
  int32_t write(const void* source, int32_t size, int32_t count) override;
  int32_t seek(int32_t offset, int32_t origin) override;
  int32_t tell() override;
  int32_t isBinary() override;

 protected:
  BufferBasedFile(void* memory, uint64_t size, bool readOnly);

 private:
  uint8_t* memory_;
  uint64_t capacity_;
  bool readOnly_;
  std::atomic<uint64_t> position_;
  int32_t error_ = 0;
};

// True when the stream is a measuring BufferBasedFile.
bool isMeasuringStream(vex::qx::IFile* file);

}  // namespace toolbox
}  // namespace qv
