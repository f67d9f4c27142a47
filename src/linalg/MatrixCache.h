#pragma once
// A shared pool of reusable work matrices. A borrow taken over a cache (or over none)
// hands out matrices of the sizes asked for, from the pool when one of that size is
// free for the calling worker and newly allocated otherwise, and gives them back to the
// pool when it is destroyed. The contents of a borrowed matrix are undefined.

#include "linalg/Matrix.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

namespace qv {
namespace k4core {
namespace linalg {

class MatrixCache {
 public:
  MatrixCache() = default;
  MatrixCache(const MatrixCache&) = delete;
  MatrixCache& operator=(const MatrixCache&) = delete;

  // Number of borrows open over the cache and of matrices resting in its pool.
  int64_t activeBorrows() const;
  int64_t pooledMatrices() const;

 private:
  friend class MatrixCacheBorrow;
  using Key = std::tuple<int32_t, int64_t, int64_t>;  // worker, rows, cols

  Matrix take(int32_t worker, int64_t rows, int64_t cols);
  void giveBack(int32_t worker, std::vector<Matrix>& matrices);
  void open();
  void close();

  mutable std::mutex mutex_;
  std::map<Key, std::vector<Matrix>> pool_;
  int64_t borrows_ = 0;
};

class MatrixCacheBorrow {
 public:
  // cache may be null (or empty): every matrix is then newly allocated.
  explicit MatrixCacheBorrow(MatrixCache* cache);
  explicit MatrixCacheBorrow(const std::shared_ptr<MatrixCache>& cache) : MatrixCacheBorrow(cache.get()) {}
  MatrixCacheBorrow(const MatrixCacheBorrow&) = delete;
  MatrixCacheBorrow& operator=(const MatrixCacheBorrow&) = delete;
  ~MatrixCacheBorrow();

  // A rows x cols matrix owned by the borrow until it is destroyed.
  Matrix get(int64_t rows, int64_t cols);

 private:
  MatrixCache* cache_;
  int32_t worker_;
  std::vector<Matrix> held_;
};

}  // namespace linalg
}  // namespace k4core
}  // namespace qv
