/*
 * Walks down a composed model and lists the plain models at its bottom, each wrapped again in the
 * outer layers that act on it. collectSubmodels calls itself on concatenated parts, class models
 * and the inside of clippings and input layers; entries are created at the bottom, and each level
 * adds its own data or layer on the way back. The output offset travels down with the calls, so
 * entries use the whole model's output numbering.
 */
#include "tarn/common/surgery/Submodels.h"

#include "tarn/common/input/DiscreteClassesFunction.h"
#include "tarn/common/input/InputsEncodingWrapper.h"
#include "tarn/common/input/PuncturedBallsFunction.h"
#include "tarn/common/layers/RebuildableLayer.h"
#include "tarn/common/limits/LimitedInputFunction.h"
#include "tarn/common/output/ClippedOutputFunction.h"
#include "tarn/common/surgery/ModelSurgery.h"
#include "tarn/common/surgery/SurgerySupport.h"

#include <cmath>

namespace qv {
namespace k4core {
namespace model {

using namespace surgery;

namespace {

// The entry's part in shared ownership: its owner, or a copy of the function.
Shared heldPart(const SubmodelEntry& e) { return e.owner ? e.owner : shareClone(*e.function); }

// Both fields change together, since function must point at what owner keeps alive. The previous
// part survives inside the new layer, which was built around it.
void replacePart(SubmodelEntry& e, SomeFunction* part) {
  e.owner = Shared(part);
  e.function = part;
}

}  // namespace

// Compares position by position and leaves categoricalInputs out, so classValues must follow the
// same input order as signature.
bool SubmodelEntry::matches(const linalg::IndexVector& sortedOutputs, const linalg::Vector& classValues) const {
  if (outputs.size != sortedOutputs.size || signature.size != classValues.size) return false;
  for (int64_t i = 0; i < outputs.size; ++i)
    if (outputs[i] != sortedOutputs[i]) return false;
  for (int64_t i = 0; i < signature.size; ++i)
    if (!(signature[i] == classValues[i])) return false;
  return true;
}

std::vector<SubmodelEntry> collectSubmodels(const SomeFunction* function, int64_t firstOutput,
                                            const std::shared_ptr<SomeFunction>& owner) {
  std::vector<SubmodelEntry> list;
  if (!function) return list;
  ModelList parts;
  // Tried before the layer branches because it also sees through layers around a concatenation and
  // returns the parts with those layers already applied.
  if (collectConcatenatedComponents(function, parts)) {
    int64_t offset = firstOutput;
    for (const Shared& part : parts) {
      if (!part) continue;
      // The part is passed as its own owner: parts is local, and layers built during the split
      // would otherwise die on return.
      std::vector<SubmodelEntry> sub = collectSubmodels(part.get(), offset, part);
      list.insert(list.end(), sub.begin(), sub.end());
      offset += part->sizeF();
    }
    return list;
  }
  if (const auto* classes = dynamic_cast<const DiscreteClassesFunction*>(function)) {
    const auto& models = classes->classModels();
    for (std::size_t k = 0; k < models.size(); ++k) {
      // Class models compute the same outputs, so firstOutput does not advance between them.
      std::vector<SubmodelEntry> sub = collectSubmodels(models[k].get(), firstOutput, models[k]);
      for (SubmodelEntry& e : sub) {
        e.categoricalInputs = classes->categoricalInputs().clone();
        e.signature = classes->signatures().row(static_cast<int64_t>(k)).clone();
      }
      list.insert(list.end(), sub.begin(), sub.end());
    }
    return list;
  }
  if (const auto* clipping = dynamic_cast<const ClippedOutputFunction*>(function)) {
    list = collectSubmodels(clipping->innerModel().get(), firstOutput, clipping->innerModel());
    const linalg::Vector& lower = clipping->lowerBounds();
    const linalg::Vector& upper = clipping->upperBounds();
    for (SubmodelEntry& e : list) {
      linalg::Vector lo, up;
      if (e.outputs.size > 0) {
        lo = linalg::Vector(e.outputs.size);
        up = linalg::Vector(e.outputs.size);
        for (int64_t i = 0; i < e.outputs.size; ++i) {
          // Turns the whole's output index into one of this clipping: with firstOutput 2, output 3
          // reads bound 1.
          const int64_t o = e.outputs[i] - firstOutput;
          const bool inside = o >= 0 && o < lower.size;
          lo[i] = inside ? lower[o] : -INFINITY;
          up[i] = inside ? upper[o] : INFINITY;
        }
      } else if (e.function->sizeF() == clipping->sizeF()) {
        lo = lower;
        up = upper;
      }
      bool finite = false;
      for (int64_t i = 0; i < lo.size; ++i) finite = finite || std::isfinite(lo[i]) || std::isfinite(up[i]);
      // Wrapped only with a finite bound, because create gives no model for bounds that limit
      // nothing.
      if (finite) replacePart(e, ClippedOutputFunction::create(heldPart(e), lo, up));
    }
    return list;
  }
  // The input-side layers: input limits, excluded balls and input encoding, around every
  // part that takes the inputs of the layer's inner model.
  const auto* layer = dynamic_cast<const RebuildableLayer*>(function);
  if (layer &&
      (dynamic_cast<const PuncturedBallsFunction*>(function) || dynamic_cast<const LimitedInputFunction*>(function) ||
       dynamic_cast<const InputsEncodingWrapper*>(function))) {
    const Shared& inner = layer->layerInnerModel();
    list = collectSubmodels(inner.get(), firstOutput, inner);
    for (SubmodelEntry& e : list)
      if (e.function->sizeX() == inner->sizeX()) replacePart(e, layer->rebuildLayer(heldPart(e)));
    return list;
  }
  // The bottom of the walk. Without an owner the entry points into the walked model, which the
  // caller must then keep alive.
  SubmodelEntry e;
  e.function = function;
  e.owner = owner;
  e.outputs = linalg::IndexVector(function->sizeF());
  for (int64_t i = 0; i < e.outputs.size; ++i) e.outputs[i] = firstOutput + i;
  list.push_back(e);
  return list;
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
