#pragma once
// The exception family of the library. Every failure inside the library travels as one
// of these classes; the exported C functions turn each class into an error code and a
// message (see anvil/qx/CBoundary.h).
//
// Details ride as attached error information (boost::exception): the what-text given at
// construction, the caller-facing message, and the name and value concerned.

#include <boost/exception/exception.hpp>
#include <boost/exception/error_info.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/exception/info.hpp>
#include <boost/throw_exception.hpp>

#include <exception>
#include <string>

namespace qv {
namespace toolbox {
namespace exception {

struct TagWhat {};
struct TagMessage {};
struct TagName {};
struct TagValue {};

using ErrWhat = boost::error_info<TagWhat, std::string>;
using ErrMessage = boost::error_info<TagMessage, std::string>;
using ErrName = boost::error_info<TagName, std::string>;
using ErrValue = boost::error_info<TagValue, std::string>;

// Returns the attached string of a tag, or nullptr.
template <class Tag>
const std::string* attached(const boost::exception& e) {
  return boost::get_error_info<boost::error_info<Tag, std::string>>(e);
}

// Returns the attached string of a tag, or an empty string.
template <class Tag>
std::string attachedOrEmpty(const boost::exception& e) {
  const std::string* s = attached<Tag>(e);
  return s ? *s : std::string();
}

struct Exception : virtual std::exception, virtual boost::exception {
  Exception() { *this << ErrWhat(std::string()); }
  explicit Exception(const std::string& whatText) { *this << ErrWhat(whatText); }
  // The message when one is attached, else the what-text, else a fixed text.
  const char* what() const noexcept override;
};

struct UserException : Exception {
  UserException() = default;
  explicit UserException(const std::string& whatText) : Exception(whatText) {}
};

#define QV_TOOLBOX_EXCEPTION_CLASS(Name, Base, StandardText)             \
  struct Name : Base {                                                   \
    static constexpr const char* standardText() { return StandardText; } \
    Name() : Base(StandardText) {}                                       \
    explicit Name(const std::string& whatText) : Base(whatText) {}       \
  }

QV_TOOLBOX_EXCEPTION_CLASS(WrongDataException, UserException, "Invalid data is given.");
QV_TOOLBOX_EXCEPTION_CLASS(NanInfDataException, WrongDataException, "Invalid (NaN or Infinite) value encountered.");
QV_TOOLBOX_EXCEPTION_CLASS(InvalidProblem, UserException, "The problem given is ill formulated.");
QV_TOOLBOX_EXCEPTION_CLASS(WrongUsageException, UserException,
                           "The library cannot solve the problem given by the method requested.");
QV_TOOLBOX_EXCEPTION_CLASS(InterruptedException, UserException,
                           "Interrupted by user or an error encountered in the user-provided callback function.");
QV_TOOLBOX_EXCEPTION_CLASS(OutOfMemoryException, UserException, "Out of memory.");
QV_TOOLBOX_EXCEPTION_CLASS(
    WrongLoadedModelFile, UserException,
    "Failed to read model data: binary data are corrupted or model was created in a newer version.");
QV_TOOLBOX_EXCEPTION_CLASS(InapplicableTechniqueException, UserException,
                           "The technique requested is incompatible with the problem given.");
QV_TOOLBOX_EXCEPTION_CLASS(WrongArgumentException, Exception, "Invalid argument is given");
QV_TOOLBOX_EXCEPTION_CLASS(NullPointerException, WrongArgumentException, "NULL pointer is given.");
QV_TOOLBOX_EXCEPTION_CLASS(IOStreamError, Exception, "I/O stream error detected.");
QV_TOOLBOX_EXCEPTION_CLASS(IOStreamReadError, IOStreamError, "Failed to read data from the input stream.");
QV_TOOLBOX_EXCEPTION_CLASS(IOStreamWriteError, IOStreamError, "Failed to write data to the output stream.");
QV_TOOLBOX_EXCEPTION_CLASS(InvalidSignature, IOStreamError,
                           "I/O stream error: invalid data signature (data could be created in a newer version).");
QV_TOOLBOX_EXCEPTION_CLASS(BinaryModeRequired, IOStreamError, "I/O stream must be opened in the binary mode.");
QV_TOOLBOX_EXCEPTION_CLASS(GeneralAlgorithmError, Exception,
                           "An unexpected algorithmic error occurred in the core algorithms module.");
QV_TOOLBOX_EXCEPTION_CLASS(FeatureNotSupported, GeneralAlgorithmError,
                           "An unsupported algorithm feature is requested in the core algorithms module.");

#undef QV_TOOLBOX_EXCEPTION_CLASS

// Raised when internal logic meets a state it cannot reach; no standard text.
struct ImpossibleException : Exception {
  ImpossibleException() = default;
  explicit ImpossibleException(const std::string& whatText) : Exception(whatText) {}
};

// An unknown option name or an invalid option value. The text is composed from the
// attached name, value and what-text on first use and cached.
struct WrongOptionException : UserException {
  WrongOptionException() : UserException(std::string()) {}
  const char* what() const noexcept override;

 private:
  mutable std::string cachedText_;
};

// An enumerator value that has no meaning.
struct UnknownEnumerator : WrongArgumentException {
  UnknownEnumerator() : WrongArgumentException(std::string()) {}
  const char* what() const noexcept override;

 private:
  mutable std::string cachedText_;
};

// An operation an object does not implement.
struct NotImplementedException : Exception {
  NotImplementedException() : Exception(std::string()) {}
  const char* what() const noexcept override;

 private:
  mutable std::string cachedText_;
};

}  // namespace exception
}  // namespace toolbox
}  // namespace qv

// Raises an exception of the family with the location of the raise site.
#define QV_THROW(ex) ::boost::throw_exception((ex), BOOST_CURRENT_LOCATION)
