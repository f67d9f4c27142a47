/*
 * Turns one pass over the sample into the reformulated constraint values: expectation means first,
 * then one psi per chance side from the chance estimator. A request first checks the calling
 * thread's storage. Data that fit the point, or that the caller supplies, skip the pass, and
 * otherwise the samples are evaluated in chunks, averaged and sorted per side. Stored means cover
 * the whole sample even when one is left out, so later requests can leave out another without
 * evaluating. Only the record of the least violating design is shared between threads, under a
 * mutex, and only fresh passes over the whole sample compete for it.
 */
#include "opt/stochastic/ConstraintEstimator.h"

#include "opt/common/Numerics.h"
#include "opt/stochastic/SampleChunks.h"
#include "toolbox/text/ClassicStream.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <utility>

namespace qx::opt {

double maximalRelativeViolation(const double* values, const double* lower, const double* upper, int count) {
  double worst = -std::numeric_limits<double>::infinity();
  for (int i = 0; i < count; ++i) {
    // The running worst must stay the first argument: an infinite bound gives inf/inf = NaN, and
    // std::max then returns its first argument, so that side drops out. With value 3 and upper
    // bound 2 the term is 1/2 = 0.5.
    worst = std::max(worst, (lower[i] - values[i]) / std::max(1.0, std::fabs(lower[i])));
    worst = std::max(worst, (values[i] - upper[i]) / std::max(1.0, std::fabs(upper[i])));
  }
  return worst;
}

ConstraintEstimator::ConstraintEstimator(const StochasticLayout& layout, std::shared_ptr<UserProblemInterface> problem,
                                         ChanceEstimator& chances, LoggerPtr logger, LoggerDataPtr loggerData)
    : layout_(layout),
      problem_(std::move(problem)),
      chances_(chances),
      logger_(std::move(logger)),
      loggerData_(std::move(loggerData)) {}

bool ConstraintEstimator::prepare(const double* x, bool full, Storage& w) const {
  const int32_t n = layout_.variablesCount, N = layout_.sampleSize;
  const int32_t nE = layout_.expectationCount(), nS = layout_.sidesCount();
  const bool sidesFit =
      int32_t(w.sides.size()) == nS &&
      std::all_of(w.sides.begin(), w.sides.end(), [&](const auto& s) { return int32_t(s.size()) == N; });
  const uint64_t generation = chances_.scalingsGeneration();
  // Only the first n coordinates are compared, so a point that differs just in its auxiliary t
  // keeps its samples. Full data also serve a cheap request, whose output then carries the real
  // expensive shares. Side distances contain the C-scalings, hence the generation check.
  if (w.generation == generation && int32_t(w.point.size()) == n && std::equal(w.point.begin(), w.point.end(), x) &&
      (w.full || !full) && w.samples.rows() == nE && (nE == 0 || w.samples.cols() == N) && sidesFit &&
      w.means.size() == nE)
    return true;
  // The storage is labelled with x before it is filled, so a failed evaluation has to discard it.
  w.point.assign(x, x + n);
  w.full = full;
  w.generation = generation;
  if (nE > 0) {
    if (w.samples.rows() != nE || w.samples.cols() != N) w.samples = Eigen::MatrixXd::Zero(nE, N);
    if (w.means.size() != nE) w.means = Eigen::VectorXd::Zero(nE);
  }
  if (!sidesFit) w.sides.assign(nS, std::vector<SideSample>(N, SideSample{0.0, -1, -1}));
  return false;
}

bool ConstraintEstimator::defineConstraints(const double* x, double* out, bool full, bool updateStatistics,
                                            int skipIndex, Eigen::MatrixXd* samplesIo, Sides* sidesIo,
                                            Eigen::VectorXd* meansIo, double* chanceEstimates,
                                            double* chanceFrequencies) {
  const int32_t N = layout_.sampleSize, nE = layout_.expectationCount(), nS = layout_.sidesCount();
  const int32_t mPrime = layout_.constraintsCount;
  // Leaving a sample out divides by N - 1, so it needs at least two samples.
  if (skipIndex < 0 || skipIndex >= N || N < 2) skipIndex = -1;
  // The running means in evaluate start from these zeros; a NaN or infinity left in out would
  // survive even a weight of zero.
  std::fill(out, out + mPrime, 0.0);
  Storage& w = storage_.local();
  const bool reusable = prepare(x, full, w);
  const bool supplied = samplesIo && sidesIo && meansIo && samplesIo->rows() == nE && int32_t(sidesIo->size()) == nS &&
                        meansIo->size() == nE;
  // Supplied data become this thread's stored data for x, and a later call at x reuses them. The
  // sides are not sorted here, so they must arrive sorted and ranked.
  if (supplied) {
    w.samples = *samplesIo;
    w.sides = *sidesIo;
    w.means = *meansIo;
  }
  if (supplied || reusable) {
    fromStorage(w, out, skipIndex);
    if (nS > 0) {
      ChanceEstimator::Outputs outputs;
      outputs.psi = out + nE;
      outputs.estimates = chanceEstimates;
      outputs.frequencies = chanceFrequencies;
      chances_.estimate(x, w.sides, updateStatistics, skipIndex, skipIndex < 0, outputs);
    }
    if (!supplied) {
      if (samplesIo) *samplesIo = w.samples;
      if (sidesIo) *sidesIo = w.sides;
      if (meansIo) *meansIo = w.means;
    }
    return true;
  }
  if (!evaluate(x, w, out, full, skipIndex)) {
    std::fill(out, out + mPrime, std::numeric_limits<double>::quiet_NaN());
    // The storage is partly overwritten but already labelled with x; without the reset the next
    // call at x could reuse it. The emptied outputs likewise stop matching a non-empty shape, so
    // passing them back does not count as supplying data.
    w = Storage();
    if (samplesIo) samplesIo->resize(0, 0);
    if (meansIo) meansIo->resize(0);
    if (sidesIo) sidesIo->clear();
    logDebug(logger_, loggerData_, "defineConstraints: got UNDEFINED underlying responses!");
    return false;
  }
  if (nS > 0) {
    ChanceEstimator::Outputs outputs;
    outputs.psi = out + nE;
    outputs.estimates = chanceEstimates;
    outputs.frequencies = chanceFrequencies;
    chances_.estimate(x, w.sides, updateStatistics, skipIndex, skipIndex < 0, outputs);
  }
  if (samplesIo) *samplesIo = w.samples;
  if (sidesIo) *sidesIo = w.sides;
  if (meansIo) *meansIo = w.means;
  if (skipIndex < 0) recordFeasibility(x, out);
  return true;
}

bool ConstraintEstimator::evaluate(const double* x, Storage& w, double* out, bool full, int skipIndex) {
  const int32_t N = layout_.sampleSize, m = layout_.underlyingConstraintsCount;
  const int32_t nE = layout_.expectationCount(), nS = layout_.sidesCount();
  const std::vector<double> c = chances_.cScalings();
  std::vector<double> meanSquares(nE, 0.0), sideMean(nS, 0.0), sideSquare(nS, 0.0), share(nS, 0.0);
  const SampleIteratorPtr sample = sampleStreamOf(*problem_);
  const int32_t batch = sampleChunkLength(layout_.querySize, N);
  std::vector<double> g;
  double processed = 0.0, included = 0.0;
  // At count 0 the old mean has weight zero, so finite means left from an earlier point need no
  // clearing.
  const auto running = [](double& mean, double value, double count) { mean = (count * mean + value) / (count + 1.0); };
  for (int32_t first = 0; first < N; first += batch) {
    const int32_t b = std::min(batch, N - first);
    if (!evaluateSampleChunk(*problem_, false, x, sample, b, m, full ? nullptr : layout_.cheapConstraints.data(), g))
      return false;
    // Results are stored by sample index j, so the backward walk through a chunk affects the
    // averages only in rounding.
    for (int32_t k = b - 1; k >= 0; --k) {
      const int32_t j = first + k;
      const double* values = g.data() + std::size_t(k) * m;
      for (int32_t e = 0; e < nE; ++e) {
        const auto& r = layout_.expectationConstraints[e];
        double value = values[r.index];
        // An expensive chance becomes an indicator whose mean is the violation share: three
        // violating samples of eight give 0.375.
        if (r.type == StochasticLayout::EXPENSIVE_CHANCE)
          value = maximalRelativeViolation(&values[r.index], &r.lower, &r.upper, 1) > layout_.constraintsTolerance
                      ? 1.0
                      : 0.0;
        w.samples(e, j) = value;
        running(w.means[e], value, processed);
        running(meanSquares[e], value * value, processed);
      }
      for (int32_t i = 0; i < nS; ++i) {
        const auto& s = layout_.chanceSides[i];
        // Positive means beyond the bound, relative to its size. For an upper side with bound 3
        // and scaling 1, a value of 3.6 gives 0.6/3 = 0.2.
        const double z = s.side * c[i] * (values[s.index] - s.bound) / std::max(std::fabs(s.bound), 1.0);
        w.sides[i][j].value = z;
        w.sides[i][j].sample = j;
        running(sideMean[i], z, processed);
        running(sideSquare[i], z * z, processed);
        running(share[i], z >= 0.0 ? 1.0 : 0.0, processed);
      }
      processed += 1.0;
      // The left-out sample is missing from out alone; it still enters the stored samples, means
      // and sides.
      if (j != skipIndex && nE > 0) {
        for (int32_t e = 0; e < nE; ++e) running(out[e], w.samples(e, j), included);
        included += 1.0;
      }
    }
  }
  for (auto& side : w.sides) {
    std::sort(side.begin(), side.end(), [](const SideSample& a, const SideSample& b) { return a.value < b.value; });
    // The rank in entry k belongs to sample k, not to the distance sorted into that entry.
    // Distances 0.5, -1, 0.2 sort to samples 1, 2, 0 and give ranks 2, 0, 1.
    for (std::size_t p = 0; p < side.size(); ++p) side[side[p].sample].rank = int(p);
  }
  if (logger_ && logger_->isEnabled(LoggingLevelEnum::Trace, loggerData_)) {
    const auto spread = [](const std::vector<double>& squares, const auto& means) {
      Eigen::VectorXd d(squares.size());
      // Rounding can push the difference slightly below zero when the values hardly vary, so it is
      // clamped before the root.
      for (std::size_t i = 0; i < squares.size(); ++i)
        d[i] = std::sqrt(std::max(0.0, squares[i] - means[i] * means[i]));
      return d;
    };
    const auto vec = [](const std::vector<double>& v) { return Eigen::Map<const Eigen::VectorXd>(v.data(), v.size()); };
    qv::toolbox::text::ClassicStringStream text;
    text << "Coordinates:  " << vectorSummaryString(layout_.reformulatedVariablesCount(), x);
    if (nE > 0)
      text << "\nExpectations mean:  " << vectorSummaryString(w.means)
           << "\nExpectations disp:  " << vectorSummaryString(spread(meanSquares, w.means));
    if (nS > 0)
      text << "\nChances mean:  " << vectorSummaryString(vec(sideMean))
           << "\nChances disp:  " << vectorSummaryString(spread(sideSquare, sideMean))
           << "\nChances prob:  " << vectorSummaryString(vec(share));
    logTrace(logger_, loggerData_, text.str());
  }
  return true;
}

void ConstraintEstimator::fromStorage(const Storage& w, double* out, int skipIndex) const {
  const double N = double(layout_.sampleSize);
  for (int32_t e = 0; e < layout_.expectationCount(); ++e) {
    out[e] = w.means[e];
    // Removes one summand from the mean without a new sum: with N = 8, mean 0.375 and sample value
    // 1, the result is 0.375 - 0.625/7 = 2/7.
    if (skipIndex >= 0) out[e] += (out[e] - w.samples(e, skipIndex)) / (N - 1.0);
  }
}

void ConstraintEstimator::recordFeasibility(const double* x, const double* out) {
  const int32_t mPrime = layout_.constraintsCount;
  const double v = std::max(
      0.0, maximalRelativeViolation(out, layout_.constraintsLower.data(), layout_.constraintsUpper.data(), mPrime));
  std::lock_guard<std::mutex> lock(feasibleMutex_);
  // Violations are clamped at zero, so feasible designs tie and the latest one replaces the
  // earlier. The point is kept with all reformulated coordinates, including any auxiliary t.
  if (bestViolation_ >= v) {
    bestViolation_ = v;
    mostFeasible_.point.assign(x, x + layout_.reformulatedVariablesCount());
    mostFeasible_.values.assign(out, out + mPrime);
  }
}

bool ConstraintEstimator::mostFeasible(Design& design, double& violation) const {
  std::lock_guard<std::mutex> lock(feasibleMutex_);
  // An empty point marks that nothing was recorded; both outputs then stay untouched.
  if (mostFeasible_.point.empty()) return false;
  design = mostFeasible_;
  violation = bestViolation_;
  return true;
}

}  // namespace qx::opt
