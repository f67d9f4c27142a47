/*
 * Presents the problem of a source adapter at a current point of its own, with its own caches of
 * the objective, the constraints and their gradients there. The constructor copies the bounds,
 * tolerances and linearity and, without a given start, also the source's point and values. A
 * request at some x is answered from a valid cache when x is the current point and otherwise goes
 * to the source, its result not being stored; requests for the current point fill the cache on
 * demand. Moving the point clears the validity flags, whereas a frame or scheme change concerns
 * just the gradients. exportState and adoptState carry a point with its valid data between
 * adapters, and archive queries and tags go to the source.
 */
#include "opt/nlp/NLPreplicaAdapter.h"

#include "opt/adapter/AdapterCaches.h"
#include "opt/adapter/AdapterHessians.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptionsList.h"

#include <boost/thread/locks.hpp>

#include <cmath>

namespace qx::opt {

namespace {

const std::string kPrefix = "/Adapters/";

using SharedLock = boost::shared_lock<qx::opt::SharedMutex>;
using UniqueLock = boost::unique_lock<qx::opt::SharedMutex>;
using UpgradeLock = boost::upgrade_lock<qx::opt::SharedMutex>;
using UpgradeToUnique = boost::upgrade_to_unique_lock<qx::opt::SharedMutex>;

using caches::makePrivate;
using caches::samePoint;

// Writes every entry of the cache into out: existing coefficients overwritten, missing
// ones inserted, the caller's other coefficients kept.
void writeEntries(const GradientMatrix& cache, GradientMatrix& out) {
  // Grows out where it is too small and keeps its larger extents: a 2 x 3 out and a 4 x 2 cache
  // give 4 x 3. conservativeResize keeps the coefficients already there, which a plain resize
  // would drop.
  if (out.rows() < cache.rows() || out.cols() < cache.cols()) {
    out.conservativeResize(std::max(out.rows(), cache.rows()), std::max(out.cols(), cache.cols()));
  }
  // InnerIterator visits the stored coefficients, so a zero stored in the cache overwrites the
  // caller's value, while a position the cache does not store leaves it alone.
  for (int i = 0; i < cache.outerSize(); ++i) {
    for (GradientMatrix::InnerIterator it(cache, i); it; ++it) out.coeffRef(it.row(), it.col()) = it.value();
  }
}

}  // namespace

// ---- construction ----

NLPreplicaAdapter::NLPreplicaAdapter(std::shared_ptr<OptionsList> options, std::shared_ptr<NLPAdapterInterface> source,
                                     const Eigen::VectorXd& startPoint)
    : source_(std::move(source)) {
  dimension_ = source_->dimension();
  copyVariableBounds(*source_);
  objectiveLinearity_ = source_->objectiveLinearity();
  // A placeholder until objectiveValueValid_ is set; readers test the flag, not the number.
  objectiveValue_ = kOptimizerInfinity;
  constraintsCount_ = source_->constraintsNumber();

  setUnderlyingAdapter(source_);
  // The qualified call goes straight to the base implementation; there is no cached gradient to
  // invalidate yet. The scheme is taken over before it is marked as fixed.
  if (source_->getDiffScheme() != getDiffScheme()) AdapterInterface::setDiffScheme(source_->getDiffScheme(), false);
  if (source_->isDiffSchemeFixed()) markDiffSchemeFixed(true);

  const int maxSize = options->getInt(kPrefix + "matrix_hessian_max_size");
  const int memory = options->getInt(kPrefix + "hessian_memory_length");
  // An empty start point means "stand where the source stands". The source's values then belong to
  // this point too and are taken over as valid; with an explicit start the flags stay false and
  // the first request evaluates there.
  const bool fromSource = startPoint.size() == 0;
  currentPoint_ = std::make_shared<Eigen::VectorXd>(fromSource ? *source_->currentPoint() : startPoint);
  if (fromSource) {
    objectiveValue_ = source_->currentObjectiveValue();
    objectiveValueValid_ = true;
    if (source_->objectiveIsUncertain()) {
      objectiveUncertainty_ = source_->currentObjectiveUncertainty();
      objectiveUncertaintyValid_ = true;
    }
  }
  // Allocated without a value, since the flag stays false until the first request. A null pointer
  // later means that the source has no objective gradient, and objectiveGradient() then forwards
  // the call.
  if (source_->hasObjectiveGradient()) objectiveGradient_ = std::make_shared<Eigen::VectorXd>(dimension_);
  const double accuracy = std::abs(derivativeAccuracy());
  hessians_.objective = AdapterHessians::objectiveUpdater(1, dimension_, maxSize, memory, accuracy);

  if (constraintsCount_ > 0) {
    // The tolerances, linearity and bounds are copied by value into new objects, so this adapter
    // does not share the source's vectors.
    constraintsLowerTolerances_ = std::make_shared<const Eigen::VectorXd>(*source_->constraintsLowerTolerances());
    constraintsUpperTolerances_ = std::make_shared<const Eigen::VectorXd>(*source_->constraintsUpperTolerances());
    constraintsLinearity_ = std::make_shared<const LinearityTypes>(*source_->constraintsLinearity());
    constraintsLowerBounds_ = std::make_shared<Eigen::VectorXd>(*source_->constraintsLowerBounds());
    constraintsUpperBounds_ = std::make_shared<Eigen::VectorXd>(*source_->constraintsUpperBounds());
    constraintValues_ = std::make_shared<Eigen::VectorXd>(constraintsCount_);
    if (source_->hasConstraintsUncertainties()) {
      // Whether this pointer is null is what the uncertainty methods test later, so it is
      // allocated only for a source with uncertain constraints.
      constraintUncertainties_ = std::make_shared<Eigen::VectorXd>(Eigen::VectorXd::Zero(constraintsCount_));
    }
    if (fromSource) {
      *constraintValues_ = *source_->constraintsValues();
      constraintValuesValid_ = true;
      if (constraintUncertainties_) {
        *constraintUncertainties_ = *source_->constraintsUncertainties();
        constraintUncertaintiesValid_ = true;
      }
    }
    if (source_->hasConstraintsGradients()) {
      // Just the shape is set here; the coefficients come with the first constraintsGradients()
      // call or from an adopted state.
      constraintGradients_ = std::make_shared<GradientMatrix>(constraintsCount_, dimension_);
    }
    const bool unity = options->getBool(kPrefix + "initial_constraint_hessian_is_unity");
    const double constraintAccuracy = std::abs(constraintsDerivativeAccuracy());
    hessians_.constraints =
        AdapterHessians::constraintsUpdater(constraintsCount_, dimension_, maxSize, memory, constraintAccuracy, unity);
  }
  // One framed gradient, of the objective or of the constraints, is enough to make this true. The
  // flag then decides how moves, frame resets and trust shrinks are handled, and these drop both
  // gradient caches together.
  framedDerivatives_ =
      (source_->hasObjectiveGradient() && source_->hasFramedObjectiveGradient()) ||
      (constraintsCount_ >= 1 && source_->hasConstraintsGradients() && source_->hasFramedConstraintsGradients());
}

NLPreplicaAdapter::~NLPreplicaAdapter() = default;

// ---- objective ----

double NLPreplicaAdapter::objectiveValue(const Eigen::VectorXd& x) {
  {
    // The flag and the comparison with the current point need both locks, otherwise the point
    // could move between the test and the return. The locks end with the block, so the source's
    // evaluation below runs without them.
    SharedLock lock(objectiveValuesMutex());
    if (objectiveValueValid_) {
      SharedLock point(currentPointMutex());
      if (samePoint(x, *currentPoint_)) return objectiveValue_;
    }
  }
  return source_->objectiveValue(x);
}

double NLPreplicaAdapter::currentObjectiveValue() {
  // The upgrade lock admits readers but no second upgrader, so of several threads finding the
  // cache empty one evaluates and the others then see the flag set. The shared point lock keeps
  // the point in place during the evaluation. The flag is set last, so an evaluation that throws
  // leaves the cache invalid.
  UpgradeLock lock(objectiveValuesMutex());
  if (!objectiveValueValid_) {
    UpgradeToUnique write(lock);
    SharedLock point(currentPointMutex());
    objectiveValue_ = source_->objectiveValue(*currentPoint_);
    objectiveValueValid_ = true;
  }
  return objectiveValue_;
}

double NLPreplicaAdapter::objectiveUncertainty(const Eigen::VectorXd& x) {
  {
    // The uncertainty shares the mutex of the objective value but has a flag of its own, so either
    // can be valid without the other.
    SharedLock lock(objectiveValuesMutex());
    if (objectiveUncertaintyValid_) {
      SharedLock point(currentPointMutex());
      if (samePoint(x, *currentPoint_)) return objectiveUncertainty_;
    }
  }
  return source_->objectiveUncertainty(x);
}

double NLPreplicaAdapter::currentObjectiveUncertainty() {
  UpgradeLock lock(objectiveValuesMutex());
  if (!objectiveUncertaintyValid_) {
    UpgradeToUnique write(lock);
    SharedLock point(currentPointMutex());
    objectiveUncertainty_ = source_->objectiveUncertainty(*currentPoint_);
    objectiveUncertaintyValid_ = true;
  }
  return objectiveUncertainty_;
}

void NLPreplicaAdapter::evaluateObjectiveGradient(const Eigen::VectorXd& x, Eigen::VectorXd& out,
                                                  const DiffParameters& parameters) {
  // Framed gradients skip the cache here, so the caller's request reaches the source even at the
  // current point. For the others a cache hit ignores parameters and returns the gradient as it
  // was stored.
  if (!hasFramedObjectiveGradient()) {
    SharedLock lock(objectiveGradientMutex());
    if (objectiveGradientValid_) {
      SharedLock point(currentPointMutex());
      if (samePoint(x, *currentPoint_)) {
        out = *objectiveGradient_;
        return;
      }
    }
  }
  source_->evaluateObjectiveGradient(x, out, parameters);
}

ConstVectorPtr NLPreplicaAdapter::objectiveGradient() {
  if (!objectiveGradient_) return source_->objectiveGradient();  // the source's own refusal
  UpgradeLock lock(objectiveGradientMutex());
  if (!objectiveGradientValid_) {
    UpgradeToUnique write(lock);
    // The pointer returned below shares the cached vector, so an earlier caller may still hold it
    // when the cache is refilled. makePrivate therefore has to come before the write.
    makePrivate(objectiveGradient_, dimension_);
    SharedLock point(currentPointMutex());
    source_->evaluateObjectiveGradient(*currentPoint_, *objectiveGradient_, getDiffParameters());
    objectiveGradientValid_ = true;
  }
  return objectiveGradient_;
}

double NLPreplicaAdapter::objectiveTolerance() { return source_->objectiveTolerance(); }
bool NLPreplicaAdapter::firstSolverHook(Eigen::VectorXd& v, ConstActiveSetPtr activeBounds) {
  return source_->firstSolverHook(v, std::move(activeBounds));
}
bool NLPreplicaAdapter::secondSolverHook(Eigen::MatrixXd& directions, ConstActiveSetPtr activeBounds) {
  return source_->secondSolverHook(directions, std::move(activeBounds));
}

// ---- constraints ----

void NLPreplicaAdapter::evaluateConstraints(const Eigen::VectorXd& x, Eigen::VectorXd& out) {
  // Without constraints the base class answers and the source is not asked. Otherwise the
  // PointCache bundles the value with its flag, the current point and the mutexes of both, and the
  // source is evaluated when the cache cannot serve x.
  if (constraintsCount_ <= 0) return AdapterConstraintsInterface::evaluateConstraints(x, out);
  const caches::PointCache cache{constraintValuesMutex(), constraintValuesValid_, constraintValues_,
                                 currentPointMutex(), currentPoint_};
  if (!caches::copyIfAtPoint(cache, x, out)) source_->evaluateConstraints(x, out);
}

ConstVectorPtr NLPreplicaAdapter::constraintsValues() {
  if (constraintsCount_ <= 0) return AdapterConstraintsInterface::constraintsValues();
  const caches::PointCache cache{constraintValuesMutex(), constraintValuesValid_, constraintValues_,
                                 currentPointMutex(), currentPoint_};
  // The lambda receives the point to evaluate at and the buffer to fill, so the source works on
  // this adapter's point and not on its own.
  return caches::filledAtPoint(cache, constraintsCount_, [this](const Eigen::VectorXd& at, Eigen::VectorXd& values) {
    source_->evaluateConstraints(at, values);
  });
}

void NLPreplicaAdapter::evaluateConstraintsUncertainties(const Eigen::VectorXd& x, Eigen::VectorXd& out) {
  // Unlike the constraint values, these go to the source when there is nothing to cache, so the
  // source decides how to answer. The cache uses the mutex of the constraint values with a
  // separate flag.
  if (constraintsCount_ <= 0 || !constraintUncertainties_) return source_->evaluateConstraintsUncertainties(x, out);
  const caches::PointCache cache{constraintValuesMutex(), constraintUncertaintiesValid_, constraintUncertainties_,
                                 currentPointMutex(), currentPoint_};
  if (!caches::copyIfAtPoint(cache, x, out)) source_->evaluateConstraintsUncertainties(x, out);
}

ConstVectorPtr NLPreplicaAdapter::constraintsUncertainties() {
  if (constraintsCount_ <= 0 || !constraintUncertainties_) return source_->constraintsUncertainties();
  const caches::PointCache cache{constraintValuesMutex(), constraintUncertaintiesValid_, constraintUncertainties_,
                                 currentPointMutex(), currentPoint_};
  return caches::filledAtPoint(cache, constraintsCount_, [this](const Eigen::VectorXd& at, Eigen::VectorXd& values) {
    source_->evaluateConstraintsUncertainties(at, values);
  });
}

void NLPreplicaAdapter::evaluateConstraintsGradients(const Eigen::VectorXd& x, GradientMatrix& out,
                                                     const DiffParameters& parameters) {
  // A hit merges the cached Jacobian into out through writeEntries, so coefficients the caller has
  // stored elsewhere in out survive. As with the objective gradient, framed gradients go to the
  // source.
  if (constraintsCount_ > 0 && constraintGradients_ && !hasFramedConstraintsGradients()) {
    SharedLock lock(constraintGradientsMutex());
    if (constraintGradientsValid_) {
      SharedLock point(currentPointMutex());
      if (samePoint(x, *currentPoint_)) {
        writeEntries(*constraintGradients_, out);
        return;
      }
    }
  }
  source_->evaluateConstraintsGradients(x, out, parameters);
}

ConstGradientPtr NLPreplicaAdapter::constraintsGradients() {
  if (constraintsCount_ <= 0 || !constraintGradients_) return source_->constraintsGradients();
  UpgradeLock lock(constraintGradientsMutex());
  if (!constraintGradientsValid_) {
    UpgradeToUnique write(lock);
    // Detached before the refill for the same reason as the objective gradient: callers may still
    // hold the matrix returned earlier.
    makePrivate(constraintGradients_);
    SharedLock point(currentPointMutex());
    source_->evaluateConstraintsGradients(*currentPoint_, *constraintGradients_, getDiffParameters());
    constraintGradientsValid_ = true;
  }
  return constraintGradients_;
}

// ---- current point, frame and scheme ----

void NLPreplicaAdapter::clearCaches() {
  // Takes no lock itself, so the caller must hold the cache locks exclusively, as adoptState does
  // through PointCachesLock. The buffers stay allocated and just the flags fall.
  objectiveValueValid_ = objectiveUncertaintyValid_ = objectiveGradientValid_ = false;
  constraintValuesValid_ = constraintUncertaintiesValid_ = constraintGradientsValid_ = false;
}

void NLPreplicaAdapter::setCurrentPoint(const Eigen::VectorXd& x, bool keepFrame, int32_t frameArgument) {
  // The frame is shifted before the point is replaced. With keepFrame true it is left alone and
  // frameArgument has no effect.
  if (!keepFrame) shiftFrame(x, framedDerivatives_, frameArgument);
  caches::setCurrentPoint(pointCachesMutexes(), currentPoint_, x, dimension_, *lowerBounds_, *upperBounds_,
                          [this] { clearCaches(); });
}

ConstVectorPtr NLPreplicaAdapter::currentPoint() {
  // The lock covers the copying of the pointer, not the caller's later use of the vector.
  SharedLock lock(currentPointMutex());
  return currentPoint_;
}

void NLPreplicaAdapter::setCurrentDesign(const DesignArchiveEntry& entry, int32_t frameArgument) {
  setCurrentPoint(entry.x, true, frameArgument);
  SharedLock point(currentPointMutex());
  // The bounds take part in the move, so the stored point can differ from entry.x. The entry's
  // values hold at entry.x alone, and in that case they are not adopted.
  if (!samePoint(*currentPoint_, entry.x)) return;
  if (entry.f.size() == 1) {
    UpgradeLock lock(objectiveValuesMutex());
    // A value that is already valid is kept. An entry whose f does not hold exactly one number
    // leaves the objective to be evaluated on demand.
    if (!objectiveValueValid_) {
      UpgradeToUnique write(lock);
      objectiveValue_ = entry.f[0];
      objectiveValueValid_ = true;
    }
  }
  caches::adoptValuesIfInvalid(constraintValuesMutex(), constraintsCount_, entry.c, constraintValues_,
                               constraintValuesValid_);
}

void NLPreplicaAdapter::dropGradientCaches() {
  // Function values keep their flags, because they do not depend on the frame. Both gradient flags
  // fall in one callback, with both gradient mutexes handed over for it.
  caches::dropGradientCaches(objectiveGradientMutex(), constraintGradientsMutex(),
                             [this] { constraintGradientsValid_ = objectiveGradientValid_ = false; });
}

void NLPreplicaAdapter::resetFrame(double trust, bool keepFrameData) {
  resetFramedGradients(framedDerivatives_, trust, keepFrameData, [this] { dropGradientCaches(); });
}

bool NLPreplicaAdapter::shrinkFrameTrust() {
  return shrinkFramedGradientsTrust(framedDerivatives_, [this] { dropGradientCaches(); });
}

void NLPreplicaAdapter::setDiffScheme(EnumWrapper<DiffSchemeEnum> scheme, bool invalidateGradients) {
  // Setting the scheme already in use leaves the caches valid even with invalidateGradients true,
  // since they were not computed under another scheme.
  if (getDiffScheme() == scheme) return;
  AdapterInterface::setDiffScheme(scheme, invalidateGradients);
  if (!invalidateGradients) return;
  // An analytic gradient does not depend on the differencing scheme and stays valid. The two
  // gradient locks are taken one after the other here, so neither is held while waiting for the
  // other.
  if (hasObjectiveGradient() && !hasAnalyticObjectiveGradient()) {
    UniqueLock lock(objectiveGradientMutex());
    objectiveGradientValid_ = false;
  }
  if (constraintsCount_ > 0 && hasConstraintsGradients() && !hasAnalyticConstraintsGradients()) {
    UniqueLock lock(constraintGradientsMutex());
    constraintGradientsValid_ = false;
  }
}

// ---- own copies ----

ConstVectorPtr NLPreplicaAdapter::constraintsLowerTolerances() {
  if (constraintsCount_ <= 0) return AdapterConstraintsInterface::constraintsLowerTolerances();
  return constraintsLowerTolerances_;
}
ConstVectorPtr NLPreplicaAdapter::constraintsUpperTolerances() {
  if (constraintsCount_ <= 0) return AdapterConstraintsInterface::constraintsUpperTolerances();
  return constraintsUpperTolerances_;
}

// ---- state exchange ----

void NLPreplicaAdapter::exportState(Eigen::VectorXd& x, Eigen::VectorXd& f, GradientMatrix& objectivesGradients,
                                    Eigen::VectorXd& c, GradientMatrix& constraintsGradients) {
  // The quantity locks before the current-point lock, as everywhere in this adapter.
  SharedLock objective(objectiveValuesMutex()), gradient(objectiveGradientMutex()),
      constraints(constraintValuesMutex()), constraintGradients(constraintGradientsMutex()), point(currentPointMutex());
  // With the shared locks held together, the point and the quantities copied below belong to each
  // other. A quantity without a valid cache leaves its argument untouched, and nothing is
  // evaluated to fill it. Uncertainties are not exported.
  x = *currentPoint_;
  if (objectiveValueValid_) f = Eigen::VectorXd::Constant(1, objectiveValue_);
  if (objectiveGradientValid_ && objectiveGradient_) {
    // A 1 x n row holding every entry, zeros included.
    objectivesGradients.resize(1, dimension_);
    // Reserving the full row spares the inserts repeated reallocation. For n = 3 the gradient (1,
    // 0, 2) is stored as three coefficients, and the 1 x n shape is what adoptState checks for.
    objectivesGradients.reserve(Eigen::VectorXi::Constant(1, dimension_));
    for (int i = 0; i < dimension_; ++i) objectivesGradients.insert(0, i) = (*objectiveGradient_)[i];
    objectivesGradients.makeCompressed();
  }
  if (constraintsCount_ > 0 && constraintValuesValid_) c = *constraintValues_;
  if (constraintsCount_ > 0 && constraintGradientsValid_ && constraintGradients_) {
    constraintsGradients = *constraintGradients_;
  }
}

void NLPreplicaAdapter::adoptState(AdapterInterface& other) {
  // The other adapter's state is copied out before this adapter's locks are taken. A state of
  // another dimension, or one that compares below zero, changes nothing here; a tie is adopted.
  caches::ExportedState state(other);
  if (state.x.size() != dimension_ || compareDesigns(state.x, state.f, state.c) < 0) return;
  const bool withGradient =
      objectiveGradient_ && state.objectivesGradients.rows() == 1 && state.objectivesGradients.cols() == dimension_;
  const bool withConstraintGradients = constraintsCount_ > 0 && constraintGradients_ != nullptr;
  caches::PointCachesLock lock(pointCachesMutexes());
  caches::adoptPoint(currentPoint_, state.x, dimension_, *lowerBounds_, *upperBounds_);
  // Clearing comes after the point is replaced and before the new values are stored: later it
  // would wipe the flags set below, and without it quantities missing from the state would still
  // count as valid at the new point.
  clearCaches();
  if (state.f.size() == 1) {
    objectiveValue_ = state.f[0];
    objectiveValueValid_ = true;
  }
  if (withGradient) {
    makePrivate(objectiveGradient_, dimension_);
    // The incoming row is sparse and may leave out zeros, so the old entries must be cleared
    // first: with n = 3 and a single stored coefficient 5 in column 2, the result is (0, 0, 5).
    objectiveGradient_->setZero();
    for (int k = 0; k < state.objectivesGradients.outerSize(); ++k) {
      for (GradientMatrix::InnerIterator it(state.objectivesGradients, k); it; ++it) {
        (*objectiveGradient_)[it.col()] = it.value();
      }
    }
    objectiveGradientValid_ = true;
  }
  // The response caches are passed together with their flags so that both can be updated under the
  // lock held above. The uncertainties are not part of the state; their flags stay cleared and
  // they are evaluated on demand.
  caches::adoptResponses(constraintsCount_, dimension_, state.c, state.constraintsGradients, withConstraintGradients,
                         {constraintValues_, constraintValuesValid_, constraintGradients_, constraintGradientsValid_});
}

// ---- forwarded to the source ----

bool NLPreplicaAdapter::archiveEntry(DesignArchiveEntry& out, int index) { return source_->archiveEntry(out, index); }
bool NLPreplicaAdapter::selectArchiveEntries(DesignArchiveEntry& out,
                                             std::shared_ptr<DesignArchiveSelectorInterface> selector) {
  return source_->selectArchiveEntries(out, std::move(selector));
}
void NLPreplicaAdapter::visitArchive(std::shared_ptr<DesignArchiveVisitorInterface> visitor) {
  source_->visitArchive(std::move(visitor));
}
std::shared_ptr<LightDesignArchive> NLPreplicaAdapter::optimalArchiveEntry(const Eigen::VectorXd* selection,
                                                                           double tolerance) {
  return source_->optimalArchiveEntry(selection, tolerance);
}
std::shared_ptr<LightDesignArchive> NLPreplicaAdapter::defaultOptimalArchiveEntry() {
  return source_->defaultOptimalArchiveEntry();
}
bool NLPreplicaAdapter::tagCachedDesign(const Eigen::VectorXd& x, const Eigen::VectorXd& f, const Eigen::VectorXd& c,
                                        const DesignTag& tag, const DiffParameters& parameters) {
  return source_->tagCachedDesign(x, f, c, tag, parameters);
}
bool NLPreplicaAdapter::tagCurrentDesign(const DesignTag& tag) {
  // The source stands at its own point, so its tagCurrentDesign would tag a different design. The
  // point and values are handed over explicitly instead; the getters evaluate what is not cached
  // yet, and c is empty without constraints.
  const Eigen::VectorXd x = *currentPoint();
  const Eigen::VectorXd f = Eigen::VectorXd::Constant(1, currentObjectiveValue());
  const Eigen::VectorXd c = constraintsCount_ > 0 ? Eigen::VectorXd(*constraintsValues()) : Eigen::VectorXd();
  return source_->tagCachedDesign(x, f, c, tag, getDiffParameters());
}

void NLPreplicaAdapter::collectScaleFactors(Eigen::VectorXd& coordinateFactors, Eigen::VectorXd& functionFactors) {
  // Empty vectors are filled with neutral factors before the source sees them, one per variable
  // and one for the single objective: (1, 1) and (1) for two variables. Vectors that already have
  // entries are passed on as they are.
  if (coordinateFactors.size() == 0) coordinateFactors = Eigen::VectorXd::Ones(dimension_);
  if (functionFactors.size() == 0) functionFactors = Eigen::VectorXd::Ones(1);
  source_->collectScaleFactors(coordinateFactors, functionFactors);
}

}  // namespace qx::opt
