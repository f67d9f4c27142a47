// The triangular solves of the C interface, QXUtilsDTRSM and QXUtilsDTRSV, next to
// OpenBLAS's cblas_dtrsm and cblas_dtrsv (opened at run time from its own path) on the
// same matrices, one thread and all threads. scripts/bench-kernels.sh runs it and prints
// the ratios. Each case first solves once with both and reports the largest relative
// difference of the results ("relDiff").

#include "anvil/QXApprox.h"
#include "anvil/QXUtils.h"

#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

namespace {

enum { kRowMajor = 101, kNoTrans = 111, kUpper = 121, kLower = 122, kNonUnit = 131, kLeft = 141 };

using TrsmFn = void (*)(int, int, int, int, int, int, int, double, const double*, int, double*, int);
using TrsvFn = void (*)(int, int, int, int, int, const double*, int, double*, int);
using SetThreadsFn = void (*)(int);

struct OpenBlas {
  TrsmFn trsm = nullptr;
  TrsvFn trsv = nullptr;
  SetThreadsFn setThreads = nullptr;
};

const OpenBlas& openBlas() {
  static const OpenBlas lib = [] {
    OpenBlas l;
#ifdef ANVIL_OPENBLAS_PATH
    if (void* h = dlopen(ANVIL_OPENBLAS_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND)) {
      l.trsm = reinterpret_cast<TrsmFn>(dlsym(h, "cblas_dtrsm"));
      l.trsv = reinterpret_cast<TrsvFn>(dlsym(h, "cblas_dtrsv"));
      l.setThreads = reinterpret_cast<SetThreadsFn>(dlsym(h, "openblas_set_num_threads"));
    }
#endif
    return l;
  }();
  return lib;
}

// A well-conditioned n x n triangle (row-major, the other triangle zero).
std::vector<double> triangle(int n, int uplo) {
  std::mt19937_64 g(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> a(static_cast<size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      if (i == j)
        a[static_cast<size_t>(i) * n + j] = 2.0 + std::fabs(u(g));
      else if ((uplo == kUpper) == (j > i))
        a[static_cast<size_t>(i) * n + j] = u(g) / n;
    }
  return a;
}

std::vector<double> values(size_t n) {
  std::mt19937_64 g(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> v(n);
  for (double& x : v) x = u(g);
  return v;
}

double largestRelativeDifference(const std::vector<double>& a, const std::vector<double>& b) {
  double worst = 0.0;
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::fabs(a[i] - b[i]) / (1.0 + std::fabs(b[i])));
  return worst;
}

// The thread count of both libraries for the case; false (the case skipped) without OpenBLAS.
class Threads {
 public:
  explicit Threads(benchmark::State& state) {
    const int threads = state.range(4) ? static_cast<int>(std::thread::hardware_concurrency()) : 1;
    setup_ = QXApproxSetupParallelization(threads, 0, nullptr);
    if (openBlas().setThreads) openBlas().setThreads(threads);
  }
  ~Threads() { QXApproxCleanupParallelization(setup_); }
  Threads(const Threads&) = delete;
  Threads& operator=(const Threads&) = delete;

 private:
  QXParallelizationSetup* setup_;
};

// Arguments: n, side (141 left, 142 right), uplo, implementation (0 anvil, 2 OpenBLAS), all
// threads (0/1). Solves op(A) X = B (or X op(A) = B) for an n x n B, row-major, no
// transpose, stored diagonal; n^3 flops.
void BM_qxtrsm(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0)), side = static_cast<int>(state.range(1));
  const int uplo = static_cast<int>(state.range(2)), impl = static_cast<int>(state.range(3));
  if (!openBlas().trsm) {
    state.SkipWithError("OpenBLAS not installed");
    return;
  }
  Threads threads(state);
  const std::vector<double> a = triangle(n, uplo), b0 = values(static_cast<size_t>(n) * n);
  std::vector<double> ours = b0, theirs = b0;
  QXUtilsDTRSM(kRowMajor, side, uplo, kNoTrans, kNonUnit, n, n, 1.0, a.data(), n, ours.data(), n);
  openBlas().trsm(kRowMajor, side, uplo, kNoTrans, kNonUnit, n, n, 1.0, a.data(), n, theirs.data(), n);
  std::vector<double> b(b0.size());
  for (auto _ : state) {
    state.PauseTiming();
    std::copy(b0.begin(), b0.end(), b.begin());
    state.ResumeTiming();
    if (impl == 0)
      QXUtilsDTRSM(kRowMajor, side, uplo, kNoTrans, kNonUnit, n, n, 1.0, a.data(), n, b.data(), n);
    else
      openBlas().trsm(kRowMajor, side, uplo, kNoTrans, kNonUnit, n, n, 1.0, a.data(), n, b.data(), n);
    benchmark::ClobberMemory();
  }
  state.counters["GFLOP/s"] =
      benchmark::Counter(1e-9 * n * static_cast<double>(n) * n, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["relDiff"] = largestRelativeDifference(ours, theirs);
}

// Arguments: n, (unused), uplo, implementation, all threads; op(A) x = b, n^2 flops.
void BM_qxtrsv(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0)), uplo = static_cast<int>(state.range(2));
  const int impl = static_cast<int>(state.range(3));
  if (!openBlas().trsv) {
    state.SkipWithError("OpenBLAS not installed");
    return;
  }
  Threads threads(state);
  const std::vector<double> a = triangle(n, uplo), b0 = values(static_cast<size_t>(n));
  std::vector<double> ours = b0, theirs = b0, b(b0.size());
  QXUtilsDTRSV(kRowMajor, uplo, kNoTrans, kNonUnit, n, a.data(), n, ours.data(), 1);
  openBlas().trsv(kRowMajor, uplo, kNoTrans, kNonUnit, n, a.data(), n, theirs.data(), 1);
  for (auto _ : state) {
    std::copy(b0.begin(), b0.end(), b.begin());
    if (impl == 0)
      QXUtilsDTRSV(kRowMajor, uplo, kNoTrans, kNonUnit, n, a.data(), n, b.data(), 1);
    else
      openBlas().trsv(kRowMajor, uplo, kNoTrans, kNonUnit, n, a.data(), n, b.data(), 1);
    benchmark::ClobberMemory();
  }
  state.counters["GFLOP/s"] =
      benchmark::Counter(1e-9 * n * static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["relDiff"] = largestRelativeDifference(ours, theirs);
}

void trsmCases(benchmark::internal::Benchmark* b) {
  for (int threads : {0, 1})
    for (int n : {500, 2000})
      for (int side : {141, 142})
        for (int uplo : {kLower, kUpper})
          for (int impl : {0, 2}) b->Args({n, side, uplo, impl, threads});
  b->ArgNames({"n", "side", "uplo", "impl", "allThreads"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

void trsvCases(benchmark::internal::Benchmark* b) {
  for (int threads : {0, 1})
    for (int n : {2000, 8000})
      for (int uplo : {kLower, kUpper})
        for (int impl : {0, 2}) b->Args({n, 0, uplo, impl, threads});
  b->ArgNames({"n", "side", "uplo", "impl", "allThreads"})->Unit(benchmark::kMicrosecond)->UseRealTime();
}

}  // namespace

BENCHMARK(BM_qxtrsm)->Apply(trsmCases);
BENCHMARK(BM_qxtrsv)->Apply(trsvCases);

BENCHMARK_MAIN();
