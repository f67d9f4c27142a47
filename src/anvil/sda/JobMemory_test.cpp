// The memory of the distance-correlation calculator stays linear in the number of points:
// its tile jobs are made as they run, a batch at a time, not all before the first runs.
// The peak of the bytes allocated through operator new is measured around the work.

#include "anvil/sda/DistanceCorrelationsCalculator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

namespace {

std::atomic<bool> tracking{false};
std::atomic<long long> liveBytes{0}, peakBytes{0};

// Each block carries its size in front, so that delete can count it off.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* allocate(std::size_t size) {
  void* block = std::malloc(size + kHeader);
  if (!block) throw std::bad_alloc();
  *static_cast<std::size_t*>(block) = size;
  if (tracking.load(std::memory_order_relaxed)) {
    const long long now = liveBytes.fetch_add(static_cast<long long>(size)) + static_cast<long long>(size);
    long long peak = peakBytes.load();
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
  } else {
    *static_cast<std::size_t*>(block) |= std::size_t(1) << (sizeof(std::size_t) * 8 - 1);  // not counted
  }
  return static_cast<char*>(block) + kHeader;
}

void release(void* p) {
  if (!p) return;
  void* block = static_cast<char*>(p) - kHeader;
  const std::size_t word = *static_cast<std::size_t*>(block);
  const std::size_t mark = std::size_t(1) << (sizeof(std::size_t) * 8 - 1);
  if (!(word & mark)) liveBytes.fetch_sub(static_cast<long long>(word));
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

namespace qv {
namespace k4core {
namespace qxsda {
namespace {

// 8000 points, one input and one output, eight permutations at once: the permuted tiles
// have a side of 32, so that 31,375 dot-product jobs per pair exist; made all at once they
// would take several megabytes on top of the statistics tiles. Made a batch at a time the
// peak stays within what a batch and the per-point records need.
TEST(DistanceCorrelationsMemory, TileJobsAreMadeAsTheyRun) {
  const int64_t n = 8000, permutations = 8;
  std::vector<double> x(static_cast<std::size_t>(n)), y(static_cast<std::size_t>(n));
  for (int64_t i = 0; i < n; ++i) {
    x[static_cast<std::size_t>(i)] = static_cast<double>((i * 7919) % n) / n;
    y[static_cast<std::size_t>(i)] = x[static_cast<std::size_t>(i)] * x[static_cast<std::size_t>(i)];
  }
  std::vector<int> perms(static_cast<std::size_t>(permutations * n));
  for (int64_t p = 0; p < permutations; ++p)
    for (int64_t i = 0; i < n; ++i)
      perms[static_cast<std::size_t>(p * n + i)] = static_cast<int>((i * (2 * p + 1) + p) % n);
  std::vector<double> correlations(static_cast<std::size_t>(permutations), -1.0);
  InterlacedMatrixBase<double> xv, yv, none;
  xv.rows = yv.rows = n;
  xv.columns = yv.columns = 1;
  xv.rowStride = yv.rowStride = 1;
  xv.columnStride = yv.columnStride = 1;
  xv.data = x.data();
  yv.data = y.data();

  liveBytes.store(0);
  peakBytes.store(0);
  tracking.store(true);
  {
    std::unique_ptr<DistanceCorrelationsCalculator> c(
        DistanceCorrelationsCalculator::create(xv, yv, none, false, false, 1e-5));
    c->permuted_corr(static_cast<int>(permutations), correlations.data(), 1, 1, 1, perms.data(),
                     static_cast<int>(n), 1);
  }
  tracking.store(false);
  for (double r : correlations) EXPECT_TRUE(r >= 0 && r <= 1) << r;
  // The records hold a few vectors of n doubles, a batch of statistics tiles 256 * 4 KiB;
  // made all at once the jobs took 7 MB.
  EXPECT_LT(peakBytes.load(), 3ll << 20) << "peak " << peakBytes.load() << " bytes";
}

}  // namespace
}  // namespace qxsda
}  // namespace k4core
}  // namespace qv
