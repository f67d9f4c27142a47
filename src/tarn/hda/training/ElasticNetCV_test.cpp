// The cross-validated elastic net: an exact line recovered with a vanishing penalty, the
// parameters it keeps, repeated seeded runs, a penalty that zeroes every term (the mean
// model), and the refusals as one table.

#include "tarn/hda/training/ElasticNetCV.h"

#include "tarn/hda/ConstantFunction.h"
#include "tarn/hda/LinearFunctionsCollection.h"
#include "tarn/hda/training/ResponseSurfaceTrainer.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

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

// Lets a refusal be compared as text. An exception without a message and a call that throws
// nothing give distinct strings; exceptions of other types pass through.
std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const toolbox::exception::Exception& e) {
    const std::string* m = toolbox::exception::attached<toolbox::exception::TagMessage>(e);
    return m ? *m : std::string("(none)");
  }
  return "no error";
}

opt::OptionValue text(const char* s) { return opt::OptionValue(std::string(s)); }

// 20 points of y = 1 + 2 x on [0, 1] and the identity regressor x.
Sample line() {
  Sample s{Matrix(20, 1), Matrix(20, 1), {}};
  // As 7 and 20 share no factor, i * 7 mod 20 visits each of 0 to 19 once, in the order 0, 7, 14,
  // 1 and so on. Folds are consecutive rows, so each one spreads over the interval instead of
  // covering one end.
  for (int64_t i = 0; i < 20; ++i) {
    s.inputs(i, 0) = static_cast<double>((i * 7) % 20) / 19;
    s.outputs(i, 0) = 1 + 2 * s.inputs(i, 0);
  }
  return s;
}

const std::shared_ptr<SomeFunction> identity =
    std::make_shared<LinearFunctionsCollection>(1, linalg::IndexVector(1, 0));

TEST(ElasticNetCV, RecoversALineWithAVanishingPenalty) {
  // One alpha and one ratio leave nothing to choose, so the test sees the refit alone. The
  // generator is still required, because refit() draws a seed per output in any case.
  ApproximationProblemDefinition problem(
      unsplitDataset(line()), {{"/RSM/ElasticNet/Alphas", text("[1e-12]")}, {"/RSM/ElasticNet/L1_ratio", text("[1]")}},
      std::make_shared<random_generator>(5u), nullptr, nullptr);
  Matrix C;
  Vector c0;
  ElasticNetCV::ElasticNetParameters parameters;
  ElasticNetCV::optimize(identity.get(), problem, C, &c0, &parameters);
  EXPECT_NEAR(2.0, C(0, 0), 1e-6);
  EXPECT_NEAR(1.0, c0[0], 1e-6);
  ASSERT_EQ(1u, parameters.penalties.size());
  // The stored L1 penalty is rows times alpha times ratio, 20 * 1e-12 * 1, and a ratio of 1 leaves
  // nothing for the L2 part.
  EXPECT_DOUBLE_EQ(20 * 1e-12, parameters.penalties[0].first);
  EXPECT_EQ(0.0, parameters.penalties[0].second);
  EXPECT_TRUE(parameters.seeds.empty());
  EXPECT_EQ(1, parameters.inputMeans.size);
}

TEST(ElasticNetCV, SeededRunsRepeat) {
  // Four folds of five rows. Two ratios with 30 alphas each take 60 path seeds from the generator
  // before the refit takes its own.
  const opt::OptionsMap options = {{"/RSM/ElasticNet/StochasticCoordinateDescent", opt::OptionValue(true)},
                                   {"/RSM/ElasticNet/L1_ratio", text("[0.5, 1]")},
                                   {"/RSM/ElasticNet/AlphaGridSize", opt::OptionValue(30u)},
                                   {"/RSM/ElasticNet/SubsetCount", opt::OptionValue(4u)}};
  Matrix first;
  for (int run = 0; run < 2; ++run) {
    Sample s = line();
    // A fixed wiggle keeps the points off an exact line, yet is identical in both runs.
    for (int64_t i = 0; i < 20; ++i) s.outputs(i, 0) += 0.01 * std::sin(5.0 * static_cast<double>(i));
    // Each run needs a fresh generator with the same seed, since a shared one would have moved on
    // after the first run.
    ApproximationProblemDefinition problem(unsplitDataset(s), options, std::make_shared<random_generator>(9u), nullptr,
                                           nullptr);
    Matrix C;
    Vector c0;
    ElasticNetCV::ElasticNetParameters parameters;
    ElasticNetCV::optimize(identity.get(), problem, C, &c0, &parameters);
    EXPECT_EQ(1u, parameters.seeds.size());
    if (run == 0)
      first = C;
    else
      EXPECT_EQ(first(0, 0), C(0, 0));
  }
}

TEST(ElasticNetCV, APenaltyThatZeroesEveryTermGivesTheMeanModel) {
  ApproximationProblemDefinition problem(
      unsplitDataset(line()),
      {{"/RSM/FeatureSelection", text("ElasticNet")}, {"/RSM/ElasticNet/Alphas", text("[1000]")}},
      std::make_shared<random_generator>(5u), nullptr, nullptr);
  std::unique_ptr<SomeFunction> model(trainResponseSurfaceModel(problem));
  EXPECT_NE(nullptr, dynamic_cast<const ConstantFunction*>(model.get()));
  EXPECT_EQ(text("constant"), problem.results.at("/RSM/SurfaceType"));
}

TEST(ElasticNetCV, Refusals) {
  Sample noisy = line();
  // The matrix being non-empty is what causes the refusal, not its values.
  noisy.supplementary.outputNoiseVariance = Matrix(20, 1, 0.1);
  struct Case {
    const char* name;
    Sample sample;
    opt::OptionsMap options;
    // Borrowed from the file-level identity object; null in the last case.
    const SomeFunction* regressors;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"noise variances", noisy, {}, identity.get(), "The elastic net cannot use output noise variance given."},
      {"ratio above 1",
       line(),
       {{"/RSM/ElasticNet/L1_ratio", text("[0.5, 1.5]")}},
       identity.get(),
       "The L1/L2 penalty ratio candidates list contains invalid value 1.5. Floats between 0. and 1. are expected."},
      {"alpha not finite",
       line(),
       {{"/RSM/ElasticNet/Alphas", text("[0.1, inf]")}},
       identity.get(),
       "The penalty terms multipliers list contains NaN or infinite value."},
      {"no regressors function", line(), {}, nullptr, "Null pointer to regressors function given"},
  };
  for (const Case& c : cases) {
    ApproximationProblemDefinition problem(unsplitDataset(c.sample), c.options, std::make_shared<random_generator>(5u),
                                           nullptr, nullptr);
    Matrix C;
    Vector c0;
    // Passing null for the parameters is allowed, and the case name tells which row of the table
    // failed.
    EXPECT_EQ(c.message, messageOf([&] { ElasticNetCV::optimize(c.regressors, problem, C, &c0, nullptr); })) << c.name;
  }
}

}  // namespace
}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
