#pragma once
// Static smoothing shared by the smoothable models: the check of a matrix of smoothing
// factors, and the isotropic regularization that a vector of factors asks for.

#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/model/VariabilityCalculator.h"

#include <cstdint>
#include <functional>

namespace qv {
namespace k4core {
namespace model {

// Factors in [0, 1] (0 no smoothing, 1 the strongest), one row per input and one column
// per output, or one row per output and one column per input when outputMajor; a
// dimension of 1 shares its factors. NaN is refused like any value outside [0, 1]. False,
// or with raiseErrors a WrongArgumentException, when the factors are not acceptable.
bool validateStaticSmoothingParameter(const linalg::Matrix& factors, bool outputMajor, int64_t inputCount,
                                      int64_t outputCount, bool raiseErrors);

// Makes a variability calculator for the factors; the result is owned by the caller and
// may be null.
using VariabilityCalculatorFactory = std::function<TA::VariabilityCalculator*(const linalg::Vector& factors)>;

// The regularization at which the logarithm of the model's variability has fallen from its
// unsmoothed level by the mean factor times the distance to min(level - 5, -1): searched
// over decimal exponents from 1e-20 upwards, halving the step at every overshoot, and
// capped at 1e300. 0 when every factor is 0 or the unsmoothed variability is at most 1e-5.
// Failures (a NaN factor, no calculator, a NaN variability) give NaN, or with raiseErrors
// an exception.
double calculateIsotropicSmoothingRegularization(const linalg::Vector& factors, VariabilityCalculatorFactory factory,
                                                 bool raiseErrors);

}  // namespace model
}  // namespace k4core
}  // namespace qv
