/*
 * Solves once for the second derivatives at the knots, then evaluates the spline by finding the
 * interval that holds the query and blending the values and curvatures of its two ends. Each
 * search starts from the calling thread's last bracket, the only state that evaluation changes.
 */
#include "opt/rdo/CubicSpline.h"

#include "opt/common/OptException.h"

namespace qx {
namespace opt {

CubicSpline::CubicSpline(const double* x, const double* y, int n) : n_(n) {
  // Tested before n is cast to size_t, where a negative count would become huge.
  if (n < 4) throw Exception("Too small grid");
  y2_.assign(static_cast<size_t>(n), 0.0);
  work_.assign(static_cast<size_t>(n), 0.0);
  computeSecondDerivatives(x, y);
}

void CubicSpline::computeSecondDerivatives(const double* x, const double* y) {
  static const char* const unordered = "Input grid MUST be ordered";
  // The natural end conditions and one tridiagonal sweep; the comparisons are written so
  // that a NaN knot counts as unordered.
  y2_[0] = 0.0;
  work_[0] = 0.0;
  if (!(x[0] < x[1])) throw Exception(unordered);
  for (int i = 1; i < n_ - 1; ++i) {
    if (!(x[i] < x[i + 1])) throw Exception(unordered);
    const double sig = (x[i] - x[i - 1]) / (x[i + 1] - x[i - 1]);
    const double p = sig * y2_[i - 1] + 2.0;
    y2_[i] = (sig - 1.0) / p;
    const double u = (y[i + 1] - y[i]) / (x[i + 1] - x[i]) - (y[i] - y[i - 1]) / (x[i] - x[i - 1]);
    work_[i] = (6.0 * u / (x[i + 1] - x[i - 1]) - sig * work_[i - 1]) / p;
  }
  y2_[n_ - 1] = 0.0;
  // Until here y2_ holds the sweep's factors and work_ its reduced right side. For y = 0, 1, 0, 1
  // on the knots 0..3, work_ is (0, -3, 4), so going down gives y2_[2] = 4 and y2_[1] = -0.25 * 4
  // - 3 = -4.
  for (int k = n_ - 2; k >= 0; --k) y2_[k] = y2_[k] * y2_[k + 1] + work_[k];
}

CubicSpline::Bracket& CubicSpline::threadBracket() const { return brackets_.local(); }

int CubicSpline::locate(const double* x, double t) const {
  static const char* const outside = "Value is outside the input grid";
  Bracket& b = threadBracket();
  if (b.lo == 0 && b.hi == 0) b.hi = n_ - 1;
  while (t < x[b.lo] && b.lo > 0) --b.lo;
  // A NaN query is outside every grid.
  if (!(t >= x[b.lo])) throw Exception(outside);
  while (t >= x[b.hi] && b.hi < n_ - 1) ++b.hi;
  if (t > x[b.hi]) throw Exception(outside);
  // x[lo] <= t holds throughout, so a knot opens its own interval; the last knot ends in n - 2
  // because hi stops at n - 1.
  while (b.hi - b.lo > 1) {
    const int mid = (b.lo + b.hi) / 2;
    if (t < x[mid]) {
      b.hi = mid;
    } else {
      b.lo = mid;
    }
  }
  return b.lo;
}

double CubicSpline::evaluate(const double* x, const double* y, double t) const {
  const int k = locate(x, t);
  const double h = x[k + 1] - x[k];
  const double a = (x[k + 1] - t) / h;
  const double b = (t - x[k]) / h;
  return a * y[k] + b * y[k + 1] + ((a * a * a - a) * y2_[k] + (b * b * b - b) * y2_[k + 1]) * h * h / 6.0;
}

}  // namespace opt
}  // namespace qx
