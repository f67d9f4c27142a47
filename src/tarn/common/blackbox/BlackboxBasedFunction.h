#pragma once
// Models whose low-fidelity part is evaluated through a blackbox that the caller hands in
// at evaluation time: a blackbox is itself a model function (usually a caller's response
// seen as one), and the model evaluates with it in place of the low-fidelity function it
// was trained with. The same holds for their accuracy estimates.

#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/SomeFunction.h"

#include <cstdint>

namespace qv {
namespace k4core {
namespace model {

class BlackboxBasedFunction : public SomeFunction {
 public:
  // calc with blackbox as the low-fidelity function; a null blackbox is plain calc. The
  // other arguments and the result are those of calc.
  virtual bool calcWithBlackbox(const SomeFunction* blackbox, const double* x, int64_t incx, double* f, int64_t incf,
                                double* dfdx, int64_t lddfdx, GradientOutputOrder order) const = 0;
};

class BlackboxBasedErrorPredictor : public SomeErrorPredictor {
 public:
  // The estimate when the low-fidelity function is blackbox (may be null).
  virtual void calcWithBlackbox(const SomeFunction* blackbox, const double* x, int64_t incx, double* errors,
                                int64_t incErrors, double* gradients, int64_t ldGradients,
                                GradientOutputOrder order) const = 0;
};

// A model with error predictors that also take a blackbox.
class BlackboxBasedFunctionWithErrorPrediction : public SomeFunctionWithErrorPrediction {
 public:
  virtual const BlackboxBasedErrorPredictor& getBlackboxBasedErrorPredictor(uint64_t index) const = 0;

 protected:
  ~BlackboxBasedFunctionWithErrorPrediction() = default;
};

}  // namespace model
}  // namespace k4core
}  // namespace qv
