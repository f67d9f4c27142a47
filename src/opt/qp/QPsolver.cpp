/*
 * Solves a linear or quadratic objective over box bounds and linear constraints, and writes the
 * solution point back into the adapter. Control runs from solve or solveMOP into robustSolve,
 * which makes one attempt through solveQP and, for some endings, a second one under a nested
 * OptimizationManager. Inside solveQP a positive definite quadratic goes to solveGI; the rest, and
 * a problem that solveGI calls unsupported, goes to solvePrimal. The stages share the Attempt held
 * in attempt_, which is dropped when solveQP ends, so the helpers that read it must run inside
 * solveQP. The outcome travels by reference in result, and the returned value is a copy of it.
 */
#include "opt/qp/QPsolver.h"

#include "opt/adapter/NLPAdapterInterface.h"
#include "opt/common/EigenDecompositions.h"
#include "opt/common/LoggerManager.h"
#include "opt/common/OptionValidator.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/descent/SQPSupport.h"
#include "opt/manager/OptimizationManager.h"
#include "opt/nlp/NLPAdapter.h"
#include "opt/nlp/NLPreplicaAdapter.h"
#include "opt/qp/DualActiveSet.h"
#include "opt/qp/FeasibilityLP.h"
#include "opt/qp/HessianProducts.h"
#include "opt/qp/InitialFeasibility.h"
#include "opt/qp/PrimalIterations.h"
#include "opt/linsolve/SparseVectors.h"
#include "opt/qp/WorkingSet.h"
#include "opt/solverapi/Convergence.h"
#include "opt/solverapi/OptimizationProblemDetails.h"
#include "opt/solverapi/OptimizationManagerInterface.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <Eigen/Core>
#include <boost/format.hpp>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <sstream>
#include <utility>

namespace qx::opt {

namespace {

const std::string kPrefix = "/Algorithms/QPsolver/";
constexpr int kDefaultIterationFactor = 1000;
// Relative tolerance for comparing box bounds: it decides whether two bounds coincide and whether
// a bound counts as absent.
constexpr double kZero = 2.220446049250313e-12;
// A bound of this magnitude means "no bound". A value such as -1e30 is far outside the tolerance
// around it and is treated as a real bound.
constexpr double kInfinity = 3.4028234663852886e38;
constexpr double kStageTolerance = 2.220446049250313e-13;

// A failed stage's status as the solver reports it.
OptimizerStatusEnum stageStatus(KKTSolver::StatusEnum stage) {
  // The choice of status steers robustSolve: INTERNAL_ERROR leads to a second attempt even with
  // robustQP off, MAXIMAL_ITERATIONS_REACHED needs robustQP and a nonlinear objective,
  // INVALID_PROBLEM needs a positive definite Hessian, and NAN_INF_PROBLEM gets no second attempt.
  switch (stage) {
    case KKTSolver::WRONG_INERTIA:
      return NAN_INF_PROBLEM;
    case KKTSolver::MAXIMAL_ITERATIONS_REACHED:
      return MAXIMAL_ITERATIONS_REACHED;
    case KKTSolver::ILL_CONDITIONED_MATRIX:
    case KKTSolver::NOT_SYMMETRIC_MATRIX:
      return INVALID_PROBLEM;
    default:
      return INTERNAL_ERROR;
  }
}

// |value| in 64 bits, saturated at INT_MAX (so |INT_MIN| reads as INT_MAX).
int magnitude(int value) {
  // Widening comes before the absolute value because -INT_MIN does not fit in an int.
  return static_cast<int>(std::min<int64_t>(std::llabs(static_cast<int64_t>(value)), INT_MAX));
}

// (n + m) · factor in 64 bits, saturated at INT_MAX.
int iterationLimit(int n, int m, int factor) {
  // The cast on n makes the sum and the product 64-bit. With n = 10, m = 5 and factor 1000 the
  // limit is 15000; with n + m = 3,000,000 the product 3e9 exceeds INT_MAX and is cut to it. The
  // factor passed in is at least 1, so the limit stays positive.
  const int64_t limit = (static_cast<int64_t>(n) + m) * factor;
  return static_cast<int>(std::min<int64_t>(limit, INT_MAX));
}

// The manager's logging context wins; the adapter's is used when there is no manager.
LoggerDataPtr callerLoggerData(OptimizationManagerInterface* manager, NLPAdapterInterface& adapter) {
  return manager ? manager->loggerData() : adapter.getLoggerData();
}

// Vectors as one row, matrices row by row: coefficients separated by one blank.
const Eigen::IOFormat kDumpFormat(Eigen::StreamPrecision, Eigen::DontAlignCols, " ", "\n");

// The whole QP as the primal path sees it at its start: the adapter, the box, the dense
// constraint gradients with their bounds, the gradient and, when the products are exact,
// the Hessian column by column with its extreme eigenvalues.
std::string fullDump(NLPAdapterInterface& adapter, const GradientMatrix& gradients, const Eigen::VectorXd& l,
                     const Eigen::VectorXd& u, const Eigen::VectorXd& negGrad, HessianProducts* products) {
  qv::toolbox::text::ClassicStringStream text;
  text << "State: \n" << adapter << "\n";
  text << "Lower Boxes:  " << l.transpose().format(kDumpFormat) << "\n";
  text << "Upper Boxes:  " << u.transpose().format(kDumpFormat) << "\n";
  text << "Constraints grads:  \n" << Eigen::MatrixXd(gradients).format(kDumpFormat) << "\n";
  text << "Lower:  " << adapter.constraintsLowerBounds()->transpose().format(kDumpFormat) << "\n";
  text << "Upper:  " << adapter.constraintsUpperBounds()->transpose().format(kDumpFormat) << "\n";
  text << "Gradient:  " << (-negGrad).transpose().format(kDumpFormat) << "\n";
  // A null products pointer means that no exact Hessian is at hand, and the section is left out.
  if (products) {
    const auto n = l.size();
    Eigen::MatrixXd hessian(n, n);
    Eigen::VectorXd column(n);
    text << "Hessian:\n";
    for (Eigen::Index j = 0; j < n; ++j) {
      // Multiplying by the j-th unit vector yields column j, so the dump costs n Hessian products.
      // Columns are printed as rows, which reads the same for a symmetric matrix.
      products->times(column, Eigen::VectorXd::Unit(n, j));
      hessian.col(j) = column;
      text << column.transpose().format(kDumpFormat) << "\n";
    }
    // This solver reads just the lower triangle of the matrix, so an asymmetry in the products
    // shows in the printed columns but not in the eigenvalues.
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver;
    solver.compute(hessian, Eigen::EigenvaluesOnly);
    const Eigen::VectorXd eigenvalues = solver.eigenvalues();
    text << " Lmin: " << eigenvalues.minCoeff() << "  "
         << " |Lmin|: " << eigenvalues.cwiseAbs().minCoeff() << "  "
         << " Lmax: " << eigenvalues.maxCoeff() << "  "
         << " |Lmax|: " << eigenvalues.cwiseAbs().maxCoeff() << "\n";
  }
  return text.str();
}

}  // namespace

// The state of one solve attempt; dropped on every exit of the attempt.
struct QPsolver::Attempt {
  std::shared_ptr<NLPAdapterInterface> adapter;
  // Filled by solveGI through the addresses passed to it. solvePrimal copies both pointers out
  // before it replaces the attempt, so matrices computed there can be reused after a switch to the
  // primal path.
  std::shared_ptr<Eigen::MatrixXd> hessian;
  std::shared_ptr<Eigen::MatrixXd> hessianInverse;
  HessianProducts products;
  // Holds a raw pointer to products above, so the two must stay in the same Attempt at a fixed
  // address; the heap allocation behind attempt_ provides that.
  QPWorkingSet ws;
  Eigen::VectorXd rowNorms;
  // Built from ws and rowNorms. Being declared last, it is destroyed before them.
  std::unique_ptr<FeasibilityLP> lp;
};

QPsolver::QPsolver(std::shared_ptr<OptionsList> options)
    : options_(std::move(options)), logger_(LoggerManager::getLogger(LoggingFacilityEnum::QPsolver)) {
  // Without an options list (a solver made only to answer its capabilities) the defaults stand.
  if (!options_) {
    // Matches the registered default of max_iter_factor. Such a solver can answer questions about
    // itself, but robustSolve refuses to run it.
    maxIterFactor_ = kDefaultIterationFactor;
    return;
  }
  // The option is read here when Trace is enabled at construction; otherwise fullDebug_ stays
  // false for the life of the solver. solvePrimal reads the option again for its dump, so that one
  // follows the current value.
  if (logger_ && logger_->isEnabled(LoggingLevelEnum::Trace, LoggerDataPtr()))
    fullDebug_ = options_->getValue<bool>(kPrefix + "full_debug", true);
  // The sign is ignored and zero is raised to one: -5 gives 5, 0 gives 1. iterationLimit relies on
  // a positive factor.
  maxIterFactor_ = std::max(1, magnitude(options_->getValue<int>(kPrefix + "max_iter_factor", true)));
  clpVerbosity_ = options_->getValue<int>("/OptimizationManager/clp_cbc_verbosity", true);
}

QPsolver::~QPsolver() = default;

void QPsolver::registerOptions(Registry& registry) {
  const auto bounded = [](double lower, double upper) {
    return std::make_shared<BoundedOptionValidator>(lower, upper, false, false);
  };
  registry.registerOption<bool>(kPrefix + "full_debug", false)
      ->setDescription("Full debug: trace almost everything inside QP solver (be careful)");
  registry.registerOption<bool>(kPrefix + "robustQP", true)
      ->setDescription("Robustness of QP: should we try to solve problem with different solver if QP fails?");
  registry.registerOption<int>(kPrefix + "max_iter_factor", kDefaultIterationFactor)
      ->setDescription("Safety factor which determines allowed maximal number of iterations");
  registry.registerOption<double>(kPrefix + "max_reset_factor", 1.0)
      ->setDescription("Safety factor which determines allowed maximal number of WS resets in iterative stage");
  // The sign of this option and of the next two carries no meaning, because solveQP takes their
  // absolute values.
  registry.registerOption<int>(kPrefix + "max_GI_refine", 3);
  const double threshold = 2.220446049250313e-12;
  registry.registerOption<double>(kPrefix + "max_GI_threshold", threshold);
  // One hundredth of the threshold, about 2.2e-14 by default.
  registry.registerOption<double>(kPrefix + "GI_spectral_shift", threshold * 0.01);
  registry.registerOption<double>(kPrefix + "minimal_trust", 0.1, bounded(1.1920928955078125e-07, 1.0))
      ->setDescription("Minimal trust value");
  registry.registerOption<double>(kPrefix + "maximal_trust", 10.0, bounded(1.0, 8388608.0))
      ->setDescription("Maximal trust value");
  registry
      .registerOption<int>(kPrefix + "trust_step", 3, std::make_shared<BoundedOptionValidator>(1, 100, false, false))
      ->setDescription("Number of trust steps at preliminary stage");
}

// The limits announced here and below agree with the checks in solveQP, which throws
// InvalidProblem for a GENERIC objective, a constraint that is not linear, or missing gradients. A
// change on one side needs the same change on the other.
EnumWrapper<LinearityTypeEnum> QPsolver::minimalObjectivesLinearity() const { return ExternalUserProblemEnums::LINEAR; }
EnumWrapper<LinearityTypeEnum> QPsolver::maximalObjectivesLinearity() const {
  return ExternalUserProblemEnums::QUADRATIC;
}
EnumWrapper<GradientRequirementsEnum> QPsolver::objectivesGradientsRequirements() const {
  return GradientRequirementsEnum::REQUIRED;
}
EnumWrapper<LinearityTypeEnum> QPsolver::minimalConstraintsLinearity() const {
  return ExternalUserProblemEnums::LINEAR;
}
EnumWrapper<LinearityTypeEnum> QPsolver::maximalConstraintsLinearity() const {
  return ExternalUserProblemEnums::LINEAR;
}
EnumWrapper<GradientRequirementsEnum> QPsolver::constraintsGradientsRequirements() const {
  return GradientRequirementsEnum::REQUIRED;
}

SolveResult QPsolver::solve(SolveResult& result, std::shared_ptr<NLPAdapterInterface> adapter,
                            std::shared_ptr<const Convergence> convergence, OptimizationManagerInterface* manager) {
  // A null adapter is let through so that robustSolve reports it with its own exception. The
  // logging context has to be taken before the adapter is moved from in the next statement.
  LoggerDataPtr data = adapter ? callerLoggerData(manager, *adapter) : nullptr;
  return robustSolve(result, std::move(adapter), std::move(convergence), std::move(data), manager, nullptr);
}

SolveResult QPsolver::solveMOP(SolveResult& result, std::shared_ptr<MOPAdapterInterface> adapter,
                               std::shared_ptr<const Convergence> convergence, OptimizationManagerInterface* manager) {
  // A weight vector of length one turns the single objective into the scalar objective of an NLP
  // view; the rest is left to the common path through that view.
  const auto view = std::make_shared<NLPAdapter>(options_, std::move(adapter), Eigen::VectorXd::Ones(1));
  return solveMOPThroughNLPAdapter(result, view, std::move(convergence), manager);
}

SolveResult QPsolver::robustSolve(SolveResult& result, std::shared_ptr<NLPAdapterInterface> adapter,
                                  std::shared_ptr<const Convergence> convergence, LoggerDataPtr loggerData,
                                  OptimizationManagerInterface* manager,
                                  std::vector<ActiveConstraintRecord>* activeSet) {
  // Runs the first attempt, decides from its status whether a second one is worthwhile, then
  // checks the state left in the adapter. The refusals that solveQP throws as InvalidProblem leave
  // here without a second attempt; only a returned status is examined.
  if (!adapter || !convergence || !options_)
    throw Exception("QPsolver: a solve needs an adapter, a convergence and an options list");
  // Kept in the member because the helpers called below log through it. A context passed by the
  // caller takes precedence over the one from the manager or adapter.
  loggerData_ = loggerData ? std::move(loggerData) : callerLoggerData(manager, *adapter);
  const bool robust = options_->getValue<bool>(kPrefix + "robustQP", true);

  solveQP(result, adapter, convergence, manager, activeSet);

  // A reference into result, not a copy: after a second attempt the log message below shows the
  // new status.
  const EnumWrapper<OptimizerStatusEnum>& status = result.first;
  // With robustQP on, a nonlinear objective that merely improved or ran out of iterations is tried
  // again. A linear one is not, which also keeps the IMPROVED reported for an unbounded linear
  // program final.
  bool retry = robust && adapter->objectiveLinearity() != ExternalUserProblemEnums::LINEAR &&
               (status == IMPROVED || status == MAXIMAL_ITERATIONS_REACHED);
  // These two cases do not depend on robustQP: an internal error, and a problem found invalid
  // although the adapter declares its Hessian positive definite.
  retry =
      retry || status == INTERNAL_ERROR ||
      (status == INVALID_PROBLEM && adapter->hasObjectiveHessian() && adapter->objectiveHessianIsPositiveDefinite());
  // Vetoes the cases above. The nested solve runs with zero amend attempts, so a QPsolver that is
  // called with those settings stops here instead of nesting further; auxiliary problems are left
  // to whoever posed them.
  retry = retry && convergence->maximalAmendAttempts() != 0 &&
          convergence->problemFlavor() != OptimizationProblemFlavorEnum::PI_INTERNAL_AUXILIARY_PROBLEM;
  if (retry) resolveByGeneralSolver(result, adapter, convergence, activeSet);

  if (logs(logger_, LoggingLevelEnum::Debug, loggerData_))
    logDebug(logger_, loggerData_,
             qv::toolbox::text::classicFormat("Finished iterative QP, status %1%") %
                 EnumWrapper<OptimizerStatusEnum>(status).toString());
  // Applies to the outcome of either attempt, so a solve may end in this exception even though
  // result already holds a status. Auxiliary problems skip the check.
  if (convergence->problemFlavor() != OptimizationProblemFlavorEnum::PI_INTERNAL_AUXILIARY_PROBLEM &&
      !adapter->isStateValid(true))
    throw NaN_Inf_Problem("Invalid state");
  return result;
}

void QPsolver::resolveByGeneralSolver(SolveResult& result, const std::shared_ptr<NLPAdapterInterface>& adapter,
                                      const std::shared_ptr<const Convergence>& convergence,
                                      std::vector<ActiveConstraintRecord>* activeSet) {
  // The nested solve is given no place for an active set, so records from the first attempt could
  // describe a different point than the final one. They stay empty even when the first attempt's
  // point is kept.
  if (activeSet) activeSet->clear();
  logDebug(logger_, loggerData_, "Going to solve QP anew");
  OptimizationManager nested(options_, loggerData_ ? LoggerData::create(loggerData_) : nullptr, false, false);
  auto details = std::make_shared<OptimizationProblemDetails>(options_, convergence, loggerData_);
  details->setGlobalPhaseIntensity(0.0);
  details->setLocalSearchRequired(true);
  details->setBudgetMode(false);
  details->setMaximalAmendAttempts(0);  // the nested solve does not amend again
  // The nested solve works on the replica, so the adapter's own point is untouched until
  // pushStateDown at the end.
  auto replica = std::make_shared<NLPreplicaAdapter>(options_, adapter);
  // A copy, so that the early return for an infeasible ending leaves result.second as the first
  // attempt set it.
  OptimizationManager::ConvergenceStatus nestedConvergence = result.second;
  const OptimizationManager::Status status = nested.solveNLP(replica, details, &nestedConvergence, true, nullptr);
  // A re-solve that ends infeasible proves nothing about the first attempt's point, which
  // stays with the first attempt's status.
  if (status == INFEASIBLE_PROBLEM) return;
  // SUCCESS is lowered to IMPROVED, while other statuses pass unchanged. The state is pushed down
  // for failures too, INFEASIBLE_PROBLEM excepted.
  result.first = status == SUCCESS ? OptimizationManager::Status(IMPROVED) : status;
  result.second = nestedConvergence;
  replica->pushStateDown();
}

SolveResult QPsolver::solveQP(SolveResult& result, const std::shared_ptr<NLPAdapterInterface>& adapter,
                              const std::shared_ptr<const Convergence>& convergence,
                              OptimizationManagerInterface* manager, std::vector<ActiveConstraintRecord>* activeSet) {
  // The attempt's state goes on every exit, exceptions included.
  struct Release {
    // A reference to the member, not to the attempt current at this moment: solvePrimal replaces
    // the object several calls deeper, and the one released is whichever is held at the end.
    // Resetting an already empty pointer does nothing.
    std::unique_ptr<Attempt>& attempt;
    ~Release() { attempt.reset(); }
  } release{attempt_};

  try {
    const int n = adapter->dimension();
    const int m = adapter->constraintsNumber();
    const EnumWrapper<LinearityTypeEnum> linearity = adapter->objectiveLinearity();

    // Decides whether the caller's records may seed the primal path. An unusable set is not an
    // error; the solve then starts without it.
    bool externalUsable = false;
    if (activeSet) {
      if (activeSet->empty() || linearity == ExternalUserProblemEnums::LINEAR) {
        logDebug(logger_, loggerData_, "Unusable external active set, ignored");
      } else {
        externalUsable = true;
        for (const ActiveConstraintRecord& record : *activeSet) {
          // Generic records index constraints and box records index variables. With m = 3 a
          // generic record must have an index from 0 to 2; a single record out of range discards
          // the whole set.
          const bool generic = record.kind == ACTIVE_CONSTRAINT_GENERIC;
          const bool box = record.kind == ACTIVE_CONSTRAINT_BOX;
          if ((generic && (record.index < 0 || record.index >= m)) ||
              (box && (record.index < 0 || record.index >= n))) {
            logDebug(logger_, loggerData_, "Invalid external active set, ignored");
            externalUsable = false;
            break;
          }
        }
      }
    }

    // The refusals from here on come before result is written and before an attempt exists, so the
    // caller's result is still as it was passed in.
    if (m == 0) throw InvalidProblem("Unconstrained problems are not supported");
    if (!adapter->hasObjectiveGradient() || !adapter->hasConstraintsGradients())
      throw InvalidProblem("Gradients are the MUST for QP solver");
    if (linearity == ExternalUserProblemEnums::GENERIC)
      throw InvalidProblem("QP solver supports linear/quadratic objective ONLY");
    const auto constraintsLinearity = adapter->constraintsLinearity();
    for (const auto& l : *constraintsLinearity)
      if (l != ExternalUserProblemEnums::LINEAR) throw InvalidProblem("QP solver supports linear constraints ONLY");

    // A provisional outcome: it is what result holds if an exception passes through before a stage
    // has stored its own status.
    result = {MAXIMAL_ITERATIONS_REACHED, ConvergenceStatusEnum::NEED_TO_CONTINUE};
    attempt_ = std::make_unique<Attempt>();
    attempt_->adapter = adapter;

    // Positive definiteness is either assumed by the convergence or declared by an adapter whose
    // Hessian is exact. A declared but inexact Hessian is not enough by itself.
    const bool positive =
        convergence->assumePositiveHessian() || (adapter->hasObjectiveHessian() && adapter->objectiveHessianIsExact() &&
                                                 adapter->objectiveHessianIsPositiveDefinite());
    if (linearity == ExternalUserProblemEnums::QUADRATIC && positive) {
      logDebug(logger_, loggerData_, "QP seems positive definite, switching to GI");
      DualActiveSetSettings settings;
      // When positive definiteness is just assumed, the method is told to estimate the Hessian.
      settings.estimateHessian = convergence->assumePositiveHessian();
      settings.iterationLimit = iterationLimit(n, m, maxIterFactor_);
      settings.maximalRefinements = magnitude(options_->getValue<int>(kPrefix + "max_GI_refine", true));
      settings.threshold = std::abs(options_->getValue<double>(kPrefix + "max_GI_threshold", true));
      settings.spectralShiftLimit = std::abs(options_->getValue<double>(kPrefix + "GI_spectral_shift", true));
      settings.trace = fullDebug_;
      // The last two arguments let the method leave its Hessian and inverse in the attempt, where
      // solvePrimal looks for them.
      result =
          solveGI(adapter, settings, activeSet, logger_, loggerData_, &attempt_->hessian, &attempt_->hessianInverse);
      // UNSUPPORTED_PROBLEM is the one ending that moves on to the primal path. Other failures are
      // final for this attempt and are left for robustSolve to judge.
      if (result.first != UNSUPPORTED_PROBLEM) return result;
      logDebug(logger_, loggerData_, "QP is NOT positive definite!");
    }
    return solvePrimal(result, adapter, convergence, manager, activeSet, externalUsable);
  } catch (const SqueezedBoxBounds& e) {
    // INTERNAL_ERROR makes robustSolve consider a second attempt whatever robustQP says, which
    // suits a breakdown of the method rather than of the problem.
    result = {INTERNAL_ERROR, ConvergenceStatusEnum::NEED_TO_CONTINUE};
    logError(logger_, loggerData_, qv::toolbox::text::classicFormat("Numerical instability: %1%") % e.what());
    return result;
  } catch (const UserTermination&) {
    // Just the status changes; the convergence part keeps its last value. robustSolve has no retry
    // case for USER_TERMINATED, so the request to stop is honoured.
    result.first = USER_TERMINATED;
    if (logs(logger_, LoggingLevelEnum::Debug, loggerData_))
      logDebug(logger_, loggerData_,
               qv::toolbox::text::classicFormat("Finished ABNORMALLY, status %1%") % result.first.toString());
    return result;
  }
}

bool QPsolver::unboundedLinearProgram(SolveResult& result, const std::shared_ptr<NLPAdapterInterface>& adapter,
                                      OptimizationManagerInterface* manager, const Eigen::VectorXd& x,
                                      const Eigen::VectorXd& r) {
  // Needs the attempt whose LP has just failed, so it must be called before that attempt is
  // replaced or reset.
  FeasibilityLP& lp = *attempt_->lp;
  // The caller keeps the negated gradient; the LP calls here take the gradient itself.
  const Eigen::VectorXd g = -r;
  Eigen::VectorXd ray;
  if (!lp.fallingRay(g, ray)) return false;
  // The ray is checked against the problem as given, not only against the LP's reading of it.
  if (!unlimitedFall(*adapter, ray)) return false;
  // The least-norm feasible step from x: none where x is feasible.
  const OptimizerStatusEnum feasible = lp.solve(true, kInfinity, g);
  // Without a feasible point the falling ray proves nothing about the objective. True tells the
  // caller that result is already final.
  if (feasible == INFEASIBLE_PROBLEM) {
    result = {INFEASIBLE_PROBLEM, ConvergenceStatusEnum::NEED_TO_CONTINUE};
    return true;
  }
  // Neither a feasible point nor a proof that none exists: the caller goes on to report the LP's
  // original status.
  if (feasible != SUCCESS) return false;
  // The LP's step is relative to x, hence the sum. The adapter ends at a feasible point, not at a
  // minimum, which is why the status is IMPROVED rather than SUCCESS.
  adapter->setCurrentPoint(x + lp.step(), false);
  logWarning(logger_, loggerData_, kLinearRayMessage, manager);
  result = {IMPROVED, ConvergenceStatusEnum::NEED_TO_CONTINUE};
  return true;
}

// The primal path: initial feasibility over the LP, then for a quadratic objective the
// subspace step and the primal iterations; the solution and its working set go back.
SolveResult QPsolver::solvePrimal(SolveResult& result, const std::shared_ptr<NLPAdapterInterface>& adapter,
                                  const std::shared_ptr<const Convergence>& convergence,
                                  OptimizationManagerInterface* manager, std::vector<ActiveConstraintRecord>* activeSet,
                                  bool externalUsable) {
  // Auxiliary problems do without the cache of Hessian products and without the final validity
  // check.
  const bool ordinary = convergence->problemFlavor() != OptimizationProblemFlavorEnum::PI_INTERNAL_AUXILIARY_PROBLEM;
  const bool linear = adapter->objectiveLinearity() == ExternalUserProblemEnums::LINEAR;
  // Taken out before the loop, since each pass replaces attempt_ and would otherwise drop the
  // matrices left by solveGI.
  const std::shared_ptr<Eigen::MatrixXd> hessian = attempt_ ? attempt_->hessian : nullptr;
  const std::shared_ptr<Eigen::MatrixXd> hessianInverse = attempt_ ? attempt_->hessianInverse : nullptr;
  // At most two passes. The second happens just for a linear objective whose snapped point came
  // out infeasible, and it starts from that point, because the first pass has stored it in the
  // adapter. A quadratic objective returns in the first pass.
  for (bool retried = false;; retried = true) {
    const int n = adapter->dimension();
    const int m = adapter->constraintsNumber();
    attempt_ = std::make_unique<Attempt>();
    QPWorkingSet& ws = attempt_->ws;
    HessianProducts& products = attempt_->products;
    ws.n = n;
    ws.m = m;
    ws.adapter = adapter;
    ws.options = options_;
    ws.logger = logger_;
    ws.loggerData = loggerData_;
    ws.fullDebug = fullDebug_;
    ws.products = &products;
    ws.hessianInverse = hessianInverse;
    ws.hessianInverseHeld = hessianInverse != nullptr;
    products.adapter = adapter;
    products.logger = logger_;
    products.loggerData = loggerData_;
    products.dimension = n;
    products.hessian = hessian;
    // Caching pays where products must be computed repeatedly: not with a held matrix, and not
    // above the dimension limit.
    if (!hessian && n <= HessianProducts::kCachedDimension && ordinary) products.enableCache();

    const Eigen::VectorXd l = *adapter->lowerBounds();
    const Eigen::VectorXd u = *adapter->upperBounds();
    std::set<int> fixedVariables;
    // A point inside the box, used later as the base for gradient differences. The midpoint is
    // right for two finite bounds; with an absent bound it would be astronomically large, so the
    // loop replaces it.
    Eigen::VectorXd interior = 0.5 * (l + u);
    for (int k = 0; k < n; ++k) {
      // The tolerance grows with the smaller magnitude: for bounds near 5 they coincide when they
      // differ by at most about 1.3e-11. The added 1 keeps the test meaningful for bounds at zero.
      if (std::abs(l[k] - u[k]) <= kZero * (std::min(std::abs(l[k]), std::abs(u[k])) + 1)) fixedVariables.insert(k);
      const bool noLower = std::abs(l[k] + kInfinity) <= kZero * (1 + std::min(std::abs(l[k]), kInfinity));
      const bool noUpper = std::abs(u[k] - kInfinity) <= kZero * (1 + std::min(std::abs(u[k]), kInfinity));
      // With both bounds absent the point is 0; with bounds 1 and 3 it stays 2. With just an upper
      // bound 0.5 it is 0.5 - 1 = -0.5, and with just a lower bound 2 it is 2 + 2 = 4. The
      // distance of at least 1 keeps it off the bound.
      if (noLower && noUpper)
        interior[k] = 0;
      else if (noLower)
        interior[k] = u[k] - std::max(1.0, std::abs(u[k]));
      else if (noUpper)
        interior[k] = l[k] + std::max(std::abs(l[k]), 1.0);
    }
    products.fixedVariables = fixedVariables;
    products.interiorPoint = interior;
    Eigen::VectorXd x = *adapter->currentPoint();
    Eigen::VectorXd b = *adapter->constraintsValues();
    const GradientMatrix G = *adapter->constraintsGradients();
    if (x.size() != n || b.size() != m || G.rows() != m || G.cols() != n)
      throw Exception("QPsolver: the problem's sizes do not agree");
    for (int i = 0; i < m; ++i) {
      SparseVector row(n);
      for (GradientMatrix::InnerIterator it(G, i); it; ++it)
        if (fixedVariables.count(static_cast<int>(it.col())) == 0) row.insert(static_cast<int>(it.col())) = it.value();
      // Leaves in b the part of the constraint that the free variables do not explain, so that its
      // value is row·x + b while fixed variables stay put. For 2·x0 + 3·x1 + 1 at (1, 4) with x1
      // fixed, the value is 15, the row keeps just the 2, and b becomes 15 - 2 = 13. The product
      // must be taken before the row is moved away.
      b[i] -= row.dot(x);
      ws.constraintRows.push_back(std::move(row));
    }
    Eigen::VectorXd negGrad = -*adapter->objectiveGradient();
    // The held matrix answers first; else the adapter's exact product; else differences.
    products.exactHessian = !hessian && adapter->hasObjectiveHessian() && adapter->objectiveHessianIsExact();
    // With neither a matrix nor an exact product, Hessian products come from gradient differences,
    // and the gradient at the interior point is their reference. A linear objective needs no
    // products and saves the evaluation.
    if (!hessian && !products.exactHessian && !linear) {
      Eigen::VectorXd g0(n);
      adapter->evaluateObjectiveGradient(interior, g0, adapter->getDiffParameters());
      products.interiorGradient = products.gradientWithoutFixed(g0);
    }
    // Restricted to tiny problems because the dump prints dense matrices and computes eigenvalues.
    if (options_->getValue<bool>(kPrefix + "full_debug", true) && n < 16 && m < 16 &&
        logger_->isEnabled(LoggingLevelEnum::Trace, loggerData_)) {
      const bool exact = hessian || products.exactHessian;
      logTrace(logger_, loggerData_, fullDump(*adapter, G, l, u, negGrad, exact ? &products : nullptr));
    }
    if (logger_->isEnabled(LoggingLevelEnum::Trace, loggerData_)) {
      qv::toolbox::text::ClassicStringStream text;
      text << "Initial state:\n" << *adapter;
      logTrace(logger_, loggerData_, text.str());
    }

    // The working set must be empty and its rows in place before the LP is built over it.
    ws.clear();
    attempt_->lp = std::make_unique<FeasibilityLP>(ws, attempt_->rowNorms, clpVerbosity_);
    SparseVector duals;
    // For a linear objective the feasibility stage already yields the solution, so records from
    // the caller are not used there.
    const std::vector<ActiveConstraintRecord>* external = externalUsable && !linear ? activeSet : nullptr;
    InitialFeasibilityInput input{
        ws,        *attempt_->lp, linear ? nullptr : &products, attempt_->rowNorms, fixedVariables, b, *convergence,
        *options_, external};
    // On SUCCESS x is feasible and ws describes the starting active set. For a linear objective x
    // and the duals are already the answer, and the block for quadratic objectives below is
    // skipped.
    OptimizerStatusEnum status = initialFeasibility(input, x, duals, negGrad);
    // Infeasibility found from the caller's records may be due to those records, so it is believed
    // only after a second try without them.
    if (external && status == INFEASIBLE_PROBLEM) {
      input.external = nullptr;
      status = initialFeasibility(input, x, duals, negGrad);
    }
    // An LP that broke down numerically may be an unbounded program. The question is asked just
    // for problems posed by the caller; if the answer is no, the failure is reported like the
    // others below.
    if (linear && status == NAN_INF_PROBLEM && posedByTheCaller(*convergence) &&
        unboundedLinearProgram(result, adapter, manager, x, negGrad))
      return result;
    if (status != SUCCESS) {
      result.first = status;
      if (logs(logger_, LoggingLevelEnum::Debug, loggerData_))
        logDebug(logger_, loggerData_,
                 qv::toolbox::text::classicFormat("Unable to find feasible starting point, status %1%") %
                     result.first.toString());
      return result;
    }
    if (logs(logger_, LoggingLevelEnum::Debug, loggerData_))
      logDebug(logger_, loggerData_,
               qv::toolbox::text::classicFormat("Initial active set: Nactive %1%, NactiveX %2%, NactiveF %3%") %
                   ws.nActive % ws.nActiveX % ws.nActiveF);

    Eigen::VectorXd multipliers = linsolve::denseOf(duals);
    if (!linear) {
      // The feasible point becomes the origin. From here to the end of this block x is a
      // displacement from the adapter's current point, so it restarts at zero.
      adapter->setCurrentPoint(x, true);
      if (logger_->isEnabled(LoggingLevelEnum::Trace, loggerData_)) {
        qv::toolbox::text::ClassicStringStream text;
        text << "Current state:\n" << *adapter;
        logTrace(logger_, loggerData_, text.str());
      }
      x = Eigen::VectorXd::Zero(n);
      // The four clamps make the zero displacement admissible despite rounding: a lower limit of
      // 1e-14 becomes 0, while -2 stays. Without them the iterations could start slightly outside
      // their own limits.
      ws.lowerBounds = ws.lowerBounds.cwiseMin(0.0);
      ws.upperBounds = ws.upperBounds.cwiseMax(0.0);
      ws.constraintsLower = ws.constraintsLower.cwiseMin(0.0);
      ws.constraintsUpper = ws.constraintsUpper.cwiseMax(0.0);
      PrimalQP primal{ws, products, attempt_->rowNorms, maxIterFactor_, 1.0, nullptr};
      primal.maxIterFactor = maxIterFactor_;
      // Replaces the 1.0 given in the initializer above.
      primal.maxResetFactor = options_->getValue<double>(kPrefix + "max_reset_factor", true);
      // Polled by the primal iterations to learn whether the adapter asks to stop; UserTermination
      // then carries that up to solveQP.
      primal.watch = [&adapter, manager]() { return adapter->submitQuery(manager, nullptr, false); };
      // Shared exit for both stages below. It stores the status and returns without adding the
      // displacement in x to the adapter's point. An unbounded objective overrides the mapped
      // status with IMPROVED.
      const auto failed = [&](KKTSolver::StatusEnum stage) {
        result.first = stageStatus(stage);
        if (primal.unbounded) {
          // No value was undefined: the problem has no minimum.
          logWarning(logger_, loggerData_,
                     "The objective is unbounded below: it falls without end along a direction that no bound or "
                     "constraint limits",
                     manager);
          result.first = IMPROVED;
        }
        if (logs(logger_, LoggingLevelEnum::Debug, loggerData_))
          logDebug(logger_, loggerData_,
                   qv::toolbox::text::classicFormat("Abnormal QP solution status %1%") %
                       KKTSolver::Status(stage).toString());
        if (logs(logger_, LoggingLevelEnum::Debug, loggerData_))
          logDebug(logger_, loggerData_,
                   qv::toolbox::text::classicFormat("Finished ABNORMALLY, status %1%") % result.first.toString());
        return result;
      };
      // The subspace step comes first and the iterations continue from its x, multipliers and
      // working set, so the order cannot be swapped.
      KKTSolver::StatusEnum stage = primal.subspace(x, multipliers, negGrad, kStageTolerance);
      if (stage != KKTSolver::SUCCESS) return failed(stage);
      if (logs(logger_, LoggingLevelEnum::Debug, loggerData_))
        logDebug(logger_, loggerData_,
                 qv::toolbox::text::classicFormat("Initial working set: Nactive %1%, NactiveX %2%, NactiveF %3%") %
                     ws.nActive % ws.nActiveX % ws.nActiveF);
      stage = primal.iterate(x, multipliers, negGrad, kStageTolerance);
      if (stage != KKTSolver::SUCCESS) return failed(stage);
      if (logs(logger_, LoggingLevelEnum::Debug, loggerData_))
        logDebug(logger_, loggerData_,
                 qv::toolbox::text::classicFormat("Final active/working set: Nactive %1%, NactiveX %2%, NactiveF %3%") %
                     ws.nActive % ws.nActiveX % ws.nActiveF);
      // Back from displacement to absolute coordinates, which the snapping to l and u below
      // requires.
      x += *adapter->currentPoint();
    }

    // Multipliers in the units of the rows as given; a linear objective's come back negated.
    const double sign = linear ? -1.0 : 1.0;
    if (activeSet) activeSet->resize(ws.entries.size());
    // Runs even when the caller wants no records, because the loop also snaps x to the active
    // bounds.
    for (size_t p = 0; p < ws.entries.size(); ++p) {
      const QPWorkingSet::Entry& e = ws.entries[p];
      const int g = ws.globalPosition(e);
      if (activeSet) {
        ActiveConstraintRecord& record = (*activeSet)[p];
        record.kind = e.kind == ActiveKindEnum::LINEAR ? ACTIVE_CONSTRAINT_GENERIC : ACTIVE_CONSTRAINT_BOX;
        record.type = e.type;
        record.index = e.index;
        // A position past the end of the multipliers counts as a zero multiplier.
        record.lambda = sign * (g < multipliers.size() ? multipliers[g] : 0.0);
        // Constraint rows were scaled by their norms, so the multiplier is divided by the same
        // norm: 2 on a row of norm 4 is 0.5 for the row as given. Bounds are not scaled.
        if (e.kind == ActiveKindEnum::LINEAR) record.lambda /= attempt_->rowNorms[e.index];
      }
      // An artificial row's number names no variable: only bounds are snapped.
      if (e.kind == ActiveKindEnum::BOX) {
        const int i = e.index;
        // Puts an active variable exactly on its bound, removing rounding left by the iterations.
        // An entry that is neither upper nor lower takes the midpoint, which for coinciding bounds
        // is the bound itself.
        x[i] = e.type == ACTIVE_CONSTRAINT_UPPER   ? u[i]
               : e.type == ACTIVE_CONSTRAINT_LOWER ? l[i]
                                                   : 0.5 * (l[i] + u[i]);
      }
    }
    adapter->setCurrentPoint(x, false);
    if (ordinary && !adapter->isStateValid(true)) throw NaN_Inf_Problem("Invalid state");
    if (!linear && logger_->isEnabled(LoggingLevelEnum::Trace, loggerData_)) {
      qv::toolbox::text::ClassicStringStream text;
      text << "Final state:\n" << *adapter;
      logTrace(logger_, loggerData_, text.str());
    }
    // The hessian pointers held in local variables survive this, so nothing needed by another pass
    // is lost.
    attempt_.reset();

    // Snapping can push a linear program's point off its constraints, hence the feasibility test;
    // a quadratic objective is accepted without it.
    if (!linear || adapter->isCurrentFeasible(1.0)) {
      result = {SUCCESS, ConvergenceStatusEnum::SMALL_GRADIENT};
      if (logs(logger_, LoggingLevelEnum::Debug, loggerData_))
        logDebug(logger_, loggerData_,
                 qv::toolbox::text::classicFormat("Finished QP, status %1%") % result.first.toString());
      return result;
    }
    // The second pass ended infeasible as well, so the loop stops here instead of repeating the
    // same shift.
    if (retried) {
      result = {INFEASIBLE_PROBLEM, ConvergenceStatusEnum::NEED_TO_CONTINUE};
      logWarning(logger_, loggerData_, "Unable to shift to admissible position in feasible linear problem!");
      return result;
    }
    if (activeSet && !activeSet->empty()) logDebug(logger_, loggerData_, "Unusable external active set, ignored");
  }
}

}  // namespace qx::opt
