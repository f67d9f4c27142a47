#pragma once
// The frames of the exported C functions. No exception leaves an exported function:
// each runs its work inside one of these frames, which turn whatever escapes into the
// function's failure value and, where the function has one, an error report.

#include "anvil/qx/QXErrorDescriptionImpl.h"

#include <atomic>
#include <cstddef>
#include <new>
#include <string>
#include <utility>

namespace qv {
namespace k4core {
namespace qx {

// Error codes of the C interface.
enum ErrorCode : short {
  kCodeWrongData = 3,
  kCodeNanInf = 4,
  kCodeInternal = 5,
  kCodeWrongOption = 6,
  kCodeInterrupted = 7,
  kCodeWrongUsage = 10,
  kCodeOutOfMemory = 12,
  kCodeNotImplemented = 13,
  kCodeInapplicableTechnique = 14,
};

struct ErrorReport {
  short code = kCodeInternal;
  std::string message;
};

// Translates the exception being handled (call only inside a catch block) into the code
// and the message of the standard catch clauses: each class of the family its own code
// and what(), std::bad_alloc 12 "Out of memory.", any other std::exception 5 with
// "Internal error: " and its what() (its cause, for example the text of a
// std::system_error), anything else or a std::exception without text 5 "Internal
// error.". Never throws; when even the message cannot be copied the report keeps its code
// and an empty message.
ErrorReport translateCurrentException() noexcept;

// Stores a new description through the out-parameter when it is not null. Never throws:
// when the description cannot be allocated the out-parameter receives null.
void storeError(QXErrorDescriptionImpl** error, short code, const std::string& message) noexcept;
void storeError(QXErrorDescriptionImpl** error, const ErrorReport& report) noexcept;

// Reports a null handle or pointer argument without raising: code 10, "Wrong usage.".
template <class R>
R wrongUsage(QXErrorDescriptionImpl** error, R failure) noexcept {
  storeError(error, kCodeWrongUsage, "Wrong usage.");
  return failure;
}

// The standard frame: runs the work, stores null through the out-parameter on success
// and a new description on failure (only when the out-parameter is not null).
template <class R, class F>
R standardFrame(QXErrorDescriptionImpl** error, R failure, F&& work) noexcept {
  try {
    R result = std::forward<F>(work)();
    if (error) *error = nullptr;
    return result;
  } catch (...) {
    if (error) storeError(error, translateCurrentException());
    return failure;
  }
}

// The catch-all frame: any exception gives the failure value; nothing is reported.
template <class R, class F>
R catchAllFrame(R failure, F&& work) noexcept {
  try {
    return std::forward<F>(work)();
  } catch (...) {
    return failure;
  }
}

// The frame of objects that keep their last error as a text: the text becomes
// "<function>() error: <what>." for a std::exception and
// "<function>() error: internal error." for anything else; the result is 0.
template <class F>
short objectLastErrorFrame(const char* function, std::string& lastError, F&& work) noexcept {
  try {
    return std::forward<F>(work)();
  } catch (const std::exception& e) {
    try {
      lastError = std::string(function) + "() error: " + e.what() + ".";
    } catch (...) {
    }
  } catch (...) {
    try {
      lastError = std::string(function) + "() error: internal error.";
    } catch (...) {
    }
  }
  return 0;
}

// The layout of a gradient matrix: 0 one row per output, 1 one row per input. Any other
// value raises WrongArgumentException (code 10) "Invalid or unsupported gradient matrix
// order is given.".
void requireGradientOrder(int32_t order);

// The text of a missing argument in the object-last-error family.
std::string nullArgumentText(const char* function, const char* argument);

// The frame of the optimizer's solver functions. The solver records a status and a text
// through its error setter, solver.setError(short status, const std::string& text).
// Each export has one set of catch clauses, tried in this order: InvalidProblem 3,
// InapplicableTechniqueException 11, WrongOptionException 6, WrongUsageException 10,
// UserException 10, Exception 5, std::bad_alloc 12 "Out-of-memory error occurred!",
// std::exception 5, anything else 5 "Unknown fatal error caught!". A class without a
// clause of its own in the set falls to the next general clause the set has.
enum class SolverClauses {
  All,                  // every clause
  AllButUserException,  // every clause but UserException
  ProblemOptionUsage,   // InvalidProblem, WrongOption, WrongUsage, Exception and the general ones
  OptionOnly,           // WrongOption, Exception and the general ones
  StandardOnly,         // std::bad_alloc, std::exception, anything else
  CatchAllOnly,         // anything else
};
struct SolverStatusReport {
  short status;
  std::string text;
};
SolverStatusReport translateSolverException(SolverClauses clauses) noexcept;
// userExceptionIsUsage: All, otherwise AllButUserException.
SolverStatusReport translateSolverException(bool userExceptionIsUsage) noexcept;

template <class Solver, class F>
short solverFrame(Solver& solver, SolverClauses clauses, F&& work) noexcept {
  try {
    return std::forward<F>(work)();
  } catch (...) {
    SolverStatusReport r = translateSolverException(clauses);
    try {
      solver.setError(r.status, r.text);
    } catch (...) {
    }
    return 0;
  }
}

template <class Solver, class F>
short solverFrame(Solver& solver, bool userExceptionIsUsage, F&& work) noexcept {
  return solverFrame(solver, userExceptionIsUsage ? SolverClauses::All : SolverClauses::AllButUserException,
                     std::forward<F>(work));
}

// The last-error text of the exception being handled, for the model loaders.
std::string loaderFailureText();

// The loading step of the model loaders: status 0 on success, 1 on failure with the
// last-error text of the failure.
template <class F>
bool loaderFrame(int& status, std::string& lastError, F&& work) noexcept {
  try {
    std::forward<F>(work)();
    status = 0;
    return true;
  } catch (...) {
    status = 1;
    try {
      lastError = loaderFailureText();
    } catch (...) {
    }
    return false;
  }
}

// Copies a text out to a caller's buffer. The size needed (length plus one) is stored
// through size; the text is copied only when the size passed was large enough and the
// buffer is not null. Returns 0 for a null size pointer or a null buffer with a large
// enough size, 1 otherwise.
short copyOutText(const std::string& text, char* buffer, std::size_t* size) noexcept;

// Copies a text into a block obtained from a caller's allocator (length plus one bytes).
// A null allocator raises NullPointerException; an allocator returning null raises
// OutOfMemoryException.
using QXAllocator = void* (*)(std::size_t);
char* copyOutByAllocator(const std::string& text, QXAllocator allocator);

// The shared error slot of the parallel batch functions: the first description offered
// stays; every later one is freed. A failure also clears the shared result flag.
class FirstErrorSlot {
 public:
  FirstErrorSlot() = default;
  FirstErrorSlot(const FirstErrorSlot&) = delete;
  FirstErrorSlot& operator=(const FirstErrorSlot&) = delete;
  ~FirstErrorSlot();

  // Records the failure of one chunk; takes ownership of description (may be null).
  void offer(QXErrorDescriptionImpl* description) noexcept;
  // Hands the kept description to the caller's out-parameter (freed when that is null)
  // and returns the result flag: 1 when no chunk failed, 0 otherwise.
  short finish(QXErrorDescriptionImpl** error) noexcept;

 private:
  std::atomic<short> result_{1};
  std::atomic<QXErrorDescriptionImpl*> slot_{nullptr};
};

}  // namespace qx
}  // namespace k4core
}  // namespace qv
