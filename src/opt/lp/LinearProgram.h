#pragma once
// Small linear programs of the optimizer, solved by COIN-OR Clp; no COIN-OR header here.

#include "opt/common/Logger.h"

#include <Eigen/Core>

#include <cstdint>
#include <vector>

namespace qx {
namespace opt {

struct LinearProgramResult {
  // 1: weights found; 0: the point lies outside the hull, or no points; −1: no decision.
  int32_t status = 0;
  Eigen::VectorXd weights;
};

// Weights w ≥ 0 with Σ w = 1 and Σ w_k p_k = b (first d entries of b), each within
// 2.220446049250313e-12. Never throws.
LinearProgramResult* solveLinearProgram(LinearProgramResult* result, const Eigen::VectorXd& b, int32_t d,
                                        const std::vector<const double*>& points, LoggerPtr logger,
                                        LoggerDataPtr loggerData);

}  // namespace opt
}  // namespace qx
