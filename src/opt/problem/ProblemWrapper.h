#pragma once
// The base of the problem layers that wrap another problem: every query and every
// evaluation goes to the wrapped problem as asked (the evaluations through the members of
// their kind, KindEvaluations). A layer derives from it and overrides
// only what it answers itself (counts taken at construction, mapped coordinates, cached or
// checked responses); what it leaves goes through unchanged.
//
// The wrapped problem is set at construction and never replaced: no locks.

#include "opt/common/UserProblemInterface.h"
#include "opt/problem/KindEvaluations.h"

#include <cstdint>
#include <memory>

namespace qx {
namespace opt {

class ProblemWrapper : public KindEvaluations<UserProblemInterface> {
 public:
  explicit ProblemWrapper(std::shared_ptr<UserProblemInterface> problem);
  ~ProblemWrapper() override;

  int32_t variablesCount() override;
  void defineVariablesTypes(int32_t* types) override;
  bool isIntegerRelaxed() override;
  void defineVariablesResolution(double* resolution) override;
  void defineVariablesTolerance(double* tolerance) override;
  void defineBounds(double* lower, double* upper) override;
  bool defineInitialGuess(double* x) override;
  unsigned defineInitialGuesses(double* x, double* f, double* c) override;
  int32_t steppedLevelsCount(int32_t variable) override;
  void defineSteppedLevels(int32_t variable, double* levels) override;
  SampleIteratorPtr initialSampleIterator() override;

  int32_t objectivesCount() override;
  void defineObjectivesTolerances(double* tolerances) override;
  void defineObjectivesLinearity(int32_t* linearity) override;
  void defineObjectivesCosts(int32_t* costs) override;
  void defineObjectivesUncertainties(int32_t* uncertain) override;
  int32_t constraintsCount() override;
  void defineConstraintsBounds(double* lower, double* upper) override;
  void defineConstraintsLinearity(int32_t* linearity) override;
  void defineConstraintsCosts(int32_t* costs) override;
  void defineConstraintsTypes(int32_t* types, double* thresholds) override;
  void defineConstraintsTolerances(double* tolerances) override;
  void defineConstraintsUncertainties(int32_t* uncertain) override;

  bool querySupport() override;

 protected:
  // The wrapped problem's slot of the kind.
  bool evaluateKindUncertainty(bool objectives, const double* x, double* out, const int32_t* mask) override;
  void evaluateKindRepeated(bool objectives, const double* x, double* out, const int32_t* outOffsets,
                            SampleIteratorPtr sample, int32_t count, const int32_t* mask) override;
  void evaluateKindBatch(bool objectives, const double* x, const int32_t* xOffsets, double* out,
                         const int32_t* outOffsets, int32_t count, const int32_t* mask,
                         SampleIteratorPtr sample) override;
  void evaluateKind(bool objectives, const double* x, double* out, const int32_t* mask,
                    SampleIteratorPtr sample) override;
  void evaluateKindGradients(bool objectives, const double* x, int32_t* nonZeros, int32_t* rows, int32_t* columns,
                             double* values, const int32_t* mask, SampleIteratorPtr sample) override;

  const std::shared_ptr<UserProblemInterface> wrappedProblem_;
};

}  // namespace opt
}  // namespace qx
