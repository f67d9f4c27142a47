/*
 * Writes each chunk in two passes over one stream. chunkStart puts down a provisional header and
 * the name and remembers the start; the caller writes the body straight to the stream; chunkEnd
 * goes back, reads the bytes again for the CRC-32 and overwrites the header. The stream must
 * therefore be readable and seekable, unless it only measures.
 */
#include "anvil/qx/storage/ChunkWriter.h"

#include "anvil/qx/storage/ChunkHeader.h"
#include "core/BufferBasedFile.h"
#include "toolbox/exception/Exception.h"

namespace qv {
namespace k4core {
namespace qx {
namespace storage {

using namespace qv::toolbox::exception;

namespace {
[[noreturn]] void writeFailure(const char* message) { QV_THROW(IOStreamWriteError() << ErrMessage(message)); }
}  // namespace

ChunkWriter::ChunkWriter(vex::qx::IFile* stream)
    : measuring_(qv::toolbox::isMeasuringStream(stream)), stream_(stream) {}

ChunkWriter::~ChunkWriter() {
  while (!open_.empty()) {
    try {
      // The loop ends even if every close fails, because chunkEnd removes the chunk from open_
      // before anything can throw.
      chunkEnd();
    } catch (...) {
    }
  }
}

void ChunkWriter::chunkStart(const std::string& name) {
  uint64_t start = 0;
  if (stream_->getPosition(&start) != 0) writeFailure("Failed to read current data position");
  ChunkHeader header{0, 0xFFFFFFFFu, static_cast<uint16_t>(name.size() & 0xFFFF), 0};
  if (stream_->write(&header, static_cast<int32_t>(sizeof header), 1) != 1) QV_THROW(IOStreamWriteError());
  if (header.nameLength > 0 && stream_->write(name.data(), 1, header.nameLength) != header.nameLength)
    QV_THROW(IOStreamWriteError());
  // Recorded only after header and name are written, so a chunk whose start failed is never
  // closed.
  open_.push_back(start);
}

void ChunkWriter::chunkEnd() {
  if (open_.empty()) return;
  const uint64_t start = open_.back();
  open_.pop_back();
  if (measuring_) return;

  uint64_t end = 0;
  if (stream_->getPosition(&end) != 0) writeFailure("Failed to read current data position");
  if (end < start || end - start < sizeof(ChunkHeader)) writeFailure("Invalid data position");
  if (stream_->setPosition(&start) != 0) writeFailure("Failed to set current data position");
  ChunkHeader header;
  if (stream_->read(&header, static_cast<int32_t>(sizeof header), 1) != 1)
    writeFailure("Failed to re-read binary data.");
  header.length = end - start;
  // Reading the header left the stream just behind it, where the name begins.
  if (!details::crc32OfStream(stream_.get(), header.length - sizeof header, header.crc32))
    writeFailure("Failed to re-read binary data.");
  // Comes last because it covers the length and the CRC-32 set above.
  header.crc16 = details::headerCrc16(header);
  if (stream_->setPosition(&start) != 0) writeFailure("Failed to set current position in the input data stream.");
  if (stream_->write(&header, static_cast<int32_t>(sizeof header), 1) != 1)
    writeFailure("Failed to overwrite data chunk header");
  // An enclosing chunk takes its own end from this position.
  if (stream_->setPosition(&end) != 0) writeFailure("Failed to set current position in the input data stream.");
}

}  // namespace storage
}  // namespace qx
}  // namespace k4core
}  // namespace qv
