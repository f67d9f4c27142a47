#pragma once
// A problem without objectives seen as one with a single artificial objective, so that the
// stochastic solver can minimize: half the squared distance to the problem's initial guess,
// or, without a guess, 2^-24 times half the squared norm. The constraints pass through
// unchanged. The same object stands between the solver and the caller's progress receiver,
// so that the artificial objective never reaches the caller.

#include "opt/common/UserProblemInterface.h"
#include "opt/problem/ProblemWrapper.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qx::opt {

class CSP2Problem : public ProblemWrapper, public UserProgressInterface {
 public:
  // Throws Exception "Underlying problem is NOT CSP" when the problem has objectives.
  CSP2Problem(std::shared_ptr<UserProblemInterface> problem, std::shared_ptr<UserProgressInterface> progress);

  int32_t variablesCount() override { return variablesCount_; }
  unsigned defineInitialGuesses(double* x, double* f, double* c) override;

  int32_t objectivesCount() override { return 1; }
  void defineObjectivesTolerances(double* tolerances) override;
  void defineObjectivesLinearity(int32_t* linearity) override;
  void defineObjectivesCosts(int32_t* costs) override;
  void defineObjectivesUncertainties(int32_t* uncertain) override;
  int32_t constraintsCount() override { return constraintsCount_; }

  // Forwarded without the objective values of the designs; nothing without a receiver.
  void reportIntermediateResults(int32_t status, int32_t count, const DesignStatus* statuses, const DesignVectorRef* xs,
                                 const DesignVectorRef* fs, const DesignVectorRef* cs,
                                 const DesignVectorRef* psis) override;
  // Forwarded with force false; true without a receiver.
  bool watch(bool flag = false, bool force = false) override;

  // The artificial objective at x.
  double objective(const double* x) const;

 protected:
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

 private:
  bool hasGuess() const { return int32_t(initialGuess_.size()) == variablesCount_; }

  const std::shared_ptr<UserProgressInterface> progress_;
  const int32_t variablesCount_;
  const int32_t constraintsCount_;
  std::vector<double> initialGuess_;
};

}  // namespace qx::opt
