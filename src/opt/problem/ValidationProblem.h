#pragma once
// The stand-in problem of validation runs: it serves the wrapped problem's description
// (types, bounds, linearity, costs, initial guesses, gradient patterns) unchanged, but
// never computes a response. Objectives are 0, constraints the midpoints of their bounds,
// gradient values 0 and uncertainties 0. As a progress receiver it ignores every report
// and asks the run to stop at its first check.
//
// Every member is set at construction and read-only afterwards: no locks.

#include "opt/problem/ProblemWrapper.h"

#include <memory>
#include <vector>

namespace qx {
namespace opt {

class ValidationProblem : public ProblemWrapper, public UserProgressInterface {
 public:
  explicit ValidationProblem(std::shared_ptr<UserProblemInterface> problem);

  // The counts read at construction; the rest of the description is the wrapped problem's.
  int32_t variablesCount() override { return variablesCount_; }
  int32_t objectivesCount() override { return objectivesCount_; }
  int32_t constraintsCount() override { return constraintsCount_; }
  // The bounds read at construction.
  void defineConstraintsBounds(double* lower, double* upper) override;

  // Ignored.
  void reportIntermediateResults(int32_t status, int32_t count, const DesignStatus* statuses, const DesignVectorRef* xs,
                                 const DesignVectorRef* fs, const DesignVectorRef* cs,
                                 const DesignVectorRef* psis) override;
  // Always false: the run stops at its first progress check.
  bool watch(bool flag = false, bool force = false) override;

 protected:
  // Zero uncertainties when the wrapped problem has any (asked with null arguments), else
  // false with nothing written.
  bool evaluateKindUncertainty(bool objectives, const double* x, double* out, const int32_t* mask) override;
  // Every objective 0 and every constraint at the midpoint of its bounds, whatever the
  // mask; the design is not read.
  void evaluateKindRepeated(bool objectives, const double* x, double* out, const int32_t* outOffsets,
                            SampleIteratorPtr sample, int32_t count, const int32_t* mask) override;
  void evaluateKindBatch(bool objectives, const double* x, const int32_t* xOffsets, double* out,
                         const int32_t* outOffsets, int32_t count, const int32_t* mask,
                         SampleIteratorPtr sample) override;
  void evaluateKind(bool objectives, const double* x, double* out, const int32_t* mask,
                    SampleIteratorPtr sample) override;
  // With values: the first *nonZeros values set to 0, nothing asked. Without values: the
  // wrapped problem's pattern.
  void evaluateKindGradients(bool objectives, const double* x, int32_t* nonZeros, int32_t* rows, int32_t* columns,
                             double* values, const int32_t* mask, SampleIteratorPtr sample) override;

 private:
  void fill(bool objectives, double* out) const;

  int32_t variablesCount_;
  int32_t objectivesCount_;
  int32_t constraintsCount_;
  std::vector<double> constraintsLowerBounds_;
  std::vector<double> constraintsUpperBounds_;
};

}  // namespace opt
}  // namespace qx
