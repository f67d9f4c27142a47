// LQ factorization A = L Q: unblocked and blocked factorization, the explicit Q and the
// application of Q. Reflectors lie along the rows; the block-reflector kernels get the
// transposed problem (column-wise storage, the other side or transposition) when the
// matrix is row-major.

#include "linalg/lapack/Lapack.h"
#include "linalg/lapack/LapackCommon.h"

#include <algorithm>

namespace qv {
namespace k4core {
namespace linalg {
namespace details {

void dgelq2(CBLAS_ORDER order, int64_t m, int64_t n, double* a, int64_t lda, double* tau, double* work) {
  const bool col = order == CblasColMajor;
  const int64_t rs = col ? 1 : lda, cs = col ? lda : 1;
  auto A = [&](int64_t i, int64_t j) -> double& { return a[i * rs + j * cs]; };
  const int64_t k = std::min(m, n);
  for (int64_t i = 0; i < k; ++i) {
    // The reflector clears row i right of the diagonal and leaves L's element in A(i, i). In the
    // last column nothing follows, and the min keeps the address inside the row.
    dlarfg(n - i, A(i, i), &A(i, std::min(i + 1, n - 1)), cs, tau[i]);
    if (i < m - 1) {
      const double aii = A(i, i);
      // The reflector's leading 1 is not stored, so it stands on the diagonal while dlarf reads
      // the row as the vector; L's element is put back afterwards.
      A(i, i) = 1.0;
      dlarf(order, CblasRight, m - i - 1, n - i, &A(i, i), cs, tau[i], &A(i + 1, i), lda, work);
      A(i, i) = aii;
    }
  }
}

void dorgl2(CBLAS_ORDER order, int64_t m, int64_t n, int64_t k, double* a, int64_t lda, const double* tau,
            double* work) {
  if (m <= 0) return;
  const bool col = order == CblasColMajor;
  const int64_t rs = col ? 1 : lda, cs = col ? lda : 1;
  auto A = [&](int64_t i, int64_t j) -> double& { return a[i * rs + j * cs]; };
  // Rows from k on have no reflector of their own and start as rows of the identity.
  if (k < m) {
    for (int64_t j = 0; j < n; ++j) {
      for (int64_t l = k; l < m; ++l) A(l, j) = 0.0;
      if (j >= k && j < m) A(j, j) = 1.0;
    }
  }
  // Backwards, because the rows below are then already zero left of column i + 1, so reflector i
  // only has to touch columns i to n - 1.
  for (int64_t i = k - 1; i >= 0; --i) {
    if (i < n - 1) {
      if (i < m - 1) {
        A(i, i) = 1.0;
        dlarf(order, CblasRight, m - i - 1, n - i, &A(i, i), cs, tau[i], &A(i + 1, i), lda, work);
      }
      // Row i becomes row i of I - tau v v' with v(i) = 1. For tau = 1.6 and v(l) = 0.5 that is
      // -0.8 here and -0.6 on the diagonal.
      for (int64_t l = i + 1; l < n; ++l) A(i, l) *= -tau[i];
    }
    A(i, i) = 1.0 - tau[i];
    for (int64_t l = 0; l < i; ++l) A(i, l) = 0.0;
  }
}

void dgelqf(CBLAS_ORDER order, int64_t m, int64_t n, double* a, int64_t lda, double* tau, double* work, int64_t lwork) {
  const int64_t k = std::min(m, n);
  // An empty matrix reports 1 even when lwork asks for the size.
  if (k == 0) {
    work[0] = 1.0;
    return;
  }
  int64_t nb = ilaenv(1, "DGELQF", "", m, n, -1, -1);
  if (lwork < 0) {
    work[0] = static_cast<double>(nb * m);
    return;
  }
  if (lwork < std::max<int64_t>(1, m))
    throwShortWork("DGELQF: insufficient work buffer size: %1% < %2%", lwork, std::max<int64_t>(1, m));
  const bool col = order == CblasColMajor;
  const int64_t rs = col ? 1 : lda, cs = col ? lda : 1;
  auto A = [&](int64_t i, int64_t j) { return a + i * rs + j * cs; };
  const int64_t ldwork = m;
  const Blocking b = decideBlocking("DGELQF", nb, k, ldwork, lwork, m, n, -1);
  nb = b.nb;
  int64_t i = 0;
  if (b.blocked(k)) {
    // With nb = 32, nx = 128 and k = 170 the loop runs at i = 0 and 32 and leaves the last 106
    // reflectors to the unblocked call.
    for (i = 0; i < k - b.nx; i += nb) {
      const int64_t ib = std::min(k - i, nb);
      dgelq2(order, ib, n - i, A(i, i), lda, tau + i, work);
      if (i + ib < m) {
        if (col) {
          // The triangular factor takes the first ib rows of work and dlarfb's scratch the m - i -
          // ib rows after them, so both fit a leading dimension of m.
          dlarft('F', 'R', n - i, ib, A(i, i), lda, tau + i, work, ldwork);
          dlarfb(CblasRight, CblasNoTrans, 'F', 'R', m - i - ib, n - i, ib, A(i, i), lda, work, ldwork, A(i + ib, i),
                 lda, work + ib, ldwork);
        } else {
          // Row-major memory reads as the column-major transpose: reflector rows become columns,
          // and a product from the right becomes the transposed one from the left.
          dlarft('F', 'C', n - i, ib, A(i, i), lda, tau + i, work, ldwork);
          dlarfb(CblasLeft, CblasTrans, 'F', 'C', n - i, m - i - ib, ib, A(i, i), lda, work, ldwork, A(i + ib, i), lda,
                 work + ib, ldwork);
        }
      }
    }
  }
  if (i < k) dgelq2(order, m - i, n - i, A(i, i), lda, tau + i, work);
  work[0] = static_cast<double>(b.iws);
}

void dorglq(CBLAS_ORDER order, int64_t m, int64_t n, int64_t k, double* a, int64_t lda, const double* tau, double* work,
            int64_t lwork) {
  int64_t nb = ilaenv(1, "DORGLQ", " ", m, n, k, -1);
  if (lwork == -1) {
    work[0] = static_cast<double>(nb * std::max<int64_t>(1, m));
    return;
  }
  if (m <= 0) {
    work[0] = 1.0;
    return;
  }
  const bool col = order == CblasColMajor;
  const int64_t rs = col ? 1 : lda, cs = col ? lda : 1;
  auto A = [&](int64_t i, int64_t j) { return a + i * rs + j * cs; };
  const int64_t ldwork = m;
  const Blocking b = decideBlocking("DORGLQ", nb, k, ldwork, lwork, m, n, k);
  nb = b.nb;
  int64_t ki = 0, kk = 0;
  if (b.blocked(k)) {
    // ki starts the last block of the blocked code and kk ends it. For k = 170, nx = 128 and nb =
    // 32 they are 32 and 64, the same split as in dgelqf.
    ki = ((k - b.nx - 1) / nb) * nb;
    kk = std::min(k, ki + nb);
    // The unblocked call below only sees columns from kk on, so the part left of them is cleared
    // here.
    for (int64_t j = 0; j < kk; ++j)
      for (int64_t l = kk; l < m; ++l) *A(l, j) = 0.0;
  }
  if (kk < m) dorgl2(order, m - kk, n - kk, k - kk, A(kk, kk), lda, tau + kk, work);
  if (kk > 0) {
    for (int64_t i = ki; i >= 0; i -= nb) {
      const int64_t ib = std::min(nb, k - i);
      if (i + ib < m) {
        if (col) {
          dlarft('F', 'R', n - i, ib, A(i, i), lda, tau + i, work, ldwork);
          dlarfb(CblasRight, CblasTrans, 'F', 'R', m - i - ib, n - i, ib, A(i, i), lda, work, ldwork, A(i + ib, i), lda,
                 work + ib, ldwork);
        } else {
          dlarft('F', 'C', n - i, ib, A(i, i), lda, tau + i, work, ldwork);
          dlarfb(CblasLeft, CblasNoTrans, 'F', 'C', n - i, m - i - ib, ib, A(i, i), lda, work, ldwork, A(i + ib, i),
                 lda, work + ib, ldwork);
        }
      }
      // Has to follow dlarfb, because it overwrites this block's reflectors with rows of Q.
      dorgl2(order, ib, n - i, ib, A(i, i), lda, tau + i, work);
      for (int64_t l = i; l < i + ib; ++l)
        for (int64_t j = 0; j < i; ++j) *A(l, j) = 0.0;
    }
  }
  work[0] = static_cast<double>(b.iws);
}

}  // namespace details
}  // namespace linalg
}  // namespace k4core
}  // namespace qv
