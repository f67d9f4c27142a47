/*
 * Folds a matrix that arrives as blocks and single elements into a dense result, without ever
 * storing it. The shared constructor scales C once, before anything arrives; after that each call
 * only adds its alpha-weighted share, so pieces may come in any order, with rounding the only
 * difference. Single elements and most blocks end in updateLine, while two block cases use dot
 * products where those run along contiguous rows. Positions are turned into pointers without a
 * range check, so a producer must stay within rows() and cols().
 */
#include "linalg/SparseGemm.h"

#include "linalg/Kernels.h"

#include <algorithm>
#include <cmath>

namespace qv {
namespace k4core {
namespace linalg {

namespace {

// y := v * x + y over a line of len elements (x + y when v is 1); skipped when v is 0.
void updateLine(int64_t len, double v, const double* x, int64_t incx, double* y, int64_t incy) {
  // A zero factor leaves y unchanged even where x holds NaN or infinity.
  if (len == 0 || v == 0.0) return;
  int64_t i = 0;
  if (v == 1.0) {
    // Four elements per pass, the rest one by one: a length of 6 takes one pass and then elements
    // 4 and 5.
    for (; i + 3 < len; i += 4) {
      y[i * incy] = x[i * incx] + y[i * incy];
      y[(i + 1) * incy] = x[(i + 1) * incx] + y[(i + 1) * incy];
      y[(i + 2) * incy] = x[(i + 2) * incx] + y[(i + 2) * incy];
      y[(i + 3) * incy] = x[(i + 3) * incx] + y[(i + 3) * incy];
    }
    for (; i < len; ++i) y[i * incy] = x[i * incx] + y[i * incy];
    return;
  }
  for (; i + 3 < len; i += 4) {
    y[i * incy] = v * x[i * incx] + y[i * incy];
    y[(i + 1) * incy] = v * x[(i + 1) * incx] + y[(i + 1) * incy];
    y[(i + 2) * incy] = v * x[(i + 2) * incx] + y[(i + 2) * incy];
    y[(i + 3) * incy] = v * x[(i + 3) * incx] + y[(i + 3) * incy];
  }
  for (; i < len; ++i) y[i * incy] = v * x[i * incx] + y[i * incy];
}

// Rows 0..m-1, columns 0..n-1 of C: zeros for beta 0, untouched for 1, else scaled.
void scaleResult(int64_t m, int64_t n, double beta, double* C, int64_t ldC) {
  if (beta == 1.0) return;
  for (int64_t i = 0; i < m; ++i) {
    double* c = C + i * ldC;
    // Zero is a fill and not a product, so NaN or undefined contents of C do not survive. Only n
    // columns are written; anything between n and ldC stays as it was.
    if (beta == 0.0) {
      std::fill(c, c + n, 0.0);
      continue;
    }
    int64_t j = 0;
    for (; j + 7 < n; j += 8)
      for (int q = 0; q < 8; ++q) c[j + q] = beta * c[j + q];
    for (; j + 3 < n; j += 4)
      for (int q = 0; q < 4; ++q) c[j + q] = beta * c[j + q];
    for (; j < n; ++j) c[j] = beta * c[j];
  }
}

}  // namespace

StreamedProduct::StreamedProduct(bool tA, bool tB, int64_t m_, int64_t n_, int64_t k_, double alpha_,
                                 const double* dense_, int64_t ldDense_, double beta_, double* C_, int64_t ldC_)
    : transA(tA),
      transB(tB),
      m(m_),
      n(n_),
      k(k_),
      alpha(alpha_),
      beta(beta_),
      dense(dense_),
      ldDense(ldDense_),
      C(C_),
      ldC(ldC_) {
  // This has to happen exactly once and before the first block, since later calls only add to C.
  scaleResult(m, n, beta, C, ldC);
}

SparseLeftGEMM::SparseLeftGEMM(bool tA, bool tB, int64_t m_, int64_t n_, int64_t k_, double alpha_, const double* B,
                               int64_t ldB, double beta_, double* C_, int64_t ldC_)
    : StreamedProduct(tA, tB, m_, n_, k_, alpha_, B, ldB, beta_, C_, ldC_) {}

// The shape is that of the streamed matrix as sent, before op: k by m when transA is set.
int64_t SparseLeftGEMM::rows() { return transA ? k : m; }
int64_t SparseLeftGEMM::cols() { return transA ? m : k; }

void SparseLeftGEMM::processElement(int64_t r, int64_t c, double x) {
  const double v = alpha * x;
  // With transA, element (2, 5) acts at (5, 2) of op(A): it adds row 2 of op(B) to row 5 of C.
  const int64_t cr = transA ? c : r, br = transA ? r : c;
  // Row br of op(dense): a row of dense, or a column of dense when transB.
  updateLine(n, v, transB ? dense + br : dense + br * ldDense, transB ? ldDense : 1, C + cr * ldC, 1);
}

void SparseLeftGEMM::processBlock(int64_t r0, int64_t c0, int64_t nr, int64_t nc, const double* src, int64_t ld) {
  if (!transA && !transB) {
    for (int64_t i = 0; i < nr; ++i)
      for (int64_t j = 0; j < nc; ++j)
        updateLine(n, alpha * src[i * ld + j], dense + (c0 + j) * ldDense, 1, C + (r0 + i) * ldC, 1);
  } else if (!transA) {
    for (int64_t i = 0; i < nr; ++i) {
      double* c = C + (r0 + i) * ldC;
      // Row t of dense is column t of op(B), so a dot product with the source row reads both
      // contiguously. updateLine would have to step through dense by ldDense.
      for (int64_t t = 0; t < n; ++t) {
        const double d = details::dot4(nc, src + i * ld, 1, dense + t * ldDense + c0, 1);
        c[t] = d * alpha + c[t];
      }
    }
  } else if (!transB) {
    for (int64_t i = 0; i < nr; ++i)
      for (int64_t j = 0; j < nc; ++j)
        updateLine(n, alpha * src[i * ld + j], dense + (r0 + i) * ldDense, 1, C + (c0 + j) * ldC, 1);
  } else {
    // With both flags set the needed row of op(B) is a column of dense, read at stride ldDense.
    // Keeping j outermost stays on one row of C while the source rows go by.
    for (int64_t j = 0; j < nc; ++j)
      for (int64_t i = 0; i < nr; ++i)
        updateLine(n, alpha * src[i * ld + j], dense + r0 + i, ldDense, C + (c0 + j) * ldC, 1);
  }
}

SparseRightGEMM::SparseRightGEMM(bool tA, bool tB, int64_t m_, int64_t n_, int64_t k_, double alpha_, const double* A,
                                 int64_t ldA, double beta_, double* C_, int64_t ldC_)
    : StreamedProduct(tA, tB, m_, n_, k_, alpha_, A, ldA, beta_, C_, ldC_) {}

int64_t SparseRightGEMM::rows() { return transB ? n : k; }
int64_t SparseRightGEMM::cols() { return transB ? k : n; }

void SparseRightGEMM::processElement(int64_t r, int64_t c, double x) {
  const double v = alpha * x;
  // Element (r, c) sits at (s, t) of op(B) and adds column s of op(A) to column t of C, which is
  // why C is stepped by ldC.
  const int64_t s = transB ? c : r, t = transB ? r : c;
  // Column s of op(A): a column of A, or a row of A when transA.
  updateLine(m, v, transA ? dense + s * ldDense : dense + s, transA ? 1 : ldDense, C + t, ldC);
}

void SparseRightGEMM::processBlock(int64_t r0, int64_t c0, int64_t nr, int64_t nc, const double* src, int64_t ld) {
  if (transA && transB) {
    for (int64_t i = 0; i < nr; ++i)
      for (int64_t j = 0; j < nc; ++j)
        updateLine(m, alpha * src[i * ld + j], dense + (c0 + j) * ldDense, 1, C + r0 + i, ldC);
  } else if (transA) {
    // Here each dense element is the factor and a whole source row the line, so both the source
    // and C are walked contiguously.
    for (int64_t l = 0; l < m; ++l)
      for (int64_t i = 0; i < nr; ++i)
        updateLine(nc, alpha * dense[(r0 + i) * ldDense + l], src + i * ld, 1, C + l * ldC + c0, 1);
  } else if (transB) {
    for (int64_t l = 0; l < m; ++l) {
      double* c = C + l * ldC;
      for (int64_t i = 0; i < nr; ++i) {
        const double d = details::dot4(nc, dense + l * ldDense + c0, 1, src + i * ld, 1);
        c[r0 + i] = d * alpha + c[r0 + i];
      }
    }
  } else {
    // If the cache size is in bytes, this is the number of doubles that fill half of it: 32768
    // gives 2048.
    const int64_t q = details::l1CacheSize() / 16;
    auto apply = [&](int64_t i0, int64_t i1, int64_t start, int64_t width) {
      for (int64_t l = 0; l < m; ++l)
        for (int64_t i = i0; i < i1; ++i)
          updateLine(width, alpha * dense[l * ldDense + r0 + i], src + i * ld + start, 1, C + l * ldC + c0 + start, 1);
    };
    // nr source rows and one row of C, each nc wide, fit together, so one pass is enough.
    if (nc * (nr + 1) <= q) {
      apply(0, nr, 0, nc);
      return;
    }
    int64_t W, H;
    // d is the width at which all nr rows and one row of C still fit. For q = 2048, 15 rows give d
    // = 128 and tiles of 128 columns by all 15 rows. With 300 rows d is 6, too narrow, so the tile
    // is made 8 * 16 = 128 columns wide and 2048 / 128 = 16 rows high.
    const int64_t d = q / (nr + 1);
    if (d < 9) {
      W = 8 * static_cast<int64_t>(std::ceil(std::sqrt(static_cast<double>(q / 8))));
      H = q / W;
    } else {
      W = 8 * (d / 8);
      H = nr;
    }
    const int64_t step = std::max<int64_t>(W, 8), group = std::max<int64_t>(H, 1);
    // Tiles at the edges are cut short: 300 columns at step 128 give widths 128, 128 and 44. Row
    // groups ascend, so each element of C receives its terms in the same order as in a single
    // pass.
    for (int64_t g = 0; g < nr; g += group)
      for (int64_t start = 0; start < nc; start += step)
        apply(g, std::min(nr, g + group), start, std::min(nc - start, step));
  }
}

}  // namespace linalg
}  // namespace k4core
}  // namespace qv
