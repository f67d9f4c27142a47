/*
 * Checks the integrands and the adaptive quadrature against values known in closed form.
 * Distribution lists feed the integrands, whose entries are first compared point by point with the
 * distribution function and its derivatives, then integrated and compared with partial
 * expectation, mean and second moment. A constant integrand isolates ranges and tails, and the
 * last tests pin down the effect of the worker count and the order of intervals. Each list is a
 * named local because the integrands refer to it without owning it.
 */
#include "opt/sbo/CriterionIntegrals.h"

#include "opt/sbo/CDFInterface.h"
#include "opt/sbo/CriterionTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace qx::opt::sbocriteria {
namespace {

using Eigen::VectorXd;
using Distributions = SBOCriterionInterface::Distributions;

Distributions gaussians(std::initializer_list<std::pair<double, double>> params) {
  Distributions list;
  for (const auto& [mu, s] : params) list.push_back(std::make_shared<GaussianCDF>(mu, s));
  return list;
}

// A constant integrand on [lower, upper] with the given tail above.
class ConstantIntegrand : public IntegrandInterface {
 public:
  // The value 0.5 differs from both possible tails, 0 and 1, so a result shows how much came from
  // the interval and how much from the tail.
  ConstantIntegrand(double lower, double upper, bool one) : lower(lower), upper(upper), one(one) {}
  int size() const override { return 1; }
  double lowerLimit() const override { return lower; }
  double upperLimit() const override { return upper; }
  bool isOneAbove() const override { return one; }
  VectorXd evaluate(double) const override { return VectorXd::Constant(1, 0.5); }

 private:
  double lower, upper;
  bool one;
};

TEST(CriterionIntegrals, CDFIntegrandOfOneDistributionIsItsDistributionFunction) {
  const Distributions list = gaussians({{0.3, 1.7}});
  const CDFIntegrand c(list, true);
  ASSERT_EQ(c.size(), 3);
  double d1 = 0.0, d2 = 0.0;
  const double p = list[0]->cdf(1.1, &d1, &d2);
  const VectorXd v = c.evaluate(1.1);
  EXPECT_NEAR(v[0], p, 1e-15);
  EXPECT_NEAR(v[1], d1, 1e-15);
  EXPECT_NEAR(v[2], d2, 1e-15);
  // The support ends ten standard deviations from the mean: 10·1.7 = 17 on either side of 0.3.
  EXPECT_EQ(c.lowerLimit(), 0.3 - 17.0);
  EXPECT_EQ(c.upperLimit(), 0.3 + 17.0);
  EXPECT_EQ(CDFIntegrand(list, false).size(), 1);
}

TEST(CriterionIntegrals, ZeroFactorZeroesTheProductAndItsSide) {
  // A two-sided constraint distribution is exactly 0 at and below its meeting point.
  Distributions list = gaussians({{0.0, 1.0}});
  list.push_back(std::make_shared<TwoSidedConstraintCDF>(0.5, 0.1, 0.0, 0.0, 1.0));
  const double below = list[1]->lowerSupport() - 0.1;
  // One factor that is exactly 0 with zero derivatives clears the value and the gradient; two
  // distributions give 2·2 + 1 = 5 entries.
  EXPECT_EQ(CDFIntegrand(list, true).evaluate(below), VectorXd::Zero(5));
  // The mean integrand at t = −below keeps only the +t side's term.
  const MeanIntegrand f(list, true, false);
  const VectorXd v = f.evaluate(-below);
  const VectorXd plus = CDFIntegrand(list, true).evaluate(-below);
  EXPECT_NEAR(v[0], 1.0 - plus[0], 1e-15);
  for (int k = 1; k < 5; ++k) EXPECT_NEAR(v[k], -plus[k], 1e-15);
  EXPECT_EQ(SigmaIntegrand(list, true).evaluate(0.0), VectorXd::Zero(5));
}

TEST(CriterionIntegrals, IntegralOfTheDistributionFunctionIsThePartialExpectation) {
  const Distributions list = gaussians({{0.3, 1.7}});
  const CDFIntegrand c(list, true);
  for (double t : {-2.0, 0.3, 4.0}) {
    double d1 = 0.0, d2 = 0.0;
    const double expected = list[0]->partialExpectation(t, &d1, &d2);
    // Integrating F up to t gives E[max(0, t − X)]; the start is finite because F counts as 0
    // below the tightened limit.
    const VectorXd r = integrate(1, tightenLowerLimit(c), t, 40, c, 1e-10);
    EXPECT_NEAR(r[0], expected, 1e-10 * std::max(1.0, expected)) << "t = " << t;
    EXPECT_NEAR(r[1], d1, 1e-9) << "t = " << t;
    EXPECT_NEAR(r[2], d2, 1e-9) << "t = " << t;
  }
  // The mean integrand integrates to the mean, the sigma integrand to the second moment.
  const MeanIntegrand f(list, false, false);
  EXPECT_NEAR(integrate(1, 0.0, tightenUpperLimit(f), 40, f, 1e-10)[0], 0.3, 1e-10);
  const SigmaIntegrand g(list, false);
  // Second moment = squared mean plus variance: 0.09 + 2.89 = 2.98.
  EXPECT_NEAR(integrate(1, 0.0, tightenUpperLimit(g), 40, g, 1e-10)[0], 0.09 + 1.7 * 1.7, 1e-9);
}

TEST(CriterionIntegrals, RangesAndTails) {
  const ConstantIntegrand one(0.0, 1.0, true), zero(0.0, 1.0, false);
  EXPECT_EQ(integrate(1, 2.0, 2.0, 40, one, 1e-10), VectorXd::Zero(1));    // b ≤ lower end
  EXPECT_EQ(integrate(1, -1.0, -0.5, 40, one, 1e-10), VectorXd::Zero(1));  // b below the lower limit
  const ConstantIntegrand empty(2.0, 2.0, true);
  EXPECT_EQ(integrate(1, 0.0, 5.0, 40, empty, 1e-10)[0], 3.0);  // b − lo above the upper limit
  // 0.5·1 from [0, 1] plus a tail of height 1 over [1, 3] makes 2.5; with a zero tail the next
  // line gets just 0.5.
  EXPECT_NEAR(integrate(1, 0.0, 3.0, 40, one, 1e-10)[0], 0.5 + 2.0, 1e-15);
  EXPECT_NEAR(integrate(1, 0.0, 3.0, 40, zero, 1e-10)[0], 0.5, 1e-15);
  const ConstantIntegrand narrow(1.0, std::nextafter(1.0, 2.0), true);
  EXPECT_EQ(integrate(1, 0.0, 3.0, 40, narrow, 1e-10)[0], 3.0 - std::nextafter(1.0, 2.0));  // only the tail
}

TEST(CriterionIntegrals, OneWorkerOrNoneGiveTheSameResultAndTwoAgree) {
  const Distributions list = gaussians({{0.4, 0.7}, {-0.2, 1.3}, {0.9, 0.2}});
  const MeanIntegrand f(list, true, false);
  const double upper = tightenUpperLimit(f);
  const VectorXd one = integrate(1, 0.0, upper, 40, f, 1e-10);
  // Counts below one are raised to one, so the same serial path runs and exact equality can be
  // asked; two workers split intervals and tolerance, which leaves approximate agreement.
  EXPECT_EQ(integrate(0, 0.0, upper, 40, f, 1e-10), one);
  EXPECT_EQ(integrate(-3, 0.0, upper, 40, f, 1e-10), one);
  const VectorXd two = integrate(2, 0.0, upper, 40, f, 1e-10);
  EXPECT_TRUE(two.isApprox(one, 1e-9)) << (two - one).transpose();
}

TEST(CriterionIntegrals, LargestErrorFirstAndEqualErrorsInInsertionOrder) {
  const ConstantIntegrand f(0.0, 1.0, false);
  IntervalSet set;
  IntegralInterval a(0.0, VectorXd::Zero(1), 1.0, VectorXd::Zero(1), f);
  // The error is overwritten to set the order by hand, and `left` serves as a label: c with error
  // 2 comes first, then a and b, which tie at 1.
  a.error = 1.0;
  IntegralInterval b = a, c = a;
  b.left = 1.0;
  c.left = 2.0;
  c.error = 2.0;
  set.insert(a);
  set.insert(b);
  set.insert(c);
  auto it = set.begin();
  EXPECT_EQ((it++)->left, 2.0);
  EXPECT_EQ((it++)->left, 0.0);
  EXPECT_EQ(it->left, 1.0);
}

}  // namespace
}  // namespace qx::opt::sbocriteria
