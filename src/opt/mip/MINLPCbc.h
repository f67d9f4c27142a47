#pragma once
// The classes through which Cbc calls back into the mixed-integer nonlinear solver. Each
// holds a plain pointer to its solver (Cbc owns its clones) and runs its body through the
// solver's callback frame. Included by this module's sources only.

#include "opt/mip/MINLPSolver.h"

#include <coin/CbcEventHandler.hpp>
#include <coin/CbcFeasibilityBase.hpp>
#include <coin/CglCutGenerator.hpp>

namespace qx::opt {

namespace minlp {
// The optimizer's absent bound, COIN-OR's, and the zero and single-precision tolerances.
constexpr double kFltMax = 3.4028234663852886e38;
constexpr double kDblMax = 1.7976931348623157e308;
constexpr double kTiny = 2.220446049250313e-12;
constexpr double kSingle = 1.1920928955078125e-07;
}  // namespace minlp

// The "OAcuts" pass.
class MINLPSolver::CutGenerator : public CglCutGenerator {
 public:
  explicit CutGenerator(MINLPSolver* owner);
  CglCutGenerator* clone() const override;
  void generateCuts(const OsiSolverInterface& si, OsiCuts& cs, const CglTreeInfo info = CglTreeInfo()) override;

 private:
  MINLPSolver* owner_;
};

// Every event: the base handler's action, or a stop once the watcher refused (the run then
// TERMINATED) or a callback failed.
class MINLPSolver::EventHandler : public CbcEventHandler {
 public:
  explicit EventHandler(MINLPSolver* owner);
  CbcEventHandler* clone() const override;
  CbcAction event(CbcEvent whichEvent) override;
  CbcAction event(CbcEvent whichEvent, void* data) override;

 private:
  MINLPSolver* owner_;
};

// Declares every candidate of strong branching infeasible, so that Cbc does not use it.
class CbcFeasibilityNoStrong : public CbcFeasibilityBase {
 public:
  int feasible(CbcModel*, int mode) override { return mode; }
  CbcFeasibilityBase* clone() const override { return new CbcFeasibilityNoStrong(*this); }
};

}  // namespace qx::opt
