#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/common/UserProblemInterface.h"
#include "opt/sbo/ProbabilityImprovement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace qx::opt {
namespace {

constexpr double kFltMax = 3.4028234663852886e38;

// One variable; its one constraint is c(y) = y (or NaN), and every evaluation is recorded.
class Cheap : public UserProblemInterface {
 public:
  int32_t variablesCount() override { return 1; }
  void evaluateObjectives(const double*, double* out, const int32_t*, SampleIteratorPtr) override { out[0] = 0; }
  void evaluateConstraints(const double* x, double* out, const int32_t*, SampleIteratorPtr) override {
    seen.push_back(x[0]);
    out[0] = undefined ? std::numeric_limits<double>::quiet_NaN() : x[0];
  }
  bool undefined = false;
  std::vector<double> seen;
};

const ProbabilityImprovement& solver() {
  static const auto registry = std::make_shared<const Registry>(ProbabilityImprovement::registerOptions);
  static const ProbabilityImprovement pi(std::make_shared<OptionsList>(registry));
  return pi;
}

Eigen::VectorXd v(std::initializer_list<double> values) {
  Eigen::VectorXd r(Eigen::Index(values.size()));
  Eigen::Index i = 0;
  for (double x : values) r[i++] = x;
  return r;
}

struct Push {
  Eigen::VectorXd x0 = v({0}), x1 = v({1});
  Eigen::VectorXd m0, mh, m1;
  Eigen::VectorXd lower = v({-10}), upper = v({10});
  std::vector<int32_t> integers, mask;
  std::shared_ptr<Cheap> cheap = std::make_shared<Cheap>();
  Eigen::VectorXd cLower = v({-100}), cUpper = v({100});
  double tolerance = 0;
  double run() const {
    return ProbabilityImprovement::lsboPush(solver(), x0, x1, m0, mh, m1, cheap, lower, upper, integers, mask, cLower,
                                            cUpper, tolerance);
  }
};

TEST(LSBOPush, QuadraticModels) {
  Push p;
  // f does not decrease from x0: no push.
  p.m0 = v({1, 0}), p.mh = v({1.2, 0}), p.m1 = v({0.9, 0});
  EXPECT_EQ(p.run(), -1.0);
  // A convex f with its vertex at 3.1 / 5.2 < 1 returns it at once.
  p.m0 = v({1, 0}), p.mh = v({0.1, 0}), p.m1 = v({0.5, 0});
  EXPECT_NEAR(p.run(), 3.1 / 5.2, 1e-15);
  // A linear f and a constant psi: the largest step, then the box (x0 + t·1 ≤ 10).
  p.m0 = v({1, 0}), p.mh = v({0.5, 0}), p.m1 = v({0, 0});
  EXPECT_EQ(p.run(), 10.0);
  p.upper = v({1e40});
  EXPECT_EQ(p.run(), kFltMax);
  p.upper = v({10});
  // psi rising at x0: no push.
  p.m0 = v({1, 0.1}), p.mh = v({0.5, 0.3}), p.m1 = v({0, 0.4});
  EXPECT_EQ(p.run(), -1.0);
  // A linear psi falling to 0 at t = F / −G = 1.5.
  p.m0 = v({1, 0.3}), p.mh = v({0.5, 0.2}), p.m1 = v({0, 0.1});
  EXPECT_NEAR(p.run(), 1.5, 1e-14);
  // A convex psi model falling through 0: the step is its first zero, left of its vertex.
  p.m0 = v({1, 1}), p.mh = v({0.5, 0.5}), p.m1 = v({0, 0.125});
  const double t = p.run();
  const double psi = 1 + (4 * 0.5 - 3 - 0.125) * t + 2 * (1 + 0.125 - 1) * t * t;
  EXPECT_NEAR(psi, 0, 1e-14);
  EXPECT_GT(t, 1);
  EXPECT_LT(t, 1.125 / 0.5);
  // An undefined measure never pushes.
  p.m0 = v({1, std::nan("")});
  EXPECT_EQ(p.run(), -1.0);
}

TEST(LSBOPush, BoxLimitsAndIntegerAllowance) {
  Push p;
  p.m0 = v({1, 0}), p.mh = v({0.5, 0}), p.m1 = v({0, 0});
  p.x1 = v({1});
  p.upper = v({1});
  EXPECT_EQ(p.run(), 1.0);  // already at its bound in the direction of motion
  p.integers = {0};
  EXPECT_DOUBLE_EQ(p.run(), 1.49999999999777955);
  // Moving down: the lower bound, with the allowance below it.
  p.integers.clear();
  p.x0 = v({0}), p.x1 = v({-2}), p.lower = v({-3});
  EXPECT_EQ(p.run(), 1.5);
  // Equal ends: the models alone decide.
  p.x1 = v({0});
  EXPECT_EQ(p.run(), kFltMax);
  // Ends outside the box are clamped first.
  p.x0 = v({-5}), p.x1 = v({-1}), p.lower = v({-3}), p.upper = v({3});
  EXPECT_EQ(p.run(), 3.0);
}

TEST(LSBOPush, CheapConstraintsShrinkTheExcess) {
  Push p;
  p.m0 = v({1, 0.3}), p.mh = v({0.5, 0.2}), p.m1 = v({0, 0.1});  // t = 1.5 from psi
  p.mask = {1};
  p.cUpper = v({1.1});
  // y = 1.5 and 1 + 0.5/3 violate c ≤ 1.1; 1 + 0.5/9 holds.
  const double t = p.run();
  EXPECT_NEAR(t, 1 + 0.5 / 9, 1e-13);
  ASSERT_EQ(p.cheap->seen.size(), 3u);
  EXPECT_NEAR(p.cheap->seen[0], 1.5, 1e-13);
  EXPECT_NEAR(p.cheap->seen[1], 1 + 0.5 / 3, 1e-13);
  // A tolerance admits the first step.
  p.cheap->seen.clear();
  p.tolerance = 0.5;
  EXPECT_NEAR(p.run(), 1.5, 1e-13);
  EXPECT_EQ(p.cheap->seen.size(), 1u);
  // A non-finite constraint ends the search at 1.
  p.tolerance = 0;
  p.cheap->undefined = true;
  EXPECT_EQ(p.run(), 1.0);
  // An always violated constraint shrinks the excess until it is within 2^-23 of 1.
  p.cheap->undefined = false;
  p.cUpper = v({0.5});
  p.cheap->seen.clear();
  EXPECT_EQ(p.run(), 1.0);
  EXPECT_GT(p.cheap->seen.size(), 10u);
  // A mask without a set entry skips the constraints.
  p.mask = {0};
  p.cheap->seen.clear();
  EXPECT_NEAR(p.run(), 1.5, 1e-13);
  EXPECT_TRUE(p.cheap->seen.empty());
}

}  // namespace
}  // namespace qx::opt
