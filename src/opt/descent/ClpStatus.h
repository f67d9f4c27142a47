#pragma once
// The text that tells why a Clp model of the descent machinery was not solved to
// optimality: the first of abandoned, primal or dual infeasibility proven, primal or dual
// objective limit, iteration limit that the solver reports, else an unspecified reason.

class OsiClpSolverInterface;

namespace qx::opt {

const char* abandonedText(const OsiClpSolverInterface& solver);

}  // namespace qx::opt
