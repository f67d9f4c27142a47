/*
 * Minimizes a function through a sequence of line searches, keeping the working state of a run in
 * locals of minimize. Each round starts at the best point so far (W, fb, g), probes one direction
 * d through the evaluate lambda, first widening the step and then narrowing a bracket, and derives
 * the next direction from the gradients. The lambda shares a, x2, f3, t, M and k with the loops
 * around it, which must have them set before each call.
 */
#include "tarn/model/ConjugateGradient1D.h"

#include "linalg/Exceptions.h"
#include "linalg/Kernels.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

namespace la = linalg;
using namespace qv::toolbox::exception;

ConjugateGradient1D::ConjugateGradient1D(int maxEvaluations_, int maxLineSearchEvaluations_, int acceleration)
    : maxEvaluations(maxEvaluations_), maxLineSearchEvaluations(maxLineSearchEvaluations_) {
  // Acceleration 3 gives s = 25 and a step tolerance of 0.025; values of 1 and below all give s =
  // 1.
  const double s = std::pow(5.0, std::max(acceleration - 1, 0));
  stepTolerance = s * 0.001;
  valueTolerance = s * 0.00001;
  gradientTolerance = s * 0.001;
}

namespace {

double dot(const la::Vector& a, const la::Vector& b) {
  double s = 0;
  for (int64_t i = 0; i < a.size; ++i) s += a[i] * b[i];
  return s;
}

// The Euclidean norm of a - b by the scaled sum of squares.
double distance(const la::Vector& a, const la::Vector& b) {
  // Dividing by the largest difference so far keeps the squares from overflowing. Differences 3
  // and 4: ssq is 1 at scale 3, then 1 + (3/4)^2 = 1.5625 at scale 4, giving 4 * 1.25 = 5. Equal
  // vectors leave scale at 0 and return 0.
  double scale = 0, ssq = 1;
  for (int64_t i = 0; i < a.size; ++i) {
    const double v = std::fabs(a[i] - b[i]);
    if (v == 0) continue;
    if (scale < v) {
      ssq = 1 + ssq * (scale / v) * (scale / v);
      scale = v;
    } else {
      // An equal value, infinite ones among them, adds exactly 1 (never inf / inf).
      const double r = v == scale ? 1.0 : v / scale;
      ssq += r * r;
    }
  }
  return scale * std::sqrt(ssq);
}

}  // namespace

double ConjugateGradient1D::minimize(const Objective& objective, la::Vector& x, const Callback& callback,
                                     const la::Vector& lowerBounds, const la::Vector& upperBounds) const {
  if (!objective) QV_THROW(NullPointerException() << ErrMessage("No objective function is given"));
  const int64_t n = x.size;
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> lo(static_cast<std::size_t>(n), -inf), hi(static_cast<std::size_t>(n), inf);
  if (lowerBounds.size != 0 && lowerBounds.size != n)
    QV_THROW(la::UnconformedDimensions() << ErrMessage(
                 (qv::toolbox::text::classicFormat("Dimensionality of the lower bounds vector does not conform problem "
                                                   "dimensionality: %1% != %2%") %
                  lowerBounds.size % n)
                     .str()));
  if (upperBounds.size != 0 && upperBounds.size != n)
    QV_THROW(la::UnconformedDimensions() << ErrMessage(
                 (qv::toolbox::text::classicFormat("Dimensionality of the upper bounds vector does not conform problem "
                                                   "dimensionality: %1% != %2%") %
                  upperBounds.size % n)
                     .str()));
  for (int64_t i = 0; i < n; ++i) {
    const std::size_t k = static_cast<std::size_t>(i);
    if (lowerBounds.size) lo[k] = lowerBounds[i];
    if (upperBounds.size) hi[k] = upperBounds[i];
    if ((lowerBounds.size || upperBounds.size) && hi[k] < lo[k]) std::swap(lo[k], hi[k]);
  }
  const std::string progress = objectiveName + " evaluation %1$d : %2$.15g";
  const auto report = [&](int k, double value) {
    if (log) log->log(vex::qx::ILog::Debug, (qv::toolbox::text::classicFormat(progress) % k % value).str().c_str());
  };

  const double SIG = curvatureFactor, RHO = decreaseFactor, INT = interpolationMargin, EXT = extrapolationLimit,
               RATIO = maxSlopeRatio;
  // Working on a clone leaves x alone until the search ends, which is what keeps it unchanged when
  // an exception escapes.
  la::Vector W = x.clone(), g(n), d(n), X(n), df0(n), p(n), t(n), saved(n);
  double fb = objective(W, g);
  int k = 1;
  report(k, fb);
  for (int64_t i = 0; i < n; ++i) d[i] = -g[i];
  double d0 = -dot(d, d);
  // A squared gradient norm of 4 gives a first step of 1 / 5 = 0.2 at the default
  // initialReduction; the denominator is at least 1, so a zero gradient does no harm.
  double a = initialReduction / (1 - d0);
  bool failedBefore = false;

  while (k < maxEvaluations) {
    X.inject(W);
    df0.inject(g);
    const double f0 = fb;
    double f3 = f0, d3 = 0;
    int M = std::min(maxLineSearchEvaluations, maxEvaluations - k);
    double x2 = 0;

    // One trial at step a, retried with halved steps (toward x2) while it fails.
    const auto evaluate = [&]() {
      while (M > 0) {
        saved.inject(t);
        const double f3saved = f3;
        for (int64_t i = 0; i < n; ++i) {
          const std::size_t j = static_cast<std::size_t>(i);
          p[i] = std::min(std::max(X[i] + a * d[i], lo[j]), hi[j]);
        }
        --M;
        ++k;
        bool ok = true;
        try {
          f3 = objective(p, t);
          for (int64_t i = 0; i < n; ++i) {
            const std::size_t j = static_cast<std::size_t>(i);
            if (p[i] == lo[j]) {
              t[i] = std::max(t[i], 0.0);
            } else if (p[i] == hi[j]) {
              t[i] = std::min(t[i], 0.0);
            }
          }
          ok = callback ? callback(f3, p, t) : !std::isnan(f3);
        } catch (const InterruptedException&) {
          // These handlers must stay ahead of the std::exception one, because the first match wins
          // and bad_alloc derives from it.
          throw;
        } catch (const OutOfMemoryException&) {
          throw;
        } catch (const std::bad_alloc&) {
          throw;
        } catch (const std::exception&) {
          ok = false;
        }
        if (ok) {
          // Best value, point and gradient change together; a NaN accepted by the callback does
          // not pass this comparison.
          if (f3 < fb) {
            fb = f3;
            W.inject(p);
            g.inject(t);
          }
          return;
        }
        a = (a + x2) / 2;
        // The objective may have overwritten t before failing, so gradient and value go back to
        // those before the attempt.
        t.inject(saved);
        f3 = f3saved;
        if (log)
          log->log(vex::qx::ILog::Debug,
                   (qv::toolbox::text::classicFormat("%2% evaluation %1$d : calculation failed") % k % objectiveName)
                       .str()
                       .c_str());
      }
    };

    // Extrapolation.
    for (;;) {
      x2 = 0;
      t.inject(df0);
      evaluate();
      d3 = dot(t, d);
      if (d3 > SIG * d0 || f3 > f0 + a * RHO * d0 || M <= 0) break;
      const double h = a;
      const double A = 6 * (f0 - f3) + 3 * (d3 + d0) * h;
      const double B = 3 * (f3 - f0) - (2 * d0 + d3) * h;
      const double D = B * B - A * d0 * h;
      if (D < 0 || B + std::sqrt(D) == 0) {
        a = EXT * a;
      } else {
        const double c = -d0 * h * h / (B + std::sqrt(D));
        // At the defaults the new step lands between 1.1 and 3 times the old one: from a = 1, a
        // fit of 1.05 becomes 1.1, while 5 or -2 becomes 3.
        a = (c < 0 || c > EXT * a) ? EXT * a : std::max(a + INT * h, c);
      }
    }

    // Interpolation.
    double f2 = f0, d2 = d0, x4 = a, f4 = f3, d4 = d3;
    M = std::min(maxLineSearchEvaluations, maxEvaluations - k);
    while ((std::fabs(d3) > -SIG * d0 || f3 > f0 + a * RHO * d0) && M > 0) {
      // x2 and x4 bracket the wanted step: too high a value or a rising slope moves the far end
      // in, otherwise the near end advances.
      if (d3 > 0 || f3 > f0 + a * RHO * d0) {
        x4 = a;
        f4 = f3;
        d4 = d3;
      } else {
        x2 = a;
        f2 = f3;
        d2 = d3;
      }
      const double h = x4 - x2;
      double c = 0;
      if (f4 > f0) {
        // Quadratic fit, exact for a parabola: for (s - 1)^2 with x2 = 0 and h = 3, f2 = 1, d2 =
        // -2 and f4 = 4 give c = 9 / 9 = 1.
        c = x2 - (0.5 * d2 * h * h) / ((f4 - f2) - d2 * h);
      } else {
        const double A = 6 * (f2 - f4) / h + 3 * (d4 + d2);
        const double B = 3 * (f4 - f2) - (2 * d2 + d4) * h;
        const double D = B * B - A * d2 * h * h;
        c = (D > 0 && A != 0) ? x2 + (std::sqrt(D) - B) / A : inf;
      }
      // Staying a tenth of the bracket (by default) away from both ends keeps it shrinking; an
      // infinite c falls back to the upper limit.
      a = std::max(x2 + INT * h, std::min(c, x4 - INT * h));
      evaluate();
      d3 = dot(t, d);
    }

    if (std::fabs(d3) < -SIG * d0 && f3 < f0 + a * RHO * d0) {
      report(k, fb);
      if (std::fabs(f0 - fb) < valueTolerance * (1 + std::fabs(f0)) ||
          distance(X, W) < stepTolerance * (1 + la::cblas_dnrm2(X)) ||
          la::cblas_dnrm2(t) < static_cast<double>(n) * gradientTolerance)
        break;
      const double beta = (dot(t, t) - dot(df0, t)) / dot(df0, df0);
      for (int64_t i = 0; i < n; ++i) d[i] = beta * d[i] - t[i];
      double d0new = dot(t, d);
      if (d0new > 0) {
        for (int64_t i = 0; i < n; ++i) d[i] = -t[i];
        d0new = -dot(d, d);
      }
      failedBefore = false;
      // Slopes d0 = -8 and d0new = -2 double the step. The tiny constant keeps a zero d0new from
      // dividing by zero, and RATIO caps the growth.
      a = a * std::min(RATIO, std::sqrt(d0 / (d0new - 2.2250738585072014e-308)));
      d0 = d0new;
    } else {
      // One failed search earns a restart along steepest descent from the best point; a second in
      // a row ends the run.
      if (failedBefore) break;
      for (int64_t i = 0; i < n; ++i) d[i] = -g[i];
      d0 = -dot(d, d);
      failedBefore = true;
      a = 1 / (1 - d0);
    }
  }
  x.inject(W);
  return fb;
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
