/*
 * Presents a multi-objective problem with one objective replaced by minus the projection of the
 * objective vector on the direction of the current path segment. Raw responses from the underlying
 * adapter stay in the inherited caches, and deformed copies are kept beside them and rebuilt
 * whenever the values or the path change. The path is a stack whose last element is the current
 * segment: setupDeformation() builds it, setDeformationActive(true) puts it into effect, and
 * advanceDeformation() drops segments already passed. Data handed down to the underlying adapter
 * is raw, while the objective queries of this class answer with deformed data.
 */
#include "opt/mop/MOPdeformedAdapter.h"

#include "opt/adapter/AdapterCaches.h"
#include "opt/adapter/LimitedMemoryHessianUpdaters.h"
#include "opt/common/LightDesignArchive.h"
#include "opt/common/Numerics.h"

#include <boost/thread/locks.hpp>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace qx::opt {

namespace {

constexpr double kZero = 2.220446049250313e-12;
// Compared with entries of unit vectors, so it is a limit on the share of the direction that one
// objective has, independent of the objectives' scale.
constexpr double kDirectionThreshold = 0.001;
constexpr int kMaximalPasses = 200;

using SharedLock = boost::shared_lock<qx::opt::SharedMutex>;
using UniqueLock = boost::unique_lock<qx::opt::SharedMutex>;
using UpgradeLock = boost::upgrade_lock<qx::opt::SharedMutex>;
using UpgradeToUnique = boost::upgrade_to_unique_lock<qx::opt::SharedMutex>;

bool negligible(const Eigen::VectorXd& v) { return v.norm() <= kZero; }
// The tolerance grows with the smaller magnitude and is absolute near zero: around 999 it is 1000
// · kZero, around 0 it is kZero.
bool close(double a, double b) { return std::abs(a - b) <= (std::min(std::abs(a), std::abs(b)) + 1) * kZero; }
// Vectors of different length never dominate each other, which also covers an empty one against a
// filled one.
bool dominates(const Eigen::VectorXd& a, const Eigen::VectorXd& b) {
  return a.size() == b.size() &&
         Numerics::comparePareto(a.data(), b.data(), int(a.size()), 0.0) == Numerics::PARETO_FIRST_DOMINATES;
}
// A usable segment direction: a clearly negative entry (the replaced objective, the first
// smallest) and a clearly positive one.
bool usableDirection(const Eigen::VectorXd& d, Eigen::Index& j) {
  // The index is written even when the direction is then refused. Eigen needs a nonempty vector
  // here; callers pass normalized nonzero ones.
  d.minCoeff(&j);
  return d[j] < -kDirectionThreshold && d.maxCoeff() > kDirectionThreshold;
}

}  // namespace

MOPdeformedAdapter::MOPdeformedAdapter(const std::shared_ptr<OptionsList>& options,
                                       std::shared_ptr<MOPAdapterInterface> underlying, bool singularFunctions)
    : MOPreplicaAdapter(options, underlying) {
  const int p = objectivesCount_;
  deformedObjectives_ = std::make_shared<Eigen::VectorXd>(Eigen::VectorXd::Zero(p));
  deformedObjectivesGradients_ = std::make_shared<GradientMatrix>(p, dimension_);
  // The replaced objective mixes the others, so each is declared GENERIC and no linearity of the
  // underlying objectives is passed on.
  objectivesLinearity_ = std::make_shared<const LinearityTypes>(size_t(p), ExternalUserProblemEnums::GENERIC);
  if (singularFunctions && p > 0) {
    objectiveHessians_.constraints = std::make_shared<LBFGSupdater>(
        p, dimension_, 2 * dimension_, underlying->objectivesDerivativeAccuracy(), false, true, false);
  }
  // No segments exist yet, so this makes the deformed copies equal to whatever raw values the base
  // class already holds.
  refreshDeformedCaches();
}

MOPdeformedAdapter::~MOPdeformedAdapter() = default;

// ---- the deformation ----

void MOPdeformedAdapter::deformValues(Eigen::VectorXd& values) const {
  // Expects raw values and the caller to hold deformationMutex_. Without an active path, or with a
  // vector of another length, the values stay as they are.
  if (!deformationActive_ || segments_.empty()) return;
  const Segment& top = segments_.back();
  if (values.size() != top.direction.size()) return;
  // The product is complete before the entry is overwritten, so it still includes the raw value at
  // index. With direction (−0.6, 0.8), index 0 and values (2, 1) the result is −(−1.2 + 0.8) =
  // 0.4, giving (0.4, 1). Applying it again to that result would give a wrong projection.
  values[top.index] = -top.direction.dot(values);
}

void MOPdeformedAdapter::deformGradients(GradientMatrix& G) const {
  if (!deformationActive_ || segments_.empty()) return;
  const Segment& top = segments_.back();
  const Eigen::Index n = dimension_;
  // Accumulates −Σ dᵢ·∇fᵢ, the gradient of the replaced objective. It is dense because the rows
  // may have different sparsity patterns; entries beyond the design columns are left out of the
  // sum.
  Eigen::VectorXd g = Eigen::VectorXd::Zero(n);
  for (Eigen::Index i = 0; i < G.outerSize() && i < top.direction.size(); ++i)
    for (GradientMatrix::InnerIterator it(G, i); it; ++it)
      if (it.col() < n) g[it.col()] -= top.direction[i] * it.value();
  GradientMatrix out(G.rows(), std::max<Eigen::Index>(G.cols(), n));
  // The replaced row stores n entries whatever it held before, so the matrix is rebuilt. Exact row
  // sizes reserved up front keep the inserts from reallocating.
  Eigen::VectorXi sizes(G.rows());
  for (Eigen::Index i = 0; i < G.rows(); ++i) {
    int count = 0;
    for (GradientMatrix::InnerIterator it(G, i); it; ++it) ++count;
    sizes[i] = i == top.index ? int(n) : count;
  }
  out.reserve(sizes);
  for (Eigen::Index i = 0; i < G.rows(); ++i) {
    if (i == top.index) {
      for (Eigen::Index c = 0; c < n; ++c) out.insert(i, c) = g[c];
    } else {
      for (GradientMatrix::InnerIterator it(G, i); it; ++it) out.insert(i, it.col()) = it.value();
    }
  }
  out.makeCompressed();
  G = std::move(out);
}

void MOPdeformedAdapter::deformObjectives(const Eigen::VectorXd& /*x*/, Eigen::VectorXd& values, bool takeLock) const {
  // With takeLock false the lock stays unacquired, and the caller must already hold
  // deformationMutex_.
  SharedLock lock(deformationMutex_, boost::defer_lock);
  if (takeLock) lock.lock();
  deformValues(values);
}

void MOPdeformedAdapter::deformObjectivesGradients(const Eigen::VectorXd& /*x*/, const Eigen::VectorXd& /*values*/,
                                                   GradientMatrix& gradients, bool takeLock) const {
  SharedLock lock(deformationMutex_, boost::defer_lock);
  if (takeLock) lock.lock();
  deformGradients(gradients);
}

// Rebuilds the deformed copies from the raw caches without evaluating anything. It takes no locks:
// outside the constructor, callers hold the objective and gradient caches exclusively and
// deformationMutex_ at least shared.
void MOPdeformedAdapter::refreshDeformedCaches() {
  if (objectivesValid_) {
    // A vector returned earlier by objectivesValues() may still be in a reader's hands, so the
    // cache is made private before it is overwritten.
    caches::makePrivate(deformedObjectives_, objectivesCount_);
    *deformedObjectives_ = *objectives_;
    deformValues(*deformedObjectives_);
    if (objectiveGradientsValid_ && objectiveGradients_) {
      caches::makePrivate(deformedObjectivesGradients_);
      *deformedObjectivesGradients_ = *objectiveGradients_;
      deformGradients(*deformedObjectivesGradients_);
    }
  } else {
    // Gradients are not refreshed without valid values; invalidating them keeps a copy deformed
    // for an earlier segment from being served.
    objectiveGradientsValid_ = false;
  }
}

// ---- slots ----

template <class Evaluate>
void MOPdeformedAdapter::countEvaluations(std::atomic<int>& count, Evaluate&& evaluate) {
  // Adds the growth of the underlying adapter's own counter, so a request that causes no
  // evaluation there adds nothing: 10 before and 13 after adds 3. A negative count before the call
  // disables the counting.
  const int before = underlying_->objectivesEvaluationsCount();
  evaluate();
  const int after = underlying_->objectivesEvaluationsCount();
  if (before >= 0 && after > before) count += after - before;
}

void MOPdeformedAdapter::flushQueries(StatusRecord& /*record*/) {}

void MOPdeformedAdapter::evaluateObjectives(const Eigen::VectorXd& x, Eigen::VectorXd& out) {
  {
    SharedLock lock(objectivesMutex());
    SharedLock point(currentPointMutex());
    if (objectivesValid_ && caches::samePoint(x, *currentPoint_)) {
      out = *deformedObjectives_;
      return;
    }
  }
  // Both cache locks are released by now, so a long evaluation at another point does not block
  // users of the caches. The raw result is then deformed in place.
  underlying_->evaluateObjectives(x, out);
  deformObjectives(x, out, true);
}

ConstVectorPtr MOPdeformedAdapter::objectivesValues() {
  UpgradeLock lock(objectivesMutex());
  UpgradeToUnique write(lock);
  if (!objectivesValid_) {
    SharedLock point(currentPointMutex());
    caches::makePrivate(objectives_, objectivesCount_);
    underlying_->evaluateObjectives(*currentPoint_, *objectives_);
    objectivesValid_ = true;
  }
  // The copy is taken from the raw values on each call, even when they were already valid, so it
  // reflects the segment in effect now.
  caches::makePrivate(deformedObjectives_, objectivesCount_);
  *deformedObjectives_ = *objectives_;
  deformObjectives(*currentPoint_, *deformedObjectives_, true);
  return deformedObjectives_;
}

void MOPdeformedAdapter::evaluateObjectivesGradients(const Eigen::VectorXd& x, GradientMatrix& out,
                                                     const DiffParameters& parameters) {
  // Framed gradients bypass the cached copy and are requested from the underlying adapter even at
  // the current point.
  const bool framed = hasFramedObjectivesGradients();
  {
    SharedLock lock(objectiveGradientsMutex());
    SharedLock point(currentPointMutex());
    if (objectiveGradientsValid_ && !framed && caches::samePoint(x, *currentPoint_)) {
      out = *deformedObjectivesGradients_;
      return;
    }
  }
  Eigen::VectorXd values;
  countEvaluations(gradientReevaluations_, [&] { values = rawObjectives(x); });
  // The work is done on a copy, so out keeps its content if the evaluation throws.
  GradientMatrix raw = out;
  underlying_->evaluateObjectivesGradients(x, raw, parameters);
  deformObjectivesGradients(x, values, raw, true);
  out = std::move(raw);
}

ConstGradientPtr MOPdeformedAdapter::objectivesGradients() {
  const DiffParameters parameters = getDiffParameters();
  UpgradeLock lock(objectiveGradientsMutex());
  UpgradeToUnique write(lock);
  if (!objectiveGradientsValid_) {
    SharedLock point(currentPointMutex());
    if (!objectiveGradients_) objectiveGradients_ = std::make_shared<GradientMatrix>(objectivesCount_, dimension_);
    caches::makePrivate(objectiveGradients_);
    underlying_->evaluateObjectivesGradients(*currentPoint_, *objectiveGradients_, parameters);
    objectiveGradientsValid_ = true;
  }
  caches::makePrivate(deformedObjectivesGradients_);
  *deformedObjectivesGradients_ = *objectiveGradients_;
  // An empty value vector is enough: the deformation is linear in the objectives, so its gradient
  // needs the direction and the raw gradients alone.
  deformObjectivesGradients(*currentPoint_, Eigen::VectorXd(), *deformedObjectivesGradients_, true);
  return deformedObjectivesGradients_;
}

Eigen::VectorXd MOPdeformedAdapter::rawObjectives(const Eigen::VectorXd& x) {
  Eigen::VectorXd values(objectivesCount_);
  // The qualified call bypasses this class's override, which would return deformed values.
  MOPreplicaAdapter::evaluateObjectives(x, values);
  return values;
}

void MOPdeformedAdapter::setCurrentDesign(const DesignArchiveEntry& entry, int32_t frameArgument) {
  MOPreplicaAdapter::setCurrentDesign(entry, frameArgument);
  SharedLock point(currentPointMutex());
  UniqueLock objectives(objectivesMutex(), boost::defer_lock), gradients(objectiveGradientsMutex(), boost::defer_lock);
  boost::lock(objectives, gradients);
  if (objectivesValid_) {
    // The entry's values are taken again from the underlying adapter.
    caches::makePrivate(objectives_, objectivesCount_);
    // objectives_ must hold raw values, whereas an entry assembled from this adapter's answers
    // carries deformed ones, hence the new evaluation. Its cost is counted separately.
    countEvaluations(currentDesignReevaluations_,
                     [&] { underlying_->evaluateObjectives(*currentPoint_, *objectives_); });
  }
  SharedLock deformation(deformationMutex_);
  refreshDeformedCaches();
}

void MOPdeformedAdapter::adoptState(AdapterInterface& source) {
  caches::ExportedState state(source);
  // A design of another dimension, or one that compares negatively, leaves the current state
  // untouched.
  if (state.x.size() != dimension_ || compareDesigns(state.x, state.f, state.c) < 0) return;
  const bool constraintGradients = constraintsCount_ > 0 && hasConstraintsGradients();
  caches::PointCachesLock lock(pointCachesMutexes());
  caches::adoptPoint(currentPoint_, state.x, dimension_, *lowerBounds_, *upperBounds_);
  // The uncertainties no longer describe the point either.
  clearCaches();
  // Constraints are not deformed and can be taken over directly. The source's objective values
  // served the comparison alone and are not stored.
  caches::adoptResponses(constraintsCount_, dimension_, state.c, state.constraintsGradients, constraintGradients,
                         {constraints_, constraintsValid_, constraintGradients_, constraintGradientsValid_});
}

bool MOPdeformedAdapter::tagCachedDesign(const Eigen::VectorXd& x, const Eigen::VectorXd& /*f*/,
                                         const Eigen::VectorXd& c, const DesignTag& tag,
                                         const DiffParameters& parameters) {
  // The f passed in is ignored because it may be deformed; the underlying adapter is given the raw
  // values for x.
  return underlying_->tagCachedDesign(x, rawObjectives(x), c, tag, parameters);
}

bool MOPdeformedAdapter::tagCurrentDesign(const DesignTag& tag) {
  DesignArchiveEntry entry;
  currentRawDesign(entry);
  return underlying_->tagCachedDesign(entry.x, entry.f, entry.c, tag, getDiffParameters());
}

// Fills the entry with the current point and its raw responses, evaluating and caching those that
// are absent. Without constraints entry.c is left as the caller passed it.
DesignArchiveEntry& MOPdeformedAdapter::currentRawDesign(DesignArchiveEntry& entry) {
  SharedLock point(currentPointMutex());
  // An upgrade lock admits readers during the evaluation below; exclusive access is taken just for
  // storing the result.
  UpgradeLock objectives(objectivesMutex());
  entry.x = *currentPoint_;
  if (objectivesValid_) {
    entry.f = *objectives_;
  } else {
    entry.f.resize(objectivesCount_);
    underlying_->evaluateObjectives(*currentPoint_, entry.f);
    UpgradeToUnique write(objectives);
    caches::makePrivate(objectives_, objectivesCount_);
    *objectives_ = entry.f;
    objectivesValid_ = true;
    // The refresh may rewrite the gradient copy or its validity flag, so the gradient cache must
    // be held exclusively too.
    UniqueLock gradients(objectiveGradientsMutex());
    SharedLock deformation(deformationMutex_);
    refreshDeformedCaches();
  }
  if (constraintsCount_ > 0) {
    UpgradeLock constraints(constraintValuesMutex());
    if (constraintsValid_) {
      entry.c = *constraints_;
    } else {
      entry.c.resize(constraintsCount_);
      underlying_->evaluateConstraints(*currentPoint_, entry.c);
      UpgradeToUnique write(constraints);
      caches::makePrivate(constraints_, constraintsCount_);
      *constraints_ = entry.c;
      constraintsValid_ = true;
    }
  }
  return entry;
}

// Counterpart of currentRawDesign(): entry.f goes into the raw cache unchanged, so it must hold
// undeformed values.
void MOPdeformedAdapter::adoptCurrentDesign(const DesignArchiveEntry& entry) {
  setCurrentPoint(entry.x, true);
  caches::PointCachesLock lock(pointCachesMutexes());
  // If the point now held differs from entry.x, the entry's responses belong to another design and
  // must not be cached for this one.
  if (!caches::samePoint(*currentPoint_, entry.x)) return;
  caches::adoptValues(objectivesCount_, entry.f, objectives_, objectivesValid_);
  caches::adoptValues(constraintsCount_, entry.c, constraints_, constraintsValid_);
  SharedLock deformation(deformationMutex_);
  refreshDeformedCaches();
}

// ---- the path ----

void MOPdeformedAdapter::setDeformationActive(bool on) {
  UniqueLock deformation(deformationMutex_);
  UniqueLock objectives(objectivesMutex()), gradients(objectiveGradientsMutex());
  // Switching off discards the path, so switching on again needs a new setupDeformation().
  // Switching on without segments leaves the adapter undeformed.
  if (!on) segments_.clear();
  deformationActive_ = on && !segments_.empty();
  refreshDeformedCaches();
}

bool MOPdeformedAdapter::deformationActive() const {
  SharedLock lock(deformationMutex_);
  return deformationActive_;
}

size_t MOPdeformedAdapter::segmentsCount() const {
  SharedLock lock(deformationMutex_);
  return segments_.size();
}

Eigen::VectorXd MOPdeformedAdapter::currentTarget() const {
  SharedLock lock(deformationMutex_);
  return segments_.empty() ? Eigen::VectorXd() : segments_.back().base;
}

bool MOPdeformedAdapter::setupDeformation(const Eigen::VectorXd& A, const Eigen::VectorXd& B, const Eigen::VectorXd& w,
                                          const Eigen::VectorXd& s) {
  const int p = objectivesCount_;
  // This refusal comes before the path is cleared, so an earlier path survives it; the later
  // refusals leave no path at all.
  if (w.size() != p || negligible(w) || A.size() != p || B.size() != p || s.size() != p) return false;
  UniqueLock deformation(deformationMutex_);
  UniqueLock objectives(objectivesMutex()), gradients(objectiveGradientsMutex());
  segments_.clear();
  // Runs on failure as well, because the old path is already gone and the deformed copies must
  // stop reflecting it.
  const auto finish = [this](bool built) {
    refreshDeformedCaches();
    return built;
  };
  Eigen::VectorXd e = B - A;
  if (negligible(e)) return finish(false);
  // Removes the part of B − A along w. For A = (0, 2), B = (4, 0) and w = (1, 1), (4, −2) becomes
  // (3, −3), so m is about 4.243, d about (0.707, −0.707) and the replaced objective is 1.
  e -= (e.dot(w) / w.dot(w)) * w;
  const double m = e.norm();
  if (negligible(e)) return finish(false);
  const Eigen::VectorXd d = e / m;
  Eigen::Index j = 0;
  if (!usableDirection(d, j)) return finish(false);
  // Pushed in reverse order of use: A lies at the bottom and is reached last, after A + m·d, which
  // is (3, −1) in the example above.
  segments_.push_back({A, d, int64_t(j)});
  segments_.push_back({A + m * d, d, int64_t(j)});

  // A scale that is not finite gives no extension; the shrinking ends after 200 passes.
  double R = s.cwiseAbs().dot(d.cwiseAbs());
  if (!Numerics::isFinite(R)) R = 0.0;
  // Shrinks R until the point along d dominates B or is no farther than m, and once more on
  // stopping. In the example with s = (10, 10), R falls from 14.14 to 4.475, where (3.164, −1.164)
  // dominates B, and ends at 3.356. That is below m, so L = m and no extension follows.
  for (int pass = 0; pass < kMaximalPasses; ++pass) {
    const Eigen::VectorXd Q = A + R * d;
    const bool stop = R <= m || dominates(Q, B);
    R *= 0.75;
    if (stop) break;
  }
  const double L = std::max(m, R);
  const Eigen::VectorXd Q = A + L * d;
  if (!close(L, m)) {
    const Eigen::VectorXd u = (B - A) / (B - A).norm();
    // t is perpendicular to B − A and serves as the orientation reference: r, built the same way
    // perpendicular to B − Q, is flipped if it points against t.
    Eigen::VectorXd t = std::max(1.0, (B - A).norm()) * w;
    t -= u.dot(t) * u;
    t = -t;
    Eigen::VectorXd v = B - Q;
    if (!negligible(v)) {
      const double c = v.norm();
      v /= c;
      Eigen::VectorXd r = std::max(1.0, c) * w;
      r -= v.dot(r) * v;
      r = -r;
      if (r.dot(t) < 0) r = -r;
      Eigen::Index jr = 0;
      if (!negligible(r)) {
        r /= r.norm();
        if (usableDirection(r, jr)) segments_.push_back({Q, r, int64_t(jr)});
      }
    }
  }
  // Succeeds with or without the extension, since the two basic segments are already in place.
  return finish(true);
}

bool MOPdeformedAdapter::advanceDeformation() {
  DesignArchiveEntry entry;
  // Must come before the locks below, because currentRawDesign() takes the same mutexes itself.
  currentRawDesign(entry);
  bool result = false;
  {
    UniqueLock deformation(deformationMutex_);
    UniqueLock objectives(objectivesMutex()), gradients(objectiveGradientsMutex());
    if (!segments_.empty()) {
      segments_.pop_back();
      while (!segments_.empty()) {
        // A segment stays relevant while its base still dominates the raw objectives. With f = (2,
        // 3), base (3, −1) does not dominate and is dropped, whereas base (0, 2) does and becomes
        // the current target.
        if (dominates(segments_.back().base, entry.f)) {
          result = true;
          break;
        }
        segments_.pop_back();
      }
    }
  }
  // Called after the locks are released, as it takes them again. It refreshes the caches for the
  // new segment, or ends the deformation when none is left.
  setDeformationActive(result);
  return result;
}

}  // namespace qx::opt
