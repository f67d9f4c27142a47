#pragma once
// The internal options of tensor and incomplete tensor training. The cubic B-spline options
// ("/BSpline/...") are defined with the spline factory and regressors, "/TA/DiscreteVariables"
// and "/TA/TensorFactors" with the shared training options (tarn/train/framework).

#include "toolbox/options/OptionBase.h"
#include "toolbox/options/OptionEnum.h"
#include "toolbox/options/OptionRanged.h"
#include "toolbox/options/OptionSparseVector.h"
#include "toolbox/options/OptionVector.h"

namespace qv {
namespace k4core {
namespace model {
namespace ta_options {

// "/TA/DontNormalizeOutput": the factors fit the values as given; false.
extern const toolbox::options::Option<bool> DontNormalizeOutput;
// "/TA/ReductionRatio": model reduction ratio, [1, inf); 1.
extern const toolbox::options::HalfOpenRangeOption<double> ReductionRatio;
// "/TA/LinearityRequired": the model must be linear; false.
extern const toolbox::options::Option<bool> LinearityRequired;
// "/TA/DryRun": a dry run of tensor training; false.
extern const toolbox::options::Option<bool> DryRun;
// "/TA/TensorDecompositionTimeout": seconds allowed to the exhaustive search for tensor
// factors; 30.
extern const toolbox::options::Option<unsigned int> TensorDecompositionTimeout;
// "/TA/CrossValidation/MaximalSlowDown" (5) and "/TA/CrossValidation/MaximalValidationSubsetSize"
// (10000): the limits of the cross-validation of a Cartesian sample.
extern const toolbox::options::Option<double> CrossValidationMaximalSlowDown;
extern const toolbox::options::Option<unsigned int> CrossValidationMaximalValidationSubsetSize;

// The Cartesian structure estimated for a sample ("/iTA/EstimatedCartesian").
enum class CartesianStructureEstimation : int {
  NoCartesianProduct = 0,
  FeasibleCartesianProduct = 1,
  FullFactorial = 2,
  IncompleteFullFactorial = 3,
  MultidimensionalFactorial = 4,
  IncompleteMultidimensionalFactorial = 5,
};
// "/iTA/EstimatedCartesian": "FeasibleCartesianProduct".
extern const toolbox::options::OptionEnum<CartesianStructureEstimation> EstimatedCartesian;
// "/iTA/Regularization": the regularization of each factor (one value, one per factor, or
// none); "[]".
extern const toolbox::options::DiscreteTrainingAffectedVector<toolbox::options::OptionVector<double>, 1> Regularization;
// "/iTA/RegularizationFactor": [0, inf); 1e-10.
extern const toolbox::options::HalfOpenRangeOption<double> RegularizationFactor;
// The settings of the coefficient optimization of incomplete grids:
// "/iTA/GradientConvergenceThreshold" [0, inf), 1e-10; "/iTA/GradientMinimumIterations"
// [1, 4294967295), 20; "/iTA/GradientMaximumIterations" [0, 4294967295), 0;
// "/iTA/GradientTimeout" [1, 4294967295), 120 seconds; "/iTA/ObjectiveConvergenceWindow"
// [1, 4294967295), 20; two options share the name "/iTA/ObjectiveConvergenceThreshold":
// the windowed test's threshold (0.01, registered first) and the optimization's (1e-14).
extern const toolbox::options::HalfOpenRangeOption<double> GradientConvergenceThreshold;
extern const toolbox::options::HalfOpenRangeOption<unsigned int> GradientMinimumIterations;
extern const toolbox::options::HalfOpenRangeOption<unsigned int> GradientMaximumIterations;
extern const toolbox::options::HalfOpenRangeOption<unsigned int> GradientTimeout;
extern const toolbox::options::HalfOpenRangeOption<unsigned int> ObjectiveConvergenceWindow;
extern const toolbox::options::HalfOpenRangeOption<double> RelativeImprovementThreshold;
extern const toolbox::options::HalfOpenRangeOption<double> ObjectiveConvergenceThreshold;
// "/iTA/MaximalDictionarySize" (1000000), "/iTA/ProximityTresholdMain" (0.5) and
// "/iTA/ProximityTresholdInner" (0.1): the limits of the Cartesian-structure search.
extern const toolbox::options::Option<unsigned int> MaximalDictionarySize;
extern const toolbox::options::Option<double> ProximityTresholdMain;
extern const toolbox::options::Option<double> ProximityTresholdInner;

}  // namespace ta_options
}  // namespace model
}  // namespace k4core
}  // namespace qv
