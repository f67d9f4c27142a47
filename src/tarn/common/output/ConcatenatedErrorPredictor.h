#pragma once
// A concatenation (ConcatenatedFunction.h) that also offers accuracy estimates: its k-th
// error predictor evaluates the k-th predictor of every component and places their
// estimates in component order. Values and gradients are those of the concatenation. The
// wrapper stack adds smoothing, Hessians, tunable parameters and training samples when the
// inner concatenation offers them; class probabilities are never offered.

#include "tarn/common/output/ConcatenatedFunction.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {

// The k-th error predictor of a concatenation; holds the concatenation it reads.
class ConcatenatedErrorPredictorData : public ErrorPredictorInfo, public SomeErrorPredictor {
 public:
  ConcatenatedErrorPredictorData(std::shared_ptr<ConcatenatedFunction> function, int64_t index, std::string name,
                                 std::string description, int flags);

  const std::string& name() const override { return name_; }
  const std::string& description() const override { return description_; }
  int flags() const override { return flags_; }

  const ErrorPredictorInfo& info() const override { return *this; }
  int64_t sizeX() const override { return function_->sizeX(); }
  int64_t sizeF() const override { return function_->sizeF(); }
  void calc(const double* x, int64_t incx, double* errors, int64_t incErrors, double* gradients, int64_t ldGradients,
            GradientOutputOrder order) const override;
  // Each component predictor's batch into its estimates, one after another.
  void calcBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* errors, int64_t ldE,
                 int64_t incE) const override;
  void calcGradientBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* errors, int64_t ldE,
                         int64_t incE, double* gradients, int64_t ldD, int64_t ldGradients,
                         GradientOutputOrder order) const override;

 private:
  std::shared_ptr<ConcatenatedFunction> function_;
  int64_t index_;
  std::string name_;
  std::string description_;
  int flags_;
};

class ConcatenatedErrorPredictor : public SomeFunctionWithErrorPrediction,
                                   public SomeFunction,
                                   public SomeFunctionParameters,
                                   public AlienableFunction,
                                   public DissolvableFunction {
 public:
  using Predictors = std::vector<std::shared_ptr<ConcatenatedErrorPredictorData>>;

  // Keeps the parts as given; called by the layers of the wrapper stacks only.
  ConcatenatedErrorPredictor(const std::shared_ptr<ConcatenatedFunction>& function, const Predictors& predictors);
  ~ConcatenatedErrorPredictor() override;

  ConcatenatedErrorPredictor(const ConcatenatedErrorPredictor&) = delete;
  ConcatenatedErrorPredictor& operator=(const ConcatenatedErrorPredictor&) = delete;

  // The predicting form of a model that is a concatenation; raises GeneralAlgorithmError
  // when it is not one or its components cannot supply matching predictors.
  static SomeFunction* create(const std::unique_ptr<SomeFunction>& model);
  // Concatenates the components with their predictors. When they have none that match,
  // raises with mustPredict, else gives the plain concatenation. The caller owns it.
  static SomeFunction* createWrapped(const ConcatenatedFunction::Components& components, bool mustPredict);
  // One predictor per index k that every component offers alike (name, per-output flag
  // and input count); raises GeneralAlgorithmError otherwise.
  static Predictors createPredictorsList(const std::shared_ptr<ConcatenatedFunction>& function);
  // The loader of both stored signatures.
  static SomeFunction* loadVersion1(vex::qx::IFile* stream);

  const std::shared_ptr<ConcatenatedFunction>& function() const { return function_; }

  // SomeFunctionWithErrorPrediction.
  uint64_t size() const override { return predictors_.size(); }
  const SomeErrorPredictor& getErrorPredictor(uint64_t index) const override;
  SomeFunction* removeErrorPrediction() const override;

  // SomeFunction.
  VariableInfo variableInfo(VariableCausality causality, int64_t index) const override;
  int64_t sizeX() const override { return function_->sizeX(); }
  int64_t sizeF() const override { return function_->sizeF(); }
  bool calc(const double* x, int64_t incx, double* f, int64_t incf, double* dfdx, int64_t lddfdx,
            GradientOutputOrder order) const override;
  bool calcBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f, int64_t ldF,
                 int64_t incF) const override;
  bool calcGradientBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f, int64_t ldF,
                         int64_t incF, double* dfdx, int64_t ldD, int64_t lddfdx,
                         GradientOutputOrder order) const override;
  void save(vex::qx::IFile* stream) const override;
  SomeFunction* clone() const override;
  std::string writeHRF(HRFWriter& writer) const override;

  // SomeFunctionParameters, those of the concatenation.
  void listParameters(std::set<std::string>& names) const override;
  linalg::Matrix getParameterValue(const char* name) const override;
  std::string getParameterDescription(const char* name) const override;

  void exportModel(AlienCodeGenerator& generator) const override;
  std::vector<std::shared_ptr<SomeFunction>> decomposeModelOutputs(const std::vector<int64_t>& outputs,
                                                                   bool grouped) const override;

  // Members behind the optional interfaces of the stacks.
  SomeFunction* createSmoothClone(const linalg::Matrix& factors, bool outputMajor) const;
  bool isSmoothed() const;
  SomeFunction* stripSmoothingInterface() const;
  void calculateHessian(HessianCalculationMode mode, const double* x, int64_t incx, double* hessian,
                        int64_t blockStride, int64_t rowStride) const;
  int getHessianProperties() const;
  int64_t tunableParametersCount() const { return function_->tunableParametersCount(); }
  void readAllParameters(double* destination, int64_t increment) const {
    function_->readAllParameters(destination, increment);
  }
  void writeAllParameters(const double* source, int64_t increment) { function_->writeAllParameters(source, increment); }
  void calculateParametersJacobian(const double* x, int64_t incx, linalg::SparseBlockMatrixCallback& jacobian,
                                   GradientOutputOrder order, const double* outputs, int64_t incOutputs) const {
    function_->calculateParametersJacobian(x, incx, jacobian, order, outputs, incOutputs);
  }
  uint64_t trainingSamplesCount() const { return function_->trainingSamplesCount(); }
  uint32_t trainingSampleFlags() const { return function_->trainingSampleFlags(); }
  Sample trainingSampleData(uint64_t index) const { return function_->trainingSampleData(index); }

 private:
  std::shared_ptr<ConcatenatedFunction> function_;
  Predictors predictors_;
};

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
