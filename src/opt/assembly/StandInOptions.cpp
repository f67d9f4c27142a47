/*
 * Supplies the option-registration step of a component that declares no options.
 */
#include "opt/assembly/StandInOptions.h"

namespace qx::opt::standin {

void registerNothing(Registry&) {}

}  // namespace qx::opt::standin
