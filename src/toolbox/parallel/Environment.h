#pragma once
// Reading the process environment.

#include <string>

namespace qv {
namespace toolbox {

class Environment {
 public:
  // The variable's value; a missing variable throws WrongArgumentException.
  static std::string get(const std::string& name);
  static bool isSet(const std::string& name);
};

}  // namespace toolbox
}  // namespace qv
