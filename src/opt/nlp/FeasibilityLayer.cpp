/*
 * Guards the state shared by the feasibility adapters: getters copy a pointer under a shared lock,
 * and the Jacobian at the current point is computed on first demand and then reused while
 * jacobianValid_ holds. The derived adapter supplies computeJacobian and the values behind the
 * pointers. Where both are needed, the gradients lock is taken before the point lock, and new code
 * has to keep that order to avoid a deadlock.
 */
#include "opt/nlp/FeasibilityLayer.h"

#include "opt/adapter/AdapterCaches.h"

#include <boost/thread/locks.hpp>

namespace qx::opt {

namespace {

using SharedLock = boost::shared_lock<qx::opt::SharedMutex>;
using UpgradeLock = boost::upgrade_lock<qx::opt::SharedMutex>;
using UpgradeToUnique = boost::upgrade_to_unique_lock<qx::opt::SharedMutex>;

}  // namespace

template <class Base>
VectorPtr FeasibilityLayer<Base>::lowerBounds() {
  SharedLock lock(this->boundsMutex());
  return lower_;
}

template <class Base>
VectorPtr FeasibilityLayer<Base>::upperBounds() {
  SharedLock lock(this->boundsMutex());
  return upper_;
}

template <class Base>
ConstVectorPtr FeasibilityLayer<Base>::currentPoint() {
  SharedLock lock(this->currentPointMutex());
  return point_;
}

template <class Base>
ConstVectorPtr FeasibilityLayer<Base>::constraintsLowerBounds() {
  SharedLock lock(this->constraintBoundsMutex());
  return constraintsLower_;
}

template <class Base>
ConstVectorPtr FeasibilityLayer<Base>::constraintsUpperBounds() {
  SharedLock lock(this->constraintBoundsMutex());
  return constraintsUpper_;
}

template <class Base>
VectorPtr FeasibilityLayer<Base>::mutableConstraintsLowerBounds() {
  // ownCopy keeps vectors handed out earlier unchanged when the caller writes through the result.
  return caches::ownCopy(this->constraintBoundsMutex(), constraintsLower_);
}

template <class Base>
VectorPtr FeasibilityLayer<Base>::mutableConstraintsUpperBounds() {
  return caches::ownCopy(this->constraintBoundsMutex(), constraintsUpper_);
}

template <class Base>
void FeasibilityLayer<Base>::evaluateConstraintsGradients(const Eigen::VectorXd& x, GradientMatrix& out,
                                                          const DiffParameters& parameters) {
  if (!this->hasFramedConstraintsGradients()) {
    SharedLock lock(this->constraintGradientsMutex());
    SharedLock pointLock(this->currentPointMutex());
    // A hit ignores the parameters; a miss is computed after both locks are released and is not
    // stored.
    if (jacobianValid_ && caches::samePoint(x, *point_)) {
      out = *jacobian_;
      return;
    }
  }
  computeJacobian(x, out, parameters);
}

template <class Base>
ConstGradientPtr FeasibilityLayer<Base>::constraintsGradients() {
  // One thread at a time can hold the upgradeable lock, so two callers that find the cache invalid
  // do not both compute it.
  UpgradeLock lock(this->constraintGradientsMutex());
  if (!jacobianValid_) {
    UpgradeToUnique unique(lock);
    // The matrix is filled in place, so it must first be detached from callers still holding the
    // old one.
    caches::makePrivate(jacobian_);
    ConstVectorPtr x;
    {
      SharedLock pointLock(this->currentPointMutex());
      x = point_;
    }
    computeJacobian(*x, *jacobian_, this->getDiffParameters());
    // Set last: if computeJacobian throws, the cache stays invalid and the next call tries again.
    jacobianValid_ = true;
  }
  return jacobian_;
}

template class FeasibilityLayer<NLPHessiansLayer>;

}  // namespace qx::opt
