#include "opt/common/RandomGenerator.h"

#include <boost/random/mersenne_twister.hpp>
#include <boost/random/uniform_real_distribution.hpp>
#include <omp.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>
#include <random>
#include <shared_mutex>

namespace qx {
namespace opt {
namespace {

// Days from 1400-01-01 to 1970-01-01 in the proleptic Gregorian calendar.
constexpr int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}
constexpr int64_t kMicrosecondsFrom1400To1970 = -daysFromCivil(1400, 1, 1) * 86400 * int64_t(1000000);

constexpr double kTwoToMinus32 = 1.0 / 4294967296.0;

}  // namespace

RandomGenerator::RandomGenerator() = default;

RandomGenerator::RandomGenerator(int64_t stream) : fixedStream_(stream < 1 ? 1 : stream) {}

void RandomGenerator::setSeed(int seed) {
  std::unique_lock<std::shared_mutex> lock(seedMutex_);
  seed_ = seed;
}

int RandomGenerator::getSeed() const {
  std::shared_lock<std::shared_mutex> lock(seedMutex_);
  return seed_;
}

void RandomGenerator::uniform(double* out, int n) {
  for (int i = 0; i < n; ++i) out[i] = uniform();
}

double RandomGenerator::normal(double sigma) {
  const double s = std::fabs(sigma);
  if (s == 0) return 0.0;
  double& last = lastSigma_.local();
  std::pair<bool, double>& spare = spare_.local();
  if (s != last) {
    spare.first = false;
    last = s;
  }
  if (spare.first) {
    spare.first = false;
    return spare.second;
  }
  double z1, z2, w;
  do {
    z1 = 2 * uniform() - 1;
    z2 = 2 * uniform() - 1;
    w = z2 * z2 + z1 * z1;
  } while (!(w > 0 && w <= 1));
  const double f = std::sqrt(-2 * std::log(w) / w);
  spare.first = true;
  spare.second = f * s * z1;
  return f * s * z2;
}

int RandomGenerator::timeSeed() {
  const auto now =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const uint64_t microseconds = static_cast<uint64_t>(now + kMicrosecondsFrom1400To1970);
  return static_cast<int>(static_cast<uint32_t>(microseconds));
}

int64_t RandomGenerator::nextStream() {
  if (fixedStream_ > 0) return fixedStream_;
  if (omp_in_parallel()) return omp_get_thread_num() + 1;
  return streams_.fetch_add(1) + 1;
}

namespace {

// The first output of a std::mt19937 seeded with seed, without the engine: the standard
// initialisation up to the words the first twist reads, the twist of word 0 and the
// tempering.
uint32_t firstMt19937Output(uint32_t seed) {
  uint32_t x0 = seed, x1 = 0, x397 = 0, x = seed;
  for (uint32_t i = 1; i <= 397; ++i) {
    x = 1812433253u * (x ^ (x >> 30)) + i;
    if (i == 1) x1 = x;
  }
  x397 = x;
  const uint32_t y = (x0 & 0x80000000u) | (x1 & 0x7fffffffu);
  uint32_t z = x397 ^ (y >> 1) ^ ((y & 1u) ? 0x9908b0dfu : 0u);
  z ^= z >> 11;
  z ^= (z << 7) & 0x9d2c5680u;
  z ^= (z << 15) & 0xefc60000u;
  z ^= z >> 18;
  return z;
}

}  // namespace

// A seeded record keeps the seed of the last link of its chain; the engine is seeded with
// it, and advanced past the draw that ended the chain, only when the thread first draws,
// so that generators that never draw cost no engine seeding.
struct MyRandomGenerator::Engine {
  bool seeded = false;
  bool ready = false;
  int64_t stream = 0;
  uint32_t lastLink = 0;
  std::optional<std::mt19937> engine;  // made at the first draw, not default-seeded before

  std::mt19937& draw() {
    if (!ready) {
      engine.emplace(lastLink);
      engine->discard(1);
      ready = true;
    }
    return *engine;
  }
};

MyRandomGenerator::MyRandomGenerator() { setSeed(timeSeed()); }

MyRandomGenerator::MyRandomGenerator(int seed, int64_t stream) : RandomGenerator(stream) { setSeed(seed); }

MyRandomGenerator::~MyRandomGenerator() = default;

MyRandomGenerator::Engine& MyRandomGenerator::threadEngine() {
  std::shared_ptr<Engine>& engine = engines_.local();
  if (!engine) engine = std::make_shared<Engine>();
  return *engine;
}

MyRandomGenerator::Engine& MyRandomGenerator::seedChain(int seed) {
  Engine& record = threadEngine();
  if (!record.seeded) record.stream = nextStream();
  record.seeded = true;
  // Link k seeds the engine with the value it is given (0 counts as 4357) and draws one
  // output, the next link's value; the last link is left to the first draw.
  uint32_t value = static_cast<uint32_t>(seed);
  for (int64_t k = 1; k < record.stream; ++k) value = firstMt19937Output(value == 0 ? 4357u : value);
  record.lastLink = value == 0 ? 4357u : value;
  record.ready = false;
  return record;
}

uint32_t MyRandomGenerator::seedThreadEngine(int seed) { return firstMt19937Output(seedChain(seed).lastLink); }

void MyRandomGenerator::setSeed(int seed) {
  RandomGenerator::setSeed(seed);
  seedChain(seed);
}

double MyRandomGenerator::uniform() {
  Engine& record = threadEngine();
  if (!record.seeded) seedChain(getSeed());
  return (static_cast<double>(record.draw()()) + 0.5) * kTwoToMinus32;
}

void MyRandomGenerator::uniform(double* out, int n) {
  Engine& record = threadEngine();
  if (!record.seeded) seedChain(getSeed());
  std::mt19937& engine = record.draw();
  for (int i = 0; i < n; ++i) out[i] = (static_cast<double>(engine()) + 0.5) * kTwoToMinus32;
}

struct BoostRandomGenerator::Engine {
  int64_t stream = 0;
  std::shared_ptr<boost::random::mt19937> engine;
  std::shared_ptr<boost::random::uniform_real_distribution<double>> variate;
};

BoostRandomGenerator::BoostRandomGenerator() { setSeed(timeSeed()); }

BoostRandomGenerator::BoostRandomGenerator(int seed, int64_t stream) : RandomGenerator(stream) { setSeed(seed); }

BoostRandomGenerator::~BoostRandomGenerator() = default;

BoostRandomGenerator::Engine& BoostRandomGenerator::threadEngine() {
  std::shared_ptr<Engine>& engine = engines_.local();
  if (!engine) engine = std::make_shared<Engine>();
  return *engine;
}

void BoostRandomGenerator::seedThreadEngine(int seed) {
  Engine& record = threadEngine();
  if (!record.engine) record.stream = nextStream();
  boost::random::mt19937 chain(static_cast<uint32_t>(seed));
  uint32_t value = 0;
  for (int64_t k = 0; k < record.stream; ++k) value = static_cast<uint32_t>(chain()) >> 1;
  record.engine = std::make_shared<boost::random::mt19937>(value);
  record.variate = std::make_shared<boost::random::uniform_real_distribution<double>>(0.0, 1.0);
}

void BoostRandomGenerator::setSeed(int seed) {
  RandomGenerator::setSeed(seed);
  seedThreadEngine(seed);
}

double BoostRandomGenerator::uniform() {
  Engine& record = threadEngine();
  if (!record.engine) seedThreadEngine(getSeed());
  return (*record.variate)(*record.engine);
}

}  // namespace opt
}  // namespace qx
