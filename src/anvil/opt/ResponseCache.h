#pragma once
// The store of every response value the caller delivered during one run, keyed by the
// point in the optimizer's coordinates (variables, then stochastic variables): each
// coordinate is divided by its scale and the low bits of its pattern below the matching
// tolerance are cleared (1e-14 clears 7 bits), and keys then match exactly; a key with a
// NaN coordinate matches nothing. Each record keeps one value and one known flag per
// response column; a value carrying the hole marker is never stored.
//
// A transaction holds the cache's lock from its opening to its commit (its destructor):
// the pending records it collects are merged into the store then, also when the
// transaction ends by an exception; a failing merge drops the uncommitted rows and never
// throws out of the destructor. The cache keeps the pending records of the last
// transaction and the key of the last look-up for the next one, so that a run's batches
// reuse their storage.
//
// The store keeps at most its byte budget as recordBytes counts a record and noteBytes a
// note (below): after each commit the oldest records (by the commit that made them) go until
// it fits again, so a response of a dropped point is asked of the caller again. Within the
// budget nothing is ever dropped.
//
// Beside the store the cache keeps a note of every point where a value came back outside the
// optimizer's finite range (NaN, infinite or beyond +-3.4028234663852886e38): those values, by
// column, but of the gradient columns only the first entry that came back undefined (NaN or
// infinite). A note so holds one entry more than the other columns at most, whatever the
// number of variables, and is keyed by a 128-bit digest of the point's key, taken once for
// each commit that has something to note there. The notes are never dropped: what such a
// point answered stays known however many records the budget drops, and the records give
// way to the notes (a budget that the notes fill holds no record).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace qv {
namespace k4core {
namespace qxopt {
namespace details {

class ResponseCache {
 public:
  struct Record {
    std::vector<double> values;
    std::vector<int16_t> known;
  };

  // scales: one per key coordinate, or empty for none. exact: one flag per key coordinate
  // (or empty for none) whose bits are all kept, for integer variables, whose neighbours far
  // from zero lie closer than the tolerance. The gradient columns are the gradientColumns
  // response columns from firstGradientColumn on.
  ResponseCache(std::size_t keyWidth, std::size_t responseWidth, double tolerance,
                const std::vector<double>& scales = {}, const std::vector<bool>& exact = {},
                std::uint64_t maximalBytes = std::numeric_limits<std::uint64_t>::max(),
                std::size_t firstGradientColumn = 0, std::size_t gradientColumns = 0);

  std::size_t keyWidth() const { return keyWidth_; }
  std::size_t responseWidth() const { return responseWidth_; }
  std::size_t size() const;
  // What one stored record costs: its key, its values and known flags, and a fixed share
  // for the store's bookkeeping.
  std::uint64_t recordBytes() const;
  // What the stored records and the notes take, as recordBytes and noteBytes count them; the
  // notes' share alone.
  std::uint64_t storedBytes() const;
  std::uint64_t notedBytes() const;
  std::uint64_t maximalBytes() const { return maximalBytes_; }
  // Grows whenever a commit stores a value, so that what was read from the cache can be
  // known to be still current.
  std::uint64_t revision() const { return revision_.load(); }

  // The record stored for the key (keyWidth values), or false.
  bool find(const double* key, Record& out) const;
  // The values outside the finite range that the point answered, as (column, value) in
  // column order, of the gradient columns only the first undefined one; empty for a point
  // that answered none (or was never answered).
  using Note = std::vector<std::pair<std::uint32_t, double>>;
  Note note(const double* key) const;
  std::size_t notesCount() const;
  // What a note costs: its node in the notes' map with the digest, and its entries.
  static std::uint64_t noteBytes(const Note& note);

  class Transaction {
   public:
    struct Pending {
      std::vector<double> key;
      std::vector<double> values;  // the hole marker on acquisition
      std::vector<int16_t> flags;  // 0 on acquisition
    };
    Transaction(ResponseCache& cache, std::size_t records);
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();

    Pending& record(std::size_t i) { return pending_[i]; }
    std::size_t size() const { return used_; }
    Pending& addRecord(const double* key);
    // Lookups inside the transaction (the lock is held).
    bool find(const double* key, Record& out) const { return cache_.findLocked(key, out); }
    // Of the records handed to it so far, the first whose key matches record i's as the
    // store's keys match; i itself (then remembered) where none does or its key has a NaN
    // coordinate. One batch so asks the caller once for a point it holds twice.
    std::size_t firstAlike(std::size_t i);

   private:
    ResponseCache& cache_;
    std::unique_lock<std::recursive_mutex> lock_;
    // The first used_ records are this transaction's; the others are storage to reuse.
    std::vector<Pending> pending_;
    std::size_t used_ = 0;
    // The keys firstAlike was shown, with their first record.
    std::map<std::vector<uint64_t>, std::size_t> alike_;
  };

 private:
  // Keys as the patterns of their scaled, truncated coordinates, ordered as integers.
  using Key = std::vector<uint64_t>;
  // False for a key with a NaN coordinate.
  bool makeKey(const double* point, Key& key) const;
  bool findLocked(const double* key, Record& out) const;
  // The digest of a key, and the note of the values (in column order) that came back at a
  // point outside the finite range, at most one of them in the gradient columns.
  static std::pair<std::uint64_t, std::uint64_t> digest(const Key& key);
  void noteValues(const Key& key, const Note& values);
  bool gradientColumn(std::size_t column) const {
    return column >= firstGradientColumn_ && column - firstGradientColumn_ < gradientColumns_;
  }
  void commit(std::vector<Transaction::Pending>& pending, std::size_t count);

  std::size_t keyWidth_;
  std::size_t responseWidth_;
  std::size_t firstGradientColumn_;
  std::size_t gradientColumns_;
  std::vector<double> inverseScales_;
  // Per key coordinate: the bits kept (the tolerance's, or all of them for an exact one).
  std::vector<uint64_t> masks_;
  mutable std::recursive_mutex mutex_;
  std::map<Key, Record> store_;
  // Under the lock: the stored records, oldest first, and the bytes they take.
  std::deque<std::map<Key, Record>::iterator> byAge_;
  std::uint64_t storedBytes_ = 0;
  std::uint64_t maximalBytes_;
  // Under the lock: the notes, by the digest of their key, and the bytes they take; what a
  // commit has to note at a point, and the merge of it with the point's note.
  std::map<std::pair<std::uint64_t, std::uint64_t>, Note> notes_;
  std::uint64_t notedBytes_ = 0;
  Note fresh_, merged_;
  // Under the lock: the storage of the last transaction, and the key being looked up.
  std::vector<Transaction::Pending> spare_;
  mutable Key scratch_;
  std::atomic<std::uint64_t> revision_{0};
};

}  // namespace details
}  // namespace qxopt
}  // namespace k4core
}  // namespace qv
