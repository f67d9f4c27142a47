/*
 * Provides default handling of box-bounded variables, built on the point, bounds and type vectors
 * that a concrete adapter hands out. Integer variables are recorded once with their bounds, and
 * that record drives fixing, releasing, relaxing and restoring them. Per-variable scales, kept
 * under the bounds lock, widen the margin within which activeBounds reports a bound as active.
 * Where both locks are needed the integer lock comes first, and vectors are fetched through the
 * slots before the bounds lock is taken.
 */
#include "opt/adapter/AdapterCoordinatesInterface.h"

#include "opt/common/OptException.h"

#include <algorithm>
#include <cmath>

namespace qx::opt {

using UpgradeLock = boost::upgrade_lock<qx::opt::SharedMutex>;
using UpgradeToUnique = boost::upgrade_to_unique_lock<qx::opt::SharedMutex>;
using SharedLock = boost::shared_lock<qx::opt::SharedMutex>;
using UniqueLock = boost::unique_lock<qx::opt::SharedMutex>;

// Must run before the caller takes the bounds lock, since the slots called here may take it
// themselves. Only the first call records anything, so bounds narrowed later by
// fixIntegerVariables cannot replace the saved ones.
void AdapterCoordinatesInterface::collectIntegerVariables() {
  if (integerListBuilt_) return;
  const int n = dimension();
  const VariableTypesPtr types = variablesTypes();
  const VectorPtr lower = lowerBounds();
  const VectorPtr upper = upperBounds();
  // The shortest vector limits the loop; a null one counts as length 0 and leaves the record
  // empty.
  const Eigen::Index count = std::min<Eigen::Index>({static_cast<Eigen::Index>(std::max(n, 0)),
                                                     types ? static_cast<Eigen::Index>(types->size()) : 0,
                                                     lower ? lower->size() : 0, upper ? upper->size() : 0});
  for (Eigen::Index i = 0; i < count; ++i) {
    if ((*types)[static_cast<size_t>(i)].value() == INTEGER)
      integerVariables_.push_back({static_cast<int32_t>(i), (*lower)[i], (*upper)[i]});
  }
  integerListBuilt_ = true;
}

// Works on a copy of the point and passes it to setCurrentPoint only after both locks are
// released, because that slot may read the bounds again. A second call without a release in
// between changes nothing.
void AdapterCoordinatesInterface::fixIntegerVariables() {
  const ConstVectorPtr current = currentPoint();
  Eigen::VectorXd x = current ? *current : Eigen::VectorXd();
  {
    // Only one thread can hold upgradable ownership, so the flag tested here cannot change before
    // the exclusive lock is obtained, while shared readers may still enter.
    UpgradeLock integerLock(integerMutex_);
    if (integersFixed_) return;
    const VectorPtr lower = lowerBounds();
    const VectorPtr upper = upperBounds();
    UpgradeToUnique integerWrite(integerLock);
    collectIntegerVariables();
    UniqueLock boundsLock(boundsMutex_);
    for (const IntegerVariable& v : integerVariables_) {
      if (v.index >= x.size() || v.index >= lower->size() || v.index >= upper->size())
        throw Exception("Integer variable outside the current point");
      // In the default rounding mode 2.5 becomes 2 and 3.5 becomes 4. Both bounds then take that
      // value, which leaves the variable a single admissible point.
      x[v.index] = std::nearbyint(x[v.index]);
      (*lower)[v.index] = x[v.index];
      (*upper)[v.index] = x[v.index];
    }
    integersFixed_ = true;
  }
  setCurrentPoint(x, false);
}

bool AdapterCoordinatesInterface::areIntegerVariablesFixed() {
  SharedLock lock(integerMutex_);
  return integersFixed_;
}

// Leaves the current point alone, so the integer coordinates keep their rounded values until
// someone moves them.
void AdapterCoordinatesInterface::releaseIntegerVariables() {
  UpgradeLock integerLock(integerMutex_);
  if (!integersFixed_) return;
  const VectorPtr lower = lowerBounds();
  const VectorPtr upper = upperBounds();
  UpgradeToUnique integerWrite(integerLock);
  collectIntegerVariables();
  UniqueLock boundsLock(boundsMutex_);
  for (const IntegerVariable& v : integerVariables_) {
    if (v.index >= lower->size() || v.index >= upper->size()) continue;
    (*lower)[v.index] = v.savedLower;
    (*upper)[v.index] = v.savedUpper;
  }
  integersFixed_ = false;
}

void AdapterCoordinatesInterface::setIntegerTypes(DesignVariableTypeEnum type) {
  const VariableTypesPtr types = variablesTypes();
  UniqueLock integerLock(integerMutex_);
  // Recording has to precede the type change: once the variables are CONTINUOUS, the record is the
  // only way restoreIntegerVariables can find them.
  collectIntegerVariables();
  UniqueLock boundsLock(boundsMutex_);
  if (!types) return;
  for (const IntegerVariable& v : integerVariables_) {
    if (static_cast<size_t>(v.index) < types->size()) (*types)[static_cast<size_t>(v.index)] = type;
  }
}

void AdapterCoordinatesInterface::relaxIntegerVariables() { setIntegerTypes(CONTINUOUS); }

void AdapterCoordinatesInterface::restoreIntegerVariables() { setIntegerTypes(INTEGER); }

void AdapterCoordinatesInterface::activeBounds(const Eigen::VectorXd& x, ActiveSet& out, double t) {
  out.clear();
  const int n = dimension();
  // A positive t is multiplied by 0.01 and held between about 1.19e-7 and 1e-4: 0.001 gives 1e-5,
  // while 1 gives 0.01 and is cut to 1e-4. Otherwise only the resolution and the coordinate scale
  // set the margin.
  if (t > 0)
    t = std::max(2.220446049250313e-12, std::min(0.0001, std::max(1.1920928955078125e-07, 0.01 * std::min(1.0, t))));
  const VectorPtr lower = lowerBounds();
  const VectorPtr upper = upperBounds();
  const ConstVectorPtr resolution = variablesResolution();
  const Eigen::Index count =
      std::min<Eigen::Index>({static_cast<Eigen::Index>(std::max(n, 0)), x.size(), lower->size(), upper->size()});
  for (Eigen::Index i = 0; i < count; ++i) {
    const double l = (*lower)[i];
    const double u = (*upper)[i];
    if (chain::isMinusInfinity(l) && chain::isPlusInfinity(u)) continue;
    const double r = resolution && i < resolution->size() ? (*resolution)[i] : 0.0;
    double s = coordinateScale(static_cast<int>(i));
    if (t > 0) s = std::max(t * std::min(std::max(std::abs(l), 1.0), std::max(std::abs(u), 1.0)), s);
    // The cap at half the width stops the two margins from overlapping. With l = 0, u = 10, t =
    // 1e-4 and no resolution or scale, h is 1e-4, so x = 0.00005 is active at the lower side.
    const double h = std::min(std::max(r, s), (u - l) * 0.5);
    const double lo = l + h;
    const double hi = u - h;
    const double xi = x[i];
    const auto index = static_cast<int32_t>(i);
    // The margins meet in the middle when the cap applies, as for a fixed variable; a point there
    // gets one BOTH entry instead of two separate ones.
    if (chain::near(lo, hi) && chain::near(xi, (hi + lo) * 0.5)) {
      out.emplace_back(index, ACTIVE_CONSTRAINT_BOTH);
      continue;
    }
    if (lo > xi || chain::near(xi, lo)) out.emplace_back(index, ACTIVE_CONSTRAINT_LOWER);
    if (xi > hi || chain::near(xi, hi)) out.emplace_back(index, ACTIVE_CONSTRAINT_UPPER);
  }
}

ConstActiveSetPtr AdapterCoordinatesInterface::currentActiveBounds(double tolerance) {
  auto list = std::make_shared<ActiveSet>();
  const ConstVectorPtr x = currentPoint();
  if (x) activeBounds(*x, *list, tolerance);
  // Locked only now because activeBounds reads coordinateScale, which takes the same lock. Each
  // call builds a new list, so lists returned earlier keep their contents.
  UniqueLock lock(boundsMutex_);
  activeBoundsCache_ = list;
  return activeBoundsCache_;
}

bool AdapterCoordinatesInterface::initCoordinateScales(double factor) {
  const int n = std::max(dimension(), 0);
  // Takes the bounds lock itself, so it has to finish before the lock below.
  resetCoordinateScales();
  const VectorPtr lower = lowerBounds();
  const VectorPtr upper = upperBounds();
  const double f = std::abs(factor);
  UniqueLock lock(boundsMutex_);
  coordinateScales_ = Eigen::VectorXd::Zero(n);
  const Eigen::Index count = std::min<Eigen::Index>({static_cast<Eigen::Index>(n), lower->size(), upper->size()});
  for (Eigen::Index i = 0; i < count; ++i) {
    const double l = (*lower)[i];
    const double u = (*upper)[i];
    if (chain::isMinusInfinity(l) && chain::isPlusInfinity(u)) continue;
    // For factor 0.1, bounds 0 and 10 give min(0.1, 5) = 0.1, while 2 and 2.1 give min(0.2, 0.05)
    // = 0.05. Variables unbounded on both sides keep 0.
    coordinateScales_[i] =
        std::min(f * std::min(std::max(std::abs(l), 1.0), std::max(std::abs(u), 1.0)), (u - l) * 0.5);
  }
  // The test for n comes first because maxCoeff must not be called on an empty vector.
  if (n == 0 || !(coordinateScales_.maxCoeff() != 0.0)) {
    coordinateScales_.resize(0);
    return false;
  }
  return true;
}

bool AdapterCoordinatesInterface::halveCoordinateScales() {
  UniqueLock lock(boundsMutex_);
  // An empty vector means that no scales are set; halving never empties it, so ending the widening
  // takes resetCoordinateScales.
  if (coordinateScales_.size() == 0) return false;
  coordinateScales_ *= 0.5;
  return true;
}

double AdapterCoordinatesInterface::maximalCoordinateScale() {
  SharedLock lock(boundsMutex_);
  return coordinateScales_.size() == 0 ? 0.0 : coordinateScales_.maxCoeff();
}

double AdapterCoordinatesInterface::coordinateScale(int index) {
  SharedLock lock(boundsMutex_);
  return index >= 0 && index < coordinateScales_.size() ? coordinateScales_[index] : 0.0;
}

void AdapterCoordinatesInterface::resetCoordinateScales() {
  UniqueLock lock(boundsMutex_);
  coordinateScales_.resize(0);
}

bool AdapterCoordinatesInterface::isStateValid() {
  const ConstVectorPtr x = currentPoint();
  if (!x || !chain::allFinite(*x)) return false;
  const VectorPtr lower = lowerBounds();
  const VectorPtr upper = upperBounds();
  if (!upper || upper->size() != x->size() || !lower || lower->size() != x->size()) return false;
  for (Eigen::Index i = 0; i < x->size(); ++i) {
    const double xi = (*x)[i];
    // Clamping must return the coordinate unchanged, so a value exactly on a bound passes and the
    // smallest excess fails.
    if (xi != std::min((*upper)[i], std::max((*lower)[i], xi))) return false;
  }
  return true;
}

}  // namespace qx::opt
