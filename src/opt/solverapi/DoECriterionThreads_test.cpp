/*
 * Runs two writers and two readers on one criterion with clustering on, to exercise its locking.
 * The writers' new points set off rebuilds while the readers ask for both scores. Totals are
 * checked after all threads have joined.
 */
#include "opt/solverapi/DoECriterionInterface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace qx::opt {
namespace {

class Penalty : public DoECriterionInterface {
 public:
  Penalty() : DoECriterionInterface(nullptr, true) {}
  double evaluate(const Eigen::VectorXd& x, double, double, int32_t) override { return clusterPenalty(x); }
  int32_t dataSize() const override { return 0; }
  double meanDistance() const override { return 0.1; }
};

// Writers add undefined points (each reclustering) while readers score designs: every
// point is kept once and every reading is a valid penalty and attenuation.
TEST(DoECriterionThreads, ReclusteringWhileEvaluating) {
  Penalty criterion;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<std::thread> threads;
  for (int w = 0; w < 2; ++w) {
    threads.emplace_back([&criterion, w, nan] {
      // Writer w stores (0, w), (0.05, w) up to (0.95, w), so the 2·20 designs are distinct and
      // the final count must be 40.
      for (int i = 0; i < 20; ++i) {
        const Eigen::Vector2d x(0.05 * i, w);
        criterion.addUndefinedPoint(DesignArchiveEntry(x, Eigen::VectorXd::Constant(1, nan), Eigen::VectorXd()));
      }
    });
  }
  std::vector<std::thread> readers;
  // Elements are int because threads may write separate ints at once, whereas vector<bool> can
  // pack flags into one shared word.
  std::vector<int> ok(2, 1);
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&criterion, &ok, r] {
      for (int i = 0; i < 200; ++i) {
        const Eigen::Vector2d x(0.01 * i, 0.5);
        const double p = criterion.evaluate(x, 0, 0, 0);
        const double a = criterion.clusterAttenuation(x);
        // Negating the whole condition makes a NaN score fail as well.
        if (!(p >= 0 && std::isfinite(p) && a > 0 && a <= 1)) ok[size_t(r)] = 0;
      }
    });
  }
  for (auto& t : threads) t.join();
  for (auto& t : readers) t.join();
  EXPECT_EQ(ok, std::vector<int>(2, 1));
  EXPECT_EQ(criterion.undefinedPointsCount(), 40);
  EXPECT_GE(criterion.undefinedClusters()->size(), 1);
  EXPECT_GT(criterion.maxClusterRadius(), 0.0);
}

}  // namespace
}  // namespace qx::opt
