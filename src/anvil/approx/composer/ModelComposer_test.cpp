// The join of the held-out data of componentwise parts on their validation points, and the
// copy of a joined function read back from its stored form.

#include "anvil/approx/composer/ModelComposer.h"

#include "tarn/common/surgery/ModelSurgery.h"
#include "tarn/hda/ConstantFunction.h"
#include "tarn/model/Sample.h"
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
  // Component A at {p, q} = {2, 1}, component B at {q, q, r} = {1, 1, 3}, and a NaN point of A.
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

TEST(ComposerModelSize, ReloadedCopyAnswersAsTheJoinedFunction) {
  linalg::Vector constants(1, 1.5), deviations(1, 0.25);
  const std::shared_ptr<model::SomeFunction> part(model::HDA2::ConstantFunction::create(
      2, constants, model::HDA2::ConstantFunction::Smoothable, deviations, model::Sample()));
  const model::ModelList twice = {part, part};
  const std::unique_ptr<model::SomeFunction> joined(model::concatenateComponentModels(twice));
  ASSERT_TRUE(joined);
  EXPECT_EQ(optimizeModelSize(joined.get(), {part}, 1.0), nullptr);
  EXPECT_EQ(optimizeModelSize(nullptr, twice, 1.0), nullptr);
  // With a ratio no stored form reaches, nothing is replaced.
  EXPECT_EQ(optimizeModelSize(joined.get(), twice, 1e9), nullptr);
  const std::unique_ptr<model::SomeFunction> smaller(optimizeModelSize(joined.get(), twice, 0.0));
  ASSERT_TRUE(smaller);
  const double x[2] = {0.5, -1.0};
  double f[2] = {0, 0}, g[2] = {0, 0};
  joined->calc(x, 1, f, 1, nullptr, 0, model::GradientFMajor);
  smaller->calc(x, 1, g, 1, nullptr, 0, model::GradientFMajor);
  EXPECT_EQ(f[0], g[0]);
  EXPECT_EQ(f[1], g[1]);
  EXPECT_EQ(g[0], 1.5);
}

}  // namespace
}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
