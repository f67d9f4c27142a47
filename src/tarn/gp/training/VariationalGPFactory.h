#pragma once
// The trainer of the heteroscedastic Gaussian process ("/GP/Type" "Variational" on a sample
// without given noise variances): a GP whose noise variance exp(g) follows a second GP g
// over the same inputs (see VariationalGPObjective.h for the objective). Training first
// fits a GP with homoscedastic noise, which is both the start and the fall-back model,
// then optimizes up to three starts (one in exact fit) in three phases: the variational
// parameters alone, all parameters, the variational parameters again. The calculator it
// hands out is a VariationalGPCalculator, or a plain copy of the homoscedastic model when
// no start gave a finite objective.

#include "tarn/gp/training/GPFactory.h"
#include "tarn/gp/training/VariationalGPObjective.h"

#include <memory>
#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

class VariationalGPFactory : public GPFactory {
 public:
  // The weighted L_p kind; exact fit is set again by prepareForTrain.
  VariationalGPFactory(const toolbox::options::OptionsMap& options, const std::shared_ptr<ProgressCallback>& callback,
                       const SplittedDataset& dataset);
  ~VariationalGPFactory() override;

  void train(const std::string& name) override;
  // The variational calculator of the trained state, or a copy of the homoscedastic model
  // after a training without a finite objective (null without one).
  GPCalculator* createCalculator() const override;
  // The posterior of the trained parameters with the expected noise variances; refuses a
  // calculator part with outputwise regularization.
  void calculatePosteriorAlpha() override;
  void finalizePosterior() override;
  bool useApproximateInversion() const override { return false; }
  GPCalculator* createCalculatorForParameters(const TrainCovarianceFunctionParameters* parameters) const override;

  // The steps of train, public for tests.
  // Trains the GP with homoscedastic noise into start and keeps its calculator; false when
  // the training is to end (a stop, or a constant model).
  bool learnInitialPoint(TrainCovarianceFunctionParameters& start);
  // The starting values of the variational and noise-GP parameters for the shift x.
  void initialVariationalParameters(double x, const TrainCovarianceFunctionParameters& homoscedastic,
                                    TrainCovarianceFunctionParameters& parameters) const;
  // The start for shift x: the noise-GP shape candidates screened with their
  // regularizations; false when none gave a finite value.
  bool createInitialPoint(double x, const TrainCovarianceFunctionParameters& homoscedastic,
                          TrainCovarianceFunctionParameters& parameters,
                          TrainCovarianceFunctionDerivatives* derivatives, int32_t seed);
  // The log regularization of the noise GP that keeps its correlation (the calculator's
  // covariance with the shape parameters of block 9) within the condition bound.
  double noiseRegularizationForCondition(double maxCondition,
                                         const TrainCovarianceFunctionParameters& parameters) const;

  // The objective of the factory's current sample.
  VariationalObjective objective(const LikelihoodEvaluator& evaluator) const;
  // The criterion value of parameters: the leave-one-out error or the objective.
  double criterionValue(const VariationalObjective& objective, const TrainCovarianceFunctionParameters& parameters,
                        linalg::Vector* perOutput) const;

  int32_t trainingPhase;
  linalg::Vector noiseWeights;
  double noiseMean;
  CovarianceFunctionParameters noiseParameters;
  linalg::Vector noiseVariances;
  std::shared_ptr<GPCalculator> homoscedasticCalculator;

 private:
  VariationalGPFactory(const VariationalGPFactory& source);
};

// The evaluation budgets of the three phases for an acceleration of 1 to 4: phase 1, 2
// and 3 evaluations and the line-search budget of every phase.
struct VariationalBudgets {
  int64_t phase1 = 0, phase2 = 0, phase3 = 0, lineSearch = 0;
};
VariationalBudgets variationalBudgets(int acceleration);

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
