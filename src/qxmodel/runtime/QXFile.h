#pragma once
// The byte stream over a standard C library stream (FILE*) through which the evaluation
// library reads model files, with the formatted and line-wise text operations of
// IDeprecatedFile. Positions are 64-bit; opening reports its failures as text, or through
// openFile as a code of the process-wide error holder.

#include "core/CUnknown.h"
#include "core/IFile.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace vex {
namespace qx {

// {97FEA364-D629-4237-B327-DAA887C000AB}
constexpr PortableGuid IID_IDeprecatedFile = {
    0x97FEA364, 0xD629, 0x4237, {0xB3, 0x27, 0xDA, 0xA8, 0x87, 0xC0, 0x00, 0xAB}};

struct IDeprecatedFile : IFile {
  virtual int32_t printf(const char* format, ...) = 0;
  virtual int32_t scanf(const char* format, ...) = 0;
  virtual int32_t setvbuf(char* buffer, int32_t mode, size_t size) = 0;
  virtual char* gets(char* buffer, int32_t size) = 0;
  virtual int32_t puts(const char* text) = 0;

 protected:
  ~IDeprecatedFile() = default;
};

namespace qxfile {

class CFileImpl : public com_impl::CUnknown, public IDeprecatedFile {
 public:
  // 1 and a new stream with one reference in *result, or 0 and a message in *errorText
  // (from malloc, the caller frees it; none when errorText is null). A file opened with
  // deleteOnClose is removed when its last reference goes.
  static int open(const char* path, const char* mode, short deleteOnClose, IFile** result, char** errorText);

  // The mode as it is opened ("br" -> "rb", "b+r" -> "r+b", "rt" -> "r"), or false for a
  // mode with an unknown character, two different characters for one slot or no access.
  static bool normalizeMode(const char* mode, std::string& normalized, bool& binary, bool& update);

  int32_t nonDelegatingQueryInterface(const PortableGuid& iid, void** out) override;

  void clearError() override;
  int32_t isEof() override;
  int32_t error() override;
  int32_t flush() override;
  // Null pointers fail (22) without touching the stream.
  int32_t getPosition(uint64_t* position) override;
  int32_t setPosition(const uint64_t* position) override;
  int32_t read(void* buffer, int32_t size, int32_t count) override;
  int32_t write(const void* data, int32_t size, int32_t count) override;
  int32_t seek(int32_t offset, int32_t origin) override;
  // -1 when the offset does not fit an int.
  int32_t tell() override;
  int32_t isBinary() override;
  int32_t printf(const char* format, ...) override;
  int32_t scanf(const char* format, ...) override;
  int32_t setvbuf(char* buffer, int32_t mode, size_t size) override;
  char* gets(char* buffer, int32_t size) override;
  int32_t puts(const char* text) override;

  // 0 not an update stream, 1 last read, 2 last written, 3 positioned.
  int direction() const { return direction_; }

 protected:
  CFileImpl(std::FILE* file, int binary, int direction, std::string deletePath);
  ~CFileImpl() override;

 private:
  void beforeRead();
  void beforeWrite();

  std::string path_;
  std::wstring widePath_;
  std::FILE* file_;
  int binary_;
  int direction_;
};

// Opens without deletion on close: 0 and the stream, or the error holder's code of the
// message (-1 when there was none or it could not be registered).
int openFile(const char* path, const char* mode, IFile** result);

}  // namespace qxfile
}  // namespace qx
}  // namespace vex
