// Per-point overhead of one batch evaluation of the optimizer front end: the points of
// every batch are new (each asks the caller and enters the response cache), or were
// evaluated before (each answered from the cache without the caller). The callback itself
// does almost nothing, so the time is the bridge's: request flags, cache lookups and
// commits, the callback arrays and the write-back. The "us_per_point" counter is the
// figure to record (printed with the suffix of a rate: its number is microseconds).

#include <benchmark/benchmark.h>

#include <random>
#include <unordered_set>
#include <vector>

#include "anvil/opt/QXOptSolverImpl.h"
#include "anvil/opt/ResponseCache.h"
#include "opt/solverapi/SolveSettings.h"

namespace qxopt = qv::k4core::qxopt;

namespace {

constexpr unsigned kVariables = 10;

short evaluate(double* points, double* responses, short* requested, void*, short* returned, unsigned count,
               unsigned width, unsigned m) {
  for (unsigned q = 0; q < count; ++q)
    for (unsigned r = 0; r < m; ++r)
      if (requested[q * m + r]) {
        responses[q * m + r] = points[q * width] + r;
        returned[q * m + r] = 1;
      }
  return 1;
}

std::unique_ptr<QXOptSolverImpl> makeSolver() {
  auto s = std::make_unique<QXOptSolverImpl>(nullptr);
  std::vector<std::vector<double>> bounds(kVariables, std::vector<double>{0.0, 1.0});
  std::vector<qv::toolbox::options::OptionsMap> none;
  std::unordered_set<std::vector<double>, qxopt::details::VectorHasher> admissible;
  s->setVariables(bounds, {}, none, 0, {}, admissible);
  s->setResponses(evaluate, 1, {-1.0}, {1.0}, none, false, false, {}, {}, {}, {});
  s->runContext = std::make_unique<::qx::opt::SolveSettings>(qxopt::details::runRegistry());
  s->responseCache = std::make_unique<qxopt::details::ResponseCache>(kVariables, 2, 1e-14);
  return s;
}

void run(benchmark::State& state, bool repeat) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  auto solver = makeSolver();
  std::mt19937 gen(1);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<double> x(n * kVariables), f(n), c(n);
  std::vector<QXOptSolverImpl::EvaluationRequest> requests(n);
  const auto draw = [&] {
    for (double& v : x) v = u(gen);
  };
  draw();
  for (std::size_t k = 0; k < n; ++k) {
    requests[k].x = x.data() + k * kVariables;
    requests[k].out[0] = f.data() + k;
    requests[k].out[1] = c.data() + k;
  }
  if (repeat) solver->evaluateBatch(requests, nullptr, false);
  for (auto _ : state) {
    if (!repeat) {
      state.PauseTiming();
      draw();
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(solver->evaluateBatch(requests, nullptr, false));
  }
  state.counters["us_per_point"] = benchmark::Counter(double(state.iterations()) * double(n) * 1e-6,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_NewPoints(benchmark::State& state) { run(state, false); }
void BM_CachedPoints(benchmark::State& state) { run(state, true); }

BENCHMARK(BM_NewPoints)->Arg(1)->Arg(64)->Arg(512)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CachedPoints)->Arg(1)->Arg(64)->Arg(512)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
