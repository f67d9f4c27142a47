/*
 * Checks the affine transforms against references computed without them. The criterion tests
 * flatten the results and gradients of the operations into one list and compare a transformed
 * linear criterion with an equivalent plain one. The distribution test compares a transformed
 * Gaussian with the Gaussian that has the mapped mean and deviation. The remaining tests cover
 * gradient factors and the input that construction and calls must refuse.
 */
#include "opt/sbo/LinearTransforms.h"

#include "opt/common/OptException.h"
#include "opt/sbo/CriterionTestSupport.h"
#include "opt/sbo/LinearCriterion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

namespace qx::opt::sbocriteria {
namespace {

using Eigen::VectorXd;
using Distributions = SBOCriterionInterface::Distributions;
using test::gaussians;
using test::vec;

// Every operation of a criterion at one point, with its gradients, as one flat list of numbers.
std::vector<double> everything(const SBOCriterionInterface& q, double t, const VectorXd& mu, const VectorXd& s) {
  std::vector<double> out;
  // Takes pointers, not copies: the value argument is computed before the body runs, so the
  // vectors are read only after the criterion has filled them. A null b marks a form with a single
  // gradient.
  const auto add = [&](double value, const VectorXd* a, const VectorXd* b) {
    out.push_back(value);
    for (const VectorXd* v : {a, b}) {
      if (v) out.insert(out.end(), v->data(), v->data() + v->size());
    }
  };
  // The same Gaussians as objects, so that the distribution forms and the mean and sigma forms are
  // exercised at one point.
  const Distributions list = gaussians(mu, s);
  VectorXd a, b;
  add(q.mean(list, &a, &b), &a, &b);
  add(q.mean(mu, &a), &a, nullptr);
  add(q.mean(mu, s, &a, &b), &a, &b);
  add(q.sigma(list, &a, &b), &a, &b);
  add(q.sigma(mu, s, &a, &b), &a, &b);
  add(q.probabilityOfImprovement(t, list, &a, &b), &a, &b);
  add(q.probabilityOfImprovement(t, mu, &a), &a, nullptr);
  add(q.probabilityOfImprovement(t, mu, s, &a, &b), &a, &b);
  add(q.standardizedImprovement(t, list, &a, &b), &a, &b);
  add(q.standardizedImprovement(t, mu, &a), &a, nullptr);
  add(q.standardizedImprovement(t, mu, s, &a, &b), &a, &b);
  add(q.expectedImprovement(t, list, &a, &b), &a, &b);
  add(q.expectedImprovement(t, mu, &a), &a, nullptr);
  add(q.expectedImprovement(t, mu, s, &a, &b), &a, &b);
  add(q.robustExpectedImprovement(t, list, &a, &b), &a, &b);
  add(q.robustExpectedImprovement(t, mu, &a), &a, nullptr);
  add(q.robustExpectedImprovement(t, mu, s, &a, &b), &a, &b);
  return out;
}

TEST(LinearSBOCriterionTransform, UnitWeightsPassEveryOperationThrough) {
  const auto inner = std::make_shared<Linear>(vec({1.0, -0.5}));
  const LinearSBOCriterionTransform q(inner, vec({1.0, 1.0}), vec({0.0, 0.0}));
  const VectorXd mu = vec({0.3, -0.4}), s = vec({0.6, 0.2});
  // Exact equality is justified, since multiplying by 1 and adding 0 does not round.
  EXPECT_EQ(everything(q, 0.7, mu, s), everything(*inner, 0.7, mu, s));
}

TEST(LinearSBOCriterionTransform, AffineMapOfALinearCriterionIsALinearCriterion) {
  // Q'(y) = (2·y0 + 1) + (3·y1 − 1) = 2·y0 + 3·y1: the transform of the plain sum equals the
  // linear criterion with weights (2, 3), in every value and every gradient.
  const LinearSBOCriterionTransform q(std::make_shared<Linear>(vec({1.0, 1.0})), vec({2.0, 3.0}), vec({1.0, -1.0}));
  const Linear reference(vec({2.0, 3.0}));
  const VectorXd mu = vec({0.3, -0.4}), s = vec({0.6, 0.2});
  // The targets lie on both sides of the criterion's mean, which is 2·0.3 - 3·0.4 = -0.6.
  for (double t : {-1.0, 0.2, 2.0}) {
    const std::vector<double> got = everything(q, t, mu, s), want = everything(reference, t, mu, s);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-14) << "t = " << t << " entry " << i;
  }
}

TEST(LinearSBOCriterionTransform, WeightScalesGradientsAndSigmasPassAsMagnitudes) {
  const auto inner = std::make_shared<Linear>(vec({1.0, 1.0}));
  const LinearSBOCriterionTransform doubled(inner, vec({2.0, 1.0}), vec({0.0, 0.0}));
  VectorXd g, h;
  // Weight 2 maps 0.2 to 0.4, so both calls evaluate the inner criterion at (0.4, 0.1) and the
  // gradients differ only by the weights.
  doubled.standardizedImprovement(1.0, vec({0.2, 0.1}), &g);
  inner->standardizedImprovement(1.0, vec({0.4, 0.1}), &h);
  EXPECT_EQ(g[0], 2.0 * h[0]);
  EXPECT_EQ(g[1], h[1]);
  const LinearSBOCriterionTransform halved(std::make_shared<Linear>(vec({1.0})), vec({0.5}), vec({0.0}));
  // 0.5 times -2 is -1, which reaches the criterion as a sigma of 1.
  EXPECT_EQ(halved.sigma(vec({0.0}), vec({-2.0}), nullptr, nullptr), 1.0);
}

TEST(LinearSBOCriterionTransform, RefusesWeightsThatAreNotPositiveAndMismatchedLengths) {
  const auto inner = std::make_shared<Linear>(vec({1.0, 1.0}));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // One bad weight is enough, in either position; NaN is included because it fails each ordinary
  // comparison.
  for (const VectorXd& w : {vec({1.0, 0.0}), vec({-1.0, 1.0}), vec({nan, 1.0})}) {
    EXPECT_THROW(LinearSBOCriterionTransform(inner, w, vec({0.0, 0.0})), InvalidProblem) << w.transpose();
  }
  EXPECT_THROW(LinearSBOCriterionTransform(inner, vec({1.0, 1.0}), vec({0.0})), InvalidProblem);
  EXPECT_THROW(LinearSBOCriterionTransform(nullptr, vec({1.0}), vec({0.0})), InvalidProblem);
  EXPECT_THROW(LinearCDFTransform(std::make_shared<GaussianCDF>(0.0, 1.0), 0.0, 1.0), InvalidProblem);
  // A valid transform of two responses, to show that wrong lengths at call time raise the general
  // Exception.
  const LinearSBOCriterionTransform q(inner, vec({1.0, 1.0}), vec({0.0, 0.0}));
  EXPECT_THROW(q.mean(vec({1.0, 2.0, 3.0}), nullptr), Exception);
  EXPECT_THROW(q.sigma(gaussians(vec({1.0}), vec({1.0})), nullptr, nullptr), Exception);
}

TEST(LinearCDFTransform, DistributionOfTheMappedResponse) {
  const auto y = std::make_shared<GaussianCDF>(0.4, 1.5);
  const LinearCDFTransform f(y, 2.0, -1.0);
  // For Y with mean 0.4 and deviation 1.5, 2Y - 1 has mean -0.2 and deviation 3.
  const GaussianCDF mapped(2.0 * 0.4 - 1.0, 3.0);
  double d1 = 0.0, d2 = 0.0, e1 = 0.0, e2 = 0.0;
  // The probability and the standard score do not move when the map is applied to both.
  for (double t : {-1.0, 0.5, 2.0}) {
    // The mapped target 2t - 1 is taken back to exactly t for these values, so the results can be
    // compared without a tolerance.
    EXPECT_EQ(f.cdf(2.0 * t - 1.0, &d1, &d2), y->cdf(t, &e1, &e2));
    EXPECT_EQ(d1, e1);
    EXPECT_EQ(f.standardize(2.0 * t - 1.0, &d1, &d2), y->standardize(t, &e1, &e2));
    // Here t is already a target in transformed units, so it goes unchanged to both sides.
    EXPECT_NEAR(f.partialExpectation(t, nullptr, nullptr), mapped.partialExpectation(t, nullptr, nullptr), 1e-15);
    EXPECT_NEAR(f.partialExpectationAsymptotic(t, nullptr, nullptr),
                mapped.partialExpectationAsymptotic(t, nullptr, nullptr), 1e-15);
  }
  EXPECT_NEAR(f.mean(&d1, &d2), -0.2, 1e-15);
  // The mean of a Gaussian has derivative 1 by its own mean parameter, and the scale turns that
  // into 2.
  EXPECT_EQ(d1, 2.0);
  EXPECT_EQ(f.standardDeviation(&d1, &d2), 3.0);  // no shift
  EXPECT_EQ(d2, 2.0);
  EXPECT_NEAR(f.lowerSupport(), mapped.lowerSupport(), 1e-14);
  EXPECT_NEAR(f.upperSupport(), mapped.upperSupport(), 1e-14);
}

}  // namespace
}  // namespace qx::opt::sbocriteria
