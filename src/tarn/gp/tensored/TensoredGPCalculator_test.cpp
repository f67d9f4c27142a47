/*
 * Checks the tensored GP calculator against answers reached by other means: closed values for a
 * two-point model, a dense GP over the whole grid, a long double Cholesky solve and central
 * differences. In the dense reference, gridPoint unrolls a grid index, productKernel fills the
 * covariance, solveDense solves it and dense turns the solution into mean, variance and
 * likelihood, without calling the calculator. The remaining tests pin error texts, the layout of
 * the variables vector, output grouping, the saved record and cloning. A calculator is built by
 * create and needs setModelParameters before it can predict or give a likelihood.
 */
#include "tarn/gp/tensored/TensoredGPCalculator.h"

#include "core/RawIO.h"
#include "linalg/MatrixStorage.h"
#include "tarn/gp/tensored/TensoredTestSupport.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/ObjectLoader.h"
#include "tarn/model/Signatures.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

namespace m = qv::k4core::model;
namespace la = qv::k4core::linalg;
namespace ex = qv::toolbox::exception;
using la::IndexVector;
using la::Matrix;
using la::Vector;
using m::GP::TensoredGPCalculator;
using m::GP::testing::idx;
using m::GP::testing::messageOf;
using m::testing::Bytes;
using m::testing::bytesOf;
using m::testing::vec;
using Params = TensoredGPCalculator::ModelParameters;

// Shapes the list as a factor with a single input: one row per grid point, one column.
Matrix column(std::initializer_list<double> v) {
  Matrix r(static_cast<int64_t>(v.size()), 1);
  int64_t i = 0;
  for (double x : v) r(i++, 0) = x;
  return r;
}

// Shapes the list as the values of a single output: one row, one column per grid point.
Matrix rowOf(std::initializer_list<double> v) {
  Matrix r(1, static_cast<int64_t>(v.size()));
  int64_t i = 0;
  for (double x : v) r(0, i++) = x;
  return r;
}

// Weights w = exp(2 v), bounds [0.01, 100], one magnitude and regularization per output.
Params parameters(const Vector& v, const Vector& c, const Vector& r) {
  Params p;
  p.covarianceVariance = v;
  p.covarianceMagnitude = c;
  p.regularization = r;
  // The bounds apply to the weight exp(2 v) and not to v, so v may run from 0.5 ln 0.01 = -2.30259
  // to 0.5 ln 100 = 2.30259.
  p.lowerCovarianceVariance = Vector(v.size, 0.01);
  p.upperCovarianceVariance = Vector(v.size, 100.0);
  return p;
}

// Relative for expected values above 1 in size and absolute below: at tolerance 1e-12, 5.2 may be
// off by 5.2e-12 and 0.07 by 1e-12. It is therefore too loose for quantities that are themselves
// far below the tolerance.
void expectRelative(double expected, double actual, double tolerance) {
  EXPECT_NEAR(expected, actual, tolerance * std::max(1.0, std::fabs(expected))) << expected << " vs " << actual;
}

// One factor {0, 1}, power 2, values [1, 0], unit weight and magnitude, noise 0.1.
std::unique_ptr<TensoredGPCalculator> oneFactorModel() {
  // create hands over a raw pointer that the caller must delete, hence the unique_ptr.
  std::unique_ptr<TensoredGPCalculator> c(
      TensoredGPCalculator::create({idx({0})}, {column({0.0, 1.0})}, rowOf({1.0, 0.0}), 2.0));
  // Parameters are half logarithms: 0.5 ln 0.1 gives exp(2 r) = 0.1 as the noise, and 0 gives a
  // weight and a magnitude of 1.
  c->setModelParameters(parameters(vec({0.0}), vec({0.0}), vec({0.5 * std::log(0.1)})), false);
  return c;
}

TEST(TensoredGPCalculator, OneFactorAgreesWithIndependentValues) {
  const std::unique_ptr<TensoredGPCalculator> c = oneFactorModel();
  // The weights solve (K + 0.1 I) alpha = y with K = [1, e^-1; e^-1, 1]. The determinant is 1.21 -
  // e^-2 = 1.07466, so alpha is 1.1 / 1.07466 = 1.02358 and -e^-1 / 1.07466 = -0.34232.
  expectRelative(1.0235750581938858, c->posterior.posteriorAlpha(0, 0), 1e-12);
  expectRelative(-0.34232020036853933, c->posterior.posteriorAlpha(0, 1), 1e-12);
  double x = 0.5, f = 0, df = 0, v = 0;
  c->valuePrediction(&x, 1, &f, 1, &df, 1, 1);
  // The variance derivative is optional: a null pointer asks for the value alone.
  c->errorVariancePrediction(&x, 1, &v, 1, nullptr, 1, 1);
  // At the midpoint both kernels are e^-0.25 = 0.7788, so the mean is 0.7788 * (1.02358 - 0.34232)
  // = 0.53056.
  expectRelative(0.5305618167455786, f, 1e-12);
  expectRelative(-1.0637602969619357, df, 1e-12);
  // The variance includes the noise: 1 - 2 * 0.60653 / (1.1 + e^-1) + 0.1 = 0.2736.
  expectRelative(0.2735960833015125, v, 1e-12);
  // A point outside the grid, where the kernels fade and the variance climbs towards its ceiling
  // of 1 + 0.1.
  x = 2.0;
  c->valuePrediction(&x, 1, &f, 1, nullptr, 1, 1);
  c->errorVariancePrediction(&x, 1, &v, 1, nullptr, 1, 1);
  expectRelative(-0.10718513287188011, f, 1e-12);
  expectRelative(0.9657438791401199, v, 1e-12);
  // This is a negative log likelihood with the Beta prior on the weight added: 0.5 * (1.02358 + ln
  // 1.07466 + 2 ln 2 pi) = 2.38567, and the prior gives 2.83331 at weight 1.
  expectRelative(5.2189803347469095, c->calculateLikelihood(), 1e-12);
  Params g;
  c->calculateLikelihoodGradient(g);
  expectRelative(0.08822610970507978, g.regularization[0], 1e-12);
  // Derivatives are taken with respect to the half logarithms. For the magnitude that is N - y'
  // alpha = 2 - 1.02358 = 0.97642.
  expectRelative(0.9764249418061142, g.covarianceMagnitude[0], 1e-12);
  expectRelative(-2.0059377350502365, g.covarianceVariance[0], 1e-12);
  // A residual at a grid point is noise times alpha, and the expected value is the mean of their
  // sizes: 0.1 * (1.02358 + 0.34232) / 2 = 0.06829.
  expectRelative(0.06829476292812128, c->calculateTrainingError(), 1e-12);
}

// ---- an independent dense GP of the product kernel -------------------------------------

struct Grid {
  // For factor j, the positions of its columns in the full input vector.
  std::vector<IndexVector> inputs;
  // One matrix per factor, with a row per point and a column per input of that factor.
  std::vector<Matrix> factors;
  // One row per output and one column per grid point, so the column count is the product of the
  // factors' row counts.
  Matrix values;
  // Length of the full input vector; randomGrid also uses it as the next free input position while
  // it adds factors.
  int64_t sizeX = 0;
};

// The grid point k as a full input vector, the first factor fastest.
std::vector<double> gridPoint(const Grid& g, int64_t k) {
  std::vector<double> x(static_cast<std::size_t>(g.sizeX));
  for (std::size_t j = 0; j < g.factors.size(); ++j) {
    // Reads k as a mixed-radix number whose lowest digit is the row of the first factor. With
    // factors of 3 and 2 points, k = 4 gives row 1 of the first, leaves k = 1, and gives row 1 of
    // the second. The digit must be taken before k is divided.
    const int64_t n = g.factors[j].rows, s = k % n;
    k /= n;
    for (int64_t q = 0; q < g.inputs[j].size; ++q) x[static_cast<std::size_t>(g.inputs[j][q])] = g.factors[j](s, q);
  }
  return x;
}

// Adds the exponents of all inputs before a single exp, which equals the product of the factors'
// kernels. With v = 0, p = 2 and a distance of 0.5 in one input the result is exp(-0.25).
double productKernel(const std::vector<double>& a, const std::vector<double>& b, const Vector& v, double p) {
  double s = 0;
  for (std::size_t q = 0; q < a.size(); ++q)
    s += std::exp(2 * v[static_cast<int64_t>(q)]) * std::pow(std::fabs(a[q] - b[q]), p);
  return std::exp(-s);
}

// Solves A X = B by Gaussian elimination with partial pivoting; returns log|det A|.
double solveDense(std::vector<std::vector<double>> A, std::vector<std::vector<double>>& B) {
  // A is a private copy that is destroyed by the elimination, while B is overwritten with X. A
  // must not be singular, since a zero pivot would be divided by; dense keeps clear of that by
  // adding noise to the diagonal.
  const std::size_t n = A.size();
  double logDet = 0;
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t p = i;
    for (std::size_t r = i + 1; r < n; ++r)
      if (std::fabs(A[r][i]) > std::fabs(A[p][i])) p = r;
    std::swap(A[i], A[p]);
    std::swap(B[i], B[p]);
    // Row swaps change only the sign of the determinant, so the sum of the logarithms of the
    // pivots' sizes is log|det A|.
    logDet += std::log(std::fabs(A[i][i]));
    // Clears column i above the pivot as well as below it, so A ends up diagonal and no back
    // substitution is needed.
    for (std::size_t r = 0; r < n; ++r) {
      if (r == i) continue;
      const double f = A[r][i] / A[i][i];
      // Starts at column i because the earlier columns of the pivot row are already zero.
      for (std::size_t c = i; c < n; ++c) A[r][c] -= f * A[i][c];
      for (std::size_t c = 0; c < B[r].size(); ++c) B[r][c] -= f * B[i][c];
    }
  }
  // The pivots are left unscaled during elimination, so the division by the diagonal happens once
  // here.
  for (std::size_t i = 0; i < n; ++i)
    for (double& b : B[i]) b /= A[i][i];
  return logDet;
}

struct DenseAnswer {
  // likelihoodCore is the negative log likelihood of one output, so outputs can be added up.
  double mean, variance, likelihoodCore;
};

// Mean, variance and the likelihood without priors for output i at x.
DenseAnswer dense(const Grid& g, const Params& p, double power, int64_t i, const std::vector<double>& x) {
  const int64_t N = g.values.cols;
  // The remainder lets one regularization serve all outputs: with length 1 the index is 0 for any
  // i, with length 2 both outputs have their own.
  const double d = std::exp(2 * p.regularization[i % p.regularization.size]);
  const double s2 = std::exp(2 * p.covarianceMagnitude[i]);
  std::vector<std::vector<double>> A(static_cast<std::size_t>(N), std::vector<double>(static_cast<std::size_t>(N)));
  std::vector<std::vector<double>> B(static_cast<std::size_t>(N), std::vector<double>(2));
  // A is the correlation matrix plus noise, with the magnitude s2 left out. The noise is therefore
  // relative to s2, and the mean does not depend on s2.
  for (int64_t a = 0; a < N; ++a) {
    const std::vector<double> pa = gridPoint(g, a);
    for (int64_t b = 0; b < N; ++b)
      A[static_cast<std::size_t>(a)][static_cast<std::size_t>(b)] =
          productKernel(pa, gridPoint(g, b), p.covarianceVariance, power) + (a == b ? d : 0.0);
    // Two right-hand sides share one elimination: column 0 becomes alpha, column 1 becomes A^-1
    // k(x).
    B[static_cast<std::size_t>(a)][0] = g.values(i, a);
    B[static_cast<std::size_t>(a)][1] = productKernel(pa, x, p.covarianceVariance, power);
  }
  // Keeps the kernel values at x, because solveDense overwrites B with the solution.
  std::vector<std::vector<double>> k = B;
  const double logDet = solveDense(A, B);
  double mean = 0, quad = 0, yAy = 0;
  for (int64_t a = 0; a < N; ++a) {
    mean += k[static_cast<std::size_t>(a)][1] * B[static_cast<std::size_t>(a)][0];
    quad += k[static_cast<std::size_t>(a)][1] * B[static_cast<std::size_t>(a)][1];
    yAy += g.values(i, a) * B[static_cast<std::size_t>(a)][0];
  }
  // The full covariance is s2 * A, so its quadratic form is yAy / s2 and its log determinant is
  // logDet + N ln s2.
  const double core = 0.5 * (yAy / s2 + logDet + static_cast<double>(N) * (std::log(s2) + std::log(2 * M_PI)));
  // Rounding can push quad slightly above 1, so the explained part is clamped before the noise is
  // added; the variance cannot fall below s2 * d.
  return {mean, s2 * (std::max(1.0 - quad, 0.0) + d), core};
}

// Random grids of 2 or 3 factors with 1 or 2 inputs each, two outputs.
Grid randomGrid(std::mt19937& rng) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Grid g;
  const int K = 2 + static_cast<int>(rng() % 2);
  for (int j = 0; j < K; ++j) {
    // Factors have 2 or 3 points, so a grid has at most 27 points and the dense solve stays cheap.
    const int64_t d = 1 + static_cast<int64_t>(rng() % 2), n = 2 + static_cast<int64_t>(rng() % 2);
    IndexVector inputs(d);
    // Consecutive positions give each input to exactly one factor in ascending order, which create
    // demands.
    for (int64_t q = 0; q < d; ++q) inputs[q] = g.sizeX + q;
    g.sizeX += d;
    Matrix points(n, d);
    for (int64_t s = 0; s < n; ++s)
      for (int64_t q = 0; q < d; ++q) points(s, q) = u(rng);
    g.inputs.push_back(inputs);
    g.factors.push_back(points);
  }
  int64_t N = 1;
  for (const Matrix& f : g.factors) N *= f.rows;
  g.values = Matrix(2, N);
  // The offset i gives the outputs different levels, so mixing them up would show in the
  // comparison.
  for (int64_t i = 0; i < 2; ++i)
    for (int64_t k = 0; k < N; ++k) g.values(i, k) = std::sin(3 * u(rng)) + static_cast<double>(i);
  return g;
}

TEST(TensoredGPCalculator, RandomGridsAgreeWithDenseProductKernel) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (int trial = 0; trial < 6; ++trial) {
    const Grid g = randomGrid(rng);
    const double power = 1.0 + u(rng);
    Vector v(g.sizeX);
    // v lies in [-0.5, 0.5), so the weights stay between e^-1 and e, well inside the bounds of
    // parameters.
    for (int64_t q = 0; q < g.sizeX; ++q) v[q] = -0.5 + u(rng);
    const Params p = parameters(v, vec({0.2, -0.3}), vec({-1.5, -2.0}));
    std::unique_ptr<TensoredGPCalculator> c(TensoredGPCalculator::create(g.inputs, g.factors, g.values, power));
    c->setModelParameters(p, false);
    std::vector<double> x(static_cast<std::size_t>(g.sizeX));
    for (double& xi : x) xi = u(rng);
    Vector F(2), V(2);
    Matrix dF(2, g.sizeX), dV(2, g.sizeX);
    c->valuePrediction(x.data(), 1, F.data, 1, dF.data, dF.ld, 1);
    c->errorVariancePrediction(x.data(), 1, V.data, 1, dV.data, dV.ld, 1);
    double core = 0;
    for (int64_t i = 0; i < 2; ++i) {
      const DenseAnswer a = dense(g, p, power, i, x);
      expectRelative(a.mean, F[i], 1e-10);
      expectRelative(a.variance, V[i], 1e-10);
      // The calculator's likelihood covers all outputs together, while dense answers for one, so
      // the cores are summed.
      core += a.likelihoodCore;
      for (int64_t q = 0; q < g.sizeX; ++q) {
        // The difference quotient has a truncation error of order h squared and a rounding error
        // near 1e-16 / h = 1e-10, which leaves room under the 1e-6 tolerance.
        const double h = 1e-6;
        std::vector<double> xp = x, xm = x;
        xp[static_cast<std::size_t>(q)] += h;
        xm[static_cast<std::size_t>(q)] -= h;
        const DenseAnswer ap = dense(g, p, power, i, xp), am = dense(g, p, power, i, xm);
        EXPECT_NEAR((ap.mean - am.mean) / (2 * h), dF(i, q), 1e-6);
        EXPECT_NEAR((ap.variance - am.variance) / (2 * h), dV(i, q), 1e-6);
      }
    }
    // The likelihood less its Beta prior (a = b = 2: -sum ln t(1 - t) + ln B(2, 2)).
    double prior = std::log(1.0 / 6.0);
    // The weight is mapped from its bounds to t in (0, 1): v = 0 gives t = 0.99 / 99.99 = 0.0099.
    // The weights are shared by the outputs, so the prior enters once per input and not once per
    // output.
    for (int64_t q = 0; q < g.sizeX; ++q) {
      const double t = (std::exp(2 * v[q]) - 0.01) / (100 - 0.01);
      prior -= std::log(t) + std::log(1 - t);
    }
    expectRelative(core + prior, c->calculateLikelihood(), 1e-10);
  }
}

TEST(TensoredGPCalculator, VarianceAtARoundingSizedNuggetAgreesWithAnExtendedPrecisionSolve) {
  // Branin standardized over a 12 x 12 grid of standardized inputs, with the hyper-parameters
  // that training settles on there: long length scales and a nugget of 6.4e-14, where the
  // covariance's condition number is near 1e15. The variance P0 - k' (K + d I)^-1 k is then
  // a difference many orders below its terms; the reference solves the dense system by a
  // Cholesky factorization in long double.
  const int n = 12, N = n * n;
  Matrix f0(n, 1), f1(n, 1), y(1, N);
  for (int s = 0; s < n; ++s) {
    // A grid of 12 equal steps standardized by its sample deviation.
    const double z = (s - 5.5) / std::sqrt(13.0);
    f0(s, 0) = z;
    f1(s, 0) = z;
  }
  const double pi = 3.14159265358979323846;
  // The first factor runs fastest, as in gridPoint: k % n selects x1 in [-5, 10] and k / n selects
  // x2 in [0, 15].
  for (int k = 0; k < N; ++k) {
    const double x1 = -5.0 + 15.0 * (k % n) / (n - 1), x2 = 15.0 * (k / n) / (n - 1);
    const double t = x2 - 5.1 / (4 * pi * pi) * x1 * x1 + 5 / pi * x1 - 6;
    y(0, k) = (t * t + 10 * (1 - 1 / (8 * pi)) * std::cos(x1) + 10 - 55.0) / 50.0;
  }
  std::unique_ptr<TensoredGPCalculator> c(TensoredGPCalculator::create({idx({0}), idx({1})}, {f0, f1}, y, 2.0));
  Params p = parameters(vec({-0.2588, -1.7433}), vec({1.4427}), vec({-15.1903}));
  c->setModelParameters(p, false);
  // The L suffix matters: it makes the product and the exp run in long double. A double exp would
  // put errors of double size into the reference.
  const long double w0 = std::exp(2.0L * p.covarianceVariance[0]), w1 = std::exp(2.0L * p.covarianceVariance[1]);
  const long double d = std::exp(2.0L * p.regularization[0]), s2 = std::exp(2.0L * p.covarianceMagnitude[0]);
  auto kernel = [&](long double a0, long double a1, long double b0, long double b1) {
    return std::exp(-w0 * (a0 - b0) * (a0 - b0) - w1 * (a1 - b1) * (a1 - b1));
  };
  std::vector<std::vector<long double>> L(N, std::vector<long double>(N, 0.0L));
  for (int a = 0; a < N; ++a)
    for (int b = 0; b <= a; ++b) {
      // Row-by-row Cholesky that fills the lower triangle only. An entry uses earlier columns of
      // its own row and row b up to its diagonal, so b must run upwards to a.
      long double v = kernel(f0(a % n, 0), f1(a / n, 0), f0(b % n, 0), f1(b / n, 0)) + (a == b ? d : 0.0L);
      for (int q = 0; q < b; ++q) v -= L[a][q] * L[b][q];
      L[a][b] = a == b ? std::sqrt(v) : v / L[b][b];
    }
  // The grid spans about -1.525 to 1.525, so a few points may fall just outside it.
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-1.6, 1.6);
  for (int trial = 0; trial < 8; ++trial) {
    const double x[2] = {u(rng), u(rng)};
    std::vector<long double> z(N);
    long double explained = 0.0L;
    for (int a = 0; a < N; ++a) {
      // Forward substitution for L z = k(x). The explained part k' A^-1 k is then the squared
      // length of z, and no backward solve is needed.
      long double v = kernel(x[0], x[1], f0(a % n, 0), f1(a / n, 0));
      for (int q = 0; q < a; ++q) v -= L[a][q] * z[q];
      z[a] = v / L[a][a];
      explained += z[a] * z[a];
    }
    // The subtraction is done in long double and narrowed afterwards; narrowing the terms first
    // would lose the small difference.
    const double expected = static_cast<double>(s2 * (1.0L - explained + d));
    double V = 0.0;
    c->errorVariancePrediction(x, 1, &V, 1, nullptr, 0, 0);
    // Purely relative on purpose: the floor of 1 in expectRelative would turn this into an
    // absolute allowance of 0.01, far too wide for variances this small.
    EXPECT_NEAR(expected, V, 1e-2 * expected) << "at (" << x[0] << ", " << x[1] << ")";
  }
}

TEST(TensoredGPCalculator, LikelihoodGradientMatchesCentralDifferences) {
  std::mt19937 rng(11);
  for (bool prior : {false, true}) {
    const Grid g = randomGrid(rng);
    Vector v(g.sizeX);
    for (int64_t q = 0; q < g.sizeX; ++q) v[q] = -0.3 + 0.1 * static_cast<double>(q);
    // A single regularization for two outputs, so its derivative has to collect the contributions
    // of both.
    Params p = parameters(v, vec({0.2, -0.3}), vec({-1.5}));
    if (prior) {
      p.magnitudePriorShape = std::log(1.5);
      p.magnitudePriorRate = std::log(0.7);
    }
    std::unique_ptr<TensoredGPCalculator> c(TensoredGPCalculator::create(g.inputs, g.factors, g.values, 1.7));
    c->setModelParameters(p, false);
    Params g0;
    c->calculateLikelihoodGradient(g0);
    g0.variancePriorA = p.variancePriorA;
    g0.variancePriorB = p.variancePriorB;
    // NaN marks an absent magnitude prior and keeps its two entries out of the vector. Without
    // this the gradient and the variables could differ in length.
    if (!prior) g0.magnitudePriorShape = g0.magnitudePriorRate = std::nan("");
    Vector analytic, x;
    TensoredGPCalculator::serializeModelVariables(g0, analytic);
    // Both vectors come from the same serializer, so entry k means the same variable in x and in
    // analytic.
    TensoredGPCalculator::serializeModelVariables(p, x);
    ASSERT_EQ(x.size, analytic.size);
    for (int64_t k = 0; k < x.size; ++k) {
      const double h = 1e-6;
      // Evaluates the likelihood with variable k moved by delta. Every call starts again from x
      // and p, so shifts do not add up, and q supplies the bounds and priors that the vector does
      // not carry. The calculator is left at the shifted point, which is why the gradient is
      // computed beforehand.
      auto at = [&](double delta) {
        Vector y = x.clone();
        y[k] += delta;
        Params q = p.clone();
        TensoredGPCalculator::deserializeModelVariables(y, q);
        c->setModelParameters(q, false);
        return c->calculateLikelihood();
      };
      EXPECT_NEAR((at(h) - at(-h)) / (2 * h), analytic[k], 1e-5 * std::max(1.0, std::fabs(analytic[k]))) << k;
    }
  }
}

TEST(TensoredGPCalculator, CreateAndParameterChecks) {
  const Matrix two = column({0.0, 1.0});
  const Matrix values = rowOf({1.0, 0.0});
  struct Case {
    std::function<void()> run;
    const char* text;
  };
  const Params ok = parameters(vec({0.0}), vec({0.0}), vec({0.0}));
  // Builds a fresh model with the given number of outputs, so the lengths in the message depend
  // only on the parameters passed.
  auto setOn = [&](Params p, int64_t outputs) {
    std::unique_ptr<TensoredGPCalculator> c(
        TensoredGPCalculator::create({idx({0})}, {two}, Matrix(outputs, 2, 0.5), 2.0));
    c->setModelParameters(p, false);
  };
  // Copies of a valid set, each spoilt in one field below, so only one check can be the cause of
  // the error.
  Params longReg = ok.clone(), var = ok.clone(), lower = ok.clone(), bound = ok.clone(), mag = ok.clone();
  longReg.regularization = vec({0.0, 0.0});
  var.covarianceVariance = vec({0.0, 0.0});
  lower.lowerCovarianceVariance = Vector();
  // The weight exp(6) = 403 exceeds 100; the message states the limits in terms of v.
  bound.covarianceVariance = vec({3.0});
  mag.covarianceMagnitude = vec({0.0, 0.0});
  // Three outputs accept one shared regularization or three of their own, so two are refused.
  Params three = parameters(vec({0.0}), vec({0.0, 0.0, 0.0}), vec({0.0, 0.0}));
  const Case cases[] = {
      {[&] {
         TensoredGPCalculator::create({idx({0}), idx({1})}, {two}, values, 2.0);
       },
       "Unconformed number of the cartesian factors: 2 != 1"},
      {[&] {
         TensoredGPCalculator::create({idx({0, 1})}, {Matrix(2, 3, 0.0)}, values, 2.0);
       },
       "Unconformed dimensionality of the cartesian factor #0: 2 != 3"},
      {[&] { TensoredGPCalculator::create({}, {}, values, 2.0); },
       "Different number of the input and output vectors: 0 != 2"},
      {[&] { TensoredGPCalculator::create({idx({0})}, {two}, values, 2.5); },
       "The Wlp covariance function power (2.5) is not in valid range [1., 2.]"},
      {[&] { TensoredGPCalculator::create({idx({0})}, {two}, values, std::nan("")); },
       "The Wlp covariance function power (nan) is not in valid range [1., 2.]"},
      {[&] {
         // The values have 2 * 2 = 4 columns, so the size checks pass and the repeated input 0 is
         // what fails.
         TensoredGPCalculator::create({idx({0}), idx({0})}, {two, two}, Matrix(1, 4, 0.0), 2.0);
       },
       "Invalid input index 0 of the cartesian factor #1: the factors must list every input 0..1 once, each in "
       "ascending order"},
      {[&] {
         // Both inputs are present, but in descending order, which is refused as well.
         TensoredGPCalculator::create({idx({1, 0})}, {Matrix(2, 2, 0.0)}, values, 2.0);
       },
       "Invalid input index 0 of the cartesian factor #0: the factors must list every input 0..1 once, each in "
       "ascending order"},
      {[&] { setOn(var, 1); }, "Invalid covariance variance vector length: 2 (1 expected)"},
      {[&] { setOn(mag, 1); }, "Invalid covariance magnitude vector length: 2 (1 expected)"},
      {[&] { setOn(longReg, 1); }, "Invalid regularization vector length: 2 (1 expected)"},
      {[&] { setOn(three, 3); }, "Invalid regularization vector length: 2 (3 or 1 expected)"},
      {[&] { setOn(lower, 1); }, "Invalid lower covariance variance bounds vector length: 0 (1 expected)"},
      {[&] { setOn(bound, 1); }, "The covariance variance parameter 3 is out of a priory bounds [-2.30259, 2.30259]"},
  };
  // Texts are compared in full, so rewording a message or reordering checks that overlap breaks
  // this test.
  for (const Case& c : cases) EXPECT_EQ(c.text, messageOf(c.run));
  // Powers 1 and 2 and a weight on its bound, or NaN, pass.
  for (double p : {1.0, 2.0}) delete TensoredGPCalculator::create({idx({0})}, {two}, values, p);
  Params edge = ok.clone(), nan = ok.clone();
  edge.covarianceVariance = vec({0.5 * std::log(100.0)});
  nan.covarianceVariance = vec({std::nan("")});
  std::unique_ptr<TensoredGPCalculator> c(TensoredGPCalculator::create({idx({0})}, {two}, values, 2.0));
  EXPECT_NO_THROW(c->validateModelParameters(edge));
  EXPECT_NO_THROW(c->validateModelParameters(nan));
}

TEST(TensoredGPCalculator, VariablesVector) {
  Params p = parameters(vec({0.1, 0.2, 0.3}), vec({0.4, 0.5}), vec({0.6}));
  Vector x;
  TensoredGPCalculator::serializeModelVariables(p, x);
  // Three weights, two magnitudes and one regularization; the bounds are not variables and take no
  // place.
  EXPECT_EQ(6, x.size);
  p.magnitudePriorShape = 0.7;
  p.magnitudePriorRate = 0.8;
  TensoredGPCalculator::serializeModelVariables(p, x);
  // A magnitude prior that is not NaN appends its shape and rate, in that order, at the end.
  ASSERT_EQ(8, x.size);
  EXPECT_EQ(0.7, x[6]);
  EXPECT_EQ(0.8, x[7]);
  Params q = p.clone();
  TensoredGPCalculator::deserializeModelVariables(x, q);
  Vector y;
  TensoredGPCalculator::serializeModelVariables(q, y);
  EXPECT_EQ(m::testing::values(x), m::testing::values(y));
  // Seven entries fit neither layout of this set, which takes 6 without the prior and 8 with it.
  p.magnitudePriorShape = std::nan("");
  EXPECT_EQ("The tensored GP model parameters does not conform to the variables vector given",
            messageOf([&] { TensoredGPCalculator::deserializeModelVariables(Vector(7, 0.0), p); }));
  // Missing upper bounds are enough for the whole set to count as empty, in both directions.
  p.upperCovarianceVariance = Vector();
  EXPECT_EQ("The tensored GP model parameters are empty",
            messageOf([&] { TensoredGPCalculator::serializeModelVariables(p, x); }));
  EXPECT_EQ("The tensored GP model parameters are empty",
            messageOf([&] { TensoredGPCalculator::deserializeModelVariables(x, p); }));
}

TEST(TensoredGPCalculator, UninitializedAndNullInputs) {
  // Parameters are deliberately not set, so the calls below must refuse to work.
  std::unique_ptr<TensoredGPCalculator> c(
      TensoredGPCalculator::create({idx({0})}, {column({0.0, 1.0})}, rowOf({1.0, 0.0}), 2.0));
  const char* text = "The tensored GP model has not been initialized yet!";
  double x = 0, f = 0;
  EXPECT_EQ(text, messageOf([&] { c->valuePrediction(&x, 1, &f, 1, nullptr, 1, 1); }));
  EXPECT_EQ(text, messageOf([&] { c->errorVariancePrediction(&x, 1, &f, 1, nullptr, 1, 1); }));
  EXPECT_EQ(text, messageOf([&] { c->calculateLikelihood(); }));
  EXPECT_EQ(text, messageOf([&] {
              Params g;
              c->calculateLikelihoodGradient(g);
            }));
  EXPECT_EQ(text, messageOf([&] { c->calculateTrainingError(); }));
  EXPECT_EQ(text, messageOf([&] { c->createSmoothClone(Matrix(1, 1, 0.5)); }));
  const std::unique_ptr<TensoredGPCalculator> t = oneFactorModel();
  // With no output requested there is nothing to read from X, so a null X is accepted; asking for
  // a value makes it an error.
  EXPECT_NO_THROW(t->valuePrediction(nullptr, 1, nullptr, 1, nullptr, 1, 1));
  EXPECT_EQ("NULL pointer to the input vector X given",
            messageOf([&] { t->valuePrediction(nullptr, 1, &f, 1, nullptr, 1, 1); }));
  EXPECT_EQ("The input vectors X and Y have different dimensionality: 5 != 6",
            messageOf([&] { TensoredGPCalculator::parallel_dot(Vector(5, 1.0), Vector(6, 1.0)); }));
  std::vector<Vector> work;
  EXPECT_EQ("Invalid or unsupported variability calculation mode",
            messageOf([&] { t->calculateVariablity(0, 0.0, work, 3); }));
  // Raising the second argument lowers the result, down to almost nothing at 1e12.
  EXPECT_GT(t->calculateVariablity(0, 0.0, work, 0), t->calculateVariablity(0, 1e3, work, 0));
  EXPECT_LT(t->calculateVariablity(0, 1e12, work, 0), 1e-20);
}

TEST(TensoredGPCalculator, GroupsOutputsByNoiseAndChunks) {
  std::unique_ptr<TensoredGPCalculator> c(
      TensoredGPCalculator::create({idx({0})}, {column({0.0, 1.0})}, Matrix(3, 2, 0.5), 2.0));
  c->setModelParameters(parameters(vec({0.0}), vec({0.0, 0.3, 0.0}), vec({-1.0, -1.0, -2.0})), false);
  std::vector<IndexVector> groups;
  c->groupOutputsByNoise(groups);
  // Outputs 0 and 1 share regularization -1 and form one group; output 2 with -2 has the smaller
  // noise and comes first. Within a group the outputs keep ascending order.
  ASSERT_EQ(2u, groups.size());
  EXPECT_EQ(1, groups[0].size);
  EXPECT_EQ(2, groups[0][0]);
  ASSERT_EQ(2, groups[1].size);
  EXPECT_EQ(0, groups[1][0]);
  EXPECT_EQ(1, groups[1][1]);
  // Equal noise: variances in the ratio of the magnitudes.
  double x = 0.3;
  Vector V(3);
  c->errorVariancePrediction(&x, 1, V.data, 1, nullptr, 1, 1);
  // With equal noise the bracketed part of the variance is the same, so the ratio is exp(2 * (0.3
  // - 0)) = exp(0.6).
  expectRelative(std::exp(0.6), V[1] / V[0], 1e-14);
  // Chunk lengths from the point count alone.
  EXPECT_EQ(32, TensoredGPCalculator::chunkLength(1000));
  // Forty points make five chunks of 8, and 11 points a single chunk.
  EXPECT_EQ(8, TensoredGPCalculator::chunkLength(40));
  EXPECT_EQ(11, TensoredGPCalculator::chunkLength(11));
}

TEST(TensoredGPCalculator, RecordRoundTripAndRefusedRecords) {
  std::mt19937 rng(3);
  const Grid g = randomGrid(rng);
  std::unique_ptr<TensoredGPCalculator> c(TensoredGPCalculator::create(g.inputs, g.factors, g.values, 1.5));
  Vector v(g.sizeX, -0.2);
  c->setModelParameters(parameters(v, vec({0.1, 0.2}), vec({-1.0})), false);
  const Bytes bytes = bytesOf([&](vex::qx::IFile* f) { c->save(f); });
  auto in = m::testing::reader(bytes);
  ASSERT_GT(bytes.size(), 100u);
  std::unique_ptr<TensoredGPCalculator> loaded(m::ObjectLoader<TensoredGPCalculator>::load(in.get()));
  // Saving the loaded object again must reproduce the bytes, which shows that nothing in the
  // record is lost or rounded on the way.
  EXPECT_EQ(bytes, bytesOf([&](vex::qx::IFile* f) { loaded->save(f); }));
  for (int64_t k = 0; k < c->gridSize(); ++k)
    EXPECT_EQ(c->posterior.posteriorAlpha(1, k), loaded->posterior.posteriorAlpha(1, k));
  // A calculator without parameters saves and loads, and stays uninitialized.
  std::unique_ptr<TensoredGPCalculator> bare(TensoredGPCalculator::create(g.inputs, g.factors, g.values, 1.5));
  const Bytes bareBytes = bytesOf([&](vex::qx::IFile* f) { bare->save(f); });
  auto bareIn = m::testing::reader(bareBytes);
  SCOPED_TRACE("bare");
  std::unique_ptr<TensoredGPCalculator> bareLoaded(m::ObjectLoader<TensoredGPCalculator>::load(bareIn.get()));
  // Loading must not turn missing parameters into a usable model.
  EXPECT_FALSE(bareLoaded->initialized());
  EXPECT_EQ(bareBytes, bytesOf([&](vex::qx::IFile* f) { bareLoaded->save(f); }));
  // Records that create refuses: the index vectors do not partition the inputs.
  auto record = [&](const IndexVector& first) {
    // Writes a record by hand in the order load reads it: header, factor count, index vector and
    // points, power, values, parameters and a closing vector. It contains no posterior, so load
    // has to rebuild that. A change of the format has to be repeated here.
    return bytesOf([&](vex::qx::IFile* f) {
      qv::k4core::beginObjectSave(f, m::signatures::GP_TensoredGPCalculator_V1);
      const unsigned int K = 1;
      vex::qx::ifile::raw_save<unsigned int>(f, 1, &K);
      la::saveIndexVector(f, first);
      la::saveMatrix(f, column({0.0, 1.0}));
      const double p = 2.0;
      vex::qx::ifile::raw_save<double>(f, 1, &p);
      la::saveMatrix(f, rowOf({1.0, 0.0}));
      parameters(vec({0.0}), vec({0.0}), vec({0.0})).save(f);
      la::saveVector(f, Vector(1, 0.0));
    });
  };
  {
    // The same record with a valid index loads, so the refusals below are due to the index alone.
    const Bytes accepted = record(idx({0}));
    auto good = m::testing::reader(accepted);
    delete m::ObjectLoader<TensoredGPCalculator>::load(good.get());
  }
  // With one input only index 0 is valid; these are just past the end, negative and far outside.
  // The error must arrive as a stream read error, as for other bad records.
  for (int64_t bad : {int64_t{1}, int64_t{-1}, int64_t{1000000}}) {
    const Bytes refused = record(idx({bad}));
    auto f = m::testing::reader(refused);
    EXPECT_THROW(m::ObjectLoader<TensoredGPCalculator>::load(f.get()), ex::IOStreamReadError) << bad;
  }
}

TEST(TensoredGPCalculator, ClonesAndSmoothing) {
  const std::unique_ptr<TensoredGPCalculator> c = oneFactorModel();
  // A nonzero value to start from, so the zero seen in the clone shows that flags are not carried
  // over.
  c->flags = 5;
  std::unique_ptr<TensoredGPCalculator> copy(c->clone()), bare(c->cloneWithoutErrorPrediction());
  EXPECT_EQ(0u, copy->flags);
  EXPECT_TRUE(bare->hasFlag(2));
  double x = 0.4, a = 0, b = 0;
  c->valuePrediction(&x, 1, &a, 1, nullptr, 1, 1);
  copy->valuePrediction(&x, 1, &b, 1, nullptr, 1, 1);
  // Exact equality: a clone must predict the same bits as its source, not merely close values.
  EXPECT_EQ(a, b);
  std::unique_ptr<TensoredGPCalculator> smooth(c->createSmoothClone(Matrix(1, 1, 0.7)));
  ASSERT_TRUE(smooth);
  EXPECT_GT(smooth->smoothingRegularization[0], 0.0);
  double v0 = 0, v1 = 0;
  c->errorVariancePrediction(&x, 1, &v0, 1, nullptr, 1, 1);
  smooth->errorVariancePrediction(&x, 1, &v1, 1, nullptr, 1, 1);
  // Smoothing adds regularization, so the smoothed model has to report a larger variance at the
  // same point.
  EXPECT_GT(v1, v0);
}

}  // namespace
