// QR with column pivoting, A P = Q R: the unblocked factorization with initial columns,
// the blocked one and their two inner steps, with the public Matrix forms. Elements are
// addressed by strides, so swaps and norms follow the logical columns in either order.

#include "linalg/Kernels.h"
#include "linalg/ParallelLoop.h"
#include "linalg/lapack/Lapack.h"
#include "linalg/lapack/LapackCommon.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace qv {
namespace k4core {
namespace linalg {
namespace details {

namespace {

constexpr double kTol3z = 0x1p-26;  // the square root of the machine epsilon 2^-52

struct Strides {
  int64_t rs, cs;
  Strides(CBLAS_ORDER order, int64_t ld) : rs(order == CblasColMajor ? 1 : ld), cs(order == CblasColMajor ? ld : 1) {}
};

// Euclidean norm of n elements with stride inc, by a running scale and sum of squares.
double norm2(int64_t n, const double* x, int64_t inc) {
  if (n <= 0) return 0.0;
  return cblas_dnrm2(Vector(n, const_cast<double*>(x), inc));
}

void swapColumns(int64_t m, double* a, const Strides& s, int64_t p, int64_t q) {
  double* x = a + p * s.cs;
  double* y = a + q * s.cs;
  for (int64_t i = 0; i < m; ++i) std::swap(x[i * s.rs], y[i * s.rs]);
}

// Moves the columns that the marker test calls initial to the front, in order, and
// records the permutation in jpvt; returns their number.
template <class Initial>
int64_t moveInitialColumns(int64_t m, int64_t n, double* a, const Strides& s, int64_t* jpvt, Initial initial) {
  int64_t f = 0;
  for (int64_t j = 0; j < n; ++j) {
    if (initial(jpvt[j])) {
      if (j != f) {
        swapColumns(m, a, s, j, f);
        jpvt[j] = jpvt[f];
        jpvt[f] = j;
      } else {
        jpvt[j] = j;
      }
      ++f;
    } else {
      jpvt[j] = j;
    }
  }
  return f;
}

// Downdates the partial norms of columns from..n-1 after row r was eliminated; a norm
// that cancelled below the tolerance is recomputed from rows r+1..m-1 (0 when none is
// left). The two factorizations form 1 - (|a|/vn1)^2 in their own ways.
void downdateNorms(bool factored, int64_t m, int64_t r, int64_t from, int64_t n, double* a, const Strides& s,
                   double* vn1, double* vn2) {
  for (int64_t j = from; j < n; ++j) {
    if (vn1[j] == 0.0) continue;
    const double q = std::fabs(a[r * s.rs + j * s.cs]) / vn1[j];
    const double t = std::max(0.0, factored ? (1.0 - q) * (1.0 + q) : 1.0 - q * q);
    const double ratio = vn1[j] / vn2[j];
    if (t * (ratio * ratio) <= kTol3z) {
      vn1[j] = r < m - 1 ? norm2(m - r - 1, a + (r + 1) * s.rs + j * s.cs, s.rs) : 0.0;
      vn2[j] = vn1[j];
    } else {
      vn1[j] *= std::sqrt(t);
    }
  }
}

// The parallel steps of the blocked factorization run on the pool from this much work
// on: each is a small part of a column's step next to its product with the trailing
// matrix, and left on the calling thread it would hold all workers back.
constexpr int64_t kSmallWork = int64_t(1) << 14;
// The work of one norm downdate (a division and a square root) in multiply-adds.
constexpr int64_t kDowndateWork = 8;

// Runs body over [0, n) on the calling thread below minWork units of work, else in one
// range per worker.
template <class Body>
void runParts(int64_t n, int64_t work, int64_t minWork, const Body& body) {
  if (n <= 0) return;
  if (work < minWork)
    body(0, n);
  else
    parallelForStable(n, body, planStatic(n, std::max<int64_t>(1, work / n)));
}

// Elements [b, e) of y := alpha op(A) x + beta y: each element gets the bits it has in
// the whole product, so a split changes none. All elements make the whole product (which
// picks its own kernel and threads); a part of them, a worker's share, is computed on the
// calling thread.
void gemvPart(CBLAS_ORDER order, CBLAS_TRANSPOSE trans, int64_t M, int64_t N, double alpha, const double* A,
              int64_t lda, const double* x, int64_t incx, double beta, double* y, int64_t incy, int64_t b, int64_t e) {
  const bool t = trans == CblasTrans;
  const int64_t lenx = t ? M : N;
  if (b == 0 && e == (t ? N : M)) {
    cblas_dgemv(order, trans, M, N, alpha, A, lda, x, incx, beta, y, incy);
    return;
  }
  // The step in A from one element of y to the next.
  const int64_t step = (order == CblasColMajor) == t ? lda : 1;
  // Pieces small enough for the product to stay on this thread.
  const int64_t piece = std::max<int64_t>(1, kSerialWork / std::max<int64_t>(1, lenx));
  for (int64_t p = b; p < e; p += piece) {
    const int64_t c = std::min(piece, e - p);
    cblas_dgemv(order, trans, t ? M : c, t ? c : N, alpha, A + p * step, lda, x, incx, beta, y + p * incy, incy);
  }
}

}  // namespace

void dlaqp2(CBLAS_ORDER order, int64_t m, int64_t n, int64_t offset, double* a, int64_t lda, int64_t* jpvt, double* tau,
            double* vn1, double* vn2, double* work) {
  const Strides s(order, lda);
  auto A = [&](int64_t i, int64_t j) -> double& { return a[i * s.rs + j * s.cs]; };
  const int64_t mn = std::min(m - offset, n);
  for (int64_t i = 0; i < mn; ++i) {
    const int64_t offpi = offset + i;
    const int64_t pvt = i + firstLargestMagnitude(n - i, vn1 + i);
    if (pvt != i) {
      swapColumns(m, a, s, pvt, i);
      std::swap(jpvt[pvt], jpvt[i]);
      vn1[pvt] = vn1[i];
      vn2[pvt] = vn2[i];
    }
    if (offpi < m - 1)
      dlarfg(m - offpi, A(offpi, i), &A(offpi + 1, i), s.rs, tau[i]);
    else
      dlarfg(1, A(m - 1, i), &A(m - 1, i), s.rs, tau[i]);
    if (i < n - 1) {
      const double aii = A(offpi, i);
      A(offpi, i) = 1.0;
      dlarf(order, CblasLeft, m - offpi, n - i - 1, &A(offpi, i), s.rs, tau[i], &A(offpi, i + 1), lda, work);
      A(offpi, i) = aii;
    }
    downdateNorms(false, m, offpi, i + 1, n, a, s, vn1, vn2);
  }
}

void dlaqps(CBLAS_ORDER order, int64_t m, int64_t n, int64_t offset, int64_t nb, int64_t& kb, double* a, int64_t lda,
            int64_t* jpvt, double* tau, double* vn1, double* vn2, double* auxv, double* f, int64_t ldf) {
  const Strides s(order, lda), fs(order, ldf);
  auto A = [&](int64_t i, int64_t j) -> double& { return a[i * s.rs + j * s.cs]; };
  auto F = [&](int64_t i, int64_t j) -> double& { return f[i * fs.rs + j * fs.cs]; };
  const CBLAS_ORDER ord = order;
  const int64_t lastrk = std::min(m, n + offset);
  int64_t lsticc = -1;  // head of the list of columns whose norm awaits recomputation
  int64_t k = 0;
  while (k < nb && lsticc < 0) {
    const int64_t rk = offset + k;
    const int64_t pvt = k + firstLargestMagnitude(n - k, vn1 + k);
    if (pvt != k) {
      swapColumns(m, a, s, pvt, k);
      for (int64_t j = 0; j < k; ++j) std::swap(F(pvt, j), F(k, j));
      std::swap(jpvt[pvt], jpvt[k]);
      vn1[pvt] = vn1[k];
      vn2[pvt] = vn2[k];
    }
    // A(rk:m, k) -= A(rk:m, 0:k) F(k, 0:k)'
    if (k > 0)
      runParts(m - rk, (m - rk) * k, kSmallWork, [&](int64_t b, int64_t e) {
        gemvPart(ord, CblasNoTrans, m - rk, k, -1.0, &A(rk, 0), lda, &F(k, 0), fs.cs, 1.0, &A(rk, k), s.rs, b, e);
      });
    if (rk < m - 1)
      dlarfg(m - rk, A(rk, k), &A(rk + 1, k), s.rs, tau[k]);
    else
      dlarfg(1, A(rk, k), &A(rk, k), s.rs, tau[k]);
    const double akk = A(rk, k);
    A(rk, k) = 1.0;
    // Both products with the reflector v = A(rk:m, k), over the columns on either side
    // of it in one pass: auxv(0:k) = -tau A(rk:m, 0:k)' v (for the update of F below)
    // and F(k+1:n, k) = tau A(rk:m, k+1:n)' v.
    runParts(n, (m - rk) * (n - 1), kSerialWork, [&](int64_t b, int64_t e) {
      if (b < k)
        gemvPart(ord, CblasTrans, m - rk, k, -tau[k], &A(rk, 0), lda, &A(rk, k), s.rs, 0.0, auxv, 1, b,
                 std::min(e, k));
      if (e > k + 1)
        gemvPart(ord, CblasTrans, m - rk, n - k - 1, tau[k], &A(rk, k + 1), lda, &A(rk, k), s.rs, 0.0, &F(k + 1, k),
                 fs.rs, std::max(b, k + 1) - k - 1, e - k - 1);
    });
    for (int64_t j = 0; j <= k; ++j) F(j, k) = 0.0;
    // Element by element j: F(j, k) += F(j, 0:k) auxv, then A(rk, j) -= A(rk, 0:k+1)
    // F(j, 0:k+1)' and the downdate of column j's partial norm; a norm that cancelled is
    // marked for recomputation (vn2 < 0) and listed below in increasing j.
    const bool downdate = rk < lastrk - 1;
    std::atomic<bool> marked{false};
    runParts(n, n * (2 * k + 1 + kDowndateWork), kSmallWork, [&](int64_t b, int64_t e) {
      if (k > 0) gemvPart(ord, CblasNoTrans, n, k, 1.0, f, ldf, auxv, 1, 1.0, &F(0, k), fs.rs, b, e);
      const int64_t from = std::max(b, k + 1);
      if (from >= e) return;
      gemvPart(ord, CblasNoTrans, n - k - 1, k + 1, -1.0, &F(k + 1, 0), ldf, &A(rk, 0), s.cs, 1.0, &A(rk, k + 1), s.cs,
               from - k - 1, e - k - 1);
      if (!downdate) return;
      bool any = false;
      for (int64_t j = from; j < e; ++j) {
        if (vn1[j] == 0.0) continue;
        double t = std::fabs(A(rk, j)) / vn1[j];
        t = std::max(0.0, (1.0 + t) * (1.0 - t));
        const double q = vn1[j] / vn2[j];
        if (t * (q * q) <= kTol3z) {
          vn2[j] = -1.0;
          any = true;
        } else {
          vn1[j] *= std::sqrt(t);
        }
      }
      if (any) marked.store(true, std::memory_order_relaxed);
    });
    if (marked.load(std::memory_order_relaxed))
      for (int64_t j = k + 1; j < n; ++j)
        if (vn2[j] < 0.0) {
          vn2[j] = static_cast<double>(lsticc);
          lsticc = j;
        }
    A(rk, k) = akk;
    ++k;
  }
  kb = k;
  const int64_t rk = offset + kb;
  // A(rk:m, kb:n) -= A(rk:m, 0:kb) F(kb:n, 0:kb)'
  if (kb < std::min(n, m - offset))
    cblas_dgemm(ord, CblasNoTrans, CblasTrans, m - rk, n - kb, kb, -1.0, &A(rk, 0), lda, &F(kb, 0), ldf, 1.0,
                &A(rk, kb), lda);
  while (lsticc >= 0) {
    const int64_t next = static_cast<int64_t>(std::llround(vn2[lsticc]));
    vn1[lsticc] = norm2(m - rk, &A(rk, lsticc), s.rs);
    vn2[lsticc] = vn1[lsticc];
    lsticc = next;
  }
}

void dgeqpf(CBLAS_ORDER order, int64_t m, int64_t n, double* a, int64_t lda, int64_t* jpvt, double* tau, double* work) {
  const Strides s(order, lda);
  auto A = [&](int64_t i, int64_t j) -> double& { return a[i * s.rs + j * s.cs]; };
  const int64_t mn = std::min(m, n);
  const int64_t f = moveInitialColumns(m, n, a, s, jpvt, [](int64_t p) { return p >= 0; });
  if (f > 0) {
    const int64_t ma = std::min(m, f);
    dgeqr2(order, m, ma, a, lda, tau, work);
    if (ma < n) dorm2r(order, CblasLeft, CblasTrans, m, n - ma, ma, a, lda, tau, &A(0, ma), lda, work);
  }
  if (f >= mn) return;
  for (int64_t j = f; j < n; ++j) {
    work[j] = norm2(m - f, &A(f, j), s.rs);
    work[n + j] = work[j];
  }
  double* scratch = work + 2 * n;
  for (int64_t i = f; i < mn; ++i) {
    const int64_t pvt = i + firstLargestMagnitude(n - i, work + i);
    if (pvt != i) {
      swapColumns(m, a, s, pvt, i);
      std::swap(jpvt[pvt], jpvt[i]);
      work[pvt] = work[i];
      work[n + pvt] = work[n + i];
    }
    if (i < m - 1)
      dlarfg(m - i, A(i, i), &A(i + 1, i), s.rs, tau[i]);
    else
      tau[m - 1] = 0.0;
    if (i < n - 1) {
      const double aii = A(i, i);
      A(i, i) = 1.0;
      dlarf(order, CblasLeft, m - i, n - i - 1, &A(i, i), s.rs, tau[i], &A(i, i + 1), lda, scratch);
      A(i, i) = aii;
    }
    downdateNorms(true, m, i, i + 1, n, a, s, work, work + n);
  }
}

void dgeqp3(CBLAS_ORDER order, int64_t m, int64_t n, double* a, int64_t lda, int64_t* jpvt, double* tau, double* work,
            int64_t lwork) {
  const Strides s(order, lda);
  auto A = [&](int64_t i, int64_t j) -> double& { return a[i * s.rs + j * s.cs]; };
  const int64_t minmn = std::min(m, n);
  int64_t iws, lwkopt;
  if (minmn == 0) {
    iws = 1;
    lwkopt = 1;
  } else {
    iws = 3 * n + 1;
    lwkopt = 2 * n + (n + 1) * ilaenv(1, "DGEQRF", " ", m, n, -1, -1);
  }
  if (lwork < 0) {
    work[0] = static_cast<double>(lwkopt);
    return;
  }
  if (lwork < iws) throwShortWork("DGEQP3: insufficient work buffer size: %1% < %2%", lwork, iws);
  if (minmn == 0) return;
  // Free columns are -1; the shifted markers make them 0 as the initial-column test
  // expects, and every other value marks an initial column.
  const int64_t nfxd = moveInitialColumns(m, n, a, s, jpvt, [](int64_t p) { return p + 1 != 0; });
  if (nfxd > 0) {
    const int64_t na = std::min(m, nfxd);
    dgeqrf(order, m, na, a, lda, tau, work, lwork);
    iws = std::max(iws, static_cast<int64_t>(work[0]));
    if (na < n) {
      dormqr(order, CblasLeft, CblasTrans, m, n - na, na, a, lda, tau, &A(0, na), lda, work, lwork);
      iws = std::max(iws, static_cast<int64_t>(work[0]));
    }
  }
  if (nfxd < minmn) {
    const int64_t sm = m - nfxd, sn = n - nfxd, sminmn = minmn - nfxd;
    int64_t nb = ilaenv(1, "DGEQRF", " ", sm, sn, -1, -1);
    int64_t nbmin = 2, nx = 0;
    if (nb > 1 && nb < sminmn) {
      nx = std::max<int64_t>(0, ilaenv(3, "DGEQRF", " ", sm, sn, -1, -1));
      if (nx < sminmn) {
        const int64_t minws = 2 * sn + (sn + 1) * nb;
        iws = std::max(iws, minws);
        if (lwork < minws) {
          nb = (lwork - 2 * sn) / (sn + 1);
          nbmin = std::max<int64_t>(2, ilaenv(2, "DGEQRF", " ", sm, sn, -1, -1));
        }
      }
    }
    runParts(n - nfxd, sm * (n - nfxd), kSerialWork, [&](int64_t b, int64_t e) {
      for (int64_t j = nfxd + b; j < nfxd + e; ++j) {
        work[j] = norm2(sm, &A(nfxd, j), s.rs);
        work[n + j] = work[j];
      }
    });
    int64_t j = nfxd;
    if (nb >= nbmin && nb < sminmn && nx < sminmn) {
      const int64_t topbmn = minmn - nx;
      while (j < topbmn) {
        const int64_t jb = std::min(nb, topbmn - j);
        const int64_t ldf = order == CblasColMajor ? n - j : jb;
        int64_t fjb = 0;
        dlaqps(order, m, n - j, j, jb, fjb, &A(0, j), lda, jpvt + j, tau + j, work + j, work + n + j, work + 2 * n,
               work + 2 * n + jb, ldf);
        j += fjb;
      }
    }
    if (j < minmn) dlaqp2(order, m, n - j, j, &A(0, j), lda, jpvt + j, tau + j, work + j, work + n + j, work + 2 * n);
  }
  work[0] = static_cast<double>(iws);
}

}  // namespace details

namespace {

void checkPivotedArguments(const char* routine, CBLAS_ORDER order, const Matrix& A, const IndexVector& jpvt,
                           const Vector& tau, int64_t& M, int64_t& N) {
  checkOrder(routine, order);
  orient(order, A, M, N);
  if (jpvt.size != N)
    throwWrongArgument((qv::toolbox::text::classicFormat(
                            "%1%: Size of the pivoting vector (%2%) doesn't conform input matrix size (%3% "
                            "by %4%). %2% != %4%") %
                        routine % jpvt.size % M % N)
                           .str());
  const int64_t k = std::min(M, N);
  if (tau.size != k)
    throwWrongArgument(
        (qv::toolbox::text::classicFormat("%1%: Size of the scalar factor of the elementary reflections vector (%2%) "
                                          "doesn't conform input matrix size (%3% by %4%). %2% != %5%") %
         routine % tau.size % M % N % k)
            .str());
}

}  // namespace

void dgeqpf(CBLAS_ORDER order, Matrix& A, IndexVector& jpvt, Vector& tau, Vector& work) {
  int64_t M, N;
  checkPivotedArguments("DGEQPF", order, A, jpvt, tau, M, N);
  ContiguousVectorView<int64_t> p(jpvt);
  ContiguousVectorView<double> t(tau);
  growWork(work, std::max<int64_t>(1, 3 * N));
  details::dgeqpf(order, M, N, A.data, A.ld, p.data(), t.data(), work.data);
}

void dgeqp3(CBLAS_ORDER order, Matrix& A, IndexVector& jpvt, Vector& tau, Vector& work) {
  int64_t M, N;
  checkPivotedArguments("DGEQP3", order, A, jpvt, tau, M, N);
  ContiguousVectorView<int64_t> p(jpvt);
  ContiguousVectorView<double> t(tau);
  prepareWork(work, std::max<int64_t>(1, 3 * N + 1),
              [&](double* q) { details::dgeqp3(order, M, N, A.data, A.ld, p.data(), t.data(), q, -1); });
  details::dgeqp3(order, M, N, A.data, A.ld, p.data(), t.data(), work.data, work.size);
}

}  // namespace linalg
}  // namespace k4core
}  // namespace qv
