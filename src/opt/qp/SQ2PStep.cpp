// The step search of the filter line-search sequential quadratic solver: trial points,
// their acceptance, second-order corrections, the ascent reversal, the recovery from
// undefined states and the feasibility restoration phase.

#include "opt/adapter/NLPAdapterInterface.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/descent/DescentDirection.h"
#include "opt/manager/OptimizationManager.h"
#include "opt/qp/Filter.h"
#include "opt/qp/SQ2P.h"
#include "opt/qp/SQPText.h"
#include "opt/solverapi/Convergence.h"
#include "opt/solverapi/OptimizationProblemDetails.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <sstream>

namespace qx::opt {

namespace {

using sqp::kDescentAccuracy;
using sqp::kFloatEpsilon;
using sqp::kNegligible;
// The largest magnitude an objective value may have before a trial counts as undefined. It also
// serves as a neutral operand in a minimum in correctStep.
constexpr double kFltMax = sqp::kFloatMax;

bool allFinite(const Eigen::VectorXd& v) { return Numerics::isFinite(v.data(), static_cast<int>(v.size())); }

}  // namespace

// Clamps x to the variable bounds and makes it the working state. point_, objective_ and
// constraints_ are replaced together, after the checks, so a false return leaves the previous
// trial intact. No design is set on the adapter: its current point remains the base of the line
// search.
bool SQ2P::evaluateTrialPoint(const Eigen::VectorXd& x) {
  const Eigen::VectorXd xc = x.cwiseMax(*adapter_->lowerBounds()).cwiseMin(*adapter_->upperBounds());
  // The stored values already belong to this point, so nothing is evaluated again. The size test
  // comes first because Eigen cannot compare arrays of different lengths.
  if (xc.size() == point_.size() && (xc.array() == point_.array()).all()) return true;
  const Eigen::VectorXd& current = *adapter_->currentPoint();
  double f;
  Eigen::VectorXd c;
  // Back at the base point, for instance when clamping cancels the whole step, the adapter's
  // values are reused.
  if ((xc.array() == current.array()).all()) {
    f = adapter_->currentObjectiveValue();
    if (constraintsCount_ > 0) c = *adapter_->constraintsValues();
  } else {
    f = adapter_->objectiveValue(xc);
    // Written as a negated comparison so that NaN is refused too: a comparison with NaN is false.
    if (!(std::fabs(f) <= kFltMax)) return false;
    if (constraintsCount_ > 0) {
      c.resize(constraintsCount_);
      adapter_->evaluateConstraints(xc, c);
      if (!allFinite(c)) return false;
    }
  }
  point_ = xc;
  objective_ = f;
  constraints_ = c;
  // Set here once and not cleared by later infeasible trials; restoreFeasibility picks its
  // tolerances by it.
  if (!touchedFeasible_ && feasible(c)) {
    touchedFeasible_ = true;
    if (logs(logger_, LoggingLevelEnum::Debug, loggerData_))
      logDebug(logger_, loggerData_,
               qv::toolbox::text::classicFormat("Touched feasible point. f. val. = %1%, c. viol. = %2% (btl 1)") % f %
                   violation(c));
  }
  return true;
}

// Judges the working state left by evaluateTrialPoint against the base values fk and thetak. The
// filter is asked first, then the Armijo-type test if the switching condition holds at a feasible
// base, and otherwise dominance over filterMargin_. thetaT is set on every outcome, because
// correctStep decides on corrections by it; filterAccepted is only ever raised, so it sums up all
// trials so far.
bool SQ2P::acceptTrialPoint(double slope, double& thetaT, double b, int correction, bool& filterAccepted, double fk,
                            double thetak, bool feasibleNow, Filter& filter, double switchRef) {
  thetaT = violation(constraints_);
  const double ft = objective_;
  // Compares f + thetaMin * violation. With the defaults, fk = 10, slope = -1 and no violation on
  // either side, the trial must get below 10 - 0.0001 = 9.9999.
  const bool merit =
      fk + settings_.thetaMin * thetak + settings_.armijoCoefficient * slope > ft + settings_.thetaMin * thetaT;
  const std::vector<double> margin{filterMargin_[0], filterMargin_[1]};
  if (!filter.isAcceptable(std::vector<double>{thetaT, ft})) {
    // The filter can refuse a point that is a real improvement. It is still taken if the merit
    // test holds, the objective falls and the adapter finds the constraints feasible; the margin
    // then enters the filter.
    if (merit && fk > ft && adapter_->areConstraintsFeasible(constraints_, 1.0)) {
      if (logs(logger_, LoggingLevelEnum::Trace, loggerData_))
        logTrace(logger_, loggerData_,
                 qv::toolbox::text::classicFormat("Feasible step was accepted ignoring filter (correction %1%)") %
                     correction);
      filter.update(margin);
      return true;
    }
    return false;
  }
  filterAccepted = true;
  // b is the predicted decrease raised to sF, and switchRef grows with the base violation. At zero
  // violation switchRef is 0, so any descent with a positive b switches.
  const bool switching = slope < 0.0 && b > switchRef;
  // Here the merit test alone decides: a failure must not fall through to dominance, and a success
  // leaves the filter unchanged.
  if (switching && feasibleNow) {
    if (!merit) return false;
    if (logs(logger_, LoggingLevelEnum::Trace, loggerData_))
      logTrace(logger_, loggerData_,
               qv::toolbox::text::classicFormat("Step accepted by Armijo condition (correction %1%)") % correction);
    return true;
  }
  // Less violation or an objective no higher than the margin is enough. The filter is extended
  // unless the step also passed both the switching and the merit test.
  if (filterMargin_[0] > thetaT || filterMargin_[1] >= ft) {
    if (!(switching && merit)) filter.update(margin);
    if (logs(logger_, LoggingLevelEnum::Trace, loggerData_))
      logTrace(logger_, loggerData_,
               qv::toolbox::text::classicFormat("Step was accepted by dominance (correction %1%)") % correction);
    return true;
  }
  return false;
}

// Measures the step by its largest component relative to |x| + 1, so a change of 0.001 at x = 999
// counts as 1e-6 and a coordinate at zero causes no division by zero.
bool SQ2P::isCycling(const Eigen::VectorXd& d) {
  double rel = 0.0;
  for (Eigen::Index i = 0; i < d.size(); ++i) rel = std::max(rel, std::fabs(d[i]) / (std::fabs(point_[i]) + 1.0));
  // The epsilon keeps the test working when the coordinate tolerance is zero.
  if (rel < std::max(convergence_->coordinateTolerance(), kFloatEpsilon)) {
    ++smallStepCount_;
    // Warns once per dimension_ small steps in a row: with three variables at the 3rd, 6th and
    // 9th. One larger step resets the count.
    if (dimension_ > 0 && smallStepCount_ % dimension_ == 0)
      logWarning(logger_, loggerData_, "Cycling with small steps [ignored]", manager_);
    return true;
  }
  smallStepCount_ = 0;
  return false;
}

// The requested shift grows with the attempt number: attempt 1 asks for one frameTrust, attempt 3
// for three. The limit is tested first, so the adapter is not disturbed once the attempts are used
// up.
bool SQ2P::recoverFromNaN(int attempt) {
  if (attempt <= convergence_->maximalAmendAttempts() && adapter_->tryRandomShift(attempt * adapter_->frameTrust())) {
    logWarning(logger_, loggerData_, "Got severe NaN/Inf problem: current state disturbed.", manager_);
    // The adapter has moved, so the working state must be read again or the next step would start
    // from the old undefined point.
    point_ = *adapter_->currentPoint();
    objective_ = adapter_->currentObjectiveValue();
    constraints_ = constraintsCount_ > 0 ? Eigen::VectorXd(*adapter_->constraintsValues()) : Eigen::VectorXd();
    return true;
  }
  logWarning(logger_, loggerData_, "Got severe NaN/Inf problem: cannot disturb, terminated.", manager_);
  return false;
}

// On false correctStep drops the correction loop and goes back to shortening the step.
bool SQ2P::computeCorrection(const Eigen::VectorXd& step, bool* reduced, Eigen::VectorXd& correction) {
  return descentDirection_->secondOrderCorrection(adapter_, nullptr, nullptr, 1.0, true, &step, reduced, correction);
}

// Backtracks along d from the adapter's current point. On entry objective_ and constraints_ must
// belong to that point. On SUCCESS the accepted point is in point_, objective_ and constraints_
// while the adapter still stands at the base; on NO_CHANGE these members hold just the last trial.
// d may come back with its sign reversed.
EnumWrapper<SQCommon::CorrectStepStatusEnum> SQ2P::correctStep(Eigen::VectorXd& d, Filter& filter) {
  const Settings& o = settings_;
  // The base values are saved now because each trial overwrites constraints_ and objective_.
  const double thetak = violation(constraints_);
  // With the defaults and thetak = 0.01 this is 0.01^1.1, about 0.0063. A slope of -0.1 gives
  // 0.1^2.3, about 0.0050, which does not switch even at alpha = 1; a slope of -1 gives 1 and
  // does.
  const double switchRef = o.delta * std::pow(thetak, o.sTheta);
  const double fk = objective_;
  const bool feasibleNow = currentFeasible();
  Eigen::VectorXd g = *adapter_->objectiveGradient();
  double slope = g.dot(d);
  // A non-negative slope has no fractional power to take, so 1 stands in; the switching test
  // checks the sign of the slope separately.
  double slopePow = slope < 0.0 ? std::pow(-slope, o.sF) : 1.0;
  const double dNorm = d.norm();
  // With thetaMax = 1e4 and a last step of 0.001 the limit is 10, so a direction of length 40 gets
  // alphaMax = 0.25.
  const double alphaMax = std::min(1.0, o.thetaMax * lastStepNorm_ / dNorm);
  double alpha = alphaMax;
  if (o.thetaMax * lastStepNorm_ < dNorm)
    logWarning(
        logger_, loggerData_,
        qv::toolbox::text::classicFormat("Excessiveness %1%, step reduced") % (o.thetaMax * lastStepNorm_ / dNorm),
        manager_);
  double alphaMin = o.gammaTheta;
  if (slope < 0.0) {
    // For thetak = 0.01, slope = -1 and the default gammaF this gives 1e-10. Dividing by -slope is
    // possible only inside this branch.
    alphaMin = std::min(alphaMin, o.gammaF * thetak / -slope);
    if (feasibleNow) alphaMin = std::min(alphaMin, switchRef / slopePow);
  }
  // The floor matters at zero violation, where the terms above become 0: without a positive
  // alphaMin the halving loops would have no useful end.
  alphaMin = std::max(alphaMin * o.gammaAlpha, kNegligible);

  const Eigen::VectorXd xk = *adapter_->currentPoint();
  // A negligible step is taken without filter or merit test, provided its values are finite.
  if (isCycling(d)) {
    if (evaluateTrialPoint(xk + d)) return SQCommon::SUCCESS;
    logDebug(logger_, loggerData_, "Severe NaN/Inf problem detected trying to accept a small step!");
    return SQCommon::NAN_INF_PROBLEM;
  }
  if (!evaluateTrialPoint(xk + d)) {
    bool found = false;
    // Looks for the longest halved step with finite values; the search below continues from the
    // alpha found here.
    for (alpha = alphaMax; alpha >= alphaMin; alpha /= 2.0) {
      if (evaluateTrialPoint(xk + alpha * d)) {
        found = true;
        break;
      }
    }
    if (!found) {
      logDebug(logger_, loggerData_, "Severe NaN/Inf problem detected trying to accept the first step!");
      return SQCommon::NAN_INF_PROBLEM;
    }
  }
  bool filterAccepted = false;
  bool reversed = false;
  int trials = 0;
  // Each pass judges the trial already in place, tries to repair it by corrections, then shortens
  // alpha and evaluates the next trial for the following pass.
  while (true) {
    if (logs(logger_, LoggingLevelEnum::Trace, loggerData_))
      logTrace(logger_, loggerData_,
               qv::toolbox::text::classicFormat("feasibility %1% slope %2% cNorm %3% alpha %4%(%5%)") % feasibleNow %
                   slope % switchRef % alpha % alphaMin);
    double thetaT = 0.0;
    if (acceptTrialPoint(slope, thetaT, alpha * slopePow, 0, filterAccepted, fk, thetak, feasibleNow, filter,
                         switchRef))
      return SQCommon::SUCCESS;
    Eigen::VectorXd s = alpha * d;
    // Corrections pay only where the step raised the violation. Without multipleSocTrials they are
    // limited to the first trial.
    if (o.secondOrderCorrections >= 1 && thetak < thetaT && (o.multipleSocTrials || trials == 0)) {
      int j = 0;
      while (true) {
        const double ref = o.kappaSoc * thetaT;
        bool reduced = false;
        Eigen::VectorXd correction;
        if (!computeCorrection(s, &reduced, correction)) {
          logDebug(logger_, loggerData_, "Descent was failed to construct correction, skipped.");
          break;
        }
        const auto clip = [&] {
          const double cn = correction.norm();
          // Limits the correction to the length of d: with dNorm = 2 and cn = 8 it is scaled by
          // 0.25. A zero correction is left alone to avoid dividing by zero.
          if (cn > 0.0) correction *= std::min(1.0, dNorm / cn);
        };
        clip();
        if (reduced) {
          // Checked beforehand because evaluateTrialPoint would silently clamp the point to the
          // bounds and so bend the correction.
          const Eigen::VectorXd probe = point_ + alpha * correction;
          const bool leaves = (probe.array() < adapter_->lowerBounds()->array()).any() ||
                              (probe.array() > adapter_->upperBounds()->array()).any();
          if (leaves) {
            reduced = true;
            if (!computeCorrection(s, &reduced, correction)) {
              logDebug(logger_, loggerData_, "Descent was failed to construct correction, skipped.");
              break;
            }
            // The new correction replaces the clipped one, so it has to be limited again.
            clip();
          }
        }
        if (!allFinite(correction)) {
          logDebug(logger_, loggerData_, "Inf/NaN in correction, skipped.");
          break;
        }
        // Eigen's maxCoeff needs at least one element, so an empty correction counts as size 0 and
        // is skipped.
        const double size = alpha * (correction.size() > 0 ? correction.cwiseAbs().maxCoeff() : 0.0);
        if (size <= kNegligible) {
          if (logs(logger_, LoggingLevelEnum::Trace, loggerData_))
            logTrace(logger_, loggerData_,
                     qv::toolbox::text::classicFormat("Correction too small (%1%), skipped.") % size);
          break;
        }
        if (logger_ && logger_->isEnabled(LoggingLevelEnum::Trace, loggerData_)) {
          qv::toolbox::text::ClassicStringStream text;
          text << "SOC[" << j << "] = " << sqp::summary(correction) << ", alpha = " << alpha << "(" << alphaMin
               << "), correction type = " << reduced;
          logTrace(logger_, loggerData_, text.str());
        }
        // s is the total shift from the base, plain step plus corrections, while point_ below is
        // the previous trial on which the next correction is stacked.
        s += alpha * correction;
        if (logger_ && logger_->isEnabled(LoggingLevelEnum::Trace, loggerData_))
          logTrace(logger_, loggerData_, "Shift = " + sqp::summary(s));
        if (!evaluateTrialPoint(point_ + alpha * correction)) {
          logTrace(logger_, loggerData_, "NaN/Inf in proposed correction, skipped.");
          break;
        }
        // The slope is taken along the whole corrected shift. alpha is already contained in s, so
        // powS goes to the acceptance test without another factor.
        const double slopeS = g.dot(s);
        const double powS = slopeS < 0.0 ? std::pow(-slopeS, o.sF) : 1.0;
        ++j;
        if (acceptTrialPoint(slopeS, thetaT, powS, j, filterAccepted, fk, thetak, feasibleNow, filter, switchRef))
          return SQCommon::SUCCESS;
        // Goes on only while a correction cuts the violation enough: with kappaSoc = 0.99 and a
        // violation of 0.02 the next must be at most 0.0198.
        if (ref < thetaT || j >= o.secondOrderCorrections) break;
      }
    }
    alpha *= o.alphaReduceFactor;
    // If no trial has passed the filter, the search may end before alphaMin. With the defaults
    // that is below 0.01 / 1e4 = 1e-6, which halving from 1 reaches at the 20th reduction.
    if (alpha < alphaMin || (!filterAccepted && o.gammaAlpha > alpha * o.thetaMax)) {
      if (logs(logger_, LoggingLevelEnum::Trace, loggerData_))
        logTrace(logger_, loggerData_, qv::toolbox::text::classicFormat("FRP alpha=%1% (%2%)") % alpha % alphaMin);
      // When d points uphill at a feasible base, the opposite direction is searched instead. The
      // flag allows this once per call, otherwise the search could flip back and forth.
      if (feasibleNow && !reversed && slope >= kDescentAccuracy) {
        logWarning(logger_, loggerData_,
                   qv::toolbox::text::classicFormat(
                       "Backtracking failed in feasible point: alpha=%1%(%2%, %3%),accepted=%4%.") %
                       alpha % alphaMin % (o.gammaAlpha / o.thetaMax) % filterAccepted,
                   manager_);
        reversed = true;
        d = -d;
        g = *adapter_->objectiveGradient();
        slope = g.dot(d);
        slopePow = slope < 0.0 ? std::pow(-slope, o.sF) : 1.0;
        // The minimal step depends on the slope and must be derived anew. Without descent kFltMax
        // takes the slope term out of the minimum.
        alphaMin = std::max(
            kFloatEpsilon, o.gammaAlpha * std::min({switchRef / slopePow,
                                                    slope < 0.0 ? o.gammaF * thetak / -slope : kFltMax, o.gammaTheta}));
        alpha = std::min(1.0, o.thetaMax * lastStepNorm_ / d.norm());
      } else {
        logWarning(logger_, loggerData_, "Backtracking couldn't improve current point.", manager_);
        // Giving up records the margin in the filter.
        filter.update(std::vector<double>{filterMargin_[0], filterMargin_[1]});
        return SQCommon::NO_CHANGE;
      }
    }
    // The next trial.
    while (!evaluateTrialPoint(*adapter_->currentPoint() + alpha * d)) {
      alpha /= 2.0;
      if (alpha < alphaMin) {
        logDebug(logger_, loggerData_, "Severe NaN/Inf problem detected setting coordinate!");
        return SQCommon::NAN_INF_PROBLEM;
      }
    }
    ++trials;
  }
}

// Runs a nested constraint-satisfaction solve from the current point and leaves the restored point
// in point_, objective_ and constraints_. status is SUCCESS only then; the failure branches put
// the adapter back and report why.
void SQ2P::restoreFeasibility(EnumWrapper<OptimizerStatusEnum>& status, Filter& filter) {
  // The nested solve works on the adapter beneath this one, so the whole design is kept in order
  // to return to it.
  const DesignArchiveEntry snapshot(
      *adapter_->currentPoint(), Eigen::VectorXd::Constant(1, adapter_->currentObjectiveValue()),
      constraintsCount_ > 0 ? Eigen::VectorXd(*adapter_->constraintsValues()) : Eigen::VectorXd());
  status = SUCCESS;
  const LoggerDataPtr child = loggerData_ ? LoggerData::create(loggerData_) : nullptr;
  logDebug(logger_, loggerData_, "In feasibility restoration phase.");
  auto details = std::make_shared<OptimizationProblemDetails>(options_, convergence_, child);
  if (touchedFeasible_) {
    details->setGradientToleranceIsAbsolute(true);
    details->setCoordinateTolerance(0.0);
  }
  // With a precision factor of 0.01 a tolerance of 1e-4 becomes 1e-6.
  details->setGradientTolerance(std::fabs(settings_.precisionFactor * convergence_->gradientTolerance()));
  details->setObjectiveTolerance(0.0);
  details->setGlobalPhaseIntensity(0.0);
  details->setLocalSearchRequired(true);
  details->setConstraintsTolerance(std::fabs(convergence_->constraintsTolerance()));
  OptimizationManager nested(options_, child, false, false);
  // The filter must be opened and given the margin before solveCSP receives it; its recorded
  // result is read afterwards.
  filter.open();
  filter.update(std::vector<double>{filterMargin_[0], filterMargin_[1]});
  // The constraint-satisfaction problem is the multi-objective problem under the adapter.
  auto csp = std::dynamic_pointer_cast<MOPAdapterInterface>(adapter_->underlyingAdapter());
  if (!csp) throw UnsupportedProblem("Unsupported problem (FRP)");
  csp->setCurrentPoint(*adapter_->currentPoint(), true);
  OptimizationManager::ConvergenceStatus convergence = ConvergenceStatusEnum::NEED_TO_CONTINUE;
  const EnumWrapper<OptimizerStatusEnum> frp = nested.solveCSP(csp, details, &convergence, &filter, false);
  if (frp == UNSUPPORTED_PROBLEM) throw UnsupportedProblem("Unsupported problem (FRP)");
  if (logs(logger_, LoggingLevelEnum::Debug, loggerData_))
    logDebug(logger_, loggerData_, qv::toolbox::text::classicFormat("FRP status %1%.") % frp.toString());
  const Eigen::VectorXd reached = *csp->currentPoint();
  // Feasibility is judged by this solver's own test on freshly evaluated constraints, not by the
  // nested status.
  const auto reachedFeasible = [&] {
    Eigen::VectorXd c(constraintsCount_);
    if (constraintsCount_ > 0) adapter_->evaluateConstraints(reached, c);
    return feasible(c);
  };
  switch (frp.value()) {
    case INFEASIBLE_PROBLEM:
    case INVALID_PROBLEM:
    case INTERNAL_ERROR:
    case INVALID_OPTION:
    case USER_TERMINATED:
    case NAN_INF_PROBLEM:
      status = frp;
      adapter_->setCurrentDesign(snapshot);
      return;
    case IMPROVED:
    case NO_CHANGE:
      // The nested solve ended by itself but still violates the constraints, so the problem is
      // reported infeasible.
      if (!reachedFeasible()) {
        status = INFEASIBLE_PROBLEM;
        adapter_->setCurrentDesign(snapshot);
        return;
      }
      break;
    case MAXIMAL_ITERATIONS_REACHED:
      // Running out of iterations proves nothing, so this status is kept apart from
      // INFEASIBLE_PROBLEM.
      if (!reachedFeasible()) {
        logWarning(logger_, loggerData_, "Can not restore feasibility. No proof of infeasibility.", manager_);
        status = MAXIMAL_ITERATIONS_REACHED;
        adapter_->setCurrentDesign(snapshot);
        return;
      }
      break;
    default:
      break;
  }
  Eigen::VectorXd x, c;
  // A point recorded by the filter is preferred, as it comes with its constraints and objective;
  // otherwise the final point of the nested solve is evaluated.
  if (filter.result(x, c)) {
    point_ = x;
    constraints_ = c;
    objective_ = filter.recordedObjective();
  } else if (!evaluateTrialPoint(reached)) {
    throw Exception("Should not happen!");
  }
  // The adapter returns to the old design on success too, so the restored point lives only in the
  // working state, just like a step accepted by correctStep.
  adapter_->setCurrentDesign(snapshot);
  status = SUCCESS;
}

}  // namespace qx::opt
