/*
 * Holds a constant table of layout signatures and answers two questions from it: which class and
 * layout a signature means within one registry, and with which exception to refuse it. A lookup
 * walks the rows in table order and needs both the registry and the signature to match; the
 * version is a result of the lookup, not a key. The refusal runs the same lookup and picks its
 * exception from the row found, or from there being none. Nothing here changes after the table is
 * initialised, so the functions share no mutable state and have no order of calls among
 * themselves.
 */
#include "tarn/model/RegisteredClasses.h"

#include "tarn/model/Signatures.h"
#include "toolbox/exception/Exception.h"

#include <string>

namespace qv {
namespace k4core {
namespace model {

namespace {

using R = Registry;
namespace s = signatures;

// One row per stored layout: registry, class, signature, loader, layout version, whether
// the class's save writes it, whether only the full library registers it.
const RegisteredClass kRows[] = {
    {R::ModelFunction, "BSpline::CubicSplineFunction", s::BSpline_CubicSplineFunction_V1, "loadVersion1", 1, true,
     false},
    {R::ModelFunction, "ClippedOutputFunction", s::ClippedOutputFunction_V1, "loadVersionX", 1, true, false},
    {R::ModelFunction, "ConstrainedLinearDesign", s::ConstrainedLinearDesign_V1, "loadVersionX", 1, true, false},
    {R::ModelFunction, "DiscreteClassesFunction", s::DiscreteClassesFunction_V1, "loadVersionX", 1, false, false},
    {R::ModelFunction, "DiscreteClassesFunction", s::DiscreteClassesFunction_V2, "loadVersionX", 2, true, false},
    {R::ModelFunction, "DiscreteClassesOnlyFunction", s::DiscreteClassesOnlyFunction_V1, "loadVersionX", 1, false,
     false},
    {R::ModelFunction, "DiscreteClassesOnlyFunction", s::DiscreteClassesOnlyFunction_V2, "loadVersionX", 2, false,
     false},
    {R::ModelFunction, "DiscreteClassesOnlyFunction", s::DiscreteClassesOnlyFunction_V3, "loadVersionX", 3, true,
     false},
    {R::ModelFunction, "GBRT::XGBoostFunction", s::GBRT_XGBoostFunction_V1, "loadVersionX", 1, false, false},
    {R::ModelFunction, "GBRT::XGBoostFunction", s::GBRT_XGBoostFunction_V2, "loadVersionX", 2, false, false},
    {R::ModelFunction, "GBRT::XGBoostFunction", s::GBRT_XGBoostFunction_V3, "loadVersionX", 3, false, false},
    {R::ModelFunction, "GBRT::XGBoostFunction", s::GBRT_XGBoostFunction_V4, "loadVersionX", 4, false, false},
    {R::ModelFunction, "GBRT::XGBoostFunction", s::GBRT_XGBoostFunction_V5, "loadVersionX", 5, true, false},
    {R::ModelFunction, "GP::BlackboxBasedCoGPFunction", s::GP_BlackboxBasedCoGPFunction_V1, "loadVersion1", 1, true,
     false},
    {R::ModelFunction, "GP::BlackboxBasedCoGPFunctionNoAE", s::GP_BlackboxBasedCoGPFunctionNoAE_V1, "loadVersion1", 1,
     true, false},
    {R::ModelFunction, "GP::CoGPFunction", s::GP_CoGPFunction_V1, "loadVersion1", 1, true, false},
    {R::ModelFunction, "GP::CoGPFunctionWithErrorPrediction", s::GP_CoGPFunctionWithErrorPrediction_V1, "loadVersion1",
     1, true, false},
    {R::ModelFunction, "GP::GPFunction", s::GP_GPFunction_V1Older, "loadVersion1", 1, false, false},
    {R::ModelFunction, "GP::GPFunction", s::GP_GPFunction_V1, "loadVersion1", 1, true, false},
    {R::ModelFunction, "GP::GPFunction", s::GP_GPFunction_WithErrorPredictionV1Older, "loadWithErrorPredictionVersion1",
     1, false, false},
    {R::ModelFunction, "GP::GPFunction", s::GP_GPFunction_WithErrorPredictionV1, "loadWithErrorPredictionVersion1", 1,
     true, false},
    {R::ModelFunction, "GP::LinearTrendFunction", s::GP_LinearTrendFunction_V1, "loadVersion1", 1, false, false},
    {R::ModelFunction, "GP::LinearTrendFunction", s::GP_LinearTrendFunction_V2, "loadVersion2", 2, true, false},
    {R::ModelFunction, "GP::MFGPFunction", s::GP_MFGPFunction_V1, "loadVersion1", 1, true, false},
    {R::ModelFunction, "GP::TensoredGPFunction", s::GP_TensoredGPFunction_V1, "loadVersionX", 1, false, false},
    {R::ModelFunction, "GP::TensoredGPFunction", s::GP_TensoredGPFunction_V2, "loadVersionX", 2, true, false},
    {R::ModelFunction, "HDA2::ApproximatorWithErrorPrediction", s::HDA2_ApproximatorWithErrorPrediction_V1Older,
     "loadVersion1", 1, false, false},
    {R::ModelFunction, "HDA2::ApproximatorWithErrorPrediction", s::HDA2_ApproximatorWithErrorPrediction_V1,
     "loadVersion1", 1, true, false},
    {R::ModelFunction, "HDA2::BasicApproximator", s::HDA2_BasicApproximator_V1, "loadVersion1", 1, false, false},
    {R::ModelFunction, "HDA2::BasicApproximator", s::HDA2_BasicApproximator_V2, "loadVersion2", 2, true, false},
    {R::ModelFunction, "HDA2::BasicSigmoidsCollection", s::HDA2_BasicSigmoidsCollection_DeprecatedV1,
     "loadDeprecatedVersion1", 1, false, false},
    {R::ModelFunction, "HDA2::BasicSigmoidsCollection", s::HDA2_BasicSigmoidsCollection_DeprecatedV2,
     "loadDeprecatedVersion2", 2, false, false},
    {R::ModelFunction, "HDA2::BasicSigmoidsCollection", s::HDA2_BasicSigmoidsCollection_V1, "loadVersion1", 1, true,
     false},
    {R::ModelFunction, "HDA2::ConcatenatedErrorPredictor", s::HDA2_ConcatenatedErrorPredictor_V1Older, "loadVersion1",
     1, false, false},
    {R::ModelFunction, "HDA2::ConcatenatedErrorPredictor", s::HDA2_ConcatenatedErrorPredictor_V1, "loadVersion1", 1,
     true, false},
    {R::ModelFunction, "HDA2::ConcatenatedFunction", s::HDA2_ConcatenatedFunction_V1, "loadVersionX", 1, false, false},
    {R::ModelFunction, "HDA2::ConcatenatedFunction", s::HDA2_ConcatenatedFunction_V2, "loadVersionX", 2, true, false},
    {R::ModelFunction, "HDA2::ConstantFunction", s::HDA2_ConstantFunction_V1, "loadVersionX", 1, false, false},
    {R::ModelFunction, "HDA2::ConstantFunction", s::HDA2_ConstantFunction_V2, "loadVersionX", 2, false, false},
    {R::ModelFunction, "HDA2::ConstantFunction", s::HDA2_ConstantFunction_V3, "loadVersionX", 3, false, false},
    {R::ModelFunction, "HDA2::ConstantFunction", s::HDA2_ConstantFunction_V4, "loadVersionX", 4, true, false},
    {R::ModelFunction, "HDA2::DesignMatrix", s::HDA2_DesignMatrix_V1, "loadVersion1", 1, true, false},
    {R::ModelFunction, "HDA2::LinearFunctionsCollection", s::HDA2_LinearFunctionsCollection_V1, "loadVersion1", 1, true,
     false},
    {R::ModelFunction, "HDA2::RBFCollection", s::HDA2_RBFCollection_DeprecatedV1, "loadDeprecatedVersion1", 1, false,
     false},
    {R::ModelFunction, "HDA2::RBFCollection", s::HDA2_RBFCollection_V1, "loadVersion1", 1, true, false},
    {R::ModelFunction, "HDA2::WeightedAccumulator", s::HDA2_WeightedAccumulator_V1, "loadVersion1", 1, true, false},
    {R::ModelFunction, "InputsEncodingWrapper", s::InputsEncodingWrapper_V1, "loadVersion1", 1, true, false},
    {R::ModelFunction, "LimitedInputFunction", s::LimitedInputFunction_V1, "loadVersionX", 1, true, false},
    {R::ModelFunction, "MapStdApplicator", s::MapStdApplicator_V1, "loadVersion1", 1, true, false},
    {R::ModelFunction, "MinmaxApplicator", s::MinmaxApplicator_V1, "loadVersion1", 1, false, false},
    {R::ModelFunction, "MinmaxApplicator", s::MinmaxApplicator_V2, "loadVersion2", 2, true, false},
    {R::ModelFunction, "MixtureOfApproximatorsImpl", s::MixtureOfApproximatorsImpl_V1, "loadVersionX", 1, true, false},
    {R::ModelFunction, "MixtureOfApproximatorsImpl", s::MixtureOfApproximatorsImpl_V2, "loadVersionX", 2, false, false},
    {R::ModelFunction, "MixtureOfApproximatorsImpl", s::MixtureOfApproximatorsImpl_V3, "loadVersionX", 3, false, false},
    {R::ModelFunction, "MixtureOfApproximatorsImpl", s::MixtureOfApproximatorsImpl_V4, "loadVersionX", 4, true, false},
    {R::ModelFunction, "OutputTransformationWrapper", s::OutputTransformationWrapper_V1, "loadVersionX", 1, false,
     false},
    {R::ModelFunction, "OutputTransformationWrapper", s::OutputTransformationWrapper_V2, "loadVersionX", 2, true,
     false},
    {R::ModelFunction, "PLA1DFunction", s::PLA1DFunction_V1, "loadVersionX", 1, true, false},
    {R::ModelFunction, "PLAFunction", s::PLAFunction_V1, "loadVersionX", 1, false, false},
    {R::ModelFunction, "PLAFunction", s::PLAFunction_V2, "loadVersionX", 2, true, false},
    {R::ModelFunction, "ProjectedInputFunction", s::ProjectedInputFunction_V1, "loadVersionX", 1, true, false},
    {R::ModelFunction, "PuncturedBallsFunction", s::PuncturedBallsFunction_V1, "loadVersionX", 1, false, false},
    {R::ModelFunction, "PuncturedBallsFunction", s::PuncturedBallsFunction_V2, "loadVersionX", 2, true, false},
    {R::ModelFunction, "TA::IncompleteTensorApproximator", s::TA_IncompleteTensorApproximator_V1, "loadVersionXX", 1,
     false, false},
    {R::ModelFunction, "TA::IncompleteTensorApproximator", s::TA_IncompleteTensorApproximator_V2, "loadVersionXX", 2,
     true, false},
    {R::ModelFunction, "TA::TensorApproximator", s::TA_TensorApproximator_V1, "loadVersionXX", 1, false, false},
    {R::ModelFunction, "TA::TensorApproximator", s::TA_TensorApproximator_V2, "loadVersionXX", 2, false, false},
    {R::ModelFunction, "TA::TensorApproximator", s::TA_TensorApproximator_V3, "loadVersionXX", 3, false, false},
    {R::ModelFunction, "TA::TensorApproximator", s::TA_TensorApproximator_V4, "loadVersionXX", 4, true, false},
    {R::ModelFunction, "details::ComponentwiseBlackboxBasedErrorPredictor",
     s::ComponentwiseBlackboxBasedErrorPredictor_V1, "loadVersion1", 1, true, false},
    {R::ModelFunction, "details::ComponentwiseBlackboxBasedFunction", s::ComponentwiseBlackboxBasedFunction_V1,
     "loadVersion1", 1, true, false},
    {R::ModelFunction, "details::NumericalGradientWrapper", s::NumericalGradientWrapper_V1, "loadVersion1", 1, true,
     false},
    {R::ModelFunction, "tspline::ConcatenatedFunc", s::tspline_ConcatenatedFunc_V1, "loadVersion1", 1, true, false},
    {R::ModelFunction, "tspline::ConcatenatedFuncSmooth", s::tspline_ConcatenatedFuncSmooth_V1, "loadVersion1", 1,
     false, false},
    {R::ModelFunction, "tspline::ConcatenatedFuncSmooth", s::tspline_ConcatenatedFuncSmooth_V2, "loadVersion2", 2, true,
     false},
    {R::ModelFunction, "tspline::TSplineFunc", s::tspline_TSplineFunc_V1, "loadVersion1", 1, false, false},
    {R::ModelFunction, "tspline::TSplineFunc", s::tspline_TSplineFunc_V2, "loadVersion2", 2, true, false},
    {R::ModelFunction, "tspline::TSplineFuncSmooth", s::tspline_TSplineFuncSmooth_V1, "loadVersion1", 1, false, false},
    {R::ModelFunction, "tspline::TSplineFuncSmooth", s::tspline_TSplineFuncSmooth_V2, "loadVersion2", 2, true, false},
    {R::ModelFunction, "tspline::TSplineWithAESmooth", s::tspline_TSplineWithAESmooth_V1, "loadVersion1", 1, true,
     false},
    {R::ModelFunction, "DataFusionModel", s::DataFusionModel_V1, "model function of a stored data-fusion model", 1,
     false, true},
    {R::SomeErrorPredictor, "details::NaNErrorPredictor", s::NaNErrorPredictor_V1, "loadVersion1", 1, true, false},
    {R::SomeErrorPredictor, "tspline::ConcatenatedAE", s::tspline_ConcatenatedAE_V1, "loadVersion1", 1, true, false},
    {R::SomeErrorPredictor, "tspline::ConcatenatedAE", s::tspline_ConcatenatedAE_V2, "loadVersion2", 2, true, false},
    {R::SomeErrorPredictor, "tspline::SplineAEFunc", s::tspline_SplineAEFunc_V1, "loadVersion1", 1, false, false},
    {R::SomeErrorPredictor, "tspline::SplineAEFunc", s::tspline_SplineAEFunc_V2, "loadVersion2", 2, true, false},
    {R::GPCalculator, "GP::GPCalculator", s::GP_GPCalculator_V1, "loadVersionX", 1, false, false},
    {R::GPCalculator, "GP::GPCalculator", s::GP_GPCalculator_V2, "loadVersionX", 2, false, false},
    {R::GPCalculator, "GP::GPCalculator", s::GP_GPCalculator_V3, "loadVersionX", 3, false, false},
    {R::GPCalculator, "GP::GPCalculator", s::GP_GPCalculator_V4, "loadVersionX", 4, false, false},
    {R::GPCalculator, "GP::GPCalculator", s::GP_GPCalculator_V5, "loadVersionX", 5, false, false},
    {R::GPCalculator, "GP::GPCalculator", s::GP_GPCalculator_V6, "loadVersionX", 6, false, false},
    {R::GPCalculator, "GP::GPCalculator", s::GP_GPCalculator_V7, "loadVersionX", 7, false, false},
    {R::GPCalculator, "GP::GPCalculator", s::GP_GPCalculator_V8, "loadVersionX", 8, true, false},
    {R::GPCalculator, "GP::GPCalculator", s::GP_GPCalculator_V9, "loadVersionX", 9, false, false},
    {R::GPCalculator, "GP::GPCalculator", s::GP_GPCalculator_SmoothV1, "loadSmoothVersion1", 1, false, false},
    {R::GPCalculator, "GP::SparseGPCalculator", s::GP_SparseGPCalculator_V1, "loadVersionX", 1, false, false},
    {R::GPCalculator, "GP::SparseGPCalculator", s::GP_SparseGPCalculator_V2, "loadVersionX", 2, false, false},
    {R::GPCalculator, "GP::SparseGPCalculator", s::GP_SparseGPCalculator_V3, "loadVersionX", 3, false, false},
    {R::GPCalculator, "GP::SparseGPCalculator", s::GP_SparseGPCalculator_V4, "loadVersionX", 4, true, false},
    {R::GPCalculator, "GP::VariationalGPCalculator", s::GP_VariationalGPCalculator_VariationalV1,
     "loadVariationalVersionX", 1, false, false},
    {R::GPCalculator, "GP::VariationalGPCalculator", s::GP_VariationalGPCalculator_VariationalV2,
     "loadVariationalVersionX", 2, false, false},
    {R::GPCalculator, "GP::VariationalGPCalculator", s::GP_VariationalGPCalculator_VariationalV3,
     "loadVariationalVersionX", 3, true, false},
    {R::CovarianceCalculator, "GP::CovarianceAdditiveCalculator", s::GP_CovarianceAdditiveCalculator_V1, "loadVersion1",
     1, true, false},
    {R::CovarianceCalculator, "GP::CovarianceExpARDCalculator", s::GP_CovarianceExpARDCalculator_V1, "loadVersion1", 1,
     true, false},
    {R::CovarianceCalculator, "GP::CovarianceExpMahalCalculator", s::GP_CovarianceExpMahalCalculator_DeprecatedV1,
     "loadDeprecatedVersion1", 1, false, false},
    {R::CovarianceCalculator, "GP::CovarianceExpMahalCalculator", s::GP_CovarianceExpMahalCalculator_V1, "loadVersion1",
     1, true, false},
    {R::CovarianceCalculator, "GP::CovarianceExpPeriodCalculator", s::GP_CovarianceExpPeriodCalculator_V1,
     "loadVersion1", 1, true, false},
    {R::CoGPCalculator, "GP::BlackboxBasedCoGPCalculator", s::GP_BlackboxBasedCoGPCalculator_V1, "loadVersion1", 1,
     true, false},
    {R::CoGPCalculator, "GP::CoGPCalculator", s::GP_CoGPCalculator_V1, "loadVersionXX", 1, false, false},
    {R::CoGPCalculator, "GP::CoGPCalculator", s::GP_CoGPCalculator_V2, "loadVersionXX", 2, true, false},
    {R::CoGPCalculator, "GP::CoGPCalculator", s::GP_CoGPCalculator_V3, "loadVersionXX", 3, true, false},
    {R::MFGPCalculator, "GP::MFGPCalculator", s::GP_MFGPCalculator_V1, "loadVersionXX", 1, true, false},
    {R::MFGPCalculator, "GP::MFGPCalculator", s::GP_MFGPCalculator_V2, "loadVersionXX", 2, true, false},
    {R::MFGPCalculator, "GP::MFGPCalculator", s::GP_MFGPCalculator_V3, "loadVersionXX", 3, true, false},
    {R::TensoredGPCalculator, "GP::TensoredGPCalculator", s::GP_TensoredGPCalculator_V1, "loadVersion1", 1, true,
     false},
    {R::TensoredGPModelParameters, "GP::TensoredGPCalculator::ModelParameters",
     s::GP_TensoredGPCalculator_ModelParameters_V1, "loadVersion1", 1, true, false},
    {R::TensorFactor, "TA::CubicSplineTensorFactor", s::TA_CubicSplineTensorFactor_V1, "loadVersion1", 1, false, false},
    {R::TensorFactor, "TA::CubicSplineTensorFactor", s::TA_CubicSplineTensorFactor_V2, "loadVersion2", 2, true, false},
    {R::TensorFactor, "TA::GPTensorFactor", s::TA_GPTensorFactor_V1, "loadVersion1", 1, false, false},
    {R::TensorFactor, "TA::GPTensorFactor", s::TA_GPTensorFactor_V2, "loadVersion2", 2, false, false},
    {R::TensorFactor, "TA::GPTensorFactor", s::TA_GPTensorFactor_V3, "loadVersion3", 3, true, false},
    {R::TensorFactor, "TA::HDATensorFactor", s::TA_HDATensorFactor_V1, "loadVersion1", 1, false, false},
    {R::TensorFactor, "TA::HDATensorFactor", s::TA_HDATensorFactor_V2, "loadVersion2", 2, true, false},
    {R::TensorFactor, "TA::LRTensorFactor", s::TA_LRTensorFactor_V1, "loadVersion1", 1, true, false},
    {R::TensorFactor, "TA::MeanTensorFactor", s::TA_MeanTensorFactor_V1, "loadVersion1", 1, true, false},
    {R::TensorFactor, "TA::PLATensorFactor1D", s::TA_PLATensorFactor1D_V1, "loadVersion1", 1, true, false},
    {R::TensorFactor, "TA::PLATensorFactorND", s::TA_PLATensorFactorND_V1, "loadVersion1", 1, true, false},
    {R::TensorFactor, "TA::SGPTensorFactor", s::TA_SGPTensorFactor_V1, "loadVersion1", 1, true, false},
    {R::DiscreteClassSelector, "TA::DiscreteClassSelector", s::TA_DiscreteClassSelector_V1, "loadVersion1", 1, true,
     false},
    {R::CubicSplineCalculator, "BSpline::CubicSplineCalculator", s::BSpline_CubicSplineCalculator_V1, "loadVersion1", 1,
     true, false},
    {R::CubicSplineRegressors, "BSpline::CubicSplineRegressors", s::BSpline_CubicSplineRegressors_V1, "loadVersionX", 1,
     false, false},
    {R::CubicSplineRegressors, "BSpline::CubicSplineRegressors", s::BSpline_CubicSplineRegressors_V2, "loadVersionX", 2,
     false, false},
    {R::CubicSplineRegressors, "BSpline::CubicSplineRegressors", s::BSpline_CubicSplineRegressors_V3, "loadVersionX", 3,
     false, false},
    {R::CubicSplineRegressors, "BSpline::CubicSplineRegressors", s::BSpline_CubicSplineRegressors_V4, "loadVersionX", 4,
     true, false},
    {R::Delaunay, "qhull::Delaunay", s::qhull_Delaunay_V1, "loadVersionX", 1, false, false},
    {R::Delaunay, "qhull::Delaunay", s::qhull_Delaunay_V2, "loadVersionX", 2, true, false},
    {R::BoostedRegression, "GBRT::BoostedRegression", s::GBRT_BoostedRegression_V1, "loadVersion1", 1, true, false},
    {R::RegressionTree, "GBRT::RegressionTree", s::GBRT_RegressionTree_V1, "loadVersionX", 1, false, false},
    {R::RegressionTree, "GBRT::RegressionTree", s::GBRT_RegressionTree_V2, "loadVersionX", 2, true, false},
    {R::RegressionOutputTransformer, "GBRT::NoOutputTransformer", s::GBRT_NoOutputTransformer_V1, "none", 1, true,
     false},
    {R::RegressionOutputTransformer, "GBRT::RegressionOutputLogInverse", s::GBRT_RegressionOutputLogInverse_V1,
     "older layout", 1, false, false},
    {R::RegressionOutputTransformer, "GBRT::RegressionOutputLogInverse", s::GBRT_RegressionOutputLogInverse_V2,
     "current layout", 2, true, false},
    {R::RegressionOutputTransformer, "GBRT::RegressionOutputReplicator", s::GBRT_RegressionOutputReplicator_V1,
     "one layout", 1, true, false},
    {R::RegressionOutputTransformer, "GBRT::RegressionOutputSoftmaxMultiClass",
     s::GBRT_RegressionOutputSoftmaxMultiClass_V1, "older layout", 1, false, false},
    {R::RegressionOutputTransformer, "GBRT::RegressionOutputSoftmaxMultiClass",
     s::GBRT_RegressionOutputSoftmaxMultiClass_V2, "current layout", 2, true, false},
    {R::StdDataNormalizer, "StdDataNormalizer", s::StdDataNormalizer_V1, "loadVersion1", 1, false, false},
    {R::StdDataNormalizer, "StdDataNormalizer", s::StdDataNormalizer_V2, "loadVersion2", 2, true, false},
    {R::MinmaxDataNormalizer, "MinmaxDataNormalizer", s::MinmaxDataNormalizer_V1, "loadVersion1", 1, false, false},
    {R::MinmaxDataNormalizer, "MinmaxDataNormalizer", s::MinmaxDataNormalizer_V2, "loadVersion2", 2, false, false},
    {R::MinmaxDataNormalizer, "MinmaxDataNormalizer", s::MinmaxDataNormalizer_V3, "loadVersion3", 3, true, false},
    {R::InputLimit, "model_domain::BoxInputLimit", s::model_domain_BoxInputLimit_V1, "loadVersion1", 1, true, false},
    {R::InputLimit, "model_domain::EllipsoidInputLimit", s::model_domain_EllipsoidInputLimit_V1, "loadVersion1", 1,
     true, false},
};

}  // namespace

// The switch covers each enumerator and has no default, so a compiler that warns about unhandled
// enumerators can point here when a registry is added. The results are string literals: they last
// as long as the program and must not be freed. The text names the base type of the registry, not
// the class a row selects: Registry::GPCalculator gives "GP::GPCalculator", yet the rows of that
// registry also name GP::SparseGPCalculator and GP::VariationalGPCalculator.
const char* registryName(Registry registry) {
  switch (registry) {
    // An empty text rather than null, so a caller can append the result to a message or build a
    // std::string from it without a check. The same text comes back for a value outside the
    // enumeration, so the result cannot tell the two apart.
    case R::None:
      return "";
    // The text differs from the enumerator here: the base type of the model functions is
    // SomeFunction. Code that looks for one by the spelling of the other will miss it.
    case R::ModelFunction:
      return "SomeFunction";
    case R::InputLimit:
      return "model_domain::InputLimit";
    case R::CovarianceCalculator:
      return "GP::CovarianceCalculator";
    // A registry of its own, apart from TensoredGPCalculator, although the parameters are a class
    // nested in that calculator. Each of the two has one row in the table, and a lookup must name
    // the right one: the parameters' row is skipped when the search is made for
    // TensoredGPCalculator.
    case R::TensoredGPModelParameters:
      return "GP::TensoredGPCalculator::ModelParameters";
    // The class name alone does not tell whether a class belongs here.
    // HDA2::ConcatenatedErrorPredictor and details::ComponentwiseBlackboxBasedErrorPredictor have
    // their rows under ModelFunction, while details::NaNErrorPredictor, tspline::ConcatenatedAE
    // and tspline::SplineAEFunc are the classes listed under this registry.
    case R::SomeErrorPredictor:
      return "SomeErrorPredictor";
    case R::TensorFactor:
      return "TA::TensorFactor";
    case R::BoostedRegression:
      return "GBRT::BoostedRegression";
    case R::RegressionOutputTransformer:
      return "GBRT::RegressionOutputTransformer";
    case R::CoGPCalculator:
      return "GP::CoGPCalculator";
    case R::CubicSplineCalculator:
      return "BSpline::CubicSplineCalculator";
    case R::CubicSplineRegressors:
      return "BSpline::CubicSplineRegressors";
    case R::Delaunay:
      return "qhull::Delaunay";
    case R::DiscreteClassSelector:
      return "TA::DiscreteClassSelector";
    case R::GPCalculator:
      return "GP::GPCalculator";
    case R::MFGPCalculator:
      return "GP::MFGPCalculator";
    case R::MinmaxDataNormalizer:
      return "MinmaxDataNormalizer";
    case R::RegressionTree:
      return "GBRT::RegressionTree";
    case R::StdDataNormalizer:
      return "StdDataNormalizer";
    case R::TensoredGPCalculator:
      return "GP::TensoredGPCalculator";
  }
  // Reached just for a value that is no enumerator, such as an integer cast to Registry. Without
  // this return such a value would run off the end of a non-void function, which is undefined
  // behaviour.
  return "";
}

// The rows are static and constant, so the pointers stay valid for the whole run and nobody owns
// them. The loader column is descriptive text, not something to call: beside names such as
// "loadVersion1" it holds "none" and "older layout". Do not take the highest version of a class
// for the one it saves: GP::GPCalculator has layouts up to 9, but the row marked as saved is
// layout 8, and GP::MFGPCalculator has all three of its layouts marked.
const RegisteredClass* registeredClassesBegin() { return kRows; }
// One past the last row, for comparison and not to be dereferenced. The count comes from the size
// of the array, so a row added to the table is picked up with no number to update. This works
// because kRows is visible here as an array; the same division on a pointer to its first row would
// give a wrong count.
const RegisteredClass* registeredClassesEnd() { return kRows + sizeof(kRows) / sizeof(kRows[0]); }

// Searches from the first row to the last, so the cost grows with the table, and a signature that
// is absent costs a full pass. The registry and the signature together form the key: two rows that
// shared both would leave the later one unreachable, so a new row needs a signature not yet used
// in its registry. The order of rows has no other effect on the result. The pointer returned leads
// into the table itself; callers must check it for null and must not free it.
const RegisteredClass* findRegisteredClass(Registry registry, const std::string& signature) {
  // The registry is compared first, so the text comparison runs just for rows of the wanted
  // registry. Comparing a std::string with the C string of the row compares whole contents by
  // length and characters: a prefix, a different case or trailing blanks do not match, and a
  // string with an embedded null character cannot equal a row. The signature of a row must not be
  // null, since the comparison reads it.
  for (const RegisteredClass* row = registeredClassesBegin(); row != registeredClassesEnd(); ++row)
    if (row->registry == registry && signature == row->signature) return row;
  // No match is an ordinary answer and not an error here; turning it into an exception is left to
  // refuseSignature. A search for Registry::None also ends here, because no row carries that
  // registry.
  return nullptr;
}

// Does not look at whether a loader is bound: it throws even for a signature whose class could be
// read, so it is to be called after the caller's own registry has failed to find the signature.
// Both paths end in a throw, and they have to, because the declaration is [[noreturn]] and
// returning from such a function is undefined behaviour. A new branch must therefore throw as
// well. For example, the signature of layout 9 of GP::GPCalculator asked of Registry::GPCalculator
// raises FeatureNotSupported, while a text that is in no row raises InvalidSignature.
void refuseSignature(Registry registry, const std::string& signature) {
  using namespace qv::toolbox::exception;
  // None stands for a registry that has no rows, so the search is skipped and the null row leads
  // to InvalidSignature below. The search would return null as well; the test saves the pass over
  // the table.
  const RegisteredClass* row = registry == R::None ? nullptr : findRegisteredClass(registry, signature);
  // The null test must stay in front, since the flag is read through the row; the short circuit
  // protects that read. After this line the row is known to be non-null, which the message below
  // relies on. The DataFusionModel row is the one with the flag set: its signature is found under
  // ModelFunction and is still refused as invalid, so the caller gets the same exception type as
  // for an unknown signature and no class name.
  if (!row || row->fullLibraryOnly) QV_THROW(InvalidSignature());
  // The leading std::string makes the first + a string concatenation; two plain character pointers
  // cannot be added. For layout 9 of GP::GPCalculator the text becomes "The stored
  // GP::GPCalculator (stored layout 9) is not supported by this build of the library." The class
  // name and version do not always identify one row: GP::GPFunction has four rows, all with
  // version 1, and they give the same message. To tell them apart one needs the signature, which
  // the message does not include.
  const std::string message = std::string("The stored ") + row->className + " (stored layout " +
                              std::to_string(row->version) + ") is not supported by this build of the library.";
  // The text travels with the exception as its ErrMessage, so a handler can report which class and
  // layout were met. The InvalidSignature raised above has no such text attached here. Handlers
  // that treat the two types differently can thus separate a layout the table knows from one it
  // does not offer to this registry.
  QV_THROW(FeatureNotSupported() << ErrMessage(message));
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
