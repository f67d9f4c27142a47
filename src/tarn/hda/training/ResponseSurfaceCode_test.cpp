// Trained response surfaces of every surface type and term selection, over a categorical
// input, reproduced by their generated C99, Octave and C# code (values, gradients and the
// points between the levels of the categorical input).

#include "tarn/hda/HdaCodeChecks.h"
#include "tarn/hda/training/ResponseSurfaceTrainer.h"
#include "tarn/train/framework/ApproximationProblemDefinition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {
namespace {

using namespace testing;
namespace opt = toolbox::options;

// The surface trained on 14 points of three inputs, the third categorical with three
// levels.
std::shared_ptr<SomeFunction> trainedSurface(const char* type, const char* selection) {
  Sample s{Matrix(14, 3), Matrix(14, 1), {}};
  for (int64_t i = 0; i < 14; ++i) {
    s.inputs(i, 0) = static_cast<double>((i * 5) % 14) / 13;
    s.inputs(i, 1) = static_cast<double>((i * 3 + 2) % 14) / 13 - 0.5;
    s.inputs(i, 2) = static_cast<double>(i % 3);
    s.outputs(i, 0) = 0.3 + s.inputs(i, 0) - 2 * s.inputs(i, 1) + 0.5 * s.inputs(i, 0) * s.inputs(i, 1) +
                      0.25 * s.inputs(i, 2) + 0.01 * std::sin(7.0 * static_cast<double>(i));
  }
  const opt::OptionsMap options = {{"/RSM/SurfaceType", opt::OptionValue(std::string(type))},
                                   {"/RSM/FeatureSelection", opt::OptionValue(std::string(selection))},
                                   {"/RSM/CategoricalVariables", opt::OptionValue(std::string("[2]"))}};
  ApproximationProblemDefinition problem(unsplitDataset(s), options, std::make_shared<random_generator>(7u), nullptr,
                                         nullptr);
  return std::shared_ptr<SomeFunction>(trainResponseSurfaceModel(problem));
}

std::vector<CodeCase> trainedCases() {
  const std::vector<Values> points = {{0.2, -0.3, 0}, {0.9, 0.4, 2}, {0.5, 0.1, 1}, {0.3, 0.2, 1.5}};
  return {
      {"linear, least squares", trainedSurface("linear", "LS"), points},
      {"interaction, ridge", trainedSurface("interaction", "RidgeLS"), points},
      {"quadratic, penalty selection", trainedSurface("quadratic", "MultipleRidgeLS"), points},
      {"interaction, stepwise fit", trainedSurface("interaction", "StepwiseFit"), points},
      {"quadratic, elastic net", trainedSurface("quadratic", "ElasticNet"), points},
      {"pure quadratic, ridge", trainedSurface("purequadratic", "RidgeLS"), points},
  };
}

TEST(ResponseSurfaceCode, C99ReproducesTrainedSurfaces) { expectC99Reproduces(trainedCases()); }
TEST(ResponseSurfaceCode, OctaveReproducesTrainedSurfaces) { expectOctaveReproduces(trainedCases()); }
TEST(ResponseSurfaceCode, CSharpReproducesTrainedSurfaces) { expectCSharpReproduces(trainedCases()); }

}  // namespace
}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
