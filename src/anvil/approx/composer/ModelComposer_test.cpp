// The join of the held-out data of componentwise parts on their validation points.

#include "anvil/approx/composer/ModelComposer.h"

#include "tarn/statistics/StatisticsType.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qv {
namespace k4core {
namespace qxapprox {
namespace {

// A part of one input and one output validated at the points with the predictions.
PartValidation part(const std::vector<double>& points, const std::vector<double>& predictions, int64_t offset) {
  PartValidation p;
  const int64_t n = static_cast<int64_t>(points.size());
  p.data.inputs = linalg::Matrix(n, 1);
  p.data.validationOutputs = linalg::Matrix(n, 1);
  p.data.predictedOutputs = linalg::Matrix(n, 1);
  for (int64_t i = 0; i < n; ++i) {
    p.data.inputs(i, 0) = points[static_cast<std::size_t>(i)];
    p.data.validationOutputs(i, 0) = 10 * points[static_cast<std::size_t>(i)];
    p.data.predictedOutputs(i, 0) = predictions[static_cast<std::size_t>(i)];
  }
  p.offset = offset;
  return p;
}

TEST(ComposerValidationJoin, PointsOfThePartsAreJoinedWithTheirRepetitions) {
  // Part A at {p, q} = {2, 1}, part B at {q, q, r} = {1, 1, 3}, and a NaN point of A.
  const double nan = std::nan("");
  const std::vector<PartValidation> parts = {part({2, 1, nan}, {20, 11, 7}, 0), part({1, 3, 1}, {12, 30, 13}, 1)};
  const model::ValidationData m = joinValidations(parts, 1, 2, {0, 0, 0});
  // Sorted: NaN, q, q, p, r.
  ASSERT_EQ(m.inputs.rows, 5);
  EXPECT_TRUE(std::isnan(m.inputs(0, 0)));
  const std::vector<double> inputs = {1, 1, 2, 3};
  for (int64_t i = 1; i < 5; ++i) EXPECT_EQ(m.inputs(i, 0), inputs[static_cast<std::size_t>(i - 1)]) << i;
  const auto missing = [](double v) { return std::isnan(v); };
  EXPECT_EQ(m.predictedOutputs(0, 0), 7);
  EXPECT_TRUE(missing(m.predictedOutputs(0, 1)));
  // q: A's only prediction in the first q row, B's two in order; A missing in the second.
  EXPECT_EQ(m.predictedOutputs(1, 0), 11);
  EXPECT_EQ(m.predictedOutputs(1, 1), 12);
  EXPECT_TRUE(missing(m.predictedOutputs(2, 0)));
  EXPECT_EQ(m.predictedOutputs(2, 1), 13);
  EXPECT_EQ(m.validationOutputs(2, 1), 10);
  // p only in A, r only in B.
  EXPECT_EQ(m.predictedOutputs(3, 0), 20);
  EXPECT_TRUE(missing(m.predictedOutputs(3, 1)));
  EXPECT_TRUE(missing(m.predictedOutputs(4, 0)));
  EXPECT_EQ(m.predictedOutputs(4, 1), 30);
  // No part has weights: the merged data have none.
  EXPECT_EQ(m.pointWeights.size, 0);
}

}  // namespace
}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
