#pragma once
// Public descriptions of options: a help text, the admissible range, the admissible
// values and the value type in words. A tool writes the help text and passes it with the
// option object to describeOption, which fills only the fields the tool left empty.

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "toolbox/options/OptionEnum.h"
#include "toolbox/options/OptionRanged.h"
#include "toolbox/options/OptionSparseVector.h"
#include "toolbox/options/OptionVector.h"

namespace qv {
namespace toolbox {
namespace options {

struct OptionDescription {
  std::string description;
  std::string ranges;
  std::vector<std::string> values;
  std::string type;

  OptionDescription() = default;
  explicit OptionDescription(std::string text) : description(std::move(text)) {}

  OptionDescription& setRanges(std::string text) {
    ranges = std::move(text);
    return *this;
  }
  OptionDescription& addValue(std::string value) {
    values.push_back(std::move(value));
    return *this;
  }
};

namespace details {

void fillType(OptionDescription& d, const std::string& type);
void fillValues(OptionDescription& d, const std::vector<std::string>& values);

// "<lower>, <upper>" between brackets; a NaN bound always gets a parenthesis.
std::string rangeText(bool lowerClosed, const OptionValue& lower, bool upperClosed, const OptionValue& upper);

// Fills the range of a ranged kind; true when it was empty and is written now.
template <class T, class Lo, class Up>
bool fillRange(OptionDescription& d, const Bound<T>& lower, const Bound<T>& upper) {
  if (!d.ranges.empty()) return false;
  const OptionsMap none;
  d.ranges = rangeText(Lo()(0, 0), OptionValue(evaluateBound(lower, none)), Up()(0, 0),
                       OptionValue(evaluateBound(upper, none)));
  return true;
}

}  // namespace details

OptionDescription describeOption(const OptionDescription& given, const Option<bool>& option);
OptionDescription describeOption(const OptionDescription& given, const OptionAutoBool& option);
OptionDescription describeOption(const OptionDescription& given, const OptionVector<unsigned int>& option);
OptionDescription describeOption(const OptionDescription& given, const OptionVector<double>& option);

template <class E>
OptionDescription describeOption(const OptionDescription& given, const OptionEnum<E>& option) {
  OptionDescription d(given);
  details::fillType(d, "Enumerated values");
  std::vector<std::string> words;
  for (const auto& e : option.enumerators()) words.push_back(e.second);
  details::fillValues(d, words);
  return d;
}

template <class E>
OptionDescription describeOption(const OptionDescription& given, const OptionSparseEnumVector<E>& option) {
  OptionDescription d(given);
  details::fillType(d, "Vector or scalar of enumerated values");
  std::vector<std::string> words;
  for (const auto& w : option.words()) words.push_back(w.first);
  details::fillValues(d, words);
  return d;
}

template <class T, class Lo, class Up>
OptionDescription describeOption(const OptionDescription& given, const OptionRanged<T, Lo, Up>& option) {
  OptionDescription d(given);
  if (details::fillRange<T, Lo, Up>(d, option.lower(), option.upper()) && !option.defaultInRange())
    d.ranges += " or " + valueToString(option.defaultValue()) + " (automatic)";
  return d;
}

template <class Lo, class Up, MarkerFunction marker>
OptionDescription describeOption(const OptionDescription& given, const OptionAutoRangedDouble<Lo, Up, marker>& option) {
  OptionDescription d(given);
  details::fillType(d, std::string("double float ") + "with state " + marker());
  if (details::fillRange<double, Lo, Up>(d, option.lower(), option.upper())) d.values.push_back(marker());
  return d;
}

// Enters the option into a table of descriptions under its own name: the help text,
// completed from the option object by describeOption.
template <class O>
void describeInto(std::map<std::string, OptionDescription>& table, const O& option, const char* help) {
  table[option.name()] = describeOption(OptionDescription(help), option);
}

}  // namespace options
}  // namespace toolbox
}  // namespace qv
