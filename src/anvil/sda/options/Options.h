/*
 * Declares the settings of the tool as typed constants, where the type of each carries its rule: a
 * half-open range, a fixed set of enumerators, a vector, a three-way automatic flag or a plain
 * value. The enumerations in optiondetails supply the choices, the constants in option apply them,
 * and the two name functions build the keys under which a caller's options map holds the values.
 * describeOptions turns the public constants into the table a front end's manager works from. The
 * constants are defined in another source file and built during loading, so a static initialiser
 * elsewhere must not count on them being ready.
 */
#pragma once
// The option objects of the sensitivity-analysis tool, built and registered while the
// library loads. Public options are named "QXSDA/" followed by their short name, internal
// ones "/QXSDA/" followed by it. Names compare ignoring letter case. The objects never
// change after construction and may be read from any thread. Only the distance-correlation
// checker reads values (Unbiased, DependentY, Seed); the others are registered, validated
// and described for front ends.

#include <functional>
#include <map>
#include <string>

#include "anvil/QXApprox.h"
#include "toolbox/options/OptionBase.h"
#include "toolbox/options/OptionDescription.h"
#include "toolbox/options/OptionEnum.h"
#include "toolbox/options/OptionRanged.h"
#include "toolbox/options/OptionVector.h"

namespace qv {
namespace k4core {
namespace qxsda {

namespace opt = qv::toolbox::options;

// The lower bound is allowed and the upper one is not. Seed, described as [1, 2147483647), takes
// 2147483646 and refuses 2147483647, so an inclusive maximum has to be declared as that maximum
// plus one. An option's own default passes validation even when it lies outside the range.
template <class T>
using HalfOpenRange = opt::OptionRanged<T, std::greater_equal<T>, std::less<T>>;

// "QXSDA/" + shortName and "/QXSDA/" + shortName.
std::string optionName(std::string shortName);
// The leading slash keeps the two groups apart in prefix searches: an internal name starts with
// "/", so looking for "QXSDA/" does not return it.
std::string internalOptionName(std::string shortName);

// The enumerations of the tool's options; the numbers are those callers may give.
namespace optiondetails {
// Callers may pass the number or the full name, so both are part of the interface: renumbering
// changes what an existing setting selects. 7 is the last valid number and 8 is refused; "Pearson"
// is refused too, because a shortened name is not matched.
enum class CheckerTechnique : int {
  PearsonCorrelation = 0,
  PearsonPartialCorrelation = 1,
  RobustPearsonCorrelation = 2,
  SpearmanCorrelation = 3,
  KendallCorrelation = 4,
  DistanceCorrelation = 5,
  DistancePartialCorrelation = 6,
  MutualInformation = 7,
};
enum class DependencyType : int { Auto = 0, General = 1, Linear = 2 };
// Used by two options, the error type and the error aggregation type, and the second refuses some
// of these enumerators. A new enumerator therefore needs a decision for both.
enum class ErrorType : int { Max = 0, Mean = 1, Median = 2, Q095 = 3, Q099 = 4, RMS = 5, RRMS = 6 };
enum class HsicEstimator : int { VStat = 0, UStat = 1 };
enum class HsicKernel : int { Auto = 0, Gaussian = 1, Laplace = 2, Linear = 3 };
enum class InputNanMode : int { Raise = 0, Ignore = 1 };
enum class MutualInformationBinsMethod : int { Scott = 0, FullSearch = 1 };
enum class MutualInformationNormalizeMethod : int { AverageMI = 0, GeometricMeanMI = 1, MinMI = 2 };
enum class PValuesCorrectionMethod : int { Wilson = 0, Wald = 1, WilsonCC = 2, NoCorrection = 3 };
// Auto is 2 here, whereas in the other enumerations that have an Auto it is 0, so 0 does not stand
// for the automatic choice everywhere.
enum class PValuesMethod : int { Permutations = 0, Asymptotic = 1, Auto = 2 };
enum class PearsonPartialAlgo : int { LinearRegression = 0, Matrix = 1 };
enum class QualityMeasure : int { Error = 0, Dependency = 1 };
enum class RankerTechnique : int { Sobol = 0, Screening = 1, Taguchi = 2, HSIC = 3 };
enum class ScreeningMethod : int { Auto = 0, Morris = 1 };
// Serves both the selector's technique and the first step of AddDel; the latter takes only a part
// of the values.
enum class SelectorTechnique : int { Del = 0, Add = 1, AddDel = 2, Full = 3 };
enum class SobolIndexType : int { Total = 0, Main = 1, Interactions = 2 };
enum class SobolMethod : int { Auto = 0, FAST = 1, EASI = 2, CSTA = 3 };
enum class TaguchiMethod : int { Auto = 0, SignalToNoise = 1, Minimum = 2, Maximum = 3 };
enum class ValidationType : int { Internal = 0, TrainSample = 1, TestSample = 2 };
}  // namespace optiondetails

namespace option {
namespace od = optiondetails;

// General options.
extern const opt::Option<bool> Checker_DistanceCorrelation_DependentY;  // internal
// Zero is refused, not read as a request for a random seed: the range starts at 1.
extern const HalfOpenRange<unsigned int> Seed;
extern const opt::Option<bool> Deterministic;
// The registered name is "QXSDA/SaveBlackboxData", with a small b in "box", unlike this
// identifier. Lookups through the registry or the manager ignore case, but a std::map keyed by
// name needs the registered spelling.
extern const opt::Option<bool> SaveBlackBoxData;
extern const opt::Option<bool> SaveModel;
// The default 0 lies below the range and is still accepted; explicit values go up to 512, and 513
// is refused.
extern const HalfOpenRange<unsigned int> MaxParallel;
// Tighter than the limit for MaxParallel: 31 is the largest value accepted.
extern const HalfOpenRange<unsigned int> MaxNestedParallel;  // internal
extern const opt::OptionVector<unsigned int> CategoricalVariables;
extern const opt::OptionVector<unsigned int> CategoricalOutputs;
extern const opt::OptionEnum<od::InputNanMode> NanMode;
// Its enumerators come from QXLogLevel in the general API header, not from optiondetails, so their
// numbers are governed there.
extern const opt::OptionEnum<QXLogLevel> LogLevel;

// Feature selector.
extern const HalfOpenRange<double> Selector_Criteria_TargetError;
// As with the target error, 0.0 is accepted and 100.0 is refused.
extern const HalfOpenRange<double> Selector_Criteria_MinImprovement;
// Has no range of its own, so its description shows the full span of a 32-bit unsigned int, [0,
// 4294967295], closed at both ends.
extern const opt::Option<unsigned int> Selector_Criteria_MaxLookAheadSteps;
extern const opt::OptionEnum<od::ValidationType> Selector_ValidationType;
extern const opt::OptionEnum<od::SelectorTechnique> Selector_Technique;
// Refuses AddDel and Full although the enumeration contains them, since the first step has to be a
// single direction, Del or Add.
extern const opt::OptionEnum<od::SelectorTechnique> Selector_AddDel_FirstStep;
extern const opt::OptionEnum<od::ErrorType> Selector_Criteria_ErrorType;
// Shares ErrorType with the option above but refuses Median; RMS is among the values it takes.
extern const opt::OptionEnum<od::ErrorType> Selector_Criteria_ErrorAggregationType;
extern const opt::Option<bool> Selector_TryAllFeaturesEveryStep;
extern const opt::OptionVector<unsigned int> Selector_RequiredFeatures;
extern const opt::OptionEnum<od::QualityMeasure> Selector_QualityMeasure;
extern const opt::OptionEnum<od::DependencyType> Selector_Dependency_Type;
// A level of 1.0 is refused, while small levels such as 0.001 pass.
extern const HalfOpenRange<double> Selector_Dependency_SignificanceLevel;

// Ranker.
extern const opt::Option<bool> Ranker_VarianceEstimateRequired;
extern const opt::Option<bool> Ranker_NormalizeInputs;
extern const opt::OptionEnum<od::RankerTechnique> Ranker_Technique;
extern const opt::OptionEnum<od::SobolIndexType> Ranker_Sobol_IndicesType;
extern const opt::OptionEnum<od::SobolMethod> Ranker_Sobol_Method;
extern const HalfOpenRange<unsigned int> Ranker_Sobol_SurrogateModelBudget;  // internal
extern const opt::OptionEnum<od::ScreeningMethod> Ranker_Screening_Method;
extern const HalfOpenRange<unsigned int> Ranker_Screening_SurrogateModelBudget;  // internal
extern const HalfOpenRange<unsigned int> Ranker_Screening_MorrisGridJump;
// One level is refused, as a grid needs at least two levels to step between.
extern const HalfOpenRange<unsigned int> Ranker_Screening_MorrisGridLevels;
extern const HalfOpenRange<unsigned int> Ranker_Sobol_FASTNumberCurves;
// Takes true or false as well as "Auto", which is why its description lists three values.
extern const opt::OptionAutoBool Ranker_NoiseCorrection;
extern const opt::OptionEnum<od::TaguchiMethod> Ranker_Taguchi_Method;
extern const opt::OptionVector<unsigned int> Ranker_Taguchi_LevelsNumber;
// The largest accepted number is 99.
extern const HalfOpenRange<unsigned int> Ranker_Taguchi_RepeatsNumber;
extern const opt::OptionEnum<od::HsicKernel> Ranker_HSIC_Kernel;
extern const opt::OptionEnum<od::HsicEstimator> Ranker_HSIC_Estimator;
extern const opt::Option<bool> Ranker_HSIC_Normalize;
extern const opt::Option<bool> Ranker_HSIC_PValues;
extern const opt::OptionAutoBool Ranker_HSIC_EarlyStop;

// Checkers.
extern const opt::Option<unsigned int> Checker_Permutations_NumberPermutations;  // internal
extern const HalfOpenRange<double> Checker_PValues_SignificanceLevel;
extern const opt::Option<bool> Checker_CorrelationAbsolute;  // internal
extern const opt::Option<bool> Checker_PValues_Enable;
extern const opt::OptionEnum<od::CheckerTechnique> Checker_Technique;
extern const opt::OptionEnum<od::PValuesMethod> Checker_PValues_Method;
// Registered under the internal prefix only, so looking it up by the public name finds nothing,
// and describeOptions leaves it out.
extern const opt::OptionEnum<od::PValuesCorrectionMethod> Checker_PValues_CorrectionMethod;  // internal
extern const opt::Option<bool> Checker_DistanceCorrelation_Unbiased;
extern const opt::Option<bool> Checker_OnlyInputsMode;                             // internal
extern const opt::OptionEnum<od::PearsonPartialAlgo> Checker_PearsonPartial_Algo;  // internal
extern const opt::Option<bool> Checker_MutualInformation_Normalize;
extern const opt::OptionEnum<od::MutualInformationNormalizeMethod>
    Checker_MutualInformation_NormalizeMethod;  // internal
extern const opt::OptionEnum<od::MutualInformationBinsMethod> Checker_MutualInformation_BinsMethod;

}  // namespace option

// The public option table of the builder's options manager: public name to description.
std::map<std::string, opt::OptionDescription> describeOptions();

}  // namespace qxsda
}  // namespace k4core
}  // namespace qv
