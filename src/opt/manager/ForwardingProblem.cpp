#include "opt/manager/ForwardingProblem.h"

#include <utility>

namespace qx::opt {

ForwardingProblem::ForwardingProblem(std::shared_ptr<UserProblemInterface> problem)
    : problem_(std::move(problem)),
      variablesCount_(problem_->variablesCount()),
      objectivesCount_(problem_->objectivesCount()),
      constraintsCount_(problem_->constraintsCount()) {}

ForwardingProblem::~ForwardingProblem() = default;

int32_t ForwardingProblem::variablesCount() { return variablesCount_; }
void ForwardingProblem::defineVariablesTypes(int32_t* types) { problem_->defineVariablesTypes(types); }
bool ForwardingProblem::isIntegerRelaxed() { return problem_->isIntegerRelaxed(); }
void ForwardingProblem::defineVariablesResolution(double* resolution) {
  problem_->defineVariablesResolution(resolution);
}
void ForwardingProblem::defineVariablesTolerance(double* tolerance) { problem_->defineVariablesTolerance(tolerance); }
void ForwardingProblem::defineBounds(double* lower, double* upper) { problem_->defineBounds(lower, upper); }
bool ForwardingProblem::defineInitialGuess(double* x) { return problem_->defineInitialGuess(x); }
int32_t ForwardingProblem::steppedLevelsCount(int32_t variable) { return problem_->steppedLevelsCount(variable); }
void ForwardingProblem::defineSteppedLevels(int32_t variable, double* levels) {
  problem_->defineSteppedLevels(variable, levels);
}
bool ForwardingProblem::querySupport() { return problem_->querySupport(); }
bool ForwardingProblem::evaluateConstraintsUncertainty(const double* x, double* out, const int32_t* mask) {
  return problem_->evaluateConstraintsUncertainty(x, out, mask);
}

void ForwardingProblem::evaluateConstraintsRepeated(const double* x, double* out, const int32_t* outOffsets,
                                                    SampleIteratorPtr sample, int32_t count, const int32_t* mask) {
  problem_->evaluateConstraintsRepeated(x, out, outOffsets, std::move(sample), count, mask);
}
void ForwardingProblem::evaluateConstraintsBatch(const double* x, const int32_t* xOffsets, double* out,
                                                 const int32_t* outOffsets, int32_t count, const int32_t* mask,
                                                 SampleIteratorPtr sample) {
  problem_->evaluateConstraintsBatch(x, xOffsets, out, outOffsets, count, mask, std::move(sample));
}
void ForwardingProblem::evaluateConstraints(const double* x, double* out, const int32_t* mask,
                                            SampleIteratorPtr sample) {
  problem_->evaluateConstraints(x, out, mask, std::move(sample));
}
void ForwardingProblem::evaluateConstraintsGradients(const double* x, int32_t* nonZeros, int32_t* rows,
                                                     int32_t* columns, double* values, const int32_t* mask,
                                                     SampleIteratorPtr sample) {
  problem_->evaluateConstraintsGradients(x, nonZeros, rows, columns, values, mask, std::move(sample));
}

int32_t ForwardingProblem::constraintsCount() { return constraintsCount_; }
void ForwardingProblem::defineConstraintsBounds(double* lower, double* upper) {
  problem_->defineConstraintsBounds(lower, upper);
}
void ForwardingProblem::defineConstraintsLinearity(int32_t* linearity) {
  problem_->defineConstraintsLinearity(linearity);
}
void ForwardingProblem::defineConstraintsCosts(int32_t* costs) { problem_->defineConstraintsCosts(costs); }
void ForwardingProblem::defineConstraintsTypes(int32_t* types, double* thresholds) {
  problem_->defineConstraintsTypes(types, thresholds);
}
void ForwardingProblem::defineConstraintsTolerances(double* tolerances) {
  problem_->defineConstraintsTolerances(tolerances);
}
void ForwardingProblem::defineConstraintsUncertainties(int32_t* uncertain) {
  problem_->defineConstraintsUncertainties(uncertain);
}

}  // namespace qx::opt
