#include "opt/problem/ValidationProblem.h"

#include <algorithm>

namespace qx {
namespace opt {

ValidationProblem::ValidationProblem(std::shared_ptr<UserProblemInterface> problem)
    : ProblemWrapper(std::move(problem)),
      variablesCount_(wrappedProblem_->variablesCount()),
      objectivesCount_(wrappedProblem_->objectivesCount()),
      constraintsCount_(wrappedProblem_->constraintsCount()) {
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

bool zeroUncertainties(bool available, const double* x, double* out, const int32_t* mask, int32_t count) {
  if (!available) return false;
  if (!x) return true;
  for (int32_t i = 0; i < count; ++i) {
    if (!mask || mask[i]) out[i] = 0.0;
  }
  return true;
}

}  // namespace

bool ValidationProblem::evaluateObjectivesUncertainty(const double* x, double* out, const int32_t* mask) {
  return zeroUncertainties(wrappedProblem_->evaluateObjectivesUncertainty(nullptr, nullptr, nullptr), x, out, mask,
                           objectivesCount_);
}

bool ValidationProblem::evaluateConstraintsUncertainty(const double* x, double* out, const int32_t* mask) {
  return zeroUncertainties(wrappedProblem_->evaluateConstraintsUncertainty(nullptr, nullptr, nullptr), x, out, mask,
                           constraintsCount_);
}

void ValidationProblem::fillObjectives(double* out) const { std::fill(out, out + std::max(objectivesCount_, 0), 0.0); }

void ValidationProblem::fillConstraints(double* out) const {
  for (size_t j = 0; j < constraintsLowerBounds_.size(); ++j) {
    out[j] = (constraintsLowerBounds_[j] + constraintsUpperBounds_[j]) * 0.5;
  }
}

void ValidationProblem::evaluateObjectivesRepeated(const double*, double* out, const int32_t* outOffsets,
                                                   SampleIteratorPtr, int32_t count, const int32_t*) {
  for (int32_t r = 0; r < count; ++r) fillObjectives(out + outOffsets[r]);
}

void ValidationProblem::evaluateObjectivesBatch(const double*, const int32_t*, double* out, const int32_t* outOffsets,
                                                int32_t count, const int32_t*, SampleIteratorPtr) {
  for (int32_t r = 0; r < count; ++r) fillObjectives(out + outOffsets[r]);
}

void ValidationProblem::evaluateObjectives(const double*, double* out, const int32_t*, SampleIteratorPtr) {
  fillObjectives(out);
}

void ValidationProblem::evaluateObjectivesGradients(const double* x, int32_t* nonZeros, int32_t* rows, int32_t* columns,
                                                    double* values, const int32_t* mask, SampleIteratorPtr sample) {
  if (values) {
    std::fill(values, values + std::max(*nonZeros, 0), 0.0);
    return;
  }
  wrappedProblem_->evaluateObjectivesGradients(x, nonZeros, rows, columns, values, mask, std::move(sample));
}

void ValidationProblem::evaluateConstraintsRepeated(const double*, double* out, const int32_t* outOffsets,
                                                    SampleIteratorPtr, int32_t count, const int32_t*) {
  for (int32_t r = 0; r < count; ++r) fillConstraints(out + outOffsets[r]);
}

void ValidationProblem::evaluateConstraintsBatch(const double*, const int32_t*, double* out, const int32_t* outOffsets,
                                                 int32_t count, const int32_t*, SampleIteratorPtr) {
  for (int32_t r = 0; r < count; ++r) fillConstraints(out + outOffsets[r]);
}

void ValidationProblem::evaluateConstraints(const double*, double* out, const int32_t*, SampleIteratorPtr) {
  fillConstraints(out);
}

void ValidationProblem::evaluateConstraintsGradients(const double* x, int32_t* nonZeros, int32_t* rows,
                                                     int32_t* columns, double* values, const int32_t* mask,
                                                     SampleIteratorPtr sample) {
  if (values) {
    std::fill(values, values + std::max(*nonZeros, 0), 0.0);
    return;
  }
  wrappedProblem_->evaluateConstraintsGradients(x, nonZeros, rows, columns, values, mask, std::move(sample));
}

void ValidationProblem::reportIntermediateResults(int32_t, int32_t, const DesignStatus*, const DesignVectorRef*,
                                                  const DesignVectorRef*, const DesignVectorRef*,
                                                  const DesignVectorRef*) {}

bool ValidationProblem::watch(bool, bool) { return false; }

}  // namespace opt
}  // namespace qx
