/*
 * Means, extremes, deviations and tolerance weights are checked here against values worked out by
 * hand on a four-by-two sample and a few special matrices. Results that arise from running sums
 * are compared within rounding, while snapped, scaled or untouched values are compared exactly.
 * Error cases go through a helper that turns an expected exception into its message, so type and
 * text are tested together. Other cases look at strides, at zero weights and empty samples, and at
 * columns whose scale would defeat an absolute threshold.
 */
#include "tarn/model/WeightedStatistics.h"

#include "tarn/model/ModelTestSupport.h"
#include "tarn/statistics/ComponentwiseStatistics.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace qv::k4core::model;
using qv::k4core::model::testing::values;
using qv::k4core::model::testing::vec;
namespace la = qv::k4core::linalg;
using namespace qv::toolbox::exception;

const double NaN = std::numeric_limits<double>::quiet_NaN();

// 4 x 2, column means 2.5 and -1.
la::Matrix sample() {
  la::Matrix m(4, 2);
  for (int64_t i = 0; i < 4; ++i) {
    m(i, 0) = double(i + 1);
    m(i, 1) = i % 2 ? 1.0 : -3.0;
  }
  return m;
}

// Means are running averages: equal to the exact value up to rounding.
void expectNearValues(const std::vector<double>& expected, const la::Vector& v) {
  ASSERT_EQ(static_cast<int64_t>(expected.size()), v.size);
  // The allowance grows with the expected value, from 1e-15 near zero to 6e-15 at 5.
  for (int64_t j = 0; j < v.size; ++j) EXPECT_NEAR(expected[j], v[j], 1e-15 * (1 + std::fabs(expected[j]))) << j;
}

// Only exceptions of type E are turned into text. Any other type passes through and fails the
// test, and a call that throws nothing yields a string that matches none of the expected messages.
template <class E>
std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const E& e) {
    return attachedOrEmpty<TagMessage>(e);
  }
  return "no exception";
}

TEST(WeightedMean, WithAndWithoutWeights) {
  la::Vector mean;
  // A given sum comes back unchanged and replaces the number of points as divisor: the column sums
  // 10 and -4 over 2 give 5 and -2.
  EXPECT_EQ(2.0, calculateWeightedMean(la::Vector(), sample(), mean, 2.0));
  expectNearValues(std::vector<double>{5.0, -2.0}, mean);
  // Without weights a NaN sum means no rescaling, and it is also what is returned.
  EXPECT_TRUE(std::isnan(calculateWeightedMean(la::Vector(), sample(), mean, NaN)));
  expectNearValues(std::vector<double>{2.5, -1.0}, mean);

  // Weights 1, 0, 3, 4: sums 1 + 9 + 16 = 26 and -3 - 9 + 4 = -8 over 8.
  EXPECT_EQ(8.0, calculateWeightedMean(vec({1, 0, 3, 4}), sample(), mean, NaN));
  EXPECT_EQ((std::vector<double>{26.0 / 8, -1.0}), values(mean));
  // The weighted sums 26 and -8 are now divided by the given 16 instead of by 8.
  EXPECT_EQ(16.0, calculateWeightedMean(vec({1, 0, 3, 4}), sample(), mean, 16.0));
  EXPECT_EQ((std::vector<double>{26.0 / 16, -0.5}), values(mean));
  // Equal weights are ignored by the statistic but still scale the sum.
  EXPECT_EQ(4.0, calculateWeightedMean(vec({2, 2, 2, 2}), sample(), mean, 4.0));
  // The weighted column sums are 20 and -8, and the given divisor 4 makes them 5 and -2.
  expectNearValues(std::vector<double>{5.0, -2.0}, mean);

  // A zero sum takes the early return with zero means instead of dividing 0 by 0.
  EXPECT_EQ(0.0, calculateWeightedMean(vec({0, 0, 0, 0}), sample(), mean, NaN));
  EXPECT_EQ((std::vector<double>{0.0, 0.0}), values(mean));
}

TEST(WeightedStatistics, ArgumentChecks) {
  la::Vector a, b;
  const std::string weights =
      "The weights vector have invalid dimensionality: 3 (empty or 4-dimensional vector is "
      "expected).";
  // Three weights fit neither the four points nor the empty vector that stands for no weights.
  const la::Vector three(3, 1.0);
  EXPECT_EQ(weights, messageOf<WrongArgumentException>([&] { calculateWeightedMean(three, sample(), a, NaN); }));
  EXPECT_EQ(weights, messageOf<WrongArgumentException>(
                         [&] { calculateWeightedMinmax(three, sample(), a, b, la::CblasRowwise, 0); }));
  EXPECT_EQ(weights, messageOf<WrongArgumentException>(
                         [&] { calculateWeightedStandardDeviation(three, sample(), a, la::CblasRowwise); }));
  const std::string order = "Invalid or unsupported matrix order is given.";
  EXPECT_EQ(order, messageOf<WrongArgumentException>(
                       [&] { calculateWeightedMinmax(la::Vector(), sample(), a, b, la::CBLAS_STOREV(0), 0); }));
  EXPECT_EQ(order, messageOf<WrongArgumentException>(
                       [&] { calculateWeightedStandardDeviation(la::Vector(), sample(), a, la::CBLAS_STOREV(0)); }));
  // Read by rows the sample has two components, so a reference mean of length three is refused.
  la::Vector mean(3, 0.0);
  EXPECT_EQ(
      "A priory calculated weighted mean vector have invalid dimensionality: 3 (empty or 2-dimensional vector "
      "is expected).",
      messageOf<WrongArgumentException>(
          [&] { calculateWeightedStandardDeviation(la::Vector(), sample(), mean, la::CblasRowwise); }));
}

TEST(WeightedMinmax, EmptyValueAndWeights) {
  la::Vector min, max;
  calculateWeightedMinmax(la::Vector(), la::Matrix(0, 5), min, max, la::CblasRowwise, -7.0);
  EXPECT_EQ(std::vector<double>(5, -7.0), values(min));
  EXPECT_EQ(std::vector<double>(5, -7.0), values(max));
  // Read by columns, a matrix of five rows and no columns has five components and no points.
  calculateWeightedMinmax(la::Vector(), la::Matrix(5, 0), min, max, la::CblasColwise, 3.0);
  EXPECT_EQ(std::vector<double>(5, 3.0), values(max));
  // Column-wise: components are rows; a point of weight 0 (a column) is left out.
  calculateWeightedMinmax(vec({1, 2}), sample(), min, max, la::CblasColwise, 0);
  // Both weights are positive, and for extremes only that matters, not their size. The rows (1,
  // -3), (2, 1), (3, -3), (4, 1) give these minima and, below, the maxima 1 to 4.
  EXPECT_EQ((std::vector<double>{-3, 1, -3, 1}), values(min));
  EXPECT_EQ((std::vector<double>{1, 2, 3, 4}), values(max));
  // Only the second column counts now, so the maxima equal the minima.
  calculateWeightedMinmax(vec({0, 1}), sample(), min, max, la::CblasColwise, 0);
  EXPECT_EQ((std::vector<double>{-3, 1, -3, 1}), values(max));
  calculateWeightedMinmax(la::Vector(), sample(), min, max, la::CblasRowwise, 0);
  EXPECT_EQ((std::vector<double>{1, -3}), values(min));
  EXPECT_EQ((std::vector<double>{4, 1}), values(max));
}

TEST(WeightedStandardDeviation, OverflowEmptyComponentsAndSnapping) {
  la::Vector mean;
  // Sample deviations of 1, 2, 3, 4 and of -3, 1, -3, 1.
  la::Vector s = calculateWeightedStandardDeviation(la::Vector(), sample(), mean, la::CblasRowwise);
  // The squared distances from the means add up to 5 and 16, divided by n - 1 = 3.
  EXPECT_NEAR(std::sqrt(5.0 / 3), s[0], 1e-15);
  EXPECT_NEAR(std::sqrt(16.0 / 3), s[1], 1e-15);
  expectNearValues(std::vector<double>{2.5, -1.0}, mean);

  const std::string overflow =
      "Numerical overflow is detected: please consider rescaling of the training dataset "
      "samples and/or points weights";
  // The entries are finite, but the square of a distance between them is far beyond the largest
  // double, about 1.8e308, so a counted component ends up non-finite.
  la::Matrix huge(3, 1);
  huge(0, 0) = 1e308;
  huge(1, 0) = -1e308;
  huge(2, 0) = 1e308;
  EXPECT_EQ(overflow, messageOf<WrongDataException>([&] {
              la::Vector m;
              calculateWeightedStandardDeviation(vec({1, 2, 1}), huge, m, la::CblasRowwise);
            }));

  // One counted value: its deviation is NaN, an overflow; none: deviation and mean 0.
  la::Matrix sparse(3, 2, NaN);
  // The matrix starts as all NaN, and NaN entries are not counted; column 0 therefore has one
  // value here and two after the next assignment, while column 1 has none throughout.
  sparse(1, 0) = 4.0;
  EXPECT_EQ(overflow, messageOf<WrongDataException>([&] {
              la::Vector m;
              calculateWeightedStandardDeviation(la::Vector(), sparse, m, la::CblasRowwise);
            }));
  sparse(2, 0) = 6.0;
  // Emptied because a filled vector would be taken as a reference mean on entry.
  mean = la::Vector();
  s = calculateWeightedStandardDeviation(la::Vector(), sparse, mean, la::CblasRowwise);
  // Column 0 holds 4 and 6, so its mean is 5 and its deviation sqrt(2); column 1 has nothing
  // counted and gets 0 for both.
  EXPECT_EQ((std::vector<double>{5.0, 0.0}), values(mean));
  EXPECT_NEAR(std::sqrt(2.0), s[0], 1e-15);
  EXPECT_EQ(0.0, s[1]);

  // A deviation one unit in the last place above 1 becomes 1; a mean of -1e-17, below the
  // rounding of a spread of about 1, becomes 0.
  la::Matrix near(2, 2);
  near(0, 0) = 1.0;
  // Its square is 2^-51. About the given mean 0 and with n - 1 = 1, the variance is 1 + 2^-51,
  // whose root is about 1 + 2^-52, the next double above 1.
  near(1, 0) = std::ldexp(std::sqrt(2.0), -26);
  near(0, 1) = 1.0;
  near(1, 1) = -1.0;
  la::Vector given = vec({0, -1e-17});
  qv::k4core::statistics::AprioryStatistics reference;
  reference.mean = given;
  std::vector<la::Vector> raw;
  // The statistic is run directly first, to prove that its raw deviation is not already 1;
  // otherwise the check on s[0] below would say nothing about the snapping.
  qv::k4core::statistics::calculateComponentwiseStatistics({qv::k4core::statistics::Std}, near, la::Vector(), raw,
                                                           la::CblasRowwise, &reference);
  ASSERT_NE(1.0, raw[0][0]);
  ASSERT_NEAR(1.0, raw[0][0], std::ldexp(1.0, -52));
  s = calculateWeightedStandardDeviation(la::Vector(), near, given, la::CblasRowwise);
  EXPECT_EQ(1.0, s[0]);
  EXPECT_EQ(0.0, given[1]);
  // The tiny negative mean must become a plain zero, without a leftover sign.
  EXPECT_FALSE(std::signbit(given[1]));

  // The test is relative to the spread: a constant column keeps its value as its mean, and
  // a column scaled by 2^-660 keeps the scaled mean and deviation.
  la::Matrix tiny(3, 2);
  for (int64_t i = 0; i < 3; ++i) {
    tiny(i, 0) = -1e-17;
    // The values are 1, 2 and 3 times 2^-660. A squared distance formed directly would be 2^-1320,
    // below the smallest positive double 2^-1074, so the exact deviation expected below also shows
    // that such a scale survives the calculation.
    tiny(i, 1) = std::ldexp(1.0 + static_cast<double>(i), -660);
  }
  la::Vector computed;
  s = calculateWeightedStandardDeviation(la::Vector(), tiny, computed, la::CblasRowwise);
  EXPECT_EQ(-1e-17, computed[0]);
  EXPECT_EQ(0.0, s[0]);
  EXPECT_EQ(std::ldexp(2.0, -660), computed[1]);
  EXPECT_EQ(std::ldexp(1.0, -660), s[1]);
}

TEST(ToleranceToWeights, FromTolerancesPerOutput) {
  double w[4] = {-1, -1, -1, -1};
  // With a stride of 2 the weights land in w[0] and w[2], and the element between them must keep
  // its -1.
  toleranceToWeights(2, 1, nullptr, 1, 1, w, 2);
  EXPECT_EQ(1.0, w[0]);
  EXPECT_EQ(-1.0, w[1]);
  EXPECT_EQ(1.0, w[2]);

  const double one[2] = {0.1, NaN};
  // The NaN counts as the median of the starting sums, 1e-5, so the second sum is 2e-5 and its
  // reciprocal falls just short of 50000 through rounding.
  toleranceToWeights(2, 1, one, 1, 2, w, 1);
  EXPECT_EQ(1 / 0.10001, w[0]);
  EXPECT_EQ(49999.99999999999, w[1]);

  // Output-major tolerances (0.1, 0.2) and (NaN, 0.3): the NaN counts as the median 0.20001
  // of the sums after the first output (the smaller of two does not pass half the count).
  const double two[4] = {0.1, 0.2, NaN, 0.3};
  // A point stride of 1 and an output stride of 2 place the tolerance of output i and point j at
  // index 2 * i + j.
  toleranceToWeights(2, 2, two, 1, 2, w, 1);
  EXPECT_DOUBLE_EQ(1 / (1e-5 + 0.1 + 0.20001), w[0]);
  EXPECT_DOUBLE_EQ(1 / (1e-5 + 0.2 + 0.3), w[1]);

  // The three calls below lack points, outputs and a target in turn. Each must return before
  // writing, and the last would otherwise write through a null pointer.
  double untouched[2] = {-1, -1};
  toleranceToWeights(0, 1, two, 1, 2, untouched, 1);
  toleranceToWeights(2, 0, two, 1, 2, untouched, 1);
  toleranceToWeights(2, 1, two, 1, 2, nullptr, 1);
  EXPECT_EQ(-1.0, untouched[0]);
  EXPECT_EQ(-1.0, untouched[1]);
}

}  // namespace
