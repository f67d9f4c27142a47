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

#include <memory>

namespace qv {
namespace k4core {
namespace model {

class SomeFunction;

namespace HDA2 {

class BasicApproximator;

class LinearRegressionTrainer {
 public:
  enum SubsampleType : int { Training = 0, Validation = 1 };

  // Fits the output layer at once. A null design matrix is a NullPointerException;
  // subsamples without points or inputs, or whose parts disagree, a
  // WrongArgumentException "Unconformed train dataset".
  LinearRegressionTrainer(const ApproximationProblemDefinition& problem, const std::shared_ptr<SomeFunction>& design,
                          bool singleFit);

  // Root-mean-square error of the current layer on the subsample (the training error
  // includes the ridge penalty).
  double calculateCurrentError(SubsampleType kind) const;
  // Moves the criterion of the level choice: rough GCV, then validation while the
  // validation subsample has more than 100 points and the fit is poor, else GCV.
  void updateTargetErrorType();

  // A new basic approximator over the design matrix with the fitted layer, owned by the
  // caller.
  BasicApproximator* createApproximator() const;

  // The static smoothing record of the design matrix over the sample: Gram and cross
  // matrices in the mode's form (ridge chosen by GCV in the extended modes) and one
  // curvature matrix per input. An empty record (mode only) when the design matrix's
  // Hessian is zero and smoothing is not required by "/RSM/SmoothingRequired".
  static HDAStaticSmoothingParameters calculateStaticSmoothingParameters(
      HDAStaticSmoothingParameters::LinearRegressionMode mode, const Sample& sample, const SomeFunction* design,
      const toolbox::options::OptionsMap& options, linalg::MatrixCache* cache);

  const linalg::Matrix& weights() const { return weights_; }
  const linalg::Vector& bias() const { return bias_; }
  double regularizationLevel() const { return regularizationLevel_; }
  TargetErrorType targetErrorType() const { return targetErrorType_; }

 private:
  double evaluatedError(const RegressorsMatrix& statistics) const;

  std::shared_ptr<SomeFunction> design_;
  ApproximationProblemDefinition problem_;
  RegressorsMatrix::RegressorsMode regressorsMode_;
  std::unique_ptr<RegressorsMatrix> trainRegressors_;
  std::unique_ptr<RegressorsMatrix> validationRegressors_;
  TargetErrorType targetErrorType_ = TargetErrorType::RoughGCV;
  double regularizationLevel_ = -10.0;
  linalg::Matrix weights_;
  linalg::Vector bias_;
};

// Whether two samples view the same data (or are both empty in each part).
bool sameSampleView(const Sample& a, const Sample& b);

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
