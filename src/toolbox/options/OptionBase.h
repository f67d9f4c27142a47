#pragma once
// The common base of every option kind, the plain typed options and the helpers that
// raise option failures.
//
// An option object is a global that registers all its names in the process Registry when
// it is constructed and unregisters when it is destroyed. Option objects never change
// after construction and may be read from any thread.

#include <memory>
#include <string>
#include <vector>

#include "toolbox/exception/Exception.h"
#include "toolbox/options/OptionValue.h"

namespace qv {
namespace toolbox {
namespace options {

class Registry;

class OptionBase {
 public:
  OptionBase(std::string name, int defaultValue);
  OptionBase(std::string name, unsigned int defaultValue);
  OptionBase(std::string name, double defaultValue);
  OptionBase(std::string name, std::string defaultValue);
  OptionBase(std::string name, const char* defaultValue);
  OptionBase(std::string name, OptionValue defaultValue);
  OptionBase(std::vector<std::string> names, OptionValue defaultValue);
  OptionBase(std::vector<std::string> names, std::string defaultValue);
  // A copy registers itself under all names as well.
  OptionBase(const OptionBase& other);
  OptionBase& operator=(const OptionBase&) = delete;
  virtual ~OptionBase();

  // Checks the value the map holds for this option; the base accepts anything.
  virtual void validate(const OptionsMap& map) const;
  // Checks that a value converts to the option's value type (fixed by the default).
  virtual void validateType(const OptionValue& value) const;
  // The check of a value when it is set: its type and, for an option whose admissible
  // values are fixed (a range with fixed ends), the whole check of validate on the value
  // alone; a range with an end that is another option waits for the validated read.
  void validateWhenSet(const OptionValue& value) const;
  // Whether validate judges the value alone, without other options; false by default.
  virtual bool fixedAdmissibleValues() const { return false; }
  // The effective value: the stored one (after validate) or the default.
  virtual OptionValue readValue(const OptionsMap& map) const;
  // The text form of a value.
  virtual std::string toString(const OptionValue& value) const;

  const std::string& name() const { return names_.front(); }
  const std::vector<std::string>& names() const { return names_; }
  const OptionValue& defaultValue() const { return defaultValue_; }

  // The entry stored under the first of the option's names present in the map.
  OptionsMap::const_iterator findValue(const OptionsMap& map) const;
  // Raises when two of the option's names are set in the map; returns the alias under
  // which the value is set, or the empty text.
  std::string checkSynonymicName(const OptionsMap& map) const;

 protected:
  // Replaces the stored default; used by kinds whose default form is settled after the
  // base is built.
  void setDefaultValue(OptionValue value) { defaultValue_ = std::move(value); }

 private:
  void enroll();

  std::vector<std::string> names_;
  OptionValue defaultValue_;
  std::shared_ptr<Registry> registry_;
};

// A WrongOptionException carrying the option's canonical name.
exception::WrongOptionException optionFailure(const std::string& name);

// Raises the failure of a value that does not convert or lies outside what the option
// admits: TagName, TagValue, TagWhat and TagMessage as given.
[[noreturn]] void raiseWrongValue(const std::string& name, const std::string& value, const char* what,
                                  const std::string& message);

namespace details {
// The failure of an enumerator without a word: TagValue is the number, TagWhat
// "Unknown enum value specified!", no message.
[[noreturn]] void raiseUnnamedEnumerator(const std::string& name, long long value);
}  // namespace details

// "Wrong option value: '<name>'='<printed value>'!" with the given TagWhat.
[[noreturn]] void raiseWrongOptionValue(const std::string& name, const OptionValue& value, const char* what);

// Option texts compare ignoring the case of ASCII letters only, whatever the global
// locale: bytes other than 'a'..'z' stay as they are.
// The text with its ASCII letters upper-cased.
std::string upperText(const std::string& text);
// Equality after upper-casing the ASCII letters of both texts.
bool equalIgnoringCase(const std::string& a, const std::string& b);

// Ordering of words after upper-casing their ASCII letters, compared as signed bytes; the
// word tables of the enumerator vector kinds use it.
struct AsciiCaseLess {
  bool operator()(const std::string& a, const std::string& b) const;
};

// The type word of an OptionValue index: "std::string", "bool", "double", "int",
// "unsigned".
const char* typeWord(int index);

template <class T>
struct OptionValueTraits;
template <>
struct OptionValueTraits<bool> {
  static bool read(const OptionValue& v) { return valueAs<bool>(v); }
};
template <>
struct OptionValueTraits<int> {
  static int read(const OptionValue& v) { return valueAs<int>(v); }
};
template <>
struct OptionValueTraits<unsigned int> {
  static unsigned int read(const OptionValue& v) { return valueAs<unsigned int>(v); }
};
template <>
struct OptionValueTraits<double> {
  static double read(const OptionValue& v) { return valueAs<double>(v); }
};
template <>
struct OptionValueTraits<std::string> {
  static std::string read(const OptionValue& v) { return valueToString(v); }
};

// A plain option of type T: bool, int, unsigned int, double or std::string.
template <class T>
class Option : public OptionBase {
 public:
  Option(std::string name, T defaultValue) : OptionBase(std::move(name), OptionValue(defaultValue)) {}
  // Canonical name first, then its aliases.
  Option(std::vector<std::string> names, T defaultValue) : OptionBase(std::move(names), OptionValue(defaultValue)) {}

  T readAndValidate(const OptionsMap& map) const {
    const auto it = findValue(map);
    if (it == map.end()) return OptionValueTraits<T>::read(defaultValue());
    T out{};
    if (!tryConvert(it->second, out)) raiseWrongOptionValue(name(), it->second, "Wrong option value specified!");
    return out;
  }

  OptionValue readValue(const OptionsMap& map) const override { return OptionValue(readAndValidate(map)); }
};

}  // namespace options
}  // namespace toolbox
}  // namespace qv
