// Stepwise term selection: the partial F-test against the closed form of Student's t with
// six degrees of freedom, a linear design on a replicated factorial where x1 enters and
// nothing else does (with its log line), the hierarchy rule and the refusals.

#include "tarn/hda/training/LinearModel.h"

#include "tarn/hda/DesignMatrix.h"
#include "tarn/hda/DesignMatrixFactory.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/train/framework/ProgressCallback.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {
namespace {

namespace opt = toolbox::options;
using linalg::Matrix;
using linalg::Vector;

std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const toolbox::exception::Exception& e) {
    const std::string* m = toolbox::exception::attached<toolbox::exception::TagMessage>(e);
    return m ? *m : std::string("(none)");
  }
  return "no error";
}

// The 2 x 2 factorial in +-1 twice, y = 1 + 2 x1 + 0.1 x1 x2 (and a second output when asked).
Sample factorial(int outputs) {
  Sample s{Matrix(8, 2), Matrix(8, outputs), {}};
  for (int64_t i = 0; i < 8; ++i) {
    s.inputs(i, 0) = (i & 1) ? 1 : -1;
    s.inputs(i, 1) = (i & 2) ? 1 : -1;
    for (int o = 0; o < outputs; ++o)
      s.outputs(i, o) = 1 + 2 * s.inputs(i, 0) + 0.1 * s.inputs(i, 0) * s.inputs(i, 1) + o;
  }
  return s;
}

std::shared_ptr<SomeFunction> design(const Sample& s, int flags) {
  DesignMatrixFactory factory(s.inputs);
  opt::OptionsMap results;
  factory.createModel(flags, results);
  return std::shared_ptr<SomeFunction>(DesignMatrix::create(factory.terms(), factory.categoricalVariables()));
}

TEST(LinearModel, PartialFTestIsTheUpperTailOfStudentsT) {
  LinearModel::FitResult smaller, larger;
  smaller.sse = 32.08;
  smaller.residualDof = 7;
  larger.sse = 0.08;
  larger.residualDof = 6;
  // F(1, 6) at F = t^2 = 2400: p = 1 - sin(a)(1 + cos(a)^2/2 + 3 cos(a)^4/8), a = atan(t / sqrt(6)).
  const double a = std::atan(std::sqrt(2400.0 / 6.0)), c = std::cos(a);
  const double expected = 1 - std::sin(a) * (1 + c * c / 2 + 3 * c * c * c * c / 8);
  EXPECT_NEAR(expected, larger.pValueAgainst(smaller, 0, 0), 1e-15);
  EXPECT_EQ(0.0, larger.pValueAgainst(smaller, 1e-6, 0));
  // No improvement, or a saturated larger model: p = 1.
  EXPECT_EQ(1.0, larger.pValueAgainst(larger, 0, 0));
  LinearModel::FitResult saturated;
  saturated.sse = 0;
  saturated.residualDof = 0;
  EXPECT_EQ(1.0, saturated.pValueAgainst(smaller, 0, 0));
}

TEST(LinearModel, EntersTheOneTermThatMatters) {
  const Sample s = factorial(1);
  const auto regressors = design(s, DesignMatrixFactory::kLinear);
  testing::RecordingLog log;
  opt::OptionsMap options = {{"/RSM/StepwiseFit/InitialModelIncludes", opt::OptionValue(std::string("none"))}};
  ApproximationProblemDefinition problem(unsplitDataset(s), options, nullptr,
                                         std::make_shared<ProgressCallback>(&log, nullptr), nullptr);
  std::vector<bool> selected;
  Vector coefficients;
  double intercept = 0;
  LinearModel::optimize(regressors.get(), problem, selected, coefficients, intercept);
  EXPECT_EQ((std::vector<bool>{true, false}), selected);
  EXPECT_NEAR(2.0, coefficients[0], 1e-12);
  EXPECT_EQ(0.0, coefficients[1]);
  EXPECT_NEAR(1.0, intercept, 1e-12);
  EXPECT_NE(log.lines.end(),
            std::find(log.lines.begin(), log.lines.end(), "step1: added term x1, p-value=0.000000, sse=0.080000"));
  // The initial model is the intercept alone: the mean 1, up to rounding.
  EXPECT_EQ(0u, log.lines.front().find("stepwisefit initial model: 0 in, 2 out\ny = 0.99999999999999"));
  EXPECT_EQ("stepwisefit P_enter=0.05, P_remove=0.1", log.lines[1]);
}

TEST(LinearModel, HierarchyKeepsAProductOutUntilItsFactorsAreIn) {
  Sample s = factorial(1);
  // y = x1 x2 only: the product cannot enter while x1 and x2 are out, and they do not
  // enter on their own, so nothing is selected.
  for (int64_t i = 0; i < 8; ++i) s.outputs(i, 0) = s.inputs(i, 0) * s.inputs(i, 1) + 0.01 * static_cast<double>(i % 3);
  const auto regressors = design(s, DesignMatrixFactory::kLinear | DesignMatrixFactory::kInteraction);
  ApproximationProblemDefinition problem(
      unsplitDataset(s), {{"/RSM/StepwiseFit/InitialModelIncludes", opt::OptionValue(std::string("none"))}}, nullptr,
      nullptr, nullptr);
  std::vector<bool> selected;
  Vector coefficients;
  double intercept = 0;
  LinearModel::optimize(regressors.get(), problem, selected, coefficients, intercept);
  EXPECT_EQ((std::vector<bool>{false, false, false}), selected);
}

TEST(LinearModel, Refusals) {
  struct Case {
    const char* name;
    Sample sample;
    opt::OptionsMap options;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"two outputs", factorial(2), {}, "Stepwise fit algorithm error: Y must be a column vector (2 != 1)"},
      {"P_enter above P_remove",
       factorial(1),
       {{"/RSM/StepwiseFit/PEnter", opt::OptionValue(0.2)}, {"/RSM/StepwiseFit/PRemove", opt::OptionValue(0.1)}},
       "(none)"},
  };
  for (const Case& c : cases) {
    const auto regressors = design(factorial(1), DesignMatrixFactory::kLinear);
    ApproximationProblemDefinition problem(unsplitDataset(c.sample), c.options, nullptr, nullptr, nullptr);
    std::vector<bool> selected = {true};
    Vector coefficients;
    double intercept = 7;
    const std::string message =
        messageOf([&] { LinearModel::optimize(regressors.get(), problem, selected, coefficients, intercept); });
    if (c.message == "(none)")
      EXPECT_NE("no error", message) << c.name;
    else
      EXPECT_EQ(c.message, message) << c.name;
    // Nothing of the caller's is written on a failure.
    EXPECT_EQ(std::vector<bool>{true}, selected) << c.name;
    EXPECT_EQ(7.0, intercept) << c.name;
  }
  EXPECT_EQ("Null pointer to regressors function given", messageOf([] {
              std::vector<bool> selected;
              Vector coefficients;
              double intercept = 0;
              ApproximationProblemDefinition problem(unsplitDataset(factorial(1)), {}, nullptr, nullptr, nullptr);
              LinearModel::optimize(nullptr, problem, selected, coefficients, intercept);
            }));
}

}  // namespace
}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
