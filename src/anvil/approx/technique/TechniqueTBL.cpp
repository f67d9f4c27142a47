/*
 * Trains a table model over categorical inputs by putting option translation, refusals and
 * warnings around the table-function driver. The applicability test throws for requests the
 * technique cannot meet, and returns a reason text for supplementary data it would merely ignore.
 * Training swaps the translated options into the shared options member, runs the driver on them,
 * reports the settings and results through info, and has a scope guard put the caller's options
 * back. The translation does not run the refusals, so a caller that wants them must call the check
 * itself.
 */
#include "anvil/approx/technique/TechniqueTBL.h"

#include "anvil/approx/technique/TechniqueFrameSupport.h"
#include "tarn/train/framework/GBRTOptions.h"
#include "tarn/train/framework/TrainingOptions.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <memory>
#include <vector>

namespace qv {
namespace k4core {
namespace qxapprox {

namespace ex = qv::toolbox::exception;
namespace to = model::training_options;
using model::Sample;
using model::SomeFunction;

namespace {

const char kName[] = "TBL";

// Both dimensions must be positive, so a default or empty variance matrix counts as no noise.
bool hasNoise(const model::SupplementaryData& data) {
  return data.outputNoiseVariance.rows > 0 && data.outputNoiseVariance.cols > 0;
}

// One flag per output, 1 for the outputs "QXApprox/CategoricalOutputs" lists; an index at
// or beyond the number of outputs is a wrong value of the option.
std::vector<int> categoricalOutputFlags(const opt::OptionsMap& given, int64_t outputs) {
  const auto& option = option::CategoricalOutputs;
  const std::string text = opt::valueToString(option.readValue(given));
  // A negative output count is clamped to 0 before the cast, which would otherwise turn it into a
  // huge size. With no outputs, any listed index is then refused below.
  std::vector<int> flags(static_cast<std::size_t>(outputs < 0 ? 0 : outputs), 0);
  for (const unsigned int index : option.parse(text)) {
    // The index is unsigned and is widened to the signed type of the count, so the comparison is
    // exact. With 3 outputs, 2 is the last index accepted.
    if (static_cast<int64_t>(index) >= outputs)
      opt::raiseWrongValue(
          option.name(), text, "Wrong option value!",
          (qv::toolbox::text::classicFormat("Invalid output index %1% in option %2%: the sample has %3% outputs.") %
           index % option.name() % outputs)
              .str());
    // Listing an index twice sets the same flag again, so duplicates do no harm. For 3 outputs,
    // [1] gives the flags 0, 1, 0.
    flags[index] = 1;
  }
  return flags;
}

}  // namespace

TechniqueTBL::TechniqueTBL(vex::qx::ILog* log, vex::qx::IProgress* progress)
    : model::TableFunctionTrainDriver(log, progress) {}

std::string TechniqueTBL::check(int64_t sampleSize, int64_t sizeX, int64_t sizeF) const {
  // Called for the exception it raises on an empty sample; its return value is not used.
  model::BasicTrainDriver::check(sampleSize, sizeX, sizeF);
  if (option::LinearityRequired.readAndValidate(options)) raiseInapplicable("Linear mode not supported.");
  if (option::AccuracyEvaluation.readAndValidate(options))
    raiseInapplicable("Accuracy Evaluation is not available for model based on categorical variables only.");
  return std::string();
}

std::string TechniqueTBL::isTechniqueApplicable(const SampleData& data) const {
  // The check either throws or returns the empty text, so a non-empty result here comes only from
  // the supplementary data below.
  std::string reasons = check(data.size(), static_cast<int64_t>(data.effectiveInputDimension),
                              static_cast<int64_t>(data.effectiveOutputDimension));
  if (hasNoise(data.supplementaryData) || data.supplementaryData.weights.size > 0)
    reasons += (qv::toolbox::text::classicFormat(
                    "\n%1% technique doesn't use variance of the output noise nor points weights") %
                kName)
                   .str();
  return reasons;
}

void TechniqueTBL::effectiveOptions(const SomeFunction*, const Sample& sample, opt::OptionsMap& out) {
  effectiveOptionsFrame(options, out, [&sample](const opt::OptionsMap& given, opt::OptionsMap& translated) {
    translated[to::ErrorPredictors.name()] = opt::OptionValue(option::AccuracyEvaluation.readAndValidate(given));
    translated[to::discreteVariables().name()] = categoricalInputVariables(given, nullptr);
    const std::vector<int> flags = categoricalOutputFlags(given, sample.outputs.cols);
    // The key is left out when no output is listed, so the driver sees no cardinality option at
    // all rather than a row of zeros.
    if (std::find(flags.begin(), flags.end(), 1) != flags.end())
      translated[model::gbrt_options::CategoricalOutputsCardinality.name()] = opt::OptionValue(indexListText(flags));
  });
}

SomeFunction* TechniqueTBL::train(const SomeFunction* initialModel, const Sample& sample, opt::OptionsMap& info) {
  warnIgnoredMemoryLimit(Options::Technique::TBL, options, log.get());
  // The guard must exist before the next line overwrites the options, so that they are restored
  // and the translation released on every way out, including an exception from the translation
  // itself.
  ScopedOptionsRestore guard(options, [this] { releaseTranslation(); });
  effectiveOptions(initialModel, sample, options);
  if (log) {
    if (hasNoise(sample.supplementary))
      log->log(vex::qx::ILog::Warn,
               (qv::toolbox::text::classicFormat("The %1% technique ignores output noise variance given.") % kName)
                   .str()
                   .c_str());
    if (sample.supplementary.weights.size > 0)
      log->log(
          vex::qx::ILog::Warn,
          (qv::toolbox::text::classicFormat("The %1% technique ignores points weights given.") % kName).str().c_str());
  }
  ignoreInputsEncoding(
      options, log.get(),
      (qv::toolbox::text::classicFormat("The %1% technique ignores inputs encoding given.") % kName).str());
  // Copied before the driver runs, so the report shows the settings training started with,
  // whatever happens to the member meanwhile.
  const opt::OptionsMap effective = options;
  opt::OptionsMap results;
  std::unique_ptr<SomeFunction> model(model::TableFunctionTrainDriver::train(initialModel, sample, results));
  // A null model from the driver is turned into an exception, which is how this method keeps its
  // promise of never returning null.
  if (!model) QV_THROW(ex::InterruptedException() << ex::ErrMessage("Interrupted by user!"));
  reportEffectiveOptions(effective, results, info);
  // Ownership passes to the caller only here; until then the smart pointer frees the model if the
  // reporting throws.
  return model.release();
}

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
