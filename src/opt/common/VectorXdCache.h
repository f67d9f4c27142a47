#pragma once
// A bounded store of (key, value) pairs keyed by a dense vector, answering exact-key
// look-ups, shared by several threads. A store never waits for the cache's lock: when
// the lock is busy the pair is parked in the calling thread's list and inserted on that
// thread's next store that finds the lock free; the thread's own look-ups see its parked
// pairs at once. A key nearer than minimalDistance to a stored key is not stored (0 or
// less switches that test off); at capacity the oldest stored pair is evicted.
//
// Lock order: the per-thread store's lock (inside PerThreadValue), released before the
// cache lock is taken.

#include "opt/common/KDTree.h"
#include "opt/common/PerThreadValue.h"

#include <Eigen/Core>
#include "opt/common/SharedMutex.h"

#include <deque>
#include <utility>
#include <vector>

namespace qx {
namespace opt {

template <class Value = Eigen::VectorXd>
class VectorXdCache {
 public:
  using Pair = std::pair<Eigen::VectorXd, Value>;

  VectorXdCache(int dimension, int capacity, double minimalDistance)
      : dimension_(dimension), capacity_(capacity), radius_(minimalDistance), tree_(checkedDimension(dimension)) {}
  VectorXdCache(const VectorXdCache&) = delete;
  VectorXdCache& operator=(const VectorXdCache&) = delete;

  int dimension() const { return dimension_; }
  int capacity() const { return capacity_; }

  // Copies the value stored for exactly this key (the caller's parked pairs first).
  bool find(const Eigen::VectorXd& key, Value& out) const {
    for (const Pair& parked : pending_.local()) {
      if (sameKey(parked.first, key)) {
        out = parked.second;
        return true;
      }
    }
    if (key.size() != dimension_) return false;
    boost::shared_lock<qx::opt::SharedMutex> lock(mutex_);
    if (tree_.empty()) return false;
    const auto found = tree_.findExact(Pair(key, Value()));
    if (found == tree_.end()) return false;
    out = found->second;
    return true;
  }

  // Keeps a copy of the pair; never waits for the cache lock.
  void store(const Eigen::VectorXd& key, const Value& value) {
    // A new text: the tree reads dimension coordinates of every key.
    if (key.size() != dimension_) throw Exception("Cache key has a wrong dimension");
    std::vector<Pair>& parked = pending_.local();
    boost::unique_lock<qx::opt::SharedMutex> lock(mutex_, boost::try_to_lock);
    if (!lock.owns_lock()) {
      parked.emplace_back(key, value);
      return;
    }
    for (const Pair& p : parked) insert(p);
    parked.clear();
    insert(Pair(key, value));
    while (fifo_.size() > size_t(capacity_ < 0 ? 0 : capacity_)) {
      tree_.erase(fifo_.front());
      fifo_.pop_front();
    }
  }

  // The number of stored pairs (parked ones excluded).
  size_t size() const {
    boost::shared_lock<qx::opt::SharedMutex> lock(mutex_);
    return tree_.size();
  }

  // Copies of every stored pair, oldest first.
  std::vector<Pair> pairs() const {
    boost::unique_lock<qx::opt::SharedMutex> lock(mutex_);
    std::vector<Pair> out;
    out.reserve(fifo_.size());
    for (const auto& node : fifo_) out.push_back(*node);
    return out;
  }

 private:
  struct KeyCoordinate {
    double operator()(const Pair& pair, int i) const { return pair.first[i]; }
  };
  using Tree = KDTree::KDTree<Pair, KeyCoordinate>;

  static size_t checkedDimension(int dimension) {
    // A new text: keys need at least one coordinate.
    if (dimension <= 0) throw Exception("Cache dimension must be positive");
    return size_t(dimension);
  }

  static bool sameKey(const Eigen::VectorXd& a, const Eigen::VectorXd& b) {
    if (a.size() != b.size()) return false;
    for (Eigen::Index i = 0; i < a.size(); ++i) {
      if (!(a[i] == b[i])) return false;
    }
    return true;
  }

  // The caller holds the cache lock exclusively.
  void insert(const Pair& pair) {
    if (!tree_.empty()) {
      if (tree_.findExact(pair) != tree_.end()) return;
      if (radius_ > 0) {
        const auto near = tree_.findNearest(pair, radius_);
        if (near.first != tree_.end() && near.second < radius_) return;
      }
    }
    fifo_.push_back(tree_.insert(pair));
  }

  const int dimension_;
  const int capacity_;
  const double radius_;

 protected:
  mutable qx::opt::SharedMutex mutex_;

 private:
  Tree tree_;                                          // guarded by mutex_
  std::deque<typename Tree::const_iterator> fifo_;     // guarded by mutex_, oldest first
  mutable PerThreadValue<std::vector<Pair>> pending_;  // each thread's parked pairs
};

}  // namespace opt
}  // namespace qx
