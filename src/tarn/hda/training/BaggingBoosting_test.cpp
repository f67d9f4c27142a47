// Multistart bagging and boosting of basic approximators on a known function: the bagged
// tuple's reported size and error against the returned model measured independently, the
// same model from the same seed, a kept initial model that already meets the goal, and the
// single approximator without the bagging condition; boosting's targets after each phase
// against the shifted outputs of each row computed from the function, its whole-sample error
// below the first phase's, its phases, the stop on a goal the first phase meets and on an
// improvement below "/HDA/minBoostImprove" with the ratio measured independently.

#include "tarn/hda/training/BoostingTrainDriver.h"
#include "tarn/hda/training/MultistartBagging.h"

#include "tarn/hda/BasicApproximator.h"
#include "tarn/hda/HdaTestSupport.h"
#include "tarn/hda/LinearFunctionsCollection.h"
#include "tarn/hda/WeightedAccumulator.h"
#include "tarn/hda/training/BasicApproximatorFactory.h"
#include "tarn/hda/training/PhaseTestSupport.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/model/ModelError.h"
#include "tarn/train/framework/ProgressCallback.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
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

// Boosting of single approximators (no bagging) over at most the given phases.
opt::OptionsMap boostingOptions(int phases, double minImprove) {
  opt::OptionsMap options = smallKernels();
  options["/HDA/MultistartMax"] = opt::OptionValue(1);
  options["/HDA/MultistartMin"] = opt::OptionValue(1);
  options["/HDA/MaxPhaseCount"] = opt::OptionValue(phases);
  options["/HDA/minBoostImprove"] = opt::OptionValue(minImprove);
  return options;
}

// The first phase handed to boosting as its kept initial model.
std::shared_ptr<SomeFunction> firstPhase() {
  ApproximationProblemDefinition problem = splitProblem(smallKernels());
  return std::shared_ptr<SomeFunction>(trainBasicApproximator(problem));
}

// a x_k + b of the two inputs.
std::shared_ptr<SomeFunction> affine(int64_t k, double a, double b) {
  const std::shared_ptr<SomeFunction> input(new LinearFunctionsCollection(2, indices({k})));
  return std::shared_ptr<SomeFunction>(BasicApproximator::create(input, Matrix(1, 1, a), vec({b}), {}));
}

// RMS of the residuals over the outputs' root-mean-square deviation from their mean (the
// RMSE/Std of the training logs), of the one output.
double relativeError(const SomeFunction& f, const Sample& s) {
  double mean = 0, sse = 0, spread = 0;
  const int64_t n = s.inputs.rows;
  for (int64_t i = 0; i < n; ++i) mean += s.outputs(i, 0) / static_cast<double>(n);
  for (int64_t i = 0; i < n; ++i) {
    double v = 0;
    f.calc(s.inputs.rowPtr(i), 1, &v, 1, nullptr, 0, GradientFMajor);
    sse += (v - s.outputs(i, 0)) * (v - s.outputs(i, 0));
    spread += (s.outputs(i, 0) - mean) * (s.outputs(i, 0) - mean);
  }
  return std::sqrt(sse / static_cast<double>(n)) / std::sqrt(spread / static_cast<double>(n));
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
  ApproximationProblemDefinition problem = splitProblem(boostingOptions(3, 1.0));
  const std::shared_ptr<SomeFunction> initial = firstPhase();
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

TEST(Boosting, TargetsAreEachRowsShiftedOutputsAfterEveryNewSplit) {
  // A random partitioning reorders the rows at every split.
  ApproximationProblemDefinition problem =
      splitProblem({{"/HDA/DatasetPartitioningType", opt::OptionValue(std::string("random"))}});
  const Matrix before = problem.samples.wholeSample.outputs.clone();
  BoostingTargets targets(problem);
  const std::shared_ptr<SomeFunction> f1 = affine(0, 1.0, 0.25), f2 = affine(1, -2.0, 1.0);
  const std::vector<std::shared_ptr<SomeFunction>> phases = {f1, f2};
  bool reordered = false;
  for (std::size_t done = 1; done <= phases.size(); ++done) {
    targets.update(*phases[done - 1], problem.options, problem.generator, problem.progress);
    const SplittedDataset& d = targets.data();
    const int64_t n = d.wholeSample.inputs.rows, train = d.trainSample.inputs.rows;
    ASSERT_EQ(n, 180);
    ASSERT_EQ(train + d.testSample.inputs.rows, n);
    for (int64_t i = 0; i < n; ++i) {
      const double u = d.wholeSample.inputs(i, 0), v = d.wholeSample.inputs(i, 1);
      // (n + 1) y - (f_1 + ... + f_n), from the function itself.
      double expected = static_cast<double>(done + 1) * (std::sin(3 * u) + v * v) - (u + 0.25);
      if (done == 2) expected -= 1.0 - 2.0 * v;
      EXPECT_NEAR(d.wholeSample.outputs(i, 0), expected, 1e-12) << "row " << i << " after phase " << done;
      // The row map names the row's origin; the parts are the full sample's rows in order.
      const int64_t source = targets.rowMap()[static_cast<std::size_t>(i)];
      EXPECT_EQ(problem.samples.wholeSample.inputs(source, 0), u);
      reordered = reordered || source != i;
      const Sample& part = i < train ? d.trainSample : d.testSample;
      const int64_t row = i < train ? i : i - train;
      EXPECT_EQ(part.inputs(row, 1), v);
      EXPECT_EQ(part.outputs(row, 0), d.wholeSample.outputs(i, 0));
    }
  }
  EXPECT_TRUE(reordered);
  // The caller's sample is untouched.
  for (int64_t i = 0; i < before.rows; ++i) EXPECT_EQ(problem.samples.wholeSample.outputs(i, 0), before(i, 0));
}

TEST(Boosting, ImprovementBelowTheFactorKeepsThePhaseAndEnds) {
  model::testing::RecordingLog log;
  ApproximationProblemDefinition problem(splitSample(), boostingOptions(4, 1e6),
                                         std::make_shared<random_generator>(11u),
                                         std::make_shared<ProgressCallback>(&log, nullptr), nullptr);
  const std::shared_ptr<SomeFunction> initial = firstPhase();
  std::unique_ptr<SomeFunction> model(createBasicApproximatorWithBoosting(problem, initial, true));
  // The second phase improves (as with the factor 1 above) but by less than 10^6: it is
  // kept, and no third phase is trained.
  EXPECT_EQ(opt::valueAs<int>(problem.results.at("/HDA/OUT/PhaseCount")), 2);
  const auto* average = dynamic_cast<const WeightedAccumulator*>(model.get());
  ASSERT_NE(average, nullptr);
  ASSERT_EQ(average->terms().size(), 2u);
  const Sample& whole = problem.samples.wholeSample;
  const double first = relativeError(*initial, whole), last = relativeError(*model, whole);
  EXPECT_LT(last, first);
  EXPECT_NEAR(opt::valueAs<double>(problem.results.at("/HDA/OUT/OptimalError")), last, 1e-12 * last);
  const char* prefix =
      "Iterating aborted because the average decrease of approximation error during the iterations is below the "
      "specified threshold (";
  int reasons = 0;
  for (std::size_t k = 0; k < log.lines.size(); ++k) {
    if (log.lines[k].rfind(prefix, 0) != 0) continue;
    ++reasons;
    EXPECT_EQ(log.levels[k], vex::qx::ILog::Debug);
    double ratio = 0, factor = 0;
    ASSERT_EQ(std::sscanf(log.lines[k].c_str() + std::strlen(prefix), "%lf < %lf)", &ratio, &factor), 2);
    EXPECT_NEAR(ratio, first / last, 1e-5 * ratio);
    EXPECT_EQ(factor, 1e6);
  }
  EXPECT_EQ(reasons, 1);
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
