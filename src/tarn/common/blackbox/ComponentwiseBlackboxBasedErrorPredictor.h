#pragma once
// Accuracy estimates of a componentwise function: error predictor j estimates output i by
// component i's own error predictor j, for every j that all components share with equal
// names, flags and input counts. Values, gradients, storage and code are those of the
// wrapped function; with a blackbox each component gets its one-output view of it.
//
// Always handed out inside a stack that adds the tunable parameters and training samples
// of the wrapped function when it offers them.

#include "tarn/common/blackbox/BlackboxBasedFunction.h"
#include "tarn/common/blackbox/ComponentwiseBlackboxBasedFunction.h"
#include "tarn/model/FunctionInterfaces.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace details {

class ComponentwiseBlackboxBasedErrorPredictor : public BlackboxBasedFunctionWithErrorPrediction,
                                                 public BlackboxBasedFunction,
                                                 public AlienableFunction,
                                                 public DissolvableFunction {
 public:
  class ErrorPredictorDetails : public ErrorPredictorInfo, public BlackboxBasedErrorPredictor {};
  using Function = std::shared_ptr<ComponentwiseBlackboxBasedFunction>;
  using Predictors = std::vector<std::shared_ptr<ErrorPredictorDetails>>;

  // Takes the parts as given; used by the stacks. Prefer create.
  ComponentwiseBlackboxBasedErrorPredictor(const Function& function, const Predictors& predictors);
  ~ComponentwiseBlackboxBasedErrorPredictor() override;

  ComponentwiseBlackboxBasedErrorPredictor(const ComponentwiseBlackboxBasedErrorPredictor&) = delete;
  ComponentwiseBlackboxBasedErrorPredictor& operator=(const ComponentwiseBlackboxBasedErrorPredictor&) = delete;

  // The function with joint error prediction, owned by the caller. A null function is a
  // NullPointerException. When the components cannot share error predictors, strict gives
  // a GeneralAlgorithmError, otherwise the result is a clone of the function (without
  // error prediction).
  static SomeFunction* create(const Function& function, bool strict);
  // create over ComponentwiseBlackboxBasedFunction::create(components), whose checks
  // throw in either mode.
  static SomeFunction* createFromComponents(const ComponentwiseBlackboxBasedFunction::Components& components,
                                            bool strict);
  // The registered loader: the stored wrapped function; the predictors are rebuilt.
  static SomeFunction* loadVersion1(vex::qx::IFile* stream);

  const Function& function() const { return function_; }

  // SomeFunctionWithErrorPrediction and its blackbox-based form.
  uint64_t size() const override { return predictors_.size(); }
  const SomeErrorPredictor& getErrorPredictor(uint64_t index) const override;
  SomeFunction* removeErrorPrediction() const override;
  const BlackboxBasedErrorPredictor& getBlackboxBasedErrorPredictor(uint64_t index) const override;

  // SomeFunction, through the wrapped function.
  VariableInfo variableInfo(VariableCausality causality, int64_t index) const override;
  int64_t sizeX() const override;
  int64_t sizeF() const override;
  bool calc(const double* x, int64_t incx, double* f, int64_t incf, double* dfdx, int64_t lddfdx,
            GradientOutputOrder order) const override;
  void save(vex::qx::IFile* stream) const override;
  SomeFunction* clone() const override;
  std::string writeHRF(HRFWriter& writer) const override;
  bool calcWithBlackbox(const SomeFunction* blackbox, const double* x, int64_t incx, double* f, int64_t incf,
                        double* dfdx, int64_t lddfdx, GradientOutputOrder order) const override;
  void exportModel(AlienCodeGenerator& generator) const override;
  std::vector<std::shared_ptr<SomeFunction>> decomposeModelOutputs(const std::vector<int64_t>& outputs,
                                                                   bool grouped) const override;

  // Members behind the stack layers: those of the wrapped function.
  int64_t tunableParametersCount() const;
  void readAllParameters(double* destination, int64_t increment) const;
  void writeAllParameters(const double* source, int64_t increment);
  void calculateParametersJacobian(const double* x, int64_t incx, linalg::SparseBlockMatrixCallback& jacobian,
                                   GradientOutputOrder order, const double* outputs, int64_t incOutputs) const;
  uint64_t trainingSamplesCount() const { return function_->trainingSamplesCount(); }
  uint32_t trainingSampleFlags() const { return function_->trainingSampleFlags(); }
  Sample trainingSampleData(uint64_t index) const { return function_->trainingSampleData(index); }

 private:
  const ErrorPredictorDetails& predictor(uint64_t index) const;

  Function function_;
  Predictors predictors_;
};

}  // namespace details
}  // namespace model
}  // namespace k4core
}  // namespace qv
