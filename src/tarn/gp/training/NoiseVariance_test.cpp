// Given output noise variances: normalization, the checks with their texts, selections,
// and the sample of the noise-variance model.

#include "tarn/gp/training/NoiseVariance.h"

#include "linalg/Exceptions.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/training/TrainCovarianceFunctionParameters.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace {

using linalg::Matrix;
using linalg::Vector;
namespace ex = ::qv::toolbox::exception;
const double nan = std::nan("");

// Outputs 0 and 2 vary (deviations 2 and 0.5), output 1 is constant.
std::unique_ptr<StdDataNormalizer> outputs() {
  Vector mean(3, 0.0), deviation(3, 2.0);
  // A zero deviation makes output 1 constant, so it is not among the kept outputs. Column 1 of a
  // normalized result therefore belongs to output 2.
  deviation[1] = 0.0;
  deviation[2] = 0.5;
  return std::unique_ptr<StdDataNormalizer>(StdDataNormalizer::fromStatistics(mean, deviation));
}

// The width comes from the first row, so the list must not be empty and no row may be longer than
// the first.
Matrix rows(std::initializer_list<std::initializer_list<double>> r) {
  Matrix m(static_cast<int64_t>(r.size()), static_cast<int64_t>(r.begin()->size()));
  int64_t i = 0;
  for (const auto& row : r) {
    int64_t j = 0;
    for (double v : row) m(i, j++) = v;
    ++i;
  }
  return m;
}

// Returns the text attached to the exception, or an empty string when the matrix is accepted.
std::string messageOf(const Matrix& noise) {
  Matrix result;
  try {
    normalizeNoiseVariance(*outputs(), noise, false, result, false, linalg::IndexVector());
  } catch (const ex::WrongArgumentException& e) {
    return ex::attachedOrEmpty<ex::TagMessage>(e);
  }
  return "";
}

TEST(NoiseVariance, NormalizationAndChecks) {
  const auto N = outputs();
  Matrix result;
  EXPECT_TRUE(
      normalizeNoiseVariance(*N, rows({{4, 9, 0.25}, {8, 9, 0.5}}), false, result, false, linalg::IndexVector()));
  ASSERT_EQ(result.rows, 2);
  ASSERT_EQ(result.cols, 2);
  // Output 0 is divided by 2 * 2, so 4 and 8 become 1 and 2. Output 2 is divided by 0.5 * 0.5, so
  // 0.5 becomes 2.
  EXPECT_EQ(result(0, 0), 1.0);
  EXPECT_EQ(result(1, 0), 2.0);
  EXPECT_EQ(result(1, 1), 2.0);
  // All zeros: no noise.
  EXPECT_FALSE(normalizeNoiseVariance(*N, Matrix(4, 3, 0.0), false, result, true, linalg::IndexVector()));
  EXPECT_EQ(result.rows, 2);
  EXPECT_EQ(result.cols, 4);
  // A selection of points, transposed in and out.
  Matrix noise(3, 10, 1.0);
  // The points are the ten columns here. The selection is out of order, and result column 0 must
  // come from point 9: 4 / 4 = 1.
  linalg::IndexVector selection(3);
  selection[0] = 9;
  selection[1] = 0;
  selection[2] = 4;
  noise(0, 9) = 4.0;
  EXPECT_TRUE(normalizeNoiseVariance(*N, noise, true, result, true, selection));
  ASSERT_EQ(result.cols, 3);
  EXPECT_EQ(result(0, 0), 1.0);
  // Ten is one past the last point.
  selection[2] = 10;
  EXPECT_THROW(normalizeNoiseVariance(*N, noise, true, result, true, selection), linalg::IndexOutOfBounds);

  struct Case {
    Matrix noise;
    std::string want;
  };
  // The NaN rows differ in their counts over the kept outputs 0 and 2. Counts 1 and 0 are refused,
  // counts 1 and 1 at the same point pass, and count 2 of 2 points drops output 0 from the
  // comparison.
  const Case cases[] = {
      {rows({{1, 1, -1}}), "Invalid value of the output noise variance found"},
      {rows({{1, 1, INFINITY}}), "Invalid value of the output noise variance found"},
      {rows({{nan, 1, 1}, {1, 1, 1}}),
       "Invalid value of the output noise variance found: partial samples exclusion is not supported"},
      {rows({{nan, 1, nan}, {1, 1, 1}}), ""},  // a point without noise for every output
      {rows({{nan, 1, 1}, {nan, 1, 2}}), ""},  // an output without noise is left out
      {rows({{1, 1}, {1, 1}}), "Invalid dimensionality of the output noise variance matrix (2-by-2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(messageOf(c.noise), c.want) << c.want;
}

TEST(NoiseVariance, NoiseModelSample) {
  GPCalculator model(GPCalculator::Wlp);
  model.trainPoints = rows({{0, 0}, {1, 0}, {0, 1}});
  // Output 0: noise given at points 0 and 2; output 1: none given.
  model.knownNoiseVariance = rows({{0.5, nan, 0.25}, {nan, nan, nan}});
  // The maxima are 0.5 and NaN. Point 1 is therefore dropped because of output 0 alone, and output
  // 1 excludes nothing.
  model.maxKnownNoiseVariance = rowwiseNanMax(model.knownNoiseVariance);
  TrainCovarianceFunctionParameters p;
  p.logCovarianceMagnitude = Vector(2, 0.0);
  p.logCovarianceMagnitude[1] = 0.5;
  p.logNoiseStd = -1.0;
  Matrix inputs, targets;
  prepareNoiseVarianceSample(model, p, inputs, targets);
  ASSERT_EQ(inputs.rows, 2);
  // Row 1 of the sample is point 2, with inputs (0, 1), since point 1 was left out.
  EXPECT_EQ(inputs(1, 1), 1.0);
  ASSERT_EQ(targets.rows, 2);
  ASSERT_EQ(targets.cols, 2);
  // Output 1 has magnitude logarithm 0.5, so h1 is exp(-2) * exp(1) = exp(-1), and its target is
  // -1 at both points.
  const double h0 = std::exp(-2.0), h1 = std::exp(-2.0) * std::exp(1.0);
  EXPECT_DOUBLE_EQ(targets(0, 0), std::log(h0 + 0.5));
  EXPECT_DOUBLE_EQ(targets(0, 1), std::log(h0 + 0.25));
  EXPECT_DOUBLE_EQ(targets(1, 1), std::log(h1));

  // The matrices still hold the earlier sample, so this also checks that they are emptied.
  model.knownNoiseVariance = Matrix();
  prepareNoiseVarianceSample(model, p, inputs, targets);
  EXPECT_EQ(targets.rows, 0);
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
