// Statistics of categorical outputs: log loss, counts and weights of usable labels against
// a hand computation, the keep flag, refusals, samples, and thread independence.

#include "tarn/statistics/ClassificationError.h"
#include "tarn/statistics/StatisticsTestSupport.h"

#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace qv::k4core::statistics;
namespace la = qv::k4core::linalg;
namespace ex = qv::toolbox::exception;
namespace par = qv::toolbox::parallel;
using namespace qv::k4core::statistics::testing;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const uint64_t kMissing = 0x7FFFAAAAAB3E7FFFull;

// Output 0 has 3 classes, output 1 none, output 2 has 2 classes: probability columns
// 0..2 for output 0 and 3..4 for output 2.
struct Fixture {
  la::IndexVector classes = indices({3, 0, 2});
  la::Matrix labels = mat({{0, 7, 1}, {2, 7, 0}, {1.5, 7, 1}, {-1, 7, 2}, {kNaN, 7, 0}, {3, 7, 1}, {1, 7, 0}});
  la::Matrix probabilities = mat({{0.5, 0.3, 0.2, 0.4, 0.6},
                                  {0.1, 0.1, 0.8, 0.0, 1.0},
                                  {0.2, 0.2, 0.6, 0.5, 0.5},
                                  {0.3, 0.3, 0.4, 0.1, 0.9},
                                  {0.3, 0.3, 0.4, kNaN, 0.9},
                                  {0.3, 0.3, 0.4, 0.7, 0.3},
                                  {0.2, kNaN, 0.7, 0.25, 0.75}});
  la::Vector weights = [] {
    la::Vector w(7);
    const double v[] = {1, 2, 1, 1, 3, 0.5, 4};
    for (int64_t i = 0; i < 7; ++i) w[i] = v[i];
    return w;
  }();
};

TEST(ClassificationError, LogLossCountsAndWeightsByHand) {
  const Fixture f;
  const double eps = 2.220446049250313e-16;
  std::vector<la::Vector> r;
  calculateClassificationError(false, {LogLoss, Count, Weight, NaNCount, InfCount, RMS}, f.classes, f.labels,
                               f.probabilities, f.weights, r);
  // Output 0: usable labels at rows 0 (q 0.5), 1 (0.8) and 6 (NaN); rows 2, 3, 4, 5 are not.
  const long double loss0 = -(1 * std::log(0.5L) + 2 * std::log(0.8L));
  EXPECT_NEAR(static_cast<double>(loss0 / 3), r[0][0], 1e-15);
  EXPECT_EQ(2.0, r[1][0]);
  EXPECT_EQ(3.0, r[2][0]);
  EXPECT_EQ(1.0, r[3][0]);
  EXPECT_EQ(1.0, r[4][0]);
  // Output 2: every row but 3 (label 2) is usable; row 1 has probability 0 of its class,
  // row 4 a NaN one.
  const long double loss2 = -(1 * std::log(0.6L) + 2 * std::log(static_cast<long double>(eps)) + 1 * std::log(0.5L) +
                              0.5 * std::log(0.3L) + 4 * std::log(0.25L));
  EXPECT_NEAR(static_cast<double>(loss2 / 8.5), r[0][2], 1e-14);
  EXPECT_EQ(5.0, r[1][2]);
  EXPECT_EQ(8.5, r[2][2]);
  EXPECT_EQ(1.0, r[3][2]);
  // Other kinds and outputs without classes: the missing value.
  for (std::size_t k = 0; k < r.size(); ++k) EXPECT_EQ(kMissing, bitsOf(r[k][1])) << k;
  EXPECT_EQ(kMissing, bitsOf(r[5][0]));

  // Unweighted, with a subset: rows 1, 1 and 6 of output 0.
  const la::IndexVector subset = indices({1, 1, 6});
  calculateClassificationError(false, {LogLoss, Count}, f.classes, f.labels, f.probabilities, la::Vector(), r, &subset);
  EXPECT_NEAR(-std::log(0.8), r[0][0], 1e-15);
  EXPECT_EQ(2.0, r[1][0]);
  // An empty subset selects no point.
  const la::IndexVector empty;
  calculateClassificationError(false, {LogLoss, Count}, f.classes, f.labels, f.probabilities, la::Vector(), r, &empty);
  EXPECT_EQ(kMissing, bitsOf(r[0][0]));
  EXPECT_EQ(0.0, r[1][0]);
}

// Vectors of their own (copies of one Vector would share its buffer).
std::vector<la::Vector> filled(std::size_t kinds, double value) {
  std::vector<la::Vector> r;
  for (std::size_t k = 0; k < kinds; ++k) r.emplace_back(3, value);
  return r;
}

TEST(ClassificationError, KeepFlagZeroWeightsAndRequestsWithoutLogLoss) {
  const Fixture f;
  std::vector<la::Vector> r = filled(5, 42.0);
  // Without LogLoss nothing is touched, whatever the flag.
  for (const bool keep : {false, true}) {
    calculateClassificationError(keep, {Count, Weight}, f.classes, f.labels, f.probabilities, f.weights, r);
    for (const la::Vector& v : r)
      for (int64_t j = 0; j < 3; ++j) EXPECT_EQ(42.0, v[j]);
  }
  // With the flag the counts of the regression calculators stay; RMS becomes missing.
  const std::vector<StatisticsType> request = {NaNCount, InfCount, FalseNaNPredictions, UnpredictedNaNCount,
                                               RMS,      LogLoss};
  r = filled(6, 42.0);
  calculateClassificationError(true, request, f.classes, f.labels, f.probabilities, f.weights, r);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(42.0, r[k][0]);
    EXPECT_EQ(42.0, r[k][1]);
  }
  EXPECT_EQ(kMissing, bitsOf(r[4][0]));
  EXPECT_EQ(42.0, r[4][1]);  // no classes: as the caller left it
  // All weights 0: Count and Weight 0, LogLoss missing.
  calculateClassificationError(false, {Count, Weight, LogLoss}, f.classes, f.labels, f.probabilities,
                               la::Vector(7, 0.0), r);
  EXPECT_EQ(0.0, r[0][0]);
  EXPECT_EQ(0.0, r[1][2]);
  EXPECT_EQ(kMissing, bitsOf(r[2][0]));
}

TEST(ClassificationError, Refusals) {
  const Fixture f;
  std::vector<la::Vector> r;
  auto message = [&](const std::function<void()>& call) {
    try {
      call();
    } catch (const ex::WrongArgumentException& e) {
      return ex::attachedOrEmpty<ex::TagMessage>(e);
    }
    return std::string("no exception");
  };
  EXPECT_EQ("The number of vectors in validation and predicted samples are different: 7 != 2", message([&] {
              calculateClassificationError(false, {LogLoss}, f.classes, f.labels, la::Matrix(2, 5), la::Vector(), r);
            }));
  EXPECT_EQ(
      "The dimensionality of vectors in validation and predicted samples are different: 3 != 2", message([&] {
        calculateClassificationError(false, {LogLoss}, indices({3, 2}), f.labels, f.probabilities, la::Vector(), r);
      }));
  EXPECT_EQ(
      "Inconsistent total length of probability vector and dimensionality of predicted sample: 5 != 6", message([&] {
        calculateClassificationError(false, {LogLoss}, indices({3, 0, 3}), f.labels, f.probabilities, la::Vector(), r);
      }));
  EXPECT_EQ("The number of points weight does not conform the number of points: 3 != 7", message([&] {
              calculateClassificationError(false, {LogLoss}, f.classes, f.labels, f.probabilities, la::Vector(3, 1.0),
                                           r);
            }));
}

TEST(ClassificationSampleStatistics, CountsAndWeightsOverSamples) {
  const Fixture f;
  std::vector<la::Vector> r;
  const la::Matrix second = mat({{2, 0, 1}, {0, 0, 5}});
  // The first sample weighted over all its rows, the second with a subset of row 1 twice.
  calculateClassificationSampleStatistics(false, {Count, Weight, LogLoss, NaNCount}, {f.labels, second},
                                          {f.weights, la::Vector()}, r, f.classes,
                                          {la::IndexVector(), indices({1, 1})});
  EXPECT_EQ(3.0 + 2, r[0][0]);
  EXPECT_EQ(7.0 + 2, r[1][0]);  // weights 1, 2, 4 and twice 1
  EXPECT_EQ(6.0, r[0][2]);      // row 1 of the second sample has no usable label there
  EXPECT_EQ(11.5, r[1][2]);
  EXPECT_EQ(0.0, r[2][0]);  // no probabilities: a loss of 0 over a positive weight
  EXPECT_EQ(0.0, r[3][0]);
  EXPECT_EQ(kMissing, bitsOf(r[0][1]));
  calculateClassificationSampleStatistics(false, {Count}, second, la::Vector(), r, f.classes);
  EXPECT_EQ(2.0, r[0][0]);
  EXPECT_EQ(1.0, r[0][2]);
}

TEST(ClassificationError, ResultsDoNotDependOnTheThreadCount) {
  const int64_t n = 20000;
  la::IndexVector classes = indices({4, 3});
  la::Matrix labels(n, 2), p(n, 7);
  std::mt19937 gen(9);
  std::uniform_real_distribution<double> u(0, 1);
  for (int64_t i = 0; i < n; ++i) {
    labels(i, 0) = double(gen() % 4);
    labels(i, 1) = double(gen() % 3);
    for (int64_t k = 0; k < 7; ++k) p(i, k) = u(gen);
  }
  la::Vector w(n);
  for (int64_t i = 0; i < n; ++i) w[i] = u(gen) * 3;
  std::vector<la::Vector> one, many;
  par::setMaxThreads(1);
  calculateClassificationError(false, {LogLoss, Weight}, classes, labels, p, w, one);
  par::setMaxThreads(8);
  calculateClassificationError(false, {LogLoss, Weight}, classes, labels, p, w, many);
  par::setMaxThreads(-1);
  for (std::size_t k = 0; k < 2; ++k)
    for (int64_t j = 0; j < 2; ++j) EXPECT_EQ(bitsOf(one[k][j]), bitsOf(many[k][j]));
}

}  // namespace
