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

// Whether the offsets t_1 … t_k (m values each) leave no direction of the hyperplane
// orthogonal to w free: the minimum of τ over y in [−1, 1]^m with w·y = 0 and t_i·y ≤ τ is
// ≥ 0. False with fewer than m offsets and when the program is not solved to optimality
// (the reason logged on the logger: Debug for proven infeasibility, else Warn). Never
// throws.
bool offsetsSurround(const std::vector<Eigen::VectorXd>& offsets, const Eigen::VectorXd& normal, LoggerPtr logger,
                     LoggerDataPtr loggerData, int verbosity);

}  // namespace opt
}  // namespace qx
