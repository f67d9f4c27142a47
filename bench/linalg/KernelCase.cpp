// One dense-kernel or factorization case as a whole command, for timing against OpenBLAS
// in turn (scripts/bench-kernels-pairs.sh):
//   linalg_kernel_case KERNEL N ours|openblas REPETITIONS THREADS
// KERNEL is dgemm, dsyrk, dpotrf, or one of the LAPACK paths: dposv (Cholesky and the
// solve of one right-hand side), dgeqrf, dgeqp3, dsyev (values only), dgesvd (values
// only). Runs the kernel REPETITIONS times on one n x n problem with THREADS workers (0:
// all processors) and prints a checksum of the last result, so that no call is dropped.
// OpenBLAS is opened at run time from its own path, so its symbols replace nothing here.

#include "linalg/Kernels.h"
#include "RandomMatrix.h"
#include "linalg/ParallelLoop.h"
#include "linalg/lapack/Lapack.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <vector>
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
// The Fortran routines take the lengths of their character arguments after the others.
using PotrsFn = void (*)(const char*, const int*, const int*, const double*, const int*, double*, const int*, int*,
                         std::size_t);
using GeqrfFn = void (*)(const int*, const int*, double*, const int*, double*, double*, const int*, int*);
using Geqp3Fn = void (*)(const int*, const int*, double*, const int*, int*, double*, double*, const int*, int*);
using SyevFn = void (*)(const char*, const char*, const int*, double*, const int*, double*, double*, const int*, int*,
                        std::size_t, std::size_t);
using GesvdFn = void (*)(const char*, const char*, const int*, const int*, double*, const int*, double*, double*,
                         const int*, double*, const int*, double*, const int*, int*, std::size_t, std::size_t);

// These five kernels build their own inputs in runLapackPath; main handles the other three itself.
// A new name here also needs a branch in both chains there, because the last else of the timed
// loop takes whatever is left as dgesvd.
bool isLapackPath(const std::string& k) {
  return k == "dposv" || k == "dgeqrf" || k == "dgeqp3" || k == "dsyev" || k == "dgesvd";
}

// The factorizations on a symmetric n x n matrix (positive definite for dposv), stored by
// columns as both sides' LAPACK interfaces take it. Work sizes come from each side's own
// query; every call starts from a fresh copy of the matrix. Returns a checksum.
double runLapackPath(const std::string& k, int n, void* h, int reps) {
  // The fixed seed gives both implementations the same matrix, so their checksums can be compared.
  std::mt19937_64 g(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  // The cast comes before the product, so n * n is computed in size_t and not in int.
  const std::size_t nn = static_cast<std::size_t>(n) * n;
  std::vector<double> a0(nn), a(nn), tau(n), w(n), rhs(n), work;
  for (int i = 0; i < n; ++i) {
    // Each value goes to (i, j) and (j, i), so the matrix reads the same by rows and by columns,
    // and storage order makes no difference to either side.
    for (int j = 0; j < i; ++j)
      a0[static_cast<std::size_t>(i) * n + j] = a0[static_cast<std::size_t>(j) * n + i] = u(g);
    // For dposv the diagonal lies in [n-1, n+1), while the other n-1 entries of a row add up to at
    // most n-1 in magnitude. This diagonal dominance is what lets the Cholesky factorization
    // succeed.
    a0[static_cast<std::size_t>(i) * n + i] = u(g) + (k == "dposv" ? n : 0.0);
  }
  std::vector<int> ipiv(n);
  std::vector<int64_t> jpvt(n);
  const int one = 1;
  // An lwork of -1 is LAPACK's workspace query: the routine does no factorization and writes the
  // size it wants into the first work element, here q.
  int info = 0, lwork = -1;
  double q = 0.0;
  PotrfFn potrf = nullptr;
  PotrsFn potrs = nullptr;
  GeqrfFn geqrf = nullptr;
  Geqp3Fn geqp3 = nullptr;
  SyevFn syev = nullptr;
  GesvdFn gesvd = nullptr;
  // A null h means our own routines; it decides the side in every branch below.
  if (h) {
    potrf = reinterpret_cast<PotrfFn>(dlsym(h, "dpotrf_"));
    potrs = reinterpret_cast<PotrsFn>(dlsym(h, "dpotrs_"));
    geqrf = reinterpret_cast<GeqrfFn>(dlsym(h, "dgeqrf_"));
    geqp3 = reinterpret_cast<Geqp3Fn>(dlsym(h, "dgeqp3_"));
    syev = reinterpret_cast<SyevFn>(dlsym(h, "dsyev_"));
    gesvd = reinterpret_cast<GesvdFn>(dlsym(h, "dgesvd_"));
    // All six are required whichever kernel was asked for, so the loop can call any of them
    // without a further check.
    if (!potrf || !potrs || !geqrf || !geqp3 || !syev || !gesvd) {
      std::fprintf(stderr, "linalg_kernel_case: OpenBLAS lacks a LAPACK routine\n");
      std::exit(1);
    }
  }
  // The query must use the same routine, job letters and sizes as the timed call below, or the
  // work array would be sized for another problem.
  if (k == "dgeqrf")
    h ? geqrf(&n, &n, a.data(), &n, tau.data(), &q, &lwork, &info)
      : details::dgeqrf(CblasColMajor, n, n, a.data(), n, tau.data(), &q, -1);
  else if (k == "dgeqp3")
    h ? geqp3(&n, &n, a.data(), &n, ipiv.data(), tau.data(), &q, &lwork, &info)
      : details::dgeqp3(CblasColMajor, n, n, a.data(), n, jpvt.data(), tau.data(), &q, -1);
  else if (k == "dsyev")
    h ? syev("N", "U", &n, a.data(), &n, w.data(), &q, &lwork, &info, 1, 1)
      : static_cast<void>(details::dsyev(CblasColMajor, 'N', CblasUpper, n, a.data(), n, w.data(), &q, -1));
  else if (k == "dgesvd")
    h ? gesvd("N", "N", &n, &n, a.data(), &n, w.data(), nullptr, &one, nullptr, &one, &q, &lwork, &info, 1, 1)
      : static_cast<void>(
            details::dgesvd(CblasColMajor, 'N', 'N', n, n, a.data(), n, w.data(), nullptr, 1, nullptr, 1, &q, -1));
  // dposv makes no query, so q stays 0 and work gets one element. For the others q is the size
  // asked for, which then replaces the -1 in lwork so that the next calls really compute.
  work.resize(static_cast<std::size_t>(std::max(q, 1.0)));
  lwork = static_cast<int>(work.size());
  Matrix A(n, n);
  Vector x(n);
  for (int r = 0; r < reps; ++r) {
    // Each side copies the matrix once per call: ours straight into its own storage.
    if (h || k != "dposv") a = a0;
    // The solve overwrites rhs with the solution, so the right-hand side of ones is restored for
    // each repetition.
    std::fill(rhs.begin(), rhs.end(), 1.0);
    std::fill(jpvt.begin(), jpvt.end(), -1);
    // LAPACK's dgeqp3 reads the pivot array on entry: 0 leaves a column free to be pivoted, while
    // a nonzero entry moves it to the front. Without the reset the permutation from the last call
    // would steer the next one.
    std::fill(ipiv.begin(), ipiv.end(), 0);
    if (k == "dposv") {
      if (h) {
        // Both calls name the upper triangle, so dpotrs finds the factor where dpotrf left it in
        // a.
        potrf("U", &n, a.data(), &n, &info);
        potrs("U", &n, &one, a.data(), &n, rhs.data(), &n, &info, 1);
      } else {
        // Our side fills its own Matrix element by element, which also works if its row stride is
        // larger than n. Reading a0 by rows is correct because a0 is symmetric.
        for (int i = 0; i < n; ++i) {
          x[i] = 1.0;
          for (int j = 0; j < n; ++j) A(i, j) = a0[static_cast<std::size_t>(i) * n + j];
        }
        dpotrf_l(A, true);
        // With A = L L', the first solve gives y from L y = 1 and the second gives x from L' x =
        // y. The second needs the result of the first in x, so the order is fixed.
        cblas_dtrsv(CblasLower, CblasNoTrans, CblasNonUnit, A, x);
        cblas_dtrsv(CblasLower, CblasTrans, CblasNonUnit, A, x);
        // The solution goes back to rhs so that the checksum reads the same vector for both sides.
        for (int i = 0; i < n; ++i) rhs[i] = x[i];
      }
    } else if (k == "dgeqrf") {
      h ? geqrf(&n, &n, a.data(), &n, tau.data(), work.data(), &lwork, &info)
        : details::dgeqrf(CblasColMajor, n, n, a.data(), n, tau.data(), work.data(), lwork);
    } else if (k == "dgeqp3") {
      h ? geqp3(&n, &n, a.data(), &n, ipiv.data(), tau.data(), work.data(), &lwork, &info)
        : details::dgeqp3(CblasColMajor, n, n, a.data(), n, jpvt.data(), tau.data(), work.data(), lwork);
    } else if (k == "dsyev") {
      h ? syev("N", "U", &n, a.data(), &n, w.data(), work.data(), &lwork, &info, 1, 1)
        : static_cast<void>(
              details::dsyev(CblasColMajor, 'N', CblasUpper, n, a.data(), n, w.data(), work.data(), lwork));
    } else {
      // Only singular values are wanted, so U and V' are null, but their leading dimensions must
      // still be at least 1 for LAPACK to accept the arguments.
      h ? gesvd("N", "N", &n, &n, a.data(), &n, w.data(), nullptr, &one, nullptr, &one, work.data(), &lwork, &info, 1,
                1)
        : static_cast<void>(details::dgesvd(CblasColMajor, 'N', 'N', n, n, a.data(), n, w.data(), nullptr, 1, nullptr,
                                            1, work.data(), lwork));
    }
  }
  double sum = 0.0;
  // The result is in rhs for dposv, in w for eigenvalues and singular values, and in a for the two
  // QR factorizations, which leave R and the reflectors there. All three are lvalues of one type,
  // so the reference binds without a copy.
  const std::vector<double>& out = k == "dposv" ? rhs : (k == "dsyev" || k == "dgesvd") ? w : a;
  for (double v : out) sum += v;
  return sum;
}

using bench::randomMatrix;

// Returns 2, which a script can tell from the 1 used when OpenBLAS cannot be loaded.
int usage() {
  std::fprintf(stderr,
               "usage: linalg_kernel_case dgemm|dsyrk|dpotrf|dposv|dgeqrf|dgeqp3|dsyev|dgesvd N ours|openblas "
               "REPETITIONS THREADS\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) return usage();
  const std::string kernel = argv[1], impl = argv[3];
  const int n = std::atoi(argv[2]), reps = std::atoi(argv[4]);
  int threads = std::atoi(argv[5]);
  // atoi gives 0 for text that is not a number, so a mistyped N or REPETITIONS ends here too.
  if (n < 1 || reps < 1 || (impl != "ours" && impl != "openblas")) return usage();
  if (kernel != "dgemm" && kernel != "dsyrk" && kernel != "dpotrf" && !isLapackPath(kernel)) return usage();
  if (threads < 1) threads = static_cast<int>(std::thread::hardware_concurrency());

  GemmFn gemm = nullptr;
  SyrkFn syrk = nullptr;
  PotrfFn potrf = nullptr;
  void* lib = nullptr;
  if (impl == "openblas") {
#ifdef ANVIL_OPENBLAS_PATH
    // RTLD_DEEPBIND makes OpenBLAS look up names such as dgemm_ in itself first, so its internal
    // calls do not land in another BLAS already loaded in the process.
    void* h = dlopen(ANVIL_OPENBLAS_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
#else
    void* h = nullptr;
#endif
    // lib stays null for "ours", which is how runLapackPath knows the side to run.
    lib = h;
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
  // The LAPACK paths leave before the matrices below are allocated, since they use none of them.
  if (isLapackPath(kernel)) {
    std::printf("%.17g\n", runLapackPath(kernel, n, lib, reps));
    return 0;
  }

  Matrix a = randomMatrix(n, n), b = randomMatrix(n, n), c(n, n, 0.0);
  Matrix spd(n, n, 0.0);
  if (kernel == "dpotrf") {
    // A A' has no negative eigenvalues, so adding n to the diagonal puts them all at n or above,
    // up to rounding, and the matrix is positive definite.
    gramOfRows(1.0, a, spd);
    for (int64_t i = 0; i < n; ++i) spd(i, i) += static_cast<double>(n);
  }
  const double one = 1.0, zero = 0.0;
  // This one stride is passed for a, b and c alike, so the three must keep the same shape and
  // layout.
  const int ld = static_cast<int>(a.ld);
  for (int r = 0; r < reps; ++r) {
    if (kernel == "dgemm") {
      // Fortran reads the row-major storage by columns and so sees transposes. C = A B becomes C'
      // = B' A', which is why b is passed before a.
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
      // The factorization overwrites c, so each repetition starts from a new copy; that copy is
      // part of the time on both sides.
      c.inject(spd);
      if (potrf) {
        int info = 0;
        // "U" by columns is the lower triangle by rows, the same one dpotrf_l is used for.
        potrf("U", &n, c.data, &ld, &info);
      } else {
        dpotrf_l(c, true);
      }
    }
  }
  double sum = 0.0;
  // Only the lower triangle is summed, because dsyrk and dpotrf compute nothing above the
  // diagonal. For dgemm the same sum covers a little more than half of C.
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j <= i; ++j) sum += c(i, j);
  std::printf("%.17g\n", sum);
  return 0;
}
