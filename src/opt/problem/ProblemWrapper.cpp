/*
 * Forwards each query about variables, objectives and constraints to one wrapped problem and hands
 * back its answer unchanged. Evaluations arrive through hooks that carry a flag: true selects the
 * wrapped problem's objective method, false the constraint method of the same form. Nothing is
 * cached or checked on the way, so output arrays are filled directly by the wrapped problem and
 * must have the sizes it expects. Calls enter the wrapped problem through its public methods, so
 * wrappers can be stacked and each one applies its own overrides.
 */
#include "opt/problem/ProblemWrapper.h"

#include <utility>

namespace qx {
namespace opt {

// The problem must not be null, since every method dereferences it without a check. Ownership is
// shared, so the wrapped problem lives at least as long as this layer.
ProblemWrapper::ProblemWrapper(std::shared_ptr<UserProblemInterface> problem) : wrappedProblem_(std::move(problem)) {}

ProblemWrapper::~ProblemWrapper() = default;

// Asked anew on each call. A layer that answers another count must also override the methods whose
// arrays are sized by it, because the wrapped problem still writes by its own count.
int32_t ProblemWrapper::variablesCount() { return wrappedProblem_->variablesCount(); }
void ProblemWrapper::defineVariablesTypes(int32_t* types) { wrappedProblem_->defineVariablesTypes(types); }
bool ProblemWrapper::isIntegerRelaxed() { return wrappedProblem_->isIntegerRelaxed(); }
void ProblemWrapper::defineVariablesResolution(double* resolution) {
  wrappedProblem_->defineVariablesResolution(resolution);
}
void ProblemWrapper::defineVariablesTolerance(double* tolerance) {
  wrappedProblem_->defineVariablesTolerance(tolerance);
}
void ProblemWrapper::defineBounds(double* lower, double* upper) { wrappedProblem_->defineBounds(lower, upper); }
bool ProblemWrapper::defineInitialGuess(double* x) { return wrappedProblem_->defineInitialGuess(x); }
// Null pointers are passed on as they are, so what they mean is up to the wrapped problem.
unsigned ProblemWrapper::defineInitialGuesses(double* x, double* f, double* c) {
  return wrappedProblem_->defineInitialGuesses(x, f, c);
}
int32_t ProblemWrapper::steppedLevelsCount(int32_t variable) { return wrappedProblem_->steppedLevelsCount(variable); }
void ProblemWrapper::defineSteppedLevels(int32_t variable, double* levels) {
  wrappedProblem_->defineSteppedLevels(variable, levels);
}
SampleIteratorPtr ProblemWrapper::initialSampleIterator() { return wrappedProblem_->initialSampleIterator(); }

int32_t ProblemWrapper::objectivesCount() { return wrappedProblem_->objectivesCount(); }
void ProblemWrapper::defineObjectivesTolerances(double* tolerances) {
  wrappedProblem_->defineObjectivesTolerances(tolerances);
}
void ProblemWrapper::defineObjectivesLinearity(int32_t* linearity) {
  wrappedProblem_->defineObjectivesLinearity(linearity);
}
void ProblemWrapper::defineObjectivesCosts(int32_t* costs) { wrappedProblem_->defineObjectivesCosts(costs); }
void ProblemWrapper::defineObjectivesUncertainties(int32_t* uncertain) {
  wrappedProblem_->defineObjectivesUncertainties(uncertain);
}
int32_t ProblemWrapper::constraintsCount() { return wrappedProblem_->constraintsCount(); }
void ProblemWrapper::defineConstraintsBounds(double* lower, double* upper) {
  wrappedProblem_->defineConstraintsBounds(lower, upper);
}
void ProblemWrapper::defineConstraintsLinearity(int32_t* linearity) {
  wrappedProblem_->defineConstraintsLinearity(linearity);
}
void ProblemWrapper::defineConstraintsCosts(int32_t* costs) { wrappedProblem_->defineConstraintsCosts(costs); }
void ProblemWrapper::defineConstraintsTypes(int32_t* types, double* thresholds) {
  wrappedProblem_->defineConstraintsTypes(types, thresholds);
}
void ProblemWrapper::defineConstraintsTolerances(double* tolerances) {
  wrappedProblem_->defineConstraintsTolerances(tolerances);
}
void ProblemWrapper::defineConstraintsUncertainties(int32_t* uncertain) {
  wrappedProblem_->defineConstraintsUncertainties(uncertain);
}

// Speaks for the wrapped problem; a layer whose own support differs has to override it.
bool ProblemWrapper::querySupport() { return wrappedProblem_->querySupport(); }

// The only one of these hooks with a result: the wrapped problem's bool goes back to the caller,
// while the others report through their output arrays alone.
bool ProblemWrapper::evaluateKindUncertainty(bool objectives, const double* x, double* out, const int32_t* mask) {
  return objectives ? wrappedProblem_->evaluateObjectivesUncertainty(x, out, mask)
                    : wrappedProblem_->evaluateConstraintsUncertainty(x, out, mask);
}
void ProblemWrapper::evaluateKindRepeated(bool objectives, const double* x, double* out, const int32_t* outOffsets,
                                          SampleIteratorPtr sample, int32_t count, const int32_t* mask) {
  // The repetitions go on as one request with their count and offsets, and are not unrolled into
  // single evaluations here.
  if (objectives)
    wrappedProblem_->evaluateObjectivesRepeated(x, out, outOffsets, std::move(sample), count, mask);
  else
    wrappedProblem_->evaluateConstraintsRepeated(x, out, outOffsets, std::move(sample), count, mask);
}
void ProblemWrapper::evaluateKindBatch(bool objectives, const double* x, const int32_t* xOffsets, double* out,
                                       const int32_t* outOffsets, int32_t count, const int32_t* mask,
                                       SampleIteratorPtr sample) {
  // The batch reaches the wrapped problem whole and does not pass through evaluateKind. A layer
  // that changes coordinates or responses must therefore override this hook as well as
  // evaluateKind, or batches would go past it.
  if (objectives)
    wrappedProblem_->evaluateObjectivesBatch(x, xOffsets, out, outOffsets, count, mask, std::move(sample));
  else
    wrappedProblem_->evaluateConstraintsBatch(x, xOffsets, out, outOffsets, count, mask, std::move(sample));
}
void ProblemWrapper::evaluateKind(bool objectives, const double* x, double* out, const int32_t* mask,
                                  SampleIteratorPtr sample) {
  // The sample is held by value, so moving it hands this reference on without another change of
  // the count.
  if (objectives)
    wrappedProblem_->evaluateObjectives(x, out, mask, std::move(sample));
  else
    wrappedProblem_->evaluateConstraints(x, out, mask, std::move(sample));
}
void ProblemWrapper::evaluateKindGradients(bool objectives, const double* x, int32_t* nonZeros, int32_t* rows,
                                           int32_t* columns, double* values, const int32_t* mask,
                                           SampleIteratorPtr sample) {
  // The pattern and the values pass through in the wrapped problem's numbering; a layer that
  // renumbers variables or responses has to translate rows and columns itself.
  if (objectives)
    wrappedProblem_->evaluateObjectivesGradients(x, nonZeros, rows, columns, values, mask, std::move(sample));
  else
    wrappedProblem_->evaluateConstraintsGradients(x, nonZeros, rows, columns, values, mask, std::move(sample));
}

}  // namespace opt
}  // namespace qx
