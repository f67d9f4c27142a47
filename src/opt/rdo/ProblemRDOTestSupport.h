/*
 * Replaces the random side of a design problem with a predictable one, so that a test can work out
 * the expected statistics by hand. A test appends responses to the fake and calls make on an
 * RDOSetup, which wraps the fake in a ProblemRDO. The fake answers the questions about counts,
 * costs and bounds from parallel vectors filled by its add methods. Each evaluation reads the
 * index from the iterator it is handed, passes xi(index) to the unmasked responses and logs the
 * index, so a test can check afterwards how the realizations were shared out.
 */
#pragma once
// A stochastic user problem for the tests of the robust design problem: realization k of the
// random parameter is xi(k) of a caller's sequence; each response is a caller's function of
// the design and the realization. Records which realizations every evaluation used.

#include "opt/common/UserProblemInterface.h"
#include "opt/rdo/ProblemRDO.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace qx::opt::testing {

class IndexIterator : public SampleIteratorInterface {
 public:
  void advance() override { ++index; }
  SampleIteratorPtr clone() const override { return std::make_shared<IndexIterator>(); }
  // Position in the realization sequence, counted from 0; the fake reads it directly to select
  // xi(index).
  uint64_t index = 0;
};

class FakeStochasticProblem : public UserProblemInterface {
 public:
  using Response = std::function<double(const double* x, double xi)>;

  int n = 1;
  bool stochastic = true;
  // Empty means type 0 for every variable; otherwise it needs at least n entries.
  std::vector<int32_t> variableTypes;
  // The realizations; index k past the end repeats the sequence.
  std::function<double(uint64_t)> xi = [](uint64_t k) { return static_cast<double>(k); };

  std::vector<Response> objectives;
  // Parallel to objectives: entry i of each vector describes response i, so add through
  // addObjective to keep the lengths equal.
  std::vector<int32_t> objectiveCosts, objectiveLinearity;
  std::vector<double> objectiveTolerances;

  std::vector<Response> constraints;
  std::vector<double> lower, upper, thresholds;
  std::vector<int32_t> constraintCosts, constraintTypes, constraintLinearity;
  // When true, defineConstraintsBounds returns without writing, and the caller's arrays keep what
  // they held.
  bool leaveBoundsUnset = false;

  // Atomic because the threads test evaluates from several workers at once. Each counts calls, not
  // responses: one call with two objectives adds 1.
  std::atomic<int> objectiveCalls{0}, constraintCalls{0};
  // (realization index, 0 for objectives or 1 for constraints) of every evaluation.
  std::vector<std::pair<uint64_t, int>> used;
  // Guards used while evaluations run; a test may read used without it once its workers have been
  // joined.
  std::mutex usedLock;

  void addObjective(Response f, int cost, int linearity = 2, double tolerance = 0.0) {
    objectives.push_back(std::move(f));
    objectiveCosts.push_back(cost);
    objectiveLinearity.push_back(linearity);
    objectiveTolerances.push_back(tolerance);
  }
  void addConstraint(Response g, double l, double u, int cost, int type = 0, double threshold = -1.0,
                     int linearity = 2) {
    constraints.push_back(std::move(g));
    lower.push_back(l), upper.push_back(u), constraintCosts.push_back(cost), constraintTypes.push_back(type);
    thresholds.push_back(threshold), constraintLinearity.push_back(linearity);
  }

  int32_t variablesCount() override { return n; }
  void defineVariablesTypes(int32_t* types) override {
    for (int i = 0; i < n; ++i) types[i] = variableTypes.empty() ? 0 : variableTypes[i];
  }
  void defineBounds(double* l, double* u) override {
    for (int i = 0; i < n; ++i) l[i] = -10, u[i] = 10;
  }
  SampleIteratorPtr initialSampleIterator() override {
    // A null iterator is how the fake presents itself as a problem without a random parameter.
    return stochastic ? std::make_shared<IndexIterator>() : nullptr;
  }
  int32_t objectivesCount() override { return static_cast<int32_t>(objectives.size()); }
  void defineObjectivesTolerances(double* t) override { std::copy(objectiveTolerances.begin(), objectiveTolerances.end(), t); }
  void defineObjectivesLinearity(int32_t* l) override { std::copy(objectiveLinearity.begin(), objectiveLinearity.end(), l); }
  void defineObjectivesCosts(int32_t* c) override { std::copy(objectiveCosts.begin(), objectiveCosts.end(), c); }
  int32_t constraintsCount() override { return static_cast<int32_t>(constraints.size()); }
  void defineConstraintsBounds(double* l, double* u) override {
    if (leaveBoundsUnset) return;
    std::copy(lower.begin(), lower.end(), l);
    std::copy(upper.begin(), upper.end(), u);
  }
  void defineConstraintsLinearity(int32_t* l) override {
    std::copy(constraintLinearity.begin(), constraintLinearity.end(), l);
  }
  void defineConstraintsCosts(int32_t* c) override { std::copy(constraintCosts.begin(), constraintCosts.end(), c); }
  void defineConstraintsTypes(int32_t* types, double* t) override {
    std::copy(constraintTypes.begin(), constraintTypes.end(), types);
    std::copy(thresholds.begin(), thresholds.end(), t);
  }

  // Entries whose mask is 0 are left untouched, so a test can prefill out and see which were
  // written; a null mask selects all.
  void evaluateObjectives(const double* x, double* out, const int32_t* mask, SampleIteratorPtr sample) override {
    ++objectiveCalls;
    const uint64_t k = index(sample, 0);
    for (size_t i = 0; i < objectives.size(); ++i) {
      // xi is called afresh for each response and outside the lock, so it must give the same value
      // for the same k and tolerate concurrent calls.
      if (!mask || mask[i]) out[i] = objectives[i](x, xi(k));
    }
  }
  void evaluateConstraints(const double* x, double* out, const int32_t* mask, SampleIteratorPtr sample) override {
    ++constraintCalls;
    const uint64_t k = index(sample, 1);
    for (size_t i = 0; i < constraints.size(); ++i) {
      if (!mask || mask[i]) out[i] = constraints[i](x, xi(k));
    }
  }

 private:
  // Needs a non-null sample. The reference cast throws std::bad_cast for an iterator of another
  // type, so a mix-up ends the call instead of logging a wrong index.
  uint64_t index(const SampleIteratorPtr& sample, int kind) {
    const uint64_t k = dynamic_cast<IndexIterator&>(*sample).index;
    std::lock_guard<std::mutex> lock(usedLock);
    used.emplace_back(k, kind);
    return k;
  }
};

// The robust problem over the fake with the usual arguments; the sizes and the budget as given.
struct RDOSetup {
  int concurrency = 1;
  int querySize = 1;
  int sampleMinimal = 2;
  int sampleMaximal = 10;
  // With 0 the evaluation tests still draw their samples, so 0 does not mean that nothing may be
  // drawn.
  int budget = 0;
  double regulatorInitial = 0.1;
  double regulatorMinimal = 0.01;
  double constraintsTolerance = 1e-6;
  double cheapPrecision = 1e-12;
  EnumWrapper<StochasticProblemTypeEnum> type = STOCHASTIC_PROBLEM_DEFAULT;
  std::shared_ptr<ProblemRDO::Traits> traits;
  std::shared_ptr<UserProgressInterface> progress;
  LoggerPtr logger;

  // Leaves the setup unchanged, so one setup can be adjusted and used for several problems; each
  // call creates a new problem with its own entry configuration.
  std::shared_ptr<ProblemRDO> make(const std::shared_ptr<UserProblemInterface>& problem) const {
    return std::make_shared<ProblemRDO>(nullptr, logger, nullptr, problem, progress, traits, type, concurrency,
                                        querySize, sampleMinimal, sampleMaximal, budget, regulatorInitial,
                                        regulatorMinimal, constraintsTolerance, cheapPrecision, nullptr,
                                        std::make_shared<RDOArchiveEntryConfig>(nullptr), nullptr);
  }
};

}  // namespace qx::opt::testing
