#include "tarn/gp/training/GPMahalFactory.h"

#include "core/ILog.h"
#include "linalg/Exceptions.h"
#include "linalg/Gamma.h"
#include "linalg/Kernels.h"
#include "tarn/gp/training/DataPreparation.h"
#include "tarn/gp/training/LikelihoodEvaluator.h"
#include "tarn/gp/training/LikelihoodInference.h"
#include "tarn/gp/training/MultiStart.h"
#include "tarn/train/framework/GPOptions.h"
#include "tarn/train/framework/ProgressCallback.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <new>
#include <sstream>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

namespace ex = ::qv::toolbox::exception;
namespace go = gp_options;
using linalg::Matrix;
using linalg::Vector;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kLargestPriorScale = 49.999999999999986;  // 50 - 2^-46

std::string text(double v) {
  qv::toolbox::text::ClassicStringStream os;
  os << v;
  return os.str();
}

bool hasBlock(const TrainCovarianceFunctionParameters& p, int key) {
  const auto it = p.auxiliaryParameters.find(key);
  return it != p.auxiliaryParameters.end() && it->second.rows > 0 && it->second.cols > 0;
}

// d from the d x d shape parameters.
int64_t dimensionOf(const Vector& theta) {
  const int64_t d = static_cast<int64_t>(std::llround(std::sqrt(static_cast<double>(theta.size))));
  if (d * d != theta.size) QV_THROW(linalg::UnconformedDimensions());
  return d;
}

// The metric prior: a Gamma density (shape alpha, rate beta) for every diagonal element
// of M = U'U, exp(-a4) M_jk^2 + a4 for every pair j < k, and the hyper-priors of beta and
// alpha - 1; derivatives by theta added, those of blocks 0, 1 and 4 assigned.
double metricPrior(const LikelihoodEvaluator& e, const TrainCovarianceFunctionParameters& p,
                   TrainCovarianceFunctionDerivatives* derivatives) {
  const Vector& theta = p.inputwiseParameters;
  const int64_t d = dimensionOf(theta);
  Matrix U(d, d, 0.0);
  for (int64_t j = 0; j < d; ++j) {
    U(j, j) = std::exp(theta[j * d + j]);
    for (int64_t k = j + 1; k < d; ++k) U(j, k) = std::sinh(theta[j * d + k]);
  }
  Matrix M(d, d, 0.0);
  linalg::cblas_dgemm(true, false, 1.0, U, U, 0.0, M);
  const double b = p.auxiliaryValue(1), beta = std::exp(b), alpha = std::exp(p.auxiliaryValue(0)) + 1.0;
  const double a4 = p.auxiliaryValue(4), decay = std::exp(-a4);
  const auto hb = e.aprioriRegularizationPenalty(beta);
  const auto ha = e.aprioriRegularizationPenalty(alpha - 1.0);
  double S = 0.0, G = 0.0;
  for (int64_t j = 0; j < d; ++j) {
    S += M(j, j);
    G += std::log(M(j, j));
  }
  // The squared norm of the strict upper triangle, scaled per row and the rows combined
  // by a hypotenuse, so that large entries do not overflow.
  double norm = 0.0;
  for (int64_t j = 0; j < d; ++j) {
    double scale = 0.0, sum = 1.0;
    for (int64_t k = j + 1; k < d; ++k) {
      const double v = std::fabs(M(j, k));
      if (v == 0.0) continue;
      if (scale < v) {
        sum = 1.0 + sum * (scale / v) * (scale / v);
        scale = v;
      } else {
        // An equal value, infinite ones among them, adds exactly 1 (never inf / inf).
        const double r = v == scale ? 1.0 : v / scale;
        sum += r * r;
      }
    }
    norm = std::hypot(norm, scale * std::sqrt(sum));
  }
  const double Q = norm * norm;
  const double D = static_cast<double>(d), pairs = D * (D - 1.0) / 2.0;
  if (derivatives) {
    for (int64_t j = 0; j < d; ++j)
      for (int64_t k = j; k < d; ++k) {
        const double w = (alpha - 1.0) / M(k, k) - beta;
        const double c = j == k ? U(j, j) : std::sqrt(1.0 + U(j, k) * U(j, k));
        double um = 0.0;
        for (int64_t l = j; l < d; ++l) um += U(j, l) * M(l, k);
        derivatives->inputwiseParameters[j * d + k] += 2.0 * c * (decay * (um - U(j, k) * M(k, k)) - U(j, k) * w);
      }
    derivatives->auxiliaryValueRef(0) = ((math::digamma(alpha) - b) * D - G + ha.second) * (alpha - 1.0);
    derivatives->auxiliaryValueRef(1) = (hb.second + S) * beta - D * alpha;
    derivatives->auxiliaryValueRef(4) = pairs - decay * Q;
  }
  return -D * (alpha * b - math::gammaln(alpha)) - (alpha - 1.0) * G + beta * S + pairs * a4 + decay * Q + hb.first +
         ha.first;
}

}  // namespace

GPMahalFactory::GPMahalFactory(const toolbox::options::OptionsMap& options,
                               const std::shared_ptr<ProgressCallback>& callback, const SplittedDataset& dataset)
    : GPFactoryBase(Mahalanobis, options, callback, dataset) {}

GPMahalFactory::~GPMahalFactory() = default;

void GPMahalFactory::startBudgets(int acceleration, int64_t& maxEvaluations, int64_t& maxLineSearchEvaluations) {
  static const int64_t evaluations[] = {200, 100, 50, 25};
  static const int64_t lineSearch[] = {30, 30, 18, 12};
  const int k = std::min(std::max(acceleration, 1), 4) - 1;
  maxEvaluations = evaluations[k];
  maxLineSearchEvaluations = lineSearch[k];
}

void GPMahalFactory::initializeVarianceRegularization(TrainCovarianceFunctionParameters& p) const {
  if (!go::VarianceRegularization.readAndValidate(*options_)) return;
  const Vector& theta = p.inputwiseParameters;
  const int64_t d = dimensionOf(theta);
  double mu = 0.0;
  for (int64_t j = 0; j < d; ++j) mu += (std::exp(2.0 * theta[j * d + j]) - mu) / static_cast<double>(j + 1);
  p.auxiliaryValueRef(0) = 0.0;
  p.auxiliaryValueRef(1) = std::min(kLargestPriorScale, -std::log(0.5 * mu));
  p.auxiliaryValueRef(4) = 0.0;
}

void GPMahalFactory::fillInitialParameters(double B, double v, double t, TrainCovarianceFunctionParameters& P) const {
  const auto& o = *options_;
  const int64_t d = trainPoints.cols, q = trainValues.rows;
  const auto& option = go::InitialTheta;
  const std::vector<double> L = option.parse(option.effectiveText(o));
  const int64_t size = static_cast<int64_t>(L.size());
  if (size >= 2 && size != d && size != d * d)
    QV_THROW(ex::WrongOptionException() << ex::ErrMessage(
                 (qv::toolbox::text::classicFormat(
                      "Invalid dimensionality of the '%1%' vector given (%2%): 1 (constant diagonal), or "
                      "%3% (main diagonal), or %4% (row-wise full matrix) expected.") %
                  option.name() % size % d % (d * d))
                     .str()));
  for (double value : L)
    if (!std::isfinite(value))
      QV_THROW(ex::WrongOptionException()
               << ex::ErrMessage((qv::toolbox::text::classicFormat("Invalid value found in vector %1%=%2% ") %
                                  option.name() % option.effectiveText(o))
                                     .str()));
  const bool trend = trendCovariance_.rows > 0;
  P.logCovarianceMagnitude = Vector(q, v);
  P.logTrendMagnitude = trend ? Vector(q, t) : Vector();
  P.inputwiseParameters = Vector(d * d, 0.0);
  if (L.empty()) {
    const bool robust = go::LearningMode.readAndValidate(o) == go::GPLearningMode::Robust;
    Vector work;
    for (int64_t j = 0; j < d; ++j) {
      const Vector column = trainPoints.col(j);
      double lo = column[0], hi = column[0];
      for (int64_t i = 1; i < column.size; ++i) {
        lo = std::min(lo, column[i]);
        hi = std::max(hi, column[i]);
      }
      const double levels = static_cast<double>(
          inputLevels_.size == d ? inputLevels_[j] : effectiveLevelCount(column, 2 * d + 3, robust ? 0.05 : 0.0, work));
      const double step = (hi - lo) / levels;
      P.inputwiseParameters[j * d + j] = 0.5 * std::log(1.0 / (step * step) / static_cast<double>(d));
    }
  } else if (size == d * d && size > 1) {
    for (int64_t i = 0; i < size; ++i) P.inputwiseParameters[i] = L[static_cast<std::size_t>(i)];
  } else {
    for (int64_t j = 0; j < d; ++j) P.inputwiseParameters[j * d + j] = L[static_cast<std::size_t>(j % size)];
  }
  initializeVarianceRegularization(P);
  if (go::CoefficientsRegularization.readAndValidate(o)) {
    double mu = 0.0;
    for (int64_t k = 0; k < q; ++k) {
      const double x =
          std::exp(2.0 * P.logCovarianceMagnitude[k]) + (trend ? std::exp(2.0 * P.logTrendMagnitude[k]) : 0.0);
      mu += (x - mu) / static_cast<double>(k + 1);
    }
    P.auxiliaryValueRef(2) = 0.0;
    P.auxiliaryValueRef(3) = std::min(kLargestPriorScale, -std::log(0.5 * mu));
  }
  P.logNoiseStd = estimateRegularization(B, withoutNugget(P), trendCovariance_);
  if (likelihoodExtension_) likelihoodExtension_->fillInitialParameters(P);
}

double GPMahalFactory::inference(const TrainCovarianceFunctionParameters& p, TrainCovarianceFunctionDerivatives* d,
                                 double* residual) const {
  InferenceContext context{this, trendCovariance_, matrixCache_.get()};
  double f = likelihoodExtension_
                 ? likelihoodExtension_->inference(context, trainPoints, trainValues, p, d, nullptr, residual)
                 : inferLikelihood(context, trainPoints, trainValues, p, d, nullptr, residual);
  if (std::isnan(f)) return f;
  const LikelihoodEvaluator e = evaluator();
  if (go::VarianceRegularization.readAndValidate(*options_) && hasBlock(p, 0) && hasBlock(p, 1) && hasBlock(p, 4))
    f += metricPrior(e, p, d);
  return f + e.coefficientsRegularizationTerm(p, d);
}

double GPMahalFactory::computeModelLikelihood(const TrainCovarianceFunctionParameters& p,
                                              TrainCovarianceFunctionDerivatives* d, double* residual) const {
  if (!checkParameters(p)) {
    if (d) resetDerivatives(*d, p);
    return kNaN;
  }
  try {
    const double f = inference(p, d, residual);
    if (std::isnan(f)) QV_THROW(linalg::FailedToConverge() << ex::ErrMessage("Inference calculation failed"));
    if (!d) return f;
    if (exactFit_) {
      d->logNoiseStd = 0.0;
      d->logUnknownNoiseStd = 0.0;
    }
    evaluator().conditioningChecks(p);
    return f;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const ex::OutOfMemoryException&) {
    throw;
  } catch (const std::exception& e) {
    const std::string what = e.what();
    vex::qx::ILog* sink = progressCallback_ ? progressCallback_->rootLog() : nullptr;
    if (sink)
      sink->log(vex::qx::ILog::Debug,
                ("Likelihood calculation failed: " + (what.empty() ? std::string("no reason given") : what)).c_str());
    if (d) resetDerivatives(*d, p);
    return kNaN;
  }
}

double GPMahalFactory::Objective::value(const TrainCovarianceFunctionParameters& p,
                                        TrainCovarianceFunctionDerivatives* d) const {
  return factory_->computeModelLikelihood(p, d, nullptr);
}

double GPMahalFactory::Objective::crossValidation(const TrainCovarianceFunctionParameters& p, int32_t errorKind) const {
  return factory_->evaluator().computeCrossValidationError(p, nullptr, errorKind, errorKind, nullptr);
}

TrainCovarianceFunctionParameters GPMahalFactory::startParameters() const {
  TrainCovarianceFunctionParameters p = GP::startParameters(covarianceParameters);
  p.auxiliaryParameters[4] = Matrix(1, 1, 0.0);
  return p;
}

bool GPMahalFactory::createInitialPoint(double c, double magnitude, double trendMagnitude,
                                        TrainCovarianceFunctionParameters& P, int32_t seed) const {
  const auto& o = *options_;
  const auto& thetaOption = go::InitialTheta;
  const bool thetaGiven = !thetaOption.parse(thetaOption.effectiveText(o)).empty();
  const double level = go::WellConditionedErrorLevel.readAndValidate(o);
  const double f = exactFit_ ? 1.0 : std::pow(0.1, c);
  const double B = std::max(readMaxConditionNumber(o) * f, 10.0);
  fillInitialParameters(B, magnitude, trendMagnitude, P);
  std::string label;
  const OptimizationCriterion criterion = readOptimizationTarget(o, label);
  toolbox::options::OptionsMap opts = o;
  opts[go::SparseSeedValue.name()] = std::to_string(seed);
  const TrainCovarianceFunctionParameters base = P;
  const int64_t d = trainPoints.cols;
  TrainCovarianceFunctionParameters diagonal;
  diagonal.inputwiseParameters = Vector(d);
  for (int64_t j = 0; j < d; ++j) diagonal.inputwiseParameters[j] = base.inputwiseParameters[j * d + j];
  const Matrix candidates = initialThetaPoints(diagonal, thetaGiven, opts);
  const LikelihoodEvaluator e = evaluator();
  const double floor = e.meanNoiseLogDeviation();
  vex::qx::ILog* sink = progressCallback_ ? progressCallback_->rootLog() : nullptr;
  auto debug = [&](const std::string& line) {
    if (sink) sink->log(vex::qx::ILog::Debug, line.c_str());
  };

  std::mutex guard;
  std::atomic<bool> stop{false};
  double bestValue = kInfinity, bestResidual = kInfinity;
  int64_t bestRow = std::numeric_limits<int64_t>::max();
  toolbox::parallel::iterateOver(candidates.rows, [&](int64_t a) {
    if (stop.load()) return;
    TrainCovarianceFunctionParameters T = base;
    TrainCovarianceFunctionParameters shown;
    shown.inputwiseParameters = Vector(d);
    for (int64_t j = 0; j < d; ++j) shown.inputwiseParameters[j] = T.inputwiseParameters[j * d + j] = candidates(a, j);
    const std::string name = formatCovarianceVariance(shown, "theta");
    try {
      const double rho = estimateRegularization(B, withoutNugget(T), trendCovariance_);
      T.logUnknownNoiseStd = rho;
      T.logNoiseStd = std::max(rho, floor);
      debug("Testing covariance parameter value " + name);
      double residual = kInfinity;
      double* r = exactFit_ ? &residual : nullptr;
      const double value = criterion.crossValidation
                               ? e.computeCrossValidationError(T, r, criterion.errorKind, criterion.errorKind, nullptr)
                               : computeModelLikelihood(T, nullptr, r);
      if (std::isfinite(value)) {
        std::lock_guard<std::mutex> lock(guard);
        bool better = bestValue > value || (bestValue == value && a < bestRow);
        if (exactFit_) better = level > bestResidual ? (better && level > residual) : (better || level > residual);
        if (better) {
          bestValue = value;
          bestRow = a;
          P = T;
          bestResidual = residual;
        }
        const std::string suffix = !exactFit_ ? "" : (level > bestResidual ? ", exact fit" : ", no exact fit");
        debug("current " + label + " is " + text(value) + " (optimal " + text(bestValue) + suffix + ")");
      } else {
        debug("Covariance matrix for parameter " + name + " is ill conditioned");
      }
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const ex::OutOfMemoryException&) {
      throw;
    } catch (const std::exception& failure) {
      if (sink)
        sink->log(static_cast<vex::qx::ILog::ELogLevel>(warningsLogLevel_),
                  ("Initialization for the covariance parameter " + name + " failed: " + failure.what()).c_str());
    }
    if (progressCallback_ && !progressCallback_->watch(true)) stop.store(true);
  });
  if (!std::isfinite(bestValue)) return false;
  if (exactFit_ && level <= bestResidual)
    log(vex::qx::ILog::Warn,
        "Covariance matrix for the train dataset is degenerate, the exact fit requirement cannot be met.");
  return true;
}

void GPMahalFactory::train(const std::string& name) {
  if (usedOutputs() == 0) return createConstantModel(false);
  // The factory base builds the constant model before a sample without inputs gets here.
  if (usedInputs() == 0)
    QV_THROW(ex::WrongArgumentException()
             << ex::ErrMessage("The Mahalanobis GP cannot be trained on a sample whose inputs are all constant"));
  const auto& o = *options_;
  auto say = [&](int32_t level, const std::string& line) { log(level, line); };
  const MultiStartPlan plan = planMultiStart(o, exactFit_, trendCovariance_.rows > 0);
  const int64_t starts = plan.starts();
  const int acceleration = go::Acceleration.readAndValidate(o);
  const bool optimize = acceleration < 5;
  int64_t budget = 0, lineSearch = 0;
  startBudgets(acceleration, budget, lineSearch);
  std::string label;
  const OptimizationCriterion criterion = readOptimizationTarget(o, label);
  const std::vector<int32_t> seeds = generateSeeds(starts, o);
  const LikelihoodEvaluator e = evaluator();
  const Objective objective(*this);

  // The best start: a start replaces it only with a strictly smaller value, so among equal
  // values the one recorded first stays.
  std::mutex guard;
  double bestValue = kInfinity;
  TrainCovarianceFunctionParameters best;
  Vector bestPerOutput;
  std::atomic<bool> stop{false};
  const std::string of = " of " + std::to_string(starts);
  runStarts(starts, [&](int64_t s) {
    if (stop.load()) return;
    const auto pair = magnitudePair(plan.pairOf(s));
    const std::string number = "#" + std::to_string(s + 1) + of;
    say(defaultLogLevel_, "Creating " + name + " model initial point " + number);
    TrainCovarianceFunctionParameters P = startParameters();
    double value = kNaN;
    Vector perOutput;
    if (createInitialPoint(plan.modifierOf(s), pair.first, pair.second, P, seeds[static_cast<std::size_t>(s)])) {
      if (!progressCallback_ || progressCallback_->watch(true)) {
        say(defaultLogLevel_, "Optimizing " + name + " model initial point " + number);
        if (optimize) optimizeObjective(objective, o, progressCallback_.get(), P, budget, lineSearch);
      }
      value = criterion.crossValidation
                  ? e.computeCrossValidationError(P, nullptr, criterion.errorKind, criterion.errorKind, &perOutput)
                  : computeModelLikelihood(P, nullptr, nullptr);
    }
    double shown = kInfinity;
    {
      std::lock_guard<std::mutex> lock(guard);
      if (std::isfinite(value) && value < bestValue) {
        bestValue = value;
        best = P;
        bestPerOutput = perOutput.clone();
      }
      shown = bestValue;
    }
    if (!std::isfinite(shown))
      say(defaultLogLevel_, name + " model cannot use initial point " + number);
    else
      say(defaultLogLevel_, name + " model initial point " + number + ": " + label + " is " + text(value) +
                                " (optimal " + text(shown) + ")");
    if (progressCallback_ && !progressCallback_->watch(true)) stop.store(true);
  });

  say(defaultLogLevel_, "Finalizing " + name + " approximator creation...");
  if (go::TuneRegularization.readAndValidate(o) &&
      (!progressCallback_ || progressCallback_->watch(true) || !progressCallback_->interrupted()))
    tuneObjectiveRegularization(objective, o, best);
  if (best.inputwiseParameters.size == 0 || !std::isfinite(bestValue)) {
    if (!progressCallback_ || progressCallback_->watch(true))
      QV_THROW(ex::InvalidProblem() << ex::ErrMessage(
                   "Cannot build model: probably the training data was not sampled from a Gaussian process."));
    QV_THROW(ex::InterruptedException());
  }
  if (go::InduceFinalLOOCVTest.readAndValidate(o)) {
    Vector perOutput = bestPerOutput;
    if (!(criterion.crossValidation && criterion.errorKind == 3))
      e.computeCrossValidationError(best, nullptr, 3, 3, &perOutput);
    if (failsFinalLeaveOneOutTest(name, perOutput, progressCallback_ ? progressCallback_->rootLog() : nullptr))
      return createConstantModel(true);
  }
  adoptParameters(best);
  negativeLogLikelihood = criterion.crossValidation ? computeModelLikelihood(best, nullptr, nullptr) : bestValue;
  finalizePosterior();
}

GPCalculator* GPMahalFactory::createCalculatorForParameters(const TrainCovarianceFunctionParameters* parameters) const {
  GPMahalFactory working(*this);
  if (parameters) {
    const double likelihood = computeModelLikelihood(*parameters, nullptr, nullptr);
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
