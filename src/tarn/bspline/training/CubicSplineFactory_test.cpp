// The cubic B-spline factory: knot placement for both extra-knot counts and both
// extrapolation rules, a straight line reproduced exactly and the points of a cubic
// interpolated, the conditioning choice of the weight against dense eigenvalues of
// reference LAPACK, the leave-one-out criterion against refits without each point, the
// coefficients against a dense solve, the data errors, the duplicate log line and the
// release of the caller's callback.

#include "tarn/bspline/training/CubicSplineFactory.h"

#include "linalg/Exceptions.h"
#include "linalg/lapack/ReferenceEigenSvd.h"
#include "linalg/lapack/ReferenceLapack.h"
#include "tarn/common/normalization/MinmaxDataNormalizer.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/train/framework/ProgressCallback.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace BSpline {
namespace {

namespace ex = qv::toolbox::exception;
namespace opt = qv::toolbox::options;
using linalg::Matrix;
using linalg::Vector;

Matrix column(const std::vector<double>& v) {
  Matrix m(static_cast<int64_t>(v.size()), 1);
  for (std::size_t i = 0; i < v.size(); ++i) m(static_cast<int64_t>(i), 0) = v[i];
  return m;
}

// Applies f to the last column of x, so for the one-column inputs used here that is the input
// itself. The result has one row per point, in the order of x, as train expects.
Matrix valuesOf(const Matrix& x, double (*f)(double)) {
  Matrix y(x.rows, 1);
  for (int64_t i = 0; i < x.rows; ++i) y(i, 0) = f(x(i, x.cols - 1));
  return y;
}

std::vector<double> knotsOf(const CubicSplineRegressors& r) { return testing::values(r.knots()); }

// The size check is an ASSERT, which leaves this helper early, so the loop cannot index past the
// shorter vector; the calling test goes on. A tol of 0.0 makes the comparison demand equal values.
void expectNear(const std::vector<double>& actual, const std::vector<double>& expected, double tol) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], tol) << "at " << i;
}

// Noisy samples of a smooth curve at uneven points of [0, 1].
void noisySample(int64_t n, int64_t outputs, Matrix& x, Matrix& y) {
  std::mt19937_64 random(7);  // the raw engine output is the same everywhere
  x = Matrix(n, 1);
  y = Matrix(n, outputs);
  for (int64_t i = 0; i < n; ++i) {
    // The power keeps both ends in place, 0 for i = 0 and 1 for i = n - 1, and crowds the points
    // towards 0. The inputs still rise strictly, so the factory drops none as a duplicate. n must
    // be at least 2, because n - 1 is the divisor.
    const double t = std::pow(static_cast<double>(i) / static_cast<double>(n - 1), 1.3);
    x(i, 0) = t;
    // The top 53 bits of the engine, scaled by 2^-53, lie in [0, 1); less one half and times 0.2
    // they give a noise in [-0.1, 0.1). The outputs are sines shifted by o, so the columns differ
    // in more than their noise.
    for (int64_t o = 0; o < outputs; ++o)
      y(i, o) = std::sin(3 * t + static_cast<double>(o)) + 0.2 * (static_cast<double>(random() >> 11) * 0x1p-53 - 0.5);
  }
}

// Dense R (points x regressors) and Omega of the trained factory.
void denseSystem(const CubicSplineFactory& f, Matrix& R, Matrix& Omega) {
  // The tests rebuild the factory's matrices in dense form, so that reference LAPACK can judge
  // results which the factory computes from band storage.
  Matrix band, penalty;
  const int64_t ku = f.calculateRegressorsMatrix(band);
  f.unpackRegressorsMatrix(band, ku, false, R);
  f.calculatePenaltyMatrix(penalty);
  // A covariance of zeros and a weight of 1.0 leave the penalty alone in the sum, so Omega comes
  // out as the unpacked penalty.
  CubicSplineRegressors::calculateRegularizedCovariance(CubicSplineRegressors::Dense, 1.0, Matrix(1, R.cols, 0.0),
                                                        penalty, Omega);
}

// Solves the dense system (column-major order is the transpose, which is the same matrix
// for a symmetric one) for the columns of rhs (regressors x k, row-major: solved as k
// right-hand sides of the transposed layout).
std::vector<double> solveDense(const std::vector<double>& A, int n, std::vector<double> b) {
  // dgesv overwrites the matrix with its LU factors and the right-hand side with the solution. A
  // is therefore copied, which lets a caller solve several right-hand sides with it, and b is
  // taken by value and returned.
  std::vector<double> a = A;
  std::vector<int> pivots(static_cast<std::size_t>(n));
  const int one = 1;
  int info = 0;
  dgesv_(&n, &one, a.data(), &n, pivots.data(), b.data(), &n, &info);
  EXPECT_EQ(info, 0);
  return b;
}

// One row of the knot table: the two options, the inputs in the order they are given to train, the
// knots expected in normalized input, and whether the factory must keep its points as well.
struct KnotCase {
  const char* name;
  unsigned extraKnots;
  bool improved;
  std::vector<double> x;
  std::vector<double> knots;
  bool storesPoints;
};

// Checks the knot vector alone, so training stops at the regressors. The table's inputs span 0 to
// 1, which makes the normalized knots readable in the units of the inputs.
TEST(CubicSplineFactory, PlacesKnots) {
  // The expected inner knots for six points and two extra knots. They sit at the fractional
  // positions 5/3 and 10/3 of the sorted points 0, 0.1, 0.3, 0.6, 0.8, 1: two thirds of the way
  // from 0.1 to 0.3, about 0.2333, and one third of the way from 0.6 to 0.8, about 0.6667.
  const double a = 0.1 + 2.0 / 3 * 0.2, b = 0.8 - 2.0 / 3 * 0.2;
  const std::vector<KnotCase> cases = {
      {"three extra knots: the points, steps of the end intervals",
       3,
       false,
       {0.4, 0, 1, 0.1, 0.7},
       {-0.3, -0.2, -0.1, 0, 0.1, 0.4, 0.7, 1, 1.3, 1.6, 1.9},
       false},
      {"improved extrapolation: steps of twice the range",
       3,
       true,
       {0, 0.1, 0.4, 0.7, 1},
       {-6, -4, -2, 0, 0.1, 0.4, 0.7, 1, 3, 5, 7},
       false},
      {"two extra knots, five points: every other point",
       2,
       false,
       {0, 0.1, 0.4, 0.7, 1},
       {-0.3, -0.2, -0.1, 0, 0.4, 1, 1.3, 1.6, 1.9},
       true},
      {"two extra knots, six points: re-spaced",
       2,
       false,
       {0, 0.1, 0.3, 0.6, 0.8, 1},
       {-0.3, -0.2, -0.1, 0, a, b, 1, 1.2, 1.4, 1.6},
       true},
      {"two extra knots, three points: the middle one",
       2,
       false,
       {0, 0.25, 1},
       {-0.75, -0.5, -0.25, 0.25, 1.75, 2.5, 3.25},
       true},
      {"two extra knots, two points: none inside", 2, false, {0, 1}, {-3, -2, -1, 2, 3, 4}, true},
  };
  for (const KnotCase& c : cases) {
    SCOPED_TRACE(c.name);
    opt::OptionsMap options{{"/BSpline/NumberExtraKnots", opt::OptionValue(c.extraKnots)},
                            {"/BSpline/ImprovedExtrapolation", opt::OptionValue(c.improved)}};
    CubicSplineFactory f(options);
    // Before training the count is that of the option. After it the factory reports 3 for both
    // settings, so code that needs the option's value cannot read it from a trained factory.
    EXPECT_EQ(f.extraKnotsCount(), static_cast<int64_t>(c.extraKnots));
    const Matrix x = column(c.x);
    f.train(true, x, valuesOf(x, [](double t) { return std::exp(t); }), nullptr);
    EXPECT_EQ(f.extraKnotsCount(), 3);
    expectNear(knotsOf(f), c.knots, 1e-14);
    // The stored points come back in ascending order, and the tolerance of 0.0 below requires that
    // normalizing inputs which already span 0 to 1 returns them unchanged.
    std::vector<double> sorted = c.x;
    std::sort(sorted.begin(), sorted.end());
    if (c.storesPoints)
      expectNear(testing::values(f.points()), sorted, 0.0);
    else
      EXPECT_EQ(f.points().size, 0);
    // With regressorsOnly the coefficients stay empty, yet the weight has been chosen and its
    // factor is there, with one row per regressor.
    EXPECT_EQ(f.coefficients().rows, 0);
    EXPECT_EQ(f.regularizedCovariance().rows, f.regressorsCount());
  }
}

TEST(CubicSplineFactory, NormalizesTheVaryingColumnAndTheOutputs) {
  // A constant column first; the inputs 10 .. 30 map to 0 .. 1, the outputs onto [-1, 1].
  Matrix x(4, 2), y(4, 1);
  // Sorted by input the outputs read 3, 4, 5, 7. Their range of 4 maps onto [-1, 1] by (y - 3) / 2
  // - 1, which gives the expected -1, -0.5, 0, 1.
  const double in[4] = {30, 10, 25, 20}, out[4] = {7, 3, 5, 4};
  for (int64_t i = 0; i < 4; ++i) {
    x(i, 0) = 5;
    x(i, 1) = in[i];
    y(i, 0) = out[i];
  }
  CubicSplineFactory f{opt::OptionsMap()};
  f.train(true, x, y, nullptr);
  // The normalizer must pick column 1, since column 0 is constant. The inputs 10, 20, 25, 30
  // become 0, 0.5, 0.75, 1, so the extra knots go down in steps of 0.5 and up in steps of 0.25.
  EXPECT_EQ(f.inputNormalizer()->usedComponents()[0], 1);
  expectNear(testing::values(f.knots()), {-1.5, -1, -0.5, 0, 0.5, 0.75, 1, 1.25, 1.5, 1.75}, 1e-14);
  ASSERT_EQ(f.normalizedOutputs().rows, 1);
  expectNear(testing::values(f.normalizedOutputs().row(0)), {-1, -0.5, 0, 1}, 1e-14);
}

TEST(CubicSplineFactory, ReproducesAStraightLine) {
  // Lines carry no roughness: whatever weight is chosen, the fit is the line, between the
  // points as well, and so is its derivative. The second output is constant.
  for (unsigned extra : {3u, 2u})
    for (bool raw : {false, true}) {
      SCOPED_TRACE(std::to_string(extra) + (raw ? " unnormalized" : " normalized"));
      // The points are uneven on purpose of the check: 0.2 and 0.21 lie close together beside gaps
      // of 0.29 and 0.25, and a line must survive knots spaced like that.
      const std::vector<double> t = {0, 0.05, 0.2, 0.21, 0.5, 0.55, 0.8, 0.93, 1};
      Matrix x(9, 1), y(9, 2);
      for (int64_t i = 0; i < 9; ++i) {
        x(i, 0) = 2 + 4 * t[std::size_t(i)];
        y(i, 0) = 3 * x(i, 0) - 1;
        y(i, 1) = 5;
      }
      CubicSplineFactory f(opt::OptionsMap{{"/BSpline/NumberExtraKnots", opt::OptionValue(extra)},
                                           {"/BSpline/DontNormalizeOutput", opt::OptionValue(raw)}});
      f.train(false, x, y, nullptr);
      ASSERT_TRUE(f.isUsable());
      EXPECT_GT(f.baseRegularization(), 0.0);
      // The step 1/64 has an exact binary form, so u reaches 1.0 without rounding and the last
      // point of the range is tested too.
      for (double u = 0; u <= 1.0; u += 1.0 / 64) {
        double v[2], d[2];
        ASSERT_TRUE(f.calculate(u, v, 1, d, 1));
        // 3 x - 1 over x = 2 + 4 u is 5 + 12 u, normalized 2 u - 1.
        const double scale = raw ? 12 : 1;
        // Unnormalized outputs run from 5 to 17, a range of 12, so the tolerances are widened by
        // that factor. The derivative is taken by the normalized input u, hence 12 and not the
        // slope 3 of the line in x. A constant output normalizes to -1.
        EXPECT_NEAR(v[0], raw ? 5 + 12 * u : 2 * u - 1, 1e-8 * scale) << u;
        EXPECT_NEAR(d[0], raw ? 12 : 2, 1e-6 * scale) << u;
        EXPECT_NEAR(v[1], raw ? 5 : -1, 1e-8 * scale) << u;
        EXPECT_NEAR(d[1], 0, 1e-6 * scale) << u;
      }
    }
}

// Exact fit mode leaves the weight at the conditioning choice, which is small enough here for the
// spline to pass through the points within 1e-9. Outside that mode the leave-one-out search may
// raise the weight.
TEST(CubicSplineFactory, ExactFitInterpolatesACubic) {
  Matrix x = column({-1, -0.6, -0.5, 0, 0.3, 0.8, 1.1, 1.5, 2});
  const Matrix y = valuesOf(x, [](double t) { return t * t * t - 2 * t; });
  CubicSplineFactory f(opt::OptionsMap{{"/HDA/ExactFitMode", opt::OptionValue(true)}});
  f.train(false, x, y, nullptr);
  const Matrix& Y = f.normalizedOutputs();
  for (int64_t i = 0; i < Y.cols; ++i) {
    double v = 0;
    // With the default of three extra knots the first three entries lie before the data, so knot 3
    // + i is the normalized input of the sorted point i, which matches column i of the outputs.
    f.calculate(f.knots()[3 + i], &v, 1, nullptr, 0);
    EXPECT_NEAR(v, Y(0, i), 1e-9) << i;
  }
}

// The condition numbers of the dense G + lambda Omega from reference LAPACK's eigenvalues.
double denseCondition(const Matrix& R, const Matrix& Omega, double lambda) {
  // Forms R' R + lambda Omega entry by entry. The matrix is symmetric, so filling it by rows also
  // suits the column-major order of LAPACK.
  const int m = static_cast<int>(R.cols);
  std::vector<double> A(static_cast<std::size_t>(m * m)), w(static_cast<std::size_t>(m));
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < m; ++j) {
      double s = lambda * Omega(i, j);
      for (int64_t p = 0; p < R.rows; ++p) s += R(p, i) * R(p, j);
      A[std::size_t(i * m + j)] = s;
    }
  // A first call with lwork = -1 computes nothing but the best workspace size, returned in query;
  // the second call does the work.
  int lwork = -1, info = 0;
  double query = 0;
  dsyev_("N", "U", &m, A.data(), &m, w.data(), &query, &lwork, &info, 1, 1);
  lwork = static_cast<int>(query);
  std::vector<double> work(static_cast<std::size_t>(lwork));
  dsyev_("N", "U", &m, A.data(), &m, w.data(), work.data(), &lwork, &info, 1, 1);
  EXPECT_EQ(info, 0);
  // dsyev returns the eigenvalues in ascending order, so the last over the first is the condition
  // number.
  return w.back() / w.front();
}

TEST(CubicSplineFactory, ExactFitTakesTheFirstWellConditionedWeight) {
  // Walks the quarter-decade weights from 10^-15.75 upwards with the dense condition numbers, and
  // expects the factory to have stopped at the first one within the limit.
  Matrix x, y;
  noisySample(40, 1, x, y);
  for (double limit : {1e8, 1e5}) {
    SCOPED_TRACE(limit);
    CubicSplineFactory f(opt::OptionsMap{{"/HDA/ExactFitMode", opt::OptionValue(true)},
                                         {"/BSpline/MaximalConditionality", opt::OptionValue(limit)}});
    f.train(true, x, y, nullptr);
    Matrix R, Omega, band, G, P;
    denseSystem(f, R, Omega);
    f.calculateRegressorsMatrix(band);
    CubicSplineRegressors::calculateCovariance(band, G);
    f.calculatePenaltyMatrix(P);
    // expected stays NaN when no weight of the walk meets the limit, and the comparison after the
    // loop then fails instead of passing by chance.
    double expected = std::numeric_limits<double>::quiet_NaN(), previous = std::numeric_limits<double>::infinity();
    for (double c = -15.75; c < 5; c += 0.25) {
      const double kappa = denseCondition(R, Omega, std::pow(10.0, c));
      // From 1e14 on, rounding swamps the smallest eigenvalue and the two computations need not
      // agree. Below that the tolerance grows with kappa: for kappa = 1e8 it is about 1.4e-6, for
      // small values about 1e-9.
      if (kappa < 1e14) {
        EXPECT_LT(kappa, previous) << c;  // falls as the weight grows
        // Both lose about eps kappa of the smallest eigenvalue.
        EXPECT_NEAR(f.conditionNumber(std::pow(10.0, c), G, P) / kappa, 1.0, 1e-9 + 64 * 2.2e-16 * kappa) << c;
      }
      previous = kappa;
      if (kappa <= limit) {
        expected = std::pow(10.0, c);
        break;
      }
    }
    EXPECT_DOUBLE_EQ(f.baseRegularization(), expected);
    EXPECT_EQ(f.smoothing(), 0.0);
  }
}

TEST(CubicSplineFactory, LeaveOneOutErrorMatchesRefitsWithoutEachPoint) {
  Matrix x, y;
  noisySample(25, 2, x, y);
  // The trained factory supplies the knots and the normalized outputs. The weight it chose does
  // not matter, as the criterion is asked for with explicit weights below.
  CubicSplineFactory f(opt::OptionsMap{{"/HDA/ExactFitMode", opt::OptionValue(true)}});
  f.train(true, x, y, nullptr);
  Matrix band, G, P, R, Omega;
  f.calculateRegressorsMatrix(band);
  CubicSplineRegressors::calculateCovariance(band, G);
  f.calculatePenaltyMatrix(P);
  denseSystem(f, R, Omega);
  const Matrix& Y = f.normalizedOutputs();
  const int m = static_cast<int>(R.cols);
  const int64_t n = R.rows;
  for (double lambda : {1e-6, 1e-3, 0.1}) {
    double sum = 0;
    // The first and the last point are not left out, since the criterion covers the interior
    // points. That makes n - 2 refits, 23 for this sample, and the same count divides the sum.
    for (int64_t a = 1; a + 1 < n; ++a) {
      // The system is built anew without row a, in the matrix here and in the right-hand side
      // below. This is slow but shares nothing with the way the factory gets the error.
      std::vector<double> A(static_cast<std::size_t>(m * m));
      for (int i = 0; i < m; ++i)
        for (int j = 0; j < m; ++j) {
          double s = lambda * Omega(i, j);
          for (int64_t p = 0; p < n; ++p)
            if (p != a) s += R(p, i) * R(p, j);
          A[std::size_t(i * m + j)] = s;
        }
      for (int64_t o = 0; o < Y.rows; ++o) {
        std::vector<double> b(static_cast<std::size_t>(m), 0.0);
        for (int i = 0; i < m; ++i)
          for (int64_t p = 0; p < n; ++p)
            if (p != a) b[std::size_t(i)] += R(p, i) * Y(o, p);
        const std::vector<double> c = solveDense(A, m, b);
        double fitted = 0;
        for (int i = 0; i < m; ++i) fitted += R(a, i) * c[std::size_t(i)];
        // Dividing by the number of outputs averages the squared errors over them, so the
        // criterion does not grow with the count of outputs.
        sum += (Y(o, a) - fitted) * (Y(o, a) - fitted) / static_cast<double>(Y.rows);
      }
    }
    const double expected = std::sqrt(sum / static_cast<double>(n - 2));
    EXPECT_NEAR(f.crossValidationError(lambda, G, P), expected, 1e-9 * expected) << lambda;
  }
  // A system that is not positive definite gives NaN.
  EXPECT_TRUE(std::isnan(f.crossValidationError(-1e6, G, P)));
}

TEST(CubicSplineFactory, CoefficientsSolveTheRegularizedSystem) {
  Matrix x, y;
  noisySample(30, 2, x, y);
  // The exact-fit factory gives the weight of the conditioning choice for the same data, as a
  // lower limit for the weight of the default one.
  CubicSplineFactory exact(opt::OptionsMap{{"/HDA/ExactFitMode", opt::OptionValue(true)}});
  exact.train(true, x, y, nullptr);
  CubicSplineFactory f{opt::OptionsMap()};
  f.train(false, x, y, nullptr);
  // The leave-one-out refinement only raises the weight of the conditioning choice.
  EXPECT_GE(f.baseRegularization(), exact.baseRegularization());
  EXPECT_GT(f.baseRegularization(), 1e-9);
  Matrix R, Omega;
  denseSystem(f, R, Omega);
  const int m = static_cast<int>(R.cols);
  // The normal equations with the chosen weight: R' R + lambda Omega on the left and R' y of the
  // normalized outputs on the right, the latter built per output below.
  std::vector<double> A(static_cast<std::size_t>(m * m));
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < m; ++j) {
      double s = f.baseRegularization() * Omega(i, j);
      for (int64_t p = 0; p < R.rows; ++p) s += R(p, i) * R(p, j);
      A[std::size_t(i * m + j)] = s;
    }
  const Matrix& Y = f.normalizedOutputs();
  // The coefficients hold one row per output and one column per regressor, the layout that the
  // sums over i below rely on.
  ASSERT_EQ(f.coefficients().rows, 2);
  ASSERT_EQ(f.coefficients().cols, m);
  for (int64_t o = 0; o < 2; ++o) {
    std::vector<double> b(static_cast<std::size_t>(m), 0.0);
    for (int i = 0; i < m; ++i)
      for (int64_t p = 0; p < R.rows; ++p) b[std::size_t(i)] += R(p, i) * Y(o, p);
    const std::vector<double> c = solveDense(A, m, b);
    // The fitted values, which the weight keeps well conditioned.
    for (int64_t p = 0; p < R.rows; ++p) {
      double expected = 0, actual = 0;
      for (int i = 0; i < m; ++i) {
        expected += R(p, i) * c[std::size_t(i)];
        actual += R(p, i) * f.coefficients()(o, i);
      }
      EXPECT_NEAR(actual, expected, 1e-9) << o << " " << p;
    }
  }
  // The factory saves as a calculator.
  EXPECT_TRUE(f.isUsable());
}

// Two points leave no interior point, so the leave-one-out error is NaN and cannot raise the
// weight. Default and exact fit mode must then agree to the last bit.
TEST(CubicSplineFactory, TwoPointsKeepTheConditioningWeight) {
  const Matrix x = column({1, 3}), y = column({2, -1});
  CubicSplineFactory f{opt::OptionsMap()}, exact(opt::OptionsMap{{"/HDA/ExactFitMode", opt::OptionValue(true)}});
  f.train(false, x, y, nullptr);
  exact.train(false, x, y, nullptr);
  // Two points and three extra knots on either side make 8 knots, and 8 knots carry 8 - 4 = 4
  // cubic regressors.
  EXPECT_EQ(f.knots().size, 8);
  EXPECT_EQ(f.regressorsCount(), 4);
  EXPECT_EQ(f.baseRegularization(), exact.baseRegularization());
  double v = 0;
  f.calculate(0.0, &v, 1, nullptr, 0);
  // The normalized input 0 is x = 1, whose output 2 is the larger of the two and so normalizes to
  // 1.
  EXPECT_NEAR(v, 1, 1e-9);
}

// Inputs that train must refuse and the text of its error, which is compared in full, numbers
// included.
struct DataErrorCase {
  const char* name;
  Matrix x, y;
  std::string message;
};

TEST(CubicSplineFactory, RefusesBadDataAndReleasesTheCallback) {
  // Both columns vary, 0, 1, 2 and 0, 1, 4, so neither can be taken as the single input. Equal
  // inputs fail with the same message, because no varying column is not exactly one either.
  Matrix twoColumns(3, 2);
  for (int64_t i = 0; i < 3; ++i) {
    twoColumns(i, 0) = static_cast<double>(i);
    twoColumns(i, 1) = static_cast<double>(i * i);
  }
  const std::vector<DataErrorCase> cases = {
      {"no outputs", column({1, 2}), Matrix(2, 0), "Empty output dataset given"},
      {"no points", Matrix(0, 1), Matrix(0, 1), "Empty output dataset given"},
      {"row counts differ", column({1, 2, 3}), column({1, 2}),
       "The number of input points doesn't match the number of output vectors (3 != 2)"},
      {"two varying inputs", twoColumns, column({1, 2, 3}), "Invalid input dataset: only 1 non-constant axis allowed"},
      {"all inputs equal", column({2, 2, 2}), column({1, 1, 1}),
       "Invalid input dataset: only 1 non-constant axis allowed"},
      {"ambiguous point", column({1, 2, 2, 3}), column({0, 1, 1.5, 2}), "Ambiguous input point 2 found"},
  };
  for (const DataErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto callback = std::make_shared<ProgressCallback>(nullptr, nullptr);
    CubicSplineFactory f{opt::OptionsMap()};
    try {
      f.train(false, c.x, c.y, callback);
      ADD_FAILURE() << "trained";
    } catch (const ex::WrongDataException& e) {
      EXPECT_EQ(ex::attachedOrEmpty<ex::TagMessage>(e), c.message);
    }
    // A count of 1 means the factory has dropped its share of the callback although train left by
    // an exception.
    EXPECT_EQ(callback.use_count(), 1);
    // The factory must still hold a callback of its own after that, so code reading it finds no
    // null pointer.
    EXPECT_NE(f.progressCallback(), nullptr);
  }
  // Non-finite outputs, normalized or not, and inputs are refused.
  for (bool raw : {false, true}) {
    // One factory takes the four failing calls in turn, so a failed training must also leave it
    // able to refuse the next data properly.
    CubicSplineFactory f(opt::OptionsMap{{"/BSpline/DontNormalizeOutput", opt::OptionValue(raw)}});
    EXPECT_THROW(f.train(false, column({0, 1, 2}), column({0, std::nan(""), 1}), nullptr), ex::NanInfDataException);
    EXPECT_THROW(f.train(false, column({0, 1, 2}), column({0, -HUGE_VAL, 1}), nullptr), ex::NanInfDataException);
    EXPECT_THROW(f.train(false, column({0, std::nan(""), 2}), column({0, 1, 1}), nullptr), ex::Exception);
    EXPECT_THROW(f.train(false, column({0, 1, HUGE_VAL}), column({0, 1, 1}), nullptr), ex::Exception);
  }
}

TEST(CubicSplineFactory, LogsDroppedDuplicates) {
  testing::RecordingLog log;
  auto callback = std::make_shared<ProgressCallback>(&log, nullptr);
  CubicSplineFactory f{opt::OptionsMap()};
  // The input 0.5 comes twice with the same output 2 and is merged; with differing outputs it
  // would be an error. Five rows become four points.
  const Matrix x = column({0, 0.5, 0.5, 1, 1.5}), y = column({1, 2, 2, 3, 1});
  f.train(false, x, y, callback);
  ASSERT_EQ(log.lines.size(), 1u);
  // The message names the input as the caller gave it, 0.5, and not its normalized value 1/3.
  EXPECT_EQ(log.lines[0], "Duplicated input point 0.5 has been removed");
  EXPECT_EQ(log.levels[0], vex::qx::ILog::Info);
  EXPECT_EQ(f.normalizedOutputs().cols, 4);
  EXPECT_EQ(callback.use_count(), 1);
}

TEST(CubicSplineFactory, ChecksItsOptions) {
  // The number of extra knots is checked on construction, but the conditionality limit not before
  // training. A limit of 0.5 cannot be met, as a condition number is at least 1.
  EXPECT_EQ(CubicSplineFactory(opt::OptionsMap()).extraKnotsCount(), 3);
  EXPECT_THROW(CubicSplineFactory(opt::OptionsMap{{"/BSpline/NumberExtraKnots", opt::OptionValue(4u)}}),
               ex::WrongOptionException);
  CubicSplineFactory f(opt::OptionsMap{{"/BSpline/MaximalConditionality", opt::OptionValue(0.5)}});
  EXPECT_THROW(f.train(true, column({0, 1, 2}), column({0, 1, 0}), nullptr), ex::WrongOptionException);
  // With a limit of 1 the search runs until a condition number grows tenfold and keeps
  // the weight of the smallest one seen.
  Matrix x, y;
  noisySample(20, 1, x, y);
  CubicSplineFactory one(opt::OptionsMap{{"/BSpline/MaximalConditionality", opt::OptionValue(1.0)},
                                         {"/HDA/ExactFitMode", opt::OptionValue(true)}});
  one.train(true, x, y, nullptr);
  Matrix band, G, P;
  one.calculateRegressorsMatrix(band);
  CubicSplineRegressors::calculateCovariance(band, G);
  one.calculatePenaltyMatrix(P);
  const double chosen = one.conditionNumber(one.baseRegularization(), G, P);
  // Repeats the search over the same grid of weights and requires that none seen is better than
  // the chosen one. The second condition of the break is needed because weights far below the
  // chosen one are also badly conditioned and would end the loop too early.
  for (double c = -15.75; c < 300; c += 0.25) {
    const double kappa = one.conditionNumber(std::pow(10.0, c), G, P);
    EXPECT_GE(kappa, chosen) << c;
    if (kappa > 10 * chosen && std::pow(10.0, c) > one.baseRegularization()) break;
  }
}

}  // namespace
}  // namespace BSpline
}  // namespace model
}  // namespace k4core
}  // namespace qv
