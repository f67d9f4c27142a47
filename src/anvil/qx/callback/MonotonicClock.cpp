#include "anvil/qx/callback/MonotonicClock.h"

#include <chrono>

namespace qv {
namespace k4core {
namespace qx {

namespace {

class SteadyClock final : public MonotonicClock {
 public:
  int64_t now() const override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void waitUntil(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, int64_t deadline,
                 const std::function<bool()>& ready) const override {
    // Wait by durations: a deadline far ahead must not overflow the clock's time points.
    while (!ready()) {
      const int64_t left = deadline - now();
      if (left <= 0) return;
      condition.wait_for(lock, std::chrono::nanoseconds(left));
    }
  }
};

}  // namespace

std::shared_ptr<const MonotonicClock> MonotonicClock::steady() {
  static const std::shared_ptr<const MonotonicClock> clock = std::make_shared<SteadyClock>();
  return clock;
}

}  // namespace qx
}  // namespace k4core
}  // namespace qv
