// The RPROP phase of the linear regression trainer on a small radial-basis pool over a
// known function: it lowers the validation error and keeps the best parameters it saw,
// reports the iteration count as the limit plus one when the limit ended it, stops on
// the failure limit, reports nothing to tune for a fixed design, and with width tuning
// keeps every kernel covering the training points.

#include "tarn/hda/training/LinearRegressionTrainer.h"

#include "tarn/hda/BasicApproximator.h"
#include "tarn/hda/HdaTestSupport.h"
#include "tarn/hda/LinearFunctionsCollection.h"
#include "tarn/hda/RBFCollection.h"
#include "tarn/hda/training/RBFCollectionFactory.h"
#include "tarn/hda/training/RPROPTrainer.h"
#include "tarn/hda/training/PhaseTestSupport.h"
#include "tarn/hda/training/ResponseSurfaceTrainer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {
namespace {

namespace opt = toolbox::options;
using namespace testing;

std::shared_ptr<RBFCollection> pool() {
  return std::make_shared<RBFCollection>(mat({{-0.6, -0.4}, {0.5, 0.6}, {0.1, -0.7}, {-0.3, 0.8}}),
                                         vec({1.5, 1.2, 0.9, 2.0}));
}

int iterations(const opt::OptionsMap& outputs) {
  return opt::valueAs<int>(outputs.at("/HDA/OUT/RPROP/TrainIterationsPerformed"));
}
double optimalError(const opt::OptionsMap& outputs) {
  return opt::valueAs<double>(outputs.at("/HDA/OUT/RPROP/TrainOptimalError"));
}

TEST(RPROPPhase, LowersTheValidationErrorAndRestoresTheBest) {
  struct Case {
    opt::OptionsMap options;
    int result;
    int performed;
  };
  const opt::OptionsMap unlimited{{"/HDA/rpLearningSpeed", opt::OptionValue(0.0)},
                                  {"/HDA/rpMinDelta", opt::OptionValue(0.0)}};
  opt::OptionsMap limited = unlimited;
  limited["/HDA/RPROP/MaxIterations"] = opt::OptionValue(25);
  opt::OptionsMap failing = unlimited;
  failing["/HDA/RPROP/MaxConsequentFailures"] = opt::OptionValue(1);
  for (const Case& c :
       {Case{limited, RPROPTrainer::IterationLimit, 26}, Case{failing, RPROPTrainer::FailureLimit, 0}}) {
    const ApproximationProblemDefinition problem = splitProblem(c.options);
    LinearRegressionTrainer trainer(problem, pool(), false);
    const double before = validationError(trainer, problem);
    opt::OptionsMap outputs;
    EXPECT_EQ(trainer.trainRPROP(0, outputs), c.result);
    if (c.performed) {
      EXPECT_EQ(iterations(outputs), c.performed);
    }
    const double after = validationError(trainer, problem);
    EXPECT_LT(after, before);
    EXPECT_NEAR(optimalError(outputs), after, 1e-12 * after);
  }
}

TEST(RPROPPhase, BestParametersAreTheLowestValidationErrorSeen) {
  // The phase run for k iterations keeps the best of the models the phase run for 1..k
  // iterations ended with, each of which is itself the best up to then.
  const opt::OptionsMap base{{"/HDA/rpLearningSpeed", opt::OptionValue(0.0)},
                             {"/HDA/rpMinDelta", opt::OptionValue(0.0)}};
  double previous = INFINITY;
  for (int k : {1, 3, 6, 12}) {
    opt::OptionsMap options = base;
    options["/HDA/RPROP/MaxIterations"] = opt::OptionValue(k);
    const ApproximationProblemDefinition problem = splitProblem(options);
    LinearRegressionTrainer trainer(problem, pool(), false);
    opt::OptionsMap outputs;
    ASSERT_EQ(trainer.trainRPROP(0, outputs), RPROPTrainer::IterationLimit);
    const double e = validationError(trainer, problem);
    EXPECT_LE(e, previous) << k;
    previous = e;
  }
}

TEST(RPROPPhase, FixedDesignHasNothingToTune) {
  const ApproximationProblemDefinition problem = splitProblem({});
  LinearRegressionTrainer trainer(problem, std::shared_ptr<SomeFunction>(LinearFunctionsCollection::create(2)), false);
  opt::OptionsMap outputs;
  EXPECT_EQ(trainer.trainRPROP(0, outputs), RPROPTrainer::NothingToTune);
  EXPECT_EQ(iterations(outputs), 1);
  EXPECT_NEAR(optimalError(outputs), validationError(trainer, problem), 1e-12);
}

TEST(RPROPPhase, WidthTuningKeepsEveryKernelCovered) {
  // One kernel far from every point and one narrow kernel: the tuning widens both to the
  // coverage rule before every refit, so the rule leaves them as they are at the end.
  const opt::OptionsMap options{{"/HDA/RPROP/MaxIterations", opt::OptionValue(5)}};
  const ApproximationProblemDefinition problem = splitProblem(options);
  const Matrix centres = mat({{4.0, 4.0}, {0.2, 0.1}});
  Vector widths = vec({1.0, 30.0});
  const auto design = std::make_shared<RBFCollectionWidthTuner>(centres, widths);
  LinearRegressionTrainer trainer(problem, design, false);
  opt::OptionsMap outputs;
  trainer.trainRPROP(1, outputs);
  EXPECT_LT(widths[0], 1.0);
  EXPECT_LT(widths[1], 30.0);
  Vector again = widths.clone();
  EXPECT_FALSE(RBFCollectionFactory::adjustKernelWidths(problem.samples.trainSample.inputs, centres, again));
}

}  // namespace
}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
