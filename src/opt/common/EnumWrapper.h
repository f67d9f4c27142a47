#pragma once
// Named enumerations of the optimizer. EnumWrapper<E> holds one value of an enumeration
// whose values run from 0 in the order of the enumeration's name table; the table and the
// short name used in error texts come from a specialisation of EnumNames<E>:
//
//   template <> struct EnumNames<MyEnum> {
//     static constexpr const char* shortName = "My";
//     static constexpr std::array<const char*, 2> names = {"FIRST", "SECOND"};
//   };
//
// Enumerations that are never printed or parsed need no table.

#include "opt/common/OptException.h"
#include "toolbox/options/CaseInsensitiveComparator.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace qx {
namespace opt {

template <class E>
struct EnumNames;

namespace details {
// True when the two texts are equal with ASCII letters folded to one case.
inline bool equalIgnoringAsciiCase(const std::string& a, const char* b) {
  static const qv::toolbox::aux::CaseInsensitiveComparator<std::string> comparator;
  return a.size() == std::strlen(b) && comparator.equal(a, b);
}
}  // namespace details

template <class E>
class EnumWrapper {
 public:
  EnumWrapper() = default;
  // Implicit, as the conversion back is: a wrapper stands for its value.
  EnumWrapper(E value) : value_(static_cast<int32_t>(value)) {}  // NOLINT
  // The value whose table name equals the text, case folded unless exact; the first
  // matching entry wins. No match throws UnknownEnumName with the text as given.
  explicit EnumWrapper(const std::string& name, bool exact = false) {
    const auto& names = EnumNames<E>::names;
    for (size_t i = 0; i < names.size(); ++i) {
      if (exact ? name == names[i] : details::equalIgnoringAsciiCase(name, names[i])) {
        value_ = static_cast<int32_t>(i);
        return;
      }
    }
    throw UnknownEnumName(EnumNames<E>::shortName, name);
  }
  virtual ~EnumWrapper() = default;
  EnumWrapper(const EnumWrapper&) = default;
  EnumWrapper& operator=(const EnumWrapper&) = default;

  E value() const { return static_cast<E>(value_); }
  operator E() const { return value(); }  // NOLINT

  // The table name of the value; "UNKNOWN" for a value outside the table.
  const char* toString() const {
    const auto& names = EnumNames<E>::names;
    return value_ >= 0 && static_cast<size_t>(value_) < names.size() ? names[static_cast<size_t>(value_)] : "UNKNOWN";
  }
  static constexpr size_t size() { return EnumNames<E>::names.size(); }

 private:
  int32_t value_ = 0;
};

template <class E>
bool operator==(const EnumWrapper<E>& a, const EnumWrapper<E>& b) {
  return a.value() == b.value();
}
template <class E>
bool operator!=(const EnumWrapper<E>& a, const EnumWrapper<E>& b) {
  return !(a == b);
}

}  // namespace opt
}  // namespace qx
