// Elementary and block Householder reflectors and the unblocked QR steps built on them.
// The products run on non-owning Matrix and Vector views of the caller's storage
// through the kernels of the linear algebra layer; nothing is allocated.

#include "linalg/Kernels.h"
#include "linalg/ParallelLoop.h"
#include "linalg/lapack/Lapack.h"
#include "linalg/lapack/LapackCommon.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

namespace qv {
namespace k4core {
namespace linalg {
namespace details {

namespace {

constexpr double kRescaleBelow = kSafeMinimum / kEpsilon;  // 2^-970
constexpr double kRescaleBy = 1.0 / kRescaleBelow;         // 2^970

// Borrowed vector of n elements with stride inc (a negative stride starts at the end).
Vector view(int64_t n, const double* p, int64_t inc) {
  double* q = const_cast<double*>(p);
  if (inc < 0) q += (n - 1) * -inc;
  return Vector(n, q, inc);
}

// Row-major view of the column-major rows x cols block at p: its cols x rows transpose.
Matrix transposedView(int64_t rows, int64_t cols, const double* p, int64_t ld) {
  return Matrix(cols, rows, const_cast<double*>(p), ld);
}

// A += alpha x y', the rank-one update of the kernels with the same operations on every
// element; on the calling thread when it is small, as the reflectors of a panel are.
void rankOneUpdate(double alpha, const Vector& x, const Vector& y, Matrix& A) {
  if (A.rows * A.cols > kSerialWork) {
    cblas_dger(alpha, x, y, A);
    return;
  }
  const double* y1 = y.stride == 1 ? y.data : nullptr;
  for (int64_t i = 0; i < A.rows; ++i) {
    const double s = x[i] * alpha;
    if (s == 0.0) continue;
    double* row = A.rowPtr(i);
    if (y1 && s == 1.0)
      for (int64_t j = 0; j < A.cols; ++j) row[j] = y1[j] + row[j];
    else if (y1)
      for (int64_t j = 0; j < A.cols; ++j) row[j] = s * y1[j] + row[j];
    else if (s == 1.0)
      for (int64_t j = 0; j < A.cols; ++j) row[j] = y[j] + row[j];
    else
      for (int64_t j = 0; j < A.cols; ++j) row[j] = s * y[j] + row[j];
  }
}

double hypotSafe(double x, double y) {
  const double xa = std::fabs(x), ya = std::fabs(y);
  const double w = std::max(xa, ya), z = std::min(xa, ya);
  if (z == 0.0) return w;
  const double q = z / w;
  return w * std::sqrt(1.0 + q * q);
}

}  // namespace

void dlarfg(int64_t n, double& alpha, double* x, int64_t incx, double& tau) {
  if (n <= 1) {
    tau = 0.0;
    return;
  }
  double xnorm = cblas_dnrm2(view(n - 1, x, incx));
  if (xnorm == 0.0) {
    tau = 0.0;
    return;
  }
  double beta = -std::copysign(hypotSafe(alpha, xnorm), alpha);
  int knt = 0;
  auto scaleX = [&](double f) {
    if (incx == 1)
      for (int64_t i = 0; i < n - 1; ++i) x[i] *= f;
    else
      for (int64_t i = 0; i < n - 1; ++i) x[i * std::abs(incx)] *= f;
  };
  if (std::fabs(beta) < kRescaleBelow) {
    do {
      ++knt;
      scaleX(kRescaleBy);
      beta *= kRescaleBy;
      alpha *= kRescaleBy;
    } while (std::fabs(beta) < kRescaleBelow && knt < 20);
    xnorm = cblas_dnrm2(view(n - 1, x, incx));
    beta = -std::copysign(hypotSafe(alpha, xnorm), alpha);
  }
  tau = (beta - alpha) / beta;
  scaleX(1.0 / (alpha - beta));
  for (int j = 0; j < knt; ++j) beta *= kRescaleBelow;
  alpha = beta;
}

void dlarf(CBLAS_ORDER order, CBLAS_SIDE side, int64_t m, int64_t n, const double* v, int64_t incv, double tau,
           double* c, int64_t ldc, double* work) {
  if (m == 0 || n == 0 || tau == 0.0) return;
  bool left = side == CblasLeft;
  if (order == CblasRowMajor) {
    // The row-major C is the column-major n x m transpose: H C = (C' H)'.
    std::swap(m, n);
    left = !left;
  }
  int64_t lastv = left ? m : n;
  const int64_t len = lastv, stride = std::abs(incv);
  // Trailing zeros of v (in its logical order) take no part in the product.
  if (incv > 0) {
    while (lastv > 0 && v[(lastv - 1) * incv] == 0.0) --lastv;
  } else {
    while (lastv > 0 && v[(len - lastv) * stride] == 0.0) --lastv;
  }
  if (lastv == 0) return;
  const double* v0 = incv > 0 ? v : v + (len - lastv) * stride;
  const Vector vv = view(lastv, v0, incv);
  if (left) {
    const int64_t lastc = iladlc(CblasColMajor, lastv, n, c, ldc);
    if (lastc == 0) return;
    // C(0:lastv, 0:lastc) is the row-major lastc x lastv view Ct: w = Ct v, Ct -= tau w v'.
    Matrix ct = transposedView(lastv, lastc, c, ldc);
    Vector w(lastc, work, 1);
    cblas_dgemv(false, 1.0, ct, vv, 0.0, w);
    rankOneUpdate(-tau, w, vv, ct);
  } else {
    const int64_t lastc = iladlr(CblasColMajor, m, lastv, c, ldc);
    if (lastc == 0) return;
    // C(0:lastc, 0:lastv) is the row-major lastv x lastc view Ct: w = Ct' v, Ct -= tau v w'.
    Matrix ct = transposedView(lastc, lastv, c, ldc);
    Vector w(lastc, work, 1);
    cblas_dgemv(true, 1.0, ct, vv, 0.0, w);
    rankOneUpdate(-tau, vv, w, ct);
  }
}

void dlarft(char direct, char storev, int64_t n, int64_t k, const double* v, int64_t ldv, const double* tau, double* t,
            int64_t ldt) {
  if (n == 0) return;
  const bool colwise = storev == 'C';
  auto V = [&](int64_t i, int64_t j) { return v[i + j * ldv]; };
  auto T = [&](int64_t i, int64_t j) -> double& { return t[i + j * ldt]; };
  if (direct == 'F') {
    int64_t prevlastv = n - 1;  // 0-based index of the last row (column) in use
    for (int64_t i = 0; i < k; ++i) {
      prevlastv = std::max(i, prevlastv);
      if (tau[i] == 0.0) {
        for (int64_t j = 0; j <= i; ++j) T(j, i) = 0.0;
        continue;
      }
      int64_t lastv = n - 1;
      if (colwise) {
        while (lastv > i && V(lastv, i) == 0.0) --lastv;
        for (int64_t j = 0; j < i; ++j) T(j, i) = -tau[i] * V(i, j);
        const int64_t jj = std::min(lastv, prevlastv);
        // T(0:i, i) += -tau V(i+1:jj, 0:i)' V(i+1:jj, i)
        if (i > 0 && jj > i)
          cblas_dgemv(CblasColMajor, CblasTrans, jj - i, i, -tau[i], v + i + 1, ldv, v + i + 1 + i * ldv, 1, 1.0,
                      t + i * ldt, 1);
      } else {
        while (lastv > i && V(i, lastv) == 0.0) --lastv;
        for (int64_t j = 0; j < i; ++j) T(j, i) = -tau[i] * V(j, i);
        const int64_t jj = std::min(lastv, prevlastv);
        // T(0:i, i) += -tau V(0:i, i+1:jj) V(i, i+1:jj)'
        if (i > 0 && jj > i)
          cblas_dgemv(CblasColMajor, CblasNoTrans, i, jj - i, -tau[i], v + (i + 1) * ldv, ldv, v + i + (i + 1) * ldv,
                      ldv, 1.0, t + i * ldt, 1);
      }
      if (i > 0) {
        // T(0:i, i) := T(0:i, 0:i) T(0:i, i); the column-major upper triangle is the
        // transpose of its row-major lower view.
        const Matrix tri(i, i, t, ldt);
        Vector x(i, t + i * ldt, 1);
        cblas_dtrmv(CblasLower, CblasTrans, CblasNonUnit, tri, x);
      }
      T(i, i) = tau[i];
      prevlastv = i > 0 ? std::max(prevlastv, lastv) : lastv;
    }
    return;
  }
  int64_t prevlastv = 0;
  for (int64_t i = k - 1; i >= 0; --i) {
    prevlastv = std::min(i, prevlastv);
    if (tau[i] == 0.0) {
      for (int64_t j = i; j < k; ++j) T(j, i) = 0.0;
      continue;
    }
    int64_t lastv = 0;
    if (i < k - 1) {
      const int64_t last = n - k + i;  // row (column) of reflector i's unit element
      if (colwise) {
        while (lastv < i && V(lastv, i) == 0.0) ++lastv;
        for (int64_t j = i + 1; j < k; ++j) T(j, i) = -tau[i] * V(last, j);
        const int64_t jj = std::max(lastv, prevlastv);
        // T(i+1:k, i) += -tau V(jj:last, i+1:k)' V(jj:last, i)
        if (last > jj)
          cblas_dgemv(CblasColMajor, CblasTrans, last - jj, k - i - 1, -tau[i], v + jj + (i + 1) * ldv, ldv,
                      v + jj + i * ldv, 1, 1.0, t + i + 1 + i * ldt, 1);
      } else {
        while (lastv < i && V(i, lastv) == 0.0) ++lastv;
        for (int64_t j = i + 1; j < k; ++j) T(j, i) = -tau[i] * V(j, last);
        const int64_t jj = std::max(lastv, prevlastv);
        // T(i+1:k, i) += -tau V(i+1:k, jj:last) V(i, jj:last)'
        if (last > jj)
          cblas_dgemv(CblasColMajor, CblasNoTrans, k - i - 1, last - jj, -tau[i], v + i + 1 + jj * ldv, ldv,
                      v + i + jj * ldv, ldv, 1.0, t + i + 1 + i * ldt, 1);
      }
      // T(i+1:k, i) := T(i+1:k, i+1:k) T(i+1:k, i), lower triangle.
      const Matrix tri(k - i - 1, k - i - 1, t + i + 1 + (i + 1) * ldt, ldt);
      Vector x(k - i - 1, t + i + 1 + i * ldt, 1);
      cblas_dtrmv(CblasUpper, CblasTrans, CblasNonUnit, tri, x);
      prevlastv = i > 0 ? std::min(prevlastv, lastv) : lastv;
    }
    T(i, i) = tau[i];
  }
}

namespace {

// B := alpha op(A) B for the k x k triangle A (row-major, stride lda) and the k rows of
// B (row-major, stride ldb, cols columns). Every element takes the operations of the
// kernel's single diagonal block in its order: its own term first, then the terms of the
// nonzero entries of A one by one. With t = alpha B:
//   op(A) = A: row i := (alpha A(i, i)) B_i + the sum of (alpha A(i, j)) B_j over j > i
//     (upper, ascending) or j < i (lower, ascending);
//   op(A) = A': row i := A(i, i) t_i + the sum of A(j, i) t_j over j < i (upper,
//     descending) or j > i (lower, ascending);
// a unit diagonal takes alpha B_i, or t_i, as its own term. Each output row reads only
// rows that are still unchanged when it is formed (top down when it reads the rows below,
// bottom up otherwise), so a tile of its columns stays in registers while its terms add up.
// The rows of one tile of n columns, lane by lane.
void triangleTimesTile(bool upper, bool trans, bool unit, double alpha, int64_t k, const double* a, int64_t lda,
                       int64_t n, double* b, int64_t ldb) {
  constexpr int64_t kMaxWidth = 32;
  double acc[kMaxWidth];
  const bool topDown = upper != trans;
  for (int64_t s = 0; s < k; ++s) {
    const int64_t i = topDown ? s : k - 1 - s;
    const double* bi = b + i * ldb;
    if (!trans) {
      const double f = alpha * (unit ? 1.0 : a[i * lda + i]);
      for (int64_t c = 0; c < n; ++c) acc[c] = f * bi[c];
      for (int64_t j = upper ? i + 1 : 0; j < (upper ? k : i); ++j) {
        const double dij = a[i * lda + j];
        if (dij == 0.0) continue;
        const double g = alpha * dij;
        const double* bj = b + j * ldb;
        for (int64_t c = 0; c < n; ++c) acc[c] += g * bj[c];
      }
    } else {
      if (unit)
        for (int64_t c = 0; c < n; ++c) acc[c] = alpha * bi[c];
      else
        for (int64_t c = 0; c < n; ++c) acc[c] = a[i * lda + i] * (alpha * bi[c]);
      const int64_t terms = upper ? i : k - 1 - i;
      for (int64_t r = 0; r < terms; ++r) {
        const int64_t j = upper ? i - 1 - r : i + 1 + r;
        const double dji = a[j * lda + i];
        if (dji == 0.0) continue;
        const double* bj = b + j * ldb;
        for (int64_t c = 0; c < n; ++c) acc[c] += dji * (alpha * bj[c]);
      }
    }
    std::copy(acc, acc + n, b + i * ldb);
  }
}

// The same on a tile of 4 V columns held in V 256-bit registers: each lane takes the
// scalar operations above (a product, then a sum; never fused).
template <int V>
__attribute__((target("avx"))) void triangleTimesTileAvx(bool upper, bool trans, bool unit, double alpha, int64_t k,
                                                         const double* a, int64_t lda, double* b, int64_t ldb) {
  __m256d acc[V];
  const __m256d va = _mm256_set1_pd(alpha);
  const bool topDown = upper != trans;
  for (int64_t s = 0; s < k; ++s) {
    const int64_t i = topDown ? s : k - 1 - s;
    const double* bi = b + i * ldb;
    if (!trans) {
      const __m256d f = _mm256_set1_pd(alpha * (unit ? 1.0 : a[i * lda + i]));
      for (int v = 0; v < V; ++v) acc[v] = _mm256_mul_pd(f, _mm256_loadu_pd(bi + 4 * v));
      for (int64_t j = upper ? i + 1 : 0; j < (upper ? k : i); ++j) {
        const double dij = a[i * lda + j];
        if (dij == 0.0) continue;
        const __m256d g = _mm256_set1_pd(alpha * dij);
        const double* bj = b + j * ldb;
        for (int v = 0; v < V; ++v) acc[v] = _mm256_add_pd(acc[v], _mm256_mul_pd(g, _mm256_loadu_pd(bj + 4 * v)));
      }
    } else {
      if (unit) {
        for (int v = 0; v < V; ++v) acc[v] = _mm256_mul_pd(va, _mm256_loadu_pd(bi + 4 * v));
      } else {
        const __m256d d = _mm256_set1_pd(a[i * lda + i]);
        for (int v = 0; v < V; ++v) acc[v] = _mm256_mul_pd(d, _mm256_mul_pd(va, _mm256_loadu_pd(bi + 4 * v)));
      }
      const int64_t terms = upper ? i : k - 1 - i;
      for (int64_t r = 0; r < terms; ++r) {
        const int64_t j = upper ? i - 1 - r : i + 1 + r;
        const double dji = a[j * lda + i];
        if (dji == 0.0) continue;
        const __m256d g = _mm256_set1_pd(dji);
        const double* bj = b + j * ldb;
        for (int v = 0; v < V; ++v)
          acc[v] = _mm256_add_pd(acc[v], _mm256_mul_pd(g, _mm256_mul_pd(va, _mm256_loadu_pd(bj + 4 * v))));
      }
    }
    double* out = b + i * ldb;
    for (int v = 0; v < V; ++v) _mm256_storeu_pd(out + 4 * v, acc[v]);
  }
}

void triangleTimesRows(bool upper, bool trans, bool unit, double alpha, int64_t k, const double* a, int64_t lda,
                       int64_t cols, double* b, int64_t ldb) {
  int64_t c0 = 0;
  if (avxSupported()) {
    for (; c0 + 32 <= cols; c0 += 32) triangleTimesTileAvx<8>(upper, trans, unit, alpha, k, a, lda, b + c0, ldb);
    for (; c0 + 8 <= cols; c0 += 8) triangleTimesTileAvx<2>(upper, trans, unit, alpha, k, a, lda, b + c0, ldb);
  }
  for (; c0 < cols; c0 += 32)
    triangleTimesTile(upper, trans, unit, alpha, k, a, lda, std::min<int64_t>(32, cols - c0), b + c0, ldb);
}

}  // namespace

void cblas_dtrmm(CBLAS_ORDER order, CBLAS_SIDE side, CBLAS_UPLO uplo, CBLAS_TRANSPOSE transA, CBLAS_DIAG diag,
                 int64_t m, int64_t n, double alpha, const double* a, int64_t lda, double* b, int64_t ldb) {
  const int64_t na = side == CblasLeft ? m : n;
  const Matrix A(na, na, const_cast<double*>(a), lda);
  if (order == CblasRowMajor) {
    Matrix B(m, n, b, ldb);
    linalg::cblas_dtrmm(side, uplo, transA, diag, alpha, A, B);
    return;
  }
  // Column-major: B' := alpha op(A)' B' (or B' op(A)') on the row-major views.
  const CBLAS_UPLO viewUplo = uplo == CblasUpper ? CblasLower : CblasUpper;
  if (side == CblasRight && alpha != 0.0 && n <= tileEdge(64)) {
    // One diagonal block: the same operations on whole rows.
    if (m > 0 && n > 0)
      triangleTimesRows(viewUplo == CblasUpper, transA != CblasNoTrans, diag != CblasNonUnit, alpha, n, a, lda, m, b,
                        ldb);
    return;
  }
  Matrix Bt(n, m, b, ldb);
  linalg::cblas_dtrmm(side == CblasLeft ? CblasRight : CblasLeft, viewUplo, transA, diag, alpha, A, Bt);
}

namespace {

// The block reflector applied to all of C as one piece; dlarfb hands it slices of C.
void applyBlockReflector(CBLAS_SIDE side, CBLAS_TRANSPOSE trans, char direct, char storev, int64_t m, int64_t n,
                         int64_t k, const double* v, int64_t ldv, const double* t, int64_t ldt, double* c, int64_t ldc,
                         double* work, int64_t ldwork) {
  const bool left = side == CblasLeft;
  const bool forward = direct == 'F';
  const CBLAS_TRANSPOSE transt = trans == CblasNoTrans ? CblasTrans : CblasNoTrans;
  // T or T' as the side needs it: W T' for H C on the left, W T for C H on the right.
  const CBLAS_TRANSPOSE tOp = left ? transt : trans;
  const CBLAS_ORDER cm = CblasColMajor;
  auto C = [&](int64_t i, int64_t j) -> double& { return c[i + j * ldc]; };
  auto W = [&](int64_t i, int64_t j) -> double& { return work[i + j * ldwork]; };
  // The k rows (left) or columns (right) of C that meet the unit triangle of V start at
  // index s; the rest of C and of V lies before (backward) or after (forward) them.
  const int64_t len = left ? m : n;  // order of the reflectors
  const int64_t other = left ? n : m;
  const int64_t s = forward ? 0 : len - k;
  const int64_t rest = len - k;
  const int64_t r0 = forward ? k : 0;  // first index of the rest
  // Unit triangle of V: for column storage V(s:s+k, 0:k), for row storage V(0:k, s:s+k).
  const double* v1 = storev == 'C' ? v + s : v + s * ldv;
  const double* v2 = storev == 'C' ? v + r0 : v + r0 * ldv;
  // The triangle is lower for (C, F) and (R, B), upper for (C, B) and (R, F).
  const CBLAS_UPLO triUplo = (storev == 'C') == forward ? CblasLower : CblasUpper;
  const CBLAS_UPLO tUplo = forward ? CblasUpper : CblasLower;
  // W := C1' (left) or C1 (right): other x k.
  // Eight columns of C at a time, so that each row of W gets a whole cache line
  // (a column of W a few kilobytes long would put every row in the same cache set).
  constexpr int64_t kGroup = 8;
  if (left) {
    for (int64_t i0 = 0; i0 < n; i0 += kGroup) {
      const int64_t i1 = std::min(n, i0 + kGroup);
      for (int64_t j = 0; j < k; ++j)
        for (int64_t i = i0; i < i1; ++i) W(i, j) = C(s + j, i);
    }
  } else {
    for (int64_t j = 0; j < k; ++j) std::copy(&C(0, s + j), &C(0, s + j) + m, &W(0, j));
  }
  // W := W V1 (column storage) or W V1' (row storage).
  cblas_dtrmm(cm, CblasRight, triUplo, storev == 'C' ? CblasNoTrans : CblasTrans, CblasUnit, other, k, 1.0, v1, ldv,
              work, ldwork);
  if (rest > 0) {
    // W += C2' V2 (left) or C2 V2 (right); V2 transposed for row storage.
    const CBLAS_TRANSPOSE vOp = storev == 'C' ? CblasNoTrans : CblasTrans;
    if (left)
      cblas_dgemm(cm, CblasTrans, vOp, n, k, rest, 1.0, &C(r0, 0), ldc, v2, ldv, 1.0, work, ldwork);
    else
      cblas_dgemm(cm, CblasNoTrans, vOp, m, k, rest, 1.0, &C(0, r0), ldc, v2, ldv, 1.0, work, ldwork);
  }
  cblas_dtrmm(cm, CblasRight, tUplo, tOp, CblasNonUnit, other, k, 1.0, t, ldt, work, ldwork);
  if (rest > 0) {
    // C2 -= V2 W' (left) or W V2' (right).
    if (left) {
      if (storev == 'C')
        cblas_dgemm(cm, CblasNoTrans, CblasTrans, rest, n, k, -1.0, v2, ldv, work, ldwork, 1.0, &C(r0, 0), ldc);
      else
        cblas_dgemm(cm, CblasTrans, CblasTrans, rest, n, k, -1.0, v2, ldv, work, ldwork, 1.0, &C(r0, 0), ldc);
    } else {
      if (storev == 'C')
        cblas_dgemm(cm, CblasNoTrans, CblasTrans, m, rest, k, -1.0, work, ldwork, v2, ldv, 1.0, &C(0, r0), ldc);
      else
        cblas_dgemm(cm, CblasNoTrans, CblasNoTrans, m, rest, k, -1.0, work, ldwork, v2, ldv, 1.0, &C(0, r0), ldc);
    }
  }
  // W := W V1' (column storage) or W V1 (row storage).
  cblas_dtrmm(cm, CblasRight, triUplo, storev == 'C' ? CblasTrans : CblasNoTrans, CblasUnit, other, k, 1.0, v1, ldv,
              work, ldwork);
  // C1 -= W' (left) or W (right).
  if (left) {
    for (int64_t i0 = 0; i0 < n; i0 += kGroup) {
      const int64_t i1 = std::min(n, i0 + kGroup);
      for (int64_t j = 0; j < k; ++j)
        for (int64_t i = i0; i < i1; ++i) C(s + j, i) -= W(i, j);
    }
  } else {
    for (int64_t j = 0; j < k; ++j)
      for (int64_t i = 0; i < m; ++i) C(i, s + j) -= W(i, j);
  }
}

// Slices of at least this many columns (left) or rows (right) of C.
constexpr int64_t kMinSlice = 64;
// Slices of about this many on one worker: the slice of C stays in the cache from the
// product that forms W to the one that updates C.
constexpr int64_t kSliceTarget = 128;

}  // namespace

void dlarfb(CBLAS_SIDE side, CBLAS_TRANSPOSE trans, char direct, char storev, int64_t m, int64_t n, int64_t k,
            const double* v, int64_t ldv, const double* t, int64_t ldt, double* c, int64_t ldc, double* work,
            int64_t ldwork) {
  if (m <= 0 || n <= 0) return;
  if (side != CblasLeft && side != CblasRight) return;
  if (storev != 'C' && storev != 'R') return;
  // Each column (left) or row (right) of C is updated through its own row of W alone, by
  // products whose every element comes out the same however the operands are cut. C is
  // therefore cut into slices along that side, each slice with its rows of W, and the
  // slices run as one loop on the pool: the bits do not depend on the cut.
  const bool left = side == CblasLeft;
  const int64_t other = left ? n : m, len = left ? m : n;
  int64_t parts = 1;
  if (other >= 2 * kMinSlice) {
    parts = (other + kSliceTarget - 1) / kSliceTarget;
    const int64_t workers = std::max<int64_t>(1, ::qv::toolbox::parallel::maxThreads());
    if (workers > 1) parts = std::min(other / kMinSlice, (parts + workers - 1) / workers * workers);
  }
  if (parts <= 1) {
    applyBlockReflector(side, trans, direct, storev, m, n, k, v, ldv, t, ldt, c, ldc, work, ldwork);
    return;
  }
  const int64_t width = (other + parts - 1) / parts;
  parallelFor(
      parts,
      [&](int64_t b, int64_t e) {
        for (int64_t p = b; p < e; ++p) {
          const int64_t o0 = p * width, w = std::min(other, o0 + width) - o0;
          if (w <= 0) continue;
          if (left)
            applyBlockReflector(side, trans, direct, storev, m, w, k, v, ldv, t, ldt, c + o0 * ldc, ldc, work + o0,
                                ldwork);
          else
            applyBlockReflector(side, trans, direct, storev, w, n, k, v, ldv, t, ldt, c + o0, ldc, work + o0, ldwork);
        }
      },
      planStatic(parts, 4 * len * k * width));
}

namespace {
// Row and column strides of the logical matrix in the given order.
inline int64_t rowStride(CBLAS_ORDER order, int64_t ld) { return order == CblasColMajor ? 1 : ld; }
inline int64_t colStride(CBLAS_ORDER order, int64_t ld) { return order == CblasColMajor ? ld : 1; }
}  // namespace

void dgeqr2(CBLAS_ORDER order, int64_t m, int64_t n, double* a, int64_t lda, double* tau, double* work) {
  const int64_t rs = rowStride(order, lda), cs = colStride(order, lda);
  auto A = [&](int64_t i, int64_t j) -> double& { return a[i * rs + j * cs]; };
  const int64_t k = std::min(m, n);
  for (int64_t i = 0; i < k; ++i) {
    dlarfg(m - i, A(i, i), &A(std::min(i + 1, m - 1), i), rs, tau[i]);
    if (i < n - 1) {
      const double aii = A(i, i);
      A(i, i) = 1.0;
      dlarf(order, CblasLeft, m - i, n - i - 1, &A(i, i), rs, tau[i], &A(i, i + 1), lda, work);
      A(i, i) = aii;
    }
  }
}

void dorg2r(CBLAS_ORDER order, int64_t m, int64_t n, int64_t k, double* a, int64_t lda, const double* tau,
            double* work) {
  if (n <= 0) return;
  const int64_t rs = rowStride(order, lda), cs = colStride(order, lda);
  auto A = [&](int64_t i, int64_t j) -> double& { return a[i * rs + j * cs]; };
  for (int64_t j = k; j < n; ++j) {
    for (int64_t l = 0; l < m; ++l) A(l, j) = 0.0;
    A(j, j) = 1.0;
  }
  for (int64_t i = k - 1; i >= 0; --i) {
    if (i < n - 1) {
      A(i, i) = 1.0;
      dlarf(order, CblasLeft, m - i, n - i - 1, &A(i, i), rs, tau[i], &A(i, i + 1), lda, work);
    }
    if (i < m - 1)
      for (int64_t l = i + 1; l < m; ++l) A(l, i) *= -tau[i];
    A(i, i) = 1.0 - tau[i];
    for (int64_t l = 0; l < i; ++l) A(l, i) = 0.0;
  }
}

}  // namespace details
}  // namespace linalg
}  // namespace k4core
}  // namespace qv
