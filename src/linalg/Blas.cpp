// Level-1 kernels: scaled additions, dot products, scaling, norms, the quadratic form,
// triangle mirroring and finiteness tests.

#include "linalg/Kernels.h"
#include "linalg/LaneDot.h"
#include "linalg/ScaledSquares.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace qv {
namespace k4core {
namespace linalg {

namespace details {

double dot4(int64_t n, const double* x, int64_t incx, const double* y, int64_t incy) {
  return laneDot(n, x, incx, y, incy);
}

}  // namespace details

// The size check comes first, so mismatched vectors throw even when alpha is 0. After that, alpha
// = 0 leaves y untouched, and a NaN or infinity in x then does not reach it.
void cblas_daxpy(double alpha, const Vector& x, Vector& y) {
  if (x.size != y.size) QV_THROW(UnconformedDimensions());
  if (alpha == 0.0 || y.size == 0) return;
  const int64_t n = y.size;
  double* py = y.data;
  const double* px = x.data;
  if (x.stride == 1 && y.stride == 1) {
    if (alpha == 1.0)
      for (int64_t i = 0; i < n; ++i) py[i] = py[i] + px[i];
    else
      for (int64_t i = 0; i < n; ++i) py[i] = py[i] + alpha * px[i];
  } else {
    for (int64_t i = 0; i < n; ++i) py[i * y.stride] = py[i * y.stride] + alpha * px[i * x.stride];
  }
}

// Adds alpha * A, or alpha * A' when trans is set, to B. Every tile updates its own rectangle of B
// and only reads A. A transposed call must not let A and B share storage, because one tile could
// then read elements another has already updated.
void _cblas_daxpy(bool trans, double alpha, const Matrix& A, Matrix& B) {
  const int64_t ar = trans ? A.cols : A.rows, ac = trans ? A.rows : A.cols;
  if (ar != B.rows || ac != B.cols) QV_THROW(UnconformedDimensions());
  if (alpha == 0.0 || B.rows == 0 || B.cols == 0) return;
  details::runTiles(B.rows, B.cols, details::tileEdge(128), [&](int64_t r0, int64_t r1, int64_t c0, int64_t c1) {
    for (int64_t i = r0; i < r1; ++i) {
      double* pb = B.rowPtr(i);
      if (trans)
        for (int64_t j = c0; j < c1; ++j) pb[j] = pb[j] + alpha * A(j, i);
      else
        for (int64_t j = c0; j < c1; ++j) pb[j] = pb[j] + alpha * A(i, j);
    }
  });
}

double cblas_dot(const Vector& x, const Vector& y) {
  if (x.size != y.size) QV_THROW(UnconformedDimensions());
  return details::dot4(x.size, x.data, x.stride, y.data, y.stride);
}

// Scaling by 0 is still a multiplication, not a fill: an infinity or NaN in x becomes NaN instead
// of 0.
void cblas_dscal(double alpha, Vector& x) {
  for (int64_t i = 0; i < x.size; ++i) x.data[i * x.stride] = alpha * x.data[i * x.stride];
}

void cblas_dscal(double alpha, Matrix& A) {
  if (A.rows == 0 || A.cols == 0) return;
  details::runTiles(A.rows, A.cols, details::tileEdge(64), [&](int64_t r0, int64_t r1, int64_t c0, int64_t c1) {
    for (int64_t i = r0; i < r1; ++i) {
      double* p = A.rowPtr(i);
      for (int64_t j = c0; j < c1; ++j) p[j] = alpha * p[j];
    }
  });
}

double cblas_dnrm2(const Vector& x) { return details::scaledNorm(x.size, x.data, x.stride); }

double cblas_dasum(int64_t n, const double* x, int64_t incx) {
  if (n <= 0) return 0.0;
  double s = 0.0;
  if (incx == 1) {
    int64_t i = 0;
    // Four absolute values are added together before they join s, so the rounding can differ
    // slightly from the strided loop below, which adds them one at a time.
    for (; i + 3 < n; i += 4)
      s += ((std::fabs(x[i + 1]) + std::fabs(x[i])) + std::fabs(x[i + 2])) + std::fabs(x[i + 3]);
    for (; i < n; ++i) s += std::fabs(x[i]);
  } else {
    for (int64_t i = 0; i < n; ++i) s += std::fabs(x[i * incx]);
  }
  return s;
}

// Divides the data by divisor without forming 1 / divisor, which could overflow or underflow. The
// quotient cnum / cden is applied in steps until what remains is representable. For divisor 1e-310
// the data is first multiplied by bignum and cnum becomes 2.2e-308; the last factor is then
// 2.2e-308 / 1e-310, about 222.5, and together they make 1e310.
void scaleSafely(int64_t n, double divisor, double* data, int64_t stride) {
  if (n <= 0) return;
  const double smlnum = 2.2250738585072014e-308, bignum = 4.49423283715579e307;
  auto mul = [&](double f) {
    for (int64_t i = 0; i < n; ++i) data[i * stride] *= f;
  };
  double cden = divisor, cnum = 1.0;
  for (;;) {
    const double cden1 = cden * smlnum;
    // A divisor above about 4.5e307 comes here: 1e308 scales the data by smlnum, leaves cden at
    // about 2.2, and the next round ends the loop.
    if (std::fabs(cden1) > std::fabs(cnum) && cnum != 0.0) {
      mul(smlnum);
      if (cden1 == cden || std::isnan(cden)) return;
      cden = cden1;
      continue;
    }
    const double cnum1 = cnum * smlnum;
    if (std::fabs(cnum1) > std::fabs(cden)) {
      mul(bignum);
      if (cnum1 == cnum || std::isnan(cnum1)) return;
      cnum = cnum1;
      continue;
    }
    break;
  }
  mul(cnum / cden);
}

// Reads the full matrix, not one triangle, so A need not be symmetric. Rows are split into m
// chunks of c, the last one possibly shorter: n = 10 and c = 4 give rows 0-3, 4-7 and 8-9.
double xtAx(const Matrix& A, const Vector& x) {
  const int64_t n = x.size;
  if (A.rows != n || A.cols != n) QV_THROW(UnconformedDimensions());
  if (n == 0) return 0.0;
  const int64_t c = details::rowChunkSize(n, n, details::defaultParts(), false);
  const int64_t m = (n + c - 1) / c;
  std::vector<double> partial(static_cast<std::size_t>(m), 0.0);
  details::parallelFor(
      m,
      [&](int64_t b, int64_t e) {
        for (int64_t k = b; k < e; ++k) {
          double s = 0.0;
          for (int64_t i = k * c; i < std::min((k + 1) * c, n); ++i)
            s += details::dot4(n, A.rowPtr(i), 1, x.data, x.stride) * x[i];
          // Each chunk writes only its own slot, so no locking is needed. The slots are added in
          // chunk order afterwards, which keeps the rounding independent of which thread finishes
          // first.
          partial[static_cast<std::size_t>(k)] = s;
        }
      },
      details::planStatic(m, n * c));
  double total = 0.0;
  for (double p : partial) total += p;
  return total;
}

namespace {
void mirrorTriangle(int64_t n, double* a, int64_t ld, bool lowerToUpper) {
  if (n == 0) return;
  const int64_t T = details::tileEdge(128);
  const int64_t m = (n + T - 1) / T;
  // Tile row u mirrors its tiles (u, v), v <= u: what it writes no other tile row reads or
  // writes, so the rows (whose costs grow with u) run on the pool. Plain copies.
  details::parallelForDealt(
      m,
      [&](int64_t u) {
        for (int64_t v = 0; v <= u; ++v) {
          const int64_t r0 = u * T, r1 = std::min(n, r0 + T), c0 = v * T, c1 = std::min(n, c0 + T);
          // The bound min(c1, i) stops before the diagonal. It cuts the diagonal tile u = v down
          // to its strict lower part and leaves tiles further left whole.
          for (int64_t i = r0; i < r1; ++i)
            for (int64_t j = c0; j < std::min(c1, i); ++j) {
              if (lowerToUpper)
                a[j * ld + i] = a[i * ld + j];
              else
                a[i * ld + j] = a[j * ld + i];
            }
        }
      },
      details::planStatic(m, (m + 1) / 2 * T * T * 4));
}
}  // namespace

void copyLowerToUpper(int64_t n, double* data, int64_t ld) { mirrorTriangle(n, data, ld, true); }
void copyUpperToLower(int64_t n, double* data, int64_t ld) { mirrorTriangle(n, data, ld, false); }

namespace {
// A double whose exponent bits are all ones is an infinity or a NaN. Testing the bits keeps the
// answer right even where the compiler may assume that such values do not occur.
inline bool finiteBits(double v) {
  uint64_t u;
  std::memcpy(&u, &v, sizeof u);
  return (u & 0x7FF0000000000000ull) != 0x7FF0000000000000ull;
}
}  // namespace

// Stops at the first element that is not finite; an empty matrix counts as finite.
bool allFinite(const Matrix& A) {
  for (int64_t i = 0; i < A.rows; ++i)
    for (int64_t j = 0; j < A.cols; ++j)
      if (!finiteBits(A(i, j))) return false;
  return true;
}

bool allFinite(const Vector& x) {
  for (int64_t i = 0; i < x.size; ++i)
    if (!finiteBits(x[i])) return false;
  return true;
}

}  // namespace linalg
}  // namespace k4core
}  // namespace qv
