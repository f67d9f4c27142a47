// Tests of the decision tree: the kept set against a brute-force Pareto front on random
// fronts, the dominance-tree layout, the spacing index against brute-force nearest
// distances, status updates and iteration.

#include "opt/common/DecisionTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <vector>

namespace qx {
namespace opt {
namespace {

using Vector = std::vector<double>;

DesignStatus kind(int32_t k) {
  DesignStatus s;
  s.kind = k;
  return s;
}

std::vector<const DecisionTree::Node*> nodesOf(const std::shared_ptr<DecisionTree>& tree) {
  std::vector<const DecisionTree::Node*> nodes;
  DecisionTree::LeafIterator it(tree);
  while (const DecisionTree::Node* node = it.next()) nodes.push_back(node);
  return nodes;
}

bool dominates(const Vector& a, const Vector& b) {
  bool better = false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] > b[i]) return false;
    better = better || a[i] < b[i];
  }
  return better;
}

// Every node in slot i of an ancestor is better than it in the responses before i and not
// better in response i.
void expectLayout(const std::vector<const DecisionTree::Node*>& nodes, int32_t m) {
  for (const DecisionTree::Node* node : nodes) {
    const DecisionTree::Node* below = node;
    for (const DecisionTree::Node* up = node->parent; up; below = up, up = up->parent) {
      const size_t slot = size_t(below->slot);
      ASSERT_EQ(up->children[slot], below);
      for (size_t j = 0; j < slot; ++j) EXPECT_LT(node->f[j], up->f[j]);
      EXPECT_GE(node->f[slot], up->f[slot]);
    }
    int32_t children = 0;
    for (int32_t i = 0; i < m && node->childCount > 0; ++i) children += node->children[size_t(i)] != nullptr;
    EXPECT_EQ(children, node->childCount);
  }
}

TEST(DecisionTree, KeepsExactlyTheParetoFrontOfRandomVectors) {
  for (const unsigned seed : {1u, 2u, 3u, 4u}) {
    std::mt19937 random(seed);
    for (const int32_t m : {1, 2, 3}) {
      const int32_t n = 2;
      // Values on a coarse grid give equal vectors and ties; 0.5 angle keeps the index on.
      auto tree = std::make_shared<DecisionTree>(m, n, 0, 0.5);
      std::uniform_int_distribution<int> grid(0, 30);
      std::map<Vector, Vector> inserted;  // f → x of the last insertion of f
      for (int k = 0; k < 400; ++k) {
        Vector f(static_cast<size_t>(m)), x(static_cast<size_t>(n));
        double sum = 0;
        for (auto& v : f) sum += v = grid(random) / 3.0;
        // Spread along the front so that many vectors survive.
        if (m > 1) f[0] = 20 - sum + f[0];
        for (auto& v : x) v = std::uniform_real_distribution<double>(0, 1)(random);
        const bool stored = tree->insert(f.data(), x.data(), nullptr, kind(DesignStatus::NOT_DOMINATED), false);
        bool dominated = false;
        for (const auto& other : inserted) dominated = dominated || dominates(other.first, f);
        // Refused exactly when an earlier vector dominates it.
        EXPECT_EQ(stored, !dominated) << "seed " << seed << " m " << m << " k " << k;
        if (stored) inserted[f] = x;
      }
      std::set<Vector> front;
      for (const auto& a : inserted) {
        bool dominated = false;
        for (const auto& b : inserted) dominated = dominated || dominates(b.first, a.first);
        if (!dominated) front.insert(a.first);
      }
      const auto nodes = nodesOf(tree);
      std::set<Vector> kept;
      for (const auto* node : nodes) {
        kept.insert(node->f);
        EXPECT_EQ(node->x, inserted[node->f]);
      }
      EXPECT_EQ(kept, front) << "seed " << seed << " m " << m;
      EXPECT_EQ(size_t(tree->size()), nodes.size());
      EXPECT_EQ(tree->activeSize(), tree->size());
      expectLayout(nodes, m);

      // The spacing index: one entry per node, and its sum is the sum of every node's
      // distance to its nearest other node.
      EXPECT_EQ(tree->spatialSize(), nodes.size());
      double sum = 0;
      for (const auto* a : nodes) {
        double nearest = nodes.size() > 1 ? std::numeric_limits<double>::max() : 0.0;
        for (const auto* b : nodes) {
          if (a == b) continue;
          const double d = std::hypot(a->x[0] - b->x[0], a->x[1] - b->x[1]);
          nearest = std::min(nearest, d);
        }
        sum += nearest;
      }
      EXPECT_NEAR(tree->sumNearest(), sum, 1e-9 * std::max(1.0, sum)) << "seed " << seed << " m " << m;
    }
  }
}

// The designs of a run of three objectives, most of them mutually non-dominated: the
// index keeps every entry's nearest distance with a search for each design placed or
// removed and one for each entry whose nearest neighbour a removal took away, not a
// search for every entry within reach of each change (which, over the 3000 designs here,
// made over 300,000 searches).
TEST(DecisionTree, NeighbourRefreshSearchesOnlyWhereANeighbourWasLost) {
  struct Counter : DecisionTree::NodeHandler {
    int dropped = 0;
    void handle(const DecisionTree::Node*) override { ++dropped; }
  } counter;
  const int32_t m = 3, n = 7;
  auto tree = std::make_shared<DecisionTree>(m, n, 0, 0.5);
  std::mt19937 random(7);
  std::uniform_real_distribution<double> unit(0, 1);
  const int designs = 3000;
  for (int k = 0; k < designs; ++k) {
    Vector x(static_cast<size_t>(n));
    for (auto& v : x) v = unit(random);
    // Near the front in the other coordinates, as the designs of a run are.
    for (int32_t i = 2; i < n; ++i) x[size_t(i)] = 0.4 + 0.2 * x[size_t(i)];
    // The sphere's octant, pushed outwards by the distance of the other coordinates from 0.5.
    double g = 0;
    for (int32_t i = 2; i < n; ++i) g += (x[size_t(i)] - 0.5) * (x[size_t(i)] - 0.5);
    const double a = x[0] * 1.5707963267948966, b = x[1] * 1.5707963267948966;
    const Vector f{(1 + g) * std::cos(a) * std::cos(b), (1 + g) * std::cos(a) * std::sin(b), (1 + g) * std::sin(a)};
    tree->insert(f.data(), x.data(), nullptr, kind(DesignStatus::NOT_DOMINATED), false, &counter);
  }
  const auto nodes = nodesOf(tree);
  ASSERT_GT(nodes.size(), 500u) << counter.dropped;
  EXPECT_GT(counter.dropped, 200);
  EXPECT_EQ(tree->spatialSize(), nodes.size());
  // One search per insertion and per removal, and about one more per removal for the
  // entries that had the removed design as their nearest.
  EXPECT_LE(tree->neighbourSearches(), uint64_t(designs + 4 * counter.dropped));
  double sum = 0;
  for (const auto* a : nodes) {
    double nearest = std::numeric_limits<double>::max();
    for (const auto* b : nodes) {
      if (a == b) continue;
      double d = 0;
      for (int32_t i = 0; i < n; ++i) d += (a->x[size_t(i)] - b->x[size_t(i)]) * (a->x[size_t(i)] - b->x[size_t(i)]);
      nearest = std::min(nearest, std::sqrt(d));
    }
    sum += nearest;
  }
  EXPECT_NEAR(tree->sumNearest(), sum, 1e-9 * sum);
  std::printf("  %zu designs kept, %d dropped, %llu searches\n", nodes.size(), counter.dropped,
              static_cast<unsigned long long>(tree->neighbourSearches()));
}

TEST(DecisionTree, DominanceReplacementAndRefusal) {
  auto tree = std::make_shared<DecisionTree>(2, 0, 0, -1);
  const Vector a{1, 2}, b{2, 1}, c{1.5, 1.5}, best{1, 1}, worse{1, 3};
  EXPECT_TRUE(tree->insert(a.data(), nullptr, nullptr, kind(1), false));
  EXPECT_TRUE(tree->insert(b.data(), nullptr, nullptr, kind(1), false));
  EXPECT_TRUE(tree->insert(c.data(), nullptr, nullptr, kind(1), false));
  EXPECT_EQ(tree->size(), 3);
  EXPECT_TRUE(tree->insert(best.data(), nullptr, nullptr, kind(1), false));
  EXPECT_EQ(tree->size(), 1);
  EXPECT_FALSE(tree->insert(worse.data(), nullptr, nullptr, kind(1), false));
  EXPECT_TRUE(tree->insert(best.data(), nullptr, nullptr, kind(DesignStatus::INFEASIBLE), false));
  EXPECT_EQ(tree->size(), 1);
  EXPECT_EQ(tree->activeSize(), 0);

  const Vector nan{std::numeric_limits<double>::quiet_NaN(), 0};
  EXPECT_FALSE(tree->insert(nan.data(), nullptr, nullptr, kind(1), false));
  bool dominated = false;
  const DecisionTree::Node* equal = nullptr;
  tree->classify(dominated, equal, nan.data(), tree->root());
  EXPECT_TRUE(dominated);
  tree->classify(dominated, equal, best.data(), tree->root());
  EXPECT_FALSE(dominated);
  EXPECT_EQ(equal, tree->root());
}

// Counts the nodes handed to it.
struct CountingHandler : DecisionTree::NodeHandler {
  void handle(const DecisionTree::Node*) override { ++count; }
  int count = 0;
};

TEST(DecisionTree, HandlerSeesDroppedAndOverwrittenNodes) {
  DecisionTree tree(2, 0, 1, -1);
  CountingHandler handler;
  const Vector a{1, 2}, b{2, 1}, best{0, 0};
  const double extra = 5;
  tree.insert(a.data(), nullptr, &extra, kind(1), false, &handler);
  tree.insert(b.data(), nullptr, &extra, kind(1), false, &handler);
  EXPECT_EQ(handler.count, 0);
  tree.insert(a.data(), nullptr, &extra, kind(1), false, &handler);  // equal: overwritten
  EXPECT_EQ(handler.count, 1);
  tree.insert(best.data(), nullptr, &extra, kind(1), false, &handler);  // drops both
  EXPECT_EQ(handler.count, 3);
  EXPECT_EQ(tree.size(), 1);
  EXPECT_EQ(tree.root()->extra, Vector{5});
}

TEST(DecisionTree, SpacingRefusesNearbyDesigns) {
  struct Case {
    double angle;
    int32_t n;
    int32_t secondKind;
    bool stored;
  };
  const Case cases[] = {
      {0.5, 1, DesignStatus::INFEASIBLE, false},     // spacing test
      {0.5, 1, DesignStatus::NOT_DOMINATED, false},  // duplicate place
      {-1, 1, DesignStatus::INFEASIBLE, true},       // index off
  };
  for (const Case& c : cases) {
    DecisionTree tree(2, c.n, 0, c.angle);
    const Vector f1{1, 2}, f2{2, 1};
    const double x1 = 0.5, x2 = 0.5 + 1e-13;
    ASSERT_TRUE(tree.insert(f1.data(), &x1, nullptr, kind(1), false));
    EXPECT_EQ(tree.insert(f2.data(), &x2, nullptr, kind(c.secondKind), false), c.stored) << c.angle;
    EXPECT_EQ(tree.spatialSize(), c.angle > 0 ? 1u : 0u);
  }
  // Far apart, an infeasible design passes the spacing test.
  DecisionTree tree(2, 1, 0, 0.5);
  const Vector f1{1, 2}, f2{2, 1};
  const double x1 = 0, x2 = 1;
  tree.insert(f1.data(), &x1, nullptr, kind(1), false);
  EXPECT_TRUE(tree.insert(f2.data(), &x2, nullptr, kind(DesignStatus::INFEASIBLE), false));
  EXPECT_EQ(tree.activeSize(), 1);
  EXPECT_DOUBLE_EQ(tree.sumNearest(), 2.0);
}

// Accepts every change and marks it converged.
struct Converge : DecisionTree::ChangePropertyValidatorInterface {
  bool validateChange(int32_t, const double*, int32_t, const double*, int32_t, const double*, const DesignStatus&,
                      DesignStatus& proposed) override {
    proposed.kind = DesignStatus::CONVERGED;
    return true;
  }
};

TEST(DecisionTree, UpdatePropertyFindsCloseOrNearestNodes) {
  DecisionTree tree(2, 1, 0, -1);
  const Vector f1{1, 2}, f2{2, 1};
  const double x1 = 0, x2 = 10;
  tree.insert(f1.data(), &x1, nullptr, kind(DesignStatus::INFEASIBLE), false);
  tree.insert(f2.data(), &x2, nullptr, kind(1), false);
  EXPECT_EQ(tree.activeSize(), 1);
  Converge validator;
  const double far = 7;
  EXPECT_FALSE(tree.updateProperty(f1.data(), &far, kind(1), &validator, 0));
  EXPECT_FALSE(tree.updateProperty(f1.data(), &x1, kind(1), nullptr, 0));
  EXPECT_TRUE(tree.updateProperty(f1.data(), &x1, kind(1), &validator, 0));
  EXPECT_EQ(tree.activeSize(), 2);
  // With a step, the node nearest by x, however far.
  const Vector other{5, 5};
  EXPECT_TRUE(tree.updateProperty(other.data(), &far, kind(1), &validator, 1));
  for (const auto* node : nodesOf(std::shared_ptr<DecisionTree>(&tree, [](DecisionTree*) {}))) {
    EXPECT_EQ(node->status.kind, DesignStatus::CONVERGED);
  }
}

// The revision tells a reader whether what it collected from the tree is still the tree's
// content: every change moves it, refusals and walks leave it.
TEST(DecisionTree, RevisionMovesWithEveryChangeOnly) {
  auto tree = std::make_shared<DecisionTree>(2, 1, 0, -1);
  const Vector a{1, 2}, b{2, 1}, worse{3, 3}, best{0, 0};
  const double xa = 0, xb = 1, xw = 2, xbest = 3;
  uint64_t last = tree->revision();
  const auto moved = [&] {
    const uint64_t now = tree->revision();
    const bool changed = now != last;
    last = now;
    return changed;
  };
  EXPECT_TRUE(tree->insert(a.data(), &xa, nullptr, kind(1), false));
  EXPECT_TRUE(moved());
  EXPECT_TRUE(tree->insert(b.data(), &xb, nullptr, kind(1), false));
  EXPECT_TRUE(moved());
  EXPECT_FALSE(tree->insert(worse.data(), &xw, nullptr, kind(1), false));
  EXPECT_FALSE(moved());
  EXPECT_EQ(nodesOf(tree).size(), 2u);
  EXPECT_FALSE(moved());
  Converge validator;
  EXPECT_TRUE(tree->updateProperty(a.data(), &xa, kind(1), &validator, 0));
  EXPECT_TRUE(moved());
  // The same vector again replaces the node's data.
  EXPECT_TRUE(tree->insert(a.data(), &xw, nullptr, kind(1), false));
  EXPECT_TRUE(moved());
  EXPECT_TRUE(tree->insert(best.data(), &xbest, nullptr, kind(1), false));
  EXPECT_TRUE(moved());
  EXPECT_EQ(tree->size(), 1);
}

TEST(DecisionTree, IterationOfEmptyAndSingleTrees) {
  auto tree = std::make_shared<DecisionTree>(1, 0, 0, -1);
  {
    DecisionTree::LeafIterator empty(tree);
    EXPECT_EQ(empty.next(), nullptr);
  }
  const double f = 3;
  tree->insert(&f, nullptr, nullptr, kind(1), false);
  DecisionTree::LeafIterator one(tree);
  EXPECT_EQ(one.next(), tree->root());
  EXPECT_EQ(one.next(), nullptr);
}

}  // namespace
}  // namespace opt
}  // namespace qx
