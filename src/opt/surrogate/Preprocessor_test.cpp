/*
 * Checks Preprocessor on small samples whose statistics, trends and basis values can be worked out
 * by hand. Each case copies its matrices into shared pointers and builds a preprocessor on them,
 * so the in-place changes show in the copies while the originals can be used again. The trend
 * cases then call preprocess, which has to come before the coefficients are read or a prediction
 * is mapped back. One case repeats a fit under several thread counts and demands identical
 * coefficients.
 */
#include "opt/surrogate/Preprocessor.h"

#include "opt/common/CommonTestSupport.h"
#include "opt/common/OptException.h"
#include "opt/surrogate/SurrogateTestSupport.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>

namespace qx::opt {
namespace {

using testing::LogRecorder;
using testing::surrogateTestOptions;
using Type = Preprocessor::Type;

struct Sample {
  std::shared_ptr<Eigen::MatrixXd> X, Y;
};

Sample sample(const Eigen::MatrixXd& X, const Eigen::MatrixXd& Y) {
  return {std::make_shared<Eigen::MatrixXd>(X), std::make_shared<Eigen::MatrixXd>(Y)};
}

// Noise, response traits, logger data and the interruptor are all null here, so the cases run
// without uncertainties and cannot be interrupted.
std::shared_ptr<Preprocessor> make(const Sample& s, Type type, bool multiplicative = true,
                                   std::shared_ptr<OptionsList> options = surrogateTestOptions()) {
  return std::make_shared<Preprocessor>(options, s.X, s.Y, nullptr, nullptr, nullptr, type, multiplicative, nullptr);
}

TEST(PreprocessorTest, NormalizesByMeansAndDispersionsAndMapsPredictionsBack) {
  Eigen::MatrixXd X(1, 3), Y(1, 3);
  X << 0, 1, 2;
  Y << 2, 3, 4;
  const auto s = sample(X, Y);
  const auto p = make(s, Preprocessor::CONSTANT_PREPROCESSING);
  p->preprocess(nullptr);
  // The squared deviations are 1, 0 and 1. Their sum is divided by the three points, not by two,
  // which gives sqrt(2/3), about 0.816.
  const double dispersion = std::sqrt(2.0 / 3.0);
  EXPECT_DOUBLE_EQ(p->inputMeans()[0], 1.0);
  EXPECT_DOUBLE_EQ(p->inputDispersions()[0], dispersion);
  EXPECT_DOUBLE_EQ(p->outputMeans()[0], 3.0);
  EXPECT_DOUBLE_EQ(p->outputDispersions()[0], dispersion);
  // Ordered by distance from the mean: the middle point first.
  EXPECT_DOUBLE_EQ((*s.X)(0, 0), 0.0);
  // The points 0 and 2 lie equally far from the mean 1, so either may come second; the absolute
  // value accepts both orders.
  EXPECT_DOUBLE_EQ(std::fabs((*s.X)(0, 1)), 1.0 / dispersion);
  Eigen::VectorXd x(1), value(1), error(1);
  x << 0.0;
  value << 1.0;
  error << 0.5;
  p->postprocess(x, &value, nullptr, &error, nullptr);
  // The value returns as 3 + 1 · 0.8165 = 3.8165. The error is only scaled, 0.5 · 0.8165 = 0.408,
  // since a shift of the mean does not change an uncertainty.
  EXPECT_DOUBLE_EQ(value[0], 3.816496580927726);
  EXPECT_DOUBLE_EQ(error[0], 0.40824829046386296);
  EXPECT_DOUBLE_EQ(x[0], 1.0);

  // Without the multiplicative flag the outputs are only centred.
  const auto centred = make(sample(X, Y), Preprocessor::CONSTANT_PREPROCESSING, false);
  EXPECT_EQ(centred->outputDispersions()[0], 1.0);
}

TEST(PreprocessorTest, RefusesTooSmallAndDegenerateSamples) {
  Eigen::MatrixXd one(2, 1), y1(1, 1);
  one << 0, 1;
  y1 << 1;
  try {
    make(sample(one, y1), Preprocessor::AUTO_PREPROCESSING);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Too small sample size");
  }
  Eigen::MatrixXd same(2, 3), y3(1, 3);
  // Eigen's comma initializer fills row by row, so all three columns are the same point (1, 2).
  same << 1, 1, 1, 2, 2, 2;
  y3 << 1, 2, 3;
  try {
    make(sample(same, y3), Preprocessor::AUTO_PREPROCESSING);
    FAIL();
  } catch (const InvalidProblem& e) {
    EXPECT_STREQ(e.what(), "Too small initial set. The design-space seems to be degenerate.");
  }
  // Two identical points of three: one is dropped, the statistics keep both.
  Eigen::MatrixXd dup(1, 3);
  dup << 0, 0, 3;
  const auto s = sample(dup, y3);
  const auto p = make(s, Preprocessor::CONSTANT_PREPROCESSING);
  EXPECT_EQ(p->sampleSize(), 2);
  EXPECT_EQ(s.X->cols(), 2);
  // The mean of 0, 0 and 3 is 1; taken after the duplicate was dropped it would be 1.5.
  EXPECT_DOUBLE_EQ(p->inputMeans()[0], 1.0);
}

TEST(PreprocessorTest, FitsAndRemovesTrendsAndRestoresThemInPredictions) {
  // y = 1 + 2 x0 − x1 + x0²: a quadratic trend, which AUTO prefers over the linear one.
  Eigen::MatrixXd X(2, 12), Y(1, 12);
  for (int k = 0; k < 12; ++k) {
    X(0, k) = std::cos(0.7 * k) * 2;
    X(1, k) = std::sin(1.3 * k) + 0.1 * k;
    Y(0, k) = 1 + 2 * X(0, k) - X(1, k) + X(0, k) * X(0, k);
  }
  LogRecorder log({LoggingFacilityEnum::QFT});
  const auto s = sample(X, Y);
  const auto p = make(s, Preprocessor::AUTO_PREPROCESSING);
  p->preprocess(nullptr);
  ASSERT_EQ(p->outputTypes()[0].value(), Preprocessor::QUADRATIC_PREPROCESSING);
  ASSERT_TRUE(p->hasPolyData(0));
  EXPECT_NEAR(p->polyData()[0]->cc, 1.0, 1e-9);
  // The model of the residual answers 0: the trend alone reproduces the function anywhere.
  Eigen::VectorXd x(2), value(1);
  x << 0.3, -0.4;
  p->normalizeInput(x);
  value << 0.0;
  Eigen::MatrixXd gradient = Eigen::MatrixXd::Zero(1, 2);
  p->postprocess(x, &value, &gradient, nullptr, nullptr);
  // At (0.3, -0.4) the terms are 1, 2 · 0.3 = 0.6, 0.4 and 0.3² = 0.09, together 2.09.
  EXPECT_NEAR(value[0], 1 + 0.6 + 0.4 + 0.09, 1e-8);
  EXPECT_NEAR(gradient(0, 0), 2 + 0.6, 1e-8);
  EXPECT_NEAR(gradient(0, 1), -1.0, 1e-8);
  EXPECT_EQ(log.containing("best selected preprocessor QUADRATIC_PREPROCESSING").size(), 1u);

  // A requested linear trend is applied even though it fits worse.
  const auto linear = make(sample(X, Y), Preprocessor::LINEAR_PREPROCESSING);
  linear->preprocess(nullptr);
  EXPECT_EQ(linear->outputTypes()[0].value(), Preprocessor::LINEAR_PREPROCESSING);
  // Two coefficients for two inputs: the linear basis has no constant term.
  EXPECT_EQ(linear->trendCoefficients()[0].size(), 2);
}

TEST(PreprocessorTest, SparseTrendSearchDoesNotDependOnTheThreadCount) {
  // Three inputs and six points: fewer points than the ten quadratic basis functions. Four
  // outputs, so that the random test points of the selections decide between trends; three
  // selections, fewer than the largest team.
  Eigen::MatrixXd X(3, 6), Y(4, 6);
  for (int k = 0; k < 6; ++k) {
    X(0, k) = 0.3 * k;
    X(1, k) = std::sin(2.0 * k);
    X(2, k) = std::cos(1.1 * k);
    Y(0, k) = 3 * X(0, k) + X(1, k) * X(1, k);
    Y(1, k) = X(0, k) * X(2, k) - 2 * X(1, k);
    Y(2, k) = std::exp(X(2, k)) + X(0, k) * X(0, k);
    Y(3, k) = std::sin(3 * X(0, k) + X(1, k)) * X(2, k);
  }
  auto run = [&](int threads) {
    // The previous limit is put back after the fit, so the later cases keep their thread count.
    const int before = omp_get_max_threads();
    omp_set_num_threads(threads);
    auto options = surrogateTestOptions();
    options->setValue<int>(std::string(Preprocessor::kPrefix) + "test_sample_selections", 3);
    const auto p = make(sample(X, Y), Preprocessor::QUADRATIC_PREPROCESSING, true, options);
    p->preprocess(nullptr);
    omp_set_num_threads(before);
    EXPECT_EQ(p->testSampleSelections(), 3);
    return p->trendCoefficients();
  };
  const auto one = run(1);
  ASSERT_EQ(one.size(), 4u);
  for (const auto& c : one) EXPECT_EQ(c.size(), 10);
  // Two threads are fewer than the three selections, three match them, and four leave one thread
  // without a selection.
  for (const int threads : {2, 3, 4}) {
    const auto many = run(threads);
    ASSERT_EQ(many.size(), one.size());
    // The comparison is exact, with no tolerance, so even a changed order of summation would show.
    for (size_t i = 0; i < one.size(); ++i) EXPECT_EQ(many[i], one[i]) << threads << " threads, output " << i;
  }
}

TEST(PreprocessorTest, BasisAndItsDimensions) {
  // One constant, three linear terms, three squares and three products make ten.
  EXPECT_EQ(Preprocessor::basisDimension(3, Preprocessor::QUADRATIC_PREPROCESSING), 10);
  EXPECT_EQ(Preprocessor::basisDimension(3, Preprocessor::LINEAR_PREPROCESSING), 3);
  EXPECT_EQ(Preprocessor::basisDimension(3, Preprocessor::CONSTANT_PREPROCESSING), 0);
  EXPECT_THROW(Preprocessor::basisDimension(3, Preprocessor::AUTO_PREPROCESSING), Exception);
  Eigen::VectorXd x(3);
  x << 2, 3, 5;
  Eigen::MatrixXd J;
  const Eigen::VectorXd b = Preprocessor::basis(x, Preprocessor::QUADRATIC_PREPROCESSING, &J);
  Eigen::VectorXd expected(10);
  // The order is the constant, the inputs, their squares, then the products 2 · 3, 2 · 5 and 3 ·
  // 5. Stored coefficients depend on it.
  expected << 1, 2, 3, 5, 4, 9, 25, 6, 10, 15;
  EXPECT_EQ(b, expected);
  // Row 9 is the product of the last two inputs, 3 · 5, so its derivatives are 5 and 3. Row 4 is
  // the first square, with derivative 2 · 2 = 4.
  EXPECT_EQ(J(9, 1), 5.0);
  EXPECT_EQ(J(9, 2), 3.0);
  EXPECT_EQ(J(4, 0), 4.0);
}

}  // namespace
}  // namespace qx::opt
