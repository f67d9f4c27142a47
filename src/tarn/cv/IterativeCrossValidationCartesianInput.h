#pragma once
// Iterative cross-validation of a sample on a Cartesian grid: sessions hold out whole
// levels of one factor at a time, so that the remaining points still form a grid a tensor
// technique can train on. The factors run in order; a factor of categorical inputs (DV)
// or of fewer than three levels is skipped. A one-column factor never loses its smallest
// or largest level. With more levels to hold out than sessions the levels are chosen at
// random (a new permutation per session), otherwise session k starts at level k. The
// sessions per factor are cut so that their total stays within
// "/TA/CrossValidation/MaximalSlowDown" times the requested count, and held-out sets above
// "/TA/CrossValidation/MaximalValidationSubsetSize" points are sub-sampled.

#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/cv/IterativeCrossValidationBase.h"
#include "tarn/train/framework/TrainingOptions.h"

#include <boost/random/mersenne_twister.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

class IterativeCrossValidationCartesianInput : public IterativeCrossValidationBase {
 public:
  using Factors = training_options::TensorFactorsOption::Decomposition;

  // The validation over the factors of "/TA/TensorFactors" (checked against the inputs) or
  // the structure found in the inputs, each with a settled technique. WrongDataException
  // "The dataset given doesn't have tensor structure" or "The dataset given doesn't have
  // the proposed tensor structure ..." otherwise.
  static std::unique_ptr<IterativeCrossValidationCartesianInput> create(const linalg::Matrix& inputs,
                                                                        const linalg::Matrix& outputs,
                                                                        const toolbox::options::OptionsMap& options,
                                                                        const SupplementaryData* supplementary);

  void setPartitioning(unsigned int subsets, unsigned int sessions) override;
  int auxiliaryQuery() override { return 0; }
  // WrongDataException "Can not perform cross validation for the dataset given" when no
  // factor has three levels.
  void beginValidation() override;
  bool finishTrainingSession(const SomeFunction* model) override;
  void finalizeValidation(std::unique_ptr<ValidationResult>& result) override;
  // Also "/TA/TensorFactors": the factors and techniques settled at creation.
  void prepareTrainingOptions(toolbox::options::OptionsMap& options) override;

  const Factors& factors() const { return factors_; }
  unsigned int sessionsPerFactor() const { return sessionCount; }
  uint32_t currentFactor() const { return currentFactor_; }

 private:
  IterativeCrossValidationCartesianInput(const linalg::Matrix& inputs, const linalg::Matrix& outputs,
                                         const SupplementaryData& prepared, Factors factors,
                                         const toolbox::options::OptionsMap& options);
  bool selectNextFactor();
  bool prepareFactorSession();
  bool weightsGiven() const { return supplementary.weights.size > 0; }
  bool noiseGiven() const {
    return supplementary.outputNoiseVariance.rows > 0 && supplementary.outputNoiseVariance.cols > 0;
  }

  struct SessionResult {
    double weight = 0.0;
    linalg::Matrix statistics;
  };
  struct SessionRecord {
    linalg::Matrix inputs, outputs, predictions, weights;
  };

  Factors factors_;
  int64_t maxValidationSubsetSize_ = 10000;
  double maxSlowDown_ = 5.0;
  std::vector<linalg::Matrix> factorGrids_;
  std::unique_ptr<boost::random::mt19937> generator_;
  uint32_t currentFactor_ = 0xFFFFFFFFu;
  std::vector<SessionResult> sessionResults_;
  std::vector<SessionRecord> sessionRecords_;
};

}  // namespace model
}  // namespace k4core
}  // namespace qv
