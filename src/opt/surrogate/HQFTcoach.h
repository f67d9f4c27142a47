#pragma once
// The trainer of the hierarchical surrogate model: its settings, the kernel factorization
// every kernel of the training goes through, the convex hull test of a level and the fit of
// an output's total correlation (with the scale of its noise term). One coach serves one
// training run; its run data (correlator, predictor, bounds and scales of a level's tuning
// vector) are guarded by mutex_, which the training holds exclusively for the whole run.

#include "opt/common/EnumWrapper.h"
#include "opt/common/Enumerations.h"
#include "opt/common/Logger.h"
#include "opt/surrogate/HQFTparameters.h"

#include <Eigen/Cholesky>
#include <Eigen/Core>
#include "opt/common/SharedMutex.h"

#include <array>
#include <memory>
#include <utility>
#include <vector>

namespace qx::opt {

class Correlator;
class HQFTpredictor;
class InterruptInterface;
class OptionsList;
class Registry;

class HQFTcoach {
 public:
  enum TrainModeEnum : int32_t { TRAINING_CRUDE = 0, TRAINING_VOID, TRAINING_FINE };
  class HQFTcoachProblem;
  using Factorization = Eigen::LDLT<Eigen::MatrixXd>;
  static const char* const kPrefix;

  HQFTcoach(std::shared_ptr<OptionsList> options, LoggerDataPtr loggerData,
            std::shared_ptr<InterruptInterface> interruptor);
  ~HQFTcoach();
  HQFTcoach(const HQFTcoach&) = delete;
  HQFTcoach& operator=(const HQFTcoach&) = delete;

  static void registerOptions(Registry& registry);

  // The pivoted LDLᵀ factorization of the symmetric kernel; when a pivot lies below the
  // threshold the kernel plus 2t, 10t, 50t, … on its diagonal is factorized instead, at most
  // maxAttempts + 2 times. Empty, with a Warn line, when the degeneracy cannot be removed
  // or a pivot is not finite.
  static std::shared_ptr<Factorization> factorizeKernel(const Eigen::MatrixXd& kernel, const LoggerPtr& logger,
                                                        const LoggerDataPtr& loggerData, double threshold,
                                                        int maxAttempts);

  // Whether x is a convex combination of the level's designs; a failed test answers no.
  bool insideConvexHull(std::shared_ptr<HQFTparameters> parameters, std::shared_ptr<const HQFTparametersLevel> level,
                        const Eigen::VectorXd& x) const;
  // Refactorizes output o's total correlation with noiseScale · uᵢ² on its diagonal and
  // recomputes its mean and scaling. −1 on failure; else the largest residual in units of
  // the uncertainties times the scale (0 without uncertainties or scale).
  double fitTotalCorrelation(std::shared_ptr<HQFTparameters> parameters, int output, const Eigen::VectorXd& values,
                             const Eigen::VectorXd& uncertainties, double noiseScale);
  // fitTotalCorrelation, with the noise scale fitted so that the residual measure is about 1
  // when the output has uncertainties.
  bool rebuildTotalCorrelation(std::shared_ptr<HQFTparameters> parameters, int output, const Eigen::VectorXd& values,
                               const Eigen::VectorXd& uncertainties);

  // The typical spacing of the designs (sample indices) within the sample: the mean over
  // the designs of their local mean distance; −1 without inputs or designs. minimalDistance
  // gets the smallest nearest distance of a design.
  static double sampleLengthScale(const Eigen::MatrixXd* inputs, const std::vector<int>& designs, double& meanSpacing,
                                  double& minimalDistance);
  // Correlator parameters realising the designs' spacing, and (when asked) the parameters of
  // half and twice that spacing as a box; empty on failure.
  Eigen::VectorXd guidedInitialGuess(const Eigen::MatrixXd* inputs, const std::vector<int>& designs,
                                     Eigen::VectorXd* lowerGuess, Eigen::VectorXd* upperGuess) const;
  // The top level of every output of a first training: by the QFT coach (fine), or the best
  // of the guided guess and (crude) pseudo-random candidates by the likelihood score. Empty
  // on failure.
  std::shared_ptr<HQFTparameters> trainZeroLevel(std::shared_ptr<Eigen::MatrixXd> inputs,
                                                 std::shared_ptr<Eigen::MatrixXd> outputs,
                                                 std::shared_ptr<Eigen::MatrixXd> uncertainties,
                                                 EnumWrapper<TrainModeEnum> mode);

  // The training driver: the zero level of every output from the sample when previous is
  // empty; otherwise previous (changed in place) extended by one level per output over the
  // new points. Empty on failure.
  std::shared_ptr<HQFTparameters> train(std::shared_ptr<Eigen::MatrixXd> inputs,
                                        std::shared_ptr<Eigen::MatrixXd> outputs,
                                        std::shared_ptr<Eigen::MatrixXd> uncertainties,
                                        std::shared_ptr<HQFTparameters> previous, EnumWrapper<TrainModeEnum> mode);
  // Tunes the correlator parameters and the amplitude of the last level of sigma by nested
  // solves from the guided guess (crude mode: and from pseudo-random starts). The vector is
  // empty unless the solves ended normally.
  std::pair<EnumWrapper<OptimizerStatusEnum>, Eigen::VectorXd> trainLevel(std::shared_ptr<HQFTparameters> parameters,
                                                                          std::shared_ptr<HQFTparameters::Sigma> sigma,
                                                                          EnumWrapper<TrainModeEnum> mode);
  // The level's kernel factorization (kept with keepKernel) and its overlap with the whole
  // sample. False when the kernel cannot be factorized.
  bool updateLevelData(std::shared_ptr<HQFTparameters> parameters, std::shared_ptr<HQFTparametersLevel> level,
                       bool keepKernel);
  // Merges a new sample into the parameters: known designs are matched, fresh ones appended,
  // every output gets a new untrained level over the new sample's designs and a refitted
  // total correlation. The number of designs appended, or −1.
  int updateSample(std::shared_ptr<HQFTparameters> parameters, std::shared_ptr<Eigen::MatrixXd> newInputs,
                   std::shared_ptr<Eigen::MatrixXd> newOutputs, std::shared_ptr<Eigen::MatrixXd> newUncertainties);
  void clearRunData();

  // The run data: the kernel and its predictor.
  void setCorrelator(std::shared_ptr<const Correlator> correlator);
  const std::shared_ptr<const Correlator>& correlator() const { return correlator_; }
  const std::shared_ptr<HQFTpredictor>& predictor() const { return predictor_; }

  const Eigen::VectorXd& lowerBounds() const { return lowerBounds_; }
  const Eigen::VectorXd& upperBounds() const { return upperBounds_; }
  const Eigen::VectorXd& parameterScales() const { return parameterScales_; }
  double gradientTolerance() const { return gradientTolerance_; }
  double priorDistributionFactor() const { return priorDistributionFactor_; }
  double alphaUpperBound() const { return alphaUpperBound_; }
  double correlationLengthLowerBound() const { return correlationLengthLowerBound_; }
  double maximalConditioning() const { return maximalConditioning_; }
  double correlationLengthReductionFactor() const { return correlationLengthReductionFactor_; }
  double pseudoRandomFactor() const { return pseudoRandomFactor_; }
  int maximumPseudoRandomPoints() const { return maximumPseudoRandomPoints_; }
  int zeroLevelCrudeTrainingMaxTime() const { return zeroLevelCrudeTrainingMaxTime_; }

 private:
  std::shared_ptr<OptionsList> options_;
  LoggerPtr logger_;
  LoggerDataPtr loggerData_;
  std::shared_ptr<InterruptInterface> interruptor_;
  double gradientTolerance_;
  double priorDistributionFactor_;
  double alphaUpperBound_;
  double correlationLengthLowerBound_;
  double maximalConditioning_;
  double correlationLengthReductionFactor_;
  double pseudoRandomFactor_;
  int maximumPseudoRandomPoints_;
  int zeroLevelCrudeTrainingMaxTime_;
  std::shared_ptr<const Correlator> correlator_;
  std::shared_ptr<HQFTpredictor> predictor_;
  Eigen::VectorXd lowerBounds_;
  Eigen::VectorXd upperBounds_;
  Eigen::VectorXd parameterScales_;
  qx::opt::SharedMutex mutex_;
};

template <>
struct EnumNames<HQFTcoach::TrainModeEnum> {
  static constexpr const char* shortName = "TrainMode";
  static constexpr std::array<const char*, 3> names = {"TRAINING_CRUDE", "TRAINING_VOID", "TRAINING_FINE"};
};

}  // namespace qx::opt
