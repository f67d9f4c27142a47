// The per-thread chance estimates of a problem: reuse at the same point, leaving a sample
// out, the auxiliary t of mode EXTENDED, the tuning statistics, the scalings and the
// probability transform of the expensive chance constraints.

#include "opt/stochastic/ChanceEstimator.h"

#include "opt/common/CommonTestSupport.h"
#include "opt/common/LoggerManager.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/stochastic/StochasticTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace qx::opt {
namespace {

using testing::FakeStochasticProblem;
using testing::kInf;
using testing::LogRecorder;

std::vector<SideSample> sorted(std::vector<double> values) { return testing::sortedSamples(std::move(values)); }

struct Fixture {
  explicit Fixture(StochasticLayout::StochasticProblemModeEnum mode = StochasticLayout::REDUCED, int sampleSize = 8,
                   int window = 4)
      : options(testing::registry()) {
    fake.n = 1;
    fake.add(-kInf, 0.0, 0, 1, 0.2);  // cheap chance: one upper side
    fake.add(0.0, 1.0, 0, 1, 0.2);    // cheap chance: two sides
    fake.add(-kInf, 0.3, 1, 1, 0.1);  // expensive chance
    fake.add(0.0, 1.0, 0, 0, 0.0);    // expectation
    request.mode = mode;
    request.sampleSize = sampleSize;
    request.regulator = 0.2;
    layout = std::make_unique<StochasticLayout>(options, fake, request, nullptr, nullptr);
    layout->tuningWindow = window;
    estimator = std::make_unique<ChanceEstimator>(
        *layout, LoggerManager::getLogger(LoggerManager::Facility(LoggingFacilityEnum::StochasticProblem)), nullptr);
  }
  FakeStochasticProblem fake;
  OptionsList options;
  StochasticLayout::Request request;
  std::unique_ptr<StochasticLayout> layout;
  std::unique_ptr<ChanceEstimator> estimator;
  std::vector<std::vector<SideSample>> samples = {sorted({-1.0, -0.5, -0.2, 0.1, -0.8, -0.3, -0.05, -1.5}),
                                                  sorted({-0.4, -0.1, -0.9, 0.2, -0.6, -0.7, -0.2, -0.3}),
                                                  sorted({-2.0, -1.0, -0.5, -0.25, 0.5, 0.25, -0.1, -0.6})};
};

TEST(ChanceEstimator, EstimatesAreReusedAtTheSamePoint) {
  LogRecorder log({LoggingFacilityEnum::StochasticProblem});
  Fixture f;
  ASSERT_EQ(f.layout->sidesCount(), 3);
  std::vector<double> t(3), psi(3), slopes(3);
  const double x = 0.25;
  f.estimator->estimate(&x, f.samples, false, -1, false, {t.data(), psi.data(), nullptr, nullptr, slopes.data()});
  EXPECT_EQ(log.containing("GN: start at").size(), 3u);
  // Each side's psi is its own one-side minimum (threshold 0.2, then 0.1 for each of the two sides).
  const double thresholds[3] = {0.2, 0.1, 0.1};
  for (int i = 0; i < 3; ++i) {
    ChanceSideState alone;
    EXPECT_EQ(psi[i], f.estimator->smoothing().estimateSide(alone, f.samples[i], 1.0, thresholds[i], -1, false)) << i;
    EXPECT_EQ(t[i], alone.t);
    EXPECT_EQ(f.estimator->sideValue(0.0, i, 0.0, 0), t[i]);
    EXPECT_EQ(f.estimator->sideValue(0.0, i, 0.0, 6), slopes[i]);
    EXPECT_EQ(f.estimator->isSideExtremal(i), std::fabs(slopes[i]) <= 1.1920928955078125e-10);
  }
  EXPECT_EQ(testing::whatOf<Exception>([&] { f.estimator->sideValue(0.0, 3, 0.0, 0); }),
            "Chance side 3 has no estimate on this thread");
  const std::size_t searches = log.containing("GN: start at").size();
  std::vector<double> again(3);
  f.estimator->estimate(&x, f.samples, false, -1, false, {nullptr, again.data()});
  EXPECT_EQ(again, psi);
  EXPECT_EQ(log.containing("GN: start at").size(), searches);
  // A left-out sample with N < 10000 estimates again, here without sample 3.
  f.estimator->estimate(&x, f.samples, false, 3, false, {nullptr, again.data()});
  EXPECT_GT(log.containing("GN: start at").size(), searches);
  ChanceSideState alone;
  alone.t = t[0];
  EXPECT_EQ(again[0], f.estimator->smoothing().estimateSide(alone, f.samples[0], 1.0, 0.2, 3, false));
  // New scalings make the stored estimates stale.
  const std::size_t before = log.containing("GN: start at").size();
  f.estimator->setScalings({0.5, 0.5, 0.5}, {1, 1, 1});
  f.estimator->estimate(&x, f.samples, false, -1, false, {nullptr, again.data()});
  EXPECT_EQ(log.containing("GN: start at").size(), before + 3);

  // The full request after it estimates again rather than take the left-out estimates
  // (at the R-scaling 0.5 set above).
  std::vector<double> full(3);
  f.estimator->estimate(&x, f.samples, false, 3, false, {nullptr, again.data()});
  f.estimator->estimate(&x, f.samples, false, -1, false, {nullptr, full.data()});
  ChanceSideState whole;
  whole.t = t[0];
  EXPECT_NEAR(full[0], f.estimator->smoothing().estimateSide(whole, f.samples[0], 0.5, 0.2, -1, false), 1e-12);

  // With N >= 10000 a left-out sample takes its summand out of the estimates of the same
  // point, at their t, without a new search: the mean over the other samples at that t.
  Fixture large(StochasticLayout::REDUCED, 10000);
  std::vector<double> largeT(3), largeSlopes(3), frequencies(3);
  large.estimator->estimate(&x, large.samples, false, -1, false, {largeT.data(), psi.data()});
  const std::size_t count = log.containing("GN: start at").size();
  large.estimator->estimate(&x, large.samples, false, 3, false,
                            {nullptr, again.data(), nullptr, frequencies.data(), largeSlopes.data()});
  EXPECT_EQ(log.containing("GN: start at").size(), count);
  for (int i = 0; i < 3; ++i) {
    const PsiValues direct =
        large.estimator->smoothing().evaluatePsi(largeT[i], 1.0, large.layout->chanceSides[i].threshold,
                                                 large.samples[i], 3);
    EXPECT_NEAR(again[i], direct.psi, 1e-12);
    EXPECT_NEAR(largeSlopes[i], direct.slope, 1e-12);
    EXPECT_NEAR(frequencies[i], direct.frequency, 1e-12);
  }
  // The full estimates stay as they were.
  large.estimator->estimate(&x, large.samples, false, -1, false, {nullptr, full.data()});
  EXPECT_EQ(full, psi);
  EXPECT_EQ(log.containing("GN: start at").size(), count);
}

TEST(ChanceEstimator, ExtendedModeTakesTFromThePoint) {
  LogRecorder log({LoggingFacilityEnum::StochasticProblem});
  Fixture f(StochasticLayout::EXTENDED);
  ASSERT_EQ(f.layout->reformulatedVariablesCount(), 4);
  const double x[4] = {0.0, 0.5, 0.25, 1.0};
  std::vector<double> t(3), psi(3);
  f.estimator->estimate(x, f.samples, false, -1, false, {t.data(), psi.data()});
  EXPECT_EQ(t, (std::vector<double>{0.5, 0.25, 1.0}));
  EXPECT_EQ(psi[1], f.estimator->smoothing().evaluatePsi(0.25, 1.0, 0.1, f.samples[1], -1).psi);
  EXPECT_TRUE(log.containing("GN:").empty());
  EXPECT_FALSE(f.estimator->isSideExtremal(0));
  // Another t at the same design is a new point.
  const double y[4] = {0.0, 0.5, 0.5, 1.0};
  f.estimator->estimate(y, f.samples, false, -1, false, {nullptr, psi.data()});
  EXPECT_EQ(psi[1], f.estimator->smoothing().evaluatePsi(0.5, 1.0, 0.1, f.samples[1], -1).psi);
}

TEST(ChanceEstimator, TuningStatisticsFollowTheEstimates) {
  Fixture f(StochasticLayout::REDUCED, 8, 4);
  const double x = 0.0;
  std::vector<double> psi(3), estimates(3), frequencies(3);
  f.estimator->estimate(&x, f.samples, true, -1, false, {nullptr, psi.data(), estimates.data(), frequencies.data()});
  auto& stats = f.estimator->tuningStatistics();
  EXPECT_EQ(stats.count, 1);
  EXPECT_EQ(stats.lastTuned, -1);
  EXPECT_EQ(stats.weight, 1.0);
  // With weight 1 the averages are the first values: the population dispersion of the distances.
  for (int j = 0; j < 3; ++j) {
    double mean = 0, square = 0;
    for (const auto& s : f.samples[j]) mean += s.value / 8, square += s.value * s.value / 8;
    EXPECT_NEAR(stats.data.dispersions[j], std::sqrt(square - mean * mean), 1e-15) << j;
    EXPECT_EQ(stats.data.unfoldedMeans[j], psi[j]);
    EXPECT_EQ(stats.data.probabilities[j], frequencies[j]);
    EXPECT_EQ(stats.data.estimates[j], estimates[j]);
  }
  EXPECT_DOUBLE_EQ(frequencies[0], 1.0 / 8);
  // The second update moves each average by 1/weight, weight = (1 − 1/4)·1 + 1.
  const double first = stats.data.unfoldedMeans[0];
  const double y = 1.0;
  f.estimator->estimate(&y, f.samples, true, -1, false, {nullptr, psi.data()});
  EXPECT_EQ(stats.count, 2);
  EXPECT_EQ(stats.weight, 1.75);
  EXPECT_NEAR(stats.data.unfoldedMeans[0], first + (psi[0] - first) / 1.75, 1e-15);
}

TEST(ChanceEstimator, ExpensiveChancesAreTransformedUnderTheirMask) {
  Fixture f;
  // Reformulated order: expensive chance (index 0), expectation (1), then the three sides.
  ASSERT_EQ(f.layout->expectationConstraints[0].type, StochasticLayout::EXPENSIVE_CHANCE);
  std::vector<double> v = {0.5, 0.5, 0.5, 0.5, 0.5};
  f.estimator->probabilitiesToTransform(v.data(), nullptr);
  EXPECT_DOUBLE_EQ(v[0], -1.1920923981278354e-07);
  EXPECT_EQ(v[1], 0.5);
  EXPECT_EQ(v[2], 0.5);
  f.estimator->probabilitiesFromTransform(v.data(), nullptr);
  EXPECT_NEAR(v[0], 0.5, 1e-15);
  const int32_t mask[5] = {0, 1, 1, 1, 1};
  f.estimator->probabilitiesToTransform(v.data(), mask);
  EXPECT_EQ(v[0], 0.5);
}

}  // namespace
}  // namespace qx::opt
