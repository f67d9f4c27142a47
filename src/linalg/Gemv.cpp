// General matrix-vector product: the cache-blocked parallel raw kernel and its Matrix form.

#include "linalg/Kernels.h"
#include "linalg/LaneDots.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <vector>

namespace qv {
namespace k4core {
namespace linalg {

namespace details {

namespace {

// One product y := alpha op(A) x + beta y, seen from the rows of A that y's elements are
// dot products with (the dot form) or from the rows of A that are scaled by x's elements
// and summed into y (the axpy form).
struct GemvArgs {
  const double* A;
  int64_t lda;
  const double* x;
  int64_t incx, lenx;
  double alpha, beta;
  double* y;
  int64_t incy, leny;
  // The length of the pieces of x (dot form) or of the blocks of y (axpy form), and
  // whether the 4-wide unit is there.
  int64_t piece;
  bool wide;
};

// The dot form folds x in pieces of this many elements: a piece of x and the rows' pieces
// stay in the first-level cache.
int64_t dotPieceLength(int64_t lenx) {
  const int64_t l1 = l1CacheSize();
  return std::min<int64_t>(lenx, 8 * std::max<int64_t>(1, (std::max<int64_t>(l1 - 128, 0) / 64) / 2));
}

// y[r] from the four-lane dot product d of row r's piece at column s with the piece of x:
// the first piece applies beta, the others add to the sum so far.
inline void foldPiece(const GemvArgs& g, int64_t s, int64_t r, double d) {
  double& yr = g.y[r * g.incy];
  if (s == 0)
    yr = g.beta == 0.0 ? g.alpha * d : g.beta * yr + g.alpha * d;
  else
    yr = yr + g.alpha * d;
}

// Rows [b, e) against the piece xb of x (c elements from column s), four rows at a time
// on the 4-wide unit; a last group of fewer repeats its last row.
__attribute__((target("avx"))) void dotPieceWide(const GemvArgs& g, int64_t b, int64_t e, int64_t s, int64_t c,
                                                 const double* xb) {
  for (int64_t r = b; r < e; r += 4) {
    const double* rows[4];
    for (int q = 0; q < 4; ++q) rows[q] = g.A + std::min(r + q, e - 1) * g.lda + s;
    __m256d v;
    dotRows<1>(c, xb, rows, 0, &v);
    alignas(32) double d[4];
    _mm256_store_pd(d, v);
    for (int q = 0; q < 4 && r + q < e; ++q) foldPiece(g, s, r + q, d[q]);
  }
}

// Rows [b, e) as dotPieceWide does, for rows streamed from memory: eight rows side by
// side keep more loads in flight, and each row is fetched a fixed distance ahead so that
// the page boundaries inside long rows do not stall the stream. Each row's four lanes add
// their products in the same order as in dotPieceWide; the last rows that do not fill a
// group of eight go there.
__attribute__((target("avx"))) void dotPieceStreamed(const GemvArgs& g, int64_t b, int64_t e, int64_t s, int64_t c,
                                                     const double* xb) {
  constexpr int64_t kAhead = 256;  // doubles
  const int64_t c4 = c & ~int64_t(3), c8 = c & ~int64_t(7);
  int64_t r = b;
  for (; r + 8 <= e; r += 8) {
    const double* rows[8];
    for (int q = 0; q < 8; ++q) rows[q] = g.A + (r + q) * g.lda + s;
    __m256d acc[8];
    for (int q = 0; q < 8; ++q) acc[q] = _mm256_setzero_pd();
    int64_t p = 0;
    for (; p < c8; p += 8) {
      for (int q = 0; q < 8; ++q) _mm_prefetch(reinterpret_cast<const char*>(rows[q] + p + kAhead), _MM_HINT_T0);
      const __m256d x0 = _mm256_loadu_pd(xb + p), x1 = _mm256_loadu_pd(xb + p + 4);
      for (int q = 0; q < 8; ++q) acc[q] = _mm256_add_pd(acc[q], _mm256_mul_pd(_mm256_loadu_pd(rows[q] + p), x0));
      for (int q = 0; q < 8; ++q) acc[q] = _mm256_add_pd(acc[q], _mm256_mul_pd(_mm256_loadu_pd(rows[q] + p + 4), x1));
    }
    for (; p < c4; p += 4) {
      const __m256d x0 = _mm256_loadu_pd(xb + p);
      for (int q = 0; q < 8; ++q) acc[q] = _mm256_add_pd(acc[q], _mm256_mul_pd(_mm256_loadu_pd(rows[q] + p), x0));
    }
    for (int h = 0; h < 2; ++h) {
      alignas(32) double d[4];
      _mm256_store_pd(d, combineLanes(acc + 4 * h, c4, c, xb, rows + 4 * h, 0));
      for (int q = 0; q < 4; ++q) foldPiece(g, s, r + 4 * h + q, d[q]);
    }
  }
  if (r < e) dotPieceWide(g, r, e, s, c, xb);
}

// Rows [b, e) of the dot form: y[r] := alpha (A[r, :] . x) + beta y[r], x taken in pieces.
void dotFormRows(const GemvArgs& g, int64_t b, int64_t e) {
  const int64_t bx = g.piece;
  // A share of A many times the second-level cache comes from memory on every call.
  const bool streamed = (e - b) * g.lenx > 2 * int64_t(l2CacheSize());
  std::vector<double> buf;
  if (g.incx != 1) buf.resize(static_cast<std::size_t>(bx));
  for (int64_t s = 0; s < g.lenx; s += bx) {
    const int64_t c = std::min(bx, g.lenx - s);
    const double* xb = g.x + s * g.incx;
    if (g.incx != 1) {
      for (int64_t i = 0; i < c; ++i) buf[static_cast<std::size_t>(i)] = xb[i * g.incx];
      xb = buf.data();
    }
    if (g.wide && streamed)
      dotPieceStreamed(g, b, e, s, c, xb);
    else if (g.wide)
      dotPieceWide(g, b, e, s, c, xb);
    else
      for (int64_t r = b; r < e; ++r) foldPiece(g, s, r, dot4(c, g.A + r * g.lda + s, 1, xb, 1));
  }
}

// ac[j] := ac[j] + x_q r_q[j] for q = 0 .. k - 1 in turn, j in [0, c): element by element,
// so the vector width of the unit it runs on never changes a bit.
template <int K>
__attribute__((always_inline)) inline void addRows(double* __restrict ac, int64_t c, const double* xs,
                                                   const double* const* rows) {
  if (K == 4) {
    const double x0 = xs[0], x1 = xs[1], x2 = xs[2], x3 = xs[3];
    const double *r0 = rows[0], *r1 = rows[1], *r2 = rows[2], *r3 = rows[3];
    for (int64_t j = 0; j < c; ++j) ac[j] = (((ac[j] + x0 * r0[j]) + x1 * r1[j]) + x2 * r2[j]) + x3 * r3[j];
  } else {
    const double x0 = xs[0];
    const double* r0 = rows[0];
    for (int64_t j = 0; j < c; ++j) ac[j] = ac[j] + x0 * r0[j];
  }
}

// The sums of the axpy form over one block of c elements of y at column s: ac := sum over
// the rows i with x[i] != 0, from zero in increasing i, of x[i] A[i, s .. s + c); four rows
// are added per pass over the block.
__attribute__((always_inline)) inline void axpyBlockOf(const GemvArgs& g, int64_t s, int64_t c, double* ac) {
  std::fill(ac, ac + c, 0.0);
  const double* rows[4];
  double xs[4];
  int k = 0;
  for (int64_t i = 0; i < g.lenx; ++i) {
    const double xi = g.x[i * g.incx];
    if (xi == 0.0) continue;
    rows[k] = g.A + i * g.lda + s;
    xs[k] = xi;
    if (++k < 4) continue;
    k = 0;
    addRows<4>(ac, c, xs, rows);
  }
  for (int q = 0; q < k; ++q) addRows<1>(ac, c, xs + q, rows + q);
}

void axpyBlock(const GemvArgs& g, int64_t s, int64_t c, double* ac) { axpyBlockOf(g, s, c, ac); }
__attribute__((target("avx"))) void axpyBlockWide(const GemvArgs& g, int64_t s, int64_t c, double* ac) {
  axpyBlockOf(g, s, c, ac);
}
__attribute__((target("avx512f"))) void axpyBlock512(const GemvArgs& g, int64_t s, int64_t c, double* ac) {
  axpyBlockOf(g, s, c, ac);
}

// Elements [b, e) of y in the axpy form: y[j] := alpha sum_i x[i] A[i, j] + beta y[j], in
// blocks of g.piece elements.
void axpyFormColumns(const GemvArgs& g, int64_t b, int64_t e) {
  const int64_t by = g.piece;
  // Small products keep their sums on the stack.
  alignas(64) double local[256];
  std::vector<double> acc;
  if (std::min(by, e - b) > 256) acc.resize(static_cast<std::size_t>(std::min(by, e - b)));
  double* ac = acc.empty() ? local : acc.data();
  static const auto block = avx512Supported() ? axpyBlock512 : avxSupported() ? axpyBlockWide : axpyBlock;
  for (int64_t s = b; s < e; s += by) {
    const int64_t c = std::min(by, e - s);
    block(g, s, c, ac);
    for (int64_t j = 0; j < c; ++j) {
      double& yj = g.y[(s + j) * g.incy];
      yj = g.beta == 0.0 ? g.alpha * ac[j] : g.alpha * ac[j] + g.beta * yj;
    }
  }
}

}  // namespace

void cblas_dgemv(CBLAS_ORDER order, CBLAS_TRANSPOSE trans, int64_t M, int64_t N, double alpha, const double* A,
                 int64_t lda, const double* x, int64_t incx, double beta, double* y, int64_t incy) {
  if (M == 0 || N == 0) return;
  const bool t = trans == CblasTrans;
  const int64_t leny = t ? N : M, lenx = t ? M : N;
  if (alpha == 0.0) {
    if (beta == 0.0)
      for (int64_t i = 0; i < leny; ++i) y[i * incy] = 0.0;
    else if (beta != 1.0)
      for (int64_t i = 0; i < leny; ++i) y[i * incy] = beta * y[i * incy];
    return;
  }
  const bool dotForm = (order == CblasRowMajor) != t;
  const int64_t piece =
      dotForm ? dotPieceLength(lenx) : std::min<int64_t>(leny, 8 * std::max<int64_t>(1, (l2CacheSize() / 64) / 4));
  const GemvArgs g{A, lda, x, incx, lenx, alpha, beta, y, incy, leny, piece, avxSupported()};
  const bool serial = leny * lenx <= kSerialWork;
  if (dotForm) {
    if (serial)
      dotFormRows(g, 0, leny);
    else
      parallelForStable(
          leny, [&g](int64_t b, int64_t e) { dotFormRows(g, b, e); }, planStatic(leny, lenx));
    return;
  }
  // The axpy form: each worker takes whole groups of eight elements of y, so that no two
  // share a cache line of y or of a row of A where those are aligned.
  const int64_t groups = (leny + 7) / 8;
  if (serial)
    axpyFormColumns(g, 0, leny);
  else
    parallelForStable(
        groups, [&g](int64_t b, int64_t e) { axpyFormColumns(g, 8 * b, std::min(g.leny, 8 * e)); },
        planStatic(groups, 8 * lenx));
}

}  // namespace details

void cblas_dgemv(bool trans, double alpha, const Matrix& A, const Vector& x, double beta, Vector& y) {
  const bool ok = trans ? (x.size == A.rows && y.size == A.cols) : (x.size == A.cols && y.size == A.rows);
  if (!ok)
    QV_THROW(UnconformedDimensions() << toolbox::exception::ErrMessage(
                 (qv::toolbox::text::classicFormat(
                      "Unconformed dimensions: cblas_dgemv('%1%', alpha, [%2% x %3%], [%4%], beta, [%5%])") %
                  (trans ? "Trans" : "NoTrans") % A.rows % A.cols % x.size % y.size)
                     .str()));
  // An x that shares elements with y is read from a copy.
  const Vector copy = alpha != 0.0 && x.overlaps(y) ? x.clone() : Vector();
  const Vector& xs = copy.data ? copy : x;
  details::cblas_dgemv(CblasRowMajor, trans ? CblasTrans : CblasNoTrans, A.rows, A.cols, alpha, A.data, A.ld, xs.data,
                       xs.stride, beta, y.data, y.stride);
}

}  // namespace linalg
}  // namespace k4core
}  // namespace qv
