#pragma once
// The expected-improvement kernel of the robust criteria: I(z) = z·Φ(z) + φ(z), the expected
// improvement of a standard normal variable, for z ≥ −1, and below −1 a tail that decays like
// 1/|z| instead of exponentially, so that the criterion keeps a usable slope far from the
// target. Both functions give NaN for a z that is not finite (NaN, infinite or beyond
// ±3.4028234663852886e38).

namespace qx::opt {

struct StandardNormal;

double improvementFunction(const StandardNormal& normal, double z);
// I′(z): Φ(z) for z ≥ −1, the derivative of the tail below.
double improvementFunctionDerivative(const StandardNormal& normal, double z);

}  // namespace qx::opt
