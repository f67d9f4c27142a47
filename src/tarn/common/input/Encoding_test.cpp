// Codes of categorical inputs: the combination table and its order, binary, dummy and
// ordinal codes with and without initial mappings and declared levels, and target codes
// with minimal counts, smoothing, averaging and the leave-one-out form.

#include "tarn/common/input/Encoding.h"

#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace Encoding {
namespace {

namespace ex = ::qv::toolbox::exception;
using linalg::IndexVector;
using linalg::Matrix;
using linalg::Vector;
using Rows = std::vector<std::vector<double>>;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

Matrix matrix(const Rows& rows) {
  Matrix m(static_cast<int64_t>(rows.size()), rows.empty() ? 0 : static_cast<int64_t>(rows[0].size()));
  for (std::size_t i = 0; i < rows.size(); ++i)
    for (std::size_t j = 0; j < rows[i].size(); ++j) m(static_cast<int64_t>(i), static_cast<int64_t>(j)) = rows[i][j];
  return m;
}

Rows rowsOf(const Matrix& m) {
  Rows r(static_cast<std::size_t>(m.rows));
  for (int64_t i = 0; i < m.rows; ++i)
    for (int64_t j = 0; j < m.cols; ++j) r[i].push_back(m(i, j));
  return r;
}

IndexVector indices(std::initializer_list<int64_t> v) {
  IndexVector r(static_cast<int64_t>(v.size()));
  int64_t i = 0;
  for (int64_t x : v) r[i++] = x;
  return r;
}

Vector vec(std::initializer_list<double> v) {
  Vector r(static_cast<int64_t>(v.size()));
  int64_t i = 0;
  for (double x : v) r[i++] = x;
  return r;
}

// One categorical variable in column 1 with the values 5, 3, 5, 7.
const Matrix kSample = matrix({{0.5, 5}, {1.5, 3}, {2.5, 5}, {3.5, 7}});
const IndexVector kColumn = indices({1});

TEST(Encoding, TypeNames) {
  const std::pair<Type, const char*> names[] = {{Auto, "auto"},
                                                {None, "none"},
                                                {Dummy, "dummy"},
                                                {Binary, "binary"},
                                                {Target, "target"},
                                                {Ordinal, "ordinal"},
                                                {static_cast<Type>(9), "none"}};
  for (const auto& [type, name] : names) EXPECT_EQ(name, typeName(type));
}

TEST(Encoding, CombinationTables) {
  // Initial rows first, then the grid of declared levels, then the sample's new rows;
  // -0 equals +0 and NaN equals NaN.
  const Matrix sample = matrix({{1, 0.0}, {kNaN, 2}, {1, -0.0}, {kNaN, 2}, {4, 2}});
  const auto [rows, table] = collectCombinations(sample, indices({0, 1}), matrix({{4, 2, 99}}), {});
  EXPECT_EQ(Rows({{4, 2}, {1, 0}, {kNaN, 2}}).size(), table.rows);
  EXPECT_EQ(4, table(0, 0));
  EXPECT_EQ(1, table(1, 0));
  EXPECT_TRUE(std::isnan(table(2, 0)));
  EXPECT_EQ(std::vector<int64_t>({1, 2, 1, 2, 0}), std::vector<int64_t>(rows.data, rows.data + rows.size));
  // Levels declared for the second of two variables: the first takes its first sample
  // value; grid rows sorted, the last variable fastest.
  const auto [gridRows, grid] =
      collectCombinations(matrix({{8, 1}, {9, 1}}), indices({0, 1}), Matrix(), {{1, vec({3, 1, 2})}});
  EXPECT_EQ(Rows({{8, 1}, {8, 2}, {8, 3}, {9, 1}}), rowsOf(grid));
  EXPECT_EQ(std::vector<int64_t>({0, 3}), std::vector<int64_t>(gridRows.data, gridRows.data + 2));
  // Too many grid combinations are refused before any grid is built.
  DeclaredLevels many;
  for (int64_t k = 0; k < 8; ++k) many[k] = Vector(1000, 1.0);
  try {
    collectCombinations(Matrix(1, 8, 0.0), indices({0, 1, 2, 3, 4, 5, 6, 7}), Matrix(), many);
    ADD_FAILURE();
  } catch (const ex::OutOfMemoryException& e) {
    EXPECT_EQ("Too many unique values for target encoding", ex::attachedOrEmpty<ex::TagMessage>(e));
  }
  EXPECT_THROW(collectCombinations(kSample, indices({2}), Matrix(), {}), ex::WrongArgumentException);
}

TEST(Encoding, BinaryAndDummyCodes) {
  Matrix encoded;
  Matrix binary = getBinaryMapping(kSample, kColumn, Matrix(), encoded, {});
  EXPECT_EQ(Rows({{5, 0, 0}, {3, 1, 0}, {7, 0, 1}}), rowsOf(binary));
  EXPECT_EQ(Rows({{0, 0}, {1, 0}, {0, 0}, {0, 1}}), rowsOf(encoded));

  Matrix dummy = getDummyMapping(kSample, kColumn, Matrix(), encoded, {}, true);
  EXPECT_EQ(Rows({{5, 1, 0}, {3, 0, 1}, {7, 0, 0}}), rowsOf(dummy));
  EXPECT_EQ(Rows({{1, 0}, {0, 1}, {1, 0}, {0, 0}}), rowsOf(encoded));
  dummy = getDummyMapping(kSample, kColumn, Matrix(), encoded, {}, false);
  EXPECT_EQ(Rows({{5, 1, 0, 0}, {3, 0, 1, 0}, {7, 0, 0, 1}}), rowsOf(dummy));

  // Valid initial codes are kept and new rows take the smallest free codes.
  binary = getBinaryMapping(kSample, kColumn, matrix({{7, 1, 0}, {3, 0, 0}}), encoded, {});
  EXPECT_EQ(Rows({{7, 1, 0}, {3, 0, 0}, {5, 0, 1}}), rowsOf(binary));
  EXPECT_EQ(Rows({{0, 1}, {0, 0}, {0, 1}, {1, 0}}), rowsOf(encoded));
  // A repeated initial code: all initial codes are ignored, row r takes code r.
  binary = getBinaryMapping(kSample, kColumn, matrix({{7, 1, 0}, {3, 1, 0}}), encoded, {});
  EXPECT_EQ(Rows({{7, 0, 0}, {3, 1, 0}, {5, 0, 1}}), rowsOf(binary));
  dummy = getDummyMapping(kSample, kColumn, matrix({{3, 0, 0}}), encoded, {}, true);
  EXPECT_EQ(Rows({{3, 0, 0}, {5, 1, 0}, {7, 0, 1}}), rowsOf(dummy));
  EXPECT_THROW(getDummyMapping(kSample, indices({0, 1}), matrix({{1}}), encoded, {}, true), ex::WrongArgumentException);
}

TEST(Encoding, OrdinalCodes) {
  Matrix encoded;
  // Declared levels {2, 1} and a sample holding only 3.
  Matrix three = matrix({{3}});
  Matrix ordinal = getOrdinalMapping(three, indices({0}), Matrix(), encoded, {{0, vec({2, 1})}});
  EXPECT_EQ(Rows({{1, 1}, {2, 0}, {3, 2}}), rowsOf(ordinal));
  EXPECT_EQ(Rows({{2}}), rowsOf(encoded));
  // Two variables: a value keeps one code in every combination it occurs in.
  const Matrix pairs = matrix({{1, 10}, {2, 10}, {1, 20}});
  ordinal = getOrdinalMapping(pairs, indices({0, 1}), Matrix(), encoded, {});
  EXPECT_EQ(Rows({{1, 10, 0, 0}, {2, 10, 1, 0}, {1, 20, 0, 1}}), rowsOf(ordinal));
  // An initial mapping giving two values one code: the second value gets a fresh one
  // when its first row is coded, after the values new to the table took theirs.
  ordinal = getOrdinalMapping(kSample, kColumn, matrix({{3, 4}, {5, 4}}), encoded, {});
  EXPECT_EQ(Rows({{3, 4}, {5, 1}, {7, 0}}), rowsOf(ordinal));
  EXPECT_EQ(Rows({{1}, {4}, {1}, {0}}), rowsOf(encoded));
  // The width of an ordinal initial mapping is checked when it has rows.
  try {
    getOrdinalMapping(kSample, kColumn, matrix({{3, 4, 5}}), encoded, {});
    ADD_FAILURE();
  } catch (const ex::WrongArgumentException& e) {
    EXPECT_EQ("Invalid `ordinal` encoding of the initial mapping is given: 3 columns encountered (2 columns expected)",
              ex::attachedOrEmpty<ex::TagMessage>(e));
  }
  EXPECT_NO_THROW(getOrdinalMapping(kSample, kColumn, Matrix(0, 3), encoded, {}));
}

TEST(Encoding, TargetCodes) {
  // A, A, B as 1, 1, 2 with outputs 1, 3, 10; the global mean is 14/3.
  const Matrix inputs = matrix({{1}, {1}, {2}});
  const Matrix outputs = matrix({{1}, {3}, {10}});
  const double g = 14.0 / 3;
  Matrix encoded;
  struct Case {
    const char* name;
    double smoothing;
    bool leaveOneOut;
    int64_t minimal;
    Rows table, encoded;
  } cases[] = {
      {"plain", 0, false, 1, {{1, 2}, {2, 10}}, {{2}, {2}, {10}}},
      {"leave one out", 0, true, 1, {{1, 2}, {2, 10}}, {{3}, {1}, {g}}},
      {"minimal count", 0, false, 3, {{1, g}, {2, g}}, {{g}, {g}, {g}}},
      {"smoothed",
       1,
       false,
       1,
       {{1, 2.0 / 3 * 2 + 1.0 / 3 * g}, {2, 0.5 * 10 + 0.5 * g}},
       {{2.0 / 3 * 2 + 1.0 / 3 * g}, {2.0 / 3 * 2 + 1.0 / 3 * g}, {0.5 * 10 + 0.5 * g}}},
  };
  for (const Case& c : cases) {
    const Matrix table = encodeInputs(inputs, indices({0}), outputs, Matrix(), encoded, {}, false, c.smoothing,
                                      c.leaveOneOut, c.minimal);
    const Rows t = rowsOf(table), e = rowsOf(encoded);
    ASSERT_EQ(c.table.size(), t.size()) << c.name;
    for (std::size_t r = 0; r < t.size(); ++r)
      for (std::size_t j = 0; j < t[r].size(); ++j) EXPECT_NEAR(c.table[r][j], t[r][j], 1e-14) << c.name;
    ASSERT_EQ(c.encoded.size(), e.size()) << c.name;
    for (std::size_t r = 0; r < e.size(); ++r) EXPECT_NEAR(c.encoded[r][0], e[r][0], 1e-14) << c.name << r;
  }
  // Smoothed leave-one-out: the mean of the other points blended as the codes are.
  encodeInputs(inputs, indices({0}), outputs, Matrix(), encoded, {}, false, 1, true, 1);
  const double w = 2.0 / 3, q = w * 2 + (1 - w) * g, b = (1 - w) * g;
  EXPECT_NEAR(2 * (q - b) - w * 1 + b, encoded(0, 0), 1e-14);
  EXPECT_NEAR(w * 3 + (1 - w) * g, encoded(0, 0), 1e-14);
  EXPECT_NEAR(0.5 * 10 + 0.5 * g, encoded(2, 0), 1e-14);

  // Two outputs averaged into one code column.
  const Matrix two = matrix({{1, 3}, {3, 5}, {10, 20}});
  Matrix table = encodeInputs(inputs, indices({0}), two, Matrix(), encoded, {}, true, 0, false, 1);
  EXPECT_EQ(Rows({{1, 3}, {2, 15}}), rowsOf(table));
  table = encodeInputs(inputs, indices({0}), two, Matrix(), encoded, {}, false, 0, false, 1);
  EXPECT_EQ(Rows({{1, 2, 4}, {2, 10, 20}}), rowsOf(table));
  // Their leave-one-out codes leave out the whole averaged row: sample 0's is the other A
  // sample's average (3 + 5) / 2 and sample 1's is (1 + 3) / 2; the one B sample takes the
  // global mean of the averages.
  encodeInputs(inputs, indices({0}), two, Matrix(), encoded, {}, true, 0, true, 1);
  ASSERT_EQ(encoded.rows, 3);
  EXPECT_NEAR(encoded(0, 0), 4.0, 1e-14);
  EXPECT_NEAR(encoded(1, 0), 2.0, 1e-14);
  EXPECT_NEAR(encoded(2, 0), 7.0, 1e-14);

  // A combination of the initial mapping without points keeps its codes unless a
  // minimal count applies; an initial mapping of another width is ignored.
  const Matrix initial = matrix({{7, -5}});
  table = encodeInputs(inputs, indices({0}), outputs, initial, encoded, {}, false, 0, false, 0);
  EXPECT_EQ(Rows({{7, -5}, {1, 2}, {2, 10}}), rowsOf(table));
  table = encodeInputs(inputs, indices({0}), outputs, initial, encoded, {}, false, 0, false, 1);
  EXPECT_NEAR(g, table(0, 1), 1e-14);
  table = encodeInputs(inputs, indices({0}), outputs, matrix({{7, -5, 0}}), encoded, {}, false, 0, false, 0);
  EXPECT_EQ(Rows({{1, 2}, {2, 10}}), rowsOf(table));
}

}  // namespace
}  // namespace Encoding
}  // namespace model
}  // namespace k4core
}  // namespace qv
