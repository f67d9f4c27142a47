#include "tarn/gp/tensored/training/TensoredGPFactory.h"

#include "tarn/gp/tensored/TensoredGPFunction.h"
#include "tarn/gp/tensored/TensoredTestSupport.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/ta/CholeskySolve.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace m = qv::k4core::model;
namespace la = qv::k4core::linalg;
namespace opt = qv::toolbox::options;
using la::Matrix;
using m::GP::TensoredGPFactory;
using m::GP::testing::messageOf;

double smooth(double a, double b) { return std::sin(3.0 * a) + 0.5 * b * b + 0.3 * a * b; }

// The grid of na x nb points on [0, 1]^2 (first input fastest), each point repeated.
m::Sample gridSample(int na, int nb, int repeats, double shift = 0.0) {
  m::Sample s;
  s.inputs = Matrix(na * nb * repeats, 2);
  s.outputs = Matrix(na * nb * repeats, 1);
  int64_t r = 0;
  for (int copy = 0; copy < repeats; ++copy)
    for (int j = 0; j < nb; ++j)
      for (int i = 0; i < na; ++i, ++r) {
        s.inputs(r, 0) = static_cast<double>(i) / (na - 1);
        s.inputs(r, 1) = static_cast<double>(j) / (nb - 1);
        s.outputs(r, 0) = smooth(s.inputs(r, 0), s.inputs(r, 1)) + (copy == 1 ? shift : 0.0);
      }
  return s;
}

struct Training {
  m::testing::LockedLog log;  // training may log from worker threads
  std::shared_ptr<m::ProgressCallback> progress = std::make_shared<m::ProgressCallback>(&log, nullptr);
  std::unique_ptr<m::ApproximationProblemDefinition> problem;
  std::unique_ptr<m::SomeFunction> model;

  Training(const m::Sample& sample, const opt::OptionsMap& options) {
    problem.reset(new m::ApproximationProblemDefinition(m::unsplitDataset(sample), options, m::emptyRandomGenerator(),
                                                        progress, m::makeMatrixCache()));
  }
  void train() { model.reset(TensoredGPFactory::create(*problem)); }
  bool logged(const std::string& line) const {
    return std::find(log.lines.begin(), log.lines.end(), line) != log.lines.end();
  }
};

TEST(TensoredGPFactory, TrainsAGridWithThreeStarts) {
  Training run(gridSample(7, 6, 1), {});
  run.train();
  ASSERT_TRUE(run.model);
  for (const char* line :
       {"Finding tensor structure of the input dataset...", "Creating TGP model initial point #1 of 3",
        "Creating TGP model initial point #3 of 3", "Finalizing TGP approximator creation..."})
    EXPECT_TRUE(run.logged(line)) << line;
  double worst = 0.0;
  for (double a : {0.13, 0.48, 0.77})
    for (double b : {0.21, 0.66, 0.93}) {
      const double x[2] = {a, b};
      double f = 0;
      ASSERT_TRUE(run.model->calc(x, 1, &f, 1, nullptr, 0, m::GradientFMajor));
      worst = std::max(worst, std::fabs(f - smooth(a, b)));
    }
  EXPECT_LT(worst, 0.02);
  EXPECT_NE(nullptr, dynamic_cast<const m::SomeFunctionWithErrorPrediction*>(run.model.get()));
  EXPECT_EQ("[[0,\"GP\"],[1,\"GP\"]]", opt::valueToString(run.problem->results.at("/TA/TensorFactors")));
}

TEST(TensoredGPFactory, ExactFitTrainsOneStartThroughTheGridPoints) {
  Training run(gridSample(5, 4, 1), {{"/HDA/ExactFitMode", opt::OptionValue(true)}});
  run.train();
  ASSERT_TRUE(run.model);
  EXPECT_TRUE(run.logged("Creating TGP model initial point #1 of 1"));
  const double x[2] = {0.25, 2.0 / 3.0};
  double f = 0;
  run.model->calc(x, 1, &f, 1, nullptr, 0, m::GradientFMajor);
  EXPECT_NEAR(smooth(0.25, 2.0 / 3.0), f, 1e-4);
}

TEST(TensoredGPFactory, MergesDuplicatedPoints) {
  Training run(gridSample(5, 4, 2, 0.2), {{"/HDA/ExactFitMode", opt::OptionValue(true)}});
  run.train();
  ASSERT_TRUE(run.model);
  EXPECT_TRUE(run.logged(
      "Some duplicated input points found: 40 input points given, whereas effective number of points is 20"));
  // Two copies: their mean.
  const double x[2] = {0.5, 1.0 / 3.0};
  double f = 0;
  run.model->calc(x, 1, &f, 1, nullptr, 0, m::GradientFMajor);
  EXPECT_NEAR(smooth(0.5, 1.0 / 3.0) + 0.1, f, 1e-4);
}

TEST(TensoredGPFactory, CategoricalFactorTrainsOneModelPerClass) {
  // Input 0 categorical with levels 0, 1, 2; inputs 1, 2 on a 4 x 5 grid.
  m::Sample s;
  s.inputs = Matrix(60, 3);
  s.outputs = Matrix(60, 1);
  int64_t r = 0;
  for (int c = 0; c < 3; ++c)
    for (int j = 0; j < 5; ++j)
      for (int i = 0; i < 4; ++i, ++r) {
        s.inputs(r, 0) = c;
        s.inputs(r, 1) = i / 3.0;
        s.inputs(r, 2) = j / 4.0;
        s.outputs(r, 0) = smooth(s.inputs(r, 1), s.inputs(r, 2)) + 2.0 * c;
      }
  Training run(s, {{"/TA/DiscreteVariables", opt::OptionValue(std::string("[0]"))}});
  run.train();
  ASSERT_TRUE(run.model);
  const auto* f = dynamic_cast<const m::GP::TensoredGPFunction*>(run.model.get());
  ASSERT_TRUE(f);
  EXPECT_EQ(3u, f->calculators().size());
  EXPECT_TRUE(run.logged("Learning tensored GP model for the categoria #3 of 3"));
  const double x[3] = {2.0, 1.0 / 3.0, 0.5};
  double v = 0;
  ASSERT_TRUE(run.model->calc(x, 1, &v, 1, nullptr, 0, m::GradientFMajor));
  EXPECT_NEAR(smooth(1.0 / 3.0, 0.5) + 4.0, v, 1e-2);
  // The larger factor first.
  EXPECT_EQ("[[0,\"DV\"],[2,\"GP\"],[1,\"GP\"]]", opt::valueToString(run.problem->results.at("/TA/TensorFactors")));
}

// The factory of a sample, taken through the stages that precede the learning of its one
// categoria.
struct Prepared : Training {
  TensoredGPFactory factory;
  explicit Prepared(const m::Sample& sample) : Training(sample, {}), factory(*problem) {
    EXPECT_EQ(nullptr, factory.preprocessLearningDataset());
    EXPECT_FALSE(factory.readInputStructure());
    factory.arrangeOutputs();
    factory.currentOutputs = factory.categoriaOutputs[0];
  }
};

TEST(TensoredGPFactory, BoundsAndNuggetFloorFollowTheGridExtentAndItsFactors) {
  const double eps = 2.220446049250313e-16;
  for (const auto& levels : std::vector<std::pair<int, int>>{{5, 5}, {20, 20}, {40, 8}}) {
    Prepared run(gridSample(levels.first, levels.second, 1));
    TensoredGPFactory::Parameters p;
    run.factory.initializeCovarianceBounds(p);
    const int n[2] = {levels.first, levels.second};
    for (int i = 0; i < 2; ++i) {
      const la::Vector& g = run.factory.inputGrids[static_cast<std::size_t>(i)];
      ASSERT_EQ(n[i], g.size);
      const double extent = g[g.size - 1] - g[0], spacing = extent / (n[i] - 1);
      // The longest length scale is tied to the extent whatever the number of levels.
      EXPECT_NEAR(0.01 / (extent * extent), p.lowerCovarianceVariance[i], 1e-12 * p.lowerCovarianceVariance[i])
          << n[i] << " levels";
      EXPECT_NEAR(2.0 / (spacing * spacing), p.upperCovarianceVariance[i], 1e-9 * p.upperCovarianceVariance[i]);
    }
    // The likelihood search may lower the nugget to the rounding of the two factors'
    // decompositions carried through their Kronecker product, eps N per factor, below
    // the (N^2 + 10) eps that a dense factorization of all N points would need.
    const double N = static_cast<double>(n[0] * n[1]);
    EXPECT_NEAR(0.5 * std::log(2.0 * N * eps), run.factory.roundingFloor(), 1e-12) << n[0] << " x " << n[1];
  }
}

double branin(double a, double b) {
  const double pi = 3.14159265358979323846, x1 = -5.0 + 15.0 * a, x2 = 15.0 * b;
  const double t = x2 - 5.1 / (4 * pi * pi) * x1 * x1 + 5 / pi * x1 - 6;
  return t * t + 10 * (1 - 1 / (8 * pi)) * std::cos(x1) + 10;
}

TEST(TensoredGPFactory, NoiseFreeGridComesCloseToTheExactPosteriorOfWellFittedHyperparameters) {
  // Branin over a 20 x 20 grid of [0, 1]^2. The reference: the posterior mean of a plain
  // GP, solved densely here, with the hyper-parameters that maximize its likelihood on
  // this grid (squared-exponential length scales 0.34 and 3.65, variance 1000 and
  // nugget 1e-10 on the standardized outputs): a smooth response, long-ranged along the
  // second input. A length-scale bound of a few grid spacings or a nugget floor sized for
  // a dense factorization of all 400 points keeps the tensored GP far from it.
  const int n = 20, N = n * n;
  m::Sample s;
  s.inputs = Matrix(N, 2);
  s.outputs = Matrix(N, 1);
  for (int j = 0, r = 0; j < n; ++j)
    for (int i = 0; i < n; ++i, ++r) {
      s.inputs(r, 0) = static_cast<double>(i) / (n - 1);
      s.inputs(r, 1) = static_cast<double>(j) / (n - 1);
      s.outputs(r, 0) = branin(s.inputs(r, 0), s.inputs(r, 1));
    }
  double mean = 0.0, var = 0.0;
  for (int r = 0; r < N; ++r) mean += s.outputs(r, 0) / N;
  for (int r = 0; r < N; ++r) var += (s.outputs(r, 0) - mean) * (s.outputs(r, 0) - mean) / N;
  const double sd = std::sqrt(var), scale[2] = {0.34, 3.65}, amplitude = 1000.0;
  const auto kernel = [&](const double* a, const double* b) {
    double q = 0.0;
    for (int c = 0; c < 2; ++c) q += (a[c] - b[c]) * (a[c] - b[c]) / (scale[c] * scale[c]);
    return amplitude * std::exp(-0.5 * q);
  };
  // alpha = (K + 1e-10 I)^-1 y by a dense Cholesky solve.
  Matrix K(N, N), alpha(N, 1);
  for (int i = 0; i < N; ++i) {
    for (int j = 0; j < N; ++j) K(i, j) = kernel(s.inputs.rowPtr(i), s.inputs.rowPtr(j)) + (i == j ? 1e-10 : 0.0);
    alpha(i, 0) = (s.outputs(i, 0) - mean) / sd;
  }
  m::inplaceSolveCholesky(false, K, alpha);
  Training run(s, {});
  run.train();
  ASSERT_TRUE(run.model);
  // 2000 points of the additive recurrence of the plastic number, spread over the square.
  double exact = 0.0, tensored = 0.0;
  const int T = 2000;
  for (int k = 1; k <= T; ++k) {
    const double x[2] = {std::fmod(0.5 + k * 0.7548776662466927, 1.0), std::fmod(0.5 + k * 0.5698402909980532, 1.0)};
    double g = 0.0;
    for (int r = 0; r < N; ++r) g += kernel(x, s.inputs.rowPtr(r)) * alpha(r, 0);
    g = mean + sd * g;
    double f = 0.0;
    ASSERT_TRUE(run.model->calc(x, 1, &f, 1, nullptr, 0, m::GradientFMajor));
    exact += (g - branin(x[0], x[1])) * (g - branin(x[0], x[1])) / T;
    tensored += (f - branin(x[0], x[1])) * (f - branin(x[0], x[1])) / T;
  }
  exact = std::sqrt(exact);
  tensored = std::sqrt(tensored);
  EXPECT_LT(exact, 2e-4);
  EXPECT_LT(tensored, 1.5 * exact) << "exact " << exact;
}

TEST(TensoredGPFactory, Refusals) {
  m::Sample scattered = gridSample(4, 4, 1);
  scattered.inputs(5, 0) = 0.4;
  Training noGrid(scattered, {});
  EXPECT_EQ("The dataset given doesn't have tensor structure", messageOf([&] { noGrid.train(); }));
  Training allCategorical(gridSample(3, 2, 1), {{"/TA/DiscreteVariables", opt::OptionValue(std::string("[0,1]"))}});
  EXPECT_EQ("The model with all categorical inputs has not been implemented yet",
            messageOf([&] { allCategorical.train(); }));
  Training collision(gridSample(3, 3, 1), {{"/GP/DontNormalizeOutput", opt::OptionValue(true)},
                                           {"/TA/DontNormalizeOutput", opt::OptionValue(false)}});
  EXPECT_EQ("Options collision detected: /GP/DontNormalizeOutput=true while /TA/DontNormalizeOutput=false",
            messageOf([&] { collision.train(); }));
  Training badTheta(gridSample(3, 3, 1), {{"/GP/InitialTheta", opt::OptionValue(std::string("[0.1,0.2,0.3]"))}});
  EXPECT_EQ("Invalid dimensionality of the '/GP/InitialTheta' vector given (3 != 2)",
            messageOf([&] { badTheta.train(); }));
}

}  // namespace
