// The multi-objective surrogate-based optimizer: the object, its options, the solve entry,
// the set-up and the main run.

#include "opt/global/ProbabilityImprovementMO.h"

#include "opt/common/DecisionTree.h"
#include "opt/common/LoggerManager.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionValidator.h"
#include "opt/common/OptionsList.h"
#include "opt/common/RandomGenerator.h"
#include "opt/common/Registry.h"
#include "opt/common/UserProblemInterface.h"
#include "opt/global/UserProblemWrapper.h"
#include "opt/problem/CoordinatesRescalingWrapper.h"
#include "opt/problem/UserInterface.h"
#include "opt/sbo/LinearTransforms.h"
#include "opt/sbo/MaximalValue.h"
#include "opt/sbo/ProbabilityImprovement.h"
#include "opt/sbo/SBOVisitors.h"
#include "opt/sbo/SurrogateModelBuilder.h"
#include "opt/solverapi/Convergence.h"
#include "opt/solverapi/OptimizationManagerInterface.h"
#include "opt/solverapi/SBOBudgetFit.h"
#include "opt/solverapi/SBOBudgetModel.h"
#include "opt/solverapi/SBOParameters.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <sstream>

namespace qx::opt {

namespace {

// Largest finite float, held as a double. The problem's bounds start out at plus or minus this
// value, so a bound the problem leaves alone still reads as unbounded.
constexpr double kFltMax = 3.4028234663852886e38;
// Ten thousand times the double machine epsilon: the relative slack for bounds that should
// coincide and for comparing log volumes.
constexpr double kEps = 2.220446049250313e-12;
const std::string kSBOPrefix = "/Algorithms/SBO/ProbabilityImprovement/";

// Builds a validator that accepts exactly the names listed in EnumNames<E>. The options stay
// strings in the registry, and setUpRun turns them into EnumWrapper values, so the two must agree
// on the spelling.
template <class E>
std::shared_ptr<StringOptionValidator> enumValidator(const char* description) {
  auto validator = std::make_shared<StringOptionValidator>();
  for (const char* name : EnumNames<E>::names) validator->addValidString(name, description);
  return validator;
}

// The single flag applies to both ends: with open set, neither the lower nor the upper value
// itself is accepted.
std::shared_ptr<const OptionValidator> realRange(double lower, double upper, bool open) {
  return std::make_shared<BoundedOptionValidator>(lower, upper, open, open);
}

std::string vectorText(const Eigen::VectorXd& v) {
  qv::toolbox::text::ClassicStringStream out;
  printVectorSummary(out, v, false);
  return out.str();
}

// Saturated conversion of a count computed in doubles.
int toCount(double v) {
  // NaN has no integer value and would pass through clamp unchanged, so it becomes 0 before the
  // cast.
  if (std::isnan(v)) return 0;
  // Clamping first keeps the cast defined, since converting an out-of-range double to int is
  // undefined behaviour. The fraction is cut off, not rounded, so callers that want the nearest
  // count apply rint first.
  return int(std::clamp(v, double(INT_MIN + 1), double(INT_MAX - 1)));
}

}  // namespace

// What the set-up hands the main run.
struct ProbabilityImprovementMO::SetUp {
  // Natural log of the number of distinct designs still open to evaluation. A negative value means
  // the design space is not countable, as with a continuous variable, and the exhaustion checks
  // are then off.
  double L = -1;
  double intensity = 0.5;
  // Designs evaluated at a time, at least 1; subproblem budgets are rounded to multiples of it.
  int batch = 1;
  // Total number of subproblems: one anchor search per objective, the rest frontier discoveries.
  int N = 0;
  // Training volume, search volume and points per search step. A value of -1 marks one that the
  // caller did not prescribe and that the budget fit has to find.
  int T = -1, S = -1, P = -1;
  bool budgetGiven = false;
};

// Only the options and the logger are bound here. Everything that describes a problem is filled by
// setUpRun, which is also why the trace level is queried with no logger data.
ProbabilityImprovementMO::ProbabilityImprovementMO(std::shared_ptr<OptionsList> options)
    : options_(std::move(options)), logger_(LoggerManager::getLogger(LoggingFacilityEnum::MOSBO)) {
  traceEnabled_ = logger_ && logger_->isEnabled(LoggingLevelEnum::Trace, nullptr);
}

ProbabilityImprovementMO::~ProbabilityImprovementMO() = default;

// The values registered here are read back in setUpRun, not in the constructor, so changes to the
// options object count until a run starts. The enum options are checked by name on entry, which
// lets setUpRun convert the strings directly.
void ProbabilityImprovementMO::registerOptions(Registry& r) {
  const std::string p = kPrefix;
  using Criterion = SearchVolumeArchive::CriterionEnum;
  r.registerOption<std::string>(p + "volume_select_criterion", "AREA", enumValidator<Criterion>("criterion"))
      ->setDescription("Search volume select criterion on each step of frontier discovery");
  r.registerOption<std::string>(p + "anchor_search_type", "PURE_SBO", enumValidator<AnchorSearchTypeEnum>("type"))
      ->setDescription("Select anchor search algorithm");
  r.registerOption<std::string>(p + "frontier_discovery_type", "PURE_SBO",
                                enumValidator<FrontierDiscoveryTypeEnum>("type"))
      ->setDescription("Select frontier discovery algorithm");
  r.registerOption<std::string>(p + "anchor_search_scenario", "AUTO", enumValidator<SBOScenarionEnum>("scenario"));
  r.registerOption<std::string>(p + "frontier_discovery_scenario", "AUTO",
                                enumValidator<SBOScenarionEnum>("scenario"));
  r.registerOption<double>(p + "archive_min_distance_coeff", 0.8, realRange(0, 10, false))
      ->setDescription("Maximum allowed scale drop in archive filtering iterations");
  r.registerOption<double>(p + "anchor_budget_fraction", 0.3, realRange(0, 1, true))
      ->setDescription("Fraction of budget that may be spent on anchor search");
  r.registerOption<double>(p + "maximal_archive_volume_factor", 1.5, realRange(1, 1000, false))->setDescription("");
  // No validator, because each sign has a meaning: setUpRun uses a positive seed as it is, derives
  // one from the problem sizes for a negative value, and leaves the generator's own seed for zero.
  r.registerOption<int>(p + "initial_seed", -1, nullptr)
      ->setDescription(
          "Seed to initialize random generator, zero means 'true random' initialization, negative value - predefined "
          "default");
}

// Takes the larger of density * (K - 1) and 2 * K, so at least K subproblems remain for discovery
// once each objective has had its anchor. With K = 2 and density 10 that is max(10, 4) = 10; with
// K = 3 and density 3 both terms give 6. The products are formed in 64 bits and capped at INT_MAX.
int ProbabilityImprovementMO::subproblemsCount(int K, int density) {
  const int64_t a = int64_t(density) * int64_t(K - 1), b = 2 * int64_t(K);
  return int(std::min<int64_t>(std::max(a, b), INT_MAX));
}

// Compares the log volume L with the log of an evaluation count. When both counts are positive the
// smaller one decides, so objectives and constraints must both have covered the space; a zero
// count is ignored. For L = log(100), counts 100 and 0 give true, while 100 and 40 compare log(40)
// and give false.
bool ProbabilityImprovementMO::isPhaseSpaceExhausted(double L, int64_t a, int64_t b) {
  if (L < 0) return false;
  double c;
  if (a > 0) {
    c = std::log(double(a));
    if (b > 0 && std::log(double(b)) < c) c = std::log(double(b));
  } else if (b > 0) {
    c = std::log(double(b));
  } else {
    return false;
  }
  // Logs of equal counts can differ in the last digits when L was summed over several variables,
  // hence the relative tolerance; the added 1 keeps it usable when the logs are near zero.
  return std::fabs(L - c) <= kEps * (std::min(std::fabs(c), std::fabs(L)) + 1);
}

bool ProbabilityImprovementMO::isLsboActive(const std::shared_ptr<OptionsList>& options, int n) {
  if (!options->getBool(kSBOPrefix + "LSBO_enabled")) return false;
  return n >= 50 || options->getInt(kSBOPrefix + "LSBO_enforced") == 0;
}

// Weights for the anchor search of objective k, which itself keeps weight 1. The others are
// visited cyclically from k + 1, each damped by one more factor s and scaled by the ratio of
// magnitudes, which is held to at most 1 unless s times the ratio is larger. For f = (10, 100, 1),
// k = 0 and s = 0.1 the result is (1, 0.01, 0.01).
Eigen::VectorXd ProbabilityImprovementMO::anchorWeights(const Eigen::VectorXd& f, int k, double s) {
  const int K = int(f.size());
  Eigen::VectorXd w = Eigen::VectorXd::Ones(K);
  // Magnitudes below 1 count as 1, so an objective value near zero cannot blow up the ratios or
  // cause a division by zero.
  const double gk = std::max(std::fabs(f[k]), 1.0);
  double power = 1;
  for (int j = 1; j < K; ++j) {
    const int i = (k + j) % K;
    const double gi = std::max(std::fabs(f[i]), 1.0);
    power *= s;
    const double wi = std::max(s * gk / gi, std::min(gk / gi, 1.0));
    // The floor, float's machine epsilon, keeps each weight positive: with many objectives the
    // powers of s would otherwise make the later ones vanish from the scalarization.
    w[i] = std::max(power * wi, 1.1920928955078125e-7);
  }
  return w;
}

// Splits what is left of budget B evenly over the remaining subproblems, adds extra, and rounds to
// a multiple of the batch. With B = 100, used = 40, remaining = 7 and batch = 4, the share is
// int(1 + 8.57) = 9, rounded to 8.
int64_t ProbabilityImprovementMO::subproblemBudget(int64_t B, int64_t used, int remaining, int batch, int64_t extra) {
  batch = std::max(batch, 1);
  int64_t b = int64_t(1.0 + double(B - used) / double(std::max(remaining, 1))) + extra;
  b = std::max<int64_t>(1, int64_t(std::rint(double(b) / batch))) * batch;
  // The rounding may overshoot, so the last share is cut to what is left and need not be a
  // multiple of the batch: B = 100, used = 97, batch 4 gives 3. Once the budget is spent the
  // result is zero or negative, which runMOSBO takes as the signal to stop.
  if (B < used + b) b = B - used;
  return b;
}

// Thins the archive after a subproblem. The distance is the larger of the current minimum and a
// quarter of the mean, but no more than c0, the minimal distance before the subproblem, times the
// configured coefficient. With minimum 0.01, mean 0.2, c0 = 0.03 and coefficient 0.8 it is
// min(0.05, 0.024) = 0.024.
void ProbabilityImprovementMO::refilterDesignArchive(const std::shared_ptr<LightDesignArchive>& archive,
                                                     double c0) const {
  if (!archive || archive->size() == 0) return;
  const double minimal = archive->minimalDistance(), mean = archive->meanDistance();
  archive->thin(std::min(std::max(minimal, mean / 4), c0 * archiveMinDistanceCoeff_), maximalArchiveVolume_, nullptr);
}

// Reads the members that setUpRun fills, so it has to come after a successful set-up. The early
// return spares the formatting when Info messages are off.
void ProbabilityImprovementMO::logRunSummary(int trainVolume, int searchVolume, int subproblems) const {
  if (!logger_ || !logger_->isEnabled(LoggingLevelEnum::Info, loggerData_)) return;
  const auto info = [&](const boost::format& f) { logger_->info(f.str(), loggerData_); };
  logger_->info("MOSBO started", loggerData_);
  logger_->trace("It may take a while...", loggerData_);
  info(qv::toolbox::text::classicFormat("X dimensionality:             %1%") % variablesCount_);
  info(qv::toolbox::text::classicFormat("F dimensionality:             %1% (%2% expensive)") % objectivesCount_ %
       expensiveObjectivesCount_);
  info(qv::toolbox::text::classicFormat("C dimensionality:             %1% (%2% expensive)") % constraintsCount_ %
       expensiveConstraintsCount_);
  info(qv::toolbox::text::classicFormat("Budget mode:                  %1%") % (budget_ > 0 ? "YES" : "NO"));
  if (budget_ > 0) {
    info(qv::toolbox::text::classicFormat("Total   budget:               %1%") % budget_);
    info(qv::toolbox::text::classicFormat("Reduced budget:               %1%") % reducedBudget_);
  }
  info(qv::toolbox::text::classicFormat("Train set volume:             %1%") % trainVolume);
  if (searchVolume < 1)
    logger_->info("Search set volume:            N/A", loggerData_);
  else
    info(qv::toolbox::text::classicFormat("Search set volume:            %1%") % searchVolume);
  info(qv::toolbox::text::classicFormat("Total # of subproblems:       %1%") % subproblems);
  info(qv::toolbox::text::classicFormat("Volume search criterion:      %1%") % volumeSelectCriterion_.toString());
  info(qv::toolbox::text::classicFormat("Anchor search type:           %1%") % anchorSearchType_.toString());
  info(qv::toolbox::text::classicFormat("Anchor search scenarion:      %1%") % anchorSearchScenario_.toString());
  info(qv::toolbox::text::classicFormat("Frontier discovery type:      %1%") % frontierDiscoveryType_.toString());
  info(qv::toolbox::text::classicFormat("Frontier discovery scenarion: %1%") % frontierDiscoveryScenario_.toString());
}

// Wraps the caller's problem twice: the inner layer rescales coordinates, the outer one supplies
// the evaluation counts that runMOSBO spends the budget by. Both layers also stand in for the
// caller's watcher. Results are reported whatever status the run ended with, and the returned
// status is the one reportFinalResults hands back, which may differ from the run's own.
ProbabilityImprovementMO::Status ProbabilityImprovementMO::solve(
    std::shared_ptr<UserProblemInterface> problem, std::shared_ptr<UserProgressInterface> watcher,
    std::shared_ptr<const Convergence> convergence, LoggerDataPtr loggerData, int budget,
    const ExternalSettings* externalConfiguration, OptimizationManagerInterface* diagnostics) {
  const double ctol = options_->getDouble("/Convergence/constraints_tolerance");
  loggerData_ = std::move(loggerData);
  auto rescaled = std::make_shared<CoordinatesRescalingWrapper>(
      options_->getDouble(kSBOPrefix + "maximal_allowed_box_asymmetry"), problem, watcher,
      options_->getBool(kSBOPrefix + "int_linear_expensive"), options_->getBool(kSBOPrefix + "int_quad_expensive"),
      options_->getBool(kSBOPrefix + "int_generic_expensive"));
  auto wrapper = std::make_shared<UserProblemWrapper>(rescaled, rescaled);
  Status status = runMOSBO(wrapper, wrapper, convergence, budget, ctol, externalConfiguration, diagnostics);
  logDebug(logger_, loggerData_,
           qv::toolbox::text::classicFormat("Finished MO SBO optimization, overall status %1%") % status.toString());
  // The report gets local copies of the status, sizes and tolerance, so the members stay as the
  // run left them.
  int value = int(status.value());
  int n = variablesCount_, K = objectivesCount_, m = constraintsCount_;
  double tolerance = ctol;
  // setUpRun can refuse a problem before it stores the bounds; a dimension that does not match the
  // stored bounds is then reported as zero rather than used to index them.
  if (lowerBounds_.size() != n) n = 0;
  const int corrected = reportFinalResults(rescaled, value, paretoArchive_, n, K, m, lowerBounds_, upperBounds_,
                                           integerVariables_, constraintsLowerBounds_, constraintsUpperBounds_,
                                           tolerance, nullptr, nullptr);
  return Status(static_cast<OptimizerStatusEnum>(corrected));
}

// Checks the problem, reads the options, settles the budget and its split, gathers known designs
// and generates the initial training set. The order matters: sizes come before the budget, known
// designs before the fit, and the fit before the sampling. SUCCESS lets runMOSBO go on; any other
// status ends the run there.
ProbabilityImprovementMO::Status ProbabilityImprovementMO::setUpRun(
    SetUp& s, const std::shared_ptr<UserProblemInterface>& problem,
    const std::shared_ptr<UserProgressInterface>& watcher, const std::shared_ptr<const Convergence>& convergence,
    int budget, double ctol, const ExternalSettings* external, OptimizationManagerInterface* diagnostics) {
  // Logs the reason and wraps the status in one step, so that each check can return directly.
  const auto fatal = [&](const std::string& text, OptimizerStatusEnum status) {
    logFatal(logger_, loggerData_, text, diagnostics);
    return Status(status);
  };
  // Problem checks.
  const int n = problem->variablesCount();
  // More than 400 variables are always refused; 201 to 400 pass only if isLsboActive agrees.
  if (n >= 401 || (n >= 201 && !isLsboActive(options_, n)))
    return fatal("FATAL: SBO methods do not support large scale problems", UNSUPPORTED_PROBLEM);
  variablesCount_ = n;
  // Filled before the call so that a bound the problem does not set stays at the unbounded marker
  // and is caught by the loop below.
  lowerBounds_ = Eigen::VectorXd::Constant(n, -kFltMax);
  upperBounds_ = Eigen::VectorXd::Constant(n, kFltMax);
  if (n > 0) problem->defineBounds(lowerBounds_.data(), upperBounds_.data());
  for (int i = 0; i < n; ++i) {
    double& lo = lowerBounds_[i];
    double& up = upperBounds_[i];
    if (Numerics::isClose(lo, -kFltMax, kEps) || Numerics::isClose(up, kFltMax, kEps) || !std::isfinite(lo) ||
        !std::isfinite(up))
      return fatal("FATAL: SBO methods do not support non-compact design spaces", UNSUPPORTED_PROBLEM);
    if (up < lo) {
      // Bounds crossed by no more than rounding noise are merged at their midpoint, which fixes
      // the variable; a real inversion is an invalid problem.
      if (!Numerics::isClose(lo, up, kEps)) return fatal("FATAL: Illegal box bounds", INVALID_PROBLEM);
      lo = up = (lo + up) * 0.5;
    }
  }
  std::vector<int32_t> types(size_t(n), 0);
  if (n > 0) problem->defineVariablesTypes(types.data());
  // Starts at log(1). Each integer variable adds the log of its number of values, while one
  // continuous variable makes the space uncountable and sets -1, which later integer variables
  // leave alone. Two integers with three values each give log(9).
  s.L = 0;
  integerVariables_.clear();
  for (int i = 0; i < n; ++i) {
    if (types[size_t(i)] == CONTINUOUS) {
      s.L = -1;
    } else if (types[size_t(i)] == INTEGER) {
      // Integer bounds are tightened inward before counting: 0.5 to 3.2 holds 1, 2 and 3, so three
      // values. An interval such as 0.2 to 0.8 holds no integer and is rejected.
      const double lo = std::ceil(lowerBounds_[i]), up = std::floor(upperBounds_[i]);
      if (lo > up) return fatal("FATAL: Illegal box bounds for INTEGER variable(s)", INVALID_PROBLEM);
      if (s.L >= 0) s.L += std::log(up - lo + 1);
      integerVariables_.push_back(i);
    } else {
      return fatal("FATAL: Uknown type of design variables", INVALID_PROBLEM);
    }
  }
  if (convergence && convergence->designSpaceLogVolume() > 0) {
    const double cap = convergence->designSpaceLogVolume();
    // A volume given by the caller acts as an upper limit. It also replaces the -1 of a continuous
    // space, which switches on the exhaustion checks for problems that would otherwise have none.
    if (!(s.L >= 0 && s.L <= cap)) s.L = cap;
  }
  const int K = problem->objectivesCount();
  if (K < 2) return fatal("FATAL: MOSBO method does not support single-objective/CSP problems", UNSUPPORTED_PROBLEM);
  if (K > kMaximalObjectives)
    return fatal(
        (qv::toolbox::text::classicFormat("FATAL: MOSBO supports at most %1% objectives") % kMaximalObjectives).str(),
        UNSUPPORTED_PROBLEM);
  objectivesCount_ = K;
  {
    std::vector<int32_t> costs(size_t(K), 0);
    problem->defineObjectivesCosts(costs.data());
    expensiveObjectivesCount_ = 0;
    for (const int32_t c : costs) {
      // Costs are flags, 0 for cheap and 1 for expensive; since they are summed directly, any
      // other value would spoil the count.
      if (c != 0 && c != 1) return fatal("FATAL: incorrect objectives cost definition", INVALID_PROBLEM);
      expensiveObjectivesCount_ += c;
    }
    // Only a warning at this point, because expensive constraints can still justify the method.
    // The run is refused further down if those are missing too.
    if (expensiveObjectivesCount_ == 0)
      logWarning(logger_, loggerData_, "There are no expensive objectives in the problem", diagnostics);
  }
  // A negative count is treated as no constraints, which keeps the vector sizes below valid.
  const int m = std::max(problem->constraintsCount(), 0);
  constraintsCount_ = m;
  constraintsLowerBounds_ = Eigen::VectorXd::Constant(m, -kFltMax);
  constraintsUpperBounds_ = Eigen::VectorXd::Constant(m, kFltMax);
  expensiveConstraintsCount_ = 0;
  if (m > 0) {
    problem->defineConstraintsBounds(constraintsLowerBounds_.data(), constraintsUpperBounds_.data());
    std::vector<int32_t> costs(size_t(m), 0);
    problem->defineConstraintsCosts(costs.data());
    for (int j = 0; j < m; ++j) {
      const int32_t c = costs[size_t(j)];
      if (c != 0 && c != 1) return fatal("FATAL: incorrect constraints cost definition", INVALID_PROBLEM);
      expensiveConstraintsCount_ += c;
      double& lo = constraintsLowerBounds_[j];
      double& up = constraintsUpperBounds_[j];
      // One open side is fine; a constraint open on both sides restricts nothing and is refused.
      if (Numerics::isClose(lo, -kFltMax, kEps) && Numerics::isClose(up, kFltMax, kEps))
        return fatal("FATAL: unbounded constraints are NOT supported by definition!", INVALID_PROBLEM);
      if (up < lo) {
        // The slack grows with the size of the bounds. For lower 100 and upper 99.9999999999 the
        // gap of 1e-10 is below about 2.2e-10, so both become the midpoint.
        if (lo - up > kEps * (1 + std::min(std::fabs(lo), std::fabs(up))))
          return fatal("FATAL: Illegal constraints bounds", INVALID_PROBLEM);
        lo = up = (lo + up) * 0.5;
      }
    }
  }
  if (expensiveObjectivesCount_ == 0 && expensiveConstraintsCount_ == 0)
    return fatal("No expensive observables found", UNSUPPORTED_PROBLEM);

  // Options.
  const std::string p = kPrefix;
  frontDensity_ = options_->getInt("/Algorithms/MOPOptimizer/front_density");
  volumeSelectCriterion_ = EnumWrapper<SearchVolumeArchive::CriterionEnum>(options_->getString(p + "volume_select_criterion"));
  anchorSearchType_ = EnumWrapper<AnchorSearchTypeEnum>(options_->getString(p + "anchor_search_type"));
  anchorSearchScenario_ = EnumWrapper<SBOScenarionEnum>(options_->getString(p + "anchor_search_scenario"));
  frontierDiscoveryType_ = EnumWrapper<FrontierDiscoveryTypeEnum>(options_->getString(p + "frontier_discovery_type"));
  frontierDiscoveryScenario_ = EnumWrapper<SBOScenarionEnum>(options_->getString(p + "frontier_discovery_scenario"));
  archiveMinDistanceCoeff_ = options_->getDouble(p + "archive_min_distance_coeff");
  anchorBudgetFraction_ = options_->getDouble(p + "anchor_budget_fraction");
  // Logged as an error to be noticed, but the run continues with the chosen type.
  if (frontierDiscoveryType_.value() == FrontierDiscoveryTypeEnum::LOCAL) {
    logError(logger_, loggerData_,
             qv::toolbox::text::classicFormat("Non-default front discovery type %1% is used") %
                 frontierDiscoveryType_.toString());
    logError(logger_, loggerData_, "This should be used for testing ONLY, otherwise consequences are not predictable!");
  }
  // An external configuration has one scenario, and it overrides both the anchor and the frontier
  // option.
  if (external) {
    anchorSearchScenario_ = frontierDiscoveryScenario_ = external->scenario;
    logDebug(logger_, loggerData_,
             qv::toolbox::text::classicFormat("Using externally configured search scenario %1%") %
                 external->scenario.toString());
  }
  // A budget of zero or less means the caller gave none, and a default is computed below.
  s.budgetGiven = budget >= 1;
  // With an automatic intensity, 0.5 is only a starting value: it feeds the default volumes and
  // the budget fit, and the fitted value replaces it afterwards. An explicit intensity is kept to
  // the end.
  if (!convergence || convergence->intensityIsAuto()) {
    s.intensity = 0.5;
    if (!s.budgetGiven)
      logInfo(logger_, loggerData_,
              qv::toolbox::text::classicFormat("Default global search intensity value is used: %1%") % s.intensity);
  } else {
    s.intensity = convergence->globalPhaseIntensity();
    logInfo(logger_, loggerData_, qv::toolbox::text::classicFormat("Using globalization intensity %1%") % s.intensity);
  }
  s.batch = std::max(1, options_->getInt("/Adapters/maximal_concurrency"));
  // Has to precede the subproblem count, which uses the corrected density.
  if (frontDensity_ < K) {
    logWarning(logger_, loggerData_,
               qv::toolbox::text::classicFormat(
                   "Required number of pareto points (%1%) is lower that objective dimensionality (%2%)! "
                   "Corrected.") %
                   frontDensity_ % K,
               diagnostics);
    frontDensity_ = K;
  }
  s.N = subproblemsCount(K, frontDensity_);

  // Budget.
  const auto roundUp = [](int64_t v, int64_t b) { return v % b == 0 ? v : (v / b + 1) * b; };
  int64_t B = budget;
  if (!s.budgetGiven) {
    // Default budget: points per step times subproblems times the batch-rounded search volume,
    // plus the training volume, rounded up to whole batches. Search 10 with batch 4 becomes 12;
    // with 2 points, 10 subproblems and training volume 21 this is 2 * 10 * 12 + 21 = 261, rounded
    // to 264.
    const int64_t search = roundUp(int64_t(defaultSearchVolume(options_, n, s.intensity)), s.batch);
    const int64_t chunk = std::max<int64_t>(1, int64_t(defaultChunkVolume(options_, n, s.intensity)));
    B = roundUp(chunk * s.N * search + int64_t(defaultTrainVolume(options_, n, s.intensity)), s.batch);
    logDebug(
        logger_, loggerData_,
        qv::toolbox::text::classicFormat("No input budget, using default value %1% [intensity %2%, batch size %3%]") %
            B % s.intensity % s.batch);
  }
  // Limits the total to 4000 evaluations per subproblem, whether the budget was given or computed;
  // 10 subproblems allow 40000.
  if (B > 4000 * int64_t(s.N)) {
    logWarning(logger_, loggerData_,
               qv::toolbox::text::classicFormat("Too large evaluation count %1%, reduced to maximal allowed %2%") % B %
                   (4000 * int64_t(s.N)),
               diagnostics);
    B = 4000 * int64_t(s.N);
  }
  // The fit below takes the budget as an int, so the 64-bit value has to be brought into range
  // first.
  B = std::min<int64_t>(B, INT_MAX);
  convergence_ = convergence;
  // Created before the known designs are examined, because the early exit for a fully known space
  // already writes its front here.
  paretoArchive_ = std::make_shared<DecisionTree>(K + m, n, m, -1.0);
  volumeArchive_ = SearchVolumeArchive::create(K, volumeSelectCriterion_, logger_, loggerData_);

  // Known designs.
  {
    // Sorts the designs the caller supplied by box membership and by whether their values are
    // defined. In-box defined designs become the working archive, while those outside the box are
    // kept apart and serve only the initial sample.
    auto guesses = UserInterface::prepareInitialGuesses(problem, diagnostics, true, loggerData_,
                                                        options_->getInt("/Adapters/query_size"));
    designArchive_ = guesses.inBox;
    boxesViolatingArchive_ = guesses.outOfBox;
    undefinedArchive_ = guesses.inBoxUndefined;
    // Undefined designs from outside the box join those from inside, so that one archive holds
    // every supplied point without values.
    if (guesses.outOfBoxUndefined && guesses.outOfBoxUndefined->size() > 0) {
      if (!undefinedArchive_) undefinedArchive_ = std::make_shared<LightDesignArchive>(n, true, 100000, 1000);
      DesignArchiveEntry e;
      while (guesses.outOfBoxUndefined->getEntry(0, e)) {
        // The loop always reads entry 0, so it advances only by removing it; stopping on a failed
        // removal prevents an endless loop. Entries that no longer fit are dropped.
        if (!guesses.outOfBoxUndefined->remove(e)) break;
        if (undefinedArchive_->size() < undefinedArchive_->capacity()) undefinedArchive_->insert(e);
      }
    }
    // From here on designArchive_ is never null, whereas the out-of-box and undefined archives may
    // be and are checked before use.
    if (!designArchive_) designArchive_ = std::make_shared<LightDesignArchive>(n, 100000, 1000);
  }
  // Prescribed anchors count as known designs. At least one per objective is required, any beyond
  // the first K are ignored, and entries are copied so that the caller's list is untouched.
  if (external && external->anchors) {
    if (int(external->anchors->size()) < K) throw Exception("Prescribed anchors: one per objective expected");
    for (int k = 0; k < K; ++k) {
      DesignArchiveEntry e = (*external->anchors)[size_t(k)];
      if (designArchive_->size() < designArchive_->capacity()) designArchive_->insert(e);
    }
  }
  const int A = designArchive_->size();
  if (A > 0 && s.L >= 0) {
    // The known designs already cover the whole countable space, so there is nothing to evaluate.
    // The front is still extracted from them before returning, since solve reports paretoArchive_
    // for this status too.
    if (s.L <= std::log(double(A))) {
      logWarning(logger_, loggerData_,
                 qv::toolbox::text::classicFormat(
                     "Number of input guesses %1% EXCEEDS maximal phase volume %2% - nothing to do!") %
                     A % toCount(std::rint(std::exp(s.L))),
                 diagnostics);
      auto visitor = std::make_shared<AnchorVisitor>(-1, K, &constraintsLowerBounds_, &constraintsUpperBounds_, ctol,
                                                     paretoArchive_);
      designArchive_->accept(visitor);
      return NO_CHANGE;
    }
    // Known designs are taken out of the volume: 100 possible designs with 30 known leave log(70).
    // The rint undoes the rounding error of the log and exp round trip, so the subtraction works
    // on a whole count.
    s.L = std::log(std::rint(std::exp(s.L)) - A);
  }
  if (external) {
    if (external->trainVolume >= 1) {
      // Known designs are all part of the training set, so the prescribed volume cannot be less
      // than their number: 50 asked with 80 known gives 80.
      s.T = std::max(external->trainVolume, A);
      logDebug(logger_, loggerData_, "Using externally configured train volume " + std::to_string(s.T));
    }
    if (external->searchVolume >= 1) {
      s.S = external->searchVolume;
      logDebug(logger_, loggerData_, "Using externally configured search volume " + std::to_string(s.S));
    }
    if (external->chunkVolume >= 1) {
      s.P = external->chunkVolume;
      logDebug(logger_, loggerData_, "Using externally configured chunk volume " + std::to_string(s.P));
    }
  }
  // There is no use in more evaluations than distinct designs left: with 70 left, a budget of 200
  // becomes 70.
  if (s.L >= 0 && s.L < std::log(double(B))) {
    const int64_t reduced = toCount(std::rint(std::exp(s.L)));
    logWarning(logger_, loggerData_,
               qv::toolbox::text::classicFormat("Evaluation count %1% reduced to maximal phase space volume %2%") % B %
                   reduced,
               diagnostics);
    B = reduced;
  }
  // The first fit may move the intensity to make the budget work; only if it fails is the second
  // one tried. Volumes prescribed by the caller go in as set, the others as -1. If neither fit
  // succeeds the budget is too small and the run ends before any sampling.
  double gpi = s.intensity;
  const EnumWrapper<LoggingLevelEnum> debug(LoggingLevelEnum::Debug);
  if (!fitSBOBudgetGPI(options_, logger_, debug, loggerData_, n, int(B), A, gpi, s.T, s.S, s.P, s.N) &&
      !fitSBOBudget(options_, true, logger_, debug, loggerData_, n, gpi, int(B), A, s.T, s.S, s.P, s.N)) {
    logError(logger_, loggerData_,
             qv::toolbox::text::classicFormat("Unable to fit given budget %1%, it appears too small") % B, diagnostics);
    return INVALID_OPTION;
  }
  // Only an automatic intensity follows the fit; one that the caller set explicitly is not
  // replaced.
  if (!convergence || convergence->intensityIsAuto()) s.intensity = gpi;
  budget_ = B;
  logInfo(logger_, loggerData_,
          qv::toolbox::text::classicFormat(
              "Fitted values: total budget %1%, train set %2% [%3% in archive], search volume %4% of %5% "
              "points each [total subproblems %6%]") %
              B % s.T % A % s.S % s.P % s.N,
          diagnostics);
  logInfo(logger_, loggerData_, qv::toolbox::text::classicFormat("Using GPI value: %1%") % s.intensity, diagnostics);
  if (boxesViolatingArchive_)
    logInfo(logger_, loggerData_,
            qv::toolbox::text::classicFormat("Boxes violating train set volume %1%") % boxesViolatingArchive_->size(),
            diagnostics);
  if (undefinedArchive_)
    logInfo(logger_, loggerData_,
            qv::toolbox::text::classicFormat("Undefined design set volume %1%") % undefinedArchive_->size(),
            diagnostics);
  // Upper size that refilterDesignArchive passes on when thinning; a training volume of 100 and a
  // factor of 1.5 give 150.
  maximalArchiveVolume_ = toCount(std::rint(double(s.T) * options_->getDouble(p + "maximal_archive_volume_factor")));
  if (diagnostics && diagnostics->miscellany()) {
    diagnostics->miscellany()->setExpensiveSchedule(1.0, 1, s.T, A, s.N, s.S, s.P, s.budgetGiven);
    diagnostics->miscellany()->setAssortedSettings(s.intensity);
  }
  // The caller gets a chance to stop here, before the initial sample is generated.
  if (watcher && !watcher->watch(false, false)) return USER_TERMINATED;

  // Initial stage.
  const double elastic = std::rint((n + 1) * std::fabs(options_->getDouble(kSBOPrefix + "initial_sample_elasticity_factor")));
  const double extra = std::min(elastic, double(B - s.T + A) / double(std::max(s.N, 1)));
  const int limit = toCount(double(s.T) + std::max(0.0, std::trunc(extra)));
  // Gathers the known designs from both inside and outside the box for the sample generator, while
  // designArchive_ itself keeps only those inside.
  auto initialSet = std::make_shared<LightDesignArchive>(n, 100000, 1000);
  {
    ProbabilityImprovement::CopyVisitor copy(initialSet, nullptr, nullptr, false);
    designArchive_->accept(&copy);
    if (boxesViolatingArchive_) boxesViolatingArchive_->accept(&copy);
  }
  auto builder = std::make_shared<SurrogateModelBuilder>(options_, nullptr, false);
  auto generator = std::make_shared<MyRandomGenerator>();
  const int seed = options_->getInt(p + "initial_seed");
  if (seed > 0) {
    generator->setSeed(seed);
  } else if (seed < 0) {
    // A default seed made from the problem's sizes, so repeating a run on the same problem with
    // the same settings starts from the same seed. For m = 2, n = 5, A = 10, K = 2 and T = 50 it
    // is 71.
    generator->setSeed(toCount(double(m) + n + A + 2.0 * K + s.T));
  }
  logTrace(logger_, loggerData_, "Using initial seed " + std::to_string(generator->getSeed()));
  auto traits = SurrogateModelBuilder::makeTraits(external ? external->traits : nullptr, s.intensity);
  const InitialTrainingSetResult initial = builder->generateInitialTrainingSet(
      SurrogateModelFactory::Type(SurrogateModelFactory::HQFT_APPROX_MODEL), -1, problem, watcher, traits, s.T, limit,
      generator, diagnostics, nullptr, 1.0, nullptr, nullptr, false, logger_, loggerData_, designArchive_, initialSet,
      undefinedArchive_, false);
  // Replaced only when the generator returns an archive, so the designs gathered earlier are not
  // lost.
  if (initial.undefinedArchive) undefinedArchive_ = initial.undefinedArchive;
  if (initial.status.value() != SUCCESS) {
    logFatal(logger_, loggerData_, std::string("Cannot generate initial DoE, status ") + initial.status.toString(),
             diagnostics);
    // Statuses that tell the caller something about the problem, or that report a stop, are passed
    // on; any other failure becomes an internal error.
    switch (initial.status.value()) {
      case INFEASIBLE_PROBLEM:
      case INVALID_PROBLEM:
      case USER_TERMINATED:
      case NAN_INF_PROBLEM:
      case UNSUPPORTED_PROBLEM:
        return initial.status;
      default:
        return INTERNAL_ERROR;
    }
  }
  // What the sample actually evaluated is charged to the budget, not the planned training volume,
  // since known designs cost nothing.
  reducedBudget_ = B - initial.evaluatedCount;
  if (reducedBudget_ < 1) {
    logWarning(logger_, loggerData_,
               qv::toolbox::text::classicFormat("Exceeding given budget %1% already at initial training stage!") % B);
    return MAXIMAL_ITERATIONS_REACHED;
  }
  if (designArchive_->size() < 2)
    return fatal("Cannot evaluate even a single design - NaN/Inf is seen everywhere", NAN_INF_PROBLEM);
  return SUCCESS;
}

// Runs the anchor search for the ends of the front, then repeatedly picks a search volume in
// objective space, solves one scalarized subproblem in it and splits the volumes at the best point
// found. The designs, front and volumes gathered by each step feed the next one. The final status
// tells whether the planned discoveries all succeeded.
ProbabilityImprovementMO::Status ProbabilityImprovementMO::runMOSBO(
    std::shared_ptr<UserProblemInterface> problem, std::shared_ptr<UserProgressInterface> watcher,
    std::shared_ptr<const Convergence> convergence, int budget, double ctol,
    const ExternalSettings* external, OptimizationManagerInterface* diagnostics) {
  SetUp s;
  const Status setUp = setUpRun(s, problem, watcher, convergence, budget, ctol, external, diagnostics);
  if (setUp.value() != SUCCESS) return setUp;
  const int K = objectivesCount_;
  // Null unless the problem is the counting wrapper that solve passes in. Without it, usage is
  // estimated from the archive size and no extra discoveries are run.
  const auto* counter = dynamic_cast<const UserProblemWrapper*>(problem.get());
  const bool prescribed = external && external->anchors;

  // Anchor stage.
  {
    // Seeds the front with the designs of the initial stage, so the anchor search starts from what
    // is already known.
    auto visitor = std::make_shared<AnchorVisitor>(-1, K, &constraintsLowerBounds_, &constraintsUpperBounds_, ctol,
                                                   paretoArchive_);
    designArchive_->accept(visitor);
  }
  logRunSummary(s.T, s.S, s.N);
  auto traits = SurrogateModelBuilder::makeTraits(external ? external->traits : nullptr, 2.0);
  // Search steps times points per step, multiplied in 64 bits and capped to int; an unset,
  // negative volume counts as zero. Volumes of 300 and 4 give 1200.
  const int64_t anchorBudget = std::min<int64_t>(int64_t(std::max(s.S, 0)) * std::max(s.P, 0), INT_MAX);
  const Status anchors = anchorSearch(problem, watcher, ctol, s.T, int(anchorBudget), s.P,
                                      external ? external->anchors : nullptr, traits, diagnostics);
  if (anchors.value() != SUCCESS) {
    logFatal(
        logger_, loggerData_,
        qv::toolbox::text::classicFormat("FATAL: anchor search failed, status: %1%, terminating") % anchors.toString(),
        diagnostics);
    return anchors;
  }
  const auto logCounts = [&] {
    logTrace(logger_, loggerData_,
             qv::toolbox::text::classicFormat("Total expensive objectives evaluations:  %1%") %
                 counter->expensiveObjectivesEvaluations());
    logTrace(logger_, loggerData_,
             qv::toolbox::text::classicFormat("Total expensive constraints evaluations: %1%") %
                 counter->expensiveConstraintsEvaluations());
  };
  if (counter) {
    logCounts();
    if (isPhaseSpaceExhausted(s.L, counter->expensiveObjectivesEvaluations(),
                              counter->expensiveConstraintsEvaluations())) {
      logInfo(logger_, loggerData_, "Phase space volume exhausted - finished MOSBO");
      return SUCCESS;
    }
  }
  // Without a bounding box there is no region between the anchors left to explore, so the front
  // found so far is complete and the run counts as a success.
  if (!frontierBox_) {
    logInfo(logger_, loggerData_, "Seeing exactly degenerate frontier, finished MOSBO");
    return SUCCESS;
  }
  logDebug(logger_, loggerData_, "Design space bounding box:                 " + frontierBox_->toString());
  logDebug(logger_, loggerData_,
           qv::toolbox::text::classicFormat("Design archive volume after anchor search: %1%") % designArchive_->size());
  logDebug(logger_, loggerData_,
           qv::toolbox::text::classicFormat("Got %1% undominated solutions from anchor search stage") %
               paretoArchive_->size());
  if (paretoArchive_->size() < K) {
    logError(logger_, loggerData_,
             "Too small number of dominating solutions after anchor searches! Expecting disaster...", diagnostics);
  }
  // The box of the front is the first search volume; each later one comes from splitting it or
  // from a rebuild of the archive.
  if (!volumeArchive_->add(frontierBox_)) {
    logFatal(logger_, loggerData_, "Anchors bounding box is invalid, unable to continue!", diagnostics);
    return INTERNAL_ERROR;
  }

  // Frontier discovery.
  const int discoveries = s.N - K;
  const int64_t B = budget_;
  int successes = 0;
  bool interrupted = false;
  Status fatalStatus = SUCCESS;
  std::deque<SearchVolumePtr> history;
  int64_t estimatedUsed = designArchive_->size();
  // Objectives and constraints are counted separately and the larger count is held against the
  // budget, not the sum: 40 and 25 mean 40 used. It dereferences counter, so each call must be
  // guarded by a check for null.
  const auto countedUsed = [&] {
    return std::max(counter->expensiveObjectivesEvaluations(), counter->expensiveConstraintsEvaluations());
  };
  // A discovery whose model settles on known designs ends before its budget does, and the
  // planned discoveries may leave part of the budget unspent. Further discoveries, each with
  // about the planned share, spend it while each one evaluates designs and adds to the front,
  // at most as many as were planned; without a count of the evaluations there are none.
  const double share =
      counter ? std::max(1.0, double(B - countedUsed()) / double(std::max(discoveries, 1))) : 1.0;
  bool furtherDiscovery = counter != nullptr;
  // Indices below discoveries are planned, and those up to twice that number are extra. With 8
  // planned, i = 8 is the first extra one and i = 15 the last possible.
  for (int i = 0; i < discoveries || (furtherDiscovery && i < 2 * discoveries); ++i) {
    const bool further = i >= discoveries;
    if (further) {
      if (B - countedUsed() < 1) break;
      logInfo(logger_, loggerData_,
              qv::toolbox::text::classicFormat(
                  "Starting further pareto discovery subproblem %1% on the unspent budget %2%") %
                  (i - discoveries + 1) % (B - countedUsed()));
    } else {
      logInfo(logger_, loggerData_,
              qv::toolbox::text::classicFormat("Starting pareto discovery subproblem %1%/%2%") % (i + 1) % discoveries);
    }
    const SearchVolumePtr V = selectSearchVolume(history);
    // Running out of volumes is a normal end when each planned attempt so far added to the front:
    // after three attempts with three successes the run returns SUCCESS, with two it returns
    // IMPROVED.
    if (!V) {
      logger_->error("Unable to select a valid search volume! Terminating...", loggerData_);
      // Every search volume explored, each planned discovery tried so far having added to the
      // front, ends the discovery as planned: the front is complete as far as they reach.
      if (successes == std::min(i, discoveries)) successes = discoveries;
      break;
    }
    history.push_back(V);
    logInfo(logger_, loggerData_, "Started search in a volume: " + V->toString());
    // Taken before the subproblem adds designs, because refilterDesignArchive limits its thinning
    // distance relative to this earlier spacing.
    const double c0 = designArchive_->minimalDistance();
    // Scales the objectives to the volume: f becomes (f - base) / d, so the base maps to 0 and the
    // opposite corner to 1, whatever the units. With base 2 and d = 4, the weight is 0.25, the
    // offset -0.5, and f = 4 maps to 0.5.
    const Eigen::VectorXd d = V->clampedDims();
    const Eigen::VectorXd weights = d.cwiseInverse();
    const Eigen::VectorXd offsets = -V->base.cwiseQuotient(d);
    logTrace(logger_, loggerData_, "Scalarization weights: " + vectorText(weights));
    logTrace(logger_, loggerData_, "Scalarization offsets: " + vectorText(offsets));
    auto criterion = std::make_shared<sbocriteria::LinearSBOCriterionTransform>(
        std::make_shared<sbocriteria::MaximalValue>(false), weights, offsets);

    const int64_t used = counter ? countedUsed() : estimatedUsed;
    // With prescribed anchors the archive may be smaller than the training volume, so the first
    // discovery gets the difference on top of its share: T = 50 with 20 designs adds 30.
    const int64_t extra = prescribed && i == 0 ? std::max<int64_t>(0, int64_t(s.T) - designArchive_->size()) : 0;
    // For extra discoveries the divisor is how many planned shares still fit in the budget, at
    // least one. With 45 evaluations left and a share of 20 it is 2, so this one gets about half.
    const int remaining =
        further ? std::max(1, int(std::min(std::rint(double(B - used) / share), double(INT_MAX)))) : discoveries - i;
    const int64_t b = subproblemBudget(B, used, remaining, s.batch, extra);
    // Nothing left to spend. During the planned discoveries this deserves a warning; for the extra
    // ones it is the expected end.
    if (b < 1) {
      if (!further) logWarning(logger_, loggerData_, "Exceeding given budget...");
      break;
    }
    logInfo(logger_, loggerData_, qv::toolbox::text::classicFormat("Effective subproblem evaluation budget: %1%") % b);

    SubproblemResult result{Status(SUCCESS), nullptr};
    // Remembered so that the handler below can tell a search that refused at once from one that
    // failed after evaluating designs; the latter is rethrown.
    const int64_t before = counter ? countedUsed() : -1;
    try {
      result = solveDiscoverySubproblem(problem, watcher, criterion, int(std::min<int64_t>(b, INT_MAX)), s.P, traits,
                                        diagnostics);
    } catch (const InvalidProblem&) {
      // A search that refuses its share before it evaluates anything (what is left of the
      // budget is below the least a search needs, at the smallest budgets the fit accepts)
      // ends the discovery as a spent budget does: the front found so far is the result.
      if (!counter || countedUsed() != before) throw;
      logWarning(logger_, loggerData_,
                 qv::toolbox::text::classicFormat(
                     "Subproblem evaluation budget %1% is below what a search needs, finishing the discovery") %
                     b);
      break;
    }
    const Status status = result.first;
    const auto& solutions = result.second;
    int64_t gained = 0;
    switch (status.value()) {
      case INVALID_PROBLEM:
      case INVALID_OPTION:
      case USER_TERMINATED:
      case UNSUPPORTED_PROBLEM:
        logFatal(logger_, loggerData_,
                 qv::toolbox::text::classicFormat("MO SBO terminates with fatal status %1%") % status.toString(),
                 diagnostics);
        // This break leaves only the switch; the loop is left by the check of fatalStatus after
        // it.
        fatalStatus = status;
        break;
      case SUCCESS:
      case IMPROVED:
      case NO_CHANGE:
      case MAXIMAL_ITERATIONS_REACHED: {
        if (!solutions || solutions->size() == 0) {
          logger_->error((qv::toolbox::text::classicFormat(
                              "Subproblem %1% gave empty solution with OK status (%2%), trying to continue") %
                          (i + 1) % status.toString())
                             .str(),
                         loggerData_);
          // There is no point to split at, so the volume is popped instead; otherwise the same one
          // could be chosen again.
          volumeArchive_->pop();
          break;
        }
        // Must run before the loop below, which empties solutions. The returned count tells how
        // many of them made it into the global front.
        const int64_t g = mergeIntoParetoArchive(solutions, ctol, true);
        if (g == 0) {
          logger_->error(
              (qv::toolbox::text::classicFormat("Subproblem %1% solutions are all dominated, trying to continue") %
               (i + 1))
                  .str(),
              loggerData_);
          volumeArchive_->pop();
          break;
        }
        gained = g;
        // Extra discoveries are not counted, so successes cannot exceed the planned number that
        // the final status is compared with.
        if (!further) ++successes;
        logDebug(logger_, loggerData_,
                 qv::toolbox::text::classicFormat("Solver produced %1% total solutions") % solutions->size());
        logDebug(logger_, loggerData_,
                 qv::toolbox::text::classicFormat(
                     "Got %1% globally non-dominated solutions from subproblem, total volume of known pareto "
                     "points: %2%") %
                     g % paretoArchive_->size());
        // Orders the solutions by scalarized value, smallest first, so that the first entry is the
        // candidate for the split. Designs go into the archive on the way while it has room; those
        // that do not fit are still ranked.
        std::multimap<double, DesignArchiveEntry> ranked;
        DesignArchiveEntry e;
        while (solutions->getEntry(0, e)) {
          if (!solutions->remove(e)) break;
          if (designArchive_->size() < designArchive_->capacity()) {
            DesignArchiveEntry copy = e;
            designArchive_->insert(copy);
          }
          const double value = e.f.size() == K ? criterion->mean(e.f, nullptr) : std::nan("");
          // NaN would break the ordering of the map, so a design without a usable value is ranked
          // at infinity and comes first only if no other has a finite one.
          ranked.emplace(std::isnan(value) ? std::numeric_limits<double>::infinity() : value, e);
        }
        if (ranked.empty()) break;
        const DesignArchiveEntry& bestPoint = ranked.begin()->second;
        // A split makes sense only at a point inside the chosen volume. The size check comes first
        // because a design with incomplete objectives can lead the ranking when none has a usable
        // value.
        if (bestPoint.f.size() == K && V->contains(bestPoint.f)) {
          logDebug(logger_, loggerData_, "Selected [" + vectorText(bestPoint.f) + "] as a split point");
          const int added = volumeArchive_->split(bestPoint.f);
          logDebug(logger_, loggerData_,
                   qv::toolbox::text::classicFormat("Added %1% search volumes to archive") % added);
        } else {
          logWarning(logger_, loggerData_,
                     "Best (by criterion) point lies outside of search volume. Initiatiated search volume archive "
                     "rebuild.");
          // The best point lies elsewhere in objective space, so splitting V at it would be
          // meaningless; the volumes are built anew instead.
          rebuildVolumeArchive();
        }
        break;
      }
      // Other failures cost this subproblem but not the run: its volume is dropped and the search
      // moves on. The missing success makes the final status IMPROVED unless the design space is
      // exhausted later.
      default:
        logger_->error((qv::toolbox::text::classicFormat("Subproblem %1% failed, status: %2%, trying to continue") %
                        (i + 1) % status.toString())
                           .str(),
                       loggerData_);
        volumeArchive_->pop();
        break;
    }
    if (fatalStatus.value() != SUCCESS) break;
    // An extra discovery earns a successor only if it both improved the front and evaluated
    // something. The second condition matters because a search that settles on known designs would
    // otherwise repeat without spending any budget.
    if (further) furtherDiscovery = gained > 0 && countedUsed() > used;
    if (counter) {
      logCounts();
      if (isPhaseSpaceExhausted(s.L, counter->expensiveObjectivesEvaluations(),
                                counter->expensiveConstraintsEvaluations())) {
        logInfo(logger_, loggerData_, "Phase space volume exhausted - finished MOSBO");
        // With every distinct design evaluated no further discovery could add anything, so the run
        // counts as complete even if some were skipped.
        successes = discoveries;
        break;
      }
    } else {
      // Without a counter the archive size stands in for the evaluations used, taken here before
      // the archive is thinned.
      estimatedUsed = designArchive_->size();
      logWarning(logger_, loggerData_,
                 qv::toolbox::text::classicFormat("Unable to faily count number of expensive calls! Estimated as %1%") %
                     estimatedUsed);
    }
    // Asked once after each subproblem, when its results are already in the archives, so a stop
    // loses none of them.
    if (watcher && !watcher->watch(true, false)) {
      logWarning(logger_, loggerData_, "MOSBO optimization was interrupted by user!");
      interrupted = true;
      break;
    }
    // Skipped after the first discovery from prescribed anchors, the one that was given extra
    // budget to fill the training set, so that its designs are not thinned out straight away.
    if (!(prescribed && i == 0)) refilterDesignArchive(designArchive_, c0);
    logTrace(logger_, loggerData_,
             qv::toolbox::text::classicFormat("Posterior design archive volume %1%") % designArchive_->size());
    if (designArchive_->size() > 4000) {
      logDebug(logger_, loggerData_, "Too large archive accumulated, refiltering... ");
      // The coefficient stays raised for the rest of the run, so later thinning may use a larger
      // distance: 0.8 becomes 0.88, then 0.968. The next run reads it from the options again.
      archiveMinDistanceCoeff_ *= 1.1;
      designArchive_->thin(-1.0, 4000, nullptr);
    }
  }

  // Termination.
  if (logger_->isEnabled(LoggingLevelEnum::Trace, loggerData_)) {
    logTrace(logger_, loggerData_, "Full search volume history:");
    for (size_t j = 0; j < history.size(); ++j)
      logTrace(logger_, loggerData_, qv::toolbox::text::classicFormat("  %1%: %2%") % j % history[j]->toString());
  }
  // A stop seen between subproblems is reported ahead of anything else; the front gathered up to
  // then is still reported by solve.
  if (interrupted) return USER_TERMINATED;
  // A fatal sub-problem status (a stop of the caller's watcher included) is the run's status.
  if (fatalStatus.value() != SUCCESS) return fatalStatus;
  // With 8 planned discoveries, 8 successes give SUCCESS and 7 give IMPROVED. The exits above that
  // count as complete set successes to the planned number to pass this test.
  return successes == discoveries ? SUCCESS : IMPROVED;
}

}  // namespace qx::opt
