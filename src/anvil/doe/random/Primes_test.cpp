/*
 * Pins the 32-bit prime helpers and the shared random draws to exact known values. The generator
 * is called thousands of times and copied midway, nextPrime is probed at both ends of its range,
 * and each draw starts from a freshly seeded engine so its expected value can be computed by hand.
 */
#include "anvil/doe/random/Primes.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "anvil/doe/random/RandomDraws.h"

namespace qv {
namespace k4core {
namespace qxdoe {
namespace {

TEST(Primes, GeneratorWalksTableThenTrialDivision) {
  PrimesGenerator g;
  EXPECT_EQ(g(), 2u);
  for (int k = 2; k <= 6550; ++k) g();  // the 6550th call gave 65581
  auto copy = g;                        // the copy continues independently
  // The table counts from 0, so index 6549 holds the 6550th prime.
  EXPECT_EQ(primeTable()[6549], 65581u);
  EXPECT_EQ(g(), 65587u);
  EXPECT_EQ(g(), 65599u);
  EXPECT_EQ(copy(), 65587u);
  auto f = makePrimesGenerator();
  f();
  auto f2 = f;
  EXPECT_EQ(f(), 3u);
  EXPECT_EQ(f2(), 3u);
}

TEST(Primes, NextPrime) {
  const std::pair<uint32_t, uint32_t> cases[] = {
      {0, 2}, {1, 2}, {2, 2}, {4, 5}, {65581, 65581}, {65582, 65587}, {4294967291u, 4294967291u}};
  for (const auto& c : cases) EXPECT_EQ(nextPrime(c.first), c.second) << c.first;
  // 4294967291 is the largest prime below 2^32, so from 4294967292 on no answer fits the return
  // type.
  EXPECT_THROW(nextPrime(4294967292u), std::out_of_range);
}

TEST(RandomDraws, UniformDrawsAgainstDocumentedValues) {
  // MT19937 seeded with 5489 starts 3499211612, 581869302.
  Engine e(5489);
  const double u = uniform53(e);
  EXPECT_EQ(u, ((581869302ull << 21) + (3499211612ull >> 11)) / 9007199254740992.0);
  Engine f(5489);
  EXPECT_EQ(uniformBelow(f, 10), static_cast<uint32_t>((10ull * 3499211612ull) >> 32));
  Engine g(5489);
  // The quotient 349921161 is below 429496729, so the first draw is accepted and gives 2.
  EXPECT_EQ(uniformUpTo(g, 9), 3499211612u % 10);
  // Every index of a small range is reached, none beyond it.
  Engine h(1);
  int seen[7] = {0};
  for (int k = 0; k < 700; ++k) {
    const uint32_t j = uniformBelow(h, 7);
    ASSERT_LT(j, 7u);
    ++seen[j];
  }
  for (int s : seen) EXPECT_GT(s, 50);
}

}  // namespace
}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
