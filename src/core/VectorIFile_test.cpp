/*
 * Pins down the results, error numbers and positions of the in-memory streams on a single thread.
 * The read tests work on small vectors whose byte values follow from their offsets, so a value
 * read back shows where it came from. The append tests hold a stream twice: a counted pointer owns
 * it, and the raw pointer stays at hand for releaseData. Expected codes are written as literals, 9
 * for kBadStream and 22 for kInvalidArgument.
 */
#include "core/VectorIFile.h"

#include "core/PortableComPtr.h"
#include "core/StreamTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

using qv::toolbox::CVectorIFileAppend;
using qv::toolbox::CVectorIFileRead;
using vex::qx::IFile;
using vex::qx::PortableComPtr;
using vex::qx::testing::adopt;
using vex::qx::testing::position;
using Bytes = std::vector<uint8_t>;

// Byte i holds i + 1, so counting(3) is 1, 2, 3; from 256 bytes on the values wrap through 0.
Bytes counting(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i + 1);
  return b;
}

// The stream reads b in place, so b must outlive it; the tests declare the vector first, which
// destroys it last.
PortableComPtr<IFile> borrowing(Bytes& b) { return adopt(CVectorIFileRead::create(&b, CVectorIFileRead::BorrowData)); }

// Takes over the one reference that create returned. The raw pointer stays usable only while the
// result, or another reference, lives.
PortableComPtr<IFile> facet(CVectorIFileAppend* a) { return adopt(a); }

TEST(CVectorIFileRead, ShortReadKeepsWholeItemsAndEofIsSticky) {
  Bytes bytes = counting(9);
  auto f = borrowing(bytes);
  ASSERT_TRUE(f);
  uint32_t items[10] = {};
  // Asks for 40 bytes of 9: two whole items of 4 fit.
  EXPECT_EQ(2, f->read(items, 4, 10));
  EXPECT_EQ(8u, position(f.get()));  // the ninth byte stays unread
  EXPECT_EQ(1, f->isEof());
  // The ninth byte would satisfy this request, but eof is already set and stops the read before it
  // looks at the data.
  EXPECT_EQ(0, f->read(items, 1, 1));
  // setPosition leaves eof set; seek clears it.
  const uint64_t start = 0;
  EXPECT_EQ(0, f->setPosition(&start));
  EXPECT_EQ(0, f->read(items, 1, 1));
  EXPECT_EQ(0, f->seek(8, 0));
  uint8_t last = 0;
  EXPECT_EQ(1, f->read(&last, 1, 1));
  EXPECT_EQ(9, last);
  // clearError clears it as well.
  EXPECT_EQ(0, f->read(&last, 1, 1));
  f->clearError();
  EXPECT_EQ(0, f->isEof());
}

// A request that ends exactly at the end of the data is served in full and does not count as cut
// short; only the next read, finding nothing left, sets eof.
TEST(CVectorIFileRead, ExactReadLeavesEofClearUntilTheNextRead) {
  Bytes bytes = counting(8);
  auto f = borrowing(bytes);
  uint8_t out[8] = {};
  EXPECT_EQ(2, f->read(out, 4, 2));
  EXPECT_EQ(0, f->isEof());
  EXPECT_EQ(8, out[7]);
  EXPECT_EQ(0, f->read(out, 1, 1));
  EXPECT_EQ(1, f->isEof());
  EXPECT_EQ(0, f->error());
}

TEST(CVectorIFileRead, SeekTable) {
  // In each row, start is the position before the seek, and result and position are what must
  // follow it. A refused seek must leave position equal to start.
  struct Case {
    std::size_t size;
    uint64_t start;
    int32_t offset, origin;
    int32_t result;
    uint64_t position;
  } cases[] = {
      {10, 0, 3, 2, 0, 7},    // from the end, counted backwards
      {10, 4, 11, 2, 22, 4},  // beyond the start: refused, position unchanged
      {10, 4, -1, 2, 22, 4},  // a negative offset from the end
      {10, 0, 10, 2, 0, 0},   //
      {10, 3, -5, 1, 22, 3},  // before the start
      {10, 3, -3, 1, 0, 0},   //
      {10, 3, 20, 1, 0, 23},  // past the end is allowed
      {10, 3, -1, 0, 22, 3},  //
      {2, 0, 5, 0, 0, 5},     //
      {10, 3, 0, 3, 22, 3},   // unknown origin
      {10, 3, 0, -1, 22, 3},  //
  };
  for (const Case& c : cases) {
    Bytes bytes = counting(c.size);
    auto f = borrowing(bytes);
    ASSERT_EQ(0, f->setPosition(&c.start));
    EXPECT_EQ(c.result, f->seek(c.offset, c.origin)) << c.offset << " " << c.origin;
    EXPECT_EQ(c.position, position(f.get())) << c.offset << " " << c.origin;
  }
  // A read after seeking past the end: nothing, eof set.
  Bytes two = counting(2);
  auto f = borrowing(two);
  ASSERT_EQ(0, f->seek(5, 0));
  uint8_t out = 0;
  EXPECT_EQ(0, f->read(&out, 1, 1));
  EXPECT_EQ(1, f->isEof());
}

TEST(CVectorIFileRead, WritingSetsTheBadStreamErrorUntilCleared) {
  Bytes bytes = counting(4);
  auto f = borrowing(bytes);
  const uint8_t b = 7;
  EXPECT_EQ(0, f->write(&b, 1, 1));
  EXPECT_EQ(9, f->error());
  // flush reports the pending error and does not clear it, so the read below is still refused.
  EXPECT_EQ(-1, f->flush());
  uint8_t out = 0;
  EXPECT_EQ(0, f->read(&out, 1, 1));  // no reads while an error is set
  f->clearError();
  EXPECT_EQ(0, f->error());
  EXPECT_EQ(0, f->flush());
  EXPECT_EQ(1, f->read(&out, 1, 1));
  EXPECT_EQ(1, out);
  // The borrowed vector is the caller's own, so a write that got through would show here.
  EXPECT_EQ(counting(4), bytes);
}

TEST(CVectorIFileRead, ArgumentChecks) {
  Bytes bytes = counting(4);
  auto f = borrowing(bytes);
  uint8_t out[4] = {};
  EXPECT_EQ(0, f->read(nullptr, 1, 1));
  EXPECT_EQ(0, f->read(out, 0, 1));
  EXPECT_EQ(0, f->read(out, 1, -1));
  // Null pointers and sizes or counts below 1 give 0 without setting an error, unlike the
  // oversized request further down.
  EXPECT_EQ(0, f->error());
  // Here 22 is only the return value; the stream's stored error stays 0.
  EXPECT_EQ(22, f->getPosition(nullptr));
  EXPECT_EQ(22, f->setPosition(nullptr));
  EXPECT_EQ(1, f->isBinary());
  // A request above 2^31 - 1 bytes moves nothing and sets the error 22.
  EXPECT_EQ(0, f->read(out, 1 << 16, 1 << 15));
  EXPECT_EQ(22, f->error());
  EXPECT_EQ(0u, position(f.get()));
  // The size check comes before read touches eof, so a refused request leaves it clear.
  EXPECT_EQ(0, f->isEof());
}

TEST(CVectorIFileRead, TellClampsLargePositions) {
  Bytes bytes = counting(4);
  auto f = borrowing(bytes);
  // near is exactly INT32_MAX, the largest position tell can report unclamped; far lies 6 beyond
  // it.
  const uint64_t far = (uint64_t(1) << 31) + 5, near = (uint64_t(1) << 31) - 1;
  ASSERT_EQ(0, f->setPosition(&far));
  EXPECT_EQ(INT32_MAX, f->tell());
  ASSERT_EQ(0, f->setPosition(&near));
  EXPECT_EQ(INT32_MAX, f->tell());
  ASSERT_EQ(0, f->seek(1, 2));
  EXPECT_EQ(3, f->tell());
}

TEST(CVectorIFileRead, WithoutData) {
  Bytes bytes = counting(4);
  // Modes 3 and -1 are outside the enum, and a null vector is refused even with a valid mode.
  for (IFile* raw : {CVectorIFileRead::create(&bytes, 3), CVectorIFileRead::create(&bytes, -1),
                     CVectorIFileRead::create(nullptr, CVectorIFileRead::BorrowData)}) {
    auto f = adopt(raw);
    ASSERT_TRUE(f);
    uint64_t p = 0;
    uint8_t out = 0;
    EXPECT_EQ(9, f->isEof());
    EXPECT_EQ(9, f->error());
    EXPECT_EQ(9, f->getPosition(&p));
    EXPECT_EQ(9, f->setPosition(&p));
    EXPECT_EQ(9, f->seek(0, 0));
    // A missing vector takes precedence over the invalid origin, which would otherwise give 22.
    EXPECT_EQ(9, f->seek(0, 7));
    EXPECT_EQ(0, f->read(&out, 1, 1));
    EXPECT_EQ(0, f->write(&out, 1, 1));
    EXPECT_EQ(-1, f->flush());
    EXPECT_EQ(-1, f->tell());
    EXPECT_EQ(1, f->isBinary());
    f->clearError();
  }
}

TEST(CVectorIFileRead, OwnershipModes) {
  // A copy is independent of the caller's vector.
  Bytes source = counting(3);
  auto copied = adopt(CVectorIFileRead::create(&source, CVectorIFileRead::CopyData));
  // Overwrites the source after the copy was made: the copying stream must still read 3 as its
  // last byte, while the borrowing one below must read 0.
  source.assign(3, 0);
  uint8_t out[3] = {};
  ASSERT_EQ(3, copied->read(out, 1, 3));
  EXPECT_EQ(3, out[2]);
  // A borrowed vector is read in place.
  auto borrowed = borrowing(source);
  ASSERT_EQ(3, borrowed->read(out, 1, 3));
  EXPECT_EQ(0, out[2]);
  // A taken vector is the stream's and goes with it (the sanitizer builds see a leak or a
  // double free otherwise).
  auto* taken = new Bytes(counting(2));
  auto owner = adopt(CVectorIFileRead::create(taken, CVectorIFileRead::TakeData));
  ASSERT_EQ(2, owner->read(out, 1, 2));
  EXPECT_EQ(2, out[1]);
  // Drops the only reference, so the stream and the vector it took are deleted here.
  owner.reset();
}

TEST(CVectorIFileRead, AnswersTheFileInterfaceOnly) {
  Bytes bytes = counting(1);
  auto f = borrowing(bytes);
  void* out = nullptr;
  ASSERT_EQ(0, f->QueryInterface(vex::qx::IID_IFile, &out));
  EXPECT_EQ(f.get(), out);
  // Gives back the reference that the successful query added; f still holds its own.
  static_cast<IFile*>(out)->Release();
  // Starts from a non-null value, so the last check proves that a refused query writes null.
  out = &bytes;
  EXPECT_EQ(-1, f->QueryInterface(vex::qx::IID_ILog, &out));
  EXPECT_EQ(nullptr, out);
}

TEST(CVectorIFileAppend, AppendsAndHandsTheBytesOver) {
  CVectorIFileAppend* append = CVectorIFileAppend::create();
  ASSERT_NE(nullptr, append);
  auto f = facet(append);
  const uint8_t a[3] = {1, 2, 3}, b[4] = {4, 5, 6, 7};
  EXPECT_EQ(3, f->write(a, 1, 3));
  // The result counts items, not bytes: two items of 2 bytes return 2 and bring the total to 7.
  EXPECT_EQ(2, f->write(b, 2, 2));
  EXPECT_EQ(7, f->tell());
  // The stream reads back what it holds; a write appends whatever the position.
  ASSERT_EQ(0, f->seek(0, 0));
  uint8_t first = 0;
  EXPECT_EQ(1, f->read(&first, 1, 1));
  EXPECT_EQ(1, first);
  std::unique_ptr<Bytes> collected(append->releaseData());
  ASSERT_TRUE(collected);
  EXPECT_EQ(Bytes({1, 2, 3, 4, 5, 6, 7}), *collected);
  EXPECT_EQ(0, f->tell());
  // The replacement vector is empty, so this read sets eof, and the write after it must clear it
  // again.
  EXPECT_EQ(0, f->read(&first, 1, 1));
  EXPECT_EQ(1, f->isEof());
  EXPECT_EQ(1, f->write(a, 1, 1));
  EXPECT_EQ(0, f->isEof());
  EXPECT_EQ(1, f->tell());
  ASSERT_EQ(0, f->seek(0, 0));
  // The position is 0, yet the byte 4 must land after the 1 already stored, giving 1, 4.
  EXPECT_EQ(1, f->write(b, 1, 1));
  collected.reset(append->releaseData());
  EXPECT_EQ(Bytes({1, 4}), *collected);
}

TEST(CVectorIFileAppend, RefusedWritesStoreNothing) {
  CVectorIFileAppend* append = CVectorIFileAppend::create();
  auto f = facet(append);
  const uint8_t a[2] = {1, 2};
  EXPECT_EQ(0, f->write(nullptr, 1, 1));
  EXPECT_EQ(0, f->write(a, 0, 1));
  EXPECT_EQ(0, f->write(a, 1, 0));
  EXPECT_EQ(0, f->error());
  // Claims 2^31 bytes although a holds two; the request is refused before the source is read.
  EXPECT_EQ(0, f->write(a, 1 << 16, 1 << 15));
  EXPECT_EQ(22, f->error());
  EXPECT_EQ(0, f->write(a, 1, 2));  // no writes while an error is set
  f->clearError();
  EXPECT_EQ(2, f->write(a, 1, 2));
  std::unique_ptr<Bytes> collected(append->releaseData());
  EXPECT_EQ(Bytes({1, 2}), *collected);
}

}  // namespace
