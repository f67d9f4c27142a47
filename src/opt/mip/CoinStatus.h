#pragma once
// The outcome of a finished COIN-OR run, as texts for the log and as the coarse status of
// the mixed-integer solvers, and two operations on a solved LP: the primal feasibility of
// its solution and cuts added with its basis kept. Includes no COIN-OR header.

#include "opt/mip/MINLPSupport.h"

#include <string>
#include <utility>

class CbcModel;
class OsiRowCut;
class OsiSolverInterface;

namespace qx::opt {

// The texts of the model's status and secondary status ("Finished", "Completed with
// solution", ...; "UNKNOWN" and "Unknown" for values without a text).
std::pair<std::string, std::string> cbcStatusTexts(const CbcModel& model);
// "Proven Optimal", "Proven Primal Infeasible", "Proven Dual Infeasible", "Abandoned" or
// "UNKNOWN": of the branch and bound, of the initial continuous solve, of an LP solve (which
// also knows the objective and iteration limits).
std::string cbcSolveStatusText(const CbcModel& model);
std::string initialSolveStatusText(const CbcModel& model);
std::string lpStatusText(const OsiSolverInterface& lp);

// The coarse status; a given details text receives the matching status text (for a model
// after branch and bound followed by " [status|secondary status]").
CoinStatusEnum modelCoinStatus(const CbcModel& model, std::string* details);
CoinStatusEnum initialSolveCoinStatus(const CbcModel& model, std::string* details);
CoinStatusEnum lpCoinStatus(const OsiSolverInterface& lp, std::string* details);

// Whether the LP's solution keeps its column bounds (the first count columns, all for
// count < 1) within columnTolerance and its rows within rowTolerance; false without a
// solution.
bool isLPSolutionFeasible(const OsiSolverInterface& lp, double columnTolerance, double rowTolerance, int count);
// Adds the count cuts as rows of the solved LP, its warm start kept with the new rows'
// slacks basic.
void addCutsKeepingBasis(OsiSolverInterface& lp, const OsiRowCut* cuts, int count);

}  // namespace qx::opt
