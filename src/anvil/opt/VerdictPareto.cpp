// The verdict on the designs a run of several objectives delivers as Pareto-optimal.
//
// A design keeps status 0 only where it passes these tests in the problem's own scales:
//
// - No feasible design the run evaluated dominates it: none is no worse in every objective
//   and better in one by more than the allowance (ten times "QXOpt/GradientTolerance" times
//   that objective's gradient scale) and kAboveRounding rounding units. The test needs no
//   gradient: it holds for every kind of variable.
// - The first-order Pareto test: the smallest element of the convex hull of the objectives'
//   gradients at the design, each divided by its own gradient scale, once what the active
//   bounds hold and what the active constraints' gradients span is taken out (judgeKink, as
//   a kink's hull is judged), passes the single-objective first-order test against a gradient
//   scale of 1 within ten times the tolerance (no second run refines a front's design), each
//   entry allowed the largest rounding among the objectives' differences. Integer, stepped
//   and discrete variables are held at the design's values, the continuous ones tested.
// - No point a step beside it dominates it. The front's gradient scales may lie far above an
//   objective's slope at a design (a plateau that the whole front shares), so that the hull
//   passes where every objective still falls. Where the same hull with each gradient divided
//   by its own size at the design fails, its smallest element is a direction along which
//   every objective falls: the verdict evaluates the point one step along it, the step that
//   the first-order prediction gives for an objective to fall by twice its allowance, and ten
//   and a hundred times that while the steps stay within the variables' scales (kProbeReach;
//   the points held in the box). A feasible point among them no worse in every objective and better in one
//   beyond the allowance refuses the design, as an evaluated one does. A design whose
//   objectives all fall by less than the allowance before they part (one within the
//   tolerance of an objective's own minimum) is dominated by no such point.
//
// Objective k's gradient scale sigma_k is the largest scaled gradient entry that the active
// bounds and constraints leave free (gradientScaleAt at the design), over the delivered
// designs: a front has no one start, and the objective's slope where the front leaves it
// sets the unit of its falls. So the verdict is the same for W_k f_k + C_k, any unit of a
// variable, and a bound or the same bound as a constraint. An objective of no free slope on
// any delivered design is stationary wherever it is; where no gradient is taken, the spread
// of the objective over the delivered designs stands for sigma_k in the allowance.
//
// The gradients come from the caller where it gives them (or the linear hints), else from
// central differences with the verdict's step (one-sided beside a bound), all objectives and
// constraints at each point: 2n points a design beyond the design itself, through the cache,
// so a point the run already holds is not asked again. The test's new points are bounded by
// the number the run itself evaluated, and by the responses' evaluation limits; a design
// beyond them, or whose differences meet undefined values, is not checked and gets status 1.
// Where the gradient tests do not apply (categorical variables, discrete ones of levels that
// fit no common step, more than 2^24 constraint gradient entries, no continuous variable),
// the dominance test alone decides.
//
// A refused design gets status 1; where another keeps 0 the run keeps its status and a
// warning says how many were refused and why, else the run ends with 1 and that message.

#include <algorithm>
#include <boost/format.hpp>
#include <cmath>
#include <functional>
#include <limits>

#include "anvil/opt/Markers.h"
#include "anvil/opt/Options.h"
#include "anvil/opt/QXOptSolverImpl.h"
#include "anvil/opt/ResponseCache.h"
#include "anvil/opt/Verdict.h"
#include "anvil/opt/VerdictDetails.h"
#include "toolbox/text/ClassicFormat.h"

namespace qxopt = qv::k4core::qxopt;

namespace {
using qxopt::details::differenceStep;
using qxopt::details::kAboveRounding;
using qxopt::details::kRoundingEps;
using qxopt::details::presentBound;
using qxopt::details::StationarityInputs;
using qxopt::details::StationarityVerdict;
using qxopt::details::VariableType;

// A front's design is judged within ten times the tolerance, as every claim no second run
// refines.
constexpr double kFrontFactor = 10;
// The longest step, in each variable's scale, along which the verdict looks for a point that
// dominates a design.
constexpr double kProbeReach = 1;

const char* const kParetoUnchecked =
    "The optimizer delivered a design as Pareto-optimal that could not be checked: the first-order Pareto test at it "
    "needs evaluations beyond the evaluation limits or beyond as many as the run made, or met undefined values.";

// One design's first-order data: per objective its value, gradient and rounding (on the
// variables' scales), the constraints' values and gradients.
struct ParetoData {
  bool checked = false;
  std::vector<double> f, c, jacobian;
  std::vector<std::vector<double>> gradients, rounding;
};

}  // namespace

int QXOptSolverImpl::judgeParetoClaims() {
  const std::size_t n = designVariablesCount, m = objectiveCount, nc = constraintCount;
  if (m < 2 || stochasticVariablesCount != 0 || !responseCache) return 0;
  // Integer, stepped and discrete variables are held at the design's values. A categorical
  // variable's levels, or discrete ones that fit no common step, have no order to hold the
  // others beside: the dominance test alone decides, as it does beyond 2^24 constraint
  // gradient entries and without a continuous variable.
  bool firstOrder = nc * n <= (std::size_t(1) << 24);
  std::vector<bool> excluded(n, false);
  for (std::size_t i = 0; i < n; ++i) {
    const VariableType type = variableTypes[i];
    if (type == VariableType::Categorical || rankedDiscreteLevels.count(uint32_t(i)) != 0) firstOrder = false;
    excluded[i] =
        type != VariableType::Continuous || !(upperBounds[i] > lowerBounds[i]) || variableBounds[i].size() < 2;
  }
  if (std::find(excluded.begin(), excluded.end(), false) == excluded.end()) firstOrder = false;
  std::vector<std::size_t> claimed;
  std::vector<double> xs;
  {
    std::lock_guard<std::mutex> lock(resultsMutex);
    const std::size_t width = resultX.size() / std::max<std::size_t>(resultStatuses.size(), 1);
    if (width != n) return 0;
    for (std::size_t t = 0; t < resultStatuses.size(); ++t)
      if (resultStatuses[t] == 0) {
        claimed.push_back(t);
        xs.insert(xs.end(), resultX.begin() + std::ptrdiff_t(t * n), resultX.begin() + std::ptrdiff_t((t + 1) * n));
      }
  }
  if (claimed.empty()) return 0;
  const OptionsMap options = optionValues();
  const double tolerance = qxopt::option::GradientTolerance.readAndValidate(options);
  const double constraintsTolerance = qxopt::option::ConstraintsTolerance.readAndValidate(options);
  // The responses differenced: those without the caller's gradients or a linear hint.
  const auto linear = [&](std::size_t r) { return linearVector(r); };
  std::vector<bool> differenced(m + nc, false);
  for (std::size_t r = 0; r < m + nc; ++r)
    differenced[r] = !(r < m ? objectiveGradientsGiven && !objectiveGradientRows.empty()
                             : constraintGradientsGiven && !constraintGradientRows.empty()) &&
                     !linear(r);
  const bool anyDifferenced = std::find(differenced.begin(), differenced.end(), true) != differenced.end();
  const std::size_t ngf = objectiveGradientRows.size(), ngc = constraintGradientRows.size();
  // The test at most doubles the run's points: it asks no more new ones than the run did.
  uint64_t runPoints = 0;
  for (std::size_t r = 0; r < m && r < returnedValues.size(); ++r) runPoints = std::max(runPoints, returnedValues[r]);
  uint64_t asked = 0;
  const auto defined = [](double v) { return std::isfinite(v) && !qxopt::isHoleMarker(v); };

  double widest = 0;
  const auto scalesOf = [&](const std::vector<double>& x, std::vector<double>& scale, std::vector<bool>& own) {
    scale.assign(n, 0.0);
    widest = 0;
    own.assign(n, true);
    for (std::size_t i = 0; i < n; ++i) {
      const double x0 = initialGuess.size() == n ? initialGuess[i] : 0.0;
      if (presentBound(lowerBounds[i]) && presentBound(upperBounds[i]))
        scale[i] = upperBounds[i] - lowerBounds[i];
      else
        scale[i] = std::max(std::fabs(x0), std::fabs(x[i]));
      own[i] = scale[i] > 0;
      if (!excluded[i]) widest = std::max(widest, scale[i]);
    }
  };

  // The first-order data at x: the design and, per variable differenced, two points along it.
  const auto dataAt = [&](const std::vector<double>& x, const std::vector<double>& scale, ParetoData& d) {
    std::vector<std::size_t> along;
    std::vector<double> steps;
    std::vector<int> kinds;  // 0 central, +1 forward (x + h, x + 2h), -1 backward
    for (std::size_t i = 0; anyDifferenced && i < n; ++i) {
      if (excluded[i]) continue;
      // A variable of no scale of its own steps on the widest scale, at least 1 (a step only).
      const double h = differenceStep(x[i], scale[i] > 0 ? scale[i] : std::max(widest, 1.0));
      const bool up = x[i] + h <= upperBounds[i], down = x[i] - h >= lowerBounds[i];
      int kind = 0;
      if (!(up && down)) {
        if (x[i] + 2 * h <= upperBounds[i])
          kind = 1;
        else if (x[i] - 2 * h >= lowerBounds[i])
          kind = -1;
        else
          continue;
      }
      along.push_back(i);
      steps.push_back(h);
      kinds.push_back(kind);
    }
    const std::size_t count = 1 + 2 * along.size(), w = m + nc;
    const auto pointOf = [&](std::size_t p, double* out) {
      std::copy(x.begin(), x.end(), out);
      if (p == 0) return;
      const std::size_t q = (p - 1) / 2;
      const double h = steps[q];
      const int kind = kinds[q];
      out[along[q]] += (p - 1) % 2 == 0 ? (kind == 0 ? h : kind * h) : (kind == 0 ? -h : 2 * kind * h);
    };
    const auto asks = [&](uint64_t r, std::size_t p) { return r < w && (p == 0 || differenced[r]); };
    if (!withinLimits(count, pointOf, asks)) return;
    // The points the cache does not hold count against the test's own bound.
    uint64_t fresh = 0;
    {
      qxopt::details::ResponseCache::Record record;
      std::vector<double> point(n);
      for (std::size_t p = 0; p < count; ++p) {
        pointOf(p, point.data());
        bool held = responseCache->find(point.data(), record);
        for (std::size_t r = 0; held && r < w; ++r) held = !asks(r, p) || (r < record.known.size() && record.known[r]);
        if (!held) ++fresh;
      }
    }
    if (asked + fresh > runPoints) return;
    asked += fresh;
    std::vector<double> values(count * w, 0.0), gf(ngf, 0.0), gc(ngc, 0.0);
    std::vector<int32_t> maskF(m, 1), maskC(nc, 1), diffF(m, 0), diffC(nc, 0);
    for (std::size_t r = 0; r < m; ++r) diffF[r] = differenced[r] ? 1 : 0;
    for (std::size_t r = 0; r < nc; ++r) diffC[r] = differenced[m + r] ? 1 : 0;
    if (!evaluatePoints(count, pointOf, [&](std::size_t p, EvaluationRequest& rq) {
          rq.out[0] = values.data() + p * w;
          rq.mask[0] = p == 0 ? maskF.data() : diffF.data();
          if (nc > 0) {
            rq.out[1] = values.data() + p * w + m;
            rq.mask[1] = p == 0 ? maskC.data() : diffC.data();
          }
          if (p == 0 && objectiveGradientsGiven && ngf > 0) rq.out[2] = gf.data();
          if (p == 0 && constraintGradientsGiven && ngc > 0) rq.out[3] = gc.data();
        }))
      return;
    for (std::size_t p = 0; p < count; ++p)
      for (std::size_t r = 0; r < w; ++r)
        if (asks(r, p) && !defined(values[p * w + r])) return;
    d.f.assign(values.begin(), values.begin() + std::ptrdiff_t(m));
    d.c.assign(values.begin() + std::ptrdiff_t(m), values.begin() + std::ptrdiff_t(w));
    d.gradients.assign(m, std::vector<double>(n, 0.0));
    d.rounding.assign(m, std::vector<double>(n, 0.0));
    d.jacobian.assign(nc * n, 0.0);
    for (std::size_t k = 0; k < ngf; ++k) {
      const std::size_t row = std::size_t(objectiveGradientRows[k]);
      if (row >= m || differenced[row]) continue;
      if (!defined(gf[k])) return;
      d.gradients[row][std::size_t(objectiveGradientColumns[k])] += gf[k];
    }
    for (std::size_t k = 0; k < ngc; ++k) {
      const std::size_t row = std::size_t(constraintGradientRows[k]);
      if (row >= nc || differenced[m + row]) continue;
      if (!defined(gc[k])) return;
      d.jacobian[row * n + std::size_t(constraintGradientColumns[k])] += gc[k];
    }
    for (std::size_t r = 0; r < w; ++r)
      if (const auto* coefficients = differenced[r] ? nullptr : linear(r)) {
        const bool given = r < m ? objectiveGradientsGiven && ngf > 0 : constraintGradientsGiven && ngc > 0;
        if (!given) std::copy_n(coefficients->begin(), n, r < m ? d.gradients[r].data() : &d.jacobian[(r - m) * n]);
      }
    for (std::size_t q = 0; q < along.size(); ++q) {
      const std::size_t i = along[q], pa = 1 + 2 * q, pb = 2 + 2 * q;
      const double h = steps[q];
      for (std::size_t r = 0; r < w; ++r) {
        if (!differenced[r]) continue;
        const double v0 = values[r], va = values[pa * w + r], vb = values[pb * w + r];
        const double slope = kinds[q] == 0 ? (va - vb) / (2 * h) : kinds[q] * (-3 * v0 + 4 * va - vb) / (2 * h);
        if (r >= m) {
          d.jacobian[(r - m) * n + i] = slope;
          continue;
        }
        d.gradients[r][i] = slope;
        // What rounding alone makes of the difference, and what the points' own rounding
        // makes of it through the values' curvature, on the variable's scale.
        const double noise = 4 * kRoundingEps * std::max({std::fabs(v0), std::fabs(va), std::fabs(vb)});
        const double curvature = std::fabs(kinds[q] == 0 ? va + vb - 2 * v0 : vb - 2 * va + v0) / (h * h);
        // (In the variable's own unit where it has no scale.)
        d.rounding[r][i] =
            (scale[i] > 0 ? scale[i] : 1.0) * (noise / h + 4 * kRoundingEps * std::fabs(x[i]) * curvature);
      }
    }
    d.checked = true;
  };

  // Every design's data and inputs first: the gradient scales are the front's.
  std::vector<ParetoData> data(claimed.size());
  std::vector<StationarityInputs> inputs(claimed.size());
  std::vector<double> sigma(m, 0.0);
  for (std::size_t d = 0; d < claimed.size(); ++d) {
    StationarityInputs& in = inputs[d];
    in.n = n;
    in.x.assign(xs.begin() + std::ptrdiff_t(d * n), xs.begin() + std::ptrdiff_t((d + 1) * n));
    in.lower = lowerBounds;
    in.upper = upperBounds;
    in.excluded = excluded;
    in.constraintLower = constraintsLowerBounds;
    in.constraintUpper = constraintsUpperBounds;
    in.tolerance = kFrontFactor * tolerance;
    in.constraintsTolerance = constraintsTolerance;
    std::vector<bool> own;
    scalesOf(in.x, in.scale, own);
    in.size = in.scale;
    for (std::size_t i = 0; i < n; ++i) {
      const double x0 = initialGuess.size() == n ? initialGuess[i] : 0.0;
      const double size = std::max(std::fabs(x0), std::fabs(in.x[i]));
      if (size > 0) in.size[i] = std::min(in.scale[i], size);
    }
    in.activity = in.scale;
    if (firstOrder) dataAt(in.x, in.scale, data[d]);
    if (!data[d].checked) continue;
    in.constraints = data[d].c;
    in.jacobian = data[d].jacobian;
    qxopt::details::activityUnits(in, own);
    for (std::size_t k = 0; k < m; ++k) {
      StationarityInputs at = in;
      at.gradient = data[d].gradients[k];
      at.rounding = data[d].rounding[k];
      sigma[k] = std::max(sigma[k], qxopt::details::gradientScaleAt(at, at));
    }
  }

  // Where no gradient shows an objective's scale, its spread over the delivered designs.
  {
    std::lock_guard<std::mutex> lock(resultsMutex);
    for (std::size_t k = 0; k < m; ++k) {
      if (sigma[k] > 0) continue;
      double low = std::numeric_limits<double>::infinity(), high = -low;
      for (const std::size_t t : claimed)
        if (resultF.size() >= (t + 1) * m && std::isfinite(resultF[t * m + k])) {
          low = std::min(low, resultF[t * m + k]);
          high = std::max(high, resultF[t * m + k]);
        }
      if (high > low) sigma[k] = high - low;
    }
  }
  const double allowance = kFrontFactor * tolerance;
  // Objective k's allowance beside a value: the tolerance on its scale and rounding.
  const auto margin = [&](std::size_t k, double a, double b) {
    return allowance * sigma[k] + kAboveRounding * kRoundingEps * std::max(std::fabs(a), std::fabs(b));
  };
  // The objective k in which g dominates f beyond the allowance (no worse in every one), m
  // where it does not.
  const auto dominates = [&](const std::vector<double>& g, const std::vector<double>& f) {
    std::size_t beyond = m;
    for (std::size_t k = 0; k < m; ++k) {
      if (!(g[k] <= f[k])) return m;
      if (beyond == m && g[k] < f[k] - margin(k, f[k], g[k])) beyond = k;
    }
    return beyond;
  };

  // The hull test of the gradients (each on its own scale, roundings alike) at a design: from
  // each gradient and from their mean, the hull over the entries the current combination
  // leaves free, until the design passes or the combination repeats, as which active bounds
  // hold the combination depends on the combination. Any combination that passes is a
  // certificate: the test at it projects by its own signs.
  const auto hullTest = [&](const StationarityInputs& in, const std::vector<std::vector<double>>& gradients,
                            const std::vector<std::vector<double>>& rounding, StationarityInputs& combined) {
    std::vector<double> largest(n, 0.0);
    for (std::size_t k = 0; k < m; ++k)
      for (std::size_t i = 0; i < n; ++i) largest[i] = std::max(largest[i], rounding[k][i]);
    std::vector<std::vector<double>> starts(gradients);
    starts.emplace_back(n, 0.0);
    for (std::size_t k = 0; k < m; ++k)
      for (std::size_t i = 0; i < n; ++i) starts.back()[i] += gradients[k][i] / double(m);
    StationarityVerdict v;
    v.residual = std::numeric_limits<double>::infinity();
    combined = in;
    for (std::size_t s0 = 0; s0 < starts.size() && !v.converged; ++s0) {
      StationarityInputs at = in;
      at.gradient = starts[s0];
      at.rounding = largest;
      StationarityVerdict w = qxopt::details::judgeStationarity(at);
      if (w.converged || w.residual < v.residual) v = w, combined = at;
      for (int pass = 0; pass < 8 && !v.converged; ++pass) {
        StationarityInputs next;
        w = qxopt::details::judgeKink(at, gradients, rounding, next);
        if (w.converged || w.residual < v.residual) v = w, combined = next;
        if (next.gradient == at.gradient) break;
        at.gradient = next.gradient;
      }
    }
    return v;
  };

  // The objective in which a feasible point a step beside design d dominates it beyond the
  // allowance, along the direction every objective falls by at the design's own gradient
  // sizes (m for none); the point's objectives go to besideValues.
  std::vector<double> besideValues;
  const auto dominatedBeside = [&](std::size_t d, const StationarityInputs& in) {
    const ParetoData& at = data[d];
    std::vector<std::vector<double>> own(m), ownRounding(m);
    for (std::size_t k = 0; k < m; ++k) {
      StationarityInputs e = in;
      e.gradient = at.gradients[k];
      e.rounding = at.rounding[k];
      // An objective whose slope at the design is nil or rounding: no direction lowers it.
      const double size = qxopt::details::gradientScaleAt(e, e);
      if (!(size > 0)) return m;
      own[k].assign(n, 0.0);
      ownRounding[k].assign(n, 0.0);
      for (std::size_t i = 0; i < n; ++i) {
        own[k][i] = at.gradients[k][i] / size;
        ownRounding[k][i] = at.rounding[k][i] / size;
      }
    }
    StationarityInputs combined;
    StationarityInputs base = in;
    base.gradientScale = 1.0;
    base.rounding.assign(n, 0.0);
    const StationarityVerdict v = hullTest(base, own, ownRounding, combined);
    if (v.converged || v.projected.size() != n) return m;
    // The direction, in the variables' scales, its largest entry 1.
    std::vector<double> direction(n, 0.0);
    double largest = 0;
    for (std::size_t i = 0; i < n; ++i)
      if (!excluded[i] && in.scale[i] > 0) {
        direction[i] = -in.scale[i] * v.projected[i];
        largest = std::max(largest, std::fabs(direction[i]));
      }
    if (!(largest > 0)) return m;
    for (double& e : direction) e /= largest;
    // The first-order fall of each objective per unit step, and the step for the first to
    // fall by twice its allowance.
    double step = std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < m; ++k) {
      double fall = 0;
      for (std::size_t i = 0; i < n; ++i) fall -= at.gradients[k][i] * in.scale[i] * direction[i];
      if (!(fall > 0)) return m;
      step = std::min(step, 2 * margin(k, at.f[k], at.f[k]) / fall);
    }
    std::vector<double> steps;
    for (double t = step; t <= kProbeReach && steps.size() < 3; t *= 10) steps.push_back(t);
    const std::size_t w = m + nc;
    std::vector<double> point(n), values(w);
    std::vector<int32_t> maskF(m, 1), maskC(nc, 1);
    for (const double t : steps) {
      std::fill(values.begin(), values.end(), std::numeric_limits<double>::quiet_NaN());
      const auto pointOf = [&](std::size_t, double* out) {
        for (std::size_t i = 0; i < n; ++i)
          out[i] = std::min(std::max(in.x[i] + t * in.scale[i] * direction[i], lowerBounds[i]), upperBounds[i]);
      };
      pointOf(0, point.data());
      if (point == in.x) continue;
      const auto asks = [&](uint64_t r, std::size_t) { return r < w; };
      if (!withinLimits(1, pointOf, asks)) return m;
      {
        qxopt::details::ResponseCache::Record record;
        bool held = responseCache->find(point.data(), record);
        for (std::size_t r = 0; held && r < w; ++r) held = r < record.known.size() && record.known[r];
        if (!held && asked + 1 > runPoints) return m;
        if (!held) ++asked;
      }
      if (!evaluatePoints(1, pointOf, [&](std::size_t, EvaluationRequest& rq) {
            rq.out[0] = values.data();
            rq.mask[0] = maskF.data();
            if (nc > 0) {
              rq.out[1] = values.data() + m;
              rq.mask[1] = maskC.data();
            }
          }))
        return m;
      // Undefined values, an infeasible point or an objective that rose: a longer step along
      // the direction is no nearer a point that dominates.
      if (!std::all_of(values.begin(), values.end(), defined)) break;
      bool feasible = true;
      for (std::size_t j = 0; j < nc; ++j)
        feasible = feasible && qxopt::details::relativeViolation(values[m + j], constraintsLowerBounds[j],
                                                                 constraintsUpperBounds[j]) <= constraintsTolerance;
      if (!feasible) break;
      const std::vector<double> g(values.begin(), values.begin() + std::ptrdiff_t(m));
      const std::size_t k = dominates(g, at.f);
      if (k < m) {
        besideValues = g;
        return k;
      }
      for (std::size_t j = 0; j < m; ++j)
        if (g[j] > at.f[j]) return m;
    }
    return m;
  };

  std::vector<std::size_t> refused;
  std::string message;
  bool failed = false;
  std::vector<BestEvaluated::Design> seen;
  {
    std::lock_guard<std::recursive_mutex> lock(callbackMutex);
    seen = bestEvaluated.designs;
  }
  const auto refuse = [&](std::size_t d, const std::string& why) {
    refused.push_back(claimed[d]);
    if (!failed) {
      failed = true;
      message = why;
    }
  };
  for (std::size_t d = 0; d < claimed.size(); ++d) {
    StationarityInputs& in = inputs[d];
    std::vector<double> f = data[d].f;
    if (f.empty()) {
      std::lock_guard<std::mutex> lock(resultsMutex);
      if (resultF.size() >= (claimed[d] + 1) * m)
        f.assign(resultF.begin() + std::ptrdiff_t(claimed[d] * m),
                 resultF.begin() + std::ptrdiff_t((claimed[d] + 1) * m));
    }
    // A feasible design the run evaluated that dominates it beyond the allowance.
    const BestEvaluated::Design* over = nullptr;
    std::size_t better = m;
    for (const auto& e : seen) {
      if (!e.feasible || e.f.size() != m || f.size() != m) continue;
      better = dominates(e.f, f);
      if (better < m) {
        over = &e;
        break;
      }
    }
    if (over) {
      refuse(d, (qv::toolbox::text::classicFormat(
                     "The optimizer delivered a design as Pareto-optimal that is not: the run evaluated a feasible "
                     "design no worse in every objective and better in objective %1% (%2$.10g against the "
                     "design's %3$.10g).") %
                 better % over->f[better] % f[better])
                    .str());
      continue;
    }
    // Without the first-order tests the dominance test decides.
    if (!firstOrder) continue;
    if (!data[d].checked) {
      refused.push_back(claimed[d]);
      if (message.empty()) message = kParetoUnchecked;
      continue;
    }
    // The hull of the gradients, each on its own scale; a flat objective's is nil.
    std::vector<std::vector<double>> gradients(m, std::vector<double>(n, 0.0)), rounding = gradients;
    for (std::size_t k = 0; k < m; ++k)
      if (sigma[k] > 0)
        for (std::size_t i = 0; i < n; ++i) {
          gradients[k][i] = data[d].gradients[k][i] / sigma[k];
          rounding[k][i] = data[d].rounding[k][i] / sigma[k];
        }
    in.gradientScale = 1.0;
    in.rounding.assign(n, 0.0);
    StationarityInputs combined;
    StationarityVerdict v = hullTest(in, gradients, rounding, combined);
    // A free variable of no scale of its own: its entry shows in no unit of its own.
    for (std::size_t i = 0; v.converged && i < n; ++i)
      if (!excluded[i] && !(in.scale[i] > 0) &&
          std::fabs(combined.gradient[i]) > (combined.rounding.size() > i ? combined.rounding[i] : 0.0) &&
          !qxopt::details::heldByBound(combined, i))
        v.converged = false;
    if (v.converged) {
      const std::size_t k = dominatedBeside(d, in);
      if (k < m)
        refuse(d, (qv::toolbox::text::classicFormat(
                       "The optimizer delivered a design as Pareto-optimal that is not: every objective falls along "
                       "a direction from it, and a feasible point a step along it is no worse in every objective and "
                       "better in objective %1% (%2$.10g against the design's %3$.10g).") %
                   k % besideValues[k] % data[d].f[k])
                      .str());
      continue;
    }
    refuse(d, (qv::toolbox::text::classicFormat(
                   "The optimizer delivered a design as Pareto-optimal that fails the first-order Pareto test: the "
                   "smallest element of the convex hull of the objectives' gradients, each on its own gradient "
                   "scale, projected with the active bounds and constraints and scaled by the variables' scales, "
                   "is %1$.6g at variable %2%, above %3$.3g (ten times \"QXOpt/GradientTolerance\").") %
               v.residual % v.variable % in.tolerance)
                  .str());
  }
  if (logWritten(0))
    logMessage(0, (qv::toolbox::text::classicFormat("Pareto test: %1% of %2% designs refused, %3% new points asked") %
                   refused.size() % claimed.size() % asked)
                      .str());
  if (refused.empty()) return 0;
  verdictMessage = message;
  std::size_t kept = 0;
  {
    std::lock_guard<std::mutex> lock(resultsMutex);
    for (const std::size_t t : refused)
      if (t < resultStatuses.size() && resultStatuses[t] == 0) resultStatuses[t] = 1;
    for (const int s : resultStatuses) kept += s == 0 ? 1 : 0;
  }
  // Where designs keep status 0 the run keeps its own; the refused ones are said.
  if (kept > 0)
    addDiagnostic(1,
                  (qv::toolbox::text::classicFormat(
                       "%1% of the %2% designs the optimizer delivered as Pareto-optimal have status 1: %3%") %
                   refused.size() % claimed.size() % message)
                      .str(),
                  true);
  return failed ? 1 : 2;
}
