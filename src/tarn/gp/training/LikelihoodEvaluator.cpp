/*
 * Scores hyper-parameters of a Gaussian process and searches for better ones, with lower scores
 * preferred. A likelihood evaluation checks the parameters, runs the inference, adds the optional
 * prior penalties and turns numerical failures into NaN, so that searches can pass over a bad
 * point. createInitialPoint compares a set of start candidates in parallel,
 * optimizeHyperparameters refines a point through EvaluatorTarget and the gradient search, and
 * tuneRegularization raises the nugget as far as the fit tolerates. The regularization floor ties
 * these steps together: it limits the nugget from below and redirects its derivative. Model,
 * options and matrix cache are held by plain pointer and have to outlive the evaluator.
 */
#include "tarn/gp/training/LikelihoodEvaluator.h"

#include "core/ILog.h"
#include "linalg/Exceptions.h"
#include "linalg/Gamma.h"
#include "linalg/Kernels.h"
#include "linalg/lapack/EigenValues.h"
#include "tarn/gp/CovarianceCalculator.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/GPCalculatorDetails.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/CovarianceAdditiveCalculator.h"
#include "tarn/gp/training/DataPreparation.h"
#include "tarn/gp/training/HyperparameterSearch.h"
#include "toolbox/parallel/ThreadJobs.h"
#include "tarn/model/Random.h"
#include "tarn/train/framework/ProgressCallback.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <exception>
#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>
#include <random>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

using linalg::Matrix;
using linalg::Vector;
namespace ex = ::qv::toolbox::exception;
using Algorithm = gp_options::CovarianceMatrixRegularizationAlgorithm;

namespace {

// Lower limit for a difference of two logarithms, so the limit on the ratio itself is exp(-50),
// about 1.9e-22.
constexpr double kMinLogGammaMean = -50.0;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

[[noreturn]] void failToConverge(const std::string& message) {
  QV_THROW(linalg::FailedToConverge() << ex::ErrMessage(message));
}

// Used on the failure paths, so that a caller who gets NaN does not go on with derivatives of an
// earlier or half-finished evaluation.
void resetIfGiven(TrainCovarianceFunctionDerivatives* d, const TrainCovarianceFunctionParameters& p) {
  if (d) resetDerivatives(*d, p);
}

// Takes the logarithm of a deviation and returns the variance itself, not its logarithm: -2 gives
// exp(-4), about 0.018, and minus infinity gives 0.
double logVariance(double logStd) { return std::exp(2.0 * logStd); }

}  // namespace

// The addresses of model and options are kept, so temporaries must not be passed; the callback is
// shared and may be null.
LikelihoodEvaluator::LikelihoodEvaluator(const GPCalculator& model, const toolbox::options::OptionsMap& options,
                                         std::shared_ptr<ProgressCallback> callback, linalg::MatrixCache* cache,
                                         bool exactFit)
    : model_(&model), options_(&options), callback_(std::move(callback)), cache_(cache), exactFit_(exactFit) {}

bool LikelihoodEvaluator::hasNoiseVariances() const {
  return model_->knownNoiseVariance.rows > 0 && model_->knownNoiseVariance.cols > 0;
}

void LikelihoodEvaluator::logDebug(const std::string& text) const {
  vex::qx::ILog* log = callback_ ? callback_->rootLog() : nullptr;
  if (log) log->log(vex::qx::ILog::Debug, text.c_str());
}

// The penalties come after the inference because they add their derivatives to what it has written
// into d. A NaN returns before them, leaving d as the inference left it. An installed extension
// replaces the standard inference, but the penalties still apply.
double LikelihoodEvaluator::inference(const TrainCovarianceFunctionParameters& p, TrainCovarianceFunctionDerivatives* d,
                                      TrainPosteriorParameters* posterior, double* residual,
                                      const Matrix* kernel) const {
  InferenceContext context{model_, trendCovariance, cache_, kernel};
  const double f =
      extension ? extension->inference(context, model_->trainPoints, model_->trainValues, p, d, posterior, residual)
                : inferLikelihood(context, model_->trainPoints, model_->trainValues, p, d, posterior, residual);
  if (std::isnan(f)) return f;
  return f + varianceRegularizationTerm(p, d) + coefficientsRegularizationTerm(p, d);
}

namespace {

// Both keys must exist and hold non-empty matrices; otherwise the penalty that asks is zero and
// writes no derivatives.
bool hasBlocks(const TrainCovarianceFunctionParameters& p, int shapeKey, int scaleKey) {
  for (int key : {shapeKey, scaleKey}) {
    const auto it = p.auxiliaryParameters.find(key);
    if (it == p.auxiliaryParameters.end() || it->second.rows == 0 || it->second.cols == 0) return false;
  }
  return true;
}

}  // namespace

// The negative log density of a Gamma distribution with shape alpha and rate beta, summed over x =
// exp(2 theta), plus the penalties on both hyper-parameters. The auxiliary values are logarithms,
// and adding 1 keeps the shape above 1, so that the density has an interior peak at x = (alpha -
// 1) / beta.
double LikelihoodEvaluator::varianceRegularizationTerm(const TrainCovarianceFunctionParameters& p,
                                                       TrainCovarianceFunctionDerivatives* d) const {
  if (!gp_options::VarianceRegularization.readAndValidate(*options_) || !hasBlocks(p, 0, 1)) return 0.0;
  const double b = p.auxiliaryValue(1), beta = std::exp(b), alpha = std::exp(p.auxiliaryValue(0)) + 1.0;
  const Vector& theta = p.inputwiseParameters;
  const double n = static_cast<double>(theta.size);
  double S = 0.0, T = 0.0;
  for (int64_t j = 0; j < theta.size; ++j) {
    S += std::exp(2.0 * theta[j]);
    T += theta[j];
  }
  const auto hb = aprioriRegularizationPenalty(beta);
  const auto ha = aprioriRegularizationPenalty(alpha - 1.0);
  if (d) {
    // Derivative by theta, not by x: the chain rule factor dx / dtheta = 2x cancels the 1 / x of
    // the logarithm. It is zero at beta * x = alpha - 1.
    for (int64_t j = 0; j < theta.size; ++j)
      d->inputwiseParameters[j] += 2.0 * (beta * std::exp(2.0 * theta[j]) - (alpha - 1.0));
    // The auxiliary derivatives are assigned, not added. The closing factors alpha - 1 and beta
    // come from differentiating by the logarithms that are stored.
    d->auxiliaryValueRef(0) = ((math::digamma(alpha) - b) * n - 2.0 * T + ha.second) * (alpha - 1.0);
    d->auxiliaryValueRef(1) = (hb.second + S) * beta - n * alpha;
  }
  return -n * (alpha * b - math::gammaln(alpha)) - 2.0 * (alpha - 1.0) * T + beta * S + hb.first + ha.first;
}

// The same Gamma density as for the input parameters, here over the total variance of each output,
// covariance plus trend. Without trend magnitudes the second part is 0.
double LikelihoodEvaluator::coefficientsRegularizationTerm(const TrainCovarianceFunctionParameters& p,
                                                           TrainCovarianceFunctionDerivatives* d) const {
  if (!gp_options::CoefficientsRegularization.readAndValidate(*options_) || !hasBlocks(p, 2, 3)) return 0.0;
  const double b = p.auxiliaryValue(3), beta = std::exp(b), alpha = std::exp(p.auxiliaryValue(2)) + 1.0;
  const Vector& s = p.logCovarianceMagnitude;
  const Vector& t = p.logTrendMagnitude;
  const bool trend = t.size > 0;
  const double q = static_cast<double>(s.size);
  double S = 0.0, G = 0.0;
  for (int64_t k = 0; k < s.size; ++k) {
    const double m = std::exp(2.0 * s[k]) + (trend ? std::exp(2.0 * t[k]) : 0.0);
    S += m;
    G += std::log(m);
  }
  const auto hb = aprioriRegularizationPenalty(beta);
  const auto ha = aprioriRegularizationPenalty(alpha - 1.0);
  if (d) {
    for (int64_t k = 0; k < s.size; ++k) {
      const double c = std::exp(2.0 * s[k]), e = trend ? std::exp(2.0 * t[k]) : 0.0, m = c + e;
      // The derivative by the total variance m is split between its two parts in proportion: with
      // c = 3 and e = 1 the logarithmic term gives three quarters to the covariance and one
      // quarter to the trend.
      d->logCovarianceMagnitude[k] += 2.0 * beta * c - 2.0 * (alpha - 1.0) * c / m;
      if (trend) d->logTrendMagnitude[k] += 2.0 * beta * e - 2.0 * (alpha - 1.0) * e / m;
    }
    d->auxiliaryValueRef(2) = ((math::digamma(alpha) - b) * q - G + ha.second) * (alpha - 1.0);
    d->auxiliaryValueRef(3) = (hb.second + S) * beta - q * alpha;
  }
  return -q * (alpha * b - math::gammaln(alpha)) - (alpha - 1.0) * G + beta * S + hb.first + ha.first;
}

// Fills P in order of dependence: magnitudes, input parameters, the extras of the covariance type,
// the prior parameters and at last the nugget, which is estimated from everything set before. B is
// the condition number that estimate has to respect; v and t are logarithms. An extension may
// adjust the result at the end.
void LikelihoodEvaluator::fillInitialParameters(double B, double v, double t, TrainCovarianceFunctionParameters& P,
                                                const linalg::IndexVector* inputLevels) const {
  const auto& o = *options_;
  const Matrix& X = model_->trainPoints;
  const int64_t d = X.cols, q = model_->trainValues.rows;
  const auto& thetaOption = gp_options::InitialTheta;
  const auto& frequencyOption = gp_options::CovarianceFrequency;
  const std::vector<double> L = thetaOption.parse(thetaOption.effectiveText(o));
  const std::vector<double> F = frequencyOption.parse(frequencyOption.effectiveText(o));
  // One given value is meant for all inputs and d values for one each, which the index modulo
  // L.size() below serves alike. An empty list asks for values derived from the data.
  if (L.size() > 1 && static_cast<int64_t>(L.size()) != d)
    QV_THROW(ex::WrongOptionException() << ex::ErrMessage(
                 (qv::toolbox::text::classicFormat("Invalid dimensionality of the '%3%' vector given (%1% != %2%)") %
                  L.size() % d % thetaOption.name())
                     .str()));
  for (double value : L)
    if (!std::isfinite(value))
      QV_THROW(ex::WrongOptionException()
               << ex::ErrMessage((qv::toolbox::text::classicFormat("Invalid value found in vector %1%=%2% ") %
                                  thetaOption.name() % thetaOption.effectiveText(o))
                                     .str()));
  const bool hasTrend = trendCovariance.rows > 0;
  P.logCovarianceMagnitude = Vector(q, v);
  P.logTrendMagnitude = hasTrend ? Vector(q, t) : Vector();
  P.inputwiseParameters = Vector(d);
  if (L.empty()) {
    const bool robust = gp_options::LearningMode.readAndValidate(o) == gp_options::GPLearningMode::Robust;
    Vector work;
    for (int64_t j = 0; j < d; ++j) {
      const Vector column = X.col(j);
      double lo = column[0], hi = column[0];
      for (int64_t i = 1; i < column.size; ++i) {
        lo = std::min(lo, column[i]);
        hi = std::max(hi, column[i]);
      }
      // Supplied level counts are used only when there is one per input; otherwise they are
      // counted from the column.
      const double levels = static_cast<double>(
          inputLevels && inputLevels->size == d ? (*inputLevels)[j]
                                                : effectiveLevelCount(column, 2 * d + 3, robust ? 0.05 : 0.0, work));
      // The typical gap between levels, raised to -power and shared among d inputs. A range of 1
      // with 10 levels, power 2 and d = 4 gives 0.5 ln(100 / 4) = 1.61.
      double value = 0.5 * std::log(std::pow((hi - lo) / levels, -P.power) / static_cast<double>(d));
      // A constant column has range 0 and an infinite value; it gets 0.5 ln(2^-52), about -18,
      // which makes the input nearly irrelevant to the kernel.
      if (!std::isfinite(value)) value = 0.5 * std::log(std::ldexp(1.0, -52));
      P.inputwiseParameters[j] = value;
    }
  } else {
    for (int64_t j = 0; j < d; ++j) P.inputwiseParameters[j] = L[static_cast<std::size_t>(j) % L.size()];
  }
  if (model_->covarianceFunctionType == GPCalculator::Periodic) {
    P.frequencies = Vector(d, 1.0);
    // Given frequencies below 1 are raised to 1, the value used when none are given.
    if (!F.empty())
      for (int64_t j = 0; j < d; ++j) P.frequencies[j] = std::max(F[static_cast<std::size_t>(j) % F.size()], 1.0);
  }
  // Without given cardinalities the model starts with single inputs and the interaction of all d
  // inputs. Types other than Additive, and a single input, have their interaction fields cleared
  // in the other branch.
  if (model_->covarianceFunctionType == GPCalculator::Additive && d >= 2) {
    if (P.interactionCardinalities.size == 0) {
      P.interactionCardinalities = linalg::IndexVector(2);
      P.interactionCardinalities[0] = 1;
      P.interactionCardinalities[1] = d;
    }
    P.logInteractionMagnitudes = Vector(P.interactionCardinalities.size, 0.0);
    const StdDataNormalizer& normalizer = *model_->inputNormalizer;
    // Sorted on a clone, which leaves the normalizer's own order alone. The walk below needs
    // ascending indices: with 5 components and 0, 2, 3 kept, it collects 1 and 4 as removed.
    linalg::IndexVector kept = normalizer.usedComponents().clone();
    std::sort(kept.data, kept.data + kept.size);
    std::vector<int64_t> removed;
    for (int64_t c = 0, k = 0; c < normalizer.size(); ++c) {
      if (k < kept.size && kept[k] == c) {
        ++k;
      } else {
        removed.push_back(c);
      }
    }
    linalg::IndexVector removedIndices(static_cast<int64_t>(removed.size()));
    for (std::size_t k = 0; k < removed.size(); ++k) removedIndices[static_cast<int64_t>(k)] = removed[k];
    std::string message;
    CovarianceAdditiveCalculator::preprocessInteractions(P.interactionCardinalities, P.logInteractionMagnitudes, kept,
                                                         removedIndices, message);
    vex::qx::ILog* log = callback_ ? callback_->rootLog() : nullptr;
    if (!message.empty() && log) log->log(vex::qx::ILog::Warn, message.c_str());
  } else {
    P.interactionCardinalities = linalg::IndexVector();
    P.logInteractionMagnitudes = Vector();
  }
  initializeVarianceRegularization(P);
  if (gp_options::CoefficientsRegularization.readAndValidate(o)) {
    double mu = 0.0;
    for (int64_t k = 0; k < q; ++k) {
      const double x =
          std::exp(2.0 * P.logCovarianceMagnitude[k]) + (hasTrend ? std::exp(2.0 * P.logTrendMagnitude[k]) : 0.0);
      mu += (x - mu) / static_cast<double>(k + 1);
    }
    P.auxiliaryValueRef(2) = 0.0;
    // With the log shape at 0 the shape is 2, and a rate of 2 / mu puts the mean of the Gamma
    // distribution at mu. The cap also covers mu = 0, where the logarithm is infinite.
    P.auxiliaryValueRef(3) = std::min(49.999999999999986, -std::log(0.5 * mu));
  }
  P.logNoiseStd = model_->estimateRegularization(B, withoutNugget(P), trendCovariance);
  if (extension) extension->fillInitialParameters(P);
}

// The vectors left empty here get their sizes in fillInitialParameters. A log deviation of minus
// infinity stands for no nugget at all. The four auxiliary blocks are created in advance as single
// zeros, and the fields that may be edited later are cloned from o.
TrainCovarianceFunctionParameters startParameters(const GPCalculator::CovarianceFunctionParameters& o) {
  TrainCovarianceFunctionParameters p;
  p.inputwiseParameters = Vector();
  p.logCovarianceMagnitude = Vector();
  p.logTrendMagnitude = Vector();
  p.logNoiseStd = -std::numeric_limits<double>::infinity();
  p.power = o.power;
  p.interactionCardinalities = o.interactionCardinalities.clone();
  p.logInteractionMagnitudes = o.logInteractionMagnitudes.clone();
  p.logUnknownNoiseStd = o.logUnknownNoiseStd;
  p.frequencies = o.frequencies.clone();
  for (int key = 0; key < 4; ++key) p.auxiliaryParameters[key] = Matrix(1, 1, 0.0);
  return p;
}

// Returns false if no candidate reached a finite value; P then holds the filled start parameters,
// not a chosen candidate. On success P is the best candidate, and its posterior is computed only
// if asked for.
bool LikelihoodEvaluator::createInitialPoint(double c, double magnitude, double trendMagnitude,
                                             TrainCovarianceFunctionParameters& P, TrainPosteriorParameters* posterior,
                                             int32_t seed, const linalg::IndexVector* inputLevels) const {
  const auto& o = *options_;
  const auto& thetaOption = gp_options::InitialTheta;
  const bool thetaGiven = !thetaOption.parse(thetaOption.effectiveText(o)).empty();
  const double E = gp_options::WellConditionedErrorLevel.readAndValidate(o);
  // Outside an exact fit each unit of c tightens the condition bound tenfold: a bound of 1e10 with
  // c = 2 becomes 1e8. The result does not go below 10.
  const double f = exactFit_ ? 1.0 : std::pow(0.1, c);
  const double B = std::max(readMaxConditionNumber(o) * f, 10.0);
  fillInitialParameters(B, magnitude, trendMagnitude, P, inputLevels);
  std::string label;
  const OptimizationCriterion criterion = readOptimizationTarget(o, label);
  toolbox::options::OptionsMap opts = o;
  opts[gp_options::SparseSeedValue.name()] = std::to_string(seed);
  const TrainCovarianceFunctionParameters base = P;
  const Matrix candidates = initialThetaPoints(base, thetaGiven, opts);
  const double floor = meanNoiseLogDeviation();
  vex::qx::ILog* log = callback_ ? callback_->rootLog() : nullptr;

  // Guards the best values, bestRow and P together. The evaluation runs before the lock is taken,
  // so candidates are still computed in parallel.
  std::mutex guard;
  std::atomic<bool> stop{false};
  double bestValue = std::numeric_limits<double>::infinity();
  double bestResidual = std::numeric_limits<double>::infinity();
  int64_t bestRow = std::numeric_limits<int64_t>::max();
  auto format = [](double v) {
    qv::toolbox::text::ClassicStringStream os;
    os << v;
    return os.str();
  };
  toolbox::parallel::iterateOver(candidates.rows, [&](int64_t a) {
    if (stop.load()) return;
    TrainCovarianceFunctionParameters T = base;
    T.inputwiseParameters.inject(candidates.row(a));
    const std::string text = formatCovarianceVariance(T, "theta");
    // The candidate's kernel matrix, for its regularization and its likelihood.
    Matrix kernel;
    // The matrix is computed once per candidate and handed to both the nugget estimate and the
    // likelihood; the cross-validation path builds its own.
    kernelMatrix(T, kernel);
    const double rho = model_->estimateRegularization(B, withoutNugget(T), trendCovariance, &kernel);
    // Each unit of c multiplies the nugget variance by exp(2 * 1.1513), about 10. The known-noise
    // mean then limits logNoiseStd from below but leaves logUnknownNoiseStd as it is.
    T.logUnknownNoiseStd = rho + c * 1.151292546497023;
    T.logNoiseStd = std::max(T.logUnknownNoiseStd, floor);
    try {
      if (log) log->log(vex::qx::ILog::Debug, ("Testing covariance parameter value " + text).c_str());
      double residual = std::numeric_limits<double>::infinity();
      double* r = exactFit_ ? &residual : nullptr;
      const double value = criterion.crossValidation
                               ? computeCrossValidationError(T, r, criterion.errorKind, criterion.errorKind, nullptr)
                               : computeModelLikelihood(T, nullptr, nullptr, r, &kernel);
      if (std::isfinite(value)) {
        std::lock_guard<std::mutex> lock(guard);
        // Strictly smaller values win, equal ones go to the lower candidate; in exact fit
        // a candidate that fits exactly beats one that does not.
        bool better = bestValue > value || (bestValue == value && a < bestRow);
        // With E = 1e-6, a best value of -10 with residual 1e-3 loses to a value of -5 with
        // residual 1e-9. From then on a candidate must have both a better value and a residual
        // below E.
        if (exactFit_) better = E > bestResidual ? (better && E > residual) : (better || E > residual);
        if (better) {
          bestValue = value;
          bestRow = a;
          P = T;
          bestResidual = residual;
        }
        if (log) {
          const std::string suffix = !exactFit_ ? "" : (E > bestResidual ? ", exact fit" : ", no exact fit");
          const std::string line =
              "current " + label + " is " + format(value) + " (optimal " + format(bestValue) + suffix + ")";
          log->log(vex::qx::ILog::Debug, line.c_str());
        }
      } else if (log) {
        log->log(vex::qx::ILog::Debug, ("Covariance matrix for parameter " + text + " is ill conditioned").c_str());
      }
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const ex::OutOfMemoryException&) {
      throw;
    } catch (const std::exception& e) {
      if (log)
        log->log(gp_options::WarningsLevel.readAndValidate(o),
                 ("Initialization for the covariance parameter " + text + " failed: " + e.what()).c_str());
    }
    // Candidates not yet started are skipped after a stop request; those already running finish,
    // and the best found so far is still used.
    if (callback_ && !callback_->watch(true)) stop.store(true);
  });
  if (!std::isfinite(bestValue)) return false;
  if (log && exactFit_ && E <= bestResidual)
    log->log(vex::qx::ILog::Warn,
             "Covariance matrix for the train dataset is degenerate, the exact fit requirement "
             "cannot be met.");
  // Computed once for the winner instead of for each candidate in the loop.
  if (posterior) computeModelLikelihood(P, nullptr, posterior, nullptr);
  return true;
}

// Starts the Gamma prior at shape 2 and rate 2 / mu, whose mean is the running mean mu of exp(2
// theta). For mu = 4 the log rate is -0.69, the rate 0.5 and the mean 2 / 0.5 = 4. It reads the
// input parameters, which therefore have to be set first.
void LikelihoodEvaluator::initializeVarianceRegularization(TrainCovarianceFunctionParameters& p) const {
  if (!gp_options::VarianceRegularization.readAndValidate(*options_)) return;
  double mu = 0.0;
  for (int64_t j = 0; j < p.inputwiseParameters.size; ++j)
    mu += (std::exp(2.0 * p.inputwiseParameters[j]) - mu) / static_cast<double>(j + 1);
  p.auxiliaryValueRef(0) = 0.0;
  p.auxiliaryValueRef(1) = std::min(49.999999999999986, -std::log(0.5 * mu));
}

// Signals a rejected point by throwing FailedToConverge, which computeModelLikelihood turns into
// NaN with reset derivatives.
void LikelihoodEvaluator::conditioningChecks(const TrainCovarianceFunctionParameters& p) const {
  const auto& o = *options_;
  auto gammaCheck = [&](int shapeKey, int scaleKey, const char* what) {
    if (!p.auxiliaryParameters.count(shapeKey) || !p.auxiliaryParameters.count(scaleKey)) return;
    // The difference of the stored logarithms is ln((alpha - 1) / beta). It is compared as a
    // logarithm, and exponentials are taken just for the message.
    const double difference = p.auxiliaryValue(shapeKey) - p.auxiliaryValue(scaleKey);
    if (difference < kMinLogGammaMean)
      failToConverge(
          (qv::toolbox::text::classicFormat("mean of Gamma distribution of GP's %1% is too small (%2% < %3%)") % what %
           std::exp(difference) % std::exp(kMinLogGammaMean))
              .str());
  };
  if (gp_options::VarianceRegularization.readAndValidate(o)) gammaCheck(0, 1, "variances");
  if (gp_options::CoefficientsRegularization.readAndValidate(o)) gammaCheck(2, 3, "magnitudes");

  switch (readRegularizationAlgorithm(o)) {
    case Algorithm::CheckMinRegularization: {
      const double g = model_->estimateRegularization(readMaxConditionNumber(o), withoutNugget(p), trendCovariance);
      double h = p.logNoiseStd;
      // With known noise variances some points may carry the unknown-noise level instead, so the
      // smaller of the two levels has to pass.
      if (hasNoiseVariances() && p.logUnknownNoiseStd < h) h = p.logUnknownNoiseStd;
      // The slack of 0.5 ln 1.1, about 0.048, lets the nugget variance fall to 1 / 1.1 of the
      // estimated need before the point is refused.
      if (h < g - 0.5 * std::log(1.1))
        failToConverge((qv::toolbox::text::classicFormat(
                            "covariance matrix is ill conditioned, regularization level %1% < %2% (delta %3%)") %
                        h % g % (g - h))
                           .str());
      break;
    }
    case Algorithm::CheckMinEigenvalue: {
      const double limit = gp_options::MinEigenvalue.readAndValidate(o);
      // A limit of zero switches the check off and saves the eigenvalue computation.
      if (limit != 0.0) {
        const double f = minimalCovarianceEigenvalue(p);
        if (f < limit)
          failToConverge((qv::toolbox::text::classicFormat(
                              "minimal eigenvalue of the covariance matrix is too small %1% < %2% (delta %3%)") %
                          f % limit % (limit - f))
                             .str());
      }
      break;
    }
    default:
      break;
  }
}

// Turns parameters into a value that is NaN for anything inadmissible or numerically failed.
// trainingError and posterior are passed straight to the inference, so after a NaN their contents
// are not to be relied on. The kernel argument is optional; a caller who passes one has to have
// computed it for the same p.
double LikelihoodEvaluator::computeModelLikelihood(const TrainCovarianceFunctionParameters& p,
                                                   TrainCovarianceFunctionDerivatives* d,
                                                   TrainPosteriorParameters* posterior, double* trainingError,
                                                   const Matrix* kernel) const {
  if (!checkParameters(p)) {
    resetIfGiven(d, p);
    return kNaN;
  }
  try {
    const double result = inference(p, d, posterior, trainingError, kernel);
    // Raised as an exception so that a NaN takes the same path as other failures: a log line,
    // reset derivatives and a NaN result.
    if (std::isnan(result)) QV_THROW(linalg::FailedToConverge() << ex::ErrMessage("Inference calculation failed"));
    // Without derivatives the conditioning checks are not run, so a plain value can be finite
    // where the call with derivatives gives NaN.
    if (!d) return result;
    // In an exact fit the search must not move the nugget, which a zero derivative ensures for
    // gradient steps.
    if (exactFit_) {
      d->logNoiseStd = 0.0;
      d->logUnknownNoiseStd = 0.0;
    }
    conditioningChecks(p);
    return result;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const ex::OutOfMemoryException&) {
    throw;
  } catch (const std::exception& e) {
    const std::string what = e.what();
    logDebug("Likelihood calculation failed: " + (what.empty() ? std::string("no reason given") : what));
    resetIfGiven(d, p);
    return kNaN;
  }
}

// Runs computeModelLikelihood from a cached posterior, if there is one, and stores the updated one
// under the key of p. With bypass the cached start is ignored, but the fresh posterior is still
// stored.
double LikelihoodEvaluator::computeCachedLikelihood(const TrainCovarianceFunctionParameters& p,
                                                    TrainCovarianceFunctionDerivatives* d,
                                                    PosteriorParametersCache& cache, double* trainingError, bool bypass,
                                                    const Matrix* kernel) const {
  if (!checkParameters(p)) {
    resetIfGiven(d, p);
    return kNaN;
  }
  const Vector key = posteriorCacheKey(p);
  TrainPosteriorParameters posterior;
  if (!cache.empty() && !bypass) {
    TrainPosteriorParameters found;
    static_cast<GPPosteriorParameters&>(found) = cache.find(key);
    // The inference gets a deep copy to work on, so that its update does not change the entry kept
    // in the cache.
    posterior = found.deepCopy(TrainPosteriorParameters::StartFromValues);
  }
  const double result = computeModelLikelihood(p, d, &posterior, trainingError, kernel);
  // A failed evaluation is not stored; its posterior would be a bad start for later points.
  if (!std::isnan(result)) cache.store(key, posterior);
  return result;
}

namespace {

// An upper bound of the level estimateRegularization returns, from the largest absolute
// row sum H of each output's covariance matrix (at least its largest eigenvalue): the
// level starts at 0.5 ln((n^2 + 10) eps) and each of its at most 10 rounds per output
// sets it to 0.5 ln max(eps, a + (hi - c lo) / (c - 1)) with a = exp(2 level), hi at most
// H + a and lo at least 0. Only matrix products' worth of work (no eigenvalues); the
// bound is loosened by a relative 1e-6 against the rounding of both computations.
double regularizationLevelBound(const GPCalculator& model, double maxCondition,
                                const TrainCovarianceFunctionParameters& p, const Matrix& trend, const Matrix& B,
                                linalg::MatrixCache* cache) {
  const Matrix& X = model.trainPoints;
  const int64_t n = X.rows, m = model.trainValues.rows;
  const double eps = details::kEpsilon;
  const double bound = std::max(maxCondition, 1.01);
  linalg::MatrixCache::Workspace ws(cache);
  Matrix& K = ws.allocateMatrix(n, n);
  double H = 0.0;
  for (int64_t k = 0; k < std::max<int64_t>(m, 1); ++k) {
    model.buildOutputCovariance(k, p, B, trend, K);
    model.regularizeOutputCovariance(k, Matrix(), K, &p);
    for (int64_t i = 0; i < n; ++i) {
      const double* r = K.rowPtr(i);
      double s = 0.0;
      for (int64_t j = 0; j < n; ++j) s += std::fabs(r[j]);
      H = std::max(H, s);
    }
  }
  // An infinite bound makes the comparison in exactFitFloor false, so that the exact estimate is
  // computed after all.
  if (!std::isfinite(H)) return std::numeric_limits<double>::infinity();
  H *= 1.0 + 1e-6;
  double a = (static_cast<double>(n) * static_cast<double>(n) + 10.0) * eps;
  // With one output, H = 100 and a bound of 1e10, a round adds about 1e-8, so ten rounds bring a
  // to about 1e-7, a level of -8.06.
  for (int64_t round = 0; round < 10 * std::max<int64_t>(m, 1); ++round) a = std::max(eps, a + (H + a) / (bound - 1.0));
  return 0.5 * std::log(a) + 1e-6 * (1.0 + std::fabs(0.5 * std::log(a)));
}

}  // namespace

int64_t LikelihoodEvaluator::pointCount() const { return model_->trainPoints.rows; }

int64_t LikelihoodEvaluator::outputCount() const { return model_->trainValues.rows; }

// One inverse serves all outputs if they share a covariance and no trend is added. The answer
// decides how many posteriors the search cache is sized for.
bool LikelihoodEvaluator::inversesPerOutput() const {
  return !(model_->hasSharedCovariance() && trendCovariance.rows == 0);
}

void LikelihoodEvaluator::kernelMatrix(const TrainCovarianceFunctionParameters& p, Matrix& kernel) const {
  const Matrix& X = model_->trainPoints;
  std::unique_ptr<CovarianceCalculator> covariance(model_->createCovarianceCalculator(p));
  covariance->batchCalc(linalg::CblasRowwise, X, linalg::CblasRowwise, X, kernel);
}

// Returns the smallest admissible log nugget level and the output whose magnitude sets it. Under
// an algorithm other than ReplaceRegularization the floor comes back as constructed. The option is
// read directly here, so Auto is not resolved by the learning mode and gives no computed floor.
RegularizationFloor LikelihoodEvaluator::regularizationFloor(const TrainCovarianceFunctionParameters& p) const {
  RegularizationFloor floor;
  if (gp_options::CovarianceMatrixRegularizationAlgorithmOption.readAndValidate(*options_) !=
      Algorithm::ReplaceRegularization)
    return floor;
  if (exactFit_) return exactFitFloor(p);
  // The floor bounds the nugget variance v_w exp(2 level) of every output w, in units of
  // the normalized outputs, by n / (c - 1): the nugget that keeps the condition number of
  // a kernel of unit variance within c whatever its shape parameters (its largest
  // eigenvalue is at most n). A floor that followed the shape parameters or the
  // magnitudes would reward the search for shortening the length scales or shrinking the
  // magnitudes only to be allowed a smaller nugget: replicated points, whose differences
  // only the nugget explains, then fit noise. Never below the relative level
  // (n^2 + 10) eps.
  const double n = static_cast<double>(model_->trainPoints.rows);
  // Kept above 1 because c - 1 is a divisor below.
  const double c = std::max(readMaxConditionNumber(*options_), 1.01);
  const double eps = details::kEpsilon;
  const double relative = 0.5 * std::log((n * n + 10.0) * eps);
  const Vector& s = p.logCovarianceMagnitude;
  const bool trend = trendCovariance.rows > 0 && p.logTrendMagnitude.size == s.size;
  double smallest = std::numeric_limits<double>::infinity();
  for (int64_t w = 0; w < s.size; ++w) {
    const double v = std::exp(2.0 * s[w]) + (trend ? std::exp(2.0 * p.logTrendMagnitude[w]) : 0.0);
    // The output with the smallest variance needs the highest relative level. With n = 100 and c =
    // 1e7 a variance of 1 gives level -5.76 and a variance of 0.01 gives -3.45; in both cases the
    // variance times exp(2 level) is about 1e-5.
    if (std::log(v) < smallest) {
      smallest = std::log(v);
      floor.output = w;
    }
  }
  const double absolute = std::isfinite(smallest) ? 0.5 * (std::log(n / (c - 1.0)) - smallest) : relative;
  floor.level = std::max(relative, absolute);
  // The relative level does not depend on the magnitudes, so no output is named and
  // followRegularizationFloor has no derivative to pass on.
  if (absolute < relative) floor.output = -1;
  return floor;
}

RegularizationFloor LikelihoodEvaluator::exactFitFloor(const TrainCovarianceFunctionParameters& p) const {
  // An exact fit keeps its nugget as small as the condition bound of its own covariance
  // matrix allows: its points are never ambiguous, and its search leaves the level as it
  // is. A level already above what the bound can ask for needs no eigenvalues.
  RegularizationFloor floor;
  const double c = readMaxConditionNumber(*options_);
  // Nugget terms are stripped first, because the level sought is the one the bare covariance
  // needs.
  const TrainCovarianceFunctionParameters bare = withoutNugget(p);
  linalg::MatrixCache::Workspace ws(cache_);
  const int64_t n = model_->trainPoints.rows;
  Matrix& kernel = ws.allocateMatrix(n, n);
  kernelMatrix(bare, kernel);
  if (p.logNoiseStd > regularizationLevelBound(*model_, c, bare, trendCovariance, kernel, cache_)) return floor;
  floor.level = model_->estimateRegularization(c, bare, trendCovariance, &kernel);
  return floor;
}

// Can raise the nugget but not lower it, and a second call on the result changes nothing as long
// as the floor stays the same.
void LikelihoodEvaluator::replaceRegularization(TrainCovarianceFunctionParameters& p) const {
  p.logNoiseStd = std::max(p.logNoiseStd, regularizationFloor(p).level);
}

// Evaluates the likelihood at the nugget level that the floor allows and leaves p itself
// unchanged. Below or at the floor the value no longer depends on p.logNoiseStd, so the
// derivatives are rewritten to match the function actually computed. Without a cache the posterior
// is not kept.
double LikelihoodEvaluator::flooredLikelihood(const TrainCovarianceFunctionParameters& p,
                                              TrainCovarianceFunctionDerivatives* d, PosteriorParametersCache* cache,
                                              double* residual, bool bypassCache) const {
  const RegularizationFloor floor = regularizationFloor(p);
  if (!std::isfinite(floor.level) || p.logNoiseStd > floor.level) {
    return cache ? computeCachedLikelihood(p, d, *cache, residual, bypassCache)
                 : computeModelLikelihood(p, d, nullptr, residual);
  }
  TrainCovarianceFunctionParameters raised = p;
  raised.logNoiseStd = floor.level;
  const double f = cache ? computeCachedLikelihood(raised, d, *cache, residual, bypassCache)
                         : computeModelLikelihood(raised, d, nullptr, residual);
  if (d) followRegularizationFloor(raised, floor, *d);
  return f;
}

void LikelihoodEvaluator::followRegularizationFloor(const TrainCovarianceFunctionParameters& p,
                                                    const RegularizationFloor& floor,
                                                    TrainCovarianceFunctionDerivatives& d) const {
  // The level is the floor: its derivative goes to the magnitudes the floor follows,
  // level = const - 0.5 ln(s_w + t_w), d level / d ln sqrt(s_w) = -s_w / (s_w + t_w).
  const double g = d.logNoiseStd;
  // Cleared before the range test, so the nugget derivative is gone even if no output receives it.
  // With g = 2 and s = 3, t = 1 the covariance magnitude gets -1.5 and the trend magnitude -0.5.
  d.logNoiseStd = 0.0;
  const int64_t w = floor.output;
  if (w < 0 || w >= d.logCovarianceMagnitude.size) return;
  const double s = std::exp(2.0 * p.logCovarianceMagnitude[w]);
  const bool trend = trendCovariance.rows > 0 && p.logTrendMagnitude.size > w && d.logTrendMagnitude.size > w;
  const double t = trend ? std::exp(2.0 * p.logTrendMagnitude[w]) : 0.0;
  d.logCovarianceMagnitude[w] -= g * s / (s + t);
  if (trend) d.logTrendMagnitude[w] -= g * t / (s + t);
}

// Returns the smallest eigenvalue over the examined outputs, 0 if it is not positive or is NaN,
// and infinity if there are no outputs. Without a trend only the first output's matrix is
// examined; with one, each output is.
double LikelihoodEvaluator::minimalCovarianceEigenvalue(const TrainCovarianceFunctionParameters& p) const {
  linalg::MatrixCache::Workspace ws(cache_);
  const Matrix& X = model_->trainPoints;
  const int64_t n = X.rows;
  Matrix& B = ws.allocateMatrix(n, n);
  Matrix& C = ws.allocateMatrix(n, n);
  std::unique_ptr<CovarianceCalculator> covariance(model_->createCovarianceCalculator(p));
  covariance->batchCalc(linalg::CblasRowwise, X, linalg::CblasRowwise, X, B);
  const bool hasTrend = trendCovariance.rows > 0;
  const int64_t outputs = hasTrend ? model_->trainValues.rows : std::min<int64_t>(1, model_->trainValues.rows);
  double e = std::numeric_limits<double>::infinity();
  for (int64_t w = 0; w < outputs; ++w) {
    model_->buildOutputCovariance(w, p, B, trendCovariance, C);
    model_->regularizeOutputCovariance(w, Matrix(), C, &p);
    e = std::min(e, linalg::minmaxEigenvalues(C, cache_).first);
  }
  if (!(e > 0.0)) return 0.0;
  if (std::isinf(e)) return e;
  int exponent = 0;
  const double mantissa = std::frexp(e, &exponent);
  // Rounds the mantissa, which lies in [0.5, 1), to a multiple of 2^-50. That drops the last three
  // bits, so differences of that size do not affect a comparison with the limit.
  return std::ldexp(std::ldexp(std::floor(std::ldexp(mantissa, 50) + 0.5), -50), exponent);
}

// Writes the candidate's own likelihood and training error into a, even if a later test refuses
// it. A NaN reference switches its test off, which is how tuneRegularization obtains its first
// reference.
bool LikelihoodEvaluator::isAcceptableCandidate(const TrainCovarianceFunctionParameters& p,
                                                CandidateAssessment& a) const {
  a.likelihood = kNaN;
  a.trainingError = kNaN;
  try {
    double t = kNaN;
    const double L = computeModelLikelihood(p, nullptr, nullptr, &t);
    if (std::isnan(L) || std::isnan(t)) return false;
    a.likelihood = L;
    a.trainingError = t;
    const auto& o = *options_;
    if (exactFit_ && t > gp_options::WellConditionedErrorLevel.readAndValidate(o)) return false;
    const double r = a.referenceTrainingError;
    // The growth allowed is relative to the reference: with r = 0.01 and an accuracy of 0.1,
    // errors up to 0.011 pass. Smaller errors pass in any case.
    if (!std::isnan(r) && t - r > gp_options::TrainErrorAccuracy.readAndValidate(o) * r) return false;
    if (std::isnan(a.referenceLikelihood)) return true;
    // The distance counts in both directions, so a likelihood that improves by more than the
    // tolerance is refused as well.
    return !(std::fabs(a.referenceLikelihood - L) >
             gp_options::LikelihoodAccuracy.readAndValidate(o) * std::fabs(a.referenceLikelihood));
  } catch (const linalg::NonSPDMatrix&) {
    return false;
  }
}

// The negative log density of a log-normal distribution at x and its derivative by x, or two zeros
// when the option is off. At x = 0 both are infinite, which avoids the logarithm and the division.
// With mu = 0 and sigma = 1, x = 1 gives 0.919 and 1.
std::pair<double, double> LikelihoodEvaluator::aprioriRegularizationPenalty(double x) const {
  const auto& o = *options_;
  if (!gp_options::UseAprioriBayesianRegularization.readAndValidate(o)) return {0.0, 0.0};
  const double inf = std::numeric_limits<double>::infinity();
  if (x == 0.0) return {inf, inf};
  const double mu = gp_options::AprioriBayesianRegularizationMu.readAndValidate(o);
  const double sigma = gp_options::AprioriBayesianRegularizationSigma.readAndValidate(o);
  const double e = std::log(x);
  const double z = (e - mu) / sigma;
  const double pi = 3.14159265358979323846;
  return {0.5 * std::log(2.0 * pi * sigma * sigma) + 0.5 * z * z + e, ((e - mu) / (sigma * sigma) + 1.0) / x};
}

// Minus infinity means no lower limit, since the maximum taken in createInitialPoint then keeps
// the other level. Variances 0.01, 0.03 and one NaN have mean 0.02 and give 0.5 ln 0.02 = -1.96.
double LikelihoodEvaluator::meanNoiseLogDeviation() const {
  const double none = -std::numeric_limits<double>::infinity();
  if (!hasNoiseVariances()) return none;
  const Matrix& N = model_->knownNoiseVariance;
  // The mean of every given variance: per-point means weighted by their counts.
  double mean = 0.0;
  int64_t count = 0;
  for (int64_t i = 0; i < N.cols; ++i)
    for (int64_t w = 0; w < N.rows; ++w) {
      const double v = N(w, i);
      if (std::isnan(v)) continue;
      ++count;
      mean += (v - mean) / static_cast<double>(count);
    }
  if (count == 0 || !(mean > 0.0) || !std::isfinite(mean)) return none;
  return 0.5 * std::log(mean);
}

namespace {

// The search target over the evaluator: candidates go into a working copy of the
// parameters, through the regularization floor, to the (cached) likelihood.
class EvaluatorTarget : public HyperparameterSearchTarget {
 public:
  EvaluatorTarget(const LikelihoodEvaluator& evaluator, const TrainCovarianceFunctionParameters& start,
                  int64_t parameterIndex, PosteriorParametersCache* cache, int32_t errorKind)
      : evaluator_(evaluator), working_(start), index_(parameterIndex), cache_(cache), errorKind_(errorKind) {}

  // The same index selects which parameters z replaces and which derivatives go out, so gradient
  // and z match entry by entry. Parameters outside that selection keep their start values. The
  // shared working copy means calls must not overlap.
  double likelihood(const Vector& z, bool bypassCache, Vector& gradient, double* residual) override {
    working_.deserialize(z, index_);
    TrainCovarianceFunctionDerivatives d;
    const double f = evaluator_.flooredLikelihood(working_, &d, cache_, residual, bypassCache);
    d.serialize(gradient, index_);
    return f;
  }
  double crossValidationError(const Vector& z) override {
    working_.deserialize(z, index_);
    // Here the floor is written into the working copy itself, while the likelihood path raises the
    // nugget in a copy of its own.
    evaluator_.replaceRegularization(working_);
    return evaluator_.computeCrossValidationError(working_, nullptr, errorKind_, errorKind_, nullptr);
  }

 private:
  // Held by reference, and the cache by plain pointer; both belong to the caller and have to live
  // as long as the target.
  const LikelihoodEvaluator& evaluator_;
  TrainCovarianceFunctionParameters working_;
  int64_t index_;
  PosteriorParametersCache* cache_;
  int32_t errorKind_;
};

}  // namespace

// Refines parameters in place and returns the search's leftover. The floor is applied first, so
// the start vector already respects it. parameterIndex picks the parameters that are searched and
// has to be the same for writing and reading the vectors. Without a start posterior there is no
// cache and each likelihood is computed from scratch.
int64_t LikelihoodEvaluator::optimizeHyperparameters(TrainCovarianceFunctionParameters& parameters,
                                                     int64_t maxEvaluations, int64_t maxLineSearchEvaluations,
                                                     const TrainPosteriorParameters* startPosterior,
                                                     int64_t parameterIndex) const {
  HyperparameterSearchSettings settings = readHyperparameterSearchTolerances(*options_);
  settings.maxEvaluations = maxEvaluations;
  settings.maxLineSearchEvaluations = maxLineSearchEvaluations;
  settings.exactFit = exactFit_;
  settings.wellConditionedErrorLevel = gp_options::WellConditionedErrorLevel.readAndValidate(*options_);
  settings.parameterIndex = parameterIndex;
  std::string label;
  const OptimizationCriterion criterion = readOptimizationTarget(*options_, label);
  // The label is handed over only for a cross-validation target; settings keep their own default
  // for the likelihood.
  if (criterion.crossValidation) settings.crossValidationLabel = label;

  const double givenLevel = parameters.logNoiseStd;
  replaceRegularization(parameters);
  std::unique_ptr<PosteriorParametersCache> cache;
  if (startPosterior) {
    const int64_t n = model_->trainPoints.rows, m = model_->trainValues.rows;
    cache.reset(new PosteriorParametersCache(posteriorCacheCapacity(n, m, inversesPerOutput())));
    // The start posterior belongs to the parameters as given. Where the floor raised
    // their nugget it is the posterior of another point: an update from it would give
    // the search a first value tens of nats off its objective (the log-determinant's
    // change through a raised nugget is what the approximate update tracks worst), so
    // the first evaluation computes its posterior afresh instead.
    if (parameters.logNoiseStd == givenLevel) cache->store(posteriorCacheKey(parameters), *startPosterior);
  }
  EvaluatorTarget target(*this, parameters, parameterIndex, cache.get(), criterion.errorKind);
  Vector start;
  parameters.serialize(start, parameterIndex);
  const HyperparameterSearchResult result = conjugateGradientSearch(target, start, settings, callback_.get());
  parameters.deserialize(result.point, parameterIndex);
  // The search may end at a nugget below the floor, because flooredLikelihood raised it just for
  // the evaluation. Raising it here makes the returned parameters the ones that were scored.
  replaceRegularization(parameters);
  return result.leftover;
}

// Looks for the largest nugget level up to 0 at which fit and likelihood stay within tolerance of
// the starting point. Levels of 0 or more are left alone. All trials are compared with the
// original point, so small losses do not add up over the steps.
void LikelihoodEvaluator::tuneRegularization(TrainCovarianceFunctionParameters& p) const {
  if (!(p.logNoiseStd < 0.0)) return;
  const double tol = gp_options::MinHyperparametersChange.readAndValidate(*options_);
  double c = p.logNoiseStd;
  CandidateAssessment reference{kNaN, kNaN, kNaN, kNaN};
  isAcceptableCandidate(p, reference);
  TrainCovarianceFunctionParameters trial = p;
  auto accepted = [&](double value) {
    trial.logNoiseStd = value;
    CandidateAssessment a{kNaN, reference.likelihood, kNaN, reference.trainingError};
    return isAcceptableCandidate(trial, a);
  };
  if (accepted(0.0)) {
    p.logNoiseStd = 0.0;
    return;
  }
  // Halving steps that only go up from the last accepted level. From -8 the first trial is -4; if
  // that passes, the next is -2, and if -2 is refused, -3. If -4 is refused, the next is -6.
  double e = -c / 2;
  for (int tries = 0; tries < 100; ++tries) {
    const double value = c + e;
    if (accepted(value)) c = value;
    e /= 2;
    // The stopping width grows with the size of the level, so the tolerance is relative for large
    // levels and absolute near 0.
    if (e < (std::fabs(value) + 1) * tol) break;
  }
  p.logNoiseStd = c;
}

bool LikelihoodEvaluator::useApproximateInversion() const {
  const auto& option = gp_options::ApproximateInverseCovarianceMatrix;
  const auto mode = option.readAndValidate(option.readValue(*options_));
  // In automatic mode the approximation starts at 300 points.
  if (mode == toolbox::options::OptionAutoBool::Auto) return model_->trainPoints.rows > 299;
  return mode == toolbox::options::OptionAutoBool::On;
}

// Returns one candidate per row. Without given values a grid shifts all entries of theta by the
// same offset; given values are tried as they are, or in incremental training with the four
// offsets 1, 0, -1 and -2.
Matrix initialThetaPoints(const TrainCovarianceFunctionParameters& p, bool thetaGiven,
                          const toolbox::options::OptionsMap& options) {
  const Vector& theta = p.inputwiseParameters;
  const int64_t d = theta.size;
  // One empty row, so that a caller looping over the rows still evaluates a single candidate.
  if (d == 0) return Matrix(1, 0);
  if (!thetaGiven) {
    const double from = gp_options::ThetaIterateFrom.readAndValidate(options);
    const double to = gp_options::ThetaIterateTo.readAndValidate(options);
    const double step = gp_options::ThetaIterateStep.readAndValidate(options);
    // Adding 0.5 absorbs rounding in the quotient, and the 1 counts both ends: from -2 to 2 in
    // steps of 0.5 gives 8 + 1 = 9 rows. The negated test below also catches NaN.
    const double count = std::floor((to - from) / step + 0.5) + 1;
    if (!(count >= 1) || count > 1e6)
      QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Invalid grid of initial points"));
    const int64_t rows = static_cast<int64_t>(count);
    Matrix r(rows, d);
    for (int64_t i = 0; i < rows; ++i)
      for (int64_t j = 0; j < d; ++j) r(i, j) = from + static_cast<double>(i) * step + theta[j];
    return r;
  }
  if (gp_options::IncrementalModelTraining.readAndValidate(options)) {
    Matrix r(4, d);
    for (int64_t i = 0; i < 4; ++i)
      for (int64_t j = 0; j < d; ++j) r(i, j) = theta[j] + static_cast<double>(1 - i);
    return r;
  }
  Matrix r(1, d);
  for (int64_t j = 0; j < d; ++j) r(0, j) = theta[j];
  return r;
}

// Locates a posterior by the quantities listed here; covariance and trend magnitudes, power and
// frequencies are not part of the key.
Vector posteriorCacheKey(const TrainCovarianceFunctionParameters& p) {
  const int64_t c = p.inputwiseParameters.size, w = p.logInteractionMagnitudes.size;
  Vector key(2 + c + w);
  key[0] = logVariance(p.logNoiseStd);
  key[1] = logVariance(p.logUnknownNoiseStd);
  // Maps an input parameter into [0, 1], so that large values which make the kernel vanish lie
  // close together: 0 gives 0.368, while 2 gives about 2e-24.
  for (int64_t i = 0; i < c; ++i) key[2 + i] = std::exp(-logVariance(p.inputwiseParameters[i]));
  for (int64_t i = 0; i < w; ++i) key[2 + c + i] = logVariance(p.logInteractionMagnitudes[i]);
  return key;
}

// Resolves Auto by the learning mode and returns an explicit choice unchanged. The throw at the
// end is reached only for a mode value outside the two enumerators.
Algorithm readRegularizationAlgorithm(const toolbox::options::OptionsMap& options) {
  const Algorithm a = gp_options::CovarianceMatrixRegularizationAlgorithmOption.readAndValidate(options);
  if (a != Algorithm::Auto) return a;
  switch (gp_options::LearningMode.readAndValidate(options)) {
    case gp_options::GPLearningMode::Accurate:
      return Algorithm::CheckMinEigenvalue;
    case gp_options::GPLearningMode::Robust:
      return Algorithm::CheckMinRegularization;
  }
  QV_THROW(ex::WrongOptionException() << ex::ErrMessage("Unknown enumerator")
                                      << ex::ErrName(gp_options::LearningMode.name()));
}

// Zero asks for the default of the learning mode: 1e7 for Robust and 1e10 otherwise.
double readMaxConditionNumber(const toolbox::options::OptionsMap& options) {
  const double value = gp_options::MaxConditionNumber.readAndValidate(options);
  if (value != 0.0) return value;
  return gp_options::LearningMode.readAndValidate(options) == gp_options::GPLearningMode::Robust ? 1e7 : 1e10;
}

// The second member of the result becomes both errorKind and aggregateKind when createInitialPoint
// or EvaluatorTarget calls the cross-validation, so the errors of all outputs are pooled. For the
// likelihood it is 0 and not used. Auto picks the likelihood below acceleration 3 and the RMS
// error from there on.
OptimizationCriterion readOptimizationTarget(const toolbox::options::OptionsMap& options, std::string& label) {
  using Target = gp_options::GPOptimizationTarget;
  Target t = gp_options::OptimizationTarget.readAndValidate(options);
  if (t == Target::Auto)
    t = gp_options::Acceleration.readAndValidate(options) < 3 ? Target::Likelihood : Target::LoocvRms;
  switch (t) {
    case Target::Likelihood:
      label = "negative log(likelihood)";
      return {false, 0};
    case Target::LoocvMax:
      label = "LOO CV max. rel. error";
      return {true, 1};
    case Target::LoocvQ95:
      label = "LOO CV Q.95 rel. error";
      return {true, 6};
    default:
      label = "LOO CV rel. RMS error";
      return {true, 3};
  }
}

// The same non-zero option value gives the same seeds again, while 0 draws a random start. The
// conversion to 64 bits before the absolute value matters for the lowest 32-bit integer, whose
// absolute value does not fit in 32 bits.
std::vector<int32_t> generateSeeds(int64_t count, const toolbox::options::OptionsMap& options) {
  int64_t seed = gp_options::SparseSeedValue.readAndValidate(options);
  if (seed == 0) seed = std::llabs(static_cast<int64_t>(static_cast<int32_t>(randomSeed())));
  std::mt19937 engine(static_cast<std::mt19937::result_type>(seed));
  std::vector<int32_t> seeds;
  seeds.reserve(static_cast<std::size_t>(std::max<int64_t>(0, count)));
  for (int64_t k = 0; k < count; ++k) {
    uint64_t u = 0;
    do {
      u = engine();
    } while (u == 0);
    // Scales a 32-bit draw to 1 through 65535 without overflow in 64 bits: u = 2^31 gives 32767 +
    // 1 = 32768, and the largest draw gives 65534 + 1. No seed is 0, the value that asks for a
    // random start.
    seeds.push_back(static_cast<int32_t>(((u * 65535u) >> 32) + 1));
  }
  return seeds;
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
