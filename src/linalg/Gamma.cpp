/*
 * Evaluates ln |Gamma(x)| and its derivative for real x, choosing a formula by the range x falls
 * in. Both functions move an awkward argument, by recurrence or reflection, to where a short
 * approximation holds, then undo the move in the result. Zero and the negative integers are poles
 * and throw.
 */
#include "linalg/Gamma.h"

#include "linalg/Exceptions.h"
#include "toolbox/text/LocaleFreeNumbers.h"

#include <cmath>
#include <limits>

namespace qv {
namespace k4core {
namespace math {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kLogPi = 1.1447298858494002;
constexpr double kLs2Pi = 0.9189385332046728;
constexpr double kEuler = 0.5772156649015329;

[[noreturn]] void throwSingularity(double x) {
  QV_THROW(linalg::FailedToConverge() << toolbox::exception::ErrMessage("argument singularity: x = " +
                                                                        qv::toolbox::text::formatG(x)));
}

}  // namespace

double gammaln(double x) {
  if (std::isnan(x)) QV_THROW(toolbox::exception::WrongArgumentException());
  if (std::isinf(x)) return std::numeric_limits<double>::infinity();
  // Reflection: ln |Gamma(x)| = ln pi - ln(q |sin(pi q)|) - ln Gamma(q) with q = -x, so the
  // recursion goes one level deep.
  if (x < -34.0) {
    const double q = -x;
    const double w = gammaln(q);
    const double p = std::floor(q);
    if (p == q) throwSingularity(x);
    double z = q - p;
    // Distance to the nearest integer gives the same |sin| and keeps its argument at most pi / 2.
    if (z > 0.5) z = (p + 1.0) - q;
    z = std::sin(kPi * z) * q;
    if (z == 0.0) throwSingularity(x);
    return (kLogPi - std::log(z)) - w;
  }
  if (x < 13.0) {
    double z = 1.0, p = 0.0, u = x;
    // Gamma(x) = z * Gamma(u) holds throughout: x = 5.5 gives z = 4.5 * 3.5 * 2.5 and u = 2.5.
    // Taking u from x + p avoids accumulating rounding.
    while (u >= 3.0) {
      p = p - 1.0;
      u = x + p;
      z = z * u;
    }
    while (u < 2.0) {
      // A negative integer steps up to exactly 0 here, which is how poles from -34 to 0 are caught
      // before the division.
      if (u == 0.0) throwSingularity(x);
      z = z / u;
      p = p + 1.0;
      u = x + p;
    }
    if (u == 2.0) return std::log(std::fabs(z));
    // t = u - 2 lies strictly between 0 and 1, the range of the rational fit below.
    const double t = (p - 2.0) + x;
    const double B =
        ((((-1378.2515256912086 * t - 38801.631513463784) * t - 331612.9927388712) * t - 1162370.974927623) * t -
         1721737.0082083966) *
            t -
        853555.6642457654;
    const double C =
        (((((t - 351.81570143652345) * t - 17064.210665188115) * t - 220528.59055385445) * t - 1139334.4436798252) * t -
         2532523.0717758294) *
            t -
        2018891.4143353277;
    return std::log(std::fabs(z)) + (t * B) / C;
  }
  if (x > 2.556348e305) return std::numeric_limits<double>::infinity();
  // Stirling's leading terms; the series in 1 / x added below is lost to rounding beyond 1e8.
  const double q = (std::log(x) * (x - 0.5) - x) + kLs2Pi;
  if (x > 1e8) return q;
  const double r = 1.0 / (x * x);
  if (x >= 1000.0) return ((0.0007936507936507937 * r - 0.002777777777777778) * r + 0.08333333333333333) / x + q;
  return ((((0.0008116141674705085 * r - 0.0005950619042843014) * r + 0.0007936503404577169) * r -
           0.002777777777300997) *
              r +
          0.08333333333333319) /
             x +
         q;
}

double digamma(double x) {
  if (std::isnan(x)) return x;
  const double x0 = x;
  bool reflected = false;
  double c = 0.0;
  if (x <= 0.0) {
    const double p = std::floor(x);
    if (p == x) throwSingularity(x0);
    double f = x - p;
    if (f != 0.5) {
      // Shifting f into (-0.5, 0.5) leaves the tangent unchanged and keeps tiny negative x
      // accurate, where x - p rounds to 1.
      if (f > 0.5) f = x - (p + 1.0);
      c = kPi / std::tan(kPi * f);
    } else {
      c = 0.0;
    }
    reflected = true;
    x = 1.0 - x;
  }
  double y;
  // At small integers psi(n) = -kEuler + 1 + 1/2 + ... + 1/(n - 1); n = 3 adds 1.5.
  if (x <= 10.0 && x == std::floor(x)) {
    y = -kEuler;
    const int64_t n = static_cast<int64_t>(x);
    for (int64_t i = 1; i < n; ++i) y = y + 1.0 / static_cast<double>(i);
  } else {
    double w = 0.0;
    // psi(x) = psi(x + 1) - 1 / x, so w gathers what the asymptotic series, used from 10 up, must
    // give back.
    while (x < 10.0) {
      w = w + 1.0 / x;
      x = x + 1.0;
    }
    double y1 = 0.0;
    if (x < 1e17) {
      const double z = 1.0 / (x * x);
      y1 = z * ((((((0.08333333333333333 * z - 0.021092796092796094) * z + 0.007575757575757576) * z -
                   0.004166666666666667) *
                      z +
                  0.003968253968253968) *
                     z -
                 0.008333333333333333) *
                    z +
                0.08333333333333333);
    }
    y = ((std::log(x) - 0.5 / x) - y1) - w;
  }
  // Undoes the reflection: psi(x) = psi(1 - x) - pi / tan(pi x).
  return reflected ? y - c : y;
}

}  // namespace math
}  // namespace k4core
}  // namespace qv
