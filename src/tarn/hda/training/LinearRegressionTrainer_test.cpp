// The output-layer trainer's helpers for the tuning phases: the learning-speed monitor,
// the failure limit and goal error read from the options and the sample, the radial-basis
// part of a design matrix, and the applicability of the HP-algorithm as a table of codes.

#include "tarn/hda/training/LinearRegressionTrainer.h"

#include "tarn/common/output/ConcatenatedFunction.h"
#include "tarn/hda/LinearFunctionsCollection.h"
#include "tarn/hda/RBFCollection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {
namespace {

namespace opt = toolbox::options;
using linalg::Matrix;
using linalg::Vector;

TEST(LearningSpeedMonitor, StopsOnAZeroErrorAndOnSlowProgress) {
  LearningSpeedMonitor exact(0.1, 3);
  // An exact zero ends the phase on the first push, although the window of 3 is still far from
  // full.
  EXPECT_FALSE(exact.push(0.0));

  // Errors 4, 2, 1 fill the window; 1 then replaces 4: window 2, 1, 1, mean 4/3, minimum
  // 1, improvement 1/3 >= 0.1; the next 1 replaces 2: mean 1, improvement 0.
  LearningSpeedMonitor m(0.1, 3);
  // The first two pushes return true because the window is not yet full. The third fills it with
  // 4, 2, 1: mean 7/3, minimum 1, improvement 4/3, still above 0.1.
  EXPECT_TRUE(m.push(4));
  EXPECT_TRUE(m.push(2));
  EXPECT_TRUE(m.push(1));
  EXPECT_TRUE(m.push(1));
  EXPECT_FALSE(m.push(1));

  // A NaN error keeps the monitor going until the window is full, and stops it then.
  LearningSpeedMonitor nan(0.1, 2);
  EXPECT_TRUE(nan.push(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_TRUE(nan.push(1));
  // The values 1 and 0.5 alone would have mean 0.75 and improvement 0.5, enough to go on.
  // Expecting false therefore pins that a NaN still counts after it has left the window.
  EXPECT_FALSE(nan.push(0.5));
}

TEST(LinearRegressionTrainer, FailureLimitAndGoalError) {
  struct Case {
    opt::OptionsMap options;
    int expected;
  };
  // The derived limit is a fifth rounded up by integer division: 51 gives 55 / 5 = 11, 1 gives 5 /
  // 5 = 1 and 7 gives 11 / 5 = 2. The last case sets the LM option itself, which is taken as it
  // is, without the division.
  for (const Case& c : {Case{{}, 10}, Case{{{"/HDA/HDA/MaxConsequentFailures", opt::OptionValue(51)}}, 11},
                        Case{{{"/HDA/HDA/MaxConsequentFailures", opt::OptionValue(1)}}, 1},
                        Case{{{"/HDA/HDA/MaxConsequentFailures", opt::OptionValue(7)}}, 2},
                        Case{{{"/HDA/LM/MaxConsequentFailures", opt::OptionValue(3)}}, 3}})
    EXPECT_EQ(c.expected, LinearRegressionTrainer::readLMMaxConsequentFailures(c.options));

  ApproximationProblemDefinition empty(unsplitDataset(Sample{Matrix(0, 1), Matrix(0, 1), {}}), {}, nullptr, nullptr,
                                       nullptr);
  // Without output values the goal of 5 plays no part; the expected number is 2^-26, the root of
  // the double epsilon 2^-52.
  EXPECT_EQ(1.4901161193847656e-8, LinearRegressionTrainer::scaleGoalError(5, empty));
  // Outputs 0, 2, 4, 6: variance 20/3 with the divisor count - 1.
  Sample s{Matrix(4, 1), Matrix(4, 1), {}};
  for (int64_t i = 0; i < 4; ++i) {
    s.inputs(i, 0) = static_cast<double>(i);
    s.outputs(i, 0) = 2.0 * static_cast<double>(i);
  }
  ApproximationProblemDefinition four(unsplitDataset(s), {}, nullptr, nullptr, nullptr);
  // The mean is 3 and the squared deviations 9 + 1 + 1 + 9 sum to 20, so dividing by 3 gives the
  // variance. The goal multiplies its root, not the variance.
  EXPECT_NEAR(0.5 * std::sqrt(20.0 / 3.0), LinearRegressionTrainer::scaleGoalError(0.5, four), 1e-15);
}

// Makes count kernels over two inputs with centres (0, 0), (1, 0), (2, 0) and so on, so no two
// centres coincide.
std::shared_ptr<SomeFunction> kernels(int64_t count) {
  Matrix centres(count, 2, 0.0);
  for (int64_t i = 0; i < count; ++i) centres(i, 0) = static_cast<double>(i);
  return std::make_shared<RBFCollection>(centres, Vector(count, 1.0));
}

TEST(LinearRegressionTrainer, RadialBasisPartOfADesignMatrix) {
  const auto first = kernels(2), second = kernels(3);
  linalg::IndexVector both(2);
  both[0] = 0;
  both[1] = 1;
  const auto linear = std::make_shared<LinearFunctionsCollection>(2, both);
  const std::unique_ptr<SomeFunction> joined(ConcatenatedFunction::create({linear, first, second}));
  // Addresses are compared, so the concatenation has to hold the given parts themselves and not
  // copies. The linear part ahead of the kernels is passed over, and of the two collections the
  // earlier one is returned.
  EXPECT_EQ(first.get(), LinearRegressionTrainer::findRBFCollection(joined.get()));
  EXPECT_EQ(second.get(), LinearRegressionTrainer::findRBFCollection(second.get()));
  EXPECT_EQ(nullptr, LinearRegressionTrainer::findRBFCollection(linear.get()));
}

TEST(LinearRegressionTrainer, HPAlgorithmApplicability) {
  Sample s{Matrix(30, 2), Matrix(30, 1), {}};
  for (int64_t i = 0; i < 30; ++i) {
    // Fixed formulas instead of random draws give the same 30 points in each run; the output is
    // the product of the inputs and so not linear in them.
    s.inputs(i, 0) = std::sin(static_cast<double>(i));
    s.inputs(i, 1) = std::cos(1.7 * static_cast<double>(i));
    s.outputs(i, 0) = s.inputs(i, 0) * s.inputs(i, 1);
  }
  linalg::IndexVector both(2);
  both[0] = 0;
  both[1] = 1;
  struct Case {
    const char* name;
    std::shared_ptr<SomeFunction> design;
    opt::OptionsMap options;
    bool applies;
    int32_t code;
  };
  // Code 12 appears both for a refusal and for the applicable case, so the code alone does not
  // decide and each row states the returned flag too. In the dimension row, 2 inputs plus 1 output
  // exceed the limit of 2.
  const std::vector<Case> cases = {
      {"nothing to tune", std::make_shared<LinearFunctionsCollection>(2, both), {}, false, 5},
      {"disabled", kernels(3), {{"/HDA/HPAEnabled", opt::OptionValue(false)}}, false, 6},
      {"switched off", kernels(3), {{"/HDA/LM/~DontUseLM", opt::OptionValue(true)}}, false, 12},
      {"too many inputs and outputs", kernels(3), {{"/HDA/LM/MaxXYDimension", opt::OptionValue(2)}}, false, 7},
      {"too many parameters", kernels(3), {{"/HDA/LM/MaxParametersLength", opt::OptionValue(5)}}, false, 13},
      {"applicable", kernels(3), {}, true, 12},
  };
  for (const Case& c : cases) {
    ApproximationProblemDefinition problem(unsplitDataset(s), c.options, std::make_shared<random_generator>(1u),
                                           nullptr, nullptr);
    LinearRegressionTrainer trainer(problem, c.design, true);
    // The start value -1 is none of the expected codes, so a check that returned without writing
    // the reason would fail the comparison below.
    int32_t code = -1;
    EXPECT_EQ(c.applies, trainer.checkHPAlgorithmApplicability(code)) << c.name;
    EXPECT_EQ(c.code, code) << c.name;
  }
}

}  // namespace
}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
