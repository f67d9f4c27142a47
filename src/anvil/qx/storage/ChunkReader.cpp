/*
 * Steps through length-prefixed chunks, giving a window onto each body and computing a CRC-32 only
 * on request. A set body_ marks a chunk as current, and chunkStart_ and chunkEnd_ bound it in the
 * stream. nextChunk moves on by seeking to chunkEnd_, so it does not matter how much of the body
 * was read. validate rereads the chunk from chunkStart_, so it needs a current chunk and a stream
 * that can seek.
 */
#include "anvil/qx/storage/ChunkReader.h"

#include "anvil/qx/storage/ChunkHeader.h"
#include "core/FileRange.h"
#include "core/IFileUtils.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

namespace qv {
namespace k4core {
namespace qx {
namespace storage {

using namespace qv::toolbox::exception;

namespace {
const char* const kPositionFailure = "Failed to set current position in the input data stream.";
}  // namespace

ChunkReader::ChunkReader(vex::qx::IFile* stream, bool stopAtCutChunk)
    : stream_(stream), stopAtCutChunk_(stopAtCutChunk) {}

bool ChunkReader::leaveChunk() {
  body_.reset();
  // nextChunk does not ask the stream for its position after this call, so the new start must be
  // set here.
  chunkStart_ = chunkEnd_;
  if (stream_->setPosition(&chunkEnd_) == 0) return true;
  if (stream_->isEof()) return false;
  QV_THROW(IOStreamReadError() << ErrMessage(kPositionFailure));
}

bool ChunkReader::nextChunk(std::string& name) {
  if (finished_) return false;
  if (body_) {
    if (!leaveChunk()) return finish();
  } else {
    // On the first call or after skip, the walk starts wherever the stream stands, which need not
    // be 0.
    if (stream_->getPosition(&chunkStart_) != 0) return finish();
    chunkEnd_ = chunkStart_;
  }
  ChunkHeader header;
  if (!details::readChunkHeader(stream_.get(), header)) return finish();
  // The chunk must fit in the positions and, where the stream can tell, in the bytes
  // that remain after its header.
  uint64_t remaining = 0;
  // Compared by subtraction because chunkStart_ + length could wrap. readChunkHeader has already
  // ensured that the length covers header and name, so the subtractions below cannot: length 100
  // with a 4-byte name leaves a body of 100 - 16 - 4 = 80.
  if (header.length > UINT64_MAX - chunkStart_) QV_THROW(IOStreamReadError());
  if (vex::qx::ifile::remainingBytes(stream_.get(), remaining) && header.length - sizeof header > remaining) {
    if (stopAtCutChunk_) return finish();
    QV_THROW(IOStreamReadError());
  }
  chunkEnd_ = chunkStart_ + header.length;

  std::string stored(header.nameLength, '\0');
  if (header.nameLength > 0 && stream_->read(&stored[0], 1, header.nameLength) != header.nameLength)
    QV_THROW(IOStreamReadError());
  name.swap(stored);
  body_.attach(qv::toolbox::FileRange::create(stream_.get(), header.length - sizeof header - header.nameLength));
  if (!body_) QV_THROW(IOStreamReadError());
  return true;
}

void ChunkReader::skip() {
  if (body_) leaveChunk();
}

// Leaves the stream moved; validate puts it back.
bool ChunkReader::crcMatches(std::string& storedName) const {
  if (stream_->setPosition(&chunkStart_) != 0) QV_THROW(IOStreamReadError() << ErrMessage(kPositionFailure));
  ChunkHeader header;
  if (!details::readChunkHeader(stream_.get(), header)) QV_THROW(IOStreamReadError());
  // The name is read first, both for the CRC and for the message of a mismatch.
  std::string name(header.nameLength, '\0');
  if (header.nameLength > 0 && stream_->read(&name[0], 1, header.nameLength) != header.nameLength)
    QV_THROW(IOStreamReadError());
  uint32_t crc = 0;
  if (!details::crc32OfStream(stream_.get(), header.length - sizeof header - header.nameLength, crc, name))
    QV_THROW(IOStreamReadError());
  storedName.swap(name);
  return crc == header.crc32;
}

bool ChunkReader::validate(bool quiet, const char* section) const {
  uint64_t saved = 0;
  if (stream_->getPosition(&saved) != 0) QV_THROW(IOStreamReadError() << ErrMessage(kPositionFailure));
  std::string storedName;
  bool matches = false;
  try {
    matches = crcMatches(storedName);
  } catch (...) {
    // The result is ignored so that the first failure is the one thrown on.
    stream_->setPosition(&saved);
    throw;
  }
  if (stream_->setPosition(&saved) != 0) QV_THROW(IOStreamReadError() << ErrMessage(kPositionFailure));
  // quiet silences only a mismatch; a failed read or seek has already thrown.
  if (matches || quiet) return matches;
  if (section)
    QV_THROW(
        WrongDataException() << ErrMessage(
            (qv::toolbox::text::classicFormat("Failed to read '%1%' section: CRC error detected.") % section).str()));
  QV_THROW(WrongDataException() << ErrMessage(
               (qv::toolbox::text::classicFormat("Failed to read internal data chunk '%1%': CRC error detected.") %
                storedName)
                   .str()));
}

}  // namespace storage
}  // namespace qx
}  // namespace k4core
}  // namespace qv
