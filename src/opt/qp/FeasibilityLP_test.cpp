/*
 * These tests run the LP through Clp on small two-variable working sets and compare the step, the
 * rebuilt entries and the logged messages with values worked out by hand. The helper fills the
 * working set first, because the FeasibilityLP constructor reads and rescales its rows. Expected
 * bounds are therefore those of the scaled rows.
 */
#include "opt/qp/FeasibilityLP.h"

#include "opt/common/CommonTestSupport.h"
#include "opt/linsolve/SparseVectors.h"
#include "opt/qp/QPTestSupport.h"
#include "opt/qp/WorkingSet.h"

#include <gtest/gtest.h>

namespace qx::opt {
namespace {

using testing::vec;

constexpr double kInf = 3.4028234663852886e38;

// Two variables on [−10, 10]² and the rows given (their bounds too).
QPWorkingSet workingSet(const std::vector<Eigen::VectorXd>& rows, const Eigen::VectorXd& lower,
                        const Eigen::VectorXd& upper) {
  QPWorkingSet ws;
  ws.n = 2;
  ws.m = static_cast<int>(rows.size());
  for (const auto& r : rows) ws.constraintRows.push_back(linsolve::sparseOf(r));
  ws.constraintsLower = lower;
  ws.constraintsUpper = upper;
  ws.lowerBounds = vec({-10, -10});
  ws.upperBounds = vec({10, 10});
  ws.logger = LoggerManager::getLogger(LoggingFacilityEnum::QPsolver);
  ws.clear();
  return ws;
}

TEST(FeasibilityLP, RowsAreNormalisedAndVanishingOnesLeftOut) {
  testing::LogRecorder log({LoggingFacilityEnum::QPsolver});
  // The row (1e-13, 0) is not zero but lies below the threshold of about 2.2e-12, so it is dropped
  // just like the exact zero row.
  QPWorkingSet ws = workingSet({vec({4, -2}), vec({1e-13, 0}), vec({0, 0})}, vec({1, -1, -1}), vec({kInf, 1, 1}));
  Eigen::VectorXd norms;
  FeasibilityLP lp(ws, norms, 0);
  EXPECT_EQ(norms, vec({4, 0, 0}));
  // The scaling shows in the working set itself, not just in the LP: (4, −2) divided by 4.
  EXPECT_EQ(linsolve::denseOf(ws.constraintRows[0]), vec({1, -0.5}));
  EXPECT_EQ(log.containing("of constraint 1 - SKIPPED!").size(), 1u);
  EXPECT_EQ(log.containing("Found vanishing norm 0 of constraint 2 - SKIPPED!").size(), 1u);
}

TEST(FeasibilityLP, LeastNormStepAndTrustStep) {
  // x0 + x1 ≥ 1 (after scaling): the feasible step of least norm is (0.5, 0.5).
  QPWorkingSet ws = workingSet({vec({2, 2})}, vec({1}), vec({kInf}));
  Eigen::VectorXd norms;
  FeasibilityLP lp(ws, norms, 0);
  // (1, 0) satisfies the row too, but its largest component is 1 against 0.5 here.
  ASSERT_EQ(lp.solve(true, kInf, vec({0, 0})), SUCCESS);
  EXPECT_NEAR((lp.step() - vec({0.5, 0.5})).norm(), 0, 1e-9);
  // Minimising x0 with |x|∞ = 2 on the row: (−1, 2), the row active at its lower bound.
  ASSERT_EQ(lp.solve(false, 2, vec({1, 0})), SUCCESS);
  // The trust caps x1 at 2, and the row then gives x0 ≥ 1 − 2 = −1.
  EXPECT_NEAR((lp.step() - vec({-1, 2})).norm(), 0, 1e-9);
  const SparseVector duals = lp.activeSet(true, {}, {});
  // x1 is held by the norm row, not by its own bound 10, so only the constraint is reported.
  ASSERT_EQ(ws.entries.size(), 1u);
  EXPECT_EQ(ws.entries[0].kind, ActiveKindEnum::LINEAR);
  EXPECT_EQ(ws.entries[0].type, ACTIVE_CONSTRAINT_LOWER);
  EXPECT_GT(std::abs(duals.coeff(0)), 1e-10);
}

TEST(FeasibilityLP, EqualitiesAlwaysEnterTheWorkingSet) {
  // x0 − x1 = 0 and x1 fixed at 3 by its bounds; a side fixed by the caller keeps it.
  for (const bool fixedByCaller : {false, true}) {
    QPWorkingSet ws = workingSet({vec({1, -1})}, vec({0}), vec({0}));
    // The box of x1 shrinks to a point, which makes it an equality of kind BOX; x0 keeps [−10,
    // 10].
    ws.lowerBounds[1] = ws.upperBounds[1] = 3;
    Eigen::VectorXd norms;
    FeasibilityLP lp(ws, norms, 0);
    ASSERT_EQ(lp.solve(true, kInf, vec({0, 0})), SUCCESS);
    // x1 = 3 forces x0 = 3, so the feasible set is a single point and the norm has no choice.
    EXPECT_NEAR((lp.step() - vec({3, 3})).norm(), 0, 1e-9);
    std::map<int, double> fixed;
    if (fixedByCaller) fixed[0] = -1.0;  // its upper side
    lp.activeSet(true, fixed, {});
    // x0 = 3 is away from both of its bounds and adds no entry. Rows are collected before
    // variables, which fixes the order checked below.
    ASSERT_EQ(ws.entries.size(), 2u);
    EXPECT_EQ(ws.entries[0].kind, ActiveKindEnum::LINEAR);
    EXPECT_EQ(ws.entries[0].type, fixedByCaller ? ACTIVE_CONSTRAINT_UPPER : ACTIVE_CONSTRAINT_BOTH);
    EXPECT_EQ(ws.entries[1].kind, ActiveKindEnum::BOX);
    // The entry holds the variable's own number; its position among the duals would be m + 1 = 2.
    EXPECT_EQ(ws.entries[1].index, 1);
    EXPECT_EQ(ws.entries[1].type, ACTIVE_CONSTRAINT_BOTH);
  }
}

TEST(FeasibilityLP, InfeasibleRowsAreAStatus) {
  testing::LogRecorder log({LoggingFacilityEnum::QPsolver});
  // On the box x0 + x1 reaches at most 20, so a lower side of 30 cannot be met; the row's largest
  // coefficient is 1, so scaling leaves it unchanged.
  QPWorkingSet ws = workingSet({vec({1, 1})}, vec({30}), vec({kInf}));
  Eigen::VectorXd norms;
  FeasibilityLP lp(ws, norms, 0);
  EXPECT_EQ(lp.solve(true, kInf, vec({0, 0})), INFEASIBLE_PROBLEM);
  EXPECT_EQ(log.containing("CLP: Infeasible problem").size(), 1u);
}

}  // namespace
}  // namespace qx::opt
