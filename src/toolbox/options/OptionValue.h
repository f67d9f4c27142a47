#pragma once
// Option values, maps of them and their typed conversions.
//
// An OptionValue holds text, bool, double, int or unsigned int, in this index order; the
// index is part of the stored form of option-value maps. valueAs<T> converts a value to
// one definite type and raises boost::bad_get when it does not convert (the double text
// parser may also raise std::invalid_argument or std::out_of_range); tryConvert runs a
// conversion and tells whether it succeeded, so that the Boost header defining bad_get
// stays out of the headers.

#include <map>
#include <string>
#include <variant>

#include "toolbox/options/CaseInsensitiveComparator.h"

namespace qv {
namespace toolbox {
namespace options {

using OptionValue = std::variant<std::string, bool, double, int, unsigned int>;

// Index numbers of the alternatives of OptionValue.
enum OptionValueIndex : int {
  kIndexString = 0,
  kIndexBool = 1,
  kIndexDouble = 2,
  kIndexInt = 3,
  kIndexUnsigned = 4,
};

using OptionsMap = std::map<std::string, OptionValue, aux::CaseInsensitiveComparator<std::string>>;

// Typed conversions; specialised for bool, int, unsigned int and double.
template <class T>
T valueAs(const OptionValue& value);

template <>
int valueAs<int>(const OptionValue& value);
template <>
unsigned int valueAs<unsigned int>(const OptionValue& value);
template <>
double valueAs<double>(const OptionValue& value);
template <>
bool valueAs<bool>(const OptionValue& value);

// Runs the conversion of valueAs (valueToString for a text); true when it succeeded. The
// failures of the conversions (boost::bad_get and the standard failures of the double
// text parser) count as "does not convert"; out is left as it was then.
bool tryConvert(const OptionValue& value, bool& out);
bool tryConvert(const OptionValue& value, int& out);
bool tryConvert(const OptionValue& value, unsigned int& out);
bool tryConvert(const OptionValue& value, double& out);
bool tryConvert(const OptionValue& value, std::string& out);

// The text form of a value: text unchanged, "True"/"False", "nan", "+inf", "-inf" or
// 17 significant digits for doubles, decimal for integers.
std::string valueToString(const OptionValue& value);

// The value as printed into messages: text unchanged, bool as 1/0, double as the stream
// writes it by default, integers in decimal.
std::string printValue(const OptionValue& value);

// Raises the failure of a value that does not convert (boost::bad_get).
[[noreturn]] void raiseConversionFailure();

// The text a value holds; raises the conversion failure when it holds another type.
const std::string& heldText(const OptionValue& value);

// White space (space and blank classes of the global locale) removed from both ends.
std::string trimText(const std::string& text);

// The marker word "Auto" of auto-valued options.
const char* strAuto();

// "Auto" for a NaN, the double itself otherwise.
OptionValue autoValue(double value);

namespace details {

// Opens the range text of an unsigned option in messages: "{" when present.
std::string formatRangeHead(bool present);

// Closes it: "; " + bound + "}" when present, else nothing.
template <class T>
std::string formatRangeTail(const T& bound, bool present);

template <>
std::string formatRangeTail<unsigned int>(const unsigned int& bound, bool present);

}  // namespace details

}  // namespace options
}  // namespace toolbox
}  // namespace qv
