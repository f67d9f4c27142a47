/*
 * Turns the sorted distance samples of the chance sides into psi, t, probability estimates and
 * derivatives, and keeps the last full result per thread. A request passes through estimate, which
 * reuses the stored values when point and scalings are unchanged and otherwise runs the smoothing
 * on each side; a request that leaves a sample out is derived from those full values without
 * overwriting them. sideValue and isSideExtremal read the same thread storage, so estimate must
 * have run on that thread first. Replacing the scalings or clearing the statistics only raises a
 * counter, which each thread compares with its own copy at its next access.
 */
#include "opt/stochastic/ChanceEstimator.h"

#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>

namespace qx::opt {

namespace {

// Absolute bound on the stored slope of psi in t, below which isSideExtremal takes the side's t as
// stationary.
constexpr double kExtremalSlope = 1.1920928955078125e-10;
// From this sample size on, leaving one sample out does not force new estimates.
constexpr int32_t kLargeSample = 10000;

// A null target means the value is not wanted; otherwise the caller's array must hold as many
// entries as the vector.
void copyOut(double* out, const std::vector<double>& values) {
  if (out) std::copy(values.begin(), values.end(), out);
}

}  // namespace

// The scalings are copied out of the layout, so setScalings changes the estimator's own vectors
// and leaves the layout as it was.
ChanceEstimator::ChanceEstimator(const StochasticLayout& layout, LoggerPtr logger, LoggerDataPtr loggerData)
    : layout_(layout),
      smoothing_(layout.regulator, std::move(logger), std::move(loggerData)),
      rScalings_(layout.rScalings),
      cScalings_(layout.cScalings) {}

// Returns a copy made under the shared lock, so a caller can go on using it while another thread
// replaces the scalings.
std::vector<double> ChanceEstimator::rScalings() const {
  std::shared_lock<std::shared_mutex> lock(scalingsMutex_);
  return rScalings_;
}

std::vector<double> ChanceEstimator::cScalings() const {
  std::shared_lock<std::shared_mutex> lock(scalingsMutex_);
  return cScalings_;
}

void ChanceEstimator::setScalings(const std::vector<double>& r, const std::vector<double>& c) {
  std::unique_lock<std::shared_mutex> lock(scalingsMutex_);
  rScalings_ = r;
  cScalings_ = c;
  // Raised while the lock is still held. Storage stamped with the earlier number no longer
  // matches, so the next estimate recomputes even at an unchanged point.
  generation_.fetch_add(1);
}

// Makes or reuses the thread's full estimates, then fills the wanted outputs from them or from a
// version without one sample. In mode EXTENDED x carries the nS values of t behind its first n
// coordinates; otherwise only those n are read.
void ChanceEstimator::estimate(const double* x, const std::vector<std::vector<SideSample>>& samples,
                               bool updateStatistics, int skipIndex, bool allowRestart, const Outputs& outputs) {
  const int32_t nS = layout_.sidesCount();
  // Must precede samples.front() below, which needs at least one side.
  if (nS == 0) return;
  const int32_t n = layout_.variablesCount;
  const bool extended = layout_.mode == StochasticLayout::EXTENDED;
  const std::vector<double> r = rScalings();
  const uint64_t generation = generation_.load();
  Storage& s = storage_.local();
  // An index past the sample leaves nothing out: with 100 samples, skipIndex 100 becomes −1 and
  // the full estimates are returned.
  if (skipIndex >= int32_t(samples.front().size())) skipIndex = -1;
  if (skipIndex >= 0) {
    // Estimates without one sample never replace the full ones of the point (the gradients'
    // leave-one-out corrections start from those): the full ones are made or reused first.
    estimate(x, samples, false, -1, false, {});
    // The recursive call has filled the storage that s refers to, and both branches start from it.
    // It was told not to update the statistics, so the request is counted once, below.
    if (layout_.sampleSize >= kLargeSample)
      leaveOneOut(s, samples, r, skipIndex, outputs);
    else
      searchWithout(s, samples, r, skipIndex, outputs);
    if (updateStatistics) updateTuningStatistics(s, samples, r, skipIndex);
    return;
  }

  const auto sized = [&](const std::vector<double>& v) { return int32_t(v.size()) == nS; };
  // A thread's new storage has generation 0 while the counter starts at 1, so it can't be mistaken
  // for a finished estimate.
  bool reusable = s.generation == generation &&
                  int32_t(s.point.size()) == n && std::equal(s.point.begin(), s.point.end(), x) && sized(s.t) &&
                  sized(s.psi) && sized(s.estimates) && sized(s.frequencies) && sized(s.slopes) && sized(s.curvatures);
  // In mode EXTENDED t is part of the design, so the same coordinates with another t need a new
  // evaluation.
  if (reusable && extended) reusable = std::equal(s.t.begin(), s.t.end(), x + n);
  if (!reusable) {
    s.point.assign(x, x + n);
    s.generation = generation;
    // Only a missing or wrongly sized t is set to −1, which asks for the crude guess. Otherwise
    // the t of the previous point stays as the start of the next search.
    if (!sized(s.t)) s.t.assign(nS, -1.0);
    if (extended) s.t.assign(x + n, x + n + nS);
    for (auto* v : {&s.psi, &s.estimates, &s.frequencies, &s.slopes, &s.curvatures}) v->resize(nS, 0.0);
    for (int32_t i = 0; i < nS; ++i) {
      const double alpha = layout_.chanceSides[i].threshold;
      ChanceSideState state;
      state.t = s.t[i];
      const bool hadT = state.t >= 0.0;
      double psi = smoothing_.estimateSide(state, samples[i], r[i], alpha, -1, extended);
      // outputs.psi is read here as input, before copyOut overwrites it: a positive entry asks for
      // a second search from the crude guess. The second result replaces the first without
      // comparison. A side that had no t is skipped, since its first search already began from the
      // crude guess.
      if (!extended && allowRestart && hadT && outputs.psi && outputs.psi[i] > 0.0) {
        state.t = -1.0;
        psi = smoothing_.estimateSide(state, samples[i], r[i], alpha, -1, false);
      }
      s.t[i] = state.t;
      s.psi[i] = psi;
      s.estimates[i] = state.estimate;
      s.frequencies[i] = state.frequency;
      s.slopes[i] = state.slope;
      s.curvatures[i] = state.curvature;
    }
  }
  copyOut(outputs.t, s.t);
  copyOut(outputs.psi, s.psi);
  copyOut(outputs.estimates, s.estimates);
  copyOut(outputs.frequencies, s.frequencies);
  copyOut(outputs.slopes, s.slopes);
  copyOut(outputs.curvatures, s.curvatures);
  // Runs for reused estimates too, so a repeated request at the same point counts again in the
  // statistics.
  if (updateStatistics) updateTuningStatistics(s, samples, r, skipIndex);
}

// Works on a local state, so the stored full t is the starting point for every skipped sample and
// is never moved. In mode EXTENDED t stays fixed and psi is only evaluated there.
void ChanceEstimator::searchWithout(const Storage& s, const std::vector<std::vector<SideSample>>& samples,
                                    const std::vector<double>& r, int skipIndex, const Outputs& outputs) const {
  const bool extended = layout_.mode == StochasticLayout::EXTENDED;
  for (int32_t i = 0; i < layout_.sidesCount(); ++i) {
    ChanceSideState state;
    state.t = s.t[i];
    const double psi =
        smoothing_.estimateSide(state, samples[i], r[i], layout_.chanceSides[i].threshold, skipIndex, extended);
    if (outputs.t) outputs.t[i] = state.t;
    if (outputs.psi) outputs.psi[i] = psi;
    if (outputs.estimates) outputs.estimates[i] = state.estimate;
    if (outputs.frequencies) outputs.frequencies[i] = state.frequency;
    if (outputs.slopes) outputs.slopes[i] = state.slope;
    if (outputs.curvatures) outputs.curvatures[i] = state.curvature;
  }
}

void ChanceEstimator::leaveOneOut(const Storage& s, const std::vector<std::vector<SideSample>>& samples,
                                  const std::vector<double>& r, int skipIndex, const Outputs& outputs) const {
  // The left-out summand taken out of the stored means at the stored t, so that the
  // replicates differ from the full estimate without a new search.
  const double offset = smoothing_.offset(), rho = smoothing_.regulator();
  for (int32_t i = 0; i < layout_.sidesCount(); ++i) {
    const auto& side = samples[i];
    const double N = double(side.size());
    const double alpha = layout_.chanceSides[i].threshold, t = s.t[i];
    const double z = side[side[skipIndex].rank].value;
    const SmoothStep st = smoothStep(t, z, offset);
    const double lever = rho * (z + offset) + t;
    // Removes one term from a mean over N: with N = 5, mean 2 and summand 6 it gives (10 − 6)/4 =
    // 1. It needs N > 1.
    const auto without = [&](double mean, double summand) { return (N * mean - summand) / (N - 1.0); };
    // Only r · mean(...) is an average over samples, so alpha · t is added back before the removal
    // and subtracted again after it. The slope does the same with alpha; the curvature needs no
    // such step because alpha · t is linear in t.
    const double psi = without(s.psi[i] + alpha * t, r[i] * st.S * lever) - alpha * t;
    if (outputs.t) outputs.t[i] = t;
    if (outputs.psi) outputs.psi[i] = psi;
    if (outputs.estimates) outputs.estimates[i] = ChanceSmoothing::probabilityEstimate(t, psi, alpha);
    if (outputs.frequencies) outputs.frequencies[i] = without(s.frequencies[i], z >= 0.0 ? 1.0 : 0.0);
    // The product rule on S · lever, where the lever's derivative in t is 1: St · lever + S, and
    // once more Stt · lever + 2 · St for the curvature.
    if (outputs.slopes) outputs.slopes[i] = without(s.slopes[i] + alpha, r[i] * (st.St * lever + st.S)) - alpha;
    if (outputs.curvatures)
      outputs.curvatures[i] = without(s.curvatures[i], r[i] * (st.Stt * lever + 2.0 * st.St));
  }
}

// Moves the thread's sliding averages by one estimate. psi and the frequency come from the stored
// full estimates, and the dispersion covers all samples even when one is skipped; skipIndex
// matters only for the fresh search in mode EXTENDED.
void ChanceEstimator::updateTuningStatistics(const Storage& s, const std::vector<std::vector<SideSample>>& samples,
                                             const std::vector<double>& r, int skipIndex) {
  const int32_t nS = layout_.sidesCount();
  const bool extended = layout_.mode == StochasticLayout::EXTENDED;
  TuningStatistics& stats = tuningStatistics();
  ChanceTuningData& d = stats.data;
  // A first use or a changed number of sides starts the averages again, together with their count
  // and weight.
  if (int32_t(d.dispersions.size()) != nS || int32_t(d.unfoldedMeans.size()) != nS ||
      int32_t(d.probabilities.size()) != nS || int32_t(d.estimates.size()) != nS) {
    for (auto* v : {&d.dispersions, &d.unfoldedMeans, &d.probabilities, &d.estimates}) v->assign(nS, 0.0);
    stats.count = 0;
    stats.lastTuned = -1;
    stats.weight = 0.0;
  }
  stats.count += 1;
  const double window = layout_.tuningWindow;
  // The weight starts at 1 and grows towards the window: for a window of 10 it runs 1, 1.9, 2.71.
  // The first target is therefore taken over whole and later ones enter with a share falling
  // towards 1/10.
  stats.weight = (1.0 - 1.0 / window) * stats.weight + 1.0;
  for (int32_t j = 0; j < nS; ++j) {
    double mean = 0.0, square = 0.0, k = 0.0;
    for (const SideSample& z : samples[j]) {
      k += 1.0;
      mean += (z.value - mean) / k;
      square += (z.value * z.value - square) / k;
    }
    // Standard deviation from the running means: distances 1 and 3 give mean 2, mean square 5 and
    // dispersion 1. The max keeps rounding from putting a tiny negative number under the root when
    // all distances are nearly equal.
    const double dispersion = std::sqrt(std::max(0.0, square - mean * mean));
    double e = s.estimates[j];
    // The stored estimate belongs to the t given by the design, not to the minimum over t, so the
    // tuner's value comes from a separate search that leaves the storage alone.
    if (extended) {
      ChanceSideState fresh;
      smoothing_.estimateSide(fresh, samples[j], r[j], layout_.chanceSides[j].threshold, skipIndex, false);
      e = fresh.estimate;
    }
    const auto follow = [&](double& v, double target) { v += (target - v) / stats.weight; };
    follow(d.dispersions[j], dispersion);
    follow(d.unfoldedMeans[j], s.psi[j]);
    follow(d.probabilities[j], s.frequencies[j]);
    follow(d.estimates[j], e);
  }
}

ChanceEstimator::TuningStatistics& ChanceEstimator::tuningStatistics() {
  TuningStatistics& stats = tuning_.local();
  const uint64_t generation = tuningGeneration_.load();
  // Clearing can't reach into other threads' values, so each thread drops its own here once it
  // sees the counter has moved.
  if (stats.generation != generation) {
    stats = TuningStatistics();
    stats.generation = generation;
  }
  return stats;
}

double ChanceEstimator::sideValue(double z, int side, double b, int kind) {
  const Storage& s = storage_.local();
  const std::vector<double> r = rScalings();
  // A thread that has not estimated yet has an empty t, so every side is rejected here.
  if (side < 0 || side >= int(s.t.size()) || side >= int(r.size()))
    throw Exception("Chance side " + std::to_string(side) + " has no estimate on this thread");
  ChanceSideState state;
  state.t = s.t[side];
  state.estimate = s.estimates[side];
  state.frequency = s.frequencies[side];
  state.slope = s.slopes[side];
  state.curvature = s.curvatures[side];
  return smoothing_.sideValue(kind, z, b, r[side], state);
}

bool ChanceEstimator::isSideExtremal(int side) {
  if (layout_.mode == StochasticLayout::EXTENDED) return false;
  const Storage& s = storage_.local();
  // An unknown side gives false rather than an exception, and so does a NaN slope, since the
  // comparison fails.
  return side >= 0 && side < int(s.slopes.size()) && std::fabs(s.slopes[side]) <= kExtremalSlope;
}

// Replaces the selected values in place, so each direction must be applied once per set of values.
// Constraints of other types keep theirs, whatever the mask says.
template <class F>
void ChanceEstimator::transformExpensiveChances(double* values, const int32_t* mask, F&& f) const {
  if (!layout_.haveExpensiveChances) return;
  for (int32_t i = 0; i < layout_.expectationCount(); ++i) {
    if (layout_.expectationConstraints[i].type != StochasticLayout::EXPENSIVE_CHANCE) continue;
    if (mask && mask[i] == 0) continue;
    values[i] = f(values[i]);
  }
}

void ChanceEstimator::probabilitiesToTransform(double* values, const int32_t* mask) const {
  transformExpensiveChances(values, mask, probabilityToTransform);
}

void ChanceEstimator::probabilitiesFromTransform(double* values, const int32_t* mask) const {
  transformExpensiveChances(values, mask, transformToProbability);
}

}  // namespace qx::opt
