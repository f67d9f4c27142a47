#pragma once
// Serves the model library's ILog and IProgress with the library's own logger and watcher.

#include "anvil/qx/callback/CBasicCallbackLog.h"
#include "anvil/qx/callback/WatcherInterface.h"
#include "anvil/qx/storage/LoggerInterface.h"

#include <cstdint>

namespace qv {
namespace k4core {
namespace qxapprox {

class LoggerWatcherAdapter : public vex::qx::common::CBasicCallbackLog {
 public:
  // The level of a progress question in deliver.
  static constexpr int kProgressLevel = -1;

  // A new adapter with one reference, handed out as its ILog interface (IProgress by
  // QueryInterface). False when out is null, or when the object cannot be made (then
  // *out is null). The logger and the watcher are not owned and may be null; messages
  // below threshold are dropped.
  static bool create(qx::LoggerInterface* logger, int threshold, qx::WatcherInterface* watcher, vex::qx::ILog** out);

  // ILog level to the level of the library's loggers: Debug 0, Warn 2, Error 3, Fatal 4,
  // anything else Info 1.
  static int levelOf(vex::qx::ILog::ELogLevel level);

  // The ILog levels that reach the logger: none without one, else those at or above the
  // threshold. A caller may skip composing a message of a level outside the mask.
  int32_t levelMask() override;

 protected:
  LoggerWatcherAdapter(qx::LoggerInterface* logger, int threshold, qx::WatcherInterface* watcher)
      : logger_(logger), threshold_(threshold), watcher_(watcher) {}

  int16_t deliver(int level, const char* text) override;
  int mapLevel(vex::qx::ILog::ELogLevel level) override { return levelOf(level); }
  int progressLevel() override { return kProgressLevel; }

 private:
  qx::LoggerInterface* logger_;
  int32_t threshold_;
  qx::WatcherInterface* watcher_;
  // Latched once the watcher said stop.
  bool stopped_ = false;
};

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
