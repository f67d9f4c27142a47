#pragma once
// The evaluation of candidate hyper-parameters around the likelihood: the admissibility
// and conditioning checks that turn a candidate into NaN, the likelihood with a cache of
// posteriors, the regularization floor, the smallest covariance eigenvalue, the
// acceptance test against reference values, the log-normal prior of the regularization,
// and the local search from one start point. It works on the calculator part of a
// factory (its normalized training points and outputs, noise variances and trend).

#include "linalg/IndexVector.h"
#include "linalg/Matrix.h"
#include "linalg/MatrixCache.h"
#include "linalg/Vector.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/training/LikelihoodInference.h"
#include "tarn/gp/training/PosteriorParameters.h"
#include "tarn/gp/training/TrainCovarianceFunctionParameters.h"
#include "tarn/train/framework/GPOptions.h"
#include "toolbox/options/OptionBase.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

class ProgressCallback;

namespace GP {

class GPCalculator;

// A trainer's own likelihood over the evaluator's sample: the inference of targets the
// trainer derives from the sample (with extra trained blocks of its own) and the starting
// values of those blocks. The evaluator adds its priors to the value.
class LikelihoodExtension {
 public:
  virtual ~LikelihoodExtension() = default;
  // The negative log likelihood as inferLikelihood gives it, for the trainer's targets.
  virtual double inference(const InferenceContext& context, const linalg::Matrix& inputs, const linalg::Matrix& outputs,
                           const TrainCovarianceFunctionParameters& parameters,
                           TrainCovarianceFunctionDerivatives* derivatives, TrainPosteriorParameters* posterior,
                           double* residual) const = 0;
  // Adds the trainer's blocks to start parameters.
  virtual void fillInitialParameters(TrainCovarianceFunctionParameters& parameters) const = 0;
  // The targets the inference fits at the parameters (outputs x points, as outputs): what
  // the leave-one-out criterion scores.
  virtual linalg::Matrix targets(const InferenceContext& context, const linalg::Matrix& inputs,
                                 const linalg::Matrix& outputs,
                                 const TrainCovarianceFunctionParameters& parameters) const = 0;
};

// In/out record of isAcceptableCandidate; NaN references mean none.
struct CandidateAssessment {
  double likelihood;
  double referenceLikelihood;
  double trainingError;
  double referenceTrainingError;
};

// The criterion of the hyper-parameter search: crossValidation with the error-statistics
// code of the leave-one-out errors (1 max, 3 RMS, 6 Q_0.95), or the likelihood (0).
struct OptimizationCriterion {
  bool crossValidation;
  int32_t errorKind;
};

// The lowest regularization level of a candidate, and the output whose magnitude it
// follows (-1: none).
struct RegularizationFloor {
  double level = -std::numeric_limits<double>::infinity();
  int64_t output = -1;
};

class LikelihoodEvaluator {
 public:
  // model holds the normalized training points (rows) and outputs (one per row), the
  // noise variances and their row maxima; all three arguments outlive the evaluator.
  LikelihoodEvaluator(const GPCalculator& model, const toolbox::options::OptionsMap& options,
                      std::shared_ptr<ProgressCallback> callback, linalg::MatrixCache* cache, bool exactFit);

  // The trend Gram matrix at the training points (n x n), or empty without a trend.
  linalg::Matrix trendCovariance;
  // The trainer's own likelihood, or null for the plain one; outlives the evaluator.
  const LikelihoodExtension* extension = nullptr;

  // The Gamma priors of the variances exp(2 shape parameter) (blocks 0 and 1) and of the
  // output magnitudes (blocks 2 and 3), each with the log-normal hyper-priors, when its
  // option is on; derivatives (when given) receive their parts. A prior whose blocks the
  // parameters lack contributes nothing.
  double varianceRegularizationTerm(const TrainCovarianceFunctionParameters& parameters,
                                    TrainCovarianceFunctionDerivatives* derivatives) const;
  double coefficientsRegularizationTerm(const TrainCovarianceFunctionParameters& parameters,
                                        TrainCovarianceFunctionDerivatives* derivatives) const;
  // The trained fields of one start: the magnitudes v (and t with a trend) per output, the
  // shape parameters from "/GP/InitialTheta" or from the ranges and level counts of the
  // inputs (inputLevels when given), the frequencies of the periodic kind, the interaction
  // weights of the additive kind, the starting blocks of both priors and the
  // regularization the condition bound requires.
  void fillInitialParameters(double maxConditionNumber, double magnitude, double trendMagnitude,
                             TrainCovarianceFunctionParameters& parameters,
                             const linalg::IndexVector* inputLevels) const;
  // Prepares one start: fillInitialParameters under the bound tightened by the modifier c
  // (10^-c, at least 10; not in exact fit), then screens the candidate shape parameters of
  // initialThetaPoints on the worker pool, each with its own regularization, and keeps the
  // best by the optimization criterion in parameters (in exact fit, candidates that fit
  // exactly first; ties to the lower candidate). False when no candidate gave a finite
  // value. posterior, when given, receives the posterior of the chosen candidate.
  bool createInitialPoint(double c, double magnitude, double trendMagnitude,
                          TrainCovarianceFunctionParameters& parameters, TrainPosteriorParameters* posterior,
                          int32_t seed, const linalg::IndexVector* inputLevels) const;
  // Whether more training points are isolated by the kernel than "/GP/MaxConstraintFailRatio"
  // allows: by their covariance row sums ("exponent") or their neighbour counts ("straight").
  bool violatesConstraint(const TrainCovarianceFunctionParameters& parameters) const;
  // While the constraint is violated and the likelihood moves by less than 10 %, widens the
  // kernel along its narrowest input, backing off after an overshoot; parameters end in the
  // last state taken (in exact fit, the last one that still interpolates).
  void applyConstraint(TrainCovarianceFunctionParameters& parameters) const;
  // The starting blocks 0 and 1 of the variance prior from the shape parameters.
  void initializeVarianceRegularization(TrainCovarianceFunctionParameters& parameters) const;
  // The likelihood of the GP factory: the inference plus both prior terms.
  // kernel, in this and the functions below that take it, is the kernel matrix of the
  // parameters (kernelMatrix) when the caller has built it; null: built where needed.
  double inference(const TrainCovarianceFunctionParameters& parameters, TrainCovarianceFunctionDerivatives* derivatives,
                   TrainPosteriorParameters* posterior, double* residual, const linalg::Matrix* kernel = nullptr) const;

  // The negative log likelihood or NaN; never throws: failures are logged at debug level
  // and reset the derivatives.
  double computeModelLikelihood(const TrainCovarianceFunctionParameters& parameters,
                                TrainCovarianceFunctionDerivatives* derivatives, TrainPosteriorParameters* posterior,
                                double* trainingError, const linalg::Matrix* kernel = nullptr) const;
  // The same, started from the nearest cached posterior unless bypass (or the cache is
  // empty); a number result is stored in the cache.
  double computeCachedLikelihood(const TrainCovarianceFunctionParameters& parameters,
                                 TrainCovarianceFunctionDerivatives* derivatives, PosteriorParametersCache& cache,
                                 double* trainingError, bool bypass, const linalg::Matrix* kernel = nullptr) const;
  // Under "ReplaceRegularization", the lowest regularization level the training takes (-inf
  // under the other algorithms), and the output whose magnitude it follows (-1: none).
  RegularizationFloor regularizationFloor(const TrainCovarianceFunctionParameters& parameters) const;
  // The floor of an exact fit: the level its covariance matrix needs for the condition
  // bound (-inf when the parameters' level is above any the bound can ask for).
  RegularizationFloor exactFitFloor(const TrainCovarianceFunctionParameters& parameters) const;
  // Raises the regularization to that floor.
  void replaceRegularization(TrainCovarianceFunctionParameters& parameters) const;
  // The function the local search minimizes: the (cached, when a cache is given) likelihood
  // at the parameters with their level raised to the floor. Its derivatives are those of
  // this function of the parameters as given: none by a level below the floor, whose part
  // goes to the magnitudes the floor follows.
  double flooredLikelihood(const TrainCovarianceFunctionParameters& parameters,
                           TrainCovarianceFunctionDerivatives* derivatives, PosteriorParametersCache* cache,
                           double* residual, bool bypassCache) const;
  // The derivatives d of the likelihood at parameters whose level is the floor become those
  // of the likelihood as a function of the parameters below it: the derivative by the level
  // goes to the magnitudes the floor follows.
  void followRegularizationFloor(const TrainCovarianceFunctionParameters& parameters, const RegularizationFloor& floor,
                                 TrainCovarianceFunctionDerivatives& d) const;
  // The kernel matrix k(x_i, x_j) of the parameters' covariance function at the training
  // points into kernel (resized to n x n): what the likelihood builds first, the same for
  // every magnitude and regularization level.
  void kernelMatrix(const TrainCovarianceFunctionParameters& parameters, linalg::Matrix& kernel) const;
  // The smallest eigenvalue of the outputs' covariance matrices, at least 0, its mantissa
  // rounded to a multiple of 2^-50.
  double minimalCovarianceEigenvalue(const TrainCovarianceFunctionParameters& parameters) const;
  // The leave-one-out criterion: the errorKind statistic of each output's closed-form
  // leave-one-out errors (points the rank-revealing factorization leaves out merged into
  // their nearest pivot), pooled over the outputs when aggregateKind equals errorKind,
  // else aggregated by aggregateKind weighted by the counts. NaN when it cannot be
  // computed; failures are logged at debug level. trainingError receives the mean
  // absolute training residual, perOutput one value per output.
  double computeCrossValidationError(const TrainCovarianceFunctionParameters& parameters, double* trainingError,
                                     int32_t errorKind, int32_t aggregateKind, linalg::Vector* perOutput) const;
  bool isAcceptableCandidate(const TrainCovarianceFunctionParameters& parameters,
                             CandidateAssessment& assessment) const;
  // The negative log density of the log-normal prior and its derivative at x > 0.
  std::pair<double, double> aprioriRegularizationPenalty(double x) const;
  // The mean of the logarithm of the given noise standard deviations; -inf without any.
  double meanNoiseLogDeviation() const;
  // The local search from parameters (replaced by its result); returns the evaluations
  // left of maxEvaluations.
  int64_t optimizeHyperparameters(TrainCovarianceFunctionParameters& parameters, int64_t maxEvaluations,
                                  int64_t maxLineSearchEvaluations, const TrainPosteriorParameters* startPosterior,
                                  int64_t parameterIndex) const;

  // Raises a negative regularization toward 0 as far as the likelihood and the training
  // error stay within their accuracy options of those of the start value.
  void tuneRegularization(TrainCovarianceFunctionParameters& parameters) const;
  // "/GP/ApproximateInverseCovarianceMatrix"; "Auto": more than 299 training points.
  bool useApproximateInversion() const;

  bool hasNoiseVariances() const;
  const toolbox::options::OptionsMap& options() const { return *options_; }
  const std::shared_ptr<ProgressCallback>& callback() const { return callback_; }
  bool exactFit() const { return exactFit_; }
  // The number of training points.
  int64_t pointCount() const;
  // The number of outputs, and whether each output has inverses of its own in the posterior.
  int64_t outputCount() const;
  bool inversesPerOutput() const;

  // Raises FailedToConverge when the parameters ask for a Gamma prior mean, a
  // regularization or a covariance eigenvalue below the limits of the options.
  void conditioningChecks(const TrainCovarianceFunctionParameters& parameters) const;

 private:
  void logDebug(const std::string& text) const;

  const GPCalculator* model_;
  const toolbox::options::OptionsMap* options_;
  std::shared_ptr<ProgressCallback> callback_;
  linalg::MatrixCache* cache_;
  bool exactFit_;
};

// Start parameters: the fields of the covariance options from power on in storage of
// their own, the shape parameters and magnitudes empty, no regularization and no noise,
// and the four prior blocks (keys 0 to 3) at 0.
TrainCovarianceFunctionParameters startParameters(const GPCalculator::CovarianceFunctionParameters& options);

// The key under which the posterior of parameters is cached.
linalg::Vector posteriorCacheKey(const TrainCovarianceFunctionParameters& parameters);

// "/GP/CovarianceMatrixRegularizationAlgorithm" with "Auto" resolved by the learning mode.
gp_options::CovarianceMatrixRegularizationAlgorithm readRegularizationAlgorithm(
    const toolbox::options::OptionsMap& options);
// "/GP/MaxConditionNumber", or 1e7 ("Robust" learning) or 1e10 when it is 0.
double readMaxConditionNumber(const toolbox::options::OptionsMap& options);
// The criterion of "/GP/OptimizationTarget" and its label; "Auto" is the likelihood below
// acceleration 3, the leave-one-out RMS error from 3 on.
OptimizationCriterion readOptimizationTarget(const toolbox::options::OptionsMap& options, std::string& label);
// Rows of start values of the shape parameters: the grid of the "/GP/InitialPoint/Theta..."
// offsets around them, four offsets (+1 .. -2) for a given theta with incremental
// training, else the parameters themselves; one empty row without shape parameters.
linalg::Matrix initialThetaPoints(const TrainCovarianceFunctionParameters& parameters, bool thetaGiven,
                                  const toolbox::options::OptionsMap& options);
// count seeds in [1, 65535] from "/SGP/SeedValue" (0: a seed drawn at run time).
std::vector<int32_t> generateSeeds(int64_t count, const toolbox::options::OptionsMap& options);

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
