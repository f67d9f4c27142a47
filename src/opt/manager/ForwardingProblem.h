#pragma once
// The part of a view of the user's problem that passes straight through: the counts taken
// at construction, the design variables' queries, the support query and every query of the
// constraints go to the wrapped problem as asked; the initial designs, the sample source
// and the objectives' queries keep the interface's defaults. The views the manager builds
// over a problem (the constraint-satisfaction and DoE views, the expensive-response
// emulation) start from it and answer the rest themselves.

#include "opt/problem/ProblemWrapper.h"

#include <cstdint>
#include <memory>

namespace qx::opt {

class ForwardingProblem : public ProblemWrapper {
 public:
  explicit ForwardingProblem(std::shared_ptr<UserProblemInterface> problem);
  ~ForwardingProblem() override;

  int32_t variablesCount() override { return variablesCount_; }
  int32_t constraintsCount() override { return constraintsCount_; }

  // Not passed through: the interface's defaults.
  unsigned defineInitialGuesses(double* x, double* f, double* c) override;
  SampleIteratorPtr initialSampleIterator() override;
  int32_t objectivesCount() override;
  void defineObjectivesTolerances(double* tolerances) override;
  void defineObjectivesLinearity(int32_t* linearity) override;
  void defineObjectivesCosts(int32_t* costs) override;
  void defineObjectivesUncertainties(int32_t* uncertain) override;
  bool evaluateObjectivesUncertainty(const double* x, double* out, const int32_t* mask) override;
  void evaluateObjectivesRepeated(const double* x, double* out, const int32_t* outOffsets, SampleIteratorPtr sample,
                                  int32_t count, const int32_t* mask) override;
  void evaluateObjectivesBatch(const double* x, const int32_t* xOffsets, double* out, const int32_t* outOffsets,
                               int32_t count, const int32_t* mask, SampleIteratorPtr sample) override;
  void evaluateObjectives(const double* x, double* out, const int32_t* mask, SampleIteratorPtr sample) override = 0;
  void evaluateObjectivesGradients(const double* x, int32_t* nonZeros, int32_t* rows, int32_t* columns, double* values,
                                   const int32_t* mask, SampleIteratorPtr sample) override;

 protected:
  // The wrapped problem's counts at construction.
  int32_t variablesCount_;
  int32_t objectivesCount_;
  int32_t constraintsCount_;
};

}  // namespace qx::opt
