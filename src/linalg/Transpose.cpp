// Out-of-place and in-place transposition through cache-sized scratch tiles.

#include "linalg/Kernels.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace qv {
namespace k4core {
namespace linalg {

namespace {

// dst (q x p, row stride dld) := src (p x q, row stride sld)'
void transposeBlock(int64_t p, int64_t q, const double* src, int64_t sld, double* dst, int64_t dld) {
  // Row i of src becomes column i of dst, so dld must be at least p and the two blocks must not
  // overlap.
  for (int64_t i = 0; i < p; ++i)
    for (int64_t j = 0; j < q; ++j) dst[j * dld + i] = src[i * sld + j];
}

}  // namespace

// The path depends on shape and storage, and equal data pointers are what marks a call as in
// place. R must already have the transposed dimensions, as it is never resized.
Matrix& transpose(const Matrix& A, Matrix& R) {
  const int64_t p = A.rows, q = A.cols;
  if (A.rows != R.cols || A.cols != R.rows) QV_THROW(UnconformedDimensions());
  if (p == 0 || q == 0) return R;
  if (p == 1 || q == 1) {
    if (A.data == R.data) return R;
    const int64_t n = p * q;
    // A row vector is contiguous, while a column vector steps by its matrix's row stride.
    const int64_t sinc = p == 1 ? 1 : A.ld, dinc = q == 1 ? 1 : R.ld;
    for (int64_t i = 0; i < n; ++i) R.data[i * dinc] = A.data[i * sinc];
    return R;
  }
  // All of A is read into the scratch before R is written, so this path also serves A and R
  // sharing storage.
  if (p * q <= details::l1CacheSize()) {
    std::vector<double> tmp(static_cast<std::size_t>(p * q));
    transposeBlock(p, q, A.data, A.ld, tmp.data(), p);
    details::copyMatrixData(q, p, tmp.data(), p, R.data, R.ld);
    return R;
  }
  if (A.data != R.data) {
    const int64_t T = details::tileEdge(128);
    const int64_t tr = (p + T - 1) / T, tc = (q + T - 1) / T;
    details::parallelFor(
        tr * tc,
        [&](int64_t b, int64_t e) {
          std::vector<double> s(static_cast<std::size_t>(T * T));
          for (int64_t t = b; t < e; ++t) {
            // Tiles are numbered row by row: with tc = 3, t = 7 is tile row 2, column 1. Each t
            // writes its own tile of R, so the tasks need no locking.
            const int64_t r0 = (t / tc) * T, c0 = (t % tc) * T;
            const int64_t h = std::min(T, p - r0), w = std::min(T, q - c0);
            transposeBlock(h, w, A.data + r0 * A.ld + c0, A.ld, s.data(), h);
            details::copyMatrixData(w, h, s.data(), h, R.data + c0 * R.ld + r0, R.ld);
          }
        },
        details::planStatic(tr * tc, T * T));
    return R;
  }
  if (p == q) {
    const int64_t T = details::tileEdge(256);
    const int64_t m = (q + T - 1) / T;
    // One item per tile pair (h, v) with v <= h, diagonal included: m = 3 gives 6.
    const int64_t items = m * (m + 1) / 2;
    double* a = R.data;
    const int64_t ld = R.ld;
    details::parallelFor(
        items,
        [&](int64_t b, int64_t e) {
          std::vector<double> s(static_cast<std::size_t>(2 * T * T));
          for (int64_t it = b; it < e; ++it) {
            // Inverts it = h(h + 1)/2 + v: it = 4 gives floor(2.37) = 2, then v = 4 - 3 = 1. The
            // two loops correct any rounding of the square root.
            int64_t h = static_cast<int64_t>(std::floor(std::sqrt(2.0 * it + 0.25) - 0.5));
            while (h * (h + 1) / 2 > it) --h;
            while ((h + 1) * (h + 2) / 2 <= it) ++h;
            const int64_t v = it - h * (h + 1) / 2;
            const int64_t r0 = h * T, c0 = v * T;
            const int64_t hr = std::min(T, q - r0), wc = std::min(T, q - c0);
            double* first = s.data();
            double* second = s.data() + T * T;
            // first := tile(h, v)' (wc x hr), second := tile(v, h)' (hr x wc)
            transposeBlock(hr, wc, a + r0 * ld + c0, ld, first, hr);
            // The lower tile is already held in first, so it may be overwritten once the upper one
            // is in second. A diagonal tile is its own partner and needs only first.
            if (h != v) {
              transposeBlock(wc, hr, a + c0 * ld + r0, ld, second, wc);
              details::copyMatrixData(hr, wc, second, wc, a + r0 * ld + c0, ld);
            }
            details::copyMatrixData(wc, hr, first, hr, a + c0 * ld + r0, ld);
          }
        },
        details::planStatic(items, 2 * T * T));
    return R;
  }
  // In place but not square, elements have no pairwise swaps, so a full copy is used. The nested
  // call sees distinct storage and cannot come back here.
  Matrix tmp(q, p);
  transpose(A, tmp);
  details::copyMatrixData(q, p, tmp.data, tmp.ld, R.data, R.ld);
  return R;
}

}  // namespace linalg
}  // namespace k4core
}  // namespace qv
