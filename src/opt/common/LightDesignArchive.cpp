#include "opt/common/LightDesignArchive.h"

#include "opt/common/Numerics.h"
#include "opt/common/RunWatch.h"
#include "toolbox/parallel/TeamOrdering.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <ostream>
#include <utility>

namespace qx {
namespace opt {

namespace {

constexpr double kNoDistance = 3.4028234663852886e38;

// Archives of this many coordinates or more keep copies of their points for scans: there
// the k-d tree prunes little, while in fewer dimensions its searches are the faster way.
constexpr bool kScanRows(int32_t n) { return n >= 16; }
// Look-ups within the tolerance through a weighted sum of the coordinates.
constexpr bool kSumIndex(int32_t n) { return n >= 64; }

// The weight of coordinate i in the index key: 1 + the fraction of i times the golden
// ratio, so that designs that differ from one point in one coordinate each get keys apart.
double keyWeight(int32_t i) {
  const double t = double(i) * 0.6180339887498949;
  return 1.0 + (t - std::floor(t));
}

// The index key Σ w_i x_i (compensated sum, in coordinate order) and Σ |w_i x_i|.
double keyOf(const double* x, int32_t n, double* magnitude = nullptr) {
  double sum = 0.0;
  double compensation = 0.0;
  double a = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    const double v = keyWeight(i) * x[i];
    const double t = sum + v;
    compensation += std::fabs(sum) >= std::fabs(v) ? (sum - t) + v : (v - t) + sum;
    sum = t;
    a += std::fabs(v);
  }
  if (magnitude) *magnitude = a;
  return sum + compensation;
}

bool definedVector(const Eigen::VectorXd& v) { return Numerics::isFinite(v.data(), int(v.size())); }

bool exactlyEqual(const Eigen::VectorXd& a, const Eigen::VectorXd& b) {
  if (a.size() != b.size()) return false;
  for (Eigen::Index i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

template <class B>
double euclidean(const Eigen::VectorXd& a, const B& b) {
  double sum = 0.0;
  for (Eigen::Index i = 0; i < a.size(); ++i) {
    const double d = a[i] - b[i];
    sum += d * d;
  }
  return std::sqrt(sum);
}

// euclidean(a, x) of each of the points x, in out: four sums side by side, each the scalar
// sum in coordinate order, so every distance has euclidean()'s bits.
void euclideanDistances(const Eigen::VectorXd& a, const double* const* points, size_t count, double* out) {
  const Eigen::Index n = a.size();
  size_t k = 0;
  for (; k + 4 <= count; k += 4) {
    const double* p0 = points[k];
    const double* p1 = points[k + 1];
    const double* p2 = points[k + 2];
    const double* p3 = points[k + 3];
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    for (Eigen::Index i = 0; i < n; ++i) {
      const double d0 = a[i] - p0[i];
      const double d1 = a[i] - p1[i];
      const double d2 = a[i] - p2[i];
      const double d3 = a[i] - p3[i];
      s0 += d0 * d0;
      s1 += d1 * d1;
      s2 += d2 * d2;
      s3 += d3 * d3;
    }
    out[k] = std::sqrt(s0);
    out[k + 1] = std::sqrt(s1);
    out[k + 2] = std::sqrt(s2);
    out[k + 3] = std::sqrt(s3);
  }
  for (; k < count; ++k) out[k] = euclidean(a, Eigen::Map<const Eigen::VectorXd>(points[k], n));
}

// count scans on a team of threads, scanOne(j) for j below count. The region is alone in its
// function: the thread sanitizer cannot see the OpenMP run time's fork and barrier.
void samplesOnTeam(int64_t count, int threads, const std::function<void(int64_t)>& scanOne) {
  qv::toolbox::parallel::TeamOrdering order;
  order.open();
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
  for (int64_t j = 0; j < count; ++j) {
    order.memberBegins();
    scanOne(j);
    order.memberEnds();
  }
  order.close();
}

// The nearest distances of the samples from done on, each found (or not) by scan(i, d),
// added in order by add(d), done counting the samples added. A sample scans up to `rows`
// stored designs of n coordinates; a team of threads shares a block of samples when each
// of its threads gets 2^22 coordinate differences or more, the hand-off of a region
// costing about a millisecond on a loaded machine. The run's stop check comes before
// each sample, or each block, on the calling thread.
template <class Scan, class Add>
void scanSamples(size_t& done, size_t total, int64_t rows, int32_t n, const Scan& scan, const Add& add) {
  constexpr double kPerThread = double(1 << 22);
  const double perSample = double(std::max<int64_t>(rows, 1)) * double(std::max(n, 1));
  const int64_t byWork = int64_t(perSample * double(total - std::min(done, total)) / kPerThread);
  const int threads = int(std::min<int64_t>(omp_get_max_threads(), byWork));
  if (threads < 2) {
    double d = 0.0;
    for (; done < total; ++done) {
      RunWatch::check();
      if (scan(done, d)) add(d);
    }
    return;
  }
  // Blocks of a few samples a thread, so that a stop waits for little.
  const size_t block = size_t(threads) * std::max<size_t>(1, size_t(std::ceil(kPerThread / perSample)));
  std::vector<double> distances(block);
  std::vector<char> found(block);
  while (done < total) {
    RunWatch::check();
    const size_t count = std::min(block, total - done);
    const size_t first = done;
    samplesOnTeam(int64_t(count), threads, [&](int64_t j) {
      found[size_t(j)] = scan(first + size_t(j), distances[size_t(j)]) ? 1 : 0;
    });
    for (size_t j = 0; j < count; ++j, ++done) {
      if (found[j]) add(distances[j]);
    }
  }
}

// Ascending, NaN last: a strict weak ordering for keys that may be NaN.
bool keyLess(double a, double b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

}  // namespace

bool EntryLexicographicLess::operator()(const DesignArchiveEntry& a, const DesignArchiveEntry& b) const {
  const Eigen::Index n = std::min(a.x.size(), b.x.size());
  for (Eigen::Index i = 0; i < n; ++i) {
    if (keyLess(a.x[i], b.x[i])) return true;
    if (keyLess(b.x[i], a.x[i])) return false;
  }
  return a.x.size() < b.x.size();
}

bool DesignArchiveEntry::isDefined() const { return definedVector(x) && definedVector(f) && definedVector(c); }

std::ostream& operator<<(std::ostream& out, const DesignArchiveEntry& entry) {
  out << "  x= ";
  if (entry.x.size() > 0) printVectorSummary(out, entry.x, false);
  if (entry.f.size() > 0) {
    out << "  f= ";
    printVectorSummary(out, entry.f, false);
  }
  if (entry.c.size() > 0) {
    out << "  c= ";
    printVectorSummary(out, entry.c, false);
  }
  return out;
}

LightDesignArchive::LightDesignArchive(int32_t n, int32_t capacity, int32_t optimizationChunk)
    : LightDesignArchive(n, false, capacity, optimizationChunk) {}

LightDesignArchive::LightDesignArchive(int32_t n, bool allowUndefined, int32_t capacity, int32_t optimizationChunk)
    : n_(n),
      allowUndefined_(allowUndefined),
      capacity_(capacity),
      optimizationChunk_(optimizationChunk),
      tolerance_(defaultTolerance(n)),
      // A tree needs one coordinate; an archive of dimension 0 keeps at most one design.
      tree_(static_cast<size_t>(std::max<int32_t>(n, 1))),
      rows_(n),
      minimalDistance_(kNoDistance),
      meanDistance_(kNoDistance) {
  if (capacity <= 0 || optimizationChunk <= 0) throw Exception("Illegal parameters of LightDesignArchive");
  if (kSumIndex(n)) {
    double squares = 0.0;
    for (int32_t i = 0; i < n; ++i) squares += keyWeight(i) * keyWeight(i);
    // Rounded up a little: the bound of withinToleranceLocked needs at least the norm.
    keyNorm_ = std::sqrt(squares) * (1.0 + 1e-12);
  }
}

double LightDesignArchive::defaultTolerance(int32_t n) { return 2.220446049250313e-14 / std::sqrt(double(n)); }

LightDesignArchive::ExclusiveLock LightDesignArchive::lockExclusive() const {
  ExclusiveLock lock(mutex_);
  flushParkedLocked();
  return lock;
}

LightDesignArchive::SharedLock LightDesignArchive::lockShared() const {
  if (hasParked_.load(std::memory_order_acquire)) lockExclusive();
  return SharedLock(mutex_);
}

bool LightDesignArchive::flushParkedLocked() const {
  if (!hasParked_.load(std::memory_order_acquire)) return false;
  std::vector<DesignArchiveEntry> parked;
  {
    std::lock_guard<std::mutex> lock(parkMutex_);
    parked.swap(parked_);
    hasParked_.store(false, std::memory_order_release);
  }
  if (parked.empty()) return false;
  const size_t chunks = tree_.size() / size_t(optimizationChunk_);
  size_t next = 0;  // the first entry not merged yet
  try {
    while (next < parked.size()) {
      DesignArchiveEntry& entry = parked[next];
      mergeLocked(entry, false);
      ++next;
      recordStatisticsLocked(entry.x);
    }
  } catch (...) {
    // A stop (the statistics ask the run's stop check) or a failure mid-merge: the entries
    // not merged yet go back to the park, ahead of any parked since, for the next holder of
    // the lock.
    std::lock_guard<std::mutex> lock(parkMutex_);
    parked_.insert(parked_.begin(), std::make_move_iterator(parked.begin() + std::ptrdiff_t(next)),
                   std::make_move_iterator(parked.end()));
    hasParked_.store(!parked_.empty(), std::memory_order_release);
    throw;
  }
  if (tree_.size() / size_t(optimizationChunk_) != chunks) rebalanceLocked();
  return true;
}

void LightDesignArchive::checkEntryDimension(const DesignArchiveEntry& entry) const {
  // A new text: the tree reads n coordinates of every key.
  if (entry.x.size() != Eigen::Index(n_)) throw Exception("Archive entry has a wrong dimension");
}

int32_t LightDesignArchive::size() const {
  // Parked entries count once merged, which only the archive lock allows.
  if (hasParked_.load(std::memory_order_acquire)) {
    SharedLock lock = lockShared();
    return int32_t(tree_.size());
  }
  return count_.load(std::memory_order_acquire);
}

void LightDesignArchive::publishSizeLocked() const { count_.store(int32_t(tree_.size()), std::memory_order_release); }

void LightDesignArchive::indexLocked(Tree::const_iterator position) const {
  if (!kSumIndex(n_)) return;
  const double s = keyOf(position->x.data(), n_);
  if (std::isfinite(s)) {
    bySum_.emplace(s, position);
  } else {
    ++unindexed_;
  }
}

void LightDesignArchive::unindexLocked(Tree::const_iterator position) const {
  if (!kSumIndex(n_)) return;
  const double s = keyOf(position->x.data(), n_);
  if (!std::isfinite(s)) {
    --unindexed_;
    return;
  }
  const auto range = bySum_.equal_range(s);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second == position) {
      bySum_.erase(it);
      return;
    }
  }
}

std::pair<LightDesignArchive::Tree::const_iterator, double> LightDesignArchive::withinToleranceLocked(
    const DesignArchiveEntry& query) const {
  if (!kSumIndex(n_) || unindexed_ > 0) return tree_.findNearest(query, tolerance_);
  const double* q = query.x.data();
  double a = 0.0;
  const double s = keyOf(q, n_, &a);
  if (!std::isfinite(s) || !std::isfinite(a)) return tree_.findNearest(query, tolerance_);
  // A design p within the tolerance t has |key(p) − key(q)| ≤ ‖w‖·t and Σ|w_i p_i| ≤
  // Σ|w_i q_i| + ‖w‖·t. A key is within (3u + 4nu²)·Σ|w_i x_i| of its exact value (rounded
  // products, compensated sum); the window holds both keys' errors, with room for the
  // rounding of the bounds themselves.
  constexpr double u = 1.1102230246251565e-16;
  const double reach = keyNorm_ * tolerance_;
  const double relative = 3.0 * u + 4.0 * double(n_) * u * u;
  const double magnitude = a * (1.0 + 2.0 * double(n_) * u);
  const double window = 1.2 * (reach + relative * (2.0 * magnitude + reach)) + 4.0 * u * std::fabs(s) +
                        std::numeric_limits<double>::min();
  Tree::const_iterator best = tree_.end();
  double bestDistance = tolerance_;
  const auto end = bySum_.upper_bound(s + window);
  for (auto it = bySum_.lower_bound(s - window); it != end; ++it) {
    // The tree's distance, summed in coordinate order.
    const double r = euclidean(query.x, it->second->x);
    if (r <= bestDistance) {
      best = it->second;
      bestDistance = r;
    }
  }
  return {best, bestDistance};
}

bool LightDesignArchive::mergeLocked(DesignArchiveEntry& entry, bool queryOnly) const {
  const auto found = withinToleranceLocked(entry);
  if (found.first == tree_.end()) {
    if (!queryOnly) {
      insertLocked(entry);
      publishSizeLocked();
    }
    return true;
  }
  // Only f and c change in place; x, the tree's key, stays.
  DesignArchiveEntry& stored = const_cast<DesignArchiveEntry&>(*found.first);
  if (!queryOnly) lastStored_ = stored.x.data();
  if (exactlyEqual(stored.x, entry.x)) {
    bool result = true;
    if (queryOnly) {
      if (entry.f.size() < stored.f.size()) {
        entry.f = stored.f;
        result = false;
      }
      if (entry.c.size() < stored.c.size()) {
        entry.c = stored.c;
        result = false;
      }
      return result;
    }
    if (stored.f.size() < entry.f.size()) {
      stored.f = entry.f;
      result = false;
    }
    if (stored.c.size() < entry.c.size()) {
      stored.c = entry.c;
      result = false;
    }
    entry = stored;
    return result;
  }
  if (entry.f.size() <= stored.f.size() && entry.c.size() <= stored.c.size()) {
    entry = stored;
    return false;
  }
  if (queryOnly) return true;
  eraseLocked(found.first);
  insertLocked(entry);
  publishSizeLocked();
  return true;
}

void LightDesignArchive::insertLocked(const DesignArchiveEntry& entry, const Tree::Slot* slot) const {
  ++changes_;
  const auto position = slot ? tree_.insert(entry, *slot) : tree_.insert(entry);
  if (kScanRows(n_)) rows_.append(position->x.data(), &*position);
  indexLocked(position);
  lastStored_ = position->x.data();
}

void LightDesignArchive::rebalanceLocked() const {
  ++changes_;
  tree_.rebalance();
}

void LightDesignArchive::eraseLocked(Tree::const_iterator position) const {
  // Noted samples are taken against the rows as they are before any leaves.
  settleStatisticsLocked();
  ++changes_;
  if (kScanRows(n_)) rows_.remove(&*position);
  unindexLocked(position);
  lastStored_ = nullptr;
  tree_.erase(position);
}

void LightDesignArchive::clearLocked() const {
  dropNotedStatisticsLocked();
  ++changes_;
  tree_.clear();
  rows_.clear();
  bySum_.clear();
  unindexed_ = 0;
  lastStored_ = nullptr;
  publishSizeLocked();
}

void LightDesignArchive::resetRowsLocked() const {
  publishSizeLocked();
  rows_.clear();
  bySum_.clear();
  unindexed_ = 0;
  lastStored_ = nullptr;
  for (auto it = tree_.begin(); it != tree_.end(); ++it) indexLocked(it);
  if (!kScanRows(n_)) return;
  for (const DesignArchiveEntry& entry : tree_) rows_.append(entry.x.data(), &entry);
}

bool LightDesignArchive::rowsUsable() const { return kScanRows(n_) && size_t(rows_.size()) == tree_.size(); }

bool LightDesignArchive::nearestOtherDistanceLocked(const Eigen::VectorXd& x, int32_t hint, double& distance) const {
  // The rows give the tree's distances (summed in coordinate order) and its minimum.
  if (rowsUsable()) return rows_.nearestAtLeast(x.data(), tolerance_, hint, distance);
  const auto other = nearestOtherLocked(x);
  if (other.first == tree_.end()) return false;
  distance = other.second;
  return true;
}

std::unordered_map<const DesignArchiveEntry*, double> LightDesignArchive::nearestOtherDistancesLocked() const {
  std::unordered_map<const DesignArchiveEntry*, double> result;
  result.reserve(tree_.size());
  double d = 0.0;
  if (rowsUsable()) {
    // Every design is scanned for: the rows are copied once (the caller holds the lock
    // exclusively).
    rows_.fill();
    for (int32_t slot = 0; slot < rows_.size(); ++slot) {
      const auto* entry = static_cast<const DesignArchiveEntry*>(rows_.owner(slot));
      if (rows_.nearestAtLeast(entry->x.data(), tolerance_, slot, d)) result.emplace(entry, d);
    }
  } else {
    for (const DesignArchiveEntry& entry : tree_) {
      if (nearestOtherDistanceLocked(entry.x, -1, d)) result.emplace(&entry, d);
    }
  }
  return result;
}

std::pair<LightDesignArchive::Tree::const_iterator, double> LightDesignArchive::nearestOtherLocked(
    const Eigen::VectorXd& x) const {
  // The tree's distance is the Euclidean distance summed in coordinate order, as euclidean().
  const DesignArchiveEntry key(x);
  return tree_.findNearestAtLeast(key, std::numeric_limits<double>::max(), tolerance_);
}

void LightDesignArchive::recordStatisticsLocked(const Eigen::VectorXd& x) const {
  if (rowsUsable()) {
    // The x of the design the entry was just stored in or merged with serves the note
    // without a copy, so that an archive whose statistics nobody reads spends no scan on
    // them.
    const double* stored = nullptr;
    if (lastStored_ && std::memcmp(lastStored_, x.data(), sizeof(double) * size_t(n_)) == 0) stored = lastStored_;
    notedSamples_.push_back({notedCopies_.size(), rows_.size(), stored});
    if (!stored) notedCopies_.insert(notedCopies_.end(), x.data(), x.data() + n_);
    // Notes stay within a few megabytes when nothing reads or thins.
    if (notedSamples_.size() >= (size_t(1) << 18) || notedCopies_.size() >= (size_t(1) << 18)) settleStatisticsLocked();
    return;
  }
  settleStatisticsLocked();
  double d = 0.0;
  if (nearestOtherDistanceLocked(x, -1, d)) addDistanceSampleLocked(d);
}

void LightDesignArchive::settleStatisticsLocked() const {
  if (!recomputeNoted_ && notedSamples_.empty()) return;
  rows_.fill();
  // Each sample scans the stored designs, so many notes of many variables take long: the
  // run's stop check is asked before each (or each block shared by a team), and a stop
  // keeps the samples taken so far and the rest of the notes for the next settlement.
  // The scans only read the filled rows; the samples are added in their order.
  const auto add = [this](double d) { addDistanceSampleLocked(d); };
  if (recomputeNoted_) {
    if (recomputeDone_ == 0) resetStatisticsLocked();
    scanSamples(recomputeDone_, recomputeRows_.size(), recomputeCount_, n_,
                [this](size_t i, double& d) {
                  const int32_t row = recomputeRows_[i];
                  const auto* entry = static_cast<const DesignArchiveEntry*>(rows_.owner(row));
                  return rows_.nearestAtLeast(entry->x.data(), tolerance_, row, recomputeCount_, d);
                },
                add);
  }
  int64_t largest = 0;
  for (size_t i = notedDone_; i < notedSamples_.size(); ++i) largest = std::max<int64_t>(largest, notedSamples_[i].count);
  scanSamples(notedDone_, notedSamples_.size(), largest, n_,
              [this](size_t i, double& d) {
                const NotedSample& sample = notedSamples_[i];
                const double* x = sample.stored ? sample.stored : notedCopies_.data() + sample.offset;
                return rows_.nearestAtLeast(x, tolerance_, -1, sample.count, d);
              },
              add);
  dropNotedStatisticsLocked();
}

void LightDesignArchive::dropNotedStatisticsLocked() const {
  recomputeNoted_ = false;
  recomputeDone_ = 0;
  notedDone_ = 0;
  recomputeRows_.clear();
  notedSamples_.clear();
  notedCopies_.clear();
}

LightDesignArchive::ExclusiveLock LightDesignArchive::lockStatistics() const {
  ExclusiveLock lock = lockExclusive();
  settleStatisticsLocked();
  return lock;
}

void LightDesignArchive::recomputeStatisticsLocked() const {
  dropNotedStatisticsLocked();
  resetStatisticsLocked();
  if (rowsUsable()) {
    // The rows are in the tree's order (thin copies them so).
    for (int32_t row = 0; row < rows_.size(); ++row) recomputeRows_.push_back(row);
    recomputeCount_ = rows_.size();
    recomputeNoted_ = true;
    return;
  }
  const auto nearest = nearestOtherDistancesLocked();
  for (const DesignArchiveEntry& entry : tree_) {
    const auto found = nearest.find(&entry);
    if (found != nearest.end()) addDistanceSampleLocked(found->second);
  }
}

void LightDesignArchive::addDistanceSampleLocked(double d) const {
  minimalDistance_ = std::min(minimalDistance_, d);
  meanDistance_ = distanceSamples_ == 0 ? d : (d + double(distanceSamples_) * meanDistance_) / (distanceSamples_ + 1.0);
  ++distanceSamples_;
}

void LightDesignArchive::resetStatisticsLocked() const {
  minimalDistance_ = kNoDistance;
  meanDistance_ = kNoDistance;
  distanceSamples_ = 0;
}

bool LightDesignArchive::insert(DesignArchiveEntry& entry) { return insert(entry, Miss()); }

bool LightDesignArchive::insert(DesignArchiveEntry& entry, const Miss& miss) {
  if (!allowUndefined_ && !entry.isDefined()) throw Exception("Undefined archive entries are NOT allowed!");
  checkEntryDimension(entry);
  ExclusiveLock lock(mutex_, boost::try_to_lock);
  if (lock.owns_lock()) {
    const size_t chunks = tree_.size() / size_t(optimizationChunk_);
    flushParkedLocked();
    bool result = true;
    if (miss.stamp == changes_) {
      // No design within the tolerance, as findPoint found with the tree as it still is.
      insertLocked(entry, &miss.slot);
      publishSizeLocked();
    } else {
      result = mergeLocked(entry, false);
    }
    recordStatisticsLocked(entry.x);
    if (tree_.size() / size_t(optimizationChunk_) != chunks) rebalanceLocked();
    return result;
  }
  {
    std::lock_guard<std::mutex> park(parkMutex_);
    parked_.push_back(entry);
    hasParked_.store(true, std::memory_order_release);
  }
  SharedLock shared(mutex_);
  return mergeLocked(entry, true);
}

bool LightDesignArchive::insertIfNotFull(DesignArchiveEntry& entry) {
  if (size() >= capacity_) return false;
  return insert(entry);
}

LightDesignArchive::TryInsertResult LightDesignArchive::tryInsert(const DesignArchiveEntry& entry,
                                                                  const Eigen::VectorXd& tolerances, double factor,
                                                                  uint32_t maximalCount) const {
  TryInsertResult result;
  SharedLock lock = lockShared();
  const Eigen::Index m = entry.f.size();
  if (m == 0 || tolerances.size() != m || entry.x.size() != Eigen::Index(n_)) return result;
  if (withinToleranceLocked(entry).first != tree_.end()) {
    result.status = FOUND;
    return result;
  }
  const size_t limit = std::max<size_t>(maximalCount, 1);
  std::vector<const DesignArchiveEntry*> examined;
  const double tolerance = tolerance_;
  for (int64_t step = 0; step < 5 * int64_t(n_); ++step) {
    const auto next = tree_.findNearestIf(entry, std::numeric_limits<double>::max(),
                                          [&examined, tolerance](const DesignArchiveEntry& e) {
                                            for (const DesignArchiveEntry* seen : examined) {
                                              const double d = e.x.size() == 0 ? 0.0 : euclidean(seen->x, e.x);
                                              if (!(d >= tolerance)) return false;
                                            }
                                            return true;
                                          });
    if (next.first == tree_.end()) return result;
    const DesignArchiveEntry& design = *next.first;
    examined.push_back(&design);
    if (design.f.size() != m) {
      result.designs.assign(1, design);
      result.status = INCOMPATIBLE;
      return result;
    }
    bool matches = true;
    for (Eigen::Index j = 0; j < m && matches; ++j) {
      if (std::fabs(tolerances[j]) > 2.220446049250313e-12) {
        matches = std::fabs(entry.f[j] - design.f[j]) <= tolerances[j] * factor;
      }
    }
    if (matches) {
      result.status = FOUND;
      result.designs.push_back(design);
      if (result.designs.size() >= limit) return result;
    }
  }
  return result;
}

void LightDesignArchive::thin(double minimalDistance, int32_t count, const Eigen::VectorXd* reference) {
  if (!(minimalDistance > 0) && count < 1) return;
  ExclusiveLock lock = lockExclusive();
  struct Keyed {
    double key;
    Tree::const_iterator node;
  };
  tree_.touch();
  std::vector<Keyed> keyed;
  keyed.reserve(tree_.size());
  if (reference) {
    std::vector<const double*> points;
    points.reserve(tree_.size());
    for (auto it = tree_.begin(); it != tree_.end(); ++it) {
      keyed.push_back({0.0, it});
      points.push_back(it->x.data());
    }
    std::vector<double> distances(points.size());
    euclideanDistances(*reference, points.data(), points.size(), distances.data());
    for (size_t k = 0; k < keyed.size(); ++k) keyed[k].key = -distances[k];
  } else {
    const std::unordered_map<const DesignArchiveEntry*, double> nearest = nearestOtherDistancesLocked();
    for (auto it = tree_.begin(); it != tree_.end(); ++it) {
      const auto found = nearest.find(&*it);
      if (found != nearest.end()) keyed.push_back({found->second, it});
    }
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return keyLess(a.key, b.key); });
  size_t front = 0;
  if (count >= 1) {
    while (keyed.size() - front > size_t(count)) ++front;
  }
  if (minimalDistance > 0) {
    while (front < keyed.size() && keyed[front].key <= minimalDistance) ++front;
  }
  ++changes_;
  try {
    for (size_t k = 0; k < front; ++k) {
      // An erasure from a tree of many coordinates may rescan every design below the
      // erased one, so removing many takes long: the run's stop check comes before each.
      RunWatch::check();
      tree_.erase(keyed[k].node);
    }
  } catch (...) {
    // A stop: the designs erased so far stay out, and the rows and statistics follow the
    // tree as it is.
    resetRowsLocked();
    recomputeStatisticsLocked();
    throw;
  }
  // The rows again, in the tree's order; the statistics start again (notes taken before
  // are dropped unread).
  resetRowsLocked();
  recomputeStatisticsLocked();
}

void LightDesignArchive::accept(DesignArchiveVisitorInterface* visitor) const {
  SharedLock lock = lockShared();
  for (const DesignArchiveEntry& entry : tree_) visitor->visit(entry);
}

void LightDesignArchive::accept(std::shared_ptr<DesignArchiveVisitorInterface> visitor) const { accept(visitor.get()); }

bool LightDesignArchive::remove(const DesignArchiveEntry& point) {
  checkEntryDimension(point);
  ExclusiveLock lock = lockExclusive();
  return removeLocked(point, nullptr);
}

bool LightDesignArchive::removeLocked(const DesignArchiveEntry& point, DesignArchiveEntry* removed) {
  const auto found = withinToleranceLocked(point);
  if (found.first == tree_.end()) return false;
  const size_t before = tree_.size();
  if (removed) *removed = *found.first;
  eraseLocked(found.first);
  publishSizeLocked();
  if (before == 1) {
    clearLocked();
    resetStatisticsLocked();
  } else if (before % size_t(optimizationChunk_) == 0) {
    rebalanceLocked();
  }
  return true;
}

bool LightDesignArchive::nearestPoint(DesignArchiveEntry& out, const DesignArchiveEntry* query,
                                      bool excludeCoincident) const {
  if (query) checkEntryDimension(*query);
  SharedLock lock = lockShared();
  if (tree_.empty()) return false;
  if (!query) {
    out = *tree_.begin();
    return true;
  }
  const auto found =
      excludeCoincident ? nearestOtherLocked(query->x) : tree_.findNearest(*query, std::numeric_limits<double>::max());
  if (found.first == tree_.end()) return false;
  out = *found.first;
  return true;
}

bool LightDesignArchive::findPoint(DesignArchiveEntry& out, const DesignArchiveEntry& query, Miss* miss) const {
  checkEntryDimension(query);
  SharedLock lock = lockShared();
  // The tree reads the query's x only.
  if (kSumIndex(n_)) {
    // No slot for the insertion: the insertion searches for the design itself.
    const auto found = withinToleranceLocked(query);
    if (found.first == tree_.end()) {
      if (miss) *miss = Miss{};
      return false;
    }
    out = *found.first;
    return true;
  }
  Tree::Slot slot;
  const auto found = tree_.findNearest(query, tolerance_, miss ? &slot : nullptr);
  if (found.first == tree_.end()) {
    if (miss) *miss = Miss{changes_, slot};
    return false;
  }
  out = *found.first;
  return true;
}

bool LightDesignArchive::getEntry(int32_t i, DesignArchiveEntry& out) const {
  SharedLock lock = lockShared();
  if (i < 0 || size_t(i) >= tree_.size()) return false;
  auto it = tree_.begin();
  std::advance(it, i);
  out = *it;
  return true;
}

void LightDesignArchive::clear() {
  ExclusiveLock lock(mutex_);
  {
    std::lock_guard<std::mutex> park(parkMutex_);
    parked_.clear();
    hasParked_.store(false, std::memory_order_release);
  }
  clearLocked();
  resetStatisticsLocked();
}

double LightDesignArchive::minimalDistance() const {
  ExclusiveLock lock = lockStatistics();
  return minimalDistance_;
}

double LightDesignArchive::meanDistance() const {
  ExclusiveLock lock = lockStatistics();
  return meanDistance_;
}

int32_t LightDesignArchive::distanceSamples() const {
  ExclusiveLock lock = lockStatistics();
  return distanceSamples_;
}

double LightDesignArchive::nearestDistanceLocked(const Eigen::VectorXd& x) const {
  double d = 0.0;
  return nearestOtherDistanceLocked(x, -1, d) ? d : kNoDistance;
}

double LightDesignArchive::nearestDistance(const Eigen::VectorXd& x) const {
  // A new text: the tree reads n coordinates of every key.
  if (x.size() != Eigen::Index(n_)) throw Exception("Archive entry has a wrong dimension");
  SharedLock lock = lockShared();
  return nearestDistanceLocked(x);
}

int LightDesignArchive::collectNeighbours(const Eigen::VectorXd& x, DesignEntrySet& set, double rMin,
                                          double rMax) const {
  if (x.size() != Eigen::Index(n_)) throw Exception("Archive entry has a wrong dimension");
  SharedLock lock = lockShared();
  int added = 0;
  tree_.visitWithinRange(DesignArchiveEntry(x), rMax, [&](const DesignArchiveEntry& p) {
    const double d = euclidean(p.x, x);
    if (rMin < d && d < rMax && set.insert(p).second) ++added;
  });
  return added;
}

int LightDesignArchive::neighbors(const Eigen::VectorXd& x, std::vector<DesignArchiveEntry>* out, double lower,
                                  double upper) const {
  if (x.size() != Eigen::Index(n_)) throw Exception("Archive entry has a wrong dimension");
  SharedLock lock = lockShared();
  int count = 0;
  tree_.rangeSearch(DesignArchiveEntry(x), upper, [&](const DesignArchiveEntry& p) {
    const double d = euclidean(p.x, x);
    if (lower <= d && d < upper) {
      ++count;
      if (out) out->push_back(p);
    }
  });
  return count;
}

double LightDesignArchive::localMeanDistance(const Eigen::VectorXd& x) const {
  if (x.size() != Eigen::Index(n_)) throw Exception("Archive entry has a wrong dimension");
  SharedLock lock = lockShared();
  const double d = nearestDistanceLocked(x);
  if (std::fabs(d - kNoDistance) <= kNoDistance * 2.220446049250313e-12) return d;
  double sum = 0;
  int count = 0;
  tree_.rangeSearch(DesignArchiveEntry(x), 2 * d, [&](const DesignArchiveEntry& p) {
    const double r = euclidean(p.x, x);
    if (tolerance_ <= r && r < 2 * d) {
      sum += r;
      ++count;
    }
  });
  return count > 0 ? sum / count : d;
}

void sortByDistance(const Eigen::VectorXd& x, std::vector<DesignArchiveEntry>& entries) {
  std::vector<std::pair<double, size_t>> keyed;
  for (size_t i = 0; i < entries.size(); ++i) keyed.emplace_back(euclidean(entries[i].x, x), i);
  std::stable_sort(
      keyed.begin(), keyed.end(),
      [](const std::pair<double, size_t>& a, const std::pair<double, size_t>& b) { return keyLess(a.first, b.first); });
  std::vector<DesignArchiveEntry> sorted;
  sorted.reserve(entries.size());
  for (const auto& k : keyed) sorted.push_back(std::move(entries[k.second]));
  entries.swap(sorted);
}

std::shared_ptr<LightDesignArchive> LightDesignArchive::transform(
    DesignArchiveEntryTransformerInterface& transformer) const {
  SharedLock lock = lockShared();
  auto result = std::make_shared<LightDesignArchive>(transformer.transformedDimension(n_), allowUndefined_, capacity_,
                                                     optimizationChunk_);
  for (const DesignArchiveEntry& entry : tree_) {
    DesignArchiveEntry copy = entry;
    // The new archive is private to this call: its own lock never meets this one.
    if (transformer(copy) && result->tree_.size() < size_t(result->capacity_)) result->insert(copy);
  }
  return result;
}

std::ostream& operator<<(std::ostream& out, const LightDesignArchive& archive) {
  out << "  Volume: " << archive.size() << "\n"
      << "  Stored points:\n";
  for (const DesignArchiveEntry& entry : archive.tree_) out << "    " << entry << "\n";
  return out;
}

}  // namespace opt
}  // namespace qx
