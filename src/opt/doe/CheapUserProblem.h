#pragma once
// A view of the user's problem for the nested solves of the design of experiments: its
// box and constraints, every variable continuous and every response cheap, at most one
// objective (the negated DoE criterion, or 0 without one; none when the problem has
// constraints and no criterion is given), with the integer and stepped variables pinned at
// the fixed point when one is given. The fixed point and the integer indices are borrowed
// and must outlive the view.

#include "opt/manager/Problem2CSP.h"

#include <memory>
#include <vector>

namespace qx::opt {

class DoECriterionInterface;
class SteppedSupport;

class CheapUserProblemInterface : public Problem2CSP {
 public:
  CheapUserProblemInterface(std::shared_ptr<UserProblemInterface> problem,
                            std::shared_ptr<DoECriterionInterface> criterion, const Eigen::VectorXd* fixedPoint,
                            std::shared_ptr<SteppedSupport> steppedSupport, const std::vector<int>* integerIndices);
  ~CheapUserProblemInterface() override;

  void defineVariablesTypes(int32_t* types) override;
  bool isIntegerRelaxed() override;
  void defineBounds(double* lower, double* upper) override;
  bool defineInitialGuess(double* x) override;
  unsigned defineInitialGuesses(double* x, double* f, double* c) override;
  void evaluateObjectives(const double* x, double* out, const int32_t* mask, SampleIteratorPtr sample) override;
  int32_t objectivesCount() override;
  void defineObjectivesCosts(int32_t* costs) override;
  void defineConstraintsCosts(int32_t* costs) override;

 private:
  bool hasFixedPoint() const { return fixedPoint_ && fixedPoint_->size() > 0; }

  std::shared_ptr<DoECriterionInterface> criterion_;
  const Eigen::VectorXd* fixedPoint_;
  std::shared_ptr<SteppedSupport> steppedSupport_;
  const std::vector<int>* integerIndices_;
};

}  // namespace qx::opt
