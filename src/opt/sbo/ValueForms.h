#pragma once
// The value forms of the acquisition measures, shared by the criteria: given Q(y) = v and its
// gradient by y (null when not wanted), each turns the gradient in place into the gradient of
// the measure at target t.

#include <Eigen/Core>

namespace qx::opt::sbocriteria {

// 1 when v < t or v is NaN, else 0; a zero gradient.
double valueProbability(double target, double v, Eigen::VectorXd* gradient);
// (t − v)/c + 0.5 with c = sqrt(1 + v²).
double valueStandardized(double target, double v, Eigen::VectorXd* gradient);
// max(0, t − v); a zero gradient when v ≥ t.
double valueExpected(double target, double v, Eigen::VectorXd* gradient);
// q = sqrt(1 + d²) with d = (t − v)/c, or 1/q when d < 0: positive, 1 at t = v, growing with t.
double valueRobust(double target, double v, Eigen::VectorXd* gradient);

}  // namespace qx::opt::sbocriteria
