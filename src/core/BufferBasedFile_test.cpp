/*
 * Exercises three kinds of stream through the IFile interface: the fixed block, a window onto
 * another stream, and the vector-backed reader and writer. The cases concentrate on the edges
 * where they differ: short transfers, positions past the end, and seeks beyond either limit. In
 * the expected results 9 is kBadStream and 22 is kInvalidArgument. Steps within a test build on
 * the position left by earlier ones, so their order matters.
 */
#include "core/BufferBasedFile.h"
#include "core/ByteVectorFile.h"
#include "core/FileRange.h"
#include "core/PortableComPtr.h"
#include "core/StreamTestSupport.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

using qv::toolbox::BufferBasedFile;
using qv::toolbox::FileRange;
using vex::qx::IFile;
using vex::qx::PortableComPtr;
using vex::qx::testing::adopt;
using vex::qx::testing::position;

// The size of 100 has no effect without memory. Three doubles of 8 bytes move the position to 24,
// and neither the refused seek from the end nor the failed read changes it.
TEST(BufferBasedFile, MeasuringStream) {
  auto f = adopt(BufferBasedFile::create(nullptr, 100, false));
  EXPECT_TRUE(qv::toolbox::isMeasuringStream(f.get()));
  const double values[3] = {1, 2, 3};
  EXPECT_EQ(3, f->write(values, 8, 3));
  EXPECT_EQ(24u, position(f.get()));
  EXPECT_EQ(0, f->isEof());
  EXPECT_EQ(9, f->seek(0, 2));
  EXPECT_EQ(24, f->tell());
  char byte = 0;
  EXPECT_EQ(0, f->read(&byte, 1, 1));
  EXPECT_EQ(9, f->error());
}

// Lacking memory is not enough to measure; the stream must be writable too. Here the end is
// reached at once, since position 0 equals capacity 0, and both directions fail with an error that
// lasts until it is cleared.
TEST(BufferBasedFile, ReadOnlyWithoutMemory) {
  auto f = adopt(BufferBasedFile::create(nullptr, 0, true));
  EXPECT_FALSE(qv::toolbox::isMeasuringStream(f.get()));
  char buf[4];
  EXPECT_EQ(0, f->read(buf, 1, 4));
  EXPECT_EQ(9, f->error());
  f->clearError();
  EXPECT_EQ(0, f->error());
  EXPECT_NE(0, f->isEof());
  EXPECT_EQ(0, f->write(buf, 1, 1));
  EXPECT_EQ(9, f->error());
}

TEST(BufferBasedFile, ShortTransfersAtTheEndOfTheBlock) {
  std::vector<uint8_t> block(10);
  std::iota(block.begin(), block.end(), uint8_t(1));
  auto r = adopt(BufferBasedFile::create(block.data(), block.size(), true));
  uint8_t out[12] = {};
  // Two whole items fit into 10 bytes. The remaining 2 bytes are not delivered, which out[8] being
  // 0 confirms, yet the position advances by the requested 12.
  EXPECT_EQ(2, r->read(out, 4, 3));
  EXPECT_EQ(8, out[7]);
  EXPECT_EQ(0, out[8]);
  EXPECT_EQ(12u, position(r.get()));
  EXPECT_NE(0, r->isEof());
  EXPECT_EQ(0, r->read(out, 1, 1));
  EXPECT_EQ(0, r->write(out, 1, 1));

  // The filler 0xEE makes untouched bytes visible: room[8] must keep it, as the third item would
  // not fit entirely.
  std::vector<uint8_t> room(10, 0xEE);
  auto w = adopt(BufferBasedFile::create(room.data(), room.size(), false));
  const uint8_t src[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  EXPECT_EQ(2, w->write(src, 4, 3));
  EXPECT_EQ(12u, position(w.get()));
  EXPECT_EQ(8, room[7]);
  EXPECT_EQ(0xEE, room[8]);
  // The position is 12, past the block, so nothing can be stored.
  EXPECT_EQ(0, w->write(src, 1, 1));
  EXPECT_EQ(0, w->read(nullptr, 1, 1));
  EXPECT_EQ(0, w->write(src, 0, 1));
  EXPECT_EQ(0, w->write(src, 1, -1));
  EXPECT_EQ(22, w->getPosition(nullptr));
  EXPECT_EQ(22, w->setPosition(nullptr));
}

TEST(BufferBasedFile, SeekAndTell) {
  std::vector<uint8_t> block(10);
  auto f = adopt(BufferBasedFile::create(block.data(), block.size(), true));
  struct Case {
    int32_t offset, origin, rc;
    uint64_t position;
  } cases[] = {{3, 2, 0, 7}, {20, 2, 0, 0}, {-3, 2, 0, 0}, {4, 0, 0, 4}, {2, 1, 0, 6}, {-6, 1, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.rc, f->seek(c.offset, c.origin));
    EXPECT_EQ(c.position, position(f.get()));
  }
  EXPECT_EQ(22, f->seek(5, 7));
  // Larger than INT32_MAX, to show that setPosition accepts it and tell saturates.
  const uint64_t far = 3000000000ull;
  EXPECT_EQ(0, f->setPosition(&far));
  EXPECT_EQ(2147483647, f->tell());
  EXPECT_EQ(1, f->isBinary());
  EXPECT_EQ(0, f->flush());
}

// The window begins where the parent stands at creation, so its 50 bytes are the parent's 100 to
// 149. Window and parent share one position: moving the window moves the parent, with 100 added.
TEST(FileRange, WindowOntoTheParent) {
  std::vector<uint8_t> block(200);
  std::iota(block.begin(), block.end(), uint8_t(0));
  auto parent = adopt(BufferBasedFile::create(block.data(), block.size(), true));
  const uint64_t start = 100;
  parent->setPosition(&start);
  EXPECT_EQ(nullptr, FileRange::create(nullptr, 5));
  auto w = adopt(FileRange::create(parent.get(), 50));
  EXPECT_EQ(100u, position(parent.get()));
  EXPECT_EQ(0u, position(w.get()));
  std::vector<uint8_t> out(60);
  // Asks for 60 bytes and gets the 50 the window holds.
  EXPECT_EQ(50, w->read(out.data(), 1, 60));
  EXPECT_EQ(100, out[0]);
  EXPECT_EQ(149, out[49]);
  EXPECT_NE(0, w->isEof());

  const uint64_t seventy = 70;
  EXPECT_EQ(0, w->setPosition(&seventy));
  // 70 is beyond the window, so the parent is held at its end, 100 + 50 = 150.
  EXPECT_EQ(150u, position(parent.get()));
  EXPECT_EQ(0, w->seek(10, 2));
  EXPECT_EQ(140u, position(parent.get()));
  EXPECT_EQ(40, w->tell());
  EXPECT_EQ(0, w->seek(-500, 1));
  EXPECT_EQ(100u, position(parent.get()));
  EXPECT_EQ(0, w->seek(500, 1));
  EXPECT_EQ(150u, position(parent.get()));
  // A negative offset from the end stays at the window's end, whereas the block stream goes to 0.
  EXPECT_EQ(0, w->seek(-5, 2));
  EXPECT_EQ(150u, position(parent.get()));
  EXPECT_EQ(0, w->seek(7, 0));
  EXPECT_EQ(107u, position(parent.get()));
  EXPECT_EQ(0, w->seek(-7, 0));
  EXPECT_EQ(100u, position(parent.get()));
  EXPECT_EQ(22, w->seek(0, 3));
  EXPECT_EQ(0, w->write(out.data(), 1, 1));

  // Someone moves the parent past the window.
  const uint64_t beyond = 180;
  parent->setPosition(&beyond);
  EXPECT_EQ(0, w->read(out.data(), 1, 1));
  EXPECT_NE(0, w->isEof());
  // The window reports 180 - 100 = 80, unclamped, while reads give nothing.
  EXPECT_EQ(80, w->tell());
}

TEST(FileRange, KeepsItsParentAlive) {
  std::vector<uint8_t> block(4, 7);
  IFile* parent = BufferBasedFile::create(block.data(), block.size(), true);
  IFile* window = FileRange::create(parent, 4);
  // Release returns the references left. The 1 belongs to the window, which keeps the parent
  // usable after the test gives up its own reference. Raw pointers are used so that these counts
  // can be checked.
  EXPECT_EQ(1u, parent->Release());
  uint8_t b = 0;
  EXPECT_EQ(1, window->read(&b, 1, 1));
  EXPECT_EQ(7, b);
  EXPECT_EQ(0u, window->Release());
}

TEST(ByteVectorFile, AppendThenReadBack) {
  std::vector<uint8_t> bytes = {9};
  auto w = adopt(qv::toolbox::ByteVectorWriter::create(bytes));
  const uint8_t src[3] = {1, 2, 3};
  EXPECT_EQ(3, w->write(src, 1, 3));
  // The extra parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ((std::vector<uint8_t>{9, 1, 2, 3}), bytes);
  const uint64_t one = 1;
  w->setPosition(&one);
  uint8_t b = 0;
  // Reads the byte at index 1 and moves to 2, which is where the next write lands.
  EXPECT_EQ(1, w->read(&b, 1, 1));
  EXPECT_EQ(1, b);
  EXPECT_EQ(1, w->write(src + 2, 1, 1));  // overwrites in place
  EXPECT_EQ((std::vector<uint8_t>{9, 1, 3, 3}), bytes);
  EXPECT_EQ(0, w->seek(0, 2));
  EXPECT_EQ(4, w->tell());

  auto r = adopt(qv::toolbox::ByteVectorReader::create(bytes));
  uint8_t out[8] = {};
  // Of 4 bytes, one item of 3 is complete. The position ends at 4, where the block stream would
  // have gone on to 6.
  EXPECT_EQ(1, r->read(out, 3, 2));
  EXPECT_EQ(4u, position(r.get()));  // a short read consumes the bytes up to the end
  EXPECT_NE(0, r->isEof());
  EXPECT_EQ(0, r->read(out, 1, 1));
  EXPECT_EQ(0, r->write(src, 1, 1));
  EXPECT_EQ(9, r->error());
  EXPECT_EQ(0, r->seek(1, 2));
  EXPECT_EQ(3, r->tell());
  // Seeking before the start is refused here, not wrapped or clamped.
  EXPECT_EQ(22, r->seek(-1, 0));
}

}  // namespace
