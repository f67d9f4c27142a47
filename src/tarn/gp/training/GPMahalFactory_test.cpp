// The Mahalanobis GP factory: the start values of theta by the length of "/GP/InitialTheta",
// the metric prior and its derivatives against closed forms and central differences, the
// start budgets, and on a function of x1 + x2 a test error clearly below that of the
// weighted L_p GP on the same points.

#include "tarn/gp/training/GPMahalFactory.h"

#include "linalg/Gamma.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/training/GradientCheckTestSupport.h"
#include "tarn/gp/training/LikelihoodEvaluator.h"
#include "tarn/gp/training/LikelihoodInference.h"
#include "tarn/train/framework/ApproximationProblemDefinition.h"
#include "tarn/train/framework/GPOptions.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace {

using linalg::Matrix;
using linalg::Vector;
namespace ex = ::qv::toolbox::exception;
namespace go = gp_options;

// A ridge along x1 + x2 (along x1 for one input).
double ridge(const double* x, int64_t d) { return std::sin(3.0 * (x[0] + (d > 1 ? x[1] : 0.0))); }

Sample sampleOf(int64_t n, int64_t d, uint32_t seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Sample s;
  s.inputs = Matrix(n, d);
  s.outputs = Matrix(n, 1);
  for (int64_t i = 0; i < n; ++i) {
    for (int64_t j = 0; j < d; ++j) s.inputs(i, j) = u(g);
    s.outputs(i, 0) = ridge(s.inputs.rowPtr(i), d) + (d > 2 ? 0.1 * s.inputs(i, 2) : 0.0);
  }
  return s;
}

struct Fixture {
  toolbox::options::OptionsMap options;
  Sample sample;
  SplittedDataset dataset;
  std::unique_ptr<GPMahalFactory> factory;

  void build(int64_t n, int64_t d, uint32_t seed = 1) {
    sample = sampleOf(n, d, seed);
    dataset = unsplitDataset(sample);
    factory.reset(new GPMahalFactory(options, nullptr, dataset));
    GPFactoryBase::LearningSample learning;
    learning.inputs = sample.inputs;
    learning.outputs = sample.outputs;
    factory->prepareForTrain(learning);
  }
  void set(const toolbox::options::OptionBase& o, const std::string& value) { options[o.name()] = value; }
};

TEST(GPMahalFactory, InitialThetaByTheLengthOfTheOption) {
  struct Case {
    const char* theta;
    std::vector<double> expected;  // 9 values, or empty: refused
    const char* message;
  };
  const Case cases[] = {
      {"[0.5]", {0.5, 0, 0, 0, 0.5, 0, 0, 0, 0.5}, nullptr},
      {"[0.1, 0.2, 0.3]", {0.1, 0, 0, 0, 0.2, 0, 0, 0, 0.3}, nullptr},
      {"[1, 2, 3, 4, 5, 6, 7, 8, 9]", {1, 2, 3, 4, 5, 6, 7, 8, 9}, nullptr},
      {"[1, 2]",
       {},
       "Invalid dimensionality of the '/GP/InitialTheta' vector given (2): 1 (constant diagonal), or 3 (main "
       "diagonal), or 9 (row-wise full matrix) expected."},
      {"[1, 2, 3, 4]",
       {},
       "Invalid dimensionality of the '/GP/InitialTheta' vector given (4): 1 (constant diagonal), or 3 (main "
       "diagonal), or 9 (row-wise full matrix) expected."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.theta);
    Fixture F;
    F.set(go::InitialTheta, c.theta);
    F.build(20, 3);
    TrainCovarianceFunctionParameters P = F.factory->startParameters();
    if (!c.message) {
      F.factory->fillInitialParameters(1e8, 0.0, 0.0, P);
      ASSERT_EQ(9, P.inputwiseParameters.size);
      for (int64_t i = 0; i < 9; ++i) EXPECT_EQ(c.expected[static_cast<std::size_t>(i)], P.inputwiseParameters[i]);
      EXPECT_TRUE(std::isfinite(P.logNoiseStd));
      continue;
    }
    try {
      F.factory->fillInitialParameters(1e8, 0.0, 0.0, P);
      ADD_FAILURE();
    } catch (const ex::WrongOptionException& e) {
      EXPECT_EQ(std::string(c.message), ex::attachedOrEmpty<ex::TagMessage>(e));
    }
    EXPECT_EQ(0, P.inputwiseParameters.size);
  }
  // Without the option: the diagonal from the ranges and level counts, zeros elsewhere.
  Fixture F;
  F.build(20, 2);
  TrainCovarianceFunctionParameters P = F.factory->startParameters();
  F.factory->fillInitialParameters(1e8, 0.0, 0.0, P);
  const Matrix& X = F.factory->trainPoints;
  for (int64_t j = 0; j < 2; ++j) {
    double lo = X(0, j), hi = X(0, j);
    for (int64_t i = 1; i < X.rows; ++i) {
      lo = std::min(lo, X(i, j));
      hi = std::max(hi, X(i, j));
    }
    const double step = (hi - lo) / static_cast<double>(F.factory->inputLevels()[j]);
    EXPECT_DOUBLE_EQ(0.5 * std::log(1.0 / (step * step) / 2.0), P.inputwiseParameters[j * 2 + j]);
  }
  EXPECT_EQ(0.0, P.inputwiseParameters[1]);
  EXPECT_EQ(0.0, P.inputwiseParameters[2]);
}

TEST(GPMahalFactory, PriorsOnTheMetric) {
  Fixture F;
  F.set(go::CoefficientsRegularization, "false");
  F.build(12, 3);
  const GPMahalFactory& f = *F.factory;
  LikelihoodEvaluator e(f, F.options, nullptr, nullptr, false);
  InferenceContext context{&f, Matrix(), nullptr};
  TrainCovarianceFunctionParameters P = f.startParameters();
  f.fillInitialParameters(1e8, 0.0, 0.0, P);
  // theta = 0: U = M = I, S = d, G = Q = 0.
  P.inputwiseParameters.fill(0.0);
  f.initializeVarianceRegularization(P);
  EXPECT_EQ(0.0, P.auxiliaryValue(0));
  EXPECT_DOUBLE_EQ(0.6931471805599453, P.auxiliaryValue(1));
  EXPECT_EQ(0.0, P.auxiliaryValue(4));
  P.auxiliaryValueRef(4) = 0.3;
  const double base = inferLikelihood(context, f.trainPoints, f.trainValues, P, nullptr, nullptr, nullptr);
  const double b = P.auxiliaryValue(1), beta = std::exp(b), alpha = std::exp(P.auxiliaryValue(0)) + 1.0;
  const auto hb = e.aprioriRegularizationPenalty(beta), ha = e.aprioriRegularizationPenalty(alpha - 1.0);
  const double prior = -3.0 * (alpha * b - math::gammaln(alpha)) + beta * 3.0 + 3.0 * 0.3 + hb.first + ha.first;
  EXPECT_NEAR(base + prior, f.inference(P, nullptr, nullptr), 1e-10 * std::fabs(base + prior));

  // Both priors off: the base likelihood itself.
  Fixture G;
  G.set(go::CoefficientsRegularization, "false");
  G.set(go::VarianceRegularization, "false");
  G.build(12, 3);
  EXPECT_EQ(inferLikelihood(context, f.trainPoints, f.trainValues, P, nullptr, nullptr, nullptr),
            G.factory->inference(P, nullptr, nullptr));

  // One input: no pair, the derivative of block 4 is 0.
  Fixture H;
  H.build(12, 1);
  TrainCovarianceFunctionParameters Q = H.factory->startParameters();
  H.factory->fillInitialParameters(1e8, 0.0, 0.0, Q);
  Q.auxiliaryValueRef(4) = 0.7;
  TrainCovarianceFunctionDerivatives d;
  ASSERT_TRUE(std::isfinite(H.factory->inference(Q, &d, nullptr)));
  EXPECT_EQ(0.0, d.auxiliaryValue(4));
}

TEST(GPMahalFactory, DerivativesOfEveryParameterMatchCentralDifferences) {
  Fixture F;
  F.build(14, 3);
  const GPMahalFactory& f = *F.factory;
  TrainCovarianceFunctionParameters P = f.startParameters();
  f.fillInitialParameters(1e6, 0.0, 0.0, P);
  // Off-diagonal entries of the factor, and entries below the diagonal that never count.
  const double upper[9] = {0.4, 0.3, -0.2, 0.9, -0.1, 0.25, 0.6, -0.8, 0.2};
  for (int64_t i = 0; i < 9; ++i) P.inputwiseParameters[i] = upper[i];
  P.auxiliaryValueRef(0) = 0.2;
  P.auxiliaryValueRef(1) = 0.5;
  P.auxiliaryValueRef(4) = -0.4;
  P.logNoiseStd = -2.0;
  TrainCovarianceFunctionDerivatives d;
  ASSERT_TRUE(std::isfinite(f.inference(P, &d, nullptr)));
  expectCentralDifferences([&](const TrainCovarianceFunctionParameters& q) { return f.inference(q, nullptr, nullptr); },
                           P, d, 1e-5, 2e-6, "Mahalanobis likelihood");
  Vector g;
  d.serialize(g, -1);
  // Entries below the diagonal are carried and never move the objective.
  EXPECT_EQ(0.0, g[3]);
  EXPECT_EQ(0.0, g[6]);
  EXPECT_EQ(0.0, g[7]);
}

TEST(GPMahalFactory, StartBudgetsByAcceleration) {
  const int64_t expected[4][2] = {{200, 30}, {100, 30}, {50, 18}, {25, 12}};
  for (int a = 1; a <= 4; ++a) {
    int64_t evaluations = 0, lineSearch = 0;
    GPMahalFactory::startBudgets(a, evaluations, lineSearch);
    EXPECT_EQ(expected[a - 1][0], evaluations) << a;
    EXPECT_EQ(expected[a - 1][1], lineSearch) << a;
  }
}

double testError(const GPCalculator& c) {
  const Sample test = sampleOf(300, 2, 77);
  double sum = 0.0;
  for (int64_t i = 0; i < test.inputs.rows; ++i) {
    double v = 0.0;
    c.calcValue(test.inputs.rowPtr(i), 1, &v, 1, nullptr, 0, GradientFMajor);
    sum += (v - test.outputs(i, 0)) * (v - test.outputs(i, 0));
  }
  return std::sqrt(sum / static_cast<double>(test.inputs.rows));
}

TEST(GPMahalFactory, LearnsARotatedDirectionBetterThanTheWeightedGP) {
  Fixture F;
  F.build(30, 2, 4);
  F.factory->train("GP");
  std::unique_ptr<GPCalculator> mahalanobis(F.factory->createCalculator());
  EXPECT_EQ(GPCalculator::Mahalanobis, mahalanobis->covarianceFunctionType);
  EXPECT_TRUE(std::isfinite(mahalanobis->negativeLogLikelihood));

  GPFactory plain(GPCalculator::Wlp, F.options, nullptr, F.dataset);
  GPFactoryBase::LearningSample learning;
  learning.inputs = F.sample.inputs;
  learning.outputs = F.sample.outputs;
  plain.prepareForTrain(learning);
  plain.train("GP");
  std::unique_ptr<GPCalculator> weighted(plain.createCalculator());

  const double a = testError(*mahalanobis), b = testError(*weighted);
  EXPECT_LT(a, 0.5 * b) << a << " " << b;
}

TEST(GPMahalFactory, RefusesASampleWithoutInputs) {
  Fixture F;
  F.sample = sampleOf(10, 2, 3);
  for (int64_t i = 0; i < 10; ++i) F.sample.inputs(i, 0) = F.sample.inputs(i, 1) = 0.5;
  F.dataset = unsplitDataset(F.sample);
  F.factory.reset(new GPMahalFactory(F.options, nullptr, F.dataset));
  GPFactoryBase::LearningSample learning;
  learning.inputs = F.sample.inputs;
  learning.outputs = F.sample.outputs;
  F.factory->prepareForTrain(learning);
  ASSERT_EQ(0, F.factory->usedInputs());
  EXPECT_THROW(F.factory->train("GP"), ex::WrongArgumentException);
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
