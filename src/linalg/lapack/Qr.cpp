// Blocked Householder QR: the factorization, the explicit Q and the application of Q,
// with the public Matrix forms of the first two.
//
// The kernels address the matrix by strides; the block-reflector kernels are
// column-major only, so a row-major matrix hands them its column-major transpose:
// reflectors stored row-wise, the other side and the other transposition.

#include "linalg/lapack/Lapack.h"
#include "linalg/lapack/LapackCommon.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>

namespace qv {
namespace k4core {
namespace linalg {
namespace details {

// Factors a panel of nb columns, gathers its reflectors into a triangular factor T, and applies
// the transposed block to the columns on the right before moving on. An empty matrix returns
// before lwork is looked at, so it succeeds with any lwork but still writes work[0].
void dgeqrf(CBLAS_ORDER order, int64_t m, int64_t n, double* a, int64_t lda, double* tau, double* work, int64_t lwork) {
  const int64_t k = std::min(m, n);
  if (k == 0) {
    work[0] = 1.0;
    return;
  }
  int64_t nb = ilaenv(1, "DGEQRF", "", m, n, -1, -1);
  if (lwork < 0) {
    work[0] = static_cast<double>(n * nb);
    return;
  }
  if (lwork < std::max<int64_t>(1, n))
    throwShortWork("DGEQRF: insufficient work buffer size: %1% < %2%", lwork, std::max<int64_t>(1, n));
  const bool col = order == CblasColMajor;
  const int64_t rs = col ? 1 : lda, cs = col ? lda : 1;
  // T occupies the first ib rows of work and the scratch space of dlarfb the rows after them, both
  // with leading dimension n. They fit because ib + (n - i - ib) never exceeds n.
  const int64_t ldwork = n;
  const Blocking b = decideBlocking("DGEQRF", nb, k, ldwork, lwork, m, n, -1);
  nb = b.nb;
  auto A = [&](int64_t i, int64_t j) { return a + i * rs + j * cs; };
  int64_t i = 0;
  if (b.blocked(k)) {
    // With k = 200, nb = 32 and nx = 128, panels start at 0, 32 and 64; i ends at 96 and the
    // unblocked code below takes the remaining 104 reflectors.
    for (i = 0; i < k - b.nx; i += nb) {
      const int64_t ib = std::min(k - i, nb);
      dgeqr2(order, m - i, ib, A(i, i), lda, tau + i, work);
      // A wide matrix has columns to update even after its last panel.
      if (i + ib < n) {
        if (col) {
          dlarft('F', 'C', m - i, ib, A(i, i), lda, tau + i, work, ldwork);
          dlarfb(CblasLeft, CblasTrans, 'F', 'C', m - i, n - i - ib, ib, A(i, i), lda, work, ldwork, A(i, i + ib), lda,
                 work + ib, ldwork);
        } else {
          dlarft('F', 'R', m - i, ib, A(i, i), lda, tau + i, work, ldwork);
          dlarfb(CblasRight, CblasNoTrans, 'F', 'R', n - i - ib, m - i, ib, A(i, i), lda, work, ldwork, A(i, i + ib),
                 lda, work + ib, ldwork);
        }
      }
    }
  }
  if (i < k) dgeqr2(order, m - i, n - i, A(i, i), lda, tau + i, work);
  work[0] = static_cast<double>(b.iws);
}

// Builds Q from the last reflectors back to the first. Going backwards, each block changes only
// columns from i on, so the reflectors stored further left are still intact when their turn comes.
void dorgqr(CBLAS_ORDER order, int64_t m, int64_t n, int64_t k, double* a, int64_t lda, const double* tau, double* work,
            int64_t lwork) {
  int64_t nb = ilaenv(1, "DORGQR", " ", m, n, k, -1);
  if (answeredBeforeGenerating("DORGQR: insufficient work buffer size: %1% < %2%", nb, n, work, lwork)) return;
  const bool col = order == CblasColMajor;
  const int64_t rs = col ? 1 : lda, cs = col ? lda : 1;
  auto A = [&](int64_t i, int64_t j) { return a + i * rs + j * cs; };
  const int64_t ldwork = n;
  const Blocking b = decideBlocking("DORGQR", nb, k, ldwork, lwork, m, n, k);
  nb = b.nb;
  int64_t ki = 0, kk = 0;
  if (b.blocked(k)) {
    // Picks the same split as dgeqrf for equal nb and nx: k = 200, nb = 32 and nx = 128 give ki =
    // 64 and kk = 96, so the blocks start at 64, 32 and 0.
    ki = ((k - b.nx - 1) / nb) * nb;
    kk = std::min(k, ki + nb);
    // These entries still hold parts of R. The block updates below treat the columns as part of Q,
    // so they must be zero first.
    for (int64_t j = kk; j < n; ++j)
      for (int64_t l = 0; l < kk; ++l) *A(l, j) = 0.0;
  }
  if (kk < n) dorg2r(order, m - kk, n - kk, k - kk, A(kk, kk), lda, tau + kk, work);
  if (kk > 0) {
    for (int64_t i = ki; i >= 0; i -= nb) {
      // The block at ki can be shorter than nb when kk was capped at k.
      const int64_t ib = std::min(nb, k - i);
      if (i + ib < n) {
        if (col) {
          dlarft('F', 'C', m - i, ib, A(i, i), lda, tau + i, work, ldwork);
          dlarfb(CblasLeft, CblasNoTrans, 'F', 'C', m - i, n - i - ib, ib, A(i, i), lda, work, ldwork, A(i, i + ib),
                 lda, work + ib, ldwork);
        } else {
          dlarft('F', 'R', m - i, ib, A(i, i), lda, tau + i, work, ldwork);
          dlarfb(CblasRight, CblasTrans, 'F', 'R', n - i - ib, m - i, ib, A(i, i), lda, work, ldwork, A(i, i + ib), lda,
                 work + ib, ldwork);
        }
      }
      // Must come after dlarfb, which still needs the reflectors that dorg2r replaces with columns
      // of Q.
      dorg2r(order, m - i, ib, ib, A(i, i), lda, tau + i, work);
      for (int64_t j = i; j < i + ib; ++j)
        for (int64_t l = 0; l < i; ++l) *A(l, j) = 0.0;
    }
  }
  work[0] = static_cast<double>(b.iws);
}

}  // namespace details

// M and N are the sizes as the given order sees the matrix, so the tau check and its message use
// the oriented shape.
void dgeqrf(CBLAS_ORDER order, Matrix& A, Vector& tau, Vector& work) {
  checkOrder("DGEQRF", order);
  int64_t M, N;
  orient(order, A, M, N);
  const int64_t k = std::min(M, N);
  if (tau.size != k)
    throwWrongArgument((qv::toolbox::text::classicFormat(
                            "DGEQRF: Size of the scalar factor of the elementary reflections vector (%1%) "
                            "doesn't conform input matrix size (%2% by %3%). %1% != %4%") %
                        tau.size % M % N % k)
                           .str());
  // The kernel writes tau as consecutive entries, so it works on a contiguous view whatever the
  // stride of the vector.
  ContiguousVectorView<double> t(tau);
  // The lambda is a size query: with lwork = -1 the kernel writes the wanted size to q and leaves
  // the matrix and tau alone.
  prepareWork(work, std::max<int64_t>(1, N),
              [&](double* q) { details::dgeqrf(order, M, N, A.data, A.ld, t.data(), q, -1); });
  details::dgeqrf(order, M, N, A.data, A.ld, t.data(), work.data, work.size);
}

// The length of tau sets the number of reflectors k, while the matrix shape sets the number of
// columns of Q.
void dorgqr(CBLAS_ORDER order, Matrix& A, const Vector& tau, Vector& work) {
  checkOrder("DORGQR", order);
  int64_t M, N;
  orient(order, A, M, N);
  // Q has N orthonormal columns of length M, which cannot exist for M < N.
  if (M < N)
    throwWrongArgument((qv::toolbox::text::classicFormat(
                            "DORGQR: can't form the matrix Q explicitly for underdetermined matrix (%1% > %2%)") %
                        N % M)
                           .str());
  ContiguousVectorView<double> t(tau);
  prepareWork(work, std::max<int64_t>(1, N),
              [&](double* q) { details::dorgqr(order, M, N, t.size(), A.data, A.ld, t.data(), q, -1); });
  details::dorgqr(order, M, N, t.size(), A.data, A.ld, t.data(), work.data, work.size);
}

}  // namespace linalg
}  // namespace k4core
}  // namespace qv
