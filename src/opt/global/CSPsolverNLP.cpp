/*
 * Searches for a design that satisfies the constraints by solving a derived feasibility problem
 * with a nested optimization manager. solveMOP forwards to solveCSP, which returns at once from a
 * feasible start and otherwise wraps the adapter, runs solveNested and lets adoptFeasibilityResult
 * bring the outcome back and settle the status. Up to three further runs follow while the result
 * stalls. The caller's adapter carries the point from one run to the next, so a result must be
 * adopted before a new wrapper is built.
 */
#include "opt/global/CSPsolverNLP.h"

#include "opt/adapter/MOPAdapterInterface.h"
#include "opt/common/LightDesignArchive.h"
#include "opt/common/LoggerManager.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/manager/OptimizationManager.h"
#include "opt/nlp/CSPfeasibilityTerminator.h"
#include "opt/nlp/NLPfeasibilityAdapter.h"
#include "opt/solverapi/Convergence.h"
#include "opt/solverapi/OptimizationManagerInterface.h"
#include "opt/solverapi/OptimizationProblemDetails.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <cmath>
#include <string>

namespace qx::opt {

namespace {

using Flavor = OptimizationProblemFlavorEnum;

// Two flavors pass through unchanged, STOCHASTIC goes to its own restoration flavor, and
// everything else becomes FEASIBILITY_RESTORATION.
Flavor feasibilityFlavor(Flavor flavor) {
  switch (flavor) {
    case Flavor::LOCAL_FEASIBILITY_RESTORATION_PROBLEM:
    case Flavor::INTEGERS_RELAXATION_PROBLEM:
      return flavor;
    case Flavor::STOCHASTIC:
      return Flavor::STOCHASTIC_FEASIBILITY_RESTORATION;
    default:
      return Flavor::FEASIBILITY_RESTORATION;
  }
}

}  // namespace

// Takes the terminator's design if it has a defined one, otherwise the best point of the
// feasibility problem. The returned text is the termination criterion for the log and for the
// retry test in solveCSP; the status itself is changed in result.
const char* adoptFeasibilityResult(SolveResult& result, MOPAdapterInterface& adapter,
                                   AdapterInterface& feasibility, CSPTerminatorInterface& terminator,
                                   double tolerance, bool ownTerminator) {
  DesignArchiveEntry entry;
  // A design held by the terminator decides the outcome alone, whatever status the nested run
  // ended with.
  if (terminator.result(entry.x, entry.c) && entry.isDefined()) {
    adapter.setCurrentDesign(entry);
    result.first = SUCCESS;
    return "OK";
  }
  // After a stop by the user the status and the adapter's current design are left as they are.
  if (result.first != USER_TERMINATED) {
    DesignArchiveEntry best;
    if (feasibility.archiveEntry(best, 0) && best.isDefined()) feasibility.setCurrentDesign(best);
    // The design is set on the feasibility adapter first and then pushed down, so that the test
    // below sees the new point in the wrapped adapter.
    feasibility.pushStateDown();
    // A feasible point counts as success even if the nested solver stopped for another reason.
    if (adapter.isCurrentFeasible(tolerance)) {
      result.first = SUCCESS;
    } else if (result.first == SUCCESS) {
      // The nested solver succeeded but the point is still infeasible. With the terminator made by
      // solveCSP this is reported as an infeasible problem, with one supplied by the caller only
      // as an improvement. Other statuses stay as they were.
      result.first = ownTerminator ? INFEASIBLE_PROBLEM : IMPROVED;
    }
  }
  // Says only that the terminator had no design: the status may still be SUCCESS here, which is
  // why solveCSP also tests the adapter's feasibility before another run.
  return "FAILED";
}

CSPsolverNLP::CSPsolverNLP(std::shared_ptr<OptionsList> options) : options_(std::move(options)) {}
CSPsolverNLP::~CSPsolverNLP() = default;

// Has to throw on every path: the methods below that call it have return types but no return
// statement of their own.
void CSPsolverNLP::shouldNotAsk(const char* what) const { throw Exception(className() + ": should not ask " + what); }

EnumWrapper<LinearityTypeEnum> CSPsolverNLP::minimalObjectivesLinearity() const {
  shouldNotAsk("minimal functions linearity");
}
EnumWrapper<LinearityTypeEnum> CSPsolverNLP::maximalObjectivesLinearity() const {
  shouldNotAsk("maximal functions linearity");
}
EnumWrapper<GradientRequirementsEnum> CSPsolverNLP::objectivesGradientsRequirements() const {
  shouldNotAsk("gradients requirements");
}
bool CSPsolverNLP::objectivesGradientsPreference() const { shouldNotAsk("gradient preferences"); }
bool CSPsolverNLP::objectivesFramedGradientsPermittance() const { shouldNotAsk("framed gradients permittance"); }
// Together with the maximum below this accepts constraints from linear to generic, and gradients
// are used only as an option.
EnumWrapper<LinearityTypeEnum> CSPsolverNLP::minimalConstraintsLinearity() const {
  return ExternalUserProblemEnums::LINEAR;
}
EnumWrapper<LinearityTypeEnum> CSPsolverNLP::maximalConstraintsLinearity() const {
  return ExternalUserProblemEnums::GENERIC;
}
EnumWrapper<GradientRequirementsEnum> CSPsolverNLP::constraintsGradientsRequirements() const {
  return GradientRequirementsEnum::OPTIONAL;
}

// Runs the nested manager once and puts its status and convergence in result. False means an
// abnormal status, after which the caller returns result without adopting a point; an unsupported
// problem or an invalid adapter state throws instead.
bool CSPsolverNLP::solveNested(SolveResult& result, const std::shared_ptr<NLPAdapterInterface>& problem,
                               const std::shared_ptr<OptimizationProblemDetails>& details, const LoggerDataPtr& data,
                               OptimizationManagerInterface* manager) const {
  OptimizationManager nested(options_, data ? LoggerData::create(data) : nullptr, false, false);
  OptimizationManager::ConvergenceStatus nestedConvergence = ConvergenceStatusEnum::NEED_TO_CONTINUE;
  result.first = nested.solveNLP(problem, details, &nestedConvergence, false, nullptr);
  result.second = nestedConvergence;
  if (result.first == UNSUPPORTED_PROBLEM) throw UnsupportedProblem(className() + ": problem is NOT supported!");
  // Tested before the status, so an invalid state throws even when the run also ended abnormally.
  if (!problem->isStateValid(true)) throw NaN_Inf_Problem(className() + ": invalid posterior adapter state!");
  const OptimizerStatusEnum s = result.first.value();
  if (s == INVALID_PROBLEM || s == INTERNAL_ERROR || s == INVALID_OPTION || s == NAN_INF_PROBLEM) {
    logWarning(LoggerManager::getLogger(LoggingFacilityEnum::CSP), data,
               qv::toolbox::text::classicFormat("%1%: abnormal termination status %2% [convergence %3%]") %
                   className() % result.first.toString() % result.second.toString(),
               manager);
    return false;
  }
  return true;
}

void CSPsolverNLP::logOverall(const SolveResult& result, const char* criterion, const LoggerDataPtr& data,
                              OptimizationManagerInterface* manager) {
  logInfo(LoggerManager::getLogger(LoggingFacilityEnum::CSP), data,
          qv::toolbox::text::classicFormat("Overall CSP status %1% [convergence %2%], termination criterium %3%") %
              result.first.toString() % result.second.toString() % criterion,
          manager);
}

SolveResult CSPsolverNLP::solve(SolveResult&, std::shared_ptr<NLPAdapterInterface>, std::shared_ptr<const Convergence>,
                                OptimizationManagerInterface*) {
  throw Exception(className() + ": logic hole, cannot deal with NLP adapter!");
}

SolveResult CSPsolverNLP::solveMOP(SolveResult& result, std::shared_ptr<MOPAdapterInterface> adapter,
                                   std::shared_ptr<const Convergence> convergence,
                                   OptimizationManagerInterface* manager) {
  return solveCSP(result, std::move(adapter), std::move(convergence), manager, nullptr);
}

SolveResult CSPsolverNLP::solveCSP(SolveResult& result, std::shared_ptr<MOPAdapterInterface> adapter,
                                   std::shared_ptr<const Convergence> convergence,
                                   OptimizationManagerInterface* manager, CSPTerminatorInterface* terminator) {
  const int k = adapter->constraintsNumber();
  const LoggerPtr logger = LoggerManager::getLogger(LoggingFacilityEnum::CSP);
  // Without a manager the logging data come from the adapter.
  const LoggerDataPtr data = manager ? manager->loggerData() : adapter->getLoggerData();
  const double t = convergence->constraintsTolerance();
  // Set before the feasibility test, so that the early return reports SUCCESS.
  result = {SUCCESS, ConvergenceStatusEnum::NEED_TO_CONTINUE};
  if (adapter->isCurrentFeasible(t)) {
    logInfo(logger, data, "Feasible input, nothing to do", manager);
    return result;
  }
  // Keeps a terminator made here alive until the function returns, since terminator is only a raw
  // pointer to it. Whether own is set later tells adoptFeasibilityResult who supplied the
  // terminator.
  std::shared_ptr<CSPTerminatorInterface> own;
  if (!terminator) {
    // True only if there are constraint gradients and each of the k constraints is linear; one
    // generic constraint among three turns the last argument below from 0.0 to -1.0.
    bool linear = adapter->hasConstraintsGradients();
    if (linear && k > 0) {
      const auto linearity = adapter->constraintsLinearity();
      for (int i = 0; i < k && linear; ++i)
        linear = (*linearity)[static_cast<size_t>(i)] == ExternalUserProblemEnums::LINEAR;
    }
    own = std::make_shared<CSPfeasibilityTerminator>(adapter, options_, t, linear ? 0.0 : -1.0);
    terminator = own.get();
  }
  auto feasibility = std::make_shared<NLPfeasibilityAdapter>(options_, adapter, t, terminator);
  auto details = std::make_shared<OptimizationProblemDetails>(options_, convergence, data);
  // The nested problem gets the magnitude of t, while the adapter's feasibility tests use t with
  // its sign.
  details->setConstraintsTolerance(std::abs(t));
  details->setStrictFeasibility(false);
  details->setGlobalPhaseIntensity(0.0);
  details->setLocalSearchRequired(true);
  details->setBudgetMode(false);
  details->setProblemFlavor(feasibilityFlavor(convergence->problemFlavor().value()));
  logInfo(logger, data, "Start solving CSP", manager);
  // Captures result by reference, so each call logs the status of the run just ended, before
  // adoptFeasibilityResult can change it.
  const auto finished = [&] {
    logInfo(logger, data,
            qv::toolbox::text::classicFormat("Finished solving CSP with status %1% [convergence %2%]") %
                result.first.toString() % result.second.toString(),
            manager);
  };
  // An abnormal end returns here, without adoption, further runs or the overall log line.
  if (!solveNested(result, feasibility, details, data, manager)) return result;
  finished();
  // Noted before the adoption, which may overwrite the status. A nested run that ended with
  // SUCCESS is therefore not repeated, even if adoption then reports the problem infeasible.
  bool stalled = result.first != SUCCESS;
  const char* criterion = adoptFeasibilityResult(result, *adapter, *feasibility, *terminator, t, bool(own));
  // With its slacks at 0 the feasibility problem starts outside its own rows, and the solver
  // may stall there short of its optimum (in a curved valley of the violation the steps from
  // such a start are refused): again from the point reached, with the slacks at the
  // violations, the solver lowers the slacks from a start that holds the rows; a run that
  // stalls again goes on from its own point, a few times.
  for (int round = 0; round < 3 && stalled && std::string(criterion) == "FAILED" && result.first != USER_TERMINATED &&
                      !adapter->isCurrentFeasible(t);
       ++round) {
    logInfo(logger, data, "Solving CSP again from the point reached, the slacks at the violations", manager);
    // Built anew from the same adapter, whose current design is the point adopted last; the
    // terminator and the problem details are used again.
    feasibility = std::make_shared<NLPfeasibilityAdapter>(options_, adapter, t, terminator, true);
    if (!solveNested(result, feasibility, details, data, manager)) return result;
    finished();
    // The same order as after the first run: note the stall, then adopt, so that the loop
    // condition judges the latest run.
    stalled = result.first != SUCCESS;
    criterion = adoptFeasibilityResult(result, *adapter, *feasibility, *terminator, t, bool(own));
  }
  logOverall(result, criterion, data, manager);
  return result;
}

}  // namespace qx::opt
