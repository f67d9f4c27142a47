#pragma once
// The root of the optimizer's option registration: the declarations of every component, run
// in one fixed order when the process-wide registry is built. A name declared twice is
// reported by the later declaration.

#include <array>
#include <cstddef>

namespace qx::opt {

class Registry;

struct OptionRootStep {
  const char* declaration;  // the component's declaration, for messages and checks
  void (*declare)(Registry& registry);
};

constexpr std::size_t kOptionRootSteps = 47;

// The steps in their order.
const std::array<OptionRootStep, kOptionRootSteps>& optionRootSteps();

// Runs every step on the registry, in order; a step's exception propagates.
void registerAllOptions(Registry& registry);

}  // namespace qx::opt
