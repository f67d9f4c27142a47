#pragma once
// Calculator of a model's variability under a smoothing regularization, made for a model
// by a factory that the smoothable model supplies.

#include "linalg/Vector.h"

#include <cstdint>

namespace qv {
namespace k4core {
namespace model {
namespace TA {

class VariabilityCalculator {
 public:
  enum VariabilityCalculationMode : int32_t {
    // output[0] receives the natural logarithm of the variability at the regularization
    // input[0] (0 for none), or minus infinity when the variability is at most 1e-5.
    LogVariability = 1,
  };

  virtual ~VariabilityCalculator() = default;
  virtual void calculate(const linalg::Vector& input, linalg::Vector& output, VariabilityCalculationMode mode) = 0;
};

}  // namespace TA
}  // namespace model
}  // namespace k4core
}  // namespace qv
