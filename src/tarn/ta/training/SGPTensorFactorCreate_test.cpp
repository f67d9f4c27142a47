/*
 * Checks the creation of the sparse Gaussian-process factor and the cases in which another factor
 * takes its place. A one-input axis with enough points must give a sparse factor that predicts a
 * sine between its samples. Too few points must give the ordinary process after a warning, and
 * constant values must give linear regression. The kind of factor is recognized by dynamic_cast on
 * the returned base pointer.
 */
#include "linalg/FNDArray.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/ta/GPTensorFactor.h"
#include "tarn/ta/LRTensorFactor.h"
#include "tarn/ta/SGPTensorFactor.h"
#include "tarn/ta/TensorTestSupport.h"
#include "tarn/train/framework/ProgressCallback.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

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

// n points of [0, 4] and their values f(x).
Matrix axis(int64_t n) {
  Matrix x(n, 1);
  // Both ends are included: n = 5 gives 0, 1, 2, 3, 4. The division needs n of at least 2.
  for (int64_t i = 0; i < n; ++i) x(i, 0) = 4.0 * static_cast<double>(i) / static_cast<double>(n - 1);
  return x;
}

TEST(SGPTensorFactorCreate, TrainsASparseProcessOverChosenBasePoints) {
  const Matrix X = axis(40);
  Matrix Y(40, 1);
  for (int64_t i = 0; i < 40; ++i) Y(i, 0) = std::sin(1.3 * X(i, 0));
  LockedLog log;
  auto callback = std::make_shared<ProgressCallback>(&log, nullptr);
  const opt::OptionsMap options{{"/SGP/NumberOfBasePoints", opt::OptionValue(12)}};
  std::unique_ptr<ta::TensorFactor> f(ta::SGPTensorFactor::create(X, Y, options, callback));
  const auto* sgp = dynamic_cast<const ta::SGPTensorFactor*>(f.get());
  ASSERT_NE(sgp, nullptr);
  EXPECT_TRUE(log.has("Creating Sparse GP approximation..."));
  // One regressor per base point; the other 40 - 12 = 28 points are kept as remaining points.
  EXPECT_EQ(f->regressorsCount(), 12);
  EXPECT_EQ(sgp->remainingPoints().rows, 28);
  EXPECT_EQ(sgp->pointOrder().size, 40);  // the chosen base points come first
  EXPECT_GT(sgp->basePointsNugget(), 0.0);
  FNDArray values;
  values.setShape(ta::testing::indices({40}));
  for (int64_t i = 0; i < 40; ++i) values.data[i] = Y(i, 0);
  const FNDArray w = f->calculateWeights(values);
  // Fatal on mismatch, since the sum below reads twelve weights.
  ASSERT_EQ(w.shape[0], 12);
  // The samples lie 4/39 apart, and these three places fall between them.
  for (double at : {0.33, 1.7, 3.05}) {
    std::vector<double> r(12);
    f->calculateRegressors(&at, 1, r.data(), 1, nullptr, 0, 0);
    double sum = 0.0;
    for (int64_t k = 0; k < 12; ++k) sum += r[static_cast<std::size_t>(k)] * w.data[k];
    // The tolerance is wide because twelve base points stand for forty samples and need not pass
    // through them.
    EXPECT_NEAR(sum, std::sin(1.3 * at), 0.02) << at;
  }
}

TEST(SGPTensorFactorCreate, FewPointsGiveTheOrdinaryProcessAfterAWarning) {
  const Matrix X = axis(5);
  Matrix Y(5, 1);
  for (int64_t i = 0; i < 5; ++i) Y(i, 0) = std::cos(X(i, 0));
  // 5 equals the number of points and 9 exceeds it, so the boundary itself has to fall back as
  // well.
  for (int requested : {5, 9}) {
    LockedLog log;
    auto callback = std::make_shared<ProgressCallback>(&log, nullptr);
    std::unique_ptr<ta::TensorFactor> f(
        ta::SGPTensorFactor::create(X, Y, {{"/SGP/NumberOfBasePoints", opt::OptionValue(requested)}}, callback));
    EXPECT_NE(dynamic_cast<const ta::GPTensorFactor*>(f.get()), nullptr);
    // The cast above would also accept a class derived from GPTensorFactor; this one rules out the
    // sparse factor.
    EXPECT_EQ(dynamic_cast<const ta::SGPTensorFactor*>(f.get()), nullptr);
    ASSERT_FALSE(log.lines.empty());
    // front requires the warning to be logged before anything else.
    EXPECT_EQ(log.lines.front(),
              "Sparse GP approximation cannot be used because tensor factor contains 5 points while " +
                  std::to_string(requested) + " pseudo points is requested. Using ordinary GP approximation.");
    EXPECT_EQ(log.levels.front(), vex::qx::ILog::Warn);
    EXPECT_TRUE(log.has("Creating GP approximator..."));
  }
}

TEST(SGPTensorFactorCreate, ConstantValuesFallBackToLinearRegressionAndBadSamplesAreRefused) {
  // 30 points are plenty for 8 base points, so it is the constant 2.5 that triggers the fallback.
  const Matrix X = axis(30), Y(30, 1, 2.5);
  std::unique_ptr<ta::TensorFactor> f(
      ta::SGPTensorFactor::create(X, Y, {{"/SGP/NumberOfBasePoints", opt::OptionValue(8)}}, nullptr));
  EXPECT_NE(dynamic_cast<const ta::LRTensorFactor*>(f.get()), nullptr);
  // 30 points against 29 values must throw.
  EXPECT_THROW(
      ta::SGPTensorFactor::create(X, Matrix(29, 1, 1.0), {{"/SGP/NumberOfBasePoints", opt::OptionValue(8)}}, nullptr),
      ex::WrongArgumentException);
}

}  // namespace
