#pragma once
// The GP utilities the GP train driver calls, under the driver's own names: supplementary
// data preprocessing, stacking of the samples an initial model keeps, trend resolution,
// the weights estimate and the initial-calculator checks.

#include "tarn/gp/GPCalculator.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/Sample.h"
#include "tarn/train/framework/GPOptions.h"
#include "toolbox/options/OptionValue.h"

#include <boost/random/mersenne_twister.hpp>

#include <memory>

#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

class ProgressCallback;

namespace GP {

// Validates the supplementary data, merges duplicate weighted points and drops weights
// that are all equal; true when the data changed.
bool preprocessTrainingSupplementaryData(linalg::Matrix& X, linalg::Matrix& Y, SupplementaryData& data,
                                         const toolbox::options::OptionsMap& options);
// The samples the initial model keeps, stacked in order, followed by the current sample
// (merged without repeated points when there is an initial calculator).
Sample stackKeptSamples(const TrainingSampleExtractor& keeper, const GPCalculator* initialCalculator,
                        const Sample& current);
// "/GP/Trend" with "Auto" resolved, from the options and the initial calculator (may be null).
gp_options::GPTrendType resolveDriverTrendType(const toolbox::options::OptionsMap& options,
                                               const GPCalculator* initialCalculator);
// The options of the preliminary GP of a weighted training; true when such an estimate
// differs from a final model.
bool prepareWeightsEstimation(const toolbox::options::OptionsMap& options,
                              toolbox::options::OptionsMap& estimationOptions);
// Whether the weights change the model the estimate stands for.
bool weightsMatter(const SomeFunction& estimate, const SupplementaryData& data);
// The reasons why the calculator cannot be continued under the options; the settings it
// fixes go into fixedOptions.
std::vector<std::string> initialCalculatorReasons(const toolbox::options::OptionsMap& options,
                                                  const GPCalculator& calculator,
                                                  toolbox::options::OptionsMap& fixedOptions);
// Refuses supplementary data that does not fit the sample, that mixes weights with noise
// variances, or that contradicts the exact-fit requirement.
void validateTrainingSupplementaryData(const linalg::Matrix& X, const linalg::Matrix& Y, const SupplementaryData& data,
                                       const toolbox::options::OptionsMap& options);
// The constant fallback model of the sample, owned by the caller.
SomeFunction* createConstantFallback(const Sample& sample, const toolbox::options::OptionsMap& options);
// A constant model, a GP without a process part (no posterior weights, or all of them 0,
// and no trend), or a model made only of such parts.
bool isDegenerateModel(const SomeFunction* model);
// The response surface that replaces a degenerate GP of a linear or pure quadratic trend:
// least squares on the sample without normalization, logged as a warning; null when the
// trend is of another kind, when the inputs or the outputs are all constant, when the
// surface is degenerate too, or when its training fails. Owned by the caller.
SomeFunction* degenerateModelFallback(gp_options::GPTrendType trend, const Sample& sample,
                                      const toolbox::options::OptionsMap& options,
                                      const std::shared_ptr<ProgressCallback>& callback,
                                      const std::shared_ptr<boost::random::mt19937>& generator);

// The calculator's hyper-parameter vector as the text of "/GP/InitialTheta".
std::string hyperParametersText(const GPCalculator& calculator);

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
