/*
 * Shared logic that multi-objective adapters inherit on top of their virtual queries: ranking a
 * candidate against the current design, checking that the state is finite, and shifting randomly
 * with rollback. Each routine asks for the objective count before touching objective data, since
 * the default queries throw when there are no objectives. Predefined anchors are the only data
 * stored here, and they are guarded by their own mutex.
 */
#include "opt/adapter/MOPAdapterInterface.h"

#include "opt/adapter/AdapterCaches.h"

#include <algorithm>
#include <ostream>

namespace qx::opt {

namespace {

constexpr double kParetoTolerance = 1.1920928955078125e-07;

// Callers pass the current design first, so its dominance gives -1 and the candidate's gives 1;
// any other status is a tie.
int verdict(const EnumWrapper<Numerics::ParetoStatusEnum>& status) {
  if (status.value() == Numerics::PARETO_FIRST_DOMINATES) return -1;
  if (status.value() == Numerics::PARETO_SECOND_DOMINATES) return 1;
  return 0;
}

Eigen::VectorXd violations(const Eigen::VectorXd& c, const Eigen::VectorXd& lower, const Eigen::VectorXd& upper,
                           int k) {
  Eigen::VectorXd v(k);
  for (int j = 0; j < k; ++j) v[j] = std::max(std::max(0.0, lower[j] - c[j]), std::max(0.0, c[j] - upper[j]));
  return v;
}

}  // namespace

int MOPAdapterInterface::compareDesigns(const Eigen::VectorXd& x, Eigen::VectorXd& f, Eigen::VectorXd& c) {
  const int r = AdapterChainInterface::compareDesigns(x, c);
  if (r != 0) return r;
  const int m = objectivesNumber();
  if (m > 0) {
    // A too-short f is refilled in place, so the caller keeps the values evaluated at x.
    if (f.size() < m) {
      f = Eigen::VectorXd(m);
      evaluateObjectives(x, f);
    }
    const ConstVectorPtr current = objectivesValues();
    if (!current || current->size() < m) return 0;
    return verdict(Numerics::comparePareto(current->data(), f.data(), m, kParetoTolerance));
  }
  const int k = constraintsNumber();
  if (k <= 0) return 0;
  const ConstVectorPtr lower = constraintsLowerBounds();
  const ConstVectorPtr upper = constraintsUpperBounds();
  const ConstVectorPtr current = constraintsValues();
  // Without complete bounds and values for both designs there is nothing to rank, so the result is
  // a tie.
  if (!lower || !upper || !current || lower->size() < k || upper->size() < k || current->size() < k || c.size() < k)
    return 0;
  const Eigen::VectorXd candidate = violations(c, *lower, *upper, k);
  const Eigen::VectorXd present = violations(*current, *lower, *upper, k);
  return verdict(Numerics::comparePareto(present.data(), candidate.data(), k, kParetoTolerance));
}

bool MOPAdapterInterface::isStateValid(bool checkGradients) {
  if (!AdapterConstraintsInterface::isStateValid(checkGradients)) return false;
  if (objectivesNumber() <= 0) return true;
  const ConstVectorPtr values = objectivesValues();
  if (!values || !chain::allFinite(*values)) return false;
  if (checkGradients && hasObjectivesGradients()) {
    const ConstGradientPtr gradients = objectivesGradients();
    if (!gradients || !chain::allFinite(*gradients)) return false;
  }
  return true;
}

double MOPAdapterInterface::objectivesDerivativeAccuracy() {
  // The count is tested first because the default gradient query throws.
  if (objectivesNumber() <= 0 || !hasObjectivesGradients()) return 0.0;
  if (hasAnalyticObjectivesGradients()) return 2.220446049250313e-28;
  if (hasFramedObjectivesGradients()) return 1.1920928955078126e-08;
  return 2.220446049250313e-12;
}

void MOPAdapterInterface::replacePredefinedAnchors(std::vector<DesignArchiveEntry>& designs) {
  std::vector<DesignArchiveEntry> taken;
  // Swapping into a local empties the caller's list before locking. Declared ahead of the lock,
  // the local also outlives it, so the old anchors are destroyed after the mutex is released.
  taken.swap(designs);
  boost::unique_lock<qx::opt::SharedMutex> lock(predefinedAnchorsMutex_);
  predefinedAnchors_.swap(taken);
}

std::vector<DesignArchiveEntry> MOPAdapterInterface::predefinedAnchors() const {
  // The copy is made while the shared lock is held, so a concurrent replacement cannot change it
  // midway.
  boost::shared_lock<qx::opt::SharedMutex> lock(predefinedAnchorsMutex_);
  return predefinedAnchors_;
}

bool MOPAdapterInterface::tryRandomShift(double amplitude) {
  DesignArchiveEntry saved;
  if (const ConstVectorPtr x = currentPoint()) saved.x = *x;
  if (objectivesNumber() > 0) saved.f = *objectivesValues();
  if (constraintsNumber() > 0) saved.c = *constraintsValues();
  for (int attempt = 0; attempt < 3; ++attempt) {
    // A refused shift also uses up an attempt, and gradients are not checked here.
    if (randomShift(amplitude) && isStateValid(false)) return true;
  }
  setCurrentDesign(saved);
  return false;
}

std::ostream& operator<<(std::ostream& out, MOPAdapterInterface& adapter) {
  // The cast selects the base overload; without it this operator would call itself forever.
  out << static_cast<AdapterInterface&>(adapter);
  const int m = adapter.objectivesNumber();
  if (m > 0) {
    const ConstVectorPtr f = adapter.objectivesValues();
    out << "\n"
        << "f [" << m << "] :  ";
    printVectorSummary(out, std::min<int>(m, static_cast<int>(f->size())), f->data(), false);
  }
  return out;
}

caches::PointCachesMutexes MOPAdapterInterface::pointCachesMutexes() const {
  // The initializers are positional, so their order must match what PointCachesMutexes expects.
  return {boundsMutex(),           currentPointMutex(),       objectivesMutex(), objectiveGradientsMutex(),
          constraintValuesMutex(), constraintGradientsMutex()};
}

}  // namespace qx::opt
