#pragma once
// The one gate through which the optimizer's linear programs reach Clp. Clp stops the
// process (a failed assertion) on some numbers of a model instead of reporting them: an
// objective coefficient of magnitude 1e25 or more, or not finite; a bound that is NaN; a
// lower bound at +infinity or an upper bound at −infinity (|value| ≥ 1e27, which Clp reads as
// infinite), such as a row fixed at 1e100. Matrix entries beyond 1e20 or not finite it
// refuses itself, as numerical difficulties, but a NaN entry of a whole model loaded at once
// (loadProblem) it drops without a word and solves the rest. Every solve goes through the
// functions below, which look at the model first: a model that holds such a number is not
// solved but left marked abandoned, as a solve that met numerical difficulties, and the
// reason is logged at Warn through the solver's message handler (which, when it is the
// optimizer's, is marked severe). So each caller's existing failure path takes it, and the
// process lives. A pair of bounds crossed only by rounding is made equal first; one truly
// crossed reads as infeasible, as Clp would prove it. Clp's presolve stops the process on
// other numbers, or writes outside its arrays: the initial solves keep it from them. Whole
// models are loaded through guardedLoadProblem, which looks at the entries before the load,
// so that a dropped one is still refused at the solve.
// No COIN-OR header here.

#include <string>

class CbcModel;
class CoinPackedMatrix;
class OsiSolverInterface;

namespace qx::opt {

// The largest objective coefficient magnitude Clp takes (exclusive), the largest matrix
// entry it takes (inclusive) and the magnitude from which it reads a bound as infinite.
inline constexpr double kClpObjectiveLimit = 1e25;
inline constexpr double kClpElementLimit = 1e20;
inline constexpr double kClpInfiniteBound = 1e27;
// The largest finite magnitude Clp's presolve takes (inclusive), of a bound (it stops the
// process on a row side beyond it) and of a dual a column implies, its cost over one of its
// entries (beyond it the presolved solve wrote before its status array). And how many ulps
// of its magnitude a lower bound may exceed its upper one by rounding, before the pair
// reads as truly crossed.
inline constexpr double kPresolveLargestBound = 1e20;
inline constexpr double kCrossedBoundUlps = 4;

// Why Clp cannot take the solver's model: the first number it would stop on or refuse
// ("objective coefficient of column 3 is 1.2e+30"), empty where it takes them all.
std::string clpRefusal(const OsiSolverInterface& solver);

// Makes every pair of bounds (columns, then rows) whose lower bound exceeds its upper one
// by rounding (kCrossedBoundUlps ulps of the larger magnitude) equal, at its midpoint.
// Returns the first pair truly crossed ("lower bound of column 0 is 1, above its upper bound
// 0"), the pairs after it left as they are; empty where there is none.
std::string mendCrossedBounds(OsiSolverInterface& solver);

// The solver's initialSolve() and resolve() where Clp takes its model, after
// mendCrossedBounds; else the model is not solved and reads as abandoned (isAbandoned(),
// nothing proven), the reason logged, or, where a pair of bounds is truly crossed, as
// proven primal infeasible (isProvenPrimalInfeasible()), logged at Debug. An initial solve
// that would presolve a model holding a finite bound or an implied dual beyond
// kPresolveLargestBound is made without the presolve; one that presolves a model holding a
// basis from an earlier solve starts from the slack basis (from the kept one a presolved
// solve crossed a row's working bounds and stopped the process).
// Returns whether the solve ran.
bool guardedInitialSolve(OsiSolverInterface& solver);
bool guardedResolve(OsiSolverInterface& solver);

// The same for a Cbc model's initial solve of its solver's model
// (isInitialSolveAbandoned() where refused).
bool guardedInitialSolve(CbcModel& model);

// The solver's loadProblem (the matrix given by columns in `starts`, `rows`, `values`, or as
// `matrix`; the other arrays as loadProblem takes them). The entries are read before the
// load: those Clp would drop there (NaN) are written into the loaded model again, so that
// the guarded solves above refuse it as they refuse a model built row by row.
void guardedLoadProblem(OsiSolverInterface& solver, int columns, int rows, const int* starts, const int* indices,
                        const double* values, const double* columnLower, const double* columnUpper,
                        const double* objective, const double* rowLower, const double* rowUpper);
void guardedLoadProblem(OsiSolverInterface& solver, const CoinPackedMatrix& matrix, const double* columnLower,
                        const double* columnUpper, const double* objective, const double* rowLower,
                        const double* rowUpper);

}  // namespace qx::opt
