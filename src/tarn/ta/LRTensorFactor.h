#pragma once
// The factor of a linear regression: its regressors are the axis's inputs after min-max
// normalization and a constant intercept; its fit is the ridge-regularized least-squares
// solve over the factor's points.

#include "linalg/Matrix.h"
#include "tarn/ta/TensorFactor.h"
#include "toolbox/options/OptionValue.h"

#include <cstdint>
#include <memory>

namespace qv {
namespace k4core {
namespace model {

class MinmaxDataNormalizer;
class ProgressCallback;

namespace TA {

class LRTensorFactor : public LinearTensorFactor, public TensorFactor {
 public:
  // The factor of the ridge term, the input normalizer of every input of the axis and the
  // design matrix (the normalized points, then a column of 1.0); WrongArgumentException
  // when they do not fit.
  LRTensorFactor(double regularization, std::shared_ptr<const MinmaxDataNormalizer> normalizer,
                 const linalg::Matrix& designMatrix);

  // The factor of the axis points (one row per distinct point) with the ridge term that
  // rough generalized cross-validation selects on the normalized values (one row per
  // point), searched from 1e-10; WrongArgumentException for row counts that differ or an
  // empty sample. Defined with the training code (tarn_ta_training): model-only programs
  // never link it.
  static LRTensorFactor* create(const linalg::Matrix& points, const linalg::Matrix& values,
                                const toolbox::options::OptionsMap& options,
                                const std::shared_ptr<ProgressCallback>& callback);

  static TensorFactor* loadVersion1(vex::qx::IFile* file);

  void save(vex::qx::IFile* file) const override;
  SomeFunction::VariableInfo variableInfo(int64_t index) const override;
  int64_t sizeX() const override;
  int64_t regressorsCount() const override { return designMatrix_.cols; }
  // W = (P'P + lambda I)^-1 P' Y; NonSPDMatrix for a Gram matrix that is not positive
  // definite.
  linalg::FNDArray calculateWeights(const linalg::FNDArray& values) const override;
  void calculateRegressors(const double* x, int64_t incX, double* regressors, int64_t incRegressors, double* gradient,
                           int64_t ldGradient, int gradientLayout) const override;
  TensorFactor* clone() const override;
  std::string writeHRF(HRFWriter& writer) const override;
  std::string exportCalculateRegressors(AlienCodeGenerator& generator, const std::string& name) const override;

  double regularization() const { return regularization_; }

 private:
  double regularization_;
  std::shared_ptr<const MinmaxDataNormalizer> normalizer_;
  linalg::Matrix designMatrix_;
};

}  // namespace TA
}  // namespace model
}  // namespace k4core
}  // namespace qv
