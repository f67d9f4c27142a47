#pragma once
// The factor of a sparse Gaussian process over the axis's inputs: its regressors are the
// covariances with the m base points chosen by the sparse training (evaluated, smoothed
// and written as code exactly as the Gaussian-process factor's), and its fit is the
// projected-process solve over all N points of the axis, W = (Kmn Knm + c (Kmm + q I))^-1
// Kmn Y with c the noise variance plus the smoothing nugget and q the base-point
// regularization.

#include "tarn/ta/GPTensorFactor.h"

namespace qv {
namespace k4core {
namespace model {
namespace TA {

class SGPTensorFactor : public GPTensorFactor {
 public:
  // The base points (m rows) and the other points (N - m rows, or none) of the factor,
  // normalized, in the trained order; pointOrder[t] is the index, among the values given to
  // calculateWeights, of the point at trained position t (empty: the same order).
  // WrongArgumentException when the parts do not fit.
  SGPTensorFactor(std::shared_ptr<const GP::CovarianceCalculator> covariance,
                  std::shared_ptr<const StdDataNormalizer> normalizer, double noiseVariance,
                  const linalg::Matrix& basePoints, double basePointsNugget, const linalg::Matrix& remainingPoints,
                  const linalg::IndexVector& pointOrder);

  // The factor of a sparse process trained on the axis points (one row per distinct point)
  // and values (one row per point) with "/SGP/NumberOfBasePoints" base points. With no more
  // points than that, the Gaussian-process factor (after a warning); when the sparse model
  // turns out constant, a second training under the other optimization target (for the
  // target "Auto") and otherwise the linear-regression factor of the caller's options; null
  // when the training gives no usable model. Errors of the dataset check and of the
  // training pass through. Defined with the training code (tarn_ta_training).
  static TensorFactor* create(const linalg::Matrix& points, const linalg::Matrix& values,
                              const toolbox::options::OptionsMap& options,
                              const std::shared_ptr<ProgressCallback>& callback);

  static TensorFactor* loadVersion1(vex::qx::IFile* file);

  void save(vex::qx::IFile* file) const override;
  // Mode 0 of values runs over the N points in their given order; the result has m there.
  linalg::FNDArray calculateWeights(const linalg::FNDArray& values) const override;
  TensorFactor* clone() const override;

  double basePointsNugget() const { return basePointsNugget_; }
  const linalg::Matrix& remainingPoints() const { return remainingPoints_; }
  const linalg::IndexVector& pointOrder() const { return pointOrder_; }

 private:
  bool sparse() const { return basePointsNugget_ != 0.0 && remainingPoints_.rows > 0 && remainingPoints_.cols > 0; }

  double basePointsNugget_ = 0.0;
  linalg::Matrix remainingPoints_;
  linalg::IndexVector pointOrder_;
};

}  // namespace TA
}  // namespace model
}  // namespace k4core
}  // namespace qv
