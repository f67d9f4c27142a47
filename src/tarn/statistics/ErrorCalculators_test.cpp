// Error statistics of predictions: the residual table, every kind against an independent
// computation in long double (unweighted and weighted, with and without reference
// statistics and subsets), the relative kinds gathered from the reference values, and
// the evaluation and callback forms.

#include "tarn/statistics/ErrorCalculators.h"
#include "tarn/statistics/StatisticsTestSupport.h"

#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace qv::k4core::statistics;
namespace la = qv::k4core::linalg;
namespace ex = qv::toolbox::exception;
namespace par = qv::toolbox::parallel;
using namespace qv::k4core::statistics::testing;

const double kInf = std::numeric_limits<double>::infinity();

// Independent statistics of finite values x with positive weights w (all 1 unweighted),
// and of reference values y of the same points.
struct Points {
  std::vector<long double> x, y, w;
  // References of every point with a finite residual, those of weight 0 included: the
  // range of the reference is taken over them.
  std::vector<long double> yAll;
};

long double sum(const std::vector<long double>& v) { return std::accumulate(v.begin(), v.end(), 0.0L); }

long double weightedMean(const std::vector<long double>& v, const std::vector<long double>& w) {
  long double s = 0;
  for (std::size_t i = 0; i < v.size(); ++i) s += w[i] * v[i];
  return s / sum(w);
}

long double spread(const std::vector<long double>& v, const std::vector<long double>& w) {
  const long double m = weightedMean(v, w);
  long double s = 0;
  for (std::size_t i = 0; i < v.size(); ++i) s += w[i] * (v[i] - m) * (v[i] - m);
  return s;
}

// The smallest value whose cumulative weight exceeds key percent of the total (ties in
// point order); with unit weights this is the element of rank floor(n key / 100).
long double quantileOf(const Points& p, int key, bool weighted) {
  std::vector<std::size_t> order(p.x.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return p.x[a] < p.x[b]; });
  if (!weighted) return p.x[order[std::min(order.size() * key / 100, order.size() - 1)]];
  const long double threshold = static_cast<double>(key) * static_cast<double>(sum(p.w)) / 100;
  long double cumulative = 0;
  for (std::size_t k : order) {
    cumulative += p.w[k];
    if (cumulative > threshold) return p.x[k];
  }
  return p.x[order.back()];
}

// The expected value of a kind for error statistics (population deviation, reference
// statistics from a priori vectors or from the reference values).
double expectedError(StatisticsType k, const Points& p, bool weighted, const AprioryStatistics* a, int64_t j) {
  const long double W = sum(p.w);
  const long double rms = std::sqrt(weightedMean(
      [&] {
        std::vector<long double> s;
        for (long double v : p.x) s.push_back(v * v);
        return s;
      }(),
      p.w));
  const long double sdRef = a ? a->standardDeviation[j] : std::sqrt(spread(p.y, p.w) / W);
  const long double rangeRef =
      a ? a->maximum[j] - a->minimum[j]
        : *std::max_element(p.yAll.begin(), p.yAll.end()) - *std::min_element(p.yAll.begin(), p.yAll.end());
  const long double lo = *std::min_element(p.x.begin(), p.x.end()), hi = *std::max_element(p.x.begin(), p.x.end());
  switch (k) {
    case Min:
      return static_cast<double>(lo);
    case Max:
      return static_cast<double>(hi);
    case Mean:
      return static_cast<double>(weightedMean(p.x, p.w));
    case RMS:
      return static_cast<double>(rms);
    case RRMS:
      return static_cast<double>(rms / sdRef);
    case R2:
      return static_cast<double>(1 - rms * rms / (sdRef * sdRef));
    case RMSRange:
      return static_cast<double>(rms / rangeRef);
    case Std:
      return static_cast<double>(std::sqrt(spread(p.x, p.w) / W));
    case Var:
      return static_cast<double>(spread(p.x, p.w) / W);
    case Range:
      return static_cast<double>(hi - lo);
    case Median:
      return static_cast<double>(quantileOf(p, 50, weighted));
    case Q95:
      return static_cast<double>(quantileOf(p, 95, weighted));
    case Q99:
      return static_cast<double>(quantileOf(p, 99, weighted));
    case Q1:
      return static_cast<double>(quantileOf(p, 25, weighted));
    case Q3:
      return static_cast<double>(quantileOf(p, 75, weighted));
    case Q001:
      return static_cast<double>(quantileOf(p, 1, weighted));
    case Q005:
      return static_cast<double>(quantileOf(p, 5, weighted));
    case IQR:
      return static_cast<double>(quantileOf(p, 75, weighted) - quantileOf(p, 25, weighted));
    case NaNCount:
    case InfCount:
    case FalseNaNPredictions:
    case UnpredictedNaNCount:
      return 0;
    case Count:
      return static_cast<double>(p.x.size());
    case Weight:
      return static_cast<double>(W);
    default:
      return std::nan("");
  }
}

void expectClose(double expected, double actual, const std::string& what) {
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(actual)) << what << ": " << actual;
    return;
  }
  EXPECT_NEAR(expected, actual, 1e-12 * (1 + std::fabs(expected))) << what;
}

// A reference and a prediction of 3 outputs at 40 points, weights with zeros among them.
struct Fixture {
  la::Matrix reference{40, 3}, predicted{40, 3};
  la::Vector weights{40};
  Fixture() {
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> u(-4, 4), v(0.25, 3);
    for (int64_t i = 0; i < 40; ++i) {
      for (int64_t j = 0; j < 3; ++j) {
        reference(i, j) = u(gen) * double(j + 1);
        predicted(i, j) = reference(i, j) + u(gen) / double(j + 1);
      }
      weights[i] = i % 9 == 4 ? 0.0 : v(gen);
    }
  }
  Points points(int64_t j, bool weighted, const la::IndexVector* subset) const {
    Points p;
    const int64_t n = subset ? subset->size : reference.rows;
    for (int64_t k = 0; k < n; ++k) {
      const int64_t i = subset ? (*subset)[k] : k;
      const double w = weighted ? weights[i] : 1.0;
      p.yAll.push_back(reference(i, j));
      if (w == 0) continue;
      p.x.push_back(std::fabs(static_cast<long double>(reference(i, j)) - predicted(i, j)));
      p.y.push_back(reference(i, j));
      p.w.push_back(w);
    }
    return p;
  }
};

TEST(ErrorCalculators, ResidualTable) {
  const double nan = std::nan(""), missing = missingValueNaN(), other = markedNaN(7);
  struct Case {
    double y, p;
    uint64_t bits;
  };
  const Case cases[] = {{missing, 1.0, 0x7FFFAAAAAB3E7FFFull},
                        {missing, nan, 0x7FFFAAAAAB3E7FFFull},
                        {nan, 2.0, 0x7FFFAAAAAABC7FFFull},
                        {other, kInf, 0x7FFFAAAAAABC7FFFull},
                        {nan, missing, 0x7FFFAAAAAB3E7FFFull},
                        {nan, other, 0x7FF8000000000000ull},
                        {3.0, missing, 0x7FFFAAAAAB3E7FFFull},
                        {3.0, nan, 0x7FFFAAAAAABF7FFFull},
                        {-kInf, other, 0x7FFFAAAAAABF7FFFull},
                        {kInf, -kInf, bitsOf(0.0)},
                        {-kInf, -kInf, bitsOf(0.0)},
                        {kInf, 1e300, bitsOf(kInf)},
                        {-2.0, kInf, bitsOf(kInf)},
                        {-2.0, 0.5, bitsOf(2.5)}};
  for (const Case& c : cases)
    EXPECT_EQ(c.bits, bitsOf(absoluteResidual(c.y, c.p))) << std::hex << bitsOf(c.y) << " " << bitsOf(c.p);
}

TEST(ErrorCalculators, EveryKindAgainstAnIndependentComputation) {
  const Fixture f;
  AprioryStatistics a;
  a.mean = vec({0, 0, 0});
  a.standardDeviation = vec({2, 3.5, 7});
  a.minimum = vec({-4, -8, -12});
  a.maximum = vec({4, 9, 11});
  const la::IndexVector subset = indices({5, 3, 39, 0, 4, 17, 17, 22, 31, 8, 13, 2, 26, 35, 11, 19});
  const std::vector<StatisticsType> kinds = allKinds();
  for (const bool weighted : {false, true})
    for (const AprioryStatistics* apriori :
         {static_cast<const AprioryStatistics*>(nullptr), static_cast<const AprioryStatistics*>(&a)})
      for (const la::IndexVector* s : {static_cast<const la::IndexVector*>(nullptr), &subset}) {
        std::vector<la::Vector> result;
        calculateWeightedComponentwiseError(kinds, f.reference, f.predicted, weighted ? f.weights : la::Vector(),
                                            result, apriori, s);
        ASSERT_EQ(kinds.size(), result.size());
        for (int64_t j = 0; j < 3; ++j) {
          const Points p = f.points(j, weighted, s);
          for (std::size_t k = 0; k < kinds.size(); ++k)
            expectClose(expectedError(kinds[k], p, weighted, apriori, j), result[k][j],
                        getStatisticsName(kinds[k], false) + (weighted ? " weighted" : "") +
                            (apriori ? " a priori" : "") + (s ? " subset" : "") + " component " + std::to_string(j));
        }
      }
}

TEST(ErrorCalculators, MarkedNaNAndInfiniteResidualsAreCounted) {
  // Rows: equal; NaN reference with a number; number with NaN; missing value in either
  // place; +inf against -inf; a finite reference against an infinite prediction.
  const double nan = std::nan(""), missing = missingValueNaN();
  la::Matrix y(7, 1), p(7, 1);
  const double ys[] = {1, nan, 2, missing, 4, kInf, 6}, ps[] = {1, 3, nan, 5, missing, -kInf, kInf};
  for (int64_t i = 0; i < 7; ++i) {
    y(i, 0) = ys[i];
    p(i, 0) = ps[i];
  }
  std::vector<la::Vector> r;
  calculateWeightedComponentwiseError({NaNCount, FalseNaNPredictions, UnpredictedNaNCount, InfCount, Count, Max, RMS},
                                      y, p, la::Vector(), r);
  EXPECT_EQ(2.0, r[0][0]);
  EXPECT_EQ(1.0, r[1][0]);
  EXPECT_EQ(1.0, r[2][0]);
  EXPECT_EQ(1.0, r[3][0]);
  EXPECT_EQ(2.0, r[4][0]);  // the equal row and +inf against -inf
  EXPECT_EQ(0.0, r[5][0]);
  EXPECT_EQ(0.0, r[6][0]);

  // A prediction equal to the reference.
  const Fixture fx;
  calculateWeightedComponentwiseError({Min, Max, Mean, RMS, FalseNaNPredictions, UnpredictedNaNCount}, fx.reference,
                                      fx.reference, la::Vector(), r);
  for (const la::Vector& v : r)
    for (int64_t j = 0; j < 3; ++j) EXPECT_EQ(0.0, v[j]);
}

// Residuals read in chunks of at most 32 (1024 points): chunks whose residuals are all
// infinite keep their count, and the relative kinds still see their reference values.
TEST(ErrorCalculators, ChunksOfInfiniteResidualsOnlyKeepTheirCount) {
  const int64_t n = 1024;
  la::Matrix y(n, 1), p(n, 1);
  for (int64_t i = 0; i < n; ++i) {
    y(i, 0) = static_cast<double>(i % 2);
    p(i, 0) = (i < 64 || (i >= 512 && i < 576)) ? kInf : y(i, 0) + 0.5;
  }
  for (const bool weighted : {false, true}) {
    std::vector<la::Vector> r;
    calculateWeightedComponentwiseError({InfCount, Count, RMS}, y, p, weighted ? la::Vector(n, 2.0) : la::Vector(), r);
    EXPECT_EQ(128.0, r[0][0]) << weighted;
    EXPECT_EQ(n - 128.0, r[1][0]) << weighted;
    EXPECT_DOUBLE_EQ(0.5, r[2][0]) << weighted;
  }
}

TEST(ErrorCalculators, RelativeKindsFromTheReferenceValues) {
  // A constant reference: RRMS is 0 for exact predictions and +inf otherwise; RMS/Range
  // likewise.
  la::Matrix y(4, 2, 3.0), p(4, 2, 3.0);
  p(2, 1) = 4.0;
  std::vector<la::Vector> r;
  calculateWeightedComponentwiseError({RRMS, RMSRange, R2}, y, p, la::Vector(), r);
  EXPECT_EQ(0.0, r[0][0]);
  EXPECT_EQ(kInf, r[0][1]);
  EXPECT_EQ(0.0, r[1][0]);
  EXPECT_EQ(kInf, r[1][1]);

  // A standard deviation with one NaN entry is not used for any component: R^2 comes from
  // the reference values; a finite one is used as it is.
  const Fixture fx;
  AprioryStatistics a;
  a.standardDeviation = vec({2, std::nan(""), 7});
  std::vector<la::Vector> partial, none, known;
  calculateWeightedComponentwiseError({R2, RRMS, RMS}, fx.reference, fx.predicted, la::Vector(), partial, &a);
  calculateWeightedComponentwiseError({R2, RRMS, RMS}, fx.reference, fx.predicted, la::Vector(), none);
  a.standardDeviation = vec({2, 3, 7});
  calculateWeightedComponentwiseError({R2, RRMS, RMS}, fx.reference, fx.predicted, la::Vector(), known, &a);
  for (int64_t j = 0; j < 3; ++j) {
    EXPECT_EQ(none[0][j], partial[0][j]);
    EXPECT_EQ(none[1][j], partial[1][j]);
    const double ratio = known[2][j] / a.standardDeviation[j];
    EXPECT_DOUBLE_EQ(ratio, known[1][j]);
    EXPECT_DOUBLE_EQ(1 - ratio * ratio, known[0][j]);
    // With an ordinary quotient RRMS is the root of one minus R^2.
    EXPECT_NEAR(std::sqrt(1 - none[0][j]), none[1][j], 1e-12);
  }

  // Points whose residual is NaN still add their finite reference to the deviation that
  // normalises RRMS, but not to the sum weighted by the squared RMS.
  la::Matrix yy(3, 1), pp(3, 1);
  yy(0, 0) = 0, yy(1, 0) = 2, yy(2, 0) = 4;
  pp(0, 0) = 1, pp(1, 0) = 1, pp(2, 0) = std::nan("");
  calculateWeightedComponentwiseError({RRMS, R2, RMSRange}, yy, pp, la::Vector(), r);
  // M1 over 0, 2, 4 is 8; M0 over 0, 2 is 2; W = 2; r = 1.
  EXPECT_DOUBLE_EQ(std::sqrt((1.0 * 2 + (8 - 2)) / 8), r[0][0]);
  EXPECT_DOUBLE_EQ((2 - 1.0 * 2) / 8, r[1][0]);
  EXPECT_DOUBLE_EQ(1.0 / 2, r[2][0]);  // the range over the points with a finite residual
}

TEST(ErrorCalculators, RepeatedKindsSubsetsOutsideTheRowsAndRefusals) {
  const Fixture fx;
  std::vector<la::Vector> r;
  calculateWeightedComponentwiseError({RMS, Median, RMS}, fx.reference, fx.predicted, fx.weights, r);
  for (int64_t j = 0; j < 3; ++j) EXPECT_EQ(bitsOf(r[0][j]), bitsOf(r[2][j]));

  // A subset row outside the matrices reads as a row of NaN residuals.
  const la::IndexVector outside = indices({0, 1, 40, -1});
  calculateWeightedComponentwiseError({NaNCount, Count}, fx.reference, fx.predicted, fx.weights, r, nullptr, &outside);
  EXPECT_EQ(2.0, r[0][1]);
  EXPECT_EQ(2.0, r[1][1]);

  auto message = [](const std::function<void()>& call) {
    try {
      call();
    } catch (const ex::WrongArgumentException& e) {
      return ex::attachedOrEmpty<ex::TagMessage>(e);
    }
    return std::string("no exception");
  };
  EXPECT_EQ("The number of vectors in validation and prediced samples are different: 40 != 3", message([&] {
              calculateWeightedComponentwiseError({RMS}, fx.reference, la::Matrix(3, 3), la::Vector(), r);
            }));
  EXPECT_EQ("The dimensionality of vectors in validation and predicted samples are different: 3 != 2", message([&] {
              calculateWeightedComponentwiseError({RMS}, fx.reference, la::Matrix(40, 2), la::Vector(), r);
            }));
  EXPECT_EQ("The number of points weight does not conform the number of points: 39 != 40", message([&] {
              calculateWeightedComponentwiseError({RMS}, fx.reference, fx.predicted, la::Vector(39, 1.0), r);
            }));
  AprioryStatistics a;
  a.maximum = vec({1, 2});
  EXPECT_EQ("Invalid dimensionality of the validation sample componentwise maximum value: 2 (3 expected)", message([&] {
              calculateWeightedComponentwiseError({RMS}, fx.reference, fx.predicted, la::Vector(), r, &a);
            }));
  EXPECT_EQ("Invalid or unknown error type given", message([&] {
              calculateWeightedComponentwiseError({RMS, static_cast<StatisticsType>(25)}, fx.reference, fx.predicted,
                                                  la::Vector(), r);
            }));
}

TEST(ErrorCalculators, EvaluationAndCallbackFormsMatchTheMatrixForm) {
  const Fixture fx;
  // Inputs: the point's row index; the function predicts the fixture's prediction row.
  la::Matrix inputs(40, 1);
  for (int64_t i = 0; i < 40; ++i) inputs(i, 0) = double(i);
  std::atomic<int> zeroWeightCalls{0};
  const EvaluationFunction evaluate = [&](const double* x, int64_t, double* out, int64_t inc) {
    const auto row = static_cast<int64_t>(x[0]);
    if (fx.weights[row] == 0) ++zeroWeightCalls;
    for (int64_t j = 0; j < 3; ++j) out[j * inc] = fx.predicted(row, j);
  };
  const PointCallback reference = [&](int64_t row, double* out, int64_t inc) {
    for (int64_t j = 0; j < 3; ++j) out[j * inc] = fx.reference(row, j);
  };
  const PointCallback prediction = [&](int64_t row, double* out, int64_t inc) {
    for (int64_t j = 0; j < 3; ++j) out[j * inc] = fx.predicted(row, j);
  };
  const std::vector<StatisticsType> kinds = allKinds();
  for (const bool weighted : {false, true}) {
    const la::Vector w = weighted ? fx.weights : la::Vector();
    zeroWeightCalls = 0;
    std::vector<la::Vector> byMatrix, byFunction, byCallback, byModelOrder;
    calculateWeightedComponentwiseError(kinds, fx.reference, fx.predicted, w, byMatrix);
    calculateFunctionComponentwiseError(kinds, evaluate, inputs, fx.reference, w, byFunction);
    calculateCallbackComponentwiseError(kinds, 40, 3, reference, prediction, w, byCallback);
    calculateComponentwiseModelError(kinds, 40, 3, prediction, reference, w, byModelOrder);
    for (std::size_t k = 0; k < kinds.size(); ++k)
      for (int64_t j = 0; j < 3; ++j) {
        EXPECT_EQ(bitsOf(byMatrix[k][j]), bitsOf(byFunction[k][j])) << k;
        EXPECT_EQ(bitsOf(byMatrix[k][j]), bitsOf(byCallback[k][j])) << k;
        EXPECT_EQ(bitsOf(byMatrix[k][j]), bitsOf(byModelOrder[k][j])) << k;
      }
    // Points of weight 0 are never evaluated in a weighted computation.
    EXPECT_EQ(weighted ? 0 : 4, zeroWeightCalls.load());
  }

  // A callback point outside the points reads as NaN; an evaluation subset outside the
  // rows is refused.
  const la::IndexVector outside = indices({3, 40});
  std::vector<la::Vector> r;
  calculateCallbackComponentwiseError({NaNCount}, 40, 3, reference, prediction, la::Vector(), r, nullptr, &outside);
  EXPECT_EQ(1.0, r[0][0]);
  EXPECT_THROW(
      calculateFunctionComponentwiseError({RMS}, evaluate, inputs, fx.reference, la::Vector(), r, nullptr, &outside),
      ex::WrongArgumentException);
}

TEST(ErrorCalculators, AFailedEvaluationNamesItsRow) {
  la::Matrix inputs(8, 1), outputs(8, 1, 0.0);
  for (int64_t i = 0; i < 8; ++i) inputs(i, 0) = double(i);
  const EvaluationFunction withMessage = [](const double* x, int64_t, double* out, int64_t) {
    if (x[0] == 4) QV_THROW(ex::WrongDataException() << ex::ErrMessage("no value here"));
    out[0] = 0;
  };
  const EvaluationFunction plain = [](const double* x, int64_t, double* out, int64_t) {
    if (x[0] == 6) throw std::runtime_error("plain");
    out[0] = 0;
  };
  std::vector<la::Vector> r;
  try {
    calculateFunctionComponentwiseError({RMS}, withMessage, inputs, outputs, la::Vector(), r);
    FAIL();
  } catch (const ex::WrongDataException& e) {
    EXPECT_EQ("Failed to evaluate sample point #4: no value here", ex::attachedOrEmpty<ex::TagMessage>(e));
    EXPECT_EQ("Invalid data is given.", ex::attachedOrEmpty<ex::TagWhat>(e));
  }
  const la::IndexVector subset = indices({1, 6});
  try {
    calculateFunctionComponentwiseError({RMS}, plain, inputs, outputs, la::Vector(), r, nullptr, &subset);
    FAIL();
  } catch (const ex::WrongDataException& e) {
    EXPECT_EQ("Failed to evaluate sample point #6", ex::attachedOrEmpty<ex::TagMessage>(e));
  }
}

}  // namespace

namespace {

// 5000 points of 3 components, many chunks, with NaN, infinite and missing values.
struct Large {
  la::Matrix reference{5000, 3}, predicted{5000, 3};
  la::Vector weights{5000};
  Large() {
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> u(-50, 50), w(0, 4);
    for (int64_t i = 0; i < 5000; ++i) {
      for (int64_t j = 0; j < 3; ++j) {
        reference(i, j) = u(gen);
        predicted(i, j) = reference(i, j) + u(gen) / 10;
      }
      if (i % 97 == 5) predicted(i, 1) = std::nan("");
      if (i % 89 == 7) reference(i, 2) = std::nan("");
      if (i % 83 == 9) predicted(i, 0) = kInf;
      if (i % 79 == 11) reference(i, 0) = missingValueNaN();
      weights[i] = i % 13 == 0 ? 0.0 : w(gen);
    }
  }
};

std::vector<std::vector<la::Vector>> everything(const Large& d) {
  const std::vector<StatisticsType> kinds = allKinds();
  std::vector<std::vector<la::Vector>> out(6);
  calculateWeightedComponentwiseError(kinds, d.reference, d.predicted, la::Vector(), out[0]);
  calculateWeightedComponentwiseError(kinds, d.reference, d.predicted, d.weights, out[1]);
  calculateComponentwiseStatistics(kinds, d.reference, la::Vector(), out[2], la::CblasRowwise, nullptr);
  calculateComponentwiseStatistics(kinds, d.reference, d.weights, out[3], la::CblasRowwise, nullptr);
  // Without quantiles the weighted pipeline reads blocks of rows.
  calculateWeightedComponentwiseError({RRMS, R2, RMSRange, Std, Mean}, d.reference, d.predicted, d.weights, out[4]);
  calculateComponentwiseStatistics({Std, Mean, RMS}, d.predicted, d.weights, out[5], la::CblasRowwise, nullptr);
  return out;
}

TEST(ErrorCalculatorsThreads, ResultsDoNotDependOnTheThreadCount) {
  const Large d;
  par::setMaxThreads(1);
  const auto one = everything(d);
  par::setMaxThreads(8);
  const auto many = everything(d);
  par::setMaxThreads(-1);
  for (std::size_t c = 0; c < one.size(); ++c)
    for (std::size_t k = 0; k < one[c].size(); ++k)
      for (int64_t j = 0; j < 3; ++j)
        EXPECT_EQ(bitsOf(one[c][k][j]), bitsOf(many[c][k][j])) << c << " " << k << " " << j;
  // The relative kinds were gathered from the reference values (finite there).
  EXPECT_TRUE(std::isfinite(one[0][RRMS][0]));
  EXPECT_TRUE(std::isfinite(one[1][R2][2]));
}

}  // namespace
