/*
 * Presents the local quadratic model around an underlying adapter's current point as a problem of
 * its own, whose unknown is the step from that point, optionally extended by one slack per
 * constraint. The constructor takes a snapshot of the bounds and the Jacobian, shifts, scales and
 * thins the rows, and chooses a start and a penalty. The objective gradient and the Hessian
 * products are still fetched from the underlying adapter and the updater at each evaluation, so
 * they fit the snapshot only while that adapter stays at the same point. Moving the step marks the
 * cached constraint values and gradient as stale, and the next query recomputes them under its
 * lock.
 */
#include "opt/qp/LocalQPAdapter.h"

#include "opt/adapter/AdapterCaches.h"
#include "opt/adapter/HessianUpdaterInterface.h"
#include "opt/common/LoggerManager.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>
#include <boost/thread/locks.hpp>

#include <algorithm>
#include <cmath>
#include <sstream>

namespace qx::opt {

namespace {

using SharedLock = boost::shared_lock<qx::opt::SharedMutex>;
using UniqueLock = boost::unique_lock<qx::opt::SharedMutex>;
using UpgradeLock = boost::upgrade_lock<qx::opt::SharedMutex>;
using UpgradeToUnique = boost::upgrade_to_unique_lock<qx::opt::SharedMutex>;

// A row whose largest entry is at or below this counts as zero; the same factor scales the ridge
// of the relaxed Hessian product.
constexpr double kNegligible = 2.220446049250313e-12;
// Used as a size limit: x * kFloatEpsilon > 1 holds once x exceeds 8388608. Both the row scaling
// and the penalty cap rely on it.
constexpr double kFloatEpsilon = 1.1920928955078125e-7;
constexpr double kRowTolerance = 2.220446049250313e-14;
const char* const kNoHessian = "Sub QP should not be asked for some Hessian information";

// The largest absolute entry of row i (0 for an empty row).
double rowMaximum(const GradientMatrix& matrix, int i) {
  double p = 0.0;
  for (GradientMatrix::InnerIterator it(matrix, i); it; ++it) p = std::max(p, std::abs(it.value()));
  return p;
}

// A private vector when somebody else holds the member.
void makeOwn(VectorPtr& member, Eigen::Index size) {
  // A new vector is uninitialised, so the caller must write every entry afterwards. Whoever holds
  // the old pointer keeps the old values, and a vector held by nobody else is reused in place.
  if (!member || member.use_count() > 1) member = std::make_shared<Eigen::VectorXd>(size);
}

}  // namespace

// A non-null scaling must have an entry for each original row; it receives the row factors and
// also enables the removal of zero rows. A positive relaxation adds the slacks, so the unknowns
// are n steps followed by m slacks.
LocalQPAdapter::LocalQPAdapter(std::shared_ptr<NLPAdapterInterface> adapter, const Eigen::VectorXd& initialStep,
                               std::shared_ptr<HessianUpdaterInterface> hessianUpdater, bool auxiliaryProblem,
                               double relaxation, Eigen::VectorXd* scaling)
    : logger_(LoggerManager::getLogger(LoggingFacilityEnum::SQPSolver)), adapter_(std::move(adapter)) {
  const int n = adapter_->dimension();
  int m = adapter_->constraintsNumber();
  relaxed_ = relaxation > 0.0;
  variablesNumber_ = n;
  constraintsNumber_ = m;
  dimension_ = relaxed_ ? n + m : n;
  const int N = dimension_;

  point_ = std::make_shared<Eigen::VectorXd>(Eigen::VectorXd::Zero(N));
  variablesTypes_ = std::make_shared<VariableTypes>(static_cast<size_t>(N), CONTINUOUS);
  objectiveGradient_ = std::make_shared<Eigen::VectorXd>(N);
  lowerBounds_ = std::make_shared<Eigen::VectorXd>(N);
  upperBounds_ = std::make_shared<Eigen::VectorXd>(N);
  coordinatesResolution_ = std::make_shared<const Eigen::VectorXd>(Eigen::VectorXd::Zero(N));
  coordinatesTolerance_ = std::make_shared<const Eigen::VectorXd>(Eigen::VectorXd::Zero(N));
  // Deep copies, because the row analysis below shifts and scales these bounds in place and must
  // not alter the underlying adapter's.
  constraintsLowerBounds_ = std::make_shared<Eigen::VectorXd>(
      m > 0 ? Eigen::VectorXd(*adapter_->constraintsLowerBounds()) : Eigen::VectorXd());
  constraintsUpperBounds_ = std::make_shared<Eigen::VectorXd>(
      m > 0 ? Eigen::VectorXd(*adapter_->constraintsUpperBounds()) : Eigen::VectorXd());
  auxiliaryProblem_ = auxiliaryProblem;

  setUnderlyingAdapter(adapter_);
  const LoggerDataPtr loggerData = getLoggerData();
  if (logs(logger_, LoggingLevelEnum::Trace, loggerData)) {
    qv::toolbox::text::ClassicStringStream text;
    text << "in LocalQPAdapter (relaxation " << relaxed_ << ", scaling " << (scaling != nullptr) << ")";
    logTrace(logger_, loggerData, text.str());
  }

  const ConstVectorPtr x = adapter_->currentPoint();
  const VectorPtr lowerX = adapter_->lowerBounds();
  const VectorPtr upperX = adapter_->upperBounds();
  // Bounds on x become bounds on the step: with x = 2 and bounds [0, 5] the step may range over
  // [-2, 3].
  for (int i = 0; i < n; ++i) {
    (*lowerBounds_)[i] = std::max(-kOptimizerInfinity, (*lowerX)[i] - (*x)[i]);
    (*upperBounds_)[i] = std::min(kOptimizerInfinity, (*upperX)[i] - (*x)[i]);
  }

  const ConstGradientPtr J = m > 0 ? adapter_->constraintsGradients() : std::make_shared<const GradientMatrix>(0, n);
  if (relaxed_) {
    // The slacks are free in sign, since one slack covers a violation of either side of its row.
    lowerBounds_->tail(m).setConstant(-kOptimizerInfinity);
    upperBounds_->tail(m).setConstant(kOptimizerInfinity);
    jacobian_ = std::make_shared<GradientMatrix>(m, N);
    Eigen::VectorXi counts(m);
    // One extra place per row for the slack's -1. Its column n + i lies behind all variable
    // columns, so each row is filled in ascending column order.
    for (int i = 0; i < m; ++i) counts[i] = static_cast<int>(J->innerVector(i).nonZeros()) + 1;
    if (m > 0) jacobian_->reserve(counts);
    for (int i = 0; i < m; ++i) {
      for (GradientMatrix::InnerIterator it(*J, i); it; ++it) jacobian_->insert(i, it.col()) = it.value();
      jacobian_->insert(i, n + i) = -1.0;
    }
    jacobian_->makeCompressed();
  } else {
    jacobian_ = std::make_shared<GradientMatrix>(*J);
  }

  hessianUpdater_ = std::move(hessianUpdater);
  removedConstraints_.assign(static_cast<size_t>(m), false);

  // Row analysis: shifted bounds, almost-zero rows, huge rows.
  const ConstVectorPtr c = m > 0 ? adapter_->constraintsValues() : std::make_shared<const Eigen::VectorXd>();
  double w = 1.0;
  int removed = 0;
  for (int i = 0; i < m; ++i) {
    double& lb = (*constraintsLowerBounds_)[i];
    double& ub = (*constraintsUpperBounds_)[i];
    // An absent bound stays absent whatever the shift and the scale.
    const bool lowerAbsent = lb <= -kOptimizerInfinity || chain::isMinusInfinity(lb);
    const bool upperAbsent = ub >= kOptimizerInfinity || chain::isPlusInfinity(ub);
    // The row c + J d within [lb, ub] becomes J d within [lb - c, ub - c]: with c = 3, the bounds
    // [1, 4] turn into [-2, 1]. The constraint values of this problem therefore need no constant
    // term.
    lb -= (*c)[i];
    ub -= (*c)[i];
    bool lowerClamped = false, upperClamped = false;
    if (lb < -kOptimizerInfinity || lowerAbsent) {
      lb = -kOptimizerInfinity;
      lowerClamped = true;
    }
    if (ub > kOptimizerInfinity || upperAbsent) {
      ub = kOptimizerInfinity;
      upperClamped = true;
    }
    // The slack's -1 counts here, so with relaxation P is at least 1 and no row is ever dropped.
    // That keeps slack k in column n + k.
    const double P = rowMaximum(*jacobian_, i);
    // Taken before any scaling, so the penalty below compares the objective gradient with the
    // unscaled rows.
    w = std::max(w, P);
    if (scaling) {
      (*scaling)[i] = 1.0;
      // No step can noticeably change such a row, so its value stays about 0. With shifted bounds
      // [-2, 1] it holds anyway and is dropped; with [1, 2] it cannot hold, so the problem is
      // flagged infeasible and the row stays.
      if (std::abs(P) <= kNegligible) {
        if (P > 0.0)
          logDebug(logger_, loggerData, qv::toolbox::text::classicFormat("Row %1% almost zero (%2%).") % i % P);
        if (lb <= 0.0 && 0.0 <= ub) {
          if (!auxiliaryProblem_)
            logWarning(logger_, loggerData, qv::toolbox::text::classicFormat("Constraint %1% is inessential.") % i);
          removedConstraints_[static_cast<size_t>(i)] = true;
          ++removed;
        } else {
          if (!auxiliaryProblem_)
            logWarning(logger_, loggerData,
                       qv::toolbox::text::classicFormat("Constraint %1% is infeasible (abs=%2%, lb=%3%, ub=%4%).") % i %
                           P % lb % ub);
          infeasible_ = true;
        }
      } else {
        // Only huge rows are scaled, to a largest entry of 1: P = 16777216 gives P * kFloatEpsilon
        // = 2 and S = 1/16777216, while P = 1000 leaves S = 1.
        const double S = P * kFloatEpsilon > 1.0 ? 1.0 / std::max(1.0, P) : 1.0;
        if (S != 1.0) {
          // A clamped bound stands for no bound; multiplied by S it would turn into a finite one.
          if (!lowerClamped) lb *= S;
          if (!upperClamped) ub *= S;
          for (GradientMatrix::InnerIterator it(*jacobian_, i); it; ++it) it.valueRef() *= S;
        }
        (*scaling)[i] = S;
      }
    } else if (P * kFloatEpsilon > 1.0 && !auxiliaryProblem_) {
      // Without a scaling vector there is nowhere to report a factor, so a huge row keeps its size
      // and is only logged.
      logWarning(logger_, loggerData, qv::toolbox::text::classicFormat("Large constraints gradient %1%") % P);
    }
  }

  // The remaining rows keep their order but are renumbered: if row 1 of 3 goes, original row 2
  // becomes row 1. removedConstraints_ and scaling keep the original numbering and are needed to
  // map results back.
  if (removed > 0) {
    reduced_ = true;
    const int M = m - removed;
    auto rows = std::make_shared<GradientMatrix>(M, N);
    auto lower = std::make_shared<Eigen::VectorXd>(M);
    auto upper = std::make_shared<Eigen::VectorXd>(M);
    Eigen::VectorXi counts(M);
    for (int i = 0, k = 0; i < m; ++i)
      if (!removedConstraints_[static_cast<size_t>(i)])
        counts[k++] = static_cast<int>(jacobian_->innerVector(i).nonZeros());
    if (M > 0) rows->reserve(counts);  // an uncompressed matrix of no rows is not valid
    for (int i = 0, k = 0; i < m; ++i) {
      if (removedConstraints_[static_cast<size_t>(i)]) continue;
      for (GradientMatrix::InnerIterator it(*jacobian_, i); it; ++it) rows->insert(k, it.col()) = it.value();
      (*lower)[k] = (*constraintsLowerBounds_)[i];
      (*upper)[k] = (*constraintsUpperBounds_)[i];
      ++k;
    }
    rows->makeCompressed();
    constraintsNumber_ = M;
    jacobian_ = rows;
    constraintsUpperBounds_ = upper;
    constraintsLowerBounds_ = lower;
    // The per-row vectors allocated below take their size from m, so it must be the reduced count
    // by now.
    m = M;
  }

  constraintsLowerTolerances_ = std::make_shared<const Eigen::VectorXd>(Eigen::VectorXd::Constant(m, kRowTolerance));
  constraintsUpperTolerances_ = std::make_shared<const Eigen::VectorXd>(Eigen::VectorXd::Constant(m, kRowTolerance));
  if (relaxed_) slackWeights_.resize(m);
  constraintsLinearity_ =
      std::make_shared<const LinearityTypes>(static_cast<size_t>(m), ExternalUserProblemEnums::LINEAR);
  constraintsValues_ = std::make_shared<Eigen::VectorXd>(m);

  // An initialStep shorter than n, or empty, leaves the remaining steps at 0.
  for (int i = 0; i < n && i < initialStep.size(); ++i)
    (*point_)[i] = std::min((*upperBounds_)[i], std::max((*lowerBounds_)[i], initialStep[i]));

  if (relaxed_) {
    // The slacks are still 0 here, so r holds the bare row values. With the coefficient -1, a
    // value of 7 against ub = 5 gives the slack 2, and the row lands on its bound.
    const Eigen::VectorXd r = *jacobian_ * *point_;
    for (int k = 0; k < m; ++k) {
      const double lb = (*constraintsLowerBounds_)[k];
      const double ub = (*constraintsUpperBounds_)[k];
      // The weight falls with the distance to the nearer bound: [-4, 9] gives 1/5 = 0.2, and a
      // bound at 0 gives the maximum 1.
      slackWeights_[k] = 1.0 / (std::min(std::abs(ub), std::abs(lb)) + 1.0);
      if (r[k] > ub) {
        (*point_)[n + k] = std::min(kOptimizerInfinity, r[k] - ub);
      } else if (r[k] < lb) {
        (*point_)[n + k] = std::max(-kOptimizerInfinity, r[k] - lb);
      }
    }
    const ConstVectorPtr g = problemGradient();
    const double gamma = g->size() > 0 ? g->cwiseAbs().maxCoeff() : 0.0;
    // An empty weight set (no constraint) has the minimum 1.
    const double minimalWeight = m > 0 ? slackWeights_.minCoeff() : 1.0;
    // With gamma = 50, w = 10, relaxation = 2 and a minimal weight of 0.2, rho is 5 * 2 / 0.2 =
    // 50. The evaluations divide the quadratic model by rho instead of multiplying the slack
    // terms, whose curvature thus stays at most 1.
    double rho = std::max(1.0, gamma / w) * relaxation / minimalWeight;
    if (rho * kFloatEpsilon > 1.0) {
      if (logs(logger_, LoggingLevelEnum::Debug, loggerData))
        logDebug(logger_, loggerData, qv::toolbox::text::classicFormat("Penalty went overboard %1%") % rho);
      rho = 1.0 / kFloatEpsilon;
    } else {
      if (logs(logger_, LoggingLevelEnum::Trace, loggerData))
        logTrace(logger_, loggerData, qv::toolbox::text::classicFormat("Penalty %1%") % rho);
    }
    penalty_ = rho;
  }

  // A failed check and a NaN_Inf_Problem thrown during it reach the caller as the same exception;
  // other exceptions pass through.
  bool valid = false;
  try {
    valid = isStateValid(true);
  } catch (const NaN_Inf_Problem&) {
    valid = false;
  }
  if (!valid) throw NaN_Inf_Problem("Construction failed");
}

LocalQPAdapter::~LocalQPAdapter() = default;

// Covers the n variables only; the slacks have no linear term in the objective.
ConstVectorPtr LocalQPAdapter::problemGradient() { return adapter_->objectiveGradient(); }

// Writes all dimension_ entries, so target must already have that size. If a lower bound exceeds
// its upper bound, the upper one wins.
void LocalQPAdapter::clampInto(Eigen::VectorXd& target, const Eigen::VectorXd& z) const {
  for (int i = 0; i < dimension_; ++i) target[i] = std::min((*upperBounds_)[i], std::max((*lowerBounds_)[i], z[i]));
}

// ---- base, archive ----

void LocalQPAdapter::flushQueries(StatusRecord& /*record*/) {}

bool LocalQPAdapter::submitQuery(OptimizationManagerInterface* manager, ProblemArchiveInterface* archive,
                                 bool final) {
  return adapter_->submitQuery(manager, archive, final);
}

// The frame is kept, so the design only replaces the step and shiftFrame is not called.
void LocalQPAdapter::setCurrentDesign(const DesignArchiveEntry& entry, int32_t frameArgument) {
  setCurrentPoint(entry.x, true, frameArgument);
}

bool LocalQPAdapter::tagCachedDesign(const Eigen::VectorXd&, const Eigen::VectorXd&, const Eigen::VectorXd&,
                                     const DesignTag&, const DiffParameters&) {
  return false;
}

bool LocalQPAdapter::tagCurrentDesign(const DesignTag&) { return false; }

// ---- coordinates ----

VariableTypesPtr LocalQPAdapter::variablesTypes() {
  SharedLock lock(boundsMutex());
  return variablesTypes_;
}

VectorPtr LocalQPAdapter::lowerBounds() {
  SharedLock lock(boundsMutex());
  return lowerBounds_;
}

VectorPtr LocalQPAdapter::upperBounds() {
  SharedLock lock(boundsMutex());
  return upperBounds_;
}

void LocalQPAdapter::setCurrentPoint(const Eigen::VectorXd& z, bool keepFrame, int32_t frameArgument) {
  if (!keepFrame) shiftFrame(z, true, frameArgument);
  if (z.size() != dimension_) throw Exception("Wrong point dimension");
  SharedLock bounds(boundsMutex());
  UniqueLock pointLock(currentPointMutex(), boost::defer_lock);
  UniqueLock valuesLock(constraintValuesMutex(), boost::defer_lock);
  UniqueLock gradientLock(objectiveGradientMutex(), boost::defer_lock);
  // boost::lock takes the three locks without a fixed order and backs off when one is busy, which
  // avoids a deadlock with the getters that take the point lock while holding a cache lock.
  boost::lock(pointLock, valuesLock, gradientLock);
  bool same = true;
  // The raw z is compared with the stored, clamped point. With the bounds [-1, 1], z = 3 is stored
  // as 1, so passing 3 again still counts as a change and drops the caches.
  for (int i = 0; i < dimension_ && same; ++i) same = z[i] == (*point_)[i];
  if (same) return;
  makeOwn(point_, dimension_);
  clampInto(*point_, z);
  constraintsValuesValid_ = false;
  objectiveGradientValid_ = false;
}

ConstVectorPtr LocalQPAdapter::currentPoint() {
  SharedLock lock(currentPointMutex());
  return point_;
}

// ---- constraints ----

ConstVectorPtr LocalQPAdapter::constraintsLowerBounds() {
  SharedLock lock(constraintBoundsMutex());
  return constraintsLowerBounds_;
}

ConstVectorPtr LocalQPAdapter::constraintsUpperBounds() {
  SharedLock lock(constraintBoundsMutex());
  return constraintsUpperBounds_;
}

VectorPtr LocalQPAdapter::mutableConstraintsLowerBounds() {
  return caches::ownCopy(constraintBoundsMutex(), constraintsLowerBounds_);
}

VectorPtr LocalQPAdapter::mutableConstraintsUpperBounds() {
  return caches::ownCopy(constraintBoundsMutex(), constraintsUpperBounds_);
}

ConstLinearityTypesPtr LocalQPAdapter::constraintsLinearity() {
  SharedLock lock(constraintBoundsMutex());
  return constraintsLinearity_;
}

void LocalQPAdapter::evaluateConstraints(const Eigen::VectorXd& z, Eigen::VectorXd& out) {
  // The product goes through a temporary, so z and out may be the same vector. A longer out keeps
  // its size and the entries behind the constraints.
  Eigen::VectorXd values = Eigen::VectorXd::Zero(constraintsNumber_);
  values.noalias() += *jacobian_ * z;
  if (out.size() < constraintsNumber_) out.resize(constraintsNumber_);
  out.head(constraintsNumber_) = values;
}

ConstVectorPtr LocalQPAdapter::constraintsValues() {
  // One thread at a time can hold the upgrade lock, so the flag needs no second test after the
  // upgrade. Exclusive access is taken only when the values are stale.
  UpgradeLock lock(constraintValuesMutex());
  if (!constraintsValuesValid_) {
    UpgradeToUnique unique(lock);
    makeOwn(constraintsValues_, constraintsNumber_);
    SharedLock pointLock(currentPointMutex());
    Eigen::VectorXd values = Eigen::VectorXd::Zero(constraintsNumber_);
    values.noalias() += *jacobian_ * *point_;
    *constraintsValues_ = values;
    constraintsValuesValid_ = true;
  }
  return constraintsValues_;
}

void LocalQPAdapter::evaluateConstraintsGradients(const Eigen::VectorXd& /*z*/, GradientMatrix& out,
                                                  const DiffParameters& /*parameters*/) {
  // The rows are linear, so the point does not matter. A differently sized out grows to cover both
  // shapes, 5x2 and 3x4 giving 5x4, and its entries outside the Jacobian's pattern are kept.
  if (out.rows() == jacobian_->rows() && out.cols() == jacobian_->cols()) {
    out = *jacobian_;
    return;
  }
  out.conservativeResize(std::max(out.rows(), jacobian_->rows()), std::max(out.cols(), jacobian_->cols()));
  for (int i = 0; i < jacobian_->outerSize(); ++i)
    for (GradientMatrix::InnerIterator it(*jacobian_, i); it; ++it) out.coeffRef(it.row(), it.col()) = it.value();
  out.makeCompressed();
}

ConstGradientPtr LocalQPAdapter::constraintsGradients() {
  UpgradeLock lock(constraintGradientsMutex());
  return jacobian_;
}

// Linear rows have no curvature: the queries answer false, and asking for a matrix or a product
// throws.
bool LocalQPAdapter::hasConstraintHessian(int) { return false; }
bool LocalQPAdapter::constraintHessianIsDense(int) { return false; }
bool LocalQPAdapter::constraintHessianIsPositiveDefinite(int) { return false; }
ConstMatrixPtr LocalQPAdapter::constraintHessian(int) { throw Exception(kNoHessian); }
ConstMatrixPtr LocalQPAdapter::constraintInverseHessian(int) { throw Exception(kNoHessian); }
void LocalQPAdapter::multiplyByConstraintHessian(Eigen::VectorXd&, int) { throw Exception(kNoHessian); }
void LocalQPAdapter::multiplyByConstraintInverseHessian(Eigen::VectorXd&, int) { throw Exception(kNoHessian); }
bool LocalQPAdapter::updateConstraintsHessians(const Eigen::VectorXd&, const GradientMatrix&, double) { return false; }

// ---- chain ----

void LocalQPAdapter::exportState(Eigen::VectorXd&, Eigen::VectorXd&, GradientMatrix&, Eigen::VectorXd&,
                                 GradientMatrix&) {}

void LocalQPAdapter::adoptState(AdapterInterface& other) {
  Eigen::VectorXd x, f, c;
  GradientMatrix objectiveGradients, constraintGradients;
  other.exportState(x, f, objectiveGradients, c, constraintGradients);
  // An adapter whose exportState writes nothing, as this class's own does, leaves x empty, and a
  // point of another dimension is ignored too.
  if (x.size() != dimension_) return;
  const int verdict = compareDesigns(x, f, c);
  if (verdict < 0) {
    logWarning(logger_, getLoggerData(), "Point rejected by pullSelector");
    return;
  }
  UniqueLock pointLock(currentPointMutex());
  makeOwn(point_, dimension_);
  clampInto(*point_, x);
  if (logger_ && logger_->isEnabled(LoggingLevelEnum::Trace, getLoggerData())) {
    qv::toolbox::text::ClassicStringStream text;
    text << "Pull out ";
    printVectorSummary(text, *point_, false);
    text << ", stat " << verdict;
    logTrace(logger_, getLoggerData(), text.str());
  }
  constraintsValuesValid_ = false;
  objectiveGradientValid_ = false;
}

// ---- objective ----

double LocalQPAdapter::objectiveValue(const Eigen::VectorXd& z) {
  const int n = variablesNumber_;
  Eigen::VectorXd Bd = z.head(n);
  hessianUpdater_->multiplyByHessian(Bd, 0, true);
  const ConstVectorPtr g = problemGradient();
  double q = 0.0;
  // Sums ½ dᵀBd + gᵀd in one pass: for B = 3, g = -4 and d = 2, Bd is 6 and the term is (3 - 4) *
  // 2 = -2.
  for (int i = 0; i < n; ++i) q += (0.5 * Bd[i] + (*g)[i]) * z[i];
  if (!relaxed_) return q;
  double slack = 0.0;
  for (int k = 0; k < constraintsNumber_; ++k) {
    const double ws = slackWeights_[k] * z[n + k];
    slack += ws * ws;
  }
  // With penalty 50, weight 0.2 and slack 5, that -2 gives -0.04 + 0.5 = 0.46. The gradient and
  // the Hessian products below use the same scaling and must change together with this line.
  return q / penalty_ + 0.5 * slack;
}

double LocalQPAdapter::currentObjectiveValue() {
  ConstVectorPtr z;
  {
    SharedLock lock(currentPointMutex());
    // Holding the pointer makes makeOwn in the setters allocate a new vector, so the evaluation
    // can run unlocked on an unchanging point.
    z = point_;
  }
  return objectiveValue(*z);
}

void LocalQPAdapter::evaluateObjectiveGradient(const Eigen::VectorXd& z, Eigen::VectorXd& out,
                                               const DiffParameters& /*parameters*/) {
  const int n = variablesNumber_;
  Eigen::VectorXd Bd = z.head(n);
  hessianUpdater_->multiplyByHessian(Bd, 0, true);
  const ConstVectorPtr g = problemGradient();
  // Grows out when it is too short but never shrinks it; entries behind dimension_ stay as they
  // were.
  if (out.size() < dimension_) out.resize(dimension_);
  out.head(n) = Bd + *g;
  if (relaxed_) {
    out.head(n) /= penalty_;
    for (int k = 0; k < constraintsNumber_; ++k) out[n + k] = slackWeights_[k] * slackWeights_[k] * z[n + k];
  }
}

ConstVectorPtr LocalQPAdapter::objectiveGradient() {
  UpgradeLock lock(objectiveGradientMutex());
  if (!objectiveGradientValid_) {
    UpgradeToUnique unique(lock);
    makeOwn(objectiveGradient_, dimension_);
    ConstVectorPtr z;
    {
      SharedLock pointLock(currentPointMutex());
      z = point_;
    }
    evaluateObjectiveGradient(*z, *objectiveGradient_, DiffParameters());
    objectiveGradientValid_ = true;
  }
  return objectiveGradient_;
}

// The updater's matrix covers the n variables only, so the relaxed problem offers products but no
// dense matrix, and the matrix getters throw.
bool LocalQPAdapter::objectiveHessianIsDense() { return !relaxed_ && hessianUpdater_->hasDenseMatrix(); }

// Also answers for the relaxed problem, since the slacks add only a diagonal block of positive
// squared weights.
bool LocalQPAdapter::objectiveHessianIsPositiveDefinite() { return hessianUpdater_->isPositiveDefinite(); }

ConstMatrixPtr LocalQPAdapter::objectiveHessian() {
  if (relaxed_) throw Exception(kNoHessian);
  return hessianUpdater_->hessian(0);
}

ConstMatrixPtr LocalQPAdapter::objectiveInverseHessian() {
  if (relaxed_) throw Exception(kNoHessian);
  return hessianUpdater_->inverseHessian(0);
}

void LocalQPAdapter::multiplyByObjectiveHessian(Eigen::VectorXd& v) {
  const int n = variablesNumber_;
  // Computed before v is overwritten, because the ridge is a multiple of the incoming vector. It
  // is added only in the relaxed case.
  const Eigen::VectorXd ridge = kNegligible * v;
  Eigen::VectorXd d = v.head(n);
  hessianUpdater_->multiplyByHessian(d, 0, true);
  v.head(n) = d;
  if (relaxed_) {
    v.head(n) /= penalty_;
    for (int k = 0; k < constraintsNumber_; ++k) v[n + k] *= slackWeights_[k] * slackWeights_[k];
    v += ridge;
  }
}

void LocalQPAdapter::multiplyByObjectiveInverseHessian(Eigen::VectorXd& v) {
  const int n = variablesNumber_;
  Eigen::VectorXd d = v.head(n);
  hessianUpdater_->multiplyByInverseHessian(d, 0, true);
  v.head(n) = d;
  if (relaxed_) {
    v.head(n) *= penalty_;
    // Undoes the slack scaling of the product: a weight of 0.2 multiplies by 0.04 there and
    // divides by 0.04 here. The ridge is left out, so the two are inverse only up to that small
    // term.
    for (int k = 0; k < constraintsNumber_; ++k) v[n + k] /= slackWeights_[k] * slackWeights_[k];
  }
}

// The curvature belongs to the updater handed to the constructor, so an update requested here is
// declined.
bool LocalQPAdapter::updateObjectiveHessian(const Eigen::VectorXd&, const Eigen::VectorXd&, double) { return false; }

}  // namespace qx::opt
