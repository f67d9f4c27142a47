/*
 * Checks the log storage and the logger that fills it: formatting, packing, joining of logs, the
 * exact saved bytes and the handling of damage. Packed blocks are decompressed with zlib directly,
 * so packing is checked without going through text(). The damage tests edit a valid record at
 * offsets counted back from its end, and so depend on the order and width of the saved fields. A
 * change of the record layout means recomputing those offsets as well as the expected bytes.
 */
#include "anvil/qx/storage/IntermediateLogStorage.h"
#include "anvil/qx/storage/IntermediateLogger.h"
#include "core/ByteVectorFile.h"
#include "core/IFileUtils.h"
#include "core/RawIO.h"
#include "core/StreamTestSupport.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using qv::k4core::qx::IntermediateLogger;
using qv::k4core::qx::IntermediateLogStorage;
using qv::k4core::qx::LoggerInterface;
using vex::qx::IFile;
using vex::qx::testing::adopt;
using Bytes = std::vector<uint8_t>;

// Keeps what the logger passes on, so that forwarding can be counted apart from filing.
struct Recorder : LoggerInterface {
  std::vector<std::pair<int, std::string>> seen;
  void log(int level, const std::string& text) override { seen.emplace_back(level, text); }
};

// Expects an intact block; rawLength has to be at least the length of the packed text, or
// uncompress reports an error.
std::string inflate(const IntermediateLogStorage::CompressedBlock& block) {
  std::string raw(block.rawLength, '\0');
  uLongf n = block.rawLength;
  EXPECT_EQ(Z_OK, uncompress(reinterpret_cast<Bytef*>(&raw[0]), &n, block.bytes.data(), block.bytes.size()));
  raw.resize(n);
  return raw;
}

TEST(IntermediateLogger, FilesForwardsAndPacks) {
  auto storage = std::make_shared<IntermediateLogStorage>();
  Recorder next;
  IntermediateLogger logger(0, 2, &next, storage);
  // Stops one short of the 1000 that trigger packing. Even k gives level 2 and odd k level 1, so
  // of 0 to 998 there are 500 warnings.
  for (int k = 0; k < 999; ++k) logger.log(k % 2 ? 1 : 2, "m" + std::to_string(k));
  EXPECT_EQ(999u, storage->pending.size());
  EXPECT_TRUE(storage->blocks.empty());
  EXPECT_EQ(500u, next.seen.size());  // only the Warn messages go on
  const std::string before = storage->text();
  // This is the 1000th message, so it triggers the packing, but its level has no tag and it adds
  // no text. That is why the block must equal the text taken before it.
  logger.log(7, "unknown level");
  EXPECT_TRUE(storage->pending.empty());
  ASSERT_EQ(1u, storage->blocks.size());
  EXPECT_EQ(before, inflate(storage->blocks[0]));
  EXPECT_EQ(before, storage->text());
  EXPECT_EQ(before.size(), storage->blocks[0].rawLength);

  IntermediateLogger quiet(3, 0, nullptr, nullptr);
  quiet.log(4, "nowhere to go");  // no storage, no next: nothing happens
}

TEST(IntermediateLogStorage, Formatting) {
  IntermediateLogStorage s;
  // Covers each known level, a continuation line, and one unknown level on either side of the
  // range.
  s.pending = {{"first\nsecond", 2}, {"info", 1}, {"d", 0}, {"e", 3}, {"f", 4}, {"hidden", 7}, {"neg", -1}};
  EXPECT_EQ("[w] first\n    second\n    info\n[d] d\n[e] e\n[f] f\n", s.formatPending());
  EXPECT_EQ(s.formatPending(), s.text());
  // Flushing messages that show nothing leaves no block but empties pending.
  IntermediateLogStorage hidden;
  hidden.pending = {{"x", 9}};
  // The hidden message formats to an empty text, for which no block is made, so the single block
  // counted below is "ready\n".
  hidden.appendText("ready\n");
  EXPECT_TRUE(hidden.pending.empty());
  ASSERT_EQ(1u, hidden.blocks.size());
  EXPECT_EQ("ready\n", hidden.text());
}

TEST(IntermediateLogStorage, AppendTextAndAppend) {
  IntermediateLogStorage s;
  s.appendText("");
  EXPECT_TRUE(s.blocks.empty());
  s.pending = {{"a", 1}, {"b", 3}};
  // The two waiting messages are packed first and the text gets a block of its own, which makes
  // two.
  s.appendText("text\n");
  ASSERT_EQ(2u, s.blocks.size());
  EXPECT_EQ("    a\n[e] b\n", inflate(s.blocks[0]));
  EXPECT_EQ("text\n", inflate(s.blocks[1]));

  IntermediateLogStorage other;
  other.appendText("other\n");
  other.pending = {{"late", 2}};
  IntermediateLogStorage target;
  target.pending = {{"mine", 1}};
  // "mine" must be packed before the other log's block is added; left pending, it would print
  // after "other".
  target.append(other);
  EXPECT_EQ("    mine\nother\n[w] late\n", target.text());
  EXPECT_EQ(1u, other.pending.size());
}

Bytes saved(const IntermediateLogStorage& s) {
  Bytes out;
  auto f = adopt(qv::toolbox::ByteVectorWriter::create(out));
  s.save(f.get());
  return out;
}

IntermediateLogStorage loaded(const Bytes& bytes) {
  auto f = adopt(qv::toolbox::ByteVectorReader::create(bytes));
  IntermediateLogStorage s;
  // load has to discard this message; if it did not, "stale" would turn up in the texts and counts
  // compared by the callers.
  s.pending = {{"stale", 1}};
  s.load(f.get());
  return s;
}

// Pins the saved bytes field by field, so that a change in order, width or check code shows up
// even when save and load still agree with each other.
TEST(IntermediateLogStorage, SavedForm) {
  IntermediateLogStorage s;
  s.appendText("block one\n");
  s.pending = {{"p", 3}};
  const Bytes bytes = saved(s);

  // The saved form laid out by hand from the raw writers.
  Bytes expected;
  {
    auto f = adopt(qv::toolbox::ByteVectorWriter::create(expected));
    vex::qx::ifile::save(f.get(), "{d8a0233b-8c39-428c-b439-e5fe2d9592f5}");
    const int32_t version = 0, level = 3;
    // raw is the length of "block one\n" before compression, ten characters with the line feed.
    const uint32_t one = 1, size = static_cast<uint32_t>(s.blocks[0].bytes.size()), raw = 10;
    vex::qx::ifile::raw_save(f.get(), 1, &version);
    vex::qx::ifile::raw_save(f.get(), 1, &one);
    vex::qx::ifile::save(f.get(), "p");
    vex::qx::ifile::raw_save(f.get(), 1, &level);
    vex::qx::ifile::raw_save(f.get(), 1, &one);
    vex::qx::ifile::raw_save(f.get(), 1, &size);
    vex::qx::ifile::raw_save(f.get(), static_cast<int32_t>(size), s.blocks[0].bytes.data());
    vex::qx::ifile::raw_save(f.get(), 1, &raw);
  }
  EXPECT_EQ(expected, bytes);
  // The record opens with the identifier's length, low byte first: 36 characters and two braces
  // make 38.
  EXPECT_EQ(38u, bytes[0] | (bytes[1] << 8));

  const IntermediateLogStorage back = loaded(bytes);
  ASSERT_EQ(1u, back.pending.size());
  EXPECT_EQ("p", back.pending[0].text);
  EXPECT_EQ(3, back.pending[0].level);
  // The block prints first although the message is stored ahead of it.
  EXPECT_EQ("block one\n[e] p\n", back.text());
}

TEST(IntermediateLogStorage, DamagedLogs) {
  {
    Bytes other;
    auto f = adopt(qv::toolbox::ByteVectorWriter::create(other));
    vex::qx::ifile::save(f.get(), "{another identifier}");
    EXPECT_EQ("[w] Log is not present or has been corrupted\n", loaded(other).text());
    // Two bytes are too few even for the length of the identifier, so this takes the read error
    // path, while the record above takes the mismatch path.
    EXPECT_EQ("[w] Log is not present or has been corrupted\n", loaded(Bytes{1, 2}).text());
  }
  {
    Bytes v1;
    auto f = adopt(qv::toolbox::ByteVectorWriter::create(v1));
    vex::qx::ifile::save(f.get(), "{d8a0233b-8c39-428c-b439-e5fe2d9592f5}");
    // The value is stored with a valid check code, so it is the comparison with 0 that refuses it,
    // not a read error.
    const int32_t version = 1;
    vex::qx::ifile::raw_save(f.get(), 1, &version);
    const IntermediateLogStorage s = loaded(v1);
    ASSERT_EQ(1u, s.pending.size());
    EXPECT_EQ("Log has been corrupted", s.pending[0].text);
    EXPECT_EQ(2, s.pending[0].level);
  }

  IntermediateLogStorage three;
  for (int k = 0; k < 3; ++k) three.appendText("block " + std::to_string(k) + "\n");
  three.pending = {{"a", 1}, {"b", 1}};
  // The record ends with the third block: its size (4 bytes and a 2-byte check code), its bytes
  // and their 2-byte code, then rawLength (4 and 2). The offsets below count back over these
  // fields.
  const Bytes full = saved(three);
  // Cut inside the third block's bytes: two blocks, both messages, then the warning.
  const std::size_t third = full.size() - 6 - three.blocks[2].bytes.size() - 2;
  // Keeps the third block's size and three of its bytes. The block entry already exists when the
  // read fails, hence three blocks with the last one's rawLength at 0.
  const IntermediateLogStorage cut = loaded(Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(third + 3)));
  EXPECT_EQ(3u, cut.blocks.size());
  EXPECT_EQ(0u, cut.blocks[2].rawLength);
  EXPECT_EQ("block 0\nblock 1\n    a\n    b\n[w] Log has been corrupted\n", cut.text());

  // A flipped byte under a check code, and an impossible block size.
  Bytes flipped = full;
  // The last 6 bytes are rawLength with its code and the 2 before them the code of the block's
  // bytes, so 10 from the end is the last but one compressed byte.
  flipped[full.size() - 10] ^= 1;
  EXPECT_EQ("Log has been corrupted", loaded(flipped).pending.back().text);
  Bytes huge = full;
  const std::size_t sizeAt = full.size() - 6 - three.blocks[2].bytes.size() - 2 - 6;
  // Below the int32_t maximum, so it passes the first size test in load and has to be stopped by
  // the comparison with what the stream still holds.
  const uint32_t big = 0x7FFFFFF0;
  std::memcpy(&huge[sizeAt], &big, 4);
  // The check code is renewed to match the new size; otherwise the read of the size itself would
  // fail and the size tests would not be reached.
  const uint16_t crc = vex::qx::ifile::updateCrc16(&big, 4, 0xFFFF);
  std::memcpy(&huge[sizeAt + 4], &crc, 2);
  const IntermediateLogStorage refused = loaded(huge);
  EXPECT_EQ(3u, refused.blocks.size());
  // Still empty, which shows that the refusal came before the resize.
  EXPECT_TRUE(refused.blocks[2].bytes.empty());
  EXPECT_EQ("Log has been corrupted", refused.pending.back().text);
}

TEST(IntermediateLogStorage, CorruptedBlockText) {
  IntermediateLogStorage s;
  s.appendText("some text that compresses\n");
  s.appendText("more\n");
  s.pending = {{"p", 1}};
  IntermediateLogStorage bad = s;
  // Byte 2 is the first after the two-byte zlib header, so the compressed data itself is damaged.
  // Block 0 is still readable, yet text() gives the warning alone.
  bad.blocks[1].bytes[2] ^= 0xFF;
  EXPECT_EQ("[w] Log has been corrupted", bad.text());
  IntermediateLogStorage inflated = s;
  inflated.blocks[0].rawLength = 0xFFFFFFFF;  // more than zlib could ever produce
  EXPECT_EQ("[w] Log has been corrupted", inflated.text());
  // Check codes stay valid through a save, so the damage survives a round trip.
  EXPECT_EQ("[w] Log has been corrupted", loaded(saved(bad)).text());
}

}  // namespace
