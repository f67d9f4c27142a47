#include "opt/nlp/LineSearchMultidimension.h"

#include "opt/adapter/AdapterTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace qx::opt {
namespace {

constexpr double F = kOptimizerInfinity;

// The line bounds of many coordinates are computed on an OpenMP thread team.
TEST(LineSearchMultidimension, ManyCoordinatesGiveTheSameBoundsInParallel) {
  const int n = 1000;
  std::mt19937 engine(7);
  std::uniform_real_distribution<double> u(-1, 1);
  Eigen::VectorXd x0(n), d(n);
  for (int i = 0; i < n; ++i) x0[i] = 0.5 * u(engine), d[i] = u(engine);
  auto adapter =
      std::make_shared<testing::FakeNLPAdapter>(Eigen::VectorXd::Constant(n, -1), Eigen::VectorXd::Constant(n, 1),
                                                [](const Eigen::VectorXd& x) { return x.sum(); });
  LineSearchMultidimension line(adapter, nullptr, 0, 1e-8, 1e-6);
  line.setupStraightLine(x0, d);
  double lo = -F, hi = F, outerLo = F, outerHi = -F;
  for (int i = 0; i < n; ++i) {
    const double a = (-1 - x0[i]) / d[i], b = (1 - x0[i]) / d[i];
    lo = std::max(lo, std::min(a, b));
    hi = std::min(hi, std::max(a, b));
    outerLo = std::min(outerLo, std::min(a, b));
    outerHi = std::max(outerHi, std::max(a, b));
  }
  EXPECT_EQ(line.lowerBound(), lo);
  EXPECT_EQ(line.upperBound(), hi);
  EXPECT_EQ(line.lowerOuterBound(), outerLo);
  EXPECT_EQ(line.upperOuterBound(), outerHi);
}

}  // namespace
}  // namespace qx::opt
