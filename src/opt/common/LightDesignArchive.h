#pragma once
// The optimizer's store of evaluated designs: entries (x, objective values f, constraint
// values c) kept in a k-d tree over x, where a new entry within the archive's coordinate
// tolerance of a stored one is merged with it instead of being stored beside it, and
// running statistics of the distance from every merged design to its nearest neighbour.
//
// Any thread may call any operation. Insertion never waits for the archive lock: when the
// lock is busy the entry is parked and the caller's entry is completed from the archive
// under a shared lock. Parked entries are not lost: whoever next holds the archive lock
// exclusively merges every parked entry first, and every read (size, searches, visits,
// statistics) takes that step when entries are parked, so a parked design is visible to
// every later read whichever thread parked it and whether or not it inserts again.
// size() reads a count published as each change completes and takes the lock only when
// entries are parked: like any read, its answer held at some instant, but it does not
// wait for a change in progress.
//
// The distance statistics are taken when they are read (reads of them hold the archive
// lock exclusively): see recordStatisticsLocked.
//
// Lock order: the archive lock, then the parking lock (held only to append or take the
// parked entries, never while waiting for the archive lock).

#include "opt/common/EnumWrapper.h"
#include "opt/common/KDTree.h"
#include "opt/common/PointBlocks.h"

#include <Eigen/Core>
#include "opt/common/SharedMutex.h"

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

namespace qx {
namespace opt {

struct DesignArchiveEntry {
  DesignArchiveEntry() = default;
  DesignArchiveEntry(const Eigen::VectorXd& x, const Eigen::VectorXd& f, const Eigen::VectorXd& c) : x(x), f(f), c(c) {}
  explicit DesignArchiveEntry(const Eigen::VectorXd& x) : x(x) {}

  // Every value of x, f and c finite in the optimizer's sense; empty vectors are defined.
  bool isDefined() const;

  Eigen::VectorXd x;
  Eigen::VectorXd f;
  Eigen::VectorXd c;
};

std::ostream& operator<<(std::ostream& out, const DesignArchiveEntry& entry);

// Orders the entries by increasing distance of their x from x; equal distances keep their
// order.
void sortByDistance(const Eigen::VectorXd& x, std::vector<DesignArchiveEntry>& entries);

class DesignArchiveVisitorInterface {
 public:
  virtual ~DesignArchiveVisitorInterface() = default;
  virtual void visit(const DesignArchiveEntry& entry, bool /*flag*/) { visit(entry); }
  virtual void visit(const DesignArchiveEntry& entry) = 0;
};

// Orders entries by their x, lexicographically and exactly (NaN after every number): the
// order of neighbour sets.
struct EntryLexicographicLess {
  bool operator()(const DesignArchiveEntry& a, const DesignArchiveEntry& b) const;
};
using DesignEntrySet = std::set<DesignArchiveEntry, EntryLexicographicLess>;

// Rewrites archive entries one by one (LightDesignArchive::transform).
class DesignArchiveEntryTransformerInterface {
 public:
  virtual ~DesignArchiveEntryTransformerInterface() = default;
  // The dimension of transformed entries.
  virtual int32_t transformedDimension(int32_t n) const { return n; }
  bool operator()(DesignArchiveEntry& entry) { return transform(entry); }
  // True keeps the (possibly changed) entry.
  virtual bool transform(DesignArchiveEntry& entry) = 0;
};

namespace details {
struct ArchiveCoordinate {
  double operator()(const DesignArchiveEntry& entry, int i) const { return entry.x[i]; }
};
}  // namespace details

class LightDesignArchive {
 public:
  enum StatusEnum { NOT_FOUND = 0, FOUND = 1, INCOMPATIBLE = 2 };
  struct TryInsertResult {
    EnumWrapper<StatusEnum> status{NOT_FOUND};
    std::vector<DesignArchiveEntry> designs;
  };
  using Tree = KDTree::KDTree<DesignArchiveEntry, details::ArchiveCoordinate>;

  LightDesignArchive(int32_t n, int32_t capacity, int32_t optimizationChunk);
  LightDesignArchive(int32_t n, bool allowUndefined, int32_t capacity, int32_t optimizationChunk);
  LightDesignArchive(const LightDesignArchive&) = delete;
  LightDesignArchive& operator=(const LightDesignArchive&) = delete;
  virtual ~LightDesignArchive() = default;

  static double defaultTolerance(int32_t n);

  int32_t dimension() const { return n_; }
  int32_t capacity() const { return capacity_; }
  int32_t optimizationChunk() const { return optimizationChunk_; }
  double tolerance() const { return tolerance_; }
  bool allowUndefined() const { return allowUndefined_; }

  int32_t size() const;
  static constexpr std::uint64_t kNoStamp = ~std::uint64_t{0};
  // What findPoint leaves of a miss: the archive's change stamp then and where the point's
  // design would be linked into the tree.
  struct Miss {
    std::uint64_t stamp = kNoStamp;
    Tree::Slot slot;
  };
  // Merges the entry into the archive (or parks it when the archive is busy) and leaves
  // the archive's view of that design in it. True when the archive gained a design or
  // replaced one, or already held an equal design with at least as many values.
  // With what findPoint gave for a miss of entry.x, the search for the design to merge
  // with is skipped, and the design linked where that search ended, when the archive has
  // not changed since (it would miss again).
  bool insert(DesignArchiveEntry& entry, const Miss& miss);
  bool insert(DesignArchiveEntry& entry);
  bool insertIfNotFull(DesignArchiveEntry& entry);
  // Stored designs whose objectives lie within tolerances × factor of the entry's,
  // among its 5n nearest neighbours; stores nothing.
  TryInsertResult tryInsert(const DesignArchiveEntry& entry, const Eigen::VectorXd& tolerances, double factor,
                            uint32_t maximalCount) const;
  // Removes the most crowded designs (or, around a reference point, the farthest ones).
  void thin(double minimalDistance, int32_t count, const Eigen::VectorXd* reference);
  void accept(DesignArchiveVisitorInterface* visitor) const;
  void accept(std::shared_ptr<DesignArchiveVisitorInterface> visitor) const;
  // Mean and principal axes of the stored (feasible) designs.
  void sampleEigenDecomposition(Eigen::VectorXd& eigenvalues, Eigen::MatrixXd& eigenvectors, bool moreThanDimension,
                                double regulator, const Eigen::VectorXd& lower, const Eigen::VectorXd& upper,
                                double constraintTolerance, Eigen::VectorXd* mean = nullptr) const;

  // Drops the stored design within the tolerance of point.x.
  bool remove(const DesignArchiveEntry& point);
  // The stored design nearest to query (the first in tree order when query is null),
  // skipping designs within the tolerance of it when excludeCoincident.
  bool nearestPoint(DesignArchiveEntry& out, const DesignArchiveEntry* query, bool excludeCoincident) const;
  // The stored design within the tolerance of query.x. On a miss, miss (when given)
  // receives the archive's change stamp and the tree's slot, for insert.
  bool findPoint(DesignArchiveEntry& out, const DesignArchiveEntry& query, Miss* miss = nullptr) const;
  // Copies stored design i (in tree order) into out; false, out unchanged, for an index
  // outside [0, size).
  bool getEntry(int32_t i, DesignArchiveEntry& out) const;

  // Empties the archive, parked entries included, and resets the statistics.
  void clear();
  double minimalDistance() const;
  double meanDistance() const;
  int32_t distanceSamples() const;
  // Distance from x to the nearest stored design at least the tolerance away from it.
  double nearestDistance(const Eigen::VectorXd& x) const;
  // Adds to the set every stored design p with rMin < |p − x| < rMax that it does not hold
  // yet; returns how many were added.
  int collectNeighbours(const Eigen::VectorXd& x, DesignEntrySet& set, double rMin, double rMax) const;
  void thinToCount(int32_t count, const Eigen::VectorXd* reference) { thin(-1.0, count, reference); }
  // The number of stored designs at a distance in [lower, upper) from x, appended to out
  // when it is given.
  int neighbors(const Eigen::VectorXd& x, std::vector<DesignArchiveEntry>* out, double lower, double upper) const;
  // The mean distance from x of the stored designs within twice its nearest distance (the
  // nearest distance itself when nothing is near).
  double localMeanDistance(const Eigen::VectorXd& x) const;
  // A new archive of the entries the transformer keeps, as it rewrote them; this archive
  // is not changed.
  std::shared_ptr<LightDesignArchive> transform(DesignArchiveEntryTransformerInterface& transformer) const;

  friend std::ostream& operator<<(std::ostream& out, const LightDesignArchive& archive);

 protected:
  friend class DesignArchive;
  using ExclusiveLock = boost::unique_lock<qx::opt::SharedMutex>;
  using SharedLock = boost::shared_lock<qx::opt::SharedMutex>;

  // The archive lock taken exclusively, with every parked entry merged.
  ExclusiveLock lockExclusive() const;
  // The archive lock taken shared, after parked entries (if any) have been merged.
  SharedLock lockShared() const;
  // Merges every parked entry; the caller holds the archive lock exclusively. True when
  // there were any.
  bool flushParkedLocked() const;
  bool mergeLocked(DesignArchiveEntry& entry, bool queryOnly) const;
  // Drops the stored design within the tolerance of point.x, copied into removed when
  // given; the caller holds the archive lock exclusively.
  bool removeLocked(const DesignArchiveEntry& point, DesignArchiveEntry* removed);
  // Adds the distance from x to its nearest other stored design to the statistics. While
  // the rows only grow, the sample is noted and taken when the statistics are next read or
  // a design is erased (against the rows stored now, the first of them); thinning resets
  // the statistics, so notes taken before it are dropped unread.
  void recordStatisticsLocked(const Eigen::VectorXd& x) const;
  // Takes every noted sample, in the order noted.
  void settleStatisticsLocked() const;
  void dropNotedStatisticsLocked() const;
  // The archive lock for reading the statistics: exclusive while samples are noted.
  ExclusiveLock lockStatistics() const;
  void addDistanceSampleLocked(double d) const;
  // Statistics from scratch: every stored design's nearest distance, in tree order; the
  // rows (when usable) hold the designs in tree order.
  void recomputeStatisticsLocked() const;
  void resetStatisticsLocked() const;
  // Makes the tree's size the one size() answers; called once a change leaves the tree
  // whole, so that a reader without the lock never sees a step inside a change.
  void publishSizeLocked() const;
  // Tree changes that keep the copies of the stored points (rows_) with the tree (the
  // caller publishes the size after them).
  void insertLocked(const DesignArchiveEntry& entry, const Tree::Slot* slot = nullptr) const;
  // Rebalances the tree (a change of its shape: stamps taken before no longer hold).
  void rebalanceLocked() const;
  void eraseLocked(Tree::const_iterator position) const;
  void clearLocked() const;
  // True when the rows hold every stored design (archives of many coordinates).
  bool rowsUsable() const;
  // Copies every stored point again, after the tree was changed directly (the caller took
  // the noted statistics before changing it); the sum index too.
  void resetRowsLocked() const;
  // The sum index's part of insertLocked and eraseLocked.
  void indexLocked(Tree::const_iterator position) const;
  void unindexLocked(Tree::const_iterator position) const;
  // The tree's nearest design within the tolerance of the query's x and its distance, or the
  // tree's end and the tolerance: the same answer as the tree's search (of two designs at
  // the very same distance it may give the other).
  std::pair<Tree::const_iterator, double> withinToleranceLocked(const DesignArchiveEntry& query) const;
  // Distance from x to the nearest stored design at least the tolerance away from it; false
  // when there is none. Hint: the row of x when it is stored, else -1.
  bool nearestOtherDistanceLocked(const Eigen::VectorXd& x, int32_t hint, double& distance) const;
  // The nearest distance (as nearestOtherDistanceLocked) of every stored design that has
  // one, by the design's address.
  std::unordered_map<const DesignArchiveEntry*, double> nearestOtherDistancesLocked() const;
  void checkEntryDimension(const DesignArchiveEntry& entry) const;
  double nearestDistanceLocked(const Eigen::VectorXd& x) const;
  // Nearest stored design at least the tolerance away from x, without limit.
  std::pair<Tree::const_iterator, double> nearestOtherLocked(const Eigen::VectorXd& x) const;

  const int32_t n_;
  const bool allowUndefined_;
  const int32_t capacity_;
  const int32_t optimizationChunk_;
  const double tolerance_;
  // Guarded by mutex_.
  mutable Tree tree_;
  // Counts the changes of the tree's designs and shape (insertLocked, eraseLocked,
  // clearLocked, rebalanceLocked, thin, DesignArchive's reduction), for the stamps of
  // findPoint.
  mutable std::uint64_t changes_ = 0;
  // The stored designs' x, for exact nearest-distance scans without walking the tree.
  mutable PointBlocks rows_;
  // With many variables, the stored designs by a weighted sum of their coordinates (the
  // key): a design within the tolerance of a query has a key within a small bound of the
  // query's (withinToleranceLocked), so the look-ups of a design read the few designs of
  // that range instead of a tree whose first axes rarely tell designs apart (designs that
  // differ from one point in one coordinate each, as difference gradients make them, share
  // every other coordinate). A design whose key is not finite is counted, not indexed; with
  // one stored, the tree answers.
  mutable std::multimap<double, Tree::const_iterator> bySum_;
  mutable size_t unindexed_ = 0;
  // The Euclidean norm of the key's weights.
  double keyNorm_ = 0.0;
  // The x of the design that the last insertion stored or merged with (null once a design
  // left), for the statistics note that follows it.
  mutable const double* lastStored_ = nullptr;
  mutable double minimalDistance_;
  mutable double meanDistance_;
  mutable int32_t distanceSamples_ = 0;
  // Noted statistics (recordStatisticsLocked): a recomputation over the first
  // recomputeCount_ rows in the order recomputeRows_ (the tree's order then), then one
  // sample per note of the query x among the first count rows: the x of a stored design
  // with the same coordinates (stored), else the copy at notedCopies_[offset]. Every change
  // that lets a design leave settles or drops the notes first, so a stored x outlives them.
  struct NotedSample {
    size_t offset;
    int32_t count;
    const double* stored;
  };
  mutable bool recomputeNoted_ = false;
  mutable int32_t recomputeCount_ = 0;
  mutable std::vector<int32_t> recomputeRows_;
  mutable std::vector<NotedSample> notedSamples_;
  mutable std::vector<double> notedCopies_;
  // The recomputation rows and the notes already sampled by a settlement that a stop of
  // the run cut short.
  mutable size_t recomputeDone_ = 0;
  mutable size_t notedDone_ = 0;
  mutable qx::opt::SharedMutex mutex_;

  mutable std::mutex parkMutex_;
  mutable std::vector<DesignArchiveEntry> parked_;  // guarded by parkMutex_
  mutable std::atomic<bool> hasParked_{false};
  // The tree's size as last published under the archive lock held exclusively: size()
  // reads it without the lock unless entries are parked.
  mutable std::atomic<int32_t> count_{0};
};

}  // namespace opt
}  // namespace qx
