/*
 * Tests how proposed designs become evaluated ones and how integer variables are rounded before
 * that. Small fakes take the place of the problem, the watcher, the corrector and the surrogate
 * model; they record what they receive, so the tests compare call sizes, counters, archives and
 * log lines rather than internals. In the candidate tests an archive of proposals goes into
 * evaluateCandidates, which fills results, advances the evaluation counter and rewrites the
 * archive. The correction tests run through correctOnce, which builds the same small setup and
 * returns the state left behind. The last test drives a real corrector from the factory.
 */
#include "opt/common/CommonTestSupport.h"
#include "opt/common/LightDesignArchive.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/common/UserProblemInterface.h"
#include "opt/sbo/IntegerCorrector.h"
#include "opt/sbo/ProbabilityImprovement.h"
#include "opt/surrogate/SurrogateModelInterface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace qx::opt {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The registry is built once and shared, while the options list is new on each call, so an option
// changed in one test cannot reach another.
std::shared_ptr<OptionsList> piOptions() {
  static const auto registry = std::make_shared<const Registry>(ProbabilityImprovement::registerOptions);
  return std::make_shared<OptionsList>(registry);
}

// Two variables; objectives (x0 + x1, NaN) and constraint x0 − x1, with the sizes of the
// batch and single calls recorded.
class CountingProblem : public UserProblemInterface {
 public:
  int32_t variablesCount() override { return 2; }
  int32_t objectivesCount() override { return 2; }
  int32_t constraintsCount() override { return 1; }
  // A single call is recorded as 1, just like a batch of one, so the last entry of {3, 3, 1} holds
  // whichever of the two entry points receives the seventh design.
  void evaluateObjectives(const double* x, double* out, const int32_t*, SampleIteratorPtr) override {
    objectiveCalls.push_back(1);
    objectives(x, out);
  }
  void evaluateObjectivesBatch(const double* x, const int32_t* xOffsets, double* out, const int32_t* outOffsets,
                               int32_t count, const int32_t*, SampleIteratorPtr) override {
    objectiveCalls.push_back(count);
    // The offsets give the position of each design's first value in the flat arrays, so designs
    // need not lie next to each other.
    for (int32_t i = 0; i < count; ++i) objectives(x + xOffsets[i], out + outOffsets[i]);
  }
  void evaluateConstraints(const double* x, double* out, const int32_t*, SampleIteratorPtr) override {
    constraintCalls.push_back(1);
    out[0] = x[0] - x[1];
  }
  void evaluateConstraintsBatch(const double* x, const int32_t* xOffsets, double* out, const int32_t* outOffsets,
                                int32_t count, const int32_t*, SampleIteratorPtr) override {
    constraintCalls.push_back(count);
    for (int32_t i = 0; i < count; ++i) out[outOffsets[i]] = x[xOffsets[i]] - x[xOffsets[i] + 1];
  }
  // Gives each kind of value the masks must deal with: (1, 0.5) yields the finite 1.5, (200, 1)
  // yields infinity since 200 > 100, and the second objective is NaN for any input. Being static,
  // it serves the single and the batch call alike.
  static void objectives(const double* x, double* out) {
    out[0] = x[0] > 100 ? kInf : x[0] + x[1];
    out[1] = kNaN;
  }
  std::vector<int32_t> objectiveCalls;
  std::vector<int32_t> constraintCalls;
};

// Answers true to the first calls, false from then on.
class StoppingWatcher : public UserProgressInterface {
 public:
  explicit StoppingWatcher(int allowed) : allowed_(allowed) {}
  void reportIntermediateResults(int32_t, int32_t, const DesignStatus*, const DesignVectorRef*, const DesignVectorRef*,
                                 const DesignVectorRef*, const DesignVectorRef*) override {}
  // The post-increment compares the number of earlier calls: with allowed_ = 5 the calls numbered
  // 0 to 4 return true and the sixth returns false. Both flags are ignored, so every query counts.
  bool watch(bool, bool) override { return calls_++ < allowed_; }

 private:
  int allowed_;
  int calls_ = 0;
};

// Builds the designs (i + shift, 0.5 * i); four of them without shift are (0, 0), (1, 0.5), (2, 1)
// and (3, 1.5). First coordinates differ by 1, so no two coincide, and the values are exact in
// binary, which lets the tests compare sums and differences with EXPECT_EQ.
std::shared_ptr<LightDesignArchive> archiveOf(int count, double shift = 0) {
  auto a = std::make_shared<LightDesignArchive>(2, true, 1000, 100);
  for (int i = 0; i < count; ++i) {
    DesignArchiveEntry e(Eigen::Vector2d(i + shift, 0.5 * i));
    a->insert(e);
  }
  return a;
}

// One row of the batching table. The counter starts at evaluationsBefore and may rise to budget; a
// querySize of 0 means no limit per call. The field results is also the expected size of the
// candidate archive afterwards.
struct BatchCase {
  const char* name;
  int candidates;
  int querySize;
  int evaluationsBefore;
  int budget;
  std::vector<int32_t> calls;  // designs per call, in order
  int evaluationsAfter;
  size_t results;
};

// The number of designs sent is the smaller of the candidates and the remaining budget, cut into
// groups of querySize. In the third row 10 − 8 = 2 evaluations remain for five candidates, so a
// single call of 2 follows and the counter ends at 10. A spent budget or an empty archive is no
// failure: the call still returns true.
TEST(EvaluateCandidates, GroupsNewDesignsIntoBatchesWithinTheBudget) {
  const std::vector<BatchCase> cases = {
      {"query size 3, seven candidates", 7, 3, 0, 100, {3, 3, 1}, 7, 7},
      {"no query limit", 7, 0, 0, 100, {7}, 7, 7},
      {"two evaluations left of five candidates", 5, 0, 8, 10, {2}, 10, 2},
      {"budget already spent", 4, 3, 10, 10, {}, 10, 0},
      {"no candidates", 0, 3, 0, 10, {}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogRecorder log({LoggingFacilityEnum::SBO});
    ProbabilityImprovement pi(piOptions());
    auto problem = std::make_shared<CountingProblem>();
    auto candidates = archiveOf(c.candidates);
    auto evaluated = std::make_shared<LightDesignArchive>(2, true, 1000, 100);
    // The second objective is left out of the mask because CountingProblem always returns NaN
    // there; the check on r.f[1] below shows that such a value passes through.
    std::vector<int32_t> fMask{1, 0};
    std::vector<int32_t> cMask{1};
    std::vector<DesignArchiveEntry> results;
    // Handed over by reference: evaluateCandidates adds the designs it sends, and the check below
    // reads the new value.
    int count = c.evaluationsBefore;
    EXPECT_TRUE(pi.evaluateCandidates(problem, 2, 2, 1, count, c.budget, c.querySize, -1, fMask, cMask, candidates,
                                      evaluated, results, nullptr));
    EXPECT_EQ(problem->objectiveCalls, c.calls);
    // Constraints are requested in the same groups as the objectives, so one list of sizes serves
    // both.
    EXPECT_EQ(problem->constraintCalls, c.calls);
    EXPECT_EQ(count, c.evaluationsAfter);
    ASSERT_EQ(results.size(), c.results);
    // The archive ends up with the evaluated designs alone. Candidates beyond the budget are
    // dropped: in the third row 2 of 5 remain.
    EXPECT_EQ(size_t(candidates->size()), c.results);
    for (const auto& r : results) {
      ASSERT_EQ(r.f.size(), 2);
      EXPECT_EQ(r.f[0], r.x[0] + r.x[1]);
      EXPECT_TRUE(std::isnan(r.f[1]));  // not masked: copied as it came
      ASSERT_EQ(r.c.size(), 1);
      EXPECT_EQ(r.c[0], r.x[0] - r.x[1]);
    }
    // The cloud number −1 leaves the cloud out of the message; a number such as 4 in the next test
    // appears in it. Both lines are expected once in every row, even when nothing is sent.
    EXPECT_EQ(log.containing("Start BATCH evaluation of candidate solutions, number of candidates").size(), 1u);
    EXPECT_EQ(log.containing("Done  BATCH evaluation of candidate solutions").size(), 1u);
  }
}

// Known designs can come from two places, the evaluated archive and the optional set. Of the four
// candidates one is found in each, so the problem sees a single batch of 2 and the counter rises
// by 2, yet all four appear in results.
TEST(EvaluateCandidates, ReturnsKnownDesignsWithoutSendingThemAgain) {
  testing::LogRecorder log({LoggingFacilityEnum::SBO});
  ProbabilityImprovement pi(piOptions());
  auto problem = std::make_shared<CountingProblem>();
  auto candidates = archiveOf(4);
  auto evaluated = std::make_shared<LightDesignArchive>(2, true, 1000, 100);
  // The stored values are ones CountingProblem would not produce: it gives 1.5 at (1, 0.5), not
  // −7, and 4.5 at (3, 1.5), not 5. Finding −7 and 5 in results therefore proves that the values
  // were reused and not computed again.
  DesignArchiveEntry stored(Eigen::Vector2d(1, 0.5), Eigen::Vector2d(-7, -8), Eigen::VectorXd::Constant(1, -9));
  evaluated->insert(stored);
  std::set<DesignArchiveEntry, EntryLexicographicLess> known;
  known.insert(DesignArchiveEntry(Eigen::Vector2d(3, 1.5), Eigen::Vector2d(5, 6), Eigen::VectorXd::Constant(1, 7)));
  std::vector<int32_t> fMask{1, 0};
  std::vector<int32_t> cMask{1};
  std::vector<DesignArchiveEntry> results;
  int count = 0;
  EXPECT_TRUE(
      pi.evaluateCandidates(problem, 2, 2, 1, count, 100, 0, 4, fMask, cMask, candidates, evaluated, results, &known));
  EXPECT_EQ(problem->objectiveCalls, (std::vector<int32_t>{2}));
  EXPECT_EQ(count, 2);
  ASSERT_EQ(results.size(), 4u);
  int reused = 0;
  for (const auto& r : results) {
    if (r.x == Eigen::Vector2d(1, 0.5)) {
      EXPECT_EQ(r.f[0], -7);
      ++reused;
    }
    if (r.x == Eigen::Vector2d(3, 1.5)) {
      EXPECT_EQ(r.f[0], 5);
      ++reused;
    }
  }
  EXPECT_EQ(reused, 2);
  EXPECT_EQ(log.containing("Start BATCH evaluation of candidate solutions, cloud 4, number of candidates 4").size(),
            1u);
  EXPECT_EQ(log.containing("Done  BATCH evaluation of candidate solutions, cloud 4").size(), 1u);

  // With the budget spent only the known designs come back.
  auto late = archiveOf(4);
  results.clear();
  // The counter is already 2, equal to the budget. Had the first call stored its new designs (0,
  // 0) and (2, 1) in evaluated, they would be known by now and four results would return; two show
  // that storing them is left to the caller.
  EXPECT_TRUE(pi.evaluateCandidates(problem, 2, 2, 1, count, 2, 0, -1, fMask, cMask, late, evaluated, results, &known));
  EXPECT_EQ(results.size(), 2u);
  EXPECT_EQ(late->size(), 2);
}

// A masked response that is infinite or NaN becomes NaN and the design counts as undefined, but it
// still appears in results and uses up one evaluation. Vectors keep their full length, so indices
// stay those of the problem.
TEST(EvaluateCandidates, MarksNonFiniteMaskedValuesAsNaNInFullLengthVectors) {
  testing::LogRecorder log({LoggingFacilityEnum::SBO});
  ProbabilityImprovement pi(piOptions());
  auto problem = std::make_shared<CountingProblem>();
  auto candidates = std::make_shared<LightDesignArchive>(2, true, 1000, 100);
  DesignArchiveEntry big(Eigen::Vector2d(200, 1));  // objective 0 infinite
  candidates->insert(big);
  auto evaluated = std::make_shared<LightDesignArchive>(2, true, 1000, 100);
  std::vector<DesignArchiveEntry> results;
  int count = 0;
  std::vector<int32_t> fMask{1, 1};
  // The constraint is not masked, yet its value 200 − 1 = 199 is still delivered: the mask decides
  // which values are checked, not which are returned.
  std::vector<int32_t> cMask{0};
  EXPECT_TRUE(
      pi.evaluateCandidates(problem, 2, 2, 1, count, 10, 0, -1, fMask, cMask, candidates, evaluated, results, nullptr));
  ASSERT_EQ(results.size(), 1u);
  ASSERT_EQ(results[0].f.size(), 2);
  EXPECT_TRUE(std::isnan(results[0].f[0]));
  EXPECT_TRUE(std::isnan(results[0].f[1]));
  EXPECT_FALSE(results[0].isDefined());
  EXPECT_EQ(results[0].c, Eigen::VectorXd::Constant(1, 199));
  EXPECT_EQ(count, 1);

  // One entry for two objectives. The mismatch must raise an exception rather than let the mask be
  // read past its end.
  std::vector<int32_t> shortMask{1};
  EXPECT_EQ(testing::whatOf<Exception>([&] {
              pi.evaluateCandidates(problem, 2, 2, 1, count, 10, 0, -1, shortMask, cMask, candidates, evaluated,
                                    results, nullptr);
            }),
            "evaluateCandidates: masks do not match the responses");
}

// A stop makes the call return false. Designs already taken out for the unsent batch go back to
// the candidates, unlike those beyond the budget, which are dropped. The 5 passed to the watcher
// depends on how often evaluateCandidates asks it, so a change in that rhythm needs a new number
// here.
TEST(EvaluateCandidates, StopKeepsEveryDesignTakenOut) {
  testing::LogRecorder log({LoggingFacilityEnum::SBO});
  ProbabilityImprovement pi(piOptions());
  // The first batch of 3 passes, the stop comes while the second is collected.
  pi.setWatcher(std::make_shared<StoppingWatcher>(5));
  auto problem = std::make_shared<CountingProblem>();
  auto candidates = archiveOf(7);
  auto evaluated = std::make_shared<LightDesignArchive>(2, true, 1000, 100);
  std::vector<int32_t> fMask{1, 0};
  std::vector<int32_t> cMask{1};
  std::vector<DesignArchiveEntry> results;
  int count = 0;
  EXPECT_FALSE(pi.evaluateCandidates(problem, 2, 2, 1, count, 100, 3, -1, fMask, cMask, candidates, evaluated, results,
                                     nullptr));
  EXPECT_EQ(problem->objectiveCalls, (std::vector<int32_t>{3}));
  EXPECT_EQ(count, 3);
  EXPECT_EQ(results.size(), 3u);
  EXPECT_EQ(candidates->size(), 7);  // nothing lost: 3 evaluated, 4 still to do
}

// Corrects by rounding the first coordinate and evaluates one design of its own with the
// given sizes.
class ScriptedCorrector : public IntegerCorrectorInterface {
 public:
  // A status other than SUCCESS scripts a corrector that gives up; constraintValues sets the
  // length of the constraint vector in its own design, so a wrong length can be provoked.
  ScriptedCorrector(IntegerCorrectorStatusEnum status, int constraintValues)
      : IntegerCorrectorInterface(nullptr), status_(status), constraintValues_(constraintValues) {}
  EnumWrapper<IntegerCorrectorStatusEnum> correct(
      std::vector<DesignArchiveEntry>& candidates, std::vector<DesignArchiveEntry>& evaluated,
      std::shared_ptr<UserProblemInterface>, std::shared_ptr<UserProgressInterface>,
      std::shared_ptr<LightDesignArchive>, std::shared_ptr<SBOCriterionInterface>,
      std::shared_ptr<DoECriterionInterface>, std::shared_ptr<SurrogateModelInterface>, double, double tolerance,
      LoggerDataPtr) override {
    ++calls;
    lastTolerance = tolerance;
    // Leaves before touching either vector, so a failing run contributes no design of its own.
    if (status_ != SUCCESS) return status_;
    // Rounds in place: the 0.4 and 2.6 used by correctOnce become 0 and 3.
    for (auto& c : candidates) c.x[0] = std::rint(c.x[0]);
    // (50, 50) lies away from the corrected candidates, so it adds a design to the archive instead
    // of merging with one of them.
    evaluated.emplace_back(Eigen::Vector2d(50, 50), Eigen::VectorXd::Constant(1, 1.0),
                           Eigen::VectorXd::Constant(constraintValues_, 0.0));
    return SUCCESS;
  }
  int calls = 0;
  // No tolerance used here is negative, so −1 shows that the corrector was not called.
  double lastTolerance = -1;

 private:
  IntegerCorrectorStatusEnum status_;
  int constraintValues_;
};

// Remembers the designs handed to it.
class RememberingModel : public SurrogateModelInterface {
 public:
  explicit RememberingModel(const std::shared_ptr<OptionsList>& options)
      : SurrogateModelInterface(options, 2, 1, nullptr) {}
  // Collects the points in place of the base class behaviour, which makes the order and the number
  // of the calls visible to the tests.
  void addZeroErrorPoint(const Eigen::VectorXd& x) override { remembered.push_back(x); }
  std::vector<Eigen::VectorXd> remembered;
};

// What a correction leaves behind. The shared pointers keep corrector, model and candidates alive
// after the locals of correctOnce are gone.
struct CorrectionRun {
  EnumWrapper<OptimizerStatusEnum> status;
  int evaluations = 0;
  int candidatesAfter = 0;
  int evaluatedAfter = 0;
  std::shared_ptr<ScriptedCorrector> corrector;
  std::shared_ptr<RememberingModel> model;
  std::shared_ptr<LightDesignArchive> candidates;
};

// Runs one correction on the candidates (0.4, 1) and (2.6, 1). With allKnown both are also put
// into the evaluated archive with values, so nothing is left to correct.
CorrectionRun correctOnce(IntegerCorrectorInterface::IntegerCorrectorStatusEnum cs, int constraintValues,
                          double tolerance, bool allKnown) {
  static const auto modelRegistry = std::make_shared<const Registry>(SurrogateModelInterface::registerOptions);
  ProbabilityImprovement pi(piOptions());
  CorrectionRun run;
  run.corrector = std::make_shared<ScriptedCorrector>(cs, constraintValues);
  run.model = std::make_shared<RememberingModel>(std::make_shared<OptionsList>(modelRegistry));
  run.candidates = std::make_shared<LightDesignArchive>(2, true, 1000, 100);
  auto evaluated = std::make_shared<LightDesignArchive>(2, true, 1000, 100);
  for (double x0 : {0.4, 2.6}) {
    DesignArchiveEntry e(Eigen::Vector2d(x0, 1));
    run.candidates->insert(e);
    if (allKnown) {
      DesignArchiveEntry k(Eigen::Vector2d(x0, 1), Eigen::VectorXd::Constant(1, 3.0), Eigen::VectorXd::Constant(1, 0));
      evaluated->insert(k);
    }
  }
  std::vector<DesignArchiveEntry> results;
  // Starts from a status none of the tests expects. The call reports through this argument as well
  // as its return value, and the check after it requires both to agree.
  EnumWrapper<OptimizerStatusEnum> status(OptimizerStatusEnum::NO_CHANGE);
  run.status = pi.correctIntegerCandidates(status, std::make_shared<CountingProblem>(), nullptr, 2, 1, 1,
                                           run.evaluations, run.candidates, evaluated, nullptr, nullptr, run.model,
                                           run.corrector, results, tolerance);
  EXPECT_EQ(status.value(), run.status.value());
  run.candidatesAfter = run.candidates->size();
  run.evaluatedAfter = evaluated->size();
  return run;
}

TEST(CorrectIntegerCandidates, HandsTheCorrectorItsToleranceAndMapsItsStatus) {
  using C = IntegerCorrectorInterface;
  struct Case {
    double tolerance;
    double expected;
  };
  // The three pairs fit ten times the given tolerance, kept between 1e-5 and 0.01: 1e-4 gives
  // 0.001, 0.1 would give 1 and is cut to 0.01, and 0 is raised to 1e-5.
  for (const auto& c : std::vector<Case>{{1e-4, 0.001}, {0.1, 0.01}, {0, 1e-5}}) {
    testing::LogRecorder log({LoggingFacilityEnum::SBO});
    const auto run = correctOnce(C::SUCCESS, 1, c.tolerance, false);
    EXPECT_DOUBLE_EQ(run.corrector->lastTolerance, c.expected) << c.tolerance;
  }
  struct StatusCase {
    C::IntegerCorrectorStatusEnum corrector;
    OptimizerStatusEnum status;
  };
  // When the corrector gives up, the candidates are emptied, so no uncorrected design can go on to
  // evaluation, and the counter stays at 0.
  for (const auto& c : std::vector<StatusCase>{{C::FAILED, OptimizerStatusEnum::INTERNAL_ERROR},
                                               {C::INTERRUPTED, OptimizerStatusEnum::USER_TERMINATED}}) {
    testing::LogRecorder log({LoggingFacilityEnum::SBO});
    const auto run = correctOnce(c.corrector, 1, 1e-3, false);
    EXPECT_EQ(run.status.value(), c.status);
    EXPECT_EQ(run.candidatesAfter, 0);
    EXPECT_EQ(run.evaluations, 0);
    EXPECT_EQ(log.containing("MIXED INTEGER context - ensure integer values, status ").size(), 1u);
  }
}

// Three runs cover the corrector's own design accepted, the same design refused, and no need for a
// correction. The accepted design counts as one evaluation although the optimizer did not request
// it.
TEST(CorrectIntegerCandidates, StoresWhatTheCorrectorEvaluatedAndRefillsTheCandidates) {
  testing::LogRecorder log({LoggingFacilityEnum::SBO});
  auto run = correctOnce(IntegerCorrectorInterface::SUCCESS, 1, 1e-3, false);
  EXPECT_EQ(run.status.value(), OptimizerStatusEnum::SUCCESS);
  EXPECT_EQ(run.evaluations, 1);
  EXPECT_EQ(run.evaluatedAfter, 1);
  EXPECT_EQ(run.candidatesAfter, 3);  // two corrected, then the corrector's own design
  DesignArchiveEntry e;
  // The uncorrected (0.4, 1) and (2.6, 1) must be found again as (0, 1) and (3, 1).
  EXPECT_TRUE(run.candidates->findPoint(e, DesignArchiveEntry(Eigen::Vector2d(0, 1))));
  EXPECT_TRUE(run.candidates->findPoint(e, DesignArchiveEntry(Eigen::Vector2d(3, 1))));
  ASSERT_EQ(run.model->remembered.size(), 2u);  // the designs before correction
  EXPECT_EQ(log.containing("MIXED INTEGER context - ensure integer values of 2 candidates, known solutions 0").size(),
            1u);

  // An evaluated design with a wrong number of constraint values is refused and not counted.
  testing::LogRecorder log2({LoggingFacilityEnum::SBO});
  // Two constraint values where the call declares one: the design is logged and left out of both
  // the archive and the counter.
  run = correctOnce(IntegerCorrectorInterface::SUCCESS, 2, 1e-3, false);
  EXPECT_EQ(run.evaluations, 0);
  EXPECT_EQ(run.evaluatedAfter, 0);
  EXPECT_EQ(log2.containing("Corrector produced illegal evaluated design").size(), 1u);

  // Nothing new: no corrector call and no line, the candidates are the known designs.
  testing::LogRecorder log3({LoggingFacilityEnum::SBO});
  run = correctOnce(IntegerCorrectorInterface::SUCCESS, 1, 1e-3, true);
  EXPECT_EQ(run.corrector->calls, 0);
  EXPECT_EQ(run.candidatesAfter, 2);
  EXPECT_TRUE(log3.containing("MIXED INTEGER").empty());
}

// One integer variable and one continuous one.
class MixedBox : public UserProblemInterface {
 public:
  int32_t variablesCount() override { return 2; }
  void defineVariablesTypes(int32_t* t) override { t[0] = 1, t[1] = 0; }
  void defineBounds(double* l, double* u) override { l[0] = l[1] = 0, u[0] = u[1] = 10; }
  void evaluateObjectives(const double*, double* out, const int32_t*, SampleIteratorPtr) override { out[0] = 0; }
};

// Only the first variable has to be integral, so 0.25 and 7.5 in the second are no reason to
// correct. The value 10 lies on the upper bound and must pass as well.
TEST(IntegerCorrectorNearestInt, LeavesIntegralCandidatesAloneWithoutTheModel) {
  testing::LogRecorder log({LoggingFacilityEnum::SBO});
  static const auto modelRegistry = std::make_shared<const Registry>(SurrogateModelInterface::registerOptions);
  auto model = std::make_shared<RememberingModel>(std::make_shared<OptionsList>(modelRegistry));
  auto corrector = IntegerCorrectorFactory::create(IntegerCorrectorFactory::NEAREST_INTEGER, piOptions());
  std::vector<DesignArchiveEntry> candidates{DesignArchiveEntry(Eigen::Vector2d(3, 0.25)),
                                             DesignArchiveEntry(Eigen::Vector2d(10, 7.5))};
  std::vector<DesignArchiveEntry> evaluated;
  // A copy, since correct works on the vector in place and the check needs the original
  // coordinates.
  const auto before = candidates;
  EXPECT_EQ(corrector->correct(candidates, evaluated, std::make_shared<MixedBox>(), nullptr, nullptr, nullptr, nullptr,
                               model, 0.0, 1e-3, nullptr),
            IntegerCorrectorInterface::SUCCESS);
  EXPECT_EQ(log.containing("All 2 candidates respect INTEGER values").size(), 1u);
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_EQ(candidates[0].x, before[0].x);
  EXPECT_EQ(candidates[1].x, before[1].x);
  EXPECT_TRUE(evaluated.empty());

  // The cast makes a value the factory does not know, which must raise an exception instead of
  // returning an empty pointer.
  EXPECT_EQ(testing::whatOf<Exception>([] {
              IntegerCorrectorFactory::create(IntegerCorrectorFactory::IntegerCorrectorTypeEnum(3), piOptions());
            }),
            "Invalid type [UNKNOWN] of integer corrector");
}

}  // namespace
}  // namespace qx::opt
