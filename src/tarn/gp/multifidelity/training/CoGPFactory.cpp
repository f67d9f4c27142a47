/*
 * Trains a co-kriging calculator from a low and a high fidelity sample. The options are split into
 * three sets, and the outputs into those that can be co-kriged and those that get a model of the
 * fine data alone. For the former a coarse model is trained first, then a difference model on the
 * fine outputs minus rho times the coarse predictions, which may also shift the coarse model. The
 * steps share one partly filled calculator and must run in the order of the free function train,
 * since each reads what the earlier ones stored. A stop by the user ends the run with a null
 * result and a flag in the effective options.
 */
#include "tarn/gp/multifidelity/training/CoGPFactory.h"
#include "tarn/gp/multifidelity/training/CoGPDifferenceLikelihood.h"
#include "tarn/gp/multifidelity/training/CoSparseGPFactory.h"

#include "core/ILog.h"
#include "linalg/Kernels.h"
#include "linalg/MatrixCache.h"
#include "linalg/Vector.h"
#include "tarn/common/normalization/MapStdApplicator.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/common/training/DatasetSplitter.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/multifidelity/BlackboxBasedCoGPCalculator.h"
#include "tarn/gp/training/GPFactory.h"
#include "tarn/gp/training/SparseGPFactory.h"
#include "tarn/gp/training/GPUtilities.h"
#include "tarn/gp/training/LikelihoodEvaluator.h"
#include "tarn/gp/training/LikelihoodInference.h"
#include "tarn/hda/training/ApproximationTrainDriver.h"
#include "tarn/model/Sample.h"
#include "tarn/train/framework/ApproximationProblemDefinition.h"
#include "tarn/train/framework/GPOptions.h"
#include "tarn/train/framework/ProgressCallback.h"
#include "tarn/train/framework/TrainingOptions.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <algorithm>
#include <boost/format.hpp>
#include <cmath>
#include <limits>
#include <new>
#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

namespace ex = toolbox::exception;
namespace go = gp_options;
namespace to = training_options;
using linalg::IndexVector;
using linalg::Matrix;
using linalg::Vector;
using toolbox::options::OptionsMap;

namespace {

// 2^-52, the spacing of doubles at 1. Deviations up to it count as a constant input, and shifts up
// to it as no shift.
constexpr double kEpsilon = 2.220446049250313e-16;

// Statistics of the columns of one sample. A deviation of zero marks a column as unused, and the
// steps below switch inputs and outputs off by writing such zeros.
struct Statistics {
  Vector mean;
  Vector deviation;
};

// The mean (the options' mean when given) and the deviation of every column.
Statistics columnStatistics(const Matrix& sample, Vector mean) {
  std::unique_ptr<StdDataNormalizer> n(StdDataNormalizer::create(sample, Vector(), std::move(mean), IndexVector()));
  return {n->mean().clone(), n->deviation().clone()};
}

// Works on a clone, so the stored statistics keep their true deviations: (2, 3, 5) with index 1
// gives (2, 0, 5).
Vector withZeros(const Vector& v, const IndexVector& indices) {
  Vector out = v.clone();
  for (int64_t k = 0; k < indices.size; ++k) out[indices[k]] = 0.0;
  return out;
}

// The deviation is passed apart from the statistics, so that one set of means can serve models
// with different columns switched off.
std::shared_ptr<StdDataNormalizer> normalizerOf(const Statistics& s, const Vector& deviation) {
  return std::shared_ptr<StdDataNormalizer>(StdDataNormalizer::fromStatistics(s.mean, deviation));
}

// Holds the state of one training run. fineOnlyOutputs is set by trainFineOnlyModel and read by
// both later models, the coarse model supplies the input normalizer and the predictions for the
// difference model, and finish turns the collected calculator_ into the result.
class Trainer {
 public:
  Trainer(const OptionsMap& options, const std::shared_ptr<ProgressCallback>& callback, OptionsMap& effective)
      : callback_(callback), effective_(effective) {
    calculator_.regularizeFineCovariance = go::RegularizeFineCovariance.readAndValidate(options);
    CoGPFactory::splitOptions(options, coarseOptions_, differenceOptions_, fineOnlyOptions_);
    // The final leave-one-out test is turned off for the two parts of the pair only; the fine-only
    // options keep the caller's setting.
    for (OptionsMap* m : {&coarseOptions_, &differenceOptions_})
      if (go::InduceFinalLOOCVTest.readAndValidate(*m)) (*m)[go::InduceFinalLOOCVTest.name()] = false;
    // The difference model never has a trend, whatever the caller's trend option says.
    differenceOptions_[go::Trend.name()] = static_cast<int>(go::GPTrendType::None);
    log_ = callback_ ? callback_->rootLog() : nullptr;
  }

  // Checks both samples before anything is computed and throws when their numbers of inputs or
  // outputs differ. The statistics gathered here decide later which outputs are co-kriged, so this
  // call has to precede every training step.
  void setSamples(const Matrix& lowX, const Matrix& lowY, const Matrix& highX, const Matrix& highY) {
    checkDataset(highX, highY, differenceOptions_);
    checkDataset(lowX, lowY, coarseOptions_);
    if (lowX.cols != highX.cols || lowY.cols != highY.cols)
      QV_THROW(ex::WrongArgumentException()
               << ex::ErrMessage("High and low fidelity samples have different numbers of inputs or outputs"));
    highX_ = highX;
    highY_ = highY;
    lowX_ = lowX;
    lowY_ = lowY;
    highOut_ = columnStatistics(highY, outputMeanOption(fineOnlyOptions_));
    highIn_ = columnStatistics(highX, inputMeanOption(fineOnlyOptions_));
    lowOut_ = columnStatistics(lowY, outputMeanOption(coarseOptions_));
    // A low-fidelity sample whose inputs do not vary is one point at its mean, and no
    // output can be co-kriged from it.
    const Statistics lowIn = columnStatistics(lowX, inputMeanOption(coarseOptions_));
    bool varies = false;
    for (int64_t k = 0; k < lowIn.deviation.size; ++k) varies = varies || lowIn.deviation[k] != 0.0;
    if (!varies) {
      lowX_ = Matrix(1, lowX.cols);
      lowY_ = Matrix(1, lowY.cols);
      for (int64_t k = 0; k < lowX.cols; ++k) lowX_(0, k) = lowIn.mean[k];
      for (int64_t k = 0; k < lowY.cols; ++k) lowY_(0, k) = lowOut_.mean[k];
      // With zero deviations trainFineOnlyModel assigns every output to the fine-only model.
      // degenerateCount then equals outputs, and no coarse or difference model is trained.
      lowOut_.deviation = Vector(lowY.cols, 0.0);
    }
  }

  // Sorts the outputs and trains a model for those that cannot be co-kriged, because they are
  // constant in at least one sample. With fine deviations (1, 0, 2) and coarse ones (3, 4, 0),
  // output 0 is left to the pair, outputs 1 and 2 are listed as fine-only, and d becomes (0, 0,
  // 2). Returns false when training was stopped or gave no model.
  bool trainFineOnlyModel() {
    calculator_.fineOnlyModel.reset();
    std::vector<int64_t> degenerate;
    Vector d = highOut_.deviation.clone();
    for (int64_t j = 0; j < d.size; ++j) {
      if (highOut_.deviation[j] != 0.0 && lowOut_.deviation[j] != 0.0)
        d[j] = 0.0;
      else
        degenerate.push_back(j);
    }
    calculator_.fineOnlyOutputs = IndexVector(static_cast<int64_t>(degenerate.size()));
    for (size_t k = 0; k < degenerate.size(); ++k) calculator_.fineOnlyOutputs[static_cast<int64_t>(k)] = degenerate[k];
    // Every output can be co-kriged: success, with the fine-only model left null.
    if (degenerate.empty()) return true;
    const std::shared_ptr<StdDataNormalizer> in = normalizerOf(highIn_, highIn_.deviation);
    const std::shared_ptr<StdDataNormalizer> out = normalizerOf(highOut_, d);
    // The sparse branch also needs at least one used input and output; otherwise the dense branch
    // handles the constant case.
    if (sparse(fineOnlyOptions_, highX_.rows) && in->usedSize() > 0 && out->usedSize() > 0) {
      info("Creating sparse approximation based on the high fidelity data only...");
      std::unique_ptr<SparseGPFactory> factory;
      try {
        factory.reset(SparseGPFactory::train(highX_, in, highY_, out, Matrix(), fineOnlyOptions_, callback_));
      } catch (const ex::InterruptedException&) {
        effective_[to::TrainExplicitlyAbortedByUser.name()] = true;
        return false;
      }
      if (!checkContinue()) return false;
      calculator_.fineOnlyModel.reset(factory->createCalculator());
      return true;
    }
    std::shared_ptr<SomeFunction> trend;
    if (!trainHdaTrend(true, trend)) return false;
    info("Creating approximation based on the high fidelity data only...");
    calculator_.fineOnlyModel = trainPlain(highX_, in, highY_, out, fineOnlyOptions_, trend);
    return calculator_.fineOnlyModel != nullptr;
  }

  // Trains the model of the low fidelity sample for the co-kriged outputs. It relies on
  // fineOnlyOutputs, so trainFineOnlyModel must have run. False means that training was stopped or
  // delivered no model.
  bool createCoarseModel() {
    info("Creating model based on the low fidelity data only...");
    Statistics in = columnStatistics(lowX_, inputMeanOption(coarseOptions_));
    // An input that is constant in either sample is dropped. The difference model reuses this
    // input normalizer, so the fine sample has to vary along every input kept here.
    for (int64_t k = 0; k < in.deviation.size; ++k)
      if (highIn_.deviation[k] <= kEpsilon || in.deviation[k] <= kEpsilon) in.deviation[k] = 0.0;
    const std::shared_ptr<StdDataNormalizer> inputs = normalizerOf(in, in.deviation);
    const std::shared_ptr<StdDataNormalizer> outputs =
        normalizerOf(lowOut_, withZeros(lowOut_.deviation, calculator_.fineOnlyOutputs));
    if (sparse(coarseOptions_, lowX_.rows) && inputs->usedSize() > 0 && outputs->usedSize() > 0) {
      info("Creating sparse approximation based on the low fidelity data only...");
      std::unique_ptr<SparseGPFactory> factory;
      try {
        factory.reset(SparseGPFactory::train(lowX_, inputs, lowY_, outputs, Matrix(), coarseOptions_, callback_));
      } catch (const ex::InterruptedException&) {
        effective_[to::TrainExplicitlyAbortedByUser.name()] = true;
        return false;
      }
      if (!checkContinue()) return false;
      calculator_.coarseModel.reset(factory->createCalculator());
      return true;
    }
    std::shared_ptr<SomeFunction> trend;
    if (!trainHdaTrend(false, trend)) return false;
    info("Creating approximation based on the low fidelity data only...");
    calculator_.coarseModel = trainPlain(lowX_, inputs, lowY_, outputs, coarseOptions_, trend);
    return calculator_.coarseModel != nullptr;
  }

  // Trains the model of the fine outputs minus rho times the coarse predictions. It needs a
  // finished coarse model, whose input normalizer it shares, so that both work in the same
  // normalized coordinates and on the same used inputs.
  bool createDifferenceModel() {
    const GPCalculator& coarse = *calculator_.coarseModel;
    const std::shared_ptr<StdDataNormalizer> outputs =
        normalizerOf(highOut_, withZeros(highOut_.deviation, calculator_.fineOnlyOutputs));
    // Predictions, coefficients and targets are paired by the position of the output among the
    // used ones, so both models must keep equally many.
    if (outputs->usedSize() != coarse.outputNormalizer->usedSize())
      QV_THROW(ex::GeneralAlgorithmError()
               << ex::ErrMessage("High and low fidelity samples have different effective vector sizes"));
    const bool isSparse =
        sparse(differenceOptions_, highX_.rows) && coarse.inputNormalizer->usedSize() > 0 && outputs->usedSize() > 0;
    info(isSparse ? "Creating sparse difference model..." : "Creating difference model...");
    const go::GPType kind = go::Type.readAndValidate(differenceOptions_);
    if (kind == go::GPType::Variational)
      QV_THROW(ex::WrongArgumentException()
               << ex::ErrMessage((qv::toolbox::text::classicFormat(
                                      "The '%1%' covariance function does not supported by difference model.") %
                                  go::Type.toString(static_cast<int>(kind)))
                                     .str()));
    Sample sample;
    sample.inputs = highX_;
    sample.outputs = highY_;
    const SplittedDataset dataset = unsplitDataset(sample);
    // The factory of the kind, with the difference likelihood in place of its own.
    std::unique_ptr<GPFactoryBase> owned(GPFactoryBase::createGPFactory(differenceOptions_, callback_, dataset, false));
    GPFactoryBase& factory = *owned;
    if (!isSparse) {
      GPFactoryBase::LearningSample learning;
      learning.inputs = highX_;
      learning.inputNormalizer = coarse.inputNormalizer;
      learning.outputs = highY_;
      learning.outputNormalizer = outputs;
      factory.prepareForTrain(learning);
      if (!trainDifference(factory, highX_, false)) return false;
      calculator_.differenceModel.reset(factory.createCalculator());
    } else {
      // The hyper-parameters and rho are trained on the base points of a sparse model of
      // the fine sample, whose posterior then covers every fine point.
      CoSparseGPFactory sparseModel(differenceOptions_, callback_, dataset);
      SparseGPFactory::LearningSample learning;
      learning.inputs = highX_;
      learning.inputNormalizer = coarse.inputNormalizer;
      learning.outputs = highY_;
      learning.outputNormalizer = outputs;
      // Called by the sparse model with a nested factory and its base points in input units. A NaN
      // likelihood counts as a failure here, even when the factory holds a posterior.
      const auto trained = [this](GPFactoryBase& nested, const Matrix& baseInputs) {
        return trainDifference(nested, baseInputs, true) && !std::isnan(nested.negativeLogLikelihood);
      };
      if (!sparseModel.trainSparseDifferenceModel(factory, learning, trained)) return false;
      calculator_.differenceModel.reset(sparseModel.createCalculator());
    }
    return true;
  }

  // Trains the difference factory (prepared on the points at the rows of fineInputs, in
  // input units) with the difference likelihood, then sets the coarse coefficients and
  // moves the coarse model by the trained shift. False when the factory delivered no
  // posterior for its outputs.
  bool trainDifference(GPFactoryBase& factory, const Matrix& fineInputs, bool sparsePosterior) {
    // The coarse predictions are taken at fineInputs, so their columns correspond to the points
    // the factory was prepared on: all fine points in the dense case, the base points in the
    // sparse one.
    const GPCalculator& coarse = *calculator_.coarseModel;
    const bool shift = go::ShiftCoarseModel.readAndValidate(differenceOptions_);
    const bool joined =
        go::RhoOptimization.readAndValidate(differenceOptions_) == go::CoarseCoefficientOptimizationType::Joined;
    const bool regularize = go::RegularizeRho.readAndValidate(differenceOptions_);
    DifferenceLikelihood likelihood(coarsePredictions(coarse, fineInputs), joined, regularize, log_);
    if (shift) likelihood.enableShift(coarse, fineInputs);
    // Only for a sparse posterior, where the coarse noise also enters the noise of a fine
    // observation; the penalty keeps the difference noise in proportion to it.
    if (sparsePosterior) likelihood.enableSparsePenalty(coarse.covarianceParameters.logNoiseStd);
    // The factory holds a pointer to a local object. Both ways out below reset it to null, since
    // the factory is used further after this method returns.
    factory.setLikelihoodExtension(&likelihood);
    factory.train(sparsePosterior ? "SGP" : "GP");
    // The result is not used: the call logs the stop message and records a stop by the user, and
    // the check below decides by the posterior itself.
    checkContinue();
    if (!factory.inputNormalizer || !factory.outputNormalizer || factory.posteriorAlpha.cols == 0 ||
        factory.posteriorAlpha.cols != factory.outputNormalizer->usedSize()) {
      factory.setLikelihoodExtension(nullptr);
      return false;
    }
    // The final coefficients, from the trained parameters.
    TrainCovarianceFunctionParameters trained(factory.covarianceParameters);
    // coefficients looks for rho and the shift among the auxiliary blocks, so the trained blocks
    // are merged into the copy of the covariance parameters first.
    for (const auto& block : factory.auxiliaryParameters()) trained.auxiliaryParameters[block.first] = block.second;
    linalg::MatrixCache cache;
    InferenceContext context{&factory, factory.trendCovariance(), &cache, nullptr};
    // Has to come before applyCoarseShift. The likelihood evaluates this same coarse model at x +
    // s, and a model already moved would be shifted a second time.
    calculator_.coarseCoefficient = likelihood.coefficients(context, factory.trainPoints, factory.trainValues, trained);
    factory.setLikelihoodExtension(nullptr);
    const auto trainedShift = trained.auxiliaryParameters.find(DifferenceLikelihood::kShiftBlock);
    if (shift && trainedShift != trained.auxiliaryParameters.end()) applyCoarseShift(trainedShift->second.row(0));
    return true;
  }

  // The coarse model at x becomes its value at x + s: its training points move by -s and
  // its trend, when it has one, is evaluated at x + s (so the trend values held at the
  // moved training points stay those of the original points).
  void applyCoarseShift(const Vector& s) {
    bool moves = false;
    for (int64_t k = 0; k < s.size; ++k) moves = moves || std::fabs(s[k]) > kEpsilon;
    if (!moves) return;
    GPCalculator& coarse = *calculator_.coarseModel;
    const StdDataNormalizer& in = *coarse.inputNormalizer;
    for (int64_t k = 0; k < s.size; ++k) {
      // The shift is in input units while the training points are normalized, so it is multiplied
      // by the scale: s = 0.2 with a scale of 5 moves the points by -1. The difference between x
      // and a moved point then equals that between x + s and the original one.
      const double step = s[k] * in.scale()[in.usedComponents()[k]];
      for (int64_t i = 0; i < coarse.trainPoints.rows; ++i) coarse.trainPoints(i, k) -= step;
      // A sparse model keeps a second set of points, which must move by the same step to stay
      // aligned with the first.
      if (auto* sparseCoarse = dynamic_cast<SparseGPCalculator*>(&coarse))
        for (int64_t i = 0; i < sparseCoarse->extraPoints.rows; ++i) sparseCoarse->extraPoints(i, k) -= step;
    }
    if (coarse.trendFunction) {
      // (x - (-s)) / 1 on the inputs, the identity on the outputs.
      Vector offset(in.size(), 0.0);
      // Only used inputs are shifted; the others keep an offset of zero and reach the trend
      // unchanged.
      for (int64_t k = 0; k < s.size; ++k) offset[in.usedComponents()[k]] = -s[k];
      const std::shared_ptr<StdDataNormalizer> inputs(
          StdDataNormalizer::fromStatistics(offset, Vector(in.size(), 1.0)));
      const std::shared_ptr<StdDataNormalizer> outputs(StdDataNormalizer::identity(coarse.trendFunction->sizeF()));
      coarse.trendFunction.reset(MapStdApplicator::create(coarse.trendFunction, inputs, outputs));
    }
    coarse.posteriorL.clear();
  }

  // The trained calculator: a blackbox-based one with its whitened outputs when the
  // co-kriging pair is dense (or always, with blackbox), else a plain one.
  CoGPCalculator* finish(bool blackbox) {
    // Without a coarse model there is no pair to complete, and only the fine-only model is checked
    // for validity. The caller owns the returned object.
    if (calculator_.coarseModel) {
      calculator_.calculateDensePosteriorParameters(true, false,
                                                    training_options::ExactFitMode.readAndValidate(differenceOptions_));
      calculateTrendWeights(true);
      calculateTrendWeights(false);
    }
    if (!calculator_.isValid())
      QV_THROW(ex::GeneralAlgorithmError()
               << ex::ErrMessage("An unexpected algorithmic error occurred in the core algorithms module."));
    // With blackbox set, the early return below is never taken, so the result then always has the
    // blackbox-based type. BlackboxBasedCoGPFactory::create relies on this for its cast.
    const bool dense = calculator_.coarseModel && !calculator_.isSparse();
    if (!dense && !blackbox) return new CoGPCalculator(calculator_);
    // The blackbox-based calculator holds plain copies of sparse models: their base points
    // with the weights of the sparse posterior, without the second point sets.
    if (!dense && calculator_.coarseModel)
      for (std::shared_ptr<GPCalculator>* model : {&calculator_.coarseModel, &calculator_.differenceModel})
        if (dynamic_cast<const SparseGPCalculator*>(model->get()))
          *model = std::make_shared<GPCalculator>(static_cast<const GPCalculator&>(**model));
    std::unique_ptr<BlackboxBasedCoGPCalculator> result(new BlackboxBasedCoGPCalculator(calculator_));
    // Without the error-prediction data the caches stay empty; evaluation reports it.
    if (dense) result->computeWhitenedOutputs();
    return result.release();
  }

  // The posterior weights of the coarse (low) or the difference model times the coarse
  // trend at that model's training points: kept outputs x trend outputs, empty without a
  // coarse trend. The trend is evaluated at no more than 1000 points at once, fewer when
  // memory runs short.
  void calculateTrendWeights(bool low) {
    // Computes alpha^T T, where row i of T holds the trend's outputs at training point i. Summing
    // over blocks of rows gives the same product without holding all of T.
    const GPCalculator& coarse = *calculator_.coarseModel;
    const GPCalculator& model = low ? coarse : *calculator_.differenceModel;
    Matrix& weights = low ? calculator_.coarseModelPosteriorAlphaHDA : calculator_.differenceModelPosteriorAlphaHDA;
    const std::shared_ptr<SomeFunction>& trend = coarse.trendFunction;
    if (!trend) {
      weights = Matrix();
      return;
    }
    const Matrix& alpha = model.posteriorAlpha;
    const Matrix& X = model.trainPoints;
    const int64_t n = X.rows;
    weights = Matrix(alpha.cols, trend->sizeF(), 0.0);
    // The coarse model may already hold T for its own points. It is used only when both dimensions
    // fit; otherwise T is evaluated again below.
    if (low && coarse.trainTrendRegressors.rows == n && coarse.trainTrendRegressors.cols == trend->sizeF()) {
      linalg::cblas_dgemm(true, false, 1.0, alpha, coarse.trainTrendRegressors, 0.0, weights);
      return;
    }
    // For 2500 points the first pass takes blocks of 1000, 1000 and 500 rows. After a failed
    // allocation the block size is halved to 500, 250 and so on down to 1, and the pass starts
    // over.
    for (int64_t b = std::min<int64_t>(n, 1000); b > 0; b /= 2) {
      try {
        // A pass that ran out of memory may have added some blocks already, so the sums must
        // restart from zero.
        weights.fill(0.0);
        Matrix values;
        for (int64_t e = 0; e < n; e += b) {
          const int64_t last = std::min(n, e + b) - 1;
          calculator_.calculateTrendRegressors(*trend, X.subarray(e, last, 0, X.cols - 1), values);
          linalg::cblas_dgemm(true, false, 1.0, alpha.subarray(e, last, 0, alpha.cols - 1), values, 1.0, weights);
        }
        return;
      } catch (const std::bad_alloc&) {
      }
    }
    // Without training points the loop does not run, and the zero weights set above are the
    // result.
    if (n == 0) return;
    // Reached only after even single rows could not be allocated.
    QV_THROW(
        ex::OutOfMemoryException() << ex::ErrMessage(
            (qv::toolbox::text::classicFormat("The %1% fidelity sample is too big to process") % (low ? "low" : "high"))
                .str()));
  }

  int64_t outputs() const { return highY_.cols; }
  int64_t degenerateCount() const { return calculator_.fineOnlyOutputs.size; }

 private:
  // Strictly fewer base points than sample points make a model sparse: 1000 base points with 1000
  // points stay dense, with 1001 they do not.
  static bool sparse(const OptionsMap& options, int64_t points) {
    return static_cast<int64_t>(go::NumberOfBasePoints.readAndValidate(options)) < points;
  }

  // The HDA trend of the fine-only (fine) or the coarse model into trend when its options
  // ask for one (null otherwise); false after a stop by the user, recorded in the
  // effective options. The HDA results go to the effective options under the model's
  // prefix. The coarse trend is trained with the inputs that are constant in the fine
  // sample at their fine value, and neither trend sees the outputs of the other model.
  bool trainHdaTrend(bool fine, std::shared_ptr<SomeFunction>& trend) {
    trend.reset();
    const OptionsMap& options = fine ? fineOnlyOptions_ : coarseOptions_;
    // No HDA trend asked for: success with a null trend, which callers pass on to trainPlain as it
    // is.
    if (resolveTrendType(options, nullptr) != go::GPTrendType::HDA) return true;
    info("Creating HDA approximator...");
    const IndexVector& degenerate = calculator_.fineOnlyOutputs;
    Matrix X = fine ? highX_ : lowX_;
    // A clone, because outputs are overwritten with zeros below and the stored sample is still
    // needed by the later models.
    Matrix Y = (fine ? highY_ : lowY_).clone();
    if (fine) {
      std::vector<bool> kept(static_cast<size_t>(Y.cols), false);
      // Marks the fine-only outputs; the columns of the others are set to zero, which leaves the
      // trend nothing to fit there. The coarse branch does the reverse with the same list.
      for (int64_t k = 0; k < degenerate.size; ++k) kept[static_cast<size_t>(degenerate[k])] = true;
      for (int64_t j = 0; j < Y.cols; ++j)
        if (!kept[static_cast<size_t>(j)])
          for (int64_t i = 0; i < Y.rows; ++i) Y(i, j) = 0.0;
    } else {
      for (int64_t k = 0; k < degenerate.size; ++k)
        for (int64_t i = 0; i < Y.rows; ++i) Y(i, degenerate[k]) = 0.0;
      bool constant = false;
      // Uses the same threshold as createCoarseModel, so the inputs pinned to their fine mean here
      // are among those the coarse model drops.
      for (int64_t j = 0; j < highIn_.deviation.size; ++j) constant = constant || highIn_.deviation[j] <= kEpsilon;
      if (constant) {
        X = X.clone();
        for (int64_t j = 0; j < X.cols; ++j)
          if (highIn_.deviation[j] <= kEpsilon)
            for (int64_t i = 0; i < X.rows; ++i) X(i, j) = highIn_.mean[j];
      }
    }
    // The driver and the checks below need a callback object, so an empty one stands in when the
    // caller gave none.
    const std::shared_ptr<ProgressCallback> callback =
        callback_ ? callback_ : std::make_shared<ProgressCallback>(nullptr, nullptr);
    callback->restartTimer();
    HDA2::ApproximationTrainDriver driver(callback, nullptr);
    driver.setOptions(options);
    OptionsMap results;
    try {
      trend.reset(driver.train(X, Y, SupplementaryData(), results));
    } catch (const ex::InterruptedException&) {
      // An interruption is turned into the same flag that a result may carry, so that one test
      // below covers both.
      results[to::TrainExplicitlyAbortedByUser.name()] = true;
    }
    // Reports the seed the driver worked with, unless the results already contain one.
    if (to::SeedValue.findValue(driver.options) != driver.options.end() &&
        results.find(to::SeedValue.name()) == results.end())
      results[to::SeedValue.name()] = to::SeedValue.readAndValidate(driver.options);
    const std::string prefix = fine ? "/CoGP/FineOnly/" : "/CoGP/Coarse/";
    for (const auto& entry : results) effective_[prefix + entry.first] = entry.second;
    const auto aborted = results.find(to::TrainExplicitlyAbortedByUser.name());
    // Training counts as stopped by the flag in the results, or when the callback refuses to go on
    // and names an interruption as the cause. A refusal for another reason keeps the trend.
    const bool stopped = (aborted != results.end() && toolbox::options::valueAs<bool>(aborted->second)) ||
                         (!callback->watch(true) && callback->interrupted());
    if (stopped) {
      trend.reset();
      effective_[to::TrainExplicitlyAbortedByUser.name()] = true;
      return false;
    }
    // The timer starts afresh, so the time spent on the trend does not count for the training that
    // follows.
    callback->restartTimer();
    return true;
  }

  void info(const char* text) const {
    if (log_) log_->log(vex::qx::ILog::Info, text);
  }

  // Whether the model trained just now may be kept: yes unless the user stopped training.
  bool checkContinue() {
    // A refusal of the callback discards the model only when its message contains "interrupted".
    // After any other stop the warning is logged and the model trained so far is kept.
    if (!callback_ || callback_->watch(true)) return true;
    const std::string message = callback_->stopMessage();
    if (log_) log_->log(vex::qx::ILog::Warn, message.c_str());
    if (message.find("interrupted") == std::string::npos) return true;
    effective_["/HDA/OUT/TrainExplicitlyAbortedByUser"] = true;
    return false;
  }

  // Trains a dense model on the whole sample with the given normalizers and an optional trend.
  // Returns null after an interruption, whether it is thrown during training or found afterwards;
  // callers take null as the end of the run.
  std::shared_ptr<GPCalculator> trainPlain(const Matrix& X, std::shared_ptr<StdDataNormalizer> in, const Matrix& Y,
                                           std::shared_ptr<StdDataNormalizer> out, const OptionsMap& options,
                                           std::shared_ptr<SomeFunction> trend) {
    info("Creating GP approximator...");
    Sample sample;
    sample.inputs = X;
    sample.outputs = Y;
    const SplittedDataset dataset = unsplitDataset(sample);
    std::unique_ptr<GPFactoryBase> factory(GPFactoryBase::createGPFactory(options, callback_, dataset, false));
    GPFactoryBase::LearningSample learning;
    learning.inputs = X;
    learning.inputNormalizer = std::move(in);
    learning.outputs = Y;
    learning.outputNormalizer = std::move(out);
    learning.trend = std::move(trend);
    try {
      factory->prepareForTrain(learning);
      factory->train("GP");
    } catch (const ex::InterruptedException&) {
      effective_["/HDA/OUT/TrainExplicitlyAbortedByUser"] = true;
      return nullptr;
    }
    if (!checkContinue()) return nullptr;
    return std::shared_ptr<GPCalculator>(factory->createCalculator());
  }

  // The coarse model's normalized predictions at the points (kept outputs x points).
  Matrix coarsePredictions(const GPCalculator& coarse, const Matrix& points) const {
    // Gives the same numbers as DifferenceLikelihood::shiftedPredictions at a zero shift, but in
    // one batch. The batch result has a row for each point and a column for each output, used or
    // not; the loop transposes it and keeps the used outputs only.
    const StdDataNormalizer& out = *coarse.outputNormalizer;
    const int64_t n = points.rows, m = out.usedSize(), q = highY_.cols;
    Matrix f(n, q);
    coarse.calcBatch(n, points.data, points.ld, 1, f.data, f.ld, 1, nullptr, 0, 0);
    Matrix r(m, n);
    const IndexVector& used = out.usedComponents();
    for (int64_t i = 0; i < m; ++i) {
      const int64_t t = used[i];
      for (int64_t j = 0; j < n; ++j) r(i, j) = (f(j, t) - out.mean()[t]) * out.scale()[t];
    }
    return r;
  }

  // May be null, in which case nothing is logged and no stop is noticed through it.
  std::shared_ptr<ProgressCallback> callback_;
  // The caller's map, written during training. It must outlive the trainer, and it keeps the flag
  // of a stop even when no model is returned.
  OptionsMap& effective_;
  vex::qx::ILog* log_ = nullptr;
  OptionsMap coarseOptions_, differenceOptions_, fineOnlyOptions_;
  Matrix highX_, highY_, lowX_, lowY_;
  // The deviations decide the fate of an output: nonzero in both highOut_ and lowOut_ means
  // co-kriging. setSamples may set those of lowOut_ to zero to rule it out for all.
  Statistics highOut_, highIn_, lowOut_;
  CoGPCalculator calculator_;
};

// Ignores case. The casts matter because tolower is undefined for negative char values other than
// EOF.
bool hasPrefix(const std::string& name, const std::string& prefix) {
  if (name.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(name[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

}  // namespace

// A prefixed option goes to its own part only, with the prefix cut off; a plain one goes to every
// part that has no such entry yet. With "/CoGP/Coarse/X" = 1 and "X" = 2, the coarse part gets X =
// 1 and the others X = 2. The order of the entries does not matter, because prefixed values
// overwrite and plain ones only fill gaps. The maps are not cleared first.
void CoGPFactory::splitOptions(const OptionsMap& options, OptionsMap& coarse, OptionsMap& difference,
                               OptionsMap& fineOnly) {
  static const std::string prefixes[3] = {"/CoGP/Coarse/", "/CoGP/Difference/", "/CoGP/FineOnly/"};
  OptionsMap* maps[3] = {&coarse, &difference, &fineOnly};
  for (const auto& entry : options) {
    bool prefixed = false;
    for (int k = 0; k < 3 && !prefixed; ++k)
      if (hasPrefix(entry.first, prefixes[k])) {
        (*maps[k])[entry.first.substr(prefixes[k].size())] = entry.second;
        prefixed = true;
      }
    if (prefixed) continue;
    for (OptionsMap* m : maps)
      if (m->find(entry.first) == m->end()) (*m)[entry.first] = entry.second;
  }
  // The two models of the pair must agree on exact fit, since finish reads the option from the
  // difference part and applies it to both. The fine-only options are not compared.
  if (training_options::ExactFitMode.readAndValidate(difference) !=
      training_options::ExactFitMode.readAndValidate(coarse))
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(
                 "\"Interpolation required\" option conflicted in high and low fidelity datasets' options"));
}

namespace {

// Runs the steps in the order they depend on each other and returns null as soon as one reports
// failure. The pair is trained only when at least one output can be co-kriged, and the difference
// model only after the coarse one succeeded.
CoGPCalculator* train(const Matrix& lowInputs, const Matrix& lowOutputs, const Matrix& highInputs,
                      const Matrix& highOutputs, const OptionsMap& options,
                      const std::shared_ptr<ProgressCallback>& callback, OptionsMap& effectiveOptions, bool blackbox) {
  Trainer trainer(options, callback, effectiveOptions);
  trainer.setSamples(lowInputs, lowOutputs, highInputs, highOutputs);
  if (!trainer.trainFineOnlyModel()) return nullptr;
  if (trainer.degenerateCount() < trainer.outputs()) {
    if (!trainer.createCoarseModel() || !trainer.createDifferenceModel()) return nullptr;
  }
  return trainer.finish(blackbox);
}

}  // namespace

// The caller owns the result, which is null when training was stopped or a model could not be
// trained; invalid samples or options throw instead. A dense pair comes back as the blackbox-based
// subclass here too.
CoGPCalculator* CoGPFactory::create(const Matrix& lowInputs, const Matrix& lowOutputs, const Matrix& highInputs,
                                    const Matrix& highOutputs, const OptionsMap& options,
                                    const std::shared_ptr<ProgressCallback>& callback, OptionsMap& effectiveOptions) {
  return train(lowInputs, lowOutputs, highInputs, highOutputs, options, callback, effectiveOptions, false);
}

// The downcast holds because blackbox is true, which makes finish build that type on every path; a
// null result passes through unchanged.
BlackboxBasedCoGPCalculator* BlackboxBasedCoGPFactory::create(const Matrix& lowInputs, const Matrix& lowOutputs,
                                                              const Matrix& highInputs, const Matrix& highOutputs,
                                                              const OptionsMap& options,
                                                              const std::shared_ptr<ProgressCallback>& callback,
                                                              OptionsMap& effectiveOptions) {
  return static_cast<BlackboxBasedCoGPCalculator*>(
      train(lowInputs, lowOutputs, highInputs, highOutputs, options, callback, effectiveOptions, true));
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
