// Covariance kinds evaluated point by point: values against closed forms, gradients and
// hyper-parameter derivatives against central differences, index and construction checks.

#include "linalg/Exceptions.h"
#include "tarn/gp/CovarianceTestSupport.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace {

namespace ex = ::qv::toolbox::exception;
using testing::kindCases;
using testing::point;

// Returns the text of an exception of type E. Other exception types pass through and fail the
// test, and a call that does not throw yields a marker that no expected message equals.
template <class E>
std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  return "(no exception)";
}

// The arc cosine of -1 gives pi without relying on a non-standard macro.
const double pi = std::acos(-1.0);

TEST(CovarianceKinds, ValuesMatchClosedForms) {
  // Weights w = (2, 1): theta = (ln 2 / 2, 0); differences (1, 1.5).
  const double theta[2] = {0.5 * std::log(2.0), 0.0};
  const double x[2] = {1.0, 2.0}, y[2] = {0.0, 0.5};
  // The exponents are 2 |1|^p + |1.5|^p: 3.5 for p = 1, 4.25 for p = 2 and 2 + sqrt(1.5) for p =
  // 0.5.
  EXPECT_NEAR(std::exp(-3.5), CovarianceExpARDCalculator(1.0, 2, theta, 1).calc(x, 1, y, 1), 1e-15);
  EXPECT_NEAR(std::exp(-4.25), CovarianceExpARDCalculator(2.0, 2, theta, 1).calc(x, 1, y, 1), 1e-15);
  EXPECT_NEAR(std::exp(-(2.0 + std::sqrt(1.5))), CovarianceExpARDCalculator(0.5, 2, theta, 1).calc(x, 1, y, 1), 1e-15);
  // A strided parameter vector: every second entry.
  const double spaced[4] = {0.5 * std::log(2.0), 99.0, 0.0, 99.0};
  // The result must equal the unstrided one; reading one of the 99 fillers as a weight would drive
  // the value to 0.
  EXPECT_NEAR(std::exp(-4.25), CovarianceExpARDCalculator(2.0, 2, spaced, 2).calc(x, 1, y, 1), 1e-15);

  // G = [1 0.5; 0 2]: G (1, 1) = (1.5, 2), squared norm 6.25.
  const double g[4] = {0.0, std::asinh(0.5), 123.0, std::log(2.0)};
  const double one[2] = {1.0, 1.0}, zero[2] = {0.0, 0.0};
  const CovarianceExpMahalCalculator mahal(2, 4, g, 1);
  // Index 2 is entry (1, 0), and its parameter was set to 123, so this shows that the value is
  // ignored and not merely small.
  EXPECT_EQ(0.0, mahal.G(1, 0)) << "entries below the diagonal stay 0";
  EXPECT_NEAR(std::exp(-6.25), mahal.calc(one, 1, zero, 1), 1e-15);
  // A parameter of 0 gives exp(0) = 1, both as the 1 x 1 factor G here and as the periodic weight
  // below. The difference is 0.7, hence the exponent 0.49.
  const double unit = 0.0, a = 0.3, b = -0.4;
  EXPECT_NEAR(std::exp(-0.49), CovarianceExpMahalCalculator(1, 1, &unit, 1).calc(&a, 1, &b, 1), 1e-15);

  // Period 2 pi / h with v = 1, h = 1.
  const linalg::Vector f(1, 1.0);
  const CovarianceExpPeriodCalculator period(f, 1, &unit, 1);
  // Half a period away the squared sine is 1 and the value reaches its minimum exp(-2). A full
  // period away it is back at 1.
  const double origin = 0.0, half = pi, full = 2.0 * pi;
  EXPECT_NEAR(std::exp(-2.0), period.calc(&origin, 1, &half, 1), 1e-15);
  EXPECT_NEAR(1.0, period.calc(&origin, 1, &full, 1), 1e-15);
}

// Exact comparison is possible because the component differences are exactly 0, with no rounding
// involved.
TEST(CovarianceKinds, EqualPointsGiveOneAndNoSlope) {
  for (const auto& c : kindCases()) {
    if (c.name.rfind("Additive", 0) == 0) continue;  // the additive value at x = y is its own test
    const auto k = c.make(c.parameters);
    const std::vector<double> x = point(c.d, 3);
    EXPECT_EQ(1.0, k->calc(x.data(), 1, x.data(), 1)) << c.name;
    // The 7.0 filler makes an element that calcGradient fails to write show up as an error.
    std::vector<double> grad(x.size(), 7.0);
    k->calcGradient(x.data(), 1, x.data(), 1, grad.data(), 1);
    for (double g : grad) EXPECT_EQ(0.0, g) << c.name;
  }
}

// Central differences of a function of one variable, step h.
double centralDifference(const std::function<double(double)>& f, double at, double h) {
  // The step error shrinks with h squared while rounding grows as 1 / h. At h = 1e-6 and values
  // near 1 they are around 1e-12 and 1e-10, well inside the 1e-7 tolerance used below.
  return (f(at + h) - f(at - h)) / (2.0 * h);
}

// Three different layouts are mixed so that a kind which confuses incX, incY and incGradient, or
// ignores one of them, gives a wrong value.
TEST(CovarianceKinds, GradientsMatchDifferencesForStridedPoints) {
  for (const auto& c : kindCases()) {
    const auto k = c.make(c.parameters);
    ASSERT_EQ(c.d, k->sizeX()) << c.name;
    for (int seed = 0; seed < 3; ++seed) {
      // x at stride 2, y at stride 3, the gradient at stride 2.
      std::vector<double> x(static_cast<std::size_t>(2 * c.d)), y(static_cast<std::size_t>(3 * c.d));
      // The offset 7 keeps the seeds of x and y apart: 0, 1, 2 against 7, 8, 9.
      const std::vector<double> px = point(c.d, seed), py = point(c.d, seed + 7);
      for (int64_t i = 0; i < c.d; ++i) {
        x[static_cast<std::size_t>(2 * i)] = px[static_cast<std::size_t>(i)];
        y[static_cast<std::size_t>(3 * i)] = py[static_cast<std::size_t>(i)];
      }
      std::vector<double> grad(static_cast<std::size_t>(2 * c.d), 0.0);
      k->calcGradient(x.data(), 2, y.data(), 3, grad.data(), 2);
      for (int64_t j = 0; j < c.d; ++j) {
        const auto f = [&](double v) {
          // The function works on a copy, so one component moves while x and the other components
          // stay at the point where the gradient was taken.
          std::vector<double> moved = x;
          moved[static_cast<std::size_t>(2 * j)] = v;
          return k->calc(moved.data(), 2, y.data(), 3);
        };
        const double fd = centralDifference(f, x[static_cast<std::size_t>(2 * j)], 1e-6);
        // The gradient is by the first argument, which is why x is moved and y is held fixed.
        EXPECT_NEAR(fd, grad[static_cast<std::size_t>(2 * j)], 1e-7) << c.name << " seed " << seed << " input " << j;
      }
    }
  }
}

TEST(CovarianceKinds, ParameterDerivativesMatchDifferences) {
  for (const auto& c : kindCases()) {
    const auto k = c.make(c.parameters);
    // A generic pair, and one whose first components are equal (|0|^p ln|0| terms).
    std::vector<double> x = point(c.d, 1), y = point(c.d, 5);
    for (int pair = 0; pair < 2; ++pair) {
      // The second round changes y in place, so the first component difference is exactly 0 while
      // the others keep their generic values.
      if (pair == 1) y[0] = x[0];
      for (std::size_t a = 0; a < c.parameters.size(); ++a) {
        const auto f = [&](double v) {
          // Derived values such as weights are computed at construction, so a moved parameter
          // needs a freshly built covariance.
          testing::Parameters p = c.parameters;
          p[a] = v;
          return c.make(p)->calc(x.data(), 1, y.data(), 1);
        };
        const double got = k->derivativeByParameter(static_cast<int64_t>(a), x.data(), 1, y.data(), 1);
        // A direct evaluation of |0|^p ln|0| is 0 times minus infinity, which is NaN. This check
        // stops the test with a clear message before the comparison.
        ASSERT_FALSE(std::isnan(got)) << c.name << " parameter " << a;
        EXPECT_NEAR(centralDifference(f, c.parameters[a], 1e-6), got, 1e-7)
            << c.name << " pair " << pair << " parameter " << a;
      }
    }
  }
}

TEST(CovarianceKinds, DerivativeByPowerAtEqualComponentsIsTheLimit) {
  // With x = y every term of the power derivative is w |0|^p ln|0|, whose limit is 0.
  const double theta[2] = {0.3, -0.2};
  const double x[2] = {0.5, -1.0};
  for (double p : {0.5, 1.0, 1.5, 2.0}) {
    // With two inputs the weights take indices 0 and 1, so index 2 below is the power.
    const CovarianceExpARDCalculator k(p, 2, theta, 1);
    EXPECT_EQ(0.0, k.derivativeByParameter(2, x, 1, x, 1)) << p;
  }
  // One equal component: only the other one counts. k = exp(-w1 |d1|^p), dk/dp = -k w1 |d1|^p ln|d1|.
  const double y[2] = {0.5, 1.0};
  const CovarianceExpARDCalculator k(1.5, 2, theta, 1);
  // The weight is exp(2 * -0.2) = exp(-0.4) and the difference of the second components is -2, so
  // the term is w1 * 2^1.5 and the logarithm is ln 2.
  const double w1 = std::exp(-0.4), t = w1 * std::pow(2.0, 1.5);
  EXPECT_NEAR(-std::exp(-t) * t * std::log(2.0), k.derivativeByParameter(2, x, 1, y, 1), 1e-15);
}

TEST(CovarianceKinds, DerivativeClosedForms) {
  const double x[2] = {0.4, -0.3}, y[2] = {-0.2, 0.5};
  // Written out from the points: 0.4 + 0.2 and -0.3 - 0.5. The signs matter for the mixed terms of
  // the Mahalanobis case.
  const double d0 = 0.6, d1 = -0.8;
  // Weighted L_p at p = 2: -2 w_a delta_a^2 k.
  const double theta[2] = {0.2, -0.1};
  const CovarianceExpARDCalculator ard(2.0, 2, theta, 1);
  const double k = ard.calc(x, 1, y, 1);
  // The weight is exp(2 * 0.2), which is where the 0.4 comes from.
  EXPECT_NEAR(-2.0 * std::exp(0.4) * d0 * d0 * k, ard.derivativeByParameter(0, x, 1, y, 1), 1e-15);
  // Mahalanobis: -2 k g s_r delta_c, g = G_rr on the diagonal and cosh above it; 0 below.
  const double g[4] = {0.1, 0.3, 5.0, -0.2};
  const CovarianceExpMahalCalculator mahal(2, 4, g, 1);
  // These are the two components of G (x - y); the second row has no contribution from d0 because
  // G is upper triangular.
  const double s0 = std::exp(0.1) * d0 + std::sinh(0.3) * d1, s1 = std::exp(-0.2) * d1;
  const double km = std::exp(-(s0 * s0 + s1 * s1));
  EXPECT_NEAR(-2.0 * km * std::exp(0.1) * s0 * d0, mahal.derivativeByParameter(0, x, 1, y, 1), 1e-14);
  EXPECT_NEAR(-2.0 * km * std::cosh(0.3) * s0 * d1, mahal.derivativeByParameter(1, x, 1, y, 1), 1e-14);
  // Index 2 is row 1, column 0. The comparison is exact, since the parameter 5.0 does not enter
  // the value at all.
  EXPECT_EQ(0.0, mahal.derivativeByParameter(2, x, 1, y, 1));
  EXPECT_NEAR(-2.0 * km * std::exp(-0.2) * s1 * d1, mahal.derivativeByParameter(3, x, 1, y, 1), 1e-14);
}

TEST(CovarianceKinds, ParameterIndicesOutsideTheRangeAreRefused) {
  for (const auto& c : kindCases()) {
    const auto k = c.make(c.parameters);
    const std::vector<double> x = point(c.d, 1), y = point(c.d, 2);
    const int64_t count = static_cast<int64_t>(c.parameters.size());
    // One index below the range, the first one past its end, and one further out. Testing count
    // itself catches an off-by-one in the bound.
    for (int64_t a : {int64_t(-1), count, count + 5}) {
      const std::string message =
          messageOf<ex::WrongArgumentException>([&] { k->derivativeByParameter(a, x.data(), 1, y.data(), 1); });
      // The search starts after the kind's own wording, so one expectation serves all kinds while
      // still checking the index and the total.
      EXPECT_NE(std::string::npos, message.find("covariance function parameter: " + std::to_string(a) +
                                                " (the total number of parameters is " + std::to_string(count) + ")"))
          << c.name << ": " << message;
    }
  }
  const linalg::IndexVector c1(1, 1);
  // The parameter vectors have one and two elements, matching the total of 3 in the message, so
  // index 3 is the first one outside.
  const CovarianceAdditiveCalculator additive(2.0, c1, linalg::Vector(1, 0.0), linalg::Vector(2, 0.0));
  const double x[2] = {0, 0};
  // Here the full text is compared, including the kind's name that the loop above leaves out.
  EXPECT_EQ("Invalid index of the additive covariance function parameter: 3 (the total number of parameters is 3)",
            messageOf<ex::WrongArgumentException>([&] { additive.derivativeByParameter(3, x, 1, x, 1); }));
}

TEST(CovarianceKinds, PeriodicFrequenciesBelowOneActAsOne) {
  const double theta[2] = {0.2, -0.1};
  linalg::Vector f03(2), f1(2);
  f03[0] = 0.3, f03[1] = 2.0;
  f1[0] = 1.0, f1[1] = 2.0;
  // The two objects differ in the first frequency alone, 0.3 against 1, and both act as 1. Their
  // values and gradients must therefore agree exactly, not just closely.
  const CovarianceExpPeriodCalculator low(f03, 2, theta, 1);
  const CovarianceExpPeriodCalculator unit(f1, 2, theta, 1);
  const double x[2] = {0.4, 1.1}, y[2] = {-0.9, 0.2};
  EXPECT_EQ(unit.calc(x, 1, y, 1), low.calc(x, 1, y, 1));
  double g1[2], g2[2];
  unit.calcGradient(x, 1, y, 1, g1, 1);
  low.calcGradient(x, 1, y, 1, g2, 1);
  EXPECT_EQ(g1[0], g2[0]);
  EXPECT_EQ(g1[1], g2[1]);
  // Index 2 is the frequency of input 0, because the two weights come first.
  EXPECT_EQ(0.0, low.derivativeByParameter(2, x, 1, y, 1)) << "the effective frequency does not move";
  EXPECT_NE(0.0, unit.derivativeByParameter(2, x, 1, y, 1)) << "at 1 the frequency derivative applies";
  EXPECT_EQ(0.3, low.frequency[0]) << "the frequency is kept as given";
}

TEST(CovarianceKinds, ConstructionChecks) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double theta[4] = {0, 0, 0, 0};
  EXPECT_EQ("Invalid Wlp covariance power: nan",
            messageOf<ex::WrongArgumentException>([&] { CovarianceExpARDCalculator(nan, 2, theta, 1); }));
  // The power is NaN again, but without inputs no term uses it, so construction succeeds and the
  // empty sum gives exp(0).
  const CovarianceExpARDCalculator empty(nan, 0, theta, 1);
  EXPECT_EQ(1.0, empty.calc(theta, 1, theta, 1)) << "no input: k = 1, any power";

  // Dimension 2 needs exactly 4 parameters; one too many and the square of a smaller dimension are
  // both refused.
  EXPECT_THROW(CovarianceExpMahalCalculator(2, 5, theta, 1), linalg::UnconformedDimensions);
  EXPECT_THROW(CovarianceExpMahalCalculator(2, 1, theta, 1), linalg::UnconformedDimensions);
  // A count of 0 overrides the requested dimension 7 and skips the size check against 49.
  EXPECT_EQ(0, CovarianceExpMahalCalculator(7, 0, theta, 1).sizeX()) << "no parameters: no input";

  const auto periodMessage = [&](const linalg::Vector& f, int64_t d) {
    return messageOf<ex::WrongArgumentException>([&] { CovarianceExpPeriodCalculator(f, d, theta, 1); });
  };
  // One frequency for two weights fails on size although the value itself is valid. The message
  // prints the vector as its length, a line break and then its elements.
  EXPECT_EQ("Invalid Period covariance frequency: 1\n1 \n", periodMessage(linalg::Vector(1, 1.0), 2));
  linalg::Vector bad(2, 1.0);
  bad[1] = std::numeric_limits<double>::infinity();
  EXPECT_EQ("Invalid Period covariance frequency: 2\n1 inf \n", periodMessage(bad, 2));
  bad[1] = nan;
  // Only the fixed wording is matched, which leaves the printed form of NaN open.
  EXPECT_NE(std::string::npos, periodMessage(bad, 2).find("Invalid Period covariance frequency"));
}

TEST(CovarianceKinds, PeriodicKindOfNoInputRefusesDerivatives) {
  const CovarianceExpPeriodCalculator k(linalg::Vector(), 0, nullptr, 1);
  // theta is null above, which is allowed because a count of 0 reads no parameter. The value is 1,
  // and index 0 is already outside the empty range of 2 * 0 parameters.
  const double x = 0.0;
  EXPECT_EQ(1.0, k.calc(&x, 1, &x, 1));
  EXPECT_THROW(k.derivativeByParameter(0, &x, 1, &x, 1), ex::WrongArgumentException);
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
