// Symmetric matrix-vector product over one stored triangle, in row blocks with private
// partial rows that are reduced in block order.

#include "linalg/Kernels.h"
#include "toolbox/text/ClassicFormat.h"

#include <immintrin.h>

#include <boost/format.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace qv {
namespace k4core {
namespace linalg {

namespace {
[[noreturn]] void dsymvError(const std::string& message) {
  QV_THROW(toolbox::exception::WrongArgumentException() << toolbox::exception::ErrMessage(message));
}
}  // namespace

namespace details {

namespace {

// Dot product in two interleaved partial sums, the odd leftover added last; r += d u on
// the way.
inline double dot2(const double* u, const double* v, int64_t len, double* r, double d) {
  double s0 = 0.0, s1 = 0.0;
  int64_t j = 0;
  for (; j + 1 < len; j += 2) {
    r[j] += d * u[j];
    s0 += v[j] * u[j];
    r[j + 1] += d * u[j + 1];
    s1 += v[j + 1] * u[j + 1];
  }
  double s = s0 + s1;
  if (j < len) {
    r[j] += d * u[j];
    s += v[j] * u[j];
  }
  return s;
}

// One row of the stored lower triangle (row-major): r[0, i] gets row i's share.
inline void lowerRow(const double* ai, const double* x, int64_t i, double alpha, double* r) {
  const double d = alpha * x[i];
  const double s = dot2(ai, x, i, r, d);
  r[i] += d * ai[i] + alpha * s;
}

// The rest of rows i .. i + 3 after their shared columns [0, J) (J even): row g's columns
// from J on as lowerRow takes them, its partial sums starting from part[2 g] (even
// columns) and part[2 g + 1] (odd), d[g] = alpha x[i + g].
inline void finishFourRows(const double* const* row, const double* x, int64_t i, int64_t J, double alpha,
                           const double* dv, const double* part, double* r) {
  for (int g = 0; g < 4; ++g) {
    const double* u = row[g];
    const int64_t len = i + g;
    const double d = dv[g];
    double s0 = part[2 * g], s1 = part[2 * g + 1];
    int64_t j = J;
    for (; j + 1 < len; j += 2) {
      r[j] += d * u[j];
      s0 += x[j] * u[j];
      r[j + 1] += d * u[j + 1];
      s1 += x[j + 1] * u[j + 1];
    }
    double s = s0 + s1;
    if (j < len) {
      r[j] += d * u[j];
      s += x[j] * u[j];
    }
    r[len] += d * u[len] + alpha * s;
  }
}

// Rows i .. i + 3 of the lower triangle at once, with the bits of four lowerRow calls in
// row order: over the columns [0, J) that all four rows share (J = i rounded down to a
// multiple of four) each partial row element gets the four rows' terms in row order in
// one register, and each row's two partial sums (even and odd columns) sit side by side
// in one half of a register, taking the products of columns j, j + 1 and then j + 2,
// j + 3 as the pairwise loop does. The columns from J on run as in lowerRow.
__attribute__((target("avx"))) void lowerFourRows(const double* a, int64_t lda, const double* x, int64_t i,
                                                  double alpha, double* r) {
  const double* row[4] = {a + i * lda, a + (i + 1) * lda, a + (i + 2) * lda, a + (i + 3) * lda};
  double dv[4];
  for (int g = 0; g < 4; ++g) dv[g] = alpha * x[i + g];
  const __m256d d0 = _mm256_set1_pd(dv[0]), d1 = _mm256_set1_pd(dv[1]), d2 = _mm256_set1_pd(dv[2]),
                d3 = _mm256_set1_pd(dv[3]);
  __m256d acc01 = _mm256_setzero_pd(), acc23 = _mm256_setzero_pd();
  const int64_t J = i & ~int64_t(3);
  for (int64_t j = 0; j < J; j += 4) {
    const __m256d xv = _mm256_loadu_pd(x + j);
    const __m256d a0 = _mm256_loadu_pd(row[0] + j), a1 = _mm256_loadu_pd(row[1] + j);
    const __m256d a2 = _mm256_loadu_pd(row[2] + j), a3 = _mm256_loadu_pd(row[3] + j);
    __m256d rv = _mm256_loadu_pd(r + j);
    rv = _mm256_add_pd(rv, _mm256_mul_pd(d0, a0));
    rv = _mm256_add_pd(rv, _mm256_mul_pd(d1, a1));
    rv = _mm256_add_pd(rv, _mm256_mul_pd(d2, a2));
    rv = _mm256_add_pd(rv, _mm256_mul_pd(d3, a3));
    _mm256_storeu_pd(r + j, rv);
    const __m256d p0 = _mm256_mul_pd(xv, a0), p1 = _mm256_mul_pd(xv, a1);
    const __m256d p2 = _mm256_mul_pd(xv, a2), p3 = _mm256_mul_pd(xv, a3);
    acc01 =
        _mm256_add_pd(_mm256_add_pd(acc01, _mm256_permute2f128_pd(p0, p1, 0x20)), _mm256_permute2f128_pd(p0, p1, 0x31));
    acc23 =
        _mm256_add_pd(_mm256_add_pd(acc23, _mm256_permute2f128_pd(p2, p3, 0x20)), _mm256_permute2f128_pd(p2, p3, 0x31));
  }
  alignas(32) double part[8];
  _mm256_store_pd(part, acc01);
  _mm256_store_pd(part + 4, acc23);
  finishFourRows(row, x, i, J, alpha, dv, part, r);
}

// lowerFourRows with eight columns a step on the 8-wide unit, with the same bits: each
// partial row element still gets the four rows' terms in row order, and the register of
// partial sums holds both sums of all four rows, taking the column pairs (j, j + 1),
// (j + 2, j + 3), (j + 4, j + 5), (j + 6, j + 7) in turn as the pairwise loop does. The
// shared columns end at i rounded down to a multiple of eight. (The shuffles' undefined
// pass-through operand trips the compiler's uninitialized-use warning.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
__attribute__((target("avx512f"))) void lowerFourRows512(const double* a, int64_t lda, const double* x, int64_t i,
                                                         double alpha, double* r) {
  const double* row[4] = {a + i * lda, a + (i + 1) * lda, a + (i + 2) * lda, a + (i + 3) * lda};
  double dv[4];
  for (int g = 0; g < 4; ++g) dv[g] = alpha * x[i + g];
  const __m512d d0 = _mm512_set1_pd(dv[0]), d1 = _mm512_set1_pd(dv[1]), d2 = _mm512_set1_pd(dv[2]),
                d3 = _mm512_set1_pd(dv[3]);
  // Lanes 2g and 2g + 1: row g's even and odd partial sums.
  __m512d acc = _mm512_setzero_pd();
  const int64_t J = i & ~int64_t(7);
  for (int64_t j = 0; j < J; j += 8) {
    const __m512d xv = _mm512_loadu_pd(x + j);
    const __m512d a0 = _mm512_loadu_pd(row[0] + j), a1 = _mm512_loadu_pd(row[1] + j);
    const __m512d a2 = _mm512_loadu_pd(row[2] + j), a3 = _mm512_loadu_pd(row[3] + j);
    __m512d rv = _mm512_loadu_pd(r + j);
    rv = _mm512_add_pd(rv, _mm512_mul_pd(d0, a0));
    rv = _mm512_add_pd(rv, _mm512_mul_pd(d1, a1));
    rv = _mm512_add_pd(rv, _mm512_mul_pd(d2, a2));
    rv = _mm512_add_pd(rv, _mm512_mul_pd(d3, a3));
    _mm512_storeu_pd(r + j, rv);
    const __m512d p0 = _mm512_mul_pd(xv, a0), p1 = _mm512_mul_pd(xv, a1);
    const __m512d p2 = _mm512_mul_pd(xv, a2), p3 = _mm512_mul_pd(xv, a3);
    // The 4 x 4 transpose of the products' column pairs: q[c] holds pair c of every row.
    const __m512d t0 = _mm512_shuffle_f64x2(p0, p1, 0x44), t1 = _mm512_shuffle_f64x2(p0, p1, 0xEE);
    const __m512d t2 = _mm512_shuffle_f64x2(p2, p3, 0x44), t3 = _mm512_shuffle_f64x2(p2, p3, 0xEE);
    acc = _mm512_add_pd(acc, _mm512_shuffle_f64x2(t0, t2, 0x88));
    acc = _mm512_add_pd(acc, _mm512_shuffle_f64x2(t0, t2, 0xDD));
    acc = _mm512_add_pd(acc, _mm512_shuffle_f64x2(t1, t3, 0x88));
    acc = _mm512_add_pd(acc, _mm512_shuffle_f64x2(t1, t3, 0xDD));
  }
  alignas(64) double part[8];
  _mm512_store_pd(part, acc);
  finishFourRows(row, x, i, J, alpha, dv, part, r);
}
#pragma GCC diagnostic pop

// Chunk [i0, i1) of the rows: its partial row r over the columns it touches, [0, i1) for
// the lower triangle and [i0, n) for the upper one (r is indexed by column). On a vector
// path (vectorBits 256 or 512) the lower triangle's rows go four at a time, on the
// 8-wide unit from row 64 on (shorter rows spend more on their ends than they gain).
void chunkRows(bool lower, int vectorBits, int64_t n, int64_t i0, int64_t i1, double alpha, const double* a,
               int64_t lda, const double* x, double* r) {
  if (lower) {
    std::fill(r, r + i1, 0.0);
    int64_t i = i0;
    if (vectorBits == 512)
      for (; i + 4 <= i1 && i < 64; i += 4) lowerFourRows(a, lda, x, i, alpha, r);
    if (vectorBits == 512)
      for (; i + 4 <= i1; i += 4) lowerFourRows512(a, lda, x, i, alpha, r);
    if (vectorBits == 256)
      for (; i + 4 <= i1; i += 4) lowerFourRows(a, lda, x, i, alpha, r);
    for (; i < i1; ++i) lowerRow(a + i * lda, x, i, alpha, r);
  } else {
    std::fill(r + i0, r + n, 0.0);
    for (int64_t i = i1 - 1; i >= i0; --i) {
      const double* ai = a + i * lda;
      const double d = alpha * x[i];
      r[i] += d * ai[i];
      const double s = dot2(ai + i + 1, x + i + 1, n - i - 1, r + i + 1, d);
      r[i] += alpha * s;
    }
  }
}

// Column i's sum of the partial rows that touch it, in chunk order.
template <class Row>
double columnSum(int64_t i, bool lower, int64_t m, int64_t T, const Row& row) {
  const int64_t c = i / m;
  const int64_t t0 = lower ? c : 0, t1 = lower ? T : c + 1;
  double s = 0.0;
  for (int64_t t = t0; t < t1; ++t) s += row(t)[i];
  return s;
}

// The rows of a chunk: the fixed chunk rule, which fixes the order of y's sums.
int64_t symvChunkRows(int64_t n) { return rowChunkSize(n, n / 2, defaultParts(), false); }

// The bins the T chunks of m rows run in: 1 for a serial product.
int64_t symvBins(int64_t n, int64_t m, int64_t T) {
  if (planStatic(T, n * m / 2).schedule == ::qv::toolbox::parallel::Serial) return 1;
  return std::max<int64_t>(1, std::min<int64_t>(T, ::qv::toolbox::parallel::maxThreads()));
}

// Products whose sum of partial rows is long enough to share out: their chunks go to bins
// by cost and the workers add up y (runChunksThenReduce). Shorter ones deal their chunks
// back and forth (parallelForDealt) and leave the sum to the calling thread, which costs
// less there than the passes of the workers over it.
bool largeProduct(int64_t n, int64_t T) { return n * T >= (int64_t(1) << 15); }

// Chunk t's cost: its rows' lengths plus a fixed cost a row.
int64_t chunkCost(int64_t t, int64_t m, int64_t n, bool lower) {
  const int64_t r0 = t * m, r1 = std::min(n, r0 + m), rows = r1 - r0;
  const int64_t len = lower ? rows * (r0 + r1 + 1) / 2 : rows * (2 * n - r0 - r1 + 1) / 2;
  return len + 16 * rows;
}

// The T chunks' bins: by cost, largest first, each to the bin with the least work so far
// (the lowest such bin on ties). The same chunk count gives the same bins, so that a bin
// finds the rows it had in the call before in its worker's cache. order lists the chunks
// largest first.
void dealChunks(int64_t T, int64_t W, int64_t m, int64_t n, bool lower, std::vector<int64_t>& order,
                std::vector<int64_t>& binOf) {
  order.resize(static_cast<std::size_t>(T));
  binOf.resize(static_cast<std::size_t>(T));
  std::vector<int64_t> load(static_cast<std::size_t>(W), 0);
  // Lower chunks grow with t, upper ones shrink.
  for (int64_t q = 0; q < T; ++q) order[static_cast<std::size_t>(q)] = lower ? T - 1 - q : q;
  for (int64_t t : order) {
    const auto least = std::min_element(load.begin(), load.end());
    *least += chunkCost(t, m, n, lower);
    binOf[static_cast<std::size_t>(t)] = least - load.begin();
  }
}

// The chunks' work in W bins (dealChunks), then y's reduction, in one job, where no
// thread waits long for another. The columns are added up in slices of about equal work; a
// slice is ready once the chunks its columns take partial rows from are done (those from
// the slice's first chunk on for the lower triangle, up to its last for the upper). A
// worker that has run its bin runs the chunks of other bins not yet taken, then the
// slices that are ready and not taken; whoever finishes the last chunk takes every slice
// left, so every slice is added up before the job ends.
template <class RunChunk, class Reduce>
void runChunksThenReduce(int64_t T, int64_t W, int64_t m, int64_t n, bool lower, const RunChunk& runChunk,
                         const Reduce& reduce) {
  std::vector<int64_t> order, binOf;
  dealChunks(T, W, m, n, lower, order, binOf);
  // Slice boundaries, multiples of eight: column i adds the partial rows of T - i / m
  // chunks (lower) or of i / m + 1 (upper).
  const int64_t S = 2 * W;
  std::vector<int64_t> cut(static_cast<std::size_t>(S + 1), n);
  {
    auto depth = [&](int64_t i) { return lower ? T - i / m : i / m + 1; };
    int64_t total = 0;
    for (int64_t c = 0; c < T; ++c) total += (std::min(n, (c + 1) * m) - c * m) * depth(c * m);
    int64_t acc = 0, s = 1;
    cut[0] = 0;
    for (int64_t i = 0; i < n && s < S; i += 8) {
      acc += (std::min(n, i + 8) - i) * depth(i);
      while (s < S && acc * S >= total * s) cut[static_cast<std::size_t>(s++)] = std::min(n, i + 8);
    }
  }
  struct alignas(64) Flag {
    std::atomic<bool> set{false};
  };
  std::unique_ptr<Flag[]> sliceTaken(new Flag[static_cast<std::size_t>(S)]);
  // Bin b's chunks, largest first, at first[b] .. first[b + 1] of list; the next one not
  // taken at next[b].
  std::vector<int64_t> first(static_cast<std::size_t>(W + 1), 0), list(static_cast<std::size_t>(T));
  for (int64_t t = 0; t < T; ++t) ++first[static_cast<std::size_t>(binOf[static_cast<std::size_t>(t)] + 1)];
  for (int64_t b = 0; b < W; ++b) first[static_cast<std::size_t>(b + 1)] += first[static_cast<std::size_t>(b)];
  {
    std::vector<int64_t> fill(first.begin(), first.end() - 1);
    for (int64_t t : order)
      list[static_cast<std::size_t>(fill[static_cast<std::size_t>(binOf[static_cast<std::size_t>(t)])]++)] = t;
  }
  struct alignas(64) Cursor {
    std::atomic<int64_t> next{0};
  };
  std::unique_ptr<Cursor[]> cursor(new Cursor[static_cast<std::size_t>(W)]);
  // One cache line a chunk's flag: each is written once and then read by every worker.
  std::unique_ptr<Flag[]> chunkDone(new Flag[static_cast<std::size_t>(T)]);
  // The count of chunks done orders their ends: the thread that counts the last one sees
  // every partial row (flags alone could each miss the other's, and leave a slice).
  alignas(64) std::atomic<int64_t> chunksDone{0};
  // Runs the chunks of bin b not yet taken; true when it ran the last chunk of all.
  auto runBin = [&](int64_t b) {
    bool last = false;
    const int64_t len = first[static_cast<std::size_t>(b + 1)] - first[static_cast<std::size_t>(b)];
    if (cursor[b].next.load(std::memory_order_relaxed) >= len) return last;
    for (int64_t k = cursor[b].next.fetch_add(1); k < len; k = cursor[b].next.fetch_add(1)) {
      const int64_t t = list[static_cast<std::size_t>(first[static_cast<std::size_t>(b)] + k)];
      runChunk(t);
      chunkDone[t].set.store(true, std::memory_order_release);
      last = chunksDone.fetch_add(1, std::memory_order_acq_rel) == T - 1 || last;
    }
    return last;
  };
  auto ready = [&](int64_t s, bool all) {
    if (all) return true;
    const int64_t b = cut[static_cast<std::size_t>(s)], e = cut[static_cast<std::size_t>(s + 1)];
    const int64_t t0 = lower ? b / m : 0, t1 = lower ? T : (e - 1) / m + 1;
    for (int64_t q = 0; q < t1 - t0; ++q)
      // The chunks least likely done first: the last ones run last (smallest, lower) or
      // the first ones (upper).
      if (!chunkDone[lower ? t0 + q : t1 - 1 - q].set.load(std::memory_order_acquire)) return false;
    return true;
  };
  using Clock = std::chrono::steady_clock;
  parallelForStable(
      W,
      [&](int64_t b, int64_t e) {
        const Clock::time_point start = Clock::now();
        bool all = false;
        for (int64_t bin = b; bin < e; ++bin) all = runBin(bin) || all;
        for (int64_t q = 1; q <= W; ++q) all = runBin((b + q) % W) || all;
        // The slices, for a while: as long again as half the time spent on the chunks,
        // the other workers' chunks ending meanwhile as a rule; a worker held up longer
        // leaves the rest to the one that ends the last chunk, so no thread waits long
        // for another.
        const Clock::time_point chunksEnd = Clock::now(), until = chunksEnd + (chunksEnd - start) / 2;
        for (;;) {
          bool left = false;
          // The lower triangle's last columns need the fewest chunks, the upper's first.
          for (int64_t q = 0; q < S; ++q) {
            const int64_t s = lower ? S - 1 - q : q;
            if (cut[static_cast<std::size_t>(s)] == cut[static_cast<std::size_t>(s + 1)] ||
                sliceTaken[s].set.load(std::memory_order_relaxed))
              continue;
            if (!ready(s, all)) {
              left = true;
              continue;
            }
            if (!sliceTaken[s].set.exchange(true, std::memory_order_acq_rel))
              reduce(cut[static_cast<std::size_t>(s)], cut[static_cast<std::size_t>(s + 1)]);
          }
          if (!left || all || Clock::now() > until) break;
          _mm_pause();
          all = chunksDone.load(std::memory_order_acquire) == T;
        }
      },
      LoopPlan{1, ::qv::toolbox::parallel::Static, true});
}
}  // namespace

SymvRowBins dsymvRowBins(int64_t n) {
  SymvRowBins r;
  if (n < 1) return r;
  r.m = symvChunkRows(n);
  const int64_t T = (n + r.m - 1) / r.m;
  r.bins = symvBins(n, r.m, T);
  if (r.bins < 2 || !largeProduct(n, T)) {
    r.bins = 1;
    r.bin.assign(static_cast<std::size_t>(T), 0);
    return r;
  }
  std::vector<int64_t> order;
  dealChunks(T, r.bins, r.m, n, true, order, r.bin);
  return r;
}

void cblas_dsymv(CBLAS_ORDER order, CBLAS_UPLO uplo, int64_t n, double alpha, const double* a, int64_t lda,
                 const double* x, int64_t incx, double beta, double* y, int64_t incy) {
  cblas_dsymv(order, uplo, n, alpha, a, lda, x, incx, beta, y, incy,
              avx512Supported() ? 512
              : avxSupported()  ? 256
                                : 0);
}

void cblas_dsymv(CBLAS_ORDER order, CBLAS_UPLO uplo, int64_t n, double alpha, const double* a, int64_t lda,
                 const double* x, int64_t incx, double beta, double* y, int64_t incy, int vectorBits) {
  if (n == 0 || (alpha == 0.0 && beta == 1.0)) return;
  if (beta == 0.0)
    for (int64_t i = 0; i < n; ++i) y[i * incy] = 0.0;
  else if (beta != 1.0)
    for (int64_t i = 0; i < n; ++i) y[i * incy] = beta * y[i * incy];
  if (alpha == 0.0) return;
  std::vector<double> xcopy;
  if (incx != 1 || reinterpret_cast<uintptr_t>(x) % 32 != 0) {
    xcopy.resize(static_cast<std::size_t>(n));
    for (int64_t i = 0; i < n; ++i) xcopy[static_cast<std::size_t>(i)] = x[i * incx];
    x = xcopy.data();
  }
  const bool lower = (order == CblasRowMajor) != (uplo == CblasUpper);
  // The rows are cut into T chunks of m by the fixed chunk rule; each chunk sums its
  // rows' terms into a partial row, and y gets the partial rows added in chunk order
  // (a chunk's partial row is zero outside the columns it touches, so those terms are
  // left out: a sum that starts at +0 stays +0 when +0 is added). The chunks run on the
  // workers there are, or in turn on this thread.
  const int64_t m = symvChunkRows(n);
  const int64_t T = (n + m - 1) / m;
  auto lo = [&](int64_t t) { return lower ? int64_t(0) : t * m; };
  auto hi = [&](int64_t t) { return lower ? std::min((t + 1) * m, n) : n; };
  // Partial row t starts at offset(t) and covers the columns [lo(t), hi(t)); every chunk
  // but the last has m rows.
  auto offset = [&](int64_t t) { return lower ? m * t * (t + 1) / 2 : t * n - m * t * (t - 1) / 2; };
  const int64_t total = offset(T - 1) + hi(T - 1) - lo(T - 1);
  // The partial rows in scratch the thread keeps across calls, unless a call further up
  // this thread's stack holds it: while the workers run, this thread may run other work
  // that calls here, which then takes a buffer of its own.
  thread_local std::vector<double> kept;
  thread_local bool keptInUse = false;
  std::unique_ptr<double[]> own;
  double* R;
  struct Release {
    bool* flag;
    ~Release() {
      if (flag) *flag = false;
    }
  } release{nullptr};
  if (!keptInUse) {
    keptInUse = true;
    release.flag = &keptInUse;
    if (kept.size() < static_cast<std::size_t>(total)) kept.resize(static_cast<std::size_t>(total));
    R = kept.data();
  } else {
    own.reset(new double[static_cast<std::size_t>(total)]);
    R = own.get();
  }
  // Partial row t, indexed by column.
  auto row = [&](int64_t t) { return R + offset(t) - lo(t); };
  auto runChunk = [&](int64_t t) {
    chunkRows(lower, vectorBits, n, t * m, std::min((t + 1) * m, n), alpha, a, lda, x, row(t));
  };
  // Column i gets the partial rows in chunk order: those from its own chunk on (lower) or
  // up to its own (upper). The columns go eight at a time, each with its own sum, where
  // the eight share their chunk (m is a multiple of eight unless there is one chunk).
  const bool eightWide = T == 1 || m % 8 == 0;
  auto reduce = [&](int64_t b, int64_t e) {
    int64_t i = b;
    for (; i < e && (i % 8 != 0 || !eightWide); ++i) y[i * incy] += columnSum(i, lower, m, T, row);
    for (; i + 8 <= e; i += 8) {
      const int64_t c = i / m;
      const int64_t t0 = lower ? c : 0, t1 = lower ? T : c + 1;
      double s[8] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
      for (int64_t t = t0; t < t1; ++t) {
        const double* p = row(t) + i;
        for (int q = 0; q < 8; ++q) s[q] += p[q];
      }
      for (int q = 0; q < 8; ++q) y[(i + q) * incy] += s[q];
    }
    for (; i < e; ++i) y[i * incy] += columnSum(i, lower, m, T, row);
  };
  const int64_t W = symvBins(n, m, T);
  if (W < 2) {
    // Successive calls on one thread take the chunks in alternate directions, so that a
    // product that follows another over the same matrix (as in the tridiagonal reduction)
    // starts on the rows the one before left in the caches. The order of the additions
    // is fixed by the reduction either way.
    thread_local bool backwards = false;
    backwards = !backwards;
    for (int64_t q = 0; q < T; ++q) runChunk(backwards ? T - 1 - q : q);
    reduce(0, n);
    return;
  }
  if (!largeProduct(n, T)) {
    // The chunks' costs grow (lower) or shrink (upper) with their index; a triangle
    // reduced column by column keeps each chunk's rows in the cache of the worker that ran
    // it.
    parallelForDealt(T, runChunk, planStatic(T, n * m / 2));
    reduce(0, n);
    return;
  }
  runChunksThenReduce(T, W, m, n, lower, runChunk, reduce);
}

}  // namespace details

void cblas_dsymv(CBLAS_UPLO uplo, double alpha, const Matrix& A, const Vector& x, double beta, Vector& y) {
  if (uplo != CblasUpper && uplo != CblasLower) dsymvError("cblas_dsymv: invalid CBLAS up/lo triangular matrix marker");
  if (A.rows != A.cols) dsymvError("cblas_dsymv: matrix A should be square");
  const int64_t n = A.rows;
  const char* conform =
      "cblas_dsymv: the dimensionality of vector %3% (%2%) doesn't conform to %1%-by-%1% dimensional matrix A.";
  if (x.size != n) dsymvError((qv::toolbox::text::classicFormat(conform) % n % x.size % "X").str());
  if (y.size != n) dsymvError((qv::toolbox::text::classicFormat(conform) % n % y.size % "Y").str());
  if (n == 0) return;
  if (std::isnan(alpha)) dsymvError("cblas_dsymv: 'alpha' factor is NaN");
  if (std::isnan(beta)) dsymvError("cblas_dsymv: 'beta' factor is NaN");
  Vector xs = x;
  if (x.overlaps(y)) xs = x.clone();
  details::cblas_dsymv(CblasRowMajor, uplo, n, alpha, A.data, A.ld, xs.data, xs.stride, beta, y.data, y.stride);
}

}  // namespace linalg
}  // namespace k4core
}  // namespace qv
