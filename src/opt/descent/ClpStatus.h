#pragma once
// The Clp helpers of the descent machinery.

class OsiClpSolverInterface;

namespace qx::opt {

// The text that tells why a Clp model of the descent machinery was not solved to
// optimality: the first of abandoned, primal or dual infeasibility proven, primal or dual
// objective limit, iteration limit that the solver reports, else an unspecified reason.
const char* abandonedText(const OsiClpSolverInterface& solver);

// A default-constructed solver kept per thread, never modified: each small program of the
// descent machinery starts from a copy of it. The copy is in the same state as a new
// solver (so every solve keeps its result) and costs a fraction of a construction, which
// builds the message tables entry by entry.
const OsiClpSolverInterface& pristineClpSolver();

// The same pristine solver told to skip the presolve of its first solve. On the programs
// that start from it (a few dense rows, each solved once) the presolve copies the model
// back and forth and costs as much as the simplex itself, while their solutions come out
// the same without it. Programs whose solutions the presolve does change keep the other.
const OsiClpSolverInterface& pristineClpSolverWithoutPresolve();

}  // namespace qx::opt
