/*
 * Checks both sources of primes, mainly where one takes over from the other, and the ends of the
 * 32-bit range.
 */
#include "toolbox/numbers/Primes.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>

namespace qv {
namespace toolbox {
namespace numbers {
namespace {

TEST(Primes, GeneratorWalksTableThenTrialDivision) {
  PrimesGenerator g;
  EXPECT_EQ(g(), 2u);
  // Uses up the table, so the next call is the first to divide.
  for (int k = 2; k <= 6550; ++k) g();  // the 6550th call gave 65581
  auto copy = g;                        // the copy continues independently
  EXPECT_EQ(primeTable()[6549], 65581u);
  EXPECT_EQ(g(), 65587u);
  EXPECT_EQ(g(), 65599u);
  EXPECT_EQ(copy(), 65587u);
  auto f = makePrimesGenerator();
  f();
  // Copied after one call, so both callables have yielded 2 and give 3 next.
  auto f2 = f;
  EXPECT_EQ(f(), 3u);
  EXPECT_EQ(f2(), 3u);
}

TEST(Primes, NextPrime) {
  // A prime maps to itself, and 65582 lies just past the table.
  const std::pair<uint32_t, uint32_t> cases[] = {
      {0, 2}, {1, 2}, {2, 2}, {4, 5}, {65581, 65581}, {65582, 65587}, {4294967291u, 4294967291u}};
  for (const auto& c : cases) EXPECT_EQ(nextPrime(c.first), c.second) << c.first;
  EXPECT_THROW(nextPrime(4294967292u), std::out_of_range);
}

}  // namespace
}  // namespace numbers
}  // namespace toolbox
}  // namespace qv
