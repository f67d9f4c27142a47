// The batch evaluation of a model handle against point-by-point calls: a Gaussian-process
// model over n = 1000 training points at d = 8, its values ("F") and accuracy estimates
// ("AE") at 10^5 points, by QXApproxModelBatchCalc on one and on all threads and by one
// QXApproxModelCalcF / QXApproxModelCalcAE call per point on one thread. Beside it a model
// the builder trains (n = 400, d = 8, three outputs, one of them transformed: the output
// transformation over the concatenation of three processes), its values, estimates and
// gradients at 2 10^4 points through the same C functions.

#include "anvil/QXApprox.h"
#include "anvil/QXOptionsManager.h"
#include "anvil/approx/model/QXApproxModelImpl.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/GPFunction.h"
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
using qv::k4core::model::StdDataNormalizer;

// The builder's model further down uses the same kInputs, so randomPoints serves both models.
constexpr int64_t kInputs = 8;
constexpr int64_t kTraining = 1000;
constexpr int64_t kPredictions = 100000;

// The engine is seeded on each call, so equal n and seed give equal points. The batch and the
// point-by-point benchmarks rely on this to evaluate the same inputs, while different seeds keep
// training and test points apart.
la::Matrix randomPoints(int64_t n, unsigned seed) {
  std::mt19937_64 engine(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  la::Matrix m(n, kInputs);
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j < kInputs; ++j) m(i, j) = u(engine);
  return m;
}

// A model handle over a trained squared-exponential calculator with error prediction.
std::unique_ptr<QXApproxModelImpl> makeModel() {
  auto c = std::make_shared<gp::GPCalculator>(gp::GPCalculator::Wlp);
  // Identity normalizers with eight inputs and one output: the points and values set below are
  // used in their own units.
  c->inputNormalizer.reset(StdDataNormalizer::identity(kInputs));
  c->outputNormalizer.reset(StdDataNormalizer::identity(1));
  c->trainPoints = randomPoints(kTraining, 1);
  // The layouts differ: trainPoints has a row per point, trainValues a row per output and a column
  // per point.
  c->trainValues = la::Matrix(1, kTraining);
  for (int64_t i = 0; i < kTraining; ++i) {
    double s = 0.0;
    for (int64_t j = 0; j < kInputs; ++j) s += std::sin(3.0 * c->trainPoints(i, j));
    c->trainValues(0, i) = s;
  }
  c->covarianceParameters.power = 2.0;
  c->covarianceParameters.inputwiseParameters = la::Vector(kInputs, -0.5);
  c->covarianceParameters.logCovarianceMagnitude = la::Vector(1, 0.0);
  // The logarithm of a standard deviation: half of ln(1e-6) is ln(1e-3), about -6.9, so the noise
  // variance is 1e-6.
  c->covarianceParameters.logNoiseStd = 0.5 * std::log(1e-6);
  // Has to follow the points, values and covariance parameters, and comes before the function is
  // made from the calculator.
  c->calculatePosteriorAlpha();
  auto model = std::make_unique<QXApproxModelImpl>();
  model->setFunction(gp::GPFunction::create(c, true), nullptr, true);
  return model;
}

int threadsOf(int64_t all) { return all == 0 ? 1 : static_cast<int>(std::thread::hardware_concurrency()); }

// range(0): 0 values, 1 accuracy estimates; range(1): 0 one thread, 1 all threads.
void BM_Batch(benchmark::State& state) {
  // The model, the points and the result buffer are made before the loop over state, so the
  // measured time holds the evaluation alone.
  const auto model = makeModel();
  const la::Matrix X = randomPoints(kPredictions, 2);
  std::vector<double> f(static_cast<std::size_t>(kPredictions));
  const char* mode = state.range(0) == 0 ? "F" : "AE";
  par::setMaxThreads(threadsOf(state.range(1)));
  for (auto _ : state) {
    // X.ld is the step between the rows of X, which need not be taken equal to kInputs. Results
    // are packed with one double per point, so f has kPredictions elements.
    if (!QXApproxModelBatchCalc(model.get(), mode, kPredictions, X.data, static_cast<size_t>(X.ld), 1, f.data(), 1, 1,
                                0, nullptr))
      state.SkipWithError("batch failed");
    benchmark::DoNotOptimize(f.data());
  }
  // The limit is set outside the state of this benchmark, so it is put back after the loop;
  // otherwise one row's choice would carry over to the next.
  par::setMaxThreads(-1);
  // The library multiplies an iteration-invariant rate by the iterations and divides by the time:
  // one pass over 100000 points in 0.5 s shows as 200000 points/s.
  state.counters["points/s"] =
      benchmark::Counter(static_cast<double>(kPredictions), benchmark::Counter::kIsIterationInvariantRate);
}

// range(0): 0 values, 1 accuracy estimates; one call per point on one thread.
void BM_PointByPoint(benchmark::State& state) {
  const auto model = makeModel();
  const la::Matrix X = randomPoints(kPredictions, 2);
  std::vector<double> f(static_cast<std::size_t>(kPredictions));
  for (auto _ : state) {
    for (int64_t i = 0; i < kPredictions; ++i) {
      // Inputs and outputs are addressed by pointer without copying, so the loop adds little
      // beyond the call itself.
      const double* x = X.rowPtr(i);
      double* out = &f[static_cast<std::size_t>(i)];
      if (state.range(0) == 0)
        QXApproxModelCalcF(model.get(), x, 1, out, 1, nullptr);
      else
        QXApproxModelCalcAE(model.get(), x, 1, out, 1, nullptr);
    }
    benchmark::DoNotOptimize(f.data());
  }
  state.counters["points/s"] =
      benchmark::Counter(static_cast<double>(kPredictions), benchmark::Counter::kIsIterationInvariantRate);
}

constexpr int64_t kBuiltTraining = 400;
constexpr int64_t kBuiltOutputs = 3;
constexpr int64_t kBuiltPredictions = 20000;
// Indexed by range(0). The order matters in three places: the gradient test of BM_BuiltBatch takes
// 2 and above as gradients, the switch of BM_BuiltPointByPoint follows the same numbers, and the
// registrations run over 0 to 3.
const char* const kBuiltModes[] = {"F", "AE", "dF/dX", "dAE/dX"};

// The builder's model, trained once for every row.
const QXApproxModelImpl* builtModel() {
  // The static is initialised by the first call, and that happens before any timed loop. A failed
  // training is remembered as null, so each benchmark that uses the model tests for it and skips
  // its row. The model is kept for the rest of the process.
  static QXApproxModelImpl* model = [] {
    const la::Matrix X = randomPoints(kBuiltTraining, 3);
    std::vector<double> y(static_cast<std::size_t>(kBuiltTraining * kBuiltOutputs));
    for (int64_t i = 0; i < kBuiltTraining; ++i) {
      double s = 0.0;
      for (int64_t j = 0; j < kInputs; ++j) s += std::sin(3.0 * X(i, j));
      // Outputs of a point lie side by side: output 1 of point 2 is y[7]. They share the
      // exponential and differ by k * s, so for s = 1 they are about 1.22, 2.22 and 3.22.
      for (int64_t k = 0; k < kBuiltOutputs; ++k)
        y[static_cast<std::size_t>(i * kBuiltOutputs + k)] = std::exp(0.2 * s) + static_cast<double>(k) * s;
    }
    QXApproxBuilderAPI* builder = QXApproxBuilderAPINew(nullptr, nullptr);
    QXOptionsManagerImpl* options = nullptr;
    QXApproxBuilderAPIGetOptionsManager(builder, &options);
    QXOptionsManagerSetOption(options, "QXApprox/Technique", "GP");
    QXOptionsManagerSetOption(options, "QXApprox/AccuracyEvaluation", "True");
    // One entry per output, in order: only the middle one is transformed.
    QXOptionsManagerSetOption(options, "QXApprox/OutputTransformation", "[none, lnp1, none]");
    QXApproxModelImpl* built = QXApproxBuilderAPIBuild(
        builder, kBuiltTraining, kInputs, kBuiltOutputs, X.data, static_cast<uint64_t>(X.ld), 1, y.data(),
        kBuiltOutputs, 1, nullptr, 0, 0, nullptr, 0, nullptr, 0, nullptr, 0, 0, nullptr, nullptr, nullptr);
    QXApproxBuilderAPIFree(builder);
    return built;
  }();
  return model;
}

// range(0): the mode (values, estimates, their gradients); range(1): 0 one thread, 1 all.
void BM_BuiltBatch(benchmark::State& state) {
  const QXApproxModelImpl* model = builtModel();
  if (!model) {
    state.SkipWithError("training failed");
    return;
  }
  const la::Matrix X = randomPoints(kBuiltPredictions, 4);
  // The room one point takes in f, set by the largest result: a gradient of 3 outputs by 8 inputs,
  // 24 doubles. Values and estimates use the first 3 of them, which keeps the same step between
  // points for all modes.
  const int64_t width = kBuiltOutputs * kInputs;
  std::vector<double> f(static_cast<std::size_t>(kBuiltPredictions * width));
  const char* mode = kBuiltModes[state.range(0)];
  const bool gradient = state.range(0) >= 2;
  par::setMaxThreads(threadsOf(state.range(1)));
  for (auto _ : state) {
    // The three steps after f are between points, outputs and inputs. In a gradient, the
    // derivative of output 2 by input 3 at point 1 is at 24 + 2 * 8 + 3 = 43; for values output k
    // of point i is at i * 24 + k, and the step between inputs is 0.
    if (!QXApproxModelBatchCalc(model, mode, kBuiltPredictions, X.data, static_cast<size_t>(X.ld), 1, f.data(),
                                static_cast<size_t>(width), gradient ? kInputs : 1, gradient ? 1 : 0, nullptr))
      state.SkipWithError("batch failed");
    benchmark::DoNotOptimize(f.data());
  }
  par::setMaxThreads(-1);
  state.counters["points/s"] =
      benchmark::Counter(static_cast<double>(kBuiltPredictions), benchmark::Counter::kIsIterationInvariantRate);
}

// range(0): the mode; one call per point on one thread.
void BM_BuiltPointByPoint(benchmark::State& state) {
  const QXApproxModelImpl* model = builtModel();
  if (!model) {
    state.SkipWithError("training failed");
    return;
  }
  const la::Matrix X = randomPoints(kBuiltPredictions, 4);
  const int64_t width = kBuiltOutputs * kInputs;
  std::vector<double> f(static_cast<std::size_t>(kBuiltPredictions * width));
  // Without this limit a single call could use several threads inside, and the row would no longer
  // be a one-thread figure.
  par::setMaxThreads(1);
  for (auto _ : state) {
    for (int64_t i = 0; i < kBuiltPredictions; ++i) {
      const double* x = X.rowPtr(i);
      double* out = &f[static_cast<std::size_t>(i * width)];
      switch (state.range(0)) {
        case 0:
          QXApproxModelCalcF(model, x, 1, out, 1, nullptr);
          break;
        case 1:
          QXApproxModelCalcAE(model, x, 1, out, 1, nullptr);
          break;
        case 2:
          // kInputs is the step from one output's derivatives to the next, the same layout as the
          // batch gradient writes.
          QXApproxModelCalcGrad(model, x, 1, out, kInputs, 0, nullptr);
          break;
        // Mode 3, the only value left, as the registration passes 0 to 3.
        default:
          QXApproxModelCalcAEGrad(model, x, 1, out, kInputs, 0, nullptr);
      }
    }
    benchmark::DoNotOptimize(f.data());
  }
  par::setMaxThreads(-1);
  state.counters["points/s"] =
      benchmark::Counter(static_cast<double>(kBuiltPredictions), benchmark::Counter::kIsIterationInvariantRate);
}

// Four rows, each combination of mode and threads. Real time is used because the processor time of
// the calling thread would miss work done by the others, and a single iteration is enough since it
// already covers 100000 points.
BENCHMARK(BM_Batch)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"accuracy", "all_threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_PointByPoint)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("accuracy")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// Eight rows, four modes by two thread settings; the four point-by-point rows below compare with
// those where all_threads is 0.
BENCHMARK(BM_BuiltBatch)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->ArgNames({"mode", "all_threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_BuiltPointByPoint)
    ->DenseRange(0, 3)
    ->ArgName("mode")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

// Supplies main, which reads the benchmark library's command-line flags and runs the rows
// registered above.
BENCHMARK_MAIN();
