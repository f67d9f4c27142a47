// The enlargement rule, the statistics ratios and the sub-problem budget, as tables of
// hand-computed cases.

#include "opt/stochastic/SampleEnlargement.h"

#include "opt/common/CommonTestSupport.h"
#include "opt/common/LoggerManager.h"
#include "opt/common/OptionsList.h"
#include "opt/solverapi/Convergence.h"
#include "opt/solverapi/OptimizationProblemDetails.h"
#include "opt/solverapi/SolverApiTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qx::opt {
namespace {

using testing::LogRecorder;

// One row of the rule table: a design's figures beside the uncertainties that go into its twin
// record. Tolerances are not part of a row, because the rows share the ones set in the test.
struct Case {
  const char* name;
  double f, sf;          // one objective and its uncertainty
  double c, sc;          // one constraint and its uncertainty
  double psi, spsi;      // psi total (the alternative is the same)
  double theta, stheta;  // optimality measure
  bool useTheta, checkInfeasibility;
  int N;
  int expected;
  bool within;
  // Matched as a substring of the logged message; an empty text demands that no enlargement line
  // is logged at all.
  const char* line;  // the Trace line, or "" for none
};

// The expected sizes follow the square of uncertainty over tolerance: 0.04 against 0.01 is 4,
// squared 16, so 10 samples become 160. Factors are clamped to the range, so 10000 gives 10 * 25 =
// 250 and 1.02 gives 100 * 1.25 = 125. In the theta row 0.06 / 2.0 is 0.03, three times the
// tolerance, hence 9 and 90 samples; its flag stays true because theta does not count towards it.
TEST(SampleEnlargement, Rule) {
  // Tolerances: Δf = Δc = Δg = 0.01, sub-solve tolerance 0; factors [1.25, 25].
  const Case cases[] = {
      {"objective uncertainty four times its tolerance", 1.0, 0.04, 0.5, 0.0, -1.0, 0.0, 0, 0, false, false, 10, 160,
       false, "Sample enlargement factor: 16 [f]   16 [psi]   16"},
      {"everything within tolerance", 2.0, 0.01, 0.5, 0.005, -1.0, 0.001, 0, 0, false, false, 10, 0, true, ""},
      {"a hundred times too uncertain is capped", 1.0, 1.0, 0.0, 0.0, -1.0, 0.0, 0, 0, false, false, 10, 250, false,
       "Sample enlargement factor: 10000 [f]   10000 [psi]   25 (maximal)"},
      {"barely above: the minimal factor", 1.0, 0.0101, 0.0, 0.0, -1.0, 0.0, 0, 0, false, false, 100, 125, false,
       "Sample enlargement factor: 1 [f]   1 [psi]   1 (minimal)"},
      {"theta drives the enlargement", 1.0, 0.001, 0.0, 0.0, -1.0, 0.0, 2.0, 0.06, true, false, 10, 90, true,
       "Sample enlargement factor: 1 [f]   9 [theta]   9 [psi]   9"},
      {"significant violation detected", 1.0, 0.001, 0.0, 0.0, 0.5, 0.1, 0, 0, false, true, 10, -1, false, ""},
      {"the same without the check enlarges", 1.0, 0.001, 0.3, 0.012, 0.5, 0.1, 0, 0, false, false, 10, 250, false,
       "Sample enlargement factor: 1 [f]   100 [psi]   25 (maximal)"},
      {"a small sample still grows", 1.0, 0.0101, 0.0, 0.0, -1.0, 0.0, 0, 0, false, false, 2, 3, false,
       "Sample enlargement factor: 1 [f]   1 [psi]   1 (minimal)"},
  };
  EnlargementTolerances tolerances;
  tolerances.objective = tolerances.constraints = tolerances.gradient = 0.01;
  const EnlargementFactors factors;
  for (const Case& c : cases) {
    // A recorder per case keeps the line count checked below to this case's own call.
    LogRecorder log({LoggingFacilityEnum::StochasticSolver});
    const auto logger = LoggerManager::getLogger(LoggerManager::Facility(LoggingFacilityEnum::StochasticSolver));
    SolutionEstimate s, u;
    s.objectives = {c.f}, u.objectives = {c.sf};
    s.constraints = {c.c}, u.constraints = {c.sc};
    // Both totals get the same value, so the outcome does not depend on which of the two the rule
    // reads.
    s.psiTotal = s.psiTotalAlternative = c.psi;
    u.psiTotal = u.psiTotalAlternative = c.spsi;
    s.theta = c.theta, u.theta = c.stheta;
    // Starts as the opposite of the expected value, so a call that leaves the flag unwritten fails
    // the check below.
    bool within = !c.within;
    EXPECT_EQ(
        sampleEnlargement(s, u, tolerances, factors, within, c.N, c.useTheta, c.checkInfeasibility, logger, nullptr),
        c.expected)
        << c.name;
    EXPECT_EQ(within, c.within) << c.name;
    const auto lines = log.containing("Sample enlargement factor");
    if (*c.line) {
      // Must end the test on a mismatch, since lines[0] is read next.
      ASSERT_EQ(lines.size(), 1u) << c.name;
      EXPECT_NE(lines[0].find(c.line), std::string::npos) << c.name << ": " << lines[0];
    } else {
      EXPECT_TRUE(lines.empty()) << c.name;
    }
  }
}

// Only the first objective is uncertain enough to matter: 0.5 against the common 0.01, while the
// second's 0.001 is well inside it. The logger is null here, so the rule also has to work without
// one.
TEST(SampleEnlargement, PerResponseTolerances) {
  EnlargementTolerances t;
  t.objective = t.constraints = 0.01;
  SolutionEstimate s, u;
  s.objectives = {1.0, 1.0}, u.objectives = {0.5, 0.001};
  bool within = false;
  // The first objective's own tolerance 0.5 makes it tight; 3.4e38 makes it irrelevant.
  t.objectives = {0.5, 0.0};
  EXPECT_EQ(sampleEnlargement(s, u, t, {}, within, 10, false, false, nullptr, nullptr), 0);
  t.objectives = {3.4028234663852886e38, 0.0};
  EXPECT_EQ(sampleEnlargement(s, u, t, {}, within, 10, false, false, nullptr, nullptr), 0);
  // With zero as its own tolerance the first objective is held to the common 0.01: 0.5 / 0.01 is
  // 50, squared 2500, and the cap of 25 turns 10 samples into 250.
  t.objectives = {0.0, 0.0};
  EXPECT_EQ(sampleEnlargement(s, u, t, {}, within, 10, false, false, nullptr, nullptr), 250);
}

TEST(SampleEnlargement, RatiosAndBudget) {
  SolutionEstimate s, u;
  // The second objective is below 1 in size and is divided by 1 instead of 0.5; dividing by 0.5
  // would make both ratios 0.1 and the minimum could not be 0.05.
  s.objectives = {4.0, 0.5}, u.objectives = {0.4, 0.05};
  u.theta = 0.3;
  // The -7 is a marker that shows whether the call wrote the optimality measure's uncertainty.
  double ratio = 0, theta = -7;
  statisticsRatios(s, u, false, ratio, theta);
  EXPECT_DOUBLE_EQ(ratio, 0.05);  // min(0.4/4, 0.05/1)
  EXPECT_EQ(theta, -7);
  statisticsRatios(s, u, true, ratio, theta);
  EXPECT_EQ(theta, 0.3);

  struct Budget {
    int a, b, c, expected;
  };
  // At sample size 10, 300 remaining evaluations give their plain share of 30, but 1000 give 60
  // and not 100. Halves go to the even neighbour: 25 / 10 = 2.5 becomes 2 and 35 / 10 = 3.5
  // becomes 4.
  for (const Budget& b : {Budget{1000, 10, 5, 60}, Budget{300, 10, 5, 30}, Budget{25, 10, 1, 2}, Budget{35, 10, 1, 4},
                          Budget{0, 10, 3, 0}})
    EXPECT_EQ(subproblemBudget(b.a, b.b, b.c), b.expected) << b.a << " " << b.b << " " << b.c;
}

TEST(SampleEnlargement, SubproblemBudgetsWrittenIntoTheDetails) {
  // Hides the namespace's Case inside this test.
  struct Case {
    bool expensive;
    int objectives, constraints;  // remaining; below 1: not limited
    bool mode;
    int functions, constraintsBudget;  // read back; 0 is the details' own
  };
  // Sample size 10 in 5 variables: 1000 remaining give 60, 300 give 30.
  const Case cases[] = {{false, 1000, -1, true, 60, 0},
                        {false, -1, 300, true, 0, 30},
                        {false, 1000, 300, true, 60, 30},
                        {true, 1000, 300, false, 0, 0}};
  for (const Case& c : cases) {
    // Options are built anew for each case, so a budget written in one cannot show up in the next.
    const auto options = std::make_shared<OptionsList>(testing::solverApiTestRegistry());
    // The constructor wants a convergence object, which a temporary details object over the same
    // options supplies.
    OptimizationProblemDetails details(options, OptimizationProblemDetails(options, nullptr).createConvergence(),
                                       nullptr);
    writeSubproblemBudgets(details, c.expensive, c.objectives, c.constraints, 10, 5);
    EXPECT_EQ(details.budgetMode(), c.mode) << c.objectives << " " << c.constraints;
    EXPECT_EQ(details.functionsBudget(), c.functions) << c.objectives << " " << c.constraints;
    EXPECT_EQ(details.constraintsBudget(), c.constraintsBudget) << c.objectives << " " << c.constraints;
    // What a nested solve receives.
    EXPECT_EQ(details.createConvergence()->functionsBudget(), c.functions);
  }
}

}  // namespace
}  // namespace qx::opt
