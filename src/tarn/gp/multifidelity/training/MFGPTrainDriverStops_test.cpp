// The multi-fidelity GP train driver stopped by the user or by its time limit while a
// weighted level trains its weights-estimation GP. A stop at the lowest level delivers
// nothing; at a difference level that level keeps the estimate and the training goes on;
// a time-out only ends the pass early: the weights still become noise variances, and the
// model comes back. The trainings run on the worker pool, which asks the watcher.

#include "tarn/gp/multifidelity/training/MFGPTrainDriver.h"

#include "tarn/gp/multifidelity/MFGPCalculator.h"
#include "tarn/gp/multifidelity/MFGPFunction.h"
#include "tarn/gp/multifidelity/training/ForresterTestSupport.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/train/framework/FrameworkTestSupport.h"
#include "tarn/train/framework/TrainingOptions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace {

namespace opt = qv::toolbox::options;
namespace to = training_options;
using linalg::Matrix;

const char kEstimating[] = "Estimating basic GP parameters required for proper use of points weights";
const char kInterrupted[] = "Training has been interrupted and returns an intermediate model.";
const char kTimedOut[] = "Training has been stopped by timeout and returns an intermediate model.";

// n points of [0, 1] with the outputs f and the weights 1, 2, 3 in turn.
Sample weightedLevel(int64_t n, double (*f)(double), double offset) {
  Sample s;
  s.inputs = Matrix(n, 1);
  s.outputs = Matrix(n, 1);
  s.supplementary.weights = linalg::Vector(n);
  for (int64_t i = 0; i < n; ++i) {
    const double x = std::min(1.0, offset + static_cast<double>(i) / static_cast<double>(n - 1));
    s.inputs(i, 0) = x;
    s.outputs(i, 0) = f(x);
    s.supplementary.weights[i] = 1.0 + static_cast<double>(i % 3);
  }
  return s;
}

double middle(double x) { return 0.5 * (GP::testing::fine(x) + GP::testing::coarse(x)); }

// Levels 0 and 1 weighted, the top level not.
std::vector<Sample> weightedLadder() {
  std::vector<Sample> samples = {weightedLevel(21, GP::testing::coarse, 0.0), weightedLevel(8, middle, 0.02),
                                 weightedLevel(4, GP::testing::fine, 0.0)};
  samples[2].supplementary.weights = linalg::Vector();
  return samples;
}

// Counts the estimation lines; from the second question of the watcher after the one
// counted `level` (from 0) it runs `act` once, inside the estimation pass.
class EstimationTrigger : public testing::LockedLog {
 public:
  EstimationTrigger(testing::SwitchProgress& progress, int level, std::function<void()> act)
      : progress_(progress), level_(level), act_(std::move(act)) {
    progress.duringQuestion = [this] {
      if (armed_ && ++questions_ == 2) act_();
    };
  }
  ~EstimationTrigger() { progress_.duringQuestion = nullptr; }
  void log(ELogLevel level, const char* text) override {
    LockedLog::log(level, text);
    if (std::string(text) == kEstimating && seen_++ == level_) armed_ = true;
  }
  using LockedLog::log;
  int count(const std::string& line) const { return static_cast<int>(std::count(lines.begin(), lines.end(), line)); }
  bool acted() const { return questions_ >= 2; }

 private:
  testing::SwitchProgress& progress_;
  int level_;
  std::function<void()> act_;
  std::atomic<int> seen_{0};
  std::atomic<bool> armed_{false};
  std::atomic<int> questions_{0};
};

TEST(MFGPTrainDriverStops, StopOrTimeOutDuringAnEstimationPass) {
  struct Case {
    const char* label;
    int level;      // the weighted level whose estimation pass sees it
    bool timeout;   // else the user stops
    bool model;     // a model comes back
    bool level1Noise;  // level 1 carries the noise variances of its weights
  };
  const Case cases[] = {{"user stop, lowest level", 0, false, false, false},
                        {"user stop, difference level", 1, false, true, false},
                        {"time-out, lowest level", 0, true, true, true},
                        {"time-out, difference level", 1, true, true, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    testing::SwitchProgress progress;
    {
      EstimationTrigger log(progress, k.level, [&] {
        if (k.timeout)
          std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // past the one-second limit
        else
          progress.stop = true;
      });
      MFGPTrainDriver driver(&log, &progress);
      driver.setOptions({{to::ProgressIsAbortedRequestsTimeout.name(), opt::OptionValue(0.0)},
                         {to::SingleApproximatorTrainTimeout.name(), opt::OptionValue(1u)}});
      opt::OptionsMap out;
      std::unique_ptr<SomeFunction> model(driver.train(weightedLadder(), out));
      ASSERT_TRUE(log.acted());
      EXPECT_EQ(model != nullptr, k.model);
      EXPECT_EQ(log.has(kInterrupted), !k.timeout);
      EXPECT_EQ(log.has(kTimedOut), k.timeout);
      const auto aborted = out.find(to::TrainExplicitlyAbortedByUser.name());
      EXPECT_EQ(aborted != out.end(), !k.timeout);
      if (aborted != out.end()) {
        EXPECT_EQ(aborted->second, opt::OptionValue(true));
      }
      EXPECT_EQ(log.has("MFGP approximator successfully created"), k.model);
      EXPECT_EQ(log.has("Failed to create MFGP approximator"), !k.model);
      // A user stop ends the level's passes with its estimate; the top level is unweighted.
      EXPECT_EQ(log.count("Creating difference model..."), k.timeout ? 2 : k.level == 1 ? 1 : 0);
      if (!model) {
        EXPECT_EQ(out.count(to::OptimalError.name()), 0u);
        continue;
      }
      EXPECT_EQ(out.count(to::OptimalError.name()), 1u);
      const auto* function = dynamic_cast<const GP::MFGPFunction*>(model.get());
      ASSERT_NE(function, nullptr);
      const GP::MFGPCalculator& c = *function->calculator();
      ASSERT_EQ(c.levelCount(), 3);
      // Level 0 passed its estimation pass whole, or timed out and still took its noise.
      EXPECT_EQ(c.trainingSampleData(0).supplementary.outputNoiseVariance.rows, 21);
      EXPECT_EQ(c.trainingSampleData(1).supplementary.outputNoiseVariance.rows, k.level1Noise ? 8 : 0);
      EXPECT_EQ(c.trainingSampleData(2).supplementary.outputNoiseVariance.rows, 0);
      for (int64_t l = 0; l < 2; ++l) EXPECT_TRUE(std::isfinite(c.levels[size_t(l)].coarseCoefficient[0])) << l;
      double f = 0.0, x = 0.4;
      EXPECT_TRUE(model->calc(&x, 1, &f, 1, nullptr, 0, GradientFMajor));
      EXPECT_TRUE(std::isfinite(f));
    }
    // The driver, its callbacks and the model have let go of the progress sink.
    EXPECT_EQ(progress.references.load(), 0);
  }
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
