/*
 * Sets up Gaussian-process training whose trend is an HDA model, reusing the GP base class for the
 * training itself. Options pass through the HDA translation, then through GP settings that
 * override part of it, and finally through acceleration presets that can drop the trend. The
 * applicability check starts from the base class's size check and adds its own reasons and
 * refusals.
 */
#include "anvil/approx/technique/TechniqueHDAGP.h"

#include "anvil/approx/options/Options.h"
#include "anvil/approx/technique/AccelerationPresets.h"
#include "anvil/approx/technique/TechniqueFrameSupport.h"
#include "anvil/approx/technique/TechniqueHDA.h"
#include "tarn/train/framework/GPOptions.h"
#include "tarn/train/framework/TrainingOptions.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

namespace qv {
namespace k4core {
namespace qxapprox {

namespace go = model::gp_options;
namespace to = model::training_options;
using model::Sample;
using model::SomeFunction;

TechniqueHDAGP::TechniqueHDAGP(vex::qx::ILog* log, vex::qx::IProgress* progress)
    : TechniqueGP(log, progress, Options::Technique::HDAGP) {}

// Reasons are appended in a fixed order, each with its own line break, and an empty text means
// preferred. Both point thresholds are inclusive: with limits of 125 and 1000, exactly 125 or 1000
// points give no reason.
std::string TechniqueHDAGP::check(int64_t sampleSize, int64_t sizeX, int64_t sizeF) const {
  std::string text = checkSampleSize(sampleSize, sizeX, sizeF);
  const uint64_t n = static_cast<uint64_t>(sampleSize);
  if (sizeF > 15) text += "\neffective dimensionality of output vector is greater than 15";
  const unsigned upper = option::MaxSampleSizeForHDAGP.readAndValidate(options);
  if (n > upper)
    text += "\ntraining sample size is greater than default threshold value (" + std::to_string(upper) + ")";
  const unsigned lower = option::MaxSampleSizeForGP.readAndValidate(options);
  if (n < lower) text += "\ntraining sample size is less than default threshold value (" + std::to_string(lower) + ")";
  if (option::LinearityRequired.readAndValidate(options)) raiseInapplicable("Linear mode not supported.");
  // Only a setting that resolves to On clashes with the Mahalanobis covariance; any other state
  // passes.
  if (option::Heteroscedastic.readAndValidate(option::Heteroscedastic.readValue(options)) == opt::OptionAutoBool::On &&
      option::GPType.readAndValidate(options) == Options::GPType::Mahalanobis)
    raiseWrongOption("The Mahalanobis covariance function cannot handle samples with heteroscedastic noise.");
  if (option::ExactFitRequired.readAndValidate(options))
    raiseInapplicable("The 'exact fit' mode is not available for HDAGP.");
  return text;
}

// The HDA translation has to come first. It writes error predictors as false, which the next line
// replaces, and it writes the exact-fit entry that the Robust case reads back from the output map.
// If it throws, no GP entry has been written yet.
void TechniqueHDAGP::translateExplicitOptions(const opt::OptionsMap& in, opt::OptionsMap& out) {
  TechniqueHDA::translateExplicitOptions(in, out);
  out[to::ErrorPredictors.name()] = opt::OptionValue(option::AccuracyEvaluation.readAndValidate(in));
  // Written without consulting the caller's trend options, which therefore have no influence here.
  out[go::Trend.name()] = opt::OptionValue(static_cast<int>(go::GPTrendType::HDA));
  translateCovarianceSettings(in, out);
  translateCovarianceType(in, out);
  switch (option::GPLearningMode.readAndValidate(in)) {
    case Options::GPLearningMode::Accurate:
      setLearningMode(out, false);
      break;
    case Options::GPLearningMode::Robust:
      if (to::ExactFitMode.readAndValidate(out))
        raiseWrongOption("The 'Robust' learning mode is incompatible with the 'Exact Fit' requirement.");
      setLearningMode(out, true);
      break;
    // Auto turns robust from accelerator level 3 upwards, so 2 gives accurate and 4 gives robust.
    // Exact fit is not consulted, unlike in the explicit Robust case.
    case Options::GPLearningMode::Auto:
      setLearningMode(out, option::Accelerator.readAndValidate(in) >= 3);
      break;
  }
}

void TechniqueHDAGP::effectiveOptions(const SomeFunction* initialModel, const Sample& sample, opt::OptionsMap& out) {
  AccelerationPresets::HDAGPResult used{0, 0, false};
  effectiveOptionsFrame(options, out, [&](const opt::OptionsMap& given, opt::OptionsMap& translated) {
    translateExplicitOptions(given, translated);
    // The presets are told only whether an initial model exists, not which one.
    used = AccelerationPresets(given, translated)
               .applyHDAGPAcceleration(static_cast<uint64_t>(sample.inputs.rows), initialModel != nullptr);
  });
  if (!log) return;
  // An HDA level of 0 is the sign that the presets turned the trend off, and the shorter message
  // then leaves out the sample size class.
  const std::string line =
      used.hdaLevel != 0 ? (qv::toolbox::text::classicFormat(
                                "Adjusted acceleration level for %1% technique is %2% for GP, %3% for HDA (assume %4% "
                                "sample).") %
                            "HDAGP" % used.gpLevel % used.hdaLevel % (used.smallSample ? "small" : "big"))
                               .str()
                         : (qv::toolbox::text::classicFormat(
                                "Adjusted acceleration level for %1% technique is %2% for GP, HDA is turned OFF.") %
                            "HDAGP" % used.gpLevel)
                               .str();
  log->log(vex::qx::ILog::Debug, line.c_str());
}

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
