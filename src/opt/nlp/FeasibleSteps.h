#pragma once
// Feasibility-keeping steps over an adapter: move the current point by a step only when
// the new point satisfies the constraints (optionally stretching or shortening the step so
// that it lands on the constraint boundary, the violation being taken linear in the step
// length), test such a step without moving, and the common bound on correction steps.

#include "opt/adapter/NLPAdapterInterface.h"

#include <Eigen/Core>

#include <memory>

namespace qx::opt {

// max over i of max((c_i − u_i) / max(1, |u_i|), (l_i − c_i) / max(1, |l_i|)); negative when
// every value lies strictly inside its bounds, 0 without constraints.
double maximalViolation(const Eigen::VectorXd& c, const Eigen::VectorXd& lower, const Eigen::VectorXd& upper);

// Moves the adapter's current point x to x + p (keeping the frame) when the constraints are
// feasible at x + p clamped into the box; with allowStretch, a step whose violation changes
// linearly may be rescaled by s ∈ (0, 5) onto the boundary (p := s·p). True when moved.
bool tryFeasibleMove(const std::shared_ptr<NLPAdapterInterface>& adapter, Eigen::VectorXd& p, double tolerance,
                     bool allowStretch);

// Whether x + q + p (clamped into the box) is feasible, with the same rescaling of p; the
// constraint values at the tested point go to out when it is given. The adapter's point
// does not move.
bool probeFeasibleStep(const std::shared_ptr<AdapterInterface>& adapter, const Eigen::VectorXd& q,
                       const Eigen::VectorXd& c0, Eigen::VectorXd& p, double tolerance, bool allowStretch,
                       Eigen::VectorXd* out = nullptr);

// A correction step c accompanying a step of length L is scaled by min(1, ratio·L/|c|).
constexpr double correctionStepRatio() { return 0.25; }

}  // namespace qx::opt
