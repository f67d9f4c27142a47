// The surrogate of the reduced rate function over the assembled optimizer: exact rates by
// nested solves against the Bernoulli divergence, and the two-level model, whose designs of
// experiments need the full option set, against a closed form.

#include "opt/assembly/AssemblyTestSupport.h"
#include "opt/rdo/RDOArchiveEntry.h"
#include "opt/rdo/SurrogateRateTestSupport.h"
#include "opt/rdo/SurrogateReducedRateFunction.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

namespace qx {
namespace opt {
namespace {

const double kInf = 3.4028234663852886e38;

// Samples (objective, constraint) of one expensive objective and one expensive constraint in
// (-inf, 1].
std::shared_ptr<RDOArchiveEntry> entry(const std::vector<std::array<double, 2>>& samples) {
  auto data = std::make_shared<RDOConstraintsData>(std::vector<double>{-kInf}, std::vector<double>{1.0}, 0.0,
                                                   std::vector<double>{-1.0}, 0.1, 0.01);
  auto config = makeRDOArchiveEntryConfig(testing::rootOptions(), nullptr, nullptr);
  auto e = std::make_shared<RDOArchiveEntry>(Eigen::VectorXd::Zero(1), Eigen::VectorXd(), Eigen::VectorXd(),
                                             Eigen::VectorXd(), Eigen::VectorXd(), data, 1, false, nullptr, config);
  for (const auto& s : samples) {
    e->sample()->addSample(Eigen::VectorXd::Constant(1, s[0]), Eigen::VectorXd::Constant(1, s[1]));
  }
  return e;
}

// Two independent fair coins: the rate of a reduction to one of them is the rate of the mean
// of fair coin flips at t.
const std::vector<std::array<double, 2>> kCoins = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};

// The rate of the mean of fair coin flips at t.
double coin(double t) { return t * std::log(2 * t) + (1 - t) * std::log(2 * (1 - t)); }

TEST(SurrogateReducedRateSolve, ExactRatesAreTheEntrysReductionRates) {
  const auto e = entry(kCoins);
  const auto anchor = makeAnchorReduction(0, 1);
  // Points within the constraints tolerance 1e-4 of the level count as on it.
  const double slack = 1e-4 * std::log(3.0) + 1e-9;

  // A fixed single-point range: constant, no construction needed.
  const double fixed = 0.75;
  SurrogateReducedRateFunction constant(e, anchor, nullptr, &fixed, &fixed);
  EXPECT_TRUE(constant.isConstant());
  EXPECT_NEAR(constant.constantValue(), coin(0.75), slack);
  EXPECT_TRUE(constant.construct(3, nullptr, nullptr, nullptr));
  const double anywhere = 0.1;
  EXPECT_EQ(constant.value(&anywhere), constant.constantValue());

  // The constraint level alone, over a range of the constraint samples.
  const double lo = 0.1, hi = 0.9;
  SurrogateReducedRateFunction constraint(e, nullptr, anchor, nullptr, nullptr, &lo, &hi);
  EXPECT_EQ(constraint.centerLevels()[0], 0.5);
  const double t = 0.3;
  EXPECT_NEAR(constraint.value(&t), coin(0.3), slack);
  // Budget 3 over [0.1, 0.9]: knots at 0.5 ± 0.1 and 0.5 ± 0.3 sampled exactly.
  ASSERT_TRUE(constraint.construct(3, nullptr, nullptr, nullptr));
  for (double k : {0.2, 0.4, 0.6, 0.8}) EXPECT_NEAR(constraint.value(&k), coin(k), slack) << k;
  EXPECT_EQ(constraint.value(&constraint.centerLevels()[0]), 0.0);
}

TEST(SurrogateReducedRateSolve, TwoLevelModelOfAQuadraticBowl) {
  testing::rootOptions();
  const auto e = entry(kCoins);  // level 2 / 4
  const auto anchor = makeAnchorReduction(0, 1);
  const testing::Rate bowl = [](double f, double c) { return (f - 0.5) * (f - 0.5) + (c - 0.4) * (c - 0.4); };
  const double lo = 0, hi = 1;
  testing::ClosedFormRate s(bowl, e, anchor, anchor, &lo, &hi, &lo, &hi);
  EXPECT_EQ(s.dimension(), 2);
  s.calls = 0;
  const int budget = 20;
  ASSERT_TRUE(s.construct(budget, nullptr, nullptr, nullptr));
  // Three seeds and at most one value per new design of the two passes.
  EXPECT_GT(s.calls, 3 + budget / 2);
  EXPECT_LE(s.calls, 3 + 2 * budget);
  // At the seeds (the centre and its moves to the nearer bounds) the sampled values.
  const double centre[2] = {0.5, 0.5}, moved[2] = {0.0, 0.5};
  EXPECT_NEAR(s.value(centre), bowl(0.5, 0.5), 1e-12);
  EXPECT_NEAR(s.value(moved), bowl(0.0, 0.5), 1e-12);
  // Elsewhere the fitted trend plus interpolated residuals follows the bowl.
  for (const auto& p : std::vector<std::array<double, 2>>{{0.3, 0.3}, {0.6, 0.45}, {0.45, 0.7}}) {
    EXPECT_NEAR(s.value(p.data()), bowl(p[0], p[1]), 0.02) << p[0] << " " << p[1];
  }
  // Equal counts give equal designs of experiments.
  testing::ClosedFormRate again(bowl, e, anchor, anchor, &lo, &hi, &lo, &hi);
  ASSERT_TRUE(again.construct(budget, nullptr, nullptr, nullptr));
  const double q[2] = {0.37, 0.61};
  EXPECT_EQ(again.value(q), s.value(q));

  // Values never below the level: no fit, the sampled values interpolated alone.
  testing::ClosedFormRate high([](double f, double c) { return 10 + f - c; }, e, anchor, anchor, &lo, &hi, &lo, &hi);
  ASSERT_TRUE(high.construct(10, nullptr, nullptr, nullptr));
  EXPECT_NEAR(high.value(centre), 10.0, 1e-12);
  const double inside[2] = {0.7, 0.2};
  EXPECT_GT(high.value(inside), 9.0);
  EXPECT_LT(high.value(inside), 11.0);
}

}  // namespace
}  // namespace opt
}  // namespace qx
