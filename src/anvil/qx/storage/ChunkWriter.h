#pragma once
// Writes named, CRC-protected chunks, nested to any depth. A chunk's header holds
// provisional values while the chunk is open and is fixed when it is closed, once the
// length and the CRC-32 of the name and body are known.

#include "core/IFile.h"
#include "core/PortableComPtr.h"

#include <cstdint>
#include <deque>
#include <string>

namespace qv {
namespace k4core {
namespace qx {
namespace storage {

class ChunkWriter {
 public:
  explicit ChunkWriter(vex::qx::IFile* stream);
  ChunkWriter(const ChunkWriter&) = delete;
  ChunkWriter& operator=(const ChunkWriter&) = delete;
  // Closes every chunk still open, innermost first; a failure here is swallowed, since
  // the failure that interrupted the writing is the one the caller sees.
  ~ChunkWriter();

  // Opens a chunk at the stream's position, nested in the chunk open before.
  void chunkStart(const std::string& name);
  // Closes the innermost open chunk; nothing happens when none is open.
  void chunkEnd();

 private:
  bool measuring_;
  vex::qx::PortableComPtr<vex::qx::IFile> stream_;
  std::deque<uint64_t> open_;
};

}  // namespace storage
}  // namespace qx
}  // namespace k4core
}  // namespace qv
