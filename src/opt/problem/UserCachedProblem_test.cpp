// Tests of the cached user problem: linear and quadratic responses learned from the
// evaluations that pass and then no longer asked, gradient patterns, and the read-out.

#include "opt/problem/UserCachedProblem.h"

#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/problem/ProblemTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace qx {
namespace opt {
namespace {

using testing::whatOf;

// Two variables. Objective 0 is linear, 1 + 2 x0 + 3 x1; objective 1 quadratic,
// 1 + x0 − x1 + x0² + 2 x0 x1 + 3 x1²; objective 2 generic, sin x0. Constraint 0 is linear,
// x0 − x1 in [−1, 1]. Analytic gradients of objectives 0 and 2 when gradients is set.
class ShapedProblem : public UserProblemInterface {
 public:
  static double f0(const double* x) { return 1 + 2 * x[0] + 3 * x[1]; }
  static double f1(const double* x) { return 1 + x[0] - x[1] + x[0] * x[0] + 2 * x[0] * x[1] + 3 * x[1] * x[1]; }
  int32_t variablesCount() override { return 2; }
  int32_t objectivesCount() override { return 3; }
  int32_t constraintsCount() override { return 1; }
  void defineObjectivesLinearity(int32_t* l) override {
    l[0] = ExternalUserProblemEnums::LINEAR;
    l[1] = ExternalUserProblemEnums::QUADRATIC;
    l[2] = ExternalUserProblemEnums::GENERIC;
  }
  void defineConstraintsLinearity(int32_t* l) override { l[0] = ExternalUserProblemEnums::LINEAR; }
  void defineConstraintsBounds(double* lower, double* upper) override {
    lower[0] = -1;
    upper[0] = 1;
  }
  void defineObjectivesUncertainties(int32_t* u) override { std::fill(u, u + 3, 1); }
  bool evaluateObjectivesUncertainty(const double* x, double* out, const int32_t*) override {
    if (x && out) std::fill(out, out + 3, 0.5);
    return true;
  }
  void evaluateObjectives(const double* x, double* out, const int32_t* mask, SampleIteratorPtr) override {
    masks.emplace_back(mask, mask + 3);
    if (mask[0]) out[0] = f0(x);
    if (mask[1]) out[1] = f1(x);
    if (mask[2]) out[2] = std::sin(x[0]);
  }
  void evaluateConstraints(const double* x, double* out, const int32_t* mask, SampleIteratorPtr) override {
    ++constraintCalls;
    if (mask[0]) out[0] = x[0] - x[1];
  }
  void evaluateObjectivesGradients(const double* x, int32_t* nonZeros, int32_t* rows, int32_t* columns, double* values,
                                   const int32_t* mask, SampleIteratorPtr) override {
    if (!gradients) {
      *nonZeros = 0;
      return;
    }
    *nonZeros = 3;
    if (rows) {
      const int32_t r[] = {0, 0, badPattern ? 0 : 2}, c[] = {0, 1, badPattern ? 1 : 0};
      std::copy(r, r + 3, rows);
      std::copy(c, c + 3, columns);
      ++patternQueries;
    }
    if (values) {
      gradientMasks.emplace_back(mask, mask + 3);
      if (mask[0]) values[0] = 2, values[1] = 3;
      if (mask[2]) values[2] = std::cos(x[0]);
    }
  }
  bool gradients = false;
  bool badPattern = false;
  int patternQueries = 0;
  int constraintCalls = 0;
  std::vector<std::vector<int32_t>> masks, gradientMasks;
};

// The same problem with the analytic gradient of the quadratic objective 1 as its only
// gradient entries.
class QuadraticGradients : public ShapedProblem {
 public:
  void evaluateObjectivesGradients(const double* x, int32_t* nonZeros, int32_t* rows, int32_t* columns, double* values,
                                   const int32_t* mask, SampleIteratorPtr) override {
    *nonZeros = 2;
    if (rows) rows[0] = rows[1] = 1, columns[0] = 0, columns[1] = 1;
    if (values && mask[1]) values[0] = 1 + 2 * x[0] + 2 * x[1], values[1] = -1 + 2 * x[0] + 6 * x[1];
  }
};

std::shared_ptr<UserCachedProblem> cached(const std::shared_ptr<ShapedProblem>& problem, int32_t quadratic = 10) {
  return std::make_shared<UserCachedProblem>(problem, quadratic);
}

TEST(ReconstructionSupport, SparsityPatternsAreChecked) {
  const int32_t rows[] = {0, 1}, same[] = {0, 0}, cols[] = {2, 2}, outside[] = {3, 0};
  EXPECT_TRUE(isValidSparsityPattern(2, 3, 2, rows, cols));
  EXPECT_FALSE(isValidSparsityPattern(2, 3, 2, same, cols));
  EXPECT_FALSE(isValidSparsityPattern(2, 3, 2, rows, outside));
  EXPECT_FALSE(isValidSparsityPattern(2, 3, 0, rows, cols));
  EXPECT_FALSE(isValidSparsityPattern(2, 3, 2, nullptr, cols));
}

TEST(UserCachedProblem, LinearResponsesAreLearnedAndThenNoLongerAsked) {
  auto problem = std::make_shared<ShapedProblem>();
  auto cache = cached(problem, -1);
  const double points[][2] = {{0, 0}, {1, 0}, {0, 1}};
  double f[3];
  for (const auto& x : points) cache->evaluateObjectives(x, f, nullptr, nullptr);
  EXPECT_EQ(problem->masks.back(), (std::vector<int32_t>{1, 1, 1}));
  const double y[] = {0.3, -0.7};
  cache->evaluateObjectives(y, f, nullptr, nullptr);
  EXPECT_EQ(problem->masks.back(), (std::vector<int32_t>{0, 1, 1}));
  EXPECT_NEAR(f[0], ShapedProblem::f0(y), 1e-12);
  EXPECT_DOUBLE_EQ(f[1], ShapedProblem::f1(y));  // quadratic reconstruction is off: asked
  // Only the reconstructed objective: no call at all.
  const int32_t only[] = {1, 0, 0};
  const size_t calls = problem->masks.size();
  const double z[] = {5, 6};
  cache->evaluateObjectives(z, f, only, nullptr);
  EXPECT_EQ(problem->masks.size(), calls);
  EXPECT_NEAR(f[0], ShapedProblem::f0(z), 1e-11);
  // Quadratic responses stay listed: their uncertainty is zero.
  int32_t uncertain[3];
  cache->defineObjectivesUncertainties(uncertain);
  EXPECT_EQ(uncertain[0], 0);
  EXPECT_EQ(uncertain[1], 0);
  EXPECT_EQ(uncertain[2], 1);
  double u[3];
  EXPECT_TRUE(cache->evaluateObjectivesUncertainty(z, u, nullptr));
  EXPECT_EQ(u[1], 0.0);
  EXPECT_EQ(u[2], 0.5);
}

TEST(UserCachedProblem, QuadraticResponsesNeedSixPointsOffALine) {
  auto problem = std::make_shared<ShapedProblem>();
  auto cache = cached(problem);
  double f[3];
  // Points on one line never determine a quadratic in two variables.
  for (int i = 0; i < 8; ++i) {
    const double x[] = {0.5 * i, 0.5 * i};
    cache->evaluateObjectives(x, f, nullptr, nullptr);
  }
  EXPECT_EQ(problem->masks.back()[1], 1);
  const double more[][2] = {{1, 0}, {0, 2}, {3, -1}};
  for (const auto& x : more) cache->evaluateObjectives(x, f, nullptr, nullptr);
  const double y[] = {-0.4, 1.3};
  cache->evaluateObjectives(y, f, nullptr, nullptr);
  EXPECT_EQ(problem->masks.back(), (std::vector<int32_t>{0, 0, 1}));
  EXPECT_NEAR(f[1], ShapedProblem::f1(y), 1e-9);
  EXPECT_TRUE(cache->objectivesReconstructed());
}

TEST(UserCachedProblem, AQuadraticIsLearnedFromTheFewestValuesAndGradientsThatDetermineIt) {
  // The gradients at (2, -1) and (3, 1) fix the linear terms and the Hessian along their
  // difference (1, 2); the values at (0, 0) and (1, 0) fix the constant and the curvature
  // across it: six equations, as many as the terms, of full rank.
  auto problem = std::make_shared<QuadraticGradients>();
  auto cache = cached(problem);
  double f[3], g[2];
  const double values[][2] = {{0, 0}, {1, 0}}, gradients[][2] = {{2, -1}, {3, 1}};
  for (const auto& x : values) cache->evaluateObjectives(x, f, nullptr, nullptr);
  int32_t count = 0;
  cache->evaluateObjectivesGradients(nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(count, 2);
  for (const auto& x : gradients) cache->evaluateObjectivesGradients(x, &count, nullptr, nullptr, g, nullptr, nullptr);
  const double y[] = {-0.4, 1.3};
  cache->evaluateObjectives(y, f, nullptr, nullptr);
  EXPECT_EQ(problem->masks.back()[1], 0);
  EXPECT_NEAR(f[1], ShapedProblem::f1(y), 1e-9);
}

// Objective 1 with its first variable in units of 1e6 (x0 = 1e6 y0):
// (1e6 y0 − y1)² + (y1 − 2)², 0 at (2e-6, 2), with its analytic gradient.
class QuadraticInOtherUnits : public ShapedProblem {
 public:
  static double f1(const double* y) {
    const double a = 1e6 * y[0] - y[1], b = y[1] - 2;
    return a * a + b * b;
  }
  void evaluateObjectives(const double* y, double* out, const int32_t* mask, SampleIteratorPtr) override {
    masks.emplace_back(mask, mask + 3);
    if (mask[0]) out[0] = f0(y);
    if (mask[1]) out[1] = f1(y);
    if (mask[2]) out[2] = std::sin(y[0]);
  }
  void evaluateObjectivesGradients(const double* y, int32_t* nonZeros, int32_t* rows, int32_t* columns, double* values,
                                   const int32_t* mask, SampleIteratorPtr) override {
    *nonZeros = 2;
    if (rows) rows[0] = rows[1] = 1, columns[0] = 0, columns[1] = 1;
    if (!values || !mask[1]) return;  // the pattern alone is asked without a point
    const double a = 1e6 * y[0] - y[1];
    values[0] = 2e6 * a, values[1] = -2 * a + 2 * (y[1] - 2);
  }
};

TEST(UserCachedProblem, AQuadraticInOtherUnitsIsLearnedToItsRounding) {
  // The value at the start alone fixes the constant; the gradients at the origin, one unit
  // along each variable and along a line through the origin fix the rest. The gradient one
  // unit along y0 is 2e12: the fit's rounding on it must not reach the constant. Given the
  // line first, its points (not quite on one line once rounded) fix the Hessian along the
  // line only, and the model must wait for the others.
  const double line[][2] = {{-5e-8, -0.1}, {-1e-7, -0.2}, {-1.5e-7, -0.3}};
  const double spanning[][2] = {{0, 0}, {0, 1}, {1, 0}};
  for (const bool lineFirst : {false, true}) {
    SCOPED_TRACE(lineFirst ? "the line first" : "the line last");
    auto problem = std::make_shared<QuadraticInOtherUnits>();
    auto cache = cached(problem);
    double f[3], g[2];
    const double start[] = {3e-6, 5};
    cache->evaluateObjectives(start, f, nullptr, nullptr);
    int32_t count = 0;
    cache->evaluateObjectivesGradients(nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(count, 2);
    const auto gradients = [&](const double(*points)[2]) {
      for (int i = 0; i < 3; ++i)
        cache->evaluateObjectivesGradients(points[i], &count, nullptr, nullptr, g, nullptr, nullptr);
    };
    gradients(lineFirst ? line : spanning);
    gradients(lineFirst ? spanning : line);
    const double points[][2] = {{2e-6, 2}, {1e-6, 1}, {3e-6, 5}, {-4e-6, 0.5}};
    for (const auto& y : points) {
      cache->evaluateObjectives(y, f, nullptr, nullptr);
      EXPECT_EQ(problem->masks.back()[1], 0);
      EXPECT_NEAR(f[1], QuadraticInOtherUnits::f1(y), 1e-9 * std::max(1.0, QuadraticInOtherUnits::f1(y)));
    }
  }
}

TEST(UserCachedProblem, AMaskThatOmitsAModelledResponseTeachesNothing) {
  auto problem = std::make_shared<ShapedProblem>();
  auto cache = cached(problem, -1);
  const int32_t partial[] = {0, 1, 1};
  double f[3];
  const double points[][2] = {{0, 0}, {1, 0}, {0, 1}, {2, 3}};
  for (const auto& x : points) cache->evaluateObjectives(x, f, partial, nullptr);
  cache->evaluateObjectives(points[0], f, nullptr, nullptr);
  EXPECT_EQ(problem->masks.back()[0], 1);
  EXPECT_FALSE(cache->objectivesReconstructed());
}

TEST(UserCachedProblem, BatchesTeachAndTheReadOutMarksWhatItWrote) {
  auto problem = std::make_shared<ShapedProblem>();
  auto cache = cached(problem, -1);
  double x[] = {0, 0, 1, 0, 0, 1, 7, 7};
  const int32_t xOffsets[] = {0, 2, 4, 6}, outOffsets[] = {0, 1, 2, 3};
  double c[4];
  cache->evaluateConstraintsBatch(x, xOffsets, c, outOffsets, 4, nullptr, nullptr);
  EXPECT_EQ(problem->constraintCalls, 4);  // one batch, point by point
  EXPECT_TRUE(cache->constraintsReconstructed());
  const double y[] = {2, 5};
  double value = 0;
  cache->evaluateConstraints(y, &value, nullptr, nullptr);
  EXPECT_EQ(problem->constraintCalls, 4);
  EXPECT_NEAR(value, -3.0, 1e-12);

  // The read-out, with violations and the mask of what was written.
  double f[3] = {9, 9, 9}, violation = 0;
  int32_t mask[4];
  EXPECT_FALSE(cache->reconstructResponses(y, f, &value, &violation, mask));  // objective 0 still learns
  EXPECT_EQ(f[0], 9.0);
  EXPECT_EQ((std::vector<int32_t>(mask, mask + 4)), (std::vector<int32_t>{0, 0, 0, 1}));
  EXPECT_NEAR(violation, 2.0, 1e-12);  // (−1 − (−3)) / 1
  EXPECT_TRUE(cache->reconstructResponses(y, nullptr, &value, nullptr));
}

TEST(UserCachedProblem, InitialGuessesWithResponsesTeachTheModels) {
  struct WithGuesses : ShapedProblem {
    unsigned defineInitialGuesses(double* x, double* f, double*) override {
      const double points[] = {0, 0, 1, 0, 0, 1, std::numeric_limits<double>::infinity(), 0};
      if (x) std::copy(points, points + 8, x);
      for (int i = 0; x && f && i < 4; ++i) {
        f[3 * i] = f0(points + 2 * i);
        f[3 * i + 1] = f[3 * i + 2] = holeMarker();
      }
      return 4;
    }
  };
  auto problem = std::make_shared<WithGuesses>();
  auto cache = cached(problem, -1);
  EXPECT_EQ(cache->defineInitialGuesses(nullptr, nullptr, nullptr), 4u);
  std::vector<double> x(8), f(12);
  EXPECT_EQ(cache->defineInitialGuesses(x.data(), f.data(), nullptr), 4u);
  const double y[] = {2, 3};
  double out[3];
  cache->evaluateObjectives(y, out, nullptr, nullptr);
  EXPECT_EQ(problem->masks.back(), (std::vector<int32_t>{0, 1, 1}));
  EXPECT_NEAR(out[0], ShapedProblem::f0(y), 1e-12);
}

TEST(UserCachedProblem, ALinearResponseWithGradientsIsReadyAtTheFirstGradient) {
  auto problem = std::make_shared<ShapedProblem>();
  problem->gradients = true;
  auto cache = cached(problem, -1);
  int32_t count = 0;
  cache->evaluateObjectivesGradients(nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(count, 3);
  cache->evaluateObjectivesGradients(nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(problem->patternQueries, 1);
  int32_t rows[3], cols[3];
  cache->evaluateObjectivesGradients(nullptr, &count, rows, cols, nullptr, nullptr, nullptr);
  EXPECT_EQ(rows[2], 2);
  const double x[] = {0.5, 0.25};
  double g[3];
  cache->evaluateObjectivesGradients(x, &count, nullptr, nullptr, g, nullptr, nullptr);
  EXPECT_EQ(problem->masks.size(), 1u);  // the one value evaluation of the direct build
  EXPECT_EQ(problem->masks[0], (std::vector<int32_t>{1, 0, 0}));
  const double y[] = {-1, 4};
  cache->evaluateObjectivesGradients(y, &count, nullptr, nullptr, g, nullptr, nullptr);
  EXPECT_EQ(problem->gradientMasks.back(), (std::vector<int32_t>{0, 1, 1}));
  EXPECT_NEAR(g[0], 2.0, 1e-12);
  EXPECT_NEAR(g[1], 3.0, 1e-12);
  EXPECT_DOUBLE_EQ(g[2], std::cos(-1.0));
  double f[3];
  cache->evaluateObjectives(y, f, nullptr, nullptr);
  EXPECT_EQ(problem->masks.back()[0], 0);
  EXPECT_NEAR(f[0], ShapedProblem::f0(y), 1e-12);
}

TEST(UserCachedProblem, AnInvalidPatternIsRefusedAndNotKept) {
  auto problem = std::make_shared<ShapedProblem>();
  problem->gradients = true;
  problem->badPattern = true;
  auto cache = cached(problem);
  int32_t count = 0;
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(whatOf<InvalidProblem>([&] {
                cache->evaluateObjectivesGradients(nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr);
              }),
              "Illegal rows/cols indices of gradients matrix");
  }
  EXPECT_EQ(problem->patternQueries, 2);
  problem->badPattern = false;
  cache->evaluateObjectivesGradients(nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr);
  int32_t rows[3], cols[3];
  cache->evaluateObjectivesGradients(nullptr, &count, rows, cols, nullptr, nullptr, nullptr);
  EXPECT_EQ(cols[2], 0);
}

}  // namespace
}  // namespace opt
}  // namespace qx
