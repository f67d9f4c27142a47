#pragma once
// Training of a regularized cubic B-spline of one input: from a sample whose inputs vary
// in exactly one column it derives the normalizations (the input onto [0, 1], every
// output onto [-1, 1] unless "/BSpline/DontNormalizeOutput" is set), the knots (the
// sorted unique inputs with three extra knots beyond each end, or re-spaced inner knots
// over the inputs with "/BSpline/NumberExtraKnots" 2), the banded regressors and the
// regularization weight: the smallest quarter-decade power of ten whose normalized
// equations have a condition number within "/BSpline/MaximalConditionality", raised while
// that lowers the leave-one-out error of the interior points (unless "/HDA/ExactFitMode"
// is set). The factory trains itself in place and is then used as a calculator over the
// normalized input and outputs; saving it writes a calculator.

#include "linalg/Matrix.h"
#include "tarn/bspline/CubicSplineCalculator.h"
#include "toolbox/options/OptionValue.h"

#include <cstdint>
#include <memory>

namespace qv {
namespace k4core {
namespace model {

class MinmaxDataNormalizer;
class ProgressCallback;

namespace BSpline {

class CubicSplineFactory : public CubicSplineCalculator {
 public:
  // Copies the options; "/BSpline/NumberExtraKnots" out of [2, 4) fails here.
  explicit CubicSplineFactory(const toolbox::options::OptionsMap& options);
  ~CubicSplineFactory() override;

  // Trains on x (one row per point, exactly one non-constant column) and y (one row per
  // point, one column per output); with regressorsOnly the coefficients stay empty. The
  // callback, when given, receives the log lines while training; the factory keeps no
  // reference to it afterwards, also when training fails. Bad data fails with
  // WrongDataException, a weight that no regularization makes well conditioned with
  // FailedToConverge.
  void train(bool regressorsOnly, const linalg::Matrix& x, const linalg::Matrix& y,
             const std::shared_ptr<ProgressCallback>& callback);

  // The condition number of covariance + lambda penalty (both by diagonals), +infinity
  // when its eigenvalues cannot be found or the smallest is not clearly positive.
  double conditionNumber(double lambda, const linalg::Matrix& covariance, const linalg::Matrix& penalty) const;
  // The root-mean-square leave-one-out error of the interior points for that weight,
  // NaN for fewer than 3 points or a system that is not positive definite.
  double crossValidationError(double lambda, const linalg::Matrix& covariance, const linalg::Matrix& penalty) const;
  // R' y of the normalized outputs: outputs x regressors when byOutputRows, else the
  // transpose.
  void calculateRightHandSides(bool byOutputRows, linalg::Matrix& out) const;

  const std::shared_ptr<MinmaxDataNormalizer>& inputNormalizer() const { return inputNormalizer_; }
  const std::shared_ptr<MinmaxDataNormalizer>& outputNormalizer() const { return outputNormalizer_; }
  // One row per output, one column per unique point in ascending input order.
  const linalg::Matrix& normalizedOutputs() const { return normalizedOutputs_; }
  // The regressors in band storage (see calculateRegressorsMatrix) and its offset.
  const linalg::Matrix& regressorsBand() const { return regressorsBand_; }
  int64_t bandOffset() const { return bandOffset_; }
  // The Cholesky factor of the regularized covariance of the chosen weight, in lower band
  // storage.
  const linalg::Matrix& regularizedCovariance() const { return regularizedCovariance_; }
  const std::shared_ptr<ProgressCallback>& progressCallback() const { return progressCallback_; }

 private:
  void checkDataset(const linalg::Matrix& x, const linalg::Matrix& y) const;
  void initializeMinmax(const linalg::Matrix& x, const linalg::Matrix& y);
  void prepareSortedData(const linalg::Matrix& x, const linalg::Matrix& y);
  void checkAndRemoveDuplicates();
  void fillExtraKnots();
  void setupRegularization(bool fromMinusTen);
  // Factorizes covariance + 10^exponent penalty into the regularized covariance.
  bool factorize(double exponent, const linalg::Matrix& covariance, const linalg::Matrix& penalty);
  void resetProgressCallback();

  toolbox::options::OptionsMap options_;
  std::shared_ptr<ProgressCallback> progressCallback_;
  std::shared_ptr<MinmaxDataNormalizer> inputNormalizer_;
  std::shared_ptr<MinmaxDataNormalizer> outputNormalizer_;
  linalg::Matrix regressorsBand_;
  int64_t bandOffset_ = 0;
  linalg::Matrix regularizedCovariance_;
  // The exponent whose factor the regularized covariance holds (NaN: none).
  double factoredExponent_ = 0.0;
  linalg::Matrix normalizedOutputs_;
};

}  // namespace BSpline
}  // namespace model
}  // namespace k4core
}  // namespace qv
