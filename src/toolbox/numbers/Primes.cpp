/*
 * Produces primes from a sieved table and, beyond it, by dividing candidates by the table's
 * primes. The table reaches 65581, and the square root of the largest 32-bit number is below
 * 65536, so the table suffices to test every 32-bit candidate.
 */
#include "toolbox/numbers/Primes.h"

#include <cmath>
#include <stdexcept>
#include <vector>

namespace qv {
namespace toolbox {
namespace numbers {

namespace {

// The table, built once by a sieve up to 65581 (the 6550th prime).
std::vector<uint32_t> buildTable() {
  const uint32_t limit = 65581;
  std::vector<bool> composite(limit + 1, false);
  std::vector<uint32_t> out;
  out.reserve(kPrimeTableSize);
  for (uint32_t i = 2; i <= limit; ++i) {
    if (composite[i]) continue;
    out.push_back(i);
    // Smaller multiples of i have a smaller prime factor and are already marked. The square needs
    // 64 bits: 65581 squared is 4300867561.
    for (uint64_t k = static_cast<uint64_t>(i) * i; k <= limit; k += i) composite[k] = true;
  }
  return out;
}

// Needs a candidate of at least 2; 0 and 1 would pass as primes because the loop ends at once.
bool isPrimeByTable(uint64_t candidate) {
  const uint32_t* table = primeTable();
  const uint64_t root = static_cast<uint64_t>(std::floor(std::sqrt(static_cast<double>(candidate))));
  for (uint32_t k = 0; k < kPrimeTableSize && table[k] <= root; ++k)
    if (candidate % table[k] == 0) return false;
  return true;
}

const char* const kExhausted = "all `unsigned` primes are enumerated";

}  // namespace

const uint32_t* primeTable() {
  // Initialised once, even with concurrent first calls, and not changed later, so the returned
  // pointer stays valid.
  static const std::vector<uint32_t> table = buildTable();
  return table.data();
}

uint32_t PrimesGenerator::operator()() {
  if (position_ < kPrimeTableSize) {
    last_ = primeTable()[position_++];
    return last_;
  }
  // After the table last_ is 65581, so the search starts at 65582 and stops at 65587.
  for (uint64_t candidate = static_cast<uint64_t>(last_) + 1;; ++candidate) {
    if (candidate >= 4294967295ull) throw std::out_of_range(kExhausted);
    if (isPrimeByTable(candidate)) {
      last_ = static_cast<uint32_t>(candidate);
      return last_;
    }
  }
}

std::function<uint32_t()> makePrimesGenerator() {
  return [g = PrimesGenerator()]() mutable { return g(); };
}

uint32_t nextPrime(uint32_t a) {
  if (a <= 2) return 2;
  if (a > 4294967291u) throw std::out_of_range(kExhausted);
  for (uint64_t b = a;; ++b)
    if (isPrimeByTable(b)) return static_cast<uint32_t>(b);
}

}  // namespace numbers
}  // namespace toolbox
}  // namespace qv
