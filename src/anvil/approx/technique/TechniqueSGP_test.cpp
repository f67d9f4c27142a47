// The sparse GP technique: its hard limits, the reasons automatic selection does not
// prefer it, the translation of the public options, and a training through its frame.

#include "anvil/approx/technique/TechniqueSGP.h"

#include "anvil/approx/model/SampleData.h"

#include "tarn/common/gpcomponents/GPComponents.h"
#include "tarn/gp/SparseGPCalculator.h"
#include "tarn/train/framework/GPOptions.h"
#include "tarn/train/framework/TrainingOptions.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

namespace qv {
namespace k4core {
namespace qxapprox {
namespace {

namespace ex = qv::toolbox::exception;
namespace go = model::gp_options;
namespace to = model::training_options;
namespace opt = qv::toolbox::options;
using linalg::Matrix;
using opt::OptionsMap;
using opt::OptionValue;

// Builds the std::string explicitly so that the option holds text; a bare character pointer can
// also convert to bool, which an option value may hold as well.
OptionValue S(const char* s) { return OptionValue(std::string(s)); }

// Turns a refusal into a string that a table can compare. When f returns normally the result is
// "no error", so a refusal that fails to happen shows up as a mismatch instead of passing
// silently. Exceptions outside the ex::Exception family are not caught here and fail the test.
std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const ex::Exception& e) {
    return ex::attachedOrEmpty<ex::TagMessage>(e);
  }
  return "no error";
}

// Covers both ways in which check answers: hard limits arrive as exceptions, mere reasons against
// the technique as returned text. Both size thresholds are inclusive: 1000 points still give a
// reason and 1001 give none, while 10000 points give one again.
TEST(TechniqueSGP, LimitsAndReasonsAsATable) {
  struct Case {
    const char* name;
    OptionsMap options;
    int64_t points, inputs, outputs;
    std::string expected;  // the reasons, or the message of the refusal
    bool refused;
  };
  // The leading newline belongs to the text, because check joins its reasons into one string
  // without adding a separator of its own.
  const std::string accuracy = "\nrecommended use with Accuracy Evaluation";
  // Accuracy evaluation is switched on in the rows about sizes so that its own reason stays out of
  // the expected text and one cause is tested at a time.
  const OptionsMap withAccuracy = {{"QXApprox/AccuracyEvaluation", OptionValue(true)}};
  // With three inputs the minimum is 9 points for one output and 11 for two outputs trained
  // jointly. Without the Componentwise option two outputs again need only 9, so that row passes
  // the limit and merely reports the small sample. The rows about refused options use 5000 points,
  // which lies between the thresholds, so the size cannot be the cause of the refusal.
  const Case cases[] = {
      {"preferred between the thresholds", withAccuracy, 5000, 3, 1, "", false},
      {"three inputs and one output need nine points", withAccuracy, 8, 3, 1, "Training sample is too small (8 < 9)!",
       true},
      {"two outputs without componentwise mode need eleven",
       {{"QXApprox/AccuracyEvaluation", OptionValue(true)}, {"QXApprox/Componentwise", S("False")}},
       10,
       3,
       2,
       "Training sample is too small (10 < 11)!",
       true},
      {"two outputs trained componentwise need nine", withAccuracy, 9, 3, 2,
       "\ntraining sample size is equal or less than default threshold value (1000)\n", false},
      {"exactly the lower threshold", withAccuracy, 1000, 3, 1,
       "\ntraining sample size is equal or less than default threshold value (1000)\n", false},
      {"one above the lower threshold", withAccuracy, 1001, 3, 1, "", false},
      {"exactly the upper threshold", withAccuracy, 10000, 3, 1,
       "\ntraining sample size is equal or greater than default threshold value (10000)\n", false},
      {"one input", withAccuracy, 5000, 1, 1, "\neffective dimensionality of input vector is equal to 1", false},
      {"no accuracy evaluation", {}, 5000, 3, 1, accuracy, false},
      {"linearity",
       {{"QXApprox/LinearityRequired", OptionValue(true)}},
       5000,
       3,
       1,
       "Linear mode not supported.",
       true},
      {"exact fit",
       {{"QXApprox/ExactFitRequired", OptionValue(true)}},
       5000,
       3,
       1,
       "The 'exact fit' mode is not available for SGP.",
       true},
      {"heteroscedastic Mahalanobis",
       {{"QXApprox/Heteroscedastic", OptionValue(true)}, {"QXApprox/GPType", S("Mahalanobis")}},
       5000,
       3,
       1,
       "Mahalanobis covariance function doesn't support heteroscedasticity.",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new technique for each row keeps the options of one case from reaching the next.
    TechniqueSGP technique(nullptr, nullptr);
    technique.setOptions(c.options);
    // Refused rows go through messageOf, where a normal return would yield "no error" and differ
    // from the expected message. The other rows call check directly, so an unexpected exception
    // fails the test.
    if (c.refused)
      EXPECT_EQ(messageOf([&] { technique.check(c.points, c.inputs, c.outputs); }), c.expected);
    else
      EXPECT_EQ(technique.check(c.points, c.inputs, c.outputs), c.expected);
  }
}

TEST(TechniqueSGP, KnownNoiseBelowTheUpperThresholdIsNoReason) {
  // 40 points of two inputs, accuracy evaluation off: without noise the small sample and
  // the missing accuracy evaluation are reasons; with noise variances there is none.
  const int64_t n = 40;
  Matrix X(n, 2), Y(n, 1);
  for (int64_t i = 0; i < n; ++i) {
    // The fractional parts give scattered points in [0, 1) that are the same in each run, without
    // a random generator. For i = 1 the row is 1.118 mod 1 = 0.118 and 1.2549 mod 1 = 0.2549.
    X(i, 0) = std::fmod(0.5 + i * 0.6180339887498949, 1.0);
    X(i, 1) = std::fmod(0.5 + i * 0.7548776662466927, 1.0);
    Y(i, 0) = X(i, 0) + X(i, 1) * X(i, 1);
  }
  TechniqueSGP technique(nullptr, nullptr);
  const SampleData plain(X, Y, model::SupplementaryData(), 0);
  // Both reasons appear in one text, the size first. The first ends with a newline and the second
  // begins with one, which leaves an empty line between them.
  EXPECT_EQ(technique.isTechniqueApplicable(plain),
            "\ntraining sample size is equal or less than default threshold value (1000)\n"
            "\nrecommended use with Accuracy Evaluation");
  model::SupplementaryData noise;
  // One variance per point and output, hence the same shape as Y. The sample and the technique
  // stay the same, so the noise alone accounts for the different answer below.
  noise.outputNoiseVariance = Matrix(n, 1, 1e-3);
  EXPECT_EQ(technique.isTechniqueApplicable(SampleData(X, Y, noise, 0)), "");
}

// Checks the translation by its results. The optimization target goes with the learning mode in
// these rows: Accurate comes with Likelihood and Robust with LoocvRms, whether the mode was named
// or derived from the accelerator.
TEST(TechniqueSGP, TranslationOfThePublicOptions) {
  struct Case {
    const char* name;
    OptionsMap given;
    go::GPType type;
    go::GPLearningMode mode;
    go::GPOptimizationTarget target;
    int seed;
  };
  // Accelerator 2 keeps the Accurate mode and 3 switches to Robust. Turning Deterministic off
  // yields seed 0 even though 77 is given, while the last row leaves Deterministic unset and its
  // 77 is kept.
  const Case cases[] = {
      {"defaults", {}, go::GPType::Wlp, go::GPLearningMode::Accurate, go::GPOptimizationTarget::Likelihood, 15313},
      {"automatic type with heteroscedasticity",
       {{"QXApprox/Heteroscedastic", OptionValue(true)}},
       go::GPType::Variational,
       go::GPLearningMode::Accurate,
       go::GPOptimizationTarget::Likelihood,
       15313},
      {"automatic learning with accelerator 3",
       {{"QXApprox/Accelerator", OptionValue(3u)}},
       go::GPType::Wlp,
       go::GPLearningMode::Robust,
       go::GPOptimizationTarget::LoocvRms,
       15313},
      {"automatic learning with accelerator 2",
       {{"QXApprox/Accelerator", OptionValue(2u)}},
       go::GPType::Wlp,
       go::GPLearningMode::Accurate,
       go::GPOptimizationTarget::Likelihood,
       15313},
      {"not deterministic: a drawn seed",
       {{"QXApprox/Deterministic", OptionValue(false)}, {"QXApprox/Seed", OptionValue(77u)}},
       go::GPType::Wlp,
       go::GPLearningMode::Accurate,
       go::GPOptimizationTarget::Likelihood,
       0},
      {"periodic, robust, own seed",
       {{"QXApprox/GPType", S("Periodic")},
        {"QXApprox/GPLearningMode", S("Robust")},
        {"QXApprox/Seed", OptionValue(77u)}},
       go::GPType::Periodic,
       go::GPLearningMode::Robust,
       go::GPOptimizationTarget::LoocvRms,
       77},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OptionsMap out;
    TechniqueSGP::translateExplicitOptions(c.given, out);
    EXPECT_EQ(go::Type.readAndValidate(out), c.type);
    EXPECT_EQ(go::LearningMode.readAndValidate(out), c.mode);
    EXPECT_EQ(go::OptimizationTarget.readAndValidate(out), c.target);
    EXPECT_EQ(go::SparseSeedValue.readAndValidate(out), c.seed);
    // No row sets a trend or a number of base points, so these two results are the same for the
    // whole table.
    EXPECT_EQ(go::Trend.readAndValidate(out), go::GPTrendType::None);
    EXPECT_EQ(go::NumberOfBasePoints.readAndValidate(out), 1000);
  }
  OptionsMap out;
  EXPECT_EQ(messageOf([&] {
              // A covariance function named by the caller is not replaced: Additive with
              // heteroscedasticity is refused, whereas the automatic type in the table above moves
              // to Variational.
              TechniqueSGP::translateExplicitOptions(
                  {{"QXApprox/Heteroscedastic", OptionValue(true)}, {"QXApprox/GPType", S("Additive")}}, out);
            }),
            "Additive covariance function doesn't support heteroscedasticity.");
  // The exact fit stands in the output map under its internal name before the call, and the public
  // options hold only the learning mode. The translation therefore also has to read what the
  // output map already contains to find the collision.
  OptionsMap exact = {{to::ExactFitMode.name(), OptionValue(true)}};
  EXPECT_EQ(messageOf([&] {
              TechniqueSGP::translateExplicitOptions({{"QXApprox/GPLearningMode", S("Robust")}}, exact);
            }),
            "The 'Robust' learning mode is incompatible with the 'Exact Fit' requirement.");
}

TEST(TechniqueSGP, TrainsASparseModelThroughItsFrame) {
  const int64_t n = 60;
  Matrix X(n, 2), Y(n, 1);
  for (int64_t i = 0; i < n; ++i) {
    X(i, 0) = std::fmod(0.5 + i * 0.6180339887498949, 1.0);
    X(i, 1) = std::fmod(0.5 + i * 0.7548776662466927, 1.0);
    Y(i, 0) = std::sin(3 * X(i, 0)) + X(i, 1) * X(i, 1);
  }
  TechniqueSGP technique(nullptr, nullptr);
  // 25 base points out of 60 make the model a real subset of the sample. With 60 points automatic
  // selection would report a reason against the technique, but training it directly goes ahead.
  technique.setOptions(
      {{"QXApprox/SGPNumberOfBasePoints", OptionValue(25u)}, {"QXApprox/AccuracyEvaluation", OptionValue(true)}});
  OptionsMap info;
  std::unique_ptr<model::SomeFunction> model(technique.train(X, Y, model::SupplementaryData(), info));
  ASSERT_TRUE(model);
  // The trained function is wrapped by the frame, so the calculators are extracted from it before
  // the cast; one output gives one part.
  const auto parts = model::extractGPCalculators(model.get());
  ASSERT_EQ(parts.size(), 1u);
  const auto* sparse = dynamic_cast<const model::GP::SparseGPCalculator*>(parts.front().first.get());
  ASSERT_NE(sparse, nullptr);
  // Shows that the public option reached the driver: the model keeps 25 points, neither the 60 of
  // the sample nor the default of 1000.
  EXPECT_EQ(sparse->trainPoints.rows, 25);
  double f = 0.0;
  ASSERT_TRUE(model->calc(X.rowPtr(3), 1, &f, 1, nullptr, 0, model::GradientOutputOrder{}));
  // Row 3 is a training point with a value of about 1.458. The tolerance allows for a sparse model
  // that need not pass exactly through its sample.
  EXPECT_NEAR(f, Y(3, 0), 0.05);
  // The options are the caller's again.
  EXPECT_EQ(technique.options.count(go::NumberOfBasePoints.name()), 0u);
}

}  // namespace
}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
