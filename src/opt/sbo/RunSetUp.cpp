// The set-up of a surrogate-based run.

#include "opt/common/LightDesignArchive.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/common/UserProblemInterface.h"
#include "opt/sbo/LSBOFilter.h"
#include "opt/sbo/LinearCriterion.h"
#include "opt/sbo/ProbabilityImprovement.h"
#include "opt/sbo/ProbabilityImprovementProblem.h"
#include "opt/solverapi/Convergence.h"
#include "opt/solverapi/OptimizationManagerInterface.h"
#include "opt/solverapi/OptimizationProblemDetails.h"
#include "opt/solverapi/SBOBudgetModel.h"
#include "opt/solverapi/SBOParameters.h"
#include "opt/surrogate/SurrogateModelFactory.h"
#include "opt/surrogate/SurrogateModelInterface.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>

namespace qx::opt {

namespace {
// Marks a missing limit for both variables and constraints, so the validity tests on constraint
// bounds compare against this same value.
constexpr double kFlt = kOptimizerInfinity;
// The allowed gap is t times the smaller magnitude plus one, so it acts as an absolute tolerance
// near zero and as a relative one for large values. With a = 1000, b = 1000.001 and t = 1e-6, the
// gap 0.001 is within 1001 * 1e-6 = 0.001001, so the two count as equal.
bool nearEqual(double a, double b, double t) {
  return std::fabs(a - b) <= (std::min(std::fabs(a), std::fabs(b)) + 1) * t;
}
}  // namespace

// Fills st in dependency order: problem sizes and costs first, then tolerances and scenario, then
// the budget, and last the values derived from the planned budget. Returns true with status
// untouched when the run may start. Returns false with status set when the design space is
// exhausted or the watcher stops the run. Malformed problems and settings throw. On false or on a
// throw st may be only partly filled, so it must not be used to start a run.
bool ProbabilityImprovement::setUpRun(RunState& st, EnumWrapper<OptimizerStatusEnum>& status,
                                      std::shared_ptr<UserProblemInterface> problem,
                                      std::shared_ptr<UserProgressInterface> watcher,
                                      std::shared_ptr<const Convergence> convergence, int explicitBudget,
                                      std::shared_ptr<LightDesignArchive> initialArchive, SBOParameters* parameters,
                                      OptimizationManagerInterface* diagnostics) const {
  if (!problem || !convergence) throw Exception("setUpRun: no problem or convergence");
  const auto& o = options_;
  const std::string prefix = kPrefix;
  auto& p = *problem;
  // True only when parameters is non-null, which is why the later branches under adaptiveDoE
  // dereference parameters without testing it again.
  st.adaptiveDoE = parameters && parameters->doeCriterion;

  // Design space.
  const int n = st.n = p.variablesCount();
  // Both vectors are prefilled as unbounded before the problem sees them, so an entry it does not
  // write stays without a limit.
  st.lower = Eigen::VectorXd::Constant(n, -kFlt);
  st.upper = Eigen::VectorXd::Constant(n, kFlt);
  p.defineBounds(st.lower.data(), st.upper.data());
  st.resolutions = Eigen::VectorXd::Zero(n);
  p.defineVariablesResolution(st.resolutions.data());
  // A negative resolution is treated as zero, the same value the vector starts with.
  st.resolutions = st.resolutions.cwiseMax(0.0);
  std::vector<int32_t> types(size_t(n), 0);
  p.defineVariablesTypes(types.data());
  // Type 1 variables are collected by index. The size of this list is compared with n near the end
  // to tell whether any non-integer variable exists.
  for (int i = 0; i < n; ++i)
    if (types[size_t(i)] == 1) st.integerIndices.push_back(i);
  // The volume is kept as a logarithm because the number of points in a discrete space can exceed
  // what an int holds. The steps below use it as a cap only when it is not negative.
  st.budget.logVolume = designSpaceLogVolume(types, st.lower, st.upper, convergence->designSpaceLogVolume());
  // Only stepped variables (type 2) have levels to ask for.
  for (int i = 0; i < n && !st.stepped; ++i) st.stepped = types[size_t(i)] == 2 && p.steppedLevelsCount(i) != 0;

  // Responses.
  const int m = st.m = p.objectivesCount();
  // Zero means cheap, so an objective the problem does not mark counts as cheap. The max keeps the
  // size valid if the count is negative.
  st.objectiveCosts.assign(size_t(std::max(0, m)), 0);
  if (m > 0) p.defineObjectivesCosts(st.objectiveCosts.data());
  int expensiveObjectives = 0;
  for (const int32_t c : st.objectiveCosts) {
    // Costs must be exactly 0 or 1 because they are summed as a count. Costs {1, 0, 1} give two
    // expensive objectives and leave one cheap.
    if (c != 0 && c != 1) throw InvalidProblem("Illegal objective cost value");
    expensiveObjectives += c;
  }
  st.cheapObjectivesCount = m - expensiveObjectives;
  const int k = st.k = p.constraintsCount();
  st.cLower = Eigen::VectorXd::Constant(std::max(0, k), -kFlt);
  st.cUpper = Eigen::VectorXd::Constant(std::max(0, k), kFlt);
  st.constraintCosts.assign(size_t(std::max(0, k)), 0);
  if (k >= 1) {
    p.defineConstraintsCosts(st.constraintCosts.data());
    p.defineConstraintsBounds(st.cLower.data(), st.cUpper.data());
    for (int j = 0; j < k; ++j) {
      const int32_t c = st.constraintCosts[size_t(j)];
      if (c != 0 && c != 1) throw InvalidProblem("Illegal constraint cost value");
      const double lo = st.cLower[j], up = st.cUpper[j];
      // Rejects limits beyond the infinity value, crossed limits, and a constraint open on both
      // sides, which would restrict nothing. One-sided constraints pass, and so do equalities with
      // lo equal to up.
      if (lo < -kFlt || up > kFlt || lo > up ||
          (nearEqual(lo, -kFlt, 2.220446049250313e-12) && nearEqual(up, kFlt, 2.220446049250313e-12)))
        throw InvalidProblem("Illegal constraints bounds");
      st.expensiveConstraintsCount += c;
    }
  }
  st.cLowerCopy = st.cLower;
  st.cUpperCopy = st.cUpper;
  st.expensiveCount = expensiveObjectives + st.expensiveConstraintsCount;
  // The expensive observables are the outputs the surrogate is created for further down, so at
  // least one is needed. It may be a constraint: a problem without objectives is accepted here.
  if (st.expensiveCount == 0) throw InvalidProblem("No expensive observables found!");

  // Adaptive DoE switches LSBO off whatever the settings say. Budget planning and the LSBO section
  // at the end both read this flag.
  st.budget.lsboEnabled = settings_.lsboEnabled && !st.adaptiveDoE;
  const EnumWrapper<ConstraintsGroupingEnum> grouping =
      parameters ? parameters->constraintsGrouping
                 : EnumWrapper<ConstraintsGroupingEnum>(o->getString(prefix + "constraints_grouping"));
  // An unsupported policy is only logged and the run goes on.
  if (grouping != GROUPING_AUTO && grouping != GROUPING_NONE)
    logError(logger_, loggerData_,
             qv::toolbox::text::classicFormat("Cannot apply %1% grouping policy: grouping is yet disabled") %
                 grouping.toString());
  // An automatic intensity becomes 0.5. The separate flag beside it keeps that case
  // distinguishable from a caller who asked for 0.5.
  st.budget.intensity = convergence->intensityIsAuto() ? 0.5 : convergence->globalPhaseIntensity();
  st.budget.intensityIsAuto = convergence->intensityIsAuto();
  // The sign is dropped and the result is held between about 2.2e-12 and 0.5. An option of -0.7
  // becomes 0.5, and 0 becomes the lower limit, so the threshold is never exactly zero.
  st.probabilityThreshold =
      std::min(0.5, std::max(std::fabs(o->getDouble(prefix + "expensive_constraints_satisfaction_threshold")),
                             2.220446049250313e-12));
  st.coordinateTolerance = std::min(
      1.0, std::fabs(parameters ? parameters->coordinateTolerance : o->getDouble(prefix + "coordinate_tolerance")));
  st.objectiveTolerance = std::min(
      1.0, std::fabs(parameters ? parameters->objectiveTolerance : o->getDouble(prefix + "objective_tolerance")));
  st.constraintsTolerance = o->getDouble("/Convergence/constraints_tolerance");
  // Concurrency from the external details takes precedence over that of the convergence object,
  // and a value below one becomes a batch of one.
  st.budget.batch = std::max(1, parameters && parameters->details ? parameters->details->maximalConcurrency()
                                                                  : convergence->maximalConcurrency());
  st.querySize = o->getInt("/Adapters/query_size");
  st.maximalInitialGuesses = o->getInt(prefix + "maximal_initial_guesses");
  // An external value replaces the option only if it is at least 1. If the result is still below
  // 1, the cap is derived later from the planned training volume.
  if (parameters && parameters->maximalInitialGuesses >= 1)
    st.maximalInitialGuesses = parameters->maximalInitialGuesses;
  st.variableTolerances = Eigen::VectorXd::Zero(n);
  p.defineVariablesTolerance(st.variableTolerances.data());
  st.variableTolerances = st.variableTolerances.cwiseMax(0.0);
  // Holds at least one entry even when there are no objectives; that entry then stays zero.
  st.objectiveTolerances = Eigen::VectorXd::Zero(std::max(1, m));
  if (m >= 1) p.defineObjectivesTolerances(st.objectiveTolerances.data());
  st.objectiveTolerances = st.objectiveTolerances.cwiseMax(0.0);
  // The floor of 0.1 means the later test (doeFactor + 1) * doeBudget always asks for at least 10%
  // more than the DoE budget itself.
  st.doeFactor = std::max(std::fabs(o->getDouble(prefix + "DoE_volume_factor")), 0.1);

  // Scenario, targets and the CSM switch.
  st.scenario = parameters ? parameters->scenario : EnumWrapper<SBOScenarionEnum>(o->getString(prefix + "scenario"));
  // AUTO must be resolved before the switch, which has no case for it and would throw. The
  // automatic intensity of 0.5 therefore leads to EI; only an intensity below 0.01 gives
  // PI_STUPID.
  if (st.scenario == SBOScenarionEnum::AUTO)
    st.scenario = st.budget.intensity >= 0.01 ? SBOScenarionEnum::EI : SBOScenarionEnum::PI_STUPID;
  if (st.adaptiveDoE) {
    // One zero target per objective beyond the first: three objectives give two targets, while one
    // or none gives an empty list. This branch bypasses both the scenario switch and the csm_type
    // option.
    st.targets.assign(size_t(std::max(0, m - 1)), 0.0);
    st.csm = true;
  } else {
    // Each case sets a default for csm, and the PI cases with a target list also set targets. EI
    // and PI_STUPID leave targets as they were.
    switch (st.scenario.value()) {
      case SBOScenarionEnum::EI:
      case SBOScenarionEnum::PI_STUPID:
        st.csm = true;
        break;
      case SBOScenarionEnum::PI_HARD:
        st.targets = {0.01, 0.05, 0.1, 0.25, 0.75, 0.5, 1.0, 1.25, 1.5, 2.0, 3.5, 5.0};
        st.csm = false;
        break;
      case SBOScenarionEnum::PI_MODERATE:
        st.targets = {0.01, 0.05, 0.1, 0.3, 0.6, 1.0, 1.5, 2.5, 5.0};
        st.csm = true;
        break;
      case SBOScenarionEnum::PI_LIGHT:
        st.targets = {0.1, 0.5, 1.0, 2.0, 5.0};
        st.csm = true;
        break;
      case SBOScenarionEnum::PI_SUPER_LIGHT:
        st.targets = {0.1, 1.0};
        st.csm = true;
        break;
      default:
        throw Exception("Illegal SBO scenario");
    }
    // Has to follow the switch, since it overrides the scenario's default. Any value other than
    // the two tested keeps that default.
    const EnumWrapper<CSMTypeEnum> csm(o->getString(prefix + "csm_type"));
    if (csm == CSM_ONLY_ON) st.csm = true;
    if (csm == CSM_ONLY_OFF) st.csm = false;
  }

  // Criterion.
  if (m >= 2) {
    // Several objectives need external parameters: either a DoE criterion, which leads to the
    // unit-weight linear criterion, or an explicit criterion for combining the objectives.
    if (!parameters) throw UnsupportedProblem("SBO MO: don't know how to deal with MO input problem");
    if (st.adaptiveDoE) {
      st.criterion = std::make_shared<sbocriteria::Linear>(Eigen::VectorXd::Ones(m));
    } else {
      if (!parameters->criterion)
        throw InvalidProblem("SBO MO: unable to solve MO problem without external SBO criterion");
      st.criterion = parameters->criterion;
      logTrace(logger_, loggerData_, "Got external MO SBO criterion");
    }
  } else if (m == 1) {
    if (parameters && parameters->criterion) {
      st.criterion = parameters->criterion;
      logTrace(logger_, loggerData_, "Got external SBO criterion");
    } else {
      // A single objective falls back to a linear criterion with weight 1. With no objectives,
      // neither branch runs and the criterion is left unset.
      st.criterion = std::make_shared<sbocriteria::Linear>(Eigen::VectorXd::Ones(1));
    }
  }

  // Sub-problem tolerances and convergence.
  st.subproblemConvergence = parameters && parameters->details ? parameters->details->createConvergence() : convergence;
  // The order gradient, coordinate, objective is shared by this array, by own and by the
  // subproblemMinimal and subproblemMaximal entries, so the three setters below rely on indices 0,
  // 1 and 2.
  const char* kinds[3] = {"gradient", "coordinate", "objective"};
  const Eigen::Vector3d own(st.subproblemConvergence->gradientTolerance(),
                            st.subproblemConvergence->coordinateTolerance(),
                            st.subproblemConvergence->objectiveTolerance());
  for (int i = 0; i < 3; ++i) {
    const double lo = o->getDouble(prefix + "subproblem_minimal_" + kinds[i] + "_tolerance");
    // Raising hi to lo, then both to the sub-problem's own tolerance, keeps minimal <= maximal.
    // With lo = 1e-6, a configured maximum of 1e-8 and an own value of 1e-4, hi first becomes 1e-6
    // and then both end at 1e-4.
    const double hi = std::max(o->getDouble(prefix + "subproblem_maximal_" + kinds[i] + "_tolerance"), lo);
    st.subproblemMinimal[i] = std::max(lo, own[i]);
    st.subproblemMaximal[i] = std::max(hi, own[i]);
  }
  st.reductionFactor = std::fabs(o->getDouble(prefix + "subproblem_tolerance_reduction_factor"));
  st.lengthFactor = std::fabs(o->getDouble(prefix + "subproblem_selection_length_factor"));
  st.selectionWindow = std::min(std::fabs(o->getDouble(prefix + "subproblem_selection_window")), 1.0);
  st.iterationsFactor = std::fabs(o->getDouble(prefix + "subproblem_maximal_iterations_factor"));
  // External details are used unchanged. Otherwise a set is built here and given the minimal
  // tolerances just computed.
  if (parameters && parameters->details) {
    st.subproblemDetails = parameters->details;
  } else {
    st.subproblemDetails = std::make_shared<OptimizationProblemDetails>(o, st.subproblemConvergence, loggerData_);
    st.subproblemDetails->setGradientTolerance(st.subproblemMinimal[0]);
    st.subproblemDetails->setCoordinateTolerance(st.subproblemMinimal[1]);
    st.subproblemDetails->setObjectiveTolerance(st.subproblemMinimal[2]);
    // The factor counts as at least 1, so there are never fewer iterations than variables. With n
    // = 10, a factor of 2.5 gives 25 and a factor of 0.3 gives 10.
    st.subproblemDetails->setMaximalIterations(int(std::rint(std::max(st.iterationsFactor, 1.0) * n)));
    // Created after the setters and replaces the convergence that the tolerance limits were
    // derived from, so this line cannot move above them.
    st.subproblemConvergence = st.subproblemDetails->createConvergence();
  }

  // Uncertainties and the surrogate type.
  st.objectiveUncertainties = m >= 1 && p.evaluateObjectivesUncertainty(nullptr, nullptr, nullptr);
  st.constraintUncertainties = k >= 1 && p.evaluateConstraintsUncertainty(nullptr, nullptr, nullptr);
  logDebug(logger_, loggerData_,
           qv::toolbox::text::classicFormat("Underlying problem supports observables uncertainties?  %1%") %
               (st.objectiveUncertainties || st.constraintUncertainties ? "YES" : "NO"));
  const bool uncertainties = st.objectiveUncertainties || st.constraintUncertainties;
  const SurrogateModelFactory::Type t0(o->getString(prefix + "surrogate_model_type"));
  const int types2 = int(SurrogateModelFactory::Type::size());
  // Tries the model types in a circle, starting from the configured one. With four types and a
  // start at 2 the order is 2, 3, 0, 1, and then 2 again. That last round accepts the configured
  // type unconditionally, so the loop ends even if no type supports uncertainties.
  for (int i = 0;; ++i) {
    const SurrogateModelFactory::Type type(
        SurrogateModelFactory::SurrogateModelTypeEnum((int(t0.value()) + i) % types2));
    const auto trial = SurrogateModelFactory::create(type, o, n, st.expensiveCount, nullptr, loggerData_);
    // Without uncertainties the configured type is taken in the first round, even if creating the
    // trial model gave null. The trial serves only to probe capabilities; the run keeps its type
    // and its localized flag.
    if (i >= types2 || !uncertainties || (trial && trial->supportsUncertainties())) {
      st.modelType = int(type.value());
      st.localized = trial && trial->isLocalized();
      logDebug(logger_, loggerData_,
               qv::toolbox::text::classicFormat("Selected model %1%, localized? %2%") % type.toString() %
                   (st.localized ? "YES" : "NO"));
      break;
    }
  }

  // Budget.
  auto& b = st.budget;
  // These fields complete the input of planBudget, together with the log volume, intensity, batch
  // and LSBO flag set earlier. They must all be in place before that call.
  b.n = n;
  b.explicitBudget = explicitBudget;
  b.adaptiveDoE = st.adaptiveDoE;
  b.externalTolerances = parameters != nullptr;
  b.doeFactor = st.doeFactor;
  b.coordinateTolerance = st.coordinateTolerance;
  b.objectiveTolerance = st.objectiveTolerance;
  b.train = parameters ? parameters->initialTrainVolume : o->getInt(prefix + "initial_train_volume");
  b.search = parameters ? parameters->searchVolume : o->getInt(prefix + "search_volume");
  b.chunk = parameters ? parameters->pointsPerOneSearchVolume : o->getInt(prefix + "points_per_one_search_volume");
  planBudget(b, initialArchive);
  // Stops before anything that depends on the plan is derived, so the fields of st set below
  // remain unfilled in this case.
  if (b.spaceExhausted) {
    status = OptimizerStatusEnum::NO_CHANGE;
    return false;
  }
  if (diagnostics && diagnostics->miscellany()) {
    diagnostics->miscellany()->setExpensiveSchedule(1.0, 1, b.train, b.inArchive, 1, b.search, b.chunk,
                                                    b.explicitly || b.lsboEnabled);
    diagnostics->miscellany()->setAssortedSettings(b.intensity);
  }

  // Initial-guess cap.
  if (st.maximalInitialGuesses < 1) {
    const double fmin = o->getDouble(prefix + "maximal_initial_guesses_minimal_factor");
    const double fmax = o->getDouble(prefix + "maximal_initial_guesses_maximal_factor");
    if (fmin > 0 && fmax > 0 && fmin <= fmax) {
      // In a regular run the dimension factor is at most 2, whereas under adaptive DoE it is at
      // least 2 and grows with n.
      const double d = st.adaptiveDoE ? std::max(n, 2) : std::min(n, 2);
      // Interpolates between the two factors by intensity, then scales by d and the training
      // volume, with a floor of max(10, n). With factors 1 and 3, intensity 0.5, n = 5 and 20
      // training points, a regular run gets 2 * 2 * 20 = 80, and adaptive DoE gets 2 * 5 * 20 =
      // 200.
      st.maximalInitialGuesses = int(std::max(
          double(std::max(10, n)), std::rint((fmin + (fmax - fmin) * b.intensity) * d * std::max(0, b.train))));
    }
    const int cap = o->getInt(prefix + "maximal_initial_guesses_maximal");
    // The cap limits only a guessed value, not one given explicitly, and it can push the result
    // below the floor used above.
    if (cap >= 1) st.maximalInitialGuesses = std::min(st.maximalInitialGuesses, cap);
    logTrace(
        logger_, loggerData_,
        qv::toolbox::text::classicFormat("Guessed maximal number of initial guesses %1%") % st.maximalInitialGuesses);
  }
  logDebug(
      logger_, loggerData_,
      qv::toolbox::text::classicFormat("Maximal allowed number of initial guesses %1%") % st.maximalInitialGuesses);

  // DoE budget.
  if (st.adaptiveDoE) {
    st.doeBudget = parameters->doeBudget;
    st.doeCumulative = parameters->cumulativeDoEBudget;
    st.doeImposed = true;
    // A DoE budget below 1 means the caller left the choice open. It is then estimated: the whole
    // budget if that was given explicitly, otherwise the default training volume limited by the
    // budget.
    if (st.doeBudget < 1) {
      st.doeImposed = false;
      const int dflt = int(defaultTrainVolume(o, n, std::min(1.0, std::max(0.0, b.intensity))));
      st.doeBudget = b.explicitly ? b.budget : std::min(dflt, b.budget);
    }
    const char* which = st.doeImposed ? "Imposed" : "Estimated";
    logInfo(logger_, loggerData_,
            qv::toolbox::text::classicFormat("%1% DoE-budget: %2% [%3%]") % which % st.doeBudget %
                (st.doeCumulative ? "cumulative" : "regular"));
    st.doeStep = st.doeBudget;
    // The total budget should cover the DoE points plus doeFactor times as many again. With a
    // factor of 1, 40 DoE points and a budget of 50, the need is 80, so an estimated budget grows
    // by 40 to 90. An explicit budget is never raised.
    if ((st.doeFactor + 1) * st.doeBudget > b.budget) {
      if (!b.explicitly) {
        logInfo(logger_, loggerData_,
                qv::toolbox::text::classicFormat("%1% DoE-budget %2% is large compared to %3% total budget %4%") %
                    which % st.doeBudget % "estimated" % b.budget);
        while ((st.doeFactor + 1) * st.doeBudget > b.budget) b.budget += st.doeBudget;
        // A finite discrete space has no more points to offer than its volume, so the boost is cut
        // back to it. In the case above, a space of 60 points reduces 90 to 60.
        if (b.logVolume >= 0 && b.logVolume < std::log(double(b.budget)))
          b.budget = int(std::rint(std::exp(b.logVolume)));
        logInfo(logger_, loggerData_,
                qv::toolbox::text::classicFormat("Maximal allowed budget is boosted to %1%") % b.budget);
      }
      // Tested again because the budget may still be short, either because it was explicit or
      // because the volume cut the boost back. The shortage is only reported and the run
      // continues.
      if (b.budget < (st.doeFactor + 1) * st.doeBudget) {
        logWarning(logger_, loggerData_,
                   qv::toolbox::text::classicFormat("%1% DoE-budget %2% is large compared to %3% total budget %4%") %
                       which % st.doeBudget % (b.explicitly ? "imposed" : "estimated") % b.budget);
        logWarning(logger_, loggerData_, "Potentially could terminate prematurely because of short total budget");
        logWarning(logger_, loggerData_,
                   "Consider diminishing required number of DoE points and/or rising allowed evaluations count");
      }
    }
    // Compares logarithms, so a huge volume is never converted to int. A space of 12 points has a
    // logarithm of about 2.48, below the 3.0 of 20 DoE points, so the budget becomes 12. Rounding
    // absorbs the small error of exp, and doeStep is lowered along with it.
    if (b.logVolume >= 0 && b.logVolume < std::log(double(st.doeBudget))) {
      st.doeBudget = st.doeStep = int(std::rint(std::exp(b.logVolume)));
      logInfo(
          logger_, loggerData_,
          qv::toolbox::text::classicFormat("DoE budget %1% is reduced to the finite discrete design space volume %2%") %
              st.doeBudget % st.doeBudget);
    }
    if (diagnostics && diagnostics->miscellany())
      diagnostics->miscellany()->setDoEbudgetSchedule(st.doeBudget, st.doeImposed);
  }

  // The acquisition problems' initial mode, type and kind.
  using PIP = ProbabilityImprovementProblem;
  st.mode = m >= 1 ? PIP::NORMAL : PIP::GLOBAL_FRP;
  // SM is used when every objective is cheap, since the objectives then need no surrogate. In
  // other cases, including a problem without objectives, the scenario decides between EI and PI.
  st.type =
      m >= 1 && st.cheapObjectivesCount == m ? PIP::SM : (st.scenario == SBOScenarionEnum::EI ? PIP::EI : PIP::PI);
  st.kind = PIP::CUSTOM;
  logInfo(logger_, loggerData_,
          qv::toolbox::text::classicFormat(
              "BEGIN SBO optimization: mode %1%, type %2%, kind %3%, using %4% scenarion [globalization "
              "intensity %5%]") %
              EnumWrapper<PIP::ModeEnum>(PIP::ModeEnum(st.mode)).toString() %
              EnumWrapper<PIP::TypeEnum>(PIP::TypeEnum(st.type)).toString() %
              EnumWrapper<PIP::KindEnum>(PIP::KindEnum(st.kind)).toString() % st.scenario.toString() % b.intensity);

  // LSBO.
  st.lsboActive = b.lsboEnabled && (n >= 50 || settings_.lsboEnforced == 0);
  // Read only now because the DoE section above may have raised the budget.
  st.estimatedBudget = b.budget;
  // The limit of 4000 is applied while the value is still a double, so a large product cannot
  // overflow the conversion to int.
  st.elasticCap = int(std::min(4000.0, std::rint(b.budget * o->getDouble(prefix + "LSBO_budget_elasticity_factor"))));
  // Requires at least one variable that is not integer; if all n are integer, the option is
  // ignored.
  st.frontPush = int(st.integerIndices.size()) < n && o->getBool(prefix + "LSBO_front_push");
  st.frontPushUpperCut = o->getDouble(prefix + "LSBO_front_push_upper_cut");
  st.frontPushLowerCut = o->getDouble(prefix + "LSBO_front_push_lower_cut");
  st.boxFactor = settings_.lsboBoxInitialSize;
  // Depends on enabled rather than active, so the filter also exists for a small problem where
  // LSBO does not start active.
  if (b.lsboEnabled)
    st.lsboFilter =
        std::make_shared<LSBO_Filter>(n, settings_.lsboFilterFReductionFactor, settings_.lsboFilterPsiReductionFactor);

  // The watcher is asked last, when st is complete, and a refusal ends the run before it starts. A
  // null watcher means nobody can object.
  if (watcher && !watcher->watch(false, false)) {
    status = OptimizerStatusEnum::USER_TERMINATED;
    return false;
  }
  return true;
}

}  // namespace qx::opt
