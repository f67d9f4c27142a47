// Reduction of a general matrix to bidiagonal form B = Q' A P by Householder
// reflectors from both sides, unblocked and in panels of nb rows and columns whose
// update of the rest is two matrix products; and the formation or application of Q and
// P'. Elements are addressed by strides, so both storage orders run the same algorithm.

#include "linalg/Kernels.h"
#include "linalg/lapack/Lapack.h"
#include "linalg/lapack/LapackCommon.h"

#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>

namespace qv {
namespace k4core {
namespace linalg {
namespace details {

namespace {

// Reduces a matrix to bidiagonal form and later rebuilds or applies the two orthogonal factors.
// dgebrd works through panels with dlabrd, updates the trailing block with two products, and hands
// the remainder to dgebd2. The reflector vectors stay in A beside the bidiagonal, with their
// factors in tauq and taup; dorgbr and dormbr read them from there. When m >= n the result is
// upper bidiagonal and column reflectors start on the diagonal; otherwise it is lower and they
// start one row below. That offset explains the shifted cases in the last two functions.
struct Strides {
  int64_t rs, cs;
  Strides(CBLAS_ORDER order, int64_t ld) : rs(order == CblasColMajor ? 1 : ld), cs(order == CblasColMajor ? ld : 1) {}
};

inline void scale(int64_t n, double alpha, double* x, int64_t incx) {
  for (int64_t i = 0; i < n; ++i) x[i * incx] *= alpha;
}

// The query answer and the empty return shared by the generation and the application
// of Q and P'; true when the call is answered.
bool answeredQueryOrEmpty(int64_t lwork, int64_t lwkopt, int64_t m, int64_t n, double* work) {
  // The query is tested before the empty case, so asking about an empty matrix still reports
  // lwkopt.
  if (lwork == -1) {
    work[0] = static_cast<double>(lwkopt);
    return true;
  }
  if (m == 0 || n == 0) {
    work[0] = 1.0;
    return true;
  }
  return false;
}

}  // namespace

// Builds Q of order n when the n - 1 column reflectors start one row below the diagonal. Their
// vectors move one column right, row 0 and column 0 become those of the identity, and dorgqr fills
// the trailing block. Requires n >= 1, since A(0, 0) is written unconditionally.
void dorgqrShifted(CBLAS_ORDER order, int64_t n, double* a, int64_t lda, const double* tau, double* work,
                   int64_t lwork) {
  const Strides s(order, lda);
  auto A = [&](int64_t i, int64_t j) -> double& { return a[i * s.rs + j * s.cs]; };
  // Runs from the last column back so that column j - 1 is read before it is overwritten. For n =
  // 3 the only vector element moved is A(2, 0), to A(2, 1).
  for (int64_t j = n - 1; j >= 1; --j) {
    A(0, j) = 0.0;
    for (int64_t i = j + 1; i < n; ++i) A(i, j) = A(i, j - 1);
  }
  A(0, 0) = 1.0;
  for (int64_t i = 1; i < n; ++i) A(i, 0) = 0.0;
  if (n > 1) dorgqr(order, n - 1, n - 1, n - 1, &A(1, 1), lda, tau, work, lwork);
}

// Unblocked reduction that alternates one column and one row reflector and applies each to the
// rest at once. d receives min(m, n) entries and e one fewer. work must hold max(m, n) doubles,
// since dlarf is used from both sides.
void dgebd2(CBLAS_ORDER order, int64_t m, int64_t n, double* a, int64_t lda, double* d, double* e, double* tauq,
            double* taup, double* work) {
  const Strides s(order, lda);
  auto A = [&](int64_t i, int64_t j) -> double& { return a[i * s.rs + j * s.cs]; };
  if (m >= n) {
    for (int64_t i = 0; i < n; ++i) {
      // The std::min keeps the tail pointer inside the matrix when the reflector has length 1 and
      // so no tail.
      dlarfg(m - i, A(i, i), &A(std::min(i + 1, m - 1), i), s.rs, tauq[i]);
      d[i] = A(i, i);
      // Storing the implied leading 1 lets dlarf read the whole vector from A; the diagonal value
      // is put back from d[i] afterwards.
      A(i, i) = 1.0;
      if (i < n - 1) dlarf(order, CblasLeft, m - i, n - i - 1, &A(i, i), s.rs, tauq[i], &A(i, i + 1), lda, work);
      A(i, i) = d[i];
      if (i < n - 1) {
        // The row reflector starts right of the diagonal. Including column i would fill in the
        // zeros the column reflector has just made there.
        dlarfg(n - i - 1, A(i, i + 1), &A(i, std::min(i + 2, n - 1)), s.cs, taup[i]);
        e[i] = A(i, i + 1);
        A(i, i + 1) = 1.0;
        dlarf(order, CblasRight, m - i - 1, n - i - 1, &A(i, i + 1), s.cs, taup[i], &A(i + 1, i + 1), lda, work);
        A(i, i + 1) = e[i];
      } else {
        // The last column has no row entries left to eliminate; a zero factor makes this reflector
        // the identity.
        taup[i] = 0.0;
      }
    }
  } else {
    for (int64_t i = 0; i < m; ++i) {
      // For a wide matrix the row reflector comes first and starts on the diagonal, and the column
      // reflector starts one row below.
      dlarfg(n - i, A(i, i), &A(i, std::min(i + 1, n - 1)), s.cs, taup[i]);
      d[i] = A(i, i);
      A(i, i) = 1.0;
      if (i < m - 1) dlarf(order, CblasRight, m - i - 1, n - i, &A(i, i), s.cs, taup[i], &A(i + 1, i), lda, work);
      A(i, i) = d[i];
      if (i < m - 1) {
        dlarfg(m - i - 1, A(i + 1, i), &A(std::min(i + 2, m - 1), i), s.rs, tauq[i]);
        e[i] = A(i + 1, i);
        A(i + 1, i) = 1.0;
        dlarf(order, CblasLeft, m - i - 1, n - i - 1, &A(i + 1, i), s.rs, tauq[i], &A(i + 1, i + 1), lda, work);
        A(i + 1, i) = e[i];
      } else {
        tauq[i] = 0.0;
      }
    }
  }
}

// Reduces the first nb rows and columns only and leaves the trailing block untouched. It returns X
// and Y so that the caller can subtract V Y' and X U', where V and U' are the reflector vectors
// stored in A. The off-diagonal and diagonal positions used by the reflectors are left at 1, as
// those products need them; the true values are in d and e.
void dlabrd(CBLAS_ORDER order, int64_t m, int64_t n, int64_t nb, double* a, int64_t lda, double* d, double* e,
            double* tauq, double* taup, double* x, int64_t ldx, double* y, int64_t ldy) {
  if (m <= 0 || n <= 0) return;
  const Strides sa(order, lda), sx(order, ldx), sy(order, ldy);
  auto A = [&](int64_t i, int64_t j) -> double* { return a + i * sa.rs + j * sa.cs; };
  auto X = [&](int64_t i, int64_t j) -> double* { return x + i * sx.rs + j * sx.cs; };
  auto Y = [&](int64_t i, int64_t j) -> double* { return y + i * sy.rs + j * sy.cs; };
  const int64_t ar = sa.rs, ac = sa.cs, xr = sx.rs, xc = sx.cs, yr = sy.rs, yc = sy.cs;
  const CBLAS_TRANSPOSE N = CblasNoTrans, T = CblasTrans;
  if (m >= n) {
    for (int64_t i = 0; i < nb; ++i) {
      // Column i of A with the updates of the previous steps.
      cblas_dgemv(order, N, m - i, i, -1.0, A(i, 0), lda, Y(i, 0), yc, 1.0, A(i, i), ar);
      // Earlier reflectors were not applied to this column when they were made, so both parts of
      // the delayed update must be subtracted before dlarfg sees it.
      cblas_dgemv(order, N, m - i, i, -1.0, X(i, 0), ldx, A(0, i), ar, 1.0, A(i, i), ar);
      dlarfg(m - i, *A(i, i), A(std::min(i + 1, m - 1), i), ar, tauq[i]);
      d[i] = *A(i, i);
      if (i < n - 1) {
        *A(i, i) = 1.0;
        // Column i of Y.
        cblas_dgemv(order, T, m - i, n - i - 1, 1.0, A(i, i + 1), lda, A(i, i), ar, 0.0, Y(i + 1, i), yr);
        // Y(0, i) to Y(i - 1, i) serve as scratch for the short products. The column that counts
        // starts at row i + 1 and ends as tauq[i] times A'v, corrected for the updates still
        // pending in A.
        cblas_dgemv(order, T, m - i, i, 1.0, A(i, 0), lda, A(i, i), ar, 0.0, Y(0, i), yr);
        cblas_dgemv(order, N, n - i - 1, i, -1.0, Y(i + 1, 0), ldy, Y(0, i), yr, 1.0, Y(i + 1, i), yr);
        cblas_dgemv(order, T, m - i, i, 1.0, X(i, 0), ldx, A(i, i), ar, 0.0, Y(0, i), yr);
        cblas_dgemv(order, T, i, n - i - 1, -1.0, A(0, i + 1), lda, Y(0, i), yr, 1.0, Y(i + 1, i), yr);
        scale(n - i - 1, tauq[i], Y(i + 1, i), yr);
        // Row i of A.
        cblas_dgemv(order, N, n - i - 1, i + 1, -1.0, Y(i + 1, 0), ldy, A(i, 0), ac, 1.0, A(i, i + 1), ac);
        // Row i takes i + 1 columns of Y, because the column reflector just made affects it, but
        // only i columns of X, since column i of X depends on the row reflector made next.
        cblas_dgemv(order, T, i, n - i - 1, -1.0, A(0, i + 1), lda, X(i, 0), xc, 1.0, A(i, i + 1), ac);
        dlarfg(n - i - 1, *A(i, i + 1), A(i, std::min(i + 2, n - 1)), ac, taup[i]);
        e[i] = *A(i, i + 1);
        *A(i, i + 1) = 1.0;
        // Column i of X.
        cblas_dgemv(order, N, m - i - 1, n - i - 1, 1.0, A(i + 1, i + 1), lda, A(i, i + 1), ac, 0.0, X(i + 1, i), xr);
        // The top of column i of X is scratch in the same way, first for Y'u and then for the
        // products with the upper rows of A.
        cblas_dgemv(order, T, n - i - 1, i + 1, 1.0, Y(i + 1, 0), ldy, A(i, i + 1), ac, 0.0, X(0, i), xr);
        cblas_dgemv(order, N, m - i - 1, i + 1, -1.0, A(i + 1, 0), lda, X(0, i), xr, 1.0, X(i + 1, i), xr);
        cblas_dgemv(order, N, i, n - i - 1, 1.0, A(0, i + 1), lda, A(i, i + 1), ac, 0.0, X(0, i), xr);
        cblas_dgemv(order, N, m - i - 1, i, -1.0, X(i + 1, 0), ldx, X(0, i), xr, 1.0, X(i + 1, i), xr);
        scale(m - i - 1, taup[i], X(i + 1, i), xr);
      }
    }
  } else {
    // Wide case: rows and columns trade places, so X is formed before Y and column i below the
    // diagonal is updated with i + 1 columns of X.
    for (int64_t i = 0; i < nb; ++i) {
      // Row i of A.
      cblas_dgemv(order, N, n - i, i, -1.0, Y(i, 0), ldy, A(i, 0), ac, 1.0, A(i, i), ac);
      cblas_dgemv(order, T, i, n - i, -1.0, A(0, i), lda, X(i, 0), xc, 1.0, A(i, i), ac);
      dlarfg(n - i, *A(i, i), A(i, std::min(i + 1, n - 1)), ac, taup[i]);
      d[i] = *A(i, i);
      if (i < m - 1) {
        *A(i, i) = 1.0;
        // Column i of X.
        cblas_dgemv(order, N, m - i - 1, n - i, 1.0, A(i + 1, i), lda, A(i, i), ac, 0.0, X(i + 1, i), xr);
        cblas_dgemv(order, T, n - i, i, 1.0, Y(i, 0), ldy, A(i, i), ac, 0.0, X(0, i), xr);
        cblas_dgemv(order, N, m - i - 1, i, -1.0, A(i + 1, 0), lda, X(0, i), xr, 1.0, X(i + 1, i), xr);
        cblas_dgemv(order, N, i, n - i, 1.0, A(0, i), lda, A(i, i), ac, 0.0, X(0, i), xr);
        cblas_dgemv(order, N, m - i - 1, i, -1.0, X(i + 1, 0), ldx, X(0, i), xr, 1.0, X(i + 1, i), xr);
        scale(m - i - 1, taup[i], X(i + 1, i), xr);
        // Column i of A.
        cblas_dgemv(order, N, m - i - 1, i, -1.0, A(i + 1, 0), lda, Y(i, 0), yc, 1.0, A(i + 1, i), ar);
        cblas_dgemv(order, N, m - i - 1, i + 1, -1.0, X(i + 1, 0), ldx, A(0, i), ar, 1.0, A(i + 1, i), ar);
        dlarfg(m - i - 1, *A(i + 1, i), A(std::min(i + 2, m - 1), i), ar, tauq[i]);
        e[i] = *A(i + 1, i);
        *A(i + 1, i) = 1.0;
        // Column i of Y.
        cblas_dgemv(order, T, m - i - 1, n - i - 1, 1.0, A(i + 1, i + 1), lda, A(i + 1, i), ar, 0.0, Y(i + 1, i), yr);
        cblas_dgemv(order, T, m - i - 1, i, 1.0, A(i + 1, 0), lda, A(i + 1, i), ar, 0.0, Y(0, i), yr);
        cblas_dgemv(order, N, n - i - 1, i, -1.0, Y(i + 1, 0), ldy, Y(0, i), yr, 1.0, Y(i + 1, i), yr);
        cblas_dgemv(order, T, m - i - 1, i + 1, 1.0, X(i + 1, 0), ldx, A(i + 1, i), ar, 0.0, Y(0, i), yr);
        cblas_dgemv(order, T, i + 1, n - i - 1, -1.0, A(0, i + 1), lda, Y(0, i), yr, 1.0, Y(i + 1, i), yr);
        scale(n - i - 1, tauq[i], Y(i + 1, i), yr);
      } else {
        // The last row has nothing below it, so its column reflector is the identity.
        tauq[i] = 0.0;
      }
    }
  }
}

// Needs lwork of at least max(1, m, n) unless it is negative, which is a size query. On return d
// and e hold the bidiagonal and A the reflectors.
void dgebrd(CBLAS_ORDER order, int64_t m, int64_t n, double* a, int64_t lda, double* d, double* e, double* tauq,
            double* taup, double* work, int64_t lwork) {
  int64_t nb = std::max<int64_t>(1, ilaenv(1, "DGEBRD", " ", m, n, -1, -1));
  if (lwork < 0) {
    work[0] = static_cast<double>(nb * (m + n));
    return;
  }
  const int64_t minimal = std::max<int64_t>({1, m, n});
  if (lwork < minimal) throwShortWork("DGEBRD: insufficient work buffer size: %1% < %2%", lwork, minimal);
  const int64_t minmn = std::min(m, n);
  if (minmn == 0) {
    work[0] = 1.0;
    return;
  }
  // nx is the crossover: once no more than nx rows or columns remain, the unblocked code takes
  // over. Starting it at minmn means no panels at all.
  int64_t ws = std::max(m, n), nx = minmn;
  if (nb > 1 && nb < minmn) {
    nx = std::max(nb, ilaenv(3, "DGEBRD", " ", m, n, -1, -1));
    if (nx < minmn) {
      ws = (m + n) * nb;
      if (lwork < ws) {
        // With too little room the panel shrinks to what fits: m + n = 160 and lwork = 2000 give
        // nb = 12, if that is not below the smallest useful block. Failing that, the whole matrix
        // goes to dgebd2.
        if (lwork >= (m + n) * ilaenv(2, "DGEBRD", " ", m, n, -1, -1)) {
          nb = lwork / (m + n);
        } else {
          nb = 1;
          nx = minmn;
        }
      }
    }
  }
  const bool col = order == CblasColMajor;
  const Strides s(order, lda);
  auto A = [&](int64_t i, int64_t j) -> double* { return a + i * s.rs + j * s.cs; };
  // X (m x nb) and then Y (n x nb) in the order of A.
  const int64_t ldx = col ? m : nb, ldy = col ? n : nb;
  double* x = work;
  double* y = work + nb * m;
  // Row strides of X and Y, used to skip their first nb rows, which belong to the panel and not to
  // the trailing block.
  const int64_t xrs = col ? 1 : ldx, yrs = col ? 1 : ldy;
  int64_t i = 0;
  // nx is never below nb, so a panel cannot run past minmn. With minmn = 100, nx = 40 and nb = 32,
  // panels start at 0 and 32 and dgebd2 gets the last 36.
  for (; i < minmn - nx; i += nb) {
    dlabrd(order, m - i, n - i, nb, A(i, i), lda, d + i, e + i, tauq + i, taup + i, x, ldx, y, ldy);
    const int64_t mr = m - i - nb, nr = n - i - nb;
    cblas_dgemm(order, CblasNoTrans, CblasTrans, mr, nr, nb, -1.0, A(i + nb, i), lda, y + nb * yrs, ldy, 1.0,
                A(i + nb, i + nb), lda);
    cblas_dgemm(order, CblasNoTrans, CblasNoTrans, mr, nr, nb, -1.0, x + nb * xrs, ldx, A(i, i + nb), lda, 1.0,
                A(i + nb, i + nb), lda);
    // The bidiagonal entries go back only after both products, which read the ones stored in their
    // places as part of the reflector vectors.
    for (int64_t j = i; j < i + nb; ++j) {
      *A(j, j) = d[j];
      if (m >= n)
        *A(j, j + 1) = e[j];
      else
        *A(j + 1, j) = e[j];
    }
  }
  dgebd2(order, m - i, n - i, A(i, i), lda, d + i, e + i, tauq + i, taup + i, work);
  // Reports the size for the full block length, even if a short buffer forced a smaller nb.
  work[0] = static_cast<double>(ws);
}

// Forms Q for 'Q' and P' for any other vect, overwriting the reflectors in a. k is the other
// dimension of the matrix that was reduced: after a 4 x 6 reduction, Q comes from m = n = 4 and k
// = 6, which takes the shifted path with three reflectors.
void dorgbr(CBLAS_ORDER order, char vect, int64_t m, int64_t n, int64_t k, double* a, int64_t lda, const double* tau,
            double* work, int64_t lwork) {
  const bool wantq = vect == 'Q';
  const int64_t mn = std::min(m, n);
  if (wantq ? (n > m || n < std::min(m, k)) : (m > n || m < std::min(n, k))) {
    const char* fmt = wantq ? "Unconformed dimensions in dorgbr(order, vect=%1%, m=%2%, n=%3%, k=%4%, ...): expected "
                              "min(m, k) <= n <= m"
                            : "Unconformed dimensions in dorgbr(order, vect=%1%, m=%2%, n=%3%, k=%4%, ...): expected "
                              "min(n, k) <= m <= n";
    QV_THROW(UnconformedDimensions() << toolbox::exception::ErrMessage(
                 (qv::toolbox::text::classicFormat(fmt) % vect % m % n % k).str()));
  }
  const int64_t minimal = std::max<int64_t>(1, mn);
  if (lwork != -1 && lwork < minimal)
    throwShortWork("DORGBR: insufficient work buffer size: %1% < %2%", lwork, minimal);
  double answer = 1.0;
  if (wantq) {
    // The size queries write to a local, so work is touched only once the answer is known. The
    // branches mirror those that do the job below.
    if (m >= k)
      dorgqr(order, m, n, k, a, lda, tau, &answer, -1);
    else if (m > 1)
      dorgqr(order, m - 1, m - 1, m - 1, a, lda, tau, &answer, -1);
  } else {
    if (k < n)
      dorglq(order, m, n, k, a, lda, tau, &answer, -1);
    else if (n > 1)
      dorglq(order, n - 1, n - 1, n - 1, a, lda, tau, &answer, -1);
  }
  const int64_t lwkopt = std::max<int64_t>(mn, static_cast<int64_t>(answer));
  if (answeredQueryOrEmpty(lwork, lwkopt, m, n, work)) return;
  const Strides s(order, lda);
  auto A = [&](int64_t i, int64_t j) -> double& { return a[i * s.rs + j * s.cs]; };
  if (wantq) {
    if (m >= k) {
      dorgqr(order, m, n, k, a, lda, tau, work, lwork);
    } else {
      dorgqrShifted(order, m, a, lda, tau, work, lwork);
    }
  } else {
    if (k < n) {
      dorglq(order, m, n, k, a, lda, tau, work, lwork);
    } else {
      // Shift the reflectors one row down.
      A(0, 0) = 1.0;
      for (int64_t i = 1; i < n; ++i) A(i, 0) = 0.0;
      // Each column is copied from the bottom up so that a source is read before it is
      // overwritten. For j = 3, A(1, 3) moves to A(2, 3), then A(0, 3) to A(1, 3), and A(0, 3)
      // becomes 0.
      for (int64_t j = 1; j < n; ++j) {
        for (int64_t i = j - 1; i >= 1; --i) A(i, j) = A(i - 1, j);
        A(0, j) = 0.0;
      }
      if (n > 1) dorglq(order, n - 1, n - 1, n - 1, &A(1, 1), lda, tau, work, lwork);
    }
  }
  work[0] = static_cast<double>(lwkopt);
}

// Multiplies C by Q, or by P for any other vect, or by the transpose, without forming the factor.
// nq is the order of that factor and nw the other dimension of C, which sets the least workspace.
void dormbr(CBLAS_ORDER order, char vect, CBLAS_SIDE side, CBLAS_TRANSPOSE trans, int64_t m, int64_t n, int64_t k,
            double* a, int64_t lda, const double* tau, double* c, int64_t ldc, double* work, int64_t lwork) {
  const bool applyq = vect == 'Q', left = side == CblasLeft, notran = trans == CblasNoTrans;
  const int64_t nq = left ? m : n, nw = left ? n : m;
  const int64_t minimal = std::max<int64_t>(1, nw);
  if (lwork != -1 && lwork < minimal)
    throwShortWork("DORMBR: insufficient work buffer size: %1% < %2%", lwork, minimal);
  const char opts[3] = {left ? 'L' : 'R', notran ? 'N' : 'T', '\0'};
  const char* name = applyq ? "DORMQR" : "DORMLQ";
  const int64_t nb = left ? ilaenv(1, name, opts, m - 1, n, m - 1, -1) : ilaenv(1, name, opts, m, n - 1, n - 1, -1);
  const int64_t lwkopt = nb * minimal;
  if (answeredQueryOrEmpty(lwork, lwkopt, m, n, work)) return;
  const Strides sa(order, lda), sc(order, ldc);
  // Element (1, 0) of C for the left side, (0, 1) for the right.
  double* c1 = left ? c + sc.rs : c + sc.cs;
  // In the shifted case the factor has an identity first row and column, so the first row of C
  // (left) or its first column (right) stays as it is.
  const int64_t m1 = left ? m - 1 : m, n1 = left ? n : n - 1;
  if (applyq) {
    if (nq >= k)
      dormqr(order, side, trans, m, n, k, a, lda, tau, c, ldc, work, lwork);
    else if (nq > 1)
      dormqr(order, side, trans, m1, n1, nq - 1, a + sa.rs, lda, tau, c1, ldc, work, lwork);
  } else {
    // The stored row reflectors define P' for dormlq, so applying P itself means asking for the
    // transpose, and the reverse.
    const CBLAS_TRANSPOSE transt = notran ? CblasTrans : CblasNoTrans;
    // Strict, unlike the test for Q: a square matrix is reduced to upper form, where row
    // reflectors already start one column right and number only nq - 1.
    if (nq > k)
      dormlq(order, side, transt, m, n, k, a, lda, tau, c, ldc, work, lwork);
    else if (nq > 1)
      dormlq(order, side, transt, m1, n1, nq - 1, a + sa.cs, lda, tau, c1, ldc, work, lwork);
  }
  work[0] = static_cast<double>(lwkopt);
}

}  // namespace details
}  // namespace linalg
}  // namespace k4core
}  // namespace qv
