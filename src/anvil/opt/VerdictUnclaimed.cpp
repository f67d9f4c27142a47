// The verdict's rules for a local solver's stop without a claim, and for a design above a
// feasible value the run evaluated.

#include <algorithm>
#include <cmath>
#include <limits>

#include "anvil/opt/QXOptSolverImpl.h"
#include "anvil/opt/Verdict.h"
#include "anvil/opt/VerdictDetails.h"

namespace qxopt = qv::k4core::qxopt;

namespace {
using qxopt::details::kAboveRounding;
using qxopt::details::kRoundingEps;
using qxopt::details::StationarityInputs;
using qxopt::details::StationarityVerdict;
}  // namespace

// A design nobody claimed passes only where each entry also fell by the tolerance from
// its own size at the start (or to its rounding): a solver that stalls along a variable
// far less steep than another has not converged along it, whatever the steep one's
// scale allows. A variable of no scale of its own is held to the same fall in its own
// units (its scale would cancel from both sides). An entry that shows no size at the
// start (within its rounding there, or the gradient's rounding at the gradient scale: a
// start at its own minimum along it) has no fall to measure: the test alone judges it.
void QXOptSolverImpl::unclaimedFalls(const StationarityInputs& in, StationarityVerdict& v,
                                     const std::vector<bool>& excluded, const std::vector<bool>& own,
                                     const std::vector<double>& g0, const std::vector<double>& rho0, double sigma,
                                     double tolerance) const {
  const std::size_t n = designVariablesCount;
  for (std::size_t i = 0; v.converged && i < n && i < v.projected.size(); ++i) {
    if (excluded[i]) continue;
    const double rounding = in.rounding.empty() ? 0.0 : in.rounding[i];
    // A variable of no scale of its own a hair's breadth from a bound or a constraint
    // that its descent heads for has nothing left to fall by beyond the allowance.
    if (!own[i] && std::fabs(v.projected[i]) * qxopt::details::reachAlong(in, v.projected, i) <= tolerance * sigma)
      continue;
    const double startRounding = i < rho0.size() ? rho0[i] : 0.0;
    if (in.scale[i] > 0 && in.scale[i] * std::fabs(g0[i]) <= std::max(startRounding, kRoundingEps * sigma)) continue;
    if (in.scale[i] > 0
            ? in.scale[i] * std::fabs(v.projected[i]) > in.tolerance * in.scale[i] * std::fabs(g0[i]) + rounding
            : std::fabs(v.projected[i]) > in.tolerance * std::fabs(g0[i]) && rounding == 0)
      v.converged = false;
  }
}

// A design above a feasible value the run evaluated, beyond the allowance and rounding,
// is no minimum (a local search's; a global one's claims are several minima). What a
// point gains by using more of the constraints' tolerance than the design, by the
// design's multipliers, does not count.
double QXOptSolverImpl::feasibleBelow(const StationarityInputs& in, const StationarityVerdict& v, double f,
                                      double sigma, double tolerance) const {
  double below = f;
  for (std::size_t e = 0; e < bestEvaluated.designs.size(); ++e) {
    const auto& seen = bestEvaluated.designs[e];
    if (!seen.feasible || seen.f.empty() || seen.c.size() != in.constraints.size()) continue;
    double gain = 0;
    for (std::size_t j = 0; j < seen.c.size() && j < v.multipliers.size(); ++j)
      gain += std::max(0.0, v.multipliers[j] * (seen.c[j] - in.constraints[j]));
    if (seen.f[0] + gain <
        f - tolerance * sigma - kAboveRounding * kRoundingEps * std::max(std::fabs(f), std::fabs(seen.f[0])))
      below = std::min(below, seen.f[0]);
  }
  return below;
}
