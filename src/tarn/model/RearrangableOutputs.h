#pragma once
// The optional interface of a model function that can make a model of some of its
// outputs, in any order: output j of the new model is output indices[j] of this one.

#include "tarn/model/SomeFunction.h"

#include <cstdint>

namespace qv {
namespace k4core {
namespace model {

class RearrangableOutputs {
 public:
  // The number of outputs the indices choose from (the model's sizeF).
  virtual int64_t outputsCount() const = 0;
  // A new model owned by the caller whose count outputs are the indexed ones (repeats
  // allowed).
  virtual SomeFunction* rearrangeOutputs(int64_t count, const int64_t* indices) const = 0;

 protected:
  ~RearrangableOutputs() = default;
};

}  // namespace model
}  // namespace k4core
}  // namespace qv
