// The response-surface driver and trainer: a constant output gives the constant model
// with its three log lines, the stepwise fit with two outputs is refused unless
// componentwise, two outputs componentwise give two surfaces, and the edge cases of the
// trainer (constant surface, nothing selected, too few points) as one table.

#include "tarn/hda/training/ResponseSurfaceTrainDriver.h"

#include "tarn/hda/ConstantFunction.h"
#include "tarn/hda/training/ResponseSurfaceTrainer.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/train/framework/ProgressCallback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace {

namespace opt = toolbox::options;
using linalg::Matrix;

opt::OptionValue text(const char* s) { return opt::OptionValue(std::string(s)); }

// n points of d inputs on a deterministic scatter; output column o is 1 + sum_j (j + 1) x_j
// + o x_0^2, or the constant 3 when constant.
Sample scatter(int64_t n, int64_t d, int64_t outputs, bool constant) {
  // The braces leave the supplementary data empty, so the samples carry neither point weights nor
  // noise variances.
  Sample s{Matrix(n, d), Matrix(n, outputs), {}};
  for (int64_t i = 0; i < n; ++i) {
    // The inputs come from a sine of the indices and not from a generator, so the expected numbers
    // are the same on every run. For d = 2, point 0 is (0, sin 1.3).
    for (int64_t j = 0; j < d; ++j) s.inputs(i, j) = std::sin(1.3 * static_cast<double>(i * (j + 2) + j));
    for (int64_t o = 0; o < outputs; ++o) {
      // The squared term is scaled by the output's index, so output 0 is purely linear and output
      // 1 adds x_0^2 once. With two inputs, output 1 is 1 + x_0^2 + x_0 + 2 x_1.
      double y = 1 + static_cast<double>(o) * s.inputs(i, 0) * s.inputs(i, 0);
      for (int64_t j = 0; j < d; ++j) y += static_cast<double>(j + 1) * s.inputs(i, j);
      s.outputs(i, o) = constant ? 3.0 : y;
    }
  }
  return s;
}

// Whole lines are compared, so a logged line that merely contains the text does not count.
bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A constant column leaves no effective output, so the driver answers with the constant model
// instead of a surface, even though both inputs vary.
TEST(ResponseSurfaceTrainDriver, ConstantOutputGivesTheConstantModel) {
  testing::RecordingLog log;
  ResponseSurfaceTrainDriver driver(&log, nullptr);
  const Sample s = scatter(12, 2, 1, true);
  opt::OptionsMap results;
  std::unique_ptr<SomeFunction> model(driver.train(s.inputs, s.outputs, s.supplementary, results));
  ASSERT_TRUE(model);
  EXPECT_NE(nullptr, dynamic_cast<const HDA2::ConstantFunction*>(model.get()));
  // The point is not one of the sample's. The constant model must return the mean of twelve values
  // of 3 wherever it is asked.
  double x[2] = {0.3, -0.2}, f = 0;
  model->calc(x, 1, &f, 1, nullptr, 0, GradientFMajor);
  EXPECT_EQ(3.0, f);
  // The full list is compared, so an extra line or a changed order fails the test as well.
  EXPECT_EQ((std::vector<std::string>{"Preprocessing train dataset...",
                                      "Effective dimensionality of train dataset is 2 (input) 0 (output)",
                                      "Constant model created."}),
            log.lines);
  // The mode is recorded even when no surface is trained.
  EXPECT_EQ(opt::OptionValue(false), results.at("/HDA/Componentwise"));
}

TEST(ResponseSurfaceTrainDriver, StepwiseFitNeedsOneOutputOrComponentwise) {
  const Sample s = scatter(20, 2, 2, false);
  std::string message;
  // The componentwise entry is left out here, which must count as switched off for the refusal to
  // happen.
  opt::OptionsMap settings = {{"/RSM/FeatureSelection", text("StepwiseFit")}};
  EXPECT_FALSE(ResponseSurfaceTrainDriver::validateOptionsCompatibility(s.inputs, s.outputs, s.supplementary, settings,
                                                                        message));
  EXPECT_EQ(
      "'StepwiseFit' feature selection algorithm can be used with 1-D response data only.You should turn componentwise "
      "mode on or use another feature selection algorithm.",
      message);
  // The same message string is passed again while it still holds the refusal, so the empty text
  // expected below shows that a successful check clears it.
  settings["/HDA/Componentwise"] = opt::OptionValue(true);
  EXPECT_TRUE(ResponseSurfaceTrainDriver::validateOptionsCompatibility(s.inputs, s.outputs, s.supplementary, settings,
                                                                       message));
  EXPECT_EQ("", message);

  // Componentwise, each output gets its own surface.
  ResponseSurfaceTrainDriver driver(nullptr, nullptr);
  // Twenty points face five terms (x_0, x_1, their product and two squares). Both outputs lie
  // within this surface without noise, so a correct fit must reproduce them almost exactly.
  driver.setOptions({{"/RSM/FeatureSelection", text("StepwiseFit")},
                     {"/RSM/SurfaceType", text("quadratic")},
                     {"/HDA/Componentwise", opt::OptionValue(true)}});
  opt::OptionsMap results;
  std::unique_ptr<SomeFunction> model(driver.train(s.inputs, s.outputs, s.supplementary, results));
  ASSERT_TRUE(model);
  EXPECT_EQ(2, model->sizeF());
  EXPECT_EQ(opt::OptionValue(true), results.at("/HDA/Componentwise"));
  // By the formula of scatter, output 0 is 1 + 0.25 + 2 * (-0.5) = 0.25, and output 1 adds 0.25^2
  // = 0.0625, giving 0.3125.
  double x[2] = {0.25, -0.5}, f[2];
  model->calc(x, 1, f, 1, nullptr, 0, GradientFMajor);
  EXPECT_NEAR(1 + 0.25 - 1.0, f[0], 1e-9);
  EXPECT_NEAR(1 + 0.25 - 1.0 + 0.0625, f[1], 1e-9);
}

// The trainer is called directly, without the driver's normalization or its handling of constant
// outputs, so each case reaches the branches of trainResponseSurfaceModel itself.
TEST(ResponseSurfaceTrainer, EdgeCases) {
  struct Case {
    const char* name;
    Sample sample;
    opt::OptionsMap options;
    const char* surface;  // "/RSM/SurfaceType" recorded
    bool constantModel;
    const char* warning;  // expected warning line, or null for none
  };
  Sample flat = scatter(12, 2, 1, false);
  // The output alternates between 2.000 and 2.001, which is not constant but hardly follows the
  // inputs. With an empty initial model and an entry threshold of 1e-9, no term is expected to
  // enter.
  for (int64_t i = 0; i < 12; ++i) flat.outputs(i, 0) = 2.0 + 1e-3 * static_cast<double>(i % 2);
  // In the last case, five inputs give 5 linear, 10 interaction and 5 squared terms. That makes 20
  // terms for 10 points, the numbers in the expected warning.
  const std::vector<Case> cases = {
      {"constant surface",
       scatter(12, 2, 1, false),
       {{"/RSM/SurfaceType", text("constant")}},
       "constant",
       true,
       nullptr},
      {"stepwise fit selecting nothing",
       flat,
       {{"/RSM/FeatureSelection", text("StepwiseFit")},
        {"/RSM/StepwiseFit/InitialModelIncludes", text("none")},
        {"/RSM/StepwiseFit/PEnter", opt::OptionValue(1e-9)}},
       "constant",
       true,
       nullptr},
      {"fewer points than terms",
       scatter(10, 5, 1, false),
       {{"/RSM/SurfaceType", text("quadratic")}, {"/RSM/FeatureSelection", text("RidgeLS")}},
       "quadratic",
       false,
       "The dataset size is too small: 10 < 20"},
  };
  for (const Case& c : cases) {
    testing::RecordingLog log;
    // Each case gets its own generator with the same seed, so its outcome does not depend on the
    // cases before it.
    ApproximationProblemDefinition problem(unsplitDataset(c.sample), c.options, std::make_shared<random_generator>(3u),
                                           std::make_shared<ProgressCallback>(&log, nullptr), nullptr);
    std::unique_ptr<SomeFunction> model(HDA2::trainResponseSurfaceModel(problem));
    ASSERT_TRUE(model) << c.name;
    EXPECT_EQ(text(c.surface), problem.results.at("/RSM/SurfaceType")) << c.name;
    EXPECT_EQ(c.constantModel, dynamic_cast<const HDA2::ConstantFunction*>(model.get()) != nullptr) << c.name;
    // A null warning demands that no line at warning level was logged. Lines of other levels, such
    // as the name of the selection algorithm, are still allowed.
    const bool warned = std::find(log.levels.begin(), log.levels.end(), vex::qx::ILog::Warn) != log.levels.end();
    EXPECT_EQ(c.warning != nullptr, warned) << c.name;
    if (c.warning) {
      EXPECT_TRUE(contains(log.lines, c.warning)) << c.name;
    }
    // A constant surface returns before the size check and before the algorithm is named, so not
    // even an informational line may appear.
    if (std::string(c.name) == "constant surface") {
      EXPECT_TRUE(log.lines.empty());
    }
  }
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
