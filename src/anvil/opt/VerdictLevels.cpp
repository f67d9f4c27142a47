// The verdict's test of the levels of stepped and discrete variables: the first-order test
// holds them at the design's values, so a design that passes it is a minimum over the
// continuous variables at those levels only. It also needs each neighbouring level (one
// step either way, every other variable as it is) to be no better: a feasible point there
// whose objective lies below the design's by more than the allowance and kAboveRounding
// rounding units (a gain from using more of the constraints' tolerance than the design, by
// the design's multipliers, does not count) refutes the claim.

#include <algorithm>
#include <cmath>
#include <limits>

#include "anvil/opt/Markers.h"
#include "anvil/opt/QXOptSolverImpl.h"
#include "anvil/opt/Verdict.h"
#include "anvil/opt/VerdictDetails.h"
#include "toolbox/text/ClassicFormat.h"

namespace qxopt = qv::k4core::qxopt;

namespace {
using qxopt::details::kAboveRounding;
using qxopt::details::kRoundingEps;
using qxopt::details::StationarityInputs;
using qxopt::details::StationarityVerdict;
using qxopt::details::VariableType;

struct Neighbour {
  std::size_t variable;
  double level;
};
}  // namespace

int QXOptSolverImpl::levelsHold(const StationarityInputs& in, const StationarityVerdict& v, double f, double allowance,
                                std::string& message) {
  const std::size_t n = designVariablesCount, nc = constraintCount;
  if (in.x.size() != n) return 1;
  std::vector<Neighbour> beside;
  for (std::size_t i = 0; i < n; ++i) {
    const VariableType type = variableTypes[i];
    if ((type != VariableType::Stepped && type != VariableType::Discrete) || rankedDiscreteLevels.count(uint32_t(i)))
      continue;
    std::vector<double> levels(variableBounds[i]);
    levels.erase(std::remove_if(levels.begin(), levels.end(), [](double l) { return !std::isfinite(l); }),
                 levels.end());
    std::sort(levels.begin(), levels.end());
    levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
    if (levels.size() < 2) continue;
    // The design's level: the nearest one (the solver's points lie on them).
    std::size_t at = 0;
    for (std::size_t k = 1; k < levels.size(); ++k)
      if (std::fabs(levels[k] - in.x[i]) < std::fabs(levels[at] - in.x[i])) at = k;
    if (at > 0) beside.push_back({i, levels[at - 1]});
    if (at + 1 < levels.size()) beside.push_back({i, levels[at + 1]});
  }
  if (beside.empty()) return 1;
  const auto pointOf = [&](std::size_t p, double* out) {
    std::copy(in.x.begin(), in.x.end(), out);
    out[beside[p].variable] = beside[p].level;
  };
  // The objective and every constraint at each neighbour, through the cache and within the
  // limits: a test they leave no room for is not made.
  if (!withinLimits(beside.size(), pointOf, [&](uint64_t r, std::size_t) { return r < 1 + nc; })) return -1;
  std::vector<double> values(beside.size() * (1 + nc), std::numeric_limits<double>::quiet_NaN());
  const std::vector<int32_t> maskF(1, 1), maskC(nc, 1);
  if (!evaluatePoints(beside.size(), pointOf, [&](std::size_t p, EvaluationRequest& rq) {
        rq.out[0] = values.data() + p * (1 + nc);
        rq.mask[0] = maskF.data();
        if (nc > 0) {
          rq.out[1] = values.data() + p * (1 + nc) + 1;
          rq.mask[1] = maskC.data();
        }
      }))
    return -1;
  const auto defined = [](double x) { return std::isfinite(x) && !qxopt::isHoleMarker(x); };
  std::size_t best = beside.size();
  double lowest = f;
  // One copy of the design's inputs serves every neighbour: its point and constraints are
  // set for each in turn.
  StationarityInputs at = in;
  for (std::size_t p = 0; p < beside.size(); ++p) {
    const double there = values[p * (1 + nc)];
    if (!defined(there)) continue;
    // Feasible as the verdict measures the design's own activity; a neighbour of undefined
    // constraints is none.
    const std::size_t i = beside[p].variable;
    at.x[i] = beside[p].level;
    at.constraints.assign(values.begin() + std::ptrdiff_t(p * (1 + nc) + 1),
                          values.begin() + std::ptrdiff_t((p + 1) * (1 + nc)));
    bool feasible = at.constraints.size() == in.constraints.size();
    double gain = 0;
    for (std::size_t j = 0; feasible && j < nc; ++j) {
      feasible = defined(at.constraints[j]) && !qxopt::details::constraintViolated(at, j);
      if (j < v.multipliers.size()) gain += std::max(0.0, v.multipliers[j] * (at.constraints[j] - in.constraints[j]));
    }
    at.x[i] = in.x[i];
    if (!feasible) continue;
    const double rounding = kAboveRounding * kRoundingEps * std::max(std::fabs(f), std::fabs(there));
    if (there + gain < f - allowance - rounding && there < lowest) {
      lowest = there;
      best = p;
    }
  }
  if (best == beside.size()) return 1;
  message = (qv::toolbox::text::classicFormat(
                 "The optimizer stopped at a design that is no minimum over the levels of its stepped and discrete "
                 "variables: variable %1% at its neighbouring level %2$.10g, every other variable as it is, gives "
                 "the objective %3$.10g, below the design's %4$.10g.") %
             beside[best].variable % beside[best].level % lowest % f)
                .str();
  return 0;
}
