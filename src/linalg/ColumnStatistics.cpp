// Column means and sample standard deviations in one parallel pass (running updates
// inside row chunks, pairwise combination across chunks), and pooled deviations.

#include "linalg/Kernels.h"

#include <algorithm>
#include <cmath>

namespace qv {
namespace k4core {
namespace linalg {

namespace details {

void calculateMeanAndStandardDeviation(int64_t rows, int64_t cols, const double* data, int64_t rowStride,
                                       int64_t colStride, double* std, double* mean) {
  const int64_t R = rows, C = cols;
  if (C == 0) return;
  // Cleared before the row count is looked at, so no rows give zeros for both results and a single
  // row gives deviation 0.
  std::fill(std, std + C, 0.0);
  std::fill(mean, mean + C, 0.0);
  if (R == 0) return;
  auto X = [&](int64_t r, int64_t c) { return data[r * rowStride + c * colStride]; };
  if (R == 1) {
    for (int64_t c = 0; c < C; ++c) mean[c] = X(0, c);
    return;
  }
  const int64_t m = rowChunkSize(R, 0, defaultParts(), false);
  const int64_t t = (R + m - 1) / m;
  // Columns per task in the merge pass, a multiple of 8 unless C is smaller. It affects only how
  // the work is grouped, not the results.
  const int64_t b = std::min<int64_t>(C, 8 * std::max<int64_t>(1, (l1CacheSize() / 64) / (2 * m)));
  // One row per chunk, so parallel tasks never write the same row.
  Matrix means(t, C), ss(t, C);
  parallelFor(
      t,
      [&](int64_t lo, int64_t hi) {
        for (int64_t k = lo; k < hi; ++k) {
          const int64_t r0 = k * m, r1 = std::min(R, r0 + m);
          double* mk = means.rowPtr(k);
          double* sk = ss.rowPtr(k);
          for (int64_t c = 0; c < C; ++c) {
            mk[c] = X(r0, c);
            sk[c] = 0.0;
          }
          for (int64_t r = r0 + 1; r < r1; ++r) {
            const double j = static_cast<double>(r - r0 + 1);
            for (int64_t c = 0; c < C; ++c) {
              const double v = X(r, c);
              // delta uses the mean before this row and the next product the mean after it, so the
              // order of these lines matters. For 1 then 3, delta is 2, the mean becomes 2 and the
              // sum grows by (3 - 2) * 2 = 2.
              const double delta = v - mk[c];
              mk[c] = delta / j + mk[c];
              sk[c] = (v - mk[c]) * delta + sk[c];
            }
          }
        }
      },
      planStatic(t, 2 * m * C));
  const int64_t blocks = (C + b - 1) / b;
  parallelFor(
      blocks,
      [&](int64_t lo, int64_t hi) {
        for (int64_t q = lo; q < hi; ++q)
          for (int64_t c = q * b; c < std::min(C, (q + 1) * b); ++c) {
            // Starting from N = 0 cancels the correction term for the first chunk, so its mean and
            // sum are taken over as they are.
            double M = 0.0, S = 0.0, N = 0.0;
            for (int64_t k = 0; k < t; ++k) {
              const double n = static_cast<double>(std::min(m, R - k * m));
              const double N2 = N + n;
              const double delta = means(k, c) - M;
              S = ((((n * delta) / N2) * delta) * N + ss(k, c)) + S;
              M = (n * delta) / N2 + M;
              N = N2;
            }
            mean[c] = M;
            std[c] = std::sqrt(S / static_cast<double>(R - 1));
          }
      },
      planStatic(blocks, 2 * R * b));
}

}  // namespace details

Vector calculateStandardDeviation(const Matrix& X, Vector* mean) {
  if (X.rows == 0 || X.cols == 0) return Vector();
  if (mean && mean->size != X.cols) *mean = Vector(X.cols);
  Vector result(X.cols);
  // The kernel writes its output contiguously, so a strided mean is filled through a temporary.
  Vector means = (mean && mean->stride == 1) ? *mean : Vector(X.cols);
  details::calculateMeanAndStandardDeviation(X.rows, X.cols, X.data, X.ld, 1, result.data, means.data);
  if (mean && mean->stride != 1) mean->inject(means);
  return result;
}

// Combines the spread within groups (W) and between them (B). Two groups of 2 with deviations 1
// and means 1 and 3 give W = 2, B = 2 * 4 * 2 = 16 and N = 4, so the result is sqrt((16 / 4 + 2) /
// 3) = sqrt(2).
Vector calculatePooledStandardDeviation(int64_t groups, int64_t cols, const int64_t* counts, int64_t countStride,
                                        const double* stds, int64_t stdsRowStride, const double* means,
                                        int64_t meansRowStride) {
  Vector W(cols, 0.0), B(cols, 0.0);
  double N = 0.0;
  for (int64_t g = 0; g < groups; ++g) {
    const int64_t ng = counts[g * countStride];
    // Groups of fewer than two rows are left out entirely. The pair loop repeats this test so that
    // B covers the same groups as W and N.
    if (ng <= 1) continue;
    for (int64_t c = 0; c < cols; ++c) {
      const double s = stds[g * stdsRowStride + c];
      W[c] = ((static_cast<double>(ng - 1) * s) * s) + W[c];
    }
    N += static_cast<double>(ng);
  }
  for (int64_t i = 1; i < groups; ++i) {
    const int64_t ni = counts[i * countStride];
    if (ni <= 1) continue;
    for (int64_t j = 0; j < i; ++j) {
      const int64_t nj = counts[j * countStride];
      if (nj <= 1) continue;
      for (int64_t c = 0; c < cols; ++c) {
        const double delta = means[i * meansRowStride + c] - means[j * meansRowStride + c];
        B[c] = ((static_cast<double>(ni) * delta) * delta) * static_cast<double>(nj) + B[c];
      }
    }
  }
  Vector r(cols);
  for (int64_t c = 0; c < cols; ++c) r[c] = std::sqrt((B[c] / N + W[c]) / (N - 1.0));
  return r;
}

}  // namespace linalg
}  // namespace k4core
}  // namespace qv
