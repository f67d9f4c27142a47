/*
 * Writes and reads arrays followed by a 2-byte CRC that both sides compute with updateCrc16 from
 * 0xFFFF. Item counts returned by the stream are compared with those requested, and a shortfall or
 * a CRC mismatch is raised as an exception.
 */
#include "core/RawIO.h"

#include "toolbox/exception/Exception.h"

#include <boost/crc.hpp>

#include <string>

namespace vex {
namespace qx {
namespace ifile {

using qv::toolbox::exception::ErrMessage;
using qv::toolbox::exception::IOStreamReadError;
using qv::toolbox::exception::IOStreamWriteError;

uint16_t updateCrc16(const void* bytes, std::size_t count, uint16_t crc) {
  // The engine keeps its remainder bit-reversed: a running value enters reversed.
  uint16_t reversed = 0;
  // Bit 0 goes to bit 15 and so on: 0x0001 becomes 0x8000, while 0xFFFF stays as it is.
  for (int bit = 0; bit < 16; ++bit)
    if (crc & (1u << bit)) reversed = static_cast<uint16_t>(reversed | (1u << (15 - bit)));
  boost::crc_optimal<16, 0x8005, 0xFFFF, 0, true, true> engine(reversed);
  engine.process_bytes(bytes, count);
  return engine.checksum();
}

namespace details {

namespace {
uint64_t byteCount(int32_t size, int32_t count) {
  // Widened before multiplying: 8 * 2147483647 is 17179869176, beyond 32 bits. A negative count
  // yields 0 bytes, like an empty array.
  return count > 0 ? static_cast<uint64_t>(size) * static_cast<uint64_t>(count) : 0;
}
}  // namespace

void rawSaveBytes(IFile* file, const void* data, int32_t size, int32_t count) {
  const uint64_t bytes = byteCount(size, count);
  const uint16_t crc = updateCrc16(data, bytes, 0xFFFF);
  // An empty array skips this write, so data may be null, yet its CRC, FF FF, is still stored.
  if (count > 0 && file->write(data, size, count) != count)
    QV_THROW(IOStreamWriteError() << ErrMessage("Failed to write " + std::to_string(bytes) +
                                                " bytes to the output stream."));
  const uint8_t stored[2] = {static_cast<uint8_t>(crc & 0xFF), static_cast<uint8_t>(crc >> 8)};
  if (file->write(stored, 2, 1) != 1)
    QV_THROW(IOStreamWriteError() << ErrMessage("Failed to write CRC info to the output stream."));
}

void rawLoadBytes(IFile* file, void* data, int32_t size, int32_t count) {
  const uint64_t bytes = byteCount(size, count);
  if (count > 0 && file->read(data, size, count) != count)
    QV_THROW(
        IOStreamReadError() << ErrMessage("Failed to read " + std::to_string(bytes) + " bytes from the input stream."));
  uint8_t stored[2] = {0, 0};
  if (file->read(stored, 2, 1) != 1)
    QV_THROW(IOStreamReadError() << ErrMessage("Failed to read CRC info from the input stream."));
  const uint16_t expected = static_cast<uint16_t>(stored[0] | (stored[1] << 8));
  // The data has already been overwritten when a mismatch is found, so a caller that must keep its
  // old values loads into a temporary.
  if (updateCrc16(data, bytes, 0xFFFF) != expected)
    QV_THROW(
        IOStreamReadError() << ErrMessage("CRC failure detected: the input stream contains invalid or damaged data."));
}

}  // namespace details
}  // namespace ifile
}  // namespace qx
}  // namespace vex
