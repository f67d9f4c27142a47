// Tests of the k-d tree: its searches against brute force and the edge cases of ties,
// limits, NaN queries and erasure.

#include "opt/common/KDTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace qx {
namespace opt {
namespace {

struct Point {
  std::vector<double> x;
  int id = 0;
};

double coordinateOf(const Point& p, int i) { return p.x[static_cast<size_t>(i)]; }

using Tree = KDTree::KDTree<Point>;

Point point(std::vector<double> x, int id = 0) { return Point{std::move(x), id}; }

std::vector<int> idsOf(const Tree& tree) {
  std::vector<int> ids;
  for (const Point& p : tree) ids.push_back(p.id);
  return ids;
}

size_t depthOf(const KDTree::NodeLinks* node) {
  size_t depth = 0;
  for (const KDTree::NodeLinks* p = node->parent; p->parent; p = p->parent) ++depth;
  return depth;
}

double euclidean(const Point& a, const Point& b) {
  double s = 0;
  for (size_t i = 0; i < a.x.size(); ++i) s += (a.x[i] - b.x[i]) * (a.x[i] - b.x[i]);
  return std::sqrt(s);
}

TEST(KDTree, EmptyTreeFindsNothing) {
  const Tree tree(2, coordinateOf);
  const Point q = point({1, 2});
  EXPECT_EQ(tree.findExact(q), tree.end());
  EXPECT_EQ(tree.findNearest(q, 5.0), std::make_pair(tree.end(), 5.0));
  EXPECT_EQ(tree.findNearest(q), std::make_pair(tree.end(), 0.0));
  int visits = 0;
  tree.visitWithinRange(q, 100.0, [&](const Point&) { ++visits; });
  EXPECT_EQ(visits, 0);
  EXPECT_EQ(tree.begin(), tree.end());
  EXPECT_EQ(tree.size(), 0u);
  EXPECT_THROW(Tree(0, coordinateOf), Exception);
}

TEST(KDTree, EqualValuesGoRightAndTheFirstIsFound) {
  Tree tree(2, coordinateOf);
  const auto first = tree.insert(point({1, 1}, 1));
  const auto second = tree.insert(point({1, 1}, 2));
  EXPECT_EQ(second.node()->parent, first.node());
  EXPECT_EQ(first.node()->right, second.node());
  EXPECT_EQ(tree.findExact(point({1, 1})), first);
  EXPECT_EQ(tree.size(), 2u);
  EXPECT_EQ(tree.findExact(point({1, 1.0000000001})), tree.end());
  EXPECT_EQ(tree.findExact(point({std::nan(""), 1})), tree.end());
}

TEST(KDTree, NearestSearchLimitsAndTies) {
  Tree tree(2, coordinateOf);
  tree.insert(point({5, 0}, 1));  // root
  tree.insert(point({1, 0}, 2));  // left of the root
  tree.insert(point({3, 0}, 3));  // right of 2 (split on y, 0 is not below 0)
  // 2 and 3 are both at distance 1; the one tested later wins.
  auto found = tree.findNearest(point({2, 0}));
  EXPECT_EQ(found.first->id, 3);
  EXPECT_EQ(found.second, 1.0);
  // A maximal distance equal to the nearest distance finds it; a smaller one finds none.
  EXPECT_EQ(tree.findNearest(point({2, 0}), 1.0).first->id, 3);
  EXPECT_EQ(tree.findNearest(point({2, 0}), 0.5), std::make_pair(tree.end(), 0.5));
  // A tie with the root goes to the other node.
  Tree pair(1, coordinateOf);
  pair.insert(point({0}, 1));
  pair.insert(point({2}, 2));
  EXPECT_EQ(pair.findNearest(point({1})).first->id, 2);
  EXPECT_EQ(pair.findNearest(point({1}), 10.0).first->id, 2);
  // The root alone is found with or without a limit.
  EXPECT_EQ(pair.findNearest(point({-1}), 10.0).first->id, 1);
  EXPECT_EQ(pair.findNearest(point({-1}), 10.0).second, 1.0);
  // A NaN coordinate makes every distance NaN: nothing is found.
  EXPECT_EQ(tree.findNearest(point({std::nan(""), 0}), 10.0), std::make_pair(tree.end(), 10.0));
  // The predicate decides the candidates, the root included.
  auto notThree = [](const Point& p) { return p.id != 3; };
  EXPECT_EQ(tree.findNearestIf(point({2, 0}), 100.0, notThree).first->id, 2);
  auto onlyRoot = [](const Point& p) { return p.id == 1; };
  EXPECT_EQ(tree.findNearestIf(point({2, 0}), 100.0, onlyRoot).first->id, 1);
  auto none = [](const Point&) { return false; };
  EXPECT_EQ(tree.findNearestIf(point({2, 0}), 100.0, none), std::make_pair(tree.end(), 100.0));
}

TEST(KDTree, ErasingTheOnlyNodeLeavesAnEmptyTree) {
  Tree tree(3, coordinateOf);
  tree.erase(tree.insert(point({1, 2, 3}, 1)));
  EXPECT_EQ(tree.size(), 0u);
  EXPECT_EQ(tree.begin(), tree.end());
  EXPECT_EQ(tree.findNearest(point({0, 0, 0}), 9.0), std::make_pair(tree.end(), 9.0));
  tree.insert(point({4, 5, 6}, 2));
  EXPECT_EQ(idsOf(tree), std::vector<int>{2});
}

TEST(KDTree, RangeVisitOfWidthZeroVisitsEqualValues) {
  Tree tree(2, coordinateOf);
  int id = 0;
  for (double a : {0.0, 1.0, 2.0}) {
    for (double b : {0.0, 1.0, 2.0}) tree.insert(point({a, b}, ++id));
  }
  tree.insert(point({1, 1}, 100));
  std::vector<int> seen;
  struct Collect {
    std::vector<int>* ids;
    void operator()(const Point& p) { ids->push_back(p.id); }
  };
  tree.visitWithinRange(point({1, 1}), 0.0, Collect{&seen});
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<int>{5, 100}));
  // The visitor comes back with its state; the box is inclusive.
  struct Count {
    int n = 0;
    void operator()(const Point&) { ++n; }
  };
  EXPECT_EQ(tree.visitWithinRange(point({1, 1}), 1.0, Count()).n, 10);
  EXPECT_EQ(tree.visitWithinRange(point({0, 0}), 1.0, Count()).n, 5);
}

// Random trees on a coarse grid (many equal coordinates), checked against brute force
// after every change.
TEST(KDTree, MatchesBruteForceThroughInsertionsAndErasures) {
  std::mt19937 random(20240917);
  std::uniform_int_distribution<int> grid(0, 6);
  for (size_t dimension : {1u, 2u, 3u}) {
    Tree tree(dimension, coordinateOf);
    std::map<int, Point> stored;
    std::map<int, Tree::const_iterator> positions;
    const auto randomPoint = [&](int id) {
      Point p;
      p.id = id;
      for (size_t i = 0; i < dimension; ++i) p.x.push_back(grid(random));
      return p;
    };
    const auto check = [&] {
      ASSERT_EQ(tree.size(), stored.size());
      std::multiset<int> iterated;
      for (const Point& p : tree) iterated.insert(p.id);
      std::multiset<int> expected;
      for (const auto& s : stored) expected.insert(s.first);
      ASSERT_EQ(iterated, expected);
      for (int q = 0; q < 20; ++q) {
        const Point query = randomPoint(-1);
        double nearest = std::numeric_limits<double>::infinity();
        bool exact = false;
        std::multiset<int> inBox;
        for (const auto& s : stored) {
          nearest = std::min(nearest, euclidean(query, s.second));
          exact = exact || s.second.x == query.x;
          bool inside = true;
          for (size_t i = 0; i < dimension; ++i) inside = inside && std::fabs(s.second.x[i] - query.x[i]) <= 1.0;
          if (inside) inBox.insert(s.first);
        }
        const auto found = tree.findNearest(query);
        if (stored.empty()) {
          EXPECT_EQ(found.first, tree.end());
        } else {
          ASSERT_NE(found.first, tree.end());
          EXPECT_EQ(found.second, nearest);
          EXPECT_EQ(euclidean(query, *found.first), nearest);
        }
        const auto exactFound = tree.findExact(query);
        EXPECT_EQ(exactFound != tree.end(), exact);
        if (exactFound != tree.end()) {
          EXPECT_EQ(exactFound->x, query.x);
        }
        std::multiset<int> visited;
        tree.visitWithinRange(query, 1.0, [&](const Point& p) { visited.insert(p.id); });
        EXPECT_EQ(visited, inBox);
      }
    };
    int next = 0;
    for (int round = 0; round < 6; ++round) {
      for (int k = 0; k < 40; ++k) {
        const Point p = randomPoint(++next);
        stored[p.id] = p;
        positions[p.id] = tree.insert(p);
      }
      check();
      for (int k = 0; k < 25 && !stored.empty(); ++k) {
        auto victim = stored.begin();
        std::advance(victim, std::uniform_int_distribution<size_t>(0, stored.size() - 1)(random));
        tree.erase(positions.at(victim->first));
        positions.erase(victim->first);
        stored.erase(victim);
        // Every value left is still found exactly.
        for (const auto& s : stored) ASSERT_NE(tree.findExact(s.second), tree.end());
      }
      check();
    }
    tree.rebalance();
    check();
    tree.clear();
    stored.clear();
    check();
  }
}

// The search among values at least a distance away finishes few sums in many dimensions;
// it finds the distance of a brute-force scan and, among ties, the value the predicate
// search finds.
TEST(KDTree, NearestAtLeastADistanceMatchesBruteForceAndThePredicateSearch) {
  std::mt19937 random(7);
  for (size_t dimension : {3u, 24u}) {
    std::uniform_int_distribution<int> grid(0, 3);
    std::uniform_real_distribution<double> uniform(0.0, 3.0);
    Tree tree(dimension, coordinateOf);
    std::vector<Point> stored;
    for (int id = 0; id < 400; ++id) {
      Point p;
      p.id = id;
      // Half on a grid (ties and coincident values), half anywhere.
      for (size_t i = 0; i < dimension; ++i) p.x.push_back(id % 2 ? grid(random) : uniform(random));
      stored.push_back(p);
      tree.insert(p);
    }
    for (int q = 0; q < 200; ++q) {
      Point query = stored[static_cast<size_t>(q) * 2 % stored.size()];
      if (q % 3 == 0) query.x[0] += 0.5;
      for (double minimal : {0.0, 1e-9, 1.0, 2.5}) {
        double nearest = std::numeric_limits<double>::max();
        bool any = false;
        for (const Point& p : stored) {
          const double d = euclidean(query, p);
          if (d >= minimal) {
            nearest = std::min(nearest, d);
            any = true;
          }
        }
        const auto found = tree.findNearestAtLeast(query, std::numeric_limits<double>::max(), minimal);
        const auto reference = tree.findNearestIf(query, std::numeric_limits<double>::max(),
                                                  [&](const Point& p) { return euclidean(query, p) >= minimal; });
        ASSERT_EQ(found.first != tree.end(), any);
        EXPECT_EQ(found.first, reference.first);
        EXPECT_EQ(found.second, reference.second);
        if (any) {
          EXPECT_EQ(found.second, nearest);
        }
      }
    }
  }
}

// The values in pre-order (parents before children, left before right) and the shape: each
// value's id and depth in tree order.
std::vector<Point> preorder(const Tree& tree) {
  std::vector<Point> out;
  if (tree.empty()) return out;
  const KDTree::NodeLinks* root = tree.begin().node();
  while (root->parent->parent) root = root->parent;
  std::vector<const KDTree::NodeLinks*> stack{root};
  while (!stack.empty()) {
    const KDTree::NodeLinks* node = stack.back();
    stack.pop_back();
    out.push_back(*Tree::const_iterator(node));
    if (node->right) stack.push_back(node->right);
    if (node->left) stack.push_back(node->left);
  }
  return out;
}

std::vector<std::pair<int, size_t>> shapeOf(const Tree& tree) {
  std::vector<std::pair<int, size_t>> shape;
  for (auto it = tree.begin(); it != tree.end(); ++it) shape.emplace_back(it->id, depthOf(it.node()));
  return shape;
}

// Rebalancing places every value where inserting the values one by one in the new tree's
// pre-order would: with values on a coarse grid (ties on every axis) as with distinct ones.
TEST(KDTree, RebalanceShapesTheTreeAsInsertionInItsOwnOrderWould) {
  std::mt19937 random(11);
  for (const bool grid : {true, false}) {
    for (size_t dimension : {1u, 2u, 5u}) {
      std::uniform_int_distribution<int> coarse(0, 3);
      std::uniform_real_distribution<double> uniform(0.0, 1.0);
      Tree tree(dimension, coordinateOf);
      for (int id = 0; id < 300; ++id) {
        Point p;
        p.id = id;
        for (size_t i = 0; i < dimension; ++i) p.x.push_back(grid ? coarse(random) : uniform(random));
        tree.insert(p);
      }
      tree.rebalance();
      Tree inserted(dimension, coordinateOf);
      for (const Point& p : preorder(tree)) inserted.insert(p);
      EXPECT_EQ(shapeOf(inserted), shapeOf(tree)) << (grid ? "grid" : "uniform") << " dimension " << dimension;
      EXPECT_EQ(tree.begin()->id, inserted.begin()->id);
    }
  }
}

TEST(KDTree, BulkConstructionAndRebalanceGiveABalancedTree) {
  std::vector<Point> sorted;
  // Distinct coordinates: equal ones go right of a median, so ties would unbalance the halves.
  for (int i = 0; i < 1000; ++i) sorted.push_back(point({double(i), double((i * 7919) % 1000)}, i));
  Tree chain(2, coordinateOf);
  for (int i = 0; i < 1000; ++i) chain.insert(point({double(i), double(i)}, i));  // a list
  const auto height = [](const Tree& tree) {
    size_t h = 0;
    for (auto it = tree.begin(); it != tree.end(); ++it) h = std::max(h, depthOf(it.node()));
    return h;
  };
  EXPECT_EQ(height(chain), 999u);
  chain.rebalance();
  EXPECT_LE(height(chain), 9u);  // 1000 values fit in 10 levels
  const Tree bulk(sorted.begin(), sorted.end(), 2, coordinateOf);
  EXPECT_EQ(bulk.size(), 1000u);
  EXPECT_LE(height(bulk), 9u);
  for (const Point& p : sorted) ASSERT_EQ(bulk.findExact(p)->id, p.id);
}

}  // namespace
}  // namespace opt
}  // namespace qx
