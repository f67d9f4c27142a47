#pragma once
// The view of a bounded problem with integer variables and only cheap responses that
// declares one response expensive: the first objective that is not linear, else the first
// such constraint, else objective 0 (constraint 0 without objectives). Linearities are
// answered from a copy taken at construction, and the uncertainties of responses that are
// not generic are reported as absent. Everything else passes through.
//
// The view holds no mutable state; its slots may run on any thread as far as the wrapped
// problem allows.

#include "opt/manager/ForwardingProblem.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qx::opt {

class EmulateExpensiveProblem : public ForwardingProblem {
 public:
  // Throws InvalidProblem "Unbounded design variables are NOT supported" when a bound is
  // missing, then Exception "Invalid usage: expecting to see INTEGER variables" when no
  // variable is integer.
  explicit EmulateExpensiveProblem(std::shared_ptr<UserProblemInterface> problem);
  ~EmulateExpensiveProblem() override;

  unsigned defineInitialGuesses(double* x, double* f, double* c) override;
  SampleIteratorPtr initialSampleIterator() override;
  bool evaluateObjectivesUncertainty(const double* x, double* out, const int32_t* mask) override;
  bool evaluateConstraintsUncertainty(const double* x, double* out, const int32_t* mask) override;
  void evaluateObjectivesRepeated(const double* x, double* out, const int32_t* outOffsets, SampleIteratorPtr sample,
                                  int32_t count, const int32_t* mask) override;
  void evaluateObjectivesBatch(const double* x, const int32_t* xOffsets, double* out, const int32_t* outOffsets,
                               int32_t count, const int32_t* mask, SampleIteratorPtr sample) override;
  void evaluateObjectives(const double* x, double* out, const int32_t* mask, SampleIteratorPtr sample) override;
  void evaluateObjectivesGradients(const double* x, int32_t* nonZeros, int32_t* rows, int32_t* columns, double* values,
                                   const int32_t* mask, SampleIteratorPtr sample) override;

  int32_t objectivesCount() override;
  void defineObjectivesTolerances(double* tolerances) override;
  void defineObjectivesLinearity(int32_t* linearity) override;
  void defineObjectivesCosts(int32_t* costs) override;
  void defineObjectivesUncertainties(int32_t* uncertain) override;

  void defineConstraintsLinearity(int32_t* linearity) override;
  void defineConstraintsCosts(int32_t* costs) override;
  void defineConstraintsUncertainties(int32_t* uncertain) override;

  bool emulatedIsObjective() const { return emulatedIsObjective_; }
  int32_t emulatedIndex() const { return emulatedIndex_; }

 private:
  bool emulatedIsObjective_ = true;
  int32_t emulatedIndex_ = -1;
  std::vector<int32_t> objectivesLinearity_;
  std::vector<int32_t> constraintsLinearity_;
};

}  // namespace qx::opt
