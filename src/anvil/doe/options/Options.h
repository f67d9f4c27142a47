#pragma once
// The option objects of the design-of-experiments tool, built and registered while the
// library loads.
//
// Public options are named "QXDOE/" followed by their own name; the techniques read their
// settings under internal names, "/QXDOE/" followed by a name, to which the generator
// hands the caller's public values on. Names compare ignoring letter case. The objects
// never change after construction and may be read from any thread.

#include <functional>
#include <map>
#include <string>

#include "anvil/doe/options/OptionKinds.h"
#include "toolbox/options/OptionDescription.h"
#include "toolbox/options/OptionRanged.h"
#include "toolbox/options/OptionVector.h"

namespace qv {
namespace k4core {
namespace qxdoe {

template <class T>
using ClosedRange = opt::OptionRanged<T, std::greater_equal<T>, std::less_equal<T>>;
template <class T>
using HalfOpenRange = opt::OptionRanged<T, std::greater_equal<T>, std::less<T>>;
template <class T>
using LeftOpenRange = opt::OptionRanged<T, std::greater<T>, std::less_equal<T>>;
using AutoClosedDouble = opt::OptionAutoRangedDouble<std::greater_equal<double>, std::less_equal<double>, opt::strAuto>;

// The tool prefix of the generator's options manager.
extern const char* const kPrefix;  // "QXDOE/"

// Every option object of the tool. Public ones by their own name ("/" written as "_"),
// internal twins with the prefix "Internal"; names registered twice have a second object
// ending in "2" (the one the techniques read).
namespace option {

// General options.
extern const DoEOptionEnum<TechniqueType> Technique;
extern const HalfOpenRange<unsigned int> Seed;
extern const opt::Option<unsigned int> InternalSeed;
extern const opt::Option<bool> Deterministic;
extern const opt::Option<bool> Normalize;
extern const opt::Option<bool> InternalNormalizeInputs;
extern const DoEOptionEnum<LogLevel> LogLevelOption;
extern const HalfOpenRange<unsigned int> MaxParallel;
extern const HalfOpenRange<unsigned int> InternalMaxNestedParallel;
extern const HalfOpenRange<unsigned int> ResponsesScalability;
extern const HalfOpenRange<unsigned int> InternalTimeLimit;
extern const HalfOpenRange<double> InternalMinimumWorkingInterval;
extern const opt::OptionVector<double> InternalParallelizationPenalty;
extern const HalfOpenRange<unsigned int> InternalBatchSize;
extern const opt::Option<bool> InternalSuppressResultWarning;
extern const opt::Option<bool> InternalSuppressResultWarning2;
extern const DoEOptionEnum<ResultSubset> InternalEvaluateResultSubset;
extern const OptionCategoricalVariables CategoricalVariables;  // alias QXDOE/OptimalDesign/CategoricalVariables
extern const OptionCategoricalVariables InternalCategoricalVariables;
extern const VariableTypesOption InternalVariablesType;
extern const VariableTypesOption InternalVariablesType2;

// Sequences.
extern const HalfOpenRange<unsigned int> Sequential_Skip;
extern const opt::Option<unsigned int> InternalSequential_skip;
extern const HalfOpenRange<unsigned int> Sequential_Leap;
extern const opt::Option<unsigned int> InternalSequential_leap;

// Optimised Latin hypercube and Latin hypercube.
extern const HalfOpenRange<unsigned int> OLHS_Iterations;
extern const HalfOpenRange<unsigned int> InternalOLHS_iterations;
extern const DoEOptionEnum<OlhsCriterion> InternalOLHS_Criterion;
extern const DoEOptionEnum<OlhsCriterion> InternalOLHS_Criterion2;
extern const HalfOpenRange<unsigned int> InternalOLHS_PhiP;
extern const HalfOpenRange<unsigned int> InternalOLHS_PhiP2;
extern const HalfOpenRange<unsigned int> InternalOLHS_InitialTrials;
extern const opt::Option<bool> InternalOLHS_PairwiseOptimization;
extern const HalfOpenRange<unsigned int> InternalOLHS_StepsPerIteration;
extern const opt::OptionAutoBool InternalLHS_smooth;

// Box-Behnken and fractional factorial designs.
extern const opt::Option<bool> BoxBehnken_isFull;
extern const opt::Option<bool> InternalBoxBehnken_isFull;
extern const opt::Option<std::string> FractionalFactorial_GeneratingString;
extern const opt::OptionVector<unsigned int> FractionalFactorial_MainFactors;

// Orthogonal arrays.
extern const DoEOptionEnum<ArrayRequirements> OrthogonalArray_ArrayType;
extern const opt::OptionAutoBool InternalOrthogonalArray_ComplementFullFactorial;
extern const opt::OptionVector<unsigned int> OrthogonalArray_LevelsNumber;
extern const HalfOpenRange<unsigned int> InternalOrthogonalArray_MaxIterations;  // described under the public name
extern const opt::OptionAutoRangedUnsigned OrthogonalArray_MultistartIterations;
extern const opt::OptionAutoRangedUnsigned InternalOrthogonalArray_RerollAttempts;

// Optimal designs.
extern const DoEOptionEnum<OptimalityType> OptimalDesign_Type;
extern const DoEOptionEnum<OptimalDesignModel> OptimalDesign_Model;
extern const HalfOpenRange<unsigned int> OptimalDesign_Tries;
extern const HalfOpenRange<unsigned int> InternalOptimalDesign_MaxIter;
extern const HalfOpenRange<unsigned int> InternalOptimalDesign_MaxCandidates;

// Adaptive designs.
extern const HalfOpenRange<unsigned int> Adaptive_InitialCount;
extern const opt::Option<unsigned int> InternalAdaptive_InitialCount;
extern const HalfOpenRange<unsigned int> Adaptive_OneStepCount;
extern const opt::Option<unsigned int> InternalAdaptive_OneStepCount;
extern const HalfOpenRange<unsigned int> Adaptive_TrainIterations;
extern const opt::Option<unsigned int> InternalAdaptive_TrainIterations;
extern const DoEOptionEnum<AdaptiveCriterion> Adaptive_Criterion;
extern const DoEOptionEnum<AdaptiveCriterion> InternalAdaptive_Criterion;
extern const DoEOptionEnum<TechniqueType> Adaptive_InitialDoeTechnique;
extern const DoEOptionEnum<TechniqueType> InternalAdaptive_InitialDoeTechnique;
extern const opt::Option<bool> Adaptive_InternalValidation;
extern const opt::Option<bool> InternalAdaptive_InternalValidation;
extern const opt::Option<bool> Adaptive_ExactFitRequired;
extern const opt::Option<bool> InternalAdaptive_ExactFitRequired;
extern const ClosedRange<unsigned int> Adaptive_Accelerator;
extern const opt::Option<unsigned int> InternalAdaptive_Accelerator;
extern const HalfOpenRange<unsigned int> Adaptive_AnnealingCount;
extern const opt::Option<unsigned int> InternalAdaptive_AnnealingCount;
extern const HalfOpenRange<double> Adaptive_AcceptableQualityLevel;
extern const HalfOpenRange<double> InternalAdaptive_AcceptableQualityLevel;
extern const LeftOpenRange<double> Adaptive_InitialModelQualityLevel;
extern const LeftOpenRange<double> InternalAdaptive_InitialModelQualityLevel;
extern const HalfOpenRange<unsigned int> InternalAdaptive_ResponsesScalability;
extern const HalfOpenRange<unsigned int> InternalAdaptive_MaximalDiscreteRange;
extern const HalfOpenRange<double> InternalAdaptive_MinTargetChange;
extern const opt::Option<double> InternalAdaptive_MinTargetChange2;
extern const HalfOpenRange<unsigned int> InternalAdaptive_TargetChangeCount;
extern const opt::Option<unsigned int> InternalAdaptive_TargetChangeCount2;
extern const HalfOpenRange<unsigned int> InternalAdaptive_ReannealCount;
extern const opt::Option<unsigned int> InternalAdaptive_ReannealCount2;

// The "AdaptiveDesign" technique.
extern const AutoClosedDouble AdaptiveDesign_SearchIntensity;
extern const HalfOpenRange<double> AdaptiveDesign_ContourLevel;
extern const opt::Option<bool> AdaptiveDesign_DetectNaNClusters;
extern const ClosedRange<int> AdaptiveDesign_MaximumExpensiveIterations;
extern const HalfOpenRange<unsigned int> AdaptiveDesign_MaximumIterations;
extern const opt::OptionAutoBool AdaptiveDesign_RestoreAnalyticResponses;

}  // namespace option

// The public option descriptions of the generator, keyed by public name.
std::map<std::string, opt::OptionDescription> describeOptions();

// The word of a technique type as "QXDOE/Technique" spells it; the number for others.
std::string techniqueName(int type);

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
