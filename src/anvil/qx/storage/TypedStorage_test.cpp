/*
 * Pins the stored byte layout of typed fields and option maps, and checks that damaged input
 * raises the stream errors. Values are written into a byte vector and compared with bytes built by
 * le and cat, then read back from memory. Separate cases cover memory layouts with gaps, fields
 * larger than one staging buffer, stored lengths that do not match their payload, and streams that
 * cannot report a position. The option texts with a decimal comma are checked against options
 * declared inside their test.
 */
#include "anvil/qx/storage/TypedStorage.h"
#include "anvil/qx/storage/StorageTestBytes.h"
#include "core/BufferBasedFile.h"
#include "core/StreamTestSupport.h"
#include "core/ByteVectorFile.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/options/OptionBase.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace qv::k4core::qx::storage;
using namespace qv::toolbox::exception;
using qv::k4core::linalg::IndexVector;
using qv::k4core::linalg::Matrix;
using qv::k4core::linalg::Vector;
using qv::toolbox::options::OptionsMap;
using qv::toolbox::options::OptionValue;
using vex::qx::IFile;
using vex::qx::testing::adopt;
using namespace qv::k4core::qx::storage::testing;

// Runs the callback on an in-memory writer and returns what it stored. The vector is declared
// before the writer so that it outlives it.
Bytes written(const std::function<void(IFile*)>& write) {
  Bytes out;
  auto f = adopt(qv::toolbox::ByteVectorWriter::create(out));
  write(f.get());
  return out;
}

// Reads a single field from the start of the bytes; whether any bytes are left after it is not
// checked.
template <class T>
T readBack(const Bytes& bytes) {
  auto f = adopt(qv::toolbox::ByteVectorReader::create(bytes));
  return checkedRead<T>(f.get());
}

// Covers the conversion from the value's type to the stored type: cutting, widening with zeros or
// sign, and no conversion at all.
TEST(TypedStorage, ScalarConversions) {
  // Eight bytes into four keeps the low half, 0x89ABCDEF.
  EXPECT_EQ(le(0x89ABCDEF, 4), written([](IFile* f) { checkedWrite<uint32_t>(f, uint64_t(0x0123456789ABCDEF)); }));
  EXPECT_EQ(le(0xFFFFFFFF, 4), written([](IFile* f) { checkedWrite<uint32_t>(f, uint32_t(0xFFFFFFFF)); }));
  // The source is unsigned, so the upper four bytes are zeros; the signed -2 two lines on fills
  // them with ones instead.
  EXPECT_EQ(le(0xFFFFFFFF, 8), written([](IFile* f) { checkedWrite<uint64_t>(f, uint32_t(0xFFFFFFFF)); }));
  EXPECT_EQ(le(~uint64_t(0), 8), written([](IFile* f) { checkedWrite<uint64_t>(f, int64_t(-1)); }));
  EXPECT_EQ(le(~uint64_t(0) - 1, 8), written([](IFile* f) { checkedWrite<int64_t>(f, int32_t(-2)); }));
  // The tag follows the position of int within OptionValue. Moving that alternative would change
  // the stored number, and this line would fail.
  EXPECT_EQ(le(3, 4), written([](IFile* f) { checkedWrite<int32_t>(f, kOptionInt); }));
  EXPECT_EQ(Bytes{1}, written([](IFile* f) { checkedWrite<uint8_t>(f, true); }));
  EXPECT_EQ(le(0x3FF8000000000000ull, 8), written([](IFile* f) { checkedWrite<double>(f, 1.5); }));
  EXPECT_EQ(-2, readBack<int64_t>(le(~uint64_t(0) - 1, 8)));
  EXPECT_EQ(1.5, readBack<double>(le(0x3FF8000000000000ull, 8)));
  // Three bytes are there where four are needed.
  EXPECT_THROW(readBack<uint32_t>(Bytes{1, 2, 3}), IOStreamReadError);

  // A fixed block one byte too small for the item, to make the write itself fall short.
  uint8_t block[3];
  auto small = adopt(qv::toolbox::BufferBasedFile::create(block, sizeof block, false));
  EXPECT_THROW(checkedWrite<uint32_t>(small.get(), 1u), IOStreamWriteError);
}

TEST(TypedStorage, Texts) {
  EXPECT_EQ(le(0, 4), written([](IFile* f) { checkedWrite<std::string>(f, std::string()); }));
  // A 4-byte length and then the characters, with no terminating zero.
  const Bytes abc = {3, 0, 0, 0, 'a', 'b', 'c'};
  EXPECT_EQ(abc, written([](IFile* f) { checkedWrite<std::string>(f, std::string("abc")); }));
  EXPECT_EQ("abc", readBack<std::string>(abc));
  EXPECT_EQ("", readBack<std::string>(le(0, 4)));
  // A cut text and a length far beyond the stream are read errors, not allocations.
  EXPECT_THROW(readBack<std::string>(Bytes(abc.begin(), abc.end() - 1)), IOStreamReadError);
  EXPECT_THROW(readBack<std::string>(le(0xFFFFFFFF, 4)), IOStreamReadError);
}

TEST(TypedStorage, Matrices) {
  EXPECT_EQ(cat({le(2, 8), le(0, 8)}), written([](IFile* f) { checkedWrite<Matrix>(f, Matrix(2, 0)); }));
  const Matrix empty = readBack<Matrix>(cat({le(2, 8), le(0, 8)}));
  EXPECT_EQ(2, empty.rows);
  EXPECT_EQ(0, empty.cols);

  // 2 x 3 with a row stride of 4 in memory: three elements per stored row.
  double memory[8] = {1, 2, 3, -1, 4, 5, 6, -1};
  // The -1 entries are row padding. As ld is 4 and cols is 3, the writer has to take the staged
  // path, and a -1 among the stored elements would show that padding leaked out.
  const Matrix m(2, 3, memory, 4);
  const Bytes bytes = written([&](IFile* f) { checkedWrite<Matrix>(f, m); });
  // Two 8-byte dimensions, then six doubles of 8 bytes.
  ASSERT_EQ(16u + 48u, bytes.size());
  const double expected[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(0, std::memcmp(bytes.data() + 16, expected, 48));
  EXPECT_EQ(cat({le(2, 8), le(3, 8)}), Bytes(bytes.begin(), bytes.begin() + 16));
  const Matrix back = readBack<Matrix>(bytes);
  ASSERT_EQ(2, back.rows);
  ASSERT_EQ(3, back.cols);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(expected[i * 3 + j], back(i, j));

  // Contiguous rows go in one call and read back the same.
  Matrix wide(3, 4);
  // Halves are exact in binary, so comparing with EXPECT_EQ is sound.
  for (int k = 0; k < 12; ++k) wide.data[k] = k * 0.5;
  const Matrix wideBack = readBack<Matrix>(written([&](IFile* f) { checkedWrite<Matrix>(f, wide); }));
  for (int k = 0; k < 12; ++k) EXPECT_EQ(k * 0.5, wideBack(k / 4, k % 4));

  // Each entry is refused at a different point or limit. The first has 47 of its 48 element bytes,
  // the second ends halfway through the column count, and the others carry a dimension above 2^31
  // - 1, which is refused before the two are multiplied.
  struct Damaged {
    Bytes bytes;
  } damaged[] = {
      {Bytes(bytes.begin(), bytes.end() - 1)},            // cut inside the elements
      {Bytes(bytes.begin(), bytes.begin() + 12)},         // cut inside the sizes
      {cat({le(1ull << 40, 8), le(1ull << 40, 8)})},      // r x c beyond the stream
      {cat({le(~uint64_t(0), 8), le(~uint64_t(0), 8)})},  // r x c overflows
      {cat({le(~uint64_t(0), 8), le(0, 8)})},             // a dimension no matrix has
      {cat({le(0, 8), le(570000000000000000ull, 8)})},    // nor one of an empty matrix
      {cat({le(1ull << 31, 8), le(0, 8)})},
  };
  for (const Damaged& d : damaged) EXPECT_THROW(readBack<Matrix>(d.bytes), IOStreamReadError);
  // The largest dimension accepted, one below the 2^31 refused above. With no rows there are no
  // elements to read.
  EXPECT_EQ(0x7FFFFFFF, readBack<Matrix>(cat({le(0, 8), le(0x7FFFFFFF, 8)})).cols);
  // What the reader would refuse is not written.
  Bytes none;
  // The dimensions are checked before the first field goes out, so the failed write leaves the
  // vector empty.
  EXPECT_THROW(checkedWrite<Matrix>(adopt(qv::toolbox::ByteVectorWriter::create(none)).get(), Matrix(0, 1ll << 31)),
               IOStreamWriteError);
  EXPECT_TRUE(none.empty());
}

TEST(TypedStorage, Vectors) {
  EXPECT_EQ(le(0, 8), written([](IFile* f) { checkedWrite<Vector>(f, Vector(0)); }));
  // With a stride of 2 the zeros are gaps that must not be stored.
  double memory[6] = {1, 0, 2, 0, 3, 0};
  const Vector strided(3, memory, 2);
  const Bytes bytes = written([&](IFile* f) { checkedWrite<Vector>(f, strided); });
  const double expected[3] = {1, 2, 3};
  ASSERT_EQ(32u, bytes.size());
  EXPECT_EQ(le(3, 8), Bytes(bytes.begin(), bytes.begin() + 8));
  EXPECT_EQ(0, std::memcmp(bytes.data() + 8, expected, 24));
  const Vector back = readBack<Vector>(bytes);
  ASSERT_EQ(3, back.size);
  // The stride belongs to memory only: the vector read back is contiguous.
  EXPECT_EQ(1, back.stride);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(expected[i], back[i]);
  EXPECT_THROW(readBack<Vector>(Bytes(bytes.begin(), bytes.end() - 3)), IOStreamReadError);
  // 2^61 doubles would be 2^64 bytes, a product that wraps to zero in 64 bits; the limit on the
  // element count refuses it first.
  EXPECT_THROW(readBack<Vector>(le(1ull << 61, 8)), IOStreamReadError);
}

// Builds an index vector from literal values, in list order.
IndexVector indexVector(std::initializer_list<int64_t> values) {
  IndexVector v(static_cast<int64_t>(values.size()));
  int64_t i = 0;
  for (int64_t x : values) v[i++] = x;
  return v;
}

// The values sit on both sides of each width's range, because an error of one in the choice would
// cut a value silently. 127 and -128 still fit one byte, 128 and -129 need two, and the same step
// is made at 16 and 32 bits.
TEST(TypedStorage, IndexVectorWidths) {
  struct Case {
    std::vector<int64_t> values;
    uint32_t width;
  } cases[] = {
      {{5, -128, 127}, 1}, {{128}, 2},        {{-129}, 2},          {{32768}, 4},
      {{-32769}, 4},       {{2147483648}, 8}, {{-2147483649ll}, 8}, {{2147483647, -2147483648ll}, 4},
  };
  for (const Case& c : cases) {
    IndexVector v(static_cast<int64_t>(c.values.size()));
    for (std::size_t i = 0; i < c.values.size(); ++i) v[static_cast<int64_t>(i)] = c.values[i];
    const Bytes bytes = written([&](IFile* f) { checkedWrite<IndexVector>(f, v); });
    // The 12 bytes are the 8-byte count and the 4-byte width.
    ASSERT_EQ(12u + c.width * c.values.size(), bytes.size());
    EXPECT_EQ(cat({le(c.values.size(), 8), le(c.width, 4)}), Bytes(bytes.begin(), bytes.begin() + 12));
    // le takes the low bytes of the value in two's complement, so -129 in two bytes is expected as
    // 7F FF.
    for (std::size_t i = 0; i < c.values.size(); ++i)
      EXPECT_EQ(le(static_cast<uint64_t>(c.values[i]), static_cast<int>(c.width)),
                Bytes(bytes.begin() + 12 + static_cast<std::ptrdiff_t>(i * c.width),
                      bytes.begin() + 12 + static_cast<std::ptrdiff_t>((i + 1) * c.width)));
    const IndexVector back = readBack<IndexVector>(bytes);
    ASSERT_EQ(v.size, back.size);
    for (int64_t i = 0; i < v.size; ++i) EXPECT_EQ(v[i], back[i]);
  }
  // No width follows a count of zero, so the field is 8 bytes long.
  EXPECT_EQ(le(0, 8), written([](IFile* f) { checkedWrite<IndexVector>(f, IndexVector(0)); }));
  EXPECT_EQ(0, readBack<IndexVector>(le(0, 8)).size);
  EXPECT_EQ(-128,
            readBack<IndexVector>(written([](IFile* f) { checkedWrite<IndexVector>(f, indexVector({-128})); }))[0]);

  // Three bytes would be just enough for one element of width 3, so the refusal has to come from
  // the width code. The next line has a valid width but only 3 of its 8 bytes.
  EXPECT_THROW(readBack<IndexVector>(cat({le(1, 8), le(3, 4), Bytes{0, 0, 0}})), IOStreamReadError);
  EXPECT_THROW(readBack<IndexVector>(cat({le(4, 8), le(2, 4), Bytes{0, 0, 0}})), IOStreamReadError);
  EXPECT_THROW(readBack<IndexVector>(cat({le(~uint64_t(0), 8), le(8, 4)})), IOStreamReadError);
}

// Fields larger than one staging buffer move in several pieces and keep their layout.
TEST(TypedStorage, LargeFieldsMoveInPieces) {
  const int64_t rows = 3, cols = 50001;  // an odd column count pads the rows in memory
  Matrix m(rows, cols);
  // Without padding the matrix would go out in one call, and the staged path would not be tested.
  ASSERT_NE(m.ld, m.cols);
  for (int64_t i = 0; i < rows; ++i)
    for (int64_t j = 0; j < cols; ++j) m(i, j) = static_cast<double>(i * cols + j);
  const Bytes bytes = written([&](IFile* f) { checkedWrite<Matrix>(f, m); });
  ASSERT_EQ(16u + 8u * rows * cols, bytes.size());
  // Each element equals its own index in row order. 131071 ends the first piece and 131072 starts
  // the second; the 150003 elements split into 131072 and 18931.
  for (int64_t k : {int64_t(0), int64_t(131071), int64_t(131072), rows * cols - 1}) {
    double stored = 0;
    std::memcpy(&stored, bytes.data() + 16 + 8 * k, 8);
    EXPECT_EQ(static_cast<double>(k), stored);
  }
  const Matrix back = readBack<Matrix>(bytes);
  for (int64_t i = 0; i < rows; ++i)
    for (int64_t j = 0; j < cols; ++j) ASSERT_EQ(m(i, j), back(i, j));

  IndexVector v(300000);
  // Signs alternate and the size reaches 299999, which selects a width of 4. The 300000 elements
  // take three pieces, the last of 37856.
  for (int64_t i = 0; i < v.size; ++i) v[i] = (i % 2 ? -1 : 1) * i;
  const Bytes ib = written([&](IFile* f) { checkedWrite<IndexVector>(f, v); });
  ASSERT_EQ(12u + 4u * 300000u, ib.size());
  const IndexVector vb = readBack<IndexVector>(ib);
  for (int64_t i = 0; i < v.size; ++i) ASSERT_EQ(v[i], vb[i]);
}

// One entry in stored form: count 1, name length 5, the name, tag 3, payload length 8, then -1 as
// eight bytes.
const Bytes kAlpha = {1, 0, 0, 0, 5, 0, 0, 0, 'A',  'l',  'p',  'h',  'a',  3,    0,    0,   0,
                      8, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

OptionsMap readOptions(const Bytes& bytes) {
  auto f = adopt(qv::toolbox::ByteVectorReader::create(bytes));
  OptionsMap m;
  // An entry from before the read; it would turn up in the comparisons if checkedReadOptions did
  // not empty the map.
  m["stale"] = 1;
  checkedReadOptions(f.get(), m);
  return m;
}

TEST(TypedStorage, OptionMaps) {
  OptionsMap alpha;
  alpha["Alpha"] = -1;
  EXPECT_EQ(kAlpha, written([&](IFile* f) { checkedWriteOptions(f, alpha); }));

  OptionsMap all;
  all["text"] = std::string("xy");
  all["flag"] = true;
  all["real"] = 0.25;
  all["count"] = 7u;
  all["Alpha"] = -1;
  const Bytes bytes = written([&](IFile* f) { checkedWriteOptions(f, all); });
  const OptionsMap back = readOptions(bytes);
  EXPECT_EQ(all, back);
  // Names are found whatever their case.
  EXPECT_EQ(1u, back.count("ALPHA"));
  // Measuring the same map gives its size without storing anything.
  auto measure = adopt(qv::toolbox::BufferBasedFile::create(nullptr, 0, false));
  // Writing a map steps back to fill in each payload length, then returns to the end, so the final
  // position is still the full size.
  checkedWriteOptions(measure.get(), all);
  EXPECT_EQ(bytes.size(), vex::qx::testing::position(measure.get()));

  // An unknown kind (tag 9, 5 payload bytes) is passed over.
  const Bytes unknown = cat({le(2, 4), le(1, 4), Bytes{'z'}, le(9, 4), le(5, 8), Bytes{1, 2, 3, 4, 5},
                             Bytes(kAlpha.begin() + 4, kAlpha.end())});
  // That Alpha is read properly shows the skip landed exactly on the next entry.
  OptionsMap skipped = readOptions(unknown);
  ASSERT_EQ(1u, skipped.size());
  EXPECT_EQ(OptionValue(-1), skipped["alpha"]);

  // The low 32 bits of stored 64-bit integers become the value.
  const Bytes wideInt = cat({le(1, 4), le(1, 4), Bytes{'n'}, le(3, 4), le(8, 8), le(0x1FFFFFFFEull, 8)});
  EXPECT_EQ(OptionValue(-2), readOptions(wideInt)["n"]);

  const Bytes skipTooFar = cat({le(1, 4), le(1, 4), Bytes{'z'}, le(9, 4), le(~uint64_t(0), 8)});
  // Claims a payload of six bytes with two present.
  const Bytes skipPastEnd = cat({le(1, 4), le(1, 4), Bytes{'z'}, le(9, 4), le(6, 8), Bytes{1, 2}});
  // The last two inputs are an entry short of its final byte and a count of five with no entries
  // after it.
  for (const Bytes& d : {skipTooFar, skipPastEnd, Bytes(kAlpha.begin(), kAlpha.end() - 1), le(5, 4)})
    EXPECT_THROW(readOptions(d), IOStreamReadError);

  // A value of a known kind must fill exactly the payload length stored with it.
  struct Payload {
    int32_t tag;
    uint64_t length;
    Bytes payload;
  } wrongLengths[] = {
      {kOptionText, 5, cat({le(2, 4), Bytes{'x', 'y'}})},
      {kOptionText, 7, cat({le(2, 4), Bytes{'x', 'y'}})},
      {kOptionBool, 8, Bytes{1}},
      {kOptionDouble, 4, le(0x3FF0000000000000ull, 8)},
      {kOptionInt, 9, le(5, 8)},
      {kOptionUnsigned, 0, le(5, 8)},
  };
  for (const Payload& w : wrongLengths) {
    // Eight zero bytes follow the payload, so no read runs out of stream and the refusal must come
    // from comparing the lengths.
    const Bytes entry = cat(
        {le(1, 4), le(1, 4), Bytes{'v'}, le(static_cast<uint32_t>(w.tag), 4), le(w.length, 8), w.payload, Bytes(8, 0)});
    EXPECT_THROW(readOptions(entry), IOStreamReadError) << "tag " << w.tag << " length " << w.length;
  }
}

// Reports no position: option maps cannot be written to it.
struct NoPosition : qv::toolbox::ByteVectorWriter {
  explicit NoPosition(std::vector<uint8_t>& b) : ByteVectorWriter(b) {}
  // Any nonzero result counts as failure. Writing still works, so an option map gets as far as its
  // first payload length.
  int32_t getPosition(uint64_t*) override { return 9; }
};

// Earlier revisions kept a number a caller gave as text in the host's locale form: under a
// decimal-comma locale "1,5". Such a text reads with a point when its registered option
// takes that and refuses the stored form; every other text stays as it was stored.
TEST(TypedStorage, StoredNumberTextsWithADecimalCommaReadWithAPoint) {
  // Options of four kinds, since the outcome depends on what the named option accepts: the real
  // one refuses "1,5" but takes "1.5", while the text option accepts the comma form and keeps it.
  const qv::toolbox::options::OptionBase real("StoredTextTest/Real", 2.0);
  const qv::toolbox::options::OptionBase count("StoredTextTest/Count", 3);
  const qv::toolbox::options::OptionBase text("StoredTextTest/Text", std::string("x"));
  const qv::toolbox::options::OptionBase flag("StoredTextTest/Flag", OptionValue(true));
  // Besides plain numbers there are texts that remain unusable with a point, such as "1,5x", and
  // these must come back untouched. For the integer option "3,0" turns into "3.0", but "3,5"
  // stays.
  const struct {
    const char* name;
    const char* stored;
    const char* read;
  } cases[] = {
      {"StoredTextTest/Real", "1,5", "1.5"},
      {"storedtexttest/REAL", " -2,25e3 ", " -2.25e3 "},
      {"StoredTextTest/Real", ",5", ".5"},
      {"StoredTextTest/Real", "5,", "5."},
      {"StoredTextTest/Real", "1.5", "1.5"},
      {"StoredTextTest/Real", "1,5,5", "1,5,5"},
      {"StoredTextTest/Real", "[1,5]", "[1,5]"},
      {"StoredTextTest/Real", "1,5x", "1,5x"},
      {"StoredTextTest/Real", ",", ","},
      {"StoredTextTest/Real", "1,5e", "1,5e"},
      {"StoredTextTest/Count", "3,0", "3.0"},
      {"StoredTextTest/Count", "3,5", "3,5"},
      {"StoredTextTest/Text", "1,5", "1,5"},
      {"StoredTextTest/Flag", "1,0", "1,0"},
      {"StoredTextTest/Unregistered", "1,5", "1,5"},
  };
  for (const auto& c : cases) {
    OptionsMap stored;
    stored[c.name] = std::string(c.stored);
    // A neighbour that is not a text, so each map holds two kinds of entry.
    stored["StoredTextTest/Other"] = 0.5;
    const Bytes bytes = written([&](IFile* f) { checkedWriteOptions(f, stored); });
    const OptionsMap back = readOptions(bytes);
    ASSERT_EQ(1u, back.count(c.name)) << c.name;
    EXPECT_EQ(OptionValue(std::string(c.read)), back.at(c.name)) << c.name << " \"" << c.stored << '"';
    // With the stored texts kept, the map is saved as the bytes it was read from, while its
    // value is the one read; another value is saved as it is.
    auto f = adopt(qv::toolbox::ByteVectorReader::create(bytes));
    OptionsMap kept, texts;
    // Must be gone after the read, or the size check below would count it.
    texts["stale"] = 1;
    checkedReadOptions(f.get(), kept, &texts);
    EXPECT_EQ(back, kept);
    // A text is kept only if reading changed it.
    EXPECT_EQ(std::string(c.stored) == c.read ? 0u : 1u, texts.size()) << c.stored;
    EXPECT_EQ(bytes, written([&](IFile* out) { checkedWriteOptions(out, kept, &texts); })) << c.stored;
    // "7" no longer matches what the kept text reads as, so the writer must ignore that text and
    // store the new value.
    kept[c.name] = std::string("7");
    EXPECT_EQ(OptionValue(std::string("7")),
              readOptions(written([&](IFile* out) { checkedWriteOptions(out, kept, &texts); })).at(c.name));
  }
}
TEST(TypedStorage, OptionMapNeedsPositions) {
  std::vector<uint8_t> out;
  auto f = adopt(vex::qx::com_impl::CUnknownCreator<NoPosition>::make(out));
  OptionsMap alpha;
  alpha["Alpha"] = -1;
  // Caught by hand instead of with EXPECT_THROW, because the message has to be looked at too.
  try {
    checkedWriteOptions(f.get(), alpha);
    FAIL();
  } catch (const IOStreamWriteError& e) {
    // The message tells this failure, the missing position, from a short write, which raises the
    // same exception type.
    EXPECT_EQ("Failed to read current stream position", attachedOrEmpty<TagMessage>(e));
  }
}

}  // namespace
