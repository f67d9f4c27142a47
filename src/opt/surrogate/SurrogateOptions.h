#pragma once
// The string options of the surrogate models that name an enumerator: every name of the
// enumeration is a valid string, the first is the default.

#include "opt/common/EnumWrapper.h"
#include "opt/common/OptionValidator.h"
#include "opt/common/Registry.h"

#include <memory>
#include <string>

namespace qx::opt::details {

// Each valid string is described by label, after the string itself when withName.
template <class E>
void registerEnumOption(Registry& r, const std::string& name, const char* label, const char* description,
                        bool withName = false) {
  auto validator = std::make_shared<StringOptionValidator>();
  for (const char* value : EnumNames<E>::names)
    validator->addValidString(value, withName ? value + std::string(label) : label);
  r.registerOption<std::string>(name, EnumNames<E>::names[0], validator)->setDescription(description);
}

}  // namespace qx::opt::details
