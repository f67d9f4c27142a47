// Tests of the budget allocation's sub-problems that need no nested solve: the one-level pair
// rate, the score weights and the budget sub-problem's layout, evaluations and incumbent.

#include "opt/rdo/OCBASubproblems.h"

#include "opt/rdo/OCBATestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace qx {
namespace opt {
namespace {

using testing::normalPairRate;
using testing::normalRate;
using testing::normalRate2D;
const double kInf = 3.4028234663852886e38;
const double kJunk = -12345.0;

TEST(OCBAPairRate1D, MatchesTheNormalClosedForm) {
  struct Case {
    double mb, sb, ab, mi, si, ai;
  };
  for (const Case& c : {Case{0, 1, 0.6, 1, 2, 0.4}, Case{0, 1, 0.5, 1, 1, 0.5}, Case{2, 0.5, 0.9, -1, 3, 0.1},
                        Case{0, 1, 0, 1, 1, 1}}) {
    const auto r = ocba::pairRate1D(c.ab, *normalRate(c.mb, c.sb), c.ai, *normalRate(c.mi, c.si));
    // The minimizer weighs the two means by a / sigma^2.
    const double wb = c.ab / (c.sb * c.sb), wi = c.ai / (c.si * c.si);
    EXPECT_NEAR(r.x, (wb * c.mb + wi * c.mi) / (wb + wi), 1e-4);
    const double expected = c.ab > 0 ? normalPairRate(c.mb - c.mi, c.sb, c.ab, c.si, c.ai) : 0.0;
    EXPECT_NEAR(r.value, expected, 1e-8) << c.mb << " " << c.mi;
  }
}

TEST(OCBAPairRate1D, EqualNominalsZeroFractionsAndCutRanges) {
  // The same nominal level inside both ranges: no search.
  const auto same = ocba::pairRate1D(0.5, *normalRate(2, 1), 0.5, *normalRate(2, 3));
  EXPECT_EQ(same.x, 2.0);
  EXPECT_EQ(same.value, 0.0);
  const auto none = ocba::pairRate1D(0, *normalRate(0, 1), 0, *normalRate(1, 1));
  EXPECT_TRUE(std::isnan(none.x) && std::isnan(none.value));
  // The stretch between the nominals is cut to the ranges: [0, 0.2] here.
  const auto cut = ocba::pairRate1D(0.5, *normalRate(0, 1, -1, 0.2), 0.5, *normalRate(1, 1, -1, 5));
  EXPECT_NEAR(cut.x, 0.2, 1e-6);
  EXPECT_NEAR(cut.value, 0.5 * 0.5 * 0.04 + 0.5 * 0.5 * 0.64, 1e-9);
  // Both fractions zero in the two-level form give 0 without a solve.
  EXPECT_EQ(ocba::pairRate2D(0, normalRate(0, 1), 0, normalRate2D(1, 1, 1, 1), nullptr), 0.0);
}

TEST(OCBAScores, WeightsAreInvertedNormalizedAndUndefinedScoresTakeTheSmallest) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> zeros = {7, 0, 0, 0};
  ocba::scoresToWeights(zeros);
  EXPECT_EQ(zeros[0], 7);
  for (size_t i = 1; i < 4; ++i) EXPECT_NEAR(zeros[i], 1.0 / 3, 1e-15);
  std::vector<double> mixed = {0, 1, nan, 3, std::numeric_limits<double>::infinity()};
  ocba::scoresToWeights(mixed);
  // The undefined ones count as 1, the smallest defined score: weights 1, 1, 1/3, 1 over 10/3.
  EXPECT_NEAR(mixed[1], 0.3, 1e-15);
  EXPECT_NEAR(mixed[2], 0.3, 1e-15);
  EXPECT_NEAR(mixed[3], 0.1, 1e-15);
  EXPECT_NEAR(mixed[4], 0.3, 1e-15);
  std::vector<double> allUndefined = {0, nan, nan};
  ocba::scoresToWeights(allUndefined);
  EXPECT_EQ(allUndefined[1], 0.5);
  EXPECT_EQ(allUndefined[2], 0.5);
}

TEST(ProblemOCBA, CheapLayoutWritesEveryBoundAndLinearity) {
  std::vector<double> fractions = {0.5, 0.5};
  ocba::ProblemOCBA problem({normalRate(0, 1), normalRate(1, 1)}, &fractions, 0.1, kInf, nullptr, true, 1, nullptr);
  ASSERT_EQ(problem.variablesCount(), 3);
  ASSERT_EQ(problem.constraintsCount(), 3);
  double lower[3], upper[3], x[3];
  problem.defineBounds(lower, upper);
  EXPECT_EQ(std::vector<double>(lower, lower + 3), (std::vector<double>{0.1, 0, -kInf}));
  EXPECT_EQ(std::vector<double>(upper, upper + 3), (std::vector<double>{1, 1, 0}));
  ASSERT_TRUE(problem.defineInitialGuess(x));
  EXPECT_NEAR(x[0], 0.8, 1e-15);
  EXPECT_NEAR(x[1], 0.2, 1e-15);
  EXPECT_EQ(x[2], 0);
  double cl[3] = {kJunk, kJunk, kJunk}, cu[3] = {kJunk, kJunk, kJunk};
  problem.defineConstraintsBounds(cl, cu);
  EXPECT_EQ(std::vector<double>(cl, cl + 3), (std::vector<double>{1, 0, 0}));
  EXPECT_EQ(std::vector<double>(cu, cu + 3), (std::vector<double>{1, kInf, kInf}));
  int32_t lin[3] = {-1, -1, -1}, objLin = -1, cost = -1;
  problem.defineConstraintsLinearity(lin);
  EXPECT_EQ(std::vector<int32_t>(lin, lin + 3),
            (std::vector<int32_t>{ExternalUserProblemEnums::LINEAR, ExternalUserProblemEnums::GENERIC,
                                  ExternalUserProblemEnums::LINEAR}));
  problem.defineObjectivesLinearity(&objLin);
  problem.defineObjectivesCosts(&cost);
  EXPECT_EQ(objLin, ExternalUserProblemEnums::LINEAR);
  EXPECT_EQ(cost, ExternalUserProblemEnums::CHEAP);

  // A best fraction floor above 0.8 moves the guess.
  ocba::ProblemOCBA floored({normalRate(0, 1), normalRate(1, 1)}, &fractions, 0.9, kInf, nullptr, true, 1, nullptr);
  ASSERT_TRUE(floored.defineInitialGuess(x));
  EXPECT_NEAR(x[0], 0.9, 1e-15);
  EXPECT_NEAR(x[1], 0.1, 1e-15);

  ocba::ProblemOCBA expensive({normalRate(0, 1), normalRate(1, 1)}, &fractions, 0.1, kInf, nullptr, false, 1,
                              nullptr);
  EXPECT_EQ(expensive.variablesCount(), 2);
  EXPECT_EQ(expensive.constraintsCount(), 1);
  EXPECT_FALSE(expensive.defineInitialGuess(x));
  expensive.defineObjectivesCosts(&cost);
  expensive.defineObjectivesLinearity(&objLin);
  EXPECT_EQ(cost, ExternalUserProblemEnums::EXPENSIVE);
  EXPECT_EQ(objLin, ExternalUserProblemEnums::GENERIC);
}

TEST(ProblemOCBA, CheapIncumbentIsTheBestPointFeasibleWithinTolerance) {
  std::vector<double> fractions = {0.5, 0.5};
  ocba::ProblemOCBA problem({normalRate(0, 1), normalRate(1, 1)}, &fractions, 0.1, kInf, nullptr, true, 1, nullptr);
  const double g = normalPairRate(1, 1, 0.5, 1, 0.5);  // 1/8 at (0.5, 0.5)
  double c[3], f;
  // z far below -G violates the rate constraint: never the incumbent.
  const double violating[3] = {0.5, 0.5, -1.0};
  problem.evaluateObjectives(violating, &f, nullptr, nullptr);
  EXPECT_EQ(f, -1.0);
  problem.evaluateConstraints(violating, c, nullptr, nullptr);
  EXPECT_NEAR(c[0], 1.0, 1e-15);
  EXPECT_NEAR(c[1], g - 1.0, 1e-8);
  EXPECT_TRUE(std::isnan(problem.bestObjective()));
  EXPECT_EQ(fractions, (std::vector<double>{0.5, 0.5}));
  // Within 0.001 of feasibility, at a point whose sum is off by 0.2: fractions x / s.
  const double feasible[3] = {0.6, 0.6, -g - 0.0005};
  problem.evaluateConstraints(feasible, c, nullptr, nullptr);
  EXPECT_NEAR(problem.bestObjective(), -g - 0.0005, 1e-8);
  EXPECT_NEAR(fractions[0], 0.5, 1e-15);
  EXPECT_NEAR(fractions[1], 0.5, 1e-15);
  // A worse feasible z does not replace it.
  const double worse[3] = {0.9, 0.1, -0.01};
  problem.evaluateConstraints(worse, c, nullptr, nullptr);
  EXPECT_NEAR(fractions[0], 0.5, 1e-15);
}

TEST(ProblemOCBA, ExpensiveAndScoresObjectivesTakeTheSmallestRate) {
  std::vector<double> fractions = {0.5, 0.5, 0.0};
  const std::vector<OCBARateFunctionPtr> rates = {normalRate(0, 1), normalRate(1, 1), normalRate(2, 1)};
  // Without competitors limiting it, the best design's own rate lambda a_0 decides.
  ocba::ProblemOCBA expensive(rates, &fractions, 0.1, 0.01, nullptr, false, 1, nullptr);
  const double x[3] = {0.5, 0.3, 0.2};
  double f;
  expensive.evaluateObjectives(x, &f, nullptr, nullptr);
  EXPECT_NEAR(f, -0.005, 1e-12);
  EXPECT_EQ(fractions, (std::vector<double>{0.5, 0.3, 0.2}));
  ocba::ProblemOCBA limited(rates, &fractions, 0.1, kInf, nullptr, false, 1, nullptr);
  limited.evaluateObjectives(x, &f, nullptr, nullptr);
  EXPECT_NEAR(f, -std::min(normalPairRate(1, 1, 0.5, 1, 0.3), normalPairRate(2, 1, 0.5, 1, 0.2)), 1e-8);

  // Scores 1 and 3 give the weights 0.75 and 0.25 of the rest of the budget.
  std::vector<double> scores = {0, 1, 3};
  ocba::ProblemOCBA scored(rates, &fractions, 0.1, kInf, nullptr, true, 1, &scores);
  EXPECT_EQ(scored.variablesCount(), 1);
  EXPECT_EQ(scored.constraintsCount(), 0);
  const double x0 = 0.6;
  scored.evaluateObjectives(&x0, &f, nullptr, nullptr);
  EXPECT_NEAR(fractions[1], 0.3, 1e-15);
  EXPECT_NEAR(fractions[2], 0.1, 1e-15);
  EXPECT_NEAR(f, -std::min(normalPairRate(1, 1, 0.6, 1, 0.3), normalPairRate(2, 1, 0.6, 1, 0.1)), 1e-8);
}

TEST(ProblemOCBA, OneVariableSearchFindsTheBalancedFraction) {
  // One competitor: G(x, 1 - x) = 1 / (2 (1/x + 1/(1-x))) peaks at x = 0.5.
  std::vector<double> fractions = {0, 0};
  std::vector<double> scores = {0, 0.3};
  auto problem = std::make_shared<ocba::ProblemOCBA>(std::vector<OCBARateFunctionPtr>{normalRate(0, 1), normalRate(1, 1)},
                                                     &fractions, 0.1, kInf, nullptr, true, 1, &scores);
  const double x = ocba::minimizeOneVariable(problem, 0.01, 40);
  EXPECT_NEAR(x, 0.5, 0.02);
  EXPECT_NEAR(fractions[0], 0.5, 0.02);
  EXPECT_NEAR(fractions[0] + fractions[1], 1.0, 1e-15);
  EXPECT_NEAR(problem->bestObjective(), -0.125, 1e-3);
}

}  // namespace
}  // namespace opt
}  // namespace qx
