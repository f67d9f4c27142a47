#pragma once
// The likelihood of the co-kriging difference model: that of the targets y_j - rho_j c_j,
// c_j the coarse model's normalized predictions at the fine points, rho_j = sinh(p_j) with
// p in the parameters' block 5. In separate mode rho_j is, at every evaluation, the
// optimum for the covariance parameters (with the penalty rho^6 / 256 when regularized)
// and the search never moves p; joined, p is trained with the covariance parameters and
// the penalty is part of the value. With a shift, block 11 holds s, a shift of the
// coarse model's used inputs (in input units) trained with the rest: the coarse level at
// x is then c(x + s).
//
// In direct form (the multi-fidelity levels) block 5 holds rho itself, starting at 1; the
// mode is separate, the regularized search starts from 1 at every evaluation, and a first
// inference that fails makes the value NaN.

#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/gp/training/LikelihoodEvaluator.h"

#include <memory>

namespace vex {
namespace qx {
struct ILog;
}  // namespace qx
}  // namespace vex

namespace qv {
namespace k4core {
namespace model {
namespace GP {

class GPCalculator;

class DifferenceLikelihood : public LikelihoodExtension {
 public:
  static constexpr int kRhoBlock = 5;
  static constexpr int kShiftBlock = 11;

  // coarse: kept outputs x fine points; log (may be null) receives the separate search's
  // traces.
  DifferenceLikelihood(linalg::Matrix coarse, bool joined, bool regularize, vex::qx::ILog* log, bool direct = false);

  void fillInitialParameters(TrainCovarianceFunctionParameters& parameters) const override;
  double inference(const InferenceContext& context, const linalg::Matrix& inputs, const linalg::Matrix& outputs,
                   const TrainCovarianceFunctionParameters& parameters, TrainCovarianceFunctionDerivatives* derivatives,
                   TrainPosteriorParameters* posterior, double* residual) const override;
  // y_j - rho_j c_j(s) at the parameters' rho and shift.
  linalg::Matrix targets(const InferenceContext& context, const linalg::Matrix& inputs, const linalg::Matrix& outputs,
                         const TrainCovarianceFunctionParameters& parameters) const override;
  // Trains a shift of the coarse model's used inputs; fineInputs are the fine points in
  // input units (one per row), at which the coarse model is evaluated. Both outlive this.
  void enableShift(const GPCalculator& coarseModel, const linalg::Matrix& fineInputs);
  // For a difference model whose posterior is the sparse one (where a fine observation's
  // noise is r_d + rho^2 r_c, r_c = exp(2 coarseLogNoise)): the value gains
  // 2 coarseLogNoise + r_d / r_c, which keeps the difference noise from growing past the
  // coarse one.
  void enableSparsePenalty(double coarseLogNoise);
  // For a multi-fidelity difference model whose posterior is the sparse one: the value
  // gains the negative log density of a Gamma distribution of shape 10 and mean
  // meanVariance (the coarse level's regularization variance) at the difference model's
  // regularization variance exp(2 logNoiseStd), which keeps it near the coarse one.
  void enableGammaPrior(double meanVariance);
  // That term at logNoiseStd b, and with derivative its derivative by b:
  // c exp(2 b) + ln Gamma(10) - 10 ln c - 18 b with the rate c = 10 / meanVariance.
  static double gammaPrior(double meanVariance, double b, double* derivative);
  // The coarse model's normalized predictions (kept outputs x points) at the fine points
  // shifted by s, and with jacobian its derivatives by s: row j, columns i k ... i k + k - 1
  // for output i.
  void shiftedPredictions(const linalg::Vector& s, linalg::Matrix& predictions, linalg::Matrix* jacobian) const;
  // outputs_j - rho_j coarse_j (outputs x points each).
  static linalg::Matrix targets(const linalg::Matrix& coarse, const linalg::Matrix& outputs, const linalg::Vector& rho);
  // The coefficients rho at the parameters, as the inference uses them.
  linalg::Vector coefficients(const InferenceContext& context, const linalg::Matrix& inputs,
                              const linalg::Matrix& outputs, const TrainCovarianceFunctionParameters& parameters) const;

 private:
  // failed, when given, tells whether the first inference failed.
  linalg::Vector coefficients(const InferenceContext& context, const linalg::Matrix& inputs,
                              const linalg::Matrix& outputs, const linalg::Matrix& coarse,
                              const TrainCovarianceFunctionParameters& parameters, bool* failed = nullptr) const;

  linalg::Matrix coarse_;
  bool joined_;
  bool regularize_;
  vex::qx::ILog* log_;
  bool direct_;
  const GPCalculator* coarseModel_ = nullptr;
  const linalg::Matrix* fineInputs_ = nullptr;
  bool sparsePenalty_ = false;
  double coarseLogNoise_ = 0.0;
  bool gammaPrior_ = false;
  double priorMean_ = 1.0;
};

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
