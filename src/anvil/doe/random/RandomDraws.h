#pragma once
// Draws from a 32-bit Mersenne twister (MT19937 with its standard parameters and seeding,
// the outputs of std::mt19937) that the design techniques share, so that every technique
// consumes the engine's outputs in the same, documented way.

#include <cstddef>
#include <cstdint>
#include <random>
#include <utility>

namespace qv {
namespace k4core {
namespace qxdoe {

// MT19937 on 32-bit words, its state regenerated 624 words at a time in loops the
// compiler can vectorise: the outputs of std::mt19937 for the same seed, at a fraction of
// its cost per draw.
class Engine {
 public:
  using result_type = uint32_t;
  static constexpr uint32_t default_seed = 5489u;

  Engine() { seed(default_seed); }
  explicit Engine(uint32_t value) { seed(value); }

  void seed(uint32_t value) {
    state_[0] = value;
    for (uint32_t i = 1; i < kWords; ++i) state_[i] = 1812433253u * (state_[i - 1] ^ (state_[i - 1] >> 30)) + i;
    next_ = kWords;
  }

  uint32_t operator()() {
    if (next_ >= kWords) twist();
    return temper(state_[next_++]);
  }

  // The next count outputs, those of count calls, into out.
  void fill(uint32_t* out, std::size_t count) {
    while (count != 0) {
      if (next_ >= kWords) twist();
      const std::size_t m = count < kWords - next_ ? count : kWords - next_;
      const uint32_t* s = state_ + next_;
      for (std::size_t k = 0; k < m; ++k) out[k] = temper(s[k]);
      next_ += static_cast<uint32_t>(m);
      out += m;
      count -= m;
    }
  }

  // The state after count draws: the outputs are not formed, the state advanced a block of
  // 624 words at a time.
  void discard(unsigned long long count) {
    const unsigned long long left = kWords - next_;
    if (count <= left) {
      next_ += static_cast<uint32_t>(count);
      return;
    }
    count -= left;
    next_ = kWords;
    for (; count >= kWords; count -= kWords) twist();
    if (count != 0) {
      twist();
      next_ = static_cast<uint32_t>(count);
    } else {
      next_ = kWords;
    }
  }

  static constexpr uint32_t min() { return 0u; }
  static constexpr uint32_t max() { return 0xffffffffu; }

 private:
  static constexpr uint32_t kWords = 624, kShift = 397;

  static uint32_t temper(uint32_t y) {
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    return y ^ (y >> 18);
  }
  static uint32_t mix(uint32_t upper, uint32_t lower, uint32_t far) {
    const uint32_t y = (upper & 0x80000000u) | (lower & 0x7fffffffu);
    return far ^ (y >> 1) ^ ((y & 1u) ? 0x9908b0dfu : 0u);
  }
  void twist() {
    uint32_t* s = state_;
    for (uint32_t i = 0; i < kWords - kShift; ++i) s[i] = mix(s[i], s[i + 1], s[i + kShift]);
    for (uint32_t i = kWords - kShift; i < kWords - 1; ++i) s[i] = mix(s[i], s[i + 1], s[i + kShift - kWords]);
    s[kWords - 1] = mix(s[kWords - 1], s[0], s[kShift - 1]);
    next_ = 0;
  }

  uint32_t state_[kWords];
  uint32_t next_ = kWords;
};

// A uniform double in [0, 1) with 53 random bits from two outputs: the first gives the
// low 21 bits, the second the high 32.
inline double uniform53(uint32_t first, uint32_t second) {
  return static_cast<double>((static_cast<uint64_t>(second) << 21) + (first >> 11)) * (1.0 / 9007199254740992.0);
}
inline double uniform53(Engine& engine) {
  const uint32_t first = engine();
  return uniform53(first, engine());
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
// The quotients are formed in double arithmetic, where they are exact: for integers
// below 2^53 the rounded quotient never reaches the next integer, so its integer part is
// the integer quotient.
inline uint32_t uniformUpTo(Engine& engine, uint32_t i) {
  const uint64_t n = static_cast<uint64_t>(i) + 1;
  const double dn = static_cast<double>(n);
  const uint64_t top = 4294967295ull;
  const uint64_t topQuotient = static_cast<uint64_t>(static_cast<double>(top) / dn);
  const bool topRemainderIsI = top - topQuotient * n == i;
  for (;;) {
    const uint64_t r = engine();
    const uint64_t q = static_cast<uint64_t>(static_cast<double>(r) / dn);
    if (q < topQuotient || topRemainderIsI) return static_cast<uint32_t>(r - q * n);
  }
}

// Whether uniformUpTo(engine, i) accepts the draw r; every r below 2^32 - 1 - i is.
inline bool acceptedUpTo(uint32_t r, uint32_t i) {
  if (r < 4294967295u - i) return true;
  const uint64_t n = static_cast<uint64_t>(i) + 1;
  const double dn = static_cast<double>(n);
  const uint64_t topQuotient = static_cast<uint64_t>(4294967295.0 / dn);
  const bool topRemainderIsI = 4294967295ull - topQuotient * n == i;
  const uint64_t q = static_cast<uint64_t>(static_cast<double>(r) / dn);
  return q < topQuotient || topRemainderIsI;
}

// Takes the draws uniformUpTo(engine, i) takes, without forming its result.
inline void skipUpTo(Engine& engine, uint32_t i) {
  while (!acceptedUpTo(engine(), i)) {
  }
}

// The engine's state after shuffleInPlace(engine, data, size), found without the data:
// the draws are taken a block at a time, and only a block with a draw that may be refused
// is walked draw by draw.
inline void skipShuffle(Engine& engine, uint64_t size) {
  constexpr uint64_t kBlock = 256;
  uint32_t draws[kBlock];
  for (uint64_t i = 1; i < size;) {
    // At most the draws still to come (one per index when none is refused).
    const uint64_t m = size - i < kBlock ? size - i : kBlock;
    engine.fill(draws, static_cast<std::size_t>(m));
    const uint32_t certain = 4294967295u - static_cast<uint32_t>(i);  // minus k for the k-th draw
    bool doubtful = false;
    for (uint64_t k = 0; k < m; ++k) doubtful |= draws[k] >= certain - static_cast<uint32_t>(k);
    if (!doubtful) {
      i += m;
      continue;
    }
    for (uint64_t k = 0; k < m; ++k)
      if (acceptedUpTo(draws[k], static_cast<uint32_t>(i))) ++i;
  }
}

// Fisher-Yates shuffle in place: for i = 1 .. size-1, swaps element i with a position drawn
// by uniformUpTo(i) when they differ. The positions of a long array are drawn a block
// ahead (the draws do not depend on the data) and their elements fetched early; the swaps
// keep their order.
template <class T>
void shuffleInPlace(Engine& engine, T* data, uint64_t size) {
  constexpr uint64_t kBlock = 64;
  uint64_t i = 1;
  if (size > (uint64_t(1) << 16)) {
    uint32_t ahead[kBlock], draws[kBlock];
    for (; i + kBlock <= size; i += kBlock) {
      // Every position takes at least one draw: a block of them is taken at once, and when
      // none of them can be refused each is reduced as uniformUpTo reduces it.
      engine.fill(draws, kBlock);
      const uint32_t certain = 4294967295u - static_cast<uint32_t>(i);  // minus k for the k-th draw
      bool doubtful = false;
      for (uint64_t k = 0; k < kBlock; ++k) doubtful |= draws[k] >= certain - static_cast<uint32_t>(k);
      if (!doubtful) {
        for (uint64_t k = 0; k < kBlock; ++k) {
          const uint64_t n = i + k + 1;
          const auto q = static_cast<uint64_t>(static_cast<double>(draws[k]) / static_cast<double>(n));
          ahead[k] = static_cast<uint32_t>(draws[k] - q * n);
        }
      } else {
        uint64_t used = 0;
        for (uint64_t k = 0; k < kBlock; ++k) {
          for (;;) {
            const uint32_t r = used < kBlock ? draws[used++] : engine();
            if (!acceptedUpTo(r, static_cast<uint32_t>(i + k))) continue;
            const uint64_t n = i + k + 1;
            const auto q = static_cast<uint64_t>(static_cast<double>(r) / static_cast<double>(n));
            ahead[k] = static_cast<uint32_t>(r - q * n);
            break;
          }
        }
      }
      for (uint64_t k = 0; k < kBlock; ++k) __builtin_prefetch(data + ahead[k], 1);
      for (uint64_t k = 0; k < kBlock; ++k)
        if (ahead[k] != i + k) std::swap(data[i + k], data[ahead[k]]);
    }
  }
  for (; i < size; ++i) {
    const uint32_t j = uniformUpTo(engine, static_cast<uint32_t>(i));
    if (j != i) std::swap(data[i], data[j]);
  }
}

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
