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
// process lives. Whole models are loaded through guardedLoadProblem, which looks at the
// entries before the load, so that a dropped one is still refused at the solve.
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

// Why Clp cannot take the solver's model: the first number it would stop on or refuse
// ("objective coefficient of column 3 is 1.2e+30"), empty where it takes them all.
std::string clpRefusal(const OsiSolverInterface& solver);

// The solver's initialSolve() and resolve() where Clp takes its model; else the model is
// not solved and reads as abandoned (isAbandoned(), nothing proven), the reason logged.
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
