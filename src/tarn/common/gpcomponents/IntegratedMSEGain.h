#pragma once
// How much a candidate point would reduce a Gaussian-process model's mean squared error
// over a box: for every Gaussian-process part, with K the covariance of the base points B
// (regularized) and v = K^-1 k(B, z), the box integral of the squared posterior
// covariance c(x, z) = k(x, z) - k(x, B) v, up to a factor that depends only on the
// covariance parameters, times the number of outputs the part models. Everything that
// does not depend on the candidate is computed when the calculator is made.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "linalg/Matrix.h"

namespace qv {
namespace k4core {
namespace model {

class SomeFunction;

namespace details {

class IntegratedMSEGainCalculator {
 public:
  virtual ~IntegratedMSEGainCalculator() = default;
  // The gain of the candidate (model input units, element i at x[i * incX]); NaN for a
  // null point. May be called from several threads at once.
  virtual double calculateGain(const double* x, int64_t incX) const = 0;

  // basePoints: one point per row in the model's inputs; bounds: one (lower, upper) per
  // input. WrongArgumentException for no base points, a model that is not made of plain
  // Gaussian processes with the weighted L_p covariance, sizes that do not match, bounds
  // of no width or a covariance weight that is not positive;
  // NonSPDMatrix "Cannot regularize covariance matrix." when the regularized covariance
  // of the base points still does not factor.
  static std::unique_ptr<IntegratedMSEGainCalculator> create(linalg::Matrix basePoints, const SomeFunction* model,
                                                             const std::vector<std::pair<double, double>>& bounds);
};

}  // namespace details
}  // namespace model
}  // namespace k4core
}  // namespace qv
