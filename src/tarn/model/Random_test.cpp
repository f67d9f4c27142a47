/*
 * Pins the seed mixing and the permutation to fixed values, and checks how many generator outputs
 * a permutation uses.
 */
#include "tarn/model/Random.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace qv::k4core;

TEST(RandomSeed, MixesTimeProcessAndRand) {
  EXPECT_EQ(0x3095F5C0u, details::mixSeed(1700000000, 1234, 42));
  EXPECT_EQ(0xA7BF616Au, details::mixSeed(0, 0, 0));
  // A process id with its top bit set enters sign-extended, unlike its zero-extended value.
  EXPECT_NE(details::mixSeed(1, 0x80000000ull, 2), details::mixSeed(1, 0xFFFFFFFF80000000ull, 2));
}

TEST(RandomPermutation, SortsTheIndicesByOneDrawnKeyEach) {
  boost::random::mt19937 g(5489u);
  const auto p = model::randomPermutation(4, g);
  ASSERT_EQ(4, p.size);
  // The keys are about 0.81, 0.14, 0.91 and 0.84, so index 1 comes first and 2 last.
  EXPECT_EQ((std::vector<int64_t>{1, 0, 3, 2}), (std::vector<int64_t>{p[0], p[1], p[2], p[3]}));
  EXPECT_EQ(545404204u, g());
  boost::random::mt19937 h(5489u);
  EXPECT_EQ(0, model::randomPermutation(0, h).size);
  // n = 0 draws nothing, so this is still the first output.
  EXPECT_EQ(3499211612u, h());
  const auto one = model::randomPermutation(1, h);
  ASSERT_EQ(1, one.size);
  EXPECT_EQ(0, one[0]);
  EXPECT_EQ(3890346734u, h());
}

}  // namespace
