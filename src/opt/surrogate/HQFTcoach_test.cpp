/*
 * Checks the coach on small samples: how settings are brought into range, the fit of the total
 * correlation with and without noise, the reaction to an ill-conditioned kernel, zero-level
 * training in each mode and the convex hull test. The fitting tests first give the coach a
 * one-input correlator, on which fits and predictions rest. They then judge the result by the
 * prediction at x = 0.5, a design of the sample, or by the fitted parameters themselves.
 */
#include "opt/surrogate/HQFTcoach.h"

#include "opt/common/CommonTestSupport.h"
#include "opt/common/OptException.h"
#include "opt/surrogate/Correlator.h"
#include "opt/surrogate/HQFTparameters.h"
#include "opt/surrogate/HQFTpredictor.h"
#include "opt/surrogate/SurrogateTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qx::opt {
namespace {

using testing::LogRecorder;
using testing::surrogateTestOptions;

const std::string kHQFT = HQFTcoach::kPrefix;

TEST(HQFTcoachTest, OptionsAndTheSettingsKept) {
  auto options = surrogateTestOptions();
  EXPECT_EQ(options->getDouble(kHQFT + "maximal_conditioning"), 838860800.0);
  EXPECT_EQ(options->getDouble(kHQFT + "correlation_length_lower_bound"), 1.1920928955078125e-7);
  EXPECT_TRUE(options->setValue<std::string>(kHQFT + "propagator", "RQ"));
  EXPECT_THROW(options->setValue<std::string>(kHQFT + "propagator", "XX"), InvalidOption);
  EXPECT_TRUE(options->setValue<std::string>(kHQFT + "distance", "RankOneDistance"));
  struct Case {
    std::string option;
    double value;
    double expected;
    // Lambdas without captures convert to this pointer, so one table can read settings of
    // different types, integers being widened to double.
    double (*read)(const HQFTcoach&);
  };
  // The table pairs out-of-range values with the setting each must end as: 10 is raised to 1000, 3
  // is cut to 1, and a negative value counts by its magnitude, −5e6 as 5e6 and −0.5 as 0.5.
  const Case cases[] = {
      {kHQFT + "maximal_conditioning", 10, 1000, [](const HQFTcoach& c) { return c.maximalConditioning(); }},
      {kHQFT + "maximal_conditioning", -5e6, 5e6, [](const HQFTcoach& c) { return c.maximalConditioning(); }},
      {kHQFT + "correlation_length_reduction_factor", 3, 1,
       [](const HQFTcoach& c) { return c.correlationLengthReductionFactor(); }},
      {kHQFT + "correlation_length_reduction_factor", -0.5, 0.5,
       [](const HQFTcoach& c) { return c.correlationLengthReductionFactor(); }},
      {std::string(Coach::kPrefix) + "gradient_tolerance", 0, 1.1920928955078125e-07,
       [](const HQFTcoach& c) { return c.gradientTolerance(); }},
      {std::string(Coach::kPrefix) + "gradient_tolerance", 10, 1,
       [](const HQFTcoach& c) { return c.gradientTolerance(); }},
      {kHQFT + "maximum_pseudo_random_points", 0, 1,
       [](const HQFTcoach& c) { return double(c.maximumPseudoRandomPoints()); }},
      {kHQFT + "maximum_pseudo_random_points", -1, 1,
       [](const HQFTcoach& c) { return double(c.maximumPseudoRandomPoints()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option + " = " + std::to_string(c.value));
    auto o = surrogateTestOptions();
    if (o->getType(c.option).value() == OPTION_TYPE_INTEGER) {
      o->setValue<int>(c.option, int(c.value));
    } else {
      o->setValue<double>(c.option, c.value);
    }
    EXPECT_DOUBLE_EQ(c.read(HQFTcoach(o, nullptr, nullptr)), c.expected);
  }
}

// A one-output state over n one-input points, no levels yet.
std::shared_ptr<HQFTparameters> sample(const Eigen::VectorXd& x, double theta) {
  auto p = std::make_shared<HQFTparameters>(1);
  p->sampleSize = int(x.size());
  // Samples hold one point per column, so n scalar inputs become a 1 × n matrix.
  p->inputs = std::make_shared<Eigen::MatrixXd>(x.transpose());
  p->outputs = std::make_shared<Eigen::MatrixXd>(1, x.size());
  for (Eigen::Index i = 0; i < x.size(); ++i) (*p->outputs)(0, i) = std::sin(3 * x[i]);
  p->correlationParameters[0] = Eigen::VectorXd::Constant(1, theta);
  return p;
}

TEST(HQFTcoachTest, TotalCorrelationFitInterpolatesTheSample) {
  HQFTcoach coach(surrogateTestOptions(), nullptr, nullptr);
  coach.setCorrelator(std::make_shared<const Correlator>(surrogateTestOptions(), 1));
  Eigen::VectorXd x(5);
  x << 0, 0.25, 0.5, 0.75, 1.0;
  auto p = sample(x, 1.0);
  const Eigen::VectorXd y = p->outputs->row(0).transpose();
  // Zero is the success value without uncertainties; a failure would give −1.
  EXPECT_EQ(coach.fitTotalCorrelation(p, 0, y, Eigen::VectorXd(), 0.0), 0.0);
  Eigen::VectorXd values, errors;
  ASSERT_TRUE(coach.predictor()->predict(Eigen::VectorXd::Constant(1, 0.5), p, values, errors, nullptr, nullptr));
  // 0.5 is a design, so an interpolating model must return its output sin(3 · 0.5) almost exactly.
  EXPECT_NEAR(values[0], std::sin(1.5), 1e-9);
  EXPECT_GE(p->sigmas[0]->scaling, 2.220446049250313e-12);
  EXPECT_TRUE(coach.rebuildTotalCorrelation(p, 0, y, Eigen::VectorXd()));

  // With uncertainties the noise scale is fitted: the model no longer interpolates.
  const Eigen::VectorXd u = Eigen::VectorXd::Constant(5, 0.05);
  ASSERT_TRUE(coach.rebuildTotalCorrelation(p, 0, y, u));
  ASSERT_TRUE(coach.predictor()->predict(Eigen::VectorXd::Constant(1, 0.5), p, values, errors, nullptr, nullptr));
  // The wide tolerance allows for smoothing under uncertainties of 0.05.
  EXPECT_NEAR(values[0], std::sin(1.5), 0.2);
}

TEST(HQFTcoachTest, IllConditionedKernelsShortenTheLengthsOnce) {
  HQFTcoach coach(surrogateTestOptions(), nullptr, nullptr);
  coach.setCorrelator(std::make_shared<const Correlator>(surrogateTestOptions(), 1));
  Eigen::VectorXd x(3);
  // The first two points lie 1e-4 apart, which makes their kernel rows nearly equal and the kernel
  // close to singular.
  x << 0, 1e-4, 1;
  auto p = sample(x, -3.0);
  LogRecorder log({LoggingFacilityEnum::QFT});
  HQFTcoach logged(surrogateTestOptions(), nullptr, nullptr);
  logged.setCorrelator(coach.correlator());
  const Eigen::VectorXd y = p->outputs->row(0).transpose();
  EXPECT_EQ(logged.fitTotalCorrelation(p, 0, y, Eigen::VectorXd(), 0.0), 0.0);
  EXPECT_EQ(log.containing("Got too large condition number").size(), 2u);
  // One shortening step is expected although two lines are logged: the parameter moves by −log
  // 0.95 ≈ 0.0513, from −3 to about −2.9487.
  EXPECT_NEAR(p->correlationParameters[0][0], -3.0 - std::log(0.95), 1e-12);
  const auto& d = p->sigmas[0]->inverseDiagonal;
  // The ratio of the extreme pivots serves as the condition number. The limit is the default
  // asserted in the first test, with a little room for rounding.
  EXPECT_LE(d.maxCoeff(), d.minCoeff() * 838860800.0 * (1 + 1e-12));
}

TEST(HQFTcoachTest, ZeroLevelTrainingInEveryMode) {
  testing::CatalogScope catalog;
  auto inputs = std::make_shared<Eigen::MatrixXd>(1, 5);
  *inputs << 0, 0.25, 0.5, 0.75, 1.0;
  auto outputs = std::make_shared<Eigen::MatrixXd>(inputs->array().unaryExpr([](double v) { return std::sin(3 * v); }));
  // The lower-case name checks that enum names are matched regardless of case.
  for (const char* mode : {"TRAINING_VOID", "training_crude", "TRAINING_FINE"}) {
    SCOPED_TRACE(mode);
    HQFTcoach coach(surrogateTestOptions(), nullptr, nullptr);
    coach.setCorrelator(std::make_shared<const Correlator>(surrogateTestOptions(), 1));
    const auto p = coach.trainZeroLevel(inputs, outputs, nullptr, EnumWrapper<HQFTcoach::TrainModeEnum>(mode));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->sampleSize, 5);
    // The zero level is the total correlation alone, so the list of further levels stays empty.
    EXPECT_TRUE(p->sigmas[0]->levels.empty());
    Eigen::VectorXd values, errors;
    ASSERT_TRUE(coach.predictor()->predict(Eigen::VectorXd::Constant(1, 0.5), p, values, errors, nullptr, nullptr));
    // The fine mode smooths with its tuned mass; the others interpolate.
    EXPECT_NEAR(values[0], std::sin(1.5), std::string(mode) == "TRAINING_FINE" ? 1e-3 : 1e-6);
  }
  try {
    // The prefix is part of the name, and the message takes its TrainMode from the enum's
    // shortName.
    EnumWrapper<HQFTcoach::TrainModeEnum>("FINE");
    FAIL();
  } catch (const UnknownEnumName& e) {
    EXPECT_STREQ(e.what(), "Unknown TrainMode : FINE");
  }
}

TEST(HQFTcoachTest, ConvexHullOfALevel) {
  HQFTcoach coach(surrogateTestOptions(), nullptr, nullptr);
  auto p = std::make_shared<HQFTparameters>(1);
  p->sampleSize = 4;
  p->inputs = std::make_shared<Eigen::MatrixXd>(2, 4);
  *p->inputs << 0, 1, 0, 1, 0, 0, 1, 1;
  auto level = std::make_shared<HQFTparameters::Level>();
  // The level holds the corners (0, 0), (1, 0) and (0, 1) of the unit square; (1, 1) is in the
  // sample but not in the level. The hull is the triangle x + y ≤ 1, so (0.2, 0.3) with sum 0.5 is
  // inside and (0.8, 0.8) with sum 1.6 is outside, though within the square. A corner itself
  // counts as inside.
  level->designs = {0, 1, 2};
  EXPECT_TRUE(coach.insideConvexHull(p, level, Eigen::Vector2d(1, 0)));
  EXPECT_TRUE(coach.insideConvexHull(p, level, Eigen::Vector2d(0.2, 0.3)));
  EXPECT_FALSE(coach.insideConvexHull(p, level, Eigen::Vector2d(0.8, 0.8)));
  EXPECT_FALSE(coach.insideConvexHull(p, level, Eigen::Vector2d(2, 0)));
}

}  // namespace
}  // namespace qx::opt
