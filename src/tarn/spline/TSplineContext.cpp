// The fitting contexts of splines with tension: creation and scaling, the coefficients of
// the continuity equations, the end derivatives and the tension rules.

#include "tarn/spline/TSplineContext.h"

#include "tarn/spline/TSplineBasis.h"
#include "tarn/spline/SplineOptions.h"
#include "toolbox/exception/Exception.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qv {
namespace k4core {
namespace model {
namespace tspline {
namespace TSplineCommon {

namespace ex = ::qv::toolbox::exception;
namespace so = ::qv::k4core::model::spline_options;
using basis::acoshm;
using basis::acoshmm;
using basis::asinhm;
using linalg::Vector;

namespace {

// This is 2^-52, compared directly with slopes and their products in updateTensions, so it means
// something only for values of about unit size.
constexpr double kEps = 2.220446049250313e-16;

// u / h, guarded: NaN for a non-finite operand, 0 for two tiny ones, a signed infinity when
// the quotient overflows (signs from the sign bits, so +0 counts as positive).
double guardedQuotient(double u, double h) {
  if (!std::isfinite(u) || !std::isfinite(h)) return std::numeric_limits<double>::quiet_NaN();
  // Past this test the quotient stays below 1/min, about 2^1022, and cannot overflow.
  if (std::fabs(h) > std::fabs(u) * std::numeric_limits<double>::min()) return u / h;
  // Here |h| is at most |u| times the smallest normal number, so only 0/0 passes: a repeated node
  // with an equal value gets slope 0, while one with a different value falls through to an
  // infinity.
  if (std::fabs(h) >= std::fabs(u)) return 0.0;
  const bool negative = std::signbit(u) != std::signbit(h);
  return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
}

// NaN fails both comparisons and yields 0.
int sign(double v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

// The mean and the standard deviation (divisor n - 1) of v.
std::pair<double, double> meanAndDeviation(const Vector& v) {
  const int64_t n = v.size;
  double mean = 0.0;
  for (int64_t i = 0; i < n; ++i) mean += v[i];
  mean /= static_cast<double>(n);
  double sum = 0.0;
  for (int64_t i = 0; i < n; ++i) sum += (v[i] - mean) * (v[i] - mean);
  return {mean, n > 1 ? std::sqrt(sum / static_cast<double>(n - 1)) : 0.0};
}

void fill(TSplineCtx& c, const Vector& x, const Vector& y, const toolbox::options::OptionsMap& options,
          bool minMaxScaling) {
  // Both checks come before the reset, so a rejected sample leaves the context as it was. Three
  // points are the least that endDerivative can work with.
  if (x.size != y.size) QV_THROW(ex::WrongDataException() << ex::ErrMessage("Inconsistent data sample!"));
  const int64_t n = x.size;
  if (n < 3) QV_THROW(ex::WrongDataException() << ex::ErrMessage("Not enough data points!"));
  c.reset();
  c.fixedTension = so::FixedTension.readAndValidate(options);
  c.tensionTolerance = so::TensionTolerance.readAndValidate(options);
  c.tensionMax = so::TensionMax.readAndValidate(options);
  c.tensionSmall = so::TensionSmall.readAndValidate(options);
  c.tensionZero = so::TensionZero.readAndValidate(options);
  c.startTension = so::StartTension.readAndValidate(options);
  // The context needs its own copies because normalizeContext rewrites them in place.
  c.x = x.clone();
  c.y = y.clone();
  if (minMaxScaling) {
    double lo = c.x[0], hi = c.x[0], ylo = c.y[0], yhi = c.y[0];
    for (int64_t i = 1; i < n; ++i) {
      lo = std::min(lo, c.x[i]);
      hi = std::max(hi, c.x[i]);
      ylo = std::min(ylo, c.y[i]);
      yhi = std::max(yhi, c.y[i]);
    }
    c.xShift = lo;
    c.xScale = hi - lo;
    c.yShift = ylo;
    c.yScale = yhi - ylo;
  } else {
    std::tie(c.xShift, c.xScale) = meanAndDeviation(c.x);
    std::tie(c.yShift, c.yScale) = meanAndDeviation(c.y);
  }
  // A negative fixedTension means that none is set; 0 is a real choice and gives cubic pieces.
  const double t0 = c.fixedTension >= 0 ? c.fixedTension : c.startTension;
  c.tensions = Vector(n, t0);
  c.derivatives = Vector(n, 0.0);
  c.slopes = Vector(n, 0.0);
  c.steps = Vector(n, 0.0);
  for (int64_t i = 1; i < n; ++i) {
    c.steps[i] = x[i] - x[i - 1];
    // Nodes 0, 1, 3 with values 0, 2, 3 give slopes 0, 2, 0.5, entry 0 being the unused one. The
    // derivatives start as the same numbers.
    c.slopes[i] = c.derivatives[i] = guardedQuotient(y[i] - y[i - 1], c.steps[i]);
  }
}

// sigma times the extreme value of the derivative of an interval piece at tension x.
struct DerivativeExtremum {
  double threshold, f0, dR, alpha, beta, sigma;

  double operator()(double x) const {
    // At tension 0 the formulas below become 0/0, so the cubic's closed form f0 is returned.
    if (std::fabs(x) < 0x1p-52) return f0;
    const double ab = alpha + beta;
    if (x <= threshold) {
      const double c = acoshm(x), s = asinhm(x), d = acoshmm(x);
      const double p = x * c * beta - s * ab;
      const double q = x * (s + x) * beta - c * ab;
      const double b = x * s - 2.0 * d;
      // b tends to 0 like x^4/12, hence the polynomials. The clamp keeps rounding from putting a
      // negative number under the root.
      return (std::sqrt(std::max(0.0, (q - p) * (q + p))) + sigma * (b * dR - q)) / b;
    }
    // Numerator and denominator are both multiplied by 2 e^-x, which cancels in the quotient and
    // keeps large tensions from overflowing.
    const double e = std::exp(-x);
    const double f = 1.0 - e;
    const double pe = f * f * x * beta - (1.0 - e * e - 2.0 * x * e) * ab;
    const double qe = (1.0 - e * e) * x * beta - f * f * ab;
    const double be = (1.0 - e * e) * x - 2.0 * f * f;
    // This is qe^2 - pe^2 with the factor 2e of qe - pe taken out by hand, because the two are
    // nearly equal at large x.
    const double r = 2.0 * e * ((1.0 - e - x) * ab + f * x * beta) * (qe + pe);
    if ((f * f * x * alpha - (1.0 - e * e - 2.0 * x * e) * ab) * pe >= 0 && r < 0) return f0;
    return (std::sqrt(r) + sigma * (be * dR - qe)) / be;
  }
};

}  // namespace

void TSplineCtx::reset() {
  fixedTension = tensionTolerance = tensionMax = tensionSmall = tensionZero = startTension = 0;
  xShift = xScale = yShift = yScale = 0;
}

void TSplineCtxSmooth::reset() {
  TSplineCtx::reset();
  smoothParam = 0;
}

Context createContext(const Vector& x, const Vector& y, const toolbox::options::OptionsMap& options,
                      bool minMaxScaling) {
  auto c = std::make_shared<TSplineCtx>();
  fill(*c, x, y, options, minMaxScaling);
  return c;
}

std::shared_ptr<TSplineCtxSmooth> createSmoothContext(const Vector& x, const Vector& y,
                                                      const toolbox::options::OptionsMap& options, bool minMaxScaling) {
  auto c = std::make_shared<TSplineCtxSmooth>();
  fill(*c, x, y, options, minMaxScaling);
  c->yData = c->y.clone();
  // Must follow fill, whose virtual reset sets smoothParam back to 0.
  c->smoothParam = so::SmoothParam.readAndValidate(options);
  return c;
}

void normalizeContext(TSplineCtx& c) {
  // The supplied values of a smoothing context must move with y, or the fit would compare numbers
  // in different units.
  auto* smooth = dynamic_cast<TSplineCtxSmooth*>(&c);
  for (int64_t i = 0; i < c.x.size; ++i) {
    c.x[i] = (c.x[i] - c.xShift) / c.xScale;
    c.steps[i] = c.steps[i] / c.xScale;
    if (c.yScale == 0) continue;
    c.y[i] = (c.y[i] - c.yShift) / c.yScale;
    // Derivatives change by xScale / yScale: with xScale 2 and yScale 4, a slope of 6 becomes 3.
    // Shifts do not affect them, and tensions are dimensionless and stay.
    c.derivatives[i] = c.derivatives[i] / c.yScale * c.xScale;
    c.slopes[i] = c.slopes[i] / c.yScale * c.xScale;
    if (smooth && i < smooth->yData.size) smooth->yData[i] = (smooth->yData[i] - c.yShift) / c.yScale;
  }
}

void denormalizeContext(TSplineCtx& c) {
  auto* smooth = dynamic_cast<TSplineCtxSmooth*>(&c);
  for (int64_t i = 0; i < c.x.size; ++i) {
    c.x[i] = c.xScale * c.x[i] + c.xShift;
    c.steps[i] = c.xScale * c.steps[i];
    if (c.yScale == 0) continue;
    c.y[i] = c.yScale * c.y[i] + c.yShift;
    // The inverse of normalizeContext, relying on unchanged shifts and scales: 3 goes back to 4 *
    // 3 / 2 = 6. The calls must alternate, since nothing records which units the context is in.
    c.derivatives[i] = c.yScale * c.derivatives[i] / c.xScale;
    c.slopes[i] = c.yScale * c.slopes[i] / c.xScale;
    if (smooth && i < smooth->yData.size) smooth->yData[i] = c.yScale * smooth->yData[i] + c.yShift;
  }
}

std::pair<double, double> intervalCoefficients(const TSplineCtx& c, int64_t k) {
  const double p = c.tensions[k + 1], h = c.steps[k + 1];
  if (p < c.tensionZero) {
    // The cubic limit, 4/h and 2/h: a step of 0.5 gives 8 and 4. The next branch tends to the same
    // values as p goes to 0, where its own quotients would be 0/0.
    const double b = 2.0 / h;
    return {2.0 * b, b};
  }
  if (p < c.tensionSmall) {
    const double s = asinhm(p);
    const double den = h * (p * s - 2.0 * acoshmm(p));
    return {p * (p * acoshm(p) - s) / den, p * s / den};
  }
  // The hyperbolic forms times 2 e^-p, finite for large p. At p = 20 the pair is about 21.1/h and
  // 1.11/h.
  const double e = std::exp(-p), f = 1.0 - e, g = 1.0 - e * e - 2.0 * p * e;
  const double den = h * (p * (1.0 - e * e) - 2.0 * f * f);
  return {p * (p * f * f - g) / den, p * g / den};
}

double endDerivative(const TSplineCtx& c, bool atRightEnd) {
  const int64_t n = c.x.size;
  const int64_t c0 = atRightEnd ? n - 1 : 0, c1 = atRightEnd ? n - 2 : 1, c2 = atRightEnd ? n - 3 : 2;
  const double p = atRightEnd ? c.tensions[n - 1] : c.tensions[1];
  // Both differences are negative at the right end; the signs cancel in the ratios, so one formula
  // serves both ends.
  const double g = c.x[c1] - c.x[c0], h = c.x[c2] - c.x[c0];
  double m;
  if (p < c.tensionZero) {
    // This makes v the end slope of the parabola through the three nodes. Nodes 0, 1, 2 with
    // values 0, 2, 6 give m = 0.25 and v = (1.5 - 2) / (0.5 - 1) = 1.
    m = (g / h) * (g / h);
  } else {
    const double o = p * h / g;
    if (p < c.tensionSmall) {
      m = acoshm(p) / acoshm(o);
    } else {
      const double r = (1.0 - std::exp(-p)) / (1.0 - std::exp(-o));
      // Equals (cosh p - 1) / (cosh o - 1) written with decaying exponentials, so a large o cannot
      // overflow.
      m = std::exp(p - o) * r * r;
    }
  }
  const double v = ((c.y[c2] - c.y[c0]) * m - (c.y[c1] - c.y[c0])) / (h * m - g);
  const double u = (c.y[c1] - c.y[c0]) / g;
  // With u = 2, an estimate of 9 is cut to 6 and one of -1 becomes 0. A flat end interval always
  // gives 0.
  if (u >= 0) return std::min(3.0 * u, v > 0 ? v : 0.0);
  return std::max(3.0 * u, v < 0 ? v : 0.0);
}

std::pair<double, int> solveTensionForRatio(double target, double start, double threshold, double tolerance,
                                            int stepLimit) {
  double x = start;
  int steps = 0;
  while (true) {
    double phi, dphi;
    if (x <= threshold) {
      // The start must not be 0, where this is 0/0. The function tends to 3 there, so only targets
      // above 3 have a positive root.
      const double cs = acoshm(x) / asinhm(x);
      phi = x * cs;
      dphi = (x / asinhm(x) - cs * cs + 1.0) * x + cs;
    } else {
      const double e = std::exp(-x);
      const double den = 1.0 - (e + 2.0 * x) * e;
      const double cs = (1.0 - e) * (1.0 - e) / den;
      phi = cs * x;
      dphi = (2.0 * x * e / den - cs * cs + 1.0) * x + cs;
    }
    if (dphi == 0) break;
    const double step = (phi - target) / dphi;
    ++steps;
    x -= step;
    if (step <= tolerance || steps >= stepLimit) break;
  }
  return {x, steps};
}

double updateTensions(TSplineCtx& c) {
  const int64_t n = c.x.size;
  double largest = 0.0;
  if (n < 2) return largest;
  for (int64_t i = 1; i < n; ++i) {
    // pi is positive exactly when the slope lies strictly between the two end derivatives, that
    // is, when the data allow a piece without inflection.
    const double dL = c.derivatives[i - 1], dR = c.derivatives[i], s = c.slopes[i], old = c.tensions[i];
    const double alpha = s - dL, beta = dR - s, pi = alpha * beta;
    double candidate = c.tensionMax;
    // The shape-ratio rule.
    const bool skip = (pi == 0 && std::fabs(dL - dR) > kEps) || (std::fabs(s) < kEps && dL * dR > 0);
    // Skipped intervals keep the maximum tension: one end derivative equals the slope while the
    // other differs, or the interval is flat between derivatives of the same sign.
    if (!skip) {
      candidate = 0.0;
      if (std::fabs(pi) >= kEps && pi > 0) {
        const double r = std::max(beta / alpha, alpha / beta);
        // A cubic copes with ratios up to 2, where the target r + 1 meets the function's limit of
        // 3. Derivatives 0 and 5 around a slope of 1 give alpha 1, beta 4 and r = 4.
        if (r > 2) {
          // Near 0 the function is about 3 + x^2/10; setting that to r + 1 gives this start, about
          // 4.47 for r = 4.
          const double x0 = std::sqrt(10.0 * r - 20.0);
          const auto solved = solveTensionForRatio(r + 1.0, x0, c.tensionSmall,
                                                   std::max(c.tensionTolerance, 2.220446049250313e-13), 100);
          candidate = solved.second >= 1 && solved.first > 0 ? solved.first : x0;
        }
      }
    }
    // The extremum rule: the derivative of the cubic piece would turn against the slope.
    const double l = 3.0 * s - dL - dR, m = l * l - dL * dR;
    // Slope 1 between derivatives of 4 gives l = -5 and m = 9; the cubic's derivative dips to 9 /
    // -18 = -0.5, against the slope, though the shape rule asked for nothing.
    if (m > 0 && s * l < 0) {
      candidate = c.tensionMax;
      const double sigma = sign(s);
      const DerivativeExtremum f{c.tensionSmall, sigma * m / (2.0 * l - dL - dR), dR, alpha, beta, sigma};
      // Bisection needs a sign change between tension 0 and the maximum; without one the maximum
      // stands.
      if (c.tensionMax > 0 && sign(f(0.0)) * sign(f(c.tensionMax)) <= 0) {
        double lower = 0.0, upper = c.tensionMax;
        const double w = std::max({1e-5, c.tensionTolerance, 2.220446049250313e-13});
        int j = 0;
        while (upper - lower > w && j < 53) {
          const double mid = (lower + upper) * 0.5;
          if (sign(f(mid)) * sign(f(lower)) < 0) upper = mid;
          // This test sees the updated upper, so at most one end moves per round.
          if (sign(f(mid)) * sign(f(upper)) < 0) lower = mid;
          ++j;
        }
        if (j > 0) candidate = lower;
      }
    }
    const double next = std::min(c.tensionMax, candidate);
    // Tensions only grow, so repeated calls cannot oscillate between two states.
    if (next > old) {
      c.tensions[i] = next;
      if (next > 0) largest = std::max(largest, std::fabs(old - next));
    }
  }
  return largest;
}

double joinTensions(const std::vector<Context>& contexts) {
  if (contexts.size() <= 1) return 0.0;
  // All contexts must have as many nodes as the first.
  const int64_t n = contexts.front()->x.size;
  double change = 0.0;
  for (int64_t i = 0; i < n; ++i) {
    double t = 0.0;
    for (const Context& c : contexts) t = std::max(t, c->tensions[i]);
    for (const Context& c : contexts) {
      // The change is measured before the old tension is overwritten: 0, 2 and 5 all become 5, a
      // change of 5.
      change = std::max(change, std::fabs(c->tensions[i] - t));
      c->tensions[i] = t;
    }
  }
  return change;
}

}  // namespace TSplineCommon
}  // namespace tspline
}  // namespace model
}  // namespace k4core
}  // namespace qv
