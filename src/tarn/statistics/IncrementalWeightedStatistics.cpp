/*
 * Computes weighted minimum, maximum, mean, variance and root mean square per component in one
 * pass over a chunk, and merges the records of several chunks. The calculate method packs strides,
 * pointers and a priori values into a StatisticsProblem, turns its flags into a table index and
 * runs the template instance found there, whose flags are compile-time constants. The pass keeps
 * running sums per component and divides them afterwards by the total weight, either the observed
 * or the a priori one. A merge needs the a priori statistics that calculate was given, because
 * they decide how the figures of two chunks combine.
 */
#include "tarn/statistics/IncrementalWeightedStatistics.h"

#include "linalg/ScaledSquares.h"
#include "tarn/statistics/StatisticsType.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace qv {
namespace k4core {
namespace statistics {

// For a = 10 with weight 3 and c = 20 with weight 1, q is 0.25 and the result 12.5. A NaN weight
// fails the comparison and reaches the second formula, where q becomes NaN.
double mergeWeightedMeans(double a, double wa, double c, double wc) {
  if (wa >= wc) {
    // Avoids 0 / 0 when both weights are 0, and returns a without reading c, which may be NaN for
    // a component without weight. The other branch has no such shortcut, so callers handle wa == 0
    // themselves.
    if (wc == 0) return a;
    const double q = wc / (wa + wc);
    return q * (c - a) + a;
  }
  const double q = wa / (wa + wc);
  return q * (a - c) + c;
}

namespace details {

namespace {

using qv::toolbox::exception::ErrMessage;
using qv::toolbox::exception::WrongArgumentException;
using qv::toolbox::exception::WrongDataException;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

bool isFinite(double v) { return std::isfinite(v); }

}  // namespace

// An unrecognised mark ends up as Plain, so countNanValue still counts the value as a NaN.
// PassedOver is the one kind that raises no counter at all.
NanKind classifyNan(double value) {
  switch (nanMark(value)) {
    case FalseNaNPredictionMark:
      return NanKind::FalsePrediction;
    case UnpredictedNaNMark:
      return NanKind::Unpredicted;
    case MissingValueMark:
      return NanKind::PassedOver;
    default:
      return NanKind::Plain;
  }
}

int finiteStatus(const linalg::Vector& v) {
  int64_t finite = 0;
  for (int64_t i = 0; i < v.size; ++i) finite += isFinite(v[i]) ? 1 : 0;
  // Must come before the comparison with v.size, otherwise an empty vector would be reported as
  // entirely finite.
  if (finite == 0) return 0;
  return finite == v.size ? 1 : 2;
}

double hyp(double p, double q) { return linalg::details::scaledHypot(p, q); }

void checkMergeableDimensions(int64_t dimension, int64_t otherDimension) {
  if (dimension != otherDimension)
    QV_THROW(WrongArgumentException() << ErrMessage(
                 (qv::toolbox::text::classicFormat("Statistics of %1% and %2% components cannot be merged.") %
                  dimension % otherDimension)
                     .str()));
}

IncrementalWeightedStatistics::IncrementalWeightedStatistics(int64_t dimension) {
  zeroCounters(*this, dimension);
  if (dimension > 0) weight = linalg::Vector(dimension, 0.0);
}

bool IncrementalWeightedStatistics::isEmpty() const { return noValueCounted(*this); }

namespace {

// PrioryKnown applies per component: where the a priori mean is not finite, the mean is still
// computed from the data.
enum Mode { Ignore, Calculate, PrioryKnown };

// Component k of vector j is data[j * vectorStride + k * elementStride]. The pointers are
// borrowed, so the sample and the weights must outlive the calculation.
struct StatisticsProblem {
  int64_t vectorCount = 0;
  int64_t dimension = 0;
  int64_t elementStride = 0;
  int64_t vectorStride = 0;
  const double* data = nullptr;
  const double* weights = nullptr;
  int64_t weightStride = 0;
  linalg::Vector aprioryMean;
  linalg::Vector aprioryWeight;
};

// The weighted sum of squares held as scale^2 * sum.
inline void addScaledSquare(double x, double& sum, double& scale) {
  // Needs x >= 0 and a positive starting scale. From sum 0 and scale 1, x = 3 gives sum 1 and
  // scale 3; x = 4 then gives sum 1.5625 and scale 4, and 16 * 1.5625 = 25. The scale only grows,
  // so the division never meets 0.
  if (x > scale) {
    const double r = scale / x;
    sum = r * r * sum + 1.0;
    scale = x;
  } else {
    const double r = x / scale;
    sum = r * r + sum;
  }
}

// Variance yields the mean as well, whatever Mean says, which is why kMean and kKnownMean exclude
// it and at most one of the four mean constants is true.
template <bool MinMax, Mode Mean, bool Rms, bool Variance>
IncrementalWeightedStatistics doCalculateStatistics(const StatisticsProblem& p) {
  constexpr bool kMean = Mean == Calculate && !Variance;
  constexpr bool kMeanVariance = Variance && Mean != PrioryKnown;
  constexpr bool kKnownMean = Mean == PrioryKnown && !Variance;
  constexpr bool kKnownMeanVariance = Mean == PrioryKnown && Variance;
  constexpr bool kRoot = Rms || kKnownMeanVariance;
  const int64_t d = p.dimension;
  const auto n = static_cast<std::size_t>(d);

  // Per component, m is the running mean, c the weight behind it and m2 the weighted sum of
  // squared deviations from it. ksum and kscale hold the squared deviations from a fixed a priori
  // mean in scaled form.
  std::vector<double> lo, hi, sum, scale, m, c, m2, ksum, kscale;
  std::vector<char> fixed;
  if (MinMax) {
    lo.assign(n, std::numeric_limits<double>::infinity());
    hi.assign(n, -std::numeric_limits<double>::infinity());
  }
  if (Rms) {
    sum.assign(n, 0.0);
    scale.assign(n, 1.0);
  }
  if (kMean || kMeanVariance || kKnownMean || kKnownMeanVariance) {
    m.assign(n, 0.0);
    c.assign(n, 0.0);
  }
  if (kMeanVariance || kKnownMeanVariance) m2.assign(n, 0.0);
  if (kKnownMean || kKnownMeanVariance) {
    fixed.assign(n, 0);
    for (int64_t k = 0; k < d; ++k) fixed[k] = isFinite(p.aprioryMean[k]) ? 1 : 0;
  }
  if (kKnownMeanVariance) {
    ksum.assign(n, 0.0);
    kscale.assign(n, 1.0);
  }
  IncrementalWeightedStatistics r(d);
  std::vector<double> W(n, 0.0);

  const int weightStatus = finiteStatus(p.aprioryWeight);
  // If every a priori weight is 0 the data is not read: the counters stay 0, the record counts as
  // empty, and merge passes it over.
  bool allZero = weightStatus == 1;
  for (int64_t k = 0; allZero && k < p.aprioryWeight.size; ++k) allZero = p.aprioryWeight[k] == 0;

  if (!allZero) {
    for (int64_t j = 0; j < p.vectorCount; ++j) {
      const double w = p.weights[j * p.weightStride];
      // Skips the vector before its values are looked at, so its NaN and infinite values are not
      // counted either.
      if (w == 0) continue;
      const bool valid = isFinite(w) && w > 0;
      const double root = kRoot && valid ? std::sqrt(w) : 0.0;
      const double* x = p.data + j * p.vectorStride;
      for (int64_t k = 0; k < d; ++k) {
        const double v = x[k * p.elementStride];
        // Infinite and NaN values add nothing to W[k], so the total weight can differ between
        // components of the same sample.
        if (std::isinf(v)) {
          ++r.infCount[k];
          continue;
        }
        if (std::isnan(v)) {
          countNanValue(r, k, v);
          continue;
        }
        ++r.count[k];
        // Tested here rather than once per vector, so that an invalid weight is tolerated on a
        // vector without any finite component.
        if (!valid)
          QV_THROW(WrongDataException() << ErrMessage(
                       (qv::toolbox::text::classicFormat(
                            "Invalid weight (%1%) is given for the valid (finite) data vector.") %
                        w)
                           .str()));
        if (MinMax) {
          if (v < lo[k]) lo[k] = v;
          if (v > hi[k]) hi[k] = v;
        }
        if (Rms) addScaledSquare(std::fabs(v) * root, sum[k], scale[k]);
        if (kMean || (kKnownMean && !fixed[k])) {
          c[k] = w + c[k];
          m[k] = (v - m[k]) * w / c[k] + m[k];
        }
        if (kMeanVariance) {
          c[k] = w + c[k];
          // dv must use the mean before its update and m2 the mean after it. Values 2 and 6 with
          // weights 1 and 3 give dv = 12, m = 5 and m2 = 12, hence a variance of 12 / 4 = 3.
          const double dv = (v - m[k]) * w;
          m[k] = dv / c[k] + m[k];
          m2[k] = std::max(m2[k] + (v - m[k]) * dv, 0.0);
        }
        if (kKnownMeanVariance) {
          if (fixed[k]) {
            addScaledSquare(std::fabs(v - p.aprioryMean[k]) * root, ksum[k], kscale[k]);
          } else {
            // The square of the rounded root can differ slightly from w, so c[k] may not equal
            // W[k] exactly; meanAndVariance then takes its general formula.
            const double u = root * root;
            c[k] = u + c[k];
            const double dv = (v - m[k]) * u;
            m[k] = dv / c[k] + m[k];
            m2[k] = m2[k] + (v - m[k]) * dv;
          }
        }
        W[k] += w;
      }
    }
  }

  // From here on a finite a priori weight replaces the observed one as divisor, so a chunk yields
  // its share of the statistics of the whole sample.
  if (weightStatus == 2) {
    for (int64_t k = 0; k < d; ++k)
      if (isFinite(p.aprioryWeight[k])) W[k] = p.aprioryWeight[k];
  } else if (weightStatus == 1) {
    for (int64_t k = 0; k < d; ++k) W[k] = p.aprioryWeight[k];
  }
  for (int64_t k = 0; k < d; ++k) r.weight[k] = W[k];

  auto meanAndVariance = [&](int64_t k, double& mean, double& variance) {
    const double w = W[k];
    if (w == 0) {
      mean = variance = kNaN;
      return;
    }
    // When the divisor w is not the accumulated weight c, the variance is the second moment over w
    // minus the squared mean over w. With c = 4, m = 5, m2 = 12 and w = 8 the mean is 2.5 and the
    // variance 12.5 + 1.5 - 6.25 = 7.75. The maximum keeps the difference from going below 0.
    variance = w == c[k] ? m2[k] / w
                         : std::max(m[k] * m[k] * c[k] / w + m2[k] / w - (m[k] * c[k] / w) * (m[k] * c[k] / w), 0.0);
    mean = (c[k] / w) * m[k];
  };

  if (MinMax) {
    r.min = linalg::Vector(d);
    r.max = linalg::Vector(d);
    for (int64_t k = 0; k < d; ++k) {
      r.min[k] = W[k] == 0 ? kNaN : lo[k];
      r.max[k] = W[k] == 0 ? kNaN : hi[k];
    }
  }
  if (Rms) {
    r.rms = linalg::Vector(d);
    // The scale is multiplied in after the root, so it is never squared and large values do not
    // overflow.
    for (int64_t k = 0; k < d; ++k) r.rms[k] = W[k] == 0 ? kNaN : std::sqrt(sum[k] / W[k]) * scale[k];
  }
  if (kMean || kKnownMean) {
    r.mean = linalg::Vector(d);
    for (int64_t k = 0; k < d; ++k) {
      // A fixed mean is reported as given, even for a component without any weight.
      if (kKnownMean && fixed[k])
        r.mean[k] = p.aprioryMean[k];
      else
        r.mean[k] = W[k] == 0 ? kNaN : (c[k] / W[k]) * m[k];
    }
  }
  if (kMeanVariance) {
    r.mean = linalg::Vector(d);
    r.variance = linalg::Vector(d);
    for (int64_t k = 0; k < d; ++k) meanAndVariance(k, r.mean[k], r.variance[k]);
  }
  if (kKnownMeanVariance) {
    // Components without a fixed mean are written below, and the clone keeps those writes out of
    // the a priori vector.
    r.mean = p.aprioryMean.clone();
    r.variance = linalg::Vector(d);
    for (int64_t k = 0; k < d; ++k) {
      if (fixed[k])
        r.variance[k] = W[k] == 0 ? kNaN : kscale[k] * kscale[k] * ksum[k] / W[k];
      else
        meanAndVariance(k, r.mean[k], r.variance[k]);
    }
  }
  return r;
}

using Instance = IncrementalWeightedStatistics (*)(const StatisticsProblem&);

template <int I>
IncrementalWeightedStatistics computed(const StatisticsProblem& p) {
  return doCalculateStatistics < (I & 1) != 0, (I & 2) ? Calculate : Ignore, (I & 4) != 0, (I & 8) != 0 > (p);
}
template <int I>
IncrementalWeightedStatistics knownMean(const StatisticsProblem& p) {
  return doCalculateStatistics<(I & 1) != 0, PrioryKnown, (I & 4) != 0, (I & 8) != 0>(p);
}
template <int... I>
constexpr std::array<Instance, 16> computedTable(std::integer_sequence<int, I...>) {
  return {&computed<I>...};
}
// Indices with the mean bit set repeat the instance without it: the flag is not read.
template <int... I>
constexpr std::array<Instance, 16> knownMeanTable(std::integer_sequence<int, I...>) {
  return {&knownMean<I & ~2>...};
}
constexpr auto kComputed = computedTable(std::make_integer_sequence<int, 16>());
constexpr auto kKnownMean = knownMeanTable(std::make_integer_sequence<int, 16>());

// An empty vector passes, meaning that nothing is known a priori.
void checkAprioryLength(const linalg::Vector& v, int64_t dimension, const char* what) {
  if (v.size != 0 && v.size != dimension)
    QV_THROW(WrongArgumentException() << ErrMessage(
                 (qv::toolbox::text::classicFormat("The a priori %1% has %2% entries for %3% components.") % what %
                  v.size % dimension)
                     .str()));
}

}  // namespace

IncrementalWeightedStatistics IncrementalWeightedStatistics::calculate(
    linalg::CBLAS_STOREV storage, const linalg::Matrix& sample, const linalg::Vector& weights, bool calculateMinMax,
    bool calculateMean, bool calculateRms, bool calculateVariance, const AprioryStatistics* apriory) {
  StatisticsProblem p;
  // Elements of a row lie next to each other and rows are ld apart, so the components of a column
  // are ld apart. With ld = 2, component 2 of column 1 is at 1 * 1 + 2 * 2 = 5.
  if (storage == linalg::CblasColwise) {
    p.vectorCount = sample.cols;
    p.dimension = sample.rows;
    p.elementStride = sample.ld;
    p.vectorStride = 1;
  } else if (storage == linalg::CblasRowwise) {
    p.vectorCount = sample.rows;
    p.dimension = sample.cols;
    p.elementStride = 1;
    p.vectorStride = sample.ld;
  } else {
    QV_THROW(WrongArgumentException() << ErrMessage("Invalid or unsupported sample storage scheme."));
  }
  // Surplus weights are accepted and not read.
  if (weights.size < p.vectorCount)
    QV_THROW(WrongArgumentException() << ErrMessage(
                 (qv::toolbox::text::classicFormat("%1% weights are given for %2% sample vectors.") % weights.size %
                  p.vectorCount)
                     .str()));
  p.data = sample.data;
  p.weights = weights.data;
  p.weightStride = weights.stride;
  if (apriory) {
    checkAprioryLength(apriory->mean, p.dimension, "mean");
    checkAprioryLength(apriory->weight, p.dimension, "weight");
    p.aprioryMean = apriory->mean;
    p.aprioryWeight = apriory->weight;
  }
  const int index = (calculateMinMax ? 1 : 0) + 4 * (calculateRms ? 1 : 0) + 8 * (calculateVariance ? 1 : 0);
  // One finite a priori mean is enough to choose this table, and the mean is then reported even if
  // calculateMean is false. Otherwise the mean flag adds 2: minimum, maximum, mean and variance
  // give 1 + 2 + 8 = 11.
  if (finiteStatus(p.aprioryMean) != 0) return kKnownMean[static_cast<std::size_t>(index)](p);
  return kComputed[static_cast<std::size_t>(index + 2 * (calculateMean ? 1 : 0))](p);
}

namespace {

// Tells whether a record holds any weighted statistics; one that counted only NaN or infinite
// values has none, although it is not empty.
bool anyUsableWeight(const linalg::Vector& w) {
  for (int64_t k = 0; k < w.size; ++k)
    if (isFinite(w[k]) && w[k] != 0) return true;
  return false;
}

// Bit `bit` of every mode: set where the a priori vector is finite.
void setModeBit(std::vector<int32_t>& modes, const linalg::Vector& v, int32_t bit) {
  const int status = finiteStatus(v);
  for (std::size_t k = 0; k < modes.size(); ++k)
    if (status == 1 || (status == 2 && isFinite(v[static_cast<int64_t>(k)]))) modes[k] |= bit;
}

}  // namespace

// The order of steps matters: extremes need the old counters, the variance needs the old means and
// weights, and the means need the old weights. Hence weights are updated after the statistics and
// counters last.
IncrementalWeightedStatistics& IncrementalWeightedStatistics::merge(const IncrementalWeightedStatistics& o,
                                                                    const AprioryStatistics* apriory) {
  if (o.isEmpty()) return *this;
  if (isEmpty()) {
    *this = o;
    return *this;
  }
  checkMergeableDimensions(count.size, o.count.size);
  const int64_t d = count.size;
  if (anyUsableWeight(o.weight)) {
    // Only the statistics and weights are taken over; the counters of both records are still
    // summed at the end.
    if (!anyUsableWeight(weight)) {
      min = o.min;
      max = o.max;
      mean = o.mean;
      variance = o.variance;
      rms = o.rms;
      weight = o.weight;
    } else {
      mergeExtremes(*this, o);

      // Per component, bit 1 marks a fixed mean and bit 2 a fixed total weight.
      std::vector<int32_t> modes(static_cast<std::size_t>(d), 0);
      if (apriory) {
        setModeBit(modes, apriory->mean, 1);
        setModeBit(modes, apriory->weight, 2);
      }
      if (rms.size == d && o.rms.size == d)
        for (int64_t k = 0; k < d; ++k) {
          const double w1 = weight[k], w2 = o.weight[k];
          if (w1 == 0) {
            rms[k] = o.rms[k];
          } else if (w2 != 0) {
            // With a fixed weight both values were divided by the same total, so their squares
            // simply add: 3 and 4 give 5.
            if (modes[k] & 2)
              rms[k] = hyp(std::fabs(rms[k]), std::fabs(o.rms[k]));
            else
              rms[k] = hyp(std::fabs(std::sqrt(w1) * rms[k]), std::fabs(std::sqrt(w2) * o.rms[k])) / std::sqrt(w1 + w2);
          }
        }
      const bool means = mean.size == d && o.mean.size == d;
      if (variance.size == d && o.variance.size == d && means)
        for (int64_t k = 0; k < d; ++k) {
          const double w1 = weight[k], w2 = o.weight[k];
          const double m1 = mean[k], m2 = o.mean[k], s1 = variance[k], s2 = o.variance[k];
          if (w1 == 0) {
            variance[k] = s2;
          } else if (w2 != 0) {
            switch (modes[k]) {
              case 0: {
                // t and u are the distances of the two means from the merged mean. Means 2 and 6
                // with weights 1 and 3 and no variance give t = -3 and u = 1, and averaging 9 and
                // 1 by weight gives 3.
                const double t = (m1 - m2) * (w2 / (w1 + w2));
                const double u = (m2 - m1) * (w1 / (w1 + w2));
                variance[k] = mergeWeightedMeans(t * t + s1, w1, u * u + s2, w2);
                break;
              }
              case 1:
                // Both variances refer to the same fixed mean, so no shift between means enters.
                variance[k] = mergeWeightedMeans(s1, w1, s2, w2);
                break;
              case 2:
                // Each mean is a share of the total, so second moments add and the squared summed
                // mean is taken off. For values 2 and 6 with weights 1 and 3 and a fixed weight of
                // 4, the shares are means 0.5 and 4.5 and variances 0.75 and 6.75, which give 28 -
                // 25 = 3.
                variance[k] = std::max(m1 * m1 + (s1 + s2) + m2 * m2 - (m1 + m2) * (m1 + m2), 0.0);
                break;
              default:
                // Mean and weight are both fixed, so each variance is already a part of one sum
                // over a common divisor.
                variance[k] = s1 + s2;
            }
          }
        }
      if (means)
        for (int64_t k = 0; k < d; ++k) {
          // Components with a fixed mean (modes 1 and 3) match neither branch and keep their
          // value.
          if (modes[k] == 0)
            mean[k] = weight[k] == 0 ? o.mean[k] : mergeWeightedMeans(mean[k], weight[k], o.mean[k], o.weight[k]);
          else if (modes[k] == 2)
            mean[k] = mean[k] + o.mean[k];
        }
      if (!apriory || finiteStatus(apriory->weight) != 1)
        for (int64_t k = 0; k < d; ++k)
          if (!(modes[k] & 2)) weight[k] += o.weight[k];
    }
  }
  addCounters(*this, o);
  return *this;
}

}  // namespace details
}  // namespace statistics
}  // namespace k4core
}  // namespace qv
