#pragma once
// Partitions of a sample by a regression tree: the input space is split recursively by
// the axis-parallel split that most reduces the scatter of the outputs, subtrees grow as
// tasks of the worker pool, the tree is pruned to a leaf limit, and the leaves come back as
// ranges of a permutation of the sample's points. Duplicate points stay with their first
// copy.

#include "linalg/Matrix.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

class CartTreeBuilder {
 public:
  struct SETTINGS {
    // The fewest points a split may leave on either side (at least 1).
    uint64_t minLeafSize = 1;
    // The most leaves; 0 for no limit.
    uint64_t maxLeaves = 0;
  };

  struct NODE {
    bool isLeaf = true;
    // Input column and value of the split: points below the threshold go left.
    int64_t feature = -1;
    double threshold = std::numeric_limits<double>::quiet_NaN();
    double impurity = std::numeric_limits<double>::infinity();
    // The node's points are order[begin .. begin + count - 1].
    int64_t begin = -1;
    uint64_t count = 0;
    std::shared_ptr<NODE> left, right;
    std::weak_ptr<NODE> parent;
  };

  struct PARTITION {
    // A permutation of the point numbers 0 .. n - 1.
    std::vector<int64_t> order;
    // (begin, count) of every leaf: disjoint ranges covering the order.
    std::deque<std::pair<int64_t, int64_t>> leaves;

    // Splices in the partition of leaf a's points, built over them in the leaf's order.
    void refineLeaf(int64_t a, const PARTITION& sub);
  };

  // The partition of the points (rows) of inputs by the outputs, which may be the same
  // matrix; leaves in breadth-first order. Owned by the caller. Row counts that differ are
  // refused (WrongArgumentException).
  static PARTITION* buildPartition(const linalg::Matrix& inputs, const linalg::Matrix& outputs,
                                   const SETTINGS& settings);

  CartTreeBuilder(const linalg::Matrix& inputs, const linalg::Matrix& outputs);
  virtual ~CartTreeBuilder();

  // Grows, limits and completes the tree over the whole sample.
  void fillTheTree(const SETTINGS& settings);

 private:
  using Node = std::shared_ptr<NODE>;

  void initializeRoot();
  bool isSplittable(const NODE& node) const;
  void growSubtree(const Node& node);
  bool splitNode(const Node& node);
  void pruneToLeafCount();
  void restoreDuplicates();
  PARTITION takePartition();

  uint64_t minLeafSize_ = 1;
  uint64_t maxLeaves_ = std::numeric_limits<uint64_t>::max();
  const linalg::Matrix inputs_;
  const linalg::Matrix outputs_;
  Node root_;
  std::vector<int64_t> order_;
  std::vector<int64_t> duplicates_;
  std::atomic<uint64_t> leafCount_{0};
};

}  // namespace model
}  // namespace k4core
}  // namespace qv
