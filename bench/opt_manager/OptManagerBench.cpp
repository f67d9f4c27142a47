// The fixed cost of one QXOptSolverExecute in mode 0: the run's preparation, the generic
// cache, the reconstruction layer, the problem layer, the manager's solver choice over the
// front end's catalogue of solvers that evaluate the start point once and stop at once, the
// root adapter (start point, initial rescaling by numerical gradients) and the final
// report. The caller's evaluate callback does almost nothing; the time per run is the
// floor under every run of a real solver. The "ms_per_run" counter is the figure to record
// (printed with the suffix of a rate: its number is milliseconds).

#include <benchmark/benchmark.h>

#include <vector>

#include "anvil/QXOpt.h"
#include "opt_hooks.h"

namespace {

// f = sum of squares, c = sum.
short evaluate(double* points, double* responses, short* requested, void*, short* returned, unsigned count,
               unsigned width, unsigned m) {
  for (unsigned q = 0; q < count; ++q) {
    double s = 0, s2 = 0;
    for (unsigned i = 0; i < width; ++i) {
      const double x = points[q * width + i];
      s += x;
      s2 += x * x;
    }
    for (unsigned r = 0; r < m; ++r) {
      if (!requested[q * m + r]) continue;
      responses[q * m + r] = r == 0 ? s2 : s;
      returned[q * m + r] = 1;
    }
  }
  return 1;
}

void BM_ExecuteStoppingAtOnce(benchmark::State& state) {
  const unsigned n = static_cast<unsigned>(state.range(0));
  const double box[2] = {-1.0, 1.0};
  const std::vector<const double*> bounds(n, box);
  std::vector<double> guess(n, 0.5);
  const double lower[1] = {-10.0}, upper[1] = {10.0};
  const QXOptSampleRecord none = {nullptr, nullptr, nullptr, nullptr, nullptr, 0};
  for (auto _ : state) {
    QXOptSolverImpl* s = QXOptSolverNew(nullptr);
    QXOptSolverSetVariables(s, n, guess.data(), nullptr, bounds.data(), 0, nullptr, nullptr, nullptr, 0, nullptr,
                            nullptr, nullptr);
    QXOptSolverSetResponses(s, evaluate, 1, 1, lower, upper, 0, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, 0, 0,
                            nullptr, nullptr, nullptr, nullptr);
    benchmark::DoNotOptimize(QXOptSolverExecute(s, 0, &none));
    QXOptSolverFree(s);
  }
  state.counters["ms_per_run"] =
      benchmark::Counter(double(state.iterations()) * 1e-3, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_ExecuteStoppingAtOnce)->Arg(2)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The solvers that stop at once, answering SUCCESS.
  anvil_test_use_stopping_solvers(0);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
