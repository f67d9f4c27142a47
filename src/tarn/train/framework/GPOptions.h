#pragma once
// The internal options of the Gaussian-process techniques (standard, tensored, sparse,
// variational, co-kriging and multi-fidelity), with the enumerations of their enumerated
// options. The technique layer and the data-fusion builder write some of them into the
// options of a build; the GP drivers and factories read them. "/GP/YMeanValue" is defined
// with the output transformation, its first reader (outputMeanValueOption,
// tarn/common/OutputTransformationWrapper.h). A NaN default of a double option means that
// the reader chooses the value itself.

#include "core/ILog.h"
#include "toolbox/options/OptionBase.h"
#include "toolbox/options/OptionEnum.h"
#include "toolbox/options/OptionRanged.h"
#include "toolbox/options/OptionVector.h"

namespace qv {
namespace k4core {
namespace model {
namespace gp_options {

namespace opt = ::qv::toolbox::options;

// The enumerations of the GP drivers and factories; the drivers name them as their own.
// Covariance function family, and with it the factory that trains the model.
enum class GPType : int { Wlp = 0, Mahalanobis = 1, Variational = 2, Additive = 3, Periodic = 4, Auto = 5 };
// Trend (mean function) of the model.
enum class GPTrendType : int { None = 0, HDA = 1, Linear = 2, PureQuadratic = 3, Auto = 4 };
// Criterion of the hyper-parameter search.
enum class GPOptimizationTarget : int { Auto = 0, Likelihood = 1, LoocvRms = 2, LoocvMax = 3, LoocvQ95 = 4 };
enum class GPLearningMode : int { Accurate = 0, Robust = 1 };
// Kind of the hyper-parameter constraint.
enum class CONSTRAINT_TYPE : int { Exponent = 0, Straight = 1 };
// How the covariance matrix is regularised before its factorisation.
enum class CovarianceMatrixRegularizationAlgorithm : int {
  Auto = 0,
  CheckMinEigenvalue = 1,
  CheckMinRegularization = 2,
  ReplaceRegularization = 3
};
// Whether co-kriging estimates the coefficient of the coarse model separately or jointly.
enum class CoarseCoefficientOptimizationType : int { Separate = 0, Joined = 1 };

// Each option is named "/GP/" followed by its identifier unless said otherwise; defaults
// and ranges follow the names.

// Model type, covariance and trend.
extern const opt::OptionEnum<GPType> Type;        // "Wlp"
extern const opt::OptionEnum<GPTrendType> Trend;  // "Auto"
extern const opt::Option<bool> UseHDA;            // false
// "Auto" (the default) or a number in [1, 2].
extern const opt::OptionAutoRangedDouble<std::greater_equal<double>, std::less_equal<double>, opt::strAuto>
    CovariancePower;
extern const opt::OptionVector<double> CovarianceFrequency;             // "[]"
extern const opt::OptionVector<unsigned int> InteractionsCardinality;   // "[]"
extern const opt::OptionEnum<GPLearningMode> LearningMode;              // "Accurate"
extern const opt::OptionEnum<GPOptimizationTarget> OptimizationTarget;  // "Auto"

// Hyper-parameter search and its initial point ("/GP/InitialPoint/ThetaIterateFrom",
// "...Step" and "...To" span the grid of initial shifts).
extern const opt::ClosedRangeOption<int> Acceleration;                            // [1, 5], 1
extern const opt::Option<double> MinLikelihoodChange;                             // 1e-05
extern const opt::Option<double> MinLikelihoodGradient;                           // 0.001
extern const opt::Option<double> MinHyperparametersChange;                        // 0.001
extern const opt::ClosedRangeOption<int> WeightsMagnitudeEstimationAcceleration;  // [1, 5], 3
extern const opt::OptionVector<double> InitialTheta;                              // "[]"
extern const opt::Option<double> ThetaIterateFrom;                                // -6
extern const opt::Option<double> ThetaIterateStep;                                // 1
extern const opt::Option<double> ThetaIterateTo;                                  // 0
extern const opt::Option<bool> IncrementalModelTraining;                          // false
extern const opt::HalfOpenRangeOption<double> LikelihoodAccuracy;                 // [0, +inf), 0.05
extern const opt::HalfOpenRangeOption<double> TrainErrorAccuracy;                 // [0, +inf), 0.01
extern const opt::OptionEnum<CONSTRAINT_TYPE> ConstraintType;                     // "exponent"
extern const opt::Option<bool> ApplyConstraint;                                   // false
extern const opt::HalfOpenRangeOption<double> MaxConstraintFailRatio;             // [0, 1), 0.5
extern const opt::HalfOpenRangeOption<double> MinExponentialBound;                // [0, +inf), 2
extern const opt::HalfOpenRangeOption<int> MinNumberPointsInKernel;               // [0, 2147483647), 3
extern const opt::Option<double> SigmaSquaredMultiplier;                          // 3
extern const opt::Option<bool> InduceFinalLOOCVTest;                              // true

// Regularisation and conditioning of the covariance matrix.
// "/GP/CovarianceMatrixRegularizationAlgorithm", "ReplaceRegularization".
extern const opt::OptionEnum<CovarianceMatrixRegularizationAlgorithm> CovarianceMatrixRegularizationAlgorithmOption;
// [0, 1.7976931348623157e+308), 0: automatic (1e7 under "Robust" learning, else 1e10).
extern const opt::HalfOpenRangeOption<double> MaxConditionNumber;
extern const opt::Option<double> MinEigenvalue;                                    // 1e-15
extern const opt::HalfOpenRangeOption<double> WellConditionedErrorLevel;           // [0, +inf), 1e-05
extern const opt::OptionAutoBool ApproximateInverseCovarianceMatrix;               // "Auto"
extern const opt::Option<bool> CoefficientsRegularization;                         // true
extern const opt::Option<bool> VarianceRegularization;                             // true
extern const opt::Option<bool> TuneRegularization;                                 // false
extern const opt::Option<bool> UseAprioriBayesianRegularization;                   // true
extern const opt::Option<double> AprioriBayesianRegularizationMu;                  // 1.5
extern const opt::HalfOpenRangeOption<double> AprioriBayesianRegularizationSigma;  // [2^-52, +inf), sqrt(1.5)
// "/GP/InitialPoint/MaxCovarianceConditionalityModifier": [0, 15), NaN.
extern const opt::HalfOpenRangeOption<double> MaxCovarianceConditionalityModifier;
// "/GP/InitialPoint/CovarianceConditionalityModifierStep": from 2^-52 up to the value of
// MaxCovarianceConditionalityModifier in the same map, both ends admissible; NaN. With
// the maximum unset the upper end is NaN and no step is admissible.
extern const opt::ClosedRangeOption<double> CovarianceConditionalityModifierStep;

// Sample checks and normalisation. Both distances are named "/GP/DistinguishableDistanceX"
// and both read a value given under that name: the input distance (1e-15) below which two
// points are the same input, registered first, and the output distance (1e-05) below which
// their outputs are the same; each in [2^-52, +inf).
extern const opt::HalfOpenRangeOption<double> DistinguishableDistanceX;
extern const opt::HalfOpenRangeOption<double> DistinguishableDistanceY;
extern const opt::Option<bool> DontNormalizeOutput;  // false
extern const opt::OptionVector<double> XMeanValue;   // "[]"

// Logging: "/GP/~DefaultLoggingLevel", the level of the ordinary messages ("debug", "info"
// (the default), "silent"), and "/GP/WarningsLevel", that of the warnings ("debug" (the
// default), "info", "warn", "error", "silent").
extern const opt::OptionEnum<vex::qx::ILog::ELogLevel> DefaultLoggingLevel;
extern const opt::OptionEnum<vex::qx::ILog::ELogLevel> WarningsLevel;

// Sparse Gaussian processes: "/SGP/NumberOfBasePoints" in (1, 2147483647], 1000, and
// "/SGP/SeedValue" in [0, 2147483647], 15313 (0 draws a seed at run time).
extern const opt::LeftOpenRangeOption<int> NumberOfBasePoints;
extern const opt::ClosedRangeOption<int> SparseSeedValue;

// Co-kriging (variable-fidelity) Gaussian processes, named "/CoGP/...".
extern const opt::Option<bool> RegularizeFineCovariance;                          // false
extern const opt::Option<bool> RegularizeRho;                                     // true
extern const opt::OptionEnum<CoarseCoefficientOptimizationType> RhoOptimization;  // "separate"
extern const opt::Option<bool> ShiftCoarseModel;                                  // false

// Multi-fidelity Gaussian processes, named "/MFGP/...".
extern const opt::LeftOpenRangeOption<int> TotalNumberOfBasePoints;      // (1, 2147483647], 3000
extern const opt::Option<bool> IgnoreMinimalNumberPseudoPointsPerModel;  // false

}  // namespace gp_options
}  // namespace model
}  // namespace k4core
}  // namespace qv
