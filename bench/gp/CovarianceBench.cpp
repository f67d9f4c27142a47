// Covariance matrices of the covariance kinds over point sets: the symmetric matrix of a
// training set with itself and the tiled matrix between prediction and training points,
// and one hyper-parameter derivative matrix, at d = 10 on one thread and on all threads.

#include "linalg/IndexVector.h"
#include "tarn/gp/CovarianceAdditiveCalculator.h"
#include "tarn/gp/CovarianceExpARDCalculator.h"
#include "tarn/gp/CovarianceExpMahalCalculator.h"
#include "tarn/gp/CovarianceExpPeriodCalculator.h"
#include "toolbox/parallel/ThreadJobs.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

namespace gp = qv::k4core::model::GP;
namespace la = qv::k4core::linalg;
namespace par = qv::toolbox::parallel;

constexpr int64_t kInputs = 10;

la::Matrix randomPoints(int64_t n, unsigned seed) {
  std::mt19937_64 engine(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  la::Matrix m(n, kInputs);
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j < kInputs; ++j) m(i, j) = u(engine);
  return m;
}

// Kind 0 weighted L_p with p = 2, 1 weighted L_p with p = 1.5, 2 Mahalanobis, 3 periodic,
// 4 additive over interactions 1, 2 and 10.
std::unique_ptr<gp::CovarianceCalculator> makeKind(int kind) {
  std::vector<double> theta(static_cast<std::size_t>(kInputs * kInputs), -0.5);
  switch (kind) {
    case 0:
      return std::make_unique<gp::CovarianceExpARDCalculator>(2.0, kInputs, theta.data(), 1);
    case 1:
      return std::make_unique<gp::CovarianceExpARDCalculator>(1.5, kInputs, theta.data(), 1);
    case 2:
      return std::make_unique<gp::CovarianceExpMahalCalculator>(kInputs, kInputs * kInputs, theta.data(), 1);
    case 3:
      return std::make_unique<gp::CovarianceExpPeriodCalculator>(la::Vector(kInputs, 2.0), kInputs, theta.data(), 1);
    default: {
      la::IndexVector c(3);
      c[0] = 1, c[1] = 2, c[2] = kInputs;
      return std::make_unique<gp::CovarianceAdditiveCalculator>(2.0, c, la::Vector(3, 0.0), la::Vector(kInputs, -0.5));
    }
  }
}

int threadsOf(const benchmark::State& state) {
  return state.range(2) == 0 ? 1 : static_cast<int>(std::thread::hardware_concurrency());
}

// range(0): kind; range(1): points; range(2): 0 one thread, 1 all threads.
void BM_SymmetricMatrix(benchmark::State& state) {
  const auto k = makeKind(static_cast<int>(state.range(0)));
  const la::Matrix X = randomPoints(state.range(1), 1);
  la::Matrix result;
  par::setMaxThreads(threadsOf(state));
  for (auto _ : state) {
    k->batchCalc(la::CblasRowwise, X, la::CblasRowwise, X, result);
    benchmark::DoNotOptimize(result.data);
  }
  par::setMaxThreads(-1);
  state.counters["pairs/s"] = benchmark::Counter(static_cast<double>(state.range(1) * (state.range(1) + 1) / 2),
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

void BM_PredictionMatrix(benchmark::State& state) {
  const auto k = makeKind(static_cast<int>(state.range(0)));
  const la::Matrix X = randomPoints(state.range(1), 2), training = randomPoints(1000, 3);
  la::Matrix result;
  par::setMaxThreads(threadsOf(state));
  for (auto _ : state) {
    k->batchCalc(la::CblasRowwise, X, la::CblasRowwise, training, result);
    benchmark::DoNotOptimize(result.data);
  }
  par::setMaxThreads(-1);
  state.counters["pairs/s"] =
      benchmark::Counter(static_cast<double>(state.range(1) * 1000), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_DerivativeMatrix(benchmark::State& state) {
  const auto k = makeKind(static_cast<int>(state.range(0)));
  const la::Matrix X = randomPoints(state.range(1), 4);
  la::Matrix result;
  par::setMaxThreads(threadsOf(state));
  for (auto _ : state) {
    k->batchDerivativeByParameter(1, la::CblasRowwise, X, la::CblasRowwise, X, result);
    benchmark::DoNotOptimize(result.data);
  }
  par::setMaxThreads(-1);
}

// The squared weighted L_p kernel matrix of a training set of n = 1000 points with itself
// at d = 2, 6 and 8 (the sizes of the GP training benchmarks), weights exp(-1): every pair
// takes the scaled sum and the exponential. range(0): d; range(1): 0 one thread, 1 all.
// One thread pinned, three alternating runs against the build before, load about 3.5:
// 12.0 / 27.8 / 33.5 ms before, 6.8 / 7.3 / 7.6 ms once the rows kept four vectors of pairs
// in the scaled sum at once with lane-mask decisions (they had been compiled lane by lane,
// one division in flight). Left at d = 8: the C library's exponential ~45 %, the divider
// ~1 quotient per pair, the mirror of the triangle ~20 %.
void BM_SquaredKernelMatrix(benchmark::State& state) {
  const int64_t d = state.range(0), n = 1000;
  std::mt19937_64 engine(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  la::Matrix X(n, d);
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j < d; ++j) X(i, j) = u(engine);
  const std::vector<double> theta(static_cast<std::size_t>(d), -0.5);
  const gp::CovarianceExpARDCalculator k(2.0, d, theta.data(), 1);
  la::Matrix result;
  par::setMaxThreads(state.range(1) == 0 ? 1 : static_cast<int>(std::thread::hardware_concurrency()));
  for (auto _ : state) {
    k.batchCalc(la::CblasRowwise, X, la::CblasRowwise, X, result);
    benchmark::DoNotOptimize(result.data);
  }
  par::setMaxThreads(-1);
}

void kinds(benchmark::internal::Benchmark* b, int64_t points) {
  for (int kind = 0; kind < 5; ++kind)
    for (int all = 0; all < 2; ++all) b->Args({kind, points, all});
  b->ArgNames({"kind", "n", "all_threads"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_SquaredKernelMatrix)
    ->ArgsProduct({{2, 6, 8}, {0, 1}})
    ->ArgNames({"d", "all_threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SymmetricMatrix)->Apply([](benchmark::internal::Benchmark* b) { kinds(b, 1000); });
BENCHMARK(BM_PredictionMatrix)->Apply([](benchmark::internal::Benchmark* b) { kinds(b, 1000); });
BENCHMARK(BM_DerivativeMatrix)->Apply([](benchmark::internal::Benchmark* b) { kinds(b, 1000); });

}  // namespace

BENCHMARK_MAIN();
