#include "opt/common/LoggerManager.h"

#include "opt/common/OptException.h"
#include "opt/common/OptionValidator.h"
#include "opt/common/OptionsList.h"
#include "opt/common/PerThreadValue.h"
#include "opt/common/Registry.h"

#include <iostream>
#include <utility>

namespace qx {
namespace opt {
namespace {

const std::string kPrefix = "/Logger/";

// The logging options alone: the defaults a new manager starts from, whatever registry
// the process has installed.
std::shared_ptr<const Registry> loggingDefaults() {
  static const std::shared_ptr<const Registry> registry =
      std::make_shared<const Registry>([](Registry& r) { LoggerManager::registerOptions(r); });
  return registry;
}

thread_local std::shared_ptr<LoggerManager> boundManager;

// The enumerator named by text as EnumWrapper's constructor reads it (ASCII case ignored,
// the first match); false, without throwing, for a text that names none ("Unknown", the
// options' default, among them).
template <class E>
bool parseName(const std::string& text, EnumWrapper<E>& value) {
  const auto& names = EnumNames<E>::names;
  for (size_t i = 0; i < names.size(); ++i) {
    if (details::equalIgnoringAsciiCase(text, names[i])) {
      value = EnumWrapper<E>(static_cast<E>(i));
      return true;
    }
  }
  return false;
}

bool parseLevel(const std::string& text, EnumWrapper<LoggingLevelEnum>& level) { return parseName(text, level); }

}  // namespace

EnumWrapper<LoggingAppenderTypeEnum> EmptyAppender::type() const { return LoggingAppenderTypeEnum::Empty; }
void EmptyAppender::append(EnumWrapper<LoggingLevelEnum>, const std::string&) {}

EnumWrapper<LoggingAppenderTypeEnum> ConsoleAppender::type() const { return LoggingAppenderTypeEnum::Console; }

void ConsoleAppender::append(EnumWrapper<LoggingLevelEnum>, const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::cout << text;
  std::cout.flush();
}

OptionsAdapter::OptionsAdapter(std::shared_ptr<OptionsList> options) : options_(std::move(options)) {}
bool OptionsAdapter::getBool(const std::string& name) const { return options_->getBool(name); }
double OptionsAdapter::getDouble(const std::string& name) const { return options_->getDouble(name); }
std::string OptionsAdapter::getString(const std::string& name) const { return options_->getString(name); }

std::shared_ptr<AppenderInterface> createAppender(EnumWrapper<LoggingAppenderTypeEnum> type,
                                                  const std::shared_ptr<OptionsList>&) {
  switch (type.value()) {
    case LoggingAppenderTypeEnum::Empty:
      return std::make_shared<EmptyAppender>();
    case LoggingAppenderTypeEnum::Console:
      return std::make_shared<ConsoleAppender>();
    default:
      throw Exception(std::string("Invalid type (") + type.toString() + ") logging appender");
  }
}

LoggerManager::LoggerManager() {
  loggers_.reserve(kFacilities);
  for (size_t i = 0; i < kFacilities; ++i) {
    loggers_.push_back(std::make_shared<Logger>(static_cast<LoggingFacilityEnum>(i)));
  }
  auto defaults = std::make_shared<OptionsList>(loggingDefaults());
  options_ = std::make_shared<OptionsAdapter>(defaults);
  configure(defaults);
}

std::shared_ptr<LoggerManager> LoggerManager::instance() {
  if (boundManager) return boundManager;
  // Never destroyed: threads may log after the static objects are gone.
  static PerThreadPointer<LoggerManager>* managers = new PerThreadPointer<LoggerManager>();
  std::shared_ptr<LoggerManager>& slot = managers->local();
  if (!slot) slot = std::make_shared<LoggerManager>();
  return slot;
}

LoggerPtr LoggerManager::getLogger(Facility facility) { return instance()->logger(facility); }

LoggerPtr LoggerManager::logger(Facility facility) const { return loggers_.at(static_cast<size_t>(facility.value())); }

void LoggerManager::registerOptions(Registry& registry) {
  registry.registerOption<bool>(kPrefix + "enabled", true)->setDescription("Is logging enabled globally?");
  registry.registerOption<bool>(kPrefix + "show_thread", true)->setDescription("Should thread id be shown?");
  registry
      .registerOption<double>(kPrefix + "logger_depth", 1.0,
                              std::make_shared<BoundedOptionValidator>(0.0, 5.0, false, false))
      ->setDescription("Logging depth to be used in global optimization tree");
  registry.registerOption<bool>(kPrefix + "use_single_appender", false)
      ->setDescription("Workaround for using setSingleAppender().");

  auto levels = std::make_shared<StringOptionValidator>();
  levels->addValidString("Unknown", "Logging level is not defined, default will be used");
  for (const char* name : EnumNames<LoggingLevelEnum>::names) {
    levels->addValidString(name, std::string(name) + " logging level");
  }
  auto appenders = std::make_shared<StringListOptionValidator>();
  appenders->addValidString("Unknown", "Appender is not defined, default will be used");
  for (const char* name : EnumNames<LoggingAppenderTypeEnum>::names) {
    appenders->addValidString(name, std::string(name) + " logging appender");
  }

  registry.registerOption(kPrefix + "*/level", "Info", levels)
      ->setDescription("Default logging level for all facilities");
  registry.registerOption(kPrefix + "*/appenders", "Unknown", appenders)
      ->setDescription("List of appenders for all facilities");
  for (const char* facility : EnumNames<LoggingFacilityEnum>::names) {
    const std::string name(facility);
    registry.registerOption(kPrefix + name + "/level", "Unknown", levels)
        ->setDescription("Logging level for " + name + " facility");
    registry.registerOption(kPrefix + name + "/appenders", "Unknown", appenders)
        ->setDescription("List of appenders for " + name + " facility");
  }
}

void LoggerManager::configure(const std::shared_ptr<OptionsList>& options) {
  // Everything is read first and applied only when every read has succeeded.
  const bool keepAppenders = options_->getBool(kPrefix + "use_single_appender");
  auto adapter = std::make_shared<OptionsAdapter>(options);
  const bool enabled = adapter->getBool(kPrefix + "enabled");
  const bool showThread = adapter->getBool(kPrefix + "show_thread");
  const double depth = adapter->getDouble(kPrefix + "logger_depth");

  EnumWrapper<LoggingLevelEnum> defaultLevel(LoggingLevelEnum::Info);
  if (!parseLevel(adapter->getString(kPrefix + "*/level"), defaultLevel)) {
    const auto& registered = options->registry()->find(kPrefix + "*/level").defaultValue();
    if (!parseLevel(boost::get<std::string>(registered), defaultLevel)) defaultLevel = LoggingLevelEnum::Info;
  }
  const std::vector<std::string> defaultTokens = splitOptionList(adapter->getString(kPrefix + "*/appenders"));

  struct Plan {
    EnumWrapper<LoggingLevelEnum> level;
    std::vector<std::shared_ptr<AppenderInterface>> appenders;
    std::vector<std::string> skipped;
  };
  std::vector<Plan> plans(loggers_.size());
  for (size_t i = 0; i < loggers_.size(); ++i) {
    Plan& plan = plans[i];
    const std::string facility = EnumNames<LoggingFacilityEnum>::names[i];
    if (!parseLevel(adapter->getString(kPrefix + facility + "/level"), plan.level)) plan.level = defaultLevel;
    if (keepAppenders) continue;
    std::vector<std::string> tokens = defaultTokens;
    const std::vector<std::string> own = splitOptionList(adapter->getString(kPrefix + facility + "/appenders"));
    tokens.insert(tokens.end(), own.begin(), own.end());
    for (const std::string& token : tokens) {
      EnumWrapper<LoggingAppenderTypeEnum> type;
      if (!parseName(token, type)) continue;
      if (type == LoggingAppenderTypeEnum::Empty || type == LoggingAppenderTypeEnum::Console) {
        plan.appenders.push_back(createAppender(type, options));
      } else {
        plan.skipped.push_back(std::string("Invalid type (") + type.toString() + ") logging appender");
      }
    }
  }

  options_ = std::move(adapter);
  enabled_ = enabled;
  showThread_ = showThread;
  loggerDepth_ = depth;
  for (size_t i = 0; i < loggers_.size(); ++i) {
    Logger& logger = *loggers_[i];
    logger.setEnabled(enabled);
    logger.setLevel(plans[i].level);
    if (keepAppenders) continue;
    logger.clearAppenders();
    for (auto& appender : plans[i].appenders) logger.addAppender(std::move(appender));
  }
  for (size_t i = 0; i < loggers_.size(); ++i) {
    for (const std::string& line : plans[i].skipped) loggers_[i]->warn(line, nullptr);
  }
}

void LoggerManager::setSingleAppender(const std::shared_ptr<AppenderInterface>& appender) {
  for (const LoggerPtr& logger : loggers_) {
    logger->clearAppenders();
    logger->addAppender(appender);
    logger->setEnabled(true);
  }
}

void LoggerManager::removeAppenders(EnumWrapper<LoggingAppenderTypeEnum> type) {
  for (const LoggerPtr& logger : loggers_) logger->removeAppenders(static_cast<int>(type.value()));
}

LoggerManager::ThreadBinding::ThreadBinding(std::shared_ptr<LoggerManager> manager)
    : previous_(std::exchange(boundManager, std::move(manager))) {}

LoggerManager::ThreadBinding::~ThreadBinding() { boundManager = std::move(previous_); }

}  // namespace opt
}  // namespace qx
