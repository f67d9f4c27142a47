// Reference statistics gathered block by block: Welford and Chan updates against two-pass
// sums, blocks merged in the order of their first point whatever their arrival order.

#include "tarn/statistics/OnlineStatistics.h"
#include "tarn/statistics/StatisticsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using namespace qv::k4core::statistics::details;
namespace la = qv::k4core::linalg;
using qv::k4core::statistics::testing::bitsOf;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Three blocks of 2 components; residuals of point 4 are NaN in component 0, the
// reference of point 7 is NaN in component 1 (with a finite residual) and that of point 10
// infinite in component 0 (with a residual of 0): neither reference enters the moments.
struct Blocks {
  std::vector<double> y, e, w;
  const int64_t bounds[4] = {0, 4, 9, 12};
  Blocks() {
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> u(-3, 3), v(0.5, 2);
    for (int64_t i = 0; i < 12; ++i) {
      for (int64_t j = 0; j < 2; ++j) {
        y.push_back(u(gen) + 10 * j);
        e.push_back(std::fabs(u(gen)));
      }
      w.push_back(v(gen));
    }
    e[4 * 2 + 0] = kNaN;
    y[7 * 2 + 1] = kNaN;
    y[10 * 2 + 0] = kInf;
    e[10 * 2 + 0] = 0;
  }
  ReferenceBlockAccumulator block(int b, bool variance) const {
    ReferenceBlockAccumulator a(2, variance);
    for (int64_t i = bounds[b]; i < bounds[b + 1]; ++i) a.addPoint(&y[i * 2], 1, &e[i * 2], 1, w[i]);
    return a;
  }
  // Two-pass weighted sum of squared deviations over the points selected.
  long double m2(int64_t j, bool finiteResidualOnly) const {
    long double W = 0, S = 0;
    for (int64_t i = 0; i < 12; ++i)
      if (keep(i, j, finiteResidualOnly)) W += w[i], S += w[i] * y[i * 2 + j];
    long double M = 0;
    for (int64_t i = 0; i < 12; ++i)
      if (keep(i, j, finiteResidualOnly)) M += w[i] * (y[i * 2 + j] - S / W) * (y[i * 2 + j] - S / W);
    return M;
  }
  bool keep(int64_t i, int64_t j, bool finiteResidualOnly) const {
    return std::isfinite(y[i * 2 + j]) && (!finiteResidualOnly || std::isfinite(e[i * 2 + j]));
  }
};

TEST(OnlineStatistics, BlocksJoinInPointOrderWhateverTheirArrival) {
  const Blocks b;
  std::vector<std::vector<la::Vector>> results;
  for (const std::vector<int>& arrival : {std::vector<int>{0, 1, 2}, std::vector<int>{2, 0, 1}, {1, 2, 0}}) {
    OnlineStatisticsCalculator c(2, true);
    for (int k : arrival) {
      ReferenceBlockAccumulator a = b.block(k, true);
      c.pushBlock(b.bounds[k], b.bounds[k + 1], a);
    }
    results.push_back({c.finalizeMoments(0), c.finalizeMoments(1), c.finiteResidualWeight(), c.minimum(), c.maximum()});
  }
  for (std::size_t r = 1; r < results.size(); ++r)
    for (std::size_t k = 0; k < results[0].size(); ++k)
      for (int64_t j = 0; j < 2; ++j) EXPECT_EQ(bitsOf(results[0][k][j]), bitsOf(results[r][k][j])) << r << k << j;
  for (int64_t j = 0; j < 2; ++j) {
    EXPECT_NEAR(static_cast<double>(b.m2(j, true)), results[0][0][j], 1e-12);
    EXPECT_NEAR(static_cast<double>(b.m2(j, false)), results[0][1][j], 1e-12);
  }
  // Point 4 (NaN residual of component 0) is left out of the finite weight and extremes;
  // the infinite reference of point 10 counts among the extremes only.
  double w0 = 0, lo = kInf;
  for (int64_t i = 0; i < 12; ++i)
    if (i != 4 && i != 10) w0 += b.w[i], lo = std::min(lo, b.y[i * 2]);
  EXPECT_NEAR(w0, results[0][2][0], 1e-12);
  EXPECT_EQ(lo, results[0][3][0]);
  EXPECT_EQ(kInf, results[0][4][0]);
}

TEST(OnlineStatistics, WeightsSinglePointsAndExtremesOnly) {
  // Weight 0 leaves the moments untouched: a component with only such points is NaN.
  OnlineStatisticsCalculator zero(1, true);
  ReferenceBlockAccumulator a(1, true);
  const double y = 3, e = 1;
  a.addPoint(&y, 1, &e, 1, 0.0);
  zero.pushBlock(0, 1, a);
  EXPECT_TRUE(std::isnan(zero.finalizeMoments(0)[0]));
  EXPECT_EQ(3.0, zero.minimum()[0]);

  // One point: M2 is 0.
  OnlineStatisticsCalculator single(1, true);
  ReferenceBlockAccumulator s(1, true);
  s.addPoint(&y, 1, &e, 1, 2.0);
  single.pushBlock(0, 1, s);
  EXPECT_EQ(0.0, single.finalizeMoments(0)[0]);
  EXPECT_EQ(2.0, single.finiteResidualWeight()[0]);

  // Without the variance flag only the extremes are gathered; a NaN reference with a
  // finite residual leaves them unchanged.
  OnlineStatisticsCalculator extremes(1, false);
  ReferenceBlockAccumulator x(1, false);
  const double ys[] = {4, kNaN, -2}, es[] = {0, 1, 2};
  for (int i = 0; i < 3; ++i) x.addPoint(&ys[i], 1, &es[i], 1, 1.0);
  extremes.pushBlock(0, 3, x);
  EXPECT_EQ(-2.0, extremes.minimum()[0]);
  EXPECT_EQ(4.0, extremes.maximum()[0]);

  // Chan's merge of moments equals the moments of all points.
  WeightedMoments p(1), q(1), all(1);
  const double v[] = {1, 4, 2, 8, 5}, w[] = {1, 2, 0.5, 1, 3};
  for (int i = 0; i < 5; ++i) (i < 2 ? p : q).add(0, v[i], w[i]), all.add(0, v[i], w[i]);
  p.merge(q);
  EXPECT_NEAR(all.m2[0], p.m2[0], 1e-12);
  EXPECT_NEAR(all.mean[0], p.mean[0], 1e-14);
  EXPECT_EQ(7.5, p.weight[0]);
}

}  // namespace
