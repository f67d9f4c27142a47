/*
 * Turns option values of several stored kinds into enumerators and back into canonical values. In
 * the two table-based classes, a value found in the map or passed in directly goes to the virtual
 * convertToEnumValue, which searches the table and raises with the list of words when nothing
 * fits. Row order matters: the first word of a value is its canonical name, and OptionBoolOrEnum
 * relies on its first two rows. OptionAutoBool works without a table.
 */
#pragma once
// Enumerated options: a fixed table of words mapped to the values of an enumeration.
// OptionEnum stores its default as the enumerator's int; OptionBoolOrEnum also takes
// "False", "True" and every boolean form, and stores its default as the canonical word.

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "toolbox/options/OptionBase.h"

namespace qv {
namespace toolbox {
namespace options {

namespace details {
// "Unknown enum option value: '<name>'='<value>'. Expected values are: 'w1', 'w2'"
[[noreturn]] void raiseUnknownEnumValue(const std::string& name, const OptionValue& value,
                                        const std::vector<std::string>& words);
}  // namespace details

template <class E>
class OptionEnum : public OptionBase {
 public:
  using Enumerators = std::vector<std::pair<E, std::string>>;

  OptionEnum(std::string name, E defaultValue, Enumerators enumerators)
      : OptionBase(std::move(name), static_cast<int>(defaultValue)), enumerators_(std::move(enumerators)) {
    // Raises when the default has no row. Called from a constructor, this runs OptionEnum's own
    // version even for a derived object, which suits the int stored as default so far.
    convertToEnumValue(this->defaultValue());
  }
  // Canonical name first, then its aliases.
  OptionEnum(std::vector<std::string> names, E defaultValue, Enumerators enumerators)
      : OptionBase(std::move(names), OptionValue(static_cast<int>(defaultValue))),
        enumerators_(std::move(enumerators)) {
    convertToEnumValue(this->defaultValue());
  }

  // An empty table filled with add(); the global object is copied from such a temporary.
  OptionEnum(std::string name, E defaultValue) : OptionBase(std::move(name), static_cast<int>(defaultValue)) {}

  OptionEnum(const OptionEnum&) = default;

  // Duplicates are not checked: a second word for a value becomes an alias for reading. When
  // chained on a temporary, the returned reference is valid only within that full expression, so
  // copy the option there.
  OptionEnum& add(E value, const char* text) {
    enumerators_.emplace_back(value, text);
    return *this;
  }

  const Enumerators& enumerators() const { return enumerators_; }

  void validate(const OptionsMap& map) const override { readAndValidate(map); }
  void validateType(const OptionValue& value) const override { convertToEnumValue(value); }
  OptionValue readValue(const OptionsMap& map) const override {
    return OptionValue(static_cast<int>(readAndValidate(map)));
  }
  std::string toString(const OptionValue& value) const override { return getEnumeratorName(convertToEnumValue(value)); }

  virtual E readAndValidate(const OptionsMap& map) const {
    const auto it = findValue(map);
    // The default skips the table search and must be stored as an int. OptionBoolOrEnum stores a
    // word instead and therefore overrides this method.
    if (it == map.end()) return static_cast<E>(valueAs<int>(defaultValue()));
    return convertToEnumValue(it->second);
  }

  // The value is first reduced to an int, which is then looked up, so a number without a row fails
  // like an unknown word. Words match whole and untrimmed, in any letter case.
  virtual E convertToEnumValue(const OptionValue& value) const {
    bool converted = false;
    int result = 0;
    switch (value.index()) {
      case kIndexString: {
        const std::string word = upperText(std::get<std::string>(value));
        for (const auto& entry : enumerators_) {
          if (entry.second.size() == word.size() && upperText(entry.second) == word) {
            result = static_cast<int>(entry.first);
            converted = true;
            break;
          }
        }
        break;
      }
      case kIndexDouble: {
        const double d = std::get<double>(value);
        // 2.5 fails the trunc test, -1.0 the lower limit, and NaN the comparisons. A direct cast
        // to int would be undefined above the int range; going through uint32_t wraps instead, so
        // 4294967295.0 becomes -1.
        if (d >= 0.0 && d < 4294967296.0 && std::trunc(d) == d) {
          result = static_cast<int>(static_cast<std::uint32_t>(d));
          converted = true;
        }
        break;
      }
      case kIndexInt:
        result = std::get<int>(value);
        converted = true;
        break;
      case kIndexUnsigned:
        result = static_cast<int>(std::get<unsigned int>(value));
        converted = true;
        break;
      // Booleans land here and are refused, even if a row has the value 0 or 1.
      default:
        break;
    }
    if (converted)
      for (const auto& entry : enumerators_)
        if (static_cast<int>(entry.first) == result) return entry.first;
    details::raiseUnknownEnumValue(name(), value, words());
  }

  std::string getEnumeratorName(E value) const {
    for (const auto& entry : enumerators_)
      if (entry.first == value) return entry.second;
    details::raiseUnnamedEnumerator(name(), static_cast<long long>(value));
  }

 protected:
  Enumerators& table() { return enumerators_; }

  std::vector<std::string> words() const {
    std::vector<std::string> out;
    out.reserve(enumerators_.size());
    for (const auto& entry : enumerators_) out.push_back(entry.second);
    return out;
  }

 private:
  Enumerators enumerators_;
};

template <class E>
class OptionBoolOrEnum : public OptionEnum<E> {
  using Base = OptionEnum<E>;

 public:
  OptionBoolOrEnum(std::string name, E trueValue, E falseValue, E defaultValue, typename Base::Enumerators enumerators)
      : Base(std::move(name), defaultValue, std::move(enumerators)) {
    auto& t = this->table();
    // Inserting False after True leaves row 0 for false and row 1 for true, as convertToEnumValue
    // expects. The base has checked the default before this, so defaultValue must be among the
    // enumerators passed in.
    t.insert(t.begin(), {trueValue, "True"});
    t.insert(t.begin(), {falseValue, "False"});
    // The default becomes a word because numbers read as booleans here: with True as 1 and another
    // row of value 2, a default kept as 2 would read back as 1.
    this->setDefaultValue(OptionValue(this->getEnumeratorName(defaultValue)));
  }

  OptionBoolOrEnum(const OptionBoolOrEnum&) = default;

  OptionValue readValue(const OptionsMap& map) const override {
    return OptionValue(this->getEnumeratorName(readAndValidate(map)));
  }

  E readAndValidate(const OptionsMap& map) const override {
    const auto it = this->findValue(map);
    return convertToEnumValue(it == map.end() ? this->defaultValue() : it->second);
  }

  E convertToEnumValue(const OptionValue& value) const override {
    const auto& t = this->enumerators();
    const std::string word = trimText(valueToString(value));
    // Words are tried before boolean forms, on trimmed text. " yes " matches no row, converts to
    // true and gives the value of row 1.
    for (const auto& entry : t)
      if (equalIgnoringCase(entry.second, word)) return entry.first;
    bool b = false;
    if (tryConvert(value, b)) return b ? t[1].first : t[0].first;
    details::raiseUnknownEnumValue(this->name(), value, this->words());
  }
};

// A tri-state switch: off, automatic (the tool chooses) or on.
class OptionAutoBool : public OptionBase {
 public:
  // These numbers are not option values: a given 1 reads as the boolean true, so as On, although
  // Auto is 1.
  enum AutoBoolValue { Off = 0, Auto = 1, On = 2 };

  OptionAutoBool(std::string name, AutoBoolValue defaultValue, std::string autoText);
  OptionAutoBool(const OptionAutoBool&) = default;

  // false, the automatic text or true; any other state raises.
  static OptionValue convertToValue(AutoBoolValue state, std::string autoText);
  OptionValue makeValue(AutoBoolValue state) const { return convertToValue(state, autoText_); }

  AutoBoolValue readAndValidate(const OptionValue& value) const;

  void validateType(const OptionValue& value) const override;
  OptionValue readValue(const OptionsMap& map) const override;

  const std::string& autoText() const { return autoText_; }

 private:
  std::string autoText_;
};

}  // namespace options
}  // namespace toolbox
}  // namespace qv
