#pragma once
// The optimizer's own exceptions. They derive from std::exception only, not from the
// library's exception family, so the standard catch clauses of the C interface report
// them as internal errors while the optimizer's solver functions report their text.

#include <stdexcept>
#include <string>

namespace qx {
namespace opt {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message = std::string()) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

class UnsupportedProblem : public Exception {
 public:
  using Exception::Exception;
};

class InvalidProblem : public Exception {
 public:
  using Exception::Exception;
};

class NaN_Inf_Problem : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace opt
}  // namespace qx
