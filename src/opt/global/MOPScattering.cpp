// The scattering of new candidates around an optimal design of the front construction: the
// one-sided line searches along a direction, the pairs along a tangent with the curvature
// correction of the tangent, the repair of infeasible candidates, the choice of tangents and
// the filing of the candidates that no known design blocks.

#include "opt/global/MOPOptimizer.h"

#include "opt/adapter/HessianUpdaterInterface.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/linsolve/LSSolver.h"
#include "opt/manager/OptimizationManager.h"
#include "opt/mop/MOPrestorationProblem.h"
#include "opt/nlp/FeasibleSteps.h"
#include "opt/solverapi/Convergence.h"
#include "opt/solverapi/OptimizationProblemDetails.h"
#include "toolbox/text/LocaleFreeNumbers.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <sstream>

namespace qx::opt {

namespace {

// Below this a norm, a direction component or a gradient image counts as zero. The step tests use
// the two thresholds that follow: kSmall decides whether two trial steps are the same, and
// kVanishingStep ends a line search whose step has collapsed.
constexpr double kZero = 2.220446049250313e-12;
constexpr double kSmall = 1.1920928955078125e-07;
constexpr double kVanishingStep = 1.1920928955078125e-10;
// Serves both as the cap for steps towards very distant bounds and as the distance that marks a
// candidate below the tangent plane. scatterPair tests for this value, so the two uses share one
// constant.
constexpr double kInf = 3.4028234663852886e38;
// Back-off factor. A refused step usually applies it twice: a refused step of 1 lowers the limit
// to 0.7 and makes the next trial 0.49. The limit stays above the new trial, so a later model may
// still choose a step between them.
constexpr double kShrink = 0.7;
// The most growth steps that separate a second trial step from the first.
constexpr int kSeparationSteps = 64;

// The size test matters because Eigen's maxCoeff needs at least one coefficient. An empty vector
// then reads as a vanishing one.
double maxAbs(const Eigen::VectorXd& v) { return v.size() == 0 ? 0.0 : v.cwiseAbs().maxCoeff(); }

std::string column(const Eigen::VectorXd& v) {
  qv::toolbox::text::ClassicStringStream text;
  for (Eigen::Index i = 0; i < v.size(); ++i) text << v[i] << '\n';
  return text.str();
}

std::string summary(const Eigen::VectorXd& v) { return vectorSummaryString(v); }

// Visits the stored entries of the sparse matrix only. Entries that are not stored are zeros and
// therefore finite.
bool gradientsFinite(const GradientMatrix& G) {
  for (int k = 0; k < G.outerSize(); ++k)
    for (GradientMatrix::InnerIterator it(G, k); it; ++it)
      if (!Numerics::isFinite(it.value())) return false;
  return true;
}

}  // namespace

// The switch has no default, so a compiler can warn when an enumerator is added without a name. A
// value outside the enumeration gives the empty string.
const char* MOPOptimizer::scatterStatusName(ScatterStatusEnum status) {
  switch (status) {
    case SCATTER_SUCCESS:
      return "SCATTER_SUCCESS";
    case SCATTER_INFEASIBLE:
      return "SCATTER_INFEASIBLE";
    case SCATTER_SQUEEZED:
      return "SCATTER_SQUEEZED";
    case SCATTER_BOX_BOUNDS:
      return "SCATTER_BOX_BOUNDS";
    case SCATTER_VOID:
      return "SCATTER_VOID";
    case SCATTER_INTERRUPTED:
      return "SCATTER_INTERRUPTED";
  }
  return "";
}

const char* MOPOptimizer::scatterTypeName(ScatterTypeEnum type) {
  switch (type) {
    case SCATTER_TYPE_REGULAR:
      return "SCATTER_TYPE_REGULAR";
    case SCATTER_TYPE_GRADIENT:
      return "SCATTER_TYPE_GRADIENT";
    case SCATTER_TYPE_SUM:
      return "SCATTER_TYPE_SUM";
    case SCATTER_TYPE_ESCAPE:
      return "SCATTER_TYPE_ESCAPE";
    case SCATTER_TYPE_INTERRUPTED:
      return "SCATTER_TYPE_INTERRUPTED";
  }
  return "";
}

bool MOPOptimizer::isProperCandidate(const Eigen::VectorXd& f, const Eigen::VectorXd& base, const Eigen::VectorXd& cell,
                                     bool checkDominance) {
  // With cells (2, 4) a step of (0.9, 1.9) is still too close to the base, while (1.1, 0) is far
  // enough, because exceeding half a cell in one objective suffices.
  if (isWithinSteps(f, base, cell, 0.5)) return false;
  if (checkDominance &&
      Numerics::comparePareto(f.data(), base.data(), int(f.size()), 0.0) == Numerics::PARETO_SECOND_DOMINATES)
    return false;
  return true;
}

// Projects y on the unit normal and looks at the signed length. For w = (3, 4) and y = (-1, 0) the
// projection is -0.6, so y is below the plane. Both 0.001 thresholds are absolute, in the units of
// the objectives, and are not scaled by the cells.
bool MOPOptimizer::isBelowTangentPlane(const Eigen::VectorXd& y, const Eigen::VectorXd& w) {
  const double wn = w.norm();
  // The negated comparisons also answer false for a NaN norm. The sizes must be compared before
  // the dot product, which requires equal lengths.
  if (!(wn > kZero) || !(y.norm() > 0.001) || y.size() != w.size()) return false;
  const double p = w.dot(y) / wn;
  return p < 0.0 && std::abs(p) > 0.001;
}

bool MOPOptimizer::isVoidScattering(const Eigen::VectorXd& f0, const Eigen::VectorXd& p, const Eigen::VectorXd& u,
                                    const Eigen::VectorXd& cell) {
  const Eigen::Index m = f0.size();
  // A design without a parent passes an empty p and is answered false here, before any arithmetic
  // on vectors of different length.
  if (p.size() != m || u.size() != m || !isWithinSteps(f0, p, cell, 1.0)) return false;
  const Eigen::VectorXd back = f0 - p;
  // back points from the parent to the base, so a cosine below -0.5 means that u deviates from it
  // by more than 120 degrees and heads for the parent. When base and parent have equal objectives
  // both sides are zero and the answer is false.
  return back.dot(u) < -0.5 * back.norm() * u.norm();
}

// The search runs in stages that share alphaMax, the limit lowered by refusals. Each model stage
// appends its accepted trial, returns as squeezed, or is skipped once a proper candidate exists.
// Constraints are evaluated in the last stage alone, for finiteness and not for feasibility. On an
// early return trials keeps whatever was accepted, which scatterPair can still use to learn
// curvature.
MOPOptimizer::ScatterOutcome MOPOptimizer::scatterOnce(const std::shared_ptr<MOPAdapterInterface>& adapter,
                                                       const DesignArchiveEntry& base,
                                                       const Eigen::VectorXd& parentObjectives, Eigen::VectorXd& d,
                                                       const FrontBoundingBox& box, const Eigen::VectorXd& nadir,
                                                       const Eigen::VectorXd& w,
                                                       std::vector<DesignArchiveEntry>& trials) {
  const Eigen::Index n = d.size(), m = base.f.size();
  const Eigen::VectorXd& x0 = base.x;
  const Eigen::VectorXd& F0 = base.f;
  const Eigen::VectorXd& cell = box.cell;
  const Eigen::VectorXd lower = *adapter->lowerBounds(), upper = *adapter->upperBounds();
  const auto squeezed = [this](const char* where) {
    logDebug(logger_, loggerData_, std::string("        Scatter once: interval squeezed at ") + where);
    return ScatterOutcome{SCATTER_SQUEEZED, 0.0};
  };

  // The steps to the box.
  double stepMax = 0.0, smallest = kInf;
  for (Eigen::Index j = 0; j < n; ++j) {
    // Negligible components are set to zero in the caller's vector, so that they neither divide
    // the distance to a bound by almost nothing nor move the design.
    if (Numerics::isClose(d[j], 0.0, kZero)) {
      d[j] = 0.0;
      continue;
    }
    const double bound = d[j] > 0.0 ? upper[j] : lower[j];
    double s = (bound - x0[j]) / d[j];
    // An infinite bound gives an infinite quotient. The cap keeps the later products and
    // comparisons finite.
    if (s > kInf) s = kInf;
    // stepMax is the step at which the last component reaches its bound, not the first, because
    // point() clamps the others. With ways of 1 and 10 to the bounds and d = (1, 1), stepMax is 10
    // and smallest is 1.
    stepMax = std::max(stepMax, s);
    // Components that already sit on their bound have a vanishing step and are left out, otherwise
    // a single active bound would reduce the first trial to nothing.
    if (std::min(s, smallest) > kVanishingStep) smallest = std::min(s, smallest);
  }
  // Reached when no component has room left in the direction of travel, which includes a direction
  // whose components were all zeroed.
  if (stepMax <= kVanishingStep) {
    if (traceEnabled_) logTrace(logger_, loggerData_, "        Scatter once: box boundary");
    return {SCATTER_BOX_BOUNDS, 0.0};
  }
  // Half of the longest way, but not beyond the nearest bound that is still ahead. With ways of 1
  // and 10 this gives min(5, 1) = 1. When the half is itself negligible, the whole way is used
  // instead.
  double stepBox = std::min(0.5 * stepMax, smallest);
  if (stepBox <= kVanishingStep) stepBox = stepMax;

  // The objective-space image of d and the cutting plane through F0 orthogonal to it.
  const Eigen::VectorXd Jd = *adapter->objectivesGradients() * d;
  const double r = Jd.norm();
  // With no first-order change in the objectives there is no cutting plane to measure against, and
  // the division by r that follows would be meaningless.
  if (r <= kZero) return {SCATTER_SQUEEZED, 0.0};
  const Eigen::VectorXd u = Jd / r;

  const double wn = w.size() == m ? w.norm() : 0.0;
  // The size and m > 0 are tested first because minCoeff needs a non-empty vector. Weights of a
  // front normal must be non-negative for the tangent plane test to have a meaning.
  const bool normalUsable = w.size() == m && m > 0 && wn > kZero && w.minCoeff() >= 0.0;
  // Near the end of a front the normal leans almost entirely on one objective. For w = (1, 0.02)
  // the smaller share is under 0.025 of the norm, so the normal is not interior, and both the void
  // test and the dominance test are switched off. A missing normal counts as interior here,
  // whereas scatterPair then drops the dominance test.
  const bool normalInterior = !normalUsable || (w.minCoeff() > 0.025 * wn && w.maxCoeff() < 0.975 * wn);
  if (normalUsable && normalInterior && isVoidScattering(F0, parentObjectives, u, cell)) {
    if (traceEnabled_) logTrace(logger_, loggerData_, "        Scatter once: void scattering");
    return {SCATTER_VOID, 0.0};
  }

  // The linear model moves the fastest objective by about one cell.
  double g = 0.0;
  // g is the number of cells the fastest objective crosses per unit of step. For Jd = (2, -1) and
  // cells (0.5, 0.5) it is 4, so the step 1 / g = 0.25 moves the first objective by 0.5, one cell.
  // Objectives with a zero cell are left out to avoid dividing by zero.
  for (Eigen::Index i = 0; i < m; ++i)
    if (cell[i] != 0.0) g = std::max(g, std::abs(Jd[i]) / cell[i]);
  // Without a measurable rate the step defaults to at most 10, still subject to the limits below.
  if (g <= kZero) g = 0.1;
  // The order of the three bounds matters: first the box estimate and the one-cell step, then the
  // floor kSmall, and finally stepMax, so that the floor cannot carry the trial past the box.
  std::array<double, 3> alpha{std::min(2.0 * stepBox, 1.0 / g), 0.0, 0.0};
  if (alpha[0] <= kSmall) alpha[0] = kSmall;
  alpha[0] = std::min(stepMax, alpha[0]);
  // Upper limit for the trials that follow. A refused step sets it to 0.7 of that step, so the
  // quadratic and cubic models cannot lead back into a region already found unusable.
  double alphaMax = stepMax;

  // Clamping lets components that reach their bound stay there while the others go on. This is
  // what allows steps up to stepMax; the path is then a bent line along the box and not a straight
  // one.
  const auto point = [&](double a) { return Eigen::VectorXd((x0 + a * d).cwiseMax(lower).cwiseMin(upper)); };
  if (fullTrace_) logDebug(logger_, loggerData_, "FULL TRACE: scan skipped");

  // E starts as a copy of the base, and evaluate() replaces just its point and objectives. The
  // constraint values in the intermediate trials are therefore still the base's, until the
  // acceptance stage computes them.
  DesignArchiveEntry E = base;
  const auto evaluate = [&](double a) {
    E.x = point(a);
    adapter->evaluateObjectives(E.x, E.f);
  };
  // Bounds how far a trial may worsen the objectives. With a base of (1, 1) and cells (0.1, 0.2) a
  // trial has to dominate (1.5, 2), and the nadir as well when one is given.
  const Eigen::VectorXd ceiling = F0 + 5.0 * cell;
  bool nonFinite = false;
  const auto admissible = [&](const Eigen::VectorXd& F) {
    if (!Numerics::isFinite(F.data(), int(F.size()))) {
      // The flag is sticky: one non-finite trial rules out the square-root model later on, since
      // the poor match of the guesses may then have another cause.
      nonFinite = true;
      return false;
    }
    if (Numerics::comparePareto(F.data(), ceiling.data(), int(m), 0.0) != Numerics::PARETO_FIRST_DOMINATES)
      return false;
    return nadir.size() != m ||
           Numerics::comparePareto(F.data(), nadir.data(), int(m), 0.0) == Numerics::PARETO_FIRST_DOMINATES;
  };
  // A point below the tangent plane shows a locally concave front. It counts as progress whatever
  // its distance along u, so the stages below ask this question before they look at the sign of
  // the distance.
  const auto below = [&](const Eigen::VectorXd& F) { return normalUsable && isBelowTangentPlane(F - F0, w); };
  // Signed length of the objective step along the unit image of d. The linear model predicts a · r
  // for a step a, which is what the actual value is compared with.
  const auto distance = [&](const Eigen::VectorXd& F) { return (F - F0).dot(u); };
  const auto isProper = [&](const Eigen::VectorXd& F) {
    return isProperCandidate(F, F0, cell, normalInterior) && (distance(F) > 0.0 || below(F));
  };
  // The minimiser of the parabola through (0, 0) with slope −r and (a, −dist), inside
  // (0, limit); 0.7 · limit when it has none there.
  const auto parabola = [&](double a, double dist, double limit) {
    double out = 0.0;
    // The distance is negated to turn the search into a minimisation. With r = 2 and a trial at a
    // = 1 that ended at distance -1, the parabola is -2s + 3s², with its minimum at s = 1/3,
    // inside a limit of 0.7.
    if (!Numerics::quadraticInterpolationMinimum(&out, 0.0, 0.0, -r, a, -dist, 0.0, limit)) out = kShrink * limit;
    return out;
  };
  const auto guessLine = [&](const char* kind, const char* order, double a, double guessed, double actual, bool proper,
                             bool concave) {
    if (!fullDebug_) return;
    if (concave)
      logTrace(logger_, loggerData_,
               qv::toolbox::text::classicFormat("FULL DEBUG: locally concave frontier [%1% order]") % order);
    logTrace(logger_, loggerData_,
             qv::toolbox::text::classicFormat(
                 "FULL DEBUG: %1% guess [%2%]: alpha %3%, guessed/actual distances to cutting plane %4% / "
                 "%5%") %
                 kind % (proper ? "+" : "-") % a % guessed % actual);
  };

  // The first trial.
  std::array<double, 3> guessed{0.0, 0.0, 0.0}, actual{0.0, 0.0, 0.0};
  if (alpha[0] <= kVanishingStep) return squeezed("first trial");
  for (;;) {
    evaluate(alpha[0]);
    // An inadmissible point gives no usable value to interpolate, so the step is cut by the fixed
    // factor. The other branch has finite values and can fit a parabola.
    if (!admissible(E.f)) {
      alphaMax = kShrink * alpha[0];
      alpha[0] = kShrink * alphaMax;
    } else {
      const double a = distance(E.f);
      // A small retreat is tolerated at this stage, up to the length the linear model predicted as
      // progress. With r = 2 and a step of 0.5 a distance of -0.8 is accepted and -1.2 is not. The
      // models need such a point to bend the step, and the last stage removes a remaining negative
      // distance.
      if (below(E.f) || a >= 0.0 || -a <= std::max(kSmall, alpha[0] * r)) break;
      alphaMax = kShrink * alpha[0];
      alpha[0] = parabola(alpha[0], a, alphaMax);
    }
    if (alpha[0] <= kVanishingStep) return squeezed("first trial");
  }
  // Replaces whatever the caller's list held. From here on trials[i] is the point reached with
  // alpha[i], an agreement the later stages depend on.
  trials.assign(1, E);
  guessed[0] = alpha[0] * r;
  actual[0] = distance(E.f);
  bool proper = isProper(E.f);
  guessLine("linear", "linear", alpha[0], guessed[0], actual[0], proper, below(E.f));

  // The second trial from the quadratic model.
  if (!proper) {
    alpha[1] = quadGuess(F0, Jd, alpha[0], trials[0].f, cell, w, guessed[1]);
    // The lower clamp keeps a model step of zero from being lost silently: it arrives at the
    // vanishing-step test inside the loop and ends the search as squeezed.
    alpha[1] = std::max(kVanishingStep, std::min(alpha[1], alphaMax));
    // On steep images a second step equal to the first is pushed upwards until the two differ,
    // instead of being given up, because the square-root model needs two distinct trials. On
    // moderate images an equal step simply skips the stage.
    if (maxAbs(Jd) > 10000.0) {
      // Grows relatively for large steps, where adding the smallest step changes nothing.
      for (int k = 0; k < kSeparationSteps && alphaMax > alpha[1] && Numerics::isClose(alpha[1], alpha[0], kSmall); ++k)
        alpha[1] += kSmall * std::max(2.0 * alpha[1], 1.0);
    }
    // A step equal to the first would repeat its evaluation and teach the model nothing. Without
    // this trial the third stage is skipped too, as it needs two entries in trials.
    if (!Numerics::isClose(alpha[1], alpha[0], kSmall)) {
      for (;;) {
        if (alpha[1] <= kVanishingStep) return squeezed("second trial");
        evaluate(alpha[1]);
        if (admissible(E.f)) {
          trials.push_back(E);
          actual[1] = distance(E.f);
          proper = isProper(E.f);
          guessLine("quad", "quad", alpha[1], guessed[1], actual[1], proper, below(E.f));
          break;
        }
        alphaMax = kShrink * alpha[1];
        alpha[1] = kShrink * alphaMax;
        // The reduced step can fall on the first trial again, whose value is already known, so it
        // is cut once more.
        if (Numerics::isClose(alpha[1], alpha[0], kSmall)) alpha[1] *= kShrink;
      }
    }
  }

  // Objectives that behave like √α near the base.
  const auto mismatch = [](double gss, double act) {
    // Relative gap between guess and result. A guess of 1 against an actual distance of 0.2 gives
    // 0.8, above 0.7, and counts as a mismatch; 0.5 does not. kSmall keeps the denominator
    // positive when both are zero or negative.
    return std::abs(gss - act) / std::max({kSmall, gss, act}) > kShrink;
  };
  // The square-root model is chosen when the image is steep and both the linear and the quadratic
  // guess were far off. One failed guess alone may be ordinary curvature, which the cubic model
  // handles.
  const bool singular =
      !nonFinite && maxAbs(Jd) > 10000.0 && mismatch(guessed[0], actual[0]) && mismatch(guessed[1], actual[1]);
  std::vector<bool> mask(size_t(m), false);
  // Only the objectives with a steep rate of their own are modelled in √α. The rest keep the model
  // in α.
  if (singular)
    for (Eigen::Index i = 0; i < m; ++i) mask[size_t(i)] = std::abs(Jd[i]) > 10000.0;

  // The third trial from the cubic (or square-root) model.
  if (!proper && !Numerics::isClose(alpha[0], alpha[1], kZero) && trials.size() >= 2) {
    alpha[2] = singular ? singularGuess(F0, Jd, alpha[0], trials[0].f, alpha[1], trials[1].f, cell, w, mask, guessed[2])
                        : cubicGuess(F0, Jd, alpha[0], trials[0].f, alpha[1], trials[1].f, cell, w, guessed[2]);
    alpha[2] = std::max(kVanishingStep, std::min(alpha[2], alphaMax));
    const auto closeToEarlier = [&] {
      return Numerics::isClose(alpha[2], alpha[0], kSmall) || Numerics::isClose(alpha[2], alpha[1], kSmall);
    };
    if (!closeToEarlier()) {
      for (;;) {
        if (alpha[2] <= kVanishingStep) return squeezed("third trial");
        evaluate(alpha[2]);
        if (admissible(E.f)) {
          if (singular) logDebug(logger_, loggerData_, "Performed SINGULAR cubic guessing");
          trials.push_back(E);
          actual[2] = distance(E.f);
          proper = isProper(E.f);
          guessLine("cubic", singular ? "singular" : "cubic", alpha[2], guessed[2], actual[2], proper, below(E.f));
          break;
        }
        alphaMax = kShrink * alpha[2];
        alpha[2] = kShrink * alphaMax;
        // Cuts once more when the reduced step coincides with either earlier trial, for the same
        // reason as in the second stage.
        if (closeToEarlier()) alpha[2] *= kShrink;
      }
    }
  }

  // The last trial: back off while it is not finite or lies behind the cutting plane.
  const size_t k = trials.size() - 1;
  // The most recent trial is taken, not the best one: the stages stop as soon as one is proper,
  // and otherwise the latest rests on the richest model.
  E = trials[k];
  double a = alpha[k];
  // The value 1 for a point below the tangent plane is merely a non-negative marker that ends the
  // loop below, whatever the sign of its distance along u.
  const auto progress = [&] { return below(E.f) ? 1.0 : distance(E.f); };
  bool finite = Numerics::isFinite(E.f.data(), int(E.f.size()));
  double along = progress();
  // This loop asks for finite objectives and a non-negative distance. The ceiling and the nadir
  // are not consulted again. A finite point behind the plane is interpolated, while a non-finite
  // one is cut to 0.49 of its step.
  while (!finite || along < 0.0) {
    alphaMax = kShrink * a;
    a = finite ? parabola(a, along, alphaMax) : kShrink * alphaMax;
    if (a <= kVanishingStep) return squeezed("last but one candidate");
    evaluate(a);
    finite = Numerics::isFinite(E.f.data(), int(E.f.size()));
    along = progress();
  }

  // Its acceptance: finite objectives and constraints.
  const bool constrained = adapter->constraintsNumber() > 0;
  // The first round reuses the objectives already in E, and later rounds recompute them for the
  // shorter step. Infeasible but finite constraints pass, because repairCandidates deals with them
  // after the pair has been chosen.
  for (bool first = true; a > kVanishingStep; first = false) {
    E.x = point(a);
    if (!first) adapter->evaluateObjectives(E.x, E.f);
    bool ok = Numerics::isFinite(E.f.data(), int(E.f.size()));
    if (ok && constrained) {
      adapter->evaluateConstraints(E.x, E.c);
      ok = Numerics::isFinite(E.c.data(), int(E.c.size()));
    }
    if (ok) {
      // The intermediate trials are dropped, so after a success the list holds one entry with its
      // own constraint values.
      trials.assign(1, E);
      // The huge distance makes scatterPair rank a candidate on a concave part of the front above
      // one with an ordinary distance.
      return {SCATTER_SUCCESS, below(E.f) ? kInf : distance(E.f)};
    }
    alphaMax = kShrink * a;
    a = kShrink * alphaMax;
  }
  return squeezed("last candidate");
}

// Solves (Σ w_i H_i) x = t. For a sum diag(1, 4) and t = (1, 1) the result is (1, 0.25): the
// tangent turns away from the strongly curved variable. The result is not normalised, so the
// caller has to scale it.
bool MOPOptimizer::correctTangent(const std::shared_ptr<HessianUpdaterInterface>& updater, const Eigen::VectorXd& w,
                                  Eigen::VectorXd& t) const {
  const int m = objectivesNumber_, n = dimension_;
  if (!updater || w.size() != m || m == 0 || w.minCoeff() < 0.0 || t.size() != n || !(t.norm() > kZero)) {
    logWarning(logger_, loggerData_, "      Factually illegal usage, cannot correct tangent");
    return false;
  }
  Eigen::MatrixXd H = Eigen::MatrixXd::Zero(n, n);
  bool informed = false;
  for (int i = 0; i < m; ++i) {
    // Objectives without an approximation contribute nothing to the sum. One informed objective is
    // enough to go on.
    if (!updater->hasHessian(i, true)) continue;
    informed = true;
    if (updater->hasDenseMatrix()) {
      H += w[i] * *updater->hessian(i);
      continue;
    }
    for (int j = 0; j < n; ++j) {
      // Without a dense matrix the Hessian is recovered by products with unit vectors. The vector
      // goes in as a unit vector and comes back as the product, so it must be built anew for each
      // j. Writing the product into a row instead of a column relies on the symmetry of the
      // Hessian.
      Eigen::VectorXd e = Eigen::VectorXd::Unit(n, j);
      updater->multiplyByHessian(e, i, true);
      H.row(j) += w[i] * e.transpose();
    }
  }
  if (!informed) {
    logDebug(logger_, loggerData_, "      Hessian approximations are not available, cannot correct tangent");
    return false;
  }
  const LoggerDataPtr child = loggerData_ ? LoggerData::create(loggerData_) : nullptr;
  LSSolver solver(H, LSSolverEnums::SQUARE_SYMMETRIC, child, true, options_);
  Eigen::VectorXd x;
  const auto status = solver.solve(H, t, x, nullptr);
  if (status.value() == LSSolverEnums::SUCCESS && x.size() == n && x.norm() > kZero) {
    // An indefinite sum can turn the solution against t. Flipping it keeps the '+' and '-'
    // directions of the pair in their former roles.
    if (x.dot(t) < 0.0) x = -x;
    t = x;
    return true;
  }
  return false;
}

// Each pass searches both directions, records the pair if it beats the best so far, and stops when
// the pair is proper. Otherwise it learns curvature from a trial and repeats with a corrected
// tangent. The adapter must stand at the base throughout, because the projections, the image of
// the direction and the gradient differences all use its current gradients.
MOPOptimizer::ScatterStatusPair MOPOptimizer::scatterPair(
    const std::shared_ptr<MOPAdapterInterface>& adapter, const std::shared_ptr<MOPDescent>& descent,
    const DesignArchiveEntry& base, const Eigen::VectorXd& parentObjectives,
    const std::shared_ptr<FrontCurvature>& curvature, Eigen::VectorXd& tangent, const FrontBoundingBox& box,
    const Eigen::VectorXd& nadir, const Eigen::VectorXd& w, double tolerance, DesignArchiveEntry& plus,
    bool& plusProper, DesignArchiveEntry& minus, bool& minusProper) {
  const int n = dimension_, m = objectivesNumber_;
  const double wn = w.size() == m ? w.norm() : 0.0;
  const bool normalUsable = w.size() == m && m > 0 && w.minCoeff() >= 0.0;
  const bool normalInterior = normalUsable && w.minCoeff() > 0.025 * wn && w.maxCoeff() < 0.975 * wn;
  // The updates made for earlier tangents of the same base are deducted. With 10 variables and 4
  // updates done, 6 passes remain, and a positive tangentMaxIterations_ may lower this further.
  // Without a curvature record there is nothing to learn and one pass suffices.
  int passLimit = curvature ? std::max(1, n - curvature->updatesCount) : 1;
  if (tangentMaxIterations_ > 0) passLimit = std::min(passLimit, tangentMaxIterations_);
  const auto debug = [this](const std::string& text) {
    if (fullDebug_) logTrace(logger_, loggerData_, text);
  };
  const auto properOf = [&](const DesignArchiveEntry& c) {
    return isProperCandidate(c.f, base.f, box.cell, normalInterior) ||
           (normalUsable && isBelowTangentPlane(c.f - base.f, w));
  };

  ScatterStatusPair result;
  plusProper = minusProper = false;
  // The two directions start as opposites but are projected and scaled separately, so next to an
  // active bound they may end up different.
  std::array<Eigen::VectorXd, 2> direction{tangent, -tangent};
  std::array<std::vector<DesignArchiveEntry>, 2> trials;
  // A direction without an accepted trial is represented by the base itself, so plus and minus
  // hold a valid design even after a failure.
  const auto lastOf = [&base](const std::vector<DesignArchiveEntry>& list) {
    return list.empty() ? base : list.back();
  };
  double best = -1.0;
  int pass = 0;
  if (normalUsable && fullTrace_) logTrace(logger_, loggerData_, "FULL TRACE: front normal   " + column(w));

  for (;;) {
    double pairDistance = kInf;
    std::array<ScatterStatusEnum, 2> status{SCATTER_SUCCESS, SCATTER_SUCCESS};
    for (int k = 0; k < 2; ++k) {
      trials[k].clear();
      // Without framed gradients the trust is -1 and the maximum below falls back to kSmall as the
      // tolerance for active bounds.
      const double trust = adapter->hasFramedObjectivesGradients() ? adapter->frameTrust() : -1.0;
      projectDirectionOnActiveBounds(direction[k], adapter->currentActiveBounds(std::max(kSmall, trust)), false);
      double distance = 0.0;
      const double largest = maxAbs(direction[k]);
      // The projection may leave nothing of the direction. It must be tested before the division
      // that scales the largest component to 1, as scatterOnce expects.
      if (largest <= kZero) {
        status[k] = SCATTER_BOX_BOUNDS;
      } else {
        direction[k] /= largest;
        const ScatterOutcome outcome =
            scatterOnce(adapter, base, parentObjectives, direction[k], box, nadir, w, trials[k]);
        status[k] = outcome.status;
        distance = outcome.distance;
      }
      const char* sense = k == 0 ? "+" : "-";
      if (Numerics::isClose(distance, kInf, kZero)) {
        debug((qv::toolbox::text::classicFormat("Scattering in '%1%' direction: status %2%, concave front") % sense %
               scatterStatusName(status[k]))
                  .str());
      } else if (status[k] != SCATTER_SUCCESS) {
        debug((qv::toolbox::text::classicFormat("Scattering in '%1%' direction: status %2%, no scattering performed") %
               sense % scatterStatusName(status[k]))
                  .str());
      } else {
        debug(
            (qv::toolbox::text::classicFormat("Scattering in '%1%' direction: status %2%, cutting plane distance %3%") %
             sense % scatterStatusName(status[k]) % distance)
                .str());
      }
      // The pair is ranked by its weaker side. A failed side has distance 0: for a design with a
      // parent it is ignored, so 0.8 and a failure rank as 0.8, while without a parent the same
      // pair ranks as 0.
      if (!(parentObjectives.size() == m && status[k] != SCATTER_SUCCESS))
        pairDistance = std::min(pairDistance, distance);
    }

    // A failure of both sides in a later pass leaves the best earlier pair in place. In the first
    // pass there is none, and the two failures themselves become the result.
    if (status[0] != SCATTER_SUCCESS && status[1] != SCATTER_SUCCESS) {
      if (pass == 0) {
        plus = lastOf(trials[0]);
        minus = lastOf(trials[1]);
        result = {status[0], status[1]};
      }
      break;
    }
    // best starts at -1, so the first pair with a success is recorded even at distance 0. The
    // strict comparison keeps the earlier of two equal pairs.
    if (pairDistance > best) {
      best = pairDistance;
      plus = lastOf(trials[0]);
      minus = lastOf(trials[1]);
      result = {status[0], status[1]};
      if (Numerics::isClose(best, kInf, kZero)) {
        debug("FULL DEBUG: concave front for both dirs, best seen pair:");
      } else {
        debug((qv::toolbox::text::classicFormat("FULL DEBUG: best seen minimal distance %1%, best seen pair:") % best)
                  .str());
      }
      if (fullDebug_) {
        if (result.plus == SCATTER_SUCCESS) traceDesign(plus, "FULL DEBUG:    '+' dir: ", false);
        if (result.minus == SCATTER_SUCCESS) traceDesign(minus, "FULL DEBUG:    '-' dir: ", false);
      }
    }

    plusProper = properOf(plus);
    minusProper = properOf(minus);
    // A side that failed has no candidate to improve and does not hold up the pair.
    const bool properPair =
        (plusProper || result.plus != SCATTER_SUCCESS) && (minusProper || result.minus != SCATTER_SUCCESS);
    // The pass limit is tested before the update, because gradients evaluated after the last
    // search would serve no further pass.
    if (properPair || !normalUsable || pass + 1 == passLimit || !curvature) {
      if (properPair) {
        debug("FULL DEBUG: got proper scattered state(s)");
      } else if (!normalUsable) {
        debug("FULL DEBUG: cannot update Hessians [no duals], finishing");
      } else if (curvature) {
        debug("FULL DEBUG: reached maximal number of updates iterations");
      } else {
        debug("FULL DEBUG: cannot update Hessians, finishing");
      }
      break;
    }

    // The curvature from the trial farthest along the list.
    const DesignArchiveEntry* update = nullptr;
    for (const auto& list : trials)
      for (const auto& e : list) {
        // The first trial is taken whatever its displacement, and any later one with a usable
        // displacement replaces it. Since the '-' list is scanned second, its last usable trial
        // wins over those of '+'.
        const double h = (e.x - base.x).norm();
        if (!update || (h > kSmall && h < kInf)) update = &e;
      }
    if (!update) break;
    GradientMatrix G;
    adapter->evaluateObjectivesGradients(update->x, G, adapter->getDiffParameters());
    // The difference of the gradients at the trial and at the base, paired with the step between
    // them, is the secant information of a quasi-Newton update. The matrix has one row per
    // objective, and the transpose gives the updater one column per objective.
    G -= *adapter->objectivesGradients();
    const Eigen::SparseMatrix<double> Y = G.transpose();
    curvature->updater->update(update->x - base.x, Y, loggerData_, 0.2);
    curvature->updatesCount += 1;
    debug((qv::toolbox::text::classicFormat("FULL DEBUG: Hessians updated, update count %1%") % curvature->updatesCount)
              .str());

    // A new tangent, always corrected from the caller's.
    const Eigen::VectorXd previous = direction[0];
    direction[0] = tangent;
    if (correctTangent(curvature->updater, w, direction[0]) && maxAbs(direction[0]) > kZero) {
      direction[0] /= maxAbs(direction[0]);
      // Both tangents have a largest component of 1, so the difference is comparable with the
      // tolerance. A smaller change would lead the next pass along practically the same line.
      const double change = (direction[0] - previous).cwiseAbs().maxCoeff();
      if (fullTrace_)
        logTrace(logger_, loggerData_,
                 "FULL TRACE: tangent prev      " + column(previous) + "\nFULL TRACE: tangent corrected " +
                     column(direction[0]) + "\nFULL TRACE: tangent diffNorm  " + qv::toolbox::text::formatF(change));
      if (change < tangentSocTolerance_) {
        debug("FULL DEBUG: tangent correction was ineffective");
        break;
      }
      direction[1] = -direction[0];
      if (traceEnabled_) logTrace(logger_, loggerData_, "   Tangent [projected]: " + summary(direction[0]));
      if (++pass < passLimit) continue;
      break;
    }
    debug(maxAbs(direction[0]) <= kZero ? "FULL DEBUG: got vanishing tangent after correction"
                                        : "FULL DEBUG: tangent correction failed");
    break;
  }

  // Evaluated again because the loop can end before reaching its own evaluation, and the flags
  // must describe the pair that was kept, not the last one tried.
  plusProper = properOf(plus);
  minusProper = properOf(minus);
  // Returns before the tangent is rewritten, so after two failures the caller's vector is
  // unchanged.
  if (result.plus != SCATTER_SUCCESS && result.minus != SCATTER_SUCCESS) {
    debug((qv::toolbox::text::classicFormat("Scattering statuses %1% %2% are not good, stop on that") %
           scatterStatusName(result.plus) % scatterStatusName(result.minus))
              .str());
    return result;
  }
  if (traceEnabled_) {
    const auto caption = [&](const DesignArchiveEntry& c) {
      const bool near = isWithinSteps(c.f, base.f, box.cell, 0.5);
      const bool dominated =
          Numerics::comparePareto(c.f.data(), base.f.data(), m, 0.0) == Numerics::PARETO_SECOND_DOMINATES;
      return std::string("      Trial point[") + (near ? "-" : "+") + (dominated ? "-" : "+") + "] ";
    };
    if (result.plus == SCATTER_SUCCESS) traceDesign(plus, caption(plus), false);
    if (result.minus == SCATTER_SUCCESS) traceDesign(minus, caption(minus), false);
  }
  tangent = direction[0];
  trials[0].clear();
  trials[1].clear();
  if (constraintsNumber_ > 0) {
    repairCandidates(adapter, descent, base, w, tangent, tolerance, plus, minus, result);
    // Testing one side is sufficient, since an interrupted repair sets both statuses.
    if (result.plus == SCATTER_INTERRUPTED) return result;
  }
  if (traceEnabled_)
    logTrace(logger_, loggerData_,
             qv::toolbox::text::classicFormat("Scattering statuses:  %1% %2%") % scatterStatusName(result.plus) %
                 scatterStatusName(result.minus));
  return result;
}

// Each successful but infeasible candidate gets two attempts: a cheap second-order correction of
// its step, then a nested restoration run. A candidate that both leave infeasible is marked
// SCATTER_INFEASIBLE, while a user stop marks both sides as interrupted and ends the work at once.
void MOPOptimizer::repairCandidates(const std::shared_ptr<MOPAdapterInterface>& adapter,
                                    const std::shared_ptr<MOPDescent>& descent, const DesignArchiveEntry& base,
                                    const Eigen::VectorXd& w, const Eigen::VectorXd& t, double tolerance,
                                    DesignArchiveEntry& plus, DesignArchiveEntry& minus, ScatterStatusPair& result) {
  const int n = dimension_;
  const Eigen::VectorXd lower = *adapter->lowerBounds(), upper = *adapter->upperBounds();
  GradientMatrix M;
  if (!descent || !descent->squashedObjectivesGradients(M)) M = *adapter->objectivesGradients();
  Eigen::VectorXd v = M * t;
  const double vn = v.norm();
  if (Numerics::isZero(vn, kZero)) {
    v.resize(0);
  } else {
    // The sign is reversed on purpose: the loop flips v at the start of each round, which gives
    // the image of +t for the '+' candidate and of -t for the '-' one.
    v /= -vn;
  }
  // The base is the adapter's current design again on every way out of a restoration.
  struct BackToBase {
    MOPAdapterInterface& adapter;
    const DesignArchiveEntry& base;
    bool armed = false;
    ~BackToBase() {
      if (armed) adapter.setCurrentDesign(base);
    }
  };

  // The adapter's constraint tolerances are the run's constraints tolerance already: the
  // candidate tests take them as they are (factor 1), as the restoration problem does, so
  // that a design the restoration accepts is feasible here too.
  constexpr double kOwnTolerances = 1.0;

  for (int k = 0; k < 2; ++k) {
    // The flip comes before the tests that skip a candidate. Placed after them, a skipped '+' side
    // would leave the '-' side with the wrong direction.
    if (v.size() > 0) v = -v;
    ScatterStatusEnum& status = k == 0 ? result.plus : result.minus;
    if (status != SCATTER_SUCCESS) continue;
    DesignArchiveEntry& candidate = k == 0 ? plus : minus;
    const char* sense = k == 0 ? "+" : "-";
    const LoggerDataPtr child = loggerData_ ? LoggerData::create(loggerData_) : nullptr;
    if (adapter->areConstraintsFeasible(candidate.c, kOwnTolerances)) continue;

    // A second-order correction of the step.
    logTrace(logger_, loggerData_, qv::toolbox::text::classicFormat("Candidate '%1%' is infeasible: try SOC") % sense);
    const Eigen::VectorXd step = candidate.x - base.x;
    Eigen::VectorXd correction;
    bool reduced = false;
    if (descent &&
        descent->secondOrderCorrection(adapter, child, nullptr, tolerance, false, &step, &reduced, correction) &&
        correction.size() == n && maxAbs(correction) > kZero) {
      // The correction may not be longer than a fixed ratio of the step it corrects. With a ratio
      // of 0.5, a step of length 2 and a correction of length 4, it is scaled by 0.25 to length 1.
      // The test above ensures a non-zero divisor.
      correction *= std::min(1.0, correctionStepRatio() * step.norm() / correction.norm());
      Eigen::VectorXd c;
      if (probeFeasibleStep(adapter, step, candidate.c, correction, kOwnTolerances, true, &c)) {
        const Eigen::VectorXd x = (base.x + step + correction).cwiseMax(lower).cwiseMin(upper);
        Eigen::VectorXd f;
        // The objectives are computed only after the probe has accepted the constraints. If they
        // are not finite, the candidate is left as it was and goes on to the restoration.
        adapter->evaluateObjectives(x, f);
        if (Numerics::isFinite(f.data(), int(f.size()))) {
          candidate = DesignArchiveEntry(x, f, c);
          continue;
        }
      }
    }

    // A nested restoration from the candidate: of the deformed problem when it can be
    // built, else (or when it finds nothing) of the problem itself.
    logTrace(logger_, loggerData_,
             qv::toolbox::text::classicFormat("Candidate '%1%' is yet infeasible: restore feasibility") % sense);
    EnumWrapper<OptimizerStatusEnum> restored = SUCCESS;
    {
      BackToBase guard{*adapter, base};
      // Armed before the adapter is moved, so that an exception anywhere in the restoration still
      // brings it back to the base.
      guard.armed = true;
      adapter->setCurrentDesign(candidate);
      auto details = std::make_shared<OptimizationProblemDetails>(options_, convergence_, loggerData_);
      // The nested run is kept local, without a global phase, as the aim is a feasible design near
      // the candidate and not a better one elsewhere.
      details->setGlobalPhaseIntensity(0.0);
      details->setLocalSearchRequired(true);
      details->setConstraintsTolerance(std::abs(tolerance));
      details->setStrictFeasibility(false);
      details->setBudgetMode(false);
      OptimizationManager manager(options_, child, false, false);
      bool done = false;
      // The deformed problem needs the direction v in objective space, so a vanishing image rules
      // it out, and it is tried only when objectives and constraints are smooth.
      if (v.size() > 0 && adapter->areObjectivesSmooth() && adapter->areConstraintsSmooth()) {
        const int iterations = details->maximalIterations();
        // Limits this attempt to 5 iterations: a setting of 50 becomes 5, and 3 stays 3. The full
        // number is put back afterwards for the restoration of the problem itself.
        details->setMaximalIterations(std::abs(std::min(iterations, 5)));
        logDebug(logger_, loggerData_, "Start feasibility restoration wrt deformed problem");
        auto problem = std::make_shared<MOPrestorationProblem>(adapter, base, w, v);
        restored = manager.solveProblemDefault(problem, problem, details, false, nullptr);
        logDebug(logger_, loggerData_,
                 qv::toolbox::text::classicFormat("Done  feasibility restoration wrt deformed problem, status %1%") %
                     restored.toString());
        details->setMaximalIterations(std::abs(iterations));
        DesignArchiveEntry design;
        problem->restoredDesign(design);
        // The restored design decides, not the status of the run: a run that stopped early may
        // still have found one. An empty design leads to the second attempt, whose status replaces
        // this one.
        if (design.x.size() == n) {
          adapter->setCurrentDesign(design);
          logDebug(logger_, loggerData_, "Got proper solution, status corrected to SUCCESS");
          restored = SUCCESS;
          done = true;
        }
      }
      if (!done) {
        logDebug(logger_, loggerData_, "Start feasibility restoration wrt original problem");
        restored = manager.solveCSPDefault(adapter, details, nullptr, false);
        logDebug(logger_, loggerData_,
                 qv::toolbox::text::classicFormat("Done  feasibility restoration wrt original problem, status %1%") %
                     restored.toString());
      }
      // Must be read inside this block, because the guard moves the adapter back to the base as
      // soon as the block ends.
      candidate = currentDesignOf(*adapter);
    }

    const OptimizerStatusEnum s = restored.value();
    if (s == UNSUPPORTED_PROBLEM) throw UnsupportedProblem("Unsupported CSP (MOPOpt)");
    // These statuses say only that the run ended in an orderly way. Even a reported infeasible
    // problem or an exhausted iteration limit may leave a usable point, so the constraint values
    // make the final decision.
    const bool usable =
        s == SUCCESS || s == IMPROVED || s == NO_CHANGE || s == INFEASIBLE_PROBLEM || s == MAXIMAL_ITERATIONS_REACHED;
    if (usable && adapter->areConstraintsFeasible(candidate.c, kOwnTolerances)) continue;
    if (traceEnabled_) logTrace(logger_, loggerData_, "      Skipped: TWICE infeasible point");
    if (s == USER_TERMINATED) {
      result = {SCATTER_INTERRUPTED, SCATTER_INTERRUPTED};
      return;
    }
    status = SCATTER_INFEASIBLE;
  }
}

// The four families of directions are tried in a fixed order, and a later one is reached only when
// the earlier ones offered no direction. The return type names the family that was used, not its
// success: regular tangents whose line searches all failed still return SCATTER_TYPE_REGULAR with
// no candidates.
MOPOptimizer::ScatterTypeEnum MOPOptimizer::scatterAlongTangents(
    const std::shared_ptr<MOPAdapterInterface>& adapter, const DesignArchiveEntry& base, const FrontBoundingBox& box,
    const Eigen::VectorXd& nadir, const Eigen::VectorXd& parentObjectives, const std::shared_ptr<MOPDescent>& descent,
    const std::shared_ptr<FrontCurvature>& curvature, Eigen::VectorXd& normal, double tolerance,
    std::vector<DesignArchiveEntry>& candidates, std::vector<bool>& proper) {
  const int n = dimension_, m = objectivesNumber_;
  Eigen::VectorXd tangent = Eigen::VectorXd::Zero(n), tangentNormal = Eigen::VectorXd::Zero(m);
  DesignArchiveEntry plus = base, minus = base;
  // The gradients read below belong to the adapter's current design, so it has to stand at the
  // base. It is moved only when it is elsewhere.
  if (maxAbs(*adapter->currentPoint() - base.x) > kZero) adapter->setCurrentDesign(base);
  const LoggerDataPtr child = loggerData_ ? LoggerData::create(loggerData_) : nullptr;
  // The count restarts for each base and with it the pass budget of scatterPair, while the
  // approximations in the updater carry over from design to design.
  if (curvature) curvature->updatesCount = 0;
  GradientMatrix G;
  if (!descent->squashedObjectivesGradients(G)) G = *adapter->objectivesGradients();
  // Checked before the first tangent is requested, since one non-finite entry would spread into
  // all directions and models.
  if (!gradientsFinite(G) || !gradientsFinite(*adapter->objectivesGradients())) return SCATTER_TYPE_INTERRUPTED;
  normal.resize(0);

  // One pair along a direction; false when the user stopped the run.
  const auto scatter = [&](Eigen::VectorXd& d, const std::shared_ptr<FrontCurvature>& record, const Eigen::VectorXd& w,
                           const char* kind, const char* close, bool& succeeded) {
    bool plusProper = false, minusProper = false;
    const ScatterStatusPair s = scatterPair(adapter, descent, base, parentObjectives, record, d, box, nadir, w,
                                            tolerance, plus, plusProper, minus, minusProper);
    if (s.plus == SCATTER_INTERRUPTED || s.minus == SCATTER_INTERRUPTED) {
      logTrace(logger_, loggerData_, "Scatter interrupted!");
      return false;
    }
    succeeded = s.plus == SCATTER_SUCCESS || s.minus == SCATTER_SUCCESS;
    const std::array<std::pair<ScatterStatusEnum, bool>, 2> senses{{{s.plus, plusProper}, {s.minus, minusProper}}};
    for (int k = 0; k < 2; ++k) {
      if (senses[k].first != SCATTER_SUCCESS) continue;
      const DesignArchiveEntry& e = k == 0 ? plus : minus;
      // candidates and proper grow together, and scatterFrom reads them by the same index.
      candidates.push_back(e);
      proper.push_back(senses[k].second);
      traceDesign(e, std::string("   Scattering candidate [") + kind + (senses[k].second ? "+" : "-") + close, false);
    }
    return true;
  };
  const auto correctNormal = [&](const Eigen::VectorXd& d, bool clip) {
    if (normal.size() != m) return;
    Eigen::VectorXd v = G * d;
    const double vn = v.norm();
    if (!(vn > kZero)) return;
    v /= vn;
    // Removes the part of the normal along the image of the tangent just explored, as a front
    // normal has to be orthogonal to it. For normal (0.6, 0.8) and v = (0.6, -0.8) the dot product
    // is -0.28 and the result is (0.768, 0.576). Clipping keeps the weights non-negative for
    // regular tangents.
    normal -= normal.dot(v) * v;
    if (clip) normal = normal.cwiseMax(0.0);
  };

  // No geometry offers more directions than the design space has dimensions and the active
  // set has rows.
  const int tangentLimit = n + m + constraintsNumber_ + 1;

  // Regular tangents of the front.
  int counted = 0;
  for (int k = 0; k < tangentLimit; ++k) {
    TangentDirection::Result found;
    descent->tangentDirection(found, adapter, child, tolerance, k, tangent, &tangentNormal);
    // The first call supplies the estimate and later calls do not replace it; after that it
    // changes through correctNormal alone.
    if (normal.size() != m) normal = tangentNormal;
    if (!found.found || !found.alongFront) break;
    bool succeeded = false;
    if (tangent.norm() > kZero) {
      tangent /= tangent.norm();
      if (traceEnabled_) logTrace(logger_, loggerData_, "   Tangent [regular  ]: " + summary(tangent));
      if (!scatter(tangent, curvature, tangentNormal, "regular", "  ]", succeeded)) return SCATTER_TYPE_INTERRUPTED;
    }
    // Counts tangents offered, successful or not. This is what stops the fallbacks below from
    // running when the front has regular tangents.
    ++counted;
    if (succeeded) correctNormal(tangent, true);
  }
  if (counted > 0) return SCATTER_TYPE_REGULAR;

  const bool constrained = constraintsNumber_ > 0;
  const auto activeConstraints = [&] {
    if (!constrained) return false;
    const auto active = adapter->currentActiveConstraints(1.0);
    return active && !active->empty();
  };

  // The objective gradients, without active constraints.
  if (!activeConstraints()) {
    const double boundTolerance = adapter->hasFramedObjectivesGradients() ? adapter->frameTrust() : -1.0;
    const auto bounds = adapter->currentActiveBounds(boundTolerance);
    for (int j = 0; j < m; ++j) {
      const Eigen::VectorXd row = G.row(j).transpose();
      tangent = row;
      projectDirectionOnActiveBounds(tangent, bounds, false);
      // The active bounds may cancel the gradient completely. The opposite sense is then tried,
      // because bounds that block one sense can leave the other open. If both vanish, the
      // objective is skipped.
      if (tangent.norm() <= kZero) {
        tangent = -row;
        projectDirectionOnActiveBounds(tangent, bounds, false);
      }
      if (!(tangent.norm() > kZero)) continue;
      tangent /= tangent.norm();
      if (traceEnabled_) logTrace(logger_, loggerData_, "   Tangent [gradient ]: " + summary(tangent));
      bool succeeded = false;
      if (!scatter(tangent, curvature, tangentNormal, "gradient", " ]", succeeded)) return SCATTER_TYPE_INTERRUPTED;
      ++counted;
      if (succeeded) correctNormal(tangent, false);
    }
    if (counted > 0) return SCATTER_TYPE_GRADIENT;
  }

  // The sum of the tangents, an irregular direction.
  Eigen::VectorXd sum = Eigen::VectorXd::Zero(n);
  for (int k = 0; k < tangentLimit; ++k) {
    TangentDirection::Result found;
    descent->tangentDirection(found, adapter, child, tolerance, k, tangent, nullptr);
    if (!found.found) break;
    // Takes every direction found, including those not along the front. They may cancel each
    // other, as t and -t do, and then the escaping directions are tried one by one.
    sum += tangent;
  }
  if (sum.norm() > kZero) {
    sum /= sum.norm();
    if (traceEnabled_) logTrace(logger_, loggerData_, "   Tangent [irregular]: " + summary(sum));
    bool succeeded = false;
    // Passing no curvature record limits scatterPair to a single pass, so an irregular direction
    // is used as it is.
    if (!scatter(sum, nullptr, normal, "irregular", "]", succeeded)) return SCATTER_TYPE_INTERRUPTED;
    return SCATTER_TYPE_SUM;
  }

  // Directions that escape the active constraints.
  if (activeConstraints()) {
    for (int k = 0; k < tangentLimit; ++k) {
      TangentDirection::Result found;
      descent->tangentDirection(found, adapter, child, tolerance, k, tangent, nullptr);
      if (!found.found) break;
      if (tangent.norm() <= kZero) continue;
      if (traceEnabled_) logTrace(logger_, loggerData_, "   Tangent [escaping ]: " + summary(tangent));
      bool succeeded = false;
      if (!scatter(tangent, nullptr, normal, "escaping", " ]", succeeded)) return SCATTER_TYPE_INTERRUPTED;
    }
    return SCATTER_TYPE_ESCAPE;
  }
  if (logger_ && logger_->isEnabled(LoggingLevelEnum::Debug, loggerData_))
    logDebug(logger_, loggerData_, "WARNING: obtained no one tangent");
  // With no direction at all the caller receives this type and an empty list of candidates, which
  // files nothing.
  return SCATTER_TYPE_ESCAPE;
}

// Candidates pass two filters: they must differ from the base, and no stored design may block
// them. The survivors go to notOptimalPool, and a record of their origin goes to
// inheritanceArchive under the same point, so the construction can later find the parent of a
// design.
MOPOptimizer::ScatterTypeEnum MOPOptimizer::scatterFrom(
    const std::shared_ptr<MOPAdapterInterface>& adapter, const DesignArchiveEntry& base, const FrontBoundingBox& box,
    const Eigen::VectorXd& nadir, const Eigen::VectorXd& parentObjectives, const std::shared_ptr<MOPDescent>& descent,
    const std::shared_ptr<FrontCurvature>& curvature, const std::shared_ptr<LightDesignArchive>& optimalPool,
    const std::shared_ptr<LightDesignArchive>& notOptimalPool,
    const std::shared_ptr<LightDesignArchive>& inheritanceArchive, double tolerance, bool expectSingular) {
  const Eigen::Index m = objectivesNumber_;
  std::vector<DesignArchiveEntry> candidates;
  std::vector<bool> proper;
  Eigen::VectorXd normal;
  const ScatterTypeEnum type = scatterAlongTangents(adapter, base, box, nadir, parentObjectives, descent, curvature,
                                                    normal, tolerance, candidates, proper);
  logTrace(logger_, loggerData_,
           qv::toolbox::text::classicFormat("Type of performed scattering %1%, number of scattered candidates %2%") %
               scatterTypeName(type) % candidates.size());
  // Candidates gathered before the interruption are discarded.
  if (type == SCATTER_TYPE_INTERRUPTED) return type;
  const bool normalUsable = normal.size() == m && normal.norm() > kZero;
  const double halfCell = 0.5 * box.cell.norm();

  const auto file = [&](const DesignArchiveEntry& c, const Eigen::VectorXd& direction) {
    traceDesign(c, "   Scattered point", false);
    // A full pool drops the candidate. The inheritance record below has its own capacity test and
    // does not depend on this one.
    if (notOptimalPool->size() < notOptimalPool->capacity()) {
      DesignArchiveEntry copy = c;
      notOptimalPool->insert(copy);
    }
    if (fullTrace_) traceSegment("FULL TRACE: scatter ", base.f, c.f);
    // The record reuses the entry's fields: the point is the candidate's, the objectives part
    // holds the parent's point, and the constraints part holds the scattering direction, empty
    // when there is none to pass on.
    DesignArchiveEntry record(c.x, base.x, direction);
    if (inheritanceArchive->size() < inheritanceArchive->capacity()) inheritanceArchive->insert(record);
  };

  std::vector<std::pair<DesignArchiveEntry, bool>> kept;
  // Runs backwards, so the candidates generated last are judged first.
  for (size_t i = candidates.size(); i-- > 0;) {
    const DesignArchiveEntry& c = candidates[i];
    double ratio = (c.f - base.f).norm() / halfCell;
    if (ratio <= kSmall) {
      logTrace(logger_, loggerData_, "Scattering candidate coincides with base, skipping");
      continue;
    }
    // A candidate that has come back near its parent is measured by that shorter distance, which
    // narrows the window in which other designs can block it.
    if (parentObjectives.size() == m) ratio = std::min(ratio, (c.f - parentObjectives).norm() / halfCell);
    // With cells (3, 4) half the diagonal is 2.5, and a candidate at distance 1 gets g = 0.4. The
    // window then reaches 0.6 and 0.8 to each side, a half-diagonal of 1, equal to the distance
    // from the base. The floor 0.005 keeps the window from vanishing.
    const double g = std::max(std::min(ratio, 1.0), 0.005);
    const Eigen::VectorXd widths = g * box.cell;
    // Asks for one design per pool, so each list holds at most one blocker and the tests below
    // judge at most two.
    const auto blockingOptimal = closeDesigns(*optimalPool, c.x, c.f, widths, 0.5, 1);
    const auto blockingOther = closeDesigns(*notOptimalPool, c.x, c.f, widths, 0.5, 1);
    if (fullDebug_) {
      traceDesign(c, "FULL DEBUG: considering candidate ", false);
      qv::toolbox::text::ClassicStringStream text;
      text << "FULL DEBUG: local BB:  " << summary(widths)
           << "\nFULL DEBUG: number of blocking points:  " << blockingOptimal.size() << " [opt], "
           << blockingOther.size() << " [non-opt]";
      logTrace(logger_, loggerData_, text.str());
    }
    bool passes = blockingOptimal.empty() && blockingOther.empty();
    if (!passes) {
      if (fullDebug_) {
        for (const auto& b : blockingOptimal) traceDesign(b, "FULL DEBUG: blocking: ", true);
        for (const auto& b : blockingOther) traceDesign(b, "FULL DEBUG: blocking: ", false);
      }
      // A stored design at the candidate's point blocks it whatever the normal says.
      const auto coincides = [&c](const std::vector<DesignArchiveEntry>& list) {
        return !list.empty() && list.front().x == c.x;
      };
      if (normalUsable && !coincides(blockingOptimal) && !coincides(blockingOther)) {
        normal /= normal.norm();
        Eigen::VectorXd d = c.f - base.f;
        // Projects the step onto the tangent plane, so that only the sense along the front counts.
        // With normal (0, 1) and a step of (1, -0.2), d is (1, 0): a stored design at offset (0.8,
        // 0.1) lies ahead and blocks, while one at (-0.3, 0) lies behind and does not.
        d -= normal.dot(d) * normal;
        passes = true;
        for (const auto* list : {&blockingOptimal, &blockingOther})
          for (const auto& b : *list)
            if (b.f.size() == m && (b.f - base.f).dot(d) > 0.0) passes = false;
      }
      if (!passes && fullDebug_)
        logTrace(logger_, loggerData_, "FULL DEBUG: scattered candidate didn't pass empty vicinity test");
    }
    if (!passes) continue;
    if (normalUsable) {
      // Held back until the loop ends, so that candidates of the same scattering do not block each
      // other. The flag decides the record: a proper candidate passes on no direction unless
      // singular functions are expected, and any other carries the normal.
      kept.emplace_back(c, proper[i]);
    } else {
      // Without a normal the candidate is filed at once and can therefore block the candidates
      // judged after it.
      file(c, Eigen::VectorXd());
    }
  }
  // Filed in generation order.
  for (auto it = kept.rbegin(); it != kept.rend(); ++it)
    file(it->first, !expectSingular && it->second ? Eigen::VectorXd() : normal);
  return type;
}

}  // namespace qx::opt
