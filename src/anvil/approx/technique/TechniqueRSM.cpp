/*
 * Connects the response-surface train driver to technique selection: it refuses unsuitable
 * settings, turns public options into the driver's, and runs training inside the common frame.
 * Translation is a plain mapping from one options map to another, and effectiveOptions adds the
 * one choice that depends on the data, the starting model of the stepwise fit. That choice relies
 * on responseSurfaceTermCount, which reads the already translated options. During training the
 * member options hold the translated values, and a guard restores the caller's when train is left.
 */
#include "anvil/approx/technique/TechniqueRSM.h"

#include "anvil/approx/technique/SampleSizeValidation.h"
#include "anvil/approx/technique/TechniqueFrameSupport.h"
#include "tarn/common/input/InputsEncoder.h"
#include "tarn/train/framework/RSMOptions.h"
#include "tarn/train/framework/TrainingOptions.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <memory>

namespace qv {
namespace k4core {
namespace qxapprox {

namespace ex = qv::toolbox::exception;
namespace ro = model::rsm_options;
namespace to = model::training_options;
using model::Sample;
using model::SomeFunction;

namespace {

using RSMType = Options::ResponseSurfaceType;
using Selection = Options::FeatureSelectionAlgorithm;

// The linearity requirement is looked at first and overrides the surface type, so a requested
// quadratic surface would be translated as linear. The check method refuses that combination
// instead of accepting the silent change.
std::string surfaceTypeText(const opt::OptionsMap& in) {
  if (option::LinearityRequired.readAndValidate(in)) return "linear";
  switch (option::RSMType.readAndValidate(in)) {
    case RSMType::Interaction:
      return "interaction";
    case RSMType::Quadratic:
      return "quadratic";
    case RSMType::PureQuadratic:
      return "purequadratic";
    default:
      return "linear";
  }
}

// Values without a case of their own fall back to RidgeLS, so a newly added algorithm needs a case
// here to reach the driver.
std::string featureSelectionText(const opt::OptionsMap& in) {
  switch (option::RSMFeatureSelection.readAndValidate(in)) {
    case Selection::LS:
      return "LS";
    case Selection::MultipleRidgeLS:
      return "MultipleRidgeLS";
    case Selection::StepwiseFit:
      return "StepwiseFit";
    case Selection::ElasticNet:
      return "ElasticNet";
    default:
      return "RidgeLS";
  }
}

}  // namespace

TechniqueRSM::TechniqueRSM(vex::qx::ILog* log, vex::qx::IProgress* progress)
    : model::ResponseSurfaceTrainDriver(log, progress) {}

// Refusals are thrown one at a time in the order of the tests, so a caller sees only the first
// problem. The text of the base check is dropped, and a normal return is the empty string.
std::string TechniqueRSM::check(int64_t sampleSize, int64_t sizeX, int64_t sizeF) const {
  if (!to::IterativeIVSessionIsRunning.readAndValidate(options))
    qx::validateSampleSize(static_cast<uint64_t>(std::max<int64_t>(sampleSize, 0)), 1, "Training");
  model::BasicTrainDriver::check(sampleSize, sizeX, sizeF);
  const RSMType type = option::RSMType.readAndValidate(options);
  // The non-linear types are listed one by one; a type added later has to be named here as well to
  // be refused together with the linearity requirement.
  if (option::LinearityRequired.readAndValidate(options) &&
      (type == RSMType::Interaction || type == RSMType::Quadratic || type == RSMType::PureQuadratic))
    raiseWrongOption((qv::toolbox::text::classicFormat(
                          "The value of option %1%=%2% is incompatible with the linear approximation requirement") %
                      option::RSMType.name() % option::RSMType.getEnumeratorName(type))
                         .str());
  if (option::AccuracyEvaluation.readAndValidate(options))
    raiseInapplicable("Accuracy Evaluation is not available for RSM.");
  const std::vector<double> ratios =
      option::RSMElasticNet_L1_ratio.parse(opt::valueToString(option::RSMElasticNet_L1_ratio.readValue(options)));
  for (const double v : ratios)
    if (!(v >= 0 && v <= 1))
      raiseWrongOption((qv::toolbox::text::classicFormat(
                            "The L1/L2 penalty ratio candidates list contains invalid value %1%. Floats "
                            "between 0. and 1. are expected.") %
                        v)
                           .str());
  const double penter = option::RSMStepwiseFit_penter.readAndValidate(options);
  const double premove = option::RSMStepwiseFit_premove.readAndValidate(options);
  // Equal thresholds pass. With penter 0.1 and premove 0.05 the call throws, and the message shows
  // 0.1 > 0.05.
  if (premove < penter)
    raiseWrongOption(
        (qv::toolbox::text::classicFormat("The value of %1% options must be less or equal than %3% (%2% > %4%)") %
         option::RSMStepwiseFit_penter.name() % penter % option::RSMStepwiseFit_premove.name() % premove)
            .str());
  return std::string();
}

// Combines the tests that need the data with those of check. The options are translated into a
// local map, because the compatibility test works on the driver's names, while check reads the
// caller's options.
std::string TechniqueRSM::isTechniqueApplicable(const SampleData& data) const {
  const Sample sample = data.sample();
  opt::OptionsMap effective;
  // The cast is needed because effectiveOptions is not a const method.
  const_cast<TechniqueRSM*>(this)->effectiveOptions(nullptr, sample, effective);
  std::string message;
  if (!validateOptionsCompatibility(data.inputs, data.outputs, data.supplementaryData, effective, message))
    raiseInapplicable(message);
  // An exact fit is refused when the sample has ambiguous points or more points than inputs: with
  // 3 inputs, 3 points pass this test and 4 do not.
  if (option::ExactFitRequired.readAndValidate(options) &&
      (data.ambiguousCount != 0 || data.inputs.rows > data.inputs.cols))
    raiseInapplicable("The 'exact fit' mode is not available for RSM.");
  return check(data.size(), static_cast<int64_t>(data.effectiveInputDimension),
               static_cast<int64_t>(data.effectiveOutputDimension));
}

void TechniqueRSM::translateExplicitOptions(const opt::OptionsMap& in, opt::OptionsMap& out) {
  out[to::Componentwise.name()] = opt::OptionValue(componentwiseModeRequested(in));
  out[ro::FeatureSelection.name()] = opt::OptionValue(featureSelectionText(in));
  out[ro::SurfaceType.name()] = opt::OptionValue(surfaceTypeText(in));
  // The mapping is passed on as its enumerator's number, so renumbering the public enumeration
  // would change what the driver receives.
  out[ro::Normalization.name()] = opt::OptionValue(static_cast<int>(option::RSMMapping.readAndValidate(in)));
  out[ro::PEnter.name()] = opt::OptionValue(option::RSMStepwiseFit_penter.readAndValidate(in));
  out[ro::PRemove.name()] = opt::OptionValue(option::RSMStepwiseFit_premove.readAndValidate(in));
  // The technique's own categorical option is handed over along with the caller's options; PLA and
  // SGP pass null at this place.
  out[ro::CategoricalVariables.name()] = categoricalInputVariables(in, &option::RSMCategoricalVariables);
  const std::string ratios = opt::valueToString(option::RSMElasticNet_L1_ratio.readValue(in));
  // The parsed list is thrown away. The call is there to check the text, which is then stored
  // unchanged.
  option::RSMElasticNet_L1_ratio.parse(ratios);
  out[ro::ElasticNetL1Ratio.name()] = opt::OptionValue(ratios);
  out[ro::ElasticNetAlphaGridSize.name()] = opt::OptionValue(option::RSMElasticNet_AlphaGridSize.readAndValidate(in));
  out[ro::ElasticNetSubsetCount.name()] = opt::OptionValue(option::RSMElasticNet_SubsetCount.readAndValidate(in));
  out[ro::ElasticNetMaxIterations.name()] = opt::OptionValue(option::RSMElasticNet_MaxIterations.readAndValidate(in));
  out[ro::SmoothingRequired.name()] = opt::OptionValue(option::RSMSmoothingRequired.readAndValidate(in));
}

// Translation has to come first, since the automatic choice below reads the feature selection,
// surface type and categorical variables from the translated map.
void TechniqueRSM::effectiveOptions(const SomeFunction*, const Sample& sample, opt::OptionsMap& out) {
  effectiveOptionsFrame(options, out, [&sample](const opt::OptionsMap& given, opt::OptionsMap& translated) {
    translateExplicitOptions(given, translated);
    bool none = false;
    switch (option::RSMStepwiseFit_inmodel.readAndValidate(given)) {
      case Options::StepwiseFitInitialModel::IncludeAll:
        none = false;
        break;
      case Options::StepwiseFitInitialModel::ExcludeAll:
        none = true;
        break;
      case Options::StepwiseFitInitialModel::Auto:
        // Automatic mode starts the stepwise fit from an empty model once the surface has more
        // than 100 terms. A quadratic surface of 12 continuous inputs has 91 and starts with all
        // terms, one of 13 has 105 and starts with none. The algorithm is tested first, so other
        // selections skip the count, which sorts every categorical column.
        none = ro::FeatureSelection.readAndValidate(translated) == ro::FeatureSelectionAlgorithm::StepwiseFit &&
               responseSurfaceTermCount(sample, translated) > 100;
        break;
    }
    translated[ro::InitialModelIncludes.name()] = opt::OptionValue(std::string(none ? "none" : "all"));
  });
}

// First finds b, the number of regression columns after categorical inputs are expanded, then
// applies the formula of the surface type. A constant surface has a single term whatever the
// inputs, so it returns before the data is read.
uint64_t responseSurfaceTermCount(const Sample& sample, const opt::OptionsMap& effective) {
  const ro::ResponseSurfaceType type = ro::SurfaceType.readAndValidate(effective);
  if (type == ro::ResponseSurfaceType::Constant) return 1;
  const std::vector<unsigned int> categorical =
      ro::CategoricalVariables.parse(opt::valueToString(ro::CategoricalVariables.readValue(effective)));
  // The subtraction is unsigned, and the minimum keeps it from wrapping below zero when the list
  // is longer than the number of inputs.
  uint64_t b = static_cast<uint64_t>(sample.inputs.cols) - std::min<uint64_t>(categorical.size(), sample.inputs.cols);
  for (const unsigned int k : categorical) {
    if (static_cast<int64_t>(k) >= sample.inputs.cols) continue;
    std::vector<double> column(static_cast<std::size_t>(sample.inputs.rows));
    for (int64_t i = 0; i < sample.inputs.rows; ++i) column[static_cast<std::size_t>(i)] = sample.inputs(i, k);
    // Sorting a copy puts equal values side by side, so each change between neighbours marks a new
    // level. The values 2, 0, 1, 0 become 0, 0, 1, 2, which makes 3 levels and adds 2 to b.
    std::sort(column.begin(), column.end());
    uint64_t levels = column.empty() ? 0 : 1;
    for (std::size_t i = 1; i < column.size(); ++i)
      if (column[i] != column[i - 1]) ++levels;
    b += levels >= 3 ? levels - 1 : 1;
  }
  switch (type) {
    case ro::ResponseSurfaceType::Interaction:
      // The product covers b linear terms and b * (b - 1) / 2 pairs, and the 1 is the constant.
      // For b = 3 this gives 7; the quadratic surface adds 3 squares for 10, the pure quadratic
      // one has 7 and the linear one 4.
      return b * (b + 1) / 2 + 1;
    case ro::ResponseSurfaceType::Quadratic:
      return b * (b + 1) / 2 + 1 + b;
    case ro::ResponseSurfaceType::PureQuadratic:
      return 2 * b + 1;
    default:
      return b + 1;
  }
}

SomeFunction* TechniqueRSM::train(const linalg::Matrix& X, const linalg::Matrix& Y,
                                  const model::SupplementaryData& supplementary, opt::OptionsMap& info) {
  Sample given{X, Y, supplementary};
  option::MaxNestedParallel.readAndValidate(options);
  option::MaxParallel.readAndValidate(options);
  warnIgnoredMemoryLimit(Options::Technique::RSM, options, log.get());
  // Has to precede the next line, which overwrites the member options with translated values; the
  // frame below still needs the original ones through guard.saved().
  ScopedOptionsRestore guard(options, [this] { releaseTranslation(); });
  effectiveOptions(nullptr, given, options);
  // This copy is what wrapTrainedModel gets, independent of later changes to the member options.
  const opt::OptionsMap effective = options;
  TransformedSample frame = transformAndEncode(given, guard.saved(), options, true, log.get(), progress.get());
  Sample& sample = frame.sample;
  if (frame.encoder->isEncoded()) {
    if (log)
      log->log(vex::qx::ILog::Warn,
               "Too many categorical variables or levels to store RSM regression model information. Model details "
               "will omit the \"Regression Model\" key.");
  }
  const linalg::Matrix& noise = sample.supplementary.outputNoiseVariance;
  if (noise.rows > 0 && noise.cols > 0) {
    if (log) log->log(vex::qx::ILog::Warn, "The RSM technique ignores output noise variance given.");
    // The variance is emptied, not just reported as ignored, so the driver below receives none.
    sample.supplementary.outputNoiseVariance = linalg::Matrix();
  }

  opt::OptionsMap results;
  std::unique_ptr<SomeFunction> model(
      model::ResponseSurfaceTrainDriver::train(sample.inputs, sample.outputs, sample.supplementary, results));
  // No model means the run was interrupted, and this becomes an exception so that callers need not
  // test for null.
  if (!model) QV_THROW(ex::InterruptedException() << ex::ErrMessage("Interrupted by user!"));
  return wrapTrainedModel(std::move(model), *frame.encoder, *frame.transformer, effective, results, info);
}

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
