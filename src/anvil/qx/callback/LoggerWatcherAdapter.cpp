/*
 * Connects the model library's log and progress calls to a logger and a watcher. Levels are
 * translated first, then compared with the threshold; a reserved negative level marks a progress
 * question and goes to the watcher instead.
 */
#include "anvil/qx/callback/LoggerWatcherAdapter.h"

#include <string>

namespace qv {
namespace k4core {
namespace qxapprox {

bool LoggerWatcherAdapter::create(qx::LoggerInterface* logger, int threshold, qx::WatcherInterface* watcher,
                                  vex::qx::ILog** out) {
  if (!out) return false;
  auto* adapter = vex::qx::com_impl::CUnknownCreator<LoggerWatcherAdapter>::make(logger, threshold, watcher);
  *out = adapter;
  return adapter != nullptr;
}

int LoggerWatcherAdapter::levelOf(vex::qx::ILog::ELogLevel level) {
  switch (level) {
    case vex::qx::ILog::Debug:
      return 0;
    case vex::qx::ILog::Warn:
      return 2;
    case vex::qx::ILog::Error:
      return 3;
    case vex::qx::ILog::Fatal:
      return 4;
    default:
      return 1;
  }
}

int32_t LoggerWatcherAdapter::levelMask() {
  if (!logger_) return 0;
  int32_t mask = 0;
  for (const vex::qx::ILog::ELogLevel level :
       {vex::qx::ILog::Debug, vex::qx::ILog::Warn, vex::qx::ILog::Info, vex::qx::ILog::Error, vex::qx::ILog::Fatal})
    if (levelOf(level) >= threshold_) mask |= int32_t(1) << level;
  // Bits follow the ILog numbering, the comparison the translated level. Threshold 2 keeps Warn
  // (bit 1), Error (bit 3) and Fatal (bit 4): 2 + 8 + 16 = 26.
  return mask;
}

int16_t LoggerWatcherAdapter::deliver(int level, const char* text) {
  if (level == kProgressLevel) {
    if (!watcher_) return 1;
    // Needed besides the base class's flag, which the next message resets by answering 1.
    if (stopped_) return 0;
    stopped_ = !watcher_->watch();
    return stopped_ ? 0 : 1;
  }
  if (logger_ && level >= threshold_) logger_->log(level, std::string(text ? text : ""));
  return 1;
}

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
