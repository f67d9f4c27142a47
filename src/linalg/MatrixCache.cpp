// The filed temporaries of a matrix cache, keyed by the calling worker and the size.
//
// The filed lists live in a pool that the cache and each of its workspaces share, so a
// workspace that outlives its cache finds the pool closed instead of a destroyed object,
// also when the two ends happen on different threads.

#include "linalg/MatrixCache.h"

#include "toolbox/parallel/ThreadJobs.h"

#include <map>
#include <mutex>
#include <tuple>
#include <utility>

namespace qv {
namespace k4core {
namespace linalg {

struct CachePool {
  using Lock = std::lock_guard<std::recursive_mutex>;

  std::recursive_mutex mutex;
  std::multimap<std::pair<int32_t, int64_t>, Vector> vectors;
  std::multimap<std::tuple<int32_t, int64_t, int64_t>, Matrix> matrices;
  int64_t workspaces = 0;
  // Cleared by the cache's destructor: nothing is filed any more.
  bool open = true;
};

namespace {

int32_t worker() { return toolbox::parallel::currentWorkerOrdinal(); }

// The first entry under the key, moved out of the list; false when there is none.
template <class Map, class Key, class Value>
bool takeFiled(Map& filed, const Key& key, Value& out) {
  const auto it = filed.find(key);
  if (it == filed.end()) return false;
  out = std::move(it->second);
  filed.erase(it);
  return true;
}

// A temporary of the calling worker filed in the pool (when there is an open one), or a
// new one.
Vector takeVector(CachePool* pool, int64_t n) {
  if (n == 0) return Vector();
  if (pool) {
    Vector v;
    CachePool::Lock lock(pool->mutex);
    if (pool->open && takeFiled(pool->vectors, std::make_pair(worker(), n), v)) return v;
  }
  return Vector(n);
}

Matrix takeMatrix(CachePool* pool, int64_t rows, int64_t cols) {
  if (rows == 0 || cols == 0) return Matrix(rows, cols, nullptr, cols);  // the shape, no storage
  if (pool) {
    Matrix m;
    CachePool::Lock lock(pool->mutex);
    if (pool->open && takeFiled(pool->matrices, std::make_tuple(worker(), rows, cols), m)) return m;
  }
  return Matrix(rows, cols);
}

}  // namespace

MatrixCache::MatrixCache() : pool_(std::make_shared<CachePool>()) {}

MatrixCache::~MatrixCache() {
  std::multimap<std::pair<int32_t, int64_t>, Vector> vectors;
  std::multimap<std::tuple<int32_t, int64_t, int64_t>, Matrix> matrices;
  {
    CachePool::Lock lock(pool_->mutex);
    pool_->open = false;
    vectors.swap(pool_->vectors);
    matrices.swap(pool_->matrices);
  }
  // The storage goes here, outside the lock.
}

Vector MatrixCache::getVector(int64_t n) { return takeVector(pool_.get(), n); }

Matrix MatrixCache::getMatrix(int64_t rows, int64_t cols) { return takeMatrix(pool_.get(), rows, cols); }

int64_t MatrixCache::activeWorkspaces() const {
  CachePool::Lock lock(pool_->mutex);
  return pool_->workspaces;
}

int64_t MatrixCache::filedVectors() const {
  CachePool::Lock lock(pool_->mutex);
  return static_cast<int64_t>(pool_->vectors.size());
}

int64_t MatrixCache::filedMatrices() const {
  CachePool::Lock lock(pool_->mutex);
  return static_cast<int64_t>(pool_->matrices.size());
}

MatrixCache::Workspace::Workspace(MatrixCache* cache) {
  if (!cache) return;
  pool_ = cache->pool_;
  CachePool::Lock lock(pool_->mutex);
  ++pool_->workspaces;
}

MatrixCache::Workspace::~Workspace() {
  if (!pool_) return;
  try {
    CachePool::Lock lock(pool_->mutex);
    --pool_->workspaces;
    if (!pool_->open) return;
    const int32_t w = worker();
    for (Vector& v : vectors_)
      if (v.size != 0) pool_->vectors.emplace(std::make_pair(w, v.size), std::move(v));
    for (Matrix& m : matrices_)
      if (m.rows != 0 && m.cols != 0) pool_->matrices.emplace(std::make_tuple(w, m.rows, m.cols), std::move(m));
  } catch (...) {
    // Without memory to file them the temporaries are simply released.
  }
}

Vector& MatrixCache::Workspace::allocateVector(int64_t n) {
  vectors_.push_back(takeVector(pool_.get(), n));
  return vectors_.back();
}

Matrix& MatrixCache::Workspace::allocateMatrix(int64_t rows, int64_t cols) {
  matrices_.push_back(takeMatrix(pool_.get(), rows, cols));
  return matrices_.back();
}

}  // namespace linalg
}  // namespace k4core
}  // namespace qv
