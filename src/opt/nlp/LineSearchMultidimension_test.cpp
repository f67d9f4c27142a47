/*
 * Runs searches and probes along lines through n-dimensional points against a fake adapter whose
 * objective, gradient, box and constraints are small lambdas. A typical case places the adapter at
 * a start, builds a LineSearchMultidimension over it, and then either sets up a line and asks for
 * values at chosen coordinates or passes a one-dimensional search from the factory to
 * searchAlongDirection. The adapter's current point is the shared state: evaluations and searches
 * move it, and the checks read the outcome from it and from the status. The last test calls the
 * feasible step helpers directly, without a line.
 */
#include "opt/nlp/LineSearchMultidimension.h"

#include "opt/adapter/AdapterTestSupport.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/nlp/FeasibleSteps.h"
#include "opt/nlp/LineSearchImprove.h"
#include "opt/nlp/LineSearchInterface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qx::opt {
namespace {

using testing::vec;
using Type = LineSearchInterfaceFactory::LineSearchInterfaceTypeEnum;
using S = LineSearchInterface::LineSearchStatusEnum;
// Marks a missing limit, as in a constraint row from −F to 1 that is bounded from above alone.
constexpr double F = kOptimizerInfinity;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The fake NLP adapter with a gradient (when given) and a point clamped into its box.
class Adapter : public testing::FakeNLPAdapter {
 public:
  using Gradient = std::function<Eigen::VectorXd(const Eigen::VectorXd&)>;
  // The flags are set from g_, since g has been moved from by then. Without a gradient function
  // both are off, which tells a search to work on values.
  Adapter(const Eigen::VectorXd& lower, const Eigen::VectorXd& upper, ScalarFunction f, Gradient g = nullptr)
      : FakeNLPAdapter(lower, upper, std::move(f)), g_(std::move(g)) {
    gradient = analytic = static_cast<bool>(g_);
  }
  // The base receives the clamped point, so currentPoint() can differ from the x asked for: in the
  // box [0, 1] × [0, 10] the point (25, 25) becomes (1, 10). Tests that run past a bound rely on
  // this.
  void setCurrentPoint(const Eigen::VectorXd& x, bool keepFrame, int32_t frameArgument) override {
    FakeNLPAdapter::setCurrentPoint(x.cwiseMax(*lowerBounds()).cwiseMin(*upperBounds()), keepFrame, frameArgument);
  }
  // The gradient belongs to the clamped current point, so the point has to be set first. An empty
  // g_ would throw std::bad_function_call here, hence the gradient flag must stay off without one.
  ConstVectorPtr objectiveGradient() override {
    ++gradientRequests;
    return std::make_shared<Eigen::VectorXd>(g_(*currentPoint()));
  }
  // Counts up for the adapter's whole life; tests compare it with 0 to see whether a gradient was
  // asked for at all.
  int gradientRequests = 0;

 private:
  Gradient g_;
};

// The registry is filled once, on the first call, and shared afterwards, while each call makes a
// new list over it.
std::shared_ptr<OptionsList> options() {
  static const auto registry = std::make_shared<const Registry>([](Registry& r) {
    LineSearchInterface::registerOptions(r);
    LineSearchImprove::registerOptions(r);
  });
  return std::make_shared<OptionsList>(registry);
}

// The minimum is 0 at (1, 1). At the usual start (−1.2, 1) the value is 100 · 0.44² + 2.2² = 24.2.
double rosenbrock(const Eigen::VectorXd& x) { return 100 * std::pow(x[1] - x[0] * x[0], 2) + std::pow(1 - x[0], 2); }
// At (−1.2, 1) this gives (−215.6, −88), of length about 232.87.
Eigen::VectorXd rosenbrockGradient(const Eigen::VectorXd& x) {
  return vec({-400 * x[0] * (x[1] - x[0] * x[0]) - 2 * (1 - x[0]), 200 * (x[1] - x[0] * x[0])});
}

// From (0.5, 0.5) along (1, −2), x meets its bounds at t = ±0.5 and y at t = ±0.25. The inner
// bounds intersect these intervals, giving ±0.25 where the first coordinate stops; the outer ones
// span them, giving ±0.5 where the last one stops.
TEST(LineSearchMultidimension, StraightLineBounds) {
  auto adapter = std::make_shared<Adapter>(vec({0, 0}), vec({1, 1}), [](const Eigen::VectorXd& x) { return x.sum(); });
  LineSearchMultidimension line(adapter, nullptr, 0, 1e-8, 1e-6);
  line.setupStraightLine(vec({0.5, 0.5}), vec({1, -2}));
  EXPECT_EQ(line.lowerBound(), -0.25);
  EXPECT_EQ(line.upperBound(), 0.25);
  EXPECT_EQ(line.lowerOuterBound(), -0.5);
  EXPECT_EQ(line.upperOuterBound(), 0.5);
  // Outside the box the interval still holds 0.
  line.setupStraightLine(vec({2, 0.5}), vec({1, 0}));
  // x = 2 + t lies in [0, 1] for t from −2 to −1, so the upper end is raised from −1 to 0. The
  // second coordinate has direction 0 and sets no limit.
  EXPECT_EQ(line.lowerBound(), -2);
  EXPECT_EQ(line.upperBound(), 0);
  // A zero direction leaves the start values.
  line.setupStraightLine(vec({0.5, 0.5}), vec({0, 0}));
  // No coordinate contributes, so the running maximum and minimum keep what they started with. The
  // outer pair is therefore crossed, F below and −F above, and must not be read as an interval.
  EXPECT_EQ(line.lowerBound(), -F);
  EXPECT_EQ(line.upperBound(), F);
  EXPECT_EQ(line.lowerOuterBound(), F);
  EXPECT_EQ(line.upperOuterBound(), -F);
}

// The curve is x(t) = x0 + t·d + t²·b, with x0 at t = 0. The other two points sit at their
// distances from x0 on opposite sides: A at t = √2 and B at t = −√5.
TEST(LineSearchMultidimension, CurvedLinePassesThroughItsThreePoints) {
  auto adapter =
      std::make_shared<Adapter>(vec({-10, -10}), vec({10, 10}), [](const Eigen::VectorXd& x) { return x.sum(); });
  LineSearchMultidimension line(adapter, nullptr, 0, 1e-8, 1e-6);
  const Eigen::VectorXd x0 = vec({0, 0}), A = vec({1, 1}), B = vec({-1, 2});
  ASSERT_TRUE(line.setupCurvedLine(x0, A, B));
  EXPECT_FALSE(line.isStraight());
  const double c = (A - x0).norm(), e = (B - x0).norm();
  // The stated return type evaluates the sum into a vector; a deduced one would hand back a lazy
  // Eigen expression.
  auto at = [&](double t) -> Eigen::VectorXd {
    return line.lineOrigin() + t * line.lineDirection() + t * t * line.lineSecondOrderTerm();
  };
  EXPECT_NEAR((at(c) - A).norm(), 0, 1e-12);
  EXPECT_NEAR((at(-e) - B).norm(), 0, 1e-12);
  // The slope along the curve is the gradient times x'(t) = d + 2t·b.
  auto graded = std::make_shared<Adapter>(vec({-10, -10}), vec({10, 10}), rosenbrock, rosenbrockGradient);
  LineSearchMultidimension curve(graded, nullptr, 0, 1e-8, 1e-6);
  ASSERT_TRUE(curve.setupCurvedLine(x0, A, B));
  // At t = 0 the second order term would drop out of both the point and the slope, so a coordinate
  // away from 0 is needed to test it.
  const double t = 0.3;
  const Eigen::VectorXd xt = x0 + t * curve.lineDirection() + t * t * curve.lineSecondOrderTerm();
  EXPECT_NEAR(curve.derivative(t),
              rosenbrockGradient(xt).dot(curve.lineDirection() + 2 * t * curve.lineSecondOrderTerm()), 1e-10);
  EXPECT_NEAR(curve.value(t), rosenbrock(xt), 1e-12);
  // Coinciding points are refused; the line stays marked curved with the new origin.
  line.setupStraightLine(x0, vec({1, 0}));
  EXPECT_FALSE(line.setupCurvedLine(vec({3, 3}), A, A));
  // The straight setup just before matters here: without it the flag would still be false from the
  // first curve and this check would show nothing.
  EXPECT_FALSE(line.isStraight());
  EXPECT_EQ(line.lineOrigin(), vec({3, 3}));
}

// Checks the accepted point against the Wolfe conditions themselves, recomputed from the function
// and its gradient, so it does not depend on which step the search happens to pick.
TEST(LineSearchMultidimension, WolfeSearchAlongTheSteepestDescentOfRosenbrock) {
  for (const Type type : {Type::WOLFE, Type::STRONG_WOLFE}) {
    auto adapter = std::make_shared<Adapter>(vec({-2, -2}), vec({2, 2}), rosenbrock, rosenbrockGradient);
    adapter->placePoint(vec({-1.2, 1}));
    const Eigen::VectorXd x0 = *adapter->currentPoint();
    // With a direction of length 1 the line coordinate equals the distance from x0, which lets t
    // be recovered below as a norm.
    const Eigen::VectorXd d = -rosenbrockGradient(x0) / rosenbrockGradient(x0).norm();
    LineSearchMultidimension line(adapter, nullptr, 0, 1e-10, 1e-6);
    auto ls = LineSearchInterfaceFactory::create(type, options(), false);
    LineSearchStatus status;
    line.searchAlongDirection(status, ls, d, 0, false);
    ASSERT_EQ(status.value(), S::SUCCESS) << status.toString();
    const Eigen::VectorXd x = *adapter->currentPoint();
    const double t = (x - x0).norm();
    const double g0 = rosenbrockGradient(x0).dot(d), gt = rosenbrockGradient(x).dot(d);
    EXPECT_NEAR((x0 + t * d - x).norm(), 0, 1e-12);  // on the line
    // Sufficient decrease: the value must lie on or below a line through the start with a small
    // fraction of the initial slope. Here g0 is about −232.87, so that line falls by roughly 14.8
    // per unit of t.
    EXPECT_LE(rosenbrock(x), rosenbrock(x0) + 0.0635654519882309 * t * g0);
    // g0 is negative. The weak condition therefore bounds the new slope from below alone and lets
    // it be steeply positive, while the strong one limits its size on both sides.
    if (type == Type::WOLFE) {
      EXPECT_GE(gt, 0.879984093944516 * g0);
    } else {
      EXPECT_LE(std::fabs(gt), 0.879984093944516 * std::fabs(g0));
    }
    // The line starts at coordinate 0, so the accepted coordinate and the distance travelled
    // agree.
    EXPECT_NEAR(line.suggestedStep(), t, 1e-12);
  }
}

// No gradient is given, so the searches have to work from values. Along (−1, 0) from (3, 2) the
// objective is (2 − t)² + 28, which starts at 32 with slope −4; the −4 in the checks below is that
// slope.
TEST(LineSearchMultidimension, DerivativeFreeSearchesDecreaseAQuadratic) {
  for (const Type type : {Type::GOLDSTEIN, Type::ARMIJO}) {
    auto f = [](const Eigen::VectorXd& x) { return std::pow(x[0] - 1, 2) + 4 * std::pow(x[1] + 0.5, 2) + 3; };
    auto adapter = std::make_shared<Adapter>(vec({-5, -5}), vec({5, 5}), f);
    adapter->placePoint(vec({3, 2}));
    LineSearchMultidimension line(adapter, nullptr, 0, 1e-10, 1e-6);
    auto ls = LineSearchInterfaceFactory::create(type, options(), false);
    LineSearchStatus status;
    line.searchAlongDirection(status, ls, vec({-1, 0}), 0, false);  // the minimum along it: x = 1
    ASSERT_EQ(status.value(), S::SUCCESS) << status.toString();
    const Eigen::VectorXd x = *adapter->currentPoint();
    // Exact equality is meant: a coordinate whose direction is 0 must come through the search
    // unchanged.
    EXPECT_EQ(x[1], 2);
    const double t = 3 - x[0];
    const double f0 = f(vec({3, 2}));
    EXPECT_LE(f(x), f0 + 0.0635654519882309 * t * -4 + 1e-9);
    // The Goldstein rule also refuses steps that are too short. With this quadratic its two limits
    // admit t from about 0.48 to about 3.75, whereas Armijo has the upper limit alone.
    if (type == Type::GOLDSTEIN) {
      EXPECT_GE(f(x), f0 + 0.879984093944516 * t * -4 - 1e-9);
    }
  }
}

TEST(LineSearchMultidimension, DifferenceGradientsCanBeLeftAside) {
  // Off, a gradient obtained by differences (n evaluations each) is never asked for and the
  // search runs on values; an analytic gradient is used either way.
  struct Case {
    bool analytic;
    bool differenceGradients;
    // Expected to hold when the gradient is analytic or difference gradients are allowed; it fails
    // just when both are off.
    bool gradientUsed;
  };
  for (const Case c :
       {Case{true, true, true}, Case{true, false, true}, Case{false, true, true}, Case{false, false, false}}) {
    SCOPED_TRACE(::testing::Message() << "analytic " << c.analytic << ", difference gradients "
                                      << c.differenceGradients);
    auto f = [](const Eigen::VectorXd& x) { return std::pow(x[0] - 1, 2) + 4 * std::pow(x[1] + 0.5, 2) + 3; };
    auto g = [](const Eigen::VectorXd& x) { return vec({2 * (x[0] - 1), 8 * (x[1] + 0.5)}); };
    auto adapter = std::make_shared<Adapter>(vec({-5, -5}), vec({5, 5}), f, g);
    // The constructor turned on both flags because g is given. Clearing this one alone leaves a
    // gradient on offer that counts as obtained by differences.
    adapter->analytic = c.analytic;
    adapter->placePoint(vec({3, 2}));
    LineSearchMultidimension line(adapter, nullptr, 0, 1e-10, 1e-6);
    line.useDifferenceGradients(c.differenceGradients);
    auto ls = LineSearchInterfaceFactory::create(Type::GOLDSTEIN, options(), false);
    LineSearchStatus status;
    line.searchAlongDirection(status, ls, vec({-1, 0}), 0, false);
    ASSERT_EQ(status.value(), S::SUCCESS) << status.toString();
    EXPECT_LT(f(*adapter->currentPoint()), f(vec({3, 2})));
    EXPECT_EQ(line.hasDerivative(), c.gradientUsed);
    // The counter backs up hasDerivative(): it shows whether the adapter was really asked, not
    // just what the line reports.
    EXPECT_EQ(adapter->gradientRequests > 0, c.gradientUsed) << adapter->gradientRequests;
  }
}

// The status starts as SUCCESS so that NO_CHANGE can come from nothing but the call. The search
// must return before it evaluates the objective, hence the count of 0.
TEST(LineSearchMultidimension, ZeroDirectionDoesNothing) {
  auto adapter = std::make_shared<Adapter>(vec({0}), vec({1}), [](const Eigen::VectorXd& x) { return x[0]; });
  LineSearchMultidimension line(adapter, nullptr, 0, 1e-8, 1e-6);
  LineSearchStatus status = S::SUCCESS;
  EXPECT_EQ(line.searchAlongDirection(status, LineSearchInterfaceFactory::create(Type::ARMIJO, options(), false),
                                      vec({0}), 1, true)
                .value(),
            S::NO_CHANGE);
  EXPECT_EQ(adapter->objectiveEvaluations, 0);
}

// The adapter clamps each trial into the box: t = 5 gives (1, 5) and t = 25 gives (1, 10). The
// objective keeps falling up to that corner, so both pushes are improvements.
TEST(LineSearchMultidimension, BoundaryIsPushedWhileSomeCoordinatesCanMove) {
  // x reaches its bound 1 at t = 1, y goes on to 10: the pushes try t = 5 and 25.
  auto f = [](const Eigen::VectorXd& x) { return -(x[0] + x[1]); };
  auto adapter = std::make_shared<Adapter>(vec({0, 0}), vec({1, 10}), f, [](const Eigen::VectorXd&) {
    return vec({-1, -1});
  });
  adapter->placePoint(vec({0, 0}));
  LineSearchMultidimension line(adapter, nullptr, 0, 1e-10, 1e-6);
  auto ls = LineSearchInterfaceFactory::create(Type::WOLFE, options(), false);
  LineSearchStatus status;
  line.searchAlongDirection(status, ls, vec({1, 1}), 0, false);
  EXPECT_EQ(status.value(), S::BOUNDARY);
  EXPECT_EQ(*adapter->currentPoint(), vec({1, 10}));
  // The pushes carried the point beyond t = 1, so a slope from the search's own end would not
  // belong to (1, 10).
  EXPECT_FALSE(ls->resultSlopeValid);
  // This is the coordinate tried, not the one where the corner is first met: y already reaches 10
  // at t = 10.
  EXPECT_EQ(line.suggestedStep(), 25);
}

// The same falling objective is stopped in two ways, and the status has to tell them apart: a
// violated constraint gives a feasible boundary, an undefined objective does not.
TEST(LineSearchMultidimension, InfeasibleEndsAreFeasibleBoundariesAndUndefinedOnesNot) {
  auto f = [](const Eigen::VectorXd& x) { return -x[0]; };
  auto g = [](const Eigen::VectorXd&) { return vec({-1}); };
  {
    // x ≤ 1 as a constraint: the search stops at the feasible boundary.
    auto adapter = std::make_shared<Adapter>(vec({-10}), vec({10}), f, g);
    // The single row has no lower limit and the upper limit 1, well inside the box bound 10, so
    // the constraint is met before the box.
    adapter->setConstraints(vec({-F}), vec({1}), vec({0}), [](const Eigen::VectorXd& x) { return vec({x[0]}); });
    adapter->placePoint(vec({0}));
    LineSearchMultidimension line(adapter, nullptr, 0, 1e-10, 1e-6);
    LineSearchStatus status;
    line.searchAlongDirection(status, LineSearchInterfaceFactory::create(Type::WOLFE, options(), false), vec({1}), 0,
                              false);
    EXPECT_EQ(status.value(), S::FEASIBLE_BOUNDARY);
    const double x = (*adapter->currentPoint())[0];
    EXPECT_GT(x, 0);
    EXPECT_LE(x, 1);
    EXPECT_TRUE(adapter->isCurrentFeasible(1e-6));
  }
  {
    // A NaN objective beyond 1 is no feasible boundary.
    auto adapter = std::make_shared<Adapter>(
        vec({-10}), vec({10}), [](const Eigen::VectorXd& x) { return x[0] > 1 ? kNaN : -x[0]; }, g);
    // The limit 100 cannot be reached inside the box [−10, 10], so constraints are present but
    // never the reason for stopping; NaN beyond 1 is.
    adapter->setConstraints(vec({-F}), vec({100}), vec({0}), [](const Eigen::VectorXd& x) { return vec({x[0]}); });
    adapter->placePoint(vec({0}));
    LineSearchMultidimension line(adapter, nullptr, 0, 1e-10, 1e-6);
    LineSearchStatus status;
    line.searchAlongDirection(status, LineSearchInterfaceFactory::create(Type::WOLFE, options(), false), vec({1}), 0,
                              false);
    EXPECT_EQ(status.value(), S::NAN_INF_BOUNDARY);
    EXPECT_LE((*adapter->currentPoint())[0], 1);
  }
}

// The prediction is linear. A trial at t = 4 has constraint value 5 against 1 at the start, so the
// limit 2 is crossed after (2 − 1) / (5 − 1) of the way, at t = 1. Halving from 4 would pass
// through 2 and 1 by luck, but from 10 it would go 5, 2.5, 1.25, 0.625 and miss the boundary.
TEST(LineSearchMultidimension, RetreatAimsAtTheConstraintCrossing) {
  // x + 1 ≤ 2 along x from 0: the retreat from an infeasible trial goes to the crossing
  // the constraint values predict, so the search ends on the boundary itself.
  auto adapter = std::make_shared<Adapter>(
      vec({-10}), vec({10}), [](const Eigen::VectorXd& x) { return -x[0]; },
      [](const Eigen::VectorXd&) { return vec({-1}); });
  adapter->setConstraints(vec({-F}), vec({2}), vec({0}), [](const Eigen::VectorXd& x) { return vec({x[0] + 1}); });
  adapter->placePoint(vec({0}));
  LineSearchMultidimension line(adapter, nullptr, 0, 1e-10, 1e-6);
  LineSearchStatus status;
  line.searchAlongDirection(status, LineSearchInterfaceFactory::create(Type::WOLFE, options(), false), vec({1}), 0,
                            false);
  EXPECT_EQ(status.value(), S::FEASIBLE_BOUNDARY);
  EXPECT_NEAR((*adapter->currentPoint())[0], 1, 1e-9);
  // The flag remembers that a trial was infeasible, even though the search ends on a feasible
  // point.
  EXPECT_TRUE(line.infeasiblePointMet());
}

TEST(LineSearchMultidimension, CorrectionStepsBringInfeasiblePointsBackAndAreReapplied) {
  // x + y ≤ 1: the corrector steps straight down onto the boundary.
  struct Down : CorrectionStepGenerator {
    // Lets the test tell a reused correction from a newly computed one.
    int calls = 0;
    bool correctionStep(const std::shared_ptr<NLPAdapterInterface>& adapter, const std::shared_ptr<const LoggerData>&,
                        Eigen::VectorXd& step, double) override {
      ++calls;
      const Eigen::VectorXd x = *adapter->currentPoint();
      // The y step makes x + y equal to 1 exactly: at (1.1, 0) it is (0, −0.1), at (2, 0) it is
      // (0, −1). The current point has to be the uncorrected trial for this to hold.
      step = vec({0, 1 - x[0] - x[1]});
      return true;
    }
  } corrector;
  auto adapter =
      std::make_shared<Adapter>(vec({-10, -10}), vec({10, 10}), [](const Eigen::VectorXd& x) { return -x[0]; });
  adapter->setConstraints(vec({-F}), vec({1}), vec({0}), [](const Eigen::VectorXd& x) { return vec({x[0] + x[1]}); });
  // The line gets the plain address of the corrector, which is declared earlier in this scope and
  // so outlives it.
  LineSearchMultidimension line(adapter, nullptr, 0, 1e-10, 1e-6, &corrector);
  line.setupStraightLine(vec({0, 0}), vec({1, 0}));
  // At t = 2 the point (2, 0) is infeasible; the correction (0, −1) is within a quarter of
  // the step (0.5) only after scaling: (0, −0.5) leaves x + y = 1.5, refused, so NaN.
  EXPECT_TRUE(std::isnan(line.value(2)));
  EXPECT_TRUE(line.infeasiblePointMet());
  // At t = 1.1 the correction (0, −0.1) fits: the point lands on the boundary.
  EXPECT_DOUBLE_EQ(line.value(1.1), -1.1);
  EXPECT_NEAR((*adapter->currentPoint() - vec({1.1, -0.1})).norm(), 0, 1e-12);
  const int calls = corrector.calls;
  EXPECT_DOUBLE_EQ(line.value(1.1), -1.1);  // the same coordinate: the stored correction again
  EXPECT_NEAR((*adapter->currentPoint() - vec({1.1, -0.1})).norm(), 0, 1e-12);
  // An unchanged count shows that the second evaluation did not ask the corrector again.
  EXPECT_EQ(corrector.calls, calls);
  // Behind the origin the correction is bounded by the same length: it is not turned round.
  line.setupStraightLine(vec({0, 0}), vec({-1, 0}));
  // −1.1 · (−1, 0) is again the point (1.1, 0), so the correction must again be (0, −0.1). It fits
  // because a quarter of |t| is 0.275; a quarter of the signed t would be negative and flip the
  // step.
  EXPECT_DOUBLE_EQ(line.value(-1.1), -1.1);
  EXPECT_NEAR((*adapter->currentPoint() - vec({1.1, -0.1})).norm(), 0, 1e-12);
}

// With NaN everywhere there is no finite start value to fall back on, so the search has to give up
// at once and leave the adapter exactly at 0.5.
TEST(LineSearchMultidimension, NonFiniteStartIsRefusedWithoutMoving) {
  auto adapter = std::make_shared<Adapter>(vec({-1}), vec({1}), [](const Eigen::VectorXd&) { return kNaN; });
  adapter->placePoint(vec({0.5}));
  LineSearchMultidimension line(adapter, nullptr, 0, 1e-8, 1e-6);
  LineSearchStatus status;
  line.searchAlongDirection(status, LineSearchInterfaceFactory::create(Type::ARMIJO, options(), false), vec({1}), 0,
                            false);
  EXPECT_EQ(status.value(), S::NAN_INF_BOUNDARY);
  EXPECT_EQ(*adapter->currentPoint(), vec({0.5}));
}

TEST(LineSearchMultidimension, FilterRecordsFiniteValuesAndResetsWithEachLine) {
  auto adapter = std::make_shared<Adapter>(vec({-5}), vec({5}), [](const Eigen::VectorXd& x) { return x[0] * x[0]; });
  // A third argument of 0 means no filter, and objectiveFilter() is then null; it has to be
  // checked before it is dereferenced.
  LineSearchMultidimension none(adapter, nullptr, 0, 1e-8, 1e-6);
  EXPECT_EQ(none.objectiveFilter(), nullptr);
  LineSearchMultidimension line(adapter, nullptr, 20, 1e-8, 1e-6);
  line.setupStraightLine(vec({1}), vec({1}));
  line.value(1);     // x = 2
  line.value(-0.5);  // x = 0.5: better
  line.value(0);     // x = 1: worse
  // The reference is taken once and read again after the next setup, so a new line must reset the
  // filter in place and not replace it.
  const auto& filter = *line.objectiveFilter();
  EXPECT_EQ(filter.bestValue, 0.25);
  EXPECT_EQ(filter.bestCoordinate, -0.5);
  line.setupStraightLine(vec({1}), vec({1}));
  EXPECT_TRUE(std::isnan(filter.bestValue));
  line.value(3);  // x = 4: the first finite value is always recorded
  // 16 is worse than the 0.25 of the previous line, so it is recorded only because of the reset.
  // The empty state needs its own test, since a plain comparison with NaN is false.
  EXPECT_EQ(filter.bestValue, 16);
}

TEST(LineSearchMultidimension, StepsAndDifferencing) {
  auto adapter = std::make_shared<Adapter>(vec({-5, -5}), vec({5, 5}), [](const Eigen::VectorXd& x) { return x[0]; });
  LineSearchMultidimension line(adapter, nullptr, 0, 1e-6, 1e-6);
  line.setupStraightLine(vec({3, 0}), vec({0.5, 2}));
  line.computeMinimalSteps();
  EXPECT_EQ(line.minimalDifferenceStep(0.3), 0);
  // The 3 comes from the first coordinate of x0 and the 2 from the second coordinate of d: the two
  // sizes are taken separately, not coordinate by coordinate.
  EXPECT_DOUBLE_EQ(line.minimalStep(), 1e-6 * 3 / 2);
  EXPECT_EQ(line.differenceStep(), 1.1920928955078125e-06);
  // Framed gradients with a tiny trust: the floor over the direction's length.
  adapter->gradient = adapter->framed = true;
  adapter->resetFrame(1e-9, false);
  LineSearchMultidimension framed(adapter, nullptr, 0, 1e-6, 1e-6);
  framed.setupStraightLine(vec({0, 0}), vec({3, 4}));
  // Dividing by |(3, 4)| = 5 turns a distance in space into a line coordinate, here about 2.38e-6.
  EXPECT_DOUBLE_EQ(framed.differenceStep(), 0.1 * 0.00011920928955078125 / 5);
  // A resolution makes its own minimal steps.
  adapter->setResolution(vec({0.01, 0.1}));
  LineSearchMultidimension resolved(adapter, nullptr, 0, 1e-6, 1e-6);
  resolved.setupStraightLine(vec({0, 0}), vec({0.5, 2}));
  resolved.computeMinimalSteps();
  // Per coordinate the resolution over the direction gives 0.01 / 0.5 = 0.02 and 0.1 / 2 = 0.05;
  // the smaller one counts.
  EXPECT_DOUBLE_EQ(resolved.minimalDifferenceStep(0), 0.02);
  EXPECT_DOUBLE_EQ(resolved.minimalStep(), 0.02);
}

// Stretching treats the violation as linear along the step. With v0 at the start and v1 at the
// end, the factor v0 / (v0 − v1) brings it to 0. A violation is negative inside the limits, so one
// formula covers both cutting and lengthening. The step p is rewritten with the factor applied.
TEST(FeasibleSteps, MovesOnlyToFeasiblePointsAndStretchesOntoTheBoundary) {
  auto make = [] {
    auto adapter = std::make_shared<Adapter>(vec({-10}), vec({10}), [](const Eigen::VectorXd& x) { return x[0]; });
    adapter->setConstraints(vec({-F}), vec({1}), vec({0}), [](const Eigen::VectorXd& x) { return vec({x[0]}); });
    return adapter;
  };
  {
    auto adapter = make();
    adapter->placePoint(vec({0}));
    Eigen::VectorXd p = vec({0});
    // A zero step is refused before any constraint is evaluated, as the count below shows.
    EXPECT_FALSE(tryFeasibleMove(adapter, p, 0, true));
    EXPECT_EQ(adapter->constraintEvaluations, 0);
  }
  {
    // From 0 (violation −1) a step to 3 (violation 2) is cut to a third: onto 1.
    auto adapter = make();
    adapter->placePoint(vec({0}));
    Eigen::VectorXd p = vec({3});
    // Without stretching, the infeasible target is refused and the adapter is back at its start,
    // so the same p can be tried again with stretching.
    EXPECT_FALSE(tryFeasibleMove(adapter, p, 0, false));
    EXPECT_EQ(*adapter->currentPoint(), vec({0}));
    // The factor is −1 / (−1 − 2) = 1/3.
    EXPECT_TRUE(tryFeasibleMove(adapter, p, 0, true));
    EXPECT_DOUBLE_EQ(p[0], 1);
    EXPECT_DOUBLE_EQ((*adapter->currentPoint())[0], 1);
  }
  {
    // From 5 (violation 4) a step that halves it is doubled.
    auto adapter = make();
    adapter->placePoint(vec({5}));
    Eigen::VectorXd p = vec({-2});
    // From violation 4 to 2 the factor is 4 / (4 − 2) = 2, so the step −2 becomes −4 and ends on
    // 1.
    EXPECT_TRUE(tryFeasibleMove(adapter, p, 0, true));
    EXPECT_DOUBLE_EQ(p[0], -4);
    // s ≥ 5 refuses: from 5 a step of −0.5 only shrinks the violation by an eighth.
    adapter->placePoint(vec({5}));
    p = vec({-0.5});
    // The factor would be 4 / (4 − 3.5) = 8, over the limit of 5.
    EXPECT_FALSE(tryFeasibleMove(adapter, p, 0, true));
    // Equal violations refuse.
    p = vec({1e-9});
    EXPECT_FALSE(tryFeasibleMove(adapter, p, 0, true));
  }
  {
    auto adapter = make();
    adapter->placePoint(vec({0}));
    Eigen::VectorXd p = vec({3}), c;
    // Unlike tryFeasibleMove, the probe leaves the adapter where it was. It reports through p and
    // c: the shortened step and the constraint values at its end.
    EXPECT_TRUE(probeFeasibleStep(adapter, vec({0}), vec({0}), p, 0, true, &c));
    EXPECT_DOUBLE_EQ(p[0], 1);
    EXPECT_DOUBLE_EQ(c[0], 1);
    EXPECT_EQ(*adapter->currentPoint(), vec({0}));
  }
  // The first value exceeds its upper limit by 1, the second falls below its lower limit by 2; the
  // larger amount is returned.
  EXPECT_EQ(maximalViolation(vec({2, -3}), vec({0, -1}), vec({1, 5})), 2.0);
  // This is the quarter that bounds the corrections in the correction step test.
  EXPECT_EQ(correctionStepRatio(), 0.25);
}

}  // namespace
}  // namespace qx::opt
