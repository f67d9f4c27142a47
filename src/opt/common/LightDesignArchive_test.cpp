// Tests of the light design archive: merging of designs at the same place, statistics,
// thinning, resemblance search, look-ups, removal and the principal-axes computation.

#include "opt/common/LightDesignArchive.h"

#include "opt/common/CommonTestSupport.h"
#include "opt/common/OptException.h"
#include "opt/common/RunWatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace qx {
namespace opt {
namespace {

constexpr double kNoDistance = 3.4028234663852886e38;

Eigen::VectorXd vec(std::vector<double> v) {
  Eigen::VectorXd out(Eigen::Index(v.size()));
  for (size_t i = 0; i < v.size(); ++i) out[Eigen::Index(i)] = v[i];
  return out;
}

DesignArchiveEntry entry(std::vector<double> x, std::vector<double> f = {}, std::vector<double> c = {}) {
  return DesignArchiveEntry(vec(std::move(x)), vec(std::move(f)), vec(std::move(c)));
}

DesignArchiveEntry entryOf(const LightDesignArchive& archive, int32_t i) {
  DesignArchiveEntry out;
  EXPECT_TRUE(archive.getEntry(i, out));
  return out;
}

std::vector<double> xs(const LightDesignArchive& archive) {
  std::vector<double> out;
  for (int32_t i = 0; i < archive.size(); ++i) out.push_back(entryOf(archive, i).x[0]);
  return out;
}

TEST(LightDesignArchive, ConstructionChecksCapacityAndChunk) {
  EXPECT_EQ(testing::whatOf<Exception>([] { LightDesignArchive(2, 0, 10); }),
            "Illegal parameters of LightDesignArchive");
  EXPECT_EQ(testing::whatOf<Exception>([] { LightDesignArchive(2, 10, 0); }),
            "Illegal parameters of LightDesignArchive");
  LightDesignArchive archive(4, 10, 10);
  EXPECT_DOUBLE_EQ(archive.tolerance(), 2.220446049250313e-14 / 2.0);
  EXPECT_EQ(LightDesignArchive::defaultTolerance(4), archive.tolerance());
  EXPECT_EQ(archive.size(), 0);
  EXPECT_EQ(archive.minimalDistance(), kNoDistance);
  EXPECT_EQ(archive.meanDistance(), kNoDistance);
}

TEST(LightDesignArchive, SamePlaceKeepsTheDesignWithMoreValues) {
  LightDesignArchive archive(1, 100, 1000);
  DesignArchiveEntry first = entry({0.5}, {1});
  EXPECT_TRUE(archive.insert(first));
  DesignArchiveEntry second = entry({0.5}, {1, 2});
  EXPECT_FALSE(archive.insert(second));
  EXPECT_EQ(second.f.size(), 2);
  DesignArchiveEntry third = entry({0.5}, {1});
  EXPECT_TRUE(archive.insert(third));
  ASSERT_EQ(third.f.size(), 2);
  EXPECT_EQ(third.f[1], 2.0);
  EXPECT_EQ(archive.size(), 1);
  EXPECT_EQ(entryOf(archive, 0).f.size(), 2);
}

TEST(LightDesignArchive, NearbyDesignWithinToleranceIsMergedNotStoredBeside) {
  struct Case {
    std::vector<double> f;
    bool result;
    size_t storedValues;
    double storedX;
  };
  const Case cases[] = {
      {{1, 2}, true, 2, 1e-15},  // more values: replaces the stored design
      {{7}, false, 1, 0.0},      // as many values: the caller's entry takes the stored one
  };
  for (const Case& c : cases) {
    LightDesignArchive archive(1, 100, 1000);
    DesignArchiveEntry stored = entry({0}, {3});
    archive.insert(stored);
    DesignArchiveEntry near = entry({1e-15}, c.f);
    EXPECT_EQ(archive.insert(near), c.result);
    ASSERT_EQ(archive.size(), 1);
    const DesignArchiveEntry kept = entryOf(archive, 0);
    EXPECT_EQ(size_t(kept.f.size()), c.storedValues);
    EXPECT_EQ(kept.x[0], c.storedX);
    EXPECT_EQ(near.x[0], c.storedX);
  }
}

// An insert with the stamp of a miss gives what an insert without it gives, whatever changed
// the archive between the look-up and the insert.
TEST(LightDesignArchive, AMissStampServesOnlyAnUnchangedArchive) {
  struct Case {
    std::string name;
    void (*between)(LightDesignArchive&);
  };
  const Case cases[] = {
      {"nothing", [](LightDesignArchive&) {}},
      {"a design within the tolerance stored",
       [](LightDesignArchive& a) {
         DesignArchiveEntry near = entry({1e-15, 1}, {5});
         a.insert(near);
       }},
      {"cleared, then the design stored",
       [](LightDesignArchive& a) {
         a.clear();
         DesignArchiveEntry near = entry({0, 1}, {6, 7});
         a.insert(near);
       }},
      {"a design removed",
       [](LightDesignArchive& a) {
         a.remove(entry({2, 2}));
       }},
      {"thinned around a point",
       [](LightDesignArchive& a) {
         const Eigen::VectorXd far = vec({9, 9});
         a.thin(-1.0, 1, &far);
         DesignArchiveEntry near = entry({0, 1}, {8});
         a.insert(near);
       }},
  };
  for (const Case& c : cases) {
    LightDesignArchive stamped(2, 100, 1000), plain(2, 100, 1000);
    for (LightDesignArchive* a : {&stamped, &plain}) {
      DesignArchiveEntry other = entry({2, 2}, {1});
      a->insert(other);
    }
    DesignArchiveEntry found;
    LightDesignArchive::Miss stamp;
    ASSERT_FALSE(stamped.findPoint(found, entry({0, 1}), &stamp)) << c.name;
    EXPECT_NE(stamp.stamp, LightDesignArchive::kNoStamp);
    EXPECT_NE(stamp.slot.parent, nullptr);
    c.between(stamped);
    c.between(plain);
    DesignArchiveEntry viaStamp = entry({0, 1}, {3}), viaSearch = entry({0, 1}, {3});
    EXPECT_EQ(stamped.insert(viaStamp, stamp), plain.insert(viaSearch)) << c.name;
    EXPECT_EQ(viaStamp.f, viaSearch.f) << c.name;
    ASSERT_EQ(stamped.size(), plain.size()) << c.name;
    for (int32_t i = 0; i < plain.size(); ++i) {
      EXPECT_EQ(entryOf(stamped, i).x, entryOf(plain, i).x) << c.name;
      EXPECT_EQ(entryOf(stamped, i).f, entryOf(plain, i).f) << c.name;
    }
  }
}

TEST(LightDesignArchive, UndefinedEntriesNeedPermission) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  LightDesignArchive strict(1, 100, 1000);
  DesignArchiveEntry bad = entry({0}, {nan});
  EXPECT_EQ(testing::whatOf<Exception>([&] { strict.insert(bad); }), "Undefined archive entries are NOT allowed!");
  DesignArchiveEntry huge = entry({4e38});
  EXPECT_THROW(strict.insert(huge), Exception);
  EXPECT_EQ(strict.size(), 0);

  LightDesignArchive lax(1, true, 100, 1000);
  DesignArchiveEntry a = entry({nan});
  DesignArchiveEntry b = entry({nan});
  DesignArchiveEntry c = entry({1});
  EXPECT_TRUE(lax.insert(c));
  EXPECT_TRUE(lax.insert(a));
  EXPECT_TRUE(lax.insert(b));
  EXPECT_EQ(lax.size(), 3);
  EXPECT_EQ(lax.distanceSamples(), 0);
}

TEST(LightDesignArchive, WrongDimensionIsRefused) {
  LightDesignArchive archive(2, 100, 1000);
  DesignArchiveEntry e = entry({1});
  EXPECT_THROW(archive.insert(e), Exception);
  DesignArchiveEntry out = entry({7});
  EXPECT_FALSE(archive.getEntry(0, out));
  EXPECT_FALSE(archive.getEntry(-1, out));
  EXPECT_EQ(out.x[0], 7.0);
}

TEST(LightDesignArchive, StatisticsFollowNearestNeighbours) {
  LightDesignArchive archive(1, 100, 1000);
  for (double x : {0.0, 1.0, 3.0}) {
    DesignArchiveEntry e = entry({x});
    archive.insert(e);
  }
  // The first design has no neighbour; then 1 (to 0) and 2 (to 1).
  EXPECT_EQ(archive.distanceSamples(), 2);
  EXPECT_DOUBLE_EQ(archive.minimalDistance(), 1.0);
  EXPECT_DOUBLE_EQ(archive.meanDistance(), 1.5);
  EXPECT_DOUBLE_EQ(archive.nearestDistance(vec({3.0})), 2.0);
  LightDesignArchive empty(1, 100, 1000);
  EXPECT_EQ(empty.nearestDistance(vec({0.0})), kNoDistance);
}

TEST(LightDesignArchive, ChunkOneRebalancesWithoutLosingDesigns) {
  LightDesignArchive archive(2, 100, 1);
  for (int i = 0; i < 50; ++i) {
    DesignArchiveEntry e = entry({double(i), double(i % 7)}, {double(i)});
    archive.insert(e);
  }
  EXPECT_EQ(archive.size(), 50);
  for (int i = 0; i < 50; ++i) {
    DesignArchiveEntry out;
    ASSERT_TRUE(archive.findPoint(out, entry({double(i), double(i % 7)})));
    EXPECT_EQ(out.f[0], double(i));
  }
}

TEST(LightDesignArchive, ThinRemovesCrowdedOrFarDesigns) {
  struct Case {
    double minimalDistance;
    int32_t count;
    bool withReference;
    std::vector<double> kept;
  };
  const Case cases[] = {
      {0.5, 0, false, {2}},        {-1, 1, true, {0}},         {-1, 2, true, {0, 0.3}},
      {-1, 0, false, {0, 0.3, 2}}, {0, 0, false, {0, 0.3, 2}},
  };
  for (const Case& c : cases) {
    LightDesignArchive archive(1, 100, 1000);
    for (double x : {0.0, 0.3, 2.0}) {
      DesignArchiveEntry e = entry({x});
      archive.insert(e);
    }
    const Eigen::VectorXd reference = vec({0});
    archive.thin(c.minimalDistance, c.count, c.withReference ? &reference : nullptr);
    std::vector<double> kept = xs(archive);
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, c.kept) << c.minimalDistance << " " << c.count;
  }
}

TEST(LightDesignArchive, ThinRecomputesStatisticsOverTheRemainingDesigns) {
  LightDesignArchive archive(1, 100, 1000);
  for (double x : {0.0, 0.1, 1.0, 3.0, 7.0}) {
    DesignArchiveEntry e = entry({x});
    archive.insert(e);
  }
  archive.thin(0.2, 0, nullptr);  // drops 0 and 0.1
  // Remaining 1, 3, 7: nearest distances 2, 2, 4.
  EXPECT_EQ(archive.size(), 3);
  EXPECT_EQ(archive.distanceSamples(), 3);
  EXPECT_DOUBLE_EQ(archive.minimalDistance(), 2.0);
  EXPECT_DOUBLE_EQ(archive.meanDistance(), 8.0 / 3.0);
}

// Nearest distances of 50-dimensional designs in clusters of different scales (the
// optimizer's long runs), against a plain scan of the stored designs in the archive's own
// order: the statistics through insertions, merges, both kinds of thinning and removals.
// Below and above the dimension from which look-ups go through the weighted-sum index.
class LightDesignArchiveDimensions : public ::testing::TestWithParam<int32_t> {};

INSTANTIATE_TEST_SUITE_P(TreeAndIndex, LightDesignArchiveDimensions, ::testing::Values(50, 80));

TEST_P(LightDesignArchiveDimensions, StatisticsEqualAPlainScanOfTheStoredDesigns) {
  const int32_t n = GetParam();
  std::mt19937_64 random(11);
  std::normal_distribution<double> normal;
  LightDesignArchive archive(n, 10000, 64);
  const double tolerance = archive.tolerance();
  const auto nearest = [&](const Eigen::VectorXd& x, bool& found) {
    double best = 0.0;
    found = false;
    for (int32_t i = 0; i < archive.size(); ++i) {
      const Eigen::VectorXd& p = entryOf(archive, i).x;
      double sum = 0.0;
      for (int32_t k = 0; k < n; ++k) sum += (x[k] - p[k]) * (x[k] - p[k]);
      const double r = std::sqrt(sum);
      if (r >= tolerance && (!found || r < best)) best = r, found = true;
    }
    return best;
  };
  double minimal = kNoDistance, mean = kNoDistance;
  int32_t samples = 0;
  const auto add = [&](double d) {
    minimal = std::min(minimal, d);
    mean = samples == 0 ? d : (d + double(samples) * mean) / (samples + 1.0);
    ++samples;
  };
  const auto expectStatistics = [&](const char* step) {
    EXPECT_EQ(archive.distanceSamples(), samples) << step;
    EXPECT_EQ(archive.minimalDistance(), minimal) << step;
    EXPECT_EQ(archive.meanDistance(), mean) << step;
  };
  const auto recompute = [&] {
    minimal = mean = kNoDistance;
    samples = 0;
    bool found = false;
    for (int32_t i = 0; i < archive.size(); ++i) {
      const double d = nearest(entryOf(archive, i).x, found);
      if (found) add(d);
    }
  };
  Eigen::VectorXd centre = Eigen::VectorXd::Zero(n);
  std::vector<Eigen::VectorXd> inserted;
  for (int k = 0; k < 400; ++k) {
    // A walk of small steps along one coordinate at a time, with jumps between clusters.
    if (k % 50 == 0) centre = Eigen::VectorXd::NullaryExpr(n, [&] { return normal(random); });
    centre[k % n] += (k % 7 == 0 ? 1.0 : 1e-4) * normal(random);
    DesignArchiveEntry e(centre, vec({double(k)}), Eigen::VectorXd());
    archive.insert(e);
    inserted.push_back(centre);
    bool found = false;
    const double d = nearest(centre, found);
    if (found) add(d);
  }
  expectStatistics("inserted");
  // The same place again (a merge): still a sample, at the distance to the nearest other.
  {
    DesignArchiveEntry again(inserted[17], vec({1.0}), vec({2.0}));
    archive.insert(again);
    bool found = false;
    const double d = nearest(inserted[17], found);
    ASSERT_TRUE(found);
    add(d);
    expectStatistics("merged");
  }
  archive.thin(-1.0, 250, &inserted.back());
  EXPECT_EQ(archive.size(), 250);
  recompute();
  expectStatistics("thinned around a point");
  archive.thin(-1.0, 120, nullptr);
  EXPECT_EQ(archive.size(), 120);
  recompute();
  expectStatistics("thinned by crowding");
  // Samples taken before removals and thinning count against the designs stored then.
  const auto insertMore = [&](int count) {
    for (int k = 0; k < count; ++k) {
      centre[k % n] += 1e-3 * normal(random);
      DesignArchiveEntry e(centre, vec({double(k)}), Eigen::VectorXd());
      archive.insert(e);
      bool found = false;
      const double d = nearest(centre, found);
      if (found) add(d);
    }
  };
  insertMore(30);
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(archive.remove(entryOf(archive, 3 * i)));
  insertMore(5);
  expectStatistics("inserted and removed");
  insertMore(20);
  archive.thin(-1.0, 100, &centre);
  insertMore(3);
  archive.thin(-1.0, 90, &inserted[5]);
  recompute();
  insertMore(4);
  expectStatistics("thinned twice unread");
  for (const Eigen::VectorXd& x : {inserted[0], inserted[399], Eigen::VectorXd(inserted[200].array() + 1e-3)}) {
    bool found = false;
    const double d = nearest(x, found);
    EXPECT_EQ(archive.nearestDistance(x), found ? d : kNoDistance);
  }
}

// Difference gradients store designs that differ from one point in one coordinate each.
TEST_P(LightDesignArchiveDimensions, DesignsOfOneCoordinateStepsAreFoundMergedAndRemoved) {
  const int32_t n = GetParam();
  LightDesignArchive archive(n, true, 100000, 1000);
  const double tolerance = archive.tolerance();
  const Eigen::VectorXd base = Eigen::VectorXd::Constant(n, 0.5);
  const auto step = [&](int32_t k, double h) {
    Eigen::VectorXd x = base;
    x[k] += h;
    return x;
  };
  DesignArchiveEntry first(base, vec({0.0}), Eigen::VectorXd());
  archive.insert(first);
  for (int32_t k = 0; k < n; ++k) {
    DesignArchiveEntry e(step(k, 1e-8), vec({double(k + 1)}), Eigen::VectorXd());
    EXPECT_TRUE(archive.insert(e));
  }
  // A design with an infinite coordinate is kept as well.
  Eigen::VectorXd infinite = base;
  infinite[1] = std::numeric_limits<double>::infinity();
  const auto lookUps = [&](const char* stage, int32_t removed) {
    for (int32_t k = 0; k < n; ++k) {
      DesignArchiveEntry found;
      const bool present = archive.findPoint(found, DesignArchiveEntry(step(k, 1e-8)));
      EXPECT_EQ(present, k != removed) << stage << " " << k;
      if (present) {
        EXPECT_EQ(found.f, vec({double(k + 1)})) << stage << " " << k;
      }
      // Within the tolerance of a stored design in another coordinate, and beyond it.
      Eigen::VectorXd near = step(k, 1e-8);
      near[(k + 1) % n] += 0.4 * tolerance;
      EXPECT_EQ(archive.findPoint(found, DesignArchiveEntry(near)), k != removed) << stage << " " << k;
      Eigen::VectorXd far = step(k, 1e-8);
      far[(k + 1) % n] += 8 * tolerance;
      EXPECT_FALSE(archive.findPoint(found, DesignArchiveEntry(far))) << stage << " " << k;
    }
    DesignArchiveEntry found;
    EXPECT_TRUE(archive.findPoint(found, DesignArchiveEntry(base))) << stage;
    EXPECT_EQ(found.f, vec({0.0})) << stage;
  };
  lookUps("stored", -1);
  EXPECT_EQ(archive.size(), n + 1);
  // A design within the tolerance and with no more values gets the stored one.
  Eigen::VectorXd near = step(3, 1e-8);
  near[7] += 0.4 * tolerance;
  DesignArchiveEntry merged(near, vec({7.0}), Eigen::VectorXd());
  EXPECT_FALSE(archive.insert(merged));
  EXPECT_EQ(merged.x, step(3, 1e-8));
  EXPECT_EQ(merged.f, vec({4.0}));
  EXPECT_EQ(archive.size(), n + 1);
  EXPECT_TRUE(archive.remove(DesignArchiveEntry(step(5, 1e-8))));
  lookUps("one removed", 5);
  DesignArchiveEntry undefined(infinite, vec({-1.0}), Eigen::VectorXd());
  archive.insert(undefined);
  lookUps("an infinite design stored", 5);
  DesignArchiveEntry back(step(5, 1e-8), vec({6.0}), Eigen::VectorXd());
  archive.insert(back);
  lookUps("stored again", -1);
  EXPECT_EQ(archive.size(), n + 2);
  // Thinned to the designs nearest the base (the infinite one goes first), then cleared.
  archive.thin(-1.0, n + 1, &base);
  lookUps("thinned", -1);
  archive.clear();
  DesignArchiveEntry found;
  EXPECT_FALSE(archive.findPoint(found, DesignArchiveEntry(base)));
  DesignArchiveEntry again(step(2, 1e-8), vec({3.0}), Eigen::VectorXd());
  archive.insert(again);
  EXPECT_TRUE(archive.findPoint(found, DesignArchiveEntry(step(2, 1e-8))));
  EXPECT_FALSE(archive.findPoint(found, DesignArchiveEntry(base)));
}

TEST(LightDesignArchive, TryInsertFindsResemblingDesigns) {
  LightDesignArchive archive(1, 100, 1000);
  for (auto e : {entry({0}, {1, 1}), entry({1}, {1.05, 3}), entry({2}, {5, 1}), entry({3}, {1, 1, 1})}) {
    archive.insert(e);
  }
  using S = LightDesignArchive;
  EXPECT_EQ(archive.tryInsert(entry({0.5}, {1, 1}), vec({}), 1, 5).status.value(), S::NOT_FOUND);
  EXPECT_EQ(archive.tryInsert(entry({0.5}), vec({}), 1, 5).status.value(), S::NOT_FOUND);
  const auto atPlace = archive.tryInsert(entry({1}, {9, 9}), vec({1, 1}), 1, 5);
  EXPECT_EQ(atPlace.status.value(), S::FOUND);
  EXPECT_TRUE(atPlace.designs.empty());
  // Tolerance only on the first objective: designs at 1 and 0 match (0.1 ≥ |1 − 1.05|), nearest
  // first; the search ends at the maximal count, before the incompatible design at 3.
  const auto matched = archive.tryInsert(entry({0.6}, {1, 100}), vec({0.05, 0}), 2, 2);
  EXPECT_EQ(matched.status.value(), S::FOUND);
  ASSERT_EQ(matched.designs.size(), 2u);
  EXPECT_EQ(matched.designs[0].x[0], 1.0);
  EXPECT_EQ(matched.designs[1].x[0], 0.0);
  // A maximal count of 0 behaves as 1.
  EXPECT_EQ(archive.tryInsert(entry({0.6}, {1, 100}), vec({0.05, 0}), 2, 0).designs.size(), 1u);
  // Near the design with three objectives: incompatible.
  const auto incompatible = archive.tryInsert(entry({2.9}, {1, 1}), vec({1, 1}), 1, 5);
  EXPECT_EQ(incompatible.status.value(), S::INCOMPATIBLE);
  ASSERT_EQ(incompatible.designs.size(), 1u);
  EXPECT_EQ(incompatible.designs[0].x[0], 3.0);
}

TEST(LightDesignArchive, LookUpsAndRemoval) {
  LightDesignArchive archive(1, 100, 1000);
  for (double x : {0.0, 1.0, 5.0}) {
    DesignArchiveEntry e = entry({x}, {x * 10});
    archive.insert(e);
  }
  DesignArchiveEntry out;
  const DesignArchiveEntry atOne = entry({1.0});
  ASSERT_TRUE(archive.nearestPoint(out, &atOne, false));
  EXPECT_EQ(out.x[0], 1.0);
  ASSERT_TRUE(archive.nearestPoint(out, &atOne, true));
  EXPECT_EQ(out.x[0], 0.0);
  ASSERT_TRUE(archive.nearestPoint(out, nullptr, false));
  EXPECT_EQ(out.x[0], entryOf(archive, 0).x[0]);
  EXPECT_FALSE(archive.findPoint(out, entry({1.0 + 1e-9})));
  ASSERT_TRUE(archive.findPoint(out, entry({1.0})));
  EXPECT_EQ(out.f[0], 10.0);

  const double minimal = archive.minimalDistance();
  EXPECT_FALSE(archive.remove(entry({2.0})));
  EXPECT_EQ(archive.size(), 3);
  EXPECT_EQ(archive.minimalDistance(), minimal);
  EXPECT_TRUE(archive.remove(entry({1.0})));
  EXPECT_TRUE(archive.remove(entry({0.0})));
  EXPECT_EQ(archive.minimalDistance(), minimal);
  EXPECT_TRUE(archive.remove(entry({5.0})));
  EXPECT_EQ(archive.size(), 0);
  EXPECT_EQ(archive.minimalDistance(), kNoDistance);
  EXPECT_EQ(archive.meanDistance(), kNoDistance);
  EXPECT_FALSE(archive.nearestPoint(out, nullptr, false));
}

TEST(LightDesignArchive, PrincipalAxesOfTheFeasibleDesigns) {
  LightDesignArchive archive(2, 100, 1000);
  // Feasible (c ≤ 0): the four corners of a 2 × 1 rectangle; one infeasible far design.
  for (auto e : {entry({0, 0}, {}, {-1}), entry({2, 0}, {}, {-1}), entry({0, 1}, {}, {-1}), entry({2, 1}, {}, {-1}),
                 entry({50, 50}, {}, {1})}) {
    archive.insert(e);
  }
  Eigen::VectorXd values, mean;
  Eigen::MatrixXd vectors;
  archive.sampleEigenDecomposition(values, vectors, false, 1e-9, vec({-1e30}), vec({0}), 0.0, &mean);
  ASSERT_EQ(values.size(), 2);
  // Population covariance of the corners: diag(1, 0.25).
  EXPECT_NEAR(values[0], 0.25, 1e-12);
  EXPECT_NEAR(values[1], 1.0, 1e-12);
  EXPECT_NEAR(std::fabs(vectors(0, 1)), 1.0, 1e-12);
  EXPECT_NEAR(mean[0], 1.0, 1e-12);
  EXPECT_NEAR(mean[1], 0.5, 1e-12);

  archive.sampleEigenDecomposition(values, vectors, false, 1.0, Eigen::VectorXd(), Eigen::VectorXd(), 0.0);
  ASSERT_EQ(values.size(), 2);
  EXPECT_EQ(values[0], 1.0);
  EXPECT_EQ(values[1], 1.0);

  LightDesignArchive single(2, 100, 1000);
  DesignArchiveEntry one = entry({1, 1});
  single.insert(one);
  Eigen::VectorXd untouched = vec({7});
  single.sampleEigenDecomposition(values, vectors, false, 1e-9, Eigen::VectorXd(), Eigen::VectorXd(), 0.0, &untouched);
  EXPECT_EQ(values.size(), 0);
  EXPECT_EQ(vectors.size(), 0);
  EXPECT_EQ(untouched[0], 7.0);
}

// Keeps the entries outside a ball and drops their responses.
struct OutsideBall : DesignArchiveEntryTransformerInterface {
  bool transform(DesignArchiveEntry& e) override {
    if (std::fabs(e.x[0]) < 1) return false;
    e.f.resize(0);
    return true;
  }
};

TEST(LightDesignArchive, TransformBuildsANewArchiveAndLeavesTheSource) {
  LightDesignArchive archive(1, 100, 1000);
  for (double x : {-2.0, 0.0, 0.5, 1.0, 3.0}) {
    DesignArchiveEntry e = entry({x}, {x});
    archive.insert(e);
  }
  OutsideBall transformer;
  const auto kept = archive.transform(transformer);
  std::vector<double> keptXs = xs(*kept);
  std::sort(keptXs.begin(), keptXs.end());
  EXPECT_EQ(keptXs, (std::vector<double>{-2, 1, 3}));
  EXPECT_EQ(entryOf(*kept, 0).f.size(), 0);
  EXPECT_EQ(archive.size(), 5);
  EXPECT_EQ(entryOf(archive, 0).f.size(), 1);
}

// An archive of 16 variables whose designs are parked as an insertion on a busy archive
// parks them, and whose statistics notes are one short of the count at which the next note
// settles them (each settled note reads the stored design it names).
class ParkingArchive : public LightDesignArchive {
 public:
  ParkingArchive() : LightDesignArchive(16, 1000, 1000) {}
  void park(const DesignArchiveEntry& e) {
    std::lock_guard<std::mutex> lock(parkMutex_);
    parked_.push_back(e);
    hasParked_.store(true);
  }
  void fillNotes() {
    auto lock = lockExclusive();
    const double* stored = tree_.begin()->x.data();
    notedSamples_.resize((size_t(1) << 18) - 1, NotedSample{0, int32_t(tree_.size()), stored});
  }
  size_t parkedCount() const {
    std::lock_guard<std::mutex> lock(parkMutex_);
    return parked_.size();
  }
};

DesignArchiveEntry corner(int32_t i) {
  Eigen::VectorXd x = Eigen::VectorXd::Zero(16);
  x[i] = 1.0;
  return DesignArchiveEntry(x, vec({double(i)}), Eigen::VectorXd());
}

// The merge of parked designs settles the statistics once the notes are many, and a run
// that is to stop ends the settlement: the designs not merged yet stay parked, and the
// next read merges them.
TEST(LightDesignArchive, AStopWhileParkedDesignsMergeKeepsTheRestParked) {
  ParkingArchive archive;
  for (int32_t i = 0; i < 2; ++i) {
    DesignArchiveEntry e = corner(i);
    archive.insert(e);
  }
  archive.fillNotes();
  for (int32_t i = 2; i < 5; ++i) archive.park(corner(i));
  {
    const RunWatch stopped([] { return false; });
    std::this_thread::sleep_for(RunWatch::kInterval + std::chrono::milliseconds(5));
    EXPECT_THROW(archive.size(), ExternalInterruptionException);
  }
  EXPECT_EQ(archive.parkedCount(), 2u);
  EXPECT_EQ(archive.size(), 5);
  EXPECT_EQ(archive.parkedCount(), 0u);
  for (int32_t i = 0; i < 5; ++i) {
    DesignArchiveEntry out;
    ASSERT_TRUE(archive.findPoint(out, corner(i))) << i;
    EXPECT_EQ(out.f, vec({double(i)})) << i;
  }
  // Every design is one unit step from the others along two axes.
  EXPECT_NEAR(archive.meanDistance(), std::sqrt(2.0), 1e-9);
}

// Thinning takes designs out of the search tree one by one, each erasure of a tree of many
// coordinates possibly a scan of every design below: a run that is to stop ends it before
// the next design goes, whether the thinning keeps the designs near a point or the least
// crowded ones. The archive then holds what the thinning left (here everything), and its
// statistics are those of the designs it holds.
TEST(LightDesignArchive, AStopEndsAThinning) {
  struct Case {
    bool aroundReference;
    double minimalDistance;
    int32_t count;
  };
  for (const Case c : {Case{true, -1.0, 3}, Case{false, 2.0, 0}}) {
    SCOPED_TRACE(c.aroundReference);
    LightDesignArchive archive(16, 1000, 1000);
    DesignArchiveEntry origin(Eigen::VectorXd::Zero(16), vec({-1.0}), Eigen::VectorXd());
    archive.insert(origin);
    for (int32_t i = 0; i < 16; ++i) {
      DesignArchiveEntry e = corner(i);
      archive.insert(e);
    }
    const Eigen::VectorXd reference = Eigen::VectorXd::Zero(16);
    {
      const RunWatch stopped([] { return false; });
      std::this_thread::sleep_for(RunWatch::kInterval + std::chrono::milliseconds(5));
      EXPECT_THROW(archive.thin(c.minimalDistance, c.count, c.aroundReference ? &reference : nullptr),
                   ExternalInterruptionException);
    }
    EXPECT_EQ(archive.size(), 17);
    for (int32_t i = 0; i < 16; ++i) {
      DesignArchiveEntry out;
      ASSERT_TRUE(archive.findPoint(out, corner(i))) << i;
      EXPECT_EQ(out.f, vec({double(i)})) << i;
    }
    // Each corner is one unit from the origin and sqrt(2) from the other corners.
    EXPECT_EQ(archive.distanceSamples(), 17);
    EXPECT_DOUBLE_EQ(archive.minimalDistance(), 1.0);
    EXPECT_DOUBLE_EQ(archive.meanDistance(), 1.0);
    EXPECT_DOUBLE_EQ(archive.nearestDistance(reference), 1.0);
  }
}

TEST(LightDesignArchive, PrintsVolumeAndEntries) {
  LightDesignArchive archive(1, 100, 1000);
  DesignArchiveEntry e = entry({1}, {2});
  archive.insert(e);
  std::ostringstream text;
  text << archive;
  EXPECT_EQ(text.str().rfind("  Volume: 1\n  Stored points:\n    ", 0), 0u);
  std::ostringstream entryText;
  entryText << e;
  EXPECT_NE(entryText.str().find("  f= "), std::string::npos);
  EXPECT_EQ(entryText.str().find("  c= "), std::string::npos);
}

}  // namespace
}  // namespace opt
}  // namespace qx
