/*
 * Fakes a caller's problem whose answers come from simple formulas, and captures log output, so
 * that a test can compare what a layer returns with what it asked for. A test sets the public
 * fields of the fake, hands it to the code under test, then reads the counters, masks and points
 * it gathered. Value evaluations record their mask and point first and only then fail or answer,
 * so failed calls are counted too. The recorded lists are guarded by a mutex and the evaluation
 * counters are atomic; the configuration is read without a lock and must stay unchanged while
 * evaluations run.
 */
#pragma once
// Test helpers of the user-side problem layer: a configurable fake of the caller's problem
// that records what it is asked, and a logger binding that keeps the lines logged on the
// calling thread.

#include "opt/common/CommonTestSupport.h"
#include "opt/common/LoggerManager.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/common/UserProblemInterface.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qx {
namespace opt {
namespace testing {

// Default lower bound of each constraint; with the default upper bound 0, constraint j asks for
// x_0 ≤ j.
constexpr double kBigBound = 3.4028234663852886e38;

// A sample source whose clones share nothing: each counts its own advances.
class CountingSampleIterator : public SampleIteratorInterface {
 public:
  void advance() override { ++position; }
  // The clone starts at position 0 and does not take over the source's position: after three
  // advances the source stands at 3 and its new clone at 0.
  std::shared_ptr<SampleIteratorInterface> clone() const override { return std::make_shared<CountingSampleIterator>(); }
  int position = 0;
};

// A caller's problem described by its public members. Objective j at x is
// (j + 1) · Σ x_i² + j, constraint j is x_0 − j, both with uncertainty 0.1 · (j + 1);
// every evaluation is counted and its mask recorded. The problem fails (answers 0) while
// fail is set, and leaves the responses in unwritten as they are.
class FakeProblem : public ExternalUserProblemInterface {
 public:
  // The arguments only size the vectors and set the two counts. A test that changes nObj or nCon
  // later must resize the matching vectors as well, because the define methods copy whole vectors
  // into the caller's arrays.
  explicit FakeProblem(int32_t n = 2, int32_t objectives = 2, int32_t constraints = 1)
      : types(size_t(n), 0),
        lower(size_t(n), -10.0),
        upper(size_t(n), 10.0),
        resolution(size_t(n), 0.0),
        tolerance(size_t(n), 0.0),
        nObj(objectives),
        nCon(constraints),
        constraintLower(size_t(constraints), -kBigBound),
        constraintUpper(size_t(constraints), 0.0),
        constraintTolerance(size_t(constraints), 0.0),
        objectiveLinearity(size_t(objectives), 2),
        constraintLinearity(size_t(constraints), 2),
        objectiveCosts(size_t(objectives), 0),
        constraintCosts(size_t(constraints), 0),
        objectiveUncertain(size_t(objectives), 0),
        constraintUncertain(size_t(constraints), 0),
        constraintTypes(size_t(constraints), 0),
        thresholds(size_t(constraints), 0.0) {}

  // Static and uncounted, so a test can compute the expected value without disturbing the records.
  // For x = (1, 2) the sum is 5, which gives 5 for objective 0 and 2 · 5 + 1 = 11 for objective 1.
  static double objective(int32_t j, const double* x, int32_t n) {
    double s = 0;
    for (int32_t i = 0; i < n; ++i) s += x[i] * x[i];
    return (j + 1) * s + j;
  }
  // Reads x[0] alone, so the problem needs at least one variable once it has constraints; x_0 = 3
  // gives 2 for constraint 1.
  static double constraint(int32_t j, const double* x) { return x[0] - j; }

  // Design space.
  int32_t variablesCount() override { return int32_t(types.size()); }
  void defineVariablesTypes(int32_t* t) override { std::copy(types.begin(), types.end(), t); }
  bool isIntegerRelaxed() override { return integerRelaxed; }
  void defineVariablesResolution(double* r) override { std::copy(resolution.begin(), resolution.end(), r); }
  void defineVariablesTolerance(double* t) override { std::copy(tolerance.begin(), tolerance.end(), t); }
  void defineBounds(double* l, double* u) override {
    std::copy(lower.begin(), lower.end(), l);
    std::copy(upper.begin(), upper.end(), u);
  }
  bool defineInitialGuess(double* x) override {
    // Without a guess the caller's array is left untouched and false is the only sign of it.
    if (guess.empty()) return false;
    std::copy(guess.begin(), guess.end(), x);
    return true;
  }
  unsigned defineInitialGuesses(double* x, double* f, double* c) override {
    const size_t rows = guesses.size();
    // A null x asks for the number of guesses alone, so a caller can size its arrays before a
    // second call. Rows are packed one after another: with two variables, guess 2 starts at x + 4.
    if (x) {
      for (size_t r = 0; r < rows; ++r) {
        std::copy(guesses[r].begin(), guesses[r].end(), x + r * types.size());
        // There may be fewer objective rows than guesses; the rows of f beyond them keep what the
        // caller put there.
        if (f && r < guessObjectives.size()) {
          std::copy(guessObjectives[r].begin(), guessObjectives[r].end(), f + r * size_t(nObj));
        }
      }
    }
    (void)c;
    return unsigned(rows);
  }
  int32_t steppedLevelsCount(int32_t variable) override {
    const auto found = levels.find(variable);
    // A variable without an entry in levels reports 0, and defineSteppedLevels must not be called
    // for it, since its lookup throws on a missing key.
    return found == levels.end() ? 0 : int32_t(found->second.size());
  }
  void defineSteppedLevels(int32_t variable, double* out) override {
    const auto& l = levels.at(variable);
    std::copy(l.begin(), l.end(), out);
  }
  SampleIteratorPtr initialSampleIterator() override {
    // Each call makes a new iterator at position 0, so two callers never advance the same one.
    return withSamples ? std::make_shared<CountingSampleIterator>() : nullptr;
  }

  // Objectives and constraints.
  int32_t objectivesCount() override { return nObj; }
  void defineObjectivesTolerances(double* t) override { std::fill(t, t + nObj, 0.01); }
  void defineObjectivesLinearity(int32_t* l) override {
    std::copy(objectiveLinearity.begin(), objectiveLinearity.end(), l);
  }
  void defineObjectivesCosts(int32_t* c) override { std::copy(objectiveCosts.begin(), objectiveCosts.end(), c); }
  void defineObjectivesUncertainties(int32_t* u) override {
    std::copy(objectiveUncertain.begin(), objectiveUncertain.end(), u);
  }
  int32_t constraintsCount() override { return nCon; }
  void defineConstraintsBounds(double* l, double* u) override {
    std::copy(constraintLower.begin(), constraintLower.end(), l);
    std::copy(constraintUpper.begin(), constraintUpper.end(), u);
  }
  void defineConstraintsLinearity(int32_t* l) override {
    std::copy(constraintLinearity.begin(), constraintLinearity.end(), l);
  }
  void defineConstraintsCosts(int32_t* c) override { std::copy(constraintCosts.begin(), constraintCosts.end(), c); }
  void defineConstraintsTypes(int32_t* t, double* th) override {
    std::copy(constraintTypes.begin(), constraintTypes.end(), t);
    std::copy(thresholds.begin(), thresholds.end(), th);
  }
  void defineConstraintsTolerances(double* t) override {
    std::copy(constraintTolerance.begin(), constraintTolerance.end(), t);
  }
  void defineConstraintsUncertainties(int32_t* u) override {
    std::copy(constraintUncertain.begin(), constraintUncertain.end(), u);
  }

  // Evaluations.
  int evaluateObjectives(const double* x, double* out, double* uncertainties, const int32_t* mask,
                         SampleIteratorPtr sample) override {
    // Recording and counting come before the test of fail, so a test can see which calls were made
    // even when they all failed.
    record(objectiveMasks, mask, nObj, x);
    ++objectiveCalls;
    if (fail) return 0;
    for (int32_t j = 0; j < nObj; ++j) {
      // A null mask asks for all objectives. A skipped entry keeps the caller's value, so a marker
      // placed there beforehand shows that nothing was written. Only the keys of unwritten count;
      // the mapped number is ignored.
      if ((mask && !mask[j]) || unwritten.count(j)) continue;
      out[j] = objective(j, x, int32_t(types.size()));
      if (uncertainties) uncertainties[j] = 0.1 * (j + 1);
    }
    // Counts successful calls that came with a sample. The sample is neither advanced nor used in
    // the values.
    if (sample) ++sampledCalls;
    return 1;
  }
  int evaluateObjectivesBatch(const double* x, const int32_t* xOffsets, double* out, double* uncertainties,
                              const int32_t* outOffsets, int32_t count, const int32_t* mask,
                              SampleIteratorPtr sample) override {
    ++objectiveBatches;
    // This list has no lock, unlike the masks and points, so batches must come from one thread at
    // a time.
    batchSizes.push_back(count);
    bool all = true;
    for (int32_t i = 0; i < count; ++i) {
      // The evaluation stands left of the && so that it runs for every point; with the operands
      // swapped, the first failure would skip the rest. Each point goes through
      // evaluateObjectives, so a batch of three adds three to objectiveCalls and one to
      // objectiveBatches.
      all = evaluateObjectives(x + xOffsets[i], out + outOffsets[i],
                               uncertainties ? uncertainties + outOffsets[i] : nullptr, mask, sample) != 0 &&
            all;
    }
    return all;
  }
  int evaluateObjectivesGradients(const double* x, int32_t* nonZeros, int32_t* rows, int32_t* columns, double* values,
                                  const int32_t*, SampleIteratorPtr) override {
    ++gradientCalls;
    *nonZeros = int32_t(gradientRows.size());
    // Rows, columns and values are each optional, so the pattern's size can be asked for first and
    // the arrays filled by a later call. The mask is ignored: the whole pattern is always given.
    if (rows) std::copy(gradientRows.begin(), gradientRows.end(), rows);
    if (columns) std::copy(gradientColumns.begin(), gradientColumns.end(), columns);
    // An entry with row 1 and column 0 at x_0 = 3 gives 2 · 2 · 3 = 12.
    if (values) {
      // The derivative of objective r in variable c.
      for (size_t e = 0; e < gradientRows.size(); ++e) values[e] = 2.0 * (gradientRows[e] + 1) * x[gradientColumns[e]];
    }
    // Unlike the value evaluations, a failing gradient call has already filled its outputs when it
    // answers 0.
    return fail ? 0 : 1;
  }
  int evaluateConstraints(const double* x, double* out, double* uncertainties, const int32_t* mask,
                          SampleIteratorPtr) override {
    // Same order as for the objectives: record, count, then fail. The point goes into the list
    // shared with the objectives.
    record(constraintMasks, mask, nCon, x);
    ++constraintCalls;
    if (fail) return 0;
    for (int32_t j = 0; j < nCon; ++j) {
      if (mask && !mask[j]) continue;
      out[j] = constraint(j, x);
      if (uncertainties) uncertainties[j] = 0.1 * (j + 1);
    }
    return 1;
  }

  // Progress.
  void reportIntermediateResults(int32_t status, int32_t count, const DesignStatus*, const DesignVectorRef* xs,
                                 const DesignVectorRef*, const DesignVectorRef*, const DesignVectorRef*) override {
    reportedStatuses.push_back(status);
    // Statuses pile up over all reports, while the designs are those of the latest report only,
    // copied out of the caller's arrays.
    reportedDesigns.clear();
    for (int32_t i = 0; i < count; ++i) reportedDesigns.emplace_back(xs[i].values, xs[i].values + xs[i].size);
  }
  bool watch(bool, bool) override {
    ++watchCalls;
    return watchAnswer;
  }
  EnumWrapper<LoggingAppenderTypeEnum> type() const override { return LoggingAppenderTypeEnum::ApiLogger; }
  // Lines sent to the problem as a logger are dropped; CapturedLog is the means to inspect log
  // text.
  void append(EnumWrapper<LoggingLevelEnum>, const std::string&) override {}

  // Returns a copy made under the lock, so the caller can walk it while evaluations go on. A call
  // without a mask appears as all ones.
  std::vector<std::vector<int32_t>> masks(bool objectives) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return objectives ? objectiveMasks : constraintMasks;
  }
  // Holds objective and constraint points together in order of recording, so its indices match
  // those of masks() only when a single kind was evaluated.
  std::vector<std::vector<double>> points() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return evaluatedPoints;
  }

  // Its length is the number of variables; the bounds, resolution and tolerance must have the same
  // length.
  std::vector<int32_t> types;
  std::vector<double> lower, upper, resolution, tolerance;
  bool integerRelaxed = false;
  std::map<int32_t, std::vector<double>> levels;
  int32_t nObj, nCon;
  std::vector<double> constraintLower, constraintUpper, constraintTolerance;
  std::vector<int32_t> objectiveLinearity, constraintLinearity, objectiveCosts, constraintCosts;
  std::vector<int32_t> objectiveUncertain, constraintUncertain, constraintTypes;
  std::vector<double> thresholds;
  // Parallel lists with one entry per gradient element. They must be equally long, since the
  // length of the rows drives the loop over both.
  std::vector<int32_t> gradientRows, gradientColumns;
  std::vector<double> guess;
  std::vector<std::vector<double>> guesses, guessObjectives;
  std::map<int32_t, int> unwritten;  // objectives left unwritten
  bool withSamples = false;
  // Atomic, so a test can switch it while other threads evaluate.
  std::atomic<bool> fail{false};
  bool watchAnswer = true;

  std::atomic<int> objectiveCalls{0}, constraintCalls{0}, objectiveBatches{0}, gradientCalls{0}, sampledCalls{0};
  int watchCalls = 0;
  std::vector<int32_t> batchSizes;
  std::vector<int32_t> reportedStatuses;
  std::vector<std::vector<double>> reportedDesigns;

 private:
  void record(std::vector<std::vector<int32_t>>& into, const int32_t* mask, int32_t count, const double* x) {
    std::lock_guard<std::mutex> lock(mutex_);
    into.emplace_back(count, 1);
    // The all-ones row just added stands for a null mask and is overwritten when there is one.
    if (mask) into.back().assign(mask, mask + count);
    evaluatedPoints.emplace_back(x, x + types.size());
  }
  // Mutable because the const readers lock it too.
  mutable std::mutex mutex_;
  std::vector<std::vector<int32_t>> objectiveMasks, constraintMasks;
  std::vector<std::vector<double>> evaluatedPoints;
};

// An option list with the options the problem layer reads, at their usual defaults.
inline std::shared_ptr<OptionsList> problemLayerOptions() {
  // Built once, on the first call, and shared by every list; each call still returns an
  // OptionsList of its own.
  static const auto registry = std::make_shared<const Registry>([](Registry& r) {
    r.registerOption<int>("/Algorithms/SolverRDO/sample_size_minimal", 4);
    r.registerOption<int>("/Algorithms/SolverRDO/sample_size_maximal", 64);
    r.registerOption<double>("/Algorithms/SolverRDO/cheap_precision", 0.01);
    r.registerOption<int>("/Adapters/query_size", 512);
    r.registerOption<int>("/Adapters/maximal_concurrency", 1);
  });
  return std::make_shared<OptionsList>(registry);
}

// Binds a fresh logger manager to the calling thread for the test's life, with every line
// kept by one appender.
class CapturedLog {
 public:
  CapturedLog()
      : manager_(std::make_shared<LoggerManager>()),
        binding_(manager_),
        appender_(std::make_shared<RecordingAppender>()) {
    // Done in the body because appender_ is the last member to be built.
    manager_->setSingleAppender(appender_);
  }
  std::vector<std::string> texts() const { return appender_->texts(); }
  // Puts the appender back after a configuration that dropped it.
  void reattach() { manager_->setSingleAppender(appender_); }
  // The lines that contain the text.
  size_t count(const std::string& text) const {
    // One copy is taken first, so that both iterators belong to the same vector; two calls of
    // texts() would give iterators into different temporaries.
    const auto t = texts();
    return size_t(
        std::count_if(t.begin(), t.end(), [&](const std::string& s) { return s.find(text) != std::string::npos; }));
  }

 private:
  std::shared_ptr<LoggerManager> manager_;
  // Declared after manager_, which its construction needs, and therefore destroyed before manager_
  // lets go of the manager.
  LoggerManager::ThreadBinding binding_;
  std::shared_ptr<RecordingAppender> appender_;
};

}  // namespace testing
}  // namespace opt
}  // namespace qx
