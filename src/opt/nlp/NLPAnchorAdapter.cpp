/*
 * Presents one objective of a multi-objective problem as a single-objective problem and, level by
 * level, turns objectives already minimized into constraints. Level l minimizes objective (l +
 * anchor) modulo the objective count; adding a level freezes that objective's current value as the
 * upper bound of a new constraint row and moves on to the next objective. Constraint rows hold the
 * underlying problem's own constraints first, then one row per finished level. Values and
 * gradients at the current point are cached behind validity flags. The fill methods take no locks,
 * so their callers must hold the cache mutexes exclusively and keep the point from moving.
 */
#include "opt/nlp/NLPAnchorAdapter.h"

#include "opt/adapter/AdapterCaches.h"
#include "opt/adapter/AdapterHessians.h"
#include "opt/common/LightDesignArchive.h"
#include "opt/common/LoggerManager.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/nlp/ArchiveEvaluation.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>
#include <boost/thread/locks.hpp>

#include <mutex>
#include <vector>

namespace qx::opt {

namespace {

const std::string kPrefix = "/Adapters/";
// Used as both the lower and the upper tolerance of a constraint row made from an objective.
constexpr double kObjectiveConstraintTolerance = 1.1920928955078125e-07;
// Trust passed to the frame reset when a level is added to a problem with framed gradients.
constexpr double kLevelTrust = 0.00011920928955078125;

using SharedLock = boost::shared_lock<qx::opt::SharedMutex>;
using UniqueLock = boost::unique_lock<qx::opt::SharedMutex>;
using UpgradeLock = boost::upgrade_lock<qx::opt::SharedMutex>;
using UpgradeToUnique = boost::upgrade_to_unique_lock<qx::opt::SharedMutex>;

using caches::samePoint;
using caches::zeroPattern;

// v with one more entry, as a new vector (holders of the old one keep it unchanged).
template <class V, class T>
std::shared_ptr<V> appended(const std::shared_ptr<const V>& v, const T& value) {
  // A null v counts as empty, so the first append gives a vector of one entry. This happens when
  // the underlying problem has no constraints and the first level is added.
  auto out = std::make_shared<V>(v ? *v : V());
  if constexpr (std::is_same_v<V, Eigen::VectorXd>) {
    // Eigen's plain resize may discard the old entries; conservativeResize keeps them.
    out->conservativeResize(out->size() + 1);
    (*out)[out->size() - 1] = value;
  } else {
    out->push_back(value);
  }
  return out;
}

// Row r of m as a dense vector of n entries.
void scatterRow(const GradientMatrix& m, int r, int n, Eigen::VectorXd& out) {
  // The result always has n entries: a row past the end of m gives zeros, and columns at or beyond
  // n are dropped. InnerIterator walks the outer dimension, so r is a row only because the matrix
  // is stored by rows.
  out.setZero(n);
  if (r >= m.rows()) return;
  for (GradientMatrix::InnerIterator it(m, r); it; ++it)
    if (it.col() < n) out[it.col()] = it.value();
}

}  // namespace

// ---- construction ----

NLPAnchorAdapter::NLPAnchorAdapter(std::shared_ptr<OptionsList> options,
                                   std::shared_ptr<MOPAdapterInterface> underlying, int anchor,
                                   std::shared_ptr<LightDesignArchive> archive)
    : options_(std::move(options)),
      underlying_(std::move(underlying)),
      archive_(std::move(archive)),
      logger_(LoggerManager::getLogger(LoggingFacilityEnum::Adapters)),
      anchor_(anchor),
      objectiveIndex_(anchor) {
  if (!underlying_) throw InvalidProblem("Anchor adapter needs an underlying adapter");
  dimension_ = underlying_->dimension();
  // A private copy, so that moving this adapter's point does not write into the vector the
  // underlying adapter returned.
  currentPoint_ = std::make_shared<Eigen::VectorXd>(*underlying_->currentPoint());
  copyVariableBounds(*underlying_);
  constraintsCount_ = underlying_->constraintsNumber();
  objectivesCount_ = underlying_->objectivesNumber();
  // Must be rejected here, because the objective index is later computed modulo objectivesCount_
  // and a zero count would divide by zero.
  if (objectivesCount_ == 0) throw Exception("For CSP anchor search makes no sense!");
  if (archive_ && archive_->dimension() != dimension_) throw Exception("Illegal archive on input");
  if (anchor_ < 0 || anchor_ >= objectivesCount_) throw Exception("Illegal anchor objective index");
  objectivesLinearity_ = *underlying_->objectivesLinearity();

  setUnderlyingAdapter(underlying_);
  // The scheme is taken over without invalidating gradients, as nothing has been cached yet.
  if (underlying_->getDiffScheme() != getDiffScheme())
    AdapterInterface::setDiffScheme(underlying_->getDiffScheme(), false);
  if (underlying_->isDiffSchemeFixed()) markDiffSchemeFixed(true);

  const int maxSize = options_->getValue<int>(kPrefix + "matrix_hessian_max_size");
  const int memory = options_->getValue<int>(kPrefix + "hessian_memory_length");
  objectiveValues_ = Eigen::VectorXd::Zero(objectivesCount_);
  if (underlying_->hasObjectivesGradients()) {
    objectiveGradients_.resize(objectivesCount_, dimension_);
    objectiveGradient_ = std::make_shared<Eigen::VectorXd>(Eigen::VectorXd::Zero(dimension_));
  }
  // One objective, whatever objectivesCount_ is: the solver sees a single objective at a time.
  // addReductionLevel() resets this Hessian when the objective changes.
  hessians_.objective = AdapterHessians::objectiveUpdater(1, dimension_, maxSize, memory, derivativeAccuracy());

  // Without own constraints these fields stay null until addReductionLevel() appends the first
  // row, so code that reads them checks totalConstraints() or the pointer first.
  if (constraintsCount_ >= 1) {
    const int k = constraintsCount_;
    constraintsLowerTolerances_ = std::make_shared<const Eigen::VectorXd>(*underlying_->constraintsLowerTolerances());
    constraintsUpperTolerances_ = std::make_shared<const Eigen::VectorXd>(*underlying_->constraintsUpperTolerances());
    constraintsLinearity_ = std::make_shared<const LinearityTypes>(*underlying_->constraintsLinearity());
    constraintValues_ = std::make_shared<Eigen::VectorXd>(Eigen::VectorXd::Zero(k));
    if (underlying_->hasConstraintsUncertainties())
      constraintUncertainties_ = std::make_shared<Eigen::VectorXd>(Eigen::VectorXd::Zero(k));
    // The bounds U has without its regularization, computed from its regulators: U itself
    // keeps its bounds.
    constraintsLowerBounds_ = std::make_shared<Eigen::VectorXd>(*underlying_->constraintsLowerBounds());
    constraintsUpperBounds_ = std::make_shared<Eigen::VectorXd>(*underlying_->constraintsUpperBounds());
    // Regulators are undone row by row; a row whose regulator is zero or negative keeps the bounds
    // it was copied with.
    if (underlying_->maximalConstraintRegulator() > 0) {
      for (int i = 0; i < k; ++i) {
        const double rho = underlying_->constraintRegulator(i);
        if (rho <= 0) continue;
        double& l = (*constraintsLowerBounds_)[i];
        double& u = (*constraintsUpperBounds_)[i];
        l = unregulatedLower(l, rho);
        u = unregulatedUpper(u, rho);
        // Removing the regulator can leave the bounds crossed. They then collapse to their
        // midpoint, which makes the row an equality: l = 1.2 and u = 1.0 both become 1.1.
        if (u < l) l = u = (u + l) / 2.0;
      }
    }
    if (underlying_->hasConstraintsGradients()) constraintGradients_ = std::make_shared<GradientMatrix>(k, dimension_);
    createConstraintUpdater(constraintsDerivativeAccuracy());
  }
  // Computed at level 0 and kept from then on. Adding levels needs no new check, because framed
  // objective gradients already count here, before any objective has become a constraint row.
  framed_ = (underlying_->hasObjectivesGradients() && underlying_->hasFramedObjectivesGradients()) ||
            (totalConstraints() > 0 && hasConstraintsGradients() && hasFramedConstraintsGradients());
}

NLPAnchorAdapter::~NLPAnchorAdapter() = default;

// Builds a fresh updater sized by totalConstraints(), so it has to run after level_ has changed.
// The previous updater, with whatever it had gathered, is replaced.
void NLPAnchorAdapter::createConstraintUpdater(double accuracy) {
  const int maxSize = options_->getValue<int>(kPrefix + "matrix_hessian_max_size");
  const int memory = options_->getValue<int>(kPrefix + "hessian_memory_length");
  const bool unity = options_->getValue<bool>(kPrefix + "initial_constraint_hessian_is_unity");
  hessians_.constraints =
      AdapterHessians::constraintsUpdater(totalConstraints(), dimension_, maxSize, memory, accuracy, unity);
}

// Turns the objective minimized so far into a constraint at its current value and selects the next
// one. Returns false, changing nothing, when the last objective is already being minimized. With 3
// objectives and anchor 1, level 0 minimizes objective 1, level 1 minimizes objective 2 and level
// 2 minimizes objective 0; a third call returns false.
bool NLPAnchorAdapter::addReductionLevel() {
  // Read before the level grows and before the locks are taken, then used for the new updater at
  // the end.
  const double accuracy = constraintsDerivativeAccuracy();
  const int minimized = (level_ + anchor_) % objectivesCount_;
  if (level_ + 1 >= objectivesCount_) return false;
  // A regularization a solver put on this problem goes before the problem changes.
  AdapterConstraintsInterface::removeConstraintsRegulators();

  std::unique_lock<qx::opt::SharedMutex> bounds(boundsMutex(), std::defer_lock),
      description(constraintBoundsMutex(), std::defer_lock), point(currentPointMutex(), std::defer_lock),
      objectives(objectiveValuesMutex(), std::defer_lock),
      objectiveGradients(objectiveGradientMutex(), std::defer_lock),
      constraints(constraintValuesMutex(), std::defer_lock),
      constraintGradients(constraintGradientsMutex(), std::defer_lock);
  // The steps below change the level, the bounds, the point caches and the row count together, so
  // the seven mutexes are held until the method returns. std::lock acquires them without deadlock
  // whatever order other threads use. Nothing called from here on may lock one of them again,
  // which is why the fill methods are used instead of the locking accessors.
  std::lock(bounds, description, point, objectives, objectiveGradients, constraints, constraintGradients);

  // The caches are completed while level_ still has its old value, because the fill methods derive
  // the row layout from it. The old rows and the objective to be frozen then belong to the same
  // point.
  fillObjectiveValues();
  if (hasObjectiveGradient()) fillObjectiveGradients(getDiffParameters());
  // Same condition as hasConstraintsGradients() at the old level: own rows need constraint
  // gradients, rows of earlier levels need objective gradients.
  const bool gradientRows = constraintsCount_ >= 1 ? underlying_->hasConstraintsGradients() &&
                                                         (level_ == 0 || underlying_->hasObjectivesGradients())
                                                   : underlying_->hasObjectivesGradients();
  if (totalConstraints() > 0) {
    fillConstraintValues();
    if (gradientRows) fillConstraintGradients();
  }

  // From here totalConstraints() includes the new row, so the new row's index is
  // totalConstraints() - 1 and the old row count is the same number.
  ++level_;
  objectiveIndex_ = (level_ + anchor_) % objectivesCount_;
  // Becomes both the cached value and the upper bound of the new row, so the current point lies
  // exactly on that bound. If the objective reached 3.5, later levels must keep it at or below
  // 3.5, within the tolerance.
  const double value = objectiveValues_[minimized];
  if (constraintUncertainties_)
    constraintUncertainties_ = std::make_shared<Eigen::VectorXd>(Eigen::VectorXd::Zero(totalConstraints()));
  constraintsLowerTolerances_ = appended<Eigen::VectorXd>(constraintsLowerTolerances_, kObjectiveConstraintTolerance);
  constraintsUpperTolerances_ = appended<Eigen::VectorXd>(constraintsUpperTolerances_, kObjectiveConstraintTolerance);
  {
    Eigen::VectorXd values =
        constraintValues_ ? Eigen::VectorXd(constraintValues_->head(totalConstraints() - 1)) : Eigen::VectorXd();
    constraintValues_ = appended<Eigen::VectorXd>(
        std::shared_ptr<const Eigen::VectorXd>(std::make_shared<Eigen::VectorXd>(std::move(values))), value);
    // Justified because the old rows were filled above at this point and the new entry is the
    // objective's value at the same point.
    constraintValuesValid_ = true;
  }
  constraintsUpperBounds_ =
      appended<Eigen::VectorXd>(std::shared_ptr<const Eigen::VectorXd>(constraintsUpperBounds_), value);
  // The frozen objective may still improve, so the row has no effective lower bound.
  constraintsLowerBounds_ =
      appended<Eigen::VectorXd>(std::shared_ptr<const Eigen::VectorXd>(constraintsLowerBounds_), -kOptimizerInfinity);
  constraintsLinearity_ = appended<LinearityTypes>(constraintsLinearity_, objectivesLinearity_[size_t(minimized)]);

  // This is hasConstraintsGradients() for the new level: the added row is an objective gradient,
  // so objective gradients are now required even when the own constraints have theirs.
  if (underlying_->hasObjectivesGradients() && (constraintsCount_ == 0 || underlying_->hasConstraintsGradients())) {
    // A new matrix is built instead of enlarging the old one, which constraintsGradients() may
    // already have handed out. Old entries keep their row numbers and the gradient of the frozen
    // objective goes into the last row.
    auto grown = std::make_shared<GradientMatrix>(totalConstraints(), dimension_);
    std::vector<Eigen::Triplet<double>> entries;
    if (constraintGradients_) {
      for (Eigen::Index i = 0; i < constraintGradients_->outerSize() && i < totalConstraints() - 1; ++i)
        for (GradientMatrix::InnerIterator it(*constraintGradients_, i); it; ++it)
          entries.emplace_back(int(it.row()), int(it.col()), it.value());
    }
    for (GradientMatrix::InnerIterator it(objectiveGradients_, minimized); it; ++it)
      entries.emplace_back(totalConstraints() - 1, int(it.col()), it.value());
    grown->setFromTriplets(entries.begin(), entries.end());
    constraintGradients_ = grown;
  }

  // The updater is tied to a fixed number of constraints and the objective Hessian to one
  // objective; both have just changed, so neither can carry over.
  createConstraintUpdater(accuracy);
  hessians_.resetObjective();
  if (framed_) {
    // The base class method is called directly because this class's resetFrame() goes through
    // dropGradientCaches(), which works on the two gradient mutexes already held here. The flags
    // are cleared by hand instead, so gradients are computed again on the new frame.
    AdapterFramingInterface::resetFrame(kLevelTrust, false);
    constraintGradientsValid_ = objectiveGradientsValid_ = false;
  }
  logTrace(
      logger_, getLoggerData(),
      qv::toolbox::text::classicFormat("Anchor mode reduction level %1%, minimizing %2%, constraint from %3% added") %
          level_ % objectiveIndex_ % minimized);
  return true;
}

// ---- evaluations of U ----

void NLPAnchorAdapter::evaluateUnderlyingObjectives(const Eigen::VectorXd& x, Eigen::VectorXd& out) {
  // Yields the full vector of objectives, not just the one being minimized. The archive may be
  // null, and the lambda supplies the direct evaluation.
  evaluateThroughArchive(
      archive_.get(), true, x, objectivesCount_, out,
      [this](const Eigen::VectorXd& at, Eigen::VectorXd& into) { underlying_->evaluateObjectives(at, into); });
}

void NLPAnchorAdapter::evaluateUnderlyingConstraints(const Eigen::VectorXd& x, Eigen::VectorXd& out) {
  evaluateThroughArchive(
      archive_.get(), false, x, constraintsCount_, out,
      [this](const Eigen::VectorXd& at, Eigen::VectorXd& into) { underlying_->evaluateConstraints(at, into); });
}

// Takes the point mutex in shared mode, so it must not be called by a thread that holds that mutex
// exclusively.
bool NLPAnchorAdapter::atCurrentPoint(const Eigen::VectorXd& x) {
  SharedLock point(currentPointMutex());
  return samePoint(x, *currentPoint_);
}

// The caller holds objectiveValuesMutex() exclusively and the point mutex at least shared;
// otherwise the point could move between the evaluation and the setting of the flag.
void NLPAnchorAdapter::fillObjectiveValues() {
  if (objectiveValuesValid_) return;
  evaluateUnderlyingObjectives(*currentPoint_, objectiveValues_);
  objectiveValuesValid_ = true;
}

// The parameters matter only when the cache is invalid; a valid cache is kept whatever they are.
// The caller needs objectiveGradientMutex() exclusively as well as the point mutex.
void NLPAnchorAdapter::fillObjectiveGradients(const DiffParameters& parameters) {
  if (objectiveGradientsValid_) return;
  objectiveGradients_ = zeroPattern(objectiveGradients_);
  underlying_->evaluateObjectivesGradients(*currentPoint_, objectiveGradients_, parameters);
  objectiveGradientsValid_ = true;
}

void NLPAnchorAdapter::fillConstraintValues() {
  if (constraintValuesValid_) return;
  // constraintsValues() hands out this very pointer, so the vector is made private before its
  // entries are rewritten.
  caches::makePrivate(constraintValues_, totalConstraints());
  Eigen::VectorXd& values = *constraintValues_;
  if (constraintsCount_ > 0) {
    Eigen::VectorXd own;
    evaluateUnderlyingConstraints(*currentPoint_, own);
    values.head(constraintsCount_) = own;
  }
  // Rows after the own constraints repeat objectives in the order they were minimized. With 3
  // objectives, anchor 2 and level 2, they hold objectives 2 and 0, while objective 1 is being
  // minimized. This step may fill the objective cache, so the caller must hold that mutex
  // exclusively too.
  if (level_ > 0) {
    fillObjectiveValues();
    for (int l = 0; l < level_; ++l) values[constraintsCount_ + l] = objectiveValues_[(l + anchor_) % objectivesCount_];
  }
  constraintValuesValid_ = true;
}

// Writes just the entries stored in each objective's row, leaving other entries of out as they
// are. The matrix passed in must therefore hold no old values in these rows; both callers start
// from zeroPattern().
void NLPAnchorAdapter::writeObjectiveRows(const GradientMatrix& objectiveGradients, GradientMatrix& out) const {
  for (int l = 0; l < level_; ++l) {
    const int row = (l + anchor_) % objectivesCount_;
    for (GradientMatrix::InnerIterator it(objectiveGradients, row); it; ++it)
      out.coeffRef(constraintsCount_ + l, it.col()) = it.value();
  }
}

// Needs the constraint gradient mutex exclusively, and from level 1 on the objective gradient
// mutex too, since the objective rows are copied from that cache.
void NLPAnchorAdapter::fillConstraintGradients() {
  if (constraintGradientsValid_) return;
  if (!constraintGradients_) constraintGradients_ = std::make_shared<GradientMatrix>(totalConstraints(), dimension_);
  caches::makePrivate(constraintGradients_);
  GradientMatrix& J = *constraintGradients_;
  J = zeroPattern(J);
  // The stored matrix can have a different row count or none, so its shape is fixed before rows
  // are addressed.
  J.conservativeResize(totalConstraints(), dimension_);
  if (constraintsCount_ > 0) {
    // The underlying adapter knows nothing of the level rows, so it gets a separate matrix with
    // its own rows, which are then copied back.
    GradientMatrix own = zeroPattern(J.topRows(constraintsCount_));
    underlying_->evaluateConstraintsGradients(*currentPoint_, own, getDiffParameters());
    for (Eigen::Index i = 0; i < own.outerSize() && i < constraintsCount_; ++i)
      for (GradientMatrix::InnerIterator it(own, i); it; ++it) J.coeffRef(it.row(), it.col()) = it.value();
  }
  if (level_ > 0) {
    fillObjectiveGradients(getDiffParameters());
    writeObjectiveRows(objectiveGradients_, J);
  }
  // coeffRef() may have inserted entries missing from the old pattern, which leaves an Eigen
  // sparse matrix uncompressed.
  J.makeCompressed();
  constraintGradientsValid_ = true;
}

// ---- objective ----

double NLPAnchorAdapter::objectiveValue(const Eigen::VectorXd& x) {
  // At the current point the cached value is used; elsewhere the full objective vector is
  // evaluated and one entry picked, without touching the caches.
  if (atCurrentPoint(x)) return currentObjectiveValue();
  Eigen::VectorXd values;
  evaluateUnderlyingObjectives(x, values);
  return values[objectiveIndex_];
}

double NLPAnchorAdapter::currentObjectiveValue() {
  // An upgrade lock lets readers continue while the flag is checked, yet one thread at a time can
  // hold it. No other thread can therefore fill the cache between the check and the upgrade, and
  // the flag need not be tested again.
  UpgradeLock lock(objectiveValuesMutex());
  if (!objectiveValuesValid_) {
    UpgradeToUnique write(lock);
    SharedLock point(currentPointMutex());
    fillObjectiveValues();
    return objectiveValues_[objectiveIndex_];
  }
  return objectiveValues_[objectiveIndex_];
}

EnumWrapper<LinearityTypeEnum> NLPAnchorAdapter::objectiveLinearity() {
  // The linearities do not change after construction, but objectiveIndex_ does:
  // addReductionLevel() updates it while holding this mutex.
  SharedLock lock(objectiveValuesMutex());
  return objectivesLinearity_[size_t(objectiveIndex_)];
}

double NLPAnchorAdapter::objectiveTolerance() {
  // Missing tolerances, or a vector too short for the index, give 0.
  const ConstVectorPtr t = underlying_->objectivesTolerances();
  return t && objectiveIndex_ < t->size() ? (*t)[objectiveIndex_] : 0.0;
}

double NLPAnchorAdapter::objectiveUncertainty(const Eigen::VectorXd& x) {
  Eigen::VectorXd u(objectivesCount_);
  underlying_->evaluateObjectivesUncertainties(x, u);
  return objectiveIndex_ < u.size() ? u[objectiveIndex_] : 0.0;
}

ConstVectorPtr NLPAnchorAdapter::objectiveGradient() {
  // Exclusive even when the gradients are valid, because the dense vector is rewritten on each
  // call. It has no flag of its own, so it follows objectiveIndex_ after a level change without
  // further bookkeeping.
  UniqueLock lock(objectiveGradientMutex());
  {
    SharedLock point(currentPointMutex());
    fillObjectiveGradients(getDiffParameters());
  }
  // Earlier callers may still hold the vector returned last time, so it is made private before
  // being overwritten.
  caches::makePrivate(objectiveGradient_, dimension_);
  scatterRow(objectiveGradients_, objectiveIndex_, dimension_, *objectiveGradient_);
  return objectiveGradient_;
}

void NLPAnchorAdapter::evaluateObjectiveGradient(const Eigen::VectorXd& x, Eigen::VectorXd& out,
                                                 const DiffParameters& parameters) {
  // Framed gradients bypass the cache and are evaluated afresh with the caller's parameters, even
  // at the current point.
  if (atCurrentPoint(x) && !hasFramedObjectiveGradient()) {
    UniqueLock lock(objectiveGradientMutex());
    SharedLock point(currentPointMutex());
    fillObjectiveGradients(parameters);
    scatterRow(objectiveGradients_, objectiveIndex_, dimension_, out);
    return;
  }
  GradientMatrix copy;
  {
    // The lock covers just the copy of the sparsity pattern; the evaluation itself runs on a local
    // matrix without holding it.
    SharedLock lock(objectiveGradientMutex());
    copy = zeroPattern(objectiveGradients_);
  }
  copy.conservativeResize(objectivesCount_, dimension_);
  underlying_->evaluateObjectivesGradients(x, copy, parameters);
  scatterRow(copy, objectiveIndex_, dimension_, out);
}

// ---- constraints ----

int NLPAnchorAdapter::constraintsNumber() { return totalConstraints(); }

ConstVectorPtr NLPAnchorAdapter::constraintsLowerTolerances() {
  if (totalConstraints() <= 0) return AdapterConstraintsInterface::constraintsLowerTolerances();
  return constraintsLowerTolerances_;
}

ConstVectorPtr NLPAnchorAdapter::constraintsUpperTolerances() {
  if (totalConstraints() <= 0) return AdapterConstraintsInterface::constraintsUpperTolerances();
  return constraintsUpperTolerances_;
}

// From level 1 on some rows are objectives, so the objectives must be smooth as well. A problem
// with no constraint rows counts as smooth.
bool NLPAnchorAdapter::areConstraintsSmooth() {
  if (level_ > 0)
    return underlying_->areObjectivesSmooth() && (constraintsCount_ == 0 || underlying_->areConstraintsSmooth());
  return constraintsCount_ > 0 ? underlying_->areConstraintsSmooth() : true;
}

void NLPAnchorAdapter::evaluateConstraints(const Eigen::VectorXd& x, Eigen::VectorXd& out) {
  const int total = totalConstraints();
  // With no rows, out is left untouched, not resized to zero.
  if (total <= 0) return;
  {
    SharedLock lock(constraintValuesMutex());
    // The cached vector already contains the level rows, so it can be copied whole.
    if (constraintValuesValid_ && atCurrentPoint(x)) {
      out = *constraintValues_;
      return;
    }
  }
  out.resize(total);
  if (constraintsCount_ > 0) {
    Eigen::VectorXd own;
    evaluateUnderlyingConstraints(x, own);
    out.head(constraintsCount_) = own;
  }
  if (level_ == 0) return;
  Eigen::VectorXd objectives;
  if (atCurrentPoint(x)) {
    // Called for its side effect: it fills the objective cache if needed. The returned value is
    // ignored, and the full vector is then copied under a shared lock.
    currentObjectiveValue();
    SharedLock lock(objectiveValuesMutex());
    objectives = objectiveValues_;
  } else {
    evaluateUnderlyingObjectives(x, objectives);
  }
  for (int l = 0; l < level_; ++l) out[constraintsCount_ + l] = objectives[(l + anchor_) % objectivesCount_];
}

ConstVectorPtr NLPAnchorAdapter::constraintsValues() {
  if (totalConstraints() <= 0) return AdapterConstraintsInterface::constraintsValues();
  UpgradeLock lock(constraintValuesMutex());
  if (!constraintValuesValid_) {
    UpgradeToUnique write(lock);
    // Filling constraint rows may also fill the objective values, hence the second exclusive lock.
    // The point is locked last and shared, so it stays in place during the evaluation.
    UniqueLock objectives(objectiveValuesMutex());
    SharedLock point(currentPointMutex());
    fillConstraintValues();
  }
  return constraintValues_;
}

bool NLPAnchorAdapter::hasConstraintsUncertainties() {
  return (constraintsCount_ > 0 && underlying_->hasConstraintsUncertainties()) ||
         (level_ > 0 && underlying_->hasObjectivesUncertainties());
}

void NLPAnchorAdapter::evaluateConstraintsUncertainties(const Eigen::VectorXd& /*x*/, Eigen::VectorXd& out) {
  if (totalConstraints() > 0) out = Eigen::VectorXd::Zero(totalConstraints());
}

ConstVectorPtr NLPAnchorAdapter::constraintsUncertainties() {
  if (totalConstraints() <= 0) return AdapterConstraintsInterface::constraintsUncertainties();
  SharedLock lock(constraintValuesMutex());
  if (constraintUncertainties_ || !hasConstraintsUncertainties()) return constraintUncertainties_;
  // Objective constraints of uncertain objectives over a problem without constraint
  // uncertainties: zeros as well.
  return std::make_shared<const Eigen::VectorXd>(Eigen::VectorXd::Zero(totalConstraints()));
}

// Gradients are offered for the whole matrix or not at all: one kind of row without gradients
// makes the answer false. An own-constraint problem whose objectives lack gradients answers true
// at level 0 and false from level 1.
bool NLPAnchorAdapter::hasConstraintsGradients() {
  if (constraintsCount_ <= 0) return underlying_->hasObjectivesGradients();
  if (!underlying_->hasConstraintsGradients()) return false;
  return level_ == 0 || underlying_->hasObjectivesGradients();
}

bool NLPAnchorAdapter::hasAnalyticConstraintsGradients() {
  if (constraintsCount_ <= 0) return underlying_->hasAnalyticObjectivesGradients();
  if (!underlying_->hasAnalyticConstraintsGradients()) return false;
  return level_ == 0 || underlying_->hasAnalyticObjectivesGradients();
}

// Unlike the two checks above, one framed part is enough, because a matrix with some framed rows
// can no longer be served from the cache as a whole.
bool NLPAnchorAdapter::hasFramedConstraintsGradients() {
  return (constraintsCount_ > 0 && underlying_->hasFramedConstraintsGradients()) ||
         (level_ > 0 && underlying_->hasFramedObjectivesGradients());
}

void NLPAnchorAdapter::evaluateConstraintsGradients(const Eigen::VectorXd& x, GradientMatrix& out,
                                                    const DiffParameters& parameters) {
  const int total = totalConstraints();
  if (total <= 0) return;
  const bool framed = hasFramedConstraintsGradients();
  GradientMatrix result;
  bool fromCache = false;
  {
    SharedLock lock(constraintGradientsMutex());
    // An empty out takes over the sparsity of the cached matrix, cut or extended to the current
    // row count, so the caller gets a usable pattern on the first call.
    if (out.nonZeros() == 0 && constraintGradients_) {
      out = zeroPattern(constraintGradients_->topRows(std::min<Eigen::Index>(total, constraintGradients_->rows())));
      out.conservativeResize(total, dimension_);
    }
    // The result is copied while the lock is held, since another thread could rewrite the cached
    // matrix afterwards.
    if (constraintGradientsValid_ && !framed && atCurrentPoint(x)) {
      result = *constraintGradients_;
      fromCache = true;
    }
  }
  if (!fromCache) {
    result = zeroPattern(out);
    result.conservativeResize(total, dimension_);
    if (constraintsCount_ > 0) {
      GradientMatrix own = zeroPattern(result.topRows(constraintsCount_));
      underlying_->evaluateConstraintsGradients(x, own, parameters);
      for (Eigen::Index i = 0; i < own.outerSize() && i < constraintsCount_; ++i)
        for (GradientMatrix::InnerIterator it(own, i); it; ++it) result.coeffRef(it.row(), it.col()) = it.value();
    }
    if (level_ > 0) {
      // At the current point the objective gradients go through the cache, so a later
      // objectiveGradient() can reuse them. Elsewhere a local matrix is used and the cache stays
      // as it is.
      if (atCurrentPoint(x)) {
        UniqueLock lock(objectiveGradientMutex());
        SharedLock point(currentPointMutex());
        fillObjectiveGradients(parameters);
        writeObjectiveRows(objectiveGradients_, result);
      } else {
        GradientMatrix copy;
        {
          SharedLock lock(objectiveGradientMutex());
          copy = zeroPattern(objectiveGradients_);
        }
        copy.conservativeResize(objectivesCount_, dimension_);
        underlying_->evaluateObjectivesGradients(x, copy, parameters);
        writeObjectiveRows(copy, result);
      }
    }
  }
  // The caller's stored values are zeroed first, then every computed entry is written.
  caches::writeGradients(result, out, dimension_);
}

ConstGradientPtr NLPAnchorAdapter::constraintsGradients() {
  if (totalConstraints() <= 0) return AdapterConstraintsInterface::constraintsGradients();
  UpgradeLock lock(constraintGradientsMutex());
  if (!constraintGradientsValid_) {
    UpgradeToUnique write(lock);
    // Same scheme as constraintsValues(): level rows come from the objective gradient cache, which
    // may have to be filled here, and the point is locked last.
    UniqueLock objectiveGradients(objectiveGradientMutex());
    SharedLock point(currentPointMutex());
    fillConstraintGradients();
  }
  return constraintGradients_;
}

// ---- current point, frame and scheme ----

void NLPAnchorAdapter::clearCaches() {
  objectiveValuesValid_ = objectiveGradientsValid_ = false;
  constraintValuesValid_ = constraintGradientsValid_ = false;
}

void NLPAnchorAdapter::setCurrentPoint(const Eigen::VectorXd& x, bool keepFrame, int32_t frameArgument) {
  // The frame moves before the point does. Passing keepFrame as true leaves it where it is.
  if (!keepFrame) shiftFrame(x, framed_, frameArgument);
  caches::setCurrentPoint(pointCachesMutexes(), currentPoint_, x, dimension_, *lowerBounds_, *upperBounds_,
                          [this] { clearCaches(); });
}

void NLPAnchorAdapter::shiftFrame(const Eigen::VectorXd& x, bool updateEigenSystem, int32_t frameArgument) {
  // Once a level has been added, the frame set by the last reset no longer follows the point.
  if (level_ == 0) AdapterFramingInterface::shiftFrame(x, updateEigenSystem, frameArgument);
}

ConstVectorPtr NLPAnchorAdapter::currentPoint() {
  SharedLock lock(currentPointMutex());
  return currentPoint_;
}

void NLPAnchorAdapter::setCurrentDesign(const DesignArchiveEntry& entry, int32_t /*frameArgument*/) {
  setCurrentPoint(entry.x, true, 0);
  // The bounds take part in setting the point, so it may differ from entry.x. In that case the
  // entry's constraint values belong to another point and are not adopted.
  if (!atCurrentPoint(entry.x)) return;
  caches::adoptValuesIfInvalid(constraintValuesMutex(), totalConstraints(), entry.c, constraintValues_,
                               constraintValuesValid_);
}

// Values stay valid, because a change of frame or difference scheme affects only how gradients are
// obtained.
void NLPAnchorAdapter::dropGradientCaches() {
  caches::dropGradientCaches(objectiveGradientMutex(), constraintGradientsMutex(),
                             [this] { constraintGradientsValid_ = objectiveGradientsValid_ = false; });
}

void NLPAnchorAdapter::resetFrame(double trust, bool keepFrameData) {
  resetFramedGradients(framed_, trust, keepFrameData, [this] { dropGradientCaches(); });
}

bool NLPAnchorAdapter::shrinkFrameTrust() {
  return shrinkFramedGradientsTrust(framed_, [this] { dropGradientCaches(); });
}

void NLPAnchorAdapter::setDiffScheme(EnumWrapper<DiffSchemeEnum> scheme, bool invalidateGradients) {
  if (getDiffScheme() == scheme) return;
  AdapterInterface::setDiffScheme(scheme, invalidateGradients);
  if (!invalidateGradients) return;
  // Analytic gradients do not depend on the difference scheme, so the caches are dropped only if
  // the objective or the constraints use non-analytic ones.
  if ((hasObjectiveGradient() && !hasAnalyticObjectiveGradient()) ||
      (totalConstraints() > 0 && hasConstraintsGradients() && !hasAnalyticConstraintsGradients())) {
    dropGradientCaches();
  }
}

// Empty inputs start as ones. The underlying adapter returns a factor per objective, and the one
// for the current objective is multiplied in: with factors (2, 5, 1), index 1 and an incoming 3,
// the result is 15.
void NLPAnchorAdapter::collectScaleFactors(Eigen::VectorXd& coordinateFactors, Eigen::VectorXd& functionFactors) {
  if (coordinateFactors.size() == 0) coordinateFactors = Eigen::VectorXd::Ones(dimension_);
  if (functionFactors.size() == 0) functionFactors = Eigen::VectorXd::Ones(1);
  Eigen::VectorXd perObjective = Eigen::VectorXd::Ones(objectivesCount_);
  underlying_->collectScaleFactors(coordinateFactors, perObjective);
  if (objectiveIndex_ < perObjective.size()) functionFactors[0] *= perObjective[objectiveIndex_];
}

// ---- properties ----

// ---- chain ----

void NLPAnchorAdapter::flushQueries(StatusRecord& record) {
  // The state has to go down first, so that the underlying adapter already has it when its queries
  // are flushed.
  pushStateDown();
  underlying_->flushQueries(record);
}

bool NLPAnchorAdapter::submitQuery(OptimizationManagerInterface* manager, ProblemArchiveInterface* archive,
                                   bool final) {
  return underlying_->submitQuery(manager, archive, final);
}

// Gives the state in the underlying problem's terms: the full objective vector and the own
// constraint rows. Level rows are left out, as f already contains those objectives. Outputs whose
// cache is invalid stay unchanged, so the caller can tell them by their initial size.
void NLPAnchorAdapter::exportState(Eigen::VectorXd& x, Eigen::VectorXd& f, GradientMatrix& objectivesGradients,
                                   Eigen::VectorXd& c, GradientMatrix& constraintsGradients) {
  SharedLock objectives(objectiveValuesMutex()), gradients(objectiveGradientMutex()),
      constraints(constraintValuesMutex()), constraintGradients(constraintGradientsMutex()), point(currentPointMutex());
  x = *currentPoint_;
  if (objectiveValuesValid_) f = objectiveValues_;
  if (objectiveGradientsValid_) objectivesGradients = objectiveGradients_;
  if (constraintsCount_ > 0 && constraintValuesValid_) c = constraintValues_->head(constraintsCount_);
  if (constraintsCount_ > 0 && constraintGradientsValid_ && constraintGradients_)
    constraintsGradients = constraintGradients_->topRows(constraintsCount_);
}

void NLPAnchorAdapter::adoptState(AdapterInterface& source) {
  caches::ExportedState state(source);
  // A state of the wrong dimension, or one for which compareDesigns() is negative, is ignored. The
  // comparison runs before the cache locks are taken.
  if (state.x.size() != dimension_ || compareDesigns(state.x, state.f, state.c) < 0) return;
  const int total = totalConstraints();
  const bool withGradients = total > 0 && hasConstraintsGradients();
  caches::PointCachesLock lock(pointCachesMutexes());
  caches::adoptPoint(currentPoint_, state.x, dimension_, *lowerBounds_, *upperBounds_);
  // Must precede adoptResponses(), which receives the constraint flags and would otherwise have
  // its work undone. The objective caches stay invalid and are filled on demand, since the state's
  // objective is not stored here.
  clearCaches();
  caches::adoptResponses(total, dimension_, state.c, state.constraintsGradients, withGradients,
                         {constraintValues_, constraintValuesValid_, constraintGradients_, constraintGradientsValid_});
}

// Translates a design to the underlying problem's layout. The passed f is unused: the underlying
// adapter needs the full objective vector, which is obtained again through the archive. Level rows
// are cut from c, and a c shorter than the own constraints is passed on as empty.
bool NLPAnchorAdapter::tagCachedDesign(const Eigen::VectorXd& x, const Eigen::VectorXd& /*f*/, const Eigen::VectorXd& c,
                                       const DesignTag& tag, const DiffParameters& parameters) {
  Eigen::VectorXd values;
  evaluateUnderlyingObjectives(x, values);
  const Eigen::VectorXd own = constraintsCount_ >= 1 && c.size() >= constraintsCount_
                                  ? Eigen::VectorXd(c.head(constraintsCount_))
                                  : Eigen::VectorXd();
  return underlying_->tagCachedDesign(x, values, own, tag, parameters);
}

bool NLPAnchorAdapter::tagCurrentDesign(const DesignTag& tag) {
  // The vectors are copied, so the tagging below works on fixed data even if the caches change in
  // the meantime.
  const Eigen::VectorXd x = *currentPoint();
  const Eigen::VectorXd f = Eigen::VectorXd::Constant(1, currentObjectiveValue());
  const Eigen::VectorXd c = totalConstraints() > 0 ? Eigen::VectorXd(*constraintsValues()) : Eigen::VectorXd();
  return tagCachedDesign(x, f, c, tag, getDiffParameters());
}

}  // namespace qx::opt
