// The basic approximator factory: the pool's selection rule as a table; a pool of
// sigmoids, radial basis functions and linear functions on a known function, measured
// independently on the validation rows against the linear model; every kind disabled; a
// pool of linear functions alone, fitted on the whole sample; the goal error ending pool
// building; every kernel kept when pruning is switched off; the weights report; the
// linear approximator against the least-squares plane of the whole sample; and the
// selected model's inner training recovering a sigmoid the data were made of.

#include "tarn/hda/training/BasicApproximatorFactory.h"

#include "tarn/common/output/ConcatenatedFunction.h"
#include "tarn/hda/BasicApproximator.h"
#include "tarn/hda/BasicSigmoidsCollection.h"
#include "tarn/hda/ConstantFunction.h"
#include "tarn/hda/HdaTestSupport.h"
#include "tarn/hda/LinearFunctionsCollection.h"
#include "tarn/hda/training/PhaseTestSupport.h"
#include "tarn/hda/training/ResponseSurfaceTrainer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {
namespace {

namespace opt = toolbox::options;
using namespace testing;

TEST(BasicApproximatorFactory, PoolSelectsTheMemberWithTheLowestError) {
  struct Case {
    const char* name;
    std::vector<double> errors;
    std::vector<bool> selection;  // two kernels per member
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"falling", {0.5, 0.3}, {false, false, true, true}},
      {"rising", {0.3, 0.5}, {true, true, false, false}},
      {"tie keeps the earlier", {0.3, 0.3}, {true, true, false, false}},
      {"NaN is never best", {nan, 0.4}, {false, false, true, true}},
      {"NaN after a best", {0.4, nan}, {true, true, false, false}},
      {"lowest of three", {0.5, 0.2, 0.3}, {false, false, true, true, false, false}},
  };
  for (const Case& c : cases) {
    ApproximationProblemDefinition problem(splitSample(), {}, nullptr, nullptr, nullptr);
    BasicApproximatorFactory factory(problem);
    for (double e : c.errors) factory.addToPool(std::shared_ptr<SomeFunction>(LinearFunctionsCollection::create(2)), e);
    factory.addToPool(nullptr, 0.0);
    EXPECT_EQ(factory.pool().size(), c.errors.size()) << c.name;
    EXPECT_EQ(factory.selection(), c.selection) << c.name;
  }
}

double heldOutError(const SomeFunction& model, const ApproximationProblemDefinition& problem) {
  return calculateTestError(&model, problem.samples.testSample, problem.samples.wholeSample);
}

opt::OptionsMap smallPool() {
  return {{"/HDA/HDA/~NumberOfSimpleSigmoids", opt::OptionValue(6)},
          {"/HDA/HDA/~NumberOfRBF", opt::OptionValue(6)},
          {"/HDA/RPROP/MaxIterations", opt::OptionValue(60)},
          {"/HDA/LM/MaxIterations", opt::OptionValue(20)}};
}

TEST(BasicApproximatorFactory, NonlinearPoolBeatsTheLinearModel) {
  ApproximationProblemDefinition problem = splitProblem(smallPool());
  std::unique_ptr<SomeFunction> model(trainBasicApproximator(problem));
  ASSERT_TRUE(model);
  ApproximationProblemDefinition linearProblem = splitProblem({});
  std::unique_ptr<SomeFunction> linear(trainLinearApproximator(linearProblem));
  const double e = heldOutError(*model, problem), l = heldOutError(*linear, linearProblem);
  // y = sin(3u) + v^2 is far from linear: the kernels must do much better.
  EXPECT_LT(e, 0.3 * l) << e << " vs " << l;
  EXPECT_NEAR(opt::valueAs<double>(problem.results.at("/HDA/OUT/OptimalError")), e, 1e-9);
  EXPECT_GT(opt::valueAs<double>(problem.results.at("/HDA/OUT/BasicApproximator/Regularization")), 0.0);
  EXPECT_EQ(problem.results.count("/Out/SupplementaryDataUsed"), 0u);
}

TEST(BasicApproximatorFactory, EveryKindDisabledGivesTheMeanModel) {
  ApproximationProblemDefinition problem = splitProblem({{"/HDA/UseLinearFunctions", opt::OptionValue(false)}});
  std::unique_ptr<SomeFunction> model(trainBasicApproximator(problem));
  EXPECT_NE(dynamic_cast<const ConstantFunction*>(model.get()), nullptr);
  EXPECT_EQ(opt::valueToString(problem.results.at("/RSM/SurfaceType")), "constant");
}

// The least-squares plane y = c0 + c1 u + c2 v through the points, by the normal
// equations.
Values leastSquaresPlane(const Sample& s) {
  double A[3][4] = {};
  for (int64_t i = 0; i < s.inputs.rows; ++i) {
    const double r[3] = {1.0, s.inputs(i, 0), s.inputs(i, 1)};
    for (int p = 0; p < 3; ++p) {
      for (int q = 0; q < 3; ++q) A[p][q] += r[p] * r[q];
      A[p][3] += r[p] * s.outputs(i, 0);
    }
  }
  for (int p = 0; p < 3; ++p)
    for (int q = p + 1; q < 3; ++q) {
      const double f = A[q][p] / A[p][p];
      for (int c = p; c < 4; ++c) A[q][c] -= f * A[p][c];
    }
  Values c(3);
  for (int p = 2; p >= 0; --p) {
    double v = A[p][3];
    for (int q = p + 1; q < 3; ++q) v -= A[p][q] * c[static_cast<std::size_t>(q)];
    c[static_cast<std::size_t>(p)] = v / A[p][p];
  }
  return c;
}

TEST(BasicApproximatorFactory, LinearPoolIsFittedOnTheWholeSample) {
  ApproximationProblemDefinition problem = splitProblem({{"/HDA/HDA/~ReportErrorScale", opt::OptionValue(2.0)}});
  std::unique_ptr<SomeFunction> model(trainBasicApproximator(problem));
  // A plane (the ridge only shrinks it a little) near the one through all 180 points and
  // away from the one through the 120 training points; the error is measured on the
  // validation rows and scaled.
  const Values whole = leastSquaresPlane(problem.samples.wholeSample);
  const Values train = leastSquaresPlane(problem.samples.trainSample);
  Values f(1);
  double toWhole = 0, toTrain = 0;
  for (int64_t i = 0; i < 180; ++i) {
    const double* x = problem.samples.wholeSample.inputs.rowPtr(i);
    model->calc(x, 1, f.data(), 1, nullptr, 0, GradientFMajor);
    toWhole = std::max(toWhole, std::fabs(f[0] - (whole[0] + whole[1] * x[0] + whole[2] * x[1])));
    toTrain = std::max(toTrain, std::fabs(f[0] - (train[0] + train[1] * x[0] + train[2] * x[1])));
  }
  EXPECT_LT(toWhole, 0.02);
  EXPECT_LT(toWhole, 0.5 * toTrain) << toWhole << " " << toTrain;
  EXPECT_NEAR(opt::valueAs<double>(problem.results.at("/HDA/OUT/OptimalError")), 2.0 * heldOutError(*model, problem),
              1e-9);
}

TEST(BasicApproximatorFactory, GoalErrorEndsPoolBuilding) {
  opt::OptionsMap options = smallPool();
  options["/HDA/GoalError"] = opt::OptionValue(10.0);
  ApproximationProblemDefinition problem = splitProblem(options);
  BasicApproximatorFactory factory(problem);
  EXPECT_FALSE(factory.createInitialPool(problem));
  EXPECT_EQ(factory.pool().size(), 1u);
}

TEST(BasicApproximatorFactory, SwitchedOffPruningKeepsEveryKernel) {
  opt::OptionsMap options = smallPool();
  options["/HDA/HDA/DontOptimizeInitialModel"] = opt::OptionValue(true);
  options["/HDA/HPAEnabled"] = opt::OptionValue(false);
  ApproximationProblemDefinition problem = splitProblem(options);
  std::unique_ptr<SomeFunction> model(trainBasicApproximator(problem));
  const auto* basic = dynamic_cast<const BasicApproximator*>(model.get());
  ASSERT_NE(basic, nullptr);
  EXPECT_EQ(basic->regressors()->sizeF(), 6 + 6 + 2);
}

TEST(BasicApproximatorFactory, ReportsUnequalWeightsOnly) {
  for (bool unequal : {false, true}) {
    SplittedDataset s = splitSample();
    linalg::Vector w(180, 1.0);
    if (unequal)
      for (int64_t i = 0; i < 180; i += 3) w[i] = 2.0;
    s.wholeSample.supplementary.weights = w;
    s.trainSample.supplementary.weights = w.subarray(0, 119);
    s.testSample.supplementary.weights = w.subarray(120, 179);
    opt::OptionsMap options = smallPool();
    options["/HDA/HPAEnabled"] = opt::OptionValue(false);
    ApproximationProblemDefinition problem(s, options, std::make_shared<random_generator>(4u), nullptr, nullptr);
    std::unique_ptr<SomeFunction> model(trainBasicApproximator(problem));
    ASSERT_TRUE(model);
    EXPECT_EQ(problem.results.count("/Out/SupplementaryDataUsed"), unequal ? 1u : 0u);
  }
}

// The largest deviation of the model from the function over a grid of [-1, 1]^2.
template <class Truth>
double worstDeviation(const SomeFunction& model, double step, Truth truth) {
  Values f(1);
  double worst = 0;
  for (double u = -1; u <= 1; u += step)
    for (double v = -1; v <= 1; v += step) {
      const double x[2] = {u, v};
      model.calc(x, 1, f.data(), 1, nullptr, 0, GradientFMajor);
      worst = std::max(worst, std::fabs(f[0] - truth(u, v)));
    }
  return worst;
}

TEST(BasicApproximatorFactory, LinearApproximatorIsTheLeastSquaresPlaneOfTheWholeSample) {
  struct Case {
    const char* name;
    double noise;  // amplitude of a deterministic disturbance of the plane
    double tolerance;
  };
  for (const Case& c : {Case{"exact plane", 0.0, 1e-9}, Case{"disturbed plane", 0.05, 1e-4}}) {
    SplittedDataset s = splitSample();
    Sample& whole = s.wholeSample;
    for (int64_t i = 0; i < whole.inputs.rows; ++i)
      whole.outputs(i, 0) =
          1 + 2 * whole.inputs(i, 0) - 3 * whole.inputs(i, 1) + c.noise * std::sin(7.3 * static_cast<double>(i) + 1.1);
    ApproximationProblemDefinition problem(s, {}, std::make_shared<random_generator>(5u), nullptr, nullptr);
    std::unique_ptr<SomeFunction> model(trainLinearApproximator(problem));
    ASSERT_TRUE(model) << c.name;
    // Fitted on all 180 points, the split ignored; the error is the one on the whole sample.
    const Values plane = leastSquaresPlane(whole);
    if (c.noise == 0) {
      EXPECT_NEAR(plane[0], 1.0, 1e-12);
      EXPECT_NEAR(plane[1], 2.0, 1e-12);
      EXPECT_NEAR(plane[2], -3.0, 1e-12);
    }
    EXPECT_LT(worstDeviation(*model, 0.25, [&](double u, double v) { return plane[0] + plane[1] * u + plane[2] * v; }),
              c.tolerance)
        << c.name;
    // Measured on the whole sample against the statistics of the whole sample (another
    // record of it, so the statistics are the a-priori ones).
    const Sample reference = whole;
    EXPECT_NEAR(opt::valueAs<double>(problem.results.at("/HDA/OUT/OptimalError")),
                calculateTestError(model.get(), whole, reference), 1e-12)
        << c.name;
    EXPECT_EQ(problem.results.count("/Out/SupplementaryDataUsed"), 0u) << c.name;
  }
}

// The split sample with y = tanh(1.5 u - 0.8 v + 0.3), one sigmoid of the collection's
// kind.
ApproximationProblemDefinition sigmoidProblem() {
  SplittedDataset s = splitSample();
  for (int64_t i = 0; i < s.wholeSample.inputs.rows; ++i)
    s.wholeSample.outputs(i, 0) = std::tanh(1.5 * s.wholeSample.inputs(i, 0) - 0.8 * s.wholeSample.inputs(i, 1) + 0.3);
  return ApproximationProblemDefinition(s, {{"/HDA/HDA/MaxConsequentFailures", opt::OptionValue(20)}},
                                        std::make_shared<random_generator>(3u), nullptr, nullptr);
}

TEST(BasicApproximatorFactory, InnerTrainingOfTheSelectedModelRecoversTheSigmoid) {
  double errors[2] = {};
  for (const bool inner : {false, true}) {
    ApproximationProblemDefinition problem = sigmoidProblem();
    linalg::Matrix w(1, 2);
    w(0, 0) = 0.6;
    w(0, 1) = -0.2;
    linalg::Vector b(1, -0.4);
    BasicApproximatorFactory factory(problem);
    factory.resetPool({std::make_shared<BasicSigmoidsCollection>(w, b)});
    std::unique_ptr<SomeFunction> model(factory.trainSelectedModel(problem, inner, false));
    ASSERT_NE(dynamic_cast<const BasicApproximator*>(model.get()), nullptr);
    // The recorded error is the model's own on the validation rows.
    errors[inner] = heldOutError(*model, problem);
    EXPECT_NEAR(opt::valueAs<double>(problem.results.at("/HDA/OUT/OptimalError")), errors[inner],
                1e-9 * (errors[inner] + 1e-12));
    EXPECT_GT(opt::valueAs<double>(problem.results.at("/HDA/OUT/BasicApproximator/Regularization")), 0.0);
    if (!inner) continue;
    // The tuned sigmoid is the one the data were made of.
    EXPECT_LT(worstDeviation(*model, 0.125, [](double u, double v) { return std::tanh(1.5 * u - 0.8 * v + 0.3); }),
              1e-3);
  }
  // The output layer alone cannot bend the wrong sigmoid into the right one.
  EXPECT_LT(errors[1], 0.01 * errors[0]) << errors[1] << " vs " << errors[0];
}

}  // namespace
}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
