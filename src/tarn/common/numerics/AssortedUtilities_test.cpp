// Latin hypercube designs: one point per cell in every column, reproducible by seed, and
// the best candidate by the smallest inner product of two points (scored on the pool).

#include "tarn/common/numerics/AssortedUtilities.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace {

namespace ex = ::qv::toolbox::exception;

LHSDesignOptions options(int64_t seed, int32_t criterion, int64_t iterations, bool randomize) {
  LHSDesignOptions o;
  o.seed = seed;
  o.criterion = criterion;
  o.iterations = iterations;
  o.randomize = randomize;
  return o;
}

// The smallest inner product of two rows, by plain loops.
double smallestInnerProduct(const linalg::Matrix& m) {
  double best = std::numeric_limits<double>::infinity();
  for (int64_t k = 1; k < m.rows; ++k)
    for (int64_t i = 0; i < k; ++i) {
      double s = 0;
      for (int64_t j = 0; j < m.cols; ++j) s += m(k, j) * m(i, j);
      best = std::min(best, s);
    }
  return best;
}

bool same(const linalg::Matrix& a, const linalg::Matrix& b) {
  if (a.rows != b.rows || a.cols != b.cols) return false;
  for (int64_t i = 0; i < a.rows; ++i)
    for (int64_t j = 0; j < a.cols; ++j)
      if (a(i, j) != b(i, j)) return false;
  return true;
}

TEST(LatinHypercube, OnePointPerCellInEveryColumn) {
  const auto one = options(7, 1, 5, false);
  const linalg::Matrix single = generateLHS(1, 3, &one);
  ASSERT_EQ(1, single.rows);
  for (int64_t j = 0; j < 3; ++j) EXPECT_EQ(0.5, single(0, j));

  const linalg::Matrix centres = generateLHS(4, 3, &one);
  for (int64_t j = 0; j < 3; ++j) {
    std::vector<double> column;
    for (int64_t i = 0; i < 4; ++i) column.push_back(centres(i, j));
    std::sort(column.begin(), column.end());
    EXPECT_EQ((std::vector<double>{0.125, 0.375, 0.625, 0.875}), column);
  }

  const auto random = options(12345, 1, 3, true);
  const linalg::Matrix d = generateLHS(50, 4, &random);
  for (int64_t j = 0; j < 4; ++j) {
    std::vector<int> hits(50, 0);
    for (int64_t i = 0; i < 50; ++i) {
      ASSERT_GE(d(i, j), 0.0);
      ASSERT_LT(d(i, j), 1.0);
      ++hits[static_cast<std::size_t>(std::floor(d(i, j) * 50))];
    }
    EXPECT_EQ(std::vector<int>(50, 1), hits) << j;
  }
  EXPECT_TRUE(same(d, generateLHS(50, 4, &random))) << "one seed, one design";

  EXPECT_EQ(0, generateLHS(0, 3, &random).rows);
  EXPECT_EQ(nullptr, generateLHS(5, 0, &random).data);
  EXPECT_EQ(0, generateLHS(-2, 2, nullptr).rows);
}

TEST(LatinHypercube, KeepsTheCandidateWithTheLargestSmallestInnerProduct) {
  const auto o = options(2026, 1, 6, true);
  // The same engine sequence, candidate by candidate.
  std::mt19937 engine(2026);
  linalg::Matrix best(30, 3);
  fillLatinHypercube(best, true, engine);
  double bestScore = smallestInnerProduct(best);
  int replaced = 0;
  for (int k = 0; k < 6; ++k) {
    linalg::Matrix c(30, 3);
    fillLatinHypercube(c, true, engine);
    const double s = smallestInnerProduct(c);
    if (s > bestScore) bestScore = s, best = c, ++replaced;
  }
  EXPECT_TRUE(same(best, generateLHS(30, 3, &o)));
  // Without scoring the first candidate stays.
  const auto first = options(2026, 0, 6, true);
  std::mt19937 again(2026);
  linalg::Matrix c(30, 3);
  fillLatinHypercube(c, true, again);
  EXPECT_TRUE(same(c, generateLHS(30, 3, &first)));
  EXPECT_GT(replaced, 0) << "the seed makes a later candidate win";
}

TEST(LatinHypercube, CriterionFailuresOnlyWhenScoring) {
  const auto correlation = options(1, 2, 5, true);
  try {
    generateLHS(5, 2, &correlation);
    ADD_FAILURE();
  } catch (const ex::NotImplementedException& e) {
    EXPECT_EQ("\"correlation\" LHS design criterion", ex::attachedOrEmpty<ex::TagName>(e));
  }
  const auto unknown = options(1, 7, 5, true);
  try {
    generateLHS(5, 2, &unknown);
    ADD_FAILURE();
  } catch (const ex::UnknownEnumerator& e) {
    EXPECT_EQ("LHS design criterion", ex::attachedOrEmpty<ex::TagName>(e));
  }
  const auto unscored = options(1, 2, 0, true);
  EXPECT_EQ(5, generateLHS(5, 2, &unscored).rows);
}

// The products add their partial sums as ((s1 + s0) + s2) + s3: with s0 = 1e16, s1 = 1,
// s2 = -1e16 and s3 = 1 that gives 1 (the pairwise (s0 + s1) + (s2 + s3) would give 0),
// and the fifth column is added after them.
TEST(LatinHypercube, SmallestDotProductFollowsItsSummationOrder) {
  linalg::Matrix design(4, 5);
  const double rows[4][5] = {{1, 1, 1, 1, 0.5}, {1e16, 1, -1e16, 1, 2}, {1e16, 1, -1e16, 1, 4}, {3, 3, 3, 3, 3}};
  for (int64_t i = 0; i < 4; ++i)
    for (int64_t j = 0; j < 5; ++j) design(i, j) = rows[i][j];
  // Pairs: (1,0) 1 + 1 = 2; (2,0) 1 + 2 = 3; (2,1) 1e32 + ...; (3, *) larger.
  std::atomic<double> whole(std::numeric_limits<double>::infinity());
  minRowDotProductBody(&whole, design, 0, 3);
  EXPECT_EQ(2.0, whole.load());
  // Any division of the loop gives the same minimum; a chunk holding only row 0 or an
  // empty chunk lowers nothing.
  std::atomic<double> split(std::numeric_limits<double>::infinity());
  minRowDotProductBody(&split, design, 2, 3);
  EXPECT_LT(3.0, split.load());
  minRowDotProductBody(&split, design, 1, 2);
  EXPECT_EQ(3.0, split.load());
  minRowDotProductBody(&split, design, -1, 0);
  minRowDotProductBody(&split, design, 0, 1);
  EXPECT_EQ(2.0, split.load());

  linalg::Matrix single(1, 5);
  for (int64_t j = 0; j < 5; ++j) single(0, j) = 1.0;
  std::atomic<double> none(std::numeric_limits<double>::infinity());
  minRowDotProductBody(&none, single, 0, 0);
  EXPECT_EQ(std::numeric_limits<double>::infinity(), none.load());
}

// Both forms write the option's text under its name, the 32-bit form keeping the low 32
// bits of each element; a strided view is read element by element.
TEST(IndexVectorOption, WritesBothForms) {
  const toolbox::options::OptionVector<int> narrow("//Test/NarrowIndices", "[]");
  const toolbox::options::OptionVector<std::uint64_t> wide("//Test/WideIndices", "[]");
  int64_t storage[6] = {(int64_t{1} << 32) + 5, -1, 7, -1, 0, -1};
  const linalg::IndexVector strided(3, storage, 2);
  toolbox::options::OptionsMap map;
  writeIndexVectorOption(strided, narrow, map);
  writeIndexVectorOption(strided, wide, map);
  EXPECT_EQ("[5,7,0]", toolbox::options::valueToString(map.at("//Test/NarrowIndices")));
  EXPECT_EQ("[4294967301,7,0]", toolbox::options::valueToString(map.at("//Test/WideIndices")));
  EXPECT_EQ((std::vector<int>{5, 7, 0}), narrow.parse(toolbox::options::valueToString(narrow.readValue(map))));
  writeIndexVectorOption(linalg::IndexVector(), narrow, map);
  EXPECT_EQ("[]", toolbox::options::valueToString(map.at("//Test/NarrowIndices")));
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
