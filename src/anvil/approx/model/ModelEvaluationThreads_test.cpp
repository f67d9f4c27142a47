// One model object evaluated from many threads at once, without locks, as the batch
// evaluation of the C interface does: every thread must see exactly the values of a
// single-threaded evaluation.

#include "anvil/approx/model/GoldenModels.h"
#include "anvil/approx/model/QXApproxModelImpl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

using namespace qv::k4core::approx::testing;

TEST(ModelEvaluationThreads, AGaussianProcessModelFromSixteenThreads) {
  const GoldenModel golden = gpGoldenModel();
  const std::vector<uint8_t> bytes = savedModel(*golden.model);
  QXApproxModelImpl model;
  model.load(bytes.data(), bytes.size(), 0);

  constexpr int kThreads = 16, kPoints = 64;
  std::vector<double> x(2 * kPoints), expected(4 * kPoints);
  for (int p = 0; p < kPoints; ++p) {
    x[2 * p] = -2.0 + 0.07 * p;
    x[2 * p + 1] = -1.5 + 0.03 * p;
    model.calcF(&x[2 * p], 1, &expected[4 * p], 1);
    model.calcAE(&x[2 * p], 1, &expected[4 * p + 2], 1);
  }
  std::vector<std::vector<double>> got(kThreads, std::vector<double>(4 * kPoints));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < kPoints; ++k) {
        const int p = (k + 5 * t) % kPoints;
        model.calcF(&x[2 * p], 1, &got[t][4 * p], 1);
        model.calcAE(&x[2 * p], 1, &got[t][4 * p + 2], 1);
      }
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(0, std::memcmp(expected.data(), got[t].data(), expected.size() * sizeof(double))) << t;
}

}  // namespace
