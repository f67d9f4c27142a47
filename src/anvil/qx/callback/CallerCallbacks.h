#pragma once
// The caller's logger and watcher as the builders keep them: bound to the caller's user
// data, called between the caller's enter and leave hooks, and replaced only while the
// builder is idle.

#include "anvil/qx/CBoundary.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

namespace qv {
namespace k4core {
namespace qx {

// Runs f between enter() and leave(token) when both hooks are set (leave also when f
// throws), else runs f alone.
template <class Enter, class Leave, class F>
auto runHooked(Enter enter, Leave leave, F&& f) -> decltype(f()) {
  if (!enter || !leave) return f();
  struct Guard {
    Leave leave;
    decltype(enter()) token;
    ~Guard() { leave(token); }
  } guard{leave, enter()};
  return f();
}

// Runs assign and answers 1 when the owner's mutex is free at once and nothing runs;
// answers 0 and changes nothing otherwise (another thread holds the owner, a build runs,
// or assign throws).
template <class F>
short replaceWhenIdle(std::recursive_mutex& mutex, const std::atomic<int>& running, F&& assign) {
  return catchAllFrame<short>(0, [&]() -> short {
    std::unique_lock<std::recursive_mutex> lock(mutex, std::try_to_lock);
    if (!lock.owns_lock() || running.load() != 0) return 0;
    assign();
    return 1;
  });
}

// The caller's logger with its user data, called through owner->hooked; empty for none.
// Callers write plain C loggers: builds running at once on several threads of one owner
// deliver their lines one call at a time, under the owner's logMutex. The lock is held
// for the logger alone (the hooks run outside it); it is recursive, so that a logger whose
// work logs through the same owner again on its own thread goes on.
template <class Owner, class Logger>
std::function<void(int, const std::string&)> hookedLogger(Owner* owner, Logger logger, void* userData) {
  if (!logger) return nullptr;
  return [owner, logger, userData](int level, const std::string& text) {
    owner->hooked([&] {
      std::lock_guard<std::recursive_mutex> serial(owner->logMutex);
      logger(level, text.c_str(), userData);
    });
  };
}

// The caller's watcher with its user data, called through owner->hooked; empty for none.
template <class R, class Owner, class Watcher>
std::function<R()> hookedWatcher(Owner* owner, Watcher watcher, void* userData) {
  if (!watcher) return nullptr;
  return [owner, watcher, userData]() -> R { return owner->hooked([&] { return watcher(userData); }); };
}

}  // namespace qx
}  // namespace k4core
}  // namespace qv
