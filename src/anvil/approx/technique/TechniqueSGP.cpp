/*
 * Adapts the sparse Gaussian process driver to technique selection and training. Hard limits sit
 * in ensureTechniqueApplicable, which throws; check calls it and then collects softer reasons as
 * text, and isTechniqueApplicable skips those reasons for moderately sized samples with known
 * output noise. Options are translated first and then adjusted by the acceleration presets.
 * Training is left to a shared frame that calls back into the driver.
 */
#include "anvil/approx/technique/TechniqueSGP.h"

#include "anvil/approx/technique/AccelerationPresets.h"
#include "anvil/approx/technique/SampleSizeValidation.h"
#include "anvil/approx/technique/TechniqueFrameSupport.h"
#include "tarn/common/input/EncodingOptions.h"
#include "tarn/common/input/InputsEncoder.h"
#include "tarn/common/transformer/OutputTransformer.h"
#include "tarn/gp/training/driver/GPDriverSupport.h"
#include "tarn/gp/training/driver/GPTrainDriver.h"
#include "tarn/train/framework/GPOptions.h"
#include "tarn/train/framework/TrainingOptions.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <memory>

namespace qv {
namespace k4core {
namespace qxapprox {

namespace ex = qv::toolbox::exception;
namespace go = model::gp_options;
namespace to = model::training_options;
using model::Sample;
using model::SomeFunction;

namespace {

// Only an explicit On counts; the automatic state is treated as not heteroscedastic.
bool heteroscedastic(const opt::OptionsMap& map) {
  return option::Heteroscedastic.readAndValidate(option::Heteroscedastic.readValue(map)) == opt::OptionAutoBool::On;
}

}  // namespace

TechniqueSGP::TechniqueSGP(vex::qx::ILog* log, vex::qx::IProgress* progress)
    : model::SparseGPTrainDriver(log, progress) {}

// Kept apart from check so that isTechniqueApplicable can enforce these limits without collecting
// the advisory texts.
void TechniqueSGP::ensureTechniqueApplicable(int64_t sampleSize, int64_t sizeX, int64_t sizeF) const {
  if (!to::IterativeIVSessionIsRunning.readAndValidate(options)) {
    // In componentwise mode the outputs count as one. With 3 inputs and 2 outputs the minimum is 2
    // * (3 + 2) + 1 = 11 points, in componentwise mode 2 * (3 + 1) + 1 = 9.
    const uint64_t m = componentwiseModeRequested(options) ? 1 : static_cast<uint64_t>(sizeF);
    qx::validateSampleSize(static_cast<uint64_t>(sampleSize), 2 * (static_cast<uint64_t>(sizeX) + m) + 1, "Training");
  }
  if (option::LinearityRequired.readAndValidate(options)) raiseInapplicable("Linear mode not supported.");
  if (option::ExactFitRequired.readAndValidate(options))
    raiseInapplicable("The 'exact fit' mode is not available for SGP.");
}

// Returned text lists reasons against the technique, while exceptions mean it cannot be used.
// Reasons accumulate, so one call can report several of them.
std::string TechniqueSGP::check(int64_t sampleSize, int64_t sizeX, int64_t sizeF) const {
  ensureTechniqueApplicable(sampleSize, sizeX, sizeF);
  std::string text = model::BasicTrainDriver::check(sampleSize, sizeX, sizeF);
  if (sizeX < 2)
    text +=
        (qv::toolbox::text::classicFormat("\neffective dimensionality of input vector is equal to %1%") % sizeX).str();
  const uint64_t n = static_cast<uint64_t>(sampleSize);
  const unsigned low = option::MaxSampleSizeForHDAGP.readAndValidate(options);
  const unsigned high = option::MaxSampleSizeForSGP.readAndValidate(options);
  // Both borders are inclusive: a sample passes without a remark only if its size lies strictly
  // between the two thresholds.
  if (n <= low)
    text += "\ntraining sample size is equal or less than default threshold value (" + std::to_string(low) + ")\n";
  if (n >= high)
    text += "\ntraining sample size is equal or greater than default threshold value (" + std::to_string(high) + ")\n";
  if (!option::AccuracyEvaluation.readAndValidate(options)) text += "\nrecommended use with Accuracy Evaluation";
  // This combination is a contradiction in the options, so it throws instead of adding to the
  // text.
  if (heteroscedastic(options) && option::GPType.readAndValidate(options) == Options::GPType::Mahalanobis)
    raiseWrongOption("Mahalanobis covariance function doesn't support heteroscedasticity.");
  return text;
}

std::string TechniqueSGP::isTechniqueApplicable(const SampleData& data) const {
  opt::OptionsMap effective;
  // The translation goes into a local map for the validation that follows; the cast is there
  // because effectiveOptions is not const.
  const_cast<TechniqueSGP*>(this)->effectiveOptions(nullptr, data.sample(), effective);
  model::GP::validateTrainingSupplementaryData(data.inputs, data.outputs, data.supplementaryData, effective);
  const auto& noise = data.supplementaryData.outputNoiseVariance;
  // With output noise variance given and a size below the upper threshold, the result is empty:
  // remarks on a small sample or missing accuracy evaluation are not raised. The hard limits still
  // apply and may throw, here with the actual column counts instead of the effective dimensions.
  if (noise.rows > 0 && noise.cols > 0 &&
      static_cast<uint64_t>(data.size()) < option::MaxSampleSizeForSGP.readAndValidate(options)) {
    ensureTechniqueApplicable(data.size(), data.inputs.cols, data.outputs.cols);
    model::BasicTrainDriver::check(data.size(), data.inputs.cols, data.outputs.cols);
    return std::string();
  }
  return check(data.size(), static_cast<int64_t>(data.effectiveInputDimension),
               static_cast<int64_t>(data.effectiveOutputDimension));
}

// Adds to or overwrites entries of out and leaves its other entries alone. The order matters in
// one place: the covariance type must be settled before it is known whether an interaction
// cardinality is passed on.
void TechniqueSGP::translateExplicitOptions(const opt::OptionsMap& in, opt::OptionsMap& out) {
  out[to::Componentwise.name()] = opt::OptionValue(componentwiseModeRequested(in));
  out[to::ErrorPredictors.name()] = opt::OptionValue(option::AccuracyEvaluation.readAndValidate(in));
  out["/TA/DiscreteVariables"] = categoricalInputVariables(in, nullptr);
  out[go::Trend.name()] = opt::OptionValue(static_cast<int>(go::GPTrendType::None));
  out["/GP/YMeanValue"] = option::GPMeanValue.readValue(in);
  out[go::CovariancePower.name()] = option::GPPower.readValue(in);
  out[go::NumberOfBasePoints.name()] =
      opt::OptionValue(static_cast<int>(option::SGPNumberOfBasePoints.readAndValidate(in)));
  // Outside deterministic mode the seed is 0 and the Seed option is not read.
  out[go::SparseSeedValue.name()] = opt::OptionValue(
      option::Deterministic.readAndValidate(in) ? static_cast<int>(option::Seed.readAndValidate(in)) : 0);

  const bool h = heteroscedastic(in);
  const go::GPType type = covarianceType(in, h, go::GPType::Wlp);
  out[go::Type.name()] = opt::OptionValue(static_cast<int>(type));
  // The cardinality is written for the additive covariance only; for other types this method adds
  // no such entry.
  if (type == go::GPType::Additive)
    out[go::InteractionsCardinality.name()] = option::GPInteractionCardinality.readValue(in);

  switch (option::GPLearningMode.readAndValidate(in)) {
    case Options::GPLearningMode::Accurate:
      setLearningMode(out, false);
      break;
    case Options::GPLearningMode::Robust:
      // The conflict is looked up in the translated map, and count comes first so that a missing
      // entry simply means no conflict.
      if (out.count(to::ExactFitMode.name()) && to::ExactFitMode.readAndValidate(out))
        raiseWrongOption("The 'Robust' learning mode is incompatible with the 'Exact Fit' requirement.");
      setLearningMode(out, true);
      break;
    case Options::GPLearningMode::Auto:
      // Automatic mode follows the accelerator: levels above 2 select the same setting as Robust,
      // so 3 does and 2 behaves like Accurate.
      setLearningMode(out, option::Accelerator.readAndValidate(in) > 2);
      break;
  }
}

void TechniqueSGP::effectiveOptions(const SomeFunction*, const Sample&, opt::OptionsMap& out) {
  effectiveOptionsFrame(options, out, [](const opt::OptionsMap& given, opt::OptionsMap& translated) {
    translateExplicitOptions(given, translated);
    // The presets come after the translation because they work on the translated map, next to the
    // caller's own options.
    AccelerationPresets(given, translated).applyGPAcceleration();
  });
}

// Unlike PLA and RSM, which spell out their steps, this technique hands the sample, options and
// log to trainPlainFrame and supplies only the driver call.
SomeFunction* TechniqueSGP::train(const linalg::Matrix& X, const linalg::Matrix& Y,
                                  const model::SupplementaryData& supplementary, opt::OptionsMap& info) {
  return trainPlainFrame(*this, static_cast<int>(Options::Technique::SGP), options, Sample{X, Y, supplementary}, false,
                         log.get(), progress.get(), info, [this](const Sample& sample, opt::OptionsMap& results) {
                           // The base class is named because a plain call to train would come back
                           // to this method, start the frame again and never end.
                           return model::SparseGPTrainDriver::train(sample.inputs, sample.outputs, sample.supplementary,
                                                                    results);
                         });
}

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
