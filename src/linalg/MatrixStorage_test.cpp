/*
 * Saves matrices, vectors, index arrays, triangles and sparse matrices to an in-memory stream and
 * checks the bytes, then loads them back and compares. Field offsets, record sizes and CRCs are
 * computed by hand in the tests, so a change of the record layout shows up here first. The refusal
 * tests flip a byte or forge a header, often with a recomputed CRC so that the check under test is
 * reached rather than the checksum. The stream has one position shared by reading and writing, so
 * a load that follows a save must rewind it first.
 */
#include "linalg/MatrixStorage.h"

#include "core/IFile.h"
#include "core/RawIO.h"
#include "linalg/SparseMatrix.h"
#include "linalg/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <sstream>
#include <vector>

using namespace qv::k4core::linalg;
using namespace qv::k4core::linalg::testing;
namespace ex = qv::toolbox::exception;

namespace {

// An in-memory stream whose binary mode and position support can be switched off.
class MemoryStream : public vex::qx::IFile {
 public:
  std::vector<uint8_t> bytes;
  uint64_t pos = 0;
  bool binary = true;
  bool canTell = true;

  int32_t QueryInterface(const vex::qx::PortableGuid&, void** out) override {
    *out = nullptr;
    return -1;
  }
  // The count is constant and Release deletes nothing, because the tests keep their streams as
  // local variables.
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  void clearError() override {}
  // True as soon as the position reaches the end, before a read has failed, unlike feof in the C
  // library.
  int32_t isEof() override { return pos >= bytes.size(); }
  int32_t error() override { return 0; }
  int32_t flush() override { return 0; }
  // With canTell off this returns the nonzero code 9 and leaves *p untouched.
  int32_t getPosition(uint64_t* p) override {
    if (!canTell) return 9;
    *p = pos;
    return 0;
  }
  int32_t setPosition(const uint64_t* p) override {
    pos = *p;
    return 0;
  }
  // Copies whole items and returns how many it delivered. An item that does not fit is not copied
  // in part: asking for one 80-byte item with 50 bytes left returns 0 and leaves the position
  // where it was.
  int32_t read(void* d, int32_t size, int32_t count) override {
    int32_t n = 0;
    while (n < count && pos + static_cast<uint64_t>(size) <= bytes.size()) {
      std::memcpy(static_cast<uint8_t*>(d) + static_cast<std::size_t>(n) * size, bytes.data() + pos, size);
      pos += size;
      ++n;
    }
    return n;
  }
  // Overwrites from the position onwards and appends once the end is reached. The position must
  // not lie beyond the end, since push_back would then store the byte at a lower offset than pos.
  int32_t write(const void* s, int32_t size, int32_t count) override {
    const uint8_t* b = static_cast<const uint8_t*>(s);
    // The byte count is formed in 64 bits because size * count may exceed the 32-bit range.
    for (int64_t i = 0; i < int64_t(size) * count; ++i) {
      if (pos < bytes.size())
        bytes[pos] = b[i];
      else
        bytes.push_back(b[i]);
      ++pos;
    }
    return count;
  }
  int32_t seek(int32_t offset, int32_t origin) override {
    if (!canTell) return 9;
    if (origin == 0) pos = offset;
    if (origin == 1) pos += offset;
    if (origin == 2) pos = bytes.size() - offset;
    return 0;
  }
  int32_t tell() override { return static_cast<int32_t>(pos); }
  int32_t isBinary() override { return binary; }

  // Returns the stream itself so that &s.rewind() can be passed straight to a load function. The
  // bytes stay as they are.
  MemoryStream& rewind() {
    pos = 0;
    return *this;
  }
};

// Each call starts from 0xFFFF, since every checksum in a record is computed afresh over its own
// range and does not continue the previous one.
uint16_t crcOf(const uint8_t* p, std::size_t n) { return vex::qx::ifile::updateCrc16(p, n, 0xFFFF); }
// Assembles the value low byte first, whatever the host order. The top byte is widened to unsigned
// before the shift, because 0x80 or more shifted by 24 does not fit a signed int.
uint32_t u32At(const std::vector<uint8_t>& b, std::size_t o) {
  return b[o] | (b[o + 1] << 8) | (b[o + 2] << 16) | (static_cast<uint32_t>(b[o + 3]) << 24);
}
uint16_t u16At(const std::vector<uint8_t>& b, std::size_t o) { return static_cast<uint16_t>(b[o] | (b[o + 1] << 8)); }

}  // namespace

TEST(MatrixStorageTest, MatrixRecordBytesAndRoundTrip) {
  Matrix m(2, 3);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j) m(i, j) = i * 10 + j + 0.5;
  MemoryStream s;
  saveMatrix(&s, m);
  // Two 4-byte dimensions, then per row three doubles and a 2-byte CRC: 8 + 2 * (24 + 2) = 60.
  ASSERT_EQ(s.bytes.size(), 60u);
  EXPECT_EQ(u32At(s.bytes, 0), 2u);
  EXPECT_EQ(u32At(s.bytes, 4), 3u);
  for (int i = 0; i < 2; ++i) {
    // Row 0 starts at byte 8 and row 1 at 34. The rows are compared one by one through rowPtr
    // because padding between rows in memory is not part of the record.
    const std::size_t o = 8 + i * 26;
    EXPECT_EQ(std::memcmp(s.bytes.data() + o, m.rowPtr(i), 24), 0);
    EXPECT_EQ(u16At(s.bytes, o + 24), crcOf(s.bytes.data() + o, 24));
  }
  Matrix back;
  loadMatrix(&s.rewind(), back);
  EXPECT_TRUE(sameBits(back, m));
  // Byte 20 belongs to the second double of row 0, so the dimensions stay valid and the row's CRC
  // has to catch the flipped bit.
  s.bytes[20] ^= 1;
  EXPECT_EQ(messageOf([&] { loadMatrix(&s.rewind(), back); }),
            "CRC failure detected: the input stream contains invalid or damaged data.");
  // An empty shape is stored as its two dimensions alone, with no CRC even for the three empty
  // rows of 3 x 0, and the load must still restore both numbers.
  for (auto shape : {std::make_pair(0, 5), std::make_pair(3, 0)}) {
    MemoryStream e;
    saveMatrix(&e, Matrix(shape.first, shape.second));
    EXPECT_EQ(e.bytes.size(), 8u);
    Matrix r;
    loadMatrix(&e.rewind(), r);
    EXPECT_EQ(r.rows, shape.first);
    EXPECT_EQ(r.cols, shape.second);
  }
}

TEST(MatrixStorageTest, KnownChecksumAndVectorRecords) {
  // 0x4B37 is the standard check value of CRC-16/MODBUS for this string, so it pins polynomial,
  // start value and bit order together.
  EXPECT_EQ(crcOf(reinterpret_cast<const uint8_t*>("123456789"), 9), 0x4B37);
  Vector buf(6);
  for (int i = 0; i < 6; ++i) buf[i] = i;
  // A view of every second element of buf, namely 0, 2 and 4. The record must hold them packed,
  // without the elements skipped by the stride.
  Vector v(3, buf.data, 2);
  MemoryStream s;
  saveVector(&s, v);
  ASSERT_EQ(s.bytes.size(), 4u + 24u + 2u);
  const double expect[3] = {0, 2, 4};
  EXPECT_EQ(std::memcmp(s.bytes.data() + 4, expect, 24), 0);
  Vector back;
  loadVector(&s.rewind(), back);
  EXPECT_EQ(back.size, 3);
  EXPECT_EQ(back[2], 4.0);
  MemoryStream e;
  // An empty vector is its 4-byte zero count and nothing else. The index vector also leaves out
  // its width and both CRCs, so the two records take 8 bytes together.
  saveVector(&e, Vector());
  saveIndexVector(&e, IndexVector());
  EXPECT_EQ(e.bytes.size(), 8u);
  std::ostringstream os;
  os << Vector(2, 1.5);
  EXPECT_EQ(os.str(), "2\n1.5 1.5 \n");
}

TEST(MatrixStorageTest, IndexVectorWidths) {
  struct Case {
    int64_t value;
    uint32_t width;
  } cases[] = {{5, 32}, {-2147483648LL, 32}, {2147483648LL, 64}, {-2147483649LL, 64}};
  // The values sit on both sides of the signed 32-bit limits: -2147483648 still fits 32 bits,
  // while 2147483648 and -2147483649 need 64. One such element sets the width for the whole
  // vector, as v[0] stays 0.
  for (const Case& c : cases) {
    IndexVector v(2, 0);
    v[1] = c.value;
    MemoryStream s;
    saveIndexVector(&s, v);
    EXPECT_EQ(u32At(s.bytes, 4), c.width);
    EXPECT_EQ(u16At(s.bytes, 8), crcOf(s.bytes.data() + 4, 4));
    // Count (4), width (4) and the width's CRC (2) make 10 bytes, then come two elements and their
    // CRC: 20 bytes at width 32 and 28 at width 64.
    ASSERT_EQ(s.bytes.size(), 10u + 2 * c.width / 8 + 2);
    IndexVector back;
    loadIndexVector(&s.rewind(), back);
    EXPECT_EQ(back[1], c.value);
  }
  MemoryStream bad;
  saveIndexVector(&bad, IndexVector(1, 7));
  bad.bytes[4] = 16;  // width 16 with a matching CRC
  // With the old CRC the load could stop at the checksum and the unsupported width would go
  // untested.
  const uint16_t crc = crcOf(bad.bytes.data() + 4, 4);
  bad.bytes[8] = crc & 0xFF;
  bad.bytes[9] = crc >> 8;
  IndexVector r;
  EXPECT_EQ(messageOf([&] { loadIndexVector(&bad.rewind(), r); }),
            "The input stream contains invalid or damaged data.");
}

TEST(MatrixStorageTest, IndexMatrixWidthsAndChecksum) {
  struct Case {
    std::vector<int64_t> values;
    uint16_t width;
  } cases[] = {{{0, 127}, 8}, {{-128, 5}, 8},        {{128}, 16},          {{-129}, 16},
               {{32768}, 32}, {{-2147483648LL}, 32}, {{2147483648LL}, 64}, {{0, 0, 0}, 8}};
  // The narrowest of 8, 16, 32 and 64 bits that holds every value is used for the whole matrix,
  // with signed limits: 127 and -128 fit 8 bits, 128 and -129 need 16, and 32768 needs 32.
  for (const Case& c : cases) {
    IndexMatrix m(1, static_cast<int64_t>(c.values.size()));
    for (std::size_t j = 0; j < c.values.size(); ++j) m(0, j) = c.values[j];
    MemoryStream s;
    saveIndexMatrix(&s, m);
    EXPECT_EQ(u16At(s.bytes, 8), c.width);
    // The width follows the two dimensions without a CRC of its own, so the values start at byte
    // 10. For {0, 127} the body is 2 bytes and the record 14.
    const std::size_t body = c.values.size() * c.width / 8;
    ASSERT_EQ(s.bytes.size(), 10 + body + 2);
    IndexMatrix back;
    loadIndexMatrix(&s.rewind(), back);
    for (std::size_t j = 0; j < c.values.size(); ++j) EXPECT_EQ(back(0, j), c.values[j]);
  }
  // {1, 2} at width 8: the CRC covers the width code and the 64-bit images.
  IndexMatrix m(1, 2);
  m(0, 0) = 1;
  m(0, 1) = 2;
  MemoryStream s;
  saveIndexMatrix(&s, m);
  ASSERT_EQ(s.bytes.size(), 14u);
  // The width code takes 2 bytes and each value 8, low byte first, which gives 18 bytes although
  // the stream stores each value in one. A reader therefore has to widen the values before it can
  // check the CRC.
  uint8_t image[18] = {8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(u16At(s.bytes, 12), crcOf(image, 18));
  // Byte 11 is the second value. 3 is as valid at width 8 as 2 was, so nothing but the CRC can
  // reveal the change.
  s.bytes[11] = 3;
  IndexMatrix back;
  EXPECT_THROW(loadIndexMatrix(&s.rewind(), back), ex::IOStreamReadError);
}

TEST(MatrixStorageTest, TriangularRecords) {
  Matrix a = randomMatrix(3, 3, 1);
  MemoryStream s;
  saveTriMatrix(&s, CblasLower, a);
  // A 12-byte header with its CRC (14), the six doubles on and below the diagonal (48) and one CRC
  // for all of them (2).
  ASSERT_EQ(s.bytes.size(), 64u);
  EXPECT_EQ(u32At(s.bytes, 8), 122u);
  EXPECT_EQ(u16At(s.bytes, 12), crcOf(s.bytes.data(), 12));
  EXPECT_EQ(u16At(s.bytes, 62), crcOf(s.bytes.data() + 14, 48));
  // Rows are packed without gaps: rows 0 and 1 hold 1 + 2 doubles, so row 2 starts 24 bytes into
  // the values.
  const double row2[3] = {a(2, 0), a(2, 1), a(2, 2)};
  EXPECT_EQ(std::memcmp(s.bytes.data() + 14 + 24, row2, 24), 0);
  // Loading into a matrix of the target shape keeps its other triangle, without
  // writing into the buffer the caller's other views share.
  Matrix target(3, 3, 9.0);
  Matrix alias = target;
  loadTriMatrix(&s.rewind(), CblasLower, target);
  EXPECT_EQ(target(0, 2), 9.0);
  EXPECT_EQ(target(2, 1), a(2, 1));
  EXPECT_EQ(alias(2, 1), 9.0);
  // Stored lower, requested upper: the transpose.
  Matrix t;
  loadTriMatrix(&s.rewind(), CblasUpper, t);
  EXPECT_EQ(t(1, 2), a(2, 1));
  // The upper part of 3 x 2 holds two values in row 0, one in row 1 and none in row 2. Asking for
  // the lower triangle transposes it, so the result has 2 rows and r(0, 1) arrives at (1, 0).
  Matrix r = randomMatrix(3, 2, 2);
  MemoryStream s2;
  saveTriMatrix(&s2, CblasUpper, r);
  Matrix rt;
  loadTriMatrix(&s2.rewind(), CblasLower, rt);
  EXPECT_EQ(rt.rows, 2);
  EXPECT_EQ(rt(1, 1), r(1, 1));
  EXPECT_EQ(rt(1, 0), r(0, 1));
  // Byte 20 lies in the first stored double, past the header and its CRC, so the message must come
  // from the check of the values.
  s.bytes[20] ^= 4;
  EXPECT_EQ(messageOf([&] { loadTriMatrix(&s.rewind(), CblasLower, t); }), "The input data are damaged: CRC error");
  // A lower triangle with more rows than columns cannot be held by the record.
  MemoryStream s3;
  EXPECT_THROW(saveTriMatrix(&s3, CblasLower, Matrix(4, 2, 1.0)), ex::IOStreamWriteError);
  // The shape is checked before the first write, so a refused save leaves no partial record
  // behind.
  EXPECT_TRUE(s3.bytes.empty());
  EXPECT_EQ(messageOf([&] { saveTriMatrix(&s3, static_cast<CBLAS_UPLO>(5), a); }), "Unknown value of the uplo marker");
  EXPECT_EQ(messageOf([&] { saveTriMatrix(nullptr, CblasLower, a); }), "NULL pointer to the output stream given");
}

TEST(MatrixStorageTest, SparseRecordsRoundTripAndDamagedStructureIsRefused) {
  Matrix d(3, 4, 0.0);
  // Row 1 stays empty, so the round trip also covers a row pointer that repeats.
  d(0, 1) = 2.0;
  d(2, 3) = -1.0;
  SparseMatrix sp(3, 4, SparseMatrix::CompressedRows);
  sp.init(d);
  MemoryStream s;
  saveSparseMatrix(&s, sp);
  SparseMatrix back;
  loadSparseMatrix(&s.rewind(), back);
  EXPECT_TRUE(sameBits(back.dense(), d));
  // Column index 1 of entry 0 rewritten as 9 (beyond the columns), CRC fixed up.
  const std::size_t jAt = 12 + (4 + 16 + 2) + (4 + 4 + 2 + 16 + 2) + 10;
  // Guards the offset above: if the layout moves, the test stops here instead of patching some
  // other field.
  ASSERT_EQ(u32At(s.bytes, jAt), 1u);
  s.bytes[jAt] = 9;
  // The CRC spans both 32-bit column indices. As it matches again, the refusal has to come from
  // the bounds check on the index.
  const uint16_t crc = crcOf(s.bytes.data() + jAt, 8);
  s.bytes[jAt + 8] = crc & 0xFF;
  s.bytes[jAt + 9] = crc >> 8;
  EXPECT_THROW(loadSparseMatrix(&s.rewind(), back), ex::IOStreamReadError);
}

TEST(MatrixStorageTest, StreamChecksAndFeasibility) {
  Matrix m(2, 2, 1.0);
  MemoryStream s;
  s.binary = false;
  EXPECT_THROW(saveMatrix(&s, m), ex::BinaryModeRequired);
  // The mode is checked before anything is written, so the stream stays empty.
  EXPECT_TRUE(s.bytes.empty());
  EXPECT_THROW(saveMatrix(nullptr, m), ex::NullPointerException);
  MemoryStream h;
  const uint32_t header[2] = {2000000, 3};
  h.write(header, 4, 2);
  // The second copy merely serves as 8 bytes of data, against the 48,000,000 bytes that 2000000 x
  // 3 doubles need.
  h.write(header, 4, 2);
  Matrix r;
  EXPECT_EQ(messageOf([&] { loadMatrix(&h.rewind(), r); }),
            "Unexpected end of stream detected: the input stream contains invalid or damaged data.");
  // A failed load leaves the output as it was.
  EXPECT_EQ(r.rows, 0);
  // However small the record, more than a few kilobytes are not allocated for a header
  // whose data is missing; a tiny record is believed and fails at its short read.
  MemoryStream k;
  const uint32_t thousand[2] = {1000, 1000};
  k.write(thousand, 4, 2);
  EXPECT_EQ(messageOf([&] { loadMatrix(&k.rewind(), r); }),
            "Unexpected end of stream detected: the input stream contains invalid or damaged data.");
  MemoryStream tiny;
  // 10 x 10 needs only 800 bytes, which is allocated on the header's word. The message names 80
  // bytes because rows are read one at a time and the first is already missing.
  const uint32_t ten[2] = {10, 10};
  tiny.write(ten, 4, 2);
  EXPECT_EQ(messageOf([&] { loadMatrix(&tiny.rewind(), r); }), "Failed to read 80 bytes from the input stream.");
  MemoryStream huge;
  // 2^20 * 2^20 = 2^40 elements. In 32 bits that product would be 0 and the header would seem to
  // need no data, so the size has to be computed in a wider type.
  const uint32_t mm[2] = {1048576, 1048576};
  huge.write(mm, 4, 2);
  EXPECT_EQ(messageOf([&] { loadMatrix(&huge.rewind(), r); }),
            "Unexpected end of stream detected: the input stream contains invalid or damaged data.");
}

namespace {
// Header of a triangular record: rows, cols, marker and their CRC.
void writeTriHeader(MemoryStream& s, uint32_t rows, uint32_t cols, uint32_t marker) {
  // Forges headers with a valid CRC for any shape and marker, including shapes for which no matrix
  // could be built.
  const uint32_t h[3] = {rows, cols, marker};
  s.write(h, 4, 3);
  const uint16_t crc = crcOf(reinterpret_cast<const uint8_t*>(h), 12);
  s.write(&crc, 2, 1);
}
IndexVector indices(std::initializer_list<int64_t> v) {
  IndexVector r(static_cast<int64_t>(v.size()));
  int64_t i = 0;
  for (int64_t x : v) r[i++] = x;
  return r;
}
}  // namespace

TEST(MatrixStorageTest, LegacySparseTriangleDenseAndSparseBodies) {
  // 3 x 3 lower, S = 6; nnz 2 < (2S + 2) / 3 = 4 selects the sparse body.
  MemoryStream s;
  writeTriHeader(s, 3, 3, CblasLower);
  // Row pointers: row 0 owns entry 0, row 1 is empty and row 2 owns entry 1. With columns {0, 1}
  // the entries are (0, 0) and (2, 1), and the rest of the triangle loads as zero.
  saveIndexVector(&s, indices({0, 1, 1, 2}));
  saveIndexVector(&s, indices({0, 1}));
  Vector v(2);
  v[0] = 4.0;
  v[1] = 5.0;
  saveVector(&s, v);
  Matrix m;
  loadSparseTriMatrix(&s.rewind(), CblasLower, m);
  EXPECT_EQ(m(0, 0), 4.0);
  EXPECT_EQ(m(2, 1), 5.0);
  EXPECT_EQ(m(1, 1), 0.0);
  Matrix t;
  loadSparseTriMatrix(&s.rewind(), CblasUpper, t);
  EXPECT_EQ(t(1, 2), 5.0);
  // Dense body: one Vector record per stored row.
  MemoryStream d;
  writeTriHeader(d, 2, 2, CblasLower);
  // Here S = 3 and the last pointer gives nnz 3, which is not below (2 * 3 + 2) / 3 = 2, so the
  // dense body is expected and no column indices follow.
  saveIndexVector(&d, indices({0, 1, 3}));
  saveVector(&d, Vector(1, 1.0));
  saveVector(&d, Vector(2, 2.0));
  loadSparseTriMatrix(&d.rewind(), CblasLower, m);
  EXPECT_EQ(m(1, 0), 2.0);
  EXPECT_EQ(m(0, 1), 0.0);
  // An entry above the diagonal of a lower triangle is damaged data.
  MemoryStream bad;
  writeTriHeader(bad, 3, 3, CblasLower);
  saveIndexVector(&bad, indices({0, 1, 1, 2}));
  // Column 2 in row 0 is inside the matrix but above the diagonal, so a plain check against the
  // column count would let it through.
  saveIndexVector(&bad, indices({2, 1}));
  saveVector(&bad, v);
  EXPECT_THROW(loadSparseTriMatrix(&bad.rewind(), CblasLower, m), ex::IOStreamReadError);
  MemoryStream dec;
  writeTriHeader(dec, 3, 3, CblasLower);
  // Row 1 would run from 2 back to 1. The last pointer still equals the number of entries, so the
  // total alone does not show the damage.
  saveIndexVector(&dec, indices({0, 2, 1, 2}));
  saveIndexVector(&dec, indices({0, 0}));
  saveVector(&dec, v);
  EXPECT_THROW(loadSparseTriMatrix(&dec.rewind(), CblasLower, m), ex::IOStreamReadError);
  // A row pointer past the two entries, followed by a smaller one: refused before the row's
  // column indices are read beyond the stored ones.
  MemoryStream past;
  writeTriHeader(past, 3, 3, CblasLower);
  saveIndexVector(&past, indices({0, 0, 40, 2}));
  saveIndexVector(&past, indices({0, 0}));
  saveVector(&past, v);
  EXPECT_THROW(loadSparseTriMatrix(&past.rewind(), CblasLower, m), ex::IOStreamReadError);
}

TEST(MatrixStorageTest, UnrepresentableTriangleShapeIsRefusedBeforeAllocating) {
  MemoryStream s;
  // The full square has nearly 2^64 elements, more than a signed 64-bit count can hold, so the
  // shape must be refused before its size is used.
  writeTriHeader(s, 4294967295u, 4294967295u, CblasLower);
  saveIndexVector(&s, indices({0, 0}));
  Matrix m;
  EXPECT_THROW(loadSparseTriMatrix(&s.rewind(), CblasLower, m), ex::IOStreamReadError);
  EXPECT_THROW(loadTriMatrix(&s.rewind(), CblasLower, m), ex::IOStreamReadError);
  EXPECT_EQ(m.rows, 0);
}

// A new output holds at most twice what the record fills plus a fixed allowance; an
// output that already has the shape is filled whatever its size.
TEST(MatrixStorageTest, TriangularOutputsMustBeBackedByTheRecord) {
  // In both cases the stored triangle is the single element (0, 0), while the output would take
  // 2^21 doubles, or 16 MiB, for a 24-byte record.
  const int64_t wide = int64_t(1) << 21;
  struct Case {
    const char* name;
    Matrix source;
    CBLAS_UPLO stored;
  } cases[] = {
      {"lower 1 x 2^21", Matrix(1, wide, 3.0), CblasLower},
      {"upper 2^21 x 1", Matrix(wide, 1, 3.0), CblasUpper},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStream s;
    saveTriMatrix(&s, c.stored, c.source);
    ASSERT_EQ(s.bytes.size(), 14u + 8 + 2);
    Matrix fresh;
    EXPECT_EQ(messageOf([&] { loadTriMatrix(&s.rewind(), c.stored, fresh); }),
              "The input stream contains invalid or damaged data.");
    EXPECT_EQ(fresh.rows, 0);
    // The caller has already paid for this memory, so the same record is accepted. The last
    // element lies outside the triangle and keeps its -1.
    Matrix shaped(c.source.rows, c.source.cols, -1.0);
    loadTriMatrix(&s.rewind(), c.stored, shaped);
    EXPECT_EQ(shaped(0, 0), 3.0);
    EXPECT_EQ(shaped(c.source.rows - 1, c.source.cols - 1), -1.0);
  }
  // A wide triangle whose output stays within the allowance loads as before.
  Matrix small = randomMatrix(2, 3000, 4);
  MemoryStream s;
  saveTriMatrix(&s, CblasLower, small);
  Matrix back;
  loadTriMatrix(&s.rewind(), CblasLower, back);
  ASSERT_EQ(back.cols, 3000);
  EXPECT_EQ(back(1, 1), small(1, 1));
  EXPECT_EQ(back(1, 2999), 0.0);

  // A sparse body backs at most 16 output elements per stored entry and row pointer:
  // 1200 x 1200 from two entries is refused unless the output has that shape.
  const int64_t n = 1200;
  MemoryStream sp;
  writeTriHeader(sp, n, n, CblasLower);
  // The pointers are 0, 1, 2, 2 and so on: rows 0 and 1 hold one diagonal entry each and the
  // others are empty. About 1200 pointers at 16 elements each back some 19,000 elements, far fewer
  // than the 1,440,000 of the output.
  IndexVector p(n + 1, 2);
  p[0] = 0;
  p[1] = 1;
  saveIndexVector(&sp, p);
  saveIndexVector(&sp, indices({0, 1}));
  saveVector(&sp, Vector(2, 5.0));
  Matrix m;
  EXPECT_EQ(messageOf([&] { loadSparseTriMatrix(&sp.rewind(), CblasLower, m); }),
            "The input stream contains invalid or damaged data.");
  Matrix shaped(n, n, 0.0);
  loadSparseTriMatrix(&sp.rewind(), CblasLower, shaped);
  EXPECT_EQ(shaped(1, 1), 5.0);
}

TEST(MatrixStorageTest, SparseHeadersAreChecked) {
  MemoryStream ok;
  saveSparseMatrix(&ok, SparseMatrix(1000, 0, SparseMatrix::CompressedRows));
  SparseMatrix back;
  loadSparseMatrix(&ok.rewind(), back);
  // Even without columns there is one pointer per row plus the closing one, so the load has to
  // create them from the row count.
  EXPECT_EQ(back.rowPointers.size, 1001);
  const char* const damaged = "The input stream contains invalid or damaged data.";
  struct Case {
    uint32_t mode, rows, cols;
  } cases[] = {
      {1, 1u << 28, 0},  // row pointers nothing stored backs
      {0, 3, 0},         // unknown storage mode of an empty record
      {2, 3, 4},         // and of a stored one
  };
  Matrix d(3, 4, 0.0);
  d(1, 2) = 7.0;
  SparseMatrix valid(3, 4, SparseMatrix::CompressedRows);
  valid.init(d);
  for (const Case& c : cases) {
    MemoryStream s;
    const uint32_t header[3] = {c.mode, c.rows, c.cols};
    s.write(header, 4, 3);
    // A record without columns ends after its header. The stored case gets a complete, valid body,
    // so that the mode is the one thing wrong with it.
    if (c.cols > 0) {
      saveVector(&s, valid.values);
      saveIndexVector(&s, valid.rowPointers);
      saveIndexVector(&s, valid.columnIndices);
    }
    SparseMatrix out;
    EXPECT_EQ(messageOf([&] { loadSparseMatrix(&s.rewind(), out); }), damaged) << c.mode << " " << c.rows;
  }
}

namespace {
// Bit-by-bit CRC-16/MODBUS, independent of the table-driven stream routine.
uint16_t modbusCrc(const std::vector<uint8_t>& b, std::size_t from, std::size_t n) {
  // Works through the bits low end first with the reflected polynomial 0xA001 and applies no final
  // inversion. The range is n bytes starting at from.
  uint16_t crc = 0xFFFF;
  for (std::size_t i = from; i < from + n; ++i) {
    crc ^= b[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : (crc >> 1);
  }
  return crc;
}
}  // namespace

TEST(MatrixStorageTest, GoldenBytes) {
  // Vector {1.0, -2.5}: count, the two doubles, their CRC.
  Vector v(2);
  v[0] = 1.0;
  v[1] = -2.5;
  MemoryStream s;
  saveVector(&s, v);
  // 1.0 is 0x3FF0000000000000 and -2.5 is 0xC004000000000000. Stored low byte first, their nonzero
  // bytes come last in each group of eight.
  const std::vector<uint8_t> expectVector = {0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0, 0, 0, 0, 0, 0, 0x04, 0xC0};
  ASSERT_EQ(s.bytes.size(), expectVector.size() + 2);
  EXPECT_TRUE(std::equal(expectVector.begin(), expectVector.end(), s.bytes.begin()));
  // The CRC covers the 16 bytes of the doubles and leaves out the count before them.
  EXPECT_EQ(u16At(s.bytes, 20), modbusCrc(s.bytes, 4, 16));
  // IndexMatrix {1, 2}: rows, cols, width 8, the narrow values, the CRC of the width
  // code and the 64-bit images.
  IndexMatrix m(1, 2);
  m(0, 0) = 1;
  m(0, 1) = 2;
  MemoryStream t;
  saveIndexMatrix(&t, m);
  const std::vector<uint8_t> head = {1, 0, 0, 0, 2, 0, 0, 0, 8, 0, 1, 2};
  EXPECT_TRUE(std::equal(head.begin(), head.end(), t.bytes.begin()));
  const std::vector<uint8_t> image = {8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(u16At(t.bytes, 12), modbusCrc(image, 0, image.size()));
  // 3 x 3 upper triangle: rows 0..2 from the diagonal on, six values.
  Matrix a(3, 3);
  for (int i = 0; i < 9; ++i) a(i / 3, i % 3) = i;
  MemoryStream u;
  saveTriMatrix(&u, CblasUpper, a);
  ASSERT_EQ(u.bytes.size(), 14u + 6 * 8 + 2);
  // The elements equal their row-major index, so the missing 3, 6 and 7 are exactly the ones below
  // the diagonal.
  const double stored[6] = {0, 1, 2, 4, 5, 8};
  EXPECT_EQ(std::memcmp(u.bytes.data() + 14, stored, sizeof stored), 0);
  EXPECT_EQ(u16At(u.bytes, 12), modbusCrc(u.bytes, 0, 12));
  EXPECT_EQ(u16At(u.bytes, 62), modbusCrc(u.bytes, 14, 48));
}
