/*
 * Scores class probabilities against integer labels and counts usable labels, output by output.
 * The public functions check shapes, prepare the result vectors and hand the points to accumulate,
 * which sums fixed chunks in parallel, one IncrementalProbabilityStatistics per chunk, and merges
 * them in order. finalize then turns the merged sums into the requested kinds. The result must be
 * prepared before finalize runs, because finalize indexes it by request position and output and
 * skips outputs without classes.
 */
#include "tarn/statistics/ClassificationError.h"

#include "tarn/statistics/ComponentwiseStatistics.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>

namespace qv {
namespace k4core {
namespace statistics {

namespace la = linalg;
namespace par = qv::toolbox::parallel;
namespace ex = qv::toolbox::exception;

namespace {

const double kEps = 2.220446049250313e-16;

// Per-output sums of the classification statistics.
struct IncrementalProbabilityStatistics {
  // Borrowed, not copied: the class counts must outlive these sums and their chunk copies.
  const la::IndexVector* classes;
  std::vector<int64_t> offset;
  std::vector<double> loss, weight;
  std::vector<int64_t> nonFinite, count;

  explicit IncrementalProbabilityStatistics(const la::IndexVector& classCounts)
      : classes(&classCounts),
        offset(static_cast<std::size_t>(classCounts.size), 0),
        loss(offset.size(), 0.0),
        weight(offset.size(), 0.0),
        nonFinite(offset.size(), 0),
        count(offset.size(), 0) {
    // Running sum of the class counts before an output: counts {3, 0, 2} give offsets {0, 3, 3},
    // so class 1 of output 2 is read from column 4.
    for (std::size_t i = 1; i < offset.size(); ++i) offset[i] = offset[i - 1] + (*classes)[static_cast<int64_t>(i - 1)];
  }

  // The class index of a usable label of output i, else -1.
  int64_t label(std::size_t i, double value) const {
    const int64_t c = (*classes)[static_cast<int64_t>(i)];
    // The comparison with trunc drops fractions such as 1.5 but lets infinity through, which the
    // upper bound then drops. With 3 classes the labels 0, 1 and 2 pass and 3 does not.
    if (c <= 0 || std::isnan(value) || value != std::trunc(value) || value < 0 || value >= static_cast<double>(c))
      return -1;
    return static_cast<int64_t>(value);
  }

  void addProbabilities(double w, const double* labels, int64_t incLabels, const double* p) {
    if (w == 0) return;
    for (std::size_t i = 0; i < offset.size(); ++i) {
      const int64_t k = label(i, labels[static_cast<int64_t>(i) * incLabels]);
      if (k < 0) continue;
      const double q = p[offset[i] + k];
      // A NaN or infinite probability would spoil the whole loss sum, so the point goes to
      // nonFinite and adds neither loss, weight nor count.
      if (!std::isfinite(q)) {
        ++nonFinite[i];
        continue;
      }
      loss[i] -= w * std::log(std::max(q, kEps));
      weight[i] += w;
      ++count[i];
    }
  }

  // Works like addProbabilities without a loss. The loss stays 0, so LogLoss comes out as 0
  // wherever the weight is positive.
  void addLabel(double w, const double* labels, int64_t incLabels) {
    if (w == 0) return;
    for (std::size_t i = 0; i < offset.size(); ++i) {
      if (label(i, labels[static_cast<int64_t>(i) * incLabels]) < 0) continue;
      weight[i] += w;
      ++count[i];
    }
  }

  // Both sides must come from the same class counts. Sums of doubles depend on the order of
  // addition, so callers merge in a fixed order to get repeatable bits.
  void merge(const IncrementalProbabilityStatistics& o) {
    for (std::size_t i = 0; i < offset.size(); ++i) {
      if ((*classes)[static_cast<int64_t>(i)] > 0) loss[i] += o.loss[i];
      nonFinite[i] += o.nonFinite[i];
      count[i] += o.count[i];
      weight[i] += o.weight[i];
    }
  }

  void finalize(bool keep, const std::vector<StatisticsType>& request, std::vector<la::Vector>& result) const {
    for (std::size_t i = 0; i < offset.size(); ++i) {
      if ((*classes)[static_cast<int64_t>(i)] <= 0) continue;
      const auto j = static_cast<int64_t>(i);
      for (std::size_t k = 0; k < request.size(); ++k) {
        double& out = result[k][j];
        switch (request[k]) {
          case NaNCount:
          case InfCount:
            if (!keep) out = static_cast<double>(nonFinite[i]);
            break;
          case Count:
            out = static_cast<double>(count[i]);
            break;
          case FalseNaNPredictions:
          case UnpredictedNaNCount:
            if (!keep) out = missingValueNaN();
            break;
          case Weight:
            out = weight[i];
            break;
          case LogLoss:
            // Weighted mean of -log q: q 0.5 with weight 1 and q 0.8 with weight 2 give (0.693 +
            // 0.446) / 3 = 0.380. Without usable points there is no mean, and the division would
            // be 0 / 0.
            out = weight[i] > 0 ? loss[i] / weight[i] : missingValueNaN();
            break;
          default:
            out = missingValueNaN();
        }
      }
    }
  }
};

// The statistics of p points in fixed chunks (independent of the thread count), merged in
// chunk order into total. add(stats, point) adds one point.
template <class Add>
void accumulate(int64_t p, IncrementalProbabilityStatistics& total, const Add& add) {
  if (p <= 0) return;
  // At least 256 points per chunk and at most 32 chunks: 300 points give 2 chunks, of 256 and 44
  // points, and 20000 points give 32 chunks of 625.
  const int64_t length = std::max<int64_t>(256, (p + 31) / 32);
  const int64_t chunks = (p + length - 1) / length;
  // One record per chunk lets the threads add without locks, since chunk c writes to parts[c]
  // alone.
  std::vector<IncrementalProbabilityStatistics> parts(static_cast<std::size_t>(chunks),
                                                      IncrementalProbabilityStatistics(*total.classes));
  par::parallelFor(
      chunks,
      [&](int64_t begin, int64_t end) {
        for (int64_t c = begin; c < end; ++c)
          for (int64_t i = c * length; i < std::min(p, (c + 1) * length); ++i)
            add(parts[static_cast<std::size_t>(c)], i);
      },
      par::planStaticParFor(chunks, 0));
  // Merged after the parallel loop and in index order, so the rounding does not depend on which
  // chunk finished first.
  for (const auto& part : parts) total.merge(part);
}

bool hasClasses(const la::IndexVector& classCounts) {
  for (int64_t i = 0; i < classCounts.size; ++i)
    if (classCounts[i] > 0) return true;
  return false;
}

[[noreturn]] void refuse(const boost::format& message) {
  QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(message.str()));
}

}  // namespace

namespace details {

// A vector of the wrong size is replaced even with keep. One of the right size is refilled in
// place, or left alone with keep.
void prepareClassificationResult(bool keep, std::size_t kinds, int64_t outputs, std::vector<la::Vector>& result) {
  result.resize(kinds);
  for (la::Vector& v : result) {
    if (v.size != outputs)
      v = la::Vector(outputs, missingValueNaN());
    else if (!keep)
      v.fill(missingValueNaN());
  }
}

void accumulateClassificationError(const std::vector<StatisticsType>& request, const la::IndexVector& classCounts,
                                   const la::Matrix& reference, const ProbabilityCallback& probabilities,
                                   const la::Vector& weights, std::vector<la::Vector>& result, bool keep,
                                   const la::IndexVector* subset) {
  checkSubset(subset, reference.rows);
  // countSubset is false, so weights need one entry per row of reference even when a subset is
  // given. A common factor cancels in the log loss, so equal weights are dropped and the points
  // then weigh 1.
  const la::Vector w = ignorableWeights(weights, reference.rows, subset, false) ? la::Vector() : weights;
  int64_t total = 0;
  for (int64_t i = 0; i < classCounts.size; ++i) total += std::max<int64_t>(classCounts[i], 0);
  IncrementalProbabilityStatistics stats(classCounts);
  accumulate(subset ? subset->size : reference.rows, stats, [&](IncrementalProbabilityStatistics& s, int64_t point) {
    const int64_t row = subset ? (*subset)[point] : point;
    // The buffer belongs to a single point, because chunks run concurrently and would overwrite a
    // shared one.
    std::vector<double> p(static_cast<std::size_t>(total));
    probabilities(row, p.data());
    s.addProbabilities(w.size ? w[row] : 1.0, reference.rowPtr(row), 1, p.data());
  });
  stats.finalize(keep, request, result);
}

}  // namespace details

void calculateClassificationError(bool keep, const std::vector<StatisticsType>& request,
                                  const la::IndexVector& classCounts, const la::Matrix& reference,
                                  const la::Matrix& predicted, const la::Vector& weights,
                                  std::vector<la::Vector>& result, const la::IndexVector* subset) {
  int64_t total = 0;
  for (int64_t i = 0; i < classCounts.size; ++i) total += std::max<int64_t>(classCounts[i], 0);
  // Leaves before the shape checks, so without LogLoss the samples are not looked at and result
  // stays untouched.
  if (total == 0 || std::find(request.begin(), request.end(), LogLoss) == request.end()) return;
  if (reference.rows != predicted.rows)
    refuse(qv::toolbox::text::classicFormat(
               "The number of vectors in validation and predicted samples are different: %1% != %2%") %
           reference.rows % predicted.rows);
  if (reference.cols != classCounts.size)
    refuse(qv::toolbox::text::classicFormat(
               "The dimensionality of vectors in validation and predicted samples are different: %1% != %2%") %
           reference.cols % classCounts.size);
  if (predicted.cols != total)
    refuse(qv::toolbox::text::classicFormat(
               "Inconsistent total length of probability vector and dimensionality of predicted sample: %1% != %2%") %
           predicted.cols % total);
  // Comes after the shape checks, so a refused shape leaves result as it was. Wrong weights or a
  // bad subset index are refused later, when result is already prepared.
  details::prepareClassificationResult(keep, request.size(), reference.cols, result);
  if (!hasClasses(classCounts)) return;
  details::accumulateClassificationError(
      request, classCounts, reference,
      [&](int64_t row, double* p) {
        for (int64_t k = 0; k < total; ++k) p[k] = predicted(row, k);
      },
      weights, result, keep, subset);
}

void calculateClassificationSampleStatistics(bool keep, const std::vector<StatisticsType>& request,
                                             const std::vector<la::Matrix>& samples,
                                             const std::vector<la::Vector>& weights, std::vector<la::Vector>& result,
                                             const la::IndexVector& classCounts,
                                             const std::vector<la::IndexVector>& subsets) {
  details::prepareClassificationResult(keep, request.size(), classCounts.size, result);
  IncrementalProbabilityStatistics stats(classCounts);
  for (std::size_t s = 0; s < samples.size(); ++s) {
    const la::Matrix& labels = samples[s];
    if (labels.cols != classCounts.size)
      refuse(qv::toolbox::text::classicFormat(
                 "The dimensionality of vectors in validation and predicted samples are different: %1% != "
                 "%2%") %
             labels.cols % classCounts.size);
    // Null stands for all rows. An empty subset passed on as it is would give accumulate 0 points
    // and add nothing for this sample.
    const la::IndexVector* subset = subsets.size() == samples.size() && subsets[s].size != 0 ? &subsets[s] : nullptr;
    details::checkSubset(subset, labels.rows);
    const la::Vector given = weights.size() == samples.size() ? weights[s] : la::Vector();
    const la::Vector w = details::ignorableWeights(given, labels.rows, subset, false) ? la::Vector() : given;
    IncrementalProbabilityStatistics part(classCounts);
    accumulate(subset ? subset->size : labels.rows, part, [&](IncrementalProbabilityStatistics& st, int64_t point) {
      const int64_t row = subset ? (*subset)[point] : point;
      st.addLabel(w.size ? w[row] : 1.0, labels.rowPtr(row), 1);
    });
    stats.merge(part);
  }
  stats.finalize(keep, request, result);
}

void calculateClassificationSampleStatistics(bool keep, const std::vector<StatisticsType>& request,
                                             const la::Matrix& sample, const la::Vector& weights,
                                             std::vector<la::Vector>& result, const la::IndexVector& classCounts,
                                             const la::IndexVector* subset) {
  // A null subset becomes an empty list, whose size differs from that of the single sample, so no
  // subset is looked up.
  calculateClassificationSampleStatistics(
      keep, request, {sample}, {weights}, result, classCounts,
      subset ? std::vector<la::IndexVector>{*subset} : std::vector<la::IndexVector>{});
}

}  // namespace statistics
}  // namespace k4core
}  // namespace qv
