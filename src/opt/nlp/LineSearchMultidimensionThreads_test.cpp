#include "opt/nlp/LineSearchMultidimension.h"

#include "opt/adapter/AdapterTestSupport.h"
#include "toolbox/parallel/OpenMPRegionsTestSupport.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <random>

namespace qx::opt {
namespace {

using qv::toolbox::parallel::testing::openMPRegionsOpened;

constexpr double F = kOptimizerInfinity;

// The line bounds of many coordinates are computed on an OpenMP thread team.
TEST(LineSearchMultidimension, ManyCoordinatesGiveTheSameBoundsInParallel) {
  const int n = 100000;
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

// Lines get their bounds on the calling thread without entering the OpenMP run time unless
// a team of at least two threads gets 32768 coordinates or more each: a team on fewer
// waits longer for its threads than the merge takes (on a thousand coordinates a region
// made runs of the optimizer ten times slower on a loaded machine), and a team of one is
// never opened. The bounds are the same for any team size.
TEST(LineSearchMultidimension, OnlyManyCoordinatesOpenAParallelRegion) {
  struct Case {
    int n;
    int regions[2];  // with 1 and 4 threads
  };
  const Case cases[] = {{1, {0, 0}},     {5, {0, 0}},     {640, {0, 0}},   {1000, {0, 0}},
                        {65535, {0, 0}}, {65536, {0, 1}}, {200000, {0, 1}}};
  const int savedThreads = omp_get_max_threads();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    std::mt19937 engine(11);
    std::uniform_real_distribution<double> u(-1, 1);
    Eigen::VectorXd x0(c.n), d(c.n);
    for (int i = 0; i < c.n; ++i) x0[i] = 0.5 * u(engine), d[i] = u(engine);
    double lo = -F, hi = F, outerLo = F, outerHi = -F;
    for (int i = 0; i < c.n; ++i) {
      const double a = (-1 - x0[i]) / d[i], b = (1 - x0[i]) / d[i];
      lo = std::max(lo, std::min(a, b));
      hi = std::min(hi, std::max(a, b));
      outerLo = std::min(outerLo, std::min(a, b));
      outerHi = std::max(outerHi, std::max(a, b));
    }
    auto adapter =
        std::make_shared<testing::FakeNLPAdapter>(Eigen::VectorXd::Constant(c.n, -1), Eigen::VectorXd::Constant(c.n, 1),
                                                  [](const Eigen::VectorXd& x) { return x.sum(); });
    for (int t = 0; t < 2; ++t) {
      const int threads = t == 0 ? 1 : 4;
      SCOPED_TRACE(threads);
      omp_set_num_threads(threads);
      LineSearchMultidimension line(adapter, nullptr, 0, 1e-8, 1e-6);
      const int before = openMPRegionsOpened();
      line.setupStraightLine(x0, d);
      EXPECT_EQ(openMPRegionsOpened() - before, c.regions[t]);
      EXPECT_EQ(line.lowerBound(), lo);
      EXPECT_EQ(line.upperBound(), hi);
      EXPECT_EQ(line.lowerOuterBound(), outerLo);
      EXPECT_EQ(line.upperOuterBound(), outerHi);
    }
  }
  omp_set_num_threads(savedThreads);
}

}  // namespace
}  // namespace qx::opt
