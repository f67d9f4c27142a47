// Regression statistics against closed forms: least squares of an exact line in both forms,
// the sums of squares and restore errors of a tiny sample, the refusals with their texts,
// ridge regression on a noisy plane, and per-term penalty selection dropping a constant
// and a useless regressor.

#include "tarn/hda/training/RegressorsMatrix.h"

#include "linalg/Exceptions.h"
#include "tarn/hda/training/Regularizator.h"
#include "tarn/statistics/IncrementalWeightedStatistics.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <boost/random/normal_distribution.hpp>
#include <boost/random/uniform_real_distribution.hpp>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {
namespace {

using linalg::Matrix;
using linalg::Vector;
using Generator = boost::random::mt19937;

// Turns a list into an n x 1 matrix, so a single regressor or output has the row-per-point shape
// that Sample and init take.
Matrix column(const std::vector<double>& v) {
  Matrix m(static_cast<int64_t>(v.size()), 1);
  for (std::size_t i = 0; i < v.size(); ++i) m(static_cast<int64_t>(i), 0) = v[i];
  return m;
}

namespace ex = toolbox::exception;

// "<class text> | message" of the failure (the class text is what the exception says
// without a message), "no error" without one.
std::string failure(const std::function<void()>& f) {
  try {
    // Another exception type, one not derived from ex::Exception, passes through and fails the
    // running test instead of being turned into text.
    f();
  } catch (const ex::Exception& e) {
    // The pointer is null when nothing was attached. The result then ends after the separator, as
    // in "EmptyMatrixGiven | ", and the refusal cases below compare against that exact form.
    const std::string* m = ex::attached<ex::TagMessage>(e);
    // The first cast that succeeds names the failure, so a class derived from another one in this
    // chain has to stand before its base.
    const char* kind = dynamic_cast<const linalg::EmptyMatrixGiven*>(&e)        ? "EmptyMatrixGiven"
                       : dynamic_cast<const linalg::UnconformedDimensions*>(&e) ? "UnconformedDimensions"
                       : dynamic_cast<const ex::WrongDataException*>(&e)        ? "WrongDataException"
                       : dynamic_cast<const ex::GeneralAlgorithmError*>(&e)     ? "GeneralAlgorithmError"
                       : dynamic_cast<const ex::WrongArgumentException*>(&e)    ? "WrongArgumentException"
                                                                                : "another exception";
    return std::string(kind) + " | " + (m ? *m : std::string());
  }
  return "no error";
}

// Four points on y = 1 + 2x, with everything a RegressorsMatrix refers to. The matrix keeps using
// the cache and the options, so a Line has to be declared before the matrix built on it and
// outlive it.
struct Line {
  Sample sample{column({0, 1, 2, 3}), column({1, 3, 5, 7}), {}};
  linalg::MatrixCache cache;
  toolbox::options::OptionsMap options;
  std::shared_ptr<Generator> generator = std::make_shared<Generator>(5489u);
};

TEST(RegressorsMatrix, ExactLineInBothForms) {
  for (const auto mode : {RegressorsMatrix::Centered, RegressorsMatrix::Extended}) {
    Line f;
    RegressorsMatrix r(f.sample, 1, f.cache, f.options, f.generator);
    // 1 + 9 + 25 + 49 = 84, already known after construction because it depends on the outputs
    // alone.
    EXPECT_EQ(84.0, r.sampleSumOfSquares());
    r.init(mode, f.sample.inputs, false, nullptr);
    // Centring takes off n times the squared output mean: the mean is 4, so the correction is -4 *
    // 16 = -64. The extended form keeps sums about the origin and needs none.
    EXPECT_EQ(mode == RegressorsMatrix::Centered ? -64.0 : 0.0, r.centringCorrection());
    Matrix C;
    Vector c0;
    r.calcLS(C, c0);
    ASSERT_EQ(1, C.rows);
    ASSERT_EQ(1, C.cols);
    EXPECT_NEAR(2.0, C(0, 0), 1e-12);
    EXPECT_NEAR(1.0, c0[0], 1e-12);
    Matrix zero(1, 1);
    zero.fill(0.0);
    Vector zero0(1);
    zero0.fill(0.0);
    // With zero coefficients the residual is the whole sum of squares of the form. Centred that is
    // 84 - 64 = 20 over 4 points, so sqrt(5); extended it is 84 / 4 = 21. The centred figure is
    // thus measured about the output mean, even though the intercept passed is 0.
    EXPECT_NEAR(mode == RegressorsMatrix::Centered ? std::sqrt(5.0) : std::sqrt(21.0),
                r.estimateRestoreError(zero, zero0, 0), 1e-12);
    // A perfect fit leaves no positive residual.
    EXPECT_TRUE(std::isnan(r.estimateRestoreError(C, c0, 0)));
  }
}

TEST(RegressorsMatrix, UncenteringGivesTheExtendedStatistics) {
  Line f;
  RegressorsMatrix centred(f.sample, 1, f.cache, f.options, f.generator);
  RegressorsMatrix extended(f.sample, 1, f.cache, f.options, f.generator);
  centred.init(RegressorsMatrix::Centered, f.sample.inputs, false, nullptr);
  extended.init(RegressorsMatrix::Extended, f.sample.inputs, false, nullptr);
  // In plain sums the centred statistics are G = 5 and B = 10. Adding back the means 1.5 and 4
  // gives 5 + 4 * 2.25 = 14 and 10 + 4 * 1.5 * 4 = 34, and the appended constant contributes the
  // sums 6 and 16 and the count 4.
  centred.uncenterRegressors();
  ASSERT_EQ(RegressorsMatrix::Extended, centred.mode());
  for (int64_t i = 0; i < 2; ++i) {
    for (int64_t j = 0; j < 2; ++j)
      EXPECT_NEAR(extended.regressors().gram(i, j), centred.regressors().gram(i, j), 1e-12);
    EXPECT_NEAR(extended.regressors().cross(i, 0), centred.regressors().cross(i, 0), 1e-12);
  }
  // The correction has to go from -64 back to zero together with the matrices, since
  // totalSumOfSquares adds it to the sample's 84 in either form.
  EXPECT_EQ(0.0, centred.centringCorrection());
}

TEST(RegressorsMatrix, RefusalsNameTheirCause) {
  const std::string overflow =
      "WrongDataException | Numerical overflow is detected: please consider rescaling of the training dataset "
      "samples.";
  const std::string weightedOverflow =
      "WrongDataException | Numerical overflow is detected: please consider rescaling of the training dataset "
      "samples and/or points weights.";
  const std::string uninitialised =
      "WrongArgumentException | The preprocessed regressor matrixes havn't been initialized";
  // Each case gets its own Line to use or alter, and the text that failure must return for it.
  struct Case {
    const char* name;
    std::function<void(Line&)> run;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"empty outputs",
       [](Line& f) {
         // The four rows agree with the inputs, so the missing columns are the sole reason for the
         // refusal.
         RegressorsMatrix(Sample{f.sample.inputs, Matrix(4, 0), {}}, 1, f.cache, f.options, f.generator);
       },
       "EmptyMatrixGiven | "},
      {"no regressor", [](Line& f) { RegressorsMatrix(f.sample, 0, f.cache, f.options, f.generator); },
       "WrongArgumentException | "},
      {"calcLS before init",
       [](Line& f) {
         RegressorsMatrix r(f.sample, 1, f.cache, f.options, f.generator);
         Matrix C;
         Vector c0;
         r.calcLS(C, c0);
       },
       uninitialised},
      {"optimizeModel in the extended form",
       [](Line& f) {
         RegressorsMatrix r(f.sample, 1, f.cache, f.options, f.generator);
         // Initialising first matters: the refusal must come from the mode, not from missing
         // statistics.
         r.init(RegressorsMatrix::Extended, f.sample.inputs, false, nullptr);
         std::vector<bool> mask = {true};
         r.optimizeModel(mask, nullptr, nullptr);
       },
       "GeneralAlgorithmError | Regressors model can't be optimized in this mode"},
      {"values of the wrong shape",
       [](Line& f) {
         // Two regressors are announced, which the constructor accepts; the 4 x 1 values then
         // conflict with that count in init.
         RegressorsMatrix r(f.sample, 2, f.cache, f.options, f.generator);
         r.init(RegressorsMatrix::Centered, f.sample.inputs, false, nullptr);
       },
       "UnconformedDimensions | "},
      {"overflowing outputs",
       [](Line& f) {
         // 1e200 is a finite double, but its square 1e400 is beyond the range of about 1.8e308, so
         // the total is not finite.
         RegressorsMatrix(Sample{f.sample.inputs, column({1e200, 1, 1, 1}), {}}, 1, f.cache, f.options, f.generator);
       },
       overflow},
      {"overflowing weighted outputs",
       [](Line& f) {
         Sample s{f.sample.inputs, column({1e200, 1, 1, 1}), {}};
         // Having point weights is what selects the longer message; the large output itself has
         // weight 1 and overflows as before.
         s.supplementary.weights = column({1, 2, 1, 1}).col(0);
         RegressorsMatrix(s, 1, f.cache, f.options, f.generator);
       },
       weightedOverflow},
  };
  for (const Case& c : cases) {
    Line f;
    EXPECT_EQ(c.expected, failure([&] { c.run(f); })) << c.name;
  }
}

// 200 noisy points of y = 1 + 2 x1 - x2.
Sample noisyPlane() {
  // The fixed seed makes each call return the same sample. Both inputs and the noise are drawn
  // from this one generator in turn, so reordering the draws changes the data behind the tests
  // that use it.
  Generator g(17);
  boost::random::uniform_real_distribution<double> u(-1, 1);
  boost::random::normal_distribution<double> noise(0, 0.01);
  Sample s{Matrix(200, 2), Matrix(200, 1), {}};
  for (int64_t i = 0; i < 200; ++i) {
    s.inputs(i, 0) = u(g);
    s.inputs(i, 1) = u(g);
    s.outputs(i, 0) = 1 + 2 * s.inputs(i, 0) - s.inputs(i, 1) + noise(g);
  }
  return s;
}

TEST(RegressorsMatrix, RidgeRecoversANoisyPlane) {
  const Sample s = noisyPlane();
  linalg::MatrixCache cache;
  toolbox::options::OptionsMap options;
  for (const auto type : {TargetErrorType::GCV, TargetErrorType::RoughGCV}) {
    RegressorsMatrix r(s, 2, cache, options, std::make_shared<Generator>(1u));
    r.init(RegressorsMatrix::Extended, s.inputs, false, nullptr);
    // Declared inside the loop because calc overwrites level with its choice; each search type
    // therefore starts from the same ridge of 10^-10.
    double level = -10, error = 0;
    Matrix C;
    Vector c0;
    // The object is its own target, so the level is chosen on the training statistics. An
    // ill-conditioned solution would set error to NaN, which fails the comparison below.
    r.calc(r, type, level, C, c0, &error, nullptr);
    EXPECT_NEAR(2.0, C(0, 0), 1e-2);
    EXPECT_NEAR(-1.0, C(0, 1), 1e-2);
    EXPECT_NEAR(1.0, c0[0], 1e-2);
    EXPECT_TRUE(r.checkConditionality(0));
    // The error estimate of the statistics is the noise level.
    EXPECT_NEAR(0.01, error, 3e-3);
  }
}

TEST(RegressorsMatrix, PenaltySelectionDropsConstantAndUselessRegressors) {
  const Sample s = noisyPlane();
  // Regressors x1, x2, a constant and a wiggle unrelated to y.
  Matrix values(200, 4);
  for (int64_t i = 0; i < 200; ++i) {
    values(i, 0) = s.inputs(i, 0);
    values(i, 1) = s.inputs(i, 1);
    // Centring turns this column into 3 - 3 = 0, so it carries nothing that could explain the
    // outputs; the intercept already covers a constant.
    values(i, 2) = 3.0;
    values(i, 3) = 1e-3 * std::sin(37.0 * static_cast<double>(i));
  }
  linalg::MatrixCache cache;
  toolbox::options::OptionsMap options;
  RegressorsMatrix r(s, 4, cache, options, std::make_shared<Generator>(1u));
  // Four regressor columns are given although the sample has two inputs: init with values needs
  // the announced regressor count, not the input count. The centred form is required by
  // optimizeModel.
  r.init(RegressorsMatrix::Centered, values, false, nullptr);
  std::vector<bool> mask(4, true);
  r.optimizeModel(mask, nullptr, nullptr);
  EXPECT_EQ((std::vector<bool>{true, true, false, false}), mask);
}

// Two outputs exactly linear in the regressors, over 300 points (blocks of 128 rows and a
// short last one): least squares gives the coefficients of each output, with and without
// point weights, for more regressors than outputs and for fewer.
TEST(RegressorsMatrix, LeastSquaresOfTwoExactOutputsOverSeveralBlocks) {
  struct Case {
    int64_t regressors;
    double want[2][4];  // coefficients, then the intercept
  };
  const int64_t n = 300;
  // The intercept stays in slot 3 even with one regressor, where slots 1 and 2 are unused. Three
  // regressors exceed the two outputs and one falls short of them, so C is 2 x 3 and then 2 x 1.
  for (const Case& c : {Case{3, {{2, -3, 0, 1}, {-0.5, 4, 0.25, -2}}}, Case{1, {{2, 0, 0, 1}, {-0.5, 0, 0, -2}}}}) {
    const int64_t d = c.regressors;
    Sample s{Matrix(n, d), Matrix(n, 2), {}};
    for (int64_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(i);
      // The three sequences are linearly independent of each other and of a constant, which makes
      // the coefficients unique and lets them be compared directly.
      const double x[3] = {std::sin(0.7 * t), std::cos(1.3 * t), std::fmod(0.37 * t, 1.0)};
      for (int64_t k = 0; k < d; ++k) s.inputs(i, k) = x[k];
      for (int64_t j = 0; j < 2; ++j) {
        double y = c.want[j][3];
        for (int64_t k = 0; k < d; ++k) y += c.want[j][k] * x[k];
        s.outputs(i, j) = y;
      }
    }
    for (const bool weighted : {false, true}) {
      Sample w = s;
      if (weighted) {
        w.supplementary.weights = Vector(n);
        // Weights run 1, 2, 3, 1, and so on. The outputs fit exactly, so the residual is zero at
        // each point and no positive weighting moves the solution; the same expected values serve
        // both runs.
        for (int64_t i = 0; i < n; ++i) w.supplementary.weights[i] = 1.0 + static_cast<double>(i % 3);
      }
      for (const auto mode : {RegressorsMatrix::Centered, RegressorsMatrix::Extended}) {
        linalg::MatrixCache cache;
        toolbox::options::OptionsMap options;
        RegressorsMatrix r(w, d, cache, options, std::make_shared<Generator>(7u));
        r.init(mode, w.inputs, false, nullptr);
        Matrix C;
        Vector c0;
        r.calcLS(C, c0);
        ASSERT_EQ(2, C.rows);
        ASSERT_EQ(d, C.cols);
        for (int64_t j = 0; j < 2; ++j) {
          for (int64_t k = 0; k < d; ++k)
            EXPECT_NEAR(c.want[j][k], C(j, k), 1e-10) << d << " " << weighted << " " << j << k;
          EXPECT_NEAR(c.want[j][3], c0[j], 1e-10) << d << " " << weighted << " " << j;
        }
      }
    }
  }
}

TEST(MergeWeightedMeans, TakesTheSmallerWeightsShare) {
  struct Case {
    double a, wa, c, wc, expected;
  };
  // The first row moves from the mean of the larger weight: 1 + (5 - 1) * 1 / 4 = 2. Two zero
  // weights must keep the first mean without dividing by zero, and a single zero weight must
  // return the other mean. These results are exact in binary, hence the exact comparison.
  for (const Case& c : std::vector<Case>{{1, 3, 5, 1, 2}, {2, 0, 7, 0, 2}, {2, 1, 6, 1, 4}, {2, 0, 7, 1, 7}})
    EXPECT_EQ(c.expected, statistics::mergeWeightedMeans(c.a, c.wa, c.c, c.wc)) << c.a << " " << c.wa;
  // A NaN weight has to show in the result; treating it like a zero weight would quietly return 7.
  EXPECT_TRUE(std::isnan(statistics::mergeWeightedMeans(2, std::nan(""), 7, 1)));
}

}  // namespace
}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
