/*
 * Turns an adapter's current design and a target into a constraint problem whose row m, after the
 * adapter's own rows 0 to m − 1, is the product g·F. The constructor fixes g, the reference and
 * the gradient patterns; nothing changes them afterwards, so the other methods read them without a
 * lock. evaluateConstraints tests designs and records them in accepted_ and lastFeasible_, which
 * designMutex_ guards. Once accepted_ is set, evaluations, gradients and watch stop consulting the
 * adapter, and restoredDesign hands the result out.
 */
#include "opt/mop/MOPrestorationProblem.h"

#include "opt/adapter/AdapterCaches.h"

#include <boost/thread/locks.hpp>

#include <algorithm>
#include <cmath>

namespace qx::opt {

namespace {

constexpr double kZero = 2.220446049250313e-12;
constexpr double kInf = 3.4028234663852886e38;

using SharedLock = boost::shared_lock<qx::opt::SharedMutex>;
using UniqueLock = boost::unique_lock<qx::opt::SharedMutex>;

// Guards the divisions by normal·normal and by the norm of g in the constructor. The threshold is
// absolute, not relative to the scale of the objectives.
bool negligible(const Eigen::VectorXd& v) { return v.norm() <= kZero; }

// A null or short vector leaves the remaining entries of the caller's buffer as they were.
void copyOut(const ConstVectorPtr& v, double* out, int n) {
  if (v && out) std::copy(v->data(), v->data() + std::min<Eigen::Index>(n, v->size()), out);
}

}  // namespace

MOPrestorationProblem::MOPrestorationProblem(std::shared_ptr<MOPAdapterInterface> adapter,
                                             const DesignArchiveEntry& target, const Eigen::VectorXd& normal,
                                             const Eigen::VectorXd& fallback)
    : adapter_(std::move(adapter)) {
  dimension_ = adapter_->dimension();
  objectivesNumber_ = adapter_->objectivesNumber();
  constraintsNumber_ = adapter_->constraintsNumber();
  // Without a current point reference_.x stays empty, and defineInitialGuess then returns false.
  if (const ConstVectorPtr x = adapter_->currentPoint()) reference_.x = *x;
  if (objectivesNumber_ > 0) reference_.f = *adapter_->objectivesValues();
  const Eigen::VectorXd& F0 = reference_.f;
  const int p = objectivesNumber_;

  // Removes from F0 − F_T its part along the normal and drops negative components. If nothing
  // usable remains, direction_ stays empty, which is the sign for taking the fallback below.
  if (normal.size() == p && !negligible(normal) && target.f.size() == p && F0.size() == p) {
    Eigen::VectorXd g = F0 - target.f;
    g -= (g.dot(normal) / normal.dot(normal)) * normal;
    g = g.cwiseMax(0.0);
    if (!negligible(g)) direction_ = g / g.norm();
  }
  if (direction_.size() != p) direction_ = fallback;
  if (direction_.size() == p && target.f.size() == p && F0.size() == p) {
    // D must be computed first, because F0 refers to reference_.f, which is overwritten below.
    // Example: F0 = (2, 1), F_T = (0, 0) and normal (1, 0) give the unit vector (0, 1), so e = 1,
    // direction_ = (2, 0) and reference_.f = (1, 0). The final direction_ is not normalized.
    const Eigen::VectorXd D = F0 - target.f;
    const double e = direction_.dot(D);
    direction_ = D - e * direction_;
    reference_.f = target.f + 0.5 * direction_;
  }
  // The patterns are copies, so the entry count and order given to the solver stay fixed whatever
  // the adapter's gradients hold later.
  if (p > 0 && adapter_->hasObjectivesGradients()) objectivesGradientsPattern_ = *adapter_->objectivesGradients();
  if (constraintsNumber_ > 0 && adapter_->hasConstraintsGradients())
    constraintsGradientsPattern_ = *adapter_->constraintsGradients();
}

// Copies under the shared lock, so a concurrent evaluation cannot change the entry halfway. An
// empty x in the result means that no feasible design was seen.
DesignArchiveEntry& MOPrestorationProblem::restoredDesign(DesignArchiveEntry& out) const {
  SharedLock lock(designMutex_);
  out = hasAccepted() ? accepted_ : lastFeasible_;
  return out;
}

// ---- design space ----

void MOPrestorationProblem::defineVariablesTypes(int32_t* types) {
  const VariableTypesPtr t = adapter_->variablesTypes();
  for (int i = 0; t && i < dimension_ && i < int(t->size()); ++i) types[i] = (*t)[size_t(i)].value();
}

bool MOPrestorationProblem::isIntegerRelaxed() {
  return adapter_->integerRelaxationType().value() != INTEGER_RELAXATION_NONE;
}

void MOPrestorationProblem::defineVariablesResolution(double* resolution) {
  copyOut(adapter_->variablesResolution(), resolution, dimension_);
}

void MOPrestorationProblem::defineVariablesTolerance(double* tolerance) {
  copyOut(adapter_->variablesTolerance(), tolerance, dimension_);
}

void MOPrestorationProblem::defineBounds(double* lower, double* upper) {
  copyOut(adapter_->lowerBounds(), lower, dimension_);
  copyOut(adapter_->upperBounds(), upper, dimension_);
}

bool MOPrestorationProblem::defineInitialGuess(double* x) {
  if (reference_.x.size() != dimension_ || dimension_ == 0) return false;
  std::copy(reference_.x.data(), reference_.x.data() + dimension_, x);
  return true;
}

// ---- constraints ----

void MOPrestorationProblem::defineConstraintsBounds(double* lower, double* upper) {
  const int m = constraintsNumber_;
  if (m > 0) {
    copyOut(adapter_->constraintsLowerBounds(), lower, m);
    copyOut(adapter_->constraintsUpperBounds(), upper, m);
  }
  // If the sizes of g and the reference differ, an open lower bound switches the row off. With g =
  // (2, 0) and reference (1, 0) the bound is 2.
  lower[m] = direction_.size() == reference_.f.size() ? direction_.dot(reference_.f) : -kInf;
  upper[m] = kInf;
}

void MOPrestorationProblem::defineConstraintsLinearity(int32_t* linearity) {
  const int m = constraintsNumber_;
  if (m > 0) {
    const ConstLinearityTypesPtr l = adapter_->constraintsLinearity();
    for (int i = 0; l && i < m && i < int(l->size()); ++i) linearity[i] = (*l)[size_t(i)].value();
  }
  // g·F is a weighted sum of the objectives, so it gets the largest type code among them; this
  // relies on larger codes meaning more general kinds.
  int32_t largest = 0;
  if (objectivesNumber_ > 0)
    for (const auto& kind : *adapter_->objectivesLinearity()) largest = std::max<int32_t>(largest, kind.value());
  linearity[m] = largest;
}

void MOPrestorationProblem::defineConstraintsCosts(int32_t* costs) {
  std::fill(costs, costs + constraintsNumber_ + 1, 0);
}

void MOPrestorationProblem::defineConstraintsUncertainties(int32_t* uncertain) {
  // One uncertain source marks all m + 1 rows; rows without a source of their own then report an
  // uncertainty of 0.
  const bool any = (constraintsNumber_ > 0 && adapter_->hasConstraintsUncertainties()) ||
                   (objectivesNumber_ > 0 && adapter_->hasObjectivesUncertainties());
  std::fill(uncertain, uncertain + constraintsNumber_ + 1, any ? 1 : 0);
}

bool MOPrestorationProblem::evaluateConstraintsUncertainty(const double* x, double* out, const int32_t* /*mask*/) {
  const bool constraints = constraintsNumber_ > 0 && adapter_->hasConstraintsUncertainties();
  const bool objectives = objectivesNumber_ > 0 && adapter_->hasObjectivesUncertainties();
  // A null x only asks whether uncertainties exist, and out is not touched.
  if (!x) return constraints || objectives;
  const int m = constraintsNumber_;
  std::fill(out, out + m + 1, 0.0);
  const Eigen::Map<const Eigen::VectorXd> point(x, dimension_);
  if (constraints) {
    Eigen::VectorXd u(m);
    adapter_->evaluateConstraintsUncertainties(point, u);
    std::copy(u.data(), u.data() + m, out);
  }
  if (objectives && direction_.size() == objectivesNumber_) {
    Eigen::VectorXd u(objectivesNumber_);
    adapter_->evaluateObjectivesUncertainties(point, u);
    // Root of the summed squares, which treats the objectives' uncertainties as independent: g =
    // (2, 1) and u = (1.5, 4) give the terms 3 and 4, so 5.
    out[m] = std::sqrt(direction_.cwiseProduct(u).squaredNorm());
  }
  return true;
}

void MOPrestorationProblem::evaluateConstraints(const double* x, double* out, const int32_t* /*mask*/,
                                                SampleIteratorPtr /*sample*/) {
  const int m = constraintsNumber_;
  const auto project = [this](const Eigen::VectorXd& F) {
    return direction_.size() == F.size() ? direction_.dot(F) : 0.0;
  };
  {
    // The lock ends with this block, before the adapter is called, so that evaluations do not wait
    // for each other.
    SharedLock lock(designMutex_);
    if (hasAccepted()) {
      std::copy(accepted_.c.data(), accepted_.c.data() + m, out);
      out[m] = project(accepted_.f);
      return;
    }
  }
  const Eigen::VectorXd point = Eigen::Map<const Eigen::VectorXd>(x, dimension_);
  Eigen::VectorXd c(m), F(objectivesNumber_);
  if (m > 0) adapter_->evaluateConstraints(point, c);
  if (objectivesNumber_ > 0) adapter_->evaluateObjectives(point, F);
  std::copy(c.data(), c.data() + m, out);
  out[m] = project(F);
  // Only the adapter's own constraints are judged here. An infeasible design still returns its
  // values but leaves both records unchanged.
  if (!adapter_->areConstraintsFeasible(c, 1.0)) return;
  // The same condition as the lower bound of row m, without tolerance. With g = (2, 0) and
  // reference (1, 0), F = (1.5, 3) gives 1 and passes, while F = (0.5, 3) gives −1 and fails.
  const bool beyond =
      direction_.size() == F.size() && reference_.f.size() == F.size() && (F - reference_.f).dot(direction_) >= 0;
  // Several threads may have passed the check above before any design was accepted, so
  // hasAccepted() is tested again under the exclusive lock.
  UniqueLock lock(designMutex_);
  // The first accepted design stays.
  if (beyond && !hasAccepted()) accepted_ = DesignArchiveEntry(point, F, c);
  lastFeasible_ = DesignArchiveEntry(point, F, c);
}

bool MOPrestorationProblem::patternsUsable() const {
  return objectivesGradientsPattern_.rows() == objectivesNumber_ && objectivesGradientsPattern_.cols() == dimension_ &&
         constraintsGradientsPattern_.rows() == constraintsNumber_ &&
         (constraintsNumber_ == 0 || constraintsGradientsPattern_.cols() == dimension_);
}

void MOPrestorationProblem::evaluateConstraintsGradients(const double* x, int32_t* nonZeros, int32_t* rows,
                                                         int32_t* columns, double* values, const int32_t* /*mask*/,
                                                         SampleIteratorPtr /*sample*/) {
  const int m = constraintsNumber_;
  const int n = dimension_;
  // With n = 3 and 4 stored constraint entries the count is 7: slots 0 to 3 hold the constraints,
  // 4 to 6 the row of g·F. Unusable patterns give 0.
  const int count = patternsUsable() ? int(n + constraintsGradientsPattern_.nonZeros()) : 0;
  if (!rows && !columns && !values) {
    *nonZeros = count;
    return;
  }
  // The structure query needs both index arrays, since each entry writes to the two of them.
  if (!values) {
    if (count == 0) return;
    int e = 0;
    for (int r = 0; r < m; ++r)
      for (GradientMatrix::InnerIterator it(constraintsGradientsPattern_, r); it; ++it, ++e) {
        rows[e] = r;
        columns[e] = int32_t(it.col());
      }
    for (int k = 0; k < n; ++k, ++e) {
      rows[e] = m;
      columns[e] = k;
    }
    return;
  }
  {
    // Zeros agree with the constant values that evaluateConstraints returns once a design is
    // accepted.
    SharedLock lock(designMutex_);
    if (hasAccepted()) {
      std::fill(values, values + count, 0.0);
      return;
    }
  }
  if (count == 0) return;
  const Eigen::VectorXd point = Eigen::Map<const Eigen::VectorXd>(x, n);
  const DiffParameters parameters = adapter_->getDiffParameters();
  // Evaluated into zeroed copies of the patterns; values are read back in pattern order,
  // so entries outside the pattern never reach the caller.
  GradientMatrix G = caches::zeroPattern(objectivesGradientsPattern_),
                 J = caches::zeroPattern(constraintsGradientsPattern_);
  adapter_->evaluateObjectivesGradients(point, G, parameters);
  if (m > 0) adapter_->evaluateConstraintsGradients(point, J, parameters);
  int e = 0;
  for (int r = 0; r < m; ++r)
    for (GradientMatrix::InnerIterator it(constraintsGradientsPattern_, r); it; ++it)
      values[e++] = J.coeff(r, it.col());
  // Chain rule for g·F: with g = (2, 0) and a first objective gradient of (1, 3) the row becomes
  // (2, 6).
  const Eigen::VectorXd gradient = G.transpose() * direction_;
  for (int k = 0; k < n; ++k) values[e++] = k < gradient.size() ? gradient[k] : 0.0;
}

bool MOPrestorationProblem::watch(bool flag, bool /*force*/) {
  {
    SharedLock lock(designMutex_);
    if (hasAccepted()) return false;
  }
  // The adapter takes the flag inverted, and force has no effect.
  return adapter_->submitQuery(nullptr, nullptr, !flag);
}

}  // namespace qx::opt
