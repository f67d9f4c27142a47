// Triangular solves of many right-hand sides at once, op(A) X = B, in blocks: each
// diagonal block of op(A) by substitution on the columns of X, the rows of X that the
// block leaves by the tiled product engine (one product of depth kTrsmBlock per block).

#include "linalg/Kernels.h"
#include "linalg/ParallelLoop.h"

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace qv {
namespace k4core {
namespace linalg {
namespace details {

namespace {

// Rows of a diagonal block: the product engine's depth block, so that each update is one
// pass of the engine over the rows below (or above) the block.
constexpr int64_t kTrsmBlock = 128;
// Columns of X per task of a diagonal block's substitution.
constexpr int64_t kStripColumns = 64;

// The substitution of a diagonal block of len rows on the columns c0 .. c1 - 1 of the
// rows x[0 .. len - 1], forward: x_i := (x_i - sum_p D(i, p) x_p) / D(i, i), the products
// subtracted one by one in increasing p (0 .. i - 1), D row-major with rows len apart (its
// diagonal not read when unit). A backward block comes here with its rows and D
// reversed. Every element gets the same operations in the same order on either path.
template <bool Unit>
void substitutePlain(int64_t len, const double* D, double* const* x, int64_t c0, int64_t c1) {
  for (int64_t i = 0; i < len; ++i) {
    const double* di = D + i * len;
    double* xi = x[i];
    for (int64_t c = c0; c < c1; ++c) {
      double v = xi[c];
      for (int64_t p = 0; p < i; ++p) v = v - di[p] * x[p][c];
      xi[c] = Unit ? v : v / di[i];
    }
  }
}

// The same on the 4-wide unit, eight columns (two registers) by R rows at a time: the
// products of the rows before the group shared, then those inside the group.
template <int R, bool Unit>
__attribute__((target("avx"), always_inline)) inline void substituteGroup(int64_t len, int64_t i0, const double* D,
                                                                          double* const* x, int64_t c) {
  __m256d acc[R][2];
  for (int k = 0; k < R; ++k) {
    acc[k][0] = _mm256_loadu_pd(x[i0 + k] + c);
    acc[k][1] = _mm256_loadu_pd(x[i0 + k] + c + 4);
  }
  for (int64_t p = 0; p < i0; ++p) {
    const __m256d y0 = _mm256_loadu_pd(x[p] + c), y1 = _mm256_loadu_pd(x[p] + c + 4);
    for (int k = 0; k < R; ++k) {
      const __m256d a = _mm256_broadcast_sd(D + (i0 + k) * len + p);
      acc[k][0] = _mm256_sub_pd(acc[k][0], _mm256_mul_pd(a, y0));
      acc[k][1] = _mm256_sub_pd(acc[k][1], _mm256_mul_pd(a, y1));
    }
  }
  for (int k = 0; k < R; ++k) {
    const double* dk = D + (i0 + k) * len;
    for (int q = 0; q < k; ++q) {
      const __m256d a = _mm256_broadcast_sd(dk + i0 + q);
      acc[k][0] = _mm256_sub_pd(acc[k][0], _mm256_mul_pd(a, acc[q][0]));
      acc[k][1] = _mm256_sub_pd(acc[k][1], _mm256_mul_pd(a, acc[q][1]));
    }
    if (!Unit) {
      const __m256d d = _mm256_broadcast_sd(dk + i0 + k);
      acc[k][0] = _mm256_div_pd(acc[k][0], d);
      acc[k][1] = _mm256_div_pd(acc[k][1], d);
    }
    _mm256_storeu_pd(x[i0 + k] + c, acc[k][0]);
    _mm256_storeu_pd(x[i0 + k] + c + 4, acc[k][1]);
  }
}

template <bool Unit>
__attribute__((target("avx"))) void substituteWide(int64_t len, const double* D, double* const* x, int64_t c0,
                                                   int64_t c1) {
  int64_t c = c0;
  for (; c + 8 <= c1; c += 8) {
    int64_t i0 = 0;
    for (; i0 + 4 <= len; i0 += 4) substituteGroup<4, Unit>(len, i0, D, x, c);
    for (; i0 < len; ++i0) substituteGroup<1, Unit>(len, i0, D, x, c);
  }
  if (c < c1) substitutePlain<Unit>(len, D, x, c, c1);
}

void substitute(bool unit, int64_t len, const double* D, double* const* x, int64_t c0, int64_t c1) {
  static const bool avx = avxSupported();
  if (avx)
    unit ? substituteWide<true>(len, D, x, c0, c1) : substituteWide<false>(len, D, x, c0, c1);
  else
    unit ? substitutePlain<true>(len, D, x, c0, c1) : substitutePlain<false>(len, D, x, c0, c1);
}

}  // namespace

namespace {

// A diagonal block of op(A) in the order of the substitution: D(i, p) = op(A)(r(i), r(p))
// for p <= i (p < i with a unit diagonal), r(i) = s + i forward, e - 1 - i backward.
void packDiagonal(bool forward, bool trans, bool unit, int64_t s, int64_t e, const double* A, int64_t lda, double* D) {
  const int64_t len = e - s;
  for (int64_t i = 0; i < len; ++i) {
    const int64_t r = forward ? s + i : e - 1 - i;
    for (int64_t p = 0; p < (unit ? i : i + 1); ++p) {
      const int64_t c = forward ? s + p : e - 1 - p;
      D[i * len + p] = trans ? A[c * lda + r] : A[r * lda + c];
    }
  }
}

// The blocks of the solve: from the top when op(A) is lower, else from the bottom; block
// b covers rows [s, e), and the rows it updates start at r0 (m of them).
struct TrsmBlocks {
  bool forward;
  int64_t k, count;
  TrsmBlocks(bool lower, bool trans, int64_t k_)
      : forward(lower != trans), k(k_), count((k_ + kTrsmBlock - 1) / kTrsmBlock) {}
  int64_t start(int64_t b) const { return (forward ? b : count - 1 - b) * kTrsmBlock; }
  int64_t end(int64_t b) const { return std::min(k, start(b) + kTrsmBlock); }
  int64_t updatedStart(int64_t b) const { return forward ? end(b) : 0; }
  int64_t updated(int64_t b) const { return forward ? k - end(b) : start(b); }
};

}  // namespace

void solveTriangularBlocks(bool lower, bool trans, bool unit, int64_t k, int64_t count, const double* A, int64_t lda,
                           double* X, int64_t ldx) {
  if (k <= 0 || count <= 0) return;
  const TrsmBlocks blocks(lower, trans, k);
  std::vector<double> D(static_cast<std::size_t>(kTrsmBlock * kTrsmBlock));
  std::vector<double*> rows(static_cast<std::size_t>(kTrsmBlock));
  for (int64_t b = 0; b < blocks.count; ++b) {
    const int64_t s = blocks.start(b), e = blocks.end(b), len = e - s;
    packDiagonal(blocks.forward, trans, unit, s, e, A, lda, D.data());
    for (int64_t i = 0; i < len; ++i)
      rows[static_cast<std::size_t>(i)] = X + (blocks.forward ? s + i : e - 1 - i) * ldx;
    const int64_t strips = (count + kStripColumns - 1) / kStripColumns;
    parallelFor(
        strips,
        [&](int64_t t0, int64_t t1) {
          substitute(unit, len, D.data(), rows.data(), t0 * kStripColumns, std::min(count, t1 * kStripColumns));
        },
        planStatic(strips, len * len * kStripColumns));
    // X(rest) -= op(A)(rest, block) X(block).
    const int64_t r0 = blocks.updatedStart(b), m = blocks.updated(b);
    if (m > 0)
      tiledGemm(trans, false, m, count, len, -1.0, trans ? A + s * lda + r0 : A + r0 * lda + s, lda, X + s * ldx, ldx,
                1.0, X + r0 * ldx, ldx);
  }
}

void solveTriangularRowBlocks(bool lower, bool trans, bool unit, int64_t k, int64_t count, const double* A, int64_t lda,
                              double* X, int64_t ldx) {
  if (k <= 0 || count <= 0) return;
  const TrsmBlocks blocks(lower, trans, k);
  std::vector<double> D(static_cast<std::size_t>(kTrsmBlock * kTrsmBlock));
  const int64_t strips = (count + kStripColumns - 1) / kStripColumns;
  for (int64_t b = 0; b < blocks.count; ++b) {
    const int64_t s = blocks.start(b), e = blocks.end(b), len = e - s;
    packDiagonal(blocks.forward, trans, unit, s, e, A, lda, D.data());
    // kStripColumns rows of X at a time turned into columns of a scratch block (its rows
    // in the order of the substitution), solved there and put back.
    parallelFor(
        strips,
        [&](int64_t t0, int64_t t1) {
          std::vector<double> T(static_cast<std::size_t>(len * kStripColumns));
          double* rows[kTrsmBlock];
          for (int64_t i = 0; i < len; ++i) rows[i] = T.data() + i * kStripColumns;
          for (int64_t t = t0; t < t1; ++t) {
            const int64_t c0 = t * kStripColumns, w = std::min(count, c0 + kStripColumns) - c0;
            // Eight rows of X at a time, each read along its block.
            const auto move = [&](bool in) {
              for (int64_t r1 = 0; r1 < w; r1 += 8) {
                const int64_t r2 = std::min(w, r1 + 8);
                for (int64_t i = 0; i < len; ++i) {
                  double* x = X + c0 * ldx + (blocks.forward ? s + i : e - 1 - i);
                  for (int64_t r = r1; r < r2; ++r) {
                    if (in)
                      rows[i][r] = x[r * ldx];
                    else
                      x[r * ldx] = rows[i][r];
                  }
                }
              }
            };
            move(true);
            substitute(unit, len, D.data(), rows, 0, w);
            move(false);
          }
        },
        planStatic(strips, len * len * kStripColumns));
    // X(:, rest) -= X(:, block) op(A)(rest, block)'.
    const int64_t r0 = blocks.updatedStart(b), m = blocks.updated(b);
    if (m > 0)
      tiledGemm(false, !trans, count, m, len, -1.0, X + s, ldx, trans ? A + s * lda + r0 : A + r0 * lda + s, lda, 1.0,
                X + r0, ldx);
  }
}

}  // namespace details
}  // namespace linalg
}  // namespace k4core
}  // namespace qv
