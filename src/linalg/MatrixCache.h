#pragma once
// Scratch vectors and matrices reused across the steps of one computation.
//
// A MatrixCache keeps the temporaries that workspaces have handed back, filed by the
// worker that used them and by their size. A MatrixCache::Workspace is the scoped user of
// a cache: it takes vectors and matrices through allocateVector and allocateMatrix (from
// the cache when one of exactly that size is filed for the calling worker, newly
// allocated otherwise) and on destruction files every non-empty temporary back under
// the calling worker. The contents of a temporary are undefined.
//
// A cache may be destroyed before its workspaces: they are then detached, and release
// their temporaries themselves. One recursive lock serialises every access to the filed
// temporaries, so workspaces on several workers may be created, used and destroyed at
// once; a workspace itself belongs to one thread.

#include "linalg/Matrix.h"
#include "linalg/Vector.h"

#include <cstdint>
#include <deque>
#include <memory>

namespace qv {
namespace k4core {
namespace linalg {

// The filed temporaries, shared by a cache and its workspaces.
struct CachePool;

class MatrixCache {
 public:
  class Workspace {
   public:
    // cache may be null (or empty): every temporary is then newly allocated.
    explicit Workspace(MatrixCache* cache);
    explicit Workspace(const std::shared_ptr<MatrixCache>& cache) : Workspace(cache.get()) {}
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;
    ~Workspace();

    // A vector of n elements (stride 1) or a rows x cols matrix, held by the workspace
    // until it ends. The reference stays valid for the workspace's life; copies of the
    // handle share the storage.
    Vector& allocateVector(int64_t n);
    Matrix& allocateMatrix(int64_t rows, int64_t cols);

   private:
    std::shared_ptr<CachePool> pool_;
    std::deque<Vector> vectors_;
    std::deque<Matrix> matrices_;
  };

  MatrixCache();
  MatrixCache(const MatrixCache&) = delete;
  MatrixCache& operator=(const MatrixCache&) = delete;
  // Detaches every live workspace and releases the filed temporaries.
  ~MatrixCache();

  // A filed vector of n elements of the calling worker, taken off the cache, or a new one;
  // an empty vector for n = 0.
  Vector getVector(int64_t n);
  // The same for a rows x cols matrix; an empty matrix when rows or cols is 0.
  Matrix getMatrix(int64_t rows, int64_t cols);

  // Live workspaces over the cache, and temporaries filed in it.
  int64_t activeWorkspaces() const;
  int64_t filedVectors() const;
  int64_t filedMatrices() const;

 private:
  std::shared_ptr<CachePool> pool_;
};

}  // namespace linalg
}  // namespace k4core
}  // namespace qv
