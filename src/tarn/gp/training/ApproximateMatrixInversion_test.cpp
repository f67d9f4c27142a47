// The approximate refinement of a solution and an inverse: convergence against a direct
// long-double solve and log-determinant, the early exits, the fixed preconditioner, both
// triangles and the argument checks; the one-pass rank-two update and trace against the
// separate updates and trace bit for bit on one and many threads.

#include "tarn/gp/training/ApproximateMatrixInversion.h"

#include "linalg/Exceptions.h"
#include "linalg/Kernels.h"
#include "linalg/TestSupport.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace {

using linalg::Matrix;
using linalg::Vector;

// A well-conditioned symmetric positive-definite matrix: I + 0.1 Rᵀ R / n.
Matrix spd(int64_t n, unsigned seed) {
  Matrix R = linalg::testing::randomMatrix(n, n, seed);
  Matrix A(n, n, 0.0);
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j < n; ++j) {
      double s = 0;
      for (int64_t k = 0; k < n; ++k) s += R(k, i) * R(k, j);
      // The product term has no negative eigenvalues, so those of A are at least 1 up to rounding,
      // and the factor 0.1 keeps A near I. That is why the tests can start from the identity as
      // the approximate inverse.
      A(i, j) = (i == j ? 1.0 : 0.0) + 0.1 * s / static_cast<double>(n);
    }
  return A;
}

// Solution and log-determinant by a long-double Cholesky factorization.
void directSolve(const Matrix& A, const Vector& b, std::vector<long double>& x, long double& logDet) {
  const int64_t n = A.rows;
  std::vector<long double> L(static_cast<std::size_t>(n * n), 0.0L);
  logDet = 0;
  for (int64_t j = 0; j < n; ++j) {
    long double d = A(j, j);
    // Column j of L needs only the finished columns k < j, and only the lower triangle of A is
    // read.
    for (int64_t k = 0; k < j; ++k) d -= L[j * n + k] * L[j * n + k];
    d = std::sqrt(d);
    L[j * n + j] = d;
    // det A is the product of the squared diagonal elements of L, hence twice each logarithm.
    logDet += 2 * std::log(d);
    for (int64_t i = j + 1; i < n; ++i) {
      long double s = A(i, j);
      for (int64_t k = 0; k < j; ++k) s -= L[i * n + k] * L[j * n + k];
      L[i * n + j] = s / d;
    }
  }
  std::vector<long double> y(static_cast<std::size_t>(n));
  for (int64_t i = 0; i < n; ++i) {
    long double s = b[i];
    // Forward substitution for L y = b, from the first row down.
    for (int64_t k = 0; k < i; ++k) s -= L[i * n + k] * y[k];
    y[i] = s / L[i * n + i];
  }
  x.assign(static_cast<std::size_t>(n), 0.0L);
  for (int64_t i = n - 1; i >= 0; --i) {
    long double s = y[i];
    // Back substitution for L' x = y: the indices are swapped to L[k * n + i] because the
    // transpose is read out of the lower factor.
    for (int64_t k = i + 1; k < n; ++k) s -= L[k * n + i] * x[k];
    x[i] = s / L[i * n + i];
  }
}

Matrix identity(int64_t n) {
  Matrix I(n, n, 0.0);
  for (int64_t i = 0; i < n; ++i) I(i, i) = 1.0;
  return I;
}

TEST(ApproximateMatrixInversion, ConvergesToTheDirectSolutionAndLogDeterminant) {
  const int64_t n = 6;
  const Matrix A = spd(n, 3);
  Vector b = linalg::testing::randomVector(n, 4);
  for (int64_t i = 0; i < n; ++i) b[i] *= 0.1;  // starting residual within 0.75
  std::vector<long double> want;
  long double logDet;
  directSolve(A, b, want, logDet);

  for (auto uplo : {linalg::CblasLower, linalg::CblasUpper}) {
    // H = I belongs to ln det 0; the triangle not named holds values that are never read
    // and must stay as they are.
    const auto stored = [&](int64_t i, int64_t j) { return uplo == linalg::CblasLower ? j <= i : j >= i; };
    Matrix start = identity(n);
    for (int64_t i = 0; i < n; ++i)
      for (int64_t j = 0; j < n; ++j)
        if (!stored(i, j)) {
          // An arbitrary marker: a read of this triangle would spoil the solution, and a write
          // would show in the comparison after the solve.
          start(i, j) = 7.0;
        }
    ApproximateMatrixInversion r{start, Vector(n, 0.0), 0.0};
    ApproximateMatrixInversionOptions o;
    // The solve stops at a residual below 1e-12 / 6, about 1.7e-13. With eigenvalues of at least 1
    // the error in x is no larger than the residual's 2-norm, which leaves room within the 1e-11
    // asked for below.
    o.tolerance = 1e-12;
    o.maxIterations = 50;
    ASSERT_TRUE(approximateSymmetricalMatrixInversion(uplo, A, b, o, r)) << uplo;
    for (int64_t i = 0; i < n; ++i)
      for (int64_t j = 0; j < n; ++j)
        if (!stored(i, j)) {
          EXPECT_EQ(r.inverse(i, j), 7.0) << uplo << " (" << i << ", " << j << ")";
        }
    for (int64_t i = 0; i < n; ++i) EXPECT_NEAR(r.solution[i], static_cast<double>(want[i]), 1e-11) << uplo;
    // The tracked value is -ln det of the refined inverse, which approximates A's.
    Matrix H(n, n);
    // The other triangle still holds the marker, so the full symmetric H is mirrored from the
    // named one.
    for (int64_t i = 0; i < n; ++i)
      for (int64_t j = 0; j < n; ++j) H(i, j) = stored(i, j) ? r.inverse(i, j) : r.inverse(j, i);
    std::vector<long double> unused;
    long double logDetH;
    // Called for the log-determinant alone; b only fills the argument and the solution is ignored.
    directSolve(H, b, unused, logDetH);
    // The tracked value follows H through exact determinant identities, so this bound is tight.
    // The next one is loose because H itself only approximates the inverse of A.
    EXPECT_NEAR(r.logDeterminant, -static_cast<double>(logDetH), 1e-10) << uplo;
    EXPECT_NEAR(r.logDeterminant, static_cast<double>(logDet), 1e-3) << uplo;
  }
}

TEST(ApproximateMatrixInversion, EarlyExitsAndTheFixedPreconditioner) {
  const int64_t n = 4;
  const Matrix A = spd(n, 7);
  Vector b = linalg::testing::randomVector(n, 8);
  for (int64_t i = 0; i < n; ++i) b[i] *= 0.1;
  std::vector<long double> exact;
  long double logDet;
  directSolve(A, b, exact, logDet);
  Vector exactX(n);
  for (int64_t i = 0; i < n; ++i) exactX[i] = static_cast<double>(exact[i]);

  // One run of the solver: b is multiplied by bScale, want is the expected return value, and
  // inverseChanges says whether the lower triangle of H may differ afterwards.
  struct Case {
    const char* name;
    Vector start;
    double bScale;
    int64_t maxIterations;
    bool fixed;
    bool want;
    bool inverseChanges;
  };
  // The first case returns before any step, since its residual is only rounding error, far below
  // 1e-10 / 4. The last one refines H in its single step, then leaves the loop without another
  // convergence test and so returns false.
  const Case cases[] = {
      {"start already solves", exactX, 1.0, 10, false, true, false},
      {"starting residual above the limit", Vector(n, 0.0), 100.0, 10, false, false, false},
      {"no iterations allowed", Vector(n, 0.0), 1.0, 0, false, false, false},
      {"fixed: limit 1e15, nothing written back", Vector(n, 0.0), 100.0, 50, true, true, false},
      {"one iteration from a non-solution", Vector(n, 0.0), 1.0, 1, false, false, true},
  };
  for (const auto& c : cases) {
    // Scaled in a clone so that the factor of one case does not carry into the next.
    Vector bb = b.clone();
    for (int64_t i = 0; i < n; ++i) bb[i] *= c.bScale;
    ApproximateMatrixInversion r{identity(n), c.start.clone(), 0.25};
    // A clone, because the solver refines H in the storage of r.inverse and a shared copy would
    // change with it.
    const Matrix before = r.inverse.clone();
    ApproximateMatrixInversionOptions o;
    o.maxIterations = c.maxIterations;
    o.fixedPreconditioner = c.fixed;
    o.tolerance = 1e-10;
    EXPECT_EQ(approximateSymmetricalMatrixInversion(linalg::CblasLower, A, bb, o, r), c.want) << c.name;
    bool same = true;
    for (int64_t i = 0; i < n; ++i)
      for (int64_t j = 0; j <= i; ++j) same = same && r.inverse(i, j) == before(i, j);
    EXPECT_EQ(!same, c.inverseChanges) << c.name;
    if (c.want) {
      // The entry value 0.25 is deliberately not ln det I = 0. Without a step it comes back as
      // -(-0.25), and with the fixed preconditioner it is not written at all.
      EXPECT_EQ(r.logDeterminant, 0.25) << c.name;
    }
    if (c.fixed) {
      // The solution is linear in b, so 100 b has the solution 100 x.
      for (int64_t i = 0; i < n; ++i) EXPECT_NEAR(r.solution[i], 100.0 * exactX[i], 1e-8) << c.name;
    }
  }
}

// The one pass makes each element's updates and the trace's sums as cblas_dsyr twice and
// symmetricalTrace do: both triangles, sizes of one and of many row chunks, rows whose
// scaled element is zero or exactly 1, a zero factor; the other triangle stays as it is.
TEST(ApproximateMatrixInversion, OnePassUpdateAndTraceKeepTheBitsOfTheSeparateSteps) {
  // Compares representations, so +0 and -0 differ and a NaN equals an identical NaN, unlike with
  // ==.
  const auto sameBits = [](double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; };
  for (const int threads : {1, 8}) {
    toolbox::parallel::setMaxThreads(threads);
    for (auto uplo : {linalg::CblasLower, linalg::CblasUpper}) {
      for (const int64_t n : {1, 5, 37, 130, 301, 700}) {
        for (const double a : {0.37, 0.5, 0.0}) {
          // Neither matrix is symmetric, so if one of the two ways read the wrong triangle, the
          // results would differ.
          const Matrix A = linalg::testing::randomMatrix(n, n, 11);
          const Matrix start = linalg::testing::randomMatrix(n, n, 12);
          Vector s = linalg::testing::randomVector(n, 13), z = linalg::testing::randomVector(n, 14);
          for (int64_t i = 0; i < n; i += 7) s[i] = 0.0;
          // Runs after the zeros are set and wins where both hit: s[14] is first 0 and then 2.
          // With a = 0.5 the scaled element is 2 * 0.5 = 1, which takes the branch without a
          // multiplication.
          for (int64_t i = 3; i < n; i += 11) s[i] = 2.0;  // a = 0.5: a scaled element of 1
          const double b = -1.3;
          Matrix want = start.clone();
          // The reference keeps the order of the one pass, a with s before b with z, since
          // rounding depends on it.
          linalg::cblas_dsyr(uplo, a, s, want);
          linalg::cblas_dsyr(uplo, b, z, want);
          const double trace = linalg::symmetricalTrace(uplo, want, A);
          Matrix got = start.clone();
          const double t = details::rankTwoUpdateAndTrace(uplo, a, s, b, z, got, A);
          const std::string what = std::to_string(threads) + " threads, " +
                                   (uplo == linalg::CblasLower ? "lower" : "upper") + ", n = " + std::to_string(n) +
                                   ", a = " + std::to_string(a);
          EXPECT_TRUE(sameBits(trace, t)) << what << ": " << trace << " against " << t;
          int wrong = 0;
          for (int64_t i = 0; i < n; ++i)
            for (int64_t j = 0; j < n; ++j)
              if (!sameBits(want(i, j), got(i, j)) && ++wrong < 4) ADD_FAILURE() << what << " (" << i << ", " << j << ")";
        }
      }
    }
  }
  // Otherwise the limit of 8 from the last pass would stay set for tests that run later.
  toolbox::parallel::setMaxThreads(-1);
}

TEST(ApproximateMatrixInversion, OneByOneTakesOneExactStep) {
  const double a = 4.0, bValue = 0.5;
  Matrix A(1, 1, a);
  Vector b(1, bValue);
  for (int64_t iterations : {1, 2}) {
    // H is already exact: g = -0.5 gives d = 0.125, p = 0.5 and alpha = 1, so x = 0.125 and the
    // residual is 0. Then Q = S = 0.0625, the two updates of H cancel and w = 1, which leaves H
    // and the log-determinant as they were.
    ApproximateMatrixInversion r{Matrix(1, 1, 1.0 / a), Vector(1, 0.0), std::log(a)};
    ApproximateMatrixInversionOptions o;
    o.maxIterations = iterations;
    // The convergence test comes before each step only.
    EXPECT_EQ(approximateSymmetricalMatrixInversion(linalg::CblasLower, A, b, o, r), iterations == 2);
    // Checked after the false return as well, since x and H are updated in place by the one step.
    EXPECT_DOUBLE_EQ(r.solution[0], bValue / a);
    EXPECT_DOUBLE_EQ(r.inverse(0, 0), 1.0 / a);
    EXPECT_DOUBLE_EQ(r.logDeterminant, std::log(a));
  }
}

TEST(ApproximateMatrixInversion, NotANumberNeverConverges) {
  Matrix A = spd(3, 1);
  Vector b(3, 0.1);
  b[1] = std::nan("");
  ApproximateMatrixInversion r{identity(3), Vector(3, 0.0), 0.0};
  // The NaN enters the starting residual, so the solve is refused before its first step.
  EXPECT_FALSE(approximateSymmetricalMatrixInversion(linalg::CblasLower, A, b, {}, r));
  EXPECT_TRUE(std::isnan(infinityNorm(b)));
  EXPECT_EQ(infinityNorm(Vector()), 0.0);
}

TEST(ApproximateMatrixInversion, ArgumentChecks) {
  namespace la = linalg;
  ApproximateMatrixInversionOptions o;
  // nb, nh and nx size b, the inverse and the solution separately, so that each call can break one
  // of them.
  auto run = [&](const Matrix& A, int64_t nb, int64_t nh, int64_t nx, la::CBLAS_UPLO uplo = la::CblasLower) {
    ApproximateMatrixInversion r{identity(nh), Vector(nx, 0.0), 0.0};
    approximateSymmetricalMatrixInversion(uplo, A, Vector(nb, 0.0), o, r);
  };
  // The emptiness check comes first, then squareness, then the sizes; each call passes the checks
  // before the one it aims at.
  EXPECT_THROW(run(Matrix(), 0, 0, 0), la::EmptyMatrixGiven);
  EXPECT_THROW(run(Matrix(2, 3, 0.0), 2, 2, 2), la::NonSquareMatrix);
  EXPECT_THROW(run(identity(2), 3, 2, 2), la::UnconformedDimensions);
  EXPECT_THROW(run(identity(2), 2, 3, 2), la::UnconformedDimensions);
  EXPECT_THROW(run(identity(2), 2, 2, 1), la::UnconformedDimensions);
  try {
    // The value 0 is neither marker, so the switch falls through to the throw; the sizes are all
    // valid, leaving the marker as the only cause.
    run(identity(2), 2, 2, 2, static_cast<la::CBLAS_UPLO>(0));
    ADD_FAILURE();
  } catch (const toolbox::exception::UnknownEnumerator& e) {
    EXPECT_EQ(toolbox::exception::attachedOrEmpty<toolbox::exception::TagName>(e),
              "lower/upper triangular matrix marker");
  }
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
