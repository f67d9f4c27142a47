#include "tarn/gp/multifidelity/training/CoGPDifferenceLikelihood.h"

#include "tarn/common/training/DatasetSplitter.h"
#include "tarn/gp/training/GPFactory.h"
#include "tarn/gp/training/GradientCheckTestSupport.h"
#include "tarn/model/Sample.h"
#include "tarn/train/framework/ApproximationProblemDefinition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace {

using linalg::Matrix;

// Seven fine points of two inputs and the coarse predictions of two outputs there.
struct Fixture {
  toolbox::options::OptionsMap options;
  Sample sample;
  SplittedDataset dataset;
  Matrix coarse;

  Fixture() {
    sample.inputs = Matrix(7, 2);
    sample.outputs = Matrix(7, 2);
    coarse = Matrix(2, 7);
    for (int64_t i = 0; i < 7; ++i) {
      const double a = 0.13 * static_cast<double>(i), b = std::fmod(0.37 * static_cast<double>(i), 1.0);
      sample.inputs(i, 0) = a;
      sample.inputs(i, 1) = b;
      sample.outputs(i, 0) = std::sin(3.0 * a) + b;
      sample.outputs(i, 1) = a * b - 0.5 * b * b;
      coarse(0, i) = 0.8 * std::sin(3.0 * a) + 0.1 * a;
      coarse(1, i) = -a * b + 0.2;
    }
    dataset = unsplitDataset(sample);
  }
};

// The value and the derivatives the search sees, against central differences over every
// serialized parameter: in joined mode with and without the penalty, and in separate mode
// without it, where rho is the exact minimizer of the value and so moves it to first order
// through nothing but the covariance parameters.
TEST(CoGPDifferenceLikelihood, DerivativesMatchCentralDifferences) {
  struct Case {
    bool joined, regularize, shift;
  };
  // The coarse model of the shift: a GP of the coarse predictions' first function.
  Fixture c;
  Sample coarseSample;
  coarseSample.inputs = Matrix(12, 2);
  coarseSample.outputs = Matrix(12, 2);
  for (int64_t i = 0; i < 12; ++i) {
    const double a = std::fmod(0.29 * static_cast<double>(i), 1.0), b = std::fmod(0.53 * static_cast<double>(i), 1.0);
    coarseSample.inputs(i, 0) = a;
    coarseSample.inputs(i, 1) = b;
    coarseSample.outputs(i, 0) = 0.8 * std::sin(3.0 * a) + 0.1 * a;
    coarseSample.outputs(i, 1) = -a * b + 0.2;
  }
  const SplittedDataset coarseDataset = unsplitDataset(coarseSample);
  GPFactory coarseFactory(GPCalculator::Wlp, c.options, nullptr, coarseDataset);
  GPFactoryBase::LearningSample coarseLearning;
  coarseLearning.inputs = coarseSample.inputs;
  coarseLearning.outputs = coarseSample.outputs;
  coarseFactory.prepareForTrain(coarseLearning);
  coarseFactory.train("GP");
  std::unique_ptr<GPCalculator> coarseModel(coarseFactory.createCalculator());
  for (const Case k : {Case{true, true, false}, Case{true, false, false}, Case{false, false, false},
                       Case{true, true, true}, Case{false, false, true}}) {
    const std::string label = std::string(k.joined ? "joined" : "separate") + (k.regularize ? " regularized" : "") +
                              (k.shift ? " shifted" : "");
    Fixture f;
    GPFactory factory(GPCalculator::Wlp, f.options, nullptr, f.dataset);
    GPFactoryBase::LearningSample learning;
    learning.inputs = f.sample.inputs;
    learning.outputs = f.sample.outputs;
    factory.prepareForTrain(learning);
    DifferenceLikelihood likelihood(f.coarse, k.joined, k.regularize, nullptr);
    if (k.shift) likelihood.enableShift(*coarseModel, f.sample.inputs);
    factory.setLikelihoodExtension(&likelihood);
    const LikelihoodEvaluator e = factory.evaluator();
    TrainCovarianceFunctionParameters p = startParameters(factory.covarianceParameters);
    e.fillInitialParameters(1e10, 0.2, 0.0, p, nullptr);
    ASSERT_EQ(p.auxiliaryParameters.count(DifferenceLikelihood::kRhoBlock), 1u) << label;
    Matrix& rho = p.auxiliaryParameters[DifferenceLikelihood::kRhoBlock];
    EXPECT_DOUBLE_EQ(std::sinh(rho(0, 0)), 1.0);
    rho(0, 0) = 0.7;
    rho(0, 1) = -1.3;
    p.logNoiseStd = -2.0;
    if (k.shift) {
      ASSERT_EQ(p.auxiliaryParameters.count(DifferenceLikelihood::kShiftBlock), 1u) << label;
      Matrix& s = p.auxiliaryParameters[DifferenceLikelihood::kShiftBlock];
      ASSERT_EQ(s.cols, 2);
      s(0, 0) = 0.05;
      s(0, 1) = -0.08;
    }
    TrainCovarianceFunctionDerivatives d;
    resetDerivatives(d, p);
    const double value = e.inference(p, &d, nullptr, nullptr);
    ASSERT_TRUE(std::isfinite(value)) << label;
    expectCentralDifferences(
        [&](const TrainCovarianceFunctionParameters& q) { return e.inference(q, nullptr, nullptr, nullptr); }, p, d,
        1e-6, 1e-5, label);
    if (!k.joined && !k.shift) {
      // The value is the smallest over rho: any other rho in block 5 of a joined
      // evaluation gives more.
      DifferenceLikelihood joined(f.coarse, true, false, nullptr);
      factory.setLikelihoodExtension(&joined);
      const LikelihoodEvaluator j = factory.evaluator();
      for (double r : {-1.0, 0.0, 0.5, 2.0}) {
        TrainCovarianceFunctionParameters q = p;
        q.auxiliaryParameters[DifferenceLikelihood::kRhoBlock] = Matrix(1, 2, std::asinh(r));
        EXPECT_GE(j.inference(q, nullptr, nullptr, nullptr), value) << r;
      }
    }
  }
}

// A sparse multi-fidelity level's evaluation gains the Gamma prior at its regularization,
// and its derivative by the regularization the prior's slope.
TEST(CoGPDifferenceLikelihood, GammaPriorJoinsTheValueAndItsDerivatives) {
  Fixture f;
  GPFactory factory(GPCalculator::Wlp, f.options, nullptr, f.dataset);
  GPFactoryBase::LearningSample learning;
  learning.inputs = f.sample.inputs;
  learning.outputs = f.sample.outputs;
  factory.prepareForTrain(learning);
  DifferenceLikelihood plain(f.coarse, false, false, nullptr, true), prior(f.coarse, false, false, nullptr, true);
  const double mean = std::exp(-5.0);
  prior.enableGammaPrior(mean);
  factory.setLikelihoodExtension(&plain);
  const LikelihoodEvaluator e0 = factory.evaluator();
  TrainCovarianceFunctionParameters p = startParameters(factory.covarianceParameters);
  e0.fillInitialParameters(1e10, 0.2, 0.0, p, nullptr);
  p.logNoiseStd = -2.0;
  TrainCovarianceFunctionDerivatives d0, d1;
  resetDerivatives(d0, p);
  resetDerivatives(d1, p);
  const double without = e0.inference(p, &d0, nullptr, nullptr);
  factory.setLikelihoodExtension(&prior);
  const LikelihoodEvaluator e1 = factory.evaluator();
  const double with = e1.inference(p, &d1, nullptr, nullptr);
  ASSERT_TRUE(std::isfinite(without));
  // c exp(-4) + ln 9! - 10 ln c + 36 and 2 c exp(-4) - 18, c = 10 exp(5).
  EXPECT_NEAR(with - without, 2.9587948347314565, 1e-10);
  EXPECT_NEAR(d1.logNoiseStd - d0.logNoiseStd, 36.3656365691809, 1e-10);
  expectCentralDifferences(
      [&](const TrainCovarianceFunctionParameters& q) { return e1.inference(q, nullptr, nullptr, nullptr); }, p, d1,
      1e-6, 1e-5, "Gamma prior");
}

// The leave-one-out criterion scores the targets y_j - rho_j c_j: the same as a plain
// evaluator over a model whose training values are those targets, with rho from the
// parameters (joined) or the closed form (separate).
TEST(CoGPDifferenceLikelihood, LeaveOneOutScoresTheDifferenceTargets) {
  for (const bool joined : {true, false}) {
    SCOPED_TRACE(joined ? "joined" : "separate");
    Fixture f;
    GPFactory factory(GPCalculator::Wlp, f.options, nullptr, f.dataset);
    GPFactoryBase::LearningSample learning;
    learning.inputs = f.sample.inputs;
    learning.outputs = f.sample.outputs;
    factory.prepareForTrain(learning);
    DifferenceLikelihood likelihood(f.coarse, joined, false, nullptr);
    factory.setLikelihoodExtension(&likelihood);
    const LikelihoodEvaluator e = factory.evaluator();
    TrainCovarianceFunctionParameters p = startParameters(factory.covarianceParameters);
    e.fillInitialParameters(1e10, 0.2, 0.0, p, nullptr);
    p.auxiliaryParameters[DifferenceLikelihood::kRhoBlock](0, 0) = 0.7;
    p.auxiliaryParameters[DifferenceLikelihood::kRhoBlock](0, 1) = -1.3;
    p.logNoiseStd = -2.0;
    std::vector<double> rho = {std::sinh(0.7), std::sinh(-1.3)};
    if (!joined) {
      // rho_j = (y_j . alpha_j) / (c_j . alpha_j), alpha_j = K^-1 c_j.
      const linalg::Vector direct =
          likelihood.coefficients(InferenceContext{&factory, factory.trendCovariance(), nullptr, nullptr},
                                  factory.trainPoints, factory.trainValues, p);
      rho = {direct[0], direct[1]};
      EXPECT_NE(rho[0], std::sinh(0.7));
    }
    GPFactory plain(factory);
    plain.setLikelihoodExtension(nullptr);
    plain.trainValues = factory.trainValues.clone();
    for (int64_t j = 0; j < 2; ++j)
      for (int64_t i = 0; i < plain.trainValues.cols; ++i)
        plain.trainValues(j, i) -= rho[static_cast<size_t>(j)] * f.coarse(j, i);
    linalg::Vector own, expected;
    const double value = e.computeCrossValidationError(p, nullptr, 3, 3, &own);
    const double reference = plain.evaluator().computeCrossValidationError(p, nullptr, 3, 3, &expected);
    ASSERT_TRUE(std::isfinite(reference));
    EXPECT_NEAR(value, reference, 1e-12 * reference);
    for (int64_t j = 0; j < 2; ++j) EXPECT_NEAR(own[j], expected[j], 1e-12 * expected[j]) << j;
    // The fine outputs themselves score differently.
    GPFactory raw(factory);
    raw.setLikelihoodExtension(nullptr);
    EXPECT_GT(std::fabs(raw.evaluator().computeCrossValidationError(p, nullptr, 3, 3, nullptr) - reference),
              1e-3 * reference);
  }
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
