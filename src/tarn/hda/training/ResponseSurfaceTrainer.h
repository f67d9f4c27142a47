#pragma once
// Response surfaces: a linear model over polynomial terms of the inputs (a design matrix of
// the surface type's terms, categorical inputs coded by their levels) whose output layer
// is fitted by least squares, ridge regression with a chosen level, or ridge regression
// after per-term penalty selection; and the helpers the linear models share: the
// constant model of the weighted means, the test error of a model, the output layer of a
// fixed design matrix, the selection of a pool's marked outputs and the report of the
// surface type.

#include "tarn/train/framework/ApproximationProblemDefinition.h"
#include "toolbox/options/OptionValue.h"

#include <memory>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

class SomeFunction;

namespace HDA2 {

class BasicApproximator;

// Whether the training and the test part of the problem are consistent samples (outputs
// rows = inputs rows, noise variances of the outputs' shape, one weight per point or
// none), with rows and inputs when requireNonEmpty.
bool isConformed(const ApproximationProblemDefinition& problem, bool requireNonEmpty);

// The constant model of the weighted output means of the whole sample, with their weighted
// deviations as accuracy estimate; records "/HDA/OUT/OptimalError" on the test part and,
// for unequal weights, "/Out/SupplementaryDataUsed" = "PointsWeight". Owned by the caller.
SomeFunction* createMeanBFC(ApproximationProblemDefinition& problem);

// The model's error on the test sample, normalised by the reference sample's statistics.
double calculateTestError(const SomeFunction* model, const Sample& test, const Sample& reference);
// The model's error on the sample, normalised by the statistics of the problem's whole
// sample (by the sample's own when it is that whole sample).
double calculateRelativeError(const SomeFunction& model, const Sample& sample,
                              const ApproximationProblemDefinition& problem);

// The output layer of the fixed regressors fitted on the problem's training part; err
// (when given) receives the error on the test part. Records
// "/HDA/OUT/BasicApproximator/Regularization" = 10^level.
BasicApproximator* trainOutputLayer(ApproximationProblemDefinition& problem,
                                    const std::shared_ptr<SomeFunction>& regressors, double* err);

// The marked outputs of the functions (one flag per output, in order): null when none, a
// clone of the one function taken, else their concatenation. Owned by the caller.
SomeFunction* applyOptimalModel(const std::vector<std::shared_ptr<SomeFunction>>& functions,
                                const std::vector<bool>& mask);

// The model with static smoothing of its output layer over the problem's training part
// (extended Cholesky form, all smoothing factors 0), or the model itself when its
// regressors give no smoothing data or the training was stopped. Owned by the caller.
SomeFunction* withStaticSmoothing(ApproximationProblemDefinition& problem, std::unique_ptr<BasicApproximator> model);

// Writes every entry of from into to, replacing what to holds under the same name.
void copyResults(const toolbox::options::OptionsMap& from, toolbox::options::OptionsMap& to);

// Records "/Out/SupplementaryDataUsed" = "PointsWeight" when the sample's point weights
// are not all equal.
void reportPointsWeight(const Sample& sample, toolbox::options::OptionsMap& results);

// Records "/RSM/SurfaceType" for a design matrix ("constant" for a constant function).
void reportSurfaceType(const SomeFunction& function, toolbox::options::OptionsMap& results);

// The response surface of the problem by "/RSM/SurfaceType" and "/RSM/FeatureSelection",
// trained on the whole sample; the entries named in the options tables go to the
// problem's results. Owned by the caller.
SomeFunction* trainResponseSurfaceModel(ApproximationProblemDefinition& problem);

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
