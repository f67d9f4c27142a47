// Tests of the user-side layer: the analysis at construction, cached evaluation, the
// decision tree and the reports, initial guesses, gradients and scales.

#include "opt/problem/UserInterface.h"

#include "opt/common/Enumerations.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/problem/ProblemTestSupport.h"
#include "opt/solverapi/OptimizationManagerInterface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace qx {
namespace opt {
namespace {

using testing::CapturedLog;
using testing::whatOf;

// n variables in [−10, 10]; objective j is Σ (x_i − j)², constraint j is x_j (bounds
// [−1, 1]). Every evaluation is counted.
class BowlProblem : public UserProblemInterface {
 public:
  // Type code 0 is a continuous variable; the tests write 1 for an integer and 2 for a stepped
  // one. k must not exceed n, since constraint j reads x_j.
  BowlProblem(int32_t n = 2, int32_t m = 1, int32_t k = 0)
      : n_(n), m_(m), k_(k), types(size_t(n), 0), lower(size_t(n), -10), upper(size_t(n), 10) {}
  // Static so that tests can compute expected values without touching the call counters. At (1, 1)
  // objective 0 is 2 and objective 1 is 0.
  static double objective(int32_t j, const double* x, int32_t n) {
    double s = 0;
    for (int32_t i = 0; i < n; ++i) s += (x[i] - j) * (x[i] - j);
    return s;
  }
  int32_t variablesCount() override { return n_; }
  void defineVariablesTypes(int32_t* t) override { std::copy(types.begin(), types.end(), t); }
  bool isIntegerRelaxed() override { return relaxed; }
  void defineBounds(double* l, double* u) override {
    std::copy(lower.begin(), lower.end(), l);
    std::copy(upper.begin(), upper.end(), u);
  }
  bool defineInitialGuess(double* x) override {
    // An empty guess means the problem offers none.
    if (guess.empty()) return false;
    std::copy(guess.begin(), guess.end(), x);
    return true;
  }
  unsigned defineInitialGuesses(double* x, double* f, double* c) override {
    // With a null x only the number of guesses is returned, so a caller can size its buffers
    // first.
    if (x) {
      for (size_t r = 0; r < guesses.size(); ++r) {
        std::copy(guesses[r].begin(), guesses[r].end(), x + r * size_t(n_));
        // Rows without an entry in guessValues leave f as the caller prepared it. The constraint
        // buffer is never written.
        if (f && r < guessValues.size()) std::copy(guessValues[r].begin(), guessValues[r].end(), f + r * size_t(m_));
      }
    }
    (void)c;
    return unsigned(guesses.size());
  }
  int32_t steppedLevelsCount(int32_t) override { return 3; }
  // The same three levels for whichever variable is stepped, so its effective range is 1 to 4.
  void defineSteppedLevels(int32_t, double* l) override { l[0] = 1, l[1] = 2, l[2] = 4; }
  int32_t objectivesCount() override { return m_; }
  void defineObjectivesLinearity(int32_t* l) override { std::fill(l, l + m_, 0); }
  // Cost 0 is accepted; the refusal test uses 1 and 2.
  void defineObjectivesCosts(int32_t* c) override { std::fill(c, c + m_, cost); }
  int32_t constraintsCount() override { return k_; }
  void defineConstraintsBounds(double* l, double* u) override {
    std::fill(l, l + k_, -1.0);
    std::fill(u, u + k_, 1.0);
  }
  bool evaluateObjectivesUncertainty(const double* x, double* out, const int32_t*) override {
    // A call with a null x only asks whether uncertainties exist, so it is not counted as an
    // evaluation.
    if (x) ++uncertaintyCalls;
    if (x && out) std::fill(out, out + m_, 0.5);
    return uncertain;
  }
  void evaluateObjectives(const double* x, double* out, const int32_t* mask, SampleIteratorPtr) override {
    ++objectiveCalls;
    for (int32_t j = 0; j < m_; ++j) {
      // Masked-out objectives keep what the caller's buffer holds, which is how a given value can
      // survive a partial evaluation.
      if (!mask || mask[j]) out[j] = objective(j, x, n_);
    }
  }
  void evaluateObjectivesBatch(const double* x, const int32_t* xOffsets, double* out, const int32_t* outOffsets,
                               int32_t count, const int32_t* mask, SampleIteratorPtr) override {
    batchSizes.push_back(count);
    for (int32_t i = 0; i < count; ++i) {
      // Cancels the increment made inside evaluateObjectives, so a batch of any size adds exactly
      // one to the counter; batchSizes keeps the number of points.
      --objectiveCalls;  // counted as one batch
      // The offsets are positions of single numbers in x and out, not point indices.
      evaluateObjectives(x + xOffsets[i], out + outOffsets[i], mask, nullptr);
    }
    ++objectiveCalls;
  }
  void evaluateConstraints(const double* x, double* out, const int32_t*, SampleIteratorPtr) override {
    ++constraintCalls;
    for (int32_t j = 0; j < k_; ++j) out[j] = x[j];
  }
  void evaluateObjectivesGradients(const double* x, int32_t* nonZeros, int32_t* rows, int32_t* columns, double* values,
                                   const int32_t*, SampleIteratorPtr) override {
    *nonZeros = int32_t(gradientRows.size()) + countDrift;
    if (rows) std::copy(gradientRows.begin(), gradientRows.end(), rows);
    if (columns) std::copy(gradientColumns.begin(), gradientColumns.end(), columns);
    // Every entry is 1, so the values a test reads back show the layer's scaling alone.
    if (values) std::fill(values, values + gradientRows.size(), 1.0);
    (void)x;
  }

  int32_t n_, m_, k_;
  std::vector<int32_t> types;
  std::vector<double> lower, upper;
  bool relaxed = false, uncertain = false;
  int32_t cost = 0;
  std::vector<double> guess;
  // guessValues runs parallel to guesses and may be shorter.
  std::vector<std::vector<double>> guesses, guessValues;
  std::vector<int32_t> gradientRows, gradientColumns;
  int32_t countDrift = 0;
  int objectiveCalls = 0, constraintCalls = 0, uncertaintyCalls = 0;
  std::vector<int32_t> batchSizes;
};

// Holds the contents of the latest report only, while reports counts all of them.
class RecordingProgress : public UserProgressInterface {
 public:
  void reportIntermediateResults(int32_t status, int32_t count, const DesignStatus* statuses, const DesignVectorRef* xs,
                                 const DesignVectorRef*, const DesignVectorRef*, const DesignVectorRef*) override {
    lastStatus = status;
    kinds.clear();
    designs.clear();
    for (int32_t i = 0; i < count; ++i) {
      kinds.push_back(statuses[i].kind);
      // Copies the coordinates, so the tests do not depend on the pointers after the callback
      // returns.
      designs.emplace_back(xs[i].values, xs[i].values + xs[i].size);
    }
    ++reports;
  }
  bool watch(bool flag, bool force) override {
    watchFlags.emplace_back(flag, force);
    return true;
  }
  // A value that no test expects, so a report that never came is noticed.
  int32_t lastStatus = -100;
  int reports = 0;
  std::vector<int32_t> kinds;
  std::vector<std::vector<double>> designs;
  std::vector<std::pair<bool, bool>> watchFlags;
};

// Records what the layer passes to the manager and lets the process go on.
class CountingManager : public OptimizationManagerInterface {
 public:
  CountingManager() : OptimizationManagerInterface(true) {}
  ControlStatus controlProcess(int64_t objectives, int64_t, int64_t, int64_t, int32_t count, const DesignStatus*,
                               const DesignVectorRef*, const DesignVectorRef*, const DesignVectorRef*,
                               const DesignVectorRef*) override {
    lastObjectives = objectives;
    lastCount = count;
    return CONTINUE;
  }
  int64_t lastObjectives = -1;
  int32_t lastCount = -100;
};

// Builds the layer with zero constraint tolerance and without manager or logger, so a test names
// only what it varies.
std::shared_ptr<UserInterface> layer(const std::shared_ptr<BowlProblem>& problem,
                                     std::shared_ptr<UserProgressInterface> progress = nullptr,
                                     OptimalSelectionEnum selection = OPTIMAL_SELECTION_EXTENDED,
                                     int32_t querySize = 512, double angle = 0) {
  return std::make_shared<UserInterface>(problem, std::move(progress), 0.0, nullptr, nullptr, querySize, selection,
                                         angle);
}

// Each row builds one faulty problem and names the exact text expected when the layer is
// constructed on it.
TEST(UserInterface, RefusesIllFormedProblems) {
  struct Row {
    // A function and not a finished object, so each row gets its own problem and can alter it
    // first.
    std::function<std::shared_ptr<BowlProblem>()> make;
    std::string text;
  };
  const Row rows[] = {
      {[] { return std::make_shared<BowlProblem>(0, 1, 0); }, "Problem contains no design variables"},
      {[] { return std::make_shared<BowlProblem>(2, 0, 0); }, "Neither objectives nor constraints are defined"},
      {[] { return std::make_shared<BowlProblem>(2, -1, 0); }, "Illegal number of objective functions"},
      {[] {
         auto p = std::make_shared<BowlProblem>();
         // Codes 0 to 2 are used elsewhere in these tests; 3 is the first one refused.
         p->types[1] = 3;
         return p;
       },
       "Unsupported variable type"},
      {[] {
         auto p = std::make_shared<BowlProblem>();
         // Costs 1 and 2 are refused with different messages, one as known but not allowed, the
         // other as unknown.
         p->cost = 1;
         return p;
       },
       "Expensive observables are NOT allowed in this optimization branch!"},
      {[] {
         auto p = std::make_shared<BowlProblem>();
         p->cost = 2;
         return p;
       },
       "Unknown type of objectives expensiveness"},
      {[] {
         auto p = std::make_shared<BowlProblem>();
         p->types[0] = 1;
         // Off an integer by 0.001, which is refused; the check after the table shows that 1e-7 is
         // tolerated.
         p->guess = {2.001, 0};
         return p;
       },
       "Invalid initial guess: boxes/integers/stepped levels violated"},
  };
  for (const Row& r : rows) EXPECT_EQ(whatOf<InvalidProblem>([&] { layer(r.make()); }), r.text);
  auto integer = std::make_shared<BowlProblem>();
  integer->types[0] = 1;
  // Close enough to 2 for the integer check, so construction succeeds and the guess is kept.
  integer->guess = {2.0000001, 0};
  EXPECT_TRUE(layer(integer)->hasInitialGuess());
}

TEST(UserInterface, SelectionSlopeAndSteppedDescription) {
  auto problem = std::make_shared<BowlProblem>();
  EXPECT_EQ(layer(problem, nullptr, OPTIMAL_SELECTION_AUTO)->optimalSelection().value(), OPTIMAL_SELECTION_EXTENDED);
  // A zero angle gives exactly -1, outside the positive slopes that 0.5 and 1 give, so it can be
  // told apart from them.
  EXPECT_EQ(layer(problem, nullptr, OPTIMAL_SELECTION_AUTO, 512, 0)->selectionSlope(), -1.0);
  EXPECT_NEAR(layer(problem, nullptr, OPTIMAL_SELECTION_AUTO, 512, 0.5)->selectionSlope(), 0.99999999970510, 1e-13);
  EXPECT_NEAR(layer(problem, nullptr, OPTIMAL_SELECTION_AUTO, 512, 1)->selectionSlope(), 1.8725351411e-7, 1e-16);

  auto stepped = std::make_shared<BowlProblem>();
  stepped->types[1] = 2;
  // The declared range becomes 0 to 10, yet the box read back below is 1 to 4, the lowest and
  // highest level.
  stepped->lower[1] = 0;
  auto ui = layer(stepped);
  double lower[2], upper[2];
  ui->boxBounds(lower, upper);
  EXPECT_EQ(lower[1], 1.0);
  EXPECT_EQ(upper[1], 4.0);
  // Preset to a value the layer must overwrite.
  int32_t linearity[1] = {-1};
  ui->defineObjectivesLinearity(linearity);
  EXPECT_EQ(linearity[0], ExternalUserProblemEnums::GENERIC);
  // Two designs that snap to the same levels share one entry.
  const double a[] = {0, 2.1}, b[] = {0, 1.9};
  double f;
  ui->evaluateObjectives(a, &f);
  ui->evaluateObjectives(b, &f);
  EXPECT_EQ(stepped->objectiveCalls, 1);
  EXPECT_EQ(f, 4.0);
}

TEST(UserInterface, EvaluatesThroughThePointCacheWithScales) {
  auto problem = std::make_shared<BowlProblem>(2, 2, 0);
  auto ui = layer(problem);
  // The proposal is normalised by its sum: 2/8 and 6/8. updateScales writes the result back into
  // its argument as well as storing it.
  std::vector<double> proposal{2, 6}, none;
  ui->updateScales(proposal, none);
  EXPECT_EQ(ui->objectivesScales(), (std::vector<double>{0.25, 0.75}));
  EXPECT_EQ(proposal, (std::vector<double>{0.25, 0.75}));
  const double x[] = {1, 1};
  double f[2];
  ui->evaluateObjectives(x, f);
  ui->evaluateObjectives(x, f);
  EXPECT_EQ(problem->objectiveCalls, 1);
  // The raw objectives at (1, 1) are 2 and 0; the problem was asked once, and the scale is applied
  // to what the caller receives.
  EXPECT_EQ(f[0], 0.25 * 2);
  EXPECT_EQ(f[1], 0.0);
  // The first point is cached already, so only the other two reach the problem, as one batch of 2.
  const double points[] = {1, 1, 0, 0, 2, 2};
  double out[6];
  ui->evaluateObjectivesBatch(points, out, 3);
  EXPECT_EQ(problem->batchSizes, std::vector<int32_t>{2});
  EXPECT_EQ(out[0], 0.5);
  // out holds two objectives per point, so index 4 is objective 0 of (2, 2): raw 8, scaled by
  // 0.25.
  EXPECT_EQ(out[4], 0.25 * 8);
  // Counts points, one single and two in the batch, whereas the problem's own counter sees two
  // calls.
  EXPECT_EQ(ui->objectiveEvaluationsCount(), 3);
  // Uncertainties of a problem that has none: zeros, nothing asked.
  ui->evaluateObjectivesUncertainty(x, f);
  EXPECT_EQ(f[0], 0.0);
  EXPECT_EQ(problem->uncertaintyCalls, 0);
  EXPECT_EQ(problem->objectiveCalls, 2);

  // No constraint was evaluated before, so the two calls together bring the counter to 4. Neither
  // a zero nor a negative count is therefore added as it stands.
  ui->countEvaluations(UserInterface::CONSTRAINT_VALUES, 0);
  ui->countEvaluations(UserInterface::CONSTRAINT_VALUES, -3);
  EXPECT_EQ(ui->constraintEvaluationsCount(), 4);

  // A proposal of ones is not normalised to halves. The relative scales below are still measured
  // against 0.25 and 0.75, so it also leaves the stored factors in place.
  std::vector<double> ones{1, 1};
  ui->updateScales(ones, none);
  EXPECT_EQ(ones, (std::vector<double>{1, 1}));
  std::vector<double> variables, objectives{1, 1};
  // Divides by the stored factors, 1/0.25 = 4 and 1/0.75, and fills the empty variable scales with
  // ones.
  ui->relativeScales(variables, objectives);
  EXPECT_EQ(variables, (std::vector<double>{1, 1}));
  EXPECT_EQ(objectives, (std::vector<double>{4, 1 / 0.75}));
}

// Follows entries from the cache to the tree. Age is measured in requests, and each loop step
// below makes two of them.
TEST(UserInterface, PointsJoinTheTreeWhenTheyAreOldEnough) {
  auto problem = std::make_shared<BowlProblem>(2, 1, 1);
  auto ui = layer(problem);
  double f, c;
  const double best[] = {0, 0};
  ui->evaluateObjectives(best, &f);
  ui->evaluateConstraints(best, &c);
  // The entry is finished but still young, so it stays in the cache.
  EXPECT_EQ(ui->decisionTree()->size(), 0);
  // An unfinished entry (objectives only) that grows old is dropped unread.
  const double unfinished[] = {-0.1, 0};
  ui->evaluateObjectives(unfinished, &f);
  // 240 requests, far beyond the age at which an unfinished entry is dropped. All these designs
  // have a larger objective than the zero at the origin.
  for (int i = 1; i <= 120; ++i) {
    const double x[] = {0.01 * i, 0.01 * i};
    ui->evaluateObjectives(x, &f);
    ui->evaluateConstraints(x, &c);
  }
  // Young = 10 n requests after its evaluation, the best design entered the tree, which
  // nothing evaluated later displaces.
  ASSERT_EQ(ui->decisionTree()->size(), 1);
  const int calls = problem->objectiveCalls;
  ui->evaluateObjectives(unfinished, &f);
  // The dropped entry has to be evaluated anew, which shows that it was neither kept nor moved to
  // the tree.
  EXPECT_EQ(problem->objectiveCalls, calls + 1);
  ui->evaluateObjectives(best, &f);
  EXPECT_EQ(problem->objectiveCalls, calls + 2);  // handed to the tree, no longer cached
}

// Runs a layer with a small budget beside one with the default budget and demands the same values
// and the same final tree.
TEST(UserInterface, ThePointCacheStaysWithinItsByteBudget) {
  // The budget in entries: one, four, and more than the requests make.
  for (const uint64_t entries : {1, 4, 1000}) {
    SCOPED_TRACE(entries);
    auto problem = std::make_shared<BowlProblem>(2, 1, 1);
    // A second problem, so that the reference layer does not disturb the call counter checked
    // below.
    auto reference = std::make_shared<BowlProblem>(2, 1, 1);
    auto ui = layer(problem);
    auto unbounded = layer(reference);
    // The budget is given in bytes, so the wanted number of entries is multiplied by the size of
    // one.
    ui->setMaximalCacheBytes(entries * ui->pointCacheEntryBytes());
    double f, c, g, d;
    const double best[] = {0, 0};
    ui->evaluateObjectives(best, &f);
    ui->evaluateConstraints(best, &c);
    unbounded->evaluateObjectives(best, &g);
    unbounded->evaluateConstraints(best, &d);
    // An unfinished entry (objectives only).
    const double unfinished[] = {-0.1, 0};
    ui->evaluateObjectives(unfinished, &f);
    unbounded->evaluateObjectives(unfinished, &g);
    // With the requests before it the loop makes 33, on 17 distinct designs. A budget of 1000
    // entries is therefore not reached, and the unfinished entry does not grow old enough to be
    // dropped for its age.
    for (int i = 1; i <= 15; ++i) {
      const double x[] = {0.01 * i, 0.01 * i};
      ui->evaluateObjectives(x, &f);
      ui->evaluateConstraints(x, &c);
      unbounded->evaluateObjectives(x, &g);
      unbounded->evaluateConstraints(x, &d);
      // Eviction may cost evaluations but must not change an answer.
      EXPECT_EQ(f, g);
      EXPECT_EQ(c, d);
      // Checked after every step, as the limit must hold all the time and not only at the end.
      EXPECT_LE(ui->pointCacheSize(), entries) << i;
    }
    // Pushed out early, the unfinished entry is asked again; in the budget it is not.
    int calls = problem->objectiveCalls;
    ui->evaluateObjectives(unfinished, &f);
    // Budgets of 1 and 4 have pushed the entry out and cost one more call; with 1000 it is still
    // cached.
    EXPECT_EQ(problem->objectiveCalls, calls + (entries < 20 ? 1 : 0));
    // The finished designs that left early joined the tree: after the last flush it holds
    // what the unbounded layer's holds.
    ui->flushPointCache();
    unbounded->flushPointCache();
    EXPECT_EQ(ui->decisionTree()->size(), unbounded->decisionTree()->size());
    // The origin has the smallest objective and meets the constraint, so it dominates the rest in
    // both layers.
    EXPECT_EQ(ui->decisionTree()->size(), 1);
  }
}

// Covers an entry that passes the joining age while its constraint is still missing.
TEST(UserInterface, AnEntryFinishedAfterItIsOldEnoughStillJoinsTheTree) {
  auto problem = std::make_shared<BowlProblem>(2, 1, 1);
  auto ui = layer(problem);
  double f, c;
  // The best design's objective first; its constraint only after 40 more requests, when the
  // entry is past young (20) but not yet old (100): every flush between keeps it.
  const double best[] = {0, 0};
  ui->evaluateObjectives(best, &f);
  // 20 steps of two requests make the 40.
  for (int i = 1; i <= 20; ++i) {
    const double x[] = {0.05 * i, 0.05 * i};
    ui->evaluateObjectives(x, &f);
    ui->evaluateConstraints(x, &c);
  }
  const int calls = problem->objectiveCalls;
  // Reading the objective again shows that the flushes in between did not drop the entry.
  ui->evaluateObjectives(best, &f);
  EXPECT_EQ(problem->objectiveCalls, calls);  // still cached
  ui->evaluateConstraints(best, &c);
  // Finished and old enough, it went to the tree at once and left the cache.
  ui->evaluateObjectives(best, &f);
  // A new call is needed because the entry is gone from the cache; the tree check after it shows
  // where it went.
  EXPECT_EQ(problem->objectiveCalls, calls + 1);
  EXPECT_EQ(ui->decisionTree()->size(), 1);
}

// Bounds, initial designs and their responses must all be given in the same scaling, or a solver
// would compare unlike numbers.
TEST(UserInterface, ReadOutsInTheCurrentScaling) {
  auto problem = std::make_shared<BowlProblem>(2, 1, 2);
  problem->guesses = {{1, 2}};
  // Not the true objective, which is 5 at (1, 2), so the check on f shows that the given value is
  // used.
  problem->guessValues = {{7}};
  auto ui = layer(problem);
  std::vector<double> objectives{1}, constraints{10, 1};
  // Factors 1, 10 and 1 sum to 12, by which the constraint factors are divided.
  ui->updateScales(objectives, constraints);
  double lower[2], upper[2];
  ui->scaledConstraintsBounds(lower, upper);
  // Scaled by the stored factors, normalised by the total 1 + 10 + 1 (the objective counts
  // one, unscaled).
  EXPECT_DOUBLE_EQ(lower[0], -10.0 / 12);
  EXPECT_DOUBLE_EQ(upper[1], 1.0 / 12);
  ASSERT_EQ(ui->initialDesignsCount(), 1u);
  double x[2], f[1], c[2];
  ui->initialDesigns(x, f, c);
  EXPECT_EQ(x[1], 2.0);
  EXPECT_DOUBLE_EQ(f[0], 7.0);  // an objective factor of one is stored as none
  // The guesses bring no constraint values, so this is constraint x_0 = 1 evaluated by the layer,
  // then scaled by 10/12.
  EXPECT_DOUBLE_EQ(c[0], 1.0 * 10 / 12);
  int32_t types[2];
  ui->variablesTypeCodes(types);
  EXPECT_EQ(types[0], CONTINUOUS);
}

// A bound that stands for infinity must come back exactly, since a scaled one would no longer be
// recognised as unbounded.
TEST(UserInterface, InfiniteConstraintBoundsStayInfiniteWhenScaled) {
  // One variable, no objective, and one constraint bounded from above only.
  struct OneSided : BowlProblem {
    OneSided() : BowlProblem(1, 0, 1) {}
    void defineConstraintsBounds(double* l, double* u) override {
      l[0] = -testing::kBigBound;
      u[0] = 1;
    }
  };
  auto ui = layer(std::make_shared<OneSided>());
  std::vector<double> none, factor{10};
  ui->updateScales(none, factor);
  // A new vector, because updateScales overwrites its argument and factor no longer holds 10.
  std::vector<double> more{10};
  ui->updateScales(none, more);  // stored 1, then 10: not all ones
  double lower, upper;
  ui->scaledConstraintsBounds(&lower, &upper);
  EXPECT_EQ(lower, -testing::kBigBound);
  // With no objective the total is 10, so the finite bound goes through as 1 · 10/10.
  EXPECT_DOUBLE_EQ(upper, 1.0);
}

// Each row gives a design, its present and proposed kind, whether the change is accepted, and the
// kind that proposed holds afterwards.
TEST(UserInterface, ValidatesPropertyChanges) {
  auto problem = std::make_shared<BowlProblem>(2, 1, 1);
  // Makes 2.5 in the first coordinate a violation.
  problem->types[0] = 1;
  auto ui = layer(problem, nullptr, OPTIMAL_SELECTION_REDUCED);
  const double f[] = {0}, c[] = {0.5}, bad[] = {1.5};
  struct Row {
    std::vector<double> x;
    const double* c;
    int32_t current, proposed;
    bool accepted;
    int32_t result;
  };
  const Row rows[] = {
      {{2, 0}, c, 1, 2, false, 2},   {{2, 0}, c, 2, 2, true, 1},   {{2.5, 0}, c, 1, 1, true, 2},
      {{2, 10.5}, c, 1, 1, true, 2}, {{2, 0}, bad, 1, 1, true, 2}, {{2, 0}, c, 1, 0, true, 0},
  };
  for (const Row& r : rows) {
    DesignStatus current, proposed;
    current.kind = r.current;
    proposed.kind = r.proposed;
    EXPECT_EQ(ui->validateChange(1, f, 2, r.x.data(), 1, r.c, current, proposed), r.accepted);
    EXPECT_EQ(proposed.kind, r.result);
  }
}

// Goes through a final report to the receiver, an intermediate one with a manager, and a final one
// through an archive.
TEST(UserInterface, ReportsReachTheProgressReceiverOrTheArchive) {
  auto problem = std::make_shared<BowlProblem>(2, 1, 1);
  auto progress = std::make_shared<RecordingProgress>();
  auto ui = layer(problem, progress);
  double f, c;
  // The objectives are 0.5, 0.02 and 18; the last design also breaks the constraint, with x_0 = 3
  // above 1.
  const double feasible[] = {0.5, 0.5}, better[] = {0.1, 0.1}, infeasible[] = {3, 3};
  for (const double* x : {feasible, better, infeasible}) {
    ui->evaluateObjectives(x, &f);
    ui->evaluateConstraints(x, &c);
  }
  // A final report flushes the point cache into the tree and reaches the receiver.
  int32_t status = SUCCESS;
  // The status is passed by reference, and the layer may change it; here a feasible best design
  // leaves SUCCESS as it is.
  EXPECT_TRUE(ui->reportResults(status, nullptr, nullptr, true, false));
  EXPECT_EQ(status, SUCCESS);
  EXPECT_EQ(progress->reports, 1);
  // The better feasible design dominates the two others; as the best design of one
  // objective it is reported converged.
  EXPECT_EQ(progress->designs, (std::vector<std::vector<double>>{{0.1, 0.1}}));
  EXPECT_EQ(progress->kinds, std::vector<int32_t>{DesignStatus::CONVERGED});
  EXPECT_EQ(ui->getStatus(), SUCCESS);
  // Intermediate reports ask the receiver and the manager.
  CountingManager manager;
  status = SUCCESS;
  EXPECT_TRUE(ui->reportResults(status, &manager, nullptr, false, true));
  // An intermediate report passes the counters but no designs, which the count of -1 shows.
  EXPECT_EQ(manager.lastCount, -1);
  EXPECT_EQ(manager.lastObjectives, 3);
  EXPECT_EQ(progress->watchFlags.back().first, false);

  // With an archive the final report is delivered through it.
  auto archiveProgress = std::make_shared<RecordingProgress>();
  auto archive = std::make_shared<ProblemArchiveSBO>(problem, archiveProgress, ProblemArchiveSBO::NO_DOE, 0.0,
                                                     OPTIMAL_SELECTION_EXTENDED, 0, nullptr, nullptr);
  // Starts from a status that the designs contradict: a feasible one is known, so the report turns
  // it into IMPROVED.
  status = INFEASIBLE_PROBLEM;
  EXPECT_TRUE(ui->reportResults(status, nullptr, archive.get(), true, false));
  EXPECT_EQ(status, IMPROVED);
  EXPECT_EQ(archiveProgress->lastStatus, IMPROVED);
  EXPECT_EQ(archiveProgress->kinds.size(), progress->kinds.size());
  // Neither the intermediate report nor the one through the archive reached the layer's own
  // receiver as a design report.
  EXPECT_EQ(progress->reports, 1);
}

// Two objectives x² and (x − 1)²: the Pareto set is [0, 1]. Designs a solver tags are
// retained with their responses; once delivered, the final report holds the delivered
// designs that no other delivered one dominates, and no longer every evaluated design that
// nothing dominates.
TEST(UserInterface, DeliveredRetainedDesignsReplaceTheEvaluatedFront) {
  auto problem = std::make_shared<BowlProblem>(1, 2, 0);
  auto progress = std::make_shared<RecordingProgress>();
  auto ui = layer(problem, progress, OPTIMAL_SELECTION_REDUCED);
  double f[2];
  // 1.5 is evaluated too, although 0.8 beats it in both objectives: 0.64 and 0.04 against 2.25 and
  // 0.25.
  for (double x : {0.2, 0.35, 0.5, 0.8, 1.5}) ui->evaluateObjectives(&x, f);
  DesignStatus record;
  record.kind = DesignStatus::CONVERGED;
  record.origin = DesignStatus::EDUCATED;
  // In the point cache.
  for (double x : {0.2, 0.8, 1.5}) EXPECT_TRUE(ui->acceptKnownDesign({x}, {}, {}, record, 0.0)) << x;
  ui->reportFinalStatus(SUCCESS);
  const auto sorted = [](std::vector<std::vector<double>> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  // Nothing is delivered yet, so the evaluated front is reported, including 0.35 and 0.5, which
  // were not tagged at that time.
  EXPECT_EQ(sorted(progress->designs), (std::vector<std::vector<double>>{{0.2}, {0.35}, {0.5}, {0.8}}));
  for (size_t i = 0; i < progress->designs.size(); ++i) {
    const double x = progress->designs[i][0];
    // Only tagged designs carry the recorded kind. Comparing with == works because the coordinates
    // pass through unchanged.
    EXPECT_EQ(progress->kinds[i], x == 0.2 || x == 0.8 ? DesignStatus::CONVERGED : DesignStatus::NOT_DOMINATED) << x;
  }
  // Handed over to the tree already; not evaluated, with responses of the right counts.
  EXPECT_TRUE(ui->acceptKnownDesign({0.5}, {}, {}, record, 0.0));
  // These are the true responses at 0.6, namely 0.6² and 0.4².
  EXPECT_TRUE(ui->acceptKnownDesign({0.6}, {0.36, 0.16}, {}, record, 0.0));
  // Unknown and without usable responses, or of the wrong dimension: nothing is retained.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // In turn: one response instead of two, a NaN, a number that is finite but too large, and two
  // coordinates for a problem of one variable.
  EXPECT_FALSE(ui->acceptKnownDesign({0.7}, {0.49}, {}, record, 0.0));
  EXPECT_FALSE(ui->acceptKnownDesign({0.7}, {0.49, nan}, {}, record, 0.0));
  EXPECT_FALSE(ui->acceptKnownDesign({0.7}, {0.49, 4e38}, {}, record, 0.0));
  EXPECT_FALSE(ui->acceptKnownDesign({0.7, 0.7}, {0.49, 0.09}, {}, record, 0.0));
  const std::vector<std::vector<double>> retained = ui->retainedDesigns();
  // Retained designs come back in the order in which they were accepted; the refused ones have
  // left no trace.
  EXPECT_EQ(retained, (std::vector<std::vector<double>>{{0.2}, {0.8}, {1.5}, {0.5}, {0.6}}));
  {
    // The locks are held for the whole delivery and released by the end of the block, before the
    // report is asked for.
    auto locks = ui->lockForDelivery();
    // The flag is true for the first design only; it starts a new delivery, and the others add to
    // it.
    for (size_t i = 0; i < retained.size(); ++i) ui->deliverRetainedDesign(retained[i], i == 0);
    ui->deliverRetainedDesign({0.7}, false);  // never retained
  }
  ui->reportFinalStatus(SUCCESS);
  // 1.5 is dominated by 0.8; 0.35 was never retained.
  EXPECT_EQ(sorted(progress->designs), (std::vector<std::vector<double>>{{0.2}, {0.5}, {0.6}, {0.8}}));
  // Every design now comes from a delivery and has the recorded kind, also 0.5, which was reported
  // as NOT_DOMINATED before.
  EXPECT_EQ(progress->kinds, std::vector<int32_t>(4, DesignStatus::CONVERGED));
  EXPECT_EQ(progress->lastStatus, SUCCESS);
  // A new delivery starts from nothing.
  {
    auto locks = ui->lockForDelivery();
    // Starting a delivery with a single design discards the five delivered before, though they
    // remain retained.
    ui->deliverRetainedDesign({0.5}, true);
  }
  ui->reportFinalStatus(SUCCESS);
  EXPECT_EQ(progress->designs, (std::vector<std::vector<double>>{{0.5}}));
}

TEST(UserInterface, FinalStatusOfOnlyInfeasibleDesigns) {
  auto problem = std::make_shared<BowlProblem>(2, 1, 1);
  auto progress = std::make_shared<RecordingProgress>();
  auto ui = layer(problem, progress);
  double f, c;
  // Violates the constraint, as x_0 = 3 lies outside [-1, 1].
  const double x[] = {3, 3};
  ui->evaluateObjectives(x, &f);
  ui->evaluateConstraints(x, &c);
  ui->reportFinalStatus(SUCCESS);
  // The proposed SUCCESS is replaced because no feasible design is known, yet the infeasible one
  // is still reported.
  EXPECT_EQ(progress->lastStatus, INFEASIBLE_PROBLEM);
  EXPECT_EQ(progress->kinds, std::vector<int32_t>{DesignStatus::INFEASIBLE});
  // Without a tree the status passes unchanged.
  auto none = layer(problem, progress, OPTIMAL_SELECTION_NONE);
  none->reportFinalStatus(SUCCESS);
  EXPECT_EQ(progress->lastStatus, SUCCESS);
  // A report did arrive, as the status shows, but without designs; the receiver cleared the
  // earlier kinds.
  EXPECT_TRUE(progress->kinds.empty());
}

TEST(UserInterface, InitialGuessesAreGroupedByMissingResponses) {
  auto problem = std::make_shared<BowlProblem>(1, 2, 0);
  // Marks a single response as missing, so that it has to be evaluated.
  const double marker = holeMarker();
  problem->guesses = {{1}, {2}, {3}, {4}, {5}, {std::nan("")}, {20}};
  // The first three guesses lack objective 1 and the next two lack both. The sixth has an
  // undefined variable, and the last is complete but lies outside the box of [-10, 10].
  problem->guessValues = {{7, marker}, {7, marker}, {7, marker}, {marker, marker}, {marker, marker}, {0, 0}, {1, 2}};
  CapturedLog log;
  const auto archives = UserInterface::prepareInitialGuesses(problem, nullptr, true, nullptr, 2);
  // Guesses with the same gaps are evaluated together, at most 2 at a time: the group of three
  // goes out as 2 and 1, the group of two as 2.
  EXPECT_EQ(problem->batchSizes, (std::vector<int32_t>{2, 1, 2}));
  // The number in the message counts from zero, so it means the sixth guess.
  EXPECT_EQ(log.count("5-th initial guess has undefined design variables - skipped!"), 1u);
  ASSERT_TRUE(archives.inBox);
  EXPECT_EQ(archives.inBox->size(), 5);
  ASSERT_TRUE(archives.outOfBox);
  EXPECT_EQ(archives.outOfBox->size(), 1);
  EXPECT_FALSE(archives.inBoxUndefined);
  DesignArchiveEntry first, query(Eigen::VectorXd::Constant(1, 1.0));
  ASSERT_TRUE(archives.inBox->findPoint(first, query));
  // An evaluation would have given 1² = 1 here, so the 7 shows that the mask protected the given
  // value.
  EXPECT_EQ(first.f[0], 7.0);  // a given value survives
  // The missing objective was evaluated: (1 - 1)² = 0.
  EXPECT_EQ(first.f[1], BowlProblem::objective(1, query.x.data(), 1));

  // The layer keeps the designs in the box as its initial data, and knows them.
  auto ui = layer(problem);
  EXPECT_EQ(ui->initialDesignsCount(), 5u);
  // Known designs are recognised within a closeness tolerance, so a difference of 1e-14 is still
  // the same design.
  EXPECT_TRUE(ui->isInitialDesign(Eigen::VectorXd::Constant(1, 3 + 1e-14)));
  EXPECT_FALSE(ui->isInitialDesign(Eigen::VectorXd::Constant(1, 3.5)));
  EXPECT_TRUE(ui->initialDataPending());
}

// Guesses whose given values are not all finite keep them in the archives of undefined
// designs, inside and outside the box; an archive that takes no guess is not answered.
TEST(UserInterface, InitialGuessesWithUndefinedValuesKeepTheirOwnArchives) {
  auto problem = std::make_shared<BowlProblem>(1, 2, 0);
  // Infinity counts as a given value and not as a hole, so it does not lead to an evaluation.
  const double inf = std::numeric_limits<double>::infinity();
  problem->guesses = {{1}, {6}, {15}};
  problem->guessValues = {{7, 8}, {inf, 1}, {inf, inf}};
  const auto archives = UserInterface::prepareInitialGuesses(problem, nullptr, true, nullptr, 2);
  EXPECT_TRUE(problem->batchSizes.empty());  // nothing to evaluate
  ASSERT_TRUE(archives.inBox);
  EXPECT_EQ(archives.inBox->size(), 1);
  // The only guess outside the box has undefined values, so the regular archive for that side is
  // not created.
  EXPECT_FALSE(archives.outOfBox);
  ASSERT_TRUE(archives.inBoxUndefined);
  ASSERT_TRUE(archives.outOfBoxUndefined);
  EXPECT_EQ(archives.inBoxUndefined->size(), 1);
  EXPECT_EQ(archives.outOfBoxUndefined->size(), 1);
  DesignArchiveEntry found;
  ASSERT_TRUE(archives.inBoxUndefined->findPoint(found, DesignArchiveEntry(Eigen::VectorXd::Constant(1, 6.0))));
  EXPECT_EQ(found.f[0], inf);
  // The finite value beside the infinite one is kept too.
  EXPECT_EQ(found.f[1], 1.0);
  ASSERT_TRUE(archives.outOfBoxUndefined->findPoint(found, DesignArchiveEntry(Eigen::VectorXd::Constant(1, 15.0))));
  EXPECT_EQ(found.f[1], inf);
}

TEST(UserInterface, GradientsAreCheckedAndScaled) {
  auto problem = std::make_shared<BowlProblem>(2, 2, 0);
  // Entries in order are (0, 0), (1, 0) and (0, 1): objective 0 has two and objective 1 has one.
  problem->gradientRows = {0, 1, 0};
  problem->gradientColumns = {0, 0, 1};
  auto ui = layer(problem);
  int32_t count = 0;
  // The pattern is read in two steps, first the count to size the arrays, then rows and columns.
  // Neither call needs a point.
  ui->objectivesGradientsSparsity(nullptr, &count, nullptr, nullptr, nullptr);
  EXPECT_EQ(count, 3);
  int32_t rows[3], cols[3];
  ui->objectivesGradientsSparsity(nullptr, &count, rows, cols, nullptr);
  std::vector<double> proposal{10, 1}, none;
  // The factors become 10/11 and 1/11. The checks use ratios: the user's values are all 1, so an
  // entry of objective 0 must be ten times that of objective 1.
  ui->updateScales(proposal, none);
  const double x[] = {0, 0};
  double values[3];
  ui->objectivesGradientsSparsity(x, &count, nullptr, nullptr, values);
  EXPECT_DOUBLE_EQ(values[0] / values[1], 10.0);
  EXPECT_DOUBLE_EQ(values[2] / values[1], 10.0);
  // Only the request with a point counts; the two pattern queries do not.
  EXPECT_EQ(ui->objectiveGradientEvaluationsCount(), 1);
  // The problem now announces 4 entries where 3 were known, and the arrays sized for 3 would no
  // longer do.
  problem->countDrift = 1;
  EXPECT_EQ(whatOf<InvalidProblem>([&] { ui->objectivesGradientsSparsity(x, &count, nullptr, nullptr, values); }),
            "Non-zero gradients count changed on user side");
  // Restored so that the pattern is the only thing wrong in the next check.
  problem->countDrift = 0;
  // Entries 0 and 2 now both name row 0, column 0; a repeated position is refused.
  problem->gradientColumns = {0, 0, 0};
  problem->gradientRows = {0, 1, 0};
  EXPECT_EQ(whatOf<InvalidProblem>([&] { ui->objectivesGradientsSparsity(nullptr, &count, rows, cols, nullptr); }),
            "Invalid rows/cols indices of gradient matrix");

  // Gradients together with an integer variable are accepted with a warning in the log; the layer
  // is still constructed.
  auto integer = std::make_shared<BowlProblem>(2, 2, 0);
  integer->types[0] = 1;
  integer->gradientRows = {0};
  integer->gradientColumns = {0};
  // Must exist before the layer is built, as the warnings are written during construction.
  CapturedLog log;
  layer(integer);
  EXPECT_EQ(log.count("Bingo! You happened to have MIXED/INTEGER problem with"), 1u);
  EXPECT_EQ(log.count("       Be aware! This combination is hardly supported"), 1u);
}

}  // namespace
}  // namespace opt
}  // namespace qx
