// Tests of the problem layer: declaration checks, the per-thread cache, sample statistics
// of stochastic problems, and deliveries with and without a problem archive.

#include "opt/problem/ProblemLayer.h"

#include "opt/common/Enumerations.h"
#include "opt/common/OptException.h"
#include "opt/problem/ProblemTestSupport.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/solverapi/SBOBudgetModel.h"
#include "opt/solverapi/SBOParameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace qx {
namespace opt {
namespace {

using testing::whatOf;

// One variable in [0, 1], one objective (x or the next sample value) and one constraint.
class LayerProblem : public UserProblemInterface {
 public:
  int32_t variablesCount() override { return 1; }
  void defineVariablesTypes(int32_t* t) override { t[0] = stepped ? STEPPED : CONTINUOUS; }
  // The range reaches 3 so that it includes the highest stepped level.
  void defineBounds(double* l, double* u) override {
    l[0] = 0;
    u[0] = 3;
  }
  // The point is written in either case; the return value alone tells the caller whether it counts
  // as a guess.
  bool defineInitialGuess(double* x) override {
    x[0] = 0.25;
    return withGuess;
  }
  int32_t steppedLevelsCount(int32_t) override { return 3; }
  // The uneven spacing makes snapping visible: 2.2 is 0.8 from level 3 but 1.2 from level 1.
  void defineSteppedLevels(int32_t, double* l) override { l[0] = 0, l[1] = 1, l[2] = 3; }
  // A null iterator stands for a deterministic problem, whose full requests may be cached.
  SampleIteratorPtr initialSampleIterator() override {
    return stochastic ? std::make_shared<testing::CountingSampleIterator>() : nullptr;
  }
  // Declared linear so that a test can see the layer replace it when the variable is stepped.
  void defineObjectivesLinearity(int32_t* l) override { l[0] = ExternalUserProblemEnums::LINEAR; }
  int32_t constraintsCount() override { return 1; }
  void defineConstraintsBounds(double* l, double* u) override {
    l[0] = lower;
    u[0] = upper;
  }
  void defineConstraintsTypes(int32_t* t, double* th) override {
    t[0] = type;
    th[0] = threshold;
  }
  void evaluateObjectives(const double* x, double* out, const int32_t*, SampleIteratorPtr) override {
    // Counting the calls that get through lets a test tell an answer from the cache from a real
    // evaluation.
    ++objectiveCalls;
    lastPoint = x[0];
    out[0] = samples.empty() ? x[0] : samples[size_t(objectiveCalls - 1) % samples.size()];
  }
  void evaluateConstraints(const double* x, double* out, const int32_t*, SampleIteratorPtr) override {
    ++constraintCalls;
    out[0] = x[0] - 0.5;
  }
  // With the constraint x - 0.5 and these limits, the designs from 0 to 0.5 are feasible: 0.2
  // gives -0.3, while 0.9 gives 0.4, above the upper limit.
  double lower = -1, upper = 0;
  int32_t type = 0;
  double threshold = 0;
  bool stepped = false, stochastic = false, withGuess = false;
  std::vector<double> samples;
  int objectiveCalls = 0, constraintCalls = 0;
  // Starts outside the variable's bounds, so it can't be taken for an evaluated point.
  double lastPoint = -1;
};

class Receiver : public UserProgressInterface {
 public:
  void reportIntermediateResults(int32_t status, int32_t count, const DesignStatus*, const DesignVectorRef*,
                                 const DesignVectorRef*, const DesignVectorRef*, const DesignVectorRef*) override {
    lastStatus = status;
    lastCount = count;
    ++reports;
  }
  bool watch(bool, bool) override { return true; }
  // Neither initial value is one that the tests report, so a report that never arrives can't
  // satisfy a check on the last status or count.
  int32_t lastStatus = -100, lastCount = -1;
  int reports = 0;
};

// Builds a layer with the shared test options, without light design archives and with the
// remaining flags off, so that a test varies only the problem, receiver, archive and full history.
std::shared_ptr<ProblemLayer> layer(const std::shared_ptr<LayerProblem>& problem,
                                    std::shared_ptr<UserProgressInterface> progress = nullptr,
                                    std::shared_ptr<ProblemArchiveInterface> archive = nullptr,
                                    bool fullHistory = false) {
  return std::make_shared<ProblemLayer>(testing::problemLayerOptions(), problem, std::move(progress),
                                        std::move(archive), nullptr, nullptr, fullHistory, false, false, false);
}

TEST(ProblemLayer, ChecksTheDeclarations) {
  // One faulty declaration: change is applied to an otherwise valid problem, and text is the exact
  // message expected.
  struct Row {
    std::function<void(LayerProblem&)> change;
    std::string text;
  };
  const double big = testing::kBigBound;
  const Row rows[] = {
      {[&](LayerProblem& p) { p.lower = -big, p.upper = big; }, "Unbounded constraints are not supported"},
      {[](LayerProblem& p) { p.lower = 3, p.upper = 2; }, "Invalid constraints bounds"},
      {[](LayerProblem& p) { p.type = 1, p.threshold = 0; }, "Invalid threshold parameter for chance constraint"},
      {[](LayerProblem& p) { p.type = 1, p.threshold = 1; }, "Invalid threshold parameter for chance constraint"},
      {[](LayerProblem& p) { p.type = 2; }, "Invalid constraints type"},
  };
  for (const Row& r : rows) {
    auto problem = std::make_shared<LayerProblem>();
    // The change must come before the layer is built, because the constructor makes the checks and
    // throws.
    r.change(*problem);
    EXPECT_EQ(whatOf<InvalidProblem>([&] { layer(problem); }), r.text);
  }
  // The problem itself is valid here; the request for full history, made with no archive of any
  // kind, is what is refused. The outer type Exception is expected rather than InvalidProblem.
  EXPECT_EQ(whatOf<Exception>([&] { layer(std::make_shared<LayerProblem>(), nullptr, nullptr, true); }),
            "Illegal usage of layer full history");
  auto close = std::make_shared<LayerProblem>();
  // The lower bound exceeds the upper by only 1e-13, which is taken as an equality constraint
  // rather than as invalid bounds like 3 and 2 above. Both bounds become the midpoint, 2 + 5e-14.
  close->lower = 2 + 1e-13;
  close->upper = 2;
  double lower, upper;
  layer(close)->defineConstraintsBounds(&lower, &upper);
  EXPECT_DOUBLE_EQ(lower, 2 + 5e-14);
  // Compared exactly, since an equality constraint needs both bounds to be the same double.
  EXPECT_EQ(lower, upper);
}

TEST(ProblemLayer, CachesFullRequestsOfADeterministicProblem) {
  auto problem = std::make_shared<LayerProblem>();
  auto l = layer(problem);
  const double x = 0.3;
  double f = 0, c = 0;
  l->evaluateObjectives(&x, &f, nullptr, nullptr);
  l->evaluateObjectives(&x, &f, nullptr, nullptr);
  // The second request has the same exact key, so it is answered without calling the problem.
  EXPECT_EQ(problem->objectiveCalls, 1);
  EXPECT_EQ(f, 0.3);
  const int32_t none[] = {0};
  l->evaluateObjectives(&x, &f, none, nullptr);  // a partial request passes by the cache
  EXPECT_EQ(problem->objectiveCalls, 2);
  // The first point is already cached and the second is new, so the batch adds one call and the
  // count goes from 2 to 3.
  const double points[] = {0.3, 0.6};
  // With one variable and one objective per design, the same offsets locate both the inputs and
  // the outputs: design 1 is read from points[1] and written to out[1].
  const int32_t offsets[] = {0, 1};
  double out[2];
  l->evaluateObjectivesBatch(points, offsets, out, offsets, 2, nullptr, nullptr);
  EXPECT_EQ(problem->objectiveCalls, 3);
  EXPECT_EQ(out[1], 0.6);
  l->evaluateConstraints(&x, &c, nullptr, nullptr);
  EXPECT_DOUBLE_EQ(c, -0.2);
}

TEST(ProblemLayer, StochasticSamplesGiveMeansAndUncertainties) {
  auto problem = std::make_shared<LayerProblem>();
  problem->stochastic = true;
  problem->type = 1;
  problem->threshold = 0.1;
  auto l = layer(problem);
  // The entry is built outside any cache and fed by hand, which tests the statistics without
  // evaluating the problem.
  ProblemLayer::ArchiveEntry e = l->makeEntry(std::vector<double>{0.5}.data());
  // The running mean is 10 / 4 = 2.5 and the mean of the squares is 30 / 4 = 7.5. The variance is
  // then 7.5 - 6.25 = 1.25, and the uncertainty of the mean is sqrt(1.25 / 4), about 0.559.
  for (const double v : {1.0, 2.0, 3.0, 4.0}) l->addObjectivesSample(e, &v, 1, nullptr);
  EXPECT_DOUBLE_EQ(e.objectiveValues[0], 2.5);
  EXPECT_NEAR(l->objectivesUncertainty(e)[0], std::sqrt((7.5 - 6.25) / 4), 1e-12);
  // Lies above the upper limit of 0, so this sample violates the chance constraint.
  const double violated = 1.0;
  l->addConstraintsSample(e, &violated, nullptr);
  EXPECT_EQ(e.constraintValues[0], 1.0);
  // A single sample still leaves an uncertainty well above zero, about 0.49, although one value
  // shows no spread.
  EXPECT_NEAR(l->constraintsUncertainty(e)[0], 1.5 * std::sqrt(1.125) / 3.25, 1e-12);
  // A stochastic problem is evaluated every time.
  const double x = 0.5;
  double f;
  l->evaluateObjectives(&x, &f, nullptr, nullptr);
  l->evaluateObjectives(&x, &f, nullptr, nullptr);
  EXPECT_EQ(problem->objectiveCalls, 2);
  // Starts at a value other than the expected 0, so the check fails if the layer leaves it
  // unwritten.
  int32_t uncertain = 7;
  l->defineObjectivesUncertainties(&uncertain);
  EXPECT_EQ(uncertain, 0);
}

TEST(ProblemLayer, WithoutAnArchiveReportsGoToTheProgressReceiver) {
  auto problem = std::make_shared<LayerProblem>();
  auto progress = std::make_shared<Receiver>();
  auto l = layer(problem, progress);
  const double x = 0.3;
  double f, c;
  l->evaluateObjectives(&x, &f, nullptr, nullptr);
  l->evaluateConstraints(&x, &c, nullptr, nullptr);
  EXPECT_TRUE(l->watch());
  const DesignStatus status;
  // Each reference describes one value; the constraint reference also serves as the last argument,
  // whose content this test doesn't check.
  const DesignVectorRef xs{1, &x, nullptr}, fs{1, &f, nullptr}, cs{1, &c, nullptr};
  l->reportIntermediateResults(-1, 1, &status, &xs, &fs, &cs, &cs);
  // The design completed above and the watch call have added no report: without an archive only
  // the explicit one arrives.
  EXPECT_EQ(progress->reports, 1);
  EXPECT_EQ(progress->lastCount, 1);
  l->reportFinalStatus(SUCCESS);
  EXPECT_EQ(progress->lastStatus, SUCCESS);
}

TEST(ProblemLayer, CompletedDesignsAreStoredInTheArchive) {
  auto problem = std::make_shared<LayerProblem>();
  auto progress = std::make_shared<Receiver>();
  auto archive = std::make_shared<ProblemArchiveSBO>(problem, progress, ProblemArchiveSBO::NO_DOE, 0.0,
                                                     OPTIMAL_SELECTION_EXTENDED, 0, nullptr, nullptr);
  auto l = layer(problem, progress, archive);
  double f, c;
  // The objectives are 0.1, 0.2 and 0.9 and the constraints -0.4, -0.3 and 0.4. A design is
  // finished only once both responses are known, so each point needs both calls before the flush.
  for (const double x : {0.1, 0.2, 0.9}) {
    l->evaluateObjectives(&x, &f, nullptr, nullptr);
    l->evaluateConstraints(&x, &c, nullptr, nullptr);
  }
  // Flushes this thread's cache into the archive; the tree is examined only afterwards.
  l->watch();
  ASSERT_TRUE(archive->tree());
  EXPECT_EQ(archive->tree()->size(), 1);  // 0.1 dominates the feasible 0.2; 0.9 is infeasible and worse
  l->reportFinalStatus(SUCCESS);
  // The final report carries the optimal set, here the single design 0.1, not the three evaluated
  // ones.
  EXPECT_EQ(progress->lastCount, 1);
  EXPECT_EQ(progress->lastStatus, SUCCESS);
}

TEST(ProblemLayer, EachThreadsCacheStaysWithinItsByteBudget) {
  // An entry's cost depends on the problem's dimensions, so a throwaway layer over the same kind
  // of problem supplies it before the budget is chosen.
  const uint64_t perEntry = layer(std::make_shared<LayerProblem>())->entryBytes();
  // The budget in entries: one, four, and more than the requests make.
  for (const uint64_t entries : {1, 4, 1000}) {
    SCOPED_TRACE(entries);
    // For four entries the option comes to 18 entries' worth, given in millions of bytes, and the
    // cache's quarter to 4.5. Only four whole entries fit, and the spare half keeps rounding from
    // changing that number.
    const auto registry = std::make_shared<const Registry>([&](Registry& r) {
      r.registerOption<int>("/Algorithms/SolverRDO/sample_size_minimal", 4);
      r.registerOption<int>("/Algorithms/SolverRDO/sample_size_maximal", 64);
      r.registerOption<double>("/Algorithms/SolverRDO/cheap_precision", 0.01);
      r.registerOption<int>("/Adapters/query_size", 512);
      r.registerOption<int>("/Adapters/maximal_concurrency", 1);
      // A quarter of the budget is the thread cache's.
      r.registerOption<double>("/Adapters/DesignArchive/maximal_memory", 4 * (double(entries) + 0.5) * 1e-6 * perEntry);
    });
    auto problem = std::make_shared<LayerProblem>();
    auto progress = std::make_shared<Receiver>();
    auto archive = std::make_shared<ProblemArchiveSBO>(problem, progress, ProblemArchiveSBO::NO_DOE, 0.0,
                                                       OPTIMAL_SELECTION_EXTENDED, 0, nullptr, nullptr);
    auto l = std::make_shared<ProblemLayer>(std::make_shared<OptionsList>(registry), problem, progress, archive,
                                            nullptr, nullptr, false, false, false, false);
    double f, c;
    const int requests = 12;
    // Twelve distinct points from 0.05 to 0.6 exceed the budgets of one and four entries but not
    // that of 1000.
    for (int i = 0; i < requests; ++i) {
      const double x = 0.05 * (i + 1);
      l->evaluateObjectives(&x, &f, nullptr, nullptr);
      // Checked between the two evaluations as well, because the new entry is still unfinished
      // here: room for it must come from finished designs, even with a budget of one.
      EXPECT_LE(l->cacheSize(), entries) << i;
      l->evaluateConstraints(&x, &c, nullptr, nullptr);
      EXPECT_LE(l->cacheSize(), entries) << i;
    }
    // The finished designs leave when a new one puts the cache over its budget: the newest
    // stays, the oldest is asked again.
    const int calls = problem->objectiveCalls;
    // The cache compares keys exactly, so newest repeats the loop's product; a literal 0.6 could
    // differ in the last bit and miss the entry.
    const double oldest = 0.05, newest = 0.05 * requests;
    l->evaluateObjectives(&newest, &f, nullptr, nullptr);
    EXPECT_EQ(problem->objectiveCalls, calls);
    l->evaluateObjectives(&oldest, &f, nullptr, nullptr);
    // Budgets of one and four have dropped the oldest design, which costs one more call; with 1000
    // nothing was dropped and the count stays.
    EXPECT_EQ(problem->objectiveCalls, calls + (entries < uint64_t(requests) ? 1 : 0));
    // Every design reached the archive, leaving early or at the last flush: 0.05 dominates.
    l->watch();
    ASSERT_TRUE(archive->tree());
    EXPECT_EQ(archive->tree()->size(), 1);
  }
}

TEST(ProblemLayer, HidesSteppedVariablesAndKnowsItsInitialDesigns) {
  auto problem = std::make_shared<LayerProblem>();
  problem->stepped = true;
  problem->withGuess = true;
  auto l = layer(problem);
  // Both start at -1 so that the checks below depend on what the layer writes.
  int32_t type = -1, linearity = -1;
  l->defineVariablesTypes(&type);
  l->defineObjectivesLinearity(&linearity);
  EXPECT_EQ(type, CONTINUOUS);
  // The problem declares its objective linear, but snapping turns it into a staircase in the
  // continuous variable that the solver sees, so the layer reports it as generic.
  EXPECT_EQ(linearity, ExternalUserProblemEnums::GENERIC);
  const double x = 2.2;
  double f;
  l->evaluateObjectives(&x, &f, nullptr, nullptr);
  EXPECT_EQ(problem->lastPoint, 3.0);  // snapped to the nearest level
  // The guess is matched within a small tolerance, not bit by bit as the cache's keys are: a shift
  // of 1e-14 still counts as the same design, while 0.5 below does not.
  EXPECT_TRUE(l->isInitialDesign(Eigen::VectorXd::Constant(1, 0.25 + 1e-14)));
  const auto traits = l->surrogateTraits();
  ASSERT_TRUE(traits);
  EXPECT_EQ(traits->responseIndices, std::vector<int>{0});  // the constraint is generic
  EXPECT_EQ(traits->gpi, -1.0);
  // The same problem without stepped variables has no traits, so callers must expect null.
  EXPECT_FALSE(layer(std::make_shared<LayerProblem>())->surrogateTraits());
  EXPECT_FALSE(l->isInitialDesign(Eigen::VectorXd::Constant(1, 0.5)));
}

}  // namespace
}  // namespace opt
}  // namespace qx

namespace qx::opt {
namespace {

TEST(ProblemLayerTrainVolume, ClampsTheFractionOfTheGlobalPhase) {
  static const auto registry = std::make_shared<const Registry>(registerSBOBudgetOptions);
  const auto options = std::make_shared<OptionsList>(registry);
  // The default volumes of ten variables: 60 at fraction 0, 119 at 0.5, 141 at 1.
  EXPECT_EQ(ProblemLayer::trainVolumeForFraction(options, 10, 0.5), 119u);
  // A fraction above 1 gives the volume of the full global phase rather than extrapolating beyond
  // it.
  EXPECT_EQ(ProblemLayer::trainVolumeForFraction(options, 10, 2.0), 141u);
  EXPECT_EQ(ProblemLayer::trainVolumeForFraction(options, 10, -1.0), 60u);
  // NaN needs its own case, because its comparisons are false and plain bounds checks can let it
  // through; it gives the same 60 as fraction 0.
  EXPECT_EQ(ProblemLayer::trainVolumeForFraction(options, 10, std::nan("")), 60u);
}

}  // namespace
}  // namespace qx::opt
