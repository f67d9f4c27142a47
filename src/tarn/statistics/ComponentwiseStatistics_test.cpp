/*
 * Checks per-component statistics of point samples, first against values worked out by hand and
 * then against a separate long double computation. The hand-worked tests use tiny samples in the
 * unnamed namespace. In the pipeline namespace one seeded sample is reduced by valuesOf to finite
 * values and counts per component, and expected derives the statistics from those. Results are
 * indexed first by the position of the requested kind and then by component, so the order of a
 * kinds list must match the indices asserted after it. The pipeline namespace relies on the
 * constants, helpers and using directives of the unnamed namespace, which must therefore stay
 * ahead of it.
 */
#include "tarn/statistics/ComponentwiseStatistics.h"
#include "tarn/statistics/StatisticsTestSupport.h"

#include "tarn/statistics/AprioryStatistics.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <initializer_list>
#include <limits>
#include <vector>

namespace {

using namespace qv::k4core::statistics;
namespace la = qv::k4core::linalg;
using namespace qv::toolbox::exception;
using namespace qv::k4core::statistics::testing;

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// Turns points stored as rows into points stored as columns, so one data set can be passed in both
// storage orders and checked against the same expected numbers.
la::Matrix transposed(const la::Matrix& a) {
  la::Matrix t(a.cols, a.rows);
  for (int64_t i = 0; i < a.rows; ++i)
    for (int64_t j = 0; j < a.cols; ++j) t(j, i) = a(i, j);
  return t;
}

// A NaN never compares equal, so an expected NaN is tested with isnan and accepts a NaN of
// whatever bit pattern; tests that care about the pattern compare bitsOf instead. The tolerance is
// absolute near 0 and relative for large values: an expected 3 allows 4e-12.
void expectSame(double expected, double actual, const char* what) {
  if (std::isnan(expected))
    EXPECT_TRUE(std::isnan(actual)) << what << ": " << actual;
  else
    EXPECT_NEAR(expected, actual, 1e-12 * (1 + std::fabs(expected))) << what;
}

// The order is part of the tests: the columns of the expected table below follow it, and a later
// check reads Weight as the last result.
const std::vector<StatisticsType> kAll = {Min, Max, Mean, RMS, Median, Std, Count, Weight};

TEST(ComponentwiseStatistics, UnweightedInBothOrientationsCountingFiniteValues) {
  // Column 0: 4, 1, 3, 2, 5; column 1: 2, NaN, -2, 2, NaN; column 2: one finite value.
  const la::Matrix data = mat({{4, 2, inf}, {1, NaN, 7}, {3, -2, NaN}, {2, 2, -inf}, {5, NaN, NaN}});
  // Rows are components, columns follow kAll. Component 0 has squares summing to 55 and squared
  // deviations from its mean 3 summing to 10, divided by 5 - 1. Component 1 keeps only 2, -2, 2,
  // with mean 2/3. Component 2 has one finite value, so the divisor n - 1 is 0 and its deviation
  // is NaN.
  const double expected[3][8] = {
      {1, 5, 3, std::sqrt(55.0 / 5), 3, std::sqrt(10.0 / 4), 5, 5},
      {-2, 2, 2.0 / 3, 2, 2, std::sqrt((16.0 / 9 + 64.0 / 9 + 16.0 / 9) / 2), 3, 3},
      {7, 7, 7, 7, 7, NaN, 1, 1},
  };
  for (la::CBLAS_STOREV order : {la::CblasRowwise, la::CblasColwise}) {
    std::vector<la::Vector> results;
    // The empty weight vector asks for the unweighted calculation, and the null last argument
    // means that no statistics are known beforehand.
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
  // Std and Count are left out because they do not follow the repetition rule: the weighted
  // deviation divides by the total weight instead of n - 1, and Count gives the 3 points, not the
  // 6 repeated ones. For the median, cumulative weights 1, 4, 6 first exceed half of 6 at x = 2,
  // which is also the element of rank 3 in the repeated sample.
  const std::vector<StatisticsType> kinds = {Min, Max, Mean, RMS, Median, Weight};
  calculateComponentwiseStatistics(kinds, data, vec({1, 3, 2}), weighted, la::CblasRowwise, nullptr);
  calculateComponentwiseStatistics(kinds, repeated, la::Vector(), plain, la::CblasRowwise, nullptr);
  for (std::size_t k = 0; k < kinds.size(); ++k) expectSame(plain[k][0], weighted[k][0], "weighted");

  // Points of weight 0 are not counted; the weighted deviation divides by the total weight.
  std::vector<la::Vector> r;
  calculateComponentwiseStatistics({Std, Count, Min, Mean}, mat({{0}, {2}, {-9}}), vec({1, 3, 0}), r, la::CblasRowwise,
                                   nullptr);
  expectSame(std::sqrt(0.75), r[0][0], "std");  // mean 1.5, (2.25 + 3 * 0.25) / 4
  // The point -9 has weight 0, so it is left out of the count and must not become the minimum
  // either.
  EXPECT_EQ(2.0, r[1][0]);
  EXPECT_EQ(0.0, r[2][0]);
  EXPECT_EQ(1.5, r[3][0]);

  // Equal weights are dropped: exactly the unweighted values, Weight the count of values.
  std::vector<la::Vector> equal;
  calculateComponentwiseStatistics(kAll, repeated, la::Vector(6, 0.5), equal, la::CblasRowwise, nullptr);
  calculateComponentwiseStatistics(kAll, repeated, la::Vector(), plain, la::CblasRowwise, nullptr);
  // Compared exactly rather than within a tolerance: dropping equal weights has to lead to the
  // same arithmetic, not just to close values.
  for (std::size_t k = 0; k < kAll.size(); ++k) EXPECT_EQ(plain[k][0], equal[k][0]) << k;
  EXPECT_EQ(6.0, equal.back()[0]);
}

TEST(ComponentwiseStatistics, AprioriMeanAndWeightAndTheirSizes) {
  AprioryStatistics a;
  a.mean = vec({0});
  a.weight = vec({10});
  std::vector<la::Vector> r;
  // With the mean fixed at 0 the squared deviations are 1 and 9, and their sum 10 is divided by n
  // - 1 = 1. The known weight 10 does not serve as the divisor here, as that would give a
  // deviation of 1.
  calculateComponentwiseStatistics({Mean, Std}, mat({{1}, {3}}), la::Vector(), r, la::CblasRowwise, &a);
  EXPECT_EQ(0.0, r[0][0]);
  expectSame(std::sqrt(10.0), r[1][0], "std about the given mean");
  // An emptied vector marks the mean as unknown, so it is computed again, while the known weight
  // 10 stays in force.
  a.mean = la::Vector();
  calculateComponentwiseStatistics({Mean}, mat({{1}, {3}}), vec({2, 2}), r, la::CblasRowwise, &a);
  // The weights' own total of 4 would give a mean of 2; the known total replaces it as the
  // divisor.
  EXPECT_EQ(0.8, r[0][0]);  // (2 + 6) / 10
  // A known total weight keeps equal weights in the computation.
  a.weight = vec({1, 2});
  // The sample has one component, so two entries are one too many. The weight has the wrong size
  // as well, but the error expected is the one about the mean.
  a.mean = vec({1, 2});
  try {
    calculateComponentwiseStatistics({Mean}, mat({{1}, {3}}), la::Vector(), r, la::CblasRowwise, &a);
    // FAIL records a failure and returns from the test; it does not throw, so the catch block
    // below cannot hide it.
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
  // Being equal is not enough: the common weight must also be finite and positive when no subset
  // is given. Equal zeros, infinities, NaN values and negatives all have to stay in the
  // calculation, while an empty vector counts as having no weights.
  const Case cases[] = {{la::Vector(), true},      {vec({2, 2, 2}), true},        {vec({2, 2, 3}), false},
                        {vec({0, 0, 0}), false},   {vec({inf, inf, inf}), false}, {vec({NaN, NaN, NaN}), false},
                        {vec({-1, -1, -1}), false}};
  for (const Case& c : cases) EXPECT_EQ(c.ignorable, details::ignorableWeights(c.weights, 3)) << c.weights.size;
  try {
    // The two weights are equal, yet the length mismatch with 3 points must raise an error instead
    // of returning true.
    details::ignorableWeights(vec({1, 1}), 3);
    FAIL();
  } catch (const WrongArgumentException& e) {
    EXPECT_EQ("The number of points weight does not conform the number of points: 2 != 3",
              attachedOrEmpty<TagMessage>(e));
  }
}

TEST(ComponentwiseStatistics, VectorStatisticCountsWhatItUses) {
  // The result is a pair: the statistic and the number of values it was computed from. The NaN is
  // skipped, so 1, 2, 3 remain and the element of rank floor(3 * 50 / 100) = 1 is 2.
  const auto median = qv::k4core::model::calculateVectorStatistic(Median, vec({3, 1, NaN, 2}), la::Vector());
  EXPECT_EQ(2.0, median.first);
  EXPECT_EQ(3, median.second);
  const auto even = qv::k4core::model::calculateVectorStatistic(Median, vec({4, 1, 2, 3}), la::Vector());
  // The smallest value whose cumulative count exceeds half.
  EXPECT_EQ(3.0, even.first);
  // The comparison with half the weight is strict: cumulative weights are 1, 2, 4 and half is 2,
  // so the value 2 only reaches the threshold and 3 is the first to exceed it.
  EXPECT_EQ(3.0, qv::k4core::model::calculateVectorStatistic(Median, vec({1, 2, 3}), vec({1, 1, 2})).first);
  const auto none = qv::k4core::model::calculateVectorStatistic(Mean, vec({NaN}), la::Vector());
  EXPECT_TRUE(std::isnan(none.first));
  EXPECT_EQ(0, none.second);
  // Weighted median: weights 1, 1, 5 put it on the heavy point.
  EXPECT_EQ(9.0, qv::k4core::model::calculateVectorStatistic(Median, vec({1, 2, 9}), vec({1, 1, 5})).first);
}

TEST(AprioryStatistics, FromSamples) {
  AprioryStatistics a;
  // A sample without points still has 3 components, so the weight is known to be 0 for each of
  // them, while the other statistics stay empty, meaning unknown.
  calculateAprioryStatistics(a, la::Matrix(0, 3), nullptr);
  EXPECT_EQ(3, a.weight.size);
  for (int64_t j = 0; j < 3; ++j) EXPECT_EQ(0.0, a.weight[j]);
  // Sizes are not negative, so a zero sum shows that all four vectors are empty.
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
    // Equal weights of 2 leave the mean, deviation and extremes exactly as in the unweighted case,
    // but the recorded weight must still be their true total, 10 * 2, and not the number of
    // points.
    EXPECT_EQ(20.0, equal.weight[j]);
    EXPECT_EQ(10.0, plain.weight[j]);
    EXPECT_EQ(plain.mean[j], equal.mean[j]);
    EXPECT_EQ(plain.standardDeviation[j], equal.standardDeviation[j]);
    EXPECT_EQ(plain.minimum[j], equal.minimum[j]);
    EXPECT_EQ(plain.maximum[j], equal.maximum[j]);
  }
  EXPECT_EQ(4.5, plain.mean[0]);
  // Component 0 holds 0 to 9: the squared deviations from 4.5 add up to 82.5, divided by 10 - 1.
  expectSame(std::sqrt(82.5 / 9), plain.standardDeviation[0], "std");
  EXPECT_EQ(-3.0, plain.minimum[1]);
  EXPECT_EQ(78.0, plain.maximum[1]);

  // Unequal weights: the calculation's own Weight; a zero first weight is not ignorable.
  la::Vector unequal(10, 1.0);
  unequal[9] = 3.0;
  calculateAprioryStatistics(a, sample, &unequal);
  EXPECT_EQ(12.0, a.weight[0]);
  // The values 0 to 9 add up to 45, and the two extra units of weight on the last one add 2 * 9 =
  // 18.
  EXPECT_EQ((45.0 + 18.0) / 12, a.mean[0]);
  const la::Vector zeros(10, 0.0);
  calculateAprioryStatistics(a, sample, &zeros);
  // Had the equal zeros been dropped as ignorable, the weight would read 10 and the mean 4.5.
  EXPECT_EQ(0.0, a.weight[0]);
  EXPECT_TRUE(std::isnan(a.mean[0]));

  const la::Vector wrong(9, 1.0);
  EXPECT_THROW(calculateAprioryStatistics(a, sample, &wrong), WrongArgumentException);
  // The record held results of the previous call. After the exception these vectors are empty, so
  // a failed call does not leave old numbers behind.
  EXPECT_EQ(0, a.mean.size + a.weight.size + a.standardDeviation.size);
}

}  // namespace

namespace pipeline {

// These are all NaN bit patterns, which ordinary comparison cannot tell apart; they are written
// with fromBits and recognised with bitsOf.
const uint64_t kMissing = 0x7FFFAAAAAB3E7FFFull, kFalseNaN = 0x7FFFAAAAAABF7FFFull,
               kUnpredicted = 0x7FFFAAAAAABC7FFFull, kPlainNaN = 0x7FF8000000000000ull;

// 30 points of 3 components in rows with NaN values (plain and marked), missing values and
// infinite values at fixed places, and weights with zeros among them.
struct Sample {
  la::Matrix data{30, 3};
  la::Vector weights{30};
  Sample() {
    // The fixed seed gives the same sample on each run, so a failure can be reproduced.
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> u(1, 9), w(0.5, 2);
    const uint64_t specials[] = {kPlainNaN, kFalseNaN, kUnpredicted, kMissing};
    for (int64_t i = 0; i < 30; ++i) {
      for (int64_t j = 0; j < 3; ++j) {
        // Components get different ranges, about -3 to 5, -2 to 14 and -1 to 23, so mixing them up
        // would show. The random number is drawn even when the entry is overwritten below, which
        // keeps the sequence independent of the special places.
        data(i, j) = u(gen) * double(j + 1) - 4;
        if ((i + 2 * j) % 7 == 3) data(i, j) = fromBits(specials[(i + j) % 4]);
        // Placed after the NaN step, so infinity wins where both conditions hold: row 15 of
        // component 1 ends as negative infinity.
        if ((i + j) % 11 == 5) data(i, j) = (i % 2 ? -1 : 1) * inf;
      }
      // Rows 6, 14 and 22 get weight 0.
      weights[i] = i % 8 == 6 ? 0.0 : w(gen);
    }
  }
};

struct Values {
  // Parallel lists of the finite values and their weights; the counters below hold the values that
  // are not finite. The weights are all 1 in the unweighted case, which lets expected use the same
  // sums for both.
  std::vector<long double> x, w;
  double nan = 0, infinite = 0, falseNaN = 0, unpredicted = 0;
};

// Collects component j over all 30 rows, or over the subset's rows in the order given. A row
// listed twice in the subset is counted twice.
Values valuesOf(const Sample& s, int64_t j, bool weighted, const la::IndexVector* subset) {
  Values v;
  const int64_t n = subset ? subset->size : 30;
  for (int64_t k = 0; k < n; ++k) {
    const int64_t i = subset ? (*subset)[k] : k;
    const double w = weighted ? s.weights[i] : 1.0;
    const double x = s.data(i, j);
    // This test has to come first: the missing value is itself a NaN and would otherwise raise the
    // NaN count. A point of weight 0 is dropped whatever its value, so it does not reach the
    // counters either.
    if (w == 0 || bitsOf(x) == kMissing) continue;
    if (std::isinf(x)) {
      ++v.infinite;
    } else if (std::isnan(x)) {
      ++v.nan;
      // The marked values are counted in addition to the general NaN count, not instead of it.
      v.falseNaN += bitsOf(x) == kFalseNaN;
      v.unpredicted += bitsOf(x) == kUnpredicted;
    } else {
      v.x.push_back(x);
      v.w.push_back(w);
    }
  }
  return v;
}

long double total(const std::vector<long double>& v) {
  long double s = 0;
  for (long double x : v) s += x;
  return s;
}

// The element of rank floor(n key / 100) (unweighted), or the smallest value whose
// cumulative weight exceeds key percent of the total.
long double quantileOf(const Values& v, int key, bool weighted) {
  // Sorts positions rather than values, so that weights stay attached to their values; the stable
  // sort keeps ties in order of position.
  std::vector<std::size_t> order(v.x.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return v.x[a] < v.x[b]; });
  // Integer division gives the rank without interpolation: 4 values at key 75 give rank 3, the
  // largest. The minimum keeps the rank inside the array even for a key of 100.
  if (!weighted) return v.x[order[std::min(order.size() * key / 100, order.size() - 1)]];
  const long double threshold = static_cast<double>(key) * static_cast<double>(total(v.w)) / 100;
  long double c = 0;
  for (std::size_t k : order)
    if ((c += v.w[k]) > threshold) return v.x[k];
  // Reached if the cumulative weight never gets above the threshold; the largest value is then the
  // answer.
  return v.x[order.back()];
}

// Computes a statistic straight from its definition in two passes, the mean first and the squared
// deviations about it second, rounding to double only at the end. There must be at least one
// finite value, since the extremes are dereferenced whatever kind is asked for.
double expected(StatisticsType k, const Values& v, bool weighted) {
  const long double W = total(v.w), n = static_cast<long double>(v.x.size());
  long double sx = 0, sxx = 0;
  for (std::size_t i = 0; i < v.x.size(); ++i) {
    sx += v.w[i] * v.x[i];
    sxx += v.w[i] * v.x[i] * v.x[i];
  }
  const long double mean = sx / W;
  long double ss = 0;
  for (std::size_t i = 0; i < v.x.size(); ++i) ss += v.w[i] * (v.x[i] - mean) * (v.x[i] - mean);
  // The divisors differ on purpose: the total weight for weighted data, n - 1 otherwise. RRMS, R2,
  // Std and Var all inherit this choice.
  const long double var = ss / (weighted ? W : n - 1), rms = std::sqrt(sxx / W);
  const long double lo = *std::min_element(v.x.begin(), v.x.end()), hi = *std::max_element(v.x.begin(), v.x.end());
  switch (k) {
    case Min:
      return static_cast<double>(lo);
    case Max:
      return static_cast<double>(hi);
    case Mean:
      return static_cast<double>(mean);
    case RMS:
      return static_cast<double>(rms);
    case RRMS:
      return static_cast<double>(rms / std::sqrt(var));
    case R2:
      return static_cast<double>(1 - rms * rms / var);
    case RMSRange:
      return static_cast<double>(rms / (hi - lo));
    case Std:
      return static_cast<double>(std::sqrt(var));
    case Var:
      return static_cast<double>(var);
    case Range:
      return static_cast<double>(hi - lo);
    case Median:
      return static_cast<double>(quantileOf(v, 50, weighted));
    case Q95:
      return static_cast<double>(quantileOf(v, 95, weighted));
    case Q99:
      return static_cast<double>(quantileOf(v, 99, weighted));
    case Q1:
      return static_cast<double>(quantileOf(v, 25, weighted));
    case Q3:
      return static_cast<double>(quantileOf(v, 75, weighted));
    // The keys are whole percentages, so Q001 is the 1 percent quantile and Q005 the 5 percent
    // one.
    case Q001:
      return static_cast<double>(quantileOf(v, 1, weighted));
    case Q005:
      return static_cast<double>(quantileOf(v, 5, weighted));
    case IQR:
      return static_cast<double>(quantileOf(v, 75, weighted) - quantileOf(v, 25, weighted));
    case NaNCount:
      return v.nan;
    case InfCount:
      return v.infinite;
    case Count:
      return static_cast<double>(n);
    case Weight:
      return static_cast<double>(weighted ? W : n);
    case FalseNaNPredictions:
      return v.falseNaN;
    case UnpredictedNaNCount:
      return v.unpredicted;
    // A kind without a case of its own is expected to give NaN; the caller handles LogLoss before
    // getting here because its exact bits matter.
    default:
      return NaN;
  }
}

TEST(ComponentwisePipelines, EveryKindAgainstAnIndependentComputation) {
  const Sample s;
  const la::IndexVector subset = [] {
    la::IndexVector v(14);
    // The rows are unsorted and row 14 appears twice, which tests both order and repetition. Rows
    // 6 and 14 have weight 0, so 14 entries shrink to 11 in the weighted runs.
    const int64_t rows[] = {29, 3, 14, 14, 0, 6, 21, 8, 17, 25, 2, 11, 19, 27};
    for (int64_t i = 0; i < 14; ++i) v[i] = rows[i];
    return v;
  }();
  const std::vector<StatisticsType> kinds = allKinds();
  for (const bool weighted : {false, true})
    for (const la::IndexVector* sub : {static_cast<const la::IndexVector*>(nullptr), &subset})
      for (const la::CBLAS_STOREV order : {la::CblasRowwise, la::CblasColwise}) {
        std::vector<la::Vector> r;
        calculateComponentwiseStatistics(kinds, order == la::CblasRowwise ? s.data : transposed(s.data),
                                         weighted ? s.weights : la::Vector(), r, order, nullptr, sub);
        for (int64_t j = 0; j < 3; ++j) {
          // Always gathered from the row-wise sample, so both storage orders must reproduce the
          // same numbers.
          const Values v = valuesOf(s, j, weighted, sub);
          for (std::size_t k = 0; k < kinds.size(); ++k) {
            const std::string what = getStatisticsName(kinds[k], false) + (weighted ? " weighted" : "") +
                                     (sub ? " subset" : "") + " component " + std::to_string(j);
            // expectSame would accept any NaN here, but the weighted and unweighted calculations
            // must return different patterns, so the bits are compared.
            if (kinds[k] == LogLoss)
              EXPECT_EQ(weighted ? kPlainNaN : kMissing, bitsOf(r[k][j])) << what;
            else
              expectSame(expected(kinds[k], v, weighted), r[k][j], what.c_str());
          }
        }
      }
}

TEST(ComponentwisePipelines, DocumentedValues) {
  std::vector<la::Vector> r;
  // Quantiles of 1, 2, 3, 4: ranks 2, 1 and 3; no interpolation.
  calculateComponentwiseStatistics({Median, Q1, Q3, IQR, Q99, Q001}, mat({{4}, {2}, {1}, {3}}), la::Vector(), r,
                                   la::CblasRowwise, nullptr);
  // In the order 1, 2, 3, 4 the IQR is 4 - 2, rank floor(3.96) = 3 makes Q99 the largest value,
  // and rank floor(0.04) = 0 makes Q001 the smallest.
  const double quantiles[] = {3, 2, 4, 2, 4, 1};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(quantiles[k], r[k][0]) << k;
  // Weighted: 1, 2, 3 with weights 1, 1, 2 has the median 3.
  calculateComponentwiseStatistics({Median}, mat({{1}, {2}, {3}}), vec({1, 1, 2}), r, la::CblasRowwise, nullptr);
  EXPECT_EQ(3.0, r[0][0]);

  // Constant data: Std and Var are 0 after the rounding test; a mean within rounding of 0
  // reads 0; one finite value has no deviation.
  calculateComponentwiseStatistics({Std, Var, Mean}, mat({{5, 1e-17, 2}, {5, -1e-17 + 1, NaN}, {5, -1, NaN}}),
                                   la::Vector(), r, la::CblasRowwise, nullptr);
  EXPECT_EQ(0.0, r[0][0]);
  EXPECT_EQ(0.0, r[1][0]);
  // In double, -1e-17 + 1 is exactly 1, so the component is 1e-17, 1, -1. Its tiny remaining sum
  // is rounding noise next to values of size 1 and has to read as 0.
  EXPECT_EQ(0.0, r[2][1]);
  EXPECT_TRUE(std::isnan(r[0][2]));
  EXPECT_TRUE(std::isnan(r[1][2]));
  EXPECT_EQ(2.0, r[2][2]);

  // No points: counts 0, quantiles and LogLoss the missing value, other kinds NaN.
  for (const bool weighted : {false, true}) {
    const std::vector<StatisticsType> kinds = {Count, Weight, NaNCount, Median, LogLoss, Mean, RRMS};
    // With no points a weight vector would have length 0, which asks for the unweighted
    // calculation, so the weighted one is called directly. Its reader fails the test if called,
    // since there is nothing to read.
    if (weighted)
      details::computeWeightedComponentwiseStatistics(
          kinds, r, 0, 2, [](int64_t, int64_t, la::CBLAS_STOREV, la::Matrix&, la::Vector&) { FAIL(); }, nullptr,
          nullptr);
    else
      calculateComponentwiseStatistics(kinds, la::Matrix(0, 2), la::Vector(), r, la::CblasRowwise, nullptr);
    for (int64_t j = 0; j < 2; ++j) {
      EXPECT_EQ(0.0, r[0][j]);
      EXPECT_EQ(0.0, r[1][j]);
      EXPECT_EQ(0.0, r[2][j]);
      EXPECT_EQ(weighted ? kPlainNaN : kMissing, bitsOf(r[3][j]));
      EXPECT_EQ(weighted ? kPlainNaN : kMissing, bitsOf(r[4][j]));
      EXPECT_TRUE(std::isnan(r[5][j]));
      EXPECT_TRUE(std::isnan(r[6][j]));
    }
  }
  // A component of NaN values only: quantiles are the missing value (plain NaN weighted),
  // the other component keeps its own.
  const la::Matrix gaps = mat({{NaN, 1}, {fromBits(kMissing), 2}, {NaN, 3}});
  calculateComponentwiseStatistics({Median, NaNCount, Min, Weight}, gaps, la::Vector(), r, la::CblasRowwise, nullptr);
  EXPECT_EQ(kMissing, bitsOf(r[0][0]));
  EXPECT_EQ(2.0, r[0][1]);
  EXPECT_EQ(2.0, r[1][0]);  // the missing value is not counted
  EXPECT_TRUE(std::isnan(r[2][0]));
  calculateComponentwiseStatistics({Median, NaNCount, Min, Weight}, gaps, vec({1, 1, 2}), r, la::CblasRowwise, nullptr);
  EXPECT_EQ(kPlainNaN, bitsOf(r[0][0]));
  EXPECT_EQ(3.0, r[0][1]);
  // Weight adds up only points whose value is finite: component 0 has none, while component 1
  // keeps 1 + 1 + 2.
  EXPECT_EQ(0.0, r[3][0]);
  EXPECT_EQ(4.0, r[3][1]);

  // Relative kinds with a zero deviation: RRMS 0 or +inf; RMS/Range 0 or the missing value.
  AprioryStatistics a;
  a.standardDeviation = vec({0, 0});
  a.minimum = vec({1, 1});
  a.maximum = vec({1, 1});
  // The given extremes make the range 1 - 1 = 0 and the given deviation is 0 too. Component 0 has
  // RMS 0 and component 1 has RMS 2, which covers both 0 / 0 and a positive value over 0.
  calculateComponentwiseStatistics({RRMS, RMSRange}, mat({{0, 2}, {0, 2}}), la::Vector(), r, la::CblasRowwise, &a);
  EXPECT_EQ(0.0, r[0][0]);
  EXPECT_EQ(inf, r[0][1]);
  EXPECT_EQ(0.0, r[1][0]);
  EXPECT_EQ(kMissing, bitsOf(r[1][1]));

  // Partly known minimum: the known entry, the sample's value elsewhere.
  AprioryStatistics partial;
  // NaN marks a single entry as unknown, whereas an empty vector leaves the whole statistic
  // unknown.
  partial.minimum = vec({-1, NaN});
  calculateComponentwiseStatistics({Min}, mat({{3, 4}, {5, 6}}), la::Vector(), r, la::CblasRowwise, &partial);
  EXPECT_EQ(-1.0, r[0][0]);
  EXPECT_EQ(4.0, r[0][1]);
}

TEST(ComponentwisePipelines, ReferenceStatisticsOfTheWeightedPipeline) {
  // A reference deviation with a NaN entry gives NaN there, whatever the sample says.
  AprioryStatistics reference;
  reference.standardDeviation = vec({2, NaN});
  std::vector<la::Vector> r;
  int reads = 0;
  details::computeWeightedComponentwiseStatistics(
      {RRMS, RMSRange, Weight}, r, 3, 2,
      [&](int64_t first, int64_t count, la::CBLAS_STOREV storage, la::Matrix& block, la::Vector& w) {
        ++reads;
        for (int64_t i = 0; i < count; ++i) {
          for (int64_t j = 0; j < 2; ++j)
            (storage == la::CblasRowwise ? block(i, j) : block(j, i)) = double(first + i + j);
          w[i] = 1.0;
        }
      },
      nullptr, &reference);
  EXPECT_GT(reads, 0);
  // Component 0 holds 0, 1, 2, so its RMS is sqrt(5 / 3), divided by the reference deviation 2.
  // The sample's own deviation is 1 and would give twice that.
  expectSame(std::sqrt(5.0 / 3) / 2, r[0][0], "RRMS");
  EXPECT_TRUE(std::isnan(r[0][1]));
  expectSame(std::sqrt(5.0 / 3) / 2, r[1][0], "RMS/Range from the record");
  EXPECT_EQ(3.0, r[2][1]);

  // An unknown kind fails before any point is read.
  reads = 0;
  // The valid RMS ahead of the unknown kind must not start any reading: the whole list is checked
  // first. The second call makes the same demand of the unweighted calculation, with a negative
  // kind.
  EXPECT_THROW(details::computeWeightedComponentwiseStatistics(
                   {RMS, static_cast<StatisticsType>(25)}, r, 3, 2,
                   [&](int64_t, int64_t, la::CBLAS_STOREV, la::Matrix&, la::Vector&) { ++reads; }, nullptr, nullptr),
               WrongArgumentException);
  EXPECT_THROW(details::computeComponentwiseStatistics(
                   {static_cast<StatisticsType>(-3)}, r, 3, 2,
                   [&](int64_t, int64_t, la::CBLAS_STOREV, la::Matrix&) { ++reads; }, nullptr, nullptr),
               WrongArgumentException);
  EXPECT_EQ(0, reads);
}

// Points read in chunks of at most 32 (1024 points): chunks of infinite values only, first
// and in the middle, still count their values, merged before and after finite chunks.
TEST(ComponentwisePipelines, ChunksOfInfiniteValuesOnlyKeepTheirCount) {
  const int64_t p = 1024;
  la::Matrix data(p, 1);
  la::Vector weights(p);
  for (int64_t i = 0; i < p; ++i) {
    // Each infinite run is 64 points long, so with chunks of at most 32 it contains a whole chunk
    // without a finite value wherever the boundaries fall.
    const bool infinite = i < 64 || (i >= 512 && i < 576);
    data(i, 0) = infinite ? (i % 2 ? -1.0 : 1.0) * std::numeric_limits<double>::infinity() : 2.0;
    // The weights 1, 2, 3 are unequal, so they cannot be dropped and the weighted calculation
    // really runs.
    weights[i] = 1 + i % 3;
  }
  const std::vector<StatisticsType> kinds = {InfCount, Count, Mean};
  for (const bool weighted : {false, true}) {
    std::vector<la::Vector> r;
    calculateComponentwiseStatistics(kinds, data, weighted ? weights : la::Vector(), r, la::CblasRowwise, nullptr);
    // Infinite values are counted as points, 64 + 64, so the number is the same with weights.
    EXPECT_EQ(128, r[0][0]) << weighted;
    EXPECT_EQ(p - 128, r[1][0]) << weighted;
    EXPECT_EQ(2.0, r[2][0]) << weighted;
  }
}

TEST(ComponentwisePipelines, IgnorableWeightsWithSubsets) {
  const la::IndexVector none, rows = [] {
    la::IndexVector v(2);
    v[0] = 2;
    v[1] = 0;
    return v;
  }();
  // Only rows 2 and 0 are compared, so the 0 in row 1 does not matter.
  EXPECT_TRUE(details::ignorableWeights(vec({3, 0, 3}), 3, &rows));
  EXPECT_FALSE(details::ignorableWeights(vec({0, 1, 0}), 3, &rows));
  EXPECT_FALSE(details::ignorableWeights(vec({1, 1, 2}), 3, &rows));
  // The empty subset selects no rows, so unequal weights have nothing to disagree about.
  EXPECT_TRUE(details::ignorableWeights(vec({1, 1, 2}), 3, &none));
  EXPECT_TRUE(details::ignorableWeights(vec({-4, 1, -4}), 3, &rows));  // a non-zero weight of the subset's rows
  // With the last argument true, 3 weights go with a point count of 2, the length of the subset;
  // the next line shows that 3 is then refused.
  EXPECT_TRUE(details::ignorableWeights(vec({1, 1, 1}), 2, &rows, true));
  EXPECT_THROW(details::ignorableWeights(vec({1, 1, 1}), 3, &rows, true), WrongArgumentException);
  EXPECT_THROW(details::ignorableWeights(vec({1, 1}), 3, &rows), WrongArgumentException);
}

TEST(ComponentwisePipelines, UnitWeightQuantilesMatchTheGeneralSelection) {
  // The same points with every weight 1 and every weight 2: both select the value of rank
  // floor(q * m / 100) in the order by value, then position, so every quantile has the
  // same bits, zeros of either sign included. Component 0 has ties and signed zeros,
  // component 1 non-finite values, component 2 only zeros.
  const int64_t p = 37;
  auto value = [](int64_t i, int64_t j) -> double {
    switch (j) {
      case 0:
        // Zeros of both signs compare equal and so form ties; which one is selected shows only in
        // the sign bit.
        return i % 5 == 0 ? (i % 10 == 0 ? -0.0 : 0.0) : static_cast<double>((i * 7) % 11) - 5.0;
      case 1:
        return i % 6 == 0 ? NaN : (i % 9 == 0 ? inf : std::sin(static_cast<double>(i)));
      default:
        return i % 2 == 0 ? 0.0 : -0.0;
    }
  };
  const std::vector<StatisticsType> kinds = {Median, Q1, Q3, Q95, Q99, Q001, Q005};
  std::vector<la::Vector> byWeight[2];
  for (int w = 0; w < 2; ++w) {
    const double weight = w + 1.0;
    // Called directly because calculateComponentwiseStatistics would drop equal weights, and the
    // two runs would no longer differ.
    details::computeWeightedComponentwiseStatistics(
        kinds, byWeight[w], p, 3,
        [&](int64_t first, int64_t count, la::CBLAS_STOREV storage, la::Matrix& block, la::Vector& weights) {
          for (int64_t i = 0; i < count; ++i) {
            for (int64_t j = 0; j < 3; ++j)
              (storage == la::CblasRowwise ? block(i, j) : block(j, i)) = value(first + i, j);
            // An empty weight vector is left alone, since writing to it would run past its end.
            if (weights.size != 0) weights[i] = weight;
          }
        },
        nullptr, nullptr);
  }
  for (std::size_t k = 0; k < kinds.size(); ++k)
    for (int64_t j = 0; j < 3; ++j)
      EXPECT_EQ(bitsOf(byWeight[1][k][j]), bitsOf(byWeight[0][k][j])) << "kind " << k << " component " << j;
  // Component 0 independently: 35 distinct-position finite values, the median of rank 18.
  std::vector<std::pair<double, int64_t>> sorted;
  for (int64_t i = 0; i < p; ++i) sorted.emplace_back(value(i, 0), i);
  // Comparing by value alone keeps equal values in order of position, the tie rule the selection
  // has to follow.
  std::stable_sort(
      sorted.begin(), sorted.end(),
      [](const std::pair<double, int64_t>& a, const std::pair<double, int64_t>& b) { return a.first < b.first; });
  // All 37 values of component 0 are finite, so the ranks for 50, 25 and 75 percent are
  // floor(18.5) = 18, floor(9.25) = 9 and floor(27.75) = 27.
  EXPECT_EQ(bitsOf(sorted[18].first), bitsOf(byWeight[0][0][0]));
  EXPECT_EQ(bitsOf(sorted[9].first), bitsOf(byWeight[0][1][0]));
  EXPECT_EQ(bitsOf(sorted[27].first), bitsOf(byWeight[0][2][0]));
  // Only zeros: the median is the zero of rank 18 in position order, +0 at even positions.
  EXPECT_EQ(bitsOf(0.0), bitsOf(byWeight[0][0][2]));
  // Q1 has rank 9, an odd position, where the component holds -0.
  EXPECT_EQ(bitsOf(-0.0), bitsOf(byWeight[0][1][2]));
}

}  // namespace pipeline
