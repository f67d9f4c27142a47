/*
 * Fits the piecewise-linear train driver into technique selection and the common training frame. A
 * sample is first judged by check, which throws on a hard limit and otherwise returns a note, to
 * which isTechniqueApplicable appends further reasons. Training translates the public options into
 * the driver's names, transforms the sample, runs the driver and wraps its model. The member
 * options map is shared state here: train overwrites it with the translated values for the length
 * of the run, under a guard that puts the caller's values back.
 */
#include "anvil/approx/technique/TechniquePLA.h"

#include "anvil/approx/technique/SampleSizeValidation.h"
#include "anvil/approx/technique/TechniqueFrameSupport.h"
#include "anvil/approx/technique/TechniqueRSM.h"
#include "tarn/common/input/EncodingOptions.h"
#include "tarn/common/input/InputsEncoder.h"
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
namespace po = model::pla_options;
using model::Sample;
using model::SomeFunction;

// Working in logarithms keeps N^floor((d + 1) / 2) from overflowing. The integer division is the
// floor: 5 inputs give 3, so 1001 points yield about 9.0013. The order of multiplication and
// division fixes the rounding: 1000 points of 5 inputs come out just below 9, the limit used by
// check and train.
double triangulationComplexity(int64_t points, int64_t inputs) {
  return std::log(static_cast<double>(points)) * static_cast<double>((inputs + 1) / 2) / std::log(10.0);
}

TechniquePLA::TechniquePLA(vex::qx::ILog* log, vex::qx::IProgress* progress) : model::PLATrainDriver(log, progress) {}

std::string TechniquePLA::check(int64_t sampleSize, int64_t sizeX, int64_t sizeF) const {
  // An empty sample is refused by the base check even when the size rule below is skipped.
  if (sampleSize == 0) model::BasicTrainDriver::check(sampleSize, sizeX, sizeF);
  // At least sizeX + 1 points are needed, so 4 for 3 inputs. Negative sizes are clamped to 0
  // first, because the unsigned cast would turn them into huge values.
  if (!to::IterativeIVSessionIsRunning.readAndValidate(options))
    qx::validateSampleSize(static_cast<uint64_t>(std::max<int64_t>(sampleSize, 0)),
                           static_cast<uint64_t>(std::max<int64_t>(sizeX, 0)) + 1, "Training");
  if (option::AccuracyEvaluation.readAndValidate(options))
    raiseInapplicable("Accuracy Evaluation is not available for PLA.");
  const double c = triangulationComplexity(sampleSize, sizeX);
  // The exponent is rounded up, so 9.0013 is reported as 1.e10, while anything below 9 gives no
  // note.
  if (c >= 9)
    return (qv::toolbox::text::classicFormat("\nalgorithmic complexity is O(1.e%1%)") % static_cast<int>(std::ceil(c)))
        .str();
  return std::string();
}

std::string TechniquePLA::isTechniqueApplicable(const SampleData& data) const {
  std::string reasons = check(data.size(), static_cast<int64_t>(data.effectiveInputDimension),
                              static_cast<int64_t>(data.effectiveOutputDimension));
  const linalg::Matrix& noise = data.supplementaryData.outputNoiseVariance;
  if (noise.rows > 0 && noise.cols > 0) reasons += "\nPLA technique doesn't use variance of the output noise";
  if (option::Technique.readAndValidate(options) != Options::Technique::PLA)
    reasons +=
        "\nPLA technique trains a piecewise linear model with discontinuous gradients, and PLA models are expensive "
        "to evaluate";
  return reasons;
}

// With k folds a training part holds about (k - 1) * n / k points; 6 points in 2 folds leave 3,
// too few for 3 inputs. The test for k == 0 must come first to avoid a division by zero. The
// result is null when no substitute is needed, otherwise the caller owns it.
model::BasicTrainDriver* TechniquePLA::substituteTrainDriver(const SampleData& data, uint64_t k) const {
  const uint64_t n = static_cast<uint64_t>(data.size());
  const uint64_t sizeX = static_cast<uint64_t>(data.inputs.cols);
  if (k == 0 || (k - 1) * n / k >= sizeX + 1) return nullptr;
  // The substitute receives the public options as they are, since it does its own translation when
  // it trains.
  std::unique_ptr<TechniqueRSM> substitute(new TechniqueRSM(log.get(), progress.get()));
  substitute->setOptions(options);
  return substitute.release();
}

void TechniquePLA::translateExplicitOptions(const opt::OptionsMap& in, opt::OptionsMap& out) {
  out[to::ErrorPredictors.name()] = opt::OptionValue(option::AccuracyEvaluation.readAndValidate(in));
  out["/TA/DiscreteVariables"] = categoricalInputVariables(in, nullptr);
  out[po::qhullOptions().name()] = option::PLAQhullOptions.readValue(in);
  // The value has three states, so a choice left open is passed on as the auto text instead of
  // being forced to true or false.
  const auto site = option::PLAFurthestSite.readAndValidate(option::PLAFurthestSite.readValue(in));
  out[po::furthestSite().name()] = opt::OptionAutoBool::convertToValue(site, po::furthestSite().autoText());
  const bool deterministic = option::Deterministic.readAndValidate(in);
  // Seed is read only in deterministic mode; otherwise the driver gets 0.
  out[to::SeedValue.name()] = opt::OptionValue(deterministic ? static_cast<int>(option::Seed.readAndValidate(in)) : 0);
}

// Neither the initial model nor the sample influences the result. Note that train passes the
// member options as out, so source and target may be the same map.
void TechniquePLA::effectiveOptions(const SomeFunction*, const Sample&, opt::OptionsMap& out) {
  effectiveOptionsFrame(options, out, [](const opt::OptionsMap& given, opt::OptionsMap& translated) {
    translateExplicitOptions(given, translated);
  });
}

SomeFunction* TechniquePLA::train(const linalg::Matrix& X, const linalg::Matrix& Y,
                                  const model::SupplementaryData& supplementary, opt::OptionsMap& info) {
  Sample given{X, Y, supplementary};
  option::MaxNestedParallel.readAndValidate(options);
  option::MaxParallel.readAndValidate(options);
  warnIgnoredMemoryLimit(Options::Technique::PLA, options, log.get());
  if (log) {
    const double c = triangulationComplexity(X.rows, X.cols);
    if (c >= 9)
      log->log(vex::qx::ILog::Warn,
               (qv::toolbox::text::classicFormat("Note algorithmic complexity of piecewise-linear approximation of %1% "
                                                 "%2%-dimensional points is O(1.e%3%)") %
                X.rows % X.cols % static_cast<int>(std::ceil(c)))
                   .str()
                   .c_str());
  }
  // The guard must exist before effectiveOptions overwrites the member options, so that they are
  // restored on an exception too.
  ScopedOptionsRestore guard(options, [this] { releaseTranslation(); });
  effectiveOptions(nullptr, given, options);
  // Copied before the changes below, so the options handed to wrapTrainedModel do not show the
  // move from encoded to discrete inputs.
  const opt::OptionsMap effective = options;
  // Categorical inputs are trained as discrete variables, never encoded.
  const std::vector<int> encoded = model::encodedInputVariables(options);
  if (!encoded.empty()) {
    options["/TA/DiscreteVariables"] = opt::OptionValue(indexListText(encoded));
    const auto& encoding = model::encoding_options::inputsEncoding();
    options[encoding.name()] = encoding.defaultValue();
    if (log) log->log(vex::qx::ILog::Warn, "The PLA technique ignores inputs encoding given.");
  }
  TransformedSample frame = transformAndEncode(given, guard.saved(), options, true, log.get(), progress.get());
  Sample& sample = frame.sample;
  const linalg::Matrix& noise = sample.supplementary.outputNoiseVariance;
  if (noise.rows > 0 && noise.cols > 0 && log)
    log->log(vex::qx::ILog::Warn, "The PLA technique ignores output noise variance given.");

  opt::OptionsMap results;
  // The qualified name is essential: a plain call to train would enter this override again and
  // never end.
  std::unique_ptr<SomeFunction> model(
      model::PLATrainDriver::train(sample.inputs, sample.outputs, sample.supplementary, results));
  // A null model from the driver is treated as an interruption, which is how train keeps its
  // promise never to return null.
  if (!model) QV_THROW(ex::InterruptedException() << ex::ErrMessage("Interrupted by user!"));
  return wrapTrainedModel(std::move(model), *frame.encoder, *frame.transformer, effective, results, info);
}

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
