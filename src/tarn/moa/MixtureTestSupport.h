#pragma once
// Helpers of the tests of the mixture of approximators.

#include "toolbox/exception/Exception.h"

#include <exception>
#include <functional>
#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace testing {

// The message of the library exception f raises ("what: " and the what-text without one,
// "std: " and the what-text of another exception), or "no exception".
inline std::string mixtureMessageOf(const std::function<void()>& f) {
  namespace ex = ::qv::toolbox::exception;
  try {
    f();
  } catch (const ex::Exception& e) {
    const std::string* m = ex::attached<ex::TagMessage>(e);
    return m ? *m : std::string("what: ") + e.what();
  } catch (const std::exception& e) {
    return std::string("std: ") + e.what();
  }
  return "no exception";
}

}  // namespace testing
}  // namespace model
}  // namespace k4core
}  // namespace qv
