/*
 * Checks the base criterion through a minimal subclass whose mean distance the test can set.
 * Points enter by addUndefinedPoint, and the counts, the cluster archive and the two scores are
 * read back. The pair (0, 0) and (1, 0) recurs because it yields one ball of known centre and
 * radius, so the expected scores can be worked out by hand.
 */
#include "opt/solverapi/DoECriterionInterface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace qx::opt {
namespace {

// A criterion that only has the base behaviour; its mean distance is set by the test.
class BaseOnly : public DoECriterionInterface {
 public:
  using DoECriterionInterface::DoECriterionInterface;
  double evaluate(const Eigen::VectorXd& x, double, double, int32_t) override { return clusterPenalty(x); }
  int32_t dataSize() const override { return 0; }
  double meanDistance() const override { return mean; }
  double mean = -1.0;
};

// The NaN response stands for a failed evaluation; the centres and radii checked later must come
// out finite in spite of it.
DesignArchiveEntry undefinedAt(double a, double b) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  return DesignArchiveEntry(Eigen::Vector2d(a, b), Eigen::VectorXd::Constant(1, nan), Eigen::VectorXd());
}

// Restates the penalty of a single cluster without the floor on the distance, so it needs a
// distance above 0. Radius 0.5 at 0.3 gives ρ ≈ 1.667 and a result of about 0.84.
double term(double radius, double distance) {
  const double rho = radius / distance;
  return std::pow(rho * std::exp(-1.0 / rho), 2);
}

TEST(DoECriterionInterface, DefaultsAndTrustableValues) {
  BaseOnly criterion(nullptr, false);
  EXPECT_EQ(criterion.minimalDistance(), -1.0);
  // The qualified call goes past the override in BaseOnly and reaches the base default.
  EXPECT_EQ(criterion.DoECriterionInterface::meanDistance(), -1.0);
  EXPECT_FALSE(criterion.isEmpty());
  EXPECT_EQ(criterion.undefinedPointsCount(), 0);
  criterion.updateMetric(Eigen::VectorXd::Zero(1), Eigen::VectorXd::Ones(1), 1e-3);
  const double inf = std::numeric_limits<double>::infinity();
  // Both ends of the single-precision range count as inside, while 3.5e38 is a finite double just
  // beyond it.
  const struct {
    double value;
    bool trustable;
  } cases[] = {{0.0, true},
               {1e38, true},
               {-3.4028234663852886e38, true},
               {3.4028234663852886e38, true},
               {std::numeric_limits<double>::denorm_min(), true},
               {1e39, false},
               {3.5e38, false},
               {-3.5e38, false},
               {inf, false},
               {-inf, false},
               {std::numeric_limits<double>::quiet_NaN(), false}};
  for (const auto& c : cases) EXPECT_EQ(criterion.isTrustable(c.value), c.trustable) << c.value;
}

TEST(DoECriterionInterface, StoresUndefinedPointsAndClustersFromTheSecond) {
  // An empty shared archive counts nothing until the first point, and is the one filled.
  auto shared = std::make_shared<LightDesignArchive>(2, true, 100, 10);
  BaseOnly criterion(shared, true);
  EXPECT_EQ(criterion.undefinedPointsCount(), 0);
  // Even with a points archive given, the cluster archive is not created before the first
  // addUndefinedPoint.
  EXPECT_EQ(criterion.undefinedClusters(), nullptr);

  criterion.addUndefinedPoint(undefinedAt(0, 0));
  EXPECT_EQ(criterion.undefinedPointsCount(), 1);
  EXPECT_EQ(shared->size(), 1);
  ASSERT_NE(criterion.undefinedClusters(), nullptr);
  EXPECT_EQ(criterion.undefinedClusters()->size(), 0);
  EXPECT_EQ(criterion.maxClusterRadius(), 0.0);
  EXPECT_EQ(criterion.clusterPenalty(Eigen::Vector2d(0.5, 0)), 0.0);

  // The second point forms one cluster: centre (0.5, 0), radius 0.5.
  criterion.addUndefinedPoint(undefinedAt(1, 0));
  EXPECT_EQ(criterion.undefinedPointsCount(), 2);
  auto clusters = criterion.undefinedClusters();
  ASSERT_EQ(clusters->size(), 1);
  DesignArchiveEntry cluster;
  ASSERT_TRUE(clusters->getEntry(0, cluster));
  EXPECT_NEAR(cluster.x[0], 0.5, 1e-15);
  EXPECT_EQ(cluster.x[1], 0.0);
  ASSERT_EQ(cluster.f.size(), 1);
  EXPECT_NEAR(cluster.f[0], 0.5, 1e-15);
  EXPECT_EQ(cluster.c.size(), 0);
  EXPECT_NEAR(criterion.maxClusterRadius(), 0.5, 1e-15);

  // A repeated point is neither stored nor reclustered.
  clusters->clear();
  // The archive just cleared is the criterion's own, reached through the shared pointer. A
  // reclustering would refill it, so a size still at 0 shows that none ran.
  criterion.addUndefinedPoint(undefinedAt(1, 0));
  EXPECT_EQ(criterion.undefinedPointsCount(), 2);
  EXPECT_EQ(criterion.undefinedClusters()->size(), 0);
  // A new design triggers the rebuild from all three stored points. Only the presence of a cluster
  // is asserted, not how the points are grouped.
  criterion.addUndefinedPoint(undefinedAt(0, 1));
  EXPECT_EQ(criterion.undefinedPointsCount(), 3);
  EXPECT_GE(criterion.undefinedClusters()->size(), 1);
}

TEST(DoECriterionInterface, PenaltyAndAttenuationAroundACluster) {
  BaseOnly criterion(nullptr, true);
  criterion.addUndefinedPoint(undefinedAt(0, 0));
  criterion.addUndefinedPoint(undefinedAt(1, 0));
  // Fatal on failure, since the expected numbers below all assume this radius.
  ASSERT_NEAR(criterion.maxClusterRadius(), 0.5, 1e-15);
  // Penalty: (ρ·e^(−1/ρ))² with ρ = 0.5 / distance to the centre (0.5, 0).
  const struct {
    Eigen::Vector2d x;
    // Worked out by hand: (3.5, 4) lies (3, 4) away from the centre, hence 5.
    double distance;
  } points[] = {{{0.5, 2}, 2}, {{0.5, 0.3}, 0.3}, {{3.5, 4}, 5}};
  // The tolerance has an absolute and a relative part because the expected values run from about
  // 0.84 at distance 0.3 down to about 2e-11 at distance 5.
  for (const auto& p : points)
    EXPECT_NEAR(criterion.clusterPenalty(p.x), term(0.5, p.distance), 1e-15 + 1e-13 * term(0.5, p.distance));
  // At the centre the distance is floored: ρ is huge and the penalty too, but finite.
  const double centre = criterion.clusterPenalty(Eigen::Vector2d(0.5, 0));
  EXPECT_TRUE(std::isfinite(centre));
  // The floor gives ρ = 0.5 / 2.2e-12 ≈ 2.25e11, whose square is about 5e22.
  EXPECT_GT(centre, 1e20);

  // Attenuation with a mean distance 0.25: m = 0.25, R = 0.5, clusters within 1 count.
  criterion.mean = 0.25;
  // The attenuation formula with m = 0.25 and radius 0.5 written in.
  const auto step = [](double d) { return (std::tanh((d - 0.5) / 0.25 - 1) + 1) / 2; };
  // Just outside the ball the factor is still low: tanh(0.1 / 0.25 − 1) = tanh(−0.6) gives about
  // 0.23.
  EXPECT_NEAR(criterion.clusterAttenuation(Eigen::Vector2d(0.5, 0.6)), step(0.6), 1e-15);
  EXPECT_NEAR(criterion.clusterAttenuation(Eigen::Vector2d(0.5, 0)), step(0), 1e-15);
  // At exactly 2R = 1 the factor is 1 and not step(1) ≈ 0.88, so the neighbour search has to leave
  // out its upper bound.
  EXPECT_EQ(criterion.clusterAttenuation(Eigen::Vector2d(0.5, 1.0)), 1.0);
  EXPECT_EQ(criterion.clusterAttenuation(Eigen::Vector2d(5, 5)), 1.0);
  // Without a mean distance m is 2^-23: deep inside the cluster the factor hits its floor.
  criterion.mean = -1.0;
  // Here (0 − 0.5) / 2^-23 − 1 is about −4.2e6, where tanh rounds to −1 and the step to 0. The
  // floor replaces it, which allows an exact comparison.
  EXPECT_EQ(criterion.clusterAttenuation(Eigen::Vector2d(0.5, 0)), 2.220446049250313e-12);
}

TEST(DoECriterionInterface, ClusteringOffLeavesPenaltyAndAttenuationNeutral) {
  BaseOnly criterion(nullptr, false);
  for (double a : {0.0, 0.1, 0.2, 1.0}) criterion.addUndefinedPoint(undefinedAt(a, 0));
  EXPECT_EQ(criterion.undefinedPointsCount(), 4);
  EXPECT_EQ(criterion.undefinedClusters(), nullptr);
  // A positive mean distance makes sure the neutral factors below come from clustering being off.
  criterion.mean = 0.1;
  for (const Eigen::Vector2d& x : {Eigen::Vector2d(0, 0), Eigen::Vector2d(0.1, 0), Eigen::Vector2d(9, 9)}) {
    EXPECT_EQ(criterion.clusterPenalty(x), 0.0);
    EXPECT_EQ(criterion.clusterAttenuation(x), 1.0);
  }
}

}  // namespace
}  // namespace qx::opt
