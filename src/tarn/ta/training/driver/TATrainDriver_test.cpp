// The tensor train driver: the checks of the structure and techniques with their messages,
// the hand-over to the driver of the only continuous factor, and a grid trained by the
// factory with the structure it used in the results.

#include "tarn/ta/training/driver/TATrainDriver.h"

#include "tarn/model/ModelTestSupport.h"
#include "tarn/model/SomeFunction.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <memory>
#include <string>

namespace {

namespace m = qv::k4core::model;
namespace ex = qv::toolbox::exception;
namespace opt = qv::toolbox::options;
using m::testing::RecordingLog;
using qv::k4core::linalg::Matrix;

opt::OptionValue S(const char* s) { return opt::OptionValue(std::string(s)); }

// The full grid of n0 x n1 x n2 points (the first input fastest) over [0, 1]^3 (a count of
// 1 leaves the input out).
void grid(int64_t n0, int64_t n1, int64_t n2, Matrix& x, Matrix& y) {
  // A third count of 1 gives two columns: (6, 5, 1) makes 30 x 2 and (4, 3, 3) makes 36 x 3.
  const int64_t d = n2 > 1 ? 3 : 2, n = n0 * n1 * std::max<int64_t>(n2, 1);
  x = Matrix(n, d);
  y = Matrix(n, 1);
  for (int64_t i = 0; i < n; ++i) {
    // The first two counts must be at least 2, since n - 1 is the divisor. In the 4 x 3 x 3 grid
    // row 17 has the steps 17 % 4 = 1, 17 / 4 % 3 = 1 and 17 / 12 = 1, which gives the point (1/3,
    // 1/2, 1/2).
    x(i, 0) = static_cast<double>(i % n0) / static_cast<double>(n0 - 1);
    x(i, 1) = static_cast<double>(i / n0 % n1) / static_cast<double>(n1 - 1);
    if (d == 3) x(i, 2) = static_cast<double>(i / (n0 * n1)) / static_cast<double>(n2 - 1);
    y(i, 0) = std::sin(2 * x(i, 0)) + x(i, 1) * x(i, 1) + (d == 3 ? x(i, 2) : 0.0);
  }
}

// Returns the message of a validation started with an empty one. The verdict and the number of
// factors left are stored only when the caller asks for them.
std::string validation(const Matrix& x, const opt::OptionsMap& settings, bool* result = nullptr,
                       std::size_t* factorCount = nullptr) {
  std::string message;
  m::TATrainDriver::TensorFactors factors;
  const bool ok = m::TATrainDriver::validateOptionsCompatibility(x, settings, message, factors);
  if (result) *result = ok;
  if (factorCount) *factorCount = factors.size();
  return message;
}

TEST(TATrainDriver, ValidationMessages) {
  Matrix x, y;
  grid(6, 5, 1, x, y);
  struct Case {
    opt::OptionsMap settings;
    std::string message;
  };
  // The dry-run cases show that the index check still applies while techniques are not examined.
  // With exact fit and linearity together, GP and BSPL pass the first check and fail the second,
  // one line for each factor. In the last case the factor [1] names no technique, so only HDA is
  // reported.
  const std::vector<Case> cases = {
      {{{"/TA/DryRun", opt::OptionValue(true)}, {"/TA/DiscreteVariables", S("[5]")}},
       "Option /TA/DiscreteVariables=[5] contains invalid input index 5 >= 2"},
      {{{"/TA/DryRun", opt::OptionValue(true)}, {"/TA/TensorFactors", S("[[0,\"BSPL\"],[1,\"GP\"]]")}}, ""},
      {{{"/TA/TensorFactors", S("[[0,\"GP\"],[1,\"BSPL\"]]")},
        {"/TA/LinearityRequired", opt::OptionValue(true)},
        {"/HDA/ExactFitMode", opt::OptionValue(true)}},
       "Non-linear technique 'GP' requested for subspace [0] Try to turn off either 'ExactFit' or 'Linearity' "
       "requirement.\nNon-linear technique 'BSPL' requested for subspace [1] Try to turn off either 'ExactFit' or "
       "'Linearity' requirement.\n"},
      {{{"/TA/TensorFactors", S("[[0,\"HDA\"],[1]]")}, {"/HDA/ExactFitMode", opt::OptionValue(true)}},
       "Non-interpolating technique 'HDA' requested for subspace [0]\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(validation(x, c.settings), c.message);

  // A factor of both kinds of inputs.
  Matrix x3, y3;
  grid(4, 3, 3, x3, y3);
  // Both start with values the refusal must change, so the checks below prove that they were
  // written.
  bool ok = true;
  std::size_t count = 9;
  EXPECT_EQ(validation(x3, {{"/TA/TensorFactors", S("[[0,1],[2]]")}, {"/TA/DiscreteVariables", S("[1]")}}, &ok, &count),
            "The subspace [0,1] contains both categorical and continuous variables\n");
  EXPECT_FALSE(ok);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(validation(x3, {{"/TA/TensorFactors", S("[[0,1,\"BSPL\"],[2]]")}}),
            "Technique 'BSPL' requested for 2-dimensional factor [0,1]\n");
  // A structure the sample does not have, and none at all.
  const Matrix part = x3.subarray(0, x3.rows - 2, 0, 2);
  EXPECT_EQ(validation(part, {{"/TA/TensorFactors", S("[[0,1],[2]]")}}),
            "The dataset given doesn't have the proposed tensor structure [[0,1,\"Auto\"],[2,\"Auto\"]]");
  EXPECT_EQ(validation(part, {}), "The dataset given doesn't have tensor structure");
  // Repeated points with exact fit.
  Matrix twice(x.rows * 2, 2);
  // The modulo lists the 30 points twice. 60 rows against 6 * 5 = 30 combinations make the sample
  // ambiguous.
  for (int64_t i = 0; i < twice.rows; ++i) {
    twice(i, 0) = x(i % x.rows, 0);
    twice(i, 1) = x(i % x.rows, 1);
  }
  // Searched for and not compared whole, since the technique checks run after this message and may
  // add lines of their own.
  EXPECT_NE(validation(twice, {{"/HDA/ExactFitMode", opt::OptionValue(true)}})
                .find("The training dataset contains ambiguous points. Cannot build model in exact fit mode.\n"),
            std::string::npos);
}

TEST(TATrainDriver, TrainsAGridAndReportsTheStructure) {
  Matrix x, y;
  grid(7, 6, 1, x, y);
  RecordingLog log;
  m::TATrainDriver driver(&log, nullptr);
  driver.setOptions(opt::OptionsMap());
  opt::OptionsMap results;
  std::unique_ptr<m::SomeFunction> model(driver.train(x, y, results));
  ASSERT_TRUE(model);
  // No factors were given, so the structure was detected and both techniques were chosen by the
  // driver. The results name the techniques used and not Auto.
  EXPECT_EQ(opt::valueToString(results.at("/TA/TensorFactors")), "[[0,\"BSPL\"],[1,\"BSPL\"]]");
  EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), "Tensor approximator successfully created"), log.lines.end());
  // A mixed factor is refused.
  Matrix x3, y3;
  grid(4, 3, 3, x3, y3);
  // Built without a log or progress. Input 1 is discrete and input 0 is not, so the refusal of the
  // validation comes out of train as an exception.
  m::TATrainDriver mixed(nullptr, nullptr);
  mixed.setOptions({{"/TA/TensorFactors", S("[[0,1],[2]]")}, {"/TA/DiscreteVariables", S("[1]")}});
  EXPECT_THROW(mixed.train(x3, y3, results), ex::InapplicableTechniqueException);
}

TEST(TATrainDriver, HandsTheOnlyContinuousFactorToItsTechnique) {
  Matrix x, y;
  // 48 points: the first two inputs form 2 * 3 = 6 combinations, each with 8 points along the
  // third.
  grid(2, 3, 8, x, y);
  // The GP training logs from the worker threads.
  m::testing::LockedLog log;
  m::TATrainDriver driver(&log, nullptr);
  // Two DV factors out of three leave one continuous factor, so the tensor factory is passed over
  // and the GP driver is used.
  driver.setOptions({{"/TA/TensorFactors", S("[[0,\"DV\"],[1,\"DV\"],[2,\"GP\"]]")}});
  opt::OptionsMap results;
  std::unique_ptr<m::SomeFunction> model(driver.train(x, y, results));
  ASSERT_TRUE(model);
  EXPECT_NE(std::find(log.lines.begin(), log.lines.end(),
                      "All tensor factors except one are categorical. Switching to 'Gaussian Processes' "
                      "approximation..."),
            log.lines.end());
  // The factors reported are those of the tensor driver, although another driver trained the
  // model.
  EXPECT_EQ(opt::valueToString(results.at("/TA/TensorFactors")), "[[0,\"DV\"],[1,\"DV\"],[2,\"GP\"]]");
  // The model follows the sample at its points.
  double f = 0;
  // Row 5 is the point (1, 1, 0), where the response is sin(2) + 1 + 0, about 1.909. The model
  // still takes all three inputs, the categorical ones included.
  model->calc(x.rowPtr(5), 1, &f, 1, nullptr, 0, m::GradientOutputOrder(0));
  EXPECT_NEAR(f, y(5, 0), 1e-3);
}

}  // namespace
