/*
 * Finds out at run time which optional interfaces a model implements, giving the flags by which
 * the stack factory picks its layers.
 */
#include "tarn/common/layers/FunctionWrappers.h"

namespace qv {
namespace k4core {
namespace model {

namespace details {

Capabilities probeCapabilities(const SomeFunction& model) {
  Capabilities c;
  c.isStaticallySmoothable = dynamic_cast<const StaticallySmoothableFunction*>(&model) != nullptr;
  c.hasHessian = dynamic_cast<const SomeFunctionHessian*>(&model) != nullptr;
  c.hasTunableParameters = dynamic_cast<const SomeFunctionTunableParameters*>(&model) != nullptr;
  c.isAlienable = dynamic_cast<const AlienableFunction*>(&model) != nullptr;
  c.isDissolvable = dynamic_cast<const DissolvableFunction*>(&model) != nullptr;
  c.isProbabilistic = dynamic_cast<const ProbabilisticFunction*>(&model) != nullptr;
  const auto* errors = dynamic_cast<const SomeFunctionWithErrorPrediction*>(&model);
  // The null test must come first, as a failed pointer cast yields null. A model with no predictor
  // or several gets false, so its wrapper offers no error prediction.
  c.hasSingleErrorPredictor = errors && errors->size() == 1;
  return c;
}

}  // namespace details
}  // namespace model
}  // namespace k4core
}  // namespace qv
