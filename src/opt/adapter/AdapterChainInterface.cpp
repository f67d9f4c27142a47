#include "opt/adapter/AdapterChainInterface.h"

#include <algorithm>

namespace qx::opt {

int AdapterChainInterface::compareDesigns(const Eigen::VectorXd& x, Eigen::VectorXd& cx) {
  const int n = dimension();
  if (x.size() < n) return -1;
  {
    const VectorPtr lower = lowerBounds();
    const VectorPtr upper = upperBounds();
    if (!upper || upper->size() != n || !lower || lower->size() != n) return -1;
    for (int i = 0; i < n; ++i) {
      // max takes the bound only when it lies above x, min only below: NaN bounds are absent.
      const double clamped = std::min(std::max(x[i], (*lower)[i]), (*upper)[i]);
      if (!(x[i] == clamped)) return -1;
    }
  }
  const int m = constraintsNumber();
  if (m <= 0) return 0;
  if (cx.size() < m) {
    cx = Eigen::VectorXd(m);
    evaluateConstraints(x, cx);
  }
  const bool candidateFeasible = areConstraintsFeasible(cx, 1.0);
  const bool currentFeasible = areConstraintsFeasible(*constraintsValues(), 1.0);
  if (!currentFeasible) return 1;
  return candidateFeasible ? 0 : -1;
}

}  // namespace qx::opt
