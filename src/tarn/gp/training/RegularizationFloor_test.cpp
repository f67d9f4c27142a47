// The regularization floor of the hyper-parameter search against a closed form: two
// training points with covariance rho have the eigenvalues 1 - rho and 1 + rho, so the
// smallest nugget variance s that keeps the condition number (1 + rho + s) / (1 - rho + s)
// within a bound c is s* = (1 + rho - c (1 - rho)) / (c - 1). The floor is a level of the
// whole nugget: whatever nugget the parameters already carry, "ReplaceRegularization"
// leaves at least s*, and "CheckMinRegularization" refuses a nugget below s* / 1.1.

#include "tarn/gp/training/LikelihoodEvaluator.h"

#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/training/GradientCheckTestSupport.h"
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

// Eight points, each given twice with outputs that differ by 2e-6: only the nugget explains
// the differences, so the floor holds the nugget of every likelihood evaluation.
struct ReplicatedPoints {
  GPCalculator model{GPCalculator::Wlp};
  toolbox::options::OptionsMap options;
  testing::RecordingLog log;
  std::shared_ptr<ProgressCallback> callback = std::make_shared<ProgressCallback>(&log, nullptr);
  linalg::MatrixCache cache;

  explicit ReplicatedPoints(int64_t outputs) {
    const int64_t n = 8;
    model.inputNormalizer.reset(StdDataNormalizer::fromStatistics(Vector(2, 0.0), Vector(2, 1.0)));
    model.trainPoints = Matrix(2 * n, 2);
    model.trainValues = Matrix(outputs, 2 * n);
    for (int64_t i = 0; i < 2 * n; ++i) {
      const double a = static_cast<double>(i % n) / (n - 1), b = static_cast<double>((3 * (i % n)) % n) / (n - 1);
      model.trainPoints(i, 0) = 2.0 * a - 1.0;
      model.trainPoints(i, 1) = 2.0 * b - 1.0;
      for (int64_t k = 0; k < outputs; ++k)
        model.trainValues(k, i) = (k + 1) * std::sin(2.0 * a + k) + b * b + (i < n ? 1e-6 : -1e-6);
    }
    options[go::CovarianceMatrixRegularizationAlgorithmOption.name()] = std::string("ReplaceRegularization");
    // A bound under which the likelihood keeps enough digits for central differences.
    options[go::MaxConditionNumber.name()] = std::string("1e6");
  }
  LikelihoodEvaluator evaluator() { return LikelihoodEvaluator(model, options, callback, &cache, false); }
};

TEST(RegularizationFloor, TheSearchedLikelihoodAndItsGradientDescribeOneFunction) {
  // The likelihood the search minimizes raises a level below the floor to the floor; its
  // gradient is that of the function it evaluates, against central differences: with the
  // floor active (the level below it has no derivative, the magnitude the floor follows
  // takes its part) and inactive, with one output and with two of different magnitudes.
  struct Case {
    const char* name;
    int64_t outputs;
    double levelAboveFloor;  // negative: far below
  };
  const Case cases[] = {
      {"floor active, one output", 1, -20.0},
      {"floor inactive, one output", 1, 0.5},
      {"floor active, two outputs", 2, -20.0},
      {"floor inactive, two outputs", 2, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReplicatedPoints F(c.outputs);
    const auto e = F.evaluator();
    TrainCovarianceFunctionParameters p;
    p.inputwiseParameters = Vector(2, 0.3);
    p.power = 2.0;
    p.logCovarianceMagnitude = Vector(c.outputs, 0.2);
    if (c.outputs == 2) p.logCovarianceMagnitude[1] = -0.4;
    p.logUnknownNoiseStd = -std::numeric_limits<double>::infinity();
    p.logNoiseStd = -std::numeric_limits<double>::infinity();
    const RegularizationFloor floor = e.regularizationFloor(p);
    ASSERT_TRUE(std::isfinite(floor.level));
    EXPECT_EQ(floor.output, c.outputs - 1);  // the smaller magnitude
    p.logNoiseStd = floor.level + c.levelAboveFloor;
    TrainCovarianceFunctionDerivatives d;
    const double f = e.flooredLikelihood(p, &d, nullptr, nullptr, false);
    ASSERT_TRUE(std::isfinite(f));
    expectCentralDifferences(
        [&](const TrainCovarianceFunctionParameters& q) {
          return e.flooredLikelihood(q, nullptr, nullptr, nullptr, false);
        },
        p, d, 1e-4, 1e-4, c.name);
  }
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
