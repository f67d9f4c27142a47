// Prints a hash of the exact bits of dgemm and dsyrk results over many shapes (both
// storage orders, every transposition, padded strides, signed zeros, several alpha and
// beta) for each worker count given on the command line (default 1 4 15), one line per
// case. Two builds agree to the last bit when their outputs are equal; the lines of one
// run are also compared across the worker counts.
//   kernel_hashes [workers...]

#include "HashRun.h"
#include "linalg/Kernels.h"
#include "linalg/TiledGemm.h"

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

// Uniform values in (-1, 1) with every seventh one a signed zero, so that the signs of
// zero sums show in the bits.
Matrix randomMatrix(int64_t r, int64_t c, unsigned seed, int64_t pad = 0) {
  // The generator is seeded anew on each call, so a matrix depends only on shape, seed and pad.
  // Padding columns get random values too, so a kernel that strays into them is likely to change
  // the hash.
  std::mt19937_64 g(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Matrix m(r, c + pad);
  for (int64_t i = 0; i < r; ++i)
    for (int64_t j = 0; j < c + pad; ++j) {
      const double v = u(g);
      // A second draw decides whether the entry becomes zero, and the sign of v then picks -0 or
      // +0.
      m(i, j) = (g() % 7 == 0) ? (v < 0 ? -0.0 : 0.0) : v;
    }
  // The view keeps the first c columns of rows that are c + pad apart. Its bounds are inclusive,
  // so an empty shape would give -1 and is returned whole instead.
  return pad && r && c ? m.subarray(0, r - 1, 0, c - 1) : m;
}

uint64_t hashOf(const double* p, int64_t rows, int64_t cols, int64_t ld, uint64_t h = hashing::kStart) {
  return hashing::hashOf(p, rows, cols, ld, 1, h);
}

// Passing m.ld with m.cols leaves padding out of the hash. The h parameter lets one hash continue
// from another, as the gram case does.
uint64_t hashOf(const Matrix& m, uint64_t h = hashing::kStart) { return hashOf(m.data, m.rows, m.cols, m.ld, h); }

struct Scalars {
  double alpha, beta;
};
// Two pairs have beta 0, the case in which C must not be read, and one has beta 1.
const Scalars kScalars[] = {{1.0, 0.0}, {-0.5, 1.0}, {0.7, -1.3}, {-1.0, 0.0}, {2.0, 0.5}};

using hashing::Results;

// Seeds, padding and scalars follow from the position in the shape list, so inserting or moving a
// shape changes the inputs of those after it. Outputs of two builds can be compared only with the
// same list.
void gemmCases(Results& out) {
  struct Shape {
    int64_t M, N, K;
  };
  std::vector<Shape> shapes;
  for (int64_t n : {1,  2,  3,  4,  5,   7,   8,   9,   12,  15,  16,  17,  24,  31,  32,  33,   40,   47,   48,
                    63, 64, 65, 96, 100, 127, 128, 129, 200, 255, 256, 257, 300, 511, 513, 1000, 1024, 1031, 2048})
    shapes.push_back({n, n, n});
  const Shape rect[] = {{1, 2048, 7},    {2048, 3, 129}, {33, 517, 1030},   {130, 70, 200},  {1500, 37, 260},
                        {64, 1200, 300}, {17, 9, 130},   {301, 5, 517},     {5, 301, 2000},  {700, 900, 1100},
                        {32, 32, 129},   {16, 48, 256},  {64, 16, 64},      {2, 1024, 1024}, {1024, 2, 1024},
                        {24, 40, 8},     {60, 60, 33},   {1030, 1500, 140}, {4000, 64, 64},  {64, 4000, 64}};
  shapes.insert(shapes.end(), std::begin(rect), std::end(rect));
  unsigned seed = 1;
  int si = 0;
  for (const Shape& s : shapes) {
    // The limit is 2^27 = 134217728 multiply-adds: 511^3 = 133432831 is below it and gets every
    // variant, while 513^3 = 135005697 is above and gets one scalar pair and one call.
    const bool big = s.M * s.N * s.K > (int64_t(1) << 27);
    for (int f = 0; f < 4; ++f) {
      // f runs through the four transposition pairs: 0 none, 1 only A, 2 only B, 3 both.
      const bool ta = f & 1, tb = f & 2;
      // Padding rotates with shape and transposition: for si = 0 it falls on f = 0 and 3, for si =
      // 1 on f = 2 alone.
      const int64_t pad = (si + f) % 3 == 0 ? 3 : 0;
      const Matrix A = ta ? randomMatrix(s.K, s.M, seed, pad) : randomMatrix(s.M, s.K, seed, pad);
      const Matrix B = tb ? randomMatrix(s.N, s.K, seed + 1, pad) : randomMatrix(s.K, s.N, seed + 1);
      const Matrix C0 = randomMatrix(s.M, s.N, seed + 2, pad);
      seed += 3;
      const int scalarCount = big ? 1 : 5;
      for (int q = 0; q < scalarCount; ++q) {
        // The starting pair rotates, so big shapes, which use only q = 0, still vary: si + f = 3
        // picks alpha -1, beta 0. With five values of q each pair is used once.
        const Scalars sc = kScalars[(si + f + q) % 5];
        Matrix C = C0.clone();
        // BLAS defines beta 0 as overwriting C. A kernel that multiplied instead would keep the
        // NaN, since 0 * NaN is NaN, and the hash would show it.
        if (sc.beta == 0.0) C.fill(std::numeric_limits<double>::quiet_NaN());
        cblas_dgemm(ta, tb, sc.alpha, A, B, sc.beta, C);
        char name[128];
        // runOnWorkerCounts uses the name as the key of the first hash it saw, so two cases with
        // one name and different results would count as a mismatch.
        std::snprintf(name, sizeof name, "dgemm %lldx%lldx%lld t%d%d a%g b%g", static_cast<long long>(s.M),
                      static_cast<long long>(s.N), static_cast<long long>(s.K), ta, tb, sc.alpha, sc.beta);
        out.emplace_back(name, hashOf(C));
        if (big) continue;
        // The raw adapter in column-major order: the transposed problem on the same storage.
        Matrix Cc = C0.clone();
        // Read by columns, each matrix is its transpose, so the call asks for C' = op(B)' op(A)'.
        // Operands and M, N change places while each matrix keeps its flag: 33x517x1030 is passed
        // as 517, 33, 1030.
        details::cblas_dgemm(CblasColMajor, tb ? CblasTrans : CblasNoTrans, ta ? CblasTrans : CblasNoTrans, s.N, s.M,
                             s.K, sc.alpha, B.data, B.ld, A.data, A.ld, sc.beta, Cc.data, Cc.ld);
        out.emplace_back(std::string(name) + " colmajor", hashOf(Cc));
        if (q == 0) {
          // The engine's other widths.
          for (int variant = 0; variant < 2; ++variant) {
            Matrix Cv = C0.clone();
            details::tiledGemmVariant(variant == 1, ta, tb, s.M, s.N, s.K, sc.alpha, A.data, A.ld, B.data, B.ld,
                                      sc.beta, Cv.data, Cv.ld, false);
            out.emplace_back(std::string(name) + (variant ? " wide-plain" : " narrow"), hashOf(Cv));
          }
        }
      }
    }
    ++si;
  }
  // Signed zeros everywhere: rows of -0, columns of +0, alpha of either sign.
  for (int64_t n : {3, 17, 64, 130}) {
    // A sum of zeros is -0 only if every term is -0; a single +0 makes it +0. The result's sign
    // bits therefore show how a kernel starts and orders its sums.
    Matrix A = randomMatrix(n, n, 77), B = randomMatrix(n, n, 78);
    for (int64_t i = 0; i < n; i += 2)
      for (int64_t j = 0; j < n; ++j) A(i, j) = -0.0;
    for (int64_t i = 0; i < n; ++i)
      for (int64_t j = 0; j < n; j += 3) B(i, j) = 0.0;
    for (double alpha : {1.0, -1.0})
      for (double beta : {0.0, -1.0}) {
        // C starts as -0, so beta -1 contributes +0.
        Matrix C(n, n, -0.0);
        cblas_dgemm(false, false, alpha, A, B, beta, C);
        char name[96];
        std::snprintf(name, sizeof name, "dgemm zeros %lld a%g b%g", static_cast<long long>(n), alpha, beta);
        out.emplace_back(name, hashOf(C));
      }
  }
}

// C starts with random values in both triangles and is hashed whole, so a write outside the
// requested triangle shows as well.
void syrkCases(Results& out) {
  struct Shape {
    int64_t n, k;
  };
  std::vector<Shape> shapes;
  for (int64_t n : {1, 2, 3, 5, 8, 16, 17, 33, 64, 100, 127, 128, 129, 200, 255, 256, 300, 513, 1000, 1024, 1031, 2048})
    shapes.push_back({n, n});
  const Shape rect[] = {{300, 7}, {129, 300}, {1024, 1}, {64, 2000}, {700, 129}, {1500, 260}, {2048, 256}, {40, 40}};
  shapes.insert(shapes.end(), std::begin(rect), std::end(rect));
  unsigned seed = 500;
  int si = 0;
  for (const Shape& s : shapes) {
    const bool big = s.n * s.n * s.k > (int64_t(1) << 27);
    for (int f = 0; f < 4; ++f) {
      const bool lower = f & 1, trans = f & 2;
      const int64_t pad = (si + f) % 3 == 0 ? 5 : 0;
      // With trans the product is A' A, so A is k x n; either way C is n x n.
      const Matrix A = trans ? randomMatrix(s.k, s.n, seed, pad) : randomMatrix(s.n, s.k, seed, pad);
      const Matrix C0 = randomMatrix(s.n, s.n, seed + 1, pad);
      seed += 2;
      for (int q = 0; q < (big ? 1 : 3); ++q) {
        const Scalars sc = kScalars[(si + f + q) % 5];
        Matrix C = C0.clone();
        cblas_dsyrk(lower ? CblasLower : CblasUpper, trans, sc.alpha, A, sc.beta, C);
        char name[128];
        std::snprintf(name, sizeof name, "dsyrk %lldx%lld %s t%d a%g b%g", static_cast<long long>(s.n),
                      static_cast<long long>(s.k), lower ? "lower" : "upper", trans, sc.alpha, sc.beta);
        out.emplace_back(name, hashOf(C));
      }
    }
    if (!big) {
      const Matrix A = randomMatrix(s.n, s.k, seed++);
      Matrix G(s.n, s.n), H(s.k, s.k);
      gramOfRows(1.0, A, G);
      gramOfColumns(-2.0, A, H);
      char name[96];
      std::snprintf(name, sizeof name, "gram %lldx%lld", static_cast<long long>(s.n), static_cast<long long>(s.k));
      // The hash of H is the starting value for G, so one line covers both products.
      out.emplace_back(name, hashOf(G, hashOf(H)));
    }
    ++si;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Both functions start from fixed seeds, so each worker count gets identical inputs and any
  // difference comes from the kernels.
  return hashing::runOnWorkerCounts("kernel_hashes", argc, argv, [](hashing::Results& r) {
    gemmCases(r);
    syrkCases(r);
  });
}
