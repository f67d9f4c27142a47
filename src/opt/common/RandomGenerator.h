#pragma once
// The optimizer's random generators: one seed per generator, one 32-bit Mersenne-twister
// engine per thread that draws from it, each thread on a stream of its own derived from
// the seed. A thread's stream number k (from 1) is fixed at its first seeding: inside an
// OpenMP parallel region it is the OpenMP thread number + 1, outside the next value of the
// generator's counter, so threads take 1, 2, 3, … in the order they first seed. setSeed
// reseeds the calling thread's engine only; other threads seed from the stored seed on
// their first draw. Drawing takes no lock. A generator must outlive every thread that uses
// it. A generator made for one task (the seed-and-stream constructors) puts every thread on
// the stream it was given, so the task draws the same numbers whichever thread runs it.

#include "opt/common/PerThreadValue.h"

#include <shared_mutex>

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

namespace qx {
namespace opt {

class RandomGenerator {
 public:
  RandomGenerator();
  // Every thread takes stream `stream` (from 1) at its first seeding.
  explicit RandomGenerator(int64_t stream);
  virtual ~RandomGenerator() = default;
  RandomGenerator(const RandomGenerator&) = delete;
  RandomGenerator& operator=(const RandomGenerator&) = delete;

  virtual void setSeed(int seed);
  virtual int getSeed() const;
  // n draws of the single-draw uniform, in order.
  virtual void uniform(double* out, int n);
  // One draw in (0, 1).
  virtual double uniform() = 0;
  // A normal deviate with mean 0 and standard deviation |sigma| (Marsaglia's polar
  // method on uniform(), keeping the second deviate per thread while sigma is unchanged).
  virtual double normal(double sigma);

  // The low 32 bits of the microseconds from 1400-01-01 00:00 UTC to now, as an int.
  static int timeSeed();

 protected:
  // The stream number of a thread that seeds for the first time.
  int64_t nextStream();

 private:
  int seed_ = 0;
  mutable std::shared_mutex seedMutex_;
  PerThreadValue<double> lastSigma_{0.0};
  PerThreadValue<std::pair<bool, double>> spare_{std::make_pair(false, 0.0)};
  std::atomic<int64_t> streams_{0};
  const int64_t fixedStream_ = 0;
};

// Draws (u + 0.5) · 2⁻³² from the thread's std::mt19937; stream k is the engine seeded
// by chaining k times from the seed (0 counts as 4357): seed, draw one output, take it as
// the next seed.
class MyRandomGenerator : public RandomGenerator {
 public:
  // Seeded from the clock on the constructing thread.
  MyRandomGenerator();
  // Seeded with seed, every thread on stream `stream`.
  MyRandomGenerator(int seed, int64_t stream);
  ~MyRandomGenerator() override;

  void setSeed(int seed) override;
  using RandomGenerator::uniform;
  void uniform(double* out, int n) override;
  double uniform() override;

  // Seeds the calling thread's engine from the seed on its stream; returns the last value
  // drawn while seeding.
  uint32_t seedThreadEngine(int seed);

 private:
  struct Engine;
  Engine& threadEngine();
  // seedThreadEngine without the value it returns: the engine itself is seeded at the
  // thread's next draw.
  Engine& seedChain(int seed);

  PerThreadValue<std::shared_ptr<Engine>> engines_;
};

// Draws u · 2⁻³² (in [0, 1)) from the thread's Boost mt19937; the engine of stream k is
// seeded with the k-th output, shifted right by one bit, of an mt19937 seeded with the seed.
class BoostRandomGenerator : public RandomGenerator {
 public:
  BoostRandomGenerator();
  // Seeded with seed, every thread on stream `stream`.
  BoostRandomGenerator(int seed, int64_t stream);
  ~BoostRandomGenerator() override;

  void setSeed(int seed) override;
  using RandomGenerator::uniform;
  double uniform() override;

  void seedThreadEngine(int seed);

 private:
  struct Engine;
  Engine& threadEngine();

  PerThreadValue<std::shared_ptr<Engine>> engines_;
};

}  // namespace opt
}  // namespace qx
