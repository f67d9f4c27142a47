/*
 * Answers evaluations with fixed values while the wrapped problem keeps supplying the description.
 * The constructor reads the counts and constraint bounds once, and the value overrides all go
 * through fill, which works from that copy. Uncertainty and gradient pattern queries still reach
 * the wrapped problem through ProblemWrapper, but without asking it for values.
 */
#include "opt/problem/ValidationProblem.h"

#include <algorithm>

namespace qx {
namespace opt {

// The counts are read through wrappedProblem_ because the parameter has already been moved into
// the base class, which is initialised before these members.
ValidationProblem::ValidationProblem(std::shared_ptr<UserProblemInterface> problem)
    : ProblemWrapper(std::move(problem)),
      variablesCount_(wrappedProblem_->variablesCount()),
      objectivesCount_(wrappedProblem_->objectivesCount()),
      constraintsCount_(wrappedProblem_->constraintsCount()) {
  // Without constraints both vectors stay empty, so the copies and the midpoint loop below write
  // nothing.
  if (constraintsCount_ > 0) {
    constraintsLowerBounds_.assign(size_t(constraintsCount_), 0.0);
    constraintsUpperBounds_.assign(size_t(constraintsCount_), 0.0);
    wrappedProblem_->defineConstraintsBounds(constraintsLowerBounds_.data(), constraintsUpperBounds_.data());
  }
}

void ValidationProblem::defineConstraintsBounds(double* lower, double* upper) {
  std::copy(constraintsLowerBounds_.begin(), constraintsLowerBounds_.end(), lower);
  std::copy(constraintsUpperBounds_.begin(), constraintsUpperBounds_.end(), upper);
}

namespace {

// The order of the tests matters: an unavailable uncertainty gives false even for a null design,
// and a null design is a mere question, answered before out is touched. With mask {0, 1} just
// out[1] is written; a null mask selects every entry.
bool zeroUncertainties(bool available, const double* x, double* out, const int32_t* mask, int32_t count) {
  if (!available) return false;
  if (!x) return true;
  for (int32_t i = 0; i < count; ++i) {
    if (!mask || mask[i]) out[i] = 0.0;
  }
  return true;
}

}  // namespace

bool ValidationProblem::evaluateKindUncertainty(bool objectives, const double* x, double* out, const int32_t* mask) {
  return zeroUncertainties(ProblemWrapper::evaluateKindUncertainty(objectives, nullptr, nullptr, nullptr), x, out, mask,
                           objectives ? objectivesCount_ : constraintsCount_);
}

void ValidationProblem::fill(bool objectives, double* out) const {
  if (objectives) {
    std::fill(out, out + std::max(objectivesCount_, 0), 0.0);
    return;
  }
  // Bounds 0 and 2 give 1, a value that meets both sides.
  for (size_t j = 0; j < constraintsLowerBounds_.size(); ++j) {
    out[j] = (constraintsLowerBounds_[j] + constraintsUpperBounds_[j]) * 0.5;
  }
}

void ValidationProblem::evaluateKindRepeated(bool objectives, const double*, double* out, const int32_t* outOffsets,
                                             SampleIteratorPtr, int32_t count, const int32_t*) {
  for (int32_t r = 0; r < count; ++r) fill(objectives, out + outOffsets[r]);
}

void ValidationProblem::evaluateKindBatch(bool objectives, const double*, const int32_t*, double* out,
                                          const int32_t* outOffsets, int32_t count, const int32_t*, SampleIteratorPtr) {
  for (int32_t r = 0; r < count; ++r) fill(objectives, out + outOffsets[r]);
}

void ValidationProblem::evaluateKind(bool objectives, const double*, double* out, const int32_t*, SampleIteratorPtr) {
  fill(objectives, out);
}

void ValidationProblem::evaluateKindGradients(bool objectives, const double* x, int32_t* nonZeros, int32_t* rows,
                                              int32_t* columns, double* values, const int32_t* mask,
                                              SampleIteratorPtr sample) {
  // Here *nonZeros is an input, the number of values to clear, and a negative count clears none.
  if (values) {
    std::fill(values, values + std::max(*nonZeros, 0), 0.0);
    return;
  }
  ProblemWrapper::evaluateKindGradients(objectives, x, nonZeros, rows, columns, values, mask, std::move(sample));
}

void ValidationProblem::reportIntermediateResults(int32_t, int32_t, const DesignStatus*, const DesignVectorRef*,
                                                  const DesignVectorRef*, const DesignVectorRef*,
                                                  const DesignVectorRef*) {}

bool ValidationProblem::watch(bool, bool) { return false; }

}  // namespace opt
}  // namespace qx
