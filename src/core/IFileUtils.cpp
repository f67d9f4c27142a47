/*
 * Stores strings as a 4-byte little-endian length followed by a CRC-protected byte array, and
 * judges whether a size read from a stream is plausible before memory is allocated for it. Loading
 * reads the length, has requireStored compare it with what remainingBytes measures, and then lets
 * raw_load fill and verify the bytes. Bad item counts and codes from the stream are turned into
 * exceptions along the way.
 */
#include "core/IFileUtils.h"

#include "core/RawIO.h"
#include "toolbox/exception/Exception.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vex {
namespace qx {
namespace ifile {

using namespace qv::toolbox::exception;

namespace {
void checkStream(IFile* file, const char* nullMessage) {
  if (!file) QV_THROW(NullPointerException() << ErrMessage(nullMessage));
  if (!file->isBinary()) QV_THROW(BinaryModeRequired());
}

const char* const kUnexpectedEnd =
    "Unexpected end of stream detected: the input stream contains invalid or damaged data.";
}  // namespace

bool remainingBytes(IFile* file, uint64_t& remaining) {
  uint64_t here = 0;
  if (file->getPosition(&here) != 0) return false;
  if (file->seek(0, 2) != 0) {
    // A refused seek may still have moved a careless stream.
    file->setPosition(&here);
    return false;
  }
  uint64_t end = 0;
  const bool told = file->getPosition(&end) == 0;
  // Raises instead of returning false, since the caller would go on reading from the wrong place.
  if (file->setPosition(&here) != 0) QV_THROW(IOStreamReadError() << ErrMessage("Failed to seek in the input stream."));
  if (!told) return false;
  remaining = end > here ? end - here : 0;
  return true;
}

void requireStored(IFile* file, uint64_t count, uint64_t itemSize, uint64_t extraBytes) {
  // Tests by division because the product itself could wrap: 2^62 items of 8 bytes need 2^65. An
  // item size of 0 skips the division and leaves extraBytes as the need.
  if (itemSize != 0 && count > (UINT64_MAX - extraBytes) / itemSize)
    QV_THROW(IOStreamReadError() << ErrMessage(kUnexpectedEnd));
  const uint64_t need = count * itemSize + extraBytes;
  if (need <= kUncheckedBytes) return;
  uint64_t remaining = 0;
  const uint64_t allowed = remainingBytes(file, remaining) ? remaining : kUntoldStreamLimit;
  if (need > allowed) QV_THROW(IOStreamReadError() << ErrMessage(kUnexpectedEnd));
}

void save(IFile* file, const std::string& text) {
  checkStream(file, "NULL pointer to the output file stream is given.");
  if (text.size() > static_cast<std::size_t>(INT32_MAX))
    QV_THROW(IOStreamWriteError() << ErrMessage("The string given is too long to write!"));
  const uint32_t n = static_cast<uint32_t>(text.size());
  // The length lies outside the CRC, which covers just the text bytes.
  const uint8_t length[4] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                             static_cast<uint8_t>(n >> 24)};
  if (file->write(length, 4, 1) != 1)
    QV_THROW(IOStreamWriteError() << ErrMessage("Failed to write 4 bytes to the output stream."));
  raw_save<char>(file, static_cast<int32_t>(n), text.data());
}

void load(IFile* file, std::string& text) {
  checkStream(file, "NULL pointer to the input file stream is given.");
  uint8_t length[4] = {0, 0, 0, 0};
  if (file->read(length, 4, 1) != 1)
    QV_THROW(IOStreamReadError() << ErrMessage("Failed to read 4 bytes from the input stream."));
  const uint32_t n = static_cast<uint32_t>(length[0]) | (static_cast<uint32_t>(length[1]) << 8) |
                     (static_cast<uint32_t>(length[2]) << 16) | (static_cast<uint32_t>(length[3]) << 24);
  // The element count of a raw array is a signed 32-bit value: a larger stored length
  // cannot be what save wrote.
  if (n > static_cast<uint32_t>(INT32_MAX)) QV_THROW(IOStreamReadError() << ErrMessage(kUnexpectedEnd));
  // The 2 extra bytes are the CRC behind the text.
  requireStored(file, n, 1, 2);
  // Filled apart from text, so that a failed read or a wrong CRC leaves the caller's string
  // unchanged.
  std::string bytes(n, '\0');
  raw_load<char>(file, static_cast<int32_t>(n), &bytes[0]);
  text.swap(bytes);
}

}  // namespace ifile
}  // namespace qx
}  // namespace vex
