// The factorizations next to OpenBLAS's LAPACK in one process: QR (dgeqrf), QR with
// column pivoting (dgeqp3), Cholesky with the solve of one right-hand side, symmetric
// eigenvalues (dsyev) and singular values (dgesvd) without vectors, at n = 256 and 1024
// on one thread and on all threads. OpenBLAS is opened at run time from its own path.
// Every call is timed alone after an untimed pause, so that threads still spinning from
// the previous call do not skew it. scripts/bench-kernels.sh prints the ratios.

#include "linalg/Kernels.h"
#include "linalg/lapack/Lapack.h"

#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <chrono>
#include <random>
#include <thread>
#include <vector>

using namespace qv::k4core::linalg;

namespace {

using GeqrfFn = void (*)(const int*, const int*, double*, const int*, double*, double*, const int*, int*);
using Geqp3Fn = void (*)(const int*, const int*, double*, const int*, int*, double*, double*, const int*, int*);
using PotrfFn = void (*)(const char*, const int*, double*, const int*, int*, std::size_t);
using PotrsFn = void (*)(const char*, const int*, const int*, const double*, const int*, double*, const int*, int*,
                         std::size_t);
using SyevFn = void (*)(const char*, const char*, const int*, double*, const int*, double*, double*, const int*, int*,
                        std::size_t, std::size_t);
using GesvdFn = void (*)(const char*, const char*, const int*, const int*, double*, const int*, double*, double*,
                         const int*, double*, const int*, double*, const int*, int*, std::size_t, std::size_t);
using SetThreadsFn = void (*)(int);

// Function pointers into the opened library, null until openBlas() fills them. ok() demands the
// full set, so one missing symbol counts as no library at all and BM_Lapack needs no check per
// call.
struct OpenBlas {
  GeqrfFn geqrf = nullptr;
  Geqp3Fn geqp3 = nullptr;
  PotrfFn potrf = nullptr;
  PotrsFn potrs = nullptr;
  SyevFn syev = nullptr;
  GesvdFn gesvd = nullptr;
  SetThreadsFn setThreads = nullptr;
  bool ok() const { return geqrf && geqp3 && potrf && potrs && syev && gesvd && setThreads; }
};

// The static local is filled once, on the first call. Without ANVIL_OPENBLAS_PATH, or when dlopen
// fails, the pointers stay null and ok() is false. The handle is never closed, which keeps the
// pointers valid until the process ends.
const OpenBlas& openBlas() {
  static const OpenBlas lib = [] {
    OpenBlas l;
#ifdef ANVIL_OPENBLAS_PATH
    // RTLD_DEEPBIND makes OpenBLAS resolve its own BLAS and LAPACK calls to itself first, and
    // RTLD_LOCAL keeps its symbols from serving others. Without them, equal names in one process
    // could let one side run the other's kernels.
    if (void* h = dlopen(ANVIL_OPENBLAS_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND)) {
      l.geqrf = reinterpret_cast<GeqrfFn>(dlsym(h, "dgeqrf_"));
      l.geqp3 = reinterpret_cast<Geqp3Fn>(dlsym(h, "dgeqp3_"));
      l.potrf = reinterpret_cast<PotrfFn>(dlsym(h, "dpotrf_"));
      l.potrs = reinterpret_cast<PotrsFn>(dlsym(h, "dpotrs_"));
      l.syev = reinterpret_cast<SyevFn>(dlsym(h, "dsyev_"));
      l.gesvd = reinterpret_cast<GesvdFn>(dlsym(h, "dgesvd_"));
      l.setThreads = reinterpret_cast<SetThreadsFn>(dlsym(h, "openblas_set_num_threads"));
    }
#endif
    return l;
  }();
  return lib;
}

// Symmetric, so row-major and column-major readers see the same matrix. A diagonal shift of n
// gives positive definiteness: at n = 256 a diagonal entry is at least 255, while the other 255
// entries of its row add up to at most 255 in magnitude.
std::vector<double> randomSymmetric(int n, unsigned seed, double diagonal) {
  std::mt19937_64 g(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> a(static_cast<std::size_t>(n) * n);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < i; ++j) a[static_cast<std::size_t>(i) * n + j] = a[static_cast<std::size_t>(j) * n + i] = u(g);
    a[static_cast<std::size_t>(i) * n + i] = u(g) + diagonal;
  }
  return a;
}

// The integer values travel as the first benchmark argument and show in the run names, so
// reordering the list renumbers the runs.
enum Operation { Qr, PivotedQr, Cholesky, Eigenvalues, SingularValues };

// Leading operation counts. Cholesky adds 2 n^2 for the two triangular solves: at n = 256 that is
// 5.59 million plus 0.13 million. The eigenvalue and singular value counts cover the reduction to
// tridiagonal or bidiagonal form, not the iteration after it.
double flops(int op, double n) {
  switch (op) {
    case Qr:
      return 4.0 / 3.0 * n * n * n;
    case PivotedQr:
      return 4.0 / 3.0 * n * n * n;
    case Cholesky:
      return n * n * n / 3.0 + 2.0 * n * n;
    case Eigenvalues:
      return 4.0 / 3.0 * n * n * n;
    default:
      return 8.0 / 3.0 * n * n * n;
  }
}

// Arguments: operation, n, implementation (0 anvil, 1 OpenBLAS), all threads (0/1).
void BM_Lapack(benchmark::State& state) {
  const int op = static_cast<int>(state.range(0)), n = static_cast<int>(state.range(1));
  const bool theirs = state.range(2) != 0, allThreads = state.range(3) != 0;
  const OpenBlas& ob = openBlas();
  // A missing OpenBLAS skips just its own runs. The return comes before a thread count is changed,
  // so there is nothing to restore.
  if (theirs && !ob.ok()) {
    state.SkipWithError("OpenBLAS not found");
    return;
  }
  const int threads = allThreads ? static_cast<int>(std::thread::hardware_concurrency()) : 1;
  if (theirs)
    ob.setThreads(threads);
  else
    details::setThreadsNumber(allThreads ? 0 : 1);
  // A positive definite matrix serves every operation.
  const std::vector<double> a0 = randomSymmetric(n, 7, op == Cholesky ? n : 0.0);
  std::vector<double> a(a0.size()), tau(static_cast<std::size_t>(n)), w(static_cast<std::size_t>(n));
  std::vector<double> rhs(static_cast<std::size_t>(n), 1.0), work;
  // Two pivot arrays, because OpenBLAS is called with int indices and this library with int64_t.
  std::vector<int> ipiv(static_cast<std::size_t>(n));
  std::vector<int64_t> jpvt(static_cast<std::size_t>(n));
  const int one = 1;
  int info = 0, lwork = -1;
  double q = 0.0;
  // Work sizes from each side's own query.
  switch (op) {
    case Qr:
      theirs ? ob.geqrf(&n, &n, a.data(), &n, tau.data(), &q, &lwork, &info)
             : details::dgeqrf(CblasColMajor, n, n, a.data(), n, tau.data(), &q, -1);
      break;
    case PivotedQr:
      theirs ? ob.geqp3(&n, &n, a.data(), &n, ipiv.data(), tau.data(), &q, &lwork, &info)
             : details::dgeqp3(CblasColMajor, n, n, a.data(), n, jpvt.data(), tau.data(), &q, -1);
      break;
    case Eigenvalues:
      // The trailing 1, 1 are the hidden lengths that Fortran compilers append for character
      // arguments, one for each job or triangle letter.
      if (theirs)
        ob.syev("N", "U", &n, a.data(), &n, w.data(), &q, &lwork, &info, 1, 1);
      else
        details::dsyev(CblasColMajor, 'N', CblasUpper, n, a.data(), n, w.data(), &q, -1);
      break;
    case SingularValues:
      // Job N asks for no vectors, so U and VT may be null, but their leading dimensions must
      // still be at least 1.
      if (theirs)
        ob.gesvd("N", "N", &n, &n, a.data(), &n, w.data(), nullptr, &one, nullptr, &one, &q, &lwork, &info, 1, 1);
      else
        details::dgesvd(CblasColMajor, 'N', 'N', n, n, a.data(), n, w.data(), nullptr, 1, nullptr, 1, &q, -1);
      break;
    default:
      break;
  }
  // Cholesky makes no query and leaves q at 0; the lower bound of 1 still gives it a valid buffer.
  // From here lwork holds the real length for both sides.
  work.resize(static_cast<std::size_t>(std::max(q, 1.0)));
  lwork = static_cast<int>(work.size());
  Matrix A(n, n);
  Vector x(n);
  for (auto _ : state) {
    // All inputs are restored before the clock starts, since the routines overwrite them. Both a
    // and A are refilled whatever the operation, at no cost to the measured time.
    a = a0;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) A(i, j) = a0[static_cast<std::size_t>(i) * n + j];
    std::fill(rhs.begin(), rhs.end(), 1.0);
    for (int i = 0; i < n; ++i) x[i] = 1.0;
    // Both fills mean that all columns are free to move: 0 in the 1-based OpenBLAS convention, -1
    // in the 0-based one here.
    std::fill(ipiv.begin(), ipiv.end(), 0);
    std::fill(jpvt.begin(), jpvt.end(), -1);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto start = std::chrono::steady_clock::now();
    switch (op) {
      case Qr:
        theirs ? ob.geqrf(&n, &n, a.data(), &n, tau.data(), work.data(), &lwork, &info)
               : details::dgeqrf(CblasColMajor, n, n, a.data(), n, tau.data(), work.data(), lwork);
        break;
      case PivotedQr:
        theirs ? ob.geqp3(&n, &n, a.data(), &n, ipiv.data(), tau.data(), work.data(), &lwork, &info)
               : details::dgeqp3(CblasColMajor, n, n, a.data(), n, jpvt.data(), tau.data(), work.data(), lwork);
        break;
      case Cholesky:
        if (theirs) {
          ob.potrf("U", &n, a.data(), &n, &info, 1);
          ob.potrs("U", &n, &one, a.data(), &n, rhs.data(), &n, &info, 1);
        } else {
          // With A = L L', the first solve finds y in L y = b and the second x in L' x = y, both
          // in place in x. Their order cannot be swapped.
          dpotrf_l(A, true);
          cblas_dtrsv(CblasLower, CblasNoTrans, CblasNonUnit, A, x);
          cblas_dtrsv(CblasLower, CblasTrans, CblasNonUnit, A, x);
        }
        break;
      case Eigenvalues:
        if (theirs)
          ob.syev("N", "U", &n, a.data(), &n, w.data(), work.data(), &lwork, &info, 1, 1);
        else
          details::dsyev(CblasColMajor, 'N', CblasUpper, n, a.data(), n, w.data(), work.data(), lwork);
        break;
      default:
        if (theirs)
          ob.gesvd("N", "N", &n, &n, a.data(), &n, w.data(), nullptr, &one, nullptr, &one, work.data(), &lwork, &info,
                   1, 1);
        else
          details::dgesvd(CblasColMajor, 'N', 'N', n, n, a.data(), n, w.data(), nullptr, 1, nullptr, 1, work.data(),
                          lwork);
        break;
    }
    // UseManualTime takes the iteration time from this call, so the refills and the pause count
    // neither in the reported time nor in the GFLOP/s rate.
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    benchmark::DoNotOptimize(a.data());
    benchmark::DoNotOptimize(x.data);
  }
  // The thread count is global to the library; 0 brings back the default so that a one-thread run
  // does not affect later ones.
  details::setThreadsNumber(0);
  state.counters["GFLOP/s"] =
      benchmark::Counter(flops(op, n) * static_cast<double>(state.iterations()) * 1e-9, benchmark::Counter::kIsRate);
}

// A fixed count of calls per size: the pauses would otherwise dominate the run.
void args(benchmark::internal::Benchmark* b, int n) {
  // Gives 2 * 5 * 2 = 20 runs per size. impl varies fastest, so the two libraries' results for one
  // case are printed next to each other.
  for (int allThreads : {0, 1})
    for (int op : {Qr, PivotedQr, Cholesky, Eigenvalues, SingularValues})
      for (int impl : {0, 1}) b->Args({op, n, impl, allThreads});
  b->ArgNames({"op", "n", "impl", "allThreads"})->Unit(benchmark::kMillisecond)->UseManualTime();
  b->Iterations(n <= 256 ? 20 : 4);
}

}  // namespace

BENCHMARK(BM_Lapack)->Apply([](benchmark::internal::Benchmark* b) { args(b, 256); });
BENCHMARK(BM_Lapack)->Apply([](benchmark::internal::Benchmark* b) { args(b, 1024); });

BENCHMARK_MAIN();
