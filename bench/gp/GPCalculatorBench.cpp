// The Gaussian-process calculator over n = 1000 training points at d = 10 (squared-
// exponential covariance, fixed parameters): values and accuracy estimates at 10^5 points,
// through the point functions (one point after another on one thread, the points spread
// over all threads) and through the batch evaluation (values; values with estimates);
// values and estimates with their gradients at 10^4 points through the point functions and
// through one gradient batch; the posterior weights at n = 500, 1000 and 2000; and the
// posterior weights of 1 and of 8 outputs sharing one covariance at n = 1500.
//
// With ANVIL_BENCH_GP_DATA set to a folder, the model's data are written there for the
// peers (scripts/bench-gp.sh) as raw little-endian doubles: train_x (1000 x 10), train_y
// (1000), test_x (10^5 x 10), and the batch results ours_f and ours_e (10^5 each).

#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/GPCalculatorBatch.h"
#include "toolbox/parallel/ThreadJobs.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

namespace gp = qv::k4core::model::GP;
namespace la = qv::k4core::linalg;
namespace par = qv::toolbox::parallel;
using qv::k4core::model::StdDataNormalizer;

constexpr int64_t kInputs = 10;
constexpr int64_t kPredictions = 100000;

la::Matrix randomPoints(int64_t n, unsigned seed) {
  std::mt19937_64 engine(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  la::Matrix m(n, kInputs);
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j < kInputs; ++j) m(i, j) = u(engine);
  return m;
}

// A trained squared-exponential model of the given outputs (one covariance shared by all)
// over n points (the posterior is computed; error prediction prepared when asked).
std::shared_ptr<gp::GPCalculator> makeModel(int64_t n, bool errors, int64_t outputs = 1) {
  auto c = std::make_shared<gp::GPCalculator>(gp::GPCalculator::Wlp);
  c->inputNormalizer.reset(StdDataNormalizer::identity(kInputs));
  c->outputNormalizer.reset(StdDataNormalizer::identity(outputs));
  c->trainPoints = randomPoints(n, 1);
  c->trainValues = la::Matrix(outputs, n);
  for (int64_t k = 0; k < outputs; ++k)
    for (int64_t i = 0; i < n; ++i) {
      double s = 0.0;
      for (int64_t j = 0; j < kInputs; ++j) s += std::sin((3.0 + static_cast<double>(k)) * c->trainPoints(i, j));
      c->trainValues(k, i) = s;
    }
  c->covarianceParameters.power = 2.0;
  c->covarianceParameters.inputwiseParameters = la::Vector(kInputs, -0.5);
  c->covarianceParameters.logCovarianceMagnitude = la::Vector(outputs, 0.0);
  c->covarianceParameters.logNoiseStd = 0.5 * std::log(1e-6);
  c->calculatePosteriorAlpha();
  if (errors) c->initializeErrorPrediction();
  return c;
}

int threadsOf(int64_t all) { return all == 0 ? 1 : static_cast<int>(std::thread::hardware_concurrency()); }

// Evaluates every point: serially on one thread, in parallel chunks on all threads.
template <class F>
void overPoints(const la::Matrix& X, int64_t all, const F& evaluate) {
  if (all == 0) {
    for (int64_t i = 0; i < X.rows; ++i) evaluate(i);
    return;
  }
  par::parallelFor(
      X.rows,
      [&](int64_t b, int64_t e) {
        for (int64_t i = b; i < e; ++i) evaluate(i);
      },
      par::planStaticParFor(X.rows, 1000000));
}

// range(0): 0 one thread, 1 all threads.
void BM_Values(benchmark::State& state) {
  const auto c = makeModel(1000, false);
  const la::Matrix X = randomPoints(kPredictions, 2);
  std::vector<double> f(static_cast<std::size_t>(kPredictions));
  par::setMaxThreads(threadsOf(state.range(0)));
  for (auto _ : state) {
    overPoints(X, state.range(0), [&](int64_t i) {
      c->calcValue(X.rowPtr(i), 1, &f[static_cast<std::size_t>(i)], 1, nullptr, 0, qv::k4core::model::GradientFMajor);
    });
    benchmark::DoNotOptimize(f.data());
  }
  par::setMaxThreads(-1);
  state.counters["points/s"] =
      benchmark::Counter(static_cast<double>(kPredictions), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_AccuracyEstimates(benchmark::State& state) {
  const auto c = makeModel(1000, true);
  const la::Matrix X = randomPoints(kPredictions, 3);
  std::vector<double> e(static_cast<std::size_t>(kPredictions));
  par::setMaxThreads(threadsOf(state.range(0)));
  for (auto _ : state) {
    overPoints(X, state.range(0), [&](int64_t i) {
      c->calcError(X.rowPtr(i), 1, &e[static_cast<std::size_t>(i)], 1, nullptr, 0, qv::k4core::model::GradientFMajor);
    });
    benchmark::DoNotOptimize(e.data());
  }
  par::setMaxThreads(-1);
  state.counters["points/s"] =
      benchmark::Counter(static_cast<double>(kPredictions), benchmark::Counter::kIsIterationInvariantRate);
}

void writeDoubles(const std::string& path, const double* data, std::size_t count) {
  if (FILE* file = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, sizeof(double), count, file);
    std::fclose(file);
  }
}

// Writes the data of the batch benchmark with estimates for the peers (the same bits on one
// thread and on all).
void writePeerData(const gp::GPCalculator& c, const la::Matrix& X, const std::vector<double>& f,
                   const std::vector<double>& e) {
  const char* folder = std::getenv("ANVIL_BENCH_GP_DATA");
  if (!folder) return;
  const std::string dir(folder);
  writeDoubles(dir + "/train_x.f64", c.trainPoints.data, static_cast<std::size_t>(c.trainPoints.rows * kInputs));
  writeDoubles(dir + "/train_y.f64", c.trainValues.data, static_cast<std::size_t>(c.trainValues.cols));
  writeDoubles(dir + "/test_x.f64", X.data, static_cast<std::size_t>(X.rows * kInputs));
  writeDoubles(dir + "/ours_f.f64", f.data(), f.size());
  writeDoubles(dir + "/ours_e.f64", e.data(), e.size());
}

// Through the batch evaluation; range(0): 0 one thread, 1 all threads; range(1): 0 values,
// 1 values with accuracy estimates.
void BM_Batch(benchmark::State& state) {
  const auto c = makeModel(1000, true);
  const la::Matrix X = randomPoints(kPredictions, 2);
  std::vector<double> f(static_cast<std::size_t>(kPredictions)), e(f.size());
  const bool estimates = state.range(1) != 0;
  par::setMaxThreads(threadsOf(state.range(0)));
  for (auto _ : state) {
    c->calcBatch(kPredictions, X.data, X.ld, 1, f.data(), 1, 1, estimates ? e.data() : nullptr, 1, 1);
    benchmark::DoNotOptimize(f.data());
  }
  par::setMaxThreads(-1);
  if (estimates) writePeerData(*c, X, f, e);
  state.counters["points/s"] =
      benchmark::Counter(static_cast<double>(kPredictions), benchmark::Counter::kIsIterationInvariantRate);
}

// Values and their gradient, or estimates and their gradient, at 10^4 points through the
// point functions or one gradient batch; range(0): 0 one thread, 1 all threads; range(1):
// 0 values, 1 estimates; range(2): 0 point functions, 1 the batch.
void BM_Gradients(benchmark::State& state) {
  constexpr int64_t kPoints = 10000;
  const auto c = makeModel(1000, true);
  const la::Matrix X = randomPoints(kPoints, 4);
  std::vector<double> f(static_cast<std::size_t>(kPoints)), g(static_cast<std::size_t>(kPoints * kInputs));
  const bool estimates = state.range(1) != 0;
  par::setMaxThreads(threadsOf(state.range(0)));
  for (auto _ : state) {
    if (state.range(2) != 0) {
      gp::calcGradientBatch(*c, estimates, kPoints, X.data, X.ld, 1, f.data(), 1, 1, g.data(), kInputs, kInputs,
                            qv::k4core::model::GradientFMajor);
      benchmark::DoNotOptimize(g.data());
      continue;
    }
    overPoints(X, state.range(0), [&](int64_t i) {
      double* fi = &f[static_cast<std::size_t>(i)];
      double* gi = &g[static_cast<std::size_t>(i * kInputs)];
      if (estimates)
        c->calcError(X.rowPtr(i), 1, fi, 1, gi, kInputs, qv::k4core::model::GradientFMajor);
      else
        c->calcValue(X.rowPtr(i), 1, fi, 1, gi, kInputs, qv::k4core::model::GradientFMajor);
    });
    benchmark::DoNotOptimize(g.data());
  }
  par::setMaxThreads(-1);
  state.counters["points/s"] =
      benchmark::Counter(static_cast<double>(kPoints), benchmark::Counter::kIsIterationInvariantRate);
}

// range(0): training points; range(1): 0 one thread, 1 all threads.
void BM_Posterior(benchmark::State& state) {
  const auto c = makeModel(state.range(0), false);
  par::setMaxThreads(threadsOf(state.range(1)));
  for (auto _ : state) {
    c->calculatePosteriorAlpha();
    benchmark::DoNotOptimize(c->posteriorAlpha.data);
  }
  par::setMaxThreads(-1);
}

// range(0): outputs sharing one covariance, at n = 1500 on all threads.
void BM_PosteriorOutputs(benchmark::State& state) {
  const auto c = makeModel(1500, false, state.range(0));
  for (auto _ : state) {
    c->calculatePosteriorAlpha();
    benchmark::DoNotOptimize(c->posteriorAlpha.data);
  }
}

BENCHMARK(BM_Values)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("all_threads")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_AccuracyEstimates)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("all_threads")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_Batch)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"all_threads", "estimates"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5);
BENCHMARK(BM_Gradients)
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1}})
    ->ArgNames({"all_threads", "estimates", "batch"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_Posterior)
    ->ArgsProduct({{500, 1000, 2000}, {0, 1}})
    ->ArgNames({"n", "all_threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PosteriorOutputs)->Arg(1)->Arg(8)->ArgName("outputs")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
