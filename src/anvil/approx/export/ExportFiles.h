#pragma once
// The output file of an exported text: written as a temporary file beside its target that
// replaces the target only when committed, so that a failed export leaves any earlier
// file as it was and no partial one.

#include <cstdio>
#include <string>

namespace qv {
namespace k4core {
namespace qx {

// Whether the text is well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF).
bool validUtf8(const std::string& s);

// A regular file (or a new one) is written as a temporary file beside it that replaces it
// only when committed and is removed otherwise; anything else that exists under the name
// (a device, a pipe) is written directly and never replaced. A file that cannot be opened
// raises WrongArgumentException "Failed to open file <name> for writing"; a failed write
// IOStreamWriteError.
class ReplacingFile {
 public:
  explicit ReplacingFile(const std::string& target);
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;
  ~ReplacingFile();

  void write(const std::string& text);
  void commit();

 private:
  [[noreturn]] void openFailure() const;

  std::string target_;
  std::string path_;  // the temporary file; empty when writing the target directly
  FILE* file_ = nullptr;
  bool committed_ = false;
};

}  // namespace qx
}  // namespace k4core
}  // namespace qv
