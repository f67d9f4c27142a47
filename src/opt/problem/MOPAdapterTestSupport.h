#pragma once
// Test helpers of the problem adapter: an option list with everything its construction reads.

#include "opt/common/DesignArchive.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/problem/MOPAdapter.h"
#include "opt/sampling/RandomPolytope.h"

#include <memory>

namespace qx {
namespace opt {
namespace testing {

// A fresh list of the adapter's, the archive's and the random polytope's options at their
// defaults, with the two outside options the adapter reads.
inline std::shared_ptr<OptionsList> adapterOptions() {
  static const auto registry = std::make_shared<const Registry>([](Registry& r) {
    MOPAdapter::registerOptions(r);
    DesignArchive::registerOptions(r);
    RandomPolytope::registerOptions(r);
    r.registerOption<double>("/Convergence/constraints_tolerance", 1e-5);
    r.registerOption("/OptimizationManager/clp_cbc_verbosity", 0);
  });
  return std::make_shared<OptionsList>(registry);
}

}  // namespace testing
}  // namespace opt
}  // namespace qx
