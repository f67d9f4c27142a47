#include "tarn/statistics/ComponentwiseStatistics.h"

#include "tarn/statistics/AprioryStatistics.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <vector>

namespace {

using namespace qv::k4core::statistics;
namespace la = qv::k4core::linalg;
using namespace qv::toolbox::exception;

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

la::Vector vec(std::initializer_list<double> values) {
  la::Vector v(static_cast<int64_t>(values.size()));
  int64_t i = 0;
  for (double x : values) v[i++] = x;
  return v;
}

la::Matrix mat(std::initializer_list<std::initializer_list<double>> rows) {
  la::Matrix m(static_cast<int64_t>(rows.size()), static_cast<int64_t>(rows.begin()->size()));
  int64_t i = 0;
  for (const auto& r : rows) {
    int64_t j = 0;
    for (double x : r) m(i, j++) = x;
    ++i;
  }
  return m;
}

la::Matrix transposed(const la::Matrix& a) {
  la::Matrix t(a.cols, a.rows);
  for (int64_t i = 0; i < a.rows; ++i)
    for (int64_t j = 0; j < a.cols; ++j) t(j, i) = a(i, j);
  return t;
}

void expectSame(double expected, double actual, const char* what) {
  if (std::isnan(expected))
    EXPECT_TRUE(std::isnan(actual)) << what << ": " << actual;
  else
    EXPECT_NEAR(expected, actual, 1e-12 * (1 + std::fabs(expected))) << what;
}

const std::vector<StatisticsType> kAll = {Min, Max, Mean, RMS, Median, Std, Count, Weight};

TEST(ComponentwiseStatistics, UnweightedInBothOrientationsCountingFiniteValues) {
  // Column 0: 4, 1, 3, 2, 5; column 1: 2, NaN, -2, 2, NaN; column 2: one finite value.
  const la::Matrix data = mat({{4, 2, inf}, {1, NaN, 7}, {3, -2, NaN}, {2, 2, -inf}, {5, NaN, NaN}});
  const double expected[3][8] = {
      {1, 5, 3, std::sqrt(55.0 / 5), 3, std::sqrt(10.0 / 4), 5, 5},
      {-2, 2, 2.0 / 3, 2, 2, std::sqrt((16.0 / 9 + 64.0 / 9 + 16.0 / 9) / 2), 3, 3},
      {7, 7, 7, 7, 7, NaN, 1, 1},
  };
  for (la::CBLAS_STOREV order : {la::CblasRowwise, la::CblasColwise}) {
    std::vector<la::Vector> results;
    calculateComponentwiseStatistics(kAll, order == la::CblasRowwise ? data : transposed(data), la::Vector(), results,
                                     order, nullptr);
    ASSERT_EQ(kAll.size(), results.size());
    for (std::size_t k = 0; k < kAll.size(); ++k) {
      ASSERT_EQ(3, results[k].size);
      for (int64_t j = 0; j < 3; ++j) expectSame(expected[j][k], results[k][j], "statistic");
    }
  }
}

TEST(ComponentwiseStatistics, IntegerWeightsActAsRepeatedPoints) {
  // Weights 1, 3, 2 on x = 0, 2, 5 against the sample 0, 2, 2, 2, 5, 5.
  const la::Matrix data = mat({{0}, {2}, {5}});
  const la::Matrix repeated = mat({{0}, {2}, {2}, {2}, {5}, {5}});
  std::vector<la::Vector> weighted, plain;
  const std::vector<StatisticsType> kinds = {Min, Max, Mean, RMS, Median, Weight};
  calculateComponentwiseStatistics(kinds, data, vec({1, 3, 2}), weighted, la::CblasRowwise, nullptr);
  calculateComponentwiseStatistics(kinds, repeated, la::Vector(), plain, la::CblasRowwise, nullptr);
  for (std::size_t k = 0; k < kinds.size(); ++k) expectSame(plain[k][0], weighted[k][0], "weighted");

  // Points of weight 0 are not counted; the weighted deviation divides by the total weight.
  std::vector<la::Vector> r;
  calculateComponentwiseStatistics({Std, Count, Min, Mean}, mat({{0}, {2}, {-9}}), vec({1, 3, 0}), r, la::CblasRowwise,
                                   nullptr);
  expectSame(std::sqrt(0.75), r[0][0], "std");  // mean 1.5, (2.25 + 3 * 0.25) / 4
  EXPECT_EQ(2.0, r[1][0]);
  EXPECT_EQ(0.0, r[2][0]);
  EXPECT_EQ(1.5, r[3][0]);

  // Equal weights are dropped: exactly the unweighted values, Weight the count of values.
  std::vector<la::Vector> equal;
  calculateComponentwiseStatistics(kAll, repeated, la::Vector(6, 0.5), equal, la::CblasRowwise, nullptr);
  calculateComponentwiseStatistics(kAll, repeated, la::Vector(), plain, la::CblasRowwise, nullptr);
  for (std::size_t k = 0; k < kAll.size(); ++k) EXPECT_EQ(plain[k][0], equal[k][0]) << k;
  EXPECT_EQ(6.0, equal.back()[0]);
}

TEST(ComponentwiseStatistics, AprioriMeanAndWeightAndTheirSizes) {
  AprioryStatistics a;
  a.mean = vec({0});
  a.weight = vec({10});
  std::vector<la::Vector> r;
  calculateComponentwiseStatistics({Mean, Std}, mat({{1}, {3}}), la::Vector(), r, la::CblasRowwise, &a);
  EXPECT_EQ(0.0, r[0][0]);
  expectSame(std::sqrt(10.0), r[1][0], "std about the given mean");
  a.mean = la::Vector();
  calculateComponentwiseStatistics({Mean}, mat({{1}, {3}}), vec({2, 2}), r, la::CblasRowwise, &a);
  EXPECT_EQ(0.8, r[0][0]);  // (2 + 6) / 10
  // A known total weight keeps equal weights in the computation.
  a.weight = vec({1, 2});
  a.mean = vec({1, 2});
  try {
    calculateComponentwiseStatistics({Mean}, mat({{1}, {3}}), la::Vector(), r, la::CblasRowwise, &a);
    FAIL();
  } catch (const WrongArgumentException& e) {
    EXPECT_EQ("Invalid dimensionality of the validation sample componentwise mean: 2 (1 expected)",
              attachedOrEmpty<TagMessage>(e));
  }
  // Any order but row-wise reads points as columns; RRMS of a sample is its RMS over its
  // standard deviation.
  calculateComponentwiseStatistics({Count, RRMS}, mat({{1, 2, 6}}), la::Vector(), r, la::CBLAS_STOREV(0), nullptr);
  EXPECT_EQ(3.0, r[0][0]);
  expectSame(std::sqrt(41.0 / 3) / std::sqrt(7.0), r[1][0], "RRMS");
}

TEST(ComponentwiseStatistics, IgnorableWeights) {
  struct Case {
    la::Vector weights;
    bool ignorable;
  };
  const Case cases[] = {{la::Vector(), true},      {vec({2, 2, 2}), true},        {vec({2, 2, 3}), false},
                        {vec({0, 0, 0}), false},   {vec({inf, inf, inf}), false}, {vec({NaN, NaN, NaN}), false},
                        {vec({-1, -1, -1}), false}};
  for (const Case& c : cases) EXPECT_EQ(c.ignorable, details::ignorableWeights(c.weights, 3)) << c.weights.size;
  try {
    details::ignorableWeights(vec({1, 1}), 3);
    FAIL();
  } catch (const WrongArgumentException& e) {
    EXPECT_EQ("The number of points weight does not conform the number of points: 2 != 3",
              attachedOrEmpty<TagMessage>(e));
  }
}

TEST(ComponentwiseStatistics, VectorStatisticCountsWhatItUses) {
  const auto median = qv::k4core::model::calculateVectorStatistic(Median, vec({3, 1, NaN, 2}), la::Vector());
  EXPECT_EQ(2.0, median.first);
  EXPECT_EQ(3, median.second);
  const auto even = qv::k4core::model::calculateVectorStatistic(Median, vec({4, 1, 2, 3}), la::Vector());
  // The smallest value whose cumulative count exceeds half.
  EXPECT_EQ(3.0, even.first);
  EXPECT_EQ(3.0, qv::k4core::model::calculateVectorStatistic(Median, vec({1, 2, 3}), vec({1, 1, 2})).first);
  const auto none = qv::k4core::model::calculateVectorStatistic(Mean, vec({NaN}), la::Vector());
  EXPECT_TRUE(std::isnan(none.first));
  EXPECT_EQ(0, none.second);
  // Weighted median: weights 1, 1, 5 put it on the heavy point.
  EXPECT_EQ(9.0, qv::k4core::model::calculateVectorStatistic(Median, vec({1, 2, 9}), vec({1, 1, 5})).first);
}

TEST(AprioryStatistics, FromSamples) {
  AprioryStatistics a;
  calculateAprioryStatistics(a, la::Matrix(0, 3), nullptr);
  EXPECT_EQ(3, a.weight.size);
  for (int64_t j = 0; j < 3; ++j) EXPECT_EQ(0.0, a.weight[j]);
  EXPECT_EQ(0, a.mean.size + a.standardDeviation.size + a.minimum.size + a.maximum.size);

  la::Matrix sample(10, 2);
  for (int64_t i = 0; i < 10; ++i) {
    sample(i, 0) = double(i);
    sample(i, 1) = double(i * i) - 3;
  }
  AprioryStatistics plain, equal;
  calculateAprioryStatistics(plain, sample, nullptr);
  const la::Vector twos(10, 2.0);
  calculateAprioryStatistics(equal, sample, &twos);
  for (int64_t j = 0; j < 2; ++j) {
    EXPECT_EQ(20.0, equal.weight[j]);
    EXPECT_EQ(10.0, plain.weight[j]);
    EXPECT_EQ(plain.mean[j], equal.mean[j]);
    EXPECT_EQ(plain.standardDeviation[j], equal.standardDeviation[j]);
    EXPECT_EQ(plain.minimum[j], equal.minimum[j]);
    EXPECT_EQ(plain.maximum[j], equal.maximum[j]);
  }
  EXPECT_EQ(4.5, plain.mean[0]);
  expectSame(std::sqrt(82.5 / 9), plain.standardDeviation[0], "std");
  EXPECT_EQ(-3.0, plain.minimum[1]);
  EXPECT_EQ(78.0, plain.maximum[1]);

  // Unequal weights: the calculation's own Weight; a zero first weight is not ignorable.
  la::Vector unequal(10, 1.0);
  unequal[9] = 3.0;
  calculateAprioryStatistics(a, sample, &unequal);
  EXPECT_EQ(12.0, a.weight[0]);
  EXPECT_EQ((45.0 + 18.0) / 12, a.mean[0]);
  const la::Vector zeros(10, 0.0);
  calculateAprioryStatistics(a, sample, &zeros);
  EXPECT_EQ(0.0, a.weight[0]);
  EXPECT_TRUE(std::isnan(a.mean[0]));

  const la::Vector wrong(9, 1.0);
  EXPECT_THROW(calculateAprioryStatistics(a, sample, &wrong), WrongArgumentException);
  EXPECT_EQ(0, a.mean.size + a.weight.size + a.standardDeviation.size);
}

}  // namespace
