// The SQP solver's step acceptance: point evaluation, the acceptance rule against the
// filter, the merit and filter line searches with second-order corrections, and the move
// to the accepted point with the Hessian update.

#include "opt/adapter/HessianUpdaterInterface.h"
#include "opt/adapter/NLPAdapterInterface.h"
#include "opt/common/LightDesignArchive.h"
#include "opt/common/Numerics.h"
#include "opt/qp/Filter.h"
#include "opt/qp/SQPSolver.h"
#include "opt/qp/SQPText.h"
#include "opt/solverapi/Convergence.h"
#include "opt/solverapi/OptimizationManagerInterface.h"
#include "toolbox/text/LocaleFreeNumbers.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <sstream>

namespace qx::opt {

namespace {

using sqp::kFloatEpsilon;
using sqp::kNegligible;
using sqp::summary;

// Finite values beyond kOptimizerInfinity are refused too, not only NaN and infinities.
bool validValue(double v) { return Numerics::isFinite(v) && std::abs(v) <= kOptimizerInfinity; }

bool validVector(const Eigen::VectorXd& v) {
  for (Eigen::Index i = 0; i < v.size(); ++i)
    if (!validValue(v[i])) return false;
  return true;
}

// r ↦ ∇f + Jᵀλ at the adapter's current point.
Eigen::VectorXd lagrangianGradient(NLPAdapterInterface& adapter, const SparseVector& lambda, int m) {
  // Copied because the constraint terms are added in place and the adapter's gradient must stay as
  // it is.
  Eigen::VectorXd r = *adapter.objectiveGradient();
  if (m > 0 && lambda.nonZeros() > 0) {
    const ConstGradientPtr J = adapter.constraintsGradients();
    // Only the Jacobian rows with a stored multiplier are visited, so inactive constraints cost
    // nothing.
    for (SparseVector::InnerIterator it(lambda); it; ++it)
      for (GradientMatrix::InnerIterator jt(*J, it.index()); jt; ++jt) r[jt.col()] += it.value() * jt.value();
  }
  return r;
}

}  // namespace

// Evaluates a trial point and stores it in point_, objectiveValue_ and constraintsValues_. On
// false these three keep their previous, mutually consistent values, which the line searches rely
// on when they shorten a step or skip a correction.
bool SQPSolver::touchPoint(const Eigen::VectorXd& xIn) {
  Eigen::VectorXd x = xIn;
  const VectorPtr lower = adapter_->lowerBounds();
  const VectorPtr upper = adapter_->upperBounds();
  // The point is clamped into the variable bounds first, so the stored one can differ from the
  // request: with bounds 0 and 1, a coordinate of 1.3 becomes 1.
  for (Eigen::Index i = 0; i < x.size(); ++i) x[i] = std::min((*upper)[i], std::max((*lower)[i], x[i]));
  // A repeated request costs no evaluation. The size is compared first because Eigen's comparison
  // needs equal sizes.
  if (x.size() == point_.size() && x == point_) return true;
  double f;
  Eigen::VectorXd c(constraintsCount_);
  const ConstVectorPtr current = adapter_->currentPoint();
  if (current->size() == x.size() && *current == x) {
    f = adapter_->currentObjectiveValue();
    if (constraintsCount_ > 0) c = *adapter_->constraintsValues();
  } else {
    f = adapter_->objectiveValue(x);
    // The objective is checked before the constraints are evaluated, which saves that work at an
    // undefined point.
    if (!validValue(f)) return false;
    if (constraintsCount_ > 0) {
      adapter_->evaluateConstraints(x, c);
      if (!Numerics::isFinite(c.data(), static_cast<int>(c.size()))) return false;
    }
  }
  // The members are written only after every check has passed; writing them earlier would leave a
  // mixed point after a failure.
  objectiveValue_ = f;
  constraintsValues_ = c;
  point_ = x;
  // The flag is only ever raised here, so the message appears once for as long as it stays set.
  if (!currentFeasible_ && adapter_->areConstraintsFeasible(c, convergence_->constraintsTolerance())) {
    currentFeasible_ = true;
    if (logs(logger_, LoggingLevelEnum::Debug, loggerData_))
      logDebug(logger_, loggerData_,
               qv::toolbox::text::classicFormat("Touched feasible point. f. val. = %1%, c. viol. = %2% (btl 1)") % f %
                   violation(c));
  }
  return true;
}

// Measures the step relative to point_, as the largest |step| / (|x| + 1): a step of 0.01 at x = 9
// counts as 0.001. The added 1 keeps the ratio finite at x = 0.
bool SQPSolver::isSmallStep(bool quiet) {
  double r = 0.0;
  for (Eigen::Index i = 0; i < step_.size(); ++i) r = std::max(r, std::abs(step_[i]) / (std::abs(point_[i]) + 1.0));
  const double coordinate = convergence_ ? convergence_->coordinateTolerance() : 0.0;
  if (r < std::max(coordinate, kFloatEpsilon)) {
    ++smallStepsCount_;
    // smallStepsCount_ counts consecutive small steps, and the warning comes once per dimension_
    // of them; with 3 variables, at the 3rd, 6th and so on. The first test avoids a remainder by
    // zero.
    if (dimension_ > 0 && smallStepsCount_ % dimension_ == 0 && !quiet)
      logWarning(logger_, loggerData_, "Cycling with small steps [ignored]", manager_);
    return true;
  }
  smallStepsCount_ = 0;
  return false;
}

// Returns the merit value and its penalty part for the point last stored by touchPoint, so its
// result changes with every trial.
std::pair<double, double> SQPSolver::merit() {
  const double penalty = barrier_ * violation(constraintsValues_);
  const double phi = objectiveValue_ + penalty;
  if (logs(logger_, LoggingLevelEnum::Trace, loggerData_))
    logTrace(logger_, loggerData_, qv::toolbox::text::classicFormat("Merit=(%1%,%2%)") % phi % penalty);
  return {phi, penalty};
}

// Adapts the penalty weight that merit uses. The weight comes either from the largest multiplier
// or from a quadratic model of the step. Only the second way gives a nonzero return value, the
// decrease that the model predicts for the merit.
double SQPSolver::updateBarrier(const Eigen::VectorXd& lambda, bool first) {
  double epsilon = barrierFloor_;
  double c;
  double result = 0.0;
  if (settings_.lambdaBasedBarrier) {
    c = lambda.size() > 0 ? lambda.cwiseAbs().maxCoeff() : 0.0;
    if (first) {
      // The first call fixes the floor for later ones: with a largest multiplier of 5 and a floor
      // of 0.01, the floor becomes 0.05 and the weight 5.05.
      epsilon = std::max(c / 100.0, epsilon);
      barrierFloor_ = epsilon;
      barrier_ = epsilon + c;
      if (logs(logger_, LoggingLevelEnum::Trace, loggerData_))
        logTrace(logger_, loggerData_,
                 qv::toolbox::text::classicFormat("Barrier=%1%, %2%, %3%") % barrier_ % c % epsilon);
      return 0.0;
    }
    c += epsilon;
  } else {
    if (first) {
      barrier_ = 1.0;
      epsilon = 1.0;
      barrierFloor_ = epsilon;
    }
    // A copy is needed because multiplyByHessian overwrites its argument, while step_ is used
    // again in the sum below.
    Eigen::VectorXd s = step_;
    hessianUpdater_->multiplyByHessian(s, 0, true);
    const ConstVectorPtr g = adapter_->objectiveGradient();
    double l = 0.0;
    // Sums to gᵀp + ½pᵀHp, the change of the objective that the quadratic model predicts for the
    // full step p.
    for (Eigen::Index i = 0; i < step_.size(); ++i) l += (s[i] / 2.0 + (*g)[i]) * step_[i];
    const double tau = violation(constraintsValues_) * settings_.barrierParameter;
    if (std::abs(tau) <= kNegligible) logWarning(logger_, loggerData_, "Divider is zero!", manager_);
    c = l / (tau + kFloatEpsilon) + epsilon;
    // The first term equals barrier_ times the violation and needs the old weight, so this has to
    // come before the weight is changed below.
    result = tau * barrier_ / settings_.barrierParameter - l;
  }
  // The weight grows by at least half but shrinks only halfway, and stays put while it is at most
  // 1.1 times c. From 10, a c of 11 gives 15, a c of 20 gives 20, and a c of 4 gives 7.
  if (c > barrier_) {
    barrier_ = std::max(c, 1.5 * barrier_);
  } else if (c > 0.0 && barrier_ > 1.1 * c) {
    barrier_ = (barrier_ + c) * 0.5;
  }
  if (logs(logger_, LoggingLevelEnum::Trace, loggerData_))
    logTrace(logger_, loggerData_, qv::toolbox::text::classicFormat("Barrier=%1%, %2%, %3%") % barrier_ % c % epsilon);
  return result;
}

// Judges the point last stored by touchPoint. A is the slope along the step, b the value held
// against threshold to tell whether objective decrease should decide, and fType says that the
// search began at a feasible point. A refusal still delivers thetaOut and possibly accepted, and
// filterLineSearch uses both.
bool SQPSolver::acceptStep(double A, double& thetaOut, double b, int correction, bool& accepted, double fk,
                           double thetak, bool fType, double threshold) {
  const double ft = objectiveValue_;
  const double thetat = violation(constraintsValues_);
  thetaOut = thetat;
  // A sufficient decrease test on objective plus weighted violation; with a negative slope A the
  // trial must be lower than the start by more than armijoCoefficient times |A|.
  const bool armijo =
      fk + settings_.thetaMin * thetak + settings_.armijoCoefficient * A > ft + settings_.thetaMin * thetat;
  if (!filter_->isAcceptable(std::vector<double>{thetat, ft})) return false;
  // Records that the filter let a trial through, even if the tests below refuse it. It is not
  // cleared here, so in the caller it holds for the whole search.
  accepted = true;
  bool switching = false;
  if (A < 0.0 && b > threshold) {
    // From a feasible start Armijo alone decides, and the filter gets no new entry.
    if (fType) {
      if (!armijo) return false;
      if (logs(logger_, LoggingLevelEnum::Trace, loggerData_))
        logTrace(logger_, loggerData_,
                 qv::toolbox::text::classicFormat("Step accepted by Armijo condition (correction %1%)") % correction);
      return true;
    }
    switching = true;
  }
  // Beating the envelope in one respect is enough: a strictly smaller violation or an objective no
  // larger.
  if (filterEnvelope_[0] > thetat || filterEnvelope_[1] >= ft) {
    // The envelope goes into the filter unless the step was already justified by objective
    // decrease, so ordinary descent does not tighten the filter.
    if (!(switching && armijo)) filter_->update(std::vector<double>{filterEnvelope_[0], filterEnvelope_[1]});
    if (logs(logger_, LoggingLevelEnum::Trace, loggerData_))
      logTrace(logger_, loggerData_,
               qv::toolbox::text::classicFormat("Step was accepted by dominance (correction %1%)") % correction);
    return true;
  }
  return false;
}

// Unpacks the sparse result of estimateMultipliers into a dense step; coordinates without an entry
// stay zero.
void SQPSolver::correctionStep(int mode, Eigen::VectorXd& p) {
  SparseVector correction;
  estimateMultipliers(mode, correction);
  p = Eigen::VectorXd::Zero(dimension_);
  for (SparseVector::InnerIterator it(correction); it; ++it) p[it.index()] = it.value();
}

// Halves alpha until the point can be evaluated. With alpha 1 and minimal 0.2 it tries 1, 0.5 and
// 0.25, then gives up at 0.125 with NAN_INF_PROBLEM. On success the trial members hold the point
// reached.
bool SQPSolver::retreat(const Eigen::VectorXd& base, LineSearchResult& result, double minimal) {
  while (!touchPoint(base + result.alpha * step_)) {
    result.alpha /= 2.0;
    if (result.alpha < minimal) {
      logDebug(logger_, loggerData_, "Severe NaN/Inf problem detected!");
      result.status = SQCommon::NAN_INF_PROBLEM;
      return false;
    }
  }
  return true;
}

// Backtracks on the merit function, trying a second-order correction before shortening. The
// argument x matters only when the barrier is not based on multipliers; its negative then serves
// as the slope.
LineSearchResult SQPSolver::armijoLineSearch(double x) {
  LineSearchResult R;
  const double minimalAlpha = kFloatEpsilon;
  // Must be read before the first touchPoint, since merit works on the members that a trial
  // overwrites.
  const auto [phi0, p0] = merit();
  if (isSmallStep(auxiliaryProblem_)) {
    if (!touchPoint(point_ + step_)) {
      logDebug(logger_, loggerData_, "Severe NaN/Inf problem detected!");
      R.status = SQCommon::NAN_INF_PROBLEM;
    }
    return R;
  }
  double sigma;
  if (settings_.lambdaBasedBarrier) {
    // The slope of the merit along the step: the objective's slope less the whole penalty, as a
    // full step removes the linearized violation. An objective slope of 1 with a penalty of 3
    // gives −2, still descent.
    sigma = adapter_->objectiveGradient()->dot(step_) - p0;
    if (sigma >= 0.0) {
      logWarning(logger_, loggerData_, qv::toolbox::text::classicFormat("Stopped on positive slope %1%") % sigma,
                 manager_);
      R.status = SQCommon::NO_CHANGE;
      return R;
    }
  } else {
    sigma = -x;
  }
  // Passing point_ as the base works because touchPoint changes it only on success, and success
  // ends the loop in retreat.
  if (!retreat(point_, R, minimalAlpha)) return R;
  const double eta = settings_.armijoCoefficient;
  const double kappa = settings_.alphaChangeParameter;
  for (int k = 1;; ++k) {
    // point_ now holds the trial, so the starting point is taken from the adapter, both for the
    // comparison here and as the base of the next trial.
    const Eigen::VectorXd current = *adapter_->currentPoint();
    const Eigen::VectorXd floors = adapter_->variablesTolerance()->cwiseQuotient(variableScales_);
    if (convergence_->coordinatesConverged(current.cwiseQuotient(variableScales_),
                                           point_.cwiseQuotient(variableScales_), floors, -1.0)) {
      logDebug(logger_, loggerData_, "Tolerance check fails in Armijo correction");
      R.status = SQCommon::NO_CHANGE;
      return R;
    }
    double phit = merit().first;
    const double alpha = R.alpha;
    if (phit < phi0 + eta * alpha * sigma) return R;
    if (settings_.secondOrderCorrections > 0 && (settings_.multipleSOCTrials || k == 1)) {
      Eigen::VectorXd p;
      correctionStep(1, p);
      const double pn = p.norm();
      // The correction is cut to the length of the step at most: for lengths 5 and 2 it is scaled
      // by 0.4.
      if (pn > 0.0) p *= std::min(step_.norm() / pn, 1.0);
      if (logger_ && logger_->isEnabled(LoggingLevelEnum::Trace, loggerData_))
        logTrace(logger_, loggerData_, "SOC = " + summary(p) + ", alpha = " + qv::toolbox::text::formatF(alpha));
      if (p.size() > 0 && p.cwiseAbs().maxCoeff() > kNegligible) {
        // The correction is added to the trial, not to the start, and shrinks with alpha squared.
        // If it cannot be evaluated, the trial and its merit stay as they were.
        if (touchPoint(point_ + alpha * alpha * p)) {
          const double corrected = merit().first;
          if (corrected <= phi0 + eta * alpha * sigma) return R;
          phit = corrected;
        }
      }
    }
    // Minimizer of the parabola through the starting merit with slope sigma and the trial merit.
    // For alpha 1, sigma −1, start 0 and trial 1 it gives 0.25.
    const double u = -alpha * alpha * sigma / (2.0 * (phit - phi0 - alpha * sigma));
    double next;
    // Keeps the new alpha inside a fraction of the old one, so it neither collapses nor hardly
    // moves: with kappa 0.1 and alpha 1, 0.02 becomes 0.1 and 0.97 becomes 0.9.
    if (kappa * alpha > u) {
      next = kappa * alpha;
    } else if (u > (1.0 - kappa) * alpha) {
      next = (1.0 - kappa) * alpha;
    } else {
      next = u;
    }
    R.alpha = next;
    if (R.alpha < minimalAlpha) {
      R.status = SQCommon::NO_CHANGE;
      return R;
    }
    if (!retreat(current, R, minimalAlpha)) return R;
  }
}

// Backtracks until acceptStep agrees, trying corrections when a trial has raised the violation. If
// that fails at a feasible point with an uphill slope, the step is reversed once and searched
// again.
LineSearchResult SQPSolver::filterLineSearch() {
  LineSearchResult R;
  const SQPOptions& o = settings_;
  // Start values are taken before any trial, because touchPoint overwrites constraintsValues_.
  const double thetak = violation(constraintsValues_);
  const double T = o.delta * std::pow(thetak, o.sTheta);
  const double fk = adapter_->currentObjectiveValue();
  const ConstVectorPtr gradient = adapter_->objectiveGradient();
  double g = gradient->dot(step_);
  // The power is taken only for a descent slope; a negative base with a fractional exponent would
  // give NaN.
  double h = g < 0.0 ? std::pow(-g, o.sF) : 1.0;
  const double stepNorm = step_.norm();
  // Limits the step length to descentScale_ times thetaMax: with 0.001 and 10000 the limit is 10,
  // so a step of length 40 starts at alpha 0.25.
  double alpha = stepNorm > 0.0 ? std::min(1.0, descentScale_ * o.thetaMax / stepNorm) : 1.0;
  const bool feasible = currentPointFeasible();
  double alphaMin;
  {
    double mm;
    if (g < 0.0) {
      mm = std::min(o.gammaTheta, o.gammaF * thetak / (-g));
      // Below T / h the product alpha · h no longer exceeds T, so objective decrease cannot be the
      // deciding test for shorter steps.
      if (feasible) mm = std::min(mm, T / h);
    } else {
      mm = o.gammaTheta;
    }
    alphaMin = std::max(kNegligible, o.gammaAlpha * mm);
  }

  if (isSmallStep(auxiliaryProblem_)) {
    if (!touchPoint(point_ + step_)) {
      logDebug(logger_, loggerData_, "Severe NaN/Inf problem detected!");
      R.status = SQCommon::NAN_INF_PROBLEM;
    }
    R.alpha = 1.0;
    return R;
  }

  R.alpha = alpha;
  if (!touchPoint(point_ + step_) && !retreat(point_, R, alphaMin)) return R;
  alpha = R.alpha;

  bool switched = false;
  bool passed = false;
  const VectorPtr lower = adapter_->lowerBounds();
  const VectorPtr upper = adapter_->upperBounds();
  for (int it = 1;; ++it) {
    R.alpha = alpha;
    if (logs(logger_, LoggingLevelEnum::Trace, loggerData_))
      logTrace(logger_, loggerData_,
               qv::toolbox::text::classicFormat("feasibility %1% slope %2% cNorm %3% alpha %4%(%5%)") % feasible % g %
                   T % alpha % alphaMin);
    double thetat = 0.0;
    if (acceptStep(g, thetat, alpha * h, 0, passed, fk, thetak, feasible, T)) return R;
    Eigen::VectorXd L = step_;
    // A correction is worth its cost only if the trial has more violation than the start; without
    // multiple trials just the first alpha gets one.
    if (o.secondOrderCorrections > 0 && thetat > thetak && (o.multipleSOCTrials || it == 1)) {
      for (int i = 0; i < o.secondOrderCorrections;) {
        Eigen::VectorXd p;
        const double dn = step_.norm();
        const auto scaled = [&](int mode) {
          correctionStep(mode, p);
          const double pn = p.norm();
          if (pn > 0.0) p *= std::min(dn / pn, 1.0);
        };
        scaled(2);
        const Eigen::VectorXd Q = point_ + alpha * p;
        bool type = true;
        if ((Q - *lower).maxCoeff() < 0.0 || (*upper - Q).maxCoeff() < 0.0) {
          scaled(1);
          type = false;
        }
        if (logger_ && logger_->isEnabled(LoggingLevelEnum::Trace, loggerData_)) {
          qv::toolbox::text::ClassicStringStream text;
          text << "SOC = " << summary(p) << ", alpha = " << alpha << ", i = " << i << ", alpha_min = " << alphaMin
               << ", correction type = " << type;
          logTrace(logger_, loggerData_, text.str());
        }
        // Leaving here, or at the two checks below, keeps the last evaluated trial in the members,
        // and the search goes on with a shorter alpha.
        if (!validVector(p)) {
          logDebug(logger_, loggerData_, "Inf/NaN in correction, skipped.");
          break;
        }
        const double size = p.size() > 0 ? alpha * p.cwiseAbs().maxCoeff() : 0.0;
        if (size <= kNegligible) {
          if (logs(logger_, LoggingLevelEnum::Trace, loggerData_))
            logTrace(logger_, loggerData_,
                     qv::toolbox::text::classicFormat("Correction too small (%1%), skipped.") % size);
          break;
        }
        if (!touchPoint(point_ + alpha * p)) {
          logTrace(logger_, loggerData_, "NaN/Inf in proposed correction, skipped.");
          break;
        }
        // Taken before acceptStep overwrites thetat. Another correction follows only if this one
        // brings the violation down to the bound: with kappaSOC 0.99 and 0.2 before, 0.199 exceeds
        // 0.198 and ends the loop.
        const double bound = o.kappaSOC * thetat;
        L += alpha * p;
        const double W = gradient->dot(L);
        const double Y = W < 0.0 ? std::pow(-W, o.sF) : 1.0;
        ++i;
        if (acceptStep(W, thetat, Y, i, passed, fk, thetak, feasible, T)) return R;
        if (thetat > bound) break;
      }
    }
    alpha *= o.alphaReduceFactor;
    R.alpha = alpha;
    // The second condition gives up earlier, at gammaAlpha / thetaMax, when the filter has not let
    // any trial through so far.
    if (alpha < alphaMin || (!passed && o.gammaAlpha > alpha * o.thetaMax)) {
      if (logs(logger_, LoggingLevelEnum::Trace, loggerData_))
        logTrace(logger_, loggerData_, qv::toolbox::text::classicFormat("FRP alpha=%1% (%2%)") % alpha % alphaMin);
      bool end = false;
      if (!feasible) {
        R.status = SQCommon::NO_CHANGE;
        end = true;
      } else if (switched || g < 1.1920928955078126e-8) {
        R.status = SQCommon::NO_CHANGE_ALONG_SLOP;
        end = true;
      }
      if (end) {
        if (!auxiliaryProblem_)
          logWarning(logger_, loggerData_, "Backtracking couldn't improve current point.", manager_);
        // The envelope is entered in the filter on failure as well, so later trials are measured
        // against this point.
        filter_->update(std::vector<double>{filterEnvelope_[0], filterEnvelope_[1]});
        return R;
      }
      if (!auxiliaryProblem_)
        logWarning(logger_, loggerData_,
                   qv::toolbox::text::classicFormat(
                       "Backtracking failed in feasible point: alpha=%1%(%2%, %3%),fc_passed=%4%.") %
                       alpha % alphaMin % (o.gammaAlpha / o.thetaMax) % passed,
                   manager_);
      switched = true;
      // The member itself is reversed, so code that reads step_ after the search sees the new
      // direction.
      step_ = -step_;
      g = gradient->dot(step_);
      // The slope is now strictly negative, so the power and the division below need no guard.
      h = std::pow(-g, o.sF);
      alphaMin = std::max(kNegligible, o.gammaAlpha * std::min({T / h, o.gammaF * thetak / (-g), o.gammaTheta}));
      const double n2 = step_.norm();
      alpha = n2 > 0.0 ? std::min(1.0, descentScale_ * o.thetaMax / n2) : 1.0;
      R.status = SQCommon::SUCCESS_WITH_SWITCH;
      R.alpha = alpha;
    }
    R.alpha = alpha;
    // The base is the adapter's point, since point_ holds the last trial.
    if (!retreat(*adapter_->currentPoint(), R, alphaMin)) return R;
    alpha = R.alpha;
  }
}

// Feeds the Hessian updater a step and the matching change of the Lagrangian gradient. The
// proposed mode moves the adapter to point_ and leaves it there; the imitated mode only probes
// point_ + step_ and puts the old design back. On false the old design is restored in both modes.
bool SQPSolver::updateHessian(bool imitated) {
  const Eigen::VectorXd xOld = *adapter_->currentPoint();
  const DesignArchiveEntry snapshot(
      xOld, Eigen::VectorXd::Constant(1, adapter_->currentObjectiveValue()),
      constraintsCount_ > 0 ? Eigen::VectorXd(*adapter_->constraintsValues()) : Eigen::VectorXd());
  // The old gradient must be taken before the adapter moves; the new one is added later with the
  // same lambda_, so the difference reflects the change of point alone.
  Eigen::VectorXd r = -lagrangianGradient(*adapter_, lambda_, constraintsCount_);
  const auto restore = [&] {
    adapter_->setCurrentDesign(snapshot);
    adapter_->resetFrame(adapter_->frameTrust(), true);
  };
  if (imitated) {
    adapter_->setCurrentPoint(point_ + step_, true);
  } else {
    adapter_->shiftFrame(point_, framed_);
    // Hands over the values touchPoint stored along with the point.
    adapter_->setCurrentDesign(
        DesignArchiveEntry(point_, Eigen::VectorXd::Constant(1, objectiveValue_), constraintsValues_));
  }
  if (!adapter_->isStateValid(true)) {
    if (logs(logger_, LoggingLevelEnum::Debug, loggerData_))
      logDebug(logger_, loggerData_,
               qv::toolbox::text::classicFormat("%1% point is UNDEFINED!") % (imitated ? "Imitated" : "Proposed"));
    restore();
    return false;
  }
  // The real displacement is used because clamping, a shortened alpha or corrections can make it
  // differ from step_.
  const Eigen::VectorXd s = imitated ? step_ : Eigen::VectorXd(point_ - xOld);
  r += lagrangianGradient(*adapter_, lambda_, constraintsCount_);
  if (!validVector(r)) {
    restore();
    return false;
  }
  Eigen::SparseMatrix<double> y(dimension_, 1);
  for (int i = 0; i < dimension_; ++i)
    if (r[i] != 0.0) y.insert(i, 0) = r[i];
  y.makeCompressed();
  hessianUpdater_->update(s, y, loggerData_, 0.2);
  if (imitated) {
    adapter_->setCurrentDesign(snapshot);
  } else {
    descentScale_ = s.norm();
    if (descentScale_ == 0.0) {
      logWarning(logger_, loggerData_, "Step is out of numerical precision", manager_);
      // A zero scale would make the first alpha of the next filterLineSearch zero, so a tiny
      // positive value replaces it.
      descentScale_ = kFloatEpsilon;
    }
  }
  if (logger_ && logger_->isEnabled(LoggingLevelEnum::Trace, loggerData_))
    logTrace(logger_, loggerData_,
             "Step = " + summary(s) + ", dL = " + summary(r) + ", lambda = " + summary(Eigen::VectorXd(lambda_)) +
                 ", in " + (imitated ? "imitated" : "proposed"));
  return true;
}

}  // namespace qx::opt
