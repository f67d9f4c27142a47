/*
 * Carries a sample through the layers around a technique's driver and brings the trained model
 * back out through them. On the way in the outputs are transformed first and the inputs encoded
 * second; on the way out the encoder wraps the model first and the transformer second, so the
 * layers nest in reverse order. trainPlainFrame runs the whole path, with trainWithRotations in
 * the middle, while prepareInitialModelFrame does the inward half for training that may start from
 * an initial model. The options map is rewritten in place on the way, so copies taken at set
 * moments supply the reported values and the requested transformation.
 */
#include "anvil/approx/technique/TechniqueFrameSupport.h"

#include <boost/format.hpp>

#include <algorithm>

#include "anvil/approx/options/Options.h"
#include "tarn/common/input/EncodingOptions.h"
#include "tarn/common/input/InputsEncoder.h"
#include "anvil/approx/technique/AdvancedTechniqueSelection.h"
#include "anvil/approx/technique/GradientBagging.h"
#include "tarn/gp/training/driver/GPDriverSupport.h"
#include "tarn/gp/training/driver/GPTrainDriver.h"
#include "tarn/train/framework/TrainingOptions.h"
#include "tarn/train/framework/GPOptions.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/options/OptionBase.h"
#include "toolbox/text/ClassicFormat.h"

namespace qv {
namespace k4core {
namespace qxapprox {

namespace ex = qv::toolbox::exception;
namespace opt = qv::toolbox::options;
namespace go = model::gp_options;
using linalg::Matrix;
using model::Sample;

[[noreturn]] void raiseInapplicable(const std::string& message) {
  QV_THROW(ex::InapplicableTechniqueException() << ex::ErrMessage(message));
}

[[noreturn]] void raiseWrongOption(const std::string& message) {
  QV_THROW(ex::WrongOptionException() << ex::ErrMessage(message));
}

// The per-output transformation kinds of the option for the given number of outputs.
model::OutputTransformer::Kinds readTransformations(const opt::OptionsMap& map, int64_t outputs) {
  const auto& option = option::OutputTransformation;
  const std::string text = opt::valueToString(option.readValue(map));
  const auto parsed = option.parse(text);
  // The starting value for each output; it stands when the parsed option is neither a scalar nor a
  // list.
  model::OutputTransformer::Kinds kinds(static_cast<size_t>(outputs), model::OutputTransformation::None);
  if (parsed.isScalar()) {
    std::fill(kinds.begin(), kinds.end(), *parsed.scalar);
  } else if (parsed.isList()) {
    // A list needs exactly one entry per output: two kinds for three outputs raise the error,
    // whereas a scalar is spread over all outputs.
    if (static_cast<int64_t>(parsed.values->size()) != outputs)
      opt::raiseWrongValue(
          option.name(), text, "Wrong option value specified!",
          (qv::toolbox::text::classicFormat("Wrong option value: '%1%'='%2%'! The number of elements (%3%) does not "
                                            "match the number of outputs (%4%).") %
           option.name() % text % parsed.values->size() % outputs)
              .str());
    kinds.assign(parsed.values->begin(), parsed.values->end());
  }
  return kinds;
}

// Writes {0, 2, 5} as [0,2,5] and no indices as [], the text form in which list options are
// stored.
std::string indexListText(const std::vector<int>& indices) {
  std::string text = "[";
  for (size_t i = 0; i < indices.size(); ++i) text += (i ? "," : "") + std::to_string(indices[i]);
  return text + "]";
}

std::string valueListsText(const std::vector<std::vector<double>>& lists) {
  std::string text = "[";
  for (size_t i = 0; i < lists.size(); ++i) {
    // The first list opens without a comma, the later ones with one: {{1, 2}, {3}} becomes
    // [[1,2],[3]].
    text += i ? ",[" : "[";
    for (size_t j = 0; j < lists[i].size(); ++j)
      text += (j ? "," : "") + opt::valueToString(opt::OptionValue(lists[i][j]));
    text += "]";
  }
  return text + "]";
}

// Translates the two options that refer to inputs by number into the numbering of the encoded
// sample. It must run once per encoding, after the encoder exists: a second call would translate
// indices that are already translated.
void remapEncodedOptions(const model::InputsEncoder& encoder, opt::OptionsMap& options) {
  const auto& discrete = model::training_options::discreteVariables();
  const std::vector<unsigned int> listed = discrete.parse(opt::valueToString(discrete.readValue(options)));
  options[discrete.name()] =
      opt::OptionValue(indexListText(encoder.mapVariableIndices(std::vector<uint32_t>(listed.begin(), listed.end()))));
  const auto& enumerators = model::encoding_options::inputsEnumerators();
  options[enumerators.name()] = opt::OptionValue(
      valueListsText(encoder.mapVariableValues(enumerators.parse(opt::valueToString(enumerators.readValue(options))))));
}

// Noise that varies between points leaves only the variational type: WLP and Auto turn into it,
// and the three other explicit choices are refused. whenAuto therefore counts only for Auto
// without heteroscedasticity.
go::GPType covarianceType(const opt::OptionsMap& map, bool heteroscedastic, go::GPType whenAuto) {
  switch (option::GPType.readAndValidate(map)) {
    case Options::GPType::WLP:
      return heteroscedastic ? go::GPType::Variational : go::GPType::Wlp;
    case Options::GPType::Mahalanobis:
      if (heteroscedastic) raiseWrongOption("Mahalanobis covariance function doesn't support heteroscedasticity.");
      return go::GPType::Mahalanobis;
    case Options::GPType::Additive:
      if (heteroscedastic) raiseWrongOption("Additive covariance function doesn't support heteroscedasticity.");
      return go::GPType::Additive;
    case Options::GPType::Periodic:
      if (heteroscedastic) raiseWrongOption("Periodic covariance function doesn't support heteroscedasticity.");
      return go::GPType::Periodic;
    case Options::GPType::Auto:
      break;
  }
  return heteroscedastic ? go::GPType::Variational : whenAuto;
}

// Sets mode and target as a pair, so that robust learning goes with the leave-one-out error and
// accurate learning with the likelihood.
void setLearningMode(opt::OptionsMap& out, bool robust) {
  out[go::LearningMode.name()] =
      opt::OptionValue(static_cast<int>(robust ? go::GPLearningMode::Robust : go::GPLearningMode::Accurate));
  out[go::OptimizationTarget.name()] = opt::OptionValue(
      static_cast<int>(robust ? go::GPOptimizationTarget::LoocvRms : go::GPOptimizationTarget::Likelihood));
}

// The first min(N, 32) points of the sample.
Sample leadingPoints(const Sample& sample) {
  // The bounds of subarray are inclusive, hence n - 1 below: 100 points give rows 0 to 31, 10
  // points rows 0 to 9.
  const int64_t n = std::min<int64_t>(sample.inputs.rows, 32);
  Sample head;
  head.inputs = sample.inputs.subarray(0, n - 1, 0, sample.inputs.cols - 1);
  head.outputs = sample.outputs.subarray(0, n - 1, 0, sample.outputs.cols - 1);
  const auto& noise = sample.supplementary.outputNoiseVariance;
  // Noise variances and weights are optional; an absent one stays empty in the head instead of
  // being cut from an empty array.
  if (noise.rows > 0 && noise.cols > 0)
    head.supplementary.outputNoiseVariance = noise.subarray(0, n - 1, 0, noise.cols - 1);
  if (sample.supplementary.weights.size > 0)
    head.supplementary.weights = sample.supplementary.weights.subarray(0, n - 1);
  return head;
}

TransformedSample::TransformedSample() = default;
TransformedSample::TransformedSample(TransformedSample&&) noexcept = default;
TransformedSample::~TransformedSample() = default;

TransformedSample transformAndEncode(const Sample& given, const opt::OptionsMap& saved, opt::OptionsMap& options,
                                     bool nativeCategorical, vex::qx::ILog* log, vex::qx::IProgress* progress) {
  TransformedSample t;
  // The kinds come from saved, not from options, which the caller may already have changed to
  // effective values.
  const model::OutputTransformer::Kinds kinds = readTransformations(saved, given.outputs.cols);
  t.transformer.reset(model::OutputTransformer::create(kinds, &given, nullptr, options, log, progress));
  t.sample = t.transformer->transformedSample();
  // The sample now holds transformed outputs, so the option is set to none for whoever reads
  // options next; otherwise the transformation could be applied twice.
  options[option::OutputTransformation.name()] = opt::OptionValue(std::string("none"));
  t.encoder.reset(model::InputsEncoder::create(t.sample, nullptr, options, log, progress, nativeCategorical));
  // Without an encoding the transformed sample and the column numbers in the options stay as they
  // are.
  if (t.encoder->isEncoded()) {
    t.sample = t.encoder->encodedSample();
    remapEncodedOptions(*t.encoder, options);
  }
  return t;
}

namespace {

// The rows of the sample in the given order, with their noise variances and weights.
Sample sampleRows(const Sample& sample, const std::vector<int64_t>& rows) {
  const auto n = static_cast<int64_t>(rows.size());
  const Matrix& noise = sample.supplementary.outputNoiseVariance;
  const bool noisy = noise.rows > 0 && noise.cols > 0;
  Sample part;
  part.inputs = Matrix(n, sample.inputs.cols);
  part.outputs = Matrix(n, sample.outputs.cols);
  if (noisy) part.supplementary.outputNoiseVariance = Matrix(n, noise.cols);
  if (sample.supplementary.weights.size > 0) part.supplementary.weights = linalg::Vector(n);
  for (int64_t i = 0; i < n; ++i) {
    // Row i of the part is row rows[i] of the sample: for rows {7, 2} the part starts with row 7.
    // Inputs, outputs, noise and weight must all use the same r to stay matched.
    const int64_t r = rows[static_cast<size_t>(i)];
    std::copy(sample.inputs.rowPtr(r), sample.inputs.rowPtr(r) + sample.inputs.cols, part.inputs.rowPtr(i));
    std::copy(sample.outputs.rowPtr(r), sample.outputs.rowPtr(r) + sample.outputs.cols, part.outputs.rowPtr(i));
    if (noisy)
      std::copy(noise.rowPtr(r), noise.rowPtr(r) + noise.cols, part.supplementary.outputNoiseVariance.rowPtr(i));
    if (part.supplementary.weights.size > 0) part.supplementary.weights[i] = sample.supplementary.weights[r];
  }
  return part;
}

}  // namespace

// The results map is filled either by the single training call or by finalModel; the details of
// one iteration go into a map of their own and reach the caller only through the bagging object.
model::SomeFunction* trainWithRotations(Options::Technique technique, const Sample& sample,
                                        const opt::OptionsMap& saved, vex::qx::ILog* log, vex::qx::IProgress* progress,
                                        opt::OptionsMap& results, const SampleDriver& driver,
                                        const SampleDriver& update) {
  GradientBagging bagging(vex::qx::ILog::Info, log, progress);
  // Without iterations one call trains on the whole sample in the given coordinates, and an
  // update, if supplied, takes precedence over the driver.
  if (!bagging.prepareProblem(technique, sample.inputs, sample.outputs, sample.supplementary, saved))
    return (update ? update : driver)(sample, results);
  // An update works on the given inputs and outputs, so when its model cannot be converted for the
  // first iteration, rotation is given up and the update gets every row.
  if (update && !bagging.takesCallerModels()) return update(sample, results);
  // Each pass pulls before it pushes, because pushModel judges the model of the points just pulled
  // and decides whether another pass follows.
  for (bool more = true; more;) {
    const Sample drawn = bagging.pullSample();
    opt::OptionsMap details;
    std::unique_ptr<model::SomeFunction> trained;
    // Only the first iteration can use the update: once a model has been pushed, the coordinates
    // may be rotated and workModel refuses. Later iterations call the driver.
    if (update && bagging.iterationCount() == 0) {
      // The update gets the same points as drawn, but looked up by row number in the given sample,
      // so that it sees unnormalised values. With 40 rows and a bootstrap of 36 it trains on 36 of
      // them.
      std::unique_ptr<model::SomeFunction> own(update(sampleRows(sample, bagging.pulledRows()), details));
      // A null result skips the conversion and goes to pushModel as null, like a null from the
      // driver.
      if (own) trained.reset(bagging.workModel(own.release()));
    } else {
      trained.reset(driver(drawn, details));
    }
    // The bagging object takes over the model, hence the release.
    more = bagging.pushModel(trained.release(), details);
  }
  return bagging.finalModel(results);
}

model::SomeFunction* trainPlainFrame(
    AdvancedTechniqueSelection& technique, int techniqueId, opt::OptionsMap& options, const Sample& given,
    bool resetEncoding, vex::qx::ILog* log, vex::qx::IProgress* progress, opt::OptionsMap& info,
    const std::function<model::SomeFunction*(const Sample&, opt::OptionsMap&)>& driver) {
  // The returned values are dropped; these two reads serve to validate the options before any work
  // starts.
  option::MaxNestedParallel.readAndValidate(options);
  option::MaxParallel.readAndValidate(options);
  warnIgnoredMemoryLimit(static_cast<Options::Technique>(techniqueId), options, log);
  // Created before effectiveOptions changes the map, so guard.saved() still holds the settings as
  // requested; the transformation and the rotations are read from there.
  ScopedOptionsRestore guard(options, [&technique] { technique.releaseTranslation(); });
  technique.effectiveOptions(nullptr, given, options);
  // Copied after the effective values are set but before transformAndEncode switches the
  // transformation to none and renumbers inputs, so the report describes the sample as given.
  const opt::OptionsMap effective = options;
  TransformedSample frame = transformAndEncode(given, guard.saved(), options, false, log, progress);
  // The inputs are already encoded at this point; going back to the default keeps later readers of
  // options from seeing the same encoding request again.
  if (resetEncoding && frame.encoder->isEncoded()) {
    const auto& encoding = model::encoding_options::inputsEncoding();
    options[encoding.name()] = encoding.defaultValue();
  }
  std::unique_ptr<model::SomeFunction> model;
  opt::OptionsMap results;
  // A dry run calls no driver: a constant model built from at most 32 points takes the place of
  // the trained one and passes through the same wrapping.
  if (option::DryRun.readAndValidate(option::DryRun.readValue(options)) != opt::OptionAutoBool::Off) {
    model.reset(model::GP::createConstantFallback(leadingPoints(frame.sample), options));
  } else {
    model.reset(trainWithRotations(static_cast<Options::Technique>(techniqueId), frame.sample, guard.saved(), log,
                                   progress, results, driver));
  }
  // A null model is treated as an interruption and has to be caught here, before the wrappers
  // receive it.
  if (!model) QV_THROW(ex::InterruptedException() << ex::ErrMessage("Interrupted by user!"));
  return wrapTrainedModel(std::move(model), *frame.encoder, *frame.transformer, effective, results, info);
}

// Collects the inputs of every group that has a real encoding; groups marked None are passed over.
// Groups {3, 1} and {1} give {1, 3}.
std::vector<int> inputsToEncode(const opt::OptionsMap& options) {
  const auto& groups = model::encoding_options::inputsEncoding();
  std::vector<int> inputs;
  for (const auto& group : groups.readAndValidate(opt::valueToString(groups.readValue(options))))
    if (group.technique != model::Encoding::None)
      for (const std::uint64_t index : group.indices) inputs.push_back(static_cast<int>(index));
  // std::unique drops only neighbouring duplicates, so the sort must come first.
  std::sort(inputs.begin(), inputs.end());
  inputs.erase(std::unique(inputs.begin(), inputs.end()), inputs.end());
  return inputs;
}

// Turns the encoding request into a list of discrete variables, for training that is to leave the
// inputs unencoded. The result tells whether options changed; with nothing to encode, neither the
// map nor the log is touched.
bool ignoreInputsEncoding(opt::OptionsMap& options, vex::qx::ILog* log, const std::string& warning) {
  const std::vector<int> inputs = inputsToEncode(options);
  if (inputs.empty()) return false;
  // Uses the indices gathered above, since the reset that follows overwrites the groups they came
  // from.
  options[model::training_options::discreteVariables().name()] = opt::OptionValue(indexListText(inputs));
  const auto& groups = model::encoding_options::inputsEncoding();
  options[groups.name()] = groups.defaultValue();
  if (log) log->log(vex::qx::ILog::Warn, warning.c_str());
  return true;
}

void reportEffectiveOptions(const opt::OptionsMap& effective, const opt::OptionsMap& results, opt::OptionsMap& info) {
  opt::OptionsMap report = effective;
  // Entries from training win over effective options of the same name, and names found only in
  // results are added.
  for (const auto& entry : results) report[entry.first] = entry.second;
  reportTrainingOptions(report, info);
}

// Takes ownership of the model and returns the outermost wrapper, which the caller owns. Encoder
// and transformer must be the ones that prepared the training sample.
model::SomeFunction* wrapTrainedModel(std::unique_ptr<model::SomeFunction> model, const model::InputsEncoder& encoder,
                                      const model::OutputTransformer& transformer, const opt::OptionsMap& effective,
                                      const opt::OptionsMap& results, opt::OptionsMap& info) {
  reportEffectiveOptions(effective, results, info);
  // The model is released only after wrapModel has returned: if that call throws, the unique_ptr
  // still deletes it, and afterwards the wrapper is its owner. The transformer step below follows
  // the same pattern.
  std::unique_ptr<model::SomeFunction> encoded(encoder.wrapModel(model.get()));
  model.release();
  model::SomeFunction* result = transformer.wrapModel(encoded.get());
  encoded.release();
  return result;
}

InitialModelFrame::InitialModelFrame() = default;
InitialModelFrame::~InitialModelFrame() = default;

// Fills the frame in a fixed order, since the encoder needs both the transformed sample and the
// initial model with its output transformation removed.
void prepareInitialModelFrame(AdvancedTechniqueSelection& technique, opt::OptionsMap& options,
                              const opt::OptionsMap& saved, const model::SomeFunction* initialModel,
                              const model::Sample& given, bool nativeCategorical, InitialModelFrame& frame,
                              vex::qx::ILog* log, vex::qx::IProgress* progress) {
  technique.effectiveOptions(initialModel, given, options);
  // Keeps the effective values for the later report, before the lines below alter options.
  frame.effective = options;
  const model::OutputTransformer::Kinds kinds = readTransformations(saved, given.outputs.cols);
  frame.transformer.reset(model::OutputTransformer::create(kinds, &given, initialModel, options, log, progress));
  frame.sample = frame.transformer->transformedSample();
  options[option::OutputTransformation.name()] = opt::OptionValue(std::string("none"));
  if (initialModel) {
    // Unwrapping may yield no model; the frame then keeps the reason text and transformable is
    // false, and no exception is raised here.
    frame.transformedInitial.reset(frame.transformer->unwrapInitialModel(
        initialModel, [&](const std::string& reason) { frame.transformReason = reason; }));
    frame.transformable = static_cast<bool>(frame.transformedInitial);
  }
  // The initial model passed here is null both when none was given and when it could not be
  // unwrapped.
  frame.encoder.reset(model::InputsEncoder::create(frame.sample, frame.transformedInitial.get(), options, log, progress,
                                                   nativeCategorical));
  // Unlike trainPlainFrame, which leaves this to resetEncoding, the encoding option is put back to
  // its default whenever the sample was encoded.
  if (frame.encoder->isEncoded()) {
    frame.sample = frame.encoder->encodedSample();
    remapEncodedOptions(*frame.encoder, options);
    const auto& encoding = model::encoding_options::inputsEncoding();
    options[encoding.name()] = encoding.defaultValue();
  }
}

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
