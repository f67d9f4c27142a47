// The gradient of the response-surface design matrix: the bits of the input-by-input
// product rule on random terms, closed forms, and the slopes of terms at infinite, NaN and
// overflowing factors.

#include "tarn/hda/HdaTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {
namespace {

using namespace testing;

const double kInf = std::numeric_limits<double>::infinity();

bool identicalBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The gradient formed input by input: every term starts at 1; input j sets each term's
// derivative by x_j to the factor's slope times the product so far, multiplies the
// derivatives by the earlier inputs with the factor, then the product. Factors of 1 (an
// absent input) take part as every other. A reference for the bits of finite points.
void inputByInputGradient(const Matrix& terms, const std::vector<Vector>& levels, const Values& x, Values& f,
                          Values& g) {
  const int64_t d = terms.rows, n = terms.cols;
  f.assign(static_cast<std::size_t>(n), 1.0);
  g.assign(static_cast<std::size_t>(n * d), -99.0);
  for (int64_t j = 0; j < d; ++j) {
    const double w = x[static_cast<std::size_t>(j)];
    const bool categorical = levels[static_cast<std::size_t>(j)].size > 0;
    for (int64_t k = 0; k < n; ++k) {
      const double e = terms(j, k);
      double h, s;
      if (categorical) {
        h = (std::isnan(e) || w == e) ? 1.0 : 0.0;
        s = kNaN;
      } else if (e == 0.0) {
        h = 1.0;
        s = 0.0;
      } else if (e == 1.0) {
        h = w;
        s = 1.0;
      } else if (e == 2.0) {
        h = w * w;
        s = w + w;
      } else {
        h = std::pow(w, e);
        s = e * std::pow(w, e - 1.0);
      }
      double& F = f[static_cast<std::size_t>(k)];
      g[static_cast<std::size_t>(k * d + j)] = s * F;
      for (int64_t i = 0; i < j; ++i) g[static_cast<std::size_t>(k * d + i)] *= h;
      F *= h;
    }
  }
}

// Random designs of 1 to 12 inputs, a few categorical, and terms of 1 to 3 factors, at
// points with zeros of both signs and negative values: the gradient (F- and X-major, with
// and without the values, inputs and values at strides) has the bits of the input-by-input
// product rule, the signs of the zero slopes by absent inputs included.
TEST(DesignMatrixGradient, HasTheBitsOfTheInputByInputProductRule) {
  std::mt19937 engine(20261231);
  const auto below = [&](int count) { return std::uniform_int_distribution<int>(0, count - 1)(engine); };
  const double finite[] = {0.0, -0.0, 1.0, -1.0, 0.75, -1.3, 1.7, -2.2, 3.1e-3, 2.5};
  const double positive[] = {0.2, 0.75, 1.0, 1.3, 2.9};
  for (int round = 0; round < 300; ++round) {
    // Odd rounds: positive continuous inputs and exponents that go through the power.
    const bool powers = round % 2 == 1;
    const int64_t d = 1 + below(12), n = 1 + below(10);
    std::map<int64_t, Vector> categorical;
    for (int64_t j = 0; j < d; ++j)
      if (d > 2 && below(5) == 0) categorical[j] = vec({1, 2, 3});
    Matrix T(d, n);
    for (int64_t k = 0; k < n; ++k) {
      for (int64_t j = 0; j < d; ++j) T(j, k) = categorical.count(j) ? kNaN : 0.0;
      for (int factors = 1 + below(3); factors > 0; --factors) {
        const int64_t j = below(static_cast<int>(d));
        const double ordinary[] = {1, 2, 3}, other[] = {1, 2, 3, 0.5, -1, 2.5};
        T(j, k) = categorical.count(j) ? 1.0 + below(3) : powers ? other[below(6)] : ordinary[below(3)];
      }
    }
    const std::unique_ptr<DesignMatrix> m(DesignMatrix::create(T, categorical));
    Values x(static_cast<std::size_t>(d));
    for (int64_t j = 0; j < d; ++j)
      x[static_cast<std::size_t>(j)] = categorical.count(j) ? 1.0 + below(3)
                                       : powers             ? positive[below(5)]
                                                            : finite[below(10)];
    Values wantF, wantG;
    inputByInputGradient(T, m->categoricalLevels(), x, wantF, wantG);

    Values x2(static_cast<std::size_t>(2 * d), -99.0);
    for (int64_t j = 0; j < d; ++j) x2[static_cast<std::size_t>(2 * j)] = x[static_cast<std::size_t>(j)];
    const int64_t ldF = d + 1, ldX = n + 2;
    Values f(static_cast<std::size_t>(3 * n), -99.0), gF(static_cast<std::size_t>(n * ldF), -99.0),
        gX(static_cast<std::size_t>(d * ldX), -99.0);
    ASSERT_TRUE(m->calc(x2.data(), 2, f.data(), 3, gF.data(), ldF, GradientFMajor));
    ASSERT_TRUE(m->calc(x2.data(), 2, nullptr, 0, gX.data(), ldX, GradientXMajor));
    for (int64_t k = 0; k < n; ++k) {
      SCOPED_TRACE(::testing::Message() << "round " << round << ", term " << m->printOutputName(k));
      EXPECT_TRUE(identicalBits(wantF[static_cast<std::size_t>(k)], f[static_cast<std::size_t>(3 * k)]));
      EXPECT_EQ(-99.0, f[static_cast<std::size_t>(3 * k + 1)]);
      EXPECT_EQ(-99.0, gF[static_cast<std::size_t>(k * ldF + d)]);
      for (int64_t j = 0; j < d; ++j) {
        const double want = wantG[static_cast<std::size_t>(k * d + j)];
        const double byTerm = gF[static_cast<std::size_t>(k * ldF + j)],
                     byInput = gX[static_cast<std::size_t>(j * ldX + k)];
        if (categorical.count(j)) {
          EXPECT_TRUE(std::isnan(byTerm) && std::isnan(byInput)) << "input " << j;
        } else {
          EXPECT_TRUE(identicalBits(want, byTerm)) << "input " << j << ": " << want << " against " << byTerm;
          EXPECT_TRUE(identicalBits(want, byInput)) << "input " << j << ": " << want << " against " << byInput;
        }
      }
    }
  }
}

// The gradients of single terms against their closed forms.
TEST(DesignMatrixGradient, ClosedForms) {
  struct Case {
    const char* name;
    Values exponents;  // of x0, x1, x2
    Values slopes;     // at (1.5, -2, 0.5)
  };
  const double a = 1.5, b = -2.0, c = 0.5;
  const Case cases[] = {
      {"constant", {0, 0, 0}, {0, 0, 0}},
      {"x1", {0, 1, 0}, {0, 1, 0}},
      {"x0*x1*x2", {1, 1, 1}, {b * c, a * c, a * b}},
      {"x0^2*x2^3", {2, 0, 3}, {2 * a * c * c * c, 0, 3 * a * a * c * c}},
      {"x1^3*x0^0.5", {0.5, 3, 0}, {0.5 / std::sqrt(a) * b * b * b, 3 * b * b * std::sqrt(a), 0}},
      {"x2^-1*x1^2", {0, 2, -1}, {0, 2 * b / c, -b * b / (c * c)}},
  };
  const double x[3] = {a, b, c};
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    const std::unique_ptr<DesignMatrix> m(
        DesignMatrix::create(mat({{t.exponents[0]}, {t.exponents[1]}, {t.exponents[2]}}), {}));
    double g[3] = {-99, -99, -99};
    ASSERT_TRUE(m->calc(x, 1, nullptr, 0, g, 3, GradientFMajor));
    for (int j = 0; j < 3; ++j)
      EXPECT_NEAR(t.slopes[static_cast<std::size_t>(j)], g[j],
                  1e-14 * (1 + std::abs(t.slopes[static_cast<std::size_t>(j)])))
          << "input " << j;
  }
  // An indicator multiplies the slopes by the continuous inputs: (x1==2)*x0^2 at x1 = 2
  // and at x1 = 3, the slope by x1 NaN at both.
  const std::unique_ptr<DesignMatrix> m(DesignMatrix::create(mat({{2}, {2}}), {{1, vec({2, 3})}}));
  for (const double level : {2.0, 3.0}) {
    const double y[2] = {a, level};
    double f = -99, g[2] = {-99, -99};
    ASSERT_TRUE(m->calc(y, 1, &f, 1, g, 2, GradientFMajor));
    EXPECT_EQ(level == 2.0 ? a * a : 0.0, f);
    EXPECT_EQ(level == 2.0 ? 2 * a : 0.0, g[0]);
    EXPECT_TRUE(std::isnan(g[1]));
  }
}

// The weighted sum of the terms keeps the limit where the terms overflow or an input is
// infinite: the finite sum, or the infinity of the leading terms (a higher power of an
// input outgrows a lower one); an indicator that does not select takes its term to 0.
TEST(DesignMatrix, WeightedSumKeepsTheLimitWhereTermsOverflow) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity(),
               big = std::numeric_limits<double>::max();
  // Terms x0, x1, x0^2, x0 x1, (x2 == 2) x0^2, x0^3; x2 categorical of levels 2 and 3.
  const std::unique_ptr<DesignMatrix> m(DesignMatrix::create(
      mat({{1, 0, 2, 1, 2, 3}, {0, 1, 0, 1, 0, 0}, {nan, nan, nan, nan, 2, nan}}), {{2, vec({2, 3})}}));
  const struct {
    double x[3];
    double w[6];
    double sum;
  } cases[] = {
      // 0.5 - 2 + 0.25 - 1 + 0.25 + 0.125.
      {{0.5, -2.0, 2.0}, {1, 1, 1, 1, 1, 1}, -1.875},    {{1.5e308, -1.5e308, 3.0}, {0.5, 0.25, 0, 0, 0, 0}, 0.375e308},
      {{big, 0.5, 3.0}, {4, 0, -1e-300, 0, 0, 0}, -inf}, {{inf, 0.2, 3.0}, {-5, 0, 1e-300, 0, 0, 0}, inf},
      {{inf, 0.2, 3.0}, {0, 0, -1, 0, 0, 1e-300}, inf},  {{-inf, 0.2, 2.0}, {0, 0, 0, 0, -1, 0}, -inf},
      {{-inf, 0.2, 3.0}, {0, 0, 0, 0, -1, 0}, 0.0},      {{inf, 0.0, 3.0}, {0, 0, 0, 1, 0, 0}, 0.0},
  };
  for (const auto& c : cases) {
    const double s = m->weightedSum(c.x, 1, c.w);
    if (std::isinf(c.sum))
      EXPECT_EQ(c.sum, s) << c.x[0] << ", " << c.x[1] << ", " << c.x[2];
    else
      EXPECT_NEAR(c.sum, s, 1e-15 * std::max(1.0, std::fabs(c.sum))) << c.x[0] << ", " << c.x[1] << ", " << c.x[2];
  }
  const double unknown[3] = {nan, 1.0, 2.0}, w[6] = {1, 1, 1, 1, 1, 1};
  EXPECT_TRUE(std::isnan(m->weightedSum(unknown, 1, w)));
}

// A stored design matrix may hold any exponent: the weighted sum gives the closed forms
// of whole powers beyond every 64-bit integer and of an infinite power, next to a
// categorical factor.
TEST(DesignMatrix, WeightedSumOfStoredExponentsOfAnySize) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  // Terms x0^1.5e171, x0^(2^53 - 1) x1^1e300, (x2 == 2) x0^inf; x2 categorical of levels 2 and 3.
  const std::unique_ptr<DesignMatrix> m(DesignMatrix::create(
      mat({{1.5e171, 9007199254740991.0, inf}, {0, 1e300, 0}, {nan, nan, 2}}), {{2, vec({2, 3})}}));
  const struct {
    double x[3];
    double w[3];
    double sum;
  } cases[] = {
      {{2.0, 1.0, 3.0}, {1, 1, 1}, inf},   {{-2.0, 1.0, 3.0}, {-1, 0, 1}, -inf},
      {{-1.0, 1.0, 3.0}, {1, 1, 1}, 0.0},   // 1 - 1
      {{-1.0, -0.5, 3.0}, {1, 1, 1}, 1.0},  // 1 + (-1) 0.5^1e300
      {{-2.0, 2.0, 3.0}, {0, 1, 0}, -inf},  // the odd power of -2
      {{0.5, 1.0, 2.0}, {1, 0, 1}, 0.0},   {{3.0, 1.0, 2.0}, {0, 0, -1}, -inf},
      {{3.0, 1.0, 3.0}, {0, 0, -1}, 0.0},
  };
  for (const auto& c : cases) {
    const double s = m->weightedSum(c.x, 1, c.w);
    EXPECT_EQ(c.sum, s) << c.x[0] << ", " << c.x[1] << ", " << c.x[2];
  }
}

// A term's slope by an input it does not contain is 0 whatever its other factors are:
// infinite, NaN, or a product that overflows; the slopes by the inputs it contains follow
// the product rule (NaN at a NaN factor, as the value is).
TEST(DesignMatrixGradient, TermsHaveNoSlopeByInputsTheyDoNotContain) {
  struct Case {
    const char* name;
    Values exponents;  // of x0, x1, x2
    Values x;
    Values slopes;
  };
  const Case cases[] = {
      {"x0 at infinity", {1, 0, 0}, {kInf, 1, 2}, {1, 0, 0}},
      {"x0 at NaN", {1, 0, 0}, {kNaN, 1, 2}, {kNaN, 0, 0}},
      {"x0*x2 at infinity", {1, 0, 1}, {-kInf, 1, 2}, {2, 0, -kInf}},
      {"x1^2 at NaN", {0, 2, 0}, {1, kNaN, 2}, {0, kNaN, 0}},
      {"x0*x1 overflowing", {1, 1, 0}, {1e200, 1e200, 2}, {1e200, 1e200, 0}},
      {"x0^-1 at 0", {-1, 0, 0}, {0, 1, 2}, {-kInf, 0, 0}},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    const std::unique_ptr<DesignMatrix> m(
        DesignMatrix::create(mat({{t.exponents[0]}, {t.exponents[1]}, {t.exponents[2]}}), {}));
    double g[3] = {-99, -99, -99};
    ASSERT_TRUE(m->calc(t.x.data(), 1, nullptr, 0, g, 1, GradientXMajor));
    for (int j = 0; j < 3; ++j) {
      const double want = t.slopes[static_cast<std::size_t>(j)];
      if (std::isnan(want))
        EXPECT_TRUE(std::isnan(g[j])) << "input " << j << ": " << g[j];
      else
        EXPECT_EQ(want, g[j]) << "input " << j;
    }
  }
}

}  // namespace
}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
