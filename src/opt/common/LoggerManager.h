#pragma once
// Logger managers and appenders. A LoggerManager owns one Logger per facility and turns
// the logging options of an option list ("/Logger/...") into their enabled flags, levels
// and appenders; it also keeps the settings that Logger::write and LoggerData::create read
// (show_thread, logger_depth).
//
// Each thread has its own manager (instance()), made on its first request. A thread may
// instead be bound to another thread's manager for a while (ThreadBinding): the threads
// that the optimizer starts (WorkerThreads) are bound to their creator's manager, so that
// their lines reach the appenders of the run that started them.
//
// A manager takes no lock: configure, setSingleAppender and removeAppenders must not
// overlap with logging through its loggers from other threads.

#include "opt/common/EnumWrapper.h"
#include "opt/common/Logger.h"

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qx {
namespace opt {

class OptionsList;
class Registry;

enum class LoggingAppenderTypeEnum { Empty = 0, Console, StringStream, ApiLogger };

template <>
struct EnumNames<LoggingAppenderTypeEnum> {
  static constexpr const char* shortName = "LoggingAppenderType";
  static constexpr std::array<const char*, 4> names = {"Empty", "Console", "StringStream", "ApiLogger"};
};

class AppenderInterface {
 public:
  virtual ~AppenderInterface() = default;
  virtual EnumWrapper<LoggingAppenderTypeEnum> type() const = 0;
  virtual void append(EnumWrapper<LoggingLevelEnum> level, const std::string& text) = 0;
  // False when the appender would drop every text of the level; a logger whose appenders
  // all drop a text does not compose it.
  virtual bool writes(EnumWrapper<LoggingLevelEnum> /*level*/) const { return true; }
};

// Discards every text.
class EmptyAppender : public AppenderInterface {
 public:
  EnumWrapper<LoggingAppenderTypeEnum> type() const override;
  void append(EnumWrapper<LoggingLevelEnum> level, const std::string& text) override;
};

// Writes each text whole to standard output and flushes it.
class ConsoleAppender : public AppenderInterface {
 public:
  EnumWrapper<LoggingAppenderTypeEnum> type() const override;
  void append(EnumWrapper<LoggingLevelEnum> level, const std::string& text) override;

 private:
  std::mutex mutex_;
};

// Reads logging options by full name from an option list (the registered default when
// the list holds no value).
class OptionsAdapter {
 public:
  explicit OptionsAdapter(std::shared_ptr<OptionsList> options);
  bool getBool(const std::string& name) const;
  double getDouble(const std::string& name) const;
  std::string getString(const std::string& name) const;
  const std::shared_ptr<OptionsList>& options() const { return options_; }

 private:
  std::shared_ptr<OptionsList> options_;
};

// A new appender of the type: Empty or Console. Other types have no factory and throw
// Exception "Invalid type (<name>) logging appender". The option list is not used.
std::shared_ptr<AppenderInterface> createAppender(EnumWrapper<LoggingAppenderTypeEnum> type,
                                                  const std::shared_ptr<OptionsList>& options);

class LoggerManager {
 public:
  using Facility = EnumWrapper<LoggingFacilityEnum>;
  static constexpr size_t kFacilities = EnumNames<LoggingFacilityEnum>::names.size();

  // Every logger enabled at Info without appenders, then configured from the registered
  // defaults of the logging options.
  LoggerManager();
  LoggerManager(const LoggerManager&) = delete;
  LoggerManager& operator=(const LoggerManager&) = delete;

  // The calling thread's manager (or the one it is bound to); never null.
  static std::shared_ptr<LoggerManager> instance();
  // True while the calling thread is bound to a manager (ThreadBinding).
  static bool threadBound();
  // The facility's logger of the calling thread's manager.
  static LoggerPtr getLogger(Facility facility);
  // Declares the options under "/Logger/".
  static void registerOptions(Registry& registry);

  // Applies the logging options of the list: enabled, show_thread, logger_depth, the
  // default level "*/level" and each facility's "<facility>/level" (a text that names no
  // level means the default level; "Unknown" as the default level means the registered
  // default, Info), and, unless "/Logger/use_single_appender" was set in the options held
  // before the call, the appenders named by "*/appenders" and then "<facility>/appenders".
  // Appender types without a factory are skipped with a Warn line on the logger that
  // named them. Either every setting is applied or, when reading the options throws,
  // none is.
  void configure(const std::shared_ptr<OptionsList>& options);
  // Every logger: its appenders replaced by the given one, enabled.
  void setSingleAppender(const std::shared_ptr<AppenderInterface>& appender);
  // Every logger: the appenders of the type removed, the others kept in order.
  void removeAppenders(EnumWrapper<LoggingAppenderTypeEnum> type);

  LoggerPtr logger(Facility facility) const;
  bool enabled() const { return enabled_; }
  bool showThread() const { return showThread_; }
  double loggerDepth() const { return loggerDepth_; }
  // The option list the manager was last configured with.
  const std::shared_ptr<OptionsList>& options() const { return options_->options(); }

  // While it lives, instance() on the constructing thread returns the given manager;
  // bindings nest, each restoring the previous one.
  class ThreadBinding {
   public:
    explicit ThreadBinding(std::shared_ptr<LoggerManager> manager);
    ~ThreadBinding();
    ThreadBinding(const ThreadBinding&) = delete;
    ThreadBinding& operator=(const ThreadBinding&) = delete;

   private:
    std::shared_ptr<LoggerManager> previous_;
  };

 private:
  std::shared_ptr<OptionsAdapter> options_;
  bool enabled_ = true;
  bool showThread_ = true;
  double loggerDepth_ = 1.0;
  std::vector<LoggerPtr> loggers_;
};

}  // namespace opt
}  // namespace qx
