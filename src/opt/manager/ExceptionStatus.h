#pragma once
// The one table of exception kinds that the manager's and the driver's handlers turn into
// optimizer statuses. classifyCurrentException rethrows the exception being handled and
// names its kind, trying the most specific class first; each handler then maps the kind
// to its own status and text (the texts of the adapter creation, the adapter solve, the
// branches and the driver differ slightly and are kept as they are).

#include "opt/common/Enumerations.h"

#include <string>
#include <vector>

namespace qx::opt {

enum class ExceptionKind {
  SquashInterrupt,
  IntegerValue,
  BoxBoundsViolation,
  SteppedLevelsViolation,
  ExternalInterruption,
  UnsupportedProblem,
  InvalidProblem,
  InfeasibleProblem,
  NaN_Inf_Problem,
  InvalidOption,
  OptimizerException,
  // std::bad_alloc: never turned into a status; the handlers rethrow it, so that running out
  // of memory anywhere in a run reaches the caller as such.
  OutOfMemory,
  StandardException,
  Foreign
};

struct CaughtException {
  ExceptionKind kind = ExceptionKind::Foreign;
  // what() of the exception; empty for a foreign one.
  std::string what;
  // The point a squash interruption carries, and what it says stopped the run.
  std::vector<double> point;
  std::string reason;
};

// INVALID_PROBLEM, INTERNAL_ERROR, INVALID_OPTION, NAN_INF_PROBLEM, UNSUPPORTED_PROBLEM.
inline bool isNotGoodStatus(int status) { return status >= 0 && status <= 10 && ((0x6D0 >> status) & 1); }

// Must be called inside a catch block: names the exception being handled. Never throws.
CaughtException classifyCurrentException() noexcept;

// Must be called inside a catch block: rethrows the exception being handled when it is
// OutOfMemory, and returns otherwise.
inline void rethrowOutOfMemory(const CaughtException& caught) {
  if (caught.kind == ExceptionKind::OutOfMemory) throw;
}

// The text and status the adapter solve and the mixed-integer and branch handlers give a
// kind: "\nFATAL: Unsupported optimization problem: …\n" and the like. The interruption
// gives status 8 and no text (its Warn line is logged apart). finalLineFeed is false only
// for the mixed-integer path, whose catch-all text ends without the line feed.
struct MappedException {
  OptimizerStatusEnum status = INTERNAL_ERROR;
  std::string text;
};
MappedException mapSolveException(const CaughtException& caught, bool finalLineFeed = true);

}  // namespace qx::opt
