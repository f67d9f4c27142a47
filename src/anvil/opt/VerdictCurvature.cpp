// The verdict's curvature: the Lagrangian's curvature along the axes beside a design, and
// the fall it promises along the variables of no scale of their own.

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "anvil/opt/Markers.h"
#include "anvil/opt/QXOptSolverImpl.h"
#include "anvil/opt/Verdict.h"
#include "anvil/opt/VerdictDetails.h"

namespace qxopt = qv::k4core::qxopt;

namespace {
using qxopt::details::differenceStep;
using qxopt::details::kRoundingEps;
using qxopt::details::StationarityInputs;
using qxopt::details::StationarityVerdict;
}  // namespace

bool QXOptSolverImpl::axisCurvatures(const StationarityInputs& in, double f, const std::vector<double>& multipliers,
                                     const std::vector<double>& steps, const std::vector<std::size_t>& along,
                                     std::vector<double>& curvature, std::vector<double>& uncertainty, double widen,
                                     bool widening) {
  const std::size_t n = designVariablesCount, nc = constraintCount, ngf = objectiveGradientRows.size(),
                    ngc = constraintGradientRows.size();
  curvature.assign(along.size(), std::numeric_limits<double>::quiet_NaN());
  uncertainty.assign(along.size(), 0.0);
  if (along.empty()) return true;
  const std::vector<bool> differenced = differencedResponses();
  // The responses in the Lagrangian (the objective, the constraints of nonzero multipliers),
  // and whether all of them give their gradients or are linear: then one point beside the
  // design along a variable tells its curvature, else two.
  std::vector<double> weight(1 + nc, 0.0);
  weight[0] = 1;
  for (std::size_t j = 0; j < nc && j < multipliers.size(); ++j) weight[1 + j] = multipliers[j];
  bool gradientsOnly = true;
  for (std::size_t r = 0; r < 1 + nc; ++r)
    if (weight[r] != 0 && differenced[r]) gradientsOnly = false;
  // Each entry's step and side (0 central, +1 forward, -1 backward); a variable that the box
  // leaves no room to step in either way keeps no curvature.
  std::vector<std::size_t> moved;
  std::vector<double> hs;
  std::vector<int> kinds;
  for (std::size_t q = 0; q < along.size(); ++q) {
    const std::size_t i = along[q];
    const double h = differenceStep(in.x[i], steps[i]) * widen;
    const bool up = in.x[i] + h <= upperBounds[i], down = in.x[i] - h >= lowerBounds[i];
    int kind = 0;
    if (!(up && down) || gradientsOnly) {
      if (in.x[i] + 2 * h <= upperBounds[i])
        kind = 1;
      else if (in.x[i] - 2 * h >= lowerBounds[i])
        kind = -1;
      else
        continue;
    }
    moved.push_back(q);
    hs.push_back(h);
    kinds.push_back(kind);
  }
  const std::size_t per = gradientsOnly ? 1 : 2, count = per * moved.size();
  const auto pointOf = [&](std::size_t p, double* out) {
    std::copy(in.x.begin(), in.x.end(), out);
    const std::size_t k = p / per;
    const double h = hs[k];
    const int kind = kinds[k];
    out[along[moved[k]]] += p % per == 0 ? (kind == 0 ? h : kind * h) : (kind == 0 ? -h : 2 * kind * h);
  };
  if (!withinLimits(count, pointOf, [&](uint64_t r, std::size_t) { return r < 1 + nc; })) return false;
  const bool givenF = objectiveGradientsGiven && ngf > 0, givenC = constraintGradientsGiven && ngc > 0;
  std::vector<double> values(count * (1 + nc), 0.0), gf(count * ngf, 0.0), gc(count * ngc, 0.0);
  const std::vector<int32_t> maskF(1, 1), maskC(nc, 1);
  if (!evaluatePoints(count, pointOf, [&](std::size_t p, EvaluationRequest& rq) {
        rq.out[0] = values.data() + p * (1 + nc);
        rq.mask[0] = maskF.data();
        if (nc > 0) {
          rq.out[1] = values.data() + p * (1 + nc) + 1;
          rq.mask[1] = maskC.data();
        }
        if (givenF) rq.out[2] = gf.data() + p * ngf;
        if (givenC) rq.out[3] = gc.data() + p * ngc;
      }))
    return false;
  const auto defined = [](double x) { return std::isfinite(x) && !qxopt::isHoleMarker(x); };
  // The given gradient entries along each moved variable, found in one pass over each
  // structure.
  const std::size_t none = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> slotOf(n, none);
  for (std::size_t k = 0; k < moved.size(); ++k) slotOf[along[moved[k]]] = k;
  const auto slot = [&](int column) { return column >= 0 && std::size_t(column) < n ? slotOf[column] : none; };
  std::vector<std::vector<std::size_t>> fEntries(moved.size()), cEntries(moved.size());
  for (std::size_t c = 0; givenF && c < ngf; ++c)
    if (slot(objectiveGradientColumns[c]) != none) fEntries[slot(objectiveGradientColumns[c])].push_back(c);
  for (std::size_t c = 0; givenC && c < ngc; ++c)
    if (slot(constraintGradientColumns[c]) != none && std::size_t(constraintGradientRows[c]) < nc)
      cEntries[slot(constraintGradientColumns[c])].push_back(c);
  // Per response, its gradient entry along the variable at the two points (the sums of the
  // given entries).
  std::vector<double> entryA(1 + nc, 0.0), entryB(1 + nc, 0.0);
  for (std::size_t k = 0; k < moved.size(); ++k) {
    const std::size_t i = along[moved[k]];
    const double h = hs[k];
    const int kind = kinds[k];
    const std::size_t pa = per * k, pb = pa + 1;
    for (const std::size_t c : fEntries[k]) {
      entryA[0] += gf[pa * ngf + c];
      if (per == 2) entryB[0] += gf[pb * ngf + c];
    }
    for (const std::size_t c : cEntries[k]) {
      const std::size_t r = 1 + std::size_t(constraintGradientRows[c]);
      entryA[r] += gc[pa * ngc + c];
      if (per == 2) entryB[r] += gc[pb * ngc + c];
    }
    const auto clearEntries = [&] {
      entryA[0] = entryB[0] = 0;
      for (const std::size_t c : cEntries[k])
        entryA[1 + std::size_t(constraintGradientRows[c])] = 0, entryB[1 + std::size_t(constraintGradientRows[c])] = 0;
    };
    double sum = 0, spread = 0;
    for (std::size_t r = 0; r < 1 + nc; ++r) {
      if (weight[r] == 0 || (!differenced[r] && linearVector(r))) continue;
      double c, u;
      if (!differenced[r]) {
        const double at = r == 0 ? in.gradient[i] : in.jacobian[(r - 1) * n + i];
        const double ga = entryA[r], gb = per == 2 ? entryB[r] : at;
        if (!defined(ga) || !defined(gb)) return false;
        c = kind == 0 ? (ga - gb) / (2 * h) : (ga - at) / (kind * h);
        u = 8 * kRoundingEps * std::max({std::fabs(ga), std::fabs(gb), std::fabs(at)}) / h;
      } else {
        const double v0 = r == 0 ? f : in.constraints[r - 1], va = values[pa * (1 + nc) + r],
                     vb = values[pb * (1 + nc) + r];
        if (!defined(va) || !defined(vb)) return false;
        c = kind == 0 ? (va - 2 * v0 + vb) / (h * h) : (v0 - 2 * va + vb) / (h * h);
        u = 16 * kRoundingEps * std::max({std::fabs(v0), std::fabs(va), std::fabs(vb)}) / (h * h);
      }
      sum += weight[r] * c;
      spread += std::fabs(weight[r]) * u;
    }
    clearEntries();
    curvature[moved[k]] = sum;
    uncertainty[moved[k]] = spread;
  }
  // A second difference of values needs a wider step than a first one: where rounding hides
  // the curvature, the step widens a hundredfold, up to ten thousand times the first. A
  // curvature taken at a wider step counts only where one at a step ten times wider agrees
  // with it: what rounding makes of it would fall a hundredfold (and a rounding that the
  // values' own size understates, as where the caller subtracts a constant, shows so).
  std::vector<std::size_t> hidden, again;
  for (std::size_t q = 0; q < along.size(); ++q)
    if (!(curvature[q] > uncertainty[q])) {
      hidden.push_back(q);
      again.push_back(along[q]);
    }
  if (!widening || hidden.empty() || !(widen < 1e4)) return true;
  std::vector<double> wider, widerUncertainty, check, checkUncertainty;
  if (!axisCurvatures(in, f, multipliers, steps, again, wider, widerUncertainty, 100 * widen) ||
      !axisCurvatures(in, f, multipliers, steps, again, check, checkUncertainty, 1000 * widen, false))
    return false;
  for (std::size_t k = 0; k < hidden.size(); ++k) {
    const double a = wider[k], b = check[k];
    if (std::isfinite(a) && std::isfinite(b) && a > widerUncertainty[k] && b > checkUncertainty[k] &&
        std::fabs(a - b) <= 0.5 * std::max(a, b)) {
      curvature[hidden[k]] = a;
      uncertainty[hidden[k]] = widerUncertainty[k];
    }
  }
  return true;
}

int QXOptSolverImpl::curvatureHolds(const StationarityInputs& in, const StationarityVerdict& v,
                                    const std::vector<bool>& own, const std::vector<double>& steps,
                                    const std::vector<double>& noise, const std::vector<double>& g0,
                                    const std::vector<double>& noise0, double f, double tolerance, double sigma,
                                    std::size_t& failing) {
  const std::size_t n = designVariablesCount, nc = constraintCount;
  // Each variable's allowance is its own: tolerance times the smaller of sigma and what the
  // variable itself shows, its scale (the distance the run moved it) times the larger of its
  // entries at the start (beyond their rounding) and at the design, or the fall its start's
  // entry promised by its curvature. Another variable's steep entry never loosens it: a
  // variable the run barely moved still has its own fall to make. A start whose entry lies
  // within a rounding smaller than the design's entry was at its own minimum along the
  // variable: sigma alone measures it. One whose rounding could hide the design's entry
  // shows nothing: the design's entry measures it (its own minimum along it within the
  // tolerance of the distance the run moved it).
  const double inf = std::numeric_limits<double>::infinity();
  const auto shownAt = [&](std::size_t i) {
    const double start = i < g0.size() ? std::fabs(g0[i]) : 0.0, rounding = i < noise0.size() ? noise0[i] : 0.0;
    return start > rounding ? start - rounding : rounding >= std::fabs(v.projected[i]) && rounding > 0 ? 0.0 : -1.0;
  };
  const auto ownScale = [&](std::size_t i) {
    const double start = shownAt(i);
    return start >= 0 ? in.scale[i] * std::max(start, std::fabs(v.projected[i])) : inf;
  };
  const double allowed = tolerance * sigma;
  // The entries to judge: beyond the rounding of their differences and of the multipliers'
  // cancellation.
  std::vector<std::size_t> along;
  std::vector<double> beyond;
  for (std::size_t i = 0; i < n; ++i) {
    if (in.excluded[i] || own[i] || v.projected[i] == 0) continue;
    double sum = std::fabs(in.gradient[i]);
    for (std::size_t j = 0; j < nc && j < v.multipliers.size(); ++j)
      sum += std::fabs(v.multipliers[j] * in.jacobian[j * n + i]);
    const double excess = std::fabs(v.projected[i]) - noise[i] - 1e3 * kRoundingEps * sum;
    if (!(excess > 0)) continue;
    along.push_back(i);
    beyond.push_back(excess);
  }
  std::vector<std::size_t> curved;
  std::vector<double> curvedBeyond;
  // A move to a bound or a constraint that the descent heads for bounds the whole fall left
  // along the variable, whoever's entry set sigma: it is held to the allowance itself.
  for (std::size_t q = 0; q < along.size(); ++q) {
    if (!(beyond[q] * qxopt::details::reachAlong(in, v.projected, along[q]) <= allowed)) {
      curved.push_back(along[q]);
      curvedBeyond.push_back(beyond[q]);
    }
  }
  std::vector<double> curvature, uncertainty;
  if (!axisCurvatures(in, f, v.multipliers, steps, curved, curvature, uncertainty)) return -1;
  // The fall a step to the minimum of the variable's own quadratic promises. That quadratic
  // also tells where the start (0) stood along it: its entry there, g_i - H_ii x_i, promised
  // the fall the run could make along the variable, which is the variable's own size too
  // (the start's entry itself may be hidden by its rounding, or be 0 where the others' moves
  // shifted the variable's minimum). Where that entry is within a tenth of the design's, the
  // start sat at the variable's own minimum (a minimum the data's symmetry holds, say): the
  // design's entry is only what the run's move away from it made, no fall the start promised
  // and the run left, and the ordinary allowance measures it. A fall within the rounding of
  // the design's value is none the values could show.
  for (std::size_t q = 0; q < curved.size(); ++q) {
    const std::size_t i = curved[q];
    const double start = std::max(0.0, shownAt(i));
    const double startFall = start > 0 && curvature[q] > 0 ? start * start / (2 * curvature[q]) : 0.0;
    const double back = v.projected[i] - curvature[q] * in.x[i];
    // Where the active constraints carry the objective's entry (their multiplied gradients
    // along the variable ten times what the Lagrangian leaves of it), the variable moves
    // only with the others those constraints tie it to: it has no size of its own to fall
    // along, and the ordinary allowance measures it (a design about 0 hides where the start
    // stood along it).
    double carried = 0;
    for (std::size_t j = 0; j < nc && j < v.multipliers.size(); ++j)
      carried += std::fabs(v.multipliers[j] * in.jacobian[j * n + i]);
    const bool atOwnMinimum =
        std::fabs(back) <= 0.1 * std::fabs(v.projected[i]) || carried >= 10 * std::fabs(v.projected[i]);
    const double backFall = curvature[q] > 0 ? back * back / (2 * curvature[q]) : 0.0;
    const double own =
        atOwnMinimum ? allowed : std::min(allowed, tolerance * std::max({ownScale(i), startFall, backFall}));
    const double fall = curvedBeyond[q] * curvedBeyond[q] / (2 * curvature[q]);
    if (!(curvature[q] > uncertainty[q]) || !(fall <= own || fall <= kRoundingEps * std::fabs(f))) {
      failing = i;
      return 0;
    }
  }
  return 1;
}
