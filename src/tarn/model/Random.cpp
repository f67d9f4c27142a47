/*
 * Hashes time, process id and std::rand into a seed, and separately shuffles indices by sorting
 * them on random keys.
 */
#include "tarn/model/Random.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <vector>

namespace qv {
namespace k4core {

namespace details {

namespace {
uint64_t mix(uint64_t x) {
  const uint64_t m = 0xe9846af9b1a615dull;
  x ^= x >> 32;
  x *= m;
  x ^= x >> 32;
  x *= m;
  x ^= x >> 28;
  return x;
}
}  // namespace

uint32_t mixSeed(uint64_t t, uint64_t p, uint64_t r) {
  const uint64_t k = 0x9e3779b9ull;
  uint64_t s = mix(0 + k + t);
  // Chaining the running hash makes the order of t, p and r matter.
  s = mix(s + k + p);
  s = mix(s + k + r);
  return static_cast<uint32_t>(s);
}

}  // namespace details

uint32_t randomSeed() {
  static std::mutex mutex;
  uint64_t t = 0, p = 0, r = 0;
  {
    // std::rand need not be thread-safe; the lock serialises just the calls made here.
    std::lock_guard<std::mutex> lock(mutex);
    t = static_cast<uint64_t>(std::time(nullptr));
    p = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(getpid())));
    r = static_cast<uint64_t>(static_cast<int64_t>(std::rand()));
  }
  return details::mixSeed(t, p, r);
}

namespace model {

linalg::IndexVector randomPermutation(int64_t n, boost::random::mt19937& generator) {
  linalg::IndexVector order(n);
  std::vector<double> keys(static_cast<std::size_t>(n));
  for (int64_t i = 0; i < n; ++i) {
    order[i] = i;
    // Starting at 1 forces the first draw; the largest output, 2^32 - 1, scales to just below 1,
    // so one draw is enough.
    double key = 1;
    while (!(key < 1)) key = static_cast<double>(generator()) * 0x1p-32;
    keys[static_cast<std::size_t>(i)] = key;
  }
  // std::sort is not stable, so equal keys leave their indices in unspecified order.
  std::sort(order.data, order.data + n, [&](int64_t a, int64_t b) {
    return keys[static_cast<std::size_t>(a)] < keys[static_cast<std::size_t>(b)];
  });
  return order;
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
