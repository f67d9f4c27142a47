#include "opt/local/FeasibleDirections.h"

#include "opt/common/LoggerManager.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionValidator.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/descent/OptimalDescent.h"
#include "opt/descent/SQPSupport.h"
#include "opt/manager/OptimizationManager.h"
#include "opt/nlp/NLPaLagAdapter.h"
#include "opt/solverapi/Convergence.h"
#include "opt/solverapi/OptimizationProblemDetails.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>

#include <cmath>
#include <sstream>

namespace qx::opt {

namespace {

const std::string kPrefix = "/Algorithms/FeasibleDirections/";
const std::string kAdapters = "/Adapters/";
constexpr double kZero = 2.220446049250313e-12;
using Type = LineSearchInterfaceFactory::LineSearchInterfaceTypeEnum;
using Descent = DescentDirection::DescentStatusEnum;

bool present(double bound, double infinity) {
  return !((std::min(kOptimizerInfinity, std::abs(bound)) + 1.0) * kZero >= std::abs(bound - infinity));
}

double largestMagnitude(const Eigen::VectorXd& v) { return v.size() > 0 ? v.cwiseAbs().maxCoeff() : 0.0; }

bool isRestorable(OptimizerStatusEnum s) {
  return s == SUCCESS || s == IMPROVED || s == NO_CHANGE || s == INFEASIBLE_PROBLEM || s == MAXIMAL_ITERATIONS_REACHED;
}

// The descent engine measures its descent over the constraints it regularizes, with a zero
// tolerance that grows with |f|; on a badly scaled problem it can find almost no descent at
// a point that is far from stationary. Before a small descent is taken for convergence, the
// KKT estimate over the constraints active at the tolerance t, at the current point, must
// pass the same plain gradient test. A squashed descent measures its KKT residual on the
// squashed sub-problem instead and is not checked; the estimate leaves the adapter's
// difference scheme as it found it.
bool kktConfirms(const std::shared_ptr<OptionsList>& options, const std::shared_ptr<NLPAdapterInterface>& adapter,
                 const LoggerDataPtr& data, const Convergence& convergence, double t, double theta, double s) {
  OptimalDescent estimator(options, false);
  const EnumWrapper<DiffSchemeEnum> scheme = adapter->getDiffScheme();
  // The estimate's precision, the least gradient it takes for one, is the objective floor's
  // share of single precision: an objective of small values has small gradients that are
  // not zero.
  const OptimalDescent::Outcome kkt = estimator.estimate(
      nullptr, adapter, data, t, 1.1920928955078126e-08 * convergence.objectiveFloor(), nullptr, nullptr, nullptr);
  if (adapter->getDiffScheme() != scheme) adapter->setDiffScheme(scheme, false);
  return kkt.found &&
         convergence.gradientConverged(std::abs(kkt.magnitude) * s, adapter->currentObjectiveValue() * s, theta);
}

}  // namespace

FeasibleDirections::FeasibleDirections(std::shared_ptr<OptionsList> options)
    : LocalSolverFrame(std::move(options)),
      logger_(LoggerManager::getLogger(LoggingFacilityEnum::FeasibleDirections)) {}

FeasibleDirections::~FeasibleDirections() = default;

void FeasibleDirections::registerOptions(Registry& registry) {
  solverframe::registerLineSearchMethod(registry, kPrefix + "line_search_method_with_grad",
                                        {Type::WOLFE, Type::STRONG_WOLFE},
                                        "Line search method (uses gradient information)");
  solverframe::registerLineSearchMethod(registry, kPrefix + "line_search_method_without_grad",
                                        {Type::GOLDSTEIN, Type::ARMIJO},
                                        "Line search method (without gradient information)");
  registry
      .registerOption<double>(kPrefix + "step_factor", 2.5,
                              std::make_shared<BoundedOptionValidator>(0.01, 100.0, false, false))
      ->setDescription(
          "Initial guess for the next step size is this number times the step size at previous iterate (unless step "
          "is well scaled QN-like)");
  registry
      .registerOption<int>(kPrefix + "bfgs_reset_period", 2,
                           std::make_shared<BoundedOptionValidator>(1, 100000, false, false))
      ->setDescription(
          "During the process Hessian approximations are attempted to reset at every iteration which is multiple of "
          "this number times problem dimensionality. Actual reset event depends upon current optimal step size");
  registry
      .registerOption<double>(kPrefix + "bfgs_reset_window", 0.001,
                              std::make_shared<BoundedOptionValidator>(0.0, 1.0, true, true))
      ->setDescription(
          "For QN-like steps this is the relative step size window around 1. in which current Hessian approximations "
          "are believed to be adequate");
  registry
      .registerOption<double>(kPrefix + "epsilon_decrease", 0.0001,
                              std::make_shared<BoundedOptionValidator>(0.0, 0.5, true, true))
      ->setDescription(
          "Epsilon decrease parameter to be used in consrained problems - must be small enough (much smaller than "
          "that in unconstrained probelms)");
  registry
      .registerOption<double>(kPrefix + "equalities_regulator", 0.2,
                              std::make_shared<BoundedOptionValidator>(0.0, 1.0, false, true))
      ->setDescription("Relative regularization magnitude to regulate input equalities");
  registry
      .registerOption<double>(kPrefix + "box_length_factor", 1.0,
                              std::make_shared<BoundedOptionValidator>(0.0, 1.0, false, false))
      ->setDescription(
          "Box bounds are imposed on QN descent once number of performed Hessian updates becomes larger than this "
          "factor times problem dimensionality (or memory length for low-memory schemes)");
  registry.registerOption<double>(kPrefix + "use_objective_filter", 10.0)
      ->setDescription(
          "Should line search use objective filtering? If value zero of negative filtering does not use. Otherwise the "
          "value used as relative threshold.");
}

EnumWrapper<LinearityTypeEnum> FeasibleDirections::minimalConstraintsLinearity() const {
  return ExternalUserProblemEnums::LINEAR;
}
EnumWrapper<LinearityTypeEnum> FeasibleDirections::maximalConstraintsLinearity() const {
  return ExternalUserProblemEnums::GENERIC;
}
EnumWrapper<GradientRequirementsEnum> FeasibleDirections::constraintsGradientsRequirements() const {
  return GradientRequirementsEnum::REQUIRED;
}

bool FeasibleDirections::correctionStep(const std::shared_ptr<NLPAdapterInterface>& adapter,
                                        const std::shared_ptr<const LoggerData>& loggerData, Eigen::VectorXd& step,
                                        double tolerance) {
  const GradientMatrix& J = constraintsGradients_.local();
  const bool withJ = J.rows() * J.cols() != 0;
  return descentDirection_->secondOrderCorrection(adapter, std::const_pointer_cast<LoggerData>(loggerData),
                                                  withJ ? &J : nullptr, tolerance, false, nullptr, nullptr, step);
}

DescentDirection::DescentResult FeasibleDirections::requestDescent(const std::shared_ptr<NLPAdapterInterface>& adapter,
                                                                   const LoggerDataPtr& data, double activeTolerance,
                                                                   bool regularized, bool boxed,
                                                                   Eigen::VectorXd& direction, bool& quasiNewton,
                                                                   double precision, bool reductionForced) {
  return descentDirection_->computeForAdapter(adapter, data, activeTolerance, true, true, regularized, boxed, true,
                                              direction, quasiNewton, precision, -1.0, reductionForced);
}

// ---- restoration and regularization ----

EnumWrapper<OptimizerStatusEnum> FeasibleDirections::solveConstraints(
    const std::shared_ptr<NLPAdapterInterface>& adapter, std::shared_ptr<OptimizationProblemDetails> details,
    const LoggerDataPtr& data, EnumWrapper<ConvergenceStatusEnum>& convergence) {
  // The constraint-satisfaction problem is the multi-objective problem under the adapter.
  auto csp = std::dynamic_pointer_cast<MOPAdapterInterface>(adapter->underlyingAdapter());
  if (!csp) throw UnsupportedProblem("Unsupported CSP (FD)");
  csp->setCurrentPoint(*adapter->currentPoint(), true);
  OptimizationManager nested(options_, data ? LoggerData::create(data) : nullptr, false, false);
  OptimizationManager::ConvergenceStatus kind = ConvergenceStatusEnum::NEED_TO_CONTINUE;
  const EnumWrapper<OptimizerStatusEnum> status = nested.solveCSP(csp, std::move(details), &kind, nullptr, false);
  convergence = kind;
  adapter->setCurrentPoint(*csp->currentPoint(), true);
  return status;
}

SolveResult FeasibleDirections::restoreFeasibility(const std::shared_ptr<NLPAdapterInterface>& adapter,
                                                   const LoggerDataPtr& data, double tolerance,
                                                   const std::shared_ptr<const Convergence>& convergence, double noise,
                                                   DiagnosticSinkInterface* sink) {
  SolveResult result{SUCCESS, ConvergenceStatusEnum::NEED_TO_CONTINUE};
  const double sigma = adapter->areConstraintsSmooth() ? 0.0 : noise;
  if (adapter->isCurrentFeasible(tolerance)) return result;
  // A point just outside the constraints is first corrected back onto them from where it
  // stands; the nested solve, which may end far away, is the fallback.
  if (descentDirection_ && adapter->hasConstraintsGradients()) {
    const Eigen::VectorXd start = *adapter->currentPoint();
    for (int attempt = 0; attempt < 3; ++attempt) {
      Eigen::VectorXd correction;
      if (!descentDirection_->secondOrderCorrection(adapter, data, nullptr, tolerance, false, nullptr, nullptr,
                                                    correction) ||
          correction.size() != start.size() || !Numerics::isFinite(correction.data(), int(correction.size())))
        break;
      adapter->setCurrentPoint(*adapter->currentPoint() + correction, true);
      if (adapter->isCurrentFeasible(tolerance) && adapter->isStateValid(false)) return result;
    }
    adapter->setCurrentPoint(start, true);
  }
  const bool imposed = adapter->fixActiveConstraints(sigma, tolerance);
  if (!imposed) logWarning(logger_, data, "Unable to impose feasible boundary search mode, will solve default CSP");
  auto details = feasibilityRestorationDetails(options_, convergence, data, tolerance);
  {
    // The narrowed bounds go back on every way out.
    struct Restore {
      NLPAdapterInterface& adapter;
      bool imposed;
      ~Restore() {
        if (imposed) adapter.restoreConstraintsBounds();
      }
    } restore{*adapter, imposed};
    result.first = solveConstraints(adapter, details, data, result.second);
  }
  if (result.first == UNSUPPORTED_PROBLEM) throw UnsupportedProblem("Unsupported CSP (FD)");
  const double f = adapter->currentObjectiveValue();
  if (!adapter->AdapterConstraintsInterface::isStateValid(false) || !std::isfinite(f) ||
      std::abs(f) > kOptimizerInfinity)
    throw NaN_Inf_Problem("Invalid state");
  if (isRestorable(result.first.value())) {
    if (adapter->isCurrentFeasible(tolerance)) {
      result.first = SUCCESS;
    } else {
      logWarning(logger_, data, "Unable to find feasible point", sink);
      result.first = INTERNAL_ERROR;
    }
  } else if (result.first == INTERNAL_ERROR) {
    // The nested search itself failed: the warning says so, the status stays.
    logWarning(logger_, data, "Unable to find feasible point: the search for one failed", sink);
  }
  return result;
}

Eigen::VectorXd FeasibleDirections::equalityRegulators(AdapterConstraintsInterface& adapter, double q) {
  const int m = adapter.constraintsNumber();
  Eigen::VectorXd r = Eigen::VectorXd::Zero(m);
  if (m <= 0) return r;
  const Eigen::VectorXd& lb = *adapter.constraintsLowerBounds();
  const Eigen::VectorXd& ub = *adapter.constraintsUpperBounds();
  for (int i = 0; i < m; ++i) {
    if (!present(lb[i], -kOptimizerInfinity) || !present(ub[i], kOptimizerInfinity)) continue;
    if (std::abs(ub[i] + lb[i]) * (q * 0.5) > std::abs(ub[i] - lb[i])) r[i] = q;
  }
  return r;
}

void FeasibleDirections::refineRegularization(AdapterConstraintsInterface& adapter, double minimalTolerance,
                                              const Eigen::VectorXd& r0, double rho, bool& active) {
  // Removed once no larger than the smallest tolerance (and never kept below the zero test).
  if (rho <= std::max(minimalTolerance, kZero)) {
    adapter.removeConstraintsRegulators();
    if (r0.size() > 0) adapter.applyConstraintsRegulators(r0);
    active = false;
    return;
  }
  if (!adapter.reduceConstraintsRegulators()) throw Exception("Unable to refine regularization");
}

bool FeasibleDirections::checkRefinedFeasibility(const std::shared_ptr<NLPAdapterInterface>& adapter,
                                                 const LoggerDataPtr& data,
                                                 const std::shared_ptr<const Convergence>& convergence,
                                                 double tolerance, double noise, double& rho, SolveResult& result,
                                                 DiagnosticSinkInterface* sink) {
  const double next = adapter->maximalConstraintRegulator();
  if (logger_->isEnabled(LoggingLevelEnum::Trace, data)) {
    qv::toolbox::text::ClassicStringStream text;
    text << "Regularization had been reduced from " << rho << " to " << next;
    logTrace(logger_, data, text.str());
  }
  rho = next;
  if (adapter->isCurrentFeasible(tolerance)) return false;
  logDebug(logger_, data, "Refinement made us unfeasible, correcting issue");
  result = restoreFeasibility(adapter, data, tolerance, convergence, noise, sink);
  return true;
}

// ---- the solve ----

SolveResult FeasibleDirections::solve(SolveResult& result, std::shared_ptr<NLPAdapterInterface> adapter,
                                      std::shared_ptr<const Convergence> convergence,
                                      OptimizationManagerInterface* manager) {
  NLPAdapterInterface& A = *adapter;
  const LoggerDataPtr data = solverframe::loggerData(manager, A);
  const int n = A.dimension();
  const int m = A.constraintsNumber();
  const bool limited = A.objectiveHessianIsLimitedMemory() && (m == 0 || A.constraintHessianIsLimitedMemory());
  const int memory = limited ? options_->getInt(kAdapters + "hessian_memory_length") : n;
  const int boxLength = static_cast<int>(std::rint(options_->getDouble(kPrefix + "box_length_factor") * memory));
  const bool analytic = A.hasAnalyticObjectiveGradient() && (m == 0 || A.hasAnalyticConstraintsGradients());
  const bool framed = A.hasFramedObjectiveGradient() || (m > 0 && A.hasFramedConstraintsGradients());
  const solverframe::Scalings scalings = solverframe::collectScalings(A, logger_, data, LoggingLevelEnum::Debug);
  const double s = scalings.objective;
  // Every adapter of the chain keeps its constraints linearization at hand.
  const bool V = true;
  const double t = convergence->constraintsTolerance();
  const double gamma = convergence->gradientTolerance();
  // Without constraints and with a gradient that is not framed, a claim of convergence also
  // asks the projected gradient, on every number of variables and with a squashed descent
  // as well: the descent magnitude (or the squashed KKT residual) averages the projected
  // gradient over all n variables, and its test allows max(F, |f|) (F the objective floor),
  // so that it lets a point pass whose gradient is concentrated on a few variables, whose
  // objective grows with n, or whose objective is small beside F throughout. The test allows
  // a differenced gradient its error (solverframe::stationaryInTheBox).
  // The step of the adapter's differences, read only where it differences the objective.
  const bool differenced = A.hasObjectiveGradient() && !A.hasAnalyticObjectiveGradient() && !framed;
  const double differenceStep = differenced ? options_->getDouble(kAdapters + "numerical_diff_step_size") : 0.0;
  // The method of multipliers measures its sub-problems' accuracy by the descent, with
  // tolerances it relaxes and tightens itself.
  const bool augmented = dynamic_cast<const NLPaLagAdapter*>(adapter.get()) != nullptr;
  const bool gated = m == 0 && !framed && !augmented;
  double fStart = 0.0;
  const auto stationary = [&](double tolerance) {
    return !gated || solverframe::stationaryInTheBox(A, *convergence, scalings, fStart, tolerance, differenceStep);
  };

  std::string method =
      options_->getString(kPrefix + (analytic ? "line_search_method_with_grad" : "line_search_method_without_grad"));
  if (m > 0) method = "Armijo";
  const auto ls = LineSearchInterfaceFactory::create(EnumWrapper<Type>(method), options_, false);
  LineSearchMultidimension lsm(adapter, data, options_->getDouble(kPrefix + "use_objective_filter"),
                               convergence->coordinateTolerance(), t, m > 0 && V ? this : nullptr);
  if (m > 0) ls->setDecreaseConstant(options_->getDouble(kPrefix + "epsilon_decrease"));
  logInfo(logger_, data, qv::toolbox::text::classicFormat("Using \"%1%\" line search method") % method);
  // The messages of every pass are formatted only when they are written.
  const bool info = logger_->isEnabled(LoggingLevelEnum::Info, data);

  descentDirection_ = std::make_shared<DescentDirection>(options_, false);
  const double sigma = options_->getDouble(kPrefix + "step_factor");
  const int K = solverframe::iterationBudget(*convergence, n);
  const int64_t period = static_cast<int64_t>(options_->getInt(kPrefix + "bfgs_reset_period")) * n;
  const double window = options_->getDouble(kPrefix + "bfgs_reset_window");
  const double noise = options_->getDouble(kAdapters + "expected_noise_level");
  result = {MAXIMAL_ITERATIONS_REACHED, ConvergenceStatusEnum::NEED_TO_CONTINUE};
  const Eigen::VectorXd x0 = *A.currentPoint();

  // Initial feasibility.
  if (!A.isCurrentFeasible(t)) {
    auto details = std::make_shared<OptimizationProblemDetails>(options_, convergence, data);
    details->setConstraintsTolerance(t);
    details->setStrictFeasibility(false);
    details->setBudgetMode(false);
    result.first = solveConstraints(adapter, details, data, result.second);
    if (result.first == UNSUPPORTED_PROBLEM) throw UnsupportedProblem("Unsupported CSP (FD)");
    if (!A.isStateValid(true)) throw NaN_Inf_Problem("Invalid state");
    if (isRestorable(result.first.value())) result.first = A.isCurrentFeasible(t) ? SUCCESS : INFEASIBLE_PROBLEM;
    if (result.first != SUCCESS) {
      if (result.first != INTERNAL_ERROR) {
        logWarning(logger_, data, "Unable to find feasible starting point");
      } else {
        // The search itself failed (not a limit, a stop or undefined values, which say so
        // themselves): the run's message says what stopped it.
        logWarning(logger_, data,
                   "Unable to find a feasible starting point: the search for one failed (INTERNAL_ERROR)", manager);
      }
      return result;
    }
  }

  // Initial descent.
  Eigen::VectorXd d;
  bool qn = false;
  double f = A.currentObjectiveValue();
  fStart = f;
  {
    const double tau0 = gamma * std::max(std::abs(f * s), convergence->objectiveFloor()) / s;
    const auto r = requestDescent(adapter, data, t, false, false, d, qn, tau0, false);
    if (r.status == Descent::TERMINATED) {
      result.first = USER_TERMINATED;
      return result;
    }
    if (r.status == Descent::FAILED) {
      logWarning(
          logger_, data,
          qv::toolbox::text::classicFormat("Unable to get initial optimal descent, status %1%") % r.status.toString(),
          manager);
      result.first = INTERNAL_ERROR;
      return result;
    }
    double delta = std::abs(r.magnitude);
    if (descentDirection_->isSquashedDescent()) descentDirection_->squashedKKTResidual(delta);
    if (!framed && r.status == Descent::SUCCESS &&
        convergence->gradientConverged(delta * s, f * s, -1.0, d, *A.currentPoint()) &&
        (descentDirection_->isSquashedDescent() || kktConfirms(options_, adapter, data, *convergence, t, gamma, s)) &&
        stationary(-1.0)) {
      result.second = ConvergenceStatusEnum::SMALL_GRADIENT;
      if (logger_->isEnabled(LoggingLevelEnum::Trace, data)) {
        qv::toolbox::text::ClassicStringStream text;
        text << A;
        logTrace(logger_, data, text.str());
      }
      if (*A.currentPoint() == x0) {
        logInfo(logger_, data, "Already at minimum - nothing to do");
        result.first = NO_CHANGE;
      } else {
        result.first = SUCCESS;
      }
      return result;
    }
  }

  // Loop preparation.
  const Eigen::VectorXd phi = A.variablesTolerance()->cwiseQuotient(scalings.coordinates);
  const double psi = A.objectiveTolerance() * s;
  Eigen::VectorXd gPrev = *A.objectiveGradient();
  GradientMatrix& J = constraintsGradients_.local();
  if (m > 0) J = *A.constraintsGradients();
  Eigen::VectorXd r0;
  if (A.maximalConstraintRegulator() > 0) {
    r0.resize(m);
    for (int i = 0; i < m; ++i) r0[i] = A.constraintRegulator(i);
  }
  A.removeConstraintsRegulators();
  bool regularized = false;

  // The finish steps that every way out takes: the thread's gradient copy emptied, the
  // earlier regularization put back, the frame trust restored.
  solverframe::FinishGuard finish(A, r0, framed, [&J] { J = GradientMatrix(); });

  if (m >= 1) {
    A.applyConstraintsRegulators(equalityRegulators(A, options_->getDouble(kPrefix + "equalities_regulator")));
    regularized = true;
  }
  // A linear program of the caller's whose direction falls without end ends so.
  const bool linearProgram = posedByTheCaller(*convergence) && isLinearProgram(A);
  int k = 0;
  int64_t age = 0;
  int amends = 0;
  bool movedEver = false;
  bool stallTested = false;
  bool framedAlarm = false;
  double alpha = 1.0;
  double rho = A.maximalConstraintRegulator();
  double tauMin = 0.0;
  if (m >= 1) {
    const Eigen::VectorXd& tu = *A.constraintsUpperTolerances();
    const Eigen::VectorXd& tl = *A.constraintsLowerTolerances();
    tauMin = std::min(tu.minCoeff(), tl.minCoeff());
  }
  Eigen::VectorXd xPrev = *A.currentPoint();
  double fPrev = f;
  bool haveLineSearch = false;

  // Refinement and its check; true when the solve ends with the restoration's result.
  const auto refine = [&]() {
    refineRegularization(A, tauMin, r0, rho, regularized);
    SolveResult restored = result;
    if (checkRefinedFeasibility(adapter, data, convergence, t, noise, rho, restored, manager)) {
      result = restored;
      if (result.first != SUCCESS) return true;
    }
    return false;
  };

  while (K > 0) {
    if (!A.submitQuery(manager, nullptr, false)) {
      result.first = USER_TERMINATED;
      break;
    }
    f = A.currentObjectiveValue();
    const double theta = std::max(gamma, rho);
    const double tau = gamma * std::max(std::abs(f * s), convergence->objectiveFloor()) / s;
    bool converged = false;
    bool scratch = false;
    const auto steep = requestDescent(adapter, data, t, V, false, d, scratch, tau, !V);
    if (steep.status == Descent::TERMINATED) {
      result.first = USER_TERMINATED;
      break;
    }
    if (steep.status == Descent::FAILED) {
      logWarning(
          logger_, data,
          qv::toolbox::text::classicFormat("Unable to get optimal descent, status %1%") % steep.status.toString(),
          manager);
      result.first = INTERNAL_ERROR;
      break;
    }
    double delta = std::abs(steep.magnitude);
    double deltaSteep = delta;
    double residual = 0.0;
    if (descentDirection_->isSquashedDescent() && descentDirection_->squashedKKTResidual(residual)) {
      delta = deltaSteep = residual;
      if (info) logInfo(logger_, data, qv::toolbox::text::classicFormat("KKT distance %1% [squashed]") % delta);
    } else if (info) {
      logInfo(logger_, data, qv::toolbox::text::classicFormat("KKT distance %1%") % delta);
    }
    // At the gradient tolerance the claim also looks at the scale of the variables before
    // the first step, and wherever the allowance relative to |f| exceeds 1 (a gradient
    // above 1 is small on no scale); a looser threshold of the regularization, and a moved
    // solve at moderate |f|, keep the plain test (difference gradients of a large objective
    // reach no finer accuracy).
    const bool plain = theta > gamma || (movedEver && std::abs(f * s) * theta <= 1.0);
    converged = plain ? convergence->gradientConverged(delta * s, f * s, theta)
                      : convergence->gradientConverged(delta * s, f * s, theta, d, *A.currentPoint());
    if (converged && !stationary(theta)) {
      if (info) logInfo(logger_, data, "Small descent but the projected gradient is not small, continuing");
      converged = false;
    } else if (converged && gated &&
               !solverframe::gradientConverged(*convergence, solverframe::projectedGradient(A, -1.0), scalings, f,
                                               *A.currentPoint()) &&
               solverframe::fallsAtTheVariablesScale(A, *convergence, scalings)) {
      // The scale test of the descent follows the direction's largest relative move, which a
      // variable of size 1 sets wherever the direction moves it (the steepest descent in the
      // box moves every variable alike). Where the gradient is not small on each variable's
      // own scale as well, the variables may lie far from where it vanishes, and the
      // objective's values at their scale decide.
      if (info) logInfo(logger_, data, "Small descent but the objective still falls steeply, continuing");
      converged = false;
    }
    if (framedAlarm && converged) {
      logInfo(logger_, data, "Converged with small descent [framed alarm]");
      result = {SUCCESS, ConvergenceStatusEnum::SMALL_GRADIENT};
      break;
    }
    if (!converged && qn && steep.status == Descent::SUCCESS) {
      const Eigen::VectorXd steepest = d;
      const auto q = requestDescent(adapter, data, t, V, age >= boxLength, d, qn, tau, !V);
      if (q.status == Descent::TERMINATED) {
        result.first = USER_TERMINATED;
        break;
      }
      if (q.status == Descent::FAILED) {
        logWarning(logger_, data,
                   qv::toolbox::text::classicFormat("Unable to get optimal descent, status %1%") % q.status.toString(),
                   manager);
        result.first = INTERNAL_ERROR;
        break;
      }
      delta = std::abs(q.magnitude);
      // A quasi-Newton step of nothing where the steepest descent is not small shows no
      // minimum: the steepest descent goes on.
      if (largestMagnitude(d) == 0.0 && largestMagnitude(steepest) > 0.0) {
        d = steepest;
        delta = deltaSteep;
        qn = false;
      }
    }
    framedAlarm = false;
    const double eta = largestMagnitude(d);
    if (eta == 0.0) converged = true;
    // From a feasible point along a direction that no bound or constraint limits, a linear
    // objective falls without end: the objective is unbounded below (the line search would
    // take ever longer steps along it until the squash's watch of progress stopped it).
    if (!converged && linearProgram && A.isCurrentFeasible(t) && unlimitedFall(A, d)) {
      logWarning(logger_, data, kLinearRayMessage, manager);
      result = {IMPROVED, ConvergenceStatusEnum::NEED_TO_CONTINUE};
      break;
    }
    if (info)
      logInfo(logger_, data,
              qv::toolbox::text::classicFormat(
                  "objective %1%, |descent| %2%/%3%%4%, steepest %5% tolerance %6%, iteration %7%") %
                  f % delta % eta % (qn ? " [QN]" : "") % deltaSteep % theta % (k + 1));

    EnumWrapper<LineSearchInterface::LineSearchStatusEnum> status = LineSearchInterface::NO_CHANGE;
    bool moved = false;
    bool boundaryRefined = false;
    if (!converged) {
      double alpha0 = alpha;
      if (qn) {
        alpha0 = 1.0;
      } else if (k > 0 && haveLineSearch) {
        alpha0 = sigma * std::max(1.1920928955078125e-7, largestMagnitude(*A.currentPoint() - xPrev));
      }
      xPrev = *A.currentPoint();
      fPrev = f;
      gPrev = *A.objectiveGradient();
      if (m > 0) J = *A.constraintsGradients();
      lsm.searchAlongDirection(status, ls, d, alpha0, qn);
      haveLineSearch = true;
      if (status == LineSearchInterface::INVALID_PROBLEM) {
        result.first = INVALID_PROBLEM;
        break;
      }
      const double step = largestMagnitude(*A.currentPoint() - xPrev);
      alpha = lsm.hasSuggestedStep() ? lsm.suggestedStep() : step / (eta + 2.220446049250313e-16);
      moved = V ? step > 0 : step > kZero;
      movedEver = movedEver || moved;
      if (status == LineSearchInterface::FEASIBLE_BOUNDARY) {
        if (!V && !moved) {
          result = {SUCCESS, ConvergenceStatusEnum::SMALL_GRADIENT};
          break;
        }
        boundaryRefined = A.regulateConstraints(lsm.lastTrialConstraints(), 0.01, 0.2);
        rho = A.maximalConstraintRegulator();
        // A regularization that stays above the smallest tolerance has to be refined away
        // again before the solve may end.
        if (boundaryRefined && rho > std::max(tauMin, kZero)) regularized = true;
      }
    }
    if (logger_->isEnabled(LoggingLevelEnum::Debug, data)) {
      qv::toolbox::text::ClassicStringStream text;
      text << "Line step size " << alpha << "\n" << A;
      logDebug(logger_, data, text.str());
    }

    enum class Next { Pass, Ageing, Forced, Decide, Finish };
    Next next = Next::Pass;
    bool stepTaken = false;
    if (converged) {
      if (regularized) {
        if (refine()) break;
      } else if (framed && A.shrinkFrameTrust()) {
        descentDirection_->reset(false);
        logDebug(logger_, data,
                 qv::toolbox::text::classicFormat(
                     "Yet large opt. scale [%1% after reduction], continuing with framed alarm") %
                     A.frameTrust());
        framedAlarm = true;
      } else if (!framed && !descentDirection_->isSquashedDescent() &&
                 !kktConfirms(options_, adapter, data, *convergence, t, theta, s)) {
        logInfo(logger_, data, "Small descent not confirmed by the KKT estimate, stopping without convergence");
        result = {IMPROVED, ConvergenceStatusEnum::NEED_TO_CONTINUE};
        break;
      } else {
        result = {SUCCESS, ConvergenceStatusEnum::SMALL_GRADIENT};
        break;
      }
      continue;
    }
    stepTaken = true;
    ++k;
    const Eigen::VectorXd x = *A.currentPoint();
    f = A.currentObjectiveValue();
    if (moved) {
      const bool coordinates = convergence->coordinatesConverged(xPrev.cwiseQuotient(scalings.coordinates),
                                                                 x.cwiseQuotient(scalings.coordinates), phi, -1.0);
      const bool objective = convergence->objectiveConverged(f * s, fPrev * s, psi, -1.0);
      if (boundaryRefined || (!coordinates && !objective)) {
        next = Next::Ageing;
      } else if (framed && A.shrinkFrameTrust()) {
        descentDirection_->reset(false);
        stepTaken = false;
        next = Next::Ageing;
      } else if (qn) {
        next = Next::Forced;
      } else if (!regularized) {
        result = {SUCCESS,
                  coordinates ? ConvergenceStatusEnum::SAME_COORDINATE : ConvergenceStatusEnum::SAME_OBJECTIVE};
        // Without constraints the objective's own gradient tells a stall from an optimum.
        stallTested = m == 0 && !framed;
        // (The method of multipliers measures its sub-problems' accuracy on its own.)
        if (stallTested && (solverframe::refutesStalledClaim(A, *convergence, scalings, manager, logger_, data) ||
                            (gated && solverframe::refutesUntriedClaim(A, *convergence, scalings, x0, differenceStep,
                                                                       manager, logger_, data)))) {
          result = {IMPROVED, ConvergenceStatusEnum::NEED_TO_CONTINUE};
        } else if (!stationary(theta)) {
          solverframe::warnNotStationary(result.second.toString(), f, manager, logger_, data);
          result = {IMPROVED, ConvergenceStatusEnum::NEED_TO_CONTINUE};
        }
        next = Next::Finish;
      } else {
        next = refine() ? Next::Finish : Next::Ageing;
      }
    } else {
      if (status == LineSearchInterface::NAN_INF_BOUNDARY) {
        logDebug(logger_, data, "Got severe NaN/Inf problems");
        if (!qn) {
          bool shifted = false;
          if (amends < convergence->maximalAmendAttempts()) {
            ++amends;
            shifted = A.tryRandomShift(amends * A.frameTrust());
            if (shifted) logDebug(logger_, data, "Problem had been disturbed");
          }
          if (!shifted) {
            result.first = NAN_INF_PROBLEM;
            next = Next::Finish;
          }
        }
        if (next != Next::Finish) {
          age = 0;
          descentDirection_->reset(false);
          next = Next::Decide;
        }
      } else if (boundaryRefined) {
        next = Next::Ageing;
      } else if (framed && A.shrinkFrameTrust()) {
        descentDirection_->reset(false);
        stepTaken = false;
        logTrace(logger_, data, "Opt. scale reduced");
        next = Next::Ageing;
      } else if (qn) {
        next = Next::Forced;
      } else if (!regularized) {
        // A descent magnitude that a differenced gradient's error keeps above the tolerance
        // leaves the claim to the projected gradient, which allows for that error (it must
        // show no steep fall either, as a stop on the same value); whether the claim holds in
        // the problem's own scales is the run's verdict to say. A stop that claims nothing is
        // IMPROVED, moved or not (NO_CHANGE is the answer of a start found converged).
        const bool small = delta <= theta;
        bool success = (small || (gated && !analytic)) && stationary(theta);
        if (success && !small) {
          stallTested = true;
          success = !solverframe::refutesStalledClaim(A, *convergence, scalings, manager, logger_, data);
        }
        result.first = success ? SUCCESS : IMPROVED;
        next = Next::Finish;
      } else {
        next = refine() ? Next::Finish : Next::Ageing;
      }
    }
    if (next == Next::Finish) break;
    if (next == Next::Ageing) ++age;
    if (next == Next::Forced) {
      age = 0;
      descentDirection_->reset(false);
    }
    // The Hessian decision.
    const bool keep = limited ? age > 0
                              : (age > 0 && age < period) ||
                                    (age >= period && qn &&
                                     (!stepTaken || (window <= std::abs(alpha) && std::abs(alpha) <= 1.0 / window)));
    if (!keep) {
      A.resetObjectiveHessian();
      if (m > 0) A.resetConstraintsHessians();
      if (info)
        logInfo(logger_, data, qv::toolbox::text::classicFormat("Hessians reset%1%") % (age == 0 ? " ENFORCED" : ""));
      qn = false;
      age = 0;
    } else {
      const Eigen::VectorXd step = x - xPrev;
      Eigen::VectorXd y = *A.objectiveGradient() - gPrev;
      descentDirection_->projectOutDeadSpace(y);
      qn = A.updateObjectiveHessian(step, y, 0.2);
      if (m > 0) {
        J = *A.constraintsGradients() - J;
        descentDirection_->projectOutBasis(J);
        if (A.updateConstraintsHessians(step, J, 0.2)) qn = true;
      }
    }
    if (k >= K) {
      // The budget ran out: whatever a restoration answered on the way.
      result = {MAXIMAL_ITERATIONS_REACHED, ConvergenceStatusEnum::NEED_TO_CONTINUE};
      break;
    }
  }

  finish.regulators();
  // A solve without constraints that stopped short of convergence says so where the
  // objective still falls steeply (as one unbounded below does).
  if (!stallTested && m == 0 && !framed && (result.first == IMPROVED || result.first == NO_CHANGE))
    solverframe::refutesStalledClaim(A, *convergence, scalings, manager, logger_, data);
  const OptimizerStatusEnum status = result.first.value();
  if (status != NAN_INF_PROBLEM && status != INTERNAL_ERROR && !A.isCurrentFeasible(t)) {
    logInfo(logger_, data, "Restoring feasibility");
    restoreFeasibility(adapter, data, t, convergence, noise);
    if (!A.isCurrentFeasible(t) && (status == SUCCESS || status == IMPROVED || status == NO_CHANGE))
      result.first = INFEASIBLE_PROBLEM;
  }
  logInfo(logger_, data,
          qv::toolbox::text::classicFormat("Finished with status %1% [convergence %2%], iterations %3%") %
              result.first.toString() % result.second.toString() % (k + 1));
  finish.frame();
  return result;
}

}  // namespace qx::opt
