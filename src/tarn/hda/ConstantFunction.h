#pragma once
// A model whose every output is a fixed number, whatever the input. It may carry one
// standard deviation per output, offered as its accuracy estimate (the same at every
// point, with a zero gradient; NaN for an output without an estimate), a smoothing mode
// and the training sample it was made from. It is the constant model of every training
// that finds nothing to fit.
//
// Objects are made only inside their capability layers, chosen by three conditions: the
// smoothing layer when the mode is not NotSmoothable, the single error predictor when
// every output has a deviation that is a number (an output without one would answer NaN,
// so the function then offers no estimate at all), the training-sample layer when the
// sample is not empty.

#include "linalg/Matrix.h"
#include "tarn/model/DenseHelpers.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/ModelParameters.h"
#include "tarn/model/Sample.h"
#include "tarn/model/SomeFunction.h"
#include "tarn/model/SomeFunctionProperties.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {

class ConstantFunction : public SomeFunction,
                         public GeneralSomeFunctionParameters,
                         public SomeFunctionProperties,
                         public SomeFunctionHessian,
                         public SomeFunctionTunableParameters,
                         public AlienableFunction,
                         public DissolvableFunction {
 public:
  enum SmoothingMode : int32_t { NotSmoothable = 0, Smoothable = 1, Smoothed = 2 };

  // Stores the arguments as given; checks nothing (see create).
  ConstantFunction(int64_t sizeX, const linalg::Vector& constants, SmoothingMode mode, const linalg::Vector& deviations,
                   const Sample& sample);
  ~ConstantFunction() override;

  // A new function owned by the caller over private copies of the arguments. Refuses
  // (WrongArgumentException) sizeX < 1, no constants, deviations of another length or
  // negative, an unknown mode and a sample that is inconsistent or does not fit the
  // dimensions. A deviation below |constant| * 2^-50 becomes NaN (no estimate), so 0
  // stays 0 only for a constant of 0.
  static SomeFunction* create(int64_t sizeX, const linalg::Vector& constants, SmoothingMode mode,
                              const linalg::Vector& deviations, Sample sample);

  // Reads the body of a stored object of the given layout version (1 to 4). The record
  // must pass create's checks; every count is bounded by what the stream holds.
  static SomeFunction* loadVersionX(vex::qx::IFile* file, int version);

  const linalg::Vector& constants() const { return constants_; }
  const linalg::Vector& deviations() const { return deviations_; }
  SmoothingMode smoothingMode() const { return mode_; }
  const Sample& sample() const { return sample_; }

  // SomeFunction.
  VariableInfo variableInfo(VariableCausality causality, int64_t index) const override;
  int64_t sizeX() const override { return sizeX_; }
  int64_t sizeF() const override { return constants_.size; }
  bool calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t lddfdx,
            GradientOutputOrder order) const override;
  void save(vex::qx::IFile* file) const override;
  SomeFunction* clone() const override;
  std::string writeHRF(HRFWriter& writer) const override;

  std::unique_ptr<GeneralModelParameters> createParametersCollection() const override;

  int getFunctionProperties() const override { return 3; }

  // Every second derivative is 0; modes 0 to 3. A null buffer is the null-pointer error.
  void calculateHessian(HessianCalculationMode mode, const double* x, int64_t incX, double* h, int64_t nextF,
                        int64_t ld) const override;
  int getHessianProperties() const override { return 3; }

  // The tunable parameters are the constants.
  int64_t tunableParametersCount() const override { return sizeF(); }
  void readAllParameters(double* destination, int64_t increment) const override;
  void writeAllParameters(const double* source, int64_t increment) override;
  void calculateParametersJacobian(const double*, int64_t, linalg::SparseBlockMatrixCallback&, GradientOutputOrder,
                                   const double*, int64_t) const override {}

  void exportModel(AlienCodeGenerator& generator) const override;

  std::vector<std::shared_ptr<SomeFunction>> decomposeModelOutputs(const std::vector<int64_t>& outputs,
                                                                   bool joint) const override;

  // The members the capability layers forward to.
  void errorPrediction(const double* x, int64_t incX, double* ae, int64_t ldae, double* dae, int64_t lddae,
                       GradientOutputOrder order) const;
  const std::string& errorPredictorName() const;
  const std::string& errorPredictorDescription() const;
  int errorPredictorFlags() const { return 7; }
  SomeFunction* removeErrorPrediction() const;
  SomeFunction* createSmoothClone(const linalg::Matrix& factors, bool outputMajor) const;
  bool isSmoothed() const { return mode_ == Smoothed; }
  SomeFunction* stripSmoothingInterface() const;
  uint64_t trainingSamplesCount() const { return 1; }
  uint32_t trainingSampleFlags() const { return 0; }
  Sample trainingSampleData(uint64_t) const { return sample_.clone(); }

 private:
  // The object of the layer stack the arguments ask for, owned by the caller.
  static SomeFunction* build(int64_t sizeX, const linalg::Vector& constants, SmoothingMode mode,
                             const linalg::Vector& deviations, const Sample& sample);

  int64_t sizeX_;
  linalg::Vector constants_;
  linalg::Vector deviations_;
  SmoothingMode mode_;
  Sample sample_;
};

// "[v0,v1,...]", each value as a default output stream writes it (six significant digits);
// "[]" for an empty vector.
std::string vectorToString(const linalg::Vector& v);

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
