/*
 * Tests the linear criterion against hand-computed values, against closed forms built on a
 * separate normal distribution, and, for gradients, against central differences. Two dispatchers
 * map a measure to the matching overload, so that one loop can run all six through the Gaussian or
 * the distribution inputs. The Gaussian forms are held to the formulas, and the distribution forms
 * are held to the Gaussian ones. The remaining tests cover NaN predictions, a zero combined
 * deviation and inputs of the wrong length.
 */
#include "opt/sbo/LinearCriterion.h"

#include "opt/common/OptException.h"
#include "opt/sbo/CDFInterface.h"
#include "opt/sbo/CriterionTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>

namespace qx::opt::sbocriteria {
namespace {

using Eigen::VectorXd;
using Distributions = SBOCriterionInterface::Distributions;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

using test::gaussians;
using test::vec;

// The switches on this type send Robust to their default branch, so an enumerator added without
// its own case would silently run as Robust.
enum class Measure { Mean, Sigma, Probability, Standardized, Expected, Robust };
// The closed-form and agreement tests loop over this list; a measure missing from it goes
// unchecked there.
const Measure kMeasures[] = {Measure::Mean,         Measure::Sigma,    Measure::Probability,
                             Measure::Standardized, Measure::Expected, Measure::Robust};

// Labels for failure messages, so that a failure inside a loop tells which measure it came from.
const char* name(Measure m) {
  switch (m) {
    case Measure::Mean:
      return "mean";
    case Measure::Sigma:
      return "sigma";
    case Measure::Probability:
      return "probabilityOfImprovement";
    case Measure::Standardized:
      return "standardizedImprovement";
    case Measure::Expected:
      return "expectedImprovement";
    default:
      return "robustExpectedImprovement";
  }
}

// Mean and Sigma ignore t. The gradient by the means goes to dm, the one by the deviations to ds;
// either pointer may be null.
double gaussianForm(const Linear& q, Measure m, double t, const VectorXd& mu, const VectorXd& s, VectorXd* dm,
                    VectorXd* ds) {
  switch (m) {
    case Measure::Mean:
      return q.mean(mu, s, dm, ds);
    case Measure::Sigma:
      return q.sigma(mu, s, dm, ds);
    case Measure::Probability:
      return q.probabilityOfImprovement(t, mu, s, dm, ds);
    case Measure::Standardized:
      return q.standardizedImprovement(t, mu, s, dm, ds);
    case Measure::Expected:
      return q.expectedImprovement(t, mu, s, dm, ds);
    default:
      return q.robustExpectedImprovement(t, mu, s, dm, ds);
  }
}

// The same choice for distribution objects, where d1 and d2 take the gradients by each
// distribution's first and second parameter.
double distributionForm(const Linear& q, Measure m, double t, const Distributions& list, VectorXd* d1, VectorXd* d2) {
  switch (m) {
    case Measure::Mean:
      return q.mean(list, d1, d2);
    case Measure::Sigma:
      return q.sigma(list, d1, d2);
    case Measure::Probability:
      return q.probabilityOfImprovement(t, list, d1, d2);
    case Measure::Standardized:
      return q.standardizedImprovement(t, list, d1, d2);
    case Measure::Expected:
      return q.expectedImprovement(t, list, d1, d2);
    default:
      return q.robustExpectedImprovement(t, list, d1, d2);
  }
}

// The measure of a normal variable with mean m and deviation s at target t, from the
// independent normal of the test support.
double closedForm(Measure measure, double t, double m, double s) {
  // For t = 1, m = 1.65 and s = √1.01 this is about −0.647.
  const double z = (t - m) / s;
  switch (measure) {
    case Measure::Mean:
      return m;
    case Measure::Sigma:
      return s;
    case Measure::Probability:
      return test::Phi(z);
    case Measure::Standardized:
      return z;
    case Measure::Expected:
      return s * (z * test::Phi(z) + test::phi(z));
    default:
      return s * (z * test::Phi(z) + test::phi(z));  // z ≥ −1 in the cases below
  }
}

TEST(LinearCriterion, WeightedMeanAndDeviation) {
  const Linear q(vec({1.0, 2.0}));
  VectorXd g, dm, ds;
  // 1·3 + 2·4 = 11. Small integers are exact in double, which permits EXPECT_EQ.
  EXPECT_EQ(q.mean(vec({3.0, 4.0}), &g), 11.0);
  EXPECT_EQ(g, vec({1.0, 2.0}));
  // √(1² + 2²) = √5, and the entries w_i²·s_i / √5 are 1/√5 and 4/√5. Both vectors start empty, so
  // the call has to size them.
  EXPECT_EQ(q.sigma(vec({3.0, 4.0}), vec({1.0, 1.0}), &dm, &ds), std::sqrt(5.0));
  EXPECT_EQ(dm, vec({0.0, 0.0}));
  EXPECT_NEAR(ds[0], 1.0 / std::sqrt(5.0), 1e-16);
  EXPECT_NEAR(ds[1], 4.0 / std::sqrt(5.0), 1e-15);
  EXPECT_EQ(q.mean(vec({3.0, 4.0}), vec({1.0, 1.0}), &dm, &ds), 11.0);
  EXPECT_EQ(ds, vec({0.0, 0.0}));
  // Without weights both lengths are 0: nothing is thrown and the sum is 0.
  EXPECT_EQ(Linear(VectorXd()).getWeights().size(), 0);
  EXPECT_EQ(Linear(VectorXd()).mean(VectorXd(), nullptr), 0.0);
}

TEST(LinearCriterion, ValueForms) {
  const Linear q(vec({1.0, 2.0}));
  struct Case {
    Measure measure;
    double t;
    VectorXd y;  // Q(y) = y0 + 2·y1
    double value;
    VectorXd gradient;  // empty: not checked here
  };
  const double r2 = std::sqrt(2.0);
  // Q is 11 for y = (3, 4) and 0 for y = (0, 0). Expected improvement at t = 13 is therefore 13 −
  // 11 = 2 with gradient −w, while at t = 11 merely reaching the target gives 0. The robust rows
  // with t − Q = 1 and −1 are reciprocals, √2 and 1/√2.
  const Case cases[] = {
      {Measure::Probability, 11.0, vec({3.0, 4.0}), 0.0, vec({0.0, 0.0})},
      {Measure::Probability, 12.0, vec({3.0, 4.0}), 1.0, vec({0.0, 0.0})},
      {Measure::Probability, 0.0, vec({kNaN, 0.0}), 1.0, vec({0.0, 0.0})},
      {Measure::Expected, 11.0, vec({3.0, 4.0}), 0.0, vec({0.0, 0.0})},
      {Measure::Expected, 13.0, vec({3.0, 4.0}), 2.0, vec({-1.0, -2.0})},
      {Measure::Standardized, 1.0, vec({0.0, 0.0}), 1.5, VectorXd()},
      {Measure::Standardized, 11.0, vec({3.0, 4.0}), 0.5, VectorXd()},
      {Measure::Robust, 11.0, vec({3.0, 4.0}), 1.0, VectorXd()},
      {Measure::Robust, 1.0, vec({0.0, 0.0}), r2, VectorXd()},
      {Measure::Robust, -1.0, vec({0.0, 0.0}), 1.0 / r2, VectorXd()},
  };
  for (const Case& c : cases) {
    VectorXd g;
    double value = 0.0;
    switch (c.measure) {
      case Measure::Probability:
        value = q.probabilityOfImprovement(c.t, c.y, &g);
        break;
      case Measure::Expected:
        value = q.expectedImprovement(c.t, c.y, &g);
        break;
      case Measure::Standardized:
        value = q.standardizedImprovement(c.t, c.y, &g);
        break;
      // The table has no Mean or Sigma rows, so Robust is what remains.
      default:
        value = q.robustExpectedImprovement(c.t, c.y, &g);
        break;
    }
    EXPECT_NEAR(value, c.value, 1e-15) << name(c.measure) << " t = " << c.t;
    if (c.gradient.size() > 0) {
      EXPECT_EQ(g, c.gradient) << name(c.measure) << " t = " << c.t;
    }
  }
}

TEST(LinearCriterion, ValueFormGradientsMatchCentralDifferences) {
  const Linear q(vec({0.5, -1.5}));
  // Q(y) = 0.5·1.2 − 1.5·0.3 = 0.15. Target 0.4 lies above it and −2 below it, which tries the
  // robust form on both sides, and neither is close to Q, where the expected improvement has a
  // kink.
  const VectorXd y = vec({1.2, 0.3});
  using Form = std::function<double(const VectorXd&, VectorXd*)>;
  const std::pair<const char*, Form> forms[] = {
      {"standardized", [&](const VectorXd& x, VectorXd* g) { return q.standardizedImprovement(0.4, x, g); }},
      {"expected", [&](const VectorXd& x, VectorXd* g) { return q.expectedImprovement(0.4, x, g); }},
      {"robust above", [&](const VectorXd& x, VectorXd* g) { return q.robustExpectedImprovement(0.4, x, g); }},
      {"robust below", [&](const VectorXd& x, VectorXd* g) { return q.robustExpectedImprovement(-2.0, x, g); }},
  };
  for (const auto& [label, form] : forms) {
    VectorXd g;
    form(y, &g);
    // An assertion rather than an expectation, since a short g would be indexed out of range
    // below.
    ASSERT_EQ(g.size(), 2) << label;
    for (Eigen::Index i = 0; i < 2; ++i) {
      // form is a structured binding, which a C++17 lambda cannot capture directly; the
      // init-capture makes a reference to it.
      const double fd = test::centralDifference(
          [&, &form = form](double x) {
            VectorXd p = y;
            p[i] = x;
            return form(p, nullptr);
          },
          y[i]);
      EXPECT_NEAR(g[i], fd, 1e-8) << label << " entry " << i;
    }
  }
}

TEST(LinearCriterion, GaussianFormsMatchClosedFormsAndCentralDifferences) {
  const Linear q(vec({1.0, -2.0, 0.5}));
  const VectorXd mu = vec({0.3, -0.4, 1.1}), s = vec({0.6, 0.2, 1.4});
  // The products w_i·s_i are 0.6, −0.4 and 0.7, whose squares sum to 1.01, and m is 1.65. Targets
  // 1 and 2.5 give z ≈ −0.65 and 0.85, within the range closedForm needs for Robust.
  const double m = 0.3 + 0.8 + 0.55;
  const double sigma = std::sqrt(0.36 + 0.16 + 0.49);
  for (double t : {1.0, 2.5}) {
    for (Measure measure : kMeasures) {
      VectorXd dm, ds;
      const double value = gaussianForm(q, measure, t, mu, s, &dm, &ds);
      EXPECT_NEAR(value, closedForm(measure, t, m, sigma), 1e-14) << name(measure) << " t = " << t;
      ASSERT_EQ(dm.size(), 3);
      ASSERT_EQ(ds.size(), 3);
      for (Eigen::Index i = 0; i < 3; ++i) {
        // One mean moves while everything else stays fixed. The null pointers also exercise the
        // path without gradients, and the limit of 1e-8 leaves room for the error of the
        // difference quotient.
        const double fdm = test::centralDifference(
            [&](double x) {
              VectorXd p = mu;
              p[i] = x;
              return gaussianForm(q, measure, t, p, s, nullptr, nullptr);
            },
            mu[i]);
        const double fds = test::centralDifference(
            [&](double x) {
              VectorXd p = s;
              p[i] = x;
              return gaussianForm(q, measure, t, mu, p, nullptr, nullptr);
            },
            s[i]);
        EXPECT_NEAR(dm[i], fdm, 1e-8) << name(measure) << " dMeans " << i;
        EXPECT_NEAR(ds[i], fds, 1e-8) << name(measure) << " dSigmas " << i;
      }
    }
  }
}

TEST(LinearCriterion, DistributionFormsAgreeWithGaussianForms) {
  const Linear q(vec({1.0, -2.0, 0.5}));
  const VectorXd mu = vec({0.3, -0.4, 1.1}), s = vec({0.6, 0.2, 1.4});
  const Distributions list = gaussians(mu, s);
  // t = −1.5 gives z ≈ −3.13, outside closedForm's range for Robust. That is no obstacle here, as
  // the two forms are compared with each other.
  for (double t : {-1.5, 1.0, 2.5}) {
    for (Measure measure : kMeasures) {
      VectorXd dm, ds, d1, d2;
      const double gaussian = gaussianForm(q, measure, t, mu, s, &dm, &ds);
      const double distribution = distributionForm(q, measure, t, list, &d1, &d2);
      EXPECT_NEAR(distribution, gaussian, 1e-14) << name(measure) << " t = " << t;
      ASSERT_EQ(d1.size(), 3);
      ASSERT_EQ(d2.size(), 3);
      for (Eigen::Index i = 0; i < 3; ++i) {
        // These distributions take the mean as first parameter and the deviation as second, so d1
        // must match dm and d2 must match ds.
        EXPECT_NEAR(d1[i], dm[i], 1e-14) << name(measure) << " d1 " << i;
        EXPECT_NEAR(d2[i], ds[i], 1e-14) << name(measure) << " d2 " << i;
      }
      // Only one kind of derivative asked for.
      VectorXd only;
      distributionForm(q, measure, t, list, nullptr, &only);
      // Exact equality: leaving out the first gradient must not alter the arithmetic of the
      // second.
      EXPECT_EQ(only, d2);
    }
  }
}

TEST(LinearCriterion, NaNPredictionGivesNaNValuesAndGradients) {
  const Linear q(vec({1.0, 1.0}));
  const VectorXd mu = vec({kNaN, 0.0}), s = vec({1.0, 1.0});
  // Standardized is not in this list: its gradient by the means is −w/s, which stays finite
  // because it does not contain z. Robust has no finiteness check of its own, so its NaN has to
  // come through the improvement function.
  for (Measure measure : {Measure::Probability, Measure::Expected, Measure::Robust}) {
    VectorXd dm, ds;
    EXPECT_TRUE(std::isnan(gaussianForm(q, measure, 0.0, mu, s, &dm, &ds))) << name(measure);
    EXPECT_TRUE(dm.array().isNaN().all()) << name(measure);
    EXPECT_TRUE(ds.array().isNaN().all()) << name(measure);
  }
  // A zero combined deviation: NaN with NaN gradients from the Gaussian forms; NaN with the
  // outputs untouched from the distribution forms.
  const VectorXd zero = vec({0.0, 0.0});
  for (Measure measure : {Measure::Probability, Measure::Expected}) {
    VectorXd dm, ds;
    // z = 1/0 is infinite rather than NaN, and must be refused all the same.
    EXPECT_TRUE(std::isnan(gaussianForm(q, measure, 1.0, zero, zero, &dm, &ds))) << name(measure);
    EXPECT_TRUE(dm.array().isNaN().all() && ds.array().isNaN().all()) << name(measure);
  }
  const Distributions list = gaussians(zero, zero);
  for (Measure measure : {Measure::Probability, Measure::Standardized, Measure::Expected, Measure::Robust}) {
    // Marker values in vectors of length 1, although there are two weights: a write and a resize
    // would both show.
    VectorXd d1 = vec({7.0}), d2 = vec({8.0});
    EXPECT_TRUE(std::isnan(distributionForm(q, measure, 1.0, list, &d1, &d2))) << name(measure);
    EXPECT_EQ(d1, vec({7.0})) << name(measure);
    EXPECT_EQ(d2, vec({8.0})) << name(measure);
  }
}

TEST(LinearCriterion, RefusesInputsOfAnotherLength) {
  const Linear q(vec({1.0, 2.0}));
  EXPECT_THROW(q.mean(vec({1.0}), nullptr), Exception);
  // Three means and three deviations fit each other but not the two weights.
  EXPECT_THROW(q.expectedImprovement(0.0, vec({1.0, 2.0, 3.0}), vec({1.0, 1.0, 1.0}), nullptr, nullptr), Exception);
  // The means fit here and the deviations do not, so each length needs its own check.
  EXPECT_THROW(q.sigma(vec({1.0, 2.0}), vec({1.0}), nullptr, nullptr), Exception);
  EXPECT_THROW(q.probabilityOfImprovement(0.0, gaussians(vec({1.0}), vec({1.0})), nullptr, nullptr), Exception);
}

}  // namespace
}  // namespace qx::opt::sbocriteria
