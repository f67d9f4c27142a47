// Reuse of scratch temporaries: exact-size reuse by the worker that filed them, detached
// workspaces of a destroyed cache, and workspaces on many workers at once.

#include "linalg/MatrixCache.h"

#include "toolbox/parallel/ThreadJobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace {

using namespace qv::k4core::linalg;
namespace par = qv::toolbox::parallel;

TEST(MatrixCacheTest, EmptyRequestsFileNothing) {
  MatrixCache cache;
  {
    MatrixCache::Workspace ws(&cache);
    EXPECT_EQ(ws.allocateVector(0).size, 0);
    const Matrix& m = ws.allocateMatrix(4, 0);
    EXPECT_EQ(m.rows * m.cols, 0);
    EXPECT_EQ(ws.allocateMatrix(0, 3).data, nullptr);
    EXPECT_EQ(cache.getVector(0).size, 0);
    EXPECT_EQ(cache.activeWorkspaces(), 1);
  }
  EXPECT_EQ(cache.activeWorkspaces(), 0);
  EXPECT_EQ(cache.filedVectors(), 0);
  EXPECT_EQ(cache.filedMatrices(), 0);
}

TEST(MatrixCacheTest, ALaterWorkspaceOfTheSameWorkerGetsTheStorageBack) {
  MatrixCache cache;
  const double* vectorData = nullptr;
  const double* matrixData = nullptr;
  {
    MatrixCache::Workspace first(&cache);
    Vector& v = first.allocateVector(5);
    Matrix& m = first.allocateMatrix(3, 4);
    // Earlier references stay valid while the workspace hands out more.
    for (int i = 0; i < 20; ++i) first.allocateVector(7);
    vectorData = v.data;
    matrixData = m.data;
    EXPECT_EQ(v.size, 5);
    EXPECT_EQ(m.rows, 3);
    EXPECT_EQ(m.cols, 4);
  }
  EXPECT_EQ(cache.filedVectors(), 21);
  EXPECT_EQ(cache.filedMatrices(), 1);
  {
    MatrixCache::Workspace second(&cache);
    EXPECT_EQ(second.allocateVector(5).data, vectorData);
    EXPECT_EQ(second.allocateMatrix(3, 4).data, matrixData);
    // Only the exact size is reused.
    EXPECT_NE(second.allocateMatrix(4, 3).data, matrixData);
    EXPECT_EQ(cache.filedMatrices(), 0);
  }
  // Taken off directly, a filed temporary leaves the cache for good.
  const Matrix taken = cache.getMatrix(3, 4);
  EXPECT_EQ(taken.data, matrixData);
  EXPECT_NE(cache.getMatrix(3, 4).data, matrixData);
}

TEST(MatrixCacheTest, WithoutACacheEveryTemporaryIsNew) {
  MatrixCache::Workspace ws(nullptr);
  Vector& v = ws.allocateVector(3);
  v.fill(1.0);
  EXPECT_EQ(v.size, 3);
  EXPECT_EQ(ws.allocateMatrix(2, 2).rows, 2);
}

TEST(MatrixCacheTest, AWorkspaceOutlivesItsCache) {
  auto cache = std::make_unique<MatrixCache>();
  MatrixCache::Workspace ws(cache.get());
  Matrix& kept = ws.allocateMatrix(6, 6);
  kept.fill(2.0);
  {
    MatrixCache::Workspace filed(cache.get());
    filed.allocateVector(9);
  }
  cache.reset();
  // Still usable: new temporaries come from nowhere but the heap, and destruction
  // releases them without touching the destroyed cache.
  Vector& late = ws.allocateVector(9);
  late.fill(3.0);
  EXPECT_EQ(kept(5, 5), 2.0);
  EXPECT_EQ(late[8], 3.0);
}

TEST(MatrixCacheTest, WorkersReuseOnlyTheirOwnTemporaries) {
  MatrixCache cache;
  constexpr int64_t kTasks = 400;
  std::mutex mutex;
  // Per worker ordinal, the buffers it was handed.
  std::vector<std::set<const double*>> seen(64);
  std::atomic<int64_t> total{0};
  par::parallelFor(
      kTasks,
      [&](int64_t begin, int64_t end) {
        for (int64_t i = begin; i < end; ++i) {
          MatrixCache::Workspace ws(&cache);
          Matrix& m = ws.allocateMatrix(8, 8);
          Vector& v = ws.allocateVector(16);
          m.fill(static_cast<double>(i));
          v.fill(1.0);
          total += static_cast<int64_t>(m(7, 7)) + static_cast<int64_t>(v[15]);
          const int32_t w = par::currentWorkerOrdinal();
          std::lock_guard<std::mutex> lock(mutex);
          if (w >= 0 && w < 64) seen[static_cast<size_t>(w)].insert(m.data);
        }
      },
      par::planChunkedParFor(kTasks, 0, 1));
  EXPECT_EQ(total.load(), kTasks * (kTasks - 1) / 2 + kTasks);
  EXPECT_EQ(cache.activeWorkspaces(), 0);
  // Each worker filed its own storage and found it again, and no buffer went from one
  // worker to another: a worker that ran every one of its tasks alone was handed one
  // buffer, and every buffer ever made is filed at the end.
  std::set<const double*> all;
  for (const auto& buffers : seen) {
    EXPECT_LE(buffers.size(), 2u);  // the calling thread may share an ordinal with a worker
    for (const double* p : buffers) EXPECT_TRUE(all.insert(p).second);
  }
  EXPECT_EQ(cache.filedMatrices(), static_cast<int64_t>(all.size()));
  EXPECT_EQ(cache.filedVectors(), static_cast<int64_t>(all.size()));
}

}  // namespace
