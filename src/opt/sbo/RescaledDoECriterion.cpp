/*
 * Routes each design through toUser(), which checks its length, copies it and converts the copy in
 * place, so the caller's vector stays untouched. evaluate() and addUndefinedPoint() take that
 * path; the other overrides hand their arguments straight to the inner criterion. The constructor
 * refuses null pointers, which is why the methods use both members unchecked.
 */
#include "opt/sbo/RescaledDoECriterion.h"

#include "opt/common/OptException.h"
#include "opt/problem/CoordinatesRescalingWrapper.h"

#include <utility>

namespace qx::opt {

RescaledDoECriterion::RescaledDoECriterion(std::shared_ptr<DoECriterionInterface> inner,
                                           std::shared_ptr<CoordinatesRescalingWrapper> wrapper)
    : DoECriterionInterface(nullptr, false), inner_(std::move(inner)), wrapper_(std::move(wrapper)) {
  if (!inner_) throw Exception("The rescaled DoE criterion needs a criterion");
  if (!wrapper_) throw Exception("The rescaled DoE criterion needs a rescaling wrapper");
}

Eigen::VectorXd RescaledDoECriterion::toUser(const Eigen::VectorXd& x) const {
  // toUserScale() gets a bare pointer without a length, so a wrong size has to be caught before
  // the call.
  if (x.size() != Eigen::Index(wrapper_->variablesCount())) throw Exception("Design has a wrong dimension");
  Eigen::VectorXd user = x;
  // Callers only need the clipped design: whether it had to be clipped does not matter here.
  wrapper_->toUserScale(user.data());
  return user;
}

double RescaledDoECriterion::evaluate(const Eigen::VectorXd& x, double value, double error, int32_t responseIndex) {
  return inner_->evaluate(toUser(x), value, error, responseIndex);
}

void RescaledDoECriterion::updateMetric(const Eigen::VectorXd& lower, const Eigen::VectorXd& upper, double tolerance) {
  // The bounds pass unscaled: runSBO calls this with the constraint bounds, which are not design
  // coordinates.
  inner_->updateMetric(lower, upper, tolerance);
}

int32_t RescaledDoECriterion::dataSize() const { return inner_->dataSize(); }

void RescaledDoECriterion::addUndefinedPoint(const DesignArchiveEntry& entry) {
  DesignArchiveEntry copy = entry;
  copy.x = toUser(entry.x);
  inner_->addUndefinedPoint(copy);
}

int32_t RescaledDoECriterion::undefinedPointsCount() const { return inner_->undefinedPointsCount(); }

bool RescaledDoECriterion::isTrustable(double value) const { return inner_->isTrustable(value); }

bool RescaledDoECriterion::isEmpty() const { return inner_->isEmpty(); }

}  // namespace qx::opt
