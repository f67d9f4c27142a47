/*
 * Trains one HDA factor on two smooth series and checks its type, its sizes, the ridge term it
 * logs and the fit its regressors give. The fit does not use the trained model's own outputs:
 * weights are solved anew from the values and multiplied with the regressors at some of the
 * training points.
 */
#include "linalg/FNDArray.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/ta/HDATensorFactor.h"
#include "tarn/ta/MeanTensorFactor.h"
#include "tarn/ta/TensorTestSupport.h"
#include "tarn/train/framework/ProgressCallback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

namespace {

namespace ta = qv::k4core::model::TA;
namespace la = qv::k4core::linalg;
namespace opt = qv::toolbox::options;
using la::FNDArray;
using la::Matrix;
using qv::k4core::model::ProgressCallback;

TEST(HDATensorFactorCreate, TheBasisOfOneHDAModelFitsTheAxisValues) {
  // 30 points of [0, 3] and a smooth curve in two series.
  Matrix X(30, 1), Y(30, 2);
  for (int64_t i = 0; i < 30; ++i) {
    X(i, 0) = 0.1 * static_cast<double>(i);
    Y(i, 0) = std::sin(2.0 * X(i, 0));
    Y(i, 1) = 0.5 * X(i, 0) * X(i, 0);
  }
  qv::k4core::model::testing::LockedLog log;  // training logs from worker threads
  auto callback = std::make_shared<ProgressCallback>(&log, nullptr);
  std::unique_ptr<ta::TensorFactor> f(ta::HDATensorFactor::create(X, Y, opt::OptionsMap(), callback));
  ASSERT_TRUE(f);
  const auto* hda = dynamic_cast<const ta::HDATensorFactor*>(f.get());
  ASSERT_NE(hda, nullptr);
  EXPECT_EQ(f->sizeX(), 1);
  EXPECT_GT(f->regressorsCount(), 1);
  EXPECT_EQ(hda->smoothingRegularization(), 0.0);
  // The whole line is compared, so the number must be printed with the same %g that create uses.
  const std::string line = "HDA regularization is " + [&] {
    char text[64];
    std::snprintf(text, sizeof text, "%g", hda->regularization());
    return std::string(text);
  }();
  // The training may log other lines too, so the line is searched for; its index then picks the
  // matching entry of levels.
  const auto found = std::find(log.lines.begin(), log.lines.end(), line);
  ASSERT_NE(found, log.lines.end()) << line;
  EXPECT_EQ(log.levels[static_cast<std::size_t>(found - log.lines.begin())], vex::qx::ILog::Debug);
  // The refit over the basis follows both series.
  FNDArray values;
  values.setShape(ta::testing::indices({30, 2}));
  // The point index runs fastest: point 7 of the second series is stored at 7 + 30 * 1 = 37.
  for (int64_t j = 0; j < 2; ++j)
    for (int64_t i = 0; i < 30; ++i) values.data[i + 30 * j] = Y(i, j);
  const FNDArray w = f->calculateWeights(values);
  const int64_t p = f->regressorsCount();
  std::vector<double> r(static_cast<std::size_t>(p));
  // Checks points 0, 7, 14, 21 and 28.
  for (int64_t i = 0; i < 30; i += 7) {
    f->calculateRegressors(&X(i, 0), 1, r.data(), 1, nullptr, 0, 0);
    for (int64_t j = 0; j < 2; ++j) {
      double fit = 0;
      // The weights are read through their strides, regressor first and series second, so no
      // storage order is assumed for them.
      for (int64_t k = 0; k < p; ++k)
        fit += w.data[k * w.strides[0] + j * w.strides[1]] * r[static_cast<std::size_t>(k)];
      EXPECT_NEAR(fit, Y(i, j), 0.05) << i << " " << j;
    }
  }
}

}  // namespace
