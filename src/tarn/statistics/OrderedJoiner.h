#pragma once
// Partial results of the chunks of a parallel loop joined strictly in ascending chunk
// order, whatever the order in which the chunks finish, so that a reduction does not
// depend on the scheduling of the threads: a chunk that begins where the joined ones end
// is joined at once, the others wait in a min-heap keyed by their first index.

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace qv {
namespace k4core {
namespace statistics {
namespace details {

// Join is called as join(total, part) under the joiner's lock.
template <class T, class Join>
class OrderedJoiner {
 public:
  OrderedJoiner(T initial, Join join) : total_(std::move(initial)), join_(std::move(join)) {}

  // The result of the chunk [first, end); called from any thread.
  void push(int64_t first, int64_t end, T part) {
    std::lock_guard<std::mutex> lock(mutex_);
    heap_.push_back({first, end, std::move(part)});
    std::push_heap(heap_.begin(), heap_.end());
    joinInOrder(false);
  }

  // Joins what still waits (in order of first, gaps or not) and returns the total.
  T& finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    joinInOrder(true);
    return total_;
  }

 private:
  struct Pending {
    int64_t first;
    int64_t end;
    T part;
    bool operator<(const Pending& o) const { return first > o.first; }  // smallest first on top
  };

  void joinInOrder(bool all) {
    while (!heap_.empty()) {
      if (!all && next_ < heap_.front().first) return;
      std::pop_heap(heap_.begin(), heap_.end());
      Pending top = std::move(heap_.back());
      heap_.pop_back();
      next_ = top.end;
      join_(total_, top.part);
    }
  }

  std::mutex mutex_;
  std::vector<Pending> heap_;
  int64_t next_ = 0;
  T total_;
  Join join_;
};

}  // namespace details
}  // namespace statistics
}  // namespace k4core
}  // namespace qv
