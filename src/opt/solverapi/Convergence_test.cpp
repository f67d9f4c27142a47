#include "opt/solverapi/Convergence.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace qx::opt {
namespace {

struct Settings {
  bool absolute = false;
  double gradient = 1e-12;
  double coordinate = 1e-6;
  double objective = 1e-8;
  int maximalIterations = 50000;
  bool exactLimits = false;
};

Convergence make(const Settings& s) {
  return Convergence(s.absolute, s.gradient, 1e-5, s.coordinate, s.objective, 1e-5, 1.0, 1e-5, s.maximalIterations, 10,
                     3, 0.5, true, false, OptimizationProblemFlavorEnum::GENERIC, s.exactLimits, -1.0, true, true,
                     false, false, 100, 100, 4, -1.0, -1);
}

Eigen::VectorXd vec(std::vector<double> v) {
  return Eigen::Map<const Eigen::VectorXd>(v.data(), static_cast<Eigen::Index>(v.size()));
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

TEST(ConvergenceTest, ObjectiveVectors) {
  const Convergence c = make(Settings{});
  const struct {
    std::vector<double> current, previous, floors;
    double tol;
    bool converged;
  } cases[] = {
      {{1.0, 2e8}, {1.0 + 5e-9, 2e8 + 1.5}, {0, 0}, -1, true},  // within max(1, |b|)·1e-8
      {{1.0, 2e8}, {1.0 + 5e-9, 2e8 + 3}, {0, 0}, -1, false},
      {{1.0}, {1.5}, {0.5}, -1, true},  // the floor
      {{1.0}, {1.0}, {0}, 0, false},    // a zero scale never converges
      {{kNaN, 1.0}, {1.0, 1.0}, {0, 0}, -1, false},
      {{1.0, 1.0}, {1.0, kInf}, {0, 0}, -1, false},
      {{1.0}, {3.5e38}, {0}, -1, false},
      {{1.0}, {1.0}, {kNaN}, 0.1, false},
  };
  for (const auto& k : cases)
    EXPECT_EQ(c.objectivesConverged(vec(k.current), vec(k.previous), vec(k.floors), k.tol), k.converged)
        << k.current[0] << " " << k.previous[0];
}

TEST(ConvergenceTest, MaximalIterationsFollowsTheDimension) {
  struct Case {
    int maximum;
    bool exact;
    int n;
    int expected;
  };
  const std::vector<Case> cases = {
      {50000, false, 100, 10000},
      {50000, false, 101, 9999},
      {50000, false, 550, 30250},
      {50000, false, 1000, 10000},
      {50000, false, 5000, 50000},
      {50000, false, 1, 100},
      {5, false, 3, 10},
      {5, true, 3, 5},
      {1234, false, 0, 1234},
      {-7, false, -3, -7},
      {2147483647, false, 300000000, 2147483647},
  };
  for (const Case& c : cases) {
    Settings s;
    s.maximalIterations = c.maximum;
    s.exactLimits = c.exact;
    EXPECT_EQ(make(s).maximalIterations(c.n), c.expected) << c.maximum << " " << c.n;
  }
  EXPECT_EQ(make(Settings{}).iterationsDimensionLow(), 100);
  EXPECT_EQ(make(Settings{}).iterationsDimensionHigh(), 1000);
  EXPECT_EQ(EnumWrapper<OptimizationProblemFlavorEnum>::size(), 12u);

  // Thresholds from the options: 20 and 200 variables; n = 110 gives (200 - 110) / 180 * 90 + 10 = 55.
  const Convergence custom(false, 1e-12, 1e-5, 1e-6, 1e-8, 1e-5, 1.0, 1e-5, 50000, 10, 3, 0.5, true, false,
                           OptimizationProblemFlavorEnum::GENERIC, false, -1.0, true, true, false, false, 100, 100, 4,
                           -1.0, -1, 20, 200);
  EXPECT_EQ(custom.maximalIterations(20), 2000);
  EXPECT_EQ(custom.maximalIterations(110), 110 * 55);
  EXPECT_EQ(custom.maximalIterations(200), 2000);
}

TEST(ConvergenceTest, GradientTests) {
  Settings relative;
  Settings absolute;
  absolute.absolute = true;
  EXPECT_TRUE(make(relative).gradientConverged(1e-7, 1e6, -1.0));
  EXPECT_FALSE(make(absolute).gradientConverged(1e-7, 1e6, -1.0));
  EXPECT_TRUE(make(relative).gradientConverged(0.5, 0.0, 0.5));
  EXPECT_FALSE(make(relative).gradientConverged(0.6, 0.0, 0.5));

  const Convergence c = make(relative);
  EXPECT_TRUE(c.gradientVectorConverged(Eigen::VectorXd(), 1.0, -1.0));
  EXPECT_TRUE(c.gradientVectorConverged(Eigen::VectorXd::Zero(3), 1.0, -1.0));
  // measure = sum g^2 / (n max|g|) = (9 + 16) / (2 * 4) = 3.125
  EXPECT_TRUE(c.gradientVectorConverged(vec({3.0, -4.0}), 0.0, 3.125));
  EXPECT_FALSE(c.gradientVectorConverged(vec({3.0, -4.0}), 0.0, 3.12));
}

// The projected-gradient test weighs the largest component against the objective's share
// per variable: a gradient left on a few of many variables, or an objective that grows with
// the variables, passes the averaged vector test but not this one. Where f is near 0 the
// share of the fall since the start stands in for |f|, so that the verdict on a point is the
// same for f and for any multiple of it. A differenced component is allowed its error.
TEST(ConvergenceTest, TheProjectedGradientTestDoesNotLoosenWithTheDimension) {
  Settings relative;
  relative.gradient = 1e-5;
  Settings absolute = relative;
  absolute.absolute = true;
  const auto spread = [](int n, int nonZero, double value) {
    Eigen::VectorXd g = Eigen::VectorXd::Zero(n);
    for (int i = 0; i < nonZero; ++i) g[i * (n / nonZero)] = i % 2 == 0 ? value : -value;
    return g;
  };
  const double f = -1881.7;  // |f| / n = 1.8817 at n = 1000
  const Eigen::VectorXd none;
  const struct {
    Eigen::VectorXd g;
    double f, decrease, tol;
    bool absolute, converged;
    Eigen::VectorXd allowance;
  } cases[] = {
      {spread(1000, 10, 0.1), f, 0, -1, false, false, none},      // ten components of 0.1 left
      {spread(1000, 1000, 1.8e-5), f, 0, -1, false, true, none},  // within 1e-5 * 1.8817
      {spread(1000, 1000, 1.9e-5), f, 0, -1, false, false, none},
      {spread(1000, 1000, 1.5e-5), f, 0, -1, true, false, none},      // the absolute tolerance ignores f
      {spread(1000, 1000, 1.9e-5), f, 1e4, -1, false, true, none},    // a fall of 1e4 since the start
      {spread(1000, 1000, 1.9e-5), f, -1e4, -1, false, false, none},  // a rise is no fall
      // f near 0: the fall since the start sets the scale, 1e-5 * 2.7 per variable, and so
      // on for f and the fall multiplied by 1e-8 or 1e8; no fall leaves only f itself.
      {spread(100, 1, 2.6e-5), 1e-12, 270, -1, false, true, none},
      {spread(100, 1, 2.8e-5), 1e-12, 270, -1, false, false, none},
      {spread(100, 1, 2.6e-13), 1e-20, 270e-8, -1, false, true, none},
      {spread(100, 1, 2.8e-13), 1e-20, 270e-8, -1, false, false, none},
      {spread(100, 1, 2.6e3), 1e-4, 270e8, -1, false, true, none},
      {spread(100, 1, 2.8e3), 1e-4, 270e8, -1, false, false, none},
      {spread(100, 1, 9e-6), 0.0, 0.0, -1, false, false, none},
      {spread(100, 1, 9e-6), 0.0, 0.0, -1, true, true, none},
      {spread(1000, 1, 1.1e-5), 0.0, 1881.7, 2e-5, false, true, none},  // a tolerance given
      {spread(1000, 10, 0.121), -1881.5, 1881.5, -1, false, false, none},
      {vec({0.5}), 1e5, 0, -1, false, true, none},  // one variable: 1e-5 * |f|
      {vec({0.5}), 1e5, 0, -1, true, false, none},
      // A differenced component within its allowance of the bound passes, the others as before.
      {vec({3e-5, 1e-6}), 1, 0, -1, false, false, none},
      {vec({3e-5, 1e-6}), 1, 0, -1, false, true, vec({2.6e-5, 0})},
      {vec({3e-5, 1e-6}), 1, 0, -1, false, false, vec({0, 2.6e-5})},
      {Eigen::VectorXd(), f, 0, -1, false, true, none},
      {vec({1e-9, kNaN}), f, 0, -1, false, false, none},
      {vec({1e-9, 1e-9}), kInf, 0, -1, false, false, none},
      {vec({1e-9, 1e-9}), f, kNaN, -1, false, false, none},
  };
  for (const auto& k : cases)
    EXPECT_EQ(
        make(k.absolute ? absolute : relative).projectedGradientConverged(k.g, k.f, k.decrease, k.tol, k.allowance),
        k.converged)
        << "n " << k.g.size() << ", largest " << (k.g.size() ? k.g.cwiseAbs().maxCoeff() : 0.0) << ", f " << k.f
        << ", decrease " << k.decrease;
  // The averaged vector test lets the first case pass: sum g^2 / (n max|g|) = 0.001.
  EXPECT_TRUE(make(relative).gradientVectorConverged(spread(1000, 10, 0.1), f, -1.0));
  // The failing components are named.
  std::vector<Eigen::Index> failing;
  EXPECT_FALSE(make(relative).projectedGradientConverged(vec({1e-6, 5.4, 6e-5}), 3.0, 0.0, -1.0, none, &failing));
  EXPECT_EQ(failing, (std::vector<Eigen::Index>{1, 2}));
}

// At a point: a gradient that only the allowance relative to a large |f| lets pass must
// also be small on the scale of the variables; the absolute floor passes as before, and an
// absolute tolerance keeps the plain test.
TEST(ConvergenceTest, TheGradientTestAtAPointLooksAtTheScaleOfTheVariables) {
  Settings relative, absolute, hs25, plain;
  relative.gradient = plain.gradient = 1e-5;
  absolute.absolute = true;
  absolute.gradient = 1e-5;
  hs25.gradient = 1e-9;
  const Eigen::VectorXd hs25Gradient = vec({-7.729789390214042e-11, -1.7570654908599187e-09, 1.994386449392035e-08});
  const struct {
    Settings settings;
    Eigen::VectorXd g, x;
    double f;
    bool plain, atPoint;
  } cases[] = {
      // (x0 - 1)^2 + (x1 - 1)^2 at (1e6, 1e6): f = 2e12, g = 2e6 each.
      {relative, vec({2e6 - 2, 2e6 - 2}), vec({1e6, 1e6}), 2e12, true, false},
      // (x - 1)^2 at 1e6.
      {relative, vec({2e6 - 2}), vec({1e6}), 1e12, true, false},
      // HS25 at its start (100, 12.5, 3): f = 32.835; small enough for 1e-5, not for 1e-9.
      {hs25, hs25Gradient, vec({100, 12.5, 3}), 32.835, true, false},
      {relative, hs25Gradient, vec({100, 12.5, 3}), 32.835, true, true},
      // Small on the scale of large variables: |g_i| / |x_i| = 1e-6, and a step that moves
      // each variable by its own size changes f by 1e-6 |f| (|g_i| |x_i| = 1e6, f = 1e12).
      {relative, vec({1.0, 1.0}), vec({1e6, 1e6}), 1e12, true, true},
      // The same gradient where f is 2e6: that step changes f by half its value (the
      // function falls linearly, so without bound), stationary nowhere.
      {relative, vec({1.0, 1.0}), vec({1e6, 1e6}), 2e6, true, false},
      // -x0 + x1^2 at (5.9e10, 0): f = -5.9e10, g = (-1, 0).
      {relative, vec({-1.0, 0.0}), vec({5.9e10, 0.0}), -5.9e10, true, false},
      // The absolute floor: |f| <= 1 leaves the test as it was.
      {relative, vec({5e-6}), vec({1e6}), 0.5, true, true},
      {relative, vec({2e-5}), vec({1e6}), 0.5, false, false},
      // An absolute tolerance ignores f and x alike.
      {absolute, vec({2e6}), vec({1e6}), 1e12, false, false},
      {absolute, vec({5e-6}), vec({1e-3}), 1e12, true, true},
  };
  for (const auto& k : cases) {
    const Convergence c = make(k.settings);
    EXPECT_EQ(c.gradientVectorConverged(k.g, k.f, -1.0), k.plain) << k.g[0] << " at " << k.x[0];
    EXPECT_EQ(c.gradientVectorConverged(k.g, k.f, -1.0, k.x), k.atPoint) << k.g[0] << " at " << k.x[0];
  }
  // The scalar form of a descent magnitude measures the move along its direction.
  EXPECT_TRUE(make(relative).gradientConverged(2e6, 2e12, -1.0));
  EXPECT_FALSE(make(relative).gradientConverged(2e6, 2e12, -1.0, vec({1, 1}), vec({1e6, 1e6})));
  EXPECT_TRUE(make(relative).gradientConverged(1.0, 2e12, -1.0, vec({1, 1}), vec({1e6, 1e6})));
  // Along a descent that falls linearly: the step of the variables' size decreases f by |f|.
  EXPECT_FALSE(make(relative).gradientConverged(1.0, 2e6, -1.0, vec({1, 1}), vec({1e6, 1e6})));
  EXPECT_FALSE(make(relative).gradientConverged(1.0, -5.9e10, -1.0, vec({1, 0}), vec({5.9e10, 0.0})));
  EXPECT_TRUE(make(hs25).gradientConverged(2e-8, 32.835, -1.0));
  EXPECT_FALSE(make(hs25).gradientConverged(2e-8, 32.835, -1.0, hs25Gradient, vec({100, 12.5, 3})));
  EXPECT_TRUE(make(hs25).gradientConverged(2e-8, 32.835, -1.0, vec({0, 0, 0}), vec({100, 12.5, 3})));
  EXPECT_TRUE(make(relative).gradientConverged(5e-6, 1e12, -1.0, vec({1}), vec({1e6})));
  // The iteration status applies the test at the current point.
  const Convergence c = make(relative);
  EnumWrapper<ConvergenceStatusEnum> out = ConvergenceStatusEnum::NEED_TO_CONTINUE;
  EXPECT_EQ(c.status(out, vec({2e6}), 4e12, 1e12, 0.0, vec({2e6}), vec({1e6}), Eigen::VectorXd(), true).value(),
            ConvergenceStatusEnum::NEED_TO_CONTINUE);
  EXPECT_FALSE(c.gradientVectorConverged(vec({1e-3}), 1e3, -1.0, vec({kNaN})));
}

// The stall test asks the objective near the point: true where f falls along a coordinate or
// the descent at half the rate of its first-order model over a step of a thousandth of the
// variables' sizes. The answer is the same with a constant added to f and with x0 rescaled.
TEST(ConvergenceTest, TheStallTestAsksTheObjectiveNotItsLevel) {
  const Convergence c = make(Settings{});
  using Function = std::function<double(const Eigen::VectorXd&)>;
  const Function kink = [](const Eigen::VectorXd& x) { return std::abs(x[0] - 1) + std::abs(x[1] + 2); };
  const Function steep = [](const Eigen::VectorXd& x) {
    return 1e16 * (x[0] - 1) * (x[0] - 1) + (x[1] + 2) * (x[1] + 2);
  };
  const Function linear = [](const Eigen::VectorXd& x) { return x[0] + (x[1] - 1) * (x[1] - 1); };
  const Function rosenbrock = [](const Eigen::VectorXd& x) {
    return 100 * (x[1] - x[0] * x[0]) * (x[1] - x[0] * x[0]) + (1 - x[0]) * (1 - x[0]);
  };
  const Function bowl = [](const Eigen::VectorXd& x) { return (x[0] - 2) * (x[0] - 2) + (x[1] + 2) * (x[1] + 2); };
  const Function edge = [](const Eigen::VectorXd& x) { return -x[0] + (x[1] + 2) * (x[1] + 2); };
  // x0 + x1^2, NaN where x0 < -1; |x0| + x1^2, NaN where x0 > 1e-9.
  const Function nanLeft = [](const Eigen::VectorXd& x) { return x[0] < -1 ? kNaN : x[0] + x[1] * x[1]; };
  const Function nanRight = [](const Eigen::VectorXd& x) { return x[0] > 1e-9 ? kNaN : std::abs(x[0]) + x[1] * x[1]; };
  const Eigen::VectorXd none;
  const struct {
    const char* what;
    const Function* f;
    Eigen::VectorXd g, x, lower, upper;
    bool falls;
    bool beyondAHundredth = false;  // the fall also exceeds 0.01, what 1e-8 accepts at f = 1e6
  } cases[] = {
      // At the kink within 1e-11 and 1e-6 (where a differenced gradient stops): the signs
      // stay large, but every step overshoots the minimum.
      {"kink", &kink, vec({1, -1}), vec({1 + 1e-11, -2 - 1e-11}), none, none, false},
      {"kink 1e-6 away", &kink, vec({1, 0}), vec({1 + 1e-6, -2}), none, none, false},
      // x1 still at its start: it falls along x1 (the steep x0 shows no fall).
      {"steep", &steep, vec({2e7, 5.4}), vec({1 + 1e-9, 0.7}), none, none, true},
      // Falls linearly in x0.
      {"linear", &linear, vec({1, -2}), vec({-8.5e22, 0}), none, none, true, true},
      // A differenced gradient with the wrong sign: the probes' own secants show the fall.
      {"bowl, 0.5 away, wrong sign", &bowl, vec({-1, 0}), vec({2.5, -2}), none, none, true},
      {"rosenbrock, 1e-7 away", &rosenbrock, vec({-2e-7, 0}), vec({1 - 1e-7, 1 - 2e-7}), none, none, false},
      {"bowl, 1e-6 away", &bowl, vec({2e-6, 0}), vec({2 + 1e-6, -2}), none, none, false},
      {"bowl, 1e-2 away", &bowl, vec({2e-2, 0}), vec({2 + 1e-2, -2}), none, none, true},
      // At the upper bound it falls towards: no probe leaves the box.
      {"at a bound", &edge, vec({-1, 0}), vec({3, -2}), vec({-10, -10}), vec({3, 10}), false},
      // NaN values where it falls stopped the descent; NaN values uphill of a minimum did not.
      {"NaN downhill", &nanLeft, vec({1, 0}), vec({-1, 0}), none, none, true, true},
      {"NaN uphill", &nanRight, vec({1, 0}), vec({1e-11, 0}), none, none, false},
      // A zero gradient is never a stall to refute.
      {"zero gradient", &linear, vec({0, 0}), vec({5, 1}), none, none, false},
      // At an absent bound, as an objective unbounded below ends.
      {"absent bound", &linear, vec({1, 0}), vec({-3.4028234663852886e38, 1}), none, none, true, true},
  };
  for (const auto& k : cases)
    for (const double shift : {0.0, 10.0, 1e6})
      for (const double scale : {1.0, 1e3}) {
        // The problem with the constant added and x0 measured in thousandths.
        const auto scaled = [scale](const Eigen::VectorXd& v) {
          Eigen::VectorXd out = v;
          if (out.size() > 0) out[0] *= scale;
          return out;
        };
        const auto unscaled = [scale](const Eigen::VectorXd& v) {
          Eigen::VectorXd out = v;
          out[0] /= scale;
          return out;
        };
        int calls = 0;
        const Function f = [&](const Eigen::VectorXd& y) {
          ++calls;
          return (*k.f)(unscaled(y)) + shift;
        };
        Eigen::VectorXd g = k.g;
        g[0] /= scale;
        const bool falls =
            c.fallsAtTheVariablesScale(g, (*k.f)(k.x) + shift, scaled(k.x), scaled(k.lower), scaled(k.upper), f);
        EXPECT_EQ(falls, k.falls && (shift < 1e6 || k.beyondAHundredth))
            << k.what << ", shift " << shift << ", scale " << scale;
        // Two probes along each of at most kFallProbes coordinates and one along the descent.
        EXPECT_LE(calls, 2 * Convergence::kFallProbes + 1) << k.what;
      }
  // A value that is not finite at the point is no fall; one at the end of the range is.
  const Function any = [](const Eigen::VectorXd&) { return 0.0; };
  EXPECT_FALSE(c.fallsAtTheVariablesScale(vec({1, 0}), kNaN, vec({0, 0}), none, none, any));
  EXPECT_TRUE(c.fallsAtTheVariablesScale(vec({1, 0}), -3.4028234663852886e38, vec({0, 0}), none, none, any));
  EXPECT_FALSE(c.fallsAtTheVariablesScale(vec({kNaN, 0}), 1.0, vec({0, 0}), none, none, any));
}

// A plateau is no steep fall: where the objective's probes fall by no more than the
// objective test accepts between two iterations, max(floor, max(1, |f|) tol), the stop
// stands, whatever the gradient's sign says; a fall beyond that still refutes it.
TEST(ConvergenceTest, TheStallTestAcceptsWhatTheObjectiveToleranceAccepts) {
  using Function = std::function<double(const Eigen::VectorXd&)>;
  // -1e6 tanh(x0) + (x1 - 1)^2 on [-100, 100]^2, f within 2.4e-5 of its infimum at x0 = 12.6.
  const Function plateau = [](const Eigen::VectorXd& x) { return -1e6 * std::tanh(x[0]) + (x[1] - 1) * (x[1] - 1); };
  // 10 (x0 - 0.5)^2 + 90 (x1 - 0.5)^2 stopped at f = 0.025 by a loose tolerance.
  const Function bowl = [](const Eigen::VectorXd& x) {
    return 10 * (x[0] - 0.5) * (x[0] - 0.5) + 90 * (x[1] - 0.5) * (x[1] - 0.5);
  };
  const Eigen::VectorXd box0 = vec({-100, -100}), box1 = vec({100, 100});
  const Eigen::VectorXd atPlateau = vec({12.6, 1}), offBowl = vec({0.54, 0.51});
  const double slope = -1e6 / (std::cosh(12.6) * std::cosh(12.6));
  const struct {
    const char* what;
    const Function* f;
    Eigen::VectorXd g, x;
    double objectiveTolerance, floor;
    bool falls;
  } cases[] = {
      // The default tolerance accepts 2.2e-6 at f = -1e6; the probes fall by 6e-7.
      {"plateau", &plateau, vec({slope, 0}), atPlateau, 2.220446049250313e-12, 0, false},
      {"plateau, finer tolerance", &plateau, vec({slope, 0}), atPlateau, 1e-14, 0, true},
      {"plateau, a floor", &plateau, vec({slope, 0}), atPlateau, 1e-14, 1e-6, false},
      // 0.01 accepts a change of 0.01 where |f| < 1: the probes fall by 1.7e-3 along x1.
      {"bowl, loose tolerance", &bowl, vec({0.8, 1.8}), offBowl, 0.01, 0, false},
      {"bowl, default tolerance", &bowl, vec({0.8, 1.8}), offBowl, 2.220446049250313e-12, 0, true},
  };
  for (const auto& k : cases) {
    Settings settings;
    settings.objective = k.objectiveTolerance;
    const Convergence c = make(settings);
    EXPECT_EQ(c.fallsAtTheVariablesScale(k.g, (*k.f)(k.x), k.x, box0, box1, *k.f, k.floor), k.falls) << k.what;
  }
}

// A descent magnitude per unit step along d, where only the allowance relative to a large
// |f| passes it, is weighed over the step that moves a variable by its own size: divided by
// max_i (|d_i| / max(1, |x_i|)) / max_i |d_i|.
TEST(ConvergenceTest, TheDescentTestAtScaleWeighsTheStepAgainstTheVariables) {
  Settings relative, absolute;
  relative.gradient = absolute.gradient = 1e-5;
  absolute.absolute = true;
  const Eigen::VectorXd d = vec({0.125, 0.125});
  const struct {
    Settings settings;
    double g, f;
    Eigen::VectorXd d, x;
    bool converged;
  } cases[] = {
      // f = 7000: the plain threshold is 0.07. At (1000, 500) the relative move is 1/500.
      {relative, 0.005, 7000, d, vec({1000, 500}), false},  // 0.005 * 500 = 2.5
      {relative, 1e-4, 7000, d, vec({1000, 500}), true},    // 1e-4 * 500 = 0.05
      {relative, 0.08, 7000, d, vec({1000, 500}), false},   // the plain test fails first
      // Variables of magnitude 1 or less leave the plain test.
      {relative, 0.005, 7000, d, vec({1, -0.5}), true},
      // Along the small variable only: the relative move is (0.125 / 2) / 0.125 = 1/2.
      {relative, 0.03, 7000, vec({0, 0.125}), vec({1000, 2}), true},   // 0.06
      {relative, 0.04, 7000, vec({0, 0.125}), vec({1000, 2}), false},  // 0.08
      // The absolute floor passes as before; so does a zero direction.
      {relative, 5e-6, 7000, d, vec({1000, 500}), true},
      {relative, 0.005, 7000, vec({0, 0}), vec({1000, 500}), true},
      // A direction of another length leaves the plain test.
      {relative, 0.005, 7000, vec({0.125}), vec({1000, 500}), true},
      // An absolute tolerance ignores f and x.
      {absolute, 5e-6, 7000, d, vec({1000, 500}), true},
      {absolute, 1e-4, 7000, d, vec({1000, 500}), false},
      // An undefined direction or point is no convergence.
      {relative, 0.005, 7000, vec({kNaN, 0.125}), vec({1000, 500}), false},
      {relative, 0.005, 7000, d, vec({kInf, 500}), false},
  };
  for (const auto& k : cases)
    EXPECT_EQ(make(k.settings).descentConvergedAtScale(k.g, k.f, -1.0, k.d, k.x), k.converged)
        << k.g << " at " << k.x.transpose();
  // An explicit tolerance replaces the stored one: 1e-4 * 500 = 0.05 <= 7000 * 1e-5, not 7000 * 1e-6.
  EXPECT_TRUE(make(relative).descentConvergedAtScale(1e-4, 7000, 1e-5, d, vec({1000, 500})));
  EXPECT_FALSE(make(relative).descentConvergedAtScale(1e-4, 7000, 1e-6, d, vec({1000, 500})));
}

// A value that is NaN, infinite or beyond the float range never passes a test, whatever
// the tolerance.
TEST(ConvergenceTest, UndefinedValuesNeverConverge) {
  Settings relative;
  Settings absolute;
  absolute.absolute = true;
  for (const Settings& s : {relative, absolute}) {
    const Convergence c = make(s);
    for (const double bad : {kNaN, kInf, -kInf, 4e38, -4e38}) {
      EXPECT_FALSE(c.gradientConverged(bad, 1.0, 1e300)) << bad;
      EXPECT_FALSE(c.gradientVectorConverged(vec({0.0, bad}), 1.0, 1e300)) << bad;
      EXPECT_FALSE(c.objectiveConverged(bad, 1.0, 1e300, 1e300)) << bad;
      EXPECT_FALSE(c.objectiveConverged(1.0, bad, 1e300, 1e300)) << bad;
      // The objective value scales the relative gradient test: undefined, nothing passes.
      if (!s.absolute) {
        EXPECT_FALSE(c.gradientConverged(0.0, bad, 1e300)) << bad;
        EXPECT_FALSE(c.gradientVectorConverged(vec({0.0, 1e-300}), bad, 1e300)) << bad;
      }
    }
  }
}

// The objective floor stands for the 1 of max(1, |f|): an objective of small values gets
// its magnitude at the start, so that W f, with the floor taken from W f at the start, meets
// every relative test exactly where f does with its own. A start of value 0 or not finite
// gives no scale and leaves 1; so does a start of magnitude 1 or more.
TEST(ConvergenceTest, TheObjectiveFloorMovesWithTheObjectivesUnits) {
  EXPECT_EQ(Convergence::objectiveFloorOf(2.5e-3), 2.5e-3);
  EXPECT_EQ(Convergence::objectiveFloorOf(-2.5e-3), 2.5e-3);
  EXPECT_EQ(Convergence::objectiveFloorOf(7.0), 1.0);
  EXPECT_EQ(Convergence::objectiveFloorOf(0.0), 1.0);
  EXPECT_EQ(Convergence::objectiveFloorOf(kNaN), 1.0);
  EXPECT_EQ(Convergence::objectiveFloorOf(kInf), 1.0);
  Settings s;
  s.gradient = 1e-5;
  const Convergence fixed = make(s);
  EXPECT_EQ(fixed.objectiveFloor(), 1.0);
  // A start value of 0.5 (f) and of 0.5e-8 (1e-8 f); the tests at f = 1e-3 with the
  // gradient, change and stall allowances just inside and just outside 1e-5 * 0.5.
  const double w = 1e-8;
  const Convergence own = fixed.withObjectiveFloor(0.5), weighted = fixed.withObjectiveFloor(0.5 * w);
  for (const double g : {4.9e-6, 5.1e-6}) {
    const bool expected = g <= 5e-6;
    EXPECT_EQ(own.gradientConverged(g, 1e-3, -1.0), expected) << g;
    EXPECT_EQ(weighted.gradientConverged(w * g, w * 1e-3, -1.0), expected) << g;
    EXPECT_EQ(own.objectiveConverged(1e-3, 1e-3 + g, 0.0, 1e-5), expected) << g;
    EXPECT_EQ(weighted.objectiveConverged(w * 1e-3, w * (1e-3 + g), 0.0, 1e-5), expected) << g;
    EXPECT_EQ(weighted.objectivesConverged(vec({w * (1e-3 + g)}), vec({w * 1e-3}), vec({0.0}), 1e-5), expected) << g;
  }
  // The fixed floor takes the weighted objective's changes and gradients for nothing.
  EXPECT_TRUE(fixed.gradientConverged(w * 1.0, w * 1e-3, -1.0));
  EXPECT_FALSE(weighted.gradientConverged(w * 1.0, w * 1e-3, -1.0));
  EXPECT_EQ(weighted.withObjectiveFloor(3.0).objectiveFloor(), 1.0);
  // An absolute gradient tolerance stays the bound itself.
  Settings a = s;
  a.absolute = true;
  const Convergence absolute = make(a).withObjectiveFloor(0.5 * w);
  EXPECT_TRUE(absolute.gradientConverged(0.9e-5, 1e3, -1.0));
  EXPECT_FALSE(absolute.gradientConverged(1.1e-5, 1e3, -1.0));
}

TEST(ConvergenceTest, ObjectiveAndCoordinateTests) {
  Settings zero;
  zero.objective = 0.0;
  EXPECT_FALSE(make(zero).objectiveConverged(2.0, 2.0, 0.0, -1.0));
  EXPECT_TRUE(make(zero).objectiveConverged(2.0, 2.5, 0.5, -1.0));
  const Convergence c = make(Settings{});
  EXPECT_TRUE(c.objectiveConverged(100.0, 100.0 + 1e-6, 0.0, -1.0));  // 1e-8 * 100
  EXPECT_FALSE(c.objectiveConverged(100.0, 100.0 + 2e-6, 0.0, -1.0));

  EXPECT_TRUE(c.coordinatesConverged(vec({1.0, 1000.0}), vec({1.0 + 5e-7, 1000.0 + 5e-4}), Eigen::VectorXd(), -1.0));
  EXPECT_FALSE(c.coordinatesConverged(vec({1.0, 0.0}), vec({1.0, 2e-6}), Eigen::VectorXd(), -1.0));
  EXPECT_TRUE(c.coordinatesConverged(vec({1.0, 0.0}), vec({1.0, 2e-6}), vec({0.0, 1e-5}), -1.0));
  EXPECT_TRUE(c.coordinatesConverged(vec({1.0, 0.0}), vec({kNaN, 5.0}), Eigen::VectorXd(), -1.0));
  EXPECT_TRUE(c.coordinatesConverged(vec({1.0, 4e38}), vec({1.0, 0.0}), Eigen::VectorXd(), -1.0));
  // Scales (0.105, 10.05) against the differences (0.05, 0.5): converged.
  EXPECT_TRUE(c.coordinatesConverged(vec({1.0, 100.0}), vec({1.05, 100.5}), vec({0.0, 0.0}), 0.1));
  // A zero tolerance with zero floors leaves a zero scale: never converged, equal designs included.
  EXPECT_FALSE(c.coordinatesConverged(vec({1.0, 2.0}), vec({1.0, 2.0}), vec({0.0, 0.0}), 0.0));
}

TEST(ConvergenceTest, IterationStatus) {
  const Convergence c = make(Settings{});
  const Eigen::VectorXd small = vec({1e-14, 0.0});
  const Eigen::VectorXd large = vec({1.0, 0.0});
  const Eigen::VectorXd x0 = vec({0.0, 0.0});
  const Eigen::VectorXd x1 = vec({1.0, 0.0});
  const Eigen::VectorXd none;
  struct Case {
    Eigen::VectorXd g;
    double f0, f1;
    Eigen::VectorXd previous;
    bool useGradient;
    ConvergenceStatusEnum expected;
  };
  const std::vector<Case> cases = {
      {small, 1.0, 0.5, x0, true, ConvergenceStatusEnum::SMALL_GRADIENT},
      {small, 1.0, 0.5, x0, false, ConvergenceStatusEnum::NEED_TO_CONTINUE},
      {large, 1.0, 0.5, x1, true, ConvergenceStatusEnum::SAME_COORDINATE},
      // Undefined data at the current point stops the iteration without convergence, also
      // where the point did not move.
      {large, 1.0, kNaN, x1, false, ConvergenceStatusEnum::NAN_INF},
      {large, 1.0, kNaN, x0, false, ConvergenceStatusEnum::NAN_INF},
      {large, 1.0, kInf, x0, false, ConvergenceStatusEnum::NAN_INF},
      {large, 1.0, 4e38, x0, false, ConvergenceStatusEnum::NAN_INF},
      {vec({kNaN, 0.0}), 1.0, 0.5, x1, true, ConvergenceStatusEnum::NAN_INF},
      {vec({kInf, 0.0}), 1.0, 0.5, x0, true, ConvergenceStatusEnum::NAN_INF},
      // Without the gradient test, the gradient is not looked at.
      {vec({kNaN, 0.0}), 1.0, 0.5, x1, false, ConvergenceStatusEnum::SAME_COORDINATE},
      // An undefined previous value leaves nothing to compare with.
      {large, kNaN, 0.5, x0, true, ConvergenceStatusEnum::NEED_TO_CONTINUE},
      {large, kNaN, 0.5, x1, true, ConvergenceStatusEnum::SAME_COORDINATE},
      {large, 1.0, 1.0 + 1e-9, x0, true, ConvergenceStatusEnum::SAME_OBJECTIVE},
      {large, 1.0, 0.5, x0, true, ConvergenceStatusEnum::NEED_TO_CONTINUE},
  };
  for (const Case& k : cases) {
    EnumWrapper<ConvergenceStatusEnum> out = ConvergenceStatusEnum::NEED_TO_CONTINUE;
    const auto result = c.status(out, k.g, k.f0, k.f1, 0.0, k.previous, x1, none, k.useGradient);
    EXPECT_EQ(result.value(), k.expected) << result.toString();
    EXPECT_EQ(out.value(), k.expected);
  }
  // A zero threshold never reports the same objective.
  Settings zero;
  zero.objective = 0.0;
  EnumWrapper<ConvergenceStatusEnum> out = ConvergenceStatusEnum::SMALL_GRADIENT;
  EXPECT_EQ(make(zero).status(out, large, 1.0, 1.0, 0.0, x0, x1, none, false).value(),
            ConvergenceStatusEnum::NEED_TO_CONTINUE);
}

}  // namespace
}  // namespace qx::opt
