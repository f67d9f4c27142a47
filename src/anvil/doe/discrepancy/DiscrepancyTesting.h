#pragma once
// Designs for the tests of the discrepancy measure and a direct recount of a reported box.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "anvil/doe/discrepancy/Discrepancy.h"

namespace qv {
namespace k4core {
namespace qxdoe {
namespace testing {

struct Design {
  uint64_t d;
  std::vector<double> data;  // row-major
  uint64_t n() const { return data.size() / d; }
  DesignMatrix view() const { return DesignMatrix{data.data(), n(), d, d}; }
};

// n uniform points in the unit cube; with grid > 0 rounded to multiples of 1/grid (with
// duplicates and points on the faces).
inline Design randomDesign(uint64_t n, uint64_t d, uint32_t seed, double grid = 0) {
  std::mt19937 engine(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Design x{d, std::vector<double>(n * d)};
  for (double& v : x.data) v = grid > 0 ? std::round(u(engine) * grid) / grid : u(engine);
  return x;
}

// Recounts the reported box (points on the faces inside a closed box, outside an open one)
// and checks the count and the value against it.
inline void expectConsistentBox(const Design& x, const std::vector<double>& lower, const std::vector<double>& upper,
                                const DiscrepancyResult<double>& r) {
  uint64_t count = 0;
  double volume = 1, space = 1;
  for (uint64_t j = 0; j < x.d; ++j) {
    volume *= r.upperCorner[j] - r.lowerCorner[j];
    space *= upper[j] - lower[j];
  }
  for (uint64_t i = 0; i < x.n(); ++i) {
    bool in = true;
    for (uint64_t j = 0; j < x.d; ++j) {
      const double v = x.data[i * x.d + j];
      in = in && (r.closedBox ? v >= r.lowerCorner[j] && v <= r.upperCorner[j]
                              : v > r.lowerCorner[j] && v < r.upperCorner[j]);
    }
    count += in;
  }
  EXPECT_EQ(count, r.pointsInBox);
  EXPECT_NEAR(r.value, std::fabs(double(count) / x.n() - volume / space), 1e-12);
}

}  // namespace testing
}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
