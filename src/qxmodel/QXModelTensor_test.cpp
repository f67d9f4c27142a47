// A model file holding a tensor approximator of spline, mean, Gaussian-process and linear
// factors with a categorical input, or of a smoothed HDA factor, loads through the
// evaluation library's reader and evaluates with the bits of the model it was saved from,
// beyond the spline's data too.

#include "anvil/approx/model/QXApproxModelImpl.h"
#include "core/ByteVectorFile.h"
#include "core/PortableComPtr.h"
#include "qxmodel/QXModelData.h"
#include "tarn/ta/MeanTensorFactor.h"
#include "tarn/ta/TensorApproximator.h"
#include "tarn/ta/TensorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

namespace la = qv::k4core::linalg;
namespace m = qv::k4core::model;
namespace ta = qv::k4core::model::TA;

using ta::testing::indices;

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The bytes of a model file holding a copy of the function.
std::vector<uint8_t> modelFile(const m::SomeFunction& function) {
  QXApproxModelImpl file;
  file.installFunction(function.clone());
  std::vector<uint8_t> bytes;
  vex::qx::PortableComPtr<vex::qx::IFile> out;
  out.attach(qv::toolbox::ByteVectorWriter::create(bytes));
  file.save(out.get(), 0);
  return bytes;
}

TEST(QXModelTensor, ATensorModelEvaluatesWithTheBitsOfTheSavedModel) {
  const std::shared_ptr<ta::TensorFactor> spline = ta::testing::splineFactor(1.0, 3.0, 9);
  const std::shared_ptr<ta::TensorFactor> mean(ta::MeanTensorFactor::create(1));
  const std::shared_ptr<ta::TensorFactor> gp = ta::testing::gpFactor(0.0, 2.0, 4);
  const std::shared_ptr<ta::TensorFactor> lr = ta::testing::lrFactor(-1.0, 1.0, 3);
  // Axes: spline (input 0), mean (input 2), Gaussian process (input 3), linear (input 4);
  // input 1 categorical.
  std::vector<la::FNDArray> values;
  for (int b = 0; b < 2; ++b) {
    la::FNDArray t;
    t.setShape(indices({9, 3, 4, 3}));
    for (int64_t k = 0; k < 9 * 3 * 4 * 3; ++k) t.data[k] = std::sin(0.7 * static_cast<double>(k + b)) + 0.1 * b;
    values.push_back(t);
  }
  ta::TensorApproximator::DiscreteGroup group{indices({1}), la::Matrix(2, 1)};
  group.levels(0, 0) = 0.1 + 0.2;
  group.levels(1, 0) = 7.0;
  std::unique_ptr<ta::TensorApproximator> model(
      ta::TensorApproximator::assemble(5, 1, {indices({0}), indices({2}), indices({3}), indices({4})}, values,
                                       {{spline}, {mean}, {gp}, {lr}}, false, false, {group}, la::Matrix()));

  const std::vector<uint8_t> bytes = modelFile(*model);
  const std::unique_ptr<QXApproxModelData> loaded = qv::k4core::qxmodel::loadModelData(bytes.data(), bytes.size());
  QXModelErrorImpl* error = nullptr;
  ASSERT_EQ(qv::k4core::qxmodel::inputSize(loaded.get(), &error), 5);
  // Inside the spline's data interval [1, 3], beyond it and past its knots, and NaN.
  for (double x : {1.0, 1.37, 2.0, 2.91, 3.0, 0.2, 4.5, 50.0, std::nan("")})
    for (double level : {0.1 + 0.2, 7.0, 0.3}) {
      const double point[5] = {x, level, -4.0, 0.3 * x, 0.5 - 0.2 * x};
      double expected = 0, got = 0, expectedGradient[5], gotGradient[5];
      const bool found = model->calc(point, 1, &expected, 1, expectedGradient, 5, m::GradientFMajor);
      qv::k4core::qxmodel::calc(loaded.get(), point, 1, &got, 1, &error);
      qv::k4core::qxmodel::grad(loaded.get(), point, 1, gotGradient, 5, 1, &error);
      qv::k4core::qxmodel::errorFree(error);
      error = nullptr;
      EXPECT_EQ(found, level != 0.3);
      if (std::isnan(x)) {
        // NaN in, NaN out.
        EXPECT_TRUE(std::isnan(expected) && std::isnan(got));
        for (int v = 0; v < 5; ++v) EXPECT_EQ(std::isnan(expectedGradient[v]), std::isnan(gotGradient[v])) << v;
        continue;
      }
      EXPECT_TRUE(sameBits(expected, got)) << x << " " << level;
      for (int v = 0; v < 5; ++v) EXPECT_TRUE(sameBits(expectedGradient[v], gotGradient[v])) << v;
    }
}

TEST(QXModelTensor, ASmoothedHDAFactorEvaluatesWithTheBitsOfTheSavedModel) {
  // The smoothing ridge term as the training library's smoothing leaves it.
  const std::shared_ptr<ta::TensorFactor> hda = ta::testing::hdaFactor(-1.0, 1.0, 7, 1, 1e-6, 0.0125);
  const std::shared_ptr<ta::TensorFactor> mean(ta::MeanTensorFactor::create(1));
  la::FNDArray t;
  t.setShape(indices({7, 3}));
  for (int64_t k = 0; k < 21; ++k) t.data[k] = std::cos(0.9 * static_cast<double>(k));
  std::unique_ptr<ta::TensorApproximator> model(ta::TensorApproximator::assemble(
      2, 1, {indices({0}), indices({1})}, {t}, {{hda}, {mean}}, false, false, {}, la::Matrix()));
  ASSERT_TRUE(model->isSmoothed());
  const std::vector<uint8_t> bytes = modelFile(*model);
  const std::unique_ptr<QXApproxModelData> loaded = qv::k4core::qxmodel::loadModelData(bytes.data(), bytes.size());
  ASSERT_TRUE(loaded);
  QXModelErrorImpl* error = nullptr;
  for (double x : {-1.0, -0.31, 0.2, 0.77}) {
    const double point[2] = {x, 4.0};
    double expected = 0, got = 0, expectedGradient[2], gotGradient[2];
    model->calc(point, 1, &expected, 1, expectedGradient, 2, m::GradientFMajor);
    qv::k4core::qxmodel::calc(loaded.get(), point, 1, &got, 1, &error);
    qv::k4core::qxmodel::grad(loaded.get(), point, 1, gotGradient, 2, 1, &error);
    qv::k4core::qxmodel::errorFree(error);
    error = nullptr;
    EXPECT_TRUE(sameBits(expected, got)) << x;
    for (int v = 0; v < 2; ++v) EXPECT_TRUE(sameBits(expectedGradient[v], gotGradient[v])) << v;
  }
}

}  // namespace
