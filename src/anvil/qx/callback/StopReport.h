#pragma once
// What a build says when it was stopped before it was complete and returns the model it
// had reached.

#include "anvil/qx/callback/WatcherInterface.h"
#include "anvil/qx/storage/LoggerInterface.h"

namespace qv {
namespace k4core {
namespace qx {

constexpr const char* kStoppedBuildText =
    "The build was stopped (by the watcher or the time limit) before it was complete: the model returned is the one "
    "reached at the stop.";

// Whether the computation was asked to stop (a watcher's stop is kept once asked); when
// so, logs kStoppedBuildText at Warn (2) on the logger (may be null). The watcher may be
// null.
inline bool reportStop(WatcherInterface* watcher, LoggerInterface* logger) {
  if (!watcher || watcher->watch()) return false;
  if (logger) logger->log(2, kStoppedBuildText);
  return true;
}

}  // namespace qx
}  // namespace k4core
}  // namespace qv
