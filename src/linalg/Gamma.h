#pragma once
// Log-gamma and digamma functions.

namespace qv {
namespace k4core {
namespace math {

// ln |Gamma(x)|; raises FailedToConverge at the poles and WrongArgumentException for NaN.
double gammaln(double x);
// psi(x) = d ln Gamma(x) / dx; raises FailedToConverge at the poles, NaN gives NaN.
double digamma(double x);

}  // namespace math
}  // namespace k4core
}  // namespace qv
