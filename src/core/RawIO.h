#pragma once
// CRC-protected raw arrays: the elements back to back, then the CRC-16/MODBUS of their
// bytes (2 bytes, little-endian). The length is not stored; the reader must know it.

#include "core/IFile.h"

#include <cstddef>
#include <cstdint>

namespace vex {
namespace qx {
namespace ifile {

// Folds bytes into a running CRC-16 (reflected polynomial 0xA001, no final exclusive-or);
// started at 0xFFFF this is CRC-16/MODBUS.
uint16_t updateCrc16(const void* bytes, std::size_t count, uint16_t crc);

namespace details {
void rawSaveBytes(IFile* file, const void* data, int32_t size, int32_t count);
void rawLoadBytes(IFile* file, void* data, int32_t size, int32_t count);
}  // namespace details

// Writes count elements and their CRC; a short write raises IOStreamWriteError.
template <class T>
void raw_save(IFile* file, int32_t count, const T* data) {
  details::rawSaveBytes(file, data, static_cast<int32_t>(sizeof(T)), count);
}

// Reads count elements and checks their CRC; a short read or a wrong CRC raises
// IOStreamReadError.
template <class T>
void raw_load(IFile* file, int32_t count, T* data) {
  details::rawLoadBytes(file, data, static_cast<int32_t>(sizeof(T)), count);
}

}  // namespace ifile
}  // namespace qx
}  // namespace vex
