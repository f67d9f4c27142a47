/*
 * Fits splines with tension to samples of one input by putting the technique interface and the
 * shared training frame around the spline driver. Unsuitable data or options are refused by
 * exceptions, and the test of a sample adds the ambiguity rule before it runs the general check.
 * Training replaces the driver's options by their translation for the length of the call,
 * transforms the sample, runs the inherited spline training and wraps the result. The caller's
 * options must be saved before the translation is written, because both live in the same map.
 */
#include "anvil/approx/technique/TechniqueSPLT.h"

#include "anvil/approx/technique/SampleSizeValidation.h"
#include "anvil/approx/technique/TechniqueFrameSupport.h"
#include "anvil/approx/technique/TechniqueRSM.h"
#include "tarn/common/input/EncodingOptions.h"
#include "tarn/common/input/InputsEncoder.h"
#include "tarn/spline/SplineOptions.h"
#include "tarn/train/framework/TrainingOptions.h"
#include "toolbox/exception/Exception.h"

#include <boost/format.hpp>

#include <algorithm>
#include <memory>

namespace qv {
namespace k4core {
namespace qxapprox {

namespace ex = qv::toolbox::exception;
namespace so = model::spline_options;
namespace to = model::training_options;
using model::Sample;
using model::SomeFunction;

TechniqueSPLT::TechniqueSPLT(vex::qx::ILog* log, vex::qx::IProgress* progress)
    : model::TSplineTrainDriver(log, progress) {}

std::string TechniqueSPLT::check(int64_t sampleSize, int64_t sizeX, int64_t sizeF) const {
  // An empty sample goes to the base check first and is reported as "Sample size is 0!" rather
  // than as too small for the minimum of four.
  if (sampleSize == 0) model::BasicTrainDriver::check(sampleSize, sizeX, sizeF);
  // A running iterative session lifts the minimum, so 3 points pass there and are refused
  // elsewhere. The count is raised to at least 0 before the cast, since a negative value would
  // wrap to a huge unsigned number and pass the limit.
  if (!to::IterativeIVSessionIsRunning.readAndValidate(options))
    qx::validateSampleSize(static_cast<uint64_t>(std::max<int64_t>(sampleSize, 0)), 4, "Training");
  if (sizeX != 1) raiseInapplicable("Effective dimensionality of input vector is not equal to 1.");
  if (option::LinearityRequired.readAndValidate(options)) raiseInapplicable("Linear mode not supported.");
  // An exact fit alone is accepted; only its combination with smoothing is contradictory.
  if (so::Smooth.readAndValidate(options) && option::ExactFitRequired.readAndValidate(options))
    raiseInapplicable("Can not build smooth splines in the 'exact fit' mode!");
  // The option is turned into text and parsed, so "[0]" is refused while a list without entries
  // passes.
  if (!option::CategoricalVariables.parse(opt::valueToString(option::CategoricalVariables.readValue(options))).empty())
    raiseInapplicable("SPLT technique does not support categorical variables.");
  return std::string();
}

std::string TechniqueSPLT::isTechniqueApplicable(const SampleData& data) const {
  if (data.ambiguousCount != 0)
    raiseInapplicable("SPLT technique does not support ambiguous samples in the training dataset.");
  return check(data.size(), static_cast<int64_t>(data.effectiveInputDimension),
               static_cast<int64_t>(data.effectiveOutputDimension));
}

// Estimates the training part of a k-fold split as (k - 1) * n / k in integer arithmetic. With one
// input the limit is 4: n = 8 and k = 2 give 4 and a substitute, n = 12 gives 6 and null. The test
// for k == 0 must come first to avoid a division by zero. The caller owns the returned driver.
model::BasicTrainDriver* TechniqueSPLT::substituteTrainDriver(const SampleData& data, uint64_t k) const {
  const uint64_t n = static_cast<uint64_t>(data.size());
  if (k == 0 || (k - 1) * n / k > 2 * data.effectiveInputDimension + 2) return nullptr;
  std::unique_ptr<TechniqueRSM> rsm(new TechniqueRSM(log.get(), progress.get()));
  rsm->setOptions(options);
  return rsm.release();
}

void TechniqueSPLT::translateExplicitOptions(const opt::OptionsMap& in, opt::OptionsMap& out) {
  out[to::Componentwise.name()] = opt::OptionValue(componentwiseModeRequested(in));
  out[to::ErrorPredictors.name()] = opt::OptionValue(option::AccuracyEvaluation.readAndValidate(in));
  // Only an explicit C1 gives up the continuous second derivative; Auto is treated like C2.
  out[so::EnsureC2.name()] =
      opt::OptionValue(option::SPLTContinuity.readAndValidate(in) != Options::SPLTContinuity::C1);
  out[so::Smooth.name()] = opt::OptionValue(false);
}

// The model and the sample are not used, which is why train can pass null for the model. In train
// the out map is the driver's own options.
void TechniqueSPLT::effectiveOptions(const SomeFunction*, const Sample&, opt::OptionsMap& out) {
  effectiveOptionsFrame(options, out, [](const opt::OptionsMap& given, opt::OptionsMap& translated) {
    translateExplicitOptions(given, translated);
  });
}

SomeFunction* TechniqueSPLT::train(const linalg::Matrix& X, const linalg::Matrix& Y, opt::OptionsMap& info) {
  Sample given{X, Y, model::SupplementaryData()};
  // The values are discarded; reading them here makes an invalid setting throw before any work is
  // done.
  option::MaxNestedParallel.readAndValidate(options);
  option::MaxParallel.readAndValidate(options);
  warnIgnoredMemoryLimit(Options::Technique::SPLT, options, log.get());
  ScopedOptionsRestore guard(options, [this] { releaseTranslation(); });
  effectiveOptions(nullptr, given, options);
  // Stricter than the test of a sample: repeated inputs are refused even when their outputs agree.
  // Inputs 0, 1, 1, 2 leave 3 unique rows out of 4.
  if (uniqueRows(X).rows < X.rows)
    QV_THROW(ex::InvalidProblem("The problem given is ill formulated.")
             << ex::ErrMessage("SPLT technique does not support ambiguous samples in the training dataset."));
  // Copied before the encoding step below may erase an option, so that the wrapping receives the
  // options as translated.
  const opt::OptionsMap effective = options;
  TransformedSample frame = transformAndEncode(given, guard.saved(), options, true, log.get(), progress.get());
  if (frame.encoder->isEncoded()) {
    // Encoding is not done for one input: the sample is trained as it was given.
    if (log)
      log->log(vex::qx::ILog::Warn,
               "Ignoring inputs encoding since it is not supported for a single dimensional data.");
    // The option has to go before the encoder is created again, otherwise the new encoder would be
    // built from the same request. The sample is then taken from the transformer, which drops the
    // encoding but keeps the output transformation.
    options.erase(model::encoding_options::inputsEncoding().name());
    frame.encoder.reset(model::InputsEncoder::create(frame.transformer->transformedSample(), nullptr, options,
                                                     log.get(), progress.get(), true));
    frame.sample = frame.transformer->transformedSample();
  }
  opt::OptionsMap results;
  // The base class is named explicitly because an unqualified call would reach this same override
  // and recurse.
  std::unique_ptr<SomeFunction> model(
      model::TSplineTrainDriver::train(frame.sample.inputs, frame.sample.outputs, results));
  if (!model) QV_THROW(ex::InterruptedException() << ex::ErrMessage("Interrupted by user!"));
  return wrapTrainedModel(std::move(model), *frame.encoder, *frame.transformer, effective, results, info);
}

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
