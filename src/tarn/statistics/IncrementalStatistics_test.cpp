// Incremental weighted and unweighted statistics: every selection checked against a
// two-pass computation in long double, chunk records merged equal to the record of the
// whole sample, a priori statistics, marked NaN values and the refusals.

#include "tarn/statistics/IncrementalSampleStatistics.h"
#include "tarn/statistics/IncrementalWeightedStatistics.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace statistics {
namespace details {
namespace {

namespace ex = ::qv::toolbox::exception;
using linalg::IndexVector;
using linalg::Matrix;
using linalg::Vector;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Copies the bits unchanged with memcpy, since the marker lives in the NaN payload and a numeric
// conversion of the integer would lose it.
double marked(uint64_t bits) {
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}
// Marked NaN values: 0xAAAA in the low word and the code xor 0xAAAA in the high one.
double markedWithCode(uint16_t code) {
  // 0x7FF in the exponent and the fixed low bits 0x7FFF make the result a NaN whatever the code
  // is. Code 21 is 0x0015, xor 0xAAAA gives 0xAABF, so the whole pattern is 0x7FFFAABFAAAA7FFF.
  return marked(0x7FFF000000007FFFull | (uint64_t(0xAAAA) << 16) | (uint64_t(code ^ 0xAAAA) << 32));
}

Vector vec(std::initializer_list<double> v) {
  Vector r(static_cast<int64_t>(v.size()));
  int64_t i = 0;
  for (double x : v) r[i++] = x;
  return r;
}

// Points in rows, with NaN (plain and marked) and infinite values scattered over them.
Matrix sampleWithGaps(int64_t rows, int64_t cols, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-3, 5);
  Matrix m(rows, cols);
  for (int64_t i = 0; i < rows; ++i)
    for (int64_t j = 0; j < cols; ++j) {
      // Four of the 23 outcomes are gaps, about 17 percent, so long columns still hold plenty of
      // finite values.
      const unsigned pick = gen() % 23;
      m(i, j) = pick == 0   ? kNaN
                : pick == 1 ? -kInf
                : pick == 2 ? markedWithCode(21)
                : pick == 3 ? markedWithCode(404)
                            : u(gen);
    }
  return m;
}

// Expected statistics per component. variance and rms are relative to the total weight, not to a
// count less one, and falseNan is the part of nan classified as false predictions.
struct Reference {
  std::vector<long double> min, max, mean, variance, rms, weight;
  std::vector<int64_t> count, nan, inf, falseNan;
};

// Two passes over the points in rows: weighted sums first, deviations second.
Reference twoPass(const Matrix& x, const std::vector<double>& w) {
  // w needs one entry per row of x, and each column needs a finite value with nonzero weight:
  // otherwise the divisions by weight below give NaN, which no comparison accepts.
  const auto d = static_cast<std::size_t>(x.cols);
  Reference r;
  r.min.assign(d, INFINITY);
  r.max.assign(d, -INFINITY);
  r.mean.assign(d, 0);
  r.variance.assign(d, 0);
  r.rms.assign(d, 0);
  r.weight.assign(d, 0);
  r.count.assign(d, 0);
  r.nan.assign(d, 0);
  r.inf.assign(d, 0);
  r.falseNan.assign(d, 0);
  std::vector<long double> squares(d, 0);
  for (int64_t i = 0; i < x.rows; ++i)
    for (std::size_t k = 0; k < d; ++k) {
      const double v = x(i, static_cast<int64_t>(k));
      // A zero weight removes the point before anything is counted, its NaN and infinite values
      // included.
      if (w[i] == 0) continue;
      if (std::isinf(v)) {
        ++r.inf[k];
      } else if (std::isnan(v)) {
        // The markers are sorted by the library's own classifyNan, so this reference follows its
        // decisions; the marker codes themselves are checked by explicit counts in a later test.
        if (classifyNan(v) == NanKind::PassedOver) continue;
        ++r.nan[k];
        if (classifyNan(v) == NanKind::FalsePrediction) ++r.falseNan[k];
      } else {
        ++r.count[k];
        r.min[k] = std::min<long double>(r.min[k], v);
        r.max[k] = std::max<long double>(r.max[k], v);
        r.weight[k] += w[i];
        r.mean[k] += static_cast<long double>(w[i]) * v;
        squares[k] += static_cast<long double>(w[i]) * v * v;
      }
    }
  // The means have to be complete before the next loop over the points, which measures each
  // deviation from the final mean rather than from a running one.
  for (std::size_t k = 0; k < d; ++k) {
    r.mean[k] /= r.weight[k];
    r.rms[k] = std::sqrt(squares[k] / r.weight[k]);
  }
  for (int64_t i = 0; i < x.rows; ++i)
    for (std::size_t k = 0; k < d; ++k) {
      const double v = x(i, static_cast<int64_t>(k));
      if (w[i] != 0 && std::isfinite(v)) {
        const long double dv = v - r.mean[k];
        r.variance[k] += w[i] * dv * dv;
      }
    }
  for (std::size_t k = 0; k < d; ++k) r.variance[k] /= r.weight[k];
  return r;
}

void expectNear(const Vector& got, const std::vector<long double>& want, double tol, const std::string& what) {
  // ASSERT_EQ leaves only this helper on failure, which keeps the loop from reading past the
  // shorter vector; the calling test goes on.
  ASSERT_EQ(static_cast<int64_t>(want.size()), got.size) << what;
  // The allowance is tol * (1 + |want|): absolute near 0, relative for large values. A tol of 0
  // asks for equality.
  for (int64_t k = 0; k < got.size; ++k)
    EXPECT_NEAR(static_cast<double>(want[static_cast<std::size_t>(k)]), got[k],
                tol * (1 + std::fabs(static_cast<double>(want[static_cast<std::size_t>(k)]))))
        << what << " " << k;
}

void expectCounts(const IndexVector& got, const std::vector<int64_t>& want, const std::string& what) {
  ASSERT_EQ(static_cast<int64_t>(want.size()), got.size) << what;
  for (int64_t k = 0; k < got.size; ++k) EXPECT_EQ(want[static_cast<std::size_t>(k)], got[k]) << what << " " << k;
}

Vector weightsOf(const std::vector<double>& w) {
  Vector r(static_cast<int64_t>(w.size()));
  for (std::size_t i = 0; i < w.size(); ++i) r[static_cast<int64_t>(i)] = w[i];
  return r;
}

// The members a selection produces: min/max, mean, rms, variance.
void checkWeighted(const IncrementalWeightedStatistics& s, const Reference& r, int flags, const std::string& what) {
  const bool minMax = flags & 1, mean = flags & 2, rms = flags & 4, variance = flags & 8;
  // The size checks work both ways: a wanted statistic has to be present, and one not asked for
  // has to stay empty. Variance counts as asking for the mean.
  EXPECT_EQ(minMax, s.min.size != 0) << what;
  EXPECT_EQ(mean || variance, s.mean.size != 0) << what;
  EXPECT_EQ(rms, s.rms.size != 0) << what;
  EXPECT_EQ(variance, s.variance.size != 0) << what;
  if (minMax) {
    // Minimum and maximum are entries of the sample picked without arithmetic, so tolerance 0
    // holds.
    expectNear(s.min, r.min, 0, what + " min");
    expectNear(s.max, r.max, 0, what + " max");
  }
  if (mean || variance) expectNear(s.mean, r.mean, 1e-13, what + " mean");
  if (rms) expectNear(s.rms, r.rms, 1e-13, what + " rms");
  if (variance) expectNear(s.variance, r.variance, 1e-12, what + " variance");
  expectNear(s.weight, r.weight, 1e-14, what + " weight");
  expectCounts(s.count, r.count, what + " count");
  expectCounts(s.nanCount, r.nan, what + " nan");
  expectCounts(s.infCount, r.inf, what + " inf");
  expectCounts(s.falseNanPredictionCount, r.falseNan, what + " false NaN");
}

TEST(IncrementalWeightedStatistics, EverySelectionMatchesTwoPassStatisticsAndMergesOfChunks) {
  const Matrix x = sampleWithGaps(257, 4, 11);
  std::mt19937 gen(5);
  std::vector<double> w(257);
  // About one point in seven gets weight 0; the others lie between 0.25 and 4.246.
  for (double& v : w) v = gen() % 7 == 0 ? 0.0 : 0.25 + (gen() % 1000) / 250.0;
  const Reference r = twoPass(x, w);
  Matrix xt(4, 257);
  for (int64_t i = 0; i < 257; ++i)
    for (int64_t j = 0; j < 4; ++j) xt(j, i) = x(i, j);
  for (int flags = 0; flags < 16; ++flags) {
    const std::string what = "flags " + std::to_string(flags);
    const bool f[4] = {(flags & 1) != 0, (flags & 2) != 0, (flags & 4) != 0, (flags & 8) != 0};
    checkWeighted(IncrementalWeightedStatistics::calculate(linalg::CblasRowwise, x, weightsOf(w), f[0], f[1], f[2],
                                                           f[3], nullptr),
                  r, flags, what);
    checkWeighted(IncrementalWeightedStatistics::calculate(linalg::CblasColwise, xt, weightsOf(w), f[0], f[1], f[2],
                                                           f[3], nullptr),
                  r, flags, what + " columns");
    // Chunks of uneven sizes merged in order into a record of dimension 0.
    IncrementalWeightedStatistics merged(0);
    // Sizes run 1, 3, 7 up to 127, and the eighth chunk, starting at 247, is cut to the last 10
    // rows. begin advances by the old size before size grows; swapping the two would leave rows
    // out.
    for (int64_t begin = 0, size = 1; begin < 257; begin += size, size = size * 2 + 1) {
      const int64_t end = std::min<int64_t>(257, begin + size);
      merged.merge(IncrementalWeightedStatistics::calculate(linalg::CblasRowwise, x.subarray(begin, end - 1, 0, 3),
                                                            weightsOf(w).subarray(begin, end - 1), f[0], f[1], f[2],
                                                            f[3], nullptr),
                   nullptr);
    }
    checkWeighted(merged, r, flags, what + " merged");
  }
}

TEST(IncrementalWeightedStatistics, DocumentedValuesAndAprioryStatistics) {
  // Values 1, 2, 3, 4 of one component with unit weights.
  const Matrix one(4, 1);
  // The elements are written through a const Matrix: const fixes the object, not the values it
  // refers to.
  for (int64_t i = 0; i < 4; ++i) one(i, 0) = i + 1;
  const Vector ones(4, 1.0);
  // Sum 10 and sum of squares 30 over total weight 4 give mean 2.5 and rms sqrt(7.5); the squared
  // deviations sum to 5, hence variance 1.25.
  auto s = IncrementalWeightedStatistics::calculate(linalg::CblasRowwise, one, ones, true, true, true, true, nullptr);
  EXPECT_DOUBLE_EQ(2.5, s.mean[0]);
  EXPECT_DOUBLE_EQ(1.25, s.variance[0]);
  EXPECT_DOUBLE_EQ(std::sqrt(7.5), s.rms[0]);
  EXPECT_EQ(1, s.min[0]);
  EXPECT_EQ(4, s.max[0]);
  EXPECT_EQ(4, s.count[0]);
  EXPECT_EQ(4, s.weight[0]);

  // An a priori weight of 10 over values 2 of total weight 4; a second component whose
  // values are all NaN.
  Matrix twos(4, 2, 2.0);
  for (int64_t i = 0; i < 4; ++i) twos(i, 1) = kNaN;
  AprioryStatistics a;
  // The known weight replaces the divisor: mean 8 / 10 = 0.8 and rms sqrt(16 / 10). The variance
  // is 1.6 - 0.64 = 0.96, as if the missing weight of 6 belonged to values 0.
  a.weight = vec({10, 10});
  s = IncrementalWeightedStatistics::calculate(linalg::CblasRowwise, twos, ones, true, true, true, true, &a);
  EXPECT_EQ(10, s.weight[0]);
  EXPECT_DOUBLE_EQ(0.8, s.mean[0]);
  EXPECT_DOUBLE_EQ(0.96, s.variance[0]);
  EXPECT_DOUBLE_EQ(std::sqrt(1.6), s.rms[0]);
  // With a known weight of 10 the NaN-only component divides 0 by 10, so it gives 0 instead of
  // NaN, while its extremes keep their infinite start values.
  EXPECT_EQ(kInf, s.min[1]);
  EXPECT_EQ(-kInf, s.max[1]);
  EXPECT_EQ(0, s.mean[1]);
  EXPECT_EQ(0, s.variance[1]);
  EXPECT_EQ(0, s.rms[1]);
  EXPECT_EQ(4, s.nanCount[1]);

  // Zero a priori weights everywhere: nothing is read.
  a.weight = vec({0, 0});
  s = IncrementalWeightedStatistics::calculate(linalg::CblasRowwise, twos, ones, true, true, true, false, &a);
  EXPECT_EQ(0, s.count[0]);
  EXPECT_EQ(0, s.nanCount[1]);
  // No weight at all leaves nothing to divide by: the statistics are NaN, the minimum too, unlike
  // the infinity above for a weight that was not 0.
  EXPECT_TRUE(std::isnan(s.mean[0]) && std::isnan(s.rms[0]) && std::isnan(s.min[0]));

  // A known mean 0 for the first component, NaN (computed) for the second.
  Matrix pair(2, 2);
  // ones still has four entries for these two points; the variance of 13 / 2 expected below shows
  // that only two of them are used.
  pair(0, 0) = 2;
  pair(1, 0) = 3;
  pair(0, 1) = 2;
  pair(1, 1) = 3;
  AprioryStatistics m;
  m.mean = vec({0, kNaN});
  // The mean flag must not matter here, since asking for the variance already brings the mean.
  for (bool calculateMean : {false, true}) {
    s = IncrementalWeightedStatistics::calculate(linalg::CblasRowwise, pair, ones, false, calculateMean, false, true,
                                                 &m);
    EXPECT_EQ(0, s.mean[0]);
    EXPECT_DOUBLE_EQ(6.5, s.variance[0]);
    EXPECT_DOUBLE_EQ(2.5, s.mean[1]);
    EXPECT_DOUBLE_EQ(0.25, s.variance[1]);
  }
  // No statistic is asked for, yet the a priori mean makes the record carry a mean, with the
  // unknown second entry taken from the data.
  s = IncrementalWeightedStatistics::calculate(linalg::CblasRowwise, pair, ones, false, false, false, false, &m);
  EXPECT_EQ(0, s.mean[0]);
  EXPECT_DOUBLE_EQ(2.5, s.mean[1]);
  // Variance without the mean flag still gives the mean.
  s = IncrementalWeightedStatistics::calculate(linalg::CblasRowwise, pair, ones, false, false, false, true, nullptr);
  EXPECT_DOUBLE_EQ(2.5, s.mean[0]);
}

TEST(IncrementalWeightedStatistics, ChunksMergeToTheWholeUnderAprioryStatistics) {
  const Matrix x = sampleWithGaps(64, 3, 3);
  Vector w(64);
  // The weights cycle through 0.5 to 4.5 and sum to 158, less than each known weight below, so a
  // total taken from the data cannot pass for a known one.
  for (int64_t i = 0; i < 64; ++i) w[i] = 0.5 + (i % 5);
  struct Case {
    const char* name;
    Vector mean, weight;
  } cases[] = {{"weights known", Vector(), vec({300, 250, 400})},
               {"some weights known", Vector(), vec({300, kNaN, 400})},
               {"means known", vec({1, -0.5, 2}), Vector()},
               {"both known", vec({1, -0.5, 2}), vec({300, 250, 400})},
               {"some of both", vec({kNaN, -0.5, 2}), vec({300, 250, kNaN})}};
  for (const Case& c : cases) {
    AprioryStatistics a;
    a.mean = c.mean;
    a.weight = c.weight;
    const auto whole = IncrementalWeightedStatistics::calculate(linalg::CblasRowwise, x, w, true, true, true, true, &a);
    IncrementalWeightedStatistics merged(0);
    // Three chunks of 20 rows and a last one of 4.
    for (int64_t begin = 0; begin < 64; begin += 20) {
      const int64_t end = std::min<int64_t>(64, begin + 20);
      // The a priori weight describes the whole sample but goes to each chunk, and merge gets it
      // again: four chunks of known weight 300 must give 300, not 1200.
      merged.merge(IncrementalWeightedStatistics::calculate(linalg::CblasRowwise, x.subarray(begin, end - 1, 0, 2),
                                                            w.subarray(begin, end - 1), true, true, true, true, &a),
                   &a);
    }
    for (int64_t k = 0; k < 3; ++k) {
      EXPECT_NEAR(whole.mean[k], merged.mean[k], 1e-12) << c.name << k;
      EXPECT_NEAR(whole.variance[k], merged.variance[k], 1e-12) << c.name << k;
      EXPECT_NEAR(whole.rms[k], merged.rms[k], 1e-12) << c.name << k;
      EXPECT_DOUBLE_EQ(whole.weight[k], merged.weight[k]) << c.name << k;
      EXPECT_EQ(whole.min[k], merged.min[k]) << c.name << k;
      EXPECT_EQ(whole.count[k], merged.count[k]) << c.name << k;
      EXPECT_EQ(whole.nanCount[k], merged.nanCount[k]) << c.name << k;
    }
  }
}

TEST(IncrementalWeightedStatistics, MergesOfRecordsWithoutUsableWeights) {
  const Vector ones(2, 1.0);
  Matrix nanFirst(2, 2, 1.0);  // component 0 only NaN
  nanFirst(0, 0) = nanFirst(1, 0) = kNaN;
  Matrix finite(2, 2);
  finite(0, 0) = 4;
  finite(1, 0) = 6;
  finite(0, 1) = 1;
  finite(1, 1) = 3;
  // Despite its name it holds two weights of 1, so o has total weight 2.
  Vector twos(2, 1.0);
  auto t =
      IncrementalWeightedStatistics::calculate(linalg::CblasRowwise, nanFirst, ones, true, true, true, true, nullptr);
  const auto o =
      IncrementalWeightedStatistics::calculate(linalg::CblasRowwise, finite, twos, true, true, true, true, nullptr);
  // Component 0 has no weight in t and takes o's values: mean 5, variance 1, rms sqrt((16 + 36) /
  // 2), while its own two NaN counts stay. Component 1 combines 1, 1 with 1, 3 into the mean 6 /
  // 4.
  t.merge(o, nullptr);
  EXPECT_EQ(5, t.mean[0]);
  EXPECT_EQ(1, t.variance[0]);
  EXPECT_EQ(4, t.min[0]);
  EXPECT_EQ(6, t.max[0]);
  EXPECT_DOUBLE_EQ(std::sqrt(26.0), t.rms[0]);
  EXPECT_EQ(2, t.weight[0]);
  EXPECT_EQ(2, t.nanCount[0]);
  EXPECT_EQ(4, t.weight[1]);
  EXPECT_DOUBLE_EQ(1.5, t.mean[1]);

  // No usable weight anywhere in this record: it takes the other's statistics.
  Matrix allNan(2, 2, kNaN);
  auto empty =
      IncrementalWeightedStatistics::calculate(linalg::CblasRowwise, allNan, ones, true, true, true, true, nullptr);
  empty.merge(o, nullptr);
  EXPECT_EQ(5, empty.mean[0]);
  EXPECT_EQ(2, empty.nanCount[0]);
  EXPECT_EQ(2, empty.count[0]);
  // As the other operand it adds only its counters.
  auto kept = o;
  kept.merge(
      IncrementalWeightedStatistics::calculate(linalg::CblasRowwise, allNan, ones, true, true, true, true, nullptr),
      nullptr);
  EXPECT_EQ(5, kept.mean[0]);
  EXPECT_EQ(2, kept.weight[0]);
  EXPECT_EQ(2, kept.nanCount[1]);
  // A record of infinite values only is not empty: its counters are added and nothing else.
  Matrix infinite(2, 2, kInf);
  const auto onlyInfinite =
      IncrementalWeightedStatistics::calculate(linalg::CblasRowwise, infinite, ones, true, true, true, true, nullptr);
  EXPECT_FALSE(onlyInfinite.isEmpty());
  kept.merge(onlyInfinite, nullptr);
  EXPECT_EQ(2, kept.infCount[0]);
  EXPECT_EQ(5, kept.mean[0]);
  EXPECT_EQ(2, kept.weight[0]);
  // Merged into an empty record, or an empty record merged into it, it keeps its counts.
  IncrementalWeightedStatistics none(2);
  none.merge(onlyInfinite, nullptr);
  EXPECT_EQ(2, none.infCount[1]);
  auto infiniteFirst =
      IncrementalWeightedStatistics::calculate(linalg::CblasRowwise, infinite, ones, true, true, true, true, nullptr);
  infiniteFirst.merge(
      IncrementalWeightedStatistics::calculate(linalg::CblasRowwise, finite, twos, true, true, true, true, nullptr),
      nullptr);
  EXPECT_EQ(2, infiniteFirst.infCount[0]);
  EXPECT_EQ(5, infiniteFirst.mean[0]);
  EXPECT_EQ(2, infiniteFirst.count[0]);
  EXPECT_EQ(0, infiniteFirst.nanCount[0]);
}

TEST(IncrementalWeightedStatistics, WeightsMarkersStorageAndRefusals) {
  // Weight 0 passes the vector over; -1 is accepted on a vector of NaN values only.
  Matrix x(3, 2);
  x(0, 0) = 1;
  x(0, 1) = kNaN;
  x(1, 0) = kNaN;
  x(1, 1) = kNaN;
  x(2, 0) = 5;
  x(2, 1) = 7;
  // -0.0 compares equal to 0, so row 0 is left out with its 1 and its NaN. Row 1 has weight -1 but
  // only NaN values and adds one NaN count per component; row 2 supplies the single finite value 5
  // behind the first mean.
  auto s = IncrementalWeightedStatistics::calculate(linalg::CblasRowwise, x, vec({-0.0, -1, 1}), false, true, false,
                                                    false, nullptr);
  EXPECT_EQ(1, s.count[0]);
  EXPECT_EQ(1, s.nanCount[0]);
  EXPECT_EQ(1, s.nanCount[1]);
  EXPECT_EQ(5, s.mean[0]);
  try {
    // Weight -1 now falls on row 0, which holds the finite 1, and has to be refused; ADD_FAILURE
    // is reached only if nothing was thrown.
    IncrementalWeightedStatistics::calculate(linalg::CblasRowwise, x, vec({-1, 1, 1}), false, true, false, false,
                                             nullptr);
    ADD_FAILURE();
  } catch (const ex::WrongDataException& e) {
    EXPECT_EQ("Invalid weight (-1) is given for the valid (finite) data vector.",
              ex::attachedOrEmpty<ex::TagMessage>(e));
  }
  // Marker codes: 404 passed over, 21 and 22 counted on their own too.
  Matrix m(4, 1);
  m(0, 0) = marked(0x7fffaaaaab3e7fffull);
  m(1, 0) = markedWithCode(21);
  m(2, 0) = markedWithCode(22);
  m(3, 0) = markedWithCode(23);
  s = IncrementalWeightedStatistics::calculate(linalg::CblasRowwise, m, Vector(4, 1.0), false, false, false, false,
                                               nullptr);
  // Four markers, three counted: one is passed over. The two counters that follow describe part of
  // these three and are not added to them, and no marker contributes weight.
  EXPECT_EQ(3, s.nanCount[0]);
  EXPECT_EQ(1, s.falseNanPredictionCount[0]);
  EXPECT_EQ(1, s.unpredictedNanCount[0]);
  EXPECT_EQ(0, s.weight[0]);
  // Storage: columns or rows as sample vectors; no vectors; dimension 0.
  const Matrix three(3, 2, 1.0);
  // Two columns as sample vectors give three components and need two weights; by rows the same
  // matrix is three vectors of two components.
  EXPECT_EQ(3, IncrementalWeightedStatistics::calculate(linalg::CblasColwise, three, Vector(2, 1.0), false, false,
                                                        false, false, nullptr)
                   .count.size);
  EXPECT_EQ(2, IncrementalWeightedStatistics::calculate(linalg::CblasRowwise, three, Vector(3, 1.0), false, false,
                                                        false, false, nullptr)
                   .count.size);
  s = IncrementalWeightedStatistics::calculate(linalg::CblasRowwise, Matrix(0, 2), Vector(), true, true, true, true,
                                               nullptr);
  EXPECT_EQ(0, s.weight[1]);
  EXPECT_TRUE(std::isnan(s.mean[1]) && std::isnan(s.variance[1]) && std::isnan(s.rms[1]) && std::isnan(s.max[1]));
  EXPECT_TRUE(s.isEmpty());
  s = IncrementalWeightedStatistics::calculate(linalg::CblasRowwise, Matrix(3, 0), Vector(3, 1.0), true, true, true,
                                               true, nullptr);
  EXPECT_EQ(0, s.count.size + s.mean.size + s.weight.size + s.min.size);
  try {
    // The cast produces a value outside the two storage orders used above. Both the fixed text and
    // the detailed message are compared, so rewording either breaks this test.
    IncrementalWeightedStatistics::calculate(static_cast<linalg::CBLAS_STOREV>(0), three, Vector(3, 1.0), false, false,
                                             false, false, nullptr);
    ADD_FAILURE();
  } catch (const ex::WrongArgumentException& e) {
    EXPECT_STREQ("Invalid argument is given", ex::attachedOrEmpty<ex::TagWhat>(e).c_str());
    EXPECT_EQ("Invalid or unsupported sample storage scheme.", ex::attachedOrEmpty<ex::TagMessage>(e));
  }
  // Lengths the loop would read past.
  EXPECT_THROW(IncrementalWeightedStatistics::calculate(linalg::CblasRowwise, three, Vector(2, 1.0), false, false,
                                                        false, false, nullptr),
               ex::WrongArgumentException);
  // One mean for two components is refused even though no statistic is asked for: the length check
  // does not depend on the selection.
  AprioryStatistics shortMean;
  shortMean.mean = vec({1});
  EXPECT_THROW(IncrementalWeightedStatistics::calculate(linalg::CblasRowwise, three, Vector(3, 1.0), false, false,
                                                        false, false, &shortMean),
               ex::WrongArgumentException);
}

// Unweighted two-pass reference: unit weights.
Reference twoPassUnweighted(const Matrix& x) {
  // With unit weights the total weight equals the count, which checkSample relies on when it turns
  // variance and rms into norms.
  return twoPass(x, std::vector<double>(static_cast<std::size_t>(x.rows), 1.0));
}

void checkSample(const IncrementalSampleStatistics& s, const Reference& r, int index, const std::string& what) {
  // index uses the encoding of compute, where bit 2 stands for a mean without deviation, so a mean
  // is due for bit 2 or bit 8.
  const bool minMax = index & 1, mean = (index & 2) || (index & 8), norm = index & 4, dev = index & 8;
  EXPECT_EQ(minMax, s.min.size != 0) << what;
  EXPECT_EQ(mean, s.mean.size != 0) << what;
  EXPECT_EQ(norm, s.valueNorm.size != 0) << what;
  EXPECT_EQ(dev, s.deviationNorm.size != 0) << what;
  std::vector<long double> devNorm, valueNorm;
  for (std::size_t k = 0; k < r.mean.size(); ++k) {
    // Undoes the division by the count: for 1, 2, 3, 4 the variance 1.25 * 4 = 5 gives the norm
    // sqrt(5), and the rms sqrt(7.5) * 2 gives sqrt(30).
    devNorm.push_back(std::sqrt(r.variance[k] * r.count[k]));
    valueNorm.push_back(r.rms[k] * std::sqrt(static_cast<long double>(r.count[k])));
  }
  if (minMax) {
    expectNear(s.min, r.min, 0, what + " min");
    expectNear(s.max, r.max, 0, what + " max");
  }
  if (mean) expectNear(s.mean, r.mean, 1e-13, what + " mean");
  if (norm) expectNear(s.valueNorm, valueNorm, 1e-13, what + " value norm");
  if (dev) expectNear(s.deviationNorm, devNorm, 1e-12, what + " deviation norm");
  expectCounts(s.count, r.count, what + " count");
  expectCounts(s.nanCount, r.nan, what + " nan");
  expectCounts(s.infCount, r.inf, what + " inf");
  expectCounts(s.falseNanPredictionCount, r.falseNan, what + " false NaN");
}

TEST(IncrementalSampleStatistics, EverySelectionMatchesTwoPassStatisticsAndMergesOfChunks) {
  const Matrix x = sampleWithGaps(301, 3, 17);
  const Reference r = twoPassUnweighted(x);
  Matrix xt(3, 301);
  for (int64_t i = 0; i < 301; ++i)
    for (int64_t j = 0; j < 3; ++j) xt(j, i) = x(i, j);
  for (int flags = 0; flags < 16; ++flags) {
    const bool f[4] = {(flags & 1) != 0, (flags & 2) != 0, (flags & 4) != 0, (flags & 8) != 0};
    // calculate drops the mean bit when the deviation is asked for, so flags 10 and 8 share index
    // 8.
    const int index = (flags & 8) ? flags & ~2 : flags;
    const std::string what = "flags " + std::to_string(flags);
    checkSample(IncrementalSampleStatistics::calculate(false, x, f[0], f[1], f[2], f[3], nullptr), r, index, what);
    checkSample(IncrementalSampleStatistics::calculate(true, xt, f[0], f[1], f[2], f[3], nullptr), r, index,
                what + " rows");
    IncrementalSampleStatistics merged(0);
    // Chunks of 1, 4, 13, 40 and 121 rows, then the remaining 122. The second to fifth each have
    // more rows than all before them together, while the last has fewer, so merge meets both
    // choices of its base record.
    for (int64_t begin = 0, size = 1; begin < 301; begin += size, size = size * 3 + 1) {
      const int64_t end = std::min<int64_t>(301, begin + size);
      merged.merge(IncrementalSampleStatistics::calculate(false, x.subarray(begin, end - 1, 0, 2), f[0], f[1], f[2],
                                                          f[3], nullptr));
    }
    checkSample(merged, r, index, what + " merged");
  }
}

TEST(IncrementalSampleStatistics, DocumentedValuesAndMerge) {
  Matrix v(1, 4);
  for (int64_t j = 0; j < 4; ++j) v(0, j) = j + 1;
  auto s = IncrementalSampleStatistics::calculate(true, v, true, true, true, true, nullptr);
  EXPECT_EQ(1, s.min[0]);
  EXPECT_EQ(4, s.max[0]);
  EXPECT_DOUBLE_EQ(2.5, s.mean[0]);
  EXPECT_DOUBLE_EQ(std::sqrt(5.0), s.deviationNorm[0]);
  EXPECT_DOUBLE_EQ(std::sqrt(30.0), s.valueNorm[0]);
  EXPECT_EQ(4, s.count[0]);
  // The halves 1, 2 and 3, 4 must reach the same norms as the single pass above, through the part
  // of merge that accounts for the distance between their means.
  auto t = IncrementalSampleStatistics::calculate(true, v.subarray(0, 0, 0, 1), true, true, true, true, nullptr);
  t.merge(IncrementalSampleStatistics::calculate(true, v.subarray(0, 0, 2, 3), true, true, true, true, nullptr));
  EXPECT_DOUBLE_EQ(2.5, t.mean[0]);
  EXPECT_DOUBLE_EQ(std::sqrt(5.0), t.deviationNorm[0]);
  EXPECT_DOUBLE_EQ(std::sqrt(30.0), t.valueNorm[0]);
  EXPECT_EQ(4, t.count[0]);
  // Only NaN values keep the start values.
  Matrix nan(1, 3, kNaN);
  // The mean flag is off, yet the deviation creates the mean vector; without finite values it
  // stays at its start value 0.
  s = IncrementalSampleStatistics::calculate(true, nan, true, false, true, true, nullptr);
  EXPECT_EQ(kInf, s.min[0]);
  EXPECT_EQ(-kInf, s.max[0]);
  EXPECT_EQ(0, s.mean[0]);
  EXPECT_EQ(0, s.deviationNorm[0]);
  EXPECT_EQ(0, s.valueNorm[0]);
  EXPECT_EQ(3, s.nanCount[0]);
  // A record of infinite values only is not empty: merged either way its counts stay.
  Matrix inf(1, 3, kInf);
  const auto onlyInfinite = IncrementalSampleStatistics::calculate(true, inf, true, true, true, true, nullptr);
  EXPECT_FALSE(onlyInfinite.isEmpty());
  auto kept = t;
  kept.merge(onlyInfinite);
  EXPECT_EQ(3, kept.infCount[0]);
  EXPECT_EQ(4, kept.count[0]);
  auto infiniteFirst = IncrementalSampleStatistics::calculate(true, inf, true, true, true, true, nullptr);
  // The receiving component has three infinite values and count 0, so merge takes the other's mean
  // and deviation norm as they are instead of combining two centres.
  infiniteFirst.merge(IncrementalSampleStatistics::calculate(true, v, true, true, true, true, nullptr));
  EXPECT_EQ(3, infiniteFirst.infCount[0]);
  EXPECT_EQ(4, infiniteFirst.count[0]);
  EXPECT_DOUBLE_EQ(2.5, infiniteFirst.mean[0]);
  EXPECT_EQ(1, infiniteFirst.min[0]);
  EXPECT_EQ(4, infiniteFirst.max[0]);
  EXPECT_DOUBLE_EQ(std::sqrt(5.0), infiniteFirst.deviationNorm[0]);
  EXPECT_DOUBLE_EQ(std::sqrt(30.0), infiniteFirst.valueNorm[0]);
  EXPECT_EQ(
      2,
      IncrementalSampleStatistics::calculate(false, Matrix(3, 2, 1.0), false, false, false, false, nullptr).count.size);
}

TEST(IncrementalSampleStatistics, AprioryStatistics) {
  // Two components of values 2 and 3.
  Matrix x(2, 2);
  x(0, 0) = x(1, 0) = 2;
  x(0, 1) = x(1, 1) = 3;
  AprioryStatistics a;
  a.mean = vec({0, 0});
  // By rows each component holds 2 and 3; around the known mean 0 the norm is sqrt(4 + 9).
  auto s = IncrementalSampleStatistics::calculate(true, x, false, false, false, true, &a);
  EXPECT_EQ(0, s.mean[0]);
  EXPECT_DOUBLE_EQ(std::sqrt(13.0), s.deviationNorm[0]);
  EXPECT_EQ(2, s.count[0]);
  // Partly known mean: the other component's mean comes from the data, the deviation is
  // taken around the completed mean.
  a.mean = vec({0, kNaN});
  // Cloned because x is used again below and must keep its 3.
  Matrix y = x.clone();
  y(1, 1) = 5;  // columns: 2, 2 and 3, 5
  // Column 2, 2 around 0 gives 4 + 4 under the root; column 3, 5 around its own mean 4 gives 1 +
  // 1.
  s = IncrementalSampleStatistics::calculate(false, y, false, false, false, true, &a);
  EXPECT_EQ(0, s.mean[0]);
  EXPECT_DOUBLE_EQ(std::sqrt(8.0), s.deviationNorm[0]);
  EXPECT_DOUBLE_EQ(4, s.mean[1]);
  EXPECT_DOUBLE_EQ(std::sqrt(2.0), s.deviationNorm[1]);
  // Mean asked for: a known mean replaces the data where it is finite.
  s = IncrementalSampleStatistics::calculate(false, y, false, true, false, false, &a);
  EXPECT_EQ(0, s.mean[0]);
  EXPECT_DOUBLE_EQ(4, s.mean[1]);
  // A known standard deviation leaves the deviation norm out.
  AprioryStatistics d;
  // One finite entry is enough: the norm is left out for both components, also the one with NaN,
  // and the mean is still produced.
  d.standardDeviation = vec({kNaN, 1});
  s = IncrementalSampleStatistics::calculate(true, x, false, false, false, true, &d);
  EXPECT_DOUBLE_EQ(2.5, s.mean[0]);
  EXPECT_EQ(0, s.deviationNorm.size);
  // By columns (2, 2 and 3, 3): minimum known everywhere, maximum not given; then partly
  // known both; then both known.
  AprioryStatistics m;
  m.minimum = vec({-1, -2});
  // The known minimum is taken as it stands, not combined with the data: -1 and -2 lie below the
  // values 2 and 3 that occur.
  s = IncrementalSampleStatistics::calculate(false, x, true, false, false, false, &m);
  EXPECT_EQ(-1, s.min[0]);
  EXPECT_EQ(-2, s.min[1]);
  EXPECT_EQ(2, s.max[0]);
  EXPECT_EQ(3, s.max[1]);
  m.minimum = vec({-1, kNaN});
  m.maximum = vec({kNaN, 9});
  s = IncrementalSampleStatistics::calculate(false, x, true, true, false, false, &m);
  EXPECT_EQ(-1, s.min[0]);
  EXPECT_EQ(3, s.min[1]);
  EXPECT_EQ(2, s.max[0]);
  EXPECT_EQ(9, s.max[1]);
  EXPECT_EQ(3, s.mean[1]);
  m.minimum = vec({-1, -2});
  m.maximum = vec({8, 9});
  // Both vectors are finite throughout, so compute takes them whole and the pass has only the
  // value norm left: sqrt(4 + 4) for 2, 2.
  s = IncrementalSampleStatistics::calculate(false, x, true, false, true, false, &m);
  EXPECT_EQ(8, s.max[0]);
  EXPECT_DOUBLE_EQ(std::sqrt(8.0), s.valueNorm[0]);
  AprioryStatistics wrong;
  wrong.maximum = vec({1, 2, 3});
  EXPECT_THROW(IncrementalSampleStatistics::calculate(true, x, true, false, false, false, &wrong),
               ex::WrongArgumentException);
}

}  // namespace
}  // namespace details
}  // namespace statistics
}  // namespace k4core
}  // namespace qv
