/*
 * Implements the non-template side of the ranged options: number texts for messages, the shared
 * range failure, and the unsigned option that also takes "Auto". That option is read into an int
 * holding the bits of the unsigned value, so Auto is -1 until the cast back gives kAuto. Both
 * validate and readValue go through the map overload, which adds the range check to the plain
 * reading.
 */
#include "toolbox/options/OptionRanged.h"

#include "toolbox/text/LocaleFreeNumbers.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>

#include <locale>
#include <functional>
#include <sstream>

namespace qv {
namespace toolbox {
namespace options {

namespace details {

namespace {
template <class T>
std::string streamed(T value) {
  qv::toolbox::text::ClassicStringStream out;
  out << value;
  return out.str();
}
}  // namespace

std::string streamText(int value) { return streamed(value); }
std::string streamText(unsigned int value) { return streamed(value); }
std::string streamText(double value) { return streamed(value); }

void raiseOutOfRangeTexts(const OptionBase& option, const char* format, const std::string& value,
                          const char* lowerBracket, const std::string& lower, const std::string& upper,
                          const char* upperBracket, bool decorate, const std::string& defaultTail,
                          const OptionValue& given, const char* marker) {
  boost::format f = qv::toolbox::text::classicFormat(format);
  f % option.name() % value % lowerBracket % lower % upper % upperBracket % formatRangeHead(decorate) % defaultTail;
  // Fed only when given, because a format without %9% has no place for a ninth argument.
  if (marker) f % marker;
  raiseWrongValue(option.name(), valueToString(given), "Option value out of range!", f.str());
}

std::string defaultTail(int value) { return "; " + std::to_string(value) + "}"; }

std::string defaultTail(unsigned int value) { return formatRangeTail<unsigned int>(value, true); }

std::string defaultTail(double value) {
  // NaN and the infinities get fixed spellings before the general formatting; positive infinity
  // carries its sign.
  if (std::isnan(value)) return "; nan}";
  if (std::isinf(value)) return value > 0 ? "; +inf}" : "; -inf}";
  return "; " + text::formatG(value) + "}";
}

}  // namespace details

// Nothing is checked here, not even that the default can be read. A linked bound points to the
// other option, which has to outlive this one.
OptionAutoRangedUnsigned::OptionAutoRangedUnsigned(std::vector<std::string> names, OptionValue defaultValue,
                                                   Bound<unsigned int> lower, Bound<unsigned int> upper)
    : OptionBase(std::move(names), std::move(defaultValue)), lower_(std::move(lower)), upper_(std::move(upper)) {}

int OptionAutoRangedUnsigned::_readAndValidate(const OptionValue& value) const {
  // The marker first: it never reads as a number, and trying costs a thrown conversion.
  if (value.index() == kIndexString && equalIgnoringCase(std::get<std::string>(value), "Auto"))
    return static_cast<int>(kAuto);
  // Negative numbers are not refused at this stage: -5 is returned as it is and counts as
  // 4294967291 once cast for the range check.
  int out = 0;
  if (tryConvert(value, out)) return out;
  if (value.index() != kIndexString) {
    QV_THROW(
        optionFailure(name()) << exception::ErrMessage(
            (qv::toolbox::text::classicFormat("Cann't convert to string value of the option '%1%'.") % name()).str()));
  }
  const std::string& text = std::get<std::string>(value);
  if (equalIgnoringCase(text, "Auto")) return static_cast<int>(kAuto);
  raiseWrongOptionValue(name(), value, "Wrong option value!");
}

bool OptionAutoRangedUnsigned::inRange(unsigned int x, const OptionsMap& map) const {
  // Both ends belong to the range. Linked bounds are read from the same map, so their own failures
  // can surface here.
  return x >= evaluateBound(lower_, map) && x <= evaluateBound(upper_, map);
}

int OptionAutoRangedUnsigned::_readAndValidate(const OptionsMap& map) const {
  // Read even when the map has an entry, since the given value is compared with it; an unreadable
  // default therefore raises for any map.
  const int d = _readAndValidate(defaultValue());
  const auto it = findValue(map);
  if (it == map.end()) return d;
  const int v = _readAndValidate(it->second);
  // The default is admitted even outside the bounds. With default Auto and range [0, 9], a given
  // Auto is -1 on both sides and passes, while 12 fails inRange.
  if (v == d || inRange(static_cast<unsigned int>(v), map)) return v;
  // The message shows the default only if it lies outside the range for an empty map, where linked
  // bounds take their options' defaults.
  details::raiseOutOfRange<unsigned int, std::greater_equal<unsigned int>, std::less_equal<unsigned int>>(
      *this,
      "The value of parameter '%1%'='%2%' is neither in the admissible range %7%%3%%4%; %5%%6%%8% nor equal to "
      "'Auto'",
      static_cast<unsigned int>(v), static_cast<unsigned int>(d), !inRange(static_cast<unsigned int>(d), OptionsMap()),
      lower_, upper_, it->second);
}

void OptionAutoRangedUnsigned::validate(const OptionsMap& map) const { _readAndValidate(map); }

// Checks only that the value can be read; linked bounds need a map, so the range is left to
// validate.
void OptionAutoRangedUnsigned::validateType(const OptionValue& value) const { _readAndValidate(value); }

OptionValue OptionAutoRangedUnsigned::readValue(const OptionsMap& map) const {
  const unsigned int v = static_cast<unsigned int>(_readAndValidate(map));
  if (v == kAuto) return OptionValue(std::string(strAuto()));
  return OptionValue(v);
}

std::string OptionAutoRangedUnsigned::toString(const OptionValue& value) const {
  if (_readAndValidate(value) < 0) return strAuto();
  return valueToString(value);
}

}  // namespace options
}  // namespace toolbox
}  // namespace qv
