/*
 * Keeps a running best over the visited entries: each is screened for shape and undefined values,
 * scored against the bounds, and copied only when it beats the score held so far.
 */
#include "opt/stochastic/StochasticProblem.h"

#include "opt/global/MultiStartPI.h"

#include <Eigen/Core>

#include <cmath>

namespace qx::opt {

StochasticProblem::MostFeasibleVisitor::MostFeasibleVisitor(const std::vector<double>& lowerBounds,
                                                            const std::vector<double>& upperBounds)
    : lowerBounds_(&lowerBounds), upperBounds_(&upperBounds), bestViolation_(3.4028234663852886e38) {}

StochasticProblem::MostFeasibleVisitor::MostFeasibleVisitor(const StochasticProblem& problem)
    : MostFeasibleVisitor(problem.layout().constraintsLower, problem.layout().constraintsUpper) {}

void StochasticProblem::MostFeasibleVisitor::visit(const DesignArchiveEntry& entry) {
  const auto m = static_cast<Eigen::Index>(lowerBounds_->size());
  // The maps below take m as given and do not check the vectors' lengths, so both bounds must be
  // compared with it first.
  if (entry.c.size() != m || static_cast<Eigen::Index>(upperBounds_->size()) != m) return;
  // A NaN among later values would drop out of the running maximum; such a design is unusable.
  if (entry.c.hasNaN()) return;
  const Eigen::Map<const Eigen::VectorXd> lower(lowerBounds_->data(), m), upper(upperBounds_->data(), m);
  const double v = MultiStartPI::relativeViolation(entry.c, lower, upper);
  // The negated form also rejects a NaN score, and equal scores leave the earlier design in place.
  if (!(v < bestViolation_)) return;
  bestViolation_ = v;
  bestDesign_.assign(entry.x.data(), entry.x.data() + entry.x.size());
}

}  // namespace qx::opt
