// The option objects of the approximation tool. They are all defined in this one file so
// that they are built in this order while the library loads and destroyed in the reverse
// order at unload; an option that takes a bound from another holds only a reference to
// it.

#include "anvil/approx/options/Options.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace qv {
namespace k4core {

namespace qxapprox {

// Builds the name of a public option. The names are part of the interface, and describeOptions has
// rows for names of this form, so moving an option between this helper and internalOptionName
// changes both what callers must write and what is described.
std::string optionName(std::string name) { return "QXApprox/" + name; }
// The leading slash marks a hidden option. For example, DryRun becomes "/QXApprox/DryRun", which
// has no row in the table of descriptions.
std::string internalOptionName(std::string name) { return "/QXApprox/" + name; }

namespace {

// These three serve as bounds below. kLargest as an excluded upper bound also shuts out the
// largest finite double, while kInfinity as an excluded upper bound admits all finite values from
// the lower bound up.
const double kEpsilon = std::numeric_limits<double>::epsilon();
const double kLargest = std::numeric_limits<double>::max();
const double kInfinity = std::numeric_limits<double>::infinity();

// The technique words; the local models of a mixture take neither a mixture nor a table.
opt::OptionEnum<Options::Technique>::Enumerators techniqueWords(bool withComposite) {
  using T = Options::Technique;
  // Fourteen words, in the order in which they are offered. The numbers behind them come from the
  // enumeration and have gaps (1 and 7 are unused), so a position in this list is not a
  // technique's number: HDA stands third here, and its number is 3 only because Auto is 0 and 1 is
  // skipped.
  opt::OptionEnum<T>::Enumerators words{{T::Auto, "Auto"},   {T::SPLT, "SPLT"}, {T::HDA, "HDA"}, {T::GP, "GP"},
                                        {T::HDAGP, "HDAGP"}, {T::SGP, "SGP"},   {T::TA, "TA"},   {T::RSM, "RSM"},
                                        {T::iTA, "iTA"},     {T::MoA, "MoA"},   {T::TGP, "TGP"}, {T::GBRT, "GBRT"},
                                        {T::PLA, "PLA"},     {T::TBL, "TBL"}};
  if (!withComposite) {
    // remove_if only moves the kept words to the front, in their old order, and erase then cuts
    // off the leftover tail. Twelve of the fourteen words remain.
    words.erase(std::remove_if(words.begin(), words.end(),
                               [](const auto& w) { return w.first == T::MoA || w.first == T::TBL; }),
                words.end());
  }
  return words;
}

opt::OptionEnum<model::NormalizationType>::Enumerators normalizationWords() {
  using N = model::NormalizationType;
  // Shared by RSMMapping and PartialDependentOutputs_Mapping, which differ in their default
  // (MapStd and None). A word added here becomes available in both.
  return {{N::None, "None"}, {N::MapStd, "MapStd"}, {N::MapMinMax, "MapMinMax"}};
}

opt::OptionSparseEnumVector<model::OutputTransformation> outputTransformations(std::string name) {
  using T = model::OutputTransformation;
  // Built as a local that is not const, because the words are added after construction. The caller
  // then keeps the finished option as a const object.
  opt::OptionSparseEnumVector<T> o(std::move(name), "");
  o.add(T::None, "none").add(T::Lnp1, "lnp1").add(T::Auto, "auto").add(T::Any, "");
  // Log and Logit get no word of their own: they are registered as aliases of Lnp1, so the
  // described values stay at the four words added above.
  o.addValueAlias(T::Log, T::Lnp1).addValueAlias(T::Logit, T::Lnp1);
  return o;
}

TensorFactorsOption tensorFactors(std::string name) {
  using T = model::TensorApproximationTechnique;
  // Serves both the public TensorFactors and the service option Service_CartesianStructure, so a
  // change to the words reaches the two together.
  TensorFactorsOption o(std::move(name), 0);
  // The words come from model::techniqueName, which keeps the spelling in one place. A technique
  // left out of this list gets no word in the option, even if the enumeration has it.
  for (const T t : {T::Auto, T::BSPL, T::GP, T::SGP, T::HDA, T::LR0, T::LR, T::DV, T::PLA})
    o.add(t, model::techniqueName(t));
  return o;
}

opt::OptionEnumVector<model::LowFidelityUsageFlags> lowFidelityUsage(std::string name) {
  using F = model::LowFidelityUsageFlags;
  // The default is the text of a list, and the word inside it must match the one registered for
  // F::Auto just below. Renaming that word means changing both places. The enumerators are flags
  // with separate bits, so forward (1) and boost (2) combine to 3 without hiding each other.
  opt::OptionEnumVector<F> o(std::move(name), "[\"auto\"]");
  o.add(F::Auto, "auto")
      .add(F::Forward, "forward")
      .add(F::Boost, "boost")
      .add(F::IgnoreClustering, "ignore_clustering");
  return o;
}

}  // namespace

namespace option {

// General options.
const opt::OptionEnum<Options::Technique> Technique(optionName("Technique"), Options::Technique::Auto,
                                                    techniqueWords(true));
// Range options take a braced list of names, then the default, the lower bound and the upper
// bound: here the default is 1 and 1 to 5 are accepted. The class decides which ends belong to the
// range. ClosedRange keeps both, HalfOpenRange drops the upper one, LeftOpenRange drops the lower
// one, and OpenRange drops both. Swapping one class for another therefore changes which values
// callers may pass, even if the numbers stay the same.
const ClosedRange<unsigned int> Accelerator({optionName("Accelerator")}, 1u, 1u, 5u);
const opt::Option<bool> AccuracyEvaluation(optionName("AccuracyEvaluation"), false);
const opt::Option<bool> ExactFitRequired(optionName("ExactFitRequired"), false);
const opt::Option<bool> LinearityRequired(optionName("LinearityRequired"), false);
// Signed, unlike most counts here, because -1 is an accepted value. The upper bound is the largest
// 32-bit int.
const ClosedRange<int> MaxAxisRotations({optionName("MaxAxisRotations")}, 0, -1, 2147483647);
const opt::Option<bool> Deterministic(optionName("Deterministic"), true);
// Zero is refused, and the upper bound stops at the largest signed 32-bit value although the type
// is unsigned. IVSeed repeats the same default and bounds, but it is a separate option: setting
// one does not change the other here.
const ClosedRange<unsigned int> Seed({optionName("Seed")}, 15313u, 1u, 2147483647u);
// The order of the words is the order shown in the option's description and has nothing to do with
// the numbers. Box is listed before Manual, yet Manual is 2 and Box is 3, and callers may pass
// those numbers. Reordering this list is visible in the description, and renumbering the
// enumeration breaks callers.
const opt::OptionEnum<Options::InputDomainType> InputDomainType(optionName("InputDomainType"),
                                                                Options::InputDomainType::Unbound,
                                                                {{Options::InputDomainType::Unbound, "Unbound"},
                                                                 {Options::InputDomainType::Auto, "Auto"},
                                                                 {Options::InputDomainType::Box, "Box"},
                                                                 {Options::InputDomainType::Manual, "Manual"}});
const opt::OptionEnum<Options::InputNanMode> InputNanMode(optionName("InputNanMode"), Options::InputNanMode::Raise,
                                                          {{Options::InputNanMode::Raise, "raise"},
                                                           {Options::InputNanMode::Ignore, "ignore"}});
// Has one word more than InputNanMode: "predict" exists for outputs only. The numbers of raise (0)
// and ignore (1) agree between the two enumerations.
const opt::OptionEnum<Options::OutputNanMode> OutputNanMode(optionName("OutputNanMode"), Options::OutputNanMode::Raise,
                                                            {{Options::OutputNanMode::Raise, "raise"},
                                                             {Options::OutputNanMode::Ignore, "ignore"},
                                                             {Options::OutputNanMode::Predict, "predict"}});
// Vector options take their default as text, so "[]" stands for an empty list. This object is also
// used as a parser by categoricalInputsOfBuild at the end of the file, which is why it has to be
// constructed before that reader is installed.
const opt::OptionVector<unsigned int> CategoricalVariables(optionName("CategoricalVariables"), "[]");
const opt::OptionVector<unsigned int> CategoricalOutputs(optionName("CategoricalOutputs"), "[]");
const opt::OptionVector<double> InputsTolerance(optionName("InputsTolerance"), "[]");
// An OptionAutoBool has three states: False, True and a third one whose word is the last argument.
// That word is "Auto" here, but it need not be, as DryRun shows.
const opt::OptionAutoBool StoreTrainingSample(optionName("StoreTrainingSample"), opt::OptionAutoBool::Auto, "Auto");
const opt::OptionAutoBool Componentwise(optionName("Componentwise"), opt::OptionAutoBool::Auto, "Auto");
// The enumerators for True and False are passed on their own, apart from the word list, so that
// the option also works as a boolean. The list holds only the extra words. The description then
// offers False, True, Auto and PartialLinear, in that order.
const opt::OptionBoolOrEnum<Options::DependentOutputsMode> DependentOutputs(
    optionName("DependentOutputs"), Options::DependentOutputsMode::True, Options::DependentOutputsMode::False,
    Options::DependentOutputsMode::Auto,
    {{Options::DependentOutputsMode::Auto, "Auto"}, {Options::DependentOutputsMode::PartialLinear, "PartialLinear"}});
// One option under two names, the public one and the same path with the hidden prefix, which is
// what the braced list of names allows. The range [1e-15, 1) keeps out zero as well as 1 itself,
// and the default 1e-05 lies inside it.
const HalfOpenRange<double> PartialDependentOutputs_RRMSThreshold(
    {optionName("PartialDependentOutputs/RRMSThreshold"), internalOptionName("PartialDependentOutputs/RRMSThreshold")},
    1e-05, 1e-15, 1.0);
const OutputTransformationOption OutputTransformation(outputTransformations(optionName("OutputTransformation")));
const opt::OptionEnum<Options::SubmodelTrainingMode> SubmodelTraining(
    optionName("SubmodelTraining"), Options::SubmodelTrainingMode::Auto,
    {{Options::SubmodelTrainingMode::Auto, "Auto"},
     {Options::SubmodelTrainingMode::Sequential, "Sequential"},
     {Options::SubmodelTrainingMode::Parallel, "Parallel"},
     {Options::SubmodelTrainingMode::FastParallel, "FastParallel"}});
const opt::Option<bool> InternalValidation(optionName("InternalValidation"), false);
// The subset count, subset size and training count are bounded one by one. Their ranges do not
// refer to each other or to the size of a sample, and the default 0 is itself an accepted value
// for each of the three.
const ClosedRange<unsigned int> IVSubsetCount({optionName("IVSubsetCount")}, 0u, 0u, 2147483647u);
const ClosedRange<unsigned int> IVSubsetSize({optionName("IVSubsetSize")}, 0u, 0u, 2147483647u);
const ClosedRange<unsigned int> IVTrainingCount({optionName("IVTrainingCount")}, 0u, 0u, 2147483647u);
const ClosedRange<unsigned int> IVSeed({optionName("IVSeed")}, 15313u, 1u, 2147483647u);
const opt::Option<bool> IVDeterministic(optionName("IVDeterministic"), true);
const opt::OptionAutoBool IVSavePredictions(optionName("IVSavePredictions"), opt::OptionAutoBool::Auto, "Auto");
// The range covers all values of a 32-bit unsigned int, so it turns away nothing that the type can
// hold. It still matters, because it appears in the option's description.
const ClosedRange<unsigned int> TrainingAccuracySubsetSize({optionName("TrainingAccuracySubsetSize")}, 100000u, 0u,
                                                           4294967295u);
// The enumerators are those of the public QXLogLevel, so a level given as a number means the same
// here as it does to the caller's logger.
const opt::OptionEnum<QXLogLevel> LogLevel(optionName("LogLevel"), QX_LOG_LEVEL_INFO,
                                           {{QX_LOG_LEVEL_DEBUG, "Debug"},
                                            {QX_LOG_LEVEL_INFO, "Info"},
                                            {QX_LOG_LEVEL_WARN, "Warn"},
                                            {QX_LOG_LEVEL_ERROR, "Error"},
                                            {QX_LOG_LEVEL_FATAL, "Fatal"}});
// The default 0 lies outside [1, 513) on purpose of meaning: it is described as automatic, while
// explicit values run from 1 to 512. Widening the range down to 0 would blur that difference in
// the description.
const HalfOpenRange<unsigned int> MaxParallel({optionName("MaxParallel")}, 0u, 1u, 513u);
// A plain option without range arguments. Its description still shows [0, 4294967295], the full
// span of the type.
const opt::Option<unsigned int> MaxExpectedMemory(optionName("MaxExpectedMemory"), 0u);

// Gaussian-process, HDA and spline technique options.
const opt::OptionEnum<Options::GPType> GPType(optionName("GPType"), Options::GPType::Auto,
                                              {{Options::GPType::WLP, "WLP"},
                                               {Options::GPType::Mahalanobis, "Mahalanobis"},
                                               {Options::GPType::Additive, "Additive"},
                                               {Options::GPType::Periodic, "Periodic"},
                                               {Options::GPType::Auto, "Auto"}});
// The value is either a number from 1 to 2 or the word Auto. The default is the word, so it is
// wrapped in an OptionValue instead of being passed as a double. As a result the option reports
// its type as string, and the description supplies the true type.
const AutoClosedDouble GPPower({optionName("GPPower")}, opt::OptionValue(std::string(opt::strAuto())), 1.0, 2.0);
const opt::OptionVector<unsigned int> GPInteractionCardinality(optionName("GPInteractionCardinality"), "[]");
const opt::OptionAutoBool GPLinearTrend(optionName("GPLinearTrend"), opt::OptionAutoBool::Auto, "Auto");
const opt::OptionEnum<Options::GPTrendType> GPTrendType(optionName("GPTrendType"), Options::GPTrendType::Auto,
                                                        {{Options::GPTrendType::Auto, "Auto"},
                                                         {Options::GPTrendType::None, "None"},
                                                         {Options::GPTrendType::Linear, "Linear"},
                                                         {Options::GPTrendType::Quadratic, "Quadratic"}});
// The inner vector option is a temporary that dies at the end of this statement, so
// PerOutputDoubles has to take it over by value. A reference kept to it would dangle.
const PerOutputDoubles GPMeanValue(opt::OptionVector<double>(optionName("GPMeanValue"), "[]"));
const opt::OptionEnum<Options::GPLearningMode> GPLearningMode(optionName("GPLearningMode"),
                                                              Options::GPLearningMode::Auto,
                                                              {{Options::GPLearningMode::Accurate, "Accurate"},
                                                               {Options::GPLearningMode::Robust, "Robust"},
                                                               {Options::GPLearningMode::Auto, "Auto"}});
const opt::OptionAutoBool Heteroscedastic(optionName("Heteroscedastic"), opt::OptionAutoBool::Auto, "Auto");
// The lower bound is excluded and the upper one included: 1 is refused, 2 is the smallest accepted
// number and 4000 the largest.
const LeftOpenRange<unsigned int> SGPNumberOfBasePoints({optionName("SGPNumberOfBasePoints")}, 1000u, 1u, 4000u);
const ClosedRange<unsigned int> HDAPhaseCount({optionName("HDAPhaseCount")}, 0u, 0u, 50u);
// HDAPMin and HDAPMax are bounded by constants and not by each other, so 100 for the first and 50
// for the second each pass their own range. The same holds for HDAMultiMin and HDAMultiMax.
const ClosedRange<unsigned int> HDAPMin({optionName("HDAPMin")}, 0u, 0u, 5000u);
const ClosedRange<unsigned int> HDAPMax({optionName("HDAPMax")}, 0u, 0u, 5000u);
const ClosedRange<unsigned int> HDAMultiMin({optionName("HDAMultiMin")}, 0u, 0u, 1000u);
const ClosedRange<unsigned int> HDAMultiMax({optionName("HDAMultiMax")}, 0u, 0u, 1000u);
const opt::OptionEnum<Options::HDAFDLinear> HDAFDLinear(optionName("HDAFDLinear"), Options::HDAFDLinear::Auto,
                                                        {{Options::HDAFDLinear::Auto, "Auto"},
                                                         {Options::HDAFDLinear::No, "No"},
                                                         {Options::HDAFDLinear::Ordinary, "Ordinary"}});
const opt::OptionEnum<Options::HDAFDSigmoid> HDAFDSigmoid(optionName("HDAFDSigmoid"), Options::HDAFDSigmoid::Auto,
                                                          {{Options::HDAFDSigmoid::Auto, "Auto"},
                                                           {Options::HDAFDSigmoid::No, "No"},
                                                           {Options::HDAFDSigmoid::Ordinary, "Ordinary"},
                                                           {Options::HDAFDSigmoid::Adaptive, "Adaptive"}});
const opt::OptionEnum<Options::HDAFDGauss> HDAFDGauss(optionName("HDAFDGauss"), Options::HDAFDGauss::Auto,
                                                      {{Options::HDAFDGauss::Auto, "Auto"},
                                                       {Options::HDAFDGauss::No, "No"},
                                                       {Options::HDAFDGauss::Ordinary, "Ordinary"}});
const ClosedRange<double> HDAHessianReduction({optionName("HDAHessianReduction")}, 0.0, 0.0, 1.0);
const opt::OptionEnum<Options::SPLTContinuity> SPLTContinuity(optionName("SPLTContinuity"),
                                                              Options::SPLTContinuity::Auto,
                                                              {{Options::SPLTContinuity::C1, "C1"},
                                                               {Options::SPLTContinuity::C2, "C2"},
                                                               {Options::SPLTContinuity::Auto, "Auto"}});
// From here to MaxSampleSizeForSGP the options carry the hidden prefix. Three of them form a chain
// of bounds, so their order of definition matters.
const ClosedRange<unsigned int> HDABigSamplesThreshold({internalOptionName("HDABigSamplesThreshold")}, 10000u, 0u,
                                                       4294967295u);
const HalfOpenRange<double> AcceptableRRMSError({internalOptionName("AcceptableRRMSError")}, 1e-06, 0.0, 1.0);
// First link of the chain. MinSampleSizeForHDA takes its lower bound from this object and keeps a
// reference to it, so this definition must stay above that one.
const ClosedRange<unsigned int> MaxSampleSizeForGP({internalOptionName("MaxSampleSizeForGP")}, 125u, 0u, 4294967295u);
// The lower bound is the option MaxSampleSizeForGP, not a constant. With the defaults, 501 is at
// or above 125 and therefore fits. The range is closed, so a value equal to the bound is accepted
// too.
const ClosedRange<unsigned int> MinSampleSizeForHDA({internalOptionName("MinSampleSizeForHDA")}, 501u,
                                                    opt::Bound<unsigned int>(MaxSampleSizeForGP), 4294967295u);
// Last link: the lower bound is MinSampleSizeForHDA, so the defaults run 125, 501, 1000. Changing
// one of these defaults means checking it against its neighbours in the chain.
const ClosedRange<unsigned int> MaxSampleSizeForHDAGP({internalOptionName("MaxSampleSizeForHDAGP")}, 1000u,
                                                      opt::Bound<unsigned int>(MinSampleSizeForHDA), 4294967295u);
// Not part of the chain, since its lower bound is the constant 0.
const ClosedRange<unsigned int> MaxSampleSizeForSGP({internalOptionName("MaxSampleSizeForSGP")}, 10000u, 0u,
                                                    4294967295u);

// Tensor, response-surface, mixture, boosted-tree and piecewise-linear technique options.
const opt::Option<bool> EnableTensorFeature(optionName("EnableTensorFeature"), true);
const TensorFactorsOption TensorFactors(tensorFactors(optionName("TensorFactors")));
const opt::OptionVector<unsigned int> TADiscreteVariables(optionName("TADiscreteVariables"), "[]");
const opt::OptionAutoBool TAReducedBSPLModel(optionName("TAReducedBSPLModel"), opt::OptionAutoBool::Auto, "Auto");
const opt::OptionAutoBool TALinearBSPLExtrapolation(optionName("TALinearBSPLExtrapolation"), opt::OptionAutoBool::Auto,
                                                    "Auto");
// kEpsilon as an included lower bound keeps out zero and negative numbers while still admitting
// very small ranges. The upper bound is excluded, so kLargest itself and infinity are refused.
const HalfOpenRange<double> TALinearBSPLExtrapolationRange({optionName("TALinearBSPLExtrapolationRange")}, 1.0,
                                                           kEpsilon, kLargest);
// The default 0 lies below the range [1, kLargest), so it cannot be confused with a ratio that the
// range admits.
const HalfOpenRange<double> TAModelReductionRatio({optionName("TAModelReductionRatio")}, 0.0, 1.0, kLargest);
// Auto comes last in the list although its number is 0. The description shows this order and the
// tests compare it word for word.
const opt::OptionEnum<Options::ResponseSurfaceType> RSMType(optionName("RSMType"), Options::ResponseSurfaceType::Auto,
                                                            {{Options::ResponseSurfaceType::Linear, "Linear"},
                                                             {Options::ResponseSurfaceType::Interaction, "Interaction"},
                                                             {Options::ResponseSurfaceType::Quadratic, "Quadratic"},
                                                             {Options::ResponseSurfaceType::PureQuadratic,
                                                              "PureQuadratic"},
                                                             {Options::ResponseSurfaceType::Auto, "Auto"}});
// Auto is 5 in this enumeration, while it is 0 in ResponseSurfaceType. Zero means LS here, so a
// zero value must not be read as automatic.
const opt::OptionEnum<Options::FeatureSelectionAlgorithm> RSMFeatureSelection(
    optionName("RSMFeatureSelection"), Options::FeatureSelectionAlgorithm::Auto,
    {{Options::FeatureSelectionAlgorithm::LS, "LS"},
     {Options::FeatureSelectionAlgorithm::RidgeLS, "RidgeLS"},
     {Options::FeatureSelectionAlgorithm::MultipleRidgeLS, "MultipleRidgeLS"},
     {Options::FeatureSelectionAlgorithm::StepwiseFit, "StepwiseFit"},
     {Options::FeatureSelectionAlgorithm::ElasticNet, "ElasticNet"},
     {Options::FeatureSelectionAlgorithm::Auto, "Auto"}});
const opt::OptionEnum<model::NormalizationType> RSMMapping(optionName("RSMMapping"), model::NormalizationType::MapStd,
                                                           normalizationWords());
// A slash inside an option's name becomes an underscore in the C++ identifier. The text with the
// slash is what callers write, so only that text is part of the interface.
const opt::OptionEnum<Options::StepwiseFitInitialModel> RSMStepwiseFit_inmodel(
    optionName("RSMStepwiseFit/inmodel"), Options::StepwiseFitInitialModel::Auto,
    {{Options::StepwiseFitInitialModel::Auto, "Auto"},
     {Options::StepwiseFitInitialModel::IncludeAll, "IncludeAll"},
     {Options::StepwiseFitInitialModel::ExcludeAll, "ExcludeAll"}});
// Both ends are excluded, for this option and the next. The defaults keep penter (0.05) below
// premove (0.1), but neither range refers to the other option.
const OpenRange<double> RSMStepwiseFit_penter({optionName("RSMStepwiseFit/penter")}, 0.05, 0.0, 1.0);
const OpenRange<double> RSMStepwiseFit_premove({optionName("RSMStepwiseFit/premove")}, 0.1, 0.0, 1.0);
const opt::OptionVector<unsigned int> RSMCategoricalVariables(optionName("RSMCategoricalVariables"), "[]");
const opt::OptionVector<double> RSMElasticNet_L1_ratio(optionName("RSMElasticNet/L1_ratio"), "[]");
// The upper bound is excluded here, so the largest accepted number is 4294967294, one less than in
// the closed ranges that are written with the same limit.
const HalfOpenRange<unsigned int> RSMElasticNet_MaxIterations({internalOptionName("RSMElasticNet/MaxIterations")},
                                                              1000u, 1u, 4294967295u);
const HalfOpenRange<unsigned int> RSMElasticNet_SubsetCount({internalOptionName("RSMElasticNet/SubsetCount")}, 10u, 1u,
                                                            4294967295u);
// Limited far more tightly than the two options above: the largest accepted grid size is 65534.
const HalfOpenRange<unsigned int> RSMElasticNet_AlphaGridSize({internalOptionName("RSMElasticNet/AlphaGridSize")}, 100u,
                                                              1u, 65535u);
const opt::Option<bool> RSMSmoothingRequired(internalOptionName("RSMSmoothingRequired"), false);
// Uses the same enumeration as Technique, so MoA and TBL still exist as values of the type. They
// just have no word here.
const opt::OptionEnum<Options::Technique> MoATechnique(optionName("MoATechnique"), Options::Technique::Auto,
                                                       techniqueWords(false));
const opt::OptionEnum<Options::MoACovarianceType> MoACovarianceType(optionName("MoACovarianceType"),
                                                                    Options::MoACovarianceType::Auto,
                                                                    {{Options::MoACovarianceType::BIC, "BIC"},
                                                                     {Options::MoACovarianceType::Full, "Full"},
                                                                     {Options::MoACovarianceType::Diag, "Diag"},
                                                                     {Options::MoACovarianceType::Tied, "Tied"},
                                                                     {Options::MoACovarianceType::Spherical,
                                                                      "Spherical"},
                                                                     {Options::MoACovarianceType::Auto, "Auto"}});
const opt::OptionVector<unsigned int> MoANumberOfClusters(optionName("MoANumberOfClusters"), "[]");
const opt::OptionEnum<Options::MoAPointsAssignment> MoAPointsAssignment(
    optionName("MoAPointsAssignment"), Options::MoAPointsAssignment::Probability,
    {{Options::MoAPointsAssignment::Probability, "Probability"},
     {Options::MoAPointsAssignment::Mahalanobis, "Mahalanobis"}});
// Open at both ends, as is MoAWeightsConfidence below: a confidence of exactly 0 or exactly 1 is
// refused, and 0.97 is the default.
const OpenRange<double> MoAPointsAssignmentConfidence({optionName("MoAPointsAssignmentConfidence")}, 0.97, 0.0, 1.0);
const opt::OptionEnum<Options::MoATypeOfWeights> MoATypeOfWeights(
    optionName("MoATypeOfWeights"), Options::MoATypeOfWeights::Probability,
    {{Options::MoATypeOfWeights::Probability, "Probability"}, {Options::MoATypeOfWeights::Sigmoid, "Sigmoid"}});
const OpenRange<double> MoAWeightsConfidence({optionName("MoAWeightsConfidence")}, 0.99, 0.0, 1.0);
const HalfOpenRange<double> MoAClusteringThreshold({internalOptionName("MoAClusteringThreshold")}, 0.001, 0.0, 1.0);
// The default is the list holding "auto", set inside lowFidelityUsage, so it has to be changed
// there and not in this definition.
const opt::OptionEnumVector<model::LowFidelityUsageFlags> MoALowFidelityModel(
    lowFidelityUsage(internalOptionName("MoALowFidelityModel")));
// The statistic by which a mixture drops clusters; "None" (code 15) turns that off.
const opt::OptionEnum<statistics::StatisticsType> MoAPostfilterStatistics(internalOptionName("MoAPostfilterStatistics"),
                                                                          statistics::RMS,
                                                                          {{statistics::Mean, "Mean"},
                                                                           {statistics::RMS, "RMS"},
                                                                           {statistics::Median, "Median"},
                                                                           {statistics::Q3, "Q75"},
                                                                           {statistics::Q95, "Q95"},
                                                                           {statistics::Q99, "Q99"},
                                                                           {statistics::Max, "Max"},
                                                                           {static_cast<statistics::StatisticsType>(15),
                                                                            "None"}});
// Zero is excluded because shrinkage scales what each tree adds, so a factor of 0 would leave the
// trees without effect. A factor of 1, meaning no shrinkage, is accepted.
const LeftOpenRange<double> GBRTShrinkage({optionName("GBRTShrinkage")}, 0.3, 0.0, 1.0);
// With infinity as the excluded end, the range takes any finite number from 0 up. It is described
// as "[0, +inf)", in the same way as GBRTMinChildWeight.
const HalfOpenRange<double> GBRTMinLossReduction({optionName("GBRTMinLossReduction")}, 0.0, 0.0, kInfinity);
const HalfOpenRange<unsigned int> GBRTMaxDepth({optionName("GBRTMaxDepth")}, 0u, 0u, 2147483647u);
// A ratio of 0 would select nothing and is refused. The default 1.0 is the included upper end and
// selects everything, and GBRTColsampleRatio follows the same pattern.
const LeftOpenRange<double> GBRTSubsampleRatio({optionName("GBRTSubsampleRatio")}, 1.0, 0.0, 1.0);
const LeftOpenRange<double> GBRTColsampleRatio({optionName("GBRTColsampleRatio")}, 1.0, 0.0, 1.0);
const HalfOpenRange<unsigned int> GBRTNumberOfTrees({optionName("GBRTNumberOfTrees")}, 0u, 0u, 2147483647u);
const HalfOpenRange<double> GBRTMinChildWeight({optionName("GBRTMinChildWeight")}, 1.0, 0.0, kInfinity);
const HalfOpenRange<unsigned int> GBRTNumberOfClasses({internalOptionName("GBRTNumberOfClasses")}, 1u, 1u, 2147483647u);
// The words contain a colon and differ from the enumerators' names, for example "reg:linear" for
// RegLinear. A new objective therefore needs an entry here, as its word cannot be derived from its
// name.
const opt::OptionEnum<model::GBRTObjectiveType> GBRTObjective(
    internalOptionName("GBRTObjective"), model::GBRTObjectiveType::RegLinear,
    {{model::GBRTObjectiveType::RegLinear, "reg:linear"},
     {model::GBRTObjectiveType::RegLogistic, "reg:logistic"},
     {model::GBRTObjectiveType::BinaryLogistic, "binary:logistic"},
     {model::GBRTObjectiveType::BinaryLogitraw, "binary:logitraw"},
     {model::GBRTObjectiveType::MultiSoftmax, "multi:softmax"}});
const opt::OptionAutoBool PLAFurthestSite(internalOptionName("PLAFurthestSite"), opt::OptionAutoBool::Auto, "Auto");
// Only the name is passed, so the default text and any rules for it belong to QhullOptionsText.
const QhullOptionsText PLAQhullOptions(internalOptionName("PLAQhullOptions"));

// Hidden general options.
const opt::Option<bool> AdaptiveAccelerator(internalOptionName("AdaptiveAccelerator"), true);
// The third state is spelled "Quick" here instead of "Auto", and the default is Off, which is
// reported as "False". Code that reads this option must not take the third state for an undecided
// value.
const opt::OptionAutoBool DryRun(internalOptionName("DryRun"), opt::OptionAutoBool::Off, "Quick");
// Same pattern as MaxParallel: the default 0 lies outside [1, 32), and explicit values run from 1
// to 31.
const HalfOpenRange<unsigned int> MaxNestedParallel({internalOptionName("MaxNestedParallel")}, 0u, 1u, 32u);
const opt::OptionVector<double> ParallelizationPenalty(internalOptionName("ParallelizationPenalty"), "[]");
const HalfOpenRange<unsigned int> TimeLimit({internalOptionName("TimeLimit")}, 0u, 0u, 4294967295u);
// Zero is accepted, and 3600 is excluded, so 3599 is the largest value.
const HalfOpenRange<unsigned int> MinimumWorkingInterval({internalOptionName("MinimumWorkingInterval")}, 1u, 0u, 3600u);
const opt::Option<bool> StoreLogIntoModel(internalOptionName("StoreLogIntoModel"), true);
const opt::OptionVectorsList<unsigned int> DependentOutputsSearchGroups(
    internalOptionName("DependentOutputsSearchGroups"), "[]");
// The default goes in as an OptionValue, as for GPPower, but it holds the number 1e-08 and not the
// word Auto. Both 0 and 1 are outside the open range.
const AutoOpenDouble PartialDependentOutputs_ConstraintConvergenceRRMSThreshold(
    {internalOptionName("PartialDependentOutputs/ConstraintConvergenceRRMSThreshold")}, opt::OptionValue(1e-08), 0.0,
    1.0);
const opt::OptionEnum<model::NormalizationType> PartialDependentOutputs_Mapping(
    internalOptionName("PartialDependentOutputs/Mapping"), model::NormalizationType::None, normalizationWords());
const opt::OptionEnum<Options::RotatedAxisModelsAggregationKind> RotatedAxisModelsAggregation(
    internalOptionName("RotatedAxisModelsAggregation"), Options::RotatedAxisModelsAggregationKind::ErrorBasedStacking,
    {{Options::RotatedAxisModelsAggregationKind::LastModel, "LastModel"},
     {Options::RotatedAxisModelsAggregationKind::Bagging, "Bagging"},
     {Options::RotatedAxisModelsAggregationKind::LogisticStacking, "LogisticStacking"},
     {Options::RotatedAxisModelsAggregationKind::ErrorBasedStacking, "ErrorBasedStacking"}});
const opt::Option<bool> SmartSelection_BruteforceGP(internalOptionName("SmartSelection/BruteforceGP"), false);

// Service options.
const opt::Option<std::string> CategoricalVariablesMap("//QXApprox/CategoricalVariablesMap", std::string());
// Service names start with two slashes and are written out in full, because optionName adds no
// slash and internalOptionName adds just one.
const opt::Option<std::string> CategoricalOutputsMap("//QXApprox/CategoricalOutputsMap", std::string());
const opt::Option<std::string> MoAClustersModel("//QXApprox/MoAClustersModel", std::string());
// Built by the same helper as OutputTransformation, so the words and aliases of the two stay
// equal.
const OutputTransformationOption OutputTransformationPrior(
    outputTransformations("//QXApprox/OutputTransformationPrior"));
// An output index cannot be negative, so the default -1 names no output. The type must stay signed
// for that, and there is no range that would refuse other negative numbers.
const opt::Option<int> ComponentwiseTraining_ActiveOutput("//ComponentwiseTraining/ActiveOutput", -1);
const opt::Option<bool> Service_BuildingCompositeModel("//Service/BuildingCompositeModel", false);
const opt::Option<bool> Service_PartialLinearOutputs("//Service/PartialLinearOutputs", false);
const opt::Option<bool> Service_SmartSelection("//Service/SmartSelection", false);
// This option and the next share the name "//Service/IndividualTimeLimit" and read it as different
// types: here as a double, so that 1.5 is possible, and below as an unsigned whole number.
// Renaming one without the other would split them into two settings.
const HalfOpenRange<double> Service_IndividualTimeLimitSeconds({"//Service/IndividualTimeLimit"}, 0.0, 0.0, kInfinity);
const HalfOpenRange<unsigned int> Service_IndividualTimeLimitWholeSeconds({"//Service/IndividualTimeLimit"}, 0u, 0u,
                                                                          4294967295u);
// NaN compares unequal to everything, itself included, so code that looks for this marker has to
// use an isnan test. Comparing with == would never match the default.
const opt::Option<double> Service_MissingValueMarker("//Service/MissingValueMarker",
                                                     std::numeric_limits<double>::quiet_NaN());
const opt::OptionEnum<DuplicatePointsFilteringMode> Service_DuplicatePointsFilteringMode(
    "//Service/DuplicatePointsFilteringMode", DuplicatePointsFilteringMode::ForceWeights,
    {{DuplicatePointsFilteringMode::Ignore, "Ignore"},
     {DuplicatePointsFilteringMode::SumWeights, "SumWeights"},
     {DuplicatePointsFilteringMode::ForceWeights, "ForceWeights"}});
// The default is Unknown, whose number is -1. Zero already is a finding, NoCartesianProduct, so a
// zero must not be taken for "not estimated yet".
const opt::OptionEnum<QXCartesianStructureEstimation> Service_CartesianStructureEstimation(
    "//Service/CartesianStructureEstimation", QXCartesianStructureEstimation::Unknown,
    {{QXCartesianStructureEstimation::Unknown, "Unknown"},
     {QXCartesianStructureEstimation::NoCartesianProduct, "NoCartesianProduct"},
     {QXCartesianStructureEstimation::FeasibleCartesianProduct, "FeasibleCartesianProduct"},
     {QXCartesianStructureEstimation::FullFactorial, "FullFactorial"},
     {QXCartesianStructureEstimation::IncompleteFullFactorial, "IncompleteFullFactorial"},
     {QXCartesianStructureEstimation::MultidimensionalFactorial, "MultidimensionalFactorial"},
     {QXCartesianStructureEstimation::IncompleteMultidimensionalFactorial, "IncompleteMultidimensionalFactorial"}});
// Takes the same words as TensorFactors, since both come from tensorFactors, so a structure
// written for one uses the vocabulary of the other.
const TensorFactorsOption Service_CartesianStructure(tensorFactors("//Service/CartesianStructure"));
const opt::OptionEnum<Options::TrainTestSplit> TrainTestSplit_Method("//TrainTestSplit/Method",
                                                                     Options::TrainTestSplit::Auto,
                                                                     {{Options::TrainTestSplit::Auto, "Auto"},
                                                                      {Options::TrainTestSplit::Random, "Random"},
                                                                      {Options::TrainTestSplit::Cart, "Cart"},
                                                                      {Options::TrainTestSplit::Duplex, "Duplex"},
                                                                      {Options::TrainTestSplit::KS, "KS"}});
// The default equals the lower bound, so the value can only be raised: a size of 0 or 1 is
// refused.
const HalfOpenRange<unsigned int> TrainTestSplit_MinFactorSize({"//TrainTestSplit/MinFactorSize"}, 2u, 2u, 4294967295u);
const HalfOpenRange<unsigned int> TrainTestSplit_Adaptive_MaxSampleSize({"//TrainTestSplit/Adaptive/MaxSampleSize"},
                                                                        10000u, 1u, 4294967295u);
// No finite upper limit, unlike TrainTestSplit_Adaptive_TrainNeighborsRatio below, which has the
// same default 0.3 but must stay under 1.
const HalfOpenRange<double> TrainTestSplit_Adaptive_MaxFrontCurvature({"//TrainTestSplit/Adaptive/MaxFrontCurvature"},
                                                                      0.3, 0.0, kInfinity);
const HalfOpenRange<double> TrainTestSplit_Adaptive_TrainNeighborsRatio(
    {"//TrainTestSplit/Adaptive/TrainNeighborsRatio"}, 0.3, 0.0, 1.0);
}  // namespace option

namespace {

// The categorical inputs the tensor factors must respect: the tool-wide option's indices.
std::vector<std::uint64_t> categoricalInputsOfBuild(const opt::OptionsMap& map) {
  // The indices are taken from what categoricalInputVariables returns for the map, not by reading
  // the option directly, so this reader follows whatever that function decides.
  const opt::OptionValue value = categoricalInputVariables(map, nullptr);
  std::vector<std::uint64_t> out;
  // The value is turned into text and parsed by the public option, so it goes through the same
  // list syntax that callers use. Each index is widened from unsigned int to 64 bits, which loses
  // nothing: "[0, 2]" gives 0 and 2, and "[]" gives an empty vector.
  for (const unsigned int i : option::CategoricalVariables.parse(opt::valueToString(value))) out.push_back(i);
  return out;
}

// Installed while the library loads, after every option object above.
[[maybe_unused]] const bool gCategoricalReaderInstalled = [] {
  // Registers the reader as a side effect of initializing the constant. Objects in one source file
  // are initialized in the order of their definition, so CategoricalVariables already exists when
  // the model code can first call the reader. Moving this block above the options would lose that
  // guarantee.
  model::setCategoricalInputsReader(&categoricalInputsOfBuild);
  // The result only gives the constant a value. What matters is that the initializer runs.
  return true;
}();

}  // namespace

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
