/*
 * Tests the generalized SVD on three levels and the band reduction bandr beside it. The kernels
 * are checked through identities, such as Q' Q C = C, and small hand-made inputs. The full
 * decomposition is compared with the LAPACK routine dggsvd_ and then multiplied out again from its
 * factors, in both storage orders. The iteration is also called directly on prepared triangular
 * blocks to reach its edge cases. For bandr, the eigenvalues of the resulting tridiagonal matrix
 * are compared with those dsyev_ finds for the full matrix.
 */
#include "linalg/Bandr.h"
#include "linalg/ParallelLoop.h"
#include "linalg/lapack/LapackTestSupport.h"
#include "linalg/lapack/ReferenceEigenSvd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

using namespace qv::k4core::linalg;
using namespace qv::k4core::linalg::testing;
using qv::toolbox::exception::WrongArgumentException;

namespace {

const CBLAS_ORDER kOrders[] = {CblasColMajor, CblasRowMajor};

// ---- kernels ---------------------------------------------------------------------------

TEST(GsvdKernelsTest, ColumnPermutation) {
  for (CBLAS_ORDER order : kOrders) {
    Matrix X(2, 3);
    for (int j = 0; j < 3; ++j) X(0, j) = X(1, j) = j;  // columns a, b, c = 0, 1, 2
    for (bool forward : {true, false}) {
      // dlapmt permutes in place, so each direction starts from a fresh copy.
      Stored x(order, X);
      int64_t k[3] = {2, 0, 1};
      details::dlapmt(order, forward, 2, 3, x.data(), x.ld, k);
      const double want[2][3] = {{2, 0, 1}, {1, 2, 0}};  // (c, a, b) forward, (b, c, a) backward
      for (int j = 0; j < 3; ++j) EXPECT_EQ(x(1, j), want[forward ? 0 : 1][j]) << forward << orderName(order);
      // The index array doubles as the visited marker inside dlapmt and has to come back as it
      // went in.
      EXPECT_EQ(k[0], 2);
      EXPECT_EQ(k[1], 0);
      EXPECT_EQ(k[2], 1);
    }
  }
}

TEST(GsvdKernelsTest, RqFactorizationAndItsApplication) {
  // One row, wide, square and tall. In the 6 x 3 case just the last 3 rows hold reflectors.
  for (auto [m, n] : {std::pair{1, 5}, {3, 6}, {5, 5}, {6, 3}})
    for (CBLAS_ORDER order : kOrders) {
      const Matrix A = randomMatrix(m, n, 10 * m + n);
      Stored a(order, A);
      const int k = std::min(m, n);
      std::vector<double> tau(k), work(std::max(m, n) + 1);
      details::dgerq2(order, m, n, a.data(), a.ld, tau.data(), work.data());
      // A single reflector turns the row into one entry, whose size must be the norm of the row.
      if (m == 1) {
        double norm = 0.0;
        for (int j = 0; j < n; ++j) norm += A(0, j) * A(0, j);
        EXPECT_NEAR(std::fabs(a(0, n - 1)), std::sqrt(norm), 1e-14);
      }
      // The reflectors are the last k rows.
      const double* v = a.data() + (order == CblasColMajor ? m - k : (m - k) * a.ld);
      // C := Q C then Q' C from either side restores C; R Q reproduces the last k rows.
      for (CBLAS_SIDE side : {CblasLeft, CblasRight}) {
        // Q has order n, so C needs n rows on the left side and n columns on the right; 4 is an
        // arbitrary other size.
        const int rows = side == CblasLeft ? n : 4, cols = side == CblasLeft ? 4 : n;
        const Matrix C = randomMatrix(rows, cols, 5);
        Stored c(order, C);
        details::dormr2(order, side, CblasNoTrans, rows, cols, k, v, a.ld, tau.data(), c.data(), c.ld, work.data());
        details::dormr2(order, side, CblasTrans, rows, cols, k, v, a.ld, tau.data(), c.data(), c.ld, work.data());
        EXPECT_LT(maxDiff(c, Stored(order, C)), 1e-14);
      }
      // R (upper trapezoid ending at (m-1, n-1)) times Q: R Q = A for the last k rows.
      Stored r(order, k, n, 0);
      // For m = 3 and n = 6, row 0 of R starts at column 3. The diagonal is read after the dormr2
      // calls above, so this also fails if they do not restore the elements they replace by 1.
      for (int i = 0; i < k; ++i)
        for (int j = 0; j < n; ++j) r(i, j) = j >= n - k + i ? a(m - k + i, j) : 0.0;
      details::dormr2(order, CblasRight, CblasNoTrans, k, n, k,
                      a.data() + (order == CblasColMajor ? m - k : (m - k) * a.ld), a.ld, tau.data(), r.data(), r.ld,
                      work.data());
      for (int i = 0; i < k; ++i)
        for (int j = 0; j < n; ++j) EXPECT_NEAR(r(i, j), A(m - k + i, j), 1e-14) << m << "x" << n;
    }
}

TEST(GsvdKernelsTest, TwoByTwoTransformationsAndColumnPairs) {
  // Upper with B = I: the (1, 2) entries of U' A Q and V' B Q vanish.
  const double a1 = 2, a2 = 3, a3 = 5;
  for (bool upper : {true, false}) {
    double csu, snu, csv, snv, csq, snq;
    const double b1 = 1, b2 = upper ? 0.5 : 0.25, b3 = 1.5;
    // The upper pair is A = [2 3; 0 5], B = [1 0.5; 0 1.5]; the lower one is A = [2 0; 3 5], B =
    // [1 0; 0.25 1.5].
    details::dlags2(upper, a1, a2, a3, b1, b2, b3, csu, snu, csv, snv, csq, snq);
    auto apply = [&](double x1, double x2, double x3, double cu, double su) {
      // [cu su; -su cu]' M [cq sq; -sq cq] for M upper [x1 x2; 0 x3] or lower [x1 0; x2 x3]:
      // the (1, 2) entry for upper, the (2, 1) entry for lower.
      const double m00 = x1, m01 = upper ? x2 : 0.0, m10 = upper ? 0.0 : x2, m11 = x3;
      const double t00 = cu * m00 - su * m10, t01 = cu * m01 - su * m11;
      const double t10 = su * m00 + cu * m10, t11 = su * m01 + cu * m11;
      // Only the entry that has to vanish is formed: row 1 times the second column of Q for upper,
      // row 2 times the first column for lower.
      return upper ? t00 * snq + t01 * csq : t10 * csq - t11 * snq;
    };
    // Both checks use the same csq and snq, since one Q has to clear the entry in A and in B.
    EXPECT_NEAR(apply(a1, a2, a3, csu, snu), 0.0, 1e-14) << upper;
    EXPECT_NEAR(apply(b1, b2, b3, csv, snv), 0.0, 1e-14) << upper;
  }
  // y = 2 x, so the two columns are parallel and the smaller singular value is zero.
  std::vector<double> x = {1, 2, 3}, y = {2, 4, 6};
  double ssmin = 1.0;
  details::dlapll(3, x.data(), 1, y.data(), 1, ssmin);
  EXPECT_NEAR(ssmin, 0.0, 1e-15);
  // A single element takes the early return: the result is exactly zero and x is not turned into a
  // reflector.
  x = {4};
  y = {5};
  details::dlapll(1, x.data(), 1, y.data(), 1, ssmin);
  EXPECT_EQ(ssmin, 0.0);
  EXPECT_EQ(x[0], 4.0);
}

// ---- the decomposition -------------------------------------------------------------------

struct Reference {
  // Plain int, because dggsvd_ writes k and l through int pointers.
  int k = 0, l = 0;
  std::vector<double> alpha, beta;
};

// Runs dggsvd_ without factors on column-major copies, since the routine overwrites both matrices.
Reference referenceGsvd(const Matrix& A, const Matrix& B) {
  const int m = static_cast<int>(A.rows), n = static_cast<int>(A.cols), p = static_cast<int>(B.rows);
  Stored a(CblasColMajor, A), b(CblasColMajor, B);
  const int lda = a.ild(), ldb = b.ild(), one = 1;
  Reference r;
  r.alpha.assign(n, 0.0);
  r.beta.assign(n, 0.0);
  // dggsvd_ needs n + max(3n, m, p) entries. For m = 30, p = 5, n = 20 that is 80, and this gives
  // 105. The formula suffices while n <= m + p + 10.
  std::vector<double> work(3 * n + m + p + 10);
  std::vector<int> iwork(n);
  double dummy = 0;
  int info = 0;
  // With "N" the factor arrays are not referenced, so one dummy with leading dimension 1 stands
  // for each. The three trailing ones are the hidden lengths of the character arguments.
  dggsvd_("N", "N", "N", &m, &n, &p, &r.k, &r.l, a.data(), &lda, b.data(), &ldb, r.alpha.data(), r.beta.data(), &dummy,
          &one, &dummy, &one, &dummy, &one, work.data(), iwork.data(), &info, 1, 1, 1);
  EXPECT_EQ(info, 0);
  return r;
}

// The ratios alpha/beta of the pairs k .. k+l-1, sorted.
std::vector<double> ratios(int64_t k, int64_t l, const double* alpha, const double* beta) {
  // Stored as angles: atan2 gives pi/2 for beta = 0, where a quotient would divide by zero.
  // Sorting removes the order of the pairs, which two implementations may choose differently.
  std::vector<double> r;
  for (int64_t i = k; i < k + l; ++i) r.push_back(std::atan2(alpha[i], beta[i]));
  std::sort(r.begin(), r.end());
  return r;
}

TEST(GsvdTest, AgreesWithReferenceAndReconstructsInBothOrders) {
  struct Case {
    int m, p, n;
    bool rankDeficientB;
  };
  // With full ranks, m = 4, p = 2, n = 3 gives k = 1 and l = 2, while m = 30, p = 5, n = 20 gives
  // k = 15 and l = 5. The last case has k = 0 and l = 5 with just 3 rows in A, so m < k + l.
  const Case cases[] = {{4, 2, 3, false}, {6, 5, 4, false}, {30, 5, 20, false}, {8, 8, 5, true}, {3, 6, 5, false}};
  unsigned seed = 600;
  for (const Case& c : cases) {
    const Matrix A = randomMatrix(c.m, c.n, ++seed);
    Matrix B = randomMatrix(c.p, c.n, ++seed);
    if (c.rankDeficientB)
      for (int j = 0; j < c.n; ++j) B(c.p - 1, j) = B(0, j) + B(1, j);
    const Reference ref = referenceGsvd(A, B);
    for (CBLAS_ORDER order : kOrders) {
      // The Matrix objects hold the logical matrices in row-major order; for column-major
      // the call decomposes their transposes, so pass the transposes.
      Matrix Ao(order == CblasRowMajor ? c.m : c.n, order == CblasRowMajor ? c.n : c.m);
      Matrix Bo(order == CblasRowMajor ? c.p : c.n, order == CblasRowMajor ? c.n : c.p);
      for (int i = 0; i < c.m; ++i)
        for (int j = 0; j < c.n; ++j) (order == CblasRowMajor ? Ao(i, j) : Ao(j, i)) = A(i, j);
      for (int i = 0; i < c.p; ++i)
        for (int j = 0; j < c.n; ++j) (order == CblasRowMajor ? Bo(i, j) : Bo(j, i)) = B(i, j);
      // The factors start with wrong or empty shapes, so the call has to resize them.
      Matrix U(1, 1), V, Q(7, 2);
      Vector alpha, beta;
      IndexVector iwork;
      // No valid rank is negative, so a value that was not written would show in the comparison.
      int64_t k = -1, l = -1;
      ASSERT_TRUE(dggsvd(Ao, Bo, k, l, alpha, beta, iwork, &U, &V, &Q, order));
      EXPECT_EQ(k, ref.k) << c.m << " " << c.p << " " << c.n << orderName(order);
      EXPECT_EQ(l, ref.l);
      ASSERT_EQ(U.rows, c.m);
      ASSERT_EQ(V.rows, c.p);
      ASSERT_EQ(Q.rows, c.n);
      ASSERT_EQ(alpha.size, c.n);
      const std::vector<double> got = ratios(k, l, alpha.data, beta.data);
      const std::vector<double> want = ratios(ref.k, ref.l, ref.alpha.data(), ref.beta.data());
      ASSERT_EQ(got.size(), want.size());
      for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-12);
      for (int64_t i = k; i < k + std::min<int64_t>(l, c.m - k); ++i)
        EXPECT_NEAR(alpha[i] * alpha[i] + beta[i] * beta[i], 1.0, 1e-14);
      // The recorded exchanges sort alpha[k ..] in decreasing order.
      std::vector<double> sorted(alpha.data, alpha.data + c.n);
      const int64_t ibnd = std::min<int64_t>(l, c.m - k);
      // The exchanges hold absolute indices and have to be replayed in increasing i, as they were
      // recorded.
      for (int64_t i = k; i < k + ibnd; ++i) std::swap(sorted[i], sorted[iwork[i]]);
      for (int64_t i = k + 1; i < k + ibnd; ++i) EXPECT_GE(sorted[i - 1], sorted[i]);
      // U' A Q = D1 (0 R) and V' B Q = D2 (0 R), R in the last k + l columns of A's rows.
      auto logical = [&](const Matrix& M, int64_t i, int64_t j) { return order == CblasRowMajor ? M(i, j) : M(j, i); };
      // With m < k + l some rows of R lie in B, so Ao alone cannot supply the expected product.
      if (c.m < k + l) continue;
      const int64_t r0 = c.n - k - l;
      double worst = 0.0;
      for (int i = 0; i < c.m; ++i)
        for (int j = 0; j < c.n; ++j) {
          double t = 0.0;
          for (int p = 0; p < c.m; ++p)
            for (int q = 0; q < c.n; ++q) t += logical(U, p, i) * A(p, q) * logical(Q, q, j);
          double want = 0.0;
          // D1 is the identity on the first k rows and alpha below, and row i of R sits in row i
          // of Ao from column r0 + i on. Elsewhere the product has to be zero.
          if (i < k + l && j >= r0 && j - r0 >= i) want = (i < k ? 1.0 : alpha[i]) * logical(Ao, i, j);
          worst = std::max(worst, std::fabs(t - want));
        }
      for (int i = 0; i < c.p; ++i)
        for (int j = 0; j < c.n; ++j) {
          double t = 0.0;
          for (int p = 0; p < c.p; ++p)
            for (int q = 0; q < c.n; ++q) t += logical(V, p, i) * B(p, q) * logical(Q, q, j);
          double want = 0.0;
          // Row i of V' B Q belongs to pair k + i, so it is beta[k + i] times row k + i of R,
          // which is read from Ao as well.
          if (i < l && j >= r0 + k && j - r0 >= k + i) want = beta[k + i] * logical(Ao, k + i, j);
          worst = std::max(worst, std::fabs(t - want));
        }
      EXPECT_LT(worst, 1e-12 * c.n) << c.m << " " << c.p << " " << c.n << orderName(order);
    }
  }
}

TEST(GsvdTest, ArgumentsAndFactorsNotWanted) {
  Matrix A = randomMatrix(4, 3, 1), B = randomMatrix(2, 4, 2);
  Vector alpha, beta;
  IndexVector iwork;
  int64_t k, l;
  // Row-major takes the shapes as they stand: 4 x 3 and 2 x 4 have 3 and 4 columns.
  EXPECT_EQ(messageOf([&] { dggsvd(A, B, k, l, alpha, beta, iwork, nullptr, nullptr, nullptr, CblasRowMajor); }),
            "DGGSVD: The A and B matrices should have the same number of columns: 3 != 4");
  // The column counts differ here too, so this also fixes that the order is checked first.
  EXPECT_EQ(messageOf([&] {
              dggsvd(A, B, k, l, alpha, beta, iwork, nullptr, nullptr, nullptr, static_cast<CBLAS_ORDER>(7));
            }),
            "DGGSVD: invalid matrix store order: 7");
  // Column-major compares the row counts: 4 x 3 and 2 x 4 read as 3 x 4 and 4 x 2.
  EXPECT_EQ(messageOf([&] { dggsvd(A, B, k, l, alpha, beta, iwork, nullptr, nullptr, nullptr, CblasColMajor); }),
            "DGGSVD: The A and B matrices should have the same number of columns: 4 != 2");
  Matrix B2 = randomMatrix(2, 3, 3);
  // Null factors are allowed, and the empty result vectors still get the length n = 3.
  EXPECT_TRUE(dggsvd(A, B2, k, l, alpha, beta, iwork, nullptr, nullptr, nullptr, CblasRowMajor));
  EXPECT_EQ(alpha.size, 3);
  EXPECT_EQ(iwork.size, 3);
}

TEST(GsvdTest, JacobiIterationEdgeCases) {
  // l <= 1: no pair to rotate; the first lower cycle (the second one) converges at once.
  Stored a(CblasColMajor, 3, 3), b(CblasColMajor, 1, 3);
  // Already in the form dtgsja expects for k = 2 and l = 1: a is upper triangular and b has its
  // one entry in the last column. The active pair is a(2, 2) = 5 and b(0, 2) = 2.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) a(i, j) = j >= i ? 1.0 + i + j : 0.0;
  b(0, 0) = b(0, 1) = 0.0;
  b(0, 2) = 2.0;
  // The -1 fill makes entries that the call does not write visible.
  std::vector<double> alpha(3, -1.0), beta(3, -1.0), work(8);
  int64_t cycles = 0;
  EXPECT_TRUE(details::dtgsja(CblasColMajor, 'N', 'N', 'N', 3, 1, 3, 2, 1, a.data(), a.ld, b.data(), b.ld, 1e-14, 1e-14,
                              alpha.data(), beta.data(), nullptr, 1, nullptr, 1, nullptr, 1, work.data(), cycles));
  EXPECT_EQ(cycles, 3);  // one on entry, one per cycle
  EXPECT_EQ(alpha[0], 1.0);
  EXPECT_EQ(beta[0], 0.0);
  EXPECT_NEAR(alpha[2] * alpha[2] + beta[2] * beta[2], 1.0, 1e-15);
  // m - k < 1: nothing to test, converged as well; the pairs beyond m get (0, 1).
  Stored a2(CblasColMajor, 1, 3), b2(CblasColMajor, 2, 3);
  // k = 1 uses up the single row of A, so the 2 x 2 block exists in B only, as [1 0.5; 0 3].
  a2(0, 0) = a2(0, 1) = a2(0, 2) = 1.0;
  b2(0, 1) = 1.0;
  b2(0, 2) = 0.5;
  b2(1, 2) = 3.0;
  EXPECT_TRUE(details::dtgsja(CblasColMajor, 'N', 'N', 'N', 1, 2, 3, 1, 2, a2.data(), a2.ld, b2.data(), b2.ld, 1e-14,
                              1e-14, alpha.data(), beta.data(), nullptr, 1, nullptr, 1, nullptr, 1, work.data(),
                              cycles));
  // Pairs 1 and 2 have no row in A, so they are filled by the loop from m to k + l.
  EXPECT_EQ(alpha[1], 0.0);
  EXPECT_EQ(beta[1], 1.0);
  EXPECT_EQ(alpha[2], 0.0);
  EXPECT_EQ(beta[2], 1.0);
}

TEST(GsvdTest, IdenticalResultsAcrossWorkerCounts) {
  const Matrix A0 = randomMatrix(40, 30, 8), B0 = randomMatrix(35, 30, 9);
  std::vector<std::vector<double>> out;
  for (int threads : {1, 4}) {
    details::setThreadsNumber(threads);
    // The call overwrites A and B, so each run needs its own clones of the same input.
    Matrix A = A0.clone(), B = B0.clone(), U, V, Q;
    Vector alpha, beta;
    IndexVector iwork;
    int64_t k, l;
    ASSERT_TRUE(dggsvd(A, B, k, l, alpha, beta, iwork, &U, &V, &Q, CblasRowMajor));
    std::vector<double> all(alpha.data, alpha.data + alpha.size);
    // Copies row by row through ld, so padding between rows does not enter the comparison. A is
    // included because it holds R.
    for (const Matrix* M : {&U, &V, &Q, &A})
      for (int64_t i = 0; i < M->rows; ++i) all.insert(all.end(), M->data + i * M->ld, M->data + i * M->ld + M->cols);
    out.push_back(all);
  }
  details::setThreadsNumber(0);
  // Exact equality, not a tolerance: each factor is updated in one job in a fixed order, so the
  // number of workers must not change a single rounding.
  EXPECT_EQ(out[0], out[1]);
}

// ---- band reduction ------------------------------------------------------------------------

// Band rows of the symmetric matrix S with half band width mb - 1, as an n x mb Matrix.
Matrix bandRows(const Matrix& S, int64_t mb) {
  // Row j holds S(j, j), S(j, j-1) and so on. For mb = 3, row 0 is (S(0, 0), 99, 99) and row 1 is
  // (S(1, 1), S(1, 0), 99). If bandr used one of the 99s, the results would be far off.
  const int64_t n = S.rows;
  Matrix band(n, mb, 99.0);  // entries outside the matrix hold garbage
  for (int64_t j = 0; j < n; ++j)
    for (int64_t r = 0; r < mb && r <= j; ++r) band(j, r) = S(j, j - r);
  return band;
}

Matrix randomBand(int64_t n, int64_t mb, unsigned seed, bool graded) {
  Matrix S = randomMatrix(n, n, seed);
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j <= i; ++j) {
      // Grading shrinks the entries along the diagonal: for n = 150 the factor falls from 1 to
      // about 1e-24 in the last corner.
      const double g = graded ? std::pow(10.0, -0.08 * static_cast<double>(i + j)) : 1.0;
      // The lower entry is read before both mirror entries are written, which makes S exactly
      // symmetric. Entries with |i - j| >= mb become zero, so mb = 2 gives a tridiagonal matrix.
      S(i, j) = S(j, i) = std::abs(i - j) < mb ? g * S(i, j) : 0.0;
    }
  return S;
}

std::vector<double> referenceEigenvalues(const Matrix& S) {
  const int n = static_cast<int>(S.rows);
  // dsyev_ destroys its input, so it gets a copy. It returns the eigenvalues in ascending order.
  Stored a(CblasColMajor, S);
  const int lda = a.ild(), lwork = 64 * n;
  int info = 0;
  std::vector<double> w(n), work(lwork);
  dsyev_("N", "L", &n, a.data(), &lda, w.data(), work.data(), &lwork, &info, 1, 1);
  return w;
}

TEST(BandReductionTest, TridiagonalFormKeepsTheEigenvalues) {
  struct Case {
    int n, mb;
    bool graded;
  };
  const Case cases[] = {{3, 3, false}, {10, 4, false}, {70, 5, false}, {150, 7, true}, {130, 3, true}};
  unsigned seed = 31;
  for (const Case& c : cases) {
    const Matrix S = randomBand(c.n, c.mb, ++seed, c.graded);
    const std::vector<double> ref = referenceEigenvalues(S);
    Matrix band = bandRows(S, c.mb);
    // The same band with rows and columns exchanged, as bandr expects it when its first argument
    // is false.
    Matrix bandT(c.mb, c.n);
    for (int j = 0; j < c.n; ++j)
      for (int r = 0; r < c.mb; ++r) bandT(r, j) = band(j, r);
    Vector d(c.n), e(c.n), dT(c.n), eT(c.n);
    bandr(true, band, d, e);
    bandr(false, bandT, dT, eT);
    // e[j] couples rows j - 1 and j, so e[0] has no partner and is zero.
    EXPECT_EQ(e[0], 0.0);
    for (int i = 0; i < c.n; ++i) {
      // The two layouts must run the same arithmetic, so the results are compared exactly.
      EXPECT_EQ(d[i], dT[i]);
      EXPECT_EQ(e[i], eT[i]);
    }
    // ref is ascending, so the eigenvalue of largest magnitude is at one of its ends. It scales
    // the tolerance, which makes the check an absolute one for the tiny eigenvalues of the graded
    // cases.
    const double big = std::max(std::fabs(ref.front()), std::fabs(ref.back()));
    // dsterf replaces d by the eigenvalues, in the order that ref has.
    EXPECT_EQ(dsterf(d, e), c.n);
    for (int i = 0; i < c.n; ++i) EXPECT_NEAR(d[i], ref[i], 1e-13 * c.n * big) << c.n << " " << c.mb << " " << i;
  }
}

TEST(BandReductionTest, NarrowBandsAndArguments) {
  // Two band columns are already tridiagonal, so bandr just copies them to d and e and leaves the
  // band as it was, the unused corner entry included.
  const Matrix S = randomBand(5, 2, 3, false);
  Matrix band = bandRows(S, 2);
  const Matrix before = band.clone();
  Vector d(5), e(5);
  bandr(true, band, d, e);
  EXPECT_TRUE(sameBits(band, before));
  EXPECT_EQ(e[0], 0.0);
  for (int j = 0; j < 5; ++j) {
    EXPECT_EQ(d[j], S(j, j));
    if (j > 0) {
      EXPECT_EQ(e[j], S(j, j - 1));
    }
  }
  // One band column is a diagonal matrix: e has to be zero throughout.
  Matrix diag(5, 1);
  for (int j = 0; j < 5; ++j) diag(j, 0) = j + 0.5;
  bandr(true, diag, d, e);
  for (int j = 0; j < 5; ++j) {
    EXPECT_EQ(d[j], j + 0.5);
    EXPECT_EQ(e[j], 0.0);
  }
  // d has 4 entries for a band of 5 rows.
  Vector d4(4);
  EXPECT_THROW(bandr(true, band, d4, e), UnconformedDimensions);
  // A band of 3 columns is wider than a matrix of order 2 can have.
  Matrix wide(2, 3);
  Vector d2(2), e2(2);
  EXPECT_THROW(bandr(true, wide, d2, e2), UnconformedDimensions);
  Matrix none(3, 0);
  Vector d3(3), e3(3);
  EXPECT_THROW(bandr(true, none, d3, e3), UnconformedDimensions);
  // Order 0 is accepted even though the 3 band columns exceed it, unlike the 2 x 3 band above.
  Matrix empty(0, 3);
  Vector d0(0), e0(0);
  EXPECT_NO_THROW(bandr(true, empty, d0, e0));
}

}  // namespace
