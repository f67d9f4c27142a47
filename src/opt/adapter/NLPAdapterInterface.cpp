/*
 * Shared logic for adapters with a single objective: ranking a candidate against the current
 * design, validating the state, and shifting randomly with rollback. Ranking and validation both
 * let the constraint layer decide first and look at the objective only if it raises no verdict or
 * failure.
 */
#include "opt/adapter/NLPAdapterInterface.h"

#include "opt/adapter/AdapterCaches.h"

#include <cmath>
#include <ostream>

namespace qx::opt {

int NLPAdapterInterface::compareDesigns(const Eigen::VectorXd& x, Eigen::VectorXd& fx, Eigen::VectorXd& cx) {
  const int r = AdapterChainInterface::compareDesigns(x, cx);
  if (r != 0) return r;
  // An empty fx is filled in place, so the caller can reuse the value.
  if (fx.size() == 0) {
    fx = Eigen::VectorXd(1);
    fx[0] = objectiveValue(x);
  }
  const double a = currentObjectiveValue();
  const double b = fx[0];
  // The added 1 keeps the tolerance from vanishing near zero. For a = 3 and b = 1 the threshold is
  // 2 * kNearTolerance, far below the gap of 2, so the result is 1.
  if (std::abs(b - a) <= (std::min(std::abs(a), std::abs(b)) + 1.0) * chain::kNearTolerance) return 0;
  return a > b ? 1 : -1;
}

double NLPAdapterInterface::derivativeAccuracy() {
  if (!hasObjectiveGradient()) return 0.0;
  if (hasAnalyticObjectiveGradient()) return 2.220446049250313e-28;
  if (hasFramedObjectiveGradient()) return 1.1920928955078126e-08;
  return 2.220446049250313e-12;
}

bool NLPAdapterInterface::isStateValid(bool withGradient) {
  if (!AdapterConstraintsInterface::isStateValid(withGradient)) return false;
  if (!Numerics::isFinite(currentObjectiveValue())) return false;
  if (!withGradient || !hasObjectiveGradient()) return true;
  const ConstVectorPtr gradient = objectiveGradient();
  return gradient && chain::allFinite(*gradient);
}

bool NLPAdapterInterface::tryRandomShift(double amplitude) {
  DesignArchiveEntry saved;
  if (const ConstVectorPtr x = currentPoint()) saved.x = *x;
  // The scalar objective is stored as a one-entry vector to fit the archive entry used for
  // restoring.
  saved.f = Eigen::VectorXd::Constant(1, currentObjectiveValue());
  if (constraintsNumber() > 0) saved.c = *constraintsValues();
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (randomShift(amplitude) && AdapterConstraintsInterface::isStateValid(false) &&
        Numerics::isFinite(currentObjectiveValue()))
      return true;
  }
  setCurrentDesign(saved);
  return false;
}

std::ostream& operator<<(std::ostream& out, NLPAdapterInterface& adapter) {
  // The cast picks the base overload and prevents endless recursion.
  out << static_cast<AdapterInterface&>(adapter) << "\n"
      << "f  :  " << adapter.currentObjectiveValue();
  return out;
}

caches::PointCachesMutexes NLPAdapterInterface::pointCachesMutexes() const {
  return {boundsMutex(),           currentPointMutex(),       objectiveValuesMutex(), objectiveGradientMutex(),
          constraintValuesMutex(), constraintGradientsMutex()};
}

}  // namespace qx::opt
