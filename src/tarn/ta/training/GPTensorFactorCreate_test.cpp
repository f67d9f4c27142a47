/*
 * Trains Gaussian-process factors on small one-column samples and checks three outcomes of create:
 * a process factor, a linear-regression factor in its place, or an exception for a bad sample. The
 * first test solves weights from the training values and multiplies them with the regressors at
 * new points, so the two must agree with each other. The log lines recorded through the callback
 * show what the training went through.
 */
#include "linalg/FNDArray.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/ta/GPTensorFactor.h"
#include "tarn/ta/LRTensorFactor.h"
#include "tarn/ta/TensorTestSupport.h"
#include "tarn/train/framework/ProgressCallback.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace ta = qv::k4core::model::TA;
namespace la = qv::k4core::linalg;
namespace ex = qv::toolbox::exception;
namespace opt = qv::toolbox::options;
using la::FNDArray;
using la::Matrix;
using qv::k4core::model::ProgressCallback;
using qv::k4core::model::testing::LockedLog;

// One row per element: {0, 1, 2} becomes a 3 by 1 matrix.
Matrix column(const std::vector<double>& v) {
  Matrix m(static_cast<int64_t>(v.size()), 1);
  for (std::size_t i = 0; i < v.size(); ++i) m(static_cast<int64_t>(i), 0) = v[i];
  return m;
}

int64_t count(const LockedLog& log, const std::string& line) {
  return std::count(log.lines.begin(), log.lines.end(), line);
}

TEST(GPTensorFactorCreate, TrainsAProcessThatFollowsTheValues) {
  const std::vector<double> x = {0.0, 0.4, 1.0, 1.5, 2.1, 2.5, 3.0, 3.6};
  Matrix Y(8, 1);
  for (int64_t i = 0; i < 8; ++i) Y(i, 0) = std::sin(x[static_cast<std::size_t>(i)]);
  LockedLog log;
  auto callback = std::make_shared<ProgressCallback>(&log, nullptr);
  std::unique_ptr<ta::TensorFactor> f(ta::GPTensorFactor::create(column(x), Y, {}, callback));
  ASSERT_NE(dynamic_cast<ta::GPTensorFactor*>(f.get()), nullptr);
  // The process gives one regressor per training point, which is why the buffer r below holds 8
  // values.
  EXPECT_EQ(f->regressorsCount(), 8);
  EXPECT_EQ(count(log, "Creating GP approximator..."), 1);
  FNDArray values;
  values.setShape(ta::testing::indices({8}));
  for (int64_t i = 0; i < 8; ++i) values.data[i] = Y(i, 0);
  const FNDArray w = f->calculateWeights(values);
  // Each point lies midway between two training points, such as 0.7 between 0.4 and 1.0, so the
  // check is of interpolation and not of reproducing the training values.
  for (double at : {0.7, 1.8, 3.3}) {
    std::vector<double> r(8);
    f->calculateRegressors(&at, 1, r.data(), 1, nullptr, 0, 0);
    double sum = 0.0;
    for (int64_t k = 0; k < 8; ++k) sum += r[static_cast<std::size_t>(k)] * w.data[k];
    EXPECT_NEAR(sum, std::sin(at), 0.02) << at;
  }
}

TEST(GPTensorFactorCreate, FallsBackToLinearRegressionWithoutAProcess) {
  // Constant values make the process training return a constant model, not a process:
  // the linear-regression factor of the same points takes its place and logs its ridge
  // term after the process training's lines.
  const Matrix X = column({0, 1, 2, 3, 4}), Y = column({2.5, 2.5, 2.5, 2.5, 2.5});
  LockedLog log;
  auto callback = std::make_shared<ProgressCallback>(&log, nullptr);
  std::unique_ptr<ta::TensorFactor> f(ta::GPTensorFactor::create(X, Y, {}, callback));
  ASSERT_NE(dynamic_cast<ta::LRTensorFactor*>(f.get()), nullptr);
  // One input column gives two regressors here, whereas a process over these five points would
  // give five.
  EXPECT_EQ(f->regressorsCount(), 2);
  ASSERT_GE(log.lines.size(), 2u);
  EXPECT_EQ(log.lines.front(), "Creating GP approximator...");
  // The line is logged before the first training only, so a second training with the other
  // optimization target does not repeat it.
  EXPECT_EQ(count(log, "Creating GP approximator..."), 1);
  EXPECT_EQ(log.lines.back(), "LR regularization is 1e-10");
}

TEST(GPTensorFactorCreate, RefusesMismatchedSamples) {
  // Three points against two values, then a single point: the exception must leave create, not
  // turn into the linear-regression fall-back.
  EXPECT_THROW(ta::GPTensorFactor::create(column({0, 1, 2}), column({0, 1}), {}, nullptr), ex::WrongArgumentException);
  EXPECT_THROW(ta::GPTensorFactor::create(column({0}), column({0}), {}, nullptr), ex::WrongArgumentException);
}

}  // namespace
