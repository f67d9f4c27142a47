#pragma once
// Streams over a caller's byte vector: CVectorIFileRead reads from it, CVectorIFileAppend
// writes to it, growing it as needed (and reads back what it holds). The vector must
// outlive the stream; the stream never frees it.

#include "core/CUnknown.h"
#include "core/IFile.h"

#include <cstdint>
#include <vector>

namespace qv {
namespace toolbox {

// Position handling shared by the vector streams; the size is that of the vector.
class CVectorIFileBase : public vex::qx::com_impl::CUnknown, public vex::qx::IFile {
 public:
  int32_t nonDelegatingQueryInterface(const vex::qx::PortableGuid& iid, void** out) override;

  void clearError() override;
  int32_t isEof() override;
  int32_t error() override;
  int32_t flush() override;
  int32_t getPosition(uint64_t* position) override;
  int32_t setPosition(const uint64_t* position) override;
  int32_t read(void* destination, int32_t size, int32_t count) override;
  // origin 2 counts a positive offset back from the end, as the other streams do.
  int32_t seek(int32_t offset, int32_t origin) override;
  int32_t tell() override;
  int32_t isBinary() override;

 protected:
  explicit CVectorIFileBase(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}

  const std::vector<uint8_t>& bytes_;
  uint64_t position_ = 0;
  int32_t error_ = 0;
};

class CVectorIFileRead : public CVectorIFileBase {
 public:
  // The IFile interface of a new stream with one reference, or null when out of memory.
  static vex::qx::IFile* create(const std::vector<uint8_t>& bytes);

  // Read-only: sets the error code 9 and stores nothing.
  int32_t write(const void* source, int32_t size, int32_t count) override;

 protected:
  explicit CVectorIFileRead(const std::vector<uint8_t>& bytes) : CVectorIFileBase(bytes) {}
};

class CVectorIFileAppend : public CVectorIFileBase {
 public:
  // The IFile interface of a new stream with one reference, or null when out of memory.
  // Writing starts at the vector's end.
  static vex::qx::IFile* create(std::vector<uint8_t>& bytes);

  // Stores at the position, growing the vector (zero-filled past its end) as needed.
  int32_t write(const void* source, int32_t size, int32_t count) override;

 protected:
  explicit CVectorIFileAppend(std::vector<uint8_t>& bytes);

 private:
  std::vector<uint8_t>& target_;
};

}  // namespace toolbox
}  // namespace qv
