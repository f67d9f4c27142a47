/*
 * Checks whether a Gaussian process suits a sample, turns the public options into those of the
 * driver, and trains inside a frame that transforms outputs and encodes categorical inputs.
 * Training prepares the frame, then converts the initial model for an update or merges its kept
 * points into the new sample, runs the driver or builds a constant, and wraps the result. The
 * check of an initial model takes the same path up to the training. Both work on the options
 * member under a guard that puts the caller's options back on leaving, also after an exception.
 */
#include "anvil/approx/technique/TechniqueGP.h"

#include "anvil/approx/options/Options.h"
#include "anvil/approx/technique/AccelerationPresets.h"
#include "anvil/approx/technique/SampleSizeValidation.h"
#include "anvil/approx/technique/TechniqueFrameSupport.h"
#include "tarn/common/gpcomponents/GPComponents.h"
#include "tarn/common/input/EncodingOptions.h"
#include "tarn/common/input/InputsEncoder.h"
#include "tarn/common/limits/LimitedInputFunction.h"
#include "tarn/common/transformer/OutputTransformer.h"
#include "tarn/gp/training/GPUtilities.h"
#include "tarn/gp/training/driver/GPDriverSupport.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/statistics/ComponentwiseStatistics.h"
#include "opt/common/KDTree.h"
#include "tarn/train/framework/GPOptions.h"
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
namespace go = model::gp_options;
namespace to = model::training_options;
using linalg::Matrix;
using linalg::Vector;
using model::Sample;
using model::SomeFunction;

namespace {

const char kName[] = "GP";

// Keeps the three states apart, so that callers can treat Auto differently from an explicit On or
// Off.
opt::OptionAutoBool::AutoBoolValue autoBool(const opt::OptionAutoBool& option, const opt::OptionsMap& map) {
  return option.readAndValidate(option.readValue(map));
}

// One wording for the refusals of train and of checkInitialModel, so both report the same text for
// the same cause.
std::string cannotUpdate(Options::Technique technique, const std::string& reason) {
  return (qv::toolbox::text::classicFormat("The %1% technique cannot update the initial model: %2%") %
          techniqueName(technique) % reason)
      .str();
}

// Why the one GP inside the initial model differs from what the options ask, as the
// technique's refusal text; empty when it does not or when the model has not exactly one
// GP component.
std::string initialModelIncompatibility(const SomeFunction* initialModel, const opt::OptionsMap& options) {
  std::vector<model::GPComponent> parts;
  if (!model::collectGPComponents(initialModel, parts) || parts.size() != 1 || !parts.front().gp) return std::string();
  // The compatibility check gets a copy as its last argument, so whatever it does there does not
  // reach the caller's options.
  opt::OptionsMap scratch = options;
  const std::vector<std::string> reasons =
      model::GP::checkInitialModelCompatibility(options, *parts.front().gp, scratch);
  if (reasons.empty()) return std::string();
  std::string text = std::string("The ") + kName + " technique cannot update the initial model:";
  for (const std::string& reason : reasons) text += "\n- " + reason;
  // Each reason is put on its own line; if the last one ends with a semicolon, it closes the list
  // with a full stop: "a;" and "b;" become "- a;" and "- b.".
  if (text.back() == ';') text.back() = '.';
  return text;
}

// Per input column, max(|min|, |max|) 2^-50 (2^-50 for a column of zeros): the distance
// below which a point of another sample is the same point.
Vector inputTolerances(const Matrix& inputs) {
  // Four times the spacing of doubles at 1, which is 2^-52, so a few roundings in the encoding or
  // in storage do not make a point look new.
  constexpr double kRelative = 8.881784197001252e-16;  // 2^-50
  std::vector<linalg::Vector> ranges;
  // The order of the requested statistics decides the order of the results: ranges[0] holds the
  // minima and ranges[1] the maxima.
  statistics::calculateComponentwiseStatistics({statistics::StatisticsType::Min, statistics::StatisticsType::Max},
                                               inputs, Vector(), ranges, linalg::CblasRowwise, nullptr);
  Vector tolerance(inputs.cols);
  for (int64_t i = 0; i < inputs.cols; ++i) {
    // A column from 0.25 to 0.75 gets 0.75 * 2^-50, one from -1000 to 10 gets 1000 * 2^-50. The
    // comparison with 0 is also false for NaN, so such a column takes the fallback too and the
    // tolerance stays a positive number.
    const double t = std::max(std::fabs(ranges[0][i]), std::fabs(ranges[1][i])) * kRelative;
    tolerance[i] = t > 0 ? t : kRelative;
  }
  return tolerance;
}

// The tree stores row pointers and reads coordinates through this function, so the matrix behind
// the pointers must outlive the tree.
double rowCoordinate(const double* const& row, int i) { return row[i]; }

}  // namespace

Sample mergeInitialModelSample(const model::TrainingSampleExtractor& keeper, const Sample& sample,
                               const model::InputsEncoder& encoder) {
  // Without an encoding function the kept points cannot meet the new ones.
  if (!encoder.isEncoded()) return sample;
  const int64_t d = sample.inputs.cols;
  // Tolerances come from the new sample alone; the kept points, however large, do not widen them.
  const Vector tolerance = inputTolerances(sample.inputs);
  // Reading tolerance[0] requires at least one input column.
  double squares = 0, smallest = tolerance[0];
  for (int64_t i = 0; i < d; ++i) {
    squares += tolerance[i] * tolerance[i];
    smallest = std::min(smallest, tolerance[i]);
  }
  // The length of the tolerance vector bounds the distance of two points that agree within each
  // input's tolerance: tolerances of 3 and 4 units give 5. A search with this radius therefore
  // cannot miss such a neighbour, but it can return points that differ too much in one input,
  // which isNew sorts out.
  const double radius = std::sqrt(squares);

  // Over the rows of the new sample alone, whatever is stacked onto it below.
  using Tree = ::qx::opt::KDTree::KDTree<const double*>;
  // The pointers lead into the sample passed in, not into current, which is reassigned in the loop
  // below.
  std::vector<const double*> rows(static_cast<size_t>(sample.inputs.rows));
  for (int64_t r = 0; r < sample.inputs.rows; ++r) rows[static_cast<size_t>(r)] = sample.inputs.rowPtr(r);
  const Tree tree(rows.begin(), rows.end(), static_cast<size_t>(d), &rowCoordinate);

  Sample current = sample;
  // Each round puts its new points in front, so the last kept sample ends up first and the given
  // sample last. Kept samples are not compared with one another: a point that two of them hold and
  // the new sample lacks appears twice.
  for (uint64_t j = 0; j < keeper.trainingSamplesCount(); ++j) {
    Sample kept = keeper.trainingSampleData(j);
    Matrix encoded;
    encoder.encodeInputs(kept.inputs, encoded);
    kept.inputs = encoded;
    // The row counts within the kept sample, and the coordinates are read from its encoded form,
    // as the tree holds encoded points. A category unknown to the encoder gets NaN codes, matches
    // no neighbour and so counts as new.
    const auto isNew = [&](int64_t row) {
      const double* x = encoded.rowPtr(row);
      const auto found = tree.findNearest(x, radius);
      if (found.first == tree.end()) return true;
      // No single difference exceeds the distance itself, so a distance up to the smallest
      // tolerance already satisfies each input and the loop below can be skipped.
      if (found.second <= smallest) return false;
      const double* y = *found.first;
      // Between the smallest tolerance and the radius the inputs decide one by one. This looks at
      // the nearest point alone: if that one is off by 2^-49 in an input with tolerance 0.75 *
      // 2^-50, the kept point is new, even when a farther point would match it in each input.
      for (int64_t i = 0; i < d; ++i)
        if (std::fabs(y[i] - x[i]) > tolerance[i]) return true;
      return false;
    };
    current = model::GP::stackSamples(kept, current, isNew);
  }
  return current;
}

namespace {}  // namespace

std::string techniqueName(Options::Technique technique) { return option::Technique.getEnumeratorName(technique); }

TechniqueGP::TechniqueGP(vex::qx::ILog* log, vex::qx::IProgress* progress)
    : TechniqueGP(log, progress, Options::Technique::GP) {}

TechniqueGP::TechniqueGP(vex::qx::ILog* log, vex::qx::IProgress* progress, Options::Technique technique)
    : model::GPTrainDriver(log, progress), technique_(technique) {}

// Hard limits raise an exception here, whereas the returned text gathers mere reasons against the
// technique; check continues with that text.
std::string TechniqueGP::checkSampleSize(int64_t sampleSize, int64_t sizeX, int64_t sizeF) const {
  std::string text = model::BasicTrainDriver::check(sampleSize, sizeX, sizeF);
  const uint64_t n = static_cast<uint64_t>(sampleSize);
  if (!to::IterativeIVSessionIsRunning.readAndValidate(options)) {
    // Componentwise training fits one output at a time, so the outputs count as one. With 2 inputs
    // and 3 outputs the bound is 2 * (2 + 1) + 1 = 7 points, or 2 * (2 + 3) + 1 = 11 when the
    // outputs are trained jointly. A running iterative session skips this bound.
    const uint64_t m = componentwiseModeRequested(options) ? 1 : static_cast<uint64_t>(sizeF);
    qx::validateSampleSize(n, 2 * (static_cast<uint64_t>(sizeX) + m) + 1, "Training");
  }
  // The bound is evaluated on an empty map, so the caller's options cannot move it. A sample of
  // exactly this size still passes.
  const uint64_t limit = opt::evaluateBound(option::SGPNumberOfBasePoints.upper(), opt::OptionsMap());
  if (n > limit)
    raiseInapplicable(
        (qv::toolbox::text::classicFormat("The effective training sample size (%1%) exceeds the %2% points limit.") %
         n % limit)
            .str());
  if (sizeX <= 1)
    text +=
        (qv::toolbox::text::classicFormat("\neffective dimensionality of input vector is equal to %1%") % sizeX).str();
  return text;
}

std::string TechniqueGP::check(int64_t sampleSize, int64_t sizeX, int64_t sizeF) const {
  std::string text = checkSampleSize(sampleSize, sizeX, sizeF);
  const uint64_t n = static_cast<uint64_t>(sampleSize);
  const bool exactFit = option::ExactFitRequired.readAndValidate(options);
  // More than 15 outputs or an exact fit select the HDAGP threshold instead of the GP one; 15
  // outputs still use the latter. Reaching the threshold adds a reason to the text but does not
  // refuse the training.
  const unsigned threshold = (sizeF > 15 || exactFit) ? option::MaxSampleSizeForHDAGP.readAndValidate(options)
                                                      : option::MaxSampleSizeForGP.readAndValidate(options);
  if (n >= threshold)
    text +=
        "\ntraining sample size is equal or greater than default threshold value (" + std::to_string(threshold) + ")\n";
  if (option::LinearityRequired.readAndValidate(options)) raiseInapplicable("Linear mode not supported.");
  // An explicit On is needed for the conflict; Auto passes.
  if (autoBool(option::Heteroscedastic, options) == opt::OptionAutoBool::On &&
      option::GPType.readAndValidate(options) == Options::GPType::Mahalanobis)
    raiseWrongOption("Mahalanobis covariance function doesn't support heteroscedasticity.");
  // translateExplicitOptions refuses the robust mode with an exact fit as well, so a training
  // started without this check still raises; the rotations are tested here.
  if (exactFit) {
    if (option::GPLearningMode.readAndValidate(options) == Options::GPLearningMode::Robust)
      raiseWrongOption("The 'exact fit' requirement is incompatible with 'robust' learning mode.");
    if (option::MaxAxisRotations.readAndValidate(options) > 0)
      raiseWrongOption("The 'exact fit' requirement is incompatible with rotation transformations in the input space.");
  }
  return text;
}

std::string TechniqueGP::isTechniqueApplicable(const SampleData& data) const {
  const Sample sample = data.sample();
  opt::OptionsMap effective;
  // effectiveOptions is not const while this method is, hence the cast. The supplementary data is
  // validated against the translated options, not the caller's.
  const_cast<TechniqueGP*>(this)->effectiveOptions(nullptr, sample, effective);
  model::GP::validateTrainingSupplementaryData(data.inputs, data.outputs, data.supplementaryData, effective);
  return check(data.size(), static_cast<int64_t>(data.effectiveInputDimension),
               static_cast<int64_t>(data.effectiveOutputDimension));
}

void TechniqueGP::translateCovarianceSettings(const opt::OptionsMap& in, opt::OptionsMap& out) {
  out["/GP/YMeanValue"] = option::GPMeanValue.readValue(in);
  out[go::CovariancePower.name()] = option::GPPower.readValue(in);
  out[go::InteractionsCardinality.name()] = option::GPInteractionCardinality.readValue(in);
}

void TechniqueGP::translateCovarianceType(const opt::OptionsMap& in, opt::OptionsMap& out) {
  // Auto counts as not heteroscedastic here, the same as Off.
  const bool heteroscedastic = autoBool(option::Heteroscedastic, in) == opt::OptionAutoBool::On;
  const go::GPType type = covarianceType(in, heteroscedastic, go::GPType::Auto);
  out[go::Type.name()] = opt::OptionValue(static_cast<int>(type));
}

void TechniqueGP::translateExplicitOptions(const opt::OptionsMap& in, opt::OptionsMap& out) {
  out[to::Componentwise.name()] = opt::OptionValue(componentwiseModeRequested(in));
  out["/TA/DiscreteVariables"] = categoricalInputVariables(in, nullptr);
  const bool exactFit = option::ExactFitRequired.readAndValidate(in);
  out[to::ExactFitMode.name()] = opt::OptionValue(exactFit);
  out[to::ErrorPredictors.name()] = opt::OptionValue(option::AccuracyEvaluation.readAndValidate(in));
  translateCovarianceSettings(in, out);

  // Auto writes no trend, which leaves the entry to the linear trend switch below, to the presets
  // or to a value already in the map.
  const Options::GPTrendType trendType = option::GPTrendType.readAndValidate(in);
  switch (trendType) {
    case Options::GPTrendType::None:
      out[go::Trend.name()] = opt::OptionValue(static_cast<int>(go::GPTrendType::None));
      break;
    case Options::GPTrendType::Linear:
      out[go::Trend.name()] = opt::OptionValue(static_cast<int>(go::GPTrendType::Linear));
      break;
    case Options::GPTrendType::Quadratic:
      out[go::Trend.name()] = opt::OptionValue(static_cast<int>(go::GPTrendType::PureQuadratic));
      break;
    case Options::GPTrendType::Auto:
      break;
  }
  // The older entry is overwritten when this switch is set, so contradictions must be caught
  // first. On goes with Linear or Auto and gives Linear; Off goes with None or Auto and gives
  // None; the other pairs raise. Auto leaves the trend chosen above.
  const auto linear = autoBool(option::GPLinearTrend, in);
  auto collision = [&](const char* state) {
    raiseWrongOption((qv::toolbox::text::classicFormat("Options collision detected: %1% is turned %2% while %3%=%4%") %
                      option::GPLinearTrend.name() % state % option::GPTrendType.name() %
                      option::GPTrendType.getEnumeratorName(trendType))
                         .str());
  };
  if (linear == opt::OptionAutoBool::Off) {
    if (trendType == Options::GPTrendType::Linear || trendType == Options::GPTrendType::Quadratic) collision("OFF");
    out[go::Trend.name()] = opt::OptionValue(static_cast<int>(go::GPTrendType::None));
  } else if (linear == opt::OptionAutoBool::On) {
    if (trendType == Options::GPTrendType::None || trendType == Options::GPTrendType::Quadratic) collision("ON");
    out[go::Trend.name()] = opt::OptionValue(static_cast<int>(go::GPTrendType::Linear));
  }

  translateCovarianceType(in, out);

  bool robust = false;
  switch (option::GPLearningMode.readAndValidate(in)) {
    case Options::GPLearningMode::Accurate:
      robust = false;
      break;
    case Options::GPLearningMode::Robust:
      if (exactFit) raiseWrongOption("The 'Robust' learning mode is incompatible with the 'Exact Fit' requirement.");
      robust = true;
      break;
    case Options::GPLearningMode::Auto:
      // Without an exact fit, accelerator 3 and above select the robust mode and 1 or 2 the
      // accurate one. An exact fit turns Auto to accurate at any accelerator, where an explicit
      // Robust raises instead.
      robust = !exactFit && option::Accelerator.readAndValidate(in) >= 3;
      break;
  }
  setLearningMode(out, robust);
}

void TechniqueGP::effectiveOptions(const SomeFunction*, const Sample&, opt::OptionsMap& out) {
  // The explicit options go first, because the presets are applied to the map that the translation
  // has already filled. Neither step looks at the initial model or the sample.
  effectiveOptionsFrame(options, out, [](const opt::OptionsMap& given, opt::OptionsMap& translated) {
    translateExplicitOptions(given, translated);
    AccelerationPresets(given, translated).applyGPAcceleration();
  });
}

// The base class is named explicitly: an unqualified call would dispatch to the override below,
// which itself comes back here, and would not end.
SomeFunction* TechniqueGP::trainDriver(const SomeFunction* initialModel, const Sample& sample,
                                       opt::OptionsMap& results) {
  return model::GPTrainDriver::train(initialModel, sample, results);
}

bool TechniqueGP::checkDriverInitialModel(const SomeFunction* initialModel, const Sample& sample, std::string& reason) {
  return model::GPTrainDriver::checkInitialModel(initialModel, sample, reason);
}

SomeFunction* TechniqueGP::train(const SomeFunction* initialModel, const Sample& given, opt::OptionsMap& info) {
  // The values are not used here; reading them makes an invalid setting raise before any work is
  // done.
  option::MaxNestedParallel.readAndValidate(options);
  option::MaxParallel.readAndValidate(options);
  warnIgnoredMemoryLimit(technique_, options, log.get());
  // The frame works on the model inside the wrapper. A null initial model gives a null cast and
  // stays null.
  if (const auto* limited = dynamic_cast<const model::LimitedInputFunction*>(initialModel))
    initialModel = limited->innerModel().get();

  // Must stand before the frame is prepared, so that options return to the caller's values on each
  // way out. guard.saved() hands those original values to the frame and to the rotations.
  ScopedOptionsRestore guard(options, [this] { releaseTranslation(); });
  InitialModelFrame frame;
  prepareInitialModelFrame(*this, options, guard.saved(), initialModel, given, false, frame, log.get(), progress.get());
  if (initialModel && !frame.transformable) raiseWrongOption(cannotUpdate(technique_, frame.transformReason));

  std::unique_ptr<SomeFunction> initial;
  if (initialModel) {
    // Three outcomes follow. A converted model is updated by the driver; without one, a model that
    // keeps its training samples has them merged and is trained anew; anything else is refused.
    initial.reset(frame.encoder->unwrapModel(*frame.transformedInitial));
    if (initial) {
      std::string reason;
      if (!checkDriverInitialModel(initial.get(), frame.sample, reason))
        QV_THROW(ex::InvalidProblem() << ex::ErrMessage(cannotUpdate(technique_, reason)));
    } else if (!dynamic_cast<const model::TrainingSampleExtractor*>(frame.transformedInitial.get())) {
      raiseWrongOption(cannotUpdate(technique_, "incompatible categorical inputs."));
    } else {
      // The new training follows the present options, so a GP trained under conflicting ones is
      // refused here rather than silently replaced.
      const std::string conflicts = initialModelIncompatibility(frame.transformedInitial.get(), options);
      if (!conflicts.empty()) QV_THROW(ex::InvalidProblem() << ex::ErrMessage(conflicts));
      // New categories: the kept points join the sample and the model is trained anew.
      if (log)
        log->log(vex::qx::ILog::Warn, (qv::toolbox::text::classicFormat(
                                           "Updating the initial model with the %1% method can be inefficient because "
                                           "categorical inputs introduce new categories.") %
                                       techniqueName(technique_))
                                          .str()
                                          .c_str());
      // The cast to a reference cannot throw, since the branch above has tested the same object.
      // initial stays null, so the code below trains from scratch on the merged sample.
      frame.sample = mergeInitialModelSample(
          dynamic_cast<const model::TrainingSampleExtractor&>(*frame.transformedInitial), frame.sample, *frame.encoder);
    }
  }

  std::unique_ptr<SomeFunction> model;
  opt::OptionsMap results;
  // A dry run builds a constant from the leading points and skips the driver, even when an initial
  // model is given; results then stays empty.
  if (autoBool(option::DryRun, options) != opt::OptionAutoBool::Off) {
    model.reset(model::GP::createConstantFallback(leadingPoints(frame.sample), options));
  } else {
    // Left empty without a converted model, which tells the rotation training that there is
    // nothing to update. The lambda borrows initial, which outlives the call.
    SampleDriver update;
    if (initial)
      update = [&](const Sample& s, opt::OptionsMap& details) { return trainDriver(initial.get(), s, details); };
    model.reset(trainWithRotations(
        technique_, frame.sample, guard.saved(), log.get(), progress.get(), results,
        [this](const Sample& s, opt::OptionsMap& details) { return trainDriver(nullptr, s, details); }, update));
  }
  // A training that yields no model is reported as an interruption, which keeps the promise that
  // train does not return null.
  if (!model) QV_THROW(ex::InterruptedException() << ex::ErrMessage("Interrupted by user!"));

  // The effective options, then what the driver reports over them, under public names.
  return wrapTrainedModel(std::move(model), *frame.encoder, *frame.transformer, frame.effective, results, info);
}

// Follows the branches of train without training: the frame gets no log and no progress, and no
// sample is merged. A null model is accepted before options is touched.
bool TechniqueGP::checkInitialModel(const SomeFunction* initialModel, const Sample& given, std::string& reason) {
  reason.clear();
  if (!initialModel) return true;
  ScopedOptionsRestore guard(options, [this] { releaseTranslation(); });
  InitialModelFrame frame;
  prepareInitialModelFrame(*this, options, guard.saved(), initialModel, given, false, frame, nullptr, nullptr);
  if (!frame.transformable) {
    reason = cannotUpdate(technique_, frame.transformReason);
    return false;
  }
  std::unique_ptr<SomeFunction> converted(frame.encoder->unwrapModel(*frame.transformedInitial));
  if (converted) return checkDriverInitialModel(converted.get(), frame.sample, reason);
  if (!dynamic_cast<const model::TrainingSampleExtractor*>(frame.transformedInitial.get())) {
    reason = cannotUpdate(technique_, "incompatible categorical inputs.");
    return false;
  }
  // The model would be trained anew on merged points, so the settings of its GP decide: no
  // conflict leaves the reason empty, which means accepted.
  reason = initialModelIncompatibility(frame.transformedInitial.get(), options);
  return reason.empty();
}

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
