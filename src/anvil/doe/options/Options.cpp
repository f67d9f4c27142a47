/*
 * Defines the option objects of the design-of-experiments tool and builds the table that describes
 * the public ones to users. Each object fixes a key, a default and, where it has them, limits or
 * words. Keys starting with "QXDOE/" are public and those starting with "/QXDOE/" internal, and a
 * public option and its internal counterpart are separate objects that may differ in default and
 * limits. The objects are built at program start in the order they are written, which matters
 * because some take their words from the technique option. The description table is assembled on
 * request from these objects and the help texts, and a technique's type number is turned into its
 * word with the same word list.
 */
#include "anvil/doe/options/Options.h"

#include <cmath>
#include <limits>

namespace qv {
namespace k4core {
namespace qxdoe {

// Only the description table uses this prefix; the option objects spell out their keys in full, so
// a change here must be made in them too.
const char* const kPrefix = "QXDOE/";

namespace {

using TechniqueWords = DoEOptionEnum<TechniqueType>::Enumerators;

// The order is that of the words, not of the numbers: Adaptive is 8 but follows OrthogonalArray,
// which is 13. Look entries up by value, never by position.
TechniqueWords techniqueWords() {
  using T = TechniqueType;
  return {{T::Auto, "Auto"},
          {T::FullFactorial, "FullFactorial"},
          {T::LHS, "LHS"},
          {T::OLHS, "OLHS"},
          {T::RandomSeq, "RandomSeq"},
          {T::HaltonSeq, "HaltonSeq"},
          {T::SobolSeq, "SobolSeq"},
          {T::FaureSeq, "FaureSeq"},
          {T::OptimalDesign, "OptimalDesign"},
          {T::ParametricStudy, "ParametricStudy"},
          {T::BoxBehnken, "BoxBehnken"},
          {T::FractionalFactorial, "FractionalFactorial"},
          {T::OrthogonalArray, "OrthogonalArray"},
          {T::Adaptive, "Adaptive"},
          {T::AdaptiveDesign, "AdaptiveDesign"},
          {T::ISE, "ISE"},
          {T::Diagonal, "Diagonal"}};
}

// The techniques that may build the initial sample of an adaptive design, with the words
// of the technique option.
TechniqueWords initialTechniqueWords(const DoEOptionEnum<TechniqueType>& technique) {
  using T = TechniqueType;
  // Leaves out Auto, both adaptive techniques, FractionalFactorial, OrthogonalArray, ISE and
  // Diagonal. Taking each word from the technique option keeps the spelling the same in both
  // options.
  TechniqueWords out;
  for (T t : {T::FullFactorial, T::LHS, T::OLHS, T::RandomSeq, T::HaltonSeq, T::SobolSeq, T::FaureSeq, T::OptimalDesign,
              T::ParametricStudy, T::BoxBehnken})
    out.emplace_back(t, technique.getEnumeratorName(t));
  return out;
}

// The numbers rise with severity, from Debug at 0 to Fatal at 4.
DoEOptionEnum<LogLevel>::Enumerators logLevelWords() {
  return {{LogLevel::Debug, "Debug"},
          {LogLevel::Info, "Info"},
          {LogLevel::Warn, "Warn"},
          {LogLevel::Error, "Error"},
          {LogLevel::Fatal, "Fatal"}};
}

// One function serves both criterion objects below, so they accept the same words.
DoEOptionEnum<OlhsCriterion>::Enumerators olhsCriterionWords() {
  return {{OlhsCriterion::PhiP, "PhiP"},
          {OlhsCriterion::PotentialEnergy, "PotentialEnergy"},
          {OlhsCriterion::MinimaxInterpoint, "MinimaxInterpoint"},
          {OlhsCriterion::Discrepancy, "Discrepancy"}};
}

// Used by the public and the internal criterion option, which therefore cannot drift apart in
// their words.
DoEOptionEnum<AdaptiveCriterion>::Enumerators adaptiveCriterionWords() {
  return {{AdaptiveCriterion::Auto, "Auto"},
          {AdaptiveCriterion::Uniform, "Uniform"},
          {AdaptiveCriterion::MaximumVariance, "MaximumVariance"},
          {AdaptiveCriterion::IntegratedMseGainMaxVar, "IntegratedMseGainMaxVar"}};
}

// The greatest 32-bit unsigned value, 2^32 - 1, used as the upper limit where no tighter one
// applies.
const unsigned int kUintMax = 4294967295u;
// The largest finite single-precision value, held as a double.
const double kFloatMax = 3.4028234663852886e38;
// The double-precision machine epsilon, 2^-52. As a lower limit it keeps a relative threshold
// above the rounding error of a double.
const double kEpsilon = 2.220446049250313e-16;
// Stands for "not set" in the options that use it. It compares unequal to everything, itself
// included, so it has to be detected with an isnan test and not with ==.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

namespace option {

using B = opt::OptionAutoBool;
using Names = std::vector<std::string>;

// General options. The technique option comes first: the initial-technique options take
// their words from it.
const DoEOptionEnum<TechniqueType> Technique("QXDOE/Technique", TechniqueType::Auto, techniqueWords());
// The arguments after the names are the default, the lower limit and the upper limit, here 100, 1
// and 2147483647. The other ranged options follow the same order.
const HalfOpenRange<unsigned int> Seed(Names{"QXDOE/Seed"}, 100u, 1u, 2147483647u);
// Differs from the public seed in more than the slash: the default is 0 instead of 100, and no
// limits are given.
const opt::Option<unsigned int> InternalSeed("/QXDOE/Seed", 0u);
const opt::Option<bool> Deterministic("QXDOE/Deterministic", false);
const opt::Option<bool> Normalize("QXDOE/Normalize", true);
const opt::Option<bool> InternalNormalizeInputs("/QXDOE/NormalizeInputs", true);
const DoEOptionEnum<LogLevel> LogLevelOption("QXDOE/LogLevel", LogLevel::Info, logLevelWords());
// The default 0 lies below the lower limit 1, so a default must not be assumed to fall within an
// option's own limits. InternalMaxNestedParallel is set up the same way.
const HalfOpenRange<unsigned int> MaxParallel(Names{"QXDOE/MaxParallel"}, 0u, 1u, 513u);
const HalfOpenRange<unsigned int> InternalMaxNestedParallel(Names{"/QXDOE/MaxNestedParallel"}, 0u, 1u, 32u);
// Unlike the two thread counts above, the default 1 is itself the lower limit: one response at a
// time.
const HalfOpenRange<unsigned int> ResponsesScalability(Names{"QXDOE/ResponsesScalability"}, 1u, 1u, 513u);
const HalfOpenRange<unsigned int> InternalTimeLimit(Names{"/QXDOE/TimeLimit"}, 0u, 0u, kUintMax);
const HalfOpenRange<double> InternalMinimumWorkingInterval(Names{"/QXDOE/MinimumWorkingInterval"}, 1.0, 0.0, 3600.0);
const opt::OptionVector<double> InternalParallelizationPenalty("/QXDOE/ParallelizationPenalty", "[]");
const HalfOpenRange<unsigned int> InternalBatchSize(Names{"/QXDOE/BatchSize"}, 0u, 0u, 65537u);
// This object and the next share one key, so a single stored value answers both. Their defaults
// must stay equal for an absent key to read the same through either.
const opt::Option<bool> InternalSuppressResultWarning("/QXDOE/SuppressResultWarning", false);
const opt::Option<bool> InternalSuppressResultWarning2("/QXDOE/SuppressResultWarning", false);
const DoEOptionEnum<ResultSubset> InternalEvaluateResultSubset("/QXDOE/EvaluateResultSubset", ResultSubset::All,
                                                               resultSubsetWords());
// Two keys lead to this option, and either may carry the list. The description table mentions only
// the first.
const OptionCategoricalVariables CategoricalVariables(Names{"QXDOE/CategoricalVariables",
                                                            "QXDOE/OptimalDesign/CategoricalVariables"},
                                                      "[]");
// Has a single key, without the OptimalDesign alternative of the public option.
const OptionCategoricalVariables InternalCategoricalVariables(Names{"/QXDOE/CategoricalVariables"}, "[]");
// The default names no kinds. The two objects with this key need the same default, or an absent
// key would read differently through each.
const VariableTypesOption InternalVariablesType("/QXDOE/VariablesType", "[ ]");
const VariableTypesOption InternalVariablesType2("/QXDOE/VariablesType", "[ ]");

// Sequences.
const HalfOpenRange<unsigned int> Sequential_Skip(Names{"QXDOE/Sequential/Skip"}, 0u, 0u, 65536u);
// The key ends in a lower-case "skip" while the public one has "Skip", and no limits are given
// here; only the public option has the upper limit 65536.
const opt::Option<unsigned int> InternalSequential_skip("/QXDOE/Sequential/skip", 0u);
const HalfOpenRange<unsigned int> Sequential_Leap(Names{"QXDOE/Sequential/Leap"}, 0u, 0u, 65536u);
// Follows the same pattern as the internal skip: lower-case tail and no limits.
const opt::Option<unsigned int> InternalSequential_leap("/QXDOE/Sequential/leap", 0u);

// Optimised Latin hypercube and Latin hypercube.
const HalfOpenRange<unsigned int> OLHS_Iterations(Names{"QXDOE/OLHS/Iterations"}, 300u, 2u, 65536u);
// Wider than the public option: the lower limit is 1 instead of 2 and the upper one is 2^32 - 1
// instead of 65536. The default of 300 is the same.
const HalfOpenRange<unsigned int> InternalOLHS_iterations(Names{"/QXDOE/OLHS/iterations"}, 300u, 1u, kUintMax);
const DoEOptionEnum<OlhsCriterion> InternalOLHS_Criterion("/QXDOE/OLHS/Criterion", OlhsCriterion::PhiP,
                                                          olhsCriterionWords());
const DoEOptionEnum<OlhsCriterion> InternalOLHS_Criterion2("/QXDOE/OLHS/Criterion", OlhsCriterion::PhiP,
                                                           olhsCriterionWords());
// The default and both limits are repeated in the next object, which has the same key; change the
// two together.
const HalfOpenRange<unsigned int> InternalOLHS_PhiP(Names{"/QXDOE/OLHS/PhiP"}, 50u, 1u, 1024u);
const HalfOpenRange<unsigned int> InternalOLHS_PhiP2(Names{"/QXDOE/OLHS/PhiP"}, 50u, 1u, 1024u);
const HalfOpenRange<unsigned int> InternalOLHS_InitialTrials(Names{"/QXDOE/OLHS/InitialTrials"}, 1000u, 1u, kUintMax);
const opt::Option<bool> InternalOLHS_PairwiseOptimization("/QXDOE/OLHS/PairwiseOptimization", true);
// The only one of these OLHS counts whose lower limit is 0.
const HalfOpenRange<unsigned int> InternalOLHS_StepsPerIteration(Names{"/QXDOE/OLHS/StepsPerIteration"}, 3u, 0u,
                                                                 kUintMax);
// Has a third state besides on and off. A reader has to resolve Auto itself before treating the
// value as a bool.
const opt::OptionAutoBool InternalLHS_smooth("/QXDOE/LHS/smooth", B::Auto, opt::strAuto());

// Box-Behnken and fractional factorial designs.
const opt::Option<bool> BoxBehnken_isFull("QXDOE/BoxBehnken/isFull", false);
const opt::Option<bool> InternalBoxBehnken_isFull("/QXDOE/BoxBehnken/isFull", false);
const opt::Option<std::string> FractionalFactorial_GeneratingString("QXDOE/FractionalFactorial/GeneratingString",
                                                                    std::string());
// A list of variable indices counted from 0. Nothing here ties them to the number of variables, so
// they need checking where the design's dimension is known.
const opt::OptionVector<unsigned int> FractionalFactorial_MainFactors("QXDOE/FractionalFactorial/MainFactors", "[]");

// Orthogonal arrays.
const DoEOptionEnum<ArrayRequirements> OrthogonalArray_ArrayType("QXDOE/OrthogonalArray/ArrayType",
                                                                 ArrayRequirements::Balanced,
                                                                 {{ArrayRequirements::Irregular, "Irregular"},
                                                                  {ArrayRequirements::Balanced, "Balanced"},
                                                                  {ArrayRequirements::Orthogonal, "Orthogonal"}});
const opt::OptionAutoBool InternalOrthogonalArray_ComplementFullFactorial(
    "/QXDOE/OrthogonalArray/ComplementFullFactorial", B::Auto, opt::strAuto());
// Given only a key and an empty default. The bounds on a level count, at least 2 and at most
// 65534, appear in the help text and not in this object.
const opt::OptionVector<unsigned int> OrthogonalArray_LevelsNumber("QXDOE/OrthogonalArray/LevelsNumber", "[]");
// Registered under its internal name only; the public option table describes it under
// "QXDOE/OrthogonalArray/MaxIterations".
const HalfOpenRange<unsigned int> InternalOrthogonalArray_MaxIterations(Names{"/QXDOE/OrthogonalArray/MaxIterations"},
                                                                        10u, 1u, 1000u);
// The default is the word "Auto", not a number, so a reader must handle both forms. The limits 1
// and 65535 concern the numeric form.
const opt::OptionAutoRangedUnsigned OrthogonalArray_MultistartIterations(
    Names{"QXDOE/OrthogonalArray/MultistartIterations"}, opt::OptionValue(std::string("Auto")), 1u, 65535u);
const opt::OptionAutoRangedUnsigned InternalOrthogonalArray_RerollAttempts(
    Names{"/QXDOE/OrthogonalArray/RerollAttempts"}, opt::OptionValue(std::string("Auto")), 1u, 65535u);

// Optimal designs.
const DoEOptionEnum<OptimalityType> OptimalDesign_Type("QXDOE/OptimalDesign/Type", OptimalityType::D,
                                                       {{OptimalityType::D, "D"}, {OptimalityType::I, "I"}});
// The values add up as sets of terms: Linear is 3, Interaction adds 4 to make 7, PureQuadratic
// adds 8 to make 11, and Quadratic has both for 15. A new model should keep to these bits.
const DoEOptionEnum<OptimalDesignModel> OptimalDesign_Model("QXDOE/OptimalDesign/Model", OptimalDesignModel::Linear,
                                                            {{OptimalDesignModel::Linear, "Linear"},
                                                             {OptimalDesignModel::Interaction, "Interaction"},
                                                             {OptimalDesignModel::Quadratic, "Quadratic"},
                                                             {OptimalDesignModel::PureQuadratic, "PureQuadratic"}});
const HalfOpenRange<unsigned int> OptimalDesign_Tries(Names{"QXDOE/OptimalDesign/Tries"}, 1u, 1u, kUintMax);
const HalfOpenRange<unsigned int> InternalOptimalDesign_MaxIter(Names{"/QXDOE/OptimalDesign/MaxIter"}, 10u, 1u,
                                                                kUintMax);
// The lower limit is 1024, so small candidate counts that the other optimal design limits would
// admit are refused; the default is 32768.
const HalfOpenRange<unsigned int> InternalOptimalDesign_MaxCandidates(Names{"/QXDOE/OptimalDesign/MaxCandidates"},
                                                                      32768u, 1024u, kUintMax);

// Adaptive designs.
const HalfOpenRange<unsigned int> Adaptive_InitialCount(Names{"QXDOE/Adaptive/InitialCount"}, 0u, 0u, 2147483647u);
// Same default as the public option but no limits, and this holds for the internal step and
// training counts below as well.
const opt::Option<unsigned int> InternalAdaptive_InitialCount("/QXDOE/Adaptive/InitialCount", 0u);
const HalfOpenRange<unsigned int> Adaptive_OneStepCount(Names{"QXDOE/Adaptive/OneStepCount"}, 0u, 0u, 2147483647u);
const opt::Option<unsigned int> InternalAdaptive_OneStepCount("/QXDOE/Adaptive/OneStepCount", 0u);
const HalfOpenRange<unsigned int> Adaptive_TrainIterations(Names{"QXDOE/Adaptive/TrainIterations"}, 1u, 1u,
                                                           2147483647u);
const opt::Option<unsigned int> InternalAdaptive_TrainIterations("/QXDOE/Adaptive/TrainIterations", 1u);
const DoEOptionEnum<AdaptiveCriterion> Adaptive_Criterion("QXDOE/Adaptive/Criterion", AdaptiveCriterion::Auto,
                                                          adaptiveCriterionWords());
const DoEOptionEnum<AdaptiveCriterion> InternalAdaptive_Criterion("/QXDOE/Adaptive/Criterion", AdaptiveCriterion::Auto,
                                                                  adaptiveCriterionWords());
// Safe to build here only because Technique is defined earlier in the same source, and such
// objects are constructed in order of definition. Moving this above it would read words from an
// object not yet constructed. The default OLHS must remain in the reduced word list.
const DoEOptionEnum<TechniqueType> Adaptive_InitialDoeTechnique("QXDOE/Adaptive/InitialDoeTechnique",
                                                                TechniqueType::OLHS, initialTechniqueWords(Technique));
const DoEOptionEnum<TechniqueType> InternalAdaptive_InitialDoeTechnique("/QXDOE/Adaptive/InitialDoeTechnique",
                                                                        TechniqueType::OLHS,
                                                                        initialTechniqueWords(Technique));
const opt::Option<bool> Adaptive_InternalValidation("QXDOE/Adaptive/InternalValidation", false);
const opt::Option<bool> InternalAdaptive_InternalValidation("/QXDOE/Adaptive/InternalValidation", false);
const opt::Option<bool> Adaptive_ExactFitRequired("QXDOE/Adaptive/ExactFitRequired", false);
const opt::Option<bool> InternalAdaptive_ExactFitRequired("/QXDOE/Adaptive/ExactFitRequired", false);
// Closed at both ends: the help text offers 1 to 5, and 5 has to be accepted.
const ClosedRange<unsigned int> Adaptive_Accelerator(Names{"QXDOE/Adaptive/Accelerator"}, 1u, 1u, 5u);
const opt::Option<unsigned int> InternalAdaptive_Accelerator("/QXDOE/Adaptive/Accelerator", 1u);
// The default 0 is below the lower limit and means an automatic count. By the formula in the help
// text, 10 variables give 500 + 1000 = 1500 evaluations, and from 25 variables on the count stays
// at 3000.
const HalfOpenRange<unsigned int> Adaptive_AnnealingCount(Names{"QXDOE/Adaptive/AnnealingCount"}, 0u, 1u, 2147483647u);
const opt::Option<unsigned int> InternalAdaptive_AnnealingCount("/QXDOE/Adaptive/AnnealingCount", 0u);
const HalfOpenRange<double> Adaptive_AcceptableQualityLevel(Names{"QXDOE/Adaptive/AcceptableQualityLevel"}, 0.0, 0.0,
                                                            1.0);
const HalfOpenRange<double> InternalAdaptive_AcceptableQualityLevel(Names{"/QXDOE/Adaptive/AcceptableQualityLevel"},
                                                                    0.0, 0.0, 1.0);
// Its default of 0.8 is looser than the 0.0 of the acceptable level above. According to the help
// texts, this level ends the space-filling phase while the other ends the whole generation.
const LeftOpenRange<double> Adaptive_InitialModelQualityLevel(Names{"QXDOE/Adaptive/InitialModelQualityLevel"}, 0.8,
                                                              0.0, 1.0);
const LeftOpenRange<double> InternalAdaptive_InitialModelQualityLevel(Names{"/QXDOE/Adaptive/InitialModelQualityLevel"},
                                                                      0.8, 0.0, 1.0);
const HalfOpenRange<unsigned int> InternalAdaptive_ResponsesScalability(Names{"/QXDOE/Adaptive/ResponsesScalability"},
                                                                        1u, 1u, 513u);
const HalfOpenRange<unsigned int> InternalAdaptive_MaximalDiscreteRange(Names{"/QXDOE/Adaptive/MaximalDiscreteRange"},
                                                                        20u, 1u, 2147483647u);
// Shares its key and default with the next object, but only this one has limits, starting at the
// machine epsilon.
const HalfOpenRange<double> InternalAdaptive_MinTargetChange(Names{"/QXDOE/Adaptive/MinTargetChange"}, 1e-6, kEpsilon,
                                                             1.0);
const opt::Option<double> InternalAdaptive_MinTargetChange2("/QXDOE/Adaptive/MinTargetChange", 1e-6);
const HalfOpenRange<unsigned int> InternalAdaptive_TargetChangeCount(Names{"/QXDOE/Adaptive/TargetChangeCount"}, 0u, 0u,
                                                                     2147483647u);
// Same key as the object above but another default: when the key is absent, that one gives 0 and
// this one 1500. The object used for reading therefore matters.
const opt::Option<unsigned int> InternalAdaptive_TargetChangeCount2("/QXDOE/Adaptive/TargetChangeCount", 1500u);
const HalfOpenRange<unsigned int> InternalAdaptive_ReannealCount(Names{"/QXDOE/Adaptive/ReannealCount"}, 100u, 1u,
                                                                 2147483647u);
// Repeats the default 100 of the limited object above, so an absent key reads alike through both.
const opt::Option<unsigned int> InternalAdaptive_ReannealCount2("/QXDOE/Adaptive/ReannealCount", 100u);

// The "AdaptiveDesign" technique.
const AutoClosedDouble AdaptiveDesign_SearchIntensity(Names{"QXDOE/AdaptiveDesign/SearchIntensity"},
                                                      opt::autoValue(kNaN), 0.0, 1.0);
// The NaN default means that no level set is sought. The limits span the finite single-precision
// range, although the value is held as a double.
const HalfOpenRange<double> AdaptiveDesign_ContourLevel(Names{"QXDOE/AdaptiveDesign/ContourLevel"}, kNaN, -kFloatMax,
                                                        kFloatMax);
const opt::Option<bool> AdaptiveDesign_DetectNaNClusters("QXDOE/AdaptiveDesign/DetectNaNClusters", true);
// Signed, unlike the iteration count below, and limited to the non-negative values of an int. The
// default 0 means no limit on expensive calls.
const ClosedRange<int> AdaptiveDesign_MaximumExpensiveIterations(
    Names{"QXDOE/AdaptiveDesign/MaximumExpensiveIterations"}, 0, 0, 2147483647);
const HalfOpenRange<unsigned int> AdaptiveDesign_MaximumIterations(Names{"QXDOE/AdaptiveDesign/MaximumIterations"}, 0u,
                                                                   0u, kUintMax);
// Auto leaves the choice to the reader of the option, so an unset value must not be taken as
// false.
const opt::OptionAutoBool AdaptiveDesign_RestoreAnalyticResponses("QXDOE/AdaptiveDesign/RestoreAnalyticResponses",
                                                                  B::Auto, opt::strAuto());

}  // namespace option

namespace {

using Table = std::map<std::string, opt::OptionDescription>;

template <class O>
void row(Table& table, const char* tail, const O& option, const char* help) {
  // The key comes from the prefix and the tail, never from the option's own name, which is how an
  // internal option can be described under a public key. Assignment through the index operator
  // means that a repeated tail silently replaces the earlier row.
  table[std::string(kPrefix) + tail] = opt::describeOption(opt::OptionDescription(help), option);
}

void text(Table& table, const char* tail, const char* help) {
  // Stores the help alone. Since no option object is passed, a default, limits or words have to be
  // mentioned in the help text if users are to see them.
  table[std::string(kPrefix) + tail] = opt::OptionDescription(help);
}

}  // namespace

Table describeOptions() {
  using namespace option;
  // Built afresh for each call. The map sorts by key, so the order of the rows below has no effect
  // on the result.
  Table t;
  row(t, "Technique", Technique, "Specify the generation algorithm to use.");
  row(t, "Seed", Seed, "Fixed random seed for deterministic sample generation.");
  row(t, "Deterministic", Deterministic, "Require generation to be reproducible.");
  row(t, "Normalize", Normalize, "Enable or disable internal normalization of the design space.");
  row(t, "LogLevel", LogLevelOption, "Set minimum log level.");
  row(t, "MaxParallel", MaxParallel, "Set maximum of OpenMP threads.");
  row(t, "ResponsesScalability", ResponsesScalability,
      "Specifies how many responses can be evaluated in parallel for the same time which is required "
      "to evaluate a single response (the parallelization ratio). When possible, DoE adjusts the "
      "evaluation batch size to be a multiple of this option's value.");
  row(t, "Sequential/Skip", Sequential_Skip,
      "Skip elements at the beginning of sequence. May be combined with QXDoE/Sequential/Leap.");
  row(t, "Sequential/Leap", Sequential_Leap,
      "Sequence leap size. If combined with QXDoE/Sequential/Skip, the generator first skips points, "
      "then leaps the sequence.");
  row(t, "OLHS/Iterations", OLHS_Iterations, "Maximum number of optimization iterations in OLHS generation.");
  row(t, "Adaptive/InitialCount", Adaptive_InitialCount,
      "Size of initial sample. Can not be less than 2 * D + 3 (D is the input dimensionality), and "
      "can not be greater than the blackbox budget. Default (0) means the size will be automatically "
      "set equal to 2 * D + 3. Also, if the Full Factorial DoE is used, the lower limit naturally "
      "becomes power(2, D). As a consequence, to use Full Factorial DoE with D > 4, this option "
      "always has to be set manually in order to generate the sample properly.");
  row(t, "Adaptive/OneStepCount", Adaptive_OneStepCount,
      "Amount of points added to the sample on each adaptive DoE iteration.");
  row(t, "Adaptive/TrainIterations", Adaptive_TrainIterations,
      "Number of adaptive DoE iterations between rebuilds of approximation model.");
  row(t, "Adaptive/Criterion", Adaptive_Criterion, "Criterion (technique) for adaptive DoE algorithm.");
  row(t, "Adaptive/InitialDoeTechnique", Adaptive_InitialDoeTechnique,
      "DoE technique used to generate initial sample.");
  row(t, "Adaptive/InternalValidation", Adaptive_InternalValidation,
      "Enable or disable internal validation for approximations used by adaptive DoE.");
  row(t, "Adaptive/ExactFitRequired", Adaptive_ExactFitRequired, "Require exact fit for approximations.");
  row(t, "Adaptive/Accelerator", Adaptive_Accelerator,
      "Five-position switch to control the trade-off between speed and accuracy of approximations "
      "used by adaptive DoE. Possible values are from 1 (low speed, highest quality) to 5 (high "
      "speed, lower quality).");
  row(t, "Adaptive/AnnealingCount", Adaptive_AnnealingCount,
      "Number of criterion evaluations in simulated annealing procedure. Default (0) is an automatic "
      "estimate based on the design space dimensionality D, which sets the number of iterations equal "
      "to min(500 + D * 100, 3000).");
  row(t, "Adaptive/AcceptableQualityLevel", Adaptive_AcceptableQualityLevel,
      "Sets highest acceptable level of approximation RRMS error. DoE generation will stop as soon as "
      "the approximation error of the surrogate model becomes less or equal this value. Approximation "
      "error evaluated using leave-one-out internal validation procedure.");
  row(t, "Adaptive/InitialModelQualityLevel", Adaptive_InitialModelQualityLevel,
      "Sets minimal acceptable level of approximation model RRMS error. Until this error level is "
      "reached, the non-adaptive space filling mode is used.");
  // Only the words explain the format here. For example, [0, [1, 2], 3, [0.5]] gives variable 0
  // two categories and variable 3 a single one.
  text(t, "CategoricalVariables",
       "Describes categorical variables using a list in JSON format: [idx, [ctg, ctg, ...], ...], "
       "where idx is a zero-based index of the variable, and ctgs are category numbers (int or float "
       "only). Defaults to an empty list (no categorical variables defined).");
  // The tail is spelled "IsFull" while the option's key has "isFull". The table shows the tail's
  // spelling, so a lookup by the option's exact name needs to ignore case.
  row(t, "BoxBehnken/IsFull", BoxBehnken_isFull, "Generate full design for Box-Behnken technique.");
  text(t, "FractionalFactorial/GeneratingString",
       "Generating string of fractional factorial technique. It should contain n space separated words "
       "from Latin alphabet {a, b, ..., z, A, ..., Z}, where n is the number of factors.");
  row(t, "FractionalFactorial/MainFactors", FractionalFactorial_MainFactors,
      "Array for fractional factorial design main factors. 0-based indexes of variables that should "
      "be treated as main factors.");
  row(t, "OrthogonalArray/LevelsNumber", OrthogonalArray_LevelsNumber,
      "Array with the number of levels for each factor of the orthogonal array . It should contain "
      "the same number of elements as the number of factors. Each element should be an integer which "
      "is greater or equal than two. An element may not exceed 65534, the most levels a factor takes.");
  // Passes the internal object, since there is no public one; the row still gets the public key,
  // because only the tail decides it.
  row(t, "OrthogonalArray/MaxIterations", InternalOrthogonalArray_MaxIterations,
      "Maximum number of iterations per dimension for the orthogonal array search.");
  row(t, "OptimalDesign/Type", OptimalDesign_Type, "Sets optimality criterion.");
  row(t, "OptimalDesign/Model", OptimalDesign_Model, "The type of the regression model to optimize for.");
  row(t, "OptimalDesign/Tries", OptimalDesign_Tries, "Number of optimal design generation tries.");
  row(t, "AdaptiveDesign/SearchIntensity", AdaptiveDesign_SearchIntensity,
      "Configures intensity of internal routines which influence on quality of result.");
  row(t, "AdaptiveDesign/ContourLevel", AdaptiveDesign_ContourLevel,
      "When is not NaN switch on level set problem and set target value.");
  row(t, "AdaptiveDesign/DetectNaNClusters", AdaptiveDesign_DetectNaNClusters,
      "When receiving NaN values for some response, assume that the response function has certain "
      "undefined regions, and try to detect and avoid these regions. If disabled, treat NaN response "
      "values as independent evaluation failures.");
  row(t, "AdaptiveDesign/MaximumExpensiveIterations", AdaptiveDesign_MaximumExpensiveIterations,
      "Maximum number of expensive function evaluation calls. Use 0 for no limit.");
  row(t, "AdaptiveDesign/MaximumIterations", AdaptiveDesign_MaximumIterations,
      "Maximum evaluations for constraints and objective functions. Use 0 for no limit.");
  row(t, "AdaptiveDesign/RestoreAnalyticResponses", AdaptiveDesign_RestoreAnalyticResponses,
      "Restore analytic forms of problem objectives and constraints hinted as linear or quadratic, so "
      "they are evaluated internally by the solver.");
  // The word "Auto" and the numeric limits of this option do not reach the table, as only the help
  // is stored.
  text(t, "OrthogonalArray/MultistartIterations", "Maximum number of algorithm trials to find orthogonal array.");
  row(t, "OrthogonalArray/ArrayType", OrthogonalArray_ArrayType,
      "Specifies the type of orthogonal array to generate. This option can be used to generate a "
      "\"nearly orthogonal\" array when the specified sample size is not enough to generate a proper "
      "orthogonal array. \"Orthogonal\": a proper simple 2-strength orthogonal array. \"Balanced\": "
      "an array which conforms to the orthogonal array definition with an exception that pairwise "
      "combinations of variables' levels may appear in the array different number of times (not "
      "guaranteed to be a 2-strength array). \"Irregular\": an array of arbitrary size with "
      "properties as close to an orthogonal array as possible for the requested sample size. ");
  return t;
}

// Takes a plain int so that numbers outside the enumeration can be handled: 2 gives "LHS", while
// 99 matches no entry and comes back as "99". It reads the technique option, so it must not be
// called from the start-up code of another source, which may run before that object is built.
std::string techniqueName(int type) {
  for (const auto& e : option::Technique.enumerators())
    if (static_cast<int>(e.first) == type) return e.second;
  return std::to_string(type);
}

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
