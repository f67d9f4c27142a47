/*
 * Checks the QR factorization, the generation of Q and its application against the Fortran LAPACK,
 * then pins down the workspace and argument rules. The reference works in column-major storage
 * only, so its result is computed once per matrix and compared by element (i, j) with results in
 * both orders. Tests of Q start from the reference's reflectors, so an error in the factorization
 * cannot hide or cause a failure there. The last two tests go through the overloads taking Matrix
 * and Vector, which size the work vector themselves.
 */
#include "linalg/lapack/LapackTestSupport.h"
#include "linalg/lapack/ReferenceLapack.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace qv::k4core::linalg;
using namespace qv::k4core::linalg::testing;
using qv::toolbox::exception::WrongArgumentException;

namespace {

const CBLAS_ORDER kOrders[] = {CblasColMajor, CblasRowMajor};

// Shapes across the block size 32 and the crossover 128: square, tall and wide.
const std::pair<int, int> kShapes[] = {{1, 1},     {7, 3},     {3, 7},     {40, 40},   {128, 128}, {129, 129},
                                       {161, 161}, {300, 170}, {170, 300}, {257, 140}, {200, 200}};

// The packed reference result: R lies on and above the diagonal of a, the Householder vectors lie
// below it, and tau holds one scalar per reflector, min(m, n) in number.
struct ReferenceQr {
  Stored a;
  std::vector<double> tau;
};

ReferenceQr referenceQr(const Matrix& A) {
  ReferenceQr r{Stored(CblasColMajor, A), std::vector<double>(static_cast<std::size_t>(std::min(A.rows, A.cols)))};
  // The Fortran side takes addresses of int, so the 64-bit sizes need narrowed local copies.
  const int m = static_cast<int>(A.rows), n = static_cast<int>(A.cols), lda = r.a.ild();
  int lwork = -1, info = 0;
  double q = 0;
  // With lwork = -1 this call factors nothing. It only stores the best work length in q, and the
  // second call does the factorization with a buffer of that length.
  dgeqrf_(&m, &n, r.a.data(), &lda, r.tau.data(), &q, &lwork, &info);
  lwork = static_cast<int>(q);
  std::vector<double> work(static_cast<std::size_t>(lwork));
  dgeqrf_(&m, &n, r.a.data(), &lda, r.tau.data(), work.data(), &lwork, &info);
  return r;
}

// Factors with the given work length (-1: the queried optimum).
Stored factor(CBLAS_ORDER order, const Matrix& A, std::vector<double>& tau, int64_t lwork) {
  Stored a(order, A);
  tau.assign(static_cast<std::size_t>(std::min(A.rows, A.cols)), 0.0);
  double q = 0;
  // The sizing call receives the same order and shape as the real one, so the length it reports
  // fits. A non-negative lwork skips it and is passed on unchanged, which lets a test choose the
  // code path.
  if (lwork < 0) {
    details::dgeqrf(order, A.rows, A.cols, a.data(), a.ld, tau.data(), &q, -1);
    lwork = static_cast<int64_t>(q);
  }
  std::vector<double> work(static_cast<std::size_t>(std::max<int64_t>(1, lwork)));
  details::dgeqrf(order, A.rows, A.cols, a.data(), a.ld, tau.data(), work.data(), lwork);
  return a;
}

TEST(QrTest, FactorizationAgreesWithReference) {
  unsigned seed = 100;
  for (auto [m, n] : kShapes) {
    const Matrix A = randomMatrix(m, n, ++seed);
    const ReferenceQr ref = referenceQr(A);
    // Rounding errors build up with the dimension, so the bound follows the larger side: a 300 x
    // 170 matrix is allowed 3e-11.
    const double tol = 1e-13 * std::max(m, n);
    for (CBLAS_ORDER order : kOrders) {
      // A length of n is the smallest accepted and leaves no room for blocks. For 300 x 170 that
      // means 170 elements against the queried 32 * 170 = 5440.
      for (int64_t lwork : {int64_t(-1), int64_t(std::max(1, n))}) {  // blocked and unblocked
        std::vector<double> tau;
        const Stored a = factor(order, A, tau, lwork);
        EXPECT_LT(maxDiff(a, ref.a), tol) << m << "x" << n << " " << orderName(order) << " lwork " << lwork;
        EXPECT_LT(maxDiff(tau, ref.tau, tau.size()), tol);
        EXPECT_TRUE(paddingUntouched(a));
      }
    }
  }
}

TEST(QrTest, GeneratedQAgreesWithReference) {
  unsigned seed = 200;
  for (auto [m, n] : kShapes) {
    // Q has as many columns as A and they must be orthonormal, which needs m >= n. Wide shapes are
    // skipped before the seed advances.
    if (m < n) continue;
    const Matrix A = randomMatrix(m, n, ++seed);
    ReferenceQr ref = referenceQr(A);
    const int k = n, lda = ref.a.ild();
    int lwork = n * 64, info = 0;
    std::vector<double> rw(static_cast<std::size_t>(lwork));
    // dorgqr_ overwrites the reflectors with Q, so it works on a copy. ref.a must survive as the
    // input of the calls under test.
    Stored q = ref.a;
    dorgqr_(&m, &n, &k, q.data(), &lda, ref.tau.data(), rw.data(), &lwork, &info);
    for (CBLAS_ORDER order : kOrders) {
      // Room for full blocks of 32, the bare minimum of n, and 5 * n, which is enough for narrower
      // blocks only.
      for (int64_t lw : {int64_t(32) * n, int64_t(std::max(1, n)), int64_t(5) * n}) {
        Stored a(order, m, n);
        // Element-wise copying moves the reference's reflectors into the storage order under test.
        for (int i = 0; i < m; ++i)
          for (int j = 0; j < n; ++j) a(i, j) = ref.a(i, j);
        std::vector<double> work(static_cast<std::size_t>(lw));
        details::dorgqr(order, m, n, k, a.data(), a.ld, ref.tau.data(), work.data(), lw);
        EXPECT_LT(maxDiff(a, q), 1e-13 * m) << m << "x" << n << " " << orderName(order) << " lwork " << lw;
        EXPECT_TRUE(paddingUntouched(a));
      }
    }
  }
}

TEST(QrTest, ApplyingQAgreesWithReferenceForEverySideAndTransposition) {
  const int k = 150;  // above the block size, so the blocked loop runs in both directions
  for (CBLAS_SIDE side : {CblasLeft, CblasRight})
    for (CBLAS_TRANSPOSE trans : {CblasNoTrans, CblasTrans}) {
      // Q acts on the dimension of length 190 on either side, so the same 190 x 150 reflector
      // matrix serves both. The other dimension differs (41 or 37) to expose mixed-up sizes.
      const int m = side == CblasLeft ? 190 : 37, n = side == CblasLeft ? 41 : 190;
      // nq is the order of Q. nw is the dimension of C that Q does not act on, and it sets the
      // smallest work length.
      const int nq = side == CblasLeft ? m : n, nw = side == CblasLeft ? n : m;
      const Matrix A = randomMatrix(nq, k, 31);
      ReferenceQr ref = referenceQr(A);
      const Matrix C = randomMatrix(m, n, 32);
      Stored rc(CblasColMajor, C);
      const int lda = ref.a.ild(), ldc = rc.ild();
      int lwork = nw * 64, info = 0;
      std::vector<double> rw(static_cast<std::size_t>(lwork));
      dormqr_(side == CblasLeft ? "L" : "R", trans == CblasTrans ? "T" : "N", &m, &n, &k, ref.a.data(), &lda,
              ref.tau.data(), rc.data(), &ldc, rw.data(), &lwork, &info, 1, 1);
      for (CBLAS_ORDER order : kOrders) {
        Stored a(order, nq, k);
        for (int i = 0; i < nq; ++i)
          for (int j = 0; j < k; ++j) a(i, j) = ref.a(i, j);
        // Snapshot of the reflectors. Applying Q must leave them exactly as they were, even if the
        // routine changes them for a while, hence the comparison with 0.0 below.
        const Stored a0 = a;
        for (int64_t lw : {int64_t(32) * nw, int64_t(nw), int64_t(3) * nw}) {
          Stored c(order, C);
          std::vector<double> work(static_cast<std::size_t>(lw));
          details::dormqr(order, side, trans, m, n, k, a.data(), a.ld, ref.tau.data(), c.data(), c.ld, work.data(), lw);
          EXPECT_LT(maxDiff(c, rc), 1e-12) << side << trans << orderName(order) << lw;
          // The reported length is the optimum whatever lw was passed: 32 * 41 = 1312 from the
          // left and 32 * 37 = 1184 from the right.
          EXPECT_EQ(work[0], 32.0 * nw);
          EXPECT_EQ(maxDiff(a, a0), 0.0);
          // Q then Q' restores C.
          details::dormqr(order, side, trans == CblasTrans ? CblasNoTrans : CblasTrans, m, n, k, a.data(), a.ld,
                          ref.tau.data(), c.data(), c.ld, work.data(), lw);
          EXPECT_LT(maxDiff(c, Stored(order, C)), 1e-12);
        }
      }
    }
}

TEST(QrTest, WorkspaceProtocol) {
  // One element of work is enough here, because the calls that receive this buffer are queries,
  // rejected calls or empty problems.
  std::vector<double> tau(200), work(1);
  Matrix A = randomMatrix(300, 200, 1);
  Stored a(CblasColMajor, A);
  const Stored a0 = a;
  // Queries: any negative lwork for the factorization, only -1 for generating Q.
  for (int64_t q : {int64_t(-1), int64_t(-2)}) {
    details::dgeqrf(CblasColMajor, 300, 200, a.data(), a.ld, tau.data(), work.data(), q);
    EXPECT_EQ(work[0], 32.0 * 200);
  }
  details::dorgqr(CblasColMajor, 300, 200, 200, a.data(), a.ld, tau.data(), work.data(), -1);
  EXPECT_EQ(work[0], 32.0 * 200);
  EXPECT_EQ(maxDiff(a, a0), 0.0);
  // Here -2 is treated as a real length and rejected, whereas the factorization above accepts it
  // as a query.
  EXPECT_EQ(
      messageOf([&] { details::dorgqr(CblasColMajor, 300, 200, 200, a.data(), a.ld, tau.data(), work.data(), -2); }),
      "DORGQR: insufficient work buffer size: -2 < 200");
  EXPECT_EQ(messageOf([&] { details::dgeqrf(CblasRowMajor, 300, 200, a.data(), a.ld, tau.data(), work.data(), 199); }),
            "DGEQRF: insufficient work buffer size: 199 < 200");
  EXPECT_THROW(details::dgeqrf(CblasRowMajor, 300, 200, a.data(), a.ld, tau.data(), work.data(), 0),
               WrongArgumentException);
  // Rejected calls must throw before they touch the matrix, so it still equals the snapshot.
  EXPECT_EQ(maxDiff(a, a0), 0.0);
  // An empty problem answers 1 even to a query.
  work[0] = 5;
  // The 5 stored just before proves that the 1 comes from this call. Without rows the usual answer
  // of 32 * 5 is not given.
  details::dgeqrf(CblasColMajor, 0, 5, a.data(), 1, tau.data(), work.data(), -1);
  EXPECT_EQ(work[0], 1.0);
  // Applying Q: empty problems answer 1, short buffers throw with the minimal size.
  details::dormqr(CblasColMajor, CblasLeft, CblasNoTrans, 10, 10, 0, a.data(), a.ld, tau.data(), a.data(), a.ld,
                  work.data(), -1);
  EXPECT_EQ(work[0], 1.0);
  std::vector<double> w5(5);
  // From the left, the work length follows the 10 columns of C and not its 100 rows: 32 * 10 =
  // 320.
  details::dormqr(CblasColMajor, CblasLeft, CblasNoTrans, 100, 10, 10, a.data(), a.ld, tau.data(), a.data() + 300 * 10,
                  a.ld, w5.data(), -1);
  EXPECT_EQ(w5[0], 320.0);
  // Five columns of C need at least five elements, so four are refused although w5 itself holds
  // five.
  EXPECT_EQ(messageOf([&] {
              details::dormqr(CblasColMajor, CblasLeft, CblasNoTrans, 200, 5, 100, a.data(), a.ld, tau.data(), a.data(),
                              a.ld, w5.data(), 4);
            }),
            "DORMQR: Insufficient work buffer size: 4 < 5");
}

TEST(QrTest, MatrixFunctionsCheckArgumentsAndOrientation) {
  Matrix A = randomMatrix(3, 5, 4);
  Vector tau(3), work;
  // 7 is neither of the two order values (101 and 102), and the message must show the raw number.
  EXPECT_EQ(messageOf([&] { dgeqrf(static_cast<CBLAS_ORDER>(7), A, tau, work); }),
            "DGEQRF: invalid matrix store order: 7");
  Vector tau4(4);
  EXPECT_EQ(messageOf([&] { dgeqrf(CblasRowMajor, A, tau4, work); }),
            "DGEQRF: Size of the scalar factor of the elementary reflections vector (4) doesn't conform input matrix "
            "size (3 by 5). 4 != 3");
  Matrix W = randomMatrix(4, 6, 5);
  EXPECT_EQ(messageOf([&] { dorgqr(CblasRowMajor, W, tau, work); }),
            "DORGQR: can't form the matrix Q explicitly for underdetermined matrix (6 > 4)");
  // W is still too wide here, yet the message names the order, so the order is checked before the
  // shape.
  EXPECT_EQ(messageOf([&] { dorgqr(static_cast<CBLAS_ORDER>(0), W, tau, work); }),
            "DORGQR: invalid matrix store order: 0");
  // Order 102 on a 3 x 5 Matrix factors the 5 x 3 column-major matrix: tau has 3 elements,
  // and R equals that of the row-major transpose.
  Matrix T(5, 3);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 3; ++j) T(i, j) = A(j, i);
  Vector tr(3), wr;
  dgeqrf(CblasColMajor, A, tau, work);
  dgeqrf(CblasRowMajor, T, tr, wr);
  // This compares the whole packed result, reflectors included, and not just R.
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(A(j, i), T(i, j), 1e-14);
  // An empty matrix: empty tau, work comes back holding 1.
  Matrix E(0, 5);
  Vector te, we;
  dgeqrf(CblasRowMajor, E, te, we);
  // The work vector started empty and must grow to one element so that it can hold the answer.
  EXPECT_EQ(we.size, 1);
  EXPECT_EQ(we[0], 1.0);
}

TEST(QrTest, MatrixFunctionsGrowWorkAndWriteBackStridedVectors) {
  const Matrix A0 = randomMatrix(300, 200, 6);
  // Empty work: the blocked code runs with nb * 200 elements.
  Matrix A1 = A0.clone();
  // An empty work vector asks the wrapper to allocate the optimum, 32 * 200 = 6400 elements.
  Vector tau1(200), work1;
  dgeqrf(CblasRowMajor, A1, tau1, work1);
  EXPECT_EQ(work1.size, 32 * 200);
  // Exactly 200 elements: the unblocked code, same R up to rounding.
  Matrix A2 = A0.clone();
  Vector tau2(200), work2(200);
  // A work vector that is already large enough for the minimum is kept, so its size selects the
  // code path.
  dgeqrf(CblasRowMajor, A2, tau2, work2);
  EXPECT_EQ(work2.size, 200);
  // Strided tau (stride 3) and strided work (stride 2).
  Vector tauBuf(600, 0.0), workBuf(2 * 6400, 0.0);
  // Both vectors are views into the larger buffers: element i of tau3 is tauBuf[3 * i], which is
  // why 200 elements need 600.
  Vector tau3(200, tauBuf.data, 3), work3(6400, workBuf.data, 2);
  Matrix A3 = A0.clone();
  dgeqrf(CblasRowMajor, A3, tau3, work3);
  // The strided work vector comes back contiguous, as the factorization needs adjacent elements.
  EXPECT_EQ(work3.stride, 1);
  for (int i = 0; i < 300; ++i)
    for (int j = 0; j < 200; ++j) {
      // Blocked and unblocked code round differently, so A1 and A2 agree only within a tolerance.
      // A3 had the same 6400 elements of work as A1 and must match it exactly.
      EXPECT_NEAR(A1(i, j), A2(i, j), 1e-12);
      EXPECT_EQ(A1(i, j), A3(i, j));
    }
  for (int i = 0; i < 200; ++i) {
    EXPECT_NEAR(tau1[i], tau2[i], 1e-12);
    EXPECT_EQ(tauBuf[3 * i], tau1[i]);
  }
  // Q from the wrapper: orthonormal columns and Q R = A.
  Matrix Q = A1.clone();
  Vector wq;
  dorgqr(CblasRowMajor, Q, tau1, wq);
  // Steps of 7 and 5 sample 43 x 40 = 1720 of the 60000 elements, as each one costs a sum.
  for (int i = 0; i < 300; i += 7)
    for (int j = 0; j < 200; j += 5) {
      double s = 0;
      // The sum stops at p = j because R is upper triangular. Below the diagonal A1 holds
      // reflectors, not zeros, and adding them would spoil the product.
      for (int p = 0; p <= j; ++p) s += Q(i, p) * A1(p, j);
      EXPECT_NEAR(s, A0(i, j), 1e-12);
    }
}

}  // namespace
