// Static smoothing of the basic HDA approximator: the smoothing record's checks, the
// variability of the output layer solved again under a penalty, and the smoothed copies
// in every weights mode, checked against an independent solve. The variability runs its
// reduction on the worker pool.

#include "linalg/SparseMatrix.h"
#include "tarn/hda/HdaTestSupport.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {
namespace {

using namespace testing;
namespace ex = ::qv::toolbox::exception;
using linalg::SparseMatrix;
using Mode = HDAStaticSmoothingParameters::LinearRegressionMode;

SparseMatrix sparse(const Matrix& dense) {
  SparseMatrix s(dense.rows, dense.cols, SparseMatrix::CompressedRows);
  s.init(dense);
  return s;
}

// The solution of A t = c by Gaussian elimination with partial pivoting (A unchanged).
Values solve(const Matrix& given, Values c) {
  // Copying a Matrix shares its storage, so elimination works on a clone; otherwise it would
  // overwrite the record that the caller goes on using. The right side c arrives by value and may
  // be changed freely.
  Matrix A = given.clone();
  const int64_t n = A.rows;
  for (int64_t k = 0; k < n; ++k) {
    // The row with the largest absolute entry in column k becomes the pivot row. A must be
    // regular: if the whole rest of the column is zero, the division by A(k, k) below has no
    // finite result.
    int64_t p = k;
    for (int64_t i = k + 1; i < n; ++i)
      if (std::fabs(A(i, k)) > std::fabs(A(p, k))) p = i;
    for (int64_t j = 0; j < n; ++j) std::swap(A(k, j), A(p, j));
    std::swap(c[static_cast<std::size_t>(k)], c[static_cast<std::size_t>(p)]);
    for (int64_t i = k + 1; i < n; ++i) {
      // The factor is saved before the row update, since the first step of that update, j = k,
      // overwrites A(i, k).
      const double f = A(i, k) / A(k, k);
      for (int64_t j = k; j < n; ++j) A(i, j) -= f * A(k, j);
      c[static_cast<std::size_t>(i)] -= f * c[static_cast<std::size_t>(k)];
    }
  }
  Values t(static_cast<std::size_t>(n));
  // Back substitution runs from the last unknown up, because t[k] needs each t[j] with j > k.
  for (int64_t k = n - 1; k >= 0; --k) {
    double s = c[static_cast<std::size_t>(k)];
    for (int64_t j = k + 1; j < n; ++j) s -= A(k, j) * t[static_cast<std::size_t>(j)];
    t[static_cast<std::size_t>(k)] = s / A(k, k);
  }
  return t;
}

// A regression of two outputs on the two inputs (psi = x) of six points: the Gram matrix
// with the constant regressor last (modes 0 and 2) or without it, plus a ridge level, and
// one curvature matrix per input.
struct Regression {
  HDAStaticSmoothingParameters record;
  Matrix V;
  Vector b;
};

// Builds the record first and then solves its unsmoothed system for V and b. The model is
// therefore the zero-smoothing solution of its own record, which the tests with zero factors rely
// on.
Regression regression(int32_t mode) {
  const Rows X = {{0.1, 0.5}, {0.9, -0.3}, {-0.4, 0.2}, {0.6, 0.8}, {-0.7, -0.9}, {0.3, 0.0}};
  const Rows Y = {{1.0, 0.2}, {2.1, -0.4}, {0.3, 0.1}, {1.9, 1.2}, {-0.2, -1.1}, {1.1, 0.3}};
  const bool withBias = mode == Mode::ExtendedCholesky || mode == Mode::ExtendedPseudoInverse;
  const int64_t q = withBias ? 3 : 2;
  Regression r;
  r.record.mode = mode;
  r.record.penalizedCovariance = Matrix(q, q, 0.0);
  r.record.crossCovariance = Matrix(q, 2, 0.0);
  for (std::size_t p = 0; p < X.size(); ++p) {
    // The third entry is the constant regressor; with q = 2 the loops do not reach it. Summed over
    // the points, entry (0, 0) is 0.01 + 0.81 + 0.16 + 0.36 + 0.49 + 0.09 = 1.92, and entry (2,
    // 2), where present, is 6.
    const double row[3] = {X[p][0], X[p][1], 1.0};
    for (int64_t i = 0; i < q; ++i) {
      for (int64_t j = 0; j < q; ++j) r.record.penalizedCovariance(i, j) += row[i] * row[j];
      for (int64_t o = 0; o < 2; ++o) r.record.crossCovariance(i, o) += row[i] * Y[p][static_cast<std::size_t>(o)];
    }
  }
  r.record.zeroSmoothingRegularization = withBias ? 1e-3 : 0.0;
  // The ridge is added to the stored matrix itself, the constant's entry included, so (0, 0)
  // becomes 1.921 in modes 0 and 2. The level kept in the record describes what the matrix already
  // contains.
  for (int64_t i = 0; i < q; ++i) r.record.penalizedCovariance(i, i) += r.record.zeroSmoothingRegularization;
  // With a constant regressor the third row and column stay zero, so the bias is not penalised. On
  // the two inputs w0*S0 + w1*S1 is [4 w0, w0; w0, 2 w1], positive definite for w0 > 0 and w1 > w0
  // / 8. S0 alone is indefinite, so new cases should keep to that range.
  Matrix S0(q, q, 0.0), S1(q, q, 0.0);
  S0(0, 0) = 4.0;
  S0(0, 1) = S0(1, 0) = 1.0;
  S1(1, 1) = 2.0;
  r.record.smoothingMatrices = {sparse(S0), sparse(S1)};
  r.record.outputwiseSmoothingRegularization = Vector(2, 0.0);
  r.V = Matrix(2, 2);
  r.b = Vector(2, 0.0);
  // The outputs share one matrix and differ in the right side, so each is solved separately and
  // fills row o of V. Without the constant regressor b stays zero.
  for (int64_t o = 0; o < 2; ++o) {
    Values c(static_cast<std::size_t>(q));
    for (int64_t i = 0; i < q; ++i) c[static_cast<std::size_t>(i)] = r.record.crossCovariance(i, o);
    const Values t = solve(r.record.penalizedCovariance, c);
    r.V(o, 0) = t[0];
    r.V(o, 1) = t[1];
    if (withBias) r.b[o] = t[2];
  }
  return r;
}

std::unique_ptr<BasicApproximator> model(const Regression& r) {
  return std::unique_ptr<BasicApproximator>(BasicApproximator::create(
      std::shared_ptr<SomeFunction>(LinearFunctionsCollection::create(2)), r.V, r.b, r.record));
}

// The weights and bias of output o as the coefficients of the mode's regression.
Values coefficients(const BasicApproximator& a, int64_t o, bool withBias) {
  // The order is that of the Gram matrix, inputs first and constant last, so the result compares
  // with solve entry by entry.
  Values t = {a.weights()(o, 0), a.weights()(o, 1)};
  if (withBias) t.push_back(a.bias()[o]);
  return t;
}

TEST(StaticSmoothing, AllFactorsZeroLeaveTheModelAsItIs) {
  // Mode 4 runs here with a record that regression gives no elastic-net parameters; a copy with
  // the model's own weights is still expected.
  for (const int32_t mode : {0, 1, 2, 3, 4}) {
    SCOPED_TRACE(mode);
    const Regression r = regression(mode);
    const auto a = model(r);
    const auto& s = dynamic_cast<const StaticallySmoothableFunction&>(*a);
    EXPECT_FALSE(s.isSmoothed());
    // A 1-by-1 factor matrix applies its one factor to both outputs and both curvature matrices.
    const std::unique_ptr<SomeFunction> copy(s.createSmoothClone(Matrix(1, 1, 0.0), true));
    ASSERT_TRUE(copy);
    const auto& b = dynamic_cast<const BasicApproximator&>(*copy);
    for (int64_t o = 0; o < 2; ++o) {
      // The model's weights come from the elimination in this file, so agreement is asked for up
      // to rounding and not bit by bit.
      EXPECT_TRUE(close(r.V(o, 0), b.weights()(o, 0), 1e-10));
      EXPECT_TRUE(close(r.V(o, 1), b.weights()(o, 1), 1e-10));
      EXPECT_TRUE(close(r.b[o], b.bias()[o], 1e-10));
    }
    EXPECT_FALSE(dynamic_cast<const StaticallySmoothableFunction&>(b).isSmoothed());
    // Modes 1 and 3 keep the model's bias, mode 4 a copy of it.
    if (mode == 1 || mode == 3) {
      // Comparing the data pointers tells shared storage from equal numbers in a separate vector.
      EXPECT_EQ(a->bias().data, b.bias().data);
    }
    if (mode == 4) {
      EXPECT_NE(a->bias().data, b.bias().data);
    }
    EXPECT_EQ(a->regressors().get(), b.regressors().get());
  }
}

TEST(StaticSmoothing, SmoothedWeightsSolveThePenalizedSystem) {
  struct Case {
    Matrix factors;
    bool outputMajor;
    // The factor of smoothing matrix j for output o.
    std::function<double(int64_t, int64_t)> omega;
  };
  // A 1-by-2 factor matrix can be read two ways. With outputMajor true its columns are the
  // curvature matrices, so both outputs get 0.2 for S0 and 0.8 for S1. With false its columns are
  // the outputs, so output 0 gets 0.3 and output 1 gets 0.9 for both matrices.
  const Case cases[] = {
      {Matrix(1, 1, 0.5), true, [](int64_t, int64_t) { return 0.5; }},
      {mat({{0.2, 0.8}}), true, [](int64_t, int64_t j) { return j == 0 ? 0.2 : 0.8; }},
      {mat({{0.3, 0.9}}), false, [](int64_t o, int64_t) { return o == 0 ? 0.3 : 0.9; }},
  };
  // Mode 4 is left to the next test, because an l1 penalty makes the weights the result of a
  // minimisation and not of one linear solve.
  for (const int32_t mode : {0, 1, 2, 3}) {
    const bool withBias = mode == 0 || mode == 2;
    const Regression r = regression(mode);
    const auto a = model(r);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(mode) + " " + std::to_string(c.factors.cols));
      const std::unique_ptr<SomeFunction> copy(
          dynamic_cast<const StaticallySmoothableFunction&>(*a).createSmoothClone(c.factors, c.outputMajor));
      ASSERT_TRUE(copy);
      const auto& b = dynamic_cast<const BasicApproximator&>(*copy);
      EXPECT_TRUE(dynamic_cast<const StaticallySmoothableFunction&>(b).isSmoothed());
      const int64_t q = r.record.penalizedCovariance.rows;
      for (int64_t o = 0; o < 2; ++o) {
        // The penalty level is read back from the copy, since the test does not fix how it is
        // chosen. What is checked is that the level is positive and that the weights solve the
        // system with exactly this level.
        const double lambda = b.smoothing().outputwiseSmoothingRegularization[o];
        EXPECT_GT(lambda, 0.0);
        // Cloned because the penalty is added in place; without it each output and case would
        // start from the penalised matrix of the one before.
        Matrix A = r.record.penalizedCovariance.clone();
        for (std::size_t j = 0; j < 2; ++j) {
          const Matrix S = r.record.smoothingMatrices[j].dense();
          for (int64_t u = 0; u < q; ++u)
            for (int64_t v = 0; v < q; ++v) A(u, v) += lambda * c.omega(o, static_cast<int64_t>(j)) * S(u, v);
        }
        Values rhs(static_cast<std::size_t>(q));
        for (int64_t u = 0; u < q; ++u) rhs[static_cast<std::size_t>(u)] = r.record.crossCovariance(u, o);
        const Values want = solve(A, rhs), got = coefficients(b, o, withBias);
        for (int64_t u = 0; u < q; ++u)
          EXPECT_TRUE(close(want[static_cast<std::size_t>(u)], got[static_cast<std::size_t>(u)], 1e-9))
              << o << " " << u;
      }
    }
  }
}

TEST(StaticSmoothing, IndefiniteSystemsAndRefusals) {
  // A Gram matrix that is not positive definite: null in the Cholesky modes; the
  // pseudo-inverse modes still solve.
  for (const int32_t mode : {0, 1, 2, 3}) {
    Regression r = regression(mode);
    // The diagonal entries are near 1.9, so 1.92 * 1.83 - 100 * 100 is far below zero and the
    // leading 2-by-2 block is indefinite. V and b still come from the original matrix, so the
    // model itself can be built.
    r.record.penalizedCovariance(0, 1) = r.record.penalizedCovariance(1, 0) = 100.0;
    const auto a = model(r);
    const std::unique_ptr<SomeFunction> copy(
        dynamic_cast<const StaticallySmoothableFunction&>(*a).createSmoothClone(Matrix(1, 1, 0.0), true));
    EXPECT_EQ(mode >= 2, copy != nullptr) << mode;
  }
  Regression withNet = regression(Mode::ElasticNet);
  auto net = std::make_shared<ElasticNetCV::ElasticNetParameters>();
  // One pair per output, the l1 weight first and the l2 weight second: output 0 has l1 = 0.1 and
  // l2 = 0.2.
  net->penalties = {{0.1, 0.2}, {0.3, 0.4}};
  // The tight tolerance and the large iteration limit keep the solver's own error below the 1e-9
  // of the comparisons.
  net->tolerance = 1e-15;
  net->maxIterations = 100000;
  net->outputNorms = vec({1, 1});
  net->outputMeans = vec({0.5, -0.25});
  net->inputMeans = vec({0.1, 0.2});
  withNet.record.elasticNetParameters = net;
  const auto a = model(withNet);
  const auto& s = dynamic_cast<const StaticallySmoothableFunction&>(*a);
  {
    // Elastic-net smoothing solves each output's stored problem again: at zero smoothing
    // the minimiser of 1/2 b'Ab - c'b + l1 |b|_1 + l2/2 |b|^2, found here by proximal
    // gradient steps, with the intercept from the stored means.
    const std::unique_ptr<SomeFunction> copy(s.createSmoothClone(Matrix(1, 1, 0.0), true));
    ASSERT_TRUE(copy);
    const auto& b = dynamic_cast<const BasicApproximator&>(*copy);
    const Matrix& A = withNet.record.penalizedCovariance;
    for (int64_t o = 0; o < 2; ++o) {
      const double l1 = net->penalties[static_cast<std::size_t>(o)].first;
      const double l2 = net->penalties[static_cast<std::size_t>(o)].second;
      // The sum in the denominator exceeds the largest eigenvalue of A + l2 I, which keeps the
      // iteration convergent. For output 0 it is 1.92 + 0.81 + 1.83 + 0.2 + 1 = 5.76, a step of
      // about 0.174.
      const double step = 1 / (std::fabs(A(0, 0)) + std::fabs(A(0, 1)) + std::fabs(A(1, 1)) + l2 + 1);
      double beta[2] = {0, 0};
      for (int it = 0; it < 200000; ++it) {
        // Both new entries are computed from the same old beta; writing into beta directly would
        // let the second use the updated first.
        double next[2];
        for (int j = 0; j < 2; ++j) {
          // Gradient of the smooth part alone, A b - c + l2 b. The l1 term has no derivative at
          // zero and is handled by the thresholding that follows.
          const double g = A(j, 0) * beta[0] + A(j, 1) * beta[1] - withNet.record.crossCovariance(j, o) + l2 * beta[j];
          const double u = beta[j] - step * g;
          // Soft thresholding moves u towards zero by step * l1 and gives exactly zero within that
          // distance, so a coefficient can vanish.
          next[j] = u > step * l1 ? u - step * l1 : (u < -step * l1 ? u + step * l1 : 0.0);
        }
        beta[0] = next[0];
        beta[1] = next[1];
      }
      EXPECT_NEAR(beta[0], b.weights()(o, 0), 1e-9) << o;
      EXPECT_NEAR(beta[1], b.weights()(o, 1), 1e-9) << o;
      // The constants 0.1 and 0.2 are the inputMeans set above and must change with them.
      EXPECT_NEAR(net->outputMeans[o] - beta[0] * 0.1 - beta[1] * 0.2, b.bias()[o], 1e-9) << o;
    }
  }
  // The factors are checked by the layer.
  EXPECT_THROW(s.createSmoothClone(Matrix(3, 1, 0.0), true), ex::WrongArgumentException);
  EXPECT_THROW(s.createSmoothClone(Matrix(1, 1, 1.5), true), ex::WrongArgumentException);
  // NaN gets its own case because it compares false with any bound, so a plain range test could
  // let it through.
  EXPECT_THROW(s.createSmoothClone(Matrix(1, 1, kNaN), true), ex::WrongArgumentException);

  // Stripped: the same numbers without the interface.
  const auto b = model(regression(Mode::ExtendedCholesky));
  const std::unique_ptr<SomeFunction> stripped(
      dynamic_cast<const StaticallySmoothableFunction&>(*b).stripSmoothingInterface());
  EXPECT_FALSE(dynamic_cast<const StaticallySmoothableFunction*>(stripped.get()));
  const double x[2] = {0.4, -0.2};
  double f[2], g[2];
  b->calc(x, 1, f, 1, nullptr, 0, GradientFMajor);
  stripped->calc(x, 1, g, 1, nullptr, 0, GradientFMajor);
  // Exact equality is intended: removing the interface must not change the evaluation even in the
  // last bit.
  EXPECT_EQ(Values(f, f + 2), Values(g, g + 2));
  // Without smoothing matrices there is no interface.
  Regression plain = regression(Mode::ExtendedCholesky);
  // A default record replaces the filled one while V and b stay, so the missing interface can only
  // come from the record.
  plain.record = HDAStaticSmoothingParameters();
  EXPECT_FALSE(dynamic_cast<const StaticallySmoothableFunction*>(model(plain).get()));
}

TEST(StaticSmoothing, RecordChecks) {
  const HDAStaticSmoothingParameters good = regression(Mode::ExtendedCholesky).record;
  EXPECT_NO_THROW(good.validate(2, 2, 2));
  // A default record passes with unrelated sizes, so a model without smoothing needs no matching
  // dimensions.
  EXPECT_NO_THROW(HDAStaticSmoothingParameters().validate(5, 7, 9));
  struct Case {
    std::function<void(HDAStaticSmoothingParameters&)> damage;
    std::string message;
  };
  // Each case damages one part of a good mode 0 record and expects the exact message. Changing
  // just the mode to 1 is enough for the second: that mode has no constant regressor, so the
  // 3-by-3 matrix no longer fits the expected 2-by-2.
  const Case cases[] = {
      {[](auto& r) { r.mode = 5; }, "Invalid or unsupported mode of linear regression weights calculation."},
      {[](auto& r) { r.mode = 1; }, "Invalid penalized covariance matrix dimensionality: 3-by-3 (2-by-2 expected)"},
      {[](auto& r) { r.crossCovariance = Matrix(3, 1); },
       "Invalid cross covariance matrix dimensionality: 3-by-1 (3-by-2 expected)"},
      {[](auto& r) { r.smoothingMatrices.pop_back(); }, "Invalid number of smoothing matrices: 1 (2 expected)"},
      {[](auto& r) { r.smoothingMatrices[1] = sparse(Matrix(2, 2, 1.0)); },
       "Invalid dimensionality of smoothing matrix #1: 2-by-2 (3-by-3 expected)"},
      {[](auto& r) { r.zeroSmoothingRegularization = kNaN; }, "Zero-smoothing regularization level is NaN"},
      {[](auto& r) { r.outputwiseSmoothingRegularization = Vector(3, 0.0); },
       "Invalid dimensionality of outputwise smoothing regularization: 3 (2 expected)"},
      {[](auto& r) { r.outputwiseSmoothingRegularization[1] = kNaN; },
       "Smoothing regularization contains NaN value(s)"},
  };
  for (const Case& c : cases) {
    HDAStaticSmoothingParameters r = good;
    // Copying the record shares this vector's storage, and the last case writes NaN into it in
    // place. Without the clone the NaN would reach good and make the final check of this test
    // fail.
    r.outputwiseSmoothingRegularization = good.outputwiseSmoothingRegularization.clone();
    c.damage(r);
    EXPECT_EQ(c.message, messageOf([&] { r.validate(2, 2, 2); }));
  }
  // An empty curvature matrix of another shape passes.
  HDAStaticSmoothingParameters r = good;
  // The 2-by-2 matrix of ones in the cases is refused for its shape; this one differs in having no
  // entries.
  r.smoothingMatrices[0] = SparseMatrix(5, 5, SparseMatrix::CompressedRows);
  EXPECT_NO_THROW(r.validate(2, 2, 2));
}

TEST(StaticSmoothing, VariabilityOfTheOutputLayer) {
  const Regression r = regression(Mode::ExtendedCholesky);
  EXPECT_EQ(nullptr, HDAStaticSmoothingParameters().createVariabilityCalculator(vec({1.0})));
  // An output of -1 stands for both outputs together. The mode comes as a plain integer so that a
  // value outside the enumeration can be passed too.
  const auto variability = [&](int64_t output, const Values& weights, double lambda, int kind,
                               const HDAStaticSmoothingParameters& record) {
    std::unique_ptr<TA::VariabilityCalculator> c(record.createVariabilityCalculator(output, vec(weights)));
    // The starting value -7 matches none of the expected results, so a calculator that leaves the
    // result untouched is noticed.
    Vector result(1, -7.0);
    c->calculate(vec({lambda}), result, static_cast<TA::VariabilityCalculator::VariabilityCalculationMode>(kind));
    return result[0];
  };
  // The energy sum of H(i, j) W_i . W_j over the independently solved weights.
  const auto energy = [&](int64_t output, const Values& omega, double lambda) {
    const int64_t q = 3;
    Matrix H(q, q, 0.0);
    for (std::size_t j = 0; j < 2; ++j) {
      const Matrix S = r.record.smoothingMatrices[j].dense();
      for (int64_t u = 0; u < q; ++u)
        for (int64_t v = 0; v < q; ++v) H(u, v) += omega[j] * S(u, v);
    }
    // The penalty level enters the system through lambda * H, while the energy below uses H
    // without lambda. At lambda = 0 the energy is thus still positive, and that of the unsmoothed
    // weights.
    Matrix A = r.record.penalizedCovariance.clone();
    for (int64_t u = 0; u < q; ++u)
      for (int64_t v = 0; v < q; ++v) A(u, v) += lambda * H(u, v);
    std::vector<Values> W;
    for (int64_t o = 0; o < 2; ++o) {
      if (output >= 0 && o != output) continue;
      Values c(3);
      for (int64_t u = 0; u < q; ++u) c[static_cast<std::size_t>(u)] = r.record.crossCovariance(u, o);
      W.push_back(solve(A, c));
    }
    double V = 0.0;
    for (int64_t u = 0; u < q; ++u)
      for (int64_t v = 0; v < q; ++v)
        for (const Values& w : W) V += H(u, v) * w[static_cast<std::size_t>(u)] * w[static_cast<std::size_t>(v)];
    return V;
  };
  for (const int64_t output : {-1, 0, 1}) {
    SCOPED_TRACE(output);
    // A single weight serves both curvature matrices, so {0.5} given to the calculator must match
    // {0.5, 0.5} here. Kinds 0, 1 and 2 return V, log V and log(1 + V) of the same energy.
    const double V0 = energy(output, {0.5, 0.5}, 0.0);
    EXPECT_TRUE(close(V0, variability(output, {0.5}, 0.0, 0, r.record), 1e-10));
    EXPECT_TRUE(close(std::log(V0), variability(output, {0.5}, 0.0, 1, r.record), 1e-10));
    EXPECT_TRUE(close(std::log1p(V0), variability(output, {0.5}, 0.0, 2, r.record), 1e-10));
    // One weight per curvature matrix, and a penalty that lowers the energy.
    const double V1 = energy(output, {0.25, 2.0}, 0.7);
    EXPECT_TRUE(close(V1, variability(output, {0.25, 2.0}, 0.7, 0, r.record), 1e-10));
    // Compares two values of the independent solve, confirming that a larger lambda gives smoother
    // weights in this example.
    EXPECT_LT(energy(output, {0.25, 2.0}, 5.0), V1);
  }
  EXPECT_THROW(variability(-1, {1.0}, 0.0, 3, r.record), ex::WrongArgumentException);
  // Mode 1 with a Gram matrix that the penalty cannot make positive definite.
  Regression indefinite = regression(Mode::CenteredCholesky);
  indefinite.record.penalizedCovariance(0, 1) = indefinite.record.penalizedCovariance(1, 0) = 100.0;
  // A failed factorisation is reported as infinity and not by an exception, here in the
  // logarithmic kind. Lambda is 0, so the penalty adds nothing to the matrix.
  EXPECT_EQ(std::numeric_limits<double>::infinity(), variability(-1, {1.0}, 0.0, 1, indefinite.record));
  // The pseudo-inverse modes give the same energy as the solve where the system is regular.
  const Regression pseudo = regression(Mode::ExtendedPseudoInverse);
  EXPECT_TRUE(close(variability(-1, {0.5}, 0.3, 0, r.record), variability(-1, {0.5}, 0.3, 0, pseudo.record), 1e-8));
}

}  // namespace
}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
