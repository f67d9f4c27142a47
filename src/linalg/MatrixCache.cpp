// The pool of work matrices, keyed by the calling worker and the shape.

#include "linalg/MatrixCache.h"

#include "toolbox/parallel/ThreadJobs.h"

namespace qv {
namespace k4core {
namespace linalg {

int64_t MatrixCache::activeBorrows() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return borrows_;
}

int64_t MatrixCache::pooledMatrices() const {
  std::lock_guard<std::mutex> lock(mutex_);
  int64_t count = 0;
  for (const auto& entry : pool_) count += static_cast<int64_t>(entry.second.size());
  return count;
}

Matrix MatrixCache::take(int32_t worker, int64_t rows, int64_t cols) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = pool_.find(Key(worker, rows, cols));
    if (it != pool_.end() && !it->second.empty()) {
      Matrix m = it->second.back();
      it->second.pop_back();
      return m;
    }
  }
  return Matrix(rows, cols);
}

void MatrixCache::giveBack(int32_t worker, std::vector<Matrix>& matrices) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Matrix& m : matrices) pool_[Key(worker, m.rows, m.cols)].push_back(m);
  matrices.clear();
}

void MatrixCache::open() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++borrows_;
}

void MatrixCache::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  --borrows_;
}

MatrixCacheBorrow::MatrixCacheBorrow(MatrixCache* cache)
    : cache_(cache), worker_(toolbox::parallel::currentWorkerOrdinal()) {
  if (cache_) cache_->open();
}

MatrixCacheBorrow::~MatrixCacheBorrow() {
  if (!cache_) return;
  try {
    cache_->giveBack(worker_, held_);
  } catch (...) {
    // Without memory for the pool the matrices are simply released.
  }
  cache_->close();
}

Matrix MatrixCacheBorrow::get(int64_t rows, int64_t cols) {
  Matrix m = cache_ ? cache_->take(worker_, rows, cols) : Matrix(rows, cols);
  if (cache_) held_.push_back(m);
  return m;
}

}  // namespace linalg
}  // namespace k4core
}  // namespace qv
