#pragma once
// Inputs shared by the batch design techniques: the variable kinds checked against the
// dimension, the inward-rounded range of an integer variable, and the seed a randomised
// technique draws when none is given.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "anvil/doe/options/Enumerations.h"
#include "toolbox/options/OptionValue.h"

namespace qv {
namespace k4core {
namespace qxdoe {

// The kinds of "VariablesType", one per variable (all Continuous when the option is empty).
// Raises InvalidProblem "Invalid number of elements in the variables types vector ..." when
// a non-empty list does not hold n kinds.
std::vector<VariableType> readVariableKinds(const toolbox::options::OptionsMap& options, std::size_t n);

// The enumerator word of a variable kind, for example "Integer".
std::string variableKindName(VariableType kind);

// The whole numbers an integer variable may take: (ceil(lower), floor(upper)). Raises
// WrongArgumentException naming the variable when that range holds no integer.
std::pair<double, double> integerRange(double lower, double upper, std::size_t index);

// Raises InvalidProblem with the message.
[[noreturn]] void illFormulated(const std::string& message);

// Raises InterruptedException "DoE generation interrupted by user!" unless goOn.
void stopUnless(bool goOn);

// The seed of a randomised technique: the given one, or, for 0, a 32-bit value of the
// system's nondeterministic random source.
uint32_t seedOrRandom(uint32_t seed);

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
