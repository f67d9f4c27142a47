#pragma once
// The constraint-satisfaction solver through a sequence of unconstrained problems: the
// constraint violations of the problem become the objectives of a MOPfeasibilityAdapter,
// scaled by ζ ("zeta"); each outer iteration solves their unit-weighted sum with a nested
// manager and divides ζ by 100, down to the constraints' smallest tolerance, until the
// violation is within it, stops decreasing or the iteration budget is spent. The
// termination test watches every evaluation and keeps the first feasible point, which
// becomes the problem's design. Capabilities are those of CSPsolverNLP.

#include "opt/common/DesignArchive.h"
#include "opt/global/CSPsolverNLP.h"

namespace qx::opt {

class CSPsolverUNLP : public CSPsolverNLP {
 public:
  // Scores an archived design by the sum of its objective values; kOptimizerInfinity
  // without objective values.
  class CSPselector : public DesignArchiveSelectorInterface {
   public:
    using DesignArchiveSelectorInterface::score;
    double score(const DesignArchiveEntry& entry) override;
  };

  using CSPsolverNLP::CSPsolverNLP;
  ~CSPsolverUNLP() override;

  std::string name() const override { return "CSPviaUNLP"; }
  // solveCSP with a termination test of its own for the call.
  SolveResult solveMOP(SolveResult& result, std::shared_ptr<MOPAdapterInterface> adapter,
                       std::shared_ptr<const Convergence> convergence, OptimizationManagerInterface* manager) override;
  SolveResult solveCSP(SolveResult& result, std::shared_ptr<MOPAdapterInterface> adapter,
                       std::shared_ptr<const Convergence> convergence, OptimizationManagerInterface* manager,
                       CSPTerminatorInterface* terminator) override;

 protected:
  std::string className() const override { return "CSPsolverUNLP"; }
};

}  // namespace qx::opt
