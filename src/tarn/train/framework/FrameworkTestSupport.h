#pragma once
// Test doubles of the framework's tests: a progress sink with a stop switch that counts
// its questions and references, and a clock the test moves by hand.

#include "core/IProgress.h"
#include "tarn/model/ModelTestSupport.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace qv {
namespace k4core {
namespace model {
namespace testing {

// Lives on the stack of the test; counts references instead of owning itself.
class SwitchProgress : public vex::qx::IProgress {
 public:
  std::atomic<bool> stop{false};
  std::atomic<int> questions{0};
  std::atomic<int> references{0};
  // Runs inside a question, before it is answered, when set.
  std::function<void()> duringQuestion;

  int32_t QueryInterface(const vex::qx::PortableGuid&, void** out) override {
    *out = nullptr;
    return -1;
  }
  uint32_t AddRef() override { return static_cast<uint32_t>(++references); }
  uint32_t Release() override { return static_cast<uint32_t>(--references); }
  bool isInterrupted() override {
    ++questions;
    if (duringQuestion) duringQuestion();
    return stop.load();
  }
  void beginStage(const char*) override {}
  void endStage() override {}
  void setTotal(double) override {}
  void setDone(double) override {}
  void advance(double) override {}
  void setStatus(const char*) override {}
  void suspend() override {}
  void resume() override {}
};

// The log that stops the progress sink's watcher once the given line was logged.
class StoppingLog : public LockedLog {
 public:
  StoppingLog(SwitchProgress& progress, std::string line) : progress_(progress), line_(std::move(line)) {}
  void log(ELogLevel level, const char* text) override {
    LockedLog::log(level, text);
    if (line_ == text) progress_.stop = true;
  }
  using LockedLog::log;

 private:
  SwitchProgress& progress_;
  std::string line_;
};

// A clock that stands still until the test moves it.
struct ManualClock {
  std::shared_ptr<std::atomic<int64_t>> now = std::make_shared<std::atomic<int64_t>>(1000);

  std::function<int64_t()> clock() const {
    auto t = now;
    return [t] { return t->load(); };
  }
  void advance(int64_t ns) { *now += ns; }
};

constexpr int64_t kSecond = 1000000000;

}  // namespace testing
}  // namespace model
}  // namespace k4core
}  // namespace qv
