// One dense-kernel case as a whole command, for timing against OpenBLAS in turn
// (scripts/bench-kernels-pairs.sh):
//   linalg_kernel_case dgemm|dsyrk|dpotrf N ours|openblas REPETITIONS THREADS
// Runs the kernel REPETITIONS times on one n x n problem with THREADS workers (0: all
// processors) and prints a checksum of the last result, so that no call is dropped.
// OpenBLAS is opened at run time from its own path, so its symbols replace nothing here.

#include "linalg/Kernels.h"
#include "linalg/ParallelLoop.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>

using namespace qv::k4core::linalg;

namespace {

using GemmFn = void (*)(const char*, const char*, const int*, const int*, const int*, const double*, const double*,
                        const int*, const double*, const int*, const double*, double*, const int*);
using SyrkFn = void (*)(const char*, const char*, const int*, const int*, const double*, const double*, const int*,
                        const double*, double*, const int*);
using PotrfFn = void (*)(const char*, const int*, double*, const int*, int*);
using SetThreadsFn = void (*)(int);

Matrix randomMatrix(int64_t r, int64_t c) {
  std::mt19937_64 g(42);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Matrix m(r, c);
  for (int64_t i = 0; i < r; ++i)
    for (int64_t j = 0; j < c; ++j) m(i, j) = u(g);
  return m;
}

int usage() {
  std::fprintf(stderr, "usage: linalg_kernel_case dgemm|dsyrk|dpotrf N ours|openblas REPETITIONS THREADS\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) return usage();
  const std::string kernel = argv[1], impl = argv[3];
  const int n = std::atoi(argv[2]), reps = std::atoi(argv[4]);
  int threads = std::atoi(argv[5]);
  if (n < 1 || reps < 1 || (impl != "ours" && impl != "openblas")) return usage();
  if (kernel != "dgemm" && kernel != "dsyrk" && kernel != "dpotrf") return usage();
  if (threads < 1) threads = static_cast<int>(std::thread::hardware_concurrency());

  GemmFn gemm = nullptr;
  SyrkFn syrk = nullptr;
  PotrfFn potrf = nullptr;
  if (impl == "openblas") {
#ifdef ANVIL_OPENBLAS_PATH
    void* h = dlopen(ANVIL_OPENBLAS_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
#else
    void* h = nullptr;
#endif
    if (!h) {
      std::fprintf(stderr, "linalg_kernel_case: OpenBLAS not found\n");
      return 1;
    }
    gemm = reinterpret_cast<GemmFn>(dlsym(h, "dgemm_"));
    syrk = reinterpret_cast<SyrkFn>(dlsym(h, "dsyrk_"));
    potrf = reinterpret_cast<PotrfFn>(dlsym(h, "dpotrf_"));
    if (auto set = reinterpret_cast<SetThreadsFn>(dlsym(h, "openblas_set_num_threads"))) set(threads);
  } else {
    details::setThreadsNumber(threads);
  }

  Matrix a = randomMatrix(n, n), b = randomMatrix(n, n), c(n, n, 0.0);
  Matrix spd(n, n, 0.0);
  if (kernel == "dpotrf") {
    gramOfRows(1.0, a, spd);
    for (int64_t i = 0; i < n; ++i) spd(i, i) += static_cast<double>(n);
  }
  const double one = 1.0, zero = 0.0;
  const int ld = static_cast<int>(a.ld);
  for (int r = 0; r < reps; ++r) {
    if (kernel == "dgemm") {
      if (gemm)
        gemm("N", "N", &n, &n, &n, &one, b.data, &ld, a.data, &ld, &zero, c.data, &ld);
      else
        cblas_dgemm(false, false, 1.0, a, b, 0.0, c);
    } else if (kernel == "dsyrk") {
      if (syrk)
        syrk("U", "T", &n, &n, &one, a.data, &ld, &zero, c.data, &ld);  // row-major lower A A'
      else
        cblas_dsyrk(CblasLower, false, 1.0, a, 0.0, c);
    } else {
      c.inject(spd);
      if (potrf) {
        int info = 0;
        potrf("U", &n, c.data, &ld, &info);
      } else {
        dpotrf_l(c, true);
      }
    }
  }
  double sum = 0.0;
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j <= i; ++j) sum += c(i, j);
  std::printf("%.17g\n", sum);
  return 0;
}
