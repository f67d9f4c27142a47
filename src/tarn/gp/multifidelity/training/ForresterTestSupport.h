#pragma once
// The Forrester functions the multi-fidelity training tests fit: the fine one and the
// coarse one of the two-fidelity benchmark, the fine one's values at given points, and the
// test error of a model against the fine one.

#include "linalg/Matrix.h"

#include <cmath>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace testing {

inline double fine(double x) { return (6.0 * x - 2.0) * (6.0 * x - 2.0) * std::sin(12.0 * x - 4.0); }
inline double coarse(double x) { return 0.5 * fine(x) + 10.0 * (x - 0.5) - 5.0; }

// The points as a one-column input matrix X and the fine function's values there as Y.
inline void fineAt(const std::vector<double>& points, linalg::Matrix& X, linalg::Matrix& Y) {
  const int64_t n = static_cast<int64_t>(points.size());
  X = linalg::Matrix(n, 1);
  Y = linalg::Matrix(n, 1);
  for (int64_t i = 0; i < n; ++i) {
    X(i, 0) = points[static_cast<size_t>(i)];
    Y(i, 0) = fine(X(i, 0));
  }
}

// The root mean squared error against the fine function on 201 points of [0, 1].
template <class F>
double testError(F&& model) {
  double s = 0.0;
  for (int i = 0; i <= 200; ++i) {
    const double x = 0.005 * i, e = model(x) - fine(x);
    s += e * e;
  }
  return std::sqrt(s / 201.0);
}

}  // namespace testing
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
