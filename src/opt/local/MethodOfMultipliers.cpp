/*
 * Minimizes a constrained objective by repeated solves of an augmented Lagrangian, steering them
 * with one set of working tolerances and a penalty μ. solve wraps the problem and hands it to
 * solveAugmented, whose loop calls solveSubproblem, measures the constraint violation and the
 * projected gradient, and picks one of four ways on: accept, tighten after a multiplier update,
 * relax after a penalty reduction, or shift the point. The adapter holds the point, the
 * multipliers and μ between rounds, so every solve starts where the last one stopped. The penalty
 * has to be initialized before the multipliers are estimated, and the scales of the tolerances are
 * fixed once from that first μ.
 */
#include "opt/local/MethodOfMultipliers.h"

#include "opt/common/LoggerManager.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionValidator.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/manager/OptimizationManager.h"
#include "opt/nlp/NLPaLagAdapter.h"
#include "opt/solverapi/Convergence.h"
#include "opt/solverapi/OptimizationProblemDetails.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

namespace qx::opt {

namespace {

const std::string kPrefix = "/Algorithms/MethodOfMultipliers/";
constexpr double kZero = 2.220446049250313e-12;

// The fixed constants of the method.
constexpr double kBarrierReduction = 0.1;
// Caps μ wherever it is raised to a power, so each factor stays below 1 even when the initial μ is
// large: μ = 1000 still gives u = 0.1.
constexpr double kBarrierCap = 0.1;
// Exponents of u for a fresh set of tolerances. At u = 0.01 the constraint factor is 0.01^0.1 =
// 0.63 while the objective factor is 0.0001, so the constraint tolerance follows μ far more slowly
// than the others.
constexpr double kRelaxC = 0.1, kRelaxG = 1.0, kRelaxX = 1.0, kRelaxF = 2.0;
// Exponents for the factors multiplied onto the current tolerances after a multiplier update. They
// accumulate over successive updates, unlike the relaxing ones, which start again from the scales.
constexpr double kTightenC = 0.9, kTightenG = 1.0, kTightenX = 1.0, kTightenF = 2.0;

// Equality with a slack that is relative for large values and absolute near 0. With a floor of
// 1e-6 the slack is about 2.2e-12, so a tolerance that differs from its floor by rounding still
// counts as having reached it.
bool atFloor(double value, double floor) {
  return std::abs(value - floor) <= (std::min(std::abs(floor), std::abs(value)) + 1.0) * kZero;
}

// Eigen's maxCoeff needs at least one coefficient, so an empty vector is answered with 0 here.
double largestMagnitude(const Eigen::VectorXd& v) { return v.size() > 0 ? v.cwiseAbs().maxCoeff() : 0.0; }

// One tolerance each for constraints (c), gradient (g), coordinates (x) and objective (f). The
// same struct carries the working values, their floors and their scales.
struct Tolerances {
  double c = 0.0, g = 0.0, x = 0.0, f = 0.0;
};

// The tolerances relaxed from u = min(0.1, μ) with the fixed scales, never below the floors.
Tolerances relaxed(double mu, const Tolerances& scales, const Tolerances& floors) {
  // With μ = 0.01 and a constraint scale of 0.126 the constraint tolerance becomes 0.126 * 0.63 =
  // 0.079, unless its floor is higher.
  const double u = std::min(kBarrierCap, mu);
  return {std::max(scales.c * std::pow(u, kRelaxC), floors.c), std::max(scales.g * std::pow(u, kRelaxG), floors.g),
          std::max(scales.x * std::pow(u, kRelaxX), floors.x), std::max(scales.f * std::pow(u, kRelaxF), floors.f)};
}

// Statuses that a smaller penalty, new multipliers or a random shift are not tried against: the
// loop hands them to the caller unchanged, together with the convergence status.
bool endsTheMethod(OptimizerStatusEnum s) {
  return s == INVALID_PROBLEM || s == INTERNAL_ERROR || s == INVALID_OPTION || s == USER_TERMINATED;
}

// The sub-problem's iteration limit doubled in 64 bits, saturated.
int64_t doubled(int64_t limit) {
  // Comparing with half the range before multiplying avoids signed overflow, which would be
  // undefined behaviour.
  const int64_t cap = std::numeric_limits<int64_t>::max() / 2;
  return limit >= cap ? std::numeric_limits<int64_t>::max() : 2 * limit;
}

}  // namespace

MethodOfMultipliers::MethodOfMultipliers(std::shared_ptr<OptionsList> options) : LocalSolverFrame(std::move(options)) {}

MethodOfMultipliers::~MethodOfMultipliers() = default;

// The defaults work together: a sub-problem limit of 100 can double to 200, 400 and 800 before the
// maximum stops it.
void MethodOfMultipliers::registerOptions(Registry& registry) {
  registry
      .registerOption<int>(kPrefix + "unlp_solver_iterations", 100,
                           std::make_shared<BoundedOptionValidator>(1, 100000, false, false))
      ->setDescription("Number of iterations UNLP solver will try to perform initially.");
  registry
      .registerOption<int>(kPrefix + "unlp_solver_maximal_iterations", 800,
                           std::make_shared<BoundedOptionValidator>(100, 2147483647, false, false))
      ->setDescription("Maximum number of iterations UNLP solver can ever perform.");
  // Has no validator, and a negative value turns this check off in solveAugmented.
  registry.registerOption<int>(kPrefix + "maximal_no_change_counter", 25)
      ->setDescription("Termination is enforced when we see this many NO_CHANGE statuses and at minimal tolerances");
  // Sets how far μ may fall. The product with the constraint floor is further divided by the size
  // of the starting Lagrangian in solveAugmented.
  registry
      .registerOption<double>(kPrefix + "minimal_mu_scaling", 0.001,
                              std::make_shared<BoundedOptionValidator>(0.0, 1.0, true, false))
      ->setDescription("Minimal barrier is this number times required constraints tolerance");
  registry
      .registerOption<double>(kPrefix + "initial_mu_scaling", 1.0,
                              std::make_shared<BoundedOptionValidator>(1e-05, 100000.0, false, false))
      ->setDescription(
          "Initial mu guess rescaling: the larger this factor is the larger initial mu will be (apart from min/max "
          "bounds).");
  registry
      .registerOption<double>(kPrefix + "initial_mu_minimal", 1.0,
                              std::make_shared<BoundedOptionValidator>(1e-05, 100000.0, false, false))
      ->setDescription("Minimal allowed value of initial mu guess.");
  registry
      .registerOption<double>(kPrefix + "initial_mu_maximal", 1000.0,
                              std::make_shared<BoundedOptionValidator>(1e-05, 100000.0, false, false))
      ->setDescription("Maximal allowed value of initial mu guess.");
}

EnumWrapper<LinearityTypeEnum> MethodOfMultipliers::minimalConstraintsLinearity() const {
  return ExternalUserProblemEnums::LINEAR;
}
EnumWrapper<LinearityTypeEnum> MethodOfMultipliers::maximalConstraintsLinearity() const {
  return ExternalUserProblemEnums::GENERIC;
}
// Gradients may be missing: the run then sets its gradient tolerance to 0 and relies on the
// coordinate and objective tolerances to converge.
EnumWrapper<GradientRequirementsEnum> MethodOfMultipliers::constraintsGradientsRequirements() const {
  return GradientRequirementsEnum::OPTIONAL;
}

SolveResult MethodOfMultipliers::solve(SolveResult& result, std::shared_ptr<NLPAdapterInterface> adapter,
                                       std::shared_ptr<const Convergence> convergence,
                                       OptimizationManagerInterface* manager) {
  // The wrapper takes over this function's reference to the problem's adapter and is itself
  // dropped on return, so whatever it has to hand down must be passed on before that.
  auto augmented = std::make_shared<NLPaLagAdapter>(options_, std::move(adapter));
  solveAugmented(result, augmented, convergence, manager);
  augmented->pushStateDown();
  augmented->propagateFrameTrust();
  return result;
}

EnumWrapper<OptimizerStatusEnum> MethodOfMultipliers::solveSubproblem(
    const std::shared_ptr<NLPaLagAdapter>& adapter, std::shared_ptr<OptimizationProblemDetails> details,
    const LoggerDataPtr& data, EnumWrapper<ConvergenceStatusEnum>& kind) {
  // The nested manager logs through a child of the caller's context when there is one and gets a
  // null context otherwise.
  OptimizationManager nested(options_, data ? LoggerData::create(data) : nullptr, false, false);
  // Starts as NEED_TO_CONTINUE, so a solve that reports no convergence status cannot be mistaken
  // for a converged one.
  OptimizationManager::ConvergenceStatus status = ConvergenceStatusEnum::NEED_TO_CONTINUE;
  const EnumWrapper<OptimizerStatusEnum> s = nested.solveNLP(adapter, std::move(details), &status, false, nullptr);
  kind = status;
  return s;
}

SolveResult MethodOfMultipliers::solveAugmented(SolveResult& result, const std::shared_ptr<NLPaLagAdapter>& adapter,
                                                const std::shared_ptr<const Convergence>& convergence,
                                                OptimizationManagerInterface* manager) {
  NLPaLagAdapter& A = *adapter;
  const LoggerPtr logger = LoggerManager::getLogger(LoggingFacilityEnum::MethodOfMultipliers);
  const LoggerDataPtr data = solverframe::loggerData(manager, A);
  const bool trace = logger->isEnabled(LoggingLevelEnum::Trace, data);
  // The messages of every iteration are formatted only when they are written.
  const bool info = logger->isEnabled(LoggingLevelEnum::Info, data);
  const bool debug = logger->isEnabled(LoggingLevelEnum::Debug, data);
  const solverframe::Scalings scalings = solverframe::collectScalings(A, logger, data, LoggingLevelEnum::Trace);
  const bool hasGradient = A.hasObjectiveGradient();
  // Framed gradients come with a trust value; they skip the early exit below and need the frame
  // restored at the end.
  const bool framed = hasGradient && A.hasFramedObjectiveGradient();
  solverframe::FramedGradientRecord record;

  // Floors of the four tolerances.
  double tmin = 0.0;
  // Takes the smallest of all upper and lower constraint tolerances. Without multipliers, or when
  // either list is empty, it stays 0, and so does the constraint floor.
  if (A.multipliersNumber() > 0) {
    const Eigen::VectorXd& tu = *A.underlying()->constraintsUpperTolerances();
    const Eigen::VectorXd& tl = *A.underlying()->constraintsLowerTolerances();
    tmin = std::min(tu.size() > 0 ? tu.minCoeff() : 0.0, tl.size() > 0 ? tl.minCoeff() : 0.0);
  }
  Tolerances floors;
  floors.c = tmin * convergence->constraintsTolerance();
  // Without a gradient this floor is 0 whatever the caller asked for, so a positive gradient
  // tolerance alone does not prevent the exception below.
  floors.g = hasGradient ? convergence->gradientTolerance() : 0.0;
  floors.x = convergence->coordinateTolerance();
  floors.f = convergence->objectiveTolerance();
  if (floors.g == 0.0 && floors.x == 0.0 && floors.f == 0.0)
    throw InvalidProblem("All tolerances vanish, will never converge!");

  // Runs at the start and again after every random shift. The multipliers are estimated after the
  // penalty because the estimate is made for the penalty then in force.
  const auto initializePenalty = [&] {
    A.initializePenalty(options_->getDouble(kPrefix + "initial_mu_scaling"),
                        options_->getDouble(kPrefix + "initial_mu_minimal"),
                        options_->getDouble(kPrefix + "initial_mu_maximal"));
    A.estimateMultipliers();
  };
  initializePenalty();
  double mu = A.penalty();
  const double u0 = std::min(kBarrierCap, mu);
  Tolerances scales;
  // Dividing by the same power that relaxed multiplies by makes the first tolerance equal u0: for
  // μ = 1, u0 = 0.1, the scale is 0.1 / 0.794 = 0.126 and the tolerance 0.126 * 0.794 = 0.1.
  scales.c = u0 / std::pow(u0, kRelaxC);
  scales.g = hasGradient ? u0 / std::pow(u0, kRelaxG) : 0.0;
  // With a gradient the coordinate and objective scales are the floors themselves, and u is at
  // most 0.1, so both tolerances sit at their floors for the whole run and the gradient tolerance
  // does the steering. Without one they start at u0 and u0 squared, for example 0.1 and 0.01.
  scales.x = hasGradient ? floors.x : u0 / std::pow(u0, kRelaxX);
  scales.f = hasGradient ? floors.f : (u0 / std::pow(u0, kRelaxX)) * (u0 / std::pow(u0, kRelaxX));
  const double L0 = A.currentObjectiveValue();
  // The lowest μ allowed. With a constraint floor of 1e-6 and a scaling of 0.001 the numerator is
  // 1e-9, and a starting Lagrangian of 100 brings it to 1e-11. It is not recomputed after a random
  // shift.
  const double muMin = std::max(options_->getDouble(kPrefix + "minimal_mu_scaling") * floors.c, 2.220446049250313e-12) /
                       std::max(1.0, std::abs(L0));

  // Stands if the loop body never runs.
  result = {MAXIMAL_ITERATIONS_REACHED, ConvergenceStatusEnum::NEED_TO_CONTINUE};
  int disturbances = 0;
  int64_t limit = options_->getInt(kPrefix + "unlp_solver_iterations");
  int64_t cap = options_->getInt(kPrefix + "unlp_solver_maximal_iterations");
  {
    const auto flavor = convergence->problemFlavor().value();
    // For these flavors outside budget mode the limit may not grow: the first sub-problem to hit
    // it leads straight to a disturbance.
    if (!convergence->budgetMode() && (flavor == OptimizationProblemFlavorEnum::QN_DESCENT ||
                                       flavor == OptimizationProblemFlavorEnum::LINEAR_RELAXATION_PROBLEM ||
                                       flavor == OptimizationProblemFlavorEnum::QUADRATIC_RELAXATION_PROBLEM ||
                                       flavor == OptimizationProblemFlavorEnum::PI_INTERNAL_AUXILIARY_PROBLEM ||
                                       flavor == OptimizationProblemFlavorEnum::QFT_INTERNAL_AUXILIARY_PROBLEM))
      cap = limit;
  }

  // The projected gradient of L at the current point.
  const auto projected = [&](double tolerance) { return solverframe::projectedGradient(A, tolerance); };

  double violation = A.constraintsViolation(true);
  double gradientNorm = kOptimizerInfinity;
  // A feasible start that already meets the gradient criterion returns without a sub-problem.
  // Framed gradients are excluded, so this return has no frame to restore.
  if (violation <= convergence->constraintsTolerance() && hasGradient && !framed) {
    const Eigen::VectorXd g = projected(-1.0);
    gradientNorm = largestMagnitude(g.cwiseProduct(scalings.coordinates) * scalings.objective);
    if (solverframe::gradientConverged(*convergence, g, scalings, A.currentObjectiveValue(), *A.currentPoint())) {
      logInfo(logger, data, "Already at minimum - nothing to do");
      result = {NO_CHANGE, ConvergenceStatusEnum::SMALL_GRADIENT};
      return result;
    }
  }
  // From here on the violation is the other measure, compared with the working constraint
  // tolerance; the measure taken with true is the one compared with the caller's own tolerance.
  violation = A.constraintsViolation(false);
  // A copy, since the adapter's point moves; it stays the reference for the size of every later
  // shift.
  const Eigen::VectorXd x0 = *A.currentPoint();
  const int noChangeLimit = options_->getInt(kPrefix + "maximal_no_change_counter");
  int noChange = 0;
  Tolerances omega = relaxed(u0, scales, floors);

  const int R = convergence->maximalIterations(A.dimension());
  EnumWrapper<OptimizerStatusEnum> s = MAXIMAL_ITERATIONS_REACHED;
  EnumWrapper<ConvergenceStatusEnum> kind = ConvergenceStatusEnum::NEED_TO_CONTINUE;
  int k = 0;
  for (; k < R; ++k) {
    // Asked before each sub-problem. A refusal ends the run with USER_TERMINATED, which the final
    // status rules leave alone.
    if (!A.submitQuery(manager, nullptr, false)) {
      result.first = USER_TERMINATED;
      break;
    }
    mu = A.penalty();
    if (trace) {
      qv::toolbox::text::ClassicStringStream text;
      text << "\n mu = " << mu << "  omega_c = " << omega.c << "  omega_g = " << omega.g << "  omega_x = " << omega.x
           << "  omega_f = " << omega.f << "\n"
           << A << "\n";
      logTrace(logger, data, text.str());
    }
    // Copied before the solve so that the length of the step can be measured afterwards.
    const Eigen::VectorXd xk = *A.currentPoint();
    auto details = std::make_shared<OptimizationProblemDetails>(options_, convergence, data);
    details->setGradientTolerance(std::abs(omega.g));
    details->setCoordinateTolerance(std::abs(omega.x));
    details->setObjectiveTolerance(std::abs(omega.f));
    details->setMaximalIterations(static_cast<int>(std::min<int64_t>(limit, std::numeric_limits<int>::max())));
    // The sub-problem is a purely local solve from the current point; multipliers and penalty are
    // adjusted out here, so a global phase would lose the warm start.
    details->setGlobalPhaseIntensity(0.0);
    details->setLocalSearchRequired(true);
    details->setBudgetMode(false);
    kind = ConvergenceStatusEnum::NEED_TO_CONTINUE;
    s = solveSubproblem(adapter, details, data, kind);
    if (s == UNSUPPORTED_PROBLEM) throw UnsupportedProblem("Unsupported UNLP (MoM)");

    violation = A.constraintsViolation(false);
    Eigen::VectorXd g;
    if (hasGradient) {
      // Framed gradients are projected with the current trust as tolerance, others with -1. The
      // vector is kept because the acceptance test below checks it again.
      g = projected(framed ? A.frameTrust() : -1.0);
      gradientNorm = largestMagnitude(g);
    }
    if (endsTheMethod(s.value())) {
      result = {s, kind};
      break;
    }
    const double value = A.currentObjectiveValue();
    if (info && hasGradient) {
      logInfo(logger, data,
              qv::toolbox::text::classicFormat("iter %1%,  mu %2%,  L %3%,   |c| %4%,   |Pg| %5%") % k % mu % value %
                  violation % gradientNorm);
    } else if (info) {
      logInfo(logger, data,
              qv::toolbox::text::classicFormat("iter %1%,  mu %2%,  L %3%,   |c| %4%") % k % mu % value % violation);
    }
    if (debug)
      logDebug(logger, data,
               qv::toolbox::text::classicFormat("UNLP optimization status %1% [convergence %2%]") % s.toString() %
                   kind.toString());
    // Must precede the frame reset, so that the norm is recorded with the trust it was computed
    // under.
    if (framed) record.update(gradientNorm, A.frameTrust());
    {
      const Eigen::VectorXd& x = *A.currentPoint();
      // The new frame follows the relative length of the last step: a step of 0.5 from a point of
      // norm 10 gives 0.05. The lower bound keeps it above 0 when the point did not move.
      A.resetFrame(std::max(0.00011920928955078125, (x - xk).norm() / std::max(1.0, xk.norm())), true);
    }

    bool disturb = false;
    if (s == NAN_INF_PROBLEM) {
      logInfo(logger, data, "Got NaN/Inf status, disturb problem as last resort");
      disturb = true;
    } else {
      if (s == MAXIMAL_ITERATIONS_REACHED) {
        // A solve cut off by its limit has not converged, so its convergence status is cleared and
        // cannot pass the acceptance test below.
        kind = ConvergenceStatusEnum::NEED_TO_CONTINUE;
        const int64_t next = doubled(limit);
        // With a limit of 800 and a cap of 800 the next value, 1600, is refused. The limit then
        // stays at the cap, also after the shift.
        if (next > cap) {
          logInfo(logger, data, "Cannot rise iterations limit, disturb problem as last resort");
          limit = cap;
          disturb = true;
        } else {
          limit = next;
          logInfo(logger, data, "Small iterations limit [increased]");
        }
      }
      // Written as a negation so that a NaN violation counts as large and can never be accepted.
      if (!disturb && !(omega.c >= violation)) {
        // Large constraints.
        if (kind == ConvergenceStatusEnum::NEED_TO_CONTINUE) {
          // The limit has just been raised, so the same sub-problem goes on from the point
          // reached, with μ, multipliers and tolerances unchanged.
          if (s == MAXIMAL_ITERATIONS_REACHED) continue;
          logDebug(logger, data, "Don't know, disturb problem as last resort");
          disturb = true;
        } else {
          if (debug)
            logDebug(logger, data,
                     qv::toolbox::text::classicFormat("Large constraints, UNLP solver converged with %1%") %
                         kind.toString());
          // The sub-problem converged but the constraints are still too large, so they need more
          // weight; once μ is at its minimum there is none left to give.
          if (mu <= muMin) {
            logDebug(logger, data, "Cannot reduce barrier, disturb problem as last resort");
            disturb = true;
          } else {
            logDebug(logger, data, "Reducing barrier, relax tolerances");
            // From μ = 1 this gives 0.1, then 0.01, and so on down to the minimum.
            A.setPenalty(std::max(muMin, kBarrierReduction * mu));
            const double L = A.currentObjectiveValue();
            // The smaller μ may push the Lagrangian or its gradient out of range at the current
            // point, so both are tested before the reduction is kept. The qualified call runs the
            // base class's check, bypassing any override.
            bool valid = A.AdapterConstraintsInterface::isStateValid(true) && std::isfinite(L) &&
                         std::abs(L) <= kOptimizerInfinity;
            if (valid && hasGradient) {
              const ConstVectorPtr gradient = A.objectiveGradient();
              valid = Numerics::isFinite(gradient->data(), static_cast<int>(gradient->size()));
            }
            if (valid) {
              omega = relaxed(A.penalty(), scales, floors);
              continue;
            }
            logDebug(logger, data, "Barrier could not be reduced!");
            // Puts back the last μ that worked, which remains in force if no attempts to disturb
            // are left.
            A.setPenalty(mu);
            disturb = true;
          }
        }
      } else if (!disturb) {
        // Small constraints: accepted, or the multipliers are updated.
        if (A.constraintsViolation(true) <= convergence->constraintsTolerance()) {
          // A small gradient is checked again against the caller's criterion, because the
          // sub-problem may have stopped at a looser tolerance. For the other two kinds the
          // working tolerance must have reached its floor; exact comparison works, as std::max
          // returns the floor itself.
          const bool accepted = (kind == ConvergenceStatusEnum::SMALL_GRADIENT && hasGradient &&
                                 solverframe::gradientConverged(*convergence, g, scalings, value, *A.currentPoint())) ||
                                (kind == ConvergenceStatusEnum::SAME_COORDINATE && omega.x == floors.x) ||
                                (kind == ConvergenceStatusEnum::SAME_OBJECTIVE && omega.f == floors.f);
          if (accepted) {
            logDebug(logger, data,
                     qv::toolbox::text::classicFormat("Constraints reduced, UNLP solver converged with %1%") %
                         kind.toString());
            result = {SUCCESS, kind};
            break;
          }
        }
        // The update runs in every case; its failure matters only once the constraint tolerance is
        // at its floor. Before that, tightening alone can still change the next sub-problem.
        if (!A.updateMultipliers() && atFloor(omega.c, floors.c)) {
          logDebug(logger, data, "Cannot update multipliers, disturb problem as last resort");
          disturb = true;
        } else {
          logDebug(logger, data, "Updating multipliers, tighten tolerances");
          const double u = std::min(kBarrierCap, A.penalty());
          // For μ = 0.1 and a constraint tolerance of 0.1 the next one is 0.1 * 0.1^0.9 = 0.0126,
          // while a gradient tolerance of 0.1 drops to 0.01.
          omega.c = std::max(omega.c * std::pow(u, kTightenC), floors.c);
          omega.g = std::max(omega.g * std::pow(u, kTightenG), floors.g);
          omega.x = std::max(omega.x * std::pow(u, kTightenX), floors.x);
          omega.f = std::max(omega.f * std::pow(u, kTightenF), floors.f);
          if (noChangeLimit >= 0 && s == NO_CHANGE && atFloor(omega.c, floors.c) && atFloor(omega.g, floors.g) &&
              atFloor(omega.x, floors.x) && atFloor(omega.f, floors.f)) {
            // The old count is compared, so a limit of 25 lets 25 such rounds pass and disturbs on
            // the 26th.
            if (noChange++ >= noChangeLimit) {
              logDebug(logger, data,
                       "Multipliers update is inefficient, seeing NO_CHANGE at minimal tolerances -> disturb the "
                       "problem!");
              disturb = true;
            }
          } else {
            noChange = 0;
          }
        }
      }
    }
    if (!disturb) continue;

    // Disturbance.
    if (disturbances >= convergence->maximalAmendAttempts()) {
      result = {s, kind};
      break;
    }
    ++disturbances;
    const Eigen::VectorXd& x = *A.currentPoint();
    // Grows with the number of attempts and with the drift from the start: the third attempt at a
    // relative distance of 2 uses 6, and a point that hardly moved uses 3.
    const double amplitude = std::max(1.0, (x - x0).norm() / std::max(1.0, x0.norm())) * disturbances;
    if (!A.tryRandomShift(amplitude)) {
      result = {NAN_INF_PROBLEM, kind};
      break;
    }
    // Frame, gradient record, penalty, multipliers and tolerances belong to the old point and
    // start afresh. The iteration count, the raised sub-problem limit and the tolerance scales
    // carry over.
    A.resetFrame(-1.0, false);
    record = solverframe::FramedGradientRecord();
    initializePenalty();
    omega = relaxed(A.penalty(), scales, floors);
    logDebug(logger, data,
             qv::toolbox::text::classicFormat("\nPROBLEM HAD BEEN DISTURBED [%1% out of %2%]") % disturbances %
                 convergence->maximalAmendAttempts());
  }

  const OptimizerStatusEnum status = result.first.value();
  if (status != INVALID_PROBLEM && status != INTERNAL_ERROR && status != INVALID_OPTION && status != USER_TERMINATED &&
      status != NAN_INF_PROBLEM) {
    // The order matters: an exhausted loop wins over everything else, then a run without
    // convergence becomes IMPROVED, and a converged one is called infeasible if the caller's
    // constraint tolerance is not met.
    if (k >= R) {
      result.first = MAXIMAL_ITERATIONS_REACHED;
    } else if (result.second == ConvergenceStatusEnum::NEED_TO_CONTINUE) {
      result.first = IMPROVED;
    } else if (A.constraintsViolation(true) > convergence->constraintsTolerance()) {
      result.first = INFEASIBLE_PROBLEM;
    }
  }
  if (hasGradient) {
    logInfo(logger, data,
            qv::toolbox::text::classicFormat(
                "FINISHED NLP optimization with %1% [convergence %2%] and %3% iterations [|c|=%4%, |PL|=%5%]") %
                result.first.toString() % result.second.toString() % (k + 1) % violation % gradientNorm);
  } else {
    logInfo(logger, data,
            qv::toolbox::text::classicFormat(
                "FINISHED NLP optimization with %1% [convergence %2%] and %3% iterations [|c|=%4%]") %
                result.first.toString() % result.second.toString() % (k + 1) % violation);
  }
  // Done last, after the final constraint check has used the adapter as the loop left it.
  if (framed) record.restoreFrame(A);
  return result;
}

}  // namespace qx::opt
