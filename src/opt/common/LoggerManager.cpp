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

bool LoggerManager::threadBound() { return boundManager != nullptr; }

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

namespace {

// What a configuration reads from an option list: the switches, every facility's level and
// the appender types it names (those without a factory as the Warn lines they cause).
struct LoggingReading {
  bool enabled = true;
  bool showThread = true;
  double depth = 1.0;
  struct Facility {
    EnumWrapper<LoggingLevelEnum> level;
    std::vector<LoggingAppenderTypeEnum> appenders;
    std::vector<std::string> skipped;
  };
  std::vector<Facility> facilities;
};

// The option names of every facility, composed once.
struct FacilityNames {
  std::string level;
  std::string appenders;
};
const std::vector<FacilityNames>& facilityNames() {
  static const std::vector<FacilityNames> names = [] {
    std::vector<FacilityNames> out;
    for (const char* facility : EnumNames<LoggingFacilityEnum>::names)
      out.push_back({kPrefix + facility + "/level", kPrefix + facility + "/appenders"});
    return out;
  }();
  return names;
}

// Reads the logging options of the list (appenders only when they are not kept); option
// errors propagate.
LoggingReading readLogging(const std::shared_ptr<OptionsList>& options, bool keepAppenders) {
  static const std::string enabledName = kPrefix + "enabled", showThreadName = kPrefix + "show_thread",
                           depthName = kPrefix + "logger_depth", levelName = kPrefix + "*/level",
                           appendersName = kPrefix + "*/appenders";
  const OptionsAdapter adapter(options);
  LoggingReading r;
  r.enabled = adapter.getBool(enabledName);
  r.showThread = adapter.getBool(showThreadName);
  r.depth = adapter.getDouble(depthName);

  EnumWrapper<LoggingLevelEnum> defaultLevel(LoggingLevelEnum::Info);
  if (!parseLevel(adapter.getString(levelName), defaultLevel)) {
    const auto& registered = options->registry()->find(levelName).defaultValue();
    if (!parseLevel(boost::get<std::string>(registered), defaultLevel)) defaultLevel = LoggingLevelEnum::Info;
  }
  const std::vector<std::string> defaultTokens = splitOptionList(adapter.getString(appendersName));

  const auto& names = facilityNames();
  r.facilities.resize(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    LoggingReading::Facility& plan = r.facilities[i];
    if (!parseLevel(adapter.getString(names[i].level), plan.level)) plan.level = defaultLevel;
    if (keepAppenders) continue;
    std::vector<std::string> tokens = defaultTokens;
    const std::vector<std::string> own = splitOptionList(adapter.getString(names[i].appenders));
    tokens.insert(tokens.end(), own.begin(), own.end());
    for (const std::string& token : tokens) {
      EnumWrapper<LoggingAppenderTypeEnum> type;
      if (!parseName(token, type)) continue;
      if (type == LoggingAppenderTypeEnum::Empty || type == LoggingAppenderTypeEnum::Console) {
        plan.appenders.push_back(type.value());
      } else {
        plan.skipped.push_back(std::string("Invalid type (") + type.toString() + ") logging appender");
      }
    }
  }
  return r;
}

// Readings kept by what determines them: the registry, whether appenders are kept, and the
// values the list stores under "/Logger/" (the rest are the registry's defaults). Runs
// configure their managers from lists of the same few settings again and again; a reading
// is only kept once it has been read without an error, so a list whose options throw
// throws at every configure.
class LoggingReadings {
 public:
  using Stored = std::vector<std::pair<std::string, OptionValue>>;

  std::shared_ptr<const LoggingReading> find(const std::shared_ptr<const Registry>& registry, bool keepAppenders,
                                             const Stored& stored) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Kept& k : kept_)
      if (k.registry == registry && k.keepAppenders == keepAppenders && k.stored == stored) return k.reading;
    return nullptr;
  }

  void keep(std::shared_ptr<const Registry> registry, bool keepAppenders, Stored stored,
            std::shared_ptr<const LoggingReading> reading) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (kept_.size() >= kLimit) kept_.erase(kept_.begin());
    kept_.push_back({std::move(registry), keepAppenders, std::move(stored), std::move(reading)});
  }

 private:
  static constexpr size_t kLimit = 16;
  struct Kept {
    std::shared_ptr<const Registry> registry;
    bool keepAppenders;
    Stored stored;
    std::shared_ptr<const LoggingReading> reading;
  };
  std::mutex mutex_;
  std::vector<Kept> kept_;
};

LoggingReadings& loggingReadings() {
  // Never destroyed: threads may configure after the static objects are gone.
  static LoggingReadings* readings = new LoggingReadings();
  return *readings;
}

}  // namespace

void LoggerManager::configure(const std::shared_ptr<OptionsList>& options) {
  // Everything is read first and applied only when every read has succeeded.
  static const std::string singleName = kPrefix + "use_single_appender";
  const bool keepAppenders = options_->getBool(singleName);
  const std::shared_ptr<const Registry>& registry = options->registry();
  LoggingReadings::Stored stored = options->storedUnder(kPrefix);
  std::shared_ptr<const LoggingReading> reading = loggingReadings().find(registry, keepAppenders, stored);
  if (!reading) {
    reading = std::make_shared<const LoggingReading>(readLogging(options, keepAppenders));
    // Kept only when no write changed the logging options while they were read (a stored
    // NaN never compares equal, so a list holding one is read every time).
    if (options->storedUnder(kPrefix) == stored)
      loggingReadings().keep(registry, keepAppenders, std::move(stored), reading);
  }
  auto adapter = std::make_shared<OptionsAdapter>(options);

  options_ = std::move(adapter);
  enabled_ = reading->enabled;
  showThread_ = reading->showThread;
  loggerDepth_ = reading->depth;
  for (size_t i = 0; i < loggers_.size(); ++i) {
    Logger& logger = *loggers_[i];
    const LoggingReading::Facility& plan = reading->facilities[i];
    logger.setEnabled(reading->enabled);
    logger.setLevel(plan.level);
    if (keepAppenders) continue;
    logger.clearAppenders();
    for (const LoggingAppenderTypeEnum type : plan.appenders) logger.addAppender(createAppender(type, options));
  }
  for (size_t i = 0; i < loggers_.size(); ++i) {
    for (const std::string& line : reading->facilities[i].skipped) loggers_[i]->warn(line, nullptr);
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
