/*
 * Translates the state of a solved Cbc model or LP into texts and a coarse status, and checks or
 * extends a solved LP. The status functions ask the solver's yes/no queries in a fixed order and
 * the first that holds decides, so text and status agree as long as both keep that order. They
 * just read the solver and have to run after the solve they report on. addCutsKeepingBasis is the
 * one function here that changes the LP it is given.
 */
#include "opt/mip/CoinStatus.h"

#include <coin/CbcModel.hpp>
#include <coin/CoinPackedMatrix.hpp>
#include <coin/CoinWarmStartBasis.hpp>
#include <coin/OsiRowCut.hpp>
#include <coin/OsiSolverInterface.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace qx::opt {

std::pair<std::string, std::string> cbcStatusTexts(const CbcModel& model) {
  static const char* const statuses[] = {"Finished", "Stopped (maxnodes/maxsols/maxtime)", "Abandoned"};
  static const char* const secondary[] = {"Completed with solution",
                                          "Linear relaxation not feasible",
                                          "Stopped on gap",
                                          "Stopped on nodes",
                                          "Stopped on time",
                                          "Stopped on user event",
                                          "Stopped on solutions",
                                          "Linear relaxation unbounded",
                                          "Stopped on iteration limit"};
  const int s = model.status(), t = model.secondaryStatus();
  // The table covers 0 to 2 and 5 has its own text; 3, 4 and anything above 5 give "UNKNOWN". The
  // range tests come before the indexing, so a new table entry needs its bound raised too.
  std::string first = s < 0 ? "Before B&B" : s <= 2 ? statuses[s] : s == 5 ? "User Event" : "UNKNOWN";
  // Nine texts for 0 to 8; a negative value means that no secondary status has been set yet.
  std::string second = t < 0 ? "Unset" : t <= 8 ? secondary[t] : "Unknown";
  return {first, second};
}

std::string cbcSolveStatusText(const CbcModel& model) {
  if (model.isProvenOptimal()) return "Proven Optimal";
  if (model.isProvenInfeasible()) return "Proven Primal Infeasible";
  if (model.isProvenDualInfeasible()) return "Proven Dual Infeasible";
  if (model.isAbandoned()) return "Abandoned";
  return "UNKNOWN";
}

std::string initialSolveStatusText(const CbcModel& model) {
  if (model.isInitialSolveProvenOptimal()) return "Proven Optimal";
  if (model.isInitialSolveProvenPrimalInfeasible()) return "Proven Primal Infeasible";
  if (model.isInitialSolveProvenDualInfeasible()) return "Proven Dual Infeasible";
  if (model.isInitialSolveAbandoned()) return "Abandoned";
  return "UNKNOWN";
}

std::string lpStatusText(const OsiSolverInterface& lp) {
  if (lp.isProvenOptimal()) return "Proven Optimal";
  if (lp.isProvenPrimalInfeasible()) return "Proven Primal Infeasible";
  if (lp.isProvenDualInfeasible()) return "Proven Dual Infeasible";
  if (lp.isAbandoned()) return "Abandoned";
  if (lp.isPrimalObjectiveLimitReached()) return "Primal Objective Limit Reached";
  if (lp.isDualObjectiveLimitReached()) return "Dual Objective Limit Reached";
  if (lp.isIterationLimitReached()) return "Iteration Limit Reached";
  return "UNKNOWN";
}

// A run that stopped at a limit without a proof ends as COIN_FATAL, just like an abandoned one.
// The details text tells them apart, for example "UNKNOWN [Stopped
// (maxnodes/maxsols/maxtime)|Stopped on nodes]".
CoinStatusEnum modelCoinStatus(const CbcModel& model, std::string* details) {
  if (details) {
    const auto texts = cbcStatusTexts(model);
    *details = cbcSolveStatusText(model) + " [" + texts.first + "|" + texts.second + "]";
  }
  if (model.isProvenOptimal()) return CoinStatusEnum::COIN_SUCCESS;
  if (model.isProvenInfeasible()) return CoinStatusEnum::COIN_INFEASIBLE;
  if (model.isProvenDualInfeasible()) return CoinStatusEnum::COIN_UNBOUNDED;
  return CoinStatusEnum::COIN_FATAL;
}

CoinStatusEnum initialSolveCoinStatus(const CbcModel& model, std::string* details) {
  if (details) *details = initialSolveStatusText(model);
  if (model.isInitialSolveProvenOptimal()) return CoinStatusEnum::COIN_SUCCESS;
  if (model.isInitialSolveProvenPrimalInfeasible()) return CoinStatusEnum::COIN_INFEASIBLE;
  if (model.isInitialSolveProvenDualInfeasible()) return CoinStatusEnum::COIN_UNBOUNDED;
  return CoinStatusEnum::COIN_FATAL;
}

// Reached objective or iteration limits have texts of their own but no status of their own: they
// return COIN_FATAL.
CoinStatusEnum lpCoinStatus(const OsiSolverInterface& lp, std::string* details) {
  if (details) *details = lpStatusText(lp);
  if (lp.isProvenOptimal()) return CoinStatusEnum::COIN_SUCCESS;
  if (lp.isProvenPrimalInfeasible()) return CoinStatusEnum::COIN_INFEASIBLE;
  if (lp.isProvenDualInfeasible()) return CoinStatusEnum::COIN_UNBOUNDED;
  return CoinStatusEnum::COIN_FATAL;
}

// Measures the largest single violation, not a sum, first over the columns and then over the rows.
// A violation equal to the tolerance still passes.
bool isLPSolutionFeasible(const OsiSolverInterface& lp, double columnTolerance, double rowTolerance, int count) {
  const double* x = lp.getColSolution();
  if (!x) return false;
  const int columns = lp.getNumCols();
  // A count beyond the number of columns is cut down to it, so the loop stays inside the solver's
  // arrays.
  const int d = count >= 1 ? std::min(count, columns) : columns;
  const double* lower = lp.getColLower();
  const double* upper = lp.getColUpper();
  double violation = 0.0;
  // Clamps the value into its bounds and takes the distance moved: x = 1 in [0, 0.25] is clamped
  // to 0.25 and gives 0.75, while a value within its bounds gives 0.
  for (int j = 0; j < d; ++j)
    violation = std::max(violation, std::abs(std::min(upper[j], std::max(lower[j], x[j])) - x[j]));
  if (violation > columnTolerance) return false;
  const int rows = lp.getNumRows();
  if (rows == 0) return true;
  std::vector<double> activity(static_cast<size_t>(rows), 0.0);
  // Row activities are computed afresh as A·x, so the test holds for this very x against the
  // bounds the LP has now, even if they changed after the solve.
  lp.getMatrixByRow()->times(x, activity.data());
  const double* rowLower = lp.getRowLower();
  const double* rowUpper = lp.getRowUpper();
  violation = 0.0;
  for (int i = 0; i < rows; ++i) {
    const double a = activity[static_cast<size_t>(i)];
    violation = std::max(violation, std::abs(std::min(rowUpper[i], std::max(rowLower[i], a)) - a));
  }
  return violation <= rowTolerance;
}

// Keeps the old basis usable for the larger LP, so that the next resolve can start from it instead
// of from scratch.
void addCutsKeepingBasis(OsiSolverInterface& lp, const OsiRowCut* cuts, int count) {
  if (count <= 0) return;
  const int rows = lp.getNumRows();
  // Taken before the rows are added, while the basis still matches the solved LP. The caller owns
  // the returned object, hence the unique_ptr.
  std::unique_ptr<CoinWarmStart> start(lp.getWarmStart());
  auto* basis = dynamic_cast<CoinWarmStartBasis*>(start.get());
  if (basis) {
    // A basis needs as many basic variables as there are rows. Each new row brings its own basic
    // slack, so the count grows from rows to rows + count and the old part stays as it was.
    basis->resize(rows + count, lp.getNumCols());
    for (int i = rows; i < rows + count; ++i) basis->setArtifStatus(i, CoinWarmStartBasis::basic);
  }
  lp.applyRowCuts(count, cuts);
  // Must follow applyRowCuts, because the enlarged basis fits the LP only once the new rows exist.
  // If the warm start was not a simplex basis, the cuts are added without one.
  if (basis) lp.setWarmStart(basis);
}

}  // namespace qx::opt
