// Tests of the light design archive under concurrent insertion: parked entries are never
// lost and every read sees them.

#include "opt/common/DesignArchive.h"
#include "opt/common/LightDesignArchive.h"
#include "opt/common/OptionsList.h"
#include "opt/common/ReadersTestSupport.h"
#include "opt/common/Registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

namespace qx {
namespace opt {
namespace {

// Exposes the archive lock so that a test can keep the archive busy.
class BusyArchive : public LightDesignArchive {
 public:
  using LightDesignArchive::LightDesignArchive;
  boost::unique_lock<qx::opt::SharedMutex> hold() { return boost::unique_lock<qx::opt::SharedMutex>(mutex_); }
  bool parked() const { return hasParked_.load(); }
};

DesignArchiveEntry entryAt(double x, double f) {
  Eigen::VectorXd vx(1), vf(1);
  vx << x;
  vf << f;
  return DesignArchiveEntry(vx, vf, Eigen::VectorXd());
}

class BusyDesignArchive : public DesignArchive {
 public:
  using DesignArchive::DesignArchive;
  boost::unique_lock<qx::opt::SharedMutex> hold() { return boost::unique_lock<qx::opt::SharedMutex>(mutex_); }
  bool parked() const { return hasParked_.load(); }
};

// A worker inserts once while the archive is busy and ends: its design is parked.
template <class Archive>
void insertFromEndingThread(Archive& archive, double x) {
  auto lock = archive.hold();
  std::thread worker([&archive, x] {
    DesignArchiveEntry e = entryAt(x, 10 * x);
    archive.insert(e);
  });
  while (!archive.parked()) std::this_thread::yield();
  lock.unlock();
  worker.join();
}

TEST(LightDesignArchiveThreads, EntriesParkedByAnEndedThreadReachEveryRead) {
  BusyArchive archive(1, 100, 1000);
  insertFromEndingThread(archive, 1.0);
  EXPECT_EQ(archive.size(), 1);

  insertFromEndingThread(archive, 2.0);
  DesignArchiveEntry out;
  EXPECT_TRUE(archive.findPoint(out, entryAt(2.0, 0)));
  EXPECT_EQ(out.f[0], 20.0);

  insertFromEndingThread(archive, 3.0);
  EXPECT_TRUE(archive.remove(entryAt(3.0, 0)));
  EXPECT_EQ(archive.size(), 2);

  insertFromEndingThread(archive, 4.0);
  archive.thin(-1, 1, nullptr);
  EXPECT_EQ(archive.size(), 1);

  insertFromEndingThread(archive, 5.0);
  archive.clear();
  EXPECT_EQ(archive.size(), 0);
}

TEST(LightDesignArchiveThreads, OptimalSetIncludesParkedDesigns) {
  const auto registry = std::make_shared<const Registry>(DesignArchive::registerOptions);
  const Eigen::VectorXd none;
  BusyDesignArchive archive(std::make_shared<OptionsList>(registry), 1, 1, none, none, none, none);
  DesignArchiveEntry first = entryAt(1.0, 10);
  archive.insert(first);
  insertFromEndingThread(archive, 2.0);  // objective 20: dominated
  insertFromEndingThread(archive, 0.5);  // objective 5: the optimum
  const auto optimal = archive.optimalEntry(nullptr, 1);
  ASSERT_NE(optimal, nullptr);
  ASSERT_EQ(optimal->size(), 1);
  DesignArchiveEntry best;
  ASSERT_TRUE(optimal->getEntry(0, best));
  EXPECT_EQ(best.x[0], 0.5);
  EXPECT_EQ(archive.size(), 3);
}

TEST(LightDesignArchiveThreads, ConcurrentInsertionsKeepEveryDesign) {
  LightDesignArchive archive(2, 100000, 64);
  constexpr int kThreads = 6;
  constexpr int kPerThread = 400;
  std::vector<std::thread> threads;
  std::atomic<int> readers{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&archive, &readers, t] {
      for (int i = 0; i < kPerThread; ++i) {
        Eigen::VectorXd x(2);
        x << t, i;
        DesignArchiveEntry e(x, Eigen::VectorXd::Constant(1, t * 1000.0 + i), Eigen::VectorXd());
        archive.insert(e);
        if (i % 50 == 0) readers += archive.size() > 0;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(archive.size(), kThreads * kPerThread);
  EXPECT_GT(readers.load(), 0);
}

// A design replaced by a nearby one with more values leaves the tree and its successor
// enters it inside one change: a reader of the size, which takes no lock, never sees the
// archive between the two.
TEST(LightDesignArchiveThreads, SizeNeverShowsAReplacementHalfDone) {
  LightDesignArchive archive(1, 100, 1000);
  DesignArchiveEntry first = entryAt(0.0, 1.0);
  archive.insert(first);
  constexpr int kReplacements = 3000;
  const auto [wrong, reads] = testing::readWhileWriting(
      [&] {
        for (int i = 1; i <= kReplacements; ++i) {
          // x alternates within the tolerance, one value more each time: always a replacement.
          Eigen::VectorXd x(1);
          x << (i % 2 ? 1e-15 : 0.0);
          DesignArchiveEntry e(x, Eigen::VectorXd::Constant(i + 1, double(i)), Eigen::VectorXd());
          ASSERT_TRUE(archive.insert(e));
        }
      },
      [&] { return archive.size() == 1; });
  EXPECT_EQ(wrong, 0) << "of " << reads << " reads";
  ASSERT_EQ(archive.size(), 1);
  DesignArchiveEntry kept;
  ASSERT_TRUE(archive.getEntry(0, kept));
  EXPECT_EQ(kept.f.size(), kReplacements + 1);
}

// Many designs of many variables: their nearest distances are scanned by a team of threads
// when the statistics are read, and come out as a plain scan in insertion order gives them.
TEST(LightDesignArchiveThreads, StatisticsScannedByATeamEqualAPlainScan) {
  const int32_t n = 1024;
  const int designs = 300;
  std::mt19937_64 random(5);
  std::normal_distribution<double> normal;
  LightDesignArchive archive(n, 100000, 64);
  std::vector<Eigen::VectorXd> stored;
  double minimal = 0.0, mean = 0.0;
  int samples = 0;
  for (int k = 0; k < designs; ++k) {
    const Eigen::VectorXd x = Eigen::VectorXd::NullaryExpr(n, [&] { return normal(random); });
    double best = 0.0;
    for (size_t j = 0; j < stored.size(); ++j) {
      double sum = 0.0;
      for (int32_t i = 0; i < n; ++i) sum += (x[i] - stored[j][i]) * (x[i] - stored[j][i]);
      const double r = std::sqrt(sum);
      if (j == 0 || r < best) best = r;
    }
    if (!stored.empty()) {
      minimal = samples == 0 ? best : std::min(minimal, best);
      mean = samples == 0 ? best : (best + double(samples) * mean) / (samples + 1.0);
      ++samples;
    }
    stored.push_back(x);
    DesignArchiveEntry e(x, Eigen::VectorXd::Constant(1, double(k)), Eigen::VectorXd());
    ASSERT_TRUE(archive.insert(e));
  }
  ASSERT_EQ(archive.size(), designs);
  EXPECT_EQ(archive.distanceSamples(), samples);
  EXPECT_EQ(archive.minimalDistance(), minimal);
  EXPECT_EQ(archive.meanDistance(), mean);
}

}  // namespace
}  // namespace opt
}  // namespace qx
