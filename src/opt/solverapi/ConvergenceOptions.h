#pragma once
// The optimizer's common convergence tolerances and iteration limits, under "/Convergence/".

namespace qx::opt {

class Registry;

// Declares the thirteen "/Convergence/" options; the first registration of the root.
void registerConvergenceOptions(Registry& registry);

}  // namespace qx::opt
