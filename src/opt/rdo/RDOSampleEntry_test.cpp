// Tests of the sample entry and of the constraints data it uses: statistics, paired
// dispersions, chance-constraint indicators and frequencies, jackknife errors and the hull test.

#include "opt/rdo/RDOSampleEntry.h"

#include "opt/rdo/RDOConstraintsData.h"
#include "opt/rdo/RDOTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace qx {
namespace opt {
namespace {

using testing::vec;
const double kInf = testing::kRDOInfinity;

using testing::noConstraints;

TEST(RDOConstraintsData, RegulatorValues) {
  struct Case {
    double initial, minimal, regulator, minimalRegulator, switchPoint, junction;
  };
  const Case cases[] = {
      {0.5, 0.01, 0.35355339059327373, 0.01, 0.465614929726356, 0.8660254037844386},
      {0.1, 0.01, 0.1, 0.01, 0.2644120761058629, 0.9899494936611666},
      {0.1, 0.2, 0.2, 0.2, 0.2 * std::acosh(1 / (0.2 * std::sqrt(2.0))), std::sqrt(1 - 0.08)},
      {0.1, 0.0, 0.1, 2.220446049250313e-12, 0.2644120761058629, 0.9899494936611666},
  };
  for (const auto& c : cases) {
    RDOConstraintsData data({0}, {1}, 0.0, {0.1}, c.initial, c.minimal);
    EXPECT_DOUBLE_EQ(data.regulator(), c.regulator) << c.initial << " " << c.minimal;
    EXPECT_DOUBLE_EQ(data.minimalRegulator(), c.minimalRegulator);
    EXPECT_NEAR(data.switchPoint(), c.switchPoint, 1e-14);
    EXPECT_NEAR(data.junctionValue(), c.junction, 1e-15);
    EXPECT_EQ(data.tolerance(), 1.1920928955078125e-7);
  }
  RDOConstraintsData data({-kInf * 10, 0}, {1, kInf * 10}, 0.01, {0, 0.1}, 0.1, 0.01);
  EXPECT_EQ(data.lower()[0], -kInf);
  EXPECT_EQ(data.upper()[1], kInf);
  ASSERT_EQ(data.chance().size(), 1u);
  EXPECT_EQ(data.chance()[0], std::make_pair(1, 0.1));
  EXPECT_TRUE(data.setRegulator(1.0));
  EXPECT_EQ(data.regulator(), 0.35355339059327373);
  EXPECT_NEAR(data.switchPoint(), 0.465614929726356, 1e-14);
  EXPECT_FALSE(data.setRegulator(1.0));
  EXPECT_TRUE(data.setRegulator(0.0));
  EXPECT_EQ(data.regulator(), 0.01);
  RDOConstraintsData plain({0}, {1}, 0.0, {0}, 0.1, 0.01);
  EXPECT_FALSE(plain.setRegulator(0.3));
  EXPECT_EQ(plain.regulator(), 0.1);
}

TEST(RDOConstraintsData, SmoothedIndicatorJoinsItsPieces) {
  // Upper bound 0 only: the indicator of x is σ(x); the side without a bound adds nothing.
  RDOConstraintsData data({-kInf}, {0}, 0.0, {0.1}, 0.1, 0.01);
  const double E = data.switchPoint(), T = data.junctionValue(), R = data.regulator();
  auto at = [&](double x) { return data.smoothedChanceIndicators(vec({x}))[0]; };
  EXPECT_NEAR(at(0.0), 0.5, 1e-15);
  EXPECT_NEAR(at(E), (1 + T) / 2, 1e-12);
  EXPECT_NEAR(at(E + 1e-9) - at(E - 1e-9), 2e-9 * R, 1e-12);
  EXPECT_NEAR(at(-E + 1e-9) - at(-E - 1e-9), 2e-9 * R, 1e-12);
  EXPECT_NEAR(at(2.0), (2 - E) * R + (T + 1) / 2, 1e-15);
  EXPECT_NEAR(at(0.05), (std::tanh(0.5) + 1) / 2, 1e-15);
  // Inside the bound the line ends at 0: (-0.3 + E) R + (1 - T) / 2 is still above it.
  EXPECT_NEAR(at(-0.3), (-0.3 + E) * R + (1 - T) / 2, 1e-15);
  EXPECT_GT(at(-0.3), 0.0);
  EXPECT_EQ(at(-1.0), 0.0);
  EXPECT_EQ(at(-1e6), 0.0);
  // Exact indicators count a raw value beyond a bound.
  EXPECT_EQ(data.chanceIndicators(vec({7}), vec({0.5}), true)[0], 1.0);
  EXPECT_EQ(data.chanceIndicators(vec({7}), vec({-0.5}), true)[0], 0.0);
  EXPECT_NEAR(data.chanceIndicators(vec({7}), vec({0.0}), false)[0], 0.5, 1e-15);
  EXPECT_EQ(data.chanceIndicators(vec({7}), vec({-3.0}), false)[0], 0.0);
}

TEST(RDOConstraintsData, SmoothedIndicatorsDoNotHideViolations) {
  // One realization of ten beyond the upper bound 0, the others far inside it: the mean of
  // the smoothed indicators is no lower than the violation frequency 0.1 (realizations that
  // hold the bound, or the absent lower bound, used to pull it below 0).
  RDOConstraintsData data({-kInf}, {0}, 0.0, {0.1}, 0.1, 0.01);
  double mean = data.smoothedChanceIndicators(vec({0.5}))[0];
  for (int i = 0; i < 9; ++i) mean += data.smoothedChanceIndicators(vec({-3.0}))[0];
  mean /= 10;
  EXPECT_GE(mean, 0.1);
  EXPECT_LT(mean, 0.11);
  // Both bounds finite: a realization between them far from both adds nothing.
  RDOConstraintsData two({-5}, {5}, 0.0, {0.1}, 0.1, 0.01);
  EXPECT_EQ(two.smoothedChanceIndicators(vec({0.0}))[0], 0.0);
  EXPECT_NEAR(two.smoothedChanceIndicators(vec({5.0}))[0], 0.5, 1e-15);
}

TEST(RDOSampleEntry, MeansAndStandardErrors) {
  RDOSampleEntry entry(noConstraints(), 1, false);
  entry.addSample(vec({1}), Eigen::VectorXd());
  EXPECT_EQ(entry.standardErrors(false)[0], 0.0);
  entry.addSample(vec({3}), Eigen::VectorXd());
  EXPECT_EQ(entry.means(false)[0], 2.0);
  EXPECT_NEAR(entry.standardErrors(false)[0], 0.7071067811865475, 1e-15);
  // Storage grows past its first ten columns.
  for (int i = 0; i < 23; ++i) entry.addSample(vec({2}), Eigen::VectorXd());
  EXPECT_EQ(entry.samplesCount(), 25);
  EXPECT_NEAR(entry.means(false)[0], 2.0, 1e-15);
  EXPECT_NEAR(entry.standardErrors(false)[0], std::sqrt(2.0 / 25) / 5, 1e-15);
}

TEST(RDOSampleEntry, PairedDispersionIsLeaveOneOut) {
  RDOSampleEntry entry(noConstraints(), 2, true);
  entry.addSample(vec({1, 99}), Eigen::VectorXd());
  EXPECT_EQ(entry.means(false)[1], 0.0);
  entry.addSample(vec({3, 99}), Eigen::VectorXd());
  entry.addSample(vec({5, 99}), Eigen::VectorXd());
  // Population deviations of {3, 5}, {1, 5}, {1, 3}: 1, 2, 1.
  std::vector<double> stored;
  entry.readSamples([&](const auto& s, int m) {
    for (int j = 0; j < m; ++j) stored.push_back(s(1, j));
  });
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_NEAR(stored[0], 1, 1e-14);
  EXPECT_NEAR(stored[1], 2, 1e-14);
  EXPECT_NEAR(stored[2], 1, 1e-14);
  EXPECT_NEAR(entry.means(false)[1], 4.0 / 3, 1e-14);
  // sqrt(2/9) / sqrt(3) scaled by sqrt(2 · 3).
  EXPECT_NEAR(entry.standardErrors(false)[1], 2.0 / 3, 1e-14);
}

// One chance constraint: at least 1, violated with probability at most 0.1.
std::shared_ptr<RDOConstraintsData> chanceAtLeastOne(double regulator = 0.1) {
  return std::make_shared<RDOConstraintsData>(std::vector<double>{1}, std::vector<double>{kInf}, 0.0,
                                              std::vector<double>{0.1}, regulator, 0.01);
}

TEST(RDOSampleEntry, ChanceFrequenciesAndTheirErrors) {
  RDOSampleEntry entry(chanceAtLeastOne(), 1, false);
  entry.addSample(vec({0}), vec({0.5}));
  EXPECT_EQ(entry.means(true)[1], 1.0);
  EXPECT_EQ(entry.standardErrors(true)[1], 1.0);
  EXPECT_EQ(entry.standardErrors(false)[1], 0.0);
  EXPECT_EQ(entry.constraintViolationErrors(true)[0], 0.0);
  for (double raw : {2.0, 3.0, 0.0, 4.0}) entry.addSample(vec({0}), vec({raw}));
  EXPECT_DOUBLE_EQ(entry.means(true)[1], 0.4);
  EXPECT_NEAR(entry.standardErrors(true)[1], std::sqrt(0.24 / 5), 1e-15);
  // The violation of a frequency is measured against the threshold.
  EXPECT_NEAR(entry.constraintViolations(true)[0], 0.4 - 0.1 - 1.1920928955078125e-7, 1e-15);
  EXPECT_NEAR(entry.maximalViolation(true), 0.4 - 0.1 - 1.1920928955078125e-7, 1e-15);

  RDOSampleEntry outside(chanceAtLeastOne(), 1, false);
  for (double raw : {0.0, -3.0, 0.9, 0.2}) outside.addSample(vec({0}), vec({raw}));
  EXPECT_EQ(outside.means(true)[1], 1.0);
  EXPECT_EQ(outside.standardErrors(true)[1], 0.25);
}

TEST(RDOSampleEntry, RefreshFollowsTheRegulator) {
  auto data = chanceAtLeastOne(0.1);
  RDOSampleEntry entry(data, 1, false);
  for (double raw : {0.9, 1.05, 1.2, 3.0}) entry.addSample(vec({raw}), vec({raw}));
  const double before = entry.means(false)[1];
  EXPECT_TRUE(data->setRegulator(0.3));
  EXPECT_TRUE(entry.refreshChanceConstraints());
  RDOSampleEntry fresh(chanceAtLeastOne(0.3), 1, false);
  for (double raw : {0.9, 1.05, 1.2, 3.0}) fresh.addSample(vec({raw}), vec({raw}));
  EXPECT_NE(entry.means(false)[1], before);
  EXPECT_NEAR(entry.means(false)[1], fresh.means(false)[1], 1e-15);
  EXPECT_NEAR(entry.standardErrors(false)[1], fresh.standardErrors(false)[1], 1e-15);
  EXPECT_EQ(entry.means(false)[0], fresh.means(false)[0]);
  RDOSampleEntry empty(data, 1, false);
  EXPECT_FALSE(empty.refreshChanceConstraints());
  RDOSampleEntry plain(noConstraints(), 1, false);
  plain.addSample(vec({1}), Eigen::VectorXd());
  EXPECT_FALSE(plain.refreshChanceConstraints());
}

TEST(RDOSampleEntry, JackknifeViolationErrors) {
  auto data = std::make_shared<RDOConstraintsData>(std::vector<double>{0}, std::vector<double>{1}, 0.0,
                                                   std::vector<double>{0}, 0.1, 0.01);
  RDOSampleEntry entry(data, 1, false);
  EXPECT_EQ(entry.maximalViolationError(nullptr, nullptr, nullptr, false), 0.0);
  entry.addSample(vec({0}), vec({1.5}));
  entry.addSample(vec({0}), vec({2.5}));
  const double tol = 1.1920928955078125e-7;
  EXPECT_NEAR(entry.constraintViolations(false)[0], 1.0 - tol, 1e-15);
  // The violation is linear in the mean here: the jackknife gives s / sqrt(n) = 0.5.
  EXPECT_NEAR(entry.constraintViolationErrors(false)[0], 0.5, 1e-15);
  EXPECT_NEAR(entry.maximalViolationError(nullptr, nullptr, nullptr, false), 0.5, 1e-15);
  // A cheap constraint violated more than every leave-one-out mean hides the variation.
  const Eigen::VectorXd cheap = vec({10}), lower = vec({0}), upper = vec({1});
  EXPECT_EQ(entry.maximalViolationError(&cheap, &lower, &upper, false), 0.0);
  RDOSampleEntry unconstrained(noConstraints(), 1, false);
  EXPECT_EQ(unconstrained.constraintViolationErrors(false).size(), 0);
  EXPECT_EQ(unconstrained.maximalViolation(false), 0.0);
}

TEST(RDOSampleEntry, HullTest) {
  RDOSampleEntry entry(noConstraints(), 2, false);
  EXPECT_FALSE(entry.isInsideHull(vec({0, 0})));
  for (auto s : {vec({0, 0}), vec({1, 0}), vec({0, 1})}) entry.addSample(s, Eigen::VectorXd());
  EXPECT_TRUE(entry.isInsideHull(vec({0.2, 0.2})));
  EXPECT_TRUE(entry.isInsideHull(vec({1, 0})));
  EXPECT_TRUE(entry.isInsideHull(vec({0.5, 0.5})));
  EXPECT_FALSE(entry.isInsideHull(vec({0.6, 0.6})));
  EXPECT_FALSE(entry.isInsideHull(vec({-0.1, 0.5})));
  EXPECT_FALSE(entry.isInsideHull(vec({0.1})));
  // The LP follows a new sample.
  entry.addSample(vec({1, 1}), Eigen::VectorXd());
  EXPECT_TRUE(entry.isInsideHull(vec({0.6, 0.6})));
  const auto pool = entry.solverPoolState();
  EXPECT_EQ(pool.first, 4);
  EXPECT_EQ(pool.second, 4);
}

}  // namespace
}  // namespace opt
}  // namespace qx
