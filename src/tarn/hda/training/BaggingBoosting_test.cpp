// Multistart bagging and boosting of basic approximators on a known function: the bagged
// tuple's reported size and error against the returned model measured independently, the
// same model from the same seed, a kept initial model that already meets the goal, and the
// single approximator without the bagging condition; boosting lowers the whole-sample error
// below the first phase's, reports its phases, and stops at once on a goal the first phase
// meets.

#include "tarn/hda/training/BoostingTrainDriver.h"
#include "tarn/hda/training/MultistartBagging.h"

#include "tarn/hda/BasicApproximator.h"
#include "tarn/hda/HdaTestSupport.h"
#include "tarn/hda/WeightedAccumulator.h"
#include "tarn/hda/training/BasicApproximatorFactory.h"
#include "tarn/hda/training/PhaseTestSupport.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/train/ModelError.h"

#include <gtest/gtest.h>

#include <memory>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {
namespace {

namespace opt = toolbox::options;
using namespace testing;

opt::OptionsMap smallKernels() {
  return {{"/HDA/HDA/~NumberOfSimpleSigmoids", opt::OptionValue(4)},
          {"/HDA/HDA/~NumberOfRBF", opt::OptionValue(4)},
          {"/HDA/RPROP/MaxIterations", opt::OptionValue(30)},
          {"/HDA/LM/MaxIterations", opt::OptionValue(10)},
          {"/HDA/MaxPhaseCount", opt::OptionValue(1)}};
}

using model::testing::Bytes;

Bytes bytesOf(const SomeFunction& f) {
  return model::testing::bytesOf([&](vex::qx::IFile* file) { f.save(file); });
}

TEST(MultistartBagging, TupleSizeAndErrorDescribeTheReturnedModel) {
  opt::OptionsMap options = smallKernels();
  options["/HDA/MultistartMin"] = opt::OptionValue(2);
  options["/HDA/MultistartMax"] = opt::OptionValue(4);
  Bytes first;
  for (int run = 0; run < 2; ++run) {
    ApproximationProblemDefinition problem = splitProblem(options);
    std::unique_ptr<SomeFunction> model(createBaggedApproximator(problem, nullptr, true));
    ASSERT_TRUE(model);
    const int size = opt::valueAs<int>(problem.results.at("/HDA/OUT/MultistartTupleSize"));
    EXPECT_GE(size, 1);
    EXPECT_LE(size, 4);
    const auto* tuple = dynamic_cast<const WeightedAccumulator*>(model.get());
    EXPECT_EQ(tuple ? static_cast<int>(tuple->terms().size()) : 1, size);
    EXPECT_NEAR(opt::valueAs<double>(problem.results.at("/HDA/OUT/OptimalError")),
                calculateModelError(*model, problem.samples.wholeSample), 1e-12);
    // The same seed gives the same model.
    if (run == 0)
      first = bytesOf(*model);
    else
      EXPECT_EQ(bytesOf(*model), first);
    // The multistart options are reset.
    EXPECT_EQ(opt::valueAs<int>(problem.options.at("/HDA/HDA/~MaxMultistartIterations")), 0);
  }
}

TEST(MultistartBagging, InitialModelAtTheGoalIsReturnedAndNoBaggingTrainsOne) {
  opt::OptionsMap options = smallKernels();
  options["/HDA/MultistartMax"] = opt::OptionValue(3);
  options["/HDA/MultistartMin"] = opt::OptionValue(2);
  options["/HDA/GoalError"] = opt::OptionValue(100.0);
  ApproximationProblemDefinition problem = splitProblem(options);
  ApproximationProblemDefinition other = splitProblem(smallKernels());
  const std::shared_ptr<SomeFunction> initial(trainBasicApproximator(other));
  std::unique_ptr<SomeFunction> model(createBaggedApproximator(problem, initial, true));
  EXPECT_EQ(bytesOf(*model), bytesOf(*initial));
  EXPECT_EQ(problem.results.count("/HDA/OUT/MultistartTupleSize"), 0u);
  // One multistart approximator: a basic approximator trained on the problem itself.
  opt::OptionsMap one = smallKernels();
  one["/HDA/MultistartMin"] = opt::OptionValue(1);
  one["/HDA/MultistartMax"] = opt::OptionValue(1);
  ApproximationProblemDefinition single = splitProblem(one);
  std::unique_ptr<SomeFunction> plain(createBaggedApproximator(single, nullptr, true));
  ApproximationProblemDefinition again = splitProblem(one);
  std::unique_ptr<SomeFunction> direct(trainBasicApproximator(again));
  EXPECT_EQ(bytesOf(*plain), bytesOf(*direct));
}

TEST(Boosting, LaterPhasesLowerTheWholeSampleError) {
  opt::OptionsMap options = smallKernels();
  options["/HDA/MultistartMax"] = opt::OptionValue(1);
  options["/HDA/MultistartMin"] = opt::OptionValue(1);
  options["/HDA/MaxPhaseCount"] = opt::OptionValue(3);
  options["/HDA/minBoostImprove"] = opt::OptionValue(1.0);
  ApproximationProblemDefinition problem = splitProblem(options);
  ApproximationProblemDefinition firstProblem = splitProblem(smallKernels());
  const std::shared_ptr<SomeFunction> initial(trainBasicApproximator(firstProblem));
  const double before = calculateModelError(*initial, problem.samples.wholeSample);
  std::unique_ptr<SomeFunction> model(createBasicApproximatorWithBoosting(problem, initial, true));
  const double after = calculateModelError(*model, problem.samples.wholeSample);
  const int phases = opt::valueAs<int>(problem.results.at("/HDA/OUT/PhaseCount"));
  EXPECT_NEAR(opt::valueAs<double>(problem.results.at("/HDA/OUT/OptimalError")), after, 1e-12);
  // The second phase improves on the first here; the result averages the kept phases.
  ASSERT_GT(phases, 1);
  EXPECT_LE(phases, 3);
  EXPECT_LT(after, before);
  const auto* average = dynamic_cast<const WeightedAccumulator*>(model.get());
  ASSERT_NE(average, nullptr);
  EXPECT_EQ(static_cast<int>(average->terms().size()), phases);
}

TEST(Boosting, GoalMetByTheFirstPhaseEndsAtOnce) {
  opt::OptionsMap options = smallKernels();
  options["/HDA/MaxPhaseCount"] = opt::OptionValue(4);
  options["/HDA/MultistartMax"] = opt::OptionValue(1);
  options["/HDA/MultistartMin"] = opt::OptionValue(1);
  options["/HDA/GoalError"] = opt::OptionValue(100.0);
  ApproximationProblemDefinition problem = splitProblem(options);
  std::unique_ptr<SomeFunction> model(createBasicApproximatorWithBoosting(problem, nullptr, false));
  ASSERT_TRUE(model);
  EXPECT_EQ(opt::valueAs<int>(problem.results.at("/HDA/OUT/PhaseCount")), 1);
  EXPECT_EQ(dynamic_cast<const WeightedAccumulator*>(model.get()), nullptr);
}

}  // namespace
}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
