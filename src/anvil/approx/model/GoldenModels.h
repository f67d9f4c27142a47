#pragma once
// Test support: the models kept as golden files, built from their recipes.

#include "anvil/approx/model/QXApproxModelImpl.h"
#include "tarn/gp/GPCalculatorTestSupport.h"
#include "tarn/common/output/ClippedOutputFunction.h"
#include "tarn/gp/GPFunction.h"
#include "tarn/hda/BasicApproximator.h"
#include "tarn/hda/BasicSigmoidsCollection.h"
#include "tarn/hda/ConstantFunction.h"
#include "tarn/hda/RBFCollection.h"
#include "tarn/hda/WeightedAccumulator.h"
#include "tarn/statistics/StatisticsType.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace approx {
namespace testing {

struct GoldenModel {
  std::string file;
  std::unique_ptr<QXApproxModelImpl> model;
  std::vector<std::vector<double>> points;
  // The independent computation of the model function.
  std::shared_ptr<model::GP::GPCalculator> calculator;
  std::unique_ptr<model::GP::testing::DenseReference> reference;
  std::vector<double> outputMean, outputDeviation;
  // The GP reference's outputs clipped to these bounds (when given).
  std::vector<double> lower, upper;
  // Without a GP reference: the model's outputs computed from its parts.
  std::function<std::vector<double>(const double* x)> expected;
  bool accuracyEvaluation = true;
};

// A Gaussian-process model of two inputs and two outputs with error prediction, with an
// information text and a comment.
inline GoldenModel gpGoldenModel() {
  GoldenModel g;
  g.file = "gp-model.bin";
  model::GP::testing::ModelRecipe recipe;
  recipe.outputMean = {1.0, -2.0};
  recipe.outputDeviation = {3.0, 0.5};
  g.outputMean = recipe.outputMean;
  g.outputDeviation = recipe.outputDeviation;
  g.calculator = model::GP::testing::makeCalculator(recipe);
  g.reference = std::make_unique<model::GP::testing::DenseReference>(*g.calculator);
  g.model = std::make_unique<QXApproxModelImpl>();
  g.model->setFunction(model::GP::GPFunction::create(g.calculator, true), nullptr, true);
  g.model->info = "{\"ModelInfo\": {\"Builder\": {\"Technique\": \"GP\"}}}";
  g.model->comment = std::make_shared<const std::string>("golden");
  g.model->trainingDetails.technique = "GP";
  g.model->trainingDetails.samplePointsNumber = static_cast<int32_t>(recipe.points);
  g.points = {{0.5, -1.0}, {1.25, -0.75}, {-2.0, -1.5}, {3.0, 0.0}};
  return g;
}

// A Gaussian-process model of two inputs and three outputs without error prediction that
// carries every kind of stored detail: training details with one submodel and its sample
// statistics, validation results of several types (scalars, vectors, a matrix, the
// not-available value and an ordinary NaN), a training domain, training and test samples,
// metainfo, annotations with a zero byte inside, a build log and the information "{}".
inline GoldenModel gpDetailsModel() {
  using linalg::Matrix;
  using linalg::Vector;
  GoldenModel g;
  g.file = "gp-details-model.bin";
  g.accuracyEvaluation = false;
  model::GP::testing::ModelRecipe recipe;
  recipe.outputMean = {1.0, -2.0, 0.25};
  recipe.outputDeviation = {3.0, 0.5, 1.5};
  recipe.seed = 2;
  g.outputMean = recipe.outputMean;
  g.outputDeviation = recipe.outputDeviation;
  g.calculator = model::GP::testing::makeCalculator(recipe);
  g.reference = std::make_unique<model::GP::testing::DenseReference>(*g.calculator);
  g.model = std::make_unique<QXApproxModelImpl>();
  QXApproxModelImpl& m = *g.model;
  m.setFunction(model::GP::GPFunction::create(g.calculator, false), nullptr, true);
  m.info = "{}";
  m.annotations = std::make_shared<const std::string>(std::string("a\0b", 3));
  m.metainfo = std::make_shared<const std::string>("{\"Input Variables\":[{},{}],\"Output Variables\":[{},{},{}]}");
  m.buildLog.appendText("[i] trained\n");

  auto& d = m.trainingDetails;
  d.technique = "GP";
  d.samplePointsNumber = static_cast<int32_t>(recipe.points);
  d.duplicateSamplePoints = 0;
  d.options = std::make_shared<toolbox::options::OptionsMap>();
  (*d.options)["Flag"] = true;
  (*d.options)["Note"] = std::string("x");
  d.submodels = std::make_shared<std::vector<QXApproxModelImpl::SubmodelTrainingDetails>>(1);
  auto& sub = d.submodels->front();
  sub.technique = "GP";
  sub.samplePointsNumber = static_cast<int32_t>(recipe.points);
  sub.submodelResults = std::make_shared<ValidationResults>();
  (*sub.submodelResults)[TrainingInputStatistics] =
      std::make_shared<const ValidationValues>(ValidationValues{{"Mean", Vector(2, 0.5)}});
  (*sub.submodelResults)[TestInputStatistics] =
      std::make_shared<const ValidationValues>(ValidationValues{{"Count", 3.0}});

  const double na = statistics::missingValueNaN();
  Vector rrms(3);
  rrms[0] = 0.125;
  rrms[1] = na;
  rrms[2] = std::nan("");
  Matrix table(2, 3);
  for (int64_t i = 0; i < 2; ++i)
    for (int64_t j = 0; j < 3; ++j) table(i, j) = static_cast<double>(3 * i + j + 1);
  const ValidationValues internal{{"RRMS", rrms}, {"Count", 9.0}, {"Table", table}, {"Empty", Vector()}};
  m.setValidationResults(InternalValidation, &internal, true);
  const ValidationValues accuracy{{"RMS", Vector(3, 0.5)}};
  m.setValidationResults(TrainingSetAccuracy, &accuracy, true);
  const ValidationValues inputs{{"Mean", Vector(2, -0.25)}};
  m.setValidationResults(TrainingInputStatistics, &inputs, true);
  TrainingDomain domain;
  domain[TrainingInputStatistics] =
      std::make_shared<const ValidationValues>(ValidationValues{{"Min", Vector(2, -1.0)}});
  domain[TrainingNoiseStatistics] = std::make_shared<const ValidationValues>(ValidationValues{{"Max", 0.5}});
  m.trainingDomains.push_back(domain);

  auto& train = d.trainingDataset;
  train.inputs = Matrix(4, 2);
  train.outputs = Matrix(4, 3);
  train.pointsWeights = Vector(4);
  for (int64_t i = 0; i < 4; ++i) {
    for (int64_t j = 0; j < 2; ++j) train.inputs(i, j) = static_cast<double>(10 * i + j);
    for (int64_t j = 0; j < 3; ++j) train.outputs(i, j) = static_cast<double>(100 * i + j);
    train.pointsWeights[i] = 1.0 + static_cast<double>(i);
  }
  auto& test = d.overfittingControlDataset;
  test.inputs = Matrix(2, 2, 0.5);
  test.outputs = Matrix(2, 3, -0.5);
  g.points = {{0.5, -1.0}, {1.25, -0.75}, {-2.0, -1.5}};
  return g;
}

// A constant model of two inputs and the outputs 1.5 and -2 with the accuracy estimates
// 0.25 and 0.5, which publishes its constants as a regression surface.
inline GoldenModel constantGoldenModel() {
  GoldenModel g;
  g.file = "constant-model.bin";
  linalg::Vector constants(2), deviations(2);
  constants[0] = 1.5;
  constants[1] = -2.0;
  deviations[0] = 0.25;
  deviations[1] = 0.5;
  g.model = std::make_unique<QXApproxModelImpl>();
  g.model->setFunction(model::HDA2::ConstantFunction::create(2, constants, model::HDA2::ConstantFunction::Smoothable,
                                                             deviations, model::Sample()),
                       nullptr, true);
  g.model->trainingDetails.technique = "GP";
  g.points = {{0.0, 0.0}, {5.0, -3.0}};
  g.outputMean = {1.5, -2.0};
  return g;
}

// The GP of gp-model.bin with its first output clipped to [0, 2.5] and its second to at
// most -1.9 (error prediction kept): the points reach both sides of the bounds.
inline GoldenModel clippedGoldenModel() {
  GoldenModel g = gpGoldenModel();
  g.file = "gp-clipped-model.bin";
  g.lower = {0.0, -INFINITY};
  g.upper = {2.5, -1.9};
  linalg::Vector lower(2), upper(2);
  for (int64_t o = 0; o < 2; ++o) {
    lower[o] = g.lower[static_cast<std::size_t>(o)];
    upper[o] = g.upper[static_cast<std::size_t>(o)];
  }
  std::shared_ptr<model::SomeFunction> gp(model::GP::GPFunction::create(g.calculator, true));
  g.model->setFunction(model::ClippedOutputFunction::create(gp, lower, upper), nullptr, true);
  g.model->comment = std::make_shared<const std::string>("clipped");
  g.points = {{0.5, -1.0}, {1.25, -0.75}, {-2.0, -1.5}, {3.0, 0.0}, {0.0, -0.9}, {2.0, -1.2}};
  return g;
}

// An HDA model: the weighted sum 0.25 a + 0.75 b of a sigmoid layer a and a radial-basis
// layer b with two inputs and two outputs.
inline GoldenModel hdaGoldenModel() {
  using linalg::Matrix;
  using linalg::Vector;
  GoldenModel g;
  g.file = "hda-model.bin";
  g.accuracyEvaluation = false;
  Matrix W(3, 2), centres(2, 2), Va(2, 3), Vb(2, 2);
  for (int64_t k = 0; k < 3; ++k)
    for (int64_t j = 0; j < 2; ++j) W(k, j) = 0.4 * static_cast<double>(k + 1) - 0.3 * static_cast<double>(j);
  centres(0, 0) = 0.5, centres(0, 1) = -0.25, centres(1, 0) = -1.0, centres(1, 1) = 0.75;
  for (int64_t o = 0; o < 2; ++o) {
    for (int64_t k = 0; k < 3; ++k) Va(o, k) = 0.5 - 0.3 * static_cast<double>(k) + 0.2 * static_cast<double>(o);
    for (int64_t k = 0; k < 2; ++k) Vb(o, k) = 1.5 * static_cast<double>(k) - static_cast<double>(o);
  }
  Vector biases(3, 0.1), widths(2, 0.8), ba(2, 0.25), bb(2, -0.5), weights(2);
  weights[0] = 0.25;
  weights[1] = 0.75;
  const std::shared_ptr<model::SomeFunction> a(model::HDA2::BasicApproximator::create(
      std::make_shared<model::HDA2::BasicSigmoidsCollection>(W, biases), Va, ba, {}));
  const std::shared_ptr<model::SomeFunction> b(model::HDA2::BasicApproximator::create(
      std::make_shared<model::HDA2::RBFCollection>(centres, widths), Vb, bb, {}));
  g.model = std::make_unique<QXApproxModelImpl>();
  g.model->setFunction(model::HDA2::WeightedAccumulator::create({a, b}, weights, false), nullptr, true);
  g.model->trainingDetails.technique = "HDA";
  g.model->comment = std::make_shared<const std::string>("weighted sum");
  g.points = {{0.0, 0.0}, {0.5, -0.25}, {-1.5, 2.0}, {3.0, 1.0}};
  g.expected = [a, b](const double* x) {
    double fa[2], fb[2];
    a->calc(x, 1, fa, 1, nullptr, 0, model::GradientFMajor);
    b->calc(x, 1, fb, 1, nullptr, 0, model::GradientFMajor);
    return std::vector<double>{0.25 * fa[0] + 0.75 * fb[0], 0.25 * fa[1] + 0.75 * fb[1]};
  };
  return g;
}

inline std::vector<uint8_t> savedModel(const QXApproxModelImpl& model, uint32_t mask = 0) {
  uint64_t size = 0;
  model.save(nullptr, &size, mask);
  std::vector<uint8_t> bytes(size);
  model.save(bytes.data(), &size, mask);
  return bytes;
}

}  // namespace testing
}  // namespace approx
}  // namespace k4core
}  // namespace qv
