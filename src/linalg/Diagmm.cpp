// Product of a (rectangular, possibly off-centre) diagonal matrix with a general matrix.

#include "linalg/Kernels.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>

namespace qv {
namespace k4core {
namespace linalg {

namespace {

// Adds a scaled product of a diagonal matrix D and a general matrix A into C, with D on either
// side and either operand optionally transposed. The outer routine checks markers and shapes,
// scales all of C by beta, and works out which part of D its diagonal crosses. It then cuts A and
// C down to the rows or columns that diagonal reaches, so the inner kernel sees a plain square
// diagonal starting at d[0]. The kernel only accumulates, which is why the beta scaling must come
// first. Transposed and column-scaling loops run in tiles of kBlock by kBlock elements.
constexpr int64_t kBlock = 32;

}  // namespace

namespace details {

// Takes the shapes after any transpose has been applied; formula only fills in the error text.
void checkMatrixConformance(int64_t leftRows, int64_t leftCols, int64_t rightRows, int64_t rightCols, int64_t cRows,
                            int64_t cCols, const char* formula) {
  if (leftRows != cRows || rightCols != cCols || leftCols != rightRows)
    throwWrongArgument(
        (qv::toolbox::text::classicFormat("Unconformed matrix dimensions for %1% operation") % formula).str());
}

// Adds alpha * D * op(A) or alpha * op(A) * D to C, where D is square and its entry j is d[j *
// incD]. Since such a D keeps the shape, op(A) and C must match exactly.
void cblas_diagmm(CBLAS_SIDE side, CBLAS_TRANSPOSE transA, double alpha, const double* d, int64_t incD, const Matrix& A,
                  Matrix C) {
  const bool ta = transA == CblasTrans;
  const int64_t ar = ta ? A.cols : A.rows, ac = ta ? A.rows : A.cols;
  if (ar != C.rows || ac != C.cols)
    throwWrongArgument((qv::toolbox::text::classicFormat(
                            "Unconformed matrix dimensions: A%5%is %1%-by-%2% while C is %3%-by-%4% dimensional") %
                        A.rows % A.cols % C.rows % C.cols % (ta ? "' " : " "))
                           .str());
  if (C.rows == 0 || C.cols == 0 || alpha == 0.0) return;
  if (side == CblasLeft) {
    if (transA == CblasNoTrans) {
      for (int64_t j = 0; j < C.rows; ++j) {
        // Row j of the result is row j of A times one factor, so whole rows are updated in storage
        // order. A zero factor skips the row, and Inf or NaN in that row of A then never reaches
        // C.
        const double f = alpha * d[j * incD];
        if (f == 0.0) continue;
        double* c = C.rowPtr(j);
        const double* a = A.rowPtr(j);
        for (int64_t i = 0; i < C.cols; ++i) c[i] = c[i] + f * a[i];
      }
    } else if (transA == CblasTrans) {
      // C is walked along rows while A is walked down columns; tiling keeps both within a small
      // region at a time.
      for (int64_t rb = 0; rb < C.rows; rb += kBlock)
        for (int64_t cb = 0; cb < C.cols; cb += kBlock)
          for (int64_t j = rb; j < std::min(C.rows, rb + kBlock); ++j) {
            const double u = alpha * d[j * incD];
            if (u == 0.0) continue;
            for (int64_t c = cb; c < std::min(C.cols, cb + kBlock); ++c) C(j, c) = C(j, c) + u * A(c, j);
          }
    } else {
      throwWrongArgument("Invalid or unsupported transpose marker");
    }
  } else if (side == CblasRight) {
    if (transA == CblasNoTrans) {
      if (alpha != 1.0) {
        for (int64_t rb = 0; rb < C.rows; rb += kBlock)
          for (int64_t cb = 0; cb < C.cols; cb += kBlock)
            for (int64_t h = cb; h < std::min(C.cols, cb + kBlock); ++h) {
              // On the right, entry h scales column h, so the factor is computed once per column
              // in each tile.
              const double v = alpha * d[h * incD];
              if (v == 0.0) continue;
              for (int64_t r = rb; r < std::min(C.rows, rb + kBlock); ++r) C(r, h) = C(r, h) + v * A(r, h);
            }
      } else {
        for (int64_t j = 0; j < C.rows; ++j)
          for (int64_t i = 0; i < C.cols; ++i) C(j, i) = C(j, i) + d[i * incD] * A(j, i);
      }
    } else if (transA == CblasTrans) {
      for (int64_t rb = 0; rb < C.rows; rb += kBlock)
        for (int64_t cb = 0; cb < C.cols; cb += kBlock)
          for (int64_t g = cb; g < std::min(C.cols, cb + kBlock); ++g) {
            const double u = alpha * d[g * incD];
            if (u == 0.0) continue;
            for (int64_t r = rb; r < std::min(C.rows, rb + kBlock); ++r) C(r, g) = C(r, g) + u * A(g, r);
          }
    } else {
      throwWrongArgument("Invalid or unsupported transpose marker");
    }
  } else {
    throwWrongArgument("Invalid or unsupported left/right side marker");
  }
}

}  // namespace details

// D is m-by-n with its entries on diagonal k, above the main one for positive k and below it for
// negative k.
void cblas_diagmm(CBLAS_SIDE side, CBLAS_TRANSPOSE transD, CBLAS_TRANSPOSE transA, double alpha, int64_t m, int64_t n,
                  int64_t k, const double* d, int64_t incD, const Matrix& A, double beta, Matrix& C) {
  if (side != CblasLeft && side != CblasRight) throwWrongArgument("Invalid BLAS left/right side marker");
  if (transD != CblasNoTrans && transD != CblasTrans)
    throwWrongArgument("Invalid BLAS transpose marker for diagonal matrix D");
  if (transA != CblasNoTrans && transA != CblasTrans)
    throwWrongArgument("Invalid BLAS transpose marker for general matrix A");
  const bool tD = transD == CblasTrans, tA = transA == CblasTrans;
  const int64_t dr = tD ? n : m, dc = tD ? m : n;
  const int64_t opr = tA ? A.cols : A.rows, opc = tA ? A.rows : A.cols;
  static const char* const kFormulas[8] = {"C = alpha * D * A + beta * C",  "C = alpha * D * A' + beta * C",
                                           "C = alpha * D' * A + beta * C", "C = alpha * D' * A' + beta * C",
                                           "C = alpha * A * D + beta * C",  "C = alpha * A' * D + beta * C",
                                           "C = alpha * A * D' + beta * C", "C = alpha * A' * D' + beta * C"};
  // Bit 4 is the side, 2 is D's transpose and 1 is A's: right side with only A transposed gives 4
  // + 0 + 1 = 5, "A' * D".
  const char* formula = kFormulas[(side == CblasRight ? 4 : 0) + (tD ? 2 : 0) + (tA ? 1 : 0)];
  // Conformance is checked before C is touched, so a mismatch leaves C as it was.
  if (side == CblasLeft)
    details::checkMatrixConformance(dr, dc, opr, opc, C.rows, C.cols, formula);
  else
    details::checkMatrixConformance(opr, opc, dr, dc, C.rows, C.cols, formula);
  // Filling instead of multiplying by zero keeps old NaN or Inf values out of the result.
  if (beta == 0.0)
    C.fill(0.0);
  else if (beta != 1.0)
    C *= beta;
  // Stored diagonal entries e = 0..len-1 sit at D(rowOf(e), colOf(e)).
  const int64_t len = k >= 0 ? std::min(m, n - k) : std::min(m + k, n);
  // A diagonal wholly outside D contributes nothing, but C has already been scaled by beta as
  // required.
  if (len <= 0) return;
  // For m = 4, n = 6, k = 3, len is min(4, 3) = 3 and the entries sit at (0,3), (1,4), (2,5).
  const int64_t dRow0 = k >= 0 ? 0 : -k, dCol0 = k >= 0 ? k : 0;
  // op(D)(i, j): rows and columns of op(D) where entry e sits.
  const int64_t opRow0 = tD ? dCol0 : dRow0, opCol0 = tD ? dRow0 : dCol0;
  if (side == CblasLeft) {
    // C(opRow0 + e, .) += alpha * d[e] * op(A)(opCol0 + e, .)
    Matrix cView = C.subarray(opRow0, opRow0 + len - 1, 0, C.cols - 1);
    // The kernel applies transA itself, so rows of op(A) are selected here as columns of the
    // stored A when it is transposed.
    Matrix aView =
        tA ? A.subarray(0, A.rows - 1, opCol0, opCol0 + len - 1) : A.subarray(opCol0, opCol0 + len - 1, 0, A.cols - 1);
    if (C.cols == 0) return;
    details::cblas_diagmm(CblasLeft, transA, alpha, d, incD, aView, cView);
  } else {
    // C(., opCol0 + e) += alpha * op(A)(., opRow0 + e) * d[e]
    Matrix cView = C.subarray(0, C.rows - 1, opCol0, opCol0 + len - 1);
    // Here op(A)'s columns pair with op(D)'s rows, hence opRow0 for A and opCol0 for C.
    Matrix aView =
        tA ? A.subarray(opRow0, opRow0 + len - 1, 0, A.cols - 1) : A.subarray(0, A.rows - 1, opRow0, opRow0 + len - 1);
    if (C.rows == 0) return;
    details::cblas_diagmm(CblasRight, transA, alpha, d, incD, aView, cView);
  }
}

}  // namespace linalg
}  // namespace k4core
}  // namespace qv
