// Tests of the design archive: capacity from the memory budget, anchors, reduction by
// Pareto layers and the optimal set.

#include "opt/common/DesignArchive.h"

#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/common/RunWatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <set>
#include <thread>
#include <vector>

namespace qx {
namespace opt {
namespace {

constexpr double kNone = 3.4028234663852886e38;

Eigen::VectorXd vec(std::vector<double> v) {
  Eigen::VectorXd out(Eigen::Index(v.size()));
  for (size_t i = 0; i < v.size(); ++i) out[Eigen::Index(i)] = v[i];
  return out;
}

std::shared_ptr<OptionsList> options(double memory = 200) {
  static const auto registry = std::make_shared<const Registry>(DesignArchive::registerOptions);
  auto list = std::make_shared<OptionsList>(registry);
  list->setValue<double>("/Adapters/DesignArchive/maximal_memory", memory);
  return list;
}

// An archive of n = 1 with d objectives and constraints c ≤ 0 (tolerance 0).
std::shared_ptr<DesignArchive> archive(int32_t d, int32_t m, double memory = 200) {
  const Eigen::VectorXd lower = Eigen::VectorXd::Constant(m, -kNone);
  const Eigen::VectorXd upper = Eigen::VectorXd::Zero(m);
  const Eigen::VectorXd zero = Eigen::VectorXd::Zero(m);
  return std::make_shared<DesignArchive>(options(memory), 1, d, lower, upper, zero, zero);
}

void add(DesignArchive& a, double x, std::vector<double> f, std::vector<double> c = {}) {
  DesignArchiveEntry e(vec({x}), vec(std::move(f)), vec(std::move(c)));
  a.insertAndUpdateAnchors(e);
}

std::set<double> storedXs(const LightDesignArchive& a) {
  std::set<double> xs;
  for (int32_t i = 0; i < a.size(); ++i) {
    DesignArchiveEntry e;
    a.getEntry(i, e);
    xs.insert(e.x[0]);
  }
  return xs;
}

double anchorX(const DesignArchive& a, int32_t i) {
  DesignArchiveEntry e;
  EXPECT_TRUE(a.anchorEntry(i, e));
  return e.x[0];
}

TEST(DesignArchive, CapacityFromTheMemoryBudget) {
  EXPECT_EQ(DesignArchive::computeCapacity(options(200), 5, 2, 3), 2500000);
  EXPECT_EQ(DesignArchive::computeCapacity(options(0.001), 5, 2, 3), 500);
  EXPECT_EQ(DesignArchive::computeCapacity(options(10000), 0, 0, 0), std::numeric_limits<int32_t>::max());
  const auto a = archive(2, 0);
  EXPECT_EQ(a->capacity(), DesignArchive::computeCapacity(options(200), 1, 2, 0));
  EXPECT_EQ(a->optimizationChunk(), 500);
  EXPECT_DOUBLE_EQ(a->frameTrustFactor(), 1.5);
  EXPECT_FALSE(a->frameDebug());
}

TEST(DesignArchive, AnchorsHoldTheBestDesignOfEachObjective) {
  const auto a = archive(2, 0);
  DesignArchiveEntry none;
  EXPECT_FALSE(a->anchorEntry(0, none));
  add(*a, 0.1, {1, 5});
  add(*a, 0.2, {5, 1});
  EXPECT_EQ(anchorX(*a, 0), 0.1);
  EXPECT_EQ(anchorX(*a, 1), 0.2);
  add(*a, 0.3, {1, 4});  // close in objective 0, no worse in objective 1
  EXPECT_EQ(anchorX(*a, 0), 0.3);
  add(*a, 0.4, {1, 6});
  EXPECT_EQ(anchorX(*a, 0), 0.3);
  EXPECT_EQ(anchorX(*a, 1), 0.2);
  EXPECT_FALSE(a->anchorEntry(2, none));
  EXPECT_FALSE(a->anchorEntry(-1, none));
}

TEST(DesignArchive, InfeasibleDesignsAnchorOnlyWithoutObjectives) {
  const auto withObjective = archive(1, 1);
  add(*withObjective, 0.1, {3}, {1});
  EXPECT_EQ(withObjective->anchorCount(), 0u);
  add(*withObjective, 0.2, {3}, {-1});
  EXPECT_EQ(anchorX(*withObjective, 0), 0.2);

  const auto satisfaction = archive(0, 1);
  add(*satisfaction, 0.1, {}, {2});
  add(*satisfaction, 0.2, {}, {1});
  add(*satisfaction, 0.3, {}, {1.5});
  EXPECT_EQ(anchorX(*satisfaction, 0), 0.2);
}

// Scores a design by its first objective, infeasible ones by its first objective + 100.
class FirstObjective : public DesignArchiveSelectorInterface {
 public:
  double score(const DesignArchiveEntry& entry, bool feasible) override {
    ++calls;
    if (entry.f.size() == 0) return kNone;
    return entry.f[0] + (feasible ? 0.0 : 100.0);
  }
  double score(const DesignArchiveEntry&) override {
    ADD_FAILURE() << "scored without feasibility";
    return kNone;
  }
  int calls = 0;
};

class FeasibilityRecorder : public DesignArchiveVisitorInterface {
 public:
  void visit(const DesignArchiveEntry& entry, bool feasible) override { seen.emplace_back(entry.x[0], feasible); }
  void visit(const DesignArchiveEntry&) override { ADD_FAILURE() << "visited without feasibility"; }
  std::vector<std::pair<double, bool>> seen;
};

TEST(DesignArchive, SelectionAndVisitsSeeTheFeasibility) {
  const auto a = archive(1, 1);
  DesignArchiveEntry out(vec({-7}));
  const auto selector = std::make_shared<FirstObjective>();
  EXPECT_FALSE(a->selectEntry(out, selector));
  EXPECT_EQ(out.x[0], -7.0);

  add(*a, 0.1, {3}, {-1});
  add(*a, 0.2, {1}, {2});  // infeasible: 101
  add(*a, 0.3, {2}, {0});
  DesignArchiveEntry wrongCount(vec({0.4}), vec({0}), vec({0, 0}));
  a->insert(wrongCount);  // constraints of another count: infeasible, 100
  EXPECT_TRUE(a->selectEntry(out, selector));
  EXPECT_EQ(out.x[0], 0.3);
  EXPECT_EQ(selector->calls, 4);

  const auto recorder = std::make_shared<FeasibilityRecorder>();
  a->acceptWithFeasibility(recorder);
  std::sort(recorder->seen.begin(), recorder->seen.end());
  EXPECT_EQ(recorder->seen,
            (std::vector<std::pair<double, bool>>{{0.1, true}, {0.2, false}, {0.3, true}, {0.4, false}}));

  // Nothing scores below the optimizer's infinity: no selection.
  const auto b = archive(0, 1);
  add(*b, 0.5, {}, {0});
  EXPECT_FALSE(b->selectEntry(out, selector));
  EXPECT_EQ(out.x[0], 0.3);
}

TEST(DesignArchive, RemovingAnAnchorRebuildsTheAnchors) {
  const auto a = archive(2, 0);
  add(*a, 0.1, {1, 5});
  add(*a, 0.2, {5, 1});
  add(*a, 0.3, {2, 2});
  EXPECT_FALSE(a->removePoint(DesignArchiveEntry(vec({0.7}))));
  EXPECT_EQ(a->size(), 3);
  EXPECT_TRUE(a->removePoint(DesignArchiveEntry(vec({0.3}))));  // not an anchor
  EXPECT_EQ(anchorX(*a, 0), 0.1);
  add(*a, 0.3, {2, 2});
  EXPECT_TRUE(a->removePoint(DesignArchiveEntry(vec({0.1}))));
  EXPECT_EQ(storedXs(*a), (std::set<double>{0.2, 0.3}));
  EXPECT_EQ(anchorX(*a, 0), 0.3);
  EXPECT_EQ(anchorX(*a, 1), 0.2);
}

// Two objectives, layer 1: x 1, 2, 3; layer 2: x 4; layer 3: x 5.
void addThreeLayers(DesignArchive& a) {
  add(a, 1, {1, 5});
  add(a, 2, {5, 1});
  add(a, 3, {3, 3});
  add(a, 4, {4, 4});
  add(a, 5, {6, 6});
}

TEST(DesignArchive, ReduceKeepsWholeParetoLayers) {
  struct Case {
    uint32_t target;
    std::set<double> kept;
  };
  const Case cases[] = {{1, {1, 2, 3}}, {3, {1, 2, 3}}, {4, {1, 2, 3, 4}}, {100, {1, 2, 3, 4, 5}}};
  for (const Case& c : cases) {
    const auto a = archive(2, 0);
    addThreeLayers(*a);
    a->reduce(c.target);
    EXPECT_EQ(storedXs(*a), c.kept) << c.target;
    EXPECT_EQ(anchorX(*a, 0), 1.0);
    EXPECT_EQ(anchorX(*a, 1), 2.0);
  }
}

// A run that is to stop ends a reduction at its first layer: the designs and their anchors
// stay as they were, for whatever reads them next.
TEST(DesignArchive, AStopInsideAReductionLeavesTheArchiveWhole) {
  const auto a = archive(2, 0);
  addThreeLayers(*a);
  {
    const RunWatch stopped([] { return false; });
    std::this_thread::sleep_for(RunWatch::kInterval + std::chrono::milliseconds(5));
    EXPECT_THROW(a->reduce(1), ExternalInterruptionException);
  }
  EXPECT_EQ(storedXs(*a), (std::set<double>{1, 2, 3, 4, 5}));
  ASSERT_EQ(a->anchorCount(), 2u);
  EXPECT_EQ(anchorX(*a, 0), 1.0);
  EXPECT_EQ(anchorX(*a, 1), 2.0);
  // Once the run may go on, the same reduction takes place.
  a->reduce(1);
  EXPECT_EQ(storedXs(*a), (std::set<double>{1, 2, 3}));
  EXPECT_EQ(a->anchorCount(), 2u);
}

TEST(DesignArchive, ReduceDropsInfeasibleDesigns) {
  const auto a = archive(1, 1);
  add(*a, 1, {1}, {1});
  add(*a, 2, {2}, {3});
  a->reduce(10);
  EXPECT_EQ(a->size(), 0);
  EXPECT_EQ(a->optimalEntry(nullptr, 1), nullptr);
}

TEST(DesignArchive, OptimalEntryHoldsTheNonDominatedEligibleDesigns) {
  EXPECT_EQ(archive(2, 0)->optimalEntry(nullptr, 1), nullptr);
  const auto a = archive(2, 1);
  add(*a, 1, {1, 5}, {0});
  add(*a, 2, {5, 1}, {-1});
  add(*a, 3, {3, 3}, {-2});
  add(*a, 4, {4, 4}, {-1});  // dominated
  add(*a, 5, {0, 0}, {1});   // infeasible
  const auto optimal = a->optimalEntry(nullptr, 1);
  ASSERT_NE(optimal, nullptr);
  EXPECT_EQ(storedXs(*optimal), (std::set<double>{1, 2, 3}));
  // With tolerances, a design whose objectives resemble a kept neighbour's is left out.
  const Eigen::VectorXd tolerances = vec({10, 10});
  EXPECT_EQ(a->optimalEntry(&tolerances, 1)->size(), 1);

  const auto satisfaction = archive(0, 1);
  add(*satisfaction, 1, {}, {2});
  add(*satisfaction, 2, {}, {1});
  const auto best = satisfaction->optimalEntry(nullptr, 1);
  ASSERT_NE(best, nullptr);
  DesignArchiveEntry e;
  ASSERT_TRUE(best->getEntry(0, e));
  EXPECT_EQ(e.x[0], 2.0);
  EXPECT_EQ(e.f.size(), 0);
  EXPECT_EQ(e.c.size(), 1);
}

TEST(DesignArchive, FullArchiveReducesBeforeInserting) {
  const auto a = archive(1, 0, 0.001);  // capacity = chunk = 500
  ASSERT_EQ(a->capacity(), 500);
  for (int i = 0; i < 500; ++i) add(*a, i, {double(i)});
  EXPECT_EQ(a->size(), 500);
  add(*a, -1, {-1});
  // Single objective: every layer holds one design; 250 layers are kept, then the new one.
  EXPECT_EQ(a->size(), 251);
  EXPECT_EQ(anchorX(*a, 0), -1.0);
}

// One objective: each layer of a reduction holds one design, that of the least value; of
// designs of equal values the one the archive holds last (in its order, here increasing x)
// takes the layer, and the next layer takes the next value.
TEST(DesignArchive, ReduceOfOneObjectiveKeepsTheLastOfEqualValues) {
  struct Case {
    std::vector<std::pair<double, double>> designs;  // {x, f}, inserted in this order
    uint32_t target;
    std::set<double> kept;
  };
  const Case cases[] = {
      {{{0.1, 1}, {0.2, 1}, {0.3, 2}}, 1, {0.2}},
      {{{0.3, 1}, {0.2, 1}, {0.1, 1}}, 1, {0.3}},
      {{{0.1, 2}, {0.2, 1}, {0.3, 1}, {0.4, 3}}, 2, {0.3, 0.2}},
      {{{0.1, 1}, {0.2, 2}, {0.3, 1}, {0.4, 2}}, 2, {0.3, 0.1}},
      {{{0.1, 3}, {0.2, 2}, {0.3, 1}, {0.4, 0}}, 2, {0.3, 0.4}},
  };
  for (const Case& c : cases) {
    const auto a = archive(1, 0);
    for (const auto& [x, f] : c.designs) add(*a, x, {f});
    a->reduce(c.target);
    EXPECT_EQ(storedXs(*a), c.kept) << c.designs.size() << " designs, target " << c.target;
  }
}

// The designs of difference gradients, the centre moved by a step along one coordinate at
// a time, one objective: a reduction keeps the designs of the lowest values, a zero of
// either sign at the centre's coordinates alike, and each design found is the one stored.
TEST(DesignArchive, ReduceKeepsTheBestDifferencePointsOfManyVariables) {
  const int32_t n = 64;
  const Eigen::VectorXd none(0);
  const auto a = std::make_shared<DesignArchive>(options(), n, 1, none, none, none, none);
  Eigen::VectorXd centre = Eigen::VectorXd::LinSpaced(n, -1.0, 1.0);
  centre[5] = -0.0;
  std::map<double, Eigen::VectorXd> byValue;
  for (int32_t k = 0; k < 3 * n; ++k) {
    Eigen::VectorXd x = centre;
    x[k % n] += 1e-3 * (1 + k / n);
    // Values in an order unlike the coordinates'.
    const double f = double((k * 37) % (3 * n));
    DesignArchiveEntry e(x, vec({f}), none);
    a->insertAndUpdateAnchors(e);
    byValue.emplace(f, x);
  }
  ASSERT_EQ(a->size(), 3 * n);
  a->reduce(50);
  ASSERT_EQ(a->size(), 50);
  std::map<double, Eigen::VectorXd> kept;
  for (int32_t i = 0; i < a->size(); ++i) {
    DesignArchiveEntry e;
    ASSERT_TRUE(a->getEntry(i, e));
    kept.emplace(e.f[0], e.x);
  }
  auto expected = byValue.begin();
  for (const auto& [f, x] : kept) {
    EXPECT_EQ(f, expected->first);
    EXPECT_EQ(x, expected->second) << f;
    ++expected;
  }
}

}  // namespace
}  // namespace opt
}  // namespace qx
