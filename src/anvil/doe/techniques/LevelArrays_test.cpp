#include "anvil/doe/techniques/LevelArrays.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qv {
namespace k4core {
namespace qxdoe {
namespace noa {
namespace {

// J2 from its definition: the sum over row pairs of the squared weighted agreement.
uint64_t bruteCriterion(const LevelColumns& x, const std::vector<uint16_t>& levels, std::size_t last) {
  uint64_t sum = 0;
  for (std::size_t b = 0; b < x[0].size(); ++b)
    for (std::size_t a = 0; a < b; ++a) {
      uint64_t delta = 0;
      for (std::size_t j = 0; j <= last; ++j) delta += x[j][a] == x[j][b] ? levels[j] : 0;
      sum += delta * delta;
    }
  return sum;
}

TEST(LevelArrays, CriteriaAndBoundsOfSmallArrays) {
  // The full factorial 2 x 3 meets its bound: J2(1) = B(1) = 51.
  const LevelColumns full = {{0, 1, 0, 1, 0, 1}, {0, 0, 1, 1, 2, 2}};
  const std::vector<uint16_t> l23 = {2, 3};
  EXPECT_EQ(orthogonalityBounds(l23, 6), (std::vector<uint64_t>{0, 51}));
  EXPECT_EQ(orthogonalityCriteria(full, l23), (std::vector<uint64_t>{0, 51}));
  EXPECT_EQ(nominalError(orthogonalityCriteria(full, l23), orthogonalityBounds(l23, 6)), 0.0);

  // Two equal 2-level columns: J2(1) = 32 against 16.
  const LevelColumns twins = {{0, 0, 1, 1}, {0, 0, 1, 1}};
  const std::vector<uint16_t> l22 = {2, 2};
  EXPECT_EQ(orthogonalityCriteria(twins, l22), (std::vector<uint64_t>{0, 32}));
  EXPECT_EQ(orthogonalityBounds(l22, 4), (std::vector<uint64_t>{0, 16}));
  EXPECT_DOUBLE_EQ(nominalError({0, 32}, {0, 16}), 1 / std::sqrt(2.0));

  // One factor: nothing is scored.
  EXPECT_EQ(orthogonalityCriteria({{0, 1, 1}}, {2}), (std::vector<uint64_t>{0}));
  EXPECT_EQ(orthogonalityBounds({2}, 3), (std::vector<uint64_t>{0}));
  EXPECT_TRUE(orthogonalityCriteria({}, {}).empty());

  // Row ranges add up to the whole, and agree with the definition.
  const LevelColumns x = {{0, 1, 2, 0, 1, 2, 0}, {1, 1, 0, 0, 1, 0, 1}, {0, 3, 2, 1, 0, 2, 3}};
  const std::vector<uint16_t> lx = {3, 2, 4};
  for (std::size_t last = 0; last < 3; ++last) {
    EXPECT_EQ(prefixCriterion(x, lx, last), bruteCriterion(x, lx, last));
    EXPECT_EQ(prefixCriterion(x, lx, last, 0, 4) + prefixCriterion(x, lx, last, 4), bruteCriterion(x, lx, last));
  }
  const auto all = orthogonalityCriteria(x, lx);
  EXPECT_EQ(all[1], bruteCriterion(x, lx, 1));
  EXPECT_EQ(all[2], bruteCriterion(x, lx, 2));
}

TEST(LevelArrays, BoundsOfMoreLevelsThanRunsStopAtZeroAndLargeOnesSaturate) {
  // B(i) = N (E (N - E) + i (i + 1) N) / 2 by hand, N = 8, levels 5 5 2 2 2 2:
  // i = 1: E = 10, 10 * -2 + 2 * 8 = -4, B = -16; i = 2: E = 12, 12 * -4 + 6 * 8 = 0;
  // i = 3: E = 14, -84 + 96 = 12, B = 48; i = 4: E = 16, -128 + 160 = 32, B = 128;
  // i = 5: E = 18, -180 + 240 = 60, B = 240. J2 is a sum of squares: -16 becomes 0.
  EXPECT_EQ(orthogonalityBounds({5, 5, 2, 2, 2, 2}, 8), (std::vector<uint64_t>{0, 0, 0, 48, 128, 240}));
  // Two factors of 10 levels in 10 runs: 10 (20 * -10 + 2 * 10) / 2 = -900; a Latin
  // arrangement (every level once per column) reaches J2 = 0.
  EXPECT_EQ(orthogonalityBounds({10, 10}, 10), (std::vector<uint64_t>{0, 0}));
  const LevelColumns latin = {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {3, 7, 1, 0, 9, 2, 8, 4, 6, 5}};
  EXPECT_EQ(orthogonalityCriteria(latin, {10, 10}), (std::vector<uint64_t>{0, 0}));
  EXPECT_EQ(nominalError(orthogonalityCriteria(latin, {10, 10}), orthogonalityBounds({10, 10}, 10)), 0.0);
  // Bounds beyond 64 bits: (2^32 - 1) (131068 (2^32 - 131069) + 2 (2^32 - 1)) / 2 is about
  // 1.2e24, and so is every bound for 2^64 - 1 runs.
  EXPECT_EQ(orthogonalityBounds({65534, 65534}, 4294967295u), (std::vector<uint64_t>{0, kAllOnes}));
  EXPECT_EQ(orthogonalityBounds({2, 2, 3}, kAllOnes), (std::vector<uint64_t>{0, kAllOnes, kAllOnes}));
}

TEST(LevelArrays, RowCodesMultiplicitiesAndCombinationCounts) {
  const LevelColumns x = {{1, 0, 1, 1}, {2, 0, 2, 1}};
  const std::vector<uint16_t> levels = {2, 3};
  std::vector<uint64_t> codes = {7, 7, 7, 7};
  computeRowCodes(x, levels, codes, 1, 3);
  EXPECT_EQ(codes, (std::vector<uint64_t>{7, 0, 5, 7}));
  computeRowCodes(x, levels, codes);
  EXPECT_EQ(codes, (std::vector<uint64_t>{5, 0, 5, 4}));
  EXPECT_EQ(pointMultiplicities(codes, nullptr), (std::vector<uint32_t>{2, 1, 2, 1}));
  EXPECT_EQ(pointMultiplicities({9, 9, 9}, nullptr), (std::vector<uint32_t>{3, 3, 3}));
  // Colliding codes of different rows are told apart by their levels.
  const LevelColumns different = {{0, 1}};
  EXPECT_EQ(pointMultiplicities({4, 4}, &different), (std::vector<uint32_t>{1, 1}));
  EXPECT_EQ(levelCombinationCounts(2, 4, x, levels), (std::vector<uint64_t>{1, 0, 0, 0, 1, 2}));
  EXPECT_EQ(levelCombinationCounts(1, 2, x, levels), (std::vector<uint64_t>{1, 1}));
  computeRowCodes({}, levels, codes);
  EXPECT_TRUE(codes.empty());
}

TEST(LevelArrays, CriterionSaturatesInsteadOfWrapping) {
  // 64 agreeing factors of 65534 levels give squared deltas near 1.8e13; about 10^6 pairs
  // of equal rows pass 2^64.
  const uint16_t L = 65534;
  const std::vector<uint16_t> levels(64, L);
  LevelColumns x(64, Column(1500, 0));
  EXPECT_EQ(prefixCriterion(x, levels, 63), kAllOnes);
  EXPECT_LT(prefixCriterion(x, levels, 0), kAllOnes);
  const auto criteria = orthogonalityCriteria(x, levels);
  EXPECT_EQ(criteria.back(), kAllOnes);
}

}  // namespace
}  // namespace noa
}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
