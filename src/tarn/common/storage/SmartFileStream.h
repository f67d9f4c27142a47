#pragma once
// A byte stream over another stream that stores each matrix, vector and index vector
// written through its record operations once: the first record of an object holds its
// contents, every later record of an equal object only a 20-byte reference. Reading back
// through a new de-duplicating stream, in the order of writing, returns objects that share
// one buffer per distinct object. Every IFile operation passes to the wrapped stream.
//
// Record: content key (16 bytes, name-based SHA-1 UUID), header check and data check
// (CRC-16/MODBUS, 2 bytes each); a first record adds the 32-bit sizes and the elements.

#include "core/CUnknown.h"
#include "core/IFile.h"
#include "core/PortableComPtr.h"
#include "linalg/IndexVector.h"
#include "linalg/Matrix.h"
#include "linalg/Vector.h"

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <variant>

namespace qv {
namespace k4core {

namespace details {
// Cached objects by data check; entries of one check in insertion order.
using SmartStreamCache = std::multimap<
    uint16_t, std::pair<std::array<uint8_t, 16>, std::variant<linalg::Matrix, linalg::Vector, linalg::IndexVector>>>;
}  // namespace details

class SmartFileStream : public vex::qx::com_impl::CUnknown, public vex::qx::IFile {
 public:
  using ContentKey = std::array<uint8_t, 16>;

  // A new de-duplicating stream over stream, holding one reference to it; the caller owns
  // the reference of the returned face. Refuses a null stream and a stream that is not in
  // binary mode (WrongArgumentException).
  static vex::qx::IFile* create(vex::qx::IFile* stream);
  // The de-duplicating stream behind an IFile face, or null for any other stream.
  static SmartFileStream* fromFile(vex::qx::IFile* file);

  int32_t nonDelegatingQueryInterface(const vex::qx::PortableGuid& iid, void** out) override;

  // Record operations. A write refuses sizes above 2^32 - 1 and reports a short write
  // (IOStreamWriteError); a read reports a short read (IOStreamReadError), a failed check
  // (WrongDataException) and sizes the stream cannot hold (IOStreamReadError).
  virtual void writeMatrix(const linalg::Matrix& m);
  virtual linalg::Matrix readMatrix();
  virtual void writeVector(const linalg::Vector& v);
  virtual linalg::Vector readVector();
  virtual void writeIndexVector(const linalg::IndexVector& v);
  virtual linalg::IndexVector readIndexVector();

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
  explicit SmartFileStream(vex::qx::IFile* stream);

 private:
  void writeBytes(const void* bytes, uint64_t count);
  void readBytes(void* bytes, uint64_t count);

  std::mutex lock_;
  vex::qx::PortableComPtr<vex::qx::IFile> stream_;
  details::SmartStreamCache cache_;
};

}  // namespace k4core
}  // namespace qv
