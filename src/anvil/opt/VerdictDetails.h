// The verdict's internals shared by its units (Verdict.cpp and the Verdict*.cpp beside it):
// the constants its rules name, the differences' step, and the activity of bounds and
// constraints at a design.

#ifndef ANVIL_OPT_VERDICTDETAILS_H
#define ANVIL_OPT_VERDICTDETAILS_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "anvil/opt/Markers.h"
#include "anvil/opt/Verdict.h"

namespace qv {
namespace k4core {
namespace qxopt {
namespace details {

// The design's own accuracy in the activity of bounds and constraints: a millionth of the
// variables' scales.
inline constexpr double kNear = 1e-6;
inline constexpr double kRoundingEps = 2.220446049250313e-16;
// How far apart the largest and the smallest curvature of the Hessian beside a flat start's
// design may lie for differences to resolve the smallest (a steep valley's floor shows none).
inline constexpr double kFlatCondition = 1e6;
// The most free variables a flat start's design is checked over by the Hessian beside it.
inline constexpr std::size_t kFlatEntries = 12;
// How many times its size at the start a variable's scale in the gradient scale may grow to
// with the design's own size (without a finite box): the design's distance may tighten the
// test, but loosen it no further.
inline constexpr double kDistanceGrowth = 10;
// How many rounding units of the objective a design may lie above a feasible value the run
// evaluated.
inline constexpr double kAboveRounding = 8;
// The most failing entries along which the verdict looks for a kink: beyond them the
// gradients beside the design would cost more than the claim's first-order data.
inline constexpr std::size_t kKinkEntries = 8;
// How many difference steps beside the design the kink test takes differenced gradients.
inline constexpr double kReach = 4.0;

// The step of the verdict's differences along variable i: the cube root of the rounding
// unit times the variable's size at x, at least a thousandth of its scale.
inline double differenceStep(double x, double scale) {
  return 6.0554544523933395e-06 * std::max(std::fabs(x), 1e-3 * scale);
}

// The violation of a constraint relative to its bound, as the optimizer measures it (psi of
// the results): max(0, (lower - c) / max(1, |lower|), (c - upper) / max(1, |upper|)), a
// bound that is NaN or at the optimizer's infinity being none (Evaluation.cpp).
double relativeViolation(double c, double lower, double upper);

// A variable's bound at the end of the optimizer's range is absent.
inline bool presentBound(double b) { return std::isfinite(b) && std::fabs(b) < qxopt::kAbsentBound; }

// The activity of bounds and constraints at a design (VerdictActivity.cpp).
int activeSide(double v, double lower, double upper, double tol, double near, double unit = 1.0);
bool holds(int side, double g);
int boundActiveSide(const StationarityInputs& in, double x, std::size_t i);
void constraintUnits(const StationarityInputs& in, std::size_t j, double& near, double& unit);
void activityUnits(StationarityInputs& in, const std::vector<bool>& own);
int constraintActiveSide(const StationarityInputs& in, std::size_t j);
bool constraintViolated(const StationarityInputs& in, std::size_t j);
int boundSide(const StationarityInputs& in, double x, std::size_t i);
double reachAlong(const StationarityInputs& in, const std::vector<double>& projected, std::size_t i);

}  // namespace details
}  // namespace qxopt
}  // namespace k4core
}  // namespace qv

#endif
