#pragma once
// Natural cubic spline over an ordered grid of at least four knots.
//
// The spline keeps only the second derivatives at the knots; the knots and the values stay
// with the owner, who passes the same arrays to every call. Evaluation may run from any
// number of threads at once: each thread remembers the last interval it found, so a run of
// nearby queries costs a few comparisons instead of a full bisection.

#include "opt/common/PerThreadValue.h"

#include <vector>

namespace qx {
namespace opt {

class CubicSpline {
 public:
  // A thread's last interval [lo, hi] of knot indices; (0, 0) is a fresh bracket.
  struct Bracket {
    int lo = 0;
    int hi = 0;
  };

  // Throws Exception "Too small grid" when n < 4 and "Input grid MUST be ordered" when the
  // knots are not strictly increasing.
  CubicSpline(const double* x, const double* y, int n);
  CubicSpline(const CubicSpline&) = delete;
  CubicSpline& operator=(const CubicSpline&) = delete;

  int size() const { return n_; }
  // The second derivatives at the knots (zero at both ends).
  const std::vector<double>& secondDerivatives() const { return y2_; }

  // The index k of the interval [x[k], x[k+1]] holding t, 0 <= k <= n - 2 (the last knot
  // belongs to the last interval). Throws "Value is outside the input grid" beyond the grid;
  // the thread's bracket then stays where the search stopped.
  int locate(const double* x, double t) const;
  // The spline at t, with the knots and values the spline was built from.
  double evaluate(const double* x, const double* y, double t) const;

  // The calling thread's bracket, made fresh on its first use.
  Bracket& threadBracket() const;

 private:
  void computeSecondDerivatives(const double* x, const double* y);

  int n_;
  std::vector<double> y2_;
  std::vector<double> work_;
  mutable PerThreadValue<Bracket> brackets_;
};

}  // namespace opt
}  // namespace qx
