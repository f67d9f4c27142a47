#pragma once
// Scaling of constraint rows shared by the adapters that present an underlying adapter's
// constraints divided by per-row scales.

#include "opt/adapter/AdapterTypes.h"

#include <Eigen/Core>

namespace qx::opt {

// A bound within rounding of ∓3.4028234663852886e38 counts as absent.
bool lowerBoundInfinite(double b);
bool upperBoundInfinite(double b);

// Scales σ_i >= 1 of the feasibility adapters: a row of the active list takes its active
// bound (the mean magnitude when both sides are active), any other row its finite bound
// (the mean magnitude of both when both are finite). Throws InvalidProblem
// "Unbounded constraint" for a row outside the active list without any bound.
Eigen::VectorXd feasibilityScales(const ActiveSet& active, const Eigen::VectorXd& lower, const Eigen::VectorXd& upper);

// Divides one bound b by s and rewrites its relative tolerance t so that the absolute band
// max(|b|, 1)·t shrinks by the same factor.
void rescaleConstraintSide(double& bound, double& tolerance, double scale);

}  // namespace qx::opt
