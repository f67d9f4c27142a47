// Validation against test data of a model with class probabilities: the probability
// statistics replace the others of its outputs.

#include "anvil/QXApprox.h"
#include "anvil/approx/model/QXApproxModelImpl.h"
#include "anvil/qx/QXErrorDescriptionImpl.h"
#include "anvil/approx/model/ProbabilisticTestFunction.h"
#include "tarn/statistics/StatisticsType.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using qv::k4core::approx::testing::ProbabilisticTestFunction;
namespace st = qv::k4core::statistics;

TEST(ModelValidation, ProbabilityOutputsReportCountsAndLogLoss) {
  QXApproxModelImpl model;
  model.setFunction(new ProbabilisticTestFunction(), nullptr, true);
  // Four points; labels 0 and 1 of the two categorical outputs.
  const std::vector<double> x = {0, 1, 2, 1, 1, 1, 2, 0, 1, 0, 0, 0};
  const std::vector<double> f = {0, 1, 1, 2, 0, 0, 1, 1};
  std::vector<double> result(2 * 14, -7.0);
  QXErrorDescriptionImpl* error = nullptr;
  ASSERT_EQ(1, QXApproxModelValidate(&model, 4, x.data(), 3, f.data(), 2, result.data(), 14, &error));
  ASSERT_EQ(nullptr, error);
  for (int j = 0; j < 2; ++j) {
    const double* row = result.data() + 14 * j;
    EXPECT_EQ(4.0, row[8]);                        // Count
    EXPECT_TRUE(std::isfinite(row[13])) << j;      // LogLoss
    EXPECT_TRUE(st::isMissingValue(row[0])) << j;  // RRMS not available
    EXPECT_TRUE(st::isMissingValue(row[3])) << j;  // RMS not available
  }
}

}  // namespace
