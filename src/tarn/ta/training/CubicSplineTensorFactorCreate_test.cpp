#include "linalg/FNDArray.h"
#include "linalg/Vector.h"
#include "tarn/bspline/CubicSplineRegressors.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/ta/CubicSplineTensorFactor.h"
#include "tarn/ta/TensorTestSupport.h"
#include "tarn/train/framework/ProgressCallback.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace {

namespace ta = qv::k4core::model::TA;
namespace la = qv::k4core::linalg;
namespace ex = qv::toolbox::exception;
namespace opt = qv::toolbox::options;
using la::FNDArray;
using la::Matrix;
using qv::k4core::model::ProgressCallback;

constexpr auto idx = ta::testing::indices;

// Axis points over [-1, 3], unevenly spaced, with a constant second column.
const std::vector<double> kNodes = {-1.0, -0.4, 0.5, 1.0, 1.75, 2.2, 3.0};

Matrix axisPoints() {
  Matrix X(static_cast<int64_t>(kNodes.size()), 2);
  for (int64_t i = 0; i < X.rows; ++i) {
    X(i, 0) = kNodes[static_cast<std::size_t>(i)];
    X(i, 1) = 7.0;
  }
  return X;
}

Matrix valuesOf(const std::function<double(double)>& f) {
  Matrix Y(static_cast<int64_t>(kNodes.size()), 1);
  for (int64_t i = 0; i < Y.rows; ++i) Y(i, 0) = f(kNodes[static_cast<std::size_t>(i)]);
  return Y;
}

// The factor's fit at x: its regressors at (x, 7) against the weights of the values.
double fitAt(const ta::TensorFactor& factor, const Matrix& values, double x) {
  FNDArray v;
  v.setShape(idx({values.rows}));
  for (int64_t i = 0; i < values.rows; ++i) v.data[i] = values(i, 0);
  const FNDArray w = factor.calculateWeights(v);
  std::vector<double> r(static_cast<std::size_t>(factor.regressorsCount()));
  const double point[2] = {x, 7.0};
  factor.calculateRegressors(point, 1, r.data(), 1, nullptr, 0, 0);
  double sum = 0.0;
  for (int64_t k = 0; k < factor.regressorsCount(); ++k) sum += r[static_cast<std::size_t>(k)] * w.data[k];
  return sum;
}

TEST(CubicSplineTensorFactorCreate, ReproducesLinesAndNearlyInterpolatesCubicsInExactFitMode) {
  const Matrix X = axisPoints();
  const auto line = [](double x) { return 2.0 * x - 1.0; };
  const auto cubic = [](double x) { return x * x * x - 2.0 * x * x + 0.5; };
  for (bool exact : {false, true}) {
    SCOPED_TRACE(exact);
    const opt::OptionsMap options{{"/HDA/ExactFitMode", opt::OptionValue(exact)}};
    std::unique_ptr<ta::CubicSplineTensorFactor> f(
        ta::CubicSplineTensorFactor::create(X, valuesOf(line), options, nullptr));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->sizeX(), 2);
    EXPECT_EQ(f->regressorsCount(), static_cast<int64_t>(kNodes.size()) + 2);
    // A line has no roughness: the smoothing spline is the line itself, anywhere in range,
    // and its variability is 0. The exact fit's weight is the smallest whose system has a
    // condition number within 1e12, so its solve keeps fewer digits.
    const double tolerance = exact ? 1e-5 : 1e-9;
    for (double x : {-1.0, -0.7, 0.2, 1.3, 2.9}) EXPECT_NEAR(fitAt(*f, valuesOf(line), x), line(x), tolerance) << x;
    ASSERT_TRUE(f->trainInfo());
    EXPECT_NEAR(f->trainInfo()->logVariability, 0.0, 1e-7);

    std::unique_ptr<ta::CubicSplineTensorFactor> g(
        ta::CubicSplineTensorFactor::create(X, valuesOf(cubic), options, nullptr));
    EXPECT_GT(g->trainInfo()->logVariability, 0.0);
    if (exact) {
      for (double x : kNodes) EXPECT_NEAR(fitAt(*g, valuesOf(cubic), x), cubic(x), 1e-6) << x;
    }
    // Clones share the train info; a loaded factor has none.
    std::unique_ptr<ta::TensorFactor> copy(g->clone());
    EXPECT_EQ(dynamic_cast<ta::CubicSplineTensorFactor&>(*copy).trainInfo(), g->trainInfo());
  }
}

TEST(CubicSplineTensorFactorCreate, OverridesExtraKnotsForReducedModelsAndLogs) {
  const Matrix X = axisPoints(), Y = valuesOf([](double x) { return std::sin(x); });
  // Three extra knots put the knots at the points; two re-space them over the points.
  const auto knotsAtThePoints = [](const ta::CubicSplineTensorFactor& f) {
    const la::Vector& knots = f.regressors().knots();
    if (knots.size != static_cast<int64_t>(kNodes.size()) + 6) return false;
    for (std::size_t i = 0; i < kNodes.size(); ++i)
      if (std::fabs(knots[static_cast<int64_t>(i) + 3] - (kNodes[i] + 1.0) / 4.0) > 1e-14) return false;
    return true;
  };
  struct Case {
    double ratio;
    unsigned extraKnots;
    bool atThePoints;
  };
  for (const Case& c : {Case{1.0, 2u, false}, Case{2.0, 2u, true}, Case{1.0, 3u, true}}) {
    SCOPED_TRACE(c.ratio);
    const opt::OptionsMap options{{"/TA/ReductionRatio", opt::OptionValue(c.ratio)},
                                  {"/BSpline/NumberExtraKnots", opt::OptionValue(c.extraKnots)},
                                  {"/BSpline/DontNormalizeOutput", opt::OptionValue(true)}};
    qv::k4core::model::testing::RecordingLog log;
    auto callback = std::make_shared<ProgressCallback>(&log, nullptr);
    std::unique_ptr<ta::CubicSplineTensorFactor> f(ta::CubicSplineTensorFactor::create(X, Y, options, callback));
    EXPECT_EQ(knotsAtThePoints(*f), c.atThePoints);
    ASSERT_EQ(log.lines.size(), 3u);
    EXPECT_EQ(log.lines[0], "Creating approximator based on cubic splines");
    EXPECT_EQ(log.lines[1].rfind("Cubic splines regularization is ", 0), 0u);
    EXPECT_EQ(log.levels[1], vex::qx::ILog::Debug);
    EXPECT_EQ(log.lines[2], "Cubic splines based approximator successfully created");
    // The output is normalized whatever the caller asked: the fit still follows the data.
    EXPECT_NEAR(fitAt(*f, Y, 0.5), std::sin(0.5), 0.05);
  }
  EXPECT_THROW(ta::CubicSplineTensorFactor::create(X, Y, {{"/TA/ReductionRatio", opt::OptionValue(0.5)}}, nullptr),
               ex::WrongOptionException);
}

TEST(CubicSplineTensorFactorCreate, PassesTrainingErrorsThrough) {
  // Two varying columns; a single point.
  EXPECT_THROW(ta::CubicSplineTensorFactor::create(ta::testing::rows({{0, 1}, {1, 0}, {2, 2}}),
                                                   ta::testing::rows({{0}, {1}, {2}}), {}, nullptr),
               ex::WrongDataException);
  EXPECT_THROW(ta::CubicSplineTensorFactor::create(ta::testing::rows({{0}}), ta::testing::rows({{0}}), {}, nullptr),
               ex::Exception);
}

}  // namespace
