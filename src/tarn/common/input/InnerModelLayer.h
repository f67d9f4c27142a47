#pragma once
// Helpers of the model functions of this module that wrap one inner model: NaN answers in
// the layouts of calc, the description of the inner model's error predictor, and the
// checks of null input points.

#include "core/PortableComPtr.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/SomeFunction.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace vex {
namespace qx {
struct IFile;
}  // namespace qx
}  // namespace vex

namespace qv {
namespace k4core {
namespace model {
namespace layer {

// Raises the null-pointer error of an input point that is null.
void requireInputPoint(const double* x);

// Sets n values at stride inc to NaN; nothing when p is null.
void fillNaN(double* p, int64_t n, int64_t inc);

// Sets the values (stride incF) and the gradient block (outputs by inputs in the layout of
// order, rows ld apart) to NaN; a null pointer is skipped.
void fillNaNResults(int64_t inputs, int64_t outputs, double* f, int64_t incF, double* dfdx, int64_t ld,
                    GradientOutputOrder order);

// The description of the inner model's error predictor 0; without error prediction the
// wrong-usage error "This model does not support accuracy evaluation.".
const ErrorPredictorInfo& innerPredictorInfo(const SomeFunction& inner);

// The inner model as a probabilistic model with class probabilities; otherwise the
// wrong-usage error "The model does not support probability estimation".
const ProbabilisticFunction& requireProbabilities(const SomeFunction& inner);

// The operations that a wrapping model answers with its inner model's, for the layers of
// its wrapper stacks: each consults the inner model's interface on every call (the layer
// exists only when the inner model has it).
class InnerModelForwarding {
 public:
  const std::shared_ptr<SomeFunction>& innerModel() const { return inner_; }

  bool isSmoothed() const;
  void calculateHessian(HessianCalculationMode mode, const double* x, int64_t incx, double* hessian,
                        int64_t blockStride, int64_t rowStride) const;
  int getHessianProperties() const;
  const std::string& errorPredictorName() const;
  const std::string& errorPredictorDescription() const;
  int errorPredictorFlags() const;
  int64_t tunableParametersCount() const;
  void readAllParameters(double* destination, int64_t increment) const;
  void writeAllParameters(const double* source, int64_t increment);
  void calculateParametersJacobian(const double* x, int64_t incx, linalg::SparseBlockMatrixCallback& jacobian,
                                   GradientOutputOrder order, const double* outputs, int64_t incOutputs) const;
  int64_t sizeP(int64_t output) const;
  int64_t totalSizeP() const;
  std::map<int64_t, std::string> getOutputEncoding(int64_t output) const;

 protected:
  explicit InnerModelForwarding(const std::shared_ptr<SomeFunction>& inner) : inner_(inner) {}
  ~InnerModelForwarding() = default;
  InnerModelForwarding(const InnerModelForwarding&) = delete;
  InnerModelForwarding& operator=(const InnerModelForwarding&) = delete;

  std::shared_ptr<SomeFunction> inner_;
};

// Raises the stream read error with the message for stored data that the class would not
// have made.
[[noreturn]] void inconsistentRecord(const char* what);

}  // namespace layer
}  // namespace model
}  // namespace k4core
}  // namespace qv
