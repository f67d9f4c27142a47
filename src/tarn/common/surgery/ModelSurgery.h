#pragma once
// Trained models taken apart and put together again without retraining: one model per
// chosen output, the per-output parts of a concatenation with the layers of the whole,
// per-output and per-class models joined into one, and copies that export to smaller code.
// The given models are never changed; results share their unchanged parts.

#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/model/SomeFunction.h"

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

class ConstrainedLinearDesign;

using ModelList = std::vector<std::shared_ptr<SomeFunction>>;

// What reduceExportedModelSize takes away.
enum ExportedCodeReductionFlags : int32_t {
  // Exported numbers of reduced precision in the models that offer it.
  DegradeFloatingPoint = 1,
  // No accuracy estimates.
  StripErrorPrediction = 2,
  // No static-smoothing interface.
  StripSmoothing = 4,
  // No output clipping: a flag of model modification, removed from the model object
  // itself; reduceExportedModelSize refuses it.
  StripOutputBounds = 8,
};

// One model per listed output or, with joint, one model of the listed outputs in their order.
ModelList invasiveRearrangeApproximatorOutputs(const SomeFunction* model, const std::vector<int64_t>& outputs,
                                               bool joint);

// The map of a constrained linear design as outputs x (explanatory variables + 1): the
// coefficients, then the constant.
linalg::Matrix evaluationModelOf(const ConstrainedLinearDesign& design);

// A copy of the model without its output clipping: the clipping layers are dropped, a
// constrained linear design keeps its linear map without bounds and constraints (and goes
// when the map is the identity), the input-side layers and the concatenations are rebuilt
// around the stripped inner models; any other model is cloned. Null for a null model.
SomeFunction* stripOutputConstraints(const SomeFunction* model);

// The per-output parts of a model built as a concatenation, each inside the input-side and
// output-side layers of the whole; false (parts unspecified) when the model is no such model.
bool collectConcatenatedComponents(const SomeFunction* model, ModelList& parts);

// The per-output models joined into one; their output clippings become one clipping of the
// whole.
SomeFunction* concatenateComponentModels(const ModelList& models);

// The per-class models (one per signature row) joined into one model over the classes; the
// clippings of the class models become one clipping to the intersection of their ranges.
SomeFunction* composeClassModels(const linalg::IndexVector& classVariables, const linalg::Matrix& signatures,
                                 const ModelList& models);

// A copy of the model without what the flags name.
SomeFunction* reduceExportedModelSize(const SomeFunction& model, const std::set<ExportedCodeReductionFlags>& flags);

// Hands the mask to the models inside model that export numbers of reduced precision.
void propagateCodeReductionFlags(SomeFunction* model, int mask);

}  // namespace model
}  // namespace k4core
}  // namespace qv
