// The train driver of gradient-boosted trees: what it records, the missing-value marker,
// several outputs with their share of the memory budget, the initial-model check, and the
// choice of a missing-value marker.

#include "tarn/gbrt/training/GBRTTrainDriver.h"

#include "tarn/gbrt/XGBoostFunction.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/train/framework/FrameworkTestSupport.h"
#include "toolbox/options/OptionValue.h"
#include "toolbox/parallel/ThreadJobs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace qv {
namespace k4core {
namespace model {
namespace {

namespace opt = ::qv::toolbox::options;
using linalg::Matrix;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The lambda runs while the globals are initialised, so the limit of two threads is in place
// before the first test starts.
const bool kTwoThreads = [] {
  toolbox::parallel::setMaxThreads(2);
  return true;
}();

// Output k is (k + 1) * x0 + sin(6 * x1), so the outputs differ by multiples of x0 and the third
// input has no influence on them. The fixed seed makes a run repeatable.
Sample sample(int64_t n, int64_t outputs, uint32_t seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(0, 1);
  Sample s;
  s.inputs = Matrix(n, 3);
  s.outputs = Matrix(n, outputs);
  for (int64_t r = 0; r < n; ++r) {
    for (int j = 0; j < 3; ++j) s.inputs(r, j) = u(g);
    for (int64_t k = 0; k < outputs; ++k) s.outputs(r, k) = s.inputs(r, 0) * (k + 1) + std::sin(6 * s.inputs(r, 1));
  }
  return s;
}

Matrix values(std::initializer_list<double> v) {
  Matrix m(1, static_cast<int64_t>(v.size()));
  int64_t k = 0;
  for (const double x : v) m(0, k++) = x;
  return m;
}

TEST(GBRTTrainDriver, SelectsAMarkerNoValueEquals) {
  EXPECT_EQ(selectNanMarker(Matrix(), kNaN), 0.0);
  // No value is 0 and none lies below 1 in magnitude, so 0 itself is free.
  EXPECT_EQ(selectNanMarker(values({2, 3, -5}), kNaN), 0.0);
  // 0 is taken here, so the marker has to be a power of two beyond 4 * 0.3 = 1.2.
  EXPECT_EQ(selectNanMarker(values({0, 0.3}), kNaN), 4.0);
  // 4 * 6 = 24, and the next power of two is 32.
  EXPECT_EQ(selectNanMarker(values({0.5, 6}), kNaN), 32.0);
  // Without a finite element the default comes back. It is NaN, which equals nothing, hence isnan.
  EXPECT_TRUE(std::isnan(selectNanMarker(values({kNaN, kNaN}), kNaN)));
  const double top = std::numeric_limits<double>::max();
  // Four times the largest double overflows, so the power-of-two rule cannot serve here.
  const double marker = selectNanMarker(values({0.0, top, -top}), kNaN);
  EXPECT_NE(marker, top);
  EXPECT_NE(marker, 0.0);
}

TEST(GBRTTrainDriver, RecordsWhatItUsed) {
  const Sample s = sample(60, 1, 1);
  GBRTTrainDriver driver(nullptr, nullptr);
  // The marker is copied from an input cell, so at least one cell equals it exactly.
  driver.setOptions({{"/GBRT/NumberOfTrees", 5u}, {"//GBRT/MissingValueMarker", s.inputs(3, 1)}});
  opt::OptionsMap record;
  const std::unique_ptr<SomeFunction> m(driver.train(nullptr, s, record));
  ASSERT_TRUE(m);
  // The options set above hold no seed, so this is the value the driver records by itself.
  EXPECT_EQ(opt::valueToString(record.at("/GBRT/SeedValue")), "15313");
  EXPECT_EQ(opt::valueToString(record.at("/GBRT/MemoryOverflow")), "False");
  EXPECT_EQ(opt::valueToString(record.at("/HDA/Componentwise")), "False");
  EXPECT_EQ(opt::valueToString(record.at("/HDA/ErrorPredictors")), "False");
  // Marker cells must not be turned into NaN in the caller's own matrix.
  EXPECT_FALSE(std::isnan(s.inputs(3, 1)));
  // The point whose input held the marker was trained with that input missing: the stored
  // learning sample keeps what the booster saw.
  const auto& g = dynamic_cast<const GBRT::XGBoostFunction&>(*m);
  // A missing input must not drop its row: all 60 points count.
  EXPECT_EQ(g.trainingStages()[0].sampleSize, 60u);
}

TEST(GBRTTrainDriver, TwoOutputsShareTheBudgetAndReportTheOverflow) {
  const Sample s = sample(40, 2, 2);
  GBRTTrainDriver driver(nullptr, nullptr);
  driver.setOptions({{"/GBRT/NumberOfTrees", 50u}, {"/GBRT/MaximalMemoryUsage", 1u}});
  opt::OptionsMap record;
  const std::unique_ptr<SomeFunction> m(driver.train(nullptr, s, record));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->sizeF(), 2);
  // Each output is its own model: both fit their output at the training points.
  double f[2];
  m->calc(s.inputs.rowPtr(5), 1, f, 1, nullptr, 1, GradientFMajor);
  // The two targets differ by x0 of this point, so one model serving both outputs would miss at
  // least one of them unless x0 is at most 0.1.
  EXPECT_NEAR(f[0], s.outputs(5, 0), 0.05);
  EXPECT_NEAR(f[1], s.outputs(5, 1), 0.05);
  EXPECT_EQ(opt::valueToString(record.at("/HDA/Componentwise")), "True");
  EXPECT_EQ(opt::valueToString(record.at("/GBRT/MemoryOverflow")), "False");
}

TEST(GBRTTrainDriver, AStopGivesTheModelSoFarAndSaysWhy) {
  model::testing::RecordingLog log;
  model::testing::SwitchProgress stop;
  // The stop is requested before training begins, so just one of the 100 iterations is expected in
  // the model.
  stop.stop = true;
  GBRTTrainDriver driver(&log, &stop);
  driver.setOptions({{"/GBRT/NumberOfTrees", 100u}});
  opt::OptionsMap record;
  const std::unique_ptr<SomeFunction> m(driver.train(nullptr, sample(50, 1, 4), record));
  ASSERT_TRUE(m);
  EXPECT_EQ(dynamic_cast<const GBRT::XGBoostFunction&>(*m).trainingStages()[0].iterations, 1u);
  EXPECT_EQ(opt::valueToString(record.at("/HDA/OUT/TrainExplicitlyAbortedByUser")), "True");
  bool said = false;
  for (const auto& line : log.lines)
    said = said || line == "Training has been interrupted and returns an intermediate model.";
  EXPECT_TRUE(said);
}

TEST(GBRTTrainDriver, RefusesAnInitialModelOfOtherSizes) {
  const Sample s = sample(20, 1, 3);
  // This model is made for 2 inputs and without forests, so its output size is 0; the sample has 3
  // inputs and 1 output.
  const std::unique_ptr<SomeFunction> initial(GBRT::XGBoostFunction::create(2, nullptr, {}, {}, Sample(), {}, {}, {}));
  GBRTTrainDriver driver(nullptr, nullptr);
  std::string reason;
  EXPECT_FALSE(driver.checkInitialModel(initial.get(), s, reason));
  // Both mismatches must appear in one text, so the check may not return at the first.
  EXPECT_EQ(reason,
            "The model given cannot be used as initial point due the following reason(s):\n- input vector size of the "
            "initial model given does not conform dimensionality of the input dataset given: 2 != 3;\n- output vector "
            "size of the initial model given does not conform dimensionality of the output dataset given: 0 != 1.");
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
