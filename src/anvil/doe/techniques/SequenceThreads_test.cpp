#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "anvil/doe/techniques/HaltonFaure.h"
#include "anvil/doe/techniques/SobolDoe.h"
#include "anvil/doe/techniques/TechniqueTesting.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"

namespace qv {
namespace k4core {
namespace qxdoe {
namespace {

using namespace testing;
namespace par = qv::toolbox::parallel;

// Threads drawing from one sequence together get each point of the sequence exactly once.
template <class T>
void expectEachPointOnce() {
  const BoxDefinition box = {{0.0, 1.0}, {-2.0, 2.0}, {5.0, 6.0}};
  const uint32_t total = 4000;
  PointRows expected = configured<T>(box, total)->generate()->toRows();
  auto shared = configured<T>(box, 0);
  shared->initialize();
  std::mutex mutex;
  PointRows got;
  std::vector<std::thread> threads;
  for (int w = 0; w < 8; ++w)
    threads.emplace_back([&] {
      PointRows mine;
      for (uint32_t i = 0; i < total / 8; ++i) mine.push_back(*shared->nextPoint());
      std::lock_guard<std::mutex> lock(mutex);
      got.insert(got.end(), mine.begin(), mine.end());
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(shared->producedCount(), total);
  std::sort(got.begin(), got.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(got, expected);
}

TEST(SequenceThreads, ConcurrentDrawsDeliverEveryPointOnce) {
  expectEachPointOnce<SobolDoe>();
  expectEachPointOnce<HaltonDoe>();
  expectEachPointOnce<FaureDoe>();
}

namespace ex = qv::toolbox::exception;

// The bits of count values (signed zeros differ, as they must where a path keeps the bits).
std::vector<uint64_t> bitsOf(const double* values, std::size_t count) {
  std::vector<uint64_t> bits(count);
  std::memcpy(bits.data(), values, count * sizeof(double));
  return bits;
}
std::vector<uint64_t> bitsOf(const std::vector<double>& values) { return bitsOf(values.data(), values.size()); }

// A batch large enough to be generated on the worker pool in runs gives, bit for bit, the
// points of the walk one point at a time, with skip and leap, and the walk goes on after it
// from where the batch ended.
template <class T>
void expectBatchEqualsWalk(const std::map<std::string, std::string>& opts,
                           const BoxDefinition& box = {{0.0, 1.0}, {-2.0, 2.0}, {5.0, 6.0}, {3.0, 3.0}}) {
  const uint32_t total = 70000;  // several runs, the last one partial
  const std::size_t d = box.size();
  const PointRows batch = generated<T>(box, total, opts);
  auto walk = configured<T>(box, 0, opts);
  walk->initialize();
  for (uint32_t i = 0; i < total; ++i) ASSERT_EQ(bitsOf(*walk->nextPoint()), bitsOf(batch[i])) << i;
  // Rows drawn in one call continue the walk exactly.
  auto rows = configured<T>(box, 0, opts);
  rows->initialize();
  std::vector<double> block(static_cast<std::size_t>(total) * d);
  uint64_t written = 0;
  rows->nextPoints(block.data(), d, total / 2, written);
  ASSERT_EQ(written, total / 2);
  rows->nextPoints(block.data() + (total / 2) * d, d, total - total / 2, written);
  ASSERT_EQ(written, total);
  for (uint32_t i = 0; i < total; ++i)
    ASSERT_EQ(bitsOf(block.data() + i * d, d), bitsOf(batch[i])) << i;
  EXPECT_EQ(bitsOf(*rows->nextPoint()), bitsOf(*walk->nextPoint()));
}

// Every way the Sobol mapping can run: the widest registers there are, 256-bit ones, none.
const SobolDoe::Mapping kMappings[] = {SobolDoe::Mapping::Widest, SobolDoe::Mapping::Avx,
                                       SobolDoe::Mapping::Portable};

// Boxes whose rows repeat their bounds in 512-bit registers every 8 values (d = 4), every
// 24 (d = 6), every 40 (d = 10) and not within five registers (d = 7), with reversed and
// frozen bounds and signed zeros, which the clamps must keep as the walk does; the bounds
// of d = 10 include one whose 2^-32 multiple is not exact (1e-300), those of d = 6 large
// ones whose multiples are.
const BoxDefinition kSobolBoxes[] = {
    {{0.0, 1.0}, {-2.0, 2.0}, {5.0, 6.0}, {3.0, 3.0}},
    {{-0.0, 0.0}, {0.0, -0.0}, {-1e300, 3.0}, {2.0, -1e-290}, {-7.5, -7.5}, {0.1, 0.7}},
    {{-0.0, 0.0}, {0.0, -0.0}, {-0.0, 1.0}, {2.0, -1.0}, {5.0, 5.0}, {-3.0, -0.0}, {0.0, 1e-300}, {-1e300, 1e300},
     {1.0, 2.0}, {0.25, -0.25}},
    {{0.0, 1.0}, {2.0, -1.0}, {-0.0, 0.0}, {1e-3, 1e3}, {7.0, 7.0}, {-5.0, -4.0}, {0.0, -0.0}},
};

TEST(SequenceThreads, BatchesOnThePoolEqualTheWalk) {
  // The runs' lengths follow the pool's size: one worker, a few, the whole pool; Sobol
  // points are mapped on every register width there is and by the portable loop.
  const int32_t pool = par::maxThreads();
  for (int32_t workers : {1, 3, pool}) {
    par::setMaxThreads(workers);
    SCOPED_TRACE(::testing::Message() << workers << " workers");
    for (const auto& opts :
         std::vector<std::map<std::string, std::string>>{{}, {{"Sequential/skip", "5"}, {"Sequential/leap", "2"}}}) {
      // The widest registers choose their loop by the width of the rows; the others run
      // one loop for all.
      for (SobolDoe::Mapping mapping : kMappings) {
        SobolDoe::useMapping(mapping);
        SCOPED_TRACE(::testing::Message() << "mapping " << static_cast<int>(mapping));
        if (mapping == SobolDoe::Mapping::Widest) {
          for (const BoxDefinition& box : kSobolBoxes) expectBatchEqualsWalk<SobolDoe>(opts, box);
        } else {
          expectBatchEqualsWalk<SobolDoe>(opts, kSobolBoxes[2]);
        }
      }
      SobolDoe::useMapping(SobolDoe::Mapping::Widest);
      expectBatchEqualsWalk<HaltonDoe>(opts);
      expectBatchEqualsWalk<FaureDoe>(opts);
    }
    // Halton from an index inside its groups, with bounds near overflow (mapped with the
    // finiteness check) beside ordinary and reversed ones.
    const double huge = std::numeric_limits<double>::max();
    expectBatchEqualsWalk<HaltonDoe>({{"Sequential/skip", "12344"}},
                                     {{-huge, huge}, {0.0, 1.0}, {huge / 2, -huge}, {2.0, -1.0}});
    // Bounds near overflow take the checked mapping, row by row.
    const double big = std::numeric_limits<double>::max();
    expectBatchEqualsWalk<SobolDoe>({}, {{-big, big}, {0.0, 1.0}, {big / 2, -big}, {1.0, 2.0}});
  }
  par::setMaxThreads(-1);
  // Halton coordinates are the radical inverses of the point index in the prime bases.
  const PointRows halton = generated<HaltonDoe>(BoxDefinition(3, {0.0, 1.0}), 40000, {{"Sequential/skip", "9"}});
  for (uint64_t i = 0; i < 40000; ++i)
    for (std::size_t k = 0; k < 3; ++k)
      ASSERT_EQ(halton[i][k], radicalInverse(i + 10, std::vector<uint32_t>{2, 3, 5}[k])) << i;
}

// Records the progress of every point it is asked for and stops at the point given.
struct StopAt : Observer {
  uint64_t at;
  std::vector<double> progress;
  explicit StopAt(uint64_t point) : at(point) {}
  bool observe(double p) override {
    progress.push_back(p);
    return progress.size() <= at;
  }
};

// Answers whole runs as the front end's relay does: every run passes until the run that
// holds the point given, which stops at its first point.
struct StopRunAt : Observer {
  uint64_t at;
  std::vector<std::pair<uint64_t, uint64_t>> runs;
  explicit StopRunAt(uint64_t point) : at(point) {}
  bool observe(double) override { return false; }
  uint64_t observeRun(uint64_t first, uint64_t count, uint64_t) override {
    runs.emplace_back(first, count);
    return first + count <= at ? count : 0;
  }
};

TEST(SequenceThreads, LargeBatchesAskTheObserverForEveryPoint) {
  // A batch of several runs of points (runs of 2^22 values: 4096 points of 1024
  // variables): the observer is asked for point i with progress i / n in order, and a stop
  // in a later run counts the points up to the stopping one.
  const uint64_t run = 4096, n = run + 5, stop = run + 2;
  auto t = configured<SobolDoe>(BoxDefinition(1024, {0.0, 1.0}), static_cast<uint32_t>(n));
  StopAt each(stop);
  t->setObserver(&each);
  EXPECT_THROW(t->generate(), ex::InterruptedException);
  ASSERT_EQ(each.progress.size(), stop + 1);
  for (uint64_t i = 0; i <= stop; ++i)
    ASSERT_EQ(each.progress[i], static_cast<double>(i) / static_cast<double>(n)) << i;
  EXPECT_EQ(t->producedCount(), stop + 1);
  // An observer that answers runs: the runs cover the points from 0 in order, and the stop
  // is taken at the first point of its run.
  StopRunAt runs(stop);
  t->setObserver(&runs);
  EXPECT_THROW(t->generate(), ex::InterruptedException);
  ASSERT_EQ(runs.runs.size(), 2u);
  EXPECT_EQ(runs.runs[0], std::make_pair(uint64_t(0), run));
  EXPECT_EQ(runs.runs[1], std::make_pair(run, uint64_t(5)));
  EXPECT_EQ(t->producedCount(), run + 1);
  // Without a stop the whole batch comes back.
  StopAt never(n);
  t->setObserver(&never);
  EXPECT_EQ(t->generate()->size(), n);
  EXPECT_EQ(never.progress.size(), n);
}

// The points of a walk one point at a time.
PointRows walked(const BoxDefinition& box, uint64_t count, const std::map<std::string, std::string>& opts) {
  auto walk = configured<SobolDoe>(box, 0, opts);
  walk->initialize();
  PointRows rows;
  for (uint64_t i = 0; i < count; ++i) rows.push_back(*walk->nextPoint());
  return rows;
}

TEST(SequenceThreads, DeferredSobolRowsDecideTheRunAsTheTable) {
  // Two runs of 2^22 values (65536 points of 64 variables), 2^23 values in all, within the
  // deferred limit: the rows left in the slot get the observer's questions of the table,
  // in order, and a stop in the second run raises with the same count; none is left.
  const BoxDefinition box(64, {-1.0, 3.0});
  const uint64_t run = 65536, n = 2 * run, stop = run + 7;
  ASSERT_LE(n * 64, SequentialTechnique::kDeferredValues);
  auto t = configured<SobolDoe>(box, static_cast<uint32_t>(n));
  StopRunAt tableRuns(stop), deferredRuns(stop);
  t->setObserver(&tableRuns);
  EXPECT_THROW(t->generate(), ex::InterruptedException);
  const uint64_t tableCount = t->producedCount();
  std::unique_ptr<DeferredRows> slot;
  t->setObserver(&deferredRuns);
  EXPECT_THROW(t->generate(&slot), ex::InterruptedException);
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(deferredRuns.runs, tableRuns.runs);
  ASSERT_EQ(deferredRuns.runs.size(), 2u);
  EXPECT_EQ(t->producedCount(), tableCount);
  EXPECT_EQ(tableCount, run + 1);
  // Without a stop: no table, the rows of the walk bit for bit, on one worker and on the
  // pool, and the walk goes on after them.
  StopRunAt never(n);
  t->setObserver(&never);
  EXPECT_EQ(t->generate(&slot), nullptr);
  ASSERT_NE(slot, nullptr);
  ASSERT_EQ(slot->rows(), n);
  ASSERT_EQ(slot->dimension(), 64u);
  EXPECT_EQ(t->producedCount(), n);
  const PointRows walk = walked(box, n + 1, {});
  // Written on one thread, on a few of the pool's and on the whole pool.
  const int32_t pool = par::maxThreads();
  for (int32_t workers : {1, 3, pool}) {
    std::vector<double> rows(n * 64);
    slot->write(0, n, rows.data(), 64, workers);
    for (uint64_t i = 0; i < n; ++i)
      ASSERT_EQ(bitsOf(rows.data() + i * 64, 64), bitsOf(walk[i])) << workers << " " << i;
  }
  EXPECT_EQ(bitsOf(*t->nextPoint()), bitsOf(walk[n]));
}

TEST(SequenceThreads, DeferredSobolRowsFromAnyRowAreTheWalks) {
  // Skip and leap, reversed and frozen bounds, signed zeros; rows written from odd places,
  // in odd counts, padded, on one thread and on the pool, by every mapping.
  const BoxDefinition small = {{0.0, 1.0}, {2.0, -1.0}, {5.0, 5.0}};
  const std::map<std::string, std::string> plain, leaping = {{"Sequential/skip", "5"}, {"Sequential/leap", "2"}};
  const int32_t pool = par::maxThreads();
  for (const BoxDefinition* box : {&small, &kSobolBoxes[1], &kSobolBoxes[2]}) {
    const uint64_t d = box->size();
    for (const auto* opts : {&plain, &leaping}) {
      const uint64_t n = 70000;
      auto t = configured<SobolDoe>(*box, static_cast<uint32_t>(n), *opts);
      std::unique_ptr<DeferredRows> slot;
      ASSERT_EQ(t->generate(&slot), nullptr);
      ASSERT_NE(slot, nullptr);
      const PointRows walk = walked(*box, n, *opts);
      struct Piece {
        uint64_t first, count, padding;
        int32_t workers;
      };
      for (SobolDoe::Mapping mapping : kMappings) {
        SobolDoe::useMapping(mapping);
        for (const Piece& p : {Piece{0, 1, 0, 1}, Piece{1, 31, 0, 1}, Piece{37, 300, 2, 1}, Piece{12345, 40000, 0, pool},
                               Piece{101, 50000, 1, 3}, Piece{255, 2, 1, 1}, Piece{n - 33, 33, 0, 1}}) {
          const uint64_t stride = d + p.padding;
          std::vector<double> rows(p.count * stride, -7.0);
          slot->write(p.first, p.count, rows.data(), stride, p.workers);
          for (uint64_t r = 0; r < p.count; ++r) {
            ASSERT_EQ(bitsOf(rows.data() + r * stride, d), bitsOf(walk[p.first + r]))
                << d << " " << static_cast<int>(mapping) << " " << p.first << " " << r;
            for (uint64_t k = d; k < stride; ++k) ASSERT_EQ(rows[r * stride + k], -7.0);
          }
        }
      }
      SobolDoe::useMapping(SobolDoe::Mapping::Widest);
    }
  }
  // Designs that may lose duplicates (every variable an integer) or whose bounds are near
  // overflow stay tables.
  std::unique_ptr<DeferredRows> slot;
  auto integers = configured<SobolDoe>({{0.5, 16777216.5}}, 4, {{"VariablesType", "[Integer]"}});
  EXPECT_EQ(integers->generate(&slot)->size(), 4u);
  EXPECT_EQ(slot, nullptr);
  const double big = std::numeric_limits<double>::max();
  auto wide = configured<SobolDoe>({{-big, big}}, 4);
  EXPECT_EQ(wide->generate(&slot)->size(), 4u);
  EXPECT_EQ(slot, nullptr);
}

TEST(SequenceThreads, SobolBatchOnThePoolStopsAtTheEndOfTheTable) {
  // 40000 points are left before the last index: a batch of them runs on the pool, one
  // more is refused, and a walk of rows stops with the last one.
  const std::string skip = std::to_string((uint64_t(1) << 30) - 40000);
  const BoxDefinition box = {{0.0, 1.0}};
  EXPECT_EQ(generated<SobolDoe>(box, 40000, {{"Sequential/skip", skip}}).size(), 40000u);
  EXPECT_THROW(generated<SobolDoe>(box, 40001, {{"Sequential/skip", skip}}), ex::WrongArgumentException);
  auto t = configured<SobolDoe>(box, 0, {{"Sequential/skip", skip}});
  t->initialize();
  std::vector<double> rows(40001);
  uint64_t written = 0;
  EXPECT_THROW(t->nextPoints(rows.data(), 1, 40001, written), ex::WrongArgumentException);
  EXPECT_EQ(written, 40000u);
  EXPECT_EQ(t->producedCount(), 40000u);
  // The last point is the state of index 2^30 - 1, whose Gray code has bit 29 alone set:
  // the direction word of bit 29, 2^2, so the coordinate 2^-30.
  EXPECT_EQ(rows[39999], std::ldexp(1.0, -30));
}

TEST(SequenceThreads, RunsOnWorkersKeepToTheirThreadCount) {
  // Every item in exactly one run of at most chunk items, and never more runs at once than
  // workers: one worker runs everything on the caller, more than the pool has are the pool.
  const int32_t pool = par::maxThreads();
  struct Case {
    uint64_t count, chunk;
    int32_t workers;
  };
  for (const Case& c : {Case{0, 10, 3}, Case{1000, 7, 1}, Case{1000, 7, 2}, Case{1000, 1, 3}, Case{999, 100, pool},
                        Case{5, 100, 3}, Case{1000, 13, pool + 5}, Case{1000, 13, 0}}) {
    SCOPED_TRACE(::testing::Message() << c.count << " items, runs of " << c.chunk << ", " << c.workers << " workers");
    std::vector<std::atomic<int>> seen(c.count);
    std::atomic<int> running{0}, most{0}, longest{0};
    std::atomic<bool> onCaller{true};
    const std::thread::id caller = std::this_thread::get_id();
    forRunsOnWorkers(c.count, c.chunk, 1 << 20, c.workers, [&](uint64_t begin, uint64_t end) {
      const int now = running.fetch_add(1) + 1;
      for (int was = most.load(); now > was && !most.compare_exchange_weak(was, now);) {
      }
      for (int was = longest.load(); static_cast<int>(end - begin) > was &&
                                     !longest.compare_exchange_weak(was, static_cast<int>(end - begin));) {
      }
      if (std::this_thread::get_id() != caller) onCaller = false;
      for (uint64_t i = begin; i < end; ++i) seen[i].fetch_add(1);
      // Long enough for other workers to start theirs meanwhile.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      running.fetch_sub(1);
    });
    for (uint64_t i = 0; i < c.count; ++i) ASSERT_EQ(seen[i].load(), 1) << i;
    EXPECT_LE(most.load(), std::max(1, std::min(c.workers, pool)));
    if (c.workers <= 1) {
      EXPECT_TRUE(onCaller.load());
    } else {
      EXPECT_LE(static_cast<uint64_t>(longest.load()), c.chunk);
    }
  }
}

}  // namespace
}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
