#pragma once
// A problem form that no solver of the library handles, found by the solver the problem
// belongs to: the optimization manager ends the solve with it instead of handing the
// problem to a solver that would not search it.

#include "opt/common/OptException.h"

namespace qx::opt {

struct UnsupportedByAnySolver : UnsupportedProblem {
  using UnsupportedProblem::UnsupportedProblem;
};

}  // namespace qx::opt
