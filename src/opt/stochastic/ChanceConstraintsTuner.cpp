/*
 * Judges each chance side by its sliding statistics and corrects its C- and R-scalings in the
 * caller's vectors. When at least one value moved, the hook stores a copy of both vectors and
 * returns true to ask for an interruption. The solver loop then fetches the copy with newScalings,
 * which hands out the same values until clearScalings empties them or a later interruption
 * replaces them. One mutex guards the stored copy and another the off switch, so the hook computes
 * without holding either.
 */
#include "opt/stochastic/ChanceConstraintsTuner.h"

#include "opt/common/LoggerManager.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptionsList.h"
#include "opt/stochastic/StochasticOptions.h"
#include "toolbox/text/ClassicStream.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <ostream>
#include <sstream>
#include <utility>

namespace qx::opt {

namespace {

constexpr double kSingleEpsilon = 1.1920928955078125e-7;
constexpr double kCloseness = 2.220446049250313e-12;

double clamp(double x, double lo, double hi) { return std::min(std::max(x, lo), hi); }
// Near v = 1 the allowance is about 2 · kCloseness, or 4.4e-12.
bool closeToOne(double v) { return std::fabs(v - 1.0) <= (std::min(std::fabs(v), 1.0) + 1.0) * kCloseness; }

void printVector(std::ostream& out, const std::vector<double>& v) {
  if (!v.empty()) out << vectorSummaryString(int(v.size()), v.data());
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const ChanceTuningData& data) {
  out << "Chance Tuning Data:\n";
  out << "  Dispersions:   ";
  printVector(out, data.dispersions);
  out << "\n Unfolded means: ";
  printVector(out, data.unfoldedMeans);
  out << "\n  Probabilities: ";
  printVector(out, data.probabilities);
  out << "\n  Estimates:     ";
  printVector(out, data.estimates);
  return out;
}

ChanceConstraintsTuner::ChanceConstraintsTuner(const OptionsList& options, LoggerDataPtr loggerData)
    : logger_(LoggerManager::getLogger(LoggerManager::Facility(LoggingFacilityEnum::StochasticSolver))),
      loggerData_(std::move(loggerData)) {
  const std::string& p = chanceTunerPrefix();
  // Options count by absolute value, and the bounds below keep later steps well defined: eta_ can
  // be divided by, the minimal scales are at most 1 and the maximal ones at least 1. A
  // maximal_c_scale of -50 acts as 50, a window_length of 0 as 1.
  const auto real = [&](const char* name) { return std::fabs(options.getDouble(p + name)); };
  windowLength_ = std::max(std::abs(options.getInt(p + "window_length")), 1);
  eta_ = std::max(real("eta"), kSingleEpsilon);
  nominalMinimalDispersion_ = std::max(real("nominal_minimal_dispersion"), kSingleEpsilon);
  maximalCScale_ = std::max(real("maximal_c_scale"), 1.0);
  cThreshold_ = std::max(real("c_threshold"), 0.001);
  minimalRScale_ = std::min(real("minimal_r_scale"), 1.0);
  minimalInstantRScaleFactor_ = std::min(real("minimal_instant_r_scale_factor"), 1.0);
  maximalInstantRScaleFactor_ = std::max(real("maximal_instant_r_scale_factor"), 1.0);
  rThreshold_ = std::max(real("r_threshold"), 0.001);
  alphaScaleFactor_ = std::max(real("alpha_scale_factor"), kSingleEpsilon);
}

bool ChanceConstraintsTuner::tuningHook(const ChanceTuningData& data, int sampleSize, double regulator,
                                        const std::vector<double>& alpha, std::vector<double>& rScalings,
                                        std::vector<double>& cScalings) {
  {
    // Held just for reading the flag. A disable() that comes after this block does not stop a hook
    // already running; it takes effect at the next call.
    std::shared_lock<std::shared_mutex> lock(stateMutex_);
    if (disabled_) return false;
  }
  const bool tracing = logger_ && logger_->isEnabled(LoggingLevelEnum::Trace, loggerData_);
  if (tracing) {
    qv::toolbox::text::ClassicStringStream text;
    text << "Chance Tuning Hook at sample size " << sampleSize << ", regulator " << regulator << " :\n"
         << data << "\n  Alpha:      ";
    printVector(text, alpha);
    text << "\n  R-scalings: ";
    printVector(text, rScalings);
    text << "\n  C-scalings: ";
    printVector(text, cScalings);
    logTrace(logger_, loggerData_, text.str());
  }
  bool changed = false;
  const double rho = regulator, N = double(sampleSize);
  // Sides beyond the shortest of the vectors have no statistics to judge them by.
  const std::size_t n = std::min({rScalings.size(), cScalings.size(), alpha.size(), data.dispersions.size(),
                                  data.unfoldedMeans.size(), data.probabilities.size(), data.estimates.size()});
  for (std::size_t i = 0; i < n; ++i) {
    const double d = data.dispersions[i], u = data.unfoldedMeans[i], p = data.probabilities[i];
    const double e = data.estimates[i], a = alpha[i];
    const bool saturated = e >= 1.0 || closeToOne(e);
    // A side with negligible dispersion keeps both scalings. At regulator 0.1 the limit is at most
    // 0.005. This also keeps a dispersion of 0 away from the division by d below.
    if (d <= std::min(0.05 * rho, nominalMinimalDispersion_)) continue;
    if (d <= rho && saturated) {
      const double c = cScalings[i];
      // Here d <= rho, so the ratio is at least 1 and pushes C up. With rho = 0.1, d = 0.05 and c
      // = 1 it gives 2, within the configured maximum.
      const double next = clamp(rho / d * c, minimalCScale_, maximalCScale_);
      // The threshold is relative to the larger of the two values, so tiny corrections don't cost
      // an interruption.
      if (std::fabs(next - c) > std::max(c, next) * cThreshold_) {
        cScalings[i] = next;
        changed = true;
      }
    }
    // A quarter of the relative standard deviation of a frequency measured on N samples at
    // probability a. It serves as the noise margin around q = 1.
    const double s = 0.25 * std::sqrt((1.0 - a) / (N * a));
    const double q = p / a;
    // Weight of the side's activity: 0 up to -eta_, 1 from 0 on, linear between. A mean of -eta_/2
    // gives 0.5.
    const double lambda = u <= -eta_ ? 0.0 : (u < 0.0 ? u / eta_ + 1.0 : 1.0);
    // Both values are 1 while q lies within s of 1. With s = 0.02, q = 0.2 gives high = 0.22 and
    // low = 1, while q = 1.5 gives high = 1 and low = 1.48.
    const double high = q < 1.0 - s ? q + s : 1.0;
    const double low = q > 1.0 + s ? q - s : 1.0;
    // An inactive side (lambda 0) uses low, which is at least 1, so it leaves at the next line
    // with R unchanged.
    const double t = (1.0 - lambda) * low + lambda * high;
    if (t > 1.0 || closeToOne(t)) continue;
    // Limits the change of a single call: t = 0.22 with a minimal factor of 0.8 becomes 0.8.
    const double f = clamp(t, minimalInstantRScaleFactor_, maximalInstantRScaleFactor_);
    const double r = rScalings[i];
    // The order matters: first the general range, then the floor tied to alpha, which can lift the
    // value again, and last the cap at 1, which wins over both.
    const double next = std::min(1.0, std::max(a * alphaScaleFactor_, clamp(r * f, minimalRScale_, maximalRScale_)));
    // Unlike the C test, this threshold is an absolute difference.
    if (std::fabs(next - r) > rThreshold_) {
      rScalings[i] = next;
      changed = true;
    }
  }
  if (!changed) {
    logTrace(logger_, loggerData_, "Chance Tuning Hook: NO interruption");
    return false;
  }
  if (tracing) {
    qv::toolbox::text::ClassicStringStream text;
    text << "Chance Tuning Hook: interruption REQUIRED\n  New R-scalings: ";
    printVector(text, rScalings);
    text << "\n  New C-scalings: ";
    printVector(text, cScalings);
    logTrace(logger_, loggerData_, text.str());
  }
  std::unique_lock<std::shared_mutex> lock(scalingsMutex_);
  // Whole vectors are stored, including the sides that did not move, so a reader gets a complete
  // set.
  newRScalings_ = rScalings;
  newCScalings_ = cScalings;
  return true;
}

bool ChanceConstraintsTuner::newScalings(std::vector<double>& rScalings, std::vector<double>& cScalings) {
  std::shared_lock<std::shared_mutex> lock(scalingsMutex_);
  // False leaves the caller's vectors as they were.
  if (newRScalings_.empty() || newCScalings_.empty()) return false;
  rScalings = newRScalings_;
  cScalings = newCScalings_;
  return true;
}

void ChanceConstraintsTuner::clearScalings() {
  std::unique_lock<std::shared_mutex> lock(scalingsMutex_);
  newRScalings_.clear();
  newCScalings_.clear();
}

void ChanceConstraintsTuner::disable() {
  std::unique_lock<std::shared_mutex> lock(stateMutex_);
  disabled_ = true;
}

}  // namespace qx::opt
