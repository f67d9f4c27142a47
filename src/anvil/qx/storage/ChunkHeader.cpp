#include "anvil/qx/storage/ChunkHeader.h"

#include "toolbox/exception/Exception.h"

#include <boost/crc.hpp>

#include <algorithm>
#include <vector>

namespace qv {
namespace k4core {
namespace qx {
namespace storage {
namespace details {

using namespace qv::toolbox::exception;

namespace {
constexpr uint64_t kPiece = 1048576;
}  // namespace

uint16_t headerCrc16(const ChunkHeader& header) {
  ChunkHeader copy = header;
  copy.crc16 = 0;
  boost::crc_16_type engine;
  engine.process_bytes(&copy, sizeof copy);
  return engine.checksum();
}

bool readChunkHeader(vex::qx::IFile* stream, ChunkHeader& header) {
  if (stream->read(&header, static_cast<int32_t>(sizeof header), 1) != 1) {
    if (stream->isEof()) return false;
    QV_THROW(IOStreamReadError());
  }
  if (headerCrc16(header) != header.crc16) QV_THROW(WrongDataException() << ErrMessage("Data CRC error!"));
  // A length that does not cover the header and the name would make the body window
  // wrap, and a length of 0 would never move a reader forward.
  if (header.length < sizeof(ChunkHeader) + header.nameLength)
    QV_THROW(WrongDataException() << ErrMessage("Invalid data chunk length."));
  return true;
}

bool crc32OfStream(vex::qx::IFile* stream, uint64_t count, uint32_t& crc, const std::string& prefix) {
  std::vector<uint8_t> buffer(static_cast<std::size_t>(std::min(count, kPiece)));
  boost::crc_32_type engine;
  engine.process_bytes(prefix.data(), prefix.size());
  while (count > 0) {
    const int32_t piece = static_cast<int32_t>(std::min(count, kPiece));
    if (stream->read(buffer.data(), 1, piece) != piece) return false;
    engine.process_bytes(buffer.data(), static_cast<std::size_t>(piece));
    count -= static_cast<uint64_t>(piece);
  }
  crc = engine.checksum();
  return true;
}

}  // namespace details
}  // namespace storage
}  // namespace qx
}  // namespace k4core
}  // namespace qv
