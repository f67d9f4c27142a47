// The gradient of the likelihood by the weighted L_p kernel's log weights sums its terms in
// point order whatever the workers: bit for bit as one loop makes them, on one, three and
// all workers, at sizes that leave partial chunks of rows and of inputs and one whose rows
// are split among the workers.

#include "tarn/gp/training/LikelihoodInference.h"

#include "linalg/ParallelLoop.h"
#include "linalg/TestSupport.h"
#include "tarn/gp/CovarianceExpARDCalculator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace {

using linalg::Matrix;
using linalg::Vector;

TEST(LikelihoodInference, WeightedLpShapeGradientSumsInPointOrderOnAnyWorkerCount) {
  // For each point the terms of the earlier points in their order, then the points' sums
  // in order.
  for (const int64_t d : {3, 11}) {
    for (const int64_t n : {37, 301}) {
      const Matrix X = linalg::testing::randomMatrix(n, d, 31);
      std::vector<double> theta(static_cast<std::size_t>(d));
      for (int64_t k = 0; k < d; ++k) theta[static_cast<std::size_t>(k)] = 0.1 * static_cast<double>(k % 5) - 0.3;
      const Matrix H = linalg::testing::randomMatrix(n, n, 32);
      const Vector a = linalg::testing::randomVector(n, 33);
      const double v = 0.9, scale = 1.1;
      for (const double power : {2.0, 1.0, 1.6}) {
        const CovarianceExpARDCalculator kernel(power, d, theta.data(), 1);
        Matrix K;
        kernel.batchCalc(linalg::CblasRowwise, X, linalg::CblasRowwise, X, K);
        std::vector<double> want(static_cast<std::size_t>(d));
        for (int64_t k = 0; k < d; ++k) {
          double total = 0.0;
          for (int64_t i = 0; i < n; ++i) {
            double s = 0.0;
            for (int64_t j = 0; j < i; ++j) {
              const double w = (H(i, j) - a[i] / v * a[j]) * K(i, j);
              const double delta = X(i, k) - X(j, k);
              s += w * (power == 2.0 ? delta * delta : std::pow(std::fabs(delta), power));
            }
            total += s;
          }
          want[static_cast<std::size_t>(k)] = -0.5 + scale * kernel.parameterFactors[k] * total;
        }
        for (const int threads : {1, 3, 0}) {
          linalg::details::setThreadsNumber(threads);
          Vector g(d, -0.5);
          weightedLpShapeGradient(kernel, X, K, H, a, v, scale, g);
          for (int64_t k = 0; k < d; ++k)
            EXPECT_EQ(want[static_cast<std::size_t>(k)], g[k])
                << "d " << d << ", n " << n << ", power " << power << ", weight " << k << ", threads " << threads;
        }
      }
    }
  }
  linalg::details::setThreadsNumber(0);
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
