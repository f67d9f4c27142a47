#include "anvil/doe/random/RandomDraws.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace qv {
namespace k4core {
namespace qxdoe {
namespace {

TEST(RandomDraws, UniformDrawsAgainstDocumentedValues) {
  // MT19937 seeded with 5489 starts 3499211612, 581869302.
  Engine e(5489);
  const double u = uniform53(e);
  EXPECT_EQ(u, ((581869302ull << 21) + (3499211612ull >> 11)) / 9007199254740992.0);
  Engine f(5489);
  EXPECT_EQ(uniformBelow(f, 10), static_cast<uint32_t>((10ull * 3499211612ull) >> 32));
  Engine g(5489);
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

TEST(RandomDraws, EngineGivesTheOutputsOfTheStandardTwister) {
  // Several regenerations of the state, for seeds at both ends of the range; reseeding
  // starts over.
  for (uint32_t seed : {0u, 1u, 5489u, 4294967295u}) {
    Engine ours(seed);
    std::mt19937 standard(seed);
    for (int k = 0; k < 3 * 624 + 5; ++k) ASSERT_EQ(ours(), standard()) << seed << " " << k;
    ours.seed(seed);
    standard.seed(seed);
    ASSERT_EQ(ours(), standard());
  }
  Engine fallback;
  EXPECT_EQ(fallback(), 3499211612u);
}

TEST(RandomDraws, DrawsAndShufflesMatchTheirIntegerDefinitions) {
  // uniformUpTo by its definition in integer division, over bounds from 0 to 2^32 - 1.
  const auto byDivision = [](std::mt19937& e, uint32_t i) {
    const uint64_t n = uint64_t(i) + 1, top = 4294967295ull;
    for (;;) {
      const uint64_t r = e();
      if (r / n < top / n || top % n == i) return static_cast<uint32_t>(r % n);
    }
  };
  Engine ours(77);
  std::mt19937 standard(77);
  for (uint32_t i : {0u, 1u, 2u, 3u, 1000u, 65535u, 2147483647u, 2147483648u, 3000000000u, 4294967294u, 4294967295u})
    for (int k = 0; k < 50; ++k) ASSERT_EQ(uniformUpTo(ours, i), byDivision(standard, i)) << i;
  // A shuffle long enough to be drawn a block ahead, against the plain Fisher-Yates walk.
  const uint64_t n = (uint64_t(1) << 16) + 1000;
  std::vector<uint32_t> a(n), b(n);
  for (uint64_t i = 0; i < n; ++i) a[i] = b[i] = static_cast<uint32_t>(i);
  Engine shuffler(5);
  shuffleInPlace(shuffler, a.data(), n);
  std::mt19937 walker(5);
  for (uint64_t i = 1; i < n; ++i) {
    const uint32_t j = byDivision(walker, static_cast<uint32_t>(i));
    if (j != i) std::swap(b[i], b[j]);
  }
  EXPECT_EQ(a, b);
}

TEST(RandomDraws, SkipsLeaveTheStateOfTheDraws) {
  // discard against the standard engine's, from every kind of position in a block.
  for (unsigned long long taken : {0ull, 1ull, 623ull, 624ull}) {
    for (unsigned long long count : {0ull, 1ull, 2ull, 623ull, 624ull, 625ull, 1248ull, 5000ull}) {
      Engine ours(11);
      std::mt19937 standard(11);
      for (unsigned long long k = 0; k < taken; ++k) ours(), standard();
      ours.discard(count);
      standard.discard(count);
      for (int k = 0; k < 700; ++k) ASSERT_EQ(ours(), standard()) << taken << " " << count << " " << k;
    }
  }
  // fill gives the outputs of the calls, across block boundaries.
  for (std::size_t count : {std::size_t(1), std::size_t(623), std::size_t(624), std::size_t(2000)}) {
    Engine filled(4);
    std::mt19937 standard(4);
    filled();
    standard();
    std::vector<uint32_t> out(count);
    filled.fill(out.data(), count);
    for (std::size_t k = 0; k < count; ++k) ASSERT_EQ(out[k], standard()) << count << " " << k;
    ASSERT_EQ(filled(), standard());
  }
  // skipUpTo takes what uniformUpTo takes, also where most draws are refused.
  Engine drawn(3), skipped(3);
  for (uint32_t i : {0u, 1u, 1000u, 2147483647u, 2147483648u, 3000000000u, 4294967294u, 4294967295u})
    for (int k = 0; k < 200; ++k) {
      uniformUpTo(drawn, i);
      skipUpTo(skipped, i);
      ASSERT_EQ(drawn(), skipped()) << i;
    }
  // skipShuffle over a shuffle drawn a block ahead.
  const uint64_t n = (uint64_t(1) << 17) + 77;
  std::vector<uint32_t> a(n, 0);
  Engine shuffler(8), skipper(8);
  shuffleInPlace(shuffler, a.data(), n);
  skipShuffle(skipper, n);
  EXPECT_EQ(shuffler(), skipper());
}

}  // namespace
}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
