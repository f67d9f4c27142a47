/*
 * Turns a mixed-integer nonlinear problem into the search for the point nearest to a target,
 * measured by squared distance over the integer variables. A point z is the underlying x followed
 * by one continuous variable t, which bounds the underlying objective from above and is itself
 * limited by the cutoff. The rows are the underlying constraints, then f(x) − t ≤ 0, then an
 * optional limit on the distance. Evaluations split z, ask the underlying adapter and assemble the
 * rows. Values and Jacobian at the current point are cached behind validity flags, which a change
 * of point clears.
 */
#include "opt/mip/NLPAdapterFP.h"

#include "opt/adapter/AdapterCaches.h"
#include "opt/adapter/DenseHessianUpdaters.h"
#include "opt/adapter/LimitedMemoryHessianUpdaters.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/common/UserProblemInterface.h"

#include <boost/thread/locks.hpp>

#include <cmath>

namespace qx::opt {

namespace {
const std::string kPrefix = "/Adapters/";
// Serves as the open side of a bound and as the largest objective magnitude accepted at the start.
constexpr double kFltMax = 3.4028234663852886e38;
// Resolution and tolerance of the added variable t.
constexpr double kTiny = 2.220446049250313e-12;
using SharedLock = boost::shared_lock<qx::opt::SharedMutex>;
using UniqueLock = boost::unique_lock<qx::opt::SharedMutex>;
using UpgradeLock = boost::upgrade_lock<qx::opt::SharedMutex>;
using UpgradeToUnique = boost::upgrade_to_unique_lock<qx::opt::SharedMutex>;
using caches::makePrivate;
using caches::samePoint;
}  // namespace

NLPAdapterFP::NLPAdapterFP(std::shared_ptr<OptionsList> options, std::shared_ptr<NLPAdapterInterface> underlying,
                           const Eigen::VectorXd& target, double cutoff, double maxDistance)
    : underlying_(std::move(underlying)), cutoff_(cutoff) {
  // The parameter has been moved from, so the constructor body works through the member. The
  // pointer must not be null.
  NLPAdapterInterface& u = *underlying_;
  n_ = u.dimension();
  const Eigen::VectorXd lower = *u.lowerBounds(), upper = *u.upperBounds();
  // A target of the right size is clamped into the box, so 7 in [0, 5] becomes 5. Another size,
  // such as an empty vector, selects the underlying current point instead.
  target_ = target.size() == n_ ? Eigen::VectorXd(target.cwiseMax(lower).cwiseMin(upper))
                                : Eigen::VectorXd(*u.currentPoint());
  // −1 stands for no distance row; zero, negative and NaN arguments end there. The limit applies
  // to the squared distance, so 4 lets a single integer variable move by 2.
  maxDistance_ = maxDistance > 0 ? maxDistance : -1.0;
  m_ = u.constraintsNumber();
  setUnderlyingAdapter(underlying_);
  // No gradients are stored yet, so the scheme is taken over without invalidating anything.
  if (u.getDiffScheme() != getDiffScheme()) AdapterInterface::setDiffScheme(u.getDiffScheme(), false);
  if (u.isDiffSchemeFixed()) markDiffSchemeFixed(true);
  const double f0 = u.currentObjectiveValue();
  // The qualified call runs that class's own isStateValid, not an override. A start that is not
  // finite or is too large is refused before the target is evaluated.
  if (!u.AdapterConstraintsInterface::isStateValid(false) || !std::isfinite(f0) || std::abs(f0) > kFltMax)
    throw NaN_Inf_Problem("Invalid input state");
  const double fTarget = u.objectiveValue(target_);
  Eigen::VectorXd lo(n_ + 1), up(n_ + 1);
  lo << lower, -kFltMax;
  up << upper, cutoff_;
  lowerBounds_ = std::make_shared<Eigen::VectorXd>(lo);
  upperBounds_ = std::make_shared<Eigen::VectorXd>(up);
  VariableTypes types = *u.variablesTypes();
  for (int i = 0; i < n_; ++i)
    if (types[size_t(i)] == INTEGER) integerIndices_.push_back(i);
  // Without integer variables the distance would be zero everywhere and the problem would have
  // nothing to minimize.
  if (integerIndices_.empty()) throw InvalidProblem("No integer variables found");
  if (u.integerRelaxationType() == INTEGER_RELAXATION_NONE)
    throw InvalidProblem("Expecting support for integer relaxation");
  // t goes last and is continuous, so the collected integer indices are valid in both x and z.
  types.emplace_back(CONTINUOUS);
  variablesTypes_ = std::make_shared<VariableTypes>(types);
  Eigen::VectorXd resolution(n_ + 1), tolerance(n_ + 1);
  resolution << *u.variablesResolution(), kTiny;
  tolerance << *u.variablesTolerance(), kTiny;
  variablesResolution_ = std::make_shared<const Eigen::VectorXd>(resolution);
  variablesTolerance_ = std::make_shared<const Eigen::VectorXd>(tolerance);
  Eigen::VectorXd z(n_ + 1);
  // t starts as low as the objective row allows, but not above the cutoff. With cutoff 10,
  // f(target) = 8 gives t = 8 and a row value of 0; f(target) = 12 gives t = 10 and a violated row
  // of 2.
  z << target_, std::min(cutoff_, fTarget);
  currentPoint_ = std::make_shared<Eigen::VectorXd>(z);

  // Row order: 0 to m_ − 1 underlying constraints, m_ the objective row, m_ + 1 the distance row
  // if there is one. The other methods index by this layout.
  N_ = m_ + 1 + (maxDistance_ > 0 ? 1 : 0);
  // The added rows keep zero tolerances; the underlying rows take over their own below.
  Eigen::VectorXd lt = Eigen::VectorXd::Zero(N_), ut = Eigen::VectorXd::Zero(N_);
  Eigen::VectorXd cl(N_), cu(N_);
  LinearityTypes linearity;
  if (m_ > 0) {
    lt.head(m_) = *u.constraintsLowerTolerances();
    ut.head(m_) = *u.constraintsUpperTolerances();
    cl.head(m_) = *u.constraintsLowerBounds();
    cu.head(m_) = *u.constraintsUpperBounds();
    linearity = *u.constraintsLinearity();
  }
  cl[m_] = -kFltMax;
  cu[m_] = 0.0;
  // Subtracting t is linear, so this row is as nonlinear as the underlying objective.
  linearity.emplace_back(u.objectiveLinearity());
  if (maxDistance_ > 0) {
    cl[m_ + 1] = -kFltMax;
    cu[m_ + 1] = maxDistance_;
    linearity.emplace_back(ExternalUserProblemEnums::QUADRATIC);
  }
  lowerTolerances_ = std::make_shared<const Eigen::VectorXd>(lt);
  upperTolerances_ = std::make_shared<const Eigen::VectorXd>(ut);
  constraintsLower_ = std::make_shared<Eigen::VectorXd>(cl);
  constraintsUpper_ = std::make_shared<Eigen::VectorXd>(cu);
  linearity_ = std::make_shared<const LinearityTypes>(linearity);
  values_ = std::make_shared<Eigen::VectorXd>(Eigen::VectorXd::Zero(N_));
  // The query reads m_ and underlying_, both set by now. From here on a null uncertainties_ means
  // that there are none to compute.
  if (hasConstraintsUncertainties()) uncertainties_ = std::make_shared<Eigen::VectorXd>(Eigen::VectorXd::Zero(N_));
  const bool withGradients = (m_ == 0 || u.hasConstraintsGradients()) && u.hasObjectiveGradient();
  // Storage exists when each source has gradients; a null gradients_ later means that no Jacobian
  // can be asked for.
  if (withGradients) gradients_ = std::make_shared<GradientMatrix>(N_, n_ + 1);
  const int maxSize = options->getInt(kPrefix + "matrix_hessian_max_size");
  const int memory = options->getInt(kPrefix + "hessian_memory_length");
  const bool unity = options->getBool(kPrefix + "initial_constraint_hessian_is_unity");
  const double s = constraintsDerivativeAccuracy();
  // Above the size limit the limited-memory updater replaces the dense one. The dense updater gets
  // the magnitude of the accuracy, the other its signed value.
  if (maxSize < n_)
    hessians_.constraints = std::make_shared<LSR1updater>(N_, n_ + 1, memory, s, false, unity);
  else
    hessians_.constraints = std::make_shared<DenseSR1updater>(N_, n_ + 1, std::abs(s), false, unity);
  framed_ = withGradients && ((m_ > 0 && u.hasFramedConstraintsGradients()) || u.hasFramedObjectiveGradient());
}

NLPAdapterFP::~NLPAdapterFP() = default;

Eigen::VectorXd NLPAdapterFP::bestFeasiblePoint() const {
  // The copy is made under the lock because an evaluation may replace the point meanwhile. It is
  // empty until a feasible point has been seen, and holds t as its last entry.
  std::lock_guard<std::mutex> lock(bestMutex_);
  return bestPoint_;
}

double NLPAdapterFP::distance(const Eigen::VectorXd& z) const {
  double phi = 0.0;
  // Continuous variables and t do not count. For integer targets (2, 3), the point (3, 1) gives 1
  // + 4 = 5.
  for (const int i : integerIndices_) phi += (z[i] - target_[i]) * (z[i] - target_[i]);
  return phi;
}

// Fills the rows at z and, when u is given, their uncertainties. It also records the feasible
// point nearest to the target, so evaluating has a lasting effect even when the caller drops the
// values.
void NLPAdapterFP::valuesAt(const Eigen::VectorXd& z, Eigen::VectorXd& c, Eigen::VectorXd* u) {
  const Eigen::VectorXd x = z.head(n_);
  c.resize(N_);
  if (m_ > 0) {
    Eigen::VectorXd head(m_);
    underlying_->evaluateConstraints(x, head);
    c.head(m_) = head;
  }
  c[m_] = underlying_->objectiveValue(x) - z[n_];
  if (maxDistance_ > 0) c[m_ + 1] = distance(z);
  if (u) {
    // The distance row is computed here from z alone, so its uncertainty stays zero.
    u->setZero(N_);
    if (m_ > 0 && underlying_->hasConstraintsUncertainties()) {
      Eigen::VectorXd head(m_);
      underlying_->evaluateConstraintsUncertainties(x, head);
      u->head(m_) = head;
    }
    if (underlying_->objectiveIsUncertain()) (*u)[m_] = underlying_->objectiveUncertainty(x);
  }
  if (areConstraintsFeasible(c, 1.0)) {
    const double d = distance(z);
    std::lock_guard<std::mutex> lock(bestMutex_);
    // The first feasible point is kept whatever its distance, and later ones must be strictly
    // nearer; a tie keeps the earlier one. The mutex keeps the point and its distance together.
    if (bestPoint_.size() == 0 || d < bestDistance_) {
      bestPoint_ = z;
      bestDistance_ = d;
    }
  }
}

// Builds the Jacobian from triplets, with rows in the same order as valuesAt, and moves the
// finished matrix into out.
void NLPAdapterFP::jacobianAt(const Eigen::VectorXd& z, GradientMatrix& out, const DiffParameters& parameters) {
  const Eigen::VectorXd x = z.head(n_);
  std::vector<Eigen::Triplet<double, int32_t>> entries;
  if (m_ > 0) {
    GradientMatrix j(m_, n_);
    underlying_->evaluateConstraintsGradients(x, j, parameters);
    for (int r = 0; r < j.outerSize(); ++r)
      for (GradientMatrix::InnerIterator it(j, r); it; ++it) entries.emplace_back(r, int(it.col()), it.value());
  }
  Eigen::VectorXd g = Eigen::VectorXd::Zero(n_);
  underlying_->evaluateObjectiveGradient(x, g, parameters);
  // Zeros are entered too, so the objective row has the same stored pattern at each point.
  for (int i = 0; i < n_; ++i) entries.emplace_back(m_, i, g[i]);
  // The derivative of f(x) − t with respect to t.
  entries.emplace_back(m_, n_, -1.0);
  if (maxDistance_ > 0) {
    Eigen::VectorXd d = Eigen::VectorXd::Zero(n_);
    // Derivative of the squared distance: target 2 and z 3.5 give 3. Entries of continuous
    // variables remain zero.
    for (const int i : integerIndices_) d[i] = 2 * (z[i] - target_[i]);
    for (int i = 0; i < n_; ++i) entries.emplace_back(m_ + 1, i, d[i]);
  }
  GradientMatrix result(N_, n_ + 1);
  result.setFromTriplets(entries.begin(), entries.end());
  result.makeCompressed();
  out = std::move(result);
}

// Drops the flags and keeps the storage for the next fill. It takes no lock itself; adoptState
// calls it while holding the cache locks.
void NLPAdapterFP::clearCaches() { valuesValid_ = gradientsValid_ = false; }

// ---- objective ----

EnumWrapper<LinearityTypeEnum> NLPAdapterFP::objectiveLinearity() { return ExternalUserProblemEnums::QUADRATIC; }
// The distance needs no underlying evaluation, so the objective has no cache.
double NLPAdapterFP::objectiveValue(const Eigen::VectorXd& z) { return distance(z); }
double NLPAdapterFP::currentObjectiveValue() { return distance(*currentPoint()); }
void NLPAdapterFP::evaluateObjectiveGradient(const Eigen::VectorXd& z, Eigen::VectorXd& out, const DiffParameters&) {
  out = Eigen::VectorXd::Zero(n_ + 1);
  for (const int i : integerIndices_) out[i] = 2 * (z[i] - target_[i]);
}
ConstVectorPtr NLPAdapterFP::objectiveGradient() {
  auto g = std::make_shared<Eigen::VectorXd>();
  evaluateObjectiveGradient(*currentPoint(), *g, getDiffParameters());
  return g;
}
// The Hessian is offered through the products below, not as a matrix.
ConstMatrixPtr NLPAdapterFP::objectiveHessian() { chain::throwShouldNotAsk(); }
ConstMatrixPtr NLPAdapterFP::objectiveInverseHessian() { chain::throwShouldNotAsk(); }
void NLPAdapterFP::multiplyByObjectiveHessian(Eigen::VectorXd& v) {
  Eigen::VectorXd r = Eigen::VectorXd::Zero(v.size());
  // The Hessian is diagonal, with 2 at the integer variables and 0 elsewhere, so the entries of
  // continuous variables and of t vanish.
  for (const int i : integerIndices_) r[i] = 2 * v[i];
  v = r;
}
void NLPAdapterFP::multiplyByObjectiveInverseHessian(Eigen::VectorXd& v) {
  Eigen::VectorXd r = Eigen::VectorXd::Zero(v.size());
  // The Hessian is singular, so this is its pseudo-inverse: integer entries are halved and the
  // others become zero. Applying both products gives back the integer part of v.
  for (const int i : integerIndices_) r[i] = 0.5 * v[i];
  v = r;
}

// ---- constraints ----

ConstVectorPtr NLPAdapterFP::constraintsLowerBounds() {
  SharedLock lock(constraintBoundsMutex());
  return constraintsLower_;
}
ConstVectorPtr NLPAdapterFP::constraintsUpperBounds() {
  SharedLock lock(constraintBoundsMutex());
  return constraintsUpper_;
}
VectorPtr NLPAdapterFP::mutableConstraintsLowerBounds() {
  UniqueLock lock(constraintBoundsMutex());
  // The exclusive lock covers the replacement of the pointer, which the getters read under a
  // shared lock.
  makePrivate(constraintsLower_, N_);
  return constraintsLower_;
}
VectorPtr NLPAdapterFP::mutableConstraintsUpperBounds() {
  UniqueLock lock(constraintBoundsMutex());
  makePrivate(constraintsUpper_, N_);
  return constraintsUpper_;
}
// Without underlying constraints only the added rows remain, so the underlying adapter is not
// asked about constraints. The queries below treat m_ == 0 in the same way.
bool NLPAdapterFP::constraintsAvailable() { return m_ == 0 || underlying_->constraintsAvailable(); }
bool NLPAdapterFP::areConstraintsSmooth() {
  return (m_ == 0 || underlying_->areConstraintsSmooth()) && underlying_->objectiveIsSmooth();
}

void NLPAdapterFP::evaluateConstraints(const Eigen::VectorXd& z, Eigen::VectorXd& out) {
  const caches::PointCache cache{constraintValuesMutex(), valuesValid_, values_, currentPointMutex(), currentPoint_};
  // A hit at the current point saves the underlying evaluation. A miss is evaluated directly and
  // not stored, since the cache belongs to the current point.
  if (caches::copyIfAtPoint(cache, z, out)) return;
  valuesAt(z, out, nullptr);
}

ConstVectorPtr NLPAdapterFP::constraintsValues() {
  const caches::PointCache cache{constraintValuesMutex(), valuesValid_, values_, currentPointMutex(), currentPoint_};
  return caches::filledAtPoint(cache, N_, [this](const Eigen::VectorXd& at, Eigen::VectorXd& values) {
    // Values and uncertainties come from one evaluation, so they belong to the same point and
    // share one validity flag.
    if (uncertainties_) {
      makePrivate(uncertainties_, N_);
      valuesAt(at, values, uncertainties_.get());
    } else {
      valuesAt(at, values, nullptr);
    }
  });
}

bool NLPAdapterFP::hasConstraintsUncertainties() {
  return (m_ > 0 && underlying_->hasConstraintsUncertainties()) || underlying_->objectiveIsUncertain();
}
void NLPAdapterFP::evaluateConstraintsUncertainties(const Eigen::VectorXd& z, Eigen::VectorXd& out) {
  // The row values are computed along the way and dropped.
  Eigen::VectorXd values;
  valuesAt(z, values, &out);
}
ConstVectorPtr NLPAdapterFP::constraintsUncertainties() {
  if (!uncertainties_) return std::make_shared<const Eigen::VectorXd>(Eigen::VectorXd::Zero(N_));
  // This call fills the uncertainties as a side effect; reading them first could return those of
  // an earlier point.
  constraintsValues();
  SharedLock lock(constraintValuesMutex());
  return uncertainties_;
}

bool NLPAdapterFP::hasConstraintsGradients() {
  // The Jacobian mixes constraint and objective rows, so both sources must have gradients. For
  // framed gradients below, one framed source is enough.
  return (m_ == 0 || underlying_->hasConstraintsGradients()) && underlying_->hasObjectiveGradient();
}
bool NLPAdapterFP::hasAnalyticConstraintsGradients() {
  return (m_ == 0 || underlying_->hasAnalyticConstraintsGradients()) && underlying_->hasAnalyticObjectiveGradient();
}
bool NLPAdapterFP::hasFramedConstraintsGradients() {
  return (m_ > 0 && underlying_->hasFramedConstraintsGradients()) || underlying_->hasFramedObjectiveGradient();
}

void NLPAdapterFP::evaluateConstraintsGradients(const Eigen::VectorXd& z, GradientMatrix& out,
                                                const DiffParameters& parameters) {
  // Framed gradients bypass the cache and are computed anew for the given parameters.
  if (gradients_ && !hasFramedConstraintsGradients()) {
    SharedLock lock(constraintGradientsMutex());
    if (gradientsValid_) {
      // The gradient lock is taken before the point lock, as in constraintsGradients; reversing
      // the order in one place could deadlock.
      SharedLock point(currentPointMutex());
      if (samePoint(z, *currentPoint_)) {
        out = *gradients_;
        return;
      }
    }
  }
  jacobianAt(z, out, parameters);
}

ConstGradientPtr NLPAdapterFP::constraintsGradients() {
  if (!gradients_) chain::throwShouldNotAsk();
  // One thread at a time can hold upgrade ownership, so testing the flag and filling the matrix
  // cannot interleave with another fill. Plain readers are shut out only during the upgrade.
  UpgradeLock lock(constraintGradientsMutex());
  if (!gradientsValid_) {
    UpgradeToUnique write(lock);
    makePrivate(gradients_);
    // Holding the point lock through the evaluation keeps the Jacobian tied to the point it was
    // computed at.
    SharedLock point(currentPointMutex());
    jacobianAt(*currentPoint_, *gradients_, getDiffParameters());
    gradientsValid_ = true;
  }
  return gradients_;
}

// ---- coordinates ----

void NLPAdapterFP::setCurrentPoint(const Eigen::VectorXd& z, bool keepFrame, int32_t frameArgument) {
  // The frame is shifted while the old point is still current, unless the caller wants to keep it.
  if (!keepFrame) shiftFrame(z, framed_, frameArgument);
  // The clearing step is passed in with the cache mutexes and the bounds, so values of the old
  // point are not served for the new one.
  caches::setCurrentPoint(pointCachesMutexes(), currentPoint_, z, n_ + 1, *lowerBounds_, *upperBounds_,
                          [this] { clearCaches(); });
}
ConstVectorPtr NLPAdapterFP::currentPoint() {
  SharedLock lock(currentPointMutex());
  return currentPoint_;
}
VariableTypesPtr NLPAdapterFP::variablesTypes() {
  SharedLock lock(boundsMutex());
  return variablesTypes_;
}
VectorPtr NLPAdapterFP::lowerBounds() {
  SharedLock lock(boundsMutex());
  return lowerBounds_;
}
VectorPtr NLPAdapterFP::upperBounds() {
  SharedLock lock(boundsMutex());
  return upperBounds_;
}
ConstVectorPtr NLPAdapterFP::variablesResolution() { return variablesResolution_; }
ConstVectorPtr NLPAdapterFP::variablesTolerance() { return variablesTolerance_; }

void NLPAdapterFP::resetFrame(double trust, bool keepFrameData) {
  // Only the Jacobian depends on the frame, so the cached values stay valid.
  resetFramedGradients(framed_, trust, keepFrameData, [this] {
    UniqueLock lock(constraintGradientsMutex());
    gradientsValid_ = false;
  });
}
bool NLPAdapterFP::shrinkFrameTrust() {
  return shrinkFramedGradientsTrust(framed_, [this] {
    UniqueLock lock(constraintGradientsMutex());
    gradientsValid_ = false;
  });
}
void NLPAdapterFP::setDiffScheme(EnumWrapper<DiffSchemeEnum> scheme, bool invalidateGradients) {
  // Setting the same scheme again changes nothing and keeps the Jacobian.
  if (getDiffScheme() == scheme) return;
  AdapterInterface::setDiffScheme(scheme, invalidateGradients);
  if (!invalidateGradients) return;
  UniqueLock lock(constraintGradientsMutex());
  gradientsValid_ = false;
}

// ---- base, archive, chain ----

bool NLPAdapterFP::submitQuery(OptimizationManagerInterface* manager, ProblemArchiveInterface* archive, bool final) {
  {
    // A refusal is final: once stopped_ is set, later queries answer false without asking the
    // underlying adapter. The lock is released before that call, so a long query does not hold it.
    std::lock_guard<std::mutex> lock(stopMutex_);
    if (stopped_) return false;
  }
  if (underlying_->submitQuery(manager, archive, final)) return true;
  std::lock_guard<std::mutex> lock(stopMutex_);
  stopped_ = true;
  return false;
}
void NLPAdapterFP::setCurrentDesign(const DesignArchiveEntry& entry, int32_t frameArgument) {
  setCurrentPoint(entry.x, true, frameArgument);
  // The stored rows are reused if they fit this layout. With uncertainties they are not, because
  // the shared flag would then vouch for uncertainties that were never computed.
  if (entry.c.size() != N_ || uncertainties_) return;
  SharedLock point(currentPointMutex());
  // The values belong to entry.x, so they are adopted only if the current point really is that
  // point.
  if (!samePoint(*currentPoint_, entry.x)) return;
  caches::adoptValuesIfInvalid(constraintValuesMutex(), N_, entry.c, values_, valuesValid_);
}

void NLPAdapterFP::exportState(Eigen::VectorXd& x, Eigen::VectorXd& f, GradientMatrix& objectivesGradients,
                               Eigen::VectorXd& c, GradientMatrix& constraintsGradients) {
  // The three locks are held together so that point, values and Jacobian describe one state.
  SharedLock constraints(constraintValuesMutex()), gradients(constraintGradientsMutex()), point(currentPointMutex());
  const Eigen::VectorXd& z = *currentPoint_;
  x = z.head(n_);
  if (valuesValid_) {
    c = values_->head(m_);
    // Adding t back to the objective row restores the underlying objective: a row of −0.5 with t =
    // 10 gives 9.5. Outputs whose cache is not valid are left as they were.
    f = Eigen::VectorXd::Constant(1, (*values_)[m_] + z[n_]);
  }
  if (gradientsValid_ && gradients_) {
    GradientMatrix j(m_, n_), g(1, n_);
    // Rows up to m_ are split into constraints and objective. The distance row and the column of t
    // are left out, because the exported state is in terms of x.
    for (int r = 0; r <= m_ && r < gradients_->outerSize(); ++r)
      for (GradientMatrix::InnerIterator it(*gradients_, r); it; ++it)
        if (it.col() < n_) (r < m_ ? j.insert(r, it.col()) : g.insert(0, it.col())) = it.value();
    j.makeCompressed();
    g.makeCompressed();
    constraintsGradients = std::move(j);
    objectivesGradients = std::move(g);
  }
}

void NLPAdapterFP::adoptState(AdapterInterface& other) {
  caches::ExportedState state(other);
  if (state.x.size() != n_ + 1) return;
  if (compareDesigns(state.x, state.f, state.c) < 0) return;
  caches::PointCachesLock lock(pointCachesMutexes());
  caches::adoptPoint(currentPoint_, state.x, n_ + 1, *lowerBounds_, *upperBounds_);
  // The flags are cleared before the responses are taken over; otherwise results of the old point
  // could pass as those of the new one.
  clearCaches();
  // With uncertainties an empty vector stands in for the values, so the next request computes both
  // together.
  const Eigen::VectorXd values = uncertainties_ ? Eigen::VectorXd() : state.c;
  caches::adoptResponses(N_, n_ + 1, values, state.constraintsGradients, gradients_ != nullptr,
                         {values_, valuesValid_, gradients_, gradientsValid_});
}

bool NLPAdapterFP::tagCachedDesign(const Eigen::VectorXd& z, const Eigen::VectorXd& f, const Eigen::VectorXd& c,
                                   const DesignTag& tag, const DiffParameters& parameters) {
  if (c.size() != N_) return false;
  // The underlying adapter knows designs by x and its own objective, so f, the distance here, is
  // not used and the objective is rebuilt as row plus t.
  const Eigen::VectorXd objective = Eigen::VectorXd::Constant(1, c[m_] + z[n_]);
  const Eigen::VectorXd constraints = m_ > 0 ? Eigen::VectorXd(c.head(m_)) : Eigen::VectorXd();
  return underlying_->tagCachedDesign(z.head(n_), objective, constraints, tag, parameters);
}

bool NLPAdapterFP::tagCurrentDesign(const DesignTag& tag) {
  const Eigen::VectorXd z = *currentPoint();
  // This evaluates the point if its values are not cached yet.
  const Eigen::VectorXd c = *constraintsValues();
  return tagCachedDesign(z, Eigen::VectorXd::Constant(1, distance(z)), c, tag, getDiffParameters());
}

int NLPAdapterFP::constraintsEvaluationsCount() {
  // Filling the rows asks for constraints and objective at the same x, so a sum would count one
  // design twice: 7 and 5 give 7, not 12.
  return std::max(underlying_->objectiveEvaluationsCount(), underlying_->constraintsEvaluationsCount());
}
int NLPAdapterFP::constraintsGradientsEvaluationsCount() {
  return std::max(underlying_->objectiveGradientEvaluationsCount(),
                  underlying_->constraintsGradientsEvaluationsCount());
}

}  // namespace qx::opt
