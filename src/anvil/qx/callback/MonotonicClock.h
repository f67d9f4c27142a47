#pragma once
// The time source of the training callback's deadlines, replaceable so that time limits
// and watcher intervals can be driven without waiting for real time.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>

namespace qv {
namespace k4core {
namespace qx {

class MonotonicClock {
 public:
  // The time that never comes.
  static constexpr int64_t kNever = std::numeric_limits<int64_t>::max();
  static constexpr int64_t kSecond = 1000000000;

  virtual ~MonotonicClock() = default;

  // Nanoseconds on a clock that never goes back.
  virtual int64_t now() const = 0;
  // Waits on condition (lock holds its mutex) until ready() holds or the clock reaches
  // deadline.
  virtual void waitUntil(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, int64_t deadline,
                         const std::function<bool()>& ready) const = 0;

  // The process's steady clock.
  static std::shared_ptr<const MonotonicClock> steady();
};

// a + b, kNever when a positive b takes it past the largest time.
inline int64_t saturatingAdd(int64_t a, int64_t b) {
  return b > 0 && a > MonotonicClock::kNever - b ? MonotonicClock::kNever : a + b;
}

}  // namespace qx
}  // namespace k4core
}  // namespace qv
