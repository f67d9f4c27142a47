#pragma once
// Test support: the models kept as golden files, built from their recipes.

#include "anvil/approx/model/QXApproxModelImpl.h"
#include "tarn/gp/GPCalculatorTestSupport.h"
#include "tarn/gp/GPFunction.h"
#include "tarn/hda/ConstantFunction.h"
#include "tarn/statistics/StatisticsType.h"

#include <cmath>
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
