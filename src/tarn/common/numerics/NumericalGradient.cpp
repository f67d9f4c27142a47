/*
 * Builds 6n shifted copies of x, one block of n rows for each step multiple, evaluates the model
 * once for each row and forms a derivative from the six values that belong to its output and
 * input. The choice between weighted central differences, nearest finite neighbours and a
 * one-sided difference is made entry by entry, so neighbouring entries may use different schemes.
 * The value at x is computed on first need and shared by later entries. The first entry that
 * cannot be formed ends the run.
 */
#include "tarn/common/numerics/NumericalGradient.h"

#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/LocaleFreeNumbers.h"

#include <cmath>
#include <limits>
#include <string>

namespace qv {
namespace k4core {
namespace model {

namespace {

namespace ex = ::qv::toolbox::exception;

// Weights of the differences d1, d2, d3 by the number of leading finite differences.
const double kCoefficients[3][3] = {{0.5, 0, 0}, {0.25, 0.125, 0}, {0.15625, 0.125, 0.03125}};
// Step multiples of the six stencil blocks.
const double kSteps[6] = {-3, -2, -1, 1, 2, 3};

// h in the %g form; a value that a shorter form gives back exactly (a subnormal step such
// as 1e-320, whose %g digits show its lost precision) is written in that form.
std::string stepText(double h) {
  for (int precision = 1; precision < 6; ++precision) {
    const std::string text = qv::toolbox::text::formatG(h, precision);
    // 1e-320 matches at precision 1, where six digits would give 9.99989e-321. NaN equals nothing
    // and falls through to the plain form.
    if (qv::toolbox::text::parseDouble(text).value == h) return text;
  }
  return qv::toolbox::text::formatG(h);
}

}  // namespace

bool numericalGradient(const SomeFunction* model, const double* x, int64_t incx, double* dfdx, int64_t lddf,
                       GradientOutputOrder order, double h) {
  if (!model) QV_THROW(ex::NullPointerException() << ex::ErrMessage("Null pointer to SomeFunction"));
  if (!x) QV_THROW(ex::NullPointerException() << ex::ErrMessage("Null pointer to input point"));
  if (!dfdx) QV_THROW(ex::NullPointerException() << ex::ErrMessage("Null pointer to gradient"));
  // A negative h passes, since the differences and the divisor change sign together.
  if (!std::isfinite(h) || !(std::fabs(h) > std::numeric_limits<double>::min()))
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Invalid differentiation grid step h=" + stepText(h)));
  if (order != GradientFMajor && order != GradientXMajor)
    QV_THROW(ex::UnknownEnumerator() << ex::ErrName("gradient matrix order")
                                     << ex::ErrValue(std::to_string(static_cast<int32_t>(order))));

  const int64_t n = model->sizeX();
  const int64_t m = model->sizeF();
  if (n <= 0) return true;

  linalg::Matrix stencil(6 * n, n);
  linalg::Matrix values(6 * n, m);
  for (int64_t b = 0; b < 6; ++b)
    for (int64_t j = 0; j < n; ++j) {
      // Row b * n + j is x with only input j moved, packed with stride 1 whatever incx is.
      double* row = stencil.rowPtr(b * n + j);
      for (int64_t i = 0; i < n; ++i) row[i] = x[i * incx];
      row[j] = x[j * incx] + kSteps[b] * h;
    }
  for (int64_t r = 0; r < 6 * n; ++r)
    model->calc(stencil.rowPtr(r), 1, values.rowPtr(r), 1, nullptr, 0, GradientFMajor);

  linalg::Vector centre;
  auto entry = [&](int64_t k, int64_t j) -> double& {
    return order == GradientFMajor ? dfdx[k * lddf + j] : dfdx[j * lddf + k];
  };
  for (int64_t k = 0; k < m; ++k)
    for (int64_t j = 0; j < n; ++j) {
      auto V = [&](int64_t b) { return values(b * n + j, k); };
      // Right minus left value at distances 1, 2 and 3 from the point.
      const double d[3] = {V(3) - V(2), V(4) - V(1), V(5) - V(0)};
      // Counting stops at the first non-finite difference: a NaN at distance 2 leaves v = 1 even
      // if distance 3 is finite.
      int v = 0;
      while (v < 3 && std::isfinite(d[v])) ++v;
      double derivative = 0;
      bool failed = false;
      if (v >= 1) {
        double s = 0;
        // For x^3 at 0 with h = 1, d is 2, 16, 54 and the sum 0.3125 + 2 + 1.6875 = 4. In each row
        // the weights times 2, 4 and 6 add up to 1, which keeps linear functions exact.
        for (int c = 0; c < v; ++c) s += kCoefficients[v - 1][c] * d[c];
        derivative = s / h;
      } else {
        // Distance in steps to the nearest finite value on each side, 0 if there is none.
        const int kL = std::isfinite(V(2)) ? 1 : std::isfinite(V(1)) ? 2 : std::isfinite(V(0)) ? 3 : 0;
        const int kR = std::isfinite(V(3)) ? 1 : std::isfinite(V(4)) ? 2 : std::isfinite(V(5)) ? 3 : 0;
        const double left = kL ? V(3 - kL) : 0, right = kR ? V(2 + kR) : 0;
        if (kL && kR) {
          // Neighbours at -2 and 3 lie 5 h apart.
          derivative = (right - left) / (static_cast<double>(kL + kR) * h);
        } else if (kL || kR) {
          // The vector is empty until the first one-sided entry, so the model is evaluated at x at
          // most once.
          if (centre.size == 0) {
            centre = linalg::Vector(m);
            model->calc(x, incx, centre.data, 1, nullptr, 0, GradientFMajor);
          }
          const double c = centre[k];
          if (!std::isfinite(c))
            failed = true;
          else
            derivative = kL ? (c - left) / (kL * h) : (right - c) / (kR * h);
        } else {
          failed = true;
        }
      }
      if (failed) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        for (int64_t jj = j; jj < n; ++jj) entry(k, jj) = nan;
        for (int64_t kk = k + 1; kk < m; ++kk)
          for (int64_t jj = 0; jj < n; ++jj) entry(kk, jj) = nan;
        return false;
      }
      entry(k, j) = derivative;
    }
  return true;
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
