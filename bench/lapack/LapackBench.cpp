// The orthogonal factorizations and the dense solve next to the reference LAPACK at
// n = 256 and 1024: QR with the explicit Q, QR with column pivoting, and the solve of
// A X = B for n right-hand sides (the inverse, as the simplex code uses it). The library
// runs on its worker pool, the reference on the calling thread.

#include "linalg/lapack/Lapack.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

using namespace qv::k4core::linalg;

extern "C" {
// Fortran LAPACK entry points as C sees them: arguments go by address, matrices are column-major,
// and indices are 32-bit int. An lwork of -1 asks for a workspace size, which comes back in the
// first work element, and the last int receives the status.
void dgeqrf_(const int*, const int*, double*, const int*, double*, double*, const int*, int*);
void dorgqr_(const int*, const int*, const int*, double*, const int*, const double*, double*, const int*, int*);
void dgeqp3_(const int*, const int*, double*, const int*, int*, double*, double*, const int*, int*);
void dgesv_(const int*, const int*, double*, const int*, int*, double*, const int*, int*);
}

namespace {

// The generator is seeded afresh on each call, so a library benchmark and its reference that pass
// the same n and seed start from identical numbers.
std::vector<double> randomSquare(int n, unsigned seed) {
  std::mt19937_64 g(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> a(static_cast<std::size_t>(n) * n);
  for (double& v : a) v = u(g);
  return a;
}

// kIsRate divides the total by the elapsed time, which is wall time because args() sets
// UseRealTime. For QR with Q at n = 256, one iteration is 8/3 * 256^3 = about 44.7 million flops,
// so 1 ms per iteration shows as 44.7 GFLOP/s.
void counters(benchmark::State& state, double flops) {
  state.counters["GFLOP/s"] =
      benchmark::Counter(flops * static_cast<double>(state.iterations()) * 1e-9, benchmark::Counter::kIsRate);
}

// QR and the explicit Q: 4/3 n^3 + 4/3 n^3 flops for a square matrix.
void BM_QrAndQ_Anvil(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const CBLAS_ORDER order = state.range(1) ? CblasRowMajor : CblasColMajor;
  const std::vector<double> a0 = randomSquare(n, 1);
  std::vector<double> a(a0.size()), tau(static_cast<std::size_t>(n));
  double q = 0;
  // A work length of -1 makes this a size query: the wanted length lands in q. Asking before the
  // loop keeps the allocation out of the timing.
  details::dgeqrf(order, n, n, a.data(), n, tau.data(), &q, -1);
  std::vector<double> work(static_cast<std::size_t>(q));
  for (auto _ : state) {
    // The factorization overwrites a, so each iteration needs a new copy. The copy is timed, on
    // both sides alike, and costs n^2 moves against n^3 arithmetic.
    a = a0;
    details::dgeqrf(order, n, n, a.data(), n, tau.data(), work.data(), static_cast<int64_t>(work.size()));
    // Must follow dgeqrf with a and tau untouched: the reflectors stored there are what Q is built
    // from, and Q then replaces them.
    details::dorgqr(order, n, n, n, a.data(), n, tau.data(), work.data(), static_cast<int64_t>(work.size()));
    benchmark::DoNotOptimize(a.data());
  }
  // The product runs left to right from a double, so no n * n is computed in int.
  counters(state, 8.0 / 3.0 * n * n * double(n));
}

void BM_QrAndQ_Reference(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<double> a0 = randomSquare(n, 1);
  std::vector<double> a(a0.size()), tau(static_cast<std::size_t>(n));
  int lwork = -1, info = 0;
  double q = 0;
  dgeqrf_(&n, &n, a.data(), &n, tau.data(), &q, &lwork, &info);
  // lwork turns from the query marker into the real length here; left at -1, the timed calls would
  // only repeat the query.
  lwork = static_cast<int>(q);
  std::vector<double> work(static_cast<std::size_t>(lwork));
  for (auto _ : state) {
    a = a0;
    dgeqrf_(&n, &n, a.data(), &n, tau.data(), work.data(), &lwork, &info);
    dorgqr_(&n, &n, &n, a.data(), &n, tau.data(), work.data(), &lwork, &info);
    benchmark::DoNotOptimize(a.data());
  }
  counters(state, 8.0 / 3.0 * n * n * double(n));
}

void BM_PivotedQr_Anvil(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const CBLAS_ORDER order = state.range(1) ? CblasRowMajor : CblasColMajor;
  const std::vector<double> a0 = randomSquare(n, 2);
  std::vector<double> a(a0.size()), tau(static_cast<std::size_t>(n));
  std::vector<int64_t> jpvt(static_cast<std::size_t>(n));
  double q = 0;
  details::dgeqp3(order, n, n, a.data(), n, jpvt.data(), tau.data(), &q, -1);
  std::vector<double> work(static_cast<std::size_t>(q));
  for (auto _ : state) {
    a = a0;
    // The call permutes jpvt, so it is reset each time. Here -1 marks a free column, since column
    // numbers start at 0 and 0 would name a real one.
    std::fill(jpvt.begin(), jpvt.end(), -1);
    details::dgeqp3(order, n, n, a.data(), n, jpvt.data(), tau.data(), work.data(), static_cast<int64_t>(work.size()));
    benchmark::DoNotOptimize(a.data());
  }
  counters(state, 4.0 / 3.0 * n * n * double(n));
}

void BM_PivotedQr_Reference(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<double> a0 = randomSquare(n, 2);
  std::vector<double> a(a0.size()), tau(static_cast<std::size_t>(n));
  std::vector<int> jpvt(static_cast<std::size_t>(n));
  int lwork = -1, info = 0;
  double q = 0;
  dgeqp3_(&n, &n, a.data(), &n, jpvt.data(), tau.data(), &q, &lwork, &info);
  lwork = static_cast<int>(q);
  std::vector<double> work(static_cast<std::size_t>(lwork));
  for (auto _ : state) {
    a = a0;
    // In reference LAPACK 0 marks a free column, because its column numbers start at 1. Both sides
    // thus pivot over all columns.
    std::fill(jpvt.begin(), jpvt.end(), 0);
    dgeqp3_(&n, &n, a.data(), &n, jpvt.data(), tau.data(), work.data(), &lwork, &info);
    benchmark::DoNotOptimize(a.data());
  }
  counters(state, 4.0 / 3.0 * n * n * double(n));
}

// A X = I: 2/3 n^3 for the factorization and 2 n^3 for the n solves. range(1) set: with
// the condition test at the tolerance the simplex code uses.
void BM_Solve_Anvil(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const double tol = state.range(1) ? 1.4901161193847656e-08 : 0.0;
  const std::vector<double> a0 = randomSquare(n, 3);
  Matrix A(n, n), B(n, n);
  // Copied through the element operator, so the loop assumes nothing about how Matrix lays out its
  // storage.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) A(i, j) = a0[static_cast<std::size_t>(i) * n + j];
  for (auto _ : state) {
    // B goes in as the identity and comes out as the solution, so it is rebuilt per iteration. A
    // is filled once, and the loop relies on gssolve leaving it as it was.
    B.fill(0.0);
    for (int i = 0; i < n; ++i) B(i, i) = 1.0;
    gssolve(A, B, tol);
    benchmark::DoNotOptimize(B.data);
  }
  counters(state, 8.0 / 3.0 * n * n * double(n));
}

void BM_Solve_Reference(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<double> a0 = randomSquare(n, 3);
  std::vector<double> a(a0.size()), b(a0.size());
  std::vector<int> ipiv(static_cast<std::size_t>(n));
  int info = 0;
  for (auto _ : state) {
    // dgesv replaces a with its LU factors and b with the solution, so both are restored. Read
    // column-major, a0 is the transpose of the matrix in BM_Solve_Anvil, which leaves the
    // operation count unchanged.
    a = a0;
    std::fill(b.begin(), b.end(), 0.0);
    for (int i = 0; i < n; ++i) b[static_cast<std::size_t>(i) * n + i] = 1.0;
    dgesv_(&n, &n, a.data(), &n, ipiv.data(), b.data(), &n, &info);
    benchmark::DoNotOptimize(b.data());
  }
  counters(state, 8.0 / 3.0 * n * n * double(n));
}

// With variants, each size runs twice and the second argument arrives as range(1): storage order
// for the QR benchmarks, condition test for the solve. The reference benchmarks read range(0)
// alone and get one run per size.
void args(benchmark::internal::Benchmark* b, bool variants) {
  for (int n : {256, 1024}) {
    if (variants) {
      b->Args({n, 0});
      b->Args({n, 1});
    } else {
      b->Args({n});
    }
  }
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_QrAndQ_Anvil)->Apply([](benchmark::internal::Benchmark* b) { args(b, true); });
BENCHMARK(BM_QrAndQ_Reference)->Apply([](benchmark::internal::Benchmark* b) { args(b, false); });
BENCHMARK(BM_PivotedQr_Anvil)->Apply([](benchmark::internal::Benchmark* b) { args(b, true); });
BENCHMARK(BM_PivotedQr_Reference)->Apply([](benchmark::internal::Benchmark* b) { args(b, false); });
BENCHMARK(BM_Solve_Anvil)->Apply([](benchmark::internal::Benchmark* b) { args(b, true); });
BENCHMARK(BM_Solve_Reference)->Apply([](benchmark::internal::Benchmark* b) { args(b, false); });

}  // namespace

BENCHMARK_MAIN();
