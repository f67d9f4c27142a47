// The sparse Gaussian process at d = 8 with K = 1000 base points (a smooth function of the
// unit cube) beside the plain one at n = 4000: the posterior weights over all points and
// the error-prediction factors at n = 10^4 and 5 10^4 (the hyper-parameter search on the
// base points is the plain training at n = 1000 of gp_training_bench), and values and
// accuracy estimates at 10^4 points, each on one thread and on all threads.

#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/SparseGPCalculator.h"
#include "toolbox/parallel/ThreadJobs.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <thread>

namespace {

namespace gp = qv::k4core::model::GP;
namespace la = qv::k4core::linalg;
namespace par = qv::toolbox::parallel;

constexpr int64_t kInputs = 8;
constexpr int64_t kBasePoints = 1000;
constexpr int64_t kProbes = 10000;

double target(const double* x) {
  double s = 0;
  for (int64_t j = 0; j < kInputs; ++j) s += std::sin(3 * x[j] + static_cast<double>(j)) / static_cast<double>(j + 1);
  return s;
}

void fill(std::mt19937_64& engine, la::Matrix& points, la::Matrix& values) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  double x[kInputs];
  for (int64_t i = 0; i < points.rows; ++i) {
    for (int64_t j = 0; j < kInputs; ++j) {
      x[j] = u(engine);
      points(i, j) = (x[j] - 0.5) / 0.29;
    }
    values(0, i) = target(x);
  }
}

// A calculator of n points (the first K the base points when sparse) with fixed
// hyper-parameters of a smooth fit.
std::unique_ptr<gp::GPCalculator> problem(int64_t n, bool sparse) {
  std::mt19937_64 engine(7);
  gp::GPCalculator base(gp::GPCalculator::Wlp);
  base.inputNormalizer.reset(
      qv::k4core::model::StdDataNormalizer::fromStatistics(la::Vector(kInputs, 0.5), la::Vector(kInputs, 0.29)));
  base.outputNormalizer.reset(qv::k4core::model::StdDataNormalizer::identity(1));
  const int64_t K = sparse ? kBasePoints : n;
  base.trainPoints = la::Matrix(K, kInputs);
  base.trainValues = la::Matrix(1, K);
  fill(engine, base.trainPoints, base.trainValues);
  auto& p = base.covarianceParameters;
  p.power = 2.0;
  p.inputwiseParameters = la::Vector(kInputs, std::log(0.3));
  p.logCovarianceMagnitude = la::Vector(1, 0.0);
  p.logNoiseStd = 0.5 * std::log(1e-4);
  if (!sparse) return std::make_unique<gp::GPCalculator>(base);
  auto s = std::make_unique<gp::SparseGPCalculator>(base);
  s->basePointsLogNoiseSigma = p.logNoiseStd;
  s->extraPoints = la::Matrix(n - K, kInputs);
  s->extraTrainingValues = la::Matrix(1, n - K);
  fill(engine, s->extraPoints, s->extraTrainingValues);
  return s;
}

void setThreads(int threads) { par::setMaxThreads(threads); }

void BM_Posterior(benchmark::State& state) {
  setThreads(static_cast<int>(state.range(1)));
  auto model = problem(state.range(0), state.range(2) != 0);
  for (auto _ : state) model->calculatePosteriorAlpha();
  setThreads(-1);
}

void BM_ErrorPrediction(benchmark::State& state) {
  setThreads(static_cast<int>(state.range(1)));
  auto model = problem(state.range(0), state.range(2) != 0);
  model->calculatePosteriorAlpha();
  for (auto _ : state) model->initializeErrorPrediction();
  setThreads(-1);
}

// Values (range 3 = 0) or accuracy estimates (1) at 10^4 points.
void BM_Predict(benchmark::State& state) {
  setThreads(static_cast<int>(state.range(1)));
  auto model = problem(state.range(0), state.range(2) != 0);
  model->calculatePosteriorAlpha();
  model->initializeErrorPrediction();
  std::mt19937_64 engine(11);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  la::Matrix probes(kProbes, kInputs);
  for (int64_t i = 0; i < kProbes; ++i)
    for (int64_t j = 0; j < kInputs; ++j) probes(i, j) = u(engine);
  const bool errors = state.range(3) != 0;
  for (auto _ : state) {
    double f = 0;
    for (int64_t i = 0; i < kProbes; ++i) {
      if (errors)
        model->calcError(probes.rowPtr(i), 1, &f, 1, nullptr, 0, qv::k4core::model::GradientFMajor);
      else
        model->calcValue(probes.rowPtr(i), 1, &f, 1, nullptr, 0, qv::k4core::model::GradientFMajor);
      benchmark::DoNotOptimize(f);
    }
  }
  setThreads(-1);
}

void cases(benchmark::internal::Benchmark* b, bool predictions) {
  const int all = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  for (int threads : {1, all})
    for (int64_t kind = 0; kind < (predictions ? 2 : 1); ++kind) {
      for (int64_t n : {10000, 50000}) b->Args({n, threads, 1, kind});
      b->Args({4000, threads, 0, kind});
    }
}

BENCHMARK(BM_Posterior)
    ->Apply([](benchmark::internal::Benchmark* b) { cases(b, false); })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_ErrorPrediction)
    ->Apply([](benchmark::internal::Benchmark* b) { cases(b, false); })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_Predict)
    ->Apply([](benchmark::internal::Benchmark* b) { cases(b, true); })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
