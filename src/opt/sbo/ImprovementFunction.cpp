/*
 * Evaluates the kernel and its slope, switching between closed form and tail at z = −1. Both
 * functions must switch at the same point and share the tail constants.
 */
#include "opt/sbo/ImprovementFunction.h"

#include "opt/common/Numerics.h"
#include "opt/solverapi/SBOCriterionInterface.h"

#include <cmath>
#include <limits>

namespace qx::opt {

namespace {
// These make value and slope meet at −1: u = −0.19276 gives 0.0265079/√0.101227 ≈ 0.08332.
constexpr double kTailScale = 0.0265078634505331;
constexpr double kTailShift = 0.807235545787343;
constexpr double kTailSpread = 0.0640692800890809;
}  // namespace

double improvementFunction(const StandardNormal& normal, double z) {
  if (!Numerics::isFinite(z)) return std::numeric_limits<double>::quiet_NaN();
  if (z >= -1.0) return z * normal.cdf(z) + normal.pdf(z);
  const double u = z + kTailShift;
  return kTailScale / std::sqrt(u * u + kTailSpread);
}

double improvementFunctionDerivative(const StandardNormal& normal, double z) {
  if (!Numerics::isFinite(z)) return std::numeric_limits<double>::quiet_NaN();
  if (z >= -1.0) return normal.cdf(z);
  const double u = z + kTailShift;
  return -kTailScale * u / std::pow(u * u + kTailSpread, 1.5);
}

}  // namespace qx::opt
