#pragma once
// The stand-in problem of validation runs: it serves the wrapped problem's description
// (types, bounds, linearity, costs, initial guesses, gradient patterns) unchanged, but
// never computes a response. Objectives are 0, constraints the midpoints of their bounds,
// gradient values 0 and uncertainties 0. As a progress receiver it ignores every report
// and asks the run to stop at its first check.
//
// Every member is set at construction and read-only afterwards: no locks.

#include "opt/common/UserProblemInterface.h"

#include <memory>
#include <vector>

namespace qx {
namespace opt {

class ValidationProblem : public UserProblemInterface, public UserProgressInterface {
 public:
  explicit ValidationProblem(std::shared_ptr<UserProblemInterface> problem);

  // Design space: the count, then the wrapped problem's answers.
  int32_t variablesCount() override { return variablesCount_; }
  void defineVariablesTypes(int32_t* types) override { wrappedProblem_->defineVariablesTypes(types); }
  bool isIntegerRelaxed() override { return wrappedProblem_->isIntegerRelaxed(); }
  void defineVariablesResolution(double* resolution) override {
    wrappedProblem_->defineVariablesResolution(resolution);
  }
  void defineVariablesTolerance(double* tolerance) override { wrappedProblem_->defineVariablesTolerance(tolerance); }
  void defineBounds(double* lower, double* upper) override { wrappedProblem_->defineBounds(lower, upper); }
  bool defineInitialGuess(double* x) override { return wrappedProblem_->defineInitialGuess(x); }
  unsigned defineInitialGuesses(double* x, double* f, double* c) override {
    return wrappedProblem_->defineInitialGuesses(x, f, c);
  }
  int32_t steppedLevelsCount(int32_t variable) override { return wrappedProblem_->steppedLevelsCount(variable); }
  void defineSteppedLevels(int32_t variable, double* levels) override {
    wrappedProblem_->defineSteppedLevels(variable, levels);
  }
  SampleIteratorPtr initialSampleIterator() override { return wrappedProblem_->initialSampleIterator(); }

  // Objectives and constraints descriptions.
  int32_t objectivesCount() override { return objectivesCount_; }
  void defineObjectivesTolerances(double* tolerances) override {
    wrappedProblem_->defineObjectivesTolerances(tolerances);
  }
  void defineObjectivesLinearity(int32_t* linearity) override { wrappedProblem_->defineObjectivesLinearity(linearity); }
  void defineObjectivesCosts(int32_t* costs) override { wrappedProblem_->defineObjectivesCosts(costs); }
  void defineObjectivesUncertainties(int32_t* uncertain) override {
    wrappedProblem_->defineObjectivesUncertainties(uncertain);
  }
  int32_t constraintsCount() override { return constraintsCount_; }
  // The bounds read at construction.
  void defineConstraintsBounds(double* lower, double* upper) override;
  void defineConstraintsLinearity(int32_t* linearity) override {
    wrappedProblem_->defineConstraintsLinearity(linearity);
  }
  void defineConstraintsCosts(int32_t* costs) override { wrappedProblem_->defineConstraintsCosts(costs); }
  void defineConstraintsTypes(int32_t* types, double* thresholds) override {
    wrappedProblem_->defineConstraintsTypes(types, thresholds);
  }
  void defineConstraintsTolerances(double* tolerances) override {
    wrappedProblem_->defineConstraintsTolerances(tolerances);
  }
  void defineConstraintsUncertainties(int32_t* uncertain) override {
    wrappedProblem_->defineConstraintsUncertainties(uncertain);
  }

  // Zero uncertainties when the wrapped problem has any (asked with null arguments), else
  // false with nothing written.
  bool evaluateObjectivesUncertainty(const double* x, double* out, const int32_t* mask) override;
  bool evaluateConstraintsUncertainty(const double* x, double* out, const int32_t* mask) override;
  bool querySupport() override { return wrappedProblem_->querySupport(); }

  // Every objective 0, whatever the mask; the design is not read.
  void evaluateObjectivesRepeated(const double* x, double* out, const int32_t* outOffsets, SampleIteratorPtr sample,
                                  int32_t count, const int32_t* mask) override;
  void evaluateObjectivesBatch(const double* x, const int32_t* xOffsets, double* out, const int32_t* outOffsets,
                               int32_t count, const int32_t* mask, SampleIteratorPtr sample) override;
  void evaluateObjectives(const double* x, double* out, const int32_t* mask, SampleIteratorPtr sample) override;
  // With values: the first *nonZeros values set to 0, nothing asked. Without values: the
  // wrapped problem's pattern.
  void evaluateObjectivesGradients(const double* x, int32_t* nonZeros, int32_t* rows, int32_t* columns, double* values,
                                   const int32_t* mask, SampleIteratorPtr sample) override;
  // Every constraint at the midpoint of its bounds, whatever the mask.
  void evaluateConstraintsRepeated(const double* x, double* out, const int32_t* outOffsets, SampleIteratorPtr sample,
                                   int32_t count, const int32_t* mask) override;
  void evaluateConstraintsBatch(const double* x, const int32_t* xOffsets, double* out, const int32_t* outOffsets,
                                int32_t count, const int32_t* mask, SampleIteratorPtr sample) override;
  void evaluateConstraints(const double* x, double* out, const int32_t* mask, SampleIteratorPtr sample) override;
  void evaluateConstraintsGradients(const double* x, int32_t* nonZeros, int32_t* rows, int32_t* columns, double* values,
                                    const int32_t* mask, SampleIteratorPtr sample) override;

  // Ignored.
  void reportIntermediateResults(int32_t status, int32_t count, const DesignStatus* statuses, const DesignVectorRef* xs,
                                 const DesignVectorRef* fs, const DesignVectorRef* cs,
                                 const DesignVectorRef* psis) override;
  // Always false: the run stops at its first progress check.
  bool watch(bool flag = false, bool force = false) override;

 private:
  void fillObjectives(double* out) const;
  void fillConstraints(double* out) const;

  std::shared_ptr<UserProblemInterface> wrappedProblem_;
  int32_t variablesCount_;
  int32_t objectivesCount_;
  int32_t constraintsCount_;
  std::vector<double> constraintsLowerBounds_;
  std::vector<double> constraintsUpperBounds_;
};

}  // namespace opt
}  // namespace qx
