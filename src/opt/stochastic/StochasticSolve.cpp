/*
 * Solves a stochastic optimization problem by wrapping the user's problem where needed, fixing
 * budgets and search intensity, and handing it to runStochasticIterations. solveStochasticProblem
 * prepares the problem and picks one of two drivers. The single-run driver makes one pass and
 * reports one design. The multi-objective driver solves each objective alone for anchor points,
 * spreads them into a pool of candidates, then refines the candidates one by one. Its runs draw on
 * the same two budget counters and fill the same solution stores, so their order matters. Results
 * reach the caller through the progress interface, and the returned reference is the caller's own
 * status object.
 */
#include "opt/stochastic/StochasticSolve.h"

#include "opt/common/DecisionTree.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptionsList.h"
#include "opt/common/UserProblemInterface.h"
#include "opt/sbo/LinearCriterion.h"
#include "opt/sbo/LinearTransforms.h"
#include "opt/sbo/MaximalValue.h"
#include "opt/sbo/SurrogateModelBuilder.h"
#include "opt/solverapi/Convergence.h"
#include "opt/solverapi/OptimizationManagerInterface.h"
#include "opt/stochastic/CSP2Problem.h"
#include "opt/stochastic/FrontierStage.h"
#include "opt/stochastic/SolutionReport.h"
#include "opt/stochastic/StochasticCache.h"
#include "opt/stochastic/StochasticIterations.h"
#include "opt/stochastic/StochasticSolverSettings.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>

#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace qx::opt {

namespace {

// Finite values of larger magnitude than this count as undefined in isDefinedRow, just like NaN
// and infinities.
constexpr double kHuge = 3.4028234663852886e38;
using Status = EnumWrapper<OptimizerStatusEnum>;

bool anyExpensive(const std::vector<int32_t>& costs) {
  return std::any_of(costs.begin(), costs.end(), [](int32_t c) { return c == ExternalUserProblemEnums::EXPENSIVE; });
}

// One expensive response, objective or constraint, makes the whole problem expensive. The lists
// start at zero and the problem is asked only when a count is positive, so it never receives the
// data pointer of an empty vector.
bool isExpensiveProblem(UserProblemInterface& problem, int K, int m) {
  std::vector<int32_t> objectives(size_t(std::max(K, 0)), 0), constraints(size_t(std::max(m, 0)), 0);
  if (K > 0) problem.defineObjectivesCosts(objectives.data());
  if (m > 0) problem.defineConstraintsCosts(constraints.data());
  return anyExpensive(objectives) || anyExpensive(constraints);
}

// The list is filled with CONTINUOUS before the call, so a problem that leaves entries untouched
// is treated as continuous in them.
std::vector<int32_t> variableTypes(UserProblemInterface& problem, int n) {
  std::vector<int32_t> types(size_t(std::max(n, 0)), CONTINUOUS);
  if (n > 0) problem.defineVariablesTypes(types.data());
  return types;
}

bool hasInteger(const std::vector<int32_t>& types) {
  return std::find(types.begin(), types.end(), int32_t(INTEGER)) != types.end();
}

// A row counts only as a whole: one undefined component among the K rejects it.
bool isDefinedRow(const double* row, int K) {
  for (int k = 0; k < K; ++k)
    if (!std::isfinite(row[k]) || std::fabs(row[k]) > kHuge) return false;
  return true;
}

// The data pointer of an empty vector is not guaranteed to be null, so the empty case is mapped
// explicitly for callers that read null as "no values".
const double* dataOrNull(const std::vector<double>& v) { return v.empty() ? nullptr : v.data(); }

}  // namespace

// Entry point. It takes the counts and costs from the user's problem before any wrapping, builds
// the wrappers from the inside out, and then chooses the driver. The multi-objective driver runs
// only for two or more objectives with mopIsGlobal set; everything else, including several
// objectives without that flag, goes through a single run.
EnumWrapper<OptimizerStatusEnum>& solveStochasticProblem(
    StochasticSolverSettings& settings, EnumWrapper<OptimizerStatusEnum>& status,
    std::shared_ptr<UserProblemInterface> problem, std::shared_ptr<UserProgressInterface> progress,
    std::shared_ptr<const Convergence> convergence, LoggerDataPtr loggerData, bool mopIsGlobal,
    std::shared_ptr<SurrogateTraits> traits, OptimizationManagerInterface* manager) {
  const int K = problem->objectivesCount();
  const int m = problem->constraintsCount();
  const bool expensive = isExpensiveProblem(*problem, K, m);
  std::shared_ptr<UserProblemInterface> working = problem;
  std::shared_ptr<UserProgressInterface> watcher = progress;
  // Without objectives the same CSP2Problem object stands in as both the problem and the watcher,
  // so progress calls must go through it too. Passing the original progress on would bypass it.
  if (K == 0) {
    auto csp = std::make_shared<CSP2Problem>(problem, progress);
    working = csp;
    watcher = csp;
  }
  // The cache goes on last, so it sits outside the CSP wrapper and sees the requests of the solver
  // itself. Cheap problems are evaluated directly.
  if (expensive)
    working = std::make_shared<StochasticCache>(
        working, settings.options->getDouble(stochasticSolverPrefix() + "filtering_factor"));
  // A budget of -1 means no limit. It stays so outside budget mode and for a kind of response the
  // user's problem does not have: with K = 0 the objectives remain unlimited even if the wrapped
  // problem presents some.
  int objectivesBudget = -1, constraintsBudget = -1;
  if (convergence->budgetMode()) {
    objectivesBudget = K < 1 ? -1 : convergence->functionsBudget();
    constraintsBudget = m < 1 ? -1 : convergence->constraintsBudget();
  }
  // Set before the first log line, because the drivers take their logger data from the settings
  // and receive them as const.
  settings.loggerData = loggerData;
  double intensity = convergence->globalPhaseIntensity();
  // Only an automatic intensity is replaced; a value the user chose is kept even for expensive
  // problems.
  if (expensive && convergence->intensityIsAuto()) {
    intensity = 0.5;
    logInfo(settings.logger, settings.loggerData,
            qv::toolbox::text::classicFormat("Global search intensity is boosted to %1%") % 0.5, manager);
  } else {
    logInfo(settings.logger, settings.loggerData,
            qv::toolbox::text::classicFormat("Using globalization intensity %1%") % intensity, manager);
  }
  if (K > 1 && mopIsGlobal)
    return solveStochasticMultiObjective(settings, status, working, watcher, convergence, expensive, objectivesBudget,
                                         constraintsBudget, intensity, traits, manager);
  return solveStochasticSingleRun(settings, status, working, watcher, convergence, expensive, objectivesBudget,
                                  constraintsBudget, intensity, traits, manager);
}

// Runs the iterations once, for any number of objectives, and reports at most one design. Several
// objectives are merged into one criterion when the problem is expensive or emulated; otherwise
// the criterion stays null. The object counts are read again here, since the problem may be a
// wrapper.
EnumWrapper<OptimizerStatusEnum>& solveStochasticSingleRun(
    const StochasticSolverSettings& settings, EnumWrapper<OptimizerStatusEnum>& status,
    std::shared_ptr<UserProblemInterface> problem, std::shared_ptr<UserProgressInterface> progress,
    std::shared_ptr<const Convergence> convergence, bool expensive, int objectivesBudget, int constraintsBudget,
    double intensity, std::shared_ptr<SurrogateTraits> traits, OptimizationManagerInterface* manager) {
  const LoggerPtr& logger = settings.logger;
  const LoggerDataPtr& loggerData = settings.loggerData;
  const int n = problem->variablesCount();
  const std::vector<int32_t> types = variableTypes(*problem, n);
  const int K = problem->objectivesCount();
  int N = settings.options->getInt(stochasticSolverPrefix() + "minimal_sample_size");

  bool emulate = false;
  // All three conditions are needed: cheap responses, several objectives and at least one integer
  // variable. The flag also makes the block below build a criterion, as for an expensive problem.
  if (!expensive && K >= 2 && n > 0 && hasInteger(types)) {
    logInfo(logger, loggerData, "Multiobjective cheap mixed-integer case: will emulate expensive observables", manager);
    emulate = true;
  }
  std::shared_ptr<SBOCriterionInterface> criterion;
  if (expensive || emulate) {
    if (K < 2) {
      criterion = std::make_shared<sbocriteria::Linear>(Eigen::VectorXd::Ones(1));
    } else {
      // Scales for merging the objectives. Unit weights and zero means remain if the problem
      // offers no guess or if none of its sample rows is defined.
      Eigen::VectorXd w = Eigen::VectorXd::Ones(K), mu = Eigen::VectorXd::Zero(K);
      std::vector<double> guess(size_t(n), 0.0);
      if (problem->defineInitialGuess(guess.data())) {
        // The caller gets a chance to stop before N realizations are spent on the guess.
        if (progress && !progress->watch(problem->querySupport(), false)) {
          logInfo(logger, loggerData, "Termination request received", manager);
          return status = USER_TERMINATED;
        }
        // The samples are laid out row by row, K values per realization, and offsets[i] tells
        // where row i starts. With K = 3, realization 2 starts at 6.
        std::vector<double> table(size_t(N) * size_t(K), 0.0);
        std::vector<int32_t> offsets(static_cast<size_t>(N));
        for (int i = 0; i < N; ++i) offsets[size_t(i)] = i * K;
        problem->evaluateObjectivesRepeated(guess.data(), table.data(), offsets.data(),
                                            problem->initialSampleIterator(), N, nullptr);
        int taken = 0;
        for (int i = 0; i < N; ++i) {
          const double* row = table.data() + size_t(i) * size_t(K);
          if (!isDefinedRow(row, K)) continue;
          // Running mean over defined rows only. First values 2, NaN, 4 give 2, then no change,
          // then (1 · 2 + 4) / 2 = 3. Skipping whole rows lets all K means share the one count.
          for (int k = 0; k < K; ++k) mu[k] = (taken * mu[k] + row[k]) / (taken + 1);
          ++taken;
        }
        // Large objectives are scaled down and small ones are left alone, so the weight never
        // exceeds 1 and a mean of zero causes no division by zero. A mean of 200 gives weight
        // 0.005 and offset -1; a mean of 0.5 gives weight 1 and offset -0.5. In both cases weight
        // · mean + offset is zero.
        for (int k = 0; k < K; ++k) w[k] = 1.0 / std::max(1.0, std::fabs(mu[k]));
      }
      criterion = std::make_shared<sbocriteria::LinearSBOCriterionTransform>(
          std::make_shared<sbocriteria::MaximalValue>(), w, Eigen::VectorXd(-w.cwiseProduct(mu)));
    }
  }

  SolutionEstimate solution, uncertainty;
  StochasticIterationsRequest request;
  // The request holds pointers to these locals, so they have to outlive the call below.
  request.sampleSize = &N;
  request.objectivesBudget = &objectivesBudget;
  request.constraintsBudget = &constraintsBudget;
  request.intensity = intensity;
  request.criterion = criterion;
  request.emulateExpensive = emulate;
  runStochasticIterations(settings, status, problem, progress, convergence, solution, uncertainty, request, traits,
                          manager);

  // With constraint overrides present, an infeasible verdict is lifted when the alternative total
  // violation is smaller than its own uncertainty. This has to come before the status is tested
  // and reported.
  if (!solution.constraintOverrides.empty() && status.value() == INFEASIBLE_PROBLEM &&
      uncertainty.psiTotalAlternative > solution.psiTotalAlternative) {
    logDebug(logger, loggerData, "Formally INFEASIBLE_PROBLEM is factually feasible!");
    status = IMPROVED;
  }
  if (!progress) return status;
  // The code below maps n variables and K objectives straight from these vectors, so an incomplete
  // solution must leave here. The caller still gets a report, with a count of zero and no data.
  if (isFatalStatus(status.value()) || int(solution.x.size()) < n || int(solution.objectives.size()) != K) {
    progress->reportIntermediateResults(int32_t(status.value()), 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    return status;
  }
  // Values and uncertainties are overridden together, so that entry j of one still belongs to
  // entry j of the other.
  if (!solution.constraintOverrides.empty()) {
    solution.applyOverrides();
    uncertainty.applyOverrides();
  }
  DesignStatus design;
  design.kind = DesignStatus::CONVERGED;
  design.origin = DesignStatus::EDUCATED;
  // A design that is not integral in an integer variable is still reported, but marked infeasible.
  for (int i = 0; i < n; ++i)
    if (types[size_t(i)] == INTEGER && Numerics::integralityViolation(solution.x[size_t(i)]) > 0.0)
      design.kind = DesignStatus::INFEASIBLE;
  if (!solution.psi.empty()) {
    double worst = -HUGE_VAL;
    // Each violation is reduced by twice its uncertainty, so only a clear violation condemns the
    // design. With tolerance 0.001, a violation of 0.05 with error 0.02 leaves 0.01 and is
    // infeasible, while error 0.03 leaves -0.01 and passes. A missing uncertainty counts as zero.
    for (size_t j = 0; j < solution.psi.size(); ++j)
      worst = std::max(worst, solution.psi[j] - 2.0 * (j < uncertainty.psi.size() ? uncertainty.psi[j] : 0.0));
    if (worst > settings.constraintsTolerance) {
      design.kind = DesignStatus::INFEASIBLE;
      // The level is checked first so that the design is formatted only when the message will be
      // written.
      if (logger && logger->isEnabled(LoggingLevelEnum::Debug, loggerData)) {
        qv::toolbox::text::ClassicStringStream text;
        text << DesignArchiveEntry(
            Eigen::Map<const Eigen::VectorXd>(solution.x.data(), n),
            Eigen::Map<const Eigen::VectorXd>(solution.objectives.data(), K),
            Eigen::Map<const Eigen::VectorXd>(solution.constraints.data(), Eigen::Index(solution.constraints.size())));
        logDebug(logger, loggerData,
                 qv::toolbox::text::classicFormat("Solution %1% was forcedly marked infeasible") % text.str());
      }
    }
  }
  // Builds a view, not a copy: the vectors must stay alive and unchanged until the report returns.
  // Uncertainties are passed only if there is one for each value, otherwise as null.
  const auto ref = [](const std::vector<double>& v, const std::vector<double>& e, int size) {
    return DesignVectorRef{size, size > 0 ? v.data() : nullptr,
                           size > 0 && e.size() >= size_t(size) ? e.data() : nullptr};
  };
  const DesignVectorRef xs{n, solution.x.data(), nullptr};
  const DesignVectorRef fs = ref(solution.objectives, uncertainty.objectives, K);
  const DesignVectorRef cs = ref(solution.constraints, uncertainty.constraints, int(solution.constraints.size()));
  const DesignVectorRef psis = ref(solution.psi, uncertainty.psi, int(solution.psi.size()));
  progress->reportIntermediateResults(int32_t(status.value()), 1, &design, &xs, &fs, &cs, &psis);
  return status;
}

// Works in three stages: one run per objective for the anchors, one run that turns them into a
// pool of candidates, and one run per candidate. Every stage can end early on a spent budget or an
// error, and then what was stored so far is reported, except when an anchor run fails as described
// in the loop.
EnumWrapper<OptimizerStatusEnum>& solveStochasticMultiObjective(
    const StochasticSolverSettings& settings, EnumWrapper<OptimizerStatusEnum>& status,
    std::shared_ptr<UserProblemInterface> problem, std::shared_ptr<UserProgressInterface> progress,
    std::shared_ptr<const Convergence> convergence, bool expensive, int objectivesBudget, int constraintsBudget,
    double intensity, std::shared_ptr<SurrogateTraits> traits, OptimizationManagerInterface* manager) {
  const LoggerPtr& logger = settings.logger;
  const LoggerDataPtr& loggerData = settings.loggerData;
  const OptionsList& options = *settings.options;
  const int n = problem->variablesCount();
  const int K = problem->objectivesCount();
  const int m = problem->constraintsCount();
  const std::vector<int32_t> types = variableTypes(*problem, n);
  const int minimalSize = options.getInt(stochasticSolverPrefix() + "minimal_sample_size");
  auto tree = std::make_shared<DecisionTree>(K, n, m, -1.0);
  SolutionStore optimal, statistics;
  status = SUCCESS;
  const EnumWrapper<StochasticProblemTypeEnum> type(options.getString("/OptimizationManager/stochastic_problem_type"),
                                                    false);
  // The first anchor run uses the caller's traits; all later runs, in every stage, share this
  // second set.
  std::shared_ptr<SurrogateTraits> raised = SurrogateModelBuilder::makeTraits(traits, 2.0);
  bool emulate = false;
  if (!expensive && hasInteger(types)) {
    emulate = true;
    logInfo(logger, loggerData, "Multiobjective cheap mixed-integer case: will emulate expensive observables", manager);
  }
  // Whether a limit exists must be recorded before the first run, because a spent budget and an
  // absent one both end up below 1. A budget of 100 that has dropped to 0 is exhausted; one that
  // was -1 from the start never is.
  const bool objectivesLimited = objectivesBudget >= 1, constraintsLimited = constraintsBudget >= 1;
  const auto exhausted = [&] {
    return (objectivesLimited && objectivesBudget < 1) || (constraintsLimited && constraintsBudget < 1);
  };
  const auto isError = [](OptimizerStatusEnum s) { return isFatalStatus(s) || s == USER_TERMINATED; };
  // Common wrapper for all runs. Size and budgets are passed by address, so what one run consumes
  // is seen by exhausted() and by the next run. Each run starts from its own SUCCESS status, not
  // from the previous result.
  const auto run = [&](SolutionEstimate& estimate, SolutionEstimate& errors, int& size, double runIntensity,
                       int anchorIndex, std::shared_ptr<SBOCriterionInterface> criterion,
                       std::vector<DesignArchiveEntry>* designs, std::shared_ptr<SurrogateTraits>& runTraits,
                       bool runEmulate) {
    StochasticIterationsRequest request;
    request.type = type;
    request.sampleSize = &size;
    request.objectivesBudget = &objectivesBudget;
    request.constraintsBudget = &constraintsBudget;
    request.intensity = runIntensity;
    request.anchorIndex = anchorIndex;
    request.criterion = std::move(criterion);
    request.designs = designs;
    request.emulateExpensive = runEmulate;
    Status result = SUCCESS;
    runStochasticIterations(settings, result, problem, progress, convergence, estimate, errors, request, runTraits,
                            manager);
    return result;
  };
  // Files one solution. Overrides are applied first so that the tree and both stores see the same
  // values. Only complete designs with integral integer variables enter the tree, while the two
  // stores take every solution passed in.
  const auto store = [&](SolutionEstimate& estimate, SolutionEstimate& errors, bool overrides) {
    if (overrides) {
      estimate.applyOverrides();
      errors.applyOverrides();
    }
    if (isIntegral(estimate.x, types) && int(estimate.x.size()) >= n && int(estimate.objectives.size()) == K) {
      DesignStatus design;
      design.kind = DesignStatus::CONVERGED;
      design.origin = DesignStatus::EDUCATED;
      tree->insert(estimate.objectives.data(), estimate.x.data(), m > 0 ? dataOrNull(estimate.constraints) : nullptr,
                   design, false);
    }
    // The uncertainty record carries the design of its solution, so the two stores stay matched.
    errors.x = estimate.x;
    optimal.insert(estimate);
    statistics.insert(errors);
  };
  const auto entryOf = [](const SolutionEstimate& e) {
    return DesignArchiveEntry(
        Eigen::Map<const Eigen::VectorXd>(e.x.data(), Eigen::Index(e.x.size())),
        Eigen::Map<const Eigen::VectorXd>(e.objectives.data(), Eigen::Index(e.objectives.size())),
        Eigen::Map<const Eigen::VectorXd>(e.constraints.data(), Eigen::Index(e.constraints.size())));
  };
  // The explicit return type matters: a deduced one would be a copy, which could not be returned
  // as the caller's status reference.
  const auto finalReport = [&]() -> Status& {
    reportStochasticSolutions(settings.constraintsTolerance, logger, loggerData, progress, status.value(), optimal,
                              statistics, tree);
    return status;
  };

  // Anchors.
  logDebug(logger, loggerData, "--- START obtaining anchor points");
  int meanSize = 0;
  bool overridesSeen = false;
  std::vector<DesignArchiveEntry> designs;
  std::vector<std::vector<double>> anchorPoints, anchorObjectives;
  for (int k = 0; k < K; ++k) {
    logDebug(
        logger, loggerData,
        qv::toolbox::text::classicFormat("--- START finding %1% anchor, initial sample size %2%") % k % minimalSize);
    Eigen::VectorXd unit = Eigen::VectorXd::Zero(K);
    // A unit vector as weights leaves objective k alone in the criterion.
    unit[k] = 1.0;
    SolutionEstimate estimate, errors;
    int size = minimalSize;
    std::shared_ptr<SurrogateTraits>& runTraits = k == 0 ? traits : raised;
    status = run(estimate, errors, size, intensity, k, std::make_shared<sbocriteria::Linear>(unit), nullptr, runTraits,
                 false);
    // A caller's stop keeps the anchors found so far; any other error reports none.
    if (status.value() == USER_TERMINATED && !optimal.empty()) return finalReport();
    if (isError(status.value())) {
      if (progress)
        progress->reportIntermediateResults(int32_t(status.value()), 0, nullptr, nullptr, nullptr, nullptr, nullptr);
      return status;
    }
    // Once one anchor run has produced overrides, they are applied to every solution stored
    // afterwards, including those of the collection stage.
    overridesSeen = overridesSeen || !estimate.constraintOverrides.empty();
    // Integer running mean, truncated at each step: sizes 10, 15 and 20 give 10, 12 and then (2 ·
    // 12 + 20) / 3 = 14. Skipped anchors count as well.
    meanSize = (k * meanSize + size) / (k + 1);
    // A run may end without an error and still give no full design. Such an anchor is left out, so
    // the anchor lists can hold fewer than K entries.
    if (int(estimate.x.size()) != n || int(estimate.objectives.size()) != K) {
      logWarning(logger, loggerData, qv::toolbox::text::classicFormat("Anchor %1% has no usable design, skipped") % k,
                 manager);
    } else {
      store(estimate, errors, overridesSeen);
      anchorPoints.push_back(estimate.x);
      anchorObjectives.push_back(estimate.objectives);
      designs.push_back(entryOf(estimate));
    }
    logDebug(logger, loggerData,
             qv::toolbox::text::classicFormat("--- DONE  finding %1% anchor, final sample size %2%") % k % size);
    // Checked after storing, so the anchor that used up the budget is still reported.
    if (exhausted()) return finalReport();
  }
  logDebug(logger, loggerData, "--- DONE  obtaining anchor points");
  const int frontierSize = frontierSampleSize(
      meanSize, options.getInt(stochasticSolverPrefix() + "mop_sample_size_reduction_factor"), minimalSize);
  const std::vector<double> scales = frontierScales(anchorObjectives, K);

  // Frontier.
  logDebug(logger, loggerData, "--- START obtaining initial approximation to Pareto frontier");
  {
    // The pool enters this run holding the anchors and is read back afterwards as the list of
    // candidates. The estimate itself is not stored; a candidate becomes a solution only through
    // its own run below.
    SolutionEstimate estimate, errors;
    int size = frontierSize;
    status = run(estimate, errors, size, intensity, -1, nullptr, &designs, raised, emulate);
  }
  logDebug(
      logger, loggerData,
      qv::toolbox::text::classicFormat("--- DONE  obtaining initial approximation to Pareto frontier, status %1%") %
          status.toString());
  if (designs.empty()) {
    logWarning(logger, loggerData, "Unable to get initial approximation to Pareto frontier: no one solution found",
               manager);
    return finalReport();
  }
  if (exhausted() || isError(status.value())) return finalReport();
  if (logger && logger->isEnabled(LoggingLevelEnum::Trace, loggerData)) {
    logTrace(logger, loggerData, "Accumulated solutions:");
    for (const auto& d : designs) {
      qv::toolbox::text::ClassicStringStream text;
      text << "   " << d;
      logTrace(logger, loggerData, text.str());
    }
  }

  // Collection.
  logDebug(logger, loggerData, "--- START collecting optimal solutions");
  while (!designs.empty()) {
    logDebug(
        logger, loggerData,
        qv::toolbox::text::classicFormat("--- POOLS: optimal %1%, not optimal %2%") % tree->size() % designs.size());
    // Copied because the entry is removed from the pool before it is used. Candidates are taken
    // from the back.
    const DesignArchiveEntry p = designs.back();
    {
      qv::toolbox::text::ClassicStringStream text;
      text << p;
      logDebug(logger, loggerData, qv::toolbox::text::classicFormat("Initial point:  %1%") % text.str());
    }
    designs.pop_back();
    const std::vector<double> point(p.x.data(), p.x.data() + p.x.size());
    // Anchors already have their own optimization run behind them and are in the stores, so
    // another run would only spend budget.
    if (isAnchorPoint(point, anchorPoints)) {
      logDebug(logger, loggerData, "Current point is already optimal, skipped");
      continue;
    }
    Eigen::VectorXd weights = Eigen::Map<const Eigen::VectorXd>(scales.data(), K);
    Eigen::VectorXd offsets = Eigen::VectorXd::Zero(K);
    // Centres the scaled objectives on the candidate: with scale 0.5 and value 4 the offset is -2,
    // and 0.5 · 4 - 2 = 0. With positive scales, a maximum below zero then means that every
    // objective has improved on the candidate.
    for (int k = 0; k < K && k < p.f.size(); ++k) offsets[k] = -weights[k] * p.f[k];
    auto criterion = std::make_shared<sbocriteria::LinearSBOCriterionTransform>(
        std::make_shared<sbocriteria::MaximalValue>(), weights, offsets);
    SolutionEstimate estimate, errors;
    // The run starts from the candidate with zero global intensity, and with a fresh copy of the
    // frontier size, since a run can change the size it is given.
    estimate.x = point;
    int size = frontierSize;
    status = run(estimate, errors, size, 0.0, -1, criterion, nullptr, raised, emulate);
    // The failing status is kept for the final report, which still delivers all solutions stored
    // before it.
    if (isError(status.value())) break;
    // Stored before the budget check, so the run that spends the last of the budget is not lost.
    if (int(estimate.x.size()) == n && int(estimate.objectives.size()) == K) store(estimate, errors, overridesSeen);
    if (exhausted()) break;
  }
  logDebug(logger, loggerData,
           qv::toolbox::text::classicFormat("--- DONE  collecting optimal solutions, status %1%") % status.toString());
  return finalReport();
}

}  // namespace qx::opt
