#pragma once
// Test support: the models kept as golden files, built from their recipes.

#include "anvil/approx/model/QXApproxModelImpl.h"
#include "tarn/gp/GPCalculatorTestSupport.h"
#include "tarn/gp/GPFunction.h"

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
