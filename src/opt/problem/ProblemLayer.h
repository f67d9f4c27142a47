#pragma once
// The problem that the optimization manager hands to its solvers, directly on the user
// problem. It checks the declarations once (constraint bounds, types, chance thresholds,
// mean-variance pairs), hides stepped variables (declared continuous, bounds clamped to the
// levels, points snapped), keeps a cache of evaluated designs per thread (exact keys), runs
// the statistics of repeated samples of a stochastic problem, delivers completed designs,
// oldest first, to the run's problem archive and relays progress; its initial designs are
// the user problem's checked and evaluated initial guesses.
//
// Without a problem archive (an ordinary top-level solve) nothing is stored and reports go
// straight to the progress receiver.
//
// Concurrency: each thread's cache has its own mutex, taken by its owner around each use
// and by the flushes of other threads' caches; the caches are registered in a list that
// outlives their threads. Lock order: layerLock, then the registry lock, then a cache's
// mutex; entryLock alone. The user problem is called with no layer lock held.

#include "opt/common/LightDesignArchive.h"
#include "opt/common/PerThreadValue.h"
#include "opt/common/ProblemArchive.h"
#include "opt/problem/ProblemWrapper.h"
#include "opt/problem/SteppedSupport.h"

#include "opt/common/SharedMutex.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace qx {
namespace opt {

class OptionsList;
struct SurrogateTraits;

class ProblemLayer : public ProblemWrapper, public UserProgressInterface, public ProblemLayerInterface {
 public:
  // One evaluated design of one thread, with the running statistics of its samples.
  struct ArchiveEntry {
    std::vector<double> design;  // fixed once made: the thread cache's index points to it
    std::vector<double> objectiveValues, objectiveMoments, objectiveCounts;
    std::vector<double> constraintValues, constraintMoments;
    std::vector<int32_t> constraintCounts;
    uint64_t generation = 0;
    uint64_t serial = 0;
    bool modified = false;
  };

  // Reads "/Algorithms/SolverRDO/sample_size_minimal", "…/sample_size_maximal",
  // "…/cheap_precision", "/Adapters/query_size" and "/Adapters/maximal_concurrency".
  ProblemLayer(const std::shared_ptr<OptionsList>& options, std::shared_ptr<UserProblemInterface> problem,
               std::shared_ptr<UserProgressInterface> progress, std::shared_ptr<ProblemArchiveInterface> archive,
               std::shared_ptr<LightDesignArchive> firstArchive, std::shared_ptr<LightDesignArchive> secondArchive,
               bool fullHistory, bool objectivesExpensive, bool deliverUndefined, bool meanVariance);
  ~ProblemLayer() override;

  int32_t variablesCount() override { return nx_; }
  void defineVariablesTypes(int32_t* types) override;
  void defineBounds(double* lower, double* upper) override;
  bool defineInitialGuess(double* x) override;
  unsigned defineInitialGuesses(double* x, double* f, double* c) override;
  int32_t steppedLevelsCount(int32_t variable) override;
  void defineSteppedLevels(int32_t variable, double* levels) override;

  int32_t objectivesCount() override { return no_; }
  void defineObjectivesLinearity(int32_t* l) override;
  void defineObjectivesCosts(int32_t* c) override;
  void defineObjectivesUncertainties(int32_t* u) override;
  int32_t constraintsCount() override { return nc_; }
  void defineConstraintsBounds(double* lower, double* upper) override;
  void defineConstraintsLinearity(int32_t* l) override;
  void defineConstraintsCosts(int32_t* c) override;
  void defineConstraintsUncertainties(int32_t* u) override;

  // Flushes every thread's cache, then delivers the report through the archive (to the
  // progress receiver without one).
  void reportIntermediateResults(int32_t status, int32_t count, const DesignStatus* statuses, const DesignVectorRef* xs,
                                 const DesignVectorRef* fs, const DesignVectorRef* cs,
                                 const DesignVectorRef* psis) override;
  // Flushes the calling thread's cache (never waiting), then asks the progress receiver.
  bool watch(bool flag = false, bool force = false) override;
  void reportFinalStatus(int32_t status) override;
  bool isInitialDesign(const Eigen::VectorXd& x) override;
  bool isInitialDesign(const double* x) const;

  // Sample statistics of an entry (for the deliveries).
  std::vector<double> objectivesUncertainty(const ArchiveEntry& entry) const;
  std::vector<double> constraintsUncertainty(const ArchiveEntry& entry) const;
  void addObjectivesSample(ArchiveEntry& entry, const double* x, int32_t n, const int32_t* mask) const;
  void addConstraintsSample(ArchiveEntry& entry, const double* x, const int32_t* mask) const;
  // Builds an entry of this layer (its statistics' initial state) without storing it.
  ArchiveEntry makeEntry(const double* design) const;

  // With stepped variables and constraints: the traits of the surrogate builder, flagging
  // the linear constraints (1) and −1 in both numeric fields; null otherwise.
  std::shared_ptr<SurrogateTraits> surrogateTraits() const;
  // The default training volume of a surrogate over count variables for the fraction of the
  // global phase, the fraction clamped to [0, 1] (NaN taken as 0).
  static size_t trainVolumeForFraction(const std::shared_ptr<OptionsList>& options, int count, double fraction);

  bool stochastic() const { return stochastic_; }
  const std::vector<double>& historyDesigns() const { return historyDesigns_; }
  // What an entry costs its thread's cache (its design, responses and statistics, and a
  // fixed share for the bookkeeping), and the number of entries of the calling thread's.
  uint64_t entryBytes() const;
  uint64_t cacheSize();
  const std::vector<double>& chanceThresholds() const { return chanceThresholds_; }

 protected:
  // At the snapped point; full requests are answered from the calling thread's cache and
  // stored there.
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
  // Orders the entries by their designs, which the index points to: each design is stored
  // once, in its entry.
  struct DesignLess {
    using is_transparent = void;
    bool operator()(const std::vector<double>* a, const std::vector<double>* b) const { return *a < *b; }
    bool operator()(const std::vector<double>* a, const std::vector<double>& b) const { return *a < b; }
    bool operator()(const std::vector<double>& a, const std::vector<double>* b) const { return a < *b; }
  };
  using EntryIndex = std::map<const std::vector<double>*, std::shared_ptr<ArchiveEntry>, DesignLess>;
  struct ThreadCache {
    std::mutex mutex;
    EntryIndex entries;       // exact keys
    std::vector<double> key;  // under the mutex: the point being looked up
    uint64_t generation = 0;
    bool dirty = false;
  };
  ThreadCache& threadCache();
  std::shared_ptr<ArchiveEntry> findOrCreateEntry(const std::vector<double>& design, ThreadCache& cache, bool& existed);
  // The caller holds the cache's mutex; flushes only when it gets layerLock (or holds it).
  bool flushThreadCache(ThreadCache& cache, bool final, bool lockHeld);
  // The caller holds the cache's mutex. A cache over its byte budget is flushed at once
  // (when layerLock is free), which delivers and drops its finished entries; not for a
  // stochastic problem, whose entries gather the statistics of their samples.
  void trimThreadCache(ThreadCache& cache);
  void refineCheapResponses(ArchiveEntry& entry, bool objectives);
  void flushAll(bool final, bool forceDirty);
  void deliver(int32_t status, int32_t count, const DesignStatus* statuses, const DesignVectorRef* xs,
               const DesignVectorRef* fs, const DesignVectorRef* cs, const DesignVectorRef* psis);
  std::vector<double> snapped(const double* x) const;
  bool fullRequest(const int32_t* mask, int32_t count) const;
  void evaluate(bool objectives, const double* x, const int32_t* xOffsets, double* out, const int32_t* outOffsets,
                int32_t count, const int32_t* mask, const SampleIteratorPtr& sample, int form);
  int32_t minimalSamples(const ArchiveEntry& entry, bool objectives, const std::vector<int32_t>& mask) const;
  bool complete(const ArchiveEntry& entry, bool objectives) const;

  int32_t sampleSizeMinimal_, sampleSizeMaximal_, querySize_;
  // Entries a thread's cache holds within its byte budget (cacheByteBudget).
  uint64_t maximalCacheEntries_ = 0;
  double cheapPrecision_;
  std::shared_ptr<UserProgressInterface> progress_;
  std::shared_ptr<ProblemArchiveInterface> archive_;
  bool stochastic_ = false;
  bool fullHistory_;
  bool deliverUndefined_;
  bool meanVariance_ = false;
  int32_t nx_ = 0, no_ = 0, nc_ = 0;
  std::vector<double> constraintsLower_, constraintsUpper_, chanceThresholds_;
  std::vector<int32_t> objectivesCheap_, constraintsCheap_, objectivesLinearity_, constraintsLinearity_;
  std::vector<int32_t> objectivesCheapGeneric_, constraintsCheapGeneric_;
  std::vector<double> initialGuess_;
  std::vector<double> historyDesigns_, historyObjectives_, historyConstraints_;
  std::vector<std::vector<double>> initialDesigns_;  // exactly sorted; "the same" is a scan
  std::shared_ptr<SteppedSupport> stepped_;

  uint64_t entrySerial_ = 0;  // guarded by entryLock_
  std::mutex entryLock_;
  qx::opt::SharedMutex layerLock_;
  std::mutex registryLock_;
  std::vector<std::shared_ptr<ThreadCache>> caches_;  // guarded by registryLock_
  PerThreadMap<std::shared_ptr<ThreadCache>> threadCaches_;
};

}  // namespace opt
}  // namespace qx
