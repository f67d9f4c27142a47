/*
 * Provides dense building blocks: sums of products accumulated as a running mean, in-place column
 * scaling spread over threads, a product built from the eigenvectors of a symmetric matrix, and
 * constant filling of Hessian blocks. The two dot products share runningMean, and accurate_dot2
 * reduces its zero-coefficient cases to simpler ones; the other functions stand alone.
 */
#include "tarn/model/DenseHelpers.h"

#include "linalg/Exceptions.h"
#include "linalg/Kernels.h"
#include "linalg/lapack/Lapack.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"
#include "toolbox/parallel/Topology.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace qv {
namespace k4core {

namespace la = linalg;

namespace {

// The running mean over n terms, four terms per update when blocked.
template <class Term>
double runningMean(int64_t n, bool blocked, const Term& term) {
  double m = 0;
  int64_t k = 0;
  if (blocked) {
    for (; k + 4 <= n; k += 4) {
      const double t1 = term(k), t2 = term(k + 1), t3 = term(k + 2), t4 = term(k + 3);
      // Adds the four deviations from the old mean, divided by the new count. Terms 1, 2, 3, 4
      // give m = 10 / 4 = 2.5; a fifth term 5 gives 2.5 + 2.5 / 5 = 3, and the function returns 5
      // * 3 = 15, the sum.
      m = m + (((t1 - m) + (t2 - m)) + (t3 - m) + (t4 - m)) / static_cast<double>(k + 4);
    }
  }
  for (; k < n; ++k) m = m + (term(k) - m) / static_cast<double>(k + 1);
  return static_cast<double>(n) * m;
}

}  // namespace

double accurate_dot(const la::Vector& x, const la::Vector& y) {
  if (x.size != y.size) QV_THROW(la::UnconformedDimensions());
  return runningMean(x.size, x.stride == 1 && y.stride == 1, [&](int64_t i) { return x[i] * y[i]; });
}

double accurate_dot2(const la::Vector& a, double alpha, const la::Vector& b, const la::Vector& c, double beta,
                     const la::Vector& d) {
  // The result is the sum of (a + alpha b)(c + beta d). For beta = 0 the factors trade places, so
  // the nonzero coefficient becomes beta and the recursion ends after one step. A vector whose
  // coefficient is zero is not read.
  if (beta == 0) {
    if (alpha == 0) return accurate_dot(a, c);
    return accurate_dot2(c, 0, d, a, alpha, b);
  }
  if (d.size != c.size || a.size != c.size) QV_THROW(la::UnconformedDimensions());
  const int64_t n = a.size;
  if (n == 0) return 0;
  if (alpha == 0) {
    return runningMean(n, a.stride == 1 && c.stride == 1 && d.stride == 1, [&](int64_t i) {
      const double bd = beta * d[i];
      return (c[i] + bd) * a[i];
    });
  }
  if (b.size != n) QV_THROW(la::UnconformedDimensions());
  return runningMean(n, a.stride == 1 && b.stride == 1 && c.stride == 1 && d.stride == 1, [&](int64_t i) {
    const double ab = alpha * b[i];
    const double bd = beta * d[i];
    return (a[i] + ab) * (c[i] + bd);
  });
}

namespace model {

using namespace qv::toolbox::exception;

void rightMulDiag(la::Matrix& A, const la::Vector& d) {
  if (A.cols != d.size) QV_THROW(la::UnconformedDimensions());
  // Empty matrices must leave here, because a block size of 0 would divide by zero below.
  if (A.rows == 0 || A.cols == 0) return;
  const int64_t q = static_cast<int64_t>(qv::toolbox::parallel::l1CacheSize()) / 64 / 4;
  const int64_t s = static_cast<int64_t>(std::sqrt(static_cast<double>(q)));
  const int64_t e = 8 * std::max<int64_t>(1, s);
  const int64_t rowBlock = std::min(e, A.rows), colBlock = std::min(e, A.cols);
  const int64_t nRowBlocks = (A.rows + rowBlock - 1) / rowBlock;
  const int64_t nColBlocks = (A.cols + colBlock - 1) / colBlock;
  const int64_t tiles = nRowBlocks * nColBlocks;
  const auto plan = qv::toolbox::parallel::planStaticParFor(tiles, rowBlock * colBlock, 0);
  qv::toolbox::parallel::parallelFor(
      tiles,
      [&](int64_t first, int64_t last) {
        for (int64_t t = first; t < last; ++t) {
          // Tiles are numbered down the row blocks first and do not overlap, so threads write
          // separate entries. With 200 x 100 entries and e = 88 there are 3 x 2 tiles; t = 4
          // covers rows 88 to 175 and columns 88 to 99.
          const int64_t i0 = rowBlock * (t % nRowBlocks), j0 = colBlock * (t / nRowBlocks);
          const int64_t i1 = std::min(A.rows, i0 + rowBlock), j1 = std::min(A.cols, j0 + colBlock);
          for (int64_t i = i0; i < i1; ++i) {
            double* row = A.rowPtr(i);
            int64_t j = j0;
            for (; j + 4 <= j1; j += 4) {
              row[j] *= d[j];
              row[j + 1] *= d[j + 1];
              row[j + 2] *= d[j + 2];
              row[j + 3] *= d[j + 3];
            }
            for (; j < j1; ++j) row[j] *= d[j];
          }
        }
      },
      plan);
}

void symmetricPseudoInverse(const la::Matrix& A, const la::Matrix& B, la::CBLAS_TRANSPOSE trans, la::Matrix& R) {
  const int64_t n = B.rows, m = B.cols;
  la::Matrix W(n, n);
  // Only the lower triangle of A is read; stored by rows, it is the upper triangle that dsyev sees
  // in column order. The eigenvectors likewise come back as the rows of W.
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j <= i; ++j) W(i, j) = A(i, j);
  la::Vector w(n);
  double query = 0;
  la::details::dsyev(la::CblasColMajor, 'V', la::CblasUpper, n, W.data, W.ld, w.data, &query, -1);
  const int64_t ldM = (m + 1) / 2 * 2;
  // The buffer later holds the n x m product M as well, so it must fit the larger of both uses.
  const int64_t lwork = std::max(static_cast<int64_t>(query), ldM * n);
  std::vector<double> work(static_cast<std::size_t>(std::max<int64_t>(lwork, 1)));
  la::details::dsyev(la::CblasColMajor, 'V', la::CblasUpper, n, W.data, W.ld, w.data, work.data(), lwork);
  const bool transposed = trans == la::CblasTrans;
  if (transposed) {
    R.resize(m, n);
  } else {
    R.resize(n, m);
  }
  if (n == 0) return;
  // dsyev returns ascending eigenvalues, so the last is the largest. The cutoff is that value over
  // 2^50: for -1, 0 and 4 it is about 3.6e-15 and only 4 survives, negative eigenvalues being
  // dropped as well.
  const double h = w[n - 1] > w[0] ? w[n - 1] : w[0];
  const double scaled = h / std::ldexp(1.0, 50);
  const double tiny = std::ldexp(1.0, -1022);
  const double t = std::isnan(scaled) ? tiny : std::max(scaled, tiny);
  bool any = false;
  for (int64_t j = 0; j < n; ++j) any = any || w[j] >= t;
  if (!any) {
    R.fill(0);
    return;
  }
  for (int64_t j = 0; j < n; ++j) {
    if (w[j] < t) {
      W.row(j).fill(0);
    } else {
      // W enters the final product twice, hence the square root of the eigenvalue.
      la::scaleSafely(n, std::sqrt(w[j]), W.rowPtr(j), 1);
    }
  }
  la::Matrix M(n, m, work.data(), ldM);
  la::cblas_dgemm(false, false, 1.0, W, B, 0.0, M);
  if (transposed) {
    la::cblas_dgemm(true, false, 1.0, M, W, 0.0, R);
  } else {
    la::cblas_dgemm(true, false, 1.0, W, M, 0.0, R);
  }
}

void fillHessianMatrix(double value, int64_t n, int64_t m, HessianCalculationMode mode, double* H, int64_t ldOut,
                       int64_t ld) {
  if (mode < HessianFull || mode > HessianDiagonalOnly)
    QV_THROW(WrongArgumentException() << ErrMessage("Invalid Hessian calculation mode requested"));
  if (!H) QV_THROW(NullPointerException() << ErrMessage("NULL pointer to Hessian matrix buffer given"));
  if (n == 0 || m == 0) return;
  for (int64_t i = 0; i < m; ++i) {
    double* block = H + i * ldOut;
    for (int64_t j = 0; j < n; ++j) {
      // In row j = 1 of an n = 3 block, lower fills columns 0 to 1, upper 1 to 2 and diagonal only
      // column 1; entries outside the chosen part keep their old contents.
      switch (mode) {
        case HessianFull:
          std::fill(block + j * ld, block + j * ld + n, value);
          break;
        case HessianLower:
          std::fill(block + j * ld, block + j * ld + j + 1, value);
          break;
        case HessianUpper:
          std::fill(block + j * ld + j, block + j * ld + n, value);
          break;
        default:
          block[j * (ld + 1)] = value;
      }
    }
  }
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
