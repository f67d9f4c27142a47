#include "tarn/ta/training/TensorStructure.h"

#include "linalg/Exceptions.h"
#include "tarn/ta/TensorTestSupport.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

namespace ta = qv::k4core::model::TA;
namespace la = qv::k4core::linalg;
namespace ex = qv::toolbox::exception;
using la::IndexVector;
using la::Matrix;

constexpr auto idx = ta::testing::indices;

// The 3 x 2 full factorial of x0 in {1, 2, 3} and x1 in {10, 20}, rows in a mixed order,
// optionally with one point left out or one repeated.
Matrix grid(int variant) {
  std::vector<std::vector<double>> rows = {{2, 20}, {1, 10}, {3, 10}, {1, 20}, {3, 20}, {2, 10}};
  if (variant == 1) rows.pop_back();
  if (variant == 2) rows.push_back({3, 10});
  Matrix X(static_cast<int64_t>(rows.size()), 2);
  for (std::size_t i = 0; i < rows.size(); ++i)
    for (int j = 0; j < 2; ++j) X(static_cast<int64_t>(i), j) = rows[i][static_cast<std::size_t>(j)];
  return X;
}

TEST(TensorStructure, AFullFactorialAndItsDamagedForms) {
  const Matrix X = grid(0);
  EXPECT_EQ(ta::countUniqueElements(idx({0}), X), 3);
  EXPECT_EQ(ta::countUniqueElements(idx({0, 1}), X), 6);
  const IndexVector U = ta::countUniqueColumnValues(X);
  EXPECT_EQ(U[0], 3);
  EXPECT_EQ(U[1], 2);
  IndexVector rows;
  ASSERT_TRUE(ta::isTensorFactor(X, U, idx({0}), rows));
  ASSERT_EQ(rows.size, 2);
  for (int64_t k = 0; k < 2; ++k) EXPECT_EQ(X(rows[k], 0), 1.0);  // the smallest x0
  EXPECT_EQ(ta::validateTensorStructure(X, {idx({0}), idx({1})}, false, IndexVector()),
            std::make_pair(true, int64_t(6)));
  // One point fewer: 5 < 2 x 3.
  const Matrix missing = grid(1);
  EXPECT_FALSE(ta::isTensorFactor(missing, ta::countUniqueColumnValues(missing), idx({0}), rows));
  EXPECT_EQ(ta::validateTensorStructure(missing, {idx({0}), idx({1})}, false, IndexVector()),
            std::make_pair(false, int64_t(5)));
  // A repeated point: the distinct rows still form the grid.
  const Matrix repeated = grid(2);
  EXPECT_TRUE(ta::isTensorFactor(ta::uniqueRows(repeated), ta::countUniqueColumnValues(repeated), idx({0}), rows));
  EXPECT_EQ(ta::validateTensorStructure(repeated, {idx({0}), idx({1})}, false, IndexVector()),
            std::make_pair(true, int64_t(6)));
  // The factor's points, each once, in grid order.
  const Matrix points = ta::getTensorFactor(idx({0}), repeated);
  ASSERT_EQ(points.rows, 3);
  for (int64_t i = 0; i < 3; ++i) EXPECT_EQ(points(i, 0), static_cast<double>(i + 1));
}

TEST(TensorStructure, RefusalsAndSingleFactors) {
  const Matrix X = grid(0);
  try {
    ta::validateTensorStructure(X, {idx({1, 0})}, true, IndexVector());
    FAIL();
  } catch (const ex::WrongArgumentException& e) {
    EXPECT_STREQ(e.what(), "Invalid tensor factors sort order");
  }
  EXPECT_THROW(ta::validateTensorStructure(X, {idx({2})}, true, IndexVector()), la::UnconformedDimensions);
  EXPECT_THROW(ta::countUniqueElements(IndexVector(), X), ex::WrongArgumentException);
  // One non-constant factor only counts with the flag.
  Matrix line(3, 2);
  for (int64_t i = 0; i < 3; ++i) line(i, 0) = static_cast<double>(i), line(i, 1) = 7.0;
  EXPECT_FALSE(ta::validateTensorStructure(line, {idx({0}), idx({1})}, false, IndexVector()).first);
  EXPECT_TRUE(ta::validateTensorStructure(line, {idx({0}), idx({1})}, true, IndexVector()).first);
  IndexVector rows;
  try {
    ta::isTensorFactor(X, ta::countUniqueColumnValues(X), idx({0, 1}), rows);
    FAIL();
  } catch (const ex::WrongArgumentException& e) {
    EXPECT_STREQ(e.what(), "2 input variables cannot form valid tensor factor of 2-dimensional input (2 >= 2)");
  }
}

TEST(TensorStructure, MediansOfDuplicates) {
  // Two columns (targets 4 and 10), column-major workspaces of 2 and 3 rows.
  double two[4] = {0, 2, 0, 20}, targets[2] = {4, 10};
  ta::medianOfDuplicates(2, 2, two, 2, targets, 1, la::CblasColMajor);
  EXPECT_EQ(targets[0], 3.0);
  EXPECT_EQ(targets[1], 15.0);
  double three[6] = {0, 0, 9, 1, 5, 2}, t3[2] = {7, 3};  // row-major, 3 rows x 2 columns
  ta::medianOfDuplicates(2, 3, three, 2, t3, 1, la::CblasRowMajor);
  EXPECT_EQ(t3[0], 7.0);  // {7, 9, 5}
  EXPECT_EQ(t3[1], 2.0);  // {3, 1, 2}
}

namespace detection {

// A sample over the given columns: every combination of the listed point sets, each set a
// list of points of its columns (columns in the order given by `columns`), rows in a
// scrambled order; `extra` rows are appended as they are.
Matrix product(const std::vector<std::vector<std::vector<double>>>& sets, const std::vector<std::vector<int>>& columns,
               const std::vector<std::vector<double>>& extra = {}) {
  int width = 0;
  for (const auto& c : columns) width += static_cast<int>(c.size());
  std::size_t total = 1;
  for (const auto& s : sets) total *= s.size();
  Matrix X(static_cast<int64_t>(total + extra.size()), width);
  for (std::size_t k = 0; k < total; ++k) {
    const std::size_t row = (k * 7 + 3) % total;  // 7 is prime to every total used here
    std::size_t rest = k;
    for (std::size_t f = 0; f < sets.size(); ++f) {
      const auto& point = sets[f][rest % sets[f].size()];
      rest /= sets[f].size();
      for (std::size_t j = 0; j < point.size(); ++j) X(static_cast<int64_t>(row), columns[f][j]) = point[j];
    }
  }
  for (std::size_t r = 0; r < extra.size(); ++r)
    for (int j = 0; j < width; ++j) X(static_cast<int64_t>(total + r), j) = extra[r][static_cast<std::size_t>(j)];
  return X;
}

std::vector<std::vector<int64_t>> listOf(const std::vector<IndexVector>& factors) {
  std::vector<std::vector<int64_t>> out;
  for (const IndexVector& f : factors) out.emplace_back(f.data, f.data + f.size);
  return out;
}

// Two points sets of two columns that are no product of their columns.
const std::vector<std::vector<double>> kPairA = {{0, 0}, {1, 0}, {0, 1}, {2, 2}};
const std::vector<std::vector<double>> kPairB = {{5, 1}, {6, 3}, {7, 2}};

TEST(TensorDetection, FindsRunsGroupsAndConstants) {
  const qv::toolbox::options::OptionsMap none;
  struct Case {
    const char* name;
    Matrix X;
    std::vector<std::vector<int64_t>> expected;
  };
  const Case cases[] = {
      // One single column and a coupled pair left over at the end.
      {"single and pair", product({{{1}, {2}, {3}}, kPairA}, {{0}, {1, 2}}), {{0}, {1, 2}}},
      // Coupled pairs on columns {0, 2} and {1, 3}: found only by the exhaustive pass.
      {"interleaved pairs", product({kPairA, kPairB}, {{0, 2}, {1, 3}}), {{0, 2}, {1, 3}}},
      // A constant column is a factor of its own; a repeated point does not matter.
      {"constant and duplicate",
       product({{{1}, {2}, {3}}, {{4}}, {{10}, {20}}}, {{0}, {1}, {2}}, {{2, 4, 10}}),
       {{0}, {1}, {2}}},
      // All columns constant but one: no structure.
      {"one varying column", product({{{1}, {2}, {3}}, {{4}}}, {{0}, {1}}), {}},
      // A grid with a point missing.
      {"damaged grid", grid(1), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<IndexVector> found = {idx({9})};
    EXPECT_EQ(ta::detectTensorStructure(c.X, found, none), !c.expected.empty());
    EXPECT_EQ(listOf(found), c.expected);
  }
  std::vector<IndexVector> found = {idx({9})};
  EXPECT_FALSE(ta::detectTensorStructure(Matrix(0, 3), found, none));
  EXPECT_TRUE(found.empty());
}

TEST(TensorDetection, TheExhaustivePassStopsAtTheTimeBudget) {
  const Matrix X = product({kPairA, kPairB}, {{0, 2}, {1, 3}});
  qv::toolbox::options::OptionsMap options;
  options["/TA/TensorDecompositionTimeout"] = qv::toolbox::options::OptionValue(0u);
  // Without time every column left joins one factor, which is no structure.
  EXPECT_TRUE(ta::findTensorFactors(X, ta::countUniqueColumnValues(X), options).empty());
  options["/TA/TensorDecompositionTimeout"] = qv::toolbox::options::OptionValue(30u);
  EXPECT_EQ(listOf(ta::findTensorFactors(X, ta::countUniqueColumnValues(X), options)),
            (std::vector<std::vector<int64_t>>{{0, 2}, {1, 3}}));
}

}  // namespace detection

}  // namespace
