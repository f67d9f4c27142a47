/*
 * Minimises several objectives at once, under bounds and constraints, by repeated common descent
 * directions and line searches. solveMOP enters run, which gets a feasible start from a nested CSP
 * solve where needed and then loops: a steepest descent direction, a quasi-Newton one in its place
 * when the Hessian updates allow it, lineSearch along the result, convergence tests, and a Hessian
 * update or reset. The adapter holds the shared state and lineSearch moves it, so run copies the
 * values and gradients it needs from the old point beforehand. Apparent convergence first leads to
 * smaller constraint regulators or a smaller frame trust, and ends the run when neither is left to
 * reduce.
 */
#include "opt/local/MOPDescent.h"

#include "opt/common/LoggerManager.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionValidator.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/local/FeasibleDirections.h"
#include "opt/manager/OptimizationManager.h"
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

const std::string kPrefix = "/Algorithms/MOPDescent/";
const std::string kFD = "/Algorithms/FeasibleDirections/";
const std::string kAdapters = "/Adapters/";
// kZero decides equality and vanishing values; kSmall is the coarser floor for step lengths,
// slopes and ratios.
constexpr double kZero = 2.220446049250313e-12;
constexpr double kSmall = 1.1920928955078125e-07;
// A constraint bound of this magnitude counts as absent. It also starts the minima over step
// lengths, which keeps them finite.
constexpr double kInf = 3.4028234663852886e38;
using Descent = DescentDirection::DescentStatusEnum;
using LS = LineSearchInterface::LineSearchStatusEnum;

// The size check matters because maxCoeff may not be called on an empty vector; an empty vector
// has norm 0.
double normInf(const Eigen::VectorXd& v) { return v.size() > 0 ? v.cwiseAbs().maxCoeff() : 0.0; }
// The tolerance is relative to the smaller magnitude, and the added 1 makes it absolute near zero,
// so near(x, 0) means |x| <= kZero.
bool near(double a, double b) { return std::abs(a - b) <= kZero * (1.0 + std::min(std::abs(a), std::abs(b))); }
bool infinite(double v) { return std::abs(std::abs(v) - kInf) <= kZero * (1.0 + std::min(kInf, std::abs(v))); }
bool finite(const Eigen::VectorXd& v) { return Numerics::isFinite(v.data(), int(v.size())); }

// After these outcomes of a nested CSP solve the callers test the feasibility of the point
// themselves and let that decide the status. Other outcomes, such as a user termination, are
// passed on as they are.
bool isRestorable(OptimizerStatusEnum s) {
  return s == SUCCESS || s == IMPROVED || s == NO_CHANGE || s == INFEASIBLE_PROBLEM || s == MAXIMAL_ITERATIONS_REACHED;
}

std::shared_ptr<BoundedOptionValidator> bounded(double lo, double hi, bool loClosed, bool hiClosed) {
  return std::make_shared<BoundedOptionValidator>(lo, hi, loClosed, hiClosed);
}

// Directional derivatives, one per row of G. An empty or mismatched matrix gives zeros of the row
// count, so callers can index the result by row without a check.
Eigen::VectorXd product(const GradientMatrix& G, const Eigen::VectorXd& d) {
  if (G.rows() == 0 || G.cols() != d.size()) return Eigen::VectorXd::Zero(G.rows());
  return G * d;
}

const char* lsName(LS s) { return MOPDescent::LineSearchStatus(s).toString(); }

void tagCurrent(MOPAdapterInterface& adapter) {
  DesignTag tag;
  tag.words = {0, 1, 0, 0};
  adapter.tagCurrentDesign(tag);
}

// Without options the fallback is returned, so the fallbacks in the constructor have to agree with
// the defaults in registerOptions.
template <typename T>
T read(const std::shared_ptr<OptionsList>& options, const std::string& name, T fallback) {
  return options ? options->getValue<T>(name) : fallback;
}

}  // namespace

MOPDescentTerminatorInterface::~MOPDescentTerminatorInterface() = default;

// The registered defaults stand when the solver is made without options (the factory's probe).
MOPDescent::MOPDescent(std::shared_ptr<OptionsList> options)
    : LocalSolverFrame(std::move(options)),
      thetaExtrapolate_(read(options_, kPrefix + "theta_extrapolate", 4.0)),
      epsilonGoldstein_(read(options_, kPrefix + "epsilon_Goldstein", 0.8)),
      epsilonArmijo_(read(options_, kPrefix + "epsilon_Armijo", 0.1)),
      constrainedEpsilonArmijo_(read(options_, kPrefix + "constrained_epsilon_Armijo", 0.001)),
      backtrackFactor_(read(options_, kPrefix + "backtrack_factor", 0.1)),
      qnAllowed_(read(options_, kPrefix + "QN_allowed", true)),
      bfgsResetPeriod_(read(options_, kFD + "bfgs_reset_period", 2)),
      bfgsResetWindow_(read(options_, kFD + "bfgs_reset_window", 0.001)),
      maximumIterationCount_(read(options_, kPrefix + "maximum_iteration_count", 12)),
      logger_(LoggerManager::getLogger(LoggingFacilityEnum::MOPDescent)),
      descentDirection_(options_ ? std::make_shared<DescentDirection>(options_, false) : nullptr),
      tangentDirection_(std::make_shared<TangentDirection>(options_)) {}

MOPDescent::~MOPDescent() = default;

// The open and closed ends of the ranges matter to the line search: theta_extrapolate above 1
// makes extrapolation advance, and backtrack_factor strictly between 0 and 1 makes (1 - factor) *
// alpha a real reduction. The bfgs_reset options that the constructor reads carry the
// FeasibleDirections prefix and are not registered here.
void MOPDescent::registerOptions(Registry& registry) {
  registry.registerOption<double>(kPrefix + "theta_extrapolate", 4.0, bounded(1.0, 100000.0, false, true))
      ->setDescription("Extrapolation factor to use in MO line search");
  // Goldstein stays above 0.5 and both Armijo parameters below it, so the window of acceptable
  // decreases between the two lines is never empty.
  registry.registerOption<double>(kPrefix + "epsilon_Goldstein", 0.8, bounded(0.5, 1.0, false, false))
      ->setDescription("Parameter governing the 'curvature' condition in 'a la Goldstein' MOP line search");
  registry.registerOption<double>(kPrefix + "epsilon_Armijo", 0.1, bounded(0.0, 0.5, false, false))
      ->setDescription("Parameter governing the 'sufficient decrease' condition in 'a la Armijo' MOP line search");
  registry.registerOption<double>(kPrefix + "constrained_epsilon_Armijo", 0.001, bounded(0.0, 0.5, false, false))
      ->setDescription(
          "Parameter governing the 'sufficient decrease' condition in constrained 'a la Armijo' MOP line search");
  registry.registerOption<double>(kPrefix + "backtrack_factor", 0.1, bounded(0.0, 1.0, false, false))
      ->setDescription("Factor ensuring sufficient window decrease in Armijo-like search");
  // Zero is allowed: the trial loop of lineSearch is then skipped altogether.
  registry.registerOption<int>(kPrefix + "maximum_iteration_count", 12, bounded(0, 50, true, true))
      ->setDescription("Maximum number of iterations in Armijo-like line search");
  registry.registerOption<bool>(kPrefix + "QN_allowed", true)
      ->setDescription("Is it allowed to use QN methods in descent construction?");
  registry.registerOption<bool>(kPrefix + "QN_allows_convergence", true)
      ->setDescription("Is it allowed to use QN descent magnitude to decide convergence?");
  registry.registerOption<double>(kPrefix + "QN_allows_convergence_factor", 0.001, bounded(0.0, 1.0, false, false))
      ->setDescription("QN-enabled gradient convergence is this factor times gradient tolerance");
  // No validator here, since run turns every value that is not positive into -1.
  registry.registerOption<double>(kPrefix + "QN_trust", -1.0)
      ->setDescription("Default trust value to use in QN descent (negative means no trust)");
  registry.registerOption<double>(kPrefix + "step_factor", 2.5, bounded(1.0, 1000.0, true, true))
      ->setDescription("Step factor to guess next line step size");
}

EnumWrapper<LinearityTypeEnum> MOPDescent::minimalConstraintsLinearity() const {
  return ExternalUserProblemEnums::LINEAR;
}
EnumWrapper<LinearityTypeEnum> MOPDescent::maximalConstraintsLinearity() const {
  return ExternalUserProblemEnums::GENERIC;
}
EnumWrapper<GradientRequirementsEnum> MOPDescent::constraintsGradientsRequirements() const {
  return GradientRequirementsEnum::REQUIRED;
}

// This solver is entered through solveMOP or run; the single-objective entry point of the base
// always throws.
SolveResult MOPDescent::solve(SolveResult& /*result*/, std::shared_ptr<NLPAdapterInterface> /*adapter*/,
                              std::shared_ptr<const Convergence> /*convergence*/,
                              OptimizationManagerInterface* /*manager*/) {
  throw Exception("Should NOT be here");
}

namespace {

// Constraint gradients are demanded only when there are constraints.
bool lacksGradients(MOPAdapterInterface& adapter) {
  return !adapter.hasObjectivesGradients() || (adapter.constraintsNumber() > 0 && !adapter.hasConstraintsGradients());
}

}  // namespace

// Returns false, leaving out to the caller, when the solver has no options or its descent builder
// currently holds no squash.
bool MOPDescent::squashedObjectivesGradients(GradientMatrix& out) {
  if (!descentDirection_) return false;
  const auto& squash = descentDirection_->threadData().squash;
  return squash && squash->copyObjectiveGradients(out);
}

// Missing gradients are reported by a warning and false, which a caller can handle, whereas a
// solver made without options throws.
bool MOPDescent::secondOrderCorrection(const std::shared_ptr<MOPAdapterInterface>& adapter, const LoggerDataPtr& data,
                                       const GradientMatrix* constraintGradients, double activeTolerance,
                                       bool secondOrder, const Eigen::VectorXd* step, bool* reduced,
                                       Eigen::VectorXd& correction) {
  if (lacksGradients(*adapter)) {
    logWarning(logger_, data, "Descent method REQUIRES gradients");
    return false;
  }
  if (!descentDirection_) throw Exception("MOPDescent made without options cannot run");
  return descentDirection_->secondOrderCorrection(adapter, data, constraintGradients, activeTolerance, secondOrder,
                                                  step, reduced, correction);
}

TangentDirection::Result MOPDescent::tangentDirection(TangentDirection::Result& out,
                                                      const std::shared_ptr<MOPAdapterInterface>& adapter,
                                                      const LoggerDataPtr& data, double tolerance, int b,
                                                      Eigen::VectorXd& direction, Eigen::VectorXd* normal) {
  if (lacksGradients(*adapter)) logWarning(logger_, data, "Descent method REQUIRES gradients");
  // Gradients kept by the squash take precedence over those of the adapter, so the tangent belongs
  // to the same reduced problem as the descent. Gc stays empty when there are no constraints.
  const std::shared_ptr<Squash> squash = descentDirection_ ? descentDirection_->threadData().squash : nullptr;
  GradientMatrix G, Gc;
  if (!squash || !squash->copyObjectiveGradients(G)) G = *adapter->objectivesGradients();
  if (adapter->constraintsNumber() > 0 && (!squash || !squash->copyConstraintGradients(Gc)))
    Gc = *adapter->constraintsGradients();
  return tangentDirection_->computeTangent(out, adapter, data, &G, &Gc, tolerance, b, direction, normal);
}

// Plain entry: no terminator and no quasi-Newton settings, so the registered options alone govern
// the run. The logging context of the manager is preferred to that of the adapter.
SolveResult MOPDescent::solveMOP(SolveResult& result, std::shared_ptr<MOPAdapterInterface> adapter,
                                 std::shared_ptr<const Convergence> convergence,
                                 OptimizationManagerInterface* manager) {
  LoggerDataPtr data = manager ? manager->loggerData() : adapter->getLoggerData();
  return run(result, adapter, convergence, manager, std::move(data), false, nullptr, nullptr);
}

DescentDirection::DescentResult MOPDescent::computeDescent(const std::shared_ptr<MOPAdapterInterface>& adapter,
                                                           const LoggerDataPtr& data, double activeTolerance, bool f1,
                                                           bool f2, bool f3, bool f4, bool f5,
                                                           Eigen::VectorXd& direction, bool& quasiNewton,
                                                           double precision, double trust, bool descentFlag) {
  // The order of arguments differs from that of this wrapper: precision and trust stand between f1
  // and f2. The descent builder is not checked for null here; run does that before its first call.
  return descentDirection_->compute(adapter, nullptr, data, activeTolerance, f1, precision, trust, f2, f3, f4, f5,
                                    &quasiNewton, &direction, descentFlag, nullptr);
}

// ---- feasibility ----

SolveResult MOPDescent::restoreFeasibility(const std::shared_ptr<MOPAdapterInterface>& adapter,
                                           const LoggerDataPtr& data, double tolerance,
                                           const std::shared_ptr<const Convergence>& convergence, double noise) {
  // A point that is feasible already returns SUCCESS at once, without touching the constraint
  // bounds or starting a nested solve.
  SolveResult result{SUCCESS, ConvergenceStatusEnum::NEED_TO_CONTINUE};
  if (adapter->isCurrentFeasible(tolerance)) return result;
  // Smooth constraints are fixed with a zero margin, others with the expected noise level. A false
  // answer means that nothing was fixed, and the nested solve then works on the ordinary
  // constraints.
  const bool imposed = adapter->fixActiveConstraints(adapter->areConstraintsSmooth() ? 0.0 : noise, tolerance);
  if (!imposed) logWarning(logger_, data, "Unable to impose feasible boundary search mode, will solve default CSP");
  auto details = std::make_shared<OptimizationProblemDetails>(options_, convergence, data);
  details->setGradientToleranceIsAbsolute(true);
  // Coordinate and objective tolerances of zero and a tiny absolute gradient tolerance keep the
  // nested solve from stopping early on small progress, because only reaching feasibility counts
  // here.
  details->setGradientTolerance(kZero);
  details->setCoordinateTolerance(0.0);
  details->setObjectiveTolerance(0.0);
  details->setGlobalPhaseIntensity(0.0);
  details->setLocalSearchRequired(true);
  details->setConstraintsTolerance(tolerance);
  details->setStrictFeasibility(false);
  details->setBudgetMode(false);
  details->setProblemFlavor(OptimizationProblemFlavorEnum::LOCAL_FEASIBILITY_RESTORATION_PROBLEM);
  {
    // Puts the constraint bounds back when the block ends, also when the nested solve throws. The
    // block closes before the feasibility test below, so that test sees the original bounds and
    // not the fixed ones.
    struct Restore {
      MOPAdapterInterface& adapter;
      bool imposed;
      ~Restore() {
        if (imposed) adapter.restoreConstraintsBounds();
      }
    } restore{*adapter, imposed};
    OptimizationManager nested(options_, data ? LoggerData::create(data) : nullptr, false, false);
    OptimizationManager::ConvergenceStatus kind = ConvergenceStatusEnum::NEED_TO_CONTINUE;
    result.first = nested.solveCSP(adapter, details, &kind, nullptr, false);
    result.second = kind;
  }
  if (result.first == UNSUPPORTED_PROBLEM) throw UnsupportedProblem("Unsupported CSP (MOPDescent)");
  // The point, not the nested status, decides: a solve that ran out of iterations at a feasible
  // point is a SUCCESS, and one that claims success at an infeasible point becomes INTERNAL_ERROR.
  if (isRestorable(result.first.value())) {
    if (adapter->isCurrentFeasible(tolerance)) {
      result.first = SUCCESS;
    } else {
      logDebug(logger_, data, "Unable to find feasible point");
      result.first = INTERNAL_ERROR;
    }
  }
  return result;
}

// True when at least one objective, taken alone, has a converged gradient after projection on the
// active bounds. run asks before and after a line search to recognise steps that bounce between
// two points.
bool MOPDescent::hasStationaryObjective(MOPAdapterInterface& adapter, const GradientMatrix& S,
                                        const Convergence& convergence) const {
  const Eigen::VectorXd F = *adapter.objectivesValues();
  // With framed gradients a bound counts as active within the frame trust; otherwise -1 is passed
  // instead of a distance.
  const auto B = adapter.currentActiveBounds(adapter.hasFramedObjectivesGradients() ? adapter.frameTrust() : -1.0);
  const double fmin = F.size() > 0 ? F.cwiseAbs().minCoeff() : 0.0;
  for (Eigen::Index i = 0; i < S.rows(); ++i) {
    Eigen::VectorXd g = Eigen::VectorXd(S.row(i).transpose());
    projectDirectionOnActiveBounds(g, B, true);
    // Values that are not finite count as stationary, which errs towards letting run stop on a
    // repeated step.
    if (!finite(g) || !finite(F) || convergence.gradientVectorConverged(g, fmin, -1.0)) return true;
  }
  return false;
}

// ---- the run ----

SolveResult MOPDescent::run(SolveResult& result, const std::shared_ptr<MOPAdapterInterface>& adapterPtr,
                            const std::shared_ptr<const Convergence>& convergence,
                            OptimizationManagerInterface* manager, LoggerDataPtr source, bool descentFlag,
                            MOPDescentTerminatorInterface* terminator, const QNSettings* settings) {
  if (!descentDirection_) throw Exception("MOPDescent made without options cannot run");
  MOPAdapterInterface& A = *adapterPtr;
  const int n = A.dimension();
  const int k = A.objectivesNumber();
  const int m = A.constraintsNumber();
  const double ctol = convergence->constraintsTolerance();
  const double gtol = convergence->gradientTolerance();
  // Running out of iterations needs no assignment after the loop, since this is the starting
  // value. Exits that set only result.first rely on the second member set here.
  result = {MAXIMAL_ITERATIONS_REACHED, ConvergenceStatusEnum::NEED_TO_CONTINUE};
  if (!source) source = manager ? manager->loggerData() : A.getLoggerData();
  // The run writes its lines with the caller's logging context itself: a derived, deeper
  // context would hide them from a caller's logger limited in depth.
  const LoggerDataPtr data = source;

  if (!A.hasObjectivesGradients() || (m >= 1 && !A.hasConstraintsGradients())) {
    logWarning(logger_, data, "MO Descent REQUIRES gradients");
    result.first = INVALID_PROBLEM;
    return result;
  }
  // Taken before any move to feasibility, so that a start which is optimal at once can be told
  // apart: NO_CHANGE if the point is still x0, SUCCESS if the feasibility solve moved it.
  const Eigen::VectorXd x0 = *A.currentPoint();
  // Framed gradients depend on the frame trust, so small descents or steps are not accepted as
  // final while the trust can still be shrunk.
  const bool framed = A.hasFramedObjectivesGradients() || (m >= 1 && A.hasFramedConstraintsGradients());

  // Scales of one stand in wherever the adapter delivers a vector of the wrong size.
  Eigen::VectorXd cs = Eigen::VectorXd::Ones(n), os = Eigen::VectorXd::Ones(k);
  {
    Eigen::VectorXd c, o;
    A.collectScaleFactors(c, o);
    if (c.size() == n) cs = c;
    if (o.size() == k) os = o;
  }
  if (logger_->isEnabled(LoggingLevelEnum::Debug, data))
    logDebug(logger_, data,
             "Coordinate scalings: " + vectorSummaryString(cs) + "\nObjective  scalings: " + vectorSummaryString(os));
  // Descent magnitudes are multiplied by the largest objective scale before the convergence tests,
  // and precision divides by it. The floor prevents a division by zero.
  const double scaleRef = std::max(normInf(os), kZero);

  // Descent needs a feasible start. Unlike restoreFeasibility, this solve keeps the caller's
  // tolerances, fixes no active constraints, and reports failure as INFEASIBLE_PROBLEM.
  if (!A.isCurrentFeasible(ctol)) {
    auto details = std::make_shared<OptimizationProblemDetails>(options_, convergence, data);
    details->setLocalSearchRequired(true);
    details->setConstraintsTolerance(ctol);
    details->setStrictFeasibility(false);
    details->setBudgetMode(false);
    OptimizationManager nested(options_, data, false, false);
    OptimizationManager::ConvergenceStatus kind = ConvergenceStatusEnum::NEED_TO_CONTINUE;
    result.first = nested.solveCSP(adapterPtr, details, &kind, nullptr, false);
    result.second = kind;
    if (result.first == UNSUPPORTED_PROBLEM) throw UnsupportedProblem("Unsupported CSP (MOPDescent)");
    if (isRestorable(result.first.value())) result.first = A.isCurrentFeasible(ctol) ? SUCCESS : INFEASIBLE_PROBLEM;
    if (result.first != SUCCESS) {
      logWarning(logger_, data, "Unable to find feasible starting point");
      return result;
    }
    // The status of the feasibility solve must not leak into the outcome of the descent loop.
    result = {MAXIMAL_ITERATIONS_REACHED, ConvergenceStatusEnum::NEED_TO_CONTINUE};
  }

  // One full Hessian is enough to treat the whole problem as full memory, and the memory length is
  // then the number of variables.
  const bool limited = A.objectiveHessianIsLimitedMemory() && (m == 0 || A.constraintHessianIsLimitedMemory());
  const int memory = limited ? options_->getInt(kAdapters + "hessian_memory_length") : n;
  // Number of iterations after a Hessian reset from which the quasi-Newton descent is requested
  // with its fourth flag set. std::rint normally rounds halves to even: memory 10 with factor 0.25
  // gives 2, not 3.
  const int boxCount = static_cast<int>(std::rint(memory * options_->getDouble(kFD + "box_length_factor")));
  const int maxIter = solverframe::iterationBudget(*convergence, n);
  const double stepFactor = options_->getDouble(kPrefix + "step_factor");
  const double noise = options_->getDouble(kAdapters + "expected_noise_level");
  descentDirection_->reset(false);

  // Accuracy asked of the descent computation, brought back to unscaled magnitudes. With F = (3,
  // -50), scales (2, 0.1) and gtol 1e-6 the scaled values are 6 and -5, so the result is 5 * 1e-6
  // / 2 = 2.5e-6. The factor never falls below 1, so values near zero do not demand ever more
  // accuracy.
  const auto precision = [&](const Eigen::VectorXd& F) {
    const double fmin = k > 0 ? F.cwiseProduct(os).cwiseAbs().minCoeff() : 0.0;
    return std::max(1.0, fmin) * gtol / scaleRef;
  };

  // First descent.
  Eigen::VectorXd F = *A.objectivesValues();
  Eigen::VectorXd d = Eigen::VectorXd::Zero(n);
  // Handed by reference to the first descent, so the answer found there decides whether the first
  // iteration already tries a quasi-Newton direction.
  bool qnActive = false;
  {
    const auto r = computeDescent(adapterPtr, data, ctol, true, true, false, false, true, d, qnActive, precision(F),
                                  -1.0, descentFlag);
    if (r.status == Descent::TERMINATED) {
      result.first = USER_TERMINATED;
      return result;
    }
    // There is no earlier progress to report here, so a failure ends the run as INTERNAL_ERROR
    // without the second attempt that the loop makes.
    if (r.status == Descent::FAILED) {
      logWarning(
          logger_, data,
          qv::toolbox::text::classicFormat("Unable to get initial optimal descent, status %1%") % r.status.toString());
      result.first = INTERNAL_ERROR;
      return result;
    }
    double g = std::abs(r.magnitude);
    if (descentDirection_->isSquashedDescent()) descentDirection_->squashedKKTResidual(g);
    // Framed problems skip this early exit, because only the loop shrinks the frame trust and
    // confirms the convergence.
    if (!framed && r.status == Descent::SUCCESS &&
        convergence->descentConverged(g * scaleRef, F.cwiseProduct(os), -1.0)) {
      result.second = ConvergenceStatusEnum::SMALL_GRADIENT;
      if (*A.currentPoint() == x0) {
        logInfo(logger_, data, "Already at minimum - nothing to do");
        result.first = NO_CHANGE;
      } else {
        result.first = SUCCESS;
      }
      tagCurrent(A);
      return result;
    }
  }

  // Preparation.
  Eigen::VectorXd xPrev = *A.currentPoint();
  Eigen::VectorXd FPrev = F;
  GradientMatrix G, Gc;
  // The tolerances are scaled like the quantities they are compared with: objectives are
  // multiplied by their scale, coordinates divided by theirs.
  Eigen::VectorXd objTol = Eigen::VectorXd(A.objectivesTolerances()->cwiseProduct(os));
  Eigen::VectorXd coordTol = Eigen::VectorXd(A.variablesTolerance()->cwiseQuotient(cs));
  bool qnMode = qnAllowed_;
  // Gradient differences feed the Hessian updates, and noise would spoil them, so one set of
  // functions that is not smooth turns quasi-Newton steps off for the whole run.
  if (A.areObjectivesSmooth() && (m < 1 || A.areConstraintsSmooth())) {
    if (qnMode) {
      G = *A.objectivesGradients();
      if (m >= 1) Gc = *A.constraintsGradients();
    }
  } else {
    qnMode = false;
    logInfo(logger_, data, "Noisy problem on input, QN MO descent disabled");
  }

  Eigen::VectorXd savedRegulators;
  // An empty vector means that there were no regulators on entry. They are saved before the
  // removal below, because that call would lose the caller's values.
  if (A.maximalConstraintRegulator() > 0) {
    savedRegulators.resize(m);
    for (int i = 0; i < m; ++i) savedRegulators[i] = A.constraintRegulator(i);
  }
  A.removeConstraintsRegulators();
  bool regActive = false;

  // The regulators go back and the frame is restored on every way out; an exception that
  // leaves the run goes on unchanged.
  solverframe::FinishGuard finish(A, savedRegulators, framed);

  if (m >= 1) {
    // While regActive is set, convergence only holds for the regularized problem, so each
    // convergence test below leads to refine instead of ending the run.
    A.applyConstraintsRegulators(
        FeasibleDirections::equalityRegulators(A, options_->getDouble(kFD + "equalities_regulator")));
    regActive = true;
  }
  double regMag = A.maximalConstraintRegulator();
  // The tightest constraint tolerance, passed to refine as its lower reference. It is computed
  // only with constraints present, as the minimum of an empty vector is undefined.
  double ctolMin = 0.0;
  if (m >= 1)
    ctolMin = std::min(A.constraintsLowerTolerances()->minCoeff(), A.constraintsUpperTolerances()->minCoeff());
  // Settings passed by a caller override both the option and the check for singular functions.
  bool qnConverges = options_->getBool(kPrefix + "QN_allows_convergence") &&
                     !options_->getBool("/Algorithms/MOPOptimizer/expect_singular_functions");
  double defaultTrust = options_->getDouble(kPrefix + "QN_trust");
  if (settings) {
    qnConverges = settings->allowsConvergence;
    defaultTrust = settings->trust;
  }
  // Convergence judged by a quasi-Newton descent must pass a stricter test: a threshold of 1e-4
  // becomes 1e-7 with the default factor 0.001.
  const double convFactor = qnConverges ? options_->getDouble(kPrefix + "QN_allows_convergence_factor") : 1.0;
  if (defaultTrust <= 0.0) defaultTrust = -1.0;
  double trust = defaultTrust;
  // Widened before the multiplication, so many variables times the period cannot overflow an int.
  const int64_t resetAfter = int64_t(n) * bfgsResetPeriod_;
  int iter = 0;
  // Iterations since the last Hessian reset. Setting it to zero anywhere in an iteration forces a
  // reset at the bottom of the loop when quasi-Newton steps are in use.
  int64_t sinceReset = 0;
  // A terminator's Hessian reset not carried out yet.
  bool resetPending = false;
  int disturbances = 0;
  bool everMoved = false;
  // A negative length cannot match a real step, so the ping-pong test cannot fire on the first
  // step.
  double prevStep = -1.0;
  // Zero asks lineSearch to make its own first guess; afterwards it carries the last accepted step
  // into the next iteration.
  double alpha = 0.0;
  // Set when the frame trust was shrunk at a small descent. If the next steepest descent is small
  // too, the run ends; otherwise the alarm is dropped.
  bool framedAlarm = false;

  // Refinement of the regularization; true when the run ends with a restoration's result.
  const auto refine = [&]() {
    // Smaller regulators tighten the effective constraints and may leave the current point
    // infeasible, so the point is checked and repaired right after. If the repair fails, its
    // result becomes the result of the run.
    FeasibleDirections::refineRegularization(A, ctolMin, savedRegulators, regMag, regActive);
    const double next = A.maximalConstraintRegulator();
    if (logger_->isEnabled(LoggingLevelEnum::Trace, data)) {
      qv::toolbox::text::ClassicStringStream text;
      text << "Regularization had been reduced from " << regMag << " to " << next;
      logTrace(logger_, data, text.str());
    }
    regMag = next;
    bool ends = false;
    if (!A.isCurrentFeasible(ctol)) {
      logDebug(logger_, data, "Refinement made us unfeasible, correcting issue");
      result = restoreFeasibility(adapterPtr, data, ctol, convergence, noise);
      ends = result.first != SUCCESS;
    }
    // Read again because the nested solve may have changed the regulators.
    regMag = A.maximalConstraintRegulator();
    return ends;
  };

  // Passes that only refine the regulators or shrink the frame use continue and do not advance
  // iter, so they cost nothing from the budget.
  while (iter < maxIter) {
    if (!A.submitQuery(manager, nullptr, false)) {
      result.first = USER_TERMINATED;
      break;
    }
    // A regularized problem is solved no more sharply than its regulator: with gtol 1e-6 and a
    // regulator of 1e-2 the threshold is 1e-2, and it tightens as refine lowers the regulator.
    const double thr = std::max(gtol, regMag);
    F = *A.objectivesValues();
    const double prec = precision(F);
    // Receives the quasi-Newton answer of the steepest descent calls, so that they leave qnActive
    // alone.
    bool scratch = false;
    auto steep =
        computeDescent(adapterPtr, data, ctol, true, true, true, false, true, d, scratch, prec, -1.0, descentFlag);
    if (steep.status == Descent::TERMINATED) {
      result.first = USER_TERMINATED;
      break;
    }
    if (steep.status == Descent::FAILED) {
      logWarning(
          logger_, data,
          qv::toolbox::text::classicFormat("Unable to get optimal descent, status %1%") % steep.status.toString());
      // Second attempt with the third flag and descentFlag off; only if this fails as well does
      // the run give up.
      steep = computeDescent(adapterPtr, data, ctol, true, true, false, false, true, d, scratch, prec, -1.0, false);
      if (steep.status == Descent::TERMINATED) {
        result.first = USER_TERMINATED;
        break;
      }
      if (steep.status == Descent::FAILED) {
        logWarning(
            logger_, data,
            qv::toolbox::text::classicFormat("Unable to get optimal descent, status %1%") % steep.status.toString());
        // Once an iteration has been completed, its point is kept and reported as IMPROVED instead
        // of being declared an error.
        result.first = iter == 0 ? INTERNAL_ERROR : IMPROVED;
        break;
      }
    }
    double g = std::abs(steep.magnitude);
    double residual = 0.0;
    // For a squashed descent the KKT residual, when available, replaces the descent magnitude as
    // the measure of optimality.
    if (descentDirection_->isSquashedDescent() && descentDirection_->squashedKKTResidual(residual)) {
      g = residual;
      logInfo(logger_, data, qv::toolbox::text::classicFormat("KKT distance %1% [squashed]") % g);
    } else {
      logInfo(logger_, data, qv::toolbox::text::classicFormat("KKT distance %1%") % g);
    }
    bool converged = convergence->descentConverged(g * scaleRef, F.cwiseProduct(os), thr);
    if (framedAlarm && converged) {
      logInfo(logger_, data, "Converged with small descent [framed alarm]");
      result = {SUCCESS, ConvergenceStatusEnum::SMALL_GRADIENT};
      break;
    }
    double gq = g;
    framedAlarm = false;
    bool usedQN = false;
    // The quasi-Newton direction is tried only on top of a successful steepest one, which remains
    // in d as the fallback.
    if (!converged && qnActive && steep.status == Descent::SUCCESS) {
      Eigen::VectorXd dq = d;
      const auto q = computeDescent(adapterPtr, data, ctol, true, true, true, sinceReset >= boxCount, true, dq,
                                    qnActive, prec, trust, descentFlag);
      if (q.status == Descent::TERMINATED) {
        result.first = USER_TERMINATED;
        break;
      }
      gq = std::abs(q.magnitude);
      if (q.status == Descent::FAILED) {
        logWarning(logger_, data,
                   qv::toolbox::text::classicFormat("Unable to get QN descent, status %1%") % q.status.toString());
        dq = d;
        gq = g;
        qnActive = false;
        trust = defaultTrust;
      }
      // A vanishing quasi-Newton direction far from convergence says that the Hessians are of no
      // use. The steepest direction is kept, and the alarm zeroes sinceReset below, which resets
      // the Hessians.
      if (dq.norm() <= kZero) {
        gq = g;
        qnActive = false;
        framedAlarm = true;
        trust = defaultTrust;
      } else {
        d = dq;
        // The trust follows the last direction: with norm 0.1 and step factor 2.5 the next limit
        // is 0.5. Without a positive default it stays switched off.
        if (defaultTrust > 0.0) trust = 2.0 * stepFactor * std::max(d.norm(), kSmall);
      }
      if (qnConverges && qnActive)
        converged = convergence->descentConverged(gq * scaleRef, F.cwiseProduct(os), thr * convFactor);
      usedQN = qnActive;
    }
    const double dNorm = normInf(d);
    // A zero direction leaves nothing to search along, and treating it as converged also keeps the
    // division by dNorm below valid.
    if (dNorm == 0.0) converged = true;
    logInfo(logger_, data,
            qv::toolbox::text::classicFormat(
                "|descent| %1% [%2%] / %3%%4%, |regulator| %5%, convergence %6%, iteration %7%") %
                g % gq % dNorm % (usedQN ? " [QN]" : "") % regMag % thr % (iter + 1));

    LineSearchStatus ls = LS::NO_CHANGE;
    bool moved = false;
    auto tstat = MOPDescentTerminatorInterface::CONTINUE;
    if (!converged) {
      // Quasi-Newton directions carry their own length, so the unit step is tried first. A
      // steepest step grows from the last one, 0.1 becoming 0.25 with factor 2.5. After a step of
      // zero, the distance from the previous start takes its place, floored at kSmall.
      if (qnActive) {
        alpha = 1.0;
      } else if (alpha > 0.0) {
        alpha = std::max(kSmall, alpha * stepFactor);
      } else if (iter >= 1) {
        alpha = std::max(kSmall, stepFactor * normInf(*A.currentPoint() - xPrev) / dNorm);
      }
      // The point and objectives before the move serve the step length, both convergence tests and
      // the Hessian update, so they must be copied before lineSearch moves the adapter.
      xPrev = *A.currentPoint();
      FPrev = F;
      if (qnMode) {
        G = *A.objectivesGradients();
        if (m >= 1) Gc = *A.constraintsGradients();
      }
      // Copies, because the line search moves the adapter while it still needs the gradients of
      // the starting point.
      const GradientMatrix S = *A.objectivesGradients();
      bool stationary = hasStationaryObjective(A, S, *convergence);
      const GradientMatrix Gnow = S;
      const GradientMatrix Gcnow = m >= 1 ? GradientMatrix(*A.constraintsGradients()) : GradientMatrix();
      ls = lineSearch(d, alpha, adapterPtr, Gnow, Gcnow, data, qnActive, ctol, convergence->coordinateTolerance(),
                      manager);
      // The objective must look stationary at both ends of the step; the second test is skipped if
      // the first failed.
      if (stationary) stationary = hasStationaryObjective(A, *A.objectivesGradients(), *convergence);
      const Eigen::VectorXd x = *A.currentPoint();
      const double step = (x - xPrev).norm();
      moved = step > 0.0;
      everMoved = everMoved || moved;
      regMag = A.maximalConstraintRegulator();
      // A regularization the line search applied at a boundary is refined away like the first.
      if (m >= 1 && regMag > std::max(ctolMin, kZero)) regActive = true;
      // A reset request stays pending and is reported back to the terminator on later calls until
      // the Hessians have really been reset.
      if (terminator) {
        tstat = terminator->checkTermination(adapterPtr, g, step, resetPending);
        if (tstat == MOPDescentTerminatorInterface::HESSIAN_RESET) resetPending = true;
      }
      // Two successful steps of equal length next to a stationary objective are taken for jumping
      // back and forth, which would otherwise use up the whole budget.
      if (stationary && ls == LS::SUCCESS && near(prevStep, step)) {
        logInfo(logger_, data, "NO_CHANGE ENFORCED (ping-pong detected)");
        result.first = NO_CHANGE;
        break;
      }
      prevStep = step;
    }
    if (logger_->isEnabled(LoggingLevelEnum::Trace, data)) {
      qv::toolbox::text::ClassicStringStream text;
      text << A;
      if (k > 0) text << "\nf [" << k << "] :  " << vectorSummaryString(*A.objectivesValues());
      logTrace(logger_, data, text.str());
    }
    if (tstat == MOPDescentTerminatorInterface::INTERRUPT) {
      logInfo(logger_, data, "Termination requested externally");
      // An interruption is a SUCCESS without convergence, so the design is not tagged at the end.
      result = {SUCCESS, ConvergenceStatusEnum::NEED_TO_CONTINUE};
      break;
    }
    // The order is deliberate: regulators are refined first, then the frame trust is shrunk, and
    // only when neither applies does a small descent end the run.
    if (converged) {
      if (regActive) {
        if (refine()) break;
        framedAlarm = false;
        continue;
      }
      if (!framed || !A.shrinkFrameTrust()) {
        logInfo(logger_, data, "Converged with small descent");
        result = {SUCCESS, ConvergenceStatusEnum::SMALL_GRADIENT};
        break;
      }
      descentDirection_->reset(false);
      logDebug(
          logger_, data,
          qv::toolbox::text::classicFormat("Yet large opt. scale [%1% after reduction], continuing with framed alarm") %
              A.frameTrust());
      framedAlarm = true;
      continue;
    }
    ++iter;
    // The alarm raised by a vanishing quasi-Newton direction and the terminator's request both
    // force a Hessian reset below.
    sinceReset = (framedAlarm || tstat == MOPDescentTerminatorInterface::HESSIAN_RESET) ? 0 : sinceReset + 1;
    const Eigen::VectorXd x = *A.currentPoint();
    bool stop = false;
    if (moved) {
      const Eigen::VectorXd Fnew = *A.objectivesValues();
      // A tiny step is final only if the frame cannot shrink and no regulators are active;
      // otherwise the problem is sharpened and the loop goes on. The objective test below follows
      // the same rule.
      if (convergence->coordinatesConverged(x.cwiseQuotient(cs), xPrev.cwiseQuotient(cs), coordTol, -1.0)) {
        if (framed && A.shrinkFrameTrust()) {
          descentDirection_->reset(false);
        } else if (!regActive) {
          result = {SUCCESS, ConvergenceStatusEnum::SAME_COORDINATE};
          stop = true;
        } else {
          stop = refine();
        }
      }
      if (!stop && convergence->objectivesConverged(Fnew.cwiseProduct(os), FPrev.cwiseProduct(os), objTol, -1.0)) {
        if (framed && A.shrinkFrameTrust()) {
          descentDirection_->reset(false);
        } else if (regActive) {
          stop = refine();
        } else {
          result = {SUCCESS, ConvergenceStatusEnum::SAME_OBJECTIVE};
          stop = true;
        }
      }
    } else if (ls == LS::NAN_INF_BOUNDARY) {
      logDebug(logger_, data, "Got severe NaN/Inf problems");
      // With a quasi-Newton direction, resetting the Hessians is tried first. A steepest direction
      // has no such remedy, so the point is shifted at random, with a radius that grows with each
      // attempt: one, two, three times the frame trust, up to the allowed number of attempts.
      if (!qnActive) {
        if (disturbances >= convergence->maximalAmendAttempts()) {
          result.first = NAN_INF_PROBLEM;
          stop = true;
        } else {
          ++disturbances;
          if (!A.tryRandomShift(A.frameTrust() * disturbances)) {
            result.first = NAN_INF_PROBLEM;
            stop = true;
          } else {
            logDebug(logger_, data, "Problem had been disturbed");
          }
        }
      }
      if (!stop) {
        sinceReset = 0;
        descentDirection_->reset(false);
      }
    } else if (qnActive) {
      // The quasi-Newton direction gave no step, so the Hessians are dropped and the next
      // iteration starts from the steepest direction.
      sinceReset = 0;
      descentDirection_->reset(false);
      if ((ls == LS::INVALID_PROBLEM || ls == LS::NO_CHANGE) && framed && A.shrinkFrameTrust())
        logTrace(logger_, data, "Opt. scale reduced");
    } else if (framed && A.shrinkFrameTrust()) {
      descentDirection_->reset(false);
      logTrace(logger_, data, "Opt. scale reduced");
    } else if (!regActive) {
      logDebug(logger_, data, "NO change with large descent: cannot do anything");
      // Nothing is left to adjust. The status is SUCCESS if the descent is within the threshold
      // after all, IMPROVED if an earlier step moved the point, and NO_CHANGE otherwise.
      result.first = thr >= g ? SUCCESS : everMoved ? IMPROVED : NO_CHANGE;
      stop = true;
    } else {
      stop = refine();
    }
    if (stop) break;
    if (qnMode) {
      // Full Hessians are updated freely until resetAfter. With 5 variables and period 2 that
      // covers counts 1 to 9; from 10 on they survive only if a quasi-Newton step had a length
      // inside the window, 0.001 to 1000 by default. Limited memory Hessians are reset only when
      // sinceReset is zero.
      bool keep = sinceReset >= 1 && sinceReset < resetAfter;
      if (limited) keep = sinceReset >= 1;
      const bool update = keep || (!limited && sinceReset >= resetAfter && qnActive &&
                                   bfgsResetWindow_ <= std::abs(alpha) && std::abs(alpha) <= 1.0 / bfgsResetWindow_);
      if (!update) {
        A.resetObjectivesHessians();
        if (m >= 1) A.resetConstraintsHessians();
        logInfo(logger_, data,
                qv::toolbox::text::classicFormat("Hessians reset%1%%2%") %
                    (tstat == MOPDescentTerminatorInterface::HESSIAN_RESET ? " EXTERNALLY" : "") %
                    (sinceReset == 0 ? " ENFORCED" : ""));
        qnActive = false;
        sinceReset = 0;
        trust = defaultTrust;
        framedAlarm = false;
        resetPending = false;
      } else {
        // The step and the change of the gradients over it must belong to the same two points,
        // which is why G and Gc were stored together with xPrev.
        const Eigen::VectorXd s = x - xPrev;
        GradientMatrix Y = *A.objectivesGradients() - G;
        descentDirection_->projectOutBasis(Y);
        // The next iteration tries a quasi-Newton direction if the objective or the constraint
        // update reports success.
        qnActive = A.updateObjectivesHessians(s, Y, 0.2);
        if (m >= 1) {
          GradientMatrix Yc = *A.constraintsGradients() - Gc;
          descentDirection_->projectOutBasis(Yc);
          if (A.updateConstraintsHessians(s, Yc, 0.2)) qnActive = true;
        }
      }
    }
    // Only the continue after shrinking the frame carries the alarm into the next pass.
    framedAlarm = false;
  }

  // The original regulators return before the feasibility test, so the final point is judged by
  // the caller's own problem.
  finish.regulators();
  const OptimizerStatusEnum status = result.first.value();
  if (status != NAN_INF_PROBLEM && status != INTERNAL_ERROR) {
    if (!A.isCurrentFeasible(ctol)) {
      logInfo(logger_, data, "Restoring feasibility");
      // The outcome of this repair is deliberately not stored: the status keeps describing the
      // descent.
      restoreFeasibility(adapterPtr, data, ctol, convergence, noise);
    }
    // The budget ran out exactly when every iteration was spent.
    if (iter >= maxIter) result = {MAXIMAL_ITERATIONS_REACHED, ConvergenceStatusEnum::NEED_TO_CONTINUE};
  }
  logInfo(logger_, data,
          qv::toolbox::text::classicFormat("Finished with status %1% [convergence %2%], iterations %3%") %
              result.first.toString() % result.second.toString() % (iter + 1));
  // Only a converged point or an unchanged one is tagged; interruptions and exhausted budgets are
  // left untagged.
  if ((result.first == SUCCESS && result.second != ConvergenceStatusEnum::NEED_TO_CONTINUE) ||
      result.first == NO_CHANGE)
    tagCurrent(A);
  finish.frame();
  return result;
}

// ---- step estimates ----

double MOPDescent::constraintStepLimit(const Eigen::VectorXd& c0, const Eigen::VectorXd& slopes, double a,
                                       const Eigen::VectorXd& ca, AdapterConstraintsInterface& adapter, double tau) {
  // Estimates where the first violated constraint meets its limit. Each is modelled as e + g t + q
  // t^2 from its value and slope at 0 and its value at a. With e = 1, g = 1, a = 2, value 5 and
  // upper bound 2, q is 0.5 and the root 0.732. The smallest root inside (0, a) over the
  // constraints is returned, or a / 2 if there is none.
  const Eigen::VectorXd& L = *adapter.constraintsLowerBounds();
  const Eigen::VectorXd& U = *adapter.constraintsUpperBounds();
  const Eigen::VectorXd& lt = *adapter.constraintsLowerTolerances();
  const Eigen::VectorXd& ut = *adapter.constraintsUpperTolerances();
  double s = a;
  for (Eigen::Index i = 0; i < c0.size(); ++i) {
    const double e = c0[i], d = ca[i];
    const double rho = adapter.constraintRegulator(int(i));
    const double lo = std::min(std::abs(e), std::abs(d)), hi = std::max(std::abs(e), std::abs(d));
    // Skips a constraint when one of its two values is negligible beside the other, for instance
    // 1e-9 against 1, or exactly zero.
    if (std::abs(e - d) > kSmall * (1.0 + lo) && lo / hi < kSmall) continue;
    double h;
    // The allowance is relative for bounds larger than 1 in magnitude and absolute below that.
    if (!infinite(L[i]) && d < L[i] - tau * lt[i] * std::max(std::abs(L[i]), 1.0)) {
      h = L[i];
      // With a regulator the step aims at a bound moved inwards, provided the start lies inside
      // it: a lower bound of 0.5 with rho 0.1 becomes 0.6, and one of 100 becomes 100 / 0.9, about
      // 111.1.
      if (rho > 0.0) {
        const double b =
            (L[i] < -1.0 - rho || L[i] > 1.0 - rho) ? L[i] / (1.0 - (L[i] > 0 ? 1.0 : -1.0) * rho) : L[i] + rho;
        if (e > b) h = b;
      }
    } else if (!infinite(U[i]) && d > U[i] + tau * ut[i] * std::max(std::abs(U[i]), 1.0)) {
      h = U[i];
      if (rho > 0.0) {
        const double b =
            (U[i] < rho - 1.0 || U[i] > rho + 1.0) ? U[i] / ((U[i] > 0 ? 1.0 : -1.0) * rho + 1.0) : U[i] - rho;
        if (e < b) h = b;
      }
    } else {
      continue;
    }
    const double g = slopes[i];
    // Curvature of the model: mean slope up to a, less the initial slope, divided by a.
    const double q = ((d - e) / a - g) / a;
    // The constraint is practically linear, and the quadratic formula would divide by almost zero,
    // so the crossing is found from the slope alone.
    if (std::abs(q) <= kZero) {
      if (std::abs(g) > kZero) {
        const double r = -(e - h) / g;
        if (r > 0.0 && r < a && r < s) s = r;
      }
      continue;
    }
    const double D = g * g - 4.0 * q * (e - h);
    if (D < 0.0) continue;
    const double sq = std::sqrt(D);
    // After sorting, the smaller root is tried first, because the first crossing is the one that
    // limits the step. A root outside (0, a) gives way to the other.
    double r1 = (-g - sq) / (2.0 * q), r2 = (-g + sq) / (2.0 * q);
    if (r1 > r2) std::swap(r1, r2);
    if (r1 > 0.0 && r1 < a && r1 < s)
      s = r1;
    else if (r2 > 0.0 && r2 < a && r2 < s)
      s = r2;
  }
  // An unchanged s means that no model gave a crossing, although the caller found the trial
  // infeasible; halving still shortens the step.
  return s == a ? a / 2.0 : s;
}

// Takes the smallest of the parabola minima of the objectives with a nonzero slope, so no
// objective is carried past its own minimum. An objective without a usable minimum counts with the
// maximum. If all slopes are zero, step is left unchanged and false is returned.
bool MOPDescent::quadraticStepEstimate(double& step, const Eigen::VectorXd& F0, const Eigen::VectorXd& slopes, double a,
                                       const Eigen::VectorXd& Fa, double maximum) {
  bool any = false;
  double best = maximum;
  for (Eigen::Index j = 0; j < slopes.size(); ++j) {
    if (slopes[j] == 0.0) continue;
    any = true;
    double t = maximum;
    if (!Numerics::quadraticInterpolationMinimum(&t, 0.0, F0[j], slopes[j], a, Fa[j], 0.0, maximum)) t = maximum;
    best = std::min(best, t);
  }
  if (any) step = std::min(best, maximum);
  return any;
}

// Estimates where the objectives meet the line F0 + epsilon * slope * t, and takes the smallest
// such step. It works with (F(t) - F0) / t - epsilon * slope, which starts at h for t = 0 and is
// zero on the line. With F0 = 1, slope -2, epsilon 0.5 and F(1) = 1, h is -1, A is 1, l is 2, and
// the step is 0.5.
bool MOPDescent::armijoStepEstimate(double& step, double epsilon, const Eigen::VectorXd& F0,
                                    const Eigen::VectorXd& slopes, double a1, const Eigen::VectorXd& F1, double a2,
                                    const Eigen::VectorXd& F2, double maximum) {
  bool any = false;
  double best = maximum;
  for (Eigen::Index j = 0; j < slopes.size(); ++j) {
    const double gj = slopes[j];
    if (gj == 0.0) continue;
    any = true;
    const double h = (1.0 - epsilon) * gj;
    const double A = (F1[j] - F0[j] - epsilon * gj * a1) / a1;
    const double B = (F2[j] - F0[j] - epsilon * gj * a2) / a2;
    const double l = (A - h) / a1;
    double t = maximum;
    // Equal steps mean that there is a single sample, so the model is a straight line through h
    // and A.
    if (a1 == a2) {
      if (l != 0.0 && -h / l > 0.0) t = -h / l;
    } else {
      // Two samples give a parabola through h, A and B. All coefficients carry the common factor
      // a2 - a1, which cancels in the roots and so avoids dividing by it.
      const double t2 = (B - h) / a2;
      const double u = l * a2 - t2 * a1;
      const double v = 2.0 * (t2 - l);
      const double D = u * u - 2.0 * v * h * (a2 - a1);
      bool got = false;
      if (D >= 0.0 && v != 0.0) {
        const double r1 = -u / v - std::sqrt(D) / v, r2 = -u / v + std::sqrt(D) / v;
        if (r1 > 0.0) {
          t = r1;
          got = true;
        } else if (r2 > 0.0) {
          t = r2;
          got = true;
        }
      }
      // Without a positive root the straight line through the two samples is used, if its zero is
      // positive.
      if (!got && B != A) {
        const double r = (B * a1 - A * a2) / (B - A);
        if (r > 0.0) t = r;
      }
    }
    best = std::min(best, t);
  }
  if (any) step = std::min(best, maximum);
  return any;
}

// ---- line search ----

MOPDescent::LineSearchStatus MOPDescent::lineSearch(const Eigen::VectorXd& d, double& alpha,
                                                    const std::shared_ptr<MOPAdapterInterface>& adapterPtr,
                                                    const GradientMatrix& G, const GradientMatrix& Gc,
                                                    const LoggerDataPtr& given, bool qnActive, double c,
                                                    double coordTol, OptimizationManagerInterface* manager) {
  MOPAdapterInterface& A = *adapterPtr;
  LS status = LS::NO_CHANGE;
  const int k = A.objectivesNumber();
  const int m = A.constraintsNumber();
  const double dn = normInf(d);
  // A negative step is treated like zero, which asks for a first guess below.
  alpha = std::max(alpha, 0.0);
  const LoggerDataPtr data = given ? LoggerData::create(given) : nullptr;
  const auto named = [&](const std::string& text) { return text + " [" + lsName(status) + "]"; };
  if (near(dn, 0.0)) {
    logDebug(logger_, data, named("MOP LineSearch: vanishing search dir"));
    return status;
  }
  const Eigen::VectorXd x0 = *A.currentPoint();
  const Eigen::VectorXd lb = *A.lowerBounds(), ub = *A.upperBounds();
  // Step lengths at which the first and the last moving coordinate meet their bounds, both ways
  // along d. From the origin with d = (1, 2) and upper bounds (1, 4) they are 1 and 2 forwards.
  // Coordinates that do not move are left out, since they never reach a bound.
  double minFwd = kInf, minBack = kInf, maxFwd = 0.0, maxBack = 0.0;
  for (int i = 0; i < d.size(); ++i) {
    if (near(d[i], 0.0)) continue;
    const double toUpper = std::abs((ub[i] - x0[i]) / d[i]), toLower = std::abs((x0[i] - lb[i]) / d[i]);
    const double fwd = d[i] > 0 ? toUpper : toLower, back = d[i] > 0 ? toLower : toUpper;
    minFwd = std::min(minFwd, fwd);
    maxFwd = std::max(maxFwd, fwd);
    minBack = std::min(minBack, back);
    maxBack = std::max(maxBack, back);
  }
  minFwd = std::min(minFwd, kInf);
  maxFwd = std::min(maxFwd, kInf);
  minBack = std::min(minBack, kInf);
  maxBack = std::min(maxBack, kInf);
  // All moving coordinates are pinned between bounds on both sides, so neither direction allows a
  // step.
  if (near(maxBack, 0.0) && near(maxFwd, 0.0)) {
    logDebug(logger_, data, named("MOP LineSearch: squeezed by box boundaries"));
    return status;
  }
  const Eigen::VectorXd F0 = *A.objectivesValues();
  Eigen::VectorXd D = product(G, d);
  Eigen::VectorXd c0, Dc;
  if (m > 0) {
    c0 = *A.constraintsValues();
    Dc = product(Gc, d);
  }
  // The direction may be given with either sign. Derivatives (3, 1) turn into (-3, -1) with sigma
  // -1, while (3, -1) becomes (-3, 1) and is rejected just below, since one objective would still
  // grow.
  double sigma = 1.0;
  if (D.size() > 0 && std::abs(D.maxCoeff()) > std::abs(D.minCoeff())) {
    sigma = -1.0;
    D = -D;
    Dc = -Dc;
  }
  if (D.size() > 0 && D.maxCoeff() > kSmall) {
    status = LS::INVALID_PROBLEM;
    logDebug(logger_, data, named("MOP LineSearch: not a descent direction"));
    return status;
  }
  // A derivative of exactly zero marks an objective that the step estimates and the Armijo test
  // leave out.
  for (Eigen::Index l = 0; l < D.size(); ++l)
    if (D[l] > 0.0 || near(D[l], 0.0)) D[l] = 0.0;
  if (logger_->isEnabled(LoggingLevelEnum::Trace, data) && k > 0) {
    const double mean = D.sum() / k;
    const double v = (D.squaredNorm() / k - mean * mean) / k;
    qv::toolbox::text::ClassicStringStream text;
    text << "MOP LineSearch: initial derivatives  " << mean << " +/- " << (v > 0.0 ? std::sqrt(v) : 0.0);
    logTrace(logger_, data, text.str());
  }
  if (near(normInf(D), 0.0)) {
    logDebug(logger_, data, named("MOP LineSearch: all derivatives vanish"));
    return status;
  }
  // tBox is the step to the nearest bound and limits the main search; tFar is the step to the
  // farthest and limits the extrapolation.
  const double tBox = sigma > 0 ? minFwd : minBack;
  const double tFar = sigma > 0 ? maxFwd : maxBack;
  double guess = 0.0;
  // The first guess is the mean step at which each objective would fall by its own magnitude on a
  // straight line: values (10, 4) with derivatives (-2, -1) give (5 + 4) / 2 = 4.5.
  if (alpha == 0.0) {
    double S = 0.0;
    for (int l = 0; l < k; ++l)
      if (D[l] != 0.0) S += std::max(std::abs(F0[l]), kSmall) / std::max(std::abs(D[l]), kSmall);
    guess = std::max(kSmall, S / k);
    alpha = std::min(tBox, guess);
  } else {
    alpha = std::min(tBox, alpha);
  }
  // No coordinate moves by more than 5 in the first trial.
  alpha = std::min(alpha, 5.0 / dn);
  // Shorter steps would move the point by less than the coordinate tolerance, taken relative to
  // points larger than 1.
  const double minStep = std::max(kZero, std::max(normInf(x0), 1.0) * coordTol / dn);
  const double epsSel = m > 0 ? constrainedEpsilonArmijo_ : epsilonArmijo_;
  // The estimates aim at the middle between the Armijo and Goldstein lines, 0.45 with the defaults
  // and no constraints, so that a good estimate falls well inside the accepted window.
  const double cMid = std::min(0.9999998807907104, std::max(kSmall, (epsilonGoldstein_ + epsSel) / 2.0));
  const int N = maximumIterationCount_;
  // During the first third of the trials the step may still grow and must satisfy Goldstein; after
  // that it can only shrink, and Armijo alone suffices.
  const int third = N / 3;
  const double beta = backtrackFactor_, theta = thetaExtrapolate_;
  double upper = tBox, lo = 0.0, bestSOC = kInf;
  // i counts trials with finite values and j those without, each against the same limit.
  int i = 0, j = 0;
  bool havePrev = false, userStop = false;
  double alphaPrev = 0.0;
  Eigen::VectorXd Fprev, correction = Eigen::VectorXd::Zero(d.size());
  // Trials pass true for the second argument, and only the final point passes false. In
  // FunctionAdapter that argument is keepFrame, and the frame moves only when it is false.
  const auto setPoint = [&](double a) { A.setCurrentPoint(x0 + sigma * a * d, true); };
  const auto valuesFinite = [&]() {
    return finite(*A.objectivesValues()) && (m == 0 || finite(*A.constraintsValues()));
  };

  while (N >= 1 && j < N && i < N) {
    const bool go = A.submitQuery(manager, nullptr, false);
    if (alpha <= minStep || !go) {
      alpha = 0.0;
      status = LS::NO_CHANGE;
      userStop = !go;
      break;
    }
    setPoint(alpha);
    double next = alpha;
    bool rejected = true;
    // Halving gets back into the region of finite values, and the new upper limit keeps later
    // estimates from leaving it. Such a trial is not stored as a sample.
    if (!valuesFinite()) {
      logTrace(logger_, data,
               qv::toolbox::text::classicFormat("MOP LineSearch: NaN/Inf at %1%, contract line coordinate") % alpha);
      alpha /= 2.0;
      upper = alpha;
      ++j;
      continue;
    }
    bool toBookkeeping = false;
    if (m > 0 && !A.isCurrentFeasible(c)) {
      bool corrected = false;
      Eigen::VectorXd corr;
      if (descentDirection_->secondOrderCorrection(adapterPtr, data, &Gc, c, false, nullptr, nullptr, corr) &&
          corr.size() == d.size() && !near(normInf(corr), 0.0)) {
        // The correction is limited to a quarter of the step itself: a step of length 2 allows at
        // most 0.5.
        corr *= std::min(1.0, 0.25 * alpha * d.norm() / corr.norm());
        const Eigen::VectorXd trial = *A.currentPoint();
        A.setCurrentPoint(trial + corr, true);
        if (A.isCurrentFeasible(c)) {
          if (!valuesFinite()) {
            logTrace(logger_, data,
                     qv::toolbox::text::classicFormat("MOP LineSearch: SOC NaN/Inf at %1%, contract line coordinate") %
                         alpha);
            alpha /= 2.0;
            upper = alpha;
            ++j;
            continue;
          }
          // The corrected point stays current, so the decrease test below uses its values. alpha
          // is remembered because the final placement starts from the straight line and has to add
          // the correction again.
          correction = corr;
          bestSOC = alpha;
          upper = alpha;
          corrected = true;
        } else {
          // The correction did not help; the constraint values read next must be those of the
          // uncorrected trial.
          A.setCurrentPoint(trial, true);
        }
      }
      if (!corrected) {
        const Eigen::VectorXd cTrial = *A.constraintsValues();
        const double t = constraintStepLimit(c0, Dc, alpha, cTrial, A, c);
        // The estimate may lie close to alpha, so a reduction by at least the backtrack factor is
        // enforced, to 0.9 * alpha by default.
        next = std::min(t, (1.0 - beta) * alpha);
        A.regulateConstraints(cTrial, 0.01, 0.2);
        logTrace(logger_, data,
                 qv::toolbox::text::classicFormat("MOP LineSearch: alpha %1% infeasible, guess %2%") % alpha % next);
        upper = next;
        toBookkeeping = true;
      }
    }
    if (!toBookkeeping) {
      const Eigen::VectorXd F = *A.objectivesValues();
      bool got;
      if (i < third) {
        const double cap = std::min(upper, theta * alpha);
        got = havePrev ? armijoStepEstimate(guess, cMid, F0, D, alphaPrev, Fprev, alpha, F, cap)
                       : armijoStepEstimate(guess, cMid, F0, D, alpha, F, alpha, F, cap);
      } else {
        // upper is lowered only after the estimate has used it, so the next step is at most (1 -
        // beta) * alpha.
        got = quadraticStepEstimate(guess, F0, D, alpha, F, upper);
        upper = (1.0 - beta) * alpha;
      }
      // Without an estimate, a first steepest trial is taken to be too short and is enlarged; any
      // other is halved.
      if (!got) guess = (i == 0 && !qnActive) ? theta * alpha : 0.5 * alpha;
      next = std::min(upper, std::max(lo, guess));
      if (got)
        logTrace(logger_, data,
                 qv::toolbox::text::classicFormat("MOP LineSearch: alpha %1% feasible, guess OK, guessed value %2%") %
                     alpha % next);
      else
        logTrace(logger_, data,
                 qv::toolbox::text::classicFormat(
                     "MOP LineSearch: alpha %1% feasible, guess unavailable (default value %2%)") %
                     alpha % next);
      // If the first steepest trial turns out much too short, it is not even tested for
      // acceptance. With beta 0.1, going from 1 to 1.2 gives 0.2 / 2.2 = 0.091, above 0.05, so the
      // longer step is tried first.
      const bool shortcut =
          !qnActive && i == 0 && got && alpha <= next && std::abs(next - alpha) / (alpha + next) >= beta / 2.0;
      if (!shortcut) {
        // Every objective that descends along d must fall below its Armijo line: from 10 with
        // slope -1, step 1 and epsilon 0.1, the value must be below 9.9.
        bool armijo = true;
        for (int l = 0; l < k; ++l)
          if (D[l] != 0.0 && F[l] >= F0[l] + alpha * epsSel * D[l]) armijo = false;
        if (armijo) {
          lo = std::min(upper, std::max(lo, alpha));
          bool accept = true;
          // While there is room to grow, at least one objective must also be on or above its
          // Goldstein line, 9.2 in the same example with 0.8. If all of them fall faster, the step
          // is judged too short and the search goes on.
          if (2.0 * std::abs(upper - alpha) / (alpha + upper) > constrainedEpsilonArmijo_ && i < third) {
            accept = false;
            for (int l = 0; l < k; ++l)
              if (D[l] != 0.0 && F[l] >= F0[l] + alpha * epsilonGoldstein_ * D[l]) accept = true;
          }
          if (accept) {
            logTrace(logger_, data, "MOP LineSearch: met MO Armijo/Goldstein criterium");
            status = LS::SUCCESS;
            rejected = false;
          }
        }
      }
    }
    if (!rejected) break;
    // Keeps the longest finite trial so far as the second sample for armijoStepEstimate, whether
    // it was feasible or not.
    if (!havePrev || alpha > alphaPrev) {
      havePrev = true;
      alphaPrev = alpha;
      Fprev = *A.objectivesValues();
    }
    alpha = next;
    ++i;
  }

  bool extrapolated = false;
  Eigen::VectorXd commit;
  // Meeting values that are not finite marks the search even if a shorter step was accepted. alpha
  // is kept, so the point still moves, and run reacts to this status only when it did not.
  if (j > 0 && j < N && !userStop) {
    status = LS::NAN_INF_BOUNDARY;
  } else if (!userStop && j == 0 && near(alpha, tBox) && alpha < tFar && !near(alpha, tFar)) {
    // The search ended at the nearest bound while other coordinates could go further. They go on,
    // the blocked ones stay on their bounds, and the trials are evaluated without moving the
    // adapter.
    double last = alpha;
    extrapolated = true;
    Eigen::VectorXd bestPoint = x0 + sigma * alpha * d;
    Eigen::VectorXd bestF;
    if (status == LS::SUCCESS) {
      bestPoint = *A.currentPoint();
      bestF = *A.objectivesValues();
    } else {
      A.evaluateObjectives(bestPoint, bestF);
    }
    upper = tFar;
    logTrace(
        logger_, data,
        qv::toolbox::text::classicFormat("MOP LineSearch: extrapolate beyond nearest box bound, upper limit is %1%") %
            upper);
    while (!near(alpha, upper)) {
      // The step grows by theta_extrapolate and ends exactly on tFar, which also ends the loop.
      alpha = std::min(upper, theta * alpha);
      Eigen::VectorXd tp = (x0 + sigma * alpha * d).cwiseMax(lb).cwiseMin(ub);
      Eigen::VectorXd tc, tf;
      if (m > 0) {
        A.evaluateConstraints(tp, tc);
        if (!finite(tp) || !finite(tc)) {
          logTrace(logger_, data,
                   qv::toolbox::text::classicFormat("MOP LineSearch: NaN/Inf at %1%, stopping at %2%") % alpha % last);
          status = LS::NAN_INF_BOUNDARY;
          break;
        }
        if (!A.areConstraintsFeasible(tc, c)) {
          logTrace(
              logger_, data,
              qv::toolbox::text::classicFormat("MOP LineSearch: unfeasible at %1%, stopping at %2%") % alpha % last);
          A.regulateConstraints(tc, 0.01, 0.2);
          break;
        }
      }
      A.evaluateObjectives(tp, tf);
      if (!finite(tf)) {
        logTrace(logger_, data,
                 qv::toolbox::text::classicFormat("MOP LineSearch: NaN/Inf at %1%, stopping at %2%") % alpha % last);
        status = LS::NAN_INF_BOUNDARY;
        break;
      }
      // A longer step counts only if its objectives dominate the best ones so far in the Pareto
      // sense; the first that does not ends the extrapolation, and the last good point stands.
      if (bestF.size() == k &&
          Numerics::comparePareto(tf.data(), bestF.data(), k, kSmall) == Numerics::PARETO_FIRST_DOMINATES) {
        status = LS::SUCCESS;
        bestF = tf;
        bestPoint = tp;
        last = alpha;
      } else {
        logTrace(
            logger_, data,
            qv::toolbox::text::classicFormat("MOP LineSearch: not dominating at %1%, stopping at %2%") % alpha % last);
        break;
      }
    }
    alpha = last;
    commit = bestPoint;
  }

  // Must come before the commit point is chosen, so that a failed search goes back to x0.
  if (status == LS::NO_CHANGE) alpha = 0.0;
  // Beyond the nearest box bound the coordinates that met their bounds stay on them.
  if (!extrapolated || alpha == 0.0) commit = x0 + sigma * alpha * d;
  // Going back to x0 first makes the final move one single step from the start to the accepted
  // point, whatever trials lay between.
  A.setCurrentPoint(x0, true);
  A.setCurrentPoint(commit, false);
  // bestSOC starts at kInf, so nothing is added unless the accepted step is the one that was
  // corrected.
  if (alpha == bestSOC) A.setCurrentPoint(*A.currentPoint() + correction, true);
  // Last check of the placed point: if it breaks the constraints, the search returns to x0 and
  // reports that nothing changed.
  if (A.submitQuery(manager, nullptr, false) && m > 0 && !A.isCurrentFeasible(c)) {
    logDebug(logger_, data, "MOP LineSearch: infeasible adapter state at proposed point, restoring previous point");
    alpha = 0.0;
    status = LS::NO_CHANGE;
    A.setCurrentPoint(x0, true);
  }
  // An undefined state is also taken back to x0, but reported as NAN_INF_BOUNDARY, so that run
  // resets the Hessians or shifts the point.
  if (!A.isStateValid(true)) {
    logDebug(logger_, data, "Undefined adapter state at proposed point");
    alpha = 0.0;
    status = LS::NAN_INF_BOUNDARY;
    A.setCurrentPoint(x0, true);
  }
  if (i == N || j == N)
    logDebug(logger_, data,
             qv::toolbox::text::classicFormat("MOP LineSearch: WARNING: iterations limit %1% reached") % N);
  logDebug(logger_, data,
           qv::toolbox::text::classicFormat("MOP LineSearch: line coordinate %1%, distance %2%, iterations %3% [%4%]") %
               alpha % (dn * alpha) % (i + 1) % lsName(status));
  return status;
}

}  // namespace qx::opt
