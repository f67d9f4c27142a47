#pragma once
// Helpers shared by the model-editing functions of this module.

#include "linalg/Matrix.h"
#include "tarn/common/output/OutputTransformationWrapper.h"
#include "tarn/model/SomeFunction.h"

#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

class ClippedOutputFunction;

namespace surgery {

using Shared = std::shared_ptr<SomeFunction>;

// Raises WrongArgumentException ("Invalid argument is given") with the message.
[[noreturn]] void wrongArgument(const std::string& message);
// Raises NullPointerException ("NULL pointer is given.") with the message.
[[noreturn]] void nullPointer(const std::string& message);

// A shared holder of a new model; null stays null.
inline Shared share(SomeFunction* model) { return Shared(model); }
// A shared copy of the model.
inline Shared shareClone(const SomeFunction& model) { return Shared(model.clone()); }

// Replaces each non-null model of list by its rebuilt form, where rebuild (giving a new model
// owned by the caller, or null for none) gives one; whether any was replaced.
template <class Rebuild>
bool replaceRebuilt(std::vector<Shared>& list, Rebuild rebuild) {
  bool changed = false;
  for (Shared& m : list) {
    if (!m) continue;
    if (Shared rebuilt = share(rebuild(m.get()))) {
      m = rebuilt;
      changed = true;
    }
  }
  return changed;
}

// The model rebuilt with the clipping layer's bounds around inner (shared); inner itself when
// the bounds limit nothing.
SomeFunction* reclip(const ClippedOutputFunction& clipping, const Shared& inner);

// The projected function of inner over projection (inner itself when none is needed); inner
// is freed when the projection is refused.
SomeFunction* projectInputs(const linalg::Matrix& projection, std::unique_ptr<SomeFunction> inner);
// inner with its outputs transformed by the records; inner is freed when they are refused.
SomeFunction* transformOutputs(std::unique_ptr<SomeFunction> inner,
                               const OutputTransformationWrapper::Transformations& records);

}  // namespace surgery
}  // namespace model
}  // namespace k4core
}  // namespace qv
