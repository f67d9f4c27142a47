/*
 * Looks for a feasible point by minimising the scaled squared distance from an infeasible start,
 * subject to the underlying adapter's constraints divided by row scales. The constructor fixes the
 * start, divisor and scales, and later calls rely on them staying unchanged. Fresh constraint
 * values pass through valuesAt, which tests them unscaled, raises the run flags and only then
 * scales them. Those flags persist, and submitQuery reads them to end the run. Values and Jacobian
 * are cached for the current point and invalidated when it moves, while the objective is cheap
 * enough to recompute on request.
 */
#include "opt/nlp/FeasibilityAdapter.h"

#include "opt/adapter/AdapterCaches.h"
#include "opt/adapter/DenseHessianUpdaters.h"
#include "opt/adapter/LimitedMemoryHessianUpdaters.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/nlp/CSPTerminatorInterface.h"
#include "opt/nlp/ConstraintScaling.h"

#include <boost/thread/locks.hpp>

#include <algorithm>
#include <cmath>
#include <string>

namespace qx::opt {

namespace {

using SharedLock = boost::shared_lock<qx::opt::SharedMutex>;
using UniqueLock = boost::unique_lock<qx::opt::SharedMutex>;
using UpgradeLock = boost::upgrade_lock<qx::opt::SharedMutex>;
using UpgradeToUnique = boost::upgrade_to_unique_lock<qx::opt::SharedMutex>;

const std::string kPrefix = "/Adapters/";
constexpr double kMaximalProximityScale = 8388608.0;  // 1 / 2^-23
constexpr double kMinimalProximityScale = 2.220446049250313e-12;

}  // namespace

FeasibilityAdapter::FeasibilityAdapter(std::shared_ptr<OptionsList> options,
                                       std::shared_ptr<AdapterInterface> underlying, double tolerance,
                                       CSPTerminatorInterface* terminator, double proximityScale)
    : underlying_(std::move(underlying)), terminator_(terminator) {
  // The comparison is false for NaN as well, so NaN falls back to 1 just as zero and negative
  // factors do.
  tolerance_ = tolerance > 0.0 ? tolerance : 1.0;
  dimension_ = underlying_->dimension();
  const int n = dimension_;
  start_ = *underlying_->currentPoint();
  // With a proximity scale of 0.01 and a squared start norm of 400, D is 4; a start at the origin
  // uses 1 for the norm and gives 0.01. The lower clamp keeps D positive, so the objective and its
  // derivatives can divide by it.
  divisor_ = std::min(kMaximalProximityScale, std::max(std::abs(proximityScale), kMinimalProximityScale)) *
             std::max(start_.squaredNorm(), 1.0);
  lower_ = std::make_shared<Eigen::VectorXd>(*underlying_->lowerBounds());
  upper_ = std::make_shared<Eigen::VectorXd>(*underlying_->upperBounds());
  resolution_ = std::make_shared<const Eigen::VectorXd>(*underlying_->variablesResolution());
  variablesTolerance_ = std::make_shared<const Eigen::VectorXd>(*underlying_->variablesTolerance());
  point_ = std::make_shared<Eigen::VectorXd>(start_);

  constraintsCount_ = underlying_->constraintsNumber();
  const int m = constraintsCount_;
  // Unit scales make the later divisions harmless when rescaling is switched off.
  scales_ = Eigen::VectorXd::Ones(m);
  // A feasible start would already be the answer, with a distance objective of zero.
  if (underlying_->isCurrentFeasible(tolerance_))
    throw InvalidProblem("Input adapter is feasible - what are you doing here?");
  // Local copies, because rescaling may change the tolerances before they are frozen as const
  // vectors below.
  Eigen::VectorXd lowerTolerances = *underlying_->constraintsLowerTolerances();
  Eigen::VectorXd upperTolerances = *underlying_->constraintsUpperTolerances();
  constraintsLower_ = std::make_shared<Eigen::VectorXd>(*underlying_->constraintsLowerBounds());
  constraintsUpper_ = std::make_shared<Eigen::VectorXd>(*underlying_->constraintsUpperBounds());
  // These values bypass valuesAt and are still unscaled; the rescaling branch divides them once
  // the scales are known.
  values_ = std::make_shared<Eigen::VectorXd>(*underlying_->constraintsValues());
  valuesValid_ = true;
  jacobian_ = std::make_shared<GradientMatrix>(m, n);

  setUnderlyingAdapter(underlying_);
  if (underlying_->getDiffScheme() != getDiffScheme())
    AdapterInterface::setDiffScheme(underlying_->getDiffScheme(), false);
  if (underlying_->isDiffSchemeFixed()) markDiffSchemeFixed(true);

  if (options->getBool(kPrefix + "allow_feasibility_rescaling")) {
    Eigen::VectorXd& l = *constraintsLower_;
    Eigen::VectorXd& u = *constraintsUpper_;
    // The scales are derived from the original bounds, so this must precede the loop that
    // overwrites those bounds.
    scales_ = feasibilityScales(*underlying_->currentActiveConstraints(tolerance_), l, u);
    for (int i = 0; i < m; ++i) {
      // An infinite side keeps its bound and tolerance untouched, so it is still recognised as
      // absent.
      if (!lowerBoundInfinite(l[i])) rescaleConstraintSide(l[i], lowerTolerances[i], scales_[i]);
      if (!upperBoundInfinite(u[i])) rescaleConstraintSide(u[i], upperTolerances[i], scales_[i]);
    }
    // Values must shrink with their bounds: with scale 4, a value of 12 against an upper bound of
    // 8 becomes 3 against 2.
    values_->array() /= scales_.array();
  }
  lowerTolerances_ = std::make_shared<const Eigen::VectorXd>(lowerTolerances);
  upperTolerances_ = std::make_shared<const Eigen::VectorXd>(upperTolerances);
  // Without underlying uncertainties the pointer stays null, and constraintsValues then skips
  // evaluating them.
  if (underlying_->hasConstraintsUncertainties()) {
    uncertainties_ = std::make_shared<Eigen::VectorXd>(*underlying_->constraintsUncertainties());
    uncertainties_->array() /= scales_.array();
  }
  if (underlying_->hasConstraintsGradients()) {
    // computeJacobian divides by the scales, so it can run only after they are final.
    computeJacobian(start_, *jacobian_, getDiffParameters());
    jacobianValid_ = true;
  }

  const int maxSize = options->getInt(kPrefix + "matrix_hessian_max_size");
  const int memory = options->getInt(kPrefix + "hessian_memory_length");
  const bool unity = options->getBool(kPrefix + "initial_constraint_hessian_is_unity");
  const double accuracy = constraintsDerivativeAccuracy();
  // A dense updater stores matrices that grow with n squared per constraint, so larger problems
  // use limited-memory pairs instead. A dimension equal to the limit still gets the dense form.
  if (n <= maxSize) {
    hessians_.constraints = std::make_shared<DenseSR1updater>(m, n, std::abs(accuracy), false, unity);
  } else {
    hessians_.constraints = std::make_shared<LSR1updater>(m, n, memory, accuracy, false, unity);
  }

  // With a finite start the objective and gradient are exactly zero here, so their checks catch
  // non-finite coordinates; the constraint side is checked first.
  bool valid = AdapterConstraintsInterface::isStateValid(true);
  if (valid) {
    const double f = currentObjectiveValue();
    const ConstVectorPtr g = objectiveGradient();
    valid = std::isfinite(f) && std::abs(f) <= kOptimizerInfinity &&
            Numerics::isFinite(g->data(), static_cast<int>(g->size()));
  }
  if (!valid) throw NaN_Inf_Problem("Construction failed");
  framed_ = underlying_->hasConstraintsGradients() && underlying_->hasFramedConstraintsGradients();
}

FeasibilityAdapter::~FeasibilityAdapter() = default;

// Reports acceptance by the termination test only. Without a test it stays false, even after a
// feasible point has ended the run.
bool FeasibilityAdapter::feasiblePointFound() const {
  SharedLock lock(runMutex_);
  return found_;
}

// ---- run control ----

void FeasibilityAdapter::flushQueries(StatusRecord& record) { underlying_->flushQueries(record); }

bool FeasibilityAdapter::submitQuery(OptimizationManagerInterface* manager, ProblemArchiveInterface* archive,
                                     bool final) {
  // The underlying adapter is asked before the run lock is taken. If it agrees, a present
  // termination test has the last word: reaching underlying feasibility alone does not stop the
  // run.
  if (underlying_->submitQuery(manager, archive, final)) {
    SharedLock lock(runMutex_);
    return !stopped_ && !found_ && (terminator_ != nullptr || !feasibleReached_);
  }
  UniqueLock lock(runMutex_);
  // A refusal from below is latched, so later queries also answer false even if the underlying
  // adapter agrees again.
  stopped_ = true;
  if (terminator_) terminator_->reset();
  return false;
}

void FeasibilityAdapter::valuesAt(const Eigen::VectorXd& x, Eigen::VectorXd& values, Eigen::VectorXd* uncertainties) {
  underlying_->evaluateConstraints(x, values);
  if (uncertainties) underlying_->evaluateConstraintsUncertainties(x, *uncertainties);
  // Both tests need the underlying adapter's units, so they come before the division. Trial points
  // count too, not just the current point, and neither flag is ever cleared.
  if (terminator_ && terminator_->checkPoint(x, values)) {
    UniqueLock lock(runMutex_);
    found_ = true;
  }
  if (underlying_->areConstraintsFeasible(values, tolerance_)) {
    UniqueLock lock(runMutex_);
    feasibleReached_ = true;
  }
  values.array() /= scales_.array();
  if (uncertainties) uncertainties->array() /= scales_.array();
}

void FeasibilityAdapter::computeJacobian(const Eigen::VectorXd& x, GradientMatrix& out,
                                         const DiffParameters& parameters) {
  underlying_->evaluateConstraintsGradients(x, out, parameters);
  // The outer index serves as the constraint row. Entries in columns from dimension_ onward belong
  // to the caller and are left unscaled.
  for (int i = 0; i < out.outerSize(); ++i)
    for (GradientMatrix::InnerIterator it(out, i); it; ++it)
      if (it.col() < dimension_) it.valueRef() /= scales_[i];
}

// ---- archive ----

void FeasibilityAdapter::setCurrentDesign(const DesignArchiveEntry& entry, int32_t frameArgument) {
  setCurrentPoint(entry.x, true, frameArgument);
  UpgradeLock lock(constraintValuesMutex());
  SharedLock pointLock(currentPointMutex());
  // If clamping to the bounds altered the entry's point, its values do not describe the stored
  // point and are not adopted. The entry's values must already be scaled, since they are copied
  // unchanged.
  if (!valuesValid_ && entry.c.size() == constraintsCount_ && caches::samePoint(*point_, entry.x)) {
    UpgradeToUnique unique(lock);
    caches::makePrivate(values_, constraintsCount_);
    *values_ = entry.c;
    valuesValid_ = true;
  }
}

bool FeasibilityAdapter::adaptArchiveEntry(DesignArchiveEntry& entry) {
  if (entry.x.size() != dimension_ || entry.c.size() != constraintsCount_) return false;
  // Not repeatable: a second call on the same entry would divide by the scales again.
  entry.c.array() /= scales_.array();
  entry.f = Eigen::VectorXd::Constant(1, objectiveValue(entry.x));
  return true;
}

// ---- coordinates, framing ----

VariableTypesPtr FeasibilityAdapter::variablesTypes() { return underlying_->variablesTypes(); }

void FeasibilityAdapter::setCurrentPoint(const Eigen::VectorXd& x, bool keepFrame, int32_t frameArgument) {
  if (!keepFrame) shiftFrame(x, framed_, frameArgument);
  // The callback clears both flags with the move, so cached responses cannot be taken for those of
  // the new point.
  caches::setCurrentPoint(pointCachesMutexes(), point_, x, dimension_, *lower_, *upper_,
                          [this] { valuesValid_ = jacobianValid_ = false; });
}

// Clears only the flag and takes the gradient lock itself; constraint values stay valid because a
// frame or scheme change affects derivatives alone.
void FeasibilityAdapter::dropJacobian() {
  UniqueLock lock(constraintGradientsMutex());
  jacobianValid_ = false;
}

void FeasibilityAdapter::resetFrame(double trust, bool keepFrameData) {
  resetFramedGradients(framed_, trust, keepFrameData, [this] { dropJacobian(); });
}

bool FeasibilityAdapter::shrinkFrameTrust() {
  return shrinkFramedGradientsTrust(framed_, [this] { dropJacobian(); });
}

// ---- constraints ----

ConstLinearityTypesPtr FeasibilityAdapter::constraintsLinearity() { return underlying_->constraintsLinearity(); }
bool FeasibilityAdapter::constraintsAvailable() { return underlying_->constraintsAvailable(); }

void FeasibilityAdapter::evaluateConstraints(const Eigen::VectorXd& x, Eigen::VectorXd& out) {
  // A cache hit skips the termination tests. A miss runs them but leaves the cache alone, as x
  // need not be the current point.
  if (caches::copyIfAtPoint({constraintValuesMutex(), valuesValid_, values_, currentPointMutex(), point_}, x, out))
    return;
  valuesAt(x, out, nullptr);
}

ConstVectorPtr FeasibilityAdapter::constraintsValues() {
  // The upgradeable lock admits one thread at a time to this check, so threads arriving together
  // do not repeat the evaluation.
  UpgradeLock lock(constraintValuesMutex());
  if (!valuesValid_) {
    UpgradeToUnique unique(lock);
    // The shared vector itself is returned to callers, so makePrivate comes before it is
    // overwritten.
    caches::makePrivate(values_, constraintsCount_);
    if (uncertainties_) caches::makePrivate(uncertainties_, constraintsCount_);
    // Held through the evaluation, so the point cannot move before its values are marked valid.
    SharedLock pointLock(currentPointMutex());
    valuesAt(*point_, *values_, uncertainties_.get());
    valuesValid_ = true;
  }
  return values_;
}

void FeasibilityAdapter::evaluateConstraintsUncertainties(const Eigen::VectorXd& x, Eigen::VectorXd& out) {
  {
    SharedLock lock(constraintValuesMutex());
    SharedLock pointLock(currentPointMutex());
    if (valuesValid_ && uncertainties_ && caches::samePoint(x, *point_)) {
      out = *uncertainties_;
      return;
    }
  }
  // Scratch values: the termination tests need them, but they are then discarded.
  Eigen::VectorXd values(constraintsCount_);
  valuesAt(x, values, &out);
}

ConstVectorPtr FeasibilityAdapter::constraintsUncertainties() {
  UpgradeLock lock(constraintValuesMutex());
  // Valid values are recomputed when no uncertainty vector exists yet; once allocated, it is
  // refreshed together with the values.
  if (!valuesValid_ || !uncertainties_) {
    UpgradeToUnique unique(lock);
    caches::makePrivate(values_, constraintsCount_);
    if (uncertainties_) {
      caches::makePrivate(uncertainties_, constraintsCount_);
    } else {
      uncertainties_ = std::make_shared<Eigen::VectorXd>(constraintsCount_);
    }
    SharedLock pointLock(currentPointMutex());
    valuesAt(*point_, *values_, uncertainties_.get());
    valuesValid_ = true;
  }
  return uncertainties_;
}

// ---- chain ----

void FeasibilityAdapter::exportState(Eigen::VectorXd& x, Eigen::VectorXd& /*f*/,
                                     GradientMatrix& /*objectivesGradients*/, Eigen::VectorXd& c,
                                     GradientMatrix& constraintsGradients) {
  SharedLock pointLock(currentPointMutex());
  SharedLock valuesLock(constraintValuesMutex());
  SharedLock gradientsLock(constraintGradientsMutex());
  x = *point_;
  // Undoes the scaling: a cached 3 with scale 4 is exported as 12.
  if (valuesValid_) c = values_->cwiseProduct(scales_);
  if (jacobianValid_) {
    // Unscaling works on a copy, so the cached Jacobian keeps its scaled rows.
    GradientMatrix J = *jacobian_;
    for (int i = 0; i < J.outerSize(); ++i)
      for (GradientMatrix::InnerIterator it(J, i); it; ++it) it.valueRef() *= scales_[i];
    constraintsGradients = std::move(J);
  }
}

void FeasibilityAdapter::adoptState(AdapterInterface& other) {
  // The other adapter's state is copied out before this adapter's locks are taken.
  caches::ExportedState state(other);
  if (state.x.size() != dimension_ || compareDesigns(state.x, state.f, state.c) < 0) return;
  caches::PointCachesLock lock(pointCachesMutexes());
  caches::adoptPoint(point_, state.x, dimension_, *lower_, *upper_);
  // Both flags drop first, so a response the other state lacks is recomputed at the adopted point.
  valuesValid_ = jacobianValid_ = false;
  caches::adoptResponses(constraintsCount_, dimension_, state.c, state.constraintsGradients, hasConstraintsGradients(),
                         {values_, valuesValid_, jacobian_, jacobianValid_});
}

// ---- adapter ----

void FeasibilityAdapter::setDiffScheme(EnumWrapper<DiffSchemeEnum> scheme, bool invalidateGradients) {
  if (getDiffScheme() == scheme) return;
  AdapterInterface::setDiffScheme(scheme, invalidateGradients);
  // Analytic gradients do not depend on the difference scheme, so only numerical ones are dropped.
  if (invalidateGradients && constraintsCount_ > 0 && hasConstraintsGradients() && !hasAnalyticConstraintsGradients())
    dropJacobian();
}

// ---- objective ----

double FeasibilityAdapter::objectiveValue(const Eigen::VectorXd& x) {
  // With D of 4, a point at distance 2 from the start costs 0.5 · 4 / 4 = 0.5.
  return 0.5 * (x - start_).squaredNorm() / divisor_;
}

double FeasibilityAdapter::currentObjectiveValue() {
  SharedLock lock(currentPointMutex());
  return objectiveValue(*point_);
}

void FeasibilityAdapter::evaluateObjectiveGradient(const Eigen::VectorXd& x, Eigen::VectorXd& out,
                                                   const DiffParameters& /*parameters*/) {
  out = (x - start_) / divisor_;
}

ConstVectorPtr FeasibilityAdapter::objectiveGradient() {
  SharedLock lock(currentPointMutex());
  // A new vector per call, so a gradient already handed out is unaffected when the point moves.
  return std::make_shared<const Eigen::VectorXd>((*point_ - start_) / divisor_);
}

// Callers must use the product methods below instead of requesting a matrix.
ConstMatrixPtr FeasibilityAdapter::objectiveHessian() { throw Exception("Should not ask"); }
ConstMatrixPtr FeasibilityAdapter::objectiveInverseHessian() { throw Exception("Should not ask"); }

// The Hessian is I/D, so its product divides by D and the inverse product multiplies: with D of 4,
// an entry 2 becomes 0.5 or 8.
void FeasibilityAdapter::multiplyByObjectiveHessian(Eigen::VectorXd& v) { v /= divisor_; }
void FeasibilityAdapter::multiplyByObjectiveInverseHessian(Eigen::VectorXd& v) { v *= divisor_; }

}  // namespace qx::opt
