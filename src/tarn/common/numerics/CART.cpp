/*
 * Partitions the rows of an input matrix by a regression tree whose axis-parallel cuts reduce the
 * spread of the matching output rows. A node stores no points, only a range of the shared order_
 * array, and a split reorders nothing outside its own range, so sibling subtrees can grow in
 * parallel. Equal rows are merged before growth and put back after pruning, and the leaves are
 * then read off as ranges. The steps must run in that order, and taking the partition empties the
 * builder's order_.
 */
#include "tarn/common/numerics/CART.h"

#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <queue>
#include <set>
#include <stack>
#include <string>

namespace qv {
namespace k4core {
namespace model {

namespace {

namespace ex = ::qv::toolbox::exception;

const double kEpsilon = 2.220446049250313e-16;  // 2^-52

// u and v differ beyond the last bits of the larger one.
bool differ(double u, double v) {
  // The tolerance is relative above magnitude 1 and absolute below it: about 2.2e-10 at 1e6, but
  // still 2.2e-16 for values near 0.
  return std::fabs(u - v) > std::max(kEpsilon * std::max(std::fabs(u), std::fabs(v)), kEpsilon);
}

// Lexicographic order of two rows under differ: -1, 0 or 1.
int compareRows(const double* a, const double* b, int64_t n) {
  for (int64_t j = 0; j < n; ++j)
    if (differ(a[j], b[j])) return a[j] < b[j] ? -1 : 1;
  return 0;
}

// The grid of 2^-44 on which scores and thresholds are compared.
double onGrid(double v) { return std::floor(v * 17592186044416.0 + 0.5); }

}  // namespace

CartTreeBuilder::CartTreeBuilder(const linalg::Matrix& inputs, const linalg::Matrix& outputs)
    : inputs_(inputs), outputs_(outputs) {}

CartTreeBuilder::~CartTreeBuilder() = default;

// The caller owns the returned object and must delete it.
CartTreeBuilder::PARTITION* CartTreeBuilder::buildPartition(const linalg::Matrix& inputs, const linalg::Matrix& outputs,
                                                            const SETTINGS& settings) {
  CartTreeBuilder builder(inputs, outputs);
  builder.fillTheTree(settings);
  return new PARTITION(builder.takePartition());
}

void CartTreeBuilder::fillTheTree(const SETTINGS& settings) {
  if (inputs_.rows != outputs_.rows)
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(
                 (qv::toolbox::text::classicFormat(
                      "The number of vectors in the input dataset %1$d doesn't match number of vectors in "
                      "the output dataset %2$d") %
                  inputs_.rows % outputs_.rows)
                     .str()));
  const auto n = static_cast<uint64_t>(inputs_.rows);
  minLeafSize_ = settings.minLeafSize;
  if (settings.maxLeaves == 0) {
    // A limit of 0 means no limit on the number of leaves.
    maxLeaves_ = std::numeric_limits<uint64_t>::max();
  } else {
    maxLeaves_ = settings.maxLeaves;
    const uint64_t divisor = 2 * settings.minLeafSize - 1;
    if (divisor != 0 && n / divisor < settings.maxLeaves)
      minLeafSize_ = std::max(settings.minLeafSize, n / (2 * settings.maxLeaves) + 1);
  }
  initializeRoot();
  if (n >= 2 * minLeafSize_) {
    // The root counts as one leaf, and each successful split adds one more.
    leafCount_ = 1;
    if (isSplittable(*root_)) {
      const Node root = root_;
      toolbox::parallel::invoke(toolbox::parallel::Default, {[this, root] { growSubtree(root); }});
    }
    // Growth itself ignores the limit; surplus leaves are merged only once the whole tree exists.
    if (leafCount_ > maxLeaves_) pruneToLeafCount();
  }
  // Has to come last, since growth and pruning work on the distinct points alone.
  restoreDuplicates();
}

void CartTreeBuilder::initializeRoot() {
  const int64_t n = inputs_.rows;
  root_ = std::make_shared<NODE>();
  order_.resize(static_cast<std::size_t>(n));
  for (int64_t i = 0; i < n; ++i) order_[i] = i;
  duplicates_.clear();

  // When both matrices are the same memory, comparing the outputs would only repeat the comparison
  // of the inputs.
  const bool sameObject = inputs_.data == outputs_.data && inputs_.ld == outputs_.ld && inputs_.cols == outputs_.cols;
  // Rows are merged only if inputs and outputs both agree, so equal inputs with different outputs
  // stay separate points.
  auto compare = [&](int64_t a, int64_t b) {
    const int c = compareRows(inputs_.rowPtr(a), inputs_.rowPtr(b), inputs_.cols);
    if (c != 0 || sameObject) return c;
    return compareRows(outputs_.rowPtr(a), outputs_.rowPtr(b), outputs_.cols);
  };
  // Stability keeps equal rows in ascending row number, so the first row of a run represents it.
  std::stable_sort(order_.begin(), order_.end(), [&](int64_t a, int64_t b) { return compare(a, b) < 0; });
  std::vector<int64_t> representative(static_cast<std::size_t>(n));
  std::size_t distinct = 0;
  for (std::size_t i = 0; i < order_.size(); ++i) {
    if (i > 0 && compare(order_[i - 1], order_[i]) == 0) {
      representative[order_[i]] = order_[distinct - 1];
    } else {
      representative[order_[i]] = order_[i];
      // Compacts in place; the write position never passes the read position. If rows 0 and 2 are
      // equal and sort before row 1, order_ becomes 0, 1 and representative 0, 1, 0.
      order_[distinct++] = order_[i];
    }
  }
  // With no equal rows duplicates_ stays empty, which makes restoreDuplicates return at once.
  if (distinct < order_.size()) {
    order_.resize(distinct);
    duplicates_ = std::move(representative);
  }

  root_->begin = 0;
  root_->count = distinct;
  // The population variances of the outputs over the distinct points, summed.
  double impurity = 0;
  for (int64_t o = 0; o < outputs_.cols; ++o) {
    double mean = 0, m2 = 0;
    for (std::size_t k = 0; k < distinct; ++k) {
      const double v = outputs_(order_[k], o);
      // Running update of mean and squared deviations, which avoids subtracting large sums of
      // squares: the values 1 and 3 give mean 2, m2 = 2 and variance 1.
      const double delta = v - mean;
      mean += delta / static_cast<double>(k + 1);
      m2 += delta * (v - mean);
    }
    impurity += distinct ? m2 / static_cast<double>(distinct) : 0.0;
  }
  root_->impurity = impurity;
}

bool CartTreeBuilder::isSplittable(const NODE& node) const {
  // The count must allow two children of the minimum size, and a node whose outputs are
  // practically constant gains nothing from a cut.
  return node.count >= 2 * minLeafSize_ && node.impurity > 8.881784197001252e-16;  // 2^-50
}

void CartTreeBuilder::growSubtree(const Node& node) {
  if (node->count == 0 || !isSplittable(*node)) return;
  // Without an acceptable cut the node simply remains a leaf.
  if (!splitNode(node)) return;
  ++leafCount_;
  const Node left = node->left, right = node->right;
  // Two tasks are started only when both sides have work; otherwise the current thread continues
  // and the unsplittable child returns immediately.
  if (left && right && isSplittable(*left) && isSplittable(*right)) {
    toolbox::parallel::invoke(toolbox::parallel::Default,
                              {[this, left] { growSubtree(left); }, [this, right] { growSubtree(right); }});
  } else {
    if (left) growSubtree(left);
    if (right) growSubtree(right);
  }
}

// Tries each cut of each feature and keeps the one with the smallest summed squared deviation of
// the outputs. The children are filled in as better cuts turn up but are attached to the node only
// at the end, so a failed search adds no children.
bool CartTreeBuilder::splitNode(const Node& node) {
  Node left, right;
  try {
    left = std::make_shared<NODE>();
    right = std::make_shared<NODE>();
  } catch (...) {
    return false;
  }
  left->parent = node;
  // The link to the parent is weak, so parent and child do not keep each other alive.
  right->parent = node;
  left->begin = node->begin;

  const auto e = static_cast<int64_t>(node->count);
  const int64_t m = outputs_.cols;
  node->feature = -1;
  node->threshold = std::numeric_limits<double>::quiet_NaN();
  double best = std::numeric_limits<double>::infinity();
  int64_t* range = order_.data() + node->begin;
  // Point order belonging to the best feature so far; range itself is sorted anew for each
  // feature.
  std::vector<int64_t> chosen;

  // Population variances of each output over the first k + 1 and the last k + 1 points.
  linalg::Matrix prefix(e, m), suffix(e, m);
  std::vector<double> mean(static_cast<std::size_t>(m)), m2(static_cast<std::size_t>(m));
  // One pass from each end gives the variances on both sides of every cut, so a cut is scored
  // without visiting its points again.
  auto variances = [&](linalg::Matrix& out, bool fromEnd) {
    std::fill(mean.begin(), mean.end(), 0.0);
    std::fill(m2.begin(), m2.end(), 0.0);
    for (int64_t k = 0; k < e; ++k) {
      const int64_t p = range[fromEnd ? e - 1 - k : k];
      for (int64_t o = 0; o < m; ++o) {
        const double v = outputs_(p, o);
        const double delta = v - mean[o];
        mean[o] += delta / static_cast<double>(k + 1);
        m2[o] += delta * (v - mean[o]);
        out(k, o) = m2[o] / static_cast<double>(k + 1);
      }
    }
  };
  // At least one point per side keeps the index i - 1 below valid.
  const auto minLeaf = static_cast<int64_t>(std::max<uint64_t>(minLeafSize_, 1));
  for (int64_t f = 0; f < inputs_.cols; ++f) {
    std::sort(range, range + e, [&](int64_t a, int64_t b) { return inputs_(a, f) < inputs_(b, f); });
    variances(prefix, false);
    variances(suffix, true);
    // i is the size of the left side: with e = 10 and minLeaf = 3 it runs from 3 to 7.
    for (int64_t i = minLeaf; i <= e - minLeaf && i < e; ++i) {
      double L = 0, R = 0;
      for (int64_t o = 0; o < m; ++o) {
        // Size times variance is the sum of squared deviations. For the outputs 1, 1, 5, 5 the cut
        // at i = 2 scores 0, while i = 1 scores 0 + 10.67.
        L += static_cast<double>(i) * prefix(i - 1, o);
        R += static_cast<double>(e - i) * suffix(e - i - 1, o);
      }
      const double score = L + R;
      const double before = inputs_(range[i - 1], f), at = inputs_(range[i], f);
      const double middle = (before + at) / 2;
      // On the grid, scores that differ only by rounding noise tie, and the earlier feature or cut
      // stays. The second test refuses to cut between equal feature values, which no threshold
      // could separate.
      if (onGrid(score) < onGrid(best) && onGrid(middle) != onGrid(before)) {
        // Later improvements within the same feature share its sorted order, so one copy is
        // enough.
        if (f != node->feature) {
          chosen.assign(range, range + e);
          node->feature = f;
        }
        node->threshold = middle;
        left->count = static_cast<uint64_t>(i);
        right->begin = node->begin + i;
        right->count = static_cast<uint64_t>(e - i);
        left->impurity = L;
        right->impurity = R;
        best = score;
      }
    }
  }
  if (node->feature < 0) return false;
  node->left = left;
  node->right = right;
  node->isLeaf = false;
  // Later features have reordered the range, so the winning order is put back; only then do the
  // ranges of the children hold their own points.
  std::copy(chosen.begin(), chosen.end(), range);
  return true;
}

// Repeatedly collapses the twig, a node with two leaves as children, whose split reduced the
// impurity least, until the limit is met.
void CartTreeBuilder::pruneToLeafCount() {
  if (root_->isLeaf) return;
  auto gain = [](const Node& t) { return t->impurity - t->left->impurity - t->right->impurity; };
  auto less = [gain](const Node& a, const Node& b) {
    const double d = gain(a), g = gain(b);
    // Gains equal up to rounding are ordered by size, so the node with fewer points goes first.
    if (std::fabs(d - g) < std::max(std::fabs(d), std::fabs(g)) * kEpsilon) return a->count < b->count;
    return d < g;
  };
  // A multiset, because different twigs may compare as equal.
  std::multiset<Node, decltype(less)> twigs(less);
  uint64_t leaves = 0;
  std::stack<Node> pending;
  pending.push(root_);
  while (!pending.empty()) {
    const Node node = pending.top();
    pending.pop();
    if (node->isLeaf) {
      ++leaves;
      continue;
    }
    if (node->left->isLeaf && node->right->isLeaf) twigs.insert(node);
    pending.push(node->left);
    pending.push(node->right);
  }
  while (leaves > maxLeaves_ && !twigs.empty()) {
    const Node twig = *twigs.begin();
    // Removed before its children are released, because the ordering reads the children of the
    // nodes it compares.
    twigs.erase(twigs.begin());
    twig->left.reset();
    twig->right.reset();
    // No points move: the ranges of the two children together are the twig's own range. The flag
    // must be set before the parent is tested below.
    twig->isLeaf = true;
    // Two leaves become one, so going from 5 leaves to 3 takes two collapses.
    --leaves;
    if (const Node parent = twig->parent.lock())
      if (parent->left->isLeaf && parent->right->isLeaf) twigs.insert(parent);
  }
  leafCount_ = leaves;
}

void CartTreeBuilder::restoreDuplicates() {
  if (duplicates_.empty()) return;
  const auto n = static_cast<int64_t>(duplicates_.size());
  // An unsplit root covers all rows, so they are listed in their natural order.
  if (root_->isLeaf) {
    order_.resize(static_cast<std::size_t>(n));
    for (int64_t i = 0; i < n; ++i) order_[i] = i;
    root_->count = static_cast<uint64_t>(n);
  } else {
    for (int64_t p = 0; p < n; ++p) {
      const int64_t r = duplicates_[p];
      if (r == p) continue;
      const auto q = std::find(order_.begin(), order_.end(), r) - order_.begin();
      // The duplicate goes directly behind its representative and thus falls into the same leaf.
      order_.insert(order_.begin() + q + 1, p);
      std::queue<NODE*> visit;
      visit.push(root_.get());
      while (!visit.empty()) {
        NODE* node = visit.front();
        visit.pop();
        // A node that ends at or before q is unaffected, and so are its descendants, which lie
        // inside its range.
        if (!(q < node->begin + static_cast<int64_t>(node->count))) continue;
        // Ranges behind the representative shift, ranges containing it grow: inserting at q = 0
        // turns the leaves (0, 1) and (1, 2) into (0, 2) and (2, 2).
        if (q < node->begin)
          ++node->begin;
        else
          ++node->count;
        if (!node->isLeaf) {
          visit.push(node->left.get());
          visit.push(node->right.get());
        }
      }
    }
  }
  duplicates_.clear();
}

// Walks the tree breadth first, so leaves appear by depth and not by their position in order. Each
// is a pair of begin and count.
CartTreeBuilder::PARTITION CartTreeBuilder::takePartition() {
  PARTITION p;
  std::queue<NODE*> visit;
  visit.push(root_.get());
  while (!visit.empty()) {
    NODE* node = visit.front();
    visit.pop();
    if (node->isLeaf) {
      p.leaves.emplace_back(node->begin, static_cast<int64_t>(node->count));
    } else {
      visit.push(node->left.get());
      visit.push(node->right.get());
    }
  }
  p.order = std::move(order_);
  return p;
}

// Splits leaf a by a partition of its own points, where sub.order must hold positions within the
// leaf, 0 to c - 1, and not row numbers.
void CartTreeBuilder::PARTITION::refineLeaf(int64_t a, const PARTITION& sub) {
  if (sub.leaves.size() <= 1) return;
  // Copied by value, because the entry is overwritten and appending may move the vector's storage.
  const auto [b, c] = leaves[static_cast<std::size_t>(a)];
  std::vector<int64_t> points(order.begin() + b, order.begin() + b + c);
  // Reads from the copy, as order is overwritten in place: points 7, 2, 9 with sub.order 2, 0, 1
  // become 9, 7, 2.
  for (int64_t i = 0; i < c; ++i) order[b + i] = points[sub.order[i]];
  // The first part reuses slot a and the others are appended, so the indices of the other leaves
  // stay valid.
  leaves[static_cast<std::size_t>(a)] = {b + sub.leaves.front().first, sub.leaves.front().second};
  for (std::size_t k = 1; k < sub.leaves.size(); ++k)
    leaves.emplace_back(b + sub.leaves[k].first, sub.leaves[k].second);
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
