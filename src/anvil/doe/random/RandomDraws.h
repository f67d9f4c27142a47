#pragma once
// Draws from a 32-bit Mersenne twister (std::mt19937: MT19937 with its standard
// parameters and seeding) that the design techniques share, so that every technique
// consumes the engine's outputs in the same, documented way.

#include <cstdint>
#include <random>

namespace qv {
namespace k4core {
namespace qxdoe {

using Engine = std::mt19937;

// A uniform double in [0, 1) with 53 random bits from two outputs: the first gives the
// low 21 bits, the second the high 32.
inline double uniform53(Engine& engine) {
  const uint64_t d1 = engine();
  const uint64_t d2 = engine();
  return static_cast<double>((d2 << 21) + (d1 >> 11)) * (1.0 / 9007199254740992.0);
}

// A uniform integer in [0, n), n >= 1, by the multiply-and-reject method: j = (n * c) >> 32,
// drawing c again while the low 32 bits of the product are below (2^32 - n) mod n.
inline uint32_t uniformBelow(Engine& engine, uint32_t n) {
  const uint32_t threshold = static_cast<uint32_t>(-n) % n;
  for (;;) {
    const uint64_t product = static_cast<uint64_t>(n) * static_cast<uint32_t>(engine());
    if (static_cast<uint32_t>(product) >= threshold) return static_cast<uint32_t>(product >> 32);
  }
}

// A uniform integer in [0, i] by division with rejection: r is accepted when
// r / (i+1) < (2^32-1) / (i+1), or when (2^32-1) mod (i+1) == i; then j = r mod (i+1).
inline uint32_t uniformUpTo(Engine& engine, uint32_t i) {
  const uint64_t n = static_cast<uint64_t>(i) + 1;
  const uint64_t top = 4294967295ull;
  for (;;) {
    const uint64_t r = engine();
    if (r / n < top / n || top % n == i) return static_cast<uint32_t>(r % n);
  }
}

// Fisher-Yates shuffle in place: for i = 1 .. size-1, swaps element i with a position drawn
// by uniformUpTo(i) when they differ.
template <class T>
void shuffleInPlace(Engine& engine, T* data, uint64_t size) {
  for (uint64_t i = 1; i < size; ++i) {
    const uint32_t j = uniformUpTo(engine, static_cast<uint32_t>(i));
    if (j != i) std::swap(data[i], data[j]);
  }
}

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
