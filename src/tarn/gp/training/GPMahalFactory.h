#pragma once
// The trainer of the Gaussian process with the covariance of a Mahalanobis distance
// ("/GP/Type" "Mahalanobis"): instead of one length scale per input it learns a full
// metric M = U'U of the normalized inputs, U upper triangular with U_jj = exp(theta_jj)
// and U_jk = sinh(theta_jk) (theta holds d x d values row by row; the entries below the
// diagonal are carried and never change). It follows the multi-start training of the
// plain factory with its own start values, a Gamma prior on the diagonal of M and a
// Gaussian one on its off-diagonal entries, and its own start budgets.

#include "tarn/gp/training/GPFactory.h"
#include "tarn/gp/training/ObjectiveSearch.h"

#include <memory>
#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

class TrainPosteriorParameters;

class GPMahalFactory : public GPFactoryBase {
 public:
  GPMahalFactory(const toolbox::options::OptionsMap& options, const std::shared_ptr<ProgressCallback>& callback,
                 const SplittedDataset& dataset);
  ~GPMahalFactory() override;

  void train(const std::string& name) override;
  GPCalculator* createCalculatorForParameters(const TrainCovarianceFunctionParameters* parameters) const override;

  // The trained fields of one start (bound B, magnitudes v and t): theta from
  // "/GP/InitialTheta" (1, d or d x d values) or from the ranges and level counts of the
  // inputs, both priors' starting blocks and the regularization B requires.
  void fillInitialParameters(double maxConditionNumber, double magnitude, double trendMagnitude,
                             TrainCovarianceFunctionParameters& parameters) const;
  // Blocks 0, 1 and 4 from the diagonal of theta when "/GP/VarianceRegularization" is on.
  void initializeVarianceRegularization(TrainCovarianceFunctionParameters& parameters) const;
  // The base likelihood plus the metric and the magnitude priors, with their derivatives;
  // NaN without touching the derivatives when an element exceeds 50.
  double inference(const TrainCovarianceFunctionParameters& parameters, TrainCovarianceFunctionDerivatives* derivatives,
                   double* residual) const;
  // The same that never throws (NaN, derivatives reset).
  double computeModelLikelihood(const TrainCovarianceFunctionParameters& parameters,
                                TrainCovarianceFunctionDerivatives* derivatives, double* residual) const;
  // One start: the candidates of the diagonal of theta screened on the worker pool.
  bool createInitialPoint(double modifier, double magnitude, double trendMagnitude,
                          TrainCovarianceFunctionParameters& parameters, int32_t seed) const;
  // The five prior blocks of a start (keys 0 to 4), all 0.
  TrainCovarianceFunctionParameters startParameters() const;

  // The evaluation and line-search budgets of one start for an acceleration of 1 to 4.
  static void startBudgets(int acceleration, int64_t& maxEvaluations, int64_t& maxLineSearchEvaluations);

 private:
  GPMahalFactory(const GPMahalFactory& source) = default;

  class Objective : public TrainingObjective {
   public:
    explicit Objective(const GPMahalFactory& factory) : factory_(&factory) {}
    double value(const TrainCovarianceFunctionParameters& parameters,
                 TrainCovarianceFunctionDerivatives* derivatives) const override;
    double crossValidation(const TrainCovarianceFunctionParameters& parameters, int32_t errorKind) const override;

   private:
    const GPMahalFactory* factory_;
  };
};

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
