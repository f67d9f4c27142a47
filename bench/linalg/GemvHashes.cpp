// Prints a hash of the exact bits of dgemv results over many cases (both storage orders,
// both transpositions, sizes 1 to 4096, padded leading dimensions, positive, negative and
// zero increments, vectors and matrices off their natural alignment, signed zeros, alpha
// and beta including 0 and 1) for each worker count given on the command line (default
// 1 4 15), one line per case. Two builds agree to the last bit when their outputs are
// equal; the lines of one run are also compared across the worker counts.
//   gemv_hashes [workers...]

#include "HashRun.h"
#include "linalg/Kernels.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace qv::k4core::linalg;

namespace {

// Uniform values in (-1, 1) with every seventh one a signed zero and every eleventh one
// exactly 1, so that the signs of zero sums and the shortcuts for 0 and 1 show in the bits.
void fillRandom(double* p, int64_t n, unsigned seed) {
  std::mt19937_64 g(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int64_t i = 0; i < n; ++i) {
    const double v = u(g);
    const uint64_t r = g();
    p[i] = r % 7 == 0 ? (v < 0 ? -0.0 : 0.0) : r % 11 == 0 ? 1.0 : v;
  }
}

uint64_t hashOf(const double* p, int64_t n, int64_t inc, uint64_t h = hashing::kStart) {
  return hashing::hashOf(p, 1, n, 0, inc, h);
}

struct Scalars {
  double alpha, beta;
};
const Scalars kScalars[] = {{1.0, 0.0},  {0.0, 0.0},  {0.0, 1.0}, {0.0, -0.5}, {1.0, 1.0},
                            {-0.5, 1.0}, {0.7, -1.3}, {2.0, 0.0}, {-1.0, 0.5}};
constexpr int kScalarCount = sizeof kScalars / sizeof kScalars[0];

using hashing::Results;

// Storage for a strided vector of n elements whose first element sits `shift` doubles
// past a 64-byte boundary; the start pointer is the element of index 0 as the kernel
// addresses it (the last slot for a negative increment).
struct StridedVector {
  std::vector<double> storage;
  double* start = nullptr;
  StridedVector(int64_t n, int64_t inc, int64_t shift) {
    const int64_t span = n == 0 ? 1 : (n - 1) * (inc < 0 ? -inc : inc) + 1;
    storage.assign(static_cast<std::size_t>(span + 16), 0.0);
    double* base = storage.data();
    while (reinterpret_cast<uintptr_t>(base) % 64 != 0) ++base;
    base += shift;
    start = inc < 0 ? base + span - 1 : base;
  }
};

void gemvCases(Results& out) {
  struct Shape {
    int64_t M, N;
  };
  std::vector<Shape> shapes;
  for (int64_t n :
       {1,   2,   3,   4,   5,   7,   8,   9,   15,  16,   17,   31,   32,   33,   63,   64,   65,   100,  127,
        128, 129, 255, 256, 257, 383, 511, 512, 513, 1000, 1023, 1024, 1031, 1500, 2047, 2048, 2049, 3000, 4096})
    shapes.push_back({n, n});
  const Shape rect[] = {{1, 4096},  {4096, 1},   {3, 2048},   {2048, 3},   {5, 700},    {700, 5},   {4096, 64},
                        {64, 4096}, {700, 1500}, {1500, 700}, {33, 3100},  {3100, 33},  {257, 4},   {4, 257},
                        {2, 3065},  {3065, 2},   {130, 6200}, {6200, 130}, {1031, 517}, {517, 1031}};
  shapes.insert(shapes.end(), std::begin(rect), std::end(rect));
  const int64_t incs[][2] = {{1, 1}, {2, 1}, {1, 3}, {-1, 1}, {1, -2}, {-3, -1}, {0, 1}};
  unsigned seed = 1;
  int si = 0;
  for (const Shape& s : shapes) {
    const bool big = s.M * s.N > (int64_t(1) << 22);
    for (int order = 0; order < 2; ++order) {
      const CBLAS_ORDER ord = order ? CblasColMajor : CblasRowMajor;
      const int64_t inner = order ? s.M : s.N, outer = order ? s.N : s.M;
      const int64_t pad = (si + order) % 3 == 0 ? 3 : 0;
      const int64_t lda = inner + pad, shiftA = (si + order) % 2;
      std::vector<double> aStorage(static_cast<std::size_t>(outer * lda + 16));
      double* A = aStorage.data();
      while (reinterpret_cast<uintptr_t>(A) % 64 != 0) ++A;
      A += shiftA;
      fillRandom(A, outer * lda, seed++);
      for (int t = 0; t < 2; ++t) {
        const CBLAS_TRANSPOSE trans = t ? CblasTrans : CblasNoTrans;
        const int64_t lenx = t ? s.M : s.N, leny = t ? s.N : s.M;
        const int incCount = big ? 2 : 7, scalarCount = big ? 3 : kScalarCount;
        for (int ic = 0; ic < incCount; ++ic) {
          const int64_t incx = incs[ic][0], incy = incs[ic][1];
          const int64_t shift = (si + t + ic) % 3;
          StridedVector x(lenx, incx, shift), y0(leny, incy, (shift + 1) % 3);
          fillRandom(x.start - (incx < 0 ? (lenx - 1) * -incx : 0), (lenx - 1) * (incx < 0 ? -incx : incx) + 1, seed++);
          fillRandom(y0.start - (incy < 0 ? (leny - 1) * -incy : 0), (leny - 1) * (incy < 0 ? -incy : incy) + 1,
                     seed++);
          for (int q = 0; q < scalarCount; ++q) {
            const Scalars sc = kScalars[(si + ic + q) % kScalarCount];
            StridedVector y = y0;
            y.start = y.storage.data() + (y0.start - y0.storage.data());
            // With beta 0 the old contents must not show: NaN there would.
            if (sc.beta == 0.0)
              for (int64_t i = 0; i < leny; ++i) y.start[i * incy] = std::numeric_limits<double>::quiet_NaN();
            details::cblas_dgemv(ord, trans, s.M, s.N, sc.alpha, A, lda, x.start, incx, sc.beta, y.start, incy);
            char name[160];
            std::snprintf(name, sizeof name, "dgemv %lldx%lld %s t%d lda%lld incx%lld incy%lld a%g b%g",
                          static_cast<long long>(s.M), static_cast<long long>(s.N), order ? "col" : "row", t,
                          static_cast<long long>(lda), static_cast<long long>(incx), static_cast<long long>(incy),
                          sc.alpha, sc.beta);
            out.emplace_back(name, hashOf(y.start, leny, incy));
          }
        }
      }
    }
    ++si;
  }
  // Signed zeros everywhere: rows of -0 and zero entries of x, alpha of either sign, and
  // y of -0 kept or replaced.
  for (int64_t n : {3, 17, 64, 130, 1025}) {
    std::vector<double> A(static_cast<std::size_t>(n * n)), x(static_cast<std::size_t>(n));
    fillRandom(A.data(), n * n, 77);
    fillRandom(x.data(), n, 78);
    for (int64_t i = 0; i < n; i += 2)
      for (int64_t j = 0; j < n; ++j) A[static_cast<std::size_t>(i * n + j)] = -0.0;
    for (int64_t j = 0; j < n; j += 3) x[static_cast<std::size_t>(j)] = j % 2 ? -0.0 : 0.0;
    for (int t = 0; t < 2; ++t)
      for (double alpha : {1.0, -1.0})
        for (double beta : {0.0, 1.0, -1.0}) {
          std::vector<double> y(static_cast<std::size_t>(n), -0.0);
          details::cblas_dgemv(CblasRowMajor, t ? CblasTrans : CblasNoTrans, n, n, alpha, A.data(), n, x.data(), 1,
                               beta, y.data(), 1);
          char name[96];
          std::snprintf(name, sizeof name, "dgemv zeros %lld t%d a%g b%g", static_cast<long long>(n), t, alpha, beta);
          out.emplace_back(name, hashOf(y.data(), n, 1));
        }
  }
}

}  // namespace

int main(int argc, char** argv) {
  return hashing::runOnWorkerCounts("gemv_hashes", argc, argv, [](hashing::Results& r) { gemvCases(r); });
}
