/*
 * Trains a GP with input-dependent noise, starting from a plain GP that is trained first. For each
 * start, train has noise shape candidates screened, optimizes the best one with a
 * VariationalObjective and keeps the parameters with the lowest criterion value. Two members steer
 * the rest: trainingPhase is handed to the objective with its calculations, and a
 * negativeLogLikelihood that is not finite makes finalizePosterior and createCalculator fall back
 * to homoscedasticCalculator. Parameters have to be adopted and negativeLogLikelihood set before
 * finalizePosterior, and the posterior has to exist before createCalculator copies its noise
 * fields.
 */
#include "tarn/gp/training/VariationalGPFactory.h"

#include "core/ILog.h"
#include "linalg/lapack/EigenValues.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/CovarianceCalculator.h"
#include "tarn/gp/VariationalGPCalculator.h"
#include "tarn/gp/training/LikelihoodEvaluator.h"
#include "tarn/gp/training/LikelihoodInference.h"
#include "tarn/train/framework/ApproximationProblemDefinition.h"
#include "tarn/train/framework/GPOptions.h"
#include "tarn/train/framework/ProgressCallback.h"
#include "tarn/train/framework/TrainingOptions.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicStream.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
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

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The spacing of doubles at 1, 2^-52; it keeps logarithms and divisors below away from zero.
constexpr double kEpsilon = 2.220446049250313e-16;

std::string text(double v) {
  qv::toolbox::text::ClassicStringStream os;
  os << v;
  return os.str();
}

// Turns a zero-based index into a label: number(0, 3) gives "#1 of 3".
std::string number(int64_t i, int64_t count) { return "#" + std::to_string(i + 1) + " of " + std::to_string(count); }

// A parameter record whose shape parameters are the row of a block, for the helpers that
// read them there.
TrainCovarianceFunctionParameters shapesOf(const Matrix& block) {
  TrainCovarianceFunctionParameters p;
  p.inputwiseParameters = block.cols > 0 ? block.row(0).clone() : Vector();
  return p;
}

Matrix rowBlock(int64_t count, double value) { return Matrix(1, count, value); }

}  // namespace

// Splits a total budget in about 30%, 35% and 35%. An acceleration outside 1 to 4 is clamped. For
// acceleration 1 the total is 150: phase 1 gets 45, phase 2 gets (150 - 45 + 1) / 2 = 53, and
// phase 3 the remaining 52, so the three always add up to the total.
VariationalBudgets variationalBudgets(int acceleration) {
  static const int64_t total[] = {150, 85, 60, 30};
  static const int64_t lineSearch[] = {30, 24, 18, 12};
  const int k = std::min(std::max(acceleration, 1), 4) - 1;
  const int64_t I = std::max<int64_t>(3, total[k]);
  VariationalBudgets b;
  b.phase1 = std::max<int64_t>(1, static_cast<int64_t>(std::floor(0.3 * static_cast<double>(I) + 0.5)));
  b.phase2 = std::max<int64_t>(1, (I - b.phase1 + 1) / 2);
  b.phase3 = I - b.phase1 - b.phase2;
  b.lineSearch = lineSearch[k];
  return b;
}

VariationalGPFactory::VariationalGPFactory(const toolbox::options::OptionsMap& options,
                                           const std::shared_ptr<ProgressCallback>& callback,
                                           const SplittedDataset& dataset)
    : GPFactory(Wlp, options, callback, dataset), trainingPhase(0), noiseMean(0.0) {
  exactFit_ = false;
}

// Used for the working copy in createCalculatorForParameters. The homoscedastic calculator is
// shared with the source, not duplicated.
VariationalGPFactory::VariationalGPFactory(const VariationalGPFactory& source)
    : GPFactory(source),
      trainingPhase(source.trainingPhase),
      noiseWeights(source.noiseWeights),
      noiseMean(source.noiseMean),
      noiseParameters(source.noiseParameters),
      noiseVariances(source.noiseVariances),
      homoscedasticCalculator(source.homoscedasticCalculator) {}

VariationalGPFactory::~VariationalGPFactory() = default;

VariationalObjective VariationalGPFactory::objective(const LikelihoodEvaluator& e) const {
  return VariationalObjective(*this, e, matrixCache_.get());
}

// Lower is better for both criteria. Only the cross-validation branch is given perOutput; with the
// likelihood the caller's vector stays as it was.
double VariationalGPFactory::criterionValue(const VariationalObjective& objective,
                                            const TrainCovarianceFunctionParameters& p, Vector* perOutput) const {
  std::string label;
  const OptimizationCriterion criterion = readOptimizationTarget(*options_, label);
  if (criterion.crossValidation)
    return objective.computeCrossValidationError(p, criterion.errorKind, criterion.errorKind, perOutput);
  return objective.computeModelLikelihood(p, nullptr, trainingPhase);
}

bool VariationalGPFactory::learnInitialPoint(TrainCovarianceFunctionParameters& start) {
  toolbox::options::OptionsMap options = *options_;
  const int acceleration = go::Acceleration.readAndValidate(options);
  // The preliminary fit runs one acceleration step faster than asked, for example 3 instead of 2;
  // settings 4 and above are kept.
  if (acceleration <= 3) options[go::Acceleration.name()] = std::to_string(acceleration + 1);
  // Overrides the caller's type in the copied options, so that the factory created below is one
  // for the plain GP.
  options[go::Type.name()] = std::string("Wlp");
  log(defaultLogLevel_, "Learning initial point for variational GP");
  LearningSample sample = LearningSample::normalizedOf(*this, knownNoiseVariance);
  sample.noiseVarianceNormalized = true;
  std::unique_ptr<GPFactoryBase> h(createGPFactory(options, progressCallback_, *dataset_, false));
  h->prepareForTrain(sample);
  h->train("GP with homoscedastic noise");
  start = TrainCovarianceFunctionParameters(h->covarianceParameters);
  // The blocks are cloned because h is destroyed on return, while start and this factory go on
  // using them.
  for (const auto& block : h->auxiliaryParameters()) start.auxiliaryParameters[block.first] = block.second.clone();
  homoscedasticCalculator.reset(h->createCalculator());
  // The factory itself takes over the homoscedastic parameters. noiseRegularizationForCondition
  // later reads them for everything except the noise shapes.
  covarianceParameters = homoscedasticCalculator->covarianceParameters;
  auxiliaryParameters_.clear();
  for (const auto& block : h->auxiliaryParameters()) auxiliaryParameters_[block.first] = block.second.clone();
  // With usable outputs the result depends on the callback alone, and false means stop. Without
  // any, the model becomes constant and training ends.
  if (h->usedOutputs() > 0) return !progressCallback_ || progressCallback_->watch(true);
  createConstantModel(true);
  return false;
}

void VariationalGPFactory::initialVariationalParameters(double x, const TrainCovarianceFunctionParameters& H,
                                                        TrainCovarianceFunctionParameters& P) const {
  P = H;
  // The constant is ln(2) / 2, so the noise variance starts at exp(2x) / 2 times the homoscedastic
  // one: half of it for x = 0, about 11013 times it for x = 5.
  P.logNoiseStd = H.logNoiseStd + x - 0.34657359027997264;
  P.auxiliaryParameters[kInitialNoiseMean] = rowBlock(1, 0.0);
  P.auxiliaryParameters[kNoiseRegularizationCovariance] = rowBlock(1, H.logNoiseStd);
  // One entry per training point; -ln 2 is a log deviation whose variance exp(2w) is 0.25.
  P.auxiliaryParameters[kParametrizationVector] = rowBlock(trainPoints.rows, -std::log(2.0));
  P.auxiliaryParameters[kNoiseMagnitudeCovariance] = rowBlock(H.logCovarianceMagnitude.size, 0.0);
  // The noise GP starts with the same shape parameters as the GP of the values.
  Matrix shapes(1, H.inputwiseParameters.size);
  for (int64_t j = 0; j < H.inputwiseParameters.size; ++j) shapes(0, j) = H.inputwiseParameters[j];
  P.auxiliaryParameters[kNoiseCovarianceVariance] = shapes;
  evaluator().initializeVarianceRegularization(P);
  // Runs after the evaluator's initialization, so the first entry of block 0 ends up with the
  // homoscedastic value whatever that step did to it.
  const auto it = H.auxiliaryParameters.find(0);
  if (it != H.auxiliaryParameters.end() && it->second.rows > 0 && it->second.cols > 0)
    P.auxiliaryValueRef(0) = it->second(0, 0);
}

double VariationalGPFactory::noiseRegularizationForCondition(double maxCondition,
                                                             const TrainCovarianceFunctionParameters& Q) const {
  const int64_t n = trainPoints.rows;
  // Only the shape parameters come from Q; the other covariance settings are those of the factory.
  CovarianceFunctionParameters shapes = covarianceParameters;
  const Matrix& block = Q.auxiliaryParameters.at(kNoiseCovarianceVariance);
  shapes.inputwiseParameters = block.cols > 0 ? block.row(0).clone() : Vector();
  std::unique_ptr<CovarianceCalculator> covariance(createCovarianceCalculator(shapes));
  Matrix Cg(n, n);
  covariance->batchCalc(linalg::CblasRowwise, trainPoints, linalg::CblasRowwise, trainPoints, Cg);
  // The lower limit of the result, half the log of (n^2 + 10) * 2^-52. For n = 20 that is a
  // variance of about 9.1e-14, or r of about -15.
  double r = 0.5 * std::log(static_cast<double>(n) * static_cast<double>(n) + 10.0) + 0.5 * std::log(kEpsilon);
  const bool noise = knownNoiseVariance.rows > 0 && knownNoiseVariance.cols > 0;
  // Without known noise variances the matrix is the same for every output, so one pass is enough.
  const int64_t q = noise ? trainValues.rows : 1;
  const Matrix& amplitudes = Q.auxiliaryParameters.at(kNoiseMagnitudeCovariance);
  for (int64_t k = 0; k < q; ++k) {
    // A new copy for each output, because the diagonal is changed below and Cg has to stay intact
    // for the next one. The known noise is divided by exp(2 * amplitude) to put it on the scale of
    // a correlation with unit magnitude.
    Matrix S(n, n);
    S.inject(Cg);
    if (noise)
      for (int64_t j = 0; j < n; ++j)
        S(j, j) += knownNoiseVariance(k, j) / std::max(kEpsilon, std::exp(2.0 * amplitudes(0, k)));
    const auto extremes = linalg::minmaxEigenvalues(S, matrixCache_.get());
    // Adding v to the diagonal brings the ratio of the largest to the smallest eigenvalue down to
    // about maxCondition. With eigenvalues 0 and 20 and a bound of 1e6, v is 2e-5 and the ratio
    // 1000001. Negative eigenvalues count as zero, and a negative v means that nothing needs to be
    // added.
    const double v = std::max(0.0, extremes.second) / std::max(maxCondition, 1.01) - std::max(0.0, extremes.first);
    // The largest requirement wins, as one regularization serves all outputs.
    r = std::max(r, 0.5 * std::log(std::max(kEpsilon, v)));
  }
  return r;
}

bool VariationalGPFactory::createInitialPoint(double x, const TrainCovarianceFunctionParameters& H,
                                              TrainCovarianceFunctionParameters& P,
                                              TrainCovarianceFunctionDerivatives* derivatives, int32_t seed) {
  const auto& o = *options_;
  const auto& thetaOption = go::InitialTheta;
  const bool thetaGiven = !thetaOption.parse(thetaOption.effectiveText(o)).empty();
  const double level = go::WellConditionedErrorLevel.readAndValidate(o);
  // Starts with a larger shift get a stricter condition bound: x = 5 multiplies it by 1e-5, with
  // 10 as the least value allowed below. Exact fit leaves it unscaled.
  const double f = exactFit_ ? 1.0 : std::pow(0.1, x);
  const double kappa = std::max(10.0, readMaxConditionNumber(o) * f);
  initialVariationalParameters(x, H, P);
  std::string label;
  const OptimizationCriterion criterion = readOptimizationTarget(o, label);
  double best = kInfinity, bestError = kInfinity;
  toolbox::options::OptionsMap opts = o;
  // The seed goes in through the options copy, which initialThetaPoints receives; the factory's
  // own options stay unchanged.
  opts[go::SparseSeedValue.name()] = std::to_string(seed);
  TrainCovarianceFunctionParameters Q = P;
  const Matrix G = initialThetaPoints(shapesOf(Q.auxiliaryParameters.at(kNoiseCovarianceVariance)), thetaGiven, opts);
  // Candidates are compared by the phase 2 objective. The member keeps this value after the
  // return, so a caller that wants another phase has to set it.
  trainingPhase = 2;
  const LikelihoodEvaluator e = evaluator();
  const VariationalObjective objective = this->objective(e);
  vex::qx::ILog* sink = progressCallback_ ? progressCallback_->rootLog() : nullptr;
  auto debug = [&](const std::string& line) {
    if (sink) sink->log(vex::qx::ILog::Debug, line.c_str());
  };
  for (int64_t r = 0; r < G.rows; ++r) {
    Matrix shapes(1, G.cols);
    for (int64_t j = 0; j < G.cols; ++j) shapes(0, j) = G(r, j);
    Q.auxiliaryParameters[kNoiseCovarianceVariance] = shapes;
    const std::string name = formatCovarianceVariance(shapesOf(shapes), "noise_theta");
    // The regularization depends on the shapes, so it is calculated after the candidate's block is
    // in Q.
    Q.auxiliaryParameters[kNoiseRegularizationCovariance] = rowBlock(1, noiseRegularizationForCondition(kappa, Q));
    debug("Testing covariance parameter value " + name);
    // The variational objective has no training residual: it counts as an exact fit.
    const double error = 0.0;
    const double value = criterion.crossValidation ? objective.computeCrossValidationError(Q, criterion.errorKind,
                                                                                           criterion.errorKind, nullptr)
                                                   : objective.computeModelLikelihood(Q, nullptr, trainingPhase);
    if (!std::isfinite(value)) {
      debug("Covariance matrix for parameter " + name + " is ill conditioned");
    } else {
      bool better = value < best;
      // Once an exact fit is held, a candidate has to be both better and exact; before that, being
      // either is enough. As the error is 0 here, for a positive level the first finite candidate
      // is taken and later ones must have a lower value.
      if (exactFit_) better = level > bestError ? (better && level > error) : (better || level > error);
      if (better) {
        best = value;
        P = Q;
        bestError = error;
      }
      const std::string suffix = !exactFit_ ? "" : (level > bestError ? ", exact fit" : ", no exact fit");
      debug("current " + label + " is " + text(value) + " (optimal " + text(best) + suffix + ")");
    }
    // A stop ends the screening but keeps the best candidate so far, which still counts as a valid
    // start.
    if (progressCallback_ && !progressCallback_->watch(true)) break;
  }
  if (!std::isfinite(best)) return false;
  if (exactFit_ && level <= bestError)
    log(vex::qx::ILog::Warn,
        "Covariance matrix for the train dataset is degenerate, the exact fit requirement cannot be met.");
  if (derivatives) objective.computeModelLikelihood(P, derivatives, trainingPhase);
  return true;
}

void VariationalGPFactory::train(const std::string& name) {
  if (usedOutputs() == 0) return createConstantModel(false);
  const auto& o = *options_;
  if (training_options::ExactFitMode.readAndValidate(o))
    log(vex::qx::ILog::Warn, "Variational GP doesn't support the 'exact fit' mode");
  // Infinity marks that no variational model exists yet. The early returns through
  // finalizePosterior rely on it to hand out the homoscedastic model.
  negativeLogLikelihood = kInfinity;
  TrainCovarianceFunctionParameters S;
  if (!learnInitialPoint(S) || usedOutputs() == 0) return finalizePosterior();

  const int acceleration = go::Acceleration.readAndValidate(o);
  const int64_t count = exactFit_ ? 1 : 3;
  std::string label;
  const OptimizationCriterion criterion = readOptimizationTarget(o, label);
  double bestValue = kInfinity;
  Vector bestPerOutput;
  TrainCovarianceFunctionParameters D;
  const std::vector<int32_t> seeds = generateSeeds(count, o);
  const LikelihoodEvaluator e = evaluator();
  const VariationalObjective objective = this->objective(e);
  bool stop = false;
  for (int64_t i = 0; i < count; ++i) {
    // A stop between starts hands out the homoscedastic model.
    if (stop) return finalizePosterior();
    const std::string of = number(i, count);
    log(defaultLogLevel_, "Creating " + name + " model initial point " + of);
    TrainCovarianceFunctionParameters P;
    // The shifts are 0, 5 and 10, which spread the starting noise and tighten the condition bound
    // from start to start.
    const double x = static_cast<double>(i % count) * 5.0;
    const bool ok = createInitialPoint(x, S, P, nullptr, seeds[static_cast<std::size_t>(i)]);
    // If the callback asks to stop here, the optimization is skipped, yet the screened start is
    // still evaluated below and may become the best.
    if (ok && (!progressCallback_ || progressCallback_->watch(false))) {
      const std::string line = "Optimizing " + name + " model initial point " + of;
      log(defaultLogLevel_, line);
      // Acceleration 5 uses the screened start without optimizing it, so trainingPhase remains at
      // the 2 set by createInitialPoint.
      if (acceleration < 5) {
        const VariationalBudgets b = variationalBudgets(acceleration);
        log(defaultLogLevel_, line + ": phase 1 of 3");
        // The member is set before each call because later steps, such as the criterion and the
        // posterior, read it too. The third stage goes back to phase 1.
        trainingPhase = 1;
        objective.optimizeHyperparameters(P, b.phase1, b.lineSearch, trainingPhase);
        log(defaultLogLevel_, line + ": phase 2 of 3");
        trainingPhase = 2;
        objective.optimizeHyperparameters(P, b.phase2, b.lineSearch, trainingPhase);
        log(defaultLogLevel_, line + ": phase 3 of 3");
        trainingPhase = 1;
        objective.optimizeHyperparameters(P, b.phase3, b.lineSearch, trainingPhase);
        log(defaultLogLevel_, line + ": complete");
      }
    }
    // A start that failed keeps NaN, which can't replace the best value and shows up as such in
    // the log.
    double value = kNaN;
    Vector perOutput;
    if (ok) {
      value = criterionValue(objective, P, &perOutput);
      if (std::isfinite(value) && value < bestValue) {
        bestValue = value;
        bestPerOutput = perOutput;
        D = P;
      }
    }
    if (!std::isfinite(bestValue))
      log(defaultLogLevel_, name + " model cannot use initial point " + of);
    else
      log(defaultLogLevel_, name + " model initial point " + of + ": " + label + " is " + text(value) + " (optimal " +
                                text(bestValue) + ")");
    // The flag is tested at the top of the next round. A stop after the last start therefore has
    // no effect on the loop, and the best parameters are still adopted.
    if (progressCallback_ && !progressCallback_->watch(true)) stop = true;
  }
  if (!std::isfinite(bestValue)) return finalizePosterior();
  adoptParameters(D);
  log(defaultLogLevel_, "Finalizing " + name + " approximator creation...");
  // Tuning is left out only if the callback both asks to stop and reports an interruption. It
  // works on D, so D is adopted a second time afterwards.
  if (go::TuneRegularization.readAndValidate(o) &&
      (!progressCallback_ || progressCallback_->watch(true) || !progressCallback_->interrupted())) {
    tuneObjectiveRegularization(objective.phaseObjective(trainingPhase), o, D);
    adoptParameters(D);
  }
  // Without shape parameters the variational result is dropped: NaN is not finite, so the
  // homoscedastic model is handed out.
  if (D.inputwiseParameters.size == 0) {
    negativeLogLikelihood = kNaN;
    return finalizePosterior();
  }
  if (go::InduceFinalLOOCVTest.readAndValidate(o)) {
    // The final test needs leave-one-out errors of kind 3 per output. They are at hand if that was
    // the training criterion; otherwise they are calculated here.
    Vector perOutput = bestPerOutput;
    if (!(criterion.crossValidation && criterion.errorKind == 3))
      objective.computeCrossValidationError(D, 3, 3, &perOutput);
    if (failsFinalLeaveOneOutTest(name, perOutput, progressCallback_ ? progressCallback_->rootLog() : nullptr))
      return createConstantModel(true);
  }
  // Under cross-validation bestValue is an error, so the likelihood is calculated separately. This
  // has to come before finalizePosterior, which branches on whether it is finite.
  negativeLogLikelihood =
      criterion.crossValidation ? objective.computeModelLikelihood(D, nullptr, trainingPhase) : bestValue;
  finalizePosterior();
}

void VariationalGPFactory::calculatePosteriorAlpha() {
  if (outputwiseRegularization.size > 0)
    QV_THROW(ex::WrongArgumentException()
             << ex::ErrMessage("Additional regularizations doesn't supported by variational GP factory"));
  const int64_t n = trainPoints.rows, m = trainValues.rows;
  TrainCovarianceFunctionParameters parameters(covarianceParameters);
  for (const auto& block : auxiliaryParameters_) parameters.auxiliaryParameters[block.first] = block.second.clone();
  const LikelihoodEvaluator e = evaluator();
  VariationalPosterior posterior;
  objective(e).inference(parameters, nullptr, trainingPhase, &posterior);
  // The weights have a row per point and a column per output, the transpose of trainValues. The
  // members are assigned only after this check, so an exception up to here leaves the previous
  // posterior in place.
  if (posterior.alpha.rows != n || posterior.alpha.cols != m) QV_THROW(linalg::UnconformedDimensions());
  noiseParameters = noiseProcessParameters(parameters);
  noiseWeights = posterior.noiseWeights;
  noiseMean = parameters.auxiliaryValue(kInitialNoiseMean);
  noiseVariances = posterior.noiseVariances;
  posteriorAlpha = posterior.alpha;
}

// A finite likelihood leads to the base class. Otherwise the factor is cleared and the weights are
// taken from the homoscedastic model, if there is one.
void VariationalGPFactory::finalizePosterior() {
  if (std::isfinite(negativeLogLikelihood)) return GPFactoryBase::finalizePosterior();
  posteriorL.clear();
  if (homoscedasticCalculator) posteriorAlpha = homoscedasticCalculator->posteriorAlpha;
}

// The caller owns the result. The cast copies just the calculator part of the factory; the noise
// fields come from the last calculatePosteriorAlpha, so that has to have run for the current
// parameters.
GPCalculator* VariationalGPFactory::createCalculator() const {
  if (!std::isfinite(negativeLogLikelihood))
    return homoscedasticCalculator ? new GPCalculator(*homoscedasticCalculator) : nullptr;
  std::unique_ptr<VariationalGPCalculator> c(new VariationalGPCalculator(static_cast<const GPCalculator&>(*this)));
  c->variationalNoiseMean = noiseWeights;
  c->trainingNoiseVariances = noiseVariances;
  c->noiseCovarianceParameters = noiseParameters;
  c->noisePriorMean = noiseMean;
  return c.release();
}

GPCalculator* VariationalGPFactory::createCalculatorForParameters(
    const TrainCovarianceFunctionParameters* parameters) const {
  // All changes go to this copy, so the factory keeps its trained state.
  VariationalGPFactory working(*this);
  if (parameters) {
    const LikelihoodEvaluator e = evaluator();
    const double likelihood = objective(e).computeModelLikelihood(*parameters, nullptr, trainingPhase);
    // Given parameters are used only if their likelihood is finite and lower than the trained one.
    // After a training that ended at infinity, any finite value is accepted; with null or worse
    // parameters the trained state is used.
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
