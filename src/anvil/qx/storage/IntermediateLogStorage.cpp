/*
 * Holds a log as packed blocks followed by pending messages, and turns it into text or a saved
 * record and back. Messages gather in pending until they are formatted and compressed into a
 * block. Because text() prints blocks before pending, whatever adds a block has to pack the
 * waiting messages first, or they would be lost or move behind newer text. save and load walk the
 * same fields in the same order, so a change to one needs the same change in the other.
 */
#include "anvil/qx/storage/IntermediateLogStorage.h"

#include "core/IFileUtils.h"
#include "core/RawIO.h"
#include "toolbox/exception/Exception.h"

#include <zlib.h>

#include <limits>
#include <stdexcept>

namespace qv {
namespace k4core {
namespace qx {

using qv::toolbox::exception::IOStreamReadError;
namespace ifile = vex::qx::ifile;

namespace {
// load compares this with the first stored text; after a change here, logs saved earlier would
// read as not present.
const char* const kIdentifier = "{d8a0233b-8c39-428c-b439-e5fe2d9592f5}";
const char* const kCorrupted = "Log has been corrupted";
constexpr int32_t kWarn = 2;
// zlib never expands text by more than this factor, so a larger stored length cannot be
// genuine and is not allocated.
constexpr uint64_t kMaxInflation = 1032;

// Tags are four characters wide, the same as the continuation indent, so message text lines up.
// Levels outside 0 to 4 give null.
const char* levelTag(int32_t level) {
  switch (level) {
    case 0:
      return "[d] ";
    case 1:
      return "    ";
    case 2:
      return "[w] ";
    case 3:
      return "[e] ";
    case 4:
      return "[f] ";
    default:
      return nullptr;
  }
}

// T is named at each call because it fixes the stored width, which loadChecked must match.
template <class T>
void saveChecked(vex::qx::IFile* file, T value) {
  ifile::raw_save<T>(file, 1, &value);
}
template <class T>
T loadChecked(vex::qx::IFile* file) {
  T value{};
  ifile::raw_load<T>(file, 1, &value);
  return value;
}
}  // namespace

std::string IntermediateLogStorage::formatPending() const {
  std::string out;
  std::size_t length = 0;
  // The 16 extra characters cover tag, line feed and two continuation indents (4 + 1 + 8 = 13);
  // longer messages just make the string grow.
  for (const PendingMessage& m : pending) length += m.text.size() + 16;
  out.reserve(length);
  for (const PendingMessage& m : pending) {
    const char* tag = levelTag(m.level);
    if (!tag) continue;
    out += tag;
    // Lines after the first are indented under the tag.
    for (std::size_t start = 0;;) {
      const std::size_t end = m.text.find('\n', start);
      if (end == std::string::npos) {
        out.append(m.text, start, std::string::npos);
        break;
      }
      // The copy includes the line feed: for "first\nsecond" end is 5, six characters are copied,
      // and the next line starts at 6.
      out.append(m.text, start, end + 1 - start);
      out += "    ";
      start = end + 1;
    }
    out += '\n';
  }
  return out;
}

void IntermediateLogStorage::compressBlock(const std::string& text) {
  if (!text.empty()) {
    // The block is added before the work that can throw. A throw leaves it with rawLength 0, which
    // text() skips, and leaves pending untouched.
    blocks.emplace_back();
    if (text.size() > std::numeric_limits<uint32_t>::max())
      throw std::runtime_error("Compress logged messages is fail");
    // compressBound gives the worst case; compress2 then lowers produced to the real size, hence
    // the resize below.
    uLongf produced = compressBound(static_cast<uLong>(text.size()));
    std::vector<uint8_t> bytes(produced);
    if (compress2(bytes.data(), &produced, reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size()),
                  9) != Z_OK)
      throw std::runtime_error("Compress logged messages is fail");
    bytes.resize(produced);
    blocks.back().bytes.swap(bytes);
    blocks.back().rawLength = static_cast<uint32_t>(text.size());
  }
  // Runs for an empty text too, so the caller must already have put pending into the text or
  // packed it.
  pending.clear();
}

void IntermediateLogStorage::flush() { compressBlock(formatPending()); }

void IntermediateLogStorage::appendText(const std::string& text) {
  if (text.empty()) return;
  // compressBlock empties pending, so unpacked messages would vanish here.
  if (!pending.empty()) flush();
  compressBlock(text);
}

void IntermediateLogStorage::append(const IntermediateLogStorage& other) {
  if (!pending.empty()) flush();
  blocks.insert(blocks.end(), other.blocks.begin(), other.blocks.end());
  pending.insert(pending.end(), other.pending.begin(), other.pending.end());
}

std::string IntermediateLogStorage::text() const {
  std::string out;
  for (const CompressedBlock& block : blocks) {
    if (block.rawLength == 0) continue;
    // Computed in 64 bits, so the product cannot wrap: a block of 20 bytes may claim at most 1032
    // * 20 + 64 = 20704 characters.
    if (block.rawLength > kMaxInflation * block.bytes.size() + 64) return "[w] Log has been corrupted";
    std::string raw(block.rawLength, '\0');
    uLongf produced = block.rawLength;
    if (uncompress(reinterpret_cast<Bytef*>(&raw[0]), &produced, block.bytes.data(),
                   static_cast<uLong>(block.bytes.size())) != Z_OK)
      return "[w] Log has been corrupted";
    out.append(raw, 0, produced);
  }
  return out + formatPending();
}

void IntermediateLogStorage::save(vex::qx::IFile* file) const {
  ifile::save(file, kIdentifier);
  saveChecked<int32_t>(file, 0);
  saveChecked<uint32_t>(file, static_cast<uint32_t>(pending.size()));
  for (const PendingMessage& m : pending) {
    ifile::save(file, m.text);
    saveChecked<int32_t>(file, m.level);
  }
  // Blocks come after the newer pending messages, so a record cut inside a block still yields its
  // messages.
  saveChecked<uint32_t>(file, static_cast<uint32_t>(blocks.size()));
  for (const CompressedBlock& block : blocks) {
    saveChecked<uint32_t>(file, static_cast<uint32_t>(block.bytes.size()));
    ifile::raw_save<uint8_t>(file, static_cast<int32_t>(block.bytes.size()), block.bytes.data());
    saveChecked<uint32_t>(file, block.rawLength);
  }
}

void IntermediateLogStorage::load(vex::qx::IFile* file) {
  pending.clear();
  blocks.clear();
  try {
    std::string identifier;
    ifile::load(file, identifier);
    if (identifier != kIdentifier) {
      pending.push_back({"Log is not present or has been corrupted", kWarn});
      return;
    }
  } catch (const IOStreamReadError&) {
    pending.push_back({"Log is not present or has been corrupted", kWarn});
    return;
  }
  try {
    if (loadChecked<int32_t>(file) != 0) {
      pending.push_back({kCorrupted, kWarn});
      return;
    }
    const uint32_t messages = loadChecked<uint32_t>(file);
    for (uint32_t k = 0; k < messages; ++k) {
      std::string text;
      ifile::load(file, text);
      const int32_t level = loadChecked<int32_t>(file);
      pending.push_back({std::move(text), level});
    }
    const uint32_t count = loadChecked<uint32_t>(file);
    for (uint32_t k = 0; k < count; ++k) {
      // Added before its fields are read: if a read fails midway, rawLength is still 0 and text()
      // passes over the block.
      blocks.emplace_back();
      const uint32_t size = loadChecked<uint32_t>(file);
      // A block larger than what remains (or than a raw array can be) is damage, and is
      // refused before its bytes are allocated.
      if (size > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) QV_THROW(IOStreamReadError());
      ifile::requireStored(file, size, 1, 2);
      blocks.back().bytes.resize(size);
      ifile::raw_load<uint8_t>(file, static_cast<int32_t>(size), blocks.back().bytes.data());
      blocks.back().rawLength = loadChecked<uint32_t>(file);
    }
  } catch (const IOStreamReadError&) {
    // Messages and blocks read so far stay, and the warning follows them as the last message.
    pending.push_back({kCorrupted, kWarn});
  }
}

}  // namespace qx
}  // namespace k4core
}  // namespace qv
