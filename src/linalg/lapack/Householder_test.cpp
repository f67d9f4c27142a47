#include "linalg/Kernels.h"
#include "linalg/lapack/LapackTestSupport.h"
#include "linalg/lapack/ReferenceLapack.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace qv::k4core::linalg;
using namespace qv::k4core::linalg::testing;

namespace {

const CBLAS_ORDER kOrders[] = {CblasColMajor, CblasRowMajor};

TEST(HouseholderTest, ReflectorGeneratorAgreesWithReference) {
  for (int n : {1, 2, 3, 7, 40}) {
    for (int inc : {1, 3}) {
      Vector x0 = randomVector(n * inc + 1, 10 + n);
      for (double alpha0 : {0.7, -2.5, 0.0}) {
        std::vector<double> x(x0.data, x0.data + n * inc + 1), xr = x;
        double alpha = alpha0, ar = alpha0, tau = -1, tr = -1;
        details::dlarfg(n, alpha, x.data(), inc, tau);
        dlarfg_(&n, &ar, xr.data(), &inc, &tr);
        EXPECT_NEAR(alpha, ar, 1e-14 * std::fabs(ar) + 1e-300) << n << " " << inc;
        EXPECT_NEAR(tau, tr, 1e-14);
        EXPECT_LT(maxDiff(x, xr, x.size()), 1e-13);
      }
    }
  }
}

TEST(HouseholderTest, ReflectorGeneratorEdgeCases) {
  // n = 1 and a zero x leave alpha alone with tau = 0.
  double alpha = 3.0, tau = 9.0, x[3] = {0, 0, 0};
  details::dlarfg(1, alpha, x, 1, tau);
  EXPECT_EQ(tau, 0.0);
  EXPECT_EQ(alpha, 3.0);
  tau = 9.0;
  details::dlarfg(4, alpha, x, 1, tau);
  EXPECT_EQ(tau, 0.0);
  EXPECT_EQ(alpha, 3.0);
  // Tiny entries force the rescaling; H (alpha, x)' = (beta, 0)' still holds.
  double a = 1e-300, y[2] = {1e-300, 0.0};
  details::dlarfg(3, a, y, 1, tau);
  const double beta = -std::sqrt(2.0) * 1e-300;
  EXPECT_NEAR(a / beta, 1.0, 1e-14);
  // v = (1, y0, y1); H e = e - tau v (v' e) applied to (1e-300, 1e-300, 0).
  const double vte = 1e-300 + y[0] * 1e-300;
  EXPECT_NEAR((1e-300 - tau * vte) / beta, 1.0, 1e-14);
  EXPECT_NEAR((1e-300 - tau * y[0] * vte) / 1e-300, 0.0, 1e-14);
}

TEST(HouseholderTest, SingleReflectorAgreesWithReferenceInBothOrders) {
  const int m = 9, n = 6;
  for (CBLAS_SIDE side : {CblasLeft, CblasRight}) {
    const int lv = side == CblasLeft ? m : n;
    for (int zeros : {0, 3}) {
      Vector v0 = randomVector(lv, 3);
      std::vector<double> v(v0.data, v0.data + lv);
      v[0] = 1.0;
      for (int z = 0; z < zeros; ++z) v[static_cast<std::size_t>(lv - 1 - z)] = 0.0;
      const double tau = 1.3;
      Matrix C = randomMatrix(m, n, 5);
      if (zeros) {  // trailing zero columns (left) or rows (right) of C are trimmed too
        for (int i = 0; i < m; ++i) C(i, n - 1) = 0.0;
        for (int j = 0; j < n; ++j) C(m - 1, j) = 0.0;
      }
      Stored ref(CblasColMajor, C);
      std::vector<double> work(20);
      const int ldc = ref.ild(), one = 1;
      dlarf_(side == CblasLeft ? "L" : "R", &m, &n, v.data(), &one, &tau, ref.data(), &ldc, work.data(), 1);
      for (CBLAS_ORDER order : kOrders) {
        Stored c(order, C);
        details::dlarf(order, side, m, n, v.data(), 1, tau, c.data(), c.ld, work.data());
        EXPECT_LT(maxDiff(c, ref), 1e-14) << orderName(order) << side << zeros;
        EXPECT_TRUE(paddingUntouched(c));
      }
    }
  }
}

TEST(HouseholderTest, SingleReflectorEdgeCases) {
  Matrix C = randomMatrix(3, 3, 1);
  std::vector<double> work(3);
  const double v[3] = {1.0, 0.0, 0.0};
  for (CBLAS_SIDE side : {CblasLeft, CblasRight}) {
    Stored c(CblasColMajor, C);
    details::dlarf(CblasColMajor, side, 3, 3, v, 1, 0.0, c.data(), c.ld, work.data());
    EXPECT_EQ(maxDiff(c, Stored(CblasColMajor, C)), 0.0);
    // v = e0 with tau = 2: H = diag(-1, 1, 1) negates the first row (left) or column (right).
    details::dlarf(CblasColMajor, side, 3, 3, v, 1, 2.0, c.data(), c.ld, work.data());
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        const bool flipped = side == CblasLeft ? i == 0 : j == 0;
        EXPECT_EQ(c(i, j), flipped ? -C(i, j) : C(i, j));
      }
  }
}

// Reflectors of order n stored as the reference routines expect: unit element at
// (i, i) (forward) or (n - k + i, i) (backward), zeros beyond it, with some zero tails.
Stored reflectors(char direct, char storev, int n, int k, unsigned seed) {
  const bool col = storev == 'C';
  Matrix R = randomMatrix(col ? n : k, col ? k : n, seed);
  for (int i = 0; i < k; ++i) {
    const int unit = direct == 'F' ? i : n - k + i;
    for (int p = 0; p < n; ++p) {
      double& e = col ? R(p, i) : R(i, p);
      if (p == unit) e = 1.0;
      if (direct == 'F' ? p < unit : p > unit) e = 0.0;
      // Zero tails (forward) or heads (backward) on every third reflector.
      if (i % 3 == 1 && (direct == 'F' ? p > unit + 2 : p < unit - 2)) e = 0.0;
    }
  }
  return Stored(CblasColMajor, R);
}

TEST(HouseholderTest, TriangularFactorAgreesWithReference) {
  const int n = 23, k = 7;
  std::vector<double> tau(k);
  for (int i = 0; i < k; ++i) tau[static_cast<std::size_t>(i)] = 1.0 + 0.1 * i;
  tau[4] = 0.0;
  for (char direct : {'F', 'B'})
    for (char storev : {'C', 'R'}) {
      Stored V = reflectors(direct, storev, n, k, 7);
      Stored T(CblasColMajor, k, k, 2), Tr(CblasColMajor, k, k, 2);
      details::dlarft(direct, storev, n, k, V.data(), V.ld, tau.data(), T.data(), T.ld);
      const int ldv = V.ild(), ldt = Tr.ild();
      const char d[2] = {direct, 0}, s[2] = {storev, 0};
      dlarft_(d, s, &n, &k, V.data(), &ldv, tau.data(), Tr.data(), &ldt, 1, 1);
      for (int j = 0; j < k; ++j)
        for (int i = 0; i < k; ++i) {
          const bool inTriangle = direct == 'F' ? i <= j : i >= j;
          if (!inTriangle) continue;
          EXPECT_NEAR(T(i, j), Tr(i, j), 1e-13) << direct << storev << i << j;
          if (j == 4) {
            EXPECT_EQ(T(i, j), 0.0);
          }
        }
    }
}

TEST(HouseholderTest, BlockReflectorAgreesWithReferenceInEveryForm) {
  // A small C in one piece, and C wide (left) or tall (right) enough to be cut into
  // slices that run on the pool.
  const int k = 5;
  const int shapes[][2] = {{17, 11}, {40, 300}, {300, 40}};
  for (const auto& shape : shapes)
    for (char direct : {'F', 'B'})
      for (char storev : {'C', 'R'})
        for (CBLAS_SIDE side : {CblasLeft, CblasRight})
          for (CBLAS_TRANSPOSE trans : {CblasNoTrans, CblasTrans}) {
            const int m = shape[0], n = shape[1];
            const int order = side == CblasLeft ? m : n;
            Stored V = reflectors(direct, storev, order, k, 11);
            std::vector<double> tau = {1.2, 0.8, 1.5, 0.3, 1.9};
            Stored T(CblasColMajor, k, k, 1);
            details::dlarft(direct, storev, order, k, V.data(), V.ld, tau.data(), T.data(), T.ld);
            Matrix C0 = randomMatrix(m, n, 13);
            Stored c(CblasColMajor, C0), ref(CblasColMajor, C0);
            const int ldwork = side == CblasLeft ? n : m;
            std::vector<double> work(static_cast<std::size_t>(ldwork * k)), wr = work;
            details::dlarfb(side, trans, direct, storev, m, n, k, V.data(), V.ld, T.data(), T.ld, c.data(), c.ld,
                            work.data(), ldwork);
            const int ldv = V.ild(), ldt = T.ild(), ldc = ref.ild();
            const char sd[2] = {side == CblasLeft ? 'L' : 'R', 0}, tr[2] = {trans == CblasTrans ? 'T' : 'N', 0};
            const char d[2] = {direct, 0}, s[2] = {storev, 0};
            dlarfb_(sd, tr, d, s, &m, &n, &k, V.data(), &ldv, T.data(), &ldt, ref.data(), &ldc, wr.data(), &ldwork, 1,
                    1, 1, 1);
            EXPECT_LT(maxDiff(c, ref), 1e-12) << m << "x" << n << direct << storev << side << trans;
            EXPECT_TRUE(paddingUntouched(c)) << m << "x" << n << direct << storev << side << trans;
          }
  // Empty C: nothing happens.
  double t = 1.0, w = 5.0, cc = 7.0;
  details::dlarfb(CblasLeft, CblasNoTrans, 'F', 'C', 0, 1, 1, &t, 1, &t, 1, &cc, 1, &w, 1);
  EXPECT_EQ(cc, 7.0);
  EXPECT_EQ(w, 5.0);
}

TEST(HouseholderTest, SmallTriangleTimesColumnMajorRowsMatchesTheKernelBitForBit) {
  // B := alpha B op(A) with a column-major B and a triangle of at most one diagonal block
  // is formed row by row in register tiles; each element must come out as the kernel
  // gives it on the row-major transposes. Widths cover whole tiles, narrower tiles and
  // leftover columns; A has zeros inside its triangle (their terms are skipped).
  const int64_t orders[] = {1, 5, 32, 33};
  const int64_t widths[] = {1, 3, 8, 13, 32, 45, 77};
  for (int64_t k : orders)
    for (int64_t m : widths)
      for (CBLAS_UPLO uplo : {CblasUpper, CblasLower})
        for (CBLAS_TRANSPOSE trans : {CblasNoTrans, CblasTrans})
          for (CBLAS_DIAG diag : {CblasNonUnit, CblasUnit})
            for (double alpha : {1.0, -0.7}) {
              Matrix A = randomMatrix(k, k, 5);
              for (int64_t i = 0; i < k; ++i)
                for (int64_t j = 0; j < k; ++j)
                  if ((i * 7 + j * 3) % 5 == 0) A(i, j) = 0.0;
              // Column-major m x k B with stride ldb = the row-major k x m view's stride.
              Matrix B0 = randomMatrix(k, m, 9);
              Matrix got = B0.clone(), want = B0.clone();
              details::cblas_dtrmm(CblasColMajor, CblasRight, uplo, trans, diag, m, k, alpha, A.data, A.ld, got.data,
                                   got.ld);
              cblas_dtrmm(CblasLeft, uplo == CblasUpper ? CblasLower : CblasUpper, trans, diag, alpha, A, want);
              for (int64_t i = 0; i < k; ++i)
                for (int64_t j = 0; j < m; ++j)
                  ASSERT_EQ(std::memcmp(&got(i, j), &want(i, j), sizeof(double)), 0)
                      << "k " << k << " m " << m << " uplo " << uplo << " trans " << trans << " diag " << diag
                      << " alpha " << alpha << " at " << i << "," << j;
            }
}

TEST(HouseholderTest, UnblockedQrStepsAgreeWithReference) {
  for (auto mn : {std::pair<int, int>{1, 1}, {9, 5}, {5, 9}, {12, 12}}) {
    const int m = mn.first, n = mn.second, k = std::min(m, n);
    Matrix A = randomMatrix(m, n, 21);
    Stored ref(CblasColMajor, A);
    std::vector<double> tr(static_cast<std::size_t>(k)), work(64);
    int lda = ref.ild(), info = 0;
    dgeqr2_(&m, &n, ref.data(), &lda, tr.data(), work.data(), &info);
    for (CBLAS_ORDER order : kOrders) {
      Stored a(order, A);
      std::vector<double> tau(static_cast<std::size_t>(k));
      details::dgeqr2(order, m, n, a.data(), a.ld, tau.data(), work.data());
      EXPECT_LT(maxDiff(a, ref), 1e-13) << m << "x" << n << orderName(order);
      EXPECT_LT(maxDiff(tau, tr, tau.size()), 1e-13);
      if (m == 1 && n == 1) {
        EXPECT_EQ(tau[0], 0.0);
      }
      if (m < n) continue;
      // Q' A = R and Q with orthonormal columns.
      Stored q = a;
      details::dorg2r(order, m, n, k, q.data(), q.ld, tau.data(), work.data());
      Stored qa(order, A);
      details::dorm2r(order, CblasLeft, CblasTrans, m, n, k, a.data(), a.ld, tau.data(), qa.data(), qa.ld, work.data());
      for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j) EXPECT_NEAR(qa(i, j), i <= j ? a(i, j) : 0.0, 1e-13);
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
          double s = 0;
          for (int p = 0; p < m; ++p) s += q(p, i) * q(p, j);
          EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-13);
        }
    }
  }
  // A zero column below the diagonal gives tau = 0; k = 0 gives the identity columns.
  Stored z(CblasColMajor, 3, 2);
  for (int i = 0; i < 3; ++i) z(i, 0) = i == 0 ? 2.0 : 0.0, z(i, 1) = 1.0;
  std::vector<double> tau(2), work(4);
  details::dgeqr2(CblasColMajor, 3, 2, z.data(), z.ld, tau.data(), work.data());
  EXPECT_EQ(tau[0], 0.0);
  Stored q(CblasRowMajor, 4, 3);
  details::dorg2r(CblasRowMajor, 4, 3, 0, q.data(), q.ld, tau.data(), work.data());
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(q(i, j), i == j ? 1.0 : 0.0);
}

}  // namespace
