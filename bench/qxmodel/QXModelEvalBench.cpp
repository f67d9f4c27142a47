// Evaluation throughput of Gaussian-process models (n = 200 and 1000 training points,
// d = 6 and 8 inputs) at 10^5 points: qxmodel point by point (libqxmodel opened as a
// caller would, the model loaded from the bytes anvil saves) and anvil's batch evaluation
// on one and on all threads, values alone ("F") and with accuracy estimates ("AE").
// QXMODEL_BENCH_DATA=<dir> writes the training and prediction sets of every size there
// instead (raw doubles, row-major), for scripts/bench-qxmodel.sh, which puts
// scikit-learn's predict beside these numbers.

#include "anvil/QXApprox.h"
#include "anvil/approx/model/QXApproxModelImpl.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/GPFunction.h"
#include "toolbox/parallel/ThreadJobs.h"

#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace gp = qv::k4core::model::GP;
namespace la = qv::k4core::linalg;
namespace par = qv::toolbox::parallel;
using qv::k4core::model::StdDataNormalizer;

constexpr int64_t kPredictions = 100000;

la::Matrix uniformPoints(int64_t n, int64_t d, unsigned seed) {
  std::mt19937_64 engine(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  la::Matrix m(n, d);
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j < d; ++j) m(i, j) = u(engine);
  return m;
}

// The test function: a sum of sines of the inputs.
double target(const la::Matrix& x, int64_t i) {
  double s = 0.0;
  for (int64_t j = 0; j < x.cols; ++j) s += std::sin(3.0 * x(i, j));
  return s;
}

// A GP model with accuracy estimates over n points in d inputs (unit length scales).
std::unique_ptr<QXApproxModelImpl> gpModel(int64_t n, int64_t d) {
  auto c = std::make_shared<gp::GPCalculator>(gp::GPCalculator::Wlp);
  c->inputNormalizer.reset(StdDataNormalizer::identity(d));
  c->outputNormalizer.reset(StdDataNormalizer::identity(1));
  c->trainPoints = uniformPoints(n, d, 1);
  c->trainValues = la::Matrix(1, n);
  for (int64_t i = 0; i < n; ++i) c->trainValues(0, i) = target(c->trainPoints, i);
  c->covarianceParameters.power = 2.0;
  c->covarianceParameters.inputwiseParameters = la::Vector(d, std::log(0.5));
  c->covarianceParameters.logCovarianceMagnitude = la::Vector(1, 0.0);
  c->covarianceParameters.logNoiseStd = 0.5 * std::log(1e-6);
  c->calculatePosteriorAlpha();
  auto model = std::make_unique<QXApproxModelImpl>();
  model->setFunction(gp::GPFunction::create(c, true), nullptr, true);
  return model;
}

// libqxmodel's functions, looked up in the library as a caller would.
struct QxModelLibrary {
  using MemoryLoad = void* (*)(const void*, int, void**);
  using Point = int (*)(const void*, const double*, int, double*, int, void**);
  using Free = int (*)(void*);
  // QXMODEL_BENCH_LIBRARY names another build of the library to time (an earlier one, to
  // compare with).
  void* handle = dlopen(std::getenv("QXMODEL_BENCH_LIBRARY") ? std::getenv("QXMODEL_BENCH_LIBRARY") : QXMODEL_LIBRARY,
                        RTLD_NOW | RTLD_LOCAL);
  MemoryLoad memoryLoad = nullptr;
  Point calc = nullptr, calcAE = nullptr;
  Free free = nullptr;

  QxModelLibrary() {
    if (!handle) return;
    memoryLoad = reinterpret_cast<MemoryLoad>(dlsym(handle, "QXApproxModelMemoryLoad"));
    calc = reinterpret_cast<Point>(dlsym(handle, "QXApproxModelCalc"));
    calcAE = reinterpret_cast<Point>(dlsym(handle, "QXApproxModelCalcAE"));
    free = reinterpret_cast<Free>(dlsym(handle, "QXApproxModelFree"));
  }
};

const QxModelLibrary& qxmodel() {
  static const QxModelLibrary library;
  return library;
}

void setRate(benchmark::State& state) {
  state.counters["points/s"] =
      benchmark::Counter(static_cast<double>(kPredictions), benchmark::Counter::kIsIterationInvariantRate);
}

// The model of gpModel(n, d) as libqxmodel loads it from the bytes anvil saves; null, the
// benchmark skipped, when the library or the model does not load.
void* loadedModel(benchmark::State& state, int64_t n, int64_t d) {
  const QxModelLibrary& lib = qxmodel();
  if (!lib.memoryLoad || !lib.calc || !lib.calcAE || !lib.free) {
    state.SkipWithError("libqxmodel not found");
    return nullptr;
  }
  std::vector<uint8_t> bytes;
  {
    const auto model = gpModel(n, d);
    uint64_t size = 0;
    model->save(nullptr, &size, 0);
    bytes.resize(size);
    model->save(bytes.data(), &size, 0);
  }
  void* model = lib.memoryLoad(bytes.data(), static_cast<int>(bytes.size()), nullptr);
  if (!model) state.SkipWithError("the model did not load");
  return model;
}

// range: n, d, accuracy estimates (0 or 1).
void BM_QxModelPointByPoint(benchmark::State& state) {
  const int64_t n = state.range(0), d = state.range(1);
  const bool ae = state.range(2) != 0;
  const QxModelLibrary& lib = qxmodel();
  void* model = loadedModel(state, n, d);
  if (!model) return;
  const la::Matrix X = uniformPoints(kPredictions, d, 2);
  std::vector<double> f(static_cast<size_t>(kPredictions)), e(static_cast<size_t>(kPredictions));
  for (auto _ : state) {
    for (int64_t i = 0; i < kPredictions; ++i) {
      lib.calc(model, X.rowPtr(i), 1, &f[static_cast<size_t>(i)], 1, nullptr);
      if (ae) lib.calcAE(model, X.rowPtr(i), 1, &e[static_cast<size_t>(i)], 1, nullptr);
    }
    benchmark::DoNotOptimize(f.data());
    benchmark::DoNotOptimize(e.data());
  }
  lib.free(model);
  setRate(state);
}

// range: n, d. The accuracy estimate alone, point by point, with the time per point; beside
// it BM_FactorRead reads the bytes of the factor the estimate solves against.
void BM_QxModelEstimate(benchmark::State& state) {
  const int64_t n = state.range(0), d = state.range(1);
  const QxModelLibrary& lib = qxmodel();
  void* model = loadedModel(state, n, d);
  if (!model) return;
  const int64_t count = 2000;
  const la::Matrix X = uniformPoints(count, d, 2);
  std::vector<double> e(static_cast<size_t>(count));
  for (auto _ : state) {
    for (int64_t i = 0; i < count; ++i) lib.calcAE(model, X.rowPtr(i), 1, &e[static_cast<size_t>(i)], 1, nullptr);
    benchmark::DoNotOptimize(e.data());
  }
  lib.free(model);
  state.counters["us/point"] = benchmark::Counter(
      static_cast<double>(count) * 1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// range: n. One read of the lower triangle of an n x n factor (n (n + 1) / 2 doubles, row
// after row as the solve reads it), summed so that every load is used: the bandwidth an
// estimate's triangular solve is held to.
void BM_FactorRead(benchmark::State& state) {
  const int64_t n = state.range(0);
  std::vector<double> factor(static_cast<size_t>(n * (n + 1) / 2), 1e-3);
  typedef double Lanes __attribute__((vector_size(32)));
  for (auto _ : state) {
    // Eight independent four-lane sums: the loads, not the additions, bound the loop.
    Lanes s[8] = {};
    const double* p = factor.data();
    const size_t size = factor.size() / 32 * 32;
    for (size_t i = 0; i < size; i += 32)
      for (int k = 0; k < 8; ++k) {
        Lanes v;
        std::memcpy(&v, p + i + 4 * k, sizeof v);
        s[k] += v;
      }
    double total = 0;
    for (size_t i = size; i < factor.size(); ++i) total += p[i];
    for (int k = 0; k < 8; ++k) total += s[k][0] + s[k][1] + s[k][2] + s[k][3];
    benchmark::DoNotOptimize(total);
  }
  state.counters["us/read"] =
      benchmark::Counter(1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["GB/s"] = benchmark::Counter(static_cast<double>(n * (n + 1) / 2 * 8) * 1e-9,
                                              benchmark::Counter::kIsIterationInvariantRate);
}

// range: n, d, accuracy estimates, all threads (0 or 1).
void BM_AnvilBatch(benchmark::State& state) {
  const int64_t n = state.range(0), d = state.range(1);
  const bool ae = state.range(2) != 0;
  const auto model = gpModel(n, d);
  const la::Matrix X = uniformPoints(kPredictions, d, 2);
  std::vector<double> f(static_cast<size_t>(kPredictions)), e(static_cast<size_t>(kPredictions));
  par::setMaxThreads(state.range(3) == 0 ? 1 : static_cast<int>(std::thread::hardware_concurrency()));
  for (auto _ : state) {
    bool ok = QXApproxModelBatchCalc(model.get(), "F", kPredictions, X.data, static_cast<size_t>(X.ld), 1, f.data(), 1,
                                     1, 0, nullptr) != 0;
    if (ae)
      ok = ok && QXApproxModelBatchCalc(model.get(), "AE", kPredictions, X.data, static_cast<size_t>(X.ld), 1, e.data(),
                                        1, 1, 0, nullptr) != 0;
    if (!ok) state.SkipWithError("batch failed");
    benchmark::DoNotOptimize(f.data());
  }
  par::setMaxThreads(-1);
  setRate(state);
}

const std::vector<std::vector<int64_t>> kSizes = {{200, 1000}, {6, 8}, {0, 1}};

BENCHMARK(BM_QxModelPointByPoint)
    ->ArgsProduct(kSizes)
    ->ArgNames({"n", "d", "accuracy"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
// The sizes of the single-point profile (two inputs) as well.
BENCHMARK(BM_QxModelPointByPoint)
    ->ArgsProduct({{100, 1000}, {2}, {0, 1}})
    ->ArgNames({"n", "d", "accuracy"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_QxModelEstimate)
    ->ArgsProduct({{1000}, {2, 8}})
    ->ArgNames({"n", "d"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FactorRead)->Arg(1000)->ArgName("n")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_AnvilBatch)
    ->ArgsProduct({kSizes[0], kSizes[1], kSizes[2], {0, 1}})
    ->ArgNames({"n", "d", "accuracy", "all_threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

void writeDoubles(const std::string& path, const la::Matrix& m) {
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    for (int64_t i = 0; i < m.rows; ++i) std::fwrite(m.rowPtr(i), sizeof(double), static_cast<size_t>(m.cols), f);
    std::fclose(f);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* dir = std::getenv("QXMODEL_BENCH_DATA")) {
    for (int64_t n : kSizes[0])
      for (int64_t d : kSizes[1]) {
        const la::Matrix train = uniformPoints(n, d, 1);
        la::Matrix y(n, 1);
        for (int64_t i = 0; i < n; ++i) y(i, 0) = target(train, i);
        const std::string stem = std::string(dir) + "/n" + std::to_string(n) + "_d" + std::to_string(d);
        writeDoubles(stem + "_x.bin", train);
        writeDoubles(stem + "_y.bin", y);
        writeDoubles(stem + "_points.bin", uniformPoints(kPredictions, d, 2));
      }
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
