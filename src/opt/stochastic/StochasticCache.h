#pragma once
// A store of the expensive responses of a stochastic problem, keyed by (design, position of
// the realization in the sample stream). The stochastic solver asks again and again for the
// same designs at the same realizations as its sample grows; the cache asks the wrapped
// problem only for what it never computed: a batch sends its misses in one batch call, a
// repeated evaluation one repeated call per run of consecutive missing realizations.
//
// Only requests that come with an iterator the cache issued (EnumeratedSampleIterator,
// from initialSampleIterator) and that want at least one expensive response go through the
// store; the others pass to the wrapped problem. A served request evaluates every response
// of its kind and writes them all, whatever its mask. Undefined values are returned but not
// stored. The expensive flags are taken from the cost queries that pass through the cache.
//
// Any thread may evaluate. Lock order: the cache's lock, then an iterator's, then the
// archive's own.

#include "opt/common/LightDesignArchive.h"
#include "opt/problem/ProblemWrapper.h"

#include "opt/common/SharedMutex.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qx::opt {

class StochasticCache : public ProblemWrapper {
 public:
  // An iterator that counts the realizations it has passed. The wrapped problem only sees
  // its inner iterator, locked for the evaluation.
  class EnumeratedSampleIterator : public SampleIteratorInterface {
   public:
    // Over a clone of source, at position 0.
    explicit EnumeratedSampleIterator(const SampleIteratorInterface& source);

    void advance() override;
    // A new iterator over the same stream at position 0.
    SampleIteratorPtr clone() const override;
    uint64_t position() const;
    // Locks the iterator until releaseEvaluation and returns the inner iterator. Throws when
    // an earlier failed evaluation left the iterator unusable.
    SampleIteratorPtr lockForEvaluation();
    // Adds count to the position and unlocks.
    void releaseEvaluation(uint32_t count);
    // Unlocks after a failed evaluation, the position unchanged: the inner iterator, which
    // the failure may have moved anywhere, is rebuilt at the position (or, when that fails,
    // the iterator is marked unusable).
    void abandonEvaluation();

   private:
    SampleIteratorPtr origin_;    // never advanced: the source of rebuilt inner iterators
    SampleIteratorPtr iterator_;  // null once unusable
    uint64_t position_ = 0;
    mutable qx::opt::SharedMutex mutex_;
    std::unique_ptr<boost::unique_lock<qx::opt::SharedMutex>> evaluationLock_;
  };

  StochasticCache(std::shared_ptr<UserProblemInterface> problem, double filteringFactor);
  ~StochasticCache() override;

  // The most initial designs offered (below 1: no limit).
  void setGuessesVolume(int32_t volume);

  int32_t variablesCount() override { return variablesCount_; }
  int32_t objectivesCount() override { return objectivesCount_; }
  int32_t constraintsCount() override { return constraintsCount_; }
  void defineObjectivesCosts(int32_t* costs) override;
  void defineConstraintsCosts(int32_t* costs) override;
  // Not forwarded: the interface's defaults.
  void defineObjectivesUncertainties(int32_t* uncertain) override;
  void defineConstraintsUncertainties(int32_t* uncertain) override;
  SampleIteratorPtr initialSampleIterator() override;
  // The designs at which every objective and every constraint was stored at one
  // realization, thinned by the filtering factor; the value outputs are not written.
  unsigned defineInitialGuesses(double* x, double* f, double* c) override;

 protected:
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
  // The enumerated iterator of a request served through the store, else null.
  EnumeratedSampleIterator* cacheable(bool objectives, const int32_t* mask, const SampleIteratorPtr& sample) const;
  int32_t count(bool objectives) const { return objectives ? objectivesCount_ : constraintsCount_; }
  DesignArchiveEntry key(const double* x, uint64_t position) const;
  // The stored values of the kind at the key; false when there are none.
  bool lookup(bool objectives, const DesignArchiveEntry& key, double* out) const;
  // Stores the values when they are defined and the store is below capacity; the caller
  // holds the cache's lock exclusively.
  void store(bool objectives, DesignArchiveEntry key, const double* values);

  const int32_t variablesCount_;
  const int32_t objectivesCount_;
  const int32_t constraintsCount_;
  const double filteringFactor_;
  int32_t guessesVolume_ = -1;
  std::vector<int32_t> expensiveObjectives_;
  std::vector<int32_t> expensiveConstraints_;
  std::shared_ptr<LightDesignArchive> archive_;
  mutable qx::opt::SharedMutex mutex_;
};

}  // namespace qx::opt
