// The verdict's gradient scale: the start's gradient over what the bounds and constraints
// active at the design leave free.

#include <algorithm>
#include <cmath>
#include <limits>

#include "anvil/opt/Verdict.h"
#include "anvil/opt/VerdictDetails.h"

namespace qv {
namespace k4core {
namespace qxopt {
namespace details {

double gradientScaleAt(const StationarityInputs& design, const StationarityInputs& start, bool designActive) {
  const double inf = std::numeric_limits<double>::infinity();
  const auto sigmaOf = [&](const StationarityInputs& held) {
    const StationarityVerdict v = judgeStationarity(held);
    double sigma = 0;
    for (std::size_t i = 0; i < held.n; ++i) {
      const double e = held.scale[i] * std::fabs(held.gradient[i]), r = held.rounding.empty() ? 0.0 : held.rounding[i];
      const double left = held.scale[i] * std::fabs(v.projected[i]);
      if (!held.excluded[i] && e > r && left > std::max(r, held.tolerance * e)) sigma = std::max(sigma, e);
    }
    return sigma;
  };
  StationarityInputs at = start;
  at.wantMultipliers = false;
  if (designActive) {
    // What the bounds and constraints active at the design hold at the start drops out, each
    // on the side active at the design, whether or not the start is at it (a constraint the
    // start violates, a bound it is away from). Holding more only shrinks sigma; where they
    // hold every entry (a vertex), the rule below stands.
    for (std::size_t i = 0; i < design.n; ++i) {
      const int side = boundSide(design, design.x[i], i);
      at.lower[i] = side == -1 || side == 2 ? at.x[i] : -inf;
      at.upper[i] = side == 1 || side == 2 ? at.x[i] : inf;
    }
    for (std::size_t j = 0; j < design.constraints.size() && j < at.constraints.size(); ++j) {
      const int side = constraintActiveSide(design, j);
      at.constraintLower[j] = side == -1 || side == 2 ? at.constraints[j] : -inf;
      at.constraintUpper[j] = side == 1 || side == 2 ? at.constraints[j] : inf;
    }
    const double sigma = sigmaOf(at);
    if (sigma > 0) return sigma;
    at = start;
    at.wantMultipliers = false;
  }
  // What the bounds and constraints active at the design too hold at the start drops out: an
  // entry that the start's projected gradient of the Lagrangian cancels to within the
  // tolerance. A constraint the start violates holds nothing there.
  for (std::size_t i = 0; i < design.n; ++i) {
    const int side = boundSide(design, design.x[i], i);
    if (side != -1 && side != 2) at.lower[i] = -inf;
    if (side != 1 && side != 2) at.upper[i] = inf;
  }
  for (std::size_t j = 0; j < design.constraints.size() && j < at.constraints.size(); ++j)
    if (constraintActiveSide(design, j) == 0 || constraintViolated(at, j)) {
      at.constraintLower[j] = -inf;
      at.constraintUpper[j] = inf;
    }
  return sigmaOf(at);
}

}  // namespace details
}  // namespace qxopt
}  // namespace k4core
}  // namespace qv
