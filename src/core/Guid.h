#pragma once
// 16-byte interface identifiers of the COM-like object layer: a 32-bit field, two 16-bit
// fields and eight bytes, the numeric fields stored little-endian.

#include <cstdint>
#include <cstring>

namespace vex {
namespace qx {

struct PortableGuid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};
static_assert(sizeof(PortableGuid) == 16, "an identifier is 16 bytes");

inline bool operator==(const PortableGuid& a, const PortableGuid& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
inline bool operator!=(const PortableGuid& a, const PortableGuid& b) { return !(a == b); }

// {00000000-0000-0000-C000-000000000046}: the root interface, answered by every object.
constexpr PortableGuid IID_IPortableUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// {41486453-3511-4249-9D51-46BF8AECD5CC}
constexpr PortableGuid IID_IFile = {0x41486453, 0x3511, 0x4249, {0x9D, 0x51, 0x46, 0xBF, 0x8A, 0xEC, 0xD5, 0xCC}};
// {08043570-64A4-4966-912F-76F433BAA291}
constexpr PortableGuid IID_ILog = {0x08043570, 0x64A4, 0x4966, {0x91, 0x2F, 0x76, 0xF4, 0x33, 0xBA, 0xA2, 0x91}};
// {099B7897-5DB3-4DBD-AD5F-408549BBF130}
constexpr PortableGuid IID_IProgress = {0x099B7897, 0x5DB3, 0x4DBD, {0xAD, 0x5F, 0x40, 0x85, 0x49, 0xBB, 0xF1, 0x30}};

}  // namespace qx
}  // namespace vex
