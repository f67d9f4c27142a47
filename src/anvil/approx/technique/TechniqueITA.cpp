/*
 * Judges whether a sample forms a grid of one-dimensional factors, complete or with holes, and
 * fits a tensor model to it. Hard obstacles are thrown as exceptions, while milder objections come
 * back as text, an empty text meaning none. The applicability test and training both obtain driver
 * settings through effectiveOptions, the first in a local map and the second in the object's own
 * options under a restoring guard. Training estimates the structure again on the transformed
 * inputs and does not repeat the applicability refusals, so a caller that wants them must ask
 * beforehand.
 */
#include "anvil/approx/technique/TechniqueITA.h"

#include "anvil/approx/options/Options.h"
#include "anvil/approx/model/SampleData.h"
#include "anvil/approx/technique/SampleSizeValidation.h"
#include "anvil/approx/technique/TechniqueFrameSupport.h"
#include "anvil/approx/technique/TechniqueTA.h"
#include "tarn/common/input/InputsEncoder.h"
#include "tarn/gp/training/driver/GPDriverSupport.h"
#include "tarn/ta/training/TensorFactorOptions.h"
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
namespace to = model::training_options;
namespace tao = model::ta_options;
using model::Sample;
using model::SomeFunction;
using C = model::IncompleteTATrainDriver::CartesianStructureEstimation;

namespace {

// Marked noreturn because control does not come back, which lets the default branch of the
// structure switch end with this call.
[[noreturn]] void inapplicable(const char* why) {
  QV_THROW(ex::InapplicableTechniqueException() << ex::ErrMessage(why));
}

}  // namespace

TechniqueITA::TechniqueITA(vex::qx::ILog* log, vex::qx::IProgress* progress)
    : model::IncompleteTATrainDriver(log, progress) {}

std::string TechniqueITA::check(int64_t sampleSize, int64_t sizeX, int64_t) const {
  // Negative sizes are clamped to 0 before the cast, as -1 would otherwise become a huge unsigned
  // number. With 2 inputs the minimum is 2 * 2 + 3 = 7 points, so 6 are refused.
  if (!to::IterativeIVSessionIsRunning.readAndValidate(options))
    qx::validateSampleSize(static_cast<uint64_t>(std::max<int64_t>(sampleSize, 0)),
                           2 * static_cast<uint64_t>(std::max<int64_t>(sizeX, 0)) + 3, "Training");
  return "\nnot enough data provided to select iTA technique";
}

std::string TechniqueITA::isTechniqueApplicable(const SampleData& data) const {
  // Nothing trains on an empty sample: the technique is unusable there, so that the
  // selection never advises it for one.
  if (data.size() == 0) QV_THROW(ex::WrongDataException() << ex::ErrMessage("Sample size is 0!"));
  if (option::AccuracyEvaluation.readAndValidate(options)) inapplicable("Accuracy evaluation not supported.");
  if (option::LinearityRequired.readAndValidate(options)) inapplicable("Linear mode not supported.");
  const Sample sample{data.inputs, data.outputs, data.supplementaryData};
  opt::OptionsMap effective;
  // The translation goes to a local map, and the public switches below are still read from
  // options. The cast is needed because effectiveOptions is not a const method.
  const_cast<TechniqueITA*>(this)->effectiveOptions(nullptr, sample, effective);
  std::string reasons;
  if (data.effectiveInputDimension <= 1) {
    reasons += (qv::toolbox::text::classicFormat("\neffective dimensionality of input vector is equal to %1%") %
                data.effectiveInputDimension)
                   .str();
  } else {
    C structure = tao::EstimatedCartesian.readAndValidate(effective);
    const auto factors = option::TensorFactors.get(effective);
    // The data are examined only for this one value; another structure already present in the
    // options is taken as it stands.
    if (structure == C::FeasibleCartesianProduct) structure = checkCartesianStructure(data.inputs, factors, effective);
    switch (structure) {
      case C::FullFactorial:
        // A complete grid is not refused. It earns a reason while the TA technique is enabled and
        // passes without one when that is switched off.
        if (option::EnableTensorFeature.readAndValidate(options))
          reasons +=
              (qv::toolbox::text::classicFormat("\n%1% technique enabled and can be used for the dataset given") % "TA")
                  .str();
        break;
      case C::IncompleteFullFactorial:
      case C::IncompleteMultidimensionalFactorial:
        break;
      default:
        inapplicable(
            "The dataset given is not cartesian product of 1-dimensional subsets with reasonable number of "
            "holes.");
    }
  }
  // Reached for one-dimensional inputs as well, and given the public options instead of the
  // translated ones.
  checkTensorReductionRatio(options);
  return reasons;
}

void TechniqueITA::translateExplicitOptions(const opt::OptionsMap& in, opt::OptionsMap& out) {
  const auto dryRun = option::DryRun.readAndValidate(option::DryRun.readValue(in));
  // The internal flag is a plain boolean that is true for Auto alone; any other setting, Off
  // included, gives false.
  out[tao::DryRun.name()] = opt::OptionValue(dryRun == opt::OptionAutoBool::Auto);
  out[to::Componentwise.name()] = opt::OptionValue(componentwiseModeRequested(in));
  out[to::ExactFitMode.name()] = opt::OptionValue(option::ExactFitRequired.readAndValidate(in));
  out[to::discreteVariables().name()] = categoricalInputVariables(in, &option::TADiscreteVariables);
  translateTensorSplineOptions(in, out);
}

// The model and the sample are unused, so callers may pass nullptr for the model. The output may
// be the options map itself, as it is in train.
void TechniqueITA::effectiveOptions(const SomeFunction*, const Sample&, opt::OptionsMap& out) {
  effectiveOptionsFrame(options, out, [](const opt::OptionsMap& given, opt::OptionsMap& translated) {
    translateExplicitOptions(given, translated);
  });
}

SomeFunction* TechniqueITA::train(const linalg::Matrix& X, const linalg::Matrix& Y,
                                  const model::SupplementaryData& supplementary, opt::OptionsMap& info) {
  Sample given{X, Y, supplementary};
  // The returned values are dropped: the two reads are there to validate, so that a bad setting is
  // refused before the options are touched.
  option::MaxNestedParallel.readAndValidate(options);
  option::MaxParallel.readAndValidate(options);
  warnIgnoredMemoryLimit(Options::Technique::iTA, options, log.get());
  // Must come before the translation overwrites options, because saved() supplies the user's own
  // settings to the steps below.
  ScopedOptionsRestore guard(options, [this] { releaseTranslation(); });
  effectiveOptions(nullptr, given, options);
  ignoreInputsEncoding(options, log.get(), "Ignoring inputs encoding since it is not supported for tensor techniques.");
  // Copied before the extra-knots override further down, so the wrapped model is given the
  // settings without that override.
  const opt::OptionsMap effective = options;
  TransformedSample frame = transformAndEncode(given, guard.saved(), options, true, log.get(), progress.get());
  Sample& sample = frame.sample;
  const linalg::Matrix& noise = sample.supplementary.outputNoiseVariance;
  if (noise.rows > 0 && noise.cols > 0 && log)
    log->log(vex::qx::ILog::Warn, "The iTA technique ignores output noise variance given.");
  C structure = tao::EstimatedCartesian.readAndValidate(options);
  // The transformed inputs are examined here, not the ones the caller passed.
  if (structure == C::FeasibleCartesianProduct)
    structure = checkCartesianStructure(sample.inputs, option::TensorFactors.get(options), options);
  const auto& reduced = option::TAReducedBSPLModel;
  // The user's setting is read from the saved options. Only Auto on a complete grid forces 3 extra
  // knots, replacing what the translation stored under that key.
  if (reduced.readAndValidate(reduced.readValue(guard.saved())) == opt::OptionAutoBool::Auto &&
      structure == C::FullFactorial)
    options["/BSpline/NumberExtraKnots"] = opt::OptionValue(3u);
  opt::OptionsMap results;
  std::unique_ptr<SomeFunction> model;
  if (option::DryRun.readAndValidate(option::DryRun.readValue(options)) != opt::OptionAutoBool::Off) {
    model.reset(model::GP::createConstantFallback(leadingPoints(sample), options));
  } else {
    // Only the weights are carried over, which is how the output noise warned about above is kept
    // from the driver.
    model::SupplementaryData weightsOnly;
    weightsOnly.weights = sample.supplementary.weights;
    // The qualified name is essential: this override has the same signature, so an unqualified
    // call would recurse into itself.
    model.reset(model::IncompleteTATrainDriver::train(sample.inputs, sample.outputs, weightsOnly, results));
  }
  // A null result is reported as an interruption, so wrapping is reached only with a model in
  // hand.
  if (!model) QV_THROW(ex::InterruptedException() << ex::ErrMessage("Interrupted by user!"));
  return wrapTrainedModel(std::move(model), *frame.encoder, *frame.transformer, effective, results, info);
}

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
