/*
 * Creates, while the program starts up, the constant objects that tie the Gaussian-process option
 * names to a type, a default and, for the ranged ones, an admissible interval. There is no control
 * flow beyond that: a build's options hold the given values, and drivers and factories use these
 * objects to read them. The objects are initialised from top to bottom, so a constant or an option
 * that serves as a bound has to stand above its user. Initialisers in other source files have no
 * such guarantee and must not read these objects. Names and defaults are repeated in the header's
 * comments, which need to change together with them.
 */
#include "tarn/train/framework/GPOptions.h"

#include <cmath>
#include <limits>

namespace qv {
namespace k4core {
namespace model {
namespace gp_options {

namespace {

using Level = vex::qx::ILog::ELogLevel;

// As the excluded upper end of a half-open range, infinity admits any finite value and rejects
// only infinity itself.
const double kInfinity = std::numeric_limits<double>::infinity();
// NaN compares false with any bound, so as a default it cannot be confused with a number inside a
// range.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
// This is 2^-52, about 2.2e-16. It serves as an included lower end where zero itself has to stay
// out of the range.
const double kEpsilon = std::numeric_limits<double>::epsilon();
// Where the range is open above, the largest admissible integer is one less, 2147483646; where it
// is closed above, 2147483647 itself passes.
const int kIntMax = std::numeric_limits<int>::max();

// A temporary option of the name and default filled with the pairs in order; the global
// object is copied from it.
template <class E>
opt::OptionEnum<E> enumeration(const char* name, E defaultValue,
                               std::initializer_list<std::pair<E, const char*>> pairs) {
  // The names are added to a local object because the global one is const and has to be complete
  // once its own initialiser ends.
  opt::OptionEnum<E> o(name, defaultValue);
  // The pairs link text to enumerators explicitly, so renumbering an enumeration does not change
  // the accepted spellings, while a new enumerator needs its own pair here before it can be named.
  for (const auto& p : pairs) o.add(p.first, p.second);
  return o;
}

}  // namespace

// Model type, covariance and trend.
const opt::OptionEnum<GPType> Type(enumeration("/GP/Type", GPType::Wlp,
                                               {{GPType::Wlp, "Wlp"},
                                                {GPType::Mahalanobis, "Mahalanobis"},
                                                {GPType::Variational, "Variational"},
                                                {GPType::Additive, "Additive"},
                                                {GPType::Periodic, "Periodic"},
                                                {GPType::Auto, "Auto"}}));
// "HDA" is one of the trends here, while UseHDA below is a separate boolean option with its own
// name; setting one does not write the other.
const opt::OptionEnum<GPTrendType> Trend(enumeration("/GP/Trend", GPTrendType::Auto,
                                                     {{GPTrendType::None, "None"},
                                                      {GPTrendType::HDA, "HDA"},
                                                      {GPTrendType::Linear, "Linear"},
                                                      {GPTrendType::PureQuadratic, "PureQuadratic"},
                                                      {GPTrendType::Auto, "Auto"}}));
const opt::Option<bool> UseHDA("/GP/UseHDA", false);
// The two comparison types make both ends admissible: 1.0 and 2.0 pass, 2.1 does not. The
// automatic state is built from NaN, which fails both comparisons and so stays apart from any real
// power.
const opt::OptionAutoRangedDouble<std::greater_equal<double>, std::less_equal<double>, opt::strAuto> CovariancePower(
    {"/GP/CovariancePower"}, opt::autoValue(kNaN), 1.0, 2.0);
// Vector options take their default as text, here the empty list, rather than as a container.
const opt::OptionVector<double> CovarianceFrequency("/GP/CovarianceFrequency", "[]");
const opt::OptionVector<unsigned int> InteractionsCardinality("/GP/InteractionsCardinality", "[]");
const opt::OptionEnum<GPLearningMode> LearningMode(enumeration("/GP/LearningMode", GPLearningMode::Accurate,
                                                               {{GPLearningMode::Accurate, "Accurate"},
                                                                {GPLearningMode::Robust, "Robust"}}));
// The accepted spellings do not follow the enumerators: Likelihood is written in lower case and
// LoocvRms as "LOOCV_RMS". Stored configurations depend on the text, so keep it when renaming an
// enumerator.
const opt::OptionEnum<GPOptimizationTarget> OptimizationTarget(
    enumeration("/GP/OptimizationTarget", GPOptimizationTarget::Auto,
                {{GPOptimizationTarget::Auto, "Auto"},
                 {GPOptimizationTarget::Likelihood, "likelihood"},
                 {GPOptimizationTarget::LoocvRms, "LOOCV_RMS"},
                 {GPOptimizationTarget::LoocvMax, "LOOCV_MAX"},
                 {GPOptimizationTarget::LoocvQ95, "LOOCV_Q95"}}));

// Hyper-parameter search and its initial point.
const opt::ClosedRangeOption<int> Acceleration({"/GP/Acceleration"}, 1, 1, 5);
const opt::Option<double> MinLikelihoodChange("/GP/MinLikelihoodChange", 1e-05);
const opt::Option<double> MinLikelihoodGradient("/GP/MinLikelihoodGradient", 0.001);
const opt::Option<double> MinHyperparametersChange("/GP/MinHyperparametersChange", 0.001);
// Read as default 3 within [1, 5]; the first number is not the lower end.
const opt::ClosedRangeOption<int> WeightsMagnitudeEstimationAcceleration({"/GP/WeightsMagnitudeEstimationAcceleration"},
                                                                         3, 1, 5);
const opt::OptionVector<double> InitialTheta("/GP/InitialTheta", "[]");
// With the defaults of these three options, six steps of 1 lead from -6 to 0. Changing one of them
// alone changes the extent or the density of the grid, and with it the number of starting shifts.
const opt::Option<double> ThetaIterateFrom("/GP/InitialPoint/ThetaIterateFrom", -6.0);
const opt::Option<double> ThetaIterateStep("/GP/InitialPoint/ThetaIterateStep", 1.0);
const opt::Option<double> ThetaIterateTo("/GP/InitialPoint/ThetaIterateTo", 0.0);
const opt::Option<bool> IncrementalModelTraining("/GP/IncrementalModelTraining", false);
const opt::HalfOpenRangeOption<double> LikelihoodAccuracy({"/GP/LikelihoodAccuracy"}, 0.05, 0.0, kInfinity);
const opt::HalfOpenRangeOption<double> TrainErrorAccuracy({"/GP/TrainErrorAccuracy"}, 0.01, 0.0, kInfinity);
const opt::OptionEnum<CONSTRAINT_TYPE> ConstraintType(enumeration("/GP/ConstraintType", CONSTRAINT_TYPE::Exponent,
                                                                  {{CONSTRAINT_TYPE::Exponent, "exponent"},
                                                                   {CONSTRAINT_TYPE::Straight, "straight"}}));
const opt::Option<bool> ApplyConstraint("/GP/ApplyConstraint", false);
// Zero is admissible but 1.0 is not, so a ratio that would tolerate the failure of all points
// cannot be requested.
const opt::HalfOpenRangeOption<double> MaxConstraintFailRatio({"/GP/MaxConstraintFailRatio"}, 0.5, 0.0, 1.0);
const opt::HalfOpenRangeOption<double> MinExponentialBound({"/GP/MinExponentialBound"}, 2.0, 0.0, kInfinity);
const opt::HalfOpenRangeOption<int> MinNumberPointsInKernel({"/GP/MinNumberPointsInKernel"}, 3, 0, kIntMax);
const opt::Option<double> SigmaSquaredMultiplier("/GP/SigmaSquaredMultiplier", 3.0);
const opt::Option<bool> InduceFinalLOOCVTest("/GP/InduceFinalLOOCVTest", true);

// Regularisation and conditioning of the covariance matrix.
const opt::OptionEnum<CovarianceMatrixRegularizationAlgorithm> CovarianceMatrixRegularizationAlgorithmOption(
    enumeration("/GP/CovarianceMatrixRegularizationAlgorithm",
                CovarianceMatrixRegularizationAlgorithm::ReplaceRegularization,
                {{CovarianceMatrixRegularizationAlgorithm::Auto, "Auto"},
                 {CovarianceMatrixRegularizationAlgorithm::CheckMinEigenvalue, "CheckMinEigenvalue"},
                 {CovarianceMatrixRegularizationAlgorithm::CheckMinRegularization, "CheckMinRegularization"},
                 {CovarianceMatrixRegularizationAlgorithm::ReplaceRegularization, "ReplaceRegularization"}}));
// The default 0 is the included lower end and asks for the automatic limit, so the range must stay
// closed below. The excluded upper end is the largest finite double, not infinity.
const opt::HalfOpenRangeOption<double> MaxConditionNumber({"/GP/MaxConditionNumber"}, 0.0, 0.0,
                                                          std::numeric_limits<double>::max());
const opt::Option<double> MinEigenvalue("/GP/MinEigenvalue", 1e-15);
const opt::HalfOpenRangeOption<double> WellConditionedErrorLevel({"/GP/WellConditionedErrorLevel"}, 1e-05, 0.0,
                                                                 kInfinity);
// Three states are needed here, since "Auto" leaves the decision to the reader and a plain boolean
// could not express that.
const opt::OptionAutoBool ApproximateInverseCovarianceMatrix("/GP/ApproximateInverseCovarianceMatrix",
                                                             opt::OptionAutoBool::Auto, opt::strAuto());
const opt::Option<bool> CoefficientsRegularization("/GP/CoefficientsRegularization", true);
const opt::Option<bool> VarianceRegularization("/GP/VarianceRegularization", true);
const opt::Option<bool> TuneRegularization("/GP/TuneRegularization", false);
const opt::Option<bool> UseAprioriBayesianRegularization("/GP/UseAprioriBayesianRegularization", true);
const opt::Option<double> AprioriBayesianRegularizationMu("/GP/AprioriBayesianRegularizationMu", 1.5);
// The default is about 1.2247, the square root of the default 1.5 of the preceding option. It is
// computed once and does not follow a changed mean. The epsilon lower end keeps a zero width out.
const opt::HalfOpenRangeOption<double> AprioriBayesianRegularizationSigma({"/GP/AprioriBayesianRegularizationSigma"},
                                                                          std::sqrt(1.5), kEpsilon, kInfinity);
// The default NaN lies outside [0, 15) and marks the value as unset. This object must remain above
// the step option, which uses it as a bound.
const opt::HalfOpenRangeOption<double> MaxCovarianceConditionalityModifier(
    {"/GP/InitialPoint/MaxCovarianceConditionalityModifier"}, kNaN, 0.0, 15.0);
// The upper end is an option and not a number, so it is taken from the same set of values. With a
// maximum of 3, a step of 3 passes and 3.5 does not. With the maximum left at NaN the comparison
// with the upper end is false for any step, so give both values together.
const opt::ClosedRangeOption<double> CovarianceConditionalityModifierStep(
    {"/GP/InitialPoint/CovarianceConditionalityModifierStep"}, kNaN, kEpsilon,
    opt::Bound<double>(MaxCovarianceConditionalityModifier));

// Sample checks and normalisation; the input distance is registered first and answers a
// lookup of the name.
const opt::HalfOpenRangeOption<double> DistinguishableDistanceX({"/GP/DistinguishableDistanceX"}, 1e-15, kEpsilon,
                                                                kInfinity);
const opt::HalfOpenRangeOption<double> DistinguishableDistanceY({"/GP/DistinguishableDistanceX"}, 1e-05, kEpsilon,
                                                                kInfinity);
// The flag is negative: false, the default, means that outputs are normalised.
const opt::Option<bool> DontNormalizeOutput("/GP/DontNormalizeOutput", false);
const opt::OptionVector<double> XMeanValue("/GP/XMeanValue", "[]");

// Logging.
const opt::OptionEnum<Level> DefaultLoggingLevel(
    enumeration("/GP/~DefaultLoggingLevel", Level::Info,
                {{Level::Debug, "debug"}, {Level::Info, "info"}, {Level::Silent, "silent"}}));
// Five levels can be named here, against three for the ordinary messages, where "warn" and "error"
// have no pair.
const opt::OptionEnum<Level> WarningsLevel(enumeration("/GP/WarningsLevel", Level::Debug,
                                                       {{Level::Debug, "debug"},
                                                        {Level::Info, "info"},
                                                        {Level::Warn, "warn"},
                                                        {Level::Error, "error"},
                                                        {Level::Silent, "silent"}}));

// Sparse Gaussian processes.
const opt::LeftOpenRangeOption<int> NumberOfBasePoints({"/SGP/NumberOfBasePoints"}, 1000, 1, kIntMax);
// Zero must stay admissible because it requests a seed drawn at run time; the fixed nonzero
// default gives the same seed from run to run.
const opt::ClosedRangeOption<int> SparseSeedValue({"/SGP/SeedValue"}, 15313, 0, kIntMax);

// Co-kriging Gaussian processes.
const opt::Option<bool> RegularizeFineCovariance("/CoGP/RegularizeFineCovariance", false);
const opt::Option<bool> RegularizeRho("/CoGP/RegularizeRho", true);
// The spellings are lower case here, unlike the capitalised ones of "/GP/Type" or "/GP/Trend".
const opt::OptionEnum<CoarseCoefficientOptimizationType> RhoOptimization(
    enumeration("/CoGP/RhoOptimization", CoarseCoefficientOptimizationType::Separate,
                {{CoarseCoefficientOptimizationType::Separate, "separate"},
                 {CoarseCoefficientOptimizationType::Joined, "joined"}}));
const opt::Option<bool> ShiftCoarseModel("/CoGP/ShiftCoarseModel", false);

// Multi-fidelity Gaussian processes.
const opt::LeftOpenRangeOption<int> TotalNumberOfBasePoints({"/MFGP/TotalNumberOfBasePoints"}, 3000, 1, kIntMax);
const opt::Option<bool> IgnoreMinimalNumberPseudoPointsPerModel("/MFGP/IgnoreMinimalNumberPseudoPointsPerModel", false);

}  // namespace gp_options
}  // namespace model
}  // namespace k4core
}  // namespace qv
