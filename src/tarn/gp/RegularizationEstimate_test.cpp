// The condition-bound regularization: the extreme eigenvalues from one tridiagonal
// reduction against closed forms and the full eigenvalue computation, the scalar trial
// search against its closed form, and the level of whole calculators against the search
// that recomputes the eigenvalues of every shifted matrix.

#include "tarn/gp/RegularizationEstimate.h"

#include "linalg/Exceptions.h"
#include "linalg/lapack/EigenValues.h"
#include "tarn/gp/CovarianceCalculator.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/GPCalculatorTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace {

using linalg::Matrix;
using linalg::Vector;
using testing::makeCalculator;
using testing::ModelRecipe;

constexpr double kEps = 2.220446049250313e-16;

// The extremes of the full eigenvalue computation.
std::pair<double, double> allEigenvalueExtremes(const Matrix& K) {
  const Vector w = linalg::eigenValues(linalg::EigenvaluesSortOrder::Ascending, K, nullptr, nullptr);
  return {w[0], w[w.size - 1]};
}

TEST(RegularizationEstimate, ExtremeEigenvaluesMatchClosedFormsAndTheFullComputation) {
  const double pi = std::acos(-1.0);
  // The second-difference matrix (2 on the diagonal, -1 beside it): eigenvalues
  // 2 - 2 cos(k pi / (n + 1)), k = 1 .. n.
  for (int64_t n : {1, 2, 3, 40, 257}) {
    SCOPED_TRACE(n);
    Matrix K(n, n, 0.0);
    for (int64_t i = 0; i < n; ++i) {
      K(i, i) = 2.0;
      if (i > 0) K(i, i - 1) = K(i - 1, i) = -1.0;
    }
    const auto e = extremeEigenvalues(K);
    const double lo = n == 1 ? 2.0 : 2.0 - 2.0 * std::cos(pi / static_cast<double>(n + 1));
    const double hi = n == 1 ? 2.0 : 2.0 - 2.0 * std::cos(pi * static_cast<double>(n) / static_cast<double>(n + 1));
    EXPECT_NEAR(e.first, lo, 32 * kEps * static_cast<double>(n));
    EXPECT_NEAR(e.second, hi, 32 * kEps * static_cast<double>(n));
  }
  // Dense matrices: a rank-one block plus a diagonal (an indefinite one among them), and
  // squared-exponential kernels of clustered points, nearly singular.
  struct DenseCase {
    const char* name;
    int64_t n;
    double scale;  // kernel: weight of the squared distance; 0: rank one plus diagonal
    double shift;
  };
  const std::vector<DenseCase> table = {
      {"rank one plus ramp", 31, 0.0, 0.0},
      {"indefinite", 31, 0.0, -5.0},
      {"kernel of moderate width", 120, 1.0, 0.0},
      {"kernel nearly singular", 200, 1e-3, 0.0},
  };
  for (const DenseCase& t : table) {
    SCOPED_TRACE(t.name);
    Matrix K(t.n, t.n);
    for (int64_t i = 0; i < t.n; ++i)
      for (int64_t j = 0; j < t.n; ++j) {
        const double xi = std::sin(1.7 * static_cast<double>(i)), xj = std::sin(1.7 * static_cast<double>(j));
        K(i, j) = t.scale == 0.0 ? xi * xj + (i == j ? 0.1 * static_cast<double>(i) + t.shift : 0.0)
                                 : std::exp(-t.scale * (xi - xj) * (xi - xj));
      }
    const auto want = allEigenvalueExtremes(K);
    const auto got = extremeEigenvalues(K);
    const double tolerance =
        8 * kEps * static_cast<double>(t.n) * std::max(std::fabs(want.first), std::fabs(want.second));
    EXPECT_NEAR(got.first, want.first, tolerance);
    EXPECT_NEAR(got.second, want.second, tolerance);
  }
}

TEST(RegularizationEstimate, ExtremeEigenvaluesOfOutOfRangeMatricesAsTheFullComputation) {
  // Tiny elements go through the scaled full computation.
  Matrix tiny(3, 3, 0.0);
  tiny(0, 0) = 1e-300;
  tiny(1, 1) = 3e-300;
  tiny(2, 2) = 2e-300;
  const auto e = extremeEigenvalues(tiny);
  EXPECT_DOUBLE_EQ(e.first, 1e-300);
  EXPECT_DOUBLE_EQ(e.second, 3e-300);
  Matrix broken(4, 4, 1.0);
  broken(2, 1) = std::nan("");
  EXPECT_THROW(extremeEigenvalues(broken), linalg::FailedToConverge);
  EXPECT_THROW(extremeEigenvalues(Matrix(0, 0)), linalg::NonSquareMatrix);
}

TEST(RegularizationEstimate, TrialSearchReachesTheConditionBound) {
  const double start = 0.5 * std::log(110.0 * kEps);
  // Within the bound: the starting level stays.
  EXPECT_EQ(regularizationForExtremes(1.0, 100.0, 1e3, start), start);
  // (hi + x) / (lo + x) = bound at x = (hi - bound lo) / (bound - 1).
  EXPECT_NEAR(std::exp(2.0 * regularizationForExtremes(1.0, 1e4, 1e3, start)), 9000.0 / 999.0, 1e-12);
  EXPECT_NEAR(std::exp(2.0 * regularizationForExtremes(0.0, 1.0, 1e10, start)), 1.0 / (1e10 - 1.0), 1e-22);
  // A negative smallest eigenvalue is clamped at zero in the first trial; the second
  // trial reaches x = (hi - bound lo) / (bound - 1) = 1.01 / 9.
  EXPECT_NEAR(std::exp(2.0 * regularizationForExtremes(-1e-3, 1.0, 10.0, start)), 1.01 / 9.0, 1e-14);
  // A level above what the bound asks for is kept.
  EXPECT_EQ(regularizationForExtremes(0.0, 1.0, 10.0, 0.0), 0.0);

  // On matrices: diagonal ones with the extremes above, within the bound far from it
  // (proved by the factorization), just within it (only the eigenvalues tell), and beyond.
  auto diagonal = [](double lo, double hi) {
    Matrix K(3, 3, 0.0);
    K(0, 0) = hi;
    K(1, 1) = 0.5 * (lo + hi);
    K(2, 2) = lo;
    return K;
  };
  EXPECT_EQ(regularizationOfCovariance(diagonal(1.0, 100.0), 1e3, start), start);
  EXPECT_EQ(regularizationOfCovariance(diagonal(1.0, 1e3 * (1.0 - 1e-12)), 1e3, start), start);
  EXPECT_NEAR(std::exp(2.0 * regularizationOfCovariance(diagonal(1.0, 1e4), 1e3, start)), 9000.0 / 999.0, 1e-12);
  // After a matrix beyond the bound the same thread goes to the eigenvalues first; the
  // levels are those of the factorization's proof, and the ones beyond stay exact.
  const double beyond = regularizationOfCovariance(diagonal(1.0, 1e4), 1e3, start);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(regularizationOfCovariance(diagonal(1.0, 1e4), 1e3, start), beyond);
    EXPECT_EQ(regularizationOfCovariance(diagonal(1.0, 1e4), 1e3, start), beyond);
    EXPECT_EQ(regularizationOfCovariance(diagonal(1.0, 100.0), 1e3, start), start);
    EXPECT_EQ(regularizationOfCovariance(diagonal(1.0, 1e3 * (1.0 - 1e-12)), 1e3, start), start);
  }
}

// The level of the calculator by the search that recomputes the extreme eigenvalues of
// every shifted matrix (each output as the calculator forms it).
double levelByShiftedMatrices(const GPCalculator& c, double maxCondition,
                              const GPCalculator::CovarianceFunctionParameters& p) {
  const int64_t n = c.trainPoints.rows, m = c.trainValues.rows;
  const bool each = c.trendFunction || (c.knownNoiseVariance.rows > 0 && c.knownNoiseVariance.cols > 0) ||
                    c.hasOutputwiseCovariance();
  double r = 0.5 * std::log(static_cast<double>(n) * static_cast<double>(n) + 10.0) + 0.5 * std::log(kEps);
  std::unique_ptr<CovarianceCalculator> covariance(c.createCovarianceCalculator(p));
  Matrix B(n, n), T, S, K(n, n);
  covariance->batchCalc(linalg::CblasRowwise, c.trainPoints, linalg::CblasRowwise, c.trainPoints, B);
  c.calculateTrendCovariance(T);
  if (&p == &c.covarianceParameters) c.calculateSmoothingCovariance(S);
  const double bound = std::max(maxCondition, 1.01);
  for (int64_t k = 0; k < (each ? m : 1); ++k) {
    c.buildOutputCovariance(k, p, B, T, K);
    c.regularizeOutputCovariance(k, S, K, &p);
    if (c.hasKnownNoise(k))
      for (int64_t i = 0; i < n; ++i) K(i, i) -= c.covarianceRegularization(k, &p);
    const Matrix base = K.clone();
    for (int trial = 1; trial <= 10; ++trial) {
      K.inject(base);
      const double add = std::exp(2.0 * r);
      for (int64_t i = 0; i < n; ++i) K(i, i) += add;
      const auto e = linalg::minmaxEigenvalues(K, nullptr);
      const double lo = std::max(e.first, 0.0), hi = std::max(e.second, 0.0);
      if (lo * bound >= hi) break;
      const double M = 0.5 * std::log(std::max(kEps, add + (hi - bound * lo) / (bound - 1.0)));
      if (r >= M) break;
      r = M;
    }
  }
  return r;
}

// Output 0's covariance matrix as the level search starts from it.
Matrix shiftedBase(const GPCalculator& c, const GPCalculator::CovarianceFunctionParameters& p) {
  const int64_t n = c.trainPoints.rows;
  std::unique_ptr<CovarianceCalculator> covariance(c.createCovarianceCalculator(p));
  Matrix B(n, n), T, S, K(n, n);
  covariance->batchCalc(linalg::CblasRowwise, c.trainPoints, linalg::CblasRowwise, c.trainPoints, B);
  c.calculateTrendCovariance(T);
  c.buildOutputCovariance(0, p, B, T, K);
  c.regularizeOutputCovariance(0, S, K, &p);
  return K;
}

TEST(RegularizationEstimate, LevelOfCalculatorsAsWithShiftedMatrices) {
  struct LevelCase {
    const char* name;
    ModelRecipe recipe;
    double bound;
    bool own;  // the calculator's own parameters (smoothing included), else a trial copy without nugget
  };
  auto recipe = [](int64_t points, double logWeight) {
    ModelRecipe r;
    r.points = points;
    r.logWeights = {logWeight, logWeight};
    return r;
  };
  std::vector<LevelCase> table = {
      {"well conditioned", recipe(9, -0.4), 1e10, false},
      {"smooth, bound 1e10", recipe(150, -5.0), 1e10, false},
      {"smooth, bound 1e12", recipe(150, -5.0), 1e12, false},
      {"smooth, bound 1e5", recipe(150, -5.0), 1e5, false},
      {"very smooth, 300 points, bound 1e12", recipe(300, -9.0), 1e12, false},
  };
  {
    LevelCase t{"trend, two outputs with their own regularization", recipe(120, -4.0), 1e10, false};
    t.recipe.trendKinds = 1;
    t.recipe.outputMean = {1.0, 2.0};
    t.recipe.outputDeviation = {3.0, 0.5};
    t.recipe.outputwise = {1e-9, 1e-7};
    table.push_back(t);
  }
  {
    LevelCase t{"known noise, two outputs", recipe(100, -4.0), 1e8, false};
    t.recipe.knownNoise = true;
    t.recipe.outputMean = {1.0, 2.0};
    t.recipe.outputDeviation = {3.0, 0.5};
    table.push_back(t);
  }
  {
    LevelCase t{"smoothing, own parameters", recipe(100, -4.0), 1e6, true};
    t.recipe.smoothing = {0.3};
    table.push_back(t);
  }
  for (const LevelCase& t : table) {
    SCOPED_TRACE(t.name);
    const auto c = makeCalculator(t.recipe);
    GPCalculator::CovarianceFunctionParameters q = c->covarianceParameters;
    q.logNoiseStd = -HUGE_VAL;
    const GPCalculator::CovarianceFunctionParameters& p = t.own ? c->covarianceParameters : q;
    const double want = levelByShiftedMatrices(*c, t.bound, p);
    const double got = c->estimateRegularization(t.bound, p, Matrix());
    // The variances x = exp(2 level) agree up to the rounding of the smallest eigenvalue,
    // a few eps times the largest one, which enters x as bound lo / (bound - 1).
    const double hi = extremeEigenvalues(shiftedBase(*c, p)).second;
    const double x = std::exp(2.0 * want);
    EXPECT_NEAR(std::exp(2.0 * got), x, std::max(64 * kEps * hi, 1e-12 * x));
  }
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
