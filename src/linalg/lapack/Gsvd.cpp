// Generalized singular value decomposition of a pair (A, B) with the same number of
// columns: U' A Q = D1 (0 R), V' B Q = D2 (0 R). The pair is first brought to upper
// triangular block form by pivoted QR and RQ factorizations, then a Jacobi-type
// iteration of 2 x 2 rotations makes the rows of the two l x l blocks parallel. The
// small kernels (column permutation, unblocked RQ and its application, the 2 x 2
// transformations, the smallest singular value of a column pair) live here too.
// Elements are addressed by strides, so both storage orders run the same algorithm.

#include "linalg/lapack/Lapack.h"
#include "linalg/lapack/LapackCommon.h"

#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace qv {
namespace k4core {
namespace linalg {
namespace details {

namespace {

// Address calculator over storage it does not own: element (i, j) lies at p[i * rs + j * cs]. With
// ld = 5, element (2, 1) is at offset 7 in column-major and 11 in row-major order. The accessors
// are const yet give writable access, so a const View does not protect the data.
struct View {
  double* p;
  int64_t rs, cs;
  View(CBLAS_ORDER order, double* data, int64_t ld)
      : p(data), rs(order == CblasColMajor ? 1 : ld), cs(order == CblasColMajor ? ld : 1) {}
  double& operator()(int64_t i, int64_t j) const { return p[i * rs + j * cs]; }
  double* at(int64_t i, int64_t j) const { return p + i * rs + j * cs; }
};

inline void copyRun(int64_t n, const double* x, int64_t incx, double* y, int64_t incy) {
  for (int64_t i = 0; i < n; ++i) y[i * incy] = x[i * incx];
}

inline void scaleRun(int64_t n, double alpha, double* x, int64_t incx) {
  for (int64_t i = 0; i < n; ++i) x[i * incx] *= alpha;
}

// Sets the strictly lower part of the leading rows x cols block at (r0, c0) to zero,
// the diagonal of the block being (r0 + t, c0 + t).
void clearStrictlyLower(const View& a, int64_t r0, int64_t c0, int64_t rows, int64_t cols) {
  // Columns t >= rows - 1 give an empty inner loop, so a block wider than it is tall is accepted,
  // and zero sizes do nothing.
  for (int64_t t = 0; t < cols; ++t)
    for (int64_t i = t + 1; i < rows; ++i) a(r0 + i, c0 + t) = 0.0;
}

}  // namespace

// Permutes the columns in place by following the cycles of k, which has to be a permutation of 0
// .. n-1. Forward brings old column k[j] to j, backward sends old column j to k[j]. For k = (2, 0,
// 1), columns a, b, c become c, a, b forward and b, c, a backward. k serves as the visited marker
// during the call and comes back unchanged, so a caller can apply the same k to several matrices.
void dlapmt(CBLAS_ORDER order, bool forward, int64_t m, int64_t n, double* x, int64_t ldx, int64_t* k) {
  if (n <= 1) return;
  const View X(order, x, ldx);
  auto swapColumns = [&](int64_t p, int64_t q) {
    for (int64_t i = 0; i < m; ++i) std::swap(X(i, p), X(i, q));
  };
  // A complemented entry is not yet placed; every entry is complemented twice.
  for (int64_t i = 0; i < n; ++i) k[i] = ~k[i];
  if (forward) {
    for (int64_t i = 0; i < n; ++i) {
      if (k[i] >= 0) continue;
      int64_t j = i;
      k[j] = ~k[j];
      int64_t in = k[j];
      while (k[in] < 0) {
        // Column j gets its final content here; what it held moves on to position in, until the
        // cycle closes.
        swapColumns(j, in);
        k[in] = ~k[in];
        j = in;
        in = k[in];
      }
    }
  } else {
    for (int64_t i = 0; i < n; ++i) {
      if (k[i] >= 0) continue;
      k[i] = ~k[i];
      int64_t j = k[i];
      while (j != i) {
        // Column i acts as the buffer: each swap drops its content at the target j and picks up
        // the column that has to move next.
        swapColumns(i, j);
        k[j] = ~k[j];
        j = k[j];
      }
    }
  }
}

// Unblocked A = R Q, from the last row upwards. Reflector i clears row r to the left of column c;
// its tail stays in A(r, 0 .. c-1), its factor in tau[i], and R ends at the bottom right corner.
// With m = 3 and n = 6, rows 2, 1, 0 pair with columns 5, 4, 3.
void dgerq2(CBLAS_ORDER order, int64_t m, int64_t n, double* a, int64_t lda, double* tau, double* work) {
  const View A(order, a, lda);
  const int64_t k = std::min(m, n);
  for (int64_t i = k - 1; i >= 0; --i) {
    const int64_t r = m - k + i, c = n - k + i;
    dlarfg(c + 1, A(r, c), A.at(r, 0), A.cs, tau[i]);
    const double aii = A(r, c);
    // dlarf reads the vector from storage, so its unit element has to stand at A(r, c) during the
    // call; then the diagonal entry of R goes back. The r rows above are updated, the rows below
    // are finished.
    A(r, c) = 1.0;
    dlarf(order, CblasRight, r, c + 1, A.at(r, 0), A.cs, tau[i], a, lda, work);
    A(r, c) = aii;
  }
}

// Applies Q = H(0) H(1) .. H(k-1) of dgerq2, or its transpose, without forming it. a has to point
// at the row of reflector 0, which for a tall factored matrix is not its first row. The unit
// elements are overwritten for a moment, so a must be writable memory that no concurrent call
// uses.
void dormr2(CBLAS_ORDER order, CBLAS_SIDE side, CBLAS_TRANSPOSE trans, int64_t m, int64_t n, int64_t k, const double* a,
            int64_t lda, const double* tau, double* c, int64_t ldc, double* work) {
  if (m == 0 || n == 0 || k == 0) return;
  const bool left = side == CblasLeft, notran = trans == CblasNoTrans;
  const int64_t nq = left ? m : n;
  // The reflectors' unit elements are set and restored in place.
  const View A(order, const_cast<double*>(a), lda);
  // The factor next to C acts first: Q' C and C Q start with H(0), Q C and C Q' with H(k-1).
  const bool forward = (left && !notran) || (!left && notran);
  for (int64_t t = 0; t < k; ++t) {
    const int64_t i = forward ? t : k - 1 - t;
    // Reflector i has nq - k + i + 1 elements, so just that many leading rows or columns of C
    // change.
    const int64_t rows = left ? m - k + i + 1 : m, cols = left ? n : n - k + i + 1;
    double& unit = A(i, nq - k + i);
    const double aii = unit;
    unit = 1.0;
    dlarf(order, side, rows, cols, A.at(i, 0), A.cs, tau[i], c, ldc, work);
    unit = aii;
  }
}

// Finds 2 x 2 rotations such that one Q clears the off-diagonal entry of both U' A Q and V' B Q.
// The singular vectors of C = A adj(B) make the matching rows of U' A and V' B parallel, so a Q
// that clears the entry in one row clears it in the other. Using the adjugate instead of the
// inverse avoids a division, so B may be singular. In the results U' = [csu -snu; snu csu] and Q =
// [csq snq; -snq csq].
void dlags2(bool upper, double a1, double a2, double a3, double b1, double b2, double b3, double& csu, double& snu,
            double& csv, double& snv, double& csq, double& snq) {
  double s1, s2, snr, csr, snl, csl, r;
  // Rotation from the row of A unless that row is zero or the one of B is relatively
  // smaller; x are the entries to annihilate, y the others, t the absolute sums.
  auto choose = [&](double ax, double ay, double at, double bx, double by, double bt, bool fromSecond) {
    // at and bt bound the size of the terms summed in the computed entry. The smaller ratio to the
    // row's size marks the row that lost less to cancellation, and that row fixes Q.
    const double na = std::fabs(ax) + std::fabs(ay), nb = std::fabs(bx) + std::fabs(by);
    const bool useA = na != 0.0 && at / na <= bt / nb;
    const double x = useA ? ax : bx, y = useA ? ay : by;
    // For a row (x y), the first call gives csq * x - snq * y = 0, the first entry of the row
    // times Q; the second gives snq * x + csq * y = 0, the second entry.
    if (fromSecond)
      dlartg(y, x, csq, snq, r);
    else
      dlartg(-x, y, csq, snq, r);
  };
  if (upper) {
    // C = [a b; 0 d]. For A = [2 3; 0 5] and B = [1 0.5; 0 1.5] this gives a = 3, d = 5 and b = 3
    // * 1 - 2 * 0.5 = 2.
    const double a = a1 * b3, d = a3 * b1, b = a2 * b1 - a1 * b2;
    dlasv2(a, b, d, s1, s2, snr, csr, snl, csl);
    if (std::fabs(csl) >= std::fabs(snl) || std::fabs(csr) >= std::fabs(snr)) {
      const double ua11r = csl * a1, ua12 = csl * a2 + snl * a3;
      const double vb11r = csr * b1, vb12 = csr * b2 + snr * b3;
      const double aua12 = std::fabs(csl) * std::fabs(a2) + std::fabs(snl) * std::fabs(a3);
      const double avb12 = std::fabs(csr) * std::fabs(b2) + std::fabs(snr) * std::fabs(b3);
      choose(ua11r, ua12, aua12, vb11r, vb12, avb12, false);
      csu = csl;
      snu = -snl;
      csv = csr;
      snv = -snr;
    } else {
      const double ua21 = -snl * a1, ua22 = -snl * a2 + csl * a3;
      const double vb21 = -snr * b1, vb22 = -snr * b2 + csr * b3;
      const double aua22 = std::fabs(snl) * std::fabs(a2) + std::fabs(csl) * std::fabs(a3);
      const double avb22 = std::fabs(snr) * std::fabs(b2) + std::fabs(csr) * std::fabs(b3);
      choose(ua21, ua22, aua22, vb21, vb22, avb22, false);
      // Sine and cosine trade places, which puts the negated second row first, so the zero formed
      // at (2, 2) ends up at (1, 2).
      csu = snl;
      snu = csl;
      csv = snr;
      snv = csr;
    }
  } else {
    const double a = a1 * b3, d = a3 * b1, cc = a2 * b3 - a3 * b2;
    // dlasv2 takes an upper triangle, so it receives the transpose of the lower triangular C. The
    // right singular vectors therefore supply U and the left ones V, the reverse of the upper
    // case.
    dlasv2(a, cc, d, s1, s2, snr, csr, snl, csl);
    if (std::fabs(csr) >= std::fabs(snr) || std::fabs(csl) >= std::fabs(snl)) {
      const double ua21 = -snr * a1 + csr * a2, ua22r = csr * a3;
      const double vb21 = -snl * b1 + csl * b2, vb22r = csl * b3;
      const double aua21 = std::fabs(snr) * std::fabs(a1) + std::fabs(csr) * std::fabs(a2);
      const double avb21 = std::fabs(snl) * std::fabs(b1) + std::fabs(csl) * std::fabs(b2);
      choose(ua21, ua22r, aua21, vb21, vb22r, avb21, true);
      csu = csr;
      snu = -snr;
      csv = csl;
      snv = -snl;
    } else {
      const double ua11 = csr * a1 + snr * a2, ua12 = snr * a3;
      const double vb11 = csl * b1 + snl * b2, vb12 = snl * b3;
      const double aua11 = std::fabs(csr) * std::fabs(a1) + std::fabs(snr) * std::fabs(a2);
      const double avb11 = std::fabs(csl) * std::fabs(b1) + std::fabs(snl) * std::fabs(b2);
      choose(ua11, ua12, aua11, vb11, vb12, avb11, true);
      csu = snr;
      snu = csr;
      csv = snl;
      snv = csl;
    }
  }
}

// Measures how far x and y are from parallel: a QR factorization of the n x 2 matrix (x y) leaves
// a 2 x 2 triangle whose smaller singular value is ssmin. For n > 1 both vectors are overwritten,
// so callers pass copies.
void dlapll(int64_t n, double* x, int64_t incx, double* y, int64_t incy, double& ssmin) {
  if (n <= 1) {
    ssmin = 0.0;
    return;
  }
  double tau;
  dlarfg(n, x[0], x + incx, incx, tau);
  const double a11 = x[0];
  x[0] = 1.0;
  double dot = 0.0;
  for (int64_t i = 0; i < n; ++i) dot += x[i * incx] * y[i * incy];
  // y := y - tau (v' y) v, where v is stored in x with its unit element in x[0].
  const double c = -tau * dot;
  if (c != 0.0)
    for (int64_t i = 0; i < n; ++i) y[i * incy] += c * x[i * incx];
  dlarfg(n - 1, y[incy], y + 2 * incy, incy, tau);
  // For x = (1, 2, 3) and y = (2, 4, 6) the first reflector leaves nothing of y below its first
  // entry, so a22 and ssmin vanish up to rounding.
  const double a12 = y[0], a22 = y[incy];
  double ssmax;
  dlas2(a11, a12, a22, ssmin, ssmax);
}

// Reduces the pair to the form dtgsja needs: B keeps an l x l upper triangle in its last l
// columns, and A a k x k triangle in front of those columns with a second trapezoid below it. l is
// the numerical rank of B, and k that of the part of A outside the last l columns. With m = 4, p =
// 2, n = 3 and full ranks, l = 2 and k = 1. The reflectors live inside A and B, so every use of
// them comes before the block holding them is cleared.
void dggsvp(CBLAS_ORDER order, char jobu, char jobv, char jobq, int64_t m, int64_t p, int64_t n, double* a, int64_t lda,
            double* b, int64_t ldb, double tola, double tolb, int64_t& k, int64_t& l, double* u, int64_t ldu, double* v,
            int64_t ldv, double* q, int64_t ldq, int64_t* iwork, double* tau, double* work) {
  const bool wantu = jobu == 'U', wantv = jobv == 'V', wantq = jobq == 'Q';
  const View A(order, a, lda), B(order, b, ldb), U(order, u, ldu), V(order, v, ldv), Q(order, q, ldq);
  // Pivoted QR of B: B P = V [S11 S12; 0 0], and A := A P.
  for (int64_t i = 0; i < n; ++i) iwork[i] = -1;
  dgeqpf(order, p, n, b, ldb, iwork, tau, work);
  dlapmt(order, true, m, n, a, lda, iwork);
  // Column pivoting puts the large diagonal entries first, so the count of entries above tolb is
  // also the size of the leading block to keep.
  l = 0;
  for (int64_t i = 0; i < std::min(p, n); ++i)
    if (std::fabs(B(i, i)) > tolb) ++l;
  if (wantv) {
    // The reflectors have to be copied to V now, because the next steps erase them from B.
    dlaset(order, 'F', p, p, 0.0, 0.0, v, ldv);
    if (p > 1) dlacpy(order, 'L', p - 1, std::min(p, n), B.at(1, 0), ldb, V.at(1, 0), ldv);
    dorg2r(order, p, p, std::min(p, n), v, ldv, tau, work);
  }
  clearStrictlyLower(B, 0, 0, l, l);
  if (p > l) dlaset(order, 'F', p - l, n, 0.0, 0.0, B.at(l, 0), ldb);
  if (wantq) {
    dlaset(order, 'F', n, n, 0.0, 1.0, q, ldq);
    dlapmt(order, true, n, n, q, ldq, iwork);
  }
  if (p >= l && n != l) {
    // RQ of (S11 S12) = (0 S12) Z; A := A Z', Q := Q Z'.
    dgerq2(order, l, n, b, ldb, tau, work);
    // A and Q take the same column transformation as B, while its reflectors are still in B.
    dormr2(order, CblasRight, CblasTrans, m, n, l, b, ldb, tau, a, lda, work);
    if (wantq) dormr2(order, CblasRight, CblasTrans, n, n, l, b, ldb, tau, q, ldq, work);
    dlaset(order, 'F', l, n - l, 0.0, 0.0, b, ldb);
    clearStrictlyLower(B, 0, n - l, l, l);
  }
  // Pivoted QR of A11 = A(:, 0 .. n-l-1): A11 P1 = U [T11 T12; 0 0].
  for (int64_t i = 0; i < n - l; ++i) iwork[i] = -1;
  dgeqpf(order, m, n - l, a, lda, iwork, tau, work);
  k = 0;
  for (int64_t i = 0; i < std::min(m, n - l); ++i)
    if (std::fabs(A(i, i)) > tola) ++k;
  // The last l columns were not part of the factorization and still need U'. Rows of B stay
  // untouched, since U acts on A alone.
  dorm2r(order, CblasLeft, CblasTrans, m, l, std::min(m, n - l), a, lda, tau, A.at(0, n - l), lda, work);
  if (wantu) {
    dlaset(order, 'F', m, m, 0.0, 0.0, u, ldu);
    if (m > 1) dlacpy(order, 'L', m - 1, std::min(m, n - l), A.at(1, 0), lda, U.at(1, 0), ldu);
    dorg2r(order, m, m, std::min(m, n - l), u, ldu, tau, work);
  }
  if (wantq) dlapmt(order, true, n, n - l, q, ldq, iwork);
  clearStrictlyLower(A, 0, 0, k, k);
  // What is left of these rows was judged negligible against tola; storing zeros makes the rank
  // decision exact for the later steps.
  if (m > k) dlaset(order, 'F', m - k, n - l, 0.0, 0.0, A.at(k, 0), lda);
  if (n - l > k) {
    // RQ of (T11 T12) = (0 T12) Z1; Q(:, 0 .. n-l-1) := Q(:, 0 .. n-l-1) Z1'.
    dgerq2(order, k, n - l, a, lda, tau, work);
    if (wantq) dormr2(order, CblasRight, CblasTrans, n, n - l, k, a, lda, tau, q, ldq, work);
    dlaset(order, 'F', k, n - l - k, 0.0, 0.0, a, lda);
    clearStrictlyLower(A, 0, n - l - k, k, k);
  }
  if (m > k) {
    // QR of A(k .., n-l ..); U(:, k ..) := U(:, k ..) U1.
    dgeqr2(order, m - k, l, A.at(k, n - l), lda, tau, work);
    if (wantu)
      dorm2r(order, CblasRight, CblasNoTrans, m, m - k, std::min(m - k, l), A.at(k, n - l), lda, tau, U.at(0, k), ldu,
             work);
    clearStrictlyLower(A, k, n - l, m - k, l);
  }
}

// Alternates upper and lower sweeps over the row pairs of the two triangular blocks until matching
// rows are parallel, then reads alpha, beta and R from them. Job letter 'I' starts a factor from
// the identity, while 'U', 'V' or 'Q' multiplies the rotations onto what the array already holds.
// work needs 2 * l entries.
bool dtgsja(CBLAS_ORDER order, char jobu, char jobv, char jobq, int64_t m, int64_t p, int64_t n, int64_t k, int64_t l,
            double* a, int64_t lda, double* b, int64_t ldb, double tola, double tolb, double* alpha, double* beta,
            double* u, int64_t ldu, double* v, int64_t ldv, double* q, int64_t ldq, double* work, int64_t& cycleCount) {
  constexpr int kMaxCycles = 40;
  const bool initu = jobu == 'I', wantu = initu || jobu == 'U';
  const bool initv = jobv == 'I', wantv = initv || jobv == 'V';
  const bool initq = jobq == 'I', wantq = initq || jobq == 'Q';
  if (initu) dlaset(order, 'F', m, m, 0.0, 1.0, u, ldu);
  if (initv) dlaset(order, 'F', p, p, 0.0, 1.0, v, ldv);
  if (initq) dlaset(order, 'F', n, n, 0.0, 1.0, q, ldq);
  const View A(order, a, lda), B(order, b, ldb), U(order, u, ldu), V(order, v, ldv), Q(order, q, ldq);
  // Rotations of the current sweep row, entry j for the pair (i, j).
  std::vector<double> store(static_cast<std::size_t>(6 * std::max<int64_t>(l, 1)));
  double* csq = store.data();
  double* snq = csq + l;
  double* csv = snq + l;
  double* snv = csv + l;
  double* csu = snv + l;
  double* snu = csu + l;
  const int64_t c0 = n - l;  // first column of the active blocks
  cycleCount = 1;
  bool upper = false, converged = false;
  for (int cycle = 0; cycle < kMaxCycles && !converged; ++cycle) {
    // The first sweep is an upper one. It turns the upper triangles into lower ones, and the next
    // sweep turns them back.
    upper = !upper;
    for (int64_t i = 0; i + 1 < l; ++i) {
      for (int64_t j = i + 1; j < l; ++j) {
        // With m < k + l the block of A has fewer than l rows; the absent rows enter the rotation
        // as zeros and are not written.
        const bool rowI = k + i < m, rowJ = k + j < m;
        const double a1 = rowI ? A(k + i, c0 + i) : 0.0, a3 = rowJ ? A(k + j, c0 + j) : 0.0;
        const double b1 = B(i, c0 + i), b3 = B(j, c0 + j);
        double a2 = 0.0, b2;
        if (upper) {
          if (rowI) a2 = A(k + i, c0 + j);
          b2 = B(i, c0 + j);
        } else {
          if (rowJ) a2 = A(k + j, c0 + i);
          b2 = B(j, c0 + i);
        }
        dlags2(upper, a1, a2, a3, b1, b2, b3, csu[j], snu[j], csv[j], snv[j], csq[j], snq[j]);
        // U' A and V' B on the two rows, A Q and B Q on the two columns.
        if (rowJ) drot(l, A.at(k + j, c0), A.cs, A.at(k + i, c0), A.cs, csu[j], snu[j]);
        drot(l, B.at(j, c0), B.cs, B.at(i, c0), B.cs, csv[j], snv[j]);
        // The columns are rotated over the first k rows of A as well, because Q acts on the full
        // column and not just on the active block.
        drot(std::min(k + l, m), A.at(0, c0 + j), A.rs, A.at(0, c0 + i), A.rs, csq[j], snq[j]);
        drot(l, B.at(0, c0 + j), B.rs, B.at(0, c0 + i), B.rs, csq[j], snq[j]);
        // The rotations clear this entry only up to rounding. An exact zero keeps the blocks
        // triangular for the next sweep.
        if (upper) {
          if (rowI) A(k + i, c0 + j) = 0.0;
          B(i, c0 + j) = 0.0;
        } else {
          if (rowJ) A(k + j, c0 + i) = 0.0;
          B(j, c0 + i) = 0.0;
        }
      }
      // The orthogonal factors take the rotations of the sweep row in increasing j, each
      // matrix in its own job.
      toolbox::parallel::TaskList jobs;
      if (wantu)
        jobs.push_back([&, i] {
          for (int64_t j = i + 1; j < l && k + j < m; ++j)
            drot(m, U.at(0, k + j), U.rs, U.at(0, k + i), U.rs, csu[j], snu[j]);
        });
      if (wantv)
        jobs.push_back([&, i] {
          for (int64_t j = i + 1; j < l; ++j) drot(p, V.at(0, j), V.rs, V.at(0, i), V.rs, csv[j], snv[j]);
        });
      if (wantq)
        jobs.push_back([&, i] {
          for (int64_t j = i + 1; j < l; ++j) drot(n, Q.at(0, c0 + j), Q.rs, Q.at(0, c0 + i), Q.rs, csq[j], snq[j]);
        });
      // The jobs read the rotation arrays by reference and the next i overwrites them, so they
      // have to finish here. Each job writes one matrix, so they do not conflict.
      if (!jobs.empty()) toolbox::parallel::invoke(toolbox::parallel::Default, jobs);
    }
    if (!upper) {
      // A lower cycle leaves the blocks upper triangular: test whether the rows of A and
      // B are parallel.
      const double tol = std::min(tola, tolb);
      double error = 0.0;
      const int64_t rows = std::min(l, m - k);
      for (int64_t i = 0; i < rows && error <= tol; ++i) {
        // dlapll overwrites its vectors, so it works on copies of the two rows from the diagonal
        // on.
        copyRun(l - i, A.at(k + i, c0 + i), A.cs, work, 1);
        copyRun(l - i, B.at(i, c0 + i), B.cs, work + l, 1);
        double ssmin;
        dlapll(l - i, work, 1, work + l, 1, ssmin);
        error = std::max(error, std::fabs(ssmin));
      }
      // With no row of A in the block there is nothing to compare, which counts as converged.
      converged = rows < 1 || error <= tol;
    }
    ++cycleCount;
  }
  // Without convergence alpha and beta are left as they came in.
  if (!converged) return false;
  for (int64_t i = 0; i < k; ++i) {
    alpha[i] = 1.0;
    beta[i] = 0.0;
  }
  for (int64_t i = 0; i < std::min(l, m - k); ++i) {
    const double a1 = A(k + i, c0 + i), b1 = B(i, c0 + i);
    const int64_t len = l - i;
    if (a1 != 0.0) {
      const double gamma = b1 / a1;
      // beta must not be negative, so the sign moves into the row of B and the matching column of
      // V, which leaves the product unchanged.
      if (gamma < 0.0) {
        scaleRun(len, -1.0, B.at(i, c0 + i), B.cs);
        if (wantv) scaleRun(p, -1.0, V.at(0, i), V.rs);
      }
      double r;
      dlartg(std::fabs(gamma), 1.0, beta[k + i], alpha[k + i], r);
      // Divides by the larger of the two, which is at least about 0.7, to get the row of R. For a1
      // = 3 and b1 = 4, gamma = 4/3 gives alpha = 0.6 and beta = 0.8, so the row of B is divided
      // by 0.8 and R gets the diagonal entry 5.
      if (alpha[k + i] >= beta[k + i]) {
        scaleRun(len, 1.0 / alpha[k + i], A.at(k + i, c0 + i), A.cs);
      } else {
        scaleRun(len, 1.0 / beta[k + i], B.at(i, c0 + i), B.cs);
        copyRun(len, B.at(i, c0 + i), B.cs, A.at(k + i, c0 + i), A.cs);
      }
    } else {
      alpha[k + i] = 0.0;
      beta[k + i] = 1.0;
      copyRun(len, B.at(i, c0 + i), B.cs, A.at(k + i, c0 + i), A.cs);
    }
  }
  // Runs only if m < k + l: these pairs have no row in A, and their rows of R remain in B.
  for (int64_t i = m; i < k + l; ++i) {
    alpha[i] = 0.0;
    beta[i] = 1.0;
  }
  for (int64_t i = k + l; i < n; ++i) alpha[i] = beta[i] = 0.0;
  return true;
}

// Chains the tolerances, dggsvp, dtgsja and the sort. The sizes come as m, n, p here but go to
// both helpers as m, p, n; the compiler cannot catch a mix-up.
bool dggsvd(CBLAS_ORDER order, char jobu, char jobv, char jobq, int64_t m, int64_t n, int64_t p, int64_t* k, int64_t* l,
            double* a, int64_t lda, double* b, int64_t ldb, double* alpha, double* beta, double* u, int64_t ldu,
            double* v, int64_t ldv, double* q, int64_t ldq, double* work, int64_t* iwork) {
  const double anorm = dlange(order, '1', m, n, a, lda, work);
  const double bnorm = dlange(order, '1', p, n, b, ldb, work);
  // The thresholds grow with the size and norm of each matrix, so scaling a matrix does not change
  // its rank decision unless its norm falls below kSafeMinimum.
  const double tola = static_cast<double>(std::max(m, n)) * std::max(anorm, kSafeMinimum) * kPrecision;
  const double tolb = static_cast<double>(std::max(p, n)) * std::max(bnorm, kSafeMinimum) * kPrecision;
  // The first n entries of work hold tau and the rest is scratch.
  dggsvp(order, jobu, jobv, jobq, m, p, n, a, lda, b, ldb, tola, tolb, *k, *l, u, ldu, v, ldv, q, ldq, iwork, work,
         work + n);
  int64_t cycles = 0;
  const bool converged = dtgsja(order, jobu, jobv, jobq, m, p, n, *k, *l, a, lda, b, ldb, tola, tolb, alpha, beta, u,
                                ldu, v, ldv, q, ldq, work, cycles);
  // Record the exchanges that sort alpha[k ..] in decreasing order.
  std::copy(alpha, alpha + n, work);
  const int64_t ibnd = std::min(*l, m - *k);
  // Selection sort on the copy in work; alpha itself stays unsorted. For k = 1 and alpha[1 ..] =
  // (0.3, 0.9, 0.5), iwork[1 ..] becomes (2, 3, 3). Swapping alpha[i] with alpha[iwork[i]] for
  // increasing i replays the sort. Entries of iwork outside this range are not set here.
  for (int64_t i = 0; i < ibnd; ++i) {
    int64_t s = i;
    double smax = work[*k + i];
    for (int64_t j = i + 1; j < ibnd; ++j)
      if (work[*k + j] > smax) {
        s = j;
        smax = work[*k + j];
      }
    if (s != i) {
      work[*k + s] = work[*k + i];
      work[*k + i] = smax;
      iwork[*k + i] = *k + s;
    } else {
      iwork[*k + i] = *k + i;
    }
  }
  return converged;
}

}  // namespace details

// Checks the arguments, sizes the outputs and runs the decomposition. A and B are overwritten,
// with R left in A (and partly in B if m < k + l). A null U, V or Q means that factor is not
// computed. Returns false if the iteration did not converge.
bool dggsvd(Matrix& A, Matrix& B, int64_t& k, int64_t& l, Vector& alpha, Vector& beta, IndexVector& iwork, Matrix* U,
            Matrix* V, Matrix* Q, CBLAS_ORDER order) {
  if (order != CblasRowMajor && order != CblasColMajor)
    throwWrongArgument(
        (qv::toolbox::text::classicFormat("DGGSVD: invalid matrix store order: %1%") % static_cast<int>(order)).str());
  int64_t m, n, p, nb;
  orient(order, A, m, n);
  orient(order, B, p, nb);
  if (n != nb)
    throwWrongArgument((qv::toolbox::text::classicFormat(
                            "DGGSVD: The A and B matrices should have the same number of columns: %1% != %2%") %
                        n % nb)
                           .str());
  // The factors are square, so one shape fits both storage orders; a matrix of the right size
  // keeps its storage.
  auto sized = [](Matrix* X, int64_t r) {
    if (X && (X->rows != r || X->cols != r)) *X = Matrix(r, r);
  };
  sized(U, m);
  sized(V, p);
  sized(Q, n);
  if (alpha.size != n) alpha = Vector(n);
  if (beta.size != n) beta = Vector(n);
  if (iwork.size != n) iwork = IndexVector(n);
  ContiguousVectorView<double> av(alpha), bv(beta);
  ContiguousVectorView<int64_t> iv(iwork);
  // n entries for tau plus the scratch of the largest step.
  details::TempBuffer<double> work(n + std::max({3 * n, m, p}));
  auto data = [](Matrix* X) { return X ? X->data : nullptr; };
  auto ld = [](Matrix* X) { return X ? X->ld : int64_t(1); };
  return details::dggsvd(order, U ? 'U' : 'N', V ? 'V' : 'N', Q ? 'Q' : 'N', m, n, p, &k, &l, A.data, A.ld, B.data,
                         B.ld, av.data(), bv.data(), data(U), ld(U), data(V), ld(V), data(Q), ld(Q), work.data(),
                         iv.data());
}

}  // namespace linalg
}  // namespace k4core
}  // namespace qv
