/*
 * Runs safe evaluation and coordinate wrapping over lambdas that turn NaN on a chosen part of the
 * line, so that the points a retreat visits can be worked out by hand. The test line records the
 * coordinates whose value was asked for, which shows the order of the retreat and that a known
 * anchor is not evaluated again. The wrap tests bind a shifted or mirrored coordinate over such a
 * line and check results in the wrap's own coordinate. A trace recorder has to be declared before
 * the line it listens to, because an objective decides in its constructor whether it traces.
 */
#include "opt/nlp/LineSearchObjective.h"

#include "opt/common/OptException.h"
#include "opt/nlp/LineSearchTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qx::opt {
namespace {

using testing::FunctionLine;
using testing::TraceRecorder;

constexpr double F = kOptimizerInfinity;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(LineSearchObjective, EvaluateAcceptsValuesUpToTheInfiniteBound) {
  TraceRecorder trace;
  FunctionLine line([](double t) { return t; });
  double r = 0;
  EXPECT_TRUE(line.evaluate(F, r, false));
  EXPECT_EQ(r, F);
  EXPECT_FALSE(line.evaluate(1e39, r, false));
  // A rejected result is still written out: 1e39 is finite as a double but exceeds F, so the call
  // returns false and leaves 1e39 in r.
  EXPECT_EQ(r, 1e39);
  EXPECT_FALSE(line.evaluate(kNaN, r, false));
  const auto lines = trace.containing("Got NaN/Inf objective value at line coordinate");
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_NE(lines[0].find("1e+39"), std::string::npos);
}

TEST(LineSearchObjective, DerivativeOfAnObjectiveWithoutOneThrows) {
  FunctionLine line([](double t) { return t; });
  EXPECT_FALSE(line.hasDerivative());
  EXPECT_EQ(testing::whatOf<InvalidProblem>([&] { line.derivative(1.0); }), "Gradient is NOT available");
}

TEST(LineSearchObjective, SafeEvaluationRetreatsHalfwayUntilAValueIsFound) {
  TraceRecorder trace;
  FunctionLine line([](double t) { return t > 0.3 ? kNaN : t * t; });
  double t = 1.0, v = 0;
  // False reports a moved coordinate, not a missing result: 1 and 0.5 give NaN, then 0.25 succeeds
  // and t and v hold that pair.
  EXPECT_FALSE(line.safeValue(t, v, 0.0, 0.0));
  EXPECT_EQ(t, 0.25);
  EXPECT_EQ(v, 0.0625);
  EXPECT_EQ(line.visited, (std::vector<double>{1.0, 0.5, 0.25}));
  const auto lines = trace.containing("Due to NaN/Inf problem with objective line coordinate had been corrected");
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_NE(lines[0].find("from 1 to 0.25"), std::string::npos);
}

TEST(LineSearchObjective, SafeEvaluationFallsBackOntoTheAnchorWithoutEvaluatingIt) {
  // The function is 7 at the anchor while the caller says 5, so the returned value tells which of
  // the two was used.
  FunctionLine line([](double t) { return t == 2.0 ? 7.0 : kNaN; });
  double t = 3.0, v = 0;
  EXPECT_FALSE(line.safeValue(t, v, 2.0, 5.0));
  EXPECT_EQ(t, 2.0);
  EXPECT_EQ(v, 5.0);  // the anchor's known value, not the function's
  for (double x : line.visited) EXPECT_NE(x, 2.0);
  // The retreat stops once the gap is within the relative zero tolerance.
  const double last = line.visited.back();
  // The bound is about 2.7e-11; a gap of 1 halved repeatedly first falls below it at 2^-36, about
  // 1.5e-11.
  EXPECT_LE(std::fabs(last - 2.0), 2 * (2.0 + 1) * 2.220446049250313e-12 * 2);
}

TEST(LineSearchObjective, SecondAnchorIsTriedOnlyWhenTheFirstRetreatReachesItsAnchor) {
  {
    TraceRecorder trace;
    FunctionLine line([](double t) { return t > 0.6 ? kNaN : 1.0; });
    double t = 1.0, v = 0;
    EXPECT_FALSE(line.safeValue2(t, v, 0.0, 3.0, 10.0, 4.0));
    EXPECT_EQ(t, 0.5);
    EXPECT_TRUE(trace.containing("corrected").empty());
  }
  {
    // NaN left of 2, finite from 2 on: the first retreat toward 0 fails all the way.
    FunctionLine line([](double t) { return t < 2.0 ? kNaN : t; });
    double t = 1.0, v = 0;
    // The second retreat restarts from 1, not from the anchor 0 where the first ended: from 0 the
    // midpoint toward 3 would be 1.5, still NaN.
    EXPECT_FALSE(line.safeValue2(t, v, 0.0, 3.0, 3.0, 4.0));
    EXPECT_EQ(t, 2.0);  // 1 → 2 (midpoint toward 3) succeeds
    EXPECT_EQ(v, 2.0);
  }
}

TEST(LineSearchObjective, ValueAndDerivativeMustBothBeFinite) {
  TraceRecorder trace;
  FunctionLine line([](double t) { return t; }, [](double t) { return t > 0.3 ? kNaN : 2 * t; });
  double t = 1.0, v = 0, s = 0;
  EXPECT_FALSE(line.safeValueAndDerivative(t, v, s, 0.0, 0.0, -1.0));
  EXPECT_EQ(t, 0.25);
  EXPECT_EQ(v, 0.25);
  EXPECT_EQ(s, 0.5);
  EXPECT_EQ(
      trace.containing("Due to NaN/Inf problem with objective/gradient line coordinate had been corrected").size(), 1U);
}

TEST(LineSearchObjectiveWrap, MirroredWrapMapsCoordinatesSlopesAndBounds) {
  FunctionLine inner([](double t) { return t * t; }, [](double t) { return 2 * t; }, 0.0, 10.0);
  LineSearchObjectiveWrap wrap(nullptr);
  wrap.bind(5.0, -1, &inner);
  // The inner coordinate is 5 − t, so the ends swap: inner 10 becomes −5 and inner 0 becomes 5.
  EXPECT_EQ(wrap.lowerBound(), -5.0);
  EXPECT_EQ(wrap.upperBound(), 5.0);
  EXPECT_EQ(wrap.value(2.0), 9.0);
  EXPECT_EQ(wrap.derivative(2.0), -6.0);
  double t = 7.0;
  EXPECT_FALSE(wrap.project(t));
  EXPECT_EQ(t, 5.0);
  // Safe operations map in and out: t = 1 is the inner 4, slope −8 there.
  double v = 0, s = 0;
  t = 1.0;
  // The anchor's data is given in wrap terms too: t = 0 is the inner 5, with value 25 and the
  // inner slope 10 negated.
  EXPECT_TRUE(wrap.safeValueAndDerivative(t, v, s, 0.0, 25.0, -10.0));
  EXPECT_EQ(t, 1.0);
  EXPECT_EQ(v, 16.0);
  EXPECT_EQ(s, -8.0);
  EXPECT_EQ(wrap.retreat(4.0, 0.0), 2.0);
}

TEST(LineSearchObjectiveWrap, MirroredSafeRetreatReturnsInWrapCoordinates) {
  // Inner NaN below 3: wrap origin 5, mirrored, t = 4 is inner 1; toward anchor t = 0
  // (inner 5) the retreats visit inner 3 (t = 2), which is finite.
  FunctionLine inner([](double x) { return x < 3.0 ? kNaN : x; }, [](double) { return 1.0; });
  LineSearchObjectiveWrap wrap(nullptr);
  wrap.bind(5.0, -1, &inner);
  double t = 4.0, s = 0;
  EXPECT_TRUE(wrap.safeDerivative(t, s, 0.0, -1.0));  // slopes are finite everywhere
  EXPECT_EQ(t, 4.0);
  EXPECT_EQ(s, -1.0);
  double v = 0;
  EXPECT_FALSE(wrap.safeValue(t, v, 0.0, 5.0));
  EXPECT_EQ(t, 2.0);
  EXPECT_EQ(v, 3.0);
}

TEST(LineSearchObjectiveWrap, BindingRules) {
  FunctionLine withSlope([](double t) { return t; }, [](double) { return 1.0; });
  FunctionLine without([](double t) { return t; });
  struct Analytic : FunctionLine {
    using FunctionLine::FunctionLine;
    bool hasAnalyticDerivative() const override { return false; }
  } notAnalytic([](double t) { return t; }, [](double) { return 1.0; });
  LineSearchObjectiveWrap wrap(nullptr);
  wrap.bind(0.0, 0, &withSlope);
  EXPECT_EQ(wrap.value(3.0), -3.0);  // direction 0 mirrors
  wrap.bind(0.0, 1, &notAnalytic);
  EXPECT_FALSE(wrap.hasAnalyticDerivative());
  wrap.bind(0.0, 1, &without);  // no derivative: the other flags stay
  EXPECT_FALSE(wrap.hasDerivative());
  // The line bound last inherits an analytic flag of true, so the false seen here is left from the
  // binding before it.
  EXPECT_FALSE(wrap.hasAnalyticDerivative());
  // Infinite bounds stay within ±F after the shift.
  wrap.bind(1e38 * 3, 1, &withSlope);
  // Shifting −F by −3e38 would pass −F, so the lower end is cut there, while the upper end simply
  // moves.
  EXPECT_EQ(wrap.lowerBound(), -F);
  EXPECT_EQ(wrap.upperBound(), F - 3e38);
  wrap.bind(-3e38, -1, &withSlope);
  EXPECT_EQ(wrap.lowerBound(), -F);
  EXPECT_EQ(wrap.upperBound(), F - 3e38);
}

}  // namespace
}  // namespace qx::opt
