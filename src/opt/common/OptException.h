#pragma once
// The optimizer's own exceptions. The family is rooted at qx::opt::Exception, a
// std::runtime_error whose what() is exactly the text it was given; it never derives from
// the library's exception family, so the standard catch clauses of the C interface report
// these as internal errors while the optimizer's solver functions report their text.
// Every class is thrown by value with a plain throw and carries nothing but its text
// (SquashInterrupt also carries a point).

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace qx {
namespace opt {

class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
};

// An option name or value that cannot be used.
struct InvalidOption : Exception {
  using Exception::Exception;
};

// An option used with a value type other than the one it was registered with.
struct InvalidOptionType : Exception {
  InvalidOptionType() : Exception("Invalid option type") {}
  using Exception::Exception;
};

// An attempt to set an option that is not registered.
struct NoSuchOption : Exception {
  using Exception::Exception;
};

// A second registration of an option name.
struct OptionAlreadyRegistered : Exception {
  explicit OptionAlreadyRegistered(const std::string& name) : Exception("Option " + name + " is already registered") {}
};

// A registry lookup of a name that was never registered.
struct OptionIsNotRegistered : Exception {
  explicit OptionIsNotRegistered(const std::string& name) : Exception("Option " + name + " is not registered") {}
};

// A text that names no value of a named enumeration; the text keeps the caller's case.
struct UnknownEnumName : Exception {
  UnknownEnumName(const std::string& enumName, const std::string& text)
      : Exception("Unknown " + enumName + " : " + text) {}
};

// An optimization problem whose definition is unusable.
struct InvalidProblem : Exception {
  using Exception::Exception;
};

// A problem form that a solver does not handle.
struct UnsupportedProblem : Exception {
  using Exception::Exception;
};

// Undefined (NaN or infinite) values in a problem.
struct NaN_Inf_Problem : Exception {
  using Exception::Exception;
};

// A problem found to have no feasible design.
struct InfeasibleProblem : Exception {
  using Exception::Exception;
};

// Ends a step of the calling algorithm when the squash method has found a point: the text
// is the name of the status reached, the point the design to continue from.
class SquashInterrupt : public Exception {
 public:
  // status: the name of the search's OptimizerStatusEnum value; reason: what stopped the
  // calling algorithm, in the words of a run's message (empty where the thrower gives none).
  SquashInterrupt(const std::string& status, std::vector<double> point, std::string reason = std::string())
      : Exception(status), point_(std::move(point)), reason_(std::move(reason)) {}
  const std::vector<double>& point() const { return point_; }
  const std::string& reason() const { return reason_; }

 private:
  std::vector<double> point_;
  std::string reason_;
};

// Raised when the caller asks a computation to stop (a failed or refusing callback). It is
// not an optimizer error: it derives from std::runtime_error only, so that the catch
// tables can tell an interruption from a failure.
class ExternalInterruptionException : public std::runtime_error {
 public:
  explicit ExternalInterruptionException(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace opt
}  // namespace qx
