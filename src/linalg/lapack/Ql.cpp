// The explicit Q of a QL factorization: the last n columns of H(k-1) ... H(1) H(0),
// unblocked and blocked. Elements are addressed by strides; the block-reflector kernels
// get the transposed problem when the matrix is row-major.

#include "linalg/lapack/Lapack.h"
#include "linalg/lapack/LapackCommon.h"

#include <algorithm>

namespace qv {
namespace k4core {
namespace linalg {
namespace details {

// Starts from unit columns and applies H(0), H(1), ... in rising order, so each reflector meets
// the product of the earlier ones. Needs m >= n >= k. With m = 5, n = 3, k = 2, column 0 gets its
// 1 in row 2, and the reflectors in columns 1 and 2 have their unit elements in rows 3 and 4.
void dorg2l(CBLAS_ORDER order, int64_t m, int64_t n, int64_t k, double* a, int64_t lda, const double* tau,
            double* work) {
  // dorgql passes n - kk = 0 when its blocks cover all columns.
  if (n <= 0) return;
  const bool col = order == CblasColMajor;
  const int64_t rs = col ? 1 : lda, cs = col ? lda : 1;
  auto A = [&](int64_t i, int64_t j) -> double& { return a[i * rs + j * cs]; };
  for (int64_t j = 0; j < n - k; ++j) {
    for (int64_t l = 0; l < m; ++l) A(l, j) = 0.0;
    A(m - n + j, j) = 1.0;
  }
  for (int64_t i = 0; i < k; ++i) {
    const int64_t ii = n - k + i;
    const int64_t r = m - n + ii;  // row of the reflector's unit element
    // dlarf reads the whole vector, unit element included, so the 1 must be stored first. The
    // column can be turned into H(i) times a unit vector only afterwards, since that overwrites
    // the reflector.
    A(r, ii) = 1.0;
    dlarf(order, CblasLeft, r + 1, ii, &A(0, ii), rs, tau[i], a, lda, work);
    for (int64_t l = 0; l < r; ++l) A(l, ii) *= -tau[i];
    A(r, ii) = 1.0 - tau[i];
    for (int64_t l = r + 1; l < m; ++l) A(l, ii) = 0.0;
  }
}

void dorgql(CBLAS_ORDER order, int64_t m, int64_t n, int64_t k, double* a, int64_t lda, const double* tau, double* work,
            int64_t lwork) {
  int64_t nb = n > 0 ? ilaenv(1, "DORGQL", " ", m, n, k, -1) : 1;
  if (answeredBeforeGenerating("DORGQL: Insufficient work buffer size: %1% < %2%", nb, n, work, lwork)) return;
  const bool col = order == CblasColMajor;
  const int64_t rs = col ? 1 : lda, cs = col ? lda : 1;
  auto A = [&](int64_t i, int64_t j) { return a + i * rs + j * cs; };
  const int64_t ldwork = n;
  const Blocking b = decideBlocking("DORGQL", nb, k, ldwork, lwork, m, n, k);
  nb = b.nb;
  int64_t kk = 0;
  if (b.blocked(k)) {
    // The blocks take the last kk columns, rounded up to whole blocks so that at most nx
    // reflectors stay unblocked. With k = 300, nx = 128 and nb = 32, kk = 192 and 108 remain.
    kk = std::min(k, ((k - b.nx + nb - 1) / nb) * nb);
    for (int64_t j = 0; j < n - kk; ++j)
      for (int64_t l = m - kk; l < m; ++l) *A(l, j) = 0.0;
  }
  dorg2l(order, m - kk, n - kk, k - kk, a, lda, tau, work);
  if (kk > 0) {
    for (int64_t i = k - kk; i < k; i += nb) {
      const int64_t ib = std::min(nb, k - i);
      const int64_t c0 = n - k + i;  // first column of the block
      if (c0 > 0) {
        // Rows from r down lie below every unit element of this block, so its reflectors do not
        // touch them.
        const int64_t r = m - k + i + ib;
        double* v = A(0, c0);
        if (col) {
          dlarft('B', 'C', r, ib, v, lda, tau + i, work, ldwork);
          dlarfb(CblasLeft, CblasNoTrans, 'B', 'C', r, c0, ib, v, lda, work, ldwork, a, lda, work + ib, ldwork);
        } else {
          dlarft('B', 'R', r, ib, v, lda, tau + i, work, ldwork);
          dlarfb(CblasRight, CblasTrans, 'B', 'R', c0, r, ib, v, lda, work, ldwork, a, lda, work + ib, ldwork);
        }
      }
      // This overwrites the block's reflectors, so it must follow the update of the columns to the
      // left.
      dorg2l(order, m - k + i + ib, ib, ib, A(0, c0), lda, tau + i, work);
      for (int64_t j = c0; j < c0 + ib; ++j)
        for (int64_t l = m - k + i + ib; l < m; ++l) *A(l, j) = 0.0;
    }
  }
  work[0] = static_cast<double>(b.iws);
}

}  // namespace details
}  // namespace linalg
}  // namespace k4core
}  // namespace qv
