// Tests of the random generators: bit-exact streams for given seeds, stream numbers by
// thread, and the normal deviates.

#include "opt/common/RandomGenerator.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

namespace qx {
namespace opt {
namespace {

constexpr double kTwoToMinus32 = 1.0 / 4294967296.0;

// The standard engine of stream k: seeded by chaining k times from the seed.
std::mt19937 streamEngine(uint32_t seed, int k) {
  std::mt19937 engine;
  for (int i = 0; i < k; ++i) {
    engine.seed(seed == 0 ? 4357u : seed);
    seed = static_cast<uint32_t>(engine());
  }
  return engine;
}

std::vector<double> myDraws(uint32_t seed, int k, int n) {
  std::mt19937 engine = streamEngine(seed, k);
  std::vector<double> draws;
  for (int i = 0; i < n; ++i) draws.push_back((static_cast<double>(engine()) + 0.5) * kTwoToMinus32);
  return draws;
}

// The Boost generator's stream k: the k-th output of an engine seeded with the seed,
// shifted by one bit, seeds the drawing engine.
std::vector<double> boostDraws(uint32_t seed, int k, int n) {
  std::mt19937 chain(seed);
  uint32_t v = 0;
  for (int i = 0; i < k; ++i) v = static_cast<uint32_t>(chain()) >> 1;
  std::mt19937 engine(v);
  std::vector<double> draws;
  for (int i = 0; i < n; ++i) draws.push_back(static_cast<double>(engine()) * kTwoToMinus32);
  return draws;
}

template <class G>
std::vector<double> draws(G& generator, int n) {
  std::vector<double> d;
  for (int i = 0; i < n; ++i) d.push_back(generator.uniform());
  return d;
}

// Each case in a thread of its own, so that the constructing thread is the generator's
// first (stream 1) whatever ran before.
template <class F>
void onThread(F&& work) {
  std::thread(std::forward<F>(work)).join();
}

TEST(MyRandomGenerator, StreamOneIsTheSeededEngineAfterItsFirstOutput) {
  for (uint32_t seed : {12345u, 1u, 0u, 4357u, 0x80000000u, 0xFFFFFFFFu}) {
    onThread([&] {
      MyRandomGenerator g;
      g.setSeed(static_cast<int>(seed));
      EXPECT_EQ(g.getSeed(), static_cast<int>(seed));
      const std::vector<double> expected = myDraws(seed, 1, 5);
      EXPECT_EQ(draws(g, 5), expected) << seed;
      // The first value is the second output of std::mt19937 seeded with the seed.
      std::mt19937 plain(seed == 0 ? 4357u : seed);
      plain();
      EXPECT_EQ(expected[0], (static_cast<double>(plain()) + 0.5) * kTwoToMinus32);
      // Re-seeding restarts the same stream.
      g.setSeed(static_cast<int>(seed));
      EXPECT_EQ(draws(g, 5), expected);
    });
  }
  onThread([] {
    MyRandomGenerator a, b;
    a.setSeed(0);
    b.setSeed(4357);
    EXPECT_EQ(draws(a, 10), draws(b, 10));
  });
}

TEST(MyRandomGenerator, ThreadsTakeStreamsInTheOrderOfTheirFirstDraw) {
  onThread([] {
    MyRandomGenerator g;
    g.setSeed(777);
    std::vector<double> second, third;
    // Created first, drawing last: streams follow the first draw.
    std::atomic<bool> go{false};
    std::thread late([&] {
      while (!go) std::this_thread::yield();
      third = draws(g, 3);
    });
    std::thread([&] { second = draws(g, 3); }).join();
    go = true;
    late.join();
    EXPECT_EQ(second, myDraws(777, 2, 3));
    EXPECT_EQ(third, myDraws(777, 3, 3));
    EXPECT_EQ(draws(g, 3), myDraws(777, 1, 3));  // the constructing thread keeps stream 1
  });
}

// seedThreadEngine answers the output that ended its chain, and the draws that follow are
// the engine's after it, on every stream and after draws made before the re-seeding.
TEST(MyRandomGenerator, SeedingReturnsTheChainsLastOutput) {
  onThread([] {
    for (int64_t k : {1, 2, 3, 5}) {
      for (uint32_t seed : {0u, 1u, 4357u, 0x9908B0DFu, 0xFFFFFFFFu}) {
        MyRandomGenerator g(17, k);
        draws(g, 2);
        uint32_t last = seed;
        for (int64_t i = 0; i < k; ++i) {
          std::mt19937 link(last == 0 ? 4357u : last);
          last = static_cast<uint32_t>(link());
        }
        EXPECT_EQ(g.seedThreadEngine(static_cast<int>(seed)), last) << k << " " << seed;
        EXPECT_EQ(draws(g, 700), myDraws(seed, int(k), 700)) << k << " " << seed;
      }
    }
  });
}

// The first n draws of each thread of an OpenMP team of the given size (fewer when the
// run time gives a smaller team); the master thread first re-seeds when asked. The region
// is alone in this function: the sanitizer's suppressions name it, since the OpenMP run
// time's synchronisation is invisible to it.
std::vector<std::vector<double>> drawsOfOpenMPTeam(RandomGenerator& g, int threads, int n, int reseedMaster) {
  std::vector<std::vector<double>> got(static_cast<size_t>(threads));
  int team = 0;
#pragma omp parallel num_threads(threads)
  {
    const int t = omp_get_thread_num();
    if (t == 0) {
      team = omp_get_num_threads();
      if (reseedMaster) g.setSeed(reseedMaster);
    }
    if (t < threads) got[static_cast<size_t>(t)] = draws(g, n);
  }
  got.resize(static_cast<size_t>(team));
  return got;
}

TEST(MyRandomGenerator, StreamsFollowTheOpenMPThreadNumberInsideARegion) {
  onThread([] {
    MyRandomGenerator g;
    g.setSeed(2024);
    // The master thread was seeded at construction (stream 1); it re-seeds on its stream.
    const auto got = drawsOfOpenMPTeam(g, 4, 4, 2024);
    for (size_t t = 0; t < got.size(); ++t) EXPECT_EQ(got[t], myDraws(2024, int(t) + 1, 4)) << t;
  });
}

TEST(MyRandomGenerator, ArrayDrawsEqualSuccessiveSingleDraws) {
  onThread([] {
    MyRandomGenerator g;
    g.setSeed(99);
    std::vector<double> block(7);
    g.uniform(block.data(), 7);
    EXPECT_EQ(block, myDraws(99, 1, 7));
    RandomGenerator& base = g;
    base.uniform(block.data(), 3);
    EXPECT_EQ(block[2], myDraws(99, 1, 10)[9]);
  });
}

// The polar method on a given list of uniform draws: the pairs (returned, spare).
std::vector<double> polar(const std::vector<double>& u, double s, size_t pairs) {
  std::vector<double> out;
  size_t i = 0;
  while (out.size() < 2 * pairs) {
    const double z1 = 2 * u[i++] - 1, z2 = 2 * u[i++] - 1, w = z2 * z2 + z1 * z1;
    if (!(w > 0 && w <= 1)) continue;
    const double f = std::sqrt(-2 * std::log(w) / w);
    out.push_back(f * s * z2);
    out.push_back(f * s * z1);
  }
  return out;
}

TEST(RandomGenerator, NormalDeviatesByThePolarMethod) {
  onThread([] {
    const std::vector<double> u = myDraws(5, 1, 200);
    MyRandomGenerator g;
    g.setSeed(5);
    EXPECT_EQ(g.normal(0.0), 0.0);  // no draw consumed
    const std::vector<double> expected = polar(u, 2.0, 2);
    EXPECT_EQ(g.normal(-2.0), expected[0]);
    EXPECT_EQ(g.normal(2.0), expected[1]);  // the spare of the same pair
    EXPECT_EQ(g.normal(2.0), expected[2]);

    // A change of sigma discards the spare.
    MyRandomGenerator h;
    h.setSeed(5);
    const std::vector<double> one = polar(u, 1.0, 2);
    EXPECT_EQ(h.normal(1.0), one[0]);
    const double changed = h.normal(3.0);
    EXPECT_DOUBLE_EQ(changed, 3.0 * one[2]);
  });
}

TEST(BoostRandomGenerator, StreamsAreSeededFromTheShiftedOutputs) {
  onThread([] {
    for (uint32_t seed : {0u, 1u, 31337u, 0xFFFFFFFFu}) {
      BoostRandomGenerator g;
      g.setSeed(static_cast<int>(seed));
      EXPECT_EQ(draws(g, 5), boostDraws(seed, 1, 5)) << seed;
    }
    BoostRandomGenerator g;
    g.setSeed(8);
    std::vector<double> second;
    std::thread([&] { second = draws(g, 3); }).join();  // seeds from the stored seed on its first draw
    EXPECT_EQ(second, boostDraws(8, 2, 3));
    g.setSeed(8);
    EXPECT_EQ(draws(g, 3), boostDraws(8, 1, 3));
  });
  onThread([] {
    BoostRandomGenerator g;
    g.setSeed(41);
    const auto got = drawsOfOpenMPTeam(g, 3, 2, 0);
    for (size_t t = 0; t < got.size(); ++t) EXPECT_EQ(got[t], boostDraws(41, int(t) + 1, 2)) << t;
  });
}

// A generator made for one task puts every thread on its stream: each member of a team
// draws what the calling thread alone would (stream 3 here), for both engines.
TEST(RandomGenerator, OneTaskGeneratorsDrawTheirStreamOnEveryThread) {
  onThread([] {
    MyRandomGenerator mine(2024, 3);
    for (const auto& got : drawsOfOpenMPTeam(mine, 4, 4, 0)) EXPECT_EQ(got, myDraws(2024, 3, 4));
    BoostRandomGenerator boost(41, 3);
    for (const auto& got : drawsOfOpenMPTeam(boost, 3, 2, 0)) EXPECT_EQ(got, boostDraws(41, 3, 2));
    // Re-seeding keeps the stream.
    boost.setSeed(7);
    EXPECT_EQ(draws(boost, 2), boostDraws(7, 3, 2));
  });
}

TEST(RandomGenerator, TimeSeedCountsMicroseconds) {
  const auto before = std::chrono::steady_clock::now();
  const int64_t a = static_cast<uint32_t>(RandomGenerator::timeSeed());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const int64_t b = static_cast<uint32_t>(RandomGenerator::timeSeed());
  const int64_t elapsed =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - before).count();
  const int64_t difference = (b - a + (int64_t(1) << 32)) % (int64_t(1) << 32);
  EXPECT_GE(difference, 19000);
  EXPECT_LE(difference, elapsed + 5000);
}

}  // namespace
}  // namespace opt
}  // namespace qx
