/*
 * Pins the exact bytes of the object header, the stream checks around it and the messages for
 * damaged input. In-memory writers and readers take the place of files, and a counting wrapper
 * shows whether a stream was touched. Headers are written through beginObjectSave but read back
 * with ifile::load, because beginObjectLoad reads nothing.
 */
#include "tarn/model/ObjectHeader.h"

#include "core/IFileUtils.h"
#include "core/RawIO.h"
#include "tarn/model/ModelTestSupport.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace qv::k4core::model::testing;
using namespace qv::toolbox::exception;

TEST(ObjectHeader, IsTheLengthTheSignatureAndItsCrc) {
  // The CRC is stored low byte first: "123456789" has the CRC-16/MODBUS value 0x4B37 and ends in
  // 37 4B. The empty signature still carries a CRC, the algorithm's start value 0xFFFF.
  const struct {
    std::string signature;
    Bytes expected;
  } cases[] = {
      {"FloatMat", {0x08, 0, 0, 0, 'F', 'l', 'o', 'a', 't', 'M', 'a', 't', 0x7E, 0xD0}},
      {"", {0, 0, 0, 0, 0xFF, 0xFF}},
      {"123456789", {0x09, 0, 0, 0, '1', '2', '3', '4', '5', '6', '7', '8', '9', 0x37, 0x4B}},
  };
  for (const auto& c : cases) {
    Bytes out;
    qv::k4core::beginObjectSave(writer(out).get(), c.signature);
    EXPECT_EQ(c.expected, out) << c.signature;
  }
}

TEST(ObjectHeader, OfAGuidSignatureIs44BytesAndThePayloadFollows) {
  const std::string guid = "{4D8F700D-BE93-42EB-8144-263228045084}";
  Bytes out;
  auto w = writer(out);
  qv::k4core::beginObjectSave(w.get(), guid);
  // 4 length bytes, 38 characters of the GUID with its braces, and 2 CRC bytes.
  EXPECT_EQ(44u, out.size());
  w->write("P", 1, 1);
  auto r = reader(out);
  qv::k4core::beginObjectLoad(r.get());
  std::string read;
  vex::qx::ifile::load(r.get(), read);
  EXPECT_EQ(guid, read);
  EXPECT_EQ(44u, position(r.get()));
}

TEST(ObjectHeader, NullAndTextModeStreamsAreRefusedBeforeAnyByteMoves) {
  try {
    qv::k4core::beginObjectSave(nullptr, "x");
    ADD_FAILURE();
  } catch (const NullPointerException& e) {
    EXPECT_STREQ("NULL pointer to output stream given!", e.what());
  }
  try {
    qv::k4core::beginObjectLoad(nullptr);
    ADD_FAILURE();
  } catch (const NullPointerException& e) {
    EXPECT_STREQ("NULL pointer to the input stream given!", e.what());
  }
  Bytes bytes;
  auto inner = writer(bytes);
  CountingStream text(inner.get(), false);
  EXPECT_THROW(qv::k4core::beginObjectSave(&text, "x"), BinaryModeRequired);
  EXPECT_THROW(qv::k4core::beginObjectLoad(&text), BinaryModeRequired);
  // The mode must be refused before the first read or write, so neither call may reach the wrapped
  // stream.
  EXPECT_EQ(0, text.calls);
  EXPECT_TRUE(bytes.empty());
}

TEST(ObjectHeader, BeginObjectLoadTouchesNothingOnAGoodStream) {
  const Bytes bytes = {1, 2, 3, 4};
  auto inner = reader(bytes);
  // A start position other than zero would reveal a check that rewinds the stream as well as one
  // that advances it.
  const uint64_t two = 2;
  inner->setPosition(&two);
  CountingStream counted(inner.get());
  qv::k4core::beginObjectLoad(&counted);
  EXPECT_EQ(0, counted.calls);
  EXPECT_EQ(2u, position(inner.get()));
}

TEST(ObjectHeader, DamagedHeadersFailWithTheStreamReadError) {
  Bytes good;
  qv::k4core::beginObjectSave(writer(good).get(), "{4D8F700D-BE93-42EB-8144-263228045084}");
  Bytes badCrc = good;
  // Byte 43 is the last one of the header, so one flipped bit damages the CRC while length and
  // text stay intact.
  badCrc[43] ^= 1;
  const struct {
    const char* name;
    Bytes bytes;
    const char* message;
    uint64_t consumed;
  } cases[] = {
      {"crc", badCrc, "CRC failure detected: the input stream contains invalid or damaged data.", 44},
      {"huge length", cat({le(1048577, 4), Bytes(16, 'a')}),
       "Unexpected end of stream detected: the input stream contains invalid or damaged data.", 0},
      {"short text", cat({le(10, 4), Bytes(3, 'a')}), "Failed to read 10 bytes from the input stream.", 0},
      {"short length", Bytes{1, 0}, "Failed to read 4 bytes from the input stream.", 0},
  };
  for (const auto& c : cases) {
    auto r = reader(c.bytes);
    std::string text;
    try {
      vex::qx::ifile::load(r.get(), text);
      ADD_FAILURE() << c.name;
    } catch (const IOStreamReadError& e) {
      EXPECT_STREQ(c.message, e.what()) << c.name;
    }
    // Zero means that the position is not checked for this case. After a CRC failure the whole
    // header has been consumed, hence 44.
    if (c.consumed) {
      EXPECT_EQ(c.consumed, position(r.get())) << c.name;
    }
  }
}

}  // namespace
