// Validation values read into caller arrays at byte strides, their JSON form, the removal
// of per-point datasets, statistics as named results and the count of varying outputs.

#include "tarn/statistics/ValidationValues.h"

#include "tarn/statistics/StatisticsTestSupport.h"
#include "tarn/statistics/ValidationValueJson.h"

#include <gtest/gtest.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

namespace la = qv::k4core::linalg;
using namespace qv::k4core::model;
using namespace qv::k4core::statistics;
using namespace qv::k4core::statistics::testing;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The 77s and the starting dimension counts are sentinels: they show what a refused call leaves
// alone and what a successful one overwrites.
TEST(ValidationValueShape, CountsAndExtents) {
  const ValidationValue matrix = la::Matrix(3, 4, 1.0), vector = vec({1, 2, 3, 4, 5}), number = 2.5;
  std::size_t shape[2] = {77, 77};
  // A capacity of 1 is one short for a matrix, so neither the count nor the extents may change.
  std::size_t dimensions = 1;
  EXPECT_FALSE(validationValueShape(matrix, dimensions, shape));
  EXPECT_EQ(dimensions, 1u);
  EXPECT_EQ(shape[0], 77u);
  dimensions = 2;
  EXPECT_TRUE(validationValueShape(matrix, dimensions, shape));
  EXPECT_EQ(dimensions, 2u);
  EXPECT_EQ(shape[0], 3u);
  EXPECT_EQ(shape[1], 4u);
  // Without a shape array the capacity is not looked at, so 0 is enough to ask a matrix for its
  // dimension count.
  dimensions = 0;
  EXPECT_TRUE(validationValueShape(matrix, dimensions, nullptr));
  EXPECT_EQ(dimensions, 2u);
  dimensions = 1;
  EXPECT_TRUE(validationValueShape(vector, dimensions, shape));
  EXPECT_EQ(dimensions, 1u);
  EXPECT_EQ(shape[0], 5u);
  // A number has no extents to store, so a capacity of 0 succeeds even though a shape array is
  // given.
  dimensions = 0;
  EXPECT_TRUE(validationValueShape(number, dimensions, shape));
  EXPECT_EQ(dimensions, 0u);
}

TEST(ValidationValueData, ElementsAtByteStrides) {
  std::vector<double> out(12, -1.0);
  // A stride of 16 bytes is two doubles, so the values land in every second slot and the -1 fill
  // must survive between them.
  const std::size_t five[1] = {5}, sixteen[1] = {16};
  EXPECT_TRUE(copyValidationValueData(vec({1, 2, 3, 4, 5}), 1, five, sixteen, out.data()));
  EXPECT_EQ(out, (std::vector<double>{1, -1, 2, -1, 3, -1, 4, -1, 5, -1, -1, -1}));

  // A 2 x 3 matrix into a column-major array.
  std::vector<double> columns(6, 0.0);
  // Rows are 8 bytes apart and columns 16, so element (1, 2), the 6, goes to byte 1 * 8 + 2 * 16 =
  // 40, which is columns[5].
  const std::size_t shape[2] = {2, 3}, strides[2] = {8, 16};
  EXPECT_TRUE(copyValidationValueData(mat({{1, 2, 3}, {4, 5, 6}}), 2, shape, strides, columns.data()));
  EXPECT_EQ(columns, (std::vector<double>{1, 4, 2, 5, 3, 6}));

  // Strides that are not multiples of a double are byte offsets.
  std::vector<unsigned char> bytes(32, 0);
  const std::size_t two[1] = {2}, twelve[1] = {12};
  EXPECT_TRUE(copyValidationValueData(vec({0.5, -3}), 1, two, twelve, reinterpret_cast<double*>(bytes.data())));
  // The second value starts at byte 12, which is not a multiple of 8, so the test also reads it
  // back through memcpy.
  double second = 0;
  std::memcpy(&second, bytes.data() + 12, 8);
  EXPECT_EQ(second, -3);

  double number = 0;
  EXPECT_TRUE(copyValidationValueData(ValidationValue(0.25), 0, nullptr, nullptr, &number));
  EXPECT_EQ(number, 0.25);
  // An empty vector matches an extent of 0: the call succeeds and has no element to write.
  const std::size_t zero[1] = {0};
  EXPECT_TRUE(copyValidationValueData(la::Vector(), 1, zero, sixteen, out.data()));

  // Mismatches write nothing.
  std::vector<double> untouched(6, 9.0);
  // In order, the calls below give a wrong length, too few dimensions for a vector, swapped matrix
  // extents, too few dimensions for a matrix and too many for a number.
  const std::size_t four[1] = {4}, wrong[2] = {3, 2}, eight[1] = {8};
  EXPECT_FALSE(copyValidationValueData(vec({1, 2, 3, 4, 5}), 1, four, eight, untouched.data()));
  EXPECT_FALSE(copyValidationValueData(vec({1, 2}), 0, nullptr, nullptr, untouched.data()));
  EXPECT_FALSE(copyValidationValueData(mat({{1, 2, 3}, {4, 5, 6}}), 2, wrong, strides, untouched.data()));
  EXPECT_FALSE(copyValidationValueData(mat({{1}}), 1, four, eight, untouched.data()));
  EXPECT_FALSE(copyValidationValueData(ValidationValue(1.0), 1, four, eight, untouched.data()));
  EXPECT_EQ(untouched, std::vector<double>(6, 9.0));
}

TEST(ValidationValueMask, PresentElementsAndMarkers) {
  // The marker, its negation and the swapped bit pattern must all read as missing, while the
  // ordinary NaN counts as a present value.
  const double marker = missingValueNaN();
  const double signedMarker = -marker;
  const double swapped = fromBits(0x7FFFAB3EAAAA7FFFull);
  const ValidationValue v = vec({1.0, kNaN, marker, signedMarker, swapped});
  const std::size_t shape[1] = {5}, one[1] = {1}, four[1] = {4};
  std::vector<unsigned char> mask(5, 7);
  EXPECT_TRUE(validationValueMask(v, 1, shape, one, mask.data(), 1, MissingValueMark));
  EXPECT_EQ(mask, (std::vector<unsigned char>{1, 1, 0, 0, 0}));
  // With another code no element matches, so the markers too become present.
  EXPECT_TRUE(validationValueMask(v, 1, shape, one, mask.data(), 1, MissingValueMark + 1));
  EXPECT_EQ(mask, (std::vector<unsigned char>{1, 1, 1, 1, 1}));

  // Four-byte elements: every byte cleared, the first set.
  std::vector<uint32_t> wide(5, 0xFFFFFFFFu);
  // Setting the first of four bytes to 1 reads back as the integer 1 on a little-endian machine,
  // which these expected values assume.
  EXPECT_TRUE(validationValueMask(v, 1, shape, four, wide.data(), 4, MissingValueMark));
  EXPECT_EQ(wide, (std::vector<uint32_t>{1, 1, 0, 0, 0}));

  // A matrix into every second byte, row by row.
  std::vector<unsigned char> sparse(8, 9);
  // Rows are 4 bytes apart and columns 2, so element (1, 0) goes to byte 4. The odd bytes belong
  // to no element and keep their 9.
  const std::size_t mshape[2] = {2, 2}, mstrides[2] = {4, 2};
  EXPECT_TRUE(
      validationValueMask(mat({{marker, 1}, {2, marker}}), 2, mshape, mstrides, sparse.data(), 1, MissingValueMark));
  EXPECT_EQ(sparse, (std::vector<unsigned char>{0, 9, 1, 9, 1, 9, 0, 9}));

  unsigned char single = 5;
  // A number needs neither shape nor strides; its single mask byte goes straight to out.
  EXPECT_TRUE(validationValueMask(ValidationValue(marker), 0, nullptr, nullptr, &single, 1, MissingValueMark));
  EXPECT_EQ(single, 0);
  // Here the array holding 4 serves as the shape, which does not fit the five elements, so the
  // mask is refused.
  EXPECT_FALSE(validationValueMask(v, 1, four, one, mask.data(), 1, MissingValueMark));
}

TEST(ValidationValueJson, NumbersArraysAndRows) {
  // Each call uses a fresh buffer and writer, so a refused value cannot affect the next case; the
  // writer's verdict comes back through ok.
  const auto json = [](const ValidationValue& v, bool& ok) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    ok = writeValidationValueJson(v, writer);
    return std::string(buffer.GetString());
  };
  bool ok = false;
  EXPECT_EQ(json(ValidationValue(0.5), ok), "0.5");
  EXPECT_TRUE(ok);
  EXPECT_EQ(json(vec({1, -2.5}), ok), "[1.0,-2.5]");
  EXPECT_TRUE(ok);
  EXPECT_EQ(json(mat({{1, 2}, {3, 4}}), ok), "[[1.0,2.0],[3.0,4.0]]");
  EXPECT_TRUE(ok);
  EXPECT_EQ(json(la::Vector(), ok), "[]");
  EXPECT_TRUE(ok);
  // The writer refuses NaN: the numbers after it are still written and the answer is false
  // (the text is then not JSON; the caller drops it).
  const std::string refused = json(vec({1, kNaN, 3}), ok);
  EXPECT_FALSE(ok);
  // Finding "3.0]" exactly four characters before the end shows that both the last number and the
  // closing bracket were written after the refusal.
  EXPECT_EQ(refused.rfind("3.0]"), refused.size() - 4) << refused;
}

// The names are kept in record order, so the comparisons below check the order as well as the
// contents.
std::vector<std::string> namesOf(const ValidationResult& r) {
  std::vector<std::string> n;
  for (const auto& e : r) n.push_back(e.first);
  return n;
}

TEST(ValidationRecords, DatasetsRemovedStatisticsNamed) {
  const ValidationResult all = {{"Componentwise:RMS", vec({1})},
                                {"Dataset:Validation Input", mat({{1}})},
                                {"Aggregate:Max RMS", 1.0},
                                {"Dataset:Validation Output", mat({{1}})},
                                {"Dataset:Predicted Output", mat({{1}})},
                                {"Dataset:Points Weights", vec({1})},
                                {"Dataset:Predicted Probabilities", mat({{1}})},
                                {"RMS", vec({2})}};
  // The entry already in target must stay in front, which shows that the function appends and does
  // not replace.
  ValidationResult target = {{"first", 0.0}};
  ValidationResult& same = removeDatasetValidationEntries(all.begin(), all.end(), target);
  EXPECT_EQ(&same, &target);
  EXPECT_EQ(namesOf(target),
            (std::vector<std::string>{"first", "Componentwise:RMS", "Aggregate:Max RMS", "Dataset:Points Weights",
                                      "Dataset:Predicted Probabilities", "RMS"}));

  const la::Vector rms = vec({0.5, 0.25});
  const ValidationResult named = statisticsValidationResult({{RMS, rms}, {Min, vec({0})}, {R2, vec({1})}});
  EXPECT_EQ(namesOf(named), (std::vector<std::string>{"RMS", "Min", "R^2"}));
  // Equal data pointers show that the record shares the statistic's storage; comparing values
  // alone would not tell sharing from a copy.
  EXPECT_EQ(std::get<1>(named[0].second).data, rms.data);
}

TEST(CountVaryingOutputs, RangeMinMaxOrTheOutputs) {
  // The column ranges are 3 - 0 = 3, 5 - 5 = 0 and 7 - 2 = 5, so two outputs vary whenever the
  // count falls back to this matrix.
  const la::Matrix outputs = mat({{1, 5, 2}, {3, 5, 2}, {0, 5, 7}});
  // The first case has ranges 1 - 1 = 0 and 5 - 2 = 3, hence one varying output. Its outputs
  // matrix is empty, so that answer can come only from the statistics.
  struct Case {
    ErrorStatistics statistics;
    la::Matrix outputs;
    int64_t varying;
  } cases[] = {
      {{{Min, vec({1, 2})}, {Max, vec({1, 5})}}, la::Matrix(), 1},
      {{}, outputs, 2},
      {{}, la::Matrix(), 0},
      {{{Range, vec({0, kNaN, 0, 3})}}, outputs, 2},                                  // a NaN range varies
      {{{Range, vec({1, 1})}, {Range, vec({0, 0, 0})}}, outputs, 0},                  // the later one counts
      {{{Range, la::Vector()}, {Min, vec({0, 0})}, {Max, vec({0, 1})}}, outputs, 1},  // an empty range is absent
      {{{Min, vec({0, 0})}}, outputs, 2},                                             // Min alone: the outputs
  };
  for (const Case& c : cases) EXPECT_EQ(countVaryingOutputs(c.outputs, c.statistics), c.varying);
}

}  // namespace
