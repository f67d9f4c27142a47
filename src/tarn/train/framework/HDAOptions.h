#pragma once
// The internal options of HDA training: model size and kernel families, boosting and
// multistart, kernel learning and conditioning, the local trainers (Levenberg-Marquardt,
// RPROP, trust region) and the linear-regression trainer. Names are "/HDA/" and the
// suffix; a "~" marks an option the trainers set for each other. The technique layer
// writes some of them; HDA training and the linear-model trainers read them.

#include "toolbox/options/OptionBase.h"
#include "toolbox/options/OptionEnum.h"
#include "toolbox/options/OptionRanged.h"

#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace hda_options {

namespace opt = ::qv::toolbox::options;

// Whether basic approximators get sigmoids ("tuned" reads as "enable").
enum class SigmoidsType : int { Disable = 0, Enable = 1 };
// Restriction level of the HDA algorithms.
enum class AlgorithmRestrictions : int { Extensive = 0, Default = 1, Restrictive = 2, Disabled = 3 };
// Form of the regression statistics: centred on the means, or with a constant regressor.
enum class RegressorsMode : int { Centered = 0, Extended = 1 };

// Model size, stopping and function families.
extern const opt::HalfOpenRangeOption<int> MinComplexity;      // 0, [0, 2147483647)
extern const opt::HalfOpenRangeOption<int> MaxComplexity;      // 150, [MinComplexity, ...)
extern const opt::HalfOpenRangeOption<int> MaxPhaseCount;      // 10, [1, ...)
extern const opt::HalfOpenRangeOption<int> MultistartMin;      // 5, [1, ...)
extern const opt::HalfOpenRangeOption<int> MultistartMax;      // 10, [MultistartMin, ...)
extern const opt::HalfOpenRangeOption<double> GoalError;       // 1e-6, [0, +inf)
extern const opt::OptionEnum<SigmoidsType> Sigmoids;           // "/HDA/SigmoidsType", 1
extern const opt::Option<bool> UseLinearFunctions;             // true
extern const opt::Option<bool> UseRBF;                         // true
extern const opt::Option<bool> DontNormalizeOutput;            // false
extern const opt::OptionEnum<AlgorithmRestrictions> OPAMode;   // 2
extern const opt::Option<bool> HPAEnabled;                     // true
extern const opt::ClosedRangeOption<double> HessianReduction;  // "HDA/hessianReduction", 0, [0, 1]
extern const opt::OpenRangeOption<int> MaxConsequentFailures;  // "HDA/MaxConsequentFailures", 50

// Boosting, multistart and complexity estimation.
extern const opt::HalfOpenRangeOption<double> MinBoostImprove;  // 1.05, [1, +inf)
extern const opt::HalfOpenRangeOption<double> MinMultiImprove;  // 1.1
extern const opt::HalfOpenRangeOption<double> MinSetImprove;    // 1.1
extern const opt::ClosedRangeOption<double> MinGaussContent;    // 0.2, [0, 1]
extern const opt::HalfOpenRangeOption<int> MaxBoostConsequentFailures;
extern const opt::Option<double> MaxMultiStartError;
extern const opt::Option<int> MaxMultistartIterations;
extern const opt::HalfOpenRangeOption<int> AccurateEstimationHops;
extern const opt::HalfOpenRangeOption<int> CoarseEstimationHops;
extern const opt::HalfOpenRangeOption<int> MaximalComplexityLowerCutoff;

// Kernel learning, conditioning and internal state.
extern const opt::ClosedRangeOption<double> HpMinDelta;
extern const opt::ClosedRangeOption<double> HpLearningSpeed;
extern const opt::ClosedRangeOption<double> RpMinDelta;
extern const opt::ClosedRangeOption<double> RpLearningSpeed;
extern const opt::Option<double> RbfWidthMinDelta;
extern const opt::Option<double> RbfWidthLearningSpeed;
extern const opt::HalfOpenRangeOption<int> InitialCollectionSizeThreshold;
// The condition number that fixes the lowest ridge level tried; 1e14.
extern const opt::HalfOpenRangeOption<double> MinRegularizationCond;
// The condition number above which a regularised fit counts as ill-conditioned; 1e12.
extern const opt::HalfOpenRangeOption<double> ReliableCondLevel;
extern const opt::Option<bool> DontOptimizeInitialModel;
extern const opt::HalfOpenRangeOption<int> NumberOfSimpleSigmoids;
extern const opt::HalfOpenRangeOption<int> NumberOfRBF;
extern const opt::Option<int> CurrentBoostingStageIndex;
extern const opt::Option<int> CurrentMultistartIteration;
extern const opt::Option<bool> RemoveConstantColumnsX;
extern const opt::Option<bool> RemoveConstantColumnsY;
extern const opt::Option<double> ReportErrorScale;
extern const opt::HalfOpenRangeOption<int> MaxNumberOfReportedErrors;

// Levenberg-Marquardt.
extern const opt::OpenRangeOption<int> LMMaxIterations;
extern const opt::HalfOpenRangeOption<int> LMMaxConsequentFailures;
extern const opt::HalfOpenRangeOption<int> LMMaxParametersLength;
extern const opt::HalfOpenRangeOption<int> LMMaxXYDimension;
extern const opt::HalfOpenRangeOption<double> LMProgressReportsTimeout;
extern const opt::Option<int> LMFirstIterationNumber;
extern const opt::Option<bool> LMDontUseLM;
extern const opt::Option<std::string> LMTrainProcessName;
extern const opt::OpenRangeOption<double> LMMuMin;
extern const opt::OpenRangeOption<double> LMMuMax;
extern const opt::ClosedRangeOption<double> LMMu0;
extern const opt::OpenRangeOption<double> LMMuDecFactor;
extern const opt::OpenRangeOption<double> LMMuIncFactor;
extern const opt::HalfOpenRangeOption<double> LMGradientThreshold;
extern const opt::HalfOpenRangeOption<double> LMNoImprovementThreshold;
extern const opt::HalfOpenRangeOption<double> LMErrorImprovementUnderflowThreshold;
extern const opt::HalfOpenRangeOption<int> LMErrorImprovementStatLength;
extern const opt::HalfOpenRangeOption<double> LMTrainComplexityThreshold;
extern const opt::ClosedRangeOption<double> LMTollFreeErrorThreshold;

// Resilient propagation.
extern const opt::OpenRangeOption<int> RPROPMaxIterations;
extern const opt::HalfOpenRangeOption<int> RPROPMaxConsequentFailures;
extern const opt::OpenRangeOption<double> RPROPMaxDelta;
extern const opt::OpenRangeOption<double> RPROPDelta0;
extern const opt::OpenRangeOption<double> RPROPDeltaIncFactor;
extern const opt::OpenRangeOption<double> RPROPDeltaDecFactor;
extern const opt::Option<bool> RPROPiRPROP;
extern const opt::HalfOpenRangeOption<int> RPROPMaximalSampleSize;
extern const opt::ClosedRangeOption<double> RPROPStochasticCoordinateDescentRatio;
extern const opt::HalfOpenRangeOption<double> RPROPProgressReportsTimeout;
extern const opt::Option<int> RPROPFirstIterationNumber;
extern const opt::Option<std::string> RPROPTrainProcessName;

// Trust region and linear regression.
extern const opt::HalfOpenRangeOption<double> TRDelta0;
extern const opt::HalfOpenRangeOption<double> TRGamma;
extern const opt::Option<bool> TRSimpleShuffling;
extern const opt::OptionEnum<RegressorsMode> LinearRegressionRegressorsMode;  // 1 ("extended")
extern const opt::Option<bool> RoughEstimateRegularization;                   // true

}  // namespace hda_options
}  // namespace model
}  // namespace k4core
}  // namespace qv
