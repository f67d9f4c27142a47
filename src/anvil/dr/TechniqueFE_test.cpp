// Feature extraction from a sample: the surrogate's technique and settings, and the
// preparation of the sample.

#include "anvil/approx/builder/QXApproxBuilderDriverImpl.h"
#include "anvil/dr/Technique.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace la = qv::k4core::linalg;
namespace qxdr = qv::k4core::qxdr;
using qv::toolbox::options::OptionsMap;
using qv::toolbox::options::OptionValue;
using Surrogate = qxdr::Options::FEApproxTechnique;

std::string text(const OptionsMap& map, const std::string& name) {
  const auto it = map.find(name);
  if (it == map.end()) return "<none>";
  return qv::toolbox::options::valueToString(it->second);
}

// The threshold itself belongs to HDA: with no options 999 points give GP and 1000 give HDA, and
// with the threshold at 10 a sample of 10 points already gives HDA. A named model type wins over
// the count, since 5 points below that threshold would otherwise give GP.
TEST(TechniqueFE, SurrogateTechniqueByPointCount) {
  EXPECT_EQ(qxdr::selectSurrogateTechnique(OptionsMap(), 999), Surrogate::GP);
  EXPECT_EQ(qxdr::selectSurrogateTechnique(OptionsMap(), 1000), Surrogate::HDA);
  OptionsMap o;
  o["/QXDR/FETechniqueThreshold"] = OptionValue(10u);
  EXPECT_EQ(qxdr::selectSurrogateTechnique(o, 10), Surrogate::HDA);
  o["QXDR/SurrogateModelType"] = OptionValue(std::string("RSM"));
  EXPECT_EQ(qxdr::selectSurrogateTechnique(o, 5), Surrogate::RSM);
}

TEST(TechniqueFE, SurrogateBuilderSettings) {
  struct Case {
    OptionsMap options;
    uint64_t points;
    std::string technique, accelerator, learningMode, logLevel;
  };
  OptionsMap lowerCase;
  lowerCase["/QXDR/Approx/technique"] = OptionValue(std::string("RSM"));
  // With GP an accelerator of 3 or 5 ends as 3 with Robust learning, while 4 ends as 1 with
  // Accurate. HDA takes 4 unchanged, defaults to 2 and sets no learning mode. Entries under
  // /QXDR/Approx/ reach the builder directly: an accelerator of 5 given there stays 5 and leaves
  // the learning mode Accurate.
  const std::vector<Case> cases = {
      {{}, 100, "GP", "1", "Accurate", "Warn"},
      {{{"QXDR/Accelerator", OptionValue(3u)}}, 100, "GP", "3", "Robust", "Warn"},
      {{{"QXDR/Accelerator", OptionValue(4u)}}, 100, "GP", "1", "Accurate", "Warn"},
      {{{"QXDR/Accelerator", OptionValue(5u)}, {"QXDR/LogLevel", OptionValue(std::string("Debug"))}},
       100,
       "GP",
       "3",
       "Robust",
       "Info"},
      {{{"QXDR/Accelerator", OptionValue(4u)}}, 1000, "HDA", "4", "<none>", "Warn"},
      {{{"QXDR/LogLevel", OptionValue(std::string("Error"))}}, 1000, "HDA", "2", "<none>", "Fatal"},
      {{{"/QXDR/Approx/Technique", OptionValue(std::string("RSM"))}}, 100, "RSM", "1", "Accurate", "Warn"},
      {{{"/QXDR/Approx/Accelerator", OptionValue(5u)}}, 100, "GP", "5", "Accurate", "Warn"},
      // Another letter case reaches the driver but is replaced by the chosen technique.
      {lowerCase, 100, "GP", "1", "Accurate", "Warn"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // A new driver for each case keeps the settings of one row from showing up in the next.
    qv::k4core::qxapprox::QXApproxBuilderDriverImpl driver;
    qxdr::configureSurrogateBuilder(driver, cases[i].options, cases[i].points);
    const OptionsMap& o = driver.options();
    EXPECT_EQ(text(o, "QXApprox/Technique"), cases[i].technique) << i;
    EXPECT_EQ(text(o, "QXApprox/Accelerator"), cases[i].accelerator) << i;
    EXPECT_EQ(text(o, "QXApprox/GPLearningMode"), cases[i].learningMode) << i;
    EXPECT_EQ(text(o, "QXApprox/LogLevel"), cases[i].logLevel) << i;
    EXPECT_EQ(text(o, "QXApprox/InternalValidation"), "off") << i;
    EXPECT_EQ(driver.lastErrorText(), nullptr) << i;
  }
}

// The lines of a training; the surrogate's builder may log from its worker threads.
class Lines : public qv::k4core::qx::LoggerInterface {
 public:
  // The level is dropped, so a line is found whatever severity it was logged with.
  void log(int, const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(text);
  }
  // Compares whole lines, leading spaces included, so a change of indentation in the log makes the
  // lookup fail.
  bool has(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& l : lines_)
      if (l == line) return true;
    return false;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// 30 points of [0, 1]^3 and the response x0 + x1 / 2 times the factor.
void linearSample(double factor, la::Matrix& x, la::Matrix& y) {
  x = la::Matrix(30, 3);
  y = la::Matrix(30, 1);
  for (int64_t i = 0; i < 30; ++i) {
    for (int64_t j = 0; j < 3; ++j) {
      // Each column steps by its own increment from its own offset and keeps the fractional part.
      // The first row is about 0.755, 0.255 and 0.755, which gives a response of 0.882 times the
      // factor. No random generator is involved, so every run sees the same points.
      const double t = double(i + 1) * (0.7548776662466927 + 0.2 * double(j)) + 0.3 * double(j);
      x(i, j) = t - std::floor(t);
    }
    // The third input has no influence, so the exact gradient is the factor times (1, 0.5, 0) at
    // every point.
    y(i, 0) = factor * (x(i, 0) + 0.5 * x(i, 1));
  }
}

// A target equal to the three inputs is the largest one accepted; 4 is refused by an exception.
TEST(TechniqueFE, TargetDimensionAboveTheInputsFailsAfterTraining) {
  la::Matrix x, y;
  linearSample(1.0, x, y);
  OptionsMap o;
  o["QXDR/SurrogateModelType"] = OptionValue(std::string("RSM"));
  for (const uint64_t target : {uint64_t(3), uint64_t(4)}) {
    qxdr::TechniqueFE technique(target);
    technique.setOptions(o);
    Lines lines;
    technique.setLogger(&lines);
    qxdr::Technique::TrainInfo info;
    if (target == 3) {
      const std::unique_ptr<qxdr::IModel> model(technique.train(x, y, info));
      ASSERT_NE(model, nullptr);
      EXPECT_EQ(model->getCompressedDimension(), 3u);
      continue;
    }
    try {
      // The result is a raw pointer owned by the caller, so it is deleted in case training
      // unexpectedly succeeds. ADD_FAILURE doesn't leave the test, and the log checks below still
      // run.
      delete technique.train(x, y, info);
      ADD_FAILURE() << "a target of 4 directions out of 3 was accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Wrong target dimensionality!");
    }
    // The surrogate was trained and the directions estimated before the refusal.
    EXPECT_TRUE(lines.has("  Performing PCA..."));
    EXPECT_TRUE(lines.has("Evaluating recommended dimensionality..."));
  }
}

TEST(TechniqueFE, OverflowingGradientsStopTheTraining) {
  // Without normalization gradients near 1e300 overflow their Gram matrix: no directions
  // (and so no NaN loadings) come out of it, the training fails instead.
  la::Matrix x, y;
  // The responses themselves stay finite, at most 1.5e300, but a product of two such gradients is
  // near 1e600, far above the double limit of about 1.8e308.
  linearSample(1e300, x, y);
  OptionsMap o;
  o["QXDR/SurrogateModelType"] = OptionValue(std::string("RSM"));
  // Normalization would divide the responses by their deviation and bring the gradients back to an
  // ordinary size, so it has to be off here.
  o["QXDR/Normalize"] = OptionValue(std::string("false"));
  qxdr::TechniqueFE technique(~uint64_t(0));
  technique.setOptions(o);
  qxdr::Technique::TrainInfo info;
  try {
    delete technique.train(x, y, info);
    ADD_FAILURE() << "a model came out of overflowing gradients";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "The eigenvalue iteration did not converge.");
  }
}

TEST(TechniqueFE, SamplePreparation) {
  // Input 1 is constant, output 1 is constant.
  la::Matrix x(4, 2), y(4, 2);
  // The deviations of a from its mean are -2, -1, 0 and 3, with squares adding up to 14; those of
  // b are 3, 1, -1 and -3, adding up to 20. Both sums are divided by 3, one less than the number
  // of rows.
  const double a[4] = {1, 2, 3, 6}, b[4] = {5, 3, 1, -1};
  for (int i = 0; i < 4; ++i) {
    x(i, 0) = a[i];
    x(i, 1) = 7;
    y(i, 0) = b[i];
    y(i, 1) = 2;
  }
  // Means 3 and 2, sample deviations sqrt(14 / 3) and sqrt(20 / 3).
  const double sx = std::sqrt(14.0 / 3), sy = std::sqrt(20.0 / 3);
  for (const bool normalize : {true, false}) {
    qxdr::TechniqueFE technique(~uint64_t(0));
    OptionsMap o;
    o["QXDR/Normalize"] = OptionValue(std::string(normalize ? "true" : "false"));
    technique.setOptions(o);
    la::Vector shift, scale;
    int64_t responses = 0;
    const auto prepared = technique.prepareSample(x, y, shift, scale, responses);
    // The constant output is dropped, leaving one response column; the size is asserted because
    // the loop below reads column 0.
    EXPECT_EQ(responses, 1);
    ASSERT_EQ(prepared.second.cols, 1);
    EXPECT_DOUBLE_EQ(shift[0], 3);
    EXPECT_DOUBLE_EQ(shift[1], 7);
    EXPECT_DOUBLE_EQ(scale[0], normalize ? sx : 1.0);
    // A scale of exactly 0 marks the constant input, with or without normalization.
    EXPECT_EQ(scale[1], 0);
    for (int i = 0; i < 4; ++i) {
      EXPECT_DOUBLE_EQ(prepared.first(i, 0), (a[i] - 3) / (normalize ? sx : 1.0));
      // The constant input keeps its value 7 although its shift is also 7: it is not centred to 0.
      EXPECT_EQ(prepared.first(i, 1), 7);
      // Without normalization the response stays raw, while the varying input is centred in both
      // modes. With it, the first response becomes 3 / 2.582, about 1.162.
      EXPECT_DOUBLE_EQ(prepared.second(i, 0), normalize ? (b[i] - 2) / sy : b[i]);
    }
  }
}

}  // namespace
