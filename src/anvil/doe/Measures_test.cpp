/*
 * Runs the minimax measure twice on the same generated design, once through the k-d tree and once
 * over all pairs, and requires identical results. The all-pairs value serves as the reference, so
 * no expected distances are written down.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "anvil/doe/Measures.h"

namespace qv {
namespace k4core {
namespace qxdoe {
namespace {

// The strides are in bytes: d = 3 gives 24 a row and 8 an element. The view borrows data, which
// must outlive it.
ByteStridedMatrix rowsOf(const std::vector<double>& data, uint64_t d) {
  return ByteStridedMatrix{data.data(), d * sizeof(double), sizeof(double)};
}

// Unlike ==, this tells 0.0 from -0.0 and accepts two NaNs of the same pattern.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The nearest-neighbour search gives the value of the all-pairs scan bit for bit: random
// designs, clustered points far from the origin, duplicates, initial points, weights.
TEST(Measures, MinimaxByTreeEqualsAllPairs) {
  struct Case {
    uint64_t n, d, initial;
    double offset, spread;
    bool duplicates, normalize;
  };
  // Near 1e6 doubles lie about 1.2e-10 apart, so a spread of 1e-6 leaves coarse, nearly tied
  // distances. The last case has one sample point, whose only neighbours are initial points.
  const std::vector<Case> cases = {
      {300, 2, 0, 0.0, 1.0, false, false},  {500, 10, 0, 0.0, 1.0, false, true}, {200, 3, 50, 0.0, 1.0, false, false},
      {400, 4, 0, 1e6, 1e-6, false, false}, {100, 5, 10, -3.0, 2.0, true, true}, {2, 1, 0, 0.0, 1.0, false, false},
      {1, 3, 4, 0.0, 1.0, false, false},
  };
  std::mt19937 random(17);
  for (const Case& c : cases) {
    std::uniform_real_distribution<double> u(0.0, c.spread);
    std::vector<double> sample(c.n * c.d), initial(c.initial * c.d);
    for (double& v : sample) v = c.offset + u(random);
    for (double& v : initial) v = c.offset + u(random);
    // Copies row 0 over row 1, row 7 over row 8 and so on, giving pairs at distance 0.
    if (c.duplicates)
      for (uint64_t i = 0; i + 1 < c.n; i += 7)
        std::copy(sample.begin() + i * c.d, sample.begin() + (i + 1) * c.d, sample.begin() + (i + 1) * c.d);
    std::vector<double> bounds(2 * c.d);
    for (uint64_t j = 0; j < c.d; ++j) {
      bounds[j] = c.offset;
      // Widths grow with j, so normalizing weights each coordinate differently.
      bounds[c.d + j] = c.offset + c.spread * (j + 1);
    }
    const ByteStridedMatrix b = rowsOf(bounds, c.d);
    const double tree = evaluatePairMeasure(PairMeasure::MinimaxInterpoint, 0, c.d, &b, c.n, rowsOf(sample, c.d),
                                            c.initial, rowsOf(initial, c.d), c.normalize);
    const double pairs = evaluatePairMeasure(PairMeasure::MinimaxInterpoint, 0, c.d, &b, c.n, rowsOf(sample, c.d),
                                             c.initial, rowsOf(initial, c.d), c.normalize, true);
    EXPECT_TRUE(sameBits(tree, pairs)) << c.n << " x " << c.d << ": " << tree << " vs " << pairs;
  }
  // A single point without neighbours: both give the same answer.
  const std::vector<double> one = {0.5, 0.5};
  // The null bounds are not read without normalize, and the lone point's NaN is skipped, so both
  // calls return 0.
  EXPECT_TRUE(sameBits(
      evaluatePairMeasure(PairMeasure::MinimaxInterpoint, 0, 2, nullptr, 1, rowsOf(one, 2), 0, rowsOf(one, 2), false),
      evaluatePairMeasure(PairMeasure::MinimaxInterpoint, 0, 2, nullptr, 1, rowsOf(one, 2), 0, rowsOf(one, 2), false,
                          true)));
}

}  // namespace
}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
