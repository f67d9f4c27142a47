#pragma once
// Length-prefixed checked texts on an IFile, and the remaining-bytes query that readers
// use to refuse stored sizes the stream cannot hold.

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

// The bytes between the stream's position and its end, when the stream can tell; the
// position is left unchanged.
bool remainingBytes(IFile* file, uint64_t& remaining);

}  // namespace ifile
}  // namespace qx
}  // namespace vex
