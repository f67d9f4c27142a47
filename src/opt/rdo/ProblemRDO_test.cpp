// Tests of the robust design problem's construction: its refusals, the view order of
// observables, the bounds of chance constraints, the traits, the regulator and the messages.

#include "opt/rdo/ProblemRDO.h"

#include "opt/common/CommonTestSupport.h"
#include "opt/common/OptException.h"
#include "opt/rdo/ProblemRDOTestSupport.h"
#include "opt/rdo/RDOTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace qx {
namespace opt {
namespace {

using testing::FakeStochasticProblem;
using testing::RDOSetup;
// The mark the construction gives to an absent bound: a lower bound of -1e300 is expected back as
// -kInf in the view test below, and bounds of -1e39 and 1e39 count as absent too.
const double kInf = testing::kRDOInfinity;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Serves as the callback for every response in these tests; no expectation depends on the value it
// returns.
double zero(const double*, double) { return 0.0; }

// A problem that construction accepts, so a test can add one feature or one defect to it. Cost 1
// makes the objective expensive and cost 0 cheap.
std::shared_ptr<FakeStochasticProblem> oneObjective(int cost = 1) {
  auto p = std::make_shared<FakeStochasticProblem>();
  p->addObjective(zero, cost);
  return p;
}

// Each case starts from an acceptable problem and breaks one thing, so the refusal can come from
// that defect alone. The texts are compared whole: rewording a message in the construction means
// changing it here too.
TEST(ProblemRDO, ConstructionRefusesMalformedProblems) {
  struct Case {
    const char* what;
    std::function<void(FakeStochasticProblem&)> spoil;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"no sample iterator", [](auto& p) { p.stochastic = false; }, "Not an RDO problem on input"},
      {"variable type 3", [](auto& p) { p.variableTypes = {3}; }, "Illegal variable type"},
      {"variable type -1", [](auto& p) { p.variableTypes = {-1}; }, "Illegal variable type"},
      {"both bounds absent", [](auto& p) { p.addConstraint(zero, -kInf, kInf, 1); },
       "Unbounded constraint - not supported"},
      {"both bounds beyond", [](auto& p) { p.addConstraint(zero, -1e39, 1e39, 1); },
       "Unbounded constraint - not supported"},
      {"bounds left unset",
       [](auto& p) {
         // The pair 0 and 1 would do as bounds; the flag set next is what must bring the refusal.
         p.addConstraint(zero, 0, 1, 1);
         p.leaveBoundsUnset = true;
       },
       "Unbounded constraint - not supported"},
      {"threshold 0", [](auto& p) { p.addConstraint(zero, -kInf, 0, 0, 1, 0.0); }, "Illegal chance threshold"},
      {"threshold 1", [](auto& p) { p.addConstraint(zero, -kInf, 0, 0, 1, 1.0); }, "Illegal chance threshold"},
      {"threshold NaN", [](auto& p) { p.addConstraint(zero, -kInf, 0, 0, 1, kNaN); }, "Illegal chance threshold"},
      {"constraint type 2", [](auto& p) { p.addConstraint(zero, -kInf, 0, 0, 2); }, "Uknown constraint type"},
      {"constraint cost 2", [](auto& p) { p.addConstraint(zero, -kInf, 0, 2); }, "Uknown constraint cost type"},
      {"objective cost 2", [](auto& p) { p.objectiveCosts[0] = 2; }, "Uknown objective cost type"},
  };
  for (const auto& c : cases) {
    // A fresh problem per case, since spoil changes it in place and a leftover defect could answer
    // for the next case.
    auto p = oneObjective();
    c.spoil(*p);
    EXPECT_EQ(testing::whatOf<InvalidProblem>([&] { RDOSetup().make(p); }), c.message) << c.what;
  }
}

TEST(ProblemRDO, NoSampleIteratorIsRefusedBeforeResponsesAreAsked) {
  // The probe turns the order of checks into something observable. ADD_FAILURE records the failure
  // without stopping the test, so the override still returns a usable count and the message is
  // compared afterwards.
  struct Probe : FakeStochasticProblem {
    int32_t objectivesCount() override {
      ADD_FAILURE() << "objectives asked";
      return 1;
    }
  };
  auto p = std::make_shared<Probe>();
  p->stochastic = false;
  EXPECT_EQ(testing::whatOf<InvalidProblem>([&] { RDOSetup().make(p); }), "Not an RDO problem on input");
}

// Two orders are in play. The cheap flags keep the order in which responses were added, while the
// define methods report the view order, with expensive responses first and the added order kept
// inside each group.
TEST(ProblemRDO, ViewListsExpensiveObservablesFirst) {
  auto p = std::make_shared<FakeStochasticProblem>();
  p->addObjective(zero, 0, 1);  // cheap, quadratic
  p->addObjective(zero, 1, 0);
  p->addObjective(zero, 1, 0);
  p->addConstraint(zero, -1e300, 5, 0, 0, -1, 0);  // cheap, linear
  p->addConstraint(zero, 1, 2, 1);
  p->addConstraint(zero, -kInf, 3, 0, 1, 0.05);  // chance: expensive whatever its cost
  const auto rdo = RDOSetup().make(p);
  EXPECT_EQ(rdo->expensiveObjectivesCount(), 2);
  EXPECT_EQ(rdo->cheapObjectivesCount(), 1);
  EXPECT_EQ(rdo->expensiveConstraintsCount(), 2);
  EXPECT_EQ(rdo->cheapConstraintsCount(), 1);
  // Added order: the first objective and the first constraint are the cheap ones. The chance
  // constraint reads 0 here although its cost was given as 0.
  EXPECT_EQ(rdo->objectiveIsCheap(), (std::vector<int32_t>{1, 0, 0}));
  EXPECT_EQ(rdo->constraintIsCheap(), (std::vector<int32_t>{1, 0, 0}));

  std::vector<int32_t> v(3);
  rdo->defineObjectivesCosts(v.data());
  EXPECT_EQ(v, (std::vector<int32_t>{1, 1, 0}));
  rdo->defineObjectivesLinearity(v.data());
  // The expensive objectives were added with linearity 0 but are reported as 2; the cheap one
  // keeps its own 1 and moves to the last place.
  EXPECT_EQ(v, (std::vector<int32_t>{2, 2, 1}));
  rdo->defineObjectivesUncertainties(v.data());
  EXPECT_EQ(v, (std::vector<int32_t>{1, 1, 1}));
  rdo->defineConstraintsCosts(v.data());
  EXPECT_EQ(v, (std::vector<int32_t>{1, 1, 0}));
  rdo->defineConstraintsLinearity(v.data());
  EXPECT_EQ(v, (std::vector<int32_t>{2, 2, 0}));

  std::vector<double> lower(3), upper(3);
  rdo->defineConstraintsBounds(lower.data(), upper.data());
  // View order is the range 1 to 2, the chance constraint, then the cheap one. The chance
  // constraint shows its threshold 0.05 as upper bound, because the optimizer's view bounds a
  // probability there; its own bound 3 stays in the constraints data, checked last.
  EXPECT_EQ(lower, (std::vector<double>{1, -kInf, -kInf}));
  EXPECT_EQ(upper, (std::vector<double>{2, 0.05, 5}));
  ASSERT_EQ(rdo->constraintsData()->chance().size(), 1u);
  // The index in the pair is the position in the view, 1, not the position 2 at which the
  // constraint was added.
  EXPECT_EQ(rdo->constraintsData()->chance()[0], std::make_pair(1, 0.05));
  EXPECT_EQ(rdo->constraintsData()->upper()[1], 3.0);
}

// Objectives 0 and 1 form one pair, 2 and 3 the other, and the first member decides the cost of
// both: costs 1, 0 give an expensive pair and 0, 1 a cheap one. Within the cheap pair the first
// keeps linearity 0 while the second is reported as 2.
TEST(ProblemRDO, MeanVariancePairsShareTheirCost) {
  auto p = std::make_shared<FakeStochasticProblem>();
  for (int cost : {1, 0, 0, 1}) p->addObjective(zero, cost, 0);
  RDOSetup setup;
  setup.type = STOCHASTIC_PROBLEM_MEAN_VARIANCE;
  const auto rdo = setup.make(p);
  EXPECT_EQ(static_cast<int>(rdo->type()), STOCHASTIC_PROBLEM_MEAN_VARIANCE);
  EXPECT_EQ(rdo->objectiveIsCheap(), (std::vector<int32_t>{0, 0, 1, 1}));
  std::vector<int32_t> linearity(4);
  rdo->defineObjectivesLinearity(linearity.data());
  EXPECT_EQ(linearity, (std::vector<int32_t>{2, 2, 0, 2}));
}

TEST(ProblemRDO, MeanVarianceWithAnOddObjectiveCountFallsBackToDefault) {
  // Zero is even, yet it must fall back just as 3 does. With no objectives a constraint is added
  // so that the problem still has a response.
  for (int count : {3, 0}) {
    testing::LogRecorder log({LoggingFacilityEnum::RDO});
    auto p = std::make_shared<FakeStochasticProblem>();
    for (int i = 0; i < count; ++i) p->addObjective(zero, 1);
    if (count == 0) p->addConstraint(zero, -kInf, 0, 1);
    RDOSetup setup;
    setup.type = STOCHASTIC_PROBLEM_MEAN_VARIANCE;
    setup.logger = LoggerManager::getLogger(LoggingFacilityEnum::RDO);
    const auto rdo = setup.make(p);
    EXPECT_EQ(static_cast<int>(rdo->type()), STOCHASTIC_PROBLEM_DEFAULT);
    const std::string incompatible = "STOCHASTIC_PROBLEM_MEAN_VARIANCE problem type is incompatible with " +
                                     std::to_string(count) + " objectives (MUST have even number)";
    EXPECT_EQ(log.containing(incompatible).size(), 1u) << count;
    EXPECT_EQ(log.containing("Problem type STOCHASTIC_PROBLEM_DEFAULT had been ENFORCED!").size(), 1u);
    EXPECT_EQ(log.containing("RDO problem inited, type STOCHASTIC_PROBLEM_DEFAULT, signature  1  ").size(), 1u);
  }
}

// With no expensive response at all, the objectives are promoted and the cheap constraint stays
// cheap. A warning goes with the promotion.
TEST(ProblemRDO, AllCheapObservablesMakeTheObjectivesExpensive) {
  testing::LogRecorder log({LoggingFacilityEnum::RDO});
  RDOSetup setup;
  setup.logger = LoggerManager::getLogger(LoggingFacilityEnum::RDO);
  auto p = std::make_shared<FakeStochasticProblem>();
  p->addObjective(zero, 0);
  p->addObjective(zero, 0);
  p->addConstraint(zero, -kInf, 1, 0);
  const auto rdo = setup.make(p);
  EXPECT_EQ(rdo->expensiveObjectivesCount(), 2);
  EXPECT_EQ(rdo->cheapObjectivesCount(), 0);
  EXPECT_EQ(rdo->objectiveIsCheap(), (std::vector<int32_t>{0, 0}));
  EXPECT_EQ(rdo->cheapConstraintsCount(), 1);
  EXPECT_EQ(log.containing("Input problem has NO EXPENSIVE observables!").size(), 1u);
  EXPECT_EQ(log.containing("Seems that this is NOT what you wanted...").size(), 1u);
  // The pairs at the end are expensive/cheap counts, objectives first: 2/0 for the promoted
  // objectives and 0/1 for the constraint.
  EXPECT_EQ(log.containing("RDO problem inited, type STOCHASTIC_PROBLEM_DEFAULT, signature  1  2/0  0/1").size(), 1u);
  // One Debug text of three lines; the precision is the stored, raised one.
  const auto settings = log.containing("  Sample size:  minimal 2  maximal 10");
  // ASSERT rather than EXPECT, because the next checks index settings[0].
  ASSERT_EQ(settings.size(), 1u);
  EXPECT_NE(settings[0].find("  Regulator:    initial 0.1  minimal 0.01"), std::string::npos);
  EXPECT_NE(settings[0].find("  Concurrency 1   cheap observables precision 1.19209e-07"), std::string::npos);
  // The entry configuration's print-out at Trace (the other two records are not given).
  EXPECT_EQ(log.containing("RDOArchiveEntry Config:\n").size(), 1u);

  // Without objectives nothing is made expensive and nothing is said.
  testing::LogRecorder quiet({LoggingFacilityEnum::RDO});
  auto q = std::make_shared<FakeStochasticProblem>();
  q->addConstraint(zero, -kInf, 1, 0);
  setup.logger = LoggerManager::getLogger(LoggingFacilityEnum::RDO);
  const auto csp = setup.make(q);
  EXPECT_EQ(csp->objectivesCount(), 0);
  EXPECT_EQ(csp->constraintsCount(), 1);
  EXPECT_TRUE(quiet.containing("NO EXPENSIVE").empty());
}

TEST(ProblemRDO, TraitsFollowTheViewOrderOfConstraints) {
  auto p = oneObjective();
  p->addConstraint(zero, -kInf, 1, 0);           // cheap, flagged
  p->addConstraint(zero, -kInf, 1, 1);           // expensive, flagged
  p->addConstraint(zero, -kInf, 1, 1, 1, 0.1);   // chance, flagged: dropped
  p->addConstraint(zero, -kInf, 1, 1);           // expensive, not flagged
  RDOSetup setup;
  setup.traits = std::make_shared<ProblemRDO::Traits>(std::vector<int>{1, 1, 1, 0}, 3, 0.75);
  const auto rdo = setup.make(p);
  ASSERT_TRUE(rdo->traits());
  // Added flags are 1, 1, 1, 0. The view puts constraints 1, 2 and 3 before the cheap constraint
  // 0, which gives 1, 1, 0, 1; clearing the flag of the chance constraint at view position 1
  // leaves 1, 0, 0, 1.
  EXPECT_EQ(rdo->traits()->responseIndices, (std::vector<int>{1, 0, 0, 1}));
  EXPECT_EQ(rdo->traits()->gpi, 0.75);
  EXPECT_EQ(rdo->traits()->index, -1);

  // Traits that cannot be used are dropped and the problem is still built: two flags do not fit
  // four constraints, and a flag on the chance constraint alone leaves nothing after it is
  // cleared.
  setup.traits = std::make_shared<ProblemRDO::Traits>(std::vector<int>{1, 1}, 3, 0.75);  // wrong length
  EXPECT_FALSE(setup.make(p)->traits());
  setup.traits = std::make_shared<ProblemRDO::Traits>(std::vector<int>{0, 0, 1, 0}, 3, 0.75);  // chance only
  EXPECT_FALSE(setup.make(p)->traits());
}

TEST(ProblemRDO, SettingsAreClampedAndTheRegulatorDerived) {
  auto p = oneObjective();
  p->addConstraint(zero, -kInf, 0, 1, 1, 0.1);
  // No expectation reads this tolerance back; it shows that a negative value does not stop the
  // construction.
  p->objectiveTolerances = {-1.0};
  RDOSetup setup;
  setup.concurrency = 0;
  setup.querySize = -3;
  setup.cheapPrecision = 0;
  setup.regulatorInitial = 0.5;
  setup.regulatorMinimal = 0.01;
  const auto rdo = setup.make(p);
  EXPECT_EQ(rdo->concurrency(), 1);
  EXPECT_EQ(rdo->querySize(), 1);
  // The requested 0 is raised to 2^-23, the single precision epsilon.
  EXPECT_EQ(rdo->cheapPrecision(), 1.1920928955078125e-7);
  // Compared exactly, so even a reordering of the arithmetic behind it can fail the test. The
  // value differs from the 0.5 requested, while the minimal regulator is kept as given.
  EXPECT_EQ(rdo->constraintsData()->regulator(), 0.35355339059327373);
  EXPECT_EQ(rdo->constraintsData()->minimalRegulator(), 0.01);
  // The three numbers hang together: 0.465614929726356 / 0.35355339059327373 is 1.3169579, which
  // is acosh(2), and the hyperbolic tangent of that ratio is sqrt(3)/2, the junction value on the
  // next line.
  EXPECT_NEAR(rdo->constraintsData()->switchPoint(), 0.465614929726356, 1e-14);
  EXPECT_NEAR(rdo->constraintsData()->junctionValue(), 0.8660254037844386, 1e-15);
  EXPECT_EQ(rdo->archive()->dimension(), 1);
  EXPECT_EQ(rdo->evaluationsCount(), 0);
}

}  // namespace
}  // namespace opt
}  // namespace qx
