/*
 * Checks which factor the piecewise-linear creation picks when no input, one input or two inputs
 * vary. The kind is recognized by dynamic_cast on the returned base pointer, and the expected log
 * line confirms the path taken. For the triangulated factor the test also computes weights from
 * the values at the axis points and sums them with the regressors, to see that a linear function
 * is reproduced.
 */
#include "linalg/FNDArray.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/ta/MeanTensorFactor.h"
#include "tarn/ta/PLATensorFactor1D.h"
#include "tarn/ta/PLATensorFactorND.h"
#include "tarn/ta/TensorTestSupport.h"
#include "tarn/train/framework/ProgressCallback.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

namespace ta = qv::k4core::model::TA;
namespace la = qv::k4core::linalg;
using la::FNDArray;
using la::Matrix;
using qv::k4core::model::ProgressCallback;
using qv::k4core::model::testing::LockedLog;
using ta::testing::rows;

TEST(PLATensorFactorCreate, AxesWithoutVariationOrWithOneVaryingInput) {
  // One point, or constant columns only: the mean factor of the axis's inputs.
  for (const Matrix& points : {rows({{1.0, 2.0, 3.0}}), rows({{1.0, 2.0}, {1.0, 2.0}, {1.0, 2.0}})}) {
    std::unique_ptr<ta::TensorFactor> f(ta::PLATensorFactorND::create(points, Matrix(), {}, nullptr));
    ASSERT_NE(dynamic_cast<const ta::MeanTensorFactor*>(f.get()), nullptr);
    // Constant inputs still count in the factor's size.
    EXPECT_EQ(f->sizeX(), points.cols);
  }
  // One varying input: the one-input factor over its distinct values, in order.
  LockedLog log;
  auto callback = std::make_shared<ProgressCallback>(&log, nullptr);
  std::unique_ptr<ta::TensorFactor> f(ta::PLATensorFactorND::create(
      rows({{5.0, 3.0}, {5.0, 1.0}, {5.0, 2.0}, {5.0, 1.0}, {5.0, 3.0}}), Matrix(), {}, callback));
  const auto* one = dynamic_cast<const ta::PLATensorFactor1D*>(f.get());
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->sizeX(), 2);
  // Five rows hold the values 3, 1, 2, 1, 3 in input 1; the repeats must be gone and the rest
  // ascending.
  ASSERT_EQ(one->knots().size, 3);
  for (int64_t i = 0; i < 3; ++i) EXPECT_EQ(one->knots()[i], static_cast<double>(i + 1));
  EXPECT_EQ(one->variableInfo(1).variability, qv::k4core::model::SomeFunction::VariableVariability::Continuous);
  EXPECT_TRUE(log.has("Creating 1D piecewise-linear approximation..."));
}

TEST(PLATensorFactorCreate, TriangulatesTheVaryingInputsAndInterpolatesTheAxisValues) {
  // A 3 x 4 grid in inputs 0 and 2, input 1 constant.
  Matrix points(12, 3);
  for (int64_t i = 0; i < 12; ++i) {
    points(i, 0) = static_cast<double>(i % 3);
    points(i, 1) = 4.0;
    // i / 3 is an integer division: row 7 becomes (1, 4, 1).
    points(i, 2) = 0.5 * static_cast<double>(i / 3);
  }
  LockedLog log;
  auto callback = std::make_shared<ProgressCallback>(&log, nullptr);
  std::unique_ptr<ta::TensorFactor> f(ta::PLATensorFactorND::create(points, Matrix(), {}, callback));
  const auto* nd = dynamic_cast<const ta::PLATensorFactorND*>(f.get());
  ASSERT_NE(nd, nullptr);
  EXPECT_TRUE(log.has("Creating piecewise-linear approximation based on the Delaunay tesselation."));
  // Input 1 is constant and must be left out, while sizeX below still reports three inputs.
  ASSERT_EQ(nd->usedInputs().size, 2);
  EXPECT_EQ(nd->usedInputs()[0], 0);
  EXPECT_EQ(nd->usedInputs()[1], 2);
  EXPECT_EQ(f->sizeX(), 3);
  // A lower bound, as the factor takes its size from the triangulation's point count. F is sized
  // from regressorsCount for the same reason.
  ASSERT_GE(f->regressorsCount(), 12);
  // Values of a linear function at the axis points are reproduced at the points and
  // between them.
  const auto linear = [](const double* x) { return 1.0 - 0.5 * x[0] + 2.0 * x[2]; };
  FNDArray values;
  values.setShape(ta::testing::indices({12}));
  for (int64_t i = 0; i < 12; ++i) values.data[i] = linear(points.rowPtr(i));
  const FNDArray w = f->calculateWeights(values);
  const int64_t n = f->regressorsCount();
  std::vector<double> F(static_cast<std::size_t>(n));
  // Leaves the regressors of x in F as a side effect.
  const auto predict = [&](const double* x) {
    f->calculateRegressors(x, 1, F.data(), 1, nullptr, 0, 0);
    double s = 0.0;
    for (int64_t t = 0; t < n; ++t) s += F[static_cast<std::size_t>(t)] * w.data[t];
    return s;
  };
  for (int64_t i = 0; i < 12; ++i) {
    EXPECT_NEAR(predict(points.rowPtr(i)), values.data[i], 1e-12) << i;
    // Reads the F that predict has just filled for point i, so the order of these two checks
    // matters. At its own point, regressor i must be 1.
    EXPECT_NEAR(F[static_cast<std::size_t>(i)], 1.0, 1e-12) << i;
  }
  // The last point has 9 instead of 4 in input 1, which must not change the result: 1 - 0.5 + 1.5
  // = 2.
  for (const auto& x : std::vector<std::vector<double>>{{0.3, 4.0, 0.2}, {1.7, 4.0, 1.4}, {1.0, 9.0, 0.75}})
    EXPECT_NEAR(predict(x.data()), linear(x.data()), 1e-12);
}

}  // namespace
