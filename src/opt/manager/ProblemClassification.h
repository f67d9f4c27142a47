#pragma once
// Questions the optimization manager asks of a caller's problem before it picks
// transformations and solvers. Each reads only the problem's description slots and gradient
// counts; none evaluates it at a point, none throws of its own.

#include "opt/common/UserProblemInterface.h"

#include <array>
#include <cstdint>
#include <memory>
#include <utility>

namespace qx::opt {

class OptionsList;

// How many variables have type 0 (continuous), 1 (integer) and 2 (stepped); other codes
// are not counted.
std::array<int32_t, 3> variableTypeCensus(std::shared_ptr<UserProblemInterface> problem);
bool hasVariablesOfType(std::shared_ptr<UserProblemInterface> problem, int32_t type);
bool hasIntegerVariables(std::shared_ptr<UserProblemInterface> problem);
// (some objective is expensive, some constraint is expensive).
std::pair<bool, bool> expensiveFlags(std::shared_ptr<UserProblemInterface> problem);
// (every objective is LINEAR, every constraint is LINEAR); a part without responses is linear.
std::pair<bool, bool> linearityFlags(std::shared_ptr<UserProblemInterface> problem);
// A linear program with integer variables that the mixed-integer linear solver takes:
// 1 … 1000000 variables, no stepped and at least one integer variable, at most one linear
// objective, 0 … 100000 linear constraints and, unless numerical differentiation is
// allowed, analytic gradients of every linear part.
bool isMilpApplicable(std::shared_ptr<UserProblemInterface> problem, std::shared_ptr<OptionsList> options,
                      bool allowNumericalDiff);

}  // namespace qx::opt
