/*
 * Checks the status translation, the feasibility test and the adding of cuts on a two-variable LP
 * small enough to solve by hand. SmallLP sets up the problem and each test solves it first, since
 * the functions under test read a finished solve. Later bound changes are made without solving
 * again, so that the old solution is measured against new bounds.
 */
#include "opt/mip/CoinStatus.h"

#include "opt/lp/QXOptCoinMessageHandler.h"

#include <coin/CbcModel.hpp>
#include <coin/OsiClpSolverInterface.hpp>
#include <coin/OsiRowCut.hpp>
#include <gtest/gtest.h>

#include <memory>

namespace qx::opt {
namespace {

// min −x0 − x1 subject to rowLower ≤ x0 + x1 ≤ rowUpper, x in [0, 1]², silent.
struct SmallLP {
  // Declared before lp and so destroyed after it, because the LP keeps a pointer to this handler
  // without owning it.
  QXOptCoinMessageHandler handler{LoggerPtr(), LoggerDataPtr(), 0};
  OsiClpSolverInterface lp;
  SmallLP(double rowLower, double rowUpper) {
    lp.passInMessageHandler(&handler);
    // Column-wise storage: column j has the entries starts[j] to starts[j + 1] − 1, here one each,
    // both in row 0.
    const int starts[3] = {0, 1, 2}, rows[2] = {0, 0};
    const double values[2] = {1, 1}, lower[2] = {0, 0}, upper[2] = {1, 1}, objective[2] = {-1, -1};
    lp.loadProblem(2, 1, starts, rows, values, lower, upper, objective, &rowLower, &rowUpper);
  }
};

TEST(CoinStatus, TextsAndStatusesOfAnLPSolve) {
  SmallLP optimal(-1e300, 1.5);
  optimal.lp.initialSolve();
  std::string details;
  EXPECT_EQ(lpCoinStatus(optimal.lp, &details), CoinStatusEnum::COIN_SUCCESS);
  EXPECT_EQ(details, "Proven Optimal");
  EXPECT_EQ(lpCoinStatus(optimal.lp, nullptr), CoinStatusEnum::COIN_SUCCESS);
  // With both variables at most 1 the sum reaches 2 at most, so a lower bound of 3 cannot be met.
  SmallLP infeasible(3, 1e300);
  infeasible.lp.initialSolve();
  EXPECT_EQ(lpCoinStatus(infeasible.lp, &details), CoinStatusEnum::COIN_INFEASIBLE);
  EXPECT_EQ(details, "Proven Primal Infeasible");
}

TEST(CoinStatus, FeasibilityOfAnLPSolutionAgainstItsOwnBounds) {
  SmallLP small(-1e300, 1.5);
  small.lp.initialSolve();
  EXPECT_TRUE(isLPSolutionFeasible(small.lp, 1e-9, 1e-9, 0));
  // The solution has x0 + x1 = 1.5: a row bound of 1.0 is violated by 0.5.
  small.lp.setRowUpper(0, 1.0);
  EXPECT_FALSE(isLPSolutionFeasible(small.lp, 1e-9, 0.4, 0));
  // The violation equals the tolerance, which still counts as feasible.
  EXPECT_TRUE(isLPSolutionFeasible(small.lp, 1e-9, 0.5, 0));
  small.lp.setRowUpper(0, 1.5);
  // A column bound of 0.25 on the column at 1 is tested only when that column counts.
  const int moved = small.lp.getColSolution()[0] == 1.0 ? 0 : 1;
  // The optimum is reached at (1, 0.5) as well as at (0.5, 1), so the test looks up which column
  // ended at 1 instead of assuming one.
  small.lp.setColUpper(moved, 0.25);
  EXPECT_FALSE(isLPSolutionFeasible(small.lp, 0.5, 1e-9, 0));
  EXPECT_TRUE(isLPSolutionFeasible(small.lp, 0.75, 1e-9, 0));
  // With count 1 just column 0 is tested. If column 1 was the one moved, its violation of 0.75
  // goes unnoticed and the result is true.
  EXPECT_EQ(isLPSolutionFeasible(small.lp, 0.5, 1e-9, 1), moved == 1);
}

TEST(CoinStatus, CutsJoinTheLPAndTheNextSolveHonoursThem) {
  SmallLP small(-1e300, 1.5);
  small.lp.initialSolve();
  // A count of 0 returns before the cuts pointer is used, so null is fine here.
  addCutsKeepingBasis(small.lp, nullptr, 0);
  EXPECT_EQ(small.lp.getNumRows(), 1);
  OsiRowCut cut;
  const int index = 0;
  const double one = 1.0;
  // The cut reads x0 ≤ 0.25.
  cut.setRow(1, &index, &one);
  cut.setLb(-1e300);
  cut.setUb(0.25);
  addCutsKeepingBasis(small.lp, &cut, 1);
  EXPECT_EQ(small.lp.getNumRows(), 2);
  small.lp.resolve();
  EXPECT_TRUE(small.lp.isProvenOptimal());
  // x0 stops at 0.25 and x1 goes to 1; their sum 1.25 is within the old row's 1.5, giving −1.25.
  EXPECT_DOUBLE_EQ(small.lp.getObjValue(), -1.25);
}

TEST(CoinStatus, TextsAndStatusesOfABranchAndBound) {
  SmallLP small(-1e300, 1.5);
  small.lp.setInteger(0);
  small.lp.setInteger(1);
  CbcModel model(small.lp);
  model.passInMessageHandler(&small.handler);
  // Before any solve both codes are negative, which selects the texts outside the tables.
  EXPECT_EQ(cbcStatusTexts(model), (std::pair<std::string, std::string>("Before B&B", "Unset")));
  model.initialSolve();
  std::string details;
  EXPECT_EQ(initialSolveCoinStatus(model, &details), CoinStatusEnum::COIN_SUCCESS);
  EXPECT_EQ(details, "Proven Optimal");
  model.branchAndBound();
  EXPECT_EQ(modelCoinStatus(model, &details), CoinStatusEnum::COIN_SUCCESS);
  EXPECT_EQ(details, "Proven Optimal [Finished|Completed with solution]");
  // The relaxation reaches −1.5, but whole numbers with a sum of at most 1.5 can only sum to 1,
  // hence −1.
  EXPECT_DOUBLE_EQ(model.getObjValue(), -1.0);
}

}  // namespace
}  // namespace qx::opt
