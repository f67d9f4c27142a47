#pragma once
// The one gate through which the optimizer's linear programs reach Clp. Clp stops the
// process (a failed assertion) on some numbers of a model instead of reporting them: an
// objective coefficient of magnitude 1e25 or more, or not finite; a bound that is NaN; a
// lower bound at +infinity or an upper bound at −infinity (|value| ≥ 1e27, which Clp reads as
// infinite), such as a row fixed at 1e100. Matrix entries beyond 1e20 or not finite it
// refuses itself, as numerical difficulties. Every solve goes through the functions below,
// which look at the model first: a model that holds such a number is not solved but left
// marked abandoned, as a solve that met numerical difficulties, and the reason is logged at
// Warn through the solver's message handler (which, when it is the optimizer's, is marked
// severe). So each caller's existing failure path takes it, and the process lives.
// No COIN-OR header here.

#include <string>

class CbcModel;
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

}  // namespace qx::opt
