/*
 * Checks the regression matrix on its own, then runs whole designs and compares them with answers
 * small enough to enumerate or work out by hand. The model and optimal helpers supply options and
 * a configured object, and a fixed nonzero seed makes the runs repeatable. Quality is judged by
 * criterion values rather than by exact points, because symmetric designs can tie.
 */
#include "anvil/doe/techniques/OptimalDesign.h"

#include <gtest/gtest.h>

#include <cmath>

#include "anvil/doe/techniques/RegressionTerms.h"
#include "anvil/doe/techniques/TechniqueTesting.h"
#include "toolbox/exception/Exception.h"

namespace qv {
namespace k4core {
namespace qxdoe {
namespace {

using namespace testing;
namespace ex = qv::toolbox::exception;

// The fourth argument is a bit mask of term groups. For three variables, 3 gives the constant and
// three linear terms; bits 4 and 8 each add three more, one for the pairwise products and the
// other for the squares, so 15 gives 10.
TEST(RegressionTerms, TermGroupsAndCategoricalIndicators) {
  std::size_t t = 0;
  const std::map<int64_t, std::vector<double>> categorical = {{1, {3, 1, 2}}};
  // The smallest category, 1, is the baseline and has no column, so the second point (-1, 1) has
  // zeros in all indicator and product columns. Categorical variables get no square.
  const std::vector<double> rows = evaluateDesignMatrix({2, 3, -1, 1}, 2, 15, categorical, t);
  ASSERT_EQ(t, 7u);
  // constant, x, [c == 2], [c == 3], x [c == 2], x [c == 3], x^2
  EXPECT_EQ(rows, (std::vector<double>{1, 2, 0, 1, 0, 2, 4, 1, -1, 0, 0, 0, 0, 1}));
  evaluateDesignMatrix({0, 0, 0}, 3, 3, {}, t);
  EXPECT_EQ(t, 4u);
  evaluateDesignMatrix({0, 0, 0}, 3, 7, {}, t);
  EXPECT_EQ(t, 7u);
  evaluateDesignMatrix({0, 0, 0}, 3, 11, {}, t);
  EXPECT_EQ(t, 7u);
  evaluateDesignMatrix({0, 0, 0}, 3, 15, {}, t);
  EXPECT_EQ(t, 10u);
  // Three rejected inputs: a category value that is not listed, a list with duplicate values, and
  // a mask beyond the four known groups.
  EXPECT_THROW(evaluateDesignMatrix({2, 5}, 2, 3, categorical, t), ex::WrongArgumentException);
  EXPECT_THROW(evaluateDesignMatrix({2, 1}, 2, 3, {{1, {1, 1}}}, t), ex::WrongArgumentException);
  EXPECT_THROW(evaluateDesignMatrix({2, 1}, 2, 16, {}, t), ex::WrongArgumentException);
}

std::map<std::string, std::string> model(const std::string& name, const std::string& type = "D") {
  return {{"Seed", "5"}, {"QXDOE/OptimalDesign/Model", name}, {"QXDOE/OptimalDesign/Type", type}};
}

std::unique_ptr<XOptimalDesign> optimal(const BoxDefinition& box, uint32_t count,
                                        std::map<std::string, std::string> o) {
  std::unique_ptr<XOptimalDesign> t(new XOptimalDesign());
  // Keys that already start with QXDOE/ are passed unchanged; short ones such as Seed get the
  // prefix.
  for (const auto& e : o) t->setOption(e.first.rfind("QXDOE/", 0) == 0 ? e.first : "/QXDOE/" + e.first, e.second);
  t->setBounds(box);
  t->setSampleSize(count);
  return t;
}

TEST(OptimalDesign, CornersOfTheLinearModel) {
  auto t = optimal({{0.0, 1.0}, {0.0, 1.0}}, 0, model("Linear"));
  const PointRows points = t->generate()->toRows();
  // A requested size of zero means one point per model term, here the constant, x and y.
  ASSERT_EQ(points.size(), 3u);  // p = 3 points out of the 4 corners, ascending
  for (const Point& p : points) {
    EXPECT_TRUE(p[0] == 0 || p[0] == 1);
    EXPECT_TRUE(p[1] == 0 || p[1] == 1);
  }
  // x + 2y equals the candidate index of a unit-square corner, since the first variable changes
  // fastest. Comparing it checks the ascending order of the first two points.
  EXPECT_LT(points[0][0] + 2 * points[0][1], points[1][0] + 2 * points[1][1]);
  EXPECT_EQ(points, optimal({{0.0, 1.0}, {0.0, 1.0}}, 0, model("Linear"))->generate()->toRows());

  Messages log;
  auto all = optimal({{0.0, 1.0}, {0.0, 1.0}}, 4, model("Linear"));
  all->setLogger(&log, 0);
  // Asking for as many points as there are candidates returns the full set in index order.
  EXPECT_EQ(all->generate()->toRows(), (PointRows{{0, 0}, {1, 0}, {0, 1}, {1, 1}}));
  EXPECT_TRUE(log.has(2,
                      "Only 4 D-optimal unique points can be generated for 2-dimensional 'Linear' model, 4 points "
                      "were requested."));
  // Three linear variables need 4 terms, so 2 points cannot determine the model. That only logs a
  // warning, and the design is still produced.
  auto few = optimal(BoxDefinition(3, {0.0, 1.0}), 2, model("Linear"));
  few->setLogger(&log, 0);
  EXPECT_EQ(few->generate()->size(), 2u);
  EXPECT_TRUE(log.has(2, "At least 4 points required for reconstruction of 3-dimensional 'Linear' model."));
}

// det(X'X) of the candidate rows (1, x, y, x y, x^2, y^2) of a 3 x 3 grid for the chosen points.
double quadraticDet(const PointRows& pts) {
  const int p = 6;
  std::vector<double> a(p * p, 0.0);
  for (const Point& q : pts) {
    const double r[p] = {1, q[0], q[1], q[0] * q[1], q[0] * q[0], q[1] * q[1]};
    for (int i = 0; i < p; ++i)
      for (int j = 0; j < p; ++j) a[i * p + j] += r[i] * r[j];
  }
  double det = 1;
  for (int c = 0; c < p; ++c) {  // Gaussian elimination with partial pivoting
    int pivot = c;
    for (int r = c + 1; r < p; ++r)
      if (std::fabs(a[r * p + c]) > std::fabs(a[pivot * p + c])) pivot = r;
    // Swapping two rows flips the sign of the determinant.
    if (pivot != c) {
      for (int k = 0; k < p; ++k) std::swap(a[c * p + k], a[pivot * p + k]);
      det = -det;
    }
    det *= a[c * p + c];
    // After pivoting, a zero here means the rest of the column is zero, so the matrix is singular.
    // Returning now also avoids dividing by it.
    if (a[c * p + c] == 0) return 0;
    for (int r = c + 1; r < p; ++r) {
      const double f = a[r * p + c] / a[c * p + c];
      for (int k = c; k < p; ++k) a[r * p + k] -= f * a[c * p + k];
    }
  }
  return det;
}

TEST(OptimalDesign, DOptimalQuadraticDesignMatchesTheExhaustiveBest) {
  std::map<std::string, std::string> o = model("Quadratic");
  // One random start may settle in a local optimum, so the best of eight is compared with the
  // global one.
  o["QXDOE/OptimalDesign/Tries"] = "8";
  const PointRows chosen = optimal({{-1.0, 1.0}, {-1.0, 1.0}}, 7, o)->generate()->toRows();
  ASSERT_EQ(chosen.size(), 7u);
  // Every 7-point subset of the 3 x 3 grid.
  PointRows grid;
  for (double y : {-1.0, 0.0, 1.0})
    for (double x : {-1.0, 0.0, 1.0}) grid.push_back({x, y});
  double best = 0;
  // Each of the 512 masks stands for a subset of the nine grid points; 36 of them have exactly
  // seven bits set.
  for (int mask = 0; mask < 512; ++mask) {
    if (__builtin_popcount(mask) != 7) continue;
    PointRows subset;
    for (int i = 0; i < 9; ++i)
      if (mask >> i & 1) subset.push_back(grid[i]);
    best = std::max(best, quadraticDet(subset));
  }
  // The tolerance is relative to the best determinant. Comparing points would fail for equally
  // good designs, for example one turned by 90 degrees.
  EXPECT_NEAR(quadraticDet(chosen), best, 1e-9 * best);
}

TEST(OptimalDesign, IOptimalDesignIsNoWorseThanTheDOptimalOne) {
  // The average prediction variance over the grid, (1/N) sum of x' A^-1 x, is smallest for
  // the I-optimal design.
  const auto variance = [](const PointRows& pts) {
    optimaldesign::OptimalityV v;
    auto rows = std::make_shared<std::vector<double>>();
    for (double y : {-1.0, 0.0, 1.0})
      for (double x : {-1.0, 0.0, 1.0}) rows->insert(rows->end(), {1, x, y, x * x, y * y});
    // Candidate and design rows must list the terms in the same order: 1, x, y, x squared, y
    // squared. There is no x y term, which matches the PureQuadratic model used below.
    v.candidates = rows;
    v.terms = 5;
    for (const Point& q : pts) v.design.insert(v.design.end(), {1, q[0], q[1], q[0] * q[0], q[1] * q[1]});
    v.freeCount = static_cast<int64_t>(pts.size());
    // The comparison relies on zero iterations leaving the given rows in place, so that
    // criterion() scores the design that was passed in.
    v.maxIterations = 0;
    v.optimize();
    return v.criterion();
  };
  std::map<std::string, std::string> o = model("PureQuadratic", "I");
  o["QXDOE/OptimalDesign/Tries"] = "4";
  const PointRows iDesign = optimal({{-1.0, 1.0}, {-1.0, 1.0}}, 6, o)->generate()->toRows();
  o["QXDOE/OptimalDesign/Type"] = "D";
  const PointRows dDesign = optimal({{-1.0, 1.0}, {-1.0, 1.0}}, 6, o)->generate()->toRows();
  ASSERT_EQ(iDesign.size(), 6u);
  // Both designs are scored by the same criterion; the small factor only absorbs rounding when
  // they are equally good.
  EXPECT_LE(variance(iDesign), variance(dDesign) * (1 + 1e-12));
}

TEST(OptimalDesign, LevelsDescriptionsAndDryRuns) {
  struct Case {
    double lo, hi;
    std::string kinds, categories;
    std::vector<double> levels;
  };
  // Each case has three levels. The midpoints 4.5 and -4.5 round to 5 and -5, and the four listed
  // values are sorted and reduced to the first, third and last.
  const Case cases[] = {
      {0, 10, "[Integer]", "[]", {0, 5, 10}},    {0, 9, "[Integer]", "[]", {0, 5, 9}},
      {-9, 0, "[Integer]", "[]", {-9, -5, 0}},   {0, 1, "[Discrete]", "[0, [0.3, 0.1, 0.2, 0.5]]", {0.1, 0.3, 0.5}},
      {-1, 1, "[Continuous]", "[]", {-1, 0, 1}},
  };
  for (const Case& c : cases) {
    auto t = optimal({{c.lo, c.hi}}, 0, model("Quadratic"));
    t->setOption("/QXDOE/VariablesType", c.kinds);
    t->setOption("/QXDOE/CategoricalVariables", c.categories);
    // Three points from three candidates returns the whole set in level order, so the generated
    // column shows the levels directly.
    t->setSampleSize(3);
    EXPECT_EQ(column(t->generate()->toRows(), 0), c.levels) << c.kinds;
  }
  // The integers within 0.5 to 2.4 are 1 and 2, one fewer than a quadratic model needs.
  auto tight = optimal({{0.5, 2.4}}, 0, model("Quadratic"));
  tight->setOption("/QXDOE/VariablesType", "[Integer]");
  EXPECT_EQ(failureMessage<ex::InvalidProblem>([&] { tight->generate(); }),
            "The range of `Integer` variable #0 is insufficient to reconstruct the `Quadratic` dependency: 2 < 3.");

  // Levels are created directly, without generating points, since the description depends only on
  // them. The second input has equal bounds and so appears in both counts.
  auto described = optimal({{0.0, 1.0}, {2.0, 2.0}}, 0, model("Quadratic"));
  described->createFactorialLevels();
  EXPECT_EQ(described->modelDescription(),
            "2-dimensional 'Quadratic' model with 1 constant inputs and categorical variable #1 (1 values)");
  auto categorical = optimal(BoxDefinition(4, {0.0, 1.0}), 0, model("Interaction"));
  categorical->setOption("/QXDOE/VariablesType", "[Categorical, Continuous, Categorical, Continuous]");
  // The list alternates a variable index with its values, so variables 0 and 2 get three and two
  // categories.
  categorical->setOption("/QXDOE/CategoricalVariables", "[0, [1, 2, 3], 2, [4, 5]]");
  categorical->createFactorialLevels();
  EXPECT_EQ(categorical->modelDescription(),
            "4-dimensional 'Interaction' model with categorical variables #0 (3 values), #2 (2 values)");

  // Three variables at three levels give 27 candidates, which caps the request for 100. With no
  // requested size, the answer is the term count: 1 constant, 3 linear, 3 products and 3 squares.
  auto dry = optimal(BoxDefinition(3, {0.0, 1.0}), 100, model("Quadratic"));
  EXPECT_EQ(dry->estimateBudget().nDoe, 27u);
  dry->setSampleSize(0);
  EXPECT_EQ(dry->estimateBudget().nDoe, 10u);
  // 3^20 combinations exceed the candidate limit: a Latin hypercube of candidates instead.
  auto wide = optimal(BoxDefinition(20, {0.0, 1.0}), 10, model("Quadratic"));
  // In this branch a dry run reports the smaller of the requested size and the hypercube's own
  // estimate.
  EXPECT_EQ(wide->estimateBudget().nDoe, 10u);
}

}  // namespace
}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
