// Band reduction by fast Givens rotations: each rotation of rows j - 1 and j is kept as
// a pair of multipliers and a diagonal scaling vector d, so no square root is taken
// until the final unscaling. The bulge of each annihilation is chased down the band in
// steps of mb - 1 rows and lives in the last element of the band rows.

#include "linalg/Bandr.h"

#include <algorithm>
#include <cmath>

namespace qv {
namespace k4core {
namespace linalg {

void bandr(bool rowsAreBands, Matrix& A, Vector& d, Vector& e) {
  const int64_t n = rowsAreBands ? A.rows : A.cols, mb = rowsAreBands ? A.cols : A.rows;
  if (n == 0) return;
  if (mb < 1 || n < mb || d.size != n || e.size != n) QV_THROW(UnconformedDimensions());
  // Element c (1-based, c = mb the diagonal) of band row j (1-based), in the column
  // order of the reference formulation.
  auto a = [&](int64_t j, int64_t c) -> double& {
    const int64_t r = mb - c;
    return rowsAreBands ? A.data[(j - 1) * A.ld + r] : A.data[r * A.ld + (j - 1)];
  };
  auto D = [&](int64_t j) -> double& { return d[j - 1]; };
  auto E = [&](int64_t j) -> double& { return e[j - 1]; };
  const int64_t m1 = mb - 1;
  if (m1 == 0) {
    for (int64_t j = 1; j <= n; ++j) {
      D(j) = a(j, mb);
      E(j) = 0.0;
    }
    return;
  }
  if (m1 == 1) {
    for (int64_t j = 1; j <= n; ++j) {
      D(j) = a(j, 2);
      E(j) = j == 1 ? 0.0 : a(j, 1);
    }
    return;
  }
  const double dmin = 0x1p-52, dminrt = std::sqrt(dmin);
  for (int64_t j = 1; j <= n; ++j) D(j) = 1.0;
  for (int64_t k = 1; k <= n - 2; ++k) {
    const int64_t maxr = std::min(m1, n - k);
    for (int64_t r = maxr; r >= 2; --r) {
      const int64_t kr = k + r, mr = mb - r;
      double g = a(kr, mr);
      a(kr - 1, 1) = a(kr - 1, mr + 1);
      int64_t ugl = k;
      for (int64_t j = kr; j <= n; j += m1) {
        const int64_t j1 = j - 1, j2 = j1 - 1;
        if (g == 0.0) break;
        double b1 = a(j1, 1) / g;
        double b2 = b1 * D(j1) / D(j);
        // s2 = 1 / (1 + b1 b2), in a form that cannot overflow for large b1.
        const double s2 = std::fabs(b1) <= 1.0 ? 1.0 / (b2 * b1 + 1.0) : (1.0 / b1) / (1.0 / b1 + b2);
        const int64_t maxl = std::min(m1, n - j1);
        if (s2 < 0.5) {
          b1 = g / a(j1, 1);
          b2 = b1 * D(j) / D(j1);
          const double c2 = 1.0 - s2;
          D(j1) *= c2;
          D(j) *= c2;
          const double f1 = 2.0 * a(j, m1), f2 = b1 * a(j1, mb);
          a(j, m1) = -b2 * (b1 * a(j, m1) - a(j, mb)) - f2 + a(j, m1);
          a(j1, mb) = b2 * (b2 * a(j, mb) + f1) + a(j1, mb);
          a(j, mb) = b1 * (f2 - f1) + a(j, mb);
          for (int64_t l = ugl; l <= j2; ++l) {
            const int64_t i2 = mb - j + l;
            const double u = a(j1, i2 + 1) + b2 * a(j, i2);
            a(j, i2) = -b1 * a(j1, i2 + 1) + a(j, i2);
            a(j1, i2 + 1) = u;
          }
          ugl = j;
          a(j1, 1) += b2 * g;
          if (j == n) continue;
          for (int64_t l = 2; l <= maxl; ++l) {
            const int64_t i1 = j1 + l, i2 = mb - l;
            const double u = a(i1, i2) + b2 * a(i1, i2 + 1);
            a(i1, i2 + 1) = -b1 * a(i1, i2) + a(i1, i2 + 1);
            a(i1, i2) = u;
          }
          const int64_t i1 = j + m1;
          if (i1 <= n) g = b2 * a(i1, 1);
        } else {
          const double u0 = D(j1);
          D(j1) = s2 * D(j);
          D(j) = s2 * u0;
          const double f1 = 2.0 * a(j, m1), f2 = b1 * a(j, mb);
          const double u1 = b1 * (f2 - f1) + a(j1, mb);
          a(j, m1) = b2 * (b1 * a(j, m1) - a(j1, mb)) + f2 - a(j, m1);
          a(j1, mb) = b2 * (b2 * a(j1, mb) + f1) + a(j, mb);
          a(j, mb) = u1;
          for (int64_t l = ugl; l <= j2; ++l) {
            const int64_t i2 = mb - j + l;
            const double u = b2 * a(j1, i2 + 1) + a(j, i2);
            a(j, i2) = -a(j1, i2 + 1) + b1 * a(j, i2);
            a(j1, i2 + 1) = u;
          }
          ugl = j;
          a(j1, 1) = b2 * a(j1, 1) + g;
          if (j == n) continue;
          for (int64_t l = 2; l <= maxl; ++l) {
            const int64_t i1 = j1 + l, i2 = mb - l;
            const double u = b2 * a(i1, i2) + a(i1, i2 + 1);
            a(i1, i2 + 1) = -a(i1, i2) + b1 * a(i1, i2 + 1);
            a(i1, i2) = u;
          }
          const int64_t i1 = j + m1;
          if (i1 <= n) {
            g = a(i1, 1);
            a(i1, 1) = b1 * a(i1, 1);
          }
        }
      }
    }
    if (k % 64 != 0) continue;
    // Rescale rows whose scaling factor approaches underflow.
    for (int64_t j = k; j <= n; ++j) {
      if (D(j) >= dmin) continue;
      for (int64_t l = std::max<int64_t>(1, mb + 1 - j); l <= m1; ++l) a(j, l) *= dminrt;
      if (j != n)
        for (int64_t l = 1; l <= std::min(m1, n - j); ++l) a(j + l, mb - l) *= dminrt;
      a(j, mb) *= dmin;
      D(j) /= dmin;
    }
  }
  // Undo the scaling.
  for (int64_t j = 2; j <= n; ++j) E(j) = std::sqrt(D(j));
  double u = 1.0;
  for (int64_t j = 2; j <= n; ++j) {
    a(j, m1) = u * E(j) * a(j, m1);
    u = E(j);
    a(j, mb) = D(j) * a(j, mb);
    D(j) = a(j, mb);
    E(j) = a(j, m1);
  }
  D(1) = a(1, mb);
  E(1) = 0.0;
}

}  // namespace linalg
}  // namespace k4core
}  // namespace qv
