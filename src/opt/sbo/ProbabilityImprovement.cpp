/*
 * Builds the optimizer's settings once, from options under a common prefix, and relays stop
 * requests from surrogate computations to the run's watcher. The constructor copies options into
 * plain fields, so later code reads those and not the option list; limits that depend on each
 * other are read in order, each corrected against the one before.
 */
#include "opt/sbo/ProbabilityImprovement.h"

#include "opt/common/LoggerManager.h"
#include "opt/common/OptionsList.h"
#include "opt/common/RandomGenerator.h"
#include "opt/common/UserProblemInterface.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace qx::opt {

namespace {

// The larger (or smaller) of a stored value and an option read after it; the option as
// read when either is NaN.
double atLeast(double stored, double read) {
  // std::max returns its first argument when a comparison with NaN fails, so without the test a
  // NaN in either place would leave the stored value.
  return std::isnan(stored) || std::isnan(read) ? read : std::max(stored, read);
}

double atMost(double stored, double read) {
  return std::isnan(stored) || std::isnan(read) ? read : std::min(stored, read);
}

}  // namespace

ProbabilityImprovement::ProbabilityImprovement(std::shared_ptr<OptionsList> options)
    : options_(std::move(options)), logger_(LoggerManager::getLogger(LoggingFacilityEnum::SBO)) {
  // The parameter was moved from above and is now empty, so the body reads through options_.
  const std::string p = kPrefix;
  const auto real = [this, &p](const char* name) { return options_->getValue<double>(p + name); };
  Settings& s = settings_;
  s.traceEnabled = logger_->isEnabled(LoggingLevelEnum::Trace, nullptr);
  // The option is looked up only when tracing is on.
  s.fullDebug = s.traceEnabled && options_->getValue<bool>(p + "full_debug");
  s.boxReductionFactor = real("box_reduction_factor");
  s.boxHalfHistoryReductionFactor = real("box_half_history_reduction_factor");
  s.boxActivityTolerance = real("box_activity_tolerance");
  s.boxReductionPsiMax = real("box_reduction_psi_max");
  s.boxReductionPsiMin = real("box_reduction_psi_min");
  s.lsboEnabled = options_->getValue<bool>(p + "LSBO_enabled");
  s.lsboEnforced = options_->getValue<int>(p + "LSBO_enforced");
  s.lsboBoxInitialSize = real("LSBO_box_initial_size");
  // The maximal size must be settled before the minimal one is cut to it: initial 0.5, maximal 0.3
  // and minimal 0.8 give 0.5 for both limits.
  s.lsboBoxMaximalSize = atLeast(s.lsboBoxInitialSize, real("LSBO_box_maximal_size"));
  s.lsboBoxMinimalSize = atMost(s.lsboBoxMaximalSize, real("LSBO_box_minimal_size"));
  s.lsboBoxEnhancementFactor = real("LSBO_box_enhancement_factor");
  s.lsboBoxReductionFactor = real("LSBO_box_reduction_factor");
  s.lsboDoETimingThreshold = real("LSBO_DoE_timing_threshold");
  s.lsboTimingThreshold = real("LSBO_timing_threshold");
  s.lsboSampleFactorLower = real("LSBO_sample_factor_lower");
  s.lsboSampleFactorUpper = atLeast(s.lsboSampleFactorLower, real("LSBO_sample_factor_upper"));
  s.lsboRetrainScale = real("LSBO_retrain_scale");
  // A negative limit is mirrored, not cut to zero: -0.1 becomes 0.1.
  s.lsboFilterPsiMaximal = std::fabs(real("LSBO_filter_psi_maximal"));
  s.lsboFilterFReductionFactor = real("LSBO_filter_f_reduction_factor");
  s.lsboFilterPsiReductionFactor = real("LSBO_filter_psi_reduction_factor");
  s.lsboFilterFRPThreshold = real("LSBO_filter_FRP_threshold");
  s.psiAccuracyThreshold = real("psi_accuracy_threshold");
  randomGenerator_ = std::make_shared<MyRandomGenerator>();
  const int seed = options_->getValue<int>(p + "initial_seed");
  if (seed > 0) randomGenerator_->setSeed(seed);
}

ProbabilityImprovement::~ProbabilityImprovement() = default;

// watcher_ is read without a lock, so it must not be replaced while model threads may still call
// this.
bool ProbabilityImprovement::notify() { return watcher_ ? watcher_->watch(true, false) : true; }

}  // namespace qx::opt
