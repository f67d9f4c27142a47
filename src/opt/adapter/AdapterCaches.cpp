/*
 * Implements copy-on-write caching at an adapter's current point: a vector that has a second
 * holder is replaced rather than overwritten, so a reader keeps what it was given. A move of the
 * point runs under PointCachesLock through moveCurrentPoint, whose result decides whether the
 * cached quantities are dropped. State exported by another adapter arrives in an ExportedState and
 * is taken over by adoptPoint and adoptResponses.
 */
#include "opt/adapter/AdapterCaches.h"

#include "opt/adapter/AdapterInterface.h"

#include <utility>

namespace qx::opt::caches {

VectorPtr ownCopy(qx::opt::SharedMutex& mutex, VectorPtr& v) {
  boost::upgrade_lock<qx::opt::SharedMutex> lock(mutex);
  // The returned pointer is itself a second holder, so a further call made while it is still held
  // copies again and leaves the first caller with a detached vector.
  if (v.use_count() != 1) {
    boost::upgrade_to_unique_lock<qx::opt::SharedMutex> write(lock);
    v = std::make_shared<Eigen::VectorXd>(*v);
  }
  return v;
}

bool samePoint(const Eigen::VectorXd& a, const Eigen::VectorXd& b) {
  if (a.size() != b.size()) return false;
  for (Eigen::Index i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

bool copyIfAtPoint(const PointCache& cache, const Eigen::VectorXd& x, Eigen::VectorXd& out) {
  boost::shared_lock<qx::opt::SharedMutex> lock(cache.mutex);
  if (!cache.valid) return false;
  // The cache lock is taken before the point lock, the same order as in filledAtPoint.
  boost::shared_lock<qx::opt::SharedMutex> point(cache.pointMutex);
  if (!samePoint(x, *cache.point)) return false;
  out = *cache.values;
  return true;
}

void makePrivate(VectorPtr& v, Eigen::Index size) {
  // A new vector is uninitialized and the old values are not carried over, so the caller has to
  // write every entry. The matrix overload below copies instead, which keeps the stored pattern
  // and values.
  if (!v || v.use_count() != 1 || v->size() != size) v = std::make_shared<Eigen::VectorXd>(size);
}

void makePrivate(std::shared_ptr<GradientMatrix>& m) {
  if (!m) {
    m = std::make_shared<GradientMatrix>();
  } else if (m.use_count() != 1) {
    m = std::make_shared<GradientMatrix>(*m);
  }
}

Eigen::VectorXd clippedPoint(const Eigen::VectorXd& x, Eigen::Index n, const Eigen::VectorXd& lower,
                             const Eigen::VectorXd& upper) {
  Eigen::VectorXd y(n);
  // Because of the argument order in clip, a NaN coordinate ends up at its lower bound.
  for (Eigen::Index i = 0; i < n; ++i) y[i] = clip(x[i], lower[i], upper[i]);
  return y;
}

bool moveCurrentPoint(VectorPtr& current, const Eigen::VectorXd& x, Eigen::Index n, const Eigen::VectorXd& lower,
                      const Eigen::VectorXd& upper) {
  if (x.size() < n) return false;
  Eigen::VectorXd y = clippedPoint(x, n, lower, upper);
  // The comparison comes after clipping: with bounds [0, 5] and the current point at 5, a request
  // for 7 is no move, and the caches stay valid.
  if (samePoint(y, *current)) return false;
  if (current.use_count() == 1) {
    current->swap(y);
  } else {
    current = std::make_shared<Eigen::VectorXd>(std::move(y));
  }
  return true;
}

// Takes no lock of its own, so the caller must hold the cache for writing.
void adoptValues(Eigen::Index count, const Eigen::VectorXd& values, VectorPtr& cache, bool& valid) {
  if (count <= 0 || values.size() != count) return;
  makePrivate(cache, count);
  *cache = values;
  valid = true;
}

void adoptValuesIfInvalid(qx::opt::SharedMutex& mutex, Eigen::Index count, const Eigen::VectorXd& values,
                          VectorPtr& cache, bool& valid) {
  if (count <= 0 || values.size() != count) return;
  // Only one thread at a time can hold the upgrade lock, so valid cannot change between the test
  // and the write, while readers continue until the upgrade.
  boost::upgrade_lock<qx::opt::SharedMutex> lock(mutex);
  if (valid) return;
  boost::upgrade_to_unique_lock<qx::opt::SharedMutex> write(lock);
  adoptValues(count, values, cache, valid);
}

void adoptGradients(Eigen::Index count, Eigen::Index dimension, const GradientMatrix& gradients,
                    std::shared_ptr<GradientMatrix>& cache, bool& valid) {
  if (count <= 0 || gradients.rows() != count || gradients.cols() != dimension) return;
  cache = std::make_shared<GradientMatrix>(gradients);
  valid = true;
}

PointCachesLock::PointCachesLock(const PointCachesMutexes& mutexes)
    : bounds_(mutexes.bounds),
      point_(mutexes.point, boost::defer_lock),
      objectives_(mutexes.objectives, boost::defer_lock),
      objectiveGradients_(mutexes.objectiveGradients, boost::defer_lock),
      constraints_(mutexes.constraints, boost::defer_lock),
      constraintGradients_(mutexes.constraintGradients, boost::defer_lock) {
  // Locks the five deferred mutexes as a group, backing off when one is busy, so other code may
  // take them in a different order.
  boost::lock(point_, objectives_, objectiveGradients_, constraints_, constraintGradients_);
}

GradientMatrix zeroPattern(const GradientMatrix& m) {
  GradientMatrix out = m;
  for (Eigen::Index i = 0; i < out.outerSize(); ++i)
    for (GradientMatrix::InnerIterator it(out, i); it; ++it) it.valueRef() = 0.0;
  return out;
}

void writeGradients(const GradientMatrix& source, GradientMatrix& out, Eigen::Index columns) {
  // Values are zeroed in place so that the pattern of out survives. With columns = 3, a stored
  // entry in column 0 becomes 0, while one in column 4 keeps its value unless source has an entry
  // there.
  if (out.nonZeros() > 0) {
    for (Eigen::Index i = 0; i < out.outerSize(); ++i)
      for (GradientMatrix::InnerIterator it(out, i); it; ++it)
        if (it.col() < columns) it.valueRef() = 0.0;
    if (out.rows() < source.rows() || out.cols() < source.cols())
      out.conservativeResize(std::max(out.rows(), source.rows()), std::max(out.cols(), source.cols()));
    for (Eigen::Index i = 0; i < source.outerSize(); ++i)
      for (GradientMatrix::InnerIterator it(source, i); it; ++it) out.coeffRef(it.row(), it.col()) = it.value();
    return;
  }
  out.resize(std::max(out.rows(), source.rows()), std::max(out.cols(), source.cols()));
  out.setZero();
  out.reserve(source.nonZeros());
  for (Eigen::Index i = 0; i < source.outerSize(); ++i)
    for (GradientMatrix::InnerIterator it(source, i); it; ++it) out.insert(it.row(), it.col()) = it.value();
  out.makeCompressed();
}

ExportedState::ExportedState(AdapterInterface& source) {
  source.exportState(x, f, objectivesGradients, c, constraintsGradients);
}

void adoptPoint(VectorPtr& current, const Eigen::VectorXd& x, Eigen::Index n, const Eigen::VectorXd& lower,
                const Eigen::VectorXd& upper) {
  current = std::make_shared<Eigen::VectorXd>(clippedPoint(x, n, lower, upper));
}

void adoptResponses(Eigen::Index count, Eigen::Index dimension, const Eigen::VectorXd& values,
                    const GradientMatrix& gradients, bool withGradients, const ResponseCaches& caches) {
  adoptValues(count, values, caches.values, caches.valuesValid);
  if (withGradients) adoptGradients(count, dimension, gradients, caches.gradients, caches.gradientsValid);
}

}  // namespace qx::opt::caches
