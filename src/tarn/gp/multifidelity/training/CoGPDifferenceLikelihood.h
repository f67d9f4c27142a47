#pragma once
// The likelihood of the co-kriging difference model: that of the targets y_j - rho_j c_j,
// c_j the coarse model's normalized predictions at the fine points, rho_j = sinh(p_j) with
// p in the parameters' block 5. In separate mode rho_j is, at every evaluation, the
// optimum for the covariance parameters (with the penalty rho^6 / 256 when regularized)
// and the search never moves p; joined, p is trained with the covariance parameters and
// the penalty is part of the value.

#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/gp/training/LikelihoodEvaluator.h"

namespace vex {
namespace qx {
struct ILog;
}  // namespace qx
}  // namespace vex

namespace qv {
namespace k4core {
namespace model {
namespace GP {

class DifferenceLikelihood : public LikelihoodExtension {
 public:
  static constexpr int kRhoBlock = 5;

  // coarse: kept outputs x fine points; log (may be null) receives the separate search's
  // traces.
  DifferenceLikelihood(linalg::Matrix coarse, bool joined, bool regularize, vex::qx::ILog* log);

  void fillInitialParameters(TrainCovarianceFunctionParameters& parameters) const override;
  double inference(const InferenceContext& context, const linalg::Matrix& inputs, const linalg::Matrix& outputs,
                   const TrainCovarianceFunctionParameters& parameters, TrainCovarianceFunctionDerivatives* derivatives,
                   TrainPosteriorParameters* posterior, double* residual) const override;
  // The coefficients rho at the parameters, as the inference uses them.
  linalg::Vector coefficients(const InferenceContext& context, const linalg::Matrix& inputs,
                              const linalg::Matrix& outputs, const TrainCovarianceFunctionParameters& parameters) const;

 private:
  linalg::Matrix targets(const linalg::Matrix& outputs, const linalg::Vector& rho) const;

  linalg::Matrix coarse_;
  bool joined_;
  bool regularize_;
  vex::qx::ILog* log_;
};

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
