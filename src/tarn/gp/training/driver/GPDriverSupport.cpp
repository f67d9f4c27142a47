// The GP utilities behind the GP train driver. The sample utilities and the initial-model
// reuse of the GP trainers are not in this library yet: every path that needs them answers
// NotImplemented (code 13) naming what is missing.

#include "tarn/gp/training/driver/GPDriverSupport.h"

#include "tarn/train/SampleValidation.h"
#include "tarn/train/framework/TrainingOptions.h"
#include "toolbox/exception/Exception.h"

namespace qv {
namespace k4core {
namespace model {
namespace GP {

namespace ex = qv::toolbox::exception;
namespace go = gp_options;

namespace {
[[noreturn]] void missing(const std::string& what) {
  QV_THROW(ex::NotImplementedException() << ex::ErrMessage(what + " is not available yet"));
}
}  // namespace

bool preprocessTrainingSupplementaryData(linalg::Matrix&, linalg::Matrix&, SupplementaryData& data,
                                         const toolbox::options::OptionsMap&) {
  if (data.weights.size == 0 && (data.outputNoiseVariance.rows == 0 || data.outputNoiseVariance.cols == 0))
    return false;
  missing("The preprocessing of point weights and output noise variances for GP training");
}

Sample stackKeptSamples(const TrainingSampleExtractor&, const GPCalculator*, const Sample&) {
  missing("Stacking the training sample of an initial GP model with a new one");
}

go::GPTrendType resolveDriverTrendType(const toolbox::options::OptionsMap& options,
                                       const GPCalculator* initialCalculator) {
  if (initialCalculator) missing("The trend of an initial GP model");
  const go::GPTrendType trend = go::Trend.readAndValidate(options);
  if (trend == go::GPTrendType::Auto && go::UseHDA.readAndValidate(options)) return go::GPTrendType::HDA;
  return trend;
}

bool prepareWeightsEstimation(const toolbox::options::OptionsMap&, toolbox::options::OptionsMap&) {
  missing("The weights estimate of GP training");
}

bool weightsMatter(const SomeFunction&, const SupplementaryData&) { missing("The weights estimate of GP training"); }

std::vector<std::string> initialCalculatorReasons(const toolbox::options::OptionsMap&, const GPCalculator&,
                                                  toolbox::options::OptionsMap&) {
  missing("Continuing the training of an initial GP model");
}

void validateTrainingSupplementaryData(const linalg::Matrix& X, const linalg::Matrix& Y, const SupplementaryData& data,
                                       const toolbox::options::OptionsMap& options) {
  std::string reasons;
  if (!validateSupplementaryData(X, Y, data, reasons, false))
    QV_THROW(ex::WrongDataException() << ex::ErrMessage(reasons));
  const bool noise = data.outputNoiseVariance.rows > 0 && data.outputNoiseVariance.cols > 0;
  const bool weights = data.weights.size > 0;
  if (noise && weights)
    QV_THROW(ex::WrongDataException() << ex::ErrMessage(
                 "The supplementary data given contains both output noise variance and points weights. Please "
                 "specify either weights or output noise variance."));
  if ((noise || weights) && training_options::ExactFitMode.readAndValidate(options))
    QV_THROW(ex::WrongOptionException() << ex::ErrMessage(
                 std::string("The 'exact fit' requirement is incompatible with ") +
                 (noise ? "output noise variance" : "points weights") + " information."));
}

SomeFunction* createConstantFallback(const Sample&, const toolbox::options::OptionsMap&) {
  missing("The constant model");
}

std::string hyperParametersText(const GPCalculator&) { missing("Continuing the training of an initial GP model"); }

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
