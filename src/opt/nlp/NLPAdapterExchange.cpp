// The standard NLP adapter's archive entries in its own terms, state exchange with the
// adapters around it and the reporting it passes down.

#include "opt/adapter/AdapterCaches.h"
#include "opt/nlp/NLPAdapter.h"

#include <boost/thread/locks.hpp>

#include <algorithm>

namespace qx::opt {

namespace {

using SharedLock = boost::shared_lock<qx::opt::SharedMutex>;
using UniqueLock = boost::unique_lock<qx::opt::SharedMutex>;

}  // namespace

// ---- archive ----

bool NLPAdapter::adaptArchiveEntry(DesignArchiveEntry& entry) {
  // All three lengths are checked before anything is written, so a refused entry keeps its values.
  // With two constraints, a record holding one c value returns false and its f is unchanged.
  if (entry.x.size() != dimension_ || entry.f.size() != objectivesCount_ || entry.c.size() != constraintsCount_) {
    return false;
  }
  // Weights (1, 2) turn f = (3, 4) into (11). The length drops to 1, so with several objectives a
  // second call on the same entry is refused; with one objective it would weight the value again.
  entry.f = Eigen::VectorXd::Constant(1, weighted(entry.f));
  return true;
}

// ---- state exchange ----

void NLPAdapter::exportState(Eigen::VectorXd& x, Eigen::VectorXd& f, GradientMatrix& objectivesGradients,
                             Eigen::VectorXd& c, GradientMatrix& constraintsGradients) {
  // The quantity locks before the current-point lock, as everywhere in this adapter.
  SharedLock objectives(objectiveValuesMutex()), gradient(objectiveGradientMutex()),
      constraints(constraintValuesMutex()), constraintGradients(constraintGradientsMutex()), point(currentPointMutex());
  x = *currentPoint_;
  // A quantity without a valid cache leaves the caller's argument untouched, so callers pass empty
  // containers to tell what was exported.
  if (objectiveValuesValid_) f = objectiveValues_;
  if (objectivesJacobianValid_) objectivesGradients = objectivesJacobian_;
  if (constraintsCount_ > 0 && constraintValuesValid_) c = *constraintValues_;
  if (constraintsCount_ > 0 && constraintGradientsValid_ && constraintGradients_) {
    constraintsGradients = *constraintGradients_;
  }
}

void NLPAdapter::adoptState(AdapterInterface& source) {
  caches::ExportedState state(source);
  // The length test comes first, so compareDesigns sees only points of this dimension.
  if (state.x.size() != dimension_ || compareDesigns(state.x, state.f, state.c) < 0) return;
  const bool withConstraintGradients = constraintsCount_ > 0 && hasConstraintsGradients();
  caches::PointCachesLock lock(pointCachesMutexes());
  caches::adoptPoint(currentPoint_, state.x, dimension_, *lowerBounds_, *upperBounds_);
  // Clearing must precede adoptResponses, or it would drop the constraint values just taken.
  // state.f served only the comparison; the objective is evaluated when next asked for.
  clearCaches();
  caches::adoptResponses(constraintsCount_, dimension_, state.c, state.constraintsGradients, withConstraintGradients,
                         {constraintValues_, constraintValuesValid_, constraintGradients_, constraintGradientsValid_});
}

bool NLPAdapter::tagCachedDesign(const Eigen::VectorXd& x, const Eigen::VectorXd& /*f*/, const Eigen::VectorXd& c,
                                 const DesignTag& tag, const DiffParameters& parameters) {
  Eigen::VectorXd values;
  // The caller's f is the single weighted value, while the layer below needs one value per
  // objective.
  computeObjectives(x, values);
  return underlying_->tagCachedDesign(x, values, c, tag, parameters);
}

bool NLPAdapter::tagCurrentDesign(const DesignTag& tag) {
  const Eigen::VectorXd x = *currentPoint();
  const Eigen::VectorXd f = Eigen::VectorXd::Constant(1, currentObjectiveValue());
  // Without constraints constraintsValues() is not asked, and the tag goes down with an empty c.
  const Eigen::VectorXd c = constraintsCount_ > 0 ? Eigen::VectorXd(*constraintsValues()) : Eigen::VectorXd();
  return tagCachedDesign(x, f, c, tag, getDiffParameters());
}

}  // namespace qx::opt
