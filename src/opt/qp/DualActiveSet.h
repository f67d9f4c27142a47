#pragma once
// The dual active-set method ("GI") for a QP with a positive definite Hessian:
//   minimise ½ xᵀHx + cᵀx  subject to  l ≤ Ax + e ≤ u,  lb ≤ x ≤ ub,
// read from an NLP adapter at its current point (constraints taken as linear there). The
// Hessian comes from the adapter's matrix, its products, or gradient differences; it is
// factorised by a pivoted LDLᵀ with growing spectral shifts, every finite bound becomes a
// one-sided row, and the iterations start from a warm active set or the unconstrained
// minimum, add the most violated row and drop rows whose multiplier would turn negative.
// A successful run is refined by rebuilding its factors.

#include "opt/adapter/AdapterTypes.h"
#include "opt/common/Logger.h"
#include "opt/solverapi/OptimizerInterface.h"

#include <Eigen/Core>

#include <memory>
#include <vector>

namespace qx::opt {

class NLPAdapterInterface;

struct DualActiveSetSettings {
  // Gradient differences instead of the adapter's Hessian.
  bool estimateHessian = false;
  // Outer iterations of one run; a run stops when its counter reaches it.
  int iterationLimit = 0;
  // Refinement passes after a successful run: up to this count plus one.
  int maximalRefinements = 3;
  // Rejects a factorisation whose |d_min| ≤ threshold·|d_max|.
  double threshold = 2.220446049250313e-12;
  // The largest spectral shift tried before the Hessian is refused.
  double spectralShiftLimit = 2.220446049250313e-14;
  // Detailed traces.
  bool trace = false;
};

// On SUCCESS the adapter's point is the solution and the records (when given) hold the
// final active set; with any other status neither is touched. UNSUPPORTED_PROBLEM means
// the Hessian was refused (no acceptable factorisation, or a step that is not a number).
// hessian and hessianInverse receive the factorised Hessian and its inverse in the
// adapter's order; a refused Hessian leaves hessian holding the matrix as read (symmetrised
// when estimated) and hessianInverse as it was. Exceptions of the adapter pass through, also from the parallel
// Hessian-product loop (the first one, after the loop).
SolveResult solveGI(const std::shared_ptr<NLPAdapterInterface>& adapter, const DualActiveSetSettings& settings,
                    std::vector<ActiveConstraintRecord>* activeSet, const LoggerPtr& logger,
                    const LoggerDataPtr& loggerData, std::shared_ptr<Eigen::MatrixXd>* hessian,
                    std::shared_ptr<Eigen::MatrixXd>* hessianInverse);

}  // namespace qx::opt
