#pragma once
// The part of a view of the user's problem that passes straight through: the counts taken
// at construction, the design variables' queries, the support query and every query of the
// constraints go to the wrapped problem as asked; the objectives' queries keep the
// interface's defaults. The views the manager builds over a problem (the constraint-satisfaction and DoE
// views, the expensive-response emulation) start from it and answer the rest themselves.

#include "opt/common/UserProblemInterface.h"

#include <cstdint>
#include <memory>

namespace qx::opt {

class ForwardingProblem : public UserProblemInterface {
 public:
  explicit ForwardingProblem(std::shared_ptr<UserProblemInterface> problem);
  ~ForwardingProblem() override;

  int32_t variablesCount() override;
  void defineVariablesTypes(int32_t* types) override;
  bool isIntegerRelaxed() override;
  void defineVariablesResolution(double* resolution) override;
  void defineVariablesTolerance(double* tolerance) override;
  void defineBounds(double* lower, double* upper) override;
  bool defineInitialGuess(double* x) override;
  int32_t steppedLevelsCount(int32_t variable) override;
  void defineSteppedLevels(int32_t variable, double* levels) override;
  bool querySupport() override;
  bool evaluateConstraintsUncertainty(const double* x, double* out, const int32_t* mask) override;

  void evaluateConstraintsRepeated(const double* x, double* out, const int32_t* outOffsets, SampleIteratorPtr sample,
                                   int32_t count, const int32_t* mask) override;
  void evaluateConstraintsBatch(const double* x, const int32_t* xOffsets, double* out, const int32_t* outOffsets,
                                int32_t count, const int32_t* mask, SampleIteratorPtr sample) override;
  void evaluateConstraints(const double* x, double* out, const int32_t* mask, SampleIteratorPtr sample) override;
  void evaluateConstraintsGradients(const double* x, int32_t* nonZeros, int32_t* rows, int32_t* columns, double* values,
                                    const int32_t* mask, SampleIteratorPtr sample) override;

  int32_t constraintsCount() override;
  void defineConstraintsBounds(double* lower, double* upper) override;
  void defineConstraintsLinearity(int32_t* linearity) override;
  void defineConstraintsCosts(int32_t* costs) override;
  void defineConstraintsTypes(int32_t* types, double* thresholds) override;
  void defineConstraintsTolerances(double* tolerances) override;
  void defineConstraintsUncertainties(int32_t* uncertain) override;

 protected:
  std::shared_ptr<UserProblemInterface> problem_;
  // The wrapped problem's counts at construction.
  int32_t variablesCount_;
  int32_t objectivesCount_;
  int32_t constraintsCount_;
};

}  // namespace qx::opt
