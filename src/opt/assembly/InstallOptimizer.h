#pragma once
// Installs what the optimizer's lower modules reach only through interfaces: the option
// root, from which the process-wide option registry is built on first use, and the solver
// catalogue of this build (the solver factory, the branch drivers and the DoE criteria).
//
// Runs once per process, under std::call_once, on the first call: the C front end calls it
// when a solver is created and before it reads the optimizer's option registry; tests call
// it themselves. Nothing is installed at library load. A catalogue installed earlier is
// replaced, so a test that installs fakes calls installOptimizer() first; a registry already
// built from another root stays as it is.

namespace qx::opt {

void installOptimizer();

}  // namespace qx::opt
