// Triangular products: x := op(A) x through independent off-diagonal dot products, and
// the blocked in-place B := alpha op(A) B or alpha B op(A).

#include "linalg/Kernels.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <vector>

namespace qv {
namespace k4core {
namespace linalg {

// The off-diagonal dot products go into t while x is only read; a serial loop then adds the
// diagonal terms and overwrites x. Writing x inside the parallel loop would feed new values into
// rows still being computed. Both size checks come before x is touched.
void cblas_dtrmv(CBLAS_UPLO uplo, CBLAS_TRANSPOSE trans, CBLAS_DIAG diag, const Matrix& A, Vector& x) {
  using toolbox::exception::ErrMessage;
  using toolbox::exception::WrongArgumentException;
  if (A.rows != A.cols)
    QV_THROW(WrongArgumentException() << ErrMessage(
                 (qv::toolbox::text::classicFormat("DTRMV: input matrix should be square (%1% x %2% matrix given)") %
                  A.rows % A.cols)
                     .str()));
  const int64_t n = A.rows;
  if (x.size != n)
    QV_THROW(
        WrongArgumentException() << ErrMessage(
            (qv::toolbox::text::classicFormat("DTRMV: vector x(%1%) doesn't conform matrix A(%2%x%2%)") % x.size % n)
                .str()));
  if (n == 0) return;
  const bool upper = uplo == CblasUpper, tr = trans != CblasNoTrans;
  // One row has no off-diagonal part: the last when op(A) is upper triangular, the first when it
  // is lower. No k maps to it, so its entry keeps this 0.0.
  std::vector<double> t(static_cast<std::size_t>(n), 0.0);
  const double* a = A.data;
  const int64_t ld = A.ld;
  // Every k writes its own t[r], so the tasks need no lock. The dot products have 1 to n - 1
  // terms, n / 2 on average, which is the figure given to the plan.
  details::parallelFor(
      n - 1,
      [&](int64_t b, int64_t e) {
        for (int64_t k = b; k < e; ++k) {
          double s;
          int64_t r;
          // Each branch maps k to a row with exactly k + 1 off-diagonal terms. For n = 4, upper
          // and not transposed, k = 0 gives r = 2 and the single term A(2,3) * x(3), while k = 2
          // gives r = 0 and three terms. The transposed branches walk down a column of A, hence
          // the stride ld.
          if (!tr && upper) {
            r = n - 2 - k;
            s = details::dot4(n - r - 1, a + r * ld + r + 1, 1, x.data + (r + 1) * x.stride, x.stride);
          } else if (!tr) {
            r = k + 1;
            s = details::dot4(r, a + r * ld, 1, x.data, x.stride);
          } else if (upper) {
            r = k + 1;
            s = details::dot4(r, a + r, ld, x.data, x.stride);
          } else {
            r = n - 2 - k;
            s = details::dot4(n - r - 1, a + (r + 1) * ld + r, ld, x.data + (r + 1) * x.stride, x.stride);
          }
          t[static_cast<std::size_t>(r)] = s;
        }
      },
      details::planGuided(n - 1, n / 2));
  const bool unit = diag != CblasNonUnit;
  for (int64_t i = 0; i < n; ++i)
    x[i] = unit ? t[static_cast<std::size_t>(i)] + x[i] : a[i * ld + i] * x[i] + t[static_cast<std::size_t>(i)];
}

namespace {

// Applies the diagonal block D (k x k at d, row stride ld) to rows s.. of B (left side)
// or columns s.. of B (right side).
void diagonalBlock(bool left, bool upper, bool tr, bool unit, double alpha, int64_t k, const double* D, int64_t ld,
                   Matrix& B, int64_t s) {
  auto dd = [&](int64_t i) { return unit ? 1.0 : D[i * ld + i]; };
  const int64_t bc = B.cols;
  if (left) {
    auto run = [&](int64_t c0, int64_t c1) {
      auto row = [&](int64_t i) { return B.rowPtr(s + i); };
      // Row i gathers from rows j > i, so rows go top down and those sources still hold their old
      // values. The lower case runs bottom up for the same reason.
      if (!tr && upper) {
        for (int64_t i = 0; i < k; ++i) {
          double* bi = row(i);
          const double f = alpha * dd(i);
          for (int64_t c = c0; c < c1; ++c) bi[c] = f * bi[c];
          for (int64_t j = i + 1; j < k; ++j) {
            const double dij = D[i * ld + j];
            if (dij == 0.0) continue;
            const double g = alpha * dij;
            const double* bj = row(j);
            for (int64_t c = c0; c < c1; ++c) bi[c] += g * bj[c];
          }
        }
      } else if (!tr) {
        for (int64_t i = k - 1; i >= 0; --i) {
          double* bi = row(i);
          const double f = alpha * dd(i);
          for (int64_t c = c0; c < c1; ++c) bi[c] = f * bi[c];
          for (int64_t j = 0; j < i; ++j) {
            const double dij = D[i * ld + j];
            if (dij == 0.0) continue;
            const double g = alpha * dij;
            const double* bj = row(j);
            for (int64_t c = c0; c < c1; ++c) bi[c] += g * bj[c];
          }
        }
      } else if (upper) {
        // Here row i is scattered into the rows below it, which have already had their own alpha
        // and diagonal step and only need additions. t keeps alpha times the old row because bi is
        // scaled by the diagonal before the scatter. It holds 8 values, so a strip must not be
        // wider than 8 columns.
        double t[8];
        for (int64_t i = k - 1; i >= 0; --i) {
          double* bi = row(i);
          for (int64_t c = c0; c < c1; ++c) {
            bi[c] = alpha * bi[c];
            t[c - c0] = bi[c];
          }
          if (!unit)
            for (int64_t c = c0; c < c1; ++c) bi[c] = D[i * ld + i] * bi[c];
          for (int64_t j = i + 1; j < k; ++j) {
            const double dij = D[i * ld + j];
            if (dij == 0.0) continue;
            double* bj = row(j);
            for (int64_t c = c0; c < c1; ++c) bj[c] += dij * t[c - c0];
          }
        }
      } else {
        double t[8];
        for (int64_t j = 0; j < k; ++j) {
          double* bj = row(j);
          for (int64_t c = c0; c < c1; ++c) t[c - c0] = alpha * bj[c];
          for (int64_t i = 0; i < j; ++i) {
            const double dji = D[j * ld + i];
            if (dji == 0.0) continue;
            double* bi = row(i);
            for (int64_t c = c0; c < c1; ++c) bi[c] += dji * t[c - c0];
          }
          const double f = dd(j);
          for (int64_t c = c0; c < c1; ++c) bj[c] = f * t[c - c0];
        }
      }
    };
    // The transposed branches buffer a strip in t[8], so their width is fixed at 8; the others
    // need no buffer. With bc = 20 and E = 8 there are 3 tasks, for columns 0-7, 8-15 and 16-19,
    // the last one cut short by std::min.
    int64_t E;
    if (tr)
      E = 8;
    else
      E = details::rowChunkSize(bc, k, details::defaultParts(), true);
    const int64_t tasks = (bc + E - 1) / E;
    details::parallelFor(
        tasks,
        [&](int64_t b, int64_t e) {
          for (int64_t q = b; q < e; ++q) run(q * E, std::min(bc, (q + 1) * E));
        },
        details::planStatic(tasks, k * k * E));
    return;
  }
  details::parallelFor(
      B.rows,
      [&](int64_t b, int64_t e) {
        for (int64_t r = b; r < e; ++r) {
          double* br = B.rowPtr(r) + s;
          if (!tr && upper) {
            // Column i is pushed into columns j > i, which were visited earlier and already carry
            // alpha and their diagonal factor. In ascending order the additions would land in
            // columns not yet scaled and be multiplied as well.
            for (int64_t i = k - 1; i >= 0; --i) {
              if (br[i] == 0.0) continue;
              const double x = alpha * br[i];
              br[i] = dd(i) * x;
              if (x != 0.0)
                for (int64_t j = i + 1; j < k; ++j) br[j] += x * D[i * ld + j];
            }
          } else if (!tr) {
            for (int64_t i = 0; i < k; ++i) {
              const double x = alpha * br[i];
              if (x != 0.0)
                for (int64_t j = 0; j < i; ++j) br[j] += x * D[i * ld + j];
              br[i] = dd(i) * x;
            }
          } else if (upper) {
            // The transposed cases gather instead: columns j > i are read before this loop reaches
            // them, so they are still old, and alpha is applied once to the complete sum.
            for (int64_t i = 0; i < k; ++i) {
              double sum = 0.0;
              for (int64_t j = i + 1; j < k; ++j) sum += br[j] * D[i * ld + j];
              br[i] = alpha * (dd(i) * br[i] + sum);
            }
          } else {
            for (int64_t i = k - 1; i >= 0; --i) {
              double sum = 0.0;
              for (int64_t j = 0; j < i; ++j) sum += br[j] * D[i * ld + j];
              br[i] = alpha * (dd(i) * br[i] + sum);
            }
          }
        }
      },
      details::planStatic(B.rows, k * k));
}

}  // namespace

// Works on one block of w rows or columns of B at a time: diagonalBlock multiplies it by its own
// triangle, then cblas_dgemm adds the rectangular rest. B is overwritten as it goes, so blocks
// must be visited in an order that leaves those still to be read unchanged.
void cblas_dtrmm(CBLAS_SIDE side, CBLAS_UPLO uplo, CBLAS_TRANSPOSE trans, CBLAS_DIAG diag, double alpha,
                 const Matrix& A, Matrix& B) {
  if (A.rows != A.cols)
    QV_THROW(NonSquareMatrix() << toolbox::exception::ErrMessage("DTRMM: matrix A should be square"));
  const bool left = side == CblasLeft, upper = uplo == CblasUpper, tr = trans != CblasNoTrans;
  const bool unit = diag != CblasNonUnit;
  if (left ? A.rows != B.rows : A.rows != B.cols) QV_THROW(UnconformedDimensions());
  if (B.rows == 0 || B.cols == 0) return;
  // B is cleared without reading A, so a NaN or infinity in either matrix leaves no trace in the
  // result.
  if (alpha == 0.0) {
    B.fill(0.0);
    return;
  }
  const int64_t n = A.rows;
  const int64_t w = details::tileEdge(64);
  // Downward (rightward) when the block's contributions come from later rows (columns).
  const bool forward = left ? (upper != tr) : (upper == tr);
  auto Ablock = [&](int64_t r0, int64_t r1, int64_t c0, int64_t c1) {
    return Matrix(r1 - r0, c1 - c0, A.data + r0 * A.ld + c0, A.ld);
  };
  auto Brows = [&](int64_t r0, int64_t r1) { return Matrix(r1 - r0, B.cols, B.data + r0 * B.ld, B.ld); };
  auto Bcols = [&](int64_t c0, int64_t c1) { return Matrix(B.rows, c1 - c0, B.data + c0, B.ld); };
  auto visit = [&](int64_t s) {
    const int64_t e = std::min(n, s + w);
    if (e <= s) return;
    // This must precede the dgemm call: it scales the block in place, and contributions added
    // earlier would be multiplied by the triangle too. The factor 1.0 given to dgemm keeps this
    // result and adds to it.
    diagonalBlock(left, upper, tr, unit, alpha, e - s, A.data + s * A.ld + s, A.ld, B, s);
    if (left) {
      Matrix bs = Brows(s, e);
      if (!tr && upper)
        cblas_dgemm(false, false, alpha, Ablock(s, e, e, n), Brows(e, n), 1.0, bs);
      else if (!tr)
        cblas_dgemm(false, false, alpha, Ablock(s, e, 0, s), Brows(0, s), 1.0, bs);
      else if (upper)
        cblas_dgemm(true, false, alpha, Ablock(0, s, s, e), Brows(0, s), 1.0, bs);
      else
        cblas_dgemm(true, false, alpha, Ablock(e, n, s, e), Brows(e, n), 1.0, bs);
    } else {
      Matrix bs = Bcols(s, e);
      if (!tr && upper)
        cblas_dgemm(false, false, alpha, Bcols(0, s), Ablock(0, s, s, e), 1.0, bs);
      else if (!tr)
        cblas_dgemm(false, false, alpha, Bcols(e, n), Ablock(e, n, s, e), 1.0, bs);
      else if (upper)
        cblas_dgemm(false, true, alpha, Bcols(e, n), Ablock(s, e, e, n), 1.0, bs);
      else
        cblas_dgemm(false, true, alpha, Bcols(0, s), Ablock(s, e, 0, s), 1.0, bs);
    }
  };
  if (forward) {
    for (int64_t s = 0; s < n; s += w) visit(s);
  } else {
    // Starts at the last tile boundary: n = 150 and w = 64 give s = 128, 64, 0. When w divides n,
    // the first s equals n and visit returns at once on the empty block.
    for (int64_t s = (n / w) * w; s >= 0; s -= w) visit(s);
  }
}

}  // namespace linalg
}  // namespace k4core
}  // namespace qv
