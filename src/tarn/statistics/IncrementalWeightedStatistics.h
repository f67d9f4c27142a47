#pragma once
// One-pass weighted statistics of the components of a sample of vectors with one weight
// per vector, computed per chunk of a sample and merged chunk after chunk: minimum,
// maximum, weighted mean, weighted population variance, weighted root mean square, the
// numbers of finite, NaN, infinite and marked NaN values, and the total weight. A priori
// statistics fix the mean of a component or its total weight.

#include "linalg/Cblas.h"
#include "linalg/IndexVector.h"
#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/statistics/AprioryStatistics.h"

#include <cstdint>
#include <initializer_list>

namespace qv {
namespace k4core {
namespace statistics {
// The weighted mean of a (weight wa) and c (weight wc): the value of the larger weight plus
// the smaller weight's share of the difference, so that it lies between them for
// non-negative weights; a when both weights are 0, NaN when a weight is NaN.
double mergeWeightedMeans(double a, double wa, double c, double wc);

namespace details {

// How a NaN value is counted (marks as in StatisticsType.h): a false NaN prediction, an
// unpredicted NaN, a value passed over (missing) or only a NaN.
enum class NanKind { Plain, FalsePrediction, Unpredicted, PassedOver };
NanKind classifyNan(double value);

// Counts a NaN value of component k in a record with the five counters of these records.
template <class Record>
void countNanValue(Record& r, int64_t k, double value) {
  switch (classifyNan(value)) {
    case NanKind::PassedOver:
      return;
    case NanKind::FalsePrediction:
      ++r.falseNanPredictionCount[k];
      break;
    case NanKind::Unpredicted:
      ++r.unpredictedNanCount[k];
      break;
    case NanKind::Plain:
      break;
  }
  ++r.nanCount[k];
}

// 0 when no element is finite (an empty vector included), 1 when all are, 2 otherwise.
int finiteStatus(const linalg::Vector& v);

// The parts the weighted and unweighted records share: the five counters, emptiness, the
// merges of extremes and counters.
template <class Record>
void zeroCounters(Record& r, int64_t dimension) {
  if (dimension <= 0) return;
  for (linalg::IndexVector* c :
       {&r.count, &r.nanCount, &r.infCount, &r.falseNanPredictionCount, &r.unpredictedNanCount})
    *c = linalg::IndexVector(dimension, int64_t(0));
}
template <class Record>
bool noValueCounted(const Record& r) {
  for (int64_t i = 0; i < r.count.size; ++i)
    if (r.count[i] != 0 || r.nanCount[i] != 0 || r.infCount[i] != 0) return false;
  return true;
}
// Refuses records of different dimensions (WrongArgumentException).
void checkMergeableDimensions(int64_t dimension, int64_t otherDimension);
// Minimum and maximum over the components the other record has values for.
template <class Record>
void mergeExtremes(Record& t, const Record& o) {
  const int64_t d = t.count.size;
  if (t.min.size == d && o.min.size == d)
    for (int64_t k = 0; k < d; ++k)
      if (o.count[k] != 0 && (t.count[k] == 0 || t.min[k] > o.min[k])) t.min[k] = o.min[k];
  if (t.max.size == d && o.max.size == d)
    for (int64_t k = 0; k < d; ++k)
      if (o.count[k] != 0 && (t.count[k] == 0 || o.max[k] > t.max[k])) t.max[k] = o.max[k];
}
template <class Record>
void addCounters(Record& t, const Record& o) {
  for (int64_t k = 0; k < t.count.size; ++k) {
    t.count[k] += o.count[k];
    t.nanCount[k] += o.nanCount[k];
    t.infCount[k] += o.infCount[k];
    t.falseNanPredictionCount[k] += o.falseNanPredictionCount[k];
    t.unpredictedNanCount[k] += o.unpredictedNanCount[k];
  }
}

// sqrt(p^2 + q^2) for p, q >= 0 without squaring either: q when p is 0.
double hyp(double p, double q);

// The average of x1 and x2 with weights w1 and w2, based on the value of larger weight.
double weightedAverage(double x1, double w1, double x2, double w2);

struct IncrementalWeightedStatistics {
  // Empty unless asked for; one entry per component when present.
  linalg::Vector min;
  linalg::Vector max;
  linalg::Vector mean;
  linalg::Vector variance;
  linalg::Vector rms;
  // Counters, one per component.
  linalg::IndexVector count;
  linalg::IndexVector nanCount;
  linalg::IndexVector infCount;
  linalg::IndexVector falseNanPredictionCount;
  linalg::IndexVector unpredictedNanCount;
  linalg::Vector weight;

  IncrementalWeightedStatistics() = default;
  // Counters and weight of d zeros, the statistics empty.
  explicit IncrementalWeightedStatistics(int64_t dimension);

  // True when no finite, no NaN and no infinite value was counted.
  bool isEmpty() const;

  // The statistics of the sample vectors: the columns of sample (storage CblasColwise) or
  // its rows (CblasRowwise), with one weight per vector. Zero weights pass a vector over;
  // a NaN, infinite or negative weight on a vector with a finite value is refused
  // (WrongDataException). Of the a priori statistics the mean and the weight are read.
  static IncrementalWeightedStatistics calculate(linalg::CBLAS_STOREV storage, const linalg::Matrix& sample,
                                                 const linalg::Vector& weights, bool calculateMinMax,
                                                 bool calculateMean, bool calculateRms, bool calculateVariance,
                                                 const AprioryStatistics* apriory);

  // Adds the statistics of a disjoint part of the same sample, computed with the same
  // selection and the same a priori statistics. Shares buffers with other when this
  // record takes other's members over.
  IncrementalWeightedStatistics& merge(const IncrementalWeightedStatistics& other, const AprioryStatistics* apriory);
};

}  // namespace details
}  // namespace statistics
}  // namespace k4core
}  // namespace qv
