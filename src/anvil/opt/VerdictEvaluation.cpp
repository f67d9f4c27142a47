// The verdict's evaluations: its points through the cache within the evaluation limits, and
// the first-order data (values, gradients and their rounding) at a design.

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "anvil/opt/Markers.h"
#include "anvil/opt/QXOptSolverImpl.h"
#include "anvil/opt/ResponseCache.h"
#include "anvil/opt/Verdict.h"
#include "anvil/opt/VerdictDetails.h"

namespace qxopt = qv::k4core::qxopt;

namespace {
using Cache = qxopt::details::ResponseCache;
using qxopt::details::differenceStep;
using qxopt::details::kRoundingEps;
}  // namespace

// The verdict's evaluations: false where a callback failed or a stop came (the run's stop
// flags then say which), as where a value is missing.
bool QXOptSolverImpl::evaluateGuarded(const std::vector<EvaluationRequest>& requests) {
  const uint32_t hard = TimeLimitReached | UserTerminated | CallbackFailed;
  if ((stopFlags.load() & hard) || timeLimitReached()) return false;
  try {
    return evaluateBatch(requests, nullptr, false) && !(stopFlags.load() & hard);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    return false;
  }
}

bool QXOptSolverImpl::withinLimits(std::size_t count, const PointMaker& pointOf,
                                   const std::function<bool(uint64_t, std::size_t)>& asks) {
  Cache::Record record;
  std::vector<double> point(designVariablesCount);
  for (const uint64_t r : limitedResponses) {
    int64_t needed = 0;
    for (std::size_t p = 0; p < count; ++p) {
      if (!asks(r, p)) continue;
      pointOf(p, point.data());
      const bool found =
          withStartResponses(point.data(), record.values, record.known, responseCache->find(point.data(), record));
      if (!(found && r < record.known.size() && record.known[r])) ++needed;
    }
    if (needed > int64_t(evaluationLimits[r])) return false;
  }
  return true;
}

bool QXOptSolverImpl::evaluatePoints(std::size_t count, const PointMaker& pointOf,
                                     const std::function<void(std::size_t, EvaluationRequest&)>& fill) {
  const std::size_t n = designVariablesCount;
  // About 4 million coordinates a batch, so that many variables never hold every point.
  const std::size_t batch =
      std::max<std::size_t>(1, std::min<std::size_t>(count, (std::size_t(1) << 22) / std::max<std::size_t>(n, 1)));
  std::vector<double> points;
  std::vector<EvaluationRequest> requests;
  // The verdict's points are no records of the run's falls.
  const bool kept = objectiveFall.kept;
  objectiveFall.kept = false;
  bool answered = true;
  for (std::size_t first = 0; answered && first < count; first += batch) {
    const std::size_t size = std::min(batch, count - first);
    points.resize(size * n);
    requests.assign(size, EvaluationRequest());
    for (std::size_t k = 0; k < size; ++k) {
      pointOf(first + k, points.data() + k * n);
      requests[k].x = points.data() + k * n;
      fill(first + k, requests[k]);
    }
    answered = evaluateGuarded(requests);
  }
  objectiveFall.kept = kept;
  return answered;
}

bool QXOptSolverImpl::firstOrderData(const std::vector<double>& x, const std::vector<double>& scale,
                                     const std::vector<bool>& excluded, double& f, std::vector<double>& gradient,
                                     std::vector<double>& constraints, std::vector<double>& jacobian,
                                     std::vector<double>& rounding, const std::vector<double>& widen) {
  const std::size_t n = designVariablesCount, nc = constraintCount, ngf = objectiveGradientRows.size(),
                    ngc = constraintGradientRows.size();
  const auto coefficients = [&](std::size_t r) { return linearVector(r); };
  const std::vector<bool> differenced = differencedResponses();
  const bool anyDifferenced = std::find(differenced.begin(), differenced.end(), true) != differenced.end();
  // The points: x, then per variable differenced two more (made a batch at a time, so that
  // many variables never hold all of them at once).
  std::vector<std::size_t> along;
  std::vector<double> steps;
  std::vector<int> kinds;  // 0 central, +1 forward (x + h, x + 2h), -1 backward
  if (anyDifferenced) {
    for (std::size_t i = 0; i < n; ++i) {
      if (excluded[i]) continue;
      const double h = differenceStep(x[i], scale[i]) * (i < widen.size() ? widen[i] : 1.0);
      const bool up = x[i] + h <= upperBounds[i], down = x[i] - h >= lowerBounds[i];
      const bool up2 = x[i] + 2 * h <= upperBounds[i], down2 = x[i] - 2 * h >= lowerBounds[i];
      int kind = 0;
      if (!(up && down)) {
        if (up2)
          kind = 1;
        else if (down2)
          kind = -1;
        else
          continue;  // a box too narrow to difference in: the variable is left out
      }
      along.push_back(i);
      steps.push_back(h);
      kinds.push_back(kind);
    }
  }
  const std::size_t count = 1 + 2 * along.size();
  const auto pointOf = [&](std::size_t p, double* out) {
    std::copy(x.begin(), x.end(), out);
    if (p == 0) return;
    const std::size_t q = (p - 1) / 2;
    const double h = steps[q];
    const int kind = kinds[q];
    out[along[q]] += (p - 1) % 2 == 0 ? (kind == 0 ? h : kind * h) : (kind == 0 ? -h : 2 * kind * h);
  };
  // Every limited response has its evaluations left for the points the cache does not hold.
  if (!withinLimits(count, pointOf,
                    [&](uint64_t r, std::size_t p) { return r < 1 + nc && (p == 0 || differenced[r]); }))
    return false;
  std::vector<double> values(count * (1 + nc), 0.0), gf(ngf, 0.0), gc(ngc, 0.0);
  std::vector<int32_t> maskF(1, 1), maskC(nc, 1);
  std::vector<int32_t> diffMaskF(1, differenced[0] ? 1 : 0), diffMaskC(nc, 0);
  for (std::size_t k = 0; k < nc; ++k) diffMaskC[k] = differenced[1 + k] ? 1 : 0;
  if (!evaluatePoints(count, pointOf, [&](std::size_t p, EvaluationRequest& rq) {
        rq.out[0] = values.data() + p * (1 + nc);
        rq.mask[0] = p == 0 ? maskF.data() : diffMaskF.data();
        if (nc > 0) {
          rq.out[1] = values.data() + p * (1 + nc) + 1;
          rq.mask[1] = p == 0 ? maskC.data() : diffMaskC.data();
        }
        if (p == 0 && objectiveGradientsGiven && ngf > 0) rq.out[2] = gf.data();
        if (p == 0 && constraintGradientsGiven && ngc > 0) rq.out[3] = gc.data();
      }))
    return false;
  const auto defined = [](double v) { return std::isfinite(v) && !qxopt::isHoleMarker(v); };
  undefinedBeside = false;
  const auto definedAt = [&](std::size_t p) {
    for (std::size_t r = 0; r < 1 + nc; ++r)
      if ((p == 0 || differenced[r]) && !defined(values[p * (1 + nc) + r])) return false;
    return true;
  };
  if (!definedAt(0)) return false;
  // A central difference that meets undefined values on one side is made on the other: the
  // point two steps that way joins (a design on the edge of where the responses are defined
  // is judged on the side where they are).
  std::vector<std::size_t> redone;
  for (std::size_t q = 0; q < along.size(); ++q) {
    const std::size_t pa = 1 + 2 * q, pb = 2 + 2 * q;
    const bool a = definedAt(pa), b = definedAt(pb);
    if (a && b) continue;
    const std::size_t i = along[q];
    const double h = steps[q];
    if (kinds[q] != 0 || a == b || (a ? x[i] + 2 * h > upperBounds[i] : x[i] - 2 * h < lowerBounds[i])) {
      undefinedBeside = true;
      return false;
    }
    // The defined side's point one step away takes the first slot, the new one the second.
    if (!a)
      std::copy_n(values.begin() + std::ptrdiff_t(pb * (1 + nc)), 1 + nc,
                  values.begin() + std::ptrdiff_t(pa * (1 + nc)));
    kinds[q] = a ? 1 : -1;
    redone.push_back(q);
  }
  if (!redone.empty()) {
    const auto secondOf = [&](std::size_t k, double* out) { pointOf(2 + 2 * redone[k], out); };
    if (!withinLimits(redone.size(), secondOf, [&](uint64_t r, std::size_t) { return r < 1 + nc && differenced[r]; }))
      return false;
    if (!evaluatePoints(redone.size(), secondOf, [&](std::size_t k, EvaluationRequest& rq) {
          const std::size_t pb = 2 + 2 * redone[k];
          rq.out[0] = values.data() + pb * (1 + nc);
          rq.mask[0] = diffMaskF.data();
          if (nc > 0) {
            rq.out[1] = values.data() + pb * (1 + nc) + 1;
            rq.mask[1] = diffMaskC.data();
          }
        }))
      return false;
    for (const std::size_t q : redone)
      if (!definedAt(2 + 2 * q)) {
        undefinedBeside = true;
        return false;
      }
  }
  f = values[0];
  constraints.assign(values.begin() + 1, values.begin() + 1 + std::ptrdiff_t(nc));
  gradient.assign(n, 0.0);
  jacobian.assign(nc * n, 0.0);
  rounding.assign(n, 0.0);
  pointRounding.assign(n, 0.0);
  differencesShow.assign(n, true);
  for (std::size_t k = 0; k < ngf && !differenced[0]; ++k) {
    if (!defined(gf[k])) return false;
    gradient[std::size_t(objectiveGradientColumns[k])] += gf[k];
  }
  for (std::size_t k = 0; k < ngc; ++k) {
    const std::size_t row = std::size_t(constraintGradientRows[k]);
    if (differenced[1 + row]) continue;
    if (!defined(gc[k])) return false;
    jacobian[row * n + std::size_t(constraintGradientColumns[k])] += gc[k];
  }
  for (std::size_t r = 0; r < 1 + nc; ++r)
    if (const auto* c = differenced[r] ? nullptr : coefficients(r)) {
      double* row = r == 0 ? gradient.data() : jacobian.data() + (r - 1) * n;
      if ((r == 0 && !(objectiveGradientsGiven && ngf > 0)) || (r > 0 && !(constraintGradientsGiven && ngc > 0)))
        std::copy_n(c->begin(), n, row);
    }
  for (std::size_t q = 0; q < along.size(); ++q) {
    const std::size_t i = along[q], pa = 1 + 2 * q, pb = 2 + 2 * q;
    const double h = steps[q];
    for (std::size_t r = 0; r < 1 + nc; ++r) {
      if (!differenced[r]) continue;
      const double v0 = values[r], va = values[pa * (1 + nc) + r], vb = values[pb * (1 + nc) + r];
      double d;
      if (kinds[q] == 0)
        d = (va - vb) / (2 * h);
      else
        d = kinds[q] * (-3 * v0 + 4 * va - vb) / (2 * h);
      (r == 0 ? gradient[i] : jacobian[(r - 1) * n + i]) = d;
      // What rounding alone makes of the difference, the objective's only: the constraints'
      // enter through the multipliers, whose rounding the tolerance takes. The difference
      // shows the objective's values change along the variable where they move by more
      // than ten times their rounding.
      // The points' own rounding moves them by up to eps |x_i|, which the values' curvature
      // turns into a slope of its own: at a minimum where f is 0 it is all a difference shows.
      if (r == 0) {
        const double noise = 4 * kRoundingEps * std::max({std::fabs(v0), std::fabs(va), std::fabs(vb)});
        const double curvature = std::fabs(kinds[q] == 0 ? va + vb - 2 * v0 : vb - 2 * va + v0) / (h * h);
        rounding[i] = scale[i] * noise / h;
        pointRounding[i] = scale[i] * 4 * kRoundingEps * std::fabs(x[i]) * curvature;
        differencesShow[i] = std::max(std::fabs(va - v0), std::fabs(vb - v0)) > 10 * noise;
      }
    }
  }
  return true;
}

bool QXOptSolverImpl::extrapolateDifferences(qxopt::details::StationarityInputs& in, const std::vector<double>& steps,
                                             const std::vector<bool>& excluded, const std::vector<double>& widen,
                                             const std::vector<bool>& along, std::vector<double>& noise,
                                             std::vector<bool>* settled) {
  const std::size_t n = designVariablesCount;
  if (settled) settled->assign(n, false);
  if (!differencedResponses()[0]) return false;
  // Only central differences at all three steps (the box holds x +- 4h) share their error's
  // form.
  std::vector<double> doubled(n, 1.0), quadrupled(n, 1.0);
  std::vector<bool> taken(n, false);
  bool any = false;
  for (std::size_t i = 0; i < n; ++i) {
    if (i < widen.size()) doubled[i] = quadrupled[i] = widen[i];
    if (excluded[i] || !(i < along.size() && along[i])) continue;
    const double h = differenceStep(in.x[i], steps[i]) * doubled[i];
    if (!(in.x[i] + 4 * h <= upperBounds[i] && in.x[i] - 4 * h >= lowerBounds[i])) continue;
    doubled[i] *= 2;
    quadrupled[i] *= 4;
    taken[i] = any = true;
  }
  if (!any) return false;
  // The other variables' points are the cache's already; the last data's records stay its.
  const std::vector<bool> shows = differencesShow;
  const std::vector<double> moves = pointRounding;
  const bool beside = undefinedBeside;
  double f2 = 0;
  std::vector<double> g2, g4, c2, j2, rho2;
  const bool seen = firstOrderData(in.x, steps, excluded, f2, g2, c2, j2, rho2, doubled) &&
                    firstOrderData(in.x, steps, excluded, f2, g4, c2, j2, rho2, quadrupled);
  differencesShow = shows;
  pointRounding = moves;
  undefinedBeside = beside;
  if (!seen || g2.size() != n || g4.size() != n) return false;
  // A central difference's truncation grows with the square of its step: four times the
  // narrower one's at twice the step, so (4 d(h) - d(2h)) / 3 leaves none of it, with at
  // most one and a half times the narrower one's rounding. An entry within its rounding at
  // both steps shows nothing of the step's length, nor one whose differences agree within
  // their rounding: it stays as it was (the latter counts as extrapolated). So does one whose
  // difference at four times the step does not part from the one at twice it by two to eight
  // times as far as that one parts from the first, as a smooth objective's do (four times):
  // the steps straddle a kink, or rounding moves them.
  bool replaced = false;
  for (std::size_t i = 0; i < n && i < noise.size(); ++i) {
    if (!taken[i] || !(std::max(std::fabs(in.gradient[i]), std::fabs(g2[i])) > noise[i])) continue;
    const double near = g2[i] - in.gradient[i], far = g4[i] - g2[i];
    // Differences that agree within their rounding show no truncation: the entry stands.
    if (std::fabs(near) <= 1.5 * noise[i]) {
      replaced = true;
      if (settled) (*settled)[i] = true;
      continue;
    }
    if (!(near * far > 0 && std::fabs(far) >= 2 * std::fabs(near) && std::fabs(far) <= 8 * std::fabs(near))) continue;
    if (settled) (*settled)[i] = true;
    replaced = true;
    in.gradient[i] = (4 * in.gradient[i] - g2[i]) / 3;
    noise[i] *= 1.5;
    if (i < in.rounding.size()) in.rounding[i] *= 1.5;
  }
  return replaced;
}

const std::vector<double>* QXOptSolverImpl::linearVector(std::size_t r) const {
  const auto& c = linearCoefficients[r];
  return linearityTypes[r] == 0 && c.size() >= designVariablesCount ? &c : nullptr;
}

std::vector<bool> QXOptSolverImpl::differencedResponses() const {
  const std::size_t nc = constraintCount;
  std::vector<bool> differenced(1 + nc, false);
  differenced[0] = !(objectiveGradientsGiven && !objectiveGradientRows.empty()) && !linearVector(0);
  for (std::size_t k = 0; k < nc; ++k)
    differenced[1 + k] = !(constraintGradientsGiven && !constraintGradientRows.empty()) && !linearVector(1 + k);
  return differenced;
}
