// The response cache of the optimizer front end as built (one ordered map from the key of
// a point to its record) beside the layout the design describes: rows of key, responses
// and known flags in blocks of about 1 MiB (64 to 1024 rows), the newest block scanned
// linearly and the full blocks indexed by a balanced k-d tree, built on the first lookup
// that misses the newest block and dropped when a block is added. The layout is modelled
// here only (with the default node allocator), to measure the one against the other:
// per stored row the time of a commit, the time of a lookup that finds its point and of
// one that does not, and the heap bytes per row, for key widths 2, 10 and 100 and 10^3 to
// 10^5 rows. Two responses per row, as a run with one objective and one constraint has.
// One thread: a transaction holds the cache's lock, so lookups and commits never overlap.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <random>
#include <type_traits>
#include <vector>

#include "anvil/opt/Markers.h"
#include "anvil/opt/ResponseCache.h"
#include "opt/common/KDTree.h"

namespace {

using qv::k4core::qxopt::details::ResponseCache;
constexpr std::size_t kResponses = 2;
constexpr std::size_t kBatch = 64;

std::vector<double> randomPoints(std::size_t rows, std::size_t width, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> x(rows * width);
  for (double& v : x) v = u(gen);
  return x;
}

std::size_t heapInUse() { return mallinfo2().uordblks; }

// The design's layout, as far as the measurement needs it: find and commit of new rows.
class BlockedCache {
 public:
  BlockedCache(std::size_t n, std::size_t m) : n_(n), m_(m) {
    stride_ = n + m + (2 * m + 7) / 8;
    if (stride_ > 1 && stride_ % 2) ++stride_;
    rowsPerBlock_ = std::clamp<std::size_t>(1048576 / (8 * n + 10 * m), 64, 1024);
    mask_ = ~uint64_t(0) << 7;  // a tolerance of 1e-14
  }

  bool find(const double* point) {
    key(point, scratch_);
    return findKey(scratch_.data()) != nullptr;
  }
  void commit(const double* point, const double* values) {
    key(point, scratch_);
    double* row = findKey(scratch_.data());
    if (!row) {
      if (rows_ == blocks_.size() * rowsPerBlock_) {
        index_.reset();
        blocks_.emplace_back(stride_ * rowsPerBlock_, qv::k4core::qxopt::holeMarker());
        for (std::size_t r = 0; r < rowsPerBlock_; ++r)
          std::fill_n(blocks_.back().data() + r * stride_ + n_ + m_, stride_ - n_ - m_, 0.0);
      }
      row = blocks_.back().data() + (rows_ % rowsPerBlock_) * stride_;
      std::copy_n(scratch_.data(), n_, row);
      ++rows_;
    }
    auto* flags = reinterpret_cast<int16_t*>(row + n_ + m_);
    for (std::size_t r = 0; r < m_; ++r) {
      row[n_ + r] = values[r];
      flags[r] = 1;
    }
  }

 private:
  using Accessor = qx::opt::KDTree::function_accessor<const double*, int, double>;
  using Tree = qx::opt::KDTree::KDTree<const double*, Accessor>;
  static double coordinate(const double* const& row, int i) { return row[i]; }

  void key(const double* point, std::vector<double>& out) const {
    out.resize(n_);
    for (std::size_t i = 0; i < n_; ++i) {
      uint64_t bits;
      std::memcpy(&bits, &point[i], sizeof bits);
      bits &= mask_;
      std::memcpy(&out[i], &bits, sizeof bits);
    }
  }
  bool equal(const double* row, const double* k) const {
    for (std::size_t i = 0; i < n_; ++i)
      if (!(row[i] == k[i])) return false;
    return true;
  }
  double* findKey(const double* k) {
    if (rows_ == 0) return nullptr;
    const auto inIndex = [&]() -> double* {
      probe_ = k;
      const auto it = index_->findExact(probe_);
      return it == index_->end() ? nullptr : const_cast<double*>(*it);
    };
    if (index_)
      if (double* row = inIndex()) return row;
    double* last = blocks_.back().data();
    const std::size_t used = rows_ - (blocks_.size() - 1) * rowsPerBlock_;
    for (std::size_t r = 0; r < used; ++r)
      if (equal(last + r * stride_, k)) return last + r * stride_;
    if (index_ || blocks_.size() < 2) return nullptr;
    std::vector<const double*> full;
    for (std::size_t b = 0; b + 1 < blocks_.size(); ++b)
      for (std::size_t r = 0; r < rowsPerBlock_; ++r) full.push_back(blocks_[b].data() + r * stride_);
    index_ = std::make_unique<Tree>(full.begin(), full.end(), n_, Accessor(&BlockedCache::coordinate));
    return inIndex();
  }

  std::size_t n_, m_, stride_, rowsPerBlock_;
  uint64_t mask_;
  std::deque<std::vector<double>> blocks_;
  std::size_t rows_ = 0;
  std::unique_ptr<Tree> index_;
  std::vector<double> scratch_;
  const double* probe_ = nullptr;
};

// The cache as built, through its transactions of kBatch records.
void commitToMap(ResponseCache& cache, const std::vector<double>& x, std::size_t n) {
  const std::size_t rows = x.size() / n;
  const double values[kResponses] = {1.0, 2.0};
  for (std::size_t first = 0; first < rows; first += kBatch) {
    const std::size_t count = std::min(kBatch, rows - first);
    ResponseCache::Transaction t(cache, count);
    for (std::size_t k = 0; k < count; ++k) {
      auto& p = t.record(k);
      std::copy_n(x.data() + (first + k) * n, n, p.key.data());
      for (std::size_t r = 0; r < kResponses; ++r) {
        p.values[r] = values[r];
        p.flags[r] = 1;
      }
    }
  }
}

void commitToBlocks(BlockedCache& cache, const std::vector<double>& x, std::size_t n) {
  const double values[kResponses] = {1.0, 2.0};
  for (std::size_t k = 0; k < x.size() / n; ++k) cache.commit(x.data() + k * n, values);
}

void perRow(benchmark::State& state, double rowsPerIteration) {
  state.counters["us_per_row"] = benchmark::Counter(double(state.iterations()) * rowsPerIteration * 1e-6,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

template <class Cache>
void commit(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const std::size_t rows = static_cast<std::size_t>(state.range(1));
  const std::vector<double> x = randomPoints(rows, n, 1);
  double bytes = 0;
  for (auto _ : state) {
    const std::size_t before = heapInUse();
    if constexpr (std::is_same_v<Cache, ResponseCache>) {
      ResponseCache cache(n, kResponses, 1e-14);
      commitToMap(cache, x, n);
      bytes = double(heapInUse() - before) / double(rows);
      benchmark::DoNotOptimize(cache.size());
    } else {
      BlockedCache cache(n, kResponses);
      commitToBlocks(cache, x, n);
      bytes = double(heapInUse() - before) / double(rows);
    }
  }
  perRow(state, double(rows));
  state.counters["bytes_per_row"] = bytes;
}

template <class Cache>
void find(benchmark::State& state, bool stored) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const std::size_t rows = static_cast<std::size_t>(state.range(1));
  const std::vector<double> x = randomPoints(rows, n, 1);
  const std::vector<double> probes = stored ? x : randomPoints(std::min<std::size_t>(rows, 4096), n, 2);
  const std::size_t count = probes.size() / n;
  std::size_t k = 0, found = 0;
  if constexpr (std::is_same_v<Cache, ResponseCache>) {
    ResponseCache cache(n, kResponses, 1e-14);
    commitToMap(cache, x, n);
    ResponseCache::Record out;
    for (auto _ : state) {
      found += cache.find(probes.data() + (k++ % count) * n, out);
    }
  } else {
    BlockedCache cache(n, kResponses);
    commitToBlocks(cache, x, n);
    for (auto _ : state) {
      found += cache.find(probes.data() + (k++ % count) * n);
    }
  }
  if (stored != (found == k)) state.SkipWithError("lookups did not give the expected answers");
  perRow(state, 1.0);
}

void BM_MapCommit(benchmark::State& s) { commit<ResponseCache>(s); }
void BM_BlocksCommit(benchmark::State& s) { commit<BlockedCache>(s); }
void BM_MapFindStored(benchmark::State& s) { find<ResponseCache>(s, true); }
void BM_BlocksFindStored(benchmark::State& s) { find<BlockedCache>(s, true); }
void BM_MapFindNew(benchmark::State& s) { find<ResponseCache>(s, false); }
void BM_BlocksFindNew(benchmark::State& s) { find<BlockedCache>(s, false); }

void cases(benchmark::internal::Benchmark* b) {
  for (int n : {2, 10, 100})
    for (int rows : {1000, 10000, 100000}) b->Args({n, rows});
  b->Unit(benchmark::kMicrosecond);
}

}  // namespace

BENCHMARK(BM_MapCommit)->Apply(cases);
BENCHMARK(BM_BlocksCommit)->Apply(cases);
BENCHMARK(BM_MapFindStored)->Apply(cases);
BENCHMARK(BM_BlocksFindStored)->Apply(cases);
BENCHMARK(BM_MapFindNew)->Apply(cases);
BENCHMARK(BM_BlocksFindNew)->Apply(cases);

BENCHMARK_MAIN();
