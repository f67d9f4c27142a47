// Training of splines with tension: the sample's refusals with their texts, categorical
// inputs trained class by class and a too small class of a class-wise training fitted by a least-squares
// line, the order of the sample, the effective flags, the model with and without accuracy
// estimates, the smoothing trainer's score reaching the estimates, and estimates that follow
// the units of the sample.

#include "tarn/spline/training/TSplineTrainDriver.h"

#include "tarn/model/ModelTestSupport.h"
#include "tarn/spline/ConcatenatedFunc.h"
#include "tarn/spline/TSplineWithAESmooth.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace {

namespace ex = ::qv::toolbox::exception;
using linalg::Matrix;
using model::testing::Bytes;
using model::testing::bytesOf;
using model::testing::RecordingLog;
using toolbox::options::OptionsMap;
using toolbox::options::OptionValue;

Matrix matrix(int64_t rows, int64_t cols, const std::vector<double>& values) {
  Matrix m(rows, cols);
  for (int64_t i = 0; i < rows; ++i)
    for (int64_t j = 0; j < cols; ++j) m(i, j) = values[static_cast<std::size_t>(i * cols + j)];
  return m;
}

std::unique_ptr<SomeFunction> train(const Matrix& X, const Matrix& Y, OptionsMap options, OptionsMap& info,
                                    vex::qx::ILog* log = nullptr) {
  TSplineTrainDriver driver(log, nullptr);
  driver.setOptions(options);
  return std::unique_ptr<SomeFunction>(driver.train(X, Y, info));
}

TEST(TSplineTrainDriver, RefusesSamplesItCannotTrain) {
  struct Case {
    Matrix X, Y;
    std::string message;
  };
  const Case cases[] = {
      {matrix(4, 1, {0, 1, 2, 3}), matrix(3, 1, {0, 1, 2}),
       "The number of vectors in the input dataset 4 doesn't match number of vectors in the output dataset 3"},
      {matrix(3, 1, {0, 1, 2}), matrix(3, 1, {0, 1, 2}), "Can't build SPLT for less than 4 points!"},
      {matrix(4, 2, {0, 0, 1, 1, 2, 0, 3, 2}), matrix(4, 1, {0, 1, 2, 3}),
       "Only one non-const X dimension may present!"},
      {matrix(4, 1, {0, 1, 1, 2}), matrix(4, 1, {0, 1, 1, 2}), "X values cannot duplicate!"},
      {matrix(4, 1, {5, 5, 5, 5}), matrix(4, 1, {0, 1, 1, 2}), "X values cannot duplicate!"},
  };
  for (const Case& c : cases) {
    RecordingLog log;
    OptionsMap info;
    try {
      train(c.X, c.Y, {}, info, &log);
      ADD_FAILURE() << c.message;
    } catch (const ex::WrongArgumentException& e) {
      EXPECT_EQ(c.message, ex::attachedDetailOrEmpty(e, ex::Detail::Message));
    }
    if (c.message == "X values cannot duplicate!") {
      ASSERT_FALSE(log.lines.empty());
      EXPECT_EQ("There are non-unique values in data-sample! Training aborted.", log.lines.back());
      EXPECT_EQ(vex::qx::ILog::Error, log.levels.back());
    }
  }
}

TEST(TSplineTrainDriver, CategoricalInputsAndSmallClasses) {
  // Input 0 categorical with two levels, rows of the classes interleaved: each class gets
  // the spline of its own points, and the class of a point picks it.
  const std::vector<double> t = {0, 1, 2, 3, 4, 5}, a = {0, 2, 1, 3, 2, 5}, b = {1, 0, 4, 2, 3, 1};
  std::vector<double> rows;
  for (std::size_t i = 0; i < t.size(); ++i) rows.insert(rows.end(), {7.0, t[i], a[i], 9.0, t[i], b[i]});
  const Matrix sample = matrix(12, 3, rows);
  Matrix CX(12, 2), CY(12, 1);
  for (int64_t i = 0; i < 12; ++i) CX(i, 0) = sample(i, 0), CX(i, 1) = sample(i, 1), CY(i, 0) = sample(i, 2);
  RecordingLog log;
  OptionsMap info;
  const auto model = train(CX, CY, {{"/TA/DiscreteVariables", OptionValue(std::string("[0]"))}}, info, &log);
  ASSERT_TRUE(model);
  EXPECT_EQ(model->sizeX(), 2);
  OptionsMap none;
  const auto first = train(matrix(6, 1, t), matrix(6, 1, a), {}, none);
  const auto second = train(matrix(6, 1, t), matrix(6, 1, b), {}, none);
  for (const double x : {-0.5, 1.5, 4.25}) {
    double f = 0, expected = 0;
    const double p7[2] = {7, x}, p9[2] = {9, x}, p8[2] = {8, x};
    model->calc(p7, 1, &f, 1, nullptr, 1, GradientFMajor);
    first->calc(&x, 1, &expected, 1, nullptr, 1, GradientFMajor);
    EXPECT_EQ(f, expected);
    model->calc(p9, 1, &f, 1, nullptr, 1, GradientFMajor);
    second->calc(&x, 1, &expected, 1, nullptr, 1, GradientFMajor);
    EXPECT_EQ(f, expected);
    model->calc(p8, 1, &f, 1, nullptr, 1, GradientFMajor);  // no such class
    EXPECT_TRUE(std::isnan(f));
  }
  for (const char* line :
       {"Creating splines with tension and categorical inputs...", "Collecting categories...",
        "Creating approximation for categoria 1 of 2: [x_0=7]", "Creating approximation for categoria 2 of 2: [x_0=9]"})
    EXPECT_NE(log.lines.end(), std::find(log.lines.begin(), log.lines.end(), line)) << line;
  // Three points of a class: the least-squares line y = 0.5 + 0.5 x, whatever surface and
  // selection the options ask for (a quadratic would pass through the points).
  const OptionsMap classOptions = {{"//CategoriaModelTraining/CategoricalVariables", OptionValue(std::string("[0]"))},
                                   {"/RSM/SurfaceType", OptionValue(std::string("quadratic"))},
                                   {"/RSM/FeatureSelection", OptionValue(std::string("RidgeLS"))}};
  const auto line = train(matrix(3, 1, {0, 1, 2}), matrix(3, 1, {0, 2, 1}), classOptions, info);
  ASSERT_TRUE(line);
  for (const double x : {-1.0, 1.5, 4.0}) {
    double f = 0, g = 0;
    line->calc(&x, 1, &f, 1, &g, 1, GradientFMajor);
    EXPECT_NEAR(0.5 + 0.5 * x, f, 1e-12) << x;
    EXPECT_NEAR(0.5, g, 1e-12) << x;
  }
  // Four points: splines again.
  const auto splines = train(matrix(4, 1, {0, 1, 2, 3}), matrix(4, 1, {0, 2, 1, 3}), classOptions, info);
  EXPECT_NE(nullptr, dynamic_cast<tspline::ConcatenatedFuncSmooth*>(splines.get()));
  // Without the class-wise setting three points stay refused.
  EXPECT_THROW(train(matrix(3, 1, {0, 1, 2}), matrix(3, 1, {0, 2, 1}), {}, info), ex::WrongArgumentException);
}

// The line through (0, 1), (1, 3), (2, 5), (3, 7) given in shuffled order, on the second of
// two inputs (the first constant); the same model as from the sorted sample.
TEST(TSplineTrainDriver, TrainsTheVaryingInputInAnyOrder) {
  const Matrix shuffled = matrix(4, 2, {7, 2, 7, 0, 7, 3, 7, 1}), sorted = matrix(4, 2, {7, 0, 7, 1, 7, 2, 7, 3});
  OptionsMap info;
  const auto a = train(shuffled, matrix(4, 1, {5, 1, 7, 3}), {}, info);
  const auto b = train(sorted, matrix(4, 1, {1, 3, 5, 7}), {}, info);
  ASSERT_NE(nullptr, dynamic_cast<tspline::ConcatenatedFuncSmooth*>(a.get()));
  const double x[2] = {7, 1.5};
  double f = 0, g[2] = {0, 0};
  a->calc(x, 1, &f, 1, g, 1, GradientFMajor);
  EXPECT_NEAR(4.0, f, 1e-12);
  EXPECT_EQ(0.0, g[0]);
  EXPECT_NEAR(2.0, g[1], 1e-12);
  EXPECT_EQ(bytesOf([&](vex::qx::IFile* s) { a->save(s); }), bytesOf([&](vex::qx::IFile* s) { b->save(s); }));
}

TEST(TSplineTrainDriver, RecordsTheEffectiveFlags) {
  const Matrix X = matrix(5, 1, {0, 1, 2, 3, 4}), Y = matrix(5, 1, {0, 1, 0, 1, 0});
  RecordingLog log;
  OptionsMap info;
  train(X, Y, {{"/HDA/Componentwise", OptionValue(true)}}, info, &log);
  EXPECT_FALSE(std::get<bool>(info.at("/HDA/Componentwise")));
  EXPECT_FALSE(std::get<bool>(info.at("/HDA/ErrorPredictors")));
  EXPECT_NE(log.lines.end(), std::find(log.lines.begin(), log.lines.end(), "AE is disabled"));
  EXPECT_NE(log.lines.end(), std::find(log.lines.begin(), log.lines.end(), "Training in non-componentwise mode..."));
}

// With estimates the plain trainer's base value is 0 whatever the caller's map held; the
// smoothing trainer's score is the base value of every output trained with it.
TEST(TSplineTrainDriver, BuildsEstimatesOverTheScoreOfThisTraining) {
  const Matrix X = matrix(8, 1, {0, 1, 2, 3, 4, 5, 6, 7});
  const Matrix Y = matrix(8, 2, {0, 1, 1, 0.5, 0.2, 2, 1.5, 1, 0.3, 0, 1.1, 0.7, 0.4, 2, 1, 1});
  OptionsMap info{{"/TSplines/Out/GCV", OptionValue(5.0)}};
  const auto plain = train(X, Y, {{"/HDA/ErrorPredictors", OptionValue(true)}}, info);
  const auto* m = dynamic_cast<tspline::TSplineWithAESmooth*>(plain.get());
  ASSERT_NE(nullptr, m);
  for (const auto& c : m->errorPredictor().components()) EXPECT_EQ(0.0, c->offset());
  OptionsMap smoothInfo;
  const auto smooth = train(X, Y,
                            {{"/HDA/ErrorPredictors", OptionValue(true)},
                             {"/HDA/Componentwise", OptionValue(true)},
                             {"/TSplines/Smooth", OptionValue(true)}},
                            smoothInfo);
  const auto* s = dynamic_cast<tspline::TSplineWithAESmooth*>(smooth.get());
  ASSERT_NE(nullptr, s);
  EXPECT_TRUE(std::get<bool>(smoothInfo.at("/HDA/Componentwise")));
  // Componentwise: each output has its own score; the last one stays in the map.
  // The score is taken on outputs scaled to unit size; the base value is in the output's
  // units, the score times the output's range (2 for the second output).
  const double last = std::get<double>(smoothInfo.at("/TSplines/Out/GCV"));
  EXPECT_EQ(last * 2, s->errorPredictor().components()[1]->offset());
  EXPECT_GT(s->errorPredictor().components()[0]->offset(), 0.0);
}

// The estimates follow the units of the sample: with the outputs scaled by c every estimate
// is scaled by |c|, with the input scaled the same estimates come at the scaled points (and
// the gradients scale as the ratio); powers of two give every bit, other factors agree to
// 1e-12 of the largest estimate. With smoothing the base value is the fit's score, a sum of
// squared residuals of a nearly interpolating fit, whose rounding under other factors is
// some 1e-11 of it: there they agree to 1e-9. Two outputs of different ranges, a narrow bump whose shape
// raises tensions and a wave, with the plain and with the smoothing trainer, estimates
// checked inside, at the nodes and beyond both ends.
TEST(TSplineTrainDriver, EstimatesFollowTheUnitsOfTheSample) {
  const int64_t n = 15;
  const auto sample = [&](double xs, double ys, Matrix& X, Matrix& Y) {
    X = Matrix(n, 1);
    Y = Matrix(n, 2);
    for (int64_t i = 0; i < n; ++i) {
      const double v = -3 + 6.0 * static_cast<double>(i) / (n - 1);
      X(i, 0) = v * xs;
      Y(i, 0) = std::exp(-4 * v * v) * ys;
      Y(i, 1) = (40 * std::sin(1.3 * v) + 3 * std::cos(7.0 * static_cast<double>(i))) * ys;
    }
  };
  struct Units {
    double x, y;
    bool exact;
  };
  const Units units[] = {{1, 0x1p-40, true},    {0x1p-40, 1, true},  {0x1p60, 0x1p-40, true}, {0x1p-12, 0x1p30, true},
                         {0x1p20, 0x1p60, true}, {0x1p-40, 0x1p60, true}, {1e3, 1, false},   {1, 1e-12, false},
                         {1e3, 1e-12, false},    {1e-12, 1e3, false}};
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // Every training takes seconds under the sanitizers: an exact scaling of each input alone,
  // both together, and an inexact pair.
  const std::vector<Units> used = {units[0], units[1], units[2], units[8]};
#else
  const std::vector<Units> used(std::begin(units), std::end(units));
#endif
  for (const bool smooth : {false, true}) {
    const OptionsMap options{{"/HDA/ErrorPredictors", OptionValue(true)}, {"/TSplines/Smooth", OptionValue(smooth)}};
    Matrix X, Y;
    sample(1, 1, X, Y);
    OptionsMap info;
    const auto base = train(X, Y, options, info);
    const SomeErrorPredictor& a0 = dynamic_cast<const SomeFunctionWithErrorPrediction&>(*base).getErrorPredictor(0);
    for (const Units& u : used) {
      sample(u.x, u.y, X, Y);
      const auto scaled = train(X, Y, options, info);
      const SomeErrorPredictor& b0 = dynamic_cast<const SomeFunctionWithErrorPrediction&>(*scaled).getErrorPredictor(0);
      double worst = 0, largest = 0;
      int differing = 0;
      for (int k = 0; k <= 90; ++k) {
        const double v = -4.5 + 9.0 * k / 90, w = v * u.x;
        double a[2], b[2], ga[2], gb[2];
        a0.calc(&v, 1, a, 1, ga, 1, GradientFMajor);
        b0.calc(&w, 1, b, 1, gb, 1, GradientFMajor);
        for (int j = 0; j < 2; ++j) {
          largest = std::max(largest, a[j]);
          worst = std::max(worst, std::fabs(b[j] / u.y - a[j]));
          if (u.exact && (b[j] != a[j] * u.y || gb[j] != ga[j] * (u.y / u.x)) && differing++ == 0)
            ADD_FAILURE() << "smooth " << smooth << ", units " << u.x << " " << u.y << ", output " << j << " at " << v
                          << ": " << b[j] / u.y << " against " << a[j];
        }
      }
      EXPECT_GT(largest, 0.0);
      EXPECT_LE(worst, (smooth ? 1e-9 : 1e-12) * largest) << "smooth " << smooth << ", units " << u.x << " " << u.y;
    }
  }
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
