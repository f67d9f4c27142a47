#include "tarn/gp/training/CholeskyInverse.h"

#include "linalg/Exceptions.h"
#include "linalg/Kernels.h"
#include "linalg/TiledGemm.h"
#include "toolbox/parallel/ThreadJobs.h"
#include "toolbox/exception/Exception.h"

#include <algorithm>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

namespace {

constexpr int64_t kDirectBlock = 64;
// Rows or columns per product of the triangular products.
constexpr int64_t kProductBlock = 128;

// X = L^-1 in place for an n x n lower block (row stride ld) whose upper part is zero:
// row after row, X_ij = -(sum_{j <= k < i} L_ik X_kj) / L_ii, the diagonal last.
void invertLowerDirect(int64_t n, double* a, int64_t ld) {
  for (int64_t i = 0; i < n; ++i) {
    double* ri = a + i * ld;
    const double d = ri[i];
    if (d == 0.0) QV_THROW(linalg::SingularMatrix());
    for (int64_t j = 0; j < i; ++j) {
      double s = 0.0;
      for (int64_t k = j; k < i; ++k) s += ri[k] * a[k * ld + j];
      ri[j] = -s / d;
    }
    ri[i] = 1.0 / d;
  }
}

// A piece of a product: out (M x N) = alpha * a (M x K) * b (K x N), with the depth block
// kb of the product it is part of.
struct ProductPiece {
  const double* a;
  const double* b;
  double* out;
  int64_t M, N, K, kb;
};

// Output rows or columns per piece of the triangular products.
constexpr int64_t kPieceLines = 64;

// Runs the pieces on the pool, each on one worker: each element gets the bits the product
// engine gives it in the whole product.
void runPieces(const std::vector<ProductPiece>& pieces, double alpha, int64_t lda, int64_t ldb, int64_t ldo) {
  namespace ld = linalg::details;
  const bool wide = ld::avxSupported();
  auto body = [&](int64_t b, int64_t e) {
    for (int64_t i = b; i < e; ++i) {
      const ProductPiece& q = pieces[static_cast<std::size_t>(i)];
      ld::gemmBlock(wide, false, false, q.M, q.N, q.K, q.kb, alpha, q.a, lda, q.b, ldb, 0.0, q.out, ldo);
    }
  };
  int64_t work = 0;
  for (const ProductPiece& q : pieces) work += q.M * q.N * q.K;
  const int64_t count = static_cast<int64_t>(pieces.size());
  if (work <= ld::kSerialWork || ::qv::toolbox::parallel::maxThreads() < 2)
    body(0, count);
  else
    ld::parallelFor(count, body, ld::LoopPlan{1, ::qv::toolbox::parallel::Chunked, true});
}

// out = alpha T G (left) or alpha G T (right) for a lower-triangular T (row stride ldt,
// zeros above its diagonal) of order m (left) or k (right) and the m x k block G: by
// blocks of output rows (left), which take only the columns j < i1 of T, or of output
// columns (right), which take only its rows j >= j0, one product per block, each cut into
// pieces of output columns (left) or rows (right) that run side by side.
void productWithLower(bool left, int64_t m, int64_t k, double alpha, const double* t, int64_t ldt, const double* g,
                      int64_t ldg, double* out, int64_t ldo) {
  namespace ld = linalg::details;
  std::vector<ProductPiece> pieces;
  const int64_t count = left ? m : k;
  for (int64_t b0 = 0; b0 < count; b0 += kProductBlock) {
    const int64_t b1 = std::min(count, b0 + kProductBlock);
    if (left) {
      const int64_t kb = ld::gemmDepthBlock(false, false, b1 - b0, k, b1);
      for (int64_t c0 = 0; c0 < k; c0 += kPieceLines)
        pieces.push_back({t + b0 * ldt, g + c0, out + b0 * ldo + c0, b1 - b0, std::min(kPieceLines, k - c0), b1, kb});
    } else {
      const int64_t kb = ld::gemmDepthBlock(false, false, m, b1 - b0, k - b0);
      for (int64_t r0 = 0; r0 < m; r0 += kPieceLines)
        pieces.push_back({g + r0 * ldg + b0, t + b0 * ldt + b0, out + r0 * ldo + b0, std::min(kPieceLines, m - r0),
                          b1 - b0, k - b0, kb});
    }
  }
  runPieces(pieces, alpha, left ? ldt : ldg, left ? ldg : ldt, ldo);
}

// The split of an order into halves, and the work space invertLower needs for it: the
// off-diagonal block's, or the halves' side by side.
int64_t firstHalf(int64_t n) { return (n / 2 + 7) / 8 * 8; }
int64_t workSize(int64_t n) {
  if (n <= kDirectBlock) return 0;
  const int64_t n1 = firstHalf(n), n2 = n - n1;
  return std::max(n1 * n2, workSize(n1) + workSize(n2));
}

// The same by halves: [A 0; B C]^-1 = [A^-1 0; -C^-1 B A^-1 C^-1], the halves side by
// side (each in its own part of work, at least workSize(n) values), then the off-diagonal
// block by two products with the triangular inverses through work, each skipping the
// blocks above their diagonals.
void invertLower(int64_t n, double* a, int64_t ld, double* work) {
  if (n <= kDirectBlock) {
    invertLowerDirect(n, a, ld);
    return;
  }
  const int64_t n1 = firstHalf(n), n2 = n - n1;
  double* A = a;
  double* B = a + n1 * ld;
  double* C = B + n1;
  double* otherWork = work + workSize(n1);
  const bool sideBySide = n1 * n1 * n1 / 6 > linalg::details::kSerialWork && ::qv::toolbox::parallel::maxThreads() > 1;
  ::qv::toolbox::parallel::invoke(sideBySide, ::qv::toolbox::parallel::Default,
                                  {[&] { invertLower(n1, A, ld, work); }, [&] { invertLower(n2, C, ld, otherWork); }});
  productWithLower(false, n2, n1, 1.0, A, ld, B, ld, work, n1);
  productWithLower(true, n2, n1, -1.0, C, ld, work, n1, B, ld);
}

// Lines of a panel block of the Gram step below.
constexpr int64_t kGramLines = 64;

// C := X' X (both triangles), for the lower-triangular X (n x n, zeros above its
// diagonal), with the bits of cblas_dsyrk(CblasLower, true, 1, X, 0, C) but over the
// non-zero part only (about a third of the rank update's multiply-adds). The rank update
// sums the diagonal tiles of its tile edge one accumulator per element from depth 0 up, and
// the panels below them in the product engine's order: depth blocks of the whole panel's
// block size from depth 0, four lanes by depth (mod 4) within each. Element (l, j), l >= j,
// has non-zero products at depths p >= l only, and a zero product added to a sum started
// from +0 leaves +0. So a diagonal tile at u is the same update of the rows from u, and a
// panel block starting at row l0 skips the depth blocks before l0 and the whole groups of
// four depths of the next: the sums keep every non-zero product in its lane and order.
void gramOfLower(const linalg::Matrix& X, linalg::Matrix& C) {
  using linalg::Matrix;
  namespace ld = linalg::details;
  const int64_t n = X.rows;
  const int64_t T = ld::tileEdge(128), tiles = (n + T - 1) / T;
  const bool wide = ld::avxSupported();
  // Items: per tile its diagonal tile, then the blocks of the panel below it.
  std::vector<int64_t> start(static_cast<std::size_t>(tiles + 1), 0);
  for (int64_t i = 0; i < tiles; ++i) {
    const int64_t below = std::max<int64_t>(0, n - (i + 1) * T);
    start[i + 1] = start[i] + 1 + (below + kGramLines - 1) / kGramLines;
  }
  const int64_t items = start[tiles];
  auto body = [&](int64_t b, int64_t e) {
    for (int64_t it = b; it < e; ++it) {
      const int64_t i = std::upper_bound(start.begin(), start.end(), it) - start.begin() - 1;
      const int64_t s = i * T, w = std::min(T, n - s);
      if (it == start[i]) {
        const Matrix lines(n - s, w, X.data + s * X.ld + s, X.ld);
        Matrix tile(w, w, C.data + s * C.ld + s, C.ld);
        linalg::cblas_dsyrk(linalg::CblasLower, true, 1.0, lines, 0.0, tile);
        linalg::copyLowerToUpper(w, tile.data, tile.ld);
        continue;
      }
      const int64_t r = s + T, l0 = r + (it - start[i] - 1) * kGramLines, rows = std::min(kGramLines, n - l0);
      const int64_t kb = ld::gemmDepthBlock(true, false, n - r, w, n);
      const int64_t first = l0 / kb * kb, from = first + (l0 - first) / 4 * 4, next = std::min(n, first + kb);
      double* c = C.data + l0 * C.ld + s;
      ld::gemmBlock(wide, true, false, rows, w, next - from, kb, 1.0, X.data + from * X.ld + l0, X.ld,
                    X.data + from * X.ld + s, X.ld, 0.0, c, C.ld);
      if (next < n)
        ld::gemmBlock(wide, true, false, rows, w, n - next, kb, 1.0, X.data + next * X.ld + l0, X.ld,
                      X.data + next * X.ld + s, X.ld, 1.0, c, C.ld);
      // The block's mirror image above the diagonal while it is in the cache.
      for (int64_t j = 0; j < w; ++j) {
        double* mirror = C.data + (s + j) * C.ld + l0;
        for (int64_t l = 0; l < rows; ++l) mirror[l] = c[l * C.ld + j];
      }
    }
  };
  if (n * n * n / 6 <= ld::kSerialWork || ::qv::toolbox::parallel::maxThreads() < 2)
    body(0, items);
  else
    ld::parallelFor(items, body, ld::LoopPlan{1, ::qv::toolbox::parallel::Chunked, true});
}

}  // namespace

void inverseFromCholesky(const linalg::Matrix& L, linalg::Matrix& inverse, linalg::Matrix& scratch) {
  const int64_t n = L.rows;
  if (L.cols != n) QV_THROW(linalg::NonSquareMatrix());
  if (inverse.rows != n || inverse.cols != n || scratch.rows != n || scratch.cols != n)
    QV_THROW(linalg::UnconformedDimensions());
  if (n == 0) return;
  for (int64_t i = 0; i < n; ++i) {
    const double* l = L.rowPtr(i);
    double* x = scratch.rowPtr(i);
    std::copy(l, l + i + 1, x);
    std::fill(x + i + 1, x + n, 0.0);
  }
  std::vector<double> work(static_cast<std::size_t>(std::max<int64_t>(1, workSize(n))));
  invertLower(n, scratch.data, scratch.ld, work.data());
  gramOfLower(scratch, inverse);
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
