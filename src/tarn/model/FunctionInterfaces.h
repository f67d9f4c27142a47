#pragma once
// The optional interfaces of a model function. A model class shows an ability by deriving
// from the interface besides SomeFunction; code that holds a SomeFunction asks for it by a
// dynamic cast, and a failed cast means the ability is not offered.
//
// A model is deleted through SomeFunction or through an interface that declares a virtual
// destructor (StaticallySmoothableFunction, SomeFunctionHessian,
// SomeFunctionTunableParameters). The other interfaces have a protected non-virtual
// destructor, so that deleting a model through them does not compile.

#include "linalg/Matrix.h"
#include "linalg/SparseGemm.h"
#include "tarn/model/DenseHelpers.h"
#include "tarn/model/Sample.h"
#include "tarn/model/SomeFunction.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

class AlienCodeGenerator;

// A model that can make a copy of itself with its outputs smoothed.
class StaticallySmoothableFunction {
 public:
  virtual ~StaticallySmoothableFunction() = default;
  // A new smoothed copy owned by the caller, or null. The factor rows run over the outputs
  // when outputMajor is true, over the inputs otherwise.
  virtual SomeFunction* createSmoothClone(const linalg::Matrix& factors, bool outputMajor) const = 0;
  virtual bool isSmoothed() const = 0;
  // A new copy without this interface owned by the caller, or null.
  virtual SomeFunction* stripSmoothingInterface() const = 0;
};

// Second derivatives of the outputs: block i (output i) starts at hessian + i blockStride,
// its rows rowStride apart.
class SomeFunctionHessian {
 public:
  virtual ~SomeFunctionHessian() = default;
  virtual void calculateHessian(HessianCalculationMode mode, const double* x, int64_t incx, double* hessian,
                                int64_t blockStride, int64_t rowStride) const = 0;
  virtual int getHessianProperties() const = 0;
};

// What an error predictor tells about itself.
class ErrorPredictorInfo {
 public:
  // Bit of flags: one estimate per model output; clear: one estimate for all outputs.
  static constexpr int kPerOutputEstimates = 1;

  virtual ~ErrorPredictorInfo() = default;
  virtual const std::string& name() const = 0;
  virtual const std::string& description() const = 0;
  virtual int flags() const = 0;
};

// An accuracy estimate of a model at a point.
class SomeErrorPredictor {
 public:
  virtual ~SomeErrorPredictor() = default;
  virtual const ErrorPredictorInfo& info() const = 0;
  virtual int64_t sizeX() const = 0;
  virtual int64_t sizeF() const = 0;
  // Estimates to errors (stride incErrors) and their gradients (layout order, leading
  // dimension ldGradients); either output may be null.
  virtual void calc(const double* x, int64_t incx, double* errors, int64_t incErrors, double* gradients,
                    int64_t ldGradients, GradientOutputOrder order) const = 0;
  // Estimates at count points in the layout of SomeFunction::calcBatch, each point's the
  // bits of calc; the default runs calc at every point on the worker pool.
  virtual void calcBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* errors, int64_t ldE,
                         int64_t incE) const;
  // Estimates (may be null) and their gradients at count points in the layout of
  // SomeFunction::calcGradientBatch, each point's the bits of calc asked for both; the
  // default runs calc at every point on the worker pool.
  virtual void calcGradientBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* errors, int64_t ldE,
                                 int64_t incE, double* gradients, int64_t ldD, int64_t ldGradients,
                                 GradientOutputOrder order) const;
};

// A model with accuracy estimates: its error predictors, which it owns.
class SomeFunctionWithErrorPrediction {
 public:
  virtual uint64_t size() const = 0;
  virtual const SomeErrorPredictor& getErrorPredictor(uint64_t index) const = 0;
  // A new copy without error prediction owned by the caller, or null.
  virtual SomeFunction* removeErrorPrediction() const = 0;

 protected:
  ~SomeFunctionWithErrorPrediction() = default;
};

// The model's tunable parameters as one flat array, addressed as a whole.
class SomeFunctionTunableParameters {
 public:
  virtual ~SomeFunctionTunableParameters() = default;
  virtual int64_t tunableParametersCount() const = 0;
  virtual void readAllParameters(double* destination, int64_t increment) const = 0;
  virtual void writeAllParameters(const double* source, int64_t increment) = 0;
  // Delivers the derivatives of the outputs by the parameters at x to the receiver:
  // sizeF x count for order 0, the transpose otherwise. outputs, when not null, are the
  // model's values at x.
  virtual void calculateParametersJacobian(const double* x, int64_t incx, linalg::SparseBlockMatrixCallback& jacobian,
                                           GradientOutputOrder order, const double* outputs,
                                           int64_t incOutputs) const = 0;
};

// A model that writes itself as code of a foreign language.
class AlienableFunction {
 public:
  virtual void exportModel(AlienCodeGenerator& generator) const = 0;

 protected:
  ~AlienableFunction() = default;
};

// A model that can be split into models of chosen outputs.
class DissolvableFunction {
 public:
  // With grouped set one model of the listed outputs in the listed order, otherwise one
  // model per listed output.
  virtual std::vector<std::shared_ptr<SomeFunction>> decomposeModelOutputs(const std::vector<int64_t>& outputs,
                                                                           bool grouped) const = 0;

 protected:
  ~DissolvableFunction() = default;
};

// Class probabilities of a classification model.
class ProbabilisticFunction {
 public:
  virtual int64_t sizeP(int64_t output) const = 0;
  virtual int64_t totalSizeP() const = 0;
  virtual std::map<int64_t, std::string> getOutputEncoding(int64_t output) const = 0;
  virtual void estimateProbabilities(int64_t output, const double* x, int64_t incx, double* p, int64_t incp, double* dp,
                                     int64_t lddp, GradientOutputOrder order) const = 0;
  virtual void estimateProbabilities(const double* x, int64_t incx, double* p, int64_t incp, double* dp, int64_t lddp,
                                     GradientOutputOrder order) const = 0;

 protected:
  ~ProbabilisticFunction() = default;
};

// A model that keeps its training samples.
class TrainingSampleExtractor {
 public:
  virtual uint64_t trainingSamplesCount() const = 0;
  virtual uint32_t trainingSampleFlags() const = 0;
  virtual Sample trainingSampleData(uint64_t index) const = 0;

 protected:
  ~TrainingSampleExtractor() = default;
};

}  // namespace model
}  // namespace k4core
}  // namespace qv
