// The light design archive against a brute-force scan over the same designs: inserting
// (each insertion looks for a design at the same place and for the nearest neighbour) and
// nearest-point queries, at 10^4 and 10^5 random designs in 5 dimensions.

#include "opt/common/LightDesignArchive.h"

#include <benchmark/benchmark.h>

#include <limits>
#include <random>
#include <vector>

namespace {

using qx::opt::DesignArchiveEntry;
using qx::opt::LightDesignArchive;

constexpr int kDimension = 5;

std::vector<Eigen::VectorXd> randomPoints(size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> uniform(0, 1);
  std::vector<Eigen::VectorXd> points(count, Eigen::VectorXd(kDimension));
  for (auto& p : points) {
    for (int i = 0; i < kDimension; ++i) p[i] = uniform(random);
  }
  return points;
}

// The scan that the archive replaces: nearest stored point by a pass over all of them.
size_t scanNearest(const std::vector<Eigen::VectorXd>& stored, const Eigen::VectorXd& x) {
  size_t best = 0;
  double bestDistance = std::numeric_limits<double>::max();
  for (size_t i = 0; i < stored.size(); ++i) {
    const double d = (stored[i] - x).squaredNorm();
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return best;
}

void BM_ArchiveInsert(benchmark::State& state) {
  const auto points = randomPoints(size_t(state.range(0)), 1);
  for (auto _ : state) {
    LightDesignArchive archive(kDimension, 1 << 30, 1000);
    for (const auto& p : points) {
      DesignArchiveEntry e(p);
      archive.insert(e);
    }
    benchmark::DoNotOptimize(archive.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Per insertion the scan finds the design at the same place and the nearest other one.
void BM_ScanInsert(benchmark::State& state) {
  const auto points = randomPoints(size_t(state.range(0)), 1);
  // The scan is quadratic: time a slice of the insertions into a store already holding
  // the first n − slice points, which gives the per-insertion cost at size n.
  const size_t slice = 200;
  std::vector<Eigen::VectorXd> stored(points.begin(), points.end() - slice);
  for (auto _ : state) {
    std::vector<Eigen::VectorXd> copy = stored;
    for (size_t k = points.size() - slice; k < points.size(); ++k) {
      benchmark::DoNotOptimize(scanNearest(copy, points[k]));
      benchmark::DoNotOptimize(scanNearest(copy, points[k]));
      copy.push_back(points[k]);
    }
  }
  state.SetItemsProcessed(state.iterations() * int64_t(slice));
}

void BM_ArchiveNearest(benchmark::State& state) {
  const auto points = randomPoints(size_t(state.range(0)), 1);
  const auto queries = randomPoints(1000, 2);
  LightDesignArchive archive(kDimension, 1 << 30, 1000);
  for (const auto& p : points) {
    DesignArchiveEntry e(p);
    archive.insert(e);
  }
  DesignArchiveEntry out;
  for (auto _ : state) {
    for (const auto& q : queries) {
      DesignArchiveEntry query(q);
      benchmark::DoNotOptimize(archive.nearestPoint(out, &query, false));
    }
  }
  state.SetItemsProcessed(state.iterations() * int64_t(queries.size()));
}

void BM_ScanNearest(benchmark::State& state) {
  const auto points = randomPoints(size_t(state.range(0)), 1);
  const auto queries = randomPoints(100, 2);
  for (auto _ : state) {
    for (const auto& q : queries) benchmark::DoNotOptimize(scanNearest(points, q));
  }
  state.SetItemsProcessed(state.iterations() * int64_t(queries.size()));
}

BENCHMARK(BM_ArchiveInsert)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanInsert)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArchiveNearest)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScanNearest)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace
