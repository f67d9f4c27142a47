// The trust-region step calculator against independent computations: the gradient and the
// Gauss-Newton matrix against central differences of the residuals, the step against the
// shifted system it solves (inside the radius and on it), the choice of the reduced
// Hessian size, the step norm and the refusal before any Hessian; and the HP-algorithm
// phase: it lowers the validation error and restores the best parameters, reports the
// limit plus one, has nothing to tune for a fixed design and stops with the overflow
// result when the shift cannot make the matrix factorisable.

#include "tarn/hda/training/TrustRegion.h"

#include "tarn/hda/BasicApproximator.h"
#include "tarn/hda/HdaTestSupport.h"
#include "tarn/hda/LinearFunctionsCollection.h"
#include "tarn/hda/RBFCollection.h"
#include "tarn/hda/training/LMTrainer.h"
#include "tarn/hda/training/LinearRegressionTrainer.h"
#include "tarn/hda/training/RBFCollectionFactory.h"
#include "tarn/hda/training/PhaseTestSupport.h"
#include "tarn/hda/training/ResponseSurfaceTrainer.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <set>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {
namespace {

namespace opt = toolbox::options;
using namespace testing;

Sample twoInputs(int64_t n) {
  Sample s{Matrix(n, 2), Matrix(n, 2), {}};
  for (int64_t i = 0; i < n; ++i) {
    const double u = std::sin(0.7 * static_cast<double>(i) + 0.1), v = std::cos(1.3 * static_cast<double>(i));
    s.inputs(i, 0) = u;
    s.inputs(i, 1) = v;
    s.outputs(i, 0) = u * v + 0.3;
    s.outputs(i, 1) = std::sin(2 * u) - v * v;
  }
  return s;
}

std::shared_ptr<BasicApproximator> threeKernels() {
  return std::shared_ptr<BasicApproximator>(BasicApproximator::create(
      std::make_shared<RBFCollection>(mat({{0.1, -0.2}, {0.5, 0.4}, {-0.6, 0.3}}), vec({1.1, 0.7, 1.6})),
      mat({{0.8, -0.5, 0.3}, {0.2, 0.9, -0.7}}), vec({0.1, -0.2}), {}));
}

ApproximationProblemDefinition problemOn(const Sample& s, const opt::OptionsMap& options = {}) {
  return ApproximationProblemDefinition(unsplitDataset(s), options, std::make_shared<random_generator>(9u), nullptr,
                                        nullptr);
}

// The residuals of every point and output at the given inner parameters, point-major.
Values residuals(BasicApproximator& model, const Sample& s, const Values& theta) {
  auto& t = dynamic_cast<SomeFunctionTunableParameters&>(*model.regressors());
  Values before(theta.size());
  t.readAllParameters(before.data(), 1);
  t.writeAllParameters(theta.data(), 1);
  Values r, f(static_cast<std::size_t>(model.sizeF()));
  for (int64_t i = 0; i < s.inputs.rows; ++i) {
    model.calc(s.inputs.rowPtr(i), 1, f.data(), 1, nullptr, 0, GradientFMajor);
    for (int64_t j = 0; j < model.sizeF(); ++j) r.push_back(f[static_cast<std::size_t>(j)] - s.outputs(i, j));
  }
  t.writeAllParameters(before.data(), 1);
  return r;
}

Values innerParameters(const BasicApproximator& model) {
  auto& t = dynamic_cast<SomeFunctionTunableParameters&>(*model.regressors());
  Values theta(static_cast<std::size_t>(t.tunableParametersCount()));
  t.readAllParameters(theta.data(), 1);
  return theta;
}

// Kernels over two inputs (three parameters each: the centre and the width), two outputs.
std::shared_ptr<BasicApproximator> kernels(int64_t count) {
  Matrix centres(count, 2), W(2, count);
  Vector widths(count);
  for (int64_t k = 0; k < count; ++k) {
    const double u = static_cast<double>(k);
    centres(k, 0) = 0.8 * std::sin(1.7 * u + 0.1);
    centres(k, 1) = 0.8 * std::cos(2.3 * u);
    widths[k] = 0.7 + 0.05 * u;
    W(0, k) = 0.8 * std::cos(u) - 0.1;
    W(1, k) = 0.5 * std::sin(3 * u) + 0.2;
  }
  return std::shared_ptr<BasicApproximator>(
      BasicApproximator::create(std::make_shared<RBFCollection>(centres, widths), W, vec({0.1, -0.2}), {}));
}

// The gradient and the Gauss-Newton matrix, plain and with the output layer's response
// projected out, against central differences of the residuals and of the regressors, on
// parameter counts of one and of several tiles of the matrix (9, 27 and 123: the last tile
// partly filled), the largest on the pool.
TEST(TrustRegion, GradientAndGaussNewtonMatrixAgainstCentralDifferences) {
  struct Case {
    int64_t kernels;
    bool projected;
  };
  const Case cases[] = {{3, false}, {3, true}, {9, false}, {9, true}, {41, false}, {41, true}};
  const Sample s = twoInputs(300);
  const double h = 1e-6, N = 300;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.kernels << " kernels" << (c.projected ? ", projected" : ""));
    auto model = c.kernels == 3 ? threeKernels() : kernels(c.kernels);
    const SomeFunction& inner = *model->regressors();
    const int64_t p = inner.sizeF();
    // Any factor of p + 1 rows serves: the matrix is J'(I - Phi Q Q' Phi')J o PP'.
    Matrix Q = c.projected ? Matrix(p + 1, p + 1) : Matrix();
    for (int64_t i = 0; i < Q.rows; ++i)
      for (int64_t j = 0; j < Q.cols; ++j) Q(i, j) = 0.02 * std::sin(1.0 + i + 2.0 * j) + (i == j ? 0.05 : 0.0);
    TrustRegion region(problemOn(s), *model);
    region.calculateHessian(Q);
    const Values theta = innerParameters(*model);
    const std::size_t n = theta.size();
    auto& t = dynamic_cast<SomeFunctionTunableParameters&>(*model->regressors());
    // Central differences of the residuals (point-major) and of the owning regressor.
    const Values r0 = residuals(*model, s, theta);
    std::vector<Values> jac(n), derivative(n);
    std::vector<int64_t> owner(n, 0);
    Values phi(static_cast<std::size_t>(p)), up(static_cast<std::size_t>(p));
    for (std::size_t k = 0; k < n; ++k) {
      Values above = theta, below = theta;
      above[k] += h;
      below[k] -= h;
      const Values a = residuals(*model, s, above), b = residuals(*model, s, below);
      for (std::size_t e = 0; e < a.size(); ++e) jac[k].push_back((a[e] - b[e]) / (2 * h));
      // The regressor that parameter k moves, and its derivative at every point.
      std::vector<Values> change(static_cast<std::size_t>(p));
      for (int64_t i = 0; i < s.inputs.rows; ++i) {
        t.writeAllParameters(above.data(), 1);
        inner.calc(s.inputs.rowPtr(i), 1, up.data(), 1, nullptr, 0, GradientFMajor);
        t.writeAllParameters(below.data(), 1);
        inner.calc(s.inputs.rowPtr(i), 1, phi.data(), 1, nullptr, 0, GradientFMajor);
        for (int64_t b = 0; b < p; ++b)
          change[static_cast<std::size_t>(b)].push_back(
              (up[static_cast<std::size_t>(b)] - phi[static_cast<std::size_t>(b)]) / (2 * h));
      }
      t.writeAllParameters(theta.data(), 1);
      double largest = -1;
      for (int64_t b = 0; b < p; ++b) {
        double size = 0;
        for (double d : change[static_cast<std::size_t>(b)]) size += std::fabs(d);
        if (size > largest) largest = size, owner[k] = b;
      }
      derivative[k] = change[static_cast<std::size_t>(owner[k])];
    }
    // Z = Phi Q over the points at the parameters, with the trailing 1 of Phi.
    Matrix Z(s.inputs.rows, Q.cols, 0.0);
    for (int64_t i = 0; i < s.inputs.rows && c.projected; ++i) {
      inner.calc(s.inputs.rowPtr(i), 1, phi.data(), 1, nullptr, 0, GradientFMajor);
      for (int64_t m = 0; m < Q.cols; ++m) {
        double z = Q(p, m);
        for (int64_t c2 = 0; c2 < p; ++c2) z += phi[static_cast<std::size_t>(c2)] * Q(c2, m);
        Z(i, m) = z;
      }
    }
    Matrix ZJ(Z.cols, static_cast<int64_t>(n), 0.0);
    for (int64_t m = 0; m < Z.cols; ++m)
      for (std::size_t k = 0; k < n; ++k)
        for (int64_t i = 0; i < s.inputs.rows; ++i)
          ZJ(m, static_cast<int64_t>(k)) += Z(i, m) * derivative[k][static_cast<std::size_t>(i)];
    const Matrix& H = region.hessian();
    for (std::size_t k = 0; k < n; ++k) {
      double g = 0;
      for (std::size_t e = 0; e < r0.size(); ++e) g += 2 * r0[e] * jac[k][e] / N;
      EXPECT_TRUE(close(g, region.gradient()[static_cast<int64_t>(k)], 1e-6)) << k;
      for (std::size_t l = 0; l < n; ++l) {
        // Plain: the products of the residual derivatives, (J'J o PP') at (k, l).
        // Projected: (J'J - (Z'J)'(Z'J)) o PP' from the regressor derivatives J.
        double q = 0;
        if (!c.projected) {
          for (std::size_t e = 0; e < r0.size(); ++e) q += jac[k][e] * jac[l][e];
        } else {
          double weights = 0;
          for (int64_t j = 0; j < 2; ++j) weights += model->weights()(j, owner[k]) * model->weights()(j, owner[l]);
          double plain = 0, removed = 0;
          for (int64_t i = 0; i < s.inputs.rows; ++i)
            plain += derivative[k][static_cast<std::size_t>(i)] * derivative[l][static_cast<std::size_t>(i)];
          for (int64_t m = 0; m < Z.cols; ++m) removed += ZJ(m, static_cast<int64_t>(k)) * ZJ(m, static_cast<int64_t>(l));
          q = weights * (plain - removed);
        }
        EXPECT_TRUE(close(2 * q / N, H(static_cast<int64_t>(k), static_cast<int64_t>(l)), 1e-6)) << k << " " << l;
      }
    }
  }
}

// (H + mu I) s = -g for one mu: the components of H s + g are -mu times those of s.
double shiftOf(TrustRegion& region, const Vector& step, double tolerance) {
  const Matrix& H = region.hessian();
  const Vector& g = region.gradient();
  double mu = std::numeric_limits<double>::quiet_NaN();
  for (int64_t k = 0; k < step.size; ++k) {
    double r = g[k];
    for (int64_t l = 0; l < step.size; ++l) r += H(k, l) * step[l];
    const double m = -r / step[k];
    if (std::isnan(mu)) mu = m;
    EXPECT_NEAR(m, mu, tolerance * std::max(1.0, std::fabs(mu))) << k;
  }
  return mu;
}

TEST(TrustRegion, StepSolvesTheShiftedSystemInsideAndOnTheRadius) {
  const Sample s = twoInputs(300);
  auto model = threeKernels();
  TrustRegion region(problemOn(s), *model);
  region.calculateHessian(Matrix());
  Vector step;
  // Wide radius: the step of the smallest shift reached, which the region reports.
  EXPECT_FALSE(region.calculateStep(1e6, step));
  EXPECT_NEAR(shiftOf(region, step, 1e-6), region.lambda(), 1e-6);
  const double free = std::sqrt([&] {
    double q = 0;
    for (int64_t k = 0; k < step.size; ++k) q += step[k] * step[k];
    return q;
  }());
  // A radius a tenth of that: the step ends in [radius / 1.2, radius] and still solves a
  // shifted system, at a larger shift.
  const double radius = free / 10;
  EXPECT_TRUE(region.calculateStep(radius, step));
  double length = 0;
  for (int64_t k = 0; k < step.size; ++k) length += step[k] * step[k];
  length = std::sqrt(length);
  EXPECT_GE(length, radius / 1.2 * (1 - 1e-12));
  EXPECT_LE(length, radius * (1 + 1e-12));
  EXPECT_GT(shiftOf(region, step, 1e-6), region.lambda());
  // The predicted decrease of the quadratic model is positive for a descent step.
  EXPECT_GT(region.predictedDecrease(step), 0.0);
}

TEST(TrustRegion, ReducedHessianSizeAndRefusals) {
  // 20 kernels over two inputs: 60 parameters. No reduction by default or at 600 points;
  // at 1000 points and reduction 1 the size is one of the candidates between 800 and 1000.
  Matrix centres(20, 2);
  for (int64_t k = 0; k < 20; ++k) {
    centres(k, 0) = std::sin(static_cast<double>(k));
    centres(k, 1) = std::cos(2.0 * static_cast<double>(k));
  }
  Matrix W(2, 20, 0.1);
  auto model = std::shared_ptr<BasicApproximator>(
      BasicApproximator::create(std::make_shared<RBFCollection>(centres, Vector(20, 1.0)), W, Vector(2, 0.0), {}));
  const opt::OptionsMap reduce{{"/HDA/HDA/hessianReduction", opt::OptionValue(1.0)}};
  EXPECT_EQ(TrustRegion(problemOn(twoInputs(1000)), *model).hessianSampleSize(), 1000);
  EXPECT_EQ(TrustRegion(problemOn(twoInputs(600), reduce), *model).hessianSampleSize(), 600);
  TrustRegion reduced(problemOn(twoInputs(1000), reduce), *model);
  const std::set<int64_t> candidates{800, 841, 880, 920, 960, 1000};
  EXPECT_EQ(candidates.count(reduced.hessianSampleSize()), 1u) << reduced.hessianSampleSize();
  const std::set<int64_t> order(reduced.order().begin(), reduced.order().end());
  EXPECT_EQ(order.size(), 1000u);
  // Before any Hessian there is nothing to predict with.
  TrustRegion fresh(problemOn(twoInputs(50)), *threeKernels());
  EXPECT_EQ(messageOf([&] { fresh.predictedDecrease(Vector(9, 0.0)); }), "Hessian matrix hasn't been initialized");
}

TEST(TrustRegion, StepNormIsZeroWithoutGradient) {
  auto model = threeKernels();
  Sample s = twoInputs(60);
  Values y(2);
  for (int64_t i = 0; i < 60; ++i) {
    model->calc(s.inputs.rowPtr(i), 1, y.data(), 1, nullptr, 0, GradientFMajor);
    s.outputs(i, 0) = y[0];
    s.outputs(i, 1) = y[1];
  }
  TrustRegion region(problemOn(s), *model);
  region.calculateHessian(Matrix());
  EXPECT_EQ(region.stepNorm(Vector(9, 1.0)), 0.0);
}

TEST(HPAlgorithmPhase, LowersTheValidationErrorAndRestoresTheBest) {
  const opt::OptionsMap options{{"/HDA/LM/MaxIterations", opt::OptionValue(8)},
                                {"/HDA/hpLearningSpeed", opt::OptionValue(0.0)},
                                {"/HDA/hpMinDelta", opt::OptionValue(0.0)},
                                {"/HDA/LM/MaxConsequentFailures", opt::OptionValue(100)}};
  const ApproximationProblemDefinition problem = splitProblem(options);
  const auto design = std::make_shared<RBFCollection>(mat({{-0.6, -0.4}, {0.5, 0.6}, {0.1, -0.7}, {-0.3, 0.8}}),
                                                      vec({1.5, 1.2, 0.9, 2.0}));
  LinearRegressionTrainer trainer(problem, design, false);
  const double before = validationError(trainer, problem);
  opt::OptionsMap outputs;
  EXPECT_EQ(trainer.trainHPAlgorithm(outputs), LMTrainer::IterationLimit);
  EXPECT_EQ(opt::valueAs<int>(outputs.at("/HDA/OUT/LM/TrainIterationsPerformed")), 9);
  EXPECT_TRUE(opt::valueAs<bool>(outputs.at("/HDA/OUT/LM/LMApplied")));
  const double after = validationError(trainer, problem);
  EXPECT_LT(after, 0.8 * before);
  EXPECT_NEAR(opt::valueAs<double>(outputs.at("/HDA/OUT/LM/TrainOptimalError")), after, 1e-12 * after);
}

TEST(HPAlgorithmPhase, FixedDesignHasNothingToTune) {
  const ApproximationProblemDefinition problem = splitProblem({});
  LinearRegressionTrainer trainer(problem, std::shared_ptr<SomeFunction>(LinearFunctionsCollection::create(2)), false);
  opt::OptionsMap outputs;
  EXPECT_EQ(trainer.trainHPAlgorithm(outputs), LMTrainer::NothingToTune);
  EXPECT_EQ(opt::valueAs<int>(outputs.at("/HDA/OUT/LM/TrainIterationsPerformed")), 1);
  EXPECT_FALSE(opt::valueAs<bool>(outputs.at("/HDA/OUT/LM/LMApplied")));
}

// Widths whose derivatives are not numbers: no shift makes the matrix factorisable.
class BrokenWidths : public RBFCollectionWidthTuner {
 public:
  using RBFCollectionWidthTuner::RBFCollectionWidthTuner;
  void calculateParametersJacobian(const double*, int64_t, linalg::SparseBlockMatrixCallback& jacobian,
                                   GradientOutputOrder, const double*, int64_t) const override {
    for (int64_t i = 0; i < centres().rows; ++i) jacobian.processElement(i, i, kNaN);
  }
};

TEST(HPAlgorithmPhase, ShiftOverflowEndsThePhaseWithTheParametersKept) {
  const ApproximationProblemDefinition problem = splitProblem({});
  Vector widths = vec({1.5, 1.2});
  const auto design = std::make_shared<BrokenWidths>(mat({{-0.6, -0.4}, {0.5, 0.6}}), widths);
  LinearRegressionTrainer trainer(problem, design, false);
  opt::OptionsMap outputs;
  EXPECT_EQ(trainer.trainHPAlgorithm(outputs), LMTrainer::RegularizationOverflow);
  EXPECT_EQ(widths[0], 1.5);
  EXPECT_EQ(widths[1], 1.2);
  EXPECT_FALSE(opt::valueAs<bool>(outputs.at("/HDA/OUT/LM/LMApplied")));
}

}  // namespace
}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
