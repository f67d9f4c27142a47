#pragma once
// The exception family of the library. Every failure inside the library travels as one
// of these classes; the exported C functions turn each class into an error code and a
// message (see anvil/qx/CBoundary.h).
//
// Details ride as attached error information of boost::exception, items of
// boost::error_info<Tag, std::string> for the four tags below: the what-text given at
// construction, the caller-facing message, and the name and value concerned. The
// diagnostic text of boost::exception shows them with the raise location.
//
// Every source file of the library includes this header, so it stays light: attaching and
// reading details go through functions defined in Exception.cpp, and std::string is only
// declared here. A file that builds or reads texts includes <string> itself.

#include <boost/throw_exception.hpp>

#include <exception>
#include <iosfwd>

namespace qv {
namespace toolbox {
namespace exception {

// The details an exception of the family can carry.
enum class Detail { What, Message, Name, Value };

struct TagWhat {
  static constexpr Detail detail = Detail::What;
};
struct TagMessage {
  static constexpr Detail detail = Detail::Message;
};
struct TagName {
  static constexpr Detail detail = Detail::Name;
};
struct TagValue {
  static constexpr Detail detail = Detail::Value;
};

// Attaches a detail, replacing one attached before; a null text attaches an empty one.
// Like every attachment to a boost::exception, it is seen by the plain copies of the
// exception too (a copy taken into an exception pointer has details of its own).
void attachDetail(const boost::exception& e, Detail detail, const char* text);
void attachDetail(const boost::exception& e, Detail detail, const std::string& text);

// The attached text of a detail, or nullptr.
const std::string* attachedDetail(const boost::exception& e, Detail detail);
// The attached text of a detail, or an empty text.
std::string attachedDetailOrEmpty(const boost::exception& e, Detail detail);

// One detail to attach, for example ErrMessage("NULL pointer to the K-D tree."), used as
// the right operand of << in the expression that attaches it: it refers to the text it is
// given, which lives until the end of that expression, and cannot be kept or copied.
template <class Tag>
class ErrorText {
 public:
  explicit ErrorText(const char* text) noexcept : chars_(text) {}
  explicit ErrorText(const std::string& text) noexcept : string_(&text) {}
  ErrorText(const ErrorText&) = delete;
  ErrorText& operator=(const ErrorText&) = delete;

  void attachTo(const boost::exception& e) const {
    if (string_) {
      attachDetail(e, Tag::detail, *string_);
    } else {
      attachDetail(e, Tag::detail, chars_);
    }
  }

 private:
  const char* chars_ = nullptr;
  const std::string* string_ = nullptr;
};

using ErrWhat = ErrorText<TagWhat>;
using ErrMessage = ErrorText<TagMessage>;
using ErrName = ErrorText<TagName>;
using ErrValue = ErrorText<TagValue>;

// Attaches a detail and returns the same exception, so that a chain of attachments can be
// raised directly: QV_THROW(WrongDataException() << ErrMessage(text) << ErrName(name)).
template <class E, class Tag>
const E& operator<<(const E& e, ErrorText<Tag>&& text) {
  text.attachTo(e);
  return e;
}

// Returns the attached string of a tag, or nullptr.
template <class Tag>
const std::string* attached(const boost::exception& e) {
  return attachedDetail(e, Tag::detail);
}

// Returns the attached string of a tag, or an empty string.
template <class Tag>
auto attachedOrEmpty(const boost::exception& e) {
  return attachedDetailOrEmpty(e, Tag::detail);
}

struct Exception : virtual std::exception, virtual boost::exception {
  // An empty what-text.
  Exception();
  explicit Exception(const char* whatText);
  explicit Exception(const std::string& whatText);
  // The message when one is attached, else the what-text, else a fixed text.
  const char* what() const noexcept override;
};

struct UserException : Exception {
  UserException() = default;
  explicit UserException(const char* whatText) : Exception(whatText) {}
  explicit UserException(const std::string& whatText) : Exception(whatText) {}
};

#define QV_TOOLBOX_EXCEPTION_CLASS(Name, Base, StandardText)             \
  struct Name : Base {                                                   \
    static constexpr const char* standardText() { return StandardText; } \
    Name() : Base(StandardText) {}                                       \
    explicit Name(const char* whatText) : Base(whatText) {}              \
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
  explicit ImpossibleException(const char* whatText) : Exception(whatText) {}
  explicit ImpossibleException(const std::string& whatText) : Exception(whatText) {}
};

// The next three classes compose their text from the attached details on first use and
// keep it as one more attached item, so that what() can return it; a message attached
// later still comes first.

// An unknown option name or an invalid option value.
struct WrongOptionException : UserException {
  WrongOptionException() : UserException("") {}
  const char* what() const noexcept override;
};

// An enumerator value that has no meaning.
struct UnknownEnumerator : WrongArgumentException {
  UnknownEnumerator() : WrongArgumentException("") {}
  const char* what() const noexcept override;
};

// An operation an object does not implement.
struct NotImplementedException : Exception {
  NotImplementedException() : Exception("") {}
  const char* what() const noexcept override;
};

}  // namespace exception
}  // namespace toolbox
}  // namespace qv

// Raises an exception of the family with the location of the raise site.
#define QV_THROW(ex) ::boost::throw_exception((ex), BOOST_CURRENT_LOCATION)
