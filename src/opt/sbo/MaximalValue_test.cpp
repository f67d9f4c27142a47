/*
 * Checks the maximal-value criterion against closed-form constants, an independent numerical
 * reference and finite differences. MaximumReference integrates the density of the maximum without
 * using the criterion's own integrals, and expectGaussianGradients differentiates a Gaussian form
 * numerically to compare it with the gradients it returns. The tests cover ties, zero deviations,
 * NaN predictions, the single-response shortcuts and the count of cached moment computations.
 * Results that take the same computation on both sides are compared exactly, others within a
 * tolerance.
 */
#include "opt/sbo/MaximalValue.h"

#include "opt/common/OptException.h"
#include "opt/sbo/CDFInterface.h"
#include "opt/sbo/CriterionTestSupport.h"

#include <gtest/gtest.h>

#include <thread>
#include <utility>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

namespace qx::opt::sbocriteria {
namespace {

using Eigen::VectorXd;
using Distributions = SBOCriterionInterface::Distributions;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

using test::gaussians;
using test::vec;

// Independent reference for the maximum Y of independent Gaussians: P(Y ≤ u) = Π Φ((u − μ_i)/s_i)
// and E[h(Y)] = ∫ h(u) dP(u), by a fine trapezoid rule on the density of Y.
struct MaximumReference {
  // Every deviation must be positive, since cdf and density divide by it; cases with a zero
  // deviation are checked against explicit values instead.
  VectorXd mu, s;
  double cdf(double u) const {
    double p = 1.0;
    for (Eigen::Index i = 0; i < mu.size(); ++i) p *= test::Phi((u - mu[i]) / s[i]);
    return p;
  }
  // This is the derivative of the product of distribution functions: for each i the density of
  // response i times the probability that all the others lie below u.
  double density(double u) const {
    double sum = 0.0;
    for (Eigen::Index i = 0; i < mu.size(); ++i) {
      double others = 1.0;
      for (Eigen::Index j = 0; j < mu.size(); ++j) {
        if (j != i) others *= test::Phi((u - mu[j]) / s[j]);
      }
      sum += test::phi((u - mu[i]) / s[i]) / s[i] * others;
    }
    return sum;
  }
  // The density is smooth and decays at both ends, so that few steps suffice; a kinked h
  // needs many.
  template <class H>
  double expect(H h, int steps = 20000) const {
    // The range reaches twelve of the largest deviations past the outermost means, where the
    // normal density is negligible, so that cutting the tails off does not show at the tolerances
    // used.
    const double a = mu.minCoeff() - 12.0 * s.maxCoeff(), b = mu.maxCoeff() + 12.0 * s.maxCoeff();
    const double step = (b - a) / steps;
    double sum = 0.0;
    for (int k = 0; k <= steps; ++k) {
      const double u = a + k * step;
      // The trapezoid rule gives the two end points half the weight of the inner ones.
      sum += (k == 0 || k == steps ? 0.5 : 1.0) * h(u) * density(u);
    }
    return sum * step;
  }
  double mean() const {
    return expect([](double u) { return u; });
  }
  double deviation() const {
    const double m = mean();
    return std::sqrt(expect([m](double u) { return (u - m) * (u - m); }));
  }
  double expectedImprovement(double t) const {
    // max(0, t − u) has its kink at u = t, which in general falls between two grid points; ten
    // times the default number of steps keeps that error small.
    return expect([t](double u) { return std::max(0.0, t - u); }, 200000);
  }
};

// Checks a Gaussian form's gradients against central differences.
void expectGaussianGradients(const std::function<double(const VectorXd&, const VectorXd&, VectorXd*, VectorXd*)>& form,
                             const VectorXd& mu, const VectorXd& s, double tolerance, const char* label) {
  // The outputs start empty, so the size checks also prove that the form resizes them. They are
  // assertions because the loop below indexes both vectors, and a failed one leaves this helper
  // but not the calling test.
  VectorXd dm, ds;
  form(mu, s, &dm, &ds);
  ASSERT_EQ(dm.size(), mu.size()) << label;
  ASSERT_EQ(ds.size(), mu.size()) << label;
  for (Eigen::Index i = 0; i < mu.size(); ++i) {
    // One parameter moves while the rest stay fixed, and the form is called without gradient
    // outputs, so the values of the gradient-free call are what the returned derivatives are held
    // against.
    const double fdm = test::centralDifference(
        [&](double x) {
          VectorXd p = mu;
          p[i] = x;
          return form(p, s, nullptr, nullptr);
        },
        mu[i], 1e-5);
    const double fds = test::centralDifference(
        [&](double x) {
          VectorXd p = s;
          p[i] = x;
          return form(mu, p, nullptr, nullptr);
        },
        s[i], 1e-5);
    EXPECT_NEAR(dm[i], fdm, tolerance) << label << " dMeans " << i;
    EXPECT_NEAR(ds[i], fds, tolerance) << label << " dSigmas " << i;
  }
}

TEST(MaximalValue, ValueIsTheLargestResponseWithTheFirstIndexOnTies) {
  const MaximalValue q;
  VectorXd g;
  EXPECT_EQ(q.mean(vec({3.0, 5.0, 5.0}), &g), 5.0);
  EXPECT_EQ(g, vec({0.0, 1.0, 0.0}));
  // The target equals the maximum here and in the next two value checks. The probability is then 0
  // with a zero gradient, the standardized measure 0.5 and the robust improvement 1.0.
  EXPECT_EQ(q.probabilityOfImprovement(5.0, vec({3.0, 5.0, 5.0}), &g), 0.0);
  EXPECT_EQ(g, vec({0.0, 0.0, 0.0}));
  EXPECT_EQ(q.standardizedImprovement(5.0, vec({3.0, 5.0}), &g), 0.5);
  EXPECT_EQ(q.robustExpectedImprovement(5.0, vec({3.0, 5.0}), &g), 1.0);
  // The improvement is 7 − 5 = 2. Raising the larger response lowers it at rate 1, and the smaller
  // response has no influence, hence the gradient {0, −1}.
  EXPECT_EQ(q.expectedImprovement(7.0, vec({3.0, 5.0}), &g), 2.0);
  EXPECT_EQ(g, vec({0.0, -1.0}));
  EXPECT_EQ(q.getThreadCount(), MaximalValue::threadCountFor(std::thread::hardware_concurrency()));
  // Half the logical processors, rounded to the nearest with halves to even, at most 2.
  const std::pair<unsigned, int> threads[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 2}, {5, 2}, {64, 2}};
  for (const auto& [processors, count] : threads) EXPECT_EQ(MaximalValue::threadCountFor(processors), count);
  // An empty vector has no maximum, and checkedCount throws for it.
  EXPECT_THROW(q.mean(VectorXd(), nullptr), Exception);
}

TEST(MaximalValue, MomentsOfTwoGaussiansInClosedForm) {
  const MaximalValue q;
  const auto [m, s] = q.gaussianMaximumMoments(vec({0.0, 0.0}), vec({1.0, 1.0}), nullptr);
  EXPECT_NEAR(m, 0.5641895835477564, 1e-15);  // 1/sqrt(π)
  EXPECT_NEAR(s, 0.8256452711765563, 1e-12);  // sqrt(1 − 1/π)
  // No deviation: the larger mean, its index 1 on a tie.
  MaximalValue::MomentGradients g;
  // The plain-value form gives the derivative of a tie to the first index, so the two forms differ
  // on equal responses, and this pins the closed form's choice.
  EXPECT_EQ(q.gaussianMaximumMoments(vec({2.0, 2.0}), vec({0.0, 0.0}), &g), std::make_pair(2.0, 0.0));
  EXPECT_EQ(g.dMeanDMeans, vec({0.0, 1.0}));
  EXPECT_EQ(q.gaussianMaximumMoments(vec({3.0, 2.0}), vec({0.0, 0.0}), &g).first, 3.0);
  EXPECT_EQ(g.dMeanDMeans, vec({1.0, 0.0}));
  // One response.
  EXPECT_EQ(q.gaussianMaximumMoments(vec({1.5}), vec({0.3}), nullptr), std::make_pair(1.5, 0.3));

  const MaximumReference ref{vec({0.4, -0.2}), vec({0.7, 1.3})};
  const auto [m2, s2] = q.gaussianMaximumMoments(ref.mu, ref.s, nullptr);
  EXPECT_NEAR(m2, ref.mean(), 1e-9);
  EXPECT_NEAR(s2, ref.deviation(), 1e-8);
  // The gradients are checked through mean and sigma, so the path through the cache is covered
  // along with the closed form for two responses.
  expectGaussianGradients(
      [&](const VectorXd& mu, const VectorXd& s, VectorXd* dm, VectorXd* ds) { return q.mean(mu, s, dm, ds); }, ref.mu,
      ref.s, 1e-8, "mean");
  expectGaussianGradients(
      [&](const VectorXd& mu, const VectorXd& s, VectorXd* dm, VectorXd* ds) { return q.sigma(mu, s, dm, ds); }, ref.mu,
      ref.s, 1e-8, "sigma");
}

TEST(MaximalValue, MomentsOfSeveralGaussiansByIntegration) {
  const MaximalValue q;
  // Passing true switches off the closed form for two responses, so that the integrals can be
  // compared with it on the same input.
  const MaximalValue forced(true);
  struct Case {
    VectorXd mu, s;
  };
  const Case cases[] = {{vec({0.0, 0.0, 0.0}), vec({1.0, 1.0, 1.0})},
                        {vec({0.4, -0.2, 0.9}), vec({0.7, 1.3, 0.2})},
                        {vec({1.0, 0.5, -0.3, 0.8, 0.0}), vec({0.5, 0.6, 1.2, 0.3, 0.9})}};
  // With three and five responses there is no closed-form branch, so these values come from the
  // two successive integrals for the mean and the centred variance.
  for (const Case& c : cases) {
    const MaximumReference ref{c.mu, c.s};
    const auto [m, s] = q.gaussianMaximumMoments(c.mu, c.s, nullptr);
    EXPECT_NEAR(m, ref.mean(), 1e-9) << "n = " << c.mu.size();
    EXPECT_NEAR(s, ref.deviation(), 1e-8) << "n = " << c.mu.size();
  }
  // Three standard normals: the mean of their maximum is 3/(2·sqrt(π)).
  EXPECT_NEAR(q.gaussianMaximumMoments(cases[0].mu, cases[0].s, nullptr).first, 0.8462843753216345, 1e-10);
  // Forced integration of two responses agrees with the closed form.
  const auto closed = q.gaussianMaximumMoments(vec({0.4, -0.2}), vec({0.7, 1.3}), nullptr);
  const auto integrated = forced.gaussianMaximumMoments(vec({0.4, -0.2}), vec({0.7, 1.3}), nullptr);
  EXPECT_NEAR(integrated.first, closed.first, 1e-10);
  EXPECT_NEAR(integrated.second, closed.second, 1e-9);
  // The tolerance is wider than for the closed form because the differences divide the integrals'
  // own error by the small step.
  for (const MaximalValue* criterion : {&q, &forced}) {
    expectGaussianGradients([&](const VectorXd& mu, const VectorXd& s, VectorXd* dm,
                                VectorXd* ds) { return criterion->mean(mu, s, dm, ds); },
                            cases[1].mu, cases[1].s, 1e-6, "mean n = 3");
    expectGaussianGradients([&](const VectorXd& mu, const VectorXd& s, VectorXd* dm,
                                VectorXd* ds) { return criterion->sigma(mu, s, dm, ds); },
                            cases[1].mu, cases[1].s, 1e-6, "sigma n = 3");
  }
}

TEST(MaximalValue, ProbabilityOfGaussiansIsTheProductOfTheirDistributionFunctions) {
  const MaximalValue q;
  const VectorXd mu = vec({0.4, -0.2, 0.9}), s = vec({0.7, 1.3, 0.2});
  const MaximumReference ref{mu, s};
  // At target 1 the standardized distances are 0.6 / 0.7, 1.2 / 1.3 and 0.1 / 0.2, and the
  // probability is the product of Φ at these three points.
  EXPECT_NEAR(q.probabilityOfImprovement(1.0, mu, s, nullptr, nullptr), ref.cdf(1.0), 1e-15);
  expectGaussianGradients([&](const VectorXd& m, const VectorXd& d, VectorXd* dm,
                              VectorXd* ds) { return q.probabilityOfImprovement(1.0, m, d, dm, ds); },
                          mu, s, 1e-8, "probability");
  // A response without deviation: a factor 1 below the target, 0 at or above it.
  VectorXd dm, ds;
  EXPECT_NEAR(q.probabilityOfImprovement(1.0, vec({0.4, 0.5}), vec({0.7, 0.0}), &dm, &ds), test::Phi(0.6 / 0.7), 1e-15);
  EXPECT_EQ(dm[1], 0.0);
  EXPECT_EQ(ds[1], 0.0);
  // The second response equals the target exactly and has no deviation. Lying at the target does
  // not count as below it, so the whole product and all derivatives are 0.
  EXPECT_EQ(q.probabilityOfImprovement(1.0, vec({0.4, 1.0}), vec({0.7, 0.0}), &dm, &ds), 0.0);
  EXPECT_EQ(dm, vec({0.0, 0.0}));
  // The distribution form: the same product, 0 and 1 beyond the supports.
  const Distributions list = gaussians(mu, s);
  VectorXd d1, d2;
  EXPECT_NEAR(q.probabilityOfImprovement(1.0, list, &d1, &d2), ref.cdf(1.0), 1e-15);
  q.probabilityOfImprovement(1.0, mu, s, &dm, &ds);
  // The distribution form takes its gradients from the integrand and the Gaussian form from sums
  // of logarithms, so this compares two separate derivations.
  EXPECT_TRUE(d1.isApprox(dm, 1e-13));
  EXPECT_TRUE(d2.isApprox(ds, 1e-13));
  EXPECT_EQ(q.probabilityOfImprovement(-5.0, list, &d1, &d2), 0.0);  // below the largest lower support 0.9 − 2
  EXPECT_EQ(d1, VectorXd::Zero(3));
  // Above the upper limit the form returns exactly 1 without evaluating the product, and d2 must
  // have been reset from the values of the earlier call.
  EXPECT_EQ(q.probabilityOfImprovement(20.0, list, &d1, &d2), 1.0);
  EXPECT_EQ(d2, VectorXd::Zero(3));
}

TEST(MaximalValue, StandardizedMeasures) {
  const MaximalValue q;
  VectorXd dm, ds;
  // Mean of the standardized distances, zero-deviation responses counting in n.
  EXPECT_NEAR(q.standardizedImprovement(1.0, vec({0.0, 3.0, 7.0}), vec({2.0, 1.0, 0.0}), &dm, &ds), (0.5 - 2.0) / 3.0,
              1e-15);
  EXPECT_EQ(dm[2], 0.0);
  EXPECT_NEAR(dm[0], -1.0 / 6.0, 1e-16);
  EXPECT_EQ(q.standardizedImprovement(1.0, vec({0.0, 3.0}), vec({0.0, 0.0}), &dm, &ds), 0.0);
  // The distribution form: the logarithm of the guarded product of distribution functions.
  const Distributions list = gaussians(vec({0.0, 0.5}), vec({1.0, 2.0}));
  VectorXd d1;
  // The arguments of Φ are (0 − 0) / 1 = 0 and (0 − 0.5) / 2 = −0.25. Machine epsilon is added to
  // each factor before its logarithm, as the criterion does.
  const double expected = std::log(0.5 + 2.220446049250313e-16) + std::log(test::Phi(-0.25) + 2.220446049250313e-16);
  EXPECT_NEAR(q.standardizedImprovement(0.0, list, &d1, nullptr), expected, 1e-15);
  // The derivative of log Φ(z) by the mean is −φ(z) / (sigma · Φ(z)), here with z = 0 and Φ = 0.5.
  EXPECT_NEAR(d1[0], -test::phi(0.0) / 0.5, 1e-13);
}

TEST(MaximalValue, ExpectedImprovementOfSeveralResponses) {
  const MaximalValue q;
  const VectorXd mu = vec({0.4, -0.2, 0.9}), s = vec({0.7, 1.3, 0.2});
  const MaximumReference ref{mu, s};
  for (double t : {0.5, 1.5, 3.0}) {
    EXPECT_NEAR(q.expectedImprovement(t, mu, s, nullptr, nullptr), ref.expectedImprovement(t), 1e-8) << "t = " << t;
    // Several responses use the same integral for the exact and the robust measure, so the two are
    // compared for equality and not within a tolerance.
    EXPECT_EQ(q.robustExpectedImprovement(t, mu, s, nullptr, nullptr),
              q.expectedImprovement(t, mu, s, nullptr, nullptr));
  }
  expectGaussianGradients([&](const VectorXd& m, const VectorXd& d, VectorXd* dm,
                              VectorXd* ds) { return q.expectedImprovement(1.5, m, d, dm, ds); },
                          mu, s, 1e-6, "expected improvement");
  // At or below the tightened lower limit: 0 with zero derivatives.
  VectorXd d1, d2;
  // The target lies far below all three responses, so the early return answers before any
  // integration and leaves the zeroed derivatives.
  EXPECT_EQ(q.expectedImprovement(-10.0, gaussians(mu, s), &d1, &d2), 0.0);
  EXPECT_EQ(d1, VectorXd::Zero(3));
}

TEST(MaximalValue, OneResponseAnswersWithItsOwnDistribution) {
  const MaximalValue q;
  const Distributions list{std::make_shared<GaussianCDF>(0.3, 1.7)};
  const GaussianCDF& f = static_cast<const GaussianCDF&>(*list[0]);
  double a1 = 0.0, a2 = 0.0;
  VectorXd d1, d2;
  // With one response the criterion passes the call on to the distribution, so values and
  // derivatives must match bit for bit. a1 and a2 are overwritten by each call and hold the
  // derivatives of the latest one when they are compared.
  EXPECT_EQ(q.mean(list, &d1, &d2), f.mean(&a1, &a2));
  EXPECT_EQ(q.sigma(list, &d1, &d2), f.standardDeviation(&a1, &a2));
  EXPECT_EQ(q.probabilityOfImprovement(1.0, list, &d1, &d2), f.cdf(1.0, &a1, &a2));
  EXPECT_EQ(d1[0], a1);
  EXPECT_EQ(q.standardizedImprovement(1.0, list, &d1, &d2), f.standardize(1.0, &a1, &a2));
  EXPECT_EQ(q.expectedImprovement(1.0, list, &d1, &d2), f.partialExpectation(1.0, &a1, &a2));
  // The distribution form has no separate robust kernel, so its robust answer is the plain partial
  // expectation.
  EXPECT_EQ(q.robustExpectedImprovement(1.0, list, &d1, &d2), f.partialExpectation(1.0, &a1, &a2));
  EXPECT_EQ(d2[0], a2);
  // The Gaussian forms with one response.
  VectorXd dm, ds;
  const double z = (1.0 - 0.3) / 1.7;
  // The closed form is s · (z · Φ(z) + φ(z)) with z = 0.7 / 1.7 ≈ 0.412; its derivatives are −Φ(z)
  // by the mean and φ(z) by the deviation.
  EXPECT_NEAR(q.expectedImprovement(1.0, vec({0.3}), vec({1.7}), &dm, &ds), 1.7 * (z * test::Phi(z) + test::phi(z)),
              1e-15);
  EXPECT_NEAR(dm[0], -test::Phi(z), 1e-15);
  EXPECT_NEAR(ds[0], test::phi(z), 1e-15);
  const double zt = (-3.0 - 0.3) / 1.7;  // below −1: the robust tail
  q.robustExpectedImprovement(-3.0, vec({0.3}), vec({1.7}), &dm, &ds);
  expectGaussianGradients([&](const VectorXd& m, const VectorXd& d, VectorXd* gm,
                              VectorXd* gs) { return q.robustExpectedImprovement(-3.0, m, d, gm, gs); },
                          vec({0.3}), vec({1.7}), 1e-8, "robust, one response");
  // zt is −3.3 / 1.7 ≈ −1.94. The check guards the choice of target: if the numbers above change,
  // the gradients must still be tested in the tail.
  EXPECT_LT(zt, -1.0);
}

TEST(MaximalValue, ZeroDeviationExpectedImprovementIsTheImprovement) {
  const MaximalValue q;
  VectorXd dm, ds;
  for (bool robust : {false, true}) {
    // The lambda writes into the shared dm and ds, so the checks after each call see the gradients
    // of that call.
    const auto ei = [&](double t) {
      return robust ? q.robustExpectedImprovement(t, vec({1.0}), vec({0.0}), &dm, &ds)
                    : q.expectedImprovement(t, vec({1.0}), vec({0.0}), &dm, &ds);
    };
    // Without deviation the improvement is certain: 3.5 − 1 = 2.5, falling at rate 1 as the mean
    // rises. A target of 0.5 lies below the mean and gives 0 with zero derivatives.
    EXPECT_EQ(ei(3.5), 2.5);
    EXPECT_EQ(dm, vec({-1.0}));
    EXPECT_EQ(ds, vec({0.0}));
    EXPECT_EQ(ei(0.5), 0.0);
    EXPECT_EQ(dm, vec({0.0}));
  }
}

TEST(MaximalValue, NaNPredictionGivesNaNValuesAndGradients) {
  const MaximalValue q;
  // A single NaN mean has to turn the value and all three entries of both gradients into NaN, not
  // just its own entry.
  const VectorXd mu = vec({kNaN, 0.0, 1.0}), s = vec({1.0, 1.0, 1.0});
  using Form = std::function<double(VectorXd*, VectorXd*)>;
  const Form forms[] = {
      [&](VectorXd* dm, VectorXd* ds) { return q.probabilityOfImprovement(0.5, mu, s, dm, ds); },
      [&](VectorXd* dm, VectorXd* ds) { return q.standardizedImprovement(0.5, mu, s, dm, ds); },
      [&](VectorXd* dm, VectorXd* ds) { return q.expectedImprovement(0.5, mu, s, dm, ds); },
      [&](VectorXd* dm, VectorXd* ds) { return q.robustExpectedImprovement(0.5, mu, s, dm, ds); },
      [&](VectorXd* dm, VectorXd* ds) { return q.mean(mu, s, dm, ds); },
      [&](VectorXd* dm, VectorXd* ds) { return q.sigma(mu, s, dm, ds); },
  };
  for (const Form& form : forms) {
    VectorXd dm, ds;
    EXPECT_TRUE(std::isnan(form(&dm, &ds)));
    // all() is true for an empty vector, so the size is checked as well to show that the output
    // was really filled.
    EXPECT_EQ(dm.size(), 3);
    EXPECT_TRUE(dm.array().isNaN().all() && ds.array().isNaN().all());
  }
}

TEST(MaximalValue, MeanThenDeviationOfTheSamePointComputesOnce) {
  const MaximalValue q;
  const VectorXd mu = vec({0.4, -0.2, 0.9}), s = vec({0.7, 1.3, 0.2});
  VectorXd dm, ds;
  const long long before = q.cacheMisses();
  const double m = q.mean(mu, s, &dm, &ds);
  // mean stored all four gradients with its entry, so sigma finds the same point complete and the
  // count rises by one for the pair.
  q.sigma(mu, s, &dm, &ds);
  EXPECT_EQ(q.cacheMisses(), before + 1);
  // A result without gradients does not answer a request with them.
  const VectorXd other = vec({0.1, 0.2, 0.3});
  // The first call stores an entry without gradients. The second wants one and cannot use it, so
  // it computes again and adds a second entry for the same point, making three misses in all.
  q.mean(other, s, nullptr, nullptr);
  q.mean(other, s, &dm, nullptr);
  EXPECT_EQ(q.cacheMisses(), before + 3);
  // Seven more distinct points evict the first.
  for (int k = 0; k < 7; ++k) q.mean(vec({1.0 * k, 0.0, 0.0}), s, nullptr, nullptr);
  EXPECT_EQ(q.cacheMisses(), before + 10);
  // The point is computed anew, this time without gradients, and must reproduce the first mean
  // exactly: neither the cache nor the gradient request may change a value.
  EXPECT_EQ(q.mean(mu, s, nullptr, nullptr), m);
  EXPECT_EQ(q.cacheMisses(), before + 11);
}

}  // namespace
}  // namespace qx::opt::sbocriteria
