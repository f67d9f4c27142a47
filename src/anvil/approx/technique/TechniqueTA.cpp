/*
 * Adapts the tensor approximation driver to the library's user options and sample data. User
 * options are translated into driver options, with acceleration presets applied on top, and the
 * applicability check uses the result to find or verify the factors of the input grid. The settled
 * factors go into a cache together with the input matrix, and training on that same matrix picks
 * them up when the options name none. Refusals leave either as a reason string, where empty means
 * no objection, or as an exception.
 */
#include "anvil/approx/technique/TechniqueTA.h"

#include "anvil/approx/options/Options.h"
#include "anvil/approx/technique/AccelerationPresets.h"
#include "anvil/approx/model/SampleData.h"
#include "anvil/approx/technique/TechniqueFrameSupport.h"
#include "anvil/approx/technique/TechniqueGP.h"
#include "anvil/approx/technique/TechniqueHDA.h"
#include "tarn/ta/training/TensorFactorOptions.h"
#include "tarn/train/framework/TrainingOptions.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>

namespace qv {
namespace k4core {
namespace qxapprox {

namespace ex = qv::toolbox::exception;
namespace to = model::training_options;
namespace tao = model::ta_options;
using model::Sample;
using model::SomeFunction;

namespace {

// The text starts with a newline because reasons are appended after a heading such as "cannot be
// used:".
std::string dimensionalityReason(uint64_t dimension) {
  return (qv::toolbox::text::classicFormat("\neffective dimensionality of input vector is equal to %1%") % dimension)
      .str();
}

// Compares storage and shape, not numbers, so the test costs the same for any size. Equal values
// in another buffer do not match, and a buffer rewritten in place still does, so inputs must stay
// unchanged between storing and looking up.
bool sameMatrix(const linalg::Matrix& a, const linalg::Matrix& b) {
  return a.data == b.data && a.ld == b.ld && a.rows == b.rows && a.cols == b.cols;
}

}  // namespace

// Throws when a non-default reduction ratio contradicts another option. It reads user option
// names, so it must be given the user's map and not the translated one.
void checkTensorReductionRatio(const opt::OptionsMap& options) {
  static const double defaultRatio = opt::valueAs<double>(option::TAModelReductionRatio.defaultValue());
  const double ratio = option::TAModelReductionRatio.readAndValidate(options);
  // A ratio written out by the user but equal to the default counts as not given and skips the
  // conflict checks below.
  if (ratio == defaultRatio) return;
  const auto& reduced = option::TAReducedBSPLModel;
  // Only an explicit On conflicts; a value of Auto gives way to the ratio.
  if (reduced.readAndValidate(reduced.readValue(options)) == opt::OptionAutoBool::On)
    QV_THROW(
        ex::WrongOptionException() << ex::ErrMessage(
            (qv::toolbox::text::classicFormat("Options %1%=%2% and %3%=%4% are mutually exclusive.") % reduced.name() %
             opt::valueToString(reduced.readValue(options)) % option::TAModelReductionRatio.name() % ratio)
                .str()));
  // A ratio of exactly 1.0 is the one non-default value that exact fit would let through.
  if (option::ExactFitRequired.readAndValidate(options) && ratio != 1.0)
    QV_THROW(ex::WrongOptionException() << ex::ErrMessage(
                 (qv::toolbox::text::classicFormat("%1%=%2% option violates 'Exact Fit' requirement.") %
                  option::TAModelReductionRatio.name() % ratio)
                     .str()));
}

void translateTensorSplineOptions(const opt::OptionsMap& in, opt::OptionsMap& out) {
  out["/BSpline/ExtrapolationIndentScale"] =
      opt::OptionValue(option::TALinearBSPLExtrapolationRange.readAndValidate(in));
  const auto& extrapolation = option::TALinearBSPLExtrapolation;
  // The three-state option becomes a plain flag here: Auto ends up as false, the same as an
  // explicit refusal.
  out["/BSpline/ImprovedExtrapolation"] =
      opt::OptionValue(extrapolation.readAndValidate(extrapolation.readValue(in)) == opt::OptionAutoBool::On);
  const auto& reduced = option::TAReducedBSPLModel;
  // The reduced model takes 2 extra knots; every other setting, Auto included, takes 3.
  out["/BSpline/NumberExtraKnots"] =
      opt::OptionValue(reduced.readAndValidate(reduced.readValue(in)) == opt::OptionAutoBool::On ? 2u : 3u);
  static const double defaultRatio = opt::valueAs<double>(option::TAModelReductionRatio.defaultValue());
  const double ratio = option::TAModelReductionRatio.readAndValidate(in);
  // The key is left out for the default ratio, so the driver can tell a chosen ratio from none.
  if (ratio != defaultRatio) out[tao::ReductionRatio.name()] = opt::OptionValue(ratio);
}

// Holds one entry, and a new call replaces it. Matrix and factors change under the same lock, so a
// reader cannot pair one matrix with the factors of another.
void TensorStructureCache::store(const linalg::Matrix& inputs,
                                 const model::training_options::TensorFactorsOption::Decomposition& factors) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  inputs_ = inputs;
  factors_ = factors;
}

// Returns the factors in option text form, or an empty string when nothing is stored or X is not
// the stored matrix. Callers treat empty as a miss.
std::string TensorStructureCache::cachedFactors(const linalg::Matrix& X) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (factors_.empty() || !sameMatrix(inputs_, X)) return std::string();
  return to::tensorFactors().toString(factors_);
}

// Factors already present in the settings win over cached ones. On a miss the settings stay as
// they are, which leaves the driver without preset factors.
void TensorStructureCache::fillFactors(const linalg::Matrix& X, opt::OptionsMap& settings) const {
  if (!to::tensorFactors().get(settings).empty()) return;
  const std::string cached = cachedFactors(X);
  if (!cached.empty()) settings[to::tensorFactors().name()] = opt::OptionValue(cached);
}

// Makes sure the effective options name tensor factors and that these pass the given check. Given
// factors are kept; otherwise they are detected from X and written back into the map. The result
// is the decomposition filled in by the check, not the one read or detected here. Missing
// structure raises InapplicableTechniqueException, a failed check WrongOptionException.
model::training_options::TensorFactorsOption::Decomposition settleTensorStructure(const linalg::Matrix& X,
                                                                                  opt::OptionsMap& effective,
                                                                                  const TensorStructureCheck& check) {
  const auto& factorsOption = to::tensorFactors();
  auto factors = factorsOption.get(effective);
  using C = tao::CartesianStructureEstimation;
  const C structure = tao::EstimatedCartesian.readAndValidate(effective);
  // An earlier estimate that rules out a full product ends the matter before the detection is run,
  // and even when factors were given.
  if (structure == C::NoCartesianProduct || structure == C::IncompleteFullFactorial)
    QV_THROW(ex::InapplicableTechniqueException()
             << ex::ErrMessage("The dataset given doesn't have tensor structure."));
  if (factors.empty()) {
    // Detection that reports success but yields no factors is refused too.
    if (!model::TATrainDriver::detectTensorFactors(X, factors, effective) || factors.empty())
      QV_THROW(ex::InapplicableTechniqueException()
               << ex::ErrMessage("The dataset given doesn't have tensor structure."));
    // Must come before the check, which reads the factors from this map.
    effective[factorsOption.name()] = opt::OptionValue(factorsOption.toString(factors));
  }
  std::string message;
  model::training_options::TensorFactorsOption::Decomposition settled;
  if (!check(X, effective, message, settled)) QV_THROW(ex::WrongOptionException() << ex::ErrMessage(message));
  return settled;
}

TechniqueTA::TechniqueTA(vex::qx::ILog* log, vex::qx::IProgress* progress) : model::TATrainDriver(log, progress) {}

std::string tensorTechniqueCheck(int64_t sizeX) {
  if (sizeX > 1) return "\nnot enough data provided to select TA technique";
  // Clamping before the cast matters for negative sizes: -1 is reported as 0 instead of wrapping
  // to a huge unsigned number.
  return dimensionalityReason(static_cast<uint64_t>(std::max<int64_t>(sizeX, 0)));
}

// Two or more effective dimensions are needed, since a single one cannot be split into factors; 1
// yields the reason, 2 an empty string.
std::string tensorApplicabilityReason(uint64_t dimension) {
  return dimension > 1 ? std::string() : dimensionalityReason(dimension);
}

std::string TechniqueTA::check(int64_t, int64_t sizeX, int64_t) const { return tensorTechniqueCheck(sizeX); }

// Runs from cheap option refusals to the structure search, so a bad option is reported before the
// data is examined. Option and structure problems are thrown; too low a dimension is returned as
// text, and it is judged by the effective dimension rather than the column count.
std::string TechniqueTA::isTechniqueApplicable(const SampleData& data) const {
  if (option::AccuracyEvaluation.readAndValidate(options))
    QV_THROW(ex::InapplicableTechniqueException() << ex::ErrMessage("Accuracy evaluation not supported."));
  const Sample sample{data.inputs, data.outputs, data.supplementaryData};
  opt::OptionsMap effective;
  // The cast is needed because effectiveOptions is not const; the results go into the local map.
  const_cast<TechniqueTA*>(this)->effectiveOptions(nullptr, sample, effective);

  checkTensorReductionRatio(options);

  const model::TATrainDriver::TensorFactors settled =
      settleTensorStructure(data.inputs, effective, &model::TATrainDriver::validateOptionsCompatibility);
  // Kept for train, which can then reuse these factors for the same matrix.
  cache_.store(data.inputs, settled);
  return tensorApplicabilityReason(data.effectiveInputDimension);
}

// GP and HDA options are translated first because factors may be trained with those techniques.
// The assignments that follow overwrite any key the two have already set, so the order matters.
void TechniqueTA::translateExplicitOptions(const opt::OptionsMap& in, opt::OptionsMap& out) {
  TechniqueGP::translateExplicitOptions(in, out);
  TechniqueHDA::translateExplicitOptions(in, out);
  const auto dryRun = option::DryRun.readAndValidate(option::DryRun.readValue(in));
  // Auto is the value that switches on the driver's dry run; any other setting gives false.
  out[tao::DryRun.name()] = opt::OptionValue(dryRun == opt::OptionAutoBool::Auto);
  out[to::Componentwise.name()] = opt::OptionValue(componentwiseModeRequested(in));
  out[to::ExactFitMode.name()] = opt::OptionValue(option::ExactFitRequired.readAndValidate(in));
  out[tao::LinearityRequired.name()] = opt::OptionValue(option::LinearityRequired.readAndValidate(in));
  out[to::ErrorPredictors.name()] = opt::OptionValue(option::AccuracyEvaluation.readAndValidate(in));
  // The user's factors take precedence over the service structure. With neither, no key is written
  // here, and settleTensorStructure has to detect the factors.
  const auto given = option::TensorFactors.get(in);
  if (!given.empty()) {
    out[to::tensorFactors().name()] = opt::OptionValue(option::TensorFactors.toString(given));
  } else {
    const auto service = option::Service_CartesianStructure.get(in);
    if (!service.empty())
      out[to::tensorFactors().name()] = opt::OptionValue(option::Service_CartesianStructure.toString(service));
  }
  out[to::discreteVariables().name()] = categoricalInputVariables(in, &option::TADiscreteVariables);
  out["/SGP/NumberOfBasePoints"] =
      opt::OptionValue(static_cast<int>(option::SGPNumberOfBasePoints.readAndValidate(in)));
  translateTensorSplineOptions(in, out);
}

// The initial model is ignored. Presets run after the explicit translation because they take both
// the user's map and the translated one.
void TechniqueTA::effectiveOptions(const SomeFunction*, const Sample& sample, opt::OptionsMap& out) {
  effectiveOptionsFrame(options, out, [&](const opt::OptionsMap& given, opt::OptionsMap& translated) {
    translateExplicitOptions(given, translated);
    AccelerationPresets presets(given, translated);
    presets.applyGPAcceleration();
    const uint64_t threshold = option::HDABigSamplesThreshold.readAndValidate(given);
    const uint64_t n = static_cast<uint64_t>(sample.inputs.rows);
    // The size handed to the HDA preset stays below the big-sample threshold: with a threshold of
    // 500, 200 rows pass as 200 and 1000 rows as 499. A threshold of 0 gives 0, where a plain
    // subtraction would wrap around.
    presets.applyHDAAcceleration(std::min(threshold > 0 ? threshold - 1 : 0, n));
  });
}

SomeFunction* TechniqueTA::train(const linalg::Matrix& X, const linalg::Matrix& Y, opt::OptionsMap& info) {
  return trainPlainFrame(*this, static_cast<int>(Options::Technique::TA), options,
                         Sample{X, Y, model::SupplementaryData()}, false, log.get(), progress.get(), info,
                         [this, &X](const Sample& sample, opt::OptionsMap& results) {
                           // Looks up the caller's X rather than the sample passed in by the
                           // frame, because the cache recognises a matrix by its storage. It has
                           // to run before the driver's train, which works from the options member
                           // filled here.
                           cache_.fillFactors(X, options);
                           return model::TATrainDriver::train(sample.inputs, sample.outputs, results);
                         });
}

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
