/*
 * Holds the parts of the enumerated options that need no template: the failure for an unknown
 * word, and the tri-state switch. In the switch, readAndValidate turns a given value or the
 * default into a state, and convertToValue turns the state back into a value, so readValue returns
 * one canonical form whatever spelling came in.
 */
#include "toolbox/options/OptionEnum.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

namespace qv {
namespace toolbox {
namespace options {

using exception::ErrMessage;
using exception::ErrValue;
using exception::ErrWhat;

namespace details {

void raiseUnknownEnumValue(const std::string& name, const OptionValue& value, const std::vector<std::string>& words) {
  const std::string text = valueToString(value);
  std::string message =
      (qv::toolbox::text::classicFormat("Unknown enum option value: '%1%'='%2%'.") % name % text).str();
  message += " Expected values are: ";
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) message += ", ";
    message += "'" + words[i] + "'";
  }
  raiseWrongValue(name, text, "Unknown enum value specified!", message);
}

}  // namespace details

// The base is initialised before autoText_, so convertToValue still copies the intact text and the
// move comes last.
OptionAutoBool::OptionAutoBool(std::string name, AutoBoolValue defaultValue, std::string autoText)
    : OptionBase(std::move(name), convertToValue(defaultValue, autoText)), autoText_(std::move(autoText)) {}

OptionValue OptionAutoBool::convertToValue(AutoBoolValue state, std::string autoText) {
  switch (state) {
    case Off:
      return OptionValue(false);
    case Auto:
      return OptionValue(std::move(autoText));
    case On:
      return OptionValue(true);
  }
  exception::WrongOptionException failure;
  QV_THROW(failure << ErrMessage(
               (qv::toolbox::text::classicFormat("Unknown enumerator (%1%) of the tri-state boolean option") %
                static_cast<int>(state))
                   .str()));
}

OptionAutoBool::AutoBoolValue OptionAutoBool::readAndValidate(const OptionValue& value) const {
  const std::string text = trimText(valueToString(value));
  // The automatic word is tried before the boolean forms, so it wins if a text fits both.
  if (equalIgnoringCase(text, autoText_)) return Auto;
  bool b = false;
  if (tryConvert(value, b)) return b ? On : Off;
  raiseWrongValue(name(), text, "Wrong option value specified!",
                  (qv::toolbox::text::classicFormat("Wrong option value: '%1%'='%2%'!") % name() % text).str());
}

void OptionAutoBool::validateType(const OptionValue& value) const { readAndValidate(value); }

OptionValue OptionAutoBool::readValue(const OptionsMap& map) const {
  // A missing entry sends the default through the same check. A given " off " comes back as the
  // boolean false.
  const auto it = findValue(map);
  return makeValue(readAndValidate(it == map.end() ? defaultValue() : it->second));
}

}  // namespace options
}  // namespace toolbox
}  // namespace qv
