/*
 * Poses the weighted sum of another adapter's objectives as one objective, passing its constraints
 * through. The constructor copies the starting state, allocates the caches and fails unless the
 * starting design evaluates. After that, a request first tries the cache tied to the current
 * point, and on a miss goes to the underlying adapter, for values by way of the archive helper.
 * Per-objective results are cached raw and weighted on the way out. A validity flag beside a cache
 * decides whether its contents may be read, so code that moves the point, or changes the frame or
 * scheme, only has to clear flags.
 */
#include "opt/nlp/NLPAdapter.h"

#include "opt/adapter/AdapterCaches.h"
#include "opt/adapter/AdapterHessians.h"
#include "opt/common/LightDesignArchive.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/nlp/ArchiveEvaluation.h"

#include <boost/thread/locks.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace qx::opt {

namespace {

const std::string kPrefix = "/Adapters/";

using SharedLock = boost::shared_lock<qx::opt::SharedMutex>;
using UniqueLock = boost::unique_lock<qx::opt::SharedMutex>;
using UpgradeLock = boost::upgrade_lock<qx::opt::SharedMutex>;
using UpgradeToUnique = boost::upgrade_to_unique_lock<qx::opt::SharedMutex>;

using caches::clip;
using caches::makePrivate;
using caches::samePoint;

}  // namespace

// ---- construction ----

NLPAdapter::NLPAdapter(std::shared_ptr<OptionsList> options, std::shared_ptr<MOPAdapterInterface> underlying,
                       const Eigen::VectorXd& coefficients, std::shared_ptr<LightDesignArchive> archive)
    : options_(std::move(options)), underlying_(std::move(underlying)), archive_(std::move(archive)) {
  // There is nothing to pose without an adapter underneath (a text of this class alone).
  if (!underlying_) throw InvalidProblem("NLP adapter needs an underlying adapter");
  objectivesCount_ = underlying_->objectivesNumber();
  if (objectivesCount_ == 0) throw Exception("NLP adapter does not support CSP!");
  if (coefficients.size() != objectivesCount_) throw InvalidProblem("Illegal scalarization coefficients");
  // Only the magnitude of a coefficient counts: {-2, 0.5} gives the weights {2, 0.5}, so a sign
  // cannot turn a minimisation into a maximisation.
  weights_ = coefficients.cwiseAbs();
  // The weights are non-negative here, so a largest weight of 0 means that all are 0 and F is the
  // constant 0. Objective methods test this flag first and then skip evaluation.
  zeroWeights_ = weights_.maxCoeff() == 0.0;

  dimension_ = underlying_->dimension();
  // A private copy is taken, because this adapter moves its point independently of the underlying
  // one.
  currentPoint_ = std::make_shared<Eigen::VectorXd>(*underlying_->currentPoint());
  copyVariableBounds(*underlying_);
  objectiveLinearity_ = ExternalUserProblemEnums::LINEAR;
  // The infinities only give the vector its size and a recognisable content; objectiveValuesValid_
  // is still false, so they are not read as results.
  objectiveValues_ = Eigen::VectorXd::Constant(objectivesCount_, kOptimizerInfinity);
  constraintsCount_ = underlying_->constraintsNumber();

  setUnderlyingAdapter(underlying_);

  // Gradient invalidation is switched off because no gradient has been computed yet. The qualified
  // call also bypasses this class's own setDiffScheme.
  if (underlying_->getDiffScheme() != getDiffScheme())
    AdapterInterface::setDiffScheme(underlying_->getDiffScheme(), false);
  if (underlying_->isDiffSchemeFixed()) markDiffSchemeFixed(true);

  // With zero weights the gradient is the zero vector whether or not the underlying
  // objectives have gradients (the objective then reports one).
  if (zeroWeights_) {
    objectiveGradient_ = std::make_shared<Eigen::VectorXd>(Eigen::VectorXd::Zero(dimension_));
  } else if (underlying_->hasObjectivesGradients()) {
    // Without gradients underneath and with a non-zero weight, this pointer stays null and the
    // Jacobian stays empty.
    objectiveGradient_ = std::make_shared<Eigen::VectorXd>(dimension_);
    objectivesJacobian_.resize(objectivesCount_, dimension_);
  }

  const int maxSize = options_->getInt(kPrefix + "matrix_hessian_max_size");
  const int memory = options_->getInt(kPrefix + "hessian_memory_length");
  hessians_.objective = AdapterHessians::objectiveUpdater(1, dimension_, maxSize, memory, derivativeAccuracy());

  if (underlying_->hasObjectivesUncertainties()) objectiveUncertainties_ = Eigen::VectorXd::Zero(objectivesCount_);

  if (constraintsCount_ > 0) {
    constraintValues_ = std::make_shared<Eigen::VectorXd>(constraintsCount_);
    if (underlying_->hasConstraintsUncertainties())
      constraintUncertainties_ = std::make_shared<Eigen::VectorXd>(constraintsCount_);
    // Bounds and linearities are copied into objects of this adapter, not shared with the
    // underlying one.
    constraintsLowerBounds_ = std::make_shared<Eigen::VectorXd>(*underlying_->constraintsLowerBounds());
    constraintsUpperBounds_ = std::make_shared<Eigen::VectorXd>(*underlying_->constraintsUpperBounds());
    constraintsLinearity_ = std::make_shared<const LinearityTypes>(*underlying_->constraintsLinearity());
    if (underlying_->hasConstraintsGradients()) {
      constraintGradients_ = std::make_shared<GradientMatrix>(constraintsCount_, dimension_);
    }
    const bool unity = options_->getBool(kPrefix + "initial_constraint_hessian_is_unity");
    hessians_.constraints = AdapterHessians::constraintsUpdater(constraintsCount_, dimension_, maxSize, memory,
                                                                constraintsDerivativeAccuracy(), unity);
  }

  {
    // F is as nonlinear as its most nonlinear objective that has a weight. The comparison relies
    // on enum values growing from LINEAR to GENERIC. With weights {1, 0, 2} and kinds LINEAR,
    // GENERIC, LINEAR, the second is skipped and F stays LINEAR.
    const ConstLinearityTypesPtr linearity = underlying_->objectivesLinearity();
    for (int j = 0; j < objectivesCount_ && linearity && j < int(linearity->size()); ++j) {
      if (weights_[j] == 0.0) continue;
      const int kind = (*linearity)[size_t(j)].value();
      if (kind > objectiveLinearity_.value()) objectiveLinearity_ = LinearityTypeEnum(kind);
      // GENERIC is taken as the top kind, so later objectives cannot change the result.
      if (kind == ExternalUserProblemEnums::GENERIC) break;
    }
  }

  // This has to come after the weights, the point and the buffers are set, since
  // currentObjectiveValue evaluates the objectives at the starting point and fills their cache.
  // With zero weights it returns 0 at once, and the objective half of the test passes without an
  // evaluation.
  if (!AdapterConstraintsInterface::isStateValid(false) || !Numerics::isFinite(currentObjectiveValue())) {
    throw NaN_Inf_Problem("Construction failed");
  }

  // One flag covers objectives and constraints: it is set if either kind of gradient is framed.
  // Objectives with zero weights do not count, as their gradients are not requested. The flag is
  // fixed here and later handed to the frame shift, reset and trust helpers.
  framedGradientsInUse_ =
      !zeroWeights_ && underlying_->hasObjectivesGradients() && underlying_->hasFramedObjectivesGradients();
  if (!framedGradientsInUse_) {
    framedGradientsInUse_ = constraintsCount_ >= 1 && underlying_->hasConstraintsGradients() &&
                            underlying_->hasFramedConstraintsGradients();
  }
}

NLPAdapter::~NLPAdapter() = default;

// ---- evaluations through the archive ----

void NLPAdapter::computeThroughArchive(bool objectives, const Eigen::VectorXd& x, Eigen::VectorXd& out) {
  const int count = objectives ? objectivesCount_ : constraintsCount_;
  // The archive pointer may be null, so the helper gets the raw pointer together with a callback
  // that runs the real evaluation. The callback picks the objectives or the constraints by the
  // same flag that set the count.
  evaluateThroughArchive(
      archive_.get(), objectives, x, count, out, [&](const Eigen::VectorXd& at, Eigen::VectorXd& into) {
        objectives ? underlying_->evaluateObjectives(at, into) : underlying_->evaluateConstraints(at, into);
      });
}

void NLPAdapter::computeObjectives(const Eigen::VectorXd& x, Eigen::VectorXd& out) {
  computeThroughArchive(true, x, out);
}

void NLPAdapter::computeConstraints(const Eigen::VectorXd& x, Eigen::VectorXd& out) {
  computeThroughArchive(false, x, out);
}

double NLPAdapter::weighted(const Eigen::VectorXd& values) const {
  double sum = 0.0;
  // Weights {2, 0.5} and values {3, 4} give 6 + 2 = 8. The loop stops at the shorter vector, so a
  // short input adds fewer terms instead of being read past its end.
  for (int i = 0; i < objectivesCount_ && i < values.size(); ++i) sum += weights_[i] * values[i];
  return sum;
}

// Weighted uncertainties are combined as a root of squares, not as a plain sum: weights {3, 4}
// with uncertainties {1, 1} give sqrt(9 + 16) = 5, not 7.
double NLPAdapter::weightedUncertainty(const Eigen::VectorXd& uncertainties) const {
  double sum = 0.0;
  for (int i = 0; i < objectivesCount_ && i < uncertainties.size(); ++i) {
    const double u = weights_[i] * uncertainties[i];
    sum += u * u;
  }
  return std::sqrt(sum);
}

// ---- objective ----

double NLPAdapter::objectiveValue(const Eigen::VectorXd& x) {
  if (zeroWeights_) return 0.0;
  // An upgradeable lock admits shared readers but only one upgradeable holder, so two threads that
  // miss the cache cannot both start filling it.
  UpgradeLock lock(objectiveValuesMutex());
  // Held until the method returns, so the point cannot move between the comparison and the moment
  // the validity flag is set.
  SharedLock point(currentPointMutex());
  const bool atCurrent = samePoint(x, *currentPoint_);
  // An invalid cache has nothing to lose, so its vector serves as the output buffer even when x is
  // elsewhere. The flag then becomes true only if x is the current point.
  if (!objectiveValuesValid_) {
    UpgradeToUnique write(lock);
    computeObjectives(x, objectiveValues_);
    objectiveValuesValid_ = atCurrent;
    return weighted(objectiveValues_);
  }
  if (atCurrent) return weighted(objectiveValues_);
  // The cache is valid but belongs to the current point, so a result for another x goes to a local
  // vector and the cached values survive.
  Eigen::VectorXd values;
  computeObjectives(x, values);
  return weighted(values);
}

double NLPAdapter::currentObjectiveValue() {
  if (zeroWeights_) return 0.0;
  UpgradeLock lock(objectiveValuesMutex());
  if (!objectiveValuesValid_) {
    UpgradeToUnique write(lock);
    // The point lock is taken after the values lock, which keeps the lock order, and it stays
    // until the flag is set, so the values and the point agree.
    SharedLock point(currentPointMutex());
    computeObjectives(*currentPoint_, objectiveValues_);
    objectiveValuesValid_ = true;
  }
  return weighted(objectiveValues_);
}

double NLPAdapter::objectiveUncertainty(const Eigen::VectorXd& x) {
  if (zeroWeights_) return 0.0;
  // Uncertainties share the mutex of the objective values but have their own flag, so either can
  // be valid without the other. The caching steps are those of objectiveValue, except that the
  // archive is not consulted.
  UpgradeLock lock(objectiveValuesMutex());
  SharedLock point(currentPointMutex());
  const bool atCurrent = samePoint(x, *currentPoint_);
  if (!objectiveUncertaintiesValid_) {
    UpgradeToUnique write(lock);
    underlying_->evaluateObjectivesUncertainties(x, objectiveUncertainties_);
    objectiveUncertaintiesValid_ = atCurrent;
    return weightedUncertainty(objectiveUncertainties_);
  }
  if (atCurrent) return weightedUncertainty(objectiveUncertainties_);
  Eigen::VectorXd values;
  underlying_->evaluateObjectivesUncertainties(x, values);
  return weightedUncertainty(values);
}

double NLPAdapter::currentObjectiveUncertainty() {
  if (zeroWeights_) return 0.0;
  UpgradeLock lock(objectiveValuesMutex());
  if (!objectiveUncertaintiesValid_) {
    UpgradeToUnique write(lock);
    SharedLock point(currentPointMutex());
    underlying_->evaluateObjectivesUncertainties(*currentPoint_, objectiveUncertainties_);
    objectiveUncertaintiesValid_ = true;
  }
  return weightedUncertainty(objectiveUncertainties_);
}

void NLPAdapter::evaluateObjectiveGradient(const Eigen::VectorXd& x, Eigen::VectorXd& out,
                                           const DiffParameters& parameters) {
  if (zeroWeights_) {
    out = Eigen::VectorXd::Zero(dimension_);
    return;
  }
  // Framed gradients are not served from the cache here, even at the current point; the underlying
  // adapter is asked again with the caller's parameters.
  const bool framed = hasFramedObjectiveGradient();
  UpgradeLock lock(objectiveGradientMutex());
  SharedLock point(currentPointMutex());
  const bool atCurrent = samePoint(x, *currentPoint_);
  if (objectiveGradientValid_ && atCurrent && !framed) {
    out = *objectiveGradient_;
    return;
  }
  // Upgrading waits for shared readers to leave. It is needed even for a point elsewhere, because
  // the member Jacobian is the work buffer of the evaluation.
  UpgradeToUnique write(lock);
  // The Jacobian no longer describes the current point while it is being refilled.
  objectivesJacobianValid_ = false;
  underlying_->evaluateObjectivesGradients(x, objectivesJacobian_, parameters);
  // After an evaluation elsewhere the Jacobian stays invalid, while a gradient cached earlier for
  // the current point remains valid. The two flags can therefore differ.
  objectivesJacobianValid_ = atCurrent;
  // Rows are objectives and columns are variables, so the transposed product gives one entry per
  // variable. Rows {1, 2} and {3, 4} with weights {1, 0.5} give {2.5, 4}.
  out = objectivesJacobian_.transpose() * weights_;
  if (atCurrent) {
    // Earlier callers of objectiveGradient may still hold this vector, so it must be made private
    // before it is overwritten.
    makePrivate(objectiveGradient_, dimension_);
    *objectiveGradient_ = out;
    objectiveGradientValid_ = true;
  }
}

ConstVectorPtr NLPAdapter::objectiveGradient() {
  UpgradeLock lock(objectiveGradientMutex());
  // With zero weights the zero vector from the constructor is returned as it is, whatever the
  // validity flag says.
  if (!zeroWeights_ && !objectiveGradientValid_) {
    UpgradeToUnique write(lock);
    SharedLock point(currentPointMutex());
    // Cleared before the evaluation, so that an exception thrown midway cannot leave a half-filled
    // Jacobian marked as valid.
    objectivesJacobianValid_ = false;
    underlying_->evaluateObjectivesGradients(*currentPoint_, objectivesJacobian_, getDiffParameters());
    makePrivate(objectiveGradient_, dimension_);
    *objectiveGradient_ = objectivesJacobian_.transpose() * weights_;
    // Both flags are set last, once the Jacobian and the gradient derived from it are complete.
    objectivesJacobianValid_ = objectiveGradientValid_ = true;
  }
  return objectiveGradient_;
}

double NLPAdapter::objectiveTolerance() {
  if (zeroWeights_) return 0.0;
  const ConstVectorPtr t = underlying_->objectivesTolerances();
  double sum = 0.0;
  // A null tolerance vector ends the loop at once and the result is 0. With weights {3, 4} and
  // tolerances {1, 1} the sum is 25, and the result is 5 / sqrt(2), about 3.54.
  for (int i = 0; t && i < objectivesCount_ && i < t->size(); ++i) {
    const double v = weights_[i] * (*t)[i];
    sum += v * v;
  }
  return std::sqrt(sum) / std::sqrt(double(objectivesCount_));
}

bool NLPAdapter::objectiveIsUncertain() { return underlying_->hasObjectivesUncertainties(); }
// A constant zero F is smooth and has a known gradient, so zero weights answer yes here and in the
// two gradient queries below, whatever the underlying objectives offer.
bool NLPAdapter::objectiveIsSmooth() { return zeroWeights_ || underlying_->areObjectivesSmooth(); }
bool NLPAdapter::hasObjectiveGradient() { return zeroWeights_ || underlying_->hasObjectivesGradients(); }
bool NLPAdapter::hasAnalyticObjectiveGradient() {
  return zeroWeights_ || underlying_->hasAnalyticObjectivesGradients();
}
// The zero gradient of a constant F depends on no frame, hence the opposite answer for zero
// weights.
bool NLPAdapter::hasFramedObjectiveGradient() { return !zeroWeights_ && underlying_->hasFramedObjectivesGradients(); }
// The counts are the underlying adapter's, so a request answered from a cache of this adapter adds
// nothing to them.
int NLPAdapter::objectiveEvaluationsCount() { return underlying_->objectivesEvaluationsCount(); }
int NLPAdapter::objectiveGradientEvaluationsCount() { return underlying_->objectivesGradientsEvaluationsCount(); }

// ---- constraints ----

void NLPAdapter::evaluateConstraints(const Eigen::VectorXd& x, Eigen::VectorXd& out) {
  if (constraintsCount_ <= 0) return AdapterConstraintsInterface::evaluateConstraints(x, out);
  const caches::PointCache cache{constraintValuesMutex(), constraintValuesValid_, constraintValues_,
                                 currentPointMutex(), currentPoint_};
  // On a miss the result is written to out only; the member cache is filled by constraintsValues,
  // not here.
  if (!caches::copyIfAtPoint(cache, x, out)) computeConstraints(x, out);
}

ConstVectorPtr NLPAdapter::constraintsValues() {
  if (constraintsCount_ <= 0) return AdapterConstraintsInterface::constraintsValues();
  const caches::PointCache cache{constraintValuesMutex(), constraintValuesValid_, constraintValues_,
                                 currentPointMutex(), currentPoint_};
  // The callback receives the point to evaluate at and the vector to fill, so the evaluation still
  // goes through the archive path.
  return caches::filledAtPoint(cache, constraintsCount_, [this](const Eigen::VectorXd& at, Eigen::VectorXd& values) {
    computeConstraints(at, values);
  });
}

bool NLPAdapter::hasConstraintsUncertainties() {
  return constraintsCount_ > 0 && underlying_->hasConstraintsUncertainties();
}

void NLPAdapter::evaluateConstraintsUncertainties(const Eigen::VectorXd& x, Eigen::VectorXd& out) {
  if (constraintsCount_ <= 0) return AdapterConstraintsInterface::evaluateConstraintsUncertainties(x, out);
  // The mutex is that of the constraint values, but the flag is separate: valid values do not
  // imply valid uncertainties.
  const caches::PointCache cache{constraintValuesMutex(), constraintUncertaintiesValid_, constraintUncertainties_,
                                 currentPointMutex(), currentPoint_};
  if (!caches::copyIfAtPoint(cache, x, out)) underlying_->evaluateConstraintsUncertainties(x, out);
}

ConstVectorPtr NLPAdapter::constraintsUncertainties() {
  if (constraintsCount_ <= 0) return AdapterConstraintsInterface::constraintsUncertainties();
  const caches::PointCache cache{constraintValuesMutex(), constraintUncertaintiesValid_, constraintUncertainties_,
                                 currentPointMutex(), currentPoint_};
  return caches::filledAtPoint(cache, constraintsCount_, [this](const Eigen::VectorXd& at, Eigen::VectorXd& values) {
    underlying_->evaluateConstraintsUncertainties(at, values);
  });
}

void NLPAdapter::evaluateConstraintsGradients(const Eigen::VectorXd& x, GradientMatrix& out,
                                              const DiffParameters& parameters) {
  if (constraintsCount_ <= 0) return AdapterConstraintsInterface::evaluateConstraintsGradients(x, out, parameters);
  const bool framed = hasFramedConstraintsGradients();
  {
    // The shared lock ends with this block, so the evaluation below runs without it and does not
    // hold up other users of the gradient cache. That result is not stored.
    SharedLock lock(constraintGradientsMutex());
    if (constraintGradientsValid_ && !framed) {
      SharedLock point(currentPointMutex());
      if (samePoint(x, *currentPoint_)) {
        caches::writeGradients(*constraintGradients_, out, dimension_);
        return;
      }
    }
  }
  underlying_->evaluateConstraintsGradients(x, out, parameters);
}

ConstGradientPtr NLPAdapter::constraintsGradients() {
  if (constraintsCount_ <= 0) return AdapterConstraintsInterface::constraintsGradients();
  UpgradeLock lock(constraintGradientsMutex());
  if (!constraintGradientsValid_) {
    UpgradeToUnique write(lock);
    // A matrix returned by an earlier call may still be in use, so the write needs a private one.
    makePrivate(constraintGradients_);
    SharedLock point(currentPointMutex());
    underlying_->evaluateConstraintsGradients(*currentPoint_, *constraintGradients_, getDiffParameters());
    constraintGradientsValid_ = true;
  }
  return constraintGradients_;
}

// ---- current point, frame and scheme ----

void NLPAdapter::clearCaches() {
  // Only flags are cleared. The vectors and matrices keep their storage, and the next getter that
  // finds its flag false refills them.
  objectiveValuesValid_ = objectiveUncertaintiesValid_ = false;
  objectiveGradientValid_ = objectivesJacobianValid_ = false;
  constraintValuesValid_ = constraintUncertaintiesValid_ = false;
  constraintGradientsValid_ = false;
}

void NLPAdapter::setCurrentPoint(const Eigen::VectorXd& x, bool keepFrame, int32_t frameArgument) {
  // The frame is shifted before the point moves and before the helper below takes its locks.
  // Callers that pass keepFrame as true skip this, and then frameArgument has no effect.
  if (!keepFrame) shiftFrame(x, framedGradientsInUse_, frameArgument);
  // Clearing is passed in as a callback so that it happens under the helper's locks; otherwise a
  // reader could pair the new point with old values.
  caches::setCurrentPoint(pointCachesMutexes(), currentPoint_, x, dimension_, *lowerBounds_, *upperBounds_,
                          [this] { clearCaches(); });
}

ConstVectorPtr NLPAdapter::currentPoint() {
  SharedLock lock(currentPointMutex());
  return currentPoint_;
}

void NLPAdapter::setCurrentDesign(const DesignArchiveEntry& entry, int32_t frameArgument) {
  setCurrentPoint(entry.x, true, frameArgument);
  SharedLock point(currentPointMutex());
  // The stored point can differ from the record's, for instance when bounds cut it. The record's
  // values then describe another design and are not adopted.
  if (!samePoint(*currentPoint_, entry.x)) return;
  // F can be turned back into objective values only when there is a single objective; a sum over
  // several cannot be split. The zero-weight test also protects the division below.
  if (!zeroWeights_ && objectivesCount_ == 1 && entry.f.size() == 1) {
    // Records of this adapter hold the weighted value F.
    UniqueLock lock(objectiveValuesMutex());
    // With weight 2 and a recorded F of 6 the cache receives 3, and weighting it again returns 6.
    objectiveValues_ = Eigen::VectorXd::Constant(1, entry.f[0] / weights_[0]);
    objectiveValuesValid_ = true;
  }
  caches::adoptValuesIfInvalid(constraintValuesMutex(), constraintsCount_, entry.c, constraintValues_,
                               constraintValuesValid_);
}

void NLPAdapter::dropGradientCaches() {
  // The point has not moved, so cached values and uncertainties stay valid and only the three
  // gradient flags are cleared.
  caches::dropGradientCaches(objectiveGradientMutex(), constraintGradientsMutex(), [this] {
    constraintGradientsValid_ = objectiveGradientValid_ = objectivesJacobianValid_ = false;
  });
}

void NLPAdapter::resetFrame(double trust, bool keepFrameData) {
  resetFramedGradients(framedGradientsInUse_, trust, keepFrameData, [this] { dropGradientCaches(); });
}

bool NLPAdapter::shrinkFrameTrust() {
  return shrinkFramedGradientsTrust(framedGradientsInUse_, [this] { dropGradientCaches(); });
}

void NLPAdapter::setDiffScheme(EnumWrapper<DiffSchemeEnum> scheme, bool invalidateGradients) {
  // Setting the scheme already in use keeps the cached gradients, even when invalidation is
  // requested.
  if (getDiffScheme() == scheme) return;
  AdapterInterface::setDiffScheme(scheme, invalidateGradients);
  if (!invalidateGradients) return;
  // Analytic gradients do not depend on the difference scheme, so they stay cached. The two
  // gradient locks are taken one after the other, not together.
  if (hasObjectiveGradient() && !hasAnalyticObjectiveGradient()) {
    UniqueLock lock(objectiveGradientMutex());
    objectiveGradientValid_ = objectivesJacobianValid_ = false;
  }
  if (constraintsCount_ > 0 && hasConstraintsGradients() && !hasAnalyticConstraintsGradients()) {
    UniqueLock lock(constraintGradientsMutex());
    constraintGradientsValid_ = false;
  }
}

// ---- properties ----

ConstVectorPtr NLPAdapter::constraintsLowerTolerances() { return underlying_->constraintsLowerTolerances(); }
ConstVectorPtr NLPAdapter::constraintsUpperTolerances() { return underlying_->constraintsUpperTolerances(); }

void NLPAdapter::collectScaleFactors(Eigen::VectorXd& coordinateFactors, Eigen::VectorXd& functionFactors) {
  // An empty vector means that the caller has no factors yet, so scaling starts from ones; given
  // factors are kept and refined.
  if (coordinateFactors.size() == 0) coordinateFactors = Eigen::VectorXd::Ones(dimension_);
  if (functionFactors.size() == 0) functionFactors = Eigen::VectorXd::Ones(1);
  Eigen::VectorXd perObjective = Eigen::VectorXd::Ones(objectivesCount_);
  underlying_->collectScaleFactors(coordinateFactors, perObjective);
  // The coordinate factors are already collected at this point. With zero weights the sum below
  // would be 0 and the quotient not finite, so the objective factor stays as given.
  if (zeroWeights_) return;
  double sum = 0.0;
  for (int i = 0; i < objectivesCount_ && i < perObjective.size(); ++i) sum += weights_[i] / perObjective[i];
  // Two objectives with weights {1, 1} and scales {2, 4} give a sum of 0.75 and a factor of 2 /
  // 0.75, about 2.67. A single objective of weight 1 and scale 5 gives 1 / 0.2 = 5, its own scale.
  functionFactors[0] *= double(objectivesCount_) / sum;
}

}  // namespace qx::opt
