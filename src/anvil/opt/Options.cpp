/*
 * Defines the settings of an optimization solver as constant option objects and builds a help
 * table for the public ones. Small name builders add a public, internal or hint prefix to a bare
 * name, and the definitions pass the result to a typed option object with its default and, where
 * the type takes them, limits or words. The objects are built during static initialization, from
 * top to bottom, so another file's static initializers cannot rely on them being ready.
 * describeOptions() later reads the public objects and pairs them with help text. Two closing
 * functions turn a variable type into text by array lookup.
 */
#include "anvil/opt/Options.h"

#include <cmath>
#include <limits>

namespace qv {
namespace k4core {
namespace qxopt {

const char* details::Hints::strFromBlackbox() { return "FromBlackbox"; }

// The prefix decides which family an option belongs to: "Seed" becomes "QXOpt/Seed" here, while
// internalOptionName() puts a slash in front and gives "/QXOpt/Seed". The bare name is not
// checked, so an empty one yields just the prefix.
std::string publicOptionName(const std::string& name) { return "QXOpt/" + name; }
std::string internalOptionName(const std::string& name) { return "/QXOpt/" + name; }
// A hint answers to two full names, the general one first: "Tolerance" gives "@QX/Tolerance" and
// then "@QXOpt/Tolerance".
std::vector<std::string> hintOptionNames(const std::string& name) { return {"@QX/" + name, "@QXOpt/" + name}; }

namespace {

using Names = std::vector<std::string>;
using namespace details;

// Single precision epsilon, 2 to the power -23, held as a double so that products such as 10 *
// kFloatEps are computed in double precision. These numeric constants have constant initializers,
// so they are ready before any option object below is constructed.
const double kFloatEps = 1.1920928955078125e-07;
const double kDoubleEps = 2.220446049250313e-16;
const double kFloatMax = 3.4028234663852886e38;
// Default for options that have no meaningful number until one is set. NaN compares unequal even
// to itself, so code that looks for it needs std::isnan, not ==.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
// Largest value of a 32-bit unsigned integer, 2 to the power 32 minus 1.
const unsigned kUintMax = 4294967295u;

// The range option types take a list of names, because a hint may have two. This and internal()
// wrap a single full name in a one-element list to fit that parameter.
Names pub(const char* name) { return Names{publicOptionName(name)}; }
Names internal(const char* name) { return Names{internalOptionName(name)}; }
Names hint(const char* name) { return hintOptionNames(name); }
// Gives a hint the solver-specific name alone, for hints that must not also answer to the "@QX/"
// form that hint() adds.
Names optHint(const char* name) { return Names{std::string("@QXOpt/") + name}; }

// Both smoothness options take their words from here, so they accept the same spellings, and a new
// enumerator has to be added in one place only.
tbo::OptionEnum<QXOptSmoothness>::Enumerators smoothness() {
  return {{QXOptSmoothness::Auto, "Auto"}, {QXOptSmoothness::Smooth, "Smooth"}, {QXOptSmoothness::Noisy, "Noisy"}};
}

// Builds the option step by step because its words are added one at a time through add(), which
// the const object defined later could not do for itself.
tbo::OptionEnumVector<InternalTechnique> techniques() {
  tbo::OptionEnumVector<InternalTechnique> t(publicOptionName("Techniques"), "[ ]");
  // The position of a word is the numeric value of its InternalTechnique, so the order must follow
  // that enum exactly. For example, index 0 is "SQP", 6 is "Powell" and 17 is "SBO". Inserting a
  // word in the middle would silently rename the techniques after it.
  const char* words[] = {"SQP",  "SQ2P", "FD", "MoM", "QP", "PQP", "Powell", "NCG", "NLS",
                         "MILP", "SA",   "RL", "MS",  "PM", "SO",  "MO",     "RDO", "SBO"};
  // The bound 18 is the length of the array above and has to change with it. Too small a bound
  // drops the last words, and too large a one reads past the end of the array.
  for (int i = 0; i < 18; ++i) t.add(static_cast<InternalTechnique>(i), words[i]);
  return t;
}

}  // namespace

namespace option {

// Range options take their arguments in the order names, default, lower bound, upper bound. Here
// the default is 0.00001 between 0 and 1. A default may lie outside its own bounds, as with
// MaxParallel, where it then stands for a special state.
const HalfOpenRange<double> GradientTolerance(pub("GradientTolerance"), 1e-05, 0.0, 1.0);
const tbo::Option<bool> AbsoluteGradientTolerance(publicOptionName("AbsoluteGradientTolerance"), false);
const tbo::Option<bool> EnsureFeasibility(publicOptionName("EnsureFeasibility"), false);
// The default works out at about 2.2e-12, far below the one for gradients. The lower bound is 0
// because zero is a valid setting that switches this criterion off.
const HalfOpenRange<double> CoordinateTolerance(pub("CoordinateTolerance"), 10000 * kDoubleEps, 0.0, 1.0);
const HalfOpenRange<double> ObjectiveTolerance(pub("ObjectiveTolerance"), 10000 * kDoubleEps, 0.0, 1.0);
// The lower bound is about 1.2e-9 instead of 0, so this tolerance has no zero setting that turns
// it off, unlike the coordinate and objective tolerances.
const HalfOpenRange<double> ConstraintsTolerance(pub("ConstraintsTolerance"), 1e-05, kFloatEps / 100, 1.0);
const tbo::Option<bool> MOPIsGlobal(publicOptionName("MOPIsGlobal"), true);
const OpenRange<unsigned int> FrontDensity(pub("FrontDensity"), 10u, 0u, 1000u);
// The default step is about 1.2e-6, ten times the smallest permitted one. A much smaller step
// would let rounding errors dominate the difference between two function values.
const ClosedRange<double> NumDiffStepSize(pub("NumDiffStepSize"), 10 * kFloatEps, kFloatEps, 1.0);
const HalfOpenRange<double> RobustObjectiveTolerance(pub("RobustObjectiveTolerance"), 0.025, kFloatEps, 1.0);
const HalfOpenRange<double> RobustConstraintsTolerance(pub("RobustConstraintsTolerance"), 0.025, kFloatEps / 100, 1.0);
// Default and lower bound are both 0, and zero means that the criterion is not used, so the robust
// gradient test is off unless a positive value is set.
const HalfOpenRange<double> RobustGradientTolerance(pub("RobustGradientTolerance"), 0.0, 0.0, 1.0);
const tbo::OptionEnum<QXOptSmoothness> ObjectivesSmoothness(publicOptionName("ObjectivesSmoothness"),
                                                            QXOptSmoothness::Auto, smoothness());
const tbo::OptionEnum<QXOptSmoothness> ConstraintsSmoothness(publicOptionName("ConstraintsSmoothness"),
                                                             QXOptSmoothness::Auto, smoothness());
const tbo::OptionEnum<QXOptDiffScheme> DiffScheme(publicOptionName("DiffScheme"), QXOptDiffScheme::Auto,
                                                  {{QXOptDiffScheme::Auto, "Auto"},
                                                   {QXOptDiffScheme::FirstOrder, "FirstOrder"},
                                                   {QXOptDiffScheme::SecondOrder, "SecondOrder"},
                                                   {QXOptDiffScheme::Adaptive, "Adaptive"}});
const tbo::OptionEnum<QXOptDiffType> DiffType(publicOptionName("DiffType"), QXOptDiffType::Auto,
                                              {{QXOptDiffType::Auto, "Auto"},
                                               {QXOptDiffType::Numerical, "Numerical"},
                                               {QXOptDiffType::Framed, "Framed"}});
// Zero is the default and means no limit, so code that reads this value must test for 0 before
// using it as a count. TimeLimit follows the same convention.
const HalfOpenRange<unsigned int> MaximumIterations(pub("MaximumIterations"), 0u, 0u, kUintMax);
const HalfOpenRange<unsigned int> TimeLimit(pub("TimeLimit"), 0u, 0u, kUintMax);
const tbo::Option<bool> VerboseOutput(publicOptionName("VerboseOutput"), false);
const tbo::OptionAutoBool RestoreAnalyticResponses(publicOptionName("RestoreAnalyticResponses"),
                                                   tbo::OptionAutoBool::Auto, tbo::strAuto());
const tbo::OptionEnum<QXLogLevel> LogLevel(publicOptionName("LogLevel"), QXLogLevel::Info,
                                           {{QXLogLevel::Debug, "Debug"},
                                            {QXLogLevel::Info, "Info"},
                                            {QXLogLevel::Warn, "Warn"},
                                            {QXLogLevel::Error, "Error"},
                                            {QXLogLevel::Fatal, "Fatal"}});
// The default 0 lies below the lower bound 1 on purpose: it means that the thread count is derived
// from the environment. According to the help text, OMP_NUM_THREADS=16 would then give 8 threads.
const HalfOpenRange<unsigned int> MaxParallel(pub("MaxParallel"), 0u, 1u, 513u);
// Signed, unlike MaximumIterations, so the upper bound is the largest 32-bit signed integer and
// the lower bound has to exclude negative values explicitly.
const ClosedRange<int> MaximumExpensiveIterations(pub("MaximumExpensiveIterations"), 0, 0, 2147483647);
// Zero leaves the batch size to the optimizer, so it must not be used directly as a divisor or a
// loop step.
const HalfOpenRange<unsigned int> BatchSize(pub("BatchSize"), 0u, 0u, 65537u);
const HalfOpenRange<unsigned int> ResponsesScalability(pub("ResponsesScalability"), 1u, 1u, 513u);
// The default is an automatic value carrying NaN, which keeps "Auto" distinct from an explicit 0.
// The difference matters for expensive problems, where the help text gives the two settings
// different behavior.
const AutoDouble GlobalPhaseIntensity(pub("GlobalPhaseIntensity"), tbo::autoValue(kNaN), 0.0, 1.0);
const tbo::OptionEnum<QXOptOptimalSetType> OptimalSetType(publicOptionName("OptimalSetType"), QXOptOptimalSetType::Auto,
                                                          {{QXOptOptimalSetType::Auto, "Auto"},
                                                           {QXOptOptimalSetType::Extended, "Extended"},
                                                           {QXOptOptimalSetType::Strict, "Strict"}});
const ClosedRange<double> OptimalSetRigor(pub("OptimalSetRigor"), 0.1, 0.0, 1.0);
const tbo::OptionEnumVector<InternalTechnique> Techniques(techniques());
const tbo::OptionAutoBool Deterministic(publicOptionName("Deterministic"), tbo::OptionAutoBool::Auto, tbo::strAuto());
// The range starts at 1, so 0 is not a usable seed. The help text ties this value to the
// deterministic mode, so setting it has no effect when Deterministic is 'False'.
const HalfOpenRange<int> Seed(pub("Seed"), 100, 1, 2147483647);
const tbo::Option<bool> DetectNaNClusters(publicOptionName("DetectNaNClusters"), true);
const tbo::OptionEnum<QXLocalSearch> LocalSearch(publicOptionName("LocalSearch"), QXLocalSearch::Disabled,
                                                 {{QXLocalSearch::Disabled, "Disabled"},
                                                  {QXLocalSearch::Forced, "Forced"}});

// From here on the options use the internal prefix and are not listed by describeOptions(). The
// NaN default lies outside any range, since comparisons with NaN are false, and so marks a level
// that was not given.
const HalfOpenRange<double> ContourLevel(internal("ContourLevel"), kNaN, -kFloatMax, kFloatMax);
const HalfOpenRange<unsigned int> DesignPointsCount(internal("DesignPointsCount"), 0u, 0u, 2147483647u);
// The default -1 is below the lower bound 0, so it can be told apart from an explicit cache size
// of 0.
const HalfOpenRange<int> ForcedCacheSize(internal("ForcedCacheSize"), -1, 0, 2147483647);
const HalfOpenRange<unsigned int> MaximumExternalIterations(internal("MaximumExternalIterations"), 0u, 0u, 2147483647u);
// The upper bound is infinity, so any finite threshold from 0 upward fits the range.
const HalfOpenRange<double> RestoreAnalyticResponsesThreshold(internal("RestoreAnalyticResponsesThreshold"), 1.0, 0.0,
                                                              std::numeric_limits<double>::infinity());
// The word list is fetched from another module while static initialization is running, so that
// function must not depend on a namespace-scope object of its own file having been constructed
// already.
const tbo::OptionEnum<ResultSubset> EvaluateResultSubset(internalOptionName("EvaluateResultSubset"),
                                                         ResultSubset::Optimal, qv::k4core::qxdoe::resultSubsetWords());
// As with MaxParallel, the default 0 sits below the lower bound 1 and is therefore separate from
// every explicit thread count.
const HalfOpenRange<unsigned int> MaxNestedParallel(internal("MaxNestedParallel"), 0u, 1u, 32u);
const HalfOpenRange<unsigned int> WatcherCallGap(internal("WatcherCallGap"), 500u, 0u, kUintMax);
const tbo::Option<bool> ExposeAnalyticCache(internalOptionName("ExposeAnalyticCache"), false);
const tbo::Option<bool> PreprocessLinearResponses(internalOptionName("PreprocessLinearResponses"), true);
const tbo::Option<bool> NormalizeInputs(internalOptionName("NormalizeInputs"), false);
// The full path is written out because it lies under a different root, and internalOptionName()
// would put "/QXOpt/" in front of it.
const tbo::Option<std::string> StochasticProblemType("/OptimizationManager/stochastic_problem_type", std::string());

// Hints start here. This one goes through optHint() and so has one name, "@QXOpt/ConstraintAlpha".
// The bounds 0.0001 and 0.9999 keep the value strictly between 0 and 1 even though both ends
// belong to the range.
const ClosedRange<double> ConstraintAlpha(optHint("ConstraintAlpha"), 0.5, 0.0001, 0.9999);
const tbo::OptionEnum<ConstraintsType> ConstraintType("@QXOpt/ConstraintType", ConstraintsType::ExpectationConstraint,
                                                      {{ConstraintsType::ExpectationConstraint,
                                                        "ExpectationConstraint"},
                                                       {ConstraintsType::ChanceConstraint, "ChanceConstraint"}});
// The option has the same name as its enum type, so the type is written with details:: to keep the
// two apart. LinearityType and VariableType need the same care.
const tbo::OptionEnum<details::EvaluationCostType> EvaluationCostType(
    "@QXOpt/EvaluationCostType", details::EvaluationCostType::Cheap,
    {{details::EvaluationCostType::Cheap, "Cheap"}, {details::EvaluationCostType::Expensive, "Expensive"}});
const tbo::OptionEnum<details::LinearityType> LinearityType("@QXOpt/LinearityType", details::LinearityType::Generic,
                                                            {{details::LinearityType::Linear, "Linear"},
                                                             {details::LinearityType::Quadratic, "Quadratic"},
                                                             {details::LinearityType::Generic, "Generic"}});
const tbo::OptionVector<double> LinearParameterVector("@QXOpt/LinearParameterVector", "[]");
// The default is the word "Auto" while the bounds are numbers, so a reader has to handle a string
// value before treating the setting as a count from 0 to 65535.
const tbo::OptionAutoRangedUnsigned EvaluationLimit(hint("EvaluationLimit"), tbo::OptionValue(std::string("Auto")), 0u,
                                                    65535u);
const tbo::OptionAutoRangedUnsigned ExpensiveEvaluations(hint("ExpensiveEvaluations"),
                                                         tbo::OptionValue(std::string("Auto")), 0u, 65535u);
// NaN stands for no fixed value. Zero could not play that part, because a variable may well be
// fixed at 0.
const tbo::Option<double> FixedValue(hint("FixedValue"), kNaN);
const BlackboxDouble NoiseLevel(hint("NoiseLevel"), tbo::OptionValue(0.0), 0.0, kFloatMax);
const tbo::OptionEnum<ObjectiveKind> ObjectiveType(hint("ObjectiveType"), ObjectiveKind::Auto,
                                                   {{ObjectiveKind::Auto, "Auto"},
                                                    {ObjectiveKind::Minimize, "Minimize"},
                                                    {ObjectiveKind::Maximize, "Maximize"},
                                                    {ObjectiveKind::Evaluate, "Evaluate"},
                                                    {ObjectiveKind::Adaptive, "Adaptive"},
                                                    {ObjectiveKind::Payload, "Payload"}});
// Automatic unless set. The largest finite single precision number serves as the upper bound,
// although the value itself is a double; Tolerance uses the same limits.
const AutoDouble Resolution(hint("Resolution"), tbo::autoValue(kNaN), 0.0, kFloatMax);
const AutoDouble Tolerance(hint("Tolerance"), tbo::autoValue(kNaN), 0.0, kFloatMax);
const tbo::OptionEnum<details::VariableType> VariableType(hint("VariableType"), details::VariableType::Continuous,
                                                          {{details::VariableType::Continuous, "Continuous"},
                                                           {details::VariableType::Integer, "Integer"},
                                                           {details::VariableType::Stepped, "Stepped"},
                                                           {details::VariableType::Discrete, "Discrete"},
                                                           {details::VariableType::Categorical, "Categorical"}});

}  // namespace option

namespace {

using Table = std::map<std::string, tbo::OptionDescription>;

// Stores one help entry under the public name, so "Seed" is filed as "QXOpt/Seed". The name is
// passed separately and not compared with the option's own, so the two must be kept equal by hand.
// A repeated name replaces the earlier entry without notice.
template <class O>
void row(Table& table, const char* name, const O& option, const std::string& help) {
  // The description begins with the help text alone, and describeOption() then receives it
  // together with the option, whose static type O selects the matching overload or instantiation.
  table[publicOptionName(name)] = tbo::describeOption(tbo::OptionDescription(help), option);
}

// Describes the one option that holds a list of enumerated values, without going through
// describeOption(). The type and the values are filled in only if the constructor left them empty,
// so anything already present is kept.
tbo::OptionDescription describeTechniques(const char* help) {
  tbo::OptionDescription d(help);
  if (d.type.empty()) d.type = "Vector of enumerated values";
  // The permitted values are read from the option itself, so a technique added to techniques()
  // shows up in the help without a change here.
  if (d.values.empty())
    for (const auto& w : option::Techniques.words()) d.values.push_back(w.first);
  return d;
}

}  // namespace

// Builds a new table on each call and returns it by value, so callers may modify their copy. The
// map sorts by full name, so the order of the rows below does not affect the result. A new public
// option needs its own row here, because nothing registers it automatically.
Table describeOptions() {
  using namespace option;
  // A std::string and not a plain literal, so that the + operators in the longer help texts
  // concatenate strings. Adding two character pointers would not compile.
  const std::string q = "\"";
  Table t;
  row(t, "GradientTolerance", GradientTolerance, "Set gradient threshold.");
  row(t, "AbsoluteGradientTolerance", AbsoluteGradientTolerance, "Use absolute magnitude for gradient tolerance.");
  row(t, "EnsureFeasibility", EnsureFeasibility, "Require optimizer to stay within the feasible domain.");
  // The help text gives smallest useful values that depend on the gradient type, while the
  // option's own lower bound is 0, which is needed to let users switch the criterion off.
  row(t, "CoordinateTolerance", CoordinateTolerance,
      "Set relative consecutive coordinate change threshold. Minimum depends on the gradient type selected by "
      "QXOpt/DiffType and is equal to 10000 * dbleps for numerical and 0.1 * fleps for framed gradients (dbleps is "
      "the double epsilon, fleps is the float epsilon). If set to 0, the coordinate change criterion is not used.");
  row(t, "ObjectiveTolerance", ObjectiveTolerance,
      "Set threshold for relative consecutive change of objective functions. Minimum and default depend on problem "
      "type and are equal 0.1 * fleps if analytical gradients are available and 10000 * dbleps if not (fleps is the "
      "float epsilon, dbleps is the double epsilon). If set to 0, the objective change criterion is not used.");
  row(t, "ConstraintsTolerance", ConstraintsTolerance, "Set required relative precision of constraints satisfaction.");
  row(t, "MOPIsGlobal", MOPIsGlobal, "Set multi-objective optimization mode.");
  row(t, "FrontDensity", FrontDensity, "Approximate number of Pareto optimal solutions to be generated.");
  row(t, "NumDiffStepSize", NumDiffStepSize, "Numerical differentiation step.");
  row(t, "RobustObjectiveTolerance", RobustObjectiveTolerance,
      "Set objective value relative error threshold for robust optimization.");
  row(t, "RobustConstraintsTolerance", RobustConstraintsTolerance,
      "Set constraints violation relative error threshold for robust optimization.");
  row(t, "RobustGradientTolerance", RobustGradientTolerance,
      "Set gradient threshold for robust optimization. If set to 0, this criterion is not used.");
  row(t, "ObjectivesSmoothness", ObjectivesSmoothness, "Set assumed smoothness of objective functions.");
  row(t, "ConstraintsSmoothness", ConstraintsSmoothness, "Set assumed smoothness of constraint functions.");
  row(t, "DiffScheme", DiffScheme, "Set differentiation scheme order.");
  row(t, "DiffType", DiffType, "Set strategy for estimating derivatives.");
  row(t, "MaximumIterations", MaximumIterations,
      "Maximum evaluations for constraints and objective functions. Use 0 for no limit.");
  row(t, "TimeLimit", TimeLimit, "Optimization time limit. Use 0 for no limit.");
  row(t, "VerboseOutput", VerboseOutput, "Turn on/off trace level logging of optimization process.");
  row(t, "RestoreAnalyticResponses", RestoreAnalyticResponses,
      "Restore analytic forms of problem objectives and constraints hinted as linear or quadratic, so they are "
      "evaluated internally by the solver.");
  row(t, "LogLevel", LogLevel, "Set minimum log level.");
  // Adjacent literals are joined by the compiler before any + is evaluated, so q is needed only
  // where a quotation mark is spliced in.
  row(t, "MaxParallel", MaxParallel,
      "Sets the maximum number of threads the solver is allowed to create. Default setting (0) uses the half of the "
      "value given by the " +
          q + "OMP_NUM_THREADS" + q +
          " environment variable, which by default is equal to the number of virtual processors, including "
          "hyperthreading CPUs. Other values set the thread limit explicitly.");
  row(t, "MaximumExpensiveIterations", MaximumExpensiveIterations,
      "Maximum number of expensive function evaluation calls. Use 0 for no limit.");
  row(t, "BatchSize", BatchSize,
      "Maximum number of points in a batch. Default is 0, that let the optimizer decide the batch size.");
  row(t, "ResponsesScalability", ResponsesScalability,
      "Changes the computational model used by some methods (mainly SBO and RDO). Specifies how many responses can "
      "be evaluated in parallel for the same time which is required to evaluate a single response (the "
      "parallelization ratio). When possible, optimizer also adjusts the evaluation batch size to be a multiple of "
      "this option's value.");
  row(t, "GlobalPhaseIntensity", GlobalPhaseIntensity,
      "Configures global searching algorithms. This option has different meaning for expensive and non-expensive "
      "optimization problems. For non-expensive problems " +
          q + "Auto" + q +
          " (default) and zero value disable global search completely. Any positive value (greater than or equal to "
          "0.01) enables global search and also sets algorithm complexity. Lesser values (close to zero) are "
          "suitable for " +
          q + "almost unimodal" + q +
          " problems in which multi-modality is not severe and simplest methods should work. Greater values (close "
          "to 1) may be used in hard to solve multi-modal cases; such setting results in using most complex and "
          "time-consuming global algorithms. For expensive problems, any positive value (greater than or equal to "
          "0.01) enables general SBO framework that takes into account both predicted values and error estimations "
          "of constructed surrogate models. The higher is the value of the option, the more intensive exploration "
          "and the more accurate optimization of internal criterion are. If " +
          q + "Auto" + q +
          " (default) is set, optimizer determines the suitable value of the option based on provided number of "
          "expensive iterations and problem dimensionality. Zero value turns on facilitated version of SBO that does "
          "not consider error estimations of surrogate models.");
  row(t, "OptimalSetType", OptimalSetType, "Types of points to include in the result data set.");
  row(t, "OptimalSetRigor", OptimalSetRigor,
      "Set the degree of constraints violation allowed for the points in the extended result data set.");
  // Written directly instead of through row(), because the description comes from
  // describeTechniques(). The key still uses publicOptionName(), so it sorts and looks up like the
  // others.
  t[publicOptionName("Techniques")] = describeTechniques("Set list of requested techniques.");
  row(t, "Deterministic", Deterministic,
      "Require optimization process to be reproducible. If 'True' then in randomized routines the optimizer uses a "
      "fixed seed specified by the 'Seed' option. If 'False' then the optimizer is seeded randomly. If 'Auto' then "
      "the problem description is used as a seed. Pure deterministic optimization routines (e.g. non-global "
      "gradient methods) are not affected by this option.");
  row(t, "Seed", Seed, "Fixed seed for pseudorandom algorithms used in optimization in the deterministic mode.");
  row(t, "DetectNaNClusters", DetectNaNClusters,
      "When receiving NaN values for some response, assume that the response function has certain undefined "
      "regions, and try to detect and avoid these regions. If disabled, treat NaN response values as independent "
      "evaluation failures.");
  row(t, "LocalSearch", LocalSearch, "Switch the local search mode in surrogate-based optimization.");
  return t;
}

// Looks up the display text by the enum's numeric value, so the array must follow the order of
// VariableType, starting from 0. For example, value 2 gives "Stepped". Values outside 0 to 4 give
// an empty string.
std::string variableTypeText(details::VariableType type) {
  static const char* const texts[] = {"Continuous", "Integer", "Stepped", "Discrete", "Categorical"};
  // The conversion to unsigned turns a negative value into a very large one, so the single test v
  // < 5 guards both ends of the array.
  const unsigned v = static_cast<unsigned>(type);
  return v < 5 ? texts[v] : std::string();
}

// Lower-case counterpart of variableTypeText(), with the same index rule: value 1 gives "integer".
// Continuous, at index 0, maps to an empty string, so an empty result can mean either a continuous
// variable or an unknown value, and callers cannot tell the two apart from it.
std::string variableTypeWord(details::VariableType type) {
  static const char* const words[] = {"", "integer", "stepped", "discrete", "categorical"};
  const unsigned v = static_cast<unsigned>(type);
  return v < 5 ? words[v] : std::string();
}

}  // namespace qxopt
}  // namespace k4core
}  // namespace qv
