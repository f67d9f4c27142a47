// The exported functions that write a model's source code: into a caller's buffer, into
// a file (replaced only when the whole text was written) or file by file into a caller's
// callback.

#include "anvil/QXApprox.h"
#include "anvil/approx/export/ExportProjects.h"
#include "anvil/approx/export/ModelExport.h"
#include "anvil/approx/model/ModelCFrame.h"
#include "anvil/approx/model/QXApproxModelImpl.h"
#include "toolbox/exception/Exception.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace qx = qv::k4core::qx;
namespace ex = qv::toolbox::exception;
using qv::k4core::qxapprox::modelCall;

namespace {

constexpr uint64_t kNoSizeLimit = std::numeric_limits<uint64_t>::max();

// Whether the text is well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF).
bool validUtf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t extra;
    uint32_t code;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1, code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2, code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3, code = c & 0x07;
    } else {
      return false;
    }
    if (i + extra >= s.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const unsigned char t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      code = (code << 6) | (t & 0x3F);
    }
    if ((extra == 2 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
        (extra == 3 && (code < 0x10000 || code > 0x10FFFF)))
      return false;
    i += extra + 1;
  }
  return true;
}

// The permission bits a newly created file gets from the process's file mode mask.
mode_t newFileMode() {
  mode_t mask = 022;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.compare(0, 6, "Umask:") == 0) mask = static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
  return 0666 & ~mask;
}

// The output file. A regular file (or a new one) is written as a temporary file beside
// it that replaces it only when committed and is removed otherwise; anything else that
// exists under the name (a device, a pipe) is written directly and never replaced.
class ReplacingFile {
 public:
  explicit ReplacingFile(const std::string& target) : target_(target) {
    struct stat existing;
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) {
      file_ = std::fopen(target.c_str(), "wb");
      if (!file_) openFailure();
      return;
    }
    std::string pattern = target + ".XXXXXX";
    const int fd = mkstemp(&pattern[0]);
    if (fd < 0) openFailure();
    path_ = pattern;
    file_ = fdopen(fd, "wb");
    if (!file_ || fchmod(fd, exists ? (existing.st_mode & 07777) : newFileMode()) != 0) {
      if (file_)
        std::fclose(file_);
      else
        ::close(fd);
      file_ = nullptr;
      ::unlink(path_.c_str());
      openFailure();
    }
  }
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;
  ~ReplacingFile() {
    if (file_) std::fclose(file_);
    if (!committed_ && !path_.empty()) ::unlink(path_.c_str());
  }

  void write(const std::string& text) {
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), file_) != text.size())
      QV_THROW(ex::IOStreamWriteError());
  }

  void commit() {
    bool written = std::fflush(file_) == 0;
    if (!path_.empty()) written = written && fsync(fileno(file_)) == 0;
    written = std::fclose(file_) == 0 && written;
    file_ = nullptr;
    if (!written) QV_THROW(ex::IOStreamWriteError());
    if (!path_.empty() && std::rename(path_.c_str(), target_.c_str()) != 0) openFailure();
    committed_ = true;
  }

 private:
  [[noreturn]] void openFailure() const {
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Failed to open file " + target_ + " for writing"));
  }

  std::string target_;
  std::string path_;  // the temporary file; empty when writing the target directly
  FILE* file_ = nullptr;
  bool committed_ = false;
};

// The whole exported text, written into memory.
std::string exportText(const QXApproxModelImpl& model, QXApproxExportedFormat format, const char* functionName,
                       const char* description, ExportWarningCallback warning) {
  auto stream = std::make_shared<std::ostringstream>();
  stream->exceptions(std::ios::badbit | std::ios::failbit);
  qx::SingleFileProject project(stream);
  qx::exportModel(model, format, functionName, description, project, kNoSizeLimit, warning);
  return stream->str();
}

const char* extensionOf(QXApproxExportedFormat format) {
  switch (format) {
    case QXApproxExportedFormatOctave:
      return ".m";
    case QXApproxExportedFormatC99Header:
      return ".h";
    case QXApproxExportedFormatCSharpSource:
      return ".cs";
    default:
      return ".c";
  }
}

}  // namespace

QX_API short QXApproxModelExportTo(const QXApproxModelImpl* model, QXApproxExportedFormat format,
                                   const char* functionName, const char* description, char* buffer, size_t* size,
                                   ExportWarningCallback warning, QXErrorDescriptionImpl** error) {
  if (!model || !size) return qx::wrongUsage<short>(error, 0);
  const size_t capacity = *size;
  *size = 0;
  return modelCall(error, [&] {
    const std::string text = exportText(*model, format, functionName, description, warning);
    if (!buffer) {
      *size = text.size() + 1;
      return;
    }
    if (capacity < text.size() + 1) QV_THROW(ex::IOStreamWriteError());
    std::memcpy(buffer, text.data(), text.size());
    std::memset(buffer + text.size(), 0, capacity - text.size());
    *size = text.size();
  });
}

QX_API short QXApproxModelExportToFile(const QXApproxModelImpl* model, QXApproxExportedFormat format,
                                       const char* functionName, const char* description, const char* fileName,
                                       ExportWarningCallback warning, QXErrorDescriptionImpl** error) {
  if (!model || !fileName || !*fileName) return qx::wrongUsage<short>(error, 0);
  return modelCall(error, [&] {
    const std::string name = fileName;
    if (!validUtf8(name))
      QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Failed to decode UTF-8 string: " + name));
    // The text is made first: a failed export never touches the file system.
    const std::string text = exportText(*model, format, functionName, description, warning);
    ReplacingFile file(name);
    file.write(text);
    file.commit();
  });
}

QX_API short QXApproxModelExportToMultipleFiles(const QXApproxModelImpl* model, QXApproxExportedFormat format,
                                                const char* baseFileName, const char* functionName,
                                                const char* description, MultifileExportFileCallback fileCallback,
                                                uint64_t fileSizeLimit, ExportWarningCallback warning,
                                                QXErrorDescriptionImpl** error) {
  if (!model || !fileCallback || !baseFileName) return qx::wrongUsage<short>(error, 0);
  return modelCall(error, [&] {
    const std::string base = baseFileName;
    const std::string extension = extensionOf(format);
    const qx::FileSink sink = [&](uint64_t id, const std::string& text, const std::string& name) {
      return fileCallback(qx::deliveredFileName(base, id, name, extension).c_str(), text.c_str()) != 0;
    };
    qx::multifileCodeExport(
        [&](qv::k4core::model::MultifileProject& project) {
          qx::exportModel(*model, format, functionName, description, project, fileSizeLimit, warning);
        },
        sink);
  });
}
