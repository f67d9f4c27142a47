#pragma once
// Byte-building helpers of the storage tests: little-endian integers, concatenation and a
// bit-by-bit CRC-16/ARC independent of the storage code.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace qv {
namespace k4core {
namespace qx {
namespace storage {
namespace testing {

using Bytes = std::vector<uint8_t>;

// The n low bytes of v, least significant first.
inline Bytes le(uint64_t v, int n) {
  Bytes b;
  for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return b;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

inline uint16_t naiveArc(const uint8_t* p, std::size_t n) {
  uint16_t crc = 0;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : (crc >> 1);
  }
  return crc;
}

}  // namespace testing
}  // namespace storage
}  // namespace qx
}  // namespace k4core
}  // namespace qv
