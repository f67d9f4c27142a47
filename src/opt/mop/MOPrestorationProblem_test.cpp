// The restoration problem over the multi-objective adapter of a closed-form problem: the
// hyperplane it derives, its gradients in pattern order, and the design it accepts and then
// repeats.

#include "opt/mop/MOPrestorationProblem.h"

#include "opt/nlp/NLPAdapterTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace qx::opt {
namespace {

using testing::TwoObjectives;
using testing::vec;

constexpr double kInf = 3.4028234663852886e38;

// F = ((x0 − 1)² + x1², x0 + 2 x1) with c0 = x0 + x1 in [−1, 1]; at the start (0.5, 0.5)
// F0 = (0.5, 1.5).
std::shared_ptr<MOPAdapter> adapter(int constraints = 1) {
  return testing::mopOver(std::make_shared<TwoObjectives>(true, constraints), testing::options());
}

TEST(MOPrestorationProblem, HyperplaneFromTheNormalOrTheFallback) {
  const DesignArchiveEntry target(vec({0, 0}), vec({0, 0}), Eigen::VectorXd());
  // Normal (1, −1): F0 − F_T = (0.5, 1.5) projects to (1, 1), so g starts as (1, 1)/√2 and
  // ends as the part of F0 − F_T orthogonal to it, (−0.5, 0.5); F_ref = F_T + g / 2.
  MOPrestorationProblem problem(adapter(), target, vec({1, -1}), vec({1, 0}));
  EXPECT_NEAR((problem.direction() - vec({-0.5, 0.5})).norm(), 0.0, 1e-15);
  EXPECT_NEAR((problem.referenceObjectives() - vec({-0.25, 0.25})).norm(), 0.0, 1e-15);
  ASSERT_EQ(problem.constraintsCount(), 2);
  double lower[2], upper[2];
  problem.defineConstraintsBounds(lower, upper);
  EXPECT_EQ(lower[0], -1);
  EXPECT_EQ(upper[0], 1);
  EXPECT_NEAR(lower[1], 0.25, 1e-15);
  EXPECT_EQ(upper[1], kInf);
  int32_t linearity[2];
  problem.defineConstraintsLinearity(linearity);
  EXPECT_EQ(linearity[1], 1);  // the objectives are QUADRATIC and LINEAR
  double x[2];
  EXPECT_TRUE(problem.defineInitialGuess(x));
  EXPECT_EQ(x[0], 0.5);

  // A normal of another size leaves the fallback (1, 0): g = (0.5, 1.5) − 0.5 (1, 0).
  MOPrestorationProblem fallback(adapter(), target, vec({1}), vec({1, 0}));
  EXPECT_EQ(fallback.direction(), vec({0, 1.5}));
  // Without constraints the hyperplane is the only one.
  MOPrestorationProblem alone(adapter(0), target, vec({1, -1}), vec({1, 0}));
  EXPECT_EQ(alone.constraintsCount(), 1);
}

TEST(MOPrestorationProblem, GradientsInPatternOrder) {
  MOPrestorationProblem problem(adapter(), DesignArchiveEntry(vec({0, 0}), vec({0, 0}), Eigen::VectorXd()),
                                vec({1, -1}), vec({1, 0}));
  int32_t count = -1;
  problem.evaluateConstraintsGradients(nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(count, 4);  // the constraint's two entries and a dense row of two
  std::vector<int32_t> rows(4), columns(4);
  problem.evaluateConstraintsGradients(nullptr, &count, rows.data(), columns.data(), nullptr, nullptr, nullptr);
  EXPECT_EQ(rows, (std::vector<int32_t>{0, 0, 1, 1}));
  EXPECT_EQ(columns, (std::vector<int32_t>{0, 1, 0, 1}));
  // ∇c0 = (1, 1); Gᵀ g = −0.5 (−1, 1) + 0.5 (1, 2) = (1, 0.5).
  std::vector<double> values(4, 9.0);
  const double at[2] = {0.5, 0.5};
  problem.evaluateConstraintsGradients(at, &count, nullptr, nullptr, values.data(), nullptr, nullptr);
  const double expected[4] = {1, 1, 1, 0.5};
  for (int e = 0; e < 4; ++e) EXPECT_NEAR(values[size_t(e)], expected[e], 1e-15) << e;
}

TEST(MOPrestorationProblem, AcceptsTheFirstDesignBeyondTheHyperplane) {
  MOPrestorationProblem problem(adapter(), DesignArchiveEntry(vec({0, 0}), vec({0, 0}), Eigen::VectorXd()),
                                vec({1, -1}), vec({1, 0}));
  DesignArchiveEntry restored;
  double out[2];
  // Infeasible: nothing kept.
  const double infeasible[2] = {2, 2};
  problem.evaluateConstraints(infeasible, out, nullptr, nullptr);
  EXPECT_EQ(problem.restoredDesign(restored).x.size(), 0);
  // Feasible but short of the hyperplane (g·F = 0.125 < 0.25): the last feasible design only.
  const double shortOf[2] = {0.5, 0};
  problem.evaluateConstraints(shortOf, out, nullptr, nullptr);
  EXPECT_NEAR(out[1], 0.125, 1e-15);
  EXPECT_EQ(problem.restoredDesign(restored).x, vec({0.5, 0}));
  // Feasible and beyond (F = (0, 1), g·F = 0.5): accepted; later designs never replace it.
  const double beyond[2] = {1, 0};
  problem.evaluateConstraints(beyond, out, nullptr, nullptr);
  const double later[2] = {0.5, 0.5};
  problem.evaluateConstraints(later, out, nullptr, nullptr);
  EXPECT_EQ(problem.restoredDesign(restored).x, vec({1, 0}));
  EXPECT_FALSE(problem.watch());
  // From now on: the accepted values anywhere, zero gradients.
  problem.evaluateConstraints(infeasible, out, nullptr, nullptr);
  EXPECT_EQ(out[0], 1);
  EXPECT_NEAR(out[1], 0.5, 1e-15);
  std::vector<double> values(4, 9.0);
  int32_t count = 4;
  problem.evaluateConstraintsGradients(infeasible, &count, nullptr, nullptr, values.data(), nullptr, nullptr);
  EXPECT_EQ(values, std::vector<double>(4, 0.0));
}

}  // namespace
}  // namespace qx::opt
