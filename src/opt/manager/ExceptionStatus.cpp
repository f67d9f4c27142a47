/*
 * Turns whatever exception a handler has just caught into a plain value, and that value into an
 * optimizer status with its message. A handler first calls classifyCurrentException, then passes
 * the result to rethrowOutOfMemory, and may then use mapSolveException or its own table. Since the
 * result holds copies of the texts and the point, it stays usable after the exception object is
 * gone.
 */
#include "opt/manager/ExceptionStatus.h"

#include "opt/common/OptException.h"
#include "opt/problem/CacheExceptions.h"

#include <exception>
#include <new>

namespace qx::opt {

CaughtException classifyCurrentException() noexcept {
  CaughtException out;
  try {
    // Throws the current exception again so that the handlers below can sort it by type. Without
    // an exception in flight this statement ends the program.
    throw;
  } catch (const SquashInterrupt& e) {
    out = {ExceptionKind::SquashInterrupt, e.what(), e.point(), e.reason()};
  } catch (const IntegerValueException& e) {
    out = {ExceptionKind::IntegerValue, e.what(), {}, {}};
  } catch (const BoxBoundsViolationException& e) {
    out = {ExceptionKind::BoxBoundsViolation, e.what(), {}, {}};
  } catch (const SteppedLevelsViolationException& e) {
    out = {ExceptionKind::SteppedLevelsViolation, e.what(), {}, {}};
  } catch (const ExternalInterruptionException& e) {
    out = {ExceptionKind::ExternalInterruption, e.what(), {}, {}};
  } catch (const UnsupportedProblem& e) {
    out = {ExceptionKind::UnsupportedProblem, e.what(), {}, {}};
  } catch (const InvalidProblem& e) {
    out = {ExceptionKind::InvalidProblem, e.what(), {}, {}};
  } catch (const InfeasibleProblem& e) {
    out = {ExceptionKind::InfeasibleProblem, e.what(), {}, {}};
  } catch (const NaN_Inf_Problem& e) {
    out = {ExceptionKind::NaN_Inf_Problem, e.what(), {}, {}};
  } catch (const InvalidOption& e) {
    out = {ExceptionKind::InvalidOption, e.what(), {}, {}};
  } catch (const Exception& e) {
    // The first matching handler wins, so a handler for a derived class placed below its base
    // would not be reached.
    out = {ExceptionKind::OptimizerException, e.what(), {}, {}};
  } catch (const std::bad_alloc& e) {
    // std::bad_alloc derives from std::exception; listed after it, memory exhaustion would be
    // classified as StandardException and rethrowOutOfMemory would let it pass.
    out = {ExceptionKind::OutOfMemory, e.what(), {}, {}};
  } catch (const std::exception& e) {
    out = {ExceptionKind::StandardException, e.what(), {}, {}};
  } catch (...) {
    // An exception of unknown type offers no text, so what, point and reason stay empty.
    out.kind = ExceptionKind::Foreign;
  }
  return out;
}

// The switch has no default, which lets a compiler warn when a new kind is not handled here.
MappedException mapSolveException(const CaughtException& c, bool finalLineFeed) {
  switch (c.kind) {
    case ExceptionKind::UnsupportedProblem:
      return {UNSUPPORTED_PROBLEM, "\nFATAL: Unsupported optimization problem: " + c.what + "\n"};
    case ExceptionKind::InvalidProblem:
      return {INVALID_PROBLEM, "\nFATAL: Invalid optimization problem: " + c.what + "\n"};
    case ExceptionKind::NaN_Inf_Problem:
      return {NAN_INF_PROBLEM, "\nSevere NaN/Inf numerical issues detected: " + c.what + "\n"};
    case ExceptionKind::InvalidOption:
      return {INVALID_OPTION, "\nFATAL: Invalid optimization option: " + c.what + "\n"};
    case ExceptionKind::ExternalInterruption:
      return {USER_TERMINATED, ""};
    case ExceptionKind::Foreign:
      return {INTERNAL_ERROR,
              finalLineFeed ? "\nFATAL: UNHANDED UNKNOWN exception\n" : "\nFATAL: UNHANDED UNKNOWN exception"};
    // OptimizationManager::solve rethrows OutOfMemory before it asks for a mapping, so the kind
    // does not reach this case from there.
    case ExceptionKind::OutOfMemory:
    case ExceptionKind::StandardException:
    case ExceptionKind::IntegerValue:
    case ExceptionKind::BoxBoundsViolation:
    case ExceptionKind::SteppedLevelsViolation:
      return {INTERNAL_ERROR, "\nFATAL: UNKNOWN internal error: " + c.what + "\n"};
    // solve deals with a squash interruption itself, since that carries a status and a point; here
    // it would get the general text below.
    case ExceptionKind::SquashInterrupt:
    case ExceptionKind::InfeasibleProblem:
    case ExceptionKind::OptimizerException:
      break;
  }
  return {INTERNAL_ERROR, "\nFATAL: Internal error: " + c.what + "\n"};
}

}  // namespace qx::opt
