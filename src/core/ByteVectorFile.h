#pragma once
// Streams over a caller's byte vector: ByteVectorReader reads from it, ByteVectorWriter
// writes to it at the position, growing it as needed (and reads back what it holds), so
// that a chunk writer can go back and fix a header. The vector must outlive the stream;
// the stream never frees it. (VectorIFile.h has the lock-guarded streams that own or
// borrow their vector and only append.)

#include "core/CUnknown.h"
#include "core/IFile.h"

#include <cstdint>
#include <vector>

namespace qv {
namespace toolbox {

// Position handling shared by the vector streams; the size is that of the vector.
class ByteVectorFileBase : public vex::qx::com_impl::CUnknown, public vex::qx::IFile {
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
  explicit ByteVectorFileBase(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}

  const std::vector<uint8_t>& bytes_;
  uint64_t position_ = 0;
  int32_t error_ = 0;
};

class ByteVectorReader : public ByteVectorFileBase {
 public:
  // The IFile interface of a new stream with one reference, or null when out of memory.
  static vex::qx::IFile* create(const std::vector<uint8_t>& bytes);

  // Read-only: sets the error code 9 and stores nothing.
  int32_t write(const void* source, int32_t size, int32_t count) override;

 protected:
  explicit ByteVectorReader(const std::vector<uint8_t>& bytes) : ByteVectorFileBase(bytes) {}
};

class ByteVectorWriter : public ByteVectorFileBase {
 public:
  // The IFile interface of a new stream with one reference, or null when out of memory.
  // Writing starts at the vector's end.
  static vex::qx::IFile* create(std::vector<uint8_t>& bytes);

  // Stores at the position, growing the vector (zero-filled past its end) as needed.
  int32_t write(const void* source, int32_t size, int32_t count) override;

 protected:
  explicit ByteVectorWriter(std::vector<uint8_t>& bytes);

 private:
  std::vector<uint8_t>& target_;
};

}  // namespace toolbox
}  // namespace qv
