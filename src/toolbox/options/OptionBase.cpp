/*
 * Keeps each option's names and default value, enrolls the object in the process Registry for as
 * long as it lives, and supplies the failure raisers and ASCII case helpers. The convenience
 * constructors wrap their default in an OptionValue and delegate until the constructor taking a
 * name list and an OptionValue runs, which enrolls the object. A read looks the names up in order,
 * returns the default when none is set, and otherwise passes the whole map to the virtual validate
 * before handing out the stored value.
 */
#include "toolbox/options/OptionBase.h"

#include <boost/format.hpp>

#include "toolbox/options/Registry.h"
#include "toolbox/text/ClassicFormat.h"

namespace qv {
namespace toolbox {
namespace options {

using exception::ErrMessage;
using exception::ErrName;
using exception::ErrValue;
using exception::ErrWhat;

// The C++ type of the default decides the OptionValue alternative, and validateType judges later
// values by it, so defaults 2 and 2u make options of different types.
OptionBase::OptionBase(std::string name, int defaultValue) : OptionBase(std::move(name), OptionValue(defaultValue)) {}
OptionBase::OptionBase(std::string name, unsigned int defaultValue)
    : OptionBase(std::move(name), OptionValue(defaultValue)) {}
OptionBase::OptionBase(std::string name, double defaultValue)
    : OptionBase(std::move(name), OptionValue(defaultValue)) {}
OptionBase::OptionBase(std::string name, std::string defaultValue)
    : OptionBase(std::move(name), OptionValue(std::move(defaultValue))) {}
// The explicit std::string rules out the built-in pointer-to-bool conversion, which overload
// resolution ranks above a conversion to std::string. The pointer must not be null.
OptionBase::OptionBase(std::string name, const char* defaultValue)
    : OptionBase(std::move(name), OptionValue(std::string(defaultValue))) {}
OptionBase::OptionBase(std::string name, OptionValue defaultValue)
    : OptionBase(std::vector<std::string>{std::move(name)}, std::move(defaultValue)) {}
OptionBase::OptionBase(std::vector<std::string> names, std::string defaultValue)
    : OptionBase(std::move(names), OptionValue(std::move(defaultValue))) {}

OptionBase::OptionBase(std::vector<std::string> names, OptionValue defaultValue)
    : names_(std::move(names)), defaultValue_(std::move(defaultValue)) {
  // name() returns names_.front(), so the list must hold at least one entry; an empty list becomes
  // one empty name.
  if (names_.empty()) names_.emplace_back();
  // Enrolling comes last because the registry receives this object and its names must be settled.
  // Derived parts are not built yet, so a virtual call made from here reaches the base version.
  enroll();
}

// A defaulted copy would share registry_ without calling add, and the destructor would then remove
// a pointer that was never added.
OptionBase::OptionBase(const OptionBase& other) : names_(other.names_), defaultValue_(other.defaultValue_) { enroll(); }

void OptionBase::enroll() {
  // Sharing ownership keeps the registry alive until the last enrolled option is gone, whatever
  // the order in which globals are destroyed.
  registry_ = Registry::instance();
  if (registry_) registry_->add(this);
}

OptionBase::~OptionBase() {
  // Runs in the destructor body, while names_ is still intact.
  if (registry_) registry_->remove(this);
  registry_.reset();
}

void OptionBase::validate(const OptionsMap&) const {}

void OptionBase::validateWhenSet(const OptionValue& value) const {
  validateType(value);
  // The type check has already passed here. The value is filed under the canonical name, the first
  // one findValue tries, so validate finds it in the one-entry map.
  if (fixedAdmissibleValues()) validate(OptionsMap{{name(), value}});
}

void OptionBase::validateType(const OptionValue& value) const {
  // The default's alternative alone selects the conversion to try; the converted results are
  // dropped, since only success matters.
  const int index = static_cast<int>(defaultValue_.index());
  bool ok = true;
  switch (index) {
    case kIndexString:
      valueToString(value);
      break;
    case kIndexBool: {
      bool b;
      ok = tryConvert(value, b);
      break;
    }
    case kIndexDouble: {
      double d;
      ok = tryConvert(value, d);
      break;
    }
    case kIndexInt: {
      int i;
      ok = tryConvert(value, i);
      break;
    }
    // Covers the remaining alternative, unsigned int: a value of -4 fails here and is reported
    // with the word 'unsigned'.
    default: {
      unsigned int u;
      ok = tryConvert(value, u);
      break;
    }
  }
  if (!ok)
    raiseWrongValue(name(), valueToString(value), "Wrong option value specified!",
                    (qv::toolbox::text::classicFormat(
                         "Wrong option '%1%' value type! Value '%2%' is not convertible to type '%3%'!") %
                     name() % printValue(value) % typeWord(index))
                        .str());
}

OptionValue OptionBase::readValue(const OptionsMap& map) const {
  const auto it = findValue(map);
  // The default is returned without passing through validate.
  if (it == map.end()) return defaultValue_;
  validate(map);
  // The value keeps the form in which it was stored: the text "5" comes back as text, even when
  // the default is an int.
  return it->second;
}

std::string OptionBase::toString(const OptionValue& value) const { return valueToString(value); }

OptionsMap::const_iterator OptionBase::findValue(const OptionsMap& map) const {
  // List order sets the precedence: with an alias set to 5 and the canonical name to 6, the result
  // is the entry holding 6.
  for (const std::string& n : names_) {
    const auto it = map.find(n);
    if (it != map.end()) return it;
  }
  return map.end();
}

std::string OptionBase::checkSynonymicName(const OptionsMap& map) const {
  const std::string* first = nullptr;
  bool firstIsAlias = false;
  // The scan goes on after the first hit, because a second one must raise. Names in the list must
  // therefore differ, or two positions would find the same entry and raise.
  for (size_t i = 0; i < names_.size(); ++i) {
    if (map.find(names_[i]) == map.end()) continue;
    if (first) {
      QV_THROW(optionFailure(name()) << ErrWhat("Several synonymic options encountered.")
                                     << ErrMessage((qv::toolbox::text::classicFormat(
                                                        "Some synonymic options '%1%' and '%2%' is detected!") %
                                                    *first % names_[i])
                                                       .str()));
    }
    first = &names_[i];
    firstIsAlias = i > 0;
  }
  // The alias is returned in the option's own spelling, not the map's. The empty text means either
  // that no name is set or that only the canonical one is.
  return firstIsAlias ? *first : std::string();
}

exception::WrongOptionException optionFailure(const std::string& name) {
  exception::WrongOptionException e;
  e << ErrName(name);
  return e;
}

void raiseWrongValue(const std::string& name, const std::string& value, const char* what, const std::string& message) {
  QV_THROW(optionFailure(name) << ErrValue(value) << ErrWhat(what) << ErrMessage(message));
}

void raiseWrongOptionValue(const std::string& name, const OptionValue& value, const char* what) {
  raiseWrongValue(
      name, valueToString(value), what,
      (qv::toolbox::text::classicFormat("Wrong option value: '%1%'='%2%'!") % name % printValue(value)).str());
}

namespace details {
void raiseUnnamedEnumerator(const std::string& name, long long value) {
  QV_THROW(optionFailure(name) << ErrValue(std::to_string(value)) << ErrWhat("Unknown enum value specified!"));
}
}  // namespace details

namespace {
// Plain comparisons are used because std::toupper follows the global C locale. For 'i' the sum is
// 105 - 97 + 65 = 73, which is 'I'; byte 0xE9 passes unchanged.
char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
}  // namespace

std::string upperText(const std::string& text) {
  std::string out(text);
  for (char& c : out) c = asciiUpper(c);
  return out;
}

bool equalIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (asciiUpper(a[i]) != asciiUpper(b[i])) return false;
  return true;
}

bool AsciiCaseLess::operator()(const std::string& a, const std::string& b) const {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    // Whether plain char is signed depends on the platform, so the cast fixes the order: byte 0xE9
    // counts as -23 and sorts before 'A' at 65.
    const signed char ca = static_cast<signed char>(asciiUpper(a[i]));
    const signed char cb = static_cast<signed char>(asciiUpper(b[i]));
    if (ca != cb) return ca < cb;
  }
  // With an equal common part the shorter text comes first, so two texts are equivalent here
  // exactly when equalIgnoringCase holds.
  return a.size() < b.size();
}

const char* typeWord(int index) {
  // The words must stay in the order of the OptionValue indices, since validateType passes the
  // default's index straight in.
  static const char* const words[] = {"std::string", "bool", "double", "int", "unsigned"};
  return (index >= 0 && index < 5) ? words[index] : "";
}

}  // namespace options
}  // namespace toolbox
}  // namespace qv
