// Exported statistical distributions. The numerics are boost.math's, run under one error
// policy: domain and pole errors give NaN and overflow gives +infinity, so an invalid
// parameter never fails creation and bad queries come back as NaN.

#include "anvil/QXUtils.h"
#include "anvil/qx/CBoundary.h"

// boost.math's complemented F quantile leaves a variable unset on a path the optimiser
// cannot rule out once inlined; the warning is about the library's code, not ours.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/fisher_f.hpp>
#include <boost/math/distributions/inverse_chi_squared.hpp>
#include <boost/math/distributions/normal.hpp>
#include <boost/math/distributions/students_t.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

// The handle type of the C interface.
struct QXBasicDistribution {
  virtual ~QXBasicDistribution() = default;
  virtual const char* description() const = 0;
  virtual double cdf(double x, bool complement) const = 0;
  virtual double quantile(double p, bool complement) const = 0;
  virtual double pdf(double x) const = 0;
  virtual double mean() const = 0;
  virtual double median() const = 0;
  virtual double mode() const = 0;
  virtual double standardDeviation() const = 0;
  virtual double variance() const = 0;
  virtual double skewness() const = 0;
  virtual double kurtosis() const = 0;
};

namespace {

namespace bm = boost::math;
using Policy = bm::policies::policy<bm::policies::domain_error<bm::policies::ignore_error>,
                                    bm::policies::pole_error<bm::policies::ignore_error>,
                                    bm::policies::overflow_error<bm::policies::ignore_error>>;

template <class D>
double modeOf(const D& d) {
  return bm::mode(d);
}

// Queries that forward unchanged to boost.math; Fisher F overloads them below.
template <class D>
double cdfOf(const D& d, double x, bool complement) {
  return complement ? bm::cdf(bm::complement(d, x)) : bm::cdf(d, x);
}
template <class D>
double quantileOf(const D& d, double p, bool complement) {
  return complement ? bm::quantile(bm::complement(d, p)) : bm::quantile(d, p);
}
template <class D>
double pdfOf(const D& d, double x) {
  return bm::pdf(d, x);
}
template <class D>
double meanOf(const D& d) {
  return bm::mean(d);
}
template <class D>
double medianOf(const D& d) {
  return bm::median(d);
}
template <class D>
double varianceOf(const D& d) {
  return bm::variance(d);
}
template <class D>
double standardDeviationOf(const D& d) {
  return bm::standard_deviation(d);
}
template <class D>
double skewnessOf(const D& d) {
  return bm::skewness(d);
}
template <class D>
double kurtosisOf(const D& d) {
  return bm::kurtosis(d);
}

// Fisher F with large degrees of freedom. boost.math evaluates F through the incomplete
// beta function, whose continued fraction needs about sqrt(df) terms without a limit and
// whose prefix loses accuracy as df grows: with both degrees of freedom at 1e8 the
// relative error is about 1e-12, at 1e10 1e-11, at 1e12 up to 1e-7, and past 1e20 the
// evaluation may not end. Its chi-squared law fails in the same way (NaN from 1e11 on).
// So boost.math answers only while the smaller degree of freedom is at most 1e9:
//
// - Both degrees of freedom at least 1e40: log F has standard deviation below 2e-20, so
//   every double other than 1 lies thousands of deviations away and F is the point mass
//   at 1 (P(F <= 1) = 1/2 up to terms of order df^-1/2).
// - The smaller above 1e9: Fisher's z, refined by the uniform expansion of the incomplete
//   beta function (LargeFisher below), as accurate as rounding allows.
// - Otherwise df2 >= 2^56 (df1 + 800)^2: F = (X1/df1) / (X2/df2) differs from chi-squared(df1)/df1
//   by a relative amount of order u^2/df2 at u = df1 x / 2, and u stays below df1 + 800
//   wherever the chi-squared tails are representable. The mirror case df1 large gives
//   df2 / chi-squared(df2).
// - Otherwise the incomplete beta function of boost.math.
using FisherF = bm::fisher_f_distribution<double, Policy>;
using ChiSquared = bm::chi_squared_distribution<double, Policy>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPointMassDf = 1e40;
constexpr double kBetaReliableDf = 1e9;

enum class FisherRegime { kBoost, kPointMass, kChiSquaredOverDf1, kDf2OverChiSquared, kLarge };

bool validDf(double df) { return df > 0 && std::isfinite(df); }

bool validFisher(const FisherF& d) { return validDf(d.degrees_of_freedom1()) && validDf(d.degrees_of_freedom2()); }

bool limitExact(double small, double large) {
  const double spread = small + 800;
  return large / spread / spread >= 0x1p56;
}

FisherRegime regimeOf(const FisherF& d) {
  const double df1 = d.degrees_of_freedom1();
  const double df2 = d.degrees_of_freedom2();
  if (!validDf(df1) || !validDf(df2)) return FisherRegime::kBoost;  // boost.math answers NaN
  if (df1 >= kPointMassDf && df2 >= kPointMassDf) return FisherRegime::kPointMass;
  if (std::min(df1, df2) > kBetaReliableDf) return FisherRegime::kLarge;
  if (limitExact(df1, df2)) return FisherRegime::kChiSquaredOverDf1;
  if (limitExact(df2, df1)) return FisherRegime::kDf2OverChiSquared;
  return FisherRegime::kBoost;
}

// F with both degrees of freedom above 1e9, from the uniform asymptotic expansion of the
// incomplete beta function I_y(p, q), p = df1/2, q = df2/2, y = df1 x / (df1 x + df2), in
// the variable l = ln x. With x0 = df1 / (df1 + df2), v = x0 (1 - x0), N = p q / (p + q)
// and G(l) = ln(1 - x0 + x0 e^l) - x0 l,
//
//   P(F <= x) = Phi(w) - phi(w) c(l) / sqrt(N),   w = sign(l) sqrt(2 (p + q) G(l)),
//   c(l) = (2 x0 - 1)/3 + (1 - v) l/12 + (2 x0 - 1)(1 + 23 v) l^2/1080
//          + (353 v^2 - 46 v - 19) l^3/12960 + O(l^4).
//
// w is Fisher's z made exact: to first order (ln x)/2 is normal with mean
// (1/df2 - 1/df1)/2 and variance (1/df1 + 1/df2)/2, and the c term carries the skewness
// that the normal law lacks (without it the median of F(3e12, 1e35) would be 500 ulps
// off). The next term of the expansion is of order N^-3/2 relative to the c term's
// scale, and wherever a probability is representable |w| < 39, so |l| < 39/sqrt(N) <
// 3e-3: from 1e9 on the answers are as accurate as rounding allows (a relative error of
// a few ulps times 1 + w^2, the condition of the normal tail). The density is exact up to
// Stirling's series: phi(w) sqrt(N) e^-delta / x, delta = 1/(12p) + 1/(12q) - 1/(12(p + q)).
class LargeFisher {
 public:
  LargeFisher(double df1, double df2)
      : x0_(df1 / (df1 + df2)),
        y0_(df2 / (df1 + df2)),
        skew_((df1 - df2) / (df1 + df2)),
        v_(x0_ * y0_),
        rootN_(std::sqrt(0.5 / (1 / df1 + 1 / df2))),
        delta_((1 / df1 + 1 / df2 - 1 / (df1 + df2)) / 6) {}

  double cdf(double x, bool complement) const {
    if (x == 0) return complement ? 1.0 : 0.0;
    const double l = std::log(x);
    const double w = deviation(l);
    const double correction = bm::pdf(Normal(), w) * c(l) / rootN_;
    const double p = complement ? bm::cdf(Normal(), -w) + correction : bm::cdf(Normal(), w) - correction;
    return std::clamp(p, 0.0, 1.0);
  }

  double quantile(double p, bool complement) const {
    if (p == 0) return complement ? kInf : 0.0;
    if (p == 1) return complement ? 0.0 : kInf;
    // Phi(w) - phi(w) c / sqrt(N) = Phi(w0) holds for w = w0 + e - w0 e^2/2 + O(e^3),
    // e = c / sqrt(N); each pass refines l by a factor of about |l| < 3e-3.
    const double w0 = complement ? -bm::quantile(Normal(), p) : bm::quantile(Normal(), p);
    double l = w0 / rootN_;
    for (int pass = 0; pass < 6; ++pass) {
      const double e = c(l) / rootN_;
      l = (w0 + e - w0 * e * e / 2) / (rootN_ * std::sqrt(shape(l)));
    }
    return std::exp(l);
  }

  double pdf(double x) const {
    if (x == 0) return 0.0;
    const double w = deviation(std::log(x));
    return bm::pdf(Normal(), w) * rootN_ * std::exp(-delta_) / x;
  }

 private:
  using Normal = bm::normal_distribution<double, Policy>;

  // 2 G(l) / (v l^2), 1 at l = 0: for small |l| its series in the cumulants of a
  // Bernoulli(x0) variable (exact to far below rounding for |l| < 2^-8, where the direct
  // form would cancel), the direct form beyond.
  double shape(double l) const {
    if (std::fabs(l) < 0x1p-8) {
      const double s = -skew_, v = v_;  // 1 - 2 x0
      // 2 kappa_n / (n! v) for n = 2 .. 8
      const double k[] = {1.0,
                          s / 3,
                          (1 - 6 * v) / 12,
                          s * (1 - 12 * v) / 60,
                          (1 - 30 * v + 120 * v * v) / 360,
                          s * (1 - 60 * v + 360 * v * v) / 2520,
                          (1 - 126 * v + 1680 * v * v - 5040 * v * v * v) / 20160};
      double h = 0;
      for (int n = 6; n >= 0; --n) h = h * l + k[n];
      return h;
    }
    // the form in the smaller of x0 and 1 - x0 keeps the logarithm's argument near 1
    const double g =
        x0_ <= 0.5 ? std::log1p(x0_ * std::expm1(l)) - x0_ * l : std::log1p(y0_ * std::expm1(-l)) + y0_ * l;
    return 2 * g / (v_ * l * l);
  }

  double deviation(double l) const { return l * rootN_ * std::sqrt(shape(l)); }

  double c(double l) const {
    return skew_ / 3 +
           l * ((1 - v_) / 12 + l * (skew_ * (1 + 23 * v_) / 1080 + l * (353 * v_ * v_ - 46 * v_ - 19) / 12960));
  }

  double x0_, y0_, skew_, v_, rootN_, delta_;
};

// The chi-squared cdf at v = df x, where the product may overflow to +infinity.
double chiSquaredCdf(const ChiSquared& chi, double v, bool complement) {
  if (std::isinf(v)) return complement ? 0.0 : 1.0;
  return cdfOf(chi, v, complement);
}

double cdfOf(const FisherF& d, double x, bool complement) {
  const double df1 = d.degrees_of_freedom1();
  const double df2 = d.degrees_of_freedom2();
  const FisherRegime regime = regimeOf(d);
  if (regime == FisherRegime::kBoost) return complement ? bm::cdf(bm::complement(d, x)) : bm::cdf(d, x);
  if (!(x >= 0) || !std::isfinite(x)) return kNaN;
  switch (regime) {
    case FisherRegime::kLarge:
      return LargeFisher(df1, df2).cdf(x, complement);
    case FisherRegime::kPointMass:
      if (x == 1) return 0.5;
      return (x < 1) == complement ? 1.0 : 0.0;
    case FisherRegime::kChiSquaredOverDf1:
      return chiSquaredCdf(ChiSquared(df1), df1 * x, complement);
    default:  // kDf2OverChiSquared: F <= x when chi-squared(df2) >= df2 / x
      if (x == 0) return complement ? 1.0 : 0.0;
      return chiSquaredCdf(ChiSquared(df2), df2 / x, !complement);
  }
}

// The quantile as the least x whose cdf reaches p (whose complement falls to p), by
// bisection over the doubles from 0 to infinity in the order of their bits: at most 64
// evaluations. NaN when the cdf answers NaN on the way.
double quantileByBisection(const FisherF& d, double p, bool complement) {
  uint64_t lo = 0, hi = 0x7FF0000000000000u;  // the bits of 0 and of +infinity
  while (hi - lo > 1) {
    const uint64_t mid = lo + (hi - lo) / 2;
    double x;
    std::memcpy(&x, &mid, sizeof x);
    const double c = cdfOf(d, x, complement);
    if (std::isnan(c)) return kNaN;
    (complement ? c <= p : c >= p) ? hi = mid : lo = mid;
  }
  double x;
  std::memcpy(&x, &hi, sizeof x);
  return x;
}

double quantileOf(const FisherF& d, double p, bool complement) {
  const double df1 = d.degrees_of_freedom1();
  const double df2 = d.degrees_of_freedom2();
  const FisherRegime regime = regimeOf(d);
  if (regime == FisherRegime::kBoost) {
    // boost.math's inversion fails (its iteration does not converge) for some valid
    // probabilities when one degree of freedom is large, F(10, 1e10) at 1e-200 and
    // F(1e9, 1e30) at 1/2 among them, where its cdf still answers.
    double q = kNaN;
    try {
      q = complement ? bm::quantile(bm::complement(d, p)) : bm::quantile(d, p);
    } catch (const bm::evaluation_error&) {
    }
    if (!std::isnan(q) || !validFisher(d) || !(p > 0 && p < 1)) return q;
    return quantileByBisection(d, p, complement);
  }
  if (!(p >= 0 && p <= 1)) return kNaN;
  switch (regime) {
    case FisherRegime::kLarge:
      return LargeFisher(df1, df2).quantile(p, complement);
    case FisherRegime::kPointMass:
      if (p == 0) return complement ? kInf : 0.0;
      if (p == 1) return complement ? 0.0 : kInf;
      return 1.0;
    case FisherRegime::kChiSquaredOverDf1:
      return quantileOf(ChiSquared(df1), p, complement) / df1;
    default:
      return df2 / quantileOf(ChiSquared(df2), p, !complement);
  }
}

double pdfOf(const FisherF& d, double x) {
  const double df1 = d.degrees_of_freedom1();
  const double df2 = d.degrees_of_freedom2();
  const FisherRegime regime = regimeOf(d);
  if (regime == FisherRegime::kBoost) return bm::pdf(d, x);
  if (!(x >= 0) || !std::isfinite(x)) return kNaN;
  switch (regime) {
    case FisherRegime::kLarge:
      return LargeFisher(df1, df2).pdf(x);
    case FisherRegime::kPointMass:
      // the normal density of the limit at its centre, variance 2/df1 + 2/df2
      return x == 1 ? 1 / std::sqrt(4 * M_PI * (1 / df1 + 1 / df2)) : 0.0;
    case FisherRegime::kChiSquaredOverDf1: {
      const double v = df1 * x;
      return std::isinf(v) ? 0.0 : df1 * bm::pdf(ChiSquared(df1), v);
    }
    default: {
      if (x == 0) return 0.0;  // df1 is large, so the density vanishes at 0
      const double v = df2 / x;
      return std::isinf(v) ? 0.0 : bm::pdf(ChiSquared(df2), v) * v / x;
    }
  }
}

double medianOf(const FisherF& d) { return quantileOf(d, 0.5, false); }

// The moments of F, arranged so that no intermediate overflows when the degrees of
// freedom are large: mean df2/(df2-2), variance 2 df2^2 (df1+df2-2) / (df1 (df2-2)^2
// (df2-4)), skewness (2 df1+df2-2) sqrt(8 (df2-4)) / ((df2-6) sqrt(df1 (df1+df2-2))),
// excess kurtosis 12 (df1 (5 df2-22)(df1+df2-2) + (df2-4)(df2-2)^2) / (df1 (df2-6)(df2-8)
// (df1+df2-2)).
// sqrt(8 (df - 4)) / (df - 6): the skewness of df / chi-squared(df) is twice this.
double inverseChiSquaredSkewHalf(double df) { return std::sqrt(8.0) * std::sqrt(df - 4) / (df - 6); }

// 12 (5 df - 22) / ((df - 6)(df - 8)): the excess kurtosis of df / chi-squared(df).
double inverseChiSquaredExcess(double df) { return 12 * (5 - 22 / df) * (df / (df - 6)) / (df - 8); }

double varianceOf(const FisherF& d) {
  const double df1 = d.degrees_of_freedom1();
  const double df2 = d.degrees_of_freedom2();
  if (!validFisher(d) || !(df2 > 4)) return kNaN;
  const double r = df2 / (df2 - 2);
  return 2 * r * r * (1 / (df2 - 4) + (df2 - 2) / (df2 - 4) / df1);
}

double standardDeviationOf(const FisherF& d) { return std::sqrt(varianceOf(d)); }

double skewnessOf(const FisherF& d) {
  const double df1 = d.degrees_of_freedom1();
  const double df2 = d.degrees_of_freedom2();
  if (!validFisher(d) || !(df2 > 6)) return kNaN;
  // (2 df1 + t) / sqrt(df1 (df1 + t)) = h + 1/h with h = sqrt(1 + t/df1), t = df2 - 2
  const double t = df2 - 2;
  const double h = t > df1 ? std::sqrt(t) / std::sqrt(df1) * std::sqrt(1 + df1 / t) : std::sqrt(1 + t / df1);
  return inverseChiSquaredSkewHalf(df2) * (h + 1 / h);
}

double kurtosisOf(const FisherF& d) {
  const double df1 = d.degrees_of_freedom1();
  const double df2 = d.degrees_of_freedom2();
  if (!validFisher(d) || !(df2 > 8)) return kNaN;
  const double t = df2 - 2;
  const double second = 12 * ((df2 - 4) / (df2 - 6)) * (t / (df2 - 8)) / df1 / (1 + df1 / t);
  return 3 + inverseChiSquaredExcess(df2) + second;
}

// The mode of F(df1, df2) is (df2 / (df2 + 2)) ((df1 - 2) / df1) and exists for df1 > 2
// whatever df2; boost.math tests df2 instead, answering NaN for df2 <= 2 and a negative
// value for df1 < 2, and its product form overflows for large degrees of freedom.
double modeOf(const FisherF& d) {
  const double df1 = d.degrees_of_freedom1();
  const double df2 = d.degrees_of_freedom2();
  if (!validFisher(d) || df1 <= 2) return kNaN;
  return (df2 / (df2 + 2)) * ((df1 - 2) / df1);
}

// The scaled inverse chi-squared moments, arranged as for F: boost.math multiplies df and
// the scale before dividing, which overflows to infinity or NaN for large parameters.
using InverseChiSquared = bm::inverse_chi_squared_distribution<double, Policy>;

bool validInverse(const InverseChiSquared& d) { return validDf(d.degrees_of_freedom()) && validDf(d.scale()); }

double meanOf(const InverseChiSquared& d) {
  const double df = d.degrees_of_freedom();
  if (!validInverse(d) || !(df > 2)) return kNaN;
  return d.scale() * (df / (df - 2));
}

double modeOf(const InverseChiSquared& d) {
  const double df = d.degrees_of_freedom();
  if (!validInverse(d)) return kNaN;
  return d.scale() * (df / (df + 2));
}

double varianceOf(const InverseChiSquared& d) {
  const double df = d.degrees_of_freedom();
  if (!validInverse(d) || !(df > 4)) return kNaN;
  const double r = df / (df - 2);
  return 2 * r * r * d.scale() * (d.scale() / (df - 4));
}

double standardDeviationOf(const InverseChiSquared& d) { return std::sqrt(varianceOf(d)); }

double skewnessOf(const InverseChiSquared& d) {
  const double df = d.degrees_of_freedom();
  if (!validInverse(d) || !(df > 6)) return kNaN;
  return 2 * inverseChiSquaredSkewHalf(df);
}

double kurtosisOf(const InverseChiSquared& d) {
  const double df = d.degrees_of_freedom();
  if (!validInverse(d) || !(df > 8)) return kNaN;
  return 3 + inverseChiSquaredExcess(df);
}

template <class D>
class QXDistributionImpl final : public QXBasicDistribution {
 public:
  QXDistributionImpl(std::unique_ptr<D> distribution, std::string description)
      : distribution_(std::move(distribution)), description_(std::move(description)) {}

  const char* description() const override { return description_.c_str(); }
  double cdf(double x, bool complement) const override { return cdfOf(*distribution_, x, complement); }
  double quantile(double p, bool complement) const override { return quantileOf(*distribution_, p, complement); }
  double pdf(double x) const override { return pdfOf(*distribution_, x); }
  double mean() const override { return meanOf(*distribution_); }
  double median() const override { return medianOf(*distribution_); }
  double mode() const override { return modeOf(*distribution_); }
  double standardDeviation() const override { return standardDeviationOf(*distribution_); }
  double variance() const override { return varianceOf(*distribution_); }
  double skewness() const override { return skewnessOf(*distribution_); }
  double kurtosis() const override { return kurtosisOf(*distribution_); }

 private:
  std::unique_ptr<D> distribution_;
  std::string description_;
};

// Replaces "%1%", "%2%", ... by the parameters, each written as a stream writes a double
// by default (general notation, six significant digits) but without any locale, so that
// concurrent creation shares nothing. Every failure, a lack of memory included, raises.
std::string describe(const char* format, std::initializer_list<double> params) {
  std::string text;
  for (const char* p = format; *p; ++p) {
    const bool placeholder = p[0] == '%' && p[1] >= '1' && p[1] <= '9' && p[2] == '%';
    if (!placeholder) {
      text.push_back(*p);
      continue;
    }
    const size_t index = static_cast<size_t>(p[1] - '1');
    if (index >= params.size()) throw std::invalid_argument("description placeholder without a parameter");
    char number[32];
    const std::to_chars_result written =
        std::to_chars(number, number + sizeof number, params.begin()[index], std::chars_format::general, 6);
    if (written.ec != std::errc()) throw std::runtime_error("a description parameter could not be written");
    text.append(number, written.ptr);
    p += 2;
  }
  return text;
}

template <class D, class... Params>
QXBasicDistribution* create(const char* format, Params... params) noexcept {
  return qv::k4core::qx::catchAllFrame<QXBasicDistribution*>(nullptr, [&]() -> QXBasicDistribution* {
    std::string text = describe(format, {params...});
    auto distribution = std::make_unique<D>(params...);
    return new QXDistributionImpl<D>(std::move(distribution), std::move(text));
  });
}

template <class F>
double query(const QXBasicDistribution* d, F&& f) noexcept {
  if (!d) return kNaN;
  return qv::k4core::qx::catchAllFrame<double>(kNaN, [&] { return f(*d); });
}

}  // namespace

extern "C" {

QX_API QXBasicDistribution* QXUtilsCreateChiSquaredDistribution(double df) {
  return create<bm::chi_squared_distribution<double, Policy>>("Chi-squared distribution with %1% degrees of freedom",
                                                              df);
}

QX_API QXBasicDistribution* QXUtilsCreateFisherFDistribution(double df1, double df2) {
  return create<bm::fisher_f_distribution<double, Policy>>(
      "Fisher F-distribution with %1% numerator degrees of freedom and %2% denominator degrees of freedom", df1, df2);
}

QX_API QXBasicDistribution* QXUtilsCreateInverseChiSquaredDistribution(double df, double scale) {
  return create<bm::inverse_chi_squared_distribution<double, Policy>>(
      "Scaled inverse-chi-squared distribution. Chi-squared degrees of freedom is %1%, scaling parameter is %2%.", df,
      scale);
}

QX_API QXBasicDistribution* QXUtilsCreateNormalDistribution(double mean, double sigma) {
  return create<bm::normal_distribution<double, Policy>>("Normal distribution with mean %1% and standard deviation %2%",
                                                         mean, sigma);
}

QX_API QXBasicDistribution* QXUtilsCreateStudentsTDistribution(double df) {
  return create<bm::students_t_distribution<double, Policy>>("Student's t-distribution with %1% degrees of freedom",
                                                             df);
}

QX_API double QXUtilsCalculateCDF(const QXBasicDistribution* d, double x, short complement) {
  return query(d, [&](const QXBasicDistribution& q) { return q.cdf(x, complement != 0); });
}

QX_API double QXUtilsCalculatePDF(const QXBasicDistribution* d, double x) {
  return query(d, [&](const QXBasicDistribution& q) { return q.pdf(x); });
}

QX_API double QXUtilsDistributionQuantile(const QXBasicDistribution* d, double p, short complement) {
  return query(d, [&](const QXBasicDistribution& q) { return q.quantile(p, complement != 0); });
}

QX_API double QXUtilsDistributionMean(const QXBasicDistribution* d) {
  return query(d, [](const QXBasicDistribution& q) { return q.mean(); });
}

QX_API double QXUtilsDistributionMedian(const QXBasicDistribution* d) {
  return query(d, [](const QXBasicDistribution& q) { return q.median(); });
}

QX_API double QXUtilsDistributionMode(const QXBasicDistribution* d) {
  return query(d, [](const QXBasicDistribution& q) { return q.mode(); });
}

QX_API double QXUtilsDistributionStandardDeviation(const QXBasicDistribution* d) {
  return query(d, [](const QXBasicDistribution& q) { return q.standardDeviation(); });
}

QX_API double QXUtilsDistributionVariance(const QXBasicDistribution* d) {
  return query(d, [](const QXBasicDistribution& q) { return q.variance(); });
}

QX_API double QXUtilsDistributionSkewness(const QXBasicDistribution* d) {
  return query(d, [](const QXBasicDistribution& q) { return q.skewness(); });
}

QX_API double QXUtilsDistributionKurtosis(const QXBasicDistribution* d) {
  return query(d, [](const QXBasicDistribution& q) { return q.kurtosis(); });
}

QX_API const char* QXUtilsDistributionDescription(const QXBasicDistribution* d) {
  return d ? d->description() : nullptr;
}

QX_API short QXUtilsDeleteDistribution(QXBasicDistribution* d) {
  delete d;
  return 1;
}

}  // extern "C"
