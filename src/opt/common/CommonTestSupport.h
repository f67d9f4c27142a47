#pragma once
// Test helpers of the optimizer's infrastructure: an appender that keeps what it is given,
// a recorder of what chosen loggers write, and the text of the exception a call raises.

#include "opt/common/LoggerManager.h"

#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace qx {
namespace opt {

class OptimizationManagerInterface;
class ProblemArchiveInterface;

namespace testing {

class RecordingAppender : public AppenderInterface {
 public:
  explicit RecordingAppender(LoggingAppenderTypeEnum type = LoggingAppenderTypeEnum::ApiLogger) : type_(type) {}
  EnumWrapper<LoggingAppenderTypeEnum> type() const override { return type_; }
  void append(EnumWrapper<LoggingLevelEnum> level, const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.emplace_back(level.value(), text);
  }
  std::vector<std::pair<LoggingLevelEnum, std::string>> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> t;
    for (const auto& line : lines()) t.push_back(line.second);
    return t;
  }

 private:
  LoggingAppenderTypeEnum type_;
  mutable std::mutex mutex_;
  std::vector<std::pair<LoggingLevelEnum, std::string>> lines_;
};

// While it lives, the calling thread logs through a fresh manager whose loggers of the
// given facilities write every level from Trace into one recording appender.
class LogRecorder {
 public:
  explicit LogRecorder(std::initializer_list<LoggingFacilityEnum> facilities)
      : manager_(std::make_shared<LoggerManager>()), binding_(manager_) {
    for (const auto facility : facilities) {
      auto logger = manager_->logger(facility);
      logger->setLevel(LoggingLevelEnum::Trace);
      logger->addAppender(appender_);
    }
  }
  // The recorded texts that contain the fragment.
  std::vector<std::string> containing(const std::string& fragment) const {
    std::vector<std::string> found;
    for (const auto& t : appender_->texts())
      if (t.find(fragment) != std::string::npos) found.push_back(t);
    return found;
  }
  std::shared_ptr<RecordingAppender> appender() const { return appender_; }

 private:
  std::shared_ptr<LoggerManager> manager_;
  LoggerManager::ThreadBinding binding_;
  std::shared_ptr<RecordingAppender> appender_ = std::make_shared<RecordingAppender>();
};

// The what() of the exception of type E that the call raises; "(nothing)" when it raises
// none.
template <class E, class F>
std::string whatOf(F&& call) {
  try {
    call();
  } catch (const E& e) {
    return e.what();
  }
  return "(nothing)";
}

// A fake adapter that records the final flag of every query it receives and lets the run go on.
template <class Adapter>
class QueryRecorder : public Adapter {
 public:
  using Adapter::Adapter;
  bool submitQuery(OptimizationManagerInterface*, ProblemArchiveInterface*, bool final) override {
    finals.push_back(final);
    return true;
  }
  std::vector<bool> finals;
};

}  // namespace testing
}  // namespace opt
}  // namespace qx
