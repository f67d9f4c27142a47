#include "tarn/gp/multifidelity/training/MFGPFactory.h"

#include "core/ILog.h"
#include "linalg/MatrixCache.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/common/training/DatasetSplitter.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/SparseGPCalculator.h"
#include "tarn/gp/multifidelity/training/CoGPDifferenceLikelihood.h"
#include "tarn/gp/multifidelity/training/CoSparseGPFactory.h"
#include "tarn/gp/training/GPFactory.h"
#include "tarn/gp/training/GPUtilities.h"
#include "tarn/gp/training/LikelihoodEvaluator.h"
#include "tarn/gp/training/SparseGPFactory.h"
#include "tarn/gp/training/driver/GPDriverSupport.h"
#include "tarn/hda/training/ApproximationTrainDriver.h"
#include "tarn/model/Random.h"
#include "tarn/model/WeightedStatistics.h"
#include "tarn/train/framework/GPOptions.h"
#include "tarn/train/framework/ProgressCallback.h"
#include "tarn/train/framework/TrainingOptions.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/options/CaseInsensitiveComparator.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>
#include <boost/random/normal_distribution.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <regex>
#include <set>
#include <vector>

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

constexpr double kEpsilon = 1.4901161193847656e-8;  // 2^-26
const char kFineOnlyPrefix[] = "/MFGP/FineOnly/";

// The name begins with the prefix, letter case ignored as option names compare.
bool hasPrefix(const std::string& name, const std::string& prefix) {
  static const toolbox::aux::CaseInsensitiveComparator<std::string> names;
  return name.size() >= prefix.size() && names.equal(name.substr(0, prefix.size()), prefix);
}

[[noreturn]] void wrongArgument(const std::string& message) {
  QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(message));
}

// 2^-40: a column that varies by no more than this share of its largest magnitude varies
// by the rounding of its values only.
constexpr double kRounding = 9.094947017729282e-13;

// Per column the largest magnitude of the finite values.
Vector columnMagnitudes(const Matrix& X) {
  Vector m(X.cols, 0.0);
  for (int64_t i = 0; i < X.rows; ++i)
    for (int64_t c = 0; c < X.cols; ++c)
      if (std::isfinite(X(i, c))) m[c] = std::max(m[c], std::fabs(X(i, c)));
  return m;
}

// One fidelity level's sample with its statistics and options.
struct LevelSample {
  Sample sample;
  Vector outputMean, outputStd;
  OptionsMap options;
};

// Per column the weighted mean and variance of the rows (weights 1 when none).
void columnMoments(const Matrix& X, const Vector& weights, Vector& mean, Vector& variance) {
  mean = Vector();
  const Vector deviation = calculateWeightedStandardDeviation(weights, X, mean, linalg::CblasRowwise);
  variance = Vector(deviation.size);
  for (int64_t c = 0; c < deviation.size; ++c) variance[c] = deviation[c] * deviation[c];
}

class Trainer {
 public:
  Trainer(const OptionsMap& options, const std::shared_ptr<ProgressCallback>& callback,
          std::shared_ptr<random_generator>& generator, OptionsMap& outputOptions)
      : options_(options),
        callback_(callback ? callback : std::make_shared<ProgressCallback>(nullptr, nullptr)),
        generator_(generator),
        output_(outputOptions) {
    calculator_.useCoarseModelRegularization = go::RegularizeFineCovariance.readAndValidate(options);
    MFGPFactory::collectPrefixedOptions(kFineOnlyPrefix, options, fineOnlyOptions_);
    log_ = callback_->rootLog();
  }

  void initializeLearningDataset(const std::vector<Sample>& samples) {
    if (samples.empty()) wrongArgument("No learning datasets given");
    for (size_t i = 1; i < samples.size(); ++i) {
      const Sample &a = samples[i], &b = samples[i - 1];
      for (int part = 0; part < 2; ++part) {
        const int64_t ca = part == 0 ? a.inputs.cols : a.outputs.cols, cb = part == 0 ? b.inputs.cols : b.outputs.cols;
        if (ca != cb)
          wrongArgument((qv::toolbox::text::classicFormat(
                             "%5% sample of the dataset #%1% is %3%-dimensional whereas %6% sample of the "
                             "dataset #%2% is %4%-dimensional") %
                         i % (i - 1) % ca % cb % (part == 0 ? "Input" : "Output") % (part == 0 ? "input" : "output"))
                            .str());
      }
    }
    std::set<int64_t> degenerate;
    std::vector<Vector> outputMagnitude;
    for (size_t i = 0; i < samples.size(); ++i) {
      LevelSample level;
      level.sample = samples[i];
      MFGPFactory::collectPrefixedOptions(MFGPFactory::modelOptionsPrefix(static_cast<int64_t>(i)), options_,
                                          level.options);
      // Level models never have a trend nor the final leave-one-out test.
      level.options[go::Trend.name()] = 0;
      level.options[go::InduceFinalLOOCVTest.name()] = false;
      // Weighted points are merged where they repeat, and equal weights are dropped.
      preprocessTrainingSupplementaryData(level.sample.inputs, level.sample.outputs, level.sample.supplementary,
                                          level.options);
      checkDataset(level.sample.inputs, level.sample.outputs, level.options);
      level.outputMean = outputMeanOption(level.options);
      level.outputStd = calculateWeightedStandardDeviation(level.sample.supplementary.weights, level.sample.outputs,
                                                           level.outputMean, linalg::CblasRowwise);
      outputMagnitude.push_back(columnMagnitudes(level.sample.outputs));
      levels_.push_back(level);
    }
    // An output is constant in a level when it varies there by less than ε of its largest
    // spread in any level, or by no more than the rounding of its values: a test in the
    // data's own units, so that the same sample in other units keeps the same outputs.
    for (int64_t j = 0; j < levels_.front().outputStd.size; ++j) {
      double spread = 0.0;
      for (const LevelSample& level : levels_)
        if (level.outputStd[j] > spread) spread = level.outputStd[j];
      for (size_t l = 0; l < levels_.size(); ++l) {
        double& std = levels_[l].outputStd[j];
        if (!(std >= kEpsilon * spread) || !(std > kRounding * outputMagnitude[l][j]) || spread == 0.0) {
          std = 0.0;
          degenerate.insert(j);
        }
      }
    }
    const int64_t d = samples.back().inputs.cols;
    // The same for the inputs, their variances against the largest variance of the column
    // over the levels together and the rounding of their values.
    Vector inputMagnitude(d, 0.0);
    for (const LevelSample& level : levels_) {
      const Vector m = columnMagnitudes(level.sample.inputs);
      for (int64_t c = 0; c < d; ++c) inputMagnitude[c] = std::max(inputMagnitude[c], m[c]);
    }
    const auto roundingVariance = [&](int64_t c) {
      const double r = kRounding * inputMagnitude[c];
      return r * r;
    };
    Vector mean, variance;
    std::vector<Vector> levelVariance(levels_.size());
    if (levels_.size() >= 2) {
      int64_t rows = 0;
      bool weighted = false;
      for (size_t l = 0; l < levels_.size(); ++l) {
        Vector m;
        columnMoments(levels_[l].sample.inputs, levels_[l].sample.supplementary.weights, m, levelVariance[l]);
        rows += levels_[l].sample.inputs.rows;
        weighted = weighted || levels_[l].sample.supplementary.weights.size > 0;
      }
      // The stacked points keep their level's weights, 1 in a level without weights.
      Matrix stacked(rows, d);
      Vector stackedWeights(weighted ? rows : 0, 1.0);
      int64_t r = 0;
      for (const LevelSample& level : levels_) {
        const Vector& w = level.sample.supplementary.weights;
        for (int64_t i = 0; i < level.sample.inputs.rows; ++i, ++r) {
          stacked.row(r).inject(level.sample.inputs.row(i));
          if (w.size > 0) stackedWeights[r] = w[i];
        }
      }
      columnMoments(stacked, stackedWeights, mean, variance);
      // The reference of each column: the largest of its variances, overall or in a level.
      Vector reference = variance.clone();
      for (const Vector& v : levelVariance)
        for (int64_t c = 0; c < d; ++c) reference[c] = std::max(reference[c], v[c]);
      const auto constantIn = [&](const Vector& v, int64_t c) {
        return !(v[c] >= kEpsilon * reference[c]) || v[c] <= roundingVariance(c);
      };
      const Vector& top = levelVariance.back();
      for (int64_t c = 0; c < d; ++c)
        if (constantIn(top, c)) variance[c] = 0.0;
      // An input that varies at the highest fidelity but not at a lower level is jittered
      // there, so that the level's model can take it.
      for (size_t u = 0; u + 1 < levels_.size(); ++u) {
        bool copied = false;
        for (int64_t c = 0; c < d; ++c) {
          if (!(top[c] > 0.0) || !constantIn(levelVariance[u], c)) continue;
          Matrix& X = levels_[u].sample.inputs;
          if (!copied) {
            X = X.clone();
            copied = true;
          }
          boost::random::normal_distribution<double> normal;
          const double s = std::sqrt(variance[c]);
          random_generator& g = generator();
          for (int64_t i = 0; i < X.rows; ++i) X(i, c) += 0.03 * s * normal(g);
        }
      }
    } else {
      columnMoments(levels_[0].sample.inputs, levels_[0].sample.supplementary.weights, mean, variance);
    }
    Vector deviation(d);
    for (int64_t c = 0; c < d; ++c) {
      deviation[c] = std::fabs(variance[c] - 1.0) <= kEpsilon ? 1.0
                     : !(variance[c] > roundingVariance(c))   ? 0.0
                                                              : std::sqrt(variance[c]);
      if (std::fabs(mean[c]) < kEpsilon * deviation[c]) mean[c] = 0.0;
    }
    calculator_.inputNormalizer.reset(StdDataNormalizer::fromStatistics(mean, deviation));
    const int64_t m = samples.back().outputs.cols;
    if (levels_.size() == 1 || calculator_.inputNormalizer->usedSize() == 0)
      for (int64_t j = 0; j < m; ++j) degenerate.insert(j);
    fineOutputStd_ = levels_.back().outputStd.clone();
    fineOutputMean_ = levels_.back().outputMean.clone();
    calculator_.alternativeOutputIndexes = IndexVector(static_cast<int64_t>(degenerate.size()));
    int64_t k = 0;
    for (const int64_t o : degenerate) {
      calculator_.alternativeOutputIndexes[k++] = o;
      for (LevelSample& level : levels_) level.outputStd[o] = 0.0;
    }
    planWholeLevels();
  }

  // The base-point shares of the finished model follow from the levels' sizes alone. A
  // level they keep whole has a dense posterior over all its points, so it is trained as a
  // dense GP on all of them whatever its "/SGP/NumberOfBasePoints": its hyper-parameters are
  // fitted on the points its posterior holds. With more levels than the total can serve
  // nothing is known whole here; the redistribution refuses such a model.
  void planWholeLevels() {
    std::vector<int64_t> points, shares;
    for (const LevelSample& level : levels_) points.push_back(level.sample.inputs.rows);
    wholeLevels_.assign(levels_.size(), false);
    int64_t total = 0, minimal = 0;
    basePointBudget(total, minimal);
    if (total / static_cast<int64_t>(points.size()) < minimal) return;
    MFGPFactory::selectNumberOfPseudoPoints(points, true, total, minimal, shares);
    for (size_t l = 0; l < points.size(); ++l) wholeLevels_[l] = shares[l] >= points[l];
  }

  bool trainFineOnlyModel() {
    calculator_.alternativeModel.reset();
    const IndexVector& degenerate = calculator_.alternativeOutputIndexes;
    if (degenerate.size == 0) return true;
    callback_->restartTimer();
    Vector w(fineOutputStd_.size, 0.0);
    bool varies = false;
    for (int64_t k = 0; k < degenerate.size; ++k) {
      w[degenerate[k]] = fineOutputStd_[degenerate[k]];
      varies = varies || w[degenerate[k]] != 0.0;
    }
    // A model that falls back to a constant says why.
    if (calculator_.inputNormalizer->usedSize() == 0) {
      warn("No input varies in the high fidelity sample: the model is a constant.");
    } else {
      for (int64_t k = 0; k < degenerate.size; ++k)
        if (w[degenerate[k]] == 0.0)
          warn((qv::toolbox::text::classicFormat(
                    "Output %1% (0-based) is constant in the high fidelity sample: the model gives its "
                    "value %2% everywhere.") %
                degenerate[k] % fineOutputMean_[degenerate[k]])
                   .str());
    }
    const std::shared_ptr<StdDataNormalizer> in(StdDataNormalizer::fromStatistics(
        calculator_.inputNormalizer->mean(), calculator_.inputNormalizer->deviation()));
    const std::shared_ptr<StdDataNormalizer> out(StdDataNormalizer::fromStatistics(fineOutputMean_, w));
    const LevelSample& top = levels_.back();
    std::shared_ptr<SomeFunction> trend;
    // The fine-only model keeps its own base points: a sparse one stays sparse.
    const bool dense = !sparse(fineOnlyOptions_, top.sample.inputs.rows, *in, *out);
    if (dense) {
      info("Creating approximation based on the high fidelity data only...");
      if (varies && !trainHdaTrend(top, *out, trend)) return false;
    }
    calculator_.alternativeModel =
        dense ? trainWeightedModel(top, in, out, fineOnlyOptions_, trend, false,
                                   "Estimating basic GP parameters required for proper use of points weights",
                                   "Creating GP approximator...")
              : trainWeightedModel(top, in, out, fineOnlyOptions_, trend, true,
                                   "Estimating basic sparse GP parameters required for proper use of points weights",
                                   "Creating sparse approximation based on the high fidelity data only...");
    if (!calculator_.alternativeModel) return false;
    calculator_.alternativeModel->initializeErrorPrediction();
    return true;
  }

  bool createLowestFidelityModel() {
    callback_->restartTimer();
    info("Creating model based on the lowest fidelity data...");
    const LevelSample& level = levels_[0];
    const std::shared_ptr<StdDataNormalizer> out(StdDataNormalizer::fromStatistics(level.outputMean, level.outputStd));
    const bool dense = !sparseLevel(0, *out);
    std::shared_ptr<GPCalculator> model =
        dense ? trainWeightedModel(level, calculator_.inputNormalizer, out, level.options, nullptr, false,
                                   "Estimating basic GP parameters required for proper use of points weights",
                                   "Creating GP approximation based on the lowest fidelity data only...")
              : trainWeightedModel(level, calculator_.inputNormalizer, out, level.options, nullptr, true,
                                   "Estimating sparse GP parameters required for proper use of points weights",
                                   "Creating sparse GP approximation based on the lowest fidelity data only...");
    return appendLevel(model);
  }

  bool createDifferenceModel() {
    callback_->restartTimer();
    const int64_t k = calculator_.levelCount();
    const LevelSample& level = levels_[static_cast<size_t>(k)];
    const std::shared_ptr<StdDataNormalizer> out(StdDataNormalizer::fromStatistics(level.outputMean, level.outputStd));
    const StdDataNormalizer& below = *calculator_.levels.back().outputNormalizer;
    if (out->usedSize() != below.usedSize())
      QV_THROW(ex::GeneralAlgorithmError() << ex::ErrMessage(
                   (qv::toolbox::text::classicFormat(
                        "The learning sample #%1% and #%2% have different effective vector sizes (%3% != %4%)") %
                    (k - 1) % k % below.usedSize() % out->usedSize())
                       .str()));
    SupplementaryData data = level.sample.supplementary;
    const bool weighted = data.weights.size > 0;
    const bool isSparse = sparseLevel(static_cast<size_t>(k), *out);
    const SplittedDataset dataset = unsplitDataset(level.sample);
    // The factory reads its options while it lives; a level never has a trend (its
    // options say "None").
    const OptionsMap options = differenceOptions(level.options, k);
    OptionsMap estimation;
    // Dense: all points of the level, the coarse predictions at them computed once.
    GPFactoryBase::LearningSample learning;
    Matrix denseCoarse;
    if (!isSparse) {
      learning.inputs = level.sample.inputs;
      learning.inputNormalizer = calculator_.inputNormalizer;
      learning.outputs = level.sample.outputs;
      learning.outputNormalizer = out;
      denseCoarse = coarsePredictions(level.sample.inputs);
    }
    std::shared_ptr<GPFactoryBase> factory;
    std::unique_ptr<DifferenceLikelihood> likelihood;
    // Sparse: the hyper-parameters and rho are trained on the base points of a sparse model
    // of the level's sample, whose posterior then covers every point of the level.
    std::unique_ptr<CoSparseGPFactory> sparseModel;
    auto train = [&](const OptionsMap& passOptions, const Matrix& noise, const char* name) {
      factory.reset(GPFactoryBase::createGPFactory(passOptions, callback_, dataset, hasCells(noise)));
      // The difference likelihood over the coarse predictions at the points trained on.
      const auto attachLikelihood = [&](const Matrix& coarse) {
        likelihood.reset(
            new DifferenceLikelihood(coarse, false, go::RegularizeRho.readAndValidate(passOptions), log_, true));
        if (isSparse) likelihood->enableGammaPrior(MFGPFactory::regularizationPriorMean(calculator_.levels.back()));
        factory->setLikelihoodExtension(likelihood.get());
      };
      if (isSparse) {
        sparseModel.reset(new CoSparseGPFactory(passOptions, callback_, dataset));
        SparseGPFactory::LearningSample base;
        base.inputs = level.sample.inputs;
        base.inputNormalizer = calculator_.inputNormalizer;
        base.outputs = level.sample.outputs;
        base.outputNormalizer = out;
        base.outputNoiseVariance = noise;
        sparseModel->trainSparseDifferenceModel(*factory, base, [&](GPFactoryBase& nested, const Matrix& baseInputs) {
          attachLikelihood(coarsePredictions(baseInputs));
          nested.train("SGP");
          return true;
        });
      } else {
        attachLikelihood(denseCoarse);
        learning.outputNoiseVariance = noise;
        factory->prepareForTrain(learning);
        factory->train(name);
      }
    };
    auto isTrained = [&] {
      return factory->inputNormalizer && factory->outputNormalizer && factory->posteriorAlpha.cols > 0 &&
             factory->posteriorAlpha.cols == factory->outputNormalizer->usedSize() &&
             !(isSparse && std::isnan(factory->negativeLogLikelihood));
    };
    // One training of the level at the options, after the estimation that turns the
    // weights of a weighted level into noise variances, announced by text; false after a
    // stop by the user.
    const SupplementaryData given = data;
    auto trainLevel = [&](const OptionsMap& passOptions, OptionsMap& passEstimation, const char* text) {
      data = given;
      try {
        // A weighted level is first trained without noise variances; its model turns the
        // weights into noise variances for the final training, unless it is the final model.
        bool again = true;
        if (weighted) {
          info("Estimating basic GP parameters required for proper use of points weights");
          const bool differs = makeWeightsEstimationOptions(passOptions, passEstimation);
          train(passEstimation, Matrix(), "Weights GP");
          // A stop seen now is recorded; the trained estimate then stays the level's model.
          again = checkContinue() && isTrained() && (weightsToNoiseVariance(*factory, true, data) || differs);
        }
        if (again) {
          info(text);
          train(passOptions, data.outputNoiseVariance, "GP");
          // A stop seen now is recorded; the trained level stays.
          checkContinue();
        }
      } catch (const ex::InterruptedException&) {
        output_[to::TrainExplicitlyAbortedByUser.name()] = true;
        return false;
      }
      return true;
    };
    // The coefficients rho of the trained factory; its likelihood is detached after.
    auto coefficients = [&] {
      TrainCovarianceFunctionParameters trained(factory->covarianceParameters);
      for (const auto& block : factory->auxiliaryParameters()) trained.auxiliaryParameters[block.first] = block.second;
      linalg::MatrixCache cache;
      InferenceContext context{factory.get(), factory->trendCovariance(), &cache, nullptr};
      Vector rho = likelihood->coefficients(context, factory->trainPoints, factory->trainValues, trained);
      factory->setLikelihoodExtension(nullptr);
      return rho;
    };
    if (!trainLevel(options, estimation,
                    isSparse ? "Creating sparse difference model..." : "Creating difference model..."))
      return false;
    if (!isTrained()) {
      calculator_.levels.back().coarseCoefficient = Vector();
      return false;
    }
    const Vector rho = coefficients();
    calculator_.levels.back().coarseCoefficient = rho;
    if (!isSparse) return appendLevel(std::shared_ptr<GPCalculator>(factory->createCalculator()));
    return appendLevel(std::shared_ptr<GPCalculator>(sparseModel->createCalculator()));
  }

  // In the exact-fit mode the top level's regularization is lowered tenfold at a
  // time, the posterior computed again each time, while that brings the model closer to
  // the top-level values and until they are met to rounding (at most 20 times); the
  // loader's posterior, computed from the stored parameters, is the same. A dense top
  // level without noise variances only; the last state that fitted better is kept.
  void meetExactFit() {
    if (!to::ExactFitMode.readAndValidate(options_) || calculator_.levels.empty()) return;
    MFGPCalculator::LevelData& top = calculator_.levels.back();
    if (top.sparseData || hasCells(top.outputNoiseVariance) || !std::isfinite(top.covarianceParameters.logNoiseStd))
      return;
    double deviation = topDeviation(calculator_);
    for (int round = 0; round < 20 && deviation > 1e-13; ++round) {
      const MFGPCalculator kept(calculator_);
      // Fresh storage for what the search writes: the kept copy shares the old one.
      for (MFGPCalculator::LevelData& level : calculator_.levels) level.posteriorAlpha = Matrix();
      calculator_.posteriorFactors.clear();
      calculator_.sparsePosteriorFactors.clear();
      const double lowered = calculator_.levels.back().covarianceParameters.logNoiseStd - 0.5 * std::log(10.0);
      calculator_.levels.back().covarianceParameters.logNoiseStd = lowered;
      bool better = false;
      try {
        calculator_.calculatePosteriorParameters();
        const double now = topDeviation(calculator_);
        better = calculator_.levels.back().covarianceParameters.logNoiseStd == lowered && now < deviation;
        if (better) deviation = now;
      } catch (const std::bad_alloc&) {
        throw;
      } catch (const ex::OutOfMemoryException&) {
        throw;
      } catch (const std::exception&) {
        better = false;
      }
      if (better) continue;
      calculator_.levels = kept.levels;
      calculator_.posteriorFactors = kept.posteriorFactors;
      calculator_.sparsePosteriorFactors = kept.sparsePosteriorFactors;
      calculator_.coarseCoefficientsMatrix = kept.coarseCoefficientsMatrix;
      calculator_.trendCoefficientsMatrix = kept.trendCoefficientsMatrix;
      return;
    }
  }

  MFGPCalculator* finish() const {
    std::unique_ptr<MFGPCalculator> result(new MFGPCalculator(calculator_));
    if (!result->isValid())
      QV_THROW(ex::GeneralAlgorithmError()
               << ex::ErrMessage("An unexpected algorithmic error occurred in the core algorithms module."));
    return result.release();
  }

  bool everyOutputFineOnly() const {
    return calculator_.alternativeOutputIndexes.size == levels_.back().sample.outputs.cols;
  }
  size_t levelCount() const { return levels_.size(); }
  int64_t builtLevels() const { return calculator_.levelCount(); }

 private:
  static bool hasCells(const Matrix& m) { return m.rows > 0 && m.cols > 0; }

  // The largest deviation of the model from the top-level sample's finite values, relative
  // to the largest magnitude of each output; infinite for a NaN value.
  double topDeviation(const MFGPCalculator& c) const {
    const Matrix& X = levels_.back().sample.inputs;
    const Matrix& Y = levels_.back().sample.outputs;
    std::vector<double> scale(static_cast<size_t>(Y.cols), 0.0), f(static_cast<size_t>(Y.cols));
    for (int64_t i = 0; i < Y.rows; ++i)
      for (int64_t j = 0; j < Y.cols; ++j)
        if (std::isfinite(Y(i, j))) scale[size_t(j)] = std::max(scale[size_t(j)], std::fabs(Y(i, j)));
    double worst = 0.0;
    for (int64_t i = 0; i < X.rows; ++i) {
      c.calc(X.rowPtr(i), 1, f.data(), 1, nullptr, 0, GradientFMajor);
      for (int64_t j = 0; j < Y.cols; ++j) {
        if (!std::isfinite(Y(i, j))) continue;
        const double d = std::fabs(f[size_t(j)] - Y(i, j));
        const double r = scale[size_t(j)] > 0.0 ? d / scale[size_t(j)] : d;
        if (!(r <= worst)) worst = std::isnan(r) ? std::numeric_limits<double>::infinity() : r;
      }
    }
    return worst;
  }
  // A model of the points under options is a sparse GP: more of them than its
  // "/SGP/NumberOfBasePoints", and some input and some output kept.
  static bool sparse(const OptionsMap& options, int64_t points, const StdDataNormalizer& in,
                     const StdDataNormalizer& out) {
    return static_cast<int64_t>(go::NumberOfBasePoints.readAndValidate(options)) < points && in.usedSize() > 0 &&
           out.usedSize() > 0;
  }
  // The model of level l with its output normalizer: sparse as above unless the base-point
  // shares keep the level whole.
  bool sparseLevel(size_t l, const StdDataNormalizer& out) const {
    const LevelSample& level = levels_[l];
    return !wholeLevels_[l] && sparse(level.options, level.sample.inputs.rows, *calculator_.inputNormalizer, out);
  }

  // The total number of base points over the levels and the least share of one level.
  void basePointBudget(int64_t& total, int64_t& minimal) const {
    total = go::TotalNumberOfBasePoints.readAndValidate(options_);
    minimal = go::IgnoreMinimalNumberPseudoPointsPerModel.readAndValidate(options_)
                  ? 1
                  : 2 * calculator_.inputNormalizer->usedSize() + 3;
  }

  random_generator& generator() {
    if (!generator_) {
      int seed = to::SeedValue.readAndValidate(options_);
      generator_ = std::make_shared<random_generator>(seed == 0 ? randomSeed() : static_cast<uint32_t>(seed));
    }
    return *generator_;
  }

  void info(const char* text) const {
    if (log_) log_->log(vex::qx::ILog::Info, text);
  }
  void warn(const std::string& text) const {
    if (log_) log_->log(vex::qx::ILog::Warn, text.c_str());
  }

  // Whether training may go on: yes unless the user stopped it (a time-out is logged).
  bool checkContinue() {
    if (callback_->watch(true)) return true;
    const std::string message = callback_->stopMessage();
    if (log_) log_->log(vex::qx::ILog::Warn, message.c_str());
    if (!callback_->interrupted()) return true;
    output_[to::TrainExplicitlyAbortedByUser.name()] = true;
    return false;
  }

  // The level's options with "/GP/Type" checked for a difference model: the variational
  // kind asked for all levels becomes the weighted L_p one with a warning, asked for this
  // level it is refused.
  OptionsMap differenceOptions(const OptionsMap& options, int64_t k) const {
    const go::GPType type = go::Type.readAndValidate(options);
    if (type != go::GPType::Variational) return options;
    const std::string key = MFGPFactory::modelOptionsPrefix(k) + go::Type.name();
    const std::string name = go::Type.toString(static_cast<int>(type));
    if (options_.find(key) != options_.end() || options_.find(go::Type.name()) == options_.end())
      wrongArgument(
          (qv::toolbox::text::classicFormat("The '%1%=%2%' covariance function does not supported.") % key % name)
              .str());
    if (log_)
      log_->log(vex::qx::ILog::Warn,
                (qv::toolbox::text::classicFormat(
                     "Using '%1%' covariance function for fidelity level #%3% instead of the '%4%=%2%' "
                     "covariance function requested") %
                 go::Type.toString(0) % name % k % go::Type.name())
                    .str()
                    .c_str());
    OptionsMap changed = options;
    changed[go::Type.name()] = 0;
    return changed;
  }

  // The HDA trend of the fine-only model into trend when its options ask for one (null
  // otherwise), trained on the highest-fidelity outputs with the outputs the fine-only
  // model does not serve at their means; its results go to the output options under the
  // fine-only prefix. False after a stop by the user.
  bool trainHdaTrend(const LevelSample& top, const StdDataNormalizer& out, std::shared_ptr<SomeFunction>& trend) {
    trend.reset();
    if (resolveTrendType(fineOnlyOptions_, nullptr) != go::GPTrendType::HDA) return true;
    info("Creating HDA trend approximator...");
    Matrix Y = top.sample.outputs.clone();
    for (int64_t j = 0; j < Y.cols; ++j)
      if (out.deviation()[j] == 0.0)
        for (int64_t i = 0; i < Y.rows; ++i) Y(i, j) = out.mean()[j];
    callback_->restartTimer();
    generator();
    HDA2::ApproximationTrainDriver driver(callback_, generator_);
    driver.setOptions(fineOnlyOptions_);
    OptionsMap results;
    try {
      trend.reset(driver.train(top.sample.inputs, Y, SupplementaryData(), results));
    } catch (const ex::InterruptedException&) {
      results[to::TrainExplicitlyAbortedByUser.name()] = true;
    }
    if (to::SeedValue.findValue(driver.options) != driver.options.end())
      results[to::SeedValue.name()] = to::SeedValue.readAndValidate(driver.options);
    for (const auto& entry : results) output_[kFineOnlyPrefix + entry.first] = entry.second;
    const auto aborted = results.find(to::TrainExplicitlyAbortedByUser.name());
    const bool stopped = (aborted != results.end() && toolbox::options::valueAs<bool>(aborted->second)) ||
                         (!callback_->watch(true) && callback_->interrupted());
    if (stopped) {
      trend.reset();
      output_[to::TrainExplicitlyAbortedByUser.name()] = true;
      return false;
    }
    callback_->restartTimer();
    return true;
  }

  // The model of a level's sample under options. A weighted sample is first trained without
  // noise variances under the weights-estimation options; that model turns the weights into
  // noise variances for the model trained with the level's own options, and is kept only
  // when the weights were all equal and the estimation options serve as the final ones.
  // Null after a stop by the user.
  std::shared_ptr<GPCalculator> trainWeightedModel(const LevelSample& level,
                                                   const std::shared_ptr<StdDataNormalizer>& in,
                                                   const std::shared_ptr<StdDataNormalizer>& out,
                                                   const OptionsMap& options,
                                                   const std::shared_ptr<SomeFunction>& trend, bool asSparse,
                                                   const char* estimating, const char* creating) {
    // The level's weights stay for the other models of its sample.
    Sample sample = level.sample;
    SupplementaryData& data = sample.supplementary;
    if (data.weights.size > 0) {
      info(estimating);
      OptionsMap estimation;
      const bool differs = makeWeightsEstimationOptions(options, estimation);
      std::shared_ptr<GPCalculator> first =
          trainLevelModel(sample, in, out, estimation, Matrix(), trend, asSparse, "Weights GP");
      if (!first) return nullptr;
      if (!weightsToNoiseVariance(*first, true, data) && !differs) return first;
    }
    info(creating);
    return trainLevelModel(sample, in, out, options, data.outputNoiseVariance, trend, asSparse, "GP");
  }

  // A GP (sparse or dense as asked) of the sample with the noise variances given (in output
  // units); null after a stop by the user.
  std::shared_ptr<GPCalculator> trainLevelModel(const Sample& sample, std::shared_ptr<StdDataNormalizer> in,
                                                std::shared_ptr<StdDataNormalizer> out, const OptionsMap& options,
                                                const Matrix& noise, std::shared_ptr<SomeFunction> trend, bool asSparse,
                                                const char* name) {
    std::shared_ptr<GPCalculator> model;
    try {
      if (asSparse) {
        std::unique_ptr<SparseGPFactory> factory(
            SparseGPFactory::train(sample.inputs, in, sample.outputs, out, noise, options, callback_));
        if (!checkContinue()) return nullptr;
        model.reset(factory->createCalculator());
        return model;
      }
      const SplittedDataset dataset = unsplitDataset(sample);
      std::unique_ptr<GPFactoryBase> factory(
          GPFactoryBase::createGPFactory(options, callback_, dataset, hasCells(noise)));
      GPFactoryBase::LearningSample learning;
      learning.inputs = sample.inputs;
      learning.inputNormalizer = std::move(in);
      learning.outputs = sample.outputs;
      learning.outputNormalizer = std::move(out);
      learning.outputNoiseVariance = noise;
      learning.trend = std::move(trend);
      factory->prepareForTrain(learning);
      factory->train(name);
      if (!checkContinue()) return nullptr;
      model.reset(factory->createCalculator());
    } catch (const ex::InterruptedException&) {
      output_[to::TrainExplicitlyAbortedByUser.name()] = true;
      return nullptr;
    }
    return model;
  }

  // The normalized predictions of the levels built so far at the points (kept outputs of
  // the top level x points), on the worker pool.
  Matrix coarsePredictions(const Matrix& X) const {
    const StdDataNormalizer& out = *calculator_.levels.back().outputNormalizer;
    const int64_t n = X.rows, m = out.usedSize(), M = out.size();
    Matrix result(m, n, 0.0);
    const IndexVector& used = out.usedComponents();
    for (int64_t j = 0; j < n; ++j) {
      std::vector<double> f(static_cast<size_t>(M));
      calculator_.calculateCoKrigingValues(X.rowPtr(j), 1, f.data(), 1, nullptr, 0, GradientFMajor);
      for (int64_t i = 0; i < m; ++i)
        result(i, j) = (f[static_cast<size_t>(used[i])] - out.mean()[used[i]]) * out.scale()[used[i]];
    }
    return result;
  }

  bool appendLevel(const std::shared_ptr<GPCalculator>& model) {
    if (!model) return false;
    MFGPCalculator::LevelData level;
    level.covarianceType = model->covarianceFunctionType;
    level.covarianceParameters = model->covarianceParameters;
    level.trainPoints = model->trainPoints;
    level.trainValues = model->trainValues;
    level.outputNoiseVariance = model->knownNoiseVariance;
    level.maxOutputNoiseVariance = rowwiseNanMax(level.outputNoiseVariance);
    level.outputNoiseModel = model->noiseModel;
    level.outputNormalizer = model->outputNormalizer;
    level.trendFunction = model->trendFunction;
    level.trendCovarianceScale = model->trendCovarianceScale;
    if (!level.trendFunction) level.covarianceParameters.logTrendMagnitude = Vector();
    if (const auto* s = dynamic_cast<const SparseGPCalculator*>(model.get())) {
      auto data = std::make_shared<MFGPCalculator::SparseModelData>();
      data->sparseTag = s->basePointsLogNoiseSigma;
      data->samplePoints = s->extraPoints;
      data->sampleValues = s->extraTrainingValues;
      data->sampleNoiseVariance = s->extraKnownNoiseVariances;
      data->maxSampleNoiseVariance = rowwiseNanMax(data->sampleNoiseVariance);
      level.sparseData = data;
    }
    calculator_.levels.push_back(level);
    redistributeBasePoints();
    calculator_.calculatePosteriorParameters();
    return true;
  }

  void redistributeBasePoints() {
    std::vector<int64_t> points, counts;
    bool anySparse = false;
    for (const auto& level : calculator_.levels) {
      const int64_t extra = level.sparseData ? level.sparseData->samplePoints.rows : 0;
      points.push_back(level.trainPoints.rows + extra);
      anySparse = anySparse || level.sparseData;
    }
    int64_t total = 0, minimal = 0;
    basePointBudget(total, minimal);
    if (!MFGPFactory::selectNumberOfPseudoPoints(points, anySparse, total, minimal, counts)) return;
    int seed = go::SparseSeedValue.readAndValidate(options_);
    random_generator local(seed == 0 ? static_cast<uint32_t>(std::abs(static_cast<int64_t>(randomSeed())))
                                     : static_cast<uint32_t>(seed));
    for (size_t h = 0; h < calculator_.levels.size(); ++h) {
      MFGPCalculator::LevelData& level = calculator_.levels[h];
      std::shared_ptr<MFGPCalculator::SparseModelData> data = level.sparseData;
      const int64_t k0 = level.trainPoints.rows, I = points[h], d = level.trainPoints.cols;
      const int64_t m = level.trainValues.rows;
      const IndexVector order = randomPermutation(I, local);
      const bool noisy = hasCells(level.outputNoiseVariance);
      const int64_t q = noisy ? level.outputNoiseVariance.rows : 0;
      Matrix X(I, d, std::numeric_limits<double>::quiet_NaN()), Y(m, I, std::numeric_limits<double>::quiet_NaN()),
          N(q, I, std::numeric_limits<double>::quiet_NaN());
      for (int64_t i = 0; i < I; ++i) {
        const bool base = i < k0;
        const int64_t r = base ? i : i - k0;
        X.row(i).inject(base ? level.trainPoints.row(r) : data->samplePoints.row(r));
        for (int64_t o = 0; o < m; ++o) Y(o, i) = base ? level.trainValues(o, r) : data->sampleValues(o, r);
        if (noisy) {
          const Matrix& source = base ? level.outputNoiseVariance : data->sampleNoiseVariance;
          for (int64_t o = 0; o < q; ++o)
            N(o, i) = hasCells(source) ? source(o, r) : std::numeric_limits<double>::quiet_NaN();
        }
      }
      const int64_t keep = counts[h];
      auto gather = [&](int64_t first, int64_t last, Matrix& points, Matrix& values, Matrix& noise) {
        const int64_t count = last - first;
        points = Matrix(count, d);
        values = Matrix(m, count);
        noise = noisy ? Matrix(q, count) : Matrix();
        for (int64_t i = 0; i < count; ++i) {
          const int64_t source = order[first + i];
          points.row(i).inject(X.row(source));
          for (int64_t o = 0; o < m; ++o) values(o, i) = Y(o, source);
          for (int64_t o = 0; o < q; ++o) noise(o, i) = N(o, source);
        }
      };
      if (!data) {
        data = std::make_shared<MFGPCalculator::SparseModelData>();
        data->sparseTag = level.covarianceParameters.logNoiseStd;
      } else {
        data = std::make_shared<MFGPCalculator::SparseModelData>(*data);
      }
      gather(0, keep, level.trainPoints, level.trainValues, level.outputNoiseVariance);
      gather(keep, I, data->samplePoints, data->sampleValues, data->sampleNoiseVariance);
      level.maxOutputNoiseVariance = rowwiseNanMax(level.outputNoiseVariance);
      data->maxSampleNoiseVariance = rowwiseNanMax(data->sampleNoiseVariance);
      // A level left with base points only is dense, as its stored form reads.
      level.sparseData = keep < I ? data : nullptr;
      level.posteriorAlpha = Matrix();
    }
  }

  const OptionsMap& options_;
  std::shared_ptr<ProgressCallback> callback_;
  std::shared_ptr<random_generator>& generator_;
  OptionsMap& output_;
  vex::qx::ILog* log_ = nullptr;
  OptionsMap fineOnlyOptions_;
  std::vector<LevelSample> levels_;
  // Per level: the base-point shares of the finished model keep all of its points.
  std::vector<bool> wholeLevels_;
  Vector fineOutputStd_, fineOutputMean_;
  MFGPCalculator calculator_;
};

}  // namespace

std::string MFGPFactory::modelOptionsPrefix(int64_t index) {
  return index == -1 ? std::string("/MFGP/Model\\d+/") : "/MFGP/Model" + std::to_string(index) + "/";
}

void MFGPFactory::collectPrefixedOptions(const std::string& prefix, const OptionsMap& source, OptionsMap& target) {
  static const std::regex fineOnly(std::string("^") + kFineOnlyPrefix + ".+$");
  static const std::regex perModel("^" + modelOptionsPrefix(-1) + ".+$");
  for (const auto& entry : source)
    if (hasPrefix(entry.first, prefix)) target[entry.first.substr(prefix.size())] = entry.second;
  for (const auto& entry : source) {
    if (hasPrefix(entry.first, prefix)) continue;
    if (std::regex_match(entry.first, fineOnly) || std::regex_match(entry.first, perModel)) continue;
    if (target.find(entry.first) == target.end()) target[entry.first] = entry.second;
  }
}

double MFGPFactory::regularizationPriorMean(const MFGPCalculator::LevelData& coarse) {
  const GPCalculator::CovarianceFunctionParameters& p = coarse.covarianceParameters;
  double a = std::exp(2.0 * p.logNoiseStd);
  const Matrix& noise = coarse.outputNoiseVariance;
  if (noise.rows > 0 && noise.cols > 0) {
    bool incomplete = false;
    for (int64_t i = 0; i < coarse.maxOutputNoiseVariance.size; ++i)
      incomplete = incomplete || std::isnan(coarse.maxOutputNoiseVariance[i]);
    for (int64_t j = 0; j < noise.cols; ++j) incomplete = incomplete || std::isnan(noise(0, j));
    if (incomplete) a += (std::exp(2.0 * p.logUnknownNoiseStd) - a) * 0.5;
  }
  return std::max(a, std::ldexp(1.0, -52));
}

bool MFGPFactory::selectNumberOfPseudoPoints(const std::vector<int64_t>& points, bool anySparse, int64_t total,
                                             int64_t minimal, std::vector<int64_t>& counts) {
  const int64_t n = static_cast<int64_t>(points.size());
  int64_t S = 0;
  for (const int64_t p : points) S += p;
  if (!anySparse && S <= total) return false;
  counts.assign(points.size(), 0);
  if (n == 0) return true;
  if (total / n < minimal)
    QV_THROW(ex::InvalidProblem() << ex::ErrMessage(
                 (qv::toolbox::text::classicFormat(
                      "The number of provided levels of fidelity is too high. Please consider reducing it by "
                      "joining datasets with close fidelity level or increment value of the parameter "
                      "%1%=%2%.") %
                  go::TotalNumberOfBasePoints.name() % total)
                     .str()));
  counts[size_t(n - 1)] = std::min({std::max<int64_t>(1000, S / n), points[size_t(n - 1)], int64_t{2000}, total});
  if (n >= 2) {
    int64_t M = total - counts[size_t(n - 1)], L = n - 1;
    if (M / L < minimal) {
      counts[size_t(n - 1)] = 0;
      M = total;
      L = n;
    }
    while (L > 0) {
      const int64_t q = M / L;
      int64_t found = -1;
      for (int64_t j = n - 1; j >= 0 && found < 0; --j)
        if (counts[size_t(j)] == 0 && points[size_t(j)] <= q) found = j;
      if (found < 0) break;
      counts[size_t(found)] = points[size_t(found)];
      M -= points[size_t(found)];
      --L;
    }
    for (int64_t j = 0; j < n && L > 0; ++j)
      if (counts[size_t(j)] == 0) {
        counts[size_t(j)] = M / L;
        M -= counts[size_t(j)];
        --L;
      }
  }
  return true;
}

MFGPCalculator* MFGPFactory::create(const std::vector<Sample>& samples, const OptionsMap& options,
                                    const std::shared_ptr<ProgressCallback>& callback,
                                    std::shared_ptr<random_generator>& generator, OptionsMap& outputOptions) {
  Trainer trainer(options, callback, generator, outputOptions);
  trainer.initializeLearningDataset(samples);
  if (!trainer.trainFineOnlyModel()) return nullptr;
  if (!trainer.everyOutputFineOnly()) {
    if (!trainer.createLowestFidelityModel()) return nullptr;
    while (static_cast<size_t>(trainer.builtLevels()) < trainer.levelCount())
      if (!trainer.createDifferenceModel()) return nullptr;
    trainer.meetExactFit();
  }
  return trainer.finish();
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
