// The heteroscedastic GP factory end to end: on noise that grows along an input its
// accuracy estimate grows with it where the plain GP's stays flat; the homoscedastic start
// and the fall-back to it; the posterior and the calculator it hands out.

#include "tarn/gp/training/VariationalGPFactory.h"

#include "core/ILog.h"
#include "linalg/ParallelLoop.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/VariationalGPCalculator.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/train/framework/ApproximationProblemDefinition.h"
#include "tarn/train/framework/GPOptions.h"
#include "tarn/train/framework/ProgressCallback.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <typeinfo>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace {

using linalg::Matrix;
using linalg::Vector;
namespace ex = ::qv::toolbox::exception;
namespace go = gp_options;

// n points on [0, 1] of sin(3x) with noise whose deviation grows from 0.01 to 0.41.
Sample growingNoise(int64_t n, uint32_t seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::normal_distribution<double> normal(0.0, 1.0);
  Sample s;
  s.inputs = Matrix(n, 1);
  s.outputs = Matrix(n, 1);
  for (int64_t i = 0; i < n; ++i) {
    const double x = (static_cast<double>(i) + u(g)) / static_cast<double>(n);
    s.inputs(i, 0) = x;
    s.outputs(i, 0) = std::sin(3.0 * x) + (0.01 + 0.4 * x * x) * normal(g);
  }
  return s;
}

// Trainings at acceleration 4 (the shortest budgets) by the likelihood: the tests need no
// more.
struct Trained {
  Trained() {
    options[go::Acceleration.name()] = std::string("4");
    options[go::OptimizationTarget.name()] = std::string("likelihood");
  }
  toolbox::options::OptionsMap options;
  SplittedDataset dataset;
  std::unique_ptr<GPFactoryBase> factory;
};

void prepare(Trained& t, const Sample& s, GPFactoryBase* factory) {
  t.factory.reset(factory);
  GPFactoryBase::LearningSample learning;
  learning.inputs = s.inputs;
  learning.outputs = s.outputs;
  t.factory->prepareForTrain(learning);
}

// The mean accuracy estimate over [from, to].
double meanEstimate(const GPCalculator& c, double from, double to) {
  double sum = 0.0;
  for (int k = 0; k <= 10; ++k) {
    const double x = from + (to - from) * k / 10.0;
    double ae = 0.0;
    c.calcError(&x, 1, &ae, 1, nullptr, 0, GradientFMajor);
    sum += ae;
  }
  return sum / 11.0;
}

// Two worker threads while a test trains: enough to run the parallel starts, and cheap
// under the thread sanitizer.
struct TwoThreads {
  TwoThreads() { linalg::details::setThreadsNumber(2); }
  ~TwoThreads() { linalg::details::setThreadsNumber(0); }
};

TEST(VariationalGPFactory, AccuracyEstimateFollowsNoiseThatGrowsAlongTheInput) {
  const TwoThreads threads;
  const Sample s = growingNoise(40, 3);
  Trained variational;
  variational.options[go::Acceleration.name()] = std::string("2");
  variational.dataset = unsplitDataset(s);
  prepare(variational, s, new VariationalGPFactory(variational.options, nullptr, variational.dataset));
  variational.factory->train("GP");
  std::unique_ptr<GPCalculator> heteroscedastic(variational.factory->createCalculator());
  ASSERT_NE(nullptr, dynamic_cast<VariationalGPCalculator*>(heteroscedastic.get()));
  heteroscedastic->initializeErrorPrediction();
  ASSERT_TRUE(heteroscedastic->isErrorPredictionReady());

  // The plain GP on the same points: the homoscedastic model the training started from.
  const auto& factory = static_cast<const VariationalGPFactory&>(*variational.factory);
  ASSERT_TRUE(factory.homoscedasticCalculator);
  std::unique_ptr<GPCalculator> homoscedastic(new GPCalculator(*factory.homoscedasticCalculator));
  homoscedastic->initializeErrorPrediction();

  const double low = meanEstimate(*heteroscedastic, 0.05, 0.25), high = meanEstimate(*heteroscedastic, 0.75, 0.95);
  const double plainLow = meanEstimate(*homoscedastic, 0.05, 0.25),
               plainHigh = meanEstimate(*homoscedastic, 0.75, 0.95);
  // The noise deviation grows about tenfold from the first range to the second.
  EXPECT_GT(high, 3.0 * low) << low << " " << high;
  EXPECT_LT(plainHigh, 1.5 * plainLow) << plainLow << " " << plainHigh;
  EXPECT_GT(plainHigh, 0.67 * plainLow) << plainLow << " " << plainHigh;
  // Where the noise is large the estimate is near its deviation (0.2 to 0.37).
  EXPECT_GT(high, 0.1);
  EXPECT_LT(high, 0.6);
}

// A log that raises a flag when the first start has been optimized, and a callback that
// asks to stop from then on.
class StopAfterFirstStart : public model::testing::RecordingLog {
 public:
  std::atomic<bool> stop{false};
  void log(ELogLevel level, const char* text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    RecordingLog::log(level, text);
    if (std::string(text) == "Optimizing GP model initial point #1 of 3: complete") stop = true;
  }

 private:
  std::mutex mutex_;
};
class StoppingCallback : public ProgressCallback {
 public:
  explicit StoppingCallback(StopAfterFirstStart* log) : ProgressCallback(log, nullptr), log_(log) {}
  bool watch(bool) override { return !log_->stop.load(); }

 private:
  StopAfterFirstStart* log_;
};

TEST(VariationalGPFactory, StopBetweenStartsHandsOutTheHomoscedasticModel) {
  const TwoThreads threads;
  const Sample s = growingNoise(25, 5);
  StopAfterFirstStart log;
  Trained t;
  // The starts are compared by their leave-one-out errors.
  t.options[go::OptimizationTarget.name()] = std::string("LOOCV_RMS");
  t.dataset = unsplitDataset(s);
  auto* factory = new VariationalGPFactory(t.options, std::make_shared<StoppingCallback>(&log), t.dataset);
  prepare(t, s, factory);
  factory->train("GP");
  EXPECT_TRUE(log.stop.load());
  EXPECT_EQ(HUGE_VAL, factory->negativeLogLikelihood);
  std::unique_ptr<GPCalculator> c(factory->createCalculator());
  ASSERT_TRUE(c);
  EXPECT_EQ(typeid(GPCalculator), typeid(*c));
  ASSERT_TRUE(factory->homoscedasticCalculator);
  EXPECT_EQ(factory->homoscedasticCalculator->posteriorAlpha.data, c->posteriorAlpha.data);
  // The homoscedastic start, the three phases of the first start, and no second start.
  std::vector<std::string> expected = {"Learning initial point for variational GP",
                                       "Creating GP model initial point #1 of 3",
                                       "Optimizing GP model initial point #1 of 3",
                                       "Optimizing GP model initial point #1 of 3: phase 1 of 3",
                                       "Optimizing GP model initial point #1 of 3: phase 2 of 3",
                                       "Optimizing GP model initial point #1 of 3: phase 3 of 3",
                                       "Optimizing GP model initial point #1 of 3: complete"};
  std::size_t next = 0;
  bool second = false;
  for (const auto& line : log.lines) {
    if (next < expected.size() && line == expected[next]) ++next;
    if (line == "Creating GP model initial point #2 of 3") second = true;
  }
  EXPECT_EQ(expected.size(), next);
  EXPECT_FALSE(second);
}

TEST(VariationalGPFactory, StartsFromTheHomoscedasticParameters) {
  const Sample s = growingNoise(20, 9);
  Trained t;
  t.dataset = unsplitDataset(s);
  auto* factory = new VariationalGPFactory(t.options, nullptr, t.dataset);
  prepare(t, s, factory);
  TrainCovarianceFunctionParameters start;
  ASSERT_TRUE(factory->learnInitialPoint(start));
  ASSERT_TRUE(factory->homoscedasticCalculator);
  EXPECT_EQ(start.logNoiseStd, factory->homoscedasticCalculator->covarianceParameters.logNoiseStd);
  TrainCovarianceFunctionParameters P;
  factory->initialVariationalParameters(5.0, start, P);
  EXPECT_DOUBLE_EQ(start.logNoiseStd + 5.0 - 0.5 * std::log(2.0), P.logNoiseStd);
  EXPECT_EQ(0.0, P.auxiliaryValue(kInitialNoiseMean));
  EXPECT_EQ(start.logNoiseStd, P.auxiliaryValue(kNoiseRegularizationCovariance));
  const Matrix& w = P.auxiliaryParameters.at(kParametrizationVector);
  ASSERT_EQ(20, w.cols);
  for (int64_t i = 0; i < w.cols; ++i) EXPECT_DOUBLE_EQ(0.25, std::exp(2.0 * w(0, i)));
  EXPECT_EQ(0.0, P.auxiliaryParameters.at(kNoiseMagnitudeCovariance)(0, 0));
  EXPECT_EQ(start.inputwiseParameters[0], P.auxiliaryParameters.at(kNoiseCovarianceVariance)(0, 0));
  EXPECT_EQ(start.auxiliaryValue(0), P.auxiliaryValue(0));
  // The noise regularization keeps the noise correlation within the bound and is never
  // below (n^2 + 10) 2^-52.
  const double r = factory->noiseRegularizationForCondition(1e6, P);
  EXPECT_GE(std::exp(2.0 * r), (400.0 + 10.0) * 2.220446049250313e-16 * (1 - 1e-12));
  EXPECT_TRUE(factory->createInitialPoint(0.0, start, P, nullptr, 1));
  EXPECT_EQ(2, factory->trainingPhase);
}

TEST(VariationalGPFactory, PosteriorRefusesOutputwiseRegularizationAndWithoutAFiniteTrainingFallsBack) {
  const TwoThreads threads;
  const Sample s = growingNoise(20, 11);
  Trained t;
  t.dataset = unsplitDataset(s);
  auto* factory = new VariationalGPFactory(t.options, nullptr, t.dataset);
  prepare(t, s, factory);
  factory->train("GP");
  ASSERT_TRUE(std::isfinite(factory->negativeLogLikelihood));
  const Matrix before = factory->posteriorAlpha;
  factory->outputwiseRegularization = Vector(1, 0.1);
  try {
    factory->calculatePosteriorAlpha();
    ADD_FAILURE();
  } catch (const ex::WrongArgumentException& e) {
    EXPECT_STREQ("Additional regularizations doesn't supported by variational GP factory", e.what());
  }
  EXPECT_EQ(before.data, factory->posteriorAlpha.data);
  factory->outputwiseRegularization = Vector();

  // The trained calculator carries the noise process of the posterior; parameters that
  // are not better leave the trained ones.
  std::unique_ptr<GPCalculator> trained(factory->createCalculator());
  auto* v = dynamic_cast<VariationalGPCalculator*>(trained.get());
  ASSERT_NE(nullptr, v);
  EXPECT_EQ(factory->noiseWeights.data, v->variationalNoiseMean.data);
  EXPECT_EQ(factory->noiseVariances.data, v->trainingNoiseVariances.data);
  EXPECT_EQ(factory->noiseMean, v->noisePriorMean);
  TrainCovarianceFunctionParameters worse(factory->covarianceParameters);
  for (const auto& block : factory->auxiliaryParameters()) worse.auxiliaryParameters[block.first] = block.second;
  worse.logNoiseStd += 3.0;
  std::unique_ptr<GPCalculator> same(factory->createCalculatorForParameters(&worse));
  EXPECT_EQ(factory->covarianceParameters.logNoiseStd, same->covarianceParameters.logNoiseStd);
  for (int64_t i = 0; i < v->posteriorAlpha.rows; ++i)
    EXPECT_DOUBLE_EQ(v->posteriorAlpha(i, 0), same->posteriorAlpha(i, 0));

  factory->negativeLogLikelihood = HUGE_VAL;
  factory->finalizePosterior();
  std::unique_ptr<GPCalculator> fallback(factory->createCalculator());
  EXPECT_EQ(typeid(GPCalculator), typeid(*fallback));
  EXPECT_EQ(factory->homoscedasticCalculator->posteriorAlpha.data, fallback->posteriorAlpha.data);
  factory->homoscedasticCalculator.reset();
  EXPECT_EQ(nullptr, std::unique_ptr<GPCalculator>(factory->createCalculator()));
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
