/*
 * Builds the exception types from one macro, so they differ only in name, base class and default
 * text. The base decides which handlers catch a type: NonSquareMatrix is also caught as
 * InvalidMatrixDimensions and as WrongDataException, while UnconformedDimensions sits directly
 * under Exception. A helper at the end throws the general wrong-argument exception with a message.
 */
#pragma once
// Exception classes of the linear algebra layer. Each carries its what-text as the
// TagWhat detail; kernels that explain a failure attach a TagMessage as well.

#include "toolbox/exception/Exception.h"

namespace qv {
namespace k4core {
namespace linalg {

// The default constructor uses StandardText and the other two replace it, so Base must accept both
// kinds of string. The struct has no closing semicolon; each use supplies it. standardText() can
// be read without creating an exception.
#define QV_LINALG_EXCEPTION_CLASS(Name, Base, StandardText)              \
  struct Name : Base {                                                   \
    static constexpr const char* standardText() { return StandardText; } \
    Name() : Base(StandardText) {}                                       \
    explicit Name(const char* whatText) : Base(whatText) {}              \
    explicit Name(const std::string& whatText) : Base(whatText) {}       \
  }

QV_LINALG_EXCEPTION_CLASS(UnconformedDimensions, ::qv::toolbox::exception::Exception,
                          "Unconformed operands' dimensions");
QV_LINALG_EXCEPTION_CLASS(InvalidMatrixDimensions, ::qv::toolbox::exception::WrongDataException,
                          "The matrix given has inadmissible dimensions");
QV_LINALG_EXCEPTION_CLASS(NonSquareMatrix, InvalidMatrixDimensions, "The matrix given is not square");
QV_LINALG_EXCEPTION_CLASS(SingularMatrix, ::qv::toolbox::exception::WrongDataException, "The matrix given is singular");
QV_LINALG_EXCEPTION_CLASS(NonSPDMatrix, ::qv::toolbox::exception::WrongDataException,
                          "the matrix given isn't symmetrical positive-definite");
QV_LINALG_EXCEPTION_CLASS(FailedToConverge, ::qv::toolbox::exception::WrongDataException,
                          "The algorithm failed to converge");
QV_LINALG_EXCEPTION_CLASS(EmptyMatrixGiven, ::qv::toolbox::exception::WrongArgumentException,
                          "Empty matrix encountered in the basic algorithms module.");
QV_LINALG_EXCEPTION_CLASS(
    IndexOutOfBounds, ::qv::toolbox::exception::WrongArgumentException,
    "An unexpected algorithmic error occurred in the core algorithms module: index is out of bounds.");

#undef QV_LINALG_EXCEPTION_CLASS

// Throws WrongArgumentException ("Invalid argument is given") with message attached.
[[noreturn]] inline void throwWrongArgument(const std::string& message) {
  // The function is marked noreturn, so callers need no return statement after it, and this
  // statement must never fall through.
  QV_THROW(::qv::toolbox::exception::WrongArgumentException() << ::qv::toolbox::exception::ErrMessage(message));
}

}  // namespace linalg
}  // namespace k4core
}  // namespace qv
