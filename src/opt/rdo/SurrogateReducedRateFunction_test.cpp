// Tests of the one-level surrogate of the reduced rate function: its grid of levels, its
// refusals, the clamping of model values and the reading of two-level points. The exact
// rates are a closed form supplied by a test subclass (no nested solves here).

#include "opt/rdo/SurrogateReducedRateFunction.h"

#include "opt/common/CommonTestSupport.h"
#include "opt/common/OptException.h"
#include "opt/rdo/CubicSpline.h"
#include "opt/rdo/RDOTestSupport.h"
#include "opt/rdo/SurrogateRateTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace qx {
namespace opt {
namespace {

using testing::vec;
const double kInf = testing::kRDOInfinity;

// One expensive objective and one expensive constraint in (-inf, 1], samples (0, 0), (1, 1):
// both nominal levels are 0.5.
std::shared_ptr<RDOArchiveEntry> entry(int samples = 2) {
  auto data = std::make_shared<RDOConstraintsData>(std::vector<double>{-kInf}, std::vector<double>{1.0}, 0.0,
                                                   std::vector<double>{-1.0}, 0.1, 0.01);
  auto e = std::make_shared<RDOArchiveEntry>(vec({0}), Eigen::VectorXd(), Eigen::VectorXd(), Eigen::VectorXd(),
                                             Eigen::VectorXd(), data, 1, false, nullptr,
                                             std::make_shared<RDOArchiveEntryConfig>(nullptr));
  for (int i = 0; i < samples; ++i) e->sample()->addSample(vec({double(i % 2)}), vec({double(i % 2)}));
  return e;
}

using testing::Rate;
using ClosedForm = testing::ClosedFormRate;

const auto anchor = makeAnchorReduction(0, 1);

// Objective level only, over [lo, hi].
std::unique_ptr<ClosedForm> objectiveOnly(Rate rate, double lo, double hi) {
  return std::make_unique<ClosedForm>(std::move(rate), entry(), anchor, nullptr, &lo, &hi, nullptr, nullptr);
}

TEST(SurrogateReducedRateFunction, OneLevelGridAroundTheCurrentLevel) {
  const Rate rate = [](double f, double) { return 4 * (f - 0.5) * (f - 0.5) + f; };
  auto s = objectiveOnly(rate, 0, 1);
  EXPECT_EQ(s->dimension(), 1);
  EXPECT_FALSE(s->isConstant());
  EXPECT_EQ(s->centerLevels()[0], 0.5);
  // Without a model: the exact value.
  const double t = 0.3;
  EXPECT_DOUBLE_EQ(s->value(&t), rate(0.3, 0));
  s->calls = 0;

  // Budget 1: knots 0, 0.25, 0.5, 0.75 and 1; 0 at the current level, the ends carry the
  // values sampled at 0.25 and 0.75; two exact evaluations.
  ASSERT_TRUE(s->construct(1, nullptr, nullptr, nullptr));
  EXPECT_TRUE(s->hasModel());
  EXPECT_EQ(s->calls, 2);
  const std::vector<double> knots = {0, 0.25, 0.5, 0.75, 1};
  const std::vector<double> values = {rate(0.25, 0), rate(0.25, 0), 0.0, rate(0.75, 0), rate(0.75, 0)};
  for (size_t i = 0; i < knots.size(); ++i) EXPECT_DOUBLE_EQ(s->value(&knots[i]), values[i]) << knots[i];
  // Between the knots: the natural spline through them.
  const CubicSpline spline(knots.data(), values.data(), 5);
  for (double q : {0.1, 0.4, 0.6, 0.9}) {
    EXPECT_DOUBLE_EQ(s->value(&q), std::max(0.0, spline.evaluate(knots.data(), values.data(), q))) << q;
  }
  const double outside = 1.5;
  EXPECT_EQ(testing::whatOf<Exception>([&] { s->value(&outside); }), "Value is outside the input grid");

  // Budget 0 leaves three knots: refused, and the function answers exactly again.
  EXPECT_EQ(testing::whatOf<Exception>([&] { s->construct(0, nullptr, nullptr, nullptr); }), "Too small grid");
  EXPECT_FALSE(s->hasModel());
  EXPECT_DOUBLE_EQ(s->value(&outside), rate(1.5, 0));
}

TEST(SurrogateReducedRateFunction, NegativeModelValuesAreZero) {
  // Values 0, 0, 0, 1, 1 at 0, 0.25, 0.5, 0.75, 1: the spline dips below 0 between 0.25 and 0.5.
  auto s = objectiveOnly([](double f, double) { return f > 0.6 ? 1.0 : 0.0; }, 0, 1);
  ASSERT_TRUE(s->construct(1, nullptr, nullptr, nullptr));
  const std::vector<double> knots = {0, 0.25, 0.5, 0.75, 1}, values = {0, 0, 0, 1, 1};
  const CubicSpline spline(knots.data(), values.data(), 5);
  const double q = 0.4;
  ASSERT_LT(spline.evaluate(knots.data(), values.data(), q), 0.0);
  EXPECT_EQ(s->value(&q), 0.0);
}

TEST(SurrogateReducedRateFunction, GridSkipsUndefinedValuesAndStopsAtTheCurrentLevel) {
  // The current level 0.5 at the lower end: no knot below it, the lower end keeps 0. Budget
  // 3 over [0.5, 1] samples 0.5625, 0.6875, 0.8125, 0.9375; the undefined one is skipped.
  const Rate rate = [](double f, double) { return f > 0.8 && f < 0.9 ? NAN : f; };
  auto s = objectiveOnly(rate, 0.5, 1);
  EXPECT_EQ(s->centerLevels()[0], 0.5);
  ASSERT_TRUE(s->construct(3, nullptr, nullptr, nullptr));
  EXPECT_EQ(s->calls, 4);
  for (double q : {0.5, 0.5625, 0.6875, 0.9375}) {
    EXPECT_DOUBLE_EQ(s->value(&q), q == 0.5 ? 0.0 : q) << q;
  }
  const double hi = 1;
  EXPECT_DOUBLE_EQ(s->value(&hi), 0.9375);
}

TEST(SurrogateReducedRateFunction, CollapsedFirstRangeReadsTheSecondLevel) {
  const Rate rate = [](double f, double c) { return 10 * f + (c - 0.5) * (c - 0.5); };
  const double f = 0.5, clo = 0, chi = 1;
  ClosedForm s(rate, entry(), anchor, anchor, &f, &f, &clo, &chi);
  EXPECT_EQ(s.dimension(), 2);
  EXPECT_FALSE(s.isConstant());
  EXPECT_EQ(s.centerLevels(), vec({0.5, 0.5}));
  // Exact: the constraint level from its own position.
  const double point[2] = {0.9, 0.3};
  EXPECT_DOUBLE_EQ(s.value(point), rate(0.5, 0.3));
  ASSERT_TRUE(s.construct(1, nullptr, nullptr, nullptr));
  // Knots 0, 0.25, 0.5, 0.75, 1 over the constraint level, sampled at objective level 0.5.
  const double atKnot[2] = {0.9, 0.25};
  EXPECT_DOUBLE_EQ(s.value(atKnot), rate(0.5, 0.25));
  const double atCentre[2] = {-7, 0.5};
  EXPECT_EQ(s.value(atCentre), 0.0);
}

TEST(SurrogateReducedRateFunction, RangesAgreeingToATenthOfSinglePrecisionCollapse) {
  const double lo = 1.0, hi = 1.0 + 1e-8, far = 1.0 + 1e-6;
  const Rate rate = [](double f, double) { return f; };
  // A collapsed range and a proper one: one varying level.
  ClosedForm s(rate, entry(), anchor, anchor, &lo, &hi, &lo, &far);
  EXPECT_EQ(s.lowerLevels()[0], s.upperLevels()[0]);
  EXPECT_DOUBLE_EQ(s.lowerLevels()[0], 1.0 + 5e-9);
  EXPECT_FALSE(s.isConstant());
  // The current level 0.5 lies below the range: clamped to its lower end.
  EXPECT_EQ(s.centerLevels()[1], 1.0);
}

TEST(SurrogateReducedRateFunction, EntryWithoutSamplesIsRefused) {
  auto e = entry(0);
  const double lo = 0, hi = 1;
  ClosedForm s([](double f, double) { return f; }, e, anchor, nullptr, &lo, &hi, nullptr, nullptr);
  testing::LogRecorder log({LoggingFacilityEnum::RDO});
  const auto logger = LoggerManager::getLogger(LoggingFacilityEnum::RDO);
  EXPECT_FALSE(s.construct(5, nullptr, logger, nullptr));
  EXPECT_FALSE(s.hasModel());
  EXPECT_EQ(log.containing("Start constructing surrogated reduced rate function").size(), 1u);
  EXPECT_EQ(log.containing("Done  constructing surrogated reduced rate function, status FAILED").size(), 1u);
  EXPECT_THROW(SurrogateReducedRateFunction(e, nullptr, nullptr), Exception);
}

}  // namespace
}  // namespace opt
}  // namespace qx
