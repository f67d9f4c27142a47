#pragma once
// The factor of an HDA model: its regressors are the basis functions of an HDA model
// trained on the factor's points (a function of the factor's inputs whose outputs are the
// basis functions) and a constant intercept, the last regressor. The trained model's
// output layer is not kept: the weights along the axis are the ridge-regularized
// least-squares fit of the basis functions at the factor's points. Smoothing raises the
// ridge term by the regularization that lowers the basis fit's variability as asked; the
// variability of that fit is a training computation, which the training code provides
// (HDATensorFactorSmoothing.cpp of tarn_ta_training): a program that links only the model
// side loads and evaluates smoothed factors but refuses to smooth one.

#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/model/VariabilityCalculator.h"
#include "tarn/ta/TensorFactor.h"
#include "toolbox/options/OptionValue.h"

#include <cstdint>
#include <memory>

namespace qv {
namespace k4core {
namespace model {

class ProgressCallback;

namespace TA {

class HDATensorFactor : public TensorFactor, public SmoothTensorFactor {
 public:
  // The maker of the variability calculator, for the smoothing factors, of the linear
  // regression of values (one row per point of the factor) on the basis functions at
  // points; the calculator is owned by the caller, null when there is no variability.
  using VariabilitySource = VariabilityCalculator* (*)(const SomeFunction& basisFunctions,
                                                       const linalg::Matrix& points, const linalg::Matrix& values,
                                                       const linalg::Vector& factors);
  // Installs the source smooth uses; the training code installs it while the library
  // loads.
  static void setVariabilitySource(VariabilitySource source);

  // The basis functions, the ridge term of the training, the extra ridge term of smoothing
  // and the factor's points (one row per point, one column per input of the basis).
  // WrongArgumentException when they do not fit.
  HDATensorFactor(std::shared_ptr<const SomeFunction> basisFunctions, double regularization,
                  double smoothingRegularization, const linalg::Matrix& points);

  // The factor of an HDA model trained on the axis points (one row per distinct point) and
  // values (one row per point) with one phase, one start, no componentwise training and no
  // radial basis functions; the mean factor when the model has no basis functions; null
  // when the training gives no model. Defined with the training code (tarn_ta_training):
  // model-only programs never link it.
  static TensorFactor* create(const linalg::Matrix& points, const linalg::Matrix& values,
                              const toolbox::options::OptionsMap& options,
                              const std::shared_ptr<ProgressCallback>& callback);

  // Records without (1) and with (2) the smoothing ridge term.
  static TensorFactor* loadVersion1(vex::qx::IFile* file);
  static TensorFactor* loadVersion2(vex::qx::IFile* file);

  void save(vex::qx::IFile* file) const override;
  SomeFunction::VariableInfo variableInfo(int64_t index) const override;
  int64_t sizeX() const override { return basis_->sizeX(); }
  int64_t regressorsCount() const override { return basis_->sizeF() + 1; }
  // W = (R'R + (regularization + smoothing) I)^-1 R'Y over the factor's points, R
  // accumulated in blocks of rows (halved while memory runs out); NonSPDMatrix for a Gram
  // matrix that is not positive definite.
  linalg::FNDArray calculateWeights(const linalg::FNDArray& values) const override;
  double weightsWork() const override {
    return static_cast<double>(regressorsCount()) * static_cast<double>(regressorsCount());
  }
  void calculateRegressors(const double* x, int64_t incX, double* regressors, int64_t incRegressors, double* gradient,
                           int64_t ldGradient, int gradientLayout) const override;
  TensorFactor* clone() const override;
  // The smoothing ridge term becomes the isotropic smoothing regularization of the factors
  // for the basis fit of values (one row per point of the factor); a regularization that
  // is not finite leaves the factor as it was. Smoothing factors other than 0 need the
  // variability source: without it (a program without the training code) they raise
  // FeatureNotSupported.
  void smooth(const linalg::Vector& smoothing, linalg::Matrix& values, bool inPlace) override;
  // A smoothing ridge term other than 0 (NaN included).
  bool isSmoothed() const override { return !(smoothingRegularization_ == 0.0); }
  std::string writeHRF(HRFWriter& writer) const override;
  // NotImplementedException "The model does not support export to C#." when the basis
  // functions cannot be exported.
  std::string exportCalculateRegressors(AlienCodeGenerator& generator, const std::string& name) const override;

  const SomeFunction& basisFunctions() const { return *basis_; }
  double regularization() const { return regularization_; }
  double smoothingRegularization() const { return smoothingRegularization_; }
  const linalg::Matrix& points() const { return points_; }

 private:
  static TensorFactor* load(vex::qx::IFile* file, int version);

  std::shared_ptr<const SomeFunction> basis_;
  double regularization_;
  double smoothingRegularization_;
  linalg::Matrix points_;
};

}  // namespace TA
}  // namespace model
}  // namespace k4core
}  // namespace qv
