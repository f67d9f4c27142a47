/*
 * Turns C++ failures into what a C caller can receive: a code with a message, a solver status with
 * a text, or a last-error text. The translators rethrow the exception being handled and let the
 * order of their catch clauses pick the result, so they must run inside a catch block. The
 * remaining helpers carry results across the boundary: they store descriptions through
 * out-parameters, copy texts into caller memory, and collect the first error of parallel chunks
 * through atomics.
 */
#include "anvil/qx/CBoundary.h"

#include "toolbox/exception/Exception.h"

#include <cstring>
#include <exception>
#include <new>
#include <string>

namespace qv {
namespace k4core {
namespace qx {

namespace ex = qv::toolbox::exception;

namespace {

// The code is set before the message is copied, so a failed copy loses the text but not the code.
ErrorReport report(short code, const char* message) noexcept {
  ErrorReport r;
  r.code = code;
  try {
    r.message = message;
  } catch (...) {
  }
  return r;
}

// A failure from outside the family (the standard library, the optimizer classes) keeps
// its text after a fixed head, so that the caller learns the cause.
ErrorReport foreignReport(const std::exception& e) noexcept {
  const char* what = e.what();
  // A null or empty text would leave the head ending in a bare colon, so the short form is used
  // instead.
  if (!what || !*what) return report(kCodeInternal, "Internal error.");
  ErrorReport r = report(kCodeInternal, "Internal error: ");
  try {
    r.message += what;
  } catch (...) {
    // A failed append leaves the head unchanged; this drops its dangling colon. The new text has
    // 15 characters against the head's 16, so it fits the storage the head already took.
    r.message = "Internal error.";
  }
  return r;
}

}  // namespace

ErrorReport translateCurrentException() noexcept {
  // The order matters: derived classes whose code differs from their base come first.
  try {
    // Rethrows the current exception so that the clauses below can select by its type. With no
    // exception being handled, this statement ends the program through std::terminate.
    throw;
  } catch (const ex::InvalidProblem& e) {
    return report(kCodeWrongData, e.what());
  } catch (const ex::WrongOptionException& e) {
    return report(kCodeWrongOption, e.what());
  } catch (const ex::NanInfDataException& e) {
    return report(kCodeNanInf, e.what());
  } catch (const ex::WrongDataException& e) {
    return report(kCodeWrongData, e.what());
  } catch (const ex::IOStreamError& e) {
    return report(kCodeWrongData, e.what());
  } catch (const ex::WrongLoadedModelFile& e) {
    return report(kCodeWrongData, e.what());
  } catch (const ex::WrongArgumentException& e) {
    return report(kCodeWrongUsage, e.what());
  } catch (const ex::WrongUsageException& e) {
    return report(kCodeWrongUsage, e.what());
  } catch (const ex::InterruptedException& e) {
    return report(kCodeInterrupted, e.what());
  } catch (const ex::OutOfMemoryException& e) {
    return report(kCodeOutOfMemory, e.what());
  } catch (const ex::NotImplementedException& e) {
    return report(kCodeNotImplemented, e.what());
  } catch (const ex::FeatureNotSupported& e) {
    return report(kCodeNotImplemented, e.what());
  } catch (const ex::InapplicableTechniqueException& e) {
    return report(kCodeInapplicableTechnique, e.what());
  } catch (const ex::Exception& e) {
    // Classes of the family without an earlier clause, such as UserException, end here: code 5
    // with their own text and no "Internal error: " head.
    return report(kCodeInternal, e.what());
  } catch (const std::bad_alloc&) {
    // Must stay ahead of std::exception, its base, which would otherwise report code 5. The fixed
    // text replaces what(), whose wording depends on the standard library.
    return report(kCodeOutOfMemory, "Out of memory.");
  } catch (const std::exception& e) {
    return foreignReport(e);
  } catch (...) {
    return report(kCodeInternal, "Internal error.");
  }
}

void storeError(QXErrorDescriptionImpl** error, short code, const std::string& message) noexcept {
  if (!error) return;
  // The non-throwing form matters because this often runs while another failure is being reported;
  // on exhaustion the caller gets null and has just the function's failure value.
  QXErrorDescriptionImpl* d = new (std::nothrow) QXErrorDescriptionImpl;
  if (d) {
    d->code = code;
    try {
      d->message = message;
    } catch (...) {
    }
  }
  *error = d;
}

void storeError(QXErrorDescriptionImpl** error, const ErrorReport& r) noexcept { storeError(error, r.code, r.message); }

void requireGradientOrder(int32_t order) {
  if (order != 0 && order != 1)
    QV_THROW(toolbox::exception::WrongArgumentException("Invalid argument is given")
             << toolbox::exception::ErrMessage("Invalid or unsupported gradient matrix order is given."));
}

std::string nullArgumentText(const char* function, const char* argument) {
  return std::string(function) + "() error: NULL pointer to the " + argument + " argument given.";
}

SolverStatusReport translateSolverException(SolverClauses clauses) noexcept {
  SolverStatusReport r{5, std::string()};
  // Writes the status first, so a text that cannot be copied still leaves the right status.
  auto set = [&r](short status, const char* text) noexcept {
    r.status = status;
    try {
      r.text = text;
    } catch (...) {
    }
  };
  using C = SolverClauses;
  // The flags nest: technique implies named, named implies option, and option implies standard.
  // With ProblemOptionUsage, for example, technique is false and standard true, so an
  // InapplicableTechniqueException gives 5 with its own text instead of 11.
  const bool named = clauses == C::All || clauses == C::AllButUserException || clauses == C::ProblemOptionUsage;
  const bool technique = clauses == C::All || clauses == C::AllButUserException;
  const bool option = named || clauses == C::OptionOnly;
  const bool library = option;
  const bool standard = clauses != C::CatchAllOnly;
  try {
    throw;
  } catch (const ex::InvalidProblem& e) {
    if (named)
      set(3, e.what());
    else if (library)
      set(5, e.what());
    else if (standard)
      set(5, e.what());
    else
      set(5, "Unknown fatal error caught!");
  } catch (const ex::InapplicableTechniqueException& e) {
    if (technique)
      set(11, e.what());
    else if (standard)
      set(5, e.what());
    else
      set(5, "Unknown fatal error caught!");
  } catch (const ex::WrongOptionException& e) {
    if (option)
      set(6, e.what());
    else if (standard)
      set(5, e.what());
    else
      set(5, "Unknown fatal error caught!");
  } catch (const ex::WrongUsageException& e) {
    if (named)
      set(10, e.what());
    else if (standard)
      set(5, e.what());
    else
      set(5, "Unknown fatal error caught!");
  } catch (const ex::UserException& e) {
    // This base also catches derived classes without a clause above, such as InterruptedException
    // and WrongDataException: 10 under All, 5 under the other sets.
    if (clauses == C::All)
      set(10, e.what());
    else if (standard)
      set(5, e.what());
    else
      set(5, "Unknown fatal error caught!");
  } catch (const std::bad_alloc&) {
    if (standard)
      set(12, "Out-of-memory error occurred!");
    else
      set(5, "Unknown fatal error caught!");
  } catch (const std::exception& e) {
    if (standard)
      set(5, e.what());
    else
      set(5, "Unknown fatal error caught!");
  } catch (...) {
    set(5, "Unknown fatal error caught!");
  }
  return r;
}

SolverStatusReport translateSolverException(bool userExceptionIsUsage) noexcept {
  return translateSolverException(userExceptionIsUsage ? SolverClauses::All : SolverClauses::AllButUserException);
}

std::string loaderFailureText() {
  try {
    throw;
  } catch (const ex::WrongLoadedModelFile&) {
    // The exception's own text is dropped in favour of this fixed one; other standard exceptions
    // keep theirs unchanged.
    return "Failed to load model: can be an incompatible model type, corrupt model file, or the file is not a "
           "saved model.";
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Failed to load model: no particular reason is given.";
  }
}

short copyOutText(const std::string& text, char* buffer, std::size_t* size) noexcept {
  if (!size) return 0;
  const std::size_t needed = text.size() + 1;
  // The caller's capacity has to be read before the same variable receives the needed size.
  const std::size_t passed = *size;
  *size = needed;
  // A short buffer is not a failure: for "abcde" and a passed size of 0 the caller gets 1 and size
  // 6, and can call again with enough room. Hence 1 alone does not prove that the text was copied.
  if (passed < needed) return 1;
  if (!buffer) return 0;
  std::memcpy(buffer, text.c_str(), needed);
  return 1;
}

char* copyOutByAllocator(const std::string& text, QXAllocator allocator) {
  if (!allocator) {
    QV_THROW(ex::NullPointerException() << ex::ErrMessage("NULL pointer to memory allocator is given."));
  }
  const std::size_t needed = text.size() + 1;
  char* block = static_cast<char*>(allocator(needed));
  if (!block) {
    QV_THROW(ex::OutOfMemoryException() << ex::ErrMessage("Failed to allocate " + std::to_string(needed) + " bytes"));
  }
  // The count includes the terminator. The block now belongs to the caller, who releases it by the
  // means that match the allocator.
  std::memcpy(block, text.c_str(), needed);
  return block;
}

// Frees a description that finish() never handed over; after finish() the slot is null and the
// delete does nothing.
FirstErrorSlot::~FirstErrorSlot() { delete slot_.load(); }

void FirstErrorSlot::offer(QXErrorDescriptionImpl* description) noexcept {
  // Comes before the null test so that a chunk whose description could not be allocated still
  // counts as failed.
  result_.exchange(0);
  if (!description) return;
  QXErrorDescriptionImpl* expected = nullptr;
  // The slot changes from null just once while chunks are offering, so one thread wins without a
  // lock and each loser frees its own description.
  if (!slot_.compare_exchange_strong(expected, description)) delete description;
}

short FirstErrorSlot::finish(QXErrorDescriptionImpl** error) noexcept {
  // Emptying the slot moves ownership out, so the destructor cannot free what the caller holds.
  // Call this after the chunks have ended: a later offer would miss both the result and the
  // out-parameter.
  QXErrorDescriptionImpl* kept = slot_.exchange(nullptr);
  if (error) {
    *error = kept;
  } else {
    delete kept;
  }
  return result_.load();
}

}  // namespace qx
}  // namespace k4core
}  // namespace qv
