#pragma once
// A model function that answers the gradient requests of another model by finite
// differences: always (forceNumerical), or only where the inner model's own gradient holds
// a NaN. Values, sizes, variable descriptions and exported code are the inner model's.

#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/SomeFunction.h"

#include <cstdint>
#include <memory>
#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace details {

class NumericalGradientWrapper : public SomeFunction {
 public:
  // Takes the parts as given; used by create and the tunable-parameters layer.
  NumericalGradientWrapper(std::shared_ptr<SomeFunction> inner, bool forceNumerical, double step);

  NumericalGradientWrapper(const NumericalGradientWrapper&) = delete;
  NumericalGradientWrapper& operator=(const NumericalGradientWrapper&) = delete;

  // A new wrapper owned by the caller, offering tunable parameters exactly when inner
  // does. A null inner model is a NullPointerException. The step is checked only when a
  // gradient is computed.
  static NumericalGradientWrapper* create(std::shared_ptr<SomeFunction> inner, bool forceNumerical, double step);
  // The registered loader.
  static SomeFunction* loadVersion1(vex::qx::IFile* stream);

  const std::shared_ptr<SomeFunction>& inner() const { return inner_; }
  bool forceNumerical() const { return forceNumerical_; }
  double step() const { return step_; }

  VariableInfo variableInfo(VariableCausality causality, int64_t index) const override;
  int64_t sizeX() const override;
  int64_t sizeF() const override;
  // A gradient that finite differences cannot complete is a FailedToConverge exception.
  // In the forced mode a failed value evaluation gives a NaN gradient and false.
  bool calc(const double* x, int64_t incx, double* f, int64_t incf, double* dfdx, int64_t lddfdx,
            GradientOutputOrder order) const override;
  void save(vex::qx::IFile* stream) const override;
  SomeFunction* clone() const override;
  std::string writeHRF(HRFWriter& writer) const override;

  // Members behind the tunable-parameters layer: those of the inner model.
  int64_t tunableParametersCount() const;
  void readAllParameters(double* destination, int64_t increment) const;
  void writeAllParameters(const double* source, int64_t increment);
  void calculateParametersJacobian(const double* x, int64_t incx, linalg::SparseBlockMatrixCallback& jacobian,
                                   GradientOutputOrder order, const double* outputs, int64_t incOutputs) const;

 private:
  void numericalGradientAt(const double* x, int64_t incx, double* dfdx, int64_t lddfdx,
                           GradientOutputOrder order) const;

  std::shared_ptr<SomeFunction> inner_;
  bool forceNumerical_;
  double step_;
};

}  // namespace details
}  // namespace model
}  // namespace k4core
}  // namespace qv
