/*
 * Wraps a C library stream in a reference-counted object that owns it. openFile calls
 * CFileImpl::open, which normalizes the mode, has openRegular open and check the descriptor, and
 * passes the stream to a new object; a failure on the way becomes a malloc'ed message, which
 * openFile turns into a code of the error holder. Reading and writing methods call beforeRead or
 * beforeWrite first, because C demands a positioning call where an update stream changes between
 * the two. direction_ carries that state from call to call, and seek and setPosition mark it as
 * positioned.
 */
#include "qxmodel/runtime/QXFile.h"

#include "qxmodel/runtime/QXErrors.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <exception>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vex {
namespace qx {
namespace qxfile {

namespace {

// A message from malloc, or null when there is no room for it.
char* formatMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
char* formatMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  // The measuring pass uses up the list it is given, so it gets a copy and args stays fresh for
  // the writing pass. For "Invalid file open mode: rw" it measures 26 characters, and 27 bytes are
  // allocated.
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  char* text = n < 0 ? nullptr : static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
  if (text) std::vsnprintf(text, static_cast<size_t>(n) + 1, format, args);
  va_end(args);
  return text;
}

// Takes over message in either case: the caller's pointer receives it, or it is freed here. A null
// message from a failed allocation passes through both ways.
void setMessage(char** errorText, char* message) {
  if (errorText)
    *errorText = message;
  else
    std::free(message);
}

// Takes the path, the normalized mode and the reason, so a file asked for with "br" is reported
// with "rb".
const char* const kOpenFailed = "Opening \"%s\" in \"%s\" mode has failed:\n    %s";

// What a file that is not a regular file is, for its refusal.
const char* notRegular(mode_t mode) {
  if (S_ISDIR(mode)) return "Not a regular file (a directory).";
  if (S_ISFIFO(mode)) return "Not a regular file (a named pipe).";
  if (S_ISSOCK(mode)) return "Not a regular file (a socket).";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "Not a regular file (a device).";
  return "Not a regular file.";
}

// Opens path as a stream of the normalized mode, refusing whatever is not a regular file.
// The descriptor is opened without blocking, so that a named pipe without a writer is
// refused rather than waited for; the stream then blocks as usual. Null with errno, or
// with *refusal set, on failure.
std::FILE* openRegular(const char* path, const std::string& mode, const char** refusal) {
  *refusal = nullptr;
  const bool plus = mode.find('+') != std::string::npos;
  // Relies on normalizeMode having put the access letter first. "r+b" gives O_RDWR, "ab" gives
  // O_WRONLY with O_CREAT and O_APPEND.
  int flags = plus ? O_RDWR : (mode[0] == 'r' ? O_RDONLY : O_WRONLY);
  // fdopen neither creates nor truncates a file, so the flags have to do here what fopen would do
  // for "w".
  if (mode[0] == 'w') flags |= O_CREAT | O_TRUNC;
  if (mode[0] == 'a') flags |= O_CREAT | O_APPEND;
  const int fd = ::open(path, flags | O_NONBLOCK | O_CLOEXEC, 0666);
  struct stat st;
  if (fd < 0) {
    // A directory opened for writing, or a pipe without a reader, fails before it is seen.
    const int err = errno;
    // This stat only looks for a better explanation; it may overwrite errno, so the reason of the
    // failed open is saved before and put back after.
    if (::stat(path, &st) == 0 && !S_ISREG(st.st_mode)) *refusal = notRegular(st.st_mode);
    errno = err;
    return nullptr;
  }
  // Asks about the open descriptor rather than the path, so the answer belongs to the very file
  // that will be read, even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    *refusal = notRegular(st.st_mode);
    return nullptr;
  }
  const int status = ::fcntl(fd, F_GETFL);
  // Writes the flags back with only O_NONBLOCK removed, so that O_APPEND stays in force.
  if (status == -1 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == -1) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return nullptr;
  }
  // On success the stream owns the descriptor and fclose closes it; on failure it is still ours to
  // close.
  std::FILE* file = ::fdopen(fd, mode.c_str());
  if (!file) {
    const int err = errno;
    ::close(fd);
    errno = err;
  }
  return file;
}

}  // namespace

CFileImpl::CFileImpl(std::FILE* file, int binary, int direction, std::string deletePath)
    : path_(std::move(deletePath)), file_(file), binary_(binary), direction_(direction) {}

// Closing comes first, which also writes out buffered data. An empty path_ means the file is to
// stay.
CFileImpl::~CFileImpl() {
  if (file_) std::fclose(file_);
  if (!path_.empty()) std::remove(path_.c_str());
}

// Sorts the characters into three slots and writes them back in fixed order: "b+r" fills type,
// plus and access in turn and comes out as "r+b". The outputs are assigned only on success.
bool CFileImpl::normalizeMode(const char* mode, std::string& normalized, bool& binary, bool& update) {
  char access = 0, plus = 0, type = 0;
  for (const char* c = mode; *c; ++c) {
    char* slot = nullptr;
    if (*c == 'r' || *c == 'w' || *c == 'a')
      slot = &access;
    else if (*c == '+')
      slot = &plus;
    else if (*c == 'b' || *c == 't')
      slot = &type;
    else
      return false;
    // Repeating a character is harmless, so "rbb" passes, while "rbt" finds the type slot holding
    // 'b' and is refused.
    if (*slot && *slot != *c) return false;
    *slot = *c;
  }
  if (!access) return false;
  normalized.assign(1, access);
  if (plus) normalized += '+';
  if (type == 'b') normalized += 'b';
  binary = type == 'b';
  update = plus != 0;
  return true;
}

int CFileImpl::open(const char* path, const char* mode, short deleteOnClose, IFile** result, char** errorText) {
  // Cleared before any check, so the caller can test or free the message after every outcome.
  if (errorText) *errorText = nullptr;
  if (!result) {
    setMessage(errorText, formatMessage("Invalid pointer %s", "[IFile** ppRes]"));
    return 0;
  }
  *result = nullptr;
  if (!path) {
    setMessage(errorText, formatMessage("Invalid pointer %s", "[_LPCSTR path]"));
    return 0;
  }
  std::string normalized;
  bool binary = false, update = false;
  if (!mode || !*mode || !normalizeMode(mode, normalized, binary, update)) {
    setMessage(errorText, formatMessage("Invalid file open mode: %s", mode ? mode : "<null>"));
    return 0;
  }
  const char* refusal = nullptr;
  std::FILE* file = openRegular(path, normalized, &refusal);
  if (!file) {
    const int err = errno;
    setMessage(errorText, formatMessage(kOpenFailed, path, normalized.c_str(), refusal ? refusal : std::strerror(err)));
    return 0;
  }
  CFileImpl* object = nullptr;
  try {
    // An update stream starts at 3, as if just positioned, so its first read or write needs no
    // extra seek; other streams get 0 and are not tracked.
    object = com_impl::CUnknownCreator<CFileImpl>::make(file, binary ? 1 : 0, update ? 3 : 0,
                                                        deleteOnClose ? std::string(path) : std::string());
  } catch (const std::exception& e) {
    // No object has taken the stream over, so it must be closed here or the descriptor would leak.
    std::fclose(file);
    setMessage(errorText, formatMessage(kOpenFailed, path, normalized.c_str(), e.what()));
    return 0;
  }
  if (!object) {
    std::fclose(file);
    setMessage(errorText, formatMessage(kOpenFailed, path, normalized.c_str(), std::strerror(ENOMEM)));
    return 0;
  }
  *result = static_cast<IDeprecatedFile*>(object);
  return 1;
}

int32_t CFileImpl::nonDelegatingQueryInterface(const PortableGuid& iid, void** out) {
  // IDeprecatedFile extends IFile, so one pointer serves both interfaces.
  if (iid == IID_IFile || iid == IID_IDeprecatedFile) return answer(static_cast<IDeprecatedFile*>(this), out);
  return CUnknown::nonDelegatingQueryInterface(iid, out);
}

void CFileImpl::beforeRead() {
  if (direction_ == 0) return;
  // After a write, the seek by zero pushes out the buffered bytes and allows reading without
  // moving the position. States 1 and 3 need no seek.
  if (direction_ == 2) std::fseek(file_, 0, SEEK_CUR);
  direction_ = 1;
}

void CFileImpl::beforeWrite() {
  if (direction_ == 0) return;
  // Reading two bytes of "abcdef" may have buffered all six; the seek brings the real position
  // back to 2, so that the write lands there.
  if (direction_ == 1) std::fseek(file_, 0, SEEK_CUR);
  direction_ = 2;
}

void CFileImpl::clearError() { std::clearerr(file_); }
int32_t CFileImpl::isEof() { return std::feof(file_); }
int32_t CFileImpl::error() { return std::ferror(file_); }
int32_t CFileImpl::flush() { return std::fflush(file_); }

int32_t CFileImpl::getPosition(uint64_t* position) {
  if (!position) return kInvalidArgument;
  const off_t at = ::ftello(file_);
  if (at < 0) return errno ? errno : kBadStream;
  *position = static_cast<uint64_t>(at);
  return 0;
}

int32_t CFileImpl::setPosition(const uint64_t* position) {
  if (!position) return kInvalidArgument;
  // A larger value would turn negative in the signed off_t.
  if (*position > static_cast<uint64_t>(INT64_MAX)) return kInvalidArgument;
  if (direction_ == 1 || direction_ == 2) direction_ = 3;
  return ::fseeko(file_, static_cast<off_t>(*position), SEEK_SET);
}

int32_t CFileImpl::read(void* buffer, int32_t size, int32_t count) {
  if (!buffer || size <= 0 || count <= 0) return 0;
  beforeRead();
  // Counts whole items, not bytes: with 5 bytes left, size 2 and count 4 give 2.
  return static_cast<int32_t>(std::fread(buffer, static_cast<size_t>(size), static_cast<size_t>(count), file_));
}

int32_t CFileImpl::write(const void* data, int32_t size, int32_t count) {
  if (!data || size <= 0 || count <= 0) return 0;
  beforeWrite();
  return static_cast<int32_t>(std::fwrite(data, static_cast<size_t>(size), static_cast<size_t>(count), file_));
}

int32_t CFileImpl::seek(int32_t offset, int32_t origin) {
  if (direction_ == 1 || direction_ == 2) direction_ = 3;
  // The offset is a 32-bit value, so an absolute position from 2 GiB upward is reached through
  // setPosition.
  const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
  if (whence < 0) return kInvalidArgument;
  return ::fseeko(file_, static_cast<off_t>(offset), whence);
}

int32_t CFileImpl::tell() {
  const off_t at = ::ftello(file_);
  // Position 2147483648 already yields -1 here, while getPosition can still report it.
  if (at < 0 || at > INT32_MAX) return -1;
  return static_cast<int32_t>(at);
}

int32_t CFileImpl::isBinary() { return binary_; }

int32_t CFileImpl::printf(const char* format, ...) {
  if (!format) return -1;
  beforeWrite();
  va_list args;
  va_start(args, format);
  const int n = std::vfprintf(file_, format, args);
  va_end(args);
  return n;
}

int32_t CFileImpl::scanf(const char* format, ...) {
  if (!format) return -1;
  beforeRead();
  va_list args;
  va_start(args, format);
  const int n = std::vfscanf(file_, format, args);
  va_end(args);
  return n;
}

// C allows this only before any other operation on the stream, and a buffer passed in must live
// until the stream is closed.
int32_t CFileImpl::setvbuf(char* buffer, int32_t mode, size_t size) { return std::setvbuf(file_, buffer, mode, size); }

char* CFileImpl::gets(char* buffer, int32_t size) {
  if (!buffer || size < 0) return nullptr;
  beforeRead();
  return std::fgets(buffer, size, file_);
}

int32_t CFileImpl::puts(const char* text) {
  if (!text) return -1;
  beforeWrite();
  return std::fputs(text, file_);
}

int openFile(const char* path, const char* mode, IFile** result) {
  char* message = nullptr;
  // open returns 1 for success, whereas this function returns 0. A failure without a message means
  // there was no memory for one, hence -1.
  if (CFileImpl::open(path, mode, 0, result, &message)) return 0;
  if (!message) return -1;
  // Passing the message as an argument keeps a percent sign in the path from being read as a
  // format.
  const int code = qxerrors::registerError("%s", message);
  std::free(message);
  return code;
}

}  // namespace qxfile
}  // namespace qx
}  // namespace vex
