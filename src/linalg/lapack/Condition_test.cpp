/*
 * Checks the scaled triangular solve and the LU and Cholesky condition estimates against reference
 * LAPACK, then pins edge cases to known values. The comparison tests build a random Matrix and
 * copy it into column-major Stored buffers for the Fortran routines. The reference result comes
 * first, and the library is then run on the same triangle or factor, so a mismatch points to the
 * solve or estimate rather than to the factorization. Routines that overwrite their input get
 * fresh copies.
 */
#include "linalg/lapack/LapackTestSupport.h"
#include "linalg/lapack/ReferenceLapack.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace qv::k4core::linalg;
using namespace qv::k4core::linalg::testing;
using qv::toolbox::exception::WrongArgumentException;

namespace {

const CBLAS_ORDER kOrders[] = {CblasColMajor, CblasRowMajor};

// A triangular matrix with off-diagonal entries of the given size and diagonal diag(i).
template <class Diag>
Matrix triangle(int n, bool upper, double off, Diag diag, unsigned seed) {
  // off multiplies the random entries, so it sets their magnitude rather than their value; the
  // diagonal comes from diag(i) and is not scaled.
  Matrix T = randomMatrix(n, n, seed);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      // The second test picks the opposite triangle: with upper true, (2, 0) gives false != true
      // and is zeroed, while (0, 2) gives true != true and is scaled.
      if (i == j)
        T(i, j) = diag(i);
      else if ((j > i) != upper)
        T(i, j) = 0.0;
      else
        T(i, j) *= off;
    }
  return T;
}

TEST(TriangularSolveTest, ScaledSolveAgreesWithReference) {
  const int n = 30;
  // Well scaled (the plain solve), badly scaled (the careful path) and hugely scaled
  // (the largest column norm exceeds 2^971, so the norms themselves are scaled).
  const double offs[] = {1.0, 1e8, 1e150, 1e291};
  for (double off : offs)
    for (bool upper : {true, false})
      for (CBLAS_TRANSPOSE trans : {CblasNoTrans, CblasTrans})
        for (CBLAS_DIAG diag : {CblasNonUnit, CblasUnit}) {
          // The diagonal runs from 0.5 to 0.79, so in the CblasUnit runs a solver that read the
          // stored diagonal instead of assuming ones would get a different solution.
          const Matrix T = triangle(
              n, upper, off, [](int i) { return 0.5 + 0.01 * i; }, 7);
          const Vector b = randomVector(n, 8);
          Stored ref(CblasColMajor, T);
          std::vector<double> rx(b.data, b.data + n), rnorm(n);
          double rscale = 0;
          int info = 0, lda = ref.ild();
          // The fourth option "N" makes the reference compute the off-diagonal column norms into
          // rnorm itself. The trailing ones are the hidden Fortran lengths of the four string
          // arguments.
          dlatrs_(upper ? "U" : "L", trans == CblasTrans ? "T" : "N", diag == CblasUnit ? "U" : "N", "N", &n,
                  ref.data(), &lda, rx.data(), &rscale, rnorm.data(), &info, 1, 1, 1, 1);
          for (CBLAS_ORDER order : kOrders) {
            Stored a(order, T);
            std::vector<double> x(b.data, b.data + n), cnorm(n);
            // A start value of -1 cannot pass for a result, since the reference scale is not
            // negative.
            double scale = -1;
            details::dlatrs(order, upper ? CblasUpper : CblasLower, trans, diag, false, n, a.data(), a.ld, x.data(),
                            scale, cnorm.data());
            EXPECT_NEAR(scale, rscale, 1e-12 * rscale) << off << upper << trans << diag << orderName(order);
            double xmax = 0;
            // The error is measured against the largest component of the reference solution, so
            // tiny components need not agree to full relative accuracy.
            for (double v : rx) xmax = std::max(xmax, std::fabs(v));
            EXPECT_LT(maxDiff(x, rx, x.size()), 1e-12 * xmax)
                << off << upper << trans << diag << orderName(order) << " scale " << scale << " " << rscale;
            // Row-major storage keeps the norms of its column-major view, the rows.
            for (int j = 0; j < n; ++j) {
              double want = 0;
              for (int i = 0; i < n; ++i)
                if (i != j) want += std::fabs(order == CblasColMajor ? T(i, j) : T(j, i));
              // The floor of 1.0 makes the tolerance absolute for small norms: column 0 of an
              // upper triangle has no off-diagonal entries, so want is 0 and a purely relative
              // bound would demand an exact match.
              EXPECT_NEAR(cnorm[j], want, 1e-13 * std::max(1.0, want));
              // rnorm holds column sums of T, which are comparable only with the column-major run;
              // the row-major run yields row sums.
              if (order == CblasColMajor) {
                EXPECT_NEAR(cnorm[j], rnorm[j], 1e-13 * std::max(1.0, rnorm[j]));
              }
            }
          }
        }
}

TEST(TriangularSolveTest, ZeroDiagonalGivesANullVector) {
  const int n = 4;
  for (CBLAS_ORDER order : kOrders) {
    // The diagonal is 1, 2, 0, 4, so T is exactly singular. A returned scale of 0 then means that
    // x solves T x = 0 instead of T x = scale * b.
    Matrix T = triangle(
        n, true, 1.0, [](int i) { return i == 2 ? 0.0 : 1.0 + i; }, 3);
    Stored a(order, T);
    std::vector<double> x = {1, 2, 3, 4}, cnorm(n);
    double scale = -1;
    details::dlatrs(order, CblasUpper, CblasNoTrans, CblasNonUnit, false, n, a.data(), a.ld, x.data(), scale,
                    cnorm.data());
    EXPECT_EQ(scale, 0.0);
    double norm = 0;
    for (int i = 0; i < n; ++i) {
      double s = 0;
      for (int j = 0; j < n; ++j) s += T(i, j) * x[j];
      EXPECT_NEAR(s, 0.0, 1e-14);
      norm += std::fabs(x[i]);
    }
    // x = 0 would also pass the residual checks above, so the norm must show that the vector is
    // nontrivial.
    EXPECT_GT(norm, 0.5);
  }
}

TEST(ConditionTest, LuEstimateAgreesWithReference) {
  for (int n : {1, 5, 40, 150}) {
    Matrix A = randomMatrix(n, n, 11 + n);
    for (int i = 0; i < n; ++i) A(i, i) += (i % 7 == 3) ? 1e-3 : 0.0;
    Stored lu(CblasColMajor, A);
    std::vector<int> ipiv(n);
    int info = 0, lda = lu.ild();
    // The pivots in ipiv are not handed to the estimators: a row interchange of A only permutes
    // the columns of its inverse, which changes neither the 1-norm nor the infinity-norm.
    dgetrf_(&n, &n, lu.data(), &lda, ipiv.data(), &info);
    for (char norm : {'1', 'O', 'I'}) {
      const char nm[2] = {norm, 0};
      std::vector<double> rw(4 * n);
      std::vector<int> riw(n);
      // The norm has to come from A itself, because lu already holds the factors.
      const double anorm = details::dlange(CblasColMajor, norm, n, n, Stored(CblasColMajor, A).data(),
                                           Stored(CblasColMajor, A).ld, nullptr);
      double want = 0;
      dgecon_(nm, &n, lu.data(), &lda, &anorm, &want, rw.data(), riw.data(), &info, 1);
      for (CBLAS_ORDER order : kOrders) {
        Stored f(order, n, n);
        // Copying the reference factors element by element gives both storage orders identical
        // input, leaving the estimate as the one thing compared.
        for (int i = 0; i < n; ++i)
          for (int j = 0; j < n; ++j) f(i, j) = lu(i, j);
        std::vector<double> work(4 * n);
        std::vector<int64_t> iwork(n);
        double rcond = -1;
        details::dgecon(order, norm, n, f.data(), f.ld, anorm, rcond, work.data(), iwork.data());
        EXPECT_NEAR(rcond / want, 1.0, 1e-10) << n << norm << orderName(order);
      }
    }
  }
}

TEST(ConditionTest, LuEstimateEdgeCases) {
  std::vector<double> work(16);
  std::vector<int64_t> iwork(4);
  double rcond = -1;
  // An empty matrix yields 1 before the norm is validated: -5 is accepted here, whereas a negative
  // norm with n = 2 throws below.
  details::dgecon(CblasColMajor, '1', 0, nullptr, 1, -5.0, rcond, work.data(), iwork.data());
  EXPECT_EQ(rcond, 1.0);
  const double id[4] = {1, 0, 0, 1};
  details::dgecon(CblasColMajor, '1', 2, id, 2, 0.0, rcond, work.data(), iwork.data());
  EXPECT_EQ(rcond, 0.0);
  for (char norm : {'1', 'I'}) {
    details::dgecon(CblasRowMajor, norm, 2, id, 2, 1.0, rcond, work.data(), iwork.data());
    EXPECT_EQ(rcond, 1.0);
    // The inverse of diag(1, 1e-8) has norm 1e8, so with anorm 1 the result is 1 / (1 * 1e8) =
    // 1e-8.
    const double d[4] = {1, 0, 0, 1e-8};
    details::dgecon(CblasColMajor, norm, 2, d, 2, 1.0, rcond, work.data(), iwork.data());
    EXPECT_NEAR(rcond, 1e-8, 1e-22);
  }
  // An exactly zero diagonal element of U: the unit-diagonal solve with L refuses.
  const double z[4] = {1, 0.5, 0, 0};
  EXPECT_THROW(details::dgecon(CblasColMajor, '1', 2, z, 2, 1.0, rcond, work.data(), iwork.data()), SingularMatrix);
  for (double bad : {-1.0, std::numeric_limits<double>::quiet_NaN()})
    EXPECT_EQ(messageOf([&] { details::dgecon(CblasColMajor, '1', 2, id, 2, bad, rcond, work.data(), iwork.data()); }),
              bad < 0 ? "Invalid 1-norm (or infinity-norm) of the positive semidefinite matrix given: -1"
                      : "Invalid 1-norm (or infinity-norm) of the positive semidefinite matrix given: nan");
  // The norm estimator alone: n = 1 finishes after one product.
  double v[1], x[1], est = 0;
  // dlacn2 works by reverse communication: kase starts at 0, a nonzero kase asks the caller to
  // replace x by a product with the matrix and call again, and 0 on return means est is final. The
  // arrays and kase must be kept unchanged between calls.
  int64_t isgn[1], kase = 0, isave[3];
  details::dlacn2(1, v, x, isgn, est, kase, isave);
  EXPECT_EQ(kase, 1);
  EXPECT_EQ(x[0], 1.0);
  x[0] = -3.0;  // A = -3
  details::dlacn2(1, v, x, isgn, est, kase, isave);
  EXPECT_EQ(kase, 0);
  EXPECT_EQ(est, 3.0);
}

TEST(ConditionTest, CholeskyEstimateAgreesWithReference) {
  for (int n : {1, 6, 90}) {
    const Matrix X = randomMatrix(n, n, 21);
    Matrix A(n, n, 0.0);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        // X X' plus 0.1 on the diagonal is symmetric positive definite, as dpotrf_ requires;
        // symmetry also makes the storage order irrelevant to the norm.
        for (int p = 0; p < n; ++p) A(i, j) += X(i, p) * X(j, p);
        if (i == j) A(i, j) += 0.1;
      }
    const double anorm = details::dlange(CblasRowMajor, '1', n, n, A.data, A.ld, nullptr);
    for (CBLAS_UPLO uplo : {CblasUpper, CblasLower}) {
      Stored f(CblasColMajor, A);
      const char ul[2] = {uplo == CblasUpper ? 'U' : 'L', 0};
      int info = 0, lda = f.ild();
      dpotrf_(ul, &n, f.data(), &lda, &info, 1);
      std::vector<double> rw(3 * n);
      std::vector<int> riw(n);
      double want = 0;
      dpocon_(ul, &n, f.data(), &lda, &anorm, &want, rw.data(), riw.data(), &info, 1);
      // The public function takes the factor row-major; the other triangle is not read.
      Matrix F(n, n, 99.0);
      // Entries outside the chosen triangle stay at 99.0 and would distort the estimate if they
      // took part.
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
          if (uplo == CblasUpper ? j >= i : j <= i) F(i, j) = f(i, j);
      EXPECT_NEAR(dpocon(uplo, F, anorm) / want, 1.0, 1e-10) << n << ul;
    }
  }
}

TEST(ConditionTest, CholeskyEstimateEdgeCases) {
  EXPECT_EQ(dpocon(CblasUpper, Matrix(0, 0), -1.0), 1.0);
  Matrix I(3, 3, 0.0);
  for (int i = 0; i < 3; ++i) I(i, i) = 1.0;
  EXPECT_EQ(dpocon(CblasLower, I, 0.0), 0.0);
  EXPECT_EQ(dpocon(CblasLower, I, 1.0), 1.0);
  Matrix D(2, 2, 0.0);
  D(0, 0) = 1.0;
  D(1, 1) = 1e-10;
  // D is the factor, not the matrix: D' D = diag(1, 1e-20), so the expected value is 1e-20, and
  // dividing by it makes the tolerance relative.
  EXPECT_NEAR(dpocon(CblasUpper, D, 1.0) / 1e-20, 1.0, 1e-12);
  D(1, 1) = 0.0;
  // A zero on the factor's diagonal gives 0 here, unlike the LU estimate, which throws
  // SingularMatrix for its singular example.
  EXPECT_EQ(dpocon(CblasUpper, D, 1.0), 0.0);
  // L and U = L' of the same matrix agree.
  Matrix L = triangle(
             5, false, 0.3, [](int i) { return 1.0 + i; }, 4),
         U(5, 5);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) U(i, j) = L(j, i);
  // 7.0 need not be the true norm of L L', since both calls receive the same value.
  EXPECT_NEAR(dpocon(CblasLower, L, 7.0), dpocon(CblasUpper, U, 7.0), 1e-15);
  EXPECT_EQ(messageOf([&] { dpocon(CblasUpper, Matrix(3, 4), 1.0); }), "The matrix given is not square (3 != 4)");
  EXPECT_EQ(messageOf([&] { dpocon(static_cast<CBLAS_UPLO>(5), I, 1.0); }),
            "Invalid upper/lower triangular matrix marker");
  EXPECT_THROW(dpocon(CblasUpper, I, std::numeric_limits<double>::quiet_NaN()), WrongArgumentException);
}

}  // namespace
