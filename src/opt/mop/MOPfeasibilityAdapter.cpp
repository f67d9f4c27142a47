/*
 * Turns an underlying problem's constraints into objectives: constraint i becomes r²/(2 zeta),
 * where r is its scaled value minus a target. For an equality the target is the middle of its
 * bounds; otherwise it is a slack variable appended to the design and limited by the scaled
 * bounds. Evaluations go through probeAndResiduals, which also records the first feasible design
 * and asks the terminator whether to stop. Values, uncertainties and residuals at the current
 * point share valuesValid_, while gradients have gradientsValid_ and are built from those
 * residuals, so values are refreshed first. Archive requests stay with the underlying adapter,
 * whose entries are translated by adaptArchiveEntry.
 */
#include "opt/mop/MOPfeasibilityAdapter.h"

#include "opt/adapter/AdapterCaches.h"
#include "opt/adapter/DenseHessianUpdaters.h"
#include "opt/adapter/LimitedMemoryHessianUpdaters.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/nlp/ArchiveSelectors.h"
#include "opt/nlp/CSPTerminatorInterface.h"
#include "opt/nlp/ConstraintScaling.h"

#include <boost/thread/locks.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

namespace qx::opt {

namespace {

using SharedLock = boost::shared_lock<qx::opt::SharedMutex>;
using UniqueLock = boost::unique_lock<qx::opt::SharedMutex>;
using UpgradeLock = boost::upgrade_lock<qx::opt::SharedMutex>;
using UpgradeToUnique = boost::upgrade_to_unique_lock<qx::opt::SharedMutex>;

const std::string kPrefix = "/Adapters/";
// Floor for the magnitude of zeta, which divides the values, gradients and tolerances and so must
// not reach zero. The sign is dropped: -0.5 is taken as 0.5.
constexpr double kMinimalZeta = 1.1920928955078125e-07;

// The updaters take one column per response.
Eigen::SparseMatrix<double> columnsPerResponse(const GradientMatrix& changes) {
  // GradientMatrix holds one row per response, hence the transpose.
  return Eigen::SparseMatrix<double>(changes.transpose());
}

}  // namespace

// ---- construction ----

MOPfeasibilityAdapter::MOPfeasibilityAdapter(std::shared_ptr<OptionsList> options,
                                             std::shared_ptr<MOPAdapterInterface> underlying, double zeta,
                                             CSPTerminatorInterface* terminator, double activityTolerance)
    : underlying_(std::move(underlying)), terminator_(terminator) {
  zeta_ = std::max(std::abs(zeta), kMinimalZeta);
  // A tolerance that is zero or negative falls back to 1.
  activityTolerance_ = activityTolerance > 0.0 ? activityTolerance : 1.0;
  const int n = underlying_->dimension();
  dimension_ = underlyingDimension_ = n;
  // These are copies because slack entries are appended to them below; the underlying adapter's
  // own vectors must keep length n.
  Eigen::VectorXd point = *underlying_->currentPoint();
  VariableTypes types = *underlying_->variablesTypes();
  Eigen::VectorXd lower = *underlying_->lowerBounds();
  Eigen::VectorXd upper = *underlying_->upperBounds();
  Eigen::VectorXd resolution = *underlying_->variablesResolution();
  Eigen::VectorXd variablesTolerance = *underlying_->variablesTolerance();
  const int m = constraintsCount_ = underlying_->constraintsNumber();

  setUnderlyingAdapter(underlying_);
  if (underlying_->getDiffScheme() != getDiffScheme())
    AdapterInterface::setDiffScheme(underlying_->getDiffScheme(), false);
  if (underlying_->isDiffSchemeFixed()) markDiffSchemeFixed(true);

  // Without constraints there would be no objectives, and without active ones nothing to restore,
  // so both cases refuse construction.
  if (m == 0) throw InvalidProblem("MOPfeasibilityAdapter requires non-zero number of constraints");
  const ConstActiveSetPtr active = underlying_->currentActiveConstraints(activityTolerance_);
  if (!active || active->empty()) throw InvalidProblem("MOPfeasibilityAdapter requires non-empty active constraints");

  // The square of a linear residual is quadratic; a constraint of another kind gives no structure
  // that could be declared.
  auto linearity = std::make_shared<LinearityTypes>();
  const ConstLinearityTypesPtr constraintsLinearity = underlying_->constraintsLinearity();
  for (const auto& l : *constraintsLinearity)
    linearity->push_back(l == ExternalUserProblemEnums::LINEAR ? ExternalUserProblemEnums::QUADRATIC
                                                               : ExternalUserProblemEnums::GENERIC);
  linearity_ = linearity;

  scaledLower_ = *underlying_->constraintsLowerBounds();
  scaledUpper_ = *underlying_->constraintsUpperBounds();
  scales_ = options->getBool(kPrefix + "allow_feasibility_rescaling")
                ? feasibilityScales(*active, scaledLower_, scaledUpper_)
                : Eigen::VectorXd::Ones(m);
  // Infinite bounds are left undivided, so they keep the value by which they are recognised as
  // infinite.
  for (int i = 0; i < m; ++i) {
    if (!lowerBoundInfinite(scaledLower_[i])) scaledLower_[i] /= scales_[i];
    if (!upperBoundInfinite(scaledUpper_[i])) scaledUpper_[i] /= scales_[i];
  }
  const double T = options->getDouble("/Convergence/constraints_tolerance");
  // The tolerance has the form of an objective value, a squared residual over zeta. With T = 0.1,
  // scale 2 and zeta 0.01 it is 0.2 · 0.05² / 0.01 = 0.05, while a residual of exactly T/scale =
  // 0.05 gives the value 0.125.
  tolerances_ = std::make_shared<Eigen::VectorXd>((0.2 * (T / scales_.array()).square() / zeta_).matrix());

  // Constraints with coinciding bounds keep -1 and get no slack; the others get consecutive
  // indices from n on. With n = 2 and three constraints of which the second is an equality, the
  // indices are 2, -1, 3 and the dimension becomes 4.
  slackIndex_.assign(static_cast<size_t>(m), -1);
  for (int i = 0; i < m; ++i) {
    if (chain::near(scaledLower_[i], scaledUpper_[i])) continue;
    slackIndex_[static_cast<size_t>(i)] = dimension_++;
    types.push_back(CONTINUOUS);
  }
  const int size = dimension_;
  const auto extend = [n, size](Eigen::VectorXd& v) {
    // conservativeResize keeps the first n entries but leaves the new ones uninitialised, so the
    // tail is zeroed. For resolution and tolerance the zeros stay; the slack entries of the point
    // and the bounds are filled in below.
    v.conservativeResize(size);
    v.tail(size - n).setZero();
  };
  extend(point);
  extend(lower);
  extend(upper);
  extend(resolution);
  extend(variablesTolerance);
  for (int i = 0; i < m; ++i) {
    const int j = slackIndex_[static_cast<size_t>(i)];
    if (j < 0) continue;
    lower[j] = scaledLower_[i];
    upper[j] = scaledUpper_[i];
    // Crossed bounds collapse to their midpoint, so that the slack has a valid range to be clipped
    // to.
    if (lower[j] > upper[j]) lower[j] = upper[j] = (scaledLower_[i] + scaledUpper_[i]) / 2.0;
  }
  // The slack starts at the point of its range nearest to the scaled value, so a satisfied
  // constraint has a zero residual. A scaled value of 5 with bounds [1, 3] gives slack 3 and
  // residual 2, hence the objective 2/zeta.
  residuals_ = underlying_->constraintsValues()->cwiseQuotient(scales_);
  for (int i = 0; i < m; ++i) {
    const int j = slackIndex_[static_cast<size_t>(i)];
    if (j >= 0) {
      point[j] = caches::clip(residuals_[i], lower[j], upper[j]);
      residuals_[i] -= point[j];
    } else {
      residuals_[i] -= (scaledLower_[i] + scaledUpper_[i]) / 2.0;
    }
  }
  point_ = std::make_shared<Eigen::VectorXd>(point);
  types_ = std::make_shared<VariableTypes>(std::move(types));
  lower_ = std::make_shared<Eigen::VectorXd>(lower);
  upper_ = std::make_shared<Eigen::VectorXd>(upper);
  resolution_ = std::make_shared<const Eigen::VectorXd>(resolution);
  variablesTolerance_ = std::make_shared<const Eigen::VectorXd>(variablesTolerance);

  gradients_ = std::make_shared<GradientMatrix>(m, size);
  if (underlying_->hasConstraintsGradients()) {
    GradientMatrix J(m, n);
    underlying_->evaluateConstraintsGradients(designPart(point), J, getDiffParameters());
    std::vector<Eigen::Triplet<double>> entries;
    entries.reserve(static_cast<size_t>(J.nonZeros()) + static_cast<size_t>(size - n));
    for (int i = 0; i < J.outerSize(); ++i) {
      for (GradientMatrix::InnerIterator it(J, i); it; ++it)
        entries.emplace_back(i, static_cast<int>(it.col()), residuals_[i] / (scales_[i] * zeta_) * it.value());
      const int j = slackIndex_[static_cast<size_t>(i)];
      if (j >= 0) entries.emplace_back(i, j, -residuals_[i] / zeta_);
    }
    gradients_->setFromTriplets(entries.begin(), entries.end());
    gradientsValid_ = true;
  }
  values_ = std::make_shared<Eigen::VectorXd>(residuals_.array().square() * (0.5 / zeta_));
  if (underlying_->hasConstraintsUncertainties()) {
    const Eigen::VectorXd& sigma = *underlying_->constraintsUncertainties();
    // First-order propagation: an error sigma in the constraint changes r by sigma/scale and r²/(2
    // zeta) by |r| times that over zeta.
    uncertainties_ = std::make_shared<Eigen::VectorXd>(
        (residuals_.array().abs() * sigma.array() / (scales_.array() * zeta_)).matrix());
  }
  valuesValid_ = true;

  const int maxSize = options->getInt(kPrefix + "matrix_hessian_max_size");
  const int memory = options->getInt(kPrefix + "hessian_memory_length");
  const double accuracy = objectivesDerivativeAccuracy();
  // The size compared here includes the slacks, so many inequality constraints can move a small
  // design to the limited-memory updater.
  if (size <= maxSize) {
    hessians_ = std::make_shared<DenseBFGSupdater>(m, size, accuracy, false, false, false);
  } else {
    hessians_ = std::make_shared<LBFGSupdater>(m, size, memory, accuracy, false, false, false);
  }
  // Checked last, once the point, values and gradients are in place.
  if (!MOPAdapterInterface::isStateValid(true)) throw NaN_Inf_Problem("Construction failed");
  framed_ = underlying_->hasConstraintsGradients() && underlying_->hasFramedConstraintsGradients();
}

MOPfeasibilityAdapter::~MOPfeasibilityAdapter() = default;

// ---- zeta and the run ----

double MOPfeasibilityAdapter::zeta() const {
  SharedLock lock(objectivesMutex());
  return zeta_;
}

// Changes zeta and everything scaled by it. The tolerances go as 1/zeta, so halving zeta doubles
// them; cached values and gradients are marked stale, and the Hessian approximations are dropped
// because they were built from gradients with the old factor.
void MOPfeasibilityAdapter::setZeta(double z) {
  const double next = std::max(std::abs(z), kMinimalZeta);
  {
    SharedLock lock(objectivesMutex());
    if (next == zeta_) return;
  }
  {
    // The three mutexes are taken together by boost::lock, which avoids deadlock with methods that
    // nest them, such as refreshValues, which reads zeta while the value mutex is held.
    UniqueLock values(constraintValuesMutex(), boost::defer_lock);
    UniqueLock gradients(constraintGradientsMutex(), boost::defer_lock);
    UniqueLock objectives(objectivesMutex(), boost::defer_lock);
    boost::lock(values, gradients, objectives);
    // objectivesTolerances hands out this pointer, so the vector is made private before it is
    // scaled in place. The ratio uses zeta_ as read under the exclusive lock, so it stays right
    // even if another call changed zeta after the check above.
    caches::makePrivate(tolerances_, constraintsCount_);
    *tolerances_ *= zeta_ / next;
    zeta_ = next;
    valuesValid_ = gradientsValid_ = false;
  }
  hessians_->reset();
}

// Gives the recorded design with its slack entries, as it was evaluated. Returns false and leaves
// x alone when none was found or when the terminator has asked to stop.
bool MOPfeasibilityAdapter::firstFeasiblePoint(Eigen::VectorXd& x) const {
  std::shared_lock lock(runMutex_);
  if (stopRequested_ || !feasibleFound_) return false;
  x = firstFeasibleDesign_;
  return true;
}

bool MOPfeasibilityAdapter::feasibleFound() const {
  std::shared_lock lock(runMutex_);
  return feasibleFound_;
}

void MOPfeasibilityAdapter::flushQueries(StatusRecord& record) { underlying_->flushQueries(record); }

bool MOPfeasibilityAdapter::submitQuery(OptimizationManagerInterface* manager, ProblemArchiveInterface* archive,
                                        bool final) {
  // A refusal from the underlying adapter marks the run as interrupted and resets the terminator.
  if (!underlying_->submitQuery(manager, archive, final)) {
    {
      std::unique_lock lock(runMutex_);
      interrupted_ = true;
    }
    if (terminator_) terminator_->reset();
    return false;
  }
  std::shared_lock lock(runMutex_);
  // Without a terminator the first feasible design ends the run; with one, the run goes on past it
  // until the terminator asks to stop.
  return !interrupted_ && !stopRequested_ && (terminator_ != nullptr || !feasibleFound_);
}

// ---- violation objectives ----

void MOPfeasibilityAdapter::probeAndResiduals(const Eigen::VectorXd& y, Eigen::VectorXd& c) {
  const Eigen::VectorXd x = designPart(y);
  underlying_->evaluateConstraints(x, c);
  // Feasibility and the terminator are judged on the raw constraint values, so this must come
  // before c is overwritten with scaled residuals.
  const bool feasible = underlying_->areConstraintsFeasible(c, activityTolerance_);
  const bool done = terminator_ && terminator_->checkPoint(x, c);
  if (feasible || done) {
    // Evaluations may run concurrently, so the flags and the design are written under the run
    // mutex, and only the first feasible design is kept. The lock is skipped when there is nothing
    // to record.
    std::unique_lock lock(runMutex_);
    if (done) stopRequested_ = true;
    if (feasible && !feasibleFound_) {
      feasibleFound_ = true;
      firstFeasibleDesign_ = y;
    }
  }
  for (int i = 0; i < constraintsCount_; ++i) {
    const int j = slackIndex_[static_cast<size_t>(i)];
    c[i] = c[i] / scales_[i] - (j >= 0 ? y[j] : (scaledLower_[i] + scaledUpper_[i]) / 2.0);
  }
}

// Leaves the violations in v and, if w comes in non-empty, their uncertainties in w; an empty w
// asks for values only. With atCurrentPoint the residuals are stored as well, so the caller must
// then hold the value mutex exclusively.
void MOPfeasibilityAdapter::computeViolations(const Eigen::VectorXd& y, Eigen::VectorXd& v, Eigen::VectorXd& w,
                                              bool atCurrentPoint) {
  probeAndResiduals(y, v);
  if (atCurrentPoint) residuals_ = v;
  if (w.size() > 0) {
    // Taken at the design part of y itself, not at the underlying adapter's current point.
    underlying_->evaluateConstraintsUncertainties(designPart(y), w);
    // Uses the residuals still held in v, so it has to precede the squaring below.
    w = (v.array().abs() * w.array() / scales_.array()).matrix();
  }
  v = v.array().square() * 0.5;
  // The objectives mutex guards zeta_ and is taken only after the constraint evaluations, so a
  // long evaluation does not hold up setZeta through it.
  SharedLock lock(objectivesMutex());
  v /= zeta_;
  if (w.size() > 0) w /= zeta_;
}

void MOPfeasibilityAdapter::computeViolationsGradients(const Eigen::VectorXd& y, GradientMatrix& out,
                                                       const DiffParameters& parameters, bool atCurrentPoint) {
  Eigen::VectorXd r(constraintsCount_);
  // At the current point the cached residuals are reused, which saves a constraint evaluation;
  // stale ones are refreshed first. This path needs the value mutex held exclusively. Elsewhere
  // the residuals are computed at y, which also probes y for feasibility.
  if (atCurrentPoint) {
    if (!valuesValid_) refreshValues(uncertainties_ != nullptr);
    r = residuals_;
  } else {
    probeAndResiduals(y, r);
  }
  const int n = underlyingDimension_;
  GradientMatrix J(constraintsCount_, n);
  underlying_->evaluateConstraintsGradients(designPart(y), J, parameters);
  double zeta = 0.0;
  {
    SharedLock lock(objectivesMutex());
    zeta = zeta_;
  }
  // Stored values are cleared first, so only the pattern reported now carries values; each
  // constraint with a slack always stores its slack entry.
  const bool keepPattern = out.rows() == constraintsCount_ && out.cols() == dimension_ && out.nonZeros() > 0;
  if (keepPattern) {
    out.coeffs().setZero();
  } else {
    out.resize(constraintsCount_, dimension_);
    // The reservation is exact: the entries of J plus one per slack. Zero products are stored too,
    // so the pattern depends on J and the slacks, not on which constraints happen to be satisfied.
    out.reserve(J.nonZeros() + (dimension_ - n));
  }
  for (int i = 0; i < constraintsCount_; ++i) {
    const double b = r[i] / zeta;
    const double e = b / scales_[i];
    for (GradientMatrix::InnerIterator it(J, i); it; ++it) {
      if (keepPattern) {
        out.coeffRef(i, it.col()) = e * it.value();
      } else {
        out.insert(i, it.col()) = e * it.value();
      }
    }
    // Slack columns start at n, so they come after the design columns of the row.
    const int j = slackIndex_[static_cast<size_t>(i)];
    if (j < 0) continue;
    if (keepPattern) {
      out.coeffRef(i, j) = -b;
    } else {
      out.insert(i, j) = -b;
    }
  }
  out.makeCompressed();
}

// Recomputes values and residuals at the current point; the caller holds the value mutex
// exclusively. valuesValid_ also vouches for uncertainties_, so once that vector exists callers
// ask for it on each refresh, or it would stay behind from an earlier point.
void MOPfeasibilityAdapter::refreshValues(bool withUncertainties) {
  caches::makePrivate(values_, constraintsCount_);
  if (withUncertainties) {
    if (uncertainties_) {
      caches::makePrivate(uncertainties_, constraintsCount_);
    } else {
      // The size alone matters here: a non-empty vector is what makes computeViolations fill it.
      uncertainties_ = std::make_shared<Eigen::VectorXd>(constraintsCount_);
    }
  }
  Eigen::VectorXd none;
  SharedLock pointLock(currentPointMutex());
  computeViolations(*point_, *values_, withUncertainties ? *uncertainties_ : none, true);
  valuesValid_ = true;
}

void MOPfeasibilityAdapter::evaluateObjectives(const Eigen::VectorXd& y, Eigen::VectorXd& out) {
  if (caches::copyIfAtPoint({constraintValuesMutex(), valuesValid_, values_, currentPointMutex(), point_}, y, out))
    return;
  out.resize(constraintsCount_);
  Eigen::VectorXd none;
  computeViolations(y, out, none, false);
}

ConstVectorPtr MOPfeasibilityAdapter::objectivesValues() {
  // The upgrade lock lets readers with a shared lock continue while the cache is valid; exclusive
  // access is taken only for a refresh. No second upgrade holder can get in, so the check does not
  // need repeating.
  UpgradeLock lock(constraintValuesMutex());
  if (!valuesValid_) {
    UpgradeToUnique unique(lock);
    refreshValues(uncertainties_ != nullptr);
  }
  return values_;
}

void MOPfeasibilityAdapter::evaluateObjectivesUncertainties(const Eigen::VectorXd& y, Eigen::VectorXd& out) {
  {
    SharedLock lock(constraintValuesMutex());
    SharedLock pointLock(currentPointMutex());
    if (valuesValid_ && uncertainties_ && caches::samePoint(y, *point_)) {
      out = *uncertainties_;
      return;
    }
  }
  // The values are needed although they are discarded, because an uncertainty is proportional to
  // its residual.
  Eigen::VectorXd values(constraintsCount_);
  computeViolations(y, values, out, false);
}

ConstVectorPtr MOPfeasibilityAdapter::objectivesUncertainties() {
  UpgradeLock lock(constraintValuesMutex());
  // Missing uncertainties also cause a refresh when the values are valid, since both are computed
  // together.
  if (!valuesValid_ || !uncertainties_) {
    UpgradeToUnique unique(lock);
    refreshValues(true);
  }
  return uncertainties_;
}

void MOPfeasibilityAdapter::evaluateObjectivesGradients(const Eigen::VectorXd& y, GradientMatrix& out,
                                                        const DiffParameters& parameters) {
  // Framed gradients bypass the cache and are computed anew even at the current point.
  if (!hasFramedObjectivesGradients()) {
    SharedLock lock(constraintGradientsMutex());
    SharedLock pointLock(currentPointMutex());
    if (gradientsValid_ && caches::samePoint(y, *point_)) {
      // A matrix that already has a pattern keeps it: its values are zeroed, then the cached ones
      // written in, so entries absent from the cache read zero.
      if (out.nonZeros() > 0 && out.rows() == gradients_->rows() && out.cols() == gradients_->cols()) {
        out.coeffs().setZero();
        for (int i = 0; i < gradients_->outerSize(); ++i)
          for (GradientMatrix::InnerIterator it(*gradients_, i); it; ++it) out.coeffRef(i, it.col()) = it.value();
      } else {
        out = *gradients_;
      }
      return;
    }
  }
  computeViolationsGradients(y, out, parameters, false);
}

ConstGradientPtr MOPfeasibilityAdapter::objectivesGradients() {
  UpgradeLock values(constraintValuesMutex(), boost::defer_lock);
  UpgradeLock gradients(constraintGradientsMutex(), boost::defer_lock);
  // Both mutexes are needed because computing the gradients may refresh the values and residuals
  // first.
  boost::lock(values, gradients);
  if (!gradientsValid_) {
    UpgradeToUnique uniqueValues(values);
    UpgradeToUnique uniqueGradients(gradients);
    caches::makePrivate(gradients_);
    const DiffParameters parameters = getDiffParameters();
    Eigen::VectorXd point;
    {
      // The point is copied and its lock released before the computation, because refreshValues
      // takes the point lock itself.
      SharedLock pointLock(currentPointMutex());
      point = *point_;
    }
    computeViolationsGradients(point, *gradients_, parameters, true);
    gradientsValid_ = true;
  }
  return gradients_;
}

// Rewrites an entry of the underlying archive as a design of this problem, choosing slacks as the
// constructor does. A scaled value of 5 with bounds [1, 3] gives slack 3 and f = 2; zeta does not
// enter. Entries whose design or constraint vector has another length are rejected untouched.
bool MOPfeasibilityAdapter::adaptArchiveEntry(DesignArchiveEntry& entry) {
  if (entry.x.size() != underlyingDimension_ || entry.c.size() != constraintsCount_) return false;
  Eigen::VectorXd c = entry.c.cwiseQuotient(scales_);
  Eigen::VectorXd x(dimension_);
  x.head(underlyingDimension_) = entry.x;
  for (int i = 0; i < constraintsCount_; ++i) {
    const int j = slackIndex_[static_cast<size_t>(i)];
    if (j < 0) {
      c[i] -= (scaledLower_[i] + scaledUpper_[i]) / 2.0;
    } else {
      x[j] = caches::clip(c[i], (*lower_)[j], (*upper_)[j]);
      c[i] -= x[j];
    }
  }
  entry.f = c.array().square() * 0.5;
  entry.x = std::move(x);
  // The constraints have become the objectives, so the entry is left with none.
  entry.c.resize(0);
  return true;
}

// ---- archive ----

void MOPfeasibilityAdapter::setCurrentDesign(const DesignArchiveEntry& entry, int32_t frameArgument) {
  // Only the design is taken from the entry; its stored responses are not used.
  setCurrentPoint(entry.x, true, frameArgument);
}

// Counts the entries that can be translated by walking the whole underlying archive, so the cost
// grows with its size.
int MOPfeasibilityAdapter::archiveSize() {
  auto visitor = std::make_shared<ArchiveAnchorVisitor>(this);
  underlying_->visitArchive(visitor);
  return static_cast<int>(std::min<int64_t>(visitor->visitedCount(), std::numeric_limits<int>::max()));
}

// The index is the number of an objective, not a position in the archive: the result is the
// translated entry with the smallest violation of that constraint. An index out of range returns
// false.
bool MOPfeasibilityAdapter::archiveEntry(DesignArchiveEntry& out, int index) {
  auto visitor = std::make_shared<ArchiveAnchorVisitor>(this);
  underlying_->visitArchive(visitor);
  return visitor->anchor(out, index);
}

bool MOPfeasibilityAdapter::selectArchiveEntries(DesignArchiveEntry& out,
                                                 std::shared_ptr<DesignArchiveSelectorInterface> selector) {
  return translatedArchive::select(*underlying_, this, out, std::move(selector));
}

void MOPfeasibilityAdapter::visitArchive(std::shared_ptr<DesignArchiveVisitorInterface> visitor) {
  translatedArchive::visit(*underlying_, this, std::move(visitor));
}

std::shared_ptr<LightDesignArchive> MOPfeasibilityAdapter::optimalArchiveEntry(const Eigen::VectorXd* selection,
                                                                               double tolerance) {
  return translatedArchive::optimal(*underlying_, this, selection, &tolerance);
}

std::shared_ptr<LightDesignArchive> MOPfeasibilityAdapter::defaultOptimalArchiveEntry() {
  return translatedArchive::optimal(*underlying_, this);
}

bool MOPfeasibilityAdapter::isInitialDesign(const Eigen::VectorXd& x) {
  // The slacks are cut off, as the underlying adapter knows only the design variables; a shorter
  // vector is passed whole.
  return underlying_->isInitialDesign(x.head(std::min<Eigen::Index>(x.size(), underlyingDimension_)));
}

ArchiveAnchorVisitor::~ArchiveAnchorVisitor() = default;

// Keeps, for each objective, the entry with its lowest value. After f = (2, 0) both anchors are
// that entry; a following (1, 3) replaces only the first. The comparison is strict, so the earlier
// entry wins a tie.
void ArchiveAnchorVisitor::visit(const DesignArchiveEntry& entry) {
  DesignArchiveEntry copy = entry;
  if (!adapter->adaptArchiveEntry(copy)) return;
  const Eigen::Index a = copy.f.size();
  if (a <= 0) return;
  ++visited;
  if (anchors.empty()) {
    DesignArchiveEntry placeholder;
    // Infinite placeholders let the first entry with ordinary values take every place.
    placeholder.f = Eigen::VectorXd::Constant(a, kOptimizerInfinity);
    anchors.assign(static_cast<size_t>(a), placeholder);
  }
  for (Eigen::Index i = 0; i < a && i < static_cast<Eigen::Index>(anchors.size()); ++i) {
    DesignArchiveEntry& anchor = anchors[static_cast<size_t>(i)];
    if (anchor.f[i] > copy.f[i]) anchor = copy;
  }
}

bool ArchiveAnchorVisitor::anchor(DesignArchiveEntry& out, int i) const {
  if (i < 0 || i >= static_cast<int>(anchors.size())) return false;
  out = anchors[static_cast<size_t>(i)];
  return true;
}

// ---- coordinates, framing ----

VariableTypesPtr MOPfeasibilityAdapter::variablesTypes() {
  SharedLock lock(boundsMutex());
  return types_;
}

VectorPtr MOPfeasibilityAdapter::lowerBounds() {
  SharedLock lock(boundsMutex());
  return lower_;
}

VectorPtr MOPfeasibilityAdapter::upperBounds() {
  SharedLock lock(boundsMutex());
  return upper_;
}

ConstVectorPtr MOPfeasibilityAdapter::variablesResolution() {
  SharedLock lock(boundsMutex());
  return resolution_;
}

ConstVectorPtr MOPfeasibilityAdapter::variablesTolerance() {
  SharedLock lock(boundsMutex());
  return variablesTolerance_;
}

void MOPfeasibilityAdapter::setCurrentPoint(const Eigen::VectorXd& x, bool keepFrame, int32_t frameArgument) {
  // The frame is shifted before the point changes, and only when the caller does not ask to keep
  // it.
  if (!keepFrame) shiftFrame(x, framed_, frameArgument);
  caches::setCurrentPoint({boundsMutex(), currentPointMutex(), objectivesMutex(), objectiveGradientsMutex(),
                           constraintValuesMutex(), constraintGradientsMutex()},
                          point_, x, dimension_, *lower_, *upper_, [this] { valuesValid_ = gradientsValid_ = false; });
}

ConstVectorPtr MOPfeasibilityAdapter::currentPoint() {
  SharedLock lock(currentPointMutex());
  return point_;
}

// Only the flag is cleared; the matrix stays allocated until objectivesGradients fills it again.
// Also serves as the callback for the frame operations below.
void MOPfeasibilityAdapter::dropGradients() {
  UniqueLock lock(constraintGradientsMutex());
  gradientsValid_ = false;
}

void MOPfeasibilityAdapter::resetFrame(double trust, bool keepFrameData) {
  resetFramedGradients(framed_, trust, keepFrameData, [this] { dropGradients(); });
}

bool MOPfeasibilityAdapter::shrinkFrameTrust() {
  return shrinkFramedGradientsTrust(framed_, [this] { dropGradients(); });
}

// ---- chain ----

void MOPfeasibilityAdapter::exportState(Eigen::VectorXd& x, Eigen::VectorXd& /*f*/,
                                        GradientMatrix& /*objectivesGradients*/, Eigen::VectorXd& /*c*/,
                                        GradientMatrix& /*constraintsGradients*/) {
  SharedLock lock(currentPointMutex());
  // Only the design variables are handed over. The other outputs stay as they came, since
  // violations and slacks are not responses of the underlying problem.
  x = designPart(*point_);
}

void MOPfeasibilityAdapter::adoptState(AdapterInterface& other) {
  // The other adapter is queried before any lock is taken here. A state of another length, such as
  // one lacking the slacks, changes nothing; otherwise only its point is taken and the responses
  // are computed again on demand.
  caches::ExportedState state(other);
  if (state.x.size() != dimension_) return;
  caches::PointCachesLock lock({boundsMutex(), currentPointMutex(), objectivesMutex(), objectiveGradientsMutex(),
                                constraintValuesMutex(), constraintGradientsMutex()});
  caches::adoptPoint(point_, state.x, dimension_, *lower_, *upper_);
  valuesValid_ = gradientsValid_ = false;
}

// ---- adapter ----

void MOPfeasibilityAdapter::setDiffScheme(EnumWrapper<DiffSchemeEnum> scheme, bool invalidateGradients) {
  if (getDiffScheme() == scheme) return;
  AdapterInterface::setDiffScheme(scheme, invalidateGradients);
  // Analytic gradients do not depend on the difference scheme, so they survive the change.
  if (invalidateGradients && hasObjectivesGradients() && !hasAnalyticObjectivesGradients()) dropGradients();
}

// ---- objectives ----

ConstLinearityTypesPtr MOPfeasibilityAdapter::objectivesLinearity() {
  SharedLock lock(constraintValuesMutex());
  return linearity_;
}

ConstVectorPtr MOPfeasibilityAdapter::objectivesTolerances() {
  SharedLock lock(constraintValuesMutex());
  return tolerances_;
}

bool MOPfeasibilityAdapter::hasObjectivesUncertainties() { return underlying_->hasConstraintsUncertainties(); }
bool MOPfeasibilityAdapter::areObjectivesSmooth() { return underlying_->areConstraintsSmooth(); }
bool MOPfeasibilityAdapter::hasObjectivesGradients() { return underlying_->hasConstraintsGradients(); }
bool MOPfeasibilityAdapter::hasAnalyticObjectivesGradients() { return underlying_->hasAnalyticConstraintsGradients(); }
bool MOPfeasibilityAdapter::hasFramedObjectivesGradients() { return underlying_->hasFramedConstraintsGradients(); }

bool MOPfeasibilityAdapter::hasObjectiveHessian(int index) { return hessians_->hasHessian(index, true); }
bool MOPfeasibilityAdapter::objectiveHessianIsDense(int /*index*/) { return hessians_->hasDenseMatrix(); }
bool MOPfeasibilityAdapter::objectiveHessianIsPositiveDefinite(int /*index*/) {
  return hessians_->isPositiveDefinite();
}
ConstMatrixPtr MOPfeasibilityAdapter::objectiveHessian(int index) { return hessians_->hessian(index); }
ConstMatrixPtr MOPfeasibilityAdapter::objectiveInverseHessian(int index) { return hessians_->inverseHessian(index); }
void MOPfeasibilityAdapter::multiplyByObjectiveHessian(Eigen::VectorXd& v, int index) {
  hessians_->multiplyByHessian(v, index, true);
}
void MOPfeasibilityAdapter::multiplyByObjectiveInverseHessian(Eigen::VectorXd& v, int index) {
  hessians_->multiplyByInverseHessian(v, index, true);
}
// Feeds one step, slacks included, and the gradient changes of all violations to the updater,
// whose result is passed back.
bool MOPfeasibilityAdapter::updateObjectivesHessians(const Eigen::VectorXd& step, const GradientMatrix& changes,
                                                     double scale) {
  return hessians_->update(step, columnsPerResponse(changes), getLoggerData(), scale);
}
void MOPfeasibilityAdapter::resetObjectivesHessians() { hessians_->reset(); }
bool MOPfeasibilityAdapter::objectiveHessianIsLimitedMemory() { return hessians_->isLimitedMemory(); }

}  // namespace qx::opt
