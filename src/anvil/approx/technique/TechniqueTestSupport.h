#pragma once
// What the technique tests share: option values of text, the kind and message of what a
// translation or check raised, and the entries of a translated option map.

#include "toolbox/exception/Exception.h"
#include "toolbox/options/OptionValue.h"

#include <functional>
#include <string>

namespace qv {
namespace k4core {
namespace qxapprox {
namespace testing {

inline toolbox::options::OptionValue S(const char* s) { return toolbox::options::OptionValue(std::string(s)); }

// "<kind>: <message>" of what f raised ("option", "data" or "inapplicable"), or "none".
inline std::string outcome(const std::function<void()>& f) {
  namespace ex = qv::toolbox::exception;
  try {
    f();
  } catch (const ex::WrongOptionException& e) {
    return "option: " + ex::attachedOrEmpty<ex::TagMessage>(e);
  } catch (const ex::WrongDataException& e) {
    return "data: " + ex::attachedOrEmpty<ex::TagMessage>(e);
  } catch (const ex::InapplicableTechniqueException& e) {
    return "inapplicable: " + ex::attachedOrEmpty<ex::TagMessage>(e);
  }
  return "none";
}

// The entry's text, or "-" when the map lacks it.
inline std::string entry(const toolbox::options::OptionsMap& m, const char* name) {
  const auto it = m.find(name);
  return it == m.end() ? std::string("-") : toolbox::options::valueToString(it->second);
}

}  // namespace testing
}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
