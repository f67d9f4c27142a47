// The overhead of the generic cache per evaluation against a direct call to the problem:
// a hit (the point is stored) and a miss (a new point each time, the store trimmed at its
// volume), for 10 and 1000 variables, two objectives.

#include "opt/problem/GenericCache.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using namespace qx::opt;

// Measures one evaluateObjectives call on a sum of squares, made directly and through
// GenericCache, so that the differences show what the cache costs or saves. SumOfSquares supplies
// the function and fills in the rest of the interface with trivial answers. The hit benchmark
// keeps asking for one point, while the direct and miss benchmarks shift x[0] before each call.
class SumOfSquares : public ExternalUserProblemInterface {
 public:
  explicit SumOfSquares(int32_t n) : n_(n) {}
  int32_t variablesCount() override { return n_; }
  void defineBounds(double* lower, double* upper) override {
    for (int32_t i = 0; i < n_; ++i) lower[i] = -1e6, upper[i] = 1e6;
  }
  int32_t objectivesCount() override { return 2; }
  // A null mask requests both objectives. The sum is computed whatever the mask says, so masking
  // saves only the write.
  int evaluateObjectives(const double* x, double* out, double*, const int32_t* mask, SampleIteratorPtr) override {
    double s = 0;
    for (int32_t i = 0; i < n_; ++i) s += x[i] * x[i];
    if (!mask || mask[0]) out[0] = s;
    if (!mask || mask[1]) out[1] = s + 1;
    return 1;
  }
  int evaluateConstraints(const double*, double*, double*, const int32_t*, SampleIteratorPtr) override { return 1; }
  bool watch(bool, bool) override { return true; }
  void reportIntermediateResults(int32_t, int32_t, const DesignStatus*, const DesignVectorRef*, const DesignVectorRef*,
                                 const DesignVectorRef*, const DesignVectorRef*) override {}
  EnumWrapper<LoggingAppenderTypeEnum> type() const override { return LoggingAppenderTypeEnum::ApiLogger; }
  void append(EnumWrapper<LoggingLevelEnum>, const std::string&) override {}

 private:
  int32_t n_;
};

void BM_DirectCall(benchmark::State& state) {
  const int32_t n = int32_t(state.range(0));
  SumOfSquares problem(n);
  std::vector<double> x(size_t(n), 0.5);
  double f[2];
  for (auto _ : state) {
    // Same shift as in BM_CacheMiss, so both loops carry its cost and stay comparable.
    x[0] += 1e-9;
    problem.evaluateObjectives(x.data(), f, nullptr, nullptr, nullptr);
    // Keeps the compiler from discarding the evaluation as unused work.
    benchmark::DoNotOptimize(f[0]);
  }
}

void BM_CacheHit(benchmark::State& state) {
  const int32_t n = int32_t(state.range(0));
  auto problem = std::make_shared<SumOfSquares>(n);
  GenericCache cache(problem, nullptr, 1000, false, false, false, false);
  std::vector<double> x(size_t(n), 0.5);
  double f[2];
  // Stores the point before timing starts, so the first timed call already finds it.
  cache.evaluateObjectives(x.data(), f, nullptr, nullptr);
  for (auto _ : state) {
    cache.evaluateObjectives(x.data(), f, nullptr, nullptr);
    benchmark::DoNotOptimize(f[0]);
  }
}

void BM_CacheMiss(benchmark::State& state) {
  const int32_t n = int32_t(state.range(0));
  auto problem = std::make_shared<SumOfSquares>(n);
  GenericCache cache(problem, nullptr, 1000, false, false, false, false);
  std::vector<double> x(size_t(n), 0.5);
  double f[2];
  for (auto _ : state) {
    // The step is far above the spacing of doubles near 0.5 (about 1e-16), so each iteration
    // really produces a new point; a million iterations move x[0] only by 0.001.
    x[0] += 1e-9;
    cache.evaluateObjectives(x.data(), f, nullptr, nullptr);
    benchmark::DoNotOptimize(f[0]);
  }
}

// Arg reaches the benchmark as state.range(0), the number of variables.
BENCHMARK(BM_DirectCall)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CacheHit)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CacheMiss)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
BENCHMARK_MAIN();
