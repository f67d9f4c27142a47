// Singular values of a bidiagonal matrix B = Q S P' by implicit zero-shift and shifted
// QR sweeps with relative-accuracy deflation, the rotations applied to VT (P' VT), U
// (U Q) and C (Q' C) in the caller's storage order. Without vectors the dqds iteration
// does the work.

#include "linalg/lapack/Lapack.h"
#include "linalg/lapack/LapackCommon.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qv {
namespace k4core {
namespace linalg {
namespace details {

namespace {

// Works on d and e in place until every off-diagonal entry is zero, leaving the singular values in
// d. dbdsqr first turns a lower bidiagonal into an upper one, then loops on the bottom row m: each
// pass splits or shrinks the active block, finishes a 2 x 2 block directly, or runs one sweep. A
// sweep stores its rotations in work as four runs of cosines and sines, which dlasr then applies
// to VT, U and C. Operand turns row and column indexes into strides, so one code path serves both
// storage orders. Sign fixing and sorting come last.
struct Operand {
  double* data;
  int64_t rs, cs;  // row and column strides
  int64_t ld;
  Operand(CBLAS_ORDER order, double* p, int64_t ldp)
      : data(p), rs(order == CblasColMajor ? 1 : ldp), cs(order == CblasColMajor ? ldp : 1), ld(ldp) {}
  double* at(int64_t i, int64_t j) const { return data + i * rs + j * cs; }
};

inline void swapRuns(int64_t n, double* x, double* y, int64_t inc) {
  for (int64_t i = 0; i < n; ++i) std::swap(x[i * inc], y[i * inc]);
}

// Tests by division before each product, so the signed arithmetic cannot overflow for a positive
// factor. With factor 6 and n = 10 the result is 600; a product that would not fit becomes the
// largest int64_t.
int64_t saturatedSquareTimes(int64_t factor, int64_t n) {
  const int64_t big = std::numeric_limits<int64_t>::max();
  if (n != 0 && n > big / n) return big;
  const int64_t n2 = n * n;
  return n2 > big / factor ? big : factor * n2;
}

}  // namespace

// Expects n entries in d and n - 1 in e, and 4(n - 1) doubles in work for the sweeps. Returns 0 on
// success. If the iteration budget runs out it returns the number of nonzero entries left in e,
// with d neither made non-negative nor sorted.
int64_t dbdsqr(CBLAS_ORDER order, CBLAS_UPLO uplo, int64_t n, int64_t ncvt, int64_t nru, int64_t ncc, double* d,
               double* e, double* vt, int64_t ldvt, double* u, int64_t ldu, double* c, int64_t ldc, double* work) {
  if (n == 0) return 0;
  const Operand VT(order, vt, ldvt), U(order, u, ldu), C(order, c, ldc);
  const double eps = kEpsilon, unfl = kSafeMinimum;
  const int64_t maxitr = 6;
  if (n > 1) {
    const bool rotate_ = ncvt > 0 || nru > 0 || ncc > 0;
    if (!rotate_) {
      // Only a result of 2 falls through to the QR sweeps, which carry on from what d and e then
      // hold. Any other result is final and skips the sign and sort steps below.
      const int64_t info = dlasq1(n, d, e, work);
      if (info != 2) return info;
    }
    // Start offsets of the second, third and fourth runs of rotations in work. For n = 5 the runs
    // start at 0, 4, 8 and 12.
    const int64_t nm1 = n - 1, nm12 = nm1 + nm1, nm13 = nm12 + nm1;
    // Relative tolerance as a multiple of eps, held between 10 and 100. If eps is 2^-53, the power
    // is 2^6.625, about 98.7.
    const double tolmul = std::max(10.0, std::min(100.0, std::pow(eps, -0.125)));
    const double tol = tolmul * eps;
    auto applyLeft = [&](const Operand& M, int64_t cols, char direct, int64_t rows, int64_t top, const double* cs,
                         const double* sn) {
      if (cols > 0) dlasr(order, CblasLeft, 'V', direct, rows, cols, cs, sn, M.at(top, 0), M.ld);
    };
    auto applyRight = [&](const Operand& M, int64_t rows, char direct, int64_t cols, int64_t left, const double* cs,
                          const double* sn) {
      if (rows > 0) dlasr(order, CblasRight, 'V', direct, rows, cols, cs, sn, M.at(0, left), M.ld);
    };
    if (uplo == CblasLower) {
      // Rotate to upper bidiagonal form; the rotations act on U and C.
      for (int64_t i = 0; i < n - 1; ++i) {
        double cs, sn, r;
        // With d = (3, 5) and e = (4), cs = 0.6, sn = 0.8 and r = 5, giving d = (5, 3) and e =
        // (4). The rotations are kept in work, so U and C are each updated by one call after the
        // loop.
        dlartg(d[i], e[i], cs, sn, r);
        d[i] = r;
        e[i] = sn * d[i + 1];
        d[i + 1] = cs * d[i + 1];
        work[i] = cs;
        work[nm1 + i] = sn;
      }
      applyRight(U, nru, 'F', n, 0, work, work + nm1);
      applyLeft(C, ncc, 'F', n, 0, work, work + nm1);
    }
    double smax = 0.0;
    for (int64_t i = 0; i < n; ++i) smax = std::max(smax, std::fabs(d[i]));
    for (int64_t i = 0; i < n - 1; ++i) smax = std::max(smax, std::fabs(e[i]));
    // Threshold from a lower bound of the smallest singular value.
    double sminoa = std::fabs(d[0]);
    // mu follows the recurrence down the diagonal. For d = (2, 1) and e = (2) it goes from 2 to 1
    // * 2 / (2 + 2) = 0.5, and dividing by sqrt(2) gives 0.354, below the true smallest value of
    // about 0.685. Stopping at zero avoids 0 / 0 when the next e is zero too.
    if (sminoa != 0.0) {
      double mu = sminoa;
      for (int64_t i = 1; i < n; ++i) {
        mu = std::fabs(d[i]) * (mu / (mu + std::fabs(e[i - 1])));
        sminoa = std::min(sminoa, mu);
        if (sminoa == 0.0) break;
      }
    }
    sminoa /= std::sqrt(static_cast<double>(n));
    // The second term keeps the threshold positive when sminoa is zero, so negligible entries can
    // still be recognised in a singular matrix.
    const double thresh = std::max(
        tol * sminoa, static_cast<double>(maxitr) * (static_cast<double>(n) * (static_cast<double>(n) * unfl)));
    const int64_t maxit = saturatedSquareTimes(maxitr, n);
    // The starting values of oldll and oldm make the first block count as new, so idir is set
    // before its first use.
    int64_t iter = 0, oldll = -2, oldm = -2, m = n - 1;  // m: 0-based bottom row
    int idir = 0;
    while (m > 0) {
      // iter grows by the block length less one per sweep, so the budget counts rotation steps,
      // not sweeps: 600 for n = 10.
      if (iter > maxit) {
        int64_t info = 0;
        for (int64_t i = 0; i < n - 1; ++i)
          if (e[i] != 0.0) ++info;
        return info;
      }
      // Find the top ll of the unreduced block ending at m.
      double smaxb = std::fabs(d[m]);
      // Staying at -1 means no negligible e was found; the increment after the search then makes
      // the block start at row 0. smaxb collects the largest entry of the block for the shift
      // test.
      int64_t ll = -1;
      for (int64_t lll = 1; lll <= m; ++lll) {
        const int64_t k = m - lll;
        const double abss = std::fabs(d[k]), abse = std::fabs(e[k]);
        if (abse <= thresh) {
          ll = k;
          break;
        }
        smaxb = std::max({smaxb, abss, abse});
      }
      // A negligible e[ll] is set to exact zero, which splits the matrix. If it sits just above
      // d[m], that value has converged and m moves up; otherwise the block starts at ll + 1.
      if (ll >= 0) {
        e[ll] = 0.0;
        if (ll == m - 1) {
          --m;
          continue;
        }
      }
      ++ll;
      // d[ll .. m] is unreduced. A 2 x 2 block is finished directly.
      if (ll == m - 1) {
        double sigmn, sigmx, sinr, cosr, sinl, cosl;
        // The right rotation goes to the rows of VT, the left one to U and C. Afterwards m drops
        // by two and may become -1, which also ends the loop.
        dlasv2(d[m - 1], e[m - 1], d[m], sigmn, sigmx, sinr, cosr, sinl, cosl);
        d[m - 1] = sigmx;
        e[m - 1] = 0.0;
        d[m] = sigmn;
        if (ncvt > 0) drot(ncvt, VT.at(m - 1, 0), VT.cs, VT.at(m, 0), VT.cs, cosr, sinr);
        if (nru > 0) drot(nru, U.at(0, m - 1), U.rs, U.at(0, m), U.rs, cosl, sinl);
        if (ncc > 0) drot(ncc, C.at(m - 1, 0), C.cs, C.at(m, 0), C.cs, cosl, sinl);
        m -= 2;
        continue;
      }
      // A new block chooses the sweep direction.
      if (ll > oldm || m < oldll) idir = std::fabs(d[ll]) >= std::fabs(d[m]) ? 1 : 2;
      // Convergence tests.
      double sminl = 0.0;
      // Needed because break leaves only the inner scan. Once an entry is zeroed the block bounds
      // are stale, so the outer loop must search again before any sweep.
      bool deflated = false;
      if (idir == 1) {
        // Cheap test at the end where the sweep converges: an e this small relative to its
        // neighbouring d can go without the full scan.
        if (std::fabs(e[m - 1]) <= std::fabs(tol) * std::fabs(d[m])) {
          e[m - 1] = 0.0;
          continue;
        }
        // mu is a running estimate tied to the smallest singular value of the part scanned so far.
        // Comparing e with tol * mu, not with the largest entry, protects the relative accuracy of
        // tiny singular values.
        double mu = std::fabs(d[ll]);
        sminl = mu;
        for (int64_t lll = ll; lll < m; ++lll) {
          if (std::fabs(e[lll]) <= tol * mu) {
            e[lll] = 0.0;
            deflated = true;
            break;
          }
          mu = std::fabs(d[lll + 1]) * (mu / (mu + std::fabs(e[lll])));
          sminl = std::min(sminl, mu);
        }
      } else {
        if (std::fabs(e[ll]) <= std::fabs(tol) * std::fabs(d[ll])) {
          e[ll] = 0.0;
          continue;
        }
        // The same recurrence run upwards, matching a sweep that starts at the bottom.
        double mu = std::fabs(d[m]);
        sminl = mu;
        for (int64_t lll = m - 1; lll >= ll; --lll) {
          if (std::fabs(e[lll]) <= tol * mu) {
            e[lll] = 0.0;
            deflated = true;
            break;
          }
          mu = std::fabs(d[lll]) * (mu / (mu + std::fabs(e[lll])));
          sminl = std::min(sminl, mu);
        }
      }
      if (deflated) continue;
      // Remembering the block lets the next pass keep idir while it works inside the same range;
      // only a block lying wholly outside it picks a new direction.
      oldll = ll;
      oldm = m;
      // The shift: zero when it would not improve relative accuracy.
      double shift, r;
      // With n = 10 and tol = 100 eps, this holds once sminl / smaxb is 0.001 or less.
      if (static_cast<double>(n) * tol * (sminl / smaxb) <= std::max(eps, 0.01 * tol)) {
        shift = 0.0;
      } else {
        double sll;
        if (idir == 1) {
          sll = std::fabs(d[ll]);
          dlas2(d[m - 1], e[m - 1], d[m], shift, r);
        } else {
          sll = std::fabs(d[m]);
          dlas2(d[ll], e[ll], d[ll + 1], shift, r);
        }
        // The shift is the smaller singular value of the 2 x 2 at the converging end. If its
        // square is lost in rounding against that of the starting entry, the zero-shift sweep is
        // used instead.
        if (sll > 0.0 && (shift / sll) * (shift / sll) < eps) shift = 0.0;
      }
      iter += m - ll;
      const int64_t len = m - ll + 1;
      // In a downward sweep w0 and w1 hold the rotations for VT, and w2 and w3 those for U and C.
      // In an upward sweep the two pairs change roles.
      double* w0 = work;
      double* w1 = work + nm1;
      double* w2 = work + nm12;
      double* w3 = work + nm13;
      if (shift == 0.0) {
        if (idir == 1) {
          double cs = 1.0, oldcs = 1.0, sn = 0.0, oldsn = 0.0;
          for (int64_t i = ll; i < m; ++i) {
            dlartg(d[i] * cs, e[i], cs, sn, r);
            // e[i - 1] is written one step late because it needs the previous step's oldsn
            // together with this step's r.
            if (i > ll) e[i - 1] = oldsn * r;
            dlartg(oldcs * r, d[i + 1] * sn, oldcs, oldsn, d[i]);
            w0[i - ll] = cs;
            w1[i - ll] = sn;
            w2[i - ll] = oldcs;
            w3[i - ll] = oldsn;
          }
          const double h = d[m] * cs;
          d[m] = h * oldcs;
          e[m - 1] = h * oldsn;
          applyLeft(VT, ncvt, 'F', len, ll, w0, w1);
          applyRight(U, nru, 'F', len, ll, w2, w3);
          applyLeft(C, ncc, 'F', len, ll, w2, w3);
          if (std::fabs(e[m - 1]) <= thresh) e[m - 1] = 0.0;
        } else {
          double cs = 1.0, oldcs = 1.0, sn = 0.0, oldsn = 0.0;
          for (int64_t i = m; i > ll; --i) {
            dlartg(d[i] * cs, e[i - 1], cs, sn, r);
            if (i < m) e[i] = oldsn * r;
            dlartg(oldcs * r, d[i - 1] * sn, oldcs, oldsn, d[i]);
            // Index i - ll - 1 stands for the plane of rows i - 1 and i. The sweep runs from i up
            // to i - 1, while dlasr takes the lower index first, so the sines are negated.
            w0[i - ll - 1] = cs;
            w1[i - ll - 1] = -sn;
            w2[i - ll - 1] = oldcs;
            w3[i - ll - 1] = -oldsn;
          }
          const double h = d[ll] * cs;
          d[ll] = h * oldcs;
          e[ll] = h * oldsn;
          applyLeft(VT, ncvt, 'B', len, ll, w2, w3);
          applyRight(U, nru, 'B', len, ll, w0, w1);
          applyLeft(C, ncc, 'B', len, ll, w0, w1);
          if (std::fabs(e[ll]) <= thresh) e[ll] = 0.0;
        }
      } else if (idir == 1) {
        // Chase the bulge from the top.
        double f = (std::fabs(d[ll]) - shift) * (std::copysign(1.0, d[ll]) + shift / d[ll]);
        // f above equals (d^2 - shift^2) / d without forming squares: d = 4 and shift = 2 give 2 *
        // 1.5 = 3. A zero d[ll] would have made sminl zero and chosen the zero shift, so the
        // divisor is nonzero.
        double g = e[ll];
        for (int64_t i = ll; i < m; ++i) {
          double cosr, sinr, cosl, sinl;
          dlartg(f, g, cosr, sinr, r);
          if (i > ll) e[i - 1] = r;
          f = cosr * d[i] + sinr * e[i];
          e[i] = cosr * e[i] - sinr * d[i];
          g = sinr * d[i + 1];
          d[i + 1] = cosr * d[i + 1];
          dlartg(f, g, cosl, sinl, r);
          d[i] = r;
          f = cosl * e[i] + sinl * d[i + 1];
          d[i + 1] = cosl * d[i + 1] - sinl * e[i];
          // In the last step there is no further e inside the block, so no new bulge is created.
          if (i < m - 1) {
            g = sinl * e[i + 1];
            e[i + 1] = cosl * e[i + 1];
          }
          w0[i - ll] = cosr;
          w1[i - ll] = sinr;
          w2[i - ll] = cosl;
          w3[i - ll] = sinl;
        }
        e[m - 1] = f;
        applyLeft(VT, ncvt, 'F', len, ll, w0, w1);
        applyRight(U, nru, 'F', len, ll, w2, w3);
        applyLeft(C, ncc, 'F', len, ll, w2, w3);
        if (std::fabs(e[m - 1]) <= thresh) e[m - 1] = 0.0;
      } else {
        // Chase the bulge from the bottom.
        double f = (std::fabs(d[m]) - shift) * (std::copysign(1.0, d[m]) + shift / d[m]);
        // Mirror of the downward sweep: f comes from d[m], the bulge moves up, and e[ll] is the
        // entry driven towards zero.
        double g = e[m - 1];
        for (int64_t i = m; i > ll; --i) {
          double cosr, sinr, cosl, sinl;
          dlartg(f, g, cosr, sinr, r);
          if (i < m) e[i] = r;
          f = cosr * d[i] + sinr * e[i - 1];
          e[i - 1] = cosr * e[i - 1] - sinr * d[i];
          g = sinr * d[i - 1];
          d[i - 1] = cosr * d[i - 1];
          dlartg(f, g, cosl, sinl, r);
          d[i] = r;
          f = cosl * e[i - 1] + sinl * d[i - 1];
          d[i - 1] = cosl * d[i - 1] - sinl * e[i - 1];
          if (i > ll + 1) {
            g = sinl * e[i - 2];
            e[i - 2] = cosl * e[i - 2];
          }
          w0[i - ll - 1] = cosr;
          w1[i - ll - 1] = -sinr;
          w2[i - ll - 1] = cosl;
          w3[i - ll - 1] = -sinl;
        }
        e[ll] = f;
        if (std::fabs(e[ll]) <= thresh) e[ll] = 0.0;
        applyLeft(VT, ncvt, 'B', len, ll, w2, w3);
        applyRight(U, nru, 'B', len, ll, w0, w1);
        applyLeft(C, ncc, 'B', len, ll, w0, w1);
      }
    }
  }
  // Make the singular values non-negative.
  for (int64_t i = 0; i < n; ++i)
    if (d[i] < 0.0) {
      // Negating d[i] together with row i of VT leaves the product unchanged, so U and C need no
      // change.
      d[i] = -d[i];
      if (ncvt > 0)
        for (int64_t j = 0; j < ncvt; ++j) *VT.at(i, j) = -*VT.at(i, j);
    }
  // Selection sort into decreasing order, the vectors moving along.
  for (int64_t i = 0; i < n - 1; ++i) {
    // Each pass moves the smallest of the first last + 1 values to position last. (1, 3, 2)
    // becomes (2, 3, 1), then (3, 2, 1). The <= picks the last of equal values, which avoids a
    // needless swap when it is already in place.
    int64_t isub = 0;
    double smin = d[0];
    const int64_t last = n - 1 - i;
    for (int64_t j = 1; j <= last; ++j)
      if (d[j] <= smin) {
        isub = j;
        smin = d[j];
      }
    if (isub != last) {
      d[isub] = d[last];
      d[last] = smin;
      if (ncvt > 0) swapRuns(ncvt, VT.at(isub, 0), VT.at(last, 0), VT.cs);
      if (nru > 0) swapRuns(nru, U.at(0, isub), U.at(0, last), U.rs);
      if (ncc > 0) swapRuns(ncc, C.at(isub, 0), C.at(last, 0), C.cs);
    }
  }
  return 0;
}

}  // namespace details
}  // namespace linalg
}  // namespace k4core
}  // namespace qv
