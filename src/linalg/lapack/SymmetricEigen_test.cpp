/*
 * Checks the symmetric eigenvalue routines from the innermost kernel outwards: the rank-2k update,
 * the tridiagonal reduction with its Q, the iterations on the tridiagonal matrix, then the dense
 * driver that chains them. Accuracy is measured against the Fortran routines or through residuals
 * and orthogonality. A second group of tests asks for identical bits across worker counts, column
 * bins and leading dimensions, and so uses memcmp or exact comparison instead of a tolerance. The
 * worker count is state shared by the whole process, so the tests that change it set it to 0 at
 * their end.
 */
#include "linalg/Kernels.h"
#include "linalg/ParallelLoop.h"
#include "linalg/lapack/LapackTestSupport.h"
#include "linalg/lapack/ReferenceEigenSvd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

using namespace qv::k4core::linalg;
using namespace qv::k4core::linalg::testing;
using qv::toolbox::exception::WrongArgumentException;

namespace {

const CBLAS_ORDER kOrders[] = {CblasColMajor, CblasRowMajor};

// The loop over the strict lower triangle scales an entry once and writes it to both mirrored
// places, so the two are equal to the last bit. The diagonal has no mirror and gets its factor
// separately. Exact symmetry lets a test pass either triangle and expect the same matrix.
Matrix randomSymmetric(int64_t n, unsigned seed, double scale = 1.0) {
  Matrix A = randomMatrix(n, n, seed);
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j < i; ++j) A(j, i) = A(i, j) = scale * A(i, j);
  for (int64_t i = 0; i < n; ++i) A(i, i) *= scale;
  return A;
}

char letter(CBLAS_UPLO u) { return u == CblasUpper ? 'U' : 'L'; }

// A single scale divides all differences, so small entries are judged by the size of the problem
// and not by their own. scale must be positive.
double maxRel(const std::vector<double>& a, const std::vector<double>& b, std::size_t n, double scale) {
  double d = 0.0;
  for (std::size_t i = 0; i < n; ++i) d = std::max(d, std::fabs(a[i] - b[i]) / scale);
  return d;
}

// ---- rank-2k update ------------------------------------------------------------------

TEST(Syr2kTest, AgreesWithReferenceAndKeepsTheOtherTriangle) {
  unsigned seed = 1;
  for (int n : {0, 3, 4, 7, 33})
    for (int k : {0, 1, 5})
      for (CBLAS_UPLO uplo : {CblasUpper, CblasLower})
        for (CBLAS_TRANSPOSE trans : {CblasNoTrans, CblasTrans})
          for (auto [alpha, beta] : {std::pair{-1.0, 1.0}, {0.5, 0.0}, {0.0, 2.0}, {1.5, -0.5}}) {
            const int ar = trans == CblasNoTrans ? n : k, ac = trans == CblasNoTrans ? k : n;
            const Matrix A = randomMatrix(ar, ac, ++seed), B = randomMatrix(ar, ac, ++seed);
            Matrix C = randomMatrix(n, n, ++seed);
            // NaN sits in one corner of each triangle. With beta = 0 the update must overwrite C
            // without reading it, so the NaN inside the chosen triangle has to disappear, while
            // the one outside has to survive. For other beta it would spread into the result, so
            // both C and the copy already made in rc get 0.25 instead.
            if (n > 1) C(0, n - 1) = C(n - 1, 0) = std::numeric_limits<double>::quiet_NaN();
            Stored ra(CblasColMajor, A), rb(CblasColMajor, B), rc(CblasColMajor, C);
            const int lda = ra.ild(), ldb = rb.ild(), ldc = rc.ild();
            const char ul = letter(uplo), tr = trans == CblasNoTrans ? 'N' : 'T';
            if (beta != 0.0 && n > 1) rc(0, n - 1) = rc(n - 1, 0) = 0.25;
            if (beta != 0.0 && n > 1) C(0, n - 1) = C(n - 1, 0) = 0.25;
            dsyr2k_(&ul, &tr, &n, &k, &alpha, ra.data(), &lda, rb.data(), &ldb, &beta, rc.data(), &ldc, 1, 1);
            for (CBLAS_ORDER order : kOrders) {
              Stored a(order, A), b(order, B), c(order, C);
              const Stored before = c;
              details::dsyr2k(order, uplo, trans, n, k, alpha, a.data(), a.ld, b.data(), b.ld, beta, c.data(), c.ld);
              for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j) {
                  const bool inside = uplo == CblasUpper ? i <= j : i >= j;
                  if (inside)
                    EXPECT_NEAR(c(i, j), rc(i, j), 1e-14) << n << " " << k << ul << tr << orderName(order);
                  else {
                    // Bits are compared because the untouched corner may hold NaN, which is
                    // unequal to itself under ==.
                    const double x = c(i, j), y = before(i, j);
                    EXPECT_EQ(std::memcmp(&x, &y, sizeof(double)), 0);
                  }
                }
            }
          }
}

TEST(Syr2kTest, IdenticalBitsAcrossWorkerCounts) {
  const int n = 203, k = 8;
  const Matrix A = randomMatrix(n, k, 5), B = randomMatrix(n, k, 6), C = randomSymmetric(n, 7);
  for (CBLAS_UPLO uplo : {CblasUpper, CblasLower})
    for (CBLAS_TRANSPOSE trans : {CblasNoTrans, CblasTrans}) {
      std::vector<std::vector<double>> out;
      for (int threads : {1, 5}) {
        details::setThreadsNumber(threads);
        Stored a(CblasColMajor, trans == CblasNoTrans ? A : Matrix(randomMatrix(k, n, 5)));
        Stored b(CblasColMajor, trans == CblasNoTrans ? B : Matrix(randomMatrix(k, n, 6)));
        Stored c(CblasColMajor, C);
        details::dsyr2k(CblasColMajor, uplo, trans, n, k, -1.0, a.data(), a.ld, b.data(), b.ld, 1.0, c.data(), c.ld);
        out.push_back(c.v);
      }
      // Both runs are stored by now, so the count can be reset before the check. The comparison
      // that follows is exact: a split of the work that changed the order of additions within an
      // entry would show up here.
      details::setThreadsNumber(0);
      EXPECT_EQ(out[0], out[1]);
    }
}

TEST(Syr2kTest, ColumnsRunInTheBinsOfAProductKeepTheirBits) {
  // The plain form's groups of four columns given to bins by row chunks: chunk edges that
  // cut groups, chunks past the last column, a bin with no columns, and the bins of the
  // product that follows in the tridiagonal reduction; either triangle, a column count
  // with columns left over, one worker and several: every entry of C (the other triangle
  // too) as the call without bins gives it on one worker.
  const int64_t n = 402, k = 16;
  const Matrix A = randomMatrix(n, k, 31), B = randomMatrix(n, k, 32), C = randomSymmetric(n, 33);
  details::SymvRowBins cut;
  cut.m = 18;
  cut.bins = 4;
  // The values run over 0, 1 and 2 while four bins are declared, so bin 3 gets nothing. The t / 7
  // term breaks the plain 0, 2, 1 cycle: t = 6 gives 30 % 3 = 0 and t = 7 gives 36 % 3 = 0, so two
  // neighbouring chunks share a bin.
  for (int64_t t = 0; t < 20; ++t) cut.bin.push_back((t * 5 + t / 7) % 3);
  for (CBLAS_UPLO uplo : {CblasUpper, CblasLower}) {
    // A null pointer selects the overload without bins. Fresh copies are made in each call, since
    // dsyr2k updates C in place and a reused one would carry over the previous result.
    auto update = [&](const details::SymvRowBins* rows) {
      Stored a(CblasColMajor, A), b(CblasColMajor, B), c(CblasColMajor, C);
      if (rows)
        details::dsyr2k(CblasColMajor, uplo, CblasNoTrans, n, k, -1.0, a.data(), a.ld, b.data(), b.ld, 1.0, c.data(),
                        c.ld, *rows);
      else
        details::dsyr2k(CblasColMajor, uplo, CblasNoTrans, n, k, -1.0, a.data(), a.ld, b.data(), b.ld, 1.0, c.data(),
                        c.ld);
      return c.v;
    };
    // The yardstick is computed once per triangle, on one worker and without bins; the binned
    // runs, on one worker as well as on several, must reproduce it.
    details::setThreadsNumber(1);
    const std::vector<double> want = update(nullptr);
    for (int threads : {1, 3, 0}) {
      details::setThreadsNumber(threads);
      const details::SymvRowBins product = details::dsymvRowBins(n - 1);
      const details::SymvRowBins* const both[] = {&cut, &product};
      for (const details::SymvRowBins* rows : both) {
        const std::vector<double> got = update(rows);
        ASSERT_EQ(got.size(), want.size());
        EXPECT_EQ(std::memcmp(got.data(), want.data(), want.size() * sizeof(double)), 0)
            << letter(uplo) << " threads " << threads << (rows == &cut ? " hand-made bins" : " product bins");
      }
    }
    details::setThreadsNumber(0);
  }
}

TEST(Syr2kTest, PlainFormFollowsItsStepOrderBitForBit) {
  // Groups of four columns and the columns left over, triangles of either kind, beta zero,
  // one and not: each entry takes beta and then, step by step, c + A(i, l) (alpha B(j, l))
  // + B(i, l) (alpha A(j, l)). The two larger shapes take several blocks of shared rows,
  // copied (k = 64) and read in place (k = 300).
  const std::pair<int, int> shapes[] = {{7, 5}, {7, 32}, {70, 5}, {70, 32}, {600, 64}, {150, 300}};
  for (CBLAS_UPLO uplo : {CblasUpper, CblasLower})
    for (const auto& [n, k] : shapes)
      for (double beta : {0.0, 1.0, 0.5}) {
        const bool lower = uplo == CblasLower;
        const double alpha = -0.8;
        Stored a(CblasColMajor, randomMatrix(n, k, 40)), b(CblasColMajor, randomMatrix(n, k, 41));
        const Stored c0(CblasColMajor, randomSymmetric(n, 42));
        // want starts as a full copy of c0, so the final memcmp also covers the triangle that must
        // stay untouched.
        std::vector<double> want = c0.v;
        for (int j = 0; j < n; ++j)
          for (int i = lower ? j : 0; i < (lower ? n : j + 1); ++i) {
            double& w = want[static_cast<std::size_t>(i + j * c0.ld)];
            w = beta == 0.0 ? 0.0 : beta == 1.0 ? w : w * beta;
            // The grouping is part of what is tested: alpha is multiplied into the second factor
            // first, then the A B' term is added, then the B A' term, for l in rising order.
            // Adding the two products to each other before adding them to w, or fusing a
            // multiplication with an addition, would round differently and could change the last
            // bits.
            for (int l = 0; l < k; ++l)
              w = w +
                  a.v[static_cast<std::size_t>(i + l * a.ld)] * (alpha * b.v[static_cast<std::size_t>(j + l * b.ld)]) +
                  b.v[static_cast<std::size_t>(i + l * b.ld)] * (alpha * a.v[static_cast<std::size_t>(j + l * a.ld)]);
          }
        for (int threads : {1, 0}) {
          details::setThreadsNumber(threads);
          Stored c = c0;
          details::dsyr2k(CblasColMajor, uplo, CblasNoTrans, n, k, alpha, a.data(), a.ld, b.data(), b.ld, beta,
                          c.data(), c.ld);
          EXPECT_EQ(std::memcmp(c.v.data(), want.data(), want.size() * sizeof(double)), 0)
              << (lower ? "lower" : "upper") << " n " << n << " k " << k << " beta " << beta << " threads " << threads;
        }
        details::setThreadsNumber(0);
      }
}

// ---- tridiagonal reduction -----------------------------------------------------------

struct ReferenceTridiagonal {
  // a holds the reflectors in the triangle that was reduced. d has n meaningful entries, e and tau
  // have n - 1, though all three are allocated with n.
  Stored a;
  std::vector<double> d, e, tau;
};

// The reference works in column-major order only. A row-major caller has to pass the opposite
// triangle, because the same memory read by columns is the transposed matrix. At least one entry
// is allocated, so the pointers stay valid for n = 0.
ReferenceTridiagonal referenceSytrd(const Matrix& A, CBLAS_UPLO uplo) {
  ReferenceTridiagonal r{Stored(CblasColMajor, A), {}, {}, {}};
  const int n = static_cast<int>(A.rows), lda = r.a.ild();
  r.d.assign(std::max(1, n), 0.0);
  r.e.assign(std::max(1, n), 0.0);
  r.tau.assign(std::max(1, n), 0.0);
  const char ul = letter(uplo);
  int lwork = 64 * std::max(1, n), info = 0;
  std::vector<double> work(lwork);
  dsytrd_(&ul, &n, r.a.data(), &lda, r.d.data(), r.e.data(), r.tau.data(), work.data(), &lwork, &info, 1);
  return r;
}

TEST(TridiagonalTest, ReductionAndQAgreeWithReference) {
  unsigned seed = 40;
  for (int n : {1, 2, 5, 32, 33, 100})
    for (CBLAS_UPLO uplo : {CblasUpper, CblasLower}) {
      const Matrix A = randomSymmetric(n, ++seed);
      ReferenceTridiagonal ref = referenceSytrd(A, uplo);
      Stored rq = ref.a;
      {
        const int lda = rq.ild(), lwork = 64 * n;
        int info = 0;
        std::vector<double> w(lwork);
        const char ul = letter(uplo);
        dorgtr_(&ul, &n, rq.data(), &lda, ref.tau.data(), w.data(), &lwork, &info, 1);
      }
      // Blocked (n * 8) and unblocked (lwork n) reductions.
      for (int64_t lwork : {int64_t(8) * n, int64_t(n)}) {
        // The reduction overwrites a, so both workspace sizes start from a new copy. For n = 100
        // they are 800 and 100, and the results must agree with the same reference within the same
        // tolerance.
        Stored a(CblasColMajor, A);
        std::vector<double> d(n), e(n), tau(n), work(std::max<int64_t>(1, lwork));
        details::dsytrd(CblasColMajor, uplo, n, a.data(), a.ld, d.data(), e.data(), tau.data(), work.data(), lwork);
        const double tol = 1e-13 * n;
        // d, e and tau are compared entry by entry with their signs, so the reflectors must follow
        // LAPACK's convention; a different but valid tridiagonal form would fail. Only n - 1
        // entries of e and tau count, and for n = 1 none are compared.
        EXPECT_LT(maxDiff(d, ref.d, n), tol) << n << letter(uplo) << lwork;
        EXPECT_LT(maxDiff(e, ref.e, n - 1), tol) << n << letter(uplo) << lwork;
        EXPECT_LT(maxDiff(tau, ref.tau, n - 1), tol) << n << letter(uplo) << lwork;
        EXPECT_EQ(work[0], 8.0 * n);
        std::vector<double> gw(64 * n);
        // dorgtr turns the reflectors in a into Q, using the tau of the same reduction. Comparing
        // Q with rq checks the stored vectors indirectly, since a was not compared before this
        // step.
        details::dorgtr(CblasColMajor, uplo, n, a.data(), a.ld, tau.data(), gw.data(), gw.size());
        EXPECT_LT(maxDiff(a, rq), tol) << "Q " << n << letter(uplo) << lwork;
      }
    }
}

TEST(TridiagonalTest, RowMajorCallsReduceTheSameMatrix) {
  const int n = 45;
  const Matrix A = randomSymmetric(n, 9);
  for (CBLAS_UPLO uplo : {CblasUpper, CblasLower}) {
    Stored a(CblasRowMajor, A);
    std::vector<double> d(n), e(n), tau(n), work(8 * n);
    details::dsytrd(CblasRowMajor, uplo, n, a.data(), a.ld, d.data(), e.data(), tau.data(), work.data(), work.size());
    // The row-major upper triangle is the column-major lower one of the same memory.
    const ReferenceTridiagonal ref = referenceSytrd(A, uplo == CblasUpper ? CblasLower : CblasUpper);
    EXPECT_LT(maxDiff(d, ref.d, n), 1e-12);
    EXPECT_LT(maxDiff(e, ref.e, n - 1), 1e-12);
    // Q in row-major order: Q' A Q is the tridiagonal matrix.
    std::vector<double> gw(64 * n);
    details::dorgtr(CblasRowMajor, uplo, n, a.data(), a.ld, tau.data(), gw.data(), gw.size());
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        // Each entry sums 45 * 45 = 2025 terms. Where long double is wider than double, it keeps
        // the rounding of this check well below the tolerance.
        long double t = 0;
        for (int p = 0; p < n; ++p)
          for (int q = 0; q < n; ++q) t += static_cast<long double>(a(p, i)) * A(p, q) * a(q, j);
        // T is symmetric with one off-diagonal array, so (3, 4) and (4, 3) both expect e[3].
        // Entries further from the diagonal must vanish.
        const double want = i == j ? d[i] : std::abs(i - j) == 1 ? e[std::min(i, j)] : 0.0;
        EXPECT_NEAR(static_cast<double>(t), want, 1e-12) << i << " " << j << letter(uplo);
      }
  }
}

TEST(TridiagonalTest, LeadingDimensionChangesNoBitAndNoPadding) {
  // The blocked reduction of a matrix stored with lda = n (2.9 MB) and of the same matrix
  // with lda = 12 n (34 MB, past the size from which the panels work on a copy): the same
  // bits in d, e, tau and the stored triangle, and the rows between n and lda untouched.
  const int64_t n = 300;
  const Matrix A = randomSymmetric(n, 77);
  for (CBLAS_UPLO uplo : {CblasUpper, CblasLower}) {
    std::vector<std::vector<double>> d(2, std::vector<double>(n)), e = d, tau = d;
    std::vector<std::vector<double>> stored(2);
    for (int run = 0; run < 2; ++run) {
      const int64_t lda = run == 0 ? n : 12 * n;
      // The whole buffer is filled with -3.5 before the matrix goes in, so a write between row n
      // and row lda shows up as a changed value. In the first run lda = n and there is no padding
      // to check.
      std::vector<double> a(static_cast<std::size_t>(lda * n), -3.5);
      for (int64_t j = 0; j < n; ++j)
        for (int64_t i = 0; i < n; ++i) a[i + j * lda] = A(i, j);
      std::vector<double> work(static_cast<std::size_t>(64 * n));
      details::dsytrd(CblasColMajor, uplo, n, a.data(), lda, d[run].data(), e[run].data(), tau[run].data(), work.data(),
                      work.size());
      for (int64_t j = 0; j < n; ++j) {
        // Only the n matrix rows are gathered, which drops the padding and makes the two layouts
        // comparable with one memcmp. Both triangles go in, so the one not referenced is covered
        // as well.
        for (int64_t i = 0; i < n; ++i) stored[run].push_back(a[i + j * lda]);
        for (int64_t i = n; i < lda; ++i)
          ASSERT_EQ(a[i + j * lda], -3.5) << letter(uplo) << " padding " << i << " " << j;
      }
    }
    for (int64_t i = 0; i < n; ++i) {
      EXPECT_EQ(std::memcmp(&d[0][i], &d[1][i], sizeof(double)), 0) << letter(uplo) << " d " << i;
      EXPECT_EQ(std::memcmp(&e[0][i], &e[1][i], sizeof(double)), 0) << letter(uplo) << " e " << i;
      EXPECT_EQ(std::memcmp(&tau[0][i], &tau[1][i], sizeof(double)), 0) << letter(uplo) << " tau " << i;
    }
    EXPECT_EQ(std::memcmp(stored[0].data(), stored[1].data(), stored[0].size() * sizeof(double)), 0) << letter(uplo);
  }
}

TEST(TridiagonalTest, WorkBufferRules) {
  double a[4] = {1, 2, 2, 1}, d[2], e[2], tau[2], work[16];
  EXPECT_THROW(details::dsytrd(CblasColMajor, CblasUpper, 2, a, 2, d, e, tau, work, 0), WrongArgumentException);
  EXPECT_EQ(messageOf([&] { details::dsytrd(CblasColMajor, CblasUpper, 2, a, 2, d, e, tau, work, 0); }),
            "Invalid work buffer size");
  // A query reports 8 * 2 = 16 and leaves the matrix alone. For n = 0 the figure is 1, and a
  // buffer of that size is accepted.
  details::dsytrd(CblasColMajor, CblasUpper, 2, a, 2, d, e, tau, work, -1);
  EXPECT_EQ(work[0], 16.0);
  EXPECT_EQ(a[1], 2.0);
  details::dsytrd(CblasColMajor, CblasUpper, 0, a, 1, d, e, tau, work, 1);
  EXPECT_EQ(work[0], 1.0);
  // The smallest size for dorgtr is max(1, n - 1): 1 for an empty matrix and 4 for n = 5. An empty
  // matrix is thus no excuse for a zero-length buffer.
  EXPECT_EQ(messageOf([&] { details::dorgtr(CblasColMajor, CblasUpper, 0, a, 1, tau, work, 0); }),
            "DORGTR: Insufficient work buffer size: 0 < 1");
  EXPECT_EQ(messageOf([&] { details::dorgtr(CblasColMajor, CblasLower, 5, a, 5, tau, work, 3); }),
            "DORGTR: Insufficient work buffer size: 3 < 4");
  for (CBLAS_UPLO uplo : {CblasUpper, CblasLower}) {
    double one = 7.0;
    details::dorgtr(CblasColMajor, uplo, 1, &one, 1, tau, work, 1);
    EXPECT_EQ(one, 1.0);
  }
}

// ---- tridiagonal eigenvalues -----------------------------------------------------------

TEST(TridiagonalEigenTest, AgreesWithReferenceOnGradedAndScaledMatrices) {
  struct Case {
    int n;
    double scale;
    bool graded;
  };
  const Case cases[] = {{1, 1, false},      {2, 1, false},       {10, 1, false},    {77, 1, true},
                        {40, 1e200, false}, {40, 1e-200, false}, {25, 1e150, true}, {25, 1e-150, false}};
  unsigned seed = 70;
  for (const Case& cs : cases) {
    const Vector dv = randomVector(cs.n, ++seed), ev = randomVector(cs.n, ++seed);
    std::vector<double> d0(cs.n), e0(cs.n);
    for (int i = 0; i < cs.n; ++i) {
      // Grading shrinks row i by 10^(-0.2 i), a factor of ten every five rows. For n = 77 the last
      // row is about 1e-15 of the first, so the entries span nearly the full precision of a
      // double.
      const double g = cs.graded ? std::pow(10.0, -0.2 * i) : 1.0;
      d0[i] = cs.scale * g * dv[i];
      e0[i] = cs.scale * g * ev[i];
    }
    std::vector<double> rd = d0, re = e0;
    int info = 0;
    dsterf_(&cs.n, rd.data(), re.data(), &info);
    ASSERT_EQ(info, 0);
    const double big = std::fabs(cs.scale);
    {
      std::vector<double> d = d0, e = e0;
      EXPECT_EQ(details::dsterf(cs.n, d.data(), e.data()), 0);
      EXPECT_LT(maxRel(d, rd, cs.n, big), 1e-13) << cs.n << " " << cs.scale;
    }
    for (char compz : {'N', 'I', 'i'})
      for (CBLAS_ORDER order : kOrders) {
        std::vector<double> d = d0, e = e0, work(2 * cs.n);
        Stored z(order, cs.n, cs.n);
        EXPECT_EQ(details::dsteqr(order, compz, cs.n, d.data(), e.data(), z.data(), z.ld, work.data()), 0);
        EXPECT_LT(maxRel(d, rd, cs.n, big), 1e-13) << cs.n << " " << cs.scale << compz;
        if (compz == 'N') continue;
        // T z_j = d_j z_j for every column, and the columns are orthonormal.
        double resid = 0.0, orth = 0.0;
        // Vectors are not compared with a reference, as their sign is arbitrary and close
        // eigenvalues make them sensitive. The residual uses the saved d0 and e0, because d and e
        // were overwritten; each row of T has at most three entries, so the neighbours are added
        // only where they exist.
        for (int j = 0; j < cs.n; ++j) {
          for (int i = 0; i < cs.n; ++i) {
            double t = d0[i] * z(i, j) - d[j] * z(i, j);
            if (i > 0) t += e0[i - 1] * z(i - 1, j);
            if (i + 1 < cs.n) t += e0[i] * z(i + 1, j);
            resid = std::max(resid, std::fabs(t) / big);
          }
          for (int k = 0; k < cs.n; ++k) {
            double s = 0.0;
            for (int i = 0; i < cs.n; ++i) s += z(i, j) * z(i, k);
            orth = std::max(orth, std::fabs(s - (j == k ? 1.0 : 0.0)));
          }
        }
        EXPECT_LT(resid, 1e-13 * cs.n) << cs.n << " " << cs.scale << orderName(order);
        EXPECT_LT(orth, 1e-13 * cs.n) << cs.n << " " << cs.scale << orderName(order);
      }
  }
}

TEST(TridiagonalEigenTest, EdgeCases) {
  // A diagonal matrix: sorted eigenvalues and the permuted identity.
  std::vector<double> d = {3, -1, 2}, e = {0, 0}, work(4), z(9);
  // The value -1 stood at index 1, 2 at index 2 and 3 at index 0. The columns of z are therefore
  // the unit vectors 1, 2 and 0, listed column by column below.
  EXPECT_EQ(details::dsteqr(CblasColMajor, 'I', 3, d.data(), e.data(), z.data(), 3, work.data()), 0);
  EXPECT_EQ(d, (std::vector<double>{-1, 2, 3}));
  EXPECT_EQ(z, (std::vector<double>{0, 1, 0, 0, 0, 1, 1, 0, 0}));
  EXPECT_EQ(messageOf([&] { details::dsteqr(CblasColMajor, 'x', 3, d.data(), e.data(), z.data(), 3, work.data()); }),
            "Unknown work type COMPZ='x'");
  // The public form reads e from index 1 and returns n on success.
  Vector dv(2), ev(2);
  dv[0] = dv[1] = 2.0;
  // A value that must be ignored: the matrix has 2 on the diagonal and 1 beside it, with
  // eigenvalues 1 and 3. Had 123 been taken as the off-diagonal, the result would be -121 and 125.
  ev[0] = 123.0;
  ev[1] = 1.0;
  EXPECT_EQ(dsterf(dv, ev), 2);
  EXPECT_DOUBLE_EQ(dv[0], 1.0);
  EXPECT_DOUBLE_EQ(dv[1], 3.0);
  Vector d4(4), e3(3);
  // Three off-diagonals would be enough for order 4, but as e is read from index 1 the public form
  // insists on the longer vector and rejects the length 3.
  EXPECT_THROW(dsterf(d4, e3), UnconformedDimensions);
  // An all-zero block is skipped; separate blocks at 1e200 and 1e-200 keep their scale.
  std::vector<double> d2 = {0, 0, 1e200, 2e200, 1e-200, 3e-200}, e2 = {0, 0, 1e200, 0, 1e-200};
  EXPECT_EQ(details::dsterf(6, d2.data(), e2.data()), 0);
  // The zeros in e2 split off two blocks, [[1, 1], [1, 2]] at 1e200 and [[1, 1], [1, 3]] at
  // 1e-200. Trace and determinant give (3 +- sqrt(5)) / 2 and (4 +- sqrt(8)) / 2. Sorting is over
  // the whole matrix, so the small block comes before the large one.
  const double r5 = std::sqrt(5.0);
  const std::vector<double> want = {
      0, 0, (4 - std::sqrt(8.0)) * 0.5e-200, (4 + std::sqrt(8.0)) * 0.5e-200, (3 - r5) * 0.5e200, (3 + r5) * 0.5e200};
  // The tolerance is relative to each expected value, so the tiny block cannot hide behind the
  // huge one, and the two zeros must be exact.
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(d2[i], want[i], 1e-15 * std::fabs(want[i])) << i;
}

// ---- dense symmetric eigenproblem ------------------------------------------------------

TEST(SymmetricEigenTest, AgreesWithReferenceInEveryOrderAndScale) {
  unsigned seed = 90;
  for (int n : {2, 7, 40, 90})
    for (double scale : {1.0, 1e-150, 1e150, 1e-200, 1e200}) {
      // dsyev rescales when the largest entry is below about 7e-147 or above about 1.4e146. The
      // four extreme scales lie beyond these limits and 1.0 between them, so both the plain path
      // and the path that scales the eigenvalues back are taken.
      const Matrix A = randomSymmetric(n, ++seed, scale);
      Stored ra(CblasColMajor, A);
      std::vector<double> rw(n);
      {
        const int lda = ra.ild(), lwork = 64 * n;
        int info = 0;
        std::vector<double> w(lwork);
        // One reference run serves all combinations below, because A is stored in full and is
        // exactly symmetric. It leaves the eigenvectors in ra.
        dsyev_("V", "U", &n, ra.data(), &lda, rw.data(), w.data(), &lwork, &info, 1, 1);
        ASSERT_EQ(info, 0);
      }
      for (CBLAS_ORDER order : kOrders)
        for (CBLAS_UPLO uplo : {CblasUpper, CblasLower})
          for (char jobz : {'N', 'v'}) {
            Stored a(order, A);
            // 3n - 1 is the smallest size accepted. dsyev gives n entries to e and n to tau,
            // leaving n - 1 as scratch: for n = 7 that is 20 - 14 = 6, just what dorgtr requires.
            // work[0] still reports the optimum 10n.
            std::vector<double> w(n), work(3 * n - 1);
            EXPECT_EQ(details::dsyev(order, jobz, uplo, n, a.data(), a.ld, w.data(), work.data(), work.size()), 0);
            EXPECT_LT(maxRel(w, rw, n, scale), 1e-13 * n) << n << " " << scale << orderName(order) << jobz;
            EXPECT_EQ(work[0], 10.0 * n);
            if (jobz == 'N') continue;
            // Vectors up to sign in the caller's order.
            double diff = 0.0;
            for (int j = 0; j < n; ++j) {
              // An eigenvector is fixed only up to its sign, so the first components decide
              // whether to flip the column. The tolerance below is looser than for the values,
              // because errors in vectors grow as neighbouring eigenvalues move closer.
              const double sign = a(0, j) * ra(0, j) < 0 ? -1.0 : 1.0;
              for (int i = 0; i < n; ++i) diff = std::max(diff, std::fabs(sign * a(i, j) - ra(i, j)));
            }
            EXPECT_LT(diff, 1e-10) << n << " " << scale << orderName(order);
          }
    }
}

TEST(SymmetricEigenTest, ArgumentsAndSmallCases) {
  std::vector<double> a(25, 1.0), w(5), work(64);
  EXPECT_EQ(
      messageOf([&] { details::dsyev(CblasColMajor, 'N', CblasUpper, 5, a.data(), 5, w.data(), work.data(), 13); }),
      "Invalid work buffer size");
  // The matrix of ones has the eigenvalue 5 once and 0 four times; ascending order puts the 5
  // last. The size 13 above fell one short of 3 * 5 - 1 = 14 and was refused before a was touched,
  // so this call still sees ones.
  EXPECT_EQ(details::dsyev(CblasColMajor, 'N', CblasUpper, 5, a.data(), 5, w.data(), work.data(), 14), 0);
  EXPECT_NEAR(w[4], 5.0, 1e-14);
  // The size check comes before the exit for n = 0, and the minimum is max(1, 3n - 1) = 1, so a
  // zero-length buffer is refused even for an empty matrix.
  EXPECT_THROW(details::dsyev(CblasColMajor, 'N', CblasUpper, 0, a.data(), 1, w.data(), work.data(), 0),
               WrongArgumentException);
  EXPECT_EQ(details::dsyev(CblasColMajor, 'N', CblasUpper, 0, a.data(), 1, w.data(), work.data(), 1), 0);
  EXPECT_EQ(work[0], 1.0);
  double one = -4.0;
  // Order 1 is answered directly: the entry becomes the eigenvalue, with its sign, and the
  // eigenvector 1 replaces it in the matrix. work[0] then holds 2, not the usual 10n.
  EXPECT_EQ(details::dsyev(CblasRowMajor, 'V', CblasLower, 1, &one, 1, w.data(), work.data(), 2), 0);
  EXPECT_EQ(w[0], -4.0);
  EXPECT_EQ(one, 1.0);
  EXPECT_EQ(work[0], 2.0);
  // 100 and 123 lie next to the valid CBLAS values, 101 and 102 for the order, 121 and 122 for the
  // triangle. Both calls must stop before reading a, which no longer holds ones.
  EXPECT_THROW(
      details::dsyev(static_cast<CBLAS_ORDER>(100), 'N', CblasUpper, 5, a.data(), 5, w.data(), work.data(), 64),
      WrongArgumentException);
  EXPECT_THROW(
      details::dsyev(CblasColMajor, 'N', static_cast<CBLAS_UPLO>(123), 5, a.data(), 5, w.data(), work.data(), 64),
      WrongArgumentException);
}

}  // namespace
