// Eigenvalues and eigenvectors of a symmetric tridiagonal matrix: the implicit QL/QR
// iteration with Wilkinson shifts (vectors accumulated by plane rotations) and its
// root-free variant for the eigenvalues alone. Unreduced blocks are scaled into a safe
// range first; the whole matrix has a budget of 30 n sweeps.

#include "linalg/Kernels.h"
#include "linalg/lapack/Lapack.h"
#include "linalg/lapack/LapackCommon.h"

#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <functional>

namespace qv {
namespace k4core {
namespace linalg {
namespace details {

namespace {

// The deflation tests compare squared off-diagonals, so their tolerance is eps squared.
constexpr double kEps2 = kEpsilon * kEpsilon;
// sqrt(2^1022) / 3 and sqrt(2^-1022) / eps^2.
const double kSsfmax = 0x1p511 / 3.0;
constexpr double kSsfmin = 0x1p-511 / (kEpsilon * kEpsilon);
// Sets one budget of n times this for the whole matrix, not per eigenvalue: n = 100 gives 3000
// sweeps, and a hard block may use what easy ones leave.
constexpr int64_t kSweepsPerRow = 30;

// With b = g and a = r >= 1 the shift formulas add two numbers of equal sign, so the sum neither
// cancels nor gets below 1 in magnitude; g = 0 counts as positive.
inline double signOf(double a, double b) { return std::copysign(std::fabs(a), b); }

// Scales n values (stride 1) from cfrom to cto.
inline void scaleVector(double cfrom, double cto, int64_t n, double* x) {
  if (n > 0) dlascl(CblasColMajor, 'G', 0, 0, cfrom, cto, n, 1, x, n);
}

// n minus the number of exact zeros among e[0 .. n-2].
int64_t unreducedCount(int64_t n, const double* e) {
  // For n >= 1 the result is at least 1, as there are at most n - 1 zeros, so a spent budget
  // cannot be mistaken for the 0 of success. With n = 5 and three zeros among the four elements it
  // is 2.
  int64_t zeros = 0;
  for (int64_t i = 0; i < n - 1; ++i)
    if (e[i] == 0.0) ++zeros;
  return n - zeros;
}

// Finds the next unreduced block starting at l1 (0-based), zeroing negligible
// off-diagonal elements; returns its last row.
int64_t splitBlock(int64_t n, int64_t l1, double* d, double* e) {
  if (l1 > 0) e[l1 - 1] = 0.0;
  for (int64_t m = l1; m < n - 1; ++m) {
    const double tst = std::fabs(e[m]);
    if (tst == 0.0) return m;
    // The roots are taken separately because nothing is scaled yet: for two diagonals of 1e200 the
    // product would overflow, while the product of the roots is 1e200.
    if (tst <= std::sqrt(std::fabs(d[m])) * std::sqrt(std::fabs(d[m + 1])) * kEpsilon) {
      e[m] = 0.0;
      return m;
    }
  }
  return n - 1;
}

// The next unreduced block from row l1 on, scaled into [ssfmin, ssfmax] when its
// largest entry lies outside; the scaling of the diagonal (and, with withE, of the
// off-diagonal) is undone by restore.
struct ScaledBlock {
  // First and last row of the block, both inclusive. They are kept apart from the iteration's l
  // and lend, which get swapped and moved, so that restore reaches the same elements.
  int64_t lsv = 0, lendsv = 0;
  // Largest magnitude in the block before scaling, which restore scales back to.
  double anorm = 0.0;
  // 0 for unscaled, 1 for scaled down to kSsfmax, 2 for scaled up to kSsfmin.
  int iscale = 0;

  // False when the block is a single row or all zero (nothing to iterate).
  bool open(int64_t n, int64_t& l1, double* d, double* e) {
    const int64_t m = splitBlock(n, l1, d, e);
    lsv = l1;
    lendsv = m;
    // Advanced before the early returns: the callers answer false with a plain continue, and would
    // loop forever on the same row otherwise.
    l1 = m + 1;
    if (lendsv == lsv) return false;
    anorm = dlanst('M', lendsv - lsv + 1, d + lsv, e + lsv);
    iscale = 0;
    if (anorm == 0.0) return false;
    const double target = anorm > kSsfmax ? kSsfmax : anorm < kSsfmin ? kSsfmin : 0.0;
    if (target != 0.0) {
      iscale = anorm > kSsfmax ? 1 : 2;
      scaleVector(anorm, target, lendsv - lsv + 1, d + lsv);
      scaleVector(anorm, target, lendsv - lsv, e + lsv);
    }
    return true;
  }

  // withE is false for dsterf, whose e holds squares by then; the linear factor would not undo
  // their scaling.
  void restore(double* d, double* e, bool withE) const {
    if (iscale == 0) return;
    const double from = iscale == 1 ? kSsfmax : kSsfmin;
    scaleVector(from, anorm, lendsv - lsv + 1, d + lsv);
    if (withE) scaleVector(from, anorm, lendsv - lsv, e + lsv);
  }
};

}  // namespace

// Returns 0 with d ascending, or a positive count when the sweeps run out. 'V' multiplies the
// rotations into the given z, 'I' starts from the identity, and 'N' touches neither z nor work.
// The other two need 2(n - 1) elements of work. The contents of e are destroyed.
int64_t dsteqr(CBLAS_ORDER order, char compz, int64_t n, double* d, double* e, double* z, int64_t ldz, double* work) {
  int icompz;
  switch (compz) {
    case 'N':
    case 'n':
      icompz = 0;
      break;
    case 'V':
    case 'v':
      icompz = 1;
      break;
    case 'I':
    case 'i':
      icompz = 2;
      break;
    default:
      throwWrongArgument((qv::toolbox::text::classicFormat("Unknown work type COMPZ='%1%'") % compz).str());
  }
  if (n == 0) return 0;
  if (n == 1) {
    if (icompz == 2) z[0] = 1.0;
    return 0;
  }
  const bool transposed = icompz > 0 && order == CblasRowMajor;
  // The iteration addresses z in column-major order: a row-major z is transposed in
  // place around it.
  if (transposed && icompz == 1) {
    Matrix zm(n, n, z, ldz);
    transpose(zm, zm);
  }
  if (icompz == 2) dlaset(CblasColMajor, 'F', n, n, 0.0, 1.0, z, ldz);
  auto Z = [&](int64_t j) { return z + j * ldz; };
  double* wc = work;          // cosines
  double* ws = work + n - 1;  // sines
  const int64_t nmaxit = n * kSweepsPerRow;
  int64_t jtot = 0;
  int64_t l1 = 0;
  bool exhausted = false;
  while (l1 < n) {
    ScaledBlock block;
    if (!block.open(n, l1, d, e)) continue;
    int64_t l = block.lsv, lend = block.lendsv;
    // Eigenvalues are split off at l, so l becomes the end with the smaller diagonal magnitude.
    // With 100 in row 0 and 1 in row 4, l = 4 and lend = 0, which selects the QR branch.
    if (std::fabs(d[lend]) < std::fabs(d[l])) std::swap(l, lend);
    if (lend > l) {
      // QL iteration: look for a small subdiagonal element from the top.
      while (true) {
        int64_t m = lend;
        if (l != lend) {
          for (int64_t mm = l; mm < lend; ++mm) {
            const double tst = std::fabs(e[mm]) * std::fabs(e[mm]);
            // The added safe minimum lets a tiny element be dropped even when a neighbouring
            // diagonal is zero and the relative bound vanishes. The block's scaling keeps the
            // square from overflowing.
            if (tst <= (kEps2 * std::fabs(d[mm])) * std::fabs(d[mm + 1]) + kSafeMinimum) {
              m = mm;
              break;
            }
          }
        }
        if (m < lend) e[m] = 0.0;
        double p = d[l];
        if (m == l) {
          d[l] = p;
          ++l;
          if (l <= lend) continue;
          break;
        }
        // A 2 x 2 block is solved directly, without using up a sweep, and yields two eigenvalues
        // at once.
        if (m == l + 1) {
          double rt1, rt2;
          if (icompz > 0) {
            double c, s;
            dlaev2(d[l], e[l], d[l + 1], rt1, rt2, c, s);
            wc[l] = c;
            ws[l] = s;
            dlasr(CblasColMajor, CblasRight, 'V', 'B', n, 2, wc + l, ws + l, Z(l), ldz);
          } else {
            dlae2(d[l], e[l], d[l + 1], rt1, rt2);
          }
          d[l] = rt1;
          d[l + 1] = rt2;
          e[l] = 0.0;
          l += 2;
          if (l <= lend) continue;
          break;
        }
        // Leaves only this block's loop, so restore still undoes the scaling before the outer loop
        // sees that the budget is spent.
        if (jtot == nmaxit) break;
        ++jtot;
        // Shift from the leading 2 x 2 block. For diagonals 2 and 5 with off-diagonal 2, g = 0.75
        // and r = 1.25, so the shift is 2 - 2 / 2 = 1, the eigenvalue of that block (1 and 6)
        // nearer to d[l]. g then becomes d[m] minus the shift. e[l] is not zero here, or the
        // search would have stopped at m == l.
        double g = (d[l + 1] - p) / (2.0 * e[l]);
        double r = dlapy2(g, 1.0);
        g = d[m] - p + (e[l] / (g + signOf(r, g)));
        double s = 1.0, c = 1.0;
        p = 0.0;
        for (int64_t i = m - 1; i >= l; --i) {
          const double f = s * e[i], b = c * e[i];
          dlartg(g, f, c, s, r);
          // The first rotation has no element to update: e[m] lies outside the active rows l to m,
          // and writing it would couple them to the next row again.
          if (i != m - 1) e[i + 1] = r;
          g = d[i + 1] - p;
          r = (d[i] - g) * s + 2.0 * c * b;
          p = s * r;
          d[i + 1] = g + p;
          g = c * r - b;
          if (icompz > 0) {
            wc[i] = c;
            ws[i] = -s;
          }
        }
        // The sweep's rotations reach the vectors in one call, backwards because they were made
        // from m - 1 down to l. With l = 2 and m = 5, rotations 2 to 4 act on the four columns 2
        // to 5.
        if (icompz > 0) dlasr(CblasColMajor, CblasRight, 'V', 'B', n, m - l + 1, wc + l, ws + l, Z(l), ldz);
        d[l] -= p;
        e[l] = g;
      }
    } else {
      // QR iteration: look for a small superdiagonal element from the bottom.
      while (true) {
        // Mirror image of the QL branch: l is the lower end and moves up towards lend, and e[mm -
        // 1] couples row mm to the row above.
        int64_t m = lend;
        if (l != lend) {
          for (int64_t mm = l; mm > lend; --mm) {
            const double tst = std::fabs(e[mm - 1]) * std::fabs(e[mm - 1]);
            if (tst <= (kEps2 * std::fabs(d[mm])) * std::fabs(d[mm - 1]) + kSafeMinimum) {
              m = mm;
              break;
            }
          }
        }
        if (m > lend) e[m - 1] = 0.0;
        double p = d[l];
        if (m == l) {
          d[l] = p;
          --l;
          if (l >= lend) continue;
          break;
        }
        if (m == l - 1) {
          double rt1, rt2;
          if (icompz > 0) {
            double c, s;
            dlaev2(d[l - 1], e[l - 1], d[l], rt1, rt2, c, s);
            wc[m] = c;
            ws[m] = s;
            dlasr(CblasColMajor, CblasRight, 'V', 'F', n, 2, wc + m, ws + m, Z(l - 1), ldz);
          } else {
            dlae2(d[l - 1], e[l - 1], d[l], rt1, rt2);
          }
          d[l - 1] = rt1;
          d[l] = rt2;
          e[l - 1] = 0.0;
          l -= 2;
          if (l >= lend) continue;
          break;
        }
        if (jtot == nmaxit) break;
        ++jtot;
        double g = (d[l - 1] - p) / (2.0 * e[l - 1]);
        double r = dlapy2(g, 1.0);
        g = d[m] - p + (e[l - 1] / (g + signOf(r, g)));
        double s = 1.0, c = 1.0;
        p = 0.0;
        for (int64_t i = m; i <= l - 1; ++i) {
          const double f = s * e[i], b = c * e[i];
          dlartg(g, f, c, s, r);
          if (i != m) e[i - 1] = r;
          g = d[i] - p;
          r = (d[i + 1] - g) * s + 2.0 * c * b;
          p = s * r;
          d[i] = g + p;
          g = c * r - b;
          if (icompz > 0) {
            wc[i] = c;
            ws[i] = s;
          }
        }
        // Forwards this time, since the rotations were made from m up to l - 1, and with the sines
        // stored unnegated.
        if (icompz > 0) dlasr(CblasColMajor, CblasRight, 'V', 'F', n, l - m + 1, wc + m, ws + m, Z(m), ldz);
        d[l] -= p;
        e[l - 1] = g;
      }
    }
    // The off-diagonal is scaled back too, as unconverged elements remain in it when the budget
    // runs out.
    block.restore(d, e, true);
    if (jtot >= nmaxit) {
      exhausted = true;
      break;
    }
  }
  int64_t info = 0;
  if (exhausted) {
    // The eigenvalues stay unsorted in this case, but a row-major z is still transposed back
    // below.
    info = unreducedCount(n, e);
  } else if (icompz == 0) {
    std::sort(d, d + n);
  } else {
    // Selection sort keeps each eigenvector with its eigenvalue.
    for (int64_t i = 0; i < n - 1; ++i) {
      // At most one exchange of columns is made per position, and the strict comparison leaves
      // equal eigenvalues where they are.
      int64_t k = i;
      double p = d[i];
      for (int64_t j = i + 1; j < n; ++j)
        if (d[j] < p) {
          k = j;
          p = d[j];
        }
      if (k != i) {
        d[k] = d[i];
        d[i] = p;
        std::swap_ranges(Z(i), Z(i) + n, Z(k));
      }
    }
  }
  if (transposed) {
    Matrix zm(n, n, z, ldz);
    transpose(zm, zm);
  }
  return info;
}

// Works on squares of the off-diagonal, so the inner loops need no square roots or rotations.
// Returns 0 with d ascending, or a positive count with d unsorted; e is destroyed.
int64_t dsterf(int64_t n, double* d, double* e) {
  if (n <= 1) return 0;
  const int64_t nmaxit = n * kSweepsPerRow;
  int64_t jtot = 0;
  int64_t l1 = 0;
  while (l1 < n) {
    ScaledBlock block;
    if (!block.open(n, l1, d, e)) continue;
    int64_t l = block.lsv, lend = block.lendsv;
    // Squared after the scaling, which bounds the entries by 2^511 / 3 and so keeps the squares
    // finite, and before the swap, since the loop needs l < lend.
    for (int64_t i = l; i < lend; ++i) e[i] *= e[i];
    if (std::fabs(d[lend]) < std::fabs(d[l])) std::swap(l, lend);
    if (lend >= l) {
      // QL iteration on the squared off-diagonal.
      while (true) {
        int64_t m = lend;
        if (l != lend) {
          for (int64_t mm = l; mm < lend; ++mm)
            if (std::fabs(e[mm]) <= kEps2 * std::fabs(d[mm] * d[mm + 1])) {
              m = mm;
              break;
            }
        }
        if (m < lend) e[m] = 0.0;
        double p = d[l];
        if (m == l) {
          d[l] = p;
          ++l;
          if (l <= lend) continue;
          break;
        }
        if (m == l + 1) {
          double rt1, rt2;
          // dlae2 takes the off-diagonal element itself, hence the root.
          dlae2(d[l], std::sqrt(e[l]), d[l + 1], rt1, rt2);
          d[l] = rt1;
          d[l + 1] = rt2;
          e[l] = 0.0;
          l += 2;
          if (l <= lend) continue;
          break;
        }
        if (jtot == nmaxit) break;
        ++jtot;
        const double rte = std::sqrt(e[l]);
        double sigma = (d[l + 1] - p) / (2.0 * rte);
        const double r0 = dlapy2(sigma, 1.0);
        // Same shift as in dsteqr. The sign lost by squaring does not matter, as the eigenvalues
        // depend on the off-diagonal only through its square.
        sigma = p - (rte / (sigma + signOf(r0, sigma)));
        double c = 1.0, s = 0.0, gamma = d[m] - sigma;
        p = gamma * gamma;
        for (int64_t i = m - 1; i >= l; --i) {
          const double bb = e[i], r = p + bb;
          if (i != m - 1) e[i + 1] = s * r;
          const double oldc = c;
          // c and s are the squared cosine and sine and sum to 1: p = 9 and bb = 16 give 0.36 and
          // 0.64. r is positive because a zero bb would have split the block.
          c = p / r;
          s = bb / r;
          const double oldgam = gamma, alpha = d[i];
          gamma = c * (alpha - sigma) - s * oldgam;
          d[i + 1] = oldgam + (alpha - gamma);
          // When c is zero the quotient would divide by zero, so p is formed from the previous
          // squared cosine instead.
          p = c != 0.0 ? (gamma * gamma) / c : oldc * bb;
        }
        e[l] = s * p;
        d[l] = sigma + gamma;
      }
    } else {
      // QR iteration.
      while (true) {
        int64_t m = lend;
        for (int64_t mm = l; mm > lend; --mm)
          if (std::fabs(e[mm - 1]) <= kEps2 * std::fabs(d[mm] * d[mm - 1])) {
            m = mm;
            break;
          }
        if (m > lend) e[m - 1] = 0.0;
        double p = d[l];
        if (m == l) {
          d[l] = p;
          --l;
          if (l >= lend) continue;
          break;
        }
        if (m == l - 1) {
          double rt1, rt2;
          dlae2(d[l], std::sqrt(e[l - 1]), d[l - 1], rt1, rt2);
          d[l] = rt1;
          d[l - 1] = rt2;
          e[l - 1] = 0.0;
          l -= 2;
          if (l >= lend) continue;
          break;
        }
        if (jtot == nmaxit) break;
        ++jtot;
        // e[l - 1] couples l to the row above, so the shift comes from the trailing 2 x 2 block.
        const double rte = std::sqrt(e[l - 1]);
        double sigma = (d[l - 1] - p) / (2.0 * rte);
        const double r0 = dlapy2(sigma, 1.0);
        sigma = p - (rte / (sigma + signOf(r0, sigma)));
        double c = 1.0, s = 0.0, gamma = d[m] - sigma;
        p = gamma * gamma;
        for (int64_t i = m; i <= l - 1; ++i) {
          const double bb = e[i], r = p + bb;
          if (i != m) e[i - 1] = s * r;
          const double oldc = c;
          c = p / r;
          s = bb / r;
          const double oldgam = gamma, alpha = d[i + 1];
          gamma = c * (alpha - sigma) - s * oldgam;
          d[i] = oldgam + (alpha - gamma);
          p = c != 0.0 ? (gamma * gamma) / c : oldc * bb;
        }
        e[l - 1] = s * p;
        d[l] = sigma + gamma;
      }
    }
    block.restore(d, e, false);
    if (jtot >= nmaxit) return unreducedCount(n, e);
  }
  std::sort(d, d + n);
  return 0;
}

}  // namespace details

// Returns n on success, otherwise the number of zero off-diagonals: n = 5 with three zeros gives 5
// - 2 = 3.
int64_t dsterf(Vector& d, Vector& e) {
  if (d.size != e.size) QV_THROW(UnconformedDimensions());
  const int64_t n = d.size;
  if (n == 0) return 0;
  ContiguousVectorView<double> dv(d), ev(e);
  // e is as long as d and its first element is unused: e[i] couples rows i - 1 and i, hence the
  // offset of one.
  return n - details::dsterf(n, dv.data(), ev.data() + 1);
}

}  // namespace linalg
}  // namespace k4core
}  // namespace qv
