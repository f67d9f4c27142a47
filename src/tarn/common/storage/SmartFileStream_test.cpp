// The de-duplicating stream: record bytes checked against an independent assembly (the
// name-based UUID of Boost, the CRC over the concatenated bytes), sharing of buffers on
// reading, kinds kept apart, damaged and hostile records refused, IFile forwarding.

#include "tarn/common/storage/SmartFileStream.h"

#include "core/ByteVectorFile.h"
#include "core/CUnknown.h"
#include "core/RawIO.h"
#include "core/StreamTestSupport.h"
#include "toolbox/exception/Exception.h"

#include <boost/uuid/name_generator_sha1.hpp>
#include <boost/uuid/nil_generator.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace {

namespace ex = ::qv::toolbox::exception;
using Bytes = std::vector<uint8_t>;
using vex::qx::IFile;
using vex::qx::PortableComPtr;
using vex::qx::testing::adopt;

// One shared constant, so each use has the same bytes and therefore the same data check.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

linalg::Vector vec(std::initializer_list<double> v) {
  linalg::Vector r(static_cast<int64_t>(v.size()));
  int64_t i = 0;
  for (double x : v) r[i++] = x;
  return r;
}

// Writes through a new de-duplicating stream over an appending byte stream.
Bytes written(const std::function<void(SmartFileStream&)>& write) {
  Bytes out;
  PortableComPtr<IFile> base = adopt(qv::toolbox::ByteVectorWriter::create(out));
  PortableComPtr<IFile> smart = adopt(SmartFileStream::create(base.get()));
  // The record operations are not part of IFile, so the callback needs the class itself. Each call
  // starts with an empty cache, which makes the first object written a first record.
  write(*SmartFileStream::fromFile(smart.get()));
  return out;
}

// Reads with a new de-duplicating stream over the bytes.
void readBack(const Bytes& bytes, const std::function<void(SmartFileStream&)>& read) {
  PortableComPtr<IFile> base = adopt(qv::toolbox::ByteVectorReader::create(bytes));
  // The cache starts empty here too, so buffers shared between results come from the records and
  // not from the writing side.
  PortableComPtr<IFile> smart = adopt(SmartFileStream::create(base.get()));
  read(*SmartFileStream::fromFile(smart.get()));
}

void append(Bytes& b, const void* p, std::size_t n) {
  const auto* c = static_cast<const uint8_t*>(p);
  b.insert(b.end(), c, c + n);
}
// Spelled out again instead of calling the helper of the implementation, so that a mistake in the
// byte order there would show.
void appendU32(Bytes& b, uint32_t v) {
  for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(v >> (8 * k)));
}
void appendU16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
// One pass over the joined bytes, where the implementation continues a check from piece to piece;
// both have to agree.
uint16_t crc(const Bytes& b) { return vex::qx::ifile::updateCrc16(b.data(), b.size(), 0xFFFF); }

// A first record assembled from its definition: sizes, elements, the key of the name.
Bytes firstRecord(const Bytes& sizes, const Bytes& elements, const Bytes& name) {
  const boost::uuids::name_generator_sha1 gen(boost::uuids::nil_uuid());
  const boost::uuids::uuid key = gen(name.data(), name.size());
  Bytes keyBytes(key.begin(), key.end());
  // Both spans begin with the sizes; the header span goes on with the key, the data span with the
  // elements.
  Bytes headerSpan = sizes, dataSpan = sizes;
  append(headerSpan, keyBytes.data(), 16);
  append(dataSpan, elements.data(), elements.size());
  // Order in the record: key, header check, data check, sizes, elements.
  Bytes r = keyBytes;
  appendU16(r, crc(headerSpan));
  appendU16(r, crc(dataSpan));
  append(r, sizes.data(), sizes.size());
  append(r, elements.data(), elements.size());
  return r;
}

// Copies the in-memory bytes of each double, just as the writer passes them on.
Bytes doubles(std::initializer_list<double> v) {
  Bytes b;
  for (double x : v) append(b, &x, 8);
  return b;
}

// Returns the message attached to an exception of type E. Another exception type passes through
// and fails the test, and the fallback text matches none of the expected messages.
template <class E>
std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const E& e) {
    return ex::attachedOrEmpty<ex::TagMessage>(e);
  }
  return "<no exception>";
}

// Three writes of equal values give 48 bytes for the first record (20 head, 4 size, 24 elements)
// and 20 for each reference, 88 in all.
TEST(SmartFileStream, RepeatedVectorIsStoredOnceAndReadsBackSharingOneBuffer) {
  const linalg::Vector v = vec({1.5, -2, 3.25});
  linalg::Vector other = v.clone();  // equal values in another buffer
  const Bytes bytes = written([&](SmartFileStream& s) {
    s.writeVector(v);
    s.writeVector(v);
    // The clone shows that matching goes by values and not by buffer address.
    s.writeVector(other);
  });
  Bytes sizes;
  appendU32(sizes, 3);
  const Bytes first = firstRecord(sizes, doubles({1.5, -2, 3.25}), doubles({1.5, -2, 3.25}));
  ASSERT_EQ(first.size() + 2 * 20, bytes.size());
  // Compared byte for byte with the independent assembly, so key, checks and layout are all
  // pinned.
  EXPECT_EQ(first, Bytes(bytes.begin(), bytes.begin() + first.size()));
  // A reference record repeats the head of the first record.
  for (std::size_t off : {first.size(), first.size() + 20})
    EXPECT_EQ(Bytes(first.begin(), first.begin() + 20), Bytes(bytes.begin() + off, bytes.begin() + off + 20));

  readBack(bytes, [](SmartFileStream& s) {
    const linalg::Vector a = s.readVector(), b = s.readVector(), c = s.readVector();
    ASSERT_EQ(3, a.size);
    EXPECT_EQ(1, a.stride);
    EXPECT_EQ(1.5, a[0]);
    EXPECT_EQ(-2, a[1]);
    EXPECT_EQ(3.25, a[2]);
    // Equal pointers prove that the references returned the cached object and not a copy of its
    // elements.
    EXPECT_EQ(a.data, b.data);
    EXPECT_EQ(a.data, c.data);
  });
}

// Strides and row padding must leave no trace in the file: the expected bytes are built from the
// logical elements alone.
TEST(SmartFileStream, StridedVectorAndPaddedMatrixAreStoredByTheirElements) {
  linalg::Matrix wide(2, 4);
  for (int64_t i = 0; i < 2; ++i)
    for (int64_t j = 0; j < 4; ++j) wide(i, j) = 10 * i + j;
  const linalg::Vector column = wide.col(1);               // stride 4: 1, 11
  const linalg::Matrix block = wide.subarray(0, 1, 0, 2);  // 2 x 3 with ld 4
  const Bytes bytes = written([&](SmartFileStream& s) {
    s.writeVector(column);
    s.writeMatrix(block);
  });
  Bytes vsizes;
  appendU32(vsizes, 2);
  Bytes expected = firstRecord(vsizes, doubles({1, 11}), doubles({1, 11}));
  Bytes msizes;
  appendU32(msizes, 2);
  appendU32(msizes, 3);
  Bytes name;
  const int64_t shape[2] = {2, 3};
  // The matrix name starts with the shape as two 64-bit integers, while the record itself stores
  // the sizes in 32 bits each.
  append(name, shape, 16);
  const Bytes elements = doubles({0, 1, 2, 10, 11, 12});
  append(name, elements.data(), elements.size());
  const Bytes m = firstRecord(msizes, elements, name);
  append(expected, m.data(), m.size());
  EXPECT_EQ(expected, bytes);
  // Vector 24 + 16 and matrix 28 + 48, together 116 bytes; the fourth column of the wide matrix
  // would have added 16.
  EXPECT_EQ(24u + 16 + 28 + 48, bytes.size());

  readBack(bytes, [](SmartFileStream& s) {
    const linalg::Vector v = s.readVector();
    ASSERT_EQ(2, v.size);
    // The stride of 4 is not stored, so the vector comes back contiguous.
    EXPECT_EQ(1, v.stride);
    EXPECT_EQ(11, v[1]);
    const linalg::Matrix r = s.readMatrix();
    ASSERT_EQ(2, r.rows);
    ASSERT_EQ(3, r.cols);
    EXPECT_EQ(4, r.ld);  // three columns rounded up to even
    for (int64_t i = 0; i < 2; ++i)
      for (int64_t j = 0; j < 3; ++j) EXPECT_EQ(10 * i + j, r(i, j));
  });
}

TEST(SmartFileStream, EmptyObjectsAndKindsAreKeptApart) {
  const linalg::Vector zeros(3, 0.0);
  const linalg::IndexVector izeros(3, int64_t(0));
  // Its element bytes equal those of the two zero vectors, but its record has two sizes, which
  // sets check and key apart.
  linalg::Matrix column(3, 1, 0.0);
  // The empty vector takes 24 bytes and the empty matrix 28, heads and sizes only. The three
  // objects of zeros take 48, 48 and 52, and the repeated index vector 20, which makes 220.
  const Bytes bytes = written([&](SmartFileStream& s) {
    s.writeVector(linalg::Vector());
    s.writeMatrix(linalg::Matrix(0, 5));
    s.writeVector(zeros);
    s.writeIndexVector(izeros);
    s.writeMatrix(column);
    s.writeIndexVector(izeros);
  });
  // Every object but the repeated index vector is new: no two kinds are matched.
  EXPECT_EQ(24u + 28 + (24 + 24) + (24 + 24) + (28 + 24) + 20, bytes.size());
  // The zero vector and the zero index vector have the same bytes: same key and checks.
  const std::size_t vectorAt = 24 + 28, indexAt = vectorAt + 48;
  // Since the heads are identical, only the kind of the cached object can tell the two apart, both
  // in writing and in reading.
  EXPECT_EQ(Bytes(bytes.begin() + vectorAt, bytes.begin() + vectorAt + 20),
            Bytes(bytes.begin() + indexAt, bytes.begin() + indexAt + 20));

  readBack(bytes, [](SmartFileStream& s) {
    EXPECT_EQ(0, s.readVector().size);
    const linalg::Matrix e = s.readMatrix();
    EXPECT_EQ(0, e.rows);
    EXPECT_EQ(5, e.cols);
    const linalg::Vector v = s.readVector();
    const linalg::IndexVector iv = s.readIndexVector();
    EXPECT_EQ(3, v.size);
    EXPECT_EQ(3, iv.size);
    // If the lookup ignored the kind, the index vector would be taken for a reference to the
    // vector before it.
    EXPECT_NE(static_cast<const void*>(v.data), static_cast<const void*>(iv.data));
    const linalg::Matrix m = s.readMatrix();
    EXPECT_EQ(3, m.rows);
    EXPECT_EQ(1, m.cols);
    // The sixth record is a bare head and resolves to the index vector, although the vector with
    // the same head was cached earlier.
    EXPECT_EQ(iv.data, s.readIndexVector().data);
  });
}

// The data check is compared before the values, so two objects match only if both agree.
TEST(SmartFileStream, NaNAtTheSamePlacesMatchAndEqualValuesOfOtherBytesNeedTheirOwnCheck) {
  const Bytes bytes = written([&](SmartFileStream& s) {
    s.writeVector(vec({kNaN, 1}));
    s.writeVector(vec({kNaN, 1}));
    s.writeVector(vec({0.0, 2}));
    // The sign bit of the zero changes the check, so the search never reaches the comparison that
    // would call the two equal.
    s.writeVector(vec({-0.0, 2}));  // equal values, other bytes: another check, new record
  });
  // First record 40, reference 20, then two more first records of 40, 140 bytes in all.
  EXPECT_EQ(40u + 20 + 40 + 40, bytes.size());
}

// In the 40-byte record the key fills bytes 0 to 15, the checks 16 to 19, the size 20 to 23 and
// the elements 24 to 39. Offset 3 thus hits the key, 20 the size and 30 an element.
TEST(SmartFileStream, DamagedRecordsFailWithTheirMessages) {
  const Bytes good = written([](SmartFileStream& s) { s.writeVector(vec({1, 2})); });
  struct Case {
    std::size_t offset;
    const char* message;
  } cases[] = {{3, "Invalid vector data given: CRC error (vector size)."},
               {20, "Invalid vector data given: CRC error (vector size)."},
               {30, "Invalid vector data given: CRC error (vector data)."}};
  for (const Case& c : cases) {
    Bytes bad = good;
    // Flips a single bit, a change that a CRC always detects.
    bad[c.offset] ^= 0x10;
    EXPECT_EQ(c.message,
              messageOf<ex::WrongDataException>([&] { readBack(bad, [](SmartFileStream& s) { s.readVector(); }); }))
        << c.offset;
  }
  const Bytes index = written([](SmartFileStream& s) { s.writeIndexVector(linalg::IndexVector(2, int64_t(7))); });
  Bytes badIndex = index;
  // The last byte belongs to an element, so the size check passes and the data check fails.
  badIndex.back() ^= 1;
  EXPECT_EQ("Invalid index vector data given: CRC error (vector data).", messageOf<ex::WrongDataException>([&] {
              readBack(badIndex, [](SmartFileStream& s) { s.readIndexVector(); });
            }));
  const Bytes matrix = written([](SmartFileStream& s) { s.writeMatrix(linalg::Matrix(2, 2, 1.0)); });
  // Offset 5 lies in the key and the last byte in an element; for matrices both failures carry the
  // same message.
  for (std::size_t offset : {std::size_t(5), matrix.size() - 1}) {
    Bytes bad = matrix;
    bad[offset] ^= 4;
    EXPECT_EQ("Invalid matrix data given: CRC error.",
              messageOf<ex::WrongDataException>([&] { readBack(bad, [](SmartFileStream& s) { s.readMatrix(); }); }));
  }
  // A reference record read by a stream that has not seen the first record: the bytes
  // after its head are taken for the count, and the header check refuses them.
  const Bytes twice = written([](SmartFileStream& s) {
    s.writeVector(vec({1, 2}));
    s.writeVector(vec({1, 2}));
  });
  // The first record takes 40 bytes, so what remains is the 20-byte reference alone.
  const Bytes reference(twice.begin() + 40, twice.end());
  Bytes tail = reference;
  // Supplies the four bytes read as the count; without them the read would end short and raise the
  // read error instead.
  appendU32(tail, 0);
  EXPECT_EQ("Invalid vector data given: CRC error (vector size).",
            messageOf<ex::WrongDataException>([&] { readBack(tail, [](SmartFileStream& s) { s.readVector(); }); }));
}

TEST(SmartFileStream, ShortReadsAndHostileSizesFailWithTheReadError) {
  const Bytes good = written([](SmartFileStream& s) { s.writeVector(vec({1, 2, 3})); });
  // The record has 48 bytes. The cuts leave nothing, a head short by one byte, half of the size
  // field, and elements short by one byte.
  for (std::size_t keep : {std::size_t(0), std::size_t(19), std::size_t(22), good.size() - 1}) {
    const Bytes cut(good.begin(), good.begin() + keep);
    EXPECT_THROW(readBack(cut, [](SmartFileStream& s) { s.readVector(); }), ex::IOStreamReadError) << keep;
  }
  // Valid checks over sizes that promise far more than the stream holds.
  auto hostile = [](const Bytes& sizes) {
    // An arbitrary key will do, because readers check it only through the header check and do not
    // recompute it from the elements.
    Bytes key(16, 0xAB);
    Bytes headerSpan = sizes;
    append(headerSpan, key.data(), 16);
    Bytes r = key;
    appendU16(r, crc(headerSpan));
    // Check over the sizes alone; the elements are never reached, so its value does not decide the
    // outcome.
    appendU16(r, crc(sizes));
    append(r, sizes.data(), sizes.size());
    // Some bytes do follow the sizes, so the refusal comes from the promised amount and not from
    // an empty rest.
    r.resize(r.size() + 64, 0);
    return r;
  };
  Bytes vsizes;
  // Promises almost 32 GiB of 8-byte elements.
  appendU32(vsizes, UINT32_MAX);
  EXPECT_THROW(readBack(hostile(vsizes), [](SmartFileStream& s) { s.readVector(); }), ex::IOStreamReadError);
  EXPECT_THROW(readBack(hostile(vsizes), [](SmartFileStream& s) { s.readIndexVector(); }), ex::IOStreamReadError);
  Bytes msizes;
  // 2^20 rows of 2^20 doubles are 2^43 bytes, 8 TiB; each size alone would look harmless.
  appendU32(msizes, 1u << 20);
  appendU32(msizes, 1u << 20);
  EXPECT_THROW(readBack(hostile(msizes), [](SmartFileStream& s) { s.readMatrix(); }), ex::IOStreamReadError);
}

TEST(SmartFileStream, WritesRefuseOversizedObjectsAndReportShortWrites) {
  double one = 1;
  // One more than the largest size that fits 32 bits.
  const int64_t huge = int64_t(1) << 32;
  Bytes out;
  PortableComPtr<IFile> base = adopt(qv::toolbox::ByteVectorWriter::create(out));
  PortableComPtr<IFile> smart = adopt(SmartFileStream::create(base.get()));
  SmartFileStream& s = *SmartFileStream::fromFile(smart.get());
  // A stride of zero lets one double stand for 2^32 elements without the memory. The refusal has
  // to come before any element is visited, or the test would run through them all.
  EXPECT_THROW(s.writeVector(linalg::Vector(huge, &one, 0)), ex::IOStreamWriteError);
  // Rows and columns are tested separately, the first matrix being too tall and the second too
  // wide.
  EXPECT_THROW(s.writeMatrix(linalg::Matrix(huge, 0, &one, 0)), ex::IOStreamWriteError);
  EXPECT_THROW(s.writeMatrix(linalg::Matrix(1, huge, &one, 0)), ex::IOStreamWriteError);
  // The sizes are refused before the head goes out, so no partial record is left behind.
  EXPECT_TRUE(out.empty());

  const Bytes none;
  PortableComPtr<IFile> readOnly = adopt(qv::toolbox::ByteVectorReader::create(none));
  PortableComPtr<IFile> smartRead = adopt(SmartFileStream::create(readOnly.get()));
  // The wrapped stream is made for reading and does not take the bytes, which surfaces as a short
  // write.
  EXPECT_THROW(SmartFileStream::fromFile(smartRead.get())->writeVector(vec({1})), ex::IOStreamWriteError);
}

class TextStream : public qv::toolbox::ByteVectorWriter {
 public:
  explicit TextStream(Bytes& b) : ByteVectorWriter(b) {}
  // Differs from its base only in this answer, so the refusal in the next test can come only from
  // the mode check.
  int32_t isBinary() override { return 0; }
};

TEST(SmartFileStream, CreationChecksAndForwarding) {
  // The text is compared exactly as thrown, spelling included.
  EXPECT_EQ("NULL pointer to output steram is given!",
            messageOf<ex::WrongArgumentException>([] { SmartFileStream::create(nullptr); }));
  Bytes text;
  PortableComPtr<IFile> textStream = adopt(new vex::qx::com_impl::CUnknownCreator<TextStream>(text));
  EXPECT_EQ("Cached file stream must be opened in the binary mode!",
            messageOf<ex::WrongArgumentException>([&] { SmartFileStream::create(textStream.get()); }));

  Bytes out;
  PortableComPtr<IFile> base = adopt(qv::toolbox::ByteVectorWriter::create(out));
  PortableComPtr<IFile> smart = adopt(SmartFileStream::create(base.get()));
  // A plain stream is told apart from a de-duplicating one, the distinction deduplicatingStream
  // relies on to avoid wrapping twice.
  EXPECT_EQ(nullptr, SmartFileStream::fromFile(base.get()));
  void* face = nullptr;
  ASSERT_EQ(0, smart->QueryInterface(vex::qx::IID_IFile, &face));
  // The query answers with the same IFile address that create returned.
  EXPECT_EQ(smart.get(), face);
  // Gives back the reference obtained through the query.
  static_cast<IFile*>(face)->Release();

  const char abc[3] = {'a', 'b', 'c'};
  // The result counts elements and not bytes: one element of three bytes.
  EXPECT_EQ(1, smart->write(abc, 3, 1));
  EXPECT_EQ(3u, vex::qx::testing::position(smart.get()));
  EXPECT_EQ(3, smart->tell());
  // Origin 0 is the start of the stream, so the next byte read is the second one, 'b'.
  EXPECT_EQ(0, smart->seek(1, 0));
  char b = 0;
  EXPECT_EQ(1, smart->read(&b, 1, 1));
  EXPECT_EQ('b', b);
  const uint64_t zero = 0;
  EXPECT_EQ(0, smart->setPosition(&zero));
  // Both report the same place, as the outer stream keeps no position of its own.
  EXPECT_EQ(base->tell(), smart->tell());
  EXPECT_EQ(base->isBinary(), smart->isBinary());
  EXPECT_EQ(base->isEof(), smart->isEof());
  EXPECT_EQ(0, smart->flush());
  // Raw writes get no head or checks: three bytes in, three bytes out.
  EXPECT_EQ(Bytes({'a', 'b', 'c'}), out);
}

}  // namespace
}  // namespace k4core
}  // namespace qv
