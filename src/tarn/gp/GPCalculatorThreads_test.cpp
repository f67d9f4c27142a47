// Error prediction of a Gaussian-process calculator prepared and used from several
// threads: copies share one mutex, so concurrent preparations are serialized and every
// thread sees complete factors; a copy refitted on one thread leaves the original that
// another thread evaluates untouched.

#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/GPCalculatorTestSupport.h"
#include "tarn/gp/GPFunction.h"
#include "tarn/model/FunctionInterfaces.h"
#include "toolbox/parallel/ThreadJobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace {

// Two outputs with a linear trend over 40 points.
testing::ModelRecipe twoOutputsWithTrend() {
  testing::ModelRecipe recipe;
  recipe.outputMean = {1.0, 2.0};
  recipe.outputDeviation = {1.0, 3.0};
  recipe.trendKinds = 3;
  recipe.points = 40;
  return recipe;
}

TEST(GPCalculatorThreads, ConcurrentPreparationAndEvaluationAgree) {
  const testing::ModelRecipe recipe = twoOutputsWithTrend();
  const auto c = testing::makeCalculator(recipe);
  GPCalculator alone(*testing::makeCalculator(recipe));
  alone.initializeErrorPrediction();
  const double x[2] = {0.2, -0.7};
  double want[2];
  alone.calcError(x, 1, want, 1, nullptr, 0, GradientFMajor);

  std::atomic<int> mismatches(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // Half prepare through a model function over the shared calculator, half through
      // copies that share its mutex.
      std::shared_ptr<GPCalculator> mine = t % 2 ? c : std::make_shared<GPCalculator>(*c);
      std::unique_ptr<GPFunction> f(GPFunction::create(mine, true));
      double got[2];
      for (int i = 0; i < 20; ++i) {
        mine->calcError(x, 1, got, 1, nullptr, 0, GradientFMajor);
        if (got[0] != want[0] || got[1] != want[1]) ++mismatches;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_TRUE(c->isErrorPredictionReady());
}

// A sealed calculator makes its kept set-up at the first of several simultaneous calls;
// every thread gets the bits of the calculator that makes it per call.
TEST(GPCalculatorThreads, SealedCalculatorFirstCallsOnManyThreads) {
  const auto c = testing::makeCalculator(twoOutputsWithTrend());
  c->initializeErrorPrediction();
  GPCalculator sealed(*c);
  sealed.seal();
  const int points = 16;
  std::vector<double> want(4 * points);
  for (int p = 0; p < points; ++p) {
    const double x[2] = {-1.0 + 0.13 * p, 0.5 - 0.07 * p};
    c->calcValue(x, 1, &want[4 * p], 1, nullptr, 0, GradientFMajor);
    c->calcError(x, 1, &want[4 * p + 2], 1, nullptr, 0, GradientFMajor);
  }
  std::atomic<int> mismatches(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int q = 0; q < points; ++q) {
        const int p = (q + 3 * t) % points;
        const double x[2] = {-1.0 + 0.13 * p, 0.5 - 0.07 * p};
        double got[4];
        sealed.calcValue(x, 1, got, 1, nullptr, 0, GradientFMajor);
        sealed.calcError(x, 1, got + 2, 1, nullptr, 0, GradientFMajor);
        for (int k = 0; k < 4; ++k)
          if (got[k] != want[4 * p + k]) ++mismatches;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(GPCalculatorThreads, OriginalIsEvaluatedWhileACopyIsRefitted) {
  const testing::ModelRecipe recipe = twoOutputsWithTrend();
  const auto c = testing::makeCalculator(recipe);
  const double x[2] = {0.2, -0.7};
  double want[2];
  c->calcValue(x, 1, want, 1, nullptr, 0, GradientFMajor);
  std::atomic<bool> done(false);
  std::atomic<int> evaluations(0), mismatches(0);
  std::thread reader([&] {
    do {
      double got[2];
      c->calcValue(x, 1, got, 1, nullptr, 0, GradientFMajor);
      if (got[0] != want[0] || got[1] != want[1]) ++mismatches;
      ++evaluations;
    } while (!done.load());
  });
  for (int round = 1; round <= 10; ++round) {
    // Moved points and new outputs of the same shapes, refitted on a copy.
    GPCalculator copy(*c);
    copy.trainPoints = c->trainPoints.clone();
    copy.trainPoints += 0.01 * round;
    copy.trainValues = c->trainValues.clone();
    copy.trainValues *= 1.0 + 0.1 * round;
    copy.calculateTrainTrendRegressors(copy.trainTrendRegressors);
    copy.calculatePosteriorAlpha();
  }
  done = true;
  reader.join();
  EXPECT_GT(evaluations.load(), 0);
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(GPCalculatorThreads, ResultsDoNotDependOnThePoolSize) {
  testing::ModelRecipe recipe;
  recipe.points = 300;
  recipe.trendKinds = 11;
  recipe.smoothing = {0.2};
  recipe.outputwise = {0.01};
  const double x[2] = {0.4, -0.3};
  double values[2][1], errors[2][1], gradients[2][2];
  const int sizes[2] = {1, 8};
  for (int s = 0; s < 2; ++s) {
    ::qv::toolbox::parallel::setMaxThreads(sizes[s]);
    const auto c = testing::makeCalculator(recipe);
    c->initializeErrorPrediction();
    c->calcValue(x, 1, values[s], 1, gradients[s], 2, GradientFMajor);
    c->calcError(x, 1, errors[s], 1, nullptr, 0, GradientFMajor);
  }
  ::qv::toolbox::parallel::setMaxThreads(-1);
  EXPECT_NEAR(values[0][0], values[1][0], 1e-12);
  EXPECT_NEAR(errors[0][0], errors[1][0], 1e-12);
  EXPECT_NEAR(gradients[0][0], gradients[1][0], 1e-10);
}

TEST(GPCalculatorThreads, BatchBitsDoNotDependOnThePoolSize) {
  // 2000 training points: a single point's covariance row is split over the pool too.
  testing::ModelRecipe recipe;
  recipe.points = 2000;
  recipe.outputMean = {1.0, 2.0};
  recipe.outputDeviation = {1.0, 3.0};
  recipe.logNoiseStd = 0.5 * std::log(1e-3);
  const auto c = testing::makeCalculator(recipe);
  c->initializeErrorPrediction();
  const int64_t count = 301;
  std::vector<double> x(static_cast<std::size_t>(2 * count));
  testing::Sequence random(5);
  for (double& v : x) v = 4.0 * random.next() - 2.0;
  std::vector<std::vector<double>> f, e, single;
  for (int threads : {1, 3, 16}) {
    ::qv::toolbox::parallel::setMaxThreads(threads);
    f.emplace_back(static_cast<std::size_t>(2 * count));
    e.emplace_back(static_cast<std::size_t>(2 * count));
    c->calcBatch(count, x.data(), 2, 1, f.back().data(), 2, 1, e.back().data(), 2, 1);
    single.emplace_back(2);
    c->calcValue(x.data() + 10, 1, single.back().data(), 1, nullptr, 0, GradientFMajor);
  }
  ::qv::toolbox::parallel::setMaxThreads(-1);
  for (std::size_t s = 1; s < f.size(); ++s) {
    EXPECT_EQ(f[s], f[0]) << s;
    EXPECT_EQ(e[s], e[0]) << s;
    EXPECT_EQ(single[s], single[0]) << s;
  }
  EXPECT_EQ(single[0][0], f[0][10]);
}

TEST(GPCalculatorThreads, ModelFunctionBatchesGiveThePointBitsOnAnyPoolSize) {
  // The tiled kinds and one of the point path, with a trend, smoothing and two outputs.
  testing::ModelRecipe recipe = twoOutputsWithTrend();
  recipe.points = 150;
  recipe.smoothing = {0.2, 0.0};
  for (GPCalculator::CovarianceFunctionType kind :
       {GPCalculator::Wlp, GPCalculator::Mahalanobis, GPCalculator::Periodic}) {
    SCOPED_TRACE(kind);
    auto c = testing::makeCalculator(recipe);
    if (kind != GPCalculator::Wlp) testing::setKind(*c, kind);
    std::unique_ptr<SomeFunction> function(GPFunction::create(c, true));
    const auto* withErrors = dynamic_cast<const SomeFunctionWithErrorPrediction*>(function.get());
    ASSERT_NE(withErrors, nullptr);
    const SomeErrorPredictor& predictor = withErrors->getErrorPredictor(0);
    // Inputs at stride 2, outputs at stride 3.
    const int64_t count = 333, ldX = 5, ldF = 7;
    std::vector<double> x(static_cast<std::size_t>(count * ldX), 0.0);
    testing::Sequence random(9);
    for (int64_t p = 0; p < count; ++p)
      for (int64_t j = 0; j < 2; ++j) x[p * ldX + 2 * j] = 4.0 * random.next() - 2.0;
    std::vector<double> want(static_cast<std::size_t>(count * ldF), -7.0), wantE(want.size(), -7.0);
    for (int64_t p = 0; p < count; ++p) {
      function->calc(&x[p * ldX], 2, &want[p * ldF], 3, nullptr, 0, GradientFMajor);
      predictor.calc(&x[p * ldX], 2, &wantE[p * ldF], 3, nullptr, 0, GradientFMajor);
    }
    for (int threads : {1, 3, 16}) {
      ::qv::toolbox::parallel::setMaxThreads(threads);
      std::vector<double> f(want.size(), -7.0), e(want.size(), -7.0);
      EXPECT_TRUE(function->calcBatch(count, x.data(), ldX, 2, f.data(), ldF, 3));
      predictor.calcBatch(count, x.data(), ldX, 2, e.data(), ldF, 3);
      EXPECT_EQ(f, want) << threads;
      EXPECT_EQ(e, wantE) << threads;
    }
    ::qv::toolbox::parallel::setMaxThreads(-1);
  }
}

// Points of the gradient batches: blocks of 32 and a partial one that ends in a partial group
// of eight, more blocks than three workers take one at a time and fewer than sixteen. The
// sanitizer builds take five blocks instead of seven (seven took most of a minute under the
// thread sanitizer).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int64_t kGradientPoints = 4 * 32 + 19;
#else
constexpr int64_t kGradientPoints = 6 * 32 + 19;
#endif

TEST(GPCalculatorThreads, GradientBatchesGiveThePointBitsOnAnyPoolSize) {
  // Every kind of the tiled path with a trend, smoothing and known noise, two outputs; the
  // weighted L_p kind with p = 2 and a general power, and a training set past the 256 rows
  // that the triangular solves take per block.
  testing::ModelRecipe recipe = twoOutputsWithTrend();
  recipe.points = 120;
  recipe.smoothing = {0.2, 0.0};
  recipe.knownNoise = true;
  testing::ModelRecipe large = recipe;
  large.points = 300;
  large.power = 1.5;
  for (const testing::ModelRecipe& r : {recipe, large})
    for (GPCalculator::CovarianceFunctionType kind :
         {GPCalculator::Wlp, GPCalculator::Mahalanobis, GPCalculator::Periodic, GPCalculator::Additive}) {
      SCOPED_TRACE(::testing::Message() << kind << ", " << r.points << " points, power " << r.power);
      auto c = testing::makeCalculator(r);
      if (kind != GPCalculator::Wlp) testing::setKind(*c, kind);
      std::unique_ptr<SomeFunction> function(GPFunction::create(c, true));
      const auto* withErrors = dynamic_cast<const SomeFunctionWithErrorPrediction*>(function.get());
      ASSERT_NE(withErrors, nullptr);
      const SomeErrorPredictor& predictor = withErrors->getErrorPredictor(0);
      const int64_t D = function->sizeX(), M = function->sizeF();
      // Inputs at stride 2; values at stride 3; gradients of each layout with padded rows.
      const int64_t count = kGradientPoints, ldX = 2 * D + 1, ldF = 3 * M;
      std::vector<double> x(static_cast<std::size_t>(count * ldX), 0.0);
      testing::Sequence random(13);
      for (int64_t p = 0; p < count; ++p)
        for (int64_t j = 0; j < D; ++j) x[p * ldX + 2 * j] = 4.0 * random.next() - 2.0;
      for (GradientOutputOrder order : {GradientFMajor, GradientXMajor}) {
        const int64_t ld = order == GradientFMajor ? D + 1 : M + 2;
        const int64_t ldD = (order == GradientFMajor ? M : D) * ld;
        std::vector<double> wantF(static_cast<std::size_t>(count * ldF), -7.0), wantE(wantF.size(), -7.0);
        std::vector<double> wantDF(static_cast<std::size_t>(count * ldD), -7.0), wantDE(wantDF.size(), -7.0);
        for (int64_t p = 0; p < count; ++p) {
          function->calc(&x[p * ldX], 2, &wantF[p * ldF], 3, &wantDF[p * ldD], ld, order);
          predictor.calc(&x[p * ldX], 2, &wantE[p * ldF], 3, &wantDE[p * ldD], ld, order);
        }
        for (int threads : {1, 3, 16}) {
          ::qv::toolbox::parallel::setMaxThreads(threads);
          std::vector<double> f(wantF.size(), -7.0), e(f.size(), -7.0), dF(wantDF.size(), -7.0), dE(dF.size(), -7.0);
          EXPECT_TRUE(
              function->calcGradientBatch(count, x.data(), ldX, 2, f.data(), ldF, 3, dF.data(), ldD, ld, order));
          predictor.calcGradientBatch(count, x.data(), ldX, 2, e.data(), ldF, 3, dE.data(), ldD, ld, order);
          EXPECT_EQ(0, std::memcmp(f.data(), wantF.data(), f.size() * sizeof(double))) << threads;
          EXPECT_EQ(0, std::memcmp(e.data(), wantE.data(), e.size() * sizeof(double))) << threads;
          EXPECT_EQ(0, std::memcmp(dF.data(), wantDF.data(), dF.size() * sizeof(double))) << threads;
          EXPECT_EQ(0, std::memcmp(dE.data(), wantDE.data(), dE.size() * sizeof(double))) << threads;
          // The gradients alone.
          std::vector<double> onlyDF(dF.size(), -7.0), onlyDE(dF.size(), -7.0);
          function->calcGradientBatch(count, x.data(), ldX, 2, nullptr, 0, 0, onlyDF.data(), ldD, ld, order);
          predictor.calcGradientBatch(count, x.data(), ldX, 2, nullptr, 0, 0, onlyDE.data(), ldD, ld, order);
          EXPECT_EQ(0, std::memcmp(onlyDF.data(), wantDF.data(), dF.size() * sizeof(double))) << threads;
          EXPECT_EQ(0, std::memcmp(onlyDE.data(), wantDE.data(), dE.size() * sizeof(double))) << threads;
        }
        ::qv::toolbox::parallel::setMaxThreads(-1);
      }
    }
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
