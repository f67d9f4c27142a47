/*
 * Turns a constrained problem into one without general constraints whose objective is the
 * augmented Lagrangian L = f − λᵀc + ‖c‖²/(2μ); an NLPSlackAdapter is put in between when some
 * constraint bound is not zero. Results at the current point are cached on two levels under
 * mutex_: f, c and their derivatives depend on the point, while L and its gradient depend on λ and
 * μ too. A change of λ or μ with constraints therefore drops only the second level, and it resets
 * the Hessian approximation. The constraint Jacobian also feeds a preconditioner that is refreshed
 * with the penalty.
 */
#include "opt/nlp/NLPaLagAdapter.h"

#include "opt/adapter/AdapterCaches.h"
#include "opt/adapter/DenseHessianUpdaters.h"
#include "opt/adapter/LimitedMemoryHessianUpdaters.h"
#include "opt/common/LoggerManager.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/nlp/NLPSlackAdapter.h"

#include <Eigen/SparseCholesky>
#include <boost/thread/locks.hpp>

#include <cmath>
#include <limits>

namespace qx::opt {

namespace {

const std::string kPrefix = "/Adapters/";
constexpr double kZero = 2.220446049250313e-12;
// Above this many constraints no m×m system is factorized: estimateMultipliers sets λ to zero and
// the preconditioner is off.
constexpr int kMaximalEstimatedMultipliers = 10000;
constexpr double kMaximalMultiplier = 1.0 / 2.220446049250313e-12;

using SharedLock = boost::shared_lock<qx::opt::SharedMutex>;
using UniqueLock = boost::unique_lock<qx::opt::SharedMutex>;
using UpgradeLock = boost::upgrade_lock<qx::opt::SharedMutex>;
using UpgradeToUnique = boost::upgrade_to_unique_lock<qx::opt::SharedMutex>;

using caches::samePoint;

// NaN does not count as zero, so a NaN constraint bound also leads to the slack adapter.
bool isZero(double v) { return std::abs(v) <= kZero; }

constexpr double kPreconditionerFloor = 1.1920928955078125e-07;
constexpr int kPreconditionerAttempts = 6;

// Compares contents, not pointers; a null set and an empty one count as different, which costs
// only a new factorization.
bool sameRecords(const ConstActiveSetPtr& a, const ConstActiveSetPtr& b) {
  if (!a || !b) return !a && !b;
  return *a == *b;
}

}  // namespace

// Sparse LDLᵀ of the m×m preconditioner matrix. It reads only the lower triangle, and the AMD
// ordering keeps the fill-in low.
class PreconditionerFactorization : public Eigen::SimplicialLDLT<Eigen::SparseMatrix<double, Eigen::ColMajor, int>,
                                                                 Eigen::Lower, Eigen::AMDOrdering<int>> {};

// ---- construction ----

NLPaLagAdapter::NLPaLagAdapter(std::shared_ptr<OptionsList> options, std::shared_ptr<NLPAdapterInterface> underlying)
    : underlying_(std::move(underlying)) {
  objectiveLinearity_ = underlying_->objectiveLinearity();
  constraintsCount_ = underlying_->constraintsNumber();
  if (constraintsCount_ > 0) {
    const Eigen::VectorXd& cl = *underlying_->constraintsLowerBounds();
    const Eigen::VectorXd& cu = *underlying_->constraintsUpperBounds();
    bool nonZero = false;
    // One non-zero bound is enough to send every constraint through the slack adapter. With 3
    // coordinates and the bounds [0,0] and [0,5], the second constraint gets a slack and this
    // adapter works in 4 coordinates.
    for (int j = 0; j < constraintsCount_ && !nonZero; ++j) nonZero = !isZero(cl[j]) || !isZero(cu[j]);
    if (nonZero) {
      // With true the slack adapter accepts any offered state of the right size, which
      // pushStateDown relies on. slack_ keeps the concrete type, so that state and frame trust can
      // be passed on one level further.
      slack_ = std::make_shared<NLPSlackAdapter>(options, underlying_, true);
      underlying_ = slack_;
      ownsSlackAdapter_ = true;
      constraintsCount_ = underlying_->constraintsNumber();
    }
  }
  // Read only after the possible switch to the slack adapter, because the slacks add coordinates;
  // the point and the variable bounds below must have that same size.
  dimension_ = underlying_->dimension();
  currentPoint_ = std::make_shared<Eigen::VectorXd>(*underlying_->currentPoint());
  copyVariableBounds(*underlying_);

  setUnderlyingAdapter(underlying_);
  // Nothing is cached here yet, so the scheme is taken over without invalidating gradients.
  if (underlying_->getDiffScheme() != getDiffScheme())
    AdapterInterface::setDiffScheme(underlying_->getDiffScheme(), false);
  if (underlying_->isDiffSchemeFixed()) markDiffSchemeFixed(true);

  const int m = constraintsCount_;
  // The gradient of L combines the objective gradient with the constraint Jacobian, so both must
  // be available once there are constraints.
  hasGradient_ = underlying_->hasObjectiveGradient() && (m == 0 || underlying_->hasConstraintsGradients());
  if (hasGradient_) gradient_ = std::make_shared<Eigen::VectorXd>(Eigen::VectorXd::Zero(dimension_));
  const int maxSize = options->getInt(kPrefix + "matrix_hessian_max_size");
  const int memory = options->getInt(kPrefix + "hessian_memory_length");
  const double accuracy = std::abs(derivativeAccuracy());
  // The dense updater stores a matrix that grows with the square of the dimension; beyond the size
  // limit the limited-memory one takes over.
  if (dimension_ > maxSize) {
    hessians_.objective = std::make_shared<LBFGSupdater>(1, dimension_, memory, accuracy, false, false, false);
  } else {
    hessians_.objective = std::make_shared<DenseBFGSupdater>(1, dimension_, accuracy, false, false, false);
  }
  if (m > 0) {
    // With zero multipliers L starts as the pure penalty function f + ‖c‖²/(2μ).
    lambda_ = Eigen::VectorXd::Zero(m);
    // Squaring linear constraints gives a quadratic term, so a linear or quadratic objective
    // becomes QUADRATIC with linear constraints and GENERIC with any other.
    if (objectiveLinearity_ != ExternalUserProblemEnums::GENERIC) {
      const auto linearity = underlying_->constraintsLinearity();
      bool linear = true;
      for (const auto& l : *linearity) linear = linear && l == ExternalUserProblemEnums::LINEAR;
      objectiveLinearity_ = linear ? ExternalUserProblemEnums::QUADRATIC : ExternalUserProblemEnums::GENERIC;
    }
  }
  // Evaluates L at the start and fills the value caches; λ must already have its size m here. A
  // finite value beyond kOptimizerInfinity is refused just like NaN.
  const double value = currentObjectiveValue();
  if (!AdapterConstraintsInterface::isStateValid(false) || !std::isfinite(value) ||
      std::abs(value) > kOptimizerInfinity) {
    throw NaN_Inf_Problem("Construction failed");
  }
  framedDerivatives_ = hasGradient_ && (underlying_->hasFramedObjectiveGradient() ||
                                        (m >= 1 && underlying_->hasFramedConstraintsGradients()));
  // Must come after hasGradient_ and the current point are set, since it evaluates the Jacobian
  // there.
  preparePreconditioner();
}

NLPaLagAdapter::~NLPaLagAdapter() = default;

// ---- values ----

bool NLPaLagAdapter::wantsUncertainty() {
  return underlying_->objectiveIsUncertain() || (constraintsCount_ > 0 && underlying_->hasConstraintsUncertainties());
}

// Uses neither the caches nor mutex_, so it can run without the lock for a trial point or under it
// from fillValues.
NLPaLagAdapter::Values NLPaLagAdapter::valuesAt(const Eigen::VectorXd& x, bool uncertainties) {
  Values v;
  v.f = underlying_->objectiveValue(x);
  if (uncertainties && underlying_->objectiveIsUncertain()) v.fUncertainty = underlying_->objectiveUncertainty(x);
  if (constraintsCount_ > 0) {
    v.c.resize(constraintsCount_);
    underlying_->evaluateConstraints(x, v.c);
    if (uncertainties && underlying_->hasConstraintsUncertainties()) {
      v.cUncertainty.resize(constraintsCount_);
      underlying_->evaluateConstraintsUncertainties(x, v.cUncertainty);
    }
  }
  return v;
}

// The caller holds mutex_, because λ is read. For f = 1, λ = 2, c = 0.5 and μ = 0.25 the bracket
// is 2 − 0.5/0.5 = 1 and L = 1 − 1·0.5 = 0.5. A smaller μ penalizes violations harder.
double NLPaLagAdapter::lagrangian(const Values& v) const {
  double L = v.f;
  for (int j = 0; j < constraintsCount_; ++j) L -= (lambda_[j] - v.c[j] / (2.0 * mu_.load())) * v.c[j];
  return L;
}

// σ_L² = σ_f² + Σ_j ((λ_j − c_j/μ) σ_cj)²: the first-order change of L with each value.
double NLPaLagAdapter::uncertainty(const Values& v) const {
  double s = v.fUncertainty * v.fUncertainty;
  for (int j = 0; j < v.cUncertainty.size(); ++j) {
    // The weight is the one gradientAt gives to each constraint row. With σ_f = 0.3, a weight of 2
    // and σ_c = 0.2, the result is sqrt(0.09 + 0.16) = 0.5.
    const double t = (lambda_[j] - v.c[j] / mu_.load()) * v.cUncertainty[j];
    s += t * t;
  }
  return std::sqrt(s);
}

// The caller holds mutex_ exclusively. Cached values serve a request without uncertainties, but a
// request for missing uncertainties evaluates the values again as well. L is marked stale because
// it is derived from them.
void NLPaLagAdapter::fillValues(bool uncertainties) {
  if (valuesValid_ && (uncertaintiesValid_ || !uncertainties)) return;
  values_ = valuesAt(*currentPoint_, uncertainties);
  valuesValid_ = true;
  uncertaintiesValid_ = uncertainties;
  lagrangianValid_ = false;
}

double NLPaLagAdapter::objectiveValue(const Eigen::VectorXd& x) {
  {
    SharedLock lock(mutex_);
    if (lagrangianValid_ && samePoint(x, *currentPoint_)) return lagrangian_;
  }
  // The evaluation runs without the lock, so a slow model does not block other threads. λ and μ
  // are read afterwards, as they are at that moment.
  const Values v = valuesAt(x, false);
  SharedLock lock(mutex_);
  return lagrangian(v);
}

double NLPaLagAdapter::currentObjectiveValue() {
  // Only one thread at a time can hold upgrade ownership and the upgrade is atomic, so the flag
  // cannot change between the test and the write.
  UpgradeLock lock(mutex_);
  if (!lagrangianValid_) {
    UpgradeToUnique write(lock);
    fillValues(false);
    lagrangian_ = lagrangian(values_);
    lagrangianValid_ = true;
  }
  return lagrangian_;
}

double NLPaLagAdapter::objectiveUncertainty(const Eigen::VectorXd& x) {
  if (!wantsUncertainty()) return 0.0;
  const Values v = valuesAt(x, true);
  SharedLock lock(mutex_);
  return uncertainty(v);
}

double NLPaLagAdapter::currentObjectiveUncertainty() {
  if (!wantsUncertainty()) return 0.0;
  UniqueLock lock(mutex_);
  fillValues(true);
  return uncertainty(values_);
}

bool NLPaLagAdapter::objectiveIsUncertain() { return wantsUncertainty(); }
bool NLPaLagAdapter::objectiveIsSmooth() {
  return underlying_->objectiveIsSmooth() && (constraintsCount_ == 0 || underlying_->areConstraintsSmooth());
}

// Returns a copy of the signed values of c at the current point. The constraints are equalities
// with zero bounds at this level, so these values are the violations themselves.
Eigen::VectorXd NLPaLagAdapter::residuals() {
  if (constraintsCount_ == 0) return Eigen::VectorXd();
  UniqueLock lock(mutex_);
  fillValues(false);
  return values_.c;
}

// ---- gradient ----

bool NLPaLagAdapter::hasAnalyticObjectiveGradient() {
  return hasGradient_ && underlying_->hasAnalyticObjectiveGradient() &&
         (constraintsCount_ == 0 || underlying_->hasAnalyticConstraintsGradients());
}

void NLPaLagAdapter::gradientAt(const Eigen::VectorXd& /*x*/, const Eigen::VectorXd& g, const GradientMatrix& j,
                                const Eigen::VectorXd& c, Eigen::VectorXd& out) const {
  // ∇L = g − Jᵀ(λ − c/μ); the 2 of the penalty term cancels when the square is differentiated.
  // With λ = 2, c = 0.5 and μ = 0.25 the weight is 2 − 2 = 0 and the row adds nothing. The caller
  // holds mutex_ for λ.
  out = g;
  if (constraintsCount_ == 0) return;
  const Eigen::VectorXd w = lambda_ - c / mu_.load();
  out.noalias() -= j.transpose() * w;
}

// Needs mutex_ held exclusively and hasGradient_ set. The objective gradient and the Jacobian are
// stored apart from the gradient of L, so that after a change of λ or μ they are only recombined
// and no derivative is evaluated again.
void NLPaLagAdapter::fillDerivatives() {
  if (derivativesValid_) return;
  objectiveGradient_ = Eigen::VectorXd::Zero(dimension_);
  underlying_->evaluateObjectiveGradient(*currentPoint_, objectiveGradient_, getDiffParameters());
  if (constraintsCount_ > 0) {
    jacobian_ = GradientMatrix(constraintsCount_, dimension_);
    underlying_->evaluateConstraintsGradients(*currentPoint_, jacobian_, getDiffParameters());
  }
  derivativesValid_ = true;
  gradientValid_ = false;
}

void NLPaLagAdapter::evaluateObjectiveGradient(const Eigen::VectorXd& x, Eigen::VectorXd& out,
                                               const DiffParameters& parameters) {
  if (!hasGradient_) chain::throwShouldNotAsk();
  // With framed derivatives the cached gradient is not reused even at the current point: the
  // underlying adapter is asked with the caller's parameters.
  if (!framedDerivatives_) {
    SharedLock lock(mutex_);
    if (gradientValid_ && samePoint(x, *currentPoint_)) {
      out = *gradient_;
      return;
    }
  }
  Eigen::VectorXd g = Eigen::VectorXd::Zero(dimension_);
  underlying_->evaluateObjectiveGradient(x, g, parameters);
  GradientMatrix j;
  Eigen::VectorXd c;
  if (constraintsCount_ > 0) {
    j = GradientMatrix(constraintsCount_, dimension_);
    underlying_->evaluateConstraintsGradients(x, j, parameters);
    c.resize(constraintsCount_);
    // The values are needed as well as the derivatives, because c at x enters the weights λ − c/μ.
    underlying_->evaluateConstraints(x, c);
  }
  SharedLock lock(mutex_);
  gradientAt(x, g, j, c, out);
}

ConstVectorPtr NLPaLagAdapter::objectiveGradient() {
  if (!hasGradient_) chain::throwShouldNotAsk();
  UpgradeLock lock(mutex_);
  if (!gradientValid_) {
    UpgradeToUnique write(lock);
    fillValues(false);
    fillDerivatives();
    // A new vector is made for each recomputation, so pointers handed out earlier keep their old
    // contents.
    auto g = std::make_shared<Eigen::VectorXd>();
    gradientAt(*currentPoint_, objectiveGradient_, jacobian_, values_.c, *g);
    gradient_ = g;
    gradientValid_ = true;
  }
  return gradient_;
}

int NLPaLagAdapter::objectiveEvaluationsCount() { return underlying_->objectiveEvaluationsCount(); }
int NLPaLagAdapter::objectiveGradientEvaluationsCount() { return underlying_->objectiveGradientEvaluationsCount(); }

// ---- penalty and multipliers ----

Eigen::VectorXd NLPaLagAdapter::multipliers() const {
  SharedLock lock(mutex_);
  return lambda_;
}

double NLPaLagAdapter::penalty() const { return mu_.load(); }

void NLPaLagAdapter::setPenalty(double mu) {
  bool changed = false;
  {
    UpgradeLock lock(mutex_);
    changed = !(mu == mu_.load());
    if (changed) {
      UpgradeToUnique write(lock);
      mu_.store(mu);
      // Values and derivatives do not depend on μ and stay valid. Without constraints L is just f,
      // so even its cache survives.
      if (constraintsCount_ > 0) lagrangianValid_ = gradientValid_ = false;
    }
  }
  // Done after mutex_ is released: preparePreconditioner locks it exclusively and would block
  // forever under the lock above. The Hessian approximation describes the curvature of the old L
  // and cannot be carried over.
  if (changed) {
    hessians_.resetObjective();
    preparePreconditioner();
  }
}

// Takes μ proportional to ‖c‖²/|f|, so that the penalty term is in proportion to the objective.
// With f = 50, ‖c‖ = 10 and scaling 0.1, e is 2 and μ is 0.2 if the limits allow it. A start with
// c = 0 gives the minimal penalty.
void NLPaLagAdapter::initializePenalty(double scaling, double minimal, double maximal) {
  if (constraintsCount_ == 0) {
    setPenalty(minimal);
    return;
  }
  double a = 0.0;
  double e = 0.0;
  {
    UniqueLock lock(mutex_);
    fillValues(false);
    a = std::abs(values_.f);
    // When f is about zero, |λᵀc| serves as the reference size; if that vanishes too, ‖c‖ alone is
    // used, which avoids the division by zero.
    if (isZero(a)) a = std::abs(lambda_.dot(values_.c));
    const double norm = values_.c.norm();
    e = isZero(a) ? norm : norm * norm / a;
  }
  setPenalty(std::max(minimal, std::min(maximal, scaling * e)));
}

void NLPaLagAdapter::estimateMultipliers() {
  if (constraintsCount_ == 0 || !hasGradient_) return;
  {
    UniqueLock lock(mutex_);
    if (constraintsCount_ > kMaximalEstimatedMultipliers) {
      lambda_.setZero();
    } else {
      fillDerivatives();
      const Eigen::SparseMatrix<double> J = jacobian_;
      // Normal equations of the least-squares problem min ‖g − Jᵀλ‖, that is J Jᵀ λ = J g. For one
      // constraint with gradient (1,1) and g = (2,4) this reads 2λ = 6, so λ = 3 and the remainder
      // (−1,1) is orthogonal to the constraint gradient. If the factorization fails, λ keeps its
      // previous value.
      const Eigen::SparseMatrix<double> A = J * J.transpose();
      Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>, Eigen::Lower, Eigen::AMDOrdering<int>> ldlt(A);
      if (ldlt.info() == Eigen::Success) {
        const Eigen::VectorXd estimate = ldlt.solve(J * objectiveGradient_);
        // A nearly singular J Jᵀ gives huge multipliers: the previous ones are kept then.
        if (ldlt.info() == Eigen::Success && Numerics::isFinite(estimate.data(), static_cast<int>(estimate.size())) &&
            (estimate.size() == 0 || estimate.cwiseAbs().maxCoeff() <= kMaximalMultiplier))
          lambda_ = estimate;
      }
    }
    lagrangianValid_ = gradientValid_ = false;
  }
  // The preconditioner needs no refresh here, since it depends on the Jacobian and μ but not on λ.
  hessians_.resetObjective();
}

bool NLPaLagAdapter::updateMultipliers() {
  if (constraintsCount_ == 0) return false;
  // Must precede the lock, because the violation is read through residuals(), which takes mutex_
  // itself.
  const double v = constraintsViolation(false);
  double mu = 0.0;
  double largest = 0.0;
  {
    UniqueLock lock(mutex_);
    fillValues(false);
    // The new λ equals the weight vector of gradientAt, so g − Jᵀλ with the new multipliers is the
    // gradient L had before the update.
    lambda_ -= values_.c / mu_.load();
    lagrangianValid_ = gradientValid_ = false;
    mu = mu_.load();
    largest = lambda_.size() > 0 ? lambda_.cwiseAbs().maxCoeff() : 0.0;
  }
  hessians_.resetObjective();
  // max|c|/μ is the largest change of a multiplier in this update. The answer is true when it is
  // noticeable relative to the largest new multiplier, or to 1 if all are smaller. With λ = 2, c =
  // 0.5 and μ = 0.25 the change is 2, hence true.
  return v / mu > 1.1920928955078125e-07 * std::max(1.0, largest);
}

// Largest |c_j|, or with relative set the largest violation divided by its tolerance, where up to
// 1 is within tolerance. With both tolerances 0.01, c = −0.02 gives 2. Without tolerances the
// relative answer is 0.
double NLPaLagAdapter::constraintsViolation(bool relative) {
  if (constraintsCount_ == 0) return 0.0;
  const Eigen::VectorXd c = residuals();
  if (!relative) return c.size() > 0 ? c.cwiseAbs().maxCoeff() : 0.0;
  const ConstVectorPtr tu = underlying_->constraintsUpperTolerances();
  const ConstVectorPtr tl = underlying_->constraintsLowerTolerances();
  if (!tu || tu->size() == 0) return 0.0;
  const auto ratio = [](double violation, double tolerance) {
    // The side that is not violated counts 0, but NaN is passed on; a violation with zero
    // tolerance is infinite.
    if (!(violation > 0.0)) return std::isnan(violation) ? violation : 0.0;
    return tolerance > 0.0 ? violation / tolerance : std::numeric_limits<double>::infinity();
  };
  double worst = 0.0;
  for (int j = 0; j < c.size(); ++j) {
    const double r = std::max(ratio(c[j], (*tu)[j]), ratio(-c[j], (*tl)[j]));
    // Returned at once, since std::max(worst, r) would drop a NaN and hide the failed constraint.
    if (std::isnan(r)) return r;
    worst = std::max(worst, r);
  }
  return worst;
}

// ---- current point, frame and scheme ----

void NLPaLagAdapter::setCurrentPoint(const Eigen::VectorXd& x, bool keepFrame, int32_t frameArgument) {
  // The frame is moved before any lock is taken here. The bounds lock then comes before the point
  // lock; the opposite order in another method could deadlock with this one.
  if (!keepFrame) shiftFrame(x, framedDerivatives_, frameArgument);
  SharedLock bounds(boundsMutex());
  UniqueLock lock(mutex_);
  if (caches::moveCurrentPoint(currentPoint_, x, dimension_, *lowerBounds_, *upperBounds_)) {
    // All five flags fall together with the move, so no reader can combine the new point with old
    // values.
    valuesValid_ = uncertaintiesValid_ = derivativesValid_ = lagrangianValid_ = gradientValid_ = false;
  }
}

ConstVectorPtr NLPaLagAdapter::currentPoint() {
  SharedLock lock(mutex_);
  return currentPoint_;
}

void NLPaLagAdapter::setCurrentDesign(const DesignArchiveEntry& entry, int32_t frameArgument) {
  // Only the coordinates of the entry are used, and the frame stays where it is; values are
  // evaluated again when asked for.
  setCurrentPoint(entry.x, true, frameArgument);
}

// Values and L stay valid, since only derivatives depend on the frame and the scheme. It locks
// mutex_ itself, so callers must not hold it.
void NLPaLagAdapter::dropDerivatives() {
  UniqueLock lock(mutex_);
  derivativesValid_ = gradientValid_ = false;
}

void NLPaLagAdapter::resetFrame(double trust, bool keepFrameData) {
  resetFramedGradients(framedDerivatives_, trust, keepFrameData, [this] { dropDerivatives(); });
}

bool NLPaLagAdapter::shrinkFrameTrust() {
  return shrinkFramedGradientsTrust(framedDerivatives_, [this] { dropDerivatives(); });
}

void NLPaLagAdapter::setDiffScheme(EnumWrapper<DiffSchemeEnum> scheme, bool invalidateGradients) {
  if (getDiffScheme() == scheme) return;
  AdapterInterface::setDiffScheme(scheme, invalidateGradients);
  // Fully analytic gradients do not depend on the difference scheme and are kept.
  if (invalidateGradients && hasGradient_ && !hasAnalyticObjectiveGradient()) dropDerivatives();
}

// ---- state exchange ----

void NLPaLagAdapter::pushStateDown() {
  // The order matters: the slack adapter must have taken this state before it hands its own on to
  // the adapter below.
  underlying_->adoptState(*this);
  if (slack_) slack_->pushStateDown();
}

void NLPaLagAdapter::exportState(Eigen::VectorXd& x, Eigen::VectorXd& f, GradientMatrix& objectivesGradients,
                                 Eigen::VectorXd& c, GradientMatrix& constraintsGradients) {
  SharedLock lock(mutex_);
  x = *currentPoint_;
  if (valuesValid_) {
    // Exports the plain f and c with their derivatives, not L and its gradient, because the
    // receiver works in those terms. Parts that are not valid are left as given.
    f = Eigen::VectorXd::Constant(1, values_.f);
    if (constraintsCount_ > 0) c = values_.c;
  }
  if (derivativesValid_) {
    objectivesGradients.resize(1, dimension_);
    objectivesGradients.reserve(Eigen::VectorXi::Constant(1, dimension_));
    // Every entry is stored, zeros included, so the row has exactly the n entries reserved for it.
    for (int i = 0; i < dimension_; ++i) objectivesGradients.insert(0, i) = objectiveGradient_[i];
    objectivesGradients.makeCompressed();
    if (constraintsCount_ > 0) constraintsGradients = jacobian_;
  }
}

void NLPaLagAdapter::adoptState(AdapterInterface& other) {
  caches::ExportedState state(other);
  // Only the point is taken, and a state of another size is ignored; the other adapter's values
  // are not used.
  if (state.x.size() == dimension_) setCurrentPoint(state.x, false);
}

void NLPaLagAdapter::propagateFrameTrust() {
  underlying_->inheritFrameTrust(*this);
  if (slack_) slack_->propagateFrameTrust();
}

bool NLPaLagAdapter::tagCachedDesign(const Eigen::VectorXd& x, const Eigen::VectorXd& /*f*/, const Eigen::VectorXd& c,
                                     const DesignTag& tag, const DiffParameters& parameters) {
  // The f passed in is ignored, because the objective at this level is L while the underlying
  // adapter expects its own. This is also why tagCurrentDesign can pass empty vectors.
  const Values v = valuesAt(x, false);
  return underlying_->tagCachedDesign(x, Eigen::VectorXd::Constant(1, v.f), constraintsCount_ > 0 ? v.c : c, tag,
                                      parameters);
}

bool NLPaLagAdapter::tagCurrentDesign(const DesignTag& tag) {
  const Eigen::VectorXd x = *currentPoint();
  return tagCachedDesign(x, Eigen::VectorXd(), Eigen::VectorXd(), tag, getDiffParameters());
}

// ---- forwarded to the underlying adapter ----

void NLPaLagAdapter::collectScaleFactors(Eigen::VectorXd& coordinateFactors, Eigen::VectorXd& functionFactors) {
  if (coordinateFactors.size() == 0) coordinateFactors = Eigen::VectorXd::Ones(dimension_);
  if (functionFactors.size() == 0) functionFactors = Eigen::VectorXd::Ones(1);
  underlying_->collectScaleFactors(coordinateFactors, functionFactors);
}

// ---- preconditioner ----

void NLPaLagAdapter::preparePreconditioner() {
  // The objective gradient is taken with the Jacobian at the point: without one no solver
  // asks for the preconditioner.
  if (constraintsCount_ == 0 || constraintsCount_ > kMaximalEstimatedMultipliers || !hasGradient_) return;
  // The copy in use stays until the new one is taken, so that threads applying the
  // preconditioner meanwhile are not left without one.
  std::shared_ptr<const GradientMatrix> copy;
  {
    UniqueLock lock(mutex_);
    fillDerivatives();
    // A separate immutable copy, so later moves of the point do not change a preconditioner in
    // use. Its new address also tells firstSolverHook to factorize again.
    copy = std::make_shared<const GradientMatrix>(jacobian_);
  }
  std::unique_lock lock(preconditionerMutex_);
  preconditionerJacobian_ = std::move(copy);
}

bool NLPaLagAdapter::firstSolverHook(Eigen::VectorXd& v, ConstActiveSetPtr activeBounds) {
  if (constraintsCount_ == 0 || constraintsCount_ > kMaximalEstimatedMultipliers || !hasGradient_) return false;
  std::shared_lock lock(preconditionerMutex_);
  if (!preconditionerJacobian_) return false;
  PreconditionerWorkspace& w = workspaces_.local();
  const double mu = mu_.load();
  // The factorization is reused while the Jacobian copy, μ and the active bounds are unchanged.
  // Comparing the Jacobian by pointer is enough, because the workspace shares ownership and the
  // address cannot be reused meanwhile.
  if (!(w.factorization && w.source == preconditionerJacobian_ && w.mu == mu && sameRecords(w.records, activeBounds))) {
    // Cleared first, so that a failed factorization leaves nothing behind that a later call could
    // take for valid.
    w = PreconditionerWorkspace{};
    GradientMatrix D = *preconditionerJacobian_;
    if (activeBounds && !activeBounds->empty()) {
      // Columns of coordinates at active bounds are zeroed, so the correction Dᵀy is zero there
      // and v keeps its entries in those coordinates.
      std::vector<char> fixed(static_cast<size_t>(dimension_), 0);
      for (const auto& record : *activeBounds)
        if (record.first >= 0 && record.first < dimension_) fixed[static_cast<size_t>(record.first)] = 1;
      for (int i = 0; i < D.outerSize(); ++i)
        for (GradientMatrix::InnerIterator it(D, i); it; ++it)
          if (fixed[static_cast<size_t>(it.col())]) it.valueRef() = 0.0;
    }
    Eigen::SparseMatrix<double, Eigen::ColMajor, int> M = D * D.transpose();
    Eigen::SparseMatrix<double, Eigen::ColMajor, int> shift(constraintsCount_, constraintsCount_);
    shift.setIdentity();
    M += kPreconditionerFloor * shift;
    auto factorization = std::make_shared<PreconditionerFactorization>();
    bool factorized = false;
    double step = mu;
    // The shifts add up: the diagonal gets μ, then 11μ, then 111μ in total. The first attempt is
    // the intended matrix; each further one is easier to factorize but weakens the correction.
    for (int k = 0; k < kPreconditionerAttempts && !factorized; ++k, step *= 10.0) {
      M += step * shift;
      factorization->compute(M);
      factorized = factorization->info() == Eigen::Success;
    }
    if (!factorized) {
      logWarning(LoggerManager::getLogger(LoggingFacilityEnum::Adapters), getLoggerData(),
                 "Too large number of diagonal shifts in ALag preconditioner");
      return false;
    }
    // The requested μ is stored, not the enlarged shift, so the next call with the same penalty
    // finds its workspace. D is kept because applying the preconditioner needs it on both sides of
    // the solve.
    w = {activeBounds, preconditionerJacobian_, mu, std::make_shared<const GradientMatrix>(std::move(D)),
         std::move(factorization)};
  }
  // Apart from the small floor and extra shifts, this applies (I + DᵀD/μ)⁻¹ to v through the
  // Woodbury identity, with a solve of size m instead of n. For D = (1,0), μ = 0.25 and v = (5,3),
  // y = 5/1.25 = 4 and v becomes (1,3).
  const Eigen::VectorXd y = w.factorization->solve(*w.reduced * v);
  v -= w.reduced->transpose() * y;
  return true;
}

}  // namespace qx::opt
