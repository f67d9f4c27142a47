// Tests of density clustering against clusters worked out by hand, and of the neighbour
// query it uses.

#include "opt/common/Clustering.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <vector>

namespace qx {
namespace opt {
namespace {

// Builds an archive of designs with one coordinate, with 7.0 in every objective. With the default
// of no objectives f is empty, so the cluster number becomes its only value.
std::shared_ptr<LightDesignArchive> line(const std::vector<double>& xs, int objectives = 0) {
  auto archive = std::make_shared<LightDesignArchive>(1, 100000, 1000);
  for (double x : xs) {
    DesignArchiveEntry e(Eigen::VectorXd::Constant(1, x), Eigen::VectorXd::Constant(objectives, 7.0),
                         Eigen::VectorXd());
    archive->insert(e);
  }
  return archive;
}

// x → cluster number carried in the last objective value.
std::map<double, int> markers(const LightDesignArchive& archive) {
  std::map<double, int> out;
  for (int32_t i = 0; i < archive.size(); ++i) {
    DesignArchiveEntry e;
    archive.getEntry(i, e);
    // Reading the last value, not a fixed index, makes this work for any number of objectives.
    out[e.x[0]] = int(e.f[e.f.size() - 1]);
  }
  return out;
}

// Designs 0 and 2 are 2 apart, beyond the scale of 1.5, and belong together only through 1. Their
// centroid is (0 + 1 + 2) / 3 = 1, which gives radius 1 and a distance of 9 to the lone design at
// 10. That one is numbered after the linked cluster.
TEST(Clustering, LinkedDesignsFormOneClusterAndLoneOnesTheirOwn) {
  auto archive = line({0, 1, 2, 10}, 1);
  const auto info = Clustering::cluster(archive, 1, 1.5);
  ASSERT_EQ(info->count, 2);
  EXPECT_EQ(info->volumes, (std::vector<unsigned>{3, 1}));
  EXPECT_DOUBLE_EQ(info->radii[0], 1.0);
  EXPECT_EQ(info->radii[1], 0.0);
  EXPECT_DOUBLE_EQ(info->nearest[0].first, 9.0);
  EXPECT_EQ(info->nearest[0].second, 1);
  EXPECT_DOUBLE_EQ(info->nearest[1].first, 9.0);
  EXPECT_EQ(info->nearest[1].second, 0);
  EXPECT_EQ(markers(*archive), (std::map<double, int>{{0, 0}, {1, 0}, {2, 0}, {10, 1}}));
  std::ostringstream text;
  text << *info;
  EXPECT_NE(text.str().find("Cluster ratios:     "), std::string::npos);

  // The clean-up restores the single objective value the designs had.
  Clustering::CleanUpVisitor cleanUp;
  archive->accept(&cleanUp);
  DesignArchiveEntry e;
  ASSERT_TRUE(archive->getEntry(0, e));
  ASSERT_EQ(e.f.size(), 1);
  EXPECT_EQ(e.f[0], 7.0);
}

// The range is open at its upper end: 0, 1 and 2 lie exactly 1.0 apart and therefore stay
// unlinked.
TEST(Clustering, DistanceEqualToTheScaleIsNoNeighbourhood) {
  auto archive = line({0, 1, 2, 10});
  const auto info = Clustering::cluster(archive, 1, 1.0);
  EXPECT_EQ(info->count, 4);
  EXPECT_EQ(info->volumes, (std::vector<unsigned>{1, 1, 1, 1}));
  // Only the set of numbers is checked, so the test does not fix which lone design gets which
  // number.
  std::set<int> numbers;
  for (const auto& m : markers(*archive)) numbers.insert(m.second);
  EXPECT_EQ(numbers, (std::set<int>{0, 1, 2, 3}));
}

TEST(Clustering, SingleAndEmptyArchives) {
  auto one = line({3});
  const auto info = Clustering::cluster(one, 1, 1.0);
  EXPECT_EQ(info->count, 1);
  EXPECT_EQ(info->volumes, std::vector<unsigned>{1});
  // Nearest distances are worked out from two clusters on, so a single one keeps the initial pair.
  EXPECT_EQ(info->nearest[0], std::make_pair(-1.0, -1));
  EXPECT_EQ(markers(*one), (std::map<double, int>{{3, 0}}));
  EXPECT_EQ(Clustering::cluster(nullptr, 1, 1.0)->count, 0);
  EXPECT_EQ(Clustering::cluster(line({}), 1, 1.0)->count, 0);
}

// With r = 1.2 the steps of 1 and 0.5 link, while the gap of 8 between 2 and 10 does not. The
// means are (0 + 1 + 2) / 3 = 1 and (10 + 10.5) / 2 = 10.25.
TEST(Clustering, CentroidReductionKeepsOneDesignPerCluster) {
  auto archive = line({0, 1, 2, 10, 10.5});
  std::vector<std::shared_ptr<LightDesignArchive>> members;
  Clustering::InfoPtr info;
  // Factor −2 means 0.5: r = max(0.5 × mean, minimal, cut) = max(…, 0.5, 1.2) = 1.2.
  Clustering::clusterArchive(info, archive, &members, -2, 1.2);
  ASSERT_EQ(info->count, 2);
  EXPECT_EQ(archive->size(), 2);
  std::set<double> centroids;
  for (int32_t i = 0; i < archive->size(); ++i) {
    DesignArchiveEntry e;
    archive->getEntry(i, e);
    centroids.insert(e.x[0]);
    // A centroid is a computed point, so it goes back without objective values.
    EXPECT_EQ(e.f.size(), 0);
  }
  EXPECT_EQ(centroids, (std::set<double>{1.0, 10.25}));
  ASSERT_EQ(members.size(), 2u);
  // Only the total is checked, which shows that no member was lost, without fixing which cluster
  // comes first.
  EXPECT_EQ(members[0]->size() + members[1]->size(), 5);
}

TEST(LightDesignArchive, CollectNeighboursCountsEachDesignOnce) {
  auto archive = line({0, 1, 2, 3});
  DesignEntrySet set;
  const Eigen::VectorXd x = Eigen::VectorXd::Constant(1, 1.0);
  EXPECT_EQ(archive->collectNeighbours(x, set, 0, 2), 2);    // 0 and 2; 1 itself and 3 (at 2) excluded
  // The return value counts designs newly added to the set, so 0 and 2 from the call before are
  // not counted again.
  EXPECT_EQ(archive->collectNeighbours(x, set, 0, 2.5), 1);  // only 3 is new
  EXPECT_EQ(set.size(), 3u);
  DesignEntrySet ring;
  EXPECT_EQ(archive->collectNeighbours(x, ring, 1, 3), 1);  // 3 only: 0 and 2 lie at exactly 1
}

TEST(LightDesignArchive, NeighbourhoodsAndLocalSpacing) {
  auto archive = line({0, 1, 2, 3, 10});
  const Eigen::VectorXd x = Eigen::VectorXd::Constant(1, 1.0);
  std::vector<DesignArchiveEntry> found;
  EXPECT_EQ(archive->neighbors(x, &found, 1, 2), 2);  // 0 and 2 at 1; 3 at 2 excluded
  EXPECT_EQ(found.size(), 2u);
  EXPECT_EQ(archive->neighbors(x, nullptr, 0, 2), 3);  // 1 itself too
  // Nearest other design at 1: the designs within [tolerance, 2) are 0 and 2.
  EXPECT_DOUBLE_EQ(archive->localMeanDistance(x), 1.0);
  // From 7: nearest 10 at 3; within [tolerance, 6) lie 10, 3 and 2 (3, 4, 5).
  EXPECT_DOUBLE_EQ(archive->localMeanDistance(Eigen::VectorXd::Constant(1, 7.0)), 4.0);
  // Without designs there is no mean to take; a huge finite value comes back instead of 0.
  EXPECT_EQ(line({})->localMeanDistance(x), 3.4028234663852886e38);

  std::vector<DesignArchiveEntry> entries;
  for (double v : {3.0, -1.0, 1.0, 2.0}) entries.emplace_back(Eigen::VectorXd::Constant(1, v));
  entries[2].f = Eigen::VectorXd::Constant(1, 5.0);  // marks the second of the two at distance 1
  sortByDistance(Eigen::VectorXd::Zero(1), entries);
  std::vector<double> order;
  for (const auto& e : entries) order.push_back(e.x[0]);
  // -1 and 1 are equally far from 0 and keep their input order, so the sort has to be stable.
  EXPECT_EQ(order, (std::vector<double>{-1, 1, 2, 3}));
  // The marked design must arrive at index 1 with its f, which shows that whole entries are moved
  // and not just coordinates.
  EXPECT_EQ(entries[1].f.size(), 1);
}

}  // namespace
}  // namespace opt
}  // namespace qx
