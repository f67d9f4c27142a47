/*
 * Presents a wrapped problem to a nested solver, overriding the answers that must differ and
 * leaving the rest to Problem2CSP. The fixed point drives both the pinned bounds and the initial
 * guess, so the solver starts where the pinned variables already lie. The criterion, together with
 * the constraint count, decides whether there is an objective and what it is worth.
 */
#include "opt/doe/CheapUserProblem.h"

#include "opt/common/OptException.h"
#include "opt/problem/SteppedSupport.h"
#include "opt/solverapi/DoECriterionInterface.h"

#include <algorithm>

namespace qx::opt {

CheapUserProblemInterface::CheapUserProblemInterface(std::shared_ptr<UserProblemInterface> problem,
                                                     std::shared_ptr<DoECriterionInterface> criterion,
                                                     const Eigen::VectorXd* fixedPoint,
                                                     std::shared_ptr<SteppedSupport> steppedSupport,
                                                     const std::vector<int>* integerIndices)
    : Problem2CSP(std::move(problem), nullptr),
      criterion_(std::move(criterion)),
      fixedPoint_(fixedPoint),
      steppedSupport_(std::move(steppedSupport)),
      integerIndices_(integerIndices) {
  // This check lets defineBounds index the point and defineInitialGuess copy it whole. A null or
  // empty point skips it and turns pinning off.
  if (hasFixedPoint() && fixedPoint_->size() != variablesCount_)
    throw Exception("Cheap problem: fixed point of a wrong dimension");
}

CheapUserProblemInterface::~CheapUserProblemInterface() = default;

void CheapUserProblemInterface::defineVariablesTypes(int32_t* types) {
  // Clamping a negative count to 0 keeps the end of the range from preceding its start.
  std::fill(types, types + std::max(variablesCount_, 0), 0);
}

bool CheapUserProblemInterface::isIntegerRelaxed() { return false; }

void CheapUserProblemInterface::defineBounds(double* lower, double* upper) {
  // The base bounds must be written first, since pin overwrites single entries of them.
  Problem2CSP::defineBounds(lower, upper);
  if (!hasFixedPoint()) return;
  const auto pin = [&](int i) {
    if (i < 0 || i >= variablesCount_) throw Exception("Cheap problem: variable index out of range");
    lower[i] = upper[i] = (*fixedPoint_)[i];
  };
  if (steppedSupport_)
    for (int32_t i : steppedSupport_->steppedIndices()) pin(i);
  if (integerIndices_)
    for (int i : *integerIndices_) pin(i);
}

bool CheapUserProblemInterface::defineInitialGuess(double* x) {
  if (!hasFixedPoint()) return false;
  std::copy(fixedPoint_->data(), fixedPoint_->data() + fixedPoint_->size(), x);
  return true;
}

unsigned CheapUserProblemInterface::defineInitialGuesses(double*, double*, double*) { return 0; }

void CheapUserProblemInterface::evaluateObjectives(const double* x, double* out, const int32_t*, SampleIteratorPtr) {
  if (!criterion_) {
    out[0] = 0.0;
    return;
  }
  const Eigen::VectorXd point = Eigen::Map<const Eigen::VectorXd>(x, variablesCount_);
  // Minimizing the negated value maximizes the criterion: 3 is reported as -3.
  out[0] = -criterion_->evaluate(point, 0.0, 0.0, 0);
}

// The conditional binds looser than ||, so either condition alone gives one objective.
int32_t CheapUserProblemInterface::objectivesCount() { return constraintsCount_ == 0 || criterion_ ? 1 : 0; }

void CheapUserProblemInterface::defineObjectivesCosts(int32_t* costs) {
  // Without an objective the costs array may have no element to write.
  if (objectivesCount() > 0) costs[0] = 0;
}

void CheapUserProblemInterface::defineConstraintsCosts(int32_t* costs) {
  std::fill(costs, costs + std::max(constraintsCount_, 0), 0);
}

}  // namespace qx::opt
