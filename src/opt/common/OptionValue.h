#pragma once
// The value of an optimizer option: exactly one of a 32-bit integer, a double, a text or a
// bool, in this alternative order. Printed as its stream output: the integer in decimal,
// the double with six significant digits, the text unchanged and the bool as 1 or 0.

#include <boost/variant.hpp>

#include <string>

namespace qx {
namespace opt {

using OptionValue = boost::variant<int, double, std::string, bool>;

std::string optionValueToString(const OptionValue& value);

}  // namespace opt
}  // namespace qx
