// The stochastic problem as a deterministic problem: its construction from the user's
// problem, the sizes, bounds, costs and linearities it presents, its objectives and
// constraints against sample statistics computed by hand, the constraint-satisfaction
// objective, undefined realizations through the cache, and the progress watch with a tuner.

#include "opt/stochastic/StochasticProblem.h"

#include "opt/common/CommonTestSupport.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/solverapi/SBOParameters.h"
#include "opt/stochastic/ChanceEstimates.h"
#include "opt/stochastic/ChanceTuning.h"
#include "opt/stochastic/StochasticCache.h"
#include "opt/stochastic/StochasticTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

namespace qx::opt {
namespace {

using testing::kInf;
using testing::StreamIterator;
using testing::whatOf;

const std::vector<double> kXi = {0.3, -1.2, 0.8, 2.1, -0.4, 1.5, 0.0, -2.2};

// One variable in [−5, 5] (a second one in mode tests); f = (x − ξ)², and per constraint
// c_j = x + ξ + j, ξ the realization kXi[k mod 8] of sample k.
class Quadratic : public testing::FakeStochasticProblem {
 public:
  Quadratic() { n = 1; }
  void defineObjectivesLinearity(int32_t* l) override { std::fill(l, l + objectivesCount(), 1); }
  void defineConstraintsLinearity(int32_t* l) override { std::fill(l, l + constraintsCount(), 0); }
  void defineBounds(double* l, double* u) override { std::fill(l, l + n, -5.0), std::fill(u, u + n, 5.0); }
  void defineVariablesResolution(double* r) override { UserProblemInterface::defineVariablesResolution(r); }
  bool defineInitialGuess(double* x) override {
    if (guess.empty()) return false;
    std::copy(guess.begin(), guess.end(), x);
    return true;
  }
  SampleIteratorPtr initialSampleIterator() override {
    return withStream ? std::make_shared<StreamIterator>() : nullptr;
  }
  double xi(const SampleIteratorPtr& s) const {
    const int k = testing::streamIndex(s);
    return k == nanAt ? std::nan("") : kXi[k % kXi.size()];
  }
  void evaluateObjectives(const double* x, double* out, const int32_t*, SampleIteratorPtr s) override {
    ++objectiveCalls;
    for (int32_t i = 0; i < objectivesCount(); ++i) out[i] = (x[0] - xi(s)) * (x[0] - xi(s)) + i;
  }
  void evaluateConstraints(const double* x, double* out, const int32_t*, SampleIteratorPtr s) override {
    for (int32_t j = 0; j < constraintsCount(); ++j) out[j] = x[0] + xi(s) + j;
  }

  std::vector<double> guess;
  bool withStream = true;
  int nanAt = -1;
  int objectiveCalls = 0;
};

struct Builder {
  std::shared_ptr<OptionsList> options = std::make_shared<OptionsList>(testing::registry());
  EnumWrapper<StochasticProblemTypeEnum> type{STOCHASTIC_PROBLEM_DEFAULT};
  EnumWrapper<StochasticProblemEnums::StochasticProblemModeEnum> mode{StochasticProblemEnums::REDUCED};
  bool emulate = false;
  double tolerance = 1e-6;
  int32_t sampleSize = 8;
  double regulator = 0.1;
  ChanceTuningInterface* tuner = nullptr;
  std::shared_ptr<UserProgressInterface> progress;
  std::shared_ptr<SurrogateTraits> traits;

  std::shared_ptr<StochasticProblem> make(std::shared_ptr<UserProblemInterface> problem,
                                          const std::vector<double>* guess = nullptr) const {
    return std::make_shared<StochasticProblem>(options, nullptr, std::move(problem), progress, traits, type, mode,
                                               emulate, tolerance, sampleSize, regulator, 1, tuner, guess);
  }
};

double mean(const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0) / double(v.size()); }

TEST(StochasticProblem, ConstructionLaysOutTheReformulation) {
  // Expectation c0 in [−1, 2], cheap chance c1 in [1, 3] at 0.1, expensive chance c2 below 0.3 at 0.2.
  auto user = std::make_shared<Quadratic>();
  user->add(-1.0, 2.0, 0, 0, 0.0);
  user->add(1.0, 3.0, 0, 1, 0.1);
  user->add(-kInf, 0.3, 1, 1, 0.2);
  Builder setup;
  setup.options->setValue("/Adapters/maximal_concurrency", 4);
  setup.sampleSize = 10;
  setup.tolerance = 0.01;
  setup.traits = std::make_shared<SurrogateTraits>(std::vector<int>{3}, 5, 0.7);
  const auto p = setup.make(user);

  EXPECT_EQ(p->sampleSize(), 12);
  EXPECT_EQ(p->variablesCount(), 1);
  EXPECT_EQ(p->objectivesCount(), 1);
  ASSERT_EQ(p->constraintsCount(), 4);
  EXPECT_TRUE(p->isChanceConstrained());
  EXPECT_TRUE(p->isExpensive());
  EXPECT_DOUBLE_EQ(p->minimalChanceThreshold(), 0.1);
  // A fresh record of the given level: no response indices, marker −1.
  ASSERT_TRUE(p->modelTraits());
  EXPECT_TRUE(p->modelTraits()->responseIndices.empty());
  EXPECT_EQ(p->modelTraits()->index, -1);
  EXPECT_DOUBLE_EQ(p->modelTraits()->gpi, 0.7);

  const auto& sides = p->chanceSides();
  ASSERT_EQ(sides.size(), 2u);
  EXPECT_EQ(sides[0].index, 1);
  EXPECT_EQ(sides[0].bound, 1.0);
  EXPECT_DOUBLE_EQ(sides[0].threshold, 0.05);
  EXPECT_EQ(sides[0].side, -1);
  EXPECT_EQ(sides[1].bound, 3.0);
  EXPECT_EQ(sides[1].side, +1);
  const auto& map = p->layout().constraintsMap;
  ASSERT_EQ(map.size(), 3u);
  EXPECT_EQ(map[0].type, StochasticProblem::EXPECTATION);
  EXPECT_EQ(map[0].indices, std::vector<int32_t>{0});
  EXPECT_EQ(map[1].type, StochasticProblem::CHANCE);
  EXPECT_EQ(map[1].indices, (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(map[2].type, StochasticProblem::EXPENSIVE_CHANCE);
  EXPECT_EQ(map[2].indices, std::vector<int32_t>{1});

  // The expensive chance's threshold is presented through the probability transform.
  std::vector<double> lower(4), upper(4);
  p->defineConstraintsBounds(lower.data(), upper.data());
  EXPECT_EQ(lower, (std::vector<double>{-1.0, -kInf, -kInf, -kInf}));
  EXPECT_EQ(upper, (std::vector<double>{2.0, probabilityToTransform(0.2), -0.01, -0.01}));
  // The fallback visitor measures against the reformulated bounds: the second design, inside
  // every bound, wins over the first, whose expectation exceeds 2 by 1.
  StochasticProblem::MostFeasibleVisitor visitor(*p);
  const auto design = [](double x, std::vector<double> c) {
    return DesignArchiveEntry(Eigen::VectorXd::Constant(1, x), Eigen::VectorXd(),
                              Eigen::Map<const Eigen::VectorXd>(c.data(), 4));
  };
  visitor.visit(design(1.0, {3.0, 0.1, -0.5, -0.5}));
  visitor.visit(design(2.0, {1.0, 0.1, -0.5, -0.5}));
  EXPECT_EQ(visitor.bestDesign(), std::vector<double>{2.0});
  EXPECT_DOUBLE_EQ(visitor.bestViolation(), -0.1);
  std::vector<int32_t> costs(4), linearity(4);
  p->defineConstraintsCosts(costs.data());
  EXPECT_EQ(costs, (std::vector<int32_t>{0, 1, 0, 0}));
  p->defineConstraintsLinearity(linearity.data());
  EXPECT_EQ(linearity, (std::vector<int32_t>{0, 2, 2, 2}));
  std::vector<double> tolerances(4, 1.0);
  p->defineConstraintsTolerances(tolerances.data());
  EXPECT_EQ(tolerances, std::vector<double>(4, 0.0));
  // No sample stream and no uncertainties: the reformulation is deterministic.
  EXPECT_FALSE(p->initialSampleIterator());
  std::vector<int32_t> kinds(4, 7);
  p->defineConstraintsTypes(kinds.data(), tolerances.data());
  EXPECT_EQ(kinds, std::vector<int32_t>(4, 0));

  // Refusals come from the layout's validation, as InvalidProblem.
  user->alphas[1] = 0.99995;
  EXPECT_EQ(whatOf<InvalidProblem>([&] { setup.make(user); }), "Illegal chance constraint threshold parameter");
}

TEST(StochasticProblem, RegistersTheSolversOptions) {
  const auto registry = std::make_shared<const Registry>([](Registry& r) { StochasticProblem::registerOptions(r); });
  EXPECT_EQ(OptionsList(registry).getInt("/Algorithms/StochasticSolver/minimal_sample_size"), 10);
}

TEST(StochasticProblem, ObjectivesAndConstraintsAreSampleStatistics) {
  // Expectation c0 in [−1, 2] and expensive chance c1 = x + ξ + 1 ≤ 1 at 0.25.
  auto user = std::make_shared<Quadratic>();
  user->add(-1.0, 2.0, 0, 0, 0.0);
  user->add(-kInf, 1.0, 1, 1, 0.25);
  Builder setup;
  const auto p = setup.make(user);
  const double x = 0.5;
  std::vector<double> f2, c0;
  double violating = 0.0;
  for (double xi : kXi) {
    f2.push_back((x - xi) * (x - xi));
    c0.push_back(x + xi);
    violating += (x + xi + 1.0 - 1.0) > 1e-6 ? 1.0 : 0.0;
  }
  double f = 0.0;
  p->evaluateObjectives(&x, &f, nullptr, nullptr);
  EXPECT_NEAR(f, mean(f2), 1e-14);
  EXPECT_EQ(user->objectiveCalls, 8);
  // The same point again is served from the thread's last evaluation.
  p->evaluateObjectives(&x, &f, nullptr, nullptr);
  EXPECT_EQ(user->objectiveCalls, 8);
  EXPECT_EQ(p->objectiveEvaluations(), 2);

  std::vector<double> c(2);
  p->evaluateConstraints(&x, c.data(), nullptr, nullptr);
  EXPECT_NEAR(c[0], mean(c0), 1e-14);
  EXPECT_DOUBLE_EQ(c[1], probabilityToTransform(violating / 8.0));
  EXPECT_EQ(p->constraintEvaluations(), 1);
  p->resetEvaluationCounters();
  EXPECT_EQ(p->objectiveEvaluations(), 0);
  EXPECT_EQ(p->constraintEvaluations(), 0);

  // A full evaluation inside the bounds is remembered as the most feasible design.
  std::vector<double> point, values;
  double violation = 0.0;
  ASSERT_TRUE(p->mostFeasible(point, values, violation));
  EXPECT_EQ(point, std::vector<double>{x});

  std::vector<double> back = c;
  p->probabilitiesFromTransform(back.data(), nullptr);
  EXPECT_NEAR(back[1], violating / 8.0, 1e-12);
  EXPECT_EQ(back[0], c[0]);
}

TEST(StochasticProblem, DesignSpaceAndObjectivesPart) {
  auto user = std::make_shared<Quadratic>();
  user->n = 2;
  user->objectiveCosts = {1, 0};
  user->add(1.0, kInf, 0, 1, 0.1);
  Builder setup;
  setup.mode = StochasticProblemEnums::EXTENDED;
  const auto p = setup.make(user);
  ASSERT_EQ(p->variablesCount(), 3);  // two design variables and the side's t
  std::vector<double> lower(3), upper(3), resolution(3, 7.0);
  p->defineBounds(lower.data(), upper.data());
  EXPECT_EQ(lower, (std::vector<double>{-5.0, -5.0, 0.0}));
  EXPECT_EQ(upper, (std::vector<double>{5.0, 5.0, kInf}));
  p->defineVariablesResolution(resolution.data());
  EXPECT_EQ(resolution, std::vector<double>(3, 0.0));
  std::vector<int32_t> costs(2), linearity(2);
  p->defineObjectivesCosts(costs.data());
  EXPECT_EQ(costs, (std::vector<int32_t>{1, 0}));
  p->defineObjectivesLinearity(linearity.data());
  EXPECT_EQ(linearity, (std::vector<int32_t>{2, 1}));  // the expensive one is generic
  // With an expensive objective no initial guess is offered.
  user->guess = {0.5, 0.5};
  std::vector<double> x(3, 9.0);
  EXPECT_FALSE(p->defineInitialGuess(x.data()));
}

TEST(StochasticProblem, InitialGuessFindsTheSidesT) {
  // c0 = x + ξ ≥ 1 at 0.25 in mode EXTENDED: the guess's t is the side's own minimum.
  auto user = std::make_shared<Quadratic>();
  user->add(1.0, kInf, 0, 1, 0.25);
  user->guess = {1.5};
  Builder setup;
  setup.mode = StochasticProblemEnums::EXTENDED;
  const auto p = setup.make(user);
  std::vector<double> x(2, 9.0);
  ASSERT_TRUE(p->defineInitialGuess(x.data()));
  EXPECT_EQ(x[0], 1.5);
  // The independent search over the same distances: z = −(x + ξ − 1).
  std::vector<double> z;
  for (double xi : kXi) z.push_back(-(1.5 + xi - 1.0));
  ChanceSmoothing smoothing(0.1, nullptr, nullptr);
  ChanceSideState state;
  smoothing.estimateSide(state, testing::sortedSamples(z), 1.0, 0.25, -1, false);
  EXPECT_DOUBLE_EQ(x[1], state.t);
  // A stored guess wins over the problem's own.
  p->setInitialGuess({0.25, 0.5});
  ASSERT_TRUE(p->defineInitialGuess(x.data()));
  EXPECT_EQ(x, (std::vector<double>{0.25, 0.5}));
}

TEST(StochasticProblem, ConstraintSatisfactionObjective) {
  auto user = std::make_shared<Quadratic>();
  user->n = 2;
  user->objectiveCosts.clear();
  user->add(-1.0, 1.0, 0, 0, 0.0);
  user->guess = {0.5, -1.0};
  Builder setup;
  setup.options->setValue("/OptimizationManager/csp_regulator", 0.5);
  const auto p = setup.make(user);
  ASSERT_EQ(p->objectivesCount(), 1);
  int32_t cost = -1, linearity = -1;
  p->defineObjectivesCosts(&cost);
  p->defineObjectivesLinearity(&linearity);
  EXPECT_EQ(cost, 0);
  EXPECT_EQ(linearity, ExternalUserProblemEnums::QUADRATIC);
  // 0.5 · 0.5 · |x − guess|² about the problem's own guess.
  const std::vector<double> x = {1.5, 1.0};
  double f = 0.0;
  p->evaluateObjectives(x.data(), &f, nullptr, nullptr);
  EXPECT_DOUBLE_EQ(f, 0.25 * (1.0 + 4.0));

  setup.emulate = true;
  const auto emulated = setup.make(user);
  emulated->defineObjectivesCosts(&cost);
  emulated->defineObjectivesLinearity(&linearity);
  EXPECT_EQ(cost, 1);
  EXPECT_EQ(linearity, ExternalUserProblemEnums::GENERIC);
}

TEST(StochasticProblem, UndefinedRealizationsAndMissingStreams) {
  // Realization 3 of the expensive objective is undefined, through the cache.
  auto user = std::make_shared<Quadratic>();
  user->objectiveCosts = {1};
  user->nanAt = 3;
  auto cache = std::make_shared<StochasticCache>(user, 0.0);
  Builder setup;
  const auto p = setup.make(cache);
  const double x = 0.5;
  double f = 0.0;
  p->evaluateObjectives(&x, &f, nullptr, nullptr);
  EXPECT_TRUE(std::isnan(f));
  // The undefined value is not kept: the same point is evaluated again, and still NaN.
  const int calls = user->objectiveCalls;
  p->evaluateObjectives(&x, &f, nullptr, nullptr);
  EXPECT_TRUE(std::isnan(f));
  EXPECT_GT(user->objectiveCalls, calls);
  user->nanAt = -1;
  const double y = 1.0;
  p->evaluateObjectives(&y, &f, nullptr, nullptr);
  double expected = 0.0;
  for (double xi : kXi) expected += (y - xi) * (y - xi) / 8.0;
  EXPECT_NEAR(f, expected, 1e-14);

  auto streamless = std::make_shared<Quadratic>();
  streamless->withStream = false;
  const auto q = setup.make(streamless);
  EXPECT_EQ(whatOf<InvalidProblem>([&] { q->evaluateObjectives(&x, &f, nullptr, nullptr); }),
            "Stochastic problem provides no sample iterator");
}

// A tuner that proposes the given scalings at every call.
class Tuner : public ChanceTuningInterface {
 public:
  int windowLength() override { return 2; }
  bool tuningHook(const ChanceTuningData&, int, double, const std::vector<double>& alpha, std::vector<double>& r,
                  std::vector<double>& c) override {
    ++calls;
    thresholds = alpha;
    r = proposedR;
    c = proposedC;
    return true;
  }
  int calls = 0;
  std::vector<double> thresholds, proposedR = {0.5}, proposedC = {2.0};
};

class Watcher : public UserProgressInterface {
 public:
  void reportIntermediateResults(int32_t, int32_t, const DesignStatus*, const DesignVectorRef*, const DesignVectorRef*,
                                 const DesignVectorRef*, const DesignVectorRef*) override {}
  bool watch(bool, bool) override { return goOn; }
  bool goOn = true;
};

TEST(StochasticProblem, WatchConsultsTheTunerOncePerNewCount) {
  auto user = std::make_shared<Quadratic>();
  user->add(1.0, kInf, 0, 1, 0.25);
  Tuner tuner;
  auto watcher = std::make_shared<Watcher>();
  Builder setup;
  setup.tuner = &tuner;
  setup.progress = watcher;
  testing::LogRecorder log({LoggingFacilityEnum::StochasticProblem});
  {
    const auto p = setup.make(user);
    // The window of 2 is counted per variable without analytic gradients: 2 · 1.
    ASSERT_EQ(p->layout().tuningWindow, 2);
    double c = 0.0;
    for (double x : {1.0, 1.5}) p->evaluateConstraints(&x, &c, nullptr, nullptr);
    EXPECT_TRUE(p->watch());  // count 2 is not above the window
    EXPECT_EQ(tuner.calls, 0);
    tuner.proposedC = {-1.0};
    const double x = 2.0;
    p->evaluateConstraints(&x, &c, nullptr, nullptr);
    EXPECT_TRUE(p->watch());  // illegal scalings: no interruption
    EXPECT_EQ(tuner.calls, 1);
    EXPECT_EQ(tuner.thresholds, std::vector<double>{0.25});
    EXPECT_EQ(log.containing("Chance tuning interface returns ILLEGAL scalings, interruption ignored!").size(), 1u);
    EXPECT_TRUE(p->watch());  // the same count is not tuned twice
    EXPECT_EQ(tuner.calls, 1);
    tuner.proposedC = {2.0};
    const double y = 2.5;
    p->evaluateConstraints(&y, &c, nullptr, nullptr);
    EXPECT_FALSE(p->watch());
    EXPECT_TRUE(p->interruptedForTuning());
    EXPECT_FALSE(p->watch());  // every later call refuses
    EXPECT_EQ(tuner.calls, 2);
    p->clearProgressFlags();
    EXPECT_FALSE(p->interruptedForTuning());
  }
  // A caller that refuses stops the problem for good.
  const auto p = setup.make(user);
  watcher->goOn = false;
  EXPECT_FALSE(p->watch());
  EXPECT_TRUE(p->stopped());
  watcher->goOn = true;
  EXPECT_FALSE(p->watch());
}

}  // namespace
}  // namespace qx::opt
