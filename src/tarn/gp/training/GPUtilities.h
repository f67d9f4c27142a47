#pragma once
// Sample utilities of the Gaussian-process trainers: the dataset checks before training,
// the detection of contradictory points, the copy of points in pivot order, the diagonal
// regularization of a matrix, the stacking of samples, the constant model a training falls
// back to, the reuse of an initial model (its compatibility with the options, its sample
// stacked with a new one, point weights turned into noise variances), and the regressors
// of a model taken out as the trend of a new GP.

#include "linalg/IndexVector.h"
#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/model/Sample.h"
#include "tarn/train/framework/GPOptions.h"
#include "toolbox/options/OptionBase.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vex {
namespace qx {
struct ILog;
}  // namespace qx
}  // namespace vex

namespace qv {
namespace k4core {
namespace model {

class SomeFunction;
class StdDataNormalizer;

// The regressor functions of a model (linear, sigmoid and radial-basis collections, the
// polynomial GP trend), joined by kind (sigmoids, radial basis functions, then linear
// functions) and concatenated, under the model's input normalization when it has one;
// null when it has none. A part of a kind that holds no regressors and is not a constant
// function: NotImplementedException "Unsupported type of the GP regressors function is
// detected.". The caller owns the result.
SomeFunction* extractLinearFunctionsCollection(const SomeFunction& model);

namespace GP {

class GPCalculator;

// given when it is set; otherwise the normalizer of the data (points in columns when
// transposed) from its unweighted deviations around mean (computed when empty).
std::shared_ptr<StdDataNormalizer> createDataNormalizer(const std::shared_ptr<StdDataNormalizer>& given,
                                                        const linalg::Matrix& data, bool transposed,
                                                        linalg::Vector mean);

// With "/HDA/ErrorPredictors" on, warns through log when the output normalizer keeps fewer
// outputs than it has (some outputs are constant).
void warnConstantOutputs(const toolbox::options::OptionsMap& options, const StdDataNormalizer& outputNormalizer,
                         vex::qx::ILog* log);

// True when two points lie closer than xTolerance in their inputs while their outputs
// are farther apart than yTolerance (Euclidean distances). A negative or NaN tolerance,
// or different point counts: WrongArgumentException.
bool hasAmbiguousPoints(const linalg::Matrix& x, bool xTransposed, double xTolerance, const linalg::Matrix& y,
                        bool yTransposed, double yTolerance);

// Target point i becomes source point pivot[i]. Counts and dimensions that do not agree:
// UnconformedDimensions; a pivot entry outside the source points: IndexOutOfBounds.
void copyPivotedSample(const linalg::Matrix& source, bool sourceTransposed, linalg::Matrix& target,
                       bool targetTransposed, const linalg::IndexVector& pivot);

// Adds factor to every diagonal element of a square matrix; NaN: WrongArgumentException.
void regularizeMatrix(linalg::Matrix& m, double factor);

// The input and the output means the options give ("/GP/XMeanValue" and the output mean
// option), as vectors.
linalg::Vector inputMeanOption(const toolbox::options::OptionsMap& options);
linalg::Vector outputMeanOption(const toolbox::options::OptionsMap& options);

// "/GP/OptimizationTarget" with "Auto" resolved: the likelihood below "/GP/Acceleration"
// 3, the leave-one-out RMS from 3 on.
gp_options::GPOptimizationTarget effectiveOptimizationTarget(const toolbox::options::OptionsMap& options);

// "The number of vectors in the input dataset ... doesn't match number of vectors in the
// output dataset ..." for the two point counts.
std::string countMismatchMessage(int64_t inputs, int64_t outputs);
// The checks of a raw training sample (points in rows): equal point counts, at least two
// points, and in exact-fit mode no ambiguous points. WrongArgumentException otherwise.
void checkDataset(const linalg::Matrix& inputs, const linalg::Matrix& outputs,
                  const toolbox::options::OptionsMap& options);

// Appends copies of the regressor functions of the model, walking down through sums,
// concatenations, output layers and the layers around one inner model.
void appendRegressorFunctions(const SomeFunction& model, std::deque<std::shared_ptr<SomeFunction>>& regressors);

// A new HDA model equivalent to the regression part of the model, or null when it has
// none: input limits, punctured balls and output clipping are dropped; output
// transformations and input encodings are rebuilt around the extracted inner part; an HDA
// model is copied; a GP's trend becomes an HDA model (convertTrendToHDA); a concatenation
// converts when each of its components does. The caller owns the result.
SomeFunction* extractHDA(const SomeFunction& model);
// The trend of the calculator as an HDA model: the trend's regressors with the weights and
// bias that fit the training outputs best in the least-squares sense (the pseudo-inverse of
// the regressors' Gram matrix), under the trend's input normalization. Null without a
// calculator, without a trend or one without outputs, for a polynomial trend and for a
// calculator that keeps no training points. The caller owns the result.
SomeFunction* convertTrendToHDA(const std::shared_ptr<GPCalculator>& calculator);

// The points of first (those keep selects, all without keep) followed by all points of
// second. Supplementary data present in only one sample is NaN for the points of the
// other; absent in both, it stays absent. keep is called concurrently from pool threads.
// Output widths that differ: WrongArgumentException; inconsistent samples:
// WrongArgumentException "Invalid dataset is given."; input widths that differ:
// UnconformedDimensions.
Sample stackSamples(const Sample& first, const Sample& second, std::function<bool(int64_t)> keep);

// The constant model of a sample: the (weighted) output means ("/GP/YMeanValue" when set),
// with their standard deviations as accuracy estimates under "/HDA/ErrorPredictors".
// mode 0: points in rows, the model keeps a copy of the sample; mode 1: points in columns,
// no sample kept. The caller owns the result.
SomeFunction* createConstantModel(const Sample& sample, const toolbox::options::OptionsMap& options, int mode);

// Every output of the model is constant: a constant function, a GP model keeping no output,
// or a model whose outputs all describe themselves as constant or of one value.
bool isConstantModel(const SomeFunction& model);

// Replaces the point weights of data by output noise variances derived from the
// calculator's signal and noise variances: none at the largest weight, the noise variance
// at the median one, up to the whole signal variance at weight 0 (in the data's scale with
// denormalize, else normalized). False, with the weights removed, when they are all equal;
// false without weights.
bool weightsToNoiseVariance(const GPCalculator& calculator, bool denormalize, SupplementaryData& data);
// The same for the calculator of a GP model, denormalized; false, data unchanged, for any
// other model.
bool weightsToNoiseVariance(const SomeFunction& model, SupplementaryData& data);

// estimationOptions: options for the preliminary GP that estimates the noise of weighted
// points (the higher acceleration of the two, no error predictors, the final leave-one-out
// test, no exact fit). True when that GP cannot serve as the final model.
bool makeWeightsEstimationOptions(const toolbox::options::OptionsMap& options,
                                  toolbox::options::OptionsMap& estimationOptions);

// "/GP/Trend", or for "Auto" the trend of the calculator (null: none).
gp_options::GPTrendType resolveTrendType(const toolbox::options::OptionsMap& options, const GPCalculator* calculator);

// The reasons why training cannot continue from the initial calculator under the options
// (empty when it can); fixedOptions receives the options the initial model settles.
std::vector<std::string> checkInitialModelCompatibility(const toolbox::options::OptionsMap& options,
                                                        const GPCalculator& initial,
                                                        toolbox::options::OptionsMap& fixedOptions);

// The initial sample without the points that coincide, by the calculator's covariance
// within tolerance, with a point of the new sample, followed by the new sample.
Sample stackWithInitialSample(const GPCalculator& calculator, const Sample& initial, const Sample& fresh,
                              double tolerance);

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
