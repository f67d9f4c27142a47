#pragma once
// The step calculator of the trust-region (Gauss-Newton) phase of a basic approximator
// F(x) = W phi(x) + b: at the current inner parameters of phi it builds the gradient g of
// the mean over the training points of the summed squared residuals, and the Gauss-Newton
// matrix H of the same error, optionally on a leading part of the shuffled points only
// (the reduced Hessian, its size chosen once from the agreement of the Hessian diagonal on
// growing prefixes with the whole) and with the response of the fitted output layer
// projected out. Steps solve (H + lambda I) s = -g; their length is fitted to a radius the
// caller owns. H is kept in one matrix, plain or with its shifted Cholesky factor in the
// lower triangle and its diagonal saved aside.

#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/train/framework/ApproximationProblemDefinition.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {

class BasicApproximator;

class TrustRegion {
 public:
  // Checks the subsamples as the RPROP trainer does ("Unconformed train dataset") and the
  // approximator's sizes against the whole sample (UnconformedDimensions), shuffles the
  // training points and chooses the Hessian sample size ("Using reduced hessian
  // calculation (n / N)" at debug level when it is below N). The approximator is not
  // owned.
  TrustRegion(const ApproximationProblemDefinition& problem, BasicApproximator& approximator);
  virtual ~TrustRegion();

  // g and H at the current parameters; Q (p + 1 rows, or empty) is the factor of the
  // output-layer fit, Q Q' = (Phi' Phi + a I)^-1 over the extended regressors. With a
  // reduced Hessian the points are shuffled again first. values (when given) are the
  // regressors' values at the training points for the current parameters, one row per
  // point, and are read instead of evaluating the regressors again.
  void calculateHessian(const linalg::Matrix& Q, const linalg::Matrix* values = nullptr);
  // The step for the radius: the shift is halved while the step stays inside the radius
  // (down to 1e-14) and doubled while the factorisation fails; a step longer than the
  // radius is shortened into [radius / "/HDA/TR/gamma", radius]. True when the step for
  // the shift was longer than the radius. A shift that overflows raises
  // RegularizationOverflow.
  bool calculateStep(double radius, linalg::Vector& step);
  // -(g's + s'Hs / 2 + lambda |s|^2 / 2).
  double predictedDecrease(const linalg::Vector& step);
  // The root mean square of the step over the parameters whose gradient exceeds 2^-52 in
  // magnitude; 0 when there is none.
  double stepNorm(const linalg::Vector& step) const;
  // H back from the factorised state. Before any Hessian: GeneralAlgorithmError "Hessian
  // matrix hasn't been initialized".
  void restoreHessian();

  // What the shift overflow raises.
  struct RegularizationOverflow {};

  int64_t hessianSampleSize() const { return hessianSize_; }
  double lambda() const { return lambda_; }
  const linalg::Vector& gradient() const { return gradient_; }
  // The plain Hessian (restored first).
  const linalg::Matrix& hessian();
  // The current order of the training points (indices into the training subsample).
  const std::vector<int64_t>& order() const { return order_; }

 private:
  int64_t selectHessianSampleSize();
  void shuffleSample();
  // The diagonal of 2 (J'J) o (P P') over the points first .. last - 1 of the order.
  linalg::Vector estimateHessianDiagonal(int64_t first, int64_t last) const;
  linalg::Matrix collectOutputWeights() const;
  bool solveShifted(double mu, linalg::Vector& step);
  void fitStepToBoundary(double radius, linalg::Vector& step);
  int64_t parameterCount() const;

  ApproximationProblemDefinition problem_;
  BasicApproximator& approximator_;
  linalg::Vector gradient_;
  linalg::Matrix hessian_;
  // Work space of calculateHessian: the Jacobian of the Hessian points and their regressor
  // values.
  linalg::Matrix jacobian_, regressorRows_;
  // The gradient terms of every point, when the points are spread over more threads than
  // there are blocks.
  linalg::Matrix pointTerms_;
  linalg::Vector savedDiagonal_;
  // Per column the sum of the absolute values of H above the diagonal, for the norms of
  // the shifted matrices; empty until the first shift of each Hessian.
  std::vector<double> normColumns_;
  int status_ = 0;
  // The shift and reciprocal condition estimate of the factor that hessian_ holds while
  // status_ is 2.
  double factorShift_ = 0;
  double factorCondition_ = 1;
  std::vector<int64_t> order_;
  int64_t hessianSize_ = 0;
  double lambda_ = 1e-14;
  std::shared_ptr<std::vector<int64_t>> cartOrder_;
};

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
