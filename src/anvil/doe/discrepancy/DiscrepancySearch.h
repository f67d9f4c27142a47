#pragma once
// The state of one discrepancy evaluation, shared by its search strategies: the points
// normalized to the unit box of the active dimensions in single precision, their
// per-dimension sort order, and the best box found so far behind a mutex.
//
// The result does not depend on how many jobs search or how they interleave: every box
// is offered with a rank (the place its search step would take in a run on one job), and
// among boxes of equal value the lowest rank wins, the earlier box within a rank. No
// search step prunes on boxes that a run on one job would not have seen yet.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "anvil/doe/discrepancy/Discrepancy.h"

namespace qv {
namespace k4core {
namespace qxdoe {

// A box in unit coordinates with its value and count.
struct BoxRecord {
  float value = 0;
  uint64_t count = 0;
  std::vector<float> lower;
  std::vector<float> upper;
  bool closed = false;
};

// Last-in first-out pool of equal-length work buffers owned by one job; a new buffer is
// zero-filled, a reused one keeps what its last user left.
template <class T>
class BufferPool {
 public:
  explicit BufferPool(std::size_t length) : length_(length) {}
  std::unique_ptr<T[]> acquire() {
    if (free_.empty()) return std::unique_ptr<T[]>(new T[length_]());
    std::unique_ptr<T[]> b = std::move(free_.back());
    free_.pop_back();
    return b;
  }
  void release(std::unique_ptr<T[]> b) { free_.push_back(std::move(b)); }

 private:
  std::size_t length_;
  std::vector<std::unique_ptr<T[]>> free_;
};

// A buffer from a pool, returned when it goes out of scope.
template <class T>
class Borrowed {
 public:
  explicit Borrowed(BufferPool<T>& pool) : pool_(pool), buffer_(pool.acquire()) {}
  ~Borrowed() { pool_.release(std::move(buffer_)); }
  Borrowed(const Borrowed&) = delete;
  Borrowed& operator=(const Borrowed&) = delete;
  T* get() { return buffer_.get(); }

 private:
  BufferPool<T>& pool_;
  std::unique_ptr<T[]> buffer_;
};

using Mask = uint16_t;
using CoordinatePool = BufferPool<float>;
using MaskPool = BufferPool<Mask>;

// The best interval of a one-dimensional scan.
struct ScanResult {
  float value = 0;
  float lower = 0;
  float upper = 1;
  uint64_t count = 0;
};

class DiscrepancySearch {
 public:
  using Mode = DiscrepancyMeasure::DiscrepancyMode;
  using Accuracy = DiscrepancyMeasure::AccuracyMode;

  DiscrepancySearch(const std::vector<double>& lower, const std::vector<double>& upper, const DesignMatrix& points);

  // Normalizes the points; false when no dimension is active.
  bool prepare();
  void search(Mode mode, Accuracy accuracy);
  BoxRecord best() const;
  DiscrepancyResult<double> buildResult(const BoxRecord& best) const;

  // Offers a box to the best record; returns the box's value and the best value.
  std::pair<float, float> recordBox(uint64_t count, const float* lower, const float* upper, bool closed,
                                    uint64_t rank = 0);
  float boxVolume(const float* lower, const float* upper) const;
  // The value recordBox gives a box: 0 for a closed box without volume, the volume for a
  // count of 0, else |count / n - volume|.
  float boxValue(uint64_t count, const float* lower, const float* upper, bool closed) const;

  static bool useExactSearch(Accuracy accuracy, uint64_t p, uint64_t n);

  // Sorted coordinates along dimension a of the points whose mask entry equals mark.
  uint64_t collectSortedCoordinates(Mask mark, uint64_t a, const Mask* mask, float* out) const;

  struct Pools {
    CoordinatePool coordinates;
    MaskPool masks;
    explicit Pools(uint64_t n) : coordinates(n + 2), masks(n) {}
  };
  // Dimension list: dims[0 .. count).
  struct Dims {
    const uint64_t* dims;
    uint64_t count;
    Dims rest() const { return Dims{dims + 1, count - 1}; }
  };

  ScanResult openScan(const float* list, uint64_t m, uint64_t a, const float* L, const float* U, uint64_t k) const;
  ScanResult closedScan(const float* list, uint64_t k, uint64_t a, const float* L, const float* U) const;
  void openRecursion(const Mask* mask, float* L, float* U, Dims dims, BoxRecord& local, Pools& pools,
                     std::atomic<int64_t>* counter);
  void closedRecursion(const Mask* mask, float* L, float* U, Dims dims, BoxRecord& local, Pools& pools,
                       std::atomic<int64_t>* counter);

  uint64_t n() const { return n_; }
  uint64_t p() const { return p_; }
  const float* coordinates(uint64_t a) const { return coords_[a].data(); }
  const uint64_t* argsort(uint64_t a) const { return argsort_.data() + a * argsortLd_; }
  float inverseCount() const { return inverseCount_; }

  // Offers the bounding boxes of a recursive bisection of the points (copies c of the
  // normalized coordinates, reordered in place). It prunes on the larger of best, the
  // best value before the other search steps began, and the values of its own boxes.
  void bisectClusters(std::vector<std::vector<float>>& c, float best);

 private:
  void exactSearch(Mode mode);
  void heuristicSearch(Mode mode, Accuracy accuracy);
  // Returns the split position (0: no split); stop is set when a part reaches value 1;
  // best is the value the bisection prunes on, raised by the boxes it offers.
  uint64_t splitCluster(std::vector<std::vector<float>>& c, uint64_t begin, uint64_t end, float& best, bool& stop);
  void mergeLocal(BoxRecord& local);
  friend class SearchWorker;

  std::vector<double> lower_, upper_;
  DesignMatrix points_;  // a view: the points are not copied
  uint64_t n_ = 0;
  uint64_t p_ = 0;
  std::vector<uint64_t> active_;
  std::vector<std::vector<float>> coords_;
  std::vector<uint64_t> argsort_;
  uint64_t argsortLd_ = 0;
  float inverseCount_ = 0;
  std::vector<float> unitLower_, unitUpper_;
  mutable std::recursive_mutex mutex_;
  BoxRecord best_;
  uint64_t bestRank_ = 0;
};

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
