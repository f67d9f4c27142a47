/*
 * Builds the QXSDA settings as constant global objects and offers a table that describes the
 * public ones. Each object gets its registered name from one of two prefix helpers, plus a default
 * and, where needed, a range or a list of accepted texts. The table builder then pairs the public
 * objects with help text under the same public prefix; options registered with the internal prefix
 * get no entry. The objects are constructed during static initialization in the order written
 * here, so code in another source file that runs during its own static initialization may reach
 * them, or call the table builder, before they exist.
 */
#include "anvil/sda/options/Options.h"

#include <vector>

#include <boost/format.hpp>

#include "opt/common/LiveThreads.h"

namespace qv {
namespace k4core {
namespace qxsda {

// Forms the public name, so "Seed" becomes "QXSDA/Seed". Both the option objects and the keys of
// the description table go through this helper, which keeps the prefix the same in the two places.
std::string optionName(std::string shortName) { return "QXSDA/" + shortName; }
// Differs from the public form only by the leading slash: "MaxNestedParallel" becomes
// "/QXSDA/MaxNestedParallel". An option moved between the two helpers changes its registered name,
// and it also has to be added to or dropped from describeOptions by hand.
std::string internalOptionName(std::string shortName) { return "/QXSDA/" + shortName; }

namespace {
// The loading thread joins the live-thread set before the objects below are built.
[[maybe_unused]] const qx::opt::ThreadId loadingThread = qx::opt::loadThreadId();
}  // namespace

namespace option {

using Names = std::vector<std::string>;
using od::CheckerTechnique;
using od::ErrorType;
using od::SelectorTechnique;

// Objects are defined in the order in which they are built and registered.
const opt::Option<bool> Checker_DistanceCorrelation_DependentY(
    internalOptionName("Checker/DistanceCorrelation/DependentY"), false);
// The numbers after the name list are the default, the lower bound and the upper bound: here 100,
// 1 and 2147483647, which is 2^31 - 1. The name goes in as a list, and each ranged option here
// passes a list of one. A const object at namespace scope is private to its source file unless an
// earlier declaration makes it extern, so a new option meant for use elsewhere needs a header
// declaration too.
const HalfOpenRange<unsigned int> Seed(Names{optionName("Seed")}, 100u, 1u, 2147483647u);
// On by default, so together with the default seed of 100 a run is asked to be repeatable unless
// the user says otherwise.
const opt::Option<bool> Deterministic(optionName("Deterministic"), true);
// Also the public "SaveBlackboxData": names compare ignoring letter case.
const opt::Option<bool> SaveBlackBoxData(optionName("SaveBlackBoxData"), true);
const opt::Option<bool> SaveModel(optionName("SaveModel"), true);
// Both accept their default 0, which lies below the range.
const HalfOpenRange<unsigned int> MaxParallel(Names{optionName("MaxParallel")}, 0u, 1u, 513u);
// Internal companion of MaxParallel with a much lower upper bound, 32 against 513. As it carries
// the slash prefix, it does not appear in the description table.
const HalfOpenRange<unsigned int> MaxNestedParallel(Names{internalOptionName("MaxNestedParallel")}, 0u, 1u, 32u);
// List options take their default as text, and "[]" stands for an empty list. By default, then, no
// variable is named as categorical here; the help text adds that some DataFrame column types are
// treated so without being listed.
const opt::OptionVector<unsigned int> CategoricalVariables(optionName("CategoricalVariables"), "[]");
// According to the help text, only the HSIC ranking technique supports discrete outputs.
// Ranker_Technique defaults to Screening, so a user who fills this list for ranking has to select
// HSIC as well.
const opt::OptionVector<unsigned int> CategoricalOutputs(optionName("CategoricalOutputs"), "[]");
// The help text extends this setting to infinite values, not just NaN. Each pair ties an
// enumerator to the text that stands for it, so the strings are part of the public interface and
// changing one breaks existing configurations.
const opt::OptionEnum<od::InputNanMode> NanMode(optionName("NanMode"), od::InputNanMode::Raise,
                                                {{od::InputNanMode::Raise, "raise"},
                                                 {od::InputNanMode::Ignore, "ignore"}});
// The default is the second argument and does not depend on the position in the list: Info is
// listed second, after Debug. The same holds for the other enum options, so reordering the pairs
// leaves the default alone.
const opt::OptionEnum<QXLogLevel> LogLevel(optionName("LogLevel"), QX_LOG_LEVEL_INFO,
                                           {{QX_LOG_LEVEL_DEBUG, "Debug"},
                                            {QX_LOG_LEVEL_INFO, "Info"},
                                            {QX_LOG_LEVEL_WARN, "Warn"},
                                            {QX_LOG_LEVEL_ERROR, "Error"},
                                            {QX_LOG_LEVEL_FATAL, "Fatal"}});

// The default of 0.00001 is the error level that the help text treats as not distinguishable from
// zero. The lower bound is 0 and the upper one 100, so the value is not confined to fractions
// below 1.
const HalfOpenRange<double> Selector_Criteria_TargetError(Names{optionName("Selector/Criteria/TargetError")}, 0.00001,
                                                          0.0, 100.0);
// The help text defines this as a relative error increase tolerated during the iterations, so the
// default 0.05 stands for 5 percent.
const HalfOpenRange<double> Selector_Criteria_MinImprovement(Names{optionName("Selector/Criteria/MinImprovement")},
                                                             0.05, 0.0, 100.0);
// A plain option rather than a ranged one, so no bounds are given here, and 0 is an ordinary
// unsigned value for it. Its table entry is therefore written by hand in describeOptions.
const opt::Option<unsigned int> Selector_Criteria_MaxLookAheadSteps(optionName("Selector/Criteria/MaxLookAheadSteps"),
                                                                    3u);
const opt::OptionEnum<od::ValidationType> Selector_ValidationType(optionName("Selector/ValidationType"),
                                                                  od::ValidationType::Internal,
                                                                  {{od::ValidationType::Internal, "Internal"},
                                                                   {od::ValidationType::TrainSample, "TrainSample"},
                                                                   {od::ValidationType::TestSample, "TestSample"}});
const opt::OptionEnum<SelectorTechnique> Selector_Technique(optionName("Selector/Technique"), SelectorTechnique::AddDel,
                                                            {{SelectorTechnique::Del, "Del"},
                                                             {SelectorTechnique::Add, "Add"},
                                                             {SelectorTechnique::AddDel, "AddDel"},
                                                             {SelectorTechnique::Full, "Full"}});
// Shares the enum of Selector_Technique but lists just Add and Del, because it names the direction
// of a first step. AddDel and Full have no text here, so an enumerator added to the shared enum is
// not offered by this option until it is listed.
const opt::OptionEnum<SelectorTechnique> Selector_AddDel_FirstStep(optionName("Selector/AddDel/FirstStep"),
                                                                   SelectorTechnique::Add,
                                                                   {{SelectorTechnique::Del, "Del"},
                                                                    {SelectorTechnique::Add, "Add"}});
// The texts for the quantile errors differ from their enumerators: Q095 is written "Q_0.95" and
// Q099 is written "Q_0.99". Users have to give the text form.
const opt::OptionEnum<ErrorType> Selector_Criteria_ErrorType(optionName("Selector/Criteria/ErrorType"), ErrorType::RRMS,
                                                             {{ErrorType::Max, "Max"},
                                                              {ErrorType::Mean, "Mean"},
                                                              {ErrorType::Median, "Median"},
                                                              {ErrorType::Q095, "Q_0.95"},
                                                              {ErrorType::Q099, "Q_0.99"},
                                                              {ErrorType::RMS, "RMS"},
                                                              {ErrorType::RRMS, "RRMS"}});
// Reuses the error enum for a different job, combining the errors of several outputs into one.
// Only Max, Mean and RMS are offered; the median, quantile and RRMS entries of the list above are
// left out.
const opt::OptionEnum<ErrorType> Selector_Criteria_ErrorAggregationType(
    optionName("Selector/Criteria/ErrorAggregationType"), ErrorType::Mean,
    {{ErrorType::Max, "Max"}, {ErrorType::Mean, "Mean"}, {ErrorType::RMS, "RMS"}});
const opt::Option<bool> Selector_TryAllFeaturesEveryStep(optionName("Selector/TryAllFeaturesEveryStep"), false);
// Empty by default, so no input is forced into the subsets. Indices listed here belong, by the
// help text, to all the subsets that the selection considers.
const opt::OptionVector<unsigned int> Selector_RequiredFeatures(optionName("Selector/RequiredFeatures"), "[]");
const opt::OptionEnum<od::QualityMeasure> Selector_QualityMeasure(optionName("Selector/QualityMeasure"),
                                                                  od::QualityMeasure::Error,
                                                                  {{od::QualityMeasure::Error, "Error"},
                                                                   {od::QualityMeasure::Dependency, "Dependency"}});
const opt::OptionEnum<od::DependencyType> Selector_Dependency_Type(optionName("Selector/Dependency/Type"),
                                                                   od::DependencyType::Auto,
                                                                   {{od::DependencyType::Auto, "Auto"},
                                                                    {od::DependencyType::General, "General"},
                                                                    {od::DependencyType::Linear, "Linear"}});
// The default is 0.05 and the lower bound 0.001, so 0 lies outside the range.
// Checker_PValues_SignificanceLevel uses the same three numbers but is a separate object, so
// changing one does not affect the other.
const HalfOpenRange<double> Selector_Dependency_SignificanceLevel(
    Names{optionName("Selector/Dependency/SignificanceLevel")}, 0.05, 0.001, 1.0);

const opt::Option<bool> Ranker_VarianceEstimateRequired(optionName("Ranker/VarianceEstimateRequired"), false);
const opt::Option<bool> Ranker_NormalizeInputs(optionName("Ranker/NormalizeInputs"), true);
const opt::OptionEnum<od::RankerTechnique> Ranker_Technique(optionName("Ranker/Technique"),
                                                            od::RankerTechnique::Screening,
                                                            {{od::RankerTechnique::Sobol, "Sobol"},
                                                             {od::RankerTechnique::Screening, "Screening"},
                                                             {od::RankerTechnique::Taguchi, "Taguchi"},
                                                             {od::RankerTechnique::HSIC, "HSIC"}});
const opt::OptionEnum<od::SobolIndexType> Ranker_Sobol_IndicesType(optionName("Ranker/Sobol/IndicesType"),
                                                                   od::SobolIndexType::Total,
                                                                   {{od::SobolIndexType::Total, "Total"},
                                                                    {od::SobolIndexType::Main, "Main"},
                                                                    {od::SobolIndexType::Interactions,
                                                                     "Interactions"}});
const opt::OptionEnum<od::SobolMethod> Ranker_Sobol_Method(optionName("Ranker/Sobol/Method"), od::SobolMethod::Auto,
                                                           {{od::SobolMethod::Auto, "Auto"},
                                                            {od::SobolMethod::FAST, "FAST"},
                                                            {od::SobolMethod::CSTA, "CSTA"},
                                                            {od::SobolMethod::EASI, "EASI"}});
// Internal budget with a default of 100000 and a minimum of 10. The screening counterpart below
// starts from 1000 with a minimum of 100, so the two limits cannot be swapped or merged without
// changing which values are accepted.
const HalfOpenRange<unsigned int> Ranker_Sobol_SurrogateModelBudget(
    Names{internalOptionName("Ranker/Sobol/SurrogateModelBudget")}, 100000u, 10u, 2147483647u);
const opt::OptionEnum<od::ScreeningMethod> Ranker_Screening_Method(optionName("Ranker/Screening/Method"),
                                                                   od::ScreeningMethod::Auto,
                                                                   {{od::ScreeningMethod::Auto, "Auto"},
                                                                    {od::ScreeningMethod::Morris, "Morris"}});
const HalfOpenRange<unsigned int> Ranker_Screening_SurrogateModelBudget(
    Names{internalOptionName("Ranker/Screening/SurrogateModelBudget")}, 1000u, 100u, 2147483647u);
// The help text requires the jump to be at most half of the grid levels. The defaults meet this
// exactly: 10 levels allow a jump of up to 5. The range here cannot express that rule, since it
// knows nothing of the other option, so the two defaults have to be changed together. With 8
// levels the limit is 4, and the default jump of 5 would exceed it.
const HalfOpenRange<unsigned int> Ranker_Screening_MorrisGridJump(Names{optionName("Ranker/Screening/MorrisGridJump")},
                                                                  5u, 1u, 2147483647u);
// The lower bound of 2 fits the lower bound of the jump: half of 2 levels is 1, the smallest jump
// in range. With a single level no jump would satisfy the rule.
const HalfOpenRange<unsigned int> Ranker_Screening_MorrisGridLevels(
    Names{optionName("Ranker/Screening/MorrisGridLevels")}, 10u, 2u, 2147483647u);
// The default equals the lower bound, so it is the cheapest setting. By the help text, more curves
// explore more of the parameter space and use more of the budget.
const HalfOpenRange<unsigned int> Ranker_Sobol_FASTNumberCurves(Names{optionName("Ranker/Sobol/FASTNumberCurves")}, 1u,
                                                                1u, 2147483647u);
// Has a third state, Auto, besides on and off. The default is passed twice, as a value and as
// text, and the two have to agree.
const opt::OptionAutoBool Ranker_NoiseCorrection(optionName("Ranker/NoiseCorrection"), opt::OptionAutoBool::Auto,
                                                 "Auto");
// Here too the text is not the enumerator name: SignalToNoise is written "Signal_to_noise".
const opt::OptionEnum<od::TaguchiMethod> Ranker_Taguchi_Method(optionName("Ranker/Taguchi/Method"),
                                                               od::TaguchiMethod::Auto,
                                                               {{od::TaguchiMethod::Auto, "Auto"},
                                                                {od::TaguchiMethod::Maximum, "Maximum"},
                                                                {od::TaguchiMethod::Minimum, "Minimum"},
                                                                {od::TaguchiMethod::SignalToNoise, "Signal_to_noise"}});
const opt::OptionVector<unsigned int> Ranker_Taguchi_LevelsNumber(optionName("Ranker/Taguchi/LevelsNumber"), "[]");
const HalfOpenRange<unsigned int> Ranker_Taguchi_RepeatsNumber(Names{optionName("Ranker/Taguchi/RepeatsNumber")}, 1u,
                                                               1u, 100u);
// Auto stands for Gaussian according to the help text, and the choice concerns continuous
// variables only. Categorical variables and outputs use a categorical kernel whatever is set here.
const opt::OptionEnum<od::HsicKernel> Ranker_HSIC_Kernel(optionName("Ranker/HSIC/Kernel"), od::HsicKernel::Auto,
                                                         {{od::HsicKernel::Auto, "Auto"},
                                                          {od::HsicKernel::Gaussian, "Gaussian"},
                                                          {od::HsicKernel::Laplace, "Laplace"},
                                                          {od::HsicKernel::Linear, "Linear"}});
// Interacts with Ranker_HSIC_Normalize. With both defaults, VStat and normalization on, the
// reported indices are bounded to [0, 1] by the help text. That bound is promised for VStat only,
// so code that reads the indices cannot rely on it once UStat is chosen.
const opt::OptionEnum<od::HsicEstimator> Ranker_HSIC_Estimator(optionName("Ranker/HSIC/Estimator"),
                                                               od::HsicEstimator::VStat,
                                                               {{od::HsicEstimator::VStat, "VStat"},
                                                                {od::HsicEstimator::UStat, "UStat"}});
const opt::Option<bool> Ranker_HSIC_Normalize(optionName("Ranker/HSIC/Normalize"), true);
// Off by default, unlike Checker_PValues_Enable. These p-values come from permutations of the
// inputs, and the two switches are independent.
const opt::Option<bool> Ranker_HSIC_PValues(optionName("Ranker/HSIC/PValues"), false);
const opt::OptionAutoBool Ranker_HSIC_EarlyStop(optionName("Ranker/HSIC/EarlyStop"), opt::OptionAutoBool::Auto, "Auto");

// A p-value counted over 1000 permutations moves in steps of about 1/1000 = 0.001, which is also
// the lower bound of the significance level below. Far fewer permutations would be too coarse for
// the strictest level in range: 100 give steps of about 0.01.
const opt::Option<unsigned int> Checker_Permutations_NumberPermutations(
    internalOptionName("Checker/Permutations/NumberPermutations"), 1000u);
const HalfOpenRange<double> Checker_PValues_SignificanceLevel(Names{optionName("Checker/PValues/SignificanceLevel")},
                                                              0.05, 0.001, 1.0);
const opt::Option<bool> Checker_CorrelationAbsolute(internalOptionName("Checker/CorrelationAbsolute"), false);
const opt::Option<bool> Checker_PValues_Enable(optionName("Checker/PValues/Enable"), true);
const opt::OptionEnum<CheckerTechnique> Checker_Technique(
    optionName("Checker/Technique"), CheckerTechnique::PearsonCorrelation,
    {{CheckerTechnique::PearsonCorrelation, "PearsonCorrelation"},
     {CheckerTechnique::PearsonPartialCorrelation, "PearsonPartialCorrelation"},
     {CheckerTechnique::RobustPearsonCorrelation, "RobustPearsonCorrelation"},
     {CheckerTechnique::KendallCorrelation, "KendallCorrelation"},
     {CheckerTechnique::SpearmanCorrelation, "SpearmanCorrelation"},
     {CheckerTechnique::DistanceCorrelation, "DistanceCorrelation"},
     {CheckerTechnique::DistancePartialCorrelation, "DistancePartialCorrelation"},
     {CheckerTechnique::MutualInformation, "MutualInformation"}});
const opt::OptionEnum<od::PValuesMethod> Checker_PValues_Method(optionName("Checker/PValues/Method"),
                                                                od::PValuesMethod::Auto,
                                                                {{od::PValuesMethod::Permutations, "Permutations"},
                                                                 {od::PValuesMethod::Auto, "Auto"},
                                                                 {od::PValuesMethod::Asymptotic, "Asymptotic"}});
// Internal, so neither the option nor its four texts show up in the description table, although
// the neighbouring Checker_PValues_Method is public.
const opt::OptionEnum<od::PValuesCorrectionMethod> Checker_PValues_CorrectionMethod(
    internalOptionName("Checker/PValues/CorrectionMethod"), od::PValuesCorrectionMethod::Wilson,
    {{od::PValuesCorrectionMethod::Wald, "Wald"},
     {od::PValuesCorrectionMethod::Wilson, "Wilson"},
     {od::PValuesCorrectionMethod::WilsonCC, "WilsonCC"},
     {od::PValuesCorrectionMethod::NoCorrection, "NoCorrection"}});
const opt::Option<bool> Checker_DistanceCorrelation_Unbiased(optionName("Checker/DistanceCorrelation/Unbiased"), false);
const opt::Option<bool> Checker_OnlyInputsMode(internalOptionName("Checker/OnlyInputsMode"), false);
const opt::OptionEnum<od::PearsonPartialAlgo> Checker_PearsonPartial_Algo(
    internalOptionName("Checker/PearsonPartial/Algo"), od::PearsonPartialAlgo::LinearRegression,
    {{od::PearsonPartialAlgo::LinearRegression, "LinearRegression"}, {od::PearsonPartialAlgo::Matrix, "Matrix"}});
const opt::Option<bool> Checker_MutualInformation_Normalize(optionName("Checker/MutualInformation/Normalize"), true);
// Internal, while the switch Checker_MutualInformation_Normalize is public. Users can find out
// from the table that normalization is on by default, but not that MinMI is the method behind it.
const opt::OptionEnum<od::MutualInformationNormalizeMethod> Checker_MutualInformation_NormalizeMethod(
    internalOptionName("Checker/MutualInformation/NormalizeMethod"), od::MutualInformationNormalizeMethod::MinMI,
    {{od::MutualInformationNormalizeMethod::AverageMI, "AverageMI"},
     {od::MutualInformationNormalizeMethod::MinMI, "MinMI"},
     {od::MutualInformationNormalizeMethod::GeometricMeanMI, "GeometricMeanMI"}});
const opt::OptionEnum<od::MutualInformationBinsMethod> Checker_MutualInformation_BinsMethod(
    optionName("Checker/MutualInformation/BinsMethod"), od::MutualInformationBinsMethod::Scott,
    {{od::MutualInformationBinsMethod::Scott, "Scott"}, {od::MutualInformationBinsMethod::FullSearch, "FullSearch"}});

}  // namespace option

// Builds a new map on each call and returns it by value, so callers may change their copy without
// affecting others. The map sorts by full name, so the order of the calls below does not affect
// the order of iteration. A new public option has to be added here by hand; nothing ties the table
// to the list of objects above.
std::map<std::string, opt::OptionDescription> describeOptions() {
  using namespace option;
  std::map<std::string, opt::OptionDescription> table;
  // Wraps the help text in a description and lets describeOption combine it with the option
  // object. The generic parameter lets one lambda take boolean, ranged, enum, list and
  // auto-boolean options. The public prefix is applied to whatever name is passed, so an internal
  // option added here would be listed under a name other than its registered one. The compiler
  // does not check that name and object belong together, and a repeated name silently replaces the
  // earlier entry.
  auto add = [&table](const char* shortName, const auto& object, const char* text) {
    table[optionName(shortName)] = opt::describeOption(opt::OptionDescription(text), object);
  };
  add("Seed", Seed, "Fixed random seed for deterministic SDA process.");
  add("Deterministic", Deterministic, "Require SDA process to be deterministic.");
  // The key is spelled "Blackbox", while the object is registered as "BlackBox". Option names
  // ignore letter case, but the keys of this map do not, so a lookup in the table has to use the
  // spelling given here.
  add("SaveBlackboxData", SaveBlackBoxData, "Sets if SDA should save sample generated with provided blackbox.");
  add("SaveModel", SaveModel, "Sets if SDA should save QX Approx model constructed during computations.");
  add("LogLevel", LogLevel, "Set minimum log level.");
  add("MaxParallel", MaxParallel, "Set maximum threads.");
  add("NanMode", NanMode, "Specify how to handle NaN or infinite values found in the data.");
  add("CategoricalVariables", CategoricalVariables,
      "Treat listed input variables of the sample as discrete (categorical). These variables can take only "
      "predefined values (levels): for every discrete variable, each unique value found in the sample becomes a "
      "level, and the distances between levels are never used. If the input part of the sample is a "
      "pandas.DataFrame, the columns of a categorical, string, boolean, or object type are treated as categorical "
      "without specifying this option.");
  add("CategoricalOutputs", CategoricalOutputs,
      "Treat listed outputs of the sample as discrete (categorical). These outputs can take only predefined values "
      "(levels): for every discrete output, each unique value found in the sample becomes a level. Only the HSIC "
      "ranking technique supports discrete outputs. If the output part of the sample is a pandas.DataFrame, the "
      "columns of a categorical, string, boolean, or object type are treated as categorical without specifying this "
      "option.");
  add("Selector/Criteria/TargetError", Selector_Criteria_TargetError,
      "Maximum error of approximation which is not distinguished from zero.");
  add("Selector/Criteria/MinImprovement", Selector_Criteria_MinImprovement,
      "Maximum relative error increase which is allowed during iterations of feature selector.");
  {
    // This entry is assembled directly and does not go through describeOption, so nothing is read
    // from the option object. The default of 3 and the type of Selector_Criteria_MaxLookAheadSteps
    // are not taken into account here.
    opt::OptionDescription d("Number of iterations with error increase which are allowed during feature selection.");
    // The upper end is 2^32 - 1, the largest value of a 32-bit unsigned integer, and the lower end
    // is 0. As this is fixed text, it has to be edited by hand if the option gets another type or
    // real bounds.
    d.ranges = "[0, 4294967295]";
    // Uses the same prefix helper as the lambda, so the key has the same form as the others. The
    // description is moved into the map and not used afterwards; the surrounding block ends its
    // lifetime right here.
    table[optionName("Selector/Criteria/MaxLookAheadSteps")] = std::move(d);
  }
  add("Selector/ValidationType", Selector_ValidationType,
      "Type of validation which is us used for computing error of approximation.");
  add("Selector/Technique", Selector_Technique, "Technique which is used for feature selection.");
  add("Selector/AddDel/FirstStep", Selector_AddDel_FirstStep,
      "Direction of search on first iteration of AddDel algorithm.");
  add("Selector/TryAllFeaturesEveryStep", Selector_TryAllFeaturesEveryStep,
      "Forces algorithms of iterative feature selection to look at all features at each add or del step.");
  add("Selector/Criteria/ErrorType", Selector_Criteria_ErrorType,
      "Type of error to be used as a quality criterion for selection.");
  add("Selector/Criteria/ErrorAggregationType", Selector_Criteria_ErrorAggregationType,
      "Type of averaging to be used for averaging errors from different outputs");
  add("Selector/RequiredFeatures", Selector_RequiredFeatures,
      "Set of the input variables, which should be included in all the subsets considered");
  add("Selector/QualityMeasure", Selector_QualityMeasure,
      "Quality measure to be used for selecting optimal subset of features");
  add("Selector/Dependency/Type", Selector_Dependency_Type,
      "Dependency type to be used as a measure of dependency between features");
  add("Selector/Dependency/SignificanceLevel", Selector_Dependency_SignificanceLevel, "Change decision bound.");
  add("Ranker/Technique", Ranker_Technique, "Indices type to use for ranking.");
  add("Ranker/VarianceEstimateRequired", Ranker_VarianceEstimateRequired, "Require SDA process to estimate variance.");
  add("Ranker/NormalizeInputs", Ranker_NormalizeInputs, "Require SDA to normalize inputs domain to unit hypercube.");
  add("Ranker/Sobol/IndicesType", Ranker_Sobol_IndicesType,
      "Type of Sobol indices to compute (Main, Total or Interaction indices).");
  add("Ranker/Sobol/Method", Ranker_Sobol_Method, "Technique to compute Sobol indices.");
  add("Ranker/Screening/Method", Ranker_Screening_Method, "Technique used to compute Screening indices.");
  // This text is the only place in the code here where the limit on the jump is spelled out, so it
  // has to stay in step with the defaults of both grid options.
  add("Ranker/Screening/MorrisGridJump", Ranker_Screening_MorrisGridJump,
      "This option works together with 'QXSDA/Ranker/Screening/Morris/GridLevels' option and specifies the size of "
      "jump of each elementary effect over the grid. Note that size of jump should always be equal or smaller then "
      "half of grid levels.");
  add("Ranker/Screening/MorrisGridLevels", Ranker_Screening_MorrisGridLevels,
      "When computing Morris screening indices, each continuous factor range is transformed to discrete mesh. This "
      "option specifies the mesh size.");
  add("Ranker/Sobol/FASTNumberCurves", Ranker_Sobol_FASTNumberCurves,
      "This option specifies the number of curves to be used in estimation of Sobol sensitivity indices with FAST "
      "technique. The more curves is used, the more parameter space is explored, resulting in more accurate "
      "estimation but taking more budget.");
  add("Ranker/Taguchi/Method", Ranker_Taguchi_Method, "Technique to compute Taguchi indices.");
  add("Ranker/Taguchi/LevelsNumber", Ranker_Taguchi_LevelsNumber,
      "Array with the number of levels for each factor of the orthogonal array . It should contain the same number of "
      "elements as the number of factors. Each element should be an integer which is greater or equal than one.");
  add("Ranker/Taguchi/RepeatsNumber", Ranker_Taguchi_RepeatsNumber,
      "The number of blackbox computations in each point.");
  add("Ranker/NoiseCorrection", Ranker_NoiseCorrection,
      "Require SDA to correct sensitivity indices from additive noise. It works for main, total and interaction "
      "indices.");
  add("Ranker/HSIC/Kernel", Ranker_HSIC_Kernel,
      "Kernel function used for continuous variables when computing HSIC sensitivity indices, Auto stands for "
      "Gaussian. Categorical variables and categorical outputs always use a categorical kernel regardless of this "
      "option.");
  add("Ranker/HSIC/Estimator", Ranker_HSIC_Estimator,
      "Statistical estimator of HSIC indices: biased non-negative V-statistic or unbiased U-statistic.");
  add("Ranker/HSIC/Normalize", Ranker_HSIC_Normalize,
      "If enabled, report normalized R2-HSIC indices (bounded to [0, 1] with the VStat estimator), otherwise report "
      "raw HSIC values.");
  add("Ranker/HSIC/PValues", Ranker_HSIC_PValues,
      "Estimate p-values of the HSIC-based independence test using input permutations.");
  add("Ranker/HSIC/EarlyStop", Ranker_HSIC_EarlyStop,
      "Allow HSIC to stop evaluating the blackbox before the budget is exhausted once the ranking of inputs is "
      "statistically resolved. Has no effect in sample-based mode.");
  // Only part of the checker settings follow. The permutation count, the p-value correction, the
  // partial correlation algorithm and the others registered with the internal prefix are left out
  // on purpose of their naming, so a reader of the table cannot discover them.
  add("Checker/Technique", Checker_Technique, "Dependency type.");
  add("Checker/PValues/SignificanceLevel", Checker_PValues_SignificanceLevel, "Change decision bound.");
  add("Checker/PValues/Enable", Checker_PValues_Enable, "If true, checker estimate p-values.");
  add("Checker/PValues/Method", Checker_PValues_Method, "P-values calculation type");
  add("Checker/DistanceCorrelation/Unbiased", Checker_DistanceCorrelation_Unbiased,
      "If true, calculate unbiased score of distance correlation");
  add("Checker/MutualInformation/Normalize", Checker_MutualInformation_Normalize,
      "If true, calculate normalized MI instead of usual");
  add("Checker/MutualInformation/BinsMethod", Checker_MutualInformation_BinsMethod,
      "Method to calculate optimal bins sizes for histogram MI estimation");
  return table;
}

}  // namespace qxsda
}  // namespace k4core
}  // namespace qv
