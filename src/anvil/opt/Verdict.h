// The first-order test that decides whether a design an optimizer calls converged is
// converged (see Verdict.cpp for the rules of every status).

#ifndef ANVIL_OPT_VERDICT_H
#define ANVIL_OPT_VERDICT_H

#include <cstddef>
#include <vector>

namespace qv {
namespace k4core {
namespace qxopt {
namespace details {

// A design and what its first-order test is made of, in the caller's units.
struct StationarityInputs {
  std::size_t n = 0;
  std::vector<double> x, lower, upper;  // the design and the variables' bounds (absent: infinite)
  // The variables' scales: the first-order test is the same in any unit of a variable (0
  // where a variable shows none: its entry is then left to the caller's test).
  std::vector<double> scale;
  // The variables' sizes about the design (at most their scales), within a millionth of which
  // a bound or a constraint counts as active: the design's own accuracy.
  std::vector<double> size;
  // Per variable, the unit within whose tolerance its bounds are active, and whose sum
  // weighted by a constraint's gradient entries, each unit at most the variable's size, the
  // constraint's (empty: 1, or a finite box's width where it is narrower).
  std::vector<double> activity;
  // The objective's gradient at x, and the constraints' values, bounds and gradients there
  // (one row of n per constraint; NaN or infinite bounds are none).
  std::vector<double> gradient;
  std::vector<double> constraints, constraintLower, constraintUpper, jacobian;
  // Variables left out of the test (integer, fixed or frozen ones).
  std::vector<bool> excluded;
  // The objective's gradient scale: max_i scale_i |df/dx_i| at the start of the run, over
  // the entries that the start's active bounds leave free.
  double gradientScale = 0.0;
  // Per variable, the part of a scaled gradient entry that rounding alone can make (0 for a
  // gradient the caller computed).
  std::vector<double> rounding;
  double tolerance = 1e-5;  // of the gradient, relative to gradientScale
  // The relative violation within which a constraint or a bound is active (a bound's relative
  // to at least 1, or to its box's width where a finite box is narrower).
  double constraintsTolerance = 1e-5;
  bool wantMultipliers = false;  // fill StationarityVerdict::multipliers
};

struct StationarityVerdict {
  bool converged = false;
  // The largest scaled residual of the projected gradient of the Lagrangian, and the
  // variable it belongs to.
  double residual = 0.0;
  std::size_t variable = 0;
  // The variables whose residual exceeds what the test allows, in order.
  std::vector<std::size_t> failing;
  // Per variable, the projected gradient of the Lagrangian in the variable's own unit (0 for
  // the excluded ones), and, where asked, the multipliers of the constraints (0 for the
  // inactive ones), each the factor of its gradient in the Lagrangian.
  std::vector<double> projected, multipliers;
};

// The first-order test at a design: the projected gradient of the Lagrangian, with the
// least-squares multipliers of the active constraints (signed as their sides demand),
// scaled by the variables' scales, against tolerance times the gradient scale plus the
// rounding of each entry.
StationarityVerdict judgeStationarity(const StationarityInputs& in);

// The objective's gradient scale at a start: max_i scale_i |df/dx_i| over the entries beyond
// their rounding that P_i(grad f + J^T lambda) leaves beyond the tolerance of them, where P
// and lambda are the projection and the multipliers at the start of the bounds and
// constraints that are active at the design too (and not violated at the start). `start`
// holds the design's inputs with the start's point, gradient, rounding and constraints.
// `designActive`: the bounds and constraints active at the design hold at the start too, on
// the design's side, whether or not the start is at them (violated there or away), unless
// they hold every entry.
double gradientScaleAt(const StationarityInputs& design, const StationarityInputs& start, bool designActive = false);

// The weights (>= 0, summing to 1) of the point of smallest Euclidean norm in the convex
// hull of the columns of the points (rows x count, column-major); empty for no column.
std::vector<double> smallestInHull(std::size_t rows, std::size_t count, const std::vector<double>& points);

// The first-order test at a kink: the design's inputs with, in place of its gradient, the
// element of the convex hull of `gradients` (each of n entries, the design's among them)
// that is smallest in the variables' scales once what the active bounds hold and what the
// active constraints' gradients span is taken out; its rounding per variable the largest of
// `roundings` (empty: none). `combined` receives the inputs so made.
StationarityVerdict judgeKink(const StationarityInputs& in, const std::vector<std::vector<double>>& gradients,
                              const std::vector<std::vector<double>>& roundings, StationarityInputs& combined);

// Whether an active bound holds variable i's gradient entry, its sign shown beyond the
// entry's rounding: the descent along it leaves the box.
bool heldByBound(const StationarityInputs& in, std::size_t i);
// The same at another point, of gradient entry g and rounding rho.
bool heldByBoundAt(const StationarityInputs& in, double x, std::size_t i, double g, double rho);

}  // namespace details
}  // namespace qxopt
}  // namespace k4core
}  // namespace qv

#endif
