/*
 * Checks the distance search and the random moves of a continuous problem while several threads
 * may be at work. One test fills a problem with random points and compares its nearest distance
 * with a plain serial loop over a separate copy of them. The other lets four threads draw moves
 * and spaced points from one shared problem, and tallies results outside their bounds for the main
 * thread to check after joining.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <thread>

#include "anvil/doe/techniques/adaptive/AdaptiveProblem.h"
#include "toolbox/parallel/ThreadJobs.h"

namespace qv {
namespace k4core {
namespace qxdoe {
namespace adaptive {
namespace {

namespace par = qv::toolbox::parallel;

// The distance scan runs on the worker pool; its answer is the exact minimum.
TEST(AdaptiveProblemThreads, MinimumDistanceOnThePoolIsExact) {
  par::setMaxThreads(8);
  ContinuousProblem p({{0, 1}, {0, 1}, {0, 1}}, 1);
  for (int k = 0; k < 3; ++k) p.addVariable(k, 0, 1, ContinuousProblem::Continuous);
  const int n = 20000;
  p.allocate(0, n, 0);
  Engine random(5);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<double> stored;
  for (int i = 0; i < n; ++i) {
    const double x[] = {u(random), u(random), u(random)};
    stored.insert(stored.end(), x, x + 3);
    p.appendFullVector(x, nullptr);
  }
  for (int probe = 0; probe < 5; ++probe) {
    const double x[] = {u(random), u(random), u(random)};
    double exact = std::numeric_limits<double>::infinity();
    for (int i = 0; i < n; ++i)
      exact = std::min(exact, std::sqrt(std::pow(x[0] - stored[3 * i], 2) + std::pow(x[1] - stored[3 * i + 1], 2) +
                                        std::pow(x[2] - stored[3 * i + 2], 2)));
    // Each range is 1, so scaled and plain distances agree; threshold 0.0 demands the exact
    // minimum, and the tolerance absorbs rounding differences between the two formulas.
    EXPECT_NEAR(p.minimumDistance(x, 1, 0.0), exact, 1e-15);
  }
  par::setMaxThreads(-1);
}

// Moves from several threads at once are serialised on the problem's lock.
TEST(AdaptiveProblemThreads, ConcurrentMovesStayInBounds) {
  ContinuousProblem p({{0, 1}, {0, 5}}, 3);
  p.addVariable(0, 0, 1, ContinuousProblem::Continuous);
  p.addVariable(1, 0, 5, ContinuousProblem::Stepped);
  p.allocate(0, 100, 0);
  std::vector<std::thread> threads;
  // One counter per thread, so the increments need no lock.
  std::vector<int> bad(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < 500; ++k) {
        const std::vector<double> x = p.perturbPoint({0.2, 0.2}, {0.5, 2});
        // The negated range test also counts a NaN in x[0]; x[1] starts at 2 and may reach 1 to 3.
        if (!(x[0] >= 0 && x[0] <= 1) || std::fabs(x[1] - 2) > 1) ++bad[t];
        const std::vector<double> y = p.randomSpacedPoint();
        if (!(y[0] > 0 && y[0] < 1)) ++bad[t];
      }
    });
  for (auto& t : threads) t.join();
  for (int b : bad) EXPECT_EQ(b, 0);
}

}  // namespace
}  // namespace adaptive
}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
