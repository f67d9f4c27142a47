/*
 * Counts costly evaluations of a wrapped problem and, separately, presents a multi-objective
 * problem to a single-objective optimizer. The counting wrapper reads the declared costs at
 * construction, forwards each evaluation to the base class and afterwards decides from the mask
 * whether the counter grows. The criterion view evaluates the full objective vector, returns one
 * scalar from it and stores the vector in an archive. When the nested optimizer reports designs,
 * that archive is searched first, so vectors already computed during evaluation need no second
 * evaluation.
 */
#include "opt/global/UserProblemWrapper.h"

#include "opt/common/OptException.h"
#include "opt/solverapi/SBOCriterionInterface.h"

#include <Eigen/Core>
#include <boost/thread/locks.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <utility>

namespace qx::opt {

namespace {

// Largest finite single-precision value, held as a double; it bounds what finiteValue() accepts.
constexpr double kFltMax = 3.4028234663852886e38;

// The declared costs of count responses: empty when none is expensive; a value other than
// 0 and 1 throws InvalidProblem with the text.
std::vector<int32_t> readCosts(int32_t count, const std::function<void(int32_t*)>& define, const char* text) {
  // With no responses define is not called at all, so the problem never gets a pointer to an empty
  // buffer.
  if (count <= 0) return {};
  std::vector<int32_t> costs(size_t(count), 0);
  define(costs.data());
  int64_t sum = 0;
  // Each entry is tested before it is added, so a pair such as -1 and 1 cannot cancel into a sum
  // of zero and pass as all cheap.
  for (const int32_t c : costs) {
    if (c != 0 && c != 1) throw InvalidProblem(text);
    sum += c;
  }
  // An empty result lets count() leave at its first test when no response is expensive.
  if (sum == 0) costs.clear();
  return costs;
}

// Stricter than std::isfinite: 1e39 is a finite double but exceeds the single-precision range and
// is rejected, as are NaN and the infinities.
bool finiteValue(double v) { return std::isfinite(v) && std::fabs(v) <= kFltMax; }

}  // namespace

UserProblemWrapper::UserProblemWrapper(std::shared_ptr<UserProblemInterface> problem,
                                       std::shared_ptr<UserProgressInterface> watcher)
    : ProblemWrapper(std::move(problem)), watcher_(std::move(watcher)) {
  // The lambdas capture this but run only inside readCosts(), after the base class has set
  // wrappedProblem_. An exception here leaves no wrapper constructed.
  objectivesCosts_ = readCosts(
      wrappedProblem_->objectivesCount(), [this](int32_t* c) { wrappedProblem_->defineObjectivesCosts(c); },
      "FATAL: incorrect objectives cost definition");
  constraintsCosts_ = readCosts(
      wrappedProblem_->constraintsCount(), [this](int32_t* c) { wrappedProblem_->defineConstraintsCosts(c); },
      "FATAL: incorrect constraints cost definition");
}

// Adds evaluations once if at least one requested response is expensive, however many of them are.
// With costs {0, 1}, the mask {1, 0} gives minima 0 and 0 and adds nothing, while {0, 1} gives 1
// and a batch of 5 adds 5.
void UserProblemWrapper::count(bool objectives, const int32_t* mask, int32_t evaluations) {
  const std::vector<int32_t>& costs = objectives ? objectivesCosts_ : constraintsCosts_;
  if (costs.empty() || evaluations <= 0) return;
  // A null mask requests every response, and costs is non-empty only when one of them is
  // expensive, so no scan is needed.
  bool expensive = !mask;
  // The absolute value makes a negative mask entry count as requested; min() is then positive only
  // where the entry is both requested and expensive.
  for (size_t i = 0; mask && i < costs.size() && !expensive; ++i) expensive = std::min(std::abs(mask[i]), costs[i]) > 0;
  if (!expensive) return;
  // Only the counter needs the lock: the cost vectors are filled in the constructor and just read
  // afterwards.
  std::lock_guard<qx::opt::SharedMutex> lock(objectives ? objectivesLock_ : constraintsLock_);
  (objectives ? expensiveObjectivesEvaluations_ : expensiveConstraintsEvaluations_) += evaluations;
}

void UserProblemWrapper::evaluateKindRepeated(bool objectives, const double* x, double* out,
                                              const int32_t* outOffsets, SampleIteratorPtr sample, int32_t count,
                                              const int32_t* mask) {
  ProblemWrapper::evaluateKindRepeated(objectives, x, out, outOffsets, std::move(sample), count, mask);
  // Counting follows the forwarded call, so an evaluation that throws is not counted. The this->
  // is required because the parameter count hides the method of the same name.
  this->count(objectives, mask, count);
}

void UserProblemWrapper::evaluateKindBatch(bool objectives, const double* x, const int32_t* xOffsets, double* out,
                                           const int32_t* outOffsets, int32_t count, const int32_t* mask,
                                           SampleIteratorPtr sample) {
  ProblemWrapper::evaluateKindBatch(objectives, x, xOffsets, out, outOffsets, count, mask, std::move(sample));
  this->count(objectives, mask, count);
}

void UserProblemWrapper::evaluateKind(bool objectives, const double* x, double* out, const int32_t* mask,
                                      SampleIteratorPtr sample) {
  ProblemWrapper::evaluateKind(objectives, x, out, mask, std::move(sample));
  count(objectives, mask, 1);
}

void UserProblemWrapper::reportIntermediateResults(int32_t, int32_t, const DesignStatus*, const DesignVectorRef*,
                                                   const DesignVectorRef*, const DesignVectorRef*,
                                                   const DesignVectorRef*) {}

bool UserProblemWrapper::watch(bool flag, bool) { return watcher_ ? watcher_->watch(flag, false) : true; }

int64_t UserProblemWrapper::expensiveObjectivesEvaluations() const {
  boost::shared_lock<qx::opt::SharedMutex> lock(objectivesLock_);
  return expensiveObjectivesEvaluations_;
}
int64_t UserProblemWrapper::expensiveConstraintsEvaluations() const {
  boost::shared_lock<qx::opt::SharedMutex> lock(constraintsLock_);
  return expensiveConstraintsEvaluations_;
}

// Members are initialized in declaration order, which puts variablesCount_ before evaluated_,
// whose constructor uses it. The counts are read through wrappedProblem_ because the problem
// parameter has already been moved from.
SBOCriterionProblem::SBOCriterionProblem(std::shared_ptr<UserProblemInterface> problem,
                                         std::shared_ptr<UserProgressInterface> watcher,
                                         std::shared_ptr<SBOCriterionInterface> criterion)
    : ProblemWrapper(std::move(problem)),
      watcher_(std::move(watcher)),
      criterion_(std::move(criterion)),
      variablesCount_(wrappedProblem_->variablesCount()),
      wrappedObjectivesCount_(wrappedProblem_->objectivesCount()),
      evaluated_(std::make_shared<LightDesignArchive>(variablesCount_, 100000, 1000)) {}

void SBOCriterionProblem::remember(const double* x, const double* f) {
  DesignArchiveEntry entry(Eigen::Map<const Eigen::VectorXd>(x, variablesCount_),
                           Eigen::Map<const Eigen::VectorXd>(f, wrappedObjectivesCount_), Eigen::VectorXd());
  // Once the archive is full, further designs are dropped; a later report of such a design falls
  // back to its reported value or to a new evaluation.
  if (evaluated_->size() < evaluated_->capacity()) evaluated_->insert(entry);
}

double SBOCriterionProblem::criterionValue(const double* f) const {
  return criterion_->mean(Eigen::Map<const Eigen::VectorXd>(f, wrappedObjectivesCount_), nullptr);
}

// The qualified call selects the interface's own version and bypasses any override in
// ProblemWrapper; the other methods written this way do the same.
void SBOCriterionProblem::defineVariablesResolution(double* r) { UserProblemInterface::defineVariablesResolution(r); }
void SBOCriterionProblem::defineVariablesTolerance(double* t) { UserProblemInterface::defineVariablesTolerance(t); }
int32_t SBOCriterionProblem::steppedLevelsCount(int32_t v) { return UserProblemInterface::steppedLevelsCount(v); }
void SBOCriterionProblem::defineSteppedLevels(int32_t v, double* levels) {
  UserProblemInterface::defineSteppedLevels(v, levels);
}
SampleIteratorPtr SBOCriterionProblem::initialSampleIterator() { return nullptr; }

unsigned SBOCriterionProblem::defineInitialGuesses(double* x, double* values, double* c) {
  // The first call passes null buffers to learn the number of guesses, which sizes f for the
  // second call.
  const unsigned count = wrappedProblem_->defineInitialGuesses(nullptr, nullptr, nullptr);
  if (!x) return count;
  const size_t K = size_t(std::max(wrappedObjectivesCount_, 0));
  // NaN marks objectives the problem leaves unset. Such a guess fails the finiteValue() test below
  // and its entry in values stays as the caller had it.
  std::vector<double> f(size_t(count) * K, std::nan(""));
  const unsigned result = wrappedProblem_->defineInitialGuesses(x, f.empty() ? nullptr : f.data(), c);
  if (values) {
    // The smaller of the two counts keeps the reads within f, which was sized from the first call.
    for (unsigned i = 0; i < std::min(count, result); ++i) {
      const double* fi = f.data() + size_t(i) * K;
      if (std::all_of(fi, fi + K, finiteValue)) values[i] = criterionValue(fi);
    }
  }
  return result;
}

void SBOCriterionProblem::defineObjectivesTolerances(double* t) { UserProblemInterface::defineObjectivesTolerances(t); }
void SBOCriterionProblem::defineObjectivesLinearity(int32_t* linearity) {
  linearity[0] = ExternalUserProblemEnums::GENERIC;
}
void SBOCriterionProblem::defineObjectivesCosts(int32_t* costs) { costs[0] = ExternalUserProblemEnums::CHEAP; }
void SBOCriterionProblem::defineObjectivesUncertainties(int32_t* u) {
  UserProblemInterface::defineObjectivesUncertainties(u);
}
void SBOCriterionProblem::defineConstraintsCosts(int32_t* costs) {
  std::fill(costs, costs + std::max(wrappedProblem_->constraintsCount(), 0), int32_t(ExternalUserProblemEnums::CHEAP));
}
void SBOCriterionProblem::defineConstraintsTolerances(double* t) {
  UserProblemInterface::defineConstraintsTolerances(t);
}
void SBOCriterionProblem::defineConstraintsUncertainties(int32_t* u) {
  UserProblemInterface::defineConstraintsUncertainties(u);
}

bool SBOCriterionProblem::evaluateKindUncertainty(bool, const double*, double*, const int32_t*) { return false; }

void SBOCriterionProblem::evaluateKindRepeated(bool objectives, const double* x, double* out,
                                               const int32_t* outOffsets, SampleIteratorPtr sample, int32_t count,
                                               const int32_t* mask) {
  // Thrown before anything is evaluated; only constraints can be repeated through this view.
  if (objectives) throw UnsupportedProblem("Stochastic problems are NOT supported");
  ProblemWrapper::evaluateKindRepeated(false, x, out, outOffsets, std::move(sample), count, mask);
}

void SBOCriterionProblem::evaluateKindBatch(bool objectives, const double* x, const int32_t* xOffsets, double* out,
                                            const int32_t* outOffsets, int32_t count, const int32_t* mask,
                                            SampleIteratorPtr sample) {
  if (!objectives) {
    ProblemWrapper::evaluateKindBatch(false, x, xOffsets, out, outOffsets, count, mask, std::move(sample));
    return;
  }
  if (count <= 0) return;
  const int32_t K = wrappedObjectivesCount_;
  // The wrapped problem writes whole objective vectors into this scratch buffer, since out has
  // room for just one criterion value per design. With K = 3 and count = 2 the offsets are {0, 3},
  // and the two results go to out[outOffsets[0]] and out[outOffsets[1]].
  std::vector<double> f(size_t(K) * size_t(count), 0.0);
  std::vector<int32_t> offsets(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) offsets[size_t(i)] = i * K;
  // The null mask requests all objectives whatever the caller's mask says, because the criterion
  // needs the complete vector.
  wrappedProblem_->evaluateObjectivesBatch(x, xOffsets, f.data(), offsets.data(), count, nullptr, std::move(sample));
  for (int32_t i = 0; i < count; ++i) {
    out[outOffsets[i]] = criterionValue(f.data() + size_t(i) * size_t(K));
    remember(x + xOffsets[i], f.data() + size_t(i) * size_t(K));
  }
}

void SBOCriterionProblem::evaluateKind(bool objectives, const double* x, double* out, const int32_t* mask,
                                       SampleIteratorPtr sample) {
  if (!objectives) {
    ProblemWrapper::evaluateKind(false, x, out, mask, std::move(sample));
    return;
  }
  std::vector<double> f(size_t(std::max(wrappedObjectivesCount_, 0)), 0.0);
  wrappedProblem_->evaluateObjectives(x, f.data(), nullptr, std::move(sample));
  out[0] = criterionValue(f.data());
  remember(x, f.data());
}

void SBOCriterionProblem::evaluateKindGradients(bool objectives, const double* x, int32_t* nonZeros, int32_t* rows,
                                                int32_t* columns, double* values, const int32_t* mask,
                                                SampleIteratorPtr sample) {
  if (!objectives) {
    ProblemWrapper::evaluateKindGradients(false, x, nonZeros, rows, columns, values, mask, std::move(sample));
    return;
  }
  // Reports an empty gradient for the criterion; rows, columns and values are left untouched.
  if (nonZeros) *nonZeros = 0;
}

// Fills each entry's objectives from the first source that works: the vector stored during
// evaluation, the reported criterion value, or a new evaluation of the wrapped problem.
void SBOCriterionProblem::reportIntermediateResults(int32_t status, int32_t count, const DesignStatus* statuses,
                                                    const DesignVectorRef* xs, const DesignVectorRef* fs,
                                                    const DesignVectorRef* cs, const DesignVectorRef*) {
  status_ = status;
  if (!archive_) archive_ = std::make_shared<LightDesignArchive>(variablesCount_, 100000, 1000);
  const int32_t m = wrappedProblem_->constraintsCount();
  const int32_t K = std::max(wrappedObjectivesCount_, 1);
  for (int32_t i = 0; i < count; ++i) {
    if (statuses && statuses[i].kind == DesignStatus::INFEASIBLE) continue;
    // The size must match exactly, since the map below reads variablesCount_ values from the
    // pointer.
    if (!xs || xs[i].size != variablesCount_ || !xs[i].values) continue;
    DesignArchiveEntry entry;
    entry.x = Eigen::Map<const Eigen::VectorXd>(xs[i].values, variablesCount_);
    if (m > 0 && cs && cs[i].values && cs[i].size == m) entry.c = Eigen::Map<const Eigen::VectorXd>(cs[i].values, m);
    // At least one element exists even with no wrapped objectives, so f[0] can be written. With K
    // = 3 and a reported value of 0.5, the entry becomes {0.5, 0, 0}.
    entry.f = Eigen::VectorXd::Zero(K);
    DesignArchiveEntry known;
    if (evaluated_->findPoint(known, entry) && known.f.size() == wrappedObjectivesCount_) {
      entry.f = known.f;
    } else if (fs && fs[i].values && fs[i].size >= 1 && finiteValue(fs[i].values[0])) {
      // The reported objective of this problem is the criterion itself.
      entry.f[0] = fs[i].values[0];
    } else {
      std::vector<double> f(size_t(std::max(wrappedObjectivesCount_, 0)), 0.0);
      wrappedProblem_->evaluateObjectives(entry.x.data(), f.data(), nullptr, nullptr);
      // Storing the new vector lets a later report of the same design find it instead of
      // evaluating again.
      remember(entry.x.data(), f.data());
      entry.f = Eigen::Map<const Eigen::VectorXd>(f.data(), wrappedObjectivesCount_);
    }
    if (archive_->size() < archive_->capacity()) archive_->insert(entry);
  }
}

bool SBOCriterionProblem::watch(bool flag, bool) { return watcher_ ? watcher_->watch(flag, false) : true; }

}  // namespace qx::opt
