// Products of a matrix C with the orthogonal factor of a QR factorization (reflectors
// down the columns, Q = H(0) H(1) ... H(k-1)) or of an LQ factorization (reflectors
// along the rows, Q = H(k-1) ... H(1) H(0)): Q C, Q' C, C Q or C Q', one reflector at a
// time or in blocks. Elements are addressed by strides; the block-reflector kernels are
// column-major only and get the transposed problem for row-major storage.

#include "linalg/lapack/Lapack.h"
#include "linalg/lapack/LapackCommon.h"

#include <algorithm>

namespace qv {
namespace k4core {
namespace linalg {
namespace details {

namespace {

// Whether the reflectors go first to last: Q C applies H(k-1) first for QR and H(0)
// first for LQ.
bool forwardOrder(bool lq, bool left, bool notran) { return lq ? left == notran : left != notran; }

inline CBLAS_TRANSPOSE flip(CBLAS_TRANSPOSE t) { return t == CblasNoTrans ? CblasTrans : CblasNoTrans; }
inline CBLAS_SIDE flip(CBLAS_SIDE s) { return s == CblasLeft ? CblasRight : CblasLeft; }

// The shared protocol of dormqr and dormlq.
void applyQ(bool lq, CBLAS_ORDER order, CBLAS_SIDE side, CBLAS_TRANSPOSE trans, int64_t m, int64_t n, int64_t k,
            double* a, int64_t lda, const double* tau, double* c, int64_t ldc, double* work, int64_t lwork) {
  if (m == 0 || n == 0 || k == 0) {
    work[0] = 1.0;
    return;
  }
  const char* name = lq ? "DORMLQ" : "DORMQR";
  const bool left = side == CblasLeft, notran = trans == CblasNoTrans;
  const int64_t nw = left ? n : m;
  const char opts[3] = {left ? 'L' : 'R', notran ? 'N' : 'T', '\0'};
  int64_t nb = std::min<int64_t>(kMaxBlockReflectors, ilaenv(1, name, opts, m, n, k, -1));
  const int64_t lwkopt = nb * std::max<int64_t>(1, nw);
  if (lwork == -1) {
    work[0] = static_cast<double>(lwkopt);
    return;
  }
  if (lwork < std::max<int64_t>(1, nw))
    throwShortWork(
        lq ? "DORMLQ: Insufficient work buffer size: %1% < %2%" : "DORMQR: Insufficient work buffer size: %1% < %2%",
        lwork, std::max<int64_t>(1, nw));
  int64_t nbmin = 2;
  if (nb > 1 && nb < k && lwork < nw * nb) {
    nb = lwork / nw;
    nbmin = std::max<int64_t>(2, ilaenv(2, name, opts, m, n, k, -1));
  }
  if (nb < nbmin || nb >= k)
    applyReflectors(lq, order, side, trans, m, n, k, a, lda, tau, c, ldc, work);
  else
    applyBlockReflectors(lq, order, side, trans, m, n, k, nb, a, lda, tau, c, ldc, work);
  work[0] = static_cast<double>(lwkopt);
}

}  // namespace

void applyReflectors(bool lq, CBLAS_ORDER order, CBLAS_SIDE side, CBLAS_TRANSPOSE trans, int64_t m, int64_t n,
                     int64_t k, double* a, int64_t lda, const double* tau, double* c, int64_t ldc, double* work) {
  if (m == 0 || n == 0 || k == 0) return;
  const bool left = side == CblasLeft;
  const bool col = order == CblasColMajor;
  const int64_t rs = col ? 1 : lda, cs = col ? lda : 1;
  const int64_t crs = col ? 1 : ldc, ccs = col ? ldc : 1;
  const int64_t vinc = lq ? cs : rs;  // along the row (LQ) or down the column (QR)
  const bool forward = forwardOrder(lq, left, trans == CblasNoTrans);
  for (int64_t step = 0; step < k; ++step) {
    const int64_t i = forward ? step : k - 1 - step;
    double& aii = a[i * rs + i * cs];
    const double saved = aii;
    aii = 1.0;
    if (left)
      dlarf(order, side, m - i, n, &aii, vinc, tau[i], c + i * crs, ldc, work);
    else
      dlarf(order, side, m, n - i, &aii, vinc, tau[i], c + i * ccs, ldc, work);
    aii = saved;
  }
}

void applyBlockReflectors(bool lq, CBLAS_ORDER order, CBLAS_SIDE side, CBLAS_TRANSPOSE trans, int64_t m, int64_t n,
                          int64_t k, int64_t nb, double* a, int64_t lda, const double* tau, double* c, int64_t ldc,
                          double* work) {
  const bool left = side == CblasLeft;
  const int64_t nq = left ? m : n, nw = left ? n : m;
  const bool col = order == CblasColMajor;
  const int64_t rs = col ? 1 : lda, cs = col ? lda : 1;
  const int64_t crs = col ? 1 : ldc, ccs = col ? ldc : 1;
  // In the column-major view the QR reflectors are columns and the LQ ones rows; a
  // row-major matrix exchanges the two. The LQ block reflector is the transpose of Q's
  // block, and the transposed view applies C' from the other side.
  const char storev = col != lq ? 'C' : 'R';
  const CBLAS_TRANSPOSE blockTrans = lq ? flip(trans) : trans;
  const CBLAS_SIDE viewSide = col ? side : flip(side);
  const CBLAS_TRANSPOSE viewTrans = col ? blockTrans : flip(blockTrans);
  BlockFactor t;
  const bool forward = forwardOrder(lq, left, trans == CblasNoTrans);
  const int64_t last = ((k - 1) / nb) * nb;
  for (int64_t step = 0; step <= last; step += nb) {
    const int64_t i = forward ? step : last - step;
    const int64_t ib = std::min(nb, k - i);
    double* v = a + i * rs + i * cs;
    const int64_t mi = left ? m - i : m, ni = left ? n : n - i;
    double* ci = left ? c + i * crs : c + i * ccs;
    dlarft('F', storev, nq - i, ib, v, lda, tau + i, t.data, kBlockFactorLd);
    dlarfb(viewSide, viewTrans, 'F', storev, col ? mi : ni, col ? ni : mi, ib, v, lda, t.data, kBlockFactorLd, ci, ldc,
           work, nw);
  }
}

void dorm2r(CBLAS_ORDER order, CBLAS_SIDE side, CBLAS_TRANSPOSE trans, int64_t m, int64_t n, int64_t k, double* a,
            int64_t lda, const double* tau, double* c, int64_t ldc, double* work) {
  applyReflectors(false, order, side, trans, m, n, k, a, lda, tau, c, ldc, work);
}

void dorml2(CBLAS_ORDER order, CBLAS_SIDE side, CBLAS_TRANSPOSE trans, int64_t m, int64_t n, int64_t k, double* a,
            int64_t lda, const double* tau, double* c, int64_t ldc, double* work) {
  applyReflectors(true, order, side, trans, m, n, k, a, lda, tau, c, ldc, work);
}

void dormqr(CBLAS_ORDER order, CBLAS_SIDE side, CBLAS_TRANSPOSE trans, int64_t m, int64_t n, int64_t k, double* a,
            int64_t lda, const double* tau, double* c, int64_t ldc, double* work, int64_t lwork) {
  applyQ(false, order, side, trans, m, n, k, a, lda, tau, c, ldc, work, lwork);
}

void dormlq(CBLAS_ORDER order, CBLAS_SIDE side, CBLAS_TRANSPOSE trans, int64_t m, int64_t n, int64_t k, double* a,
            int64_t lda, const double* tau, double* c, int64_t ldc, double* work, int64_t lwork) {
  applyQ(true, order, side, trans, m, n, k, a, lda, tau, c, ldc, work, lwork);
}

}  // namespace details
}  // namespace linalg
}  // namespace k4core
}  // namespace qv
