/*
 * Completes the descriptions of the bool, auto-bool and unsigned or double vector kinds, and
 * defines the helpers shared with the templates in the header. Each describeOption works on a copy
 * and fills only empty fields, so text supplied by a tool wins.
 */
#include "toolbox/options/OptionDescription.h"

namespace qv {
namespace toolbox {
namespace options {
namespace details {

void fillType(OptionDescription& d, const std::string& type) {
  if (d.type.empty()) d.type = type;
}

void fillValues(OptionDescription& d, const std::vector<std::string>& values) {
  // Lists are never merged: one value supplied by the tool suppresses all the built-in ones.
  if (d.values.empty()) d.values = values;
}

std::string rangeText(bool lowerClosed, const OptionValue& lower, bool upperClosed, const OptionValue& upper) {
  // The index is tested first because std::get<double> throws on another alternative.
  const auto nan = [](const OptionValue& v) { return v.index() == kIndexDouble && std::isnan(std::get<double>(v)); };
  // A closed lower bound 0 and an open upper bound 1 give "[0, 1)".
  return std::string(lowerClosed && !nan(lower) ? "[" : "(") + valueToString(lower) + ", " + valueToString(upper) +
         (upperClosed && !nan(upper) ? "]" : ")");
}

}  // namespace details

// The option only selects the overload; the type field stays as given.
OptionDescription describeOption(const OptionDescription& given, const Option<bool>&) {
  OptionDescription d(given);
  details::fillValues(d, {"False", "True"});
  return d;
}

OptionDescription describeOption(const OptionDescription& given, const OptionAutoBool& option) {
  OptionDescription d(given);
  details::fillType(d, "Boolean with state " + option.autoText());
  details::fillValues(d, {"False", "True", option.autoText()});
  return d;
}

OptionDescription describeOption(const OptionDescription& given, const OptionVector<unsigned int>&) {
  OptionDescription d(given);
  details::fillType(d, "Vector of unsigned values");
  return d;
}

OptionDescription describeOption(const OptionDescription& given, const OptionVector<double>&) {
  OptionDescription d(given);
  details::fillType(d, "Vector of double float values");
  return d;
}

}  // namespace options
}  // namespace toolbox
}  // namespace qv
