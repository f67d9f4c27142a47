/*
 * Trains gradient-boosted trees behind the technique-selection interface, translating public
 * options into the driver's internal ones and passing the sample through the shared initial-model
 * frame. Both training and the initial-model check put translated options into the object's own
 * option map for the duration of the call, under a guard that restores the caller's options
 * afterwards. In that window the frame transforms and encodes the sample, class counts are added
 * for training, and the base driver works on the result. The trained model is then wrapped back
 * over the encoder and transformer, so callers see a model of their original inputs and outputs.
 */
#include "anvil/approx/technique/TechniqueGBRT.h"

#include "anvil/approx/technique/AccelerationPresets.h"
#include "anvil/approx/technique/TechniqueFrameSupport.h"
#include "tarn/common/input/EncodingOptions.h"
#include "tarn/common/input/InputsEncoder.h"
#include "tarn/common/limits/LimitedInputFunction.h"
#include "tarn/common/transformer/OutputTransformer.h"
#include "tarn/train/framework/GBRTOptions.h"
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
namespace gb = model::gbrt_options;
using model::Sample;
using model::SomeFunction;

namespace {

const char kName[] = "GBRT";

// Shared wording for the same refusal: train throws it as a wrong option, while checkInitialModel
// hands it back as the reason.
std::string cannotUpdate(const std::string& reason) {
  return (qv::toolbox::text::classicFormat("The %1% technique cannot update the initial model: %2%") % kName % reason)
      .str();
}

// Sets the entry unless it holds an equal value already.
void store(opt::OptionsMap& out, const std::string& name, const opt::OptionValue& value) {
  // Equality is judged on the printed text, so an entry of another type that prints the same is
  // left as it is.
  const auto it = out.find(name);
  if (it != out.end() && opt::valueToString(it->second) == opt::valueToString(value)) return;
  out[name] = value;
}

// The class counts of the categorical outputs, written back into the options.
void countOutputClasses(const opt::OptionsMap& saved, const Sample& sample, opt::OptionsMap& options) {
  // The indices, counts and labels come from the caller's saved options, whereas the class values
  // are counted in the sample passed in and the result goes to the working options.
  const uint64_t m = static_cast<uint64_t>(sample.outputs.cols);
  const std::vector<unsigned int> listed =
      option::CategoricalOutputs.parse(option::CategoricalOutputs.effectiveText(saved));
  std::vector<unsigned int> counts =
      gb::CategoricalOutputsCardinality.parse(gb::CategoricalOutputsCardinality.effectiveText(saved));
  const auto labels = gb::CategoricalOutputsValues.parse(gb::CategoricalOutputsValues.effectiveText(saved));
  // With no counts given, every output starts at 0, and outputs not listed as categorical keep
  // that 0. A given list must have one entry per output.
  if (counts.empty()) counts.assign(m, 0u);
  if (counts.size() != m)
    raiseWrongOption((qv::toolbox::text::classicFormat(
                          "Inconsistent lengths of categorical output cardinalities vector and output size "
                          "%1%!=%2%.") %
                      counts.size() % m)
                         .str());
  if (!labels.empty() && labels.size() != m)
    raiseWrongOption((qv::toolbox::text::classicFormat(
                          "Inconsistent lengths of categorical output labels vector and output size %1%!=%2%.") %
                      labels.size() % m)
                         .str());
  // Only listed outputs are counted, and the index is checked before it is used on the sample or
  // on counts.
  for (const unsigned int j : listed) {
    if (j >= m)
      raiseWrongOption(
          (qv::toolbox::text::classicFormat("Index of categorical output (%1%) is out of valid range [0; %2%).") % j %
           m)
              .str());
    std::vector<double> column(static_cast<size_t>(sample.outputs.rows));
    for (int64_t r = 0; r < sample.outputs.rows; ++r) column[static_cast<size_t>(r)] = sample.outputs(r, j);
    std::sort(column.begin(), column.end());
    // Distinct values are counted as steps between sorted neighbours. A column 2,0,2,1 sorts to
    // 0,1,2,2: c starts at 1 and grows at 1 and at the first 2, giving 3. An empty column gives 0.
    unsigned int c = column.empty() ? 0 : 1;
    for (size_t k = 1; k < column.size(); ++k)
      if (!(column[k] == column[k - 1])) ++c;
    // The sample can raise a given count but not lower it: with 3 classes found, a given 5 stays 5
    // and a given 2 becomes 3. This leaves room for classes absent from this sample.
    counts[j] = std::max(counts[j], c);
  }
  // For two outputs where only the second is categorical with 3 classes, and no counts were given,
  // the text is "[0,3]".
  std::string text = "[";
  for (size_t k = 0; k < counts.size(); ++k) text += (k ? "," : "") + std::to_string(counts[k]);
  options[gb::CategoricalOutputsCardinality.name()] = opt::OptionValue(text + "]");
}

}  // namespace

TechniqueGBRT::TechniqueGBRT(vex::qx::ILog* log, vex::qx::IProgress* progress)
    : model::GBRTTrainDriver(log, progress) {}

// An empty sample is a data error, while an unsupported mode is reported as an inapplicable
// technique. Refusals are thrown, so a normal return is an empty text; the two dimensions play no
// part.
std::string TechniqueGBRT::check(int64_t sampleSize, int64_t, int64_t) const {
  if (sampleSize == 0) QV_THROW(ex::WrongDataException() << ex::ErrMessage("Sample size is 0!"));
  if (option::LinearityRequired.readAndValidate(options)) raiseInapplicable("Linear mode not supported.");
  if (option::ExactFitRequired.readAndValidate(options))
    raiseInapplicable("The 'exact fit' mode is not available for GBRT.");
  if (option::AccuracyEvaluation.readAndValidate(options))
    raiseInapplicable("Accuracy Evaluation is not available for GBRT.");
  return std::string();
}

std::string TechniqueGBRT::isTechniqueApplicable(const SampleData& data) const {
  std::string text = check(data.size(), static_cast<int64_t>(data.effectiveInputDimension),
                           static_cast<int64_t>(data.effectiveOutputDimension));
  // Noise variance does not rule the technique out. It only adds a note to the returned text, in
  // line with train, which warns and drops the variance.
  const auto& noise = data.supplementaryData.outputNoiseVariance;
  if (noise.rows > 0 && noise.cols > 0)
    text +=
        (qv::toolbox::text::classicFormat("\n%1% technique doesn't use variance of the output noise") % kName).str();
  return text;
}

void TechniqueGBRT::translateExplicitOptions(const opt::OptionsMap& in, opt::OptionsMap& out) {
  // Zero trees means no explicit number: the tree count entry is left alone and automatic
  // selection is switched on. A value of 200 is written as the count and switches automatic
  // selection off.
  const unsigned int trees = option::GBRTNumberOfTrees.readAndValidate(in);
  if (trees != 0) store(out, gb::NumberOfTrees.name(), opt::OptionValue(trees));
  store(out, gb::AutoSelectIncrementalNumberOfTrees.name(), opt::OptionValue(trees == 0));
  // Zero likewise means no explicit depth, so whatever depth the map already holds stays.
  const unsigned int depth = option::GBRTMaxDepth.readAndValidate(in);
  if (depth != 0) store(out, gb::MaxDepth.name(), opt::OptionValue(depth));
  // The caller's seed counts only in deterministic mode; otherwise 0 is written and Seed is not
  // read.
  store(out, gb::SeedValue.name(),
        opt::OptionValue(option::Deterministic.readAndValidate(in) ? option::Seed.readAndValidate(in) : 0u));
  store(out, gb::Shrinkage.name(), opt::OptionValue(option::GBRTShrinkage.readAndValidate(in)));
  store(out, gb::MinLossReduction.name(), opt::OptionValue(option::GBRTMinLossReduction.readAndValidate(in)));
  store(out, gb::SubsampleRation.name(), opt::OptionValue(option::GBRTSubsampleRatio.readAndValidate(in)));
  store(out, gb::ColsampleRation.name(), opt::OptionValue(option::GBRTColsampleRatio.readAndValidate(in)));
  store(out, gb::MinChildWeight.name(), opt::OptionValue(option::GBRTMinChildWeight.readAndValidate(in)));
  store(out, gb::NumberOfClasses.name(), opt::OptionValue(option::GBRTNumberOfClasses.readAndValidate(in)));
  store(out, gb::Objective.name(), opt::OptionValue(static_cast<int>(option::GBRTObjective.readAndValidate(in))));
  store(out, gb::MaximalMemoryUsage.name(), opt::OptionValue(option::MaxExpectedMemory.readAndValidate(in)));
  store(out, "/TA/DiscreteVariables", categoricalInputVariables(in, nullptr));
  store(out, gb::MissingValueMarker.name(), opt::OptionValue(option::Service_MissingValueMarker.readAndValidate(in)));
}

// The presets come after the translation because they work from both the caller's options and the
// translated ones. The initial model and the sample do not influence the result.
void TechniqueGBRT::effectiveOptions(const SomeFunction*, const Sample&, opt::OptionsMap& out) {
  effectiveOptionsFrame(options, out, [](const opt::OptionsMap& given, opt::OptionsMap& translated) {
    translateExplicitOptions(given, translated);
    AccelerationPresets(given, translated).applyGBRTAcceleration();
  });
}

SomeFunction* TechniqueGBRT::train(const linalg::Matrix& X, const linalg::Matrix& Y,
                                   const model::SupplementaryData& supplementary, opt::OptionsMap& info) {
  return train(nullptr, Sample{X, Y, supplementary}, info);
}

SomeFunction* TechniqueGBRT::train(const SomeFunction* initialModel, const Sample& given, opt::OptionsMap& info) {
  // The values are discarded; these calls are here to reject bad parallel settings before any
  // option is replaced.
  option::MaxNestedParallel.readAndValidate(options);
  option::MaxParallel.readAndValidate(options);
  if (const auto* limited = dynamic_cast<const model::LimitedInputFunction*>(initialModel))
    initialModel = limited->innerModel().get();
  // Taken before the frame touches the options, so saved() is the caller's own set. The destructor
  // also runs when a later step throws.
  ScopedOptionsRestore guard(options, [this] { releaseTranslation(); });
  InitialModelFrame frame;
  prepareInitialModelFrame(*this, options, guard.saved(), initialModel, given, true, frame, log.get(), progress.get());
  if (initialModel && !frame.transformable) raiseWrongOption(cannotUpdate(frame.transformReason));
  std::unique_ptr<SomeFunction> initial;
  if (initialModel) {
    // The transformed initial model must also be brought to the encoder's inputs. A null result
    // means the encodings do not match, and training then goes on without an initial model after a
    // warning.
    initial.reset(frame.encoder->unwrapModel(*frame.transformedInitial));
    if (!initial && log)
      log->log(vex::qx::ILog::Warn, (qv::toolbox::text::classicFormat(
                                         "The %1% technique ignores the initial model: incompatible inputs encoding.") %
                                     kName)
                                        .str()
                                        .c_str());
  }
  // Has to follow the frame, which supplies the transformed sample and the working options, and
  // precede the driver's training, which runs with those options.
  countOutputClasses(guard.saved(), frame.sample, options);
  const auto& noise = frame.sample.supplementary.outputNoiseVariance;
  if (noise.rows > 0 && noise.cols > 0) {
    if (log)
      log->log(vex::qx::ILog::Warn,
               (qv::toolbox::text::classicFormat("The %1% technique ignores output noise variance given.") % kName)
                   .str()
                   .c_str());
    // An empty matrix keeps the driver from receiving the variance; only the frame's sample is
    // altered, not the caller's.
    frame.sample.supplementary.outputNoiseVariance = linalg::Matrix();
  }
  std::unique_ptr<SomeFunction> model;
  opt::OptionsMap results;
  // The qualified name selects the base driver's training; an unqualified call would dispatch back
  // to this override and recurse.
  model.reset(model::GBRTTrainDriver::train(initial.get(), frame.sample, results));
  if (!model) QV_THROW(ex::InterruptedException() << ex::ErrMessage("Interrupted by user!"));
  return wrapTrainedModel(std::move(model), *frame.encoder, *frame.transformer, frame.effective, results, info);
}

// Follows the same preparation as train but trains nothing and logs nothing. Having no initial
// model is acceptable, and reason is cleared first so that no old text survives a success.
bool TechniqueGBRT::checkInitialModel(const SomeFunction* initialModel, const Sample& given, std::string& reason) {
  reason.clear();
  if (!initialModel) return true;
  if (const auto* limited = dynamic_cast<const model::LimitedInputFunction*>(initialModel))
    initialModel = limited->innerModel().get();
  ScopedOptionsRestore guard(options, [this] { releaseTranslation(); });
  InitialModelFrame frame;
  prepareInitialModelFrame(*this, options, guard.saved(), initialModel, given, true, frame, nullptr, nullptr);
  if (!frame.transformable) {
    reason = cannotUpdate(frame.transformReason);
    return false;
  }
  // If the encoder cannot unwrap the model, the driver's check gets the transformed model instead.
  // The owner is kept in a local because the check receives only a raw pointer.
  std::unique_ptr<SomeFunction> converted(frame.encoder->unwrapModel(*frame.transformedInitial));
  return model::GBRTTrainDriver::checkInitialModel(converted ? converted.get() : frame.transformedInitial.get(),
                                                   frame.sample, reason);
}

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
