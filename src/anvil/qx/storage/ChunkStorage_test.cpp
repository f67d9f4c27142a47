/*
 * Tests the chunk writer and reader against each other and against checksums computed separately
 * with zlib and naiveArc. Most cases build on the 24 bytes of kInfo: the writer must produce them
 * exactly, and the reader tests read them whole, doubled, damaged or cut short. writeNested
 * supplies a chunk tree to both sides, written to a vector, a fixed block and a stream that only
 * measures. wrongDataMessage turns a read into a short text, so that damaged input can be checked
 * by how it was refused.
 */
#include "anvil/qx/storage/ChunkReader.h"
#include "anvil/qx/storage/ChunkWriter.h"
#include "anvil/qx/storage/StorageTestBytes.h"
#include "core/BufferBasedFile.h"
#include "core/ByteVectorFile.h"
#include "core/PortableComPtr.h"
#include "core/StreamTestSupport.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <string>
#include <vector>

namespace {

using namespace qv::k4core::qx::storage;
using namespace qv::toolbox::exception;
using vex::qx::IFile;
using vex::qx::PortableComPtr;
using vex::qx::testing::adopt;
using vex::qx::testing::position;
using namespace qv::k4core::qx::storage::testing;

// Checks every header of a chunk tree against independent CRCs; returns the chunk's end.
std::size_t checkChunk(const Bytes& b, std::size_t at) {
  // One call checks the single header at the given offset; a nested chunk needs its own call with
  // its own offset. Fields are copied out with memcpy because a chunk may start at an unaligned
  // offset, such as 3.
  uint64_t length = 0;
  std::memcpy(&length, &b[at], 8);
  // Named apart from zlib's crc32 function, which a local of the same name would hide in the check
  // below.
  uint32_t crc32v = 0;
  std::memcpy(&crc32v, &b[at + 8], 4);
  uint16_t stored16 = 0;
  std::memcpy(&stored16, &b[at + 14], 2);
  Bytes header(b.begin() + at, b.begin() + at + 16);
  // The CRC-16 covers all 16 header bytes with its own two bytes taken as zero, so they are
  // cleared before the sum.
  header[14] = header[15] = 0;
  EXPECT_EQ(naiveArc(header.data(), 16), stored16);
  // The CRC-32 covers the name and the body, which is everything behind the header, including the
  // finished headers of nested chunks.
  EXPECT_EQ(crc32(0L, &b[at + 16], static_cast<uInt>(length - 16)), crc32v);
  return at + length;
}

Bytes writeInfoChunk() {
  Bytes out;
  auto f = adopt(qv::toolbox::ByteVectorWriter::create(out));
  ChunkWriter w(f.get());
  w.chunkStart("info");
  const uint8_t body[4] = {1, 0, 0, 0};
  f->write(body, 1, 4);
  w.chunkEnd();
  // Closing a chunk rewrites its header at the start, so this checks that the writer then returns
  // to the end: 16 header + 4 name + 4 body bytes = 24.
  EXPECT_EQ(24u, position(f.get()));
  return out;
}

// Other tests damage copies of this by offset: the header is bytes 0 to 15, the name 16 to 19 and
// the body 20 to 23.
const Bytes kInfo = {0x18, 0,    0,    0,    0,    0,    0,    0,    0xFF, 0x38, 0x7C, 0x0C,
                     0x04, 0x00, 0xE6, 0x00, 0x69, 0x6E, 0x66, 0x6F, 0x01, 0,    0,    0};

TEST(ChunkWriter, GoldenBytes) {
  EXPECT_EQ(kInfo, writeInfoChunk());
  Bytes out;
  {
    auto f = adopt(qv::toolbox::ByteVectorWriter::create(out));
    ChunkWriter w(f.get());
    w.chunkStart("");
    w.chunkEnd();
  }
  // A chunk without name or body is its header alone, with length 16. The CRC-32 of no bytes is 0,
  // which also shows that the provisional 0xFFFFFFFF was replaced.
  EXPECT_EQ((Bytes{0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0D, 0xCC}), out);
}

// Returns with "open" and "outer" not yet closed. The destructor of w closes both before the
// caller goes on, so callers see finished headers.
void writeNested(IFile* f) {
  ChunkWriter w(f);
  w.chunkStart("outer");
  const uint8_t a[3] = {7, 8, 9};
  f->write(a, 1, 3);
  w.chunkStart("in");
  f->write(a, 1, 2);
  w.chunkEnd();
  w.chunkStart("open");  // closed by the destructor
  f->write(a, 1, 1);
}

TEST(ChunkWriter, NestedChunksAndMeasuring) {
  Bytes out = {'S', 'I', 'G'};  // bytes before the first chunk
  {
    auto f = adopt(qv::toolbox::ByteVectorWriter::create(out));
    writeNested(f.get());
  }
  // The signature takes 3 bytes and "outer" 65, so 68 in all. Inside it "in" runs from 27 to 47
  // and "open" from 47 to 68, the same end as "outer".
  ASSERT_EQ(3u + 16 + 5 + 3 + 16 + 2 + 2 + 16 + 4 + 1, out.size());
  EXPECT_EQ(out.size(), checkChunk(out, 3));
  EXPECT_EQ(3u + 16 + 5 + 3 + 20, checkChunk(out, 3 + 16 + 5 + 3));
  EXPECT_EQ(out.size(), checkChunk(out, 3 + 16 + 5 + 3 + 20));

  // With no block behind it the stream only counts, so closing a chunk must not try to read back
  // or rewrite anything. The position alone has to match the real size; the values written do not
  // matter.
  auto measure = adopt(qv::toolbox::BufferBasedFile::create(nullptr, 0, false));
  const uint8_t sig[3] = {0, 0, 0};
  measure->write(sig, 1, 3);
  writeNested(measure.get());
  EXPECT_EQ(out.size(), position(measure.get()));

  // A block large enough gives the same bytes as the vector.
  Bytes block(out.size() + 10, 0);
  auto fixed = adopt(qv::toolbox::BufferBasedFile::create(block.data(), block.size(), false));
  fixed->write(out.data(), 1, 3);
  writeNested(fixed.get());
  EXPECT_EQ(out, Bytes(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(out.size())));
}

TEST(ChunkWriter, BodiesLargerThanOneReadBackPiece) {
  Bytes out;
  Bytes body(1536 * 1024 + 7);
  // The product alone would repeat every 256 bytes; the shifted term changes the pattern every
  // 2048 bytes.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 131 + (i >> 11));
  {
    auto f = adopt(qv::toolbox::ByteVectorWriter::create(out));
    ChunkWriter w(f.get());
    w.chunkStart("big");
    f->write(body.data(), 1, static_cast<int32_t>(body.size()));
    w.chunkEnd();
  }
  EXPECT_EQ(out.size(), checkChunk(out, 0));
  auto f = adopt(qv::toolbox::ByteVectorReader::create(out));
  ChunkReader r(f.get());
  std::string name;
  ASSERT_TRUE(r.nextChunk(name));
  EXPECT_TRUE(r.validate(false, "big"));
  // The reader must see this change to the vector it was opened on. In quiet mode the CRC mismatch
  // comes back as false instead of an exception.
  out[out.size() - 1] ^= 1;
  EXPECT_FALSE(r.validate(true, nullptr));
}

TEST(ChunkWriter, Failures) {
  Bytes out;
  auto f = adopt(qv::toolbox::ByteVectorWriter::create(out));
  ChunkWriter w(f.get());
  w.chunkStart("abc");
  // The open chunk already takes 16 + 3 = 19 bytes. Moving back to 10 leaves less than a header
  // between its start and the position, which chunkEnd refuses.
  const uint64_t back = 10;
  f->setPosition(&back);
  try {
    w.chunkEnd();
    FAIL();
  } catch (const IOStreamWriteError& e) {
    EXPECT_EQ("Invalid data position", attachedOrEmpty<TagMessage>(e));
  }
  // The failed call had already taken the chunk off the list of open ones, so it is not tried
  // again.
  w.chunkEnd();  // nothing open: nothing happens

  // A block too small for the data: the write fails and the destructor goes on quietly.
  uint8_t small[20];
  // The header and "name" fill the 20 bytes exactly, so the header of "deeper" is the write that
  // fails. Only "name" is then left for the destructor to close while the exception is under way.
  auto tight = adopt(qv::toolbox::BufferBasedFile::create(small, sizeof small, false));
  EXPECT_THROW(
      {
        ChunkWriter cw(tight.get());
        cw.chunkStart("name");
        cw.chunkStart("deeper");
      },
      IOStreamWriteError);
}

TEST(ChunkReader, WalksValidatesAndSkips) {
  const Bytes bytes = kInfo;
  auto f = adopt(qv::toolbox::ByteVectorReader::create(bytes));
  ChunkReader r(f.get());
  r.skip();  // no chunk current
  EXPECT_EQ(0u, position(f.get()));
  std::string name;
  ASSERT_TRUE(r.nextChunk(name));
  EXPECT_EQ("info", name);
  ASSERT_NE(nullptr, r.body());
  uint8_t body[8] = {};
  // Eight bytes are asked for but four arrive: the body window ends with the chunk.
  EXPECT_EQ(4, r.body()->read(body, 1, 8));
  EXPECT_EQ(1, body[0]);
  const uint64_t before = position(f.get());
  EXPECT_TRUE(r.validate(false, "info"));
  // Validation reads the whole chunk, yet must put the stream back where the caller had it.
  EXPECT_EQ(before, position(f.get()));
  EXPECT_FALSE(r.nextChunk(name));

  auto again = adopt(qv::toolbox::ByteVectorReader::create(bytes));
  ChunkReader r2(again.get());
  ASSERT_TRUE(r2.nextChunk(name));
  r2.skip();
  EXPECT_EQ(24u, position(again.get()));
  EXPECT_EQ(nullptr, r2.body());
}

// Will not move to the end of a chunk of kInfo's 24 bytes (any multiple of 24 but 0).
struct NoSetPosition : qv::toolbox::ByteVectorReader {
  explicit NoSetPosition(const Bytes& b) : ByteVectorReader(b) {}
  int32_t setPosition(const uint64_t* p) override {
    // Any nonzero result means failure to the callers; 9 has no further meaning here.
    return *p != 0 && *p % 24 == 0 ? 9 : ByteVectorReader::setPosition(p);
  }
};

TEST(ChunkReader, AFailedMovePastAChunkIsAnError) {
  // Two chunks: leaving the first needs a move the stream refuses, both when walking on
  // and when skipping, and neither may read as the end of the chunks.
  Bytes two = kInfo;
  // The second copy starts at 24, exactly the position the stream refuses to move to.
  two.insert(two.end(), kInfo.begin(), kInfo.end());
  for (bool skipFirst : {false, true}) {
    auto f = adopt(vex::qx::com_impl::CUnknownCreator<NoSetPosition>::make(two));
    ChunkReader r(f.get());
    std::string name;
    ASSERT_TRUE(r.nextChunk(name));
    try {
      if (skipFirst) r.skip();
      r.nextChunk(name);
      // Reached only if neither call threw. ADD_FAILURE does not leave the test, so the other
      // value of skipFirst still runs.
      ADD_FAILURE() << "no error";
    } catch (const IOStreamReadError& e) {
      EXPECT_EQ("Failed to set current position in the input data stream.", attachedOrEmpty<TagMessage>(e));
    }
  }
  // At the end of the stream the same refusal ends the walk.
  auto f = adopt(vex::qx::com_impl::CUnknownCreator<NoSetPosition>::make(kInfo));
  ChunkReader r(f.get());
  std::string name;
  ASSERT_TRUE(r.nextChunk(name));
  uint8_t body[4];
  ASSERT_EQ(4, r.body()->read(body, 1, 4));
  EXPECT_FALSE(r.nextChunk(name));
}

TEST(ChunkReader, NestedChunksReadThroughTheBodyWindow) {
  Bytes out;
  {
    auto f = adopt(qv::toolbox::ByteVectorWriter::create(out));
    writeNested(f.get());
  }
  auto f = adopt(qv::toolbox::ByteVectorReader::create(out));
  ChunkReader outer(f.get());
  std::string name;
  ASSERT_TRUE(outer.nextChunk(name));
  EXPECT_TRUE(outer.validate(false, nullptr));
  uint8_t skip3[3];
  // The inner reader starts wherever the body window stands, so the three plain bytes ahead of the
  // first nested chunk must be consumed first.
  outer.body()->read(skip3, 1, 3);
  ChunkReader inner(outer.body());
  std::vector<std::string> names;
  while (inner.nextChunk(name)) {
    EXPECT_TRUE(inner.validate(false, nullptr));
    names.push_back(name);
  }
  EXPECT_EQ((std::vector<std::string>{"in", "open"}), names);
  EXPECT_FALSE(outer.nextChunk(name));
}

// "valid" means only that validate did not throw. In quiet mode a damaged body also gives "valid",
// and the verdict is in result, which stays untouched when an exception ends the read.
std::string wrongDataMessage(const Bytes& bytes, bool quiet, const char* section, bool* result = nullptr) {
  auto f = adopt(qv::toolbox::ByteVectorReader::create(bytes));
  ChunkReader r(f.get());
  std::string name;
  try {
    if (!r.nextChunk(name)) return "no chunk";
    const uint64_t before = position(f.get());
    const bool ok = r.validate(quiet, section);
    EXPECT_EQ(before, position(f.get()));
    if (result) *result = ok;
    return "valid";
  } catch (const WrongDataException& e) {
    return attachedOrEmpty<TagMessage>(e);
  } catch (const IOStreamReadError&) {
    return "read error";
  }
}

TEST(ChunkReader, DamagedChunks) {
  Bytes body = kInfo;
  // Byte 20 is the first body byte, so the header still passes its CRC-16 and only the CRC-32
  // fails. The message names the section if one is given, otherwise the chunk.
  body[20] = 2;
  bool result = true;
  EXPECT_EQ("valid", wrongDataMessage(body, true, nullptr, &result));
  EXPECT_FALSE(result);
  EXPECT_EQ("Failed to read 'model' section: CRC error detected.", wrongDataMessage(body, false, "model"));
  EXPECT_EQ("Failed to read internal data chunk 'info': CRC error detected.", wrongDataMessage(body, false, nullptr));

  for (std::size_t i = 0; i < 16; ++i) {
    Bytes header = kInfo;
    // Damage to any header byte must be reported as a CRC error before the field is used. For byte
    // 0 the length becomes 0x58 = 88, more than the stream holds, and still no read error may
    // result.
    header[i] ^= 0x40;
    EXPECT_EQ("Data CRC error!", wrongDataMessage(header, false, nullptr)) << "byte " << i;
  }

  // Lengths that the CRC-16 covers but that cannot hold the header and name, or the body.
  auto withLength = [](uint64_t length) {
    Bytes b = kInfo;
    std::memcpy(&b[0], &length, 8);
    Bytes h(b.begin(), b.begin() + 16);
    // The CRC-16 is made to fit the new length, so the reader gets past that check and has to
    // judge the length itself.
    h[14] = h[15] = 0;
    const uint16_t crc = naiveArc(h.data(), 16);
    std::memcpy(&b[14], &crc, 2);
    return b;
  };
  EXPECT_EQ("Invalid data chunk length.", wrongDataMessage(withLength(0), false, nullptr));
  // Header and name need 16 + 4 = 20 bytes, so 19 is the largest length that is too short.
  EXPECT_EQ("Invalid data chunk length.", wrongDataMessage(withLength(19), false, nullptr));
  // One byte more than the 24 present: the body runs out, which is a read error and not a CRC
  // error.
  EXPECT_EQ("read error", wrongDataMessage(withLength(25), false, nullptr));
  EXPECT_EQ("read error", wrongDataMessage(withLength(~uint64_t(0)), false, nullptr));

  // A stream cut inside the header ends the sequence; one cut inside the name is an error.
  EXPECT_EQ("no chunk", wrongDataMessage(Bytes(kInfo.begin(), kInfo.begin() + 10), false, nullptr));
  EXPECT_EQ("read error", wrongDataMessage(Bytes(kInfo.begin(), kInfo.begin() + 18), false, nullptr));
  // A reader told to stop at a cut chunk ends its walk there instead, and stays ended.
  for (const std::size_t cut : {std::size_t(18), kInfo.size() - 1}) {
    // A whole chunk comes first, so the walk must succeed once before it meets the cut one. The
    // cut at 18 falls inside the name, the cut at 23 loses only the last body byte.
    const Bytes bytes = cat({kInfo, Bytes(kInfo.begin(), kInfo.begin() + static_cast<std::ptrdiff_t>(cut))});
    auto f = adopt(qv::toolbox::ByteVectorReader::create(bytes));
    ChunkReader r(f.get(), true);
    std::string name;
    EXPECT_TRUE(r.nextChunk(name));
    EXPECT_FALSE(r.nextChunk(name)) << cut;
    EXPECT_FALSE(r.nextChunk(name)) << cut;
  }
}

}  // namespace
