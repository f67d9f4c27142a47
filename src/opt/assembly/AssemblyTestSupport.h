#pragma once
// Test helper of the assembled optimizer: a fresh option list over the full option root.

#include "opt/assembly/InstallOptimizer.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"

#include <memory>

namespace qx::opt::testing {

inline std::shared_ptr<OptionsList> rootOptions() {
  installOptimizer();
  return std::make_shared<OptionsList>(Registry::instance());
}

}  // namespace qx::opt::testing
