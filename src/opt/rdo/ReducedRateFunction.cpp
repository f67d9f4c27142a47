/*
 * Fixes the range of levels over which one archive entry's rate can be asked, and answers rate
 * queries there. The constructor settles the ends and the centre of each level once, and computes
 * the value immediately if no level is free. Later queries return that stored value or go to the
 * entry's reductionRate, with a collapsed level replaced by its stored midpoint.
 */
#include "opt/rdo/ReducedRateFunction.h"

#include "opt/common/OptException.h"

#include <algorithm>
#include <cmath>

namespace qx {
namespace opt {

ReducedRateFunction::ReducedRateFunction(std::shared_ptr<RDOArchiveEntry> entry,
                                         RateFunctionReductionPtr objectiveReduction,
                                         RateFunctionReductionPtr constraintReduction, const double* objectiveLower,
                                         const double* objectiveUpper, const double* constraintLower,
                                         const double* constraintUpper)
    : entry_(std::move(entry)),
      objectiveReduction_(std::move(objectiveReduction)),
      constraintReduction_(std::move(constraintReduction)) {
  if (!entry_ || (!objectiveReduction_ && !constraintReduction_)) {
    throw Exception("Reduced rate function needs an entry and a reduction");
  }
  const int d = (objectiveReduction_ ? 1 : 0) + (constraintReduction_ ? 1 : 0);
  lower_.resize(d);
  upper_.resize(d);
  center_.resize(d);
  int k = 0;
  // Ends given by the caller win. Otherwise a block with expensive observables takes its extremes
  // from the entry, and one without them uses the current value for both ends, which then
  // collapse. k advances with each call, so the objective has to be handled before the constraint.
  const auto range = [&](const double* fixedLower, const double* fixedUpper, bool sampled, double current,
                         RateFunctionReductionPtr f, RateFunctionReductionPtr c) {
    double lo = fixedLower ? *fixedLower : sampled ? entry_->minimalReduction(f, c) : current;
    double hi = fixedUpper ? *fixedUpper : sampled ? entry_->maximalReduction(f, c) : current;
    // lo = 1 and hi = 1 + 2e-8 differ by less than 2 · 1.19e-8, so both become the midpoint.
    // Storing identical ends is what lets exactValue compare them with ==.
    if (std::fabs(hi - lo) <= (std::min(std::fabs(lo), std::fabs(hi)) + 1) * 0.1 * 1.1920928955078125e-07) {
      lo = hi = (lo + hi) * 0.5;
    } else {
      isConstant_ = false;
    }
    lower_[k] = lo;
    upper_[k] = hi;
    const double clamped = std::min(hi, current);
    center_[k] = clamped > lo ? clamped : lo;
    ++k;
  };
  if (objectiveReduction_) {
    range(objectiveLower, objectiveUpper, entry_->expensiveObjectivesCount() != 0,
          entry_->nominalObjectiveReduction(objectiveReduction_), objectiveReduction_, nullptr);
  }
  if (constraintReduction_) {
    range(constraintLower, constraintUpper, entry_->expensiveConstraintsCount() != 0,
          entry_->nominalConstraintReduction(constraintReduction_), nullptr, constraintReduction_);
  }
  // Has to follow both ranges, because exactValue reads the stored ends; lower_ itself serves as
  // the query point.
  if (isConstant_) constantValue_ = exactValue(lower_.data());
}

double ReducedRateFunction::value(const double* point) const { return isConstant_ ? constantValue_ : exactValue(point); }

double ReducedRateFunction::exactValue(const double* point) const {
  if (objectiveReduction_ && constraintReduction_) {
    if (lower_[0] == upper_[0]) {
      return entry_->reductionRate(lower_[0], objectiveReduction_, point[0], constraintReduction_);
    }
    if (lower_[1] == upper_[1]) {
      return entry_->reductionRate(point[0], objectiveReduction_, lower_[1], constraintReduction_);
    }
    return entry_->reductionRate(point[0], objectiveReduction_, point[1], constraintReduction_);
  }
  // A lone reduction has its level in point[0], whichever of the two it is.
  if (objectiveReduction_) return entry_->reductionRate(point[0], objectiveReduction_, 0.0, nullptr);
  return entry_->reductionRate(0.0, nullptr, point[0], constraintReduction_);
}

}  // namespace opt
}  // namespace qx
