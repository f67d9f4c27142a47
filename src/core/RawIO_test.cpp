/*
 * Exercises the stored-array and text formats on byte vectors and fixed buffers: the exact bytes
 * written, the values read back and the messages raised for damaged input. Expected CRCs come from
 * the bit-by-bit naiveModbus or from literal values, so the library routine is not checked against
 * itself. The damage tests save a good record, cut or alter a copy, and hand the load to
 * readMessage, which turns the exception into a comparable text. The size checks run requireStored
 * over streams that can tell what remains, streams that cannot, and windows onto both.
 */
#include "core/BufferBasedFile.h"
#include "core/ByteVectorFile.h"
#include "core/FileRange.h"
#include "core/IFileUtils.h"
#include "core/PortableComPtr.h"
#include "core/RawIO.h"
#include "core/StreamTestSupport.h"
#include "core/UntoldStream.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace qv::toolbox::exception;
using vex::qx::IFile;
using vex::qx::PortableComPtr;
using vex::qx::testing::adopt;
using vex::qx::testing::position;
namespace ifile = vex::qx::ifile;

// A bit-by-bit CRC-16/MODBUS, independent of the table-driven one.
uint16_t naiveModbus(const std::vector<uint8_t>& bytes) {
  // Works low bit first, hence 0xA001, the mirror image of 0x8005. With no bytes the start value
  // 0xFFFF is the result.
  uint16_t crc = 0xFFFF;
  for (uint8_t b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : (crc >> 1);
  }
  return crc;
}

// Runs f and returns the message of an IOStreamReadError; another exception type passes through
// and fails the test. The text "no failure" keeps a missing exception from matching an expected
// message.
template <class F>
std::string readMessage(F&& f) {
  try {
    f();
  } catch (const IOStreamReadError& e) {
    return attachedOrEmpty<TagMessage>(e);
  }
  return "no failure";
}

TEST(RawIO, Crc16Modbus) {
  const std::string digits = "123456789";
  EXPECT_EQ(0x4B37, ifile::updateCrc16(digits.data(), digits.size(), 0xFFFF));
  // Folding in two steps gives the same value as one pass.
  const uint16_t half = ifile::updateCrc16(digits.data(), 4, 0xFFFF);
  EXPECT_EQ(0x4B37, ifile::updateCrc16(digits.data() + 4, 5, half));
  std::vector<uint8_t> bytes(1000);
  // The odd factor 37 gives 256 consecutive bytes 256 different values, so the 1000 bytes cover
  // every byte value.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
  EXPECT_EQ(naiveModbus(bytes), ifile::updateCrc16(bytes.data(), bytes.size(), 0xFFFF));
}

TEST(RawIO, GoldenBytesAndRoundTrip) {
  std::vector<uint8_t> out;
  auto w = adopt(qv::toolbox::ByteVectorWriter::create(out));
  // An empty array may come with a null pointer and leaves just the CRC start value, FF FF.
  ifile::raw_save<unsigned char>(w.get(), 0, nullptr);
  EXPECT_EQ((std::vector<uint8_t>{0xFF, 0xFF}), out);
  const int values[2] = {1, -2};
  ifile::raw_save<int>(w.get(), 2, values);
  // The two ints as 4-byte little-endian values; -2 is 0xFFFFFFFE.
  const std::vector<uint8_t> elements = {1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF};
  const uint16_t crc = naiveModbus(elements);
  std::vector<uint8_t> expected = {0xFF, 0xFF};
  expected.insert(expected.end(), elements.begin(), elements.end());
  expected.push_back(static_cast<uint8_t>(crc));
  expected.push_back(static_cast<uint8_t>(crc >> 8));
  EXPECT_EQ(expected, out);

  auto r = adopt(qv::toolbox::ByteVectorReader::create(out));
  // The empty array must be loaded first, as its two CRC bytes precede the ints and nothing in the
  // data marks them.
  ifile::raw_load<unsigned char>(r.get(), 0, nullptr);
  int back[2] = {};
  ifile::raw_load<int>(r.get(), 2, back);
  EXPECT_EQ(1, back[0]);
  EXPECT_EQ(-2, back[1]);
}

TEST(RawIO, DamagedArrays) {
  const unsigned int values[3] = {7, 8, 9};
  std::vector<uint8_t> good;
  {
    auto w = adopt(qv::toolbox::ByteVectorWriter::create(good));
    ifile::raw_save<unsigned int>(w.get(), 3, values);
  }
  struct Case {
    std::vector<uint8_t> bytes;
    std::string message;
  };
  std::vector<uint8_t> flipped = good;
  // Byte 5 belongs to the second element and turns its 8 into 0x1008, while the stored CRC still
  // fits the old value.
  flipped[5] ^= 0x10;
  // The full record is 3 * 4 + 2 = 14 bytes: a cut to 7 ends inside the elements, a cut to 13
  // leaves half the CRC.
  std::vector<Case> cases = {
      {flipped, "CRC failure detected: the input stream contains invalid or damaged data."},
      {std::vector<uint8_t>(good.begin(), good.begin() + 7), "Failed to read 12 bytes from the input stream."},
      {std::vector<uint8_t>(good.begin(), good.begin() + 13), "Failed to read CRC info from the input stream."},
  };
  for (const Case& c : cases) {
    auto r = adopt(qv::toolbox::ByteVectorReader::create(c.bytes));
    unsigned int back[3];
    EXPECT_EQ(c.message, readMessage([&] { ifile::raw_load<unsigned int>(r.get(), 3, back); }));
  }
}

// 64-bit elements, as the spline records store their sizes: the bytes little-endian, the
// CRC behind them, and the failures of a short body and a cut CRC.
TEST(RawIO, SixtyFourBitElements) {
  // Eight different bytes, so that a wrong order shows.
  const uint64_t value = 0x0102030405060708ull;
  std::vector<uint8_t> out;
  {
    auto w = adopt(qv::toolbox::ByteVectorWriter::create(out));
    ifile::raw_save<uint64_t>(w.get(), 1, &value);
  }
  EXPECT_EQ((std::vector<uint8_t>{0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0xCA, 0x9B}), out);
  uint64_t back = 0;
  auto r = adopt(qv::toolbox::ByteVectorReader::create(out));
  ifile::raw_load<uint64_t>(r.get(), 1, &back);
  EXPECT_EQ(value, back);
  // Of the 10 stored bytes, the first 5 end inside the element and the first 9 hold one of the two
  // CRC bytes.
  const struct {
    std::size_t length;
    std::string message;
  } cuts[] = {{5, "Failed to read 8 bytes from the input stream."},
              {9, "Failed to read CRC info from the input stream."}};
  for (const auto& c : cuts) {
    const std::vector<uint8_t> part(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(c.length));
    auto p = adopt(qv::toolbox::ByteVectorReader::create(part));
    EXPECT_EQ(c.message, readMessage([&] { ifile::raw_load<uint64_t>(p.get(), 1, &back); }));
  }
}

TEST(RawIO, ShortWrites) {
  uint8_t block[5];
  const unsigned int values[1] = {7};
  // The record needs 4 + 2 bytes: a capacity of 3 fails on the element, while 5 takes it but has
  // one byte left for the CRC.
  struct Case {
    uint64_t capacity;
    std::string message;
  } cases[] = {{3, "Failed to write 4 bytes to the output stream."},
               {5, "Failed to write CRC info to the output stream."}};
  for (const Case& c : cases) {
    auto w = adopt(qv::toolbox::BufferBasedFile::create(block, c.capacity, false));
    try {
      ifile::raw_save<unsigned int>(w.get(), 1, values);
      FAIL();
    } catch (const IOStreamWriteError& e) {
      EXPECT_EQ(c.message, attachedOrEmpty<TagMessage>(e));
    }
  }
}

// Cannot be put back where it was once it has been asked for its end.
struct StuckAtEnd : qv::toolbox::ByteVectorReader {
  explicit StuckAtEnd(const std::vector<uint8_t>& b) : ByteVectorReader(b) {}
  // A nonzero code makes remainingBytes raise when it tries to return from the end.
  int32_t setPosition(const uint64_t*) override { return 9; }
};

TEST(StoredSizes, BelievedOnlyWithinWhatRemains) {
  // From position 1000 of 10000 bytes, 9000 remain. So 4499 * 2 + 2 = 9000 is accepted and 4500 *
  // 2 + 2 = 9002 is refused. These figures lie above kUncheckedBytes, so the stream is really
  // asked.
  std::vector<uint8_t> block(10000);
  auto told = adopt(qv::toolbox::BufferBasedFile::create(block.data(), block.size(), true));
  const uint64_t start = 1000;
  told->setPosition(&start);
  vex::qx::UntoldStream untold(told.get());
  // A window claiming more than its parent holds ends where the parent ends; a window
  // onto a stream that cannot tell cannot tell either.
  auto window = adopt(qv::toolbox::FileRange::create(told.get(), uint64_t(1) << 40));
  // Declared after untold, so that it is destroyed before the stream it refers to.
  auto untoldWindow = adopt(qv::toolbox::FileRange::create(&untold, uint64_t(1) << 40));
  const uint64_t limit = ifile::kUntoldStreamLimit;
  struct Case {
    IFile* stream;
    uint64_t count, itemSize, extra;
    bool believed;
  } cases[] = {
      {told.get(), 9000, 1, 0, true},
      {told.get(), 4499, 2, 2, true},
      {told.get(), 9001, 1, 0, false},
      {told.get(), 4500, 2, 2, false},
      {told.get(), uint64_t(1) << 62, 8, 0, false},  // not representable
      {told.get(), ~uint64_t(0), 1, 2, false},
      {window.get(), 9000, 1, 0, true},
      {window.get(), 9001, 1, 0, false},
      {&untold, limit / 8, 8, 0, true},
      {&untold, limit / 8, 8, 1, false},
      {untoldWindow.get(), limit, 1, 0, true},
      {untoldWindow.get(), limit + 1, 1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " x " << c.itemSize << " + " << c.extra);
    // Compared again after the check, whether it passed or raised: cases share a stream's
    // position, and one left at the end would spoil those after it.
    const uint64_t before = position(c.stream);
    if (c.believed) {
      EXPECT_NO_THROW(ifile::requireStored(c.stream, c.count, c.itemSize, c.extra));
    } else {
      EXPECT_EQ("Unexpected end of stream detected: the input stream contains invalid or damaged data.",
                readMessage([&] { ifile::requireStored(c.stream, c.count, c.itemSize, c.extra); }));
    }
    EXPECT_EQ(before, position(c.stream));
  }

  // A few kilobytes are believed without asking; beyond that the stream is asked.
  const std::vector<uint8_t> ten(10);
  // The vector holds 10 bytes, so accepting 4096 shows that small sizes skip the question; 4097
  // reaches the failing setPosition.
  auto stuck = adopt(vex::qx::com_impl::CUnknownCreator<StuckAtEnd>::make(ten));
  EXPECT_NO_THROW(ifile::requireStored(stuck.get(), ifile::kUncheckedBytes, 1));
  EXPECT_EQ("Failed to seek in the input stream.",
            readMessage([&] { ifile::requireStored(stuck.get(), ifile::kUncheckedBytes + 1, 1); }));
}

TEST(IFileText, SaveLoadAndDamage) {
  std::vector<uint8_t> out;
  {
    auto w = adopt(qv::toolbox::ByteVectorWriter::create(out));
    ifile::save(w.get(), "abc");
  }
  const uint16_t crc = naiveModbus({'a', 'b', 'c'});
  EXPECT_EQ(
      (std::vector<uint8_t>{3, 0, 0, 0, 'a', 'b', 'c', static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8)}),
      out);
  std::string text;
  {
    auto r = adopt(qv::toolbox::ByteVectorReader::create(out));
    ifile::load(r.get(), text);
  }
  EXPECT_EQ("abc", text);

  std::vector<uint8_t> cut(out.begin(), out.begin() + 3);
  // 0x7FFFFFFF is the largest length that passes the int32_t limit; with the CRC it asks for
  // 2147483649 bytes where 2 remain, and is refused before the string is allocated.
  std::vector<uint8_t> huge = {0xFF, 0xFF, 0xFF, 0x7F, 1, 2};
  // 0xFFFFFFFF exceeds INT32_MAX and is refused ahead of the size check.
  std::vector<uint8_t> negative = {0xFF, 0xFF, 0xFF, 0xFF};
  std::vector<uint8_t> crcBad = out;
  // Index 5 is the 'b', behind 4 length bytes and the 'a'.
  crcBad[5] = 'x';
  struct Case {
    const std::vector<uint8_t>* bytes;
    std::string message;
  } cases[] = {
      {&cut, "Failed to read 4 bytes from the input stream."},
      {&huge, "Unexpected end of stream detected: the input stream contains invalid or damaged data."},
      {&negative, "Unexpected end of stream detected: the input stream contains invalid or damaged data."},
      {&crcBad, "CRC failure detected: the input stream contains invalid or damaged data."},
  };
  for (const Case& c : cases) {
    auto r = adopt(qv::toolbox::ByteVectorReader::create(*c.bytes));
    EXPECT_EQ(c.message, readMessage([&] { ifile::load(r.get(), text); }));
  }
  EXPECT_EQ("abc", text);  // a failed load leaves the text alone
}

TEST(IFileText, NullStream) {
  std::string text;
  try {
    ifile::save(nullptr, text);
    FAIL();
  } catch (const NullPointerException& e) {
    EXPECT_EQ("NULL pointer to the output file stream is given.", attachedOrEmpty<TagMessage>(e));
  }
  EXPECT_THROW(ifile::load(nullptr, text), NullPointerException);
}

}  // namespace
