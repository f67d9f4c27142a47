#pragma once
// The linear output layer of one design matrix (the function whose outputs are the
// regressors): weights and intercepts fitted to the training subsample by ridge-regularised
// least squares whose level the regressors matrix chooses, by generalised cross-validation
// or, once the validation subsample is large and the fit poor, by the validation residual.

#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/hda/HDAStaticSmoothingParameters.h"
#include "tarn/hda/training/RegressorsMatrix.h"
#include "tarn/train/framework/ApproximationProblemDefinition.h"

#include <cstdint>
#include <deque>
#include <limits>
#include <memory>

namespace qv {
namespace k4core {
namespace model {

class SomeFunction;

namespace HDA2 {

class BasicApproximator;
class RBFCollection;

// The progress of a training phase over a window of recent training errors: the phase goes
// on while the window's mean exceeds its minimum by at least the threshold (relative).
class LearningSpeedMonitor {
 public:
  LearningSpeedMonitor(double threshold, uint64_t windowSize) : threshold_(threshold), windowSize_(windowSize) {}
  // Records the error; false (stop) for an error of exactly 0 or once the window is full
  // and the improvement falls below the threshold.
  bool push(double error);

 private:
  double threshold_;
  uint64_t windowSize_;
  std::deque<double> history_;
  double mean_ = 0;
  double minimum_ = std::numeric_limits<double>::infinity();
};

// The test of the trust-region phase whether a Hessian on a subset of the training points
// still rests on enough points: ratio and minimalRatio receive the subset share and its
// least admissible value (both 1 when the full sample is used).
bool checkHessianReduction(const ApproximationProblemDefinition& problem, const SomeFunction& inner, int64_t sizeX,
                           int64_t sizeF, double& minimalRatio, double& ratio);

class LinearRegressionTrainer {
 public:
  enum SubsampleType : int { Training = 0, Validation = 1 };

  // Fits the output layer at once. A null design matrix is a NullPointerException;
  // subsamples without points or inputs, or whose parts disagree, a
  // WrongArgumentException "Unconformed train dataset".
  LinearRegressionTrainer(const ApproximationProblemDefinition& problem, const std::shared_ptr<SomeFunction>& design,
                          bool singleFit);
  ~LinearRegressionTrainer();

  // Root-mean-square error of the current layer on the subsample (the training error
  // includes the ridge penalty).
  double calculateCurrentError(SubsampleType kind) const;
  // Moves the criterion of the level choice: rough GCV, then validation while the
  // validation subsample has more than 100 points and the fit is poor, else GCV.
  void updateTargetErrorType();

  // Whether the HP-algorithm phase may tune the design matrix; code receives the reason
  // (5 nothing to tune, 6 disabled, 12 switched off or applicable, 7 too many inputs and
  // outputs for "/HDA/LM/MaxXYDimension", 13 too many parameters for
  // "/HDA/LM/MaxParametersLength", 8 a reduced Hessian on too few points).
  bool checkHPAlgorithmApplicability(int32_t& code) const;
  // The consecutive-failure limit of the HP-algorithm phase: "/HDA/LM/MaxConsequentFailures",
  // or ("/HDA/HDA/MaxConsequentFailures" + 4) / 5 when that is left at its default 0.
  static int readLMMaxConsequentFailures(const toolbox::options::OptionsMap& options);
  // The goal error in the units of the error measures: the goal times the root of the
  // mean (weighted) output variance of the whole sample; sqrt(eps) without values.
  static double scaleGoalError(double goal, const ApproximationProblemDefinition& problem);
  // The radial-basis collection whose widths the phases may adjust: the design matrix
  // itself, or the first such part of a concatenation; null otherwise.
  static const RBFCollection* findRBFCollection(const SomeFunction* design);

  // A new basic approximator over the design matrix with the fitted layer, owned by the
  // caller.
  BasicApproximator* createApproximator() const;

  // The RPROP phase over the tunable parameters of the design matrix: steps of resilient
  // propagation, each followed by a refit of the output layer, until the iteration or
  // failure limit, the goal, a stalled error, a small correction or a stop request ends
  // it; the best parameters on the validation subsample (design matrix and layer) and
  // their regularisation are restored. With tuneWidthsFirst the widths of the radial-basis
  // part are widened to cover the training points before every refit; otherwise they are
  // checked after it and, when they moved, the layer is fitted once more. outputs receives
  // "/HDA/OUT/RPROP/TrainIterationsPerformed" (the limit plus one when the limit ended
  // the phase) and "/HDA/OUT/RPROP/TrainOptimalError". The result is an RPROPTrainer
  // result; failures inside the loop end the phase with 7 ("Internal algorithm error").
  int trainRPROP(int tuneWidthsFirst, toolbox::options::OptionsMap& outputs);
  // The HP-algorithm phase: trust-region Gauss-Newton steps on the tunable parameters of
  // the design matrix, each trial refitted at the current ridge level and halved up to 20
  // times until the training error falls, the accepted ones refitted in full (and the
  // radial-basis widths kept covering the points), until the iteration or failure limit,
  // the goal, a stalled error, a small step or a stop; the best parameters and
  // regularisation on the validation subsample are restored. outputs receives
  // "/HDA/OUT/LM/TrainIterationsPerformed", "/HDA/OUT/LM/TrainOptimalError" and
  // "/HDA/OUT/LM/LMApplied" (whether an iteration improved the validation error). The
  // result is an LMTrainer result: 9 when the phase failed (the warning says why), 14 when
  // the shift of the Gauss-Newton matrix overflowed.
  int trainHPAlgorithm(toolbox::options::OptionsMap& outputs);
  // The smallest correction and the least learning speed that keep the RPROP phase going:
  // "/HDA/rpMinDelta" and "/HDA/rpLearningSpeed" when they are set, otherwise by
  // "/HDA/OPAMode" (extensive 1e-5 and 1e-4, default 1e-4 and 0.001, restrictive 0.001
  // and 0.01, disabled 0.008 and 0.05).
  static double readMinOPADelta(const toolbox::options::OptionsMap& options);
  static double readMinOPALearningSpeed(const toolbox::options::OptionsMap& options);

  // The error of the current model on the validation subsample relative to the output
  // spread of the whole sample, times "/HDA/HDA/~ReportErrorScale".
  double reportedValidationError();

  // The static smoothing record of the design matrix over the sample: Gram and cross
  // matrices in the mode's form (ridge chosen by GCV in the extended modes) and one
  // curvature matrix per input. An empty record (mode only) when the design matrix's
  // Hessian is zero and smoothing is not required by "/RSM/SmoothingRequired".
  static HDAStaticSmoothingParameters calculateStaticSmoothingParameters(
      HDAStaticSmoothingParameters::LinearRegressionMode mode, const Sample& sample, const SomeFunction* design,
      const toolbox::options::OptionsMap& options, linalg::MatrixCache* cache);

  // The trainer's own copy of the options, which its phases read.
  toolbox::options::OptionsMap& options() { return problem_.options; }
  const linalg::Matrix& weights() const { return weights_; }
  const linalg::Vector& bias() const { return bias_; }
  double regularizationLevel() const { return regularizationLevel_; }
  TargetErrorType targetErrorType() const { return targetErrorType_; }

 private:
  double evaluatedError(const RegressorsMatrix& statistics) const;
  // The statistics of both subsamples again for the current design parameters, and the
  // layer fitted at the level the criterion chooses; the training error (evaluated on the
  // points when the estimate is not available).
  // With trainToo false only the validation statistics are recomputed; factor (when
  // given) receives the projection factor of a well-conditioned fit.
  double refit(bool trainToo = true, linalg::Matrix* factor = nullptr);
  // The training statistics for the current design parameters; the design's values at the
  // training points are kept with the parameters they were computed for.
  void initTrainRegressors();
  // The kept values of the design at the training points (one row per point) when the
  // design's parameters are still those they were computed for, else null.
  const linalg::Matrix* currentTrainValues() const;
  // The basic approximator that views the design matrix and the layer of this trainer:
  // writing its parameters writes theirs.
  BasicApproximator& view();

  std::shared_ptr<SomeFunction> design_;
  ApproximationProblemDefinition problem_;
  RegressorsMatrix::RegressorsMode regressorsMode_;
  std::unique_ptr<RegressorsMatrix> trainRegressors_;
  std::unique_ptr<RegressorsMatrix> validationRegressors_;
  TargetErrorType targetErrorType_ = TargetErrorType::RoughGCV;
  double regularizationLevel_ = -10.0;
  linalg::Matrix weights_;
  linalg::Vector bias_;
  std::unique_ptr<BasicApproximator> view_;
  linalg::Matrix trainValues_;
  std::vector<double> trainValuesParameters_;
  bool trainValuesKept_ = false;
};

// Whether a subsample can be trained on: outputs, noise (empty or of the outputs' shape)
// and weights (empty or one per point) agree with the inputs, which have points and
// columns.
bool conformedSubsample(const Sample& s);

// Whether two samples view the same data (or are both empty in each part).
bool sameSampleView(const Sample& a, const Sample& b);

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
