/*
 * Compares the 2 x 2 eigenvalue and singular value kernels and the application of rotation
 * sequences with the Fortran LAPACK. The kernels run over a table of difficult triples, and
 * further tests check properties that need no reference, such as rebuilding the diagonal matrix.
 * Rotation sequences are applied in both storage orders for each combination of side, pivot and
 * direction. A last test requires identical results for different thread counts.
 */
#include "linalg/ParallelLoop.h"
#include "linalg/lapack/LapackTestSupport.h"
#include "linalg/lapack/ReferenceEigenSvd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace qv::k4core::linalg;
using namespace qv::k4core::linalg::testing;

namespace {

const CBLAS_ORDER kOrders[] = {CblasColMajor, CblasRowMajor};

// Relative agreement with a floor for values that are zero in the reference.
::testing::AssertionResult close(double got, double want, double tol = 4e-15) {
  // Equality comes first so that equal infinities and zeros pass. The floor keeps the bound above
  // zero when want is 0, at about 4e-15 * 1e-300 = 4e-315. A NaN fails both conditions.
  if (got == want || std::fabs(got - want) <= tol * std::max(std::fabs(want), 1e-300))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << got << " want " << want;
}

// Read as the symmetric matrix [a b; b c] by the eigenvalue test and as the triangle [a b; 0 c] by
// the singular value tests.
struct Triple {
  double a, b, c;
};

// Ordinary, graded, tiny and huge entries, zeros and the balanced case |a - c| = |2b|.
const Triple kTriples[] = {{1, 2, 3},
                           {3, 2, 1},
                           {-1, 0.5, -4},
                           {0, 1, 0},
                           {2, 0, 2},
                           {1, 1, 3},
                           {1e-300, 1e-300, 2e-300},
                           {1e300, -2e299, 3e299},
                           {5, 1e-20, -5},
                           {0, 0, 0},
                           {-0.0, 3, 1e-18},
                           {4, -1e17, 1},
                           {1, 1e-17, 1e-16},
                           {-7, 3, -7}};

TEST(TwoByTwoTest, SymmetricEigenAgreesWithReference) {
  for (const Triple& t : kTriples) {
    double rt1, rt2, cs, sn, r1, r2, rc, rs;
    details::dlaev2(t.a, t.b, t.c, rt1, rt2, cs, sn);
    dlaev2_(&t.a, &t.b, &t.c, &r1, &r2, &rc, &rs);
    EXPECT_TRUE(close(rt1, r1)) << t.a << " " << t.b << " " << t.c;
    // The eigenvalue of smaller magnitude can lose digits to cancellation, so it gets a wider
    // bound than rt1.
    EXPECT_TRUE(close(rt2, r2, 1e-13)) << t.a << " " << t.b << " " << t.c;
    EXPECT_TRUE(close(cs, rc)) << t.a << " " << t.b << " " << t.c;
    EXPECT_TRUE(close(sn, rs)) << t.a << " " << t.b << " " << t.c;
    EXPECT_NEAR(cs * cs + sn * sn, 1.0, 1e-15);
  }
}

TEST(TwoByTwoTest, SingularValuesAgreeWithReference) {
  for (const Triple& t : kTriples) {
    double smin, smax, rmin, rmax;
    details::dlas2(t.a, t.b, t.c, smin, smax);
    dlas2_(&t.a, &t.b, &t.c, &rmin, &rmax);
    EXPECT_TRUE(close(smin, rmin, 1e-14)) << t.a << " " << t.b << " " << t.c;
    EXPECT_TRUE(close(smax, rmax)) << t.a << " " << t.b << " " << t.c;
    double snr, csr, snl, csl, qsnr, qcsr, qsnl, qcsl;
    // smin and smax are computed again, this time together with the vectors, so both routines are
    // held to the reference.
    details::dlasv2(t.a, t.b, t.c, smin, smax, snr, csr, snl, csl);
    dlasv2_(&t.a, &t.b, &t.c, &rmin, &rmax, &qsnr, &qcsr, &qsnl, &qcsl);
    EXPECT_TRUE(close(smax, rmax)) << t.a << " " << t.b << " " << t.c;
    EXPECT_TRUE(close(smin, rmin, 1e-14)) << t.a << " " << t.b << " " << t.c;
    for (auto [got, want] : {std::pair{snr, qsnr}, {csr, qcsr}, {snl, qsnl}, {csl, qcsl}})
      EXPECT_TRUE(close(got, want, 1e-14)) << t.a << " " << t.b << " " << t.c;
  }
}

TEST(TwoByTwoTest, SvdOfTriangleReconstructs) {
  // [csl snl; -snl csl] [f g; 0 h] [csr -snr; snr csr] = diag(ssmax, ssmin).
  const Triple cases[] = {{1, 2, 3}, {-3, 1e-30, 2}, {1e-200, 1, 1e-200}, {2, 0, -5}, {0.5, 1e17, 0.25}};
  for (const Triple& t : cases) {
    double smin, smax, snr, csr, snl, csl;
    details::dlasv2(t.a, t.b, t.c, smin, smax, snr, csr, snl, csl);
    // The product is formed in two steps: m is the left rotation times the triangle, and p below
    // is m times the right rotation.
    const double m00 = csl * t.a, m01 = csl * t.b + snl * t.c, m10 = -snl * t.a, m11 = -snl * t.b + csl * t.c;
    const double p00 = m00 * csr + m01 * snr, p01 = -m00 * snr + m01 * csr;
    const double p10 = m10 * csr + m11 * snr, p11 = -m10 * snr + m11 * csr;
    // Errors are measured against the largest entry. For {0.5, 1e17, 0.25} the bound is 1e-15 *
    // 1e17 = 100, far above the small singular value, so that case mainly checks smax.
    const double scale = std::max({std::fabs(t.a), std::fabs(t.b), std::fabs(t.c)});
    EXPECT_NEAR(p00, smax, 1e-15 * scale);
    EXPECT_NEAR(p11, smin, 1e-15 * scale);
    EXPECT_NEAR(p01, 0.0, 1e-15 * scale);
    EXPECT_NEAR(p10, 0.0, 1e-15 * scale);
  }
}

TEST(TwoByTwoTest, DominantOffDiagonalThreshold) {
  // max(|f|, |h|) / |g| below 2^-52 takes the shortcut with |ssmax| = |g| exactly.
  double smin, smax, snr, csr, snl, csl;
  // The larger diagonal entry is 2^-53 times g, just under the threshold.
  details::dlasv2(0x1p-53, 1.0, 0x1p-54, smin, smax, snr, csr, snl, csl);
  EXPECT_EQ(std::fabs(smax), 1.0);
  // The product of the singular values is |f h|, so with ssmax = 1 the other is 2^-53 * 2^-54 =
  // 2^-107.
  EXPECT_NEAR(std::fabs(smin), 0x1p-107, 0x1p-150);
  // g = 0: the larger diagonal entry with its sign is ssmax.
  details::dlasv2(2.0, 0.0, -5.0, smin, smax, snr, csr, snl, csl);
  EXPECT_EQ(smax, -5.0);
  EXPECT_EQ(smin, 2.0);
}

TEST(PlaneRotationTest, SequencesAgreeWithReferenceInBothOrders) {
  const std::pair<int, int> shapes[] = {{1, 5}, {5, 1}, {6, 9}, {40, 17}, {3, 1500}};
  unsigned seed = 10;
  for (auto [m, n] : shapes)
    for (CBLAS_SIDE side : {CblasLeft, CblasRight})
      for (char pivot : {'V', 'T', 'B'})
        for (char direct : {'F', 'B'}) {
          const Matrix A = randomMatrix(m, n, ++seed);
          // z is the dimension the rotations act on. A sequence has z - 1 of them, so z = 1 means
          // none, and the arrays then keep one unused element.
          const int z = side == CblasLeft ? m : n;
          std::vector<double> c(static_cast<std::size_t>(std::max(1, z - 1))), s(c.size());
          for (std::size_t k = 0; k < c.size(); ++k) {
            // The seed enters the angle, so each combination gets its own rotations.
            const double angle = 0.37 * static_cast<double>(k + 1) + 0.1 * seed;
            c[k] = std::cos(angle);
            s[k] = std::sin(angle);
          }
          if (c.size() > 2) {
            c[1] = 1.0;  // an identity rotation in the sequence
            s[1] = 0.0;
          }
          Stored ref(CblasColMajor, A);
          const int lda = ref.ild();
          const char sd = side == CblasLeft ? 'L' : 'R';
          dlasr_(&sd, &pivot, &direct, &m, &n, c.data(), s.data(), ref.data(), &lda, 1, 1, 1);
          for (CBLAS_ORDER order : kOrders) {
            Stored a(order, A);
            details::dlasr(order, side, pivot, direct, m, n, c.data(), s.data(), a.data(), a.ld);
            // Rotations preserve length and do not amplify errors, so one absolute bound serves
            // the different shapes.
            EXPECT_LT(maxDiff(a, ref), 1e-14) << m << "x" << n << sd << pivot << direct << orderName(order);
            EXPECT_TRUE(paddingUntouched(a));
          }
        }
}

TEST(PlaneRotationTest, ChunksGiveIdenticalResultsAcrossWorkerCounts) {
  const int m = 3000, n = 40;
  const Matrix A = randomMatrix(m, n, 77);
  std::vector<double> c(m), s(m);
  for (int k = 0; k < m; ++k) {
    c[k] = std::cos(0.01 * k);
    s[k] = std::sin(0.01 * k);
  }
  for (CBLAS_SIDE side : {CblasLeft, CblasRight}) {
    std::vector<Stored> results;
    for (int threads : {1, 4}) {
      details::setThreadsNumber(threads);
      Stored a(CblasColMajor, A);
      // For the right side the matrix is transposed to 40 x 3000. Both sides thus apply 2999
      // rotations, and c and s fit either way.
      const int64_t rows = side == CblasLeft ? m : n, cols = side == CblasLeft ? n : m;
      Stored b(CblasColMajor, rows, cols);
      for (int64_t i = 0; i < rows; ++i)
        for (int64_t j = 0; j < cols; ++j) b(i, j) = side == CblasLeft ? a(i, j) : a(j, i);
      details::dlasr(CblasColMajor, side, 'V', 'F', rows, cols, c.data(), s.data(), b.data(), b.ld);
      results.push_back(b);
    }
    // The thread count is a setting outside this test, so it is put back to 0 for the tests that
    // follow.
    details::setThreadsNumber(0);
    // The raw storage is compared for exact equality: splitting the work among threads must not
    // change even the rounding.
    EXPECT_EQ(results[0].v, results[1].v);
  }
}

}  // namespace
