// Reading the process environment.

#include "toolbox/parallel/Environment.h"

#include "toolbox/exception/Exception.h"

#include <cstdlib>

namespace qv {
namespace toolbox {

std::string Environment::get(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  // A missing variable must be caught before the return, as a std::string cannot be built from
  // null; one set to nothing returns an empty text.
  if (!value) {
    QV_THROW(exception::WrongArgumentException()
             << exception::ErrMessage("There is no environment variable '" + name + "'!"));
  }
  return value;
}

// A variable set to an empty value counts as set.
bool Environment::isSet(const std::string& name) { return std::getenv(name.c_str()) != nullptr; }

}  // namespace toolbox
}  // namespace qv
