#pragma once
// The option objects of the approximation tool, built and registered while the library
// loads, and the functions that read groups of them.
//
// Public options are named "QXApprox/" followed by their own name and are listed and
// described by the tool's options manager; hidden ones "/QXApprox/" followed by it, and
// service options carry a full name beginning with "//"; neither is listed. The objects
// never change after construction and may be read from any thread.

#include <functional>
#include <map>
#include <string>

#include "anvil/approx/options/OptionEnumerations.h"
#include "toolbox/options/OptionDescription.h"
#include "toolbox/options/OptionEnum.h"
#include "toolbox/options/OptionRanged.h"
#include "toolbox/options/OptionSparseVector.h"
#include "toolbox/options/OptionTensorDecomposition.h"
#include "toolbox/options/OptionVector.h"

namespace vex {
namespace qx {
struct ILog;
}  // namespace qx
}  // namespace vex

namespace qv {
namespace k4core {
namespace qxapprox {

namespace opt = qv::toolbox::options;

// "QXApprox/" followed by the name: the public name of an option.
std::string optionName(std::string name);
// "/QXApprox/" followed by the name: the name of a hidden option.
std::string internalOptionName(std::string name);

// Ranged kinds by their brackets: [a, b], [a, b), (a, b], (a, b).
template <class T>
using ClosedRange = opt::OptionRanged<T, std::greater_equal<T>, std::less_equal<T>>;
template <class T>
using HalfOpenRange = opt::OptionRanged<T, std::greater_equal<T>, std::less<T>>;
template <class T>
using LeftOpenRange = opt::OptionRanged<T, std::greater<T>, std::less_equal<T>>;
template <class T>
using OpenRange = opt::OptionRanged<T, std::greater<T>, std::less<T>>;
using AutoClosedDouble = opt::OptionAutoRangedDouble<std::greater_equal<double>, std::less_equal<double>, opt::strAuto>;
using AutoOpenDouble = opt::OptionAutoRangedDouble<std::greater<double>, std::less<double>, opt::strAuto>;
using OutputTransformationOption =
    opt::ComponentwiseAffectedVector<opt::OptionSparseEnumVector<model::OutputTransformation>>;
using PerOutputDoubles = opt::ComponentwiseAffectedVector<opt::OptionVector<double>>;
using TensorFactorsOption = model::OptionTensorDecomposition<model::TensorApproximationTechnique, 0>;

// The option text handed to the Qhull library for the triangulation: white-space
// separated precision and output-control flags (families Q, C, A, E, R, U, V, W and P)
// and plain numbers as their arguments. Trace flags (the T family, some of which name
// files) and tokens that look like paths are refused as invalid values.
class QhullOptionsText : public opt::Option<std::string> {
 public:
  explicit QhullOptionsText(std::string name);
  QhullOptionsText(const QhullOptionsText&) = default;

  void validate(const opt::OptionsMap& map) const override;
  void validateType(const opt::OptionValue& value) const override;
  opt::OptionValue readValue(const opt::OptionsMap& map) const override;

  // Raises the invalid-value failure unless every token of the text is admissible.
  void check(const std::string& text) const;
};

// Every option object of the tool, by the option's own name ("/" written as "_").
namespace option {

// General options.
extern const opt::OptionEnum<Options::Technique> Technique;
extern const ClosedRange<unsigned int> Accelerator;
extern const opt::Option<bool> AccuracyEvaluation;
extern const opt::Option<bool> ExactFitRequired;
extern const opt::Option<bool> LinearityRequired;
extern const ClosedRange<int> MaxAxisRotations;
extern const opt::Option<bool> Deterministic;
extern const ClosedRange<unsigned int> Seed;
extern const opt::OptionEnum<Options::InputDomainType> InputDomainType;
extern const opt::OptionEnum<Options::InputNanMode> InputNanMode;
extern const opt::OptionEnum<Options::OutputNanMode> OutputNanMode;
extern const opt::OptionVector<unsigned int> CategoricalVariables;
extern const opt::OptionVector<unsigned int> CategoricalOutputs;
extern const opt::OptionVector<double> InputsTolerance;
extern const opt::OptionAutoBool StoreTrainingSample;
extern const opt::OptionAutoBool Componentwise;
extern const opt::OptionBoolOrEnum<Options::DependentOutputsMode> DependentOutputs;
extern const HalfOpenRange<double> PartialDependentOutputs_RRMSThreshold;
extern const OutputTransformationOption OutputTransformation;
extern const opt::OptionEnum<Options::SubmodelTrainingMode> SubmodelTraining;
extern const opt::Option<bool> InternalValidation;
extern const ClosedRange<unsigned int> IVSubsetCount;
extern const ClosedRange<unsigned int> IVSubsetSize;
extern const ClosedRange<unsigned int> IVTrainingCount;
extern const ClosedRange<unsigned int> IVSeed;
extern const opt::Option<bool> IVDeterministic;
extern const opt::OptionAutoBool IVSavePredictions;
extern const ClosedRange<unsigned int> TrainingAccuracySubsetSize;
extern const opt::OptionEnum<QXLogLevel> LogLevel;
extern const HalfOpenRange<unsigned int> MaxParallel;
extern const opt::Option<unsigned int> MaxExpectedMemory;

// Gaussian-process, HDA and spline technique options.
extern const opt::OptionEnum<Options::GPType> GPType;
extern const AutoClosedDouble GPPower;
extern const opt::OptionVector<unsigned int> GPInteractionCardinality;
extern const opt::OptionAutoBool GPLinearTrend;
extern const opt::OptionEnum<Options::GPTrendType> GPTrendType;
extern const PerOutputDoubles GPMeanValue;
extern const opt::OptionEnum<Options::GPLearningMode> GPLearningMode;
extern const opt::OptionAutoBool Heteroscedastic;
extern const LeftOpenRange<unsigned int> SGPNumberOfBasePoints;
extern const ClosedRange<unsigned int> HDAPhaseCount;
extern const ClosedRange<unsigned int> HDAPMin;
extern const ClosedRange<unsigned int> HDAPMax;
extern const ClosedRange<unsigned int> HDAMultiMin;
extern const ClosedRange<unsigned int> HDAMultiMax;
extern const opt::OptionEnum<Options::HDAFDLinear> HDAFDLinear;
extern const opt::OptionEnum<Options::HDAFDSigmoid> HDAFDSigmoid;
extern const opt::OptionEnum<Options::HDAFDGauss> HDAFDGauss;
extern const ClosedRange<double> HDAHessianReduction;
extern const opt::OptionEnum<Options::SPLTContinuity> SPLTContinuity;
extern const ClosedRange<unsigned int> HDABigSamplesThreshold;
extern const HalfOpenRange<double> AcceptableRRMSError;
extern const ClosedRange<unsigned int> MaxSampleSizeForGP;
extern const ClosedRange<unsigned int> MinSampleSizeForHDA;
extern const ClosedRange<unsigned int> MaxSampleSizeForHDAGP;
extern const ClosedRange<unsigned int> MaxSampleSizeForSGP;

// Tensor, response-surface, mixture, boosted-tree and piecewise-linear technique options.
extern const opt::Option<bool> EnableTensorFeature;
extern const TensorFactorsOption TensorFactors;
extern const opt::OptionVector<unsigned int> TADiscreteVariables;
extern const opt::OptionAutoBool TAReducedBSPLModel;
extern const opt::OptionAutoBool TALinearBSPLExtrapolation;
extern const HalfOpenRange<double> TALinearBSPLExtrapolationRange;
extern const HalfOpenRange<double> TAModelReductionRatio;
extern const opt::OptionEnum<Options::ResponseSurfaceType> RSMType;
extern const opt::OptionEnum<Options::FeatureSelectionAlgorithm> RSMFeatureSelection;
extern const opt::OptionEnum<model::NormalizationType> RSMMapping;
extern const opt::OptionEnum<Options::StepwiseFitInitialModel> RSMStepwiseFit_inmodel;
extern const OpenRange<double> RSMStepwiseFit_penter;
extern const OpenRange<double> RSMStepwiseFit_premove;
extern const opt::OptionVector<unsigned int> RSMCategoricalVariables;
extern const opt::OptionVector<double> RSMElasticNet_L1_ratio;
extern const HalfOpenRange<unsigned int> RSMElasticNet_MaxIterations;
extern const HalfOpenRange<unsigned int> RSMElasticNet_SubsetCount;
extern const HalfOpenRange<unsigned int> RSMElasticNet_AlphaGridSize;
extern const opt::Option<bool> RSMSmoothingRequired;
extern const opt::OptionEnum<Options::Technique> MoATechnique;
extern const opt::OptionEnum<Options::MoACovarianceType> MoACovarianceType;
extern const opt::OptionVector<unsigned int> MoANumberOfClusters;
extern const opt::OptionEnum<Options::MoAPointsAssignment> MoAPointsAssignment;
extern const OpenRange<double> MoAPointsAssignmentConfidence;
extern const opt::OptionEnum<Options::MoATypeOfWeights> MoATypeOfWeights;
extern const OpenRange<double> MoAWeightsConfidence;
extern const HalfOpenRange<double> MoAClusteringThreshold;
extern const opt::OptionEnumVector<model::LowFidelityUsageFlags> MoALowFidelityModel;
extern const opt::OptionEnum<statistics::StatisticsType> MoAPostfilterStatistics;
extern const LeftOpenRange<double> GBRTShrinkage;
extern const HalfOpenRange<double> GBRTMinLossReduction;
extern const HalfOpenRange<unsigned int> GBRTMaxDepth;
extern const LeftOpenRange<double> GBRTSubsampleRatio;
extern const LeftOpenRange<double> GBRTColsampleRatio;
extern const HalfOpenRange<unsigned int> GBRTNumberOfTrees;
extern const HalfOpenRange<double> GBRTMinChildWeight;
extern const HalfOpenRange<unsigned int> GBRTNumberOfClasses;
extern const opt::OptionEnum<model::GBRTObjectiveType> GBRTObjective;
extern const opt::OptionAutoBool PLAFurthestSite;
extern const QhullOptionsText PLAQhullOptions;

// Hidden general options.
extern const opt::Option<bool> AdaptiveAccelerator;
extern const opt::OptionAutoBool DryRun;
extern const HalfOpenRange<unsigned int> MaxNestedParallel;
extern const opt::OptionVector<double> ParallelizationPenalty;
extern const HalfOpenRange<unsigned int> TimeLimit;
extern const HalfOpenRange<unsigned int> MinimumWorkingInterval;
extern const opt::Option<bool> StoreLogIntoModel;
extern const opt::OptionVectorsList<unsigned int> DependentOutputsSearchGroups;
extern const AutoOpenDouble PartialDependentOutputs_ConstraintConvergenceRRMSThreshold;
extern const opt::OptionEnum<model::NormalizationType> PartialDependentOutputs_Mapping;
extern const opt::OptionEnum<Options::RotatedAxisModelsAggregationKind> RotatedAxisModelsAggregation;
extern const opt::Option<bool> SmartSelection_BruteforceGP;

// Service options.
extern const opt::Option<std::string> CategoricalVariablesMap;
extern const opt::Option<std::string> CategoricalOutputsMap;
extern const opt::Option<std::string> MoAClustersModel;
extern const OutputTransformationOption OutputTransformationPrior;
extern const opt::Option<int> ComponentwiseTraining_ActiveOutput;
extern const opt::Option<bool> Service_BuildingCompositeModel;
extern const opt::Option<bool> Service_PartialLinearOutputs;
extern const opt::Option<bool> Service_SmartSelection;
extern const HalfOpenRange<double> Service_IndividualTimeLimitSeconds;
extern const HalfOpenRange<unsigned int> Service_IndividualTimeLimitWholeSeconds;
extern const opt::Option<double> Service_MissingValueMarker;
extern const opt::OptionEnum<DuplicatePointsFilteringMode> Service_DuplicatePointsFilteringMode;
extern const opt::OptionEnum<QXCartesianStructureEstimation> Service_CartesianStructureEstimation;
extern const TensorFactorsOption Service_CartesianStructure;
extern const opt::OptionEnum<Options::TrainTestSplit> TrainTestSplit_Method;
extern const HalfOpenRange<unsigned int> TrainTestSplit_MinFactorSize;
extern const HalfOpenRange<unsigned int> TrainTestSplit_Adaptive_MaxSampleSize;
extern const HalfOpenRange<double> TrainTestSplit_Adaptive_MaxFrontCurvature;
extern const HalfOpenRange<double> TrainTestSplit_Adaptive_TrainNeighborsRatio;
}  // namespace option

// The table of public option descriptions, keyed by full option name: one row for every
// public option, none for a hidden or service one. Every call builds a new table.
std::map<std::string, opt::OptionDescription> describeOptions();
inline std::map<std::string, opt::OptionDescription> optionDescriptions() { return describeOptions(); }

// The categorical inputs in effect: "QXApprox/CategoricalVariables", or the technique's
// own option of that meaning while the tool-wide one is empty (none: the tool-wide one
// only). Both non-empty and naming different sets raise the conflict failure. The value
// is the text of the option that decides.
opt::OptionValue categoricalInputVariables(const opt::OptionsMap& map,
                                           const opt::OptionVector<unsigned int>* techniqueOption);

// Whether training is done output by output, from "QXApprox/Componentwise",
// "QXApprox/DependentOutputs" and the groups of "/QXApprox/DependentOutputsSearchGroups";
// contradictory settings raise.
bool componentwiseModeRequested(const opt::OptionsMap& map);

// Copies what a trainer used or found (its result map) into the values handed back to
// the builder, under the tool's own option names.
void reportTrainingOptions(const opt::OptionsMap& trainerResult, opt::OptionsMap& destination);

// Warns through the log that "QXApprox/MaxExpectedMemory" is ignored when it is set for a
// technique that does not support it. Nothing happens without a log.
void warnIgnoredMemoryLimit(Options::Technique technique, const opt::OptionsMap& map, vex::qx::ILog* log);

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
