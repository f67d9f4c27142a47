/*
 * Judges constraint values against their bounds and changes those bounds for a while in two ways:
 * regulators widen them, and fixActiveConstraints narrows them around the active constraints.
 * regulateConstraints chooses the regulators, applyConstraintsRegulators shifts the stored bounds
 * by them, and reduceConstraintsRegulators and removeConstraintsRegulators shrink or undo the
 * shift. Narrowing saves the bounds for restoreConstraintsBounds, and until they are restored no
 * regulator can be applied or reduced. constraintBoundsMutex_ covers the regulators, the saved
 * bounds, the active list and the edits made to the bounds here.
 */
#include "opt/adapter/AdapterConstraintsInterface.h"

#include "opt/common/LoggerManager.h"

#include <algorithm>
#include <cmath>

namespace qx::opt {

using UpgradeLock = boost::upgrade_lock<qx::opt::SharedMutex>;
using UpgradeToUnique = boost::upgrade_to_unique_lock<qx::opt::SharedMutex>;
using SharedLock = boost::shared_lock<qx::opt::SharedMutex>;
using UniqueLock = boost::unique_lock<qx::opt::SharedMutex>;

namespace {

double sgn(double v) { return v < 0 ? -1.0 : 1.0; }
// Scale for tolerances and regulators: relative for magnitudes above 1 and absolute below, so that
// a bound of 0 still gets a width.
double unit(double v) { return std::max(std::abs(v), 1.0); }
double at(const Eigen::VectorXd& v, int i) { return i < v.size() ? v[i] : 0.0; }

// c_i within [lo, hi]; a limit that comes out NaN (an infinite bound with a zero
// tolerance) sets no limit.
bool withinWidenedBounds(double c, double lower, double upper, double lowerTolerance, double upperTolerance, double t) {
  if (!Numerics::isFinite(c)) return false;
  // A factor that is zero, negative or NaN counts as 1.
  if (!(t > 0)) t = 1.0;
  // With a tolerance of 0.01 and t = 1, an upper bound of 200 admits values up to 202, and one of
  // 0.5 admits values up to 0.51.
  const double lo = lower - unit(lower) * lowerTolerance * t;
  const double hi = upper + unit(upper) * upperTolerance * t;
  if (!std::isnan(lo) && c < lo) return false;
  if (!std::isnan(hi) && c > hi) return false;
  return true;
}

void checkLength(const ConstVectorPtr& v, int k) {
  if (!v || v->size() < k) throw Exception("Constraint data shorter than the number of constraints");
}

}  // namespace

// Inverts the shift stored = lower - unit(lower) * regulator. The shift scales bounds beyond 1 in
// magnitude and moves the others by a constant, so the stored value is compared with the shifted
// images of -1 and 1 to find the branch. With regulator 0.1, a stored 9 is above 0.9 and gives 9 /
// 0.9 = 10, while a stored 0.4 gives 0.5. The inversion relies on a regulator below 1.
double AdapterConstraintsInterface::unregulatedLower(double stored, double regulator) {
  if (chain::isMinusInfinity(stored)) return stored;
  if (stored < -1.0 - regulator || stored > 1.0 - regulator) return stored / (1.0 - sgn(stored) * regulator);
  return stored + regulator;
}

// Mirror image for stored = upper + unit(upper) * regulator: with regulator 0.1, a stored 11 gives
// 11 / 1.1 = 10 and a stored -9 gives -9 / 0.9 = -10.
double AdapterConstraintsInterface::unregulatedUpper(double stored, double regulator) {
  if (chain::isPlusInfinity(stored)) return stored;
  if (stored < regulator - 1.0 || stored > regulator + 1.0) return stored / (sgn(stored) * regulator + 1.0);
  return stored - regulator;
}

void AdapterConstraintsInterface::activeConstraints(const Eigen::VectorXd& c, ActiveSet& out, double t) {
  out.clear();
  const int k = constraintsNumber();
  if (k <= 0) return;
  const ConstVectorPtr lowerTolerances = constraintsLowerTolerances();
  const ConstVectorPtr upperTolerances = constraintsUpperTolerances();
  const ConstVectorPtr lower = constraintsLowerBounds();
  const ConstVectorPtr upper = constraintsUpperBounds();
  checkLength(lowerTolerances, k);
  checkLength(upperTolerances, k);
  checkLength(lower, k);
  checkLength(upper, k);
  if (c.size() < k) throw Exception("Constraint values shorter than the number of constraints");
  SharedLock lock(constraintBoundsMutex_);
  const bool regulated = regulators_.size() > 0;
  for (int i = 0; i < k; ++i) {
    const double rho = regulated ? at(regulators_, i) : 0.0;
    const double storedLower = (*lower)[i];
    const double storedUpper = (*upper)[i];
    // An equality constraint is active on both sides whatever its value. The test uses the
    // unregulated bounds, since a regulator moves equal bounds apart.
    if (chain::near(unregulatedLower(storedLower, rho), unregulatedUpper(storedUpper, rho))) {
      out.emplace_back(i, ACTIVE_CONSTRAINT_BOTH);
      continue;
    }
    bool lowerActive = false;
    bool upperActive = false;
    if (!chain::isMinusInfinity(storedLower)) {
      // Adding the shift twice puts the threshold about as far inside the original bound as the
      // stored one lies outside it. A lower bound of 0 with regulator 0.1 is stored as -0.1, so g
      // is 0.1 and a value of 0.05 is active. Violated bounds count as active too.
      const double g = storedLower + 2.0 * rho * unit(storedLower);
      lowerActive = g > c[i] || std::abs(c[i] - g) <= unit(g) * t * (*lowerTolerances)[i];
    }
    if (!chain::isPlusInfinity(storedUpper)) {
      const double g = storedUpper - 2.0 * rho * unit(storedUpper);
      upperActive = c[i] > g || std::abs(c[i] - g) <= unit(g) * t * (*upperTolerances)[i];
    }
    if (lowerActive && upperActive)
      out.emplace_back(i, ACTIVE_CONSTRAINT_BOTH);
    else if (lowerActive)
      out.emplace_back(i, ACTIVE_CONSTRAINT_LOWER);
    else if (upperActive)
      out.emplace_back(i, ACTIVE_CONSTRAINT_UPPER);
  }
}

ConstActiveSetPtr AdapterConstraintsInterface::currentActiveConstraints(double tolerance) {
  auto list = std::make_shared<ActiveSet>();
  if (constraintsNumber() > 0) {
    const ConstVectorPtr values = constraintsValues();
    activeConstraints(*values, *list, tolerance);
  }
  // activeConstraints takes this mutex for reading, so the write lock may only be taken after it
  // has returned. Lists handed out earlier stay unchanged, because the cache pointer is replaced.
  UniqueLock lock(constraintBoundsMutex_);
  activeConstraintsCache_ = list;
  return activeConstraintsCache_;
}

bool AdapterConstraintsInterface::fixActiveConstraints(double width, double t) {
  const int k = constraintsNumber();
  // A second narrowing would overwrite the saved bounds with already narrowed ones, so it is
  // refused until they are restored.
  if (k <= 0 || hasSavedConstraintsBounds()) return false;
  const ConstActiveSetPtr active = currentActiveConstraints(t);
  if (!active || active->empty()) return false;
  const ConstVectorPtr lowerTolerances = constraintsLowerTolerances();
  const ConstVectorPtr upperTolerances = constraintsUpperTolerances();
  const VectorPtr lower = mutableConstraintsLowerBounds();
  const VectorPtr upper = mutableConstraintsUpperBounds();
  checkLength(lowerTolerances, k);
  checkLength(upperTolerances, k);
  checkLength(lower, k);
  checkLength(upper, k);
  // Smallest relative width of a band; a negative width counts as 0.
  const double f = 4.0 * std::max(0.0, width);
  UniqueLock lock(constraintBoundsMutex_);
  // The size of the saved vectors also serves as the flag that hasSavedConstraintsBounds tests.
  savedLowerBounds_ = *lower;
  savedUpperBounds_ = *upper;
  for (const auto& [i, kind] : *active) {
    if (i < 0 || i >= k) continue;
    const double rho = regulators_.size() == k ? regulators_[i] : 0.0;
    const double b = unregulatedLower((*lower)[i], rho);
    const double c = unregulatedUpper((*upper)[i], rho);
    double u = t * (*lowerTolerances)[i];
    double v = t * (*upperTolerances)[i];
    switch (kind.value()) {
      case ACTIVE_CONSTRAINT_BOTH: {
        // The two tolerances are scaled up in proportion until their sum reaches f: with u = 0.01,
        // v = 0.03 and f = 0.08 they become 0.02 and 0.06.
        const double d = u + v;
        if (f > d) {
          if (d > 0) {
            u *= f / d;
            v *= f / d;
          } else {
            // No tolerances to scale: the band is shared equally between both sides.
            u = v = f / 2.0;
          }
        }
        // For a midpoint of 10 and the widths 0.02 and 0.06, the band runs from 9.9 to 10.3. The
        // max and min keep it from reaching beyond the bounds in force.
        const double mid = (b + c) / 2.0;
        const double g = unit(mid);
        (*lower)[i] = std::max(mid - g * u / 2.0, (*lower)[i]);
        (*upper)[i] = std::min(mid + g * v / 2.0, (*upper)[i]);
        break;
      }
      // The band lies on the inner side of the unregulated bound: with c = 10, f = 0.04 and v =
      // 0.01 it is [9.6, 10], cut off at the present lower bound.
      case ACTIVE_CONSTRAINT_UPPER:
        (*upper)[i] = c;
        (*lower)[i] = std::max(c - unit(c) * std::max(f, v), (*lower)[i]);
        break;
      // activeConstraints produces three kinds, so what remains here is the lower side, treated as
      // the mirror image.
      default:
        (*lower)[i] = b;
        (*upper)[i] = std::min(b + unit(b) * std::max(f, u), (*upper)[i]);
        break;
    }
  }
  return true;
}

bool AdapterConstraintsInterface::hasSavedConstraintsBounds() {
  SharedLock lock(constraintBoundsMutex_);
  return savedLowerBounds_.size() > 0;
}

void AdapterConstraintsInterface::restoreConstraintsBounds() {
  if (constraintsNumber() <= 0 || !hasSavedConstraintsBounds()) return;
  const VectorPtr lower = mutableConstraintsLowerBounds();
  const VectorPtr upper = mutableConstraintsUpperBounds();
  UniqueLock lock(constraintBoundsMutex_);
  // Another thread may have restored the bounds between the first test and this lock.
  if (savedLowerBounds_.size() == 0) return;
  *lower = savedLowerBounds_;
  *upper = savedUpperBounds_;
  // Emptying the saved vectors allows narrowing and regulators again.
  savedLowerBounds_.resize(0);
  savedUpperBounds_.resize(0);
}

bool AdapterConstraintsInterface::applyConstraintsRegulators(const Eigen::VectorXd& r) {
  const int k = constraintsNumber();
  // Restoring the saved bounds later would wipe out a shift made now, while regulators_ would
  // still record it.
  if (k <= 0 || hasSavedConstraintsBounds()) return false;
  const VectorPtr lower = mutableConstraintsLowerBounds();
  const VectorPtr upper = mutableConstraintsUpperBounds();
  checkLength(lower, k);
  checkLength(upper, k);
  UniqueLock lock(constraintBoundsMutex_);
  if (regulators_.size() != k) regulators_ = Eigen::VectorXd::Zero(k);
  bool changed = false;
  for (int i = 0; i < k; ++i) {
    // A constraint that already has a regulator keeps it: one stored number could not undo two
    // shifts.
    if (regulators_[i] > 0) continue;
    const double g = std::abs(at(r, i));
    double& l = (*lower)[i];
    if (!chain::isMinusInfinity(l)) {
      const double delta = unit(l) * g;
      if (!chain::near(delta, 0.0)) {
        l -= delta;
        changed = true;
        // A bound pushed as far as the optimizer's infinity is held there and a warning is logged;
        // the regulator is still recorded below.
        if (l <= -kOptimizerInfinity || chain::isMinusInfinity(l)) {
          l = -kOptimizerInfinity;
          logWarning(LoggerManager::getLogger(LoggingFacilityEnum::Adapters), getLoggerData(),
                     "Unsupported regulator at lower bound");
        }
      }
    }
    double& u = (*upper)[i];
    if (!chain::isPlusInfinity(u)) {
      const double delta = unit(u) * g;
      if (!chain::near(delta, 0.0)) {
        u += delta;
        changed = true;
        if (u >= kOptimizerInfinity || chain::isPlusInfinity(u)) {
          u = kOptimizerInfinity;
          logWarning(LoggerManager::getLogger(LoggingFacilityEnum::Adapters), getLoggerData(),
                     "Unsupported regulator at upper bound");
        }
      }
    }
    regulators_[i] = g;
  }
  return changed;
}

bool AdapterConstraintsInterface::regulateConstraints(const Eigen::VectorXd& c, double minimal, double maximal) {
  const int k = constraintsNumber();
  if (k <= 0) return false;
  const ConstVectorPtr lower = constraintsLowerBounds();
  const ConstVectorPtr upper = constraintsUpperBounds();
  checkLength(lower, k);
  checkLength(upper, k);
  if (c.size() < k) throw Exception("Constraint values shorter than the number of constraints");
  Eigen::VectorXd r = Eigen::VectorXd::Zero(k);
  const double a = std::abs(minimal);
  const double b = std::abs(maximal);
  bool any = false;
  for (int i = 0; i < k; ++i) {
    const double l = (*lower)[i];
    const double u = (*upper)[i];
    const double violation = std::max(std::max(0.0, l - c[i]) / unit(l), std::max(0.0, c[i] - u) / unit(u));
    // The relative violation is capped by the maximal and then raised to the minimal regulator, so
    // satisfied constraints get the minimal one too. With an upper bound of 10, a value of 12 and
    // the limits 0.01 and 0.1, the violation 0.2 is cut to 0.1 and the bound becomes 11.
    const double rho = std::max(a, std::min(violation, b));
    if (!chain::near(rho, 0.0)) {
      r[i] = rho;
      any = true;
    }
  }
  return any && applyConstraintsRegulators(r);
}

// Cuts each regulator to a third and returns true when there was nothing to reduce; false means
// that narrowed bounds are in force. Repeated calls make the regulators small but do not empty the
// vector, which removeConstraintsRegulators does.
bool AdapterConstraintsInterface::reduceConstraintsRegulators() {
  const int k = constraintsNumber();
  if (k <= 0) return true;
  if (hasSavedConstraintsBounds()) return false;
  const VectorPtr lower = mutableConstraintsLowerBounds();
  const VectorPtr upper = mutableConstraintsUpperBounds();
  checkLength(lower, k);
  checkLength(upper, k);
  UpgradeLock lock(constraintBoundsMutex_);
  if (regulators_.size() == 0) return true;
  UpgradeToUnique write(lock);
  for (int i = 0; i < std::min<int>(k, static_cast<int>(regulators_.size())); ++i) {
    const double rho = regulators_[i];
    const double g = rho / 3.0;
    double& l = (*lower)[i];
    double& u = (*upper)[i];
    if (!chain::isMinusInfinity(l)) {
      // The original bound is recovered first and shifted afresh: a lower bound of 10 with
      // regulator 0.3 is stored as 7, goes back to 10 and is then stored as 9 with regulator 0.1.
      const double unregulated = unregulatedLower(l, rho);
      l = unregulated - unit(unregulated) * g;
    }
    if (!chain::isPlusInfinity(u)) {
      const double unregulated = unregulatedUpper(u, rho);
      u = unregulated + unit(unregulated) * g;
    }
    regulators_[i] = g;
    // Crossed bounds collapse to their midpoint. The zero regulator then marks that midpoint as
    // the unshifted bound and lets applyConstraintsRegulators treat the constraint again.
    if (u < l) {
      l = u = (u + l) / 2.0;
      regulators_[i] = 0.0;
    }
  }
  return true;
}

double AdapterConstraintsInterface::constraintRegulator(int index) {
  SharedLock lock(constraintBoundsMutex_);
  return index >= 0 && index < regulators_.size() ? regulators_[index] : 0.0;
}

double AdapterConstraintsInterface::maximalConstraintRegulator() {
  SharedLock lock(constraintBoundsMutex_);
  return regulators_.size() == 0 ? 0.0 : regulators_.maxCoeff();
}

void AdapterConstraintsInterface::removeConstraintsRegulators() {
  const int k = constraintsNumber();
  if (k <= 0) return;
  const VectorPtr lower = mutableConstraintsLowerBounds();
  const VectorPtr upper = mutableConstraintsUpperBounds();
  checkLength(lower, k);
  checkLength(upper, k);
  UpgradeLock lock(constraintBoundsMutex_);
  if (regulators_.size() == 0) return;
  UpgradeToUnique write(lock);
  for (int i = 0; i < std::min<int>(k, static_cast<int>(regulators_.size())); ++i) {
    double& l = (*lower)[i];
    double& u = (*upper)[i];
    l = unregulatedLower(l, regulators_[i]);
    u = unregulatedUpper(u, regulators_[i]);
    // The two sides are inverted separately, so rounding can leave the bounds of an equality
    // constraint slightly crossed.
    if (u < l) l = u = (u + l) / 2.0;
  }
  regulators_.resize(0);
}

// Without constraints every index is feasible; otherwise an index outside the constraints or the
// given values is not.
bool AdapterConstraintsInterface::isConstraintFeasible(const Eigen::VectorXd& c, int index, double t) {
  const int k = constraintsNumber();
  if (k <= 0) return true;
  if (index < 0 || index >= k || index >= c.size()) return false;
  const ConstVectorPtr lowerTolerances = constraintsLowerTolerances();
  const ConstVectorPtr upperTolerances = constraintsUpperTolerances();
  const ConstVectorPtr lower = constraintsLowerBounds();
  const ConstVectorPtr upper = constraintsUpperBounds();
  checkLength(lowerTolerances, k);
  checkLength(upperTolerances, k);
  checkLength(lower, k);
  checkLength(upper, k);
  // The bounds are taken as they stand, so a regulator in force or a narrowed band changes the
  // verdict.
  return withinWidenedBounds(c[index], (*lower)[index], (*upper)[index], (*lowerTolerances)[index],
                             (*upperTolerances)[index], t);
}

bool AdapterConstraintsInterface::areConstraintsFeasible(const Eigen::VectorXd& c, double t) {
  const int k = constraintsNumber();
  if (k <= 0) return true;
  // A short vector or a value that is not finite makes the whole set infeasible, before any bounds
  // are fetched.
  if (c.size() < k || !Numerics::isFinite(c.data(), k)) return false;
  const ConstVectorPtr lowerTolerances = constraintsLowerTolerances();
  const ConstVectorPtr upperTolerances = constraintsUpperTolerances();
  const ConstVectorPtr lower = constraintsLowerBounds();
  const ConstVectorPtr upper = constraintsUpperBounds();
  checkLength(lowerTolerances, k);
  checkLength(upperTolerances, k);
  checkLength(lower, k);
  checkLength(upper, k);
  for (int i = 0; i < k; ++i) {
    if (!withinWidenedBounds(c[i], (*lower)[i], (*upper)[i], (*lowerTolerances)[i], (*upperTolerances)[i], t))
      return false;
  }
  return true;
}

bool AdapterConstraintsInterface::isCurrentConstraintFeasible(int index, double tolerance) {
  if (constraintsNumber() <= 0) return true;
  return isConstraintFeasible(*constraintsValues(), index, tolerance);
}

bool AdapterConstraintsInterface::isCurrentFeasible(double tolerance) {
  if (constraintsNumber() <= 0) return true;
  return areConstraintsFeasible(*constraintsValues(), tolerance);
}

bool AdapterConstraintsInterface::isStateValid(bool checkGradients) {
  if (!AdapterCoordinatesInterface::isStateValid()) return false;
  if (constraintsNumber() <= 0) return true;
  const ConstVectorPtr values = constraintsValues();
  if (!values || !chain::allFinite(*values)) return false;
  // Gradients are asked for only when the caller wants them checked and the adapter has them; an
  // adapter without gradients still counts as valid.
  if (checkGradients && hasConstraintsGradients()) {
    const ConstGradientPtr gradients = constraintsGradients();
    if (!gradients || !chain::allFinite(*gradients)) return false;
  }
  return true;
}

}  // namespace qx::opt
