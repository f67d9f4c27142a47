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

constexpr double kFltMax = 3.4028234663852886e38;

// The declared costs of count responses: empty when none is expensive; a value other than
// 0 and 1 throws InvalidProblem with the text.
std::vector<int32_t> readCosts(int32_t count, const std::function<void(int32_t*)>& define, const char* text) {
  if (count <= 0) return {};
  std::vector<int32_t> costs(size_t(count), 0);
  define(costs.data());
  int64_t sum = 0;
  for (const int32_t c : costs) {
    if (c != 0 && c != 1) throw InvalidProblem(text);
    sum += c;
  }
  if (sum == 0) costs.clear();
  return costs;
}

bool finiteValue(double v) { return std::isfinite(v) && std::fabs(v) <= kFltMax; }

}  // namespace

UserProblemWrapper::UserProblemWrapper(std::shared_ptr<UserProblemInterface> problem,
                                       std::shared_ptr<UserProgressInterface> watcher)
    : problem_(std::move(problem)), watcher_(std::move(watcher)) {
  objectivesCosts_ = readCosts(
      problem_->objectivesCount(), [this](int32_t* c) { problem_->defineObjectivesCosts(c); },
      "FATAL: incorrect objectives cost definition");
  constraintsCosts_ = readCosts(
      problem_->constraintsCount(), [this](int32_t* c) { problem_->defineConstraintsCosts(c); },
      "FATAL: incorrect constraints cost definition");
}

bool UserProblemWrapper::asksExpensive(const std::vector<int32_t>& costs, const int32_t* mask) {
  if (costs.empty()) return false;
  if (!mask) return true;
  for (size_t i = 0; i < costs.size(); ++i) {
    if (std::min(std::abs(mask[i]), costs[i]) > 0) return true;
  }
  return false;
}

int32_t UserProblemWrapper::variablesCount() { return problem_->variablesCount(); }
void UserProblemWrapper::defineVariablesTypes(int32_t* types) { problem_->defineVariablesTypes(types); }
bool UserProblemWrapper::isIntegerRelaxed() { return problem_->isIntegerRelaxed(); }
void UserProblemWrapper::defineVariablesResolution(double* r) { problem_->defineVariablesResolution(r); }
void UserProblemWrapper::defineVariablesTolerance(double* t) { problem_->defineVariablesTolerance(t); }
void UserProblemWrapper::defineBounds(double* lower, double* upper) { problem_->defineBounds(lower, upper); }
bool UserProblemWrapper::defineInitialGuess(double* x) { return problem_->defineInitialGuess(x); }
unsigned UserProblemWrapper::defineInitialGuesses(double* x, double* f, double* c) {
  return problem_->defineInitialGuesses(x, f, c);
}
int32_t UserProblemWrapper::steppedLevelsCount(int32_t v) { return problem_->steppedLevelsCount(v); }
void UserProblemWrapper::defineSteppedLevels(int32_t v, double* levels) { problem_->defineSteppedLevels(v, levels); }
SampleIteratorPtr UserProblemWrapper::initialSampleIterator() { return problem_->initialSampleIterator(); }

int32_t UserProblemWrapper::objectivesCount() { return problem_->objectivesCount(); }
void UserProblemWrapper::defineObjectivesTolerances(double* t) { problem_->defineObjectivesTolerances(t); }
void UserProblemWrapper::defineObjectivesLinearity(int32_t* l) { problem_->defineObjectivesLinearity(l); }
void UserProblemWrapper::defineObjectivesCosts(int32_t* c) { problem_->defineObjectivesCosts(c); }
void UserProblemWrapper::defineObjectivesUncertainties(int32_t* u) { problem_->defineObjectivesUncertainties(u); }

int32_t UserProblemWrapper::constraintsCount() { return problem_->constraintsCount(); }
void UserProblemWrapper::defineConstraintsBounds(double* l, double* u) { problem_->defineConstraintsBounds(l, u); }
void UserProblemWrapper::defineConstraintsLinearity(int32_t* l) { problem_->defineConstraintsLinearity(l); }
void UserProblemWrapper::defineConstraintsCosts(int32_t* c) { problem_->defineConstraintsCosts(c); }
void UserProblemWrapper::defineConstraintsTypes(int32_t* t, double* thresholds) {
  problem_->defineConstraintsTypes(t, thresholds);
}
void UserProblemWrapper::defineConstraintsTolerances(double* t) { problem_->defineConstraintsTolerances(t); }
void UserProblemWrapper::defineConstraintsUncertainties(int32_t* u) { problem_->defineConstraintsUncertainties(u); }

bool UserProblemWrapper::evaluateObjectivesUncertainty(const double* x, double* out, const int32_t* mask) {
  return problem_->evaluateObjectivesUncertainty(x, out, mask);
}
bool UserProblemWrapper::evaluateConstraintsUncertainty(const double* x, double* out, const int32_t* mask) {
  return problem_->evaluateConstraintsUncertainty(x, out, mask);
}
bool UserProblemWrapper::querySupport() { return problem_->querySupport(); }

void UserProblemWrapper::evaluateObjectivesRepeated(const double* x, double* out, const int32_t* outOffsets,
                                                    SampleIteratorPtr sample, int32_t count, const int32_t* mask) {
  problem_->evaluateObjectivesRepeated(x, out, outOffsets, std::move(sample), count, mask);
  if (asksExpensive(objectivesCosts_, mask)) {
    std::lock_guard<boost::shared_mutex> lock(objectivesLock_);
    expensiveObjectivesEvaluations_ += std::max(count, 0);
  }
}
void UserProblemWrapper::evaluateObjectivesBatch(const double* x, const int32_t* xOffsets, double* out,
                                                 const int32_t* outOffsets, int32_t count, const int32_t* mask,
                                                 SampleIteratorPtr sample) {
  problem_->evaluateObjectivesBatch(x, xOffsets, out, outOffsets, count, mask, std::move(sample));
  if (asksExpensive(objectivesCosts_, mask)) {
    std::lock_guard<boost::shared_mutex> lock(objectivesLock_);
    expensiveObjectivesEvaluations_ += std::max(count, 0);
  }
}
void UserProblemWrapper::evaluateObjectives(const double* x, double* out, const int32_t* mask,
                                            SampleIteratorPtr sample) {
  problem_->evaluateObjectives(x, out, mask, std::move(sample));
  if (asksExpensive(objectivesCosts_, mask)) {
    std::lock_guard<boost::shared_mutex> lock(objectivesLock_);
    ++expensiveObjectivesEvaluations_;
  }
}
void UserProblemWrapper::evaluateObjectivesGradients(const double* x, int32_t* nonZeros, int32_t* rows,
                                                     int32_t* columns, double* values, const int32_t* mask,
                                                     SampleIteratorPtr sample) {
  problem_->evaluateObjectivesGradients(x, nonZeros, rows, columns, values, mask, std::move(sample));
}
void UserProblemWrapper::evaluateConstraintsRepeated(const double* x, double* out, const int32_t* outOffsets,
                                                     SampleIteratorPtr sample, int32_t count, const int32_t* mask) {
  problem_->evaluateConstraintsRepeated(x, out, outOffsets, std::move(sample), count, mask);
  if (asksExpensive(constraintsCosts_, mask)) {
    std::lock_guard<boost::shared_mutex> lock(constraintsLock_);
    expensiveConstraintsEvaluations_ += std::max(count, 0);
  }
}
void UserProblemWrapper::evaluateConstraintsBatch(const double* x, const int32_t* xOffsets, double* out,
                                                  const int32_t* outOffsets, int32_t count, const int32_t* mask,
                                                  SampleIteratorPtr sample) {
  problem_->evaluateConstraintsBatch(x, xOffsets, out, outOffsets, count, mask, std::move(sample));
  if (asksExpensive(constraintsCosts_, mask)) {
    std::lock_guard<boost::shared_mutex> lock(constraintsLock_);
    expensiveConstraintsEvaluations_ += std::max(count, 0);
  }
}
void UserProblemWrapper::evaluateConstraints(const double* x, double* out, const int32_t* mask,
                                             SampleIteratorPtr sample) {
  problem_->evaluateConstraints(x, out, mask, std::move(sample));
  if (asksExpensive(constraintsCosts_, mask)) {
    std::lock_guard<boost::shared_mutex> lock(constraintsLock_);
    ++expensiveConstraintsEvaluations_;
  }
}
void UserProblemWrapper::evaluateConstraintsGradients(const double* x, int32_t* nonZeros, int32_t* rows,
                                                      int32_t* columns, double* values, const int32_t* mask,
                                                      SampleIteratorPtr sample) {
  problem_->evaluateConstraintsGradients(x, nonZeros, rows, columns, values, mask, std::move(sample));
}

void UserProblemWrapper::reportIntermediateResults(int32_t, int32_t, const DesignStatus*, const DesignVectorRef*,
                                                   const DesignVectorRef*, const DesignVectorRef*,
                                                   const DesignVectorRef*) {}

bool UserProblemWrapper::watch(bool flag, bool) { return watcher_ ? watcher_->watch(flag, false) : true; }

int64_t UserProblemWrapper::expensiveObjectivesEvaluations() const {
  boost::shared_lock<boost::shared_mutex> lock(objectivesLock_);
  return expensiveObjectivesEvaluations_;
}
int64_t UserProblemWrapper::expensiveConstraintsEvaluations() const {
  boost::shared_lock<boost::shared_mutex> lock(constraintsLock_);
  return expensiveConstraintsEvaluations_;
}

SBOCriterionProblem::SBOCriterionProblem(std::shared_ptr<UserProblemInterface> problem,
                                         std::shared_ptr<UserProgressInterface> watcher,
                                         std::shared_ptr<SBOCriterionInterface> criterion)
    : problem_(std::move(problem)),
      watcher_(std::move(watcher)),
      criterion_(std::move(criterion)),
      variablesCount_(problem_->variablesCount()),
      wrappedObjectivesCount_(problem_->objectivesCount()) {}

double SBOCriterionProblem::criterionValue(const double* f) const {
  return criterion_->mean(Eigen::Map<const Eigen::VectorXd>(f, wrappedObjectivesCount_), nullptr);
}

void SBOCriterionProblem::defineVariablesTypes(int32_t* types) { problem_->defineVariablesTypes(types); }
void SBOCriterionProblem::defineBounds(double* lower, double* upper) { problem_->defineBounds(lower, upper); }
bool SBOCriterionProblem::defineInitialGuess(double* x) { return problem_->defineInitialGuess(x); }
bool SBOCriterionProblem::querySupport() { return problem_->querySupport(); }

unsigned SBOCriterionProblem::defineInitialGuesses(double* x, double* values, double* c) {
  const unsigned count = problem_->defineInitialGuesses(nullptr, nullptr, nullptr);
  if (!x) return count;
  const size_t K = size_t(std::max(wrappedObjectivesCount_, 0));
  std::vector<double> f(size_t(count) * K, std::nan(""));
  const unsigned result = problem_->defineInitialGuesses(x, f.empty() ? nullptr : f.data(), c);
  if (values) {
    for (unsigned i = 0; i < std::min(count, result); ++i) {
      const double* fi = f.data() + size_t(i) * K;
      if (std::all_of(fi, fi + K, finiteValue)) values[i] = criterionValue(fi);
    }
  }
  return result;
}

void SBOCriterionProblem::defineObjectivesLinearity(int32_t* linearity) { linearity[0] = ExternalUserProblemEnums::GENERIC; }
void SBOCriterionProblem::defineObjectivesCosts(int32_t* costs) { costs[0] = 0; }

int32_t SBOCriterionProblem::constraintsCount() { return problem_->constraintsCount(); }
void SBOCriterionProblem::defineConstraintsBounds(double* l, double* u) { problem_->defineConstraintsBounds(l, u); }
void SBOCriterionProblem::defineConstraintsLinearity(int32_t* l) { problem_->defineConstraintsLinearity(l); }
void SBOCriterionProblem::defineConstraintsTypes(int32_t* t, double* thresholds) {
  problem_->defineConstraintsTypes(t, thresholds);
}
void SBOCriterionProblem::defineConstraintsCosts(int32_t* costs) {
  std::fill(costs, costs + std::max(problem_->constraintsCount(), 0), 0);
}

void SBOCriterionProblem::evaluateObjectives(const double* x, double* out, const int32_t*, SampleIteratorPtr sample) {
  std::vector<double> f(size_t(std::max(wrappedObjectivesCount_, 0)), 0.0);
  problem_->evaluateObjectives(x, f.data(), nullptr, std::move(sample));
  out[0] = criterionValue(f.data());
}

void SBOCriterionProblem::evaluateObjectivesBatch(const double* x, const int32_t* xOffsets, double* out,
                                                  const int32_t* outOffsets, int32_t count, const int32_t*,
                                                  SampleIteratorPtr sample) {
  if (count <= 0) return;
  const int32_t K = wrappedObjectivesCount_;
  std::vector<double> f(size_t(K) * size_t(count), 0.0);
  std::vector<int32_t> offsets(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) offsets[size_t(i)] = i * K;
  problem_->evaluateObjectivesBatch(x, xOffsets, f.data(), offsets.data(), count, nullptr, std::move(sample));
  for (int32_t i = 0; i < count; ++i) out[outOffsets[i]] = criterionValue(f.data() + size_t(i) * size_t(K));
}

void SBOCriterionProblem::evaluateObjectivesRepeated(const double*, double*, const int32_t*, SampleIteratorPtr,
                                                     int32_t, const int32_t*) {
  throw UnsupportedProblem("Stochastic problems are NOT supported");
}

void SBOCriterionProblem::evaluateObjectivesGradients(const double*, int32_t* nonZeros, int32_t*, int32_t*, double*,
                                                      const int32_t*, SampleIteratorPtr) {
  if (nonZeros) *nonZeros = 0;
}

void SBOCriterionProblem::evaluateConstraintsRepeated(const double* x, double* out, const int32_t* outOffsets,
                                                      SampleIteratorPtr sample, int32_t count, const int32_t* mask) {
  problem_->evaluateConstraintsRepeated(x, out, outOffsets, std::move(sample), count, mask);
}
void SBOCriterionProblem::evaluateConstraintsBatch(const double* x, const int32_t* xOffsets, double* out,
                                                   const int32_t* outOffsets, int32_t count, const int32_t* mask,
                                                   SampleIteratorPtr sample) {
  problem_->evaluateConstraintsBatch(x, xOffsets, out, outOffsets, count, mask, std::move(sample));
}
void SBOCriterionProblem::evaluateConstraints(const double* x, double* out, const int32_t* mask,
                                              SampleIteratorPtr sample) {
  problem_->evaluateConstraints(x, out, mask, std::move(sample));
}
void SBOCriterionProblem::evaluateConstraintsGradients(const double* x, int32_t* nonZeros, int32_t* rows,
                                                       int32_t* columns, double* values, const int32_t* mask,
                                                       SampleIteratorPtr sample) {
  problem_->evaluateConstraintsGradients(x, nonZeros, rows, columns, values, mask, std::move(sample));
}

void SBOCriterionProblem::reportIntermediateResults(int32_t status, int32_t count, const DesignStatus* statuses,
                                                    const DesignVectorRef* xs, const DesignVectorRef* fs,
                                                    const DesignVectorRef* cs, const DesignVectorRef*) {
  status_ = status;
  if (!archive_) archive_ = std::make_shared<LightDesignArchive>(variablesCount_, 100000, 1000);
  const int32_t m = problem_->constraintsCount();
  const int32_t K = std::max(wrappedObjectivesCount_, 1);
  for (int32_t i = 0; i < count; ++i) {
    if (statuses && statuses[i].kind == DesignStatus::INFEASIBLE) continue;
    if (!xs || xs[i].size != variablesCount_ || !xs[i].values) continue;
    DesignArchiveEntry entry;
    entry.x = Eigen::Map<const Eigen::VectorXd>(xs[i].values, variablesCount_);
    if (m > 0 && cs && cs[i].values && cs[i].size == m) entry.c = Eigen::Map<const Eigen::VectorXd>(cs[i].values, m);
    entry.f = Eigen::VectorXd::Zero(K);
    // The reported objective of this problem is the criterion itself.
    if (fs && fs[i].values && fs[i].size >= 1 && finiteValue(fs[i].values[0])) {
      entry.f[0] = fs[i].values[0];
    } else {
      evaluateObjectives(entry.x.data(), entry.f.data(), nullptr, nullptr);
    }
    if (archive_->size() < archive_->capacity()) archive_->insert(entry);
  }
}

bool SBOCriterionProblem::watch(bool flag, bool) { return watcher_ ? watcher_->watch(flag, false) : true; }

}  // namespace qx::opt
