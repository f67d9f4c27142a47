/*
 * Gives one solver a private working copy of a multi-objective problem while the underlying
 * adapter still performs every evaluation. The constructor copies bounds, tolerances and counts,
 * and starts from the underlying point or a given one. Requests at an arbitrary x are served from
 * a cache when x equals the replica's point and are forwarded otherwise, while the parameterless
 * getters fill the cache once and then reuse it. Moving the point or changing the scheme or frame
 * acts on the validity flags, and values stay allocated behind them. State travels between
 * adapters through exportState and adoptState, which compares designs before accepting one.
 */
#include "opt/mop/MOPreplicaAdapter.h"

#include "opt/adapter/AdapterCaches.h"
#include "opt/common/LightDesignArchive.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"

#include <boost/thread/locks.hpp>

namespace qx::opt {

namespace {

// Prepended to each option name read by the constructor, so the memory option is looked up as
// "/Adapters/hessian_memory_length".
const std::string kPrefix = "/Adapters/";

using SharedLock = boost::shared_lock<qx::opt::SharedMutex>;
using UpgradeLock = boost::upgrade_lock<qx::opt::SharedMutex>;
using UpgradeToUnique = boost::upgrade_to_unique_lock<qx::opt::SharedMutex>;

// A gradient cache at the current point with its validity and lock, and the point with its
// lock.
struct GradientCache {
  // The fields are references to the adapter's own members, so setting valid or replacing matrix
  // here changes the adapter itself. An instance is built on the stack for one call and must not
  // outlive the adapter.
  qx::opt::SharedMutex& mutex;
  bool& valid;
  std::shared_ptr<GradientMatrix>& matrix;
  qx::opt::SharedMutex& pointMutex;
  // A reference to the pointer, not a copy of it: the pointer is then read only after pointMutex
  // is taken, and a point installed by another thread in the meantime is seen.
  const VectorPtr& point;
};

// Writes the cache into out when it is valid, not framed and x is the current point.
bool writeIfAtPoint(const GradientCache& cache, const Eigen::VectorXd& x, bool framed, GradientMatrix& out,
                    Eigen::Index columns) {
  // The response lock is held until the copy into out is finished, so a refill cannot change the
  // matrix halfway through.
  SharedLock lock(cache.mutex);
  // Framed gradients are refused even when x equals the current point, which makes the caller
  // evaluate them afresh with its own parameters.
  if (!cache.valid || framed || !cache.matrix) return false;
  SharedLock point(cache.pointMutex);
  if (!caches::samePoint(x, *cache.point)) return false;
  caches::writeGradients(*cache.matrix, out, columns);
  return true;
}

// Returns the cached matrix, evaluating it at the current point first if needed. Only one thread
// at a time can hold the upgradeable lock, so a second caller waits, then finds valid already true
// and does not evaluate again.
template <class Evaluate>
ConstGradientPtr filledGradients(const GradientCache& cache, Evaluate evaluate) {
  UpgradeLock lock(cache.mutex);
  if (!cache.valid) {
    UpgradeToUnique write(lock);
    // An earlier caller may still hold the matrix returned last time, and matrices handed out must
    // not be written again, so this has to come before evaluate writes into it.
    caches::makePrivate(cache.matrix);
    // The point stays locked for the whole evaluation, so it cannot move between computing the
    // gradients and marking them valid.
    SharedLock point(cache.pointMutex);
    evaluate(*cache.point, *cache.matrix);
    // Set last: if evaluate throws, the flag stays false and the next call tries again instead of
    // returning a half-filled matrix.
    cache.valid = true;
  }
  return cache.matrix;
}

// Deep copy that keeps null as null, used for constraint bounds so that later changes to the
// replica's bounds do not reach the underlying adapter.
template <class T>
std::shared_ptr<T> copyOf(const std::shared_ptr<const T>& v) {
  return v ? std::make_shared<T>(*v) : nullptr;
}

}  // namespace

MOPreplicaAdapter::MOPreplicaAdapter(const std::shared_ptr<OptionsList>& options,
                                     std::shared_ptr<MOPAdapterInterface> underlying, const Eigen::VectorXd& start)
    : underlying_(std::move(underlying)) {
  // Must precede the lines below, which dereference the pointer without further checks.
  if (!underlying_) throw InvalidProblem("Replica adapter needs an underlying adapter");
  dimension_ = underlying_->dimension();
  // This and the next four vectors are copied by value, not shared by pointer, because the bounds
  // getters hand out writable pointers and a solver's edits must stay in the replica.
  variablesTypes_ = std::make_shared<VariableTypes>(*underlying_->variablesTypes());
  lowerBounds_ = std::make_shared<Eigen::VectorXd>(*underlying_->lowerBounds());
  upperBounds_ = std::make_shared<Eigen::VectorXd>(*underlying_->upperBounds());
  variablesResolution_ = std::make_shared<const Eigen::VectorXd>(*underlying_->variablesResolution());
  variablesTolerance_ = std::make_shared<const Eigen::VectorXd>(*underlying_->variablesTolerance());
  objectivesCount_ = underlying_->objectivesNumber();
  constraintsCount_ = underlying_->constraintsNumber();
  setUnderlyingAdapter(underlying_);
  // No gradient has been cached yet, so invalidation is switched off. Inside a constructor the
  // call resolves to this class's own setDiffScheme, which uses the counts set just above.
  if (underlying_->getDiffScheme() != getDiffScheme()) setDiffScheme(underlying_->getDiffScheme(), false);
  if (underlying_->isDiffSchemeFixed()) markDiffSchemeFixed(true);

  const int maxSize = options->getValue<int>(kPrefix + "matrix_hessian_max_size");
  const int memory = options->getValue<int>(kPrefix + "hessian_memory_length");
  // An empty start selects the underlying adapter's point, and only then may its values be copied
  // as valid, since they belong to that point.
  const bool fromUnderlying = start.size() == 0;
  currentPoint_ =
      std::make_shared<Eigen::VectorXd>(fromUnderlying ? Eigen::VectorXd(*underlying_->currentPoint()) : start);
  if (objectivesCount_ >= 1) {
    const int m = objectivesCount_;
    objectivesLinearity_ = std::make_shared<const LinearityTypes>(*underlying_->objectivesLinearity());
    // With a given start these zeros are mere storage: objectivesValid_ stays false, so the first
    // getter call evaluates before anything is returned.
    objectives_ = std::make_shared<Eigen::VectorXd>(Eigen::VectorXd::Zero(m));
    if (fromUnderlying) {
      *objectives_ = *underlying_->objectivesValues();
      objectivesValid_ = true;
    }
    // Without uncertainties below, the pointer stays null and its flag false.
    if (underlying_->hasObjectivesUncertainties()) {
      objectiveUncertainties_ = std::make_shared<Eigen::VectorXd>(Eigen::VectorXd::Zero(m));
      if (fromUnderlying) {
        *objectiveUncertainties_ = *underlying_->objectivesUncertainties();
        objectiveUncertaintiesValid_ = true;
      }
    }
    // Only storage is created here. Gradients are not copied from below even when the point is, so
    // the first request for them evaluates.
    if (underlying_->hasObjectivesGradients()) objectiveGradients_ = std::make_shared<GradientMatrix>(m, dimension_);
    objectivesTolerances_ = std::make_shared<const Eigen::VectorXd>(*underlying_->objectivesTolerances());
    // The per-objective updater sits in the slot named constraints because AdapterHessians offers
    // its indexed operations through that slot; the objective Hessian methods in the class forward
    // to those constraint-named calls.
    objectiveHessians_.constraints =
        AdapterHessians::objectiveUpdater(m, dimension_, maxSize, memory, objectivesDerivativeAccuracy());
  }
  if (constraintsCount_ >= 1) {
    const int c = constraintsCount_;
    constraintsLowerTolerances_ = std::make_shared<const Eigen::VectorXd>(*underlying_->constraintsLowerTolerances());
    constraintsUpperTolerances_ = std::make_shared<const Eigen::VectorXd>(*underlying_->constraintsUpperTolerances());
    constraintsLinearity_ = std::make_shared<const LinearityTypes>(*underlying_->constraintsLinearity());
    constraintsLowerBounds_ = copyOf(underlying_->constraintsLowerBounds());
    constraintsUpperBounds_ = copyOf(underlying_->constraintsUpperBounds());
    constraints_ = std::make_shared<Eigen::VectorXd>(Eigen::VectorXd::Zero(c));
    if (fromUnderlying) {
      *constraints_ = *underlying_->constraintsValues();
      constraintsValid_ = true;
    }
    if (underlying_->hasConstraintsUncertainties()) {
      constraintUncertainties_ = std::make_shared<Eigen::VectorXd>(Eigen::VectorXd::Zero(c));
      if (fromUnderlying) {
        *constraintUncertainties_ = *underlying_->constraintsUncertainties();
        constraintUncertaintiesValid_ = true;
      }
    }
    if (underlying_->hasConstraintsGradients()) constraintGradients_ = std::make_shared<GradientMatrix>(c, dimension_);
    // Read only when there are constraints; the objective updater above takes no such argument.
    const bool unity = options->getValue<bool>(kPrefix + "initial_constraint_hessian_is_unity");
    constraintHessians_.constraints =
        AdapterHessians::constraintsUpdater(c, dimension_, maxSize, memory, constraintsDerivativeAccuracy(), unity);
  }
  // A block counts only if it has functions and gradients, and one framed block is enough. With
  // two objectives whose gradients are framed and no constraints, the first half alone makes this
  // true.
  usesFramedGradients_ =
      (objectivesCount_ > 0 && underlying_->hasObjectivesGradients() && underlying_->hasFramedObjectivesGradients()) ||
      (constraintsCount_ >= 1 && underlying_->hasConstraintsGradients() &&
       underlying_->hasFramedConstraintsGradients());
}

MOPreplicaAdapter::~MOPreplicaAdapter() = default;

// ---- responses ----

void MOPreplicaAdapter::evaluateObjectives(const Eigen::VectorXd& x, Eigen::VectorXd& out) {
  // With no objectives the members stay null, so the base class answers. The other objective
  // methods, and the constraint ones with their own count, begin with the same guard.
  if (objectivesCount_ <= 0) return MOPAdapterInterface::evaluateObjectives(x, out);
  const caches::PointCache cache{objectivesMutex(), objectivesValid_, objectives_, currentPointMutex(), currentPoint_};
  // A miss evaluates straight into out and leaves the cache alone, so probing trial points, as in
  // a line search, does not disturb the values held for the current point.
  if (!caches::copyIfAtPoint(cache, x, out)) underlying_->evaluateObjectives(x, out);
}

ConstVectorPtr MOPreplicaAdapter::objectivesValues() {
  if (objectivesCount_ <= 0) return MOPAdapterInterface::objectivesValues();
  const caches::PointCache cache{objectivesMutex(), objectivesValid_, objectives_, currentPointMutex(), currentPoint_};
  // Calls evaluateObjectives below with the replica's point. The underlying objectivesValues()
  // would answer for that adapter's own point, which may differ.
  return caches::filledAtPoint(cache, objectivesCount_, [this](const Eigen::VectorXd& at, Eigen::VectorXd& values) {
    underlying_->evaluateObjectives(at, values);
  });
}

void MOPreplicaAdapter::evaluateObjectivesUncertainties(const Eigen::VectorXd& x, Eigen::VectorXd& out) {
  if (objectivesCount_ <= 0) return MOPAdapterInterface::evaluateObjectivesUncertainties(x, out);
  // Uncertainties share the mutex of the values but have their own flag, so filling one does not
  // make the other valid.
  const caches::PointCache cache{objectivesMutex(), objectiveUncertaintiesValid_, objectiveUncertainties_,
                                 currentPointMutex(), currentPoint_};
  if (!caches::copyIfAtPoint(cache, x, out)) underlying_->evaluateObjectivesUncertainties(x, out);
}

ConstVectorPtr MOPreplicaAdapter::objectivesUncertainties() {
  if (objectivesCount_ <= 0) return MOPAdapterInterface::objectivesUncertainties();
  const caches::PointCache cache{objectivesMutex(), objectiveUncertaintiesValid_, objectiveUncertainties_,
                                 currentPointMutex(), currentPoint_};
  return caches::filledAtPoint(cache, objectivesCount_, [this](const Eigen::VectorXd& at, Eigen::VectorXd& values) {
    underlying_->evaluateObjectivesUncertainties(at, values);
  });
}

void MOPreplicaAdapter::evaluateObjectivesGradients(const Eigen::VectorXd& x, GradientMatrix& out,
                                                    const DiffParameters& parameters) {
  if (objectivesCount_ <= 0) return MOPAdapterInterface::evaluateObjectivesGradients(x, out, parameters);
  const GradientCache cache{objectiveGradientsMutex(), objectiveGradientsValid_, objectiveGradients_,
                            currentPointMutex(), currentPoint_};
  // The parameters matter only on a miss; a hit returns what was computed earlier at this point.
  if (!writeIfAtPoint(cache, x, hasFramedObjectivesGradients(), out, dimension_))
    underlying_->evaluateObjectivesGradients(x, out, parameters);
}

ConstGradientPtr MOPreplicaAdapter::objectivesGradients() {
  if (objectivesCount_ <= 0) return MOPAdapterInterface::objectivesGradients();
  if (!objectiveGradients_) objectiveGradients_ = std::make_shared<GradientMatrix>(objectivesCount_, dimension_);
  // The reference capture in the lambda below is sound because filledGradients runs it before
  // returning, while parameters is still alive.
  const DiffParameters parameters = getDiffParameters();
  const GradientCache cache{objectiveGradientsMutex(), objectiveGradientsValid_, objectiveGradients_,
                            currentPointMutex(), currentPoint_};
  // Unlike evaluateObjectivesGradients, this path does reuse a valid framed matrix. That is why
  // the frame operations are given dropGradientCaches: a changed frame can make the matrix stale
  // although the point is the same.
  return filledGradients(cache, [&](const Eigen::VectorXd& at, GradientMatrix& into) {
    underlying_->evaluateObjectivesGradients(at, into, parameters);
  });
}

void MOPreplicaAdapter::evaluateConstraints(const Eigen::VectorXd& x, Eigen::VectorXd& out) {
  if (constraintsCount_ <= 0) return AdapterConstraintsInterface::evaluateConstraints(x, out);
  const caches::PointCache cache{constraintValuesMutex(), constraintsValid_, constraints_, currentPointMutex(),
                                 currentPoint_};
  // Same scheme as for the objectives, but under constraintValuesMutex, so filling constraint
  // values does not block readers of objective values.
  if (!caches::copyIfAtPoint(cache, x, out)) underlying_->evaluateConstraints(x, out);
}

ConstVectorPtr MOPreplicaAdapter::constraintsValues() {
  if (constraintsCount_ <= 0) return AdapterConstraintsInterface::constraintsValues();
  const caches::PointCache cache{constraintValuesMutex(), constraintsValid_, constraints_, currentPointMutex(),
                                 currentPoint_};
  return caches::filledAtPoint(cache, constraintsCount_, [this](const Eigen::VectorXd& at, Eigen::VectorXd& values) {
    underlying_->evaluateConstraints(at, values);
  });
}

void MOPreplicaAdapter::evaluateConstraintsUncertainties(const Eigen::VectorXd& x, Eigen::VectorXd& out) {
  if (constraintsCount_ <= 0) return AdapterConstraintsInterface::evaluateConstraintsUncertainties(x, out);
  // Guarded by the mutex of the constraint values, with a separate flag, like the objective
  // uncertainties.
  const caches::PointCache cache{constraintValuesMutex(), constraintUncertaintiesValid_, constraintUncertainties_,
                                 currentPointMutex(), currentPoint_};
  if (!caches::copyIfAtPoint(cache, x, out)) underlying_->evaluateConstraintsUncertainties(x, out);
}

ConstVectorPtr MOPreplicaAdapter::constraintsUncertainties() {
  if (constraintsCount_ <= 0) return AdapterConstraintsInterface::constraintsUncertainties();
  const caches::PointCache cache{constraintValuesMutex(), constraintUncertaintiesValid_, constraintUncertainties_,
                                 currentPointMutex(), currentPoint_};
  return caches::filledAtPoint(cache, constraintsCount_, [this](const Eigen::VectorXd& at, Eigen::VectorXd& values) {
    underlying_->evaluateConstraintsUncertainties(at, values);
  });
}

void MOPreplicaAdapter::evaluateConstraintsGradients(const Eigen::VectorXd& x, GradientMatrix& out,
                                                     const DiffParameters& parameters) {
  if (constraintsCount_ <= 0) return AdapterConstraintsInterface::evaluateConstraintsGradients(x, out, parameters);
  const GradientCache cache{constraintGradientsMutex(), constraintGradientsValid_, constraintGradients_,
                            currentPointMutex(), currentPoint_};
  // Framed constraint gradients bypass the cache here, while constraintsGradients below may reuse
  // them.
  if (!writeIfAtPoint(cache, x, hasFramedConstraintsGradients(), out, dimension_))
    underlying_->evaluateConstraintsGradients(x, out, parameters);
}

ConstGradientPtr MOPreplicaAdapter::constraintsGradients() {
  if (constraintsCount_ <= 0) return AdapterConstraintsInterface::constraintsGradients();
  if (!constraintGradients_) constraintGradients_ = std::make_shared<GradientMatrix>(constraintsCount_, dimension_);
  const DiffParameters parameters = getDiffParameters();
  const GradientCache cache{constraintGradientsMutex(), constraintGradientsValid_, constraintGradients_,
                            currentPointMutex(), currentPoint_};
  return filledGradients(cache, [&](const Eigen::VectorXd& at, GradientMatrix& into) {
    underlying_->evaluateConstraintsGradients(at, into, parameters);
  });
}

// ---- point, designs and state ----

void MOPreplicaAdapter::clearCaches() {
  // Only flags are reset. The vectors and matrices stay, so pointers given out earlier remain
  // usable and the storage can serve again.
  objectivesValid_ = objectiveUncertaintiesValid_ = objectiveGradientsValid_ = false;
  constraintsValid_ = constraintUncertaintiesValid_ = constraintGradientsValid_ = false;
}

void MOPreplicaAdapter::setCurrentPoint(const Eigen::VectorXd& x, bool keepFrame, int32_t frameArgument) {
  // The frame is shifted before any point lock is taken and receives x as requested, not yet
  // clamped to the box.
  if (!keepFrame) shiftFrame(x, usesFramedGradients_, frameArgument);
  // clearCaches takes no locks, so it goes in as a callback to be run by the helper that is handed
  // the point and response mutexes.
  caches::setCurrentPoint(pointCachesMutexes(), currentPoint_, x, dimension_, *lowerBounds_, *upperBounds_,
                          [this] { clearCaches(); });
}

ConstVectorPtr MOPreplicaAdapter::currentPoint() {
  // The lock covers only the copy of the pointer. The caller's pointer then keeps that vector
  // alive even if a new point is installed.
  SharedLock lock(currentPointMutex());
  return currentPoint_;
}

void MOPreplicaAdapter::setCurrentDesign(const DesignArchiveEntry& entry, int32_t frameArgument) {
  setCurrentPoint(entry.x, true, frameArgument);
  {
    SharedLock point(currentPointMutex());
    // The entry's values hold at entry.x only. With a box of [0, 1] and entry.x = 1.2, the stored
    // point is 1.0, the comparison fails and the values are not adopted, leaving the caches to be
    // evaluated on demand.
    if (!caches::samePoint(*currentPoint_, entry.x)) return;
  }
  // A cache that is already valid is left as it is; the entry only fills gaps.
  caches::adoptValuesIfInvalid(objectivesMutex(), objectivesCount_, entry.f, objectives_, objectivesValid_);
  caches::adoptValuesIfInvalid(constraintValuesMutex(), constraintsCount_, entry.c, constraints_, constraintsValid_);
}

void MOPreplicaAdapter::exportState(Eigen::VectorXd& x, Eigen::VectorXd& f, GradientMatrix& objectivesGradients,
                                    Eigen::VectorXd& c, GradientMatrix& constraintsGradients) {
  // All five locks are held together so that the copied point, values and gradients belong to one
  // state.
  SharedLock point(currentPointMutex()), objectives(objectivesMutex()), gradients(objectiveGradientsMutex()),
      constraints(constraintValuesMutex()), constraintGradients(constraintGradientsMutex());
  x = *currentPoint_;
  // An output whose cache is not valid is left untouched, so a vector passed in empty stays empty
  // and shows that nothing was exported. Nothing is evaluated here.
  if (objectivesValid_) f = *objectives_;
  if (objectiveGradientsValid_ && objectiveGradients_) objectivesGradients = *objectiveGradients_;
  if (constraintsValid_) c = *constraints_;
  if (constraintGradientsValid_ && constraintGradients_) constraintsGradients = *constraintGradients_;
}

void MOPreplicaAdapter::adoptState(AdapterInterface& source) {
  // The source is read into a local copy before this adapter takes its own locks, so the two
  // adapters' locks are not held at once.
  caches::ExportedState state(source);
  // The size test comes first, so compareDesigns never sees a point of the wrong length. A
  // negative result keeps the replica's own design, while a tie (0) adopts the source.
  if (state.x.size() != dimension_ || compareDesigns(state.x, state.f, state.c) < 0) return;
  const bool objectiveGradients = objectivesCount_ > 0 && hasObjectivesGradients();
  const bool constraintGradients = constraintsCount_ > 0 && hasConstraintsGradients();
  caches::PointCachesLock lock(pointCachesMutexes());
  caches::adoptPoint(currentPoint_, state.x, dimension_, *lowerBounds_, *upperBounds_);
  // Everything is invalidated before the exported parts are put back. Uncertainties are not part
  // of an exported state, so they stay invalid until requested.
  clearCaches();
  // The flag passed along limits gradient adoption to problems that have objectives with
  // gradients; the constraint call below works the same way.
  caches::adoptResponses(objectivesCount_, dimension_, state.f, state.objectivesGradients, objectiveGradients,
                         {objectives_, objectivesValid_, objectiveGradients_, objectiveGradientsValid_});
  caches::adoptResponses(constraintsCount_, dimension_, state.c, state.constraintsGradients, constraintGradients,
                         {constraints_, constraintsValid_, constraintGradients_, constraintGradientsValid_});
}

void MOPreplicaAdapter::flushQueries(StatusRecord& record) {
  // The current design is offered to the underlying adapter first, so that the flush happens with
  // it already taken into account.
  pushStateDown();
  underlying_->flushQueries(record);
}

bool MOPreplicaAdapter::tagCurrentDesign(const DesignTag& tag) {
  DesignArchiveEntry entry(*currentPoint());
  // The getters evaluate when a cache is not valid, so tagging can cost evaluations. A block
  // without functions leaves its part of the entry as constructed.
  if (objectivesCount_ > 0) entry.f = *objectivesValues();
  if (constraintsCount_ > 0) entry.c = *constraintsValues();
  return underlying_->tagCachedDesign(entry.x, entry.f, entry.c, tag, getDiffParameters());
}

// ---- frame and scheme ----

void MOPreplicaAdapter::dropGradientCaches() {
  // Both gradient flags are cleared through a helper that receives both mutexes. Values and
  // uncertainties are kept, because they do not depend on the frame.
  caches::dropGradientCaches(objectiveGradientsMutex(), constraintGradientsMutex(),
                             [this] { objectiveGradientsValid_ = constraintGradientsValid_ = false; });
}

void MOPreplicaAdapter::resetFrame(double trust, bool keepFrameData) {
  // The base class receives the framing flag computed in the constructor and a callback for
  // discarding gradients, so frame bookkeeping stays there and only the caches are handled here.
  resetFramedGradients(usesFramedGradients_, trust, keepFrameData, [this] { dropGradientCaches(); });
}

bool MOPreplicaAdapter::shrinkFrameTrust() {
  return shrinkFramedGradientsTrust(usesFramedGradients_, [this] { dropGradientCaches(); });
}

void MOPreplicaAdapter::setDiffScheme(EnumWrapper<DiffSchemeEnum> scheme, bool invalidateGradients) {
  // Setting the same scheme again costs nothing and keeps cached gradients, even when invalidation
  // was requested.
  if (getDiffScheme() == scheme) return;
  AdapterInterface::setDiffScheme(scheme, invalidateGradients);
  if (!invalidateGradients) return;
  // Analytic gradients do not depend on the differencing scheme, so they survive the change. Each
  // block is judged separately: with analytic objective and numerical constraint gradients, only
  // the constraint flag is cleared.
  if (objectivesCount_ > 0 && hasObjectivesGradients() && !hasAnalyticObjectivesGradients()) {
    boost::unique_lock<qx::opt::SharedMutex> lock(objectiveGradientsMutex());
    objectiveGradientsValid_ = false;
  }
  if (constraintsCount_ > 0 && hasConstraintsGradients() && !hasAnalyticConstraintsGradients()) {
    boost::unique_lock<qx::opt::SharedMutex> lock(constraintGradientsMutex());
    constraintGradientsValid_ = false;
  }
}

void MOPreplicaAdapter::collectScaleFactors(Eigen::VectorXd& coordinateFactors, Eigen::VectorXd& functionFactors) {
  // Only empty vectors are filled with ones, so factors already gathered by a caller pass through.
  // With three variables and two objectives, empty inputs go down as (1, 1, 1) and (1, 1); without
  // objectives, functionFactors stays as given.
  if (coordinateFactors.size() == 0) coordinateFactors = Eigen::VectorXd::Ones(dimension_);
  if (objectivesCount_ > 0 && functionFactors.size() == 0) functionFactors = Eigen::VectorXd::Ones(objectivesCount_);
  underlying_->collectScaleFactors(coordinateFactors, functionFactors);
}

// ---- own copies ----

VariableTypesPtr MOPreplicaAdapter::variablesTypes() {
  // The lock protects the pointer while it is copied, not later access to the contents; the other
  // bounds getters work the same way.
  SharedLock lock(boundsMutex());
  return variablesTypes_;
}

VectorPtr MOPreplicaAdapter::lowerBounds() {
  SharedLock lock(boundsMutex());
  // This is the replica's own writable vector, so a change made through it alters the box that
  // setCurrentPoint and adoptState clamp to.
  return lowerBounds_;
}

VectorPtr MOPreplicaAdapter::upperBounds() {
  SharedLock lock(boundsMutex());
  return upperBounds_;
}

ConstVectorPtr MOPreplicaAdapter::variablesResolution() {
  SharedLock lock(boundsMutex());
  return variablesResolution_;
}

ConstVectorPtr MOPreplicaAdapter::variablesTolerance() {
  SharedLock lock(boundsMutex());
  return variablesTolerance_;
}

ConstVectorPtr MOPreplicaAdapter::constraintsLowerTolerances() {
  if (constraintsCount_ <= 0) return AdapterConstraintsInterface::constraintsLowerTolerances();
  // No lock is taken: the tolerances are assigned in the constructor and only read by the methods
  // here.
  return constraintsLowerTolerances_;
}

ConstVectorPtr MOPreplicaAdapter::constraintsUpperTolerances() {
  if (constraintsCount_ <= 0) return AdapterConstraintsInterface::constraintsUpperTolerances();
  return constraintsUpperTolerances_;
}

ConstVectorPtr MOPreplicaAdapter::constraintsLowerBounds() {
  if (constraintsCount_ <= 0) return AdapterConstraintsInterface::constraintsLowerBounds();
  SharedLock lock(constraintBoundsMutex());
  // Null when the underlying adapter supplied no lower bounds, since copyOf preserves null.
  return constraintsLowerBounds_;
}

ConstVectorPtr MOPreplicaAdapter::constraintsUpperBounds() {
  if (constraintsCount_ <= 0) return AdapterConstraintsInterface::constraintsUpperBounds();
  SharedLock lock(constraintBoundsMutex());
  return constraintsUpperBounds_;
}

VectorPtr MOPreplicaAdapter::mutableConstraintsLowerBounds() {
  if (constraintsCount_ <= 0) return AdapterConstraintsInterface::mutableConstraintsLowerBounds();
  // Writable access goes through ownCopy with the bounds mutex, not straight to the member,
  // because the read-only getter may already have handed out the same vector.
  return caches::ownCopy(constraintBoundsMutex(), constraintsLowerBounds_);
}

VectorPtr MOPreplicaAdapter::mutableConstraintsUpperBounds() {
  if (constraintsCount_ <= 0) return AdapterConstraintsInterface::mutableConstraintsUpperBounds();
  return caches::ownCopy(constraintBoundsMutex(), constraintsUpperBounds_);
}

ConstLinearityTypesPtr MOPreplicaAdapter::constraintsLinearity() {
  if (constraintsCount_ <= 0) return AdapterConstraintsInterface::constraintsLinearity();
  // Shares the mutex of the constraint bounds, though the pointer itself is set only in the
  // constructor.
  SharedLock lock(constraintBoundsMutex());
  return constraintsLinearity_;
}

}  // namespace qx::opt
