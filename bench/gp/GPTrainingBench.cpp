// Training of the plain Gaussian process at d = 8 (a smooth function of the unit cube):
// the whole multi-start training at n = 100, 500, 1000 and 2000, one likelihood with its
// gradient, the regularization floor of the search at the start and where it applies, one
// Cholesky factorization of the covariance matrix and one update of the approximate
// inverse, each on one thread and on all threads.
//
// The floor is a closed form of the magnitudes (a nugget variance of n / (c - 1) of the
// normalized outputs): about 2 us at n = 500 on one thread and on all threads, where the
// floor from the eigenvalues of the covariance matrix it replaced took 8.7 / 8.2 ms at the
// start and 24.7 / 49.8 ms where it applied (n = 100: 0.22 / 0.24 and 0.38 / 0.33 ms).
// The whole training did not change measurably with it: medians of five runs in
// alternation with the build before, at a load average of about 46, wall-time ratio
// new / before 1.03 and 0.88 at n = 100, 1.02 and 1.03 at n = 500 (one thread / all
// threads; 0.27 / 0.11 s and 5.7 / 2.7 s).
//
// Measured earlier in release on a 15-core machine shared with other builds, at a load
// average of about 30 (real time; one thread / all threads):
//   n      training            likelihood + gradient
//   100    0.28 s / 0.07 s     0.48 ms / 0.34 ms
//   500    3.0 s / 1.5 s       11.5 ms / 8.3 ms
//   1000   (not run)           84 ms / 44 ms
// Measured earlier at a lower load: one Cholesky factorization 0.05 / 0.05, 2.2 / 1.5,
// 12.3 / 6.3 and 113 / 38 ms at n = 100, 500, 1000 and 2000, the likelihood at n = 2000
// 0.99 s / 0.49 s. The gradient by the d log weights is one pass over the covariance
// matrix and the inverse covariance comes from the factor by blocked products, so the
// likelihood costs about ten factorizations. The kernel matrix is built at power 2 eight
// pairs at a time, and pairs whose sum proves the covariance zero skip the exponential.
// A training makes about 300 evaluations (3 starts at acceleration 1).
//
// The inverse from the factor at n = 1000 (min of 5, alternating with the build before,
// load average 9-24; one thread pinned / all 15): 44 / 11.7 ms before -> 21 / 5.9 ms once
// the product of the factor's inverse with its transpose skipped the zero half and the
// triangular products ran as one loop of pieces: the rate of the Cholesky factorization
// (11 / 3.0 ms for half the multiply-adds). The likelihood with its gradient went from 61 /
// 17.4 ms to 37 / 14.1 ms. On all threads its 12 ms (phases timed at load 58):
// inverse 4.1, kernel matrix 2.0 (about as long as on one thread), Cholesky 2.2, the
// serial copy of the kernel matrix into the factor's storage 1.0, the two triangular solves
// 0.6 (serial), the gradient 0.6.
//
// The kernel matrix did not scale because its lower triangle ran on the guided planner,
// whose first chunk at n = 1000 held the first 731 rows (half the work) and each later
// chunk a third of the rest; the mirror onto the upper triangle was serial. With rows
// paired to equal cost in static chunks and the mirror in tiles over the pool (paired
// medians, 15 threads, load about 40): kernel matrix 1.80 -> 0.88 ms (one thread 1.8 ms),
// the copy into the factor's storage with the nugget 0.19 -> 0.12 ms, the likelihood with
// its gradient 0.96 of before (the inverse and the factorization dominate). Whole
// training at n = 1000 on 15 threads through the C functions, new / before: Branin 0.95,
// Hartmann-6 0.90, Borehole 1.03 (3 pairs each, load 34-41); one thread unchanged.
//
// The approximate inverse's update at n = 1000 (d = 6 here) ran no faster on 15 threads
// than on one (8.5 / 7.6 ms; 4 threads 11.4 ms, load about 18): the trace after each
// rank-two update and the scaling of the triangle split their rows by the guided planner,
// whose chunks after the first take a third of the rest, the most costly rows of the
// triangle in a few large pieces, and put each on whichever worker came, so its rows came
// from another core's cache. Dealt back and forth to the bins of the symmetric product,
// which keep their workers: 7.4 / 1.84 ms (4 threads 3.4 ms); the update with its trace
// 1035 -> 87 us and the scaling 381 -> 97 us on 15 threads. Hartmann-6 at n = 1000 through
// the C functions on 15 threads, where 2 of the 3 starts run side by side for about 100
// evaluations each: 2.08 -> 1.79 s (3 pairs, load 18). The gradient by the log weights
// split its rows the same guided way (its largest piece a fifth of the work); in chunks of
// eight rows dealt back and forth it went from 1.5 to 0.6 ms an evaluation there. Both
// together, whole trainings at n = 1000 on 15 threads, new / before (medians of 4 pairs,
// load 20-27): Hartmann-6 0.82 (1.64 -> 1.35 s), Branin 0.90, Borehole 0.94; one thread
// pinned unchanged within the noise (0.98-1.06).

#include "linalg/Kernels.h"
#include "linalg/MatrixCache.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/CovarianceCalculator.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/training/ApproximateMatrixInversion.h"
#include "tarn/gp/training/CholeskyInverse.h"
#include "tarn/gp/training/LikelihoodEvaluator.h"
#include "tarn/gp/training/MultiStart.h"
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

// A calculator holding n normalized points of the unit cube and their outputs.
std::unique_ptr<gp::GPCalculator> problem(int64_t n) {
  std::mt19937_64 engine(7);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  auto model = std::make_unique<gp::GPCalculator>(gp::GPCalculator::Wlp);
  model->inputNormalizer.reset(
      qv::k4core::model::StdDataNormalizer::fromStatistics(la::Vector(kInputs, 0.5), la::Vector(kInputs, 0.29)));
  model->trainPoints = la::Matrix(n, kInputs);
  model->trainValues = la::Matrix(1, n);
  for (int64_t i = 0; i < n; ++i) {
    double s = 0;
    for (int64_t j = 0; j < kInputs; ++j) {
      const double x = u(engine);
      model->trainPoints(i, j) = (x - 0.5) / 0.29;
      s += std::sin(3 * x + static_cast<double>(j)) / static_cast<double>(j + 1);
    }
    model->trainValues(0, i) = s;
  }
  model->covarianceParameters.power = 2.0;
  return model;
}

void setThreads(int threads) { par::setMaxThreads(threads); }

void BM_Training(benchmark::State& state) {
  const int64_t n = state.range(0);
  setThreads(static_cast<int>(state.range(1)));
  auto model = problem(n);
  qv::toolbox::options::OptionsMap options;
  la::MatrixCache cache;
  const gp::LikelihoodEvaluator e(*model, options, nullptr, &cache, false);
  for (auto _ : state) {
    const auto r = gp::trainMultiStart(e, model->covarianceParameters, "GP", nullptr);
    benchmark::DoNotOptimize(r.likelihood);
  }
  setThreads(-1);
}

// The problem of the benchmark's size on its thread count, an evaluator over it and the
// parameters of its first start; the thread count is restored when it goes.
struct Setup {
  explicit Setup(const benchmark::State& state) : model(problem(state.range(0))) {
    setThreads(static_cast<int>(state.range(1)));
    p = gp::startParameters(model->covarianceParameters);
    evaluator.fillInitialParameters(1e10, 0.0, 0.0, p, nullptr);
  }
  ~Setup() { setThreads(-1); }
  std::unique_ptr<gp::GPCalculator> model;
  qv::toolbox::options::OptionsMap options;
  la::MatrixCache cache;
  const gp::LikelihoodEvaluator evaluator{*model, options, nullptr, &cache, false};
  gp::TrainCovarianceFunctionParameters p;
};

void BM_LikelihoodWithGradient(benchmark::State& state) {
  Setup s(state);
  gp::TrainCovarianceFunctionDerivatives d;
  for (auto _ : state) benchmark::DoNotOptimize(s.evaluator.computeModelLikelihood(s.p, &d, nullptr, nullptr));
}

// Two phases of every evaluation: the kernel matrix of the training points at the first
// start's parameters, and its copy into the factor's storage with the nugget added.
void BM_KernelMatrix(benchmark::State& state) {
  Setup s(state);
  const std::unique_ptr<gp::CovarianceCalculator> k(s.model->createCovarianceCalculator(s.p));
  const la::Matrix& X = s.model->trainPoints;
  la::Matrix K(X.rows, X.rows);
  for (auto _ : state) {
    k->batchCalc(la::CblasRowwise, X, la::CblasRowwise, X, K);
    benchmark::DoNotOptimize(K.data);
  }
}

void BM_KernelIntoFactorStorage(benchmark::State& state) {
  Setup s(state);
  const std::unique_ptr<gp::CovarianceCalculator> k(s.model->createCovarianceCalculator(s.p));
  const la::Matrix& X = s.model->trainPoints;
  la::Matrix B(X.rows, X.rows), S(X.rows, X.rows);
  k->batchCalc(la::CblasRowwise, X, la::CblasRowwise, X, B);
  for (auto _ : state) {
    s.model->buildOutputCovariance(0, s.p, B, la::Matrix(), S);
    s.model->regularizeOutputCovariance(0, la::Matrix(), S, &s.p);
    benchmark::DoNotOptimize(S.data);
  }
}

// The regularization floor the search applies before every evaluation.
void BM_RegularizationFloor(benchmark::State& state) {
  Setup s(state);
  for (auto _ : state) {
    gp::TrainCovarianceFunctionParameters q = s.p;
    q.logNoiseStd = -30.0;
    s.evaluator.replaceRegularization(q);
    benchmark::DoNotOptimize(q.logNoiseStd);
  }
}

// The same floor for a smooth kernel (log weights lowered to 0.5 ln 0.01) whose
// covariance matrix is beyond the condition bound without it.
void BM_RegularizationFloorApplied(benchmark::State& state) {
  Setup s(state);
  for (int64_t j = 0; j < s.p.inputwiseParameters.size; ++j) s.p.inputwiseParameters[j] = 0.5 * std::log(0.01);
  for (auto _ : state) {
    gp::TrainCovarianceFunctionParameters q = s.p;
    q.logNoiseStd = -30.0;
    s.evaluator.replaceRegularization(q);
    benchmark::DoNotOptimize(q.logNoiseStd);
  }
}

void BM_Cholesky(benchmark::State& state) {
  const int64_t n = state.range(0);
  setThreads(static_cast<int>(state.range(1)));
  la::Matrix A(n, n, 0.5);
  for (int64_t i = 0; i < n; ++i) A(i, i) = 1.0 + static_cast<double>(n);
  la::Matrix S(n, n);
  for (auto _ : state) {
    state.PauseTiming();
    S.inject(A);
    state.ResumeTiming();
    benchmark::DoNotOptimize(la::dpotrf_l(S, false));
  }
  setThreads(-1);
}

// The inverse covariance of every evaluation with a gradient, from the factor of BM_Cholesky.
void BM_CholeskyInverse(benchmark::State& state) {
  const int64_t n = state.range(0);
  setThreads(static_cast<int>(state.range(1)));
  la::Matrix L(n, n, 0.5);
  for (int64_t i = 0; i < n; ++i) L(i, i) = 1.0 + static_cast<double>(n);
  la::dpotrf_l(L, false);
  la::Matrix inverse(n, n), scratch(n, n);
  for (auto _ : state) {
    gp::inverseFromCholesky(L, inverse, scratch);
    benchmark::DoNotOptimize(inverse.data);
  }
  setThreads(-1);
}

// The approximate inverse's update of every evaluation that starts from the posterior of a
// nearby point: the covariance matrix of n points of the unit cube at d = 6 with a nugget,
// refined from the inverse and the weights of the matrix whose widths are 2% larger.
void BM_ApproximateInverse(benchmark::State& state) {
  const int64_t n = state.range(0);
  setThreads(static_cast<int>(state.range(1)));
  std::mt19937_64 engine(11);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  la::Matrix X(n, 6);
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j < 6; ++j) X(i, j) = u(engine);
  const auto covariance = [&](double weight) {
    la::Matrix C(n, n);
    for (int64_t i = 0; i < n; ++i)
      for (int64_t j = 0; j < n; ++j) {
        double s = 0;
        for (int64_t k = 0; k < 6; ++k) s += (X(i, k) - X(j, k)) * (X(i, k) - X(j, k));
        C(i, j) = std::exp(-weight * s) + (i == j ? 1e-3 : 0.0);
      }
    return C;
  };
  const la::Matrix A = covariance(4.0);
  la::Matrix L = covariance(4.0 / 1.02);
  la::dpotrf_l(L, false);
  double logDeterminant = 0;
  for (int64_t i = 0; i < n; ++i) logDeterminant += 2 * std::log(L(i, i));
  la::Matrix H0(n, n), scratch(n, n);
  gp::inverseFromCholesky(L, H0, scratch);
  la::Vector b(n), x0(n);
  for (int64_t i = 0; i < n; ++i) b[i] = std::sin(5 * X(i, 0)) + X(i, 1) * X(i, 2);
  la::cblas_dsymv(la::CblasLower, 1.0, H0, b, 0.0, x0);
  gp::ApproximateMatrixInversion result{la::Matrix(n, n), la::Vector(n), 0.0};
  gp::ApproximateMatrixInversionOptions options;
  for (auto _ : state) {
    state.PauseTiming();
    result.inverse.inject(H0);
    result.solution.inject(x0);
    result.logDeterminant = logDeterminant;
    state.ResumeTiming();
    benchmark::DoNotOptimize(gp::approximateSymmetricalMatrixInversion(la::CblasLower, A, b, options, result));
  }
  setThreads(-1);
}


void sizes(benchmark::internal::Benchmark* b) {
  const int all = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  for (int64_t n : {100, 500, 1000, 2000})
    for (int threads : {1, all}) b->Args({n, threads});
}

BENCHMARK(BM_Training)->Apply(sizes)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_LikelihoodWithGradient)->Apply(sizes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KernelMatrix)->Apply(sizes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KernelIntoFactorStorage)->Apply(sizes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RegularizationFloor)->Apply(sizes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RegularizationFloorApplied)->Apply(sizes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Cholesky)->Apply(sizes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ApproximateInverse)->Apply(sizes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CholeskyInverse)->Apply(sizes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
