#pragma once
// Helpers shared by the tests of the tensored Gaussian processes.

#include "linalg/IndexVector.h"
#include "toolbox/exception/Exception.h"

#include <functional>
#include <initializer_list>
#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace testing {

inline linalg::IndexVector idx(std::initializer_list<int64_t> v) {
  linalg::IndexVector r(static_cast<int64_t>(v.size()));
  int64_t i = 0;
  for (int64_t x : v) r[i++] = x;
  return r;
}

// The text of the library exception the call raises, or "no exception".
inline std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const ::qv::toolbox::exception::Exception& e) {
    return e.what();
  }
  return "no exception";
}

}  // namespace testing
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
