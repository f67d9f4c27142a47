#pragma once
// ILog and IProgress over three hooks of the owner: every message and every progress
// question goes through deliver, one call at a time.

#include "core/CUnknown.h"
#include "core/ILog.h"
#include "core/IProgress.h"

#include <boost/chrono/duration.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include <atomic>
#include <cstdint>

namespace vex {
namespace qx {
namespace common {

class CBasicCallbackLog : public com_impl::CUnknown, public ILog, public IProgress {
 public:
  // How long a call waits for the hooks before it gives up.
  static constexpr int64_t kLockTimeoutMicroseconds = 60000000;

  int32_t nonDelegatingQueryInterface(const PortableGuid& iid, void** out) override;

  int32_t minimumLevel() override { return 0; }
  int32_t levelMask() override { return 31; }
  void flush() override {}

  void log(ELogLevel level, const char* text) override;
  void log(ELogLevel level, const wchar_t* text) override;
  void debug(const wchar_t* text) override { log(Debug, text); }
  void info(const wchar_t* text) override { log(Info, text); }
  void warn(const wchar_t* text) override { log(Warn, text); }
  void error(const wchar_t* text) override { log(Error, text); }

  // Answers true at once once a delivery asked to stop; otherwise asks deliver.
  bool isInterrupted() override;
  void beginStage(const char*) override {}
  void endStage() override {}
  void setTotal(double) override {}
  void setDone(double) override {}
  void advance(double) override {}
  void setStatus(const char*) override {}
  void suspend() override {}
  void resume() override {}

 protected:
  explicit CBasicCallbackLog(int64_t lockTimeoutMicroseconds = kLockTimeoutMicroseconds)
      : lockTimeout_(lockTimeoutMicroseconds) {}

  // Hands one message, or a progress question (level progressLevel(), null text), to the
  // owner; 0 means stop.
  virtual int16_t deliver(int level, const char* text) = 0;
  // The level passed to deliver for a level of this interface.
  virtual int mapLevel(ELogLevel level) = 0;
  virtual int progressLevel() = 0;

 private:
  // Runs deliver under the lock; false when the lock could not be had in time.
  bool deliverLocked(int level, const char* text);

  // Result of the latest delivery: true when deliver answered 0.
  std::atomic<bool> stopRequested_{false};
  boost::recursive_timed_mutex lock_;
  boost::chrono::microseconds lockTimeout_;
};

}  // namespace common
}  // namespace qx
}  // namespace vex
