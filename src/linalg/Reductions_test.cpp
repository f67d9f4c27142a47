/*
 * Checks dense-matrix reductions, elementwise operations and two gamma-related functions against
 * hand-worked values, closed forms and long double reference sums. The tests share nothing but the
 * NaN and infinity constants: each builds its own operands, and random ones come from randomMatrix
 * with a fixed last argument. Exact comparison is used where the arithmetic leaves one possible
 * result, a tolerance where rounding depends on the order of summation. The worker-count test also
 * changes the thread setting, which outlives a single call, so it sets it back to 0 before it
 * ends.
 */
#include "linalg/Gamma.h"
#include "linalg/Kernels.h"
#include "linalg/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <limits>

using namespace qv::k4core::linalg;
using namespace qv::k4core::linalg::testing;
namespace ex = qv::toolbox::exception;

namespace {
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

}  // namespace

TEST(LevelOneTest, AxpyScalAndFactorsCompareExactly) {
  // A zero factor must leave y alone without reading x into it, since 0 * NaN would turn the ones
  // into NaN.
  Vector x(4, kNaN), y(4, 1.0);
  cblas_daxpy(0.0, x, y);
  EXPECT_EQ(y[3], 1.0);
  // A NaN factor is not zero, so it has to reach every element it is multiplied with.
  cblas_daxpy(kNaN, Vector(4, 1.0), y);
  EXPECT_TRUE(std::isnan(y[0]));
  Vector z(3, 0.0);
  z[0] = kNaN;
  z[1] = kInf;
  z[2] = -2.0;
  // Scaling by zero is a true multiplication, not a fill: NaN and infinity become NaN, and -2
  // becomes negative zero, which only signbit can tell from +0.
  cblas_dscal(0.0, z);
  EXPECT_TRUE(std::isnan(z[0]));
  EXPECT_TRUE(std::isnan(z[1]));
  EXPECT_TRUE(std::signbit(z[2]) && z[2] == 0.0);
  Matrix M(3, 500, 2.0);
  cblas_dscal(0.5, M);
  EXPECT_EQ(M(2, 499), 1.0);
  Matrix A = randomMatrix(300, 200, 1), B(200, 300, 1.0);
  // With the flag set A is read transposed, so the 300-by-200 operand fits the 200-by-300 target
  // and B(150, 250) takes A(250, 150). Doubling is exact and the addition rounds once, hence the
  // exact comparison. Without the flag the same shapes do not conform.
  _cblas_daxpy(true, 2.0, A, B);
  EXPECT_EQ(B(150, 250), 1.0 + 2.0 * A(250, 150));
  EXPECT_THROW(_cblas_daxpy(false, 2.0, A, B), UnconformedDimensions);
  EXPECT_THROW(cblas_daxpy(1.0, Vector(3), y), UnconformedDimensions);
}

TEST(LevelOneTest, NormsSumsAndSafeScaling) {
  const double v[] = {0, 0, 3, 4};
  EXPECT_EQ(cblas_dnrm2(Vector(4, const_cast<double*>(v), 1)), 5.0);
  EXPECT_EQ(cblas_dnrm2(Vector()), 0.0);
  // Squaring 1e200 would overflow, so the norm has to be scaled. The tolerance is a relative error
  // of about 7e-16.
  double big[] = {1e200, 1e200};
  EXPECT_NEAR(cblas_dnrm2(Vector(2, big, 1)), 1.4142135623730951e200, 1e185);
  const double a[] = {1, -2, 3, -4, 5, -6, 7};
  // The absolute values 1 to 7 add up to 28; at stride 2 the terms are 1, 3, 5 and 7, giving 16. A
  // negative count is an empty sum.
  EXPECT_EQ(cblas_dasum(7, a, 1), 28.0);
  EXPECT_EQ(cblas_dasum(4, a, 2), 16.0);
  EXPECT_EQ(cblas_dasum(-1, a, 1), 0.0);
  double s[] = {3e-300, -1.0, 0.0};
  // The reciprocal of 1e-310 overflows to infinity, so multiplying by it would lose s[0], whose
  // true quotient is about 3e10. The quotient for s[1] is itself beyond the range and must be
  // -inf.
  scaleSafely(3, 1e-310, s, 1);
  EXPECT_DOUBLE_EQ(s[0], 3e-300 / 1e-310);
  EXPECT_EQ(s[1], -1.0 / 1e-310);
  double t[] = {2.0, 0.0};
  // A zero divisor follows IEEE division: 2 / 0 is +inf and 0 / 0 is NaN.
  scaleSafely(2, 0.0, t, 1);
  EXPECT_EQ(t[0], kInf);
  EXPECT_TRUE(std::isnan(t[1]));
  // An infinite divisor scales by the smallest normal number once and stops.
  double u[] = {2.0};
  scaleSafely(1, kInf, u, 1);
  EXPECT_EQ(u[0], 2.0 * 2.2250738585072014e-308);
}

TEST(LevelOneTest, QuadraticFormTriangleCopiesAndFiniteness) {
  const int64_t n = 300;
  Matrix A = randomMatrix(n, n, 2);
  Vector x = randomVector(n, 3);
  // The terms have mixed signs and may cancel, so the rounding error is judged against mag, the
  // sum of their absolute values, and not against the result alone.
  long double want = 0, mag = 0;
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j < n; ++j) {
      want += static_cast<long double>(x[i]) * A(i, j) * x[j];
      mag += std::fabs(static_cast<long double>(x[i]) * A(i, j) * x[j]);
    }
  EXPECT_TRUE(near(xtAx(A, x), want, mag));
  EXPECT_EQ(xtAx(Matrix(0, 0), Vector()), 0.0);
  EXPECT_THROW(xtAx(Matrix(3, 4), Vector(3)), UnconformedDimensions);
  // Both copies work in place, so each gets its own clone and A stays the reference. After the
  // lower triangle is copied up, for example, L(0, 2) equals A(2, 0).
  Matrix L = A.clone();
  copyLowerToUpper(n, L.data, L.ld);
  Matrix U = A.clone();
  copyUpperToLower(n, U.data, U.ld);
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j < n; ++j) {
      ASSERT_EQ(L(i, j), i >= j ? A(i, j) : A(j, i));
      ASSERT_EQ(U(i, j), i <= j ? A(i, j) : A(j, i));
    }
  // A matrix without elements counts as finite, because nothing in it contradicts that.
  EXPECT_TRUE(allFinite(Matrix(0, 3)));
  Matrix F(3, 3, 1.0);
  F(2, 1) = -kInf;
  EXPECT_FALSE(allFinite(F));
  EXPECT_TRUE(allFinite(Vector(3, 1.0)));
}

TEST(ElementwiseTest, BroadcastCases) {
  Matrix A(4, 3, 1.0);
  Matrix col(4, 1);
  // Column entry i is added across row i, so row 3 becomes 1 + 3 = 4.
  for (int i = 0; i < 4; ++i) col(i, 0) = i;
  A += col;
  EXPECT_EQ(A(3, 2), 4.0);
  Matrix row(1, 3);
  row(0, 0) = 10;
  row(0, 1) = 20;
  row(0, 2) = 30;
  // The row is repeated down the matrix: A(0, 2) is 1 + 0 - 30 = -29, and the 1-by-1 factor below
  // then doubles it to -58.
  A -= row;
  EXPECT_EQ(A(0, 2), -29.0);
  A.multiplyElementwise(Matrix(1, 1, 2.0));
  EXPECT_EQ(A(0, 2), -58.0);
  // Both shapes hold twelve elements, yet a transposed shape is no broadcast; the message names
  // the operand first and the target second.
  EXPECT_EQ(messageOf([&] { A += Matrix(3, 4); }),
            "Unconformed operands dimensions: cannot broadcast the 3-by-4 dimensional matrix to the 4-by-3 dimensional "
            "matrix.");
  Matrix Z(2, 2, kInf);
  // Infinity times zero is NaN, so a zero factor may not be replaced by a fill with zeros.
  Z *= 0.0;
  EXPECT_TRUE(std::isnan(Z(1, 1)));
  Matrix one(1, 5, 1.0);
  one += Matrix(1, 1, 2.0);
  EXPECT_EQ(one(0, 4), 3.0);
}

TEST(ElementwiseTest, ExtremaAndMeans) {
  // Without rows there is no largest value: the result keeps one entry per column and holds NaN.
  Matrix e = columnwiseMax(Matrix(0, 3));
  EXPECT_EQ(e.cols, 3);
  EXPECT_TRUE(std::isnan(e(0, 2)));
  Matrix m(2, 2);
  // The NaN spoils only the column it stands in; column 1 still yields 3 and 1, and row 1 yields 3
  // and 2.
  m(0, 0) = kNaN;
  m(0, 1) = 1;
  m(1, 0) = 2;
  m(1, 1) = 3;
  Matrix cm = columnwiseMax(m);
  EXPECT_TRUE(std::isnan(cm(0, 0)));
  EXPECT_EQ(cm(0, 1), 3.0);
  EXPECT_EQ(columnwiseMin(m)(0, 1), 1.0);
  EXPECT_EQ(rowwiseMax(m)(1, 0), 3.0);
  EXPECT_EQ(rowwiseMin(m)(1, 0), 2.0);
  // The row counts run from a single value to long columns, so the mean is checked whatever way
  // the sum is split.
  for (int64_t r : {1, 5, 1000, 1300}) {
    Matrix S = randomMatrix(r, 3, 4);
    Matrix mean = columnwiseMean(S);
    for (int64_t j = 0; j < 3; ++j) {
      long double s = 0;
      for (int64_t i = 0; i < r; ++i) s += S(i, j);
      EXPECT_NEAR(mean(0, j), static_cast<double>(s / r), 1e-14);
    }
  }
  for (int64_t c : {1, 2, 7, 257, 1001}) {
    Matrix S = randomMatrix(6, c, 5);
    Matrix mean = rowwiseMean(S);
    for (int64_t i = 0; i < 6; ++i) {
      long double s = 0;
      for (int64_t j = 0; j < c; ++j) s += S(i, j);
      EXPECT_NEAR(mean(i, 0), static_cast<double>(s / c), 1e-14) << c;
    }
  }
}

TEST(TraceTest, EveryFlagCombinationAndSymmetricTrace) {
  Matrix A = randomMatrix(20, 30, 6), B = randomMatrix(30, 20, 7);
  long double want = 0;
  // The trace of A * B is the sum of A(i, j) * B(j, i), so the reference never forms the product.
  // Transposing an operand and setting its flag describes the same product, which is why one value
  // serves all four calls.
  for (int i = 0; i < 20; ++i)
    for (int j = 0; j < 30; ++j) want += static_cast<long double>(A(i, j)) * B(j, i);
  Matrix At(30, 20), Bt(20, 30);
  transpose(A, At);
  transpose(B, Bt);
  EXPECT_NEAR(trace(false, false, A, B), static_cast<double>(want), 1e-12);
  EXPECT_NEAR(trace(true, false, At, B), static_cast<double>(want), 1e-12);
  EXPECT_NEAR(trace(false, true, A, Bt), static_cast<double>(want), 1e-12);
  EXPECT_NEAR(trace(true, true, At, Bt), static_cast<double>(want), 1e-12);
  EXPECT_EQ(trace(false, false, Matrix(0, 3), Matrix(3, 0)), 0.0);
  EXPECT_THROW(trace(false, false, Matrix(2, 3), Matrix(2, 3)), UnconformedDimensions);
  const int64_t n = 130;
  Matrix S = randomMatrix(n, n, 8), T = randomMatrix(n, n, 9);
  // Mirroring makes both matrices fully symmetric, so the lower and the upper call must both match
  // the sum over all elements.
  copyLowerToUpper(n, S.data, S.ld);
  copyLowerToUpper(n, T.data, T.ld);
  long double ws = 0;
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j < n; ++j) ws += static_cast<long double>(S(i, j)) * T(j, i);
  EXPECT_NEAR(symmetricalTrace(CblasLower, S, T), static_cast<double>(ws), 1e-11);
  EXPECT_NEAR(symmetricalTrace(CblasUpper, S, T), static_cast<double>(ws), 1e-11);
  // The value is neither CblasLower nor CblasUpper. The next call is wrong in its shapes as well,
  // and the exception it expects fixes the order: dimensions are checked before the enumerator.
  EXPECT_THROW(symmetricalTrace(static_cast<CBLAS_UPLO>(111), S, T), ex::UnknownEnumerator);
  EXPECT_THROW(symmetricalTrace(static_cast<CBLAS_UPLO>(111), Matrix(3, 3), Matrix(4, 4)), UnconformedDimensions);
}

// The symmetric trace's chunk sums and the triangle's scaling run on whichever workers are
// free: the trace keeps its bits and the scaling touches each element of its triangle once,
// on one worker, on three and on all, for one chunk of rows and for many.
TEST(TraceTest, SymmetricTraceAndTriangleScaleKeepTheirBitsOnAnyWorkerCount) {
  // Comparing bytes tells +0 from -0 and accepts identical NaNs, which == would not.
  const auto sameBits = [](double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; };
  const double beta = 0.7;
  for (const int64_t n : {1, 37, 301, 1000}) {
    // S and T are left unsymmetric, so a read from the wrong triangle changes the result.
    const Matrix S = randomMatrix(n, n, 21), T = randomMatrix(n, n, 22);
    for (const auto uplo : {CblasLower, CblasUpper}) {
      const bool lower = uplo == CblasLower;
      const std::string what = std::string(lower ? "lower" : "upper") + ", n = " + std::to_string(n);
      double first = 0.0;
      // One worker has to come first, since its trace becomes the reference for the other two
      // settings.
      for (const int threads : {1, 3, 0}) {
        details::setThreadsNumber(threads);
        const double t = symmetricalTrace(uplo, S, T);
        if (threads == 1) {
          first = t;
          long double want = 0;
          for (int64_t i = 0; i < n; ++i)
            for (int64_t j = 0; j < n; ++j) {
              // A position outside the stored triangle is read from its mirror: for the lower
              // triangle, (2, 5) takes (5, 2).
              const bool in = lower ? j <= i : j >= i;
              const int64_t r = in ? i : j, c = in ? j : i;
              want += static_cast<long double>(S(r, c)) * T(r, c);
            }
          EXPECT_NEAR(t, static_cast<double>(want), 1e-9 * static_cast<double>(n)) << what;
        }
        EXPECT_TRUE(sameBits(t, first)) << what << ", " << threads << " threads: " << t << " against " << first;
        // The scaling works in place, so each worker count starts from a fresh clone; a reused one
        // would be scaled twice.
        Matrix scaled = S.clone();
        details::scaleTriangle(lower, n, beta, scaled.data, scaled.ld);
        int wrong = 0;
        for (int64_t i = 0; i < n; ++i)
          for (int64_t j = 0; j < n; ++j) {
            const bool in = lower ? j <= i : j >= i;
            // Inside the triangle one multiplication is expected, outside it the untouched bits of
            // S. At most three mismatches are reported per run to keep the log short.
            if (!sameBits(scaled(i, j), in ? beta * S(i, j) : S(i, j)) && ++wrong < 4)
              ADD_FAILURE() << what << ", " << threads << " threads: (" << i << ", " << j << ")";
          }
      }
    }
  }
  details::setThreadsNumber(0);
}

TEST(MeanSquareTest, ClosedFormsAndOverflowSafety) {
  EXPECT_TRUE(std::isnan(meanSquare(Matrix(0, 3))));
  Matrix m(2, 2);
  m(0, 0) = 1;
  m(0, 1) = 2;
  m(1, 0) = 3;
  m(1, 1) = 4;
  // The squares 1, 4, 9 and 16 add up to 30, over four elements.
  EXPECT_EQ(meanSquare(m), 7.5);
  EXPECT_NEAR(meanSquare(Matrix(1, 1, 1e150)), 1e300, 1.5e284);  // one unit in the last place
  // Here the true mean, 1e400, is itself out of range, so infinity is the right answer.
  EXPECT_EQ(meanSquare(Matrix(1, 1, 1e200)), kInf);
  EXPECT_EQ(meanSquare(Matrix(5, 5, 0.0)), 0.0);
  Matrix big = randomMatrix(700, 300, 10);
  long double s = 0;
  for (int i = 0; i < 700; ++i)
    for (int j = 0; j < 300; ++j) s += static_cast<long double>(big(i, j)) * big(i, j);
  EXPECT_NEAR(meanSquare(big), static_cast<double>(s / (700 * 300)), 1e-14);
  big(3, 3) = kNaN;
  EXPECT_TRUE(std::isnan(meanSquare(big)));
}

TEST(ColumnStatisticsTest, MeansDeviationsAndPooling) {
  Matrix two(2, 1);
  two(0, 0) = 1;
  two(1, 0) = 2;
  Vector mean(1);
  // The divisor is n - 1: the squared deviations from 1.5 add up to 0.5 and are divided by 1.
  Vector sd = calculateStandardDeviation(two, &mean);
  EXPECT_EQ(mean[0], 1.5);
  EXPECT_DOUBLE_EQ(sd[0], std::sqrt(0.5));
  Vector untouched(2, 9.0);
  EXPECT_EQ(calculateStandardDeviation(Matrix(0, 3), &untouched).size, 0);
  EXPECT_EQ(untouched.size, 2);
  Matrix X = randomMatrix(10000, 5, 11);
  // The means go through a view of column 1, so they must land in holder itself, not in a buffer
  // newly given to the view.
  Matrix holder(5, 3, 0.0);
  Vector strided = holder.col(1);
  Vector s = calculateStandardDeviation(X, &strided);
  for (int64_t c = 0; c < 5; ++c) {
    long double m = 0;
    for (int64_t r = 0; r < X.rows; ++r) m += X(r, c);
    m /= X.rows;
    long double v = 0;
    for (int64_t r = 0; r < X.rows; ++r) v += (X(r, c) - m) * (X(r, c) - m);
    EXPECT_NEAR(holder(c, 1), static_cast<double>(m), 1e-14);
    EXPECT_NEAR(s[c], std::sqrt(static_cast<double>(v / (X.rows - 1))), 1e-13);
  }
  // The pooled value is the deviation of the merged samples. Within the groups the squares give 1
  // * 2 + 1 * 2 = 4; around the common mean 1 the group means add 2 * 1 + 2 * 1 = 4; the total 8
  // is divided by 4 - 1.
  const int64_t counts[] = {2, 2};
  const double sds[] = {std::sqrt(2.0), std::sqrt(2.0)}, means[] = {0.0, 2.0};
  Vector p = calculatePooledStandardDeviation(2, 1, counts, 1, sds, 1, means, 1);
  EXPECT_DOUBLE_EQ(p[0], std::sqrt(8.0 / 3.0));
  const int64_t ones[] = {1, 1};
  EXPECT_TRUE(std::isnan(calculatePooledStandardDeviation(2, 1, ones, 1, sds, 1, means, 1)[0]));
}

TEST(GammaTest, LogGammaValuesAndPoles) {
  using qv::k4core::math::gammaln;
  EXPECT_EQ(gammaln(1.0), 0.0);
  EXPECT_EQ(gammaln(2.0), 0.0);
  EXPECT_NEAR(gammaln(0.5), 0.57236494292470, 1e-13);
  // Gamma(-2.5) is about -0.945, so the function returns the logarithm of the absolute value.
  EXPECT_NEAR(gammaln(-2.5), -0.056243716497674, 1e-13);
  EXPECT_NEAR(gammaln(20.0), std::lgamma(20.0), 1e-12);
  EXPECT_NEAR(gammaln(-40.5), std::lgamma(-40.5), 1e-10);
  EXPECT_NEAR(gammaln(5000.0), std::lgamma(5000.0), 1e-9);
  EXPECT_EQ(gammaln(-kInf), kInf);
  // x * (ln x - 1) is about 2.1e308 here, past the largest double.
  EXPECT_EQ(gammaln(3e305), kInf);
  EXPECT_EQ(messageOf([] { gammaln(-40.0); }), "argument singularity: x = -40");
  EXPECT_THROW(gammaln(0.0), FailedToConverge);
  // NaN is refused with an exception of its own, whereas digamma passes it through.
  EXPECT_THROW(gammaln(kNaN), ex::WrongArgumentException);
}

TEST(GammaTest, DigammaValuesAndPoles) {
  using qv::k4core::math::digamma;
  EXPECT_EQ(digamma(1.0), -0.5772156649015329);
  EXPECT_EQ(digamma(2.0), -0.5772156649015329 + 1.0);
  EXPECT_NEAR(digamma(0.5), -1.9635100260214235, 1e-15);
  // The recurrence gives psi(-0.5) = psi(0.5) + 2, so two numbers near 2 cancel and leave a small
  // one.
  EXPECT_NEAR(digamma(-0.5), 0.036489973978576, 1e-14);
  // Recurrence psi(x + 1) = psi(x) + 1 / x from psi(1/2) = -gamma - 2 ln 2.
  long double psi = -0.5772156649015328606L - 2.0L * std::log(2.0L);
  // Thirty steps lead from 0.5 to 30.5, adding 1 / 0.5 first and 1 / 29.5 last.
  for (int k = 0; k < 30; ++k) psi += 1.0L / (k + 0.5L);
  EXPECT_NEAR(digamma(30.5), static_cast<double>(psi), 1e-14);
  EXPECT_EQ(digamma(kInf), kInf);
  EXPECT_TRUE(std::isnan(digamma(kNaN)));
  EXPECT_THROW(digamma(-3.0), FailedToConverge);
  // Unlike gammaln, which returns +inf at -inf, digamma has no limit there and throws.
  EXPECT_THROW(digamma(-kInf), FailedToConverge);
}
