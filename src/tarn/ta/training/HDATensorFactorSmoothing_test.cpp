// Smoothing of the HDA tensor factor with the training code linked: the ridge term found
// lowers the variability of the basis fit to the level the factors ask for, the weights
// are the ridge fit at the raised term, and a tensor approximator with an HDA axis smooths
// it and keeps the smoothing through its stored record.
#include "linalg/FNDArray.h"
#include "tarn/hda/HDAStaticSmoothingParameters.h"
#include "tarn/hda/training/LinearRegressionTrainer.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/model/Sample.h"
#include "tarn/ta/HDATensorFactor.h"
#include "tarn/ta/MeanTensorFactor.h"
#include "tarn/ta/TensorApproximator.h"
#include "tarn/ta/TensorTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

namespace ta = qv::k4core::model::TA;
namespace la = qv::k4core::linalg;
namespace m = qv::k4core::model;
using la::FNDArray;
using la::Matrix;
using la::Vector;
using ta::testing::indices;

// Rough values at the nine factor points, two series.
Matrix roughValues(const ta::HDATensorFactor& f) {
  Matrix v(f.points().rows, 2);
  for (int64_t i = 0; i < v.rows; ++i) {
    const double x = f.points()(i, 0);
    v(i, 0) = std::sin(2.5 * x) + (i % 2 == 0 ? 0.3 : -0.3);
    v(i, 1) = x * x + (i % 3 == 0 ? 0.2 : 0.0);
  }
  return v;
}

// The logarithm of the variability of the basis fit of values at a ridge term, computed
// from the static smoothing record of the linear regression with intercept.
double logVariability(const ta::HDATensorFactor& f, const Matrix& values, double factor, double ridge) {
  const m::Sample sample{f.points(), values, m::SupplementaryData()};
  const auto record = m::HDA2::LinearRegressionTrainer::calculateStaticSmoothingParameters(
      m::HDA2::HDAStaticSmoothingParameters::ExtendedCholesky, sample, &f.basisFunctions(),
      qv::toolbox::options::OptionsMap(), nullptr);
  std::unique_ptr<ta::VariabilityCalculator> calculator(record.createVariabilityCalculator(Vector(1, factor)));
  EXPECT_TRUE(calculator);
  if (!calculator) return NAN;
  Vector in(1, ridge), out(1, 0.0);
  calculator->calculate(in, out, ta::VariabilityCalculator::LogVariability);
  return out[0];
}

TEST(HDATensorFactorSmoothing, TheRidgeTermLowersTheBasisFitVariabilityAsTheFactorAsks) {
  const auto made = ta::testing::hdaFactor(-1, 1, 9, 1, 1e-6);
  const auto& original = dynamic_cast<const ta::HDATensorFactor&>(*made);
  const Matrix values = roughValues(original);
  double previous = 0.0;
  for (const double s : {0.0, 0.3, 0.7}) {
    SCOPED_TRACE(s);
    std::unique_ptr<ta::TensorFactor> copy(original.clone());
    auto& f = dynamic_cast<ta::HDATensorFactor&>(*copy);
    Matrix v = values.clone();
    f.smooth(Vector(1, s), v, true);
    const double lambda = f.smoothingRegularization();
    EXPECT_EQ(f.regularization(), 1e-6);
    if (s == 0.0) {
      EXPECT_EQ(lambda, 0.0);
      EXPECT_FALSE(f.isSmoothed());
      continue;
    }
    ASSERT_TRUE(std::isfinite(lambda));
    EXPECT_GT(lambda, previous);
    EXPECT_TRUE(f.isSmoothed());
    previous = lambda;
    // The search ends within 10^0.01 of the ridge term at which the log variability has
    // fallen from its level L0 by s times the distance to min(L0 - 5, -1).
    const double level = logVariability(original, values, s, 0.0);
    const double target = level + s * (std::min(level - 5.0, -1.0) - level);
    EXPECT_GE(logVariability(original, values, s, lambda * std::pow(10.0, -0.02)), target);
    EXPECT_LE(logVariability(original, values, s, lambda * std::pow(10.0, 0.02)), target);
    // The weights are the ridge fit at the raised term: the factor with that term built
    // directly solves the same system.
    const ta::HDATensorFactor direct(std::shared_ptr<const m::SomeFunction>(original.basisFunctions().clone()), 1e-6,
                                     lambda, original.points());
    FNDArray array;
    array.setShape(indices({9, 2}));
    for (int64_t j = 0; j < 2; ++j)
      for (int64_t i = 0; i < 9; ++i) array.data[i + 9 * j] = values(i, j);
    const FNDArray a = f.calculateWeights(array), b = direct.calculateWeights(array);
    for (int64_t k = 0; k < a.totalElements(); ++k) EXPECT_EQ(a.data[k], b.data[k]);
  }
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(HDATensorFactorSmoothing, ATensorApproximatorSmoothsItsHDAAxisAndStoresTheSmoothing) {
  // Axes: the HDA factor over input 0 (nine points), a mean factor over input 1 (three).
  const std::shared_ptr<ta::TensorFactor> hda = ta::testing::hdaFactor(-1, 1, 9, 1, 1e-6);
  const std::shared_ptr<ta::TensorFactor> mean(ta::MeanTensorFactor::create(1));
  FNDArray values;
  values.setShape(indices({9, 3}));
  for (int64_t k = 0; k < 27; ++k) values.data[k] = std::sin(0.8 * static_cast<double>(k % 9)) + 0.25 * (k % 2);
  std::unique_ptr<ta::TensorApproximator> model(ta::TensorApproximator::assemble(
      2, 1, {indices({0}), indices({1})}, {values}, {{hda}, {mean}}, false, false, {}, Matrix()));
  std::unique_ptr<m::SomeFunction> smoothed(model->createSmoothClone(ta::testing::rows({{0.6}}), true));
  const auto& s = dynamic_cast<const ta::TensorApproximator&>(*smoothed);
  EXPECT_FALSE(model->isSmoothed());
  EXPECT_TRUE(s.isSmoothed());
  const auto& factor = dynamic_cast<const ta::HDATensorFactor&>(s.factor(0, 0));
  EXPECT_GT(factor.smoothingRegularization(), 0.0);
  EXPECT_EQ(dynamic_cast<const ta::HDATensorFactor&>(model->factor(0, 0)).smoothingRegularization(), 0.0);
  // The axis factor smoothed on the grid values (mode 0 unfolded) gives the same term.
  std::unique_ptr<ta::TensorFactor> alone(hda->clone());
  Matrix unfolded(9, 3);
  for (int64_t k = 0; k < 27; ++k) unfolded(k % 9, k / 9) = values.data[k];
  dynamic_cast<ta::SmoothTensorFactor&>(*alone).smooth(Vector(1, 0.6), unfolded, true);
  EXPECT_EQ(dynamic_cast<const ta::HDATensorFactor&>(*alone).smoothingRegularization(),
            factor.smoothingRegularization());
  // Stored and loaded, the smoothed model evaluates with the same bits.
  const m::testing::Bytes bytes = m::testing::bytesOf([&](vex::qx::IFile* f) { s.save(f); });
  auto reader = m::testing::reader(bytes);
  std::unique_ptr<m::SomeFunction> back(m::SomeFunction::load(reader.get()));
  ASSERT_TRUE(back);
  EXPECT_TRUE(dynamic_cast<const ta::TensorApproximator&>(*back).isSmoothed());
  bool changed = false;
  for (const double x : {-0.9, -0.2, 0.35, 0.8}) {
    const double point[2] = {x, 0.0};
    double a = 0, b = 0, c = 0;
    model->calc(point, 1, &a, 1, nullptr, 1, m::GradientFMajor);
    s.calc(point, 1, &b, 1, nullptr, 1, m::GradientFMajor);
    back->calc(point, 1, &c, 1, nullptr, 1, m::GradientFMajor);
    EXPECT_TRUE(sameBits(b, c)) << x;
    changed = changed || a != b;
  }
  EXPECT_TRUE(changed);
}

}  // namespace
