#pragma once
// A model function whose outputs are those of several component models over the same
// inputs, one component after another: component k owns the outputs o_k .. o_k + s_k - 1,
// o_k being the sum of the output counts of the components before it. Values, gradient
// rows, Hessian blocks, parameter-Jacobian blocks and class probabilities are those of
// the components placed in that order.
//
// The concatenation always offers export and decomposition by outputs; smoothing,
// Hessians, tunable parameters, training samples and class probabilities come from the
// wrapper stack that create picks for the components (smoothing, tunable parameters and
// probabilities when some component has them, Hessians and samples when every component
// has them). The components are shared, never copied.

#include "linalg/Matrix.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/LayerMembers.h"
#include "tarn/model/ModelParameters.h"
#include "tarn/model/SomeFunction.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {

class ConcatenatedFunction : public SomeFunction,
                             public GeneralSomeFunctionParameters,
                             public AlienableFunction,
                             public DissolvableFunction {
 public:
  using Components = std::vector<std::shared_ptr<SomeFunction>>;

  // Keeps the non-null entries in order; called by the layers of the wrapper stacks only.
  explicit ConcatenatedFunction(const Components& components);
  ~ConcatenatedFunction() override;

  ConcatenatedFunction(const ConcatenatedFunction&) = delete;
  ConcatenatedFunction& operator=(const ConcatenatedFunction&) = delete;

  // Joins the non-null components, which must agree in their input count. The caller
  // owns the result.
  static ConcatenatedFunction* create(const Components& components);
  // The loaders of the two stored layouts: the older one reads the components straight
  // from the stream, the newer one through a de-duplicating stream.
  static SomeFunction* loadVersion1(vex::qx::IFile* stream);
  static SomeFunction* loadVersion2(vex::qx::IFile* stream);

  const Components& components() const { return components_; }

  // SomeFunction. Evaluates every component; false when any component fails (its outputs are
  // what it wrote, NaN by convention). Each component's batch into its outputs, one
  // component after another.
  QV_LAYER_FUNCTION_OVERRIDES

  std::unique_ptr<GeneralModelParameters> createParametersCollection() const override;

  void exportModel(AlienCodeGenerator& generator) const override;
  std::vector<std::shared_ptr<SomeFunction>> decomposeModelOutputs(const std::vector<int64_t>& outputs,
                                                                   bool grouped) const override;

  // The exports, with the components' accuracy estimates in the accuracy method or mode
  // when withErrorPrediction is set.
  void doExportModel(AlienCodeGenerator& generator, bool withErrorPrediction) const;
  std::string doWriteHRF(HRFWriter& writer, bool withErrorPrediction) const;

  // Members behind the optional interfaces of the stacks.
  QV_LAYER_HESSIAN_MEMBERS
  QV_LAYER_SMOOTHING_MEMBERS
  bool isSmoothed() const;
  QV_LAYER_TUNABLE_PARAMETERS_MEMBERS
  QV_LAYER_PROBABILITY_SIZES_MEMBERS
  QV_LAYER_PROBABILITY_MEMBERS
  QV_LAYER_TRAINING_SAMPLE_MEMBERS

 private:
  // The component that owns output (checked against sizeF) and the output's local index.
  std::size_t owner(int64_t output, int64_t& local) const;

  Components components_;
  int64_t outputCount_ = 0;
  int64_t tunableCount_ = 0;
};

namespace details {
// The wrapper stack over ConcatenatedFunction for the list as given (null entries count
// as components without any interface). Checks nothing; the caller owns the result.
ConcatenatedFunction* makeConcatenatedStack(const ConcatenatedFunction::Components& components);
}  // namespace details

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
