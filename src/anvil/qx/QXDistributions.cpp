// Exported statistical distributions. The numerics are boost.math's, run under one error
// policy: domain and pole errors give NaN and overflow gives +infinity, so an invalid
// parameter never fails creation and bad queries come back as NaN.

#include "anvil/QXUtils.h"
#include "anvil/qx/CBoundary.h"

#include <boost/format.hpp>
// boost.math's complemented F quantile leaves a variable unset on a path the optimiser
// cannot rule out once inlined; the warning is about the library's code, not ours.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/fisher_f.hpp>
#include <boost/math/distributions/inverse_chi_squared.hpp>
#include <boost/math/distributions/normal.hpp>
#include <boost/math/distributions/students_t.hpp>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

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

// The mode of F(df1, df2) is df2 (df1 - 2) / (df1 (df2 + 2)) and exists for df1 > 2
// whatever df2; boost.math tests df2 instead, answering NaN for df2 <= 2 and a negative
// value for df1 < 2.
template <>
double modeOf(const bm::fisher_f_distribution<double, Policy>& d) {
  const double df1 = d.degrees_of_freedom1();
  const double df2 = d.degrees_of_freedom2();
  const bool valid = df1 > 0 && df2 > 0 && std::isfinite(df1) && std::isfinite(df2);
  if (!valid || df1 <= 2) return std::numeric_limits<double>::quiet_NaN();
  return df2 * (df1 - 2) / (df1 * (df2 + 2));
}

template <class D>
class QXDistributionImpl final : public QXBasicDistribution {
 public:
  QXDistributionImpl(std::unique_ptr<D> distribution, std::string description)
      : distribution_(std::move(distribution)), description_(std::move(description)) {}

  const char* description() const override { return description_.c_str(); }
  double cdf(double x, bool complement) const override {
    return complement ? bm::cdf(bm::complement(*distribution_, x)) : bm::cdf(*distribution_, x);
  }
  double quantile(double p, bool complement) const override {
    return complement ? bm::quantile(bm::complement(*distribution_, p)) : bm::quantile(*distribution_, p);
  }
  double pdf(double x) const override { return bm::pdf(*distribution_, x); }
  double mean() const override { return bm::mean(*distribution_); }
  double median() const override { return bm::median(*distribution_); }
  double mode() const override { return modeOf(*distribution_); }
  double standardDeviation() const override { return bm::standard_deviation(*distribution_); }
  double variance() const override { return bm::variance(*distribution_); }
  double skewness() const override { return bm::skewness(*distribution_); }
  double kurtosis() const override { return bm::kurtosis(*distribution_); }

 private:
  std::unique_ptr<D> distribution_;
  std::string description_;
};

template <class D, class... Params>
QXBasicDistribution* create(const char* format, Params... params) noexcept {
  return qv::k4core::qx::catchAllFrame<QXBasicDistribution*>(nullptr, [&]() -> QXBasicDistribution* {
    boost::format f(format);
    (void)std::initializer_list<int>{((void)(f % params), 0)...};
    std::string text = f.str();
    auto distribution = std::make_unique<D>(params...);
    return new QXDistributionImpl<D>(std::move(distribution), std::move(text));
  });
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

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
