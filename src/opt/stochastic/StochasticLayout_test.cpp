// The layout of a reformulated stochastic problem: sample size rounding, chance sides and
// the constraints map, bounds, costs, linearity, the auxiliary variables, the tuner's window
// and scalings, the summary, and every refusal in its order.

#include "opt/stochastic/StochasticLayout.h"

#include "opt/stochastic/StochasticTestSupport.h"

#include "opt/common/CommonTestSupport.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/stochastic/ChanceTuning.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace qx::opt {
namespace {

using testing::LogRecorder;
using testing::whatOf;

using testing::FakeStochasticProblem;
using testing::kInf;
using testing::registry;
using Fake = FakeStochasticProblem;

// Builds layouts over a fake underlying problem and compares their fields and derived vectors with
// values worked out by hand. Each test fills a Fake with constraints and costs, describes the
// wanted reformulation in a Request, and constructs StochasticLayout, through layout() when no
// logger is needed and directly otherwise. The fake and the tuner must be set up before
// construction, because that is when the layout reads them. This tuner returns a fixed window and
// whatever scalings the test has stored in it, so a test can offer both good and bad scalings.
class Tuner : public ChanceTuningInterface {
 public:
  explicit Tuner(int window) : window_(window) {}
  int windowLength() override { return window_; }
  bool tuningHook(const ChanceTuningData&, int, double, const std::vector<double>&, std::vector<double>&,
                  std::vector<double>&) override {
    return false;
  }
  bool newScalings(std::vector<double>& r, std::vector<double>& c) override {
    // An empty r_ means that nothing is offered: the caller's vectors stay untouched. Only r_ is
    // looked at, so a test must set c_ together with it.
    if (r_.empty()) return false;
    r = r_, c = c_;
    return true;
  }
  // Public so that a test can change the offered scalings between two constructions with the same
  // tuner.
  std::vector<double> r_, c_;

 private:
  int window_;
};

// Goes through a fresh options list, so the concurrency of one call cannot leak into the next. A
// default Request means mode REDUCED, sample size 1 and no tuner.
StochasticLayout layout(Fake& fake, StochasticLayout::Request request = {}, int concurrency = 1) {
  OptionsList options(registry());
  options.setValue("/Adapters/maximal_concurrency", concurrency);
  return StochasticLayout(options, fake, request, nullptr, nullptr);
}

TEST(StochasticLayout, SampleSizeIsRoundedToTheConcurrency) {
  struct Case {
    int size, concurrency, expected;
  };
  Fake fake;
  // The size goes up to the next multiple of the concurrency: 10 with 4 gives 12, and 1 with 3
  // gives 3. A size that is already a multiple, 12 with 4, is kept.
  for (const Case& c : {Case{10, 4, 12}, Case{10, 1, 10}, Case{12, 4, 12}, Case{1, 3, 3}}) {
    StochasticLayout::Request r;
    r.sampleSize = c.size;
    EXPECT_EQ(layout(fake, r, c.concurrency).sampleSize, c.expected) << c.size << " " << c.concurrency;
  }
}

TEST(StochasticLayout, ConstraintsBecomeExpectationsAndChanceSides) {
  Fake fake;
  // The arguments are lower bound, upper bound, cost (1 is expensive), kind (0 expectation, 1
  // chance), threshold alpha and linearity.
  fake.add(-1.0, 2.0, 0, 0, 0.0, 0);  // expectation, linear
  fake.add(1.0, 3.0, 0, 1, 0.1);      // cheap chance, two sides
  fake.add(-kInf, 0.5, 1, 1, 0.2);    // expensive chance
  fake.add(-kInf, 3.0, 0, 1, 0.1);    // cheap chance, upper side only
  StochasticLayout::Request r;
  // A non-zero tolerance makes its effect visible below, in the upper bounds of the chance sides.
  r.constraintsTolerance = 1e-3;
  r.mode = StochasticLayout::EXTENDED;
  const StochasticLayout l = layout(fake, r);
  // Underlying constraints 0 and 2 take the direct slots. The expensive chance constraint is not
  // split into sides, as its violation probability is estimated as a whole.
  ASSERT_EQ(l.expectationCount(), 2);
  EXPECT_EQ(l.expectationConstraints[0].index, 0);
  EXPECT_EQ(l.expectationConstraints[1].index, 2);
  EXPECT_EQ(l.expectationConstraints[1].type, StochasticLayout::EXPENSIVE_CHANCE);
  ASSERT_EQ(l.sidesCount(), 3);
  const auto side = [&](int i) {
    const auto& s = l.chanceSides[i];
    return std::vector<double>{double(s.index), s.bound, s.threshold, double(s.side)};
  };
  // A two-sided chance constraint shares its threshold equally, 0.1 / 2 = 0.05 for each side. The
  // one-sided constraint 3 keeps its full 0.1, and its infinite lower bound makes no side.
  EXPECT_EQ(side(0), (std::vector<double>{1, 1.0, 0.05, -1}));
  EXPECT_EQ(side(1), (std::vector<double>{1, 3.0, 0.05, +1}));
  EXPECT_EQ(side(2), (std::vector<double>{3, 3.0, 0.1, +1}));
  ASSERT_EQ(l.constraintsMap.size(), 4u);
  EXPECT_EQ(l.constraintsMap[0].type, StochasticLayout::EXPECTATION);
  EXPECT_EQ(l.constraintsMap[0].indices, std::vector<int32_t>{0});
  EXPECT_EQ(l.constraintsMap[1].type, StochasticLayout::CHANCE);
  // These indices count reformulated constraints. The two direct ones occupy 0 and 1, so side k
  // sits at 2 + k: constraint 1 owns 2 and 3, and constraint 3 owns 4.
  EXPECT_EQ(l.constraintsMap[1].indices, (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(l.constraintsMap[2].type, StochasticLayout::EXPENSIVE_CHANCE);
  EXPECT_EQ(l.constraintsMap[2].indices, std::vector<int32_t>{1});
  EXPECT_EQ(l.constraintsMap[3].indices, std::vector<int32_t>{4});
  EXPECT_EQ(l.constraintsCount, 5);
  // The expensive chance constraint is bounded above by its threshold 0.2, not by its underlying
  // bound 0.5, since the reformulated value is a probability. Each chance side must stay at or
  // below minus the tolerance.
  EXPECT_EQ(l.constraintsLower, (std::vector<double>{-1.0, -kInf, -kInf, -kInf, -kInf}));
  EXPECT_EQ(l.constraintsUpper, (std::vector<double>{2.0, 0.2, -1e-3, -1e-3, -1e-3}));
  // The minimum is taken over the thresholds as given, 0.1, 0.2 and 0.1, and not over the halves
  // of 0.05. The expectation constraint's 0.0 does not count.
  EXPECT_EQ(l.minimalChanceThreshold, 0.1);
  EXPECT_TRUE(l.haveExpensiveChances);
  EXPECT_TRUE(l.haveExpensiveConstraints);
  // One flag per underlying constraint, hence four entries, whereas the costs on the next line
  // have one entry per reformulated constraint, hence five.
  EXPECT_EQ(l.cheapConstraints, (std::vector<int32_t>{1, 1, 0, 1}));
  EXPECT_EQ(l.reformulatedConstraintCosts(), (std::vector<int32_t>{0, 1, 0, 0, 0}));
  EXPECT_EQ(l.reformulatedConstraintLinearity(fake), (std::vector<int32_t>{0, 2, 2, 2, 2}));
  EXPECT_EQ(l.rScalings, std::vector<double>(3, 1.0));
  // Mode EXTENDED: one non-negative t per side after the n design variables.
  EXPECT_EQ(l.reformulatedVariablesCount(), 5);
  // The fake's two design variables keep their own bounds and resolution. The three t's follow in
  // the order of the sides, unbounded above and with resolution 0.
  EXPECT_EQ(l.variablesLower, (std::vector<double>{-1, -2, 0, 0, 0}));
  EXPECT_EQ(l.variablesUpper, (std::vector<double>{1, 2, kInf, kInf, kInf}));
  EXPECT_EQ(l.variablesResolution, (std::vector<double>{0.5, 0.5, 0, 0, 0}));

  // Without chance sides the mode falls back to REDUCED.
  Fake plain;
  plain.add(0.0, 1.0, 0, 0, 0.0);
  // The request still asks for EXTENDED, so the REDUCED found below comes from the layout itself.
  const StochasticLayout p = layout(plain, r);
  EXPECT_EQ(p.mode, StochasticLayout::REDUCED);
  EXPECT_EQ(p.reformulatedVariablesCount(), 2);
  // Linearity is read from the problem at the time of the call and is not stored in the layout, so
  // changing the fake after construction is enough to cause the refusal.
  fake.linearity[0] = 3;
  EXPECT_EQ(whatOf<InvalidProblem>([&] { l.reformulatedConstraintLinearity(fake); }), "Invalid constraints linearity");
}

TEST(StochasticLayout, ObjectiveCostsAndConstraintSatisfaction) {
  // With no objectives the layout still reports one cost, that of the regularizing objective,
  // which becomes 1 only under emulateExpensive. The expected regulator is 2^-23, the
  // single-precision epsilon.
  Fake csp;
  csp.objectiveCosts.clear();
  csp.add(0.0, kInf, 0, 0, 0.0);
  StochasticLayout::Request r;
  EXPECT_EQ(layout(csp, r).reformulatedObjectiveCosts(), std::vector<int32_t>{0});
  EXPECT_EQ(layout(csp, r).cspRegulator, 1.1920928955078125e-7);
  r.emulateExpensive = true;
  EXPECT_EQ(layout(csp, r).reformulatedObjectiveCosts(), std::vector<int32_t>{1});

  Fake mv;
  // The second objective is cheap on its own, yet one expensive objective of the pair makes both
  // expensive in a mean-variance problem.
  mv.objectiveCosts = {1, 0};
  StochasticLayout::Request meanVariance;
  meanVariance.type = STOCHASTIC_PROBLEM_MEAN_VARIANCE;
  const StochasticLayout l = layout(mv, meanVariance);
  EXPECT_EQ(l.reformulatedObjectiveCosts(), (std::vector<int32_t>{1, 1}));
  EXPECT_EQ(l.cheapObjectives, (std::vector<int32_t>{0, 0}));
  EXPECT_TRUE(l.haveExpensiveObjectives);
}

TEST(StochasticLayout, RefusalsInTheirOrder) {
  // The expected text "(nothing)" stands for a construction that did not throw.
  const auto refusal = [](Fake& fake, StochasticLayout::Request r = {}) {
    return whatOf<InvalidProblem>([&] { layout(fake, r); });
  };
  Fake empty;
  empty.objectiveCosts.clear();
  EXPECT_EQ(refusal(empty), "Empty problem: neither functions nor constraints are defined");
  Fake one;
  StochasticLayout::Request mv;
  mv.type = STOCHASTIC_PROBLEM_MEAN_VARIANCE;
  EXPECT_EQ(refusal(one, mv),
            "STOCHASTIC_PROBLEM_MEAN_VARIANCE problem type is incompatible with 1 objectives (MUST have K=2)");
  Fake cost;
  cost.objectiveCosts = {2};
  EXPECT_EQ(refusal(cost), "Invalid function cost");

  struct Case {
    double lower, upper;
    int cost, kind;
    double alpha;
    const char* text;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // 1e39 is finite as a double but beyond the single-precision range of about 3.4e38, and is
  // refused as a bound. The case with cost 2 and kind 7 is wrong twice and reports the cost, so
  // cost is checked before kind. Thresholds are accepted from 1e-4 to 0.9999, both ends included,
  // and NaN is refused.
  for (const Case& c :
       {Case{nan, 1, 0, 0, 0, "Invalid constraints bounds"}, Case{0, 1e39, 0, 0, 0, "Invalid constraints bounds"},
        Case{-kInf, kInf, 0, 0, 0, "Unbounded constraints are not supported"},
        Case{0, 1, 2, 7, 0, "Unknown constraint cost"}, Case{0, 1, 0, 7, 0.0, "Unknown constraint type"},
        Case{0, 1, 0, 1, 0.99995, "Illegal chance constraint threshold parameter"},
        Case{0, 1, 1, 1, 0.5e-4, "Illegal chance constraint threshold parameter"},
        Case{0, 1, 0, 1, nan, "Illegal chance constraint threshold parameter"}, Case{0, 1, 0, 1, 1e-4, "(nothing)"},
        Case{0, 1, 0, 1, 0.9999, "(nothing)"}}) {
    Fake fake;
    fake.add(c.lower, c.upper, c.cost, c.kind, c.alpha);
    EXPECT_EQ(refusal(fake), c.text) << c.lower << " " << c.upper << " " << c.cost << " " << c.kind << " " << c.alpha;
  }
  // Every bound is checked before any cost: the second constraint's bounds decide.
  Fake order;
  order.add(0, 1, 5, 0, 0);
  order.add(-kInf, kInf, 0, 0, 0);
  EXPECT_EQ(refusal(order), "Unbounded constraints are not supported");
  Fake variables;
  variables.badVariable = true;
  EXPECT_EQ(refusal(variables), "Invalid variables bounds");
}

TEST(StochasticLayout, TunerWindowAndScalings) {
  // One recorder collects the messages of all constructions in this test, so the counts of 1 below
  // also show that no earlier construction wrote the same warning.
  LogRecorder log({LoggingFacilityEnum::StochasticProblem});
  const auto logger = LoggerManager::getLogger(LoggerManager::Facility(LoggingFacilityEnum::StochasticProblem));
  OptionsList options(registry());
  Fake fake;
  fake.n = 5;
  for (int i = 0; i < 3; ++i) fake.add(-kInf, 1.0, 0, 1, 0.1);
  StochasticLayout::Request r;
  r.mode = StochasticLayout::EXTENDED;
  Tuner tuner(3);
  r.chanceTuner = &tuner;
  // No analytic constraint gradients: the window counts per variable of n' = 8.
  EXPECT_EQ(StochasticLayout(options, fake, r, logger, nullptr).tuningWindow, 24);
  // Once the fake reports constraint gradients, the window is the tuner's own 3 and is no longer
  // multiplied by n'.
  fake.gradientNonZeros = 4;
  EXPECT_EQ(StochasticLayout(options, fake, r, logger, nullptr).tuningWindow, 3);

  struct Case {
    std::vector<double> r, c;
    bool taken;
  };
  // Scalings are taken only when there is one per side, each r lies in (0, 1] and each c is
  // positive. They are taken or dropped as a pair: a bad r of 1.5 also discards the valid c, and
  // both vectors stay at 1.
  for (const Case& c : {Case{{1.0, 0.5, 0.25}, {1, 2, 3}, true}, Case{{0.0, 0.5, 0.25}, {1, 2, 3}, false},
                        Case{{1.5, 0.5, 0.25}, {1, 2, 3}, false}, Case{{1.0, 0.5, 0.25}, {1, 0, 3}, false},
                        Case{{1.0, 0.5}, {1, 2}, false}}) {
    tuner.r_ = c.r, tuner.c_ = c.c;
    const StochasticLayout l(options, fake, r, logger, nullptr);
    EXPECT_EQ(l.rScalings, c.taken ? c.r : std::vector<double>(3, 1.0));
    EXPECT_EQ(l.cScalings, c.taken ? c.c : std::vector<double>(3, 1.0));
  }

  // Objectives only: the tuner is switched off.
  Fake objectivesOnly;
  const StochasticLayout off(options, objectivesOnly, r, logger, nullptr);
  EXPECT_FALSE(off.chanceTuning);
  EXPECT_EQ(off.chanceTuner, nullptr);
  EXPECT_EQ(off.tuningWindow, 0);
  EXPECT_EQ(log.containing("No chance constraints found, chance tuning disabled").size(), 1u);
  Tuner zero(0);
  r.chanceTuner = &zero;
  EXPECT_FALSE(StochasticLayout(options, fake, r, logger, nullptr).chanceTuning);
  EXPECT_EQ(log.containing("Illegal chance tuning window, chance tuning disabled").size(), 1u);

  // The summary at Trace.
  const auto printed = log.containing("Stochastic problem inited:");
  ASSERT_FALSE(printed.empty());
  EXPECT_NE(printed.front().find("    Mode:                    EXTENDED\n"), std::string::npos);
  EXPECT_NE(printed.front().find("           Tuning window     24\n"), std::string::npos);
  EXPECT_NE(printed.front().find("    Dimensionality:          8\n"), std::string::npos);
  EXPECT_NE(printed.front().find("    'Chance' constraints:    3\n"), std::string::npos);
  EXPECT_NE(printed.front().find("    Have expensive chances?  NO\n"), std::string::npos);
}

}  // namespace
}  // namespace qx::opt
