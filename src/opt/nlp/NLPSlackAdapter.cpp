/*
 * Presents a constrained problem as one whose rows are all equalities with zero bounds. A row
 * whose bounds differ gets an extra variable, its slack, boxed by the row's bounds; a row with
 * equal bounds has that constant subtracted instead. The constructor copies the underlying
 * adapter's state, picks row scales, appends the slacks and fills the caches. Later calls cut a
 * point down to the underlying variables, evaluate there and convert the result, or answer from a
 * cache when the point is the current one. Exporting and tagging convert back. Validity flags
 * under mutexes tell which caches hold for the current point.
 */
#include "opt/nlp/NLPSlackAdapter.h"

#include "opt/adapter/AdapterCaches.h"
#include "opt/adapter/DenseHessianUpdaters.h"
#include "opt/adapter/LimitedMemoryHessianUpdaters.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/nlp/ConstraintScaling.h"

#include <boost/thread/locks.hpp>

#include <cmath>

namespace qx::opt {

namespace {

const std::string kPrefix = "/Adapters/";
// Relative tolerance of the bound comparisons below. Both add 1 to the magnitude before
// multiplying, so it acts as an absolute tolerance near zero.
constexpr double kZero = 2.220446049250313e-12;

using SharedLock = boost::shared_lock<qx::opt::SharedMutex>;
using UniqueLock = boost::unique_lock<qx::opt::SharedMutex>;
using UpgradeLock = boost::upgrade_lock<qx::opt::SharedMutex>;
using UpgradeToUnique = boost::upgrade_to_unique_lock<qx::opt::SharedMutex>;

using caches::makePrivate;
using caches::samePoint;

// The allowed gap grows with the smaller magnitude: around 0 it is about 2.2e-12, around 1000
// about 2.2e-9. The constructor uses this to decide whether a row is an equality or needs a slack.
bool nearlyEqual(double a, double b) { return (std::min(std::abs(a), std::abs(b)) + 1.0) * kZero >= std::abs(a - b); }
// A bound that is not the "no bound" value ±3.4028234663852886e38 (within relative kZero).
bool present(double bound, double infinity) {
  // The caller passes the signed value, negative for a lower bound and positive for an upper one.
  // The min keeps the tolerance finite even if the bound itself is infinite.
  return !((std::min(std::abs(bound), kOptimizerInfinity) + 1.0) * kZero >= std::abs(bound - infinity));
}

// Writes the entries of m into out: out's own entries are zeroed first, then every entry
// of m is written (missing positions inserted); an empty out takes m's shape.
void writeInto(const GradientMatrix& m, GradientMatrix& out) {
  // Stored zeros count as entries, so a matrix that carries a pattern of zeros keeps that pattern
  // and takes the longer path below.
  if (out.nonZeros() == 0) {
    out = m;
    return;
  }
  if (out.rows() < m.rows() || out.cols() < m.cols()) {
    // The matrix only grows, so a larger out keeps its extra rows and columns.
    out.conservativeResize(std::max(out.rows(), m.rows()), std::max(out.cols(), m.cols()));
  }
  for (int i = 0; i < out.outerSize(); ++i) {
    for (GradientMatrix::InnerIterator it(out, i); it; ++it) {
      // Columns beyond those of m are left as they are. Zeroing the others first matters for
      // positions that out stores and m lacks, which would otherwise keep values from an earlier
      // point.
      if (it.col() < m.cols()) it.valueRef() = 0.0;
    }
  }
  for (int i = 0; i < m.outerSize(); ++i) {
    for (GradientMatrix::InnerIterator it(m, i); it; ++it) out.coeffRef(it.row(), it.col()) = it.value();
  }
}

}  // namespace

// ---- construction ----

NLPSlackAdapter::NLPSlackAdapter(std::shared_ptr<OptionsList> options, std::shared_ptr<NLPAdapterInterface> underlying,
                                 bool acceptOfferedState)
    : underlying_(std::move(underlying)), acceptOfferedState_(acceptOfferedState) {
  // dimension_ starts at the underlying size and grows by one for each slack appended below, while
  // underlyingDimension_ stays fixed and marks where the slacks begin.
  underlyingDimension_ = dimension_ = underlying_->dimension();
  const int n = underlyingDimension_;
  // These are copies because they are extended by the slack entries further down, which must not
  // reach the underlying adapter's own vectors.
  Eigen::VectorXd point = *underlying_->currentPoint();
  VariableTypes types = *underlying_->variablesTypes();
  Eigen::VectorXd lower = *underlying_->lowerBounds();
  Eigen::VectorXd upper = *underlying_->upperBounds();
  Eigen::VectorXd resolution = *underlying_->variablesResolution();
  Eigen::VectorXd tolerance = *underlying_->variablesTolerance();
  constraintsCount_ = underlying_->constraintsNumber();
  const int m = constraintsCount_;
  objectiveTolerance_ = underlying_->objectiveTolerance();

  setUnderlyingAdapter(underlying_);
  if (underlying_->getDiffScheme() != getDiffScheme())
    AdapterInterface::setDiffScheme(underlying_->getDiffScheme(), false);
  if (underlying_->isDiffSchemeFixed()) markDiffSchemeFixed(true);
  activeConstraints_ = std::make_shared<ActiveSet>();

  const int maxSize = options->getInt(kPrefix + "matrix_hessian_max_size");
  const int memory = options->getInt(kPrefix + "hessian_memory_length");
  Eigen::VectorXd values;
  if (m > 0) {
    Eigen::VectorXd lowerTolerances = *underlying_->constraintsLowerTolerances();
    Eigen::VectorXd upperTolerances = *underlying_->constraintsUpperTolerances();
    values = *underlying_->constraintsValues();
    if (underlying_->hasConstraintsUncertainties()) {
      constraintUncertainties_ = std::make_shared<Eigen::VectorXd>(*underlying_->constraintsUncertainties());
    }
    Eigen::VectorXd cl = *underlying_->constraintsLowerBounds();
    Eigen::VectorXd cu = *underlying_->constraintsUpperBounds();
    scales_ = Eigen::VectorXd::Ones(m);
    if (options->getBool(kPrefix + "allow_slack_rescaling")) {
      const double M = options->getDouble(kPrefix + "slack_rescaling_maximal_value");
      for (int j = 0; j < m; ++j) {
        // A row is scaled down only when its starting value exceeds M in magnitude. With M = 100,
        // a value of 250 gives a scale of 2.5 and a value of 40 gives 1. A NaN ratio also falls
        // back to 1, so it cannot spread into the bounds.
        const double q = std::abs(values[j]) / M;
        const double s = std::isnan(q) ? 1.0 : std::max(q, 1.0);
        scales_[j] = s;
        if (s == 1.0) continue;
        // A side without a bound is skipped, because rescaling the "no bound" value would turn it
        // into an ordinary finite bound.
        if (present(cl[j], -kOptimizerInfinity)) {
          rescaleConstraintSide(cl[j], lowerTolerances[j], s);
        }
        if (present(cu[j], kOptimizerInfinity)) {
          rescaleConstraintSide(cu[j], upperTolerances[j], s);
        }
      }
    }
    // From here on values, uncertainties, bounds and slacks share the scaled units; scales_ is
    // kept to convert back to the underlying ones.
    values.array() /= scales_.array();
    if (constraintUncertainties_) constraintUncertainties_->array() /= scales_.array();
    constraintsLowerTolerances_ = std::make_shared<const Eigen::VectorXd>(lowerTolerances);
    constraintsUpperTolerances_ = std::make_shared<const Eigen::VectorXd>(upperTolerances);
    constraintsLinearity_ = std::make_shared<const LinearityTypes>(*underlying_->constraintsLinearity());
    // With both bounds at zero each row is an equality, so the active set can be built once and
    // holds for any point.
    for (int j = 0; j < m; ++j) activeConstraints_->emplace_back(j, ActiveConstraintTypeEnum::ACTIVE_CONSTRAINT_BOTH);
    slackPositions_.resize(static_cast<size_t>(m));
    for (int j = 0; j < m; ++j) {
      if (nearlyEqual(cl[j], cu[j])) {
        // One integer encodes both kinds of row: a positive entry is the slack's variable index,
        // zero or a negative one is the negated index into equalityValues_. With two underlying
        // variables and row bounds [0,5], [1,1] and [3,3], the entries are 2, 0 and -1. This
        // relies on at least one underlying variable, since a slack at index 0 would read as an
        // equality.
        slackPositions_[static_cast<size_t>(j)] = -static_cast<int>(equalityValues_.size());
        // The two bounds may still differ within the tolerance, so the midpoint is taken as the
        // target.
        equalityValues_.push_back((cl[j] + cu[j]) * 0.5);
      } else {
        slackPositions_[static_cast<size_t>(j)] = dimension_++;
        types.emplace_back(DesignVariableTypeEnum::CONTINUOUS);
      }
    }
    const int N = dimension_;
    point.conservativeResize(N);
    lower.conservativeResize(N);
    upper.conservativeResize(N);
    resolution.conservativeResize(N);
    tolerance.conservativeResize(N);
    // conservativeResize leaves the new tail uninitialised. Resolution and tolerance of the slacks
    // stay at this zero, while their box and start value are set in the next loop.
    for (int i = n; i < N; ++i) point[i] = lower[i] = upper[i] = resolution[i] = tolerance[i] = 0.0;
    for (int j = 0; j < m; ++j) {
      const int k = slackPositions_[static_cast<size_t>(j)];
      if (k <= 0) continue;
      lower[k] = cl[j];
      upper[k] = cu[j];
      // The slack starts at the row's value if that is within the bounds, which makes the
      // converted row zero. With bounds [0,3], a value of 2 gives slack 2 and residual 0, and a
      // value of 5 gives slack 3 and residual 2.
      point[k] = caches::clip(values[j], lower[k], upper[k]);
    }
    zeroBounds_ = std::make_shared<const Eigen::VectorXd>(Eigen::VectorXd::Zero(m));
  }
  currentPoint_ = std::make_shared<Eigen::VectorXd>(point);
  setVariableBounds(types, lower, upper, resolution, tolerance);
  const int N = dimension_;
  if (m > 0) {
    // This has to follow the slack loop, which needs the plain scaled values and sets the slack
    // entries of point that are subtracted here.
    toSlackValues(point, values);
    constraintValues_ = std::make_shared<Eigen::VectorXd>(values);
    constraintValuesValid_ = true;
    if (underlying_->hasConstraintsGradients()) {
      // The new matrix has no entries, so jacobianAt gives it the full pattern, slack columns
      // included. A null pointer later means that the underlying adapter offers no constraint
      // gradients.
      constraintGradients_ = std::make_shared<GradientMatrix>(m, N);
      jacobianAt(point, *constraintGradients_, getDiffParameters());
      constraintGradientsValid_ = true;
    }
    const bool unity = options->getBool(kPrefix + "initial_constraint_hessian_is_unity");
    const double accuracy = std::abs(constraintsDerivativeAccuracy());
    // The size that counts is N with the slacks, so a problem with many inequality rows can move
    // to the limited-memory updater although its underlying dimension is below the limit.
    if (N <= maxSize) {
      hessians_.constraints = std::make_shared<DenseSR1updater>(m, N, accuracy, false, unity);
    } else {
      hessians_.constraints = std::make_shared<LSR1updater>(m, N, memory, accuracy, false, unity);
    }
  }
  objectiveLinearity_ = underlying_->objectiveLinearity();
  objectiveValue_ = underlying_->currentObjectiveValue();
  objectiveValueValid_ = true;
  if (underlying_->objectiveIsUncertain()) {
    objectiveUncertainty_ = underlying_->currentObjectiveUncertainty();
    objectiveUncertaintyValid_ = true;
  }
  if (underlying_->hasObjectiveGradient()) {
    Eigen::VectorXd g(n);
    underlying_->evaluateObjectiveGradient(point.head(n), g, getDiffParameters());
    // The slack part stays zero because the objective does not depend on the slacks.
    objectiveGradient_ = std::make_shared<Eigen::VectorXd>(Eigen::VectorXd::Zero(N));
    objectiveGradient_->head(n) = g;
    objectiveGradientValid_ = true;
  }
  const double accuracy = std::abs(derivativeAccuracy());
  if (N > maxSize) {
    hessians_.objective = std::make_shared<LBFGSupdater>(1, N, memory, accuracy, false, false, false);
  } else {
    hessians_.objective = std::make_shared<DenseBFGSupdater>(1, N, accuracy, false, false, false);
  }
  // A start state with a non-finite objective or gradient, or an objective beyond
  // kOptimizerInfinity, ends construction with an exception instead of seeding the caches.
  bool valid = AdapterConstraintsInterface::isStateValid(true) && std::isfinite(objectiveValue_) &&
               std::abs(objectiveValue_) <= kOptimizerInfinity;
  if (valid && objectiveGradient_) {
    valid = Numerics::isFinite(objectiveGradient_->data(), static_cast<int>(objectiveGradient_->size()));
  }
  if (!valid) throw NaN_Inf_Problem("Construction failed");
  // One flag covers both kinds of gradient: it is set as soon as either the objective's or the
  // constraints' gradients are framed, and the frame methods below pass it on.
  framedDerivatives_ =
      (underlying_->hasObjectiveGradient() && underlying_->hasFramedObjectiveGradient()) ||
      (m >= 1 && underlying_->hasConstraintsGradients() && underlying_->hasFramedConstraintsGradients());
}

NLPSlackAdapter::~NLPSlackAdapter() = default;

// The slacks sit behind the underlying variables, so the leading entries are the underlying point.
// A shorter x is returned whole instead of being read past its end.
Eigen::VectorXd NLPSlackAdapter::head(const Eigen::VectorXd& x) const {
  return x.head(std::min<Eigen::Index>(x.size(), underlyingDimension_));
}

// Works in place on values that are already scaled, and c must hold one entry per row. A slack
// index beyond the end of point counts as 0. For an equality row, -k is the index of its constant.
void NLPSlackAdapter::toSlackValues(const Eigen::VectorXd& point, Eigen::VectorXd& c) const {
  for (int j = 0; j < constraintsCount_; ++j) {
    const int k = slackPositions_[static_cast<size_t>(j)];
    c[j] -= k > 0 ? (k < point.size() ? point[k] : 0.0) : equalityValues_[static_cast<size_t>(-k)];
  }
}

// Exact inverse of the scaling and toSlackValues, up to rounding, provided point is the one c was
// computed at. With scale 2 and slack 3, an underlying value of 10 becomes 10/2 - 3 = 2, and 2 *
// (2 + 3) gives 10 again.
void NLPSlackAdapter::toUnderlyingValues(const Eigen::VectorXd& point, Eigen::VectorXd& c) const {
  for (int j = 0; j < constraintsCount_; ++j) {
    const int k = slackPositions_[static_cast<size_t>(j)];
    c[j] =
        scales_[j] * (c[j] + (k > 0 ? (k < point.size() ? point[k] : 0.0) : equalityValues_[static_cast<size_t>(-k)]));
  }
}

void NLPSlackAdapter::valuesAt(const Eigen::VectorXd& x, Eigen::VectorXd& values, Eigen::VectorXd* uncertainties) {
  // Uncertainties are evaluated together with the values, at the same point.
  const Eigen::VectorXd xn = head(x);
  underlying_->evaluateConstraints(xn, values);
  // Scaling comes before the slack is subtracted, because slacks and equality constants are stored
  // in scaled units.
  values.array() /= scales_.array();
  if (uncertainties) {
    underlying_->evaluateConstraintsUncertainties(xn, *uncertainties);
    // Uncertainties are scaled but not shifted: subtracting an exactly known slack does not change
    // them.
    uncertainties->array() /= scales_.array();
  }
  toSlackValues(x, values);
}

// Evaluates the underlying Jacobian at the leading part of x, divides each row by its scale and
// adds the slack column. With two variables, scale 2, an underlying row (4, 6) and its slack at
// index 2, the result is (2, 3, -1).
void NLPSlackAdapter::jacobianAt(const Eigen::VectorXd& x, GradientMatrix& out, const DiffParameters& parameters) {
  GradientMatrix j(constraintsCount_, underlyingDimension_);
  underlying_->evaluateConstraintsGradients(head(x), j, parameters);
  GradientMatrix result(constraintsCount_, dimension_);
  Eigen::VectorXi sizes(constraintsCount_);
  for (int r = 0; r < constraintsCount_; ++r) {
    // Counting starts at 1 to leave room for the slack entry, so the inserts below find reserved
    // space.
    Eigen::Index count = 1;
    for (GradientMatrix::InnerIterator it(j, r); it; ++it) ++count;
    sizes[r] = static_cast<int>(count);
  }
  result.reserve(sizes);
  for (int r = 0; r < constraintsCount_ && r < j.outerSize(); ++r) {
    for (GradientMatrix::InnerIterator it(j, r); it; ++it) {
      if (it.col() < underlyingDimension_) result.insert(r, it.col()) = it.value() / scales_[r];
    }
    const int k = slackPositions_[static_cast<size_t>(r)];
    // The row is the scaled value minus its slack, so its derivative by that slack is -1 whatever
    // the scale. Equality rows have no slack and get no such entry.
    if (k > 0) result.insert(r, k) = -1.0;
  }
  result.makeCompressed();
  writeInto(result, out);
}

// ---- objective ----

double NLPSlackAdapter::objectiveValue(const Eigen::VectorXd& x) {
  {
    // The shared lock keeps the flag and the value consistent while the point is compared. Both
    // locks are released before the underlying evaluation, whose result for another point is not
    // stored.
    SharedLock lock(objectiveValuesMutex());
    if (objectiveValueValid_) {
      SharedLock point(currentPointMutex());
      if (samePoint(x, *currentPoint_)) return objectiveValue_;
    }
  }
  return underlying_->objectiveValue(head(x));
}

double NLPSlackAdapter::currentObjectiveValue() {
  // The upgrade lock lets other readers in while the flag is checked, but admits one upgrader at a
  // time, so concurrent callers do not evaluate the same point twice.
  UpgradeLock lock(objectiveValuesMutex());
  if (!objectiveValueValid_) {
    UpgradeToUnique write(lock);
    SharedLock point(currentPointMutex());
    objectiveValue_ = underlying_->objectiveValue(head(*currentPoint_));
    // The flag is set after the evaluation, so an exception from the underlying adapter leaves the
    // cache marked as invalid.
    objectiveValueValid_ = true;
  }
  return objectiveValue_;
}

double NLPSlackAdapter::objectiveUncertainty(const Eigen::VectorXd& x) {
  {
    SharedLock lock(objectiveValuesMutex());
    if (objectiveUncertaintyValid_) {
      SharedLock point(currentPointMutex());
      if (samePoint(x, *currentPoint_)) return objectiveUncertainty_;
    }
  }
  return underlying_->objectiveUncertainty(head(x));
}

// The uncertainty has its own flag, separate from the value's, though both are guarded by the same
// mutex. Asking for one does not fill the other.
double NLPSlackAdapter::currentObjectiveUncertainty() {
  UpgradeLock lock(objectiveValuesMutex());
  if (!objectiveUncertaintyValid_) {
    UpgradeToUnique write(lock);
    SharedLock point(currentPointMutex());
    objectiveUncertainty_ = underlying_->objectiveUncertainty(head(*currentPoint_));
    objectiveUncertaintyValid_ = true;
  }
  return objectiveUncertainty_;
}

void NLPSlackAdapter::evaluateObjectiveGradient(const Eigen::VectorXd& x, Eigen::VectorXd& out,
                                                const DiffParameters& parameters) {
  // Framed gradients skip the cache, so the caller's parameters reach the underlying adapter even
  // at the current point.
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
  Eigen::VectorXd g = Eigen::VectorXd::Zero(underlyingDimension_);
  underlying_->evaluateObjectiveGradient(head(x), g, parameters);
  // out is replaced as a whole and gets this adapter's dimension, with zeros for the slacks.
  out = Eigen::VectorXd::Zero(dimension_);
  out.head(underlyingDimension_) = g;
}

ConstVectorPtr NLPSlackAdapter::objectiveGradient() {
  if (!objectiveGradient_) return underlying_->objectiveGradient();  // the underlying's own refusal
  UpgradeLock lock(objectiveGradientMutex());
  if (!objectiveGradientValid_) {
    UpgradeToUnique write(lock);
    // Earlier callers may still hold this vector through the pointer returned below, so this step
    // has to come before the first write.
    makePrivate(objectiveGradient_, dimension_);
    SharedLock point(currentPointMutex());
    Eigen::VectorXd g = Eigen::VectorXd::Zero(underlyingDimension_);
    underlying_->evaluateObjectiveGradient(head(*currentPoint_), g, getDiffParameters());
    objectiveGradient_->setZero();
    objectiveGradient_->head(underlyingDimension_) = g;
    objectiveGradientValid_ = true;
  }
  return objectiveGradient_;
}

// With rows present the hook is declined, as v would be in the space extended by slacks. Without
// rows both adapters have the same dimension, and v can be passed on unchanged.
bool NLPSlackAdapter::firstSolverHook(Eigen::VectorXd& v, ConstActiveSetPtr activeBounds) {
  if (constraintsCount_ > 0) return false;
  return underlying_->firstSolverHook(v, std::move(activeBounds));
}
bool NLPSlackAdapter::secondSolverHook(Eigen::MatrixXd& directions, ConstActiveSetPtr activeBounds) {
  if (constraintsCount_ > 0) return false;
  return underlying_->secondSolverHook(directions, std::move(activeBounds));
}

// ---- constraints ----

void NLPSlackAdapter::evaluateConstraints(const Eigen::VectorXd& x, Eigen::VectorXd& out) {
  if (constraintsCount_ <= 0) return AdapterConstraintsInterface::evaluateConstraints(x, out);
  const caches::PointCache cache{constraintValuesMutex(), constraintValuesValid_, constraintValues_,
                                 currentPointMutex(), currentPoint_};
  if (caches::copyIfAtPoint(cache, x, out)) return;
  out.resize(constraintsCount_);
  valuesAt(x, out, nullptr);
}

ConstVectorPtr NLPSlackAdapter::constraintsValues() {
  if (constraintsCount_ <= 0) return AdapterConstraintsInterface::constraintsValues();
  const caches::PointCache cache{constraintValuesMutex(), constraintValuesValid_, constraintValues_,
                                 currentPointMutex(), currentPoint_};
  // Uncertainties are filled in the same pass as the values because one flag,
  // constraintValuesValid_, vouches for both. Filling the values alone would leave uncertainties
  // of an older point marked as valid.
  return caches::filledAtPoint(cache, constraintsCount_, [this](const Eigen::VectorXd& at, Eigen::VectorXd& values) {
    if (constraintUncertainties_) {
      makePrivate(constraintUncertainties_, constraintsCount_);
      valuesAt(at, values, constraintUncertainties_.get());
    } else {
      valuesAt(at, values, nullptr);
    }
  });
}

void NLPSlackAdapter::evaluateConstraintsUncertainties(const Eigen::VectorXd& x, Eigen::VectorXd& out) {
  if (constraintsCount_ <= 0 || !constraintUncertainties_) return underlying_->evaluateConstraintsUncertainties(x, out);
  {
    SharedLock lock(constraintValuesMutex());
    if (constraintValuesValid_) {
      SharedLock point(currentPointMutex());
      if (samePoint(x, *currentPoint_)) {
        out = *constraintUncertainties_;
        return;
      }
    }
  }
  // The values are computed along with the uncertainties and then discarded; the cache is not
  // touched for a point other than the current one.
  Eigen::VectorXd values(constraintsCount_);
  out.resize(constraintsCount_);
  valuesAt(x, values, &out);
}

ConstVectorPtr NLPSlackAdapter::constraintsUncertainties() {
  if (constraintsCount_ <= 0 || !constraintUncertainties_) return underlying_->constraintsUncertainties();
  // Called for its side effect: it brings the uncertainties up to date with the values. It must
  // come before the lock below, since it takes the same mutex itself.
  constraintsValues();
  SharedLock lock(constraintValuesMutex());
  return constraintUncertainties_;
}

void NLPSlackAdapter::evaluateConstraintsGradients(const Eigen::VectorXd& x, GradientMatrix& out,
                                                   const DiffParameters& parameters) {
  if (constraintsCount_ <= 0) return AdapterConstraintsInterface::evaluateConstraintsGradients(x, out, parameters);
  if (constraintGradients_ && !hasFramedConstraintsGradients()) {
    SharedLock lock(constraintGradientsMutex());
    if (constraintGradientsValid_) {
      SharedLock point(currentPointMutex());
      if (samePoint(x, *currentPoint_)) {
        // Copying through writeInto keeps the sparsity pattern a caller has already set up in out,
        // instead of replacing the matrix.
        writeInto(*constraintGradients_, out);
        return;
      }
    }
  }
  jacobianAt(x, out, parameters);
}

ConstGradientPtr NLPSlackAdapter::constraintsGradients() {
  if (constraintsCount_ <= 0 || !constraintGradients_) return underlying_->constraintsGradients();
  UpgradeLock lock(constraintGradientsMutex());
  if (!constraintGradientsValid_) {
    UpgradeToUnique write(lock);
    makePrivate(constraintGradients_);
    // On a sparse matrix this removes the entries, so jacobianAt then takes over the fresh
    // Jacobian with its own pattern instead of merging it into the old one.
    constraintGradients_->setZero();
    SharedLock point(currentPointMutex());
    jacobianAt(*currentPoint_, *constraintGradients_, getDiffParameters());
    constraintGradientsValid_ = true;
  }
  return constraintGradients_;
}

ConstVectorPtr NLPSlackAdapter::constraintsLowerTolerances() {
  if (constraintsCount_ <= 0) return AdapterConstraintsInterface::constraintsLowerTolerances();
  return constraintsLowerTolerances_;
}
ConstVectorPtr NLPSlackAdapter::constraintsUpperTolerances() {
  if (constraintsCount_ <= 0) return AdapterConstraintsInterface::constraintsUpperTolerances();
  return constraintsUpperTolerances_;
}
// The row's real bounds have moved into the box of its slack, or into equalityValues_, so what is
// left on both sides is zero.
ConstVectorPtr NLPSlackAdapter::constraintsLowerBounds() {
  if (constraintsCount_ <= 0) return AdapterConstraintsInterface::constraintsLowerBounds();
  return zeroBounds_;
}
ConstVectorPtr NLPSlackAdapter::constraintsUpperBounds() {
  if (constraintsCount_ <= 0) return AdapterConstraintsInterface::constraintsUpperBounds();
  return zeroBounds_;
}
// Writable row bounds are refused: the zeros are part of the reformulation, and the real limits
// are found in the variable box.
VectorPtr NLPSlackAdapter::mutableConstraintsLowerBounds() { chain::throwShouldNotAsk(); }
VectorPtr NLPSlackAdapter::mutableConstraintsUpperBounds() { chain::throwShouldNotAsk(); }
ConstLinearityTypesPtr NLPSlackAdapter::constraintsLinearity() {
  if (constraintsCount_ <= 0) return AdapterConstraintsInterface::constraintsLinearity();
  SharedLock lock(constraintBoundsMutex());
  return constraintsLinearity_;
}

// The values and the tolerance do not matter here: equality rows count as active on both sides
// even when they are violated.
void NLPSlackAdapter::activeConstraints(const Eigen::VectorXd& /*c*/, ActiveSet& out, double /*tolerance*/) {
  out = *activeConstraints_;
}
ConstActiveSetPtr NLPSlackAdapter::currentActiveConstraints(double /*tolerance*/) { return activeConstraints_; }

// This and the other regulator calls change nothing. They report success only when there are no
// rows, which tells a caller with rows that nothing was relaxed.
bool NLPSlackAdapter::applyConstraintsRegulators(const Eigen::VectorXd& /*regulators*/) {
  return constraintsCount_ == 0;
}
bool NLPSlackAdapter::regulateConstraints(const Eigen::VectorXd& /*c*/, double /*minimal*/, double /*maximal*/) {
  return constraintsCount_ == 0;
}
bool NLPSlackAdapter::reduceConstraintsRegulators() { return constraintsCount_ == 0; }
double NLPSlackAdapter::constraintRegulator(int /*index*/) { return 0.0; }
double NLPSlackAdapter::maximalConstraintRegulator() { return 0.0; }
void NLPSlackAdapter::removeConstraintsRegulators() {}
bool NLPSlackAdapter::fixActiveConstraints(double /*width*/, double /*tolerance*/) { return constraintsCount_ == 0; }
// No bounds are ever saved here, which is why restoring them has nothing to do.
bool NLPSlackAdapter::hasSavedConstraintsBounds() { return false; }
void NLPSlackAdapter::restoreConstraintsBounds() {}

// ---- current point, frame and scheme ----

void NLPSlackAdapter::clearCaches() {
  // Resets the flags alone and keeps the buffers for the next fill. It takes no lock itself, so it
  // has to run while the cache mutexes are held.
  objectiveValueValid_ = objectiveUncertaintyValid_ = objectiveGradientValid_ = false;
  constraintValuesValid_ = constraintGradientsValid_ = false;
}

void NLPSlackAdapter::setCurrentPoint(const Eigen::VectorXd& x, bool keepFrame, int32_t frameArgument) {
  // The frame is shifted before the new point is stored, and not at all when the caller wants to
  // keep it.
  if (!keepFrame) shiftFrame(x, framedDerivatives_, frameArgument);
  caches::setCurrentPoint(pointCachesMutexes(), currentPoint_, x, dimension_, *lowerBounds_, *upperBounds_,
                          [this] { clearCaches(); });
}

ConstVectorPtr NLPSlackAdapter::currentPoint() {
  SharedLock lock(currentPointMutex());
  return currentPoint_;
}

void NLPSlackAdapter::setCurrentDesign(const DesignArchiveEntry& entry, int32_t frameArgument) {
  setCurrentPoint(entry.x, true, frameArgument);
  SharedLock point(currentPointMutex());
  // The entry's responses belong to entry.x, so they are used only if the point that was actually
  // stored matches it.
  if (!samePoint(*currentPoint_, entry.x)) return;
  if (entry.f.size() == 1) {
    UpgradeLock lock(objectiveValuesMutex());
    // A value that is already valid wins over the one from the archive. The constraint values
    // below are taken without conversion, so entry.c must already be in the scaled form with
    // slacks subtracted.
    if (!objectiveValueValid_) {
      UpgradeToUnique write(lock);
      objectiveValue_ = entry.f[0];
      objectiveValueValid_ = true;
    }
  }
  // Values only: the uncertainties share the flag and would stay unknown.
  if (constraintsCount_ > 0 && entry.c.size() == constraintsCount_ && !constraintUncertainties_) {
    caches::adoptValuesIfInvalid(constraintValuesMutex(), constraintsCount_, entry.c, constraintValues_,
                                 constraintValuesValid_);
  }
}

// Invalidates both gradients but leaves the function values, which do not depend on the frame.
// Resetting the frame and shrinking its trust both use it as their callback.
void NLPSlackAdapter::dropGradientCaches() {
  caches::dropGradientCaches(objectiveGradientMutex(), constraintGradientsMutex(),
                             [this] { constraintGradientsValid_ = objectiveGradientValid_ = false; });
}

void NLPSlackAdapter::resetFrame(double trust, bool keepFrameData) {
  resetFramedGradients(framedDerivatives_, trust, keepFrameData, [this] { dropGradientCaches(); });
}

bool NLPSlackAdapter::shrinkFrameTrust() {
  return shrinkFramedGradientsTrust(framedDerivatives_, [this] { dropGradientCaches(); });
}

void NLPSlackAdapter::setDiffScheme(EnumWrapper<DiffSchemeEnum> scheme, bool invalidateGradients) {
  if (getDiffScheme() == scheme) return;
  AdapterInterface::setDiffScheme(scheme, invalidateGradients);
  if (!invalidateGradients) return;
  // Analytic gradients do not depend on the difference scheme, so their caches survive the change.
  // The others are marked for recomputation.
  if (hasObjectiveGradient() && !hasAnalyticObjectiveGradient()) {
    UniqueLock lock(objectiveGradientMutex());
    objectiveGradientValid_ = false;
  }
  if (constraintsCount_ > 0 && hasConstraintsGradients() && !hasAnalyticConstraintsGradients()) {
    UniqueLock lock(constraintGradientsMutex());
    constraintGradientsValid_ = false;
  }
}

// ---- state exchange ----

void NLPSlackAdapter::exportState(Eigen::VectorXd& x, Eigen::VectorXd& f, GradientMatrix& objectivesGradients,
                                  Eigen::VectorXd& c, GradientMatrix& constraintsGradients) {
  // All five locks are held together so that the exported parts belong to the same point. Outputs
  // whose cache is not valid are left untouched, which the receiver can recognise by their size.
  SharedLock objective(objectiveValuesMutex()), gradient(objectiveGradientMutex()),
      constraints(constraintValuesMutex()), constraintGradients(constraintGradientsMutex()), point(currentPointMutex());
  const int n = underlyingDimension_;
  x = currentPoint_->head(n);
  if (objectiveValueValid_) f = Eigen::VectorXd::Constant(1, objectiveValue_);
  if (objectiveGradientValid_ && objectiveGradient_) {
    objectivesGradients.resize(1, n);
    objectivesGradients.reserve(Eigen::VectorXi::Constant(1, n));
    for (int i = 0; i < n; ++i) objectivesGradients.insert(0, i) = (*objectiveGradient_)[i];
    objectivesGradients.makeCompressed();
  }
  if (constraintsCount_ > 0 && constraintValuesValid_) {
    c = *constraintValues_;
    // The slack values are needed to undo the shift, so the full current point is passed, although
    // x above carries just its leading part.
    toUnderlyingValues(*currentPoint_, c);
  }
  if (constraintsCount_ > 0 && constraintGradientsValid_ && constraintGradients_) {
    GradientMatrix j(constraintsCount_, n);
    for (int r = 0; r < constraintGradients_->outerSize(); ++r) {
      for (GradientMatrix::InnerIterator it(*constraintGradients_, r); it; ++it) {
        // Drops the slack columns and undoes the scale: a cached row (2, 3, -1) with scale 2 is
        // exported as (4, 6).
        if (it.col() < n) j.insert(r, it.col()) = scales_[r] * it.value();
      }
    }
    j.makeCompressed();
    constraintsGradients = std::move(j);
  }
}

void NLPSlackAdapter::adoptState(AdapterInterface& other) {
  caches::ExportedState state(other);
  // The offered point must have this adapter's full dimension, slacks included. Otherwise the
  // state is ignored.
  if (state.x.size() != dimension_) return;
  // Unless the adapter was built to accept any offer, a negative comparison result leaves the
  // current state as it is.
  if (!acceptOfferedState_ && compareDesigns(state.x, state.f, state.c) < 0) return;
  const bool withGradient =
      objectiveGradient_ && state.objectivesGradients.rows() == 1 && state.objectivesGradients.cols() == dimension_;
  const bool withConstraintGradients = constraintsCount_ > 0 && constraintGradients_ != nullptr;
  caches::PointCachesLock lock(pointCachesMutexes());
  caches::adoptPoint(currentPoint_, state.x, dimension_, *lowerBounds_, *upperBounds_);
  // Clearing comes after the point is replaced and before the adoption, so whatever the offered
  // state lacks is recomputed on demand instead of being kept from the old point.
  clearCaches();
  if (state.f.size() == 1) {
    objectiveValue_ = state.f[0];
    objectiveValueValid_ = true;
  }
  if (withGradient) {
    makePrivate(objectiveGradient_, dimension_);
    // The offered gradient is sparse, so positions it does not store must read as zero.
    objectiveGradient_->setZero();
    for (int k = 0; k < state.objectivesGradients.outerSize(); ++k) {
      for (GradientMatrix::InnerIterator it(state.objectivesGradients, k); it; ++it) {
        (*objectiveGradient_)[it.col()] = it.value();
      }
    }
    objectiveGradientValid_ = true;
  }
  // Values only when no uncertainties are kept with them (they share the flag).
  const Eigen::VectorXd values = constraintUncertainties_ ? Eigen::VectorXd() : state.c;
  caches::adoptResponses(constraintsCount_, dimension_, values, state.constraintsGradients, withConstraintGradients,
                         {constraintValues_, constraintValuesValid_, constraintGradients_, constraintGradientsValid_});
}

// The underlying adapter knows its designs by unscaled values without slacks, so x and c are
// converted first. The slacks are read from x, which must therefore be the point c belongs to. A c
// of another size is passed on unchanged.
bool NLPSlackAdapter::tagCachedDesign(const Eigen::VectorXd& x, const Eigen::VectorXd& f, const Eigen::VectorXd& c,
                                      const DesignTag& tag, const DiffParameters& parameters) {
  Eigen::VectorXd converted = c;
  if (constraintsCount_ > 0 && c.size() == constraintsCount_) toUnderlyingValues(x, converted);
  return underlying_->tagCachedDesign(head(x), f, converted, tag, parameters);
}

// Uses the getters, so values missing at the current point are evaluated first and the tag is
// given to a complete design.
bool NLPSlackAdapter::tagCurrentDesign(const DesignTag& tag) {
  const Eigen::VectorXd x = *currentPoint();
  const Eigen::VectorXd f = Eigen::VectorXd::Constant(1, currentObjectiveValue());
  const Eigen::VectorXd c = constraintsCount_ > 0 ? Eigen::VectorXd(*constraintsValues()) : Eigen::VectorXd();
  return tagCachedDesign(x, f, c, tag, getDiffParameters());
}

// ---- forwarded to the underlying adapter ----

bool NLPSlackAdapter::isInitialDesign(const Eigen::VectorXd& x) { return underlying_->isInitialDesign(head(x)); }

void NLPSlackAdapter::collectScaleFactors(Eigen::VectorXd& coordinateFactors, Eigen::VectorXd& functionFactors) {
  // Empty vectors are given neutral factors of 1, while factors already filled in by the caller
  // are kept as the starting state.
  if (coordinateFactors.size() == 0) coordinateFactors = Eigen::VectorXd::Ones(dimension_);
  if (functionFactors.size() == 0) functionFactors = Eigen::VectorXd::Ones(1);
  Eigen::VectorXd head = Eigen::VectorXd::Ones(underlyingDimension_);
  underlying_->collectScaleFactors(head, functionFactors);
  const Eigen::Index k = std::min<Eigen::Index>(head.size(), coordinateFactors.size());
  // Only the underlying variables receive factors, and slack entries keep what they had. With two
  // variables, one slack and underlying factors (10, 0.1), an empty input becomes (10, 0.1, 1).
  coordinateFactors.head(k) = head.head(k);
}

}  // namespace qx::opt
