#include "opt/common/CommonTestSupport.h"
#include "opt/common/LightDesignArchive.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/problem/CoordinatesRescalingWrapper.h"
#include "opt/sbo/ClusterFilter.h"
#include "opt/sbo/SBOTestSupport.h"
#include "opt/sbo/LinearCriterion.h"
#include "opt/sbo/ProbabilityImprovement.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace qx::opt {
namespace {

std::shared_ptr<OptionsList> piOptions() {
  static const auto registry = std::make_shared<const Registry>(ProbabilityImprovement::registerOptions);
  return std::make_shared<OptionsList>(registry);
}

struct Candidate {
  double x, y, value;
};

std::shared_ptr<LightDesignArchive> candidatesOf(const std::vector<Candidate>& cs) {
  auto a = std::make_shared<LightDesignArchive>(2, true, 1000, 100);
  for (const auto& c : cs) {
    DesignArchiveEntry e(Eigen::Vector2d(c.x, c.y), Eigen::VectorXd::Constant(1, c.value), Eigen::VectorXd());
    a->insert(e);
  }
  return a;
}

std::vector<double> valuesOf(const LightDesignArchive& a) {
  std::vector<double> v;
  DesignArchiveEntry e;
  for (int32_t i = 0; a.getEntry(i, e); ++i) v.push_back(e.f[0]);
  std::sort(v.begin(), v.end());
  return v;
}

// Three groups of candidates around (0, 0), (10, 0) and (0, 10), 0.1 apart within a group.
std::vector<Candidate> threeClusters() {
  return {{0, 0, 5},    {0.1, 0, 4},  {0, 0.1, 6},  {0.1, 0.1, 4.5}, {10, 0, 2},
          {10.1, 0, 3}, {10, 0.1, 7}, {0, 10, 3.5}, {0.1, 10, 1.5},  {0, 10.1, 8}};
}

TEST(ClusterCandidates, KeepsTheBestOfEachClusterBestFirst) {
  testing::LogRecorder log({LoggingFacilityEnum::SBO});
  const ProbabilityImprovement pi(piOptions());
  ASSERT_TRUE(pi.settings().traceEnabled);

  auto candidates = candidatesOf(threeClusters());
  EXPECT_EQ(pi.clusterCandidates(candidates, 0.5, 2), 2);
  EXPECT_EQ(valuesOf(*candidates), (std::vector<double>{1.5, 2}));
  DesignArchiveEntry e;
  ASSERT_TRUE(candidates->getEntry(0, e));
  EXPECT_EQ(e.f.size(), 1);
  EXPECT_EQ(e.c.size(), 0);
  EXPECT_EQ(log.containing("Raw archive of evaluation candidates:\n").size(), 1u);
  EXPECT_EQ(log.containing("Clustered set of evaluation candidates:\n").size(), 1u);

  // No limit: one per cluster.
  candidates = candidatesOf(threeClusters());
  EXPECT_EQ(pi.clusterCandidates(candidates, 0.5, 0), 3);
  EXPECT_EQ(valuesOf(*candidates), (std::vector<double>{1.5, 2, 4}));

  // Equal best values: only one survives; a NaN value is dropped.
  candidates = candidatesOf({{0, 0, 1}, {10, 0, 1}, {20, 0, std::nan("")}, {20.1, 0, 3}, {30, 0, 0.5}});
  EXPECT_EQ(pi.clusterCandidates(candidates, 0.5, 0), 3);
  EXPECT_EQ(valuesOf(*candidates), (std::vector<double>{0.5, 1, 3}));

  // A single candidate comes back untouched, not even traced.
  candidates = candidatesOf({{1, 1, 7}});
  EXPECT_EQ(pi.clusterCandidates(candidates, 0.5, 0), 1);
  EXPECT_EQ(log.containing("Raw archive of evaluation candidates:\n").size(), 3u);
}

TEST(ClusterCandidates, CountsClustersAndTheirSeparation) {
  auto archive = candidatesOf(threeClusters());
  const auto counted = ProbabilityImprovement::countClusters(archive, 1, 0.5);
  EXPECT_EQ(counted.count, 3);
  EXPECT_GT(counted.ratio, 0.0);
  EXPECT_LT(counted.ratio, 0.02);
  // The cluster numbers are gone again.
  DesignArchiveEntry e;
  ASSERT_TRUE(archive->getEntry(0, e));
  EXPECT_EQ(e.f.size(), 1);
  EXPECT_EQ(archive->size(), 10);
}

DesignArchiveEntry design(double x, std::vector<double> f) {
  return DesignArchiveEntry(Eigen::Vector2d(x, 0), Eigen::Map<const Eigen::VectorXd>(f.data(), Eigen::Index(f.size())),
                            Eigen::VectorXd());
}

TEST(ClusterFilter, KeepsTheBestOfACluster) {
  ClusterFilterInterface plain;
  std::vector<DesignArchiveEntry> kept;
  plain.filter(kept, design(0, {3}));
  EXPECT_EQ(kept.size(), 1u);
  plain.filter(kept, DesignArchiveEntry(Eigen::Vector2d(9, 9)));  // no objectives: appended
  EXPECT_EQ(kept.size(), 2u);

  // One objective: kept 3 and 1, a new 1 wins the tie.
  kept = {design(0, {3}), design(1, {1})};
  plain.filter(kept, design(2, {1}));
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].x[0], 2);

  // With a criterion: the smallest weighted sum.
  ClusterFilterInterface weighted(std::make_shared<sbocriteria::Linear>(Eigen::Vector2d(1, 2)));
  kept = {design(0, {1, 5}), design(1, {4, 1})};  // 11 and 6
  weighted.filter(kept, design(2, {2, 2.5}));     // 7
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].x[0], 1);

  // Several objectives without a criterion: the non-dominated designs.
  kept = {design(0, {1, 5}), design(1, {4, 1}), design(2, {5, 6})};
  plain.filter(kept, design(3, {2, 2}));
  std::vector<double> xs;
  for (const auto& k : kept) xs.push_back(k.x[0]);
  std::sort(xs.begin(), xs.end());
  EXPECT_EQ(xs, (std::vector<double>{0, 1, 3}));
}

// Designs on a line with one objective value each, in a wrapper that leaves them as they are.
struct SolutionsFixture {
  std::shared_ptr<CoordinatesRescalingWrapper> wrapper = std::make_shared<CoordinatesRescalingWrapper>(
      100, std::make_shared<testing::BadlyProportionedBox>(), nullptr, false, false, false);
  std::shared_ptr<LightDesignArchive> line(const std::vector<Eigen::Vector2d>& internal) const {
    auto a = std::make_shared<LightDesignArchive>(2, true, 1000, 100);
    for (const auto& x : internal) {
      DesignArchiveEntry e(x, Eigen::VectorXd::Constant(1, x[0]), Eigen::VectorXd());
      a->insert(e);
    }
    return a;
  }
};

TEST(ClusterSolutions, ReducesEachClusterToWhatTheFilterKeepsInUserCoordinates) {
  testing::LogRecorder log({LoggingFacilityEnum::SBO});
  const ProbabilityImprovement pi(piOptions());
  SolutionsFixture fx;
  auto filter = std::make_shared<ClusterFilterInterface>();

  auto empty = fx.line({});
  EXPECT_EQ(pi.clusterSolutions(empty, fx.wrapper, filter, 0.0), 0);
  EXPECT_EQ(log.containing("EMPTY input solutions archive, nothing to do").size(), 1u);

  // One design comes back mapped to the user's coordinates, without clustering.
  double user[2] = {0.5, 5e5};
  double internal[2];
  fx.wrapper->toInternal(user, internal);
  auto single = fx.line({Eigen::Vector2d(internal[0], internal[1])});
  EXPECT_EQ(pi.clusterSolutions(single, fx.wrapper, filter, 0.0), 1);
  DesignArchiveEntry e;
  ASSERT_TRUE(single->getEntry(0, e));
  EXPECT_NEAR(e.x[0], 0.5, 1e-12);
  EXPECT_NEAR(e.x[1], 5e5, 1e-6);
  EXPECT_TRUE(log.containing("Start solutions clustering").empty());

  // Designs at their mean neighbour distance are not neighbours: every design stays alone.
  auto spaced = fx.line({{0.1, 0.1}, {0.2, 0.1}, {0.3, 0.1}});
  EXPECT_EQ(pi.clusterSolutions(spaced, fx.wrapper, filter, 0.0), 3);

  // Two tight groups far apart, grouped at the lower cut: the best of each group stays.
  auto groups = fx.line({{0.1, 0.1}, {0.11, 0.1}, {0.1, 0.11}, {0.9, 0.5}, {0.91, 0.5}, {0.9, 0.51}});
  EXPECT_EQ(pi.clusterSolutions(groups, fx.wrapper, filter, 0.1), 2);
  std::vector<double> kept;
  for (int32_t i = 0; groups->getEntry(i, e); ++i) {
    ASSERT_EQ(e.f.size(), 1);  // the cluster marker is gone
    kept.push_back(e.f[0]);
  }
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<double>{0.1, 0.9}));

  // A lower cut above the scale found replaces it and the line names both.
  auto cut = fx.line({{0.1, 0.1}, {0.2, 0.1}, {0.3, 0.1}});
  pi.clusterSolutions(cut, fx.wrapper, filter, 0.5);
  EXPECT_EQ(log.containing("[external lower cut 0.5]").size(), 1u);
  EXPECT_EQ(cut->size(), 1);
}

}  // namespace
}  // namespace qx::opt
