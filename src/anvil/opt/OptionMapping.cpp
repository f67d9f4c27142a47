// The public options and the problem description turned into the run's internal options:
// logging, threads, seeds, tolerances and flags, the batch size, the enumerated options,
// the requested techniques checked against the problem, and the caller's internal
// options copied through.

#include <algorithm>
#include <boost/format.hpp>
#include <cmath>
#include <cstdlib>
#include <random>
#include <regex>
#include <set>

#include "anvil/opt/QXOptSolverImpl.h"
#include "anvil/qx/ParallelizationSetup.h"
#include "opt/assembly/InstallOptimizer.h"
#include "opt/common/Enumerations.h"
#include "opt/common/LoggerManager.h"
#include "opt/common/OptException.h"
#include "opt/common/Registry.h"
#include "opt/solverapi/ConvergenceOptions.h"
#include "opt/solverapi/Enumerations.h"
#include "opt/solverapi/SolveSettings.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/options/EchoedName.h"
#include "toolbox/options/OptionBase.h"
#include "toolbox/options/Registry.h"
#include "toolbox/parallel/Topology.h"
#include "toolbox/text/LocaleFreeNumbers.h"
#include "toolbox/text/ClassicFormat.h"

namespace ex = qv::toolbox::exception;
namespace qxopt = qv::k4core::qxopt;
namespace o = qv::k4core::qxopt::option;
using qxopt::details::VariableType;

namespace qv {
namespace k4core {
namespace qxopt {
namespace details {

// The optimizer's process-wide option registry, with every component's options; installed
// on first use.
std::shared_ptr<const ::qx::opt::Registry> runRegistry() {
  ::qx::opt::installOptimizer();
  return ::qx::opt::Registry::instance();
}

}  // namespace details
}  // namespace qxopt
}  // namespace k4core
}  // namespace qv

namespace {

// The globalization intensity of "[MS]" and "[RL]" when "QXOpt/GlobalPhaseIntensity" is
// "Auto": the one the global solvers take for an automatic intensity.
constexpr double kGlobalTechniqueIntensity = 0.5;

// Callers rely on this never returning: the code after a failed check assumes that the check held.
[[noreturn]] void wrongOption(const std::string& message) {
  QV_THROW(ex::WrongOptionException() << ex::ErrMessage(message));
}

// Orders names by their upper-case text, so spellings that differ only in case are one entry of a
// set and count() finds a name whatever its case.
struct UpperLess {
  bool operator()(const std::string& a, const std::string& b) const {
    return qv::toolbox::options::upperText(a) < qv::toolbox::options::upperText(b);
  }
};
using Names = std::set<std::string, UpperLess>;

// An absent option goes through the same validation as a given one, with its default value in
// place of the map's, so the caller gets On, Off or Auto in both cases.
qv::toolbox::options::OptionAutoBool::AutoBoolValue readTriState(const qv::toolbox::options::OptionAutoBool& option,
                                                                 const qv::toolbox::options::OptionsMap& map) {
  const auto it = option.findValue(map);
  return option.readAndValidate(it == map.end() ? option.defaultValue() : it->second);
}

// The separator is left out while the result is still empty: FD and SQP give 'FD', 'SQP', and an
// empty set gives an empty text.
std::string quotedList(const Names& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "'" : ", '") + n + "'";
  return out;
}

// The names in the result keep the spelling they have in a. Callers pass the requested names
// first, so messages and comparisons use the spelling of the option's enumerators.
Names intersect(const Names& a, const Names& b) {
  Names out;
  for (const auto& n : a)
    if (b.count(n)) out.insert(n);
  return out;
}

}  // namespace

// Converts the text by the type the run context has for the option. A text that does not fit the
// type is reported at level 2 and the option keeps its former value; a std::exception raised on
// the way is logged and dropped, so one bad entry does not keep the remaining ones from being
// applied.
void QXOptSolverImpl::setInternalOption(const std::string& name, const std::string& textValue) {
  try {
    // A name that is empty or has no leading slash is not looked up at all; it falls to the
    // default case and is reported as unknown.
    const int kind = name.empty() || name[0] != '/' ? ::qx::opt::OPTION_TYPE_UNKNOWN
                                                    : static_cast<int>(runContext->getOptionType(name).value());
    // Used as "return refused()", so that a rejected value leaves the method before the success
    // message at its end.
    const auto refused = [&] {
      logMessage(
          2, (qv::toolbox::text::classicFormat("Wrong value '%s' provided for option '%s'!") % textValue % name).str());
    };
    switch (kind) {
      case ::qx::opt::OPTION_TYPE_INTEGER: {
        // The whole text must be an optional sign and digits, because strtoll alone would accept
        // "12abc" as 12.
        if (!std::regex_match(textValue, std::regex("[+-]?[0-9]+"))) return refused();
        const long long v = std::strtoll(textValue.c_str(), nullptr, 10);
        // The range is tested in 64 bits before the narrowing cast. The length limit also turns
        // away long zero-padded numbers: "0000000000005" has 13 characters and is refused although
        // its value is 5, while "-2147483648" has 11 and passes.
        if (v < -2147483648LL || v > 2147483647LL || textValue.size() > 12) return refused();
        runContext->setIntOption(name, static_cast<int>(v));
        break;
      }
      case ::qx::opt::OPTION_TYPE_REAL: {
        double v;
        std::smatch m;
        // NaN and infinity are matched here, before the number parser, in any letter case: "nan",
        // "NaN(1)", "inf" and "-Infinity" are all accepted.
        if (std::regex_match(textValue, m, std::regex("[nN][aA][nN](\\(.*\\))?"))) {
          v = std::nan("");
        } else if (std::regex_match(textValue, m, std::regex("([+-]?)([iI][nN][fF]([iI][nN][iI][tT][yY])?)"))) {
          // The first group holds only the sign, so "inf" and "+inf" give the positive value and
          // "-inf" the negative one.
          v = m[1] == "-" ? -HUGE_VAL : HUGE_VAL;
        } else {
          char* end = nullptr;
          v = qv::toolbox::text::strtodClassic(textValue.c_str(), &end);
          // back() must not be called on an empty text, hence the zero in its place; the empty
          // text itself is refused by the test below.
          const char last = textValue.empty() ? 0 : textValue.back();
          // The number must use up the whole text. An ending in a sign or an exponent letter, as
          // in "1e" or "1e+", is refused wherever the parser stopped.
          if (textValue.empty() || *end != 0 || last == '+' || last == '-' || last == 'e' || last == 'E')
            return refused();
        }
        runContext->setDoubleOption(name, v);
        break;
      }
      case ::qx::opt::OPTION_TYPE_STRING:
        runContext->setStringOption(name, textValue);
        break;
      case ::qx::opt::OPTION_TYPE_BOOL: {
        // Leading zeros and a sign are allowed as for an integer, but the value must be 0 or 1:
        // "+001" and "-0" pass, "-1", "2" and "true" do not. After this match the last character
        // alone decides the value.
        if (!std::regex_match(textValue, std::regex("[+]?0*[01]|-0*0"))) return refused();
        runContext->setBoolOption(name, textValue.back() == '1');
        break;
      }
      default:
        logMessage(
            2,
            (qv::toolbox::text::classicFormat("Unknown option '%s'!") % qv::toolbox::options::echoedName(name)).str());
        return;
    }
    if (logWritten(1)) logMessage(1, (qv::toolbox::text::classicFormat("Option '%s' set successfully!") % name).str());
  } catch (const std::exception& e) {
    // Nothing of a copied-through option stops the run.
    try {
      logMessage(2, e.what());
    } catch (const ::qx::opt::ExternalInterruptionException&) {
      // An interruption raised while the message is being logged has to reach the caller; without
      // this clause the catch-all below would swallow it.
      throw;
    } catch (...) {
    }
  }
}

// Writes the public options into the run context and returns the batch size actually used. The
// order matters: selectTechniques overwrites some of the feasibility and intensity settings made
// before it, and the caller's internal options come last so that they win over the values derived
// here. An invalid combination raises WrongOptionException, which leaves the options written so
// far in the context.
int QXOptSolverImpl::setupOptions(int mode, int doeType) {
  const OptionsMap options = optionValues();
  auto& rc = *runContext;
  static const char* const levels[] = {"Trace", "Debug", "Info", "Warn", "Error", "Fatal"};
  if (o::VerboseOutput.readAndValidate(options)) {
    rc.setStringOption("/Logger/*/level", "Trace");
    rc.setDoubleOption("/Logger/logger_depth", 1.0);
    // The solver's own threshold follows the Trace level just set, since -1 is the threshold that
    // stands for Trace in the table used below.
    logThreshold = -1;
  } else {
    // The table starts at threshold -1, hence the shift by one: 0 picks "Debug", 2 picks "Warn"
    // and 4 picks "Fatal". A threshold outside -1 to 4 leaves the level option untouched.
    if (logThreshold >= -1 && logThreshold <= 4) rc.setStringOption("/Logger/*/level", levels[logThreshold + 1]);
    rc.setDoubleOption("/Logger/logger_depth", 5.0);
  }
  rc.setBoolOption("/QxOptimizer/allow_reevaluation_of_bad_frozen_designs", false);

  // Threads: a process-wide limit held by the solver from now on.
  int u = static_cast<int>(o::MaxParallel.readAndValidate(options));
  // Zero asks for the machine's default, which must be put in before the split below is computed
  // from the number.
  if (u == 0) u = qv::toolbox::parallel::defaultThreadsNumber();
  // Splits the limit between outer threads (p) and OpenMP threads, with p growing as the square
  // root and kept within 1 to 32. A limit of 24 gives sqrt(4) = 2 outer threads with 12 OpenMP
  // threads each; a limit of 4 gives sqrt(0.67), cut to 0 and raised to 1, with 4 OpenMP threads.
  // Integer division keeps the product within the limit.
  const int p = std::min(32, std::max(1, static_cast<int>(std::sqrt(u / 6.0))));
  const int openmp = std::max(1, u / p);
  // Lets go of the previous set-up before the new one is built. With the assignment alone, the old
  // object would be released only after the new one had been constructed.
  threadControl.reset();
  threadControl = std::make_shared<qv::k4core::qx::ParallelizationSetup>(
      openmp, 0, qv::k4core::qx::ParallelizationSetup::Log(), std::vector<double>());
  rc.setIntOption("/OptimizationManager/allow_multithreading", p);
  if (logWritten(1))
    logMessage(1, (qv::toolbox::text::classicFormat("Maximum parallel %1%. OpenMP threads %2%. Pthreads %3%.") % u %
                   openmp % p)
                      .str());

  // Seeds.
  static const char* const seedPaths[] = {"/Algorithms/SBO/ProbabilityImprovementMO/initial_seed",
                                          "/Adapters/initial_seed", "/Algorithms/IntSA/initial_seed",
                                          "/Algorithms/RandomLinkage/initial_seed",
                                          "/Algorithms/SBO/ProbabilityImprovement/initial_seed"};
  // The entries run parallel to seedPaths, so both arrays must be changed together.
  int seeds[5];
  const int deterministic = readTriState(o::Deterministic, options);
  if (deterministic == qv::toolbox::options::OptionAutoBool::Auto) {
    const int n = int(designVariablesCount), m = int(objectiveCount), c = int(constraintCount);
    // With "Auto" the seeds depend on the problem's size alone, so equal sizes give equal seeds.
    // For 4 variables, 2 objectives and 3 constraints the last three are 3*4 = 12, 5*4 + 3*2 + 3 =
    // 29 and 3*3 + 2*2 + 4 = 17.
    const int fixed[5] = {-1, -1, 3 * n, 5 * n + 3 * m + c, 3 * c + 2 * m + n};
    std::copy(fixed, fixed + 5, seeds);
  } else {
    // On takes the caller's seed, which makes the run's seeds repeatable; Off draws a new number
    // for each call.
    const uint32_t s = deterministic == qv::toolbox::options::OptionAutoBool::On
                           ? static_cast<uint32_t>(o::Seed.readAndValidate(options))
                           : static_cast<uint32_t>(std::random_device()());
    // Spreads the one number over five values. The algorithm of std::seed_seq is fixed by the
    // standard, so the same seed gives the same five values on every platform.
    std::seed_seq sequence{s};
    uint32_t values[5];
    sequence.generate(values, values + 5);
    for (int k = 0; k < 5; ++k) {
      // Dropping the top bit keeps the value within a signed int, and zero is replaced by 1, so
      // these seeds lie between 1 and 2147483647.
      const uint32_t v = values[k] & 0x7FFFFFFFu;
      seeds[k] = v == 0 ? 1 : static_cast<int>(v);
    }
  }
  for (int k = 0; k < 5; ++k) rc.setIntOption(seedPaths[k], seeds[k]);

  rc.setBoolOption("/Convergence/gradient_tolerance_is_absolute",
                   o::AbsoluteGradientTolerance.readAndValidate(options));
  rc.setBoolOption("/OptimizationManager/MOP_is_global", o::MOPIsGlobal.readAndValidate(options));
  const bool clusters = o::DetectNaNClusters.readAndValidate(options);
  for (const char* path :
       {"/DoE/Criterion/Adaptive/nan_set_clustering", "/DoE/Criterion/Contour/nan_set_clustering",
        "/DoE/Criterion/Regular/nan_set_clustering", "/Algorithms/SurrogateModels/nan_set_clustering"})
    rc.setBoolOption(path, clusters);
  const bool ensureFeasibility = o::EnsureFeasibility.readAndValidate(options);
  rc.setBoolOption("/OptimizationManager/strict_feasibility", ensureFeasibility);
  // Auto counts as permission here: only an explicit Off forbids the reconstruction.
  // selectTechniques applies the same rule when it checks 'MILP'.
  rc.setBoolOption("/QxOptimizer/allow_reconstruction",
                   readTriState(o::RestoreAnalyticResponses, options) != qv::toolbox::options::OptionAutoBool::Off);
  // An intensity left at "Auto" arrives as NaN, so it has to be tested with isnan before it is
  // compared or stored.
  const double gpi = o::GlobalPhaseIntensity._readAndValidate(options);
  // The automatic intensity is not flagged for a regular design of experiments in a non-zero mode;
  // the NaN is then passed on simply as 0.0 by the next statement.
  rc.setBoolOption("/OptimizationManager/intensity_is_auto",
                   std::isnan(gpi) && !(mode != 0 && doeType == ::qx::opt::REGULAR_DOE));
  rc.setDoubleOption("/OptimizationManager/global_phase_intensity", std::isnan(gpi) ? 0.0 : gpi);
  rc.setDoubleOption("/Convergence/gradient_tolerance", o::GradientTolerance.readAndValidate(options));
  rc.setDoubleOption("/Convergence/coordinate_tolerance", o::CoordinateTolerance.readAndValidate(options));
  rc.setDoubleOption("/Convergence/objective_tolerance", o::ObjectiveTolerance.readAndValidate(options));
  rc.setDoubleOption("/Convergence/constraints_tolerance", o::ConstraintsTolerance.readAndValidate(options));
  rc.setDoubleOption("/Adapters/numerical_diff_step_size", o::NumDiffStepSize.readAndValidate(options));
  rc.setDoubleOption("/Convergence/robust_objective_tolerance", o::RobustObjectiveTolerance.readAndValidate(options));
  rc.setDoubleOption("/Convergence/robust_constraints_tolerance",
                     o::RobustConstraintsTolerance.readAndValidate(options));
  rc.setDoubleOption("/Convergence/robust_gradient_tolerance", o::RobustGradientTolerance.readAndValidate(options));
  rc.setIntOption("/Algorithms/MOPOptimizer/front_density", static_cast<int>(o::FrontDensity.readAndValidate(options)));

  // Batch size.
  const int j = static_cast<int>(o::ResponsesScalability.readAndValidate(options));
  int k = static_cast<int>(o::BatchSize.readAndValidate(options));
  if (k == 0) k = 1024;
  // Rounds the batch down to a whole multiple of the scalability, so that a full batch splits
  // evenly: 100 with scalability 16 becomes 96, and the default 1024 with 48 becomes 21 * 48 =
  // 1008. A batch no larger than the scalability is left as it is.
  if (k > j) k = (k / j) * j;
  rc.setIntOption("/Adapters/query_size", k);
  rc.setIntOption("/Adapters/maximal_concurrency", j);
  // Can hold only when the rounding above was skipped. It also catches a scalability above 1024
  // when the batch size was left at 0.
  if (j > k)
    wrongOption(
        (qv::toolbox::text::classicFormat("Target scalability %2% can not be reached with batch size %1%.") % k % j)
            .str());

  rc.setDoubleOption("/OptimizationManager/optimal_selection_filtering", o::OptimalSetRigor.readAndValidate(options));
  using namespace qxopt::details;
  const auto smoothObjectives = o::ObjectivesSmoothness.readAndValidate(options);
  const auto smoothConstraints = o::ConstraintsSmoothness.readAndValidate(options);
  const auto diffType = o::DiffType.readAndValidate(options);
  const auto diffScheme = o::DiffScheme.readAndValidate(options);
  const auto setType = o::OptimalSetType.readAndValidate(options);
  // The two settings mirror each other: choosing one way of differencing disables the other, and
  // any other choice leaves both on "AUTO".
  const char* numerical = diffType == QXOptDiffType::Numerical ? "ENABLED"
                          : diffType == QXOptDiffType::Framed  ? "DISABLED"
                                                               : "AUTO";
  const char* framed = diffType == QXOptDiffType::Numerical ? "DISABLED"
                       : diffType == QXOptDiffType::Framed  ? "ENABLED"
                                                            : "AUTO";
  rc.setStringOption("/Adapters/allow_numerical_diff", numerical);
  rc.setStringOption("/Adapters/allow_framed_diff", framed);
  // Tells whether all noise levels in the range are exactly zero. The negated comparison makes a
  // NaN level count as noise, and an empty range counts as quiet, so a problem without constraints
  // has smooth ones under Auto.
  const auto quiet = [this](std::size_t from, std::size_t to) {
    for (std::size_t r = from; r < to; ++r)
      if (!(noiseLevels[r] == 0.0)) return false;
    return true;
  };
  const bool smoothObjectiveValues = smoothObjectives == QXOptSmoothness::Auto
                                         ? quiet(0, objectiveCount)
                                         : smoothObjectives == QXOptSmoothness::Smooth;
  // Noise levels list the objectives first and the constraints after them, so the constraints
  // start at objectiveCount.
  const bool smoothConstraintValues = smoothConstraints == QXOptSmoothness::Auto
                                          ? quiet(objectiveCount, noiseLevels.size())
                                          : smoothConstraints == QXOptSmoothness::Smooth;
  rc.setBoolOption("/Adapters/smooth_objectives", smoothObjectiveValues);
  rc.setBoolOption("/Adapters/smooth_constraints", smoothConstraintValues);
  rc.setStringOption("/Adapters/diff_scheme", diffScheme == QXOptDiffScheme::FirstOrder    ? "DIFF_FIRST"
                                              : diffScheme == QXOptDiffScheme::SecondOrder ? "DIFF_SECOND"
                                                                                           : "DIFF_ADAPTIVE");
  rc.setStringOption("/OptimizationManager/optimal_selection", setType == QXOptOptimalSetType::Extended ? "EXTENDED"
                                                               : setType == QXOptOptimalSetType::Strict ? "REDUCED"
                                                                                                        : "AUTO");
  // Framed differences estimate the gradients that the caller does not give where they are
  // allowed: by "QXOpt/DiffType", or automatically for responses that are not smooth.
  const auto framedDiff = [diffType](std::size_t count, bool given, bool smooth) {
    return count > 0 && !given && (diffType == QXOptDiffType::Framed || (diffType == QXOptDiffType::Auto && !smooth));
  };
  // Must follow the feasibility, intensity and smoothness settings: it replaces some of the first
  // two, and the last argument is worked out from the third. One group of responses, objectives or
  // constraints, that gets framed gradients is enough to make that argument true.
  selectTechniques(options, ensureFeasibility, gpi,
                   framedDiff(objectiveCount, objectiveGradientsGiven, smoothObjectiveValues) ||
                       framedDiff(constraintCount, constraintGradientsGiven, smoothConstraintValues));

  // Type 2 is neither linear (0) nor quadratic (1), as the checks for 'QP' and 'PQP' use the
  // codes. A single response hinted as linear or quadratic is enough to switch this on.
  if (std::any_of(linearityTypes.values.begin(), linearityTypes.values.end(), [](int t) { return t != 2; }))
    rc.setBoolOption("/QxOptimizer/allow_cache_outlive", true);
  if (o::LocalSearch.readAndValidate(options) == QXLocalSearch::Forced) {
    rc.setBoolOption("/Algorithms/SBO/ProbabilityImprovement/LSBO_enabled", true);
    rc.setIntOption("/Algorithms/SBO/ProbabilityImprovement/LSBO_enforced", 0);
  } else {
    rc.setBoolOption("/Algorithms/SBO/ProbabilityImprovement/LSBO_enabled", false);
  }
  const auto registry = qv::toolbox::options::Registry::instance();
  // Copies through only names that begin with a slash, are not under "/QXOpt/" in any letter case,
  // and are not known to the public registry, whose options were handled above. Running after all
  // other settings, it lets a caller's internal option replace a derived one.
  for (const auto& entry : options) {
    const std::string& name = entry.first;
    if (name.empty() || name[0] != '/') continue;
    if (qv::toolbox::options::upperText(name.substr(0, 7)) == "/QXOPT/") continue;
    if (!registry->find(name).empty()) continue;
    // The objective's floor is the verdict's own (the gradient scale of a second run from a
    // refused design): a caller's value would loosen the solvers' tests behind its back.
    if (name == "/Convergence/objective_floor") {
      logMessage(2,
                 (qv::toolbox::text::classicFormat("Option '%s' is set by the optimizer itself and is ignored!") % name)
                     .str());
      continue;
    }
    // The value goes through text, so that setInternalOption can check it against the type of the
    // internal option, whatever type the caller gave.
    setInternalOption(name, qv::toolbox::options::valueToString(entry.second));
  }
  // The batch size after the default and the rounding, which may differ from the one the caller
  // asked for.
  return k;
}

// Works in three stages: the techniques that state the kind of problem, then at most one local
// technique, then at most one globalization technique. Each is checked against the problem before
// its solver is raised in the manager's policy, and a mismatch raises WrongOptionException. A NaN
// in gpi means that the intensity was left at "Auto".
void QXOptSolverImpl::selectTechniques(const OptionsMap& options, bool ensureFeasibility, double gpi,
                                       bool framedGradients) {
  auto& rc = *runContext;
  Names requested;
  // Going through the enumerator gives each name its one spelling, on which the exact comparisons
  // further down depend, and the set drops repeated names.
  for (const auto t : o::Techniques.parse(o::Techniques.effectiveText(options)))
    requested.insert(o::Techniques.getEnumeratorName(t));
  static const Names gradient = {"SQP", "SQ2P", "FD", "MoM", "QP", "PQP", "Powell", "NCG", "NLS", "MILP", "SA"};
  static const Names global = {"RL", "MS", "PM"};
  // Cost type 1 marks an expensive response; one such objective or constraint makes the whole
  // problem count as expensive.
  const bool expensive =
      std::any_of(evaluationCostTypes.values.begin(), evaluationCostTypes.values.end(), [](int c) { return c == 1; });
  const bool constrained = constraintCount > 0;
  const auto has = [&requested](const char* name) { return requested.count(name) > 0; };
  const bool anyGlobal = !intersect(requested, global).empty();
  // Passes with no objective or one. As 'MO' needs at least two, asking for both techniques always
  // ends in an error from one of the two checks.
  if (has("SO")) {
    if (objectiveCount > 1)
      wrongOption((qv::toolbox::text::classicFormat(
                       "Technique 'SO' is available only for problems with one or zero objectives. Problem "
                       "has %1%") %
                   objectiveCount)
                      .str());
    logMessage(1, "Technique 'SO' set successfully!");
  }
  if (has("MO")) {
    if (objectiveCount < 2)
      wrongOption((qv::toolbox::text::classicFormat(
                       "Technique 'MO' is available only for problems with two or more objectives. Problem "
                       "has %1%") %
                   objectiveCount)
                      .str());
    logMessage(1, "Technique 'MO' set successfully!");
    // The message holds because the method returns before the globalization stage when 'MO' or
    // 'SBO' is requested, so those names are not even checked against the problem.
    if (anyGlobal) logMessage(2, "Any other globalization techniques are ignored");
  }
  if (has("RDO")) {
    if (stochasticVariablesCount == 0)
      wrongOption(
          "Technique 'RDO' is available only for problems with stochastic variables. No stochastic variable is "
          "set.");
    logMessage(1, "Technique 'RDO' set successfully!");
  }
  // Needs an expensive response, whereas most local techniques below demand a cheap problem.
  // Together with 'SQP', for example, it passes here and fails there; 'QP' and 'PQP' make no such
  // demand.
  if (has("SBO")) {
    if (!expensive)
      wrongOption(
          "Technique 'SBO' is available only for problems with at least one expensive objective or "
          "constraint. The expensive hint is not set.");
    logMessage(1, "Technique 'SBO' set successfully!");
    if (anyGlobal) logMessage(2, "Any other globalization techniques are ignored");
  }
  const Names local = intersect(requested, gradient);
  const bool integer =
      std::find(variableTypes.begin(), variableTypes.end(), VariableType::Integer) != variableTypes.end();
  // Stepped and discrete levels are as far out of reach of a continuous technique.
  const auto levels = std::find_if(variableTypes.begin(), variableTypes.end(), [](VariableType t) {
    return t == VariableType::Stepped || t == VariableType::Discrete;
  });
  // Having 'MILP' or 'SA' among the names is enough to pass here; if another local technique
  // stands beside it, the next check refuses the pair. In the message, levels is dereferenced only
  // when there is no integer variable, and then the condition guarantees that it points to an
  // element.
  if ((integer || levels != variableTypes.end()) && !local.empty() && !local.count("MILP") && !local.count("SA"))
    wrongOption("Technique '" + *local.begin() + "' does not support " +
                (integer                            ? "integer"
                 : *levels == VariableType::Stepped ? "stepped"
                                                    : "discrete") +
                " variables.");
  if (local.size() > 1)
    wrongOption("Only one gradient technique can be set. But [" + quotedList(local) + "] are set at the same time.");
  if (!local.empty()) {
    const std::string t = *local.begin();
    const std::string prefix = "Technique '" + t + "' ";
    const auto needConstraint = [&] {
      if (!constrained) wrongOption(prefix + "is available only for constrained problems. No constraint is given.");
    };
    const auto needNoConstraint = [&](const char* tail) {
      if (constrained) wrongOption(prefix + "is available only for unconstrained problems. " + tail);
    };
    const auto needCheap = [&] {
      if (expensive) wrongOption(prefix + "is available only for cheap problems. But expensive observable is present.");
    };
    const std::string policy = "/OptimizationManager/Policy/";
    // Stays empty until a branch has logged its own success message. Branches that add a remark on
    // feasibility log success first, so that the remark follows it, and then set this to suppress
    // the common message at the end.
    std::string after;
    // This search is unconstrained, so its solver is raised under "UNLP" only; techniques that
    // require a constraint are raised under "NLP".
    if (t == "SA") {
      needNoConstraint("But a constraint is given.");
      needCheap();
      if (std::find(variableTypes.begin(), variableTypes.end(), VariableType::Continuous) != variableTypes.end())
        wrongOption("Technique 'SA' supports only integer or discrete variables. But continuous variable is present.");
      rc.setBoolOption("/OptimizationManager/allow_expensive_emulation", false);
      // The requested search, not another solver the policy would prefer for integers.
      rc.setIntOption(policy + "UNLP/*/external/IntSA", 9);
    } else if (t == "SQP" || t == "SQ2P") {
      needConstraint();
      needCheap();
      // The manager would pass the problem on to another solver.
      if (t == "SQ2P" && framedGradients)
        wrongOption(
            "Technique 'SQ2P' does not support framed gradients, which responses without analytical gradients "
            "get with 'QXOpt/DiffType' 'Framed', or 'Auto' when they are noisy. Give the gradients, or set "
            "'QXOpt/DiffType' to 'Numerical'.");
      rc.setIntOption(policy + "NLP/*/external/" + (t == "SQP" ? "SQPSolver" : "SQ2P"), 9);
      logMessage(1, prefix + "set successfully!");
      // setupOptions has already turned strict_feasibility on from this option. It is turned off
      // again here, and the bound on the technique's own filter takes over; changing one without
      // the other would alter how feasibility is kept.
      if (ensureFeasibility) {
        logMessage(1, t + " filter barrier is raised to conform with 'EnsureFeasibility' option.");
        rc.setDoubleOption("/Algorithms/" + std::string(t == "SQP" ? "SQPSolver" : "SQ2P") + "/Filter/theta_max", 0.1);
        rc.setBoolOption("/OptimizationManager/strict_feasibility", false);
      }
      after = "done";
    } else if (t == "FD") {
      // There is no demand about constraints, so the solver is raised in both policies, for
      // constrained and for unconstrained problems.
      needCheap();
      rc.setIntOption(policy + "NLP/*/external/FeasibleDirections", 9);
      rc.setIntOption(policy + "UNLP/*/external/FeasibleDirections", 9);
    } else if (t == "MoM") {
      needConstraint();
      needCheap();
      rc.setIntOption(policy + "NLP/*/external/MethodOfMultipliers", 9);
      logMessage(1, prefix + "set successfully!");
      if (ensureFeasibility) {
        logMessage(2, "Option 'EnsureFeasibility' will be ignored");
        // Left on, it would have the manager pass the problem to a solver that keeps to the
        // feasible region, which the method of multipliers does not.
        rc.setBoolOption("/OptimizationManager/strict_feasibility", false);
      }
      after = "done";
    } else if (t == "Powell" || t == "NCG" || t == "NLS") {
      needNoConstraint("But constraint is given.");
      needCheap();
      rc.setIntOption(policy + "UNLP/*/external/" +
                          (t == "Powell" ? "Powell"
                           : t == "NCG"  ? "NonlinearCG"
                                         : "NonlinearSimplex"),
                      9);
    } else if (t == "QP" || t == "PQP") {
      needConstraint();
      // Objectives come first in linearityTypes, constraints after them. 'QP' takes objectives of
      // type 0 or 1, 'PQP' exactly type 1. With one objective, the types {1, 0, 0} suit both, {0,
      // 0, 0} suits only 'QP', and {1, 0, 1} fails both because of the quadratic constraint.
      bool linearConstraints = true, objectivesOk = true;
      for (std::size_t r = objectiveCount; r < linearityTypes.size(); ++r)
        linearConstraints = linearConstraints && linearityTypes[r] == 0;
      for (std::size_t r = 0; r < objectiveCount; ++r)
        objectivesOk = objectivesOk && (t == "QP" ? linearityTypes[r] != 2 : linearityTypes[r] == 1);
      if (!linearConstraints || !objectivesOk)
        wrongOption(t == "QP"
                        ? "Technique 'QP' supports only 'QUADRATIC' or 'LINEAR' objectives and 'LINEAR' constraints."
                        : "Technique 'PQP' supports only 'QUADRATIC' objectives and 'LINEAR' constraints.");
      rc.setIntOption(policy + "NLP/*/external/QPsolver", 9);
      if (t == "PQP") rc.setBoolOption("/OptimizationManager/assume_positive_hessian", true);
    } else if (t == "MILP") {
      needCheap();
      if (std::any_of(linearityTypes.values.begin(), linearityTypes.values.end(), [](int l) { return l != 0; }))
        wrongOption("Technique 'MILP' supports only pure linear problems.");
      // The coefficients of "@QXOpt/LinearParameterVector" give the gradients as well, while
      // the optimizer restores the hinted responses from them.
      const bool restored =
          readTriState(o::RestoreAnalyticResponses, options) != qv::toolbox::options::OptionAutoBool::Off;
      // Gradients of a group count as known if the caller gives them, or if each of its responses
      // has linear coefficients and restoring is not Off. One response without coefficients spoils
      // its group; an empty group passes.
      const auto known = [&](std::size_t from, std::size_t to, bool given) {
        if (given) return true;
        for (std::size_t r = from; r < to; ++r)
          if (!restored || linearCoefficients[r].empty()) return false;
        return true;
      };
      // The groups are judged separately, so objectives may rely on given gradients while
      // constraints rely on their coefficients, or the other way round.
      if (!known(0, objectiveCount, objectiveGradientsGiven) ||
          !known(objectiveCount, objectiveCount + constraintCount, constraintGradientsGiven))
        wrongOption("Technique 'MILP' requires analytical gradients.");
      // The mixed-integer solver takes no continuous problem: the manager would give it to
      // another solver.
      if (!integer)
        wrongOption(
            "Technique 'MILP' requires integer variables. But no variable is of type 'Integer': a linear problem "
            "without them is solved by 'QP' or the default techniques.");
    }
    if (after.empty()) logMessage(1, prefix + "set successfully!");
  }
  // Leaves only after the local stage, so a local technique named beside 'SBO' or 'MO' has still
  // been checked and set.
  if (has("SBO") || has("MO")) return;
  const Names globalRequested = intersect(requested, global);
  if (globalRequested.size() > 1)
    wrongOption("Only one globalization technique can be set. But [" + quotedList(globalRequested) +
                "] are set at the same time.");
  if (globalRequested.empty()) return;
  const std::string g = *globalRequested.begin();
  if (expensive) wrongOption("Technique '" + g + "' is available only for cheap problems.");
  const std::string policy = "/OptimizationManager/Policy/";
  // "Auto" with a global technique named: the intensity the global solvers take for an
  // automatic one, given as a value. Left automatic, it would mean no global search for a
  // cheap problem (random linkage would run one local search), and it would reach the
  // problems nested in the multistart's search (which run at intensity 0) and start a
  // global stage in each of them again.
  // Answers the intensity the technique runs with, as the log names it.
  const auto automaticIntensityAsValue = [&] {
    // A given intensity needs no writing, since setupOptions has stored it already and has not
    // flagged it as automatic.
    if (!std::isnan(gpi)) return gpi;
    rc.setDoubleOption("/OptimizationManager/global_phase_intensity", kGlobalTechniqueIntensity);
    rc.setBoolOption("/OptimizationManager/intensity_is_auto", false);
    return kGlobalTechniqueIntensity;
  };
  if (g == "RL") {
    if (constrained) wrongOption("Technique 'RL' does not support constrained problems.");
    rc.setIntOption(policy + "UNLP/*/external/RandomLinkage", 9);
    rc.setIntOption(policy + "NLP/*/external/RandomLinkage", 9);
    const double intensity = automaticIntensityAsValue();
    logMessage(1,
               (qv::toolbox::text::classicFormat("Technique 'RL' with GPI %1% set successfully!") % intensity).str());
  } else if (g == "MS") {
    // A NaN compares false, so "Auto" passes this test and becomes 0.5 below; a given 0.005 is
    // refused and 0.01 is accepted.
    if (gpi < 0.01)
      wrongOption(
          (qv::toolbox::text::classicFormat("Technique 'MS' requires option '%1%' to be set not less than '%2%'.") %
           "QXOpt/GlobalPhaseIntensity" % 0.01)
              .str());
    rc.setIntOption(policy + "UNLP/*/external/MultiStartPI", 9);
    rc.setIntOption(policy + "NLP/*/external/MultiStartPI", 9);
    const double intensity = automaticIntensityAsValue();
    logMessage(1,
               (qv::toolbox::text::classicFormat("Technique 'MS' with GPI=%1% set successfully!") % intensity).str());
  } else {
    // Both the row count and the values of the first initial sample are required, so a sample with
    // rows but no stored values is refused as well.
    if (initialSample[0].rows == 0 || initialSample[0].values.empty())
      wrongOption("Technique 'PM' requires non-empty initial sample to be explicitly provided.");
    // Written as a negation so that NaN gives the warning too: it is left out only for an
    // intensity of exactly 0, the value this technique sets anyway.
    if (!(gpi == 0.0)) logMessage(2, "Technique 'PM' ignore GPI settings!");
    // Plain multistart is the purely local mode: an unset intensity must not count as
    // automatic (which the solver would take as 0.5 and run its global stage).
    rc.setDoubleOption("/OptimizationManager/global_phase_intensity", 0.0);
    rc.setBoolOption("/OptimizationManager/intensity_is_auto", false);
    rc.setBoolOption("/Algorithms/MultiStartPI/plain_multistart", true);
    logMessage(1, "Technique 'PM' set successfully!");
  }
}
