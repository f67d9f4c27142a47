// The additive covariance: values of its forms against the elementary symmetric
// polynomials written out, its derivatives in closed form, the construction checks and
// the adaptation of interaction lists to constant inputs.

#include "tarn/gp/CovarianceAdditiveCalculator.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace {

namespace ex = ::qv::toolbox::exception;

// The order of the list is kept, so tests can pass unsorted cardinalities and see what the
// constructor makes of them.
linalg::IndexVector indices(std::initializer_list<int64_t> v) {
  linalg::IndexVector r(static_cast<int64_t>(v.size()));
  int64_t i = 0;
  for (int64_t x : v) r[i++] = x;
  return r;
}

linalg::Vector values(std::initializer_list<double> v) {
  linalg::Vector r(static_cast<int64_t>(v.size()));
  int64_t i = 0;
  for (double x : v) r[i++] = x;
  return r;
}

// Only WrongArgumentException is turned into text; another exception leaves the function and fails
// the test. The fixed text for a normal return makes a missing exception show up as a message
// mismatch.
std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const ex::WrongArgumentException& e) {
    return e.what();
  }
  return "(no exception)";
}

// Terms z_j = exp(-s_j |x_j - y_j|^p) written out.
std::vector<double> terms(double p, const linalg::Vector& v, const double* x, const double* y) {
  // Goes through pow for the powers 1 and 2 as well, and derives the scale from v itself instead
  // of reading it from a calculator. For v = 0.1 the scale is exp(0.2).
  std::vector<double> z;
  for (int64_t j = 0; j < v.size; ++j)
    z.push_back(std::exp(-std::exp(2.0 * v[j]) * std::pow(std::fabs(x[j] - y[j]), p)));
  return z;
}

TEST(CovarianceAdditive, FormsAndValuesFollowTheCardinalities) {
  const linalg::Vector v = values({0.1, -0.3, 0.2});
  const double x[3] = {0.3, -0.5, 0.9}, y[3] = {-0.2, 0.4, 0.1};
  // expected gets the terms and the normalized magnitudes. Cases with one cardinality ignore the
  // latter, because a single magnitude is normalized to 1.
  struct Case {
    std::vector<int64_t> cardinalities;
    std::vector<double> eta;
    int32_t form;
    std::function<double(const std::vector<double>& z, const std::vector<double>& mag)> expected;
  };
  // The list {3, 1} is sorted on construction, so in its formula m[0] belongs to the sum and m[1]
  // to the product, the reverse of the order given.
  const std::vector<Case> cases = {
      {{1},
       {0.7},
       CovarianceAdditiveCalculator::SumOnly,
       [](const auto& z, const auto&) { return z[0] + z[1] + z[2]; }},
      {{3},
       {0.7},
       CovarianceAdditiveCalculator::ProductOnly,
       [](const auto& z, const auto&) { return z[0] * z[1] * z[2]; }},
      {{3, 1},
       {0.2, -0.1},
       CovarianceAdditiveCalculator::SumAndProduct,
       [](const auto& z, const auto& m) { return m[0] * (z[0] + z[1] + z[2]) + m[1] * z[0] * z[1] * z[2]; }},
      {{2},
       {0.0},
       CovarianceAdditiveCalculator::General,
       [](const auto& z, const auto&) { return z[0] * z[1] + z[0] * z[2] + z[1] * z[2]; }},
      {{1, 2},
       {0.3, -0.4},
       CovarianceAdditiveCalculator::General,
       [](const auto& z, const auto& m) {
         // Cardinality 2 is not the full count of three inputs, so {1, 2} stays in the general
         // form, and e_2 is the sum over the three pairs.
         return m[0] * (z[0] + z[1] + z[2]) + m[1] * (z[0] * z[1] + z[0] * z[2] + z[1] * z[2]);
       }},
  };
  // 1 and 2 are the powers with formulas of their own in the generated code; 1.3 stands for the
  // rest.
  for (double p : {1.0, 2.0, 1.3}) {
    const std::vector<double> z = terms(p, v, x, y);
    for (const auto& c : cases) {
      linalg::IndexVector card(static_cast<int64_t>(c.cardinalities.size()));
      linalg::Vector eta(card.size);
      for (int64_t k = 0; k < card.size; ++k) {
        card[k] = c.cardinalities[static_cast<std::size_t>(k)];
        eta[k] = c.eta[static_cast<std::size_t>(k)];
      }
      const CovarianceAdditiveCalculator k(p, card, eta, v);
      EXPECT_EQ(c.form, k.form) << card.size;
      std::vector<double> mag;
      // The magnitudes come from the calculator, so this test checks how they are combined; their
      // normalization is checked by the tests with fixed numbers below.
      for (int64_t q = 0; q < k.magnitude.size; ++q) mag.push_back(k.magnitude[q]);
      EXPECT_NEAR(c.expected(z, mag), k.calc(x, 1, y, 1), 1e-15) << "p " << p << " form " << c.form;
    }
  }
  // Two cardinalities 1 and 2 over two inputs: 2 is the full count, so the shortcut applies.
  EXPECT_EQ(CovarianceAdditiveCalculator::SumAndProduct,
            CovarianceAdditiveCalculator(2.0, indices({1, 2}), values({0, 0}), values({0, 0})).form);
}

TEST(CovarianceAdditive, EqualPointsGiveBinomialSums) {
  // z_j = 1: e_c = C(n, c); magnitudes exp(2 eta) normalized: 1/6, 2/6, 3/6.
  const double eta[3] = {0.0, 0.5 * std::log(2.0), 0.5 * std::log(3.0)};
  // Both arguments of calc will be the same point, so the exponents are 0 and neither the power
  // 1.5 nor the inputwise parameters affect the value.
  const CovarianceAdditiveCalculator k(1.5, indices({1, 2, 4}), values({eta[0], eta[1], eta[2]}),
                                       values({0.1, 0.2, 0.3, 0.4, 0.5}));
  const double x[5] = {1, 2, 3, 4, 5};
  // C(5,1) = 5, C(5,2) = 10 and C(5,4) = 5 with the weights 1, 2 and 3 give (5 + 20 + 15) / 6,
  // about 6.67.
  EXPECT_NEAR((5.0 * 1 + 10.0 * 2 + 5.0 * 3) / 6.0, k.calc(x, 1, x, 1), 1e-14);
}

TEST(CovarianceAdditive, DerivativesInClosedForm) {
  const linalg::Vector v = values({0.1, -0.3, 0.2});
  const double x[3] = {0.3, -0.5, 0.9}, y[3] = {-0.2, 0.4, 0.1};
  const std::vector<double> z = terms(2.0, v, x, y);
  // e_2 of three terms: dK/dz_0 = z_1 + z_2; dK/dv_0 = dK/dz_0 z_0 2 t_0.
  const CovarianceAdditiveCalculator k(2.0, indices({2}), values({0.4}), v);
  // The logarithm recovers the exponent t_0 = -exp(0.2) * 0.25. Since s_0 = exp(2 v_0), the
  // derivative of t_0 by v_0 is 2 t_0.
  const double t0 = std::log(z[0]);
  EXPECT_NEAR((z[1] + z[2]) * z[0] * 2.0 * t0, k.derivativeByParameter(0, x, 1, y, 1), 1e-15);
  double g[3];
  k.calcGradient(x, 1, y, 1, g, 1);
  // Here the derivative is by x_0: the difference is 0.3 - (-0.2) = 0.5 and the scale exp(0.2), so
  // the slope of t_0 is -2 * exp(0.2) * 0.5.
  EXPECT_NEAR((z[1] + z[2]) * z[0] * -2.0 * std::exp(0.2) * 0.5, g[0], 1e-15);
  // A single magnitude is normalized to 1: its derivative is 0.
  EXPECT_EQ(0.0,
            CovarianceAdditiveCalculator(2.0, indices({1}), values({0.9}), v).derivativeByParameter(3, x, 1, y, 1));
  // Two magnitudes: dK/deta_k = 2 mag_k (E_k - K).
  const CovarianceAdditiveCalculator two(2.0, indices({1, 2}), values({0.3, -0.4}), v);
  const double E0 = z[0] + z[1] + z[2], E1 = z[0] * z[1] + z[0] * z[2] + z[1] * z[2];
  const double m0 = two.magnitude[0], m1 = two.magnitude[1], K = m0 * E0 + m1 * E1;
  // Raising eta_k also lowers the other normalized magnitudes: mag_k changes by 2 mag_k (1 -
  // mag_k) and another mag_l by -2 mag_k mag_l, which adds up to 2 mag_k (E_k - K). With three
  // inputs the magnitudes are parameters 3 and 4.
  EXPECT_NEAR(2.0 * m0 * (E0 - K), two.derivativeByParameter(3, x, 1, y, 1), 1e-15);
  EXPECT_NEAR(2.0 * m1 * (E1 - K), two.derivativeByParameter(4, x, 1, y, 1), 1e-15);
  // p = 1 and an equal component: no slope there.
  const double w[3] = {0.3, 0.4, 0.9};
  // x and w agree in component 0 and differ by -0.9 in component 1. g still holds the nonzero
  // slope from the call above, so the 0 expected in g[0] has to be written by this call.
  CovarianceAdditiveCalculator(1.0, indices({2}), values({0.0}), v).calcGradient(x, 1, w, 1, g, 1);
  EXPECT_EQ(0.0, g[0]);
  EXPECT_NE(0.0, g[1]);
}

TEST(CovarianceAdditive, ConstructionSortsAndChecks) {
  const CovarianceAdditiveCalculator k(2.0, indices({3, 1}), values({0.25, -0.5}), values({0, 0, 0}));
  EXPECT_EQ(1, k.interactionCardinalities[0]);
  EXPECT_EQ(3, k.interactionCardinalities[1]);
  EXPECT_EQ(-0.5, k.logInteractionMagnitudes[0]) << "magnitudes move with their cardinalities";
  EXPECT_EQ(0.25, k.logInteractionMagnitudes[1]);
  EXPECT_EQ(CovarianceAdditiveCalculator::SumAndProduct, k.form);
  EXPECT_EQ("Additive covariance (power=2, interactions=[1,3,])", k.description());
  // Equal eta give equal weights, 1 / (1 + 1), which a double holds exactly, so the comparison
  // needs no tolerance.
  const CovarianceAdditiveCalculator equal(2.0, indices({1, 2}), values({0, 0}), values({0, 0, 0}));
  EXPECT_EQ(0.5, equal.magnitude[0]);
  EXPECT_EQ(0.5, equal.magnitude[1]);

  // Builds a temporary only for its constructor's checks and returns the message.
  const auto make = [](double p, linalg::IndexVector c, linalg::Vector eta, linalg::Vector v) {
    return messageOf([&] { CovarianceAdditiveCalculator(p, c, eta, v); });
  };
  const linalg::Vector three = values({0, 0, 0});
  EXPECT_EQ("Duplicated interaction of cardinality 2 detected", make(2.0, indices({2, 2}), values({0, 0}), three));
  EXPECT_EQ("4 is invalid cardinality of interaction. Valid range is [1, 3].",
            make(2.0, indices({4}), values({0}), three));
  EXPECT_EQ("0 is invalid cardinality of interaction. Valid range is [1, 3].",
            make(2.0, indices({0}), values({0}), three));
  EXPECT_EQ("Invalid number of interaction magnitudes: 1 (2 expected)", make(2.0, indices({1, 2}), values({0}), three));
  // With no inputs cardinality 1 would be out of range too, so this message requires the check for
  // inputs to come before the range check.
  EXPECT_EQ("No inputwise variances given for the additive covariance function",
            make(2.0, indices({1}), values({0}), linalg::Vector()));
  EXPECT_EQ("No interactions given for the additive covariance function",
            make(2.0, linalg::IndexVector(), linalg::Vector(), three));
  EXPECT_EQ("Invalid additive covariance power: nan", make(std::nan(""), indices({1}), values({0}), three));
}

TEST(CovarianceAdditive, InteractionListsAdaptToConstantInputs) {
  // Five inputs, 2 and 4 constant.
  const linalg::IndexVector variable = indices({0, 1, 3}), constant = indices({2, 4});
  std::string message;
  // result lists the cardinalities in the order they should have afterwards; unlike the
  // constructor, the adaptation doesn't sort, as {5, 1} becoming {3, 1} shows.
  struct Case {
    std::vector<int64_t> given;
    std::vector<int64_t> result;
    std::vector<double> magnitudes;  // which of the given ones, counted from 1
    std::string message;
  };
  // With three varying inputs, 4 is dropped because no four of them exist, while 5, the full count
  // of the sample, is lowered to 3 and keeps its magnitude. The last list fits already and gives
  // no warning.
  const std::vector<Case> cases = {
      {{1, 2, 3, 4},
       {1, 2, 3},
       {1, 2, 3},
       "Additive covariance function warning: ignoring interactions with the following cardinalities: [4,], "
       "because variables [2,4,] of the 5-dimensional input sample are constant."},
      {{5, 1},
       {3, 1},
       {1, 2},
       "Additive covariance function warning: interaction cardinality 5 has been changed to 3, because variables "
       "[2,4,] of the 5-dimensional input sample are constant."},
      {{1, 3}, {1, 3}, {1, 2}, ""},
  };
  for (const auto& c : cases) {
    linalg::IndexVector card(static_cast<int64_t>(c.given.size()));
    linalg::Vector eta(card.size);
    for (int64_t k = 0; k < card.size; ++k) {
      card[k] = c.given[static_cast<std::size_t>(k)];
      // Distinct magnitudes 0.1, 0.2 and so on show which of the given entries survived.
      eta[k] = 0.1 * static_cast<double>(k + 1);
    }
    // message is shared by the cases, so the last one, expecting an empty text, also shows that
    // the warning of the case before it is cleared.
    CovarianceAdditiveCalculator::preprocessInteractions(card, eta, variable, constant, message);
    EXPECT_EQ(c.message, message);
    ASSERT_EQ(static_cast<int64_t>(c.result.size()), card.size);
    for (int64_t k = 0; k < card.size; ++k) {
      EXPECT_EQ(c.result[static_cast<std::size_t>(k)], card[k]);
      // Exact comparison works because the expected value is the same product of 0.1 and a whole
      // number that filled eta.
      EXPECT_EQ(0.1 * c.magnitudes[static_cast<std::size_t>(k)], eta[k]);
    }
  }
  const auto refused = [&](linalg::IndexVector card, linalg::Vector eta) {
    message = "stale";
    const linalg::IndexVector before = card.clone();
    const std::string text = messageOf(
        [&] { CovarianceAdditiveCalculator::preprocessInteractions(card, eta, variable, constant, message); });
    EXPECT_EQ(before.size, card.size) << "a refused list is left as it was";
    return text;
  };
  // The full cardinality 5 is accepted beside 1 in the cases above but refused beside 2.
  EXPECT_EQ(
      "Additive covariance function error: can't use interactions with cardinality [2,5,], because variables "
      "[2,4,] of the 5-dimensional input sample are constant.",
      refused(indices({2, 5}), values({0, 0})));
  EXPECT_EQ(
      "Additive covariance function error: duplicated value of interaction cardinality found: 2 (the whole "
      "list is [1,2,2,])",
      refused(indices({1, 2, 2}), values({0, 0, 0})));
  // The range follows the whole sample of 3 + 2 inputs, not the three varying ones; that is why 4
  // was dropped with a warning above while 6 is an error.
  EXPECT_EQ(
      "Additive covariance function error: invalid (6) interaction cardinality found in the [6,] list. The "
      "valid range is [1,5].",
      refused(indices({6}), values({0})));
  EXPECT_EQ(
      "Additive covariance function error: invalid (0) interaction cardinality found in the [0,] list. The "
      "valid range is [1,5].",
      refused(indices({0}), values({0})));
  EXPECT_EQ(
      "Additive covariance function error: the number of interaction cardinalities doesn't conform to the "
      "number of interaction magnitudes: 2 != 1",
      refused(indices({1, 2}), values({0})));
  // One varying input: the list is left alone, even when it is invalid.
  linalg::IndexVector card = indices({0, 7});
  linalg::Vector eta = values({0});
  // 0 and 7 are out of range and the magnitude count doesn't match either, yet no exception is
  // expected: with a single varying input the message only announces the replacement. The 4
  // dimensions are 1 varying and 3 constant inputs.
  CovarianceAdditiveCalculator::preprocessInteractions(card, eta, indices({1}), indices({0, 2, 3}), message);
  EXPECT_EQ(
      "The additive covariance function isn't applicable for 4-dimensional input with 1 variables. It will be "
      "replaced with the Wlp covariance function",
      message);
  EXPECT_EQ(2, card.size);
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
