// The reductions of a robust design archive entry solved by nested optimizations of the
// assembled optimizer, against closed forms: the extremes of the sample box and the rate
// of Bernoulli samples (their Kullback-Leibler divergence).

#include "opt/assembly/AssemblyTestSupport.h"
#include "opt/rdo/RDOArchiveEntry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace qx {
namespace opt {
namespace {

std::shared_ptr<RDOArchiveEntry> objectiveEntry(const std::vector<double>& samples) {
  auto data = std::make_shared<RDOConstraintsData>(std::vector<double>(), std::vector<double>(), 0.0,
                                                   std::vector<double>(), 0.1, 0.01);
  auto config = makeRDOArchiveEntryConfig(testing::rootOptions(), nullptr, nullptr);
  auto entry = std::make_shared<RDOArchiveEntry>(Eigen::VectorXd::Zero(1), Eigen::VectorXd(), Eigen::VectorXd(),
                                                 Eigen::VectorXd(), Eigen::VectorXd(), data, 1, false, nullptr, config);
  for (double s : samples) entry->sample()->addSample(Eigen::VectorXd::Constant(1, s), Eigen::VectorXd());
  return entry;
}

TEST(RDOArchiveEntrySolve, ExtremesAndRateOfOneObjective) {
  const auto entry = objectiveEntry({1, 2, 3, 2.5});
  const auto anchor = makeAnchorReduction(0, 1);
  EXPECT_NEAR(entry->maximalReduction(anchor, nullptr), 3.0, 1e-6);
  EXPECT_NEAR(entry->minimalReduction(anchor, nullptr), 1.0, 1e-6);
  EXPECT_NEAR(entry->lowerObjectiveReduction(anchor), 1.0, 1e-6);

  const auto coin = objectiveEntry({0, 1, 0, 1});
  const double kl = 0.75 * std::log(1.5) + 0.25 * std::log(0.5);
  // Points within the constraints tolerance 1e-4 of the level count as on it; the rate's
  // slope there is log 3, so the smallest rate met may lie up to 1e-4 · log 3 below.
  const double rate = coin->reductionRate(0.75, anchor, 0.0, nullptr);
  EXPECT_LE(rate, kl + 1e-9);
  EXPECT_GE(rate, kl - 1e-4 * std::log(3.0));
  // A level beyond the samples: the distance penalty of the nearest reachable point, 1 from the mean.
  EXPECT_NEAR(coin->reductionRate(2.0, anchor, 0.0, nullptr), 0.5 / 1.1920928955078125e-7,
              1e-3 / 1.1920928955078125e-7);
}

}  // namespace
}  // namespace opt
}  // namespace qx
