#pragma once
// A smoothing cubic B-spline per output over one normalized input: the regressors with a
// coefficient matrix (one row per output), and the model function that wraps a shared
// calculator. Both are read-only after training; clones share the calculator.

#include "linalg/Matrix.h"
#include "tarn/bspline/CubicSplineRegressors.h"
#include "tarn/model/SomeFunction.h"

#include <cstdint>
#include <memory>
#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace BSpline {

class CubicSplineCalculator : public CubicSplineRegressors {
 public:
  CubicSplineCalculator() = default;
  // The regressors (copied) with the coefficients (shared), outputs x regressors.
  CubicSplineCalculator(const CubicSplineRegressors& regressors, const linalg::Matrix& coefficients);

  const linalg::Matrix& coefficients() const { return coefficients_; }
  // Valid regressors and one coefficient column per regressor.
  bool isUsable() const;

  // Values (f may be null) and derivatives (gradient may be null) of every output at x;
  // false with zeros outside [t(0), t(n - 1)).
  bool calculate(double x, double* f, int64_t incF, double* gradient, int64_t incGradient) const;
  // The input is ordinary; an output whose coefficients are all 0 is the constant 0.
  SomeFunction::VariableInfo variableInfo(SomeFunction::VariableCausality causality, int64_t index) const;

  // The model as an Octave function over the nested regressors routine; C99 writers fail
  // with NotImplementedException named "cubic splines export to C".
  std::string writeHRF(HRFWriter& writer) const;

  // The calculator record: its signature, the regressors record, the coefficients; an
  // unusable calculator fails with GeneralAlgorithmError.
  void save(vex::qx::IFile* file) const override;
  // Reads the record; regressors of any stored layout, coefficients that do not fit them
  // are damaged data.
  static CubicSplineCalculator* loadVersion1(vex::qx::IFile* file);

 protected:
  linalg::Matrix coefficients_;
};

class CubicSplineFunction : public SomeFunction {
 public:
  // A function over the shared calculator, owned by the caller: NullPointerException for
  // none, WrongDataException for one that is not usable.
  static SomeFunction* create(const std::shared_ptr<const CubicSplineCalculator>& calculator);
  static SomeFunction* loadVersion1(vex::qx::IFile* file);

  VariableInfo variableInfo(VariableCausality causality, int64_t index) const override;
  int64_t sizeX() const override { return 1; }
  int64_t sizeF() const override { return calculator_->coefficients().rows; }
  // Reads x[0] only; always true (zeros outside the knots). With the inputs-major order
  // the derivative of output j goes to dfdx[j], else to dfdx[j * lddfdx].
  bool calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t lddfdx,
            GradientOutputOrder order) const override;
  void save(vex::qx::IFile* file) const override;
  SomeFunction* clone() const override;
  std::string writeHRF(HRFWriter& writer) const override;

  const CubicSplineCalculator& calculator() const { return *calculator_; }

 private:
  explicit CubicSplineFunction(std::shared_ptr<const CubicSplineCalculator> calculator)
      : calculator_(std::move(calculator)) {}
  std::shared_ptr<const CubicSplineCalculator> calculator_;
};

}  // namespace BSpline
}  // namespace model
}  // namespace k4core
}  // namespace qv
