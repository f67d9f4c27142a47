#pragma once
// Test helper: runs an operation and collects the texts of the option failure it raises.

#include <string>

#include "toolbox/exception/Exception.h"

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
