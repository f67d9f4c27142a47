// The symmetric eigenproblem (values alone and with vectors) and the singular value
// decomposition (values alone and with both sets of vectors) next to the reference
// LAPACK at n = 256 and 1024. The library runs on its worker pool, the reference on the
// calling thread.

#include "linalg/lapack/Lapack.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

using namespace qv::k4core::linalg;

extern "C" {
// Fortran calling convention: every argument goes by pointer, and the trailing size_t values are
// the hidden lengths of the character arguments, one for each of them.
void dsyev_(const char*, const char*, const int*, double*, const int*, double*, double*, const int*, int*, std::size_t,
            std::size_t);
void dgesvd_(const char*, const char*, const int*, const int*, double*, const int*, double*, double*, const int*,
             double*, const int*, double*, const int*, int*, std::size_t, std::size_t);
}

namespace {

// Draws the lower triangle and mirrors each value, so the matrix reads the same in row-major and
// column-major order. The same n and seed give the same matrix, which lets the paired benchmarks
// solve identical problems.
std::vector<double> randomSymmetric(int n, unsigned seed) {
  std::mt19937_64 g(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> a(static_cast<std::size_t>(n) * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) a[i * n + j] = a[j * n + i] = u(g);
  return a;
}

// range(1): 1 with vectors.
void BM_SymmetricEigen_Anvil(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const char jobz = state.range(1) ? 'V' : 'N';
  const std::vector<double> a0 = randomSymmetric(n, 1);
  std::vector<double> a(a0.size()), w(n);
  double q = 0;
  // A work length of -1 is LAPACK's workspace query: nothing is solved, and the optimal length
  // comes back as a double in q.
  details::dsyev(CblasColMajor, jobz, CblasUpper, n, a.data(), n, w.data(), &q, -1);
  std::vector<double> work(static_cast<std::size_t>(q));
  for (auto _ : state) {
    // The solver overwrites its input, so each iteration must start from a fresh copy. The copy is
    // timed, here and in the reference alike, and reuses the storage of a because the sizes match.
    a = a0;
    details::dsyev(CblasColMajor, jobz, CblasUpper, n, a.data(), n, w.data(), work.data(),
                   static_cast<int64_t>(work.size()));
    benchmark::DoNotOptimize(w.data());
  }
}

void BM_SymmetricEigen_Reference(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const char jobz = state.range(1) ? 'V' : 'N';
  const std::vector<double> a0 = randomSymmetric(n, 1);
  std::vector<double> a(a0.size()), w(n);
  int lwork = -1, info = 0;
  double q = 0;
  // The lengths 1, 1 belong to jobz and "U". As lwork is passed by address, it must be changed
  // from -1 to the real length before the solving calls, or they would only repeat the query.
  dsyev_(&jobz, "U", &n, a.data(), &n, w.data(), &q, &lwork, &info, 1, 1);
  lwork = static_cast<int>(q);
  std::vector<double> work(static_cast<std::size_t>(lwork));
  for (auto _ : state) {
    a = a0;
    dsyev_(&jobz, "U", &n, a.data(), &n, w.data(), work.data(), &lwork, &info, 1, 1);
    benchmark::DoNotOptimize(w.data());
  }
}

// range(1): 0 values alone, 1 with the first n left and right vectors ('S', 'S').
void BM_Svd_Anvil(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const char job = state.range(1) ? 'S' : 'N';
  // A symmetric matrix is a valid input to the general decomposition; its singular values are the
  // absolute values of its eigenvalues.
  const std::vector<double> a0 = randomSymmetric(n, 2);
  std::vector<double> a(a0.size()), s(n), u(a0.size()), vt(a0.size());
  double q = 0;
  details::dgesvd(CblasColMajor, job, job, n, n, a.data(), n, s.data(), u.data(), n, vt.data(), n, &q, -1);
  std::vector<double> work(static_cast<std::size_t>(q));
  for (auto _ : state) {
    // dgesvd destroys the contents of a, so without this copy later iterations would decompose
    // leftovers of the previous one.
    a = a0;
    details::dgesvd(CblasColMajor, job, job, n, n, a.data(), n, s.data(), u.data(), n, vt.data(), n, work.data(),
                    static_cast<int64_t>(work.size()));
    benchmark::DoNotOptimize(s.data());
  }
}

void BM_Svd_Reference(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const char job = state.range(1) ? 'S' : 'N';
  // Uses the seed of the library's run, so both decompose the same matrix.
  const std::vector<double> a0 = randomSymmetric(n, 2);
  std::vector<double> a(a0.size()), s(n), u(a0.size()), vt(a0.size());
  int lwork = -1, info = 0;
  double q = 0;
  dgesvd_(&job, &job, &n, &n, a.data(), &n, s.data(), u.data(), &n, vt.data(), &n, &q, &lwork, &info, 1, 1);
  lwork = static_cast<int>(q);
  std::vector<double> work(static_cast<std::size_t>(lwork));
  for (auto _ : state) {
    a = a0;
    dgesvd_(&job, &job, &n, &n, a.data(), &n, s.data(), u.data(), &n, vt.data(), &n, work.data(), &lwork, &info, 1, 1);
    benchmark::DoNotOptimize(s.data());
  }
}

void args(benchmark::internal::Benchmark* b) {
  for (int n : {256, 1024}) {
    b->Args({n, 0});
    b->Args({n, 1});
  }
  // Wall time is the fair measure here, as the calling thread's CPU time would miss the work done
  // on the pool's threads.
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

BENCHMARK(BM_SymmetricEigen_Anvil)->Apply(args);
BENCHMARK(BM_SymmetricEigen_Reference)->Apply(args);
BENCHMARK(BM_Svd_Anvil)->Apply(args);
BENCHMARK(BM_Svd_Reference)->Apply(args);
