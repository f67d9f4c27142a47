// A constrained linear design beside its explanatory model: a quadratic response surface
// of three outputs over six inputs (28 terms), and the design whose outputs are those three
// values corrected towards one coupling constraint z0 + z1 = z2, both evaluated by
// QXApproxModelBatchCalc at 10^5 points on one and on all threads.
//   approx_constrained_design_bench [benchmark flags]
//   approx_constrained_design_bench run <design: 0 or 1> <all threads: 0 or 1> <repetitions>
// The second form evaluates one case that many times, for timing whole runs side by side.

#include "anvil/QXApprox.h"
#include "anvil/approx/model/QXApproxModelImpl.h"
#include "tarn/cld/ConstrainedLinearDesign.h"
#include "tarn/hda/BasicApproximator.h"
#include "tarn/hda/DesignMatrix.h"
#include "toolbox/parallel/ThreadJobs.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

namespace la = qv::k4core::linalg;
namespace m = qv::k4core::model;

constexpr int64_t kInputs = 6;
constexpr int64_t kOutputs = 3;
constexpr int64_t kPredictions = 100000;

la::Matrix randomPoints(int64_t n, unsigned seed) {
  std::mt19937_64 engine(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  la::Matrix x(n, kInputs);
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j < kInputs; ++j) x(i, j) = u(engine);
  return x;
}

// The constant, linear, pure quadratic and interaction terms of six inputs, with weights
// drawn once.
std::shared_ptr<m::SomeFunction> quadraticSurface() {
  std::vector<std::vector<double>> terms;
  terms.emplace_back(kInputs, 0.0);
  for (int64_t j = 0; j < kInputs; ++j) {
    terms.emplace_back(kInputs, 0.0);
    terms.back()[static_cast<std::size_t>(j)] = 1.0;
  }
  for (int64_t j = 0; j < kInputs; ++j)
    for (int64_t k = j; k < kInputs; ++k) {
      terms.emplace_back(kInputs, 0.0);
      terms.back()[static_cast<std::size_t>(j)] += 1.0;
      terms.back()[static_cast<std::size_t>(k)] += 1.0;
    }
  const int64_t t = static_cast<int64_t>(terms.size());
  la::Matrix T(kInputs, t);
  for (int64_t k = 0; k < t; ++k)
    for (int64_t j = 0; j < kInputs; ++j) T(j, k) = terms[static_cast<std::size_t>(k)][static_cast<std::size_t>(j)];
  std::mt19937_64 engine(7);
  std::normal_distribution<double> n(0.0, 1.0);
  la::Matrix W(kOutputs, t);
  la::Vector b(kOutputs);
  for (int64_t i = 0; i < kOutputs; ++i) {
    b[i] = n(engine);
    for (int64_t k = 0; k < t; ++k) W(i, k) = n(engine);
  }
  const std::shared_ptr<m::SomeFunction> regressors(m::HDA2::DesignMatrix::create(T, {}));
  return std::shared_ptr<m::SomeFunction>(m::HDA2::BasicApproximator::create(regressors, W, b, {}));
}

std::unique_ptr<QXApproxModelImpl> handle(m::SomeFunction* f) {
  auto model = std::make_unique<QXApproxModelImpl>();
  model->setFunction(f, nullptr, true);
  return model;
}

// The explanatory surface's handle, or the design's over it.
std::unique_ptr<QXApproxModelImpl> model(bool design) {
  const std::shared_ptr<m::SomeFunction> surface = quadraticSurface();
  if (!design) return handle(surface->clone());
  la::Matrix outputs(kOutputs, kOutputs + 1, 0.0);
  for (int64_t i = 0; i < kOutputs; ++i) outputs(i, i) = 1.0;
  la::Matrix left(1, kOutputs), update(1, kOutputs);
  left(0, 0) = 1.0;
  left(0, 1) = 1.0;
  left(0, 2) = -1.0;
  for (int64_t j = 0; j < kOutputs; ++j) update(0, j) = left(0, j) / 3.0;
  return handle(m::ConstrainedLinearDesign::create(surface, outputs, la::Matrix(), left, la::Vector(1, 0.0), update,
                                                   la::Vector(1, 1e-12)));
}

void setThreads(bool all) {
  qv::toolbox::parallel::setMaxThreads(all ? static_cast<int>(std::thread::hardware_concurrency()) : 1);
}

bool values(const QXApproxModelImpl* model, const la::Matrix& X, std::vector<double>& f) {
  return QXApproxModelBatchCalc(model, "F", static_cast<size_t>(X.rows), X.data, static_cast<size_t>(X.ld), 1, f.data(),
                                kOutputs, 1, 0, nullptr);
}

// range(0): 0 the explanatory model, 1 the design; range(1): 0 one thread, 1 all threads.
void BM_Values(benchmark::State& state) {
  const std::unique_ptr<QXApproxModelImpl> m = model(state.range(0) != 0);
  const la::Matrix X = randomPoints(kPredictions, 2);
  std::vector<double> f(static_cast<std::size_t>(kPredictions * kOutputs));
  setThreads(state.range(1) != 0);
  for (auto _ : state) {
    if (!values(m.get(), X, f)) state.SkipWithError("batch failed");
    benchmark::DoNotOptimize(f.data());
  }
  qv::toolbox::parallel::setMaxThreads(-1);
  state.counters["points/s"] =
      benchmark::Counter(static_cast<double>(kPredictions), benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(BM_Values)
    ->ArgNames({"design", "all_threads"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "run") == 0) {
    const std::unique_ptr<QXApproxModelImpl> m = model(std::atoi(argv[2]) != 0);
    const la::Matrix X = randomPoints(kPredictions, 2);
    std::vector<double> f(static_cast<std::size_t>(kPredictions * kOutputs));
    setThreads(std::atoi(argv[3]) != 0);
    for (int r = std::atoi(argv[4]); r > 0; --r)
      if (!values(m.get(), X, f)) return 1;
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
