#pragma once
// Option declarations of the components that this build does not contain yet. Each stands
// in one step of the option root until its component is built, and declares only what the
// rest of the build already reads or writes, with the component's own names, kinds,
// defaults and ranges; the other components of the root have no options yet.

namespace qx::opt {

class Registry;

namespace standin {

// "/Algorithms/SBO/ProbabilityImprovementMO/initial_seed".
void registerProbabilityImprovementMOOptions(Registry& registry);
// "/DoE/SimpleModel/simple_model_type".
void registerSimpleModelOptions(Registry& registry);
// "/DoE/Criterion/Adaptive/", "/DoE/Criterion/Contour/", "/DoE/Criterion/Regular/": every
// option of the three criteria.
void registerAdaptiveDoECriterionOptions(Registry& registry);
void registerContourDoECriterionOptions(Registry& registry);
void registerRegularDoECriterionOptions(Registry& registry);
// A component without options (yet).
void registerNothing(Registry& registry);

}  // namespace standin
}  // namespace qx::opt
