// Traces of products of two matrices without forming the product.

#include "linalg/Kernels.h"

#include <algorithm>
#include <functional>
#include <vector>

namespace qv {
namespace k4core {
namespace linalg {

double trace(bool transA, bool transB, const Matrix& A, const Matrix& B) {
  const int64_t ar = transA ? A.cols : A.rows, ac = transA ? A.rows : A.cols;
  const int64_t br = transB ? B.cols : B.rows, bc = transB ? B.rows : B.cols;
  if (bc != ar || br != ac) QV_THROW(UnconformedDimensions());
  const int64_t m = ar, k = ac;
  if (m == 0 || k == 0) return 0.0;
  std::vector<double> p(static_cast<std::size_t>(m));
  if (!transA && transB) {
    details::parallelFor(
        m,
        [&](int64_t b, int64_t e) {
          for (int64_t i = b; i < e; ++i)
            p[static_cast<std::size_t>(i)] = details::dot4(k, A.rowPtr(i), 1, B.rowPtr(i), 1);
        },
        details::planStatic(m, k));
  } else {
    const int64_t d = (transA && !transB) ? 3 : k;
    const int64_t e0 = std::min<int64_t>(m, 8 * std::max<int64_t>(1, (details::l1CacheSize() / 64) / d));
    const int64_t tasks = (m + e0 - 1) / e0;
    details::parallelFor(
        tasks,
        [&](int64_t b, int64_t e) {
          for (int64_t q = b; q < e; ++q) {
            const int64_t i0 = q * e0, i1 = std::min(m, i0 + e0);
            for (int64_t i = i0; i < i1; ++i) p[static_cast<std::size_t>(i)] = 0.0;
            for (int64_t j = 0; j < k; ++j)
              for (int64_t i = i0; i < i1; ++i) {
                const double a = transA ? A(j, i) : A(i, j);
                const double bv = transB ? B(i, j) : B(j, i);
                p[static_cast<std::size_t>(i)] += a * bv;
              }
          }
        },
        details::planStatic(tasks, k * e0));
  }
  double c = 0.0;
  for (int64_t i = 0; i < m; ++i) c = c + (p[static_cast<std::size_t>(i)] - c) / static_cast<double>(i + 1);
  return static_cast<double>(m) * c;
}

double symmetricalTrace(const CBLAS_UPLO uplo, const Matrix& A, const Matrix& B) {
  return details::symmetricalTraceAfter(uplo, A, B, nullptr);
}

namespace details {

double symmetricalTraceAfter(const CBLAS_UPLO uplo, const Matrix& A, const Matrix& B,
                             const std::function<void(int64_t)>& before) {
  if (A.rows != A.cols || B.rows != B.cols || A.rows != B.rows) QV_THROW(UnconformedDimensions());
  if (uplo != CblasUpper && uplo != CblasLower)
    QV_THROW(toolbox::exception::UnknownEnumerator()
             << toolbox::exception::ErrName("upper/lower triangular matrix marker"));
  const int64_t n = A.rows;
  if (n == 0) return 0.0;
  const int64_t d = rowChunkSize(n, n, defaultParts(), false);
  const int64_t T = (n + d - 1) / d;
  std::vector<double> s(static_cast<std::size_t>(T), 0.0);
  const bool lower = uplo == CblasLower;
  // The chunks' costs grow (lower) or shrink (upper) with t: they are dealt to the bins
  // back and forth, as the symmetric product deals its chunks of the same rows, so that a
  // bin finds its rows in the cache of the worker that ran it in the product or the trace
  // before (the approximate inverse's update runs both over one matrix by turns).
  parallelForDealt(
      T,
      [&](int64_t t) {
        const int64_t i0 = t * d, i1 = std::min(n, i0 + d);
        double sum = 0.0;
        if (lower) {
          for (int64_t i = i0; i < i1; ++i) {
            if (before) before(i);
            const double g = dot4(i, A.rowPtr(i), 1, B.rowPtr(i), 1);
            sum += (g + g) + A(i, i) * B(i, i);
          }
        } else {
          for (int64_t i = i1 - 1; i >= i0; --i) {
            if (before) before(i);
            const double g = dot4(n - i - 1, A.rowPtr(i) + i + 1, 1, B.rowPtr(i) + i + 1, 1);
            sum += (g + g) + A(i, i) * B(i, i);
          }
        }
        s[static_cast<std::size_t>(t)] = sum;
      },
      planStatic(T, n * d / 2));
  double r = 0.0;
  for (double v : s) r += v;
  return r;
}

}  // namespace details
}  // namespace linalg
}  // namespace k4core
}  // namespace qv
