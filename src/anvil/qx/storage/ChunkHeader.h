#pragma once
// The fixed 16-byte header of a stored chunk, little-endian with no padding:
// total length, CRC-32 of name and body, name length, CRC-16 of the header itself.

#include "core/IFile.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace qv {
namespace k4core {
namespace qx {
namespace storage {

struct ChunkHeader {
  uint64_t length;
  uint32_t crc32;
  uint16_t nameLength;
  uint16_t crc16;
};
static_assert(sizeof(ChunkHeader) == 16, "a chunk header is 16 bytes");

namespace details {

// CRC-16/ARC of the header with its CRC-16 field taken as 0.
uint16_t headerCrc16(const ChunkHeader& header);

// Reads one header. False when the stream ends before it; a wrong CRC-16 or a length
// shorter than the header and name raises WrongDataException, another short read
// IOStreamReadError.
bool readChunkHeader(vex::qx::IFile* stream, ChunkHeader& header);

// CRC-32/ISO-HDLC of the prefix followed by the next count bytes of the stream, read in
// pieces of at most 1 MiB; false when a piece reads short.
bool crc32OfStream(vex::qx::IFile* stream, uint64_t count, uint32_t& crc, const std::string& prefix = std::string());

}  // namespace details
}  // namespace storage
}  // namespace qx
}  // namespace k4core
}  // namespace qv
