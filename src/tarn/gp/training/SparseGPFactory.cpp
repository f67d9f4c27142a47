/*
 * Splits a sample into base and extra points, trains an ordinary Gaussian process on the base
 * points and takes its parameters into the sparse model. Preparation comes first: it picks the
 * base set, stores the normalized sample in a permuted order with the base points in front, and
 * exchanges points to avoid constant columns. Later steps rely on pivot, which maps a position in
 * that order to a sample row. One entry point returns a finished function or a constant model; the
 * other returns the trained factory or throws.
 */
#include "tarn/gp/training/SparseGPFactory.h"

#include "core/ILog.h"
#include "linalg/Kernels.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/common/output/OutputTransformationWrapper.h"
#include "tarn/common/training/DatasetSplitter.h"
#include "tarn/common/training/SubsampleSelection.h"
#include "tarn/gp/GPFunction.h"
#include "tarn/gp/training/DataPreparation.h"
#include "tarn/gp/training/GPFactory.h"
#include "tarn/gp/training/GPUtilities.h"
#include "tarn/gp/training/NoiseVariance.h"
#include "tarn/model/Random.h"
#include "tarn/train/framework/ApproximationProblemDefinition.h"
#include "tarn/train/framework/GPOptions.h"
#include "tarn/train/framework/ProgressCallback.h"
#include "tarn/train/framework/TrainingOptions.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/options/OptionSparseVector.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

namespace {

namespace ex = ::qv::toolbox::exception;
namespace go = gp_options;
using linalg::IndexVector;
using linalg::Matrix;
using linalg::Vector;

constexpr double kEpsilon = 2.220446049250313e-16;

[[noreturn]] void wrongArgument(const std::string& message) {
  QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(message));
}

bool hasCells(const Matrix& m) { return m.rows > 0 && m.cols > 0; }

vex::qx::ILog* rootLogOf(const std::shared_ptr<ProgressCallback>& callback) {
  return callback ? callback->rootLog() : nullptr;
}

void warn(vex::qx::ILog* sink, const char* text) {
  if (sink) sink->log(vex::qx::ILog::Warn, text);
}

// Rows [begin, end) of m (points in rows) or, transposed, its columns; views.
Matrix rowsView(const Matrix& m, int64_t begin, int64_t end) {
  // subarray takes inclusive last indices, so an empty range cannot be expressed and gets an empty
  // matrix instead.
  return end > begin && m.cols > 0 ? m.subarray(begin, end - 1, 0, m.cols - 1) : Matrix();
}
Matrix columnsView(const Matrix& m, int64_t begin, int64_t end) {
  return end > begin && m.rows > 0 ? m.subarray(0, m.rows - 1, begin, end - 1) : Matrix();
}

}  // namespace

// Stores the addresses of options and dataset, so both must live as long as the factory uses them.
// A null callback is replaced by one that has no log.
SparseGPFactory::SparseGPFactory(const toolbox::options::OptionsMap& options,
                                 const std::shared_ptr<ProgressCallback>& callback, const SplittedDataset& dataset)
    : SparseGPCalculator(GPCalculator(GPFactoryBase::readCovarianceFunctionType(options))),
      seed(0),
      options_(&options),
      progressCallback_(callback ? callback : std::make_shared<ProgressCallback>(nullptr, nullptr)),
      dataset_(&dataset) {}

SparseGPFactory::~SparseGPFactory() = default;

void SparseGPFactory::log(int level, const std::string& text) const {
  if (vex::qx::ILog* sink = rootLogOf(progressCallback_))
    sink->log(static_cast<vex::qx::ILog::ELogLevel>(level), text.c_str());
}

// Edits the caller's map in place, warning for each change. Auto is resolved first: it becomes HDA
// when UseHDA is set and None otherwise, and in the latter case the option stays Auto without a
// warning.
void SparseGPFactory::adjustOptions(toolbox::options::OptionsMap& options, std::shared_ptr<ProgressCallback> callback) {
  vex::qx::ILog* sink = rootLogOf(callback);
  if (training_options::ExactFitMode.readAndValidate(options)) {
    options[training_options::ExactFitMode.name()] = false;
    warn(sink, "The sparse GP model doesn't support interpolation");
  }
  go::GPTrendType trend = go::Trend.readAndValidate(options);
  if (trend == go::GPTrendType::Auto)
    trend = go::UseHDA.readAndValidate(options) ? go::GPTrendType::HDA : go::GPTrendType::None;
  if (trend != go::GPTrendType::None) {
    if (go::Trend.readAndValidate(options) != go::GPTrendType::None) options[go::Trend.name()] = 0;
    warn(sink, "The sparse GP model doesn't support neither HDA nor linear trends");
  }
}

// Chooses the base rows on the inputs as given and fills pivot with the base rows first and the
// rest after, both in ascending order. For 5 rows with 3 and 1 chosen, pivot becomes {1, 3, 0, 2,
// 4} and 2 is returned.
int64_t SparseGPFactory::selectBasePoints(const LearningSample& sample) {
  const int32_t given = go::SparseSeedValue.readAndValidate(*options_);
  // An option of 0 asks for a random seed; the mask keeps it within 31 bits, so create() can store
  // it as a non-negative int.
  seed = given == 0 ? randomSeed() & 0x7FFFFFFFu : static_cast<uint32_t>(given);
  Matrix X = sample.inputs;
  if (sample.inputsTransposed) {
    X = Matrix(sample.inputs.cols, sample.inputs.rows);
    linalg::transpose(sample.inputs, X);
  }
  const int64_t n = X.rows, d = X.cols;
  const int64_t count = go::NumberOfBasePoints.readAndValidate(*options_);
  // Every input column takes part: the first d - 1 as inputs, the last as output (a single
  // column twice).
  const Matrix first = X.subarray(0, n - 1, 0, std::max<int64_t>(1, d - 1) - 1);
  const Matrix last = X.subarray(0, n - 1, d - 1, d - 1);
  const IndexVector chosen = selectSubsampleKennardStone(count, first, last);
  std::vector<int64_t> base(chosen.data, chosen.data + chosen.size);
  std::sort(base.begin(), base.end());
  std::vector<char> taken(static_cast<std::size_t>(n), 0);
  pivot = IndexVector(n);
  int64_t at = 0;
  for (int64_t b : base) {
    pivot[at++] = b;
    taken[static_cast<std::size_t>(b)] = 1;
  }
  for (int64_t i = 0; i < n; ++i)
    if (!taken[static_cast<std::size_t>(i)]) pivot[at++] = i;
  return static_cast<int64_t>(base.size());
}

// Exchanges base points with extra points so that columns constant within the base set start to
// vary. Inputs, outputs and pivot are swapped together, which keeps each position tied to one
// sample row; code that picks rows by pivot must therefore run after this.
void SparseGPFactory::validateAndTunePivoting() {
  Matrix& Xb = trainPoints;
  Matrix& Xr = extraPoints;
  Matrix& Yb = trainValues;
  Matrix& Yr = extraTrainingValues;
  const int64_t w = Xb.rows, r = Xr.rows, dx = Xb.cols, dy = Yb.rows;
  std::vector<double> xMin(static_cast<std::size_t>(dx)), xMax(static_cast<std::size_t>(dx)),
      yMin(static_cast<std::size_t>(dy)), yMax(static_cast<std::size_t>(dy));
  auto inputRange = [&](int64_t j, bool lows, bool highs) {
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (int64_t p = 0; p < w; ++p) lo = std::min(lo, Xb(p, j)), hi = std::max(hi, Xb(p, j));
    if (lows) xMin[static_cast<std::size_t>(j)] = lo;
    if (highs) xMax[static_cast<std::size_t>(j)] = hi;
  };
  auto outputRange = [&](int64_t k, bool lows, bool highs) {
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (int64_t p = 0; p < w; ++p) lo = std::min(lo, Yb(k, p)), hi = std::max(hi, Yb(k, p));
    if (lows) yMin[static_cast<std::size_t>(k)] = lo;
    if (highs) yMax[static_cast<std::size_t>(k)] = hi;
  };
  for (int64_t j = 0; j < dx; ++j) inputRange(j, true, true);
  for (int64_t k = 0; k < dy; ++k) outputRange(k, true, true);
  const auto isConstant = [](double lo, double hi) { return hi - lo <= kEpsilon; };
  std::vector<char> constantInput(static_cast<std::size_t>(dx)), inputAtMin(static_cast<std::size_t>(dx)),
      inputAtMax(static_cast<std::size_t>(dx)), constantOutput(static_cast<std::size_t>(dy)),
      outputAtMin(static_cast<std::size_t>(dy)), outputAtMax(static_cast<std::size_t>(dy));
  // Gain and penalty of a candidate value in one column.
  const auto score = [](bool constant, bool atMin, bool atMax, double lo, double hi, double v, int64_t& gain,
                        int64_t& penalty) {
    // A constant column gains from a value that differs from it. A varying column is penalized
    // when the leaving point holds one bound and the candidate lies on the other: with base values
    // 0, 0, 1, replacing the 1 by another 0 would make the column constant. Other candidates count
    // nothing.
    if (constant) {
      if (v - lo > kEpsilon || hi - v > kEpsilon) ++gain;
    } else if (atMin ? std::fabs(hi - v) <= kEpsilon : atMax && std::fabs(lo - v) <= kEpsilon) {
      ++penalty;
    }
  };
  bool passes = false;
  for (int64_t c = 0; c < w && c < r; ++c) {
    passes = true;
    int64_t nX = 0, nY = 0;
    for (int64_t j = 0; j < dx; ++j) {
      const std::size_t s = static_cast<std::size_t>(j);
      constantInput[s] = isConstant(xMin[s], xMax[s]);
      inputAtMin[s] = Xb(c, j) == xMin[s];
      inputAtMax[s] = Xb(c, j) == xMax[s];
      nX += constantInput[s];
    }
    for (int64_t k = 0; k < dy; ++k) {
      const std::size_t s = static_cast<std::size_t>(k);
      constantOutput[s] = isConstant(yMin[s], yMax[s]);
      outputAtMin[s] = Yb(k, c) == yMin[s];
      outputAtMax[s] = Yb(k, c) == yMax[s];
      nY += constantOutput[s];
    }
    // No column is constant any more, so the base set is accepted at once, without the final test.
    if (nX == 0 && nY == 0) return;
    int64_t best = -1, bestScore = 0;
    for (int64_t q = c; q < r; ++q) {
      // nX + nY is the largest possible gain, one for each constant column, so no later candidate
      // can beat it.
      if (bestScore >= nX + nY) break;
      int64_t gain = 0, penalty = 0;
      for (int64_t j = 0; j < dx; ++j) {
        const std::size_t s = static_cast<std::size_t>(j);
        score(constantInput[s], inputAtMin[s], inputAtMax[s], xMin[s], xMax[s], Xr(q, j), gain, penalty);
      }
      for (int64_t k = 0; k < dy; ++k) {
        const std::size_t s = static_cast<std::size_t>(k);
        score(constantOutput[s], outputAtMin[s], outputAtMax[s], yMin[s], yMax[s], Yr(k, q), gain, penalty);
      }
      // A candidate needs more gain than penalty, and the first of equal ones wins. Two constant
      // columns mended and one varying column penalized score 2 - 1 = 1.
      if (gain - penalty > bestScore) best = q, bestScore = gain - penalty;
    }
    if (best < 0) continue;
    for (int64_t j = 0; j < dx; ++j) std::swap(Xb(c, j), Xr(best, j));
    for (int64_t k = 0; k < dy; ++k) std::swap(Yb(k, c), Yr(k, best));
    std::swap(pivot[c], pivot[w + best]);
    const auto any = [](const std::vector<char>& bits) { return std::find(bits.begin(), bits.end(), 1) != bits.end(); };
    const bool lowX = any(inputAtMin), highX = any(inputAtMax), lowY = any(outputAtMin), highY = any(outputAtMax);
    for (int64_t j = 0; j < dx; ++j) inputRange(j, lowX, highX);
    for (int64_t k = 0; k < dy; ++k) outputRange(k, lowY, highY);
  }
  // Without extra points there was nothing to exchange, and the base set is accepted as it is.
  if (!passes) return;
  // The base set is refused only when constant inputs remain after the last exchange.
  for (int64_t j = 0; j < dx; ++j) {
    inputRange(j, true, true);
    if (isConstant(xMin[static_cast<std::size_t>(j)], xMax[static_cast<std::size_t>(j)]))
      QV_THROW(ex::WrongOptionException()
               << ex::ErrMessage("The number of base points for Sparse GP technique is too small."));
  }
}

// Fills the training members in steps that depend on each other: the selection sets pivot, the
// permuted copies use it, the exchange changes it, and the noise is picked last by its final form.
// Both normalizers are made with the whole sample at hand, not the base points alone. A count
// mismatch, fewer than 2 points or already normalized noise throws.
void SparseGPFactory::prepareForTrain(const LearningSample& s) {
  const auto& o = *options_;
  const int64_t n = s.inputsTransposed ? s.inputs.cols : s.inputs.rows;
  log(go::DefaultLoggingLevel.readAndValidate(o), "Preparing GP data...");
  const int64_t outputPoints = s.outputsTransposed ? s.outputs.cols : s.outputs.rows;
  if (outputPoints != n) wrongArgument(countMismatchMessage(n, outputPoints));
  if (n < 2)
    wrongArgument(
        (qv::toolbox::text::classicFormat("The number of vectors (%d) in the dataset given is too small") % n).str());
  const int64_t w = selectBasePoints(s);

  inputNormalizer = createDataNormalizer(s.inputNormalizer, s.inputs, s.inputsTransposed, inputMeanOption(o));
  const bool dontNormalize = go::DontNormalizeOutput.readAndValidate(o);
  const int64_t outputCount = s.outputsTransposed ? s.outputs.rows : s.outputs.cols;
  // The identity normalizer stands in, so later code needs no special case for outputs left
  // unscaled.
  if (dontNormalize && !s.outputNormalizer)
    outputNormalizer.reset(StdDataNormalizer::identity(outputCount));
  else
    outputNormalizer = createDataNormalizer(s.outputNormalizer, s.outputs, s.outputsTransposed, outputMeanOption(o));
  if (s.inputsNormalized) {
    inputs_ = Matrix(n, s.inputsTransposed ? s.inputs.rows : s.inputs.cols);
    copyPivotedSample(s.inputs, s.inputsTransposed, inputs_, false, pivot);
  } else {
    applyNormalization(*inputNormalizer, s.inputs, s.inputsTransposed, inputs_, false, pivot);
  }
  if (s.outputsNormalized || dontNormalize) {
    outputs_ = Matrix(outputCount, n);
    copyPivotedSample(s.outputs, s.outputsTransposed, outputs_, true, pivot);
  } else {
    applyNormalization(*outputNormalizer, s.outputs, s.outputsTransposed, outputs_, true, pivot);
  }
  // Views, not copies: the exchange below writes through them into inputs_ and outputs_, so those
  // stay in the order of pivot.
  trainPoints = rowsView(inputs_, 0, w);
  extraPoints = rowsView(inputs_, w, n);
  trainValues = columnsView(outputs_, 0, w);
  extraTrainingValues = columnsView(outputs_, w, n);
  // Must come before the noise is read, since an exchange changes pivot and the noise rows are
  // chosen by it.
  validateAndTunePivoting();

  baseNoise_ = Matrix();
  extraKnownNoiseVariances = Matrix();
  extraNoiseCutoffs = Vector();
  const Matrix& noise = s.outputNoiseVariance;
  if (hasCells(noise)) {
    if (s.noiseVarianceNormalized) wrongArgument("SparseGP can't use already normalized output noise variance matrix");
    if (noise.rows != n) wrongArgument(countMismatchMessage(n, noise.rows));
    // The base noise stays in the units given and is passed on so by baseLearningSample(); the
    // extra noise is normalized here, with one row per output.
    baseNoise_ = Matrix(w, noise.cols);
    for (int64_t p = 0; p < w; ++p)
      std::copy(noise.rowPtr(pivot[p]), noise.rowPtr(pivot[p]) + noise.cols, baseNoise_.rowPtr(p));
    if (n > w) {
      // Sample rows of the extra points: with pivot {1, 3, 0, 2, 4} and w = 2, rest is {0, 2, 4}.
      IndexVector rest(n - w);
      for (int64_t p = w; p < n; ++p) rest[p - w] = pivot[p];
      normalizeNoiseVariance(*outputNormalizer, noise, false, extraKnownNoiseVariances, true, rest);
      extraNoiseCutoffs = rowwiseNanMax(extraKnownNoiseVariances);
    }
  }
}

GPFactoryBase::LearningSample SparseGPFactory::baseLearningSample() const {
  GPFactoryBase::LearningSample s = GPFactoryBase::LearningSample::normalizedOf(*this, baseNoise_);
  s.trend = trendFunction;
  return s;
}

// Takes the base points from another matrix whose points are in the order of the sample, and
// returns them in rows whatever the layout of the source. It needs pivot and trainPoints, so
// prepareForTrain() must have run.
Matrix SparseGPFactory::basePointRows(const Matrix& inputs, bool transposed) const {
  const int64_t w = trainPoints.rows, d = transposed ? inputs.rows : inputs.cols;
  Matrix rows(w, d);
  for (int64_t i = 0; i < w; ++i)
    for (int64_t k = 0; k < d; ++k) rows(i, k) = transposed ? inputs(k, pivot[i]) : inputs(pivot[i], k);
  return rows;
}

// Trains the given factory, or one created from the options when base is null, then takes over its
// result and releases it.
void SparseGPFactory::trainBaseModel(std::shared_ptr<GPFactoryBase> base) {
  baseFactory_ = base;
  if (!baseFactory_)
    baseFactory_.reset(GPFactoryBase::createGPFactory(*options_, progressCallback_, *dataset_, hasCells(baseNoise_)));
  baseFactory_->prepareForTrain(baseLearningSample());
  baseFactory_->train("SGP");
  // Training can leave no used outputs. The normalizer is then replaced by one with the same means
  // and zeros in its second vector; create() tests usedOutputs() again afterwards and returns a
  // constant model when none is left.
  if (baseFactory_->outputNormalizer->usedSize() == 0) {
    auto constant = std::make_shared<StdDataNormalizer>();
    constant->initialize(outputNormalizer->mean(), Vector(outputNormalizer->size(), 0.0));
    outputNormalizer = constant;
  }
  takeBaseModel(*baseFactory_);
  calculatePosteriorAlpha();
  baseFactory_.reset();
}

// Besides copying parameters, makes the noise of the extra points agree with what the base model
// used. It is kept only if noise was given, the base model still has known noise and the extra
// points have some; otherwise both noise members are emptied.
void SparseGPFactory::takeBaseModel(const GPFactoryBase& b) {
  covarianceParameters = b.covarianceParameters;
  negativeLogLikelihood = b.negativeLogLikelihood;
  knownNoiseVariance = b.knownNoiseVariance;
  noiseModel = b.noiseModel;
  maxKnownNoiseVariance = b.maxKnownNoiseVariance;
  basePointsLogNoiseSigma = b.covarianceParameters.logNoiseStd;
  if (hasCells(baseNoise_) && hasCells(knownNoiseVariance) && hasCells(extraKnownNoiseVariances)) {
    extraNoiseCutoffs = rowwiseNanMax(extraKnownNoiseVariances);
    for (int64_t k = 0; k < extraNoiseCutoffs.size; ++k) {
      // With maxKnownNoiseVariance {0.04, NaN} and cutoffs {0.09, 0.05}, the cutoffs become {0.09,
      // NaN} and the second row of the extra noise is filled with 0.
      if (k < maxKnownNoiseVariance.size && std::isnan(maxKnownNoiseVariance[k]))
        extraNoiseCutoffs[k] = std::numeric_limits<double>::quiet_NaN();
      // An output without given noise on the base points has none on the extra points.
      if (std::isnan(extraNoiseCutoffs[k])) extraKnownNoiseVariances.row(k).fill(0.0);
    }
  } else {
    extraKnownNoiseVariances = Matrix();
    extraNoiseCutoffs = Vector();
  }
}

SparseGPCalculator* SparseGPFactory::createCalculator() const {
  // The cast slices the object: only the calculator part is copied, without the factory's pointers
  // to options and dataset, so the result can outlive them. The caller owns it.
  return new SparseGPCalculator(static_cast<const SparseGPCalculator&>(*this));
}

// Returns a constant model instead of throwing when there is one point, no used output or no used
// input. The tests on used columns come after preparation, which sets the normalizers. Different
// row counts of inputs and outputs still throw.
SomeFunction* SparseGPFactory::create(const Sample& sample, const toolbox::options::OptionsMap& options,
                                      const std::shared_ptr<ProgressCallback>& callback,
                                      toolbox::options::OptionsMap& effectiveOptions) {
  const Matrix& X = sample.inputs;
  const Matrix& Y = sample.outputs;
  if (X.rows != Y.rows) wrongArgument(countMismatchMessage(X.rows, Y.rows));
  vex::qx::ILog* sink = rootLogOf(callback);
  if (X.rows == 1) {
    warn(sink,
         "Train dataset contains one point only. Constant model will be created and approximation accuracy wouldn't "
         "be evaluated");
    return createConstantModel(sample, options, 0);
  }
  const SplittedDataset dataset = unsplitDataset(sample);
  SparseGPFactory factory(options, callback, dataset);
  LearningSample learning;
  learning.inputs = X;
  learning.outputs = Y;
  learning.outputNoiseVariance = sample.supplementary.outputNoiseVariance;
  const Vector& weights = sample.supplementary.weights;
  // Weighted normalizers are made here, because preparation gets no weights. With
  // DontNormalizeOutput the output one stays empty and preparation sets the identity.
  if (weights.size > 0) {
    learning.inputNormalizer.reset(StdDataNormalizer::create(X, weights, inputMeanOption(options), IndexVector()));
    if (!go::DontNormalizeOutput.readAndValidate(options))
      learning.outputNormalizer.reset(StdDataNormalizer::create(Y, weights, outputMeanOption(options), IndexVector()));
  }
  factory.prepareForTrain(learning);
  if (factory.usedOutputs() == 0) {
    warn(sink,
         "All output columns are constants. Constant model will be created and approximation accuracy wouldn't be "
         "evaluated");
    return createConstantModel(sample, options, 0);
  }
  if (factory.usedInputs() == 0) {
    warn(sink,
         "All input columns are constants. Constant model will be created and approximation accuracy wouldn't be "
         "evaluated");
    return createConstantModel(sample, options, 0);
  }
  warnConstantOutputs(options, *factory.outputNormalizer, sink);
  factory.trainBaseModel(nullptr);
  // Reports the seed in use, for example a random one drawn because the option was 0.
  if (static_cast<uint32_t>(go::SparseSeedValue.readAndValidate(effectiveOptions)) != factory.seed)
    effectiveOptions[go::SparseSeedValue.name()] = static_cast<int>(factory.seed);
  std::shared_ptr<GPCalculator> calculator(factory.createCalculator());
  if (calculator->usedOutputs() == 0) return createConstantModel(sample, options, 0);
  return trainedFunction(calculator, options, callback);
}

// Works like create(), but the result is the trained factory, owned by the caller, and the cases
// that would give a constant model throw GeneralAlgorithmError. The factory keeps the address of
// options, so the map must live as long as the factory uses it.
SparseGPFactory* SparseGPFactory::train(const Matrix& inputs, std::shared_ptr<StdDataNormalizer> inputNormalizer,
                                        const Matrix& outputs, std::shared_ptr<StdDataNormalizer> outputNormalizer,
                                        const Matrix& noise, const toolbox::options::OptionsMap& options,
                                        const std::shared_ptr<ProgressCallback>& callback) {
  if (inputs.rows != outputs.rows) wrongArgument(countMismatchMessage(inputs.rows, outputs.rows));
  const auto refuse = [](const char* text) { QV_THROW(ex::GeneralAlgorithmError() << ex::ErrMessage(text)); };
  if (inputs.rows == 1)
    refuse(
        "Train dataset contains one point only. Constant model will be created and approximation accuracy wouldn't "
        "be evaluated");
  Sample sample;
  sample.inputs = inputs;
  sample.outputs = outputs;
  sample.supplementary.outputNoiseVariance = noise;
  // The dataset lives as long as the factory needs it: only while it trains.
  const SplittedDataset dataset = unsplitDataset(sample);
  std::unique_ptr<SparseGPFactory> factory(new SparseGPFactory(options, callback, dataset));
  LearningSample learning;
  learning.inputs = inputs;
  learning.inputNormalizer = std::move(inputNormalizer);
  learning.outputs = outputs;
  learning.outputNormalizer = std::move(outputNormalizer);
  learning.outputNoiseVariance = noise;
  factory->prepareForTrain(learning);
  if (factory->usedOutputs() == 0)
    refuse(
        "All output columns are constants. Constant model will be created and approximation accuracy wouldn't be "
        "evaluated");
  if (factory->usedInputs() == 0)
    refuse(
        "All input columns are constants. Constant model will be created and approximation accuracy wouldn't be "
        "evaluated");
  warnConstantOutputs(options, *factory->outputNormalizer, rootLogOf(callback));
  factory->trainBaseModel(nullptr);
  // dataset is local to this function, so the stored pointer would dangle once it returns.
  factory->dataset_ = nullptr;
  return factory.release();
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
