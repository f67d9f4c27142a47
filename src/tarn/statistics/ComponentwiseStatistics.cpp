/*
 * Computes statistics per component of a set of points, through an unweighted and a weighted
 * pipeline. runSampleStatistics checks the input, picks the pipeline and wraps the data source in
 * a block reader. The pipeline first analyses the request, which also creates the quantile
 * vectors, then reads and accumulates chunks in parallel, merges their records in chunk order and
 * selects quantiles from the kept values. The finalizer turns the merged record into one vector
 * per requested kind. A priori statistics can replace measured values or serve as the reference of
 * relative errors.
 */
#include "tarn/statistics/ComponentwiseStatistics.h"

#include "linalg/Exceptions.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <numeric>

namespace qv {
namespace k4core {
namespace statistics {

namespace la = linalg;
namespace par = qv::toolbox::parallel;
using qv::toolbox::exception::ErrMessage;
using qv::toolbox::exception::WrongArgumentException;

namespace details {

namespace {

const double kEps = 0x1p-52;

[[noreturn]] void unknownKind() {
  QV_THROW(WrongArgumentException() << ErrMessage("Invalid or unknown error type given"));
}

// A range test on the enum codes, so a kind placed before Min or after LogLoss is refused.
bool validCode(StatisticsType k) { return k >= Min && k <= LogLoss; }

// The percent keys of a quantile kind; none for other kinds.
std::vector<int> quantileKeys(StatisticsType k) {
  // IQR uses the keys of Q1 and Q3, so a request for all three kinds keeps two quantile vectors,
  // 25 and 75.
  switch (k) {
    case Median:
      return {50};
    case Q95:
      return {95};
    case Q99:
      return {99};
    case Q1:
      return {25};
    case Q3:
      return {75};
    case Q001:
      return {1};
    case Q005:
      return {5};
    case IQR:
      return {25, 75};
    default:
      return {};
  }
}

// What the block accumulators compute.
struct Needs {
  // Also set for Mean, Std and Var, because the tolerance that rounds their tiny values to zero is
  // derived from the extremes.
  bool minMax = false;
  bool mean = false;
  bool sumOfSquares = false;
  bool variance = false;
};

// Refuses unknown kinds before any data is read. Creates one vector per quantile key up front, so
// the parallel selection later writes entries of existing vectors and does not change the store
// itself. The fill value stays in the result when no points are read.
Needs analyseRequest(int64_t components, const std::vector<StatisticsType>& kinds, const AprioryStatistics* reference,
                     QuantileStore& quantiles, double quantileFill) {
  Needs n;
  for (const StatisticsType k : kinds) {
    if (!validCode(k)) unknownKind();
    switch (k) {
      case Min:
      case Max:
      case Range:
        n.minMax = true;
        break;
      case Mean:
        n.mean = n.minMax = true;
        break;
      case RMS:
        n.sumOfSquares = true;
        break;
      case RRMS:
      case R2:
        n.sumOfSquares = true;
        // The measured deviation is the fallback denominator, so it is accumulated just when the
        // reference brings none.
        if (!reference || reference->standardDeviation.size == 0) n.variance = true;
        break;
      case RMSRange:
        n.sumOfSquares = true;
        // One missing extreme is enough to require measuring both.
        if (!reference || reference->minimum.size == 0 || reference->maximum.size == 0) n.minMax = true;
        break;
      case Std:
      case Var:
        n.variance = n.minMax = true;
        break;
      // Counts, Weight and LogLoss land here too. They have no quantile keys and need no extra
      // accumulation.
      default:
        for (const int key : quantileKeys(k)) quantiles[key] = la::Vector(components, quantileFill);
    }
  }
  return n;
}

// The chunks of p points: their length and number. Chunks do not depend on the thread
// count up to 16 threads.
std::pair<int64_t, int64_t> chunking(int64_t p) {
  // Needs p > 0, since p = 0 gives length 0 and a division by zero; both callers test this first.
  const int64_t t = par::maxThreads();
  const int64_t d = std::max<int64_t>(32, 2 * t);
  int64_t c = (p + d - 1) / d;
  // Chunk lengths are rounded up to a multiple of 8. With up to 16 threads, 100 points give 100 /
  // 32 rounded up to 4, then to 8, hence 13 chunks with 4 points in the last.
  c = (c + 7) / 8 * 8;
  // Fewer points than one and a half chunks stay together: 10 points with c = 8 form one chunk of
  // 10, while 12 points split into 8 and 4.
  const int64_t length = p >= c + c / 2 ? c : p;
  return {length, (p + length - 1) / length};
}

// Columns [first, first + count) of m, sharing its buffer.
la::Matrix columns(const la::Matrix& m, int64_t first, int64_t count) {
  // The view keeps the leading dimension of m, so stepping from row to row still works. Writing to
  // the view writes to m.
  la::Matrix v(m.rows, count, m.data + first, m.ld);
  // Sharing the storage handle keeps the buffer alive for as long as the view exists.
  v.storage = m.storage;
  return v;
}

la::Matrix leadingRows(const la::Matrix& m, int64_t count) {
  la::Matrix v(count, m.cols, m.data, m.ld);
  v.storage = m.storage;
  return v;
}

// Entries [first, first + count) of v, sharing its buffer and stride, so writes go through to v.
la::Vector leading(const la::Vector& v, int64_t first, int64_t count) {
  la::Vector r(count, v.data + first * v.stride, v.stride);
  r.storage = v.storage;
  return r;
}

// Sizes result to one vector of n entries per kind.
void prepareResult(std::vector<la::Vector>& result, std::size_t kinds, int64_t n) {
  // A vector that already has n entries is reused and written in place, so the vectors a caller
  // passes in must not share one buffer. Old values remain until the finalizer overwrites them.
  result.resize(kinds);
  for (la::Vector& v : result)
    if (v.size != n) v = la::Vector(n);
}

// Null without a record, which fromSources skips; this lets the finalizer list optional sources
// without testing them.
const la::Vector* member(const AprioryStatistics* a, la::Vector AprioryStatistics::*m) {
  return a ? &(a->*m) : nullptr;
}

// The value of each component from the first a priori vector with a finite entry, the
// finite entries of a partly finite one completed by the sample's values.
template <class Sample>
la::Vector fromSources(std::initializer_list<const la::Vector*> apriori, int64_t n, const Sample& sample) {
  for (const la::Vector* a : apriori) {
    if (!a) continue;
    const int status = finiteStatus(*a);
    if (status == 0) continue;
    // A fully finite vector settles the result, and the sample is not consulted. The clone gives
    // the caller a buffer of its own, apart from the a priori record.
    if (status == 1) {
      if (a->size != n) QV_THROW(la::UnconformedDimensions());
      return a->clone();
    }
    // Gaps are filled from the sample, not from the next a priori vector: a priori {2, NaN} with
    // sample values {5, 7} gives {2, 7}.
    la::Vector r(n);
    for (int64_t j = 0; j < n; ++j) r[j] = j < a->size && std::isfinite((*a)[j]) ? (*a)[j] : sample(j);
    return r;
  }
  la::Vector r(n);
  for (int64_t j = 0; j < n; ++j) r[j] = sample(j);
  return r;
}

double countAt(const la::IndexVector& v, int64_t j) { return j < v.size ? static_cast<double>(v[j]) : plainNaN(); }

// 2^-52 max(|min|, |max|); NaN when the maximum is NaN.
double tolerance(double lo, double hi) {
  // A NaN tolerance makes the later comparisons false, so values are then passed on without
  // rounding to zero. Extremes -4 and 2 give 4 * 2^-52, about 8.9e-16.
  if (std::isnan(hi)) return plainNaN();
  if (std::isnan(lo)) return kEps * std::fabs(hi);
  return kEps * std::max(std::fabs(lo), std::fabs(hi));
}

const la::Vector& quantile(const QuantileStore& q, int key, int64_t n) {
  const la::Vector& v = q.at(key);
  // Guards the finalizer against quantile vectors made for another number of components than the
  // merged record has.
  if (v.size != n) QV_THROW(la::UnconformedDimensions());
  return v;
}

// Unweighted quantiles of row j of the kept values.
void selectQuantiles(la::Matrix& kept, int64_t j, QuantileStore& quantiles) {
  // Works in place and leaves the row reordered, so it must run after the chunks have been
  // accumulated.
  double* x = kept.rowPtr(j);
  int64_t m = kept.cols;
  // Moves non-finite values behind position m. After a swap i stays put, because the value brought
  // in from the end has not been tested yet.
  for (int64_t i = 0; i < m;) {
    if (!std::isfinite(x[i]))
      std::swap(x[i], x[--m]);
    else
      ++i;
  }
  if (m == 0) {
    for (auto& q : quantiles) q.second[j] = missingValueNaN();
    return;
  }
  // End of the range still to be searched. It shrinks with each key and relies on the store being
  // walked from the largest key down.
  int64_t e = m;
  for (auto it = quantiles.rbegin(); it != quantiles.rend(); ++it) {
    // Rank floor(m * key / 100), capped at the last value: for m = 10 the keys 95, 75, 50 and 25
    // select indices 9, 7, 5 and 2. Key 100 would give 10 and is capped to 9.
    const int64_t index = std::min<int64_t>(m * it->first / 100, m - 1);
    std::nth_element(x, x + index, x + e);
    it->second[j] = x[index];
    // nth_element leaves nothing larger than x[index] before it, so the smaller keys find their
    // values within [0, index].
    e = index + 1;
  }
}

// Weighted quantiles of row j: the smallest value whose cumulative weight exceeds the
// key's share of the total, or the largest value.
// The weighted quantiles of row j's values x[order[0]], x[order[1]], ... (ascending
// positions) when every weight is 1: the cumulative weight of the k smallest is k, so the
// key's value is the one of rank floor(key * m / 100), the last for key 100. Selected
// without sorting; a zero takes the sign of the zero of that rank in position order, as
// the stable order of the general case gives it.
void selectUnitWeightQuantiles(const double* x, const std::vector<int64_t>& order, QuantileStore& quantiles,
                               int64_t j) {
  const auto m = static_cast<int64_t>(order.size());
  std::vector<double> values(order.size());
  // A copy is needed because nth_element reorders, while x and order must keep their positions for
  // the search of zeros below.
  for (std::size_t i = 0; i < order.size(); ++i) values[i] = x[order[i]];
  int64_t e = m;
  for (auto it = quantiles.rbegin(); it != quantiles.rend(); ++it) {
    // The same threshold formula as in the weighted case with total = m, so both paths agree on
    // the rank.
    const double threshold = static_cast<double>(it->first) * static_cast<double>(m) / 100;
    const int64_t index = std::min<int64_t>(static_cast<int64_t>(std::floor(threshold)), m - 1);
    std::nth_element(values.begin(), values.begin() + index, values.begin() + e);
    double v = values[static_cast<std::size_t>(index)];
    // 0.0 and -0.0 compare equal, so nth_element may leave either of them here. The sign is
    // therefore taken from the original positions.
    if (v == 0.0) {
      int64_t below = 0;
      for (const int64_t i : order) below += x[i] < 0.0;
      // Rank among the zeros alone: for {0.0, -1, -0.0} and key 75 the index is 2 and one value is
      // below zero, so rank 1 picks the second zero, -0.0.
      int64_t rank = index - below;
      for (const int64_t i : order)
        if (x[i] == 0.0 && rank-- == 0) {
          v = x[i];
          break;
        }
    }
    it->second[j] = v;
    e = index + 1;
  }
}

// order is scratch space of the caller, refilled here for each component so that its memory is
// reused.
void selectWeightedQuantiles(const la::Matrix& kept, const la::Vector& weights, int64_t j, std::vector<int64_t>& order,
                             QuantileStore& quantiles) {
  const double* x = kept.rowPtr(j);
  order.clear();
  double total = 0;
  bool unitWeights = true;
  for (int64_t i = 0; i < kept.cols; ++i) {
    const double w = weights[i];
    // Points with a zero, negative or NaN weight are left out, as are non-finite values. The set
    // of points used can thus differ between components.
    if (w > 0 && std::isfinite(x[i])) {
      order.push_back(i);
      total += w;
      unitWeights = unitWeights && w == 1.0;
    }
  }
  // The negated test also catches a NaN total. Without usable points the entry is a plain NaN,
  // whereas selectQuantiles writes the missing-value NaN.
  if (!(total > 0)) {
    for (auto& q : quantiles) q.second[j] = plainNaN();
    return;
  }
  if (unitWeights) {
    selectUnitWeightQuantiles(x, order, quantiles, j);
    return;
  }
  // Breaking ties by position fixes the order of equal values, so the weights add up in the same
  // sequence in repeated runs.
  std::sort(order.begin(), order.end(), [x](int64_t a, int64_t b) { return x[a] < x[b] || (x[a] == x[b] && a < b); });
  std::size_t k = 0;
  double cumulative = 0;
  // Keys are visited in ascending order, so k and cumulative carry over from one key to the next
  // and the sorted values are walked once.
  for (auto& q : quantiles) {
    // Values 10, 20, 30 with weights 1, 2, 1 have total 4. Key 25 has threshold 1, which the sum 1
    // does not exceed but 3 does, giving 20. Key 75 has threshold 3 and needs the sum 4, giving
    // 30.
    const double threshold = static_cast<double>(q.first) * total / 100;
    while (k < order.size() && cumulative <= threshold) cumulative += weights[order[k++]];
    q.second[j] = x[order[k == 0 ? 0 : k - 1]];
  }
}

// The kinds both records give alike: quantiles and counts. False for other kinds.
template <class Record>
bool sharedKind(StatisticsType kind, const Record& s, const QuantileStore& quantiles, int64_t n, la::Vector& out) {
  const la::IndexVector* counter = nullptr;
  switch (kind) {
    case Median:
    case Q95:
    case Q99:
    case Q1:
    case Q3:
    case Q001:
    case Q005:
      // The kind has a single key here, so front() is the whole list; IQR with its two keys is
      // handled on its own below.
      out.inject(quantile(quantiles, quantileKeys(kind).front(), n));
      return true;
    case IQR: {
      const la::Vector& q1 = quantile(quantiles, 25, n);
      const la::Vector& q3 = quantile(quantiles, 75, n);
      // A component without quantiles is NaN in both vectors, and the difference stays NaN.
      for (int64_t j = 0; j < n; ++j) out[j] = q3[j] - q1[j];
      return true;
    }
    case NaNCount:
      counter = &s.nanCount;
      break;
    case InfCount:
      counter = &s.infCount;
      break;
    case Count:
      counter = &s.count;
      break;
    case FalseNaNPredictions:
      counter = &s.falseNanPredictionCount;
      break;
    case UnpredictedNaNCount:
      counter = &s.unpredictedNanCount;
      break;
    default:
      return false;
  }
  // A counter the record does not hold is read as NaN by countAt instead of out of bounds.
  for (int64_t j = 0; j < n; ++j) out[j] = countAt(*counter, j);
  return true;
}

}  // namespace

// Division for a non-negative numerator and denominator, with a chosen answer where the quotient
// would overflow. 3 over 2 gives 1.5, 0 over 0 gives 0, and 3 over 0 gives the overflow value.
// Non-finite input gives NaN.
double safeRatio(double a, double b, double overflow) {
  if (!std::isfinite(a) || !std::isfinite(b)) return plainNaN();
  // The product bounds the quotient below 1 / DBL_MIN, which is still finite, and also keeps b = 0
  // out of the division.
  if (b > a * DBL_MIN) return a / b;
  if (a <= b) return 0.0;
  return overflow;
}

bool isEmptyStatistics(const IncrementalSampleStatistics& s) { return s.count.size == 0 || s.isEmpty(); }
bool isEmptyStatistics(const IncrementalWeightedStatistics& s) { return s.count.size == 0 || s.isEmpty(); }

// Must run before the quantile selection, since it fills the store. The returned function holds
// the sampleApriori pointer, so that record must live as long as the function is used.
SampleAccumulator initializeComponentwiseStatisticsCalculation(int64_t componentsCount,
                                                               const std::vector<StatisticsType>& kinds,
                                                               const AprioryStatistics* sampleApriori,
                                                               const AprioryStatistics* referenceApriori,
                                                               QuantileStore& quantiles) {
  // The missing-value NaN is the fill here and the plain NaN in the weighted pipeline, so the two
  // differ in their bits for quantiles of an empty sample.
  const Needs n = analyseRequest(componentsCount, kinds, referenceApriori, quantiles, missingValueNaN());
  return [n, sampleApriori](bool pointsInColumns, const la::Matrix& block) {
    return IncrementalSampleStatistics::calculate(pointsInColumns, block, n.minMax, n.mean, n.sumOfSquares, n.variance,
                                                  sampleApriori);
  };
}

WeightedSampleAccumulator initializeWeightedComponentwiseStatisticsCalculation(
    int64_t componentsCount, const std::vector<StatisticsType>& kinds, const AprioryStatistics* sampleApriori,
    const AprioryStatistics* referenceApriori, QuantileStore& quantiles) {
  const Needs n = analyseRequest(componentsCount, kinds, referenceApriori, quantiles, plainNaN());
  return [n, sampleApriori](la::CBLAS_STOREV storage, const la::Matrix& block, const la::Vector& weights) {
    return IncrementalWeightedStatistics::calculate(storage, block, weights, n.minMax, n.mean, n.sumOfSquares,
                                                    n.variance, sampleApriori);
  };
}

// Turns a merged record into results. A priori values of the sample take precedence over measured
// ones for the extremes, mean and deviation; for denominators and tolerances the reference comes
// before the sample.
void finalizeComponentwiseStatisticsCalculation(const std::vector<StatisticsType>& kinds,
                                                const IncrementalSampleStatistics& s, const QuantileStore& quantiles,
                                                std::vector<la::Vector>& result, const AprioryStatistics* sample,
                                                const AprioryStatistics* reference) {
  const int64_t n = s.count.size;
  prepareResult(result, kinds.size(), n);
  auto finite = [&s](int64_t j) { return j < s.count.size && s.count[j] != 0; };
  // Reads a recorded vector, or NaN when it was not accumulated or the component has no counted
  // value. The lambda holds v by reference, which is fine while s is alive.
  auto recorded = [&](const la::Vector& v) {
    return [&v, finite](int64_t j) { return v.size != 0 && finite(j) ? v[j] : plainNaN(); };
  };
  auto deviation = [&s](int64_t j) { return s.sampleStandardDeviation(j); };
  // valueNorm is the root of the sum of squares, so values 3 and 4 have norm 5 and give 5 /
  // sqrt(2), about 3.54.
  auto rms = [&](int64_t j) {
    return s.valueNorm.size != 0 && finite(j) ? s.valueNorm[j] / std::sqrt(static_cast<double>(s.count[j]))
                                              : plainNaN();
  };
  auto wants = [&kinds](std::initializer_list<StatisticsType> ks) {
    for (StatisticsType k : kinds)
      if (std::find(ks.begin(), ks.end(), k) != ks.end()) return true;
    return false;
  };
  using A = AprioryStatistics;
  la::Vector tol, relative, range;
  // The shared inputs below are built once and just when a requested kind uses them. The cases in
  // the loop rely on the same lists of kinds: one that reads tol, relative or range must be named
  // in the matching call of wants.
  if (wants({Mean, Std, Var})) {
    const la::Vector lo =
        fromSources({member(reference, &A::minimum), member(sample, &A::minimum)}, n, recorded(s.min));
    const la::Vector hi =
        fromSources({member(reference, &A::maximum), member(sample, &A::maximum)}, n, recorded(s.max));
    tol = la::Vector(n);
    for (int64_t j = 0; j < n; ++j) tol[j] = tolerance(lo[j], hi[j]);
  }
  if (wants({RRMS, R2})) {
    const la::Vector sd =
        fromSources({member(reference, &A::standardDeviation), member(sample, &A::standardDeviation)}, n, deviation);
    relative = la::Vector(n);
    // An error over a zero deviation is infinite, which makes R2 minus infinity. A zero error over
    // a zero deviation gives 0 and so R2 = 1.
    for (int64_t j = 0; j < n; ++j) relative[j] = safeRatio(rms(j), sd[j], std::numeric_limits<double>::infinity());
  }
  if (wants({RMSRange})) {
    const la::Vector lo =
        fromSources({member(reference, &A::minimum), member(sample, &A::minimum)}, n, recorded(s.min));
    const la::Vector hi =
        fromSources({member(reference, &A::maximum), member(sample, &A::maximum)}, n, recorded(s.max));
    range = la::Vector(n);
    for (int64_t j = 0; j < n; ++j) {
      const double d = hi[j] - lo[j];
      // An unknown or negative range counts as 0, so safeRatio answers 0 for a zero error and the
      // missing value for a larger one.
      range[j] = std::isnan(d) ? 0.0 : std::max(d, 0.0);
    }
  }
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    la::Vector& out = result[k];
    if (sharedKind(kinds[k], s, quantiles, n, out)) continue;
    switch (kinds[k]) {
      case Min:
        out.inject(fromSources({member(sample, &A::minimum)}, n, recorded(s.min)));
        break;
      case Max:
        out.inject(fromSources({member(sample, &A::maximum)}, n, recorded(s.max)));
        break;
      case Mean: {
        const la::Vector m = fromSources({member(sample, &A::mean)}, n, recorded(s.mean));
        // A mean below the rounding noise of the data becomes exactly 0: with extremes near 1e6
        // the tolerance is about 2.2e-10, so a mean of 1e-11 is cleared. A NaN mean fails the
        // comparison and stays NaN.
        for (int64_t j = 0; j < n; ++j) out[j] = tol[j] > std::fabs(m[j]) ? 0.0 : m[j];
        break;
      }
      case RMS:
        for (int64_t j = 0; j < n; ++j) out[j] = rms(j);
        break;
      case RRMS:
        out.inject(relative);
        break;
      case R2:
        // An error of 1 against a deviation of 2 gives relative 0.5 and R2 = 0.75.
        for (int64_t j = 0; j < n; ++j) out[j] = 1.0 - relative[j] * relative[j];
        break;
      case RMSRange:
        for (int64_t j = 0; j < n; ++j) out[j] = safeRatio(rms(j), range[j], missingValueNaN());
        break;
      case Std:
      case Var: {
        // Var is derived from the deviation and not from a stored variance, so a priori deviations
        // serve both kinds. The tolerance is compared with the deviation in both branches, before
        // squaring.
        const la::Vector sd = fromSources({member(sample, &A::standardDeviation)}, n, deviation);
        for (int64_t j = 0; j < n; ++j) {
          const double v = sd[j];
          if (kinds[k] == Std)
            out[j] = tol[j] > v ? 0.0 : v;
          else
            out[j] = v < tol[j] ? 0.0 : v * v;
        }
        break;
      }
      case Range: {
        const la::Vector hi = fromSources({member(sample, &A::maximum)}, n, recorded(s.max));
        const la::Vector lo = fromSources({member(sample, &A::minimum)}, n, recorded(s.min));
        for (int64_t j = 0; j < n; ++j) out[j] = hi[j] - lo[j];
        break;
      }
      case Weight:
        // Points weigh 1 in this pipeline, so the total weight is the number of counted values.
        for (int64_t j = 0; j < n; ++j) out[j] = countAt(s.count, j);
        break;
      case LogLoss:
        out.fill(missingValueNaN());
        break;
      // analyseRequest has already refused invalid codes when the request came through it; this
      // protects direct callers.
      default:
        unknownKind();
    }
  }
}

// Counterpart for weighted records. It takes no a priori record of the sample, because that one is
// used earlier, while blocks are accumulated and merged.
void finalizeWeightedComponentwiseStatisticsCalculation(const std::vector<StatisticsType>& kinds,
                                                        const IncrementalWeightedStatistics& s,
                                                        const QuantileStore& quantiles, std::vector<la::Vector>& result,
                                                        const AprioryStatistics* reference) {
  const int64_t n = s.count.size;
  prepareResult(result, kinds.size(), n);
  auto counted = [&s](int64_t j) { return j < s.count.size ? s.count[j] : 0; };
  auto value = [&](const la::Vector& v, int64_t j) { return v.size != 0 && counted(j) != 0 ? v[j] : plainNaN(); };
  // Fewer than two counted values have no variance, so Std, Var and a measured denominator become
  // NaN.
  auto variance = [&](int64_t j) { return s.variance.size != 0 && counted(j) >= 2 ? s.variance[j] : plainNaN(); };
  const double inf = std::numeric_limits<double>::infinity();
  la::Vector tol(n);
  // Computed for every request. When the extremes were not accumulated it is NaN and rounds
  // nothing, but Mean, Std and Var do ask for them in analyseRequest.
  for (int64_t j = 0; j < n; ++j) tol[j] = tolerance(value(s.min, j), value(s.max, j));
  // The choice of denominator mirrors analyseRequest, which requests the variance exactly when no
  // reference deviation is given. Changing one condition requires changing the other.
  auto relative = [&](int64_t j) {
    const double sd =
        reference && reference->standardDeviation.size != 0 ? reference->standardDeviation[j] : std::sqrt(variance(j));
    return safeRatio(value(s.rms, j), sd, inf);
  };
  // Both extremes must come from the reference. A mix of one known and one measured extreme is not
  // formed, matching the condition under which analyseRequest asks for minMax.
  const bool knownRange = reference && reference->maximum.size != 0 && reference->minimum.size != 0;
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    la::Vector& out = result[k];
    if (sharedKind(kinds[k], s, quantiles, n, out)) continue;
    switch (kinds[k]) {
      case Min:
        for (int64_t j = 0; j < n; ++j) out[j] = value(s.min, j);
        break;
      case Max:
        for (int64_t j = 0; j < n; ++j) out[j] = value(s.max, j);
        break;
      case Mean:
        for (int64_t j = 0; j < n; ++j) {
          const double m = value(s.mean, j);
          out[j] = tol[j] > std::fabs(m) ? 0.0 : m;
        }
        break;
      case RMS:
        for (int64_t j = 0; j < n; ++j) out[j] = value(s.rms, j);
        break;
      case RRMS:
        for (int64_t j = 0; j < n; ++j) out[j] = relative(j);
        break;
      case R2:
        for (int64_t j = 0; j < n; ++j) {
          const double r = relative(j);
          out[j] = 1.0 - r * r;
        }
        break;
      case RMSRange:
        for (int64_t j = 0; j < n; ++j) {
          const double r =
              knownRange ? reference->maximum[j] - reference->minimum[j] : value(s.max, j) - value(s.min, j);
          // A positive error over a zero range gives infinity here, while the unweighted finalizer
          // gives the missing value.
          out[j] = safeRatio(value(s.rms, j), r, inf);
        }
        break;
      case Std:
        for (int64_t j = 0; j < n; ++j) {
          const double v = variance(j);
          // The tolerance is on the scale of the values, so it is squared before being compared
          // with a variance.
          out[j] = v < tol[j] * tol[j] ? 0.0 : std::sqrt(v);
        }
        break;
      case Var:
        for (int64_t j = 0; j < n; ++j) {
          const double v = variance(j);
          out[j] = tol[j] * tol[j] > v ? 0.0 : v;
        }
        break;
      case Range:
        for (int64_t j = 0; j < n; ++j) out[j] = value(s.max, j) - value(s.min, j);
        break;
      case Weight:
        // A component without a recorded weight has total weight 0, not NaN as for the counts.
        for (int64_t j = 0; j < n; ++j) out[j] = j < s.weight.size ? s.weight[j] : 0.0;
        break;
      case LogLoss:
        out.fill(plainNaN());
        break;
      default:
        unknownKind();
    }
  }
}

// Drives the unweighted pipeline over p points with n components. The reader is called from
// several threads and must fill a block whose columns are points.
void computeComponentwiseStatistics(const std::vector<StatisticsType>& kinds, std::vector<la::Vector>& result,
                                    int64_t p, int64_t n, const SampleBlockReader& reader,
                                    const AprioryStatistics* sampleApriori, const AprioryStatistics* referenceApriori) {
  QuantileStore quantiles;
  // Comes first because it creates the quantile vectors, and whether there are some decides below
  // if the values are kept.
  const SampleAccumulator accumulate =
      initializeComponentwiseStatisticsCalculation(n, kinds, sampleApriori, referenceApriori, quantiles);
  // The record for a sample without points. It already has n components, so the finalizer still
  // returns vectors of length n.
  IncrementalSampleStatistics merged(n);
  if (p > 0 && n > 0) {
    const auto plan = chunking(p);
    const int64_t length = plan.first, chunks = plan.second;
    const bool keep = !quantiles.empty();
    // Quantiles need all values at once, one component per row, at the cost of n * p doubles.
    // Without them a task gets by with one block of chunk length.
    la::Matrix kept = keep ? la::Matrix(n, p) : la::Matrix();
    std::vector<IncrementalSampleStatistics> records(static_cast<std::size_t>(chunks), IncrementalSampleStatistics(0));
    par::parallelFor(
        chunks,
        [&](int64_t begin, int64_t end) {
          // Allocated once per task and reused for its chunks; records keep the sums, so the block
          // can be overwritten.
          la::Matrix own = keep ? la::Matrix() : la::Matrix(n, length);
          for (int64_t k = begin; k < end; ++k) {
            // The last chunk may be shorter: with 100 points and length 8, chunk 12 starts at 96
            // and holds 4.
            const int64_t first = k * length, count = std::min(p, first + length) - first;
            la::Matrix block = columns(keep ? kept : own, keep ? first : 0, count);
            reader(first, count, la::CblasColwise, block);
            // Each chunk writes its own record, so no lock is needed.
            records[static_cast<std::size_t>(k)] = accumulate(true, block);
          }
        },
        par::planStaticParFor(chunks, 0));
    IncrementalSampleStatistics total(0);
    // Merging in chunk order after the loop keeps the rounding independent of thread scheduling.
    for (const auto& r : records) total.merge(r);
    if (keep)
      par::parallelFor(
          n,
          [&](int64_t begin, int64_t end) {
            // Components can run in parallel, because j owns row j of kept and entry j of each
            // quantile vector.
            for (int64_t j = begin; j < end; ++j) selectQuantiles(kept, j, quantiles);
          },
          par::planStaticParFor(n, (p + 1) / 2));
    // total began without components, so an empty one would give vectors of length 0; in that case
    // the prepared record stays.
    if (!isEmptyStatistics(total)) merged = total;
  }
  finalizeComponentwiseStatisticsCalculation(kinds, merged, quantiles, result, sampleApriori, referenceApriori);
}

// The weighted counterpart, with the same chunks and merge order. The reader also has to fill the
// weights of the block.
void computeWeightedComponentwiseStatistics(const std::vector<StatisticsType>& kinds, std::vector<la::Vector>& result,
                                            int64_t p, int64_t n, const WeightedSampleBlockReader& reader,
                                            const AprioryStatistics* sampleApriori,
                                            const AprioryStatistics* referenceApriori) {
  QuantileStore quantiles;
  const WeightedSampleAccumulator accumulate =
      initializeWeightedComponentwiseStatisticsCalculation(n, kinds, sampleApriori, referenceApriori, quantiles);
  IncrementalWeightedStatistics merged(n);
  if (p > 0 && n > 0) {
    const auto plan = chunking(p);
    const int64_t length = plan.first, chunks = plan.second;
    const bool keep = !quantiles.empty();
    la::Matrix kept = keep ? la::Matrix(n, p) : la::Matrix();
    // Entry i belongs to column i of kept, so the selection can match weights with values after
    // the chunks are done.
    la::Vector keptWeights = keep ? la::Vector(p) : la::Vector();
    std::vector<IncrementalWeightedStatistics> records(static_cast<std::size_t>(chunks),
                                                       IncrementalWeightedStatistics(0));
    par::parallelFor(
        chunks,
        [&](int64_t begin, int64_t end) {
          la::Matrix own = keep ? la::Matrix() : la::Matrix(length, n);
          la::Vector ownWeights = keep ? la::Vector() : la::Vector(length);
          for (int64_t k = begin; k < end; ++k) {
            const int64_t first = k * length, count = std::min(p, first + length) - first;
            // Kept values are laid out with points in columns for the selection by component,
            // while a temporary block has one point per row. Reader and accumulator both get the
            // layout, so they must honour it.
            const la::CBLAS_STOREV storage = keep ? la::CblasColwise : la::CblasRowwise;
            la::Matrix block = keep ? columns(kept, first, count) : leadingRows(own, count);
            la::Vector w = keep ? leading(keptWeights, first, count) : leading(ownWeights, 0, count);
            reader(first, count, storage, block, w);
            records[static_cast<std::size_t>(k)] = accumulate(storage, block, w);
          }
        },
        par::planStaticParFor(chunks, 0));
    IncrementalWeightedStatistics total(0);
    // The a priori record takes part in the merge as well as in the accumulation, so both must be
    // given the same one.
    for (const auto& r : records) total.merge(r, sampleApriori);
    if (keep)
      par::parallelFor(
          n,
          [&](int64_t begin, int64_t end) {
            // One scratch list per task, reserved for p entries, so it does not grow while the
            // components are processed.
            std::vector<int64_t> order;
            order.reserve(static_cast<std::size_t>(p));
            for (int64_t j = begin; j < end; ++j) selectWeightedQuantiles(kept, keptWeights, j, order, quantiles);
          },
          par::planStaticParFor(n, p));
    if (!isEmptyStatistics(total)) merged = total;
  }
  finalizeWeightedComponentwiseStatisticsCalculation(kinds, merged, quantiles, result, referenceApriori);
}

// Null and empty subsets pass. Duplicates are allowed, and such a point then counts as often as it
// is listed.
void checkSubset(const la::IndexVector* subset, int64_t points) {
  if (!subset) return;
  for (int64_t i = 0; i < subset->size; ++i)
    if ((*subset)[i] < 0 || (*subset)[i] >= points)
      QV_THROW(WrongArgumentException() << ErrMessage(
                   (qv::toolbox::text::classicFormat("The subset index %1% is outside the %2% points of the sample.") %
                    (*subset)[i] % points)
                       .str()));
}

// True when the weights may be dropped without changing weighted means. A size mismatch is refused
// here, before the pipeline is chosen.
bool ignorableWeights(const la::Vector& weights, int64_t pointsCount, const la::IndexVector* subset, bool countSubset) {
  if (weights.size == 0) return true;
  // With countSubset the number of points is compared with the length of a non-empty subset,
  // otherwise with the length of the weights.
  const int64_t expected = countSubset && subset && subset->size != 0 ? subset->size : weights.size;
  if (pointsCount != expected)
    QV_THROW(WrongArgumentException() << ErrMessage(
                 (qv::toolbox::text::classicFormat(
                      "The number of points weight does not conform the number of points: %1% != %2%") %
                  weights.size % pointsCount)
                     .str()));
  if (!subset) {
    const double first = weights[0];
    // Zero weights are not ignorable even when all are equal: dropping them would turn points that
    // count nowhere into points of weight 1.
    if (!std::isfinite(first) || !(first > 0)) return false;
    for (int64_t i = 1; i < weights.size; ++i)
      if (weights[i] != first) return false;
    return true;
  }
  if (subset->size == 0) return true;
  // Rows outside the weights have no weight to compare: such points read as NaN rows.
  for (int64_t i = 0; i < subset->size; ++i)
    if ((*subset)[i] < 0 || (*subset)[i] >= weights.size) return false;
  const double w = weights[(*subset)[0]];
  if (w == 0) return false;
  // Just the selected rows are compared, so weights {1, 2, 2} are ignorable for the subset {1, 2}.
  for (int64_t i = 1; i < subset->size; ++i)
    if (weights[(*subset)[i]] != w) return false;
  return true;
}

// Empty vectors pass, since they mean that the statistic is not known. The others need one entry
// per component, because the finalizers index them without a further check.
void validateAprioryStatistics(int64_t componentsCount, const AprioryStatistics* statistics) {
  if (!statistics) return;
  const std::pair<const la::Vector*, const char*> checks[] = {{&statistics->mean, "mean"},
                                                              {&statistics->standardDeviation, "standard deviation"},
                                                              {&statistics->maximum, "maximum value"},
                                                              {&statistics->minimum, "minimum value"}};
  for (const auto& c : checks)
    if (c.first->size != 0 && c.first->size != componentsCount)
      QV_THROW(WrongArgumentException() << ErrMessage(
                   (qv::toolbox::text::classicFormat(
                        "Invalid dimensionality of the validation sample componentwise %1%: %2% (%3% "
                        "expected)") %
                    c.second % c.first->size % componentsCount)
                       .str()));
}

}  // namespace details

namespace {

// Point i of the computation: its row of the sample.
inline int64_t pointRow(const la::IndexVector* subset, int64_t i) { return subset ? (*subset)[i] : i; }

// Runs the unweighted pipeline when the weights can be dropped, else the weighted one.
// write(point row, out, stride) writes one point.
template <class Write>
void runSampleStatistics(const std::vector<StatisticsType>& kinds, int64_t points, int64_t components,
                         const la::Vector& weights, std::vector<la::Vector>& results, const AprioryStatistics* apriori,
                         const la::IndexVector* subset, const Write& write) {
  details::validateAprioryStatistics(components, apriori);
  // A known total weight divides the weighted sums, so equal weights still matter then.
  const bool knownWeight = apriori && details::finiteStatus(apriori->weight) != 0;
  const bool ignorable = details::ignorableWeights(weights, points, subset, false) && !(knownWeight && weights.size);
  // Here an empty subset means all points, so it is replaced by null before the number of points
  // is taken.
  const la::IndexVector* used = subset && subset->size != 0 ? subset : nullptr;
  const int64_t p = used ? used->size : points;
  if (ignorable) {
    details::computeComponentwiseStatistics(
        kinds, results, p, components,
        [&](int64_t first, int64_t count, la::CBLAS_STOREV, la::Matrix& block) {
          // Point i is column i of the block, so its components lie block.ld apart.
          for (int64_t i = 0; i < count; ++i) write(pointRow(used, first + i), block.data + i, block.ld);
        },
        apriori, apriori);
  } else {
    details::computeWeightedComponentwiseStatistics(
        kinds, results, p, components,
        [&](int64_t first, int64_t count, la::CBLAS_STOREV storage, la::Matrix& block, la::Vector& w) {
          for (int64_t i = 0; i < count; ++i) {
            const int64_t row = pointRow(used, first + i);
            if (storage == la::CblasRowwise)
              write(row, block.rowPtr(i), 1);
            else
              write(row, block.data + i, block.ld);
            // A row outside the weights gets weight 1 instead of an out-of-bounds read.
            if (w.size) w[i] = row >= 0 && row < weights.size ? weights[row] : 1.0;
          }
        },
        apriori, apriori);
  }
}

}  // namespace

void calculateComponentwiseStatistics(const std::vector<StatisticsType>& kinds, const la::Matrix& data,
                                      const la::Vector& weights, std::vector<la::Vector>& results,
                                      la::CBLAS_STOREV order, const AprioryStatistics* apriori,
                                      const la::IndexVector* subset) {
  const bool rowwise = order == la::CblasRowwise;
  const int64_t points = rowwise ? data.rows : data.cols;
  const int64_t components = rowwise ? data.cols : data.rows;
  // Indices are checked here because the lambda below addresses the data directly.
  details::checkSubset(subset, points);
  // The two strides hide the layout: with rows as points and ld = 2, component 1 of point 1 is at
  // 1 * 2 + 1 = 3.
  const int64_t pointStride = rowwise ? data.ld : 1, componentStride = rowwise ? 1 : data.ld;
  runSampleStatistics(kinds, points, components, weights, results, apriori, subset,
                      [&](int64_t row, double* out, int64_t stride) {
                        const double* x = data.data + row * pointStride;
                        for (int64_t j = 0; j < components; ++j) out[j * stride] = x[j * componentStride];
                      });
}

// Takes the points from a callback, which the chunk loop may call from several threads at once.
// Subset indices are not refused here.
void calculateCallbackComponentwiseStatistics(const std::vector<StatisticsType>& kinds, int64_t pointsCount,
                                              int64_t componentsCount, const PointCallback& data,
                                              const la::Vector& weights, std::vector<la::Vector>& results,
                                              const AprioryStatistics* apriori, const la::IndexVector* subset) {
  runSampleStatistics(kinds, pointsCount, componentsCount, weights, results, apriori, subset,
                      [&](int64_t row, double* out, int64_t stride) {
                        // A row outside the sample becomes a point of NaN values, and the callback
                        // is not asked for it.
                        if (row < 0 || row >= pointsCount) {
                          for (int64_t j = 0; j < componentsCount; ++j) out[j * stride] = plainNaN();
                          return;
                        }
                        data(row, out, stride);
                      });
}

}  // namespace statistics

namespace model {

namespace la = linalg;

void calculateStatistic(statistics::StatisticsType kind, const la::Matrix& data, const la::Vector& weights,
                        la::Vector& result, la::CBLAS_STOREV order, const statistics::AprioryStatistics* apriori,
                        const la::IndexVector* subset) {
  std::vector<la::Vector> results;
  statistics::calculateComponentwiseStatistics({kind}, data, weights, results, order, apriori, subset);
  result = results.front();
}

std::pair<double, int64_t> calculateVectorStatistic(statistics::StatisticsType kind, const la::Vector& values,
                                                    const la::Vector& weights) {
  std::vector<la::Vector> results;
  // A view of the values as a single column: the stride of the vector serves as the leading
  // dimension, so nothing is copied.
  const la::Matrix column(values.size, 1, values.size ? values.data : nullptr, values.stride);
  // Count is requested along with the kind, so the caller learns how many values stand behind the
  // statistic.
  statistics::calculateComponentwiseStatistics({kind, statistics::Count}, column, weights, results, la::CblasRowwise,
                                               nullptr);
  return {results[0][0], static_cast<int64_t>(results[1][0])};
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
