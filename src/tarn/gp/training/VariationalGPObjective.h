#pragma once
// The objective of the heteroscedastic Gaussian-process training: the negative of a
// variational lower bound of the marginal likelihood, summed over the outputs, of a main
// GP whose noise variance at training point i is exp(g_i), g being a noise GP kept as a
// Gaussian q(g) = N(mu, Sigma) given by one precision lambda_i per point and a prior mean
// mu0. Per output a (all data normalized, c, t, b the main magnitudes and nugget,
// E = c + t, s_a the noise amplitude):
//
//   F_a = 1/2 [n ln E + ln|K~| + y' K~^-1 y / E] + 1/4 tr Sigma + KL(q || N(mu0, s_a Kg))
//
// without constants, with K~ = (c K + t M + diag R) / E + b I, R_i = exp(mu_i - Sigma_ii/2),
// Kg the noise-GP covariance with its own diagonal regularization, mu = mu0 + Kg (lambda -
// 1/2) and Sigma = (Kg^-1 + diag lambda)^-1.
//
// The noise-GP and variational parameters travel as auxiliary blocks of the parameter
// record (6 mu0, 7 the log square roots of lambda, 8 the per-output log noise amplitudes,
// 9 the noise-GP shape parameters, 10 its log regularization). The training phase decides
// which derivative groups are filled and which prior terms are added: phase 0 the main GP
// and its priors, phase 1 block 7 alone without priors, phase 2 everything with the priors
// of both GPs.

#include "linalg/Matrix.h"
#include "linalg/MatrixCache.h"
#include "linalg/Vector.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/training/LikelihoodEvaluator.h"
#include "tarn/gp/training/ObjectiveSearch.h"
#include "tarn/gp/training/TrainCovarianceFunctionParameters.h"

#include <cstdint>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

enum VariationalBlock : int {
  kInitialNoiseMean = 6,
  kParametrizationVector = 7,
  kNoiseMagnitudeCovariance = 8,
  kNoiseCovarianceVariance = 9,
  kNoiseRegularizationCovariance = 10,
};

// The noise process a parameter record describes, in the calculator's form: the shape
// parameters (block 9, kind members from the main parameters), the per-output log
// amplitudes (block 8), no trend amplitudes and the regularization (block 10).
GPCalculator::CovarianceFunctionParameters noiseProcessParameters(const TrainCovarianceFunctionParameters& parameters);

// What the variational posterior leaves for the model: per point lambda - 1/2, the
// expected noise variances R, and the posterior weights K~^-1 y of every output (n x m).
struct VariationalPosterior {
  linalg::Vector noiseWeights;
  linalg::Vector noiseVariances;
  linalg::Matrix alpha;
};

class VariationalObjective {
 public:
  // model: the calculator part of the factory (normalized points by rows, outputs one per
  // row, kind, trend); priors: the evaluator of the factory, for its prior terms and
  // options. Both outlive the objective.
  VariationalObjective(const GPCalculator& model, const LikelihoodEvaluator& priors, linalg::MatrixCache* cache);

  // The objective of the parameters in the phase, with the derivatives of the phase when
  // given. NaN without touching the derivatives when an element exceeds 50; a matrix that
  // is not positive definite throws NonSPDMatrix. posterior, when given, receives the
  // posterior of the parameters.
  double inference(const TrainCovarianceFunctionParameters& parameters, TrainCovarianceFunctionDerivatives* derivatives,
                   int phase, VariationalPosterior* posterior) const;
  // The same that never throws: a failure is logged at debug level, resets the
  // derivatives and gives NaN.
  double computeModelLikelihood(const TrainCovarianceFunctionParameters& parameters,
                                TrainCovarianceFunctionDerivatives* derivatives, int phase) const;
  // The closed-form leave-one-out errors alpha_i / (K~^-1)_ii of each output under the
  // variational posterior, as the errorKind statistic (pooled over the outputs when
  // aggregateKind equals it, else aggregated by aggregateKind); NaN when it cannot be
  // computed. perOutput receives one value per output.
  double computeCrossValidationError(const TrainCovarianceFunctionParameters& parameters, int32_t errorKind,
                                     int32_t aggregateKind, linalg::Vector* perOutput) const;
  // The conjugate-gradient search of the phase from parameters (replaced by its result);
  // returns the evaluations left of maxEvaluations.
  int64_t optimizeHyperparameters(TrainCovarianceFunctionParameters& parameters, int64_t maxEvaluations,
                                  int64_t maxLineSearchEvaluations, int phase) const;

  // The objective of one phase for the shared search and tuning.
  class Phase : public TrainingObjective {
   public:
    Phase(const VariationalObjective& objective, int phase) : objective_(&objective), phase_(phase) {}
    double value(const TrainCovarianceFunctionParameters& parameters,
                 TrainCovarianceFunctionDerivatives* derivatives) const override;
    double crossValidation(const TrainCovarianceFunctionParameters& parameters, int32_t errorKind) const override;

   private:
    const VariationalObjective* objective_;
    int phase_;
  };
  Phase phaseObjective(int phase) const;

 private:
  const GPCalculator* model_;
  const LikelihoodEvaluator* priors_;
  linalg::MatrixCache* cache_;
};

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
