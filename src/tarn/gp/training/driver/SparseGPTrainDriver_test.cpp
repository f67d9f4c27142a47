// The sparse train driver: the plain GP driver for samples of no more points than base
// points, a sparse model above, per output with each output's own choice, the options it
// turns off with their warnings, and what it reports.

#include "tarn/gp/training/driver/SparseGPTrainDriver.h"

#include "tarn/common/gpcomponents/GPComponents.h"
#include "tarn/common/input/DiscreteClassesFunction.h"
#include "tarn/gp/GPFunction.h"
#include "tarn/gp/SparseGPCalculator.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/train/framework/GPOptions.h"
#include "tarn/train/framework/TrainingOptions.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace {

namespace ex = qv::toolbox::exception;
namespace opt = qv::toolbox::options;
namespace go = gp_options;
namespace to = training_options;
using linalg::Matrix;

// n points of a scrambled grid in [0, 1]^2 with outputs sin(3 x0) + x1^2 and x0 x1 + 1.
Sample makeSample(int64_t n, int64_t outputs) {
  // The points are fixed by i alone, so each run trains on the same data. Point 0 is (0.5, 0.5)
  // with outputs sin(1.5) + 0.25, about 1.2475, and 1.25; point 1 is about (0.118, 0.255).
  Sample s;
  s.inputs = Matrix(n, 2);
  s.outputs = Matrix(n, outputs);
  for (int64_t i = 0; i < n; ++i) {
    const double a = std::fmod(0.5 + i * 0.6180339887498949, 1.0);
    const double b = std::fmod(0.5 + i * 0.7548776662466927, 1.0);
    s.inputs(i, 0) = a;
    s.inputs(i, 1) = b;
    s.outputs(i, 0) = std::sin(3 * a) + b * b;
    if (outputs > 1) s.outputs(i, 1) = a * b + 1;
  }
  return s;
}

// Per GP component of the model: whether it is sparse.
std::vector<bool> sparseComponents(const SomeFunction& model) {
  // A failed cast means another kind of GP. The list has one entry per extracted component, so
  // comparing it with an expected list checks the number of components as well as their kinds.
  std::vector<bool> kinds;
  for (const auto& c : extractGPCalculators(&model))
    kinds.push_back(dynamic_cast<const GP::SparseGPCalculator*>(c.first.get()) != nullptr);
  return kinds;
}

// A log that the worker threads of a training may share.
class LockedLog : public model::testing::RecordingLog {
 public:
  // The lock covers writing. The tests read the recorded lines without it, after train has
  // returned.
  void log(ELogLevel level, const char* text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    RecordingLog::log(level, text);
  }

 private:
  std::mutex mutex_;
};

opt::OptionsMap basePoints(int count) {
  opt::OptionsMap o;
  o[go::NumberOfBasePoints.name()] = count;
  return o;
}

// Pins the limit from both sides: 30 rows with 30 base points still train the plain GP, and one
// row more gives sparse components. With two outputs the expected list has two entries, one for
// each output's process.
TEST(SparseGPTrainDriver, NoMorePointsThanBasePointsTrainsThePlainGP) {
  struct Case {
    int64_t points, outputs;
    bool componentwise;
    std::vector<bool> sparse;
  };
  const Case cases[] = {
      {30, 1, false, {false}},
      {31, 1, false, {true}},
      {30, 2, true, {false, false}},
      {31, 2, true, {true, true}},
  };
  for (const Case& c : cases) {
    // The traces name the failing case, since the assertions are shared by the whole table.
    SCOPED_TRACE(c.points);
    SCOPED_TRACE(c.outputs);
    // Runs without a log or progress object, so these cases also cover the null handling.
    SparseGPTrainDriver driver(nullptr, nullptr);
    opt::OptionsMap o = basePoints(30);
    o[to::Componentwise.name()] = c.componentwise;
    driver.setOptions(o);
    const Sample s = makeSample(c.points, c.outputs);
    opt::OptionsMap results;
    std::unique_ptr<SomeFunction> model(driver.train(s.inputs, s.outputs, SupplementaryData(), results));
    ASSERT_TRUE(model);
    EXPECT_EQ(sparseComponents(*model), c.sparse);
    EXPECT_TRUE(std::isfinite(to::OptimalError.readAndValidate(results)));
  }
}

// Asks for an exact fit and a linear trend on a sample above the limit, 40 rows against 20 base
// points, so that the sparse route has to drop both.
TEST(SparseGPTrainDriver, TurnsOffExactFitAndTrendsWithWarningsAndReportsTheSeed) {
  LockedLog log;
  SparseGPTrainDriver driver(&log, nullptr);
  opt::OptionsMap o = basePoints(20);
  o[to::ExactFitMode.name()] = true;
  o[go::Trend.name()] = std::string("Linear");
  // The seed is set to zero here, and the results are later expected to hold a positive one.
  o[go::SparseSeedValue.name()] = 0;
  o[to::ErrorPredictors.name()] = true;
  driver.setOptions(o);
  const Sample s = makeSample(40, 1);
  opt::OptionsMap results;
  std::unique_ptr<SomeFunction> model(driver.train(s.inputs, s.outputs, SupplementaryData(), results));
  ASSERT_TRUE(model);
  // Read from the driver, not from the map built above, because the adjustment is made in the
  // driver's own options.
  EXPECT_FALSE(to::ExactFitMode.readAndValidate(driver.options));
  EXPECT_EQ(go::Trend.readAndValidate(driver.options), go::GPTrendType::None);
  // Looks for a whole line, so the expected texts must match the logged messages exactly, wording
  // included.
  const auto has = [&](const std::string& line) {
    return std::find(log.lines.begin(), log.lines.end(), line) != log.lines.end();
  };
  EXPECT_TRUE(has("The sparse GP model doesn't support interpolation"));
  EXPECT_TRUE(has("The sparse GP model doesn't support neither HDA nor linear trends"));
  EXPECT_TRUE(has("Creating Sparse GP"));
  EXPECT_GT(go::SparseSeedValue.readAndValidate(results), 0);
  EXPECT_TRUE(to::ErrorPredictors.readAndValidate(results));
  // Ensures that the warnings came with a sparse model and not with a fallback to the plain GP.
  EXPECT_EQ(sparseComponents(*model), std::vector<bool>{true});
}

// Covers two routes in turn: a single model with noise variances, then a categorical input.
TEST(SparseGPTrainDriver, ReportsTheNoiseVariancesUsedAndTrainsClassByClass) {
  const Sample s = makeSample(40, 1);
  SupplementaryData noise;
  // One small variance per row for the single output; with no weights given, the driver reports
  // this kind of data.
  noise.outputNoiseVariance = Matrix(40, 1, 1e-4);
  SparseGPTrainDriver driver(nullptr, nullptr);
  driver.setOptions(basePoints(20));
  opt::OptionsMap results;
  std::unique_ptr<SomeFunction> model(driver.train(s.inputs, s.outputs, noise, results));
  ASSERT_TRUE(model);
  EXPECT_EQ(std::get<std::string>(results.at(to::SupplementaryDataUsed.name())), "OutputNoiseVariance");

  // Categorical input 0 with two levels (rows alternating): one sparse process per class.
  Matrix X(80, 2), Y(80, 1);
  // Each point of the first sample is used twice, once per level. Rows 6 and 7 both take point 3,
  // with level 0 and level 1, and the output of row 7 is larger by 1. Each class so gets 40 rows,
  // more than the 20 base points, which is why sparse parts are expected.
  for (int64_t i = 0; i < 80; ++i) {
    const int64_t k = i / 2;
    X(i, 0) = static_cast<double>(i % 2);
    X(i, 1) = s.inputs(k, 0);
    Y(i, 0) = s.outputs(k, 0) + X(i, 0);
  }
  SparseGPTrainDriver classwise(nullptr, nullptr);
  opt::OptionsMap o = basePoints(20);
  o["/TA/DiscreteVariables"] = std::string("[0]");
  classwise.setOptions(o);
  opt::OptionsMap none;
  std::unique_ptr<SomeFunction> classes(classwise.train(X, Y, SupplementaryData(), none));
  ASSERT_TRUE(classes);
  // The cast checks the kind of model as well: a single process over both inputs would fail here.
  const auto* table = dynamic_cast<const DiscreteClassesFunction*>(classes.get());
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->signatures().rows, 2);
  for (const auto& part : table->classModels()) EXPECT_EQ(sparseComponents(*part), std::vector<bool>{true});
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
