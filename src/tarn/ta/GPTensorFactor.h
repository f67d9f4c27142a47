#pragma once
// The factor of a Gaussian process over the axis's inputs: its regressors are the
// covariances between the point and the n training points, blended with a normalized
// linear kernel once smoothed, and its fit is the regularized Gaussian-process solve.

#include "linalg/Matrix.h"
#include "tarn/ta/TensorFactor.h"
#include "toolbox/options/OptionValue.h"

#include <cstdint>
#include <memory>

namespace qv {
namespace k4core {
namespace model {

class ProgressCallback;
class StdDataNormalizer;
namespace GP {
class CovarianceCalculator;
}  // namespace GP

namespace TA {

class GPTensorFactor : public TensorFactor, public SmoothTensorFactor {
 public:
  // The factor of a trained process: the covariance of normalized points, the input
  // normalizer, the noise variance and the normalized training points (one per row, one
  // column per varying input). WrongArgumentException when the parts do not fit.
  GPTensorFactor(std::shared_ptr<const GP::CovarianceCalculator> covariance,
                 std::shared_ptr<const StdDataNormalizer> normalizer, double noiseVariance,
                 const linalg::Matrix& trainPoints);

  // The factor of a Gaussian process trained on the axis points (one row per distinct
  // point) and values (one row per point) without trend, error predictors or separate
  // outputs; when no usable process results (none, or one whose outputs all turned
  // constant, also after a second training under the other optimization target unless
  // the caller chose one), the linear-regression factor of the caller's options instead.
  // Errors of the dataset check and of the training pass through. Defined with the
  // training code (tarn_ta_training): model-only programs never link it.
  static TensorFactor* create(const linalg::Matrix& points, const linalg::Matrix& values,
                              const toolbox::options::OptionsMap& options,
                              const std::shared_ptr<ProgressCallback>& callback);

  static TensorFactor* loadVersion2(vex::qx::IFile* file);
  static TensorFactor* loadVersion3(vex::qx::IFile* file);

  void save(vex::qx::IFile* file) const override;
  SomeFunction::VariableInfo variableInfo(int64_t index) const override;
  int64_t sizeX() const override;
  int64_t regressorsCount() const override { return trainPoints_.rows; }
  // W = Y (G + (noise + nugget) I)^-1 for the fibres Y along mode 0 (one per training point).
  linalg::FNDArray calculateWeights(const linalg::FNDArray& values) const override;
  double weightsWork() const override {
    return static_cast<double>(trainPoints_.rows) * static_cast<double>(trainPoints_.rows);
  }
  void calculateRegressors(const double* x, int64_t incX, double* regressors, int64_t incRegressors, double* gradient,
                           int64_t ldGradient, int gradientLayout) const override;
  TensorFactor* clone() const override;
  std::string writeHRF(HRFWriter& writer) const override;
  std::string exportCalculateRegressors(AlienCodeGenerator& generator, const std::string& name) const override;

  // Blends the covariance with the linear kernel by the mean factor over the varying inputs
  // and raises the diagonal regularization; WrongArgumentException "Invalid dimensionality
  // of smoothing factor: %1% (%2% or 1 expected)" for a factor of another length.
  void smooth(const linalg::Vector& smoothing, linalg::Matrix& values, bool inPlace) override;
  bool isSmoothed() const override { return nugget_ != 0.0 && smoothingFactor_ != 0.0; }

  // The blended Gram matrix of the training points (n x n, both triangles).
  void calculateGramMatrix(linalg::Matrix& G) const;

  double noiseVariance() const { return noiseVariance_; }
  double nugget() const { return nugget_; }
  double smoothingFactor() const { return smoothingFactor_; }
  double linearScale() const { return linearScale_; }

 protected:
  // What the records of both process factors hold after their signature up to the
  // smoothing blend (records of version 2 without the blend).
  struct StoredParts {
    std::shared_ptr<const GP::CovarianceCalculator> covariance;
    std::shared_ptr<const StdDataNormalizer> normalizer;
    double noiseVariance = 0.0, nugget = 0.0, smoothingFactor = 0.0, linearScale = 0.0;
  };
  static StoredParts loadParts(vex::qx::IFile* file, bool withBlend);
  void saveParts(vex::qx::IFile* file, const std::string& signature) const;
  void restoreSmoothing(const StoredParts& parts);
  static void saveValue(vex::qx::IFile* file, double v);
  static double loadValue(vex::qx::IFile* file);

  bool blended() const { return 1.0 - smoothingFactor_ != 1.0; }
  // Y (r x n, one row per fibre) := Y (G + (noise + nugget) I)^-1 for the blended Gram
  // matrix G of the training points.
  void solveRegularized(linalg::Matrix& Y) const;

 private:
  static TensorFactor* load(vex::qx::IFile* file, int version);

 protected:
  std::shared_ptr<const GP::CovarianceCalculator> covariance_;
  std::shared_ptr<const StdDataNormalizer> normalizer_;
  double noiseVariance_ = 0.0;
  double nugget_ = 0.0;
  double smoothingFactor_ = 0.0;
  double linearScale_ = 0.0;
  linalg::Matrix trainPoints_;
};

}  // namespace TA
}  // namespace model
}  // namespace k4core
}  // namespace qv
