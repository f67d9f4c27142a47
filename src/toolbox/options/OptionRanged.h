#pragma once
// Numeric options with an admissible range, and those that also take the marker word
// "Auto". A range end is fixed or is the current value of another option in the same
// map. An option's default is always admissible, even outside the range.

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "toolbox/options/OptionBase.h"

namespace qv {
namespace toolbox {
namespace options {

// One end of a range: a fixed value or the value of another option.
namespace details {
// A number as an output stream writes it by default (six significant digits for doubles).
std::string streamText(int value);
std::string streamText(unsigned int value);
std::string streamText(double value);
}  // namespace details

template <class T>
struct Bound {
  const OptionBase* option = nullptr;
  T value{};
  std::string text;

  Bound(T fixed) : value(fixed), text(details::streamText(fixed)) {}  // NOLINT: a plain number is a fixed bound
  Bound(const OptionBase& linked) : option(&linked) {}                // NOLINT: an option is a linked bound

  // The text shown in messages: the linked option's canonical name or the fixed text.
  std::string displayText() const { return option ? option->name() : text; }
};

template <class T>
using RangeBound = Bound<T>;

// The bound's value in a map: the linked option's effective value, or the fixed value.
template <class T>
T evaluateBound(const Bound<T>& bound, const OptionsMap& map) {
  return bound.option ? OptionValueTraits<T>::read(bound.option->readValue(map)) : bound.value;
}

namespace details {

// "; <default>}" closing the decorated range text of a message.
std::string defaultTail(int value);
std::string defaultTail(unsigned int value);
std::string defaultTail(double value);

template <class T>
bool sameValue(const T& a, const T& b) {
  return a == b;
}
inline bool sameValue(const double& a, const double& b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// Lower bracket: "[" when the comparison holds for equal arguments.
template <class Lo>
const char* lowerBracket() {
  return Lo()(0, 0) ? "[" : "(";
}
template <class Up>
const char* upperBracket() {
  return Up()(0, 0) ? "]" : ")";
}

// Fills the format of a range failure and raises it: %1% the option's name, %2% the
// value, %3% and %6% the brackets, %4% and %5% the ends, %7% and %8% the opening and
// closing of the decorated range text ("{" and "; <default>}" when decorate is set), %9%
// the marker word when one is given.
[[noreturn]] void raiseOutOfRangeTexts(const OptionBase& option, const char* format, const std::string& value,
                                       const char* lowerBracket, const std::string& lower, const std::string& upper,
                                       const char* upperBracket, bool decorate, const std::string& defaultTail,
                                       const OptionValue& given, const char* marker);

template <class T, class Lo, class Up>
[[noreturn]] void raiseOutOfRange(const OptionBase& option, const char* format, const T& value, const T& defaultValue,
                                  bool decorate, const Bound<T>& lower, const Bound<T>& upper, const OptionValue& given,
                                  const char* marker = nullptr) {
  raiseOutOfRangeTexts(option, format, streamText(value), lowerBracket<Lo>(), lower.displayText(), upper.displayText(),
                       upperBracket<Up>(), decorate, decorate ? defaultTail(defaultValue) : std::string(), given,
                       marker);
}

}  // namespace details

template <class T, class Lo, class Up>
class OptionRanged : public OptionBase {
 public:
  OptionRanged(std::vector<std::string> names, T defaultValue, Bound<T> lower, Bound<T> upper)
      : OptionBase(std::move(names), OptionValue(defaultValue)), lower_(std::move(lower)), upper_(std::move(upper)) {}
  OptionRanged(const OptionRanged&) = default;

  const Bound<T>& lower() const { return lower_; }
  const Bound<T>& upper() const { return upper_; }

  T readAndValidate(const OptionsMap& map) const {
    const auto it = findValue(map);
    const T d = OptionValueTraits<T>::read(defaultValue());
    if (it == map.end()) return d;
    T v{};
    if (!tryConvert(it->second, v)) raiseWrongOptionValue(name(), it->second, "Wrong option value!");
    const bool defaultInside = inRange(d, OptionsMap());
    if (details::sameValue(v, d) && !defaultInside) return v;
    if (inRange(v, map)) return v;
    details::raiseOutOfRange<T, Lo, Up>(
        *this, "The value of parameter '%1%'='%2%' is out of the admissible range %7%%3%%4%; %5%%6%%8%", v, d,
        !defaultInside, lower_, upper_, it->second);
  }

  void validate(const OptionsMap& map) const override { readAndValidate(map); }
  bool fixedAdmissibleValues() const override { return !lower_.option && !upper_.option; }
  OptionValue readValue(const OptionsMap& map) const override { return OptionValue(readAndValidate(map)); }
  // Whether the default lies in the range the other options' defaults give; one outside
  // stands for "not set: chosen automatically" and is admitted when given.
  // A range with a NaN end admits nothing and says nothing about the default.
  bool defaultInRange() const {
    const OptionsMap none;
    if (isNaN(evaluateBound(lower_, none)) || isNaN(evaluateBound(upper_, none))) return true;
    return inRange(OptionValueTraits<T>::read(defaultValue()), none);
  }

 private:
  bool inRange(const T& x, const OptionsMap& map) const {
    return Lo()(x, evaluateBound(lower_, map)) && Up()(x, evaluateBound(upper_, map));
  }
  static bool isNaN(const T& x) { return !(x == x); }

  Bound<T> lower_;
  Bound<T> upper_;
};

// The four ranges by the kinds of their ends: [a, b], [a, b), (a, b] and (a, b).
template <class T>
using ClosedRangeOption = OptionRanged<T, std::greater_equal<T>, std::less_equal<T>>;
template <class T>
using HalfOpenRangeOption = OptionRanged<T, std::greater_equal<T>, std::less<T>>;
template <class T>
using LeftOpenRangeOption = OptionRanged<T, std::greater<T>, std::less_equal<T>>;
template <class T>
using OpenRangeOption = OptionRanged<T, std::greater<T>, std::less<T>>;

using MarkerFunction = const char* (*)();

template <class Lo, class Up, MarkerFunction marker>
class OptionAutoRangedDouble : public OptionBase {
 public:
  OptionAutoRangedDouble(std::vector<std::string> names, OptionValue defaultValue, Bound<double> lower,
                         Bound<double> upper)
      : OptionBase(std::move(names), std::move(defaultValue)), lower_(std::move(lower)), upper_(std::move(upper)) {}
  OptionAutoRangedDouble(const OptionAutoRangedDouble&) = default;

  const Bound<double>& lower() const { return lower_; }
  const Bound<double>& upper() const { return upper_; }

  // A number, or NaN for the marker word and "nan". The marker is told first, so that
  // reading it (the usual default) raises nothing on the way.
  double _readAndValidate(const OptionValue& value) const {
    if (const std::string* text = std::get_if<std::string>(&value))
      if (equalIgnoringCase(*text, marker())) return std::numeric_limits<double>::quiet_NaN();
    double d = 0.0;
    if (tryConvert(value, d)) return d;
    const std::string text = valueToString(value);
    if (equalIgnoringCase(text, marker()) || equalIgnoringCase(text, "nan"))
      return std::numeric_limits<double>::quiet_NaN();
    raiseWrongOptionValue(name(), value, "Wrong option value!");
  }

  double _readAndValidate(const OptionsMap& map) const {
    const double d = _readAndValidate(defaultValue());
    const auto it = findValue(map);
    if (it == map.end()) return d;
    const double v = _readAndValidate(it->second);
    if (v == d || std::isnan(v)) return v;
    if (inRange(v, map)) return v;
    details::raiseOutOfRange<double, Lo, Up>(*this,
                                             "The value of parameter '%1%'='%2%' is neither in the admissible range "
                                             "%7%%3%%4%; %5%%6%%8% nor equal to '%9%'",
                                             v, d, !inRange(d, OptionsMap()), lower_, upper_, it->second, marker());
  }

  void validate(const OptionsMap& map) const override { _readAndValidate(map); }
  void validateType(const OptionValue& value) const override { _readAndValidate(value); }
  bool fixedAdmissibleValues() const override { return !lower_.option && !upper_.option; }
  OptionValue readValue(const OptionsMap& map) const override { return autoValue(_readAndValidate(map)); }
  std::string toString(const OptionValue& value) const override {
    return std::isnan(_readAndValidate(value)) ? std::string(marker()) : valueToString(value);
  }

 private:
  bool inRange(double x, const OptionsMap& map) const {
    return Lo()(x, evaluateBound(lower_, map)) && Up()(x, evaluateBound(upper_, map));
  }

  Bound<double> lower_;
  Bound<double> upper_;
};

// An unsigned option in a closed range that also takes "Auto", represented as
// 4294967295 (all bits set).
class OptionAutoRangedUnsigned : public OptionBase {
 public:
  static constexpr unsigned int kAuto = 4294967295u;

  OptionAutoRangedUnsigned(std::vector<std::string> names, OptionValue defaultValue, Bound<unsigned int> lower,
                           Bound<unsigned int> upper);
  OptionAutoRangedUnsigned(const OptionAutoRangedUnsigned&) = default;

  const Bound<unsigned int>& lower() const { return lower_; }
  const Bound<unsigned int>& upper() const { return upper_; }

  // The bits of the unsigned value.
  int _readAndValidate(const OptionValue& value) const;
  int _readAndValidate(const OptionsMap& map) const;

  void validate(const OptionsMap& map) const override;
  void validateType(const OptionValue& value) const override;
  bool fixedAdmissibleValues() const override { return !lower_.option && !upper_.option; }
  // The text "Auto" for the automatic value, the unsigned value otherwise.
  OptionValue readValue(const OptionsMap& map) const override;
  // "Auto" for a value that reads as automatic (the word in any letter case, or a negative
  // number), the value's own text otherwise.
  std::string toString(const OptionValue& value) const override;

 private:
  bool inRange(unsigned int x, const OptionsMap& map) const;

  Bound<unsigned int> lower_;
  Bound<unsigned int> upper_;
};

}  // namespace options
}  // namespace toolbox
}  // namespace qv
