// The GP utilities behind the GP train driver: the supplementary-data checks and their
// preprocessing, and the driver's names for the sample utilities and the initial-model
// reuse of the GP trainers.

#include "tarn/gp/training/driver/GPDriverSupport.h"

#include "tarn/common/gpcomponents/GPComponents.h"
#include "tarn/hda/ConstantFunction.h"
#include "tarn/hda/training/ResponseSurfaceTrainer.h"
#include "tarn/model/SampleValidation.h"
#include "tarn/train/framework/ApproximationProblemDefinition.h"
#include "tarn/train/framework/ProgressCallback.h"
#include "tarn/train/framework/TrainingOptions.h"
#include "tarn/gp/training/GPUtilities.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/LocaleFreeNumbers.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <memory>
#include <new>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

namespace ex = qv::toolbox::exception;
namespace go = gp_options;

namespace {
// 2^-52; the merge tolerance of kept samples is 2^-50.
constexpr double kUlp = 2.220446049250313e-16;
}  // namespace

// Works in place on the caller's three objects. Validation comes first, so refused data leaves
// them untouched, and without weights nothing is merged and the answer is false at once.
bool preprocessTrainingSupplementaryData(linalg::Matrix& X, linalg::Matrix& Y, SupplementaryData& data,
                                         const toolbox::options::OptionsMap& options) {
  validateTrainingSupplementaryData(X, Y, data, options);
  if (data.weights.size == 0) return false;
  if (X.rows != Y.rows)
    QV_THROW(ex::WrongDataException() << ex::ErrMessage(
                 (qv::toolbox::text::classicFormat(
                      "The input (X) and output (Y) samples of the learning dataset contain different "
                      "number of vectors: %1% != %2%") %
                  X.rows % Y.rows)
                     .str()));
  // Records a merge or a dropped weight vector, either of which means that the caller's earlier
  // copies no longer match.
  bool changed = false;
  Sample merged;
  // Points, outputs and supplementary data are replaced together, because a merge can change the
  // number of rows and the weights must stay aligned with them.
  if (Sample{X, Y, data}.mergeDuplicatePoints(merged)) {
    X = merged.inputs;
    Y = merged.outputs;
    data = merged.supplementary;
    changed = true;
  }
  // The equality test runs after the merge and so judges the weights that training would really
  // see.
  if (data.weights.size > 0) {
    double lo = data.weights[0], hi = data.weights[0];
    for (int64_t i = 1; i < data.weights.size; ++i) {
      lo = std::min(lo, data.weights[i]);
      hi = std::max(hi, data.weights[i]);
    }
    // The spread is compared with the largest weight, so scaling all the weights does not change
    // the decision. Weights 3, 3, 3 give 0 <= 3 * 2^-52 and are dropped; 1 and 1 + 2^-52 are
    // dropped as well, while 1 and 1 + 2^-51 are kept. A single weight has no spread and is
    // dropped too.
    if (hi * kUlp >= hi - lo) {
      data.weights = linalg::Vector();
      changed = true;
    }
  }
  return changed;
}

Sample stackKeptSamples(const TrainingSampleExtractor& keeper, const GPCalculator* initialCalculator,
                        const Sample& current) {
  Sample kept;
  // Starting from an empty sample lets the first kept sample go through the same call as the later
  // ones; with a count of 0, the empty sample itself goes on to the final stacking.
  for (uint64_t j = 0; j < keeper.trainingSamplesCount(); ++j)
    kept = stackSamples(kept, keeper.trainingSampleData(j), {});
  if (initialCalculator) return stackWithInitialSample(*initialCalculator, kept, current, kUlp * 4.0);
  return stackSamples(kept, current, {});
}

go::GPTrendType resolveDriverTrendType(const toolbox::options::OptionsMap& options,
                                       const GPCalculator* initialCalculator) {
  return resolveTrendType(options, initialCalculator);
}

bool prepareWeightsEstimation(const toolbox::options::OptionsMap& options,
                              toolbox::options::OptionsMap& estimationOptions) {
  return makeWeightsEstimationOptions(options, estimationOptions);
}

// The conversion gets a copy, so whatever it writes there does not reach the caller's weights,
// which the driver still needs for the weighted training.
bool weightsMatter(const SomeFunction& estimate, const SupplementaryData& data) {
  SupplementaryData copy = data;
  return weightsToNoiseVariance(estimate, copy);
}

std::vector<std::string> initialCalculatorReasons(const toolbox::options::OptionsMap& options,
                                                  const GPCalculator& calculator,
                                                  toolbox::options::OptionsMap& fixedOptions) {
  return checkInitialModelCompatibility(options, calculator, fixedOptions);
}

// Seventeen significant digits are enough for a double to be read back unchanged, so a continued
// training starts from the same parameters. The values 0.5 and 2 give "[0.5,2]", and an empty
// vector gives "[]".
std::string hyperParametersText(const GPCalculator& calculator) {
  const linalg::Vector& theta = calculator.covarianceParameters.inputwiseParameters;
  std::string text = "[";
  for (int64_t i = 0; i < theta.size; ++i) text += (i ? "," : "") + toolbox::text::formatG(theta[i], 17);
  return text + "]";
}

void validateTrainingSupplementaryData(const linalg::Matrix& X, const linalg::Matrix& Y, const SupplementaryData& data,
                                       const toolbox::options::OptionsMap& options) {
  std::string reasons;
  if (!validateSupplementaryData(X, Y, data, reasons, false))
    QV_THROW(ex::WrongDataException() << ex::ErrMessage(reasons));
  // A matrix with no rows or no columns counts as no noise information.
  const bool noise = data.outputNoiseVariance.rows > 0 && data.outputNoiseVariance.cols > 0;
  const bool weights = data.weights.size > 0;
  if (noise && weights)
    QV_THROW(ex::WrongDataException() << ex::ErrMessage(
                 "The supplementary data given contains both output noise variance and points weights. Please "
                 "specify either weights or output noise variance."));
  // The exact-fit option is read only when there is noise or weights. The check above has ruled
  // out both together, so the message can name the one that is present.
  if ((noise || weights) && training_options::ExactFitMode.readAndValidate(options))
    QV_THROW(ex::WrongOptionException() << ex::ErrMessage(
                 std::string("The 'exact fit' requirement is incompatible with ") +
                 (noise ? "output noise variance" : "points weights") + " information."));
}

SomeFunction* createConstantFallback(const Sample& sample, const toolbox::options::OptionsMap& options) {
  return createConstantModel(sample, options, 0);
}

// A null model and a model without GP parts, such as a response surface, are not degenerate. The
// fallback relies on the latter when it tests its own surface.
bool isDegenerateModel(const SomeFunction* model) {
  if (!model) return false;
  if (dynamic_cast<const HDA2::ConstantFunction*>(model)) return true;
  const auto parts = extractGPCalculators(model);
  if (parts.empty()) return false;
  for (const auto& part : parts) {
    const GPCalculator* c = part.first.get();
    // Parts without a calculator do not decide the answer; one calculator with a trend or a
    // nonzero posterior weight is enough to make the whole model non-degenerate.
    if (!c) continue;
    if (c->trendFunction) return false;
    const linalg::Matrix& alpha = c->posteriorAlpha;
    // An empty matrix runs through no iteration and so counts like one that is all zeros.
    for (int64_t i = 0; i < alpha.rows; ++i)
      for (int64_t j = 0; j < alpha.cols; ++j)
        if (alpha(i, j) != 0) return false;
  }
  return true;
}

namespace {

// Whether some column takes two values at points of positive weight (every point without
// weights).
bool varies(const linalg::Matrix& values, const linalg::Vector& weights) {
  // Values are compared exactly, column by column, and the first difference ends the search. The
  // column 4, 4, 7 with weights 1, 1, 0 does not vary, because its last row is skipped. An empty
  // matrix does not vary either.
  for (int64_t j = 0; j < values.cols; ++j) {
    // The reference value comes from the first row that counts, which need not be row 0 when
    // leading weights are zero.
    bool seen = false;
    double first = 0;
    for (int64_t i = 0; i < values.rows; ++i) {
      if (weights.size > 0 && !(weights[i] > 0)) continue;
      if (!seen) {
        first = values(i, j);
        seen = true;
      } else if (values(i, j) != first) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

// A null result tells the driver to keep the GP it already has, so ordinary failures are not
// reported as errors.
SomeFunction* degenerateModelFallback(gp_options::GPTrendType trend, const Sample& sample,
                                      const toolbox::options::OptionsMap& options,
                                      const std::shared_ptr<ProgressCallback>& callback,
                                      const std::shared_ptr<boost::random::mt19937>& generator) {
  namespace opt = toolbox::options;
  const bool linear = trend == gp_options::GPTrendType::Linear;
  if (!linear && trend != gp_options::GPTrendType::PureQuadratic) return nullptr;
  // Tested before anything is logged, so no warning announces a surface that is not attempted.
  if (!varies(sample.inputs, sample.supplementary.weights) || !varies(sample.outputs, sample.supplementary.weights))
    return nullptr;
  try {
    vex::qx::ILog* log = callback ? callback->rootLog() : nullptr;
    const std::string kind = linear ? "Linear" : "PureQuadratic";
    const std::string warning = "Using " + kind + " RSM model because GP model with " + kind + " trend is degenerated.";
    // Logged ahead of the training, so that the warning is the first line of the fallback, as its
    // test expects.
    if (log) log->log(vex::qx::ILog::Warn, warning.c_str());
    // The overrides go into a copy: the caller's options stay as they are, and settings not
    // overridden here still apply to the surface.
    opt::OptionsMap settings = options;
    settings["/HDA/ErrorPredictors"] = opt::OptionValue(false);
    settings["/RSM/CategoricalVariables"] = opt::OptionValue(std::string("[]"));
    settings["/RSM/SurfaceType"] = opt::OptionValue(std::string(linear ? "linear" : "purequadratic"));
    settings["/RSM/FeatureSelection"] = opt::OptionValue(std::string("LS"));
    settings["/RSM/Normalization"] = opt::OptionValue(std::string("None"));
    ApproximationProblemDefinition problem(unsplitDataset(sample), settings, generator, callback, nullptr);
    std::unique_ptr<SomeFunction> surface(HDA2::trainResponseSurfaceModel(problem));
    // Replacing one degenerate model with another would gain nothing; the unique_ptr frees the
    // rejected surface.
    if (!surface || isDegenerateModel(surface.get())) return nullptr;
    return surface.release();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const ex::OutOfMemoryException&) {
    throw;
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
