#pragma once
// Helpers shared by the translation units of the Gaussian-process calculator.

#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "toolbox/parallel/ThreadJobs.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace details {

constexpr double kEpsilon = 2.220446049250313e-16;  // 2^-52
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The variance of a log standard deviation.
inline double variance(double logStd) { return std::exp(2.0 * logStd); }

// The posterior variance A (q - e^2 + r) of a point of prior variance q whose reduction by
// the data is e^2 (e the norm of its covariance row solved against the factor; r the
// regularization). Far enough from the data the squared regressors of a trend overflow and
// q is infinite; then the reduction is too, or its solve is not a number, and the variance
// is infinite: the data cannot bound it there. A prior that is not a number (a NaN input)
// stays not a number.
inline double posteriorVariance(double A, double q, double e, double r) {
  if (q == kInfinity) return kInfinity;
  return A * (q - e * e + r);
}

// Work storage of n doubles: on the stack up to 64, else on the heap.
class Scratch {
 public:
  explicit Scratch(int64_t n) {
    if (n > static_cast<int64_t>(local_.size())) {
      heap_.resize(static_cast<std::size_t>(n));
      data_ = heap_.data();
    } else {
      data_ = local_.data();
    }
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  double* data() { return data_; }
  // A unit-stride vector over the storage (borrowed, not counted).
  linalg::Vector vector(int64_t n) { return n > 0 ? linalg::Vector(n, data_, 1) : linalg::Vector(); }
  // A rows x cols matrix over the storage (row stride cols).
  linalg::Matrix matrix(int64_t rows, int64_t cols) {
    return rows > 0 && cols > 0 ? linalg::Matrix(rows, cols, data_, cols) : linalg::Matrix();
  }

 private:
  std::array<double, 64> local_{};
  std::vector<double> heap_;
  double* data_ = nullptr;
};

// Rows [0, n) in parallel with the guided or the static planner.
template <class Body>
void forRowsGuided(int64_t n, int64_t cost, const Body& body) {
  namespace par = ::qv::toolbox::parallel;
  par::parallelFor(
      n,
      [&](int64_t b, int64_t e) {
        for (int64_t i = b; i < e; ++i) body(i);
      },
      par::planGuidedParFor(n, cost));
}
template <class Body>
void forRowsStatic(int64_t n, int64_t cost, const Body& body) {
  namespace par = ::qv::toolbox::parallel;
  par::parallelFor(
      n,
      [&](int64_t b, int64_t e) {
        for (int64_t i = b; i < e; ++i) body(i);
      },
      par::planStaticParFor(n, cost));
}

}  // namespace details
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
