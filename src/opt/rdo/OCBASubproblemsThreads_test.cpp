// The budget sub-problem computes its pair rates in batches of worker threads: the rates,
// the objective, the constraints and the recorded fractions are those of the one-thread run.

#include "opt/rdo/OCBASubproblems.h"

#include "opt/rdo/OCBATestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace qx {
namespace opt {
namespace {

TEST(ProblemOCBAThreads, BatchesOfPairRatesMatchTheSerialRun) {
  std::vector<OCBARateFunctionPtr> rates = {testing::normalRate(0, 1)};
  for (int i = 1; i <= 9; ++i) rates.push_back(testing::normalRate(0.3 * i, 0.5 + 0.1 * i));
  std::vector<double> x(rates.size() + 1, 1.0 / double(rates.size()));
  x.back() = 0.0;
  for (bool cheap : {true, false}) {
    std::vector<double> serialFractions(rates.size()), threadedFractions(rates.size());
    ocba::ProblemOCBA serial(rates, &serialFractions, 0.1, 3.4e38, nullptr, cheap, 1, nullptr);
    ocba::ProblemOCBA threaded(rates, &threadedFractions, 0.1, 3.4e38, nullptr, cheap, 4, nullptr);
    std::vector<double> a(rates.size() + 2), b(rates.size() + 2);
    double fa = 0, fb = 0;
    for (int round = 0; round < 20; ++round) {
      serial.evaluateObjectives(x.data(), &fa, nullptr, nullptr);
      threaded.evaluateObjectives(x.data(), &fb, nullptr, nullptr);
      EXPECT_EQ(fa, fb);
      serial.evaluateConstraints(x.data(), a.data(), nullptr, nullptr);
      threaded.evaluateConstraints(x.data(), b.data(), nullptr, nullptr);
      EXPECT_EQ(a, b);
    }
    EXPECT_EQ(serialFractions, threadedFractions);
    EXPECT_FALSE(std::isnan(serial.bestObjective()));
    EXPECT_EQ(serial.bestObjective(), threaded.bestObjective());
  }
}

}  // namespace
}  // namespace opt
}  // namespace qx
