/*
 * Implements a view over a user's problem that keeps the wrapped problem's counts but answers the
 * objective queries with the interface's defaults. The constructor reads the three counts once;
 * the methods here then call UserProblemInterface by its qualified name, which bypasses whatever
 * ProblemWrapper does. A derived view overrides the ones it wants to answer and must supply
 * evaluateObjectives, which is pure virtual.
 */
#include "opt/manager/ForwardingProblem.h"

#include <utility>

namespace qx::opt {

// The base class takes the pointer first, so the counts are read through wrappedProblem_; the
// parameter is already empty by then. Later changes of the wrapped problem's counts are not
// noticed.
ForwardingProblem::ForwardingProblem(std::shared_ptr<UserProblemInterface> problem)
    : ProblemWrapper(std::move(problem)),
      variablesCount_(wrappedProblem_->variablesCount()),
      objectivesCount_(wrappedProblem_->objectivesCount()),
      constraintsCount_(wrappedProblem_->constraintsCount()) {}

ForwardingProblem::~ForwardingProblem() = default;

unsigned ForwardingProblem::defineInitialGuesses(double* x, double* f, double* c) {
  // The qualified name switches virtual dispatch off; a plain call would reach this override again
  // and recurse without end.
  return UserProblemInterface::defineInitialGuesses(x, f, c);
}
SampleIteratorPtr ForwardingProblem::initialSampleIterator() { return UserProblemInterface::initialSampleIterator(); }
// This is the interface's default and not objectivesCount_; a view that wants the wrapped
// problem's number has to return that field itself.
int32_t ForwardingProblem::objectivesCount() { return UserProblemInterface::objectivesCount(); }
void ForwardingProblem::defineObjectivesTolerances(double* tolerances) {
  UserProblemInterface::defineObjectivesTolerances(tolerances);
}
void ForwardingProblem::defineObjectivesLinearity(int32_t* linearity) {
  UserProblemInterface::defineObjectivesLinearity(linearity);
}
void ForwardingProblem::defineObjectivesCosts(int32_t* costs) { UserProblemInterface::defineObjectivesCosts(costs); }
void ForwardingProblem::defineObjectivesUncertainties(int32_t* uncertain) {
  UserProblemInterface::defineObjectivesUncertainties(uncertain);
}
bool ForwardingProblem::evaluateObjectivesUncertainty(const double* x, double* out, const int32_t* mask) {
  return UserProblemInterface::evaluateObjectivesUncertainty(x, out, mask);
}
void ForwardingProblem::evaluateObjectivesRepeated(const double* x, double* out, const int32_t* outOffsets,
                                                   SampleIteratorPtr sample, int32_t count, const int32_t* mask) {
  // The iterator is handed on by move because this is its last use; the same holds for the batch
  // and gradient calls below.
  UserProblemInterface::evaluateObjectivesRepeated(x, out, outOffsets, std::move(sample), count, mask);
}
void ForwardingProblem::evaluateObjectivesBatch(const double* x, const int32_t* xOffsets, double* out,
                                                const int32_t* outOffsets, int32_t count, const int32_t* mask,
                                                SampleIteratorPtr sample) {
  UserProblemInterface::evaluateObjectivesBatch(x, xOffsets, out, outOffsets, count, mask, std::move(sample));
}
void ForwardingProblem::evaluateObjectivesGradients(const double* x, int32_t* nonZeros, int32_t* rows, int32_t* columns,
                                                    double* values, const int32_t* mask, SampleIteratorPtr sample) {
  UserProblemInterface::evaluateObjectivesGradients(x, nonZeros, rows, columns, values, mask, std::move(sample));
}

}  // namespace qx::opt
