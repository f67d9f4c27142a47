/*
 * Estimates the bytes a dense training would hold and the bytes the process can still take, and
 * throws when the first exceeds the second. The three public functions do not call one another:
 * the caller passes the two figures to requireMemory. The largest uint64_t serves as "no known
 * limit" on the available side and as "too large to count" on the needed side.
 */
#include "tarn/gp/training/TrainingMemory.h"

#include "toolbox/exception/Exception.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

namespace {

constexpr uint64_t kUnknown = std::numeric_limits<uint64_t>::max();

// "MemAvailable" plus "SwapFree" of /proc/meminfo in bytes; kUnknown without them.
uint64_t machineAvailable() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key, unit;
  uint64_t kib = 0, available = 0, swap = 0;
  bool found = false;
  while (meminfo >> key >> kib) {
    // Drops the rest of the line, unit included, so that the next read starts at a key.
    std::getline(meminfo, unit);
    if (key == "MemAvailable:") {
      available = kib;
      found = true;
    } else if (key == "SwapFree:") {
      swap = kib;
    }
  }
  if (found) return (available + swap) * 1024;
  const long pages = sysconf(_SC_AVPHYS_PAGES), size = sysconf(_SC_PAGESIZE);
  if (pages > 0 && size > 0) return static_cast<uint64_t>(pages) * static_cast<uint64_t>(size);
  return kUnknown;
}

// The address space the limit still leaves the process; kUnknown without a limit.
uint64_t addressSpaceLeft() {
  rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kUnknown;
  uint64_t pages = 0;
  std::ifstream statm("/proc/self/statm");
  if (!(statm >> pages)) return kUnknown;
  const uint64_t used = pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  const uint64_t cap = static_cast<uint64_t>(limit.rlim_cur);
  // Without the comparison, usage above the cap would wrap around to a huge unsigned number.
  return used < cap ? cap - used : 0;
}

}  // namespace

// An unknown figure is the largest value, so the minimum ignores it.
uint64_t availableMemoryBytes() { return std::min(machineAvailable(), addressSpaceLeft()); }

uint64_t denseTrainingBytes(int64_t n, int64_t m, bool perOutput, int64_t cachedPosteriors, int64_t concurrentStarts) {
  if (n <= 0 || concurrentStarts <= 0) return 0;
  constexpr long double kWorkMatrices = 4, kPosteriorsInWork = 2;
  // Floating point keeps large products from wrapping: n = 2^31 gives 2^65 bytes per matrix. An m
  // below 1 counts as one output.
  const long double points = static_cast<long double>(n), outputs = static_cast<long double>(std::max<int64_t>(1, m));
  const long double square = points * points * sizeof(double);
  const long double posterior = points * outputs * sizeof(double) + square * (perOutput ? outputs : 1);
  // For n = 100, m = 3 and perOutput, square is 80000 and posterior 2400 + 240000 = 242400, so one
  // start without a cache takes 320000 + 484800 = 804800 bytes.
  const long double perStart =
      kWorkMatrices * square +
      (kPosteriorsInWork + static_cast<long double>(std::max<int64_t>(0, cachedPosteriors))) * posterior;
  const long double bytes = perStart * static_cast<long double>(concurrentStarts);
  // Compared before the cast, because converting a value out of range to an integer is undefined.
  return bytes >= static_cast<long double>(kUnknown) ? kUnknown : static_cast<uint64_t>(bytes);
}

void requireMemory(uint64_t needed, uint64_t available) {
  namespace ex = toolbox::exception;
  // An exact fit passes, and an unknown available amount refuses nothing.
  if (needed > available)
    QV_THROW(ex::OutOfMemoryException() << ex::ErrMessage(
                 "Out of memory error: please consider reducing training dataset size."));
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
