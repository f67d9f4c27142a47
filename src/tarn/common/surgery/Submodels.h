#pragma once
// The separately trained parts of a model function found again inside it: the components of
// a concatenation and the class models of a per-class model, each with the layers of the
// whole around it that apply to it.

#include "linalg/Vector.h"
#include "tarn/model/SomeFunction.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

// One part of a model function.
struct SubmodelEntry {
  // The part; kept alive by owner when the walk built it, else part of the walked function.
  const SomeFunction* function = nullptr;
  // The class inputs and their values that select the part; empty for no class model.
  linalg::IndexVector categoricalInputs;
  linalg::Vector signature;
  // The outputs of the whole model that the part computes.
  linalg::IndexVector outputs;
  std::shared_ptr<SomeFunction> owner;

  // Whether the part is the one of the given (ascending) outputs and class values: same
  // lengths, equal elements (a NaN value equals nothing).
  bool matches(const linalg::IndexVector& sortedOutputs, const linalg::Vector& classValues) const;
};

// The parts of function in order; firstOutput is the whole model's index of function's
// output 0, owner the holder of function (may be empty).
std::vector<SubmodelEntry> collectSubmodels(const SomeFunction* function, int64_t firstOutput,
                                            const std::shared_ptr<SomeFunction>& owner);

}  // namespace model
}  // namespace k4core
}  // namespace qv
