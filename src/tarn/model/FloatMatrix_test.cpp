/*
 * Pins the byte layout of the single-precision matrix record and the way loading fails on damaged
 * ones. Matrices are saved to byte vectors in memory, which are compared piece by piece, loaded
 * back, or altered at known offsets. Those offsets are the link between the tests: the header
 * takes 14 bytes, the shape with its CRC the next 10, and the elements start at 24.
 */
#include "tarn/model/FloatMatrix.h"

#include "core/RawIO.h"
#include "core/UntoldStream.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/model/ObjectHeader.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using namespace qv::k4core::model::testing;
using namespace qv::toolbox::exception;
namespace la = qv::k4core::linalg;

// Its 14 bytes are the reason the tests below find the row count at offset 14.
const Bytes kHeader = {0x08, 0, 0, 0, 'F', 'l', 'o', 'a', 't', 'M', 'a', 't', 0x7E, 0xD0};

// The writer is a temporary that is gone at the end of its statement, before the bytes are
// returned.
Bytes saved(const la::Matrix& m) {
  Bytes out;
  la::saveMatrixAsFloats(writer(out).get(), m);
  return out;
}

la::Matrix loaded(const Bytes& bytes) {
  la::Matrix m;
  auto r = reader(bytes);
  la::loadMatrixAsFloats(r.get(), m);
  return m;
}

// Covers the bytes from up to but not including to, with the start value 0xFFFF that the record
// uses.
uint16_t crc(const Bytes& b, size_t from, size_t to) {
  return vex::qx::ifile::updateCrc16(b.data() + from, to - from, 0xFFFF);
}

TEST(FloatMatrix, RecordOfATwoByThreeMatrix) {
  la::Matrix m(2, 3);
  const double values[6] = {0.1, -2, 3.5, 1e30, 0, -0.25};
  for (int k = 0; k < 6; ++k) m(k / 3, k % 3) = values[k];
  const Bytes b = saved(m);
  // 14 bytes of header, 8 of counts, 2 of their CRC, 6 x 4 of elements and 2 of the element CRC.
  ASSERT_EQ(50u, b.size());
  EXPECT_EQ(kHeader, Bytes(b.begin(), b.begin() + 14));
  EXPECT_EQ((Bytes{2, 0, 0, 0, 3, 0, 0, 0, 0xC1, 0x96}), Bytes(b.begin() + 14, b.begin() + 24));
  // 0.1f = 0x3DCCCCCD, -2f = 0xC0000000, little-endian.
  EXPECT_EQ((Bytes{0xCD, 0xCC, 0xCC, 0x3D, 0, 0, 0, 0xC0}), Bytes(b.begin() + 24, b.begin() + 32));
  // The last CRC covers only the 24 element bytes; the counts have their own.
  EXPECT_EQ(le(crc(b, 24, 48), 2), Bytes(b.begin() + 48, b.end()));
  const la::Matrix back = loaded(b);
  ASSERT_EQ(2, back.rows);
  ASSERT_EQ(3, back.cols);
  // Loading does not bring back the double 0.1 but the single-precision number nearest to it.
  EXPECT_EQ(0.10000000149011612, back(0, 0));
  for (int k = 1; k < 6; ++k) EXPECT_EQ(static_cast<double>(static_cast<float>(values[k])), back(k / 3, k % 3));
}

TEST(FloatMatrix, EmptyMatricesStoreOnlyTheirShape) {
  for (const auto& [rows, cols] : {std::pair<int64_t, int64_t>{0, 5}, {4, 0}}) {
    const Bytes b = saved(la::Matrix(rows, cols));
    // 14 + 8 + 2: neither elements nor an element CRC follow, yet the non-zero count survives.
    EXPECT_EQ(24u, b.size());
    const la::Matrix back = loaded(b);
    EXPECT_EQ(rows, back.rows);
    EXPECT_EQ(cols, back.cols);
  }
}

TEST(FloatMatrix, ViewsAreStoredWithoutTheirPadding) {
  la::Matrix big(3, 5, 1.5);
  big(1, 1) = 7;
  // The view is 2 x 3 and begins at (1, 1), while its rows lie in a matrix of 5 columns. Its first
  // element is therefore the 7.
  const la::Matrix view = big.subarray(1, 2, 1, 3);
  const la::Matrix back = loaded(saved(view));
  ASSERT_EQ(2, back.rows);
  ASSERT_EQ(3, back.cols);
  EXPECT_EQ(7, back(0, 0));
  EXPECT_EQ(1.5, back(1, 2));
}

// A failed load leaves the caller's matrix as it was.
TEST(FloatMatrix, DamagedRecordsFailAndLeaveTheMatrixUnchanged) {
  const Bytes good = saved(la::Matrix(2, 3, 1.0));
  Bytes badData = good;
  // Byte 30 lies among the elements, so only the final CRC can notice the change.
  badData[30] ^= 1;
  Bytes badSize = good;
  // The row count becomes 3 while the CRC of the counts stays that of 2.
  badSize[14] = 3;
  Bytes guid;
  qv::k4core::beginObjectSave(writer(guid).get(), "{4D8F700D-BE93-42EB-8144-263228045084}");
  // The zeros behind the header let the position check below tell whether more than the header was
  // consumed.
  guid = cat({guid, Bytes(12, 0)});
  const Bytes huge = cat({kHeader, le(0xFFFFFFFF, 4), le(0xFFFFFFFF, 4), Bytes(2, 0)});
  Bytes hugeWithCrc = huge;
  // The CRC over the counts in bytes 14 to 21 is made valid, so that the load gets past it and
  // fails on the impossible size instead.
  const uint16_t c = crc(hugeWithCrc, 14, 22);
  hugeWithCrc[22] = static_cast<uint8_t>(c);
  hugeWithCrc[23] = static_cast<uint8_t>(c >> 8);
  const struct {
    const char* name;
    Bytes bytes;
    const char* message;
  } cases[] = {
      {"element crc", badData, "Binary data CRC error detected."},
      {"size crc", badSize, "CRC failure detected: the input stream contains invalid or damaged data."},
      {"short elements", Bytes(good.begin(), good.end() - 5), "Failed to read data from the input stream."},
      {"missing crc", Bytes(good.begin(), good.end() - 1), "Failed to read data from the input stream."},
      {"huge shape", hugeWithCrc,
       "Unexpected end of stream detected: the input stream contains invalid or damaged data."},
  };
  for (const auto& k : cases) {
    // Each record is loaded directly and through an UntoldStream, and both must fail with the same
    // message.
    for (bool untold : {false, true}) {
      la::Matrix m(1, 1, 42.0);
      auto r = reader(k.bytes);
      vex::qx::UntoldStream u(r.get());
      try {
        la::loadMatrixAsFloats(untold ? static_cast<vex::qx::IFile*>(&u) : r.get(), m);
        ADD_FAILURE() << k.name;
      } catch (const IOStreamReadError& e) {
        EXPECT_STREQ(k.message, e.what()) << k.name;
      }
      // The 1 x 1 matrix of 42 differs from all the records in shape and value, so a partial
      // replacement would show.
      EXPECT_EQ(1, m.rows) << k.name;
      EXPECT_EQ(42.0, m(0, 0)) << k.name;
    }
  }
  la::Matrix m;
  auto r = reader(guid);
  EXPECT_THROW(la::loadMatrixAsFloats(r.get(), m), InvalidSignature);
  // 44 bytes are the signature's 38 characters and the 6 other bytes of a header, as 14 are for
  // the 8 characters of FloatMat.
  EXPECT_EQ(44u, position(r.get()));
}

TEST(FloatMatrix, StreamChecksComeFirst) {
  la::Matrix m;
  try {
    la::saveMatrixAsFloats(nullptr, m);
    ADD_FAILURE();
  } catch (const NullPointerException& e) {
    EXPECT_STREQ("NULL pointer to output stream given!", e.what());
  }
  try {
    la::loadMatrixAsFloats(nullptr, m);
    ADD_FAILURE();
  } catch (const NullPointerException& e) {
    EXPECT_STREQ("NULL pointer to the input stream given!", e.what());
  }
  Bytes out;
  auto inner = writer(out);
  CountingStream text(inner.get(), false);
  EXPECT_THROW(la::saveMatrixAsFloats(&text, m), BinaryModeRequired);
  EXPECT_THROW(la::loadMatrixAsFloats(&text, m), BinaryModeRequired);
  // The refusal must come before the stream is used at all, hence the count of zero.
  EXPECT_EQ(0, text.calls);
}

TEST(FloatMatrix, ShapesBeyond32BitsFailAfterTheHeader) {
  double one = 1;
  // With stride 0 all 2^32 rows share the one double. The row count is one more than 32 bits can
  // hold.
  const la::Matrix tall(int64_t(1) << 32, 1, &one, 0);  // a view: nothing is allocated
  Bytes out;
  try {
    la::saveMatrixAsFloats(writer(out).get(), tall);
    ADD_FAILURE();
  } catch (const IOStreamWriteError& e) {
    EXPECT_STREQ("Data cannot be saved due to integer overflow issue.", e.what());
  }
  // The shape is checked after the header is written, so the header stays in the output.
  EXPECT_EQ(kHeader, out);
}

}  // namespace
