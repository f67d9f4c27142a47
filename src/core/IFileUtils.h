#pragma once
// Length-prefixed checked texts on an IFile, and the one rule by which every loader of
// stored data decides whether a size read from the data can be believed.

#include "core/IFile.h"

#include <cstdint>
#include <string>

namespace vex {
namespace qx {
namespace ifile {

// Writes a 32-bit length, the bytes and their CRC-16/MODBUS.
void save(IFile* file, const std::string& text);
// Reads what save wrote; a short read, an impossible length or a wrong CRC raises
// IOStreamReadError.
void load(IFile* file, std::string& text);

// The bytes between the stream's position and its end, when the stream can tell (it
// reports its position and seeks to its end); false when it cannot. The position is left
// unchanged: when it cannot be put back, IOStreamReadError "Failed to seek in the input
// stream.".
bool remainingBytes(IFile* file, uint64_t& remaining);

// The most bytes that stored sizes may promise on a stream that cannot tell how many
// remain: 64 MiB. Larger objects are read from streams that can tell.
constexpr uint64_t kUntoldStreamLimit = uint64_t(1) << 26;
// Promises of at most this many bytes are believed without asking the stream: room of
// that size costs less than the question.
constexpr uint64_t kUncheckedBytes = 4096;

// The check a loader makes before it allocates room for data whose size it has read from
// the stream: count items of itemSize bytes followed by extraBytes more must be
// representable and must fit in what remains of the stream, or, on a stream that cannot
// tell, within kUntoldStreamLimit. Otherwise raises IOStreamReadError "Unexpected end of
// stream detected: ...". Consumes nothing.
void requireStored(IFile* file, uint64_t count, uint64_t itemSize, uint64_t extraBytes = 0);

}  // namespace ifile
}  // namespace qx
}  // namespace vex
