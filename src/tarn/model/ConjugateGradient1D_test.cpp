/*
 * Exercises the minimizer on small problems with known answers: Rosenbrock's function in a box, a
 * quadratic whose box minimum is a corner, and one-dimensional parabolas whose objective fails on
 * purpose. Lines records the log so that tests can compare its text, and counters captured by the
 * lambdas check the evaluation budget. The remaining tests cover refused arguments, exceptions
 * that must pass through, and the tolerances set by the constructor.
 */
#include "tarn/model/ConjugateGradient1D.h"

#include "linalg/Exceptions.h"
#include "tarn/model/ModelTestSupport.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

namespace {

using qv::k4core::model::ConjugateGradient1D;
namespace la = qv::k4core::linalg;
using namespace qv::toolbox::exception;

// Keeps the lines it is given; lives on the stack of the test.
class Lines : public vex::qx::ILog {
 public:
  std::vector<std::string> lines;
  int32_t QueryInterface(const vex::qx::PortableGuid&, void** out) override {
    *out = nullptr;
    return -1;
  }
  // The constant counts never reach zero and nothing is deleted here, so releasing the minimizer's
  // smart pointer does not end the life of this stack object.
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  int32_t minimumLevel() override { return Debug; }
  int32_t levelMask() override { return -1; }
  void flush() override {}
  void log(ELogLevel level, const char* text) override {
    EXPECT_EQ(Debug, level);
    lines.push_back(text);
  }
  void log(ELogLevel, const wchar_t*) override {}
  void debug(const wchar_t*) override {}
  void info(const wchar_t*) override {}
  void warn(const wchar_t*) override {}
  void error(const wchar_t*) override {}
};

using qv::k4core::model::testing::vec;

double rosenbrock(const la::Vector& p, la::Vector& g) {
  const double x = p[0], y = p[1];
  // The minimum is 0 at (1, 1), where both components vanish; at the start point (-1.2, 1) the
  // value is 4.84 + 19.36 = 24.2.
  g[0] = -2 * (1 - x) - 400 * x * (y - x * x);
  g[1] = 200 * (y - x * x);
  return (1 - x) * (1 - x) + 100 * (y - x * x) * (y - x * x);
}

TEST(ConjugateGradient, FindsTheRosenbrockMinimumInABox) {
  ConjugateGradient1D cg(2000, 40, 1);
  // The default relative tests stop in the flat valley near f = 1e-5; tighter ones go on.
  cg.valueTolerance = 1e-14;
  cg.stepTolerance = 1e-12;
  cg.gradientTolerance = 1e-9;
  la::Vector x = vec({-1.2, 1});
  int evaluations = 0;
  const double f = cg.minimize(
      [&](const la::Vector& p, la::Vector& g) {
        ++evaluations;
        return rosenbrock(p, g);
      },
      x, nullptr, vec({-2, -2}), vec({2, 2}));
  EXPECT_LE(evaluations, 2000);
  EXPECT_LT(f, 1e-10);
  EXPECT_NEAR(1, x[0], 1e-5);
  // Along the valley y = x^2, so near the minimum an error of 1e-5 in x shows up as about 2e-5 in
  // y.
  EXPECT_NEAR(1, x[1], 2e-5);
  // With the default tolerances it stops early, still well inside the valley.
  ConjugateGradient1D loose(2000, 40, 1);
  la::Vector y = vec({-1.2, 1});
  EXPECT_LT(loose.minimize(rosenbrock, y, nullptr, vec({-2, -2}), vec({2, 2})), 1e-3);
}

// (x - 3)^2 + (y + 1)^2 + x y / 2 in [0, 1] x [0, 2]: the unconstrained minimum lies
// outside; the box minimum is at (1, 0), where both bounds are active.
TEST(ConjugateGradient, StopsAtTheCornerOfActiveBounds) {
  ConjugateGradient1D cg(200, 20, 1);
  la::Vector x = vec({0.5, 1.5});
  const double f = cg.minimize(
      [](const la::Vector& p, la::Vector& g) {
        g[0] = 2 * (p[0] - 3) + p[1] / 2;
        g[1] = 2 * (p[1] + 1) + p[0] / 2;
        return (p[0] - 3) * (p[0] - 3) + (p[1] + 1) * (p[1] + 1) + p[0] * p[1] / 2;
      },
      x, nullptr, vec({0, 2}), vec({1, 0}));  // pairs reordered: (0, 1) and (0, 2)
  // Exact comparison works because clamping assigns the bound itself, and at (1, 0) the value is 4
  // + 1 + 0. The gradient there is (-4, 2.5), so descent would leave the box in both coordinates.
  EXPECT_EQ(1.0, x[0]);
  EXPECT_EQ(0.0, x[1]);
  EXPECT_EQ(5.0, f);
}

TEST(ConjugateGradient, WithABudgetOfOneReturnsTheStartValue) {
  Lines lines;  // outlives the minimizer, which holds a reference to it
  ConjugateGradient1D cg(1, 10, 1);
  cg.log = &lines;
  cg.objectiveName = "-log(likelihood)";
  la::Vector x = vec({5, -5});
  la::Vector g(2);
  const double f0 = rosenbrock(vec({5, -5}), g);
  // The first evaluation uses up the budget, so the search loop is not entered and x keeps its
  // start values.
  EXPECT_EQ(f0, cg.minimize(rosenbrock, x, nullptr, la::Vector(), la::Vector()));
  EXPECT_EQ(5, x[0]);
  ASSERT_EQ(1u, lines.lines.size());
  char expected[128];
  std::snprintf(expected, sizeof expected, "-log(likelihood) evaluation 1 : %.15g", f0);
  EXPECT_EQ(expected, lines.lines[0]);
}

TEST(ConjugateGradient, FailedEvaluationsHalveTheStepAndAreLogged) {
  Lines lines;  // outlives the minimizer, which holds a reference to it
  ConjugateGradient1D cg(60, 10, 1);
  cg.log = &lines;
  la::Vector x = vec({4});
  int calls = 0;
  // Undefined beyond 4.5; the start point's gradient points there.
  const auto objective = [&](const la::Vector& p, la::Vector& g) {
    ++calls;
    // The start slope of -4 gives a first step of 0.2, which reaches 4.4; the cubic fit then aims
    // near 5 and lands here. Leaving g unwritten is fine, as the minimizer restores its gradient
    // after a failed trial.
    if (p[0] > 4.5) return std::nan("");
    g[0] = -2 * (5 - p[0]);
    return (5 - p[0]) * (5 - p[0]);
  };
  const double f = cg.minimize(objective, x, nullptr, la::Vector(), la::Vector());
  EXPECT_LE(x[0], 4.5);
  EXPECT_GE(x[0], 4.0);
  EXPECT_LT(f, 1.0);
  EXPECT_LE(calls, 60);
  int failed = 0;
  for (const auto& l : lines.lines)
    if (l.find("calculation failed") != std::string::npos) ++failed;
  EXPECT_GT(failed, 0);
  // A callback decides alone: accepting NaN makes it a value, refusing a finite one fails.
  int refused = 0;
  la::Vector y = vec({4});
  cg.minimize(
      objective, y,
      [&](double v, const la::Vector&, const la::Vector&) {
        // The trials at 4.4, 4.2 and 4.1 give 0.36, 0.64 and 0.81 and are refused; halving the
        // step once more reaches 4.05 with 0.9025, which is accepted.
        if (!std::isnan(v) && v > 0.9) return true;
        ++refused;
        return false;
      },
      la::Vector(), la::Vector());
  EXPECT_GT(refused, 0);
}

TEST(ConjugateGradient, InterruptionsAndExhaustedMemoryPassThrough) {
  ConjugateGradient1D cg(50, 10, 1);
  for (int which = 0; which < 3; ++which) {
    la::Vector x = vec({0});
    int calls = 0;
    const auto objective = [&](const la::Vector& p, la::Vector& g) {
      // The second call is the first trial. The first call runs outside the minimizer's try block,
      // so throwing there would not test the handlers.
      if (++calls == 2) {
        if (which == 0) QV_THROW(InterruptedException());
        if (which == 1) QV_THROW(OutOfMemoryException());
        throw std::bad_alloc();
      }
      g[0] = 2 * (p[0] - 1);
      return (p[0] - 1) * (p[0] - 1);
    };
    EXPECT_ANY_THROW(cg.minimize(objective, x, nullptr, la::Vector(), la::Vector())) << which;
    EXPECT_EQ(0, x[0]) << "x unchanged";
  }
  // Other errors of a trial only fail that trial.
  la::Vector x = vec({0});
  int calls = 0;
  cg.minimize(
      [&](const la::Vector& p, la::Vector& g) {
        // The failed trial at 0.4 is retried at 0.2, after which the search goes on towards the
        // minimum at 1.
        if (++calls == 2) QV_THROW(WrongDataException());
        g[0] = 2 * (p[0] - 1);
        return (p[0] - 1) * (p[0] - 1);
      },
      x, nullptr, la::Vector(), la::Vector());
  EXPECT_NEAR(1, x[0], 1e-3);
}

TEST(ConjugateGradient, RefusesAMissingObjectiveAndBoundsOfTheWrongSize) {
  ConjugateGradient1D cg(10, 5, 1);
  la::Vector x = vec({1, 2});
  // nullptr converts to an empty std::function, which the minimizer detects before it looks at the
  // bounds.
  EXPECT_THROW(cg.minimize(nullptr, x, nullptr, la::Vector(), la::Vector()), NullPointerException);
  try {
    cg.minimize(rosenbrock, x, nullptr, vec({1}), la::Vector());
    ADD_FAILURE();
  } catch (const la::UnconformedDimensions& e) {
    EXPECT_STREQ("Dimensionality of the lower bounds vector does not conform problem dimensionality: 1 != 2", e.what());
  }
  EXPECT_THROW(cg.minimize(rosenbrock, x, nullptr, la::Vector(), vec({1, 2, 3})), la::UnconformedDimensions);
}

TEST(ConjugateGradient, AccelerationLoosensTheTolerancesByPowersOfFive) {
  // Acceleration 0 is treated like 1, and 3 gives 5^2 = 25; the decrease factor does not depend on
  // it.
  const ConjugateGradient1D a1(1, 1, 1), a3(1, 1, 3), a0(1, 1, 0);
  EXPECT_DOUBLE_EQ(0.001, a1.stepTolerance);
  EXPECT_DOUBLE_EQ(0.001, a0.gradientTolerance);
  EXPECT_DOUBLE_EQ(25 * 0.00001, a3.valueTolerance);
  EXPECT_EQ(0.05, a1.decreaseFactor);
}

}  // namespace
