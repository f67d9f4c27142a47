/*
 * Checks text for well-formed UTF-8 and writes files so that a regular target keeps its old
 * content until the new text is complete. The constructor picks the route, and an empty path_
 * tells commit and the destructor that the target is written directly. Text passes through write,
 * then commit flushes, closes and renames. commit gives up file_, so neither write nor commit may
 * follow it.
 */
#include "anvil/approx/export/ExportFiles.h"

#include "toolbox/exception/Exception.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {
namespace k4core {
namespace qx {

namespace ex = qv::toolbox::exception;

namespace {

// The permission bits a newly created file gets from the process's file mode mask.
mode_t newFileMode() {
  // Stays 022, giving mode 0644, when no Umask line can be read. The umask() call could report the
  // mask only by changing it for the whole process.
  mode_t mask = 022;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.compare(0, 6, "Umask:") == 0) mask = static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
  return 0666 & ~mask;
}

}  // namespace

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
    // The lead byte alone cannot rule these out: E0 80 80 decodes to 0, ED A0 80 to the surrogate
    // 0xD800 and F4 90 80 80 to 0x110000. Two-byte forms need no check, since leads from C2 up
    // give at least 0x80.
    if ((extra == 2 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
        (extra == 3 && (code < 0x10000 || code > 0x10FFFF)))
      return false;
    i += extra + 1;
  }
  return true;
}

ReplacingFile::ReplacingFile(const std::string& target) : target_(target) {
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
    // The destructor does not run when a constructor throws, so the cleanup happens here. fclose
    // also closes fd, hence the separate close only when there is no stream.
    if (file_)
      std::fclose(file_);
    else
      ::close(fd);
    file_ = nullptr;
    ::unlink(path_.c_str());
    openFailure();
  }
}

ReplacingFile::~ReplacingFile() {
  if (file_) std::fclose(file_);
  if (!committed_ && !path_.empty()) ::unlink(path_.c_str());
}

void ReplacingFile::write(const std::string& text) {
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), file_) != text.size())
    QV_THROW(ex::IOStreamWriteError());
}

void ReplacingFile::commit() {
  bool written = std::fflush(file_) == 0;
  if (!path_.empty()) written = written && fsync(fileno(file_)) == 0;
  // fclose stands first so that it runs even after a failed flush or sync.
  written = std::fclose(file_) == 0 && written;
  file_ = nullptr;
  if (!written) QV_THROW(ex::IOStreamWriteError());
  if (!path_.empty() && std::rename(path_.c_str(), target_.c_str()) != 0) openFailure();
  committed_ = true;
}

void ReplacingFile::openFailure() const {
  QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Failed to open file " + target_ + " for writing"));
}

}  // namespace qx
}  // namespace k4core
}  // namespace qv
