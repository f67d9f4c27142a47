/*
 * Stores the bounds, types, resolutions and tolerances of the variables and the bounds and
 * linearity of the constraint rows, and hands them out as shared pointers. The getters hold a
 * shared lock only while the pointer is copied, so it doesn't cover later access to the elements.
 * Variable data and row data have separate mutexes. Row queries ask the virtual
 * constraintsNumber() first and use the stored rows only when it is positive.
 */
#include "opt/nlp/NLPBoundsLayer.h"

#include "opt/adapter/AdapterCaches.h"

#include <boost/thread/locks.hpp>

#include <memory>

namespace qx::opt {

using SharedLock = boost::shared_lock<qx::opt::SharedMutex>;

VariableTypesPtr NLPBoundsLayer::variablesTypes() {
  SharedLock lock(boundsMutex());
  return variablesTypes_;
}

VectorPtr NLPBoundsLayer::lowerBounds() {
  SharedLock lock(boundsMutex());
  return lowerBounds_;
}

VectorPtr NLPBoundsLayer::upperBounds() {
  SharedLock lock(boundsMutex());
  return upperBounds_;
}

// Deep copies, so later changes to the source's vectors don't reach this layer. No lock is taken
// here: the caller must keep readers out while the five pointers are replaced.
void NLPBoundsLayer::copyVariableBounds(AdapterCoordinatesInterface& source) {
  variablesTypes_ = std::make_shared<VariableTypes>(*source.variablesTypes());
  lowerBounds_ = std::make_shared<Eigen::VectorXd>(*source.lowerBounds());
  upperBounds_ = std::make_shared<Eigen::VectorXd>(*source.upperBounds());
  variablesResolution_ = std::make_shared<const Eigen::VectorXd>(*source.variablesResolution());
  variablesTolerance_ = std::make_shared<const Eigen::VectorXd>(*source.variablesTolerance());
}

// New vectors replace the old ones instead of being overwritten, so pointers handed out earlier
// keep their contents. Sizes aren't checked against each other, and locking is again up to the
// caller.
void NLPBoundsLayer::setVariableBounds(const VariableTypes& types, const Eigen::VectorXd& lower,
                                       const Eigen::VectorXd& upper, const Eigen::VectorXd& resolution,
                                       const Eigen::VectorXd& tolerance) {
  variablesTypes_ = std::make_shared<VariableTypes>(types);
  lowerBounds_ = std::make_shared<Eigen::VectorXd>(lower);
  upperBounds_ = std::make_shared<Eigen::VectorXd>(upper);
  variablesResolution_ = std::make_shared<const Eigen::VectorXd>(resolution);
  variablesTolerance_ = std::make_shared<const Eigen::VectorXd>(tolerance);
}

ConstVectorPtr NLPRowBoundsLayer::constraintsLowerBounds() {
  // With no rows the base class answers and the stored pointer isn't touched. In the anchor
  // adapter with k = 0, that holds at level 0; after one reduction level the count is 1 and the
  // stored one-entry vector is returned.
  if (constraintsNumber() <= 0) return AdapterConstraintsInterface::constraintsLowerBounds();
  SharedLock lock(constraintBoundsMutex());
  return constraintsLowerBounds_;
}

ConstVectorPtr NLPRowBoundsLayer::constraintsUpperBounds() {
  if (constraintsNumber() <= 0) return AdapterConstraintsInterface::constraintsUpperBounds();
  SharedLock lock(constraintBoundsMutex());
  return constraintsUpperBounds_;
}

VectorPtr NLPRowBoundsLayer::mutableConstraintsLowerBounds() {
  if (constraintsNumber() <= 0) return AdapterConstraintsInterface::mutableConstraintsLowerBounds();
  // The mutex is passed on rather than locked here, unlike in the read-only getter.
  return caches::ownCopy(constraintBoundsMutex(), constraintsLowerBounds_);
}

VectorPtr NLPRowBoundsLayer::mutableConstraintsUpperBounds() {
  if (constraintsNumber() <= 0) return AdapterConstraintsInterface::mutableConstraintsUpperBounds();
  return caches::ownCopy(constraintBoundsMutex(), constraintsUpperBounds_);
}

ConstLinearityTypesPtr NLPRowBoundsLayer::constraintsLinearity() {
  if (constraintsNumber() <= 0) return AdapterConstraintsInterface::constraintsLinearity();
  SharedLock lock(constraintBoundsMutex());
  return constraintsLinearity_;
}

}  // namespace qx::opt
