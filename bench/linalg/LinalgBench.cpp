// GFLOP/s of the dense kernels next to the reference BLAS/LAPACK and, when available,
// OpenBLAS, at n = 64, 256, 1024 and 2048 on one thread and on all threads.
// scripts/bench-kernels.sh runs it and prints the ratios.

#include "linalg/Kernels.h"
#include "RandomMatrix.h"

#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <random>
#include <thread>

using namespace qv::k4core::linalg;

extern "C" {
// These names are resolved by the linker, unlike OpenBLAS's, which are looked up at run time. The
// function pointer types below are taken from these declarations, so both libraries are called
// with one signature.
void dgemm_(const char*, const char*, const int*, const int*, const int*, const double*, const double*, const int*,
            const double*, const int*, const double*, double*, const int*);
void dsyrk_(const char*, const char*, const int*, const int*, const double*, const double*, const int*, const double*,
            double*, const int*);
void dpotrf_(const char*, const int*, double*, const int*, int*);
void dgemv_(const char*, const int*, const int*, const double*, const double*, const int*, const double*, const int*,
            const double*, double*, const int*);
}

namespace {

using GemmFn = decltype(&dgemm_);
using SyrkFn = decltype(&dsyrk_);
using PotrfFn = decltype(&dpotrf_);
using GemvFn = decltype(&dgemv_);
using SetThreadsFn = void (*)(int);

// One table of entry points per external library. A null member means the routine is not
// available, and callers rely on prepare to have checked before they call through it.
struct Library {
  GemmFn gemm = nullptr;
  SyrkFn syrk = nullptr;
  PotrfFn potrf = nullptr;
  GemvFn gemv = nullptr;
  SetThreadsFn setThreads = nullptr;
};

// The library is opened once, on the first call, and is never closed, so the pointers stay valid
// until the process ends. If it cannot be opened, all members stay null and prepare skips its
// cases.
const Library& openBlas() {
  static const Library lib = [] {
    Library l;
#ifdef ANVIL_OPENBLAS_PATH
    if (void* h = dlopen(ANVIL_OPENBLAS_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND)) {
      l.gemm = reinterpret_cast<GemmFn>(dlsym(h, "dgemm_"));
      l.syrk = reinterpret_cast<SyrkFn>(dlsym(h, "dsyrk_"));
      l.potrf = reinterpret_cast<PotrfFn>(dlsym(h, "dpotrf_"));
      l.gemv = reinterpret_cast<GemvFn>(dlsym(h, "dgemv_"));
      l.setThreads = reinterpret_cast<SetThreadsFn>(dlsym(h, "openblas_set_num_threads"));
    }
#endif
    return l;
  }();
  return lib;
}

// setThreads is null here, so prepare makes no thread call for this library.
const Library referenceBlas{&dgemm_, &dsyrk_, &dpotrf_, &dgemv_, nullptr};

using bench::randomMatrix;

Matrix spd(int64_t n) {
  Matrix a = randomMatrix(n, n), c(n, n);
  gramOfRows(1.0, a, c);
  // A A' has no negative eigenvalues; adding n to the diagonal moves them to n or above, up to
  // rounding, so the Cholesky factorization does not break down.
  for (int64_t i = 0; i < n; ++i) c(i, i) += static_cast<double>(n);
  return c;
}

// Implementation: 0 this library, 1 reference BLAS, 2 OpenBLAS.
const Library* external(int impl) { return impl == 1 ? &referenceBlas : impl == 2 ? &openBlas() : nullptr; }

int threadsFor(const benchmark::State& state) {
  return state.range(2) ? static_cast<int>(std::thread::hardware_concurrency()) : 1;
}

// Sets the thread counts for the case and returns false if it cannot run. The caller must then
// return at once, because the function pointers may be null.
bool prepare(benchmark::State& state, const Library* lib) {
  const int threads = threadsFor(state);
  details::setThreadsNumber(threads);
  if (lib && lib->setThreads) lib->setThreads(threads);
  // A null gemm stands for a library that was not opened.
  if (state.range(1) == 2 && !openBlas().gemm) {
    state.SkipWithError("OpenBLAS not installed");
    return false;
  }
  // The all-threads cases would only repeat the one-thread result for this library, so they are
  // skipped.
  if (state.range(1) == 1 && state.range(2)) {
    state.SkipWithError("reference BLAS is single-threaded");
    return false;
  }
  return true;
}

// flops is the work of one iteration; the counter multiplies it by the iteration count and divides
// by the time. For dgemm at n = 1024 that is 2 * 1024^3 = 2.147e9, so 10 ms per call shows as
// about 215 GFLOP/s.
void rate(benchmark::State& state, double flops) {
  state.counters["GFLOP/s"] = benchmark::Counter(flops * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_dgemm(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const Library* lib = external(static_cast<int>(state.range(1)));
  if (!prepare(state, lib)) return;
  Matrix a = randomMatrix(n, n), b = randomMatrix(n, n), c(n, n, 0.0);
  const double one = 1.0, zero = 0.0;
  // The stride of a is used for b and c as well, which requires all three to have the same layout.
  const int ld = static_cast<int>(a.ld);
  for (auto _ : state) {
    // The external call passes b before a, because column-major routines see the transposes and C'
    // = B' A'.
    if (!lib)
      cblas_dgemm(false, false, 1.0, a, b, 0.0, c);
    else
      lib->gemm("N", "N", &n, &n, &n, &one, b.data, &ld, a.data, &ld, &zero, c.data, &ld);
    // Tells the compiler that memory may have been read, so the writes to c are not optimized
    // away.
    benchmark::ClobberMemory();
  }
  // The leading 2.0 makes the whole product double; 2048^3 = 2^33 would not fit in an int.
  rate(state, 2.0 * n * n * n);
}

void BM_dsyrk(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const Library* lib = external(static_cast<int>(state.range(1)));
  if (!prepare(state, lib)) return;
  Matrix a = randomMatrix(n, n), c(n, n, 0.0);
  const double one = 1.0, zero = 0.0;
  const int ld = static_cast<int>(a.ld);
  for (auto _ : state) {
    if (!lib)
      cblas_dsyrk(CblasLower, false, 1.0, a, 0.0, c);
    else
      lib->syrk("U", "T", &n, &n, &one, a.data, &ld, &zero, c.data, &ld);  // row-major lower A A'
    benchmark::ClobberMemory();
  }
  // Only one triangle is computed, about n^2 / 2 entries of n multiply-adds each, hence n^3 flops,
  // half of dgemm's.
  rate(state, 1.0 * n * n * n);
}

void BM_dpotrf(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const Library* lib = external(static_cast<int>(state.range(1)));
  if (!prepare(state, lib)) return;
  const Matrix a0 = spd(n);
  Matrix a(n, n);
  const int ld = static_cast<int>(a.ld);
  for (auto _ : state) {
    // The factorization overwrites a, so each iteration needs the original again; the pause keeps
    // this copy out of the measured time.
    state.PauseTiming();
    a.inject(a0);
    state.ResumeTiming();
    if (!lib) {
      dpotrf_l(a, true);
    } else {
      int info = 0;
      // Read by columns, the row-major lower triangle is the upper one, so both branches factor
      // the same half.
      lib->potrf("U", &n, a.data, &ld, &info);
    }
    benchmark::ClobberMemory();
  }
  // A Cholesky factorization takes n^3 / 3 flops to leading order.
  rate(state, n * static_cast<double>(n) * n / 3.0);
}

// y := A x, or y := A' x (the axpy form of row-major storage) when trans.
void gemvBench(benchmark::State& state, bool trans) {
  const int n = static_cast<int>(state.range(0));
  const Library* lib = external(static_cast<int>(state.range(1)));
  if (!prepare(state, lib)) return;
  Matrix a = randomMatrix(n, n);
  Vector x(n, 1.0), y(n, 0.0);
  const double one = 1.0, zero = 0.0;
  const int ld = static_cast<int>(a.ld), inc = 1;
  for (auto _ : state) {
    if (!lib)
      cblas_dgemv(trans, 1.0, a, x, 0.0, y);
    else
      lib->gemv(trans ? "N" : "T", &n, &n, &one, a.data, &ld, x.data, &inc, &zero, y.data, &inc);
    benchmark::ClobberMemory();
  }
  rate(state, 2.0 * n * n);
}

void BM_dgemv(benchmark::State& state) { gemvBench(state, false); }
void BM_dgemvT(benchmark::State& state) { gemvBench(state, true); }

// B := B L'^-1 for a block of right-hand sides (the rows of B) against the lower Cholesky
// factor L, as the accuracy estimates of the Gaussian process solve them. Arguments: n,
// right-hand sides, worker count; the rate counts n^2 / 2 multiply-adds per right-hand side.
void BM_dtrsmRows(benchmark::State& state) {
  const int64_t n = state.range(0), rhs = state.range(1);
  details::setThreadsNumber(static_cast<int>(state.range(2)));
  Matrix l = spd(n);
  dpotrf_l(l, true);
  // The right-hand sides are rows, so b is rhs x n and the triangle is applied from the right.
  const Matrix b0 = randomMatrix(rhs, n);
  Matrix b(rhs, n);
  for (auto _ : state) {
    // The solve works in place, so b is refilled outside the measured time.
    state.PauseTiming();
    b.inject(b0);
    state.ResumeTiming();
    cblas_dtrsm_l(true, false, l, b);
    benchmark::ClobberMemory();
  }
  // For n = 1000 and rhs = 8 one iteration counts 0.5 * 1000 * 1000 * 8 = 4e6 multiply-adds, or
  // 0.004 GMAC.
  state.counters["GMAC/s"] =
      benchmark::Counter(0.5e-9 * static_cast<double>(n * n * rhs), benchmark::Counter::kIsIterationInvariantRate);
  // Resets the worker setting so that this case's count does not carry over to code that runs
  // later.
  details::setThreadsNumber(0);
}

// Arguments: n, implementation (0 anvil, 1 reference, 2 OpenBLAS), all threads (0/1).
void sizes(benchmark::internal::Benchmark* b) {
  for (int threads : {0, 1})
    for (int n : {64, 256, 1024, 2048})
      for (int impl : {0, 1, 2}) b->Args({n, impl, threads});
  b->ArgNames({"n", "impl", "allThreads"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

// The small products of the covariance code, on one thread.
void smallSizes(benchmark::internal::Benchmark* b) {
  for (int n : {16, 32, 48})
    for (int impl : {0, 1, 2}) b->Args({n, impl, 0});
  b->ArgNames({"n", "impl", "allThreads"})->Unit(benchmark::kMicrosecond)->UseRealTime();
}

}  // namespace

// BM_dgemm is registered twice, so the small sizes are reported in microseconds and the larger
// ones in milliseconds.
BENCHMARK(BM_dgemm)->Apply(smallSizes);
BENCHMARK(BM_dgemm)->Apply(sizes);
BENCHMARK(BM_dsyrk)->Apply(sizes);
BENCHMARK(BM_dpotrf)->Apply(sizes);
BENCHMARK(BM_dgemv)->Apply(sizes);
BENCHMARK(BM_dgemvT)->Apply(sizes);
// ArgsProduct takes every combination, here 1 x 3 x 2 = 6 cases, in the order n, rhs, workers that
// BM_dtrsmRows reads.
BENCHMARK(BM_dtrsmRows)
    ->ArgsProduct({{1000}, {8, 128, 1000}, {1, 7}})
    ->ArgNames({"n", "rhs", "workers"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
