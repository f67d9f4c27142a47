#pragma once
// Walks the chunks of a stream: names, body windows, CRC checks on request and skipping.

#include "core/IFile.h"
#include "core/PortableComPtr.h"

#include <cstdint>
#include <string>

namespace qv {
namespace k4core {
namespace qx {
namespace storage {

class ChunkReader {
 public:
  // A chunk that runs past the end of a stream that tells its size raises
  // IOStreamReadError, unless stopAtCutChunk is set: the walk then ends there as it ends
  // at the end of the stream.
  explicit ChunkReader(vex::qx::IFile* stream, bool stopAtCutChunk = false);

  // Moves to the next chunk: true with its name, false when the stream holds no more (and
  // from then on). A stream that will not move past the current chunk, other than at its
  // end, raises IOStreamReadError as skip does.
  bool nextChunk(std::string& name);
  // A window onto the current chunk's body; null when no chunk is current.
  vex::qx::IFile* body() const { return body_.get(); }
  // Checks the current chunk's CRC-32 and leaves the stream where it was. A mismatch
  // gives false when quiet, else WrongDataException naming the section (or the chunk).
  bool validate(bool quiet, const char* section) const;
  // Leaves the current chunk.
  void skip();

 private:
  // Moves the stream past the current chunk, which stops being current: false when the
  // stream refuses at its end; any other refusal raises IOStreamReadError.
  bool leaveChunk();
  bool crcMatches(std::string& storedName) const;
  // Ends the walk: false, as every later nextChunk.
  bool finish() {
    finished_ = true;
    return false;
  }

  vex::qx::PortableComPtr<vex::qx::IFile> stream_;
  uint64_t chunkStart_ = 0;
  uint64_t chunkEnd_ = 0;
  vex::qx::PortableComPtr<vex::qx::IFile> body_;
  bool stopAtCutChunk_ = false;
  bool finished_ = false;
};

}  // namespace storage
}  // namespace qx
}  // namespace k4core
}  // namespace qv
