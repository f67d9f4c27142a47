/*
 * Trains Gaussian process models and wraps them as functions. create picks a factory for the
 * covariance type, lets prepareForTrain normalize the sample and set up noise, trend and input
 * levels, then calls train, which fits the parameters and computes the posterior. A factory is
 * itself a calculator: the work fills its inherited fields in place, and createCalculator copies
 * that part out. Inputs are held with points in rows, outputs with points in columns. Samples with
 * nothing to fit end in a constant model, and a noise model is trained by a second factory inside
 * the first.
 */
#include "tarn/gp/training/GPFactory.h"
#include "tarn/gp/training/GPMahalFactory.h"
#include "tarn/gp/training/VariationalGPFactory.h"

#include "core/ILog.h"
#include "linalg/Kernels.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/common/output/OutputTransformationWrapper.h"
#include "tarn/common/training/DatasetSplitter.h"
#include "tarn/gp/GPFunction.h"
#include "tarn/gp/LinearTrendFunction.h"
#include "tarn/gp/training/DataPreparation.h"
#include "tarn/gp/training/GPUtilities.h"
#include "tarn/gp/training/LikelihoodEvaluator.h"
#include "tarn/gp/training/MultiStart.h"
#include "tarn/gp/training/NoiseVariance.h"
#include "tarn/train/framework/ApproximationProblemDefinition.h"
#include "tarn/train/framework/GPOptions.h"
#include "tarn/train/framework/ProgressCallback.h"
#include "tarn/train/framework/TrainingOptions.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/options/OptionSparseVector.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <cmath>
#include <limits>
#include <utility>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

namespace {

namespace ex = ::qv::toolbox::exception;
namespace go = gp_options;
using linalg::Matrix;
using linalg::Vector;

[[noreturn]] void wrongArgument(const std::string& message) {
  QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(message));
}

Matrix transposedCopy(const Matrix& m) {
  Matrix t;
  linalg::transpose(m, t);
  return t;
}

}  // namespace

// Repackages the data a calculator already holds. trainValues has one row per output, hence
// outputsTransposed, and both normalized flags stop prepareForTrain from scaling the data a second
// time. The trend and the flag for normalized noise keep their defaults, so a caller that needs
// them must set them.
GPFactoryBase::LearningSample GPFactoryBase::LearningSample::normalizedOf(const GPCalculator& c,
                                                                          const linalg::Matrix& noise) {
  LearningSample s;
  s.inputs = c.trainPoints;
  s.inputsNormalized = true;
  s.inputNormalizer = c.inputNormalizer;
  s.outputs = c.trainValues;
  s.outputsTransposed = true;
  s.outputsNormalized = true;
  s.outputNormalizer = c.outputNormalizer;
  s.outputNoiseVariance = noise;
  return s;
}

// Only the addresses of options and dataset are kept, so both must outlive the factory and its
// copies. A null callback is replaced by an empty one.
GPFactoryBase::GPFactoryBase(CovarianceFunctionType type, const toolbox::options::OptionsMap& options,
                             const std::shared_ptr<ProgressCallback>& callback, const SplittedDataset& dataset)
    : GPCalculator(type),
      options_(&options),
      progressCallback_(callback ? callback : std::make_shared<ProgressCallback>(nullptr, nullptr)),
      dataset_(&dataset),
      defaultLogLevel_(go::DefaultLoggingLevel.readAndValidate(options)),
      warningsLogLevel_(go::WarningsLevel.readAndValidate(options)),
      exactFit_(training_options::ExactFitMode.readAndValidate(options)),
      matrixCache_(std::make_shared<linalg::MatrixCache>()) {}

// The copy points to the same options and dataset and shares the callback and the matrix cache
// with its source, so it is bound by the same lifetimes.
GPFactoryBase::GPFactoryBase(const GPFactoryBase& source)
    : GPCalculator(source),
      options_(source.options_),
      progressCallback_(source.progressCallback_),
      dataset_(source.dataset_),
      defaultLogLevel_(source.defaultLogLevel_),
      warningsLogLevel_(source.warningsLogLevel_),
      exactFit_(source.exactFit_),
      trendCovariance_(source.trendCovariance_),
      auxiliaryParameters_(source.auxiliaryParameters_),
      matrixCache_(source.matrixCache_),
      inputLevels_(source.inputLevels_),
      likelihoodExtension_(source.likelihoodExtension_) {}

GPFactoryBase::~GPFactoryBase() = default;

// Without a root log the message is dropped silently.
void GPFactoryBase::log(int32_t level, const std::string& text) const {
  vex::qx::ILog* sink = progressCallback_ ? progressCallback_->rootLog() : nullptr;
  if (sink) sink->log(static_cast<vex::qx::ILog::ELogLevel>(level), text.c_str());
}

// Variational, Auto and Wlp all end in Wlp, in line with the covariance createGPFactory passes for
// them when it builds a GPFactory.
GPCalculator::CovarianceFunctionType GPFactoryBase::readCovarianceFunctionType(
    const toolbox::options::OptionsMap& options) {
  switch (go::Type.readAndValidate(options)) {
    case go::GPType::Mahalanobis:
      return Mahalanobis;
    case go::GPType::Additive:
      return Additive;
    case go::GPType::Periodic:
      return Periodic;
    default:
      return Wlp;
  }
}

// The caller owns the returned factory, which keeps the addresses of options and dataset. A
// variational request falls back to the plain Wlp factory, with a warning, when the noise variance
// is given, since there is then no noise left to estimate.
GPFactoryBase* GPFactoryBase::createGPFactory(const toolbox::options::OptionsMap& options,
                                              const std::shared_ptr<ProgressCallback>& callback,
                                              const SplittedDataset& dataset, bool noiseVarianceKnown) {
  const go::GPType type = go::Type.readAndValidate(options);
  switch (type) {
    case go::GPType::Mahalanobis:
      return new GPMahalFactory(options, callback, dataset);
    case go::GPType::Variational:
      if (noiseVarianceKnown) {
        vex::qx::ILog* sink = callback ? callback->rootLog() : nullptr;
        if (sink)
          sink->log(vex::qx::ILog::Warn,
                    "Heteroscedasticity won't be estimated because noise variance is already known.");
        return new GPFactory(Wlp, options, callback, dataset);
      }
      return new VariationalGPFactory(options, callback, dataset);
    case go::GPType::Additive:
      return new GPFactory(Additive, options, callback, dataset);
    case go::GPType::Periodic:
      return new GPFactory(Periodic, options, callback, dataset);
    case go::GPType::Wlp:
    case go::GPType::Auto:
      return new GPFactory(Wlp, options, callback, dataset);
  }
  QV_THROW(ex::UnknownEnumerator() << ex::ErrorText<ex::TagName>("covariance function"));
}

// Runs the whole training for one sample. The shortcuts come in a fixed order: a single point
// first, then no usable output, then no usable input. For one point or constant inputs a given
// trend is returned as a clone, while constant outputs give a constant model even when there is a
// trend. The caller owns the result.
SomeFunction* GPFactoryBase::create(const Sample& sample, std::shared_ptr<SomeFunction> trend,
                                    const toolbox::options::OptionsMap& options,
                                    const std::shared_ptr<ProgressCallback>& callback) {
  const Matrix& X = sample.inputs;
  const Matrix& Y = sample.outputs;
  if (X.rows != Y.rows) wrongArgument(countMismatchMessage(X.rows, Y.rows));
  vex::qx::ILog* sink = callback ? callback->rootLog() : nullptr;
  auto warn = [&](const char* text) {
    if (sink) sink->log(vex::qx::ILog::Warn, text);
  };
  if (X.rows == 1) {
    warn(
        "Train dataset contains one point only. Constant model will be created and approximation accuracy wouldn't "
        "be evaluated");
    if (trend) return trend->clone();
    return GP::createConstantModel(sample, options, 0);
  }
  if (sink) sink->log(go::DefaultLoggingLevel.readAndValidate(options), "Preparing GP data...");

  LearningSample learning;
  learning.inputs = X;
  learning.outputs = Y;
  learning.outputNoiseVariance = sample.supplementary.outputNoiseVariance;
  learning.trend = trend;
  const Vector& weights = sample.supplementary.weights;
  // Weighted means and scales have to be built here, because the learning sample carries no
  // weights and prepareForTrain could not take them into account. The output normalizer is left
  // unset when outputs are not to be normalized, which leads prepareForTrain to the identity.
  if (weights.size > 0) {
    learning.inputNormalizer.reset(
        StdDataNormalizer::create(X, weights, inputMeanOption(options), linalg::IndexVector()));
    if (!go::DontNormalizeOutput.readAndValidate(options))
      learning.outputNormalizer.reset(
          StdDataNormalizer::create(Y, weights, outputMeanOption(options), linalg::IndexVector()));
  }
  // The factory keeps the address of this dataset, so it is declared before the factory and
  // destroyed after it.
  const SplittedDataset dataset = unsplitDataset(sample);
  const Matrix& noise = sample.supplementary.outputNoiseVariance;
  const bool noiseVarianceKnown = noise.rows > 0 && noise.cols > 0;
  std::unique_ptr<GPFactoryBase> factory(createGPFactory(options, callback, dataset, noiseVarianceKnown));
  factory->prepareForTrain(learning);
  // The counts of used columns depend on the normalizers, so they can be asked for only after
  // prepareForTrain.
  if (factory->usedOutputs() == 0) {
    warn(
        "All output columns are constants. Constant model will be created and approximation accuracy wouldn't be "
        "evaluated");
    return GP::createConstantModel(sample, options, 0);
  }
  if (factory->usedInputs() == 0) {
    if (trend) return trend->clone();
    warn(
        "All input columns are constants. Constant model will be created and approximation accuracy wouldn't be "
        "evaluated");
    return GP::createConstantModel(sample, options, 0);
  }
  warnConstantOutputs(options, *factory->outputNormalizer, sink);
  factory->train("GP");
  std::shared_ptr<GPCalculator> calculator(factory->createCalculator());
  // train can itself give up and call createConstantModel(true), which sets the output deviations
  // to zero, so the outputs are counted once more before the calculator is wrapped.
  if (calculator->usedOutputs() == 0) return GP::createConstantModel(sample, options, 0);
  return trainedFunction(calculator, options, callback);
}

// A stop request costs only the error prediction; the trained model is still returned. The
// callback is asked only if error prediction was requested.
SomeFunction* trainedFunction(const std::shared_ptr<GPCalculator>& calculator,
                              const toolbox::options::OptionsMap& options,
                              const std::shared_ptr<ProgressCallback>& callback) {
  bool withErrorPrediction = training_options::ErrorPredictors.readAndValidate(options);
  if (withErrorPrediction && callback && !callback->watch(true)) {
    withErrorPrediction = false;
    if (vex::qx::ILog* sink = callback->rootLog())
      sink->log(vex::qx::ILog::Warn,
                "Training was stopped before the accuracy evaluation was prepared: the model has none");
  }
  return GPFunction::create(calculator, withErrorPrediction);
}

// Fills the training state, and the order matters. The normalizers come first because the points
// and values are scaled with them. The noise step checks its shape against those values and
// settles exactFit_, which the check for ambiguous points then reads. The trend comes after the
// points because its regressors are computed from them. A failed check throws and leaves the
// factory partly filled.
void GPFactoryBase::prepareForTrain(const LearningSample& s) {
  const auto& o = *options_;
  inputNormalizer = createDataNormalizer(s.inputNormalizer, s.inputs, s.inputsTransposed, inputMeanOption(o));
  if (!s.inputsNormalized)
    applyNormalization(*inputNormalizer, s.inputs, s.inputsTransposed, trainPoints, false, linalg::IndexVector());
  else
    trainPoints = s.inputsTransposed ? transposedCopy(s.inputs) : s.inputs;

  // With this option the values are only copied into the layout with points in columns, never
  // scaled, and without a given normalizer an identity one of the same output count stands in.
  const bool dontNormalize = go::DontNormalizeOutput.readAndValidate(o);
  const int64_t outputCount = s.outputsTransposed ? s.outputs.rows : s.outputs.cols;
  if (dontNormalize && !s.outputNormalizer)
    outputNormalizer.reset(StdDataNormalizer::identity(outputCount));
  else
    outputNormalizer = createDataNormalizer(s.outputNormalizer, s.outputs, s.outputsTransposed, outputMeanOption(o));
  if (!s.outputsNormalized && !dontNormalize)
    applyNormalization(*outputNormalizer, s.outputs, s.outputsTransposed, trainValues, true, linalg::IndexVector());
  else
    trainValues = s.outputsTransposed ? s.outputs : transposedCopy(s.outputs);

  if (trainPoints.rows != trainValues.cols) wrongArgument(countMismatchMessage(trainPoints.rows, trainValues.cols));
  // Inputs that arrive already normalized must hold the kept components only. With 5 inputs of
  // which 1 is constant, a matrix of 4 columns passes and one of 5 is refused.
  if (trainPoints.cols != inputNormalizer->usedSize())
    wrongArgument((qv::toolbox::text::classicFormat("Unconformed input dataset dimensionality: %1% != %2%") %
                   inputNormalizer->usedSize() % trainPoints.cols)
                      .str());
  if (trainValues.rows != outputNormalizer->usedSize())
    wrongArgument((qv::toolbox::text::classicFormat("Unconformed output dataset dimensionality: %1% != %2%") %
                   outputNormalizer->usedSize() % trainValues.rows)
                      .str());
  if (trainPoints.rows < 2)
    wrongArgument((qv::toolbox::text::classicFormat("The number of vectors (%d) in the dataset given is too small") %
                   trainPoints.rows)
                      .str());

  assignOutputNoiseVariance(s.outputNoiseVariance, s.noiseVarianceNormalized);
  // exactFit_ is read here rather than the option, because known noise may just have switched
  // interpolation off, and then ambiguous points are no obstacle.
  if (exactFit_) {
    const double dx = go::DistinguishableDistanceX.readAndValidate(o);
    const double dy = go::DistinguishableDistanceY.readAndValidate(o);
    if (hasAmbiguousPoints(trainPoints, false, dx, trainValues, true, dy))
      wrongArgument("Train dataset contains ambiguous points");
  }
  assignHDA(s.trend);
  countInputLevels();
}

// Accepts two layouts. Normalized noise matches trainValues, one row per used output; raw noise
// has one row per point and one column for every output, constant ones included. For 100 points
// and 3 outputs, 2 of them used, that is 2-by-100 against 100-by-3. Each branch sets both
// exactFit_ and knownNoiseVariance, so a repeated call leaves nothing from the previous noise.
void GPFactoryBase::assignOutputNoiseVariance(Matrix noise, bool normalized) {
  const auto& o = *options_;
  const bool exactFitOption = training_options::ExactFitMode.readAndValidate(o);
  if (noise.rows > 0 && noise.cols > 0) {
    if (normalized) {
      if (noise.rows != trainValues.rows || noise.cols != trainValues.cols)
        wrongArgument((qv::toolbox::text::classicFormat(
                           "Invalid dimensionality of the normalized output noise variance matrix (%1%-by-%2%)") %
                       noise.rows % noise.cols)
                          .str());
      knownNoiseVariance = noise;
      exactFit_ = exactFitOption;
    } else {
      if (noise.rows != trainPoints.rows || noise.cols != outputNormalizer->size())
        wrongArgument((qv::toolbox::text::classicFormat(
                           "Invalid dimensionality of the output noise variance matrix (%1%-by-%2%)") %
                       noise.rows % noise.cols)
                          .str());
      Matrix normalizedNoise;
      // A false return is treated as if no noise had been given: the matrix is dropped and the
      // interpolation option applies again. Otherwise interpolation is turned off, since a model
      // cannot pass through values that are known to be noisy.
      if (normalizeNoiseVariance(*outputNormalizer, noise, false, normalizedNoise, true, linalg::IndexVector())) {
        if (exactFitOption)
          log(warningsLogLevel_, "Interpolation mode has been turned off because non-zero output noise variance given");
        exactFit_ = false;
        knownNoiseVariance = normalizedNoise;
      } else {
        exactFit_ = exactFitOption;
        knownNoiseVariance = Matrix();
      }
    }
  } else {
    exactFit_ = exactFitOption;
    knownNoiseVariance = Matrix();
  }
  maxKnownNoiseVariance = rowwiseNanMax(knownNoiseVariance);
}

// All trend fields are reset first, so the early returns leave a state without trend. A given
// model takes precedence over the Trend option: if no regressors can be extracted from it, the
// option is not consulted and there is no trend.
void GPFactoryBase::assignHDA(std::shared_ptr<SomeFunction> hda) {
  trendFunction.reset();
  trainTrendRegressors = Matrix();
  trendCovarianceScale = 1.0;
  trendCovariance_ = Matrix();
  if (hda) {
    // The regressors of the given model become the trend.
    trendFunction.reset(extractLinearFunctionsCollection(*hda));
    if (!trendFunction) return;
  } else {
    switch (go::Trend.readAndValidate(*options_)) {
      case go::GPTrendType::Linear:
        trendFunction.reset(LinearTrendFunction::create(
            inputNormalizer, LinearTrendFunction::kConstantTerm | LinearTrendFunction::kLinearTerms));
        break;
      case go::GPTrendType::PureQuadratic:
        trendFunction.reset(LinearTrendFunction::create(inputNormalizer, LinearTrendFunction::kConstantTerm |
                                                                             LinearTrendFunction::kLinearTerms |
                                                                             LinearTrendFunction::kSquaredTerms));
        break;
      default:
        return;
    }
  }
  calculateTrainTrendRegressors(trainTrendRegressors);
  calculateTrendCovariance(trendCovariance_);
  // Finds the element of largest magnitude, by which the covariance is divided so that no entry
  // exceeds 1 in size. With a largest element of 8, an entry of 2 becomes 0.25 and
  // trendCovarianceScale becomes 0.125, so dividing by the scale gives the original entry back.
  double largest = 0.0;
  const int64_t n = trendCovariance_.rows;
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j < trendCovariance_.cols; ++j)
      if (std::abs(trendCovariance_(i, j)) > std::abs(largest)) largest = trendCovariance_(i, j);
  // Guards the division below: a covariance that is empty or smaller than about 2.2e-16 throughout
  // has no usable scale, and the trend function is dropped.
  if (n == 0 || std::abs(largest) < std::numeric_limits<double>::epsilon()) {
    trendFunction.reset();
    return;
  }
  trendCovarianceScale = 1.0 / largest;
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j < trendCovariance_.cols; ++j) trendCovariance_(i, j) /= largest;
}

// Levels are counted once per factory, and a copy inherits them, so preparing again does not
// refresh the counts. Outside the robust mode alpha is 0, which skips the merging and gives the
// plain number of distinct values. In robust mode merging stops at 2d + 3 levels, 9 for three
// inputs.
void GPFactoryBase::countInputLevels() {
  if (inputLevels_.size > 0) return;
  const bool robust = go::LearningMode.readAndValidate(*options_) == go::GPLearningMode::Robust;
  const int64_t d = trainPoints.cols;
  inputLevels_ = linalg::IndexVector(d);
  Vector work;
  for (int64_t i = 0; i < d; ++i)
    inputLevels_[i] = effectiveLevelCount(trainPoints.col(i), 2 * d + 3, robust ? 0.05 : 0.0, work);
}

// Copies only the GPCalculator part, so the result does not carry the factory's pointers to
// options and dataset. The caller owns it.
GPCalculator* GPFactoryBase::createCalculator() const { return new GPCalculator(*this); }

// Strips the factory down to its normalizers. train passes false when no output is in use, as
// there is no scale left to clear, and true when the outputs vary but cannot be modelled.
void GPFactoryBase::createConstantModel(bool resetOutputScale) {
  // Without deviations every prediction denormalizes to the mean of the training outputs.
  if (resetOutputScale && outputNormalizer && outputNormalizer->usedSize() > 0)
    outputNormalizer.reset(
        StdDataNormalizer::fromStatistics(outputNormalizer->mean(), Vector(outputNormalizer->size(), 0.0)));
  log(defaultLogLevel_, "Pure constant model created");
  auxiliaryParameters_.clear();
  trendFunction.reset();
  trainTrendRegressors = Matrix();
  trendCovariance_ = Matrix();
  covarianceParameters = CovarianceFunctionParameters();
  posteriorAlpha = Matrix();
  trainPoints = Matrix();
  trainValues = Matrix();
  posteriorL.clear();
  knownNoiseVariance = Matrix();
  maxKnownNoiseVariance = Vector();
  noiseModel.reset();
  // Any comparison with NaN is false, so createCalculatorForParameters cannot take new parameters
  // for a constant model.
  negativeLogLikelihood = std::numeric_limits<double>::quiet_NaN();
}

bool GPFactoryBase::useApproximateInversion() const { return evaluator().useApproximateInversion(); }

// Takes the trend covariance, the extension and exactFit_ as they stand now, so it belongs after
// prepareForTrain. The cache is passed as a raw pointer: the evaluator must not outlive the
// factories that share it.
LikelihoodEvaluator GPFactoryBase::evaluator() const {
  LikelihoodEvaluator e(*this, *options_, progressCallback_, matrixCache_.get(), exactFit_);
  e.trendCovariance = trendCovariance_;
  e.extension = likelihoodExtension_;
  return e;
}

// The auxiliary blocks are cleared first, otherwise a block absent from the new parameters would
// survive from the old ones.
void GPFactoryBase::adoptParameters(const TrainCovarianceFunctionParameters& parameters) {
  covarianceParameters = parameters;
  auxiliaryParameters_.clear();
  for (const auto& block : parameters.auxiliaryParameters) auxiliaryParameters_[block.first] = block.second;
}

// Models the noise variance over the inputs with a nested factory. Returns null if there are no
// targets, and a constant model if there is a single point or no usable input or output. Targets
// have one row per output. The caller owns the result.
SomeFunction* GPFactoryBase::createNoiseVarianceModel() const {
  TrainCovarianceFunctionParameters parameters(covarianceParameters);
  Matrix inputs, targets;
  prepareNoiseVarianceSample(*this, parameters, inputs, targets);
  if (targets.rows == 0 || targets.cols == 0) return nullptr;
  // The constant model of the targets' means, over points at the mean input: for a variance
  // given at one point, or a noise sample the GP cannot be trained on.
  const auto constantNoise = [&] {
    // The points are laid out in rows and in original units: the inputs have the full size of the
    // normalizer, not only its used components, and all sit at the mean.
    Sample points;
    points.inputs = Matrix(targets.cols, inputNormalizer->size());
    points.outputs = Matrix(targets.cols, targets.rows);
    for (int64_t i = 0; i < targets.cols; ++i) {
      for (int64_t j = 0; j < inputNormalizer->size(); ++j) points.inputs(i, j) = inputNormalizer->mean()[j];
      for (int64_t k = 0; k < targets.rows; ++k) points.outputs(i, k) = targets(k, i);
    }
    return GP::createConstantModel(points, toolbox::options::OptionsMap(), 0);
  };
  if (targets.cols == 1) return constantNoise();

  // The nested training starts from empty options and takes over just the optimization target,
  // translated from its enumerator to the option's text. Settings such as the covariance type or
  // the trend are not inherited, and exact fit is off so that the noise is smoothed rather than
  // interpolated.
  toolbox::options::OptionsMap noiseOptions;
  noiseOptions[go::DefaultLoggingLevel.name()] = std::string("debug");
  noiseOptions[training_options::ExactFitMode.name()] = std::string("false");
  const go::GPOptimizationTarget target = effectiveOptimizationTarget(*options_);
  for (const auto& enumerator : go::OptimizationTarget.enumerators())
    if (enumerator.first == target) noiseOptions[go::OptimizationTarget.name()] = std::string(enumerator.second);
  noiseOptions[go::InduceFinalLOOCVTest.name()] = std::string("true");

  log(defaultLogLevel_, "Creating GP model of the noise variance...");
  LearningSample sample;
  // The inputs are already scaled by this factory's normalizer and are flagged so; the targets are
  // not, so the nested factory normalizes them itself.
  sample.inputs = inputs;
  sample.inputsNormalized = true;
  sample.inputNormalizer = inputNormalizer;
  sample.outputs = targets;
  sample.outputsTransposed = true;
  auto callback =
      std::make_shared<ProgressCallback>(progressCallback_ ? progressCallback_->rootLog() : nullptr, nullptr);
  // Like noiseOptions, this must be declared before the factory, which keeps its address.
  const SplittedDataset empty;
  std::unique_ptr<GPFactoryBase> factory(createGPFactory(noiseOptions, callback, empty, false));
  factory->prepareForTrain(sample);
  if (factory->usedOutputs() == 0 || factory->usedInputs() == 0) return constantNoise();
  factory->train("GP noise");
  std::shared_ptr<GPCalculator> calculator(factory->createCalculator());
  return GPFunction::create(calculator, false);
}

// Completes a model once its parameters are set. The noise model is built while knownNoiseVariance
// is still in place; without such a model the known noise is dropped and its maxima are recomputed
// to match. Old Cholesky factors are cleared before the posterior is calculated from the new
// state.
void GPFactoryBase::finalizePosterior() {
  noiseModel.reset(createNoiseVarianceModel());
  if (!noiseModel) knownNoiseVariance = Matrix();
  maxKnownNoiseVariance = rowwiseNanMax(knownNoiseVariance);
  // A NaN would spread through later arithmetic, so an output without a usable maximum counts as
  // having zero noise.
  for (int64_t k = 0; k < maxKnownNoiseVariance.size; ++k)
    if (std::isnan(maxKnownNoiseVariance[k])) maxKnownNoiseVariance[k] = 0.0;
  posteriorL.clear();
  calculatePosteriorAlpha();
}

// Sets the parts of the covariance that options fix before training: the interaction cardinalities
// for Additive and the power. Types other than Additive, Wlp and Periodic are refused.
GPFactory::GPFactory(CovarianceFunctionType type, const toolbox::options::OptionsMap& options,
                     const std::shared_ptr<ProgressCallback>& callback, const SplittedDataset& dataset)
    : GPFactoryBase(type, options, callback, dataset) {
  if (type == Additive) {
    const auto& option = go::InteractionsCardinality;
    const std::vector<unsigned int> list = option.parse(option.effectiveText(options));
    covarianceParameters.interactionCardinalities = linalg::IndexVector(static_cast<int64_t>(list.size()));
    for (std::size_t i = 0; i < list.size(); ++i)
      covarianceParameters.interactionCardinalities[static_cast<int64_t>(i)] = list[i];
  } else if (type != Wlp && type != Periodic) {
    wrongArgument("Unsupported covariance function type");
  }
  const go::GPType kind = go::Type.readAndValidate(options);
  if (kind == go::GPType::Mahalanobis || kind == go::GPType::Periodic) {
    covarianceParameters.power = 2.0;
  } else {
    go::CovariancePower.validate(options);
    const double power = go::CovariancePower._readAndValidate(go::CovariancePower.readValue(options));
    // A NaN power means 2, the same value that Mahalanobis and Periodic get without reading the
    // option.
    covarianceParameters.power = std::isnan(power) ? 2.0 : power;
  }
}

// Needs a prepared factory. The parameters are adopted before finalizePosterior, because both the
// noise model and the posterior are built from them.
void GPFactory::train(const std::string& name) {
  if (usedOutputs() == 0) return createConstantModel(false);
  if (usedInputs() == 0) return createConstantModel(true);
  const LikelihoodEvaluator e = evaluator();
  const MultiStartResult result = trainMultiStart(e, covarianceParameters, name, &inputLevels_);
  if (result.constantModel) return createConstantModel(true);
  adoptParameters(result.parameters);
  negativeLogLikelihood = result.likelihood;
  finalizePosterior();
}

// Works on a copy, so this factory's parameters and posterior stay as they are. New parameters are
// adopted only if their negative log likelihood is finite and strictly lower: against a current
// 12.5, a candidate at 12.4 is taken, while 12.5 or NaN is not. With null parameters, or after a
// rejection, the posterior is computed for the current ones.
GPCalculator* GPFactory::createCalculatorForParameters(const TrainCovarianceFunctionParameters* parameters) const {
  GPFactory working(static_cast<const GPFactoryBase&>(*this));
  if (parameters) {
    const double likelihood = evaluator().computeModelLikelihood(*parameters, nullptr, nullptr, nullptr);
    if (std::isfinite(likelihood) && likelihood < negativeLogLikelihood) {
      working.negativeLogLikelihood = likelihood;
      working.adoptParameters(*parameters);
    }
  }
  working.finalizePosterior();
  return working.createCalculator();
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
