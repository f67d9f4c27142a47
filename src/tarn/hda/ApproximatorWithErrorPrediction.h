#pragma once
// An approximator (any model function) bundled with the error predictors that give its
// accuracy estimates. Everything about values, gradients, Hessians, smoothing, variables
// and code is the approximator's; its parameters may be read but not changed, since the
// predictors were made for them. Built inside the stack of the smoothing, Hessian and
// tunable-parameter layers that the approximator allows.

#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/SomeFunction.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {

class ApproximatorWithErrorPrediction : public SomeFunctionWithErrorPrediction,
                                        public SomeFunction,
                                        public AlienableFunction {
 public:
  using Predictors = std::vector<std::shared_ptr<SomeErrorPredictor>>;

  // Called by the layers of the stacks only (see create).
  ApproximatorWithErrorPrediction(const std::shared_ptr<SomeFunction>& approximator, const Predictors& predictors);
  ~ApproximatorWithErrorPrediction() override;

  // A new object owned by the caller inside the stack that the approximator allows.
  static SomeFunction* create(const std::shared_ptr<SomeFunction>& approximator, const Predictors& predictors);
  static SomeFunction* loadVersion1(vex::qx::IFile* file);

  const std::shared_ptr<SomeFunction>& approximator() const { return approximator_; }

  // SomeFunctionWithErrorPrediction.
  uint64_t size() const override { return predictors_.size(); }
  const SomeErrorPredictor& getErrorPredictor(uint64_t index) const override;
  SomeFunction* removeErrorPrediction() const override;

  // SomeFunction: the approximator's.
  VariableInfo variableInfo(VariableCausality causality, int64_t index) const override;
  int64_t sizeX() const override { return approximator_->sizeX(); }
  int64_t sizeF() const override { return approximator_->sizeF(); }
  bool calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t lddfdx,
            GradientOutputOrder order) const override;
  void save(vex::qx::IFile* file) const override;
  SomeFunction* clone() const override;
  std::string writeHRF(HRFWriter& writer) const override;

  void exportModel(AlienCodeGenerator& generator) const override;

  // Members behind the layers.
  void calculateHessian(HessianCalculationMode mode, const double* x, int64_t incX, double* h, int64_t ldOutput,
                        int64_t ldRow) const;
  int getHessianProperties() const;
  SomeFunction* createSmoothClone(const linalg::Matrix& factors, bool outputMajor) const;
  bool isSmoothed() const;
  SomeFunction* stripSmoothingInterface() const;
  int64_t tunableParametersCount() const;
  void readAllParameters(double* destination, int64_t increment) const;
  // Always refused: the predictors belong to the parameters as they are.
  void writeAllParameters(const double* source, int64_t increment);
  void calculateParametersJacobian(const double* x, int64_t incX, linalg::SparseBlockMatrixCallback& jacobian,
                                   GradientOutputOrder order, const double* outputs, int64_t incOutputs) const;

 private:
  std::shared_ptr<SomeFunction> approximator_;
  Predictors predictors_;
};

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
