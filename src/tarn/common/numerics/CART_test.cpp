// The CART partitioner: documented splits and refusals, effective leaf sizes, pruning by
// the smallest gain, duplicates beside their first copy, leaf refinement, and partitions
// that do not depend on the number of worker threads.

#include "tarn/common/numerics/CART.h"

#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace {

namespace ex = ::qv::toolbox::exception;
using linalg::Matrix;
using Leaves = std::deque<std::pair<int64_t, int64_t>>;
using Builder = CartTreeBuilder;

Matrix column(std::initializer_list<double> v) {
  Matrix m(static_cast<int64_t>(v.size()), 1);
  int64_t i = 0;
  for (double x : v) m(i++, 0) = x;
  return m;
}

std::unique_ptr<Builder::PARTITION> build(const Matrix& x, const Matrix& y, uint64_t minLeaf, uint64_t maxLeaves) {
  return std::unique_ptr<Builder::PARTITION>(Builder::buildPartition(x, y, {minLeaf, maxLeaves}));
}

// The order is a permutation and the leaves cover it with disjoint ranges.
void expectValid(const Builder::PARTITION& p, int64_t n) {
  std::vector<int64_t> sorted = p.order;
  std::sort(sorted.begin(), sorted.end());
  ASSERT_EQ(static_cast<std::size_t>(n), sorted.size());
  for (int64_t i = 0; i < n; ++i) EXPECT_EQ(i, sorted[i]);
  std::vector<int> covered(static_cast<std::size_t>(n), 0);
  for (const auto& [b, c] : p.leaves)
    for (int64_t i = b; i < b + c; ++i) ++covered[i];
  for (int64_t i = 0; i < n; ++i) EXPECT_EQ(1, covered[i]) << i;
}

std::set<int64_t> pointsOf(const Builder::PARTITION& p, std::size_t leaf) {
  const auto [b, c] = p.leaves[leaf];
  return std::set<int64_t>(p.order.begin() + b, p.order.begin() + b + c);
}

TEST(CartTreeBuilder, DocumentedPartitions) {
  const Matrix steps = column({0, 1, 2, 3});
  auto p = build(steps, column({0, 0, 1, 1}), 1, 0);
  EXPECT_EQ(Leaves({{0, 2}, {2, 2}}), p->leaves);
  EXPECT_EQ(std::set<int64_t>({0, 1}), pointsOf(*p, 0));

  // Too few points to split, constant outputs, equal inputs: one leaf each.
  EXPECT_EQ(Leaves({{0, 8}}), build(column({0, 1, 2, 3, 4, 5, 6, 7}), column({0, 1, 0, 1, 0, 1, 0, 1}), 5, 0)->leaves);
  EXPECT_EQ(Leaves({{0, 4}}), build(steps, column({2, 2, 2, 2}), 1, 0)->leaves);
  EXPECT_EQ(Leaves({{0, 2}}), build(column({1, 1}), column({0, 5}), 1, 0)->leaves);

  try {
    build(Matrix(10, 1, 0.0), Matrix(9, 1, 0.0), 1, 0);
    ADD_FAILURE();
  } catch (const ex::WrongArgumentException& e) {
    EXPECT_EQ("The number of vectors in the input dataset 10 doesn't match number of vectors in the output dataset 9",
              ex::attachedOrEmpty<ex::TagMessage>(e));
  }
}

TEST(CartTreeBuilder, PruningMergesTheSmallestGainsFirst) {
  const Matrix x = column({0, 1, 2, 3, 4, 5, 6, 7});
  const Matrix y = column({0, 0, 10, 10, 30, 30, 100, 100});
  // Grown in full: the outlying pair off the root (scores 933 against 5000 at the middle),
  // then 30, 30 off the rest (100 against 400), then the first two pairs apart.
  auto full = build(x, y, 1, 0);
  ASSERT_EQ(4u, full->leaves.size());
  EXPECT_EQ(std::set<int64_t>({6, 7}), pointsOf(*full, 0));
  EXPECT_EQ(std::set<int64_t>({4, 5}), pointsOf(*full, 1));
  EXPECT_EQ(std::set<int64_t>({0, 1}), pointsOf(*full, 2));
  // Limited: the twig of the first two pairs (gain 100) goes first, then its parent
  // (gain 933 - 100).
  auto two = build(x, y, 1, 2);
  EXPECT_EQ(Leaves({{0, 6}, {6, 2}}), two->leaves);
  EXPECT_EQ(std::set<int64_t>({0, 1, 2, 3, 4, 5}), pointsOf(*two, 0));
  auto three = build(x, y, 1, 3);
  ASSERT_EQ(3u, three->leaves.size());
  EXPECT_EQ(std::set<int64_t>({0, 1, 2, 3}), pointsOf(*three, 1));
  EXPECT_EQ(std::set<int64_t>({4, 5}), pointsOf(*three, 2));
}

TEST(CartTreeBuilder, EffectiveLeafSizes) {
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> u(0, 1);
  Matrix x(100, 2), y(100, 1);
  for (int64_t i = 0; i < 100; ++i) {
    x(i, 0) = u(gen);
    x(i, 1) = u(gen);
    y(i, 0) = std::sin(6 * x(i, 0)) + x(i, 1);
  }
  // {40, 4}: the minimal leaf size stays 40, so at most two leaves of 40 or more.
  auto big = build(x, y, 40, 4);
  expectValid(*big, 100);
  for (const auto& leaf : big->leaves) EXPECT_GE(leaf.second, 40);
  // {1, 4}: leaves of any size, pruned to four.
  auto small = build(x, y, 1, 4);
  expectValid(*small, 100);
  EXPECT_EQ(4u, small->leaves.size());
}

TEST(CartTreeBuilder, DuplicatesStayBesideTheirFirstCopy) {
  // Points 3 and 5 repeat points 0 and 1.
  const Matrix x = column({0, 1, 2, 0, 3, 1});
  const Matrix y = column({0, 0, 5, 0, 5, 0});
  auto p = build(x, y, 1, 0);
  expectValid(*p, 6);
  ASSERT_EQ(2u, p->leaves.size());
  EXPECT_EQ(std::set<int64_t>({0, 1, 3, 5}), pointsOf(*p, 0));
  for (auto [point, copy] : {std::pair<int64_t, int64_t>{0, 3}, {1, 5}}) {
    const auto at = std::find(p->order.begin(), p->order.end(), point);
    ASSERT_NE(p->order.end(), at + 1);
    EXPECT_EQ(copy, *(at + 1));
  }
  // Inputs as their own outputs: only the inputs are compared.
  const Matrix same = column({4, 4, 4});
  auto q = build(same, same, 1, 0);
  EXPECT_EQ(std::vector<int64_t>({0, 1, 2}), q->order);
  EXPECT_EQ(Leaves({{0, 3}}), q->leaves);
  // A point repeated with another output is no duplicate; without a split the order is
  // the natural one.
  auto r = build(column({2, 2, 1}), column({1, 1, 1}), 1, 0);
  EXPECT_EQ(std::vector<int64_t>({0, 1, 2}), r->order);
}

TEST(CartTreeBuilder, RefiningALeafSplicesItsPartitionIn) {
  const Matrix x = column({0, 1, 2, 3, 10, 11, 12, 13});
  const Matrix y = column({0, 0, 0, 0, 50, 51, 70, 71});
  auto p = build(x, y, 4, 0);
  ASSERT_EQ(Leaves({{0, 4}, {4, 4}}), p->leaves);
  const std::vector<int64_t> before = p->order;
  // The second leaf's points in the leaf's order.
  Matrix lx(4, 1), ly(4, 1);
  for (int64_t i = 0; i < 4; ++i) {
    lx(i, 0) = x(before[4 + i], 0);
    ly(i, 0) = y(before[4 + i], 0);
  }
  auto sub = build(lx, ly, 1, 0);
  ASSERT_EQ(4u, sub->leaves.size());
  auto one = build(lx, column({3, 3, 3, 3}), 1, 0);
  p->refineLeaf(1, *one);
  EXPECT_EQ(before, p->order);
  EXPECT_EQ(Leaves({{0, 4}, {4, 4}}), p->leaves);
  p->refineLeaf(1, *sub);
  for (int64_t i = 0; i < 4; ++i) EXPECT_EQ(before[4 + sub->order[i]], p->order[4 + i]);
  Leaves expected = {{0, 4}, {4 + sub->leaves[0].first, sub->leaves[0].second}};
  for (std::size_t k = 1; k < sub->leaves.size(); ++k)
    expected.emplace_back(4 + sub->leaves[k].first, sub->leaves[k].second);
  EXPECT_EQ(expected, p->leaves);
  expectValid(*p, 8);
}

TEST(CartTreeBuilder, PartitionsAreTheSameForOneAndManyThreads) {
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> u(-1, 1);
  const int64_t n = 3000;
  Matrix x(n, 3), y(n, 2);
  for (int64_t i = 0; i < n; ++i) {
    for (int64_t j = 0; j < 3; ++j) x(i, j) = u(gen);
    y(i, 0) = std::sin(3 * x(i, 0)) * x(i, 1);
    y(i, 1) = x(i, 2) * x(i, 2);
    if (i % 50 == 7) {  // a duplicate of the point 7 rows back
      x.row(i).inject(x.row(i - 7));
      y.row(i).inject(y.row(i - 7));
    }
  }
  const int32_t threads = toolbox::parallel::maxThreads();
  toolbox::parallel::setMaxThreads(1);
  auto serial = build(x, y, 5, 0);
  auto serialLimited = build(x, y, 3, 40);
  toolbox::parallel::setMaxThreads(std::max(threads, 4));
  auto parallel = build(x, y, 5, 0);
  auto parallelLimited = build(x, y, 3, 40);
  toolbox::parallel::setMaxThreads(-1);
  expectValid(*serial, n);
  expectValid(*serialLimited, n);
  EXPECT_GT(serial->leaves.size(), 50u);
  EXPECT_EQ(40u, serialLimited->leaves.size());
  EXPECT_EQ(serial->order, parallel->order);
  EXPECT_EQ(serial->leaves, parallel->leaves);
  EXPECT_EQ(serialLimited->order, parallelLimited->order);
  EXPECT_EQ(serialLimited->leaves, parallelLimited->leaves);
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
