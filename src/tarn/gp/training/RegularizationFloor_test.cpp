// The regularization floor of the hyper-parameter search against a closed form: two
// training points with covariance rho have the eigenvalues 1 - rho and 1 + rho, so the
// smallest nugget variance s that keeps the condition number (1 + rho + s) / (1 - rho + s)
// within a bound c is s* = (1 + rho - c (1 - rho)) / (c - 1). The floor is a level of the
// whole nugget: whatever nugget the parameters already carry, "ReplaceRegularization"
// leaves at least s*, and "CheckMinRegularization" refuses a nugget below s* / 1.1.

#include "tarn/gp/training/LikelihoodEvaluator.h"

#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/train/framework/GPOptions.h"
#include "tarn/train/framework/ProgressCallback.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace {

using linalg::Matrix;
using linalg::Vector;
namespace go = gp_options;

// Two points at distance 1 on one input, with the weight w = -ln(rho) of the Gaussian kernel.
struct TwoPoints {
  static constexpr double kRho = 0.999;
  static constexpr double kBound = 100.0;
  GPCalculator model{GPCalculator::Wlp};
  toolbox::options::OptionsMap options;
  testing::RecordingLog log;
  std::shared_ptr<ProgressCallback> callback = std::make_shared<ProgressCallback>(&log, nullptr);
  linalg::MatrixCache cache;
  TrainCovarianceFunctionParameters p;

  explicit TwoPoints(const char* algorithm) {
    model.inputNormalizer.reset(StdDataNormalizer::fromStatistics(Vector(1, 0.0), Vector(1, 1.0)));
    model.trainPoints = Matrix(2, 1);
    model.trainPoints(0, 0) = 0.0;
    model.trainPoints(1, 0) = 1.0;
    model.trainValues = Matrix(1, 2);
    model.trainValues(0, 0) = 1.0;
    model.trainValues(0, 1) = -1.0;
    p.inputwiseParameters = Vector(1, 0.5 * std::log(-std::log(kRho)));
    p.power = 2.0;
    p.logCovarianceMagnitude = Vector(1, 0.0);
    p.logUnknownNoiseStd = -std::numeric_limits<double>::infinity();
    options[go::CovarianceMatrixRegularizationAlgorithmOption.name()] = std::string(algorithm);
    options[go::MaxConditionNumber.name()] = std::string("100");
  }
  LikelihoodEvaluator evaluator() { return LikelihoodEvaluator(model, options, callback, &cache, false); }

  static double requiredNugget() { return (1.0 + kRho - kBound * (1.0 - kRho)) / (kBound - 1.0); }
  static double condition(double nugget) { return (1.0 + kRho + nugget) / (1.0 - kRho + nugget); }
};

TEST(RegularizationFloor, ReplacedRegularizationKeepsTheWholeNuggetAboveTheRequiredOne) {
  TwoPoints F("ReplaceRegularization");
  const auto e = F.evaluator();
  const double required = TwoPoints::requiredNugget();
  ASSERT_NEAR(TwoPoints::condition(required), TwoPoints::kBound, 1e-9);
  // From no nugget, from a nugget short of the required one by factors from 1.01 to 10,
  // and from a larger one (kept as it is).
  for (double share : {0.0, 0.1, 0.5, 0.6, 0.8, 0.99, 2.0}) {
    TrainCovarianceFunctionParameters q = F.p;
    q.logNoiseStd = share == 0.0 ? -std::numeric_limits<double>::infinity() : 0.5 * std::log(share * required);
    e.replaceRegularization(q);
    const double nugget = std::exp(2.0 * q.logNoiseStd);
    EXPECT_GE(nugget, required * (1.0 - 1e-6)) << "start " << share << " of the required nugget";
    EXPECT_LE(TwoPoints::condition(nugget), TwoPoints::kBound * (1.0 + 1e-6)) << "start " << share;
    if (share >= 1.0) {
      EXPECT_DOUBLE_EQ(nugget, share * required);
    }
  }
}

TEST(RegularizationFloor, CheckedRegularizationRefusesANuggetShortOfTheRequiredOne) {
  TwoPoints F("CheckMinRegularization");
  const auto e = F.evaluator();
  const double required = TwoPoints::requiredNugget();
  TrainCovarianceFunctionDerivatives d;
  // Within the tolerance of 1.1 on the variance the likelihood is given; below it, not.
  for (double share : {0.5, 0.8}) {
    TrainCovarianceFunctionParameters q = F.p;
    q.logNoiseStd = 0.5 * std::log(share * required);
    EXPECT_TRUE(std::isnan(e.computeModelLikelihood(q, &d, nullptr, nullptr)))
        << "a nugget of " << share << " of the required one, condition number "
        << TwoPoints::condition(share * required);
  }
  TrainCovarianceFunctionParameters q = F.p;
  q.logNoiseStd = 0.5 * std::log(0.95 * required);
  EXPECT_FALSE(std::isnan(e.computeModelLikelihood(q, &d, nullptr, nullptr)));
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
