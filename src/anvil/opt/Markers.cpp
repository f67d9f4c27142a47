/*
 * Builds the two NaN marker values and recognises them by their bits, since a NaN compares unequal
 * to everything, itself included.
 */
#include "anvil/opt/Markers.h"

#include <cstdint>
#include <cstring>

#include "opt/common/Numerics.h"

namespace qv {
namespace k4core {
namespace qxopt {

namespace {

double fromBits(uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// The mask on w3 drops the sign, and the XOR accepts the middle words in either order: 0xAB3E ^
// 0xAAAA = 0x0194 for the hole marker.
bool hasPattern(double value, unsigned xorWord) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const unsigned w0 = bits & 0xFFFFu, w1 = (bits >> 16) & 0xFFFFu, w2 = (bits >> 32) & 0xFFFFu,
                 w3 = (bits >> 48) & 0x7FFFu;
  return w0 == 0x7FFFu && w3 == 0x7FFFu && (w1 == 0xAAAAu || w2 == 0xAAAAu) && (w1 ^ w2) == xorWord;
}

}  // namespace

double holeMarker() { return ::qx::opt::holeMarker(); }
bool isHoleMarker(double value) { return hasPattern(value, 0x0194u); }
double libraryMarker() { return fromBits(0x7FFFAAAAAB5E7FFFull); }
bool isLibraryMarker(double value) { return hasPattern(value, 0x01F4u); }

}  // namespace qxopt
}  // namespace k4core
}  // namespace qv
