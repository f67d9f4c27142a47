#pragma once
// Test helpers: one-value maps, and collecting the texts of the option failure an
// operation raises.

#include <string>

#include "toolbox/exception/Exception.h"
#include "toolbox/options/OptionValue.h"

namespace qv {
namespace toolbox {
namespace options {
namespace testing {

struct Caught {
  bool raised = false;
  std::string name;
  std::string value;
  std::string what;
  std::string message;
};

// A map holding one value.
inline OptionsMap mapOf(const std::string& name, OptionValue value) {
  OptionsMap m;
  m[name] = std::move(value);
  return m;
}

template <class F>
Caught catchOptionFailure(F&& work) {
  namespace ex = qv::toolbox::exception;
  Caught c;
  try {
    work();
  } catch (const ex::WrongOptionException& e) {
    c.raised = true;
    c.name = ex::attachedOrEmpty<ex::TagName>(e);
    c.value = ex::attachedOrEmpty<ex::TagValue>(e);
    c.what = ex::attachedOrEmpty<ex::TagWhat>(e);
    c.message = ex::attachedOrEmpty<ex::TagMessage>(e);
  }
  return c;
}

}  // namespace testing
}  // namespace options
}  // namespace toolbox
}  // namespace qv
