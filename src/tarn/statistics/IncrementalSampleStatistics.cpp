/*
 * Accumulates per-component statistics of a sample in one pass and merges the records of separate
 * chunks. calculate checks the a priori lengths and packs the wanted statistics into an index;
 * compute strips from that request what a priori values already settle, calling itself with the
 * rest; pass then picks one instantiation of accumulate, which reads the data. The counters decide
 * how merge weighs two records, so they have to describe the same finite values as the means and
 * norms beside them.
 */
#include "tarn/statistics/IncrementalSampleStatistics.h"

#include "tarn/statistics/IncrementalWeightedStatistics.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

namespace qv {
namespace k4core {
namespace statistics {
namespace details {

namespace {

using qv::toolbox::exception::ErrMessage;
using qv::toolbox::exception::WrongArgumentException;

// The deviation kinds of one pass: none, around the running mean, around a known mean.
enum Deviation { NoDeviation, RunningDeviation, KnownMeanDeviation };

template <bool MinMax, bool Mean, bool ValueNorm, Deviation Dev>
IncrementalSampleStatistics accumulate(bool rowwise, const linalg::Matrix& x, const linalg::Vector& knownMean) {
  const int64_t d = rowwise ? x.rows : x.cols;
  IncrementalSampleStatistics r(d);
  if (MinMax) {
    // Infinite start values let the first finite value win both comparisons; a component without
    // finite values keeps them.
    r.min = linalg::Vector(d, std::numeric_limits<double>::infinity());
    r.max = linalg::Vector(d, -std::numeric_limits<double>::infinity());
  }
  if (Dev == KnownMeanDeviation) {
    // The clone gives the record its own storage, because merge later writes mean in place.
    r.mean = knownMean.clone();
  } else if (Mean || Dev == RunningDeviation) {
    r.mean = linalg::Vector(d, 0.0);
  }
  if (Dev != NoDeviation) r.deviationNorm = linalg::Vector(d, 0.0);
  if (ValueNorm) r.valueNorm = linalg::Vector(d, 0.0);

  auto take = [&](int64_t k, double v) {
    // Infinite and NaN values return before count grows, so n below counts finite values only and
    // a gap cannot spoil a running mean or norm.
    if (std::isinf(v)) {
      ++r.infCount[k];
      return;
    }
    if (std::isnan(v)) {
      countNanValue(r, k, v);
      return;
    }
    const int64_t n = ++r.count[k];
    if (MinMax) {
      if (v < r.min[k]) r.min[k] = v;
      if (v > r.max[k]) r.max[k] = v;
    }
    if (Mean && Dev == NoDeviation) r.mean[k] = (v - r.mean[k]) / static_cast<double>(n) + r.mean[k];
    if (ValueNorm) r.valueNorm[k] = hyp(std::fabs(r.valueNorm[k]), std::fabs(v));
    if (Dev == RunningDeviation) {
      // delta is measured from the mean before v moves it, and the factor sqrt(1 - 1/n) corrects
      // for that. For 1, 2, 3, 4 the deltas after the first value are 1, 1.5 and 2, adding 0.5,
      // 1.5 and 3 to the squared norm, which ends at 5. At n = 1 the factor is 0.
      const double delta = v - r.mean[k];
      r.mean[k] = delta / static_cast<double>(n) + r.mean[k];
      r.deviationNorm[k] =
          hyp(std::fabs(r.deviationNorm[k]), std::fabs(std::sqrt(1.0 - 1.0 / static_cast<double>(n)) * delta));
    }
    if (Dev == KnownMeanDeviation) r.deviationNorm[k] = hyp(std::fabs(r.deviationNorm[k]), std::fabs(v - r.mean[k]));
  };
  if (rowwise) {
    // Point by point, all components at once: each component takes its values in the same
    // order as one component after another would, and the dependent operations of the
    // components overlap instead of waiting on each other.
    for (int64_t j = 0; j < x.cols; ++j)
      for (int64_t k = 0; k < x.rows; ++k) take(k, x(k, j));
  } else {
    for (int64_t j = 0; j < x.rows; ++j)
      for (int64_t k = 0; k < x.cols; ++k) take(k, x(j, k));
  }
  return r;
}

using Pass = IncrementalSampleStatistics (*)(bool, const linalg::Matrix&, const linalg::Vector&);

// Indexed by min/max + 2 mean + 4 value norm.
template <Deviation Dev, int... I>
constexpr std::array<Pass, 8> passTable(std::integer_sequence<int, I...>) {
  return {&accumulate<(I & 1) != 0, (I & 2) != 0, (I & 4) != 0, Dev>...};
}
// The rows follow the enumerators of Deviation, since pass uses dev as the first subscript;
// reordering one without the other would select the wrong loop.
constexpr std::array<std::array<Pass, 8>, 3> kPasses = {
    passTable<NoDeviation>(std::make_integer_sequence<int, 8>()),
    passTable<RunningDeviation>(std::make_integer_sequence<int, 8>()),
    passTable<KnownMeanDeviation>(std::make_integer_sequence<int, 8>())};

IncrementalSampleStatistics pass(int index, Deviation dev, bool rowwise, const linalg::Matrix& x,
                                 const linalg::Vector& knownMean) {
  return kPasses[dev][static_cast<std::size_t>(index & 7)](rowwise, x, knownMean);
}

// compute reads 1 as finite throughout, 2 as finite in part and 0 as nothing to use; a null record
// takes the last case.
int status(const AprioryStatistics* a, linalg::Vector AprioryStatistics::*member) {
  return a ? finiteStatus(a->*member) : 0;
}

// Entries of the a priori vector that are finite replace those of target.
void overwriteFinite(linalg::Vector& target, const linalg::Vector& apriory) {
  for (int64_t k = 0; k < apriory.size && k < target.size; ++k)
    if (std::isfinite(apriory[k])) target[k] = apriory[k];
}

// index = min/max + 2 mean (without deviation) + 4 value norm + 8 deviation.
IncrementalSampleStatistics compute(bool rowwise, const linalg::Matrix& x, int index, const AprioryStatistics* a) {
  static const linalg::Vector none;
  if ((index & 1) && (status(a, &AprioryStatistics::minimum) != 0 || status(a, &AprioryStatistics::maximum) != 0)) {
    if (status(a, &AprioryStatistics::minimum) == 1 && status(a, &AprioryStatistics::maximum) == 1) {
      IncrementalSampleStatistics r = compute(rowwise, x, index - 1, a);
      r.min = a->minimum.clone();
      r.max = a->maximum.clone();
      return r;
    }
    // Emptying both vectors in the copy makes their status 0, so the recursive call gets past this
    // block instead of repeating it. The extremes then come from the data before finite a priori
    // entries replace them.
    AprioryStatistics inner = *a;
    inner.minimum = linalg::Vector();
    inner.maximum = linalg::Vector();
    IncrementalSampleStatistics r = compute(rowwise, x, index, &inner);
    overwriteFinite(r.min, a->minimum);
    overwriteFinite(r.max, a->maximum);
    return r;
  }
  const int meanStatus = status(a, &AprioryStatistics::mean);
  if (index & 8) {
    if (meanStatus == 0) {
      // The standard deviation is consulted only while no mean is known, and one finite entry
      // drops the norm for all components. calculate never sets bits 2 and 8 together, so the sum
      // cannot carry: 13 becomes 7.
      if (status(a, &AprioryStatistics::standardDeviation) != 0) return compute(rowwise, x, index - 8 + 2, a);
      return pass(index, RunningDeviation, rowwise, x, none);
    }
    if (meanStatus == 1) return pass(index, KnownMeanDeviation, rowwise, x, a->mean);
    // A partly known mean costs two passes: the deviation needs its centre complete before the
    // first value is read.
    linalg::Vector completed = pass(2, NoDeviation, rowwise, x, none).mean;
    overwriteFinite(completed, a->mean);
    return pass(index, KnownMeanDeviation, rowwise, x, completed);
  }
  if ((index & 2) && meanStatus == 1) {
    IncrementalSampleStatistics r = compute(rowwise, x, index - 2, a);
    r.mean = a->mean.clone();
    return r;
  }
  if ((index & 2) && meanStatus == 2) {
    AprioryStatistics inner = *a;
    inner.mean = linalg::Vector();
    IncrementalSampleStatistics r = compute(rowwise, x, index, &inner);
    overwriteFinite(r.mean, a->mean);
    return r;
  }
  return pass(index, NoDeviation, rowwise, x, none);
}

void checkAprioryLength(const linalg::Vector& v, int64_t dimension) {
  if (v.size != 0 && v.size != dimension)
    QV_THROW(WrongArgumentException() << ErrMessage(
                 (qv::toolbox::text::classicFormat("A priori statistics of %1% entries are given for %2% components.") %
                  v.size % dimension)
                     .str()));
}

}  // namespace

IncrementalSampleStatistics::IncrementalSampleStatistics(int64_t dimension) { zeroCounters(*this, dimension); }

bool IncrementalSampleStatistics::isEmpty() const { return noValueCounted(*this); }

double IncrementalSampleStatistics::sampleStandardDeviation(int64_t component) const {
  if (deviationNorm.size == 0 || component >= count.size || count[component] <= 1)
    return std::numeric_limits<double>::quiet_NaN();
  return deviationNorm[component] / std::sqrt(static_cast<double>(count[component] - 1));
}

IncrementalSampleStatistics IncrementalSampleStatistics::calculate(bool rowwise, const linalg::Matrix& sample,
                                                                   bool needMinMax, bool needMean, bool needValueNorm,
                                                                   bool needDeviation,
                                                                   const AprioryStatistics* apriory) {
  if (apriory) {
    const int64_t d = rowwise ? sample.rows : sample.cols;
    checkAprioryLength(apriory->mean, d);
    checkAprioryLength(apriory->standardDeviation, d);
    checkAprioryLength(apriory->maximum, d);
    checkAprioryLength(apriory->minimum, d);
  }
  // The mean bit is dropped when the deviation is wanted, as the deviation passes fill mean
  // anyway; all four flags give 1 + 4 + 8 = 13.
  const int index = (needMinMax ? 1 : 0) + 2 * (needMean && !needDeviation ? 1 : 0) + 4 * (needValueNorm ? 1 : 0) +
                    8 * (needDeviation ? 1 : 0);
  return compute(rowwise, sample, index, apriory);
}

IncrementalSampleStatistics& IncrementalSampleStatistics::merge(const IncrementalSampleStatistics& o) {
  if (o.isEmpty()) return *this;
  // An empty record takes over the other one whole, dimension included, which lets a chunk loop
  // start from dimension 0. Dimensions are therefore compared only after both early returns.
  if (isEmpty()) {
    *this = o;
    return *this;
  }
  checkMergeableDimensions(count.size, o.count.size);
  const int64_t d = count.size;
  mergeExtremes(*this, o);
  if (deviationNorm.size == d && o.deviationNorm.size == d) {
    for (int64_t k = 0; k < d; ++k) {
      const int64_t b = o.count[k], c = count[k];
      if (b == 0) continue;
      // The side with more finite values is the base, so e is at most 0.5 and the base mean moves
      // by at most half of delta.
      const bool thisBase = c >= b;
      const double meanA = thisBase ? mean[k] : o.mean[k], meanB = thisBase ? o.mean[k] : mean[k];
      const double devA = thisBase ? deviationNorm[k] : o.deviationNorm[k];
      const double devB = thisBase ? o.deviationNorm[k] : deviationNorm[k];
      const auto nA = static_cast<double>(thisBase ? c : b), nB = static_cast<double>(thisBase ? b : c);
      if (nB == 0) {
        mean[k] = o.mean[k];
        deviationNorm[k] = o.deviationNorm[k];
        continue;
      }
      const double e = nB / (nA + nB);
      const double delta = meanA - meanB;
      // The distance between the two means enters with weight nA * nB / (nA + nB). Merging 1, 2
      // with 3, 4: delta = -2, e = 0.5, f = 2 and h = 1 give a norm of sqrt(5) and a mean of 2.5.
      const double f = std::sqrt(nA * e) * std::fabs(delta);
      const double h = hyp(std::fabs(devA), std::fabs(devB));
      deviationNorm[k] = hyp(h, f);
      mean[k] = meanA - delta * e;
    }
  } else if (mean.size == d && o.mean.size == d) {
    for (int64_t k = 0; k < d; ++k) {
      const int64_t b = o.count[k];
      if (b != 0)
        mean[k] = ((o.mean[k] - mean[k]) * static_cast<double>(b)) / static_cast<double>(b + count[k]) + mean[k];
    }
  }
  if (valueNorm.size == d && o.valueNorm.size == d)
    for (int64_t k = 0; k < d; ++k) valueNorm[k] = hyp(std::fabs(valueNorm[k]), std::fabs(o.valueNorm[k]));
  // Added last: the loops above need the counts of each side as they were before the merge.
  addCounters(*this, o);
  return *this;
}

}  // namespace details
}  // namespace statistics
}  // namespace k4core
}  // namespace qv
