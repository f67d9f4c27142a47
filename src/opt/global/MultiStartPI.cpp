/*
 * Runs a global search by turning three kinds of problem into one call of run: a one-objective
 * problem goes straight in, a problem with objectives is first seen through a one-objective view,
 * and a problem without objectives becomes the minimisation of a feasibility measure. Below an
 * intensity of 0.01, run goes directly to local searches; otherwise it hands over to the staged
 * search. Designs compete in an ordered candidate set, and they must carry a violation key at the
 * end of f before they are inserted. The outcome is written into the caller's result reference as
 * well as returned.
 */
#include "opt/global/MultiStartPI.h"

#include "opt/adapter/MOPAdapterInterface.h"
#include "opt/adapter/NLPAdapterInterface.h"
#include "opt/common/ArchiveCopier.h"
#include "opt/common/LoggerManager.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionValidator.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/common/UnsupportedByAnySolver.h"
#include "opt/global/CSPsolverNLP.h"
#include "opt/nlp/CSPfeasibilityTerminator.h"
#include "opt/nlp/NLPAdapter.h"
#include "opt/nlp/FeasibilityAdapter.h"
#include "opt/solverapi/Convergence.h"
#include "opt/solverapi/OptimizationManagerInterface.h"
#include "opt/solverapi/OptimizationProblemDetails.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace qx::opt {

namespace {

// A copy of the adapter's archive of evaluated designs.
std::shared_ptr<LightDesignArchive> archiveCopy(AdapterInterface& adapter) {
  // The adapter walks its archive through the visitor, so the caller gets the copier's archive
  // rather than a handle on the adapter's own.
  auto copier = std::make_shared<ArchiveCopier>();
  adapter.visitArchive(copier);
  return copier->archive();
}

}  // namespace

// The string is built on the first call and lives until the program ends, so callers may keep the
// reference. Option names are formed by plain concatenation, which is why the text ends in a
// slash.
const std::string& MultiStartPI::prefix() {
  static const std::string text = "/Algorithms/MultiStartPI/";
  return text;
}

// The logger taken here serves calls made before run, such as the early messages of solveCSP; run
// replaces it with one from its own thread.
MultiStartPI::MultiStartPI(std::shared_ptr<OptionsList> options)
    : options_(std::move(options)),
      logger_(LoggerManager::getLogger(LoggerManager::Facility(LoggingFacilityEnum::MultiStartPI))) {}

MultiStartPI::~MultiStartPI() = default;

// Each option is registered under the prefix with its default, an optional validator and a
// description. A default of -1 or -1.0 stands for "derive the value", and these options carry no
// validator, so the code that reads them has to handle non-positive values itself.
void MultiStartPI::registerOptions(Registry& registry) {
  const std::string& p = prefix();
  const auto unit = std::make_shared<BoundedOptionValidator>(0.0, 1.0, false, true);
  const auto coordinateUnit = std::make_shared<BoundedOptionValidator>(0.0, 1.0, false, true);
  const auto objectiveUnit = std::make_shared<BoundedOptionValidator>(0.0, 1.0, false, true);
  const auto factor = std::make_shared<BoundedOptionValidator>(2.0, 3.4028234663852886e38, false, false);
  // The validator has to list "AUTO" too, since that is the default of first_stage_scenario.
  auto scenarios = std::make_shared<StringOptionValidator>();
  for (const char* name : {"AUTO", "EI", "PI_HARD", "PI_MODERATE", "PI_LIGHT", "PI_SUPER_LIGHT", "PI_STUPID"})
    scenarios->addValidString(name, " scenarion to use at first globalized stage");
  // The type of value fixes the type of the option: -1 registers an integer, -1.0 a floating-point
  // number, false a boolean. Changing a literal's form therefore changes how the option must be
  // read.
  const auto add = [&](const char* name, auto value, std::shared_ptr<const OptionValidator> validator,
                       const char* text) {
    registry.registerOption(p + name, value, std::move(validator))->setDescription(text);
  };
  add("first_stage_train_volume", -1, nullptr,
      "Volume of initial training set if positive, otherwise derived heuristically");
  add("first_stage_search_points", -1, nullptr,
      "Maximal allowed SBO-driven evaluations at global stage if positive, derived heuristically otherwise");
  add("first_stage_points_per_one_search", -1, nullptr, "How many points to be estimated at one search round");
  add("first_stage_initial_guesses", -1, nullptr,
      "Maximal number of initial guesses at global stage if positive, derived heuristically otherwise");
  // The explicit std::string keeps the default from being passed on as a character pointer,
  // because the lambda deduces its type.
  add("first_stage_scenario", std::string("AUTO"), scenarios, "Scenario to use at first globalized stage");
  add("plain_multistart", false, nullptr,
      "Try to use plain multi-start for single-objective case and local optimization mode?");
  add("first_stage_maximal_initial_guesses", 250, nullptr, "Maximal allowed number of search points");
  add("sbo_convergence_coordinate_tolerance", -1.0, nullptr,
      "SBO convergence: coordinate tolerance to use if positive, derived heuristically otherwise");
  add("sbo_convergence_objective_tolerance", -1.0, nullptr,
      "SBO convergence: objective tolerance to use if positive, derived heuristically otherwise");
  add("second_stage_maximal_guesses", -1, nullptr,
      "Maximal number of initial guesses at second (local) stage if positive, derived heuristically otherwise");
  add("maximal_gradient_tolerance", 0.1, unit, "Initial maximal gradient tolerance to start solutions set reduction");
  add("maximal_coordinate_tolerance", 0.01, coordinateUnit,
      "Initial maximal coordinate tolerance to start solutions set reduction");
  add("maximal_objective_tolerance", 0.01, objectiveUnit,
      "Initial maximal objective tolerance to start solutions set reduction");
  add("tolerance_reduction_factor", 20.0, factor, "Tolerances reduction factor");
  add("lower_objective_range_factor", 0.01, unit, "Relative lower bound on reduction surviving window");
  add("upper_objective_range_factor", 0.3, unit, "Relative upper bound on reduction surviving window");
  add("diving_period", 10.0, nullptr,
      "We'll 'dive' to 'exact' solution on every diving_period * N candidate solution, take this parameter negative "
      "to disable diving");
}

// This and the following queries describe the accepted problems: continuous and integer variables
// together, functions from linear up to generic, and gradients used if present but not required.
EnumWrapper<DesignVariableTypeEnum> MultiStartPI::supportedVariablesType() const { return MIXED; }
EnumWrapper<LinearityTypeEnum> MultiStartPI::minimalObjectivesLinearity() const {
  return ExternalUserProblemEnums::LINEAR;
}
EnumWrapper<LinearityTypeEnum> MultiStartPI::maximalObjectivesLinearity() const {
  return ExternalUserProblemEnums::GENERIC;
}
EnumWrapper<GradientRequirementsEnum> MultiStartPI::objectivesGradientsRequirements() const {
  return GradientRequirementsEnum::OPTIONAL;
}
EnumWrapper<LinearityTypeEnum> MultiStartPI::minimalConstraintsLinearity() const {
  return ExternalUserProblemEnums::LINEAR;
}
EnumWrapper<LinearityTypeEnum> MultiStartPI::maximalConstraintsLinearity() const {
  return ExternalUserProblemEnums::GENERIC;
}
EnumWrapper<GradientRequirementsEnum> MultiStartPI::constraintsGradientsRequirements() const {
  return GradientRequirementsEnum::OPTIONAL;
}

// ---- candidates ----

bool MultiStartPI::CandidateOrder::operator()(const Candidate& a, const Candidate& b) const {
  // Exact comparison keeps the ordering consistent: a feasible candidate with key 0 comes before
  // one with key 0.001, however good the latter's objective is. A tolerance here would make
  // "equal" non-transitive, which a multiset cannot cope with.
  if (a.key != b.key) return a.key < b.key;
  // One remaining objective: the smaller value first; several: fewer dominating
  // candidates first; an entry holding nothing but the key after the others.
  const Eigen::Index na = a.entry.f.size() - 1, nb = b.entry.f.size() - 1;
  // The last element of f is the key, so na and nb count the objectives that remain. An f of size
  // 1 holds the key alone and goes behind entries with an objective at the same key.
  if ((na >= 1) != (nb >= 1)) return na >= 1;
  if (na == 1 && nb == 1 && a.entry.f[0] != b.entry.f[0]) return a.entry.f[0] < b.entry.f[0];
  if (na > 1 && nb > 1 && a.dominatedBy != b.dominatedBy) return a.dominatedBy < b.dominatedBy;
  // Serial numbers are unique within a set, so ties end here and equal candidates keep their
  // insertion order.
  return a.serial < b.serial;
}

// Files an entry that already carries its selection key. The domination count is taken once,
// against the candidates stored at that moment, and is not updated for later arrivals or removals;
// the order of insertion therefore influences the ranking when there are several objectives.
void MultiStartPI::CandidateSet::insert(DesignArchiveEntry entry) {
  Candidate c;
  const Eigen::Index n = entry.f.size();
  c.key = n > 0 ? entry.f[n - 1] : 0.0;
  // NaN would compare false both ways and break the set's ordering, so such an entry is ranked
  // last by an infinite key. The value inside entry.f stays as it was.
  if (std::isnan(c.key)) c.key = std::numeric_limits<double>::infinity();
  // A size above 2 means at least two objectives plus the key; with one objective the value itself
  // decides the order.
  if (n > 2) {
    for (const Candidate& s : set_) {
      // Only candidates with the same key count, since a different key already settles the order.
      if (s.key != c.key || s.entry.f.size() != n) continue;
      // n - 1 leaves the key out of the comparison. With (1, 1) stored and (2, 2) arriving at the
      // same key, the newcomer gets dominatedBy 1 and sorts behind a stored candidate with count
      // 0.
      if (Numerics::comparePareto(s.entry.f.data(), entry.f.data(), int(n - 1), 0.0) ==
          Numerics::PARETO_FIRST_DOMINATES)
        ++c.dominatedBy;
    }
  }
  c.serial = serial_++;
  // The move must come last, as the key and the domination count are read from entry above.
  c.entry = std::move(entry);
  set_.insert(std::move(c));
}

// Needs a non-empty set. The entry is copied because elements of a multiset are const, and the
// copy has to be made before the erase destroys the element.
DesignArchiveEntry MultiStartPI::CandidateSet::takeFront() {
  DesignArchiveEntry e = set_.begin()->entry;
  set_.erase(set_.begin());
  return e;
}

// Erases from the end, where the worst candidates stand; a count at or above the current size
// changes nothing.
void MultiStartPI::CandidateSet::truncate(size_t count) {
  while (set_.size() > count) set_.erase(std::prev(set_.end()));
}

// Copies come out best first and still carry their selection keys.
std::vector<DesignArchiveEntry> MultiStartPI::CandidateSet::entries() const {
  std::vector<DesignArchiveEntry> out;
  out.reserve(set_.size());
  for (const Candidate& c : set_) out.push_back(c.entry);
  return out;
}

// Each component is measured against its nearer-to-violated bound, divided by that bound's
// magnitude but by no less than 1, so that bounds near zero do not blow the ratio up. For c = 12
// in [0, 10] the terms are -12 and 0.2, giving 0.2. Strictly inside the bounds the result is
// negative: c = 5 gives max(-5, -0.5) = -0.5.
double MultiStartPI::relativeViolation(const Eigen::VectorXd& c, const Eigen::VectorXd& lower,
                                       const Eigen::VectorXd& upper) {
  double v = 0.0;
  bool any = false;
  for (Eigen::Index i = 0; i < c.size() && i < lower.size() && i < upper.size(); ++i) {
    const double d = std::max((lower[i] - c[i]) / std::max(1.0, std::abs(lower[i])),
                              (c[i] - upper[i]) / std::max(1.0, std::abs(upper[i])));
    // The first component replaces the initial 0 even when negative; otherwise the margin of an
    // interior point would be lost.
    v = any ? std::max(v, d) : d;
    any = true;
  }
  return v;
}

// Extends the entry in place. With f = (3.5), a feasible c = (0.2) and mark set, it becomes f =
// (3.5, 0) and c = (0.2, 1).
void MultiStartPI::appendSelectionKeys(AdapterInterface& adapter, const Convergence& convergence,
                                       DesignArchiveEntry& entry, bool mark) {
  double key = 0.0;
  // Feasibility is tested before c grows, while it still matches the adapter's constraints.
  // Everything within the tolerance gets exactly 0, so feasible designs tie on the key and are
  // ranked by objective.
  if (entry.c.size() > 0 && !adapter.areConstraintsFeasible(entry.c, convergence.constraintsTolerance()))
    key = relativeViolation(entry.c, *adapter.constraintsLowerBounds(), *adapter.constraintsUpperBounds());
  entry.f.conservativeResize(entry.f.size() + 1);
  entry.f[entry.f.size() - 1] = key;
  entry.c.conservativeResize(entry.c.size() + 1);
  entry.c[entry.c.size() - 1] = mark ? 1.0 : 0.0;
}

// Undoes one appendSelectionKeys. The two must be paired: stripping an entry without keys removes
// a real objective and constraint value.
void MultiStartPI::stripSelectionKeys(DesignArchiveEntry& entry) {
  if (entry.f.size() > 0) entry.f.conservativeResize(entry.f.size() - 1);
  if (entry.c.size() > 0) entry.c.conservativeResize(entry.c.size() - 1);
}

// ---- entry points ----

void MultiStartPI::refuseUnresolvedIntegers(AdapterInterface& adapter) {
  // The local searches of integers beside continuous variables are mixed-integer solves,
  // which tell neighbouring integers apart only up to 2^34 in magnitude; no other solver
  // searches such integers, so the run is refused as that solver refuses it (a problem of
  // integers alone goes to the integer annealing, which searches every integer).
  constexpr double kLargestResolvedInteger = 17179869184.0;  // 2^34
  const auto types = adapter.variablesTypes();
  if (!types) return;
  const Eigen::VectorXd lower = *adapter.lowerBounds(), upper = *adapter.upperBounds();
  bool continuous = false, unresolved = false;
  for (Eigen::Index i = 0; i < lower.size() && size_t(i) < types->size(); ++i) {
    // A fixed variable is not searched, so it counts neither as continuous nor as an integer out
    // of range.
    if (!(upper[i] > lower[i])) continue;
    // The bound of larger magnitude decides, and the comparison is strict: [0, 17179869184]
    // passes, while [0, 20000000000] is refused once a free continuous variable is present.
    if ((*types)[size_t(i)] == INTEGER)
      unresolved = unresolved || std::max(std::abs(lower[i]), std::abs(upper[i])) > kLargestResolvedInteger;
    else
      continuous = true;
  }
  if (unresolved && continuous)
    throw UnsupportedByAnySolver("MINLP Solver does not support integer variables beyond 2^34 in magnitude");
}

SolveResult MultiStartPI::solve(SolveResult& result, std::shared_ptr<NLPAdapterInterface> adapter,
                                std::shared_ptr<const Convergence> convergence, OptimizationManagerInterface* manager) {
  const LoggerDataPtr data = manager ? manager->loggerData() : adapter->getLoggerData();
  // The archive is copied while adapter is still held here; the call below moves the pointer away.
  auto archive = archiveCopy(*adapter);
  return run(result, nullptr, std::move(adapter), data, std::move(convergence), manager, std::move(archive), nullptr,
             -1, Eigen::VectorXd(), nullptr, false);
}

SolveResult MultiStartPI::solveMOP(SolveResult& result, std::shared_ptr<MOPAdapterInterface> adapter,
                                   std::shared_ptr<const Convergence> convergence,
                                   OptimizationManagerInterface* manager) {
  if (adapter->objectivesNumber() == 0)
    return solveCSP(result, std::move(adapter), std::move(convergence), manager, nullptr);
  // One objective is the most this solver declares, so the weight vector has a single element of
  // 1.
  const auto view = std::make_shared<NLPAdapter>(options_, std::move(adapter), Eigen::VectorXd::Ones(1));
  return solveMOPThroughNLPAdapter(result, view, std::move(convergence), manager);
}

SolveResult MultiStartPI::solveCSP(SolveResult& result, std::shared_ptr<MOPAdapterInterface> adapter,
                                   std::shared_ptr<const Convergence> convergence,
                                   OptimizationManagerInterface* manager, CSPTerminatorInterface* terminator) {
  const LoggerDataPtr data = manager ? manager->loggerData() : adapter->getLoggerData();
  result = SolveResult(SUCCESS, ConvergenceStatusEnum::NEED_TO_CONTINUE);
  const double tol = convergence->constraintsTolerance();
  // A feasible start returns at once, with no search and the initial SUCCESS and NEED_TO_CONTINUE
  // left in result.
  if (adapter->isCurrentFeasible(tol)) {
    logDebug(logger_, data, "Feasible input, nothing to do");
    return result;
  }
  // Owns the terminator when the caller gives none. The raw pointer is passed to the feasibility
  // adapter, so this owner is declared at function level to outlive the block that creates it.
  std::shared_ptr<CSPfeasibilityTerminator> own;
  if (!terminator) {
    own = std::make_shared<CSPfeasibilityTerminator>(adapter, options_, tol, -1.0);
    terminator = own.get();
  }
  const double scale = adapter->hasInitialDesigns() ? 1.1920928955078125e-7 : 1.0;
  auto feasibility = std::make_shared<FeasibilityAdapter>(options_, adapter, tol, terminator, scale);
  // This only warns; the search goes ahead with the given flavor.
  if (convergence->problemFlavor().value() == OptimizationProblemFlavorEnum::LOCAL_FEASIBILITY_RESTORATION_PROBLEM)
    logWarning(logger_, data,
               qv::toolbox::text::classicFormat("Logic hole: %1% problem flavor should be used in globalized mode") %
                   convergence->problemFlavor().toString(),
               manager);
  logDebug(logger_, data, "Start solving CSP");
  auto archive = archiveCopy(*feasibility);
  // The returned copy is dropped because run fills result by reference. The feasibility adapter
  // takes the place of an ordinary one-objective problem, and the last argument marks the
  // constraint search.
  run(result, nullptr, feasibility, data, convergence, manager, archive, nullptr, -1, Eigen::VectorXd(), nullptr, true);
  logDebug(logger_, data, "Done  solving CSP");
  // Checked before the state, so that an unsupported problem is reported as such and not as an
  // invalid state.
  if (result.first == UNSUPPORTED_PROBLEM) throw UnsupportedProblem("Unsupported NLP (CSP)");
  bool valid = feasibility->isStateValid(true);
  const double f = feasibility->currentObjectiveValue();
  valid = valid && Numerics::isFinite(f);
  // A gradient is checked only where the adapter offers one; a null gradient or a non-finite
  // component then makes the state invalid.
  if (valid && feasibility->hasObjectiveGradient()) {
    const auto g = feasibility->objectiveGradient();
    valid = g && Numerics::isFinite(g->data(), int(g->size()));
  }
  if (!valid) throw NaN_Inf_Problem("Invalid state");
  const OptimizerStatusEnum s = result.first.value();
  // These statuses go back to the caller unchanged, skipping the adoption step below.
  if (isSevere(s) || s == NAN_INF_PROBLEM) {
    logWarning(logger_, data,
               qv::toolbox::text::classicFormat("Abnormal termination status %1% [convergence %2%]") %
                   result.first.toString() % result.second.toString(),
               manager);
    return result;
  }
  logDebug(logger_, data,
           qv::toolbox::text::classicFormat("Finished solving CSP with status %1% [convergence %2%]") %
               result.first.toString() % result.second.toString());
  // From here the status comes from judging the original problem's constraints rather than the
  // auxiliary search. The last argument tells whether the terminator was created here or supplied
  // by the caller.
  const char* criterion = adoptFeasibilityResult(result, *adapter, *feasibility, *terminator, tol, bool(own));
  logDebug(logger_, data,
           qv::toolbox::text::classicFormat("Overall CSP status %1% [convergence %2%], termination criterium %3%") %
               result.first.toString() % result.second.toString() % criterion);
  return result;
}

SolveResult MultiStartPI::run(SolveResult& result, std::shared_ptr<MOPAdapterInterface> mop,
                              std::shared_ptr<NLPAdapterInterface> nlp, LoggerDataPtr loggerData,
                              std::shared_ptr<const Convergence> convergence, OptimizationManagerInterface* manager,
                              std::shared_ptr<LightDesignArchive> archive, std::shared_ptr<LightDesignArchive> extra,
                              int volume, const Eigen::VectorXd& weights,
                              std::shared_ptr<ClusterFilterInterface> filter, bool csp) {
  // The calling thread's logger manager: a run may execute on another thread than the
  // factory's.
  logger_ = LoggerManager::getLogger(LoggerManager::Facility(LoggingFacilityEnum::MultiStartPI));
  // An automatic intensity counts as 0.5, so it leads to the staged search and not to the purely
  // local branch below.
  const double intensity = convergence->intensityIsAuto() ? 0.5 : convergence->globalPhaseIntensity();
  // When both are given, mop takes precedence; at least one must be non-null, since the reference
  // is bound without a check.
  AdapterInterface& adapter = mop ? static_cast<AdapterInterface&>(*mop) : static_cast<AdapterInterface&>(*nlp);
  // The run's own lines are written at the caller's depth (the logger's depth limit would
  // hide them one level down); its local searches and the surrogate-based stage nest below.
  const LoggerDataPtr data = loggerData ? loggerData : manager ? manager->loggerData() : adapter.getLoggerData();
  result = SolveResult(SUCCESS, ConvergenceStatusEnum::NEED_TO_CONTINUE);
  // Comes before either branch, so a refusal is thrown before any search has started.
  refuseUnresolvedIntegers(adapter);
  const double gt = convergence->gradientTolerance(), xt = convergence->coordinateTolerance(),
               ft = convergence->objectiveTolerance();
  if (intensity < 0.01) {
    if (mop) {
      auto view = std::make_shared<NLPAdapter>(options_, mop, weights, extra);
      result = localMultistart(view, convergence, data, nullptr, false, gt, xt, ft, -1);
      // The search leaves its best design in the view, which goes away with this block; the state
      // must be handed to mop after the search and before that.
      view->pushStateDown();
      view->propagateFrameTrust();
    } else {
      const bool plain = options_->getBool(prefix() + "plain_multistart");
      logInfo(logger_, data,
              qv::toolbox::text::classicFormat("pure local search, plain multistart? %1%") % (plain ? "YES" : "NO"),
              manager);
      // The archive is passed on only in plain mode. Without it there are no stored starts, and a
      // single local search runs from the current point. The tolerances are the final ones from
      // convergence, with no gradual tightening.
      result = localMultistart(nlp, convergence, data, plain ? archive : nullptr, plain, gt, xt, ft, -1);
    }
    return result;
  }
  return runStages(result, mop, nlp, data, convergence, manager, archive, extra, volume, weights, filter, csp);
}

}  // namespace qx::opt
