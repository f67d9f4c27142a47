/*
 * Turns repeated evaluations of the underlying problem into objective estimates. defineFunctions
 * first looks for usable samples, supplied by the caller or kept from the thread's last point, and
 * fromSamples derives the result from them algebraically. Otherwise evaluate works through the
 * sample in chunks and updates running means. Both paths can leave one sample out, while evaluate
 * stores means over all N samples, so that later leave-one-out requests can start from them.
 */
#include "opt/stochastic/ObjectiveEstimator.h"

#include "opt/common/Numerics.h"
#include "opt/stochastic/SampleChunks.h"
#include "toolbox/text/ClassicStream.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <utility>

namespace qx::opt {

namespace {

constexpr double kDispersionFloor = 2.220446049250313e-12;

// Rounding can push the difference slightly below 0, hence the clamp. The floor keeps the result
// positive: equal samples give sqrt(2.22e-12), about 1.5e-6.
double dispersion(double meanOfSquares, double mean) {
  return std::sqrt(std::max(0.0, meanOfSquares - mean * mean) + kDispersionFloor);
}

}  // namespace

ObjectiveEstimator::ObjectiveEstimator(const StochasticLayout& layout, std::shared_ptr<UserProblemInterface> problem,
                                       LoggerPtr logger, LoggerDataPtr loggerData)
    : layout_(layout), problem_(std::move(problem)), logger_(std::move(logger)), loggerData_(std::move(loggerData)) {}

// Sizes the stored samples only: the mean-variance type still requests K responses per sample and
// writes two outputs.
int32_t ObjectiveEstimator::responses() const {
  return layout_.type == STOCHASTIC_PROBLEM_MEAN_VARIANCE ? 1 : layout_.objectivesCount;
}

bool ObjectiveEstimator::defineFunctions(const double* x, double* out, bool full, int skipIndex,
                                         Eigen::MatrixXd* samplesIo, Eigen::VectorXd* meansIo) {
  const int32_t n = layout_.variablesCount, K = layout_.objectivesCount, N = layout_.sampleSize, R = responses();
  // Leaving out the only sample would leave nothing to average.
  if (skipIndex < 0 || skipIndex >= N || N < 2) skipIndex = -1;
  // evaluate multiplies the old mean by weight 0 at the first sample, so the outputs must start
  // finite; a leftover NaN would persist.
  std::fill(out, out + K, 0.0);
  Storage& s = storage_.local();
  // The point must match exactly, and a full evaluation also serves a cheap request but not the
  // reverse. A point with a NaN coordinate never matches itself and is evaluated again.
  const bool reusable = int32_t(s.point.size()) == n && std::equal(s.point.begin(), s.point.end(), x) &&
                        (s.full || !full) && s.samples.rows() == R && s.samples.cols() == N && s.means.size() == R;
  if (!reusable) {
    s.point.assign(x, x + n);
    s.full = full;
    s.samples = Eigen::MatrixXd::Zero(R, N);
    s.means = Eigen::VectorXd::Zero(R);
  }
  const bool supplied = samplesIo && samplesIo->rows() == R && samplesIo->rows() > 0;
  if (supplied) {
    // Supplied samples replace the thread's storage for x, so with N columns they also serve a
    // later request at x that brings none.
    s.samples = *samplesIo;
    s.means = meansIo ? *meansIo : Eigen::VectorXd(s.samples.rowwise().mean());
  }
  if (supplied || reusable) {
    fromSamples(s, out, skipIndex);
    if (!supplied) {
      if (samplesIo) *samplesIo = s.samples;
      if (meansIo) *meansIo = s.means;
    }
    return true;
  }
  if (!evaluate(x, s, out, full, skipIndex)) {
    std::fill(out, out + K, std::numeric_limits<double>::quiet_NaN());
    // The point was recorded before the evaluation, so without this reset the next request at x
    // would reuse half-filled samples.
    s = Storage();
    // An emptied matrix has no rows, so passing it in again asks for output instead of supplying
    // samples.
    if (samplesIo) samplesIo->resize(0, 0);
    if (meansIo) meansIo->resize(0);
    logDebug(logger_, loggerData_, "defineFunctions: got UNDEFINED underlying responses!");
    return false;
  }
  // Up to here out[1] holds the mean of squares over the counted samples, not yet a dispersion.
  if (layout_.type == STOCHASTIC_PROBLEM_MEAN_VARIANCE) out[1] = dispersion(out[1], out[0]);
  if (samplesIo) *samplesIo = s.samples;
  if (meansIo) *meansIo = s.means;
  if (logger_ && logger_->isEnabled(LoggingLevelEnum::Trace, loggerData_)) {
    Eigen::VectorXd spread(R);
    for (int32_t l = 0; l < R; ++l)
      spread[l] = std::sqrt(std::max(0.0, s.samples.row(l).array().square().mean() - s.means[l] * s.means[l]));
    qv::toolbox::text::ClassicStringStream text;
    text << "Coordinates:  " << vectorSummaryString(layout_.reformulatedVariablesCount(), x)
         << "Objectives mean:  " << vectorSummaryString(s.means) << "Objectives disp:  " << vectorSummaryString(spread);
    logTrace(logger_, loggerData_, text.str());
  }
  return true;
}

// One iterator serves all chunks in turn. out averages the counted samples and s.means all of
// them; after a false return both may be partly filled, and the caller discards them.
bool ObjectiveEstimator::evaluate(const double* x, Storage& s, double* out, bool full, int skipIndex) {
  const int32_t K = layout_.objectivesCount, N = layout_.sampleSize;
  const bool meanVariance = layout_.type == STOCHASTIC_PROBLEM_MEAN_VARIANCE;
  const SampleIteratorPtr sample = sampleStreamOf(*problem_);
  const int32_t chunk = sampleChunkLength(layout_.querySize, N);
  std::vector<double> buffer;
  double accumulated = 0.0, included = 0.0;
  for (int32_t first = 0; first < N; first += chunk) {
    const int32_t length = std::min(chunk, N - first);
    const bool finite = evaluateSampleChunk(*problem_, true, x, sample, length, K,
                                            full ? nullptr : layout_.cheapObjectives.data(), buffer);
    // The mean-variance type checks only the response it keeps.
    if (!meanVariance && !finite) return false;
    // Each chunk is folded in from its last sample to its first, but column j still follows the
    // sample's position: with chunks of 4, the second fills columns 7, 6, 5, 4.
    for (int32_t k = length - 1; k >= 0; --k) {
      const int32_t j = first + k;
      const double* y = buffer.data() + std::size_t(k) * K;
      const bool counted = j != skipIndex;
      if (meanVariance) {
        if (!Numerics::isFinite(y[0])) return false;
        s.samples(0, j) = y[0];
        // Running mean weighted by the samples seen so far: 2 then 4 gives (0 · 0 + 2) / 1 = 2,
        // then (1 · 2 + 4) / 2 = 3.
        s.means[0] = (accumulated * s.means[0] + y[0]) / (accumulated + 1.0);
        if (counted) {
          out[0] = (included * out[0] + y[0]) / (included + 1.0);
          out[1] = (included * out[1] + y[0] * y[0]) / (included + 1.0);
        }
      } else {
        for (int32_t l = 0; l < K; ++l) {
          s.samples(l, j) = y[l];
          s.means[l] = (accumulated * s.means[l] + y[l]) / (accumulated + 1.0);
          if (counted) out[l] = (included * out[l] + y[l]) / (included + 1.0);
        }
      }
      accumulated += 1.0;
      if (counted) included += 1.0;
    }
  }
  return true;
}

void ObjectiveEstimator::fromSamples(const Storage& s, double* out, int skipIndex) const {
  const double N = double(s.samples.cols());
  if (layout_.type == STOCHASTIC_PROBLEM_MEAN_VARIANCE) {
    const double m = s.means[0];
    const double squares = s.samples.row(0).array().square().sum();
    out[0] = m;
    out[1] = dispersion(squares / N, m);
    if (skipIndex >= 0 && skipIndex < s.samples.cols()) {
      const double ys = s.samples(0, skipIndex);
      // Equals (N · m − ys) / (N − 1). For samples 0 to 7 without the 7: 3.5 + (3.5 − 7) / 7 = 3.
      out[0] = m + (m - ys) / (N - 1.0);
      // Continuing that example, the squares sum to 140, and (140 − 49) / 7 − 3² leaves a variance
      // of 4.
      out[1] = dispersion((squares - ys * ys) / (N - 1.0), out[0]);
    }
    return;
  }
  for (int32_t l = 0; l < int32_t(s.means.size()); ++l) {
    out[l] = s.means[l];
    // The same shift of the mean, applied to each objective on its own.
    if (skipIndex >= 0 && skipIndex < s.samples.cols()) out[l] += (out[l] - s.samples(l, skipIndex)) / (N - 1.0);
  }
}

}  // namespace qx::opt
