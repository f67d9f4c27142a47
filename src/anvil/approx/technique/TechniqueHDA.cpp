/*
 * Runs high-dimensional approximation behind the technique-selection interface. A training call
 * enters the shared technique frame, which gets a callback that runs the base driver and carries
 * the estimated complexity from one call to the next. Option handling is a separate path: the
 * caller's options are first translated to internal names, then the acceleration presets are
 * applied on top, so the translation must come first. Applicability is judged from sizes and
 * options, either adding reasons to a text or throwing. The options map inherited from the driver
 * is the shared state, and training rewrites its complexity bounds.
 */
#include "anvil/approx/technique/TechniqueHDA.h"

#include "anvil/approx/technique/AccelerationPresets.h"
#include "anvil/approx/technique/SampleSizeValidation.h"
#include "anvil/approx/technique/TechniqueFrameSupport.h"
#include "tarn/common/input/InputsEncoder.h"
#include "tarn/train/framework/HDAOptions.h"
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
namespace ho = model::hda_options;
namespace to = model::training_options;
using model::Sample;
using model::SomeFunction;

namespace {

// Compares the value read from the caller's map with the one read from an empty map, so an option
// explicitly set to its default counts as not given. The self-inequality test makes two NaN values
// count as equal, which a plain comparison would not.
template <class O>
bool atDefault(const O& option, const opt::OptionsMap& in) {
  const auto value = option.readAndValidate(in);
  const auto fallback = option.readAndValidate(opt::OptionsMap());
  return value == fallback || (value != value && fallback != fallback);
}

// Writes the public option's value under the internal name unless it is at its default;
// whether it wrote.
bool transfer(const ClosedRange<unsigned int>& from, const std::string& to, const opt::OptionsMap& in,
              opt::OptionsMap& out) {
  if (atDefault(from, in)) return false;
  out[to] = opt::OptionValue(static_cast<int>(from.readAndValidate(in)));
  return true;
}

int intValue(const opt::OptionsMap& out, const opt::HalfOpenRangeOption<int>& option) {
  return option.readAndValidate(out);
}

// Copies a public minimum and maximum, and keeps the internal range ordered when just one of them
// is given. A lone value that passes the default of the opposite end drags that end along: with a
// default maximum of 10, a lone minimum of 12 writes 12 to both ends. When both are given nothing
// is adjusted, and a crossed pair is left for checkCombination.
void transferRange(const ClosedRange<unsigned int>& publicMin, const ClosedRange<unsigned int>& publicMax,
                   const opt::HalfOpenRangeOption<int>& internalMin, const opt::HalfOpenRangeOption<int>& internalMax,
                   const opt::OptionsMap& in, opt::OptionsMap& out) {
  const bool a = transfer(publicMin, internalMin.name(), in, out);
  const bool b = transfer(publicMax, internalMax.name(), in, out);
  const int minDefault = intValue(opt::OptionsMap(), internalMin),
            maxDefault = intValue(opt::OptionsMap(), internalMax);
  if (a && !b) {
    const int v = static_cast<int>(publicMin.readAndValidate(in));
    if (v > maxDefault) out[internalMax.name()] = opt::OptionValue(v);
  } else if (b && !a) {
    const int v = static_cast<int>(publicMax.readAndValidate(in));
    if (v < minDefault) out[internalMin.name()] = opt::OptionValue(v);
  }
}

// The internal value of an option: the map's entry, or the option's default. Range checks
// against the other end are left to the combination test.
int internalValue(const opt::OptionsMap& out, const std::string& name, int fallback) {
  const auto it = out.find(name);
  if (it == out.end()) return fallback;
  int v = fallback;
  opt::tryConvert(it->second, v);
  return v;
}

// Must run after transferRange, whose adjustment spares a lone option from being refused here. The
// message names the public options but prints the internal values: a minimum of 30 with a maximum
// of 20 ends in "30 > 20". Equal ends pass and fix the value.
void checkCombination(const opt::OptionsMap& out, const std::string& internalMin, int minDefault,
                      const std::string& internalMax, int maxDefault, const std::string& publicMin,
                      const std::string& publicMax) {
  const int lo = internalValue(out, internalMin, minDefault), hi = internalValue(out, internalMax, maxDefault);
  if (hi < lo)
    raiseWrongOption((qv::toolbox::text::classicFormat("Invalid combination of the %1% and %2% options: %3% > %4%") %
                      publicMin % publicMax % lo % hi)
                         .str());
}

}  // namespace

TechniqueHDA::TechniqueHDA(vex::qx::ILog* log, vex::qx::IProgress* progress) : model::HDATrainDriver(log, progress) {}

std::string TechniqueHDA::check(int64_t sampleSize, int64_t sizeX, int64_t sizeF) const {
  std::string text = model::BasicTrainDriver::check(sampleSize, sizeX, sizeF);
  // A negative size is clamped to 0 first, since converting it to unsigned would give a huge count
  // that passes the size tests.
  const uint64_t n = static_cast<uint64_t>(std::max<int64_t>(sampleSize, 0));
  // The minimum is 2 * (inputs + outputs) + 1, so 3 inputs and 1 output need 9 points. In
  // componentwise mode the outputs count as one, whatever their number. The test is skipped while
  // an iterative session is running.
  if (!to::IterativeIVSessionIsRunning.readAndValidate(options)) {
    const uint64_t m = componentwiseModeRequested(options) ? 1 : static_cast<uint64_t>(sizeF);
    qx::validateSampleSize(n, 2 * (static_cast<uint64_t>(sizeX) + m) + 1, "Training");
  }
  if (sizeX <= 1)
    text +=
        (qv::toolbox::text::classicFormat("\neffective dimensionality of input vector is equal to %1%") % sizeX).str();
  const unsigned threshold = option::MinSampleSizeForHDA.readAndValidate(options);
  if (n < threshold) text += "\ntraining sample size below threshold (" + std::to_string(threshold) + ")";
  if (option::LinearityRequired.readAndValidate(options)) text += "\nlinearity is required";
  // From here the outcome is an exception instead of a reason, and the text gathered so far is
  // lost with it.
  if (option::ExactFitRequired.readAndValidate(options))
    raiseInapplicable("The 'exact fit' mode is not available for HDA.");
  if (option::AccuracyEvaluation.readAndValidate(options))
    raiseInapplicable("Accuracy Evaluation is not available for HDA.");
  return text;
}

// Judges the data by its effective dimensions, so the size minimum and the dimensionality reason
// both follow those counts.
std::string TechniqueHDA::isTechniqueApplicable(const SampleData& data) const {
  return check(data.size(), static_cast<int64_t>(data.effectiveInputDimension),
               static_cast<int64_t>(data.effectiveOutputDimension));
}

// Some entries are written on each call, others only when the caller departs from a default, which
// leaves the internal default in force. TechniqueHDAGP calls this first and then overwrites some
// of the results, so a new entry here reaches that technique too.
void TechniqueHDA::translateExplicitOptions(const opt::OptionsMap& in, opt::OptionsMap& out) {
  out[to::Componentwise.name()] = opt::OptionValue(componentwiseModeRequested(in));
  out["/TA/DiscreteVariables"] = categoricalInputVariables(in, nullptr);
  out[to::ExactFitMode.name()] = opt::OptionValue(option::ExactFitRequired.readAndValidate(in));
  out[to::ErrorPredictors.name()] = opt::OptionValue(false);
  out[ho::GoalError.name()] = opt::OptionValue(option::AcceptableRRMSError.readAndValidate(in));
  transfer(option::HDAPhaseCount, ho::MaxPhaseCount.name(), in, out);
  transferRange(option::HDAPMin, option::HDAPMax, ho::MinComplexity, ho::MaxComplexity, in, out);
  transferRange(option::HDAMultiMin, option::HDAMultiMax, ho::MultistartMin, ho::MultistartMax, in, out);
  if (!atDefault(option::HDAHessianReduction, in))
    out[ho::HessianReduction.name()] = opt::OptionValue(option::HDAHessianReduction.readAndValidate(in));
  // The literals stand in for an end that has no entry in the map, so they have to agree with the
  // internal defaults that transferRange reads from the options themselves.
  checkCombination(out, ho::MinComplexity.name(), 0, ho::MaxComplexity.name(), 150, option::HDAPMin.name(),
                   option::HDAPMax.name());
  checkCombination(out, ho::MultistartMin.name(), 5, ho::MultistartMax.name(), 10, option::HDAMultiMin.name(),
                   option::HDAMultiMax.name());

  // Required linearity means linear functions on, sigmoids and Gauss functions off. An explicit
  // request for the contrary throws, while a setting left open is filled in to match. Without the
  // requirement, a setting left open writes no entry.
  const bool linear = option::LinearityRequired.readAndValidate(in);
  const auto conflict = [&](const std::string& name, const std::string& value) {
    raiseWrongOption((qv::toolbox::text::classicFormat("Options conflict detected: %1%=%2% while %3%=%4%") %
                      option::LinearityRequired.name() % (linear ? "True" : "False") % name % value)
                         .str());
  };
  using L = Options::HDAFDLinear;
  using S = Options::HDAFDSigmoid;
  using G = Options::HDAFDGauss;
  const L fdLinear = option::HDAFDLinear.readAndValidate(in);
  if (fdLinear == L::No) {
    if (linear) conflict(option::HDAFDLinear.name(), option::HDAFDLinear.getEnumeratorName(fdLinear));
    out[ho::UseLinearFunctions.name()] = opt::OptionValue(false);
  } else if (fdLinear == L::Ordinary || linear) {
    out[ho::UseLinearFunctions.name()] = opt::OptionValue(true);
  }
  // Ordinary and Adaptive both become 1; the internal option does not keep them apart here.
  const S fdSigmoid = option::HDAFDSigmoid.readAndValidate(in);
  if (fdSigmoid == S::No) {
    out[ho::Sigmoids.name()] = opt::OptionValue(0);
  } else if (fdSigmoid == S::Ordinary || fdSigmoid == S::Adaptive) {
    if (linear) conflict(option::HDAFDSigmoid.name(), option::HDAFDSigmoid.getEnumeratorName(fdSigmoid));
    out[ho::Sigmoids.name()] = opt::OptionValue(1);
  } else if (linear) {
    out[ho::Sigmoids.name()] = opt::OptionValue(0);
  }
  const G fdGauss = option::HDAFDGauss.readAndValidate(in);
  if (fdGauss == G::No) {
    out[ho::UseRBF.name()] = opt::OptionValue(false);
  } else if (fdGauss == G::Ordinary) {
    if (linear) conflict(option::HDAFDGauss.name(), option::HDAFDGauss.getEnumeratorName(fdGauss));
    out[ho::UseRBF.name()] = opt::OptionValue(true);
  } else if (linear) {
    out[ho::UseRBF.name()] = opt::OptionValue(false);
  }
  // A seed is written in either case: the caller's when the run is deterministic, otherwise 0.
  out[to::SeedValue.name()] = opt::OptionValue(
      static_cast<int>(option::Deterministic.readAndValidate(in) ? option::Seed.readAndValidate(in) : 0u));
}

// The callback fills the level and sample size class that the log line reports, so logging has to
// wait until the frame has returned. The number of input rows is what the presets judge the sample
// by.
void TechniqueHDA::effectiveOptions(const SomeFunction*, const Sample& sample, opt::OptionsMap& out) {
  AccelerationPresets::HDAResult used{0, false};
  effectiveOptionsFrame(options, out, [&](const opt::OptionsMap& given, opt::OptionsMap& translated) {
    translateExplicitOptions(given, translated);
    used = AccelerationPresets(given, translated).applyHDAAcceleration(static_cast<uint64_t>(sample.inputs.rows));
  });
  if (log)
    log->log(
        vex::qx::ILog::Debug,
        (qv::toolbox::text::classicFormat("Adjusted acceleration level for %1% technique is %2% (assume %3% sample)") %
         "HDA" % used.level % (used.smallSample ? "small" : "big"))
            .str()
            .c_str());
}

SomeFunction* TechniqueHDA::train(const linalg::Matrix& X, const linalg::Matrix& Y,
                                  const model::SupplementaryData& supplementary, opt::OptionsMap& info) {
  // In rotated coordinates of the same dimension the complexity estimated first is kept.
  struct Reuse {
    bool first = true;
    opt::OptionsMap bounds;
    int64_t dimension = -1;
    int complexity = -1;
  } reuse;
  const std::string minName = ho::MinComplexity.name(), maxName = ho::MaxComplexity.name();
  // The frame may call this more than once. Suppose a first run on 5 columns estimates a
  // complexity of 40: a second run on 5 columns gets 40 as both minimum and maximum, while a run
  // on 3 columns gets the saved bounds back and estimates anew.
  const auto driver = [&](const Sample& sample, opt::OptionsMap& results) {
    // The bounds are saved at the first call, not before the frame starts, so they are the ones in
    // the options when the driver first runs. An absent bound stays absent in the saved map, which
    // later means erase.
    if (reuse.first) {
      for (const std::string& name : {minName, maxName}) {
        const auto it = options.find(name);
        if (it != options.end()) reuse.bounds[name] = it->second;
      }
      reuse.first = false;
    }
    // The initial dimension of -1 matches no sample, so the first run takes the other branch. A
    // complexity that is not positive means no estimate is available to reuse.
    if (sample.inputs.cols == reuse.dimension && reuse.complexity > 0) {
      options[minName] = opt::OptionValue(reuse.complexity);
      options[maxName] = opt::OptionValue(reuse.complexity);
    } else {
      reuse.dimension = sample.inputs.cols;
      for (const std::string& name : {minName, maxName}) {
        const auto it = reuse.bounds.find(name);
        if (it != reuse.bounds.end())
          options[name] = it->second;
        else
          options.erase(name);
      }
    }
    // The base class must be named: this override has the same signature, so an unqualified call
    // would come back here and recurse.
    SomeFunction* trained = model::HDATrainDriver::train(sample.inputs, sample.outputs, sample.supplementary, results);
    const auto estimated = results.find(to::EstimatedComplexity.name());
    if (estimated != results.end()) opt::tryConvert(estimated->second, reuse.complexity);
    return trained;
  };
  return trainPlainFrame(*this, static_cast<int>(Options::Technique::HDA), options, Sample{X, Y, supplementary}, true,
                         log.get(), progress.get(), info, driver);
}

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
