#pragma once
// A model's build log: recent messages as (text, level) pairs, and older text packed into
// zlib-compressed blocks. Saved with the model; loading never fails on damaged log data,
// the damage becomes a Warn message of the log itself.

#include "core/IFile.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace qx {

class IntermediateLogStorage {
 public:
  struct PendingMessage {
    std::string text;
    int32_t level;
  };
  struct CompressedBlock {
    std::vector<uint8_t> bytes;
    // Length of the text before compression; 0 marks a block that holds nothing.
    uint32_t rawLength = 0;
  };

  // Messages not yet packed and packed text, oldest first.
  std::vector<PendingMessage> pending;
  std::vector<CompressedBlock> blocks;

  // True when the log holds neither pending messages nor packed blocks.
  bool empty() const { return pending.empty() && blocks.empty(); }

  // The pending messages as log text: a level tag per message, continuation lines
  // indented by four blanks, one line feed after each; unknown levels show nothing.
  std::string formatPending() const;
  // Packs the text into a new block (when not empty) and empties pending.
  void compressBlock(const std::string& text);
  // Packs pending messages, then the text as a block of its own; an empty text does nothing.
  void appendText(const std::string& text);
  // Packs pending messages, then appends copies of the other log's blocks and pending messages.
  void append(const IntermediateLogStorage& other);
  // The whole log; "[w] Log has been corrupted" alone when a block does not decompress.
  std::string text() const;

  void save(vex::qx::IFile* file) const;
  void load(vex::qx::IFile* file);

 private:
  void flush();
};

}  // namespace qx
}  // namespace k4core
}  // namespace qv
