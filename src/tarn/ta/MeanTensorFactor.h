#pragma once
// The factor of one constant regressor: the model does not vary along the axis, and its
// coefficients along it are the means of the values.

#include "tarn/ta/TensorFactor.h"

#include <cstdint>

namespace qv {
namespace k4core {
namespace model {
namespace TA {

class MeanTensorFactor : public LinearTensorFactor, public TensorFactor {
 public:
  // A factor of size inputs; WrongArgumentException "Invalid input size %d (positive value
  // expected)" for size <= 0. Owned by the caller.
  static MeanTensorFactor* create(int64_t size);
  static TensorFactor* loadVersion1(vex::qx::IFile* file);

  void save(vex::qx::IFile* file) const override;
  SomeFunction::VariableInfo variableInfo(int64_t index) const override;
  int64_t sizeX() const override { return inputSize_; }
  int64_t regressorsCount() const override { return 1; }
  // The column means of the mode-0 unfolding, as an array of mode-0 length 1.
  linalg::FNDArray calculateWeights(const linalg::FNDArray& values) const override;
  void calculateRegressors(const double* x, int64_t incX, double* regressors, int64_t incRegressors, double* gradient,
                           int64_t ldGradient, int gradientLayout) const override;
  TensorFactor* clone() const override;
  std::string writeHRF(HRFWriter& writer) const override;
  std::string exportCalculateRegressors(AlienCodeGenerator& generator, const std::string& name) const override;

 private:
  explicit MeanTensorFactor(int64_t size) : inputSize_(size) {}
  int64_t inputSize_;
};

}  // namespace TA
}  // namespace model
}  // namespace k4core
}  // namespace qv
