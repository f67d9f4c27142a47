// Accuracy estimates of one co-kriging calculator asked for from several threads at once,
// the first of them building its error-prediction data: every thread gets the bits of a
// calculator that had them built before.

#include "tarn/gp/multifidelity/CoGPCalculator.h"

#include "tarn/gp/multifidelity/CoGPTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace {

TEST(CoGPThreadsTest, EstimatesFromManyThreadsBuildTheirDataOnce) {
  CoGPCalculator reference = testing::pair(0, false);
  reference.calculateDensePosteriorParameters(true, false);
  ASSERT_TRUE(reference.initializeErrorPrediction());
  const std::unique_ptr<CoGPCalculator> copy(reference.clone());
  ASSERT_TRUE(copy);
  const CoGPCalculator& shared = *copy;
  // The clone has no error-prediction data; it keeps the trained weights.
  ASSERT_FALSE(shared.hasErrorPrediction());
  const int threads = 8;
  std::vector<std::vector<double>> got(threads, std::vector<double>(2 * 20));
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      for (int p = 0; p < 20; ++p) {
        const double x[2] = {-2.0 + 0.2 * p, -1.5 + 0.05 * t};
        shared.estimateError(x, 1, &got[t][2 * p], 1, nullptr, 0, GradientFMajor);
      }
    });
  for (std::thread& w : workers) w.join();
  for (int t = 0; t < threads; ++t)
    for (int p = 0; p < 20; ++p) {
      const double x[2] = {-2.0 + 0.2 * p, -1.5 + 0.05 * t};
      double e[2];
      reference.estimateError(x, 1, e, 1, nullptr, 0, GradientFMajor);
      EXPECT_EQ(std::memcmp(e, &got[t][2 * p], sizeof e), 0) << t << " " << p;
    }
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
