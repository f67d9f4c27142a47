#pragma once
// The lowest layer between the optimizer and the caller's problem. The cache checks the
// problem's description once, at construction (InvalidProblem for an ill-formed one),
// removes frozen variables (boxes without usable width) so that every layer above sees
// only the alive variables, normalises the description (integral integer bounds, constraint
// bounds widened by their tolerances, cheap linear responses when asked), keeps every
// response it obtained for a design in a bounded store and asks the wrapped problem only
// for what is missing, and relays progress and stop requests between the optimizer and the
// caller, keeping a stop once seen.
//
// A response that was not obtained (a failed or stopped evaluation, or a value the problem
// left as the hole marker) is never stored and sets no known bit: the requester gets NaN,
// or the marker when the problem left it, and the next request asks again.
//
// Concurrency: the description is fixed at construction. Evaluations may come from many
// threads at once; the wrapped problem is called with no cache lock held. The store is
// guarded by entriesLock (look-ups upgradeable, insertions and trimming exclusive; the
// next entry's serial is an atomic advanced by insertions), each entry's responses by a
// striped mutex keyed by the entry's address (held only to read or merge, never across a
// call of the problem), the stop flag is an atomic that stays set once set, the gradient
// patterns by their own locks, and reports with points are serialised by recordLock, held
// across the forward to the caller's watcher.

#include "opt/common/Logger.h"
#include "opt/common/UserProblemInterface.h"
#include "opt/problem/CacheExceptions.h"
#include "opt/problem/KindEvaluations.h"
#include "opt/problem/SteppedSupport.h"

#include <boost/container/small_vector.hpp>
#include <boost/thread/locks.hpp>
#include "opt/common/SharedMutex.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace qx {
namespace opt {

class GenericCache : public KindEvaluations<UserProblemInterface>, public UserProgressInterface {
 public:
  struct CacheEntry {
    // The values of one kind of responses with their known bits. A problem of one or two
    // responses of a kind keeps them inside the entry, without storage of their own.
    struct Responses {
      explicit Responses(int32_t count);
      boost::container::small_vector<double, 2> values;
      boost::container::small_vector<char, 2> known;
      boost::container::small_vector<double, 2> uncertainties;
      boost::container::small_vector<char, 2> uncertaintyKnown;
    };
    // The key is the alive point, with the sample position appended when one is given.
    CacheEntry(uint64_t serial, const double* point, int32_t n, int32_t objectivesCount, int32_t constraintsCount,
               const uint64_t* samplePosition = nullptr);
    // Fixed: it orders the entry in the store's index.
    const std::vector<double> point;
    Responses objectives;
    Responses constraints;
    uint64_t serial;
  };
  using EntryPtr = std::shared_ptr<CacheEntry>;

  // The store keeps at most maximalVolume designs (at least 1000) and at most maximalBytes
  // bytes as entryBytes counts them: after a request that left it above either, the oldest
  // entries go until it holds half of the one exceeded.
  GenericCache(std::shared_ptr<ExternalUserProblemInterface> problem, std::shared_ptr<UserProgressInterface> watcher,
               uint64_t maximalVolume, bool reevaluateBadFrozenDesigns, bool enforceCheapLinears,
               bool throwOnInvalidDesignEvaluation, bool reportFinalResult,
               uint64_t maximalBytes = std::numeric_limits<uint64_t>::max());
  ~GenericCache() override;

  // Design space, in alive coordinates.
  int32_t variablesCount() override { return aliveCount_; }
  void defineVariablesTypes(int32_t* types) override;
  bool isIntegerRelaxed() override { return integerRelaxed_; }
  void defineVariablesResolution(double* resolution) override;
  void defineVariablesTolerance(double* tolerance) override;
  void defineBounds(double* lower, double* upper) override;
  // The wrapped problem's guess, refused when undefined or off a frozen value (unless bad
  // frozen designs are re-evaluated), corrected into the box, the integers and the levels.
  bool defineInitialGuess(double* x) override;
  // The wrapped problem's initial designs that keep the frozen values (all of them, with
  // their responses reset, when bad frozen designs are re-evaluated), seeded into the store.
  unsigned defineInitialGuesses(double* x, double* f, double* c) override;
  int32_t steppedLevelsCount(int32_t variable) override;
  void defineSteppedLevels(int32_t variable, double* levels) override;
  // The wrapped problem's iterator, wrapped to count its draws when caching.
  SampleIteratorPtr initialSampleIterator() override;

  int32_t objectivesCount() override { return objectivesCount_; }
  void defineObjectivesTolerances(double* tolerances) override;
  void defineObjectivesLinearity(int32_t* linearity) override;
  void defineObjectivesCosts(int32_t* costs) override;
  void defineObjectivesUncertainties(int32_t* uncertain) override;
  int32_t constraintsCount() override { return constraintsCount_; }
  void defineConstraintsBounds(double* lower, double* upper) override;
  void defineConstraintsLinearity(int32_t* linearity) override;
  void defineConstraintsCosts(int32_t* costs) override;
  void defineConstraintsTypes(int32_t* types, double* thresholds) override;
  void defineConstraintsTolerances(double* tolerances) override;
  void defineConstraintsUncertainties(int32_t* uncertain) override;

  bool querySupport() override { return true; }

  // Forwards to the caller's watcher (status USER_TERMINATED once stopped), with designs in
  // full coordinates; logs the report when the final result is to be reported.
  void reportIntermediateResults(int32_t status, int32_t count, const DesignStatus* statuses, const DesignVectorRef* xs,
                                 const DesignVectorRef* fs, const DesignVectorRef* cs,
                                 const DesignVectorRef* psis) override;
  // False once stopped; otherwise the watcher's answer (true without one), a refusal
  // stopping the cache.
  bool watch(bool flag = false, bool force = false) override;

  bool isStopped() const;
  void markStopped();
  // Reports box, integer and level violations of an alive point (Warn lines), and throws
  // the first one when invalid designs are refused.
  void checkPoint(const double* x) const;
  // The entry of the alive point (with the sample position when the iterator is one of the
  // cache's wrappers, which is then replaced by its inner iterator); serial receives the
  // serial of a new entry, size the store's size before this call.
  void findOrCreateEntry(EntryPtr& out, const double* x, SampleIteratorPtr& iterator, uint64_t& serial, uint64_t& size);
  // The stored entry of the alive point x (with the sample position when given), else a new
  // entry of the given serial, stored unless its key holds a NaN; size as above.
  void lookupOrInsert(EntryPtr& out, uint64_t serial, const double* x, const uint64_t* position, uint64_t& size);
  // Trims the store to at most n entries, oldest first.
  void evictOldest(uint64_t n);
  // Trims the store to at most the given bytes, oldest first.
  void evictOldestToBytes(uint64_t bytes);

  // Whether the full point keeps every frozen value; writes its alive part when alive is
  // given and it does (or force).
  bool projectToAlive(const double* full, double* alive, bool force) const;
  std::vector<double> projectToAlive(const double* full) const;
  std::vector<double> expandToFull(const double* alive) const;
  int32_t fullToAliveIndex(int32_t index) const;
  void printFinalResult(int32_t status, int32_t count, const DesignStatus* statuses, const DesignVectorRef* xs,
                        const DesignVectorRef* fs, const DesignVectorRef* cs, const DesignVectorRef* psis) const;

  uint64_t maximalVolume() const { return maximalVolume_; }
  uint64_t maximalBytes() const { return maximalBytes_; }
  // What an entry costs the store: its key (the point, with the sample position) and, per
  // response, a value, an uncertainty and their two known bits, plus a fixed share for the
  // entry's bookkeeping.
  static uint64_t entryBytes(const CacheEntry& entry);
  uint64_t storedBytes() const;
  int32_t fullVariablesCount() const { return variablesCount_; }
  uint64_t entriesCount() const;

 protected:
  // Through the store: what it holds for the point is answered from it, what is missing is
  // asked of the wrapped problem.
  bool evaluateKindUncertainty(bool objectives, const double* x, double* out, const int32_t* mask) override;
  void evaluateKindRepeated(bool objectives, const double* x, double* out, const int32_t* outOffsets,
                            SampleIteratorPtr sample, int32_t count, const int32_t* mask) override;
  void evaluateKindBatch(bool objectives, const double* x, const int32_t* xOffsets, double* out,
                         const int32_t* outOffsets, int32_t count, const int32_t* mask,
                         SampleIteratorPtr sample) override;
  void evaluateKind(bool objectives, const double* x, double* out, const int32_t* mask,
                    SampleIteratorPtr sample) override;
  void evaluateKindGradients(bool objectives, const double* x, int32_t* nonZeros, int32_t* rows, int32_t* columns,
                             double* values, const int32_t* mask, SampleIteratorPtr sample) override;

 private:
  struct Kind {
    bool objectives = true;
    int32_t count = 0;
    std::vector<int32_t> linearity;
    std::vector<int32_t> uncertain;
    int32_t gradientsCount = 0;
    std::vector<int32_t> gradientRows;     // guarded by gradientsLock
    std::vector<int32_t> gradientColumns;  // guarded by gradientsLock
    mutable qx::opt::SharedMutex gradientsLock;
  };
  // A key not stored yet: the alive point in place, then the sample position when there is
  // one, compared as the vector it would be stored as.
  struct KeyView {
    const double* point;
    std::size_t count;
    bool sampled;
    double position;
    std::size_t size() const { return count + (sampled ? 1 : 0); }
    double operator[](std::size_t i) const { return i < count ? point[i] : position; }
  };
  // Entries ordered by their keys: the index holds the entries themselves, so that each
  // point is stored once.
  struct KeyLess {
    using is_transparent = void;
    bool operator()(const EntryPtr& a, const EntryPtr& b) const;
    bool operator()(const EntryPtr& a, const KeyView& b) const;
    bool operator()(const KeyView& a, const EntryPtr& b) const;
  };
  using PointIndex = std::set<EntryPtr, KeyLess>;
  // Stores the candidate before the hint under the held lock, made exclusive meanwhile.
  void insertLocked(boost::upgrade_lock<qx::opt::SharedMutex>& lock, PointIndex::iterator hint, EntryPtr candidate,
                    EntryPtr& out);

  void initialize();
  void initializeVariables();
  void initializeObjectives(bool caching);
  void initializeConstraints(bool caching);
  void checkCosts(const Kind& kind, int32_t* costs) const;

  static CacheEntry::Responses& responsesOf(CacheEntry& entry, const Kind& kind) {
    return kind.objectives ? entry.objectives : entry.constraints;
  }
  Kind& kindOf(bool objectives) { return objectives ? objectives_ : constraints_; }
  bool caching() const { return maximalVolume_ != 0; }
  bool anyFrozen() const { return !frozenValues_.empty(); }
  int32_t fullIndex(int32_t alive) const { return anyFrozen() ? aliveToFull_[size_t(alive)] : alive; }
  std::vector<double> fullPoint(const double* alive) const;
  // The full point of an alive one: the alive point itself when nothing is frozen, else its
  // expansion into the buffer.
  using PointBuffer = boost::container::small_vector<double, 16>;
  const double* fullPoint(const double* alive, PointBuffer& buffer) const;
  // Writes the alive point and the frozen values into a full point of zeros.
  void expandInto(const double* alive, double* full) const;
  // The levels of an alive stepped variable.
  const SteppedSupport::Levels& levelsOf(int32_t alive) const;

  int callEvaluate(const Kind& kind, const double* x, double* out, double* uncertainties, const int32_t* mask,
                   const SampleIteratorPtr& sample);
  int callBatch(const Kind& kind, const double* x, const int32_t* xOffsets, double* out, double* uncertainties,
                const int32_t* outOffsets, int32_t count, const int32_t* mask, const SampleIteratorPtr& sample);
  int callRepeated(const Kind& kind, const double* x, double* out, const int32_t* outOffsets,
                   const SampleIteratorPtr& sample, int32_t count, const int32_t* mask);
  int callGradients(const Kind& kind, const double* x, int32_t* nonZeros, int32_t* rows, int32_t* columns,
                    double* values, const int32_t* mask, const SampleIteratorPtr& sample);

  void evaluate(const Kind& kind, const double* x, double* out, const int32_t* mask, SampleIteratorPtr sample);
  void evaluateBatch(const Kind& kind, const double* x, const int32_t* xOffsets, double* out, const int32_t* outOffsets,
                     int32_t count, const int32_t* mask, SampleIteratorPtr sample);
  void evaluateRepeated(const Kind& kind, const double* x, double* out, const int32_t* outOffsets,
                        SampleIteratorPtr sample, int32_t count, const int32_t* mask);
  bool evaluateUncertainty(const Kind& kind, const double* x, double* out, const int32_t* mask);
  void evaluateGradients(Kind& kind, const double* x, int32_t* nonZeros, int32_t* rows, int32_t* columns,
                         double* values, const int32_t* mask, SampleIteratorPtr sample);
  // Merges what a request obtained into the entry and answers the requester from it.
  // One flag per response of a kind; a few stay inside, without storage of their own.
  using ResponseFlags = boost::container::small_vector<int32_t, 8>;
  void merge(const Kind& kind, CacheEntry& entry, double* out, const double* uncertainties,
             const ResponseFlags& missing, bool obtained) const;
  // The wanted responses that the entry does not hold; true when there are any.
  bool missingOf(const Kind& kind, CacheEntry& entry, const int32_t* mask, ResponseFlags& missing) const;
  void trimAfter(uint64_t size);

  std::shared_ptr<ExternalUserProblemInterface> problem_;
  std::shared_ptr<UserProgressInterface> watcher_;
  uint64_t maximalVolume_;
  uint64_t maximalBytes_;
  bool reevaluateBadFrozenDesigns_;
  bool enforceCheapLinears_;
  bool hasSampleIterator_ = false;
  int32_t variablesCount_ = 0;
  int32_t aliveCount_ = 0;
  int32_t objectivesCount_ = 0;
  int32_t constraintsCount_ = 0;
  bool throwOnInvalidDesignEvaluation_;
  bool reportFinalResult_;
  bool integerRelaxed_ = false;
  std::vector<double> lowerBounds_, upperBounds_;
  std::vector<int32_t> variableTypes_;
  std::vector<double> resolutions_, tolerances_;
  std::vector<int32_t> integerVariables_;
  std::vector<int32_t> steppedVariables_;
  std::shared_ptr<SteppedSupport> steppedSupport_;
  std::vector<double> objectiveTolerances_;
  std::vector<double> constraintLowerBounds_, constraintUpperBounds_;
  std::vector<int32_t> aliveToFull_;
  std::map<int32_t, double> frozenValues_;
  // The full-space indices of the frozen integer variables.
  std::set<int32_t> frozenIntegers_;
  Kind objectives_;
  Kind constraints_;
  LoggerPtr logger_;

  // The serial of the next new entry, advanced under entriesLock_ held exclusively.
  std::atomic<uint64_t> nextSerial_{0};
  PointIndex points_;                                       // guarded by entriesLock_
  uint64_t storedBytes_ = 0;                                // guarded by entriesLock_
  std::multimap<uint64_t, PointIndex::iterator> bySerial_;  // guarded by entriesLock_
  mutable qx::opt::SharedMutex entriesLock_;
  std::atomic<bool> stopped_{false};
  mutable qx::opt::SharedMutex recordLock_;
};

}  // namespace opt
}  // namespace qx
