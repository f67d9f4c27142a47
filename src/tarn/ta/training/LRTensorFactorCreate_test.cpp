/*
 * Checks the creation of the linear-regression factor on an exact plane, on noisy values and on
 * samples that must be refused. The first two read the ridge term that the creation chose. The
 * plane case goes on to compute weights from the sample values and multiplies them with the
 * regressors of a new point, so normalization, ridge term and fit are tested as one chain.
 */
#include "linalg/FNDArray.h"
#include "tarn/common/normalization/MinmaxDataNormalizer.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/ta/LRTensorFactor.h"
#include "tarn/ta/TensorTestSupport.h"
#include "tarn/train/framework/ProgressCallback.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace {

namespace ta = qv::k4core::model::TA;
namespace la = qv::k4core::linalg;
namespace ex = qv::toolbox::exception;
namespace opt = qv::toolbox::options;
using la::FNDArray;
using la::Matrix;
using qv::k4core::model::ProgressCallback;

// A 3 x 2 grid of two inputs, x0 over [1, 5] and x1 over [-2, 0].
Matrix gridPoints() { return ta::testing::rows({{1, -2}, {3, -2}, {5, -2}, {1, 0}, {3, 0}, {5, 0}}); }

TEST(LRTensorFactorCreate, NormalizesThePointsAndReproducesAPlane) {
  const Matrix X = gridPoints();
  Matrix Y(X.rows, 1);
  // The grid point (1, -2) gets 4 - 0.5 - 6 = -2.5, for example.
  for (int64_t i = 0; i < X.rows; ++i) Y(i, 0) = 4.0 - 0.5 * X(i, 0) + 3.0 * X(i, 1);
  // Output scaling affects the search for the ridge term, yet both settings have to meet the same
  // expectations.
  for (const opt::OptionsMap& options :
       {opt::OptionsMap(), opt::OptionsMap{{"/TA/DontNormalizeOutput", opt::OptionValue(true)}}}) {
    qv::k4core::model::testing::RecordingLog log;
    auto callback = std::make_shared<ProgressCallback>(&log, nullptr);
    std::unique_ptr<ta::LRTensorFactor> f(ta::LRTensorFactor::create(X, Y, options, callback));
    // Fatal on mismatch, since the buffer r below has room for exactly three regressors.
    ASSERT_EQ(f->regressorsCount(), 3);
    EXPECT_EQ(f->sizeX(), 2);
    // The regressors are the inputs mapped onto [-1, 1], then 1.
    double r[3];
    // 5 is the upper end of [1, 5] and maps to 1; -1 is the middle of [-2, 0] and maps to 0.
    const double corner[2] = {5.0, -1.0};
    f->calculateRegressors(corner, 1, r, 1, nullptr, 0, 0);
    EXPECT_DOUBLE_EQ(r[0], 1.0);
    EXPECT_DOUBLE_EQ(r[1], 0.0);
    EXPECT_EQ(r[2], 1.0);
    // An exact plane leaves the ridge term at the bottom of the search, and the fit
    // reproduces it at any point.
    const double ridge = f->regularization();
    EXPECT_GT(ridge, 0.0);
    EXPECT_LT(ridge, 1e-8);
    FNDArray values;
    values.setShape(ta::testing::indices({X.rows}));
    for (int64_t i = 0; i < X.rows; ++i) values.data[i] = Y(i, 0);
    const FNDArray w = f->calculateWeights(values);
    // A point off the grid, normalized to (-0.4, 0.7). The plane gives 4 - 0.5 * 2.2 + 3 * (-0.3)
    // = 2 there.
    const double x[2] = {2.2, -0.3};
    f->calculateRegressors(x, 1, r, 1, nullptr, 0, 0);
    EXPECT_NEAR(w.data[0] * r[0] + w.data[1] * r[1] + w.data[2] * r[2], 4.0 - 1.1 - 0.9, 1e-8);
    // Fatal on mismatch, because the next checks index the first entry.
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.levels[0], vex::qx::ILog::Debug);
    char text[64];
    std::snprintf(text, sizeof text, "LR regularization is %g", ridge);
    EXPECT_EQ(log.lines[0], text);
  }
}

TEST(LRTensorFactorCreate, NoisyValuesGetARidgeTerm) {
  // A line plus an alternating disturbance over 9 points: rough generalized
  // cross-validation puts the ridge term well above the bottom of its search.
  Matrix X(9, 1), Y(9, 1);
  // The first values are -1, 1.2, -1 and 1.3: the sign flips at each step and hides the slope of
  // 0.1.
  for (int64_t i = 0; i < 9; ++i) {
    X(i, 0) = static_cast<double>(i);
    Y(i, 0) = 0.1 * static_cast<double>(i) + ((i % 2) ? 1.0 : -1.0) * (1.0 + 0.1 * static_cast<double>(i % 3));
  }
  std::unique_ptr<ta::LRTensorFactor> f(ta::LRTensorFactor::create(X, Y, {}, nullptr));
  EXPECT_GT(f->regularization(), 1e-10);
}

TEST(LRTensorFactorCreate, RefusesMismatchedOrEmptySamples) {
  struct Case {
    Matrix x, y;
    std::string message;
  };
  // The first case differs in row count alone; the others have equal row counts but lack rows,
  // outputs or inputs in turn.
  const Case cases[] = {
      {gridPoints(), Matrix(5, 1), "The number of input vectors doesn't match the number of output vectors (6 != 5)"},
      {Matrix(0, 2), Matrix(0, 1), "Empty dataset given"},
      {gridPoints(), Matrix(6, 0), "Empty dataset given"},
      {Matrix(6, 0), Matrix(6, 1), "Empty dataset given"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // A try block rather than EXPECT_THROW, so that the attached message can be compared too.
    try {
      std::unique_ptr<ta::LRTensorFactor>(ta::LRTensorFactor::create(c.x, c.y, {}, nullptr));
      ADD_FAILURE() << "created";
    } catch (const ex::WrongArgumentException& e) {
      EXPECT_EQ(ex::attachedOrEmpty<ex::TagMessage>(e), c.message);
    }
  }
}

}  // namespace
