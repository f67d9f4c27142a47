#include "opt/doe/DoECriteria.h"

#include "opt/doe/DoETestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qx::opt {
namespace {

using testing::archiveOf;
using testing::doeOptions;
using testing::vec;

std::shared_ptr<ContourDoECriterion> contour(double alpha, std::shared_ptr<LightDesignArchive> data = nullptr) {
  const auto options = doeOptions();
  options->setValue<double>("/DoE/Criterion/Contour/scale_factor", alpha);
  return std::make_shared<ContourDoECriterion>(options, 10.0, data ? data : archiveOf(2, {}), nullptr);
}

// ln E, E = ∫ from −α to α of (α² − t²)·φ(t) dt, from an independent quadrature; the power
// law at α = 7 is the last row, at 2.05 halfway between the rows of 2.0 and 2.1.
TEST(ContourDoECriterion, ConstantsOfTheScaleFactor) {
  const auto lnE = [](double alpha) {
    const int steps = 200000;
    double sum = 0;
    for (int i = 0; i < steps; ++i) {
      const double t = -alpha + (i + 0.5) * 2 * alpha / steps;
      sum += (alpha * alpha - t * t) * std::exp(-0.5 * t * t) / std::sqrt(2 * M_PI);
    }
    return std::log(sum * 2 * alpha / steps);
  };
  EXPECT_NEAR(-contour(2.0)->logNormaliser(), 1.1247552552835522, 1e-9);
  EXPECT_NEAR(-contour(2.0)->logNormaliser(), lnE(2.0), 1e-8);
  EXPECT_NEAR(-contour(7.0)->logNormaliser(), 3.8712010109079955, 1e-9);
  EXPECT_NEAR(-contour(7.0)->logNormaliser(), lnE(7.0), 1e-8);
  EXPECT_EQ(contour(7.0)->coefficient(), 0.00198982);
  EXPECT_EQ(contour(7.0)->exponent(), 3.65979);
  EXPECT_NEAR(contour(2.05)->coefficient(), 0.218116, 1e-12);
  EXPECT_NEAR(contour(2.05)->exponent(), 2.19612, 1e-12);
  EXPECT_EQ(contour(1.0)->coefficient(), 0.411523);
}

// At the level with error 1 and no data the value is ln E; with one design at distance d,
// h = 1 and the space-filling term adds 0.01/d².
TEST(ContourDoECriterion, ValueAtTheLevelAndItsSpaceFillingTerm) {
  const auto empty = contour(2.0);
  EXPECT_NEAR(empty->evaluate(vec({0.3, 0.4}), 10.0, 1.0, 0), 1.1247552552835522, 1e-9);
  const auto near = contour(2.0, archiveOf(2, {{{0.0, 0.0}, {3.0}}}));
  EXPECT_NEAR(near->evaluate(vec({0.3, 0.4}), 10.0, 1.0, 0), 1.1247552552835522 - 0.01 / 0.25, 1e-9);
  const double u = 2.0 / 0.5;
  EXPECT_NEAR(empty->evaluate(vec({0.3, 0.4}), 12.0, 0.5, 0),
              -0.25 * (0.22701 * std::pow(u, 2.18125) - 1.1247552552835522), 1e-9);
}

RegularDoECriterion regular(const std::shared_ptr<LightDesignArchive>& data, const Eigen::VectorXd& lower,
                            const Eigen::VectorXd& upper, const std::vector<int>& integers, double attraction = -1) {
  return RegularDoECriterion(doeOptions(), data, attraction, lower, upper, integers, Eigen::VectorXd(),
                             Eigen::VectorXd(), 1e-5, nullptr);
}

TEST(RegularDoECriterion, SmoothRoundIsFlatAtIntegersAndContinuousAtHalves) {
  EXPECT_NEAR(RegularDoECriterion::smoothRound(2.4), 2.131072, 1e-15);
  EXPECT_NEAR(RegularDoECriterion::smoothRound(2.6), 2.868928, 1e-15);
  EXPECT_EQ(RegularDoECriterion::smoothRound(3.0), 3.0);
  EXPECT_NEAR(RegularDoECriterion::smoothRound(std::nextafter(2.5, 0)), 2.5, 1e-12);
  EXPECT_NEAR(RegularDoECriterion::smoothRound(std::nextafter(2.5, 3)), 2.5, 1e-12);
}

// With fewer than two designs the metric is the box widths along the coordinate axes; an
// integer coordinate is measured through smoothRound; a box that is a point adds nothing.
TEST(RegularDoECriterion, MetricFallsBackToTheBoxAndRoundsIntegers) {
  const auto criterion = regular(archiveOf(2, {{{1.0, 2.0}, {}}}), vec({0, 0}), vec({4, 10}), {1});
  EXPECT_EQ(criterion.scales(), vec({4, 10}));
  EXPECT_NEAR(criterion.metricDistance(vec({1.0, 2.0}), vec({3.0, 2.4})),
              std::hypot(2.0 / 4, (2.131072 - 2) / 10), 1e-15);
  const auto pinned = regular(archiveOf(2, {}), vec({0, 3}), vec({4, 3}), {});
  EXPECT_NEAR(pinned.metricDistance(vec({1.0, 3.0}), vec({3.0, 3.0})), 0.5, 1e-15);
}

// −(mean of 1/d² + the box term + 0): the box term of a variable is 1 − g/m with
// g = t(2 − t), t the distance to the nearer bound over (width · 0.1); a fixed variable adds
// exactly 1.
TEST(RegularDoECriterion, BoxTermOfFreeAndFixedVariables) {
  const auto data = archiveOf(2, {{{0.5, 3.0}, {}}});
  const Eigen::VectorXd x = vec({0.95, 3.0});
  auto both = regular(data, vec({0, 0}), vec({1, 10}), {});
  auto fixed = regular(data, vec({0, 3}), vec({1, 3}), {});
  const double t0 = 0.05 / 0.1, g0 = t0 * (2 - t0);
  // x1 = 3 lies 3 from the lower bound of [0, 10], beyond the band of width 1: g = 1.
  const double dBoth = std::hypot(0.45 / 1, 0.0), dFixed = 0.45;
  EXPECT_NEAR(both.evaluate(x, 0, 0, 0), -(1 / (dBoth * dBoth) + (1 - g0 / 2) + (1 - 1.0 / 2)), 1e-12);
  EXPECT_NEAR(fixed.evaluate(x, 0, 0, 0), -(1 / (dFixed * dFixed) + (1 - g0 / 2) + 1), 1e-12);
  EXPECT_TRUE(std::isnan(regular(archiveOf(2, {}), vec({0, 0}), vec({1, 1}), {}).evaluate(x, 0, 0, 0)));
}

// With constraints the box term is off; attraction 0.5 adds (0.5/N)·max(0, δ − 1)² towards
// the centroid of the neighbours.
TEST(RegularDoECriterion, AttractionPullsTowardsTheCentroid) {
  const auto data = archiveOf(1, {{{0.0}, {}}, {{10.0}, {}}});
  const auto make = [&](double attraction) {
    return RegularDoECriterion(doeOptions(), data, attraction, vec({0}), vec({10}), {}, vec({-1}), vec({1}), 1e-5,
                               nullptr);
  };
  auto plain = make(-0.5), pulled = make(0.5);
  const Eigen::VectorXd x = vec({1.0});
  // The designs carry no constraint values, so none is feasible: the metric is the box width.
  ASSERT_EQ(pulled.scales(), vec({10}));
  const double d0 = 1.0 / pulled.scales()[0], d1 = 9.0 / pulled.scales()[0];
  const double mean = (1 / (d0 * d0) + 1 / (d1 * d1)) / 2;
  EXPECT_NEAR(plain.evaluate(x, 0, 0, 0), -mean, 1e-12);
  const double delta = 4.0 / pulled.scales()[0];
  EXPECT_NEAR(pulled.evaluate(x, 0, 0, 0), -(mean + 0.25 * std::pow(std::max(0.0, delta - 1), 2)), 1e-12);
}

TEST(DoECriteria, TrustableValues) {
  const auto data = archiveOf(1, {{{0.0}, {1.0}}});
  AdaptiveDoECriterion adaptive(doeOptions(), std::make_shared<PieceWiseConstantSimpleModel>(data), nullptr);
  const auto contourCriterion = contour(2.0);
  const auto regularCriterion = regular(data, vec({0}), vec({1}), {});
  const DoECriterionInterface* criteria[3] = {&adaptive, contourCriterion.get(), &regularCriterion};
  for (const DoECriterionInterface* c : criteria) {
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), HUGE_VAL, -HUGE_VAL, 3.5e38, -3.5e38})
      EXPECT_FALSE(c->isTrustable(bad)) << bad;
    EXPECT_TRUE(c->isTrustable(-2.5));
  }
  EXPECT_FALSE(adaptive.isTrustable(0.0));
  EXPECT_TRUE(contourCriterion->isTrustable(0.0));
  EXPECT_TRUE(regularCriterion.isTrustable(0.0));
}

// Where the model cannot predict the value is 1/repulsion (1 without undefined points); at
// the model's prediction with no error it is 0; otherwise the squared departure over the
// squared response scale.
TEST(AdaptiveDoECriterion, DepartureFromTheSimpleModel) {
  AdaptiveDoECriterion empty(doeOptions(), std::make_shared<PieceWiseConstantSimpleModel>(archiveOf(1, {})), nullptr);
  EXPECT_EQ(empty.evaluate(vec({0.5}), 3.0, 1.0, 0), 1.0);
  EXPECT_TRUE(empty.isEmpty());
  const auto data = archiveOf(1, {{{0.0}, {4.0}}, {{1.0}, {2.0}}});
  AdaptiveDoECriterion adaptive(doeOptions(), std::make_shared<PieceWiseConstantSimpleModel>(data), nullptr);
  EXPECT_EQ(adaptive.evaluate(vec({0.1}), 4.0, 0.0, 0), 0.0);
  EXPECT_DOUBLE_EQ(adaptive.evaluate(vec({0.9}), 5.0, 2.0, 0), (9.0 + 4.0) / 9.0);
  EXPECT_EQ(adaptive.dataSize(), 2);
}

}  // namespace
}  // namespace qx::opt
