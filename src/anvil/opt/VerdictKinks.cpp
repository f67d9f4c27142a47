// The verdict's kinks: the gradients beside a design, the smallest element of their hull, and
// the first-order test of that element.

#include <Eigen/Dense>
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

namespace qv {
namespace k4core {
namespace qxopt {
namespace details {

std::vector<double> smallestInHull(std::size_t rows, std::size_t count, const std::vector<double>& points) {
  // Wolfe's algorithm: a corral S of points whose affine hull's smallest point lies inside
  // their convex hull; the point of the hull most opposed to the current one joins it, and
  // where the affine minimum leaves the hull the weights step toward it until one of them
  // reaches 0, that point leaving S.
  std::vector<double> weights;
  if (count == 0) return weights;
  const Eigen::Map<const Eigen::MatrixXd> P(points.data(), Eigen::Index(rows), Eigen::Index(count));
  // In units of the longest point, so that the weights' equation weighs both its parts.
  Eigen::MatrixXd G = P.transpose() * P;
  const double longest = G.diagonal().maxCoeff();
  if (longest > 0 && std::isfinite(longest)) G /= longest;
  const Eigen::Index p = Eigen::Index(count);
  Eigen::VectorXd lambda = Eigen::VectorXd::Zero(p);
  Eigen::Index first = 0;
  G.diagonal().minCoeff(&first);
  lambda[first] = 1;
  std::vector<Eigen::Index> corral{first};
  const double size = std::max(G.diagonal().maxCoeff(), std::numeric_limits<double>::min());
  for (Eigen::Index outer = 0; outer < 10 * p + 10; ++outer) {
    const Eigen::VectorXd Gl = G * lambda;
    const double norm = lambda.dot(Gl);
    Eigen::Index pick = 0;
    Gl.minCoeff(&pick);
    if (Gl[pick] >= norm - 1e-12 * size || std::find(corral.begin(), corral.end(), pick) != corral.end()) break;
    corral.push_back(pick);
    for (Eigen::Index inner = 0; inner <= p; ++inner) {
      // The affine hull's smallest point: min a^T G_S a with the weights summing to 1.
      const Eigen::Index k = Eigen::Index(corral.size());
      Eigen::MatrixXd K = Eigen::MatrixXd::Zero(k + 1, k + 1);
      for (Eigen::Index a = 0; a < k; ++a) {
        for (Eigen::Index b = 0; b < k; ++b) K(a, b) = G(corral[std::size_t(a)], corral[std::size_t(b)]);
        K(a, k) = K(k, a) = 1;
      }
      Eigen::VectorXd rhs = Eigen::VectorXd::Zero(k + 1);
      rhs[k] = 1;
      const Eigen::VectorXd alpha = K.completeOrthogonalDecomposition().solve(rhs).head(k);
      if (alpha.minCoeff() > 1e-14) {
        lambda.setZero();
        for (Eigen::Index a = 0; a < k; ++a) lambda[corral[std::size_t(a)]] = alpha[a];
        break;
      }
      double theta = 1;
      for (Eigen::Index a = 0; a < k; ++a) {
        const double l = lambda[corral[std::size_t(a)]];
        if (alpha[a] <= 1e-14 && l - alpha[a] > 0) theta = std::min(theta, l / (l - alpha[a]));
      }
      std::vector<Eigen::Index> kept;
      for (Eigen::Index a = 0; a < k; ++a) {
        double& l = lambda[corral[std::size_t(a)]];
        l += theta * (alpha[a] - l);
        if (l > 1e-14)
          kept.push_back(corral[std::size_t(a)]);
        else
          l = 0;
      }
      if (kept.empty()) break;
      corral.swap(kept);
      lambda /= lambda.sum();
    }
  }
  // A solve that went astray (no finite weights summing to 1) leaves the nearest point.
  if (!(std::fabs(lambda.sum() - 1) < 1e-6) || !lambda.allFinite() || lambda.minCoeff() < 0) {
    lambda.setZero();
    lambda[first] = 1;
  }
  weights.assign(lambda.data(), lambda.data() + p);
  return weights;
}

StationarityVerdict judgeKink(const StationarityInputs& in, const std::vector<std::vector<double>>& gradients,
                              const std::vector<std::vector<double>>& roundings, StationarityInputs& combined) {
  const std::size_t n = in.n, count = gradients.size();
  // The rows the test weighs: variables neither left out nor held by an active bound.
  std::vector<std::size_t> rows;
  for (std::size_t i = 0; i < n; ++i) {
    const int side = boundActiveSide(in, in.x[i], i);
    if (!in.excluded[i] && side != 2 && !(side != 0 && holds(side, in.gradient[i]))) rows.push_back(i);
  }
  const Eigen::Index nr = Eigen::Index(rows.size());
  Eigen::MatrixXd W(nr, Eigen::Index(count));
  for (std::size_t k = 0; k < count; ++k)
    for (Eigen::Index r = 0; r < nr; ++r) {
      const std::size_t i = rows[std::size_t(r)];
      W(r, Eigen::Index(k)) = in.scale[i] * gradients[k][i];
    }
  // What the active constraints' gradients span, the multipliers take: it is taken out.
  std::vector<Eigen::Index> active;
  for (std::size_t j = 0; j < in.constraints.size(); ++j)
    if (constraintActiveSide(in, j) != 0) active.push_back(Eigen::Index(j));
  if (!active.empty() && nr > 0) {
    Eigen::MatrixXd A(nr, Eigen::Index(active.size()));
    for (std::size_t k = 0; k < active.size(); ++k)
      for (Eigen::Index r = 0; r < nr; ++r) {
        const std::size_t i = rows[std::size_t(r)];
        A(r, Eigen::Index(k)) = in.scale[i] * in.jacobian[std::size_t(active[k]) * n + i];
      }
    const Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(A);
    const Eigen::Index rank = qr.rank();
    if (rank > 0) {
      const Eigen::MatrixXd Q = Eigen::MatrixXd(qr.householderQ()).leftCols(rank);
      W -= Q * (Q.transpose() * W);
    }
  }
  const std::vector<double> points(W.data(), W.data() + W.size());
  const std::vector<double> weights = smallestInHull(std::size_t(nr), count, points);
  combined = in;
  combined.gradient.assign(n, 0.0);
  for (std::size_t k = 0; k < weights.size(); ++k)
    for (std::size_t i = 0; i < n; ++i) combined.gradient[i] += weights[k] * gradients[k][i];
  if (!in.rounding.empty()) {
    combined.rounding = in.rounding;
    for (const auto& rho : roundings)
      for (std::size_t i = 0; i < n && i < rho.size(); ++i)
        combined.rounding[i] = std::max(combined.rounding[i], rho[i]);
  }
  return judgeStationarity(combined);
}

}  // namespace details
}  // namespace qxopt
}  // namespace k4core
}  // namespace qv

namespace {
using qxopt::details::differenceStep;
using qxopt::details::kReach;
using qxopt::details::kRoundingEps;
using qxopt::details::StationarityInputs;
using qxopt::details::StationarityVerdict;
}  // namespace

bool QXOptSolverImpl::gradientsBeside(const std::vector<double>& x, const std::vector<double>& scale,
                                      const std::vector<bool>& excluded, const std::vector<double>& widen,
                                      const std::vector<std::size_t>& along,
                                      std::vector<std::vector<double>>& gradients,
                                      std::vector<std::vector<double>>& rounding, std::vector<std::size_t>& moved,
                                      double reach, std::vector<std::vector<double>>* straddle) {
  const std::size_t n = designVariablesCount, ngf = objectiveGradientRows.size();
  gradients.clear();
  rounding.clear();
  if (straddle) straddle->clear();
  // A linear objective's gradient is the same everywhere.
  if (linearityTypes[0] == 0 && linearCoefficients[0].size() >= n) return false;
  const bool given = objectiveGradientsGiven && ngf > 0;
  // The kind of difference along j about a point whose entry j is v, as firstOrderData
  // chooses it: 0 central, +1 forward, -1 backward, 2 none (the box is too narrow).
  std::vector<double> steps(n, 0.0);
  for (std::size_t j = 0; j < n; ++j) steps[j] = differenceStep(x[j], scale[j]) * (j < widen.size() ? widen[j] : 1.0);
  const auto kindAt = [&](std::size_t j, double v) {
    const double h = steps[j];
    if (excluded[j]) return 2;
    if (v + h <= upperBounds[j] && v - h >= lowerBounds[j]) return 0;
    if (v + 2 * h <= upperBounds[j]) return 1;
    return v - 2 * h >= lowerBounds[j] ? -1 : 2;
  };
  // The samples: x moved by the difference step along each variable asked for (the step of
  // the design's own accuracy, not the one widened against rounding; `reach` of them), each
  // side the box holds.
  struct Sample {
    std::size_t i;
    double offset;
  };
  std::vector<Sample> samples;
  for (const std::size_t i : along)
    for (const double side : {1.0, -1.0}) {
      const double v = x[i] + side * reach * differenceStep(x[i], scale[i]);
      if (!excluded[i] && v <= upperBounds[i] && v >= lowerBounds[i] && (given || kindAt(i, v) != 2))
        samples.push_back({i, v - x[i]});
    }
  if (samples.empty()) return false;
  moved.clear();
  for (const Sample& sample : samples) moved.push_back(sample.i);
  // The points: per sample, the sample itself, and where the caller gives no gradient, two
  // points along every variable differenced, with the design's own steps.
  struct Point {
    std::size_t sample, j;  // j == n: the sample itself
    int steps;              // of h_j along j from the sample
  };
  std::vector<Point> points;
  for (std::size_t s = 0; s < samples.size(); ++s) {
    points.push_back({s, n, 0});
    for (std::size_t j = 0; !given && j < n; ++j) {
      const int kind = kindAt(j, x[j] + (j == samples[s].i ? samples[s].offset : 0.0));
      if (kind == 2) continue;
      points.push_back({s, j, kind == 0 ? 1 : kind});
      points.push_back({s, j, kind == 0 ? -1 : 2 * kind});
    }
  }
  const std::size_t count = points.size();
  const auto pointOf = [&](std::size_t p, double* out) {
    std::copy(x.begin(), x.end(), out);
    out[samples[points[p].sample].i] += samples[points[p].sample].offset;
    if (points[p].j < n) out[points[p].j] += points[p].steps * steps[points[p].j];
  };
  if (!given && !withinLimits(count, pointOf, [](uint64_t r, std::size_t) { return r == 0; })) return false;
  std::vector<double> values(count, 0.0), gf(given ? samples.size() * ngf : 0, 0.0);
  const std::vector<int32_t> mask(1, 1);
  if (!evaluatePoints(count, pointOf, [&](std::size_t p, EvaluationRequest& rq) {
        if (given) {
          rq.out[2] = gf.data() + points[p].sample * ngf;
        } else {
          rq.out[0] = values.data() + p;
          rq.mask[0] = mask.data();
        }
      }))
    return false;
  const auto defined = [](double v) { return std::isfinite(v) && !qxopt::isHoleMarker(v); };
  gradients.assign(samples.size(), std::vector<double>(n, 0.0));
  rounding.assign(samples.size(), std::vector<double>(n, 0.0));
  if (straddle) straddle->assign(samples.size(), std::vector<double>(n, 0.0));
  if (given) {
    for (std::size_t s = 0; s < samples.size(); ++s)
      for (std::size_t k = 0; k < ngf; ++k) {
        if (!defined(gf[s * ngf + k])) return false;
        gradients[s][std::size_t(objectiveGradientColumns[k])] += gf[s * ngf + k];
      }
    return true;
  }
  for (const double v : values)
    if (!defined(v)) return false;
  // The differences per sample, from its points in the order made above.
  for (std::size_t p = 0; p < count;) {
    const std::size_t s = points[p].sample;
    const double base = values[p++];
    for (; p + 1 < count && points[p].sample == s; p += 2) {
      const std::size_t j = points[p].j;
      const double h = steps[j], va = values[p], vb = values[p + 1];
      const int kind = points[p].steps == 1 && points[p + 1].steps == -1 ? 0 : points[p].steps;
      gradients[s][j] = kind == 0 ? (va - vb) / (2 * h) : kind * (-3 * base + 4 * va - vb) / (2 * h);
      rounding[s][j] = scale[j] * 4 * kRoundingEps * std::max({std::fabs(base), std::fabs(va), std::fabs(vb)}) / h;
      // Half the step between the two one-sided slopes a central difference is made of,
      // (va - base) / h and (base - vb) / h (NaN for a one-sided difference).
      if (straddle)
        (*straddle)[s][j] =
            kind == 0 ? scale[j] * (va + vb - 2 * base) / (2 * h) : std::numeric_limits<double>::quiet_NaN();
    }
  }
  return true;
}

void QXOptSolverImpl::kinkCertificate(const StationarityInputs& in, const std::vector<bool>& excluded,
                                      const std::vector<double>& widen, double sigma, bool differencedObjective,
                                      bool scaled, StationarityVerdict& v, StationarityInputs& kinked, bool& kinkJudged,
                                      bool& kinkStraddled) {
  const std::size_t n = designVariablesCount;
  std::vector<std::vector<double>> beside, besideRounding, straddle, kinks, kinksRounding;
  std::vector<std::size_t> moved;
  // Only where the entry jumps by a hundredth of the gradient scale within the step: a
  // smooth objective's entries change by its curvature times the step, which is that
  // large only in valleys whose floor the samples straddle (the hull of a steep smooth
  // minimum would pass any design within a step of it).
  const auto jumps = [&](std::size_t i) {
    double low = differencedObjective ? std::numeric_limits<double>::infinity() : in.gradient[i];
    double high = differencedObjective ? -std::numeric_limits<double>::infinity() : in.gradient[i];
    for (std::size_t k = 0; k < moved.size(); ++k)
      if (moved[k] == i) low = std::min(low, beside[k][i]), high = std::max(high, beside[k][i]);
    return in.scale[i] * (high - low) >= 1e-2 * sigma;
  };
  // A sample's gradients: where its central difference along a variable the test weighs
  // parts its two one-sided slopes by more than the allowance beyond their rounding (a
  // kink between them, or more bend than the test resolves), each slope stands for the
  // entry, as the gradient on either side of that kink (at most two such entries, four
  // gradients); none where a one-sided difference does.
  // Each slope is a gradient's entry on one side of that kink only where the kink along
  // the variable leaves the other entries as they are: the samples both sides along it
  // show the same other entries (a kink across the axes changes them all).
  const auto weighed = [&](std::size_t j) { return !excluded[j] && !qxopt::details::heldByBound(in, j); };
  const auto separable = [&](std::size_t j) {
    std::vector<std::size_t> along;
    for (std::size_t k = 0; k < moved.size(); ++k)
      if (moved[k] == j) along.push_back(k);
    if (along.size() != 2) return false;
    for (std::size_t m = 0; m < n; ++m)
      if (m != j && weighed(m) &&
          in.scale[m] * std::fabs(beside[along[0]][m] - beside[along[1]][m]) >
              in.tolerance * sigma + besideRounding[along[0]][m] + besideRounding[along[1]][m])
        return false;
    return true;
  };
  const auto variantsOf = [&](std::size_t k, std::vector<std::vector<double>>& out) {
    out.assign(1, beside[k]);
    if (!differencedObjective) return true;
    for (std::size_t j = 0; j < n; ++j) {
      if (!weighed(j)) continue;
      const double half = straddle[k][j];
      if (std::fabs(half) <= 0.5 * in.tolerance * sigma + besideRounding[k][j]) continue;
      if (std::isnan(half) || out.size() >= 4 || !separable(j)) return false;
      for (std::size_t q = 0, count = out.size(); q < count; ++q) {
        out.push_back(out[q]);
        out[q][j] += half / in.scale[j];
        out.back()[j] -= half / in.scale[j];
      }
    }
    return true;
  };
  if (gradientsBeside(in.x, in.scale, excluded, widen, v.failing, beside, besideRounding, moved,
                      differencedObjective ? kReach : 1.0, differencedObjective ? &straddle : nullptr)) {
    for (std::size_t k = 0; k < moved.size(); ++k)
      if (jumps(moved[k])) {
        std::vector<std::vector<double>> variants;
        if (!variantsOf(k, variants)) {
          kinkStraddled = true;
          continue;
        }
        // A differenced sample certifies a kink no nearer than its distance: the fall its
        // slope makes over that distance must be within a quarter of the allowance.
        const std::size_t i = moved[k];
        const double distance = kReach * differenceStep(in.x[i], in.scale[i]);
        for (const auto& gradient : variants)
          if (!differencedObjective || 4 * std::fabs(gradient[i]) * distance <= in.tolerance * sigma) {
            kinks.push_back(gradient);
            kinksRounding.push_back(besideRounding[k]);
          }
      }
  }
  // A kink's jump is the same however far beside the design the gradients are taken, once
  // they straddle it; a smooth objective's entries part with the distance: where the
  // caller's gradients kReach steps beside the design part every jump by more than twice
  // what they part at one step, the samples straddle a steep smooth bend (a valley's floor,
  // a minimum within the step), no kink. Without constraints, where every free variable has
  // a scale of its own, the smooth minimum's own check (its Hessian and Newton step within
  // the variables' steps) then judges the design; elsewhere the hull stays what judges it (a
  // variable of no scale of its own has a step no larger than its size, which no Newton
  // step fits).
  if (!kinks.empty() && !differencedObjective && scaled && in.constraints.empty()) {
    std::vector<std::size_t> jumping;
    for (std::size_t k = 0; k < moved.size(); ++k)
      if (jumps(moved[k]) && std::find(jumping.begin(), jumping.end(), moved[k]) == jumping.end())
        jumping.push_back(moved[k]);
    std::vector<std::vector<double>> far, farRounding;
    std::vector<std::size_t> farMoved;
    if (!gradientsBeside(in.x, in.scale, excluded, widen, jumping, far, farRounding, farMoved, kReach)) return;
    bool kept = false;
    for (const std::size_t i : jumping) {
      double low = in.gradient[i], high = in.gradient[i], farLow = low, farHigh = high;
      for (std::size_t k = 0; k < moved.size(); ++k)
        if (moved[k] == i) low = std::min(low, beside[k][i]), high = std::max(high, beside[k][i]);
      for (std::size_t k = 0; k < farMoved.size(); ++k)
        if (farMoved[k] == i) farLow = std::min(farLow, far[k][i]), farHigh = std::max(farHigh, far[k][i]);
      kept = kept || farHigh - farLow <= 2 * (high - low);
    }
    if (!kept) return;
  }
  if (!kinks.empty()) {
    if (!differencedObjective) kinks.push_back(in.gradient);
    beside.swap(kinks);
    besideRounding.swap(kinksRounding);
    const StationarityVerdict k = qxopt::details::judgeKink(in, beside, besideRounding, kinked);
    kinkJudged = true;
    if (k.converged) v = k;
  }
}
