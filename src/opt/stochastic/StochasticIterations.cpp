/*
 * Solves a stochastic optimization problem as a series of deterministic ones over a growing
 * sample. Setup estimates first statistics and derives tolerances, the chance regulator and the
 * required sample size from them. Each iteration then poses the problem over N realizations,
 * solves it with a surrogate-based solver if it is expensive or a nested optimization manager if
 * not, estimates the statistics at the design found and asks sampleEnlargement for the next size.
 * Tolerances and regulator tighten between iterations, and the solution, the surrogate traits and
 * the remaining budgets carry over. The run ends on convergence, detected infeasibility, the
 * largest sample, a spent budget, a failure or a stop request.
 */
#include "opt/stochastic/StochasticIterations.h"

#include "opt/adapter/AdapterTypes.h"
#include "opt/adapter/DifferentiationOptions.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptionsList.h"
#include "opt/common/UserProblemInterface.h"
#include "opt/global/ProbabilityImprovementMO.h"
#include "opt/manager/OptimizationManager.h"
#include "opt/manager/Problem2CSP.h"
#include "opt/nlp/NLPAdapter.h"
#include "opt/problem/MOPAdapter.h"
#include "opt/problem/UserInterface.h"
#include "opt/problem/UserInterfaceIntWrapper.h"
#include "opt/sbo/ProbabilityImprovement.h"
#include "opt/sbo/SurrogateModelBuilder.h"
#include "opt/solverapi/Convergence.h"
#include "opt/solverapi/OptimizationProblemDetails.h"
#include "opt/solverapi/SBOBudgetModel.h"
#include "opt/solverapi/SBOParameters.h"
#include "opt/stochastic/ChanceConstraintsTuner.h"
#include "opt/stochastic/SolutionReport.h"
#include "opt/stochastic/StochasticCache.h"
#include "opt/stochastic/StochasticProblem.h"
#include "opt/stochastic/StochasticSolverSettings.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace qx::opt {

namespace {

constexpr double kEpsilon = 2.220446049250313e-12;
constexpr double kHuge = 3.4028234663852886e38;
using Status = EnumWrapper<OptimizerStatusEnum>;

void clear(SolutionEstimate& record) { record = SolutionEstimate(); }

// The iteration's reformulated problem.
std::shared_ptr<StochasticProblem> makeProblem(
    const StochasticSolverSettings& settings, const LoggerDataPtr& nestedData,
    const std::shared_ptr<UserProblemInterface>& problem, const std::shared_ptr<UserProgressInterface>& progress,
    const std::shared_ptr<SurrogateTraits>& traits, const StochasticIterationsRequest& request, double cTol, int N,
    double regulator, int frontDensity, ChanceTuningInterface* tuner, const SolutionEstimate& solution) {
  // An empty design is passed as null, which leaves the problem without a starting point from
  // here.
  return std::make_shared<StochasticProblem>(settings.options, nestedData, problem, progress, traits, request.type,
                                             settings.mode, request.emulateExpensive, cTol, N, regulator, frontDensity,
                                             tuner, solution.x.empty() ? nullptr : &solution.x);
}

// Negative tolerances supplied by the problem count as 0.
std::vector<double> nonNegative(std::vector<double> values) {
  for (double& v : values) v = std::max(v, 0.0);
  return values;
}

}  // namespace

// request.sampleSize must not be null: it is read as the starting size and written as the run
// proceeds. The budgets may be null. solution.x, when filled, is the starting design, and both
// records are overwritten with the latest estimate. The returned reference is the caller's status.
// A request with anchorIndex -1 and no designs is a normal run, an anchorIndex of 0 or more
// minimizes one objective, and designs collects a front.
EnumWrapper<OptimizerStatusEnum>& runStochasticIterations(
    const StochasticSolverSettings& settings, EnumWrapper<OptimizerStatusEnum>& status,
    const std::shared_ptr<UserProblemInterface>& problem, const std::shared_ptr<UserProgressInterface>& progress,
    const std::shared_ptr<const Convergence>& convergence, SolutionEstimate& solution, SolutionEstimate& uncertainty,
    const StochasticIterationsRequest& request, std::shared_ptr<SurrogateTraits>& traits,
    OptimizationManagerInterface* manager) {
  const LoggerPtr& logger = settings.logger;
  const LoggerDataPtr& loggerData = settings.loggerData;
  const OptionsList& options = *settings.options;
  const std::string prefix = stochasticSolverPrefix();
  // A reference, so the caller sees each change of the sample size; N0 keeps the starting value
  // for the regulator schedule below.
  int& N = *request.sampleSize;
  const int N0 = N;
  // The size chance constraints call for; it stays at N0 for other problems.
  int Nreq = N0;
  // Stand in for absent budgets, so the code below need not test the pointers. Their -1 reads as
  // unlimited.
  int dummyObjectives = -1, dummyConstraints = -1;
  int& objectivesBudget = request.objectivesBudget ? *request.objectivesBudget : dummyObjectives;
  int& constraintsBudget = request.constraintsBudget ? *request.constraintsBudget : dummyConstraints;

  // A. Setup.
  const bool objectivesLimited = objectivesBudget > 0;
  // Decided once, from the starting values: a budget of 0 or less means no limit, and a limited
  // one that later falls below 1 is exhausted instead.
  const bool constraintsLimited = constraintsBudget > 0;
  const bool limited = objectivesLimited || constraintsLimited;
  const bool tuning = options.getBool(prefix + "enable_chance_tuning");
  const int m = problem->constraintsCount();
  const bool premature = options.getBool(prefix + "allow_premature_termination");
  // The floors are the tightest values the working tolerances may reach. A requested 0.1 is cut to
  // 0.02, while 0.001 stays.
  const double gFloor = std::min(0.02, convergence->gradientTolerance());
  double fFloor = std::min(0.02, convergence->objectiveTolerance());
  double xTol = convergence->coordinateTolerance();
  // Includes the settings' factor, which is divided out again when the sub-solver's details are
  // filled in.
  const double cTol = std::min(0.02, convergence->constraintsTolerance() * settings.constraintsTolerance);
  const double minRegulator = tuning ? settings.minimalChanceTuningRegulator : settings.minimalChanceRegulator;
  const double maxRegulator = tuning ? settings.maximalChanceTuningRegulator : settings.maximalChanceRegulator;
  double regulator = minRegulator;
  // Gradient statistics are skipped under a budget or when the robust gradient tolerance is zero.
  const bool useTheta = !limited && !Numerics::isZero(convergence->robustGradientTolerance(), kEpsilon);
  const int frontDensity = options.getInt("/Algorithms/MOPOptimizer/front_density");
  int searchVolume = options.getInt(prefix + "search_volume");
  int trainVolume = options.getInt(prefix + "train_volume");
  int chunkVolume = -1;

  EnlargementTolerances tolerances;
  tolerances.objective = convergence->robustObjectiveTolerance();
  tolerances.gradient = convergence->robustGradientTolerance();
  tolerances.constraints = convergence->robustConstraintsTolerance();
  tolerances.subSolve = cTol;
  const int K = problem->objectivesCount();
  tolerances.objectives.assign(size_t(std::max(K, 0)), 0.0);
  if (K > 0) problem->defineObjectivesTolerances(tolerances.objectives.data());
  tolerances.objectives = nonNegative(tolerances.objectives);
  // The huge tolerance keeps the second objective of a mean-variance problem from driving the
  // sample size.
  if (request.type.value() == STOCHASTIC_PROBLEM_MEAN_VARIANCE && tolerances.objectives.size() > 1)
    tolerances.objectives[1] = kHuge;
  if (m > 0) {
    tolerances.constraintsPerResponse.assign(size_t(m), 0.0);
    problem->defineConstraintsTolerances(tolerances.constraintsPerResponse.data());
    tolerances.constraintsPerResponse = nonNegative(tolerances.constraintsPerResponse);
  }
  const EnlargementFactors factors = settings.enlargementFactors();

  // A starting value for the step given to estimateStatistics; a cheap problem with gradients
  // replaces it with its adapter's own.
  double step = 0.25;
  if (convergence->smoothObjectives() && (m == 0 || convergence->smoothConstraints())) step = 1.1920928955078125e-06;
  // Expensive problems start at the floors, and since later updates only shrink the values, they
  // stay there.
  double fTol = fFloor, gTol = gFloor;
  double prevFRatio = 0.0, prevThetaSigma = 0.0;
  const LoggerDataPtr nestedData = loggerData ? LoggerData::create(loggerData) : nullptr;
  OptimizationManager nested(settings.options, nestedData, false, false);

  // Only the branch for cheap problems sets these three, so an expensive problem runs without
  // gradients.
  bool gradients = false, framed = false, numeric = false;
  bool suspectInfeasibility = false, wasInfeasible = false;

  // B. Initial statistics.
  const auto stopRequested = [&] {
    // Without a progress object the run cannot be stopped from outside. The status is set here, so
    // callers of this lambda just return.
    if (progress && !progress->watch(problem->querySupport(), false)) {
      logInfo(logger, loggerData, "Termination request received", manager);
      status = USER_TERMINATED;
      return true;
    }
    return false;
  };
  if (stopRequested()) return status;
  logDebug(logger, loggerData,
           qv::toolbox::text::classicFormat("START initial statistics estimation, sample size %1%") % N);
  auto initial =
      makeProblem(settings, nestedData, problem, progress, traits, request, cTol, N, regulator, 1, nullptr, solution);
  // Comes after makeProblem, which takes the starting design from this record.
  clear(solution);
  clear(uncertainty);
  if (initial->isChanceConstrained()) {
    const double alpha = initial->minimalChanceThreshold();
    const double delta = convergence->robustConstraintsTolerance();
    // The size grows with 1 / (alpha * delta^2): for a factor of 1, alpha 0.05 and delta 0.1 it is
    // 1 / 0.0005 = 2000. The clamp to the largest int comes before the cast, because a tiny delta
    // can give a value no int can hold.
    const double required = options.getDouble(prefix + "required_sample_size_factor") / (alpha * delta * delta);
    Nreq = int(std::min(std::max(double(Nreq), required), double(std::numeric_limits<int>::max())));
    logTrace(logger, loggerData,
             qv::toolbox::text::classicFormat("Chance constrained problem, required sample size %1%") % Nreq);
    if (settings.maximalSampleSize < Nreq) {
      logWarning(logger, loggerData,
                 qv::toolbox::text::classicFormat(
                     "Maximal allowed sample size %1% is smaller than required %2%: expecting inaccuracies") %
                     settings.maximalSampleSize % Nreq,
                 manager);
      // Capping Nreq as well keeps the convergence test reachable; otherwise N could not catch up
      // with it.
      Nreq = settings.maximalSampleSize;
    }
    // Starts at the loose end; the regulator is brought down to its minimum as N approaches Nreq.
    if (!initial->chanceSides().empty()) regulator = maxRegulator;
    // Takes effect from the first iteration on; the initial problem was already built with the
    // undivided starting size.
    N = 2 * N;
  }
  const int variables = initial->variablesCount();
  // Values below 1 in the options ask for a default that depends on the dimension and the
  // intensity.
  if (trainVolume < 1) trainVolume = int(defaultTrainVolume(settings.options, variables, request.intensity));
  if (searchVolume < 1) searchVolume = int(defaultSearchVolume(settings.options, variables, request.intensity));
  chunkVolume = int(defaultChunkVolume(settings.options, variables, request.intensity));
  const bool expensive = initial->isExpensive();

  DifferentiationOptions differentiation(settings.options);
  differentiation.disableInitialRescaling = true;
  differentiation.tolerateInfeasibility = true;
  // A cheap problem can afford an adapter just to find out which gradients exist and to estimate
  // statistics at the starting point.
  if (!expensive) {
    auto layer = std::make_shared<UserInterface>(initial, settings.constraintsTolerance, manager, nestedData, 3,
                                                 EnumWrapper<OptimalSelectionEnum>(OPTIMAL_SELECTION_AUTO), -1.0);
    auto adapter = std::make_shared<MOPAdapter>(settings.options, layer, &differentiation);
    // Objectives and constraints must both have gradients; one kind alone counts as none.
    gradients = adapter->hasObjectivesGradients() && (m == 0 || adapter->hasConstraintsGradients());
    if (gradients) {
      framed = adapter->hasFramedObjectivesGradients() && (m == 0 || adapter->hasFramedConstraintsGradients());
      if (framed) {
        step = adapter->frameTrust();
      } else {
        // One kind without analytic gradients is enough to make the whole problem numeric.
        numeric =
            !(adapter->hasAnalyticObjectivesGradients() && (m == 0 || adapter->hasAnalyticConstraintsGradients()));
        step = adapter->numericalDiffStepSize();
      }
    }
    // The adapter's current point becomes the design whose statistics set the first tolerances.
    const auto point = adapter->currentPoint();
    solution.x.assign(point->data(), point->data() + point->size());
    if (!initial->estimateStatistics(solution, uncertainty, gradients && useTheta, step, -1, nullptr)) {
      logError(logger, loggerData, "Cannot estimate initial statistics", manager);
      return status = INTERNAL_ERROR;
    }
    printSolution(logger, loggerData, solution, uncertainty);
    // Names of the options that bound the tolerances from below. Analytic gradients leave them
    // null, and the requested tolerances then stand.
    const char* objectiveFloor = nullptr;
    const char* coordinateFloor = nullptr;
    if (gradients && framed) {
      objectiveFloor = "minimal_framed_objective_tolerance", coordinateFloor = "minimal_framed_coordinate_tolerance";
    } else if (gradients && numeric) {
      objectiveFloor = "minimal_numeric_objective_tolerance", coordinateFloor = "minimal_numeric_coordinate_tolerance";
    } else if (!gradients) {
      objectiveFloor = "minimal_objective_tolerance", coordinateFloor = "minimal_coordinate_tolerance";
    }
    if (objectiveFloor) {
      fFloor = std::max(fFloor, options.getDouble(std::string("/OptimizationManager/") + objectiveFloor));
      xTol = std::max(xTol, options.getDouble(std::string("/OptimizationManager/") + coordinateFloor));
    }
    double fRatio = 0.0, thetaSigma = 0.0;
    statisticsRatios(solution, uncertainty, gradients && useTheta, fRatio, thetaSigma);
    const double s = settings.statisticsToTolerancesFactor;
    // Solving more sharply than the statistics can tell apart is wasted work, so the first
    // tolerances follow the estimated uncertainty. With a factor of 0.5, a ratio of 0.08 gives
    // 0.04, a ratio of 1 is cut to 0.1, and a tiny one rises to the floor.
    gTol = std::min(0.1, std::max(gFloor, s * thetaSigma));
    fTol = std::min(0.1, std::max(fFloor, s * fRatio));
    prevThetaSigma = thetaSigma;
    prevFRatio = fRatio;
  } else {
    logDebug(
        logger, loggerData,
        qv::toolbox::text::classicFormat("Subproblems budget: train volume %1%, search volume %2% [%3% points each]") %
            trainVolume % searchVolume % chunkVolume);
    // The cache offers stored designs as initial guesses; this bounds them by the points one
    // sub-solve is planned to use.
    if (auto* cache = dynamic_cast<StochasticCache*>(problem.get()))
      cache->setGuessesVolume(chunkVolume * searchVolume + trainVolume);
  }
  logDebug(logger, loggerData,
           qv::toolbox::text::classicFormat("DONE  initial statistics estimation, sample size %1%") % N);

  std::unique_ptr<ChanceConstraintsTuner> tuner;
  if (tuning && !expensive && !initial->chanceSides().empty() &&
      settings.mode.value() == StochasticProblemEnums::REDUCED && request.anchorIndex == -1 && !request.designs)
    tuner = std::make_unique<ChanceConstraintsTuner>(options, loggerData);
  // With this option on, a chance constrained problem goes through the feasibility stage before
  // its first main solve.
  suspectInfeasibility =
      (tuner || !initial->chanceSides().empty()) ? options.getBool(prefix + "suspect_problem_infeasibility") : false;
  traits = SurrogateModelBuilder::makeTraits(traits, request.intensity);
  // All that is needed of the initial problem has been read by now; each iteration builds its own.
  initial.reset();
  // The chance regulator the solution's design was solved at. A caller's design counts as one
  // of the problem first posed.
  double designRegulator = regulator;

  // Takes the user evaluations the problem counted (each over the sample of N) from the
  // budgets.
  const auto spend = [&](StochasticProblem& counted) {
    // Three counted evaluations at N = 20 take 60 from the budget, which is the caller's own
    // variable when one was given.
    if (objectivesLimited) objectivesBudget -= counted.objectiveEvaluations() * N;
    if (constraintsLimited) constraintsBudget -= counted.constraintEvaluations() * N;
    // Without the reset, the next call would charge the same evaluations again, as spend runs
    // before each pass and once after the last.
    counted.resetEvaluationCounters();
  };
  const auto finish = [&](OptimizerStatusEnum result) -> Status& {
    status = result;
    logDebug(logger, loggerData,
             qv::toolbox::text::classicFormat("FINISHED with %1% status [sample size %2%]") % status.toString() % N);
    return status;
  };
  // Only logs; the caller still has to return through finish.
  const auto terminating = [&](OptimizerStatusEnum result) {
    logTrace(logger, loggerData,
             qv::toolbox::text::classicFormat("Got %1%%2% status, terminating") %
                 (result == USER_TERMINATED ? "" : "FATAL ") % Status(result).toString());
  };
  // The result is negative when the constraints look infeasible, 0 when the sample suffices, and
  // otherwise the proposed new size. within is a second answer, read next to Nreq when convergence
  // is judged.
  const auto enlarge = [&](const SolutionEstimate& s, const SolutionEstimate& e, bool& within,
                           bool checkInfeasibility) {
    return sampleEnlargement(s, e, tolerances, factors, within, N, gradients && useTheta, checkInfeasibility, logger,
                             loggerData);
  };

  // C. Iterations.
  for (int i = 0;; ++i) {
    if (stopRequested()) return status;
    logDebug(logger, loggerData,
             qv::toolbox::text::classicFormat("Iteration %1%,  sample size %2%, mode: %3%") % i % N %
                 (request.anchorIndex == -1 ? "normal" : "anchor search"));
    if (gradients)
      logDebug(logger, loggerData,
               qv::toolbox::text::classicFormat("Tolerances:   f = %1%, x = %2%, g = %3%, c = %4%, reg = %5%") % fTol %
                   xTol % gTol % cTol % regulator);
    else
      logDebug(logger, loggerData,
               qv::toolbox::text::classicFormat("Tolerances:   f = %1%, x = %2%, c = %3%, reg = %4%") % fTol % xTol %
                   cTol % regulator);
    // The doubling in the setup can exceed the limit.
    if (N > settings.maximalSampleSize) {
      logDebug(logger, loggerData,
               qv::toolbox::text::classicFormat("Sample size %1% is too large, reduced to %2%") % N %
                   settings.maximalSampleSize);
      N = settings.maximalSampleSize;
    }
    // Starts from the design of the previous iteration. Only a front run passes a front density;
    // the others pass -1.
    auto stochastic =
        makeProblem(settings, nestedData, problem, progress, traits, request, cTol, N, regulator,
                    request.anchorIndex == -1 && request.designs ? frontDensity : -1, tuner.get(), solution);
    // Hands the surrogate settings on to the next iteration's problem, and to the caller through
    // the reference.
    traits = stochastic->modelTraits();

    // The option allows stopping before a solve if the design at hand already passes at the
    // current sample size. Front runs are excluded, since one design does not answer them.
    if (premature && !request.designs && !solution.x.empty()) {
      if (!stochastic->estimateStatistics(solution, uncertainty, gradients && useTheta, step, -1, nullptr)) {
        logError(logger, loggerData, "Cannot estimate current statistics", manager);
        return finish(INTERNAL_ERROR);
      }
      // A design solved under a looser regulator answers another smoothing of the chances:
      // good statistics there do not make it the answer at the current one.
      bool within = false;
      const int r = enlarge(solution, uncertainty, within, true);
      // The regulator must be at its minimum and the design must have been solved there, and the
      // sample must be good enough by one of two measures: within, or the required size.
      if (r == 0 && regulator == minRegulator && designRegulator == regulator && (within || Nreq <= N)) {
        logDebug(logger, loggerData, "Seems that we converged to proper solution, finishing");
        printSolution(logger, loggerData, solution, uncertainty);
        return finish(SUCCESS);
      }
    }

    auto details = std::make_shared<OptimizationProblemDetails>(settings.options, convergence, nestedData);
    if (!stochastic->chanceSides().empty()) details->setProblemFlavor(OptimizationProblemFlavorEnum::STOCHASTIC);
    if (gradients) details->setGradientTolerance(gTol);
    details->setCoordinateTolerance(std::fabs(xTol));
    details->setObjectiveTolerance(std::fabs(fTol));
    // Takes out the factor that went into cTol.
    details->setConstraintsTolerance(std::fabs(cTol / settings.constraintsTolerance));
    details->setGlobalPhaseIntensity(std::min(1.0, std::max(0.0, request.intensity)));
    details->setLocalSearchRequired(true);
    details->setMopIsGlobal(request.designs != nullptr);

    Status sub = SUCCESS;
    EnumWrapper<ConvergenceStatusEnum> subConvergence = ConvergenceStatusEnum::NEED_TO_CONTINUE;
    // Declared outside the pass loop because the frame trust is read from the adapter after it.
    std::shared_ptr<MOPAdapter> adapter;
    std::shared_ptr<NLPAdapter> anchor;
    // D. Passes, repeated after every tuner interruption.
    for (;;) {
      // Charges what has been evaluated since the last call, including an interrupted pass, before
      // the sub-solver is given its share.
      if (limited) {
        spend(*stochastic);
        // The records keep the last estimate made, which is the best answer the run can give here.
        if ((objectivesLimited && objectivesBudget < 1) || (constraintsLimited && constraintsBudget < 1)) {
          logInfo(logger, loggerData, "Maximal allowed budget exhausted", manager);
          return finish(MAXIMAL_ITERATIONS_REACHED);
        }
        writeSubproblemBudgets(*details, expensive, objectivesLimited ? objectivesBudget : -1,
                               constraintsLimited ? constraintsBudget : -1, N, stochastic->variablesCount());
      }
      subConvergence = ConvergenceStatusEnum::NEED_TO_CONTINUE;
      SBOParameters sbo(settings.options);
      if (expensive) {
        sbo.initialTrainVolume = trainVolume;
        sbo.scenario = EnumWrapper<SBOScenarionEnum>(options.getString(prefix + "scenario"), false);
        sbo.criterion = request.criterion;
        sbo.details = details;
        sbo.traits = traits;
      } else {
        std::shared_ptr<UserInterface> layer;
        int32_t types = 0;
        std::vector<int32_t> variableTypes(size_t(stochastic->variablesCount()), 0);
        stochastic->defineVariablesTypes(variableTypes.data());
        // A single integer variable is enough to need the integer layer, unless the problem has
        // relaxed them.
        for (int32_t t : variableTypes) types += t == INTEGER ? 1 : 0;
        // The integer layer reports its designs to the stochastic problem too: the estimate
        // after the sub-solve takes the best of them.
        if (types > 0 && !stochastic->isIntegerRelaxed())
          layer = std::make_shared<UserInterfaceIntWrapper>(
              stochastic, stochastic, options.getInt("/OptimizationManager/forced_int_relaxation_max_ints"),
              settings.constraintsTolerance, manager, nestedData, 2,
              EnumWrapper<OptimalSelectionEnum>(OPTIMAL_SELECTION_AUTO), -1.0);
        else
          layer = std::make_shared<UserInterface>(stochastic, stochastic, settings.constraintsTolerance, manager,
                                                  nestedData, 2,
                                                  EnumWrapper<OptimalSelectionEnum>(OPTIMAL_SELECTION_AUTO), -1.0);
        adapter = std::make_shared<MOPAdapter>(settings.options, layer, &differentiation);
        // The designs seed the front: they become the adapter's predefined anchors.
        if (request.designs && adapter->objectivesNumber() > 0) adapter->replacePredefinedAnchors(*request.designs);
        if (request.anchorIndex >= 0) {
          // A unit vector picks one objective: index 1 of three gives (0, 1, 0). An index past the
          // end leaves all weights at zero.
          Eigen::VectorXd weights = Eigen::VectorXd::Zero(stochastic->objectivesCount());
          if (request.anchorIndex < weights.size()) weights[request.anchorIndex] = 1.0;
          anchor = std::make_shared<NLPAdapter>(settings.options, adapter, weights);
        }
      }
      {
        // Works on a copy, so the traits assigned to sbo above keep their values. gpi is raised to
        // at least 2: 1.5 becomes 2 and 3 stays. The copy is what a front solve below receives.
        auto copy = std::make_shared<SurrogateTraits>();
        if (traits) *copy = *traits;
        copy->gpi = std::max(2.0, traits ? traits->gpi : 2.0);
        copy->index = -1;
        traits = copy;
      }

      // A nested solve is not the top level: its optimal set reaches the stochastic problem,
      // which collects the reported designs, only when the chain is flushed here.
      const auto deliver = [&](Status& result) {
        StatusRecord record{result.value()};
        adapter->flushQueries(record);
        result = OptimizerStatusEnum(record.status);
      };
      bool restart = false;
      bool mainSolve = true;
      // Prepares another pass after the tuner stopped a solve: the first reported design becomes
      // the new starting point. With nothing reported the tuner is disabled, so that it cannot
      // keep interrupting passes that make no headway. The flags are cleared so the next pass does
      // not begin marked as interrupted.
      const auto tunerInterrupted = [&](const char* debug, const char* empty) {
        logDebug(logger, loggerData, debug);
        std::vector<DesignArchiveEntry> reported;
        stochastic->takeReportedDesigns(reported);
        if (reported.empty()) {
          logError(logger, loggerData, empty, manager);
          if (tuner) tuner->disable();
        } else {
          const Eigen::VectorXd& x = reported.front().x;
          stochastic->setInitialGuess(std::vector<double>(x.data(), x.data() + x.size()));
        }
        stochastic->clearProgressFlags();
      };
      // Looks for a feasible point before any optimization. The outcome decides whether the main
      // solve runs in this pass.
      if (suspectInfeasibility) {
        logDebug(logger, loggerData, "Attempt to avoid apparent problem infeasibility");
        if (expensive) {
          ProbabilityImprovement solver(settings.options);
          // Called with null outputs, this only counts the stored designs. They stand in for
          // training points: with a train volume of 30, 12 guesses and 5 * 10 search points the
          // budget is 18 + 50 = 68, and with 40 guesses just 50.
          const int guesses = int(stochastic->defineInitialGuesses(nullptr, nullptr, nullptr));
          sub = solver.solve(std::make_shared<Problem2CSP>(stochastic, stochastic), stochastic,
                             details->createConvergence(), nestedData,
                             std::max(0, trainVolume - guesses) + chunkVolume * searchVolume, &sbo, manager);
        } else {
          // Both arms yield the same adapter; only the feasibility test asks the anchor when there
          // is one. A point that is already feasible saves the solve.
          const std::shared_ptr<MOPAdapterInterface> target =
              anchor ? std::static_pointer_cast<MOPAdapterInterface>(adapter) : adapter;
          if ((anchor ? anchor->isCurrentFeasible(details->constraintsTolerance())
                      : adapter->isCurrentFeasible(details->constraintsTolerance())))
            sub = SUCCESS;
          else
            sub = nested.solveCSP(target, details, &subConvergence, nullptr, false);
          deliver(sub);
        }
        // The same status stands for a user's stop and for the tuner's, so the problem has to be
        // asked which it was. This check must precede the one that ends the run.
        if (sub.value() == USER_TERMINATED && stochastic->interruptedForTuning()) {
          tunerInterrupted("FRP terminated by chance tuner",
                           "EMPTY solutions set after chance tuner terminated FRP, tuner DISABLED!");
          continue;
        }
        if (isFatalStatus(sub.value()) || sub.value() == USER_TERMINATED) {
          terminating(sub.value());
          return finish(sub.value());
        }
        logDebug(logger, loggerData,
                 qv::toolbox::text::classicFormat(
                     "Attempt to avoid apparent infeasibility finished with %1% [convergence %2%]") %
                     sub.toString() % subConvergence.toString());
        // The solver's verdict is checked against the statistics: the reported design that
        // violates the bounds least is estimated, and if sampleEnlargement does not call it
        // infeasible, the main solve goes ahead.
        if (sub.value() == INFEASIBLE_PROBLEM) {
          clear(solution);
          clear(uncertainty);
          if (m > 0 && stochastic->reportedDesigns() && stochastic->reportedDesigns()->size() > 0) {
            StochasticProblem::MostFeasibleVisitor visitor(stochastic->layout().constraintsLower,
                                                           stochastic->layout().constraintsUpper);
            stochastic->reportedDesigns()->accept(&visitor);
            solution.x = visitor.bestDesign();
          }
          mainSolve = false;
          if (!solution.x.empty() && stochastic->estimateStatistics(solution, uncertainty, false, step, -1, nullptr)) {
            bool within = false;
            if (enlarge(solution, uncertainty, within, true) >= 0) {
              suspectInfeasibility = false;
              logDebug(logger, loggerData,
                       qv::toolbox::text::classicFormat("Funny: despite of %1% status got feasible solution!") %
                           "INFEASIBLE_PROBLEM");
              mainSolve = true;
            }
          }
        } else if (sub.value() != SUCCESS) {
          // Neither feasible nor proven infeasible: the main solve is skipped, and the estimate
          // after the passes judges the design reached.
          mainSolve = false;
        } else {
          suspectInfeasibility = false;
        }
      }
      if (mainSolve) {
        if (expensive && request.designs) {
          ProbabilityImprovementMO solver(settings.options);
          ProbabilityImprovementMO::ExternalSettings front;
          front.trainVolume = trainVolume;
          front.searchVolume = searchVolume;
          front.scenario = sbo.scenario;
          front.anchors = request.designs;
          front.traits = traits;
          // As in the feasibility stage, guesses replace training points, but the search part is
          // multiplied by the front density: 5 * 10 * 10 + 18 = 518 for a density of 10.
          const int guesses = int(stochastic->defineInitialGuesses(nullptr, nullptr, nullptr));
          sub = solver.solve(stochastic, stochastic, details->createConvergence(), nestedData,
                             chunkVolume * searchVolume * frontDensity + std::max(0, trainVolume - guesses), &front,
                             manager);
        } else if (expensive) {
          ProbabilityImprovement solver(settings.options);
          const int guesses = int(stochastic->defineInitialGuesses(nullptr, nullptr, nullptr));
          sub = solver.solve(stochastic, stochastic, details->createConvergence(), nestedData,
                             std::max(0, trainVolume - guesses) + chunkVolume * searchVolume, &sbo, manager);
        } else if (anchor) {
          // Minimizes the single objective picked by the weights; the other branch hands the
          // adapter over with all its objectives.
          sub = nested.solveNLP(anchor, details, &subConvergence, false, nullptr);
          deliver(sub);
        } else {
          sub = nested.solveMOP(adapter, details, &subConvergence, false, nullptr);
          deliver(sub);
        }
        // Only a tuner stop repeats the pass; a user stop falls through and ends the run below.
        if (sub.value() == USER_TERMINATED && stochastic->interruptedForTuning()) {
          tunerInterrupted("Terminated by chance tuner",
                           "EMPTY solutions set after chance tuner termination, tuner DISABLED!");
          restart = true;
        }
      }
      if (!restart) break;
    }

    // E. After the passes. The sub-solve's evaluations are spent now: the next iteration's
    // problem starts with counters of its own.
    if (limited) spend(*stochastic);
    if (isFatalStatus(sub.value()) || sub.value() == USER_TERMINATED) {
      terminating(sub.value());
      return finish(sub.value());
    }
    logDebug(logger, loggerData,
             qv::toolbox::text::classicFormat(
                 "Stochastic problem tuning at sample size %1% finished with %2% [convergence %3%]") %
                 N % sub.toString() % subConvergence.toString());
    // A front run ends here in its first iteration: the sample is not enlarged, and the designs go
    // to the caller with the sub-solve's own status.
    if (request.designs) {
      logDebug(logger, loggerData,
               qv::toolbox::text::classicFormat("Finished GLOBAL MOP mode: number of accumulated solutions %1%") %
                   stochastic->accumulatedSolutionsCount());
      stochastic->takeReportedDesigns(*request.designs);
      return finish(sub.value());
    }
    // Read again after the solve, so the estimate uses the adapter's present trust rather than the
    // one from the setup.
    if (framed && adapter) step = adapter->frameTrust();
    // Without a point the estimate takes the best reported design: by the run's criterion
    // whenever it has one, also for a cheap problem, so that a collection run keeps the
    // frontier design it was started for instead of the best sum of the objectives.
    clear(solution);
    clear(uncertainty);
    if (!stochastic->estimateStatistics(solution, uncertainty, gradients && useTheta, step, request.anchorIndex,
                                        request.criterion)) {
      logError(logger, loggerData, "Cannot estimate current statistics", manager);
      return finish(INTERNAL_ERROR);
    }
    printSolution(logger, loggerData, solution, uncertainty);
    // Lets the early check of the next iteration see whether the regulator has changed since this
    // design was solved.
    designRegulator = regulator;

    bool within = false;
    int r = enlarge(solution, uncertainty, within, true);
    // Settled before the second enlarge call below, which writes within again.
    const bool converged = regulator == minRegulator && (within || Nreq <= N);
    wasInfeasible = r < 0;
    suspectInfeasibility = wasInfeasible;
    if (r < 0) {
      // Infeasibility is final only without chance constraints or at the minimal regulator. At a
      // looser one the smoothing may be the cause, so a new size is asked for without the
      // feasibility test and the run goes on.
      if (stochastic->chanceSides().empty() || regulator == minRegulator) {
        logTrace(logger, loggerData, "Infeasibility detected");
        return finish(INFEASIBLE_PROBLEM);
      }
      logTrace(logger, loggerData, "Infeasibility suspected in chance constrained problem");
      r = enlarge(solution, uncertainty, within, false);
    }
    // Nothing more can be gained from sampling at this point: the statistics suffice or the sample
    // is at its limit.
    if (r == 0 || N == settings.maximalSampleSize) {
      if (converged) {
        // At the limit the result is reported as IMPROVED, even if the statistics happened to
        // suffice.
        if (N == settings.maximalSampleSize) {
          logWarning(logger, loggerData, "Maximal sample size reached, cannot improve statistics", manager);
          return finish(IMPROVED);
        }
        return finish(SUCCESS);
      }
      logDebug(logger, loggerData,
               qv::toolbox::text::classicFormat("%1% statistics, but %2%") %
                   (N == settings.maximalSampleSize ? "Cannot improve" : "Converged in") %
                   (N < Nreq ? "sample size is yet insufficient" : "chance tolerances are still large"));
      // Scalings tuned at one regulator do not carry over to another.
      if (regulator != minRegulator && tuner) tuner->clearScalings();
      // Only the regulator or the required size still stands in the way, so both are settled in
      // one step: with N = 100 and Nreq = 400, the next iteration runs at 400 with the minimal
      // regulator. For a chance constrained problem this also bounds the loop, as Nreq does not
      // exceed the maximal size.
      regulator = minRegulator;
      if (r == 0) r = std::max(N, Nreq);
    }
    if (r > settings.maximalSampleSize) {
      logDebug(logger, loggerData,
               qv::toolbox::text::classicFormat("Proposed sample size %1% is too large, reduced to %2%") % r %
                   settings.maximalSampleSize);
      r = settings.maximalSampleSize;
    }
    double fRatio = 0.0, thetaSigma = 0.0;
    statisticsRatios(solution, uncertainty, gradients && useTheta, fRatio, thetaSigma);
    // Tolerances follow the uncertainty down but do not grow: if the ratio falls from 0.08 to
    // 0.04, a tolerance of 0.04 becomes 0.02, and if it rises, the factor is held at 1. The small
    // addend avoids a division by zero when the previous ratio was 0.
    gTol = std::max(gFloor, std::min(1.0, thetaSigma / (prevThetaSigma + 2.220446049250313e-12)) * gTol);
    fTol = std::max(fFloor, std::min(1.0, fRatio / (prevFRatio + 2.220446049250313e-12)) * fTol);
    prevThetaSigma = thetaSigma;
    prevFRatio = fRatio;
    if (stochastic->isChanceConstrained()) {
      // The share of the way to Nreq still ahead: with N0 = 100, Nreq = 500 and r = 300 it is 200
      // / 400 = 0.5, which halves the regulator. At r = Nreq it is 0, and the regulator drops to
      // its minimum. The inner max guards against Nreq equal to N0.
      double x = double(Nreq - r) / double(std::max(1, Nreq - N0));
      x = std::min(1.0, std::max(0.0, x));
      if (wasInfeasible) x *= settings.statisticsToTolerancesFactor;
      const double next = std::max(x * regulator, minRegulator);
      if (next != regulator && tuner) tuner->clearScalings();
      regulator = next;
    }
    // Assigned last, because the messages and comparisons above need the size just solved.
    N = r;
  }
}

}  // namespace qx::opt
