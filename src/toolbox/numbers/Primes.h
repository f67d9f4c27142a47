#pragma once
// Prime numbers for the bases of low-discrepancy sequences.

#include <cstdint>
#include <functional>

namespace qv {
namespace toolbox {
namespace numbers {

// Yields the primes in increasing order, one per call: the first 6550 (2 to 65581) from a
// table, later ones by trial division. Raises std::out_of_range ("all `unsigned` primes
// are enumerated") on the call after the one that returned 4294967291.
class PrimesGenerator {
 public:
  uint32_t operator()();

 private:
  uint64_t position_ = 0;
  uint32_t last_ = 0;
};

// A callable over a fresh generator; copies continue independently from the same state.
std::function<uint32_t()> makePrimesGenerator();

// The smallest prime not below a (2 for a <= 2). Raises std::out_of_range above the
// largest 32-bit prime, 4294967291.
uint32_t nextPrime(uint32_t a);

// The prime table: the first kPrimeTableSize primes.
constexpr uint32_t kPrimeTableSize = 6550;
const uint32_t* primeTable();

}  // namespace numbers
}  // namespace toolbox
}  // namespace qv
