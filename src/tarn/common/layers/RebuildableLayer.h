#pragma once
// A model layer that sits around one inner model and can be rebuilt, with the same
// settings, around another. Operations that take a model apart below such layers (the
// removal or inversion of output transformations) walk down through them and put them
// back around the result, without knowing the layer classes themselves: the input limits,
// the punctured balls, the output clipping and the input encoding implement it.

#include "tarn/model/SomeFunction.h"

#include <memory>

namespace qv {
namespace k4core {
namespace model {

class RebuildableLayer {
 public:
  // The model this layer wraps (not null).
  virtual const std::shared_ptr<SomeFunction>& layerInnerModel() const = 0;
  // A new model, owned by the caller, that is this layer with its settings around inner:
  // the wrapper stack chosen for inner's interfaces. Fails as the layer's own create does
  // when inner does not fit (for instance another input count).
  virtual SomeFunction* rebuildLayer(const std::shared_ptr<SomeFunction>& inner) const = 0;

 protected:
  ~RebuildableLayer() = default;
};

}  // namespace model
}  // namespace k4core
}  // namespace qv
