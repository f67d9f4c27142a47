/*
 * Answers evaluation requests from an archive whose points are a design with the sample position
 * appended as one more coordinate. cacheable first decides between a plain pass-through and a
 * lookup; misses go to the wrapped problem through withInner, which swaps the counting iterator
 * for its inner one, and the results come back through store. Stores run under the cache's mutex
 * held exclusively, and an iterator stays locked from lockForEvaluation until releaseEvaluation or
 * abandonEvaluation. The same archive later supplies the complete designs as initial guesses.
 */
#include "opt/stochastic/StochasticCache.h"

#include "opt/common/Numerics.h"

#include <boost/thread/locks.hpp>

#include <stdexcept>
#include <utility>

namespace qx::opt {

namespace {

// Limits both the store and the list of guesses built from it.
constexpr int32_t kArchiveCapacity = 100000;
constexpr int32_t kArchiveChunk = 1000;

using SharedLock = boost::shared_lock<qx::opt::SharedMutex>;
using UniqueLock = boost::unique_lock<qx::opt::SharedMutex>;
using UpgradeLock = boost::upgrade_lock<qx::opt::SharedMutex>;

// Runs call with the inner iterator of an enumerated one (or with sample itself otherwise),
// moving the enumerated iterator by advanced afterwards; a failure unlocks it unmoved.
template <class Call>
void withInner(const SampleIteratorPtr& sample, StochasticCache::EnumeratedSampleIterator* enumerated,
               uint32_t advanced, Call&& call) {
  // Null means a foreign iterator or none at all; either goes to the wrapped problem as it came.
  if (!enumerated) {
    call(sample);
    return;
  }
  // Stays outside the try: when this throws, no evaluation lock is held, so abandonEvaluation must
  // not run.
  SampleIteratorPtr inner = enumerated->lockForEvaluation();
  try {
    call(inner);
  } catch (...) {
    enumerated->abandonEvaluation();
    throw;
  }
  // The count is what the call itself moved the inner iterator by: 0 for single, batch and
  // gradient calls, the repeat count for a repeated one. A wrong count would file later values
  // under the wrong realization.
  enumerated->releaseEvaluation(advanced);
}

// The result is borrowed from sample and lives no longer than it. An empty pointer gives null,
// like a foreign iterator.
StochasticCache::EnumeratedSampleIterator* enumeratedOf(const SampleIteratorPtr& sample) {
  return dynamic_cast<StochasticCache::EnumeratedSampleIterator*>(sample.get());
}

// Collects the designs of the entries that hold every objective and every constraint.
class GuessesVisitor : public DesignArchiveVisitorInterface {
 public:
  GuessesVisitor(int32_t n, int32_t k, int32_t m) : n_(n), k_(k), m_(m), designs_(n, kArchiveCapacity, kArchiveChunk) {}
  void visit(const DesignArchiveEntry& entry) override {
    // A stored x has n + 1 numbers, the last being the position. An entry filled for one kind only
    // fails the size test of the other kind.
    if (entry.x.size() != n_ + 1 || entry.f.size() != k_ || entry.c.size() != m_) return;
    if (designs_.size() >= designs_.capacity()) return;
    // Drops the position, so (1.0, 0) is offered as the design (1.0).
    DesignArchiveEntry design(Eigen::VectorXd(entry.x.head(n_)));
    designs_.insert(design);
  }
  LightDesignArchive& designs() { return designs_; }

 private:
  const int32_t n_, k_, m_;
  LightDesignArchive designs_;
};

}  // namespace

// --- EnumeratedSampleIterator

StochasticCache::EnumeratedSampleIterator::EnumeratedSampleIterator(const SampleIteratorInterface& source)
    : origin_(source.clone()), iterator_(origin_->clone()) {}

void StochasticCache::EnumeratedSampleIterator::advance() {
  UniqueLock lock(mutex_);
  if (!iterator_) throw std::runtime_error("Sample iterator is unusable after a failed evaluation");
  // Moves before counting, so an advance that throws is not counted.
  iterator_->advance();
  ++position_;
}

// Starts from origin_, so the clone of an iterator at position 6 is at 0 again. origin_ does not
// change after construction, which is why no lock is taken.
SampleIteratorPtr StochasticCache::EnumeratedSampleIterator::clone() const {
  return std::make_shared<EnumeratedSampleIterator>(*origin_);
}

uint64_t StochasticCache::EnumeratedSampleIterator::position() const {
  SharedLock lock(mutex_);
  return position_;
}

SampleIteratorPtr StochasticCache::EnumeratedSampleIterator::lockForEvaluation() {
  // Held in a local first: a throw on the next line then releases the mutex, and evaluationLock_
  // is written only by the thread that owns it.
  auto lock = std::make_unique<UniqueLock>(mutex_);
  if (!iterator_) throw std::runtime_error("Sample iterator is unusable after a failed evaluation");
  evaluationLock_ = std::move(lock);
  return iterator_;
}

void StochasticCache::EnumeratedSampleIterator::releaseEvaluation(uint32_t count) {
  // Still under the evaluation lock, so the reset has to come last.
  position_ += count;
  evaluationLock_.reset();
}

void StochasticCache::EnumeratedSampleIterator::abandonEvaluation() {
  // Runs inside withInner's catch block, so nothing may escape, or it would replace the failure
  // being rethrown. At position 6 the rebuild is a fresh clone and six advances.
  try {
    SampleIteratorPtr rebuilt = origin_->clone();
    for (uint64_t i = 0; i < position_; ++i) rebuilt->advance();
    iterator_ = std::move(rebuilt);
  } catch (...) {
    iterator_.reset();
  }
  evaluationLock_.reset();
}

// --- StochasticCache

StochasticCache::StochasticCache(std::shared_ptr<UserProblemInterface> problem, double filteringFactor)
    : ProblemWrapper(problem),
      variablesCount_(problem->variablesCount()),
      objectivesCount_(problem->objectivesCount()),
      constraintsCount_(problem->constraintsCount()),
      filteringFactor_(filteringFactor),
      expensiveObjectives_(objectivesCount_, 0),
      expensiveConstraints_(constraintsCount_, 0),
      archive_(std::make_shared<LightDesignArchive>(variablesCount_ + 1, kArchiveCapacity, kArchiveChunk)) {}

StochasticCache::~StochasticCache() = default;

void StochasticCache::setGuessesVolume(int32_t volume) {
  UniqueLock lock(mutex_);
  guessesVolume_ = volume;
}

// Flags are only ever raised. They start at 0, so until the costs have been asked for through the
// cache, no request is cacheable.
void StochasticCache::defineObjectivesCosts(int32_t* costs) {
  ProblemWrapper::defineObjectivesCosts(costs);
  for (int32_t i = 0; i < objectivesCount_; ++i)
    if (costs[i] == ExternalUserProblemEnums::EXPENSIVE) expensiveObjectives_[i] = 1;
}

void StochasticCache::defineConstraintsCosts(int32_t* costs) {
  ProblemWrapper::defineConstraintsCosts(costs);
  for (int32_t i = 0; i < constraintsCount_; ++i)
    if (costs[i] == ExternalUserProblemEnums::EXPENSIVE) expensiveConstraints_[i] = 1;
}

void StochasticCache::defineObjectivesUncertainties(int32_t* uncertain) {
  UserProblemInterface::defineObjectivesUncertainties(uncertain);
}

void StochasticCache::defineConstraintsUncertainties(int32_t* uncertain) {
  UserProblemInterface::defineConstraintsUncertainties(uncertain);
}

bool StochasticCache::evaluateKindUncertainty(bool, const double*, double*, const int32_t*) { return false; }

SampleIteratorPtr StochasticCache::initialSampleIterator() {
  const SampleIteratorPtr source = ProblemWrapper::initialSampleIterator();
  // Without a stream of the wrapped problem there is nothing to enumerate: its requests pass through.
  if (!source) return source;
  return std::make_shared<EnumeratedSampleIterator>(*source);
}

// With flags {1, 0, 0}, the mask {0, 1, 1} wants cheap responses only and gives null, while {1, 0,
// 0} or a null mask gives the iterator.
StochasticCache::EnumeratedSampleIterator* StochasticCache::cacheable(bool objectives, const int32_t* mask,
                                                                      const SampleIteratorPtr& sample) const {
  EnumeratedSampleIterator* enumerated = enumeratedOf(sample);
  if (!enumerated) return nullptr;
  const auto& flags = objectives ? expensiveObjectives_ : expensiveConstraints_;
  bool any = false;
  for (std::size_t i = 0; i < flags.size(); ++i)
    if (flags[i] > 0 && (!mask || mask[i] != 0)) any = true;
  return any ? enumerated : nullptr;
}

DesignArchiveEntry StochasticCache::key(const double* x, uint64_t position) const {
  Eigen::VectorXd coordinates(variablesCount_ + 1);
  for (int32_t i = 0; i < variablesCount_; ++i) coordinates[i] = x[i];
  // The position becomes an ordinary coordinate, exact as a double up to 2^53.
  coordinates[variablesCount_] = double(position);
  return DesignArchiveEntry(coordinates);
}

bool StochasticCache::lookup(bool objectives, const DesignArchiveEntry& key, double* out) const {
  DesignArchiveEntry found;
  if (!archive_->findPoint(found, key)) return false;
  const Eigen::VectorXd& values = objectives ? found.f : found.c;
  const int32_t k = count(objectives);
  // The point can exist with values of the other kind only; that is a miss here.
  if (values.size() != k) return false;
  for (int32_t i = 0; i < k; ++i) out[i] = values[i];
  return true;
}

void StochasticCache::store(bool objectives, DesignArchiveEntry entry, const double* values) {
  const int32_t k = count(objectives);
  Eigen::VectorXd v(k);
  for (int32_t i = 0; i < k; ++i) v[i] = values[i];
  // An undefined realization is returned to the caller but never stored.
  if (!Numerics::isFinite(values, k)) return;
  (objectives ? entry.f : entry.c) = v;
  // A full store refuses everything, also the second kind of a point it already has; the caller
  // still gets its values.
  if (archive_->size() < archive_->capacity()) archive_->insertIfNotFull(entry);
}

void StochasticCache::evaluateKind(bool objectives, const double* x, double* out, const int32_t* mask,
                                   SampleIteratorPtr sample) {
  EnumeratedSampleIterator* enumerated = cacheable(objectives, mask, sample);
  if (!enumerated) {
    withInner(sample, enumeratedOf(sample), 0,
              [&](const SampleIteratorPtr& s) { ProblemWrapper::evaluateKind(objectives, x, out, mask, s); });
    return;
  }
  const DesignArchiveEntry entry = key(x, enumerated->position());
  // Upgrade ownership admits shared readers but no second upgrader, so two threads in this method
  // cannot compute the same missing value side by side. It becomes exclusive only for the store.
  UpgradeLock upgrade(mutex_);
  if (lookup(objectives, entry, out)) return;
  // The null mask asks for all responses, because a stored entry must be complete for its kind.
  withInner(sample, enumerated, 0,
            [&](const SampleIteratorPtr& s) { ProblemWrapper::evaluateKind(objectives, x, out, nullptr, s); });
  boost::upgrade_to_unique_lock<qx::opt::SharedMutex> unique(upgrade);
  store(objectives, entry, out);
}

void StochasticCache::evaluateKindBatch(bool objectives, const double* x, const int32_t* xOffsets, double* out,
                                        const int32_t* outOffsets, int32_t count, const int32_t* mask,
                                        SampleIteratorPtr sample) {
  EnumeratedSampleIterator* enumerated = cacheable(objectives, mask, sample);
  if (!enumerated) {
    withInner(sample, enumeratedOf(sample), 0, [&](const SampleIteratorPtr& s) {
      ProblemWrapper::evaluateKindBatch(objectives, x, xOffsets, out, outOffsets, count, mask, s);
    });
    return;
  }
  // Misses are kept as offsets into the caller's own arrays, so results land in place. If the
  // second of the designs at x offsets {0, 1, 2} is known, missingX is {0, 2} and, with outputs at
  // {0, 3, 6}, missingOut is {0, 6}.
  std::vector<int32_t> missingX, missingOut;
  {
    const uint64_t position = enumerated->position();
    // Covers the lookups only and is gone before the wrapped problem is called.
    SharedLock lock(mutex_);
    for (int32_t i = 0; i < count; ++i) {
      if (lookup(objectives, key(x + xOffsets[i], position), out + outOffsets[i])) continue;
      missingX.push_back(xOffsets[i]);
      missingOut.push_back(outOffsets[i]);
    }
  }
  if (missingX.empty()) return;
  withInner(sample, enumerated, 0, [&](const SampleIteratorPtr& s) {
    ProblemWrapper::evaluateKindBatch(objectives, x, missingX.data(), out, missingOut.data(), int32_t(missingX.size()),
                                      nullptr, s);
  });
  const uint64_t position = enumerated->position();
  for (std::size_t j = 0; j < missingX.size(); ++j) {
    // Taken anew for each entry, so other threads can get in between.
    UniqueLock lock(mutex_);
    store(objectives, key(x + missingX[j], position), out + missingOut[j]);
  }
}

void StochasticCache::evaluateKindRepeated(bool objectives, const double* x, double* out, const int32_t* outOffsets,
                                           SampleIteratorPtr sample, int32_t count, const int32_t* mask) {
  EnumeratedSampleIterator* enumerated = cacheable(objectives, mask, sample);
  if (!enumerated) {
    withInner(sample, enumeratedOf(sample), uint32_t(std::max(count, 0)), [&](const SampleIteratorPtr& s) {
      ProblemWrapper::evaluateKindRepeated(objectives, x, out, outOffsets, s, count, mask);
    });
    return;
  }
  // Read before the loop, which moves the iterator.
  const uint64_t start = enumerated->position();
  struct Run {
    int32_t first, length;
  };
  // Stretches of missing realizations, counted from start. With start 2, count 5 and only
  // realization 4 stored, the runs are {0, 2} and {3, 2}: two calls, beginning at realizations 2
  // and 5.
  std::vector<Run> runs;
  for (int32_t j = 0; j < count; ++j) {
    if (!lookup(objectives, key(x, start + uint64_t(j)), out + outOffsets[j])) {
      if (!runs.empty() && runs.back().first + runs.back().length == j)
        ++runs.back().length;
      else
        runs.push_back({j, 1});
    }
    // The caller's iterator moves past hits and misses alike; the evaluations below use another
    // one.
    enumerated->advance();
  }
  if (runs.empty()) return;
  // The clone begins at position 0 and is walked forward to each run. Runs are in ascending order,
  // so it need not go back.
  const SampleIteratorPtr walker = enumerated->clone();
  auto* walking = enumeratedOf(walker);
  for (const Run& run : runs) {
    while (walking->position() < start + uint64_t(run.first)) walking->advance();
    withInner(walker, walking, uint32_t(run.length), [&](const SampleIteratorPtr& s) {
      ProblemWrapper::evaluateKindRepeated(objectives, x, out, outOffsets + run.first, s, run.length, nullptr);
    });
    // Each realization gets its own key, so later single or batch requests can find it.
    for (int32_t k = 0; k < run.length; ++k) {
      UniqueLock lock(mutex_);
      store(objectives, key(x, start + uint64_t(run.first + k)), out + outOffsets[run.first + k]);
    }
  }
}

void StochasticCache::evaluateKindGradients(bool objectives, const double* x, int32_t* nonZeros, int32_t* rows,
                                            int32_t* columns, double* values, const int32_t* mask,
                                            SampleIteratorPtr sample) {
  // Gradients are not stored, but the iterator still has to be unwrapped for the wrapped problem.
  withInner(sample, enumeratedOf(sample), 0, [&](const SampleIteratorPtr& s) {
    ProblemWrapper::evaluateKindGradients(objectives, x, nonZeros, rows, columns, values, mask, s);
  });
}

unsigned StochasticCache::defineInitialGuesses(double* x, double*, double*) {
  GuessesVisitor visitor(variablesCount_, objectivesCount_, constraintsCount_);
  UniqueLock lock(mutex_);
  archive_->accept(&visitor);
  LightDesignArchive& designs = visitor.designs();
  if (designs.size() == 0) return 0;
  // Thinning works on the visitor's copies; the store keeps its entries. The distance scales with
  // the mean distance between the designs, and 0 stands for no limit on their number.
  designs.thin(designs.meanDistance() * filteringFactor_, guessesVolume_ < 1 ? 0 : guessesVolume_, nullptr);
  const unsigned number = unsigned(designs.size());
  if (x) {
    DesignArchiveEntry design;
    // Takes entry 0 and removes it until none is left, writing x row by row. With x null only the
    // number is returned, which callers use to size their budgets.
    for (unsigned row = 0; designs.getEntry(0, design); ++row) {
      for (int32_t i = 0; i < variablesCount_; ++i) x[std::size_t(row) * variablesCount_ + i] = design.x[i];
      designs.remove(design);
    }
  }
  return number;
}

}  // namespace qx::opt
