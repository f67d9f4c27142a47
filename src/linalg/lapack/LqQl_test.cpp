/*
 * Checks the LQ routines and the generator of Q from a QL factorization against the reference
 * LAPACK routines with Fortran calling conventions. The reference works on a column-major copy of
 * a seeded random matrix, and the code under test then gets the same logical matrix, or the
 * reference's own factors, in both storage orders and with several work lengths, so that blocked
 * and unblocked paths must agree within rounding. Further tests need no reference: they multiply
 * the factors back, undo Q with its transpose, and pin the answers to size queries, empty problems
 * and short buffers.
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

// Returns L and the reflectors packed in one column-major matrix, the layout the Fortran routine
// expects, and resizes tau to min(m, n).
Stored referenceLq(const Matrix& A, std::vector<double>& tau) {
  Stored r(CblasColMajor, A);
  const int m = static_cast<int>(A.rows), n = static_cast<int>(A.cols), lda = r.ild();
  tau.assign(static_cast<std::size_t>(std::min(m, n)), 0.0);
  int lwork = 64 * std::max(1, m), info = 0;
  std::vector<double> work(static_cast<std::size_t>(lwork));
  dgelqf_(&m, &n, r.data(), &lda, tau.data(), work.data(), &lwork, &info);
  return r;
}

// Copies by logical index, so the elements keep their exact values while the memory layout
// changes; the padding starts afresh with its marker value.
Stored copyAs(CBLAS_ORDER order, const Stored& s) {
  Stored r(order, s.m, s.n);
  for (int64_t i = 0; i < s.m; ++i)
    for (int64_t j = 0; j < s.n; ++j) r(i, j) = s(i, j);
  return r;
}

TEST(LqTest, FactorizationAndQAgreeWithReference) {
  // The shapes lie on both sides of the point where blocking starts: 40 x 40 stays unblocked, 129
  // x 129 is just past it, and {300, 170} and {170, 300} cover tall and wide.
  const std::pair<int, int> shapes[] = {{1, 6},     {3, 7},     {7, 3},     {40, 40},
                                        {129, 129}, {170, 300}, {300, 170}, {200, 300}};
  unsigned seed = 300;
  for (auto [m, n] : shapes) {
    const Matrix A = randomMatrix(m, n, ++seed);
    std::vector<double> rtau;
    const Stored ref = referenceLq(A, rtau);
    const int k = std::min(m, n);
    Stored rq = ref;
    // Q is generated with m rows of length n, and orthonormal rows need m <= n, so tall shapes
    // only test the factorization.
    if (m <= n) {
      const int lda = rq.ild();
      int lwork = 64 * m, info = 0;
      std::vector<double> w(static_cast<std::size_t>(lwork));
      dorglq_(&m, &n, &k, rq.data(), &lda, rtau.data(), w.data(), &lwork, &info);
    }
    for (CBLAS_ORDER order : kOrders)
      for (int64_t lwork : {int64_t(32) * m, int64_t(m)}) {  // blocked and unblocked
        Stored a(order, A);
        std::vector<double> tau(static_cast<std::size_t>(k)), work(static_cast<std::size_t>(lwork));
        details::dgelqf(order, m, n, a.data(), a.ld, tau.data(), work.data(), lwork);
        const double tol = 1e-13 * std::max(m, n);
        EXPECT_LT(maxDiff(a, ref), tol) << m << "x" << n << orderName(order) << lwork;
        EXPECT_LT(maxDiff(tau, rtau, tau.size()), tol);
        // The reported length is the one for the full block size, so it is 32 m for large shapes
        // even when the short buffer forced the unblocked code.
        EXPECT_EQ(work[0], m > 128 && n > 128 ? 32.0 * m : double(m));
        if (m > n) continue;
        // Continues from the factors and tau just computed, overwriting them with Q, so the
        // comparison with the factorization has to come first.
        details::dorglq(order, m, n, k, a.data(), a.ld, tau.data(), work.data(), lwork);
        EXPECT_LT(maxDiff(a, rq), tol) << "Q " << m << "x" << n << orderName(order) << lwork;
        // Covers both calls, since generating Q works in the same storage as the factorization.
        EXPECT_TRUE(paddingUntouched(a));
      }
  }
}

TEST(LqTest, UnblockedStepsReproduceTheMatrix) {
  for (CBLAS_ORDER order : kOrders) {
    const Matrix A = randomMatrix(5, 8, 4);
    Stored a(order, A);
    std::vector<double> tau(5), work(8);
    details::dgelq2(order, 5, 8, a.data(), a.ld, tau.data(), work.data());
    // dorgl2 overwrites its input, while the product below still needs L from a.
    Stored q = a;
    details::dorgl2(order, 5, 8, 5, q.data(), q.ld, tau.data(), work.data());
    for (int i = 0; i < 5; ++i)
      for (int j = 0; j < 8; ++j) {
        double s = 0;
        // The sum stops at p = i because elements of a right of the diagonal hold reflectors, not
        // L.
        for (int p = 0; p <= i; ++p) s += a(i, p) * q(p, j);
        EXPECT_NEAR(s, A(i, j), 1e-14);
      }
    // A single row: beta with the row's norm, tau 0 when the rest of the row is zero.
    Stored r(order, 1, 4);
    for (int j = 0; j < 4; ++j) r(0, j) = j == 0 ? -2.0 : 0.0;
    details::dgelq2(order, 1, 4, r.data(), r.ld, tau.data(), work.data());
    EXPECT_EQ(tau[0], 0.0);
    // k = 0: the first m rows of the identity.
    Stored e(order, 3, 5);
    details::dorgl2(order, 3, 5, 0, e.data(), e.ld, tau.data(), work.data());
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 5; ++j) EXPECT_EQ(e(i, j), i == j ? 1.0 : 0.0);
  }
}

TEST(LqTest, ApplyingQAgreesWithReference) {
  // More than 128 reflectors, enough for the reference factorization's tested counterpart to use
  // blocks at this size.
  const int k = 140;
  for (CBLAS_SIDE side : {CblasLeft, CblasRight})
    for (CBLAS_TRANSPOSE trans : {CblasNoTrans, CblasTrans}) {
      // Q has order 180 on either side, at least k as required. The other dimension is small and
      // differs from it, so mixing up m and n would show.
      const int m = side == CblasLeft ? 180 : 29, n = side == CblasLeft ? 33 : 180;
      const int nq = side == CblasLeft ? m : n, nw = side == CblasLeft ? n : m;
      std::vector<double> rtau;
      Stored ref = referenceLq(randomMatrix(k, nq, 50), rtau);
      const Matrix C = randomMatrix(m, n, 51);
      Stored rc(CblasColMajor, C);
      const int lda = ref.ild(), ldc = rc.ild();
      int lwork = 64 * nw, info = 0;
      std::vector<double> rw(static_cast<std::size_t>(lwork));
      // The two trailing ones are the lengths of the character arguments, which Fortran compilers
      // pass after the declared ones.
      dormlq_(side == CblasLeft ? "L" : "R", trans == CblasTrans ? "T" : "N", &m, &n, &k, ref.data(), &lda, rtau.data(),
              rc.data(), &ldc, rw.data(), &lwork, &info, 1, 1);
      for (CBLAS_ORDER order : kOrders) {
        Stored a = copyAs(order, ref);
        // dormlq takes a through a non-const pointer, so this copy lets the exact comparison below
        // prove that the reflectors come back unchanged.
        const Stored a0 = a;
        for (int64_t lw : {int64_t(32) * nw, int64_t(nw)}) {
          Stored c(order, C);
          std::vector<double> work(static_cast<std::size_t>(lw));
          details::dormlq(order, side, trans, m, n, k, a.data(), a.ld, rtau.data(), c.data(), c.ld, work.data(), lw);
          EXPECT_LT(maxDiff(c, rc), 1e-12) << side << trans << orderName(order) << lw;
          EXPECT_EQ(work[0], 32.0 * nw);
          EXPECT_EQ(maxDiff(a, a0), 0.0);
          // Q is orthogonal, so applying the opposite transposition to the result has to give back
          // C, whatever the reference computed.
          details::dormlq(order, side, trans == CblasTrans ? CblasNoTrans : CblasTrans, m, n, k, a.data(), a.ld,
                          rtau.data(), c.data(), c.ld, work.data(), lw);
          EXPECT_LT(maxDiff(c, Stored(order, C)), 1e-12);
        }
      }
    }
}

TEST(LqTest, WorkspaceProtocol) {
  std::vector<double> tau(300), work(8);
  Stored a(CblasColMajor, randomMatrix(300, 400, 2));
  const Stored a0 = a;
  work[0] = 0;
  // An empty matrix is answered before the query, hence 1 and not a multiple of the block size.
  details::dgelqf(CblasColMajor, 0, 4, a.data(), a.ld, tau.data(), work.data(), -1);
  EXPECT_EQ(work[0], 1.0);
  // dgelqf takes any negative lwork as a query, not just -1.
  details::dgelqf(CblasColMajor, 300, 400, a.data(), a.ld, tau.data(), work.data(), -5);
  EXPECT_EQ(work[0], 32.0 * 300);
  // One element short of m = 300. The length is checked before the matrix is touched, which the
  // comparison with a0 confirms.
  EXPECT_EQ(messageOf([&] { details::dgelqf(CblasRowMajor, 300, 400, a.data(), a.ld, tau.data(), work.data(), 299); }),
            "DGELQF: insufficient work buffer size: 299 < 300");
  EXPECT_EQ(maxDiff(a, a0), 0.0);
  details::dorglq(CblasColMajor, 7, 9, 7, a.data(), a.ld, tau.data(), work.data(), -1);
  EXPECT_EQ(work[0], 32.0 * 7);
  // A query with m = 0 counts one row and gives 32 * 1, while the real call after it returns 1.
  details::dorglq(CblasColMajor, 0, 9, 0, a.data(), a.ld, tau.data(), work.data(), -1);
  EXPECT_EQ(work[0], 32.0);
  details::dorglq(CblasColMajor, 0, 9, 0, a.data(), a.ld, tau.data(), work.data(), 5);
  EXPECT_EQ(work[0], 1.0);
  details::dormlq(CblasColMajor, CblasLeft, CblasNoTrans, 5, 5, 0, a.data(), a.ld, tau.data(), a.data(), a.ld,
                  work.data(), -1);
  EXPECT_EQ(work[0], 1.0);
  // From the right the work length follows the rows of C, so m = 7 is the minimum, not n = 20.
  EXPECT_EQ(messageOf([&] {
              details::dormlq(CblasColMajor, CblasRight, CblasTrans, 7, 20, 5, a.data(), a.ld, tau.data(), a.data(),
                              a.ld, work.data(), 6);
            }),
            "DORMLQ: Insufficient work buffer size: 6 < 7");
}

Stored referenceQl(const Matrix& A, std::vector<double>& tau) {
  Stored r(CblasColMajor, A);
  const int m = static_cast<int>(A.rows), n = static_cast<int>(A.cols), lda = r.ild();
  tau.assign(static_cast<std::size_t>(std::min(m, n)), 0.0);
  // Sized by n, not m as for LQ, because QL reflectors lie along the columns.
  int lwork = 64 * std::max(1, n), info = 0;
  std::vector<double> work(static_cast<std::size_t>(lwork));
  dgeqlf_(&m, &n, r.data(), &lda, tau.data(), work.data(), &lwork, &info);
  return r;
}

TEST(QlTest, GeneratedQAgreesWithReference) {
  for (auto [m, n] : {std::pair<int, int>{9, 5}, {40, 40}, {200, 200}, {300, 170}, {161, 161}}) {
    std::vector<double> tau;
    const Stored ref = referenceQl(randomMatrix(m, n, 60 + m), tau);
    const int k = n, lda = ref.ild();
    Stored rq = ref;
    int lwork = 64 * n, info = 0;
    std::vector<double> rw(static_cast<std::size_t>(lwork));
    dorgql_(&m, &n, &k, rq.data(), &lda, tau.data(), rw.data(), &lwork, &info);
    for (CBLAS_ORDER order : kOrders)
      for (int64_t lw : {int64_t(32) * n, int64_t(n), int64_t(5) * n}) {
        // Starts from the reference's reflectors, so a difference can only come from generating Q.
        Stored a = copyAs(order, ref);
        std::vector<double> work(static_cast<std::size_t>(lw));
        details::dorgql(order, m, n, k, a.data(), a.ld, tau.data(), work.data(), lw);
        EXPECT_LT(maxDiff(a, rq), 1e-13 * m) << m << "x" << n << orderName(order) << lw;
        EXPECT_EQ(work[0], k > 128 ? 32.0 * n : double(n));
      }
  }
}

TEST(QlTest, EdgeCasesAndWorkspace) {
  std::vector<double> tau(4), work(64);
  // k = 0: the last n columns of the m x m identity.
  for (CBLAS_ORDER order : kOrders) {
    Stored a(order, 5, 3);
    details::dorgql(order, 5, 3, 0, a.data(), a.ld, tau.data(), work.data(), 64);
    // With m - n = 2 the ones lie two rows below the diagonal, at (2, 0), (3, 1) and (4, 2).
    for (int i = 0; i < 5; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_EQ(a(i, j), i == j + 2 ? 1.0 : 0.0);
  }
  Stored a(CblasColMajor, 5, 3);
  details::dorgql(CblasColMajor, 5, 3, 3, a.data(), a.ld, tau.data(), work.data(), -1);
  EXPECT_EQ(work[0], 96.0);
  // Here an empty query gives 1, unlike dorglq, which gives 32.
  details::dorgql(CblasColMajor, 5, 0, 0, a.data(), a.ld, tau.data(), work.data(), -1);
  EXPECT_EQ(work[0], 1.0);
  // The length is checked even when there is nothing to generate, so 0 throws while 1 is accepted
  // below.
  EXPECT_EQ(messageOf([&] { details::dorgql(CblasColMajor, 5, 0, 0, a.data(), a.ld, tau.data(), work.data(), 0); }),
            "DORGQL: Insufficient work buffer size: 0 < 1");
  details::dorgql(CblasColMajor, 5, 0, 0, a.data(), a.ld, tau.data(), work.data(), 1);
  EXPECT_EQ(work[0], 1.0);
  EXPECT_THROW(details::dorgql(CblasColMajor, 5, 3, 3, a.data(), a.ld, tau.data(), work.data(), 2),
               WrongArgumentException);
}

}  // namespace
