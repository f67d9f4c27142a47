#pragma once
// The current point of an adapter and the quantities it caches there: moving the point
// within the bounds, copy-on-write caches, and taking over the values another adapter
// exported. The adapters that keep such caches (the multi-objective adapter over the
// user's problem and the NLP adapter over it) share these.

#include "opt/adapter/AdapterTypes.h"

#include <boost/thread/locks.hpp>
#include "opt/common/SharedMutex.h"

#include <algorithm>

namespace qx::opt {
class AdapterInterface;
}

namespace qx::opt::caches {

// The same size and every coordinate equal (a NaN coordinate never is).
bool samePoint(const Eigen::VectorXd& a, const Eigen::VectorXd& b);

// Copy on write: a cache handed out is replaced rather than written.
void makePrivate(VectorPtr& v, Eigen::Index size);
void makePrivate(std::shared_ptr<GradientMatrix>& m);

// The vector itself when the caller's holder is its only one; otherwise, under the lock
// upgraded for writing, a private copy replaces it. Returned for the caller to change.
VectorPtr ownCopy(qx::opt::SharedMutex& mutex, VectorPtr& v);

inline double clip(double x, double lower, double upper) { return std::min(upper, std::max(lower, x)); }

// The first n coordinates of x (which has at least n), each clipped to its bounds.
Eigen::VectorXd clippedPoint(const Eigen::VectorXd& x, Eigen::Index n, const Eigen::VectorXd& lower,
                             const Eigen::VectorXd& upper);

// Moves the current point to the first n coordinates of x clipped to the bounds, in place
// unless the point is handed out. False, and nothing changed, when x has fewer than n
// coordinates or the clipped point is the current one.
bool moveCurrentPoint(VectorPtr& current, const Eigen::VectorXd& x, Eigen::Index n, const Eigen::VectorXd& lower,
                      const Eigen::VectorXd& upper);

// The stored pattern of m with every value 0, for an evaluation to write into.
GradientMatrix zeroPattern(const GradientMatrix& m);

// Writes every stored entry of source into out: an empty out takes source's pattern (and at
// least its size); otherwise out's stored values in the first columns columns are zeroed
// first and source's entries written over them, missing positions inserted.
void writeGradients(const GradientMatrix& source, GradientMatrix& out, Eigen::Index columns);

// A vector cache of an adapter at its current point: the cache with its validity and lock,
// and the current point with its lock.
struct PointCache {
  qx::opt::SharedMutex& mutex;
  bool& valid;
  VectorPtr& values;
  qx::opt::SharedMutex& pointMutex;
  const VectorPtr& point;
};

// Copies the cache into out when it is valid and x is the current point; false, and out
// untouched, when the caller must evaluate at x itself.
bool copyIfAtPoint(const PointCache& cache, const Eigen::VectorXd& x, Eigen::VectorXd& out);

// The cache, first filled by evaluate(point, values) into a private vector of size entries
// (under its lock upgraded for writing) when it is not valid.
template <class Evaluate>
ConstVectorPtr filledAtPoint(const PointCache& cache, Eigen::Index size, Evaluate evaluate) {
  boost::upgrade_lock<qx::opt::SharedMutex> lock(cache.mutex);
  if (!cache.valid) {
    boost::upgrade_to_unique_lock<qx::opt::SharedMutex> write(lock);
    makePrivate(cache.values, size);
    boost::shared_lock<qx::opt::SharedMutex> point(cache.pointMutex);
    evaluate(*cache.point, *cache.values);
    cache.valid = true;
  }
  return cache.values;
}

// Takes exported values into a cache (and marks it valid) when the cache holds count > 0
// values and the export has that many; otherwise leaves it.
void adoptValues(Eigen::Index count, const Eigen::VectorXd& values, VectorPtr& cache, bool& valid);
// The same for a cache that is not valid yet, under its lock upgraded for writing; a valid
// cache is kept.
void adoptValuesIfInvalid(qx::opt::SharedMutex& mutex, Eigen::Index count, const Eigen::VectorXd& values,
                          VectorPtr& cache, bool& valid);
// The same for exported gradients: count rows of dimension columns.
void adoptGradients(Eigen::Index count, Eigen::Index dimension, const GradientMatrix& gradients,
                    std::shared_ptr<GradientMatrix>& cache, bool& valid);

// What moving the current point writes: the point and the four quantity caches, locked for
// writing together, with the bounds locked for reading.
struct PointCachesMutexes {
  qx::opt::SharedMutex& bounds;
  qx::opt::SharedMutex& point;
  qx::opt::SharedMutex& objectives;
  qx::opt::SharedMutex& objectiveGradients;
  qx::opt::SharedMutex& constraints;
  qx::opt::SharedMutex& constraintGradients;
};

// Holds the bounds for reading and the point and the four quantity caches for writing, all
// taken together (without deadlock).
class PointCachesLock {
 public:
  explicit PointCachesLock(const PointCachesMutexes& mutexes);

 private:
  using Unique = boost::unique_lock<qx::opt::SharedMutex>;
  boost::shared_lock<qx::opt::SharedMutex> bounds_;
  Unique point_, objectives_, objectiveGradients_, constraints_, constraintGradients_;
};

// setCurrentPoint of an adapter that caches at its point: with the point and its caches
// locked, moves the current point (moveCurrentPoint) and, when it moved, calls invalidate
// before the locks are released.
template <class Invalidate>
void setCurrentPoint(const PointCachesMutexes& mutexes, VectorPtr& current, const Eigen::VectorXd& x, Eigen::Index n,
                     const Eigen::VectorXd& lower, const Eigen::VectorXd& upper, Invalidate invalidate) {
  PointCachesLock lock(mutexes);
  if (moveCurrentPoint(current, x, n, lower, upper)) invalidate();
}

// Drops gradient caches (invalidate) with the objective and the constraint gradient caches
// locked for writing together (without deadlock).
template <class Invalidate>
void dropGradientCaches(qx::opt::SharedMutex& objectiveGradients, qx::opt::SharedMutex& constraintGradients,
                        Invalidate invalidate) {
  boost::unique_lock<qx::opt::SharedMutex> a(objectiveGradients, boost::defer_lock);
  boost::unique_lock<qx::opt::SharedMutex> b(constraintGradients, boost::defer_lock);
  boost::lock(a, b);
  invalidate();
}

// The state another adapter exports (exportState), as adoptState takes it.
struct ExportedState {
  explicit ExportedState(AdapterInterface& source);
  Eigen::VectorXd x, f, c;
  GradientMatrix objectivesGradients, constraintsGradients;
};

// The point of adopted state: the first n coordinates of x clipped to the bounds, always a
// new vector (the current one may be handed out).
void adoptPoint(VectorPtr& current, const Eigen::VectorXd& x, Eigen::Index n, const Eigen::VectorXd& lower,
                const Eigen::VectorXd& upper);

// The caches of one kind of responses at the current point, with their validity.
struct ResponseCaches {
  VectorPtr& values;
  bool& valuesValid;
  std::shared_ptr<GradientMatrix>& gradients;
  bool& gradientsValid;
};

// Takes count exported values (adoptValues) and, when withGradients, their gradients with
// dimension columns (adoptGradients).
void adoptResponses(Eigen::Index count, Eigen::Index dimension, const Eigen::VectorXd& values,
                    const GradientMatrix& gradients, bool withGradients, const ResponseCaches& caches);

}  // namespace qx::opt::caches
