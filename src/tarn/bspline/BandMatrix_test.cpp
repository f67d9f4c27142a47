/*
 * Checks the band Cholesky routines three ways: small matrices worked by hand, random ones
 * compared with the reference LAPACK and with the product A x, and inputs that must be refused.
 * The random part builds a padded matrix, factors one copy with each library, then feeds each
 * factor to its own library's solvers, so an error in the factorization also shows in the
 * solutions. Since factoring overwrites its input, the untouched matrix is kept for the residual.
 * Bandwidth 3 recurs throughout beside other widths, because it runs through separate kernels.
 */
#include "tarn/bspline/BandMatrix.h"

#include "linalg/Exceptions.h"
#include "linalg/lapack/ReferenceLapack.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

using namespace qv::k4core::linalg;
namespace band = qv::k4core::model::bandMatrix;
using qv::toolbox::exception::NotImplementedException;

namespace {

// A random symmetric band matrix, diagonally dominant (hence positive definite), in lower
// band storage with leading dimension ldab; the rows below the matrix hold NaN, which the
// routines must never read.
std::vector<double> randomBand(int64_t n, int64_t kd, int64_t ldab, unsigned seed) {
  // Diagonal entries lie between 2 kd + 1 and 2 kd + 2, while a row has at most 2 kd neighbours of
  // size up to 1. With kd = 3 that is at least 7 against at most 6, so no pivot can fail. The seed
  // makes each matrix reproducible.
  std::mt19937_64 g(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> ab(static_cast<std::size_t>(n * ldab), std::numeric_limits<double>::quiet_NaN());
  for (int64_t j = 0; j < n; ++j) {
    ab[static_cast<std::size_t>(j * ldab)] = 2.0 * static_cast<double>(kd) + 1.0 + std::fabs(u(g));
    for (int64_t i = 1; i <= kd && j + i < n; ++i) ab[static_cast<std::size_t>(i + j * ldab)] = u(g);
  }
  return ab;
}

// A(i, j) of the symmetric matrix held in lower band storage.
double entry(const std::vector<double>& ab, int64_t kd, int64_t ldab, int64_t i, int64_t j) {
  // Only the lower triangle is stored, so an index above the diagonal is mirrored first: with kd =
  // 1 and ldab = 3, A(1, 2) becomes A(2, 1) and is read at 1 + 1 * 3 = 4.
  if (i < j) std::swap(i, j);
  return i - j > kd ? 0.0 : ab[static_cast<std::size_t>((i - j) + j * ldab)];
}

// kd may reach or exceed n, as in {2, 3, 1}; the band then runs past the last row and the columns
// are cut short.
struct Shape {
  int64_t n, kd, nrhs;
};

}  // namespace

TEST(BandMatrix, FactorsAndSolvesASmallTridiagonalMatrix) {
  // [[4, 2, 0], [2, 5, 2], [0, 2, 5]] = L L' with L = [[2, 0, 0], [1, 2, 0], [0, 1, 2]].
  std::vector<double> ab = {4, 2, 5, 2, 5, -1};
  // Pivots: sqrt(4) = 2, then 5 - 1 * 1 = 4 gives 2, and again for the last column. These steps
  // are exact in binary, hence EXPECT_EQ. The sixth value, -1, lies below the matrix and is left
  // out of the comparison.
  ASSERT_TRUE(band::dpbtrf(CblasColMajor, CblasLower, 3, 1, ab.data(), 2));
  const std::vector<double> factor = {2, 1, 2, 1, 2};
  for (std::size_t k = 0; k < factor.size(); ++k) EXPECT_EQ(ab[k], factor[k]) << k;
  std::vector<double> b = {6, 9, 7};
  // b is A times (1, 1, 1). The forward solve gives y = (3, 3, 2) and the backward solve turns
  // that into ones.
  band::dpbtrs(CblasColMajor, CblasLower, 3, 1, 1, ab.data(), 2, b.data(), 3);
  for (double x : b) EXPECT_DOUBLE_EQ(x, 1.0);
}

TEST(BandMatrix, MatchesReferenceLapackForEveryBandwidth) {
  // The kd = 3 shapes run from n = 2, narrower than the band, to n = 40, with 1 to 9 right-hand
  // sides; the others take the general path, including kd = 0 and bands wider than the matrix.
  const Shape shapes[] = {{1, 0, 1}, {7, 0, 2}, {2, 3, 1}, {3, 3, 2},  {4, 3, 3}, {5, 3, 1},  {17, 3, 5}, {40, 3, 9},
                          {2, 1, 1}, {9, 1, 2}, {3, 2, 2}, {12, 2, 3}, {6, 4, 2}, {25, 5, 4}, {3, 7, 1}};
  for (const Shape& s : shapes) {
    SCOPED_TRACE(testing::Message() << "n " << s.n << " kd " << s.kd);
    const int64_t ldab = s.kd + 2;  // a padded leading dimension
    const int64_t ldb = s.n + 1;
    const std::vector<double> a = randomBand(s.n, s.kd, ldab, static_cast<unsigned>(11 * s.n + s.kd));
    std::vector<double> ours = a, ref = a;
    ASSERT_TRUE(band::dpbtrf(CblasColMajor, CblasLower, s.n, s.kd, ours.data(), ldab));
    const int n = static_cast<int>(s.n), kd = static_cast<int>(s.kd), ld = static_cast<int>(ldab);
    const int nrhs = static_cast<int>(s.nrhs), ldbi = static_cast<int>(ldb);
    int info = 0;
    // The Fortran routine takes its arguments by address; the trailing 1 is the hidden length of
    // the string "L".
    dpbtrf_("L", &n, &kd, ref.data(), &ld, &info, 1);
    ASSERT_EQ(info, 0);
    for (int64_t j = 0; j < s.n; ++j)
      for (int64_t i = 0; i <= s.kd && j + i < s.n; ++i) {
        // Only entries inside the matrix are compared: the padding row and the cut-off ends of the
        // last columns are NaN, on which EXPECT_NEAR fails.
        const std::size_t k = static_cast<std::size_t>(i + j * ldab);
        EXPECT_NEAR(ours[k], ref[k], 1e-13 * std::fabs(ref[k]) + 1e-15) << i << "," << j;
      }

    std::mt19937_64 g(5);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> b(static_cast<std::size_t>(s.nrhs * ldb));
    for (double& v : b) v = u(g);
    std::vector<double> x = b, xref = b;
    band::dpbtrs(CblasColMajor, CblasLower, s.n, s.kd, s.nrhs, ours.data(), ldab, x.data(), ldb);
    dpbtrs_("L", &n, &kd, &nrhs, ref.data(), &ld, xref.data(), &ldbi, &info, 1);
    ASSERT_EQ(info, 0);
    for (int64_t r = 0; r < s.nrhs; ++r)
      for (int64_t i = 0; i < s.n; ++i) {
        const std::size_t k = static_cast<std::size_t>(i + r * ldb);
        EXPECT_NEAR(x[k], xref[k], 1e-12 * (1.0 + std::fabs(xref[k])));
        // A x reproduces b.
        double ax = 0.0;
        // Uses the original matrix a, since ours now holds L. This check does not depend on the
        // reference library.
        for (int64_t c = 0; c < s.n; ++c) ax += entry(a, s.kd, ldab, i, c) * x[static_cast<std::size_t>(c + r * ldb)];
        EXPECT_NEAR(ax, b[k], 1e-12);
      }

    // Each triangular solve alone, against the reference, with the stored and the unit
    // diagonal.
    for (const CBLAS_TRANSPOSE trans : {CblasNoTrans, CblasTrans})
      for (const CBLAS_DIAG diag : {CblasNonUnit, CblasUnit}) {
        // Each of the four combinations starts again from b, because the solves overwrite their
        // right-hand sides.
        std::vector<double> y = b, yref = b;
        band::dtbtrs(CblasColMajor, CblasLower, trans, diag, s.n, s.kd, s.nrhs, ours.data(), ldab, y.data(), ldb);
        dtbtrs_("L", trans == CblasTrans ? "T" : "N", diag == CblasUnit ? "U" : "N", &n, &kd, &nrhs, ref.data(), &ld,
                yref.data(), &ldbi, &info, 1, 1, 1);
        ASSERT_EQ(info, 0);
        for (int64_t r = 0; r < s.nrhs; ++r)
          for (int64_t i = 0; i < s.n; ++i) {
            const std::size_t k = static_cast<std::size_t>(i + r * ldb);
            EXPECT_NEAR(y[k], yref[k], 1e-12 * (1.0 + std::fabs(yref[k]))) << trans << " " << diag;
          }
      }
  }
}

TEST(BandMatrix, UnitDiagonalIsNeverRead) {
  // L = [[?, 0, 0], [2, ?, 0], [0, 3, ?]] with a unit diagonal: L x = (1, 4, 9) gives
  // x = (1, 2, 3); L' x = (5, 11, 3) gives x = (1, 2, 3).
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The last column's diagonal is 0 rather than NaN: a zero test applied despite CblasUnit would
  // throw here. Forward: 1, 4 - 2 * 1 = 2, 9 - 3 * 2 = 3. Backward: 3, 11 - 3 * 3 = 2, 5 - 2 * 2 =
  // 1.
  const std::vector<double> ab = {nan, 2, nan, 3, 0.0, nan};
  std::vector<double> b = {1, 4, 9, 5, 11, 3};
  band::dtbtrs(CblasColMajor, CblasLower, CblasNoTrans, CblasUnit, 3, 1, 1, ab.data(), 2, b.data(), 3);
  band::dtbtrs(CblasColMajor, CblasLower, CblasTrans, CblasUnit, 3, 1, 1, ab.data(), 2, b.data() + 3, 3);
  const std::vector<double> want = {1, 2, 3, 1, 2, 3};
  for (std::size_t k = 0; k < want.size(); ++k) EXPECT_EQ(b[k], want[k]) << k;
}

TEST(BandMatrix, FactorizationStopsAtAPivotThatIsNotPositive) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    int64_t kd;
    std::vector<double> ab;  // three columns, ldab = kd + 1
    int64_t failing;         // column whose pivot fails
  };
  const Case cases[] = {
      {"zero on a diagonal matrix", 0, {4, 0, 9}, 1},
      {"negative on a diagonal matrix", 0, {4, 9, -1}, 2},
      {"NaN pivot", 0, {nan, 1, 1}, 0},
      // [[1, 2], [2, 1]]: the second pivot is 1 - 4 < 0.
      {"indefinite tridiagonal", 1, {1, 2, 1, 0, 1, nan}, 1},
      {"indefinite with kd 3", 3, {1, 2, 0, 0, 1, 0, 0, nan, 1, nan, nan, nan}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<double> ab = c.ab;
    EXPECT_FALSE(band::dpbtrf(CblasColMajor, CblasLower, 3, c.kd, ab.data(), c.kd + 1));
    // Columns before the failing one hold the factor.
    for (int64_t j = 0; j < c.failing; ++j) {
      const std::size_t k = static_cast<std::size_t>(j * (c.kd + 1));
      // The square root of the input diagonal is the right factor only while no earlier column has
      // changed it. That holds in this table, where either kd is 0 or only column 0 precedes the
      // failure; a case with kd > 0 failing at column 2 would need another expectation.
      EXPECT_EQ(ab[k], std::sqrt(c.ab[k]));
    }
  }
}

TEST(BandMatrix, ZeroDiagonalIsReportedBeforeAnythingIsWritten) {
  // Columns (2, 1), (0, 1), (2, 0): the zero sits on the middle diagonal, so a solver testing
  // pivots as it went would already have changed b[0] to 0.5, or b[2] to 1.5 when transposed.
  const std::vector<double> ab = {2, 1, 0, 1, 2, 0};
  for (const int64_t kd : {int64_t(1), int64_t(3)}) {
    // The same matrix stored with kd = 3 gets two extra zero diagonals, which sends it through the
    // fixed-bandwidth kernels.
    std::vector<double> wide(static_cast<std::size_t>(3 * (kd + 1)), 0.0);
    for (int64_t j = 0; j < 3; ++j) {
      wide[static_cast<std::size_t>(j * (kd + 1))] = ab[static_cast<std::size_t>(2 * j)];
      wide[static_cast<std::size_t>(1 + j * (kd + 1))] = ab[static_cast<std::size_t>(2 * j + 1)];
    }
    std::vector<double> b = {1, 2, 3};
    EXPECT_THROW(band::dpbtrs(CblasColMajor, CblasLower, 3, kd, 1, wide.data(), kd + 1, b.data(), 3), SingularMatrix);
    EXPECT_THROW(
        band::dtbtrs(CblasColMajor, CblasLower, CblasTrans, CblasNonUnit, 3, kd, 1, wide.data(), kd + 1, b.data(), 3),
        SingularMatrix);
    EXPECT_EQ(b, (std::vector<double>{1, 2, 3}));
  }
}

TEST(BandMatrix, OnlyColumnMajorLowerStorageIsImplemented) {
  std::vector<double> ab = {4, 1, 0, 0, 4, 1, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0};
  std::vector<double> b = {1, 1, 1, 1};
  // n = 0 returns before the storage arguments are looked at, so even two unsupported ones are
  // accepted.
  EXPECT_TRUE(band::dpbtrf(CblasRowMajor, CblasUpper, 0, 3, ab.data(), 4));
  EXPECT_THROW(band::dpbtrf(CblasRowMajor, CblasLower, 4, 3, ab.data(), 4), NotImplementedException);
  EXPECT_THROW(band::dpbtrf(CblasColMajor, CblasUpper, 4, 3, ab.data(), 4), NotImplementedException);
  // Repeated with kd = 1 so that the general path is shown to refuse upper storage as well as the
  // kd = 3 kernels.
  EXPECT_THROW(band::dpbtrf(CblasColMajor, CblasUpper, 4, 1, ab.data(), 4), NotImplementedException);
  EXPECT_THROW(band::dtbtrs(CblasColMajor, CblasUpper, CblasNoTrans, CblasNonUnit, 4, 3, 1, ab.data(), 4, b.data(), 4),
               NotImplementedException);
  EXPECT_THROW(band::dpbtrs(CblasRowMajor, CblasLower, 4, 1, 1, ab.data(), 4, b.data(), 4), NotImplementedException);
  // Nothing to solve: no check at all.
  band::dtbtrs(CblasRowMajor, CblasUpper, CblasNoTrans, CblasNonUnit, 4, 3, 0, ab.data(), 4, b.data(), 4);
  EXPECT_EQ(b, (std::vector<double>{1, 1, 1, 1}));
}
