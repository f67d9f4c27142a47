// The polynomial forms of sinh(t) - t, cosh(t) - 1 and cosh(t) - 1 - t^2/2. The operations
// run in a fixed order: the generated code repeats them and must give the same bits.

#include "tarn/spline/TSplineBasis.h"

namespace qv {
namespace k4core {
namespace model {
namespace tspline {
namespace basis {

namespace {

// The series of sinh(s)/s - 1 in q = s^2, without its constant term.
double sinhcTail(double q) {
  return (((2.768286868175e-6 * q + 0.0001984107350948) * q + 0.008333333431546) * q + 0.1666666666659) * q;
}

}  // namespace

double asinhm(double t) {
  const double u = t * t;
  return u * t * (((2.768286868175e-6 * u + 0.0001984107350948) * u + 0.008333333431546) * u + 0.1666666666659);
}

// cosh t - 1 = 2 sinh^2(t/2) = 2 q P^2, with P = sinh(t/2)/(t/2) and q = t^2/4.
double acoshm(double t) {
  const double q = t * t / 4.0;
  const double p = sinhcTail(q) + 1.0;
  return 2.0 * q * p * p;
}

// 2 q P^2 - 2 q = 2 q (P - 1)(P + 1) = 2 q P0 (P0 + 2).
double acoshmm(double t) {
  const double q = t * t / 4.0;
  const double p0 = sinhcTail(q);
  return 2.0 * q * p0 * (p0 + 2.0);
}

}  // namespace basis
}  // namespace tspline
}  // namespace model
}  // namespace k4core
}  // namespace qv
