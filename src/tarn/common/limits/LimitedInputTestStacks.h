#pragma once
// The stacks over the limited-input function that the tests of the wrapper layers check:
// the domain 0 <= x0 <= 1 (other inputs free) around fake models, a point inside it and
// one outside, and stacks built by the probe or of chosen layers through the factory, so
// that the tests instantiate no stack class of their own.

#include "tarn/common/layers/FakeModels.h"
#include "tarn/common/layers/FunctionWrappers.h"
#include "tarn/common/limits/LimitedInputFunction.h"
#include "tarn/common/layers/TestVectors.h"

#include <limits>
#include <memory>

namespace qv {
namespace k4core {
namespace model {
namespace testing {

inline LimitedInputFunction::Limits unitBox() {
  const double inf = std::numeric_limits<double>::infinity();
  return {std::shared_ptr<model_domain::InputLimit>(
      model_domain::InputLimit::createBox(vec({0.0, -inf, -inf}), vec({1.0, inf, inf})))};
}

inline constexpr double kInside[3] = {0.5, 2.0, 3.0};
inline constexpr double kOutside[3] = {5.0, 2.0, 3.0};

struct Domain {
  LimitedInputFunction::Limits limits = unitBox();
  linalg::IndexVector formula = ivec({0});
  linalg::IndexVector categorical;
};

// The stack the probe chooses for inner.
inline std::unique_ptr<SomeFunction> stackOver(const std::shared_ptr<SomeFunction>& inner, const Domain& d = Domain()) {
  return std::unique_ptr<SomeFunction>(
      details::makeLimitedInputStack(inner, d.limits, d.formula, d.formula, d.categorical));
}

// The stack of exactly the layers of layers, whatever the inner model offers.
inline std::unique_ptr<SomeFunction> layeredStack(const details::Capabilities& layers,
                                                  const std::shared_ptr<SomeFunction>& inner,
                                                  const Domain& d = Domain()) {
  return std::unique_ptr<SomeFunction>(
      details::makeLimitedInputStack(layers, inner, d.limits, d.formula, d.formula, d.categorical));
}

// The layers of one flag.
inline details::Capabilities onlyLayer(bool details::Capabilities::*layer) {
  details::Capabilities c;
  c.*layer = true;
  return c;
}

template <class I>
bool offers(const SomeFunction& f) {
  return dynamic_cast<const I*>(&f) != nullptr;
}

}  // namespace testing
}  // namespace model
}  // namespace k4core
}  // namespace qv
