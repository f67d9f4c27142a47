/*
 * Turns the search for a feasible point of an infeasible adapter into a problem with a simple
 * objective. The variables are the underlying x followed by non-negative slacks, one per row; a
 * row is c_i/scale plus or minus its slack, and the objective is 10 times the slack sum, with a
 * pull towards the start when it is quadratic. Constraint evaluations not served from the cache go
 * through computeConstraints, which also reports x and the unscaled c to the terminator;
 * submitQuery then ends the run through its return value. Cached responses belong to point_ and
 * lose their validity when it moves.
 */
#include "opt/nlp/NLPfeasibilityAdapter.h"

#include "opt/adapter/AdapterCaches.h"
#include "opt/adapter/AdapterHessians.h"
#include "opt/common/LightDesignArchive.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/nlp/CSPTerminatorInterface.h"
#include "opt/nlp/ConstraintScaling.h"

#include <boost/thread/locks.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace qx::opt {

namespace {

using SharedLock = boost::shared_lock<qx::opt::SharedMutex>;
using UniqueLock = boost::unique_lock<qx::opt::SharedMutex>;
using UpgradeLock = boost::upgrade_lock<qx::opt::SharedMutex>;
using UpgradeToUnique = boost::upgrade_to_unique_lock<qx::opt::SharedMutex>;

constexpr double kM = kOptimizerInfinity;
// Has two uses: it keeps 1/|start| finite for a zero start, and it gives the slacks a tiny
// curvature so that their part of the quadratic Hessian can be inverted.
constexpr double kRidge = 2.220446049250313e-12;
constexpr double kSlackWeight = 10.0;

}  // namespace

// The underlying adapter must be infeasible at its current point, otherwise InvalidProblem is
// thrown. The terminator is used at once and kept as a plain pointer, so it must be non-null and
// outlive the evaluations made here. Order matters: scales and rows come first, then the point and
// bounds, then the weights, and only then the objective, which reads slackCount_, start_ and
// weights_.
NLPfeasibilityAdapter::NLPfeasibilityAdapter(std::shared_ptr<OptionsList> options,
                                             std::shared_ptr<AdapterInterface> underlying, double tolerance,
                                             CSPTerminatorInterface* terminator, bool startFeasible)
    : underlying_(std::move(underlying)), terminator_(terminator) {
  // A factor on the underlying tolerances, not a tolerance itself; zero, negative or NaN means 1.
  tolerance_ = tolerance > 0.0 ? tolerance : 1.0;
  regulator_ = terminator_->regulator();
  start_ = *underlying_->currentPoint();
  underlyingDimension_ = underlying_->dimension();
  const int n = underlyingDimension_;
  objectiveLinearity_ = regulator_ == 0.0 ? ExternalUserProblemEnums::LINEAR : ExternalUserProblemEnums::QUADRATIC;
  objective_ = kM;
  underlyingConstraints_ = underlying_->constraintsNumber();
  const int m = underlyingConstraints_;
  if (underlying_->isCurrentFeasible(tolerance_))
    throw InvalidProblem("Input adapter is feasible - what are you doing here?");
  setUnderlyingAdapter(underlying_);
  if (underlying_->getDiffScheme() != getDiffScheme())
    AdapterInterface::setDiffScheme(underlying_->getDiffScheme(), false);
  if (underlying_->isDiffSchemeFixed()) markDiffSchemeFixed(true);

  const ConstActiveSetPtr active = underlying_->currentActiveConstraints(tolerance_);
  const Eigen::VectorXd tl = *underlying_->constraintsLowerTolerances();
  const Eigen::VectorXd tu = *underlying_->constraintsUpperTolerances();
  const Eigen::VectorXd l = *underlying_->constraintsLowerBounds();
  const Eigen::VectorXd u = *underlying_->constraintsUpperBounds();
  const Eigen::VectorXd c = *underlying_->constraintsValues();
  const LinearityTypes rowLinearity = *underlying_->constraintsLinearity();
  const bool uncertain = underlying_->hasConstraintsUncertainties();
  const Eigen::VectorXd sigma =
      uncertain ? Eigen::VectorXd(*underlying_->constraintsUncertainties()) : Eigen::VectorXd();

  if (options->getBool("/Adapters/allow_feasibility_rescaling")) {
    scales_ = feasibilityScales(*active, l, u);
  } else {
    scales_ = Eigen::VectorXd::Ones(m);
  }

  slackMap_.assign(static_cast<size_t>(m), {});
  // A constraint gets one row per finite side: [0, 5] gives a +1 and a −1 row, (−∞, 3] only a −1
  // row. One with no finite bound still gets a −1 row, so slackMap_ has no empty entry, which
  // exportState relies on when it takes front().
  for (int i = 0; i < m; ++i) {
    if (lowerBoundInfinite(l[i])) {
      slacks_.emplace_back(i, -1);
    } else {
      slacks_.emplace_back(i, 1);
      if (!upperBoundInfinite(u[i])) slacks_.emplace_back(i, -1);
    }
  }
  slackCount_ = static_cast<int>(slacks_.size());
  const int ms = slackCount_;
  dimension_ = n + ms;
  const int N = dimension_;
  for (int d = 0; d < ms; ++d) slackMap_[static_cast<size_t>(slacks_[static_cast<size_t>(d)].first)].push_back(d);

  // The layout used throughout: x in the first n places, slack d at n + d. Two variables with one
  // two-sided and one upper-only constraint give 3 rows and N = 5.
  point_ = std::make_shared<Eigen::VectorXd>(Eigen::VectorXd::Zero(N));
  point_->head(n) = start_;
  types_ = std::make_shared<VariableTypes>(*underlying_->variablesTypes());
  types_->resize(static_cast<size_t>(N), CONTINUOUS);
  lower_ = std::make_shared<Eigen::VectorXd>(Eigen::VectorXd::Zero(N));
  upper_ = std::make_shared<Eigen::VectorXd>(Eigen::VectorXd::Constant(N, kM));
  lower_->head(n) = *underlying_->lowerBounds();
  upper_->head(n) = *underlying_->upperBounds();
  Eigen::VectorXd resolution = Eigen::VectorXd::Zero(N), variablesTolerance = Eigen::VectorXd::Zero(N);
  resolution.head(n) = *underlying_->variablesResolution();
  variablesTolerance.head(n) = *underlying_->variablesTolerance();
  resolution_ = std::make_shared<const Eigen::VectorXd>(resolution);
  variablesTolerance_ = std::make_shared<const Eigen::VectorXd>(variablesTolerance);
  startFeasible = startFeasible || options->getBool("/Adapters/FRP_initial_point_feasible");

  Eigen::VectorXd lowerTolerances = Eigen::VectorXd::Ones(ms), upperTolerances = Eigen::VectorXd::Ones(ms);
  constraintsLower_ = std::make_shared<Eigen::VectorXd>(Eigen::VectorXd::Constant(ms, -kM));
  constraintsUpper_ = std::make_shared<Eigen::VectorXd>(Eigen::VectorXd::Constant(ms, kM));
  auto linearity = std::make_shared<LinearityTypes>(static_cast<size_t>(ms), ExternalUserProblemEnums::LINEAR);
  values_ = std::make_shared<Eigen::VectorXd>(ms);
  if (uncertain) uncertainties_ = std::make_shared<Eigen::VectorXd>(Eigen::VectorXd::Zero(ms));
  for (int d = 0; d < ms; ++d) {
    const auto [i, side] = slacks_[static_cast<size_t>(d)];
    const double s = scales_[i];
    (*linearity)[static_cast<size_t>(d)] = rowLinearity[static_cast<size_t>(i)];
    double value = c[i] / s;
    if (uncertain) (*uncertainties_)[d] = sigma[i] / s;
    lowerTolerances[d] = tl[i] * tolerance_ / s;
    upperTolerances[d] = tu[i] * tolerance_ / s;
    double s0;
    if (side > 0) {
      (*constraintsLower_)[d] = l[i] / s;
      // The least slack that puts a violated row on its bound: l = 4, c = 1, s = 2 give 0.5
      // against 2, so s0 = 1.5 and the value becomes 2. A satisfied row gets 0. Without
      // startFeasible the slacks start at 0 and the rows show the violation.
      s0 = startFeasible ? std::max(0.0, l[i] / s - c[i] / s) : 0.0;
      value += s0;
      // Keeps tolerance · max(|bound|, 1) in step with the scale. For l = 100, s = 10 and a
      // tolerance of 1e-3, the division gave 1e-4 and the factor 100/10 restores 1e-3; times the
      // scaled bound 10 that is 0.01, the old product 0.1 divided by s.
      lowerTolerances[d] *= std::max(std::abs(l[i]), 1.0) / std::max(std::abs(l[i] / s), 1.0);
    } else {
      (*constraintsUpper_)[d] = u[i] / s;
      s0 = startFeasible ? std::max(0.0, c[i] / s - u[i] / s) : 0.0;
      value -= s0;
      upperTolerances[d] *= std::max(std::abs(u[i]), 1.0) / std::max(std::abs(u[i] / s), 1.0);
    }
    (*values_)[d] = value;
    (*point_)[n + d] = s0;
  }
  valuesValid_ = true;
  lowerTolerances_ = std::make_shared<const Eigen::VectorXd>(lowerTolerances);
  upperTolerances_ = std::make_shared<const Eigen::VectorXd>(upperTolerances);
  linearity_ = linearity;

  if (quadratic()) {
    weights_.resize(n);
    for (int k = 0; k < n; ++k) {
      // Components that start beyond 1 in size are measured relative to their start: 10 gives f =
      // 0.1 and a weight of 0.01 · regulator, so moving by 10 there costs as much as moving by 1
      // from a start near 0.
      const double f = std::min(1.0, 1.0 / (std::abs(start_[k]) + kRidge));
      weights_[k] = regulator_ * f * f;
    }
  }
  objective_ = objectiveValue(*point_);
  objectiveValid_ = true;
  gradient_ = std::make_shared<Eigen::VectorXd>(N);
  evaluateObjectiveGradient(*point_, *gradient_, DiffParameters());
  gradientValid_ = true;

  jacobian_ = std::make_shared<GradientMatrix>(ms, N);
  if (underlying_->hasConstraintsGradients()) {
    computeJacobian(*point_, *jacobian_, getDiffParameters());
    jacobianValid_ = true;
  }

  const std::string kPrefix = "/Adapters/";
  hessians_.constraints = AdapterHessians::constraintsUpdater(
      ms, N, options->getInt(kPrefix + "matrix_hessian_max_size"), options->getInt(kPrefix + "hessian_memory_length"),
      constraintsDerivativeAccuracy(), options->getBool(kPrefix + "initial_constraint_hessian_is_unity"));

  bool valid = false;
  try {
    // An exception from the check and a plain false end the same way, so the caller sees one error
    // for both.
    valid = isStateValid(true);
  } catch (const NaN_Inf_Problem&) {
    valid = false;
  }
  if (!valid) throw NaN_Inf_Problem("Construction failed");
  framed_ = ms >= 1 && hasConstraintsGradients() && hasFramedConstraintsGradients();
}

NLPfeasibilityAdapter::~NLPfeasibilityAdapter() = default;

bool NLPfeasibilityAdapter::feasiblePointFound() const {
  SharedLock lock(runMutex_);
  return found_;
}

// Takes no lock itself: adoptState calls it with the point caches locked, and a new caller must
// hold them too. valuesValid_ also covers the uncertainties.
void NLPfeasibilityAdapter::clearValidity() {
  objectiveValid_ = gradientValid_ = valuesValid_ = jacobianValid_ = false;
}

// ---- run control ----

void NLPfeasibilityAdapter::recordPoint(const Eigen::VectorXd& z, const Eigen::VectorXd& c) {
  // Upgrade ownership admits one thread at a time, so calls to checkPoint do not overlap, while
  // feasiblePointFound can still read. After a stop nothing more is reported.
  UpgradeLock lock(runMutex_);
  if (stopped_) return;
  // checkPoint stands first so that the terminator goes on seeing points after one was found; the
  // exclusive lock is taken just for the change of found_.
  if (terminator_->checkPoint(z.head(underlyingDimension_), c) && !found_) {
    UpgradeToUnique unique(lock);
    found_ = true;
  }
}

void NLPfeasibilityAdapter::flushQueries(StatusRecord& record) { underlying_->flushQueries(record); }

bool NLPfeasibilityAdapter::submitQuery(OptimizationManagerInterface* manager, ProblemArchiveInterface* archive,
                                        bool final) {
  // The underlying adapter is asked without holding runMutex_. When it refuses, stopped_ is set
  // and the terminator reset under one exclusive lock, so no evaluation can report a point in
  // between. A found point also yields false, but leaves the terminator as it is.
  if (underlying_->submitQuery(manager, archive, final)) {
    SharedLock lock(runMutex_);
    return !stopped_ && !found_;
  }
  UniqueLock lock(runMutex_);
  stopped_ = true;
  terminator_->reset();
  return false;
}

// ---- coordinates ----

VariableTypesPtr NLPfeasibilityAdapter::variablesTypes() {
  SharedLock lock(boundsMutex());
  return types_;
}

void NLPfeasibilityAdapter::setCurrentPoint(const Eigen::VectorXd& z, bool keepFrame, int32_t frameArgument) {
  if (!keepFrame) shiftFrame(z, framed_, frameArgument);
  caches::setCurrentPoint(pointCachesMutexes(), point_, z, dimension_, *lower_, *upper_, [this] { clearValidity(); });
}

void NLPfeasibilityAdapter::setCurrentDesign(const DesignArchiveEntry& entry, int32_t frameArgument) {
  setCurrentPoint(entry.x, true, frameArgument);
  {
    UniqueLock lock(objectiveValuesMutex());
    SharedLock pointLock(currentPointMutex());
    // No lock spans the move above and this block, so another thread may have moved the point
    // again; the value is taken only if the point still equals the entry's and nothing was
    // computed meanwhile.
    if (!objectiveValid_ && entry.f.size() == 1 && caches::samePoint(*point_, entry.x)) {
      objective_ = entry.f[0];
      objectiveValid_ = true;
    }
  }
  // Values only without uncertainties: the two share the flag.
  if (uncertainties_) return;
  UniqueLock lock(constraintValuesMutex());
  SharedLock pointLock(currentPointMutex());
  if (!valuesValid_ && entry.c.size() == slackCount_ && caches::samePoint(*point_, entry.x)) {
    // constraintsValues() hands out this very pointer, so the vector is made private before it is
    // overwritten; otherwise a result given out earlier could change.
    caches::makePrivate(values_, slackCount_);
    *values_ = entry.c;
    valuesValid_ = true;
  }
}

// ---- constraints ----

void NLPfeasibilityAdapter::computeConstraints(const Eigen::VectorXd& z, Eigen::VectorXd& out,
                                               Eigen::VectorXd* uncertainties) {
  // Evaluates the underlying problem at the x part of z and rebuilds the rows from it. A null
  // uncertainties saves the second evaluation; otherwise they are only divided by the scale, as a
  // slack adds no uncertainty.
  const Eigen::VectorXd x = z.head(underlyingDimension_);
  Eigen::VectorXd c(underlyingConstraints_);
  underlying_->evaluateConstraints(x, c);
  Eigen::VectorXd sigma;
  if (uncertainties) {
    sigma.resize(underlyingConstraints_);
    underlying_->evaluateConstraintsUncertainties(x, sigma);
    uncertainties->resize(slackCount_);
  }
  if (out.size() != slackCount_) out.resize(slackCount_);
  for (int d = 0; d < slackCount_; ++d) {
    const auto [i, side] = slacks_[static_cast<size_t>(d)];
    out[d] = side * z[underlyingDimension_ + d] + c[i] / scales_[i];
    if (uncertainties) (*uncertainties)[d] = sigma[i] / scales_[i];
  }
  // Passes the unscaled c. valuesAtCurrentPoint arrives here with the constraint values locked,
  // and recordPoint then takes runMutex_, so code holding runMutex_ must not ask this adapter for
  // its constraint values.
  recordPoint(z, c);
}

void NLPfeasibilityAdapter::evaluateConstraints(const Eigen::VectorXd& z, Eigen::VectorXd& out) {
  {
    SharedLock lock(constraintValuesMutex());
    SharedLock pointLock(currentPointMutex());
    if (valuesValid_ && caches::samePoint(z, *point_)) {
      out = *values_;
      return;
    }
  }
  computeConstraints(z, out, nullptr);
}

ConstVectorPtr NLPfeasibilityAdapter::constraintsValues() { return valuesAtCurrentPoint(false); }

ConstVectorPtr NLPfeasibilityAdapter::valuesAtCurrentPoint(bool uncertainties) {
  // One thread at a time can hold the upgrade lock, so the flag needs no second look once the
  // exclusive lock is gained, and threads that waited find the work done.
  UpgradeLock lock(constraintValuesMutex());
  if (!valuesValid_) {
    UpgradeToUnique unique(lock);
    caches::makePrivate(values_, slackCount_);
    ConstVectorPtr z;
    {
      SharedLock pointLock(currentPointMutex());
      z = point_;
    }
    // Filled even when only values are wanted: valuesValid_ speaks for both, and old uncertainties
    // would otherwise pass as current.
    if (uncertainties_) caches::makePrivate(uncertainties_, slackCount_);
    computeConstraints(*z, *values_, uncertainties_.get());
    valuesValid_ = true;
  }
  return uncertainties ? uncertainties_ : values_;
}

void NLPfeasibilityAdapter::evaluateConstraintsUncertainties(const Eigen::VectorXd& z, Eigen::VectorXd& out) {
  if (!uncertainties_) return AdapterConstraintsInterface::evaluateConstraintsUncertainties(z, out);
  {
    SharedLock lock(constraintValuesMutex());
    SharedLock pointLock(currentPointMutex());
    if (valuesValid_ && caches::samePoint(z, *point_)) {
      out = *uncertainties_;
      return;
    }
  }
  Eigen::VectorXd values;
  computeConstraints(z, values, &out);
}

ConstVectorPtr NLPfeasibilityAdapter::constraintsUncertainties() {
  if (!uncertainties_) return AdapterConstraintsInterface::constraintsUncertainties();
  return valuesAtCurrentPoint(true);
}

void NLPfeasibilityAdapter::computeJacobian(const Eigen::VectorXd& z, GradientMatrix& out,
                                            const DiffParameters& parameters) {
  GradientMatrix J(underlyingConstraints_, underlyingDimension_);
  underlying_->evaluateConstraintsGradients(z.head(underlyingDimension_), J, parameters);
  GradientMatrix result(slackCount_, dimension_);
  Eigen::VectorXi counts(std::max(slackCount_, 1));
  for (int d = 0; d < slackCount_; ++d)
    counts[d] = static_cast<int>(J.innerVector(slacks_[static_cast<size_t>(d)].first).nonZeros()) + 1;
  if (slackCount_ > 0) result.reserve(counts.head(slackCount_));
  for (int d = 0; d < slackCount_; ++d) {
    const auto [i, side] = slacks_[static_cast<size_t>(d)];
    // Entries go in by rising column, the slack's last, since its column lies behind the n
    // variables. That entry is ±1 without scaling because slacks are measured in scaled units.
    for (GradientMatrix::InnerIterator it(J, i); it; ++it) result.insert(d, it.col()) = it.value() / scales_[i];
    result.insert(d, underlyingDimension_ + d) = side;
  }
  result.makeCompressed();
  out = std::move(result);
}

// ---- chain ----

void NLPfeasibilityAdapter::exportState(Eigen::VectorXd& x, Eigen::VectorXd& /*f*/,
                                        GradientMatrix& /*objectivesGradients*/, Eigen::VectorXd& c,
                                        GradientMatrix& constraintsGradients) {
  SharedLock pointLock(currentPointMutex());
  SharedLock valuesLock(constraintValuesMutex());
  SharedLock gradientsLock(constraintGradientsMutex());
  // f and the objective gradient are left untouched, since the slack objective is not the
  // underlying problem's.
  x = point_->head(underlyingDimension_);
  const int n = underlyingDimension_;
  if (valuesValid_) {
    c.resize(underlyingConstraints_);
    for (int i = 0; i < underlyingConstraints_; ++i) {
      // Undoes computeConstraints: value 2.5, side −1, slack 0.5 and scale 3 give (2.5 + 0.5) · 3
      // = 9. When a constraint has two rows either would do, so the first is taken.
      const int d = slackMap_[static_cast<size_t>(i)].front();
      c[i] = ((*values_)[d] - slacks_[static_cast<size_t>(d)].second * (*point_)[n + d]) * scales_[i];
    }
  }
  if (jacobianValid_) {
    GradientMatrix J(underlyingConstraints_, n);
    for (int i = 0; i < underlyingConstraints_; ++i) {
      const int d = slackMap_[static_cast<size_t>(i)].front();
      for (GradientMatrix::InnerIterator it(*jacobian_, d); it; ++it)
        if (it.col() < n) J.insert(i, it.col()) = it.value() * scales_[i];
    }
    J.makeCompressed();
    constraintsGradients = std::move(J);
  }
}

void NLPfeasibilityAdapter::adoptState(AdapterInterface& other) {
  // The state is fetched and compared before the locks are taken. One of another size, or one that
  // compares negative, is dropped without a change here.
  caches::ExportedState state(other);
  if (state.x.size() != dimension_ || compareDesigns(state.x, state.f, state.c) < 0) return;
  caches::PointCachesLock lock(pointCachesMutexes());
  caches::adoptPoint(point_, state.x, dimension_, *lower_, *upper_);
  // Validity goes first and returns piece by piece for what the other adapter supplied in fitting
  // sizes; the rest is computed on demand.
  clearValidity();
  if (state.f.size() == 1) {
    objective_ = state.f[0];
    objectiveValid_ = true;
  }
  if (state.objectivesGradients.rows() == 1 && state.objectivesGradients.cols() == dimension_) {
    caches::makePrivate(gradient_, dimension_);
    *gradient_ = Eigen::VectorXd(state.objectivesGradients.row(0).transpose());
    gradientValid_ = true;
  }
  // With uncertainties the values are withheld, because marking them valid would also vouch for
  // uncertainties of the old point.
  const Eigen::VectorXd values = uncertainties_ ? Eigen::VectorXd() : state.c;
  caches::adoptResponses(slackCount_, dimension_, values, state.constraintsGradients, hasConstraintsGradients(),
                         {values_, valuesValid_, jacobian_, jacobianValid_});
}

// ---- archive ----

bool NLPfeasibilityAdapter::adaptArchiveEntry(DesignArchiveEntry& entry) {
  const int n = underlyingDimension_;
  // Sizes are checked before anything is written, so a refused entry stays intact.
  if (entry.x.size() != n || entry.c.size() != underlyingConstraints_) return false;
  Eigen::VectorXd z = Eigen::VectorXd::Constant(dimension_, std::numeric_limits<double>::quiet_NaN());
  Eigen::VectorXd values = Eigen::VectorXd::Constant(slackCount_, std::numeric_limits<double>::quiet_NaN());
  z.head(n) = entry.x;
  for (int d = 0; d < slackCount_; ++d) {
    const auto [i, side] = slacks_[static_cast<size_t>(d)];
    const double v = entry.c[i] / scales_[i];
    // The smallest slack that repairs the row: v = 0.5 under a lower bound of 2 gives slack 1.5
    // and row value 2, while a satisfied row keeps slack 0 and its own v.
    const double slack =
        side < 0 ? std::max(0.0, v - (*constraintsUpper_)[d]) : std::max(0.0, (*constraintsLower_)[d] - v);
    z[n + d] = slack;
    values[d] = v + side * slack;
  }
  entry.x = std::move(z);
  entry.c = std::move(values);
  entry.f = Eigen::VectorXd::Constant(1, objectiveValue(entry.x));
  return true;
}

bool NLPfeasibilityAdapter::isInitialDesign(const Eigen::VectorXd& z) {
  // Slacks do not count, and a vector shorter than n is passed whole instead of being read past
  // its end.
  return underlying_->isInitialDesign(z.head(std::min<Eigen::Index>(z.size(), underlyingDimension_)));
}

// ---- framing and scheme ----

void NLPfeasibilityAdapter::dropGradients() {
  caches::dropGradientCaches(objectiveGradientMutex(), constraintGradientsMutex(),
                             [this] { jacobianValid_ = gradientValid_ = false; });
}

void NLPfeasibilityAdapter::resetFrame(double trust, bool keepFrameData) {
  resetFramedGradients(framed_, trust, keepFrameData, [this] { dropGradients(); });
}

bool NLPfeasibilityAdapter::shrinkFrameTrust() {
  return shrinkFramedGradientsTrust(framed_, [this] { dropGradients(); });
}

void NLPfeasibilityAdapter::setDiffScheme(EnumWrapper<DiffSchemeEnum> scheme, bool invalidateGradients) {
  if (getDiffScheme() == scheme) return;
  AdapterInterface::setDiffScheme(scheme, invalidateGradients);
  // Analytic gradients do not depend on the difference scheme and stay valid. The objective
  // gradient is a closed formula and is left alone too.
  if (invalidateGradients && slackCount_ > 0 && hasConstraintsGradients() && !hasAnalyticConstraintsGradients()) {
    UniqueLock lock(constraintGradientsMutex());
    jacobianValid_ = false;
  }
}

// ---- objective ----

double NLPfeasibilityAdapter::objectiveValue(const Eigen::VectorXd& z) {
  const int n = underlyingDimension_;
  const auto s = z.tail(slackCount_);
  // Slacks (0.5, 0) cost 5. In the quadratic case a start of 10 with weight 0.01 and x = 12 adds
  // 0.5 · 0.01 · 4 = 0.02.
  double f = kSlackWeight * s.sum();
  if (quadratic()) {
    double proximity = 0.0;
    for (int k = 0; k < n; ++k) proximity += weights_[k] * (z[k] - start_[k]) * (z[k] - start_[k]);
    f += 0.5 * proximity + 0.5 * kRidge * s.squaredNorm();
  }
  return f;
}

double NLPfeasibilityAdapter::currentObjectiveValue() {
  UpgradeLock lock(objectiveValuesMutex());
  if (!objectiveValid_) {
    UpgradeToUnique unique(lock);
    ConstVectorPtr z;
    {
      SharedLock pointLock(currentPointMutex());
      z = point_;
    }
    objective_ = objectiveValue(*z);
    objectiveValid_ = true;
  }
  return objective_;
}

void NLPfeasibilityAdapter::evaluateObjectiveGradient(const Eigen::VectorXd& z, Eigen::VectorXd& out,
                                                      const DiffParameters& /*parameters*/) {
  const int n = underlyingDimension_;
  // Sizes out as well; for the linear objective the x part stays at these zeros. The formula is
  // exact, so the difference parameters are ignored.
  out.setZero(dimension_);
  out.tail(slackCount_).setConstant(kSlackWeight);
  if (quadratic()) {
    for (int k = 0; k < n; ++k) out[k] = (z[k] - start_[k]) * weights_[k];
    out.tail(slackCount_) += kRidge * z.tail(slackCount_);
  }
}

ConstVectorPtr NLPfeasibilityAdapter::objectiveGradient() {
  UpgradeLock lock(objectiveGradientMutex());
  if (!gradientValid_) {
    UpgradeToUnique unique(lock);
    caches::makePrivate(gradient_, dimension_);
    ConstVectorPtr z;
    {
      SharedLock pointLock(currentPointMutex());
      z = point_;
    }
    evaluateObjectiveGradient(*z, *gradient_, getDiffParameters());
    gradientValid_ = true;
  }
  return gradient_;
}

ConstMatrixPtr NLPfeasibilityAdapter::objectiveHessian() { throw Exception("Should not ask"); }
ConstMatrixPtr NLPfeasibilityAdapter::objectiveInverseHessian() { throw Exception("Should not ask"); }

void NLPfeasibilityAdapter::multiplyByObjectiveHessian(Eigen::VectorXd& v) {
  const int n = underlyingDimension_;
  if (quadratic()) {
    v.head(n) = v.head(n).cwiseProduct(weights_);
  } else {
    v.head(n).setZero();
  }
  v.tail(slackCount_) *= kRidge;
}

void NLPfeasibilityAdapter::multiplyByObjectiveInverseHessian(Eigen::VectorXd& v) {
  // A linear objective has no curvature in x, so there is nothing to invert.
  if (!quadratic()) throw Exception("Should not ask");
  const int n = underlyingDimension_;
  v.head(n) = v.head(n).cwiseQuotient(weights_);
  // The ridge makes this division possible, at the price of large results: a slack entry of 1
  // becomes about 4.5e11.
  v.tail(slackCount_) /= kRidge;
}

}  // namespace qx::opt
