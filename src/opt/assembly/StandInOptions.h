#pragma once
// Option declarations of the components that this build does not contain yet. Each stands
// in one step of the option root until its component is built, and declares only what the
// rest of the build already reads or writes, with the component's own names, kinds,
// defaults and ranges; the other components of the root have no options yet.

namespace qx::opt {

class Registry;

namespace standin {

// A component without options (yet).
void registerNothing(Registry& registry);

}  // namespace standin
}  // namespace qx::opt
