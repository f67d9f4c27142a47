/*
 * Creates, while the program starts up, the constant option objects for the HDA approximation:
 * model complexity and multistart, the kinds of basis functions, and the settings of the LM,
 * RPROP, TR and linear regression trainers. Full names are built from a suffix by hdaOptionName,
 * directly for plain options and through two local helpers for ranged and enumerated ones. Several
 * ranges use another option as an end, so admissibility of one value can depend on another. Such
 * an option has to be defined above its user, since initialisation runs from top to bottom.
 */
#include "tarn/train/framework/HDAOptions.h"

#include "tarn/train/framework/TrainingOptions.h"

#include <limits>

namespace qv {
namespace k4core {
namespace model {
namespace hda_options {

namespace {

// Excluded at the end of a half-open or open range, but admissible in the closed ranges below that
// name it as their upper end.
const double kInfinity = std::numeric_limits<double>::infinity();
const double kEpsilon = std::numeric_limits<double>::epsilon();
const int kIntMax = std::numeric_limits<int>::max();

// Ranged options expect a list of names, so the single full name is wrapped in a vector. The call
// runs during static initialisation, so hdaOptionName must not rely on an object of another source
// file that is itself initialised dynamically.
std::vector<std::string> named(const char* suffix) { return {hdaOptionName(suffix)}; }

// Takes the suffix, not the full name; passing a name that already went through hdaOptionName
// would apply it twice.
template <class E>
opt::OptionEnum<E> enumeration(const char* suffix, E defaultValue,
                               std::initializer_list<std::pair<E, const char*>> pairs) {
  opt::OptionEnum<E> o(hdaOptionName(suffix), defaultValue);
  // Pairs may repeat an enumerator under different texts, as the sigmoid option below does, to
  // accept more than one spelling.
  for (const auto& p : pairs) o.add(p.first, p.second);
  return o;
}

}  // namespace

const opt::HalfOpenRangeOption<int> MinComplexity(named("MinComplexity"), 0, 0, kIntMax);
// The lower end is the option MinComplexity, not its default. With a minimum of 200, a maximum of
// 150 is out of range while 200 itself passes, so raising the minimum beyond 150 calls for setting
// the maximum too.
const opt::HalfOpenRangeOption<int> MaxComplexity(named("MaxComplexity"), 150, MinComplexity, kIntMax);
const opt::HalfOpenRangeOption<int> MaxPhaseCount(named("MaxPhaseCount"), 10, 1, kIntMax);
const opt::HalfOpenRangeOption<int> MultistartMin(named("MultistartMin"), 5, 1, kIntMax);
// The minimum is again a live bound and is included: 5 and 5 is a valid pair, 5 and 4 is not.
const opt::HalfOpenRangeOption<int> MultistartMax(named("MultistartMax"), 10, MultistartMin, kIntMax);
const opt::HalfOpenRangeOption<double> GoalError(named("GoalError"), 1e-6, 0.0, kInfinity);
// "enable" and "tuned" give the same enumerator, so code that reads the value cannot tell which
// one was written. The object is called Sigmoids because SigmoidsType already names the
// enumeration.
const opt::OptionEnum<SigmoidsType> Sigmoids(enumeration(
    "SigmoidsType", SigmoidsType::Enable,
    {{SigmoidsType::Disable, "disable"}, {SigmoidsType::Enable, "enable"}, {SigmoidsType::Enable, "tuned"}}));
const opt::Option<bool> UseLinearFunctions(hdaOptionName("UseLinearFunctions"), true);
const opt::Option<bool> UseRBF(hdaOptionName("UseRBF"), true);
const opt::Option<bool> DontNormalizeOutput(hdaOptionName("DontNormalizeOutput"), false);
// The default is Restrictive; the enumerator called Default is just another selectable mode and
// applies only when "default" is given.
const opt::OptionEnum<AlgorithmRestrictions> OPAMode(enumeration("OPAMode", AlgorithmRestrictions::Restrictive,
                                                                 {{AlgorithmRestrictions::Extensive, "extensive"},
                                                                  {AlgorithmRestrictions::Default, "default"},
                                                                  {AlgorithmRestrictions::Restrictive, "restrictive"},
                                                                  {AlgorithmRestrictions::Disabled, "disabled"}}));
const opt::Option<bool> HPAEnabled(hdaOptionName("HPAEnabled"), true);
const opt::ClosedRangeOption<double> HessianReduction(named("HDA/hessianReduction"), 0.0, 0.0, 1.0);
// Open at both ends, so 0 is rejected and 1 is the smallest limit. The similarly named LM and
// RPROP options admit 0 and even default to it.
const opt::OpenRangeOption<int> MaxConsequentFailures(named("HDA/MaxConsequentFailures"), 50, 0, kIntMax);

// The three improvement options share the included lower end 1.0: a ratio of 1 passes, anything
// smaller does not.
const opt::HalfOpenRangeOption<double> MinBoostImprove(named("minBoostImprove"), 1.05, 1.0, kInfinity);
const opt::HalfOpenRangeOption<double> MinMultiImprove(named("minMultiImprove"), 1.1, 1.0, kInfinity);
const opt::HalfOpenRangeOption<double> MinSetImprove(named("minSetImprove"), 1.1, 1.0, kInfinity);
const opt::ClosedRangeOption<double> MinGaussContent(named("minGaussContent"), 0.2, 0.0, 1.0);
const opt::HalfOpenRangeOption<int> MaxBoostConsequentFailures(named("HDA/~MaxBoostConsequentFailures"), 4, 1, kIntMax);
// No finite error exceeds the infinite default, so a comparison against it takes effect only after
// a finite value is given. As a plain option it has no range that would exclude infinity.
const opt::Option<double> MaxMultiStartError(hdaOptionName("HDA/~MaxMultiStartError"), kInfinity);
const opt::Option<int> MaxMultistartIterations(hdaOptionName("HDA/~MaxMultistartIterations"), 0);
const opt::HalfOpenRangeOption<int> AccurateEstimationHops(named("ComplexityEstimation/AccurateEstimationHops"), 3, 1,
                                                           kIntMax);
const opt::HalfOpenRangeOption<int> CoarseEstimationHops(named("ComplexityEstimation/CoarseEstimationHops"), 5, 1,
                                                         kIntMax);
const opt::HalfOpenRangeOption<int> MaximalComplexityLowerCutoff(
    named("ComplexityEstimation/MaximalComplexityLowerCutoff"), 15, 1, kIntMax);

// These four ranges are closed, so both 0 and infinity are admissible, unlike the half-open ranges
// around them.
const opt::ClosedRangeOption<double> HpMinDelta(named("hpMinDelta"), 1e-4, 0.0, kInfinity);
const opt::ClosedRangeOption<double> HpLearningSpeed(named("hpLearningSpeed"), 0.007, 0.0, kInfinity);
const opt::ClosedRangeOption<double> RpMinDelta(named("rpMinDelta"), 1e-4, 0.0, kInfinity);
const opt::ClosedRangeOption<double> RpLearningSpeed(named("rpLearningSpeed"), 0.001, 0.0, kInfinity);
const opt::Option<double> RbfWidthMinDelta(hdaOptionName("HDA/~rbfWidthMinDelta"), 0.01);
const opt::Option<double> RbfWidthLearningSpeed(hdaOptionName("HDA/~rbfWidthLearningSpeed"), 0.05);
const opt::HalfOpenRangeOption<int> InitialCollectionSizeThreshold(named("RBF/~InitialCollectionSizeThreshold"), 500, 1,
                                                                   kIntMax);
// The lower end 1 is the smallest condition number a matrix can have. The defaults 1e14 here and
// 1e12 in the next option are independent: no bound keeps one below the other, so check both when
// changing either.
const opt::HalfOpenRangeOption<double> MinRegularizationCond(named("MinRegularizationCond"), 1e14, 1.0, kInfinity);
const opt::HalfOpenRangeOption<double> ReliableCondLevel(named("ReliableCondLevel"), 1e12, 1.0, kInfinity);
const opt::Option<bool> DontOptimizeInitialModel(hdaOptionName("HDA/DontOptimizeInitialModel"), false);
const opt::HalfOpenRangeOption<int> NumberOfSimpleSigmoids(named("HDA/~NumberOfSimpleSigmoids"), 0, 0, kIntMax);
const opt::HalfOpenRangeOption<int> NumberOfRBF(named("HDA/~NumberOfRBF"), 0, 0, kIntMax);
const opt::Option<int> CurrentBoostingStageIndex(hdaOptionName("HDA/~CurrentBoostingStageIndex"), 0);
const opt::Option<int> CurrentMultistartIteration(hdaOptionName("HDA/~CurrentMultistartIteration"), 0);
const opt::Option<bool> RemoveConstantColumnsX(hdaOptionName("HDA/~RemoveConstantColumnsX"), true);
const opt::Option<bool> RemoveConstantColumnsY(hdaOptionName("HDA/~RemoveConstantColumnsY"), true);
const opt::Option<double> ReportErrorScale(hdaOptionName("HDA/~ReportErrorScale"), 1.0);
const opt::HalfOpenRangeOption<int> MaxNumberOfReportedErrors(named("HDA/~MaxNumberOfReportedErrors"), 32, 1, kIntMax);

// Zero iterations cannot be requested: the open range starts at 1 and ends at 2147483646.
const opt::OpenRangeOption<int> LMMaxIterations(named("LM/MaxIterations"), 2000, 0, kIntMax);
const opt::HalfOpenRangeOption<int> LMMaxConsequentFailures(named("LM/MaxConsequentFailures"), 0, 0, kIntMax);
const opt::HalfOpenRangeOption<int> LMMaxParametersLength(named("LM/MaxParametersLength"), 8000, 1, kIntMax);
const opt::HalfOpenRangeOption<int> LMMaxXYDimension(named("LM/MaxXYDimension"), 24, 2, kIntMax);
const opt::HalfOpenRangeOption<double> LMProgressReportsTimeout(named("LM/~ProgressReportsTimeout"), 1.0, 0.0,
                                                                kInfinity);
const opt::Option<int> LMFirstIterationNumber(hdaOptionName("LM/~FirstIterationNumber"), 0);
const opt::Option<bool> LMDontUseLM(hdaOptionName("LM/~DontUseLM"), false);
const opt::Option<std::string> LMTrainProcessName(hdaOptionName("LM/~TrainProcessName"), std::string());
const opt::OpenRangeOption<double> LMMuMin(named("LM/MuMin"), 1e-10, 0.0, kInfinity);
// The range is open, so the maximum has to be strictly greater than the given LMMuMin. The two
// defaults are twenty factors of 10 apart.
const opt::OpenRangeOption<double> LMMuMax(named("LM/MuMax"), 1e10, LMMuMin, kInfinity);
// The default equals the default of LMMuMin, so the range must be closed to contain it. The ends
// follow the other two options: with a minimum of 1e-6, a starting value of 1e-10 is out of range,
// so move both together.
const opt::ClosedRangeOption<double> LMMu0(named("LM/Mu0"), 1e-10, LMMuMin, LMMuMax);
// The open ranges of this and the next option exclude 1.0, so a decrease really shrinks the value
// and an increase really enlarges it. With 0.1 and 10, one of each cancels out, up to rounding.
const opt::OpenRangeOption<double> LMMuDecFactor(named("LM/MuDecFactor"), 0.1, 0.0, 1.0);
const opt::OpenRangeOption<double> LMMuIncFactor(named("LM/MuIncFactor"), 10.0, 1.0, kInfinity);
const opt::HalfOpenRangeOption<double> LMGradientThreshold(named("LM/GradientThreshold"), 2e-8, 0.0, kInfinity);
const opt::HalfOpenRangeOption<double> LMNoImprovementThreshold(named("LM/NoImprovementThreshold"), 0.05, 0.0,
                                                                kInfinity);
const opt::HalfOpenRangeOption<double> LMErrorImprovementUnderflowThreshold(
    named("LM/ErrorImprovementUnderflowThreshold"), 0.007, 0.0, kInfinity);
const opt::HalfOpenRangeOption<int> LMErrorImprovementStatLength(named("LM/ErrorImprovementStatLength"), 50, 1,
                                                                 kIntMax);
const opt::HalfOpenRangeOption<double> LMTrainComplexityThreshold(named("LM/TrainComplexityThreshold"), 50.0, 0.0,
                                                                  kInfinity);
// Infinity is the default, so the range has to be closed above; a half-open one would leave the
// default outside.
const opt::ClosedRangeOption<double> LMTollFreeErrorThreshold(named("LM/~TollFreeErrorThreshold"), kInfinity, 0.0,
                                                              kInfinity);

const opt::OpenRangeOption<int> RPROPMaxIterations(named("RPROP/MaxIterations"), 10000, 0, kIntMax);
const opt::HalfOpenRangeOption<int> RPROPMaxConsequentFailures(named("RPROP/MaxConsequentFailures"), 0, 0, kIntMax);
const opt::OpenRangeOption<double> RPROPMaxDelta(named("RPROP/MaxDelta"), 10.0, 0.0, kInfinity);
// The upper end is the option RPROPMaxDelta and is excluded, so the initial step must be strictly
// smaller. If the maximum is lowered to 0.005, a Delta0 of 0.01 no longer fits.
const opt::OpenRangeOption<double> RPROPDelta0(named("RPROP/Delta0"), 0.01, 0.0, RPROPMaxDelta);
// Growth by 1.2 takes a step from the default 0.01 past the default maximum 10 in 38 increases,
// since 1.2 to the 38th is about 1020. Excluding 1.0 makes sure that the step does grow.
const opt::OpenRangeOption<double> RPROPDeltaIncFactor(named("RPROP/DeltaIncFactor"), 1.2, 1.0, kInfinity);
const opt::OpenRangeOption<double> RPROPDeltaDecFactor(named("RPROP/DeltaDecFactor"), 0.5, 0.0, 1.0);
const opt::Option<bool> RPROPiRPROP(hdaOptionName("RPROP/iRPROP"), true);
const opt::HalfOpenRangeOption<int> RPROPMaximalSampleSize(named("RPROP/MaximalSampleSize"), 0, 0, kIntMax);
// The default 1.0 is the upper end itself, which is why the range is closed.
const opt::ClosedRangeOption<double> RPROPStochasticCoordinateDescentRatio(
    named("RPROP/StochasticCoordinateDescentRatio"), 1.0, 0.0, 1.0);
const opt::HalfOpenRangeOption<double> RPROPProgressReportsTimeout(named("RPROP/~ProgressReportsTimeout"), 1.0, 0.0,
                                                                   kInfinity);
const opt::Option<int> RPROPFirstIterationNumber(hdaOptionName("RPROP/~FirstIterationNumber"), 0);
const opt::Option<std::string> RPROPTrainProcessName(hdaOptionName("RPROP/~TrainProcessName"), std::string());

// Zero is admissible here, in contrast to RPROPDelta0, whose range is open below.
const opt::HalfOpenRangeOption<double> TRDelta0(named("TR/delta0"), 10.0, 0.0, kInfinity);
// The epsilon lower end excludes zero and negative values, but factors below 1 are still admitted,
// unlike for the increase factors of LM and RPROP.
const opt::HalfOpenRangeOption<double> TRGamma(named("TR/gamma"), 1.2, kEpsilon, kInfinity);
const opt::Option<bool> TRSimpleShuffling(hdaOptionName("TR/SimpleShuffling"), false);
// The suffix has its own trainer prefix, and the default is the second pair of the list: the order
// of the pairs does not choose the default.
const opt::OptionEnum<RegressorsMode> LinearRegressionRegressorsMode(
    enumeration("LinearRegressionTrainer/~RegressorsMode", RegressorsMode::Extended,
                {{RegressorsMode::Centered, "centered"}, {RegressorsMode::Extended, "extended"}}));
const opt::Option<bool> RoughEstimateRegularization(
    hdaOptionName("LinearRegressionTrainer/~RoughEstimateRegularization"), true);

}  // namespace hda_options
}  // namespace model
}  // namespace k4core
}  // namespace qv
